// The TLS I/O handler over OpenSSL and its registration.
#include "tls/IdSSLOpenSSL.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/IdResourceStrings.h"
#include "core/IdTime.h"
#include "platform/Format.h"
#include "stack/IdStackLinux.h"
#include "tls/IdResourceStringsOpenSSL.h"

namespace bw {

namespace {

constexpr int SslErrorNone = 0;
constexpr int SslErrorSyscall = 5;

// Info callback "where" values.
constexpr int32_t WhereHandshakeStart = 0x10;
constexpr int32_t WhereHandshakeDone = 0x20;
constexpr int32_t WhereConnectLoop = 0x1001;
constexpr int32_t WhereConnectExit = 0x1002;
constexpr int32_t WhereAcceptLoop = 0x2001;
constexpr int32_t WhereAcceptExit = 0x2002;
constexpr int32_t WhereAlert = 0x4000;
constexpr int32_t WhereReadAlert = 0x4004;
constexpr int32_t WhereWriteAlert = 0x4008;

[[maybe_unused]] const bool GRegistered = [] {
  TIdIOHandler::RegisterIOHandler(TIdSSLIOHandlerSocketOpenSSL::ClassInfo());
  RegisterTlsImplementation(u"OpenSSL", u"The OpenSSL Project",
                            u"Apache License 2.0 (OpenSSL 3), OpenSSL License before",
                            u"TLS through the OpenSSL libraries, bound at run time",
                            u"https://www.openssl.org/", TIdSSLIOHandlerSocketOpenSSL::ClassInfo(), nullptr);
  return true;
}();

String TextOf(const char* AText) { return AText ? UTF8Decode(AText) : String(); }

} // namespace

String HostOfURL(const String& AURL) {
  const size_t scheme = AURL.find(u"://");
  if (scheme == String::npos) return {};
  String authority = AURL.substr(scheme + 3);
  // The authority ends where the path, the parameters or the bookmark begin
  // (a back slash counts as a slash).
  const size_t end = authority.find_first_of(u"/\\?#");
  if (end != String::npos) authority.resize(end);
  const size_t at = authority.rfind(u'@');
  if (at != String::npos) authority.erase(0, at + 1);
  const size_t open = authority.find(u'[');
  const size_t close = authority.find(u']');
  if (open != String::npos && close != String::npos && open < close) {
    return authority.substr(open + 1, close - open - 1);
  }
  return authority.substr(0, authority.find(u':'));
}

// --- Construction ---------------------------------------------------------------------------

TIdSSLIOHandlerSocketOpenSSL::TIdSSLIOHandlerSocketOpenSSL(TComponent* AOwner)
    : TIdSSLIOHandlerSocketBase(AOwner), FxSSLOptions(new TIdSSLOptions()) {}

TIdSSLIOHandlerSocketOpenSSL::~TIdSSLIOHandlerSocketOpenSSL() {
  // The session says goodbye on the socket, which the base classes close
  // afterwards.
  FSSLSocket.reset();
  FreeContext();
  if (!FIsPeer) delete FxSSLOptions;
  FxSSLOptions = nullptr;
}

void TIdSSLIOHandlerSocketOpenSSL::FreeContext() {
  if (!FIsPeer) delete FSSLContext;
  FSSLContext = nullptr;
}

void TIdSSLIOHandlerSocketOpenSSL::SetSSLSocket(std::unique_ptr<TIdSSLSocket> ASocket) {
  FSSLSocket = std::move(ASocket);
}

void TIdSSLIOHandlerSocketOpenSSL::SetPeerContext(TIdSSLContext* AContext, TIdSSLOptions* AOptions) {
  FreeContext();
  if (!FIsPeer) delete FxSSLOptions;
  FIsPeer = true;
  FSSLContext = AContext;
  FxSSLOptions = AOptions;
}

// --- Events -------------------------------------------------------------------------------------

void TIdSSLIOHandlerSocketOpenSSL::FireBeforeConnect() {
  if (FOnBeforeConnect) FOnBeforeConnect(this);
}

void TIdSSLIOHandlerSocketOpenSSL::FireStatusInfo(const String& AMsg) {
  if (FOnStatusInfo) FOnStatusInfo(AMsg);
}

void TIdSSLIOHandlerSocketOpenSSL::FireGetPassword(String& VPassword) {
  if (FOnGetPassword) FOnGetPassword(VPassword);
}

void TIdSSLIOHandlerSocketOpenSSL::FireGetPasswordEx(String& VPassword, bool AIsWrite) {
  if (FOnGetPasswordEx) FOnGetPasswordEx(this, VPassword, AIsWrite);
}

bool TIdSSLIOHandlerSocketOpenSSL::FireVerifyPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth,
                                                  int32_t AError) {
  return FOnVerifyPeer ? FOnVerifyPeer(ACertificate, AOk, ADepth, AError) : true;
}

