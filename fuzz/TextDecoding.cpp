// Fuzz target: bytes from the wire decoded as text, in every encoding the
// stack hands out and every code page it supports, and text encoded into
// bytes.
//
// The first byte picks the encoding: the eight kinds and eight common code
// pages first, then every code page of the table as its own code-page
// encoding. The rest is decoded, and also read as UTF-16LE code units (lone
// surrogates and all) and encoded. Every encoding must agree with itself: the
// count before a conversion equals what the conversion produces, any room
// that holds the whole result gets the same result, a smaller room a prefix of
// it, and the size bounds hold. Where the result is fully determined (8-bit,
// ASCII, UTF-16, UTF-8) it is compared with a small independent decoder, and
// the trip back to bytes is checked exactly. The Unicode forms lose nothing
// but unpaired surrogates on the way out and back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/IdCodePages.h"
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
  // Not so for decoding the forms with shift states, which close what they
  // opened.
  bool PrefixWhenCut;
  // ESC (and SO and SI) switch sets, yet the system's converter writes a
  // text's own ESC out unchanged: such a text need not survive the trip, since
  // its ESC and what follows may read back as a shift.
  bool EscapeShifts = false;
  // A Unicode form: decoding what it encoded gives the text back, with U+FFFD
  // for each unpaired surrogate.
  bool Unicode = false;
};

TChoice CodePage(uint16_t ACodePage, bool APrefixWhenCut, bool AEscapeShifts = false, bool AUnicode = false) {
  try {
    return {EncodingOfCodePage(ACodePage), rfNone, APrefixWhenCut, AEscapeShifts, AUnicode};
  } catch (const EIdException&) {
    return {nullptr, rfNone, APrefixWhenCut, AEscapeShifts, AUnicode};
  }
}

bool IsShiftingForm(uint16_t ACodePage) { return ACodePage >= 50220 && ACodePage <= 50225; }

// A code page of the table as a code-page encoding of its own, also where a
// factory would hand out a shared kind for it.
TChoice TableCodePage(const TIdCodePageInfo& AInfo) {
  TReference reference = rfNone;
  if (AInfo.CodePage == 20127) reference = rfASCII;
  if (AInfo.CodePage == 28591) reference = rf8Bit;
  if (AInfo.CodePage == 65001) reference = rfUTF8;
  const bool shifts = IsShiftingForm(AInfo.CodePage) || AInfo.CodePage == 65000;
  try {
    return {std::make_shared<TIdMBCSEncoding>(AInfo.CodePage), reference, !shifts,
            IsShiftingForm(AInfo.CodePage), AInfo.Unicode};
  } catch (const EIdException&) {
    return {nullptr, reference, !shifts, IsShiftingForm(AInfo.CodePage), AInfo.Unicode};
  }
}

std::vector<TChoice> MakeChoices() {
  // The first sixteen keep their places, which the named seeds rely on.
  std::vector<TChoice> choices = {
      {EncodingOfKind(tekDefault), rfASCII, true},
      {EncodingOfKind(tekOSDefault), rfUTF8, true, false, true},
      {EncodingOfKind(tek8Bit), rf8Bit, true},
      {EncodingOfKind(tekASCII), rfASCII, true},
      {EncodingOfKind(tekUTF16BE), rfUTF16BE, true},
      {EncodingOfKind(tekUTF16LE), rfUTF16LE, true},
      {EncodingOfKind(tekUTF7), rfNone, false, false, true},
      {EncodingOfKind(tekUTF8), rfUTF8, true, false, true},
      CodePage(1252, true),
      CodePage(932, true),
      CodePage(936, true),
      CodePage(950, true),
      CodePage(54936, true),
      CodePage(20866, true),
      CodePage(65000, false, false, true),
      CodePage(50220, false, true),
  };
  for (const TIdCodePageInfo& info : KnownCodePages()) choices.push_back(TableCodePage(info));
  return choices;
}

