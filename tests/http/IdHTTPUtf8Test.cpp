// The client's UTF-8 forms against a scripted loopback peer: what they put on
// the wire for non-ASCII URLs, headers and form fields, that text answers come
// out as the String forms decode them, that GetBytes hands over the body
// unchanged, and that literals of either kind pick their own family.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "http/IdHTTP.h"
#include "io/IdIOHandlerStack.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "tests/peers/ScriptedHttpPeer.h"
#include "tls/IdSSLOpenSSL.h"

using namespace bw;
using namespace bwtest;

namespace {

std::string Url(const TScriptedHttpPeer& APeer, const std::string& APath = "/") {
  return "http://127.0.0.1:" + std::to_string(APeer.Port()) + APath;
}

TScriptedReply Ok(const std::string& ABody, const std::string& AHeaders = "") {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n" + AHeaders + "\r\n" +
          ABody};
}

struct THttp : TIdHTTP {
  THttp() { SetReadTimeout(5000); }
};

// The request's body: what follows the head.
std::string BodyOf(const std::string& ARequest) { return ARequest.substr(ARequest.find("\r\n\r\n") + 4); }

// A "..." literal or a std::string reaches the UTF-8 forms, a u"..." literal
// the String forms, with no call ambiguous.
template <class T> using GetResult = decltype(std::declval<TIdHTTP&>().Get(std::declval<T>()));
static_assert(std::is_same_v<GetResult<const char (&)[3]>, std::string>);
static_assert(std::is_same_v<GetResult<const char*>, std::string>);
static_assert(std::is_same_v<GetResult<std::string>, std::string>);
static_assert(std::is_same_v<GetResult<const char16_t (&)[3]>, String>);
static_assert(std::is_same_v<GetResult<String>, String>);
static_assert(std::is_same_v<decltype(std::declval<TIdHTTP&>().Post("u", "body")), std::string>);
static_assert(std::is_same_v<decltype(std::declval<TIdHTTP&>().Post(u"u", u"file")), String>);
static_assert(std::is_same_v<decltype(std::declval<TIdHTTP&>().Post("u", {{"a", "b"}})), std::string>);
static_assert(
    std::is_same_v<decltype(std::declval<TIdHTTP&>().Post("u", {{"a", "b"}, {"c", "d"}})), std::string>);
static_assert(std::is_same_v<decltype(std::declval<TIdHTTP&>().Post("u", std::string("b"))), std::string>);
static_assert(
    std::is_same_v<decltype(std::declval<TIdHTTP&>().Post("u", std::declval<TStream*>())), std::string>);

