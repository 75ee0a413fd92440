// Toss of every exception class of the HTTP layer raises exactly that class.
#include <gtest/gtest.h>

#include "protocol/IdURI.h"
#include "tests/core/ExpectOwnToss.h"

using namespace bw;

TEST(ExceptionToss, EveryTossRaisesItsOwnClass) { test::ExpectEachTossRaisesItsOwnClass<EIdURIException>(); }
