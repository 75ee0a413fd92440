// The component chain every network component derives from: the designer
// test, the version text, the status event with its status texts, and the
// work-progress events with per-direction nesting and forwarding to a work
// target. Every live component also counts as one user of the socket stack.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>

#include "platform/Classes.h"
#include "platform/Format.h"

namespace bw {

enum TWorkMode : uint8_t { wmRead, wmWrite };

enum TIdStatus : uint8_t {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

using TIdStatusEvent = std::function<void(TObject* ASender, TIdStatus AStatus, const String& AStatusText)>;
using TWorkBeginEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* ASender, TWorkMode AWorkMode)>;

// Progress of one direction.
struct TWorkProgress {
  int64_t CurrentCount = 0; // bytes counted since the outermost begin
  int64_t CountMax = 0;     // expected total given at the outermost begin
  int32_t Level = 0;        // nesting depth of begin/end pairs
};

// The format text of each status, filled from the message table.
const String& StatusTexts(TIdStatus AStatus);

// The socket stack counts its users: every component (and every byte buffer)
// is one, so the first one makes the stack and the last one releases it. The
// stack lives in a higher layer, which installs these hooks at start-up.
struct TIdStackUsageHooks {
  void (*IncUsage)() = nullptr;
  void (*DecUsage)() = nullptr;
};
void SetStackUsageHooks(const TIdStackUsageHooks& AHooks);
const TIdStackUsageHooks& StackUsageHooks();

// One registered user of the socket stack for as long as it lives.
class TIdStackUsage {
public:
  TIdStackUsage();
  ~TIdStackUsage();
  TIdStackUsage(const TIdStackUsage&) = delete;
  TIdStackUsage& operator=(const TIdStackUsage&) = delete;

private:
  void (*FRelease)() = nullptr; // the release that matches the registration made
};

// Each class sets its property defaults and creates what it owns in its
// constructor; constructors run base first, which gives every class's defaults
// after those of its bases.
class TIdInitializerComponent : public TComponent {
public:
  explicit TIdInitializerComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  bool InDesigner() const { return ComponentState().Contains(csDesigning); }
};

class TIdBaseComponent : public TIdInitializerComponent {
public:
  using TIdInitializerComponent::TIdInitializerComponent;

  String Version() const;
};

class TIdComponent : public TIdBaseComponent {
public:
  explicit TIdComponent(TComponent* AOwner = nullptr);
  ~TIdComponent() override;

  const TIdStatusEvent& OnStatus() const { return FOnStatus; }
  void SetOnStatus(TIdStatusEvent AValue) { FOnStatus = std::move(AValue); }

  // Work progress, called around every transfer that is counted. ASize is the
  // expected total, 0 when the caller has none.
  virtual void BeginWork(TWorkMode AWorkMode, int64_t ASize = 0);
  virtual void DoWork(TWorkMode AWorkMode, int64_t ACount);
  virtual void EndWork(TWorkMode AWorkMode);

  // While set, the three work calls go to the target unchanged and this
  // component counts nothing itself. Destroying the target clears it.
  TIdComponent* WorkTarget() const { return FWorkTarget; }
  void SetWorkTarget(TIdComponent* AValue);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  void ReportStatus(TIdStatus AStatus);
  void ReportStatus(TIdStatus AStatus, std::initializer_list<TVarRec> AArgs);

  const TWorkProgress& WorkInfo(TWorkMode AWorkMode) const { return FWorkInfos[AWorkMode]; }

  // Published by the connection classes as OnWork, OnWorkBegin and OnWorkEnd.
  TWorkEvent FOnWork;
  TWorkBeginEvent FOnWorkBegin;
  TWorkEndEvent FOnWorkEnd;

private:
  TIdStackUsage FStackUsage;
  TIdStatusEvent FOnStatus;
  std::array<TWorkProgress, 2> FWorkInfos{};
  TIdComponent* FWorkTarget = nullptr;
};

} // namespace bw
