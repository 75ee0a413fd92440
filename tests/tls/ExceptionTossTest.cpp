// Toss of every exception class of the TLS layer raises exactly that class.
#include <gtest/gtest.h>

#include "tests/core/ExpectOwnToss.h"
#include "tls/IdFIPS.h"
#include "tls/IdSSLOpenSSLErrors.h"

using namespace bw;

TEST(ExceptionToss, EveryTossRaisesItsOwnClass) {
  // One call checks every listed class through the shared helper. A class of the TLS layer is
  // covered only once it appears in this list, which holds the OpenSSL error classes and the FIPS
  // one.
  test::ExpectEachTossRaisesItsOwnClass<
      EIdOpenSSLError, EIdOpenSSLAPISSLError, EIdOpenSSLAPICryptoError, EIdOSSLUnderlyingCryptoError,
      EIdDigestError, EIdDigestInitEx, EIdDigestFinalEx, EIdOSSLCreatingContextError,
      EIdOSSLLoadingRootCertError, EIdOSSLLoadingCertError, EIdOSSLLoadingKeyError,
      EIdOSSLLoadingDHParamsError, EIdOSSLFDSetError, EIdOSSLDataBindingError, EIdOSSLAcceptError,
      EIdOSSLConnectError, EIdOSSLCouldNotLoadSSLLibrary, EIdOSSLModeNotSet, EIdOSSLGetMethodError,
      EIdOSSLCreatingSessionError, EIdOSSLSettingCipherError, EIdFIPSAlgorithmNotAllowed>();
}
