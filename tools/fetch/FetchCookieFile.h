// The Netscape cookie file that -b reads and -c writes: one cookie per line,
// seven fields separated by tabs (domain, whether subdomains get it, path,
// secure, expiry in Unix seconds with 0 for a session cookie, name, value).
// A domain written with the prefix "#HttpOnly_" marks an HttpOnly cookie;
// other lines starting with '#', empty lines and lines with too few fields
// are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw {
class TIdCookies;
}

namespace bw::fetch {

struct TNetscapeCookie {
  std::string Domain; // without a leading '.'
  bool IncludeSubdomains = false;
  std::string Path = "/";
  bool Secure = false;
  bool HttpOnly = false;
  int64_t Expires = 0; // Unix seconds; 0: a session cookie
  std::string Name;
  std::string Value;
};

std::vector<TNetscapeCookie> ParseCookieFile(const std::string& AText);
// The file with its header comment, one line per cookie in the given order.
std::string FormatCookieFile(const std::vector<TNetscapeCookie>& ACookies);

// Stores the cookies in a cookie store as they are (expired ones are left out).
void StoreCookies(const std::vector<TNetscapeCookie>& ACookies, bw::TIdCookies* AStore);
// Every cookie of the store that has not expired, in the store's order.
std::vector<TNetscapeCookie> CollectCookies(bw::TIdCookies* AStore);
// Writes the store's cookies to the file AFileName, whole or not at all (see
// ReplaceFile); EFetchWriteError when that fails.
void SaveCookieFile(const std::string& AFileName, bw::TIdCookies* AStore);

} // namespace bw::fetch
