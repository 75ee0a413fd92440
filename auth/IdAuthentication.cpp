#include "auth/IdAuthentication.h"

#include <algorithm>
#include <mutex>

#include "auth/IdAuthenticationDigest.h"
#include "auth/IdAuthenticationNTLM.h"
#include "auth/IdAuthenticationSSPI.h"
#include "core/IdTextRoutines.h"
#include "protocol/IdGlobalProtocols.h"
#include "mime/IdCoderMIME.h"
#include "platform/SysUtils.h"

namespace bw {

TIdAuthentication::TIdAuthentication() = default;

void TIdAuthentication::SetRequest(const String& /*AMethod*/, const String& /*AUri*/) {}

void TIdAuthentication::SetAuthParams(const TStrings& AValue) {
  FAuthParams.BeginUpdate();
  FAuthParams.Clear();
  for (int32_t i = 0; i < AValue.Count(); ++i) FAuthParams.Add(AValue[i]);
  FAuthParams.EndUpdate();
}

String TIdAuthentication::ChallengeFor(const String& AScheme) const {
  for (int32_t i = 0; i < FAuthParams.Count(); ++i) {
    const String line = FAuthParams[i];
    if (TextBeginsWith(line, AScheme)) return line;
  }
  return String();
}

// --- Basic ----------------------------------------------------------------------------------

void TIdBasicAuthentication::KeepChallengeParams(const TIdAuthChallenge& AChallenge) {
  for (const TIdAuthParam& param : AChallenge.Params) {
    // The credentials are the caller's: a challenge that names a parameter
    // "username" must not become the user name sent back.
    if (SameText(param.Name, u"Username") || SameText(param.Name, u"Password")) continue;
    const String line = param.Name + FParams.NameValueSeparator() +
                        (param.Quoted ? AuthQuotedString(param.Value) : param.Value);
    const int32_t at = FParams.IndexOfName(param.Name);
    if (at >= 0) {
      FParams.SetStrings(at, line);
    } else {
      FParams.Add(line);
    }
  }
}

TIdAuthWhatsNext TIdBasicAuthentication::NextStep() {
  const std::vector<TIdAuthChallenge> challenges = ParseAuthChallenges(FAuthParams);
  const auto basic =
      std::find_if(challenges.begin(), challenges.end(),
                   [](const TIdAuthChallenge& AChallenge) { return SameText(AChallenge.Scheme, u"Basic"); });
  // When no Basic challenge is offered (the caller chose Basic itself), the
  // realm and charset read before stay.
  if (basic != challenges.end()) {
    KeepChallengeParams(*basic);
    FRealm = basic->Param(u"realm");
    FCharset.clear();
    for (const Char* name : {u"charset", u"accept-charset", u"encoding", u"enc"}) {
      FCharset = basic->Param(name);
      if (!FCharset.empty()) break;
    }
  }
  if (FCharset.empty()) FCharset = u"ISO-8859-1";

  if (FCurrentStep != 0) return wnFail;
  return Username().empty() ? wnAskTheProgram : wnDoRequest;
}

String TIdBasicAuthentication::Authentication() {
  const TIdBytes credentials = EncodingForCharset(FCharset)->GetBytes(Username() + u":" + Password());
  return u"Basic " + TIdEncoderMIME::EncodeBytes(credentials);
}

// --- Registry ---------------------------------------------------------------------------------

namespace {

struct TAuthSchemeEntry {
  String Name;
  TIdAuthenticationClass Class;
};

// Made on first use with the program's own schemes in their fixed order,
// "Basic", "NTLM", "Digest", and those of the system security provider when
// it is there: "NTLM" in place, "Negotiate" before "Digest". Entries made here, rather than by start-up
// objects in each scheme's unit, exist whatever order the units start in and
// also when a program links none of the scheme units by name (a static
// library drops units nothing refers to, and their start-up objects with them).
struct TAuthSchemeRegistry {
  TAuthSchemeRegistry() {
    Entries.push_back({u"Basic", AuthClassOf<TIdBasicAuthentication>()});
    Entries.push_back({u"NTLM", AuthClassOf<TIdNTLMAuthentication>()});
    for (const auto& [name, scheme] : SSPIAuthSchemes(SspiInterface())) {
      auto it = Find(name);
      if (it != Entries.end()) {
        it->Class = scheme;
      } else {
        Entries.push_back({name, scheme});
      }
    }
    Entries.push_back({u"Digest", AuthClassOf<TIdDigestAuthentication>()});
  }

  std::vector<TAuthSchemeEntry>::iterator Find(const String& AName) {
    return std::find_if(Entries.begin(), Entries.end(),
                        [&](const TAuthSchemeEntry& AEntry) { return SameText(AEntry.Name, AName); });
  }

  std::mutex Lock;
  std::vector<TAuthSchemeEntry> Entries;
};

TAuthSchemeRegistry& Registry() {
  static TAuthSchemeRegistry registry;
  return registry;
}

} // namespace

void RegisterAuthScheme(const String& AName, TIdAuthenticationClass AClass) {
  TAuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  auto it = registry.Find(AName);
  if (it != registry.Entries.end()) {
    it->Class = AClass;
  } else {
    registry.Entries.push_back({AName, AClass});
  }
}

void UnregisterAuthScheme(const String& AName) {
  TAuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  auto it = registry.Find(AName);
  if (it != registry.Entries.end()) registry.Entries.erase(it);
}

TIdAuthenticationClass FindAuthScheme(const String& AName) {
  TAuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  auto it = registry.Find(AName);
  return it == registry.Entries.end() ? nullptr : it->Class;
}

std::vector<String> RegisteredAuthSchemes() {
  TAuthSchemeRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  std::vector<String> names;
  for (const TAuthSchemeEntry& entry : registry.Entries) names.push_back(entry.Name);
  return names;
}

} // namespace bw
