// The HTTP client's request writing and response reading against a scripted
// loopback peer: the exact request head, the decision table, body framing,
// the strict forms against desynchronisation, charsets, redirects with the
// method and credential rules, cookies, and keep-alive reuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/IdHTTP.h"
#include "platform/SysUtils.h"
#include "tests/peers/ScriptedHttpPeer.h"

using namespace bw;
using namespace bwtest;

namespace {

// Builds a loopback URL on the scripted peer's port, with the given path.
String Url(const TScriptedHttpPeer& APeer, const std::string& APath = "/") {
  return UTF8Decode("http://127.0.0.1:" + std::to_string(APeer.Port()) + APath);
}

// A 200 reply whose Content-Length always matches ABody. Each header in AHeaders must end in CRLF,
// because it is spliced in before the blank line. AClose goes into the reply's second field, which
// the tests set for bodies that run to the close.
TScriptedReply Ok(const std::string& ABody, const std::string& AHeaders = "", bool AClose = false) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n" + AHeaders + "\r\n" +
              ABody,
          AClose};
}

struct THttp : TIdHTTP {
  // Bounds every read, so that a peer that stops answering fails the test instead of hanging it.
  THttp() { SetReadTimeout(5000); }
};

TEST(IdHTTP, GetWritesTheRequestHeadInOrderAndDecodesTheBody) {
  TScriptedHttpPeer peer({Ok("hello", "Content-Type: text/plain\r\n")});
  THttp http;
  http.Request()->SetAccept(u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  http.Request()->SetUserAgent(u"Mozilla/3.0 (compatible; Brackwater Library)");
  EXPECT_EQ(http.Get(Url(peer, "/v1/user/login")), u"hello");
  ASSERT_EQ(peer.Requests().size(), 1u);
  // The request head must match byte for byte: the request line, then Host with its port, Accept,
  // User-Agent and the blank line, in that order and with no other fields.
  EXPECT_EQ(peer.Requests()[0],
            "GET /v1/user/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) +
                "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Brackwater Library)\r\n\r\n");
  EXPECT_EQ(http.ResponseCode(), 200);
}

// Four replies are served in order on one connection. The 204 declares 4 bytes but sends none, so
// reading them would swallow the start of the next reply. The last reply is HTTP/1.0 with no
// length, so its body runs until the peer closes.
TEST(IdHTTP, BodiesByChunksLengthAndClose) {
  TScriptedHttpPeer peer({
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nX-Trailer: "
       "t\r\n\r\n"},
      Ok("", ""),
      {"HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\n\r\nuntil close", true},
  });
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"hello!");
  // The chunked body's trailer field ends up among the response's raw headers.
  EXPECT_EQ(http.Response()->RawHeaders()->Values(u"X-Trailer"), u"t");
  EXPECT_EQ(http.Get(Url(peer)), u"");
  EXPECT_EQ(http.Get(Url(peer)), u""); // 204: the length is not read
  EXPECT_EQ(http.Get(Url(peer)), u"until close");
  EXPECT_EQ(peer.Connections(), 1); // all over one kept-alive connection
}

// A target stream that takes fewer bytes than it is given (a full disk) fails
// the request, by length, by chunks and to the close alike: a short body is
// never reported whole.
TEST(IdHTTP, StreamThatTakesNothingFailsTheRequest) {
  struct TFullStream : TMemoryStream {
    // Accepts no bytes at all, whatever it is given.
    int64_t Write(const void*, int64_t) override { return 0; }
  };
  TScriptedHttpPeer peer({
      Ok("hello"),
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\n\r\nhello", true},
  });
  // The peer serves its replies in order, so pass i meets the length reply, then the chunked one,
  // then the close-delimited one.
  for (int i = 0; i < 3; ++i) {
    THttp http;
    TFullStream full;
    EXPECT_THROW(http.Get(Url(peer), &full), EWriteError) << i;
  }
}

