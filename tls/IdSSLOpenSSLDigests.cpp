// The OpenSSL-backed entries of the digest table: FIPS mode, the EVP digests
// and HMAC.
//
// HMAC goes through the HMAC_* functions rather than 3.x's EVP_MAC: they exist
// in every series the binding loads (deprecated in 3.x, not removed), so one
// code path serves all of them, and the binding needs them bound anyway.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/SysUtils.h"
#include "tls/IdFIPS.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSLHeaders.h"

namespace bw {

namespace {

constexpr unsigned int MaxDigestSize = 64; // EVP_MAX_MD_SIZE

// The 1.0 series has no HMAC_CTX_new: the caller provides the context's
// memory. Its layout takes under 300 bytes on 64-bit systems.
constexpr size_t Hmac10ContextSize = 512;

// Whether OpenSSL computed a digest in the probe; unknown until asked.
enum TProbeResult : uint8_t { prUnknown, prNo, prYes };
std::array<std::atomic<uint8_t>, HashAlgorithmCount> GProbes{};

const TIdOsslFn<const EVP_MD*()>* ConstructorOf(TIdHashAlgorithm AAlgorithm) {
  auto& F = GOpenSsl;
  switch (AAlgorithm) {
  case haMD4:
    return &F.EVP_md4;
  case haMD5:
    return &F.EVP_md5;
  case haSHA1:
    return &F.EVP_sha1;
  case haSHA224:
    return &F.EVP_sha224;
  case haSHA256:
    return &F.EVP_sha256;
  case haSHA384:
    return &F.EVP_sha384;
  case haSHA512:
    return &F.EVP_sha512;
  case haSHA512_256:
    return &F.EVP_sha512_256;
  default:
    return nullptr;
  }
}

TIdHashAlgorithm DigestOf(TIdHMACAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
  case hmacMD5:
    return haMD5;
  case hmacSHA1:
    return haSHA1;
  case hmacSHA224:
    return haSHA224;
  case hmacSHA256:
    return haSHA256;
  case hmacSHA384:
    return haSHA384;
  case hmacSHA512:
    return haSHA512;
  }
  return haNone;
}

bool HashingBound() {
  const auto& F = GOpenSsl;
  return F.EVP_MD_CTX_new && F.EVP_MD_CTX_free && F.EVP_DigestInit_ex && F.EVP_DigestUpdate &&
         F.EVP_DigestFinal_ex;
}

void FreeDigestContext(EVP_MD_CTX* ACtx) {
  // Once the library is gone there is nothing left to free it with.
  if (ACtx && GOpenSsl.EVP_MD_CTX_free) GOpenSsl.EVP_MD_CTX_free(ACtx);
}

bool ComputesEmptyDigest(const EVP_MD* AMd) {
  auto& F = GOpenSsl;
  EVP_MD_CTX* LCtx = F.EVP_MD_CTX_new();
  if (!LCtx) return false;
  unsigned char LDigest[MaxDigestSize];
  unsigned int LLength = 0;
  const bool LOk = F.EVP_DigestInit_ex(LCtx, AMd, nullptr) == 1 && F.EVP_DigestUpdate(LCtx, "", 0) == 1 &&
                   F.EVP_DigestFinal_ex(LCtx, LDigest, &LLength) == 1 && LLength > 0;
  FreeDigestContext(LCtx);
  return LOk;
}

// A bound constructor does not mean the digest works: 3.x hands out MD4 and
// then refuses it without the legacy provider, and FIPS mode refuses MD5. So
// the digest of nothing is computed once; the errors that leaves behind are
// removed again, and nothing else from the caller's queue.
bool DigestWorks(TIdHashAlgorithm AAlgorithm) {
  const auto* LConstructor = ConstructorOf(AAlgorithm);
  if (!LConstructor || !LConstructor->Bound() || !HashingBound()) return false;
  auto& LProbe = GProbes[AAlgorithm];
  const uint8_t LKnown = LProbe.load(std::memory_order_acquire);
  if (LKnown != prUnknown) return LKnown == prYes;
  auto& F = GOpenSsl;
  bool LOk = false;
  try {
    const bool LMarked = F.ERR_set_mark && F.ERR_pop_to_mark;
    if (LMarked) F.ERR_set_mark();
    const EVP_MD* LMd = (*LConstructor)();
    LOk = LMd && ComputesEmptyDigest(LMd);
    if (LMarked) {
      F.ERR_pop_to_mark();
    } else if (!LOk && F.ERR_clear_error) {
      F.ERR_clear_error();
    }
  } catch (const EIdOpenSSLError&) {
    // Unbound while probing: the process is shutting the library down.
    return false;
  }
  LProbe.store(LOk ? prYes : prNo, std::memory_order_release);
  return LOk;
}

TIdHashIntCtx NewDigestContext(TIdHashAlgorithm AAlgorithm) {
  auto& F = GOpenSsl;
  const EVP_MD* LMd = (*ConstructorOf(AAlgorithm))();
  EVP_MD_CTX* LCtx = F.EVP_MD_CTX_new();
  if (!LCtx) EIdDigestInitEx::RaiseException(RSOSSLEVPDigestInitExError);
  if (F.EVP_DigestInit_ex(LCtx, LMd, nullptr) != 1) {
    const uint32_t LError = OpenSslTakeError();
    FreeDigestContext(LCtx);
    EIdDigestInitEx::RaiseExceptionCode(LError, RSOSSLEVPDigestInitExError);
  }
  return TIdHashIntCtx{LCtx};
}

void UpdateDigest(TIdHashIntCtx& ACtx, const uint8_t* AData, size_t ACount) {
  auto* LCtx = static_cast<EVP_MD_CTX*>(ACtx.Handle);
  if (!LCtx) return;
  if (GOpenSsl.EVP_DigestUpdate(LCtx, AData, ACount) != 1)
    EIdDigestInitEx::RaiseException(RSOSSLEVPDigestUpdateError);
}

TIdBytes FinalDigest(TIdHashIntCtx& ACtx) {
  auto* LCtx = static_cast<EVP_MD_CTX*>(std::exchange(ACtx.Handle, nullptr));
  if (!LCtx) return {};
  unsigned char LDigest[MaxDigestSize];
  unsigned int LLength = 0;
  int LResult = 0;
  try {
    LResult = GOpenSsl.EVP_DigestFinal_ex(LCtx, LDigest, &LLength);
  } catch (...) {
    FreeDigestContext(LCtx);
    throw;
  }
  if (LResult != 1) {
    const uint32_t LError = OpenSslTakeError();
    FreeDigestContext(LCtx);
    EIdDigestFinalEx::RaiseExceptionCode(LError, RSOSSLEVPDigestFinalExError);
  }
  FreeDigestContext(LCtx);
  return TIdBytes(LDigest, LDigest + std::min(LLength, MaxDigestSize));
}

// --- HMAC --------------------------------------------------------------------------------------

// What an HMAC table context points to: the context and who owns its memory.
struct THmacHandle {
  HMAC_CTX* Ctx = nullptr;
  bool OwnMemory = false;
};

bool HmacBound() {
  const auto& F = GOpenSsl;
  const bool LContexts = (F.HMAC_CTX_new && F.HMAC_CTX_free) || (F.HMAC_CTX_init && F.HMAC_CTX_cleanup);
  return LContexts && F.HMAC_Init_ex && F.HMAC_Update && F.HMAC_Final;
}

void FreeHmac(THmacHandle* AHandle) {
  if (!AHandle) return;
  auto& F = GOpenSsl;
  if (AHandle->OwnMemory) {
    if (F.HMAC_CTX_cleanup) F.HMAC_CTX_cleanup(AHandle->Ctx);
    std::free(AHandle->Ctx);
  } else if (F.HMAC_CTX_free) {
    F.HMAC_CTX_free(AHandle->Ctx);
  }
  delete AHandle;
}

TIdHMACIntCtx NewHmacContext(TIdHMACAlgorithm AAlgorithm, const TIdBytes& AKey) {
  if (AKey.size() > static_cast<size_t>(INT_MAX)) throw EArgumentOutOfRangeException(RSOSSLHMACKeyTooLong);
  auto& F = GOpenSsl;
  const EVP_MD* LMd = (*ConstructorOf(DigestOf(AAlgorithm)))();
  auto* LHandle = new THmacHandle;
  if (F.HMAC_CTX_new) {
    LHandle->Ctx = F.HMAC_CTX_new();
  } else {
    LHandle->Ctx = static_cast<HMAC_CTX*>(std::calloc(1, Hmac10ContextSize));
    LHandle->OwnMemory = LHandle->Ctx != nullptr;
    if (LHandle->Ctx) F.HMAC_CTX_init(LHandle->Ctx);
  }
  if (!LHandle->Ctx) {
    delete LHandle;
    throw std::bad_alloc();
  }
  // A null key means "keep the previous key" to OpenSSL, and a fresh context
  // has none: an empty key still needs an address.
  static const uint8_t LNoKey = 0;
  const void* LKey = AKey.empty() ? &LNoKey : AKey.data();
  if (F.HMAC_Init_ex(LHandle->Ctx, LKey, static_cast<int>(AKey.size()), LMd, nullptr) != 1) {
    const uint32_t LError = OpenSslTakeError();
    FreeHmac(LHandle);
    EIdDigestInitEx::RaiseExceptionCode(LError, RSOSSLHMACInitExError);
  }
  return TIdHMACIntCtx{LHandle};
}

void UpdateHmac(TIdHMACIntCtx& ACtx, const uint8_t* AData, size_t ACount) {
  auto* LHandle = static_cast<THmacHandle*>(ACtx.Handle);
  if (!LHandle) return;
  if (GOpenSsl.HMAC_Update(LHandle->Ctx, AData, ACount) != 1)
    EIdDigestInitEx::RaiseException(RSOSSLHMACUpdateError);
}

TIdBytes FinalHmac(TIdHMACIntCtx& ACtx) {
  auto* LHandle = static_cast<THmacHandle*>(std::exchange(ACtx.Handle, nullptr));
  if (!LHandle) return {};
  unsigned char LDigest[MaxDigestSize];
  unsigned int LLength = 0;
  int LResult = 0;
  try {
    LResult = GOpenSsl.HMAC_Final(LHandle->Ctx, LDigest, &LLength);
  } catch (...) {
    FreeHmac(LHandle);
    throw;
  }
  if (LResult != 1) {
    const uint32_t LError = OpenSslTakeError();
    FreeHmac(LHandle);
    EIdDigestFinalEx::RaiseExceptionCode(LError, RSOSSLHMACFinalError);
  }
  FreeHmac(LHandle);
  return TIdBytes(LDigest, LDigest + std::min(LLength, MaxDigestSize));
}

} // namespace