String TIdSSLIOHandlerSocketOpenSSL::SupplyPassword(bool AIsWrite) {
  String password;
  FireGetPasswordEx(password, AIsWrite);
  if (password.empty()) FireGetPassword(password);
  return password;
}

bool TIdSSLIOHandlerSocketOpenSSL::ConfirmPeer(TIdX509* ACertificate, bool AOk, int32_t ADepth,
                                               int32_t AError) {
  return FireVerifyPeer(ACertificate, AOk, ADepth, AError);
}

void TIdSSLIOHandlerSocketOpenSSL::NotifyStateChange(const SSL* ASsl, int32_t AWhere, int32_t ARet,
                                                     const String& AStatusText) {
  FireStatusInfo(AStatusText);
  if (!FOnStatusInfoEx) return;
  String type;
  String message;
  StateChangeTexts(ASsl, AWhere, ARet, type, message);
  FOnStatusInfoEx(this, ASsl, AWhere, ARet, type, message);
}

void StateChangeTexts(const SSL* ASsl, int32_t AWhere, int32_t ARet, String& VType, String& VMessage) {
  auto state = [ASsl] { return TextOf(GOpenSsl.SSL_state_string_long(ASsl)); };
  auto byRet = [ARet](const Char* AError, const Char* AFailed, const Char* AExit) {
    return String(ARet < 0 ? AError : ARet == 0 ? AFailed : AExit);
  };
  String type;
  String message;
  switch (AWhere) {
  case WhereHandshakeStart:
    type = RSOSSLHandshakeStart;
    message = state();
    break;
  case WhereHandshakeDone:
    type = RSOSSLHandshakeDone;
    message = state();
    break;
  case WhereConnectLoop:
    type = RSOSSLConnectLoop;
    message = state();
    break;
  case WhereConnectExit:
    type = byRet(RSOSSLConnectError, RSOSSLConnectFailed, RSOSSLConnectExit);
    message = state();
    break;
  case WhereAcceptLoop:
    type = RSOSSLAcceptLoop;
    message = state();
    break;
  case WhereAcceptExit:
    type = byRet(RSOSSLAcceptError, RSOSSLAcceptFailed, RSOSSLAcceptExit);
    message = state();
    break;
  case WhereAlert:
    message = TextOf(GOpenSsl.SSL_alert_type_string_long(ARet));
    type = Format(RSOSSLAlert, {message});
    break;
  case WhereReadAlert:
    type = Format(RSOSSLReadAlert, {TextOf(GOpenSsl.SSL_alert_type_string_long(ARet))});
    message = TextOf(GOpenSsl.SSL_alert_desc_string_long(ARet));
    break;
  case WhereWriteAlert:
    type = Format(RSOSSLWriteAlert, {TextOf(GOpenSsl.SSL_alert_type_string_long(ARet))});
    message = TextOf(GOpenSsl.SSL_alert_desc_string_long(ARet));
    break;
  default:
    break;
  }
  VType = type;
  VMessage = message;
}

// --- Connection -------------------------------------------------------------------------------

void TIdSSLIOHandlerSocketOpenSSL::ConnectToPeer() {
  // The TCP connect, and any proxy negotiation, happen in the clear.
  const bool passThrough = FPassThrough;
  FPassThrough = true;
  try {
    TIdSSLIOHandlerSocketBase::ConnectToPeer();
  } catch (...) {
    FPassThrough = passThrough;
    throw;
  }
  FPassThrough = passThrough;
  FireBeforeConnect();
  StartSSL();
}

void TIdSSLIOHandlerSocketOpenSSL::StartSSL() {
  // A connection in the clear needs neither the library nor a context until
  // TLS is switched on: a plain request through this handler loads nothing.
  if (FPassThrough) return;
  PrepareContext();
  OpenTlsSession();
}