// An HTTP/1.0 answer keeps the connection only when it says "keep-alive",
// whatever version the client asked with: a server that answered 1.0 and
// said nothing closes, and the next request must not go out on that socket.
TEST(IdHTTP, Http10AnswerWithoutKeepAliveEndsTheConnection) {
  TScriptedHttpPeer peer({
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\ntwo"},
      Ok("three"),
  });
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"one");
  EXPECT_FALSE(http.Response()->KeepAlive());
  EXPECT_EQ(http.Get(Url(peer)), u"two");
  EXPECT_EQ(http.Get(Url(peer)), u"three");
  // The number of the connection each request arrived on. The bare 1.0 answer forces a second
  // connection, and its keep-alive lets the third request reuse it.
  EXPECT_EQ(peer.RequestConnections(), (std::vector<int>{1, 2, 2}));
}

TEST(IdHTTP, HeadReadsNoBodyAndKeepsTheConnection) {
  TScriptedHttpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, Ok("next")});
  THttp http;
  http.Head(Url(peer));
  // The declared length is reported even though no body bytes were read.
  EXPECT_EQ(http.Response()->ContentLength(), 100);
  EXPECT_EQ(http.Get(Url(peer)), u"next");
  EXPECT_EQ(peer.Connections(), 1);
}

// The body is decoded as UTF-8 from its charset parameter. The 5-byte length leaves the connection
// aligned for the "after" reply.
TEST(IdHTTP, ErrorStatusRaisesWithStatusLineAndDecodedBody) {
  TScriptedHttpPeer peer({{"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; "
                           "charset=utf-8\r\nContent-Length: 5\r\n\r\nn\xC3\xB6pe"},
                          Ok("after")});
  THttp http;
  try {
    http.Get(Url(peer));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(e.ErrorMessage(), u"n\u00F6pe");
  }
  EXPECT_EQ(http.Get(Url(peer)), u"after");
}

TEST(IdHTTP, IgnoredReplyReturnsWithoutException) {
  TScriptedHttpPeer peer({{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}});
  THttp http;
  // 404 is in the list of codes to ignore, so Get returns an empty string instead of throwing, and
  // the code is still recorded.
  EXPECT_EQ(http.Get(Url(peer), std::vector<int16_t>{404}), u"");
  EXPECT_EQ(http.ResponseCode(), 404);
}

// Both application/json and the +json suffix type decode as UTF-8. octet-stream maps each byte to
// one character. text/plain without a charset decodes 0xE9 as é.
TEST(IdHTTP, JsonWithoutCharsetIsUtf8AndOtherTypesKeepTheirRule) {
  const std::string text = "{\"name\":\"J\xC3\xBCrgen \xE6\xB5\x8B\xE8\xAF\x95\"}";
  TScriptedHttpPeer peer(
      {Ok(text, "Content-Type: application/json\r\n"), Ok(text, "Content-Type: application/problem+json\r\n"),
       Ok(text, "Content-Type: application/octet-stream\r\n"), Ok("\xE9", "Content-Type: text/plain\r\n")});
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"{\"name\":\"J\u00FCrgen \u6D4B\u8BD5\"}");
  EXPECT_EQ(http.Get(Url(peer)), u"{\"name\":\"J\u00FCrgen \u6D4B\u8BD5\"}");
  EXPECT_EQ(http.Get(Url(peer)).size(), text.size()); // one character per byte
  EXPECT_EQ(http.Get(Url(peer)), u"\u00E9");          // ISO-8859-1
}

TEST(IdHTTP, HtmlMetaAndXmlDeclarationSetTheCharset) {
  TScriptedHttpPeer peer({
      Ok("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=windows-1251\"></head>\xC4</html>",
         "Content-Type: text/html\r\n"),
      Ok("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
         "Content-Type: application/xml; charset=utf-8\r\n"),
      Ok("\xEF\xBB\xBF<a>\xC3\xA9</a>", "Content-Type: application/xml\r\n"),
  });
  THttp http;
  // The meta tag's windows-1251 wins over the bare text/html header, so byte 0xC4 decodes as
  // U+0414.
  EXPECT_NE(http.Get(Url(peer)).find(u"\u0414"), String::npos);
  EXPECT_EQ(http.Response()->CharSet(), u"windows-1251");
  // The XML declaration's ISO-8859-1 overrides the header's charset=utf-8.
  EXPECT_NE(http.Get(Url(peer)).find(u"<a>\u00E9</a>"), String::npos);
  EXPECT_EQ(http.Response()->CharSet(), u"ISO-8859-1");
  // With no charset anywhere, the byte order mark makes the body UTF-8.
  http.Get(Url(peer));
  EXPECT_EQ(http.Response()->CharSet(), u"UTF-8");
}

