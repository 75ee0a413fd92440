// Fuzz target: "Set-Cookie" values from the wire, read for a fixed set of
// request URLs and stored in one store, which then builds "Cookie" headers.
//
// The input is 8-bit text; lines are separate "Set-Cookie" values, and the
// first byte picks the URL they arrive for. Nothing may raise. A cookie that
// parses has a name, a domain and a path beginning with '/', fits the size
// bounds and holds no line break; a stored one is sent back to its own URL
// when its path covers the URL's, unless it is Secure and the URL plain; every header built holds no line
// break; and the store stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "http/IdCookie.h"
#include "http/IdCookieManager.h"
#include "protocol/IdHeaderList.h"
#include "protocol/IdURI.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "SetCookie: check failed: %s\n", AWhat);
  std::abort();
}

const char16_t* const kURLs[] = {u"http://h.x.test/a/b.html", u"https://www.example.co.uk/",
                                 u"http://1.2.3.4/p/", u"ftp://h.x.test/", u"https://H.X.Test./dir/"};

void CheckCookie(const TIdCookie& ACookie) {
  Require(!ACookie.CookieName().empty(), "a parsed cookie has a name");
  Require(!ACookie.Domain().empty(), "a parsed cookie has a domain");
  Require(!ACookie.Path().empty() && ACookie.Path()[0] == u'/', "a parsed cookie's path begins with '/'");
  Require(ACookie.CookieName().size() + ACookie.Value().size() <=
              static_cast<size_t>(IdCookieMaxNameValueSize),
          "name and value within their bound");
  Require(ACookie.ClientCookie().find_first_of(u"\r\n") == String::npos, "no line break in a cookie");
  Require(ACookie.Expires() != 0, "a parsed cookie has an expiry");
  ACookie.ServerCookie();
}

void Run(const String& AText, size_t AFirstURL) {
  TIdCookieManager manager;
  manager.CookieCollection()->SetMaxCookiesPerDomain(4);
  manager.CookieCollection()->SetMaxCookies(6);
  size_t start = 0;
  size_t line = 0;
  while (start <= AText.size()) {
    size_t end = AText.find(u'\n', start);
    if (end == String::npos) end = AText.size();
    const String value = AText.substr(start, end - start);
    TIdURI uri(kURLs[(AFirstURL + line) % std::size(kURLs)]);
    TIdCookie probe;
    if (probe.ParseServerCookie(value, &uri)) {
      CheckCookie(probe);
      const bool secure = SameText(uri.Protocol(), u"https");
      if (!probe.IsExpired() && CookiePathMatches(CookieRequestPath(uri), probe.Path()) &&
          (!probe.Secure() || secure) && (!probe.HttpOnly() || SameText(uri.Protocol(), u"http") || secure)) {
        Require(probe.IsAllowed(&uri, secure), "a fresh cookie goes back to its own URL");
      }
    }
    manager.AddServerCookie(value, &uri);
    start = end + 1;
    ++line;
  }
  Require(manager.CookieCollection()->Count() <= 6, "the store stays within its bound");
  for (const char16_t* url : kURLs) {
    TIdURI uri(url);
    TIdHeaderList headers(QuoteHTTP);
    manager.GenerateClientCookies(&uri, SameText(uri.Protocol(), u"https"), &headers);
    Require(headers.Count() <= 1, "one Cookie header at most");
    Require(headers.Values(u"Cookie").find_first_of(u"\r\n") == String::npos, "the header is one line");
  }
  TIdCookies clients(nullptr);
  clients.AddClientCookies(AText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > (1u << 14)) return 0;
  String text;
  text.reserve(ASize - 1);
  for (size_t i = 1; i < ASize; ++i) text += static_cast<Char>(AData[i]);
  try {
    Run(text, AData[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "SetCookie: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
