// The I/O handler on one socket handle: the handle's life, the local bind,
// the transport primitives that do not depend on the client connect, the
// destination text and the transparent-proxy property.
#include "io/IdIOHandlerSocket.h"

#include <sys/stat.h>

#include <typeinfo>

#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "stack/IdStackLinux.h"

namespace bw {

// Set by the SOCKS unit when it registers its class as the implicit proxy.
// Referring to it here links that unit into every program that has a socket
// handler, so TransparentProxy always has a class to make.
extern const bool IdSocksRegistered;

namespace {

[[gnu::used]] const bool* const GLinkSocks = &IdSocksRegistered;

TIdStack& Stack() {
  TIdStack* stack = ProcessStack();
  if (!stack) EIdStackError::Toss(RSSocketStackNotInUse);
  return *stack;
}

bool FileExists(const String& AFile) {
  const std::string path = Utf8(AFile);
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  // An implicit proxy is freed; a proxy of somebody else's is only let go.
  SetTransparentProxy(nullptr);
  // The handle closes its socket. The base destructor's Close cannot reach
  // this class any more, so this is where the socket goes.
  FBinding.reset();
}

// --- Life cycle -------------------------------------------------------------------

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (FBinding) {
    // Reset forgets the socket without closing it; a socket still open from
    // an earlier connection is closed first so that it does not leak.
    FBinding->CloseSocket();
    FBinding->Reset();
  } else {
    FBinding = std::make_unique<TIdSocketHandle>(nullptr);
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  if (!Host().empty() && Port() > 0) {
    try {
      ConnectToPeer();
    } catch (...) {
      // A socket that did not get connected is released at once, so a failed
      // connect leaves no descriptor behind and Connected is false. Bytes a
      // proxy sent past the reply it was refused on go too: they are not the
      // target's, and would keep Connected true.
      if (FBinding) FBinding->CloseSocket();
      if (TIdBuffer* buffer = InputBuffer()) buffer->Clear();
      throw;
    }
  }
}

void TIdIOHandlerSocket::Close() {
  if (FBinding) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

bool TIdIOHandlerSocket::Connected() {
  return (BindingAllocated() && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

void TIdIOHandlerSocket::AfterAccept() {
  TIdIOHandler::AfterAccept();
  if (FBinding) FIPVersion = FBinding->IPVersion();
}

bool TIdIOHandlerSocket::BindingAllocated() const { return FBinding && FBinding->HandleAllocated(); }

// --- Connecting ---------------------------------------------------------------------

void TIdIOHandlerSocket::ConnectToPeer() {
  if (!FBinding) FBinding = std::make_unique<TIdSocketHandle>(nullptr);
  FireBeforeBind();
  FBinding->SetIPVersion(ConnectIPVersion());
  FBinding->AllocateSocket(Id_SOCK_STREAM, 0);
  FireSocketAllocated();
  if (!FBoundIP.empty()) FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  FBinding->SetReuseSocket(FReuseSocket);
  FBinding->Bind();
  FBinding->SetUseNagle(FUseNagle);
  FireAfterBind();
}

TIdCustomTransparentProxy* TIdIOHandlerSocket::ActiveTransparentProxy() const {
  return FTransparentProxy && FTransparentProxy->Enabled() ? FTransparentProxy : nullptr;
}

TIdIPVersion TIdIOHandlerSocket::ConnectIPVersion() const {
  const TIdCustomTransparentProxy* proxy = ActiveTransparentProxy();
  return proxy ? proxy->IPVersion() : FIPVersion;
}

void TIdIOHandlerSocket::FireBeforeBind() {
  if (FOnBeforeBind) FOnBeforeBind(this);
}

void TIdIOHandlerSocket::FireAfterBind() {
  if (FOnAfterBind) FOnAfterBind(this);
}

void TIdIOHandlerSocket::FireSocketAllocated() {
  if (FOnSocketAllocated) FOnSocketAllocated(this);
}

// --- Transport primitives ------------------------------------------------------------

bool TIdIOHandlerSocket::TransportAvailable() { return BindingAllocated(); }

int32_t TIdIOHandlerSocket::CheckTransportResult(int32_t AResult) {
  // Shutdown, abort, reset and time-out are left to the caller to handle.
  return Stack().CheckForSocketError(
      AResult, {Id_WSAESHUTDOWN, Id_WSAECONNABORTED, Id_WSAECONNRESET, Id_WSAETIMEDOUT});
}

void TIdIOHandlerSocket::RaiseTransportError(int32_t AError) { Stack().RaiseSocketError(AError); }

int64_t TIdIOHandlerSocket::WriteFile(const String& AFile, bool AEnableTransferFile) {
  if (!FileExists(AFile)) return 0;
  // The system sends the file straight from the page cache, which bypasses
  // the write buffer and any intercept: only without either.
  if (AEnableTransferFile && !WriteBufferingActive() && !Intercept() && BindingAllocated() &&
      dynamic_cast<TIdStackLinux*>(ProcessStack())) {
    return SendWholeFile(FBinding->Handle(), AFile);
  }
  return TIdIOHandler::WriteFile(AFile, AEnableTransferFile);
}

// --- Destination ------------------------------------------------------------------------

String TIdIOHandlerSocket::Destination() const {
  String result = Host();
  if (Port() > 0 && Port() != FDefaultPort) {
    result += u':';
    result += IntToStr(Port());
  }
  return result;
}

void TIdIOHandlerSocket::SetDestination(const String& AValue) {
  const size_t colon = AValue.rfind(u':');
  if (colon == String::npos) return;
  SetHost(AValue.substr(0, colon));
  // At most 255 characters of the port part are looked at; anything that is
  // not a port number gives the default port.
  const int32_t port = StrToIntDef(Trim(AValue.substr(colon + 1, 255)), -1);
  SetPort(port >= 0 && port <= 65535 ? port : FDefaultPort);
}

// --- Options -------------------------------------------------------------------------------

bool TIdIOHandlerSocket::UseNagle() const { return FBinding ? FBinding->UseNagle() : FUseNagle; }

void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FBinding) FBinding->SetUseNagle(AValue);
}

TIdReuseSocket TIdIOHandlerSocket::ReuseSocket() const {
  return FBinding ? FBinding->ReuseSocket() : FReuseSocket;
}

void TIdIOHandlerSocket::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (FBinding) FBinding->SetReuseSocket(AValue);
}

// --- Transparent proxy ------------------------------------------------------------------------

TIdCustomTransparentProxy* TIdIOHandlerSocket::TransparentProxy() {
  if (!FTransparentProxy) {
    if (TIdTransparentProxyMaker maker = ImplicitTransparentProxyMaker()) {
      FTransparentProxy = maker(this);
      FImplicitTransparentProxy = FTransparentProxy != nullptr;
    }
  }
  return FTransparentProxy;
}

void TIdIOHandlerSocket::SetTransparentProxy(TIdCustomTransparentProxy* AProxy) {
  if (AProxy == FTransparentProxy) return;
  if (AProxy && AProxy->Owner()) {
    // Somebody else's component: referenced, and watched for its end.
    ReleaseTransparentProxy();
    FTransparentProxy = AProxy;
    AProxy->FreeNotification(this);
  } else if (AProxy) {
    // A free-standing object: its settings go into a proxy of our own.
    if (FTransparentProxy && (!FImplicitTransparentProxy || typeid(*FTransparentProxy) != typeid(*AProxy))) {
      ReleaseTransparentProxy();
    }
    if (!FTransparentProxy) {
      FTransparentProxy = AProxy->NewOfSameClass(this);
      FImplicitTransparentProxy = true;
    }
    FTransparentProxy->Assign(AProxy);
  } else {
    ReleaseTransparentProxy();
  }
}

void TIdIOHandlerSocket::ReleaseTransparentProxy() {
  TIdCustomTransparentProxy* proxy = FTransparentProxy;
  const bool implicit = FImplicitTransparentProxy;
  // Cleared first: freeing the proxy notifies this handler again.
  FTransparentProxy = nullptr;
  FImplicitTransparentProxy = false;
  if (!proxy) return;
  if (implicit) {
    delete proxy;
  } else {
    proxy->RemoveFreeNotification(this);
  }
}

void TIdIOHandlerSocket::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FTransparentProxy) {
    FTransparentProxy = nullptr;
    FImplicitTransparentProxy = false;
  }
  TIdIOHandler::Notification(AComponent, AOperation);
}

} // namespace bw
