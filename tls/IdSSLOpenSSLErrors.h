// The exceptions of the TLS layer and the two raise operations that turn
// OpenSSL's error queue into their messages.
//
// Every class has the class operation Toss (raise with a message). The classes
// that carry OpenSSL codes also have RaiseException and RaiseExceptionCode,
// which build the message from OpenSSL's error queue and raise an object of
// exactly the class they are called on (EIdOSSLConnectError::RaiseException
// raises an EIdOSSLConnectError).
//
// OpenSSL keeps its error queue per thread: raise on the thread whose call
// failed.
#pragma once

#include <cstdint>

#include "core/IdException.h"
#include "tls/IdSSLOpenSSLFunctions.h"

namespace bw {

BW_DECLARE_ID_EXCEPTION(EIdOpenSSLError, EIdException)

// --- Rendering ------------------------------------------------------------------------------

// OpenSSL's text for an error code, as ERR_error_string_n writes it into a
// 160-byte buffer (at most 159 characters). Without a bound ERR_error_string_n
// the text is "error:" and the code in eight hexadecimal digits.
String OpenSslErrorText(uint32_t AErrCode);
// AMsg, CR LF and AText; AText alone when AMsg is empty.
String OpenSslErrorMessage(const String& AMsg, const String& AText);
// The oldest entry of the calling thread's error queue, removed from it; 0
// when the queue is empty or ERR_get_error is not bound.
uint32_t OpenSslTakeError();

// --- Crypto errors: an error-queue code ----------------------------------------------------

class EIdOpenSSLAPICryptoError;

template <class E> [[noreturn]] void RaiseOpenSslCryptoErrorCode(uint32_t AErrCode, const String& AMsg) {
  throw E(OpenSslErrorMessage(AMsg, OpenSslErrorText(AErrCode)), AErrCode);
}

template <class E> [[noreturn]] void RaiseOpenSslCryptoError(const String& AMsg) {
  RaiseOpenSslCryptoErrorCode<E>(OpenSslTakeError(), AMsg);
}

class EIdOpenSSLAPICryptoError : public EIdOpenSSLError {
public:
  explicit EIdOpenSSLAPICryptoError(const String& AMsg, uint32_t AErrorCode = 0)
      : EIdOpenSSLError(AMsg), FErrorCode(AErrorCode) {}
  // The OpenSSL error-queue code the message was rendered from.
  uint32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint32_t AValue) { FErrorCode = AValue; }

  [[noreturn]] static void Toss(const String& AMsg) { throw EIdOpenSSLAPICryptoError(AMsg); }
  // The oldest queued error, with AMsg on the line before it.
  [[noreturn]] static void RaiseException(const String& AMsg = {}) {
    RaiseOpenSslCryptoError<EIdOpenSSLAPICryptoError>(AMsg);
  }
  [[noreturn]] static void RaiseExceptionCode(uint32_t AErrCode, const String& AMsg = {}) {
    RaiseOpenSslCryptoErrorCode<EIdOpenSSLAPICryptoError>(AErrCode, AMsg);
  }

private:
  uint32_t FErrorCode;
};

// A class below a crypto-error class, with its own Toss and raise operations.
#define BW_DECLARE_OSSL_CRYPTO_EXCEPTION(Name, Base)                                                         \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
    [[noreturn]] static void Toss(const String& AMsg) { throw Name(AMsg); }                                  \
    [[noreturn]] static void RaiseException(const String& AMsg = {}) {                                       \
      RaiseOpenSslCryptoError<Name>(AMsg);                                                                   \
    }                                                                                                        \
    [[noreturn]] static void RaiseExceptionCode(uint32_t AErrCode, const String& AMsg = {}) {                \
      RaiseOpenSslCryptoErrorCode<Name>(AErrCode, AMsg);                                                     \
    }                                                                                                        \
  };

BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdOSSLUnderlyingCryptoError, EIdOpenSSLAPICryptoError)

// The peer's certificate did not verify. The message names the cause after
// the handshake's own text (OpenSSL's words for the verify result, such as
// "certificate has expired" or "hostname mismatch"); VerifyResult carries
// the result itself (an X509_V_ERR_ value) for a caller to test.
class EIdOSSLCertificateVerifyError : public EIdOSSLUnderlyingCryptoError {
public:
  EIdOSSLCertificateVerifyError(const String& AMsg, uint32_t AErrorCode, int32_t AVerifyResult)
      : EIdOSSLUnderlyingCryptoError(AMsg, AErrorCode), FVerifyResult(AVerifyResult) {}
  int32_t VerifyResult() const { return FVerifyResult; }

private:
  int32_t FVerifyResult;
};
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdDigestError, EIdOpenSSLAPICryptoError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdDigestInitEx, EIdDigestError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdDigestFinalEx, EIdDigestError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdOSSLCreatingContextError, EIdOpenSSLAPICryptoError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdOSSLLoadingRootCertError, EIdOpenSSLAPICryptoError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdOSSLLoadingCertError, EIdOpenSSLAPICryptoError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdOSSLLoadingKeyError, EIdOpenSSLAPICryptoError)
BW_DECLARE_OSSL_CRYPTO_EXCEPTION(EIdOSSLLoadingDHParamsError, EIdOpenSSLAPICryptoError)

