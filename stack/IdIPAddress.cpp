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

// Colons and dots an IPv6 text may hold: eight groups need seven colons, an
// IPv4 tail brings three dots.
constexpr int32_t kMaxColons = 7;
constexpr int32_t kMaxDots = 3;

bool IsDecimalDigit(Char C) { return C >= u'0' && C <= u'9'; }

// The value of a hexadecimal digit, or -1.
int32_t HexDigitValue(Char C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// Reads [ABegin, AEnd) of S as one hexadecimal group: -1 when the range is
// empty, holds a non-digit or is above 0xFFFF. Leading zeros are allowed in
// any number; the value is checked as it grows so a long run cannot overflow.
int32_t ReadHexGroup(const String& S, size_t ABegin, size_t AEnd) {
  if (ABegin >= AEnd) return -1;
  int32_t value = 0;
  for (size_t i = ABegin; i < AEnd; ++i) {
    const int32_t digit = HexDigitValue(S[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
    if (value > 0xFFFF) return -1;
  }
  return value;
}

// Reads [ABegin, AEnd) of S as one decimal octet of an IPv4 tail: -1 when the
// range is empty, holds a non-digit or is above 255.
int32_t ReadDecimalOctet(const String& S, size_t ABegin, size_t AEnd) {
  if (ABegin >= AEnd) return -1;
  int32_t value = 0;
  for (size_t i = ABegin; i < AEnd; ++i) {
    if (!IsDecimalDigit(S[i])) return -1;
    value = value * 10 + (S[i] - u'0');
    if (value > 255) return -1;
  }
  return value;
}

// Reads digits of the given base from [ABegin, AEnd) into a 64-bit value;
// false for an empty range, a character that is not such a digit, or a value
// that does not fit 64 bits (the conversion fails; a value that merely does not
// fit its bytes is cut later by the caller).
bool ReadUnsigned(const String& S, size_t ABegin, size_t AEnd, uint32_t ABase, uint64_t& VValue) {
  if (ABegin >= AEnd) return false;
  uint64_t value = 0;
  for (size_t i = ABegin; i < AEnd; ++i) {
    const int32_t digit = HexDigitValue(S[i]);
    if (digit < 0 || static_cast<uint32_t>(digit) >= ABase) return false;
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / ABase) return false;
    value = value * ABase + static_cast<uint64_t>(digit);
  }
  VValue = value;
  return true;
}

// One part of an IPv4 text: "0x"/"0X" and hexadecimal digits, "0" and octal
// digits only, or decimal digits. Signs, blanks and other prefixes are refused
// so that a host name can never pass for a number.
bool ReadIPv4Part(const String& S, size_t ABegin, size_t AEnd, uint64_t& VValue) {
  if (AEnd - ABegin >= 2 && S[ABegin] == u'0' && (S[ABegin + 1] == u'x' || S[ABegin + 1] == u'X')) {
    return ReadUnsigned(S, ABegin + 2, AEnd, 16, VValue);
  }
  if (S[ABegin] == u'0' && ReadUnsigned(S, ABegin, AEnd, 8, VValue)) return true;
  return ReadUnsigned(S, ABegin, AEnd, 10, VValue);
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
  if (AAddr.empty()) return {};

  // A leading or trailing ":" belongs to a "::" at that end; a "0" there lets
  // the group loop below treat the ends like any other group.
  String addr;
  addr.reserve(AAddr.size() + 2);
  if (AAddr.front() == u':') addr.push_back(u'0');
  addr += AAddr;
  if (addr.back() == u':') addr.push_back(u'0');

  size_t colonPos[kMaxColons];
  size_t dotPos[kMaxDots];
  int32_t colons = 0;
  int32_t dots = 0;
  for (size_t i = 0; i < addr.size(); ++i) {
    const Char c = addr[i];
    if (c == u'.') {
      if (dots == kMaxDots) return {};
      dotPos[dots++] = i;
    } else if (c == u':') {
      if (colons == kMaxColons) return {};
      colonPos[colons++] = i;
    } else if (IsDecimalDigit(c)) {
      // digits pass everywhere
    } else if (HexDigitValue(c) >= 0) {
      if (dots > 0) return {}; // the dotted tail is decimal
    } else {
      return {};
    }
  }

  // Either no dots, or exactly three forming an IPv4 tail after the last colon.
  if (dots == 0) {
    if (colons < 2) return {};
  } else {
    if (dots != 3 || colons < 2 || colons > 6) return {};
    if (colonPos[colons - 1] > dotPos[0]) return {};
  }

  String result;
  result.reserve(40);
  auto appendGroup = [&](size_t ABegin, size_t AEnd) {
    const int32_t value = ReadHexGroup(addr, ABegin, AEnd);
    if (value < 0) return false;
    result += IntToHex(static_cast<uint64_t>(value), 1);
    result.push_back(u':');
    return true;
  };

  if (!appendGroup(0, colonPos[0])) return {};
  bool hadDoubleColon = false;
  for (int32_t p = 1; p < colons; ++p) {
    if (colonPos[p - 1] + 1 == colonPos[p]) {
      if (hadDoubleColon) return {};
      hadDoubleColon = true;
      // The groups "::" stands for; the tail takes the place of two groups.
      const int32_t fill = (dots > 0 ? 7 : 8) - colons;
      for (int32_t i = 0; i < fill; ++i) result += u"0:";
    } else if (!appendGroup(colonPos[p - 1] + 1, colonPos[p])) {
      return {};
    }
  }

  const size_t lastColon = colonPos[colons - 1];
  if (dots == 0) {
    if (!appendGroup(lastColon + 1, addr.size())) return {};
  } else {
    // The fourth part is read from at most three characters; what follows them
    // (digits only, by the scan above) is ignored.
    const size_t fourthEnd = std::min(addr.size(), dotPos[2] + 4);
    const int32_t octets[4] = {
        ReadDecimalOctet(addr, lastColon + 1, dotPos[0]), ReadDecimalOctet(addr, dotPos[0] + 1, dotPos[1]),
        ReadDecimalOctet(addr, dotPos[1] + 1, dotPos[2]), ReadDecimalOctet(addr, dotPos[2] + 1, fourthEnd)};
    for (int32_t octet : octets) {
      if (octet < 0) return {};
    }
    result += IntToHex(static_cast<uint64_t>(octets[0]), 2) + IntToHex(static_cast<uint64_t>(octets[1]), 2);
    result.push_back(u':');
    result += IntToHex(static_cast<uint64_t>(octets[2]), 2) + IntToHex(static_cast<uint64_t>(octets[3]), 2);
    result.push_back(u':');
  }
  result.pop_back();
  return result;
}

bool TryIPv6TextToAddress(const String& AAddr, TIdIPv6Address& VAddress) {
  const String canonical = CanonicalIPv6Text(AAddr);
  if (canonical.empty()) return true;
  // The canonical form has at most eight groups, each a valid hexadecimal
  // number; a short form leaves the remaining words 0.
  TIdIPv6Address words{};
  size_t start = 0;
  for (size_t i = 0; i < words.size() && start <= canonical.size(); ++i) {
    size_t end = canonical.find(u':', start);
    if (end == String::npos) end = canonical.size();
    const int32_t value = ReadHexGroup(canonical, start, end);
    words[i] = static_cast<uint16_t>(value < 0 ? 0 : value);
    start = end + 1;
  }
  VAddress = words;
  return false;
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
  uint32_t value = 0;
  int32_t bytesLeft = 4; // the bytes the remaining parts may fill
  const size_t len = AText.size();
  size_t pos = 0;
  while (pos < len) {
    size_t partEnd = AText.find(u'.', pos);
    const size_t next = partEnd == String::npos ? len : partEnd + 1;
    if (partEnd == String::npos) partEnd = len;
    // An empty part ends the parse with the value so far.
    if (partEnd == pos) break;

    uint64_t part = 0;
    if (!ReadIPv4Part(AText, pos, partEnd, part)) return 0;

    // The last part fills every byte still free (1.2 is 1.0.0.2); any other
    // part fills one byte. Shifting a 32-bit value drops the top byte, so
    // surplus parts push the earlier ones out.
    uint32_t mask = 0xFF;
    if (next >= len && bytesLeft >= 2) {
      if (bytesLeft < 4) value <<= 8 * bytesLeft;
      mask = bytesLeft == 4 ? 0xFFFFFFFFu : (1u << (8 * bytesLeft)) - 1u;
    } else {
      value <<= 8;
    }
    value += static_cast<uint32_t>(part & mask);

    if (bytesLeft > 0) --bytesLeft;
    pos = next;
  }
  VErr = false;
  return value;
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
