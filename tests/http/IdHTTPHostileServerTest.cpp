// The HTTP client against servers that are careless or hostile: framing that
// must never be guessed, interim answers, limits that real answers fit in,
// what may reach the wire from a URL or a Location, and credentials and
// bodies that must stay with their origin. Scripted peers on loopback.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/IdTime.h"
#include "http/IdHTTP.h"
#include "io/IdIOHandlerStack.h"
#include "mime/IdCompressorZLib.h"
#include "platform/SysUtils.h"
#include "tests/peers/ScriptedHttpPeer.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

String Url(const TScriptedHttpPeer& APeer, const std::string& APath = "/") {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(APeer.Port()) + APath);
}

std::string Origin(const TScriptedHttpPeer& APeer) {
  return "http://127.0.0.1:" + std::to_string(APeer.Port());
}

TScriptedReply Ok(const std::string& ABody, const std::string& AHeaders = "") {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n" + AHeaders + "\r\n" +
          ABody};
}

TScriptedReply Redirect(int ACode, const std::string& ALocation) {
  return {"HTTP/1.1 " + std::to_string(ACode) + " Moved\r\nLocation: " + ALocation +
          "\r\nContent-Length: 0\r\n\r\n"};
}

struct THttp : TIdHTTP {
  THttp() { SetReadTimeout(5000); }
};

std::string Gzip(const std::string& AData) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(AData.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  z.avail_in = static_cast<uInt>(AData.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool Has(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// --- Reading the answer ---------------------------------------------------------------------------

// Each answer fails the request (and closes the connection) instead of being
// read in a way another reader would not share.
TEST(IdHTTPHostile, FramingThatIsNeverGuessed) {
  const std::vector<TScriptedReply> cases = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nab", true},
      {"XTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"<html>hello</html>\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Cut: y", true},
      {"HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok"},
      {"HTTP/1.1 200 OK\r\nX-Any\t: 1\r\nContent-Length: 2\r\n\r\nok"},
      {"HTTP/1.1 200 OK\r\n: empty name\r\nContent-Length: 2\r\n\r\nok"},
  };
  for (const TScriptedReply& reply : cases) {
    SCOPED_TRACE(reply.Bytes.substr(0, 60));
    TScriptedHttpPeer peer({reply});
    THttp http;
    EXPECT_THROW(http.Get(Url(peer)), EIdHTTPBadResponse);
    EXPECT_FALSE(http.IOHandler()->Opened());
  }
}

TEST(IdHTTPHostile, ShortErrorBodyIsNoAnswer) {
  const TScriptedReply cut{
      "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nnot the whole p", true};
  for (const TIdHTTPOptions options :
       {TIdHTTPOptions{}, TIdHTTPOptions{hoNoProtocolErrorException, hoWantProtocolErrorContent}}) {
    TScriptedHttpPeer peer({cut});
    THttp http;
    http.SetHTTPOptions(options);
    TMemoryStream body;
    EXPECT_THROW(http.Get(Url(peer), &body), EIdHTTPBadResponse);
  }
}

TEST(IdHTTPHostile, FramingRead) {
  const std::string parts = "--XB\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--XB--\r\nafter the mark";
  struct TCase {
    std::string Reply;
    std::string Body;
  };
  const std::vector<TCase> cases = {
      // Leading zeros do not count towards the size's digits.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n000000000000001a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "abcdefghijklmnopqrstuvwxyz"},
      // A multipart body without a length ends at the close, not at a
      // boundary inside it.
      {"HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=XB\r\n\r\n" + parts,
       parts},
      {"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=XB\r\n\r\n" + parts, parts},
      // A last coding other than chunked: the close ends the body, and a
      // length beside it does not count.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, x-custom\r\nContent-Length: "
       "3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "3\r\nabc\r\n0\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reply.substr(0, 70));
    const bool untilClose = !Has(c.Reply, "chunked\r\n");
    TScriptedHttpPeer peer({{c.Reply, untilClose}, Ok("next")});
    THttp http;
    TMemoryStream body;
    http.Get(Url(peer), &body);
    EXPECT_EQ(std::string(static_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size())), c.Body);
    EXPECT_EQ(http.Get(Url(peer)), u"next");
    // A body read until the close leaves no connection to use again.
    EXPECT_EQ(peer.RequestConnections().back(), untilClose ? 2 : 1);
  }
}

TEST(IdHTTPHostile, MultipartNotReadIsNotReused) {
  TScriptedHttpPeer peer(
      {{"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b--\r\nrest"}, Ok("second")});
  THttp http;
  http.SetHTTPOptions({hoNoReadMultipartMIME});
  http.Get(Url(peer));
  EXPECT_EQ(http.Get(Url(peer)), u"second");
  EXPECT_EQ(peer.RequestConnections(), (std::vector<int>{1, 2}));
}

// A stream that, once it holds ASize bytes, waits for the server's reset to
// reach the client's socket: the client looks at its connection after the
// body.
class TAwaitResetStream : public TMemoryStream {
public:
  TAwaitResetStream(TIdHTTP& AHttp, int64_t ASize) : FHttp(AHttp), FSize(ASize) {}
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    const int64_t written = TMemoryStream::Write(ABuffer, ACount);
    if (Size() == FSize) FHttp.Socket()->Binding()->Readable(2000);
    return written;
  }

private:
  TIdHTTP& FHttp;
  int64_t FSize;
};

