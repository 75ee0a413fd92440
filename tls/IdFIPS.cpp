// The digest operation table and the FIPS checks.
#include "tls/IdFIPS.h"

namespace bw {

TIdDigestHooks& DigestHooks() {
  // Created on first use, so a binding's start-up code in another unit can
  // never find it unconstructed.
  static TIdDigestHooks Hooks;
  return Hooks;
}

bool GetFIPSMode() {
  const auto& LHooks = DigestHooks();
  // An empty entry answers false, so until a binding fills the table FIPS mode reads as off and
  // RequireMD4Allowed and RequireMD5Allowed never raise.
  return LHooks.GetFIPSMode ? LHooks.GetFIPSMode() : false;
}

bool SetFIPSMode(bool AEnable) {
  const auto& LHooks = DigestHooks();
  // With no switch installed, every request reports failure, whether it enables or disables.
  return LHooks.SetFIPSMode ? LHooks.SetFIPSMode(AEnable) : false;
}

bool IsHashingIntfAvail() {
  const auto& LHooks = DigestHooks();
  return LHooks.IsHashingIntfAvail ? LHooks.IsHashingIntfAvail() : false;
}

bool IsHashAvail(TIdHashAlgorithm AAlgorithm) {
  // The bound is checked before indexing because the enum is only uint8_t, so a cast value such as
  // 9 or 200 would fall outside the nine-slot std::array; here it just answers false.
  if (AAlgorithm >= HashAlgorithmCount) return false;
  const auto& LEntry = DigestHooks().IsHashAvail[AAlgorithm];
  return LEntry ? LEntry() : false;
}

TIdHashIntCtx GetHashInst(TIdHashAlgorithm AAlgorithm) {
  // The same bound applies here; out of range or an empty factory gives a context whose Handle is
  // null.
  if (AAlgorithm >= HashAlgorithmCount) return {};
  const auto& LEntry = DigestHooks().GetHashInst[AAlgorithm];
  return LEntry ? LEntry() : TIdHashIntCtx{};
}

void UpdateHashInst(TIdHashIntCtx& ACtx, const uint8_t* AData, size_t ACount) {
  const auto& LHooks = DigestHooks();
  // A count of 0 is dropped here, so the update entry only ever sees a positive count, as the
  // table requires.
  if (ACount > 0 && LHooks.UpdateHashInst) LHooks.UpdateHashInst(ACtx, AData, ACount);
}

TIdBytes FinalHashInst(TIdHashIntCtx& ACtx) {
  const auto& LHooks = DigestHooks();
  // With no final entry the result is an empty byte array.
  return LHooks.FinalHashInst ? LHooks.FinalHashInst(ACtx) : TIdBytes{};
}

bool IsHMACAvail() {
  const auto& LHooks = DigestHooks();
  return LHooks.IsHMACAvail ? LHooks.IsHMACAvail() : false;
}

bool IsHMACAlgAvail(TIdHMACAlgorithm AAlgorithm) {
  // This applies the same bound as IsHashAvail, against the six HMAC slots.
  if (AAlgorithm >= HMACAlgorithmCount) return false;
  const auto& LEntry = DigestHooks().IsHMACAlgAvail[AAlgorithm];
  return LEntry ? LEntry() : false;
}

TIdHMACIntCtx GetHMACInst(TIdHMACAlgorithm AAlgorithm, const TIdBytes& AKey) {
  if (AAlgorithm >= HMACAlgorithmCount) return {};
  const auto& LEntry = DigestHooks().GetHMACInst[AAlgorithm];
  return LEntry ? LEntry(AKey) : TIdHMACIntCtx{};
}

void UpdateHMACInst(TIdHMACIntCtx& ACtx, const uint8_t* AData, size_t ACount) {
  const auto& LHooks = DigestHooks();
  if (ACount > 0 && LHooks.UpdateHMACInst) LHooks.UpdateHMACInst(ACtx, AData, ACount);
}

TIdBytes FinalHMACInst(TIdHMACIntCtx& ACtx) {
  const auto& LHooks = DigestHooks();
  return LHooks.FinalHMACInst ? LHooks.FinalHMACInst(ACtx) : TIdBytes{};
}

void RaiseFipsNotAllowed(const String& AName) {
  // Format puts AName into the %s of the message text.
  throw EIdFIPSAlgorithmNotAllowed(Format(RSFIPSAlgorithmNotAllowed, {AName}));
}

void RequireMD4Allowed() {
  // This raises only when the table reports FIPS mode on; with no binding it returns without
  // effect.
  if (GetFIPSMode()) RaiseFipsNotAllowed(u"MD4");
}

void RequireMD5Allowed() {
  if (GetFIPSMode()) RaiseFipsNotAllowed(u"MD5");
}

} // namespace bw
