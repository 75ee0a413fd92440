// What a test may count of the process: the sockets the code under test
// opened and left open, and its threads once they have had time to end.
// Counting every descriptor is not that: other parts of the process (the
// sanitizers' helpers, a worker of an earlier case finishing late) open and
// close descriptors of their own at any time, and a count that went down by
// two hides a leak of one.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bwtest {

// Each open socket descriptor as "<number> socket:[<inode>]".
inline std::set<std::string> OpenSockets() {
  std::set<std::string> result;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      char target[256] = {};
      const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target) - 1);
      if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind("socket:", 0) == 0)
        result.insert(name + " " + std::string(target, static_cast<size_t>(length)));
    }
    ::closedir(dir);
  }
  return result;
}

// The sockets open now that were not open in ABefore, after a short wait
// for any that a thread of the code under test is still closing.
inline std::vector<std::string> SocketsOpenedSince(const std::set<std::string>& ABefore) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<std::string> added;
    for (const std::string& socket : OpenSockets()) {
      if (!ABefore.count(socket)) added.push_back(socket);
    }
    if (added.empty() || std::chrono::steady_clock::now() >= end) return added;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The threads of the process, after waiting (up to five seconds) for the
// count to come down to AExpected: a joined thread leaves the process's list
// a moment after the join returns.
inline size_t LiveThreads() {
  size_t result = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) result += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return result;
}

inline size_t LiveThreadsSettled(size_t AExpected) {
  auto count = [] { return LiveThreads(); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t now = count();
  while (now > AExpected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = count();
  }
  return now;
}

} // namespace bwtest
