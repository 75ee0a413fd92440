// Coders that turn each group of three bytes into four characters of a
// 64-character alphabet and back, with a fill character for a short last
// group. The alphabet and fill character come from the concrete classes
// (Base64 in IdCoderMIME).
#pragma once

#include <array>
#include <cstdint>

#include "mime/IdCoder.h"

namespace bw {

inline constexpr Char RSInvalidCodingTable[] = u"Invalid coding table: %d entries instead of 64";

// The 6-bit value of each character code 1 to 127 (at index code - 1), or 255
// for a character that is not in the alphabet.
using TIdDecodeTable = std::array<uint8_t, 127>;

class TIdEncoder3to4 : public TIdEncoder {
public:
  using TIdEncoder::Encode;
  using TIdEncoder::TIdEncoder;

  // Every full group of three bytes b0 b1 b2 gives the alphabet entries of
  // b0 >> 2, (b0 << 4 | b1 >> 4) & 63, (b1 << 2 | b2 >> 6) & 63 and b2 & 63.
  // A last group of two bytes gives three characters and the fill character,
  // one of one byte two characters and two fill characters; the output is
  // always 4 * ceil(n / 3) characters long, without line breaks. Raises
  // EIdException when the alphabet does not have 64 entries.
  void Encode(TStream* ASrcStream, TStream* ADestStream, int64_t ABytes = -1) override;

  const TIdBytes& CodingTable() const { return FCodingTable; }
  Char FillChar() const { return FFillChar; }

protected:
  TIdBytes FCodingTable; // the alphabet, 64 entries
  Char FFillChar = 0;
};

class TIdDecoder4to3 : public TIdDecoder {
public:
  using TIdDecoder::Decode;
  using TIdDecoder::TIdDecoder;

  // Reads every byte of the source (up to ABytes); bytes after the last full
  // group of four are ignored. Each group c0 c1 c2 c3 gives, with s the
  // decode table's value of each character, the low 8 bits of s0 << 2 |
  // (s1 >> 4) & 3, s1 << 4 | (s2 >> 2) & 15 and s2 << 6 | s3 & 63. A
  // character outside the alphabet (the fill character, white space, and any
  // byte 0 or 128..255 as well) has the value 255, which acts as 63 here.
  // When the last character decoded is the fill character the output is one
  // byte shorter, and one more when the one before it is the fill character
  // too. Nothing is skipped, so text with line breaks does not decode to what
  // was encoded: callers pass single-line text.
  //
  // The input is read in pieces and never held whole, and no input, however
  // short or broken, makes the decoder read or write outside its buffers.
  void Decode(TStream* ASrcStream, int64_t ABytes = -1) override;

  // Fills all 127 entries with 255, then gives the character at 0-based
  // position k of ACodingTable the value k. Characters outside 1..127 in the
  // alphabet are left out, as the table has no place for them.
  static void ConstructDecodeTable(const TIdBytes& ACodingTable, TIdDecodeTable& VDecodeTable);

  const TIdBytes& CodingTable() const { return FCodingTable; }
  const TIdDecodeTable& DecodeTable() const { return FDecodeTable; }
  Char FillChar() const { return FFillChar; }

protected:
  TIdBytes FCodingTable;
  TIdDecodeTable FDecodeTable{};
  Char FFillChar = 0;
};

} // namespace bw
