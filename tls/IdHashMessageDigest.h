// MD4 (RFC 1320) and MD5 (RFC 1321), with their own code, handed to the
// digest operation table instead whenever the table says it can do the
// algorithm. NTLM uses MD4 and Digest authentication MD5; both check FIPS
// mode themselves (RequireMD4Allowed / RequireMD5Allowed) before digesting.
#pragma once

#include <array>
#include <cstdint>

#include "tls/IdHash.h"

namespace bw {

// The four 32-bit state words of MD4 and MD5.
using T4x4LongWordRecord = std::array<uint32_t, 4>;

// A digest that works on 64-byte blocks.
class TIdHashMessageDigest : public TIdHashNativeAndIntF {
public:
  static constexpr int32_t BlockSize = 64;

protected:
  // Folds the BlockSize bytes at ABlock into the state. Full blocks are
  // compressed where they were read; only the padded last block or two go
  // through FCBuffer.
  virtual void CompressBlock(const uint8_t* ABlock) = 0;
  void ClearBlockBuffer() { FCBuffer.fill(0); }

  std::array<uint8_t, BlockSize> FCBuffer{};
};

class TIdHashMessageDigest4 : public TIdHashMessageDigest {
public:
  // Upper-case hexadecimal of the 16 digest bytes.
  String DigestToHex(const TIdBytes& AValue) override;
  bool IsIntfAvailable() override;

protected:
  TIdHashIntCtx NewHookContext() override;
  // The MD4 framing, which MD5 shares: the blocks, the 0x80 padding, the bit
  // length in the last 8 bytes and the state words as the digest, all
  // little-endian.
  TIdBytes OwnDigestRange(TStream* AStream, int64_t ASize) override;
  void CompressBlock(const uint8_t* ABlock) override;

  T4x4LongWordRecord FState{};
};

class TIdHashMessageDigest5 : public TIdHashMessageDigest4 {
public:
  bool IsIntfAvailable() override;

protected:
  TIdHashIntCtx NewHookContext() override;
  void CompressBlock(const uint8_t* ABlock) override;
};

} // namespace bw
