// The anti-freeze hook.
#include "core/IdAntiFreezeBase.h"

#include <atomic>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Threads.h"

namespace bw {

namespace {

std::atomic<TIdAntiFreezeBase*> GActiveAntiFreeze{nullptr};

std::function<void(uint32_t)>& SleepProc() {
  static std::function<void(uint32_t)> proc;
  return proc;
}

void SleepFor(int32_t AMilliseconds) {
  if (AMilliseconds <= 0) return;
  if (SleepProc()) {
    SleepProc()(static_cast<uint32_t>(AMilliseconds));
  } else {
    bw::Sleep(static_cast<uint32_t>(AMilliseconds));
  }
}

} // namespace

TIdAntiFreezeBase* ActiveAntiFreeze() { return GActiveAntiFreeze.load(); }

TIdAntiFreezeBase::TIdAntiFreezeBase(TComponent* AOwner) : TIdBaseComponent(AOwner) {
  if (!InDesigner()) {
    TIdAntiFreezeBase* expected = nullptr;
    if (!GActiveAntiFreeze.compare_exchange_strong(expected, this)) {
      EIdException::Toss(RSOnlyOneAntiFreeze);
    }
  }
}

TIdAntiFreezeBase::~TIdAntiFreezeBase() {
  TIdAntiFreezeBase* expected = this;
  GActiveAntiFreeze.compare_exchange_strong(expected, nullptr);
}

bool TIdAntiFreezeBase::ShouldUse() {
  TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
  return active && IsMainThread() && active->Active();
}

void TIdAntiFreezeBase::DoProcess(bool AIdle, bool AOverride) {
  if (!ShouldUse()) return;
  TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
  if (AIdle || !active->OnlyWhenIdle() || AOverride) active->Process();
}

void TIdAntiFreezeBase::Sleep(int32_t ATimeout) {
  if (!ShouldUse()) {
    SleepFor(ATimeout);
    return;
  }
  // The slice length is read again after every slice: a handler run by
  // Process may change it, or destroy the anti-freeze. A slice of 0 or less
  // would never use up the time, so it ends the slicing.
  auto idleTimeOut = []() -> int32_t {
    TIdAntiFreezeBase* active = GActiveAntiFreeze.load();
    return active ? active->IdleTimeOut() : 0;
  };
  int32_t remaining = ATimeout;
  for (int32_t slice = idleTimeOut(); slice > 0 && slice < remaining; slice = idleTimeOut()) {
    SleepFor(slice);
    slice = idleTimeOut();
    DoProcess(true);
    if (slice <= 0) break;
    remaining -= slice;
  }
  SleepFor(remaining);
  DoProcess(true);
}

void TIdAntiFreezeBase::SetSleepProc(std::function<void(uint32_t)> AProc) { SleepProc() = std::move(AProc); }

} // namespace bw
