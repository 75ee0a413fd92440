// The owner of the yarns (threads of execution) that serve accepted
// connections.
//
// The base keeps the list of active yarns and knows how to end them all; a
// concrete scheduler makes the yarns (AcquireYarn), runs a task on one
// (StartYarn), asks one to end (TerminateYarn) and takes it off the list when
// its work is over (ReleaseYarn). The list does not own the yarns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/IdComponent.h"
#include "stack/IdTask.h"
#include "stack/IdThreadSafe.h"
#include "stack/IdYarn.h"

namespace bw {

class TIdScheduler : public TIdBaseComponent {
public:
  explicit TIdScheduler(TComponent* AOwner = nullptr);
  // Frees the list, not the yarns in it.
  ~TIdScheduler() override;

  TIdThreadSafeObjectList<TIdYarn>* ActiveYarns() const { return FActiveYarns.get(); }

  // A new yarn on the active list, or null when the scheduler takes no more.
  virtual TIdYarn* AcquireYarn() = 0;
  virtual void Init() {}
  // Takes AYarn off the active list (its first occurrence); a yarn not on the
  // list changes nothing.
  virtual void ReleaseYarn(TIdYarn* AYarn);
  // Runs ATask on AYarn; the yarn then owns the task.
  virtual void StartYarn(TIdYarn* AYarn, TIdTask* ATask) = 0;
  // Asks AYarn to end. Called with the active list locked: it only signals and
  // never waits for the yarn.
  virtual void TerminateYarn(TIdYarn* AYarn) = 0;
  // Asks every active yarn to end, last first, and returns once the list is
  // empty. Between rounds it waits up to 500 ms, less when a yarn leaves.
  virtual void TerminateAllYarns();

  // How many yarns have left the active list so far. Whoever finds no room
  // reads it before asking and passes it to WaitForRelease, so that a yarn
  // leaving between the question and the wait is not missed.
  uint64_t ReleasedCount() const { return FReleasedCount.load(std::memory_order_acquire); }
  // Returns once ReleasedCount() is no longer ASeen, or after AMSec.
  void WaitForRelease(uint64_t ASeen, int32_t AMSec);

private:
  std::unique_ptr<TIdThreadSafeObjectList<TIdYarn>> FActiveYarns;
  std::mutex FReleasedLock;
  std::condition_variable FReleased;
  std::atomic<uint64_t> FReleasedCount{0};
};

} // namespace bw
