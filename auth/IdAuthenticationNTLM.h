// NTLM authentication: TIdNTLMAuthentication answers "NTLM" challenges with
// the program's own negotiate and authenticate messages (auth/IdNTLM.h). It
// sends the NTLMv2 responses by default, since current servers refuse v1;
// SetUseNTLMv2(false) sends the v1 (DES) responses instead. The three legs
// must run on one kept-alive connection.
#pragma once

#include <cstdint>
#include <functional>

#include "auth/IdAuthentication.h"
#include "auth/IdNTLM.h"

namespace bw {

class TIdNTLMAuthentication : public TIdAuthentication {
public:
  // Loads OpenSSL: EIdOSSLCouldNotLoadSSLLibrary "Could not load SSL
  // library." when it cannot.
  TIdNTLMAuthentication();

  String Authentication() override;
  // Also forgets the server's challenge message: a new handshake reads the
  // new one.
  void Reset() override;
  bool KeepAlive() override { return true; }
  int32_t Steps() const override { return 3; }
  // Also splits "DOMAIN\user" into its halves.
  void SetUsername(const String& AValue) override;

  const String& Domain() const { return FDomain; }
  const String& User() const { return FUser; }
  const String& Host() const { return FHost; }

  // Whether the authenticate message carries the NTLMv2 responses (the
  // default) or the v1 ones.
  bool UseNTLMv2() const { return FUseNTLMv2; }
  void SetUseNTLMv2(bool AValue) { FUseNTLMv2 = AValue; }
  // The NTLMv2 session base key of the last authenticate message; empty for v1.
  const TIdBytes& SessionKey() const { return FSessionKey; }

  // The client challenge of NTLMv2 (8 random bytes by default) and the clock
  // (100-nanosecond units since 1601-01-01 UTC, the system clock by default),
  // for tests that need them fixed.
  void SetClientChallengeSource(std::function<TIdNTLMChallengeBytes()> ASource) {
    FClientChallengeSource = std::move(ASource);
  }
  void SetClock(std::function<uint64_t()> AClock) { FClock = std::move(AClock); }

  // "DOMAIN\user" in its halves; without a backslash the domain is empty.
  static void SplitDomainUser(const String& AName, String& VDomain, String& VUser);

protected:
  TIdAuthWhatsNext NextStep() override;

private:
  String AuthenticateMessage();

  String FNTLMInfo;
  String FHost;
  String FDomain;
  String FUser;
  bool FUseNTLMv2 = true;
  TIdBytes FSessionKey;
  std::function<TIdNTLMChallengeBytes()> FClientChallengeSource;
  std::function<uint64_t()> FClock;
};

} // namespace bw
