// Fuzz target: bytes from the wire decoded as text, in every encoding the
// stack hands out, and the text encoded back.
//
// The first byte picks the encoding (low four bits: the eight kinds, then eight
// code pages); the rest is decoded. Every encoding must agree with itself: the
// count before a conversion equals what the conversion produces, a conversion
// into a smaller buffer stays inside it, and the size bounds hold. Where the
// result is fully determined (8-bit, ASCII, UTF-16, UTF-8) it is compared with
// a small independent decoder, and the trip back to bytes is checked exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/IdException.h"
#include "core/IdTextEncoding.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "TextDecoding: check failed: %s\n", AWhat);
  std::abort();
}

// How the decoded text is known, which decides the checks beyond the counts.
enum TReference : uint8_t { rfNone, rf8Bit, rfASCII, rfUTF16LE, rfUTF16BE, rfUTF8 };

struct TChoice {
  IIdTextEncodingPtr Encoding; // empty when the system lacks the code page
  TReference Reference;
  // A conversion cut short by a small buffer writes a prefix of the full one.
  // Not so for the forms with shift states, which close what they opened.
  bool PrefixWhenCut;
  // ESC starts the shift sequences, yet the system's converter writes a text's
  // own ESC out unchanged: such a text need not survive the trip, since its ESC
  // and what follows may read back as a shift.
  bool EscapeShifts = false;
};

TChoice CodePage(uint16_t ACodePage, bool APrefixWhenCut, bool AEscapeShifts = false) {
  try {
    return {EncodingOfCodePage(ACodePage), rfNone, APrefixWhenCut, AEscapeShifts};
  } catch (const EIdException&) {
    return {nullptr, rfNone, APrefixWhenCut, AEscapeShifts};
  }
}

const std::vector<TChoice>& Choices() {
  // Code page encodings are new objects on each request: make them once.
  static const std::vector<TChoice> choices = {
      {EncodingOfKind(tekDefault), rfASCII, true},
      {EncodingOfKind(tekOSDefault), rfUTF8, true},
      {EncodingOfKind(tek8Bit), rf8Bit, true},
      {EncodingOfKind(tekASCII), rfASCII, true},
      {EncodingOfKind(tekUTF16BE), rfUTF16BE, true},
      {EncodingOfKind(tekUTF16LE), rfUTF16LE, true},
      {EncodingOfKind(tekUTF7), rfNone, false},
      {EncodingOfKind(tekUTF8), rfUTF8, true},
      CodePage(1252, true),
      CodePage(932, true),
      CodePage(936, true),
      CodePage(950, true),
      CodePage(54936, true),
      CodePage(20866, true),
      CodePage(65000, false),
      CodePage(50220, false, true),
  };
  return choices;
}

