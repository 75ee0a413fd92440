/*
 * Encodes stream bytes three at a time into four alphabet characters and decodes them back,
 * working in pieces of 4096 groups so that neither direction holds its whole input. Each full
 * piece is a whole number of groups, so only the last piece can end in a short group. The encoder
 * pads that group with the fill character. The decoder holds back the last three bytes it decoded
 * until it knows which group is last, then drops one byte for each trailing fill character.
 */
#include "mime/IdCoder3to4.h"

#include <vector>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Format.h"

namespace bw {

namespace {

// Whole groups per piece: the pieces are multiples of both 3 and 4.
constexpr int64_t kGroupsPerPiece = IdCoderChunkSize / 12;

} // namespace

// --- TIdEncoder3to4 --------------------------------------------------------------

void TIdEncoder3to4::Encode(TStream* ASrcStream, TStream* ADestStream, int64_t ABytes) {
  // The source is built first, so a missing source stream raises before the destination is
  // checked.
  TIdCoderSource source(ASrcStream, ABytes);
  if (!ADestStream) throw EArgumentException(RSStreamRequired);
  if (FCodingTable.size() != 64)
    EIdException::Toss(Format(RSInvalidCodingTable, {static_cast<int64_t>(FCodingTable.size())}));

  const uint8_t* const alphabet = FCodingTable.data();
  const auto fill = static_cast<uint8_t>(FFillChar);
  std::vector<uint8_t> in(static_cast<size_t>(kGroupsPerPiece * 3));
  std::vector<uint8_t> out(static_cast<size_t>(kGroupsPerPiece * 4));
  for (;;) {
    const auto count = static_cast<size_t>(source.Read(in.data(), static_cast<int64_t>(in.size())));
    if (count == 0) break;
    const uint8_t* s = in.data();
    uint8_t* d = out.data();
    const size_t full = count / 3;
    for (size_t i = 0; i < full; ++i, s += 3, d += 4) {
      // For the bytes 4D 61 6E the group is 0x4D616E and the four indices are 19, 22, 5 and 46.
      const uint32_t group = uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
      d[0] = alphabet[group >> 18];
      d[1] = alphabet[(group >> 12) & 0x3F];
      d[2] = alphabet[(group >> 6) & 0x3F];
      d[3] = alphabet[group & 0x3F];
    }
    const size_t rest = count - full * 3;
    if (rest != 0) {
      // Missing bytes count as zero: one leftover byte gives two characters and two fills, and two
      // leftover bytes give three characters and one fill.
      const uint32_t group = uint32_t{s[0]} << 16 | (rest == 2 ? uint32_t{s[1]} << 8 : 0);
      d[0] = alphabet[group >> 18];
      d[1] = alphabet[(group >> 12) & 0x3F];
      d[2] = rest == 2 ? alphabet[(group >> 6) & 0x3F] : fill;
      d[3] = fill;
      d += 4;
    }
    ADestStream->WriteBuffer(out.data(), d - out.data());
    if (count < in.size()) break;
  }
}

// --- TIdDecoder4to3 --------------------------------------------------------------

void TIdDecoder4to3::ConstructDecodeTable(const TIdBytes& ACodingTable, TIdDecodeTable& VDecodeTable) {
  VDecodeTable.fill(255);
  // k stays below 255, so no real position equals the 255 marker; a character listed twice keeps
  // its later position.
  for (size_t k = 0; k < ACodingTable.size() && k < 255; ++k) {
    const uint8_t c = ACodingTable[k];
    if (c >= 1 && c <= 127) VDecodeTable[c - 1] = static_cast<uint8_t>(k);
  }
}

void TIdDecoder4to3::Decode(TStream* ASrcStream, int64_t ABytes) {
  TIdCoderSource source(ASrcStream, ABytes);
  TStream* const dest = DestStream();

  // All 256 byte values, so that no input byte can index outside the table.
  std::array<uint8_t, 256> values;
  values.fill(255);
  for (size_t code = 1; code <= 127; ++code) values[code] = FDecodeTable[code - 1];
  // A fill character above 0xFF can match no input byte, and 0 means no fill, so hasFill is false
  // in both cases.
  const uint8_t fill = FFillChar <= 0xFF ? static_cast<uint8_t>(FFillChar) : 0;
  const bool hasFill = FFillChar != 0 && FFillChar <= 0xFF;

  std::vector<uint8_t> in(static_cast<size_t>(kGroupsPerPiece * 4));
  std::vector<uint8_t> out(static_cast<size_t>(kGroupsPerPiece * 3));
  // The bytes of the last group decoded so far stay back until it is known
  // whether the group is the last one, whose fill characters shorten it.
  std::array<uint8_t, 3> held{};
  bool holding = false;
  int64_t heldFills = 0;
  for (;;) {
    const auto count = static_cast<size_t>(source.Read(in.data(), static_cast<int64_t>(in.size())));
    const size_t groups = count / 4;
    if (groups == 0) break;
    const uint8_t* s = in.data();
    uint8_t* d = out.data();
    for (size_t i = 0; i < groups; ++i, s += 4, d += 3) {
      const uint32_t v0 = values[s[0]], v1 = values[s[1]], v2 = values[s[2]], v3 = values[s[3]];
      d[0] = static_cast<uint8_t>(v0 << 2 | ((v1 >> 4) & 3));
      d[1] = static_cast<uint8_t>(v1 << 4 | ((v2 >> 2) & 0xF));
      d[2] = static_cast<uint8_t>(v2 << 6 | (v3 & 0x3F));
    }
    if (holding) dest->WriteBuffer(held.data(), 3);
    dest->WriteBuffer(out.data(), static_cast<int64_t>(groups * 3 - 3));
    std::copy(d - 3, d, held.begin());
    holding = true;
    // The last two characters of the piece's last group decide the trim: a group ending in two
    // fill characters keeps one byte, and a group ending in one keeps two.
    heldFills = hasFill && s[-1] == fill ? (s[-2] == fill ? 2 : 1) : 0;
    if (count < in.size()) break;
  }
  if (holding) dest->WriteBuffer(held.data(), 3 - heldFills);
}

} // namespace bw
