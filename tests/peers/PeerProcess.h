// Real servers for the integration tests, run as child processes.
//
// TPeerProcess starts one program from Debian's packages (nginx, a SOCKS
// server, an HTTP proxy, ...) with its own arguments, its output going to a
// log file in the peer's scratch folder, and stops it by its own pid when the
// object goes: SIGTERM, then SIGKILL if it has not ended within two seconds.
// The child is also killed by the system when the test program dies first
// (PR_SET_PDEATHSIG), so a crashed test leaves no server behind.
//
// TScratchDir is a fresh folder under the system's temporary folder, removed
// with everything in it when the object goes; peers keep their generated
// config files, certificates and logs there.
//
// Each kind of peer has one small fixture of its own beside this file that
// builds on these two, made once per test program on first use.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bwtest {

class TScratchDir {
public:
  explicit TScratchDir(const std::string& APrefix = "bw-peer") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
    FPath = tmpl;
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& AName) const { return (FPath / AName).string(); }

  // Writes a file in the folder and returns its full name.
  std::string Write(const std::string& AName, const std::string& AContent) const {
    const std::string name = File(AName);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << AContent;
    if (!out) throw std::runtime_error("cannot write " + name);
    return name;
  }

private:
  std::filesystem::path FPath;
};

inline std::string ReadWholeFile(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The full name of a program found on PATH or in the system folders that
// root's PATH has but a test's environment may lack; empty when not found.
inline std::string FindProgram(const std::string& AName) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A loopback TCP port that nothing listens on at the moment of the call.
inline uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True once something accepts TCP connections on 127.0.0.1:APort (or on
// [::1] with AIPv6), polling every 10 ms until ATimeout has passed.
inline bool WaitForListener(uint16_t APort, std::chrono::milliseconds ATimeout = std::chrono::seconds(15),
                            bool AIPv6 = false) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc;
    if (AIPv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(APort);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(APort);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class TPeerProcess {
public:
  // Starts AArgs[0] (a full program name) with the rest as its arguments;
  // standard output and error go to ALogFile (appended), standard input is
  // /dev/null. Throws when the program cannot be started.
  TPeerProcess(std::vector<std::string> AArgs, const std::string& ALogFile) : FArgs(std::move(AArgs)) {
    if (FArgs.empty() || ::access(FArgs[0].c_str(), X_OK) != 0)
      throw std::runtime_error("peer program not found: " + (FArgs.empty() ? std::string() : FArgs[0]));
    FLogFile = ALogFile;
    std::vector<char*> argv;
    for (auto& a : FArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(ALogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in >= 0) ::dup2(in, 0);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::setpgid(0, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  pid_t Pid() const { return FPid; }
  const std::string& LogFile() const { return FLogFile; }

  // True while the child has not ended.
  bool Running() {
    if (FPid <= 0) return false;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    return true;
  }

  // Stops the child (and anything it started in its process group).
  void Stop() {
    if (FPid <= 0) return;
    ::kill(-FPid, SIGTERM);
    ::kill(FPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
  }

  // Throws with the log's text unless the child listens on APort in time.
  void ExpectListening(uint16_t APort, bool AIPv6 = false) {
    if (WaitForListener(APort, std::chrono::seconds(15), AIPv6) && Running()) return;
    const std::string log = ReadWholeFile(FLogFile);
    Stop();
    throw std::runtime_error(FArgs[0] + " did not listen on port " + std::to_string(APort) + ":\n" + log);
  }

private:
  std::vector<std::string> FArgs;
  std::string FLogFile;
  pid_t FPid = -1;
};

} // namespace bwtest