// Framing the client cannot trust fails the request and closes the
// connection, so nothing of it is read as the next response.
TEST(IdHTTP, UntrustworthyFramingFails) {
  std::string flood = "HTTP/1.1 200 OK\r\n";
  // 300 lines of roughly 1008 bytes each come to about 302000 bytes, past the 262144 of 256 KiB.
  for (int i = 0; i < 300; ++i) flood += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  const std::vector<std::string> cases = {
      flood + "Content-Length: 0\r\n\r\n", // over the 256 KiB header bound
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
  };
  for (const std::string& reply : cases) {
    SCOPED_TRACE(reply.substr(0, 80));
    TScriptedHttpPeer peer({{reply}});
    THttp http;
    EXPECT_THROW(http.Get(Url(peer)), EIdHTTPBadResponse);
    // After a bad response the connection is closed, so none of its bytes can be taken as the next
    // reply.
    EXPECT_FALSE(http.IOHandler()->Opened());
  }
  // Closes after 3 of 10 bytes, so the error reports exactly how much arrived.
  TScriptedHttpPeer shortBody({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}});
  THttp http;
  try {
    http.Get(Url(shortBody));
    FAIL() << "no exception";
  } catch (const EIdHTTPBadResponse& e) {
    EXPECT_EQ(e.Message(), u"The connection closed before the whole response body arrived (3 of 10 bytes).");
  }
}

// A count of lines is a bound only when the caller sets one; by default the
// header block is bounded by its size, and one line may be long.
TEST(IdHTTP, ExactlyMaxHeaderLinesIsFineOneMoreFails) {
  std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  // The Content-Length line plus X-1 to X-254 makes 255 header lines, exactly the bound. The
  // second reply's extra X-255 makes 256.
  for (int i = 1; i < 255; ++i) block += "X-" + std::to_string(i) + ": v\r\n";
  TScriptedHttpPeer peer({{block + "\r\nok"}, {block + "X-255: v\r\n\r\nok"}});
  THttp http;
  http.SetMaxHeaderLines(255);
  EXPECT_EQ(http.Get(Url(peer)), u"ok");
  try {
    http.Get(Url(peer));
    FAIL() << "no exception";
  } catch (const EIdHTTPBadResponse& e) {
    EXPECT_EQ(e.Message(), u"The response has more than 255 header lines.");
  }
}

TEST(IdHTTP, SilentServerTimesOut) {
  // The reply holds only 3 of its 10 declared body bytes, so the client waits for the rest until
  // the 200 ms timeout.
  TScriptedHttpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true}});
  TIdHTTP http;
  http.SetReadTimeout(200);
  try {
    http.Get(Url(peer));
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), u"Read timed out.");
  }
  EXPECT_FALSE(http.IOHandler()->Opened()); // the rest of the body must not meet the next request
}

