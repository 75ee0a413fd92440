// The exit codes brackwater-fetch gives for the stack's failures.
#include <gtest/gtest.h>

#include "core/IdException.h"
#include "http/IdHTTP.h"
#include "io/IdIOHandler.h"
#include "mime/IdZLibCompressorBase.h"
#include "platform/SysUtils.h"
#include "stack/IdStack.h"
#include "stack/IdStackConsts.h"
#include "tls/IdSSLOpenSSLErrors.h"
#include "tools/fetch/FetchExitCodes.h"

using namespace bw;
using namespace bw::fetch;

namespace {

TEST(FetchExitCodes, MapsTheStacksFailures) {
  EXPECT_EQ(FetchExitCodeFor(EIdSocketError(Id_WSAHOST_NOT_FOUND, u"Host not found.")), feHostNotFound);
  EXPECT_EQ(FetchExitCodeFor(EIdSocketError(Id_WSAECONNREFUSED, u"Connection refused.")), feConnectFailed);
  EXPECT_EQ(FetchExitCodeFor(EIdSocketError(Id_WSAEHOSTUNREACH, u"No route to host.")), feConnectFailed);
  EXPECT_EQ(FetchExitCodeFor(EIdSocketError(Id_WSAETIMEDOUT, u"Connection timed out.")), feTimeout);
  EXPECT_EQ(FetchExitCodeFor(EIdSocketError(Id_WSAECONNRESET, u"Connection reset by peer.")), feFailure);
  // The direction the connection broke in names the class.
  EXPECT_EQ(FetchExitCodeFor(EIdSocketReceiveError(Id_WSAECONNRESET, u"Connection reset by peer.")),
            feRecvError);
  EXPECT_EQ(FetchExitCodeFor(EIdSocketSendError(Id_WSAECONNRESET, u"Connection reset by peer.")),
            feSendError);
  EXPECT_EQ(FetchExitCodeFor(EIdSocketReceiveError(Id_WSAETIMEDOUT, u"Connection timed out.")), feTimeout);
  EXPECT_EQ(FetchExitCodeFor(EIdConnClosedGracefully(u"Connection Closed Gracefully.")), feRecvError);
  EXPECT_EQ(FetchExitCodeFor(EIdHTTPNoAnswer(u"not sent again")), feRecvError);
  EXPECT_EQ(FetchExitCodeFor(EIdReadTimeout(u"Read timed out.")), feTimeout);
  EXPECT_EQ(FetchExitCodeFor(EIdConnectTimeout(u"Connect timed out.")), feTimeout);
  EXPECT_EQ(FetchExitCodeFor(EIdSocksServerConnectionRefusedError(u"refused")), feConnectFailed);
  EXPECT_EQ(FetchExitCodeFor(EIdOpenSSLError(u"Error connecting with SSL.\r\nwrong version number")),
            feTlsFailure);
  EXPECT_EQ(FetchExitCodeFor(EIdOpenSSLError(u"Error connecting with SSL.\r\ncertificate verify failed")),
            fePeerNotTrusted);
  EXPECT_EQ(FetchExitCodeFor(EFOpenError(u"Cannot open file")), feReadError);
  EXPECT_EQ(FetchExitCodeFor(EIdCompressedDataError(u"The compressed data ends early.")), feBadEncoding);
  EXPECT_EQ(FetchExitCodeFor(EIdException(u"something else")), feFailure);
  EXPECT_EQ(FetchExitCodeFor(std::runtime_error("plain")), feFailure);
}

TEST(FetchExitCodes, EachCodeOnce) {
  std::vector<int> codes;
  for (const TFetchExitRow& row : FetchExitTable()) codes.push_back(row.Code);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

} // namespace
