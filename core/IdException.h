// The exception base of the stack and the tree of core exception classes that
// the connection layers raise. Every class has a class operation Toss that
// raises an object of exactly that class.
#pragma once

#include "platform/SysUtils.h"

namespace bw {

class EIdException : public Exception {
public:
  using Exception::Exception;
  // Raises an EIdException with the message; each subclass has its own Toss
  // that raises an object of that subclass.
  [[noreturn]] static void Toss(const String& AMsg);
};

// Declares an exception class below Base with its own Toss.
#define BW_DECLARE_ID_EXCEPTION(Name, Base)                                                                  \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
    [[noreturn]] static void Toss(const String& AMsg) { throw Name(AMsg); }                                  \
  };

// Marks failures that are part of normal operation, such as an orderly close
// by the peer where the end of the connection is an expected end of data.
BW_DECLARE_ID_EXCEPTION(EIdSilentException, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdConnClosedGracefully, EIdSilentException)

// Socket handles.
BW_DECLARE_ID_EXCEPTION(EIdSocketHandleError, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdPackageSizeTooBig, EIdSocketHandleError)
BW_DECLARE_ID_EXCEPTION(EIdNotAllBytesSent, EIdSocketHandleError)
BW_DECLARE_ID_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError)
BW_DECLARE_ID_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError)
BW_DECLARE_ID_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError)
BW_DECLARE_ID_EXCEPTION(EIdCannotSetIPVersionWhenConnected, EIdSocketHandleError)

// TCP client connect.
BW_DECLARE_ID_EXCEPTION(EIdAlreadyConnected, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdHostRequired, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdPortRequired, EIdException)

// I/O handler.
BW_DECLARE_ID_EXCEPTION(EIdClosedSocket, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdReadTimeout, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdNotConnected, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdReadLnWaitMaxAttemptsExceeded, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdMaxCaptureLineExceeded, EIdException)

BW_DECLARE_ID_EXCEPTION(EIdTCPConnectionError, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdObjectTypeNotSupported, EIdTCPConnectionError)
BW_DECLARE_ID_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError)
BW_DECLARE_ID_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError)
BW_DECLARE_ID_EXCEPTION(EIdIOHandlerPropInvalid, EIdTCPConnectionError)

// Raised nowhere here; the HTTP client's connection step recognises it.
BW_DECLARE_ID_EXCEPTION(EIdSSLProtocolReplyError, EIdException)

// Connect thread wait.
BW_DECLARE_ID_EXCEPTION(EIdConnectTimeout, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdConnectException, EIdException)

// Transparent proxies and SOCKS.
BW_DECLARE_ID_EXCEPTION(EIdTransparentProxyCantBind, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdSocksError, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdSocksRequestFailed, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksRequestServerFailed, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksRequestIdentFailed, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksUnknownError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerRespondError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksAuthMethodError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksAuthError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerGeneralError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerPermissionError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerNetUnreachableError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerHostUnreachableError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerConnectionRefusedError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerTTLExpiredError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerCommandError, EIdSocksError)
BW_DECLARE_ID_EXCEPTION(EIdSocksServerAddressError, EIdSocksError)

// I/O handler base, intercepts and the byte buffer.
BW_DECLARE_ID_EXCEPTION(EIdIOHandler, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdIOHandlerRequiresLargeStream, EIdIOHandler)
BW_DECLARE_ID_EXCEPTION(EIdIOHandlerStreamDataTooLarge, EIdIOHandler)
BW_DECLARE_ID_EXCEPTION(EIdInterceptCircularLink, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdNotEnoughDataInBuffer, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdTooMuchDataInBuffer, EIdException)

// Text routines and IPv6 text routines.
BW_DECLARE_ID_EXCEPTION(EIdEndOfStream, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdInvalidIPv6Address, EIdException)
BW_DECLARE_ID_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException)

// Base of the numeric reply errors.
BW_DECLARE_ID_EXCEPTION(EIdReplyError, EIdException)
// A reply read from the peer has more lines than the connection accepts.
BW_DECLARE_ID_EXCEPTION(EIdReplyMaxLinesExceeded, EIdReplyError)

} // namespace bw
