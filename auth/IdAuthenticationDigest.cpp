#include "auth/IdAuthenticationDigest.h"

#include <algorithm>
#include <memory>
#include <random>

#include "auth/IdAuthChallenge.h"
#include "platform/SysUtils.h"
#include "tls/IdFIPS.h"
#include "tls/IdHashMessageDigest.h"
#include "tls/IdHashSHA.h"
#include "tls/IdSSLOpenSSLHeaders.h"

namespace bw {

// --- Challenge parsing ----------------------------------------------------------------------

namespace {

bool IsBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

// A list of qop options or domain URIs: blanks and commas separate entries.
std::vector<String> SplitList(const String& AValue) {
  std::vector<String> items;
  String item;
  for (Char c : AValue) {
    if (IsBlank(c) || c == u',') {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

void Apply(TIdDigestChallenge& VChallenge, const String& AName, const String& AValue) {
  if (SameText(AName, u"realm")) {
    VChallenge.Realm = AValue;
  } else if (SameText(AName, u"nonce")) {
    VChallenge.Nonce = AValue;
  } else if (SameText(AName, u"opaque")) {
    VChallenge.Opaque = AValue;
  } else if (SameText(AName, u"algorithm")) {
    VChallenge.Algorithm = AValue;
  } else if (SameText(AName, u"charset")) {
    VChallenge.Charset = AValue;
  } else if (SameText(AName, u"domain")) {
    VChallenge.Domain = SplitList(AValue);
  } else if (SameText(AName, u"qop")) {
    VChallenge.QopOptions = SplitList(AValue);
  } else if (SameText(AName, u"stale")) {
    VChallenge.Stale = SameText(AValue, u"true");
  } else if (SameText(AName, u"userhash")) {
    VChallenge.UserHash = SameText(AValue, u"true");
  }
}

} // namespace

std::vector<TIdDigestChallenge> ParseDigestChallenges(const String& AHeaderValue) {
  std::vector<TIdDigestChallenge> result;
  for (const TIdAuthChallenge& challenge : ParseAuthChallenges(AHeaderValue)) {
    if (!SameText(challenge.Scheme, u"Digest")) continue;
    TIdDigestChallenge& digest = result.emplace_back();
    for (const TIdAuthParam& param : challenge.Params) Apply(digest, param.Name, param.Value);
  }
  return result;
}

TIdDigestHashKind DigestHashKindOf(const String& AAlgorithm, bool& ASession) {
  String name = AAlgorithm;
  ASession = name.size() > 5 && SameText(name.substr(name.size() - 5), u"-sess");
  if (ASession) name.resize(name.size() - 5);
  if (SameText(name, u"MD5")) return dhkMD5;
  if (SameText(name, u"SHA-256")) return dhkSHA256;
  if (SameText(name, u"SHA-512-256")) return dhkSHA512_256;
  ASession = false;
  return dhkNone;
}

// --- Hashing ----------------------------------------------------------------------------------

namespace {

std::unique_ptr<TIdHash> NewHash(TIdDigestHashKind AKind) {
  switch (AKind) {
  case dhkSHA256:
    return std::make_unique<TIdHashSHA256>();
  case dhkSHA512_256:
    return std::make_unique<TIdHashSHA512_256>();
  default:
    return std::make_unique<TIdHashMessageDigest5>();
  }
}

// MD5 has code of its own; the SHA forms need the digest table, so OpenSSL is
// loaded (quietly) the first time a server offers one of them.
bool CanCompute(TIdDigestHashKind AKind) {
  if (AKind == dhkMD5) return true;
  if (AKind == dhkNone) return false;
  InitOpenSsl();
  return NewHash(AKind)->IsAvailable();
}

String LowerHexOf(const TIdBytes& ABytes) {
  static constexpr char16_t digits[] = u"0123456789abcdef";
  String hex;
  hex.reserve(ABytes.size() * 2);
  for (uint8_t b : ABytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

String RandomCNonce() {
  std::random_device device;
  TIdBytes bytes(16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  return LowerHexOf(bytes);
}

bool IsControl(Char C) { return (C < 0x20 && C != u'\t') || C == 0x7F; }

bool NeedsExtendedForm(const String& AValue) {
  for (Char c : AValue) {
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

// The ext-value form UTF-8''... with every byte but the unreserved ones
// percent-encoded.
String ExtendedValue(const String& AValue) {
  static constexpr char16_t digits[] = u"0123456789ABCDEF";
  String out = u"UTF-8''";
  for (uint8_t b : SharedUTF8Encoding()->GetBytes(AValue)) {
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       String(u"!#$&+-.^_`|~").find(static_cast<Char>(b)) != String::npos;
    if (plain) {
      out += static_cast<Char>(b);
    } else {
      out += u'%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

int32_t Strength(TIdDigestHashKind AKind) { return static_cast<int32_t>(AKind); }

} // namespace

// --- TIdDigestAuthentication ----------------------------------------------------------------

TIdDigestAuthentication::TIdDigestAuthentication() : FCNonceSource(RandomCNonce) { RequireMD5Allowed(); }

void TIdDigestAuthentication::SetRequest(const String& AMethod, const String& AUri) {
  FMethod = AMethod;
  FUri = AUri;
  if (FCurrentStep == 0 && !FNonce.empty() && !Username().empty()) FCurrentStep = 1;
}

void TIdDigestAuthentication::Reset() {
  TIdAuthentication::Reset();
  FNonce.clear();
  FNonceCount = 0;
}

IIdTextEncodingPtr TIdDigestAuthentication::CredentialEncoding() const {
  return FCharset.empty() ? SharedDefaultEncoding() : SharedUTF8Encoding();
}

String TIdDigestAuthentication::HashHex(const TIdBytes& ABytes) const {
  return LowerHexOf(NewHash(FHashKind)->HashBytes(ABytes));
}

String TIdDigestAuthentication::HashHex(const String& AText) const {
  return HashHex(CredentialEncoding()->GetBytes(AText));
}

String TIdDigestAuthentication::BodyHashHex() const {
  if (!FEntityBodyStream) return HashHex(FEntityBody);
  const int64_t start = FEntityBodyStream->Position();
  const TIdBytes digest = NewHash(FHashKind)->HashStream(FEntityBodyStream, start, -1);
  FEntityBodyStream->SetPosition(start);
  return LowerHexOf(digest);
}

TIdAuthWhatsNext TIdDigestAuthentication::NextStep() {
  if (FCurrentStep != 0) return wnDoRequest;

  std::vector<TIdDigestChallenge> challenges;
  for (int32_t i = 0; i < FAuthParams.Count(); ++i) {
    for (TIdDigestChallenge& c : ParseDigestChallenges(FAuthParams[i])) challenges.push_back(std::move(c));
  }
  if (challenges.empty()) return wnFail;

  // The strongest algorithm this process can compute; the first of equals.
  const TIdDigestChallenge* chosen = nullptr;
  TIdDigestHashKind chosenKind = dhkNone;
  bool chosenSession = false;
  for (const TIdDigestChallenge& c : challenges) {
    bool session = false;
    const TIdDigestHashKind kind = c.Algorithm.empty() ? dhkMD5 : DigestHashKindOf(c.Algorithm, session);
    if (Strength(kind) > Strength(chosenKind) && CanCompute(kind)) {
      chosen = &c;
      chosenKind = kind;
      chosenSession = session;
    }
  }
  if (!chosen)
    EIdInvalidAlgorithm::Toss(Format(RSHTTPUnsupportedDigestAlgorithm, {challenges.front().Algorithm}));
  // Without a nonce there is nothing to answer, and values with control
  // characters cannot be echoed in a header line.
  if (chosen->Nonce.empty()) return wnFail;
  for (const String* echoed : {&chosen->Realm, &chosen->Nonce, &chosen->Opaque, &chosen->Algorithm}) {
    if (std::any_of(echoed->begin(), echoed->end(), IsControl)) return wnFail;
  }

  FRealm = chosen->Realm;
  if (chosen->Nonce != FNonce) {
    FNonce = chosen->Nonce;
    FNonceCount = 1;
  }
  FDomain.Clear();
  for (const String& d : chosen->Domain) FDomain.Add(d);
  FQopOptions.Clear();
  for (const String& q : chosen->QopOptions) FQopOptions.Add(q);
  FOpaque = chosen->Opaque;
  FStale = chosen->Stale;
  FAlgorithm = chosen->Algorithm.empty() ? String(u"MD5") : chosen->Algorithm;
  FHashKind = chosenKind;
  FSession = chosenSession;
  FUserHash = chosen->UserHash;
  // Only UTF-8 may be announced; the credentials go in the default encoding
  // otherwise.
  FCharset = SameText(chosen->Charset, u"UTF-8") ? String(u"UTF-8") : String();

  if (Username().empty()) return wnAskTheProgram;
  FCurrentStep = 1;
  return wnDoRequest;
}

String TIdDigestAuthentication::UsernameParameter() const {
  if (FUserHash) return u"username=" + AuthQuotedString(HashHex(Username() + u":" + FRealm));
  if (FCharset == u"UTF-8" && NeedsExtendedForm(Username())) return u"username*=" + ExtendedValue(Username());
  // The name as the hash saw it, so that both agree.
  const IIdTextEncodingPtr encoding = CredentialEncoding();
  return u"username=" + AuthQuotedString(encoding->GetString(encoding->GetBytes(Username())));
}

String TIdDigestAuthentication::Authentication() {
  if (FCurrentStep == 0) return u"Digest";
  if (FCurrentStep != 1) return String();

  const String cnonce = FCNonceSource();
  String ha1 = HashHex(Username() + u":" + FRealm + u":" + Password());
  if (FSession) ha1 = HashHex(ha1 + u":" + FNonce + u":" + cnonce);

  // "auth-int" covers the body, so it is chosen only when the caller gave the
  // body (or the server offers nothing else): the hash of an empty text in
  // place of a real body would fail every request that has one.
  const bool authInt = FQopOptions.IndexOf(u"auth-int") >= 0;
  const bool auth = FQopOptions.IndexOf(u"auth") >= 0;
  String qop;
  if (authInt && (FEntityBodyStream || !FEntityBody.empty() || !auth)) {
    qop = u"auth-int";
  } else if (auth) {
    qop = u"auth";
  }
  String a2 = FMethod + u":" + FUri;
  if (qop == u"auth-int") a2 += u":" + BodyHashHex();

  // Eight hex digits, in lower case: the only form the answer's grammar
  // allows, so a server that reads it strictly refuses "0000000B".
  const String nc = LowerCase(IntToHex(static_cast<uint32_t>(FNonceCount), 8));
  const String middle = qop.empty() ? String() : nc + u":" + cnonce + u":" + qop + u":";
  const String response = HashHex(ha1 + u":" + FNonce + u":" + middle + HashHex(a2));

  // "algorithm", "qop" and "nc" are tokens and must go unquoted: a server
  // that reads them strictly takes the quotes for part of the value. The
  // algorithm is a name DigestHashKindOf knows, so a token in any case.
  String value = u"Digest " + UsernameParameter() + u", realm=" + AuthQuotedString(FRealm) + u", nonce=" +
                 AuthQuotedString(FNonce) + u", algorithm=" + FAlgorithm + u", uri=" + AuthQuotedString(FUri);
  if (!qop.empty()) value += u", qop=" + qop + u", nc=" + nc + u", cnonce=" + AuthQuotedString(cnonce);
  value += u", response=" + AuthQuotedString(response);
  if (!FOpaque.empty()) value += u", opaque=" + AuthQuotedString(FOpaque);
  if (FUserHash) value += u", userhash=true";

  ++FNonceCount;
  FCurrentStep = 0;
  return value;
}

} // namespace bw
