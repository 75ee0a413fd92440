// The TLS session on a socket, the cipher view, and the OpenSSL callbacks
// that find their way back to a session's owner.
#include "tls/IdSSLOpenSSLSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdTime.h"
#include "platform/Format.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSL.h"

namespace bw {

namespace {

constexpr int SslErrorNone = 0;
constexpr int SslErrorSsl = 1;
constexpr int SslErrorWantRead = 2;
constexpr int SslErrorWantWrite = 3;
constexpr int SslErrorSyscall = 5;
constexpr int SslErrorZeroReturn = 6;

constexpr int CipherDescriptionSize = 1024;
constexpr int ErrLibSsl = 20;
constexpr int ReasonUnexpectedEof = 294; // SSL_R_UNEXPECTED_EOF_WHILE_READING
// X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS: "*" stands for a whole label only.
constexpr unsigned int HostFlagNoPartialWildcards = 0x4;
constexpr int VerifyErrApplicationVerification = 50; // X509_V_ERR_APPLICATION_VERIFICATION

constexpr int VerifyPeerBit = 1; // SSL_VERIFY_PEER

bool IsIPLiteral(const std::string& AHost) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, AHost.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, AHost.c_str(), address) == 1;
}

std::string Narrow8(const String& AText) {
  const TIdBytes bytes = SharedOSDefaultEncoding()->GetBytes(AText);
  return std::string(bytes.begin(), bytes.end());
}

String TextOf(const char* AText) { return AText ? UTF8Decode(AText) : String(); }

void ClearErrorQueue() {
  if (GOpenSsl.ERR_clear_error) GOpenSsl.ERR_clear_error();
}

// A blocking socket whose receive or send time-out ran out reports "try
// again", which OpenSSL passes on as want-read or want-write.
bool SocketTimeoutErrno(int AErrno) { return AErrno == EAGAIN || AErrno == EWOULDBLOCK; }

// Raises a handshake that ran out of the socket's time-out as the system call
// failure it is: the socket error "Connection timed out." (10060).
template <class E> [[noreturn]] void RaiseHandshakeTimeout(const String& AMsg) {
  ClearErrorQueue();
  errno = ETIMEDOUT;
  E::RaiseExceptionCode(SslErrorSyscall, -1, AMsg);
}

