// A throw-away Kerberos realm for the integration tests: a KDC (krb5kdc, in
// the foreground on a free loopback port) over a database the fixture
// creates in its scratch folder, with its own config files, a user principal
// with a password, the service principal HTTP/localhost and that service's
// key table. Stopped by its own pid when the object goes.
//
// The fixture points this process at the realm through the environment
// (KRB5_CONFIG, KRB5_KDC_PROFILE, and KRB5CCNAME for a ticket cache in the
// scratch folder), so the system's Kerberos library, loaded by the code under
// test, uses this realm and this cache only; programs the test starts inherit
// the same. A test program makes one realm, before anything asks for a ticket.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/PeerProcess.h"

namespace bwtest {

// Runs a program to its end with AInput as its standard input and its output
// appended to ALogFile; returns its exit status, or -1 when it did not end in
// time (it is killed then).
inline int RunToEnd(const std::vector<std::string>& AArgs, const std::string& AInput,
                    const std::string& ALogFile, std::chrono::seconds ATimeout = std::chrono::seconds(30)) {
  if (AArgs.empty() || ::access(AArgs[0].c_str(), X_OK) != 0)
    throw std::runtime_error("program not found: " + (AArgs.empty() ? std::string() : AArgs[0]));
  const std::string inputFile = ALogFile + ".in";
  {
    const int fd = ::open(inputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + inputFile);
    const ssize_t written = ::write(fd, AInput.data(), AInput.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(AInput.size())) throw std::runtime_error("cannot write " + inputFile);
  }
  std::vector<std::string> args = AArgs;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(inputFile.c_str(), O_RDONLY);
    const int out = ::open(ALogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::unlink(inputFile.c_str());
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::unlink(inputFile.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TKerberosRealm {
public:
  static constexpr const char* Realm = "BW.TEST";
  static constexpr const char* User = "alice";
  static constexpr const char* UserPassword = "alice-secret";
  static constexpr const char* Service = "HTTP/localhost";

  TKerberosRealm() : FDir("bw-krb5") {
    for (const char* tool : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"}) {
      if (FindProgram(tool).empty())
        throw std::runtime_error(std::string(tool) + " is not installed (scripts/setup.sh test installs it)");
    }
    FCacheName = "FILE:" + FDir.File("ccache");
    FKeytab = FDir.File("http.keytab");
    WriteConfig(FreeLoopbackPort());
    ::setenv("KRB5_CONFIG", FConfigFile.c_str(), 1);
    ::setenv("KRB5_KDC_PROFILE", FDir.File("kdc.conf").c_str(), 1);
    ::setenv("KRB5CCNAME", FCacheName.c_str(), 1);

    Tool({"kdb5_util", "create", "-s", "-r", Realm, "-P", "bw-master-key"});
    Tool({"kadmin.local", "-q", std::string("addprinc -pw ") + UserPassword + " " + User});
    Tool({"kadmin.local", "-q", std::string("addprinc -randkey ") + Service});
    Tool({"kadmin.local", "-q", "ktadd -k " + FKeytab + " " + Service});
    // A free port can be taken by another test program between the look and
    // the KDC's bind: a KDC that does not come up gets another port.
    for (int attempt = 1;; ++attempt) {
      try {
        FKdc = std::make_unique<TPeerProcess>(std::vector<std::string>{FindProgram("krb5kdc"), "-n"},
                                              FDir.File("kdc.out"));
        FKdc->ExpectListening(FPort);
        return;
      } catch (const std::exception&) {
        FKdc.reset();
        if (attempt == 3) throw;
      }
      WriteConfig(FreeLoopbackPort());
    }
  }

  const std::string& ConfigFile() const { return FConfigFile; }
  const std::string& KeytabFile() const { return FKeytab; }
  // The ticket cache this process uses (KRB5CCNAME).
  const std::string& CacheName() const { return FCacheName; }
  std::string Principal(const std::string& AName) const { return AName + "@" + Realm; }

  // Gets a ticket-granting ticket into the cache; false when the KDC refused.
  bool Kinit(const std::string& AUser = User, const std::string& APassword = UserPassword) {
    return RunToEnd({FindProgram("kinit"), AUser}, APassword + "\n", FDir.File("kinit.log")) == 0;
  }
  // Empties the cache: this process has no ticket afterwards.
  void Kdestroy() { RunToEnd({FindProgram("kdestroy"), "-q"}, "", FDir.File("kinit.log")); }

  std::string Log() const {
    return ReadWholeFile(FDir.File("kdc.log")) + ReadWholeFile(FDir.File("tools.log"));
  }

private:
  // The client's and the KDC's configuration for a KDC on APort.
  void WriteConfig(uint16_t APort) {
    FPort = APort;
    const std::string dir = FDir.Path().string();
    const std::string port = std::to_string(FPort);
    FConfigFile =
        FDir.Write("krb5.conf", "[libdefaults]\n  default_realm = " + std::string(Realm) +
                                    "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n"
                                    "  rdns = false\n  dns_canonicalize_hostname = false\n"
                                    "  udp_preference_limit = 1\n  ignore_acceptor_hostname = true\n"
                                    "[realms]\n  " +
                                    Realm + " = {\n    kdc = 127.0.0.1:" + port +
                                    "\n  }\n[domain_realm]\n  localhost = " + Realm + "\n");
    FDir.Write("kdc.conf", "[kdcdefaults]\n  kdc_ports = " + port + "\n  kdc_tcp_ports = " + port +
                               "\n[realms]\n  " + Realm + " = {\n    database_name = " + dir +
                               "/principal\n    key_stash_file = " + dir + "/stash\n    acl_file = " + dir +
                               "/kadm5.acl\n  }\n[logging]\n  kdc = FILE:" + dir + "/kdc.log\n");
  }

  void Tool(std::vector<std::string> AArgs) {
    AArgs[0] = FindProgram(AArgs[0]);
    if (RunToEnd(AArgs, "", FDir.File("tools.log")) != 0)
      throw std::runtime_error("Kerberos realm setup failed:\n" + ReadWholeFile(FDir.File("tools.log")));
  }

  TScratchDir FDir;
  uint16_t FPort = 0;
  std::string FConfigFile;
  std::string FCacheName;
  std::string FKeytab;
  std::unique_ptr<TPeerProcess> FKdc;
};

} // namespace bwtest