void TIdSSLIOHandlerSocketOpenSSL::PrepareContext() {
  if (FSSLContext) return;
  auto context = std::make_unique<TIdSSLContext>();
  context->SetParent(this);
  context->SetRootCertFile(FxSSLOptions->RootCertFile());
  context->SetCertFile(FxSSLOptions->CertFile());
  context->SetKeyFile(FxSSLOptions->KeyFile());
  context->SetDHParamsFile(FxSSLOptions->DHParamsFile());
  context->SetVerifyDepth(FxSSLOptions->VerifyDepth());
  context->SetVerifyMode(FxSSLOptions->VerifyMode());
  context->SetVerifyDirs(FxSSLOptions->VerifyDirs());
  context->SetCipherList(FxSSLOptions->CipherList());
  context->SetVerifyOn(static_cast<bool>(FOnVerifyPeer));
  context->SetStatusInfoOn(static_cast<bool>(FOnStatusInfo) || static_cast<bool>(FOnStatusInfoEx));
  context->SetMethod(FxSSLOptions->Method());
  context->SetSSLVersions(FxSSLOptions->SSLVersions());
  context->SetMode(FxSSLOptions->Mode());
  // A context that failed to build is not kept: the next connection builds
  // it again instead of using half of it.
  context->BuildContext(sslCtxClient);
  FSSLContext = context.release();
}

void TIdSSLIOHandlerSocketOpenSSL::SetSocketTimeouts(int32_t AMSec) {
  if (!BindingAllocated()) return;
  timeval value{};
  value.tv_sec = AMSec / 1000;
  value.tv_usec = (AMSec % 1000) * 1000;
  const int fd = FBinding->Handle();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

void TIdSSLIOHandlerSocketOpenSSL::SetPassThrough(bool AValue) {
  if (AValue == FPassThrough) return;
  if (AValue) {
    SetSocketTimeouts(0);
    // The session kept its socket non-blocking; the clear reads and writes
    // block.
    if (FSSLSocket && BindingAllocated() && FSSLSocket->Handle() == FBinding->Handle())
      FSSLSocket->LeaveNonBlocking();
  } else if (BindingAllocated()) {
    PrepareContext();
    OpenTlsSession();
  }
  FPassThrough = AValue;
}

String TIdSSLIOHandlerSocketOpenSSL::SSLHostName() const {
  // Behind a transparent proxy the TLS peer is still the target, so the
  // target's name is the one to send and to check.
  String host = !FURIToCheck.empty() ? HostOfURL(FURIToCheck) : Host();
  // Certificates and server name indication know names in their ASCII form
  // only, and without the root's trailing dot.
  if (!host.empty() && host.back() == u'.') host.pop_back();
  return HostNameToAscii(host);
}

void TIdSSLIOHandlerSocketOpenSSL::OpenTlsSession() {
  if (!FSSLSocket) FSSLSocket = std::make_unique<TIdSSLSocket>(this);
  FSSLSocket->SetSSLContext(FSSLContext);
  const int32_t timeout = ReadTimeout() < 1 ? SSLDefaultSocketTimeout : ReadTimeout();
  SetSocketTimeouts(timeout);
  FSSLSocket->SetIOTimeout(timeout);
  TIdSSLMode role = FSSLContext ? FSSLContext->Mode() : sslmUnassigned;
  if (role != sslmClient && role != sslmServer) role = FIsPeer ? sslmServer : sslmClient;
  // The handshake ends by the connect time-out (as part of making the
  // connection) and by the handler's deadline, whichever comes first.
  uint64_t deadline = Deadline();
  if (ConnectTimeout() > 0) {
    const uint64_t byConnect = MonotonicTicks() + static_cast<uint64_t>(ConnectTimeout());
    deadline = deadline == 0 ? byConnect : std::min(deadline, byConnect);
  }
  FSSLSocket->SetHandshakeDeadline(deadline);
  if (role == sslmClient) {
    FSSLSocket->SetHostName(SSLHostName());
    FSSLSocket->Connect(FBinding->Handle());
  } else {
    FSSLSocket->SetHostName(String());
    FSSLSocket->Accept(FBinding->Handle());
  }
  FPassThrough = false;
}

void TIdSSLIOHandlerSocketOpenSSL::Close() {
  FSSLSocket.reset();
  FreeContext();
  TIdSSLIOHandlerSocketBase::Close();
}

void TIdSSLIOHandlerSocketOpenSSL::Open() {
  FOpened = false;
  // What an earlier connection left (after a failed handshake, say) belongs
  // to a socket that is gone. A session object that has not started yet (a
  // clone's) stays, for the resumption it is there for.
  if (FSSLSocket && FSSLSocket->Session()) FSSLSocket.reset();
  FreeContext();
  TIdSSLIOHandlerSocketBase::Open();
}

void TIdSSLIOHandlerSocketOpenSSL::AfterAccept() {
  try {
    TIdSSLIOHandlerSocketBase::AfterAccept();
    StartSSL();
  } catch (...) {
    Close();
    throw;
  }
}

bool TIdSSLIOHandlerSocketOpenSSL::Readable(int32_t AMSec) {
  if (FPassThrough || !FSSLSocket || !FSSLSocket->Session())
    return TIdSSLIOHandlerSocketBase::Readable(AMSec);
  if (FSSLSocket->Pending() > 0) return true;
  // Records read ahead from the socket are no longer visible there.
  if (FSSLSocket->HasBuffered() && FSSLSocket->DataReadyNow()) return true;
  // A readable socket may hold records without data (TLS 1.3 session
  // tickets) or part of a record: only data, the end or an error counts, and
  // the wait goes on for what is left of AMSec.
  using Clock = std::chrono::steady_clock;
  const bool unlimited = AMSec < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(AMSec, 0));
  int32_t wait = AMSec;
  for (;;) {
    if (!TIdSSLIOHandlerSocketBase::Readable(wait)) return false;
    if (FSSLSocket->DataReadyNow()) return true;
    if (!unlimited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int32_t>(left);
    }
  }
}

