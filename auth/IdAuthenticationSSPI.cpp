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
    if (!AcquireCredentials()) return wnAskTheProgram;
    FCurrentStep = 1;
    return wnDoRequest;
  case 3: {
    FNTLMInfo = ServerToken();
    if (FMoreExpected && !FNTLMInfo.empty()) {
      FCurrentStep = 2;
      return wnDoRequest;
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
  switch (FCurrentStep) {
  case 1: {
    const String answer = FirstAnswer();
    FCurrentStep = 3;
    return answer;
  }
  case 2: {
    const String answer = NextAnswer();
    FCurrentStep = 3;
    return answer;
  }
  default:
    return String();
  }
}

bool TIdSSPINTLMAuthentication::AcquireCredentials() {
  if (!Username().empty()) {
    // Refused explicit credentials (a wrong Kerberos password, an unknown
    // user) raise with the provider's reason.
    FSSPIClient->SetCredentials(Domain(), Username(), Password());
    return true;
  }
  try {
    FSSPIClient->SetCredentialsAsCurrentUser();
  } catch (const ESSPIException&) {
    return false;
  }
  return true;
}

String TIdSSPINTLMAuthentication::FirstAnswer() {
  FNTLMInfo.clear();
  const TIdBytes token = FSSPIClient->InitAndBuildFirstToken(TargetName());
  FMoreExpected = FSSPIClient->Context().Status() == GSS_S_CONTINUE_NEEDED;
  return FSchemeName + u" " + TIdEncoderMIME::EncodeBytes(token);
}

String TIdSSPINTLMAuthentication::NextAnswer() {
  if (FNTLMInfo.empty()) FNTLMInfo = ServerToken();
  if (FNTLMInfo.empty()) {
    Reset();
    throw EAbort(String());
  }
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
