// The process-wide table of digest operations that a crypto library can take
// over, and the FIPS-mode checks built on it.
//
// The table starts out answering "not available" everywhere, so the digest
// classes run their own code. The OpenSSL binding replaces the entries at
// start-up, once the library is loaded; from then on the classes hand the
// work to OpenSSL for every algorithm whose slot says it is available.
//
// The table is written only while the process starts (and by tests, which
// restore it); reading it needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/IdBytes.h"
#include "core/IdException.h"

namespace bw {

inline constexpr Char RSFIPSAlgorithmNotAllowed[] = u"Algorithm %s not permitted in FIPS mode";

// Raised by callers that must not use an algorithm while FIPS mode is on.
BW_DECLARE_ID_EXCEPTION(EIdFIPSAlgorithmNotAllowed, EIdException)

// Digest slots of the table, in table order. The first slot is never
// available; it stands for "no algorithm". SHA-512/256 (the SHA-512 variant
// with its own initial words, cut to 256 bits) comes last, after the slots
// every library series has.
enum TIdHashAlgorithm : uint8_t {
  haNone,
  haMD4,
  haMD5,
  haSHA1,
  haSHA224,
  haSHA256,
  haSHA384,
  haSHA512,
  haSHA512_256
};
inline constexpr size_t HashAlgorithmCount = 9;

// HMAC slots of the table, in table order.
enum TIdHMACAlgorithm : uint8_t { hmacMD5, hmacSHA1, hmacSHA224, hmacSHA256, hmacSHA384, hmacSHA512 };
inline constexpr size_t HMACAlgorithmCount = 6;

// An open digest or HMAC computation of whoever filled the table: Handle is
// that party's own context (the OpenSSL binding keeps its EVP_MD_CTX or
// HMAC_CTX there). The table's final entry must release it, also when it
// raises; the digest classes call final exactly once for every context they
// obtained, also when reading the data fails.
struct TIdHashIntCtx {
  void* Handle = nullptr;
};
struct TIdHMACIntCtx {
  void* Handle = nullptr;
};

// Every entry may be left empty: an empty entry gives the start-up answer
// (false, an empty context, nothing done, an empty result). Call the table
// through the functions below, which apply that rule, never directly.
struct TIdDigestHooks {
  // FIPS mode: the query, and the switch that reports whether it succeeded.
  std::function<bool()> GetFIPSMode;
  std::function<bool(bool AEnable)> SetFIPSMode;

  // Digests. IsHashingIntfAvail says the update and final entries work;
  // each algorithm slot then says whether that algorithm is there and makes
  // a context for it. A factory that cannot start the digest raises.
  std::function<bool()> IsHashingIntfAvail;
  std::array<std::function<bool()>, HashAlgorithmCount> IsHashAvail;
  std::array<std::function<TIdHashIntCtx()>, HashAlgorithmCount> GetHashInst;
  // Adds ACount bytes at AData (ACount is above 0).
  std::function<void(TIdHashIntCtx& ACtx, const uint8_t* AData, size_t ACount)> UpdateHashInst;
  // The digest; releases the context.
  std::function<TIdBytes(TIdHashIntCtx& ACtx)> FinalHashInst;

  // HMAC, the same shape; the factories take the key.
  std::function<bool()> IsHMACAvail;
  std::array<std::function<bool()>, HMACAlgorithmCount> IsHMACAlgAvail;
  std::array<std::function<TIdHMACIntCtx(const TIdBytes& AKey)>, HMACAlgorithmCount> GetHMACInst;
  std::function<void(TIdHMACIntCtx& ACtx, const uint8_t* AData, size_t ACount)> UpdateHMACInst;
  std::function<TIdBytes(TIdHMACIntCtx& ACtx)> FinalHMACInst;
};

// The process-wide table. It exists from the first call on, so a binding
// may fill it from its own start-up code in any order.
TIdDigestHooks& DigestHooks();

// --- Calling the table ------------------------------------------------------------
// An algorithm value outside its enumeration is treated as not available and
// gives an empty context.

bool GetFIPSMode();
bool SetFIPSMode(bool AEnable);

bool IsHashingIntfAvail();
bool IsHashAvail(TIdHashAlgorithm AAlgorithm);
TIdHashIntCtx GetHashInst(TIdHashAlgorithm AAlgorithm);
void UpdateHashInst(TIdHashIntCtx& ACtx, const uint8_t* AData, size_t ACount);
TIdBytes FinalHashInst(TIdHashIntCtx& ACtx);

bool IsHMACAvail();
bool IsHMACAlgAvail(TIdHMACAlgorithm AAlgorithm);
TIdHMACIntCtx GetHMACInst(TIdHMACAlgorithm AAlgorithm, const TIdBytes& AKey);
void UpdateHMACInst(TIdHMACIntCtx& ACtx, const uint8_t* AData, size_t ACount);
TIdBytes FinalHMACInst(TIdHMACIntCtx& ACtx);

// --- FIPS checks --------------------------------------------------------------------
// The digest classes never check FIPS mode themselves; the protocols that must
// not use MD4 or MD5 under it call these first.

// EIdFIPSAlgorithmNotAllowed "Algorithm <AName> not permitted in FIPS mode".
[[noreturn]] void RaiseFipsNotAllowed(const String& AName);
// Raise for "MD4" / "MD5" when the table says FIPS mode is on.
void RequireMD4Allowed();
void RequireMD5Allowed();

} // namespace bw
