// UTF-8 <-> UTF-16 conversion for UTF8Encode and UTF8Decode (declared in
// SysUtils.h). The decoder is strict: overlong forms, encoded surrogates,
// code points above U+10FFFF and truncated sequences each become one U+FFFD
// per maximal invalid subpart, the replacement the Unicode standard
// recommends, so every decoder in the stack agrees on the count of U+FFFD.
// Both directions size their output once and copy runs of ASCII eight bytes
// (or four code units) at a time.
#include <cstring>

#include "platform/SysUtils.h"

namespace bw {
namespace {

constexpr Char kReplacement = 0xFFFD;

bool IsHighSurrogate(Char C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(Char C) { return C >= 0xDC00 && C <= 0xDFFF; }

// True when the four code units at AText are all ASCII.
bool FourAscii(const Char* AText) {
  uint64_t block;
  std::memcpy(&block, AText, sizeof block);
  return (block & 0xFF80FF80FF80FF80ULL) == 0;
}

// True when the eight bytes at AText are all ASCII.
bool EightAscii(const unsigned char* AText) {
  uint64_t block;
  std::memcpy(&block, AText, sizeof block);
  return (block & 0x8080808080808080ULL) == 0;
}

size_t EncodedLength(const Char* AText, size_t ALength) {
  size_t result = 0;
  size_t i = 0;
  while (i < ALength) {
    if (ALength - i >= 4 && FourAscii(AText + i)) {
      result += 4;
      i += 4;
      continue;
    }
    Char c = AText[i++];
    if (c < 0x80) {
      result += 1;
    } else if (c < 0x800) {
      result += 2;
    } else if (IsHighSurrogate(c) && i < ALength && IsLowSurrogate(AText[i])) {
      result += 4;
      ++i;
    } else {
      result += 3; // also an unpaired surrogate, which becomes U+FFFD
    }
  }
  return result;
}

} // namespace

std::string UTF8Encode(const String& S) {
  const Char* text = S.data();
  const size_t length = S.size();
  std::string result(EncodedLength(text, length), '\0');
  char* out = result.data();
  size_t i = 0;
  while (i < length) {
    if (length - i >= 4 && FourAscii(text + i)) {
      out[0] = static_cast<char>(text[i]);
      out[1] = static_cast<char>(text[i + 1]);
      out[2] = static_cast<char>(text[i + 2]);
      out[3] = static_cast<char>(text[i + 3]);
      out += 4;
      i += 4;
      continue;
    }
    uint32_t c = text[i++];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (IsHighSurrogate(static_cast<Char>(c)) && i < length && IsLowSurrogate(text[i])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00u);
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      } else {
        if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
        *out++ = static_cast<char>(0xE0 | (c >> 12));
      }
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

String UTF8Decode(std::string_view S) {
  // Every input byte yields at most one code unit (a four-byte sequence gives
  // a surrogate pair), so the input length bounds the output.
  String result(S.size(), u'\0');
  Char* out = result.data();
  auto p = reinterpret_cast<const unsigned char*>(S.data());
  const auto end = p + S.size();
  while (p < end) {
    if (end - p >= 8 && EightAscii(p)) {
      for (int k = 0; k < 8; ++k) out[k] = p[k];
      out += 8;
      p += 8;
      continue;
    }
    const unsigned char lead = *p++;
    if (lead < 0x80) {
      *out++ = lead;
      continue;
    }
    // The lead byte fixes the count of continuation bytes and the range of
    // the first one; that range is what rules out overlong forms (E0, F0),
    // surrogates (ED) and code points above U+10FFFF (F4).
    int needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      *out++ = kReplacement; // a stray continuation byte, C0, C1 or F5..FF
      continue;
    }
    int got = 0;
    while (got < needed && p < end && *p >= low && *p <= high) {
      code = (code << 6) | (*p++ & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++got;
    }
    if (got < needed) {
      // The lead and the continuation bytes that fitted are one maximal
      // subpart; the byte that broke the sequence is looked at afresh.
      *out++ = kReplacement;
    } else if (code >= 0x10000) {
      code -= 0x10000;
      *out++ = static_cast<Char>(0xD800 + (code >> 10));
      *out++ = static_cast<Char>(0xDC00 + (code & 0x3FF));
    } else {
      *out++ = static_cast<Char>(code);
    }
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

} // namespace bw
