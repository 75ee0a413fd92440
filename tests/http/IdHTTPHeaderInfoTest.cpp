// Header records: typed properties read from raw headers and composed back in
// their fixed order, content types with charsets, lengths, ranges, dates,
// challenges, custom lines and the refusal of values that would split a
// header, byte ranges, meta declarations and the proxy settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "http/IdHTTPHeaderInfo.h"
#include "protocol/IdInternetDates.h"
#include "platform/DateUtils.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

std::string Lines(const TStrings& AList) {
  std::string out;
  for (int32_t i = 0; i < AList.Count(); ++i) out += (i ? "|" : "") + Utf8(AList[i]);
  return out;
}

template <class TRecord> void Fill(TRecord& ARecord, std::initializer_list<String> ALines) {
  ARecord.RawHeaders()->Clear();
  for (const String& line : ALines) ARecord.RawHeaders()->Add(line);
  ARecord.FillFromHeaders();
}

constexpr double kSecond = 1.0 / 86400;

// Runs the test body under a zone east of UTC, so that a date written without
// its conversion shows.
class ZoneGuard {
public:
  explicit ZoneGuard(const char* AZone) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    if (FHad) FOld = old;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  bool FHad = false;
  std::string FOld;
};

} // namespace

TEST(TIdEntityHeaderInfo, ContentTypeAndCharset) {
  struct {
    String Header;
    String ContentType;
    String CharSet;
  } cases[] = {
      {u"text/html", u"text/html", u"ISO-8859-1"},
      {u"text/xml", u"text/xml", u"us-ascii"},
      {u"text/xml-external-parsed-entity", u"text/xml-external-parsed-entity", u"us-ascii"},
      {u"text/vnd.a+xml", u"text/vnd.a+xml", u"us-ascii"},
      {u"application/json", u"application/json", u""},
      {u"text/html; charset=UTF-8", u"text/html", u"UTF-8"},
      {u"text/plain; format=flowed; Charset=\"koi8-r\"", u"text/plain; format=flowed", u"koi8-r"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    TIdResponseHeaderInfo response;
    Fill(response, {u"Content-Type: " + c.Header});
    EXPECT_EQ(response.ContentType(), c.ContentType) << Utf8(c.Header);
    EXPECT_EQ(response.CharSet(), c.CharSet) << Utf8(c.Header);
  }

  TIdEntityHeaderInfo entity;
  entity.SetContentType(u"text/html; charset=UTF-8");
  entity.ComposeHeaders();
  EXPECT_EQ(entity.RawHeaders()->Values(u"Content-Type"), u"text/html; charset=UTF-8");
  // Without a charset given, a non-text type keeps the charset it had.
  entity.SetContentType(u"application/json");
  EXPECT_EQ(entity.CharSet(), u"UTF-8");
  entity.SetCharSet(u"");
  entity.ComposeHeaders();
  EXPECT_EQ(entity.RawHeaders()->Values(u"Content-Type"), u"application/json");

  // The owner chain leads to the first component.
  TComponent owner;
  TIdEntityHeaderInfo owned(&owner);
  EXPECT_EQ(owned.OwnerComponent(), &owner);
  TIdEntityHeaderInfo nested(&owned);
  EXPECT_EQ(nested.OwnerComponent(), &owner);
  EXPECT_EQ(TIdEntityHeaderInfo().OwnerComponent(), nullptr);
}

TEST(TIdEntityHeaderInfo, LengthsAndRanges) {
  struct {
    String Value;
    int64_t Length;
  } lengths[] = {{u"abc", -1},  {u"0", 0},    {u" 42 ", 42}, {u"-5", -1},
                 {u"0x10", -1}, {u"$10", -1}, {u"5, 5", -1}, {u"99999999999999999999", -1}};
  for (const auto& c : lengths) {
    TIdResponseHeaderInfo response;
    Fill(response, {u"Content-Length: " + c.Value});
    EXPECT_EQ(response.ContentLength(), c.Length) << Utf8(c.Value);
    EXPECT_EQ(response.HasContentLength(), c.Length >= 0) << Utf8(c.Value);
  }

  TIdResponseHeaderInfo response;
  Fill(response, {u"Content-Range: bytes 0-499/1234"});
  EXPECT_EQ(response.ContentRangeUnits(), u"bytes");
  EXPECT_EQ(response.ContentRangeStart(), 0);
  EXPECT_EQ(response.ContentRangeEnd(), 499);
  EXPECT_EQ(response.ContentRangeInstanceLength(), 1234);
  response.ComposeHeaders();
  EXPECT_EQ(response.RawHeaders()->Values(u"Content-Range"), u"bytes 0-499/1234");

  Fill(response, {u"Content-Range: bytes */1234"});
  EXPECT_FALSE(response.HasContentRange());
  EXPECT_TRUE(response.HasContentRangeInstance());
  response.SetContentRangeUnits(u"");
  response.ComposeHeaders();
  EXPECT_EQ(response.RawHeaders()->Values(u"Content-Range"), u"bytes */1234");

  Fill(response, {u"Content-Range: bytes 5-x/*"});
  EXPECT_EQ(response.ContentRangeStart(), 5);
  EXPECT_EQ(response.ContentRangeEnd(), -1);
  EXPECT_EQ(response.ContentRangeInstanceLength(), -1);
}

TEST(TIdEntityHeaderInfo, Dates) {
  ZoneGuard zone("CET-1");
  TIdResponseHeaderInfo response;
  const TDateTime before = Now();
  Fill(response, {u"Server: x"});
  EXPECT_GE(response.Date(), before - kSecond);
  EXPECT_LE(response.Date(), Now() + kSecond);
  EXPECT_EQ(response.LastModified(), 0);

  Fill(response, {u"Date: Sun, 06 Nov 1994 08:49:37 GMT", u"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT",
                  u"Expires: not a date"});
  const TDateTime local = InternetDateToLocalTime(u"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_DOUBLE_EQ(response.Date(), local);
  EXPECT_DOUBLE_EQ(response.LastModified(), local);
  EXPECT_EQ(response.Expires(), 0);

  // Every date goes out as the GMT time it came in as.
  response.SetExpires(local);
  response.ComposeHeaders();
  for (const Char* name : {u"Date", u"Last-Modified", u"Expires"}) {
    EXPECT_EQ(response.RawHeaders()->Values(name), u"Sun, 06 Nov 1994 08:49:37 GMT") << Utf8(name);
  }

  struct {
    String Value;
    double SecondsFromNow; // NAN: the value 0
  } expires[] = {{u"0", 0}, {u"3600", 3600}, {u"-1", NAN}, {u"garbage", NAN}, {u"", NAN}};
  for (const auto& c : expires) {
    Fill(response, {u"Expires: " + c.Value});
    if (std::isnan(c.SecondsFromNow)) {
      EXPECT_EQ(response.Expires(), 0) << Utf8(c.Value);
    } else {
      EXPECT_NEAR(response.Expires(), Now() + c.SecondsFromNow * kSecond, 2 * kSecond) << Utf8(c.Value);
    }
  }
  Fill(response, {u"Expires: 99999999999999"});
  EXPECT_GT(response.Expires(), Now() + 36500);
}

TEST(TIdResponseHeaderInfo, ChallengesAndCopiedHeaders) {
  TIdResponseHeaderInfo response;
  Fill(response, {u"WWW-Authenticate: Basic realm=\"a\"", u"Location: /next", u"www-authenticate: Digest x=1",
                  u"  , y=2", u"Proxy-Authenticate: NTLM", u"Server: s", u"Accept-Ranges: bytes",
                  u"Proxy-Connection: close"});
  EXPECT_EQ(Lines(*response.WWWAuthenticate()), "Basic realm=\"a\"|Digest x=1 , y=2");
  EXPECT_EQ(Lines(*response.ProxyAuthenticate()), "NTLM");
  EXPECT_EQ(response.Location(), u"/next");
  EXPECT_EQ(response.Server(), u"s");
  EXPECT_EQ(response.AcceptRanges(), u"bytes");
  EXPECT_EQ(response.ProxyConnection(), u"close");
  response.Clear();
  EXPECT_EQ(response.WWWAuthenticate()->Count(), 0);
  EXPECT_EQ(response.Location(), u"");
}

TEST(TIdRequestHeaderInfo, ComposesInOrder) {
  TIdRequestHeaderInfo request;
  request.SetHost(u"login.example");
  request.ComposeHeaders();
  EXPECT_EQ(Lines(*request.RawHeaders()),
            "Host: login.example|Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|"
            "User-Agent: Mozilla/3.0 (compatible; Brackwater Library)");

  request.SetContentLength(0);
  request.SetConnection(u"keep-alive");
  request.SetRange(u"bytes=0-9");
  request.SetReferer(u"http://r/");
  request.SetMethodOverride(u"PATCH");
  request.SetBasicAuthentication(true);
  request.SetUsername(u"u");
  request.SetPassword(u"p");
  request.CustomHeaders()->Add(u"X-Custom: 1");
  request.CustomHeaders()->Add(u"User-Agent: custom");
  request.ComposeHeaders();
  EXPECT_EQ(Lines(*request.RawHeaders()),
            "Connection: keep-alive|Content-Length: 0|X-Custom: 1|"
            "User-Agent: Mozilla/3.0 (compatible; Brackwater Library)|Host: login.example|"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|Referer: http://r/|"
            "Range: bytes=0-9|Authorization: Basic dTpw|X-HTTP-Method-Override: PATCH");
  ASSERT_NE(request.Authentication(), nullptr);

  // Clear keeps the credentials, the host and the scheme object.
  request.Clear();
  EXPECT_EQ(request.Host(), u"login.example");
  EXPECT_EQ(request.Username(), u"u");
  EXPECT_NE(request.Authentication(), nullptr);
  EXPECT_FALSE(request.BasicAuthentication());
  EXPECT_EQ(request.Range(), u"");
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_FALSE(request.HasContentLength());
}

TEST(TIdRequestHeaderInfo, RefusesValuesThatSplitTheHeader) {
  auto compose = [](auto ASetup) {
    TIdRequestHeaderInfo request;
    request.SetHost(u"h");
    ASetup(request);
    request.ComposeHeaders();
  };
  using R = TIdRequestHeaderInfo;
  EXPECT_THROW(compose([](R& r) { r.SetUserAgent(u"x\r\nEvil: 1"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.SetHost(u"h\nEvil: 1"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.SetReferer(u"a\r\n b"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.SetContentType(u"text/plain\r\nX: y"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) {
                 r.SetContentType(u"text/plain");
                 r.SetCharSet(u"utf-8\r\nX: y");
               }),
               EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.CustomHeaders()->Add(u"X-A: 1\r\nX-B: 2"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.CustomHeaders()->Add(u""); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.CustomHeaders()->Add(u"no name"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.CustomHeaders()->SetValues(u"X-F", u"a\r\n b"); }), EIdHeaderValueError);
  EXPECT_THROW(compose([](R& r) { r.CustomHeaders()->Add(u": no name"); }), EIdHeaderValueError);
  // The list itself refuses a break that is not a fold.
  EXPECT_THROW(compose([](R& r) { r.CustomHeaders()->SetValues(u"X-F", u"a\r\nEvil: b"); }),
               EIdHeaderValueError);
  try {
    compose([](R& r) { r.SetUserAgent(u"x\r\nEvil: 1"); });
  } catch (const EIdHeaderValueError& e) {
    EXPECT_EQ(e.Message(), u"Header User-Agent: a value sent on the wire holds a line break");
  }
  EXPECT_NO_THROW(compose([](R& r) { r.CustomHeaders()->Add(u"X-Ok: fine"); }));
}

TEST(TIdRequestHeaderInfo, FillAssignAndRanges) {
  TIdRequestHeaderInfo request;
  Fill(request, {u"Accept: a/b", u"Host: h", u"User-Agent: ua", u"Range: bytes=0-499, -500",
                 u"X-HTTP-Method-Override: PUT", u"Referer: r"});
  EXPECT_EQ(request.Accept(), u"a/b");
  EXPECT_EQ(request.Host(), u"h");
  EXPECT_EQ(request.UserAgent(), u"ua");
  EXPECT_EQ(request.Ranges()->Count(), 2);
  EXPECT_EQ(request.Range(), u"bytes=0-499,-500");
  EXPECT_EQ(request.MethodOverride(), u"PUT");

  request.SetUsername(u"user");
  request.SetAuthentication(std::make_unique<TIdBasicAuthentication>());
  TIdRequestHeaderInfo copy;
  copy.Assign(&request);
  EXPECT_EQ(copy.Accept(), u"a/b");
  EXPECT_EQ(copy.Range(), u"bytes=0-499,-500");
  EXPECT_EQ(copy.Username(), u"user");
  EXPECT_EQ(copy.RawHeaders()->Count(), 6);
  EXPECT_EQ(copy.Host(), u"");
  EXPECT_EQ(copy.Authentication(), nullptr);
  TIdProxyConnectionInfo proxy;
  EXPECT_THROW(proxy.Assign(&request), EConvertError);

  struct {
    String Text;
    int64_t Start, End, Suffix;
    String ReadBack;
  } ranges[] = {{u"0-499", 0, 499, -1, u"0-499"}, {u"500-", 500, -1, -1, u"500-"},
                {u"-500", -1, -1, 500, u"-500"},  {u"  ", -1, -1, -1, u""},
                {u"x-5", -1, 5, -1, u"-1-5"},     {u"7", 7, -1, -1, u"7-"},
                {u"1-2 junk", 1, 2, -1, u"1-2"}};
  for (const auto& c : ranges) {
    TIdEntityRange* range = request.Ranges()->Add();
    range->SetText(c.Text);
    EXPECT_EQ(range->StartPos(), c.Start) << Utf8(c.Text);
    EXPECT_EQ(range->EndPos(), c.End) << Utf8(c.Text);
    EXPECT_EQ(range->SuffixLength(), c.Suffix) << Utf8(c.Text);
    EXPECT_EQ(range->Text(), c.ReadBack) << Utf8(c.Text);
  }
  request.SetRange(u"=1-2,,3-");
  EXPECT_EQ(request.Range(), u"bytes=1-2,3-");
  request.Ranges()->SetUnits(u" ");
  EXPECT_EQ(request.Ranges()->Units(), u"bytes");
  request.SetRange(u"items=1-2");
  EXPECT_EQ(request.Range(), u"items=1-2");
}

TEST(TIdMetaHTTPEquiv, ReadsDeclarations) {
  TIdMetaHTTPEquiv meta;
  TStringStream html(u"<html><head><meta charset=\"koi8-r\">"
                     u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                     u"<meta http-equiv=\"Expires\" content=\"-1\"></head><body>x</body></html>");
  meta.ProcessMetaHTTPEquiv(&html);
  EXPECT_EQ(meta.ContentType(), u"text/html");
  EXPECT_EQ(meta.CharSet(), u"koi8-r"); // the meta charset is applied last
  EXPECT_EQ(meta.RawHeaders()->Count(), 2);

  TStringStream plain(u"<html><body><p>nothing</p></body></html>");
  meta.ProcessMetaHTTPEquiv(&plain);
  EXPECT_EQ(meta.RawHeaders()->Count(), 0);
  EXPECT_EQ(meta.ContentType(), u"text/html"); // nothing found, nothing read
}

TEST(TIdProxyConnectionInfo, CredentialsAndReset) {
  TIdProxyConnectionInfo proxy;
  proxy.SetProxyServer(u"proxy");
  proxy.SetProxyPort(3128);
  TIdHeaderList headers(QuoteHTTP);
  proxy.SetHeaders(&headers);
  EXPECT_EQ(headers.Count(), 0);

  proxy.SetBasicAuthentication(true);
  proxy.SetProxyUsername(u"u");
  proxy.SetProxyPassword(u"p");
  proxy.SetHeaders(&headers);
  EXPECT_EQ(headers.Values(u"Proxy-Authorization"), u"Basic dTpw");
  ASSERT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyServer(u"PROXY");
  EXPECT_NE(proxy.Authentication(), nullptr);
  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.Authentication(), nullptr);
  proxy.SetHeaders(&headers);
  proxy.SetProxyServer(u"other");
  EXPECT_EQ(proxy.Authentication(), nullptr);

  TIdProxyConnectionInfo copy;
  copy.Assign(&proxy);
  EXPECT_EQ(copy.ProxyServer(), u"other");
  EXPECT_EQ(copy.ProxyPort(), 8080);
  EXPECT_TRUE(copy.BasicAuthentication());
  proxy.Clear();
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_EQ(proxy.ProxyUsername(), u"");
  EXPECT_TRUE(proxy.BasicAuthentication());
}
