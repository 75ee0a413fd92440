/*
 * Reads and writes Netscape cookie files and moves cookies between that text form and a TIdCookies
 * store. On the way in, ParseCookieFile turns the text into TNetscapeCookie records and
 * StoreCookies adds them to the store. On the way out, CollectCookies reads the store under its
 * read lock, FormatCookieFile renders the records and SaveCookieFile writes the text through
 * ReplaceFile. Expiry is Unix seconds in UTC in the file but a local TDateTime in the store, so it
 * is converted each way.
 */
#include "tools/fetch/FetchCookieFile.h"

#include <cmath>

#include "http/IdCookie.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "tools/fetch/FetchOutput.h"

namespace bw::fetch {

namespace {

constexpr const char kHttpOnlyPrefix[] = "#HttpOnly_";

// Every tab ends a field, so empty fields are kept and n tabs give n + 1 fields: "a\t\tb" gives
// {"a", "", "b"}. A npos count makes substr take the rest of the line.
std::vector<std::string> SplitTabs(const std::string& ALine) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = ALine.find('\t', start);
    fields.push_back(ALine.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Any other spelling, "True" for one, counts as false.
bool IsTrue(const std::string& AText) { return AText == "TRUE" || AText == "true" || AText == "1"; }

// Only 1 to 18 decimal digits are accepted, so there is no sign and stoll cannot overflow (18
// digits stay below 9.2e18); a value such as "-1" or an empty field makes the caller drop the
// line.
bool ParseExpiry(const std::string& AText, int64_t& VValue) {
  if (AText.empty() || AText.size() > 18) return false;
  for (char c : AText) {
    if (c < '0' || c > '9') return false;
  }
  VValue = std::stoll(AText);
  return true;
}

} // namespace

std::vector<TNetscapeCookie> ParseCookieFile(const std::string& AText) {
  std::vector<TNetscapeCookie> cookies;
  size_t start = 0;
  // A file with CRLF line ends loses its trailing '\r' here, and a last line without a '\n' is
  // still read.
  while (start < AText.size()) {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    std::string line = AText.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    TNetscapeCookie cookie;
    // The prefix is tested before the comment rule because it also begins with '#'. For example,
    // "#HttpOnly_.example.com\t..." becomes an HttpOnly cookie whose domain field is
    // ".example.com".
    if (line.rfind(kHttpOnlyPrefix, 0) == 0) {
      cookie.HttpOnly = true;
      line.erase(0, sizeof kHttpOnlyPrefix - 1);
    } else if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> fields = SplitTabs(line);
    // A cookie with an empty value may have lost its last tab.
    if (fields.size() == 6) fields.emplace_back();
    // Only lines with exactly seven fields and a non-empty domain and name are kept, so a value
    // containing a tab drops the whole line.
    if (fields.size() != 7 || fields[0].empty() || fields[5].empty()) continue;
    if (!ParseExpiry(fields[4], cookie.Expires)) continue;
    cookie.Domain = fields[0];
    // One leading dot is removed; whether subdomains get the cookie comes from the second field,
    // not from the dot.
    if (cookie.Domain[0] == '.') cookie.Domain.erase(0, 1);
    // No host name begins so; written again, such a line would read as a
    // comment or as another domain.
    if (cookie.Domain.empty() || cookie.Domain[0] == '.' || cookie.Domain[0] == '#') continue;
    cookie.IncludeSubdomains = IsTrue(fields[1]);
    cookie.Path = fields[2].empty() ? "/" : fields[2];
    cookie.Secure = IsTrue(fields[3]);
    cookie.Name = fields[5];
    cookie.Value = fields[6];
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

// IncludeSubdomains is written both as a leading dot and as TRUE. For example, domain
// "example.com", path "/", not secure, expiry 0, name "a", value "b" gives
// ".example.com\tTRUE\t/\tFALSE\t0\ta\tb", which ParseCookieFile reads back as the same record.
std::string FormatCookieFile(const std::vector<TNetscapeCookie>& ACookies) {
  std::string text = "# Netscape HTTP Cookie File\n# Written by brackwater-fetch. Edit with care.\n\n";
  for (const TNetscapeCookie& c : ACookies) {
    if (c.HttpOnly) text += kHttpOnlyPrefix;
    text += (c.IncludeSubdomains ? "." : "") + c.Domain + "\t" + (c.IncludeSubdomains ? "TRUE" : "FALSE") +
            "\t" + c.Path + "\t" + (c.Secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.Expires) + "\t" +
            c.Name + "\t" + c.Value + "\n";
  }
  return text;
}

void StoreCookies(const std::vector<TNetscapeCookie>& ACookies, TIdCookies* AStore) {
  // Expiry 0 marks a session cookie and is kept; any other expiry at or before the current UTC
  // second is skipped.
  const int64_t now = DateTimeToUnix(NowUTC(), true);
  for (const TNetscapeCookie& c : ACookies) {
    if (c.Expires != 0 && c.Expires <= now) continue;
    TIdCookie* cookie = AStore->Add();
    // The domain is lower-cased in the store. Only cookies with an expiry get a date, converted
    // from UTC Unix seconds to local time, and are marked persistent.
    cookie->SetDomain(LowerCase(UTF8Decode(c.Domain)));
    cookie->SetHostOnly(!c.IncludeSubdomains);
    cookie->SetPath(UTF8Decode(c.Path));
    cookie->SetSecure(c.Secure);
    cookie->SetHttpOnly(c.HttpOnly);
    cookie->SetCookieName(UTF8Decode(c.Name));
    cookie->SetValue(UTF8Decode(c.Value));
    if (c.Expires != 0) {
      cookie->SetExpires(UTCToLocal(UnixToDateTime(c.Expires, true)));
      cookie->SetPersistent(true);
    }
    // Add creates the cookie first; when AddCookie returns false, this function deletes it.
    if (!AStore->AddCookie(cookie, nullptr)) delete cookie;
  }
}

std::vector<TNetscapeCookie> CollectCookies(TIdCookies* AStore) {
  std::vector<TNetscapeCookie> result;
  // The list stays read-locked for the whole loop, and the lock is released on both the normal and
  // the exceptional path.
  TIdCookieList* list = AStore->LockCookieList(caRead);
  try {
    for (TIdCookie* cookie : *list) {
      if (cookie->IsExpired()) continue;
      TNetscapeCookie c;
      c.Domain = Utf8(cookie->Domain());
      c.IncludeSubdomains = !cookie->HostOnly();
      c.Path = cookie->Path().empty() ? "/" : Utf8(cookie->Path());
      c.Secure = cookie->Secure();
      c.HttpOnly = cookie->HttpOnly();
      // A session cookie carries the store's far-off expiry, not a date of its own.
      c.Expires = cookie->Persistent() && cookie->Expires() > 0
                      ? DateTimeToUnix(LocalToUTC(cookie->Expires()), true)
                      : 0;
      c.Name = Utf8(cookie->CookieName());
      c.Value = Utf8(cookie->Value());
      result.push_back(std::move(c));
    }
  } catch (...) {
    AStore->UnlockCookieList(caRead);
    throw;
  }
  AStore->UnlockCookieList(caRead);
  return result;
}

void SaveCookieFile(const std::string& AFileName, TIdCookies* AStore) {
  // Never in place: a write failing half-way would leave a cut cookie file
  // that the next run reads as fewer cookies without a word.
  ReplaceFile(AFileName, FormatCookieFile(CollectCookies(AStore)));
}

} // namespace bw::fetch
