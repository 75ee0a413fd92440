// Address texts and address values: IPv6 canonical form, the lenient IPv4
// parse, raw address bytes and TIdIPAddress.
#include "stack/IdIPAddress.h"

#include <algorithm>
#include <cstring>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

bool IsDecimalDigit(Char C) { return C >= u'0' && C <= u'9'; }

// The value of a hexadecimal digit, or -1.
int32_t HexDigitValue(Char C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// --- IPv4 --------------------------------------------------------------------------

// Reads digits of the given base from [ABegin, AEnd); false for an empty range,
// a character that is not such a digit, or a value above 0xFFFFFFFF (checked as
// the value grows, so a long run of digits cannot overflow).
bool ReadUnsigned(const String& S, size_t ABegin, size_t AEnd, uint32_t ABase, uint32_t& VValue) {
  if (ABegin >= AEnd) return false;
  uint64_t value = 0;
  for (size_t i = ABegin; i < AEnd; ++i) {
    const int32_t digit = HexDigitValue(S[i]);
    if (digit < 0 || static_cast<uint32_t>(digit) >= ABase) return false;
    value = value * ABase + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return false;
  }
  VValue = static_cast<uint32_t>(value);
  return true;
}

// One part of an IPv4 text, as the system's own address parser reads it:
// "0x"/"0X" and hexadecimal digits; a "0" followed by digits is octal, and an
// 8 or 9 among them makes the part no number (never decimal, so no text has
// two readings); any other run of digits is decimal.
bool ReadIPv4Part(const String& S, size_t ABegin, size_t AEnd, uint32_t& VValue) {
  if (ABegin >= AEnd || !IsDecimalDigit(S[ABegin])) return false;
  if (S[ABegin] != u'0' || AEnd - ABegin == 1) return ReadUnsigned(S, ABegin, AEnd, 10, VValue);
  if (S[ABegin + 1] == u'x' || S[ABegin + 1] == u'X') return ReadUnsigned(S, ABegin + 2, AEnd, 16, VValue);
  return ReadUnsigned(S, ABegin + 1, AEnd, 8, VValue);
}

// --- IPv6 --------------------------------------------------------------------------

// One group: one to four hexadecimal digits.
bool ReadHexGroup(const String& S, size_t ABegin, size_t AEnd, uint16_t& VValue) {
  if (ABegin >= AEnd || AEnd - ABegin > 4) return false;
  uint32_t value = 0;
  for (size_t i = ABegin; i < AEnd; ++i) {
    const int32_t digit = HexDigitValue(S[i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  VValue = static_cast<uint16_t>(value);
  return true;
}

// The IPv4 tail of an IPv6 text in its one standard form: four decimal parts
// 0..255 without leading zeros. No octal or short forms here, so the tail has
// one reading wherever it is read.
bool ReadDottedQuad(const String& S, size_t ABegin, size_t AEnd, uint16_t& VHigh, uint16_t& VLow) {
  uint32_t value = 0;
  size_t pos = ABegin;
  for (int32_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= AEnd || S[pos] != u'.') return false;
      ++pos;
    }
    const size_t start = pos;
    uint32_t octet = 0;
    while (pos < AEnd && IsDecimalDigit(S[pos]) && pos - start < 3) octet = octet * 10 + (S[pos++] - u'0');
    if (pos == start || octet > 255 || (S[start] == u'0' && pos - start > 1)) return false;
    value = (value << 8) | octet;
  }
  if (pos != AEnd) return false;
  VHigh = static_cast<uint16_t>(value >> 16);
  VLow = static_cast<uint16_t>(value);
  return true;
}

// The one reading of IPv6 text, the forms of RFC 4291 section 2.2: eight
// groups of one to four hexadecimal digits; or fewer, with one "::" standing
// for one or more zero groups; the last two groups may be written as an IPv4
// tail (::ffff:192.0.2.1). Nothing else: no zone id, no brackets, no blanks, no
// lone ":" at either end. VTail tells whether the text had a tail.
bool ReadIPv6Text(const String& S, TIdIPv6Address& VWords, bool& VTail) {
  const size_t n = S.size();
  TIdIPv6Address words{};
  int32_t count = 0;
  int32_t gap = -1; // where "::" stands, as a word index
  bool tail = false;
  size_t pos = 0;
  if (n >= 2 && S[0] == u':' && S[1] == u':') {
    gap = 0;
    pos = 2;
  }
  // Each round reads one group (or the tail) and the colons after it.
  while (pos < n || (count == 0 && gap < 0)) {
    size_t end = pos;
    bool dotted = false;
    for (; end < n && S[end] != u':'; ++end) {
      if (S[end] == u'.') dotted = true;
    }
    if (dotted) {
      if (end != n || count > 6) return false;
      if (!ReadDottedQuad(S, pos, end, words[count], words[count + 1])) return false;
      count += 2;
      tail = true;
      break;
    }
    if (count == 8 || !ReadHexGroup(S, pos, end, words[count])) return false;
    ++count;
    if (end == n) break;
    if (end + 1 < n && S[end + 1] == u':') {
      if (gap >= 0) return false;
      gap = count;
      pos = end + 2;
    } else {
      pos = end + 1;
      if (pos == n) return false; // a lone ":" at the end
    }
  }
  if (gap < 0) {
    if (count != 8) return false;
  } else {
    // "::" stands for at least one group.
    if (count > 7) return false;
    const int32_t moved = count - gap;
    for (int32_t i = 0; i < moved; ++i) words[7 - i] = words[count - 1 - i];
    for (int32_t i = gap; i < 8 - moved; ++i) words[i] = 0;
  }
  VWords = words;
  VTail = tail;
  return true;
}

// Four (or sixteen) bytes from AIndex must lie inside the array.
void CheckByteRange(const TIdBytes& ABytes, int32_t AIndex, int32_t ACount) {
  if (AIndex < 0 || static_cast<uint64_t>(AIndex) + static_cast<uint64_t>(ACount) > ABytes.size()) {
    throw EArgumentOutOfRangeException(RSByteRangeOutside, {AIndex, ACount, ABytes.size()});
  }
}

} // namespace

// --- Shared routines ------------------------------------------------------------

String CanonicalIPv6Text(const String& AAddr) {
  TIdIPv6Address words;
  bool tail = false;
  if (!ReadIPv6Text(AAddr, words, tail)) return {};
  String result;
  result.reserve(40);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) result.push_back(u':');
    // A tail keeps its four bytes visible: 1.2.3.4 becomes 0102:0304.
    result += IntToHex(words[i], tail && i >= 6 ? 4 : 1);
  }
  return result;
}