// A connection the server resets is gone, which fails no request: one reset
// while it lay idle between two requests, or one right after a whole answer
// that closes it.
TEST(IdHTTPHostile, ResetConnectionsAreJustGone) {
  TScriptedReply idle = Ok("one");
  idle.Reset = true;
  TScriptedHttpPeer peer({idle, Ok("two")});
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"one");
  // The reset has come once the socket reads as ready.
  ASSERT_TRUE(http.Socket()->Binding()->Readable(2000));
  EXPECT_EQ(http.Get(Url(peer)), u"two");
  EXPECT_EQ(peer.RequestConnections(), (std::vector<int>{1, 2}));

  TScriptedReply closing = Ok("whole", "Connection: close\r\n");
  closing.Reset = true;
  TScriptedHttpPeer last({closing});
  THttp other;
  TAwaitResetStream body(other, 5);
  other.Get(Url(last), &body);
  EXPECT_EQ(std::string(static_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size())), "whole");
  EXPECT_FALSE(other.Connected());
}

TEST(IdHTTPHostile, InterimAnswersAreSkippedAndBounded) {
  TScriptedHttpPeer peer({{"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
                           "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
                           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal"},
                          Ok("second")});
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"final");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Get(Url(peer)), u"second");
  EXPECT_EQ(peer.Connections(), 1);

  std::string flood;
  for (int i = 0; i < IdHTTPMaxInterimResponses; ++i) flood += "HTTP/1.1 103 Early Hints\r\n\r\n";
  TScriptedHttpPeer endless({{flood + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  EXPECT_THROW(http.Get(Url(endless)), EIdHTTPBadResponse);

  // 101 was never asked for: an error, and the connection goes.
  TScriptedHttpPeer upgrade(
      {{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n"}});
  EXPECT_THROW(http.Get(Url(upgrade)), EIdHTTPProtocolException);
  EXPECT_FALSE(http.Connected());
}

// Real sites send long policies and many cookies: the header block is
// bounded by bytes, not by a count of lines.
TEST(IdHTTPHostile, HeaderLimitsThatRealSitesFitIn) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Security-Policy: " + std::string(16 * 1024, 'p') + "\r\n";
  for (int i = 0; i < 10000; ++i) head += "Set-Cookie: c" + std::to_string(i) + "=v\r\n";
  TScriptedHttpPeer peer({{head + "Content-Length: 2\r\n\r\nok"}});
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"ok");
  EXPECT_EQ(http.Response()->RawHeaders()->Values(u"Content-Security-Policy").size(), 16u * 1024);
  EXPECT_GT(http.CookieManager()->CookieCollection()->Count(), 0);

  TScriptedHttpPeer huge({{"HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1024, 'b') + "\r\n\r\n"}});
  http.SetMaxHeaderSize(64 * 1024);
  try {
    http.Get(Url(huge));
    FAIL() << "no exception";
  } catch (const EIdHTTPBadResponse& e) {
    EXPECT_EQ(e.Message(), u"The response's header block is larger than 65536 bytes.");
  }
}

TEST(IdHTTPHostile, EncodingsAreDecodedInOrder) {
  const std::string text = "the body, twice compressed";
  TScriptedHttpPeer peer({Ok(Gzip(Gzip(text)), "Content-Encoding: gzip, gzip\r\n"),
                          Ok(Gzip(text), "Content-Encoding: x-gzip\r\n"),
                          Ok(Gzip(text), "Content-Encoding: br\r\n")});
  THttp http;
  TIdCompressorZLib zlib;
  http.SetCompressor(&zlib);
  EXPECT_EQ(Utf8(http.Get(Url(peer))), text);
  EXPECT_EQ(Utf8(http.Get(Url(peer))), text);
  // Never handed over still encoded as if it were the body.
  EXPECT_THROW(http.Get(Url(peer)), EIdHTTPBadResponse);
}

// A drip of lines that each come in time still ends at the deadline.
TEST(IdHTTPHostile, DeadlineBoundsTheWholeExchange) {
  std::string drip;
  for (int i = 0; i < 100; ++i) drip += "HTTP/1.1 100 Continue\r\n\r\n";
  std::string headers = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
  for (const std::string& reply : {drip, headers}) {
    TScriptedHttpPeer peer({{reply, false, false, 40}});
    THttp http;
    TIdIOHandlerStack io;
    http.SetIOHandler(&io);
    const auto start = std::chrono::steady_clock::now();
    io.SetDeadline(MonotonicTicks() + 300);
    EXPECT_THROW(http.Get(Url(peer)), EIdReadTimeout);
    // The drip alone would take four seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    http.SetIOHandler(nullptr);
  }
}

// A TLS server that accepts and never answers the handshake is bounded by
// the connect time-out, not by a wait per receive.
TEST(IdHTTPHostile, ConnectTimeoutBoundsTheTlsHandshake) {
  TScriptedHttpPeer silent({{"", false, true}});
  THttp http;
  TIdSSLIOHandlerSocketOpenSSL tls;
  http.SetIOHandler(&tls);
  http.SetConnectTimeout(300);
  http.SetReadTimeout(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http.Get(UTF8Decode("https://127.0.0.1:" + std::to_string(silent.Port()) + "/")),
               EIdConnectTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// --- What goes on the wire -------------------------------------------------------------------

TEST(IdHTTPHostile, LineBreaksInAUrlAreRefusedAndNothingIsSent) {
  TScriptedHttpPeer peer({Redirect(302, "/next\rX-Injected: yes"), Ok("never")});
  THttp http;
  EXPECT_THROW(http.Get(Url(peer, "/a\r\nX-Injected: yes")), EIdURIException);
  EXPECT_THROW(http.Get(Url(peer, std::string("/a\0b", 4))), EIdURIException);
  EXPECT_TRUE(peer.Requests().empty());
  http.SetHandleRedirects(true);
  EXPECT_THROW(http.Get(Url(peer, "/start")), EIdURIException);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_FALSE(Has(peer.Requests()[0], "X-Injected"));
}

TEST(IdHTTPHostile, NonAsciiAndBlanksArePercentEncodedAsUtf8) {
  TScriptedHttpPeer peer({Ok("a"), Redirect(302, "/d\xC3\xA9j\xC3\xA0 vu?q=\xE2\x82\xAC 1"), Ok("b"),
                          Ok("c", "Set-Cookie: name=J\xC3\xBCrgen \xE6\xB5\x8B; Path=/\r\n"), Ok("d")});
  THttp http;
  http.Request()->CustomHeaders()->Add(u"X-Name: Z\u00FCrich \u6D4B");
  EXPECT_EQ(http.Get(Url(peer, "/caf\xC3\xA9/menu?x=a b\x7F")), u"a");
  http.SetHandleRedirects(true);
  EXPECT_EQ(http.Get(Url(peer, "/go")), u"b");
  http.Get(Url(peer, "/cookie"));
  http.Get(Url(peer, "/back"));
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].substr(0, 40), "GET /caf%C3%A9/menu?x=a%20b%7F HTTP/1.1\r");
  EXPECT_TRUE(Has(requests[0], "\r\nX-Name: Z\xC3\xBCrich \xE6\xB5\x8B\r\n")) << requests[0];
  EXPECT_EQ(requests[2].substr(0, 46), "GET /d%C3%A9j%C3%A0%20vu?q=%E2%82%AC%201 HTTP/");
  // The server's UTF-8 cookie value goes back as the same bytes.
  EXPECT_TRUE(Has(requests[4], "\r\nCookie: name=J\xC3\xBCrgen \xE6\xB5\x8B\r\n")) << requests[4];
}

TEST(IdHTTPHostile, OnlyHttpAndHttpsAreFollowed) {
  for (const std::string target : {"ftp://127.0.0.1/x", "file:///etc/passwd", "xyz:opaque"}) {
    SCOPED_TRACE(target);
    TScriptedHttpPeer peer({Redirect(302, target), Ok("never")});
    THttp http;
    http.SetHandleRedirects(true);
    // "xyz:opaque" has no "//": it is a relative path on the same server.
    if (target == "xyz:opaque") {
      EXPECT_EQ(http.Get(Url(peer, "/")), u"never");
      EXPECT_EQ(peer.Requests()[1].substr(0, 15), "GET /xyz:opaque");
      continue;
    }
    EXPECT_THROW(http.Get(Url(peer, "/")), EIdHTTPRedirectRefused);
    EXPECT_EQ(peer.Requests().size(), 1u);
  }
}

TEST(IdHTTPHostile, NetworkPathLocationsAndPorts) {
  TScriptedHttpPeer other({Ok("other")});
  TScriptedHttpPeer peer({Redirect(301, "//127.0.0.1:" + std::to_string(other.Port()) + "/there"),
                          Redirect(302, "http://127.0.0.1:65616/wrapped"),
                          Redirect(302, "/login?next=http://127.0.0.1:1/x"), Ok("stayed")});
  THttp http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(http.Get(Url(peer)), u"other");
  EXPECT_EQ(other.Requests()[0].substr(0, 16), "GET /there HTTP/");
  EXPECT_THROW(http.Get(Url(peer)), EIdURIException);
  EXPECT_EQ(http.Get(Url(peer)), u"stayed");
  EXPECT_EQ(peer.Requests().back().substr(0, 38), "GET /login?next=http://127.0.0.1:1/x H");
}

// --- Credentials and origins --------------------------------------------------------------------

TEST(IdHTTPHostile, CallersCredentialHeadersStayWithTheirOrigin) {
  TScriptedHttpPeer other({Ok("other")});
  TScriptedHttpPeer peer({Redirect(302, "/same"), Redirect(302, Origin(other) + "/else"), Ok("again")});
  THttp http;
  http.SetHandleRedirects(true);
  TIdHeaderList* custom = http.Request()->CustomHeaders();
  custom->Add(u"Authorization: Bearer t0ken");
  custom->Add(u"Cookie: own=1");
  custom->Add(u"Proxy-Authorization: Basic cHg=");
  custom->Add(u"X-Trace: 7");
  EXPECT_EQ(http.Get(Url(peer, "/start")), u"other");
  const auto here = peer.Requests();
  ASSERT_EQ(here.size(), 2u);
  for (const std::string& request : here) {
    EXPECT_TRUE(Has(request, "Authorization: Bearer t0ken") && Has(request, "Cookie: own=1")) << request;
  }
  const std::string there = other.Requests()[0];
  EXPECT_FALSE(Has(there, "Authorization")) << there;
  EXPECT_FALSE(Has(there, "Cookie")) << there;
  EXPECT_TRUE(Has(there, "X-Trace: 7"));
  // The caller's headers are the caller's still: the next request has them.
  EXPECT_EQ(http.Get(Url(peer, "/next")), u"again");
  EXPECT_TRUE(Has(peer.Requests().back(), "Authorization: Bearer t0ken"));
}

TEST(IdHTTPHostile, UrlCredentialsBelongToThatUrl) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n";
  TScriptedHttpPeer a({Ok("a"), Ok("a again")});
  TScriptedHttpPeer b({{challenge}});
  THttp http;
  http.Request()->SetBasicAuthentication(true);
  EXPECT_EQ(http.Get(UTF8Decode("http://alice:s3cret@127.0.0.1:" + std::to_string(a.Port()) + "/")), u"a");
  EXPECT_TRUE(Has(a.Requests()[0], "Authorization: Basic YWxpY2U6czNjcmV0"));
  EXPECT_THROW(http.Get(Url(b)), EIdHTTPProtocolException);
  ASSERT_EQ(b.Requests().size(), 1u);
  EXPECT_FALSE(Has(b.Requests()[0], "Authorization"));
  // Gone for good, also on the way back.
  EXPECT_EQ(http.Get(Url(a)), u"a again");
  EXPECT_FALSE(Has(a.Requests()[1], "Authorization"));
}

TEST(IdHTTPHostile, BodiesAreNotSentToAnotherOrigin) {
  TScriptedHttpPeer other({Ok("got 302"), Ok("got 307")});
  TScriptedHttpPeer peer({Redirect(302, Origin(other) + "/a"), Redirect(307, Origin(other) + "/b"),
                          Redirect(308, "/same"), Ok("same origin")});
  THttp http;
  http.SetHandleRedirects(true);
  http.SetHTTPOptions({hoKeepOrigProtocol});
  TStringStream body(u"secret=1");
  http.Request()->SetContentType(u"application/x-www-form-urlencoded");
  EXPECT_EQ(http.Post(Url(peer), &body), u"got 302");
  EXPECT_EQ(other.Requests()[0].substr(0, 13), "GET /a HTTP/1");
  EXPECT_FALSE(Has(other.Requests()[0], "secret") || Has(other.Requests()[0], "Content-"));

  EXPECT_THROW(http.Post(Url(peer), &body), EIdHTTPRedirectRefused);
  EXPECT_EQ(other.Requests().size(), 1u);
  // A 308 on the same origin keeps the method and the body.
  EXPECT_EQ(http.Post(Url(peer), &body), u"same origin");
  EXPECT_EQ(peer.Requests().back().substr(0, 14), "POST /same HTT");
  EXPECT_TRUE(Has(peer.Requests().back(), "\r\n\r\nsecret=1"));

  // The caller may allow a 307 to take it elsewhere.
  TScriptedHttpPeer allowed({Redirect(307, Origin(other) + "/b")});
  http.SetHTTPOptions({hoKeepOrigProtocol, hoRedirectBodyToOtherOrigin});
  EXPECT_EQ(http.Post(Url(allowed), &body), u"got 307");
  EXPECT_TRUE(Has(other.Requests().back(), "\r\n\r\nsecret=1"));
}

TEST(IdHTTPHostile, OneCookieLine) {
  TScriptedHttpPeer peer({Ok("1", "Set-Cookie: s=2; Path=/\r\n"), Ok("2")});
  THttp http;
  http.Request()->CustomHeaders()->Add(u"Cookie: own=1");
  http.Get(Url(peer));
  http.Get(Url(peer));
  const std::string second = peer.Requests()[1];
  EXPECT_TRUE(Has(second, "\r\nCookie: own=1; s=2\r\n")) << second;
  EXPECT_EQ(second.find("Cookie:"), second.rfind("Cookie:"));
}

TEST(IdHTTPHostile, RefusedTunnelIsAskedOnce) {
  TScriptedHttpPeer proxy({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
                           {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}});
  THttp http;
  TIdSSLIOHandlerSocketOpenSSL tls;
  http.SetIOHandler(&tls);
  http.SetHTTPOptions({hoNoProtocolErrorException});
  http.ProxyParams()->SetProxyServer(u"127.0.0.1");
  http.ProxyParams()->SetProxyPort(proxy.Port());
  EXPECT_THROW(http.Get(u"https://example.invalid/"), EIdHTTPProtocolException);
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// Basic is the last choice also when another scheme shares its line.
TEST(IdHTTPHostile, OneChallengeLineMayOfferSeveralSchemes) {
  TScriptedHttpPeer peer({{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a, b\", Digest "
                           "realm=\"d\", nonce=\"n\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n"},
                          Ok("in")});
  THttp http;
  http.SetHTTPOptions({hoInProcessAuth});
  http.Request()->SetUsername(u"user");
  http.Request()->SetPassword(u"pw");
  EXPECT_EQ(http.Get(Url(peer)), u"in");
  ASSERT_EQ(peer.Requests().size(), 2u);
  EXPECT_TRUE(Has(peer.Requests()[1], "\r\nAuthorization: Digest ")) << peer.Requests()[1];
}

// An international host name goes on the wire in its ASCII form.
TEST(IdHTTPHostile, InternationalHostNamesGoOutInTheirAsciiForm) {
  TScriptedHttpPeer proxy({Ok("via proxy")});
  THttp http;
  http.ProxyParams()->SetProxyServer(u"127.0.0.1");
  http.ProxyParams()->SetProxyPort(proxy.Port());
  EXPECT_EQ(http.Get(u"http://b\u00FCcher.example/caf\u00E9"), u"via proxy");
  const std::string request = proxy.Requests()[0];
  EXPECT_EQ(request.substr(0, 50), "GET http://xn--bcher-kva.example/caf%C3%A9 HTTP/1.");
  EXPECT_TRUE(Has(request, "\r\nHost: xn--bcher-kva.example\r\n")) << request;
}

} // namespace
