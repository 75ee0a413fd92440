#include "server/IdScheduler.h"

#include <chrono>

namespace bw {

TIdScheduler::TIdScheduler(TComponent* AOwner)
    : TIdBaseComponent(AOwner), FActiveYarns(std::make_unique<TIdThreadSafeObjectList<TIdYarn>>()) {
  FActiveYarns->SetOwnsObjects(false);
}

TIdScheduler::~TIdScheduler() = default;

void TIdScheduler::ReleaseYarn(TIdYarn* AYarn) {
  FActiveYarns->Remove(AYarn);
  // Taken and dropped so that a waiter between its check and its wait does
  // not miss the news.
  { std::lock_guard<std::mutex> lock(FReleasedLock); }
  FReleased.notify_all();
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
        for (auto it = list.rbegin(); it != list.rend(); ++it) TerminateYarn(*it);
      } catch (...) {
        FActiveYarns->UnlockList();
        throw;
      }
      FActiveYarns->UnlockList();
    }
    std::unique_lock<std::mutex> lock(FReleasedLock);
    FReleased.wait_for(lock, std::chrono::milliseconds(500), [this] { return FActiveYarns->IsEmpty(); });
  }
}

} // namespace bw
