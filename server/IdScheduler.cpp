/*
 * Keeps the list of active yarns and a count of released ones. The count is guarded by its own
 * mutex and condition variable. ReleaseYarn raises the count and wakes every waiter.
 * WaitForRelease and TerminateAllYarns sleep on that condition variable.
 */
#include "server/IdScheduler.h"

#include <algorithm>
#include <chrono>

namespace bw {

TIdScheduler::TIdScheduler(TComponent* AOwner)
    : TIdBaseComponent(AOwner), FActiveYarns(std::make_unique<TIdThreadSafeObjectList<TIdYarn>>()) {
  // The list only points at yarns: taking one off, or destroying the list, leaves the yarn to
  // whoever made it.
  FActiveYarns->SetOwnsObjects(false);
}

TIdScheduler::~TIdScheduler() = default;

void TIdScheduler::ReleaseYarn(TIdYarn* AYarn) {
  auto& list = FActiveYarns->LockList();
  const auto it = std::find(list.begin(), list.end(), AYarn);
  const bool listed = it != list.end();
  if (listed) list.erase(it);
  FActiveYarns->UnlockList();
  // A yarn that was not listed is no release: the count stays and no waiter is woken.
  if (!listed) return;
  // Counted under the lock so that a waiter between its check and its wait
  // does not miss the news.
  {
    std::lock_guard<std::mutex> lock(FReleasedLock);
    FReleasedCount.fetch_add(1, std::memory_order_release);
  }
  FReleased.notify_all();
}

void TIdScheduler::WaitForRelease(uint64_t ASeen, int32_t AMSec) {
  std::unique_lock<std::mutex> lock(FReleasedLock);
  // The predicate compares with a count read before the call. A release since that read ends the
  // wait at once. A spurious wakeup goes back to sleep until AMSec runs out.
  FReleased.wait_for(lock, std::chrono::milliseconds(AMSec), [&] { return ReleasedCount() != ASeen; });
}

void TIdScheduler::TerminateAllYarns() {
  for (;;) {
    {
      auto& list = FActiveYarns->LockList();
      if (list.empty()) {
        FActiveYarns->UnlockList();
        return;
      }
      try {
        // LockList and UnlockList are not paired by scope, so a throwing TerminateYarn must unlock
        // before the rethrow.
        for (auto it = list.rbegin(); it != list.rend(); ++it) TerminateYarn(*it);
      } catch (...) {
        FActiveYarns->UnlockList();
        throw;
      }
      FActiveYarns->UnlockList();
    }
    std::unique_lock<std::mutex> lock(FReleasedLock);
    // The loop ends only on an empty list. Each round signals the remaining yarns again.
    FReleased.wait_for(lock, std::chrono::milliseconds(500), [this] { return FActiveYarns->IsEmpty(); });
  }
}

} // namespace bw
