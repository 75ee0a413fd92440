// Digest authentication: TIdDigestAuthentication answers "Digest" challenges
// with MD5, SHA-256 or SHA-512-256, each also in its "-sess" form, with the
// qop "auth" or "auth-int" (when the caller gave the body, or the server
// offers nothing else) or without a qop, and with the "userhash" and
// "charset=UTF-8" parameters. When a response carries several Digest
// challenges, the one with the strongest algorithm this process can compute is
// answered. ParseDigestChallenges picks the Digest challenges out of what the
// challenge parser (auth/IdAuthChallenge.h) reads: a pure function for tests
// and fuzzing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "auth/IdAuthentication.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace bw {

inline constexpr Char RSHTTPUnsupportedDigestAlgorithm[] =
    u"Unsupported hash algorithm %s. This implementation supports MD5, SHA-256 and SHA-512-256, "
    u"each also with -sess.";

BW_DECLARE_ID_EXCEPTION(EIdInvalidAlgorithm, EIdException)

// The hash behind a Digest algorithm name.
enum TIdDigestHashKind : uint8_t { dhkNone, dhkMD5, dhkSHA256, dhkSHA512_256 };

// One Digest challenge with its parameters, quoted values already unescaped.
struct TIdDigestChallenge {
  String Realm;
  String Nonce;
  String Opaque;
  String Algorithm; // as the server wrote it; empty when it named none
  String Charset;
  std::vector<String> Domain;
  std::vector<String> QopOptions;
  bool Stale = false;
  bool UserHash = false;
};

// Every "Digest" challenge in a header value (which may hold several
// challenges of any scheme, separated by commas), in order. Parameters of
// other schemes are skipped; unknown parameters are ignored. Never raises,
// and reads each character at most a fixed number of times.
std::vector<TIdDigestChallenge> ParseDigestChallenges(const String& AHeaderValue);

// The hash of an algorithm name ("MD5", "SHA-256-sess" ... without regard to
// case); dhkNone for any other. ASession tells whether it is a "-sess" form.
TIdDigestHashKind DigestHashKindOf(const String& AAlgorithm, bool& ASession);

class TIdDigestAuthentication : public TIdAuthentication {
public:
  // EIdFIPSAlgorithmNotAllowed for "MD5" in FIPS mode.
  TIdDigestAuthentication();

  // Also readies an object that has answered a challenge to answer this
  // request at once, with the same nonce and the next nonce count: a server
  // that no longer takes the nonce says so with a stale challenge.
  void SetRequest(const String& AMethod, const String& AUri) override;
  String Authentication() override;
  // Also forgets the nonce, so that a failed object answers nothing before
  // the next challenge.
  void Reset() override;
  int32_t Steps() const override { return 1; }

  const String& Method() const { return FMethod; }
  void SetMethod(const String& AValue) { FMethod = AValue; }
  const String& Uri() const { return FUri; }
  void SetUri(const String& AValue) { FUri = AValue; }
  // The body hashed for qop "auth-int" when no body stream is set.
  const String& EntityBody() const { return FEntityBody; }
  void SetEntityBody(const String& AValue) { FEntityBody = AValue; }
  // The request body for "auth-int": hashed in pieces from its position to
  // its end, which is where it is left afterwards set back to; the stream
  // stays the caller's. Null (the default) hashes EntityBody.
  void SetEntityBodyStream(TStream* AStream) { FEntityBodyStream = AStream; }

  const String& Realm() const { return FRealm; }
  bool Stale() const { return FStale; }
  const String& Opaque() const { return FOpaque; }
  const TStringList& Domain() const { return FDomain; }
  const String& Nonce() const { return FNonce; }
  int32_t NonceCount() const { return FNonceCount; }
  // The algorithm of the challenge answered ("MD5" when it named none).
  const String& Algorithm() const { return FAlgorithm; }
  const TStringList& QopOptions() const { return FQopOptions; }
  bool UserHash() const { return FUserHash; }

  // Makes each answer's client nonce; by default 16 random bytes as
  // lower-case hexadecimal. Tests set a fixed one.
  void SetCNonceSource(std::function<String()> ASource) { FCNonceSource = std::move(ASource); }

protected:
  TIdAuthWhatsNext NextStep() override;

private:
  // UTF-8 when the challenge announced it, the default encoding otherwise.
  IIdTextEncodingPtr CredentialEncoding() const;
  String HashHex(const TIdBytes& ABytes) const;
  String HashHex(const String& AText) const;
  String BodyHashHex() const;
  String UsernameParameter() const;

  String FRealm;
  bool FStale = false;
  String FOpaque;
  TStringList FDomain;
  String FNonce;
  int32_t FNonceCount = 0;
  String FAlgorithm;
  String FMethod;
  String FUri;
  String FEntityBody;
  TStringList FQopOptions;
  TIdDigestHashKind FHashKind = dhkMD5;
  bool FSession = false;
  bool FUserHash = false;
  TStream* FEntityBodyStream = nullptr;
  std::function<String()> FCNonceSource;
};

} // namespace bw
