// The hook through which blocking waits on the main thread can keep a window
// responsive. At most one anti-freeze exists per process; the waits of the
// stack call the class operations here, which do nothing while none exists.
#pragma once

#include <cstdint>
#include <functional>

#include "core/IdComponent.h"

namespace bw {

class TIdAntiFreezeBase : public TIdBaseComponent {
public:
  // Outside the designer, raises EIdException when another anti-freeze is
  // already active; otherwise this one becomes the active one.
  explicit TIdAntiFreezeBase(TComponent* AOwner = nullptr);
  ~TIdAntiFreezeBase() override;

  // Processes the GUI's pending messages once.
  virtual void Process() = 0;

  bool Active() const { return FActive; }
  void SetActive(bool AValue) { FActive = AValue; }
  bool ApplicationHasPriority() const { return FApplicationHasPriority; }
  void SetApplicationHasPriority(bool AValue) { FApplicationHasPriority = AValue; }
  int32_t IdleTimeOut() const { return FIdleTimeOut; }
  void SetIdleTimeOut(int32_t AValue) { FIdleTimeOut = AValue; }
  bool OnlyWhenIdle() const { return FOnlyWhenIdle; }
  void SetOnlyWhenIdle(bool AValue) { FOnlyWhenIdle = AValue; }

  // True when an anti-freeze is active and the caller is the main thread.
  static bool ShouldUse();
  static void DoProcess(bool AIdle = true, bool AOverride = false);
  // Sleeps ATimeout milliseconds, in slices of IdleTimeOut with message
  // processing after each slice when the anti-freeze is in use.
  static void Sleep(int32_t ATimeout);

  // The sleep used by Sleep; tests replace it to observe the slices. An empty
  // function restores the real one.
  static void SetSleepProc(std::function<void(uint32_t)> AProc);

private:
  bool FActive = true;
  bool FApplicationHasPriority = true;
  int32_t FIdleTimeOut = 250;
  bool FOnlyWhenIdle = true;
};

// The one active anti-freeze, or null.
TIdAntiFreezeBase* ActiveAntiFreeze();

} // namespace bw
