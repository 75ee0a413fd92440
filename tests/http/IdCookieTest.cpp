// Cookies from "Set-Cookie" lines to the "Cookie" header of later requests:
// attribute rules, domain and path matching, public suffixes, IP hosts,
// expiry, order, Secure and HttpOnly, replacement, the store's bounds, the
// server-side forms, and readers sharing a store with a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/IdCookie.h"
#include "http/IdCookieManager.h"
#include "protocol/IdHeaderList.h"
#include "protocol/IdInternetDates.h"
#include "http/IdPublicSuffix.h"
#include "protocol/IdURI.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// 2026-03-01 12:00 local: a fixed "now" that the tests move by hand.
const TDateTime kStart = EncodeDateTime(2026, 3, 1, 12, 0, 0, 0);

// Fixture with a fixed cookie clock: every cookie created, sent or expired sees FNow, which moves
// only through Advance.
class CookieTest : public ::testing::Test {
protected:
  void SetUp() override {
    FNow = kStart;
    SetCookieClock([this] { return FNow.load(); });
  }
  // The clock lambda captures this, so it must be removed before the fixture goes away.
  void TearDown() override { SetCookieClock({}); }

  void Advance(int64_t ASeconds) { FNow = IncSecond(FNow.load(), ASeconds); }

  static void Set(TIdCookieManager& AManager, const String& AURL, const String& ASetCookie) {
    TIdURI uri(AURL);
    AManager.AddServerCookie(ASetCookie, &uri);
  }

  // The "Cookie" header a request to AURL gets, empty when none.
  static std::string Send(TIdCookieManager& AManager, const String& AURL) {
    TIdURI uri(AURL);
    TIdHeaderList headers(QuoteHTTP);
    // The request counts as secure when its scheme is https in any case; all matching cookies must
    // fold into at most one Cookie header, which is read back as UTF-8.
    AManager.GenerateClientCookies(&uri, SameText(uri.Protocol(), u"https"), &headers);
    EXPECT_LE(headers.Count(), 1);
    return Utf8(headers.Values(u"Cookie"));
  }

  // Atomic because ConcurrentReadersAndWriter reads the clock from reader threads while the main
  // thread advances it.
  std::atomic<TDateTime> FNow{0};
};

// --- Scenarios: Set-Cookie lines, then requests and the header they get --------

struct TSetStep {
  const char16_t* URL;
  const char16_t* SetCookie;
};
struct TSendCheck {
  const char16_t* URL;
  const char* Cookie;
};
struct TScenario {
  const char* Name;
  std::vector<TSetStep> Steps;
  std::vector<TSendCheck> Checks;
};