// With a deadline the handshake runs on a non-blocking socket and waits for
// it here, each wait bounded by what is left: a peer that sends its part a
// byte at a time still ends at the deadline. False when the deadline passed.
bool AwaitHandshakeStep(int AFd, int ACode, uint64_t ADeadline) {
  for (;;) {
    const uint64_t now = MonotonicTicks();
    if (now >= ADeadline) return false;
    pollfd entry{AFd, static_cast<short>(ACode == SslErrorWantWrite ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(
        &entry, 1, static_cast<int>(std::min<uint64_t>(ADeadline - now, std::numeric_limits<int>::max())));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Drives one side of the handshake (AStep: connect or accept) to its end. A
// signal repeats the step; a socket time-out, which the socket's own
// receive/send time-out shows as "try again", is reported as a time-out; a
// handshake still running at ADeadline (when set) raises EIdConnectTimeout;
// any other failure, after ATreatEof has had its say, is rendered under AMsg
// from OpenSSL's error queue. VFailed is set before anything is raised.
template <class E, class TStep, class TEofRule>
void RunHandshake(SSL* ASsl, const TStep& AStep, bool& VFailed, TEofRule ATreatEof, const String& AMsg,
                  int AFd, uint64_t ADeadline) {
  for (;;) {
    const int result = AStep(ASsl);
    if (result > 0) return;
    const int savedErrno = errno;
    int code = GOpenSsl.SSL_get_error(ASsl, result);
    if (code == SslErrorWantRead || code == SslErrorWantWrite) {
      if (savedErrno == EINTR) continue;
      if (ADeadline != 0 && SocketTimeoutErrno(savedErrno)) {
        if (AwaitHandshakeStep(AFd, code, ADeadline)) continue;
        VFailed = true;
        ClearErrorQueue();
        EIdConnectTimeout::Toss(RSConnectTimeout);
      }
      if (SocketTimeoutErrno(savedErrno)) {
        VFailed = true;
        RaiseHandshakeTimeout<E>(AMsg);
      }
    }
    VFailed = true;
    int failed = result;
    ATreatEof(code, failed);
    errno = savedErrno;
    E::RaiseExceptionCode(code, failed, AMsg);
  }
}

} // namespace

// --- TIdSSLCipher ------------------------------------------------------------------------------

const SSL_CIPHER* TIdSSLCipher::Current() const {
  SSL* ssl = FSSLSocket ? FSSLSocket->Session() : nullptr;
  return ssl ? GOpenSsl.SSL_get_current_cipher(ssl) : nullptr;
}

String TIdSSLCipher::Description() const {
  const SSL_CIPHER* cipher = Current();
  if (!cipher) return {};
  char buffer[CipherDescriptionSize] = {};
  GOpenSsl.SSL_CIPHER_description(cipher, buffer, sizeof(buffer));
  buffer[sizeof(buffer) - 1] = '\0';
  return TextOf(buffer);
}

String TIdSSLCipher::Name() const {
  const SSL_CIPHER* cipher = Current();
  return cipher ? TextOf(GOpenSsl.SSL_CIPHER_get_name(cipher)) : String();
}

int32_t TIdSSLCipher::Bits() const {
  const SSL_CIPHER* cipher = Current();
  int bits = 0;
  if (cipher) GOpenSsl.SSL_CIPHER_get_bits(cipher, &bits);
  return bits;
}

String TIdSSLCipher::Version() const {
  const SSL_CIPHER* cipher = Current();
  return cipher ? TextOf(GOpenSsl.SSL_CIPHER_get_version(cipher)) : String();
}

// --- TIdSSLSocket: life ------------------------------------------------------------------------

TIdSSLSocket::TIdSSLSocket(TObject* AParent) : FParent(AParent) {}

TIdSSLSocket::~TIdSSLSocket() {
  if (FSSL) {
    try {
      if (FSSLContext && FSSLContext->StatusInfoOn() && FSSLContext->Context()) {
        SSL_CTX_set_info_callback(FSSLContext->Context(), nullptr);
      }
      // A failed session must not write to the socket again; a good one says
      // goodbye without waiting for the peer's answer.
      if (FHandshakeDone && !FFailed) {
        const int savedErrno = errno;
        GOpenSsl.SSL_shutdown(FSSL);
        errno = savedErrno;
      }
      GOpenSsl.SSL_free(FSSL);
      ClearErrorQueue();
    } catch (...) {
      // The library is already gone at process exit: nothing to free.
    }
    FSSL = nullptr;
  }
  FSSLCipher.reset();
  FPeerCert.reset();
}

void TIdSSLSocket::CreateSession(TIdStackSocketHandle AHandle) {
  if (!FSSLContext || !FSSLContext->Context()) EIdOSSLCreatingSessionError::Toss(RSSSLCreatingSessionError);
  // Whatever an earlier call left in the thread's queue is not this
  // session's error.
  ClearErrorQueue();
  if (FSSL) {
    GOpenSsl.SSL_free(FSSL);
    FSSL = nullptr;
  }
  FSSLCipher.reset();
  FPeerCert.reset();
  FHandshakeDone = false;
  FFailed = false;
  FSSL = GOpenSsl.SSL_new(FSSLContext->Context());
  if (!FSSL) EIdOSSLCreatingSessionError::Toss(RSSSLCreatingSessionError);
  int result = SSL_set_app_data(FSSL, this);
  if (result <= 0) EIdOSSLDataBindingError::RaiseException(FSSL, result, RSSSLDataBindingError);
  FHandle = AHandle;
  FSocketFlags = -1;
  FNonBlocking = false;
  result = GOpenSsl.SSL_set_fd(FSSL, AHandle);
  if (result <= 0) EIdOSSLFDSetError::RaiseException(FSSL, result, RSSSLFDSetError);
}

// --- Handshakes ----------------------------------------------------------------------------------

// A handshake with a deadline runs on the socket made non-blocking, and the
// socket is blocking again afterwards, however the handshake ended.
struct TIdSSLSocket::TDeadlineMode {
  explicit TDeadlineMode(TIdSSLSocket* ASocket)
      : Socket(ASocket), Active(ASocket->FHandshakeDeadline != 0 && ASocket->SetNonBlocking(true)) {
    if (!Active) Socket->FHandshakeDeadline = 0;
  }
  ~TDeadlineMode() {
    if (Active) Socket->SetNonBlocking(false);
  }
  TIdSSLSocket* Socket;
  bool Active;
};

void TIdSSLSocket::ResumeOwnersSession(IIdSSLOpenSSLCallbackHelper* AHelper) {
  TIdSSLIOHandlerSocketOpenSSL* handler = AHelper ? AHelper->OwningHandler() : nullptr;
  TIdSSLSocket* other = handler ? handler->SSLSocket() : nullptr;
  // A session made with one host is resumed with that host alone: a resumed
  // handshake shows no certificate to check against another name.
  if (other && other != this && other->Session() && SameText(other->HostName(), FHostName))
    GOpenSsl.SSL_copy_session_id(FSSL, other->Session());
}

void TIdSSLSocket::SetPeerHostChecks() {
  const std::string host = Narrow8(FHostName);
  const bool literal = !host.empty() && IsIPLiteral(host);
  // An address literal is no host name: it is not sent for server name
  // indication (RFC 6066, section 3).
  if (!literal) SSL_set_tlsext_host_name(FSSL, FHostName);

  // With peer verification on, the certificate must also be for this host:
  // a name is matched against the certificate's DNS names, an address
  // against its IP addresses. Without this any certificate of any trusted
  // authority would pass for any host.
  const bool verifying = FSSLContext && (FSSLContext->VerifyMode().Bits() & VerifyPeerBit) != 0;
  if (!verifying || host.empty() || !GOpenSsl.SSL_get0_param) return;
  X509_VERIFY_PARAM* param = GOpenSsl.SSL_get0_param(FSSL);
  if (!param) return;
  if (GOpenSsl.X509_VERIFY_PARAM_set_hostflags) {
    GOpenSsl.X509_VERIFY_PARAM_set_hostflags(param, HostFlagNoPartialWildcards);
  }
  int set = 0;
  if (literal) {
    if (GOpenSsl.X509_VERIFY_PARAM_set1_ip_asc)
      set = GOpenSsl.X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else if (GOpenSsl.X509_VERIFY_PARAM_set1_host) {
    set = GOpenSsl.X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  // A name the library refuses to check cannot be verified at all.
  if (set != 1) {
    ClearErrorQueue();
    FFailed = true;
    EIdOSSLConnectError::Toss(String(RSSSLConnectError) + u"\r\n" +
                              Format(RSOSSLHostCheckRefused, {FHostName}));
  }
}

void TIdSSLSocket::ReportCipher(IIdSSLOpenSSLCallbackHelper* AHelper) {
  TIdSSLIOHandlerSocketOpenSSL* handler = AHelper ? AHelper->OwningHandler() : nullptr;
  if (!handler) return;
  TIdSSLCipher* cipher = Cipher();
  if (!cipher) return;
  handler->FireStatusInfo(u"Cipher: name = " + cipher->Name() + u"; description = " + cipher->Description() +
                          u"; bits = " + IntToStr(cipher->Bits()) + u"; version = " + cipher->Version() +
                          u"; ");
}

void TIdSSLSocket::Connect(TIdStackSocketHandle AHandle) {
  IIdSSLOpenSSLCallbackHelper* helper = dynamic_cast<IIdSSLOpenSSLCallbackHelper*>(FParent);
  CreateSession(AHandle);
  ResumeOwnersSession(helper);
  SetPeerHostChecks();
  try {
    TDeadlineMode mode(this);
    RunHandshake<EIdOSSLConnectError>(
        FSSL, GOpenSsl.SSL_connect, FFailed,
        [this](int& VCode, int& VResult) { TreatUnexpectedEofAsSyscall(VCode, VResult); }, RSSSLConnectError,
        FHandle, FHandshakeDeadline);
  } catch (const EIdOSSLUnderlyingCryptoError& e) {
    // The session still knows why the peer was refused; the caller will
    // not see it again once the session is gone.
    const bool verifying = FSSLContext && (FSSLContext->VerifyMode().Bits() & VerifyPeerBit) != 0;
    const long verdict =
        verifying && GOpenSsl.SSL_get_verify_result ? GOpenSsl.SSL_get_verify_result(FSSL) : 0;
    if (verdict == 0) throw;
    String cause = GOpenSsl.X509_verify_cert_error_string
                       ? TextOf(GOpenSsl.X509_verify_cert_error_string(verdict))
                       : Format(u"verify result %d", {static_cast<int32_t>(verdict)});
    throw EIdOSSLCertificateVerifyError(e.Message() + u"\r\n" + cause, e.ErrorCode(),
                                        static_cast<int32_t>(verdict));
  }
  FHandshakeDone = true;
  StayNonBlocking();
  ReportCipher(helper);
}

void TIdSSLSocket::Accept(TIdStackSocketHandle AHandle) {
  CreateSession(AHandle);
  {
    TDeadlineMode mode(this);
    RunHandshake<EIdOSSLAcceptError>(
        FSSL, GOpenSsl.SSL_accept, FFailed,
        [this](int& VCode, int& VResult) { TreatUnexpectedEofAsSyscall(VCode, VResult); }, RSSSLAcceptError,
        FHandle, FHandshakeDeadline);
  }
  FHandshakeDone = true;
  StayNonBlocking();
  ReportCipher(dynamic_cast<IIdSSLOpenSSLCallbackHelper*>(FParent));
}

// Many servers close the connection without the close notification. That
// is an end of the stream here, as it is in the clear: whether the answer
// was whole is for the framing above to say (a length or the last chunk),
// and where the close itself ends the answer it cannot be told from a cut.
bool TIdSSLSocket::PeerClosedWithoutNotify(int AResult) {
  const int code = GOpenSsl.SSL_get_error(FSSL, AResult);
  if (code == SslErrorSyscall && AResult == 0 && (!GOpenSsl.ERR_peek_error || GOpenSsl.ERR_peek_error() == 0))
    return true;
  int treated = code;
  int result = AResult;
  TreatUnexpectedEofAsSyscall(treated, result);
  return treated == SslErrorSyscall && result == 0 && code == SslErrorSsl;
}

void TIdSSLSocket::TreatUnexpectedEofAsSyscall(int& VCode, int& VResult) const {
  if (VCode != SslErrorSsl || !GOpenSsl.ERR_peek_error) return;
  const uint32_t queued = static_cast<uint32_t>(GOpenSsl.ERR_peek_error());
  if (ERR_GET_LIB(queued) != ErrLibSsl || ERR_GET_REASON(queued) != ReasonUnexpectedEof) return;
  OpenSslTakeError();
  if (GOpenSsl.ERR_peek_error() != 0) return; // more to say: keep the protocol error
  VCode = SslErrorSyscall;
  VResult = 0;
}

// --- Data ----------------------------------------------------------------------------------------

bool TIdSSLSocket::SetNonBlocking(bool AOn) {
  if (FHandle < 0) return false;
  // The descriptor's own flags, asked once per session: nothing else changes
  // them while the session runs.
  if (FSocketFlags < 0) FSocketFlags = ::fcntl(FHandle, F_GETFL);
  if (FSocketFlags < 0) return false;
  return ::fcntl(FHandle, F_SETFL, AOn ? FSocketFlags | O_NONBLOCK : FSocketFlags) == 0;
}

void TIdSSLSocket::StayNonBlocking() { FNonBlocking = SetNonBlocking(true); }

void TIdSSLSocket::LeaveNonBlocking() {
  if (!FNonBlocking) return;
  FNonBlocking = false;
  SetNonBlocking(false);
}

bool TIdSSLSocket::AwaitSocket(int ACode) {
  pollfd entry{FHandle, static_cast<short>(ACode == SslErrorWantWrite ? POLLOUT : POLLIN), 0};
  const bool unlimited = FIOTimeout <= 0;
  const uint64_t deadline = unlimited ? 0 : MonotonicTicks() + static_cast<uint64_t>(FIOTimeout);
  int wait = unlimited ? -1 : FIOTimeout;
  for (;;) {
    const int ready = ::poll(&entry, 1, wait);
    // Ready, or hung up, or a failure of the descriptor itself: the next
    // call meets it and reports it.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (ready == 0) return false;
    // A signal: the wait goes on for what is left of the time-out.
    if (!unlimited) {
      const uint64_t now = MonotonicTicks();
      if (now >= deadline) return false;
      wait = static_cast<int>(std::min<uint64_t>(deadline - now, std::numeric_limits<int>::max()));
    }
  }
}

int32_t TIdSSLSocket::ReadBufferedNow(uint8_t* ABuffer, int32_t ALength) {
  // One read hands out one record; the records read ahead behind it are taken
  // as well, without waiting: a record that is not whole yet stays inside
  // OpenSSL for the next read, and so does a failure or the peer's close.
  if (!HasBuffered()) return 0;
  const int savedErrno = errno;
  if (!FNonBlocking && !SetNonBlocking(true)) return 0;
  int32_t total = 0;
  while (total < ALength && HasBuffered()) {
    // Nothing whole to hand out now ends it; a failure's queued error stays
    // for the next read, which meets the same state and reports it.
    const int result = GOpenSsl.SSL_read(FSSL, ABuffer + total, ALength - total);
    if (result <= 0) break;
    total += result;
  }
  if (!FNonBlocking) SetNonBlocking(false);
  errno = savedErrno;
  return total;
}

bool TIdSSLSocket::DataReadyNow() {
  if (!FSSL) return true;
  if (Pending() > 0) return true;
  if (!GOpenSsl.SSL_peek || (!FNonBlocking && !SetNonBlocking(true))) return true;
  uint8_t byte = 0;
  const int result = GOpenSsl.SSL_peek(FSSL, &byte, 1);
  const int savedErrno = errno;
  const int code = result > 0 ? SslErrorNone : GOpenSsl.SSL_get_error(FSSL, result);
  if (!FNonBlocking) SetNonBlocking(false);
  errno = savedErrno;
  if (result > 0) return true;
  // Nothing decrypted yet and the socket is drained: not ready. Anything
  // else (the close notification, a failure) is for the read to report; a
  // failure's queued error stays for it.
  return !((code == SslErrorWantRead || code == SslErrorWantWrite) && SocketTimeoutErrno(savedErrno));
}

bool TIdSSLSocket::RetryAfter(int32_t ARet, int AErrno) {
  const int code = GOpenSsl.SSL_get_error(FSSL, ARet);
  if (code == SslErrorWantRead || code == SslErrorWantWrite) {
    if (!SocketTimeoutErrno(AErrno)) return true;
    // Not ready on the non-blocking session: the wait the blocking socket
    // would have made, and its time-out.
    if (FNonBlocking && AwaitSocket(code)) return true;
    FTimedOut = true;
    FFailed = true;
  } else if (code == SslErrorSsl || code == SslErrorSyscall) {
    FFailed = true;
  }
  // Put back what the failed call left, for the owner's error check.
  errno = AErrno;
  return false;
}

int32_t TIdSSLSocket::Recv(TIdBytes& VBuffer) {
  return Recv(VBuffer.data(), static_cast<int32_t>(VBuffer.size()));
}

int32_t TIdSSLSocket::Recv(uint8_t* ABuffer, int32_t ALength) {
  FTimedOut = false;
  if (!FSSL || ALength <= 0) return 0;
  for (;;) {
    const int result = GOpenSsl.SSL_read(FSSL, ABuffer, ALength);
    if (result > 0)
      return result < ALength ? result + ReadBufferedNow(ABuffer + result, ALength - result) : result;
    const int savedErrno = errno;
    if (GOpenSsl.SSL_get_error(FSSL, result) == SslErrorZeroReturn || PeerClosedWithoutNotify(result))
      return 0;
    if (!RetryAfter(result, savedErrno)) return result;
  }
}

int32_t TIdSSLSocket::Send(const TIdBytes& ABuffer, int32_t AOffset, int32_t ALength) {
  FTimedOut = false;
  if (!FSSL || ALength <= 0 || AOffset < 0 ||
      static_cast<size_t>(AOffset) + static_cast<size_t>(ALength) > ABuffer.size()) {
    return 0;
  }
  int32_t total = 0;
  for (;;) {
    const int result = GOpenSsl.SSL_write(FSSL, ABuffer.data() + AOffset, ALength);
    if (result > 0) {
      total += result;
      AOffset += result;
      ALength -= result;
      if (ALength < 1) return total;
      continue;
    }
    const int savedErrno = errno;
    if (GOpenSsl.SSL_get_error(FSSL, result) == SslErrorZeroReturn || PeerClosedWithoutNotify(result))
      return 0;
    if (!RetryAfter(result, savedErrno)) return result;
  }
}

int32_t TIdSSLSocket::SessionErrorOf(int32_t ARet) const {
  return FSSL ? GOpenSsl.SSL_get_error(FSSL, ARet) : SslErrorNone;
}

int32_t TIdSSLSocket::Pending() const {
  return FSSL && GOpenSsl.SSL_pending ? GOpenSsl.SSL_pending(FSSL) : 0;
}

bool TIdSSLSocket::HasBuffered() const {
  return FSSL && GOpenSsl.SSL_has_pending && GOpenSsl.SSL_has_pending(FSSL) == 1;
}

// --- Views ----------------------------------------------------------------------------------------

TIdSSLByteArray TIdSSLSocket::GetSessionID() const {
  TIdSSLByteArray result;
  if (!FSSL || !GOpenSsl.SSL_get_session || !GOpenSsl.SSL_SESSION_get_id) return result;
  SSL_SESSION* session = GOpenSsl.SSL_get_session(FSSL);
  if (!session) return result;
  unsigned int length = 0;
  const unsigned char* data = GOpenSsl.SSL_SESSION_get_id(session, &length);
  if (!data) return result;
  result.Data = data;
  result.Length = static_cast<int32_t>(length);
  return result;
}

String TIdSSLSocket::GetSessionIDAsString() const {
  static constexpr char Digits[] = "0123456789abcdef";
  const TIdSSLByteArray id = GetSessionID();
  String result;
  for (int32_t i = 0; i < id.Length; ++i) {
    result += static_cast<Char>(Digits[id.Data[i] >> 4]);
    result += static_cast<Char>(Digits[id.Data[i] & 15]);
  }
  return result;
}

TIdX509* TIdSSLSocket::PeerCert() {
  if (!FPeerCert && FSSL) {
    // A counted reference, released with the view.
    if (X509* cert = GOpenSsl.SSL_get_peer_certificate(FSSL))
      FPeerCert = std::make_unique<TIdX509>(cert, true);
  }
  return FPeerCert.get();
}

TIdSSLCipher* TIdSSLSocket::Cipher() {
  if (!FSSLCipher && FSSL) FSSLCipher = std::make_unique<TIdSSLCipher>(this);
  return FSSLCipher.get();
}

bool TIdSSLSocket::SessionReused() const {
  return FSSL && GOpenSsl.SSL_session_reused && GOpenSsl.SSL_session_reused(FSSL) == 1;
}

String TIdSSLSocket::ProtocolVersion() const {
  return FSSL && GOpenSsl.SSL_get_version ? TextOf(GOpenSsl.SSL_get_version(FSSL)) : String();
}

int32_t TIdSSLSocket::VerifyResult() const {
  return FSSL && GOpenSsl.SSL_get_verify_result ? static_cast<int32_t>(GOpenSsl.SSL_get_verify_result(FSSL))
                                                : 0;
}

String TIdSSLSocket::VerifyResultText() const {
  if (!GOpenSsl.X509_verify_cert_error_string) return {};
  return TextOf(GOpenSsl.X509_verify_cert_error_string(VerifyResult()));
}

// --- OpenSSL callbacks -------------------------------------------------------------------------

extern "C" void IdStateChangeCallback(const SSL* ASsl, int AWhere, int ARet) {
  const int savedErrno = errno;
  try {
    TCriticalSectionLock lock(InfoCallbackLock());
    auto* socket = static_cast<TIdSSLSocket*>(SSL_get_app_data(ASsl));
    auto* helper = socket ? dynamic_cast<IIdSSLOpenSSLCallbackHelper*>(socket->Parent()) : nullptr;
    if (helper) {
      const String text = Format(RSOSSLStatusString, {TextOf(GOpenSsl.SSL_state_string_long(ASsl))});
      helper->NotifyStateChange(ASsl, AWhere, ARet, text);
    }
  } catch (...) {
    // A status handler's failure must not cross OpenSSL's frames.
  }
  errno = savedErrno;
}

extern "C" int IdPeerVerifyCallback(int APreverifyOk, X509_STORE_CTX* AStoreCtx) {
  const int savedErrno = errno;
  bool accept = false;
  try {
    TCriticalSectionLock lock(VerifyCallbackLock());
    const int index =
        GOpenSsl.SSL_get_ex_data_X509_STORE_CTX_idx ? GOpenSsl.SSL_get_ex_data_X509_STORE_CTX_idx() : 0;
    auto* ssl = static_cast<SSL*>(GOpenSsl.X509_STORE_CTX_get_ex_data(AStoreCtx, index));
    if (!ssl) {
      errno = savedErrno;
      return APreverifyOk;
    }
    auto* socket = static_cast<TIdSSLSocket*>(SSL_get_app_data(ssl));
    const int32_t error = GOpenSsl.X509_STORE_CTX_get_error(AStoreCtx);
    const int32_t depth = GOpenSsl.X509_STORE_CTX_get_error_depth(AStoreCtx);
    int ok = APreverifyOk;
    if (ok < 1 || (socket && socket->SSLContext() && depth > socket->SSLContext()->VerifyDepth())) ok = 0;
    auto* helper = socket ? dynamic_cast<IIdSSLOpenSSLCallbackHelper*>(socket->Parent()) : nullptr;
    if (helper) {
      TIdX509 certificate(GOpenSsl.X509_STORE_CTX_get_current_cert(AStoreCtx), false);
      accept = helper->ConfirmPeer(&certificate, ok == 1, depth, error);
    } else {
      // Nobody to ask: OpenSSL's own verdict stands.
      accept = ok == 1;
    }
    // A refusal of a certificate OpenSSL found good says why in the result.
    if (!accept && error == 0 && GOpenSsl.X509_STORE_CTX_set_error) {
      GOpenSsl.X509_STORE_CTX_set_error(AStoreCtx, VerifyErrApplicationVerification);
    }
  } catch (...) {
    // Any exception in the check is a refusal.
    accept = false;
  }
  errno = savedErrno;
  return accept ? 1 : 0;
}

} // namespace bw
