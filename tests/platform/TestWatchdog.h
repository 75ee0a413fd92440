// Keeps a test that waits on threads from hanging the run: if the watchdog is
// still alive after its limit, it reports which test it guarded and aborts
// the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class TTestWatchdog {
public:
  explicit TTestWatchdog(std::chrono::seconds ALimit = std::chrono::seconds(30)) {
    FThread = std::thread([this, ALimit] {
      std::unique_lock lock(FMutex);
      if (!FCond.wait_for(lock, ALimit, [&] { return FDone; })) {
        std::fprintf(stderr, "watchdog: the test did not finish within %lld s\n",
                     static_cast<long long>(ALimit.count()));
        std::abort();
      }
    });
  }
  ~TTestWatchdog() {
    {
      std::lock_guard lock(FMutex);
      FDone = true;
    }
    FCond.notify_all();
    FThread.join();
  }
  TTestWatchdog(const TTestWatchdog&) = delete;
  TTestWatchdog& operator=(const TTestWatchdog&) = delete;

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FDone = false;
  std::thread FThread;
};
