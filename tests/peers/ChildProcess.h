// A program run to its end by a test: standard input from /dev/null, standard
// output and error to files, an environment of the test's choosing, killed
// when it outlives its time. For tests that run the stack's own programs
// (the command-line tool) as a user would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bwtest {

struct TChildResult {
  // The exit status, or 128 and the signal that ended it.
  int Code = -1;
  // It did not end in time and was killed.
  bool Killed = false;
};

// This process's environment without the variables whose names start with
// one of APrefixes (given with their '=' for a whole name).
inline std::vector<std::string> EnvironmentWithout(std::initializer_list<const char*> APrefixes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool drop = false;
    for (const char* prefix : APrefixes) drop = drop || text.rfind(prefix, 0) == 0;
    if (!drop) result.push_back(text);
  }
  return result;
}

inline TChildResult RunChild(std::vector<std::string> AArgs, std::vector<std::string> AEnv,
                             const std::string& AOutFile, const std::string& AErrFile,
                             std::chrono::seconds ATimeout = std::chrono::seconds(60)) {
  std::vector<char*> argv;
  for (std::string& arg : AArgs) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : AEnv) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(AOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(AErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  TChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.Killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

} // namespace bwtest
