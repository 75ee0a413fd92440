// Fuzz target: bytes from the wire read as an NTLM challenge message.
//
// Parsing either raises EIdNTLMChallengeError or gives fields that all lie
// inside the message; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "auth/IdNTLM.h"

namespace {

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "NTLMChallenge: check failed: %s\n", AWhat);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > (1u << 17)) return 0;
  const bw::TIdBytes message(AData, AData + ASize);
  try {
    const bw::TIdNTLMChallenge challenge = bw::ParseNTLMChallenge(message);
    Require(ASize >= bw::NTLMChallengeHeaderMin, "a message shorter than its header is refused");
    Require(challenge.TargetName.size() <= ASize && challenge.TargetInfo.size() <= ASize,
            "fields are no longer than the message");
    Require(challenge.TargetInfo.empty() || ASize >= 48, "target information only with the long header");
    Require(std::equal(challenge.ServerChallenge.begin(), challenge.ServerChallenge.end(), AData + 24),
            "the server challenge is bytes 24 to 31");
  } catch (const bw::EIdNTLMChallengeError&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "NTLMChallenge: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
