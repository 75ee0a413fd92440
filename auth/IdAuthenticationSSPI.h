// Authentication through the system security provider (auth/IdSSPI.h):
// TIdSSPINTLMAuthentication answers "NTLM" challenges with the provider's
// NTLM mechanism, TIdSSPINegotiateAuthentication answers "Negotiate"
// challenges with SPNEGO (Kerberos first, so a ticket of the logged-on user
// logs in without a password). Both take explicit credentials when a user
// name is set, else those of the logged-on user. Each scheme object owns its
// provider client (package, credentials and context).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "auth/IdAuthentication.h"
#include "auth/IdSSPI.h"

namespace bw {

class TIdSSPINTLMAuthentication : public TIdAuthentication {
public:
  // Raises ESSPIInterfaceInitFailed without the provider and ESSPIException
  // when it lacks the NTLM mechanism.
  TIdSSPINTLMAuthentication();

  // The header value of the current step: the scheme word and the Base64
  // token, made by Next. Each token is handed out once; asked again before
  // the server answered, the value is empty.
  String Authentication() override;
  void Reset() override;
  // The messages of one login belong to one connection.
  bool KeepAlive() override { return FCurrentStep > 0; }
  bool CanUseLoggedOnUser() const override { return true; }
  int32_t Steps() const override { return 3; }
  // "DOMAIN\user" sets Domain to the part before the backslash.
  void SetUsername(const String& AValue) override;

  // The domain (the Kerberos realm for Negotiate) of an explicit identity;
  // empty: the provider's default.
  String Domain() const { return FParams.Values(u"Domain"); }
  void SetDomain(const String& AValue) { FParams.SetValues(u"Domain", AValue); }
  // The word the answer starts with: "NTLM" or "Negotiate".
  const String& SchemeName() const { return FSchemeName; }
  TIdSSPIClient& SSPIClient() { return *FSSPIClient; }

protected:
  TIdSSPINTLMAuthentication(const String& ASchemeName, const String& APackageName);
  TIdAuthWhatsNext NextStep() override;

private:
  // Acquires explicit credentials when a user name is set, else the
  // logged-on user's, and makes the first token; false when the logged-on
  // user has no credentials.
  bool Start();
  String FirstAnswer();
  String NextAnswer();
  // The token of the server's challenge for this scheme; empty when the
  // challenge carries none.
  String ServerToken() const;
  String TargetName() const;

  String FSchemeName;
  std::unique_ptr<TIdSSPIClient> FSSPIClient;
  // The server's token for the next answer.
  String FNTLMInfo;
  // The answer of the current step, made when the step began.
  String FAnswer;
  // The provider wants another token from the server.
  bool FMoreExpected = false;
};

class TIdSSPINegotiateAuthentication : public TIdSSPINTLMAuthentication {
public:
  // Raises as the NTLM scheme does when SPNEGO is missing.
  TIdSSPINegotiateAuthentication() : TIdSSPINTLMAuthentication(u"Negotiate", u"Negotiate") {}
};

// The scheme names the provider serves, with their classes: "NTLM" when it
// has the NTLM mechanism, "Negotiate" when it has SPNEGO; none without it.
std::vector<std::pair<String, TIdAuthenticationClass>> SSPIAuthSchemes(TSSPIInterface& AInterface);
// Registers those names (replacing the program's own "NTLM" in place) and
// returns them; UnregisterSSPIAuthSchemes puts the program's own "NTLM" back
// and removes "Negotiate".
std::vector<String> RegisterSSPIAuthSchemes(TSSPIInterface& AInterface = SspiInterface());
void UnregisterSSPIAuthSchemes();

} // namespace bw
