// The list is loaded once and never changes afterwards, so lookups take no
// lock: the library's look-up calls only read the loaded context.
#include "http/IdPublicSuffix.h"

#include <libpsl.h>

#include <string>

#include "protocol/IdGlobalProtocols.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

class TSuffixList {
public:
  TSuffixList() {
    // The newest of the distribution's list file and the library's own copy.
    FLoaded = psl_latest(nullptr);
    FContext = FLoaded ? FLoaded : psl_builtin();
  }
  ~TSuffixList() {
    if (FLoaded) psl_free(FLoaded);
  }
  TSuffixList(const TSuffixList&) = delete;
  TSuffixList& operator=(const TSuffixList&) = delete;

  const psl_ctx_t* Context() const { return FContext; }

private:
  psl_ctx_t* FLoaded = nullptr;
  const psl_ctx_t* FContext = nullptr;
};

const TSuffixList& SuffixList() {
  static const TSuffixList list;
  return list;
}

// The domain as the library reads it: UTF-8, lower case, without a trailing
// dot. Empty when the text cannot be normalised.
std::string Normalized(const String& ADomain) {
  String domain = ADomain;
  if (!domain.empty() && domain.back() == u'.') domain.pop_back();
  const std::string utf8 = Utf8(LowerCase(domain));
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return std::string();
  char* lower = nullptr;
  if (psl_str_to_utf8lower(utf8.c_str(), nullptr, nullptr, &lower) != PSL_SUCCESS || !lower) {
    psl_free_string(lower);
    return std::string();
  }
  std::string result(lower);
  psl_free_string(lower);
  return result;
}

} // namespace

bool PublicSuffixListLoaded() { return SuffixList().Context() != nullptr; }

bool IsPublicSuffix(const String& ADomain) {
  const psl_ctx_t* context = SuffixList().Context();
  if (!context) return true;
  const std::string domain = Normalized(ADomain);
  if (domain.empty()) return true;
  return psl_is_public_suffix2(context, domain.c_str(), PSL_TYPE_ANY) != 0;
}

String RegistrableDomain(const String& AHost) {
  const psl_ctx_t* context = SuffixList().Context();
  const String host = LowerCase(AHost);
  // An address has no registry above it, whatever its last number says.
  if (!context || !LooksLikeHostName(host)) return host;
  const std::string domain = Normalized(AHost);
  if (domain.empty()) return host;
  const char* registrable = psl_registrable_domain(context, domain.c_str());
  return registrable ? UTF8Decode(registrable) : host;
}

} // namespace bw
