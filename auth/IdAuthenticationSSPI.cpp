#include "auth/IdAuthenticationSSPI.h"

#include "auth/IdAuthenticationNTLM.h"
#include "mime/IdCoderMIME.h"

namespace bw {

TIdSSPINTLMAuthentication::TIdSSPINTLMAuthentication() : TIdSSPINTLMAuthentication(u"NTLM", u"NTLM") {}

TIdSSPINTLMAuthentication::TIdSSPINTLMAuthentication(const String& ASchemeName, const String& APackageName)
    : FSchemeName(ASchemeName), FSSPIClient(std::make_unique<TIdSSPIClient>(APackageName)) {}

void TIdSSPINTLMAuthentication::SetUsername(const String& AValue) {
  const size_t slash = AValue.find(u'\\');
  if (slash == String::npos) {
    TIdAuthentication::SetUsername(AValue);
    return;
  }
  SetDomain(AValue.substr(0, slash));
  TIdAuthentication::SetUsername(AValue.substr(slash + 1));
}

void TIdSSPINTLMAuthentication::Reset() {
  TIdAuthentication::Reset();
  FNTLMInfo.clear();
  FAnswer.clear();
  FMoreExpected = false;
}

// Steps: 1, the first token is to be sent; 2, the next token, for the
// server's token, is to be sent; 3, a token went out and the server's answer
// decides. Kerberos may finish with the first token, NTLM takes two, and
// SPNEGO one more leg in either case when the server wants to finish it.
TIdAuthWhatsNext TIdSSPINTLMAuthentication::NextStep() {
  switch (FCurrentStep) {
  case 0:
    // Also with an empty user name: the logged-on user's credentials. When
    // that user has none (no Kerberos ticket, say), the program is asked.
    if (!Start()) return wnAskTheProgram;
    FCurrentStep = 1;
    return wnDoRequest;
  case 3: {
    FNTLMInfo = ServerToken();
    if (FMoreExpected && !FNTLMInfo.empty()) {
      // A provider that refuses the server's token (a rejected logon, no
      // mechanism both sides have) raises with its reason for explicit
      // credentials; the logged-on user's end as refused.
      try {
        FAnswer = NextAnswer();
        FCurrentStep = 2;
        return wnDoRequest;
      } catch (const ESSPIException&) {
        if (!Username().empty()) throw;
      }
    }
    // Challenged again after the last token, or with no token to go on
    // with: the login was refused.
    Reset();
    if (Username().empty()) return wnAskTheProgram;
    SetUsername(String());
    SetPassword(String());
    SetDomain(String());
    return wnFail;
  }
  default:
    return wnDoRequest;
  }
}

String TIdSSPINTLMAuthentication::Authentication() {
  if (FCurrentStep != 1 && FCurrentStep != 2) return String();
  // Handed out once: the token is on its way and the server's answer decides.
  String answer;
  answer.swap(FAnswer);
  FCurrentStep = 3;
  return answer;
}

bool TIdSSPINTLMAuthentication::Start() {
  FNTLMInfo.clear();
  if (!Username().empty()) {
    // Refused explicit credentials (an unknown user, a provider without
    // password support) raise with the provider's reason.
    FSSPIClient->SetCredentials(Domain(), Username(), Password());
    FAnswer = FirstAnswer();
    return true;
  }
  // The provider may find out only when it makes the first token that the
  // logged-on user has no credentials (no ticket in the cache).
  try {
    FSSPIClient->SetCredentialsAsCurrentUser();
    FAnswer = FirstAnswer();
  } catch (const ESSPIException&) {
    Reset();
    return false;
  }
  return true;
}

String TIdSSPINTLMAuthentication::FirstAnswer() {
  const TIdBytes token = FSSPIClient->InitAndBuildFirstToken(TargetName());
  FMoreExpected = FSSPIClient->Context().Status() == GSS_S_CONTINUE_NEEDED;
  return FSchemeName + u" " + TIdEncoderMIME::EncodeBytes(token);
}

String TIdSSPINTLMAuthentication::NextAnswer() {
  bool more = false;
  const TIdBytes token = FSSPIClient->UpdateAndBuildNextToken(TIdDecoderMIME::DecodeBytes(FNTLMInfo), more);
  FNTLMInfo.clear();
  FMoreExpected = FSSPIClient->Context().Status() == GSS_S_CONTINUE_NEEDED;
  // The provider may be done without anything more to say; the server then
  // only needs to see that the exchange goes on.
  return token.empty() ? String() : FSchemeName + u" " + TIdEncoderMIME::EncodeBytes(token);
}

String TIdSSPINTLMAuthentication::ServerToken() const {
  for (int32_t i = 0; i < FAuthParams.Count(); ++i) {
    const String line = Trim(FAuthParams[i]);
    // The scheme word alone or followed by a blank: "Negotiate" must not
    // match "NegotiateX", nor "NTLM" a longer word.
    if (line.size() < FSchemeName.size() || !SameText(line.substr(0, FSchemeName.size()), FSchemeName))
      continue;
    if (line.size() == FSchemeName.size()) return String();
    if (line[FSchemeName.size()] != u' ') continue;
    return Trim(line.substr(FSchemeName.size() + 1));
  }
  return String();
}

String TIdSSPINTLMAuthentication::TargetName() const {
  // A host-based service name; the provider turns it into the server's
  // principal (HTTP/host@REALM for Kerberos).
  return u"HTTP@" + (TargetHost().empty() ? String(u"localhost") : TargetHost());
}

// --- Registration ------------------------------------------------------------------------------

std::vector<std::pair<String, TIdAuthenticationClass>> SSPIAuthSchemes(TSSPIInterface& AInterface) {
  std::vector<std::pair<String, TIdAuthenticationClass>> schemes;
  if (!AInterface.IsAvailable()) return schemes;
  if (AInterface.HasMechanism(GssMechNtlmssp()))
    schemes.emplace_back(u"NTLM", AuthClassOf<TIdSSPINTLMAuthentication>());
  if (AInterface.HasMechanism(GssMechSpnego()))
    schemes.emplace_back(u"Negotiate", AuthClassOf<TIdSSPINegotiateAuthentication>());
  return schemes;
}

std::vector<String> RegisterSSPIAuthSchemes(TSSPIInterface& AInterface) {
  std::vector<String> names;
  for (const auto& [name, scheme] : SSPIAuthSchemes(AInterface)) {
    RegisterAuthScheme(name, scheme);
    names.push_back(name);
  }
  return names;
}

void UnregisterSSPIAuthSchemes() {
  if (FindAuthScheme(u"NTLM") == AuthClassOf<TIdSSPINTLMAuthentication>())
    RegisterAuthScheme(u"NTLM", AuthClassOf<TIdNTLMAuthentication>());
  UnregisterAuthScheme(u"Negotiate");
}

} // namespace bw
