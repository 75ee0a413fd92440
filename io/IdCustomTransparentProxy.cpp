// The transparent-proxy base: settings, the chain and the base refusals.
#include "io/IdCustomTransparentProxy.h"

#include <atomic>

#include "core/IdResourceStrings.h"
#include "platform/Format.h"

namespace bw {

namespace {

// Constant-initialised, so a registration from another unit's start-up code
// cannot run before it exists.
constinit std::atomic<TIdTransparentProxyMaker> GImplicitProxyMaker{nullptr};

} // namespace

// The maker is kept atomically, so a maker registered during one unit's start-up is seen by
// whichever thread reads it later. Each call replaces the previous maker, and storing null leaves
// no implicit proxy.
void SetImplicitTransparentProxyMaker(TIdTransparentProxyMaker AMaker) { GImplicitProxyMaker.store(AMaker); }

// This returns null until a unit registers a maker, so callers check it before calling.
TIdTransparentProxyMaker ImplicitTransparentProxyMaker() { return GImplicitProxyMaker.load(); }

TIdCustomTransparentProxy::TIdCustomTransparentProxy(TComponent* AOwner) : TIdComponent(AOwner) {}

// Clearing the link through SetChainedProxy also removes the free notification this proxy placed
// on its chained proxy.
TIdCustomTransparentProxy::~TIdCustomTransparentProxy() { SetChainedProxy(nullptr); }

void TIdCustomTransparentProxy::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TIdCustomTransparentProxy*>(ASource)) {
    FHost = source->FHost;
    FPassword = source->FPassword;
    FPort = source->FPort;
    FIPVersion = source->FIPVersion;
    FUsername = source->FUsername;
  } else {
    // A source of any other class goes to the inherited Assign, which decides what it can take.
    TIdComponent::Assign(ASource);
  }
}

void TIdCustomTransparentProxy::Connect(TIdIOHandler* AIOHandler, const String& AHost, TIdPort APort,
                                        TIdIPVersion AIPVersion) {
  // Example: A is chained to an enabled B, and the target is T. A negotiates over IPv4 to B's
  // Host:Port, then B negotiates onward to T (or to its own next link). A disabled chained proxy
  // is skipped, together with everything chained after it.
  if (FChainedProxy && FChainedProxy->Enabled()) {
    // This proxy is asked for the next one in the chain (reached over IPv4),
    // and that one carries on towards the target.
    NegotiateConnect(AIOHandler, FChainedProxy->Host(), FChainedProxy->Port(), Id_IPv4);
    // The handler's stream now reaches B's server, so B negotiates over that same handler.
    FChainedProxy->Connect(AIOHandler, AHost, APort, AIPVersion);
  } else {
    NegotiateConnect(AIOHandler, AHost, APort, AIPVersion);
  }
}

void TIdCustomTransparentProxy::Bind(TIdIOHandler*, const String&, TIdPort, TIdIPVersion) {
  EIdTransparentProxyCantBind::Toss(RSTransparentProxyCannotBind);
}

void TIdCustomTransparentProxy::Bind(TIdIOHandler* AIOHandler, TIdPort APort) {
  // The call goes through the virtual overload, so a class overriding it also serves port-only
  // binds.
  Bind(AIOHandler, u"0.0.0.0", APort, Id_IPv4);
}

bool TIdCustomTransparentProxy::Listen(TIdIOHandler*, int32_t) {
  EIdTransparentProxyCantBind::Toss(RSTransparentProxyCannotBind);
}

void TIdCustomTransparentProxy::OpenUDP(TIdSocketHandle*, const String&, TIdPort, TIdIPVersion) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

void TIdCustomTransparentProxy::CloseUDP(TIdSocketHandle*) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

int32_t TIdCustomTransparentProxy::RecvFromUDP(TIdSocketHandle*, TIdBytes&, String&, TIdPort&, TIdIPVersion&,
                                               int32_t) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

void TIdCustomTransparentProxy::SendToUDP(TIdSocketHandle*, const String&, TIdPort, TIdIPVersion,
                                          const TIdBytes&) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

void TIdCustomTransparentProxy::StoreEnabled(bool) {}

void TIdCustomTransparentProxy::SetChainedProxy(TIdCustomTransparentProxy* AValue) {
  // Setting the current proxy again returns here, before the notifications are touched.
  if (AValue == FChainedProxy) return;
  // Every link was checked when it was made, so the chain from AValue ends
  // unless it comes back here.
  for (TIdCustomTransparentProxy* link = AValue; link; link = link->FChainedProxy) {
    if (link == this)
      EIdTransparentProxyCircularLink::Toss(Format(RSTransparentProxyCircularLink, {ClassName()}));
  }
  // The old notification goes before the pointer changes and the new one after, so only the
  // current chained proxy is watched.
  if (FChainedProxy) FChainedProxy->RemoveFreeNotification(this);
  FChainedProxy = AValue;
  if (FChainedProxy) FChainedProxy->FreeNotification(this);
}

void TIdCustomTransparentProxy::Notification(TComponent* AComponent, TOperation AOperation) {
  // When the chained proxy is destroyed, the link is cleared, so Connect and SetChainedProxy do
  // not use a freed object.
  if (AOperation == opRemove && AComponent && AComponent == FChainedProxy) FChainedProxy = nullptr;
  TIdComponent::Notification(AComponent, AOperation);
}

} // namespace bw
