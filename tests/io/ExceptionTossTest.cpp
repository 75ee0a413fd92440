// Toss of every exception class of the connection layer raises exactly that class.
#include <gtest/gtest.h>

#include "io/IdCustomTransparentProxy.h"
#include "io/IdReplyRFC.h"
#include "tests/core/ExpectOwnToss.h"

using namespace bw;

TEST(ExceptionToss, EveryTossRaisesItsOwnClass) {
  test::ExpectEachTossRaisesItsOwnClass<EIdTransparentProxyUDPNotSupported, EIdTransparentProxyCircularLink,
                                        EIdReplyRFCError>();
}
