// HTTP authentication: TIdAuthentication, the base of every scheme (it reads
// the challenges of a response, keeps the credentials and gives the value of
// the "Authorization" header), the Basic scheme, and the process-wide registry
// that maps the scheme names at the start of a challenge to scheme classes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "auth/IdAuthChallenge.h"
#include "protocol/IdHeaderList.h"
#include "platform/Classes.h"
#include "platform/System.h"

namespace bw {

// What the HTTP client does after a challenge was read.
enum TIdAuthWhatsNext : uint8_t {
  wnAskTheProgram, // ask the program for credentials, then call Next again
  wnDoRequest,     // send the request again, now with the header
  wnFail           // give up
};

class TIdAuthentication : public TPersistent {
public:
  TIdAuthentication();
  ~TIdAuthentication() override = default;
  TIdAuthentication(const TIdAuthentication&) = delete;
  TIdAuthentication& operator=(const TIdAuthentication&) = delete;

  TIdAuthWhatsNext Next() { return NextStep(); }
  // Starts the scheme over: CurrentStep becomes 0.
  virtual void Reset() { FCurrentStep = 0; }
  // The method and request URI of the request about to be sent, for schemes
  // whose answer covers them; the base ignores them.
  virtual void SetRequest(const String& AMethod, const String& AUri);
  // The value of the "Authorization" (or "Proxy-Authorization") header.
  virtual String Authentication() = 0;
  // Whether the scheme needs the connection kept open between its steps.
  virtual bool KeepAlive() { return false; }
  // Whether the scheme can answer without a password, with the credentials
  // of the logged-on user (a Kerberos ticket, for example); false in the base.
  virtual bool CanUseLoggedOnUser() const { return false; }
  // The host the answer is for: the server's, or the proxy's for proxy
  // authentication. The client sets it before it hands over a challenge;
  // schemes that name their peer (a service name "HTTP@host") read it.
  const String& TargetHost() const { return FTargetHost; }
  void SetTargetHost(const String& AValue) { FTargetHost = AValue; }

  // The first challenge line that begins with AScheme (ASCII case ignored),
  // whole; empty when there is none.
  String ChallengeFor(const String& AScheme) const;

  // The challenges of the last response, one per line as received. Setting
  // copies the lines of the given list.
  TIdHeaderList* AuthParams() { return &FAuthParams; }
  void SetAuthParams(const TStrings& AValue);
  // The scheme's name/value store: the credentials under "Username" and
  // "Password", the parsed challenge, and what the client keeps there.
  TIdHeaderList* Params() { return &FParams; }

  String Username() const { return FParams.Values(u"Username"); }
  virtual void SetUsername(const String& AValue) { FParams.SetValues(u"Username", AValue); }
  String Password() const { return FParams.Values(u"Password"); }
  virtual void SetPassword(const String& AValue) { FParams.SetValues(u"Password", AValue); }
  // How many steps the scheme takes; 0 in the base.
  virtual int32_t Steps() const { return 0; }
  int32_t CurrentStep() const { return FCurrentStep; }

protected:
  virtual TIdAuthWhatsNext NextStep() = 0;

  int32_t FCurrentStep = 0;
  TIdHeaderList FParams{QuoteHTTP};
  TIdHeaderList FAuthParams{QuoteHTTP};
  // The charset the credentials are encoded in; set from the challenge.
  String FCharset;
  String FTargetHost;
};

class TIdBasicAuthentication : public TIdAuthentication {
public:
  // "Basic " and the Base64 form of Username ":" Password in the charset of
  // the challenge (8-bit before any challenge, or for an unknown charset).
  String Authentication() override;
  int32_t Steps() const override { return 1; }
  const String& Realm() const { return FRealm; }

protected:
  // Reads the first "Basic" challenge of AuthParams (wherever it stands in
  // its line) into Params, Realm and the charset. A scheme whose CurrentStep
  // its user set fails; otherwise it asks for credentials until it has a
  // user name.
  TIdAuthWhatsNext NextStep() override;

private:
  // The challenge's parameters into Params, a quoted value in quotes, each
  // in place of the one an earlier challenge left.
  void KeepChallengeParams(const TIdAuthChallenge& AChallenge);

  String FRealm;
};

// A scheme class: makes a new object of the scheme. Compare two for equality
// to tell classes apart; AuthClassOf<T>() gives the one of T.
using TIdAuthenticationClass = std::unique_ptr<TIdAuthentication> (*)();

template <class T> std::unique_ptr<TIdAuthentication> MakeAuthentication() { return std::make_unique<T>(); }
template <class T> TIdAuthenticationClass AuthClassOf() { return &MakeAuthentication<T>; }

// --- The scheme registry ---------------------------------------------------------------
// Process-wide and guarded by a lock. Names are compared without regard to
// ASCII case and keep the order of their first registration. It starts with
// "Basic", "NTLM" and "Digest", in that order; when the system security
// provider is there (auth/IdSSPI.h), its schemes take "NTLM" (only when it
// has the NTLM mechanism) and "Negotiate" after it.

// Adds the entry or, when the name is there already, replaces its class in place.
void RegisterAuthScheme(const String& AName, TIdAuthenticationClass AClass);
// Removes the entry of that name, if present.
void UnregisterAuthScheme(const String& AName);
// The class registered under the name; nullptr when none.
TIdAuthenticationClass FindAuthScheme(const String& AName);
// The registered names in registry order.
std::vector<String> RegisteredAuthSchemes();

// The same operations under their longer names.
inline void RegisterAuthenticationMethod(const String& AName, TIdAuthenticationClass AClass) {
  RegisterAuthScheme(AName, AClass);
}
inline void UnregisterAuthenticationMethod(const String& AName) { UnregisterAuthScheme(AName); }
inline TIdAuthenticationClass FindAuthClass(const String& AName) { return FindAuthScheme(AName); }

} // namespace bw