bool TryIPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress) {
  bool tail = false;
  return !ReadIPv6Text(AAddr, VAddress, tail);
}

void IPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress) {
  if (TryIPv6TextToAddress(AAddr, VAddress)) throw EIdInvalidIPv6Address(RSInvalidIPv6Address, {AAddr});
}

String IPv6WordsToText(const TIdIPv6Address& AAddress) {
  String result;
  result.reserve(39);
  for (size_t i = 0; i < AAddress.size(); ++i) {
    if (i > 0) result.push_back(u':');
    result += IntToHex(AAddress[i], 4);
  }
  return result;
}

uint32_t ParseIPv4Text(const String& AText, bool& VErr) {
  VErr = true;
  size_t len = AText.size();
  // One "." at the very end closes the text, as it closes a host name.
  if (len >= 2 && AText[len - 1] == u'.' && AText[len - 2] != u'.') --len;
  if (len == 0) return 0;

  uint32_t parts[4];
  int32_t count = 0;
  size_t pos = 0;
  for (;;) {
    size_t end = AText.find(u'.', pos);
    if (end == String::npos || end > len) end = len;
    if (count == 4 || !ReadIPv4Part(AText, pos, end, parts[count])) return 0;
    ++count;
    if (end == len) break;
    pos = end + 1;
  }

  // Every part but the last is one byte; the last fills the bytes left
  // (1.2 is 1.0.0.2) and must fit them.
  uint32_t value = 0;
  for (int32_t i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return 0;
    value |= parts[i] << (24 - 8 * i);
  }
  const uint32_t last = parts[count - 1];
  if (count > 1 && last >> (8 * (5 - count)) != 0) return 0;
  VErr = false;
  return value | last;
}

