// MD4 and MD5.
#include "tls/IdHashMessageDigest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bw {

namespace {

// The stream is read in pieces of this many whole blocks, and the blocks are
// compressed straight from that buffer.
constexpr int64_t OwnChunkSize = 64 * TIdHashMessageDigest::BlockSize;
// Where the bit length goes in the last block.
constexpr int32_t LengthOffset = 56;

inline uint32_t LoadLE32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}

inline void StoreLE32(uint32_t AValue, uint8_t* P) {
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(AValue >> (8 * I));
}

inline void LoadBlock(const uint8_t* ABlock, uint32_t (&X)[16]) {
  for (int I = 0; I < 16; ++I) X[I] = LoadLE32(ABlock + 4 * I);
}

// --- MD4 (RFC 1320 section 3.4) ---

constexpr uint32_t MD4Round2 = 0x5A827999;
constexpr uint32_t MD4Round3 = 0x6ED9EBA1;
constexpr int MD4Shift1[4] = {3, 7, 11, 19};
constexpr int MD4Shift2[4] = {3, 5, 9, 13};
constexpr int MD4Shift3[4] = {3, 9, 11, 15};
constexpr int MD4Order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int MD4Order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// --- MD5 (RFC 1321 section 3.4) ---

// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t MD5Sines[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};
// Shift amounts per round, four per round repeated over its sixteen steps.
constexpr int MD5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

} // namespace

// --- TIdHashMessageDigest4 --------------------------------------------------------

String TIdHashMessageDigest4::DigestToHex(const TIdBytes& AValue) { return HexOfBytes(AValue, 16); }

bool TIdHashMessageDigest4::IsIntfAvailable() { return IsHashingIntfAvail() && IsHashAvail(haMD4); }

TIdHashIntCtx TIdHashMessageDigest4::NewHookContext() { return GetHashInst(haMD4); }

TIdBytes TIdHashMessageDigest4::OwnDigestRange(TStream* AStream, int64_t ASize) {
  FState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

  std::array<uint8_t, OwnChunkSize> LChunk;
  uint64_t LTotal = 0; // bytes digested; the length field counts what was really read
  int64_t LLeft = ASize;
  const uint8_t* LTailData = LChunk.data(); // bytes after the last whole block of the last chunk
  int64_t LTail = 0;
  while (LLeft > 0) {
    const int64_t LWanted = std::min(LLeft, OwnChunkSize);
    const int64_t LRead = ReadChunk(AStream, LChunk.data(), LWanted);
    const int64_t LWhole = LRead - LRead % BlockSize;
    for (int64_t LOffset = 0; LOffset < LWhole; LOffset += BlockSize) CompressBlock(LChunk.data() + LOffset);
    LTotal += static_cast<uint64_t>(LRead);
    LTailData = LChunk.data() + LWhole;
    LTail = LRead - LWhole;
    // A full chunk holds whole blocks only, so a tail means this was the last.
    if (LRead < LWanted || LTail > 0) break;
    LLeft -= LRead;
  }

  ClearBlockBuffer();
  std::memcpy(FCBuffer.data(), LTailData, static_cast<size_t>(LTail));
  FCBuffer[static_cast<size_t>(LTail)] = 0x80;
  if (LTail + 1 > LengthOffset) {
    // No room for the length: it goes in a block of its own.
    CompressBlock(FCBuffer.data());
    ClearBlockBuffer();
  }
  const uint64_t LBits = LTotal * 8; // modulo 2^64, as both standards say
  for (int I = 0; I < 8; ++I) FCBuffer[LengthOffset + I] = static_cast<uint8_t>(LBits >> (8 * I));
  CompressBlock(FCBuffer.data());

  TIdBytes LResult(16);
  for (size_t I = 0; I < 4; ++I) StoreLE32(FState[I], LResult.data() + 4 * I);
  return LResult;
}

void TIdHashMessageDigest4::CompressBlock(const uint8_t* ABlock) {
  uint32_t X[16];
  LoadBlock(ABlock, X);
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];

  // Each step updates one register and the four rotate roles: after a step
  // the old D plays A, A plays B, and so on.
  auto LStep = [&](uint32_t AF, uint32_t AWord, int AShift) {
    const uint32_t LNew = std::rotl(A + AF + AWord, AShift);
    A = D;
    D = C;
    C = B;
    B = LNew;
  };
  for (int I = 0; I < 16; ++I) LStep((B & C) | (~B & D), X[I], MD4Shift1[I % 4]);
  for (int I = 0; I < 16; ++I)
    LStep((B & C) | (B & D) | (C & D), X[MD4Order2[I]] + MD4Round2, MD4Shift2[I % 4]);
  for (int I = 0; I < 16; ++I) LStep(B ^ C ^ D, X[MD4Order3[I]] + MD4Round3, MD4Shift3[I % 4]);

  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
}

// --- TIdHashMessageDigest5 --------------------------------------------------------

bool TIdHashMessageDigest5::IsIntfAvailable() { return IsHashingIntfAvail() && IsHashAvail(haMD5); }

TIdHashIntCtx TIdHashMessageDigest5::NewHookContext() { return GetHashInst(haMD5); }

void TIdHashMessageDigest5::CompressBlock(const uint8_t* ABlock) {
  uint32_t X[16];
  LoadBlock(ABlock, X);
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];

  for (int I = 0; I < 64; ++I) {
    uint32_t LF;
    int LWord;
    switch (I / 16) {
    case 0:
      LF = (B & C) | (~B & D);
      LWord = I;
      break;
    case 1:
      LF = (B & D) | (C & ~D);
      LWord = (5 * I + 1) % 16;
      break;
    case 2:
      LF = B ^ C ^ D;
      LWord = (3 * I + 5) % 16;
      break;
    default:
      LF = C ^ (B | ~D);
      LWord = (7 * I) % 16;
      break;
    }
    const uint32_t LNew = B + std::rotl(A + LF + X[LWord] + MD5Sines[I], MD5Shifts[I / 16][I % 4]);
    A = D;
    D = C;
    C = B;
    B = LNew;
  }

  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
}

} // namespace bw
