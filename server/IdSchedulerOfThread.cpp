/*
 * Runs each task on a std::thread held by its yarn. AcquireYarn first joins finished threads, then
 * lists a new yarn within MaxThreads. StartYarn launches RunTask, which queues its yarn as
 * finished before leaving the active list. ReapFinished deletes the queued yarns, each destructor
 * joining its thread.
 */
#include "server/IdSchedulerOfThread.h"

#include <algorithm>
#include <memory>

namespace bw {

TIdYarnOfThread::~TIdYarnOfThread() {
  // This join makes a reaped yarn wait until its thread has left RunTask. A yarn never started has
  // no thread.
  if (FThread.joinable()) FThread.join();
}

void TIdYarnOfThread::SetStopAction(std::function<void()> AAction) {
  std::lock_guard<std::mutex> lock(FLock);
  FStopAction = std::move(AAction);
}

void TIdYarnOfThread::Terminate() {
  // Shares FLock with ClearStopAction, so the action cannot be cleared, and its target freed,
  // while it runs. The action must not set a stop action itself.
  std::lock_guard<std::mutex> lock(FLock);
  FTerminated.store(true, std::memory_order_release);
  if (FStopAction) FStopAction();
}

TIdSchedulerOfThread::TIdSchedulerOfThread(TComponent* AOwner) : TIdScheduler(AOwner) {}

TIdSchedulerOfThread::~TIdSchedulerOfThread() { TIdSchedulerOfThread::TerminateAllYarns(); }

TIdYarn* TIdSchedulerOfThread::AcquireYarn() {
  ReapFinished();
  auto yarn = std::make_unique<TIdYarnOfThread>();
  auto& list = ActiveYarns()->LockList();
  const int32_t max = FMaxThreads.load();
  // With MaxThreads 2 and two listed yarns, the list is full: null is returned and the unique_ptr
  // frees the new yarn. Zero or less means no bound.
  const bool full = max > 0 && static_cast<int32_t>(list.size()) >= max;
  if (!full) list.push_back(yarn.get());
  ActiveYarns()->UnlockList();
  return full ? nullptr : yarn.release();
}

void TIdSchedulerOfThread::StartYarn(TIdYarn* AYarn, TIdTask* ATask) {
  auto* yarn = static_cast<TIdYarnOfThread*>(AYarn);
  // Set before the thread exists, so TerminateAllYarns never takes a running yarn for an unstarted
  // one.
  yarn->FStarted = true;
  try {
    yarn->FThread = std::thread([this, yarn, ATask] { RunTask(yarn, ATask); });
  } catch (...) {
    // No thread will ever release or free these, so it happens here; the list must not keep the
    // pointer.
    ReleaseYarn(yarn);
    delete yarn;
    delete ATask;
    throw;
  }
}

void TIdSchedulerOfThread::RunTask(TIdYarnOfThread* AYarn, TIdTask* ATask) {
  {
    // The task is deleted at the end of this block, after the stop action is cleared.
    std::unique_ptr<TIdTask> task(ATask);
    try {
      task->DoBeforeRun();
      while (!AYarn->Terminated() && task->DoRun()) {
      }
      // Skipped when an exception escapes; no exception leaves the thread, even one from
      // DoException.
      task->DoAfterRun();
    } catch (const Exception& e) {
      try {
        task->DoException(e);
      } catch (...) {
      }
    } catch (const std::exception& e) {
      try {
        task->DoException(Exception(UTF8Decode(e.what())));
      } catch (...) {
      }
    } catch (...) {
    }
    AYarn->ClearStopAction();
  }
  // On the finished list before it leaves the active one, so that whoever
  // sees the active list empty finds this thread to join.
  {
    std::lock_guard<std::mutex> lock(FFinishedLock);
    FFinished.push_back(AYarn);
  }
  // From here any ReapFinished may delete the yarn, but its join waits for this function to
  // return.
  ReleaseYarn(AYarn);
}

void TIdSchedulerOfThread::TerminateYarn(TIdYarn* AYarn) {
  static_cast<TIdYarnOfThread*>(AYarn)->Terminate();
}

void TIdSchedulerOfThread::TerminateAllYarns() {
  // Yarns acquired but never started have no thread that would take them
  // off the list: they go first. A yarn must not be started after this.
  std::vector<TIdYarn*> unstarted;
  auto& list = ActiveYarns()->LockList();
  for (TIdYarn* yarn : list) {
    if (!static_cast<TIdYarnOfThread*>(yarn)->FStarted) unstarted.push_back(yarn);
  }
  std::erase_if(list, [&](TIdYarn* AYarn) {
    return std::find(unstarted.begin(), unstarted.end(), AYarn) != unstarted.end();
  });
  ActiveYarns()->UnlockList();
  // Outside the lock; they have no thread, so nothing is joined.
  for (TIdYarn* yarn : unstarted) delete yarn;
  TIdScheduler::TerminateAllYarns();
  // An empty active list means every started thread has already queued its yarn, so this joins
  // them all.
  ReapFinished();
}

void TIdSchedulerOfThread::ReapFinished() {
  std::vector<TIdYarnOfThread*> finished;
  {
    std::lock_guard<std::mutex> lock(FFinishedLock);
    // Swapped out so the joining deletes happen without FFinishedLock, which finishing threads
    // take.
    finished.swap(FFinished);
  }
  for (TIdYarnOfThread* yarn : finished) delete yarn; // joins
}

} // namespace bw