// --- Transport --------------------------------------------------------------------------------

int32_t TIdSSLIOHandlerSocketOpenSSL::ReceiveEncrypted(TIdBytes& VBuffer) {
  if (!FSSLSocket) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  return FSSLSocket->Recv(VBuffer);
}

int32_t TIdSSLIOHandlerSocketOpenSSL::ReceiveEncryptedRaw(uint8_t* ABuffer, int32_t ALength) {
  if (!FSSLSocket) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  return FSSLSocket->Recv(ABuffer, ALength);
}

int32_t TIdSSLIOHandlerSocketOpenSSL::SendEncrypted(const TIdBytes& ABuffer, int32_t AOffset,
                                                    int32_t ALength) {
  if (!FSSLSocket) EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
  return FSSLSocket->Send(ABuffer, AOffset, ALength);
}

int32_t TIdSSLIOHandlerSocketOpenSSL::CheckTransportResult(int32_t AResult) {
  if (FPassThrough || !FSSLSocket) return TIdSSLIOHandlerSocketBase::CheckTransportResult(AResult);
  // The socket's time-out ran out: the caller's time-out handling applies.
  if (FSSLSocket->TimedOut()) return Id_WSAETIMEDOUT;
  const int32_t code = FSSLSocket->SessionErrorOf(AResult);
  if (code == SslErrorNone) return 0;
  if (code == SslErrorSyscall) {
    const int32_t queued = static_cast<int32_t>(OpenSslTakeError());
    if (queued != 0) EIdOSSLUnderlyingCryptoError::RaiseExceptionCode(static_cast<uint32_t>(queued));
    return TIdSSLIOHandlerSocketBase::CheckTransportResult(-1);
  }
  EIdOpenSSLAPISSLError::RaiseExceptionCode(code, AResult);
}

void TIdSSLIOHandlerSocketOpenSSL::RaiseTransportError(int32_t AError) {
  // Every code that reaches here is a socket error code (the TLS errors were
  // raised by the check already): the socket error for it.
  TIdSSLIOHandlerSocketBase::RaiseTransportError(AError);
}

// --- Clone ------------------------------------------------------------------------------------

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdSSLIOHandlerSocketOpenSSL::Clone() {
  auto clone = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>(nullptr);
  clone->SSLOptions()->Assign(FxSSLOptions);
  clone->SetOnStatusInfo([this](const String& AMsg) { FireStatusInfo(AMsg); });
  clone->SetOnGetPassword([this](String& VPassword) { FireGetPassword(VPassword); });
  // Only a handler of the caller's has a say over the verdict: without one
  // OpenSSL's stands, as it does for this handler.
  if (FOnVerifyPeer) {
    clone->SetOnVerifyPeer([this](TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError) {
      return FireVerifyPeer(ACertificate, AOk, ADepth, AError);
    });
  }
  clone->SetOnGetPasswordEx(FOnGetPasswordEx);
  // Its session object belongs to this handler, so its handshake resumes this
  // handler's session.
  clone->FSSLSocket = std::make_unique<TIdSSLSocket>(this);
  return clone;
}

} // namespace bw
