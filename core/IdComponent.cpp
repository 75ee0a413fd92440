// The component chain, status texts and work progress.
#include "core/IdComponent.h"

#include "core/IdResourceStrings.h"

namespace bw {

namespace {

TIdStackUsageHooks GStackUsageHooks;

const String GVersion = u"10.6.2.5366";

} // namespace

const String& StatusTexts(TIdStatus AStatus) {
  static const String texts[] = {RSStatusResolving,     RSStatusConnecting,   RSStatusConnected,
                                 RSStatusDisconnecting, RSStatusDisconnected, RSStatusText,
                                 RSStatusText,          RSStatusText,         RSStatusText};
  static_assert(sizeof(texts) / sizeof(texts[0]) == ftpAborted + 1);
  return texts[AStatus <= ftpAborted ? AStatus : hsStatusText];
}

void SetStackUsageHooks(const TIdStackUsageHooks& AHooks) { GStackUsageHooks = AHooks; }

const TIdStackUsageHooks& StackUsageHooks() { return GStackUsageHooks; }

TIdStackUsage::TIdStackUsage() {
  const TIdStackUsageHooks hooks = GStackUsageHooks;
  if (hooks.IncUsage) {
    hooks.IncUsage();
    FRelease = hooks.DecUsage;
  }
}

TIdStackUsage::~TIdStackUsage() {
  if (FRelease) FRelease();
}

String TIdBaseComponent::Version() const { return GVersion; }

// --- TIdComponent --------------------------------------------------------------

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

// The component base tells every linked component, the work target among
// them, that this one goes. Removing the link here first would also cut the
// target's own notification of this component (a link serves both ways), so
// a target that references this component would never hear of its end.
TIdComponent::~TIdComponent() = default;

void TIdComponent::SetWorkTarget(TIdComponent* AValue) {
  if (FWorkTarget == AValue) return;
  if (FWorkTarget) FWorkTarget->RemoveFreeNotification(this);
  FWorkTarget = AValue;
  if (FWorkTarget) FWorkTarget->FreeNotification(this);
}

void TIdComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FWorkTarget) FWorkTarget = nullptr;
  TIdBaseComponent::Notification(AComponent, AOperation);
}

void TIdComponent::ReportStatus(TIdStatus AStatus) { ReportStatus(AStatus, {String()}); }

void TIdComponent::ReportStatus(TIdStatus AStatus, std::initializer_list<TVarRec> AArgs) {
  // Nothing is formatted when nobody listens.
  if (FOnStatus) FOnStatus(this, AStatus, Format(StatusTexts(AStatus), AArgs));
}

void TIdComponent::BeginWork(TWorkMode AWorkMode, int64_t ASize) {
  if (FWorkTarget) {
    FWorkTarget->BeginWork(AWorkMode, ASize);
    return;
  }
  TWorkProgress& info = FWorkInfos[AWorkMode];
  ++info.Level;
  if (info.Level == 1) {
    info.CountMax = ASize;
    info.CurrentCount = 0;
    if (FOnWorkBegin) FOnWorkBegin(this, AWorkMode, ASize);
  }
}

void TIdComponent::DoWork(TWorkMode AWorkMode, int64_t ACount) {
  if (FWorkTarget) {
    FWorkTarget->DoWork(AWorkMode, ACount);
    return;
  }
  TWorkProgress& info = FWorkInfos[AWorkMode];
  if (info.Level > 0) {
    // Wraps instead of overflowing on absurd totals.
    info.CurrentCount =
        static_cast<int64_t>(static_cast<uint64_t>(info.CurrentCount) + static_cast<uint64_t>(ACount));
    if (FOnWork) FOnWork(this, AWorkMode, info.CurrentCount);
  }
}

void TIdComponent::EndWork(TWorkMode AWorkMode) {
  if (FWorkTarget) {
    FWorkTarget->EndWork(AWorkMode);
    return;
  }
  TWorkProgress& info = FWorkInfos[AWorkMode];
  if (info.Level == 1 && FOnWorkEnd) FOnWorkEnd(this, AWorkMode);
  // An unmatched end must not push the level below 0, or every later begin
  // would be taken as an inner one and progress would never fire again.
  if (info.Level > 0) --info.Level;
}

} // namespace bw
