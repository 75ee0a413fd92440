// Fuzz target: a WWW-Authenticate value from the wire, split into its
// challenges.
//
// Parsing never raises. Every challenge has a scheme name, and one with a
// token68 has no parameters. Written out again (every value as a quoted
// string) and read back, the challenges are the same, unless a value holds a
// control character, which a quoted string cannot carry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "auth/IdAuthChallenge.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "AuthChallenges: check failed: %s\n", AWhat);
  std::abort();
}

bool HasControl(const String& AText) {
  for (Char c : AText) {
    if ((c < 0x20 && c != u'\t') || c == 0x7F) return true;
  }
  return false;
}

String Written(const std::vector<TIdAuthChallenge>& AChallenges) {
  String out;
  for (const TIdAuthChallenge& challenge : AChallenges) {
    if (!out.empty()) out += u", ";
    out += challenge.Scheme;
    if (!challenge.Token68.empty()) out += u" " + challenge.Token68;
    for (size_t i = 0; i < challenge.Params.size(); ++i) {
      out += (i == 0 ? u" " : u", ") + challenge.Params[i].Name + u"=" +
             AuthQuotedString(challenge.Params[i].Value);
    }
  }
  return out;
}

void Check(const String& AText) {
  const std::vector<TIdAuthChallenge> challenges = ParseAuthChallenges(AText);
  Require(challenges.size() <= AText.size(), "no more challenges than characters");
  bool control = false;
  for (const TIdAuthChallenge& challenge : challenges) {
    Require(!challenge.Scheme.empty(), "a scheme name");
    Require(challenge.Token68.empty() || challenge.Params.empty(), "a token68 or parameters");
    for (const TIdAuthParam& param : challenge.Params) {
      Require(!param.Name.empty(), "a parameter name");
      control = control || HasControl(param.Value);
    }
  }
  if (control) return;
  const std::vector<TIdAuthChallenge> again = ParseAuthChallenges(Written(challenges));
  Require(again.size() == challenges.size(), "as many challenges read back");
  for (size_t i = 0; i < again.size(); ++i) {
    Require(again[i].Scheme == challenges[i].Scheme, "the scheme read back");
    Require(again[i].Token68 == challenges[i].Token68, "the token68 read back");
    Require(again[i].Params.size() == challenges[i].Params.size(), "as many parameters read back");
    for (size_t j = 0; j < again[i].Params.size(); ++j) {
      Require(again[i].Params[j].Name == challenges[i].Params[j].Name, "the parameter name read back");
      Require(again[i].Params[j].Value == challenges[i].Params[j].Value, "the parameter value read back");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > (1u << 16)) return 0;
  try {
    Check(UTF8Decode(std::string_view(reinterpret_cast<const char*>(AData), ASize)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "AuthChallenges: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
