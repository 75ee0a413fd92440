// UTF-8 <-> UTF-16 over pointers and counts, and the text forms built on it.
// Counting and converting share one
// loop each (a template flag switches the writes off), so the size a caller is
// told is always the size the conversion then produces. Runs of ASCII move
// eight bytes (or four code units) per step.
#include "platform/Utf8.h"

#include "platform/SysUtils.h"

#include <cstring>

namespace bw {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(uint32_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

bool FourAscii(const Char* AText) {
  uint64_t block;
  std::memcpy(&block, AText, sizeof block);
  return (block & 0xFF80FF80FF80FF80ULL) == 0;
}

bool EightAscii(const uint8_t* AText) {
  uint64_t block;
  std::memcpy(&block, AText, sizeof block);
  return (block & 0x8080808080808080ULL) == 0;
}

// Reads one character from P (P < AEnd) and moves P behind the bytes it took.
// The lead byte fixes the count of continuation bytes and the range of the
// first one; that range is what rules out overlong forms (E0, F0), encoded
// surrogates (ED) and code points above U+10FFFF (F4). When a sequence breaks
// off, the bytes read so far are one maximal invalid subpart and give one
// U+FFFD; the byte that broke it is read afresh as the next character.
uint32_t ReadCodePoint(const uint8_t*& P, const uint8_t* AEnd) {
  const uint8_t lead = *P++;
  if (lead < 0x80) return lead;
  int needed;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  uint32_t code;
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
    return kReplacement; // a stray continuation byte, C0, C1 or F5..FF
  }
  for (int got = 0; got < needed; ++got) {
    if (P == AEnd || *P < low || *P > high) return kReplacement;
    code = (code << 6) | (*P++ & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return code;
}

template <bool kWrite> size_t Decode(const uint8_t* ABytes, size_t ACount, Char* AChars, size_t ACapacity) {
  const uint8_t* p = ABytes;
  const uint8_t* const end = ABytes + ACount;
  size_t written = 0;
  while (p < end) {
    if (end - p >= 8 && (!kWrite || ACapacity - written >= 8) && EightAscii(p)) {
      if constexpr (kWrite) {
        for (int k = 0; k < 8; ++k) AChars[written + k] = p[k];
      }
      written += 8;
      p += 8;
      continue;
    }
    const uint8_t* next = p;
    uint32_t code = ReadCodePoint(next, end);
    const size_t units = code >= 0x10000 ? 2 : 1;
    if constexpr (kWrite) {
      if (ACapacity - written < units) break;
      if (units == 2) {
        code -= 0x10000;
        AChars[written] = static_cast<Char>(0xD800 + (code >> 10));
        AChars[written + 1] = static_cast<Char>(0xDC00 + (code & 0x3FF));
      } else {
        AChars[written] = static_cast<Char>(code);
      }
    }
    written += units;
    p = next;
  }
  return written;
}

template <bool kWrite> size_t Encode(const Char* AChars, size_t ACount, uint8_t* ABytes, size_t ACapacity) {
  size_t i = 0;
  size_t written = 0;
  while (i < ACount) {
    if (ACount - i >= 4 && (!kWrite || ACapacity - written >= 4) && FourAscii(AChars + i)) {
      if constexpr (kWrite) {
        for (int k = 0; k < 4; ++k) ABytes[written + k] = static_cast<uint8_t>(AChars[i + k]);
      }
      written += 4;
      i += 4;
      continue;
    }
    uint32_t code = AChars[i];
    size_t taken = 1;
    size_t length;
    if (code < 0x80) {
      length = 1;
    } else if (code < 0x800) {
      length = 2;
    } else if (IsHighSurrogate(code) && i + 1 < ACount && IsLowSurrogate(AChars[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (AChars[i + 1] - 0xDC00u);
      taken = 2;
      length = 4;
    } else {
      if (code >= 0xD800 && code <= 0xDFFF) code = kReplacement; // unpaired
      length = 3;
    }
    if constexpr (kWrite) {
      if (ACapacity - written < length) break;
      uint8_t* out = ABytes + written;
      switch (length) {
      case 1:
        out[0] = static_cast<uint8_t>(code);
        break;
      case 2:
        out[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        break;
      case 3:
        out[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        break;
      default:
        out[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
        out[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        break;
      }
    }
    written += length;
    i += taken;
  }
  return written;
}

} // namespace

int64_t UTF8ByteCount(const Char* AChars, size_t ACount) {
  return static_cast<int64_t>(Encode<false>(AChars, ACount, nullptr, 0));
}

size_t UTF8EncodeTo(const Char* AChars, size_t ACount, uint8_t* ABytes, size_t ACapacity) {
  return Encode<true>(AChars, ACount, ABytes, ACapacity);
}

int64_t UTF8CharCount(const uint8_t* ABytes, size_t ACount) {
  return static_cast<int64_t>(Decode<false>(ABytes, ACount, nullptr, 0));
}

bool IsValidUTF8(const uint8_t* ABytes, size_t ACount) {
  const uint8_t* p = ABytes;
  const uint8_t* end = ABytes + ACount;
  while (p < end) {
    const uint8_t* start = p;
    // A replacement character is an invalid sequence unless the bytes were
    // an encoded U+FFFD themselves.
    if (ReadCodePoint(p, end) == kReplacement &&
        !(p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD)) {
      return false;
    }
  }
  return true;
}

size_t UTF8DecodeTo(const uint8_t* ABytes, size_t ACount, Char* AChars, size_t ACapacity) {
  return Decode<true>(ABytes, ACount, AChars, ACapacity);
}

std::string UTF8Encode(const String& S) {
  std::string result(static_cast<size_t>(UTF8ByteCount(S.data(), S.size())), '\0');
  UTF8EncodeTo(S.data(), S.size(), reinterpret_cast<uint8_t*>(result.data()), result.size());
  return result;
}

String UTF8Decode(std::string_view S) {
  // Every input byte yields at most one code unit (a four-byte sequence gives
  // a surrogate pair), so the input length bounds the output: one pass.
  String result(S.size(), u'\0');
  result.resize(
      UTF8DecodeTo(reinterpret_cast<const uint8_t*>(S.data()), S.size(), result.data(), result.size()));
  return result;
}

} // namespace bw