void ResetOpenSslDigestProbes() {
  for (auto& LProbe : GProbes) LProbe.store(prUnknown, std::memory_order_release);
}

void InstallOpenSslDigestHooks() {
  TIdDigestHooks& LHooks = DigestHooks();
  LHooks.GetFIPSMode = [] { return GOpenSsl.FIPS_mode && GOpenSsl.FIPS_mode() != 0; };
  LHooks.SetFIPSMode = [](bool AEnable) {
    if (!GOpenSsl.FIPS_mode_set) return false;
    const bool LOk = GOpenSsl.FIPS_mode_set(AEnable ? 1 : 0) == 1;
    // Which digests are allowed may have changed.
    ResetOpenSslDigestProbes();
    return LOk;
  };

  LHooks.IsHashingIntfAvail = [] { return HashingBound(); };
  // The first slot stands for no algorithm and stays empty.
  LHooks.IsHashAvail[haNone] = {};
  LHooks.GetHashInst[haNone] = {};
  for (size_t I = haMD4; I < HashAlgorithmCount; ++I) {
    const auto LAlgorithm = static_cast<TIdHashAlgorithm>(I);
    LHooks.IsHashAvail[I] = [LAlgorithm] { return DigestWorks(LAlgorithm); };
    LHooks.GetHashInst[I] = [LAlgorithm] { return NewDigestContext(LAlgorithm); };
  }
  LHooks.UpdateHashInst = UpdateDigest;
  LHooks.FinalHashInst = FinalDigest;

  LHooks.IsHMACAvail = [] { return HmacBound(); };
  for (size_t I = 0; I < HMACAlgorithmCount; ++I) {
    const auto LAlgorithm = static_cast<TIdHMACAlgorithm>(I);
    LHooks.IsHMACAlgAvail[I] = [LAlgorithm] { return HmacBound() && DigestWorks(DigestOf(LAlgorithm)); };
    LHooks.GetHMACInst[I] = [LAlgorithm](const TIdBytes& AKey) { return NewHmacContext(LAlgorithm, AKey); };
  }
  LHooks.UpdateHMACInst = UpdateHmac;
  LHooks.FinalHMACInst = FinalHmac;
}

} // namespace bw