String IPv4BytesToText(const TIdBytes& ABytes, int32_t AIndex) {
  CheckByteRange(ABytes, AIndex, 4);
  const uint8_t* p = ABytes.data() + AIndex;
  String result = UIntToStr(p[0]);
  for (int32_t i = 1; i < 4; ++i) {
    result.push_back(u'.');
    result += UIntToStr(p[i]);
  }
  return result;
}

void BytesToIPv6Address(const TIdBytes& ABytes, TIdIPv6Address& VAddress, int32_t AIndex) {
  static_assert(sizeof(TIdIPv6Address) == 16);
  CheckByteRange(ABytes, AIndex, 16);
  std::memcpy(VAddress.data(), ABytes.data() + AIndex, 16);
}

// --- TIdIPAddress ----------------------------------------------------------------

std::unique_ptr<TIdIPAddress> TIdIPAddress::MakeAddressObject(const String& AIP) {
  auto result = std::make_unique<TIdIPAddress>();
  if (!TryIPv6TextToAddress(AIP, result->IPv6)) {
    result->FAddrType = Id_IPv6;
    return result;
  }
  bool err = true;
  const uint32_t value = ParseIPv4Text(AIP, err);
  if (err) return nullptr;
  result->FIPv4 = value;
  result->FAddrType = Id_IPv4;
  return result;
}

std::unique_ptr<TIdIPAddress> TIdIPAddress::MakeAddressObject(const String& AIP, TIdIPVersion AIPVersion) {
  auto result = std::make_unique<TIdIPAddress>();
  switch (AIPVersion) {
  case Id_IPv4: {
    bool err = true;
    const uint32_t value = ParseIPv4Text(AIP, err);
    if (err) return nullptr;
    result->FIPv4 = value;
    result->FAddrType = Id_IPv4;
    return result;
  }
  case Id_IPv6:
    if (TryIPv6TextToAddress(AIP, result->IPv6)) return nullptr;
    result->FAddrType = Id_IPv6;
    return result;
  }
  return nullptr;
}

int32_t TIdIPAddress::CompareAddress(const String& AIP, bool& VErr) const {
  VErr = true;
  const std::unique_ptr<TIdIPAddress> other = MakeAddressObject(AIP);
  if (!other || other->FAddrType != FAddrType) return 0;
  VErr = false;
  if (FAddrType == Id_IPv4) {
    if (FIPv4 == other->FIPv4) return 0;
    return FIPv4 > other->FIPv4 ? 1 : -1;
  }
  for (size_t i = 0; i < IPv6.size(); ++i) {
    if (IPv6[i] != other->IPv6[i]) return IPv6[i] > other->IPv6[i] ? 1 : -1;
  }
  return 0;
}

TIdBytes TIdIPAddress::HToNBytes() const {
  TIdBytes result;
  switch (FAddrType) {
  case Id_IPv4:
    result.resize(4);
    for (int32_t i = 0; i < 4; ++i) result[i] = static_cast<uint8_t>(FIPv4 >> (24 - 8 * i));
    break;
  case Id_IPv6:
    result.resize(16);
    for (size_t i = 0; i < IPv6.size(); ++i) {
      result[2 * i] = static_cast<uint8_t>(IPv6[i] >> 8);
      result[2 * i + 1] = static_cast<uint8_t>(IPv6[i]);
    }
    break;
  }
  return result;
}

String TIdIPAddress::IPv4AsString() const {
  if (FAddrType != Id_IPv4) return {};
  String result;
  for (int32_t shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) result.push_back(u'.');
    result += UIntToStr((FIPv4 >> shift) & 0xFFu);
  }
  return result;
}

String TIdIPAddress::IPv6AsString() const {
  if (FAddrType != Id_IPv6) return {};
  return IPv6WordsToText(IPv6);
}

String TIdIPAddress::IPAsString() const {
  switch (FAddrType) {
  case Id_IPv4:
    return IPv4AsString();
  case Id_IPv6:
    return IPv6AsString();
  }
  return {};
}

} // namespace bw