// --- TLS errors: an SSL_get_error result and the failed call's return value ------------------

// Raises the error a subclass object of the caller's choice stands for; the
// function must throw.
using TIdOpenSslSslErrorRaiser = void (*)(const String& AMsg, int32_t AErrorCode, int32_t ARetCode);

// The rules of EIdOpenSSLAPISSLError::RaiseExceptionCode, raising through
// ARaise where the called class is meant:
// - AErrCode 1 (SSL_ERROR_SSL): EIdOSSLUnderlyingCryptoError with the oldest
//   queued error;
// - AErrCode 5 (SSL_ERROR_SYSCALL): a queued error as above when there is one;
//   else for ARetCode 0 the called class with "EOF was observed that violates
//   the protocol"; for ARetCode -1 the socket error of the thread's last socket
//   error code (EIdSocketError through the socket stack); any other ARetCode as
//   below;
// - anything else: the called class with OpenSSL's text for AErrCode itself.
[[noreturn]] void RaiseOpenSslSslErrorCode(int32_t AErrCode, int32_t ARetCode, const String& AMsg,
                                           TIdOpenSslSslErrorRaiser ARaise);
// SSL_get_error(ASSL, ARetCode), then the rules above.
[[noreturn]] void RaiseOpenSslSslError(SSL* ASSL, int32_t ARetCode, const String& AMsg,
                                       TIdOpenSslSslErrorRaiser ARaise);

template <class E>
[[noreturn]] void RaiseOpenSslSslErrorAs(const String& AMsg, int32_t AErrCode, int32_t ARetCode) {
  throw E(AMsg, AErrCode, ARetCode);
}

class EIdOpenSSLAPISSLError : public EIdOpenSSLError {
public:
  explicit EIdOpenSSLAPISSLError(const String& AMsg, int32_t AErrorCode = 0, int32_t ARetCode = 0)
      : EIdOpenSSLError(AMsg), FErrorCode(AErrorCode), FRetCode(ARetCode) {}
  // The SSL_get_error result.
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t AValue) { FErrorCode = AValue; }
  // The return value of the failed call.
  int32_t RetCode() const { return FRetCode; }
  void SetRetCode(int32_t AValue) { FRetCode = AValue; }

  [[noreturn]] static void Toss(const String& AMsg) { throw EIdOpenSSLAPISSLError(AMsg); }
  [[noreturn]] static void RaiseException(SSL* ASSL, int32_t ARetCode, const String& AMsg = {}) {
    RaiseOpenSslSslError(ASSL, ARetCode, AMsg, &RaiseOpenSslSslErrorAs<EIdOpenSSLAPISSLError>);
  }
  [[noreturn]] static void RaiseExceptionCode(int32_t AErrCode, int32_t ARetCode, const String& AMsg = {}) {
    RaiseOpenSslSslErrorCode(AErrCode, ARetCode, AMsg, &RaiseOpenSslSslErrorAs<EIdOpenSSLAPISSLError>);
  }

private:
  int32_t FErrorCode;
  int32_t FRetCode;
};

#define BW_DECLARE_OSSL_SSL_EXCEPTION(Name, Base)                                                            \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
    [[noreturn]] static void Toss(const String& AMsg) { throw Name(AMsg); }                                  \
    [[noreturn]] static void RaiseException(SSL* ASSL, int32_t ARetCode, const String& AMsg = {}) {          \
      RaiseOpenSslSslError(ASSL, ARetCode, AMsg, &RaiseOpenSslSslErrorAs<Name>);                             \
    }                                                                                                        \
    [[noreturn]] static void RaiseExceptionCode(int32_t AErrCode, int32_t ARetCode,                          \
                                                const String& AMsg = {}) {                                   \
      RaiseOpenSslSslErrorCode(AErrCode, ARetCode, AMsg, &RaiseOpenSslSslErrorAs<Name>);                     \
    }                                                                                                        \
  };

BW_DECLARE_OSSL_SSL_EXCEPTION(EIdOSSLFDSetError, EIdOpenSSLAPISSLError)
BW_DECLARE_OSSL_SSL_EXCEPTION(EIdOSSLDataBindingError, EIdOpenSSLAPISSLError)
BW_DECLARE_OSSL_SSL_EXCEPTION(EIdOSSLAcceptError, EIdOpenSSLAPISSLError)
BW_DECLARE_OSSL_SSL_EXCEPTION(EIdOSSLConnectError, EIdOpenSSLAPISSLError)

// --- Errors with a plain message ---------------------------------------------------------------

BW_DECLARE_ID_EXCEPTION(EIdOSSLCouldNotLoadSSLLibrary, EIdOpenSSLError)
BW_DECLARE_ID_EXCEPTION(EIdOSSLModeNotSet, EIdOpenSSLError)
BW_DECLARE_ID_EXCEPTION(EIdOSSLGetMethodError, EIdOpenSSLError)
BW_DECLARE_ID_EXCEPTION(EIdOSSLCreatingSessionError, EIdOpenSSLError)
BW_DECLARE_ID_EXCEPTION(EIdOSSLSettingCipherError, EIdOpenSSLError)

} // namespace bw
