// A scheduler that runs each task on a thread of its own.
//
// TIdSchedulerOfThread makes one thread per yarn, up to MaxThreads at once
// (0: no bound); when the bound is reached AcquireYarn gives null, and the
// caller waits for a yarn to leave (WaitForRelease; the listener does) or
// refuses the work. TIdSchedulerOfThreadPool is the bounded variant with a
// default bound. A thread ends when its task is done or when it is
// asked to (TerminateYarn calls the yarn's stop action, which typically shuts
// the connection down so that a blocked read returns). Finished threads are
// joined by the next AcquireYarn, by TerminateAllYarns and by destruction, so
// none outlives the scheduler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/IdScheduler.h"

namespace bw {

class TIdYarnOfThread : public TIdYarn {
public:
  TIdYarnOfThread() = default;
  ~TIdYarnOfThread() override;

  // Set by the task on the yarn's thread: how to make its work end early.
  // Cleared (under the same lock) before what it refers to goes.
  void SetStopAction(std::function<void()> AAction);
  void ClearStopAction() { SetStopAction(nullptr); }
  // Asks the yarn to end: sets Terminated and runs the stop action, if any.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

private:
  friend class TIdSchedulerOfThread;
  std::thread FThread;
  std::mutex FLock;
  std::function<void()> FStopAction;
  std::atomic<bool> FTerminated{false};
  // Set by StartYarn, on the thread that acquired the yarn.
  bool FStarted = false;
};

class TIdSchedulerOfThread : public TIdScheduler {
public:
  explicit TIdSchedulerOfThread(TComponent* AOwner = nullptr);
  // Ends every yarn and joins every thread.
  ~TIdSchedulerOfThread() override;

  int32_t MaxThreads() const { return FMaxThreads; }
  void SetMaxThreads(int32_t AValue) { FMaxThreads = AValue; }

  TIdYarn* AcquireYarn() override;
  void StartYarn(TIdYarn* AYarn, TIdTask* ATask) override;
  void TerminateYarn(TIdYarn* AYarn) override;
  void TerminateAllYarns() override;

private:
  void RunTask(TIdYarnOfThread* AYarn, TIdTask* ATask);
  // Joins and frees the yarns whose threads have finished.
  void ReapFinished();

  std::atomic<int32_t> FMaxThreads{0};
  std::mutex FFinishedLock;
  std::vector<TIdYarnOfThread*> FFinished;
};

class TIdSchedulerOfThreadPool : public TIdSchedulerOfThread {
public:
  static constexpr int32_t DefaultPoolSize = 32;
  explicit TIdSchedulerOfThreadPool(TComponent* AOwner = nullptr) : TIdSchedulerOfThread(AOwner) {
    SetMaxThreads(DefaultPoolSize);
  }
};

} // namespace bw