TEST(IdHTTP, RedirectsFollowTheMethodRules) {
  TScriptedHttpPeer peer({
      {"HTTP/1.1 303 See Other\r\nLocation: /b\r\nContent-Length: 3\r\n\r\nxyz"},
      Ok("after 303"),
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /c\r\nContent-Length: 0\r\n\r\n"},
      Ok("after 307"),
  });
  THttp http;
  http.SetHandleRedirects(true);
  // Without hoKeepOrigProtocol a POST goes out as HTTP/1.0, as FormPostEncodesFields shows, so
  // this keeps both posts on 1.1.
  http.SetHTTPOptions({hoKeepOrigProtocol});
  TStringStream body;
  body.WriteString(u"data");
  // The 303 body "xyz" is read by its length before the redirect is followed, which keeps the next
  // reply aligned.
  EXPECT_EQ(http.Post(Url(peer, "/a"), &body), u"after 303");
  EXPECT_EQ(http.Post(Url(peer, "/a"), &body), u"after 307");
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // After the 303 the request becomes a GET with no body and no Content-Length.
  EXPECT_EQ(requests[1].substr(0, 15), "GET /b HTTP/1.1");
  EXPECT_EQ(requests[1].find("Content-Length"), std::string::npos);
  // After the 307 the method stays POST, and the same stream's "data" is sent again.
  EXPECT_EQ(requests[3].substr(0, 16), "POST /c HTTP/1.1");
  EXPECT_NE(requests[3].find("\r\n\r\ndata"), std::string::npos);
}

TEST(IdHTTP, RedirectNotHandledRaisesAndMaximumReturnsTheRedirect) {
  TScriptedHttpPeer peer({{"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"},
                          {"HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n"},
                          {"HTTP/1.1 302 Found\r\nLocation: /z\r\nContent-Length: 0\r\n\r\n"}});
  THttp http;
  // Without HandleRedirects, a 302 raises a protocol exception.
  EXPECT_THROW(http.Get(Url(peer)), EIdHTTPProtocolException);
  http.SetHandleRedirects(true);
  http.SetRedirectMaximum(2);
  // This Get meets two 302s in a row. It returns the last one without throwing, with its code and
  // its Location to /z.
  http.Get(Url(peer));
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.Response()->Location(), u"/z");
}

TEST(IdHTTP, CredentialsStayWithTheirOrigin) {
  TScriptedHttpPeer other({Ok("other")});
  // The two peers differ in port, which is enough to make the redirect target another origin.
  TScriptedHttpPeer origin({{"HTTP/1.1 302 Found\r\nLocation: " + Utf8(Url(other, "/landing")) +
                             "\r\nContent-Length: 0\r\n\r\n"}});
  THttp http;
  http.SetHandleRedirects(true);
  http.Request()->SetBasicAuthentication(true);
  http.Request()->SetUsername(u"user");
  http.Request()->SetPassword(u"secret");
  EXPECT_EQ(http.Get(Url(origin, "/start")), u"other");
  EXPECT_NE(origin.Requests()[0].find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos);
  // The Basic credentials went to the origin but not to the redirect target.
  EXPECT_EQ(other.Requests()[0].find("Authorization"), std::string::npos);
}

TEST(IdHTTP, UnansweredChallengeLeavesNoAuthorizationBehind) {
  TScriptedHttpPeer peer(
      {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"},
       Ok("open")});
  THttp http;
  try {
    http.Get(Url(peer));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& e) {
    // No credentials were set, so the Basic challenge is not answered and the 401 raises.
    EXPECT_EQ(e.Message(), u"HTTP/1.1 401 Unauthorized");
  }
  EXPECT_EQ(http.Get(Url(peer)), u"open");
  // The unanswered challenge leaves no Authorization on the next request.
  EXPECT_EQ(peer.Requests()[1].find("Authorization"), std::string::npos);
}

TEST(IdHTTP, CookiesSetByOneResponseGoWithTheNext) {
  // Path=/ covers /v1/user/login, so the cookie must go with the second request and not with the
  // first.
  TScriptedHttpPeer peer({Ok("first", "Set-Cookie: session=abc; Path=/\r\n"), Ok("second")});
  THttp http;
  http.Get(Url(peer, "/v1/user/login"));
  http.Get(Url(peer, "/v1/user/login"));
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nCookie: session=abc\r\n"), std::string::npos);
}

