// The exception tree and Toss.
#include <gtest/gtest.h>

#include "core/IdException.h"
#include "tests/core/ExpectOwnToss.h"

using namespace bw;

namespace {

// Toss raises the class it is called on, not its base, as the exact typeid match shows. what()
// gives the narrow form of the message, and ClassName names the dynamic class. That holds even
// when the exception is caught through a base such as EIdSocksError.
TEST(IdException, TossRaisesTheNamedClass) {
  try {
    EIdReadTimeout::Toss(u"Read timed out.");
    FAIL();
  } catch (const EIdException& e) {
    EXPECT_EQ(typeid(e), typeid(EIdReadTimeout));
    EXPECT_EQ(e.Message(), u"Read timed out.");
    EXPECT_STREQ(e.what(), "Read timed out.");
    EXPECT_EQ(e.ClassName(), u"EIdReadTimeout");
  }
  // Toss on the root class raises the root class itself.
  EXPECT_THROW(EIdException::Toss(u"x"), EIdException);
  try {
    EIdSocksServerTTLExpiredError::Toss(u"ttl");
  } catch (const EIdSocksError& e) {
    EXPECT_EQ(e.ClassName(), u"EIdSocksServerTTLExpiredError");
  }
}

// Only the classes named in this list are checked, so a class added to the tree is covered only
// once it is listed here.
TEST(IdException, EveryTossRaisesItsOwnClass) {
  test::ExpectEachTossRaisesItsOwnClass<
      EIdException, EIdSilentException, EIdConnClosedGracefully, EIdSocketHandleError, EIdPackageSizeTooBig,
      EIdNotAllBytesSent, EIdCouldNotBindSocket, EIdCanNotBindPortInRange, EIdInvalidPortRange,
      EIdCannotSetIPVersionWhenConnected, EIdAlreadyConnected, EIdHostRequired, EIdPortRequired,
      EIdClosedSocket, EIdReadTimeout, EIdNotConnected, EIdReadLnMaxLineLengthExceeded,
      EIdReadLnWaitMaxAttemptsExceeded, EIdMaxCaptureLineExceeded, EIdTCPConnectionError,
      EIdObjectTypeNotSupported, EIdNoDataToRead, EIdFileNotFound, EIdIOHandlerPropInvalid,
      EIdSSLProtocolReplyError, EIdConnectTimeout, EIdConnectException, EIdTransparentProxyCantBind,
      EIdSocksError, EIdSocksRequestFailed, EIdSocksRequestServerFailed, EIdSocksRequestIdentFailed,
      EIdSocksUnknownError, EIdSocksServerRespondError, EIdSocksAuthMethodError, EIdSocksAuthError,
      EIdSocksServerGeneralError, EIdSocksServerPermissionError, EIdSocksServerNetUnreachableError,
      EIdSocksServerHostUnreachableError, EIdSocksServerConnectionRefusedError, EIdSocksServerTTLExpiredError,
      EIdSocksServerCommandError, EIdSocksServerAddressError, EIdIOHandler, EIdIOHandlerRequiresLargeStream,
      EIdIOHandlerStreamDataTooLarge, EIdInterceptCircularLink, EIdNotEnoughDataInBuffer,
      EIdTooMuchDataInBuffer, EIdEndOfStream, EIdInvalidIPv6Address, EIdFailedToRetreiveTimeZoneInfo,
      EIdReplyError>();
}

// The static_asserts fail the build rather than the run if a base link changes. The negative one
// keeps a read timeout out of the silent branch.
TEST(IdException, TreeHasItsBases) {
  static_assert(std::is_base_of_v<Exception, EIdException>);
  static_assert(std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>);
  static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCannotSetIPVersionWhenConnected>);
  static_assert(std::is_base_of_v<EIdTCPConnectionError, EIdIOHandlerPropInvalid>);
  static_assert(std::is_base_of_v<EIdIOHandler, EIdIOHandlerStreamDataTooLarge>);
  static_assert(std::is_base_of_v<EIdSocksError, EIdSocksServerAddressError>);
  static_assert(!std::is_base_of_v<EIdSilentException, EIdReadTimeout>);
  // A silent subclass raised through Toss can be caught as EIdSilentException.
  EXPECT_THROW(EIdConnClosedGracefully::Toss(u""), EIdSilentException);
}

// what() converts the UTF-16 message to UTF-8: each of the two CJK characters becomes three bytes,
// followed by the ASCII text unchanged.
TEST(IdException, MessageWithUnicode) {
  EIdException e(u"\u6d4b\u8bd5 failed");
  EXPECT_STREQ(e.what(), "\xe6\xb5\x8b\xe8\xaf\x95 failed");
}

} // namespace
