// Rendering OpenSSL's error queue into exception messages.
#include "tls/IdSSLOpenSSLErrors.h"

#include <cerrno>
#include <cstring>

#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "tls/IdResourceStringsOpenSSL.h"

namespace bw {

namespace {

// OpenSSL writes at most this many bytes including the terminating zero, so
// longer texts are cut to 159 characters.
constexpr size_t ErrorTextBufferSize = 160;

constexpr int32_t SslErrorSsl = 1;     // SSL_ERROR_SSL
constexpr int32_t SslErrorSyscall = 5; // SSL_ERROR_SYSCALL

// Raises the socket error for the errno value AErrno through the socket
// stack, holding the stack for the call in case nobody else does. Making the
// stack may itself touch errno, so the value is put back first.
[[noreturn]] void RaiseSocketErrorFromErrno(int AErrno) {
  TIdStackUser LUser;
  errno = AErrno;
  LUser.Stack().RaiseLastSocketError();
}

[[noreturn]] void RaiseThrough(TIdOpenSslSslErrorRaiser ARaise, const String& AMsg, int32_t AErrCode,
                               int32_t ARetCode) {
  ARaise(AMsg, AErrCode, ARetCode);
  // Only reached when a raiser broke its promise to throw.
  throw EIdOpenSSLAPISSLError(AMsg, AErrCode, ARetCode);
}

} // namespace

String OpenSslErrorText(uint32_t AErrCode) {
  if (!GOpenSsl.ERR_error_string_n) return Format(u"error:%.8x", {static_cast<int64_t>(AErrCode)});
  char LBuffer[ErrorTextBufferSize] = {};
  GOpenSsl.ERR_error_string_n(AErrCode, LBuffer, sizeof(LBuffer));
  LBuffer[sizeof(LBuffer) - 1] = '\0';
  return UTF8Decode(std::string_view(LBuffer, std::strlen(LBuffer)));
}

String OpenSslErrorMessage(const String& AMsg, const String& AText) {
  if (AMsg.empty()) return AText;
  return AMsg + u"\r\n" + AText;
}

uint32_t OpenSslTakeError() {
  if (!GOpenSsl.ERR_get_error) return 0;
  // Codes fit 32 bits in every series; the type is wider only on LP64.
  return static_cast<uint32_t>(GOpenSsl.ERR_get_error());
}

void RaiseOpenSslSslErrorCode(int32_t AErrCode, int32_t ARetCode, const String& AMsg,
                              TIdOpenSslSslErrorRaiser ARaise) {
  // The socket error path reports errno as the failed call left it; nothing
  // below may be allowed to change it first.
  const int LErrno = errno;
  const String LPrefix = AMsg.empty() ? String() : AMsg + u"\r\n";
  if (AErrCode == SslErrorSsl) EIdOSSLUnderlyingCryptoError::RaiseException(AMsg);
  if (AErrCode == SslErrorSyscall) {
    const uint32_t LQueued = OpenSslTakeError();
    if (LQueued != 0) EIdOSSLUnderlyingCryptoError::RaiseExceptionCode(LQueued, AMsg);
    if (ARetCode == 0) RaiseThrough(ARaise, LPrefix + RSSSLEOFViolation, AErrCode, ARetCode);
    if (ARetCode == -1) RaiseSocketErrorFromErrno(LErrno);
  }
  RaiseThrough(ARaise, LPrefix + OpenSslErrorText(static_cast<uint32_t>(AErrCode)), AErrCode, ARetCode);
}

void RaiseOpenSslSslError(SSL* ASSL, int32_t ARetCode, const String& AMsg, TIdOpenSslSslErrorRaiser ARaise) {
  const int LErrno = errno;
  const int32_t LErrCode = GOpenSsl.SSL_get_error(ASSL, ARetCode);
  errno = LErrno;
  RaiseOpenSslSslErrorCode(LErrCode, ARetCode, AMsg, ARaise);
}

} // namespace bw
