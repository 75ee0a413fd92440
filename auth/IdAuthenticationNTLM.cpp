/*
 * Implements the client side of the three-leg NTLM handshake. NextStep moves FCurrentStep from 0
 * to 1, 2 and 3. Authentication sends the negotiate message at step 1 and the authenticate message
 * at step 2. Another challenge at step 3 resets the object and fails. The authenticate message
 * decodes the server's NTLM challenge and builds either v1 responses or NTLMv2 responses from the
 * client challenge source and the clock, keeping the v2 session key. The host name taken for the
 * negotiate message is reused in the authenticate message.
 */
#include "auth/IdAuthenticationNTLM.h"

#include <chrono>
#include <random>

#include "protocol/IdGlobalProtocols.h"
#include "mime/IdCoderMIME.h"
#include "tls/IdSSLOpenSSLHeaders.h"

namespace bw {

namespace {

TIdNTLMChallengeBytes RandomChallenge() {
  std::random_device device;
  TIdNTLMChallengeBytes bytes;
  // Each random draw is cut to its low byte.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  return bytes;
}

uint64_t SystemFileTime() {
  // 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
  constexpr uint64_t UnixEpochTicks = 116444736000000000ULL;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Microseconds times ten give 100-nanosecond ticks. The Unix epoch itself maps to exactly
  // UnixEpochTicks.
  return UnixEpochTicks +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10;
}

} // namespace

TIdNTLMAuthentication::TIdNTLMAuthentication()
    : FClientChallengeSource(RandomChallenge), FClock(SystemFileTime) {
  RequireOpenSsl();
}

void TIdNTLMAuthentication::SplitDomainUser(const String& AName, String& VDomain, String& VUser) {
  const size_t slash = AName.find(u'\\');
  if (slash == String::npos) {
    VDomain.clear();
    VUser = AName;
  } else {
    VDomain = AName.substr(0, slash);
    VUser = AName.substr(slash + 1);
  }
}

void TIdNTLMAuthentication::SetUsername(const String& AValue) {
  // An unchanged name skips the split.
  if (AValue == Username()) return;
  TIdAuthentication::SetUsername(AValue);
  SplitDomainUser(AValue, FDomain, FUser);
}

void TIdNTLMAuthentication::Reset() {
  TIdAuthentication::Reset();
  FNTLMInfo.clear();
}

TIdAuthWhatsNext TIdNTLMAuthentication::NextStep() {
  switch (FCurrentStep) {
  case 0:
    if (Username().empty()) return wnAskTheProgram;
    FCurrentStep = 1;
    return wnDoRequest;
  case 1:
    FCurrentStep = 2;
    return wnDoRequest;
  case 2:
    FCurrentStep = 3;
    return wnDoRequest;
  case 3:
    // Challenged again after the authenticate message: the login was refused.
    Reset();
    return wnFail;
  default:
    return wnDoRequest;
  }
}

String TIdNTLMAuthentication::Authentication() {
  switch (FCurrentStep) {
  case 1:
    // Kept in FHost so that the authenticate message names the same host.
    FHost = LocalComputerName();
    return u"NTLM " + BuildNegotiateMessage(FDomain, FHost);
  case 2:
    return u"NTLM " + AuthenticateMessage();
  default:
    return String();
  }
}

String TIdNTLMAuthentication::AuthenticateMessage() {
  // The challenge is read once per handshake: for a line such as "NTLM abc=", FNTLMInfo becomes
  // "abc=".
  if (FNTLMInfo.empty()) {
    String challenge = ChallengeFor(u"NTLM");
    const size_t blank = challenge.find(u' ');
    FNTLMInfo = blank == String::npos ? String() : Trim(challenge.substr(blank + 1));
  }
  if (FNTLMInfo.empty()) {
    // With no server token there is nothing to answer, so the handshake is reset and aborted.
    Reset();
    throw EAbort(String());
  }
  const TIdNTLMChallenge challenge = ParseNTLMChallenge(TIdDecoderMIME::DecodeBytes(FNTLMInfo));
  if (!FUseNTLMv2) {
    FSessionKey.clear();
    return BuildAuthenticateMessage(FDomain, FHost, FUser, challenge.ServerChallenge, Password());
  }
  // A server that sends its time wants it used, and then has no use for the
  // LMv2 response: zeros go in its place.
  const uint64_t time = challenge.HasTimestamp ? challenge.Timestamp : FClock();
  const TIdNTLMv2Responses responses =
      NTLMv2Responses(NTOWFv2(Password(), FUser, FDomain), challenge.ServerChallenge,
                      FClientChallengeSource(), time, challenge.TargetInfo);
  FSessionKey = responses.SessionKey;
  // Twenty-four zero bytes stand in for the LMv2 response whenever the server sent its time.
  const TIdBytes lm = challenge.HasTimestamp ? TIdBytes(24, 0) : responses.Lm;
  return TIdEncoderMIME::EncodeBytes(BuildAuthenticateMessageBytes(FDomain, FHost, FUser, lm, responses.Nt));
}

} // namespace bw
