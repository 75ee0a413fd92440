/*
 * The TCP client's connect path and the settings it hands to its I/O handler. Each setter stores
 * its value and passes it on at once when a handler exists. PushSettings repeats the whole set
 * when a handler is assigned and again just before opening, so a handler made or swapped in later
 * still gets every setting. Connect checks its preconditions, makes and owns a default handler
 * when none is assigned, applies the destination and then the settings, opens, and reports. A
 * failure closes the handler and releases an implicit one.
 */
#include "io/IdTCPClient.h"

#include "core/IdResourceStrings.h"

namespace bw {

TIdTCPClientCustom::TIdTCPClientCustom(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

void TIdTCPClientCustom::SetIOHandler(TIdIOHandler* AValue) {
  TIdTCPConnection::SetIOHandler(AValue);
  PushSettings();
}

void TIdTCPClientCustom::PushSettings() {
  if (TIdIOHandler* handler = IOHandler()) {
    handler->SetPort(FPort);
    handler->SetHost(FHost);
    handler->SetConnectTimeout(FConnectTimeout);
    handler->SetReadTimeout(FReadTimeout);
  }
  // Socket() is null for a handler that is not a socket handler, so the binding, IP version, Nagle
  // and event settings stay stored here until a socket handler is assigned.
  if (TIdIOHandlerSocket* socket = Socket()) {
    socket->SetBoundIP(FBoundIP);
    socket->SetBoundPort(FBoundPort);
    socket->SetBoundPortMin(FBoundPortMin);
    socket->SetBoundPortMax(FBoundPortMax);
    socket->SetIPVersion(FIPVersion);
    socket->SetReuseSocket(FReuseSocket);
    socket->SetUseNagle(FUseNagle);
    socket->SetOnBeforeBind(FOnBeforeBind);
    socket->SetOnAfterBind(FOnAfterBind);
    socket->SetOnSocketAllocated(FOnSocketAllocated);
  }
}

TIdIOHandler* TIdTCPClientCustom::MakeImplicitHandler() { return MakeDefaultClassHandler(); }

void TIdTCPClientCustom::Connect() {
  if (Connected()) throw EIdAlreadyConnected(RSTCPAlreadyConnected);
  // The checks use the stored host and port, so a Destination alone does not satisfy them: Host
  // and a nonzero Port must be set as well.
  if (FHost.empty()) throw EIdHostRequired(RSTCPHostRequired);
  if (FPort == 0) throw EIdPortRequired(RSTCPPortRequired);

  if (!IOHandler()) {
    TIdIOHandler* handler = MakeImplicitHandler();
    // Until SetManagedIOHandler below, nothing owns the new handler, so a throwing assignment,
    // such as an intercept clash, must delete it here.
    try {
      SetIOHandler(handler);
    } catch (...) {
      delete handler;
      throw;
    }
    // The implicit handler reports its status through the handler this client already has for
    // OnStatus.
    handler->SetOnStatus(OnStatus());
    SetManagedIOHandler(true);
  }

  try {
    TIdIOHandler* handler = IOHandler();
    // The destination first: it may carry a port that the explicit settings
    // below then replace.
    if (!FDestination.empty()) handler->SetDestination(FDestination);
    PushSettings();
    handler->Open();
    // The intercept is told of the connection only after Open has succeeded.
    if (TIdConnectionIntercept* intercept = handler->Intercept()) intercept->Connect(this);
    ReportStatus(hsConnected, {FHost});
    FireConnected();
  } catch (...) {
    // Without the release below, a failed implicit handler would stay assigned and managed, and a
    // retry would reuse it instead of making a fresh one.
    if (TIdIOHandler* handler = IOHandler()) {
      handler->Close();
      // Releasing an implicit handler deletes it; the next Connect makes a
      // fresh one.
      if (ManagedIOHandler()) SetIOHandler(nullptr);
    }
    throw;
  }
}

void TIdTCPClientCustom::Connect(const String& AHost) {
  SetHost(AHost);
  Connect();
}

void TIdTCPClientCustom::Connect(const String& AHost, TIdPort APort) {
  SetHost(AHost);
  SetPort(APort);
  Connect();
}

String TIdTCPClientCustom::ConnectAndGetAll() {
  Connect();
  try {
    // AllData reads until the peer closes; Disconnect runs on both paths, so a read error does not
    // leave the handler open.
    String result = IOHandler()->AllData();
    Disconnect();
    return result;
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TIdTCPClientCustom::FireConnected() {
  if (FOnConnected) FOnConnected(this);
}

// --- Settings ---------------------------------------------------------------------

void TIdTCPClientCustom::SetHost(const String& AValue) {
  FHost = AValue;
  if (IOHandler()) IOHandler()->SetHost(AValue);
}

void TIdTCPClientCustom::SetPort(TIdPort AValue) {
  FPort = AValue;
  if (IOHandler()) IOHandler()->SetPort(AValue);
}

void TIdTCPClientCustom::SetIPVersion(TIdIPVersion AValue) {
  FIPVersion = AValue;
  if (Socket()) Socket()->SetIPVersion(AValue);
}

void TIdTCPClientCustom::SetBoundIP(const String& AValue) {
  FBoundIP = AValue;
  if (Socket()) Socket()->SetBoundIP(AValue);
}

void TIdTCPClientCustom::SetBoundPort(TIdPort AValue) {
  FBoundPort = AValue;
  if (Socket()) Socket()->SetBoundPort(AValue);
}

void TIdTCPClientCustom::SetBoundPortMax(TIdPort AValue) {
  FBoundPortMax = AValue;
  if (Socket()) Socket()->SetBoundPortMax(AValue);
}

void TIdTCPClientCustom::SetBoundPortMin(TIdPort AValue) {
  FBoundPortMin = AValue;
  if (Socket()) Socket()->SetBoundPortMin(AValue);
}

void TIdTCPClientCustom::SetConnectTimeout(int32_t AValue) {
  FConnectTimeout = AValue;
  if (IOHandler()) IOHandler()->SetConnectTimeout(AValue);
}

int32_t TIdTCPClientCustom::ReadTimeout() const {
  // The handler's own value is reported when one exists, so a time-out set directly on the handler
  // shows here too.
  return IOHandler() ? IOHandler()->ReadTimeout() : FReadTimeout;
}

void TIdTCPClientCustom::SetReadTimeout(int32_t AValue) {
  FReadTimeout = AValue;
  if (IOHandler()) IOHandler()->SetReadTimeout(AValue);
}

TIdReuseSocket TIdTCPClientCustom::ReuseSocket() const {
  return Socket() ? Socket()->ReuseSocket() : FReuseSocket;
}

void TIdTCPClientCustom::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (Socket()) Socket()->SetReuseSocket(AValue);
}

// As with ReuseSocket, the socket handler's value wins over the stored one.
bool TIdTCPClientCustom::UseNagle() const { return Socket() ? Socket()->UseNagle() : FUseNagle; }

void TIdTCPClientCustom::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (Socket()) Socket()->SetUseNagle(AValue);
}

void TIdTCPClientCustom::SetOnBeforeBind(TNotifyEvent AValue) {
  // The stored copy is passed on rather than AValue, which has been moved from.
  FOnBeforeBind = std::move(AValue);
  if (Socket()) Socket()->SetOnBeforeBind(FOnBeforeBind);
}

void TIdTCPClientCustom::SetOnAfterBind(TNotifyEvent AValue) {
  FOnAfterBind = std::move(AValue);
  if (Socket()) Socket()->SetOnAfterBind(FOnAfterBind);
}

void TIdTCPClientCustom::SetOnSocketAllocated(TNotifyEvent AValue) {
  FOnSocketAllocated = std::move(AValue);
  if (Socket()) Socket()->SetOnSocketAllocated(FOnSocketAllocated);
}

} // namespace bw
