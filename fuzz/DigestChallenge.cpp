// Fuzz target: a WWW-Authenticate value from the wire, read for its Digest
// challenges and answered.
//
// Parsing never raises. Answering raises only EIdInvalidAlgorithm (no
// algorithm this process can compute); an answer is one line that starts with
// "Digest username" and carries the response.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "auth/IdAuthenticationDigest.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "DigestChallenge: check failed: %s\n", AWhat);
  std::abort();
}

void Answer(const String& AText) {
  TIdDigestAuthentication digest;
  digest.AuthParams()->Add(AText);
  digest.SetUsername(u"user");
  digest.SetPassword(u"secret");
  digest.SetCNonceSource([] { return String(u"0123456789abcdef"); });
  digest.SetRequest(u"GET", u"/index.html");
  TIdAuthWhatsNext next = wnFail;
  try {
    next = digest.Next();
  } catch (const EIdInvalidAlgorithm&) {
    return;
  }
  if (next != wnDoRequest) return;
  const String value = digest.Authentication();
  Require(value.rfind(u"Digest username", 0) == 0, "the answer starts with the user name");
  Require(value.find(u", response=\"") != String::npos, "the answer carries the response");
  Require(value.find(u'\r') == String::npos && value.find(u'\n') == String::npos, "the answer is one line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > (1u << 16)) return 0;
  const String text = UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  try {
    const auto challenges = ParseDigestChallenges(text);
    Require(challenges.size() <= text.size(), "no more challenges than characters");
    Answer(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DigestChallenge: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