const std::vector<TChoice>& Choices() {
  // Code page encodings are new objects on each request: make them once.
  static const std::vector<TChoice> choices = MakeChoices();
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

// ESC, SO and SI: in the forms with shift states, a text's own may read back
// as a shift.
bool HasShiftCharacter(const String& AText) { return AText.find_first_of(u"\x1B\x0E\x0F") != String::npos; }

// The text with U+FFFD for each unpaired surrogate.
String WellFormed(const String& AText) {
  String result = AText;
  for (size_t i = 0; i < result.size(); ++i) {
    const Char c = result[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < result.size() && result[i + 1] >= 0xDC00 &&
        result[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      result[i] = Char(0xFFFD);
    }
  }
  return result;
}

// Encodes AText in every way the interface offers; returns the bytes.
TIdBytes CheckEncoding(const TChoice& AChoice, const String& AText) {
  const IIdTextEncoding& encoding = *AChoice.Encoding;
  const int32_t length = static_cast<int32_t>(AText.size());
  const TIdBytes bytes = encoding.GetBytes(AText);
  const int32_t byteCount = encoding.GetByteCount(AText);
  Require(byteCount >= 0 && static_cast<size_t>(byteCount) == bytes.size(), "GetByteCount == GetBytes size");
  Require(byteCount <= encoding.GetMaxByteCount(length), "GetByteCount <= GetMaxByteCount");
  if (length == 0) return bytes;

  // Any room that holds the result gets the same bytes; an array of exactly
  // the counted size lets the sanitizer see a write past it.
  for (const int32_t room : {byteCount, byteCount + 1, byteCount + 3, encoding.GetMaxByteCount(length)}) {
    const std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(room)]);
    const int32_t got = encoding.GetBytes(AText.data(), length, room == 0 ? nullptr : out.get(), room);
    Require(got == byteCount && std::equal(out.get(), out.get() + got, bytes.begin()),
            "GetBytes into any room that holds the result gives the same bytes");
  }
  // A smaller room: whole characters while they fit, a prefix of the result.
  for (const int32_t room : {byteCount - 1, byteCount / 2, 1}) {
    if (room < 1 || room >= byteCount) continue;
    const std::unique_ptr<uint8_t[]> part(new uint8_t[static_cast<size_t>(room)]);
    const int32_t got = encoding.GetBytes(AText.data(), length, part.get(), room);
    Require(got >= 0 && got <= room, "GetBytes stays inside a small array");
    Require(std::equal(part.get(), part.get() + got, bytes.begin()),
            "GetBytes into a small array gives a prefix");
  }

  // The encoded form is settled: decoding and encoding it again changes
  // nothing.
  const String again = encoding.GetString(bytes);
  if (!AChoice.EscapeShifts || !HasShiftCharacter(AText)) {
    Require(encoding.GetBytes(again) == bytes, "encode(decode(encode(text))) == encode(text)");
  }
  if (AChoice.Unicode) {
    Require(again == WellFormed(AText), "a Unicode form gives the text back");
  }
  if (AChoice.Reference == rfUTF16LE || AChoice.Reference == rfUTF16BE) {
    Require(again == AText, "UTF-16 gives every code unit back");
  }
  return bytes;
}

void CheckDecoding(const TChoice& AChoice, const uint8_t* ABytes, int32_t ACount) {
  const IIdTextEncoding& encoding = *AChoice.Encoding;

  const String text = encoding.GetString(ABytes, ACount);
  const int32_t charCount = encoding.GetCharCount(ABytes, ACount);
  Require(charCount >= 0 && static_cast<size_t>(charCount) == text.size(),
          "GetCharCount == GetString length");
  Require(charCount <= encoding.GetMaxCharCount(ACount), "GetCharCount <= GetMaxCharCount");

  // Into an array of exactly the counted size, where the sanitizer sees any
  // write past it, and into more room than needed.
  for (const int32_t room : {charCount, charCount + 2}) {
    const std::unique_ptr<Char[]> chars(new Char[static_cast<size_t>(room)]);
    const int32_t decoded = encoding.GetChars(ABytes, ACount, room == 0 ? nullptr : chars.get(), room);
    Require(decoded == charCount, "GetChars fills the counted array");
    Require(String(chars.get(), static_cast<size_t>(decoded)) == text, "GetChars == GetString");
  }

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

  // Back to bytes. A decoded text holds no unpaired surrogate, so the Unicode
  // forms give it back whole.
  const TIdBytes bytes = CheckEncoding(AChoice, text);
  TIdBytes roundTrip;
  if (ExpectedRoundTrip(AChoice.Reference, ABytes, static_cast<size_t>(ACount), validUTF8, roundTrip)) {
    Require(bytes == roundTrip, "encoding the decoded text gives the input back");
  }
  if (AChoice.Unicode) {
    Require(encoding.GetString(bytes) == text, "decode(encode(text)) == text");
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
  // The same bytes as UTF-16LE code units: any text, unmappable characters
  // and unpaired surrogates included, encoded.
  String text;
  for (size_t i = 1; i + 1 < ASize; i += 2) text += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  CheckEncoding(choice, text);
  return 0;
}
