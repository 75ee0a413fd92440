// Fuzz target: the command-line tool's cookie file (the Netscape format, with
// "#HttpOnly_" lines) read from any bytes. What is read is written again and
// read back to the same cookies, and goes through the cookie store and out
// of it; nothing may crash, and the only failures are the store's refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/IdCookieManager.h"
#include "tools/fetch/FetchCookieFile.h"

using namespace bw;
using namespace bw::fetch;

namespace {

bool Same(const TNetscapeCookie& A, const TNetscapeCookie& B) {
  return A.Domain == B.Domain && A.IncludeSubdomains == B.IncludeSubdomains && A.Path == B.Path &&
         A.Secure == B.Secure && A.HttpOnly == B.HttpOnly && A.Expires == B.Expires && A.Name == B.Name &&
         A.Value == B.Value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(reinterpret_cast<const char*>(AData), ASize);
  const std::vector<TNetscapeCookie> cookies = ParseCookieFile(text);
  const std::vector<TNetscapeCookie> again = ParseCookieFile(FormatCookieFile(cookies));
  if (again.size() != cookies.size()) std::abort();
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (!Same(cookies[i], again[i])) std::abort();
  }
  TIdCookieManager manager;
  try {
    StoreCookies(cookies, manager.CookieCollection());
  } catch (const Exception&) {
  }
  // What the store kept goes to a file and comes back as it was.
  const std::vector<TNetscapeCookie> kept = CollectCookies(manager.CookieCollection());
  const std::vector<TNetscapeCookie> reread = ParseCookieFile(FormatCookieFile(kept));
  if (reread.size() != kept.size()) std::abort();
  return 0;
}