// Each row sets its cookies one second apart, then checks the header each request gets. In "longer
// paths first", a request to /a/b/c gets b first (path /a/b, four characters), then a and d (both
// /a) in the order they were created, then c (path /). In the Secure row, plain http may neither
// set a Secure cookie nor replace or delete s=1, so the https request still gets s=1.
const TScenario kScenarios[] = {
    {"host-only cookie goes to its host alone",
     {{u"http://h.x.test/a/b.html", u"a=1"}},
     {{u"http://h.x.test/a/b.html", "a=1"},
      {u"http://H.X.TEST/a/", "a=1"},
      {u"http://y.h.x.test/a/", ""},
      {u"http://x.test/a/", ""},
      {u"http://h.x.test/", ""}}},
    {"domain with a leading dot reaches the subdomains",
     {{u"http://h.x.test/", u"a=1; Domain=.x.test"}},
     {{u"http://a.x.test/", "a=1"},
      {u"http://x.test/", "a=1"},
      {u"http://b.a.x.test/", "a=1"},
      {u"http://ax.test/", ""}}},
    {"domain without the dot, in upper case",
     {{u"http://h.x.test/", u"a=1; Domain=X.Test"}, {u"http://h.x.test/", u"b=2; domain=x.test"}},
     {{u"http://A.X.TEST/", "a=1; b=2"}}},
    {"domain of another site is refused",
     {{u"http://h.x.test/", u"a=1; Domain=other.test"}, {u"http://h.x.test/", u"b=2; Domain=y.h.x.test"}},
     {{u"http://other.test/", ""}, {u"http://h.x.test/", ""}, {u"http://y.h.x.test/", ""}}},
    {"an empty or bare-dot domain gives a host-only cookie",
     {{u"http://h.x.test/", u"a=1; Domain="}, {u"http://h.x.test/", u"b=2; Domain=."}},
     {{u"http://h.x.test/", "a=1; b=2"}, {u"http://y.h.x.test/", ""}}},
    {"the last Domain counts",
     {{u"http://h.x.test/", u"a=1; Domain=other.test; Domain=x.test"}},
     {{u"http://a.x.test/", "a=1"}}},
    {"trailing dots are names of their own",
     {{u"http://h.x.test/", u"a=1; Domain=x.test."}, {u"http://h.x.test./", u"b=2"}},
     {{u"http://h.x.test/", ""}, {u"http://h.x.test./", "b=2"}, {u"http://a.x.test/", ""}}},
    {"public suffixes are refused unless they are the host",
     {{u"http://www.example.co.uk/", u"a=1; Domain=co.uk"},
      {u"http://www.example.com/", u"b=2; Domain=.com"},
      {u"http://me.github.io/", u"c=3; Domain=github.io"},
      {u"http://h.test/", u"d=4; Domain=test"},
      {u"http://co.uk/", u"e=5; Domain=co.uk"}},
     {{u"http://www.example.co.uk/", ""},
      {u"http://other.co.uk/", ""},
      {u"http://www.example.com/", ""},
      {u"http://you.github.io/", ""},
      {u"http://h.test/", ""},
      {u"http://co.uk/", "e=5"},
      {u"http://www.co.uk/", ""}}},
    {"a registrable domain is fine",
     {{u"http://www.example.co.uk/", u"a=1; Domain=example.co.uk"}},
     {{u"http://shop.example.co.uk/", "a=1"}, {u"http://example.co.uk/", "a=1"}}},
    {"IP hosts match only themselves",
     {{u"http://1.2.3.4/", u"a=1; Domain=1.2.3.4"},
      {u"http://1.2.3.4/", u"b=2; Domain=2.3.4"},
      {u"http://1.2.3.4/", u"c=3; Domain=4"},
      {u"http://[::1]/", u"d=4"}},
     {{u"http://1.2.3.4/", "a=1"},
      {u"http://x.1.2.3.4/", ""},
      {u"http://2.3.4/", ""},
      {u"http://0.1.2.3.4/", ""},
      {u"http://[::1]/", "d=4"},
      {u"http://[::2]/", ""}}},
    {"default path is the directory",
     {{u"http://h.test/foo/x.html", u"a=1"}},
     {{u"http://h.test/foo", "a=1"},
      {u"http://h.test/foo/", "a=1"},
      {u"http://h.test/foo/bar", "a=1"},
      {u"http://h.test/foobar", ""},
      {u"http://h.test/", ""},
      {u"http://h.test/FOO/", ""}}},
    {"Path attribute, with a trailing slash, without a leading one, quoted",
     {{u"http://h.test/x/y", u"a=1; Path=/foo/"},
      {u"http://h.test/x/y", u"b=2; Path=foo"},
      {u"http://h.test/x/y", u"c=3; Path=\"/foo\""}},
     {{u"http://h.test/foo", ""}, {u"http://h.test/foo/bar", "a=1"}, {u"http://h.test/x/z", "b=2; c=3"}}},
    {"the whole request path counts, document included",
     {{u"http://h.test/", u"a=1; Path=/v1/user"}, {u"http://h.test/", u"b=2; Path=/v1/user/login"}},
     {{u"http://h.test/v1/user/login", "b=2; a=1"},
      {u"http://h.test/v1/user/login?x=1", "b=2; a=1"},
      {u"http://h.test/v1/user/", "a=1"},
      {u"http://h.test/v1/username", ""}}},
    {"longer paths first, then the earlier stored",
     {{u"http://h.test/", u"a=1; Path=/a"},
      {u"http://h.test/", u"b=2; Path=/a/b"},
      {u"http://h.test/", u"c=3; Path=/"},
      {u"http://h.test/", u"d=4; Path=/a"}},
     {{u"http://h.test/a/b/c", "b=2; a=1; d=4; c=3"}}},
    {"Max-Age=0 and a past Expires delete",
     {{u"http://h.test/", u"a=1"},
      {u"http://h.test/", u"b=2"},
      {u"http://h.test/", u"c=3"},
      {u"http://h.test/", u"a=x; Max-Age=0"},
      {u"http://h.test/", u"b=x; Expires=Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"http://h.test/", u"d=4; Max-Age=-1"}},
     {{u"http://h.test/", "c=3"}}},
    {"Max-Age wins over Expires in either order",
     {{u"http://h.test/", u"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=60"},
      {u"http://h.test/", u"b=2; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}},
     {{u"http://h.test/", "a=1"}}},
    {"a bad Expires or Max-Age is ignored",
     {{u"http://h.test/", u"a=1; Expires=yesterday"},
      {u"http://h.test/", u"b=2; Max-Age=soon"},
      {u"http://h.test/", u"c=3; Max-Age=1e3"}},
     {{u"http://h.test/", "a=1; b=2; c=3"}}},
    {"Secure cookies stay off plain requests and away from plain responses",
     {{u"https://h.test/", u"s=1; Secure"},
      {u"http://h.test/", u"p=1; Secure"},
      {u"http://h.test/", u"s=2"},
      {u"http://h.test/", u"s=3; Max-Age=0"},
      {u"http://a.h.test/", u"s=4; Domain=h.test"},
      {u"http://h.test/", u"t=1"}},
     {{u"https://h.test/", "s=1; t=1"}, {u"http://h.test/", "t=1"}}},
    {"a secure response may replace its Secure cookie",
     {{u"https://h.test/", u"s=1; Secure"}, {u"https://h.test/", u"s=2"}},
     {{u"http://h.test/", "s=2"}}},
    {"HttpOnly is refused from other protocols and kept off them",
     {{u"ftp://h.test/", u"a=1; HttpOnly"}, {u"http://h.test/", u"b=2; httponly"}},
     {{u"http://h.test/", "b=2"}, {u"https://h.test/", "b=2"}, {u"ftp://h.test/", ""}}},
    {"names and values",
     {{u"http://h.test/", u"noequals"},
      {u"http://h.test/", u"=nameless"},
      {u"http://h.test/", u"  q = \"x y\" rest ; Path=/"},
      {u"http://h.test/", u"e="},
      {u"http://h.test/", u"crlf=a\r\nX-Injected: 1"},
      {u"http://h.test/", u"nul=a\x01"
                          u"b"},
      {u"http://h.test/", u"tab=a\tb"},
      {u"http://h.test/", u"\ttabs=\tround\t"}},
     {{u"http://h.test/", "q=\"x y\" rest; e=; tabs=round"}}},
    {"values go back as they came: quotes, commas and '=' included",
     {{u"http://h.test/", u"foo=\"bar\""},
      {u"http://h.test/", u"empty=\"\""},
      {u"http://h.test/", u"open=\"unclosed"},
      {u"http://h.test/", u"list=\"a,b\", c"},
      {u"http://h.test/", u"pairs=k=v,k2=v2==; Path=/"},
      {u"http://h.test/", u"utf8=Z\u00fcrich \u65e5"}},
     {{u"http://h.test/", "foo=\"bar\"; empty=\"\"; open=\"unclosed; list=\"a,b\", c; pairs=k=v,k2=v2==; "
                          "utf8=Z\xC3\xBCrich \xE6\x97\xA5"}}},
    {"names and paths are case-sensitive when replacing",
     {{u"http://h.test/", u"SID=1"},
      {u"http://h.test/", u"sid=2"},
      {u"http://h.test/", u"SID=3"},
      {u"http://h.test/", u"p=1; Path=/A"},
      {u"http://h.test/", u"p=2; Path=/a"}},
     {{u"http://h.test/", "SID=3; sid=2"}, {u"http://h.test/a/", "p=2; SID=3; sid=2"}}},
};

class CookieScenario : public CookieTest, public ::testing::WithParamInterface<TScenario> {};

// Set-Cookie lines are applied in order with a one-second step, so creation times differ and
// ordering by creation is decided by time, not by a tie.
TEST_P(CookieScenario, HeaderAfterSetCookies) {
  const TScenario& scenario = GetParam();
  TIdCookieManager manager;
  for (const TSetStep& step : scenario.Steps) {
    Set(manager, step.URL, step.SetCookie);
    Advance(1);
  }
  for (const TSendCheck& check : scenario.Checks) {
    EXPECT_EQ(Send(manager, check.URL), check.Cookie) << scenario.Name << ": " << Utf8(check.URL);
  }
}

// Rows are named by index because gtest test names allow only letters, digits and underscores, and
// the scenario names have spaces.
INSTANTIATE_TEST_SUITE_P(Table, CookieScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<TScenario>& AInfo) {
                           return "Row" + std::to_string(AInfo.index);
                         });

// --- Fields of a parsed cookie ---------------------------------------------------

TEST_F(CookieTest, ParsedFields) {
  // The host is in mixed case and the page sits in /a/b, so the parsed domain is expected in lower
  // case and the default path is the page's directory.
  TIdURI uri(u"http://WWW.X.Test/a/b/c.html");
  TIdCookie session;
  ASSERT_TRUE(session.ParseServerCookie(u"n=v", &uri));
  EXPECT_EQ(session.CookieName(), u"n");
  EXPECT_EQ(session.Value(), u"v");
  EXPECT_EQ(session.Domain(), u"www.x.test");
  EXPECT_TRUE(session.HostOnly());
  EXPECT_EQ(session.Path(), u"/a/b");
  EXPECT_FALSE(session.Persistent());
  // A session cookie reports MaxDateTime as its expiry.
  EXPECT_EQ(session.Expires(), MaxDateTime);
  EXPECT_EQ(session.CreatedAt(), kStart);
  EXPECT_EQ(session.LastAccessed(), kStart);
  EXPECT_FALSE(session.Secure());
  EXPECT_FALSE(session.HttpOnly());

  TIdCookie lasting;
  // Domain=.x.test loses its leading dot and the cookie stops being host-only; Max-Age makes it
  // persistent.
  ASSERT_TRUE(lasting.ParseServerCookie(u"n=v; Max-Age=90; Domain=.x.test; Path=/p; HttpOnly", &uri));
  EXPECT_TRUE(lasting.Persistent());
  EXPECT_EQ(lasting.MaxAge(), 90);
  // Expires is the clock plus Max-Age: 12:00:00 + 90 s = 12:01:30.
  EXPECT_TRUE(SameDateTime(lasting.Expires(), IncSecond(kStart, 90)));
  EXPECT_EQ(lasting.Domain(), u"x.test");
  EXPECT_FALSE(lasting.HostOnly());
  EXPECT_EQ(lasting.Path(), u"/p");
  EXPECT_TRUE(lasting.HttpOnly());

  // Expires as a number of seconds, and as a cookie date.
  TIdCookie numeric;
  // A bare number in Expires is taken as a count of seconds, the same as Max-Age=30.
  ASSERT_TRUE(numeric.ParseServerCookie(u"n=v; Expires=30", &uri));
  EXPECT_EQ(numeric.MaxAge(), 30);
  TIdCookie dated;
  ASSERT_TRUE(dated.ParseServerCookie(u"n=v; expires=Fri, 01-Jan-2100 00:00:00 GMT", &uri));
  EXPECT_TRUE(dated.Persistent());
  // The bound sits more than a day before the GMT date, so the check holds whatever local offset
  // the date was converted to.
  EXPECT_GT(dated.Expires(), EncodeDate(2099, 12, 30));
  EXPECT_FALSE(dated.IsExpired());

  // Beyond the calendar: its last moment, not an error.
  TIdCookie huge;
  // A Max-Age too large for the calendar clamps the expiry to MaxDateTime instead of failing the
  // parse.
  ASSERT_TRUE(huge.ParseServerCookie(u"n=v; Max-Age=999999999999999999999999", &uri));
  EXPECT_EQ(huge.Expires(), MaxDateTime);

  TIdCookie past;
  // A negative Max-Age is kept as given and leaves the cookie expired at once.
  ASSERT_TRUE(past.ParseServerCookie(u"n=v; Max-Age=-5", &uri));
  EXPECT_TRUE(past.IsExpired());
  EXPECT_LT(past.MaxAge(), 0);
}

// The Domain attribute read from the request host www.x.test: the value as
// sent (trimmed), one leading dot dropped, an empty one ignored, the last one
// counting.
TEST_F(CookieTest, DomainAttribute) {
  // Rows worth noting: a quoted value or one with a port is refused; "..x.test" loses only one dot
  // and what is left is refused; an empty value is skipped but a bare dot counts, so
  // "Domain=x.test; Domain=." ends host-only while "Domain=x.test; Domain=" keeps x.test.
  const struct {
    const char16_t* Attributes;
    const char16_t* Domain; // null: the cookie is refused
    bool HostOnly;
  } rows[] = {
      {u"Domain=x.test", u"x.test", false},
      {u"Domain=.X.Test", u"x.test", false},
      {u"domain =  x.test  ", u"x.test", false},
      {u"Domain=www.x.test", u"www.x.test", false},
      {u"Domain=..x.test", nullptr, false},
      {u"Domain=\"x.test\"", nullptr, false},
      {u"Domain=\"\"", nullptr, false},
      {u"Domain=x.test:8080", nullptr, false},
      {u"Domain=www.x.test:80", nullptr, false},
      {u"Domain=", u"www.x.test", true},
      {u"Domain=.", u"www.x.test", true},
      {u"Domain=x.test; Domain=", u"x.test", false},
      {u"Domain=x.test; Domain=  ", u"x.test", false},
      {u"Domain=; Domain=x.test", u"x.test", false},
      {u"Domain=x.test; Domain=.", u"www.x.test", true},
      {u"Domain=other.test; Domain=x.test", u"x.test", false},
      {u"Domain=x.test; Domain=other.test", nullptr, false},
      {u"Domain=x.test; Domain=x.test:1", nullptr, false},
  };
  TIdURI uri(u"http://www.x.test/");
  for (const auto& row : rows) {
    TIdCookie cookie;
    // Every row shares the name and value, so only the attributes decide.
    const bool stored = cookie.ParseServerCookie(u"n=v; " + String(row.Attributes), &uri);
    // ASSERT stops the test on a wrong verdict, before the fields of a refused cookie would be
    // read.
    ASSERT_EQ(stored, row.Domain != nullptr) << Utf8(row.Attributes);
    if (!stored) continue;
    EXPECT_EQ(cookie.Domain(), row.Domain) << Utf8(row.Attributes);
    EXPECT_EQ(cookie.HostOnly(), row.HostOnly) << Utf8(row.Attributes);
  }
}

// "__Secure-" and "__Host-" names, matched whatever their case.
TEST_F(CookieTest, NamePrefixes) {
  // __Secure- needs the Secure attribute and an https request; __Host- also needs Path=/ written
  // out and no Domain but an empty one, which leaves the cookie host-only. With "Path=/x; Path=/"
  // the last path counts, so that row passes.
  const struct {
    const char16_t* URL;
    const char16_t* SetCookie;
    bool Stored;
  } rows[] = {
      {u"https://h.test/a/", u"__Secure-id=1; Secure", true},
      {u"https://h.test/a/", u"__SECURE-id=1; Secure; Domain=h.test; Path=/a", true},
      {u"https://h.test/", u"__Secure-id=1", false},
      {u"https://h.test/", u"__secure-id=1", false},
      {u"http://h.test/", u"__Secure-id=1; Secure", false},
      {u"https://h.test/", u"__Host-id=1; Secure; Path=/", true},
      {u"https://h.test/", u"__host-id=1; secure; path=/; Domain=", true},
      {u"https://h.test/", u"__Host-id=1; Secure; Path=/x; Path=/", true},
      {u"http://h.test/", u"__Host-id=1; Secure; Path=/", false},
      {u"https://h.test/", u"__Host-id=1; Path=/", false},
      {u"https://h.test/", u"__Host-id=1; Secure", false}, // the default path is "/", but not named
      {u"https://h.test/", u"__Host-id=1; Secure; Path=/app", false},
      {u"https://h.test/", u"__Host-id=1; Secure; Path=/; Domain=h.test", false},
      {u"https://a.h.test/", u"__HOST-id=1; Secure; Path=/; Domain=h.test", false},
      {u"https://h.test/", u"__hOsT-id=1; Path=/", false},
      // Not the prefixes: no rule beyond the usual ones.
      {u"http://h.test/", u"_Host-id=1", true},
      {u"http://h.test/", u"__Hostile=1", true},
      {u"http://h.test/", u"x__Secure-id=1", true},
  };
  for (const auto& row : rows) {
    // A fresh store per row, so no row can replace a cookie stored by another.
    TIdCookies store(nullptr);
    TIdURI uri(row.URL);
    EXPECT_EQ(store.AddServerCookie(row.SetCookie, &uri) != nullptr, row.Stored)
        << Utf8(row.URL) << " " << Utf8(row.SetCookie);
  }
}

// A control character anywhere in the line refuses it; a tab does so in the
// name, the value or the path, and is trimmed like a space around them.
TEST_F(CookieTest, ControlCharactersRefuseTheCookie) {
  // The NUL case is built with an explicit length, because a char16_t literal passed alone would
  // end the String at the NUL. A bad path is refused even when a later Path would override it, and
  // an attribute such as Comment is checked too.
  const String refused[] = {
      u"a=x\ty",
      u"a\tb=1",
      String(u"a=x\0y", 5),
      u"a=x\x1Fy",
      u"a=x\x7Fy",
      u"a=x\x0B",
      u"a=x\r",
      u"a=1; Path=/x\ty",
      u"a=1; Path=/x\x7F",
      u"a=1; Path=/x\x01; Path=/",
      u"a=1; Comment=\x01",
  };
  TIdURI uri(u"http://h.test/dir/page");
  for (const String& line : refused) {
    TIdCookies store(nullptr);
    EXPECT_EQ(store.AddServerCookie(line, &uri), nullptr) << Utf8(line);
    EXPECT_EQ(store.Count(), 0) << Utf8(line);
  }
  TIdCookie trimmed;
  // Spaces and tabs around name, value and path are trimmed, while the space inside "1 2" is kept.
  ASSERT_TRUE(trimmed.ParseServerCookie(u"\t a \t= \t1 2\t ; Path= /p\t", &uri));
  EXPECT_EQ(trimmed.CookieName(), u"a");
  EXPECT_EQ(trimmed.Value(), u"1 2");
  EXPECT_EQ(trimmed.Path(), u"/p");

  // Cookies made by hand meet the same rule when they are stored.
  TIdCookies store(nullptr);
  // Cookies stored by hand through AddCookie are refused the same way, whether the tab is in the
  // value or in the path.
  for (const auto& [value, path] : {std::pair<String, String>{u"a\tb", u"/"}, {u"ok", u"/a\tb"}}) {
    TIdCookie* cookie = store.Add();
    cookie->SetCookieName(u"n");
    cookie->SetValue(value);
    cookie->SetDomain(u"h.test");
    cookie->SetPath(path);
    EXPECT_FALSE(store.AddCookie(cookie, nullptr)) << Utf8(value) << Utf8(path);
    delete cookie;
  }
  // After the refused items were deleted, the locked list holds nothing.
  EXPECT_EQ(store.LockCookieList(caRead)->Count(), 0);
  store.UnlockCookieList(caRead);
}

TEST_F(CookieTest, RefusedParsesLeaveTheCookieAlone) {
  TIdURI uri(u"http://h.test/");
  TIdCookie cookie;
  cookie.SetCookieName(u"kept");
  // Each refused parse (a foreign domain, Secure over plain http, a null URI) returns false
  // without touching the fields, so the name set beforehand survives.
  EXPECT_FALSE(cookie.ParseServerCookie(u"a=1; Domain=other.test", &uri));
  EXPECT_FALSE(cookie.ParseServerCookie(u"a=1; Secure", &uri));
  EXPECT_FALSE(cookie.ParseServerCookie(u"a=1", nullptr));
  EXPECT_EQ(cookie.CookieName(), u"kept");
}

TEST_F(CookieTest, SizeLimits) {
  TIdURI uri(u"http://h.test/");
  TIdCookie cookie;
  const String name = u"n";
  // Name and value together may reach the bound: 1 + (max - 1) = max characters passes, while 1 +
  // max is refused.
  EXPECT_TRUE(cookie.ParseServerCookie(name + u'=' + String(IdCookieMaxNameValueSize - 1, u'v'), &uri));
  EXPECT_FALSE(cookie.ParseServerCookie(name + u'=' + String(IdCookieMaxNameValueSize, u'v'), &uri));
  // An attribute value over its bound is dropped, the cookie kept.
  ASSERT_TRUE(cookie.ParseServerCookie(u"n=v; Path=/" + String(IdCookieMaxAttributeSize, u'p'), &uri));
  EXPECT_EQ(cookie.Path(), u"/");
  ASSERT_TRUE(cookie.ParseServerCookie(u"n=v; Path=/" + String(IdCookieMaxAttributeSize - 2, u'p'), &uri));
  // A path of max - 1 characters is kept whole.
  EXPECT_EQ(cookie.Path().size(), static_cast<size_t>(IdCookieMaxAttributeSize - 1));
}

TEST_F(CookieTest, MatchingRoutines) {
  // Domain matching ignores case and needs the match to start at a dot boundary, so ax.test does
  // not match x.test.
  EXPECT_TRUE(CookieDomainMatches(u"A.x.test", u"X.TEST"));
  // An IP address matches only itself, never as a suffix of a longer one.
  EXPECT_TRUE(CookieDomainMatches(u"1.2.3.4", u"1.2.3.4"));
  EXPECT_FALSE(CookieDomainMatches(u"1.2.3.4", u"2.3.4"));
  EXPECT_FALSE(CookieDomainMatches(u"a.x.test", u""));
  EXPECT_FALSE(CookieDomainMatches(u"", u"x.test"));
  EXPECT_FALSE(CookieDomainMatches(u"ax.test", u"x.test"));

  // A cookie path matches when it equals the request path, or is a prefix that ends in a slash or
  // is followed by one; case counts.
  EXPECT_TRUE(CookiePathMatches(u"/foo", u"/foo"));
  EXPECT_TRUE(CookiePathMatches(u"/foo/bar", u"/foo"));
  EXPECT_TRUE(CookiePathMatches(u"/foo/bar", u"/foo/"));
  EXPECT_FALSE(CookiePathMatches(u"/foobar", u"/foo"));
  // The request /foo is shorter than /foo/ and so does not lie inside it.
  EXPECT_FALSE(CookiePathMatches(u"/foo", u"/foo/"));
  EXPECT_FALSE(CookiePathMatches(u"/Foo", u"/foo"));
  EXPECT_TRUE(CookiePathMatches(u"/anything", u"/"));

  // The default path is the request path up to, not including, its last slash; when there is no
  // slash after the first one, or none at all, it is "/".
  const std::pair<const char16_t*, const char16_t*> defaults[] = {{u"http://h/a/b/c.html", u"/a/b"},
                                                                  {u"http://h/a/b/", u"/a/b"},
                                                                  {u"http://h/a", u"/"},
                                                                  {u"http://h/", u"/"},
                                                                  {u"http://h", u"/"},
                                                                  {u"http://h/a/", u"/a"}};
  for (const auto& [url, path] : defaults) EXPECT_EQ(CookieDefaultPath(TIdURI(url)), path) << Utf8(url);
}

TEST(PublicSuffix, ListAndRegistrableDomains) {
  // Asserted first, since without the loaded list the checks below would prove nothing.
  ASSERT_TRUE(PublicSuffixListLoaded());
  // Case and a trailing dot do not stop a suffix from matching.
  for (const char16_t* suffix : {u"com", u"CO.UK", u"github.io", u"test", u"localhost", u"com."}) {
    EXPECT_TRUE(IsPublicSuffix(suffix)) << Utf8(suffix);
  }
  for (const char16_t* domain : {u"example.com", u"example.co.uk", u"x.test"}) {
    EXPECT_FALSE(IsPublicSuffix(domain)) << Utf8(domain);
  }
  // An empty name counts as a public suffix.
  EXPECT_TRUE(IsPublicSuffix(u""));
  // The registrable domain is the public suffix plus one label, in lower case: A.B.Example.co.uk
  // gives example.co.uk, while a suffix on its own or an IP address comes back as given.
  EXPECT_EQ(RegistrableDomain(u"A.B.Example.co.uk"), u"example.co.uk");
  EXPECT_EQ(RegistrableDomain(u"co.uk"), u"co.uk");
  EXPECT_EQ(RegistrableDomain(u"1.2.3.4"), u"1.2.3.4");
}

// --- The "Set-Cookie" form, and what servers read from clients --------------------

TEST_F(CookieTest, ServerCookieText) {
  TIdCookie cookie;
  cookie.SetCookieName(u"id");
  cookie.SetValue(u"42");
  // With only a name and a value, the server form has no attributes.
  EXPECT_EQ(cookie.ServerCookie(), u"id=42");
  cookie.SetPath(u"/app");
  cookie.SetDomain(u"x.test");
  cookie.SetSecure(true);
  cookie.SetHttpOnly(true);
  cookie.SetExpires(IncSecond(kStart, 3600));
  const String text = cookie.CookieText();
  // Max-Age is counted from the fixed clock: one hour after kStart gives 3600.
  EXPECT_EQ(text.substr(0, text.find(u"; Expires=")),
            u"id=42; Path=/app; Domain=x.test; Secure; HttpOnly; Max-Age=3600");
  // A cookie date with dashes, which the cookie-date reader takes back.
  const String date = text.substr(text.find(u"; Expires=") + 10);
  // In "Sun, 06-Nov-...", character 7 is the dash after the day.
  EXPECT_EQ(date.substr(7, 1), u"-");
  // The written date must read back to the same moment through the cookie-date reader.
  EXPECT_TRUE(SameDateTime(CookieDateToLocalTime(date), cookie.Expires())) << Utf8(date);

  // An expiry long past has no Max-Age, and its date stays in the calendar.
  cookie.SetExpires(MinDateTime);
  // An expiry in the distant past gives no Max-Age but still an Expires date.
  EXPECT_EQ(cookie.ServerCookie().find(u"Max-Age"), String::npos);
  EXPECT_NE(cookie.ServerCookie().find(u"Expires="), String::npos);
  cookie.SetExpires(MaxDateTime);
  EXPECT_NE(cookie.ServerCookie().find(u"9999"), String::npos);
}

TEST_F(CookieTest, ClientCookies) {
  const struct {
    const char16_t* Text;
    bool Parsed;
    const char16_t* Name;
    const char16_t* Value;
  } rows[] = {
      {u"a=1", true, u"a", u"1"},         {u"  a  =  1  ; b=2", true, u"a", u"1"},
      {u"a=\"x;y\"", true, u"a", u"x;y"}, {u"flag", true, u"flag", u""},
      {u"a=", true, u"a", u""},           {u"", false, u"", u""},
      {u"  ; a=1", false, u"", u""},      {u"=1", false, u"", u""},
  };
  // Only the first pair of a Cookie line is read, so "a=1; b=2" gives a. Quotes around a value are
  // removed and a semicolon inside them does not split it; a bare name gets an empty value; an
  // empty line, a leading semicolon or a missing name fails.
  for (const auto& row : rows) {
    TIdCookie cookie;
    EXPECT_EQ(cookie.ParseClientCookie(row.Text), row.Parsed) << Utf8(row.Text);
    if (!row.Parsed) continue;
    EXPECT_EQ(cookie.CookieName(), row.Name) << Utf8(row.Text);
    EXPECT_EQ(cookie.Value(), row.Value) << Utf8(row.Text);
  }

  TIdCookies store(nullptr);
  // The empty segment in ";;" is skipped, giving a, b and c; the list adds d and e, for 5 in all.
  store.AddClientCookies(u"a=1; b=2;; c=3");
  TStringList more;
  more.Add(u"d=4; e=5");
  store.AddClientCookies(more);
  ASSERT_EQ(store.Count(), 5);
  EXPECT_EQ(store[1]->ClientCookie(), u"b=2");
  // Lookup by name ignores case; the second argument is where the search starts, so starting at 1
  // passes over a at index 0.
  EXPECT_EQ(store.GetCookieIndex(u"E"), 4);
  EXPECT_EQ(store.GetCookieIndex(u"a", 1), -1);
  EXPECT_EQ(store.AddClientCookie(u"bad=a\x01"
                                  u"b"),
            nullptr);
}

// --- The store -------------------------------------------------------------------------

TEST_F(CookieTest, ReplacementKeepsCreationTimeAndPlace) {
  TIdCookieManager manager;
  Set(manager, u"http://h.test/", u"a=1");
  Set(manager, u"http://h.test/", u"b=2");
  Advance(60);
  // a is replaced, not added again: it keeps index 0 and its creation time of kStart, although the
  // clock has moved 60 seconds.
  Set(manager, u"http://h.test/", u"a=3");
  TIdCookies* store = manager.CookieCollection();
  ASSERT_EQ(store->Count(), 2);
  EXPECT_EQ(store->Cookies(0)->ClientCookie(), u"a=3");
  EXPECT_EQ(store->Cookies(0)->CreatedAt(), kStart);
  TIdCookieList* list = store->LockCookieList(caRead);
  EXPECT_EQ(list->Cookies(0)->ClientCookie(), u"a=3");
  EXPECT_EQ(list->Count(), 2);
  store->UnlockCookieList(caRead);
  // Same creation time as b: the stored order decides.
  EXPECT_EQ(Send(manager, u"http://h.test/"), "a=3; b=2");
}

TEST_F(CookieTest, SendingUpdatesLastAccessedAndKeepsOtherCookieHeaders) {
  TIdCookieManager manager;
  Set(manager, u"http://h.test/", u"a=1");
  Set(manager, u"http://other.test/", u"b=1");
  Advance(30);
  TIdURI uri(u"http://h.test/");
  TIdHeaderList headers(QuoteHTTP);
  // A Cookie header already present is kept, and the manager's cookies go into a second value
  // after it.
  headers.AddValue(u"Cookie", u"own=1");
  manager.GenerateClientCookies(&uri, false, &headers);
  TStringList values;
  headers.Extract(u"Cookie", &values);
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values[1], u"a=1");
  TIdCookies* store = manager.CookieCollection();
  // Only the cookie that was sent moves its LastAccessed to the current clock, while b on
  // other.test keeps kStart. The domain lookup ignores case but needs that exact domain, so b is
  // not found under h.test.
  EXPECT_EQ(store->GetCookieByNameAndDomain(u"a", u"h.test")->LastAccessed(), FNow.load());
  EXPECT_EQ(store->GetCookieByNameAndDomain(u"b", u"OTHER.test")->LastAccessed(), kStart);
  EXPECT_EQ(store->GetCookieByNameAndDomain(u"b", u"h.test"), nullptr);
}

TEST_F(CookieTest, ExpiredCookiesGoWhenHeadersAreBuilt) {
  TIdCookieManager manager;
  Set(manager, u"http://h.test/", u"short=1; Max-Age=10");
  Set(manager, u"http://h.test/", u"long=1; Max-Age=100");
  Set(manager, u"http://other.test/", u"elsewhere=1; Max-Age=10");
  Advance(11);
  // After 11 seconds both 10-second cookies have expired, and building one request's header clears
  // them from the whole store, other.test's included, leaving only long.
  EXPECT_EQ(Send(manager, u"http://h.test/"), "long=1");
  EXPECT_EQ(manager.CookieCollection()->Count(), 1);
}

TEST_F(CookieTest, BoundsDropTheLeastRecentlyUsed) {
  TIdCookieManager manager;
  TIdCookies* store = manager.CookieCollection();
  // These are the defaults before the test lowers them.
  EXPECT_EQ(store->MaxCookiesPerDomain(), 50);
  EXPECT_EQ(store->MaxCookies(), 3000);
  store->SetMaxCookiesPerDomain(3);
  store->SetMaxCookies(5);

  // Per registrable domain: a.x.test and b.x.test share x.test's three places.
  Set(manager, u"http://a.x.test/", u"one=1");
  Advance(1);
  Set(manager, u"http://b.x.test/", u"two=2");
  Advance(1);
  Set(manager, u"http://a.x.test/", u"three=3");
  Advance(1);
  // one, two and three were created at t0, t1 and t2; sending at t3 touches one and three, so two
  // is the least recently used and four pushes it out.
  EXPECT_EQ(Send(manager, u"http://a.x.test/"), "one=1; three=3"); // both used now
  Advance(1);
  Set(manager, u"http://a.x.test/", u"four=4");
  EXPECT_EQ(store->Count(), 3);
  EXPECT_EQ(store->GetCookieIndex(u"two"), -1);
  EXPECT_EQ(Send(manager, u"http://a.x.test/"), "one=1; three=3; four=4");

  // In all: other sites fill the store and the oldest unused go first.
  Advance(1);
  Set(manager, u"http://y.test/", u"y=1");
  Advance(1);
  Set(manager, u"http://z.test/", u"z=1");
  Advance(1);
  Set(manager, u"http://w.test/", u"w=1");
  EXPECT_EQ(store->Count(), 5);
  // three, four, y and z fill four of the five places. Adding w goes over the bound of five, and
  // one, the oldest of the cookies last sent together at t4, is dropped.
  EXPECT_EQ(store->GetCookieIndex(u"one"), -1);
  EXPECT_NE(store->GetCookieIndex(u"w"), -1);

  // Expired cookies go before any live one.
  store->SetMaxCookies(3000);
  store->SetMaxCookiesPerDomain(2);
  Set(manager, u"http://v.test/", u"old=1; Max-Age=5");
  Set(manager, u"http://v.test/", u"young=1; Max-Age=500");
  Advance(10);
  Set(manager, u"http://v.test/", u"new=1");
  // With two places per domain, old has expired by the time new arrives, so it goes instead of
  // young even though both were set together.
  EXPECT_EQ(Send(manager, u"http://v.test/"), "young=1; new=1");

  // Refusing a hostile flood: the store stays bounded.
  store->SetMaxCookiesPerDomain(50);
  for (int i = 0; i < 500; ++i) Set(manager, u"http://flood.test/", u"c" + IntToStr(i) + u"=1");
  // Seven cookies remain from above (three, four, y, z, w, young, new), and flood.test keeps 50 of
  // its 500, making 57.
  EXPECT_EQ(store->Count(), 7 + 50);
}

TEST_F(CookieTest, EventsAndCopies) {
  std::vector<std::string> seen;
  {
    // The create handler runs from the constructor, while the store is still empty.
    TIdCookieManager manager(nullptr, [&](TObject*, TIdCookies* ACookies) {
      seen.push_back("create " + std::to_string(ACookies->Count()));
    });
    manager.SetOnDestroy([&](TObject*, TIdCookies* ACookies) {
      seen.push_back("destroy " + std::to_string(ACookies->Count()));
    });
    manager.SetOnNewCookie([&](TObject*, TIdCookie* ACookie, bool& VAccept) {
      seen.push_back("new " + Utf8(ACookie->CookieName()));
      // Refusing tracker keeps it out of the store. The line "broken" has no '=' and raises no
      // event, which is why the expected list holds no entry for it.
      VAccept = ACookie->CookieName() != u"tracker";
    });
    Set(manager, u"http://h.test/", u"tracker=1");
    Set(manager, u"http://h.test/", u"keep=1");
    Set(manager, u"http://h.test/", u"gone=1; Max-Age=5");
    Set(manager, u"http://h.test/", u"broken");
    EXPECT_EQ(Send(manager, u"http://h.test/"), "keep=1; gone=1");

    TIdCookieManager other;
    // Copying into other raises no events, since other has no handlers; copying other into itself
    // leaves its two cookies as they were.
    other.AddCookies(&manager);
    EXPECT_EQ(Send(other, u"http://h.test/"), "keep=1; gone=1");
    other.AddCookies(&other);
    EXPECT_EQ(other.CookieCollection()->Count(), 2);

    TIdCookie loose;
    loose.SetCookieName(u"copied");
    other.CopyCookie(&loose); // no domain: not stored
    loose.SetDomain(u"h.test");
    loose.SetHostOnly(true);
    loose.SetPath(u"/");
    // Now host-only, with a domain and a path, the hand-made cookie is taken, and its empty value
    // is sent as "copied=".
    manager.CopyCookie(&loose);
    EXPECT_EQ(Send(manager, u"http://h.test/"), "keep=1; gone=1; copied=");

    TIdCookies assigned(nullptr);
    assigned.Assign(other.CookieCollection());
    EXPECT_EQ(assigned.Count(), 2);
    // Moving on 10 seconds uses up gone's five, so when the block ends the manager is destroyed
    // holding keep and copied: "destroy 2".
    Advance(10);
  }
  const std::vector<std::string> expected = {"create 0", "new tracker", "new keep",
                                             "new gone", "new copied",  "destroy 2"};
  EXPECT_EQ(seen, expected);
}

TEST_F(CookieTest, DeletedCookiesLeaveTheList) {
  TIdCookies store(nullptr);
  TIdURI uri(u"http://h.test/");
  ASSERT_NE(store.AddServerCookie(u"a=1", &uri), nullptr);
  TIdCookie* b = store.AddServerCookie(u"b=1", &uri);
  ASSERT_NE(b, nullptr);
  // Deleting a stored cookie removes it from the locked list.
  delete b;
  TIdCookieList* list = store.LockCookieList(caReadWrite);
  EXPECT_EQ(list->Count(), 1);
  store.UnlockCookieList(caReadWrite);
  store.Delete(0);
  EXPECT_EQ(store.LockCookieList(caRead)->Count(), 0);
  store.UnlockCookieList(caRead);

  // An item made with Add joins the list once stored.
  TIdCookie* item = store.Add();
  ASSERT_TRUE(item->ParseServerCookie(u"c=1", &uri));
  EXPECT_EQ(store.LockCookieList(caRead)->Count(), 0);
  store.UnlockCookieList(caRead);
  ASSERT_TRUE(store.AddCookie(item, &uri));
  EXPECT_EQ(store.LockCookieList(caRead)->Count(), 1);
  store.UnlockCookieList(caRead);
  store.Clear();
  EXPECT_EQ(store.Count(), 0);
}

// --- Readers and a writer at once (meant for the sanitizer build) ----------------

TEST_F(CookieTest, ConcurrentReadersAndWriter) {
  TIdCookieManager manager;
  // Every cookie written below falls under x.test, and 20 places are exactly what the writer
  // leaves behind.
  manager.CookieCollection()->SetMaxCookiesPerDomain(20);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      // Odd readers send secure requests to a.x.test and even ones send plain requests to
      // b.x.test, so both the domain cookies and the Secure host-only ones are read while they are
      // being written.
      TIdURI uri(r % 2 ? u"https://a.x.test/p/q" : u"http://b.x.test/p/");
      while (!stop.load()) {
        TIdHeaderList list(QuoteHTTP);
        manager.GenerateClientCookies(&uri, r % 2 == 1, &list);
        manager.CookieCollection()->GetCookieIndex(u"c7", u"x.test");
      }
    });
  }
  TIdURI uri(u"https://a.x.test/p/q");
  for (int i = 0; i < 2000; ++i) {
    const String name = u"c" + IntToStr(i % 40);
    // Because 40 is a multiple of 4, each name always lands in the same case: c0, c4, ... get v as
    // domain cookies, c1, c5, ... get w as Secure host-only ones, c2, c6, ... are only ever
    // deleted, and c3, c7, ... are never set, which leaves 10 + 10 = 20.
    switch (i % 4) {
    case 0:
      manager.AddServerCookie(name + u"=v; Domain=x.test; Path=/p", &uri);
      break;
    case 1:
      manager.AddServerCookie(name + u"=w; Secure", &uri);
      break;
    case 2:
      manager.AddServerCookie(name + u"=x; Max-Age=0; Domain=x.test; Path=/p", &uri);
      break;
    default:
      Advance(1);
      break;
    }
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  // Every name was last written as a domain cookie (v) or a Secure one (w);
  // replacements kept their places.
  EXPECT_EQ(manager.CookieCollection()->Count(), 20);
  std::string expected;
  for (int i = 0; i < 40; i += 4) {
    // v (path /p) and w (default path /p, from /p/q) have paths of the same length, so the order
    // is that of first creation: c0, c1, c4, c5, ... up to c36, c37.
    expected += (i ? "; c" : "c") + std::to_string(i) + "=v; c" + std::to_string(i + 1) + "=w";
  }
  EXPECT_EQ(Send(manager, u"https://a.x.test/p/q"), expected);
}

} // namespace