TEST(IdHTTP, ConnectionCloseAndVersion10RulesForKeepAlive) {
  TScriptedHttpPeer peer({Ok("a", "Connection: close\r\n"), Ok("b"), Ok("c")});
  THttp http;
  EXPECT_EQ(http.Get(Url(peer)), u"a");
  // The answer's "Connection: close" ends the connection.
  EXPECT_FALSE(http.Connected());
  http.SetProtocolVersion(pv1_0);
  // The client asks as 1.0 and sends "Connection: keep-alive". The reply carries no keep-alive, so
  // the connection is closed after it.
  EXPECT_EQ(http.Get(Url(peer)), u"b"); // no keep-alive answer: closed
  EXPECT_FALSE(http.Connected());
  EXPECT_NE(peer.Requests()[1].find("Connection: keep-alive"), std::string::npos);
}

TEST(IdHTTP, TargetPreparation) {
  // ".." climbs one directory, an absolute path replaces the base, and a doubled slash in the base
  // collapses into one.
  EXPECT_EQ(TIdCustomHTTP::ResolvePath(u"/a/b/", u"../d.html"), u"/a/d.html");
  EXPECT_EQ(TIdCustomHTTP::ResolvePath(u"/a/b/", u"/x"), u"/x");
  EXPECT_EQ(TIdCustomHTTP::ResolvePath(u"/a//b/", u"c/"), u"/a/b/c/");
  TIdHTTP http;
  http.SetProtocolVersion(pv1_0);
  TStringStream body;
  // A PUT with the protocol version set to HTTP/1.0 raises EIdException.
  EXPECT_THROW(http.Put(u"http://127.0.0.1:1/", &body), EIdException);
  TIdHTTP fresh;
  // An unknown scheme raises EIdUnknownProtocol.
  EXPECT_THROW(fresh.Get(u"ftp2://127.0.0.1/"), EIdUnknownProtocol);
}

TEST(IdHTTP, FormPostEncodesFields) {
  TScriptedHttpPeer peer({Ok("ok")});
  THttp http;
  TStringList fields;
  fields.Add(u"a=1");
  fields.Add(u"b=x y");
  EXPECT_EQ(http.Post(Url(peer), &fields), u"ok");
  const std::string request = peer.Requests()[0];
  // The POST goes out as HTTP/1.0, yet ProtocolVersion still reads pv1_1 afterwards.
  EXPECT_EQ(request.substr(0, 16), "POST / HTTP/1.0\r");
  EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  // Fields are joined with '&', and the space in "x y" becomes '+'.
  EXPECT_EQ(request.substr(request.size() - 9), "a=1&b=x+y");
  EXPECT_EQ(http.ProtocolVersion(), pv1_1);
}

// A server that never answers the expectation gets the body after the wait;
// an HTTP/1.0 request (a POST without hoKeepOrigProtocol) expects nothing.
TEST(IdHTTP, ExpectContinueSendsTheBodyWhenTheServerStaysSilent) {
  TScriptedHttpPeer peer({Ok("first"), Ok("second")});
  THttp http;
  http.Request()->SetExpect(u"100-continue");
  // The 100 ms wait for a 100 Continue runs out, and the body follows.
  http.SetContinueTimeout(100);
  TStringStream body(u"abc");
  http.SetHTTPOptions({hoKeepOrigProtocol});
  EXPECT_EQ(http.Post(Url(peer), &body), u"first");
  http.SetHTTPOptions({});
  EXPECT_EQ(http.Post(Url(peer), &body), u"second");
  ASSERT_EQ(peer.Requests().size(), 2u);
  const std::string kept = peer.Requests()[0];
  EXPECT_EQ(kept.substr(0, 16), "POST / HTTP/1.1\r");
  EXPECT_NE(kept.find("\r\nExpect: 100-continue\r\n"), std::string::npos) << kept;
  // Both posts end with the blank line followed by the stream's three bytes. The same stream is
  // sent again in full.
  EXPECT_EQ(kept.substr(kept.size() - 7), "\r\n\r\nabc");
  const std::string old = peer.Requests()[1];
  EXPECT_EQ(old.substr(0, 16), "POST / HTTP/1.0\r");
  EXPECT_EQ(old.find("Expect"), std::string::npos) << old;
  EXPECT_EQ(old.substr(old.size() - 7), "\r\n\r\nabc");
}

} // namespace