TEST(IdHTTPUtf8, TextAnswersAreDecodedByTheirCharsetThenUtf8) {
  struct TCase {
    const char* Headers;
    std::string Body;
    std::string Text;
  };
  const TCase cases[] = {
      {"Content-Type: text/plain; charset=ISO-8859-1\r\n", "caf\xe9", "caf\xc3\xa9"},
      {"Content-Type: text/plain; charset=windows-1251\r\n", "\xcf\xf0\xe8", "\xd0\x9f\xd1\x80\xd0\xb8"},
      // JSON is UTF-8 without saying so.
      {"Content-Type: application/json\r\n", "\"\xe2\x82\xac\"", "\"\xe2\x82\xac\""},
      {"Content-Type: text/plain; charset=utf-8\r\n", "bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Headers);
    TScriptedHttpPeer peer({Ok(c.Body, c.Headers), Ok(c.Body, c.Headers)});
    THttp http;
    EXPECT_EQ(http.Get(Url(peer)), c.Text);
    // The same text as the String form gives.
    EXPECT_EQ(Utf8(http.Get(UTF8Decode(Url(peer)))), c.Text);
  }
}

TEST(IdHTTPUtf8, GetBytesReturnsTheBodyUnchanged) {
  std::string body;
  for (int i = 0; i < 256; ++i) body += static_cast<char>(i);
  TScriptedHttpPeer peer({Ok(body, "Content-Type: text/plain; charset=utf-8\r\n")});
  THttp http;
  EXPECT_EQ(http.GetBytes(Url(peer)), TIdBytes(body.begin(), body.end()));
}

TEST(IdHTTPUtf8, NonAsciiUrlAndHeadersGoOutAsUtf8) {
  TScriptedHttpPeer peer(
      {{"HTTP/1.1 302 Found\r\nLocation: /d\xc3\xa9j\xc3\xa0\r\nContent-Length: 0\r\n\r\n"},
       Ok("done"),
       Ok("again")});
  THttp http;
  http.SetHandleRedirects(true);
  http.SetRequestHeader("X-Name", "Zo\xc3\xab");
  // A field of the request record is replaced, not sent twice.
  http.SetRequestHeader("user-agent", "example/1.0");
  EXPECT_EQ(http.Get(Url(peer, "/caf\xc3\xa9?q=\xc3\xbc")), "done");
  EXPECT_EQ(http.LastURL(), Url(peer, "/d%C3%A9j%C3%A0"));

  http.SetRequestHeader("X-Name", "");
  // What frames the request is the client's alone.
  for (const char* name : {"Host", "content-length", "Transfer-Encoding"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(http.SetRequestHeader(name, "1"), EIdException);
  }
  EXPECT_EQ(http.Get(Url(peer, "/")), "again");

  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /caf%C3%A9?q=%C3%BC HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nX-Name: Zo\xc3\xab\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: example/1.0\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("User-Agent:"), requests[0].rfind("User-Agent:")) << requests[0];
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /d%C3%A9j%C3%A0 HTTP/1.1");
  EXPECT_EQ(requests[2].find("X-Name"), std::string::npos) << requests[2];
}

TEST(IdHTTPUtf8, FormFieldsAreEncodedAsTheStringListFormEncodesThem) {
  TScriptedHttpPeer peer({Ok("one"), Ok("two"), Ok("three"), Ok("four")});
  THttp http;
  EXPECT_EQ(http.Post(Url(peer), {{"na\xc3\xafve name", "a=b&c"}, {"k", "\xe2\x82\xac ok\xf0\x9f\x98\x80"}}),
            "one");
  // The same fields through the String form.
  TStringList list;
  list.Add(u"na\u00efve name=a=b&c");
  list.Add(u"k=\u20ac ok\U0001F600");
  EXPECT_EQ(Utf8(http.Post(UTF8Decode(Url(peer)), &list)), "two");
  // A name may hold '=' and '&'; a single field has no separator.
  EXPECT_EQ(http.Post(Url(peer), {{"a=b&", "c"}}), "three");
  // Without hoForceEncodeParams the caller's text goes as it is.
  http.SetHTTPOptions({});
  EXPECT_EQ(http.Post(Url(peer), {{"x", "%41+"}, {"y", "z"}}), "four");

  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[0].find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(requests[0]), "na%C3%AFve+name=a%3Db%26c&k=%E2%82%AC+ok%F0%9F%98%80");
  EXPECT_EQ(BodyOf(requests[1]), BodyOf(requests[0]));
  EXPECT_EQ(BodyOf(requests[2]), "a%3Db%26=c");
  EXPECT_EQ(BodyOf(requests[3]), "x=%41+&y=z");
}

TEST(IdHTTPUtf8, TextBodiesGoOutAsTheirBytes) {
  TScriptedHttpPeer peer({Ok("posted"), Ok("put"), Ok("patched")});
  THttp http;
  const std::string bytes("\xff\x00 raw \xc3", 7);
  // A content type goes out as given: a text type gets no charset added, and
  // one given earlier does not stay.
  const char* types[] = {"text/plain; charset=utf-8", "text/plain", "application/octet-stream"};
  http.SetRequestHeader("Content-Type", types[0]);
  EXPECT_EQ(http.Post(Url(peer), bytes), "posted");
  http.SetRequestHeader("Content-Type", types[1]);
  EXPECT_EQ(http.Put(Url(peer), bytes), "put");
  http.SetRequestHeader("Content-Type", types[2]);
  EXPECT_EQ(http.Patch(Url(peer), bytes), "patched");
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].find("Content-Length: 7\r\n"), std::string::npos) << requests[i];
    EXPECT_NE(requests[i].find("Content-Type: " + std::string(types[i]) + "\r\n"), std::string::npos)
        << requests[i];
    EXPECT_EQ(BodyOf(requests[i]), bytes);
  }
}

// TLSHandler makes a handler the client owns only when it has no TLS handler;
// one the caller set stays the caller's (the sanitizer build would see it
// deleted twice otherwise).
TEST(IdHTTPUtf8, TlsHandlerKeepsTheCallersHandlerAndOwnsItsOwn) {
  TIdSSLIOHandlerSocketOpenSSL callers;
  TIdIOHandlerStack plain;
  {
    TIdHTTP http;
    http.SetIOHandler(&callers);
    EXPECT_EQ(http.TLSHandler(), &callers);
    EXPECT_FALSE(http.ManagedIOHandler());
  }
  TIdHTTP http;
  http.SetIOHandler(&plain);
  TIdSSLIOHandlerSocketOpenSSL* made = http.TLSHandler();
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(http.IOHandler(), made);
  EXPECT_TRUE(http.ManagedIOHandler());
  EXPECT_EQ(http.TLSHandler(), made);
  http.SetCAFile("/etc/ssl/ca-\xc3\xa9.pem");
  EXPECT_EQ(made->SSLOptions()->RootCertFile(), u"/etc/ssl/ca-\u00e9.pem");
  // The defaults verify the peer.
  EXPECT_TRUE(made->SSLOptions()->VerifyMode().Contains(sslvrfPeer));
}

} // namespace