// UTF-8 to UTF-16 the strict way: every maximal invalid subpart (a lead byte
// and the continuation bytes that fit it so far, or one stray byte) becomes one
// U+FFFD.
String ReferenceUTF8(const uint8_t* ABytes, size_t ACount, bool& VValid) {
  String text;
  VValid = true;
  size_t i = 0;
  while (i < ACount) {
    const uint8_t lead = ABytes[i];
    if (lead < 0x80) {
      text += Char(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;  // no overlong forms
      if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;  // no overlong forms
      if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    }
    uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    size_t taken = 1;
    while (length != 0 && taken < length && i + taken < ACount) {
      const uint8_t next = ABytes[i + taken];
      if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
      code = (code << 6) | (next & 0x3F);
      ++taken;
    }
    i += taken;
    if (length == 0 || taken < length) {
      text += Char(0xFFFD);
      VValid = false;
    } else if (code >= 0x10000) {
      text += Char(0xD800 + ((code - 0x10000) >> 10));
      text += Char(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      text += Char(code);
    }
  }
  return text;
}

// The text the decoder must give, when the encoding leaves no choice.
bool Reference(TReference AKind, const uint8_t* ABytes, size_t ACount, String& VText, bool& VValidUTF8) {
  VText.clear();
  switch (AKind) {
  case rf8Bit:
    for (size_t i = 0; i < ACount; ++i) VText += Char(ABytes[i]);
    return true;
  case rfASCII:
    for (size_t i = 0; i < ACount; ++i) VText += ABytes[i] < 0x80 ? Char(ABytes[i]) : Char(0xFFFD);
    return true;
  case rfUTF16LE:
    for (size_t i = 0; i + 1 < ACount; i += 2) VText += Char(ABytes[i] | (ABytes[i + 1] << 8));
    return true;
  case rfUTF16BE:
    for (size_t i = 0; i + 1 < ACount; i += 2) VText += Char((ABytes[i] << 8) | ABytes[i + 1]);
    return true;
  case rfUTF8:
    VText = ReferenceUTF8(ABytes, ACount, VValidUTF8);
    return true;
  case rfNone:
    break;
  }
  return false;
}

// The bytes that encoding the decoded text must give back, when known.
bool ExpectedRoundTrip(TReference AKind, const uint8_t* ABytes, size_t ACount, bool AValidUTF8,
                       TIdBytes& VBytes) {
  switch (AKind) {
  case rf8Bit:
    VBytes.assign(ABytes, ABytes + ACount);
    return true;
  case rfASCII:
    VBytes.clear();
    for (size_t i = 0; i < ACount; ++i) VBytes.push_back(ABytes[i] < 0x80 ? ABytes[i] : '?');
    return true;
  case rfUTF16LE:
  case rfUTF16BE:
    VBytes.assign(ABytes, ABytes + (ACount & ~size_t{1})); // the odd last byte is dropped
    return true;
  case rfUTF8:
    if (!AValidUTF8) return false;
    VBytes.assign(ABytes, ABytes + ACount);
    return true;
  case rfNone:
    break;
  }
  return false;
}

void CheckDecoding(const TChoice& AChoice, const uint8_t* ABytes, int32_t ACount) {
  const IIdTextEncoding& encoding = *AChoice.Encoding;

  const String text = encoding.GetString(ABytes, ACount);
  const int32_t charCount = encoding.GetCharCount(ABytes, ACount);
  Require(charCount >= 0 && static_cast<size_t>(charCount) == text.size(),
          "GetCharCount == GetString length");
  Require(charCount <= encoding.GetMaxCharCount(ACount), "GetCharCount <= GetMaxCharCount");

  // Into an array of exactly the counted size: the sanitizer sees any write
  // past it.
  const std::unique_ptr<Char[]> chars(new Char[static_cast<size_t>(charCount)]);
  const int32_t decoded =
      encoding.GetChars(ABytes, ACount, charCount == 0 ? nullptr : chars.get(), charCount);
  Require(decoded == charCount, "GetChars fills the counted array");
  Require(String(chars.get(), static_cast<size_t>(decoded)) == text, "GetChars == GetString");

  // Into half the room: whole characters while they fit.
  if (charCount > 1) {
    const int32_t room = charCount / 2;
    const std::unique_ptr<Char[]> part(new Char[static_cast<size_t>(room)]);
    const int32_t got = encoding.GetChars(ABytes, ACount, part.get(), room);
    Require(got >= 0 && got <= room, "GetChars stays inside a small array");
    if (AChoice.PrefixWhenCut) {
      Require(text.compare(0, static_cast<size_t>(got), part.get(), static_cast<size_t>(got)) == 0,
              "GetChars into a small array gives a prefix");
    }
  }

  String expected;
  bool validUTF8 = false;
  if (Reference(AChoice.Reference, ABytes, static_cast<size_t>(ACount), expected, validUTF8)) {
    Require(text == expected, "decoded text == reference decoder");
  }

  // Back to bytes.
  const TIdBytes bytes = encoding.GetBytes(text);
  const int32_t byteCount = encoding.GetByteCount(text);
  Require(byteCount >= 0 && static_cast<size_t>(byteCount) == bytes.size(), "GetByteCount == GetBytes size");
  Require(byteCount <= encoding.GetMaxByteCount(static_cast<int32_t>(text.size())),
          "GetByteCount <= GetMaxByteCount");

  if (byteCount > 1) {
    const int32_t room = byteCount / 2;
    const std::unique_ptr<uint8_t[]> part(new uint8_t[static_cast<size_t>(room)]);
    const int32_t got = encoding.GetBytes(text.data(), static_cast<int32_t>(text.size()), part.get(), room);
    Require(got >= 0 && got <= room, "GetBytes stays inside a small array");
    if (AChoice.PrefixWhenCut) {
      Require(std::equal(part.get(), part.get() + got, bytes.begin()),
              "GetBytes into a small array gives a prefix");
    }
  }

  TIdBytes roundTrip;
  if (ExpectedRoundTrip(AChoice.Reference, ABytes, static_cast<size_t>(ACount), validUTF8, roundTrip)) {
    Require(bytes == roundTrip, "encoding the decoded text gives the input back");
  }

  // Whatever was lost on the way in, the encoded form is settled: decoding and
  // encoding it again changes nothing. The Unicode forms lose nothing more
  // once the text has been through them.
  const String again = encoding.GetString(bytes);
  if (!AChoice.EscapeShifts || text.find(Char(0x1B)) == String::npos) {
    Require(encoding.GetBytes(again) == bytes, "encode(decode(encode(text))) == encode(text)");
  }
  if (AChoice.Reference == rfUTF8 || AChoice.Reference == rfUTF16LE || AChoice.Reference == rfUTF16BE) {
    Require(again == text, "decode(encode(text)) == text");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // A larger input finds nothing a smaller one would not, only slower.
  if (ASize == 0 || ASize > (1u << 20)) return 0;
  const std::vector<TChoice>& choices = Choices();
  const TChoice& choice = choices[AData[0] % choices.size()];
  if (!choice.Encoding) return 0;
  CheckDecoding(choice, AData + 1, static_cast<int32_t>(ASize - 1));
  return 0;
}
