// Byte arrays: the length rule, building and reading arrays, hexadecimal.
#include "core/IdBytes.h"

#include <algorithm>
#include <cstring>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "core/IdTextEncoding.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The placing routines touch [AIndex, AIndex + ACount) exactly; anything outside
// the array is the caller's sizing mistake and is refused before memory is
// touched. Computed in 64 bits so that no int32 pair can wrap into range.
void CheckRange(size_t ASize, int32_t AIndex, int64_t ACount) {
  // The sum is taken in 64 unsigned bits, and negatives are refused first, so the cast cannot turn
  // a negative index into a huge value. For example, index 6 with count 4 in a 10-byte array
  // passes, and index 7 with count 4 is refused.
  if (AIndex < 0 || ACount < 0 || static_cast<uint64_t>(AIndex) + static_cast<uint64_t>(ACount) > ASize) {
    throw EArgumentOutOfRangeException(RSByteRangeOutside, {AIndex, ACount, ASize});
  }
}

// Writes the value's bytes in host order. The range is checked before memcpy, so a short
// destination raises instead of being written past.
template <class T> void PutValue(T AValue, TIdBytes& VDest, int32_t ADestIndex) {
  CheckRange(VDest.size(), ADestIndex, sizeof(T));
  std::memcpy(VDest.data() + ADestIndex, &AValue, sizeof(T));
}

// Copying into a local through memcpy reads the value at any offset, whether or not the index is
// aligned for T.
template <class T> T ReadValue(const TIdBytes& ABytes, int32_t AIndex) {
  CheckRange(ABytes.size(), AIndex, sizeof(T));
  T value;
  std::memcpy(&value, ABytes.data() + AIndex, sizeof(T));
  return value;
}

template <class T> TIdBytes BytesOfValue(T AValue) {
  TIdBytes result(sizeof(T));
  std::memcpy(result.data(), &AValue, sizeof(T));
  return result;
}

// Encodes ACount characters at AChars into new bytes appended to VBytes.
void AppendEncoded(TIdBytes& VBytes, const Char* AChars, int32_t ACount, IIdTextEncodingPtr AEncoding) {
  // Empty input returns before the encoding is resolved, so it never touches the encoding.
  if (ACount <= 0) return;
  EnsureEncodingSet(AEncoding);
  const int32_t byteCount = AEncoding->GetByteCount(AChars, ACount);
  if (byteCount <= 0) return;
  const size_t start = VBytes.size();
  VBytes.resize(start + static_cast<size_t>(byteCount));
  const int32_t written = AEncoding->GetBytes(AChars, ACount, VBytes.data() + start, byteCount);
  // A negative written count keeps nothing of the new tail. A shortfall drops the unused counted
  // bytes, so no zero filler stays behind.
  VBytes.resize(start + static_cast<size_t>(std::clamp(written, 0, byteCount)));
}

} // namespace

// --- The length rule -------------------------------------------------------------

int32_t ClampLength(const String& AText, int32_t ALength, int32_t AIndex) {
  if (AIndex < 1) return 0;
  // Text positions are 1-based, so a 5-character text read from index 2 has 5 - 2 + 1 = 4
  // characters available. With ALength 3 the result is 3.
  int64_t available = static_cast<int64_t>(AText.size()) - AIndex + 1;
  if (available <= 0) return 0;
  if (ALength >= 0) available = std::min<int64_t>(available, ALength);
  // The cap keeps the result within int32 when the text is longer than int32 can count.
  return static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
}

int32_t ClampLength(const TIdBytes& ABytes, int32_t ALength, int32_t AIndex) {
  if (AIndex < 0) return 0;
  // For a 10-byte array and index 7, 3 bytes are available. A length of 5 gives 3, and a length of
  // -1 also gives 3.
  int64_t available = static_cast<int64_t>(ABytes.size()) - AIndex;
  if (available <= 0) return 0;
  if (ALength >= 0) available = std::min<int64_t>(available, ALength);
  return static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
}

int64_t ClampLength(TStream* AStream, int64_t ALength) {
  // A null stream raises instead of yielding 0.
  if (!AStream) throw EArgumentException(RSStreamRequired);
  // A position past the end gives a negative difference, which the next line turns into 0.
  int64_t available = AStream->Size() - AStream->Position();
  if (available <= 0) return 0;
  if (ALength >= 0) available = std::min(available, ALength);
  return available;
}

// --- Placing bytes -----------------------------------------------------------------

void CopyBytes(const TIdBytes& ASource, int32_t ASourceIndex, TIdBytes& VDest, int32_t ADestIndex,
               int32_t ALength) {
  if (ALength <= 0) return;
  CheckRange(ASource.size(), ASourceIndex, ALength);
  CheckRange(VDest.size(), ADestIndex, ALength);
  // memmove, not memcpy, because source and destination may be one array with overlapping ranges.
  // Both ranges are checked before it runs.
  std::memmove(VDest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<size_t>(ALength));
}

void PutUInt16(uint16_t AValue, TIdBytes& VDest, int32_t ADestIndex) { PutValue(AValue, VDest, ADestIndex); }
void PutUInt32(uint32_t AValue, TIdBytes& VDest, int32_t ADestIndex) { PutValue(AValue, VDest, ADestIndex); }
void PutUInt64(uint64_t AValue, TIdBytes& VDest, int32_t ADestIndex) { PutValue(AValue, VDest, ADestIndex); }

void PutIPv6Address(const TIdIPv6Address& AAddress, TIdBytes& VDest, int32_t ADestIndex) {
  // Eight 16-bit groups fill exactly 16 bytes with no padding, so the whole array is copied as it
  // lies in memory.
  static_assert(sizeof(TIdIPv6Address) == 16);
  CheckRange(VDest.size(), ADestIndex, 16);
  std::memcpy(VDest.data() + ADestIndex, AAddress.data(), 16);
}

void SetAllBytes(TIdBytes& VBytes, int32_t ACount, uint8_t AValue) {
  if (ACount <= 0) return;
  // A count larger than the array raises instead of growing it.
  CheckRange(VBytes.size(), 0, ACount);
  std::memset(VBytes.data(), AValue, static_cast<size_t>(ACount));
}

// --- Growing and shrinking ----------------------------------------------------------

void AddBytes(TIdBytes& VBytes, const TIdBytes& AToAdd, int32_t AIndex, int32_t ALength) {
  // The source run is chosen by the length rule, so an out-of-range index or length appends
  // nothing.
  const int32_t count = ClampLength(AToAdd, ALength, AIndex);
  if (count <= 0) return;
  // resize grows the capacity geometrically. When AToAdd is VBytes itself its
  // data may move, so the source address is taken only after the resize; the
  // run lies in the old part, which the resize keeps.
  const size_t start = VBytes.size();
  VBytes.resize(start + static_cast<size_t>(count));
  std::memcpy(VBytes.data() + start, AToAdd.data() + AIndex, static_cast<size_t>(count));
}

void AddByte(TIdBytes& VBytes, uint8_t AValue) { VBytes.push_back(AValue); }

void AddText(TIdBytes& VBytes, const String& AText, int32_t ALength, IIdTextEncodingPtr AEncoding) {
  // With index 1 the rule counts from the first character. For a 4-character text and ALength 10,
  // all 4 characters are encoded.
  AppendEncoded(VBytes, AText.data(), ClampLength(AText, ALength, 1), std::move(AEncoding));
}

void DeleteBytes(TIdBytes& VBytes, int32_t ACount, int32_t AIndex) {
  if (ACount < 1) return;
  // ACount is limited to what lies behind AIndex. In a 10-byte array, index 7 with count 5 removes
  // 3 bytes.
  const int32_t count = ClampLength(VBytes, ACount, AIndex);
  if (count <= 0) return;
  // erase moves the bytes after the run down, so the array shrinks by count.
  VBytes.erase(VBytes.begin() + AIndex, VBytes.begin() + AIndex + count);
}

// --- Looking at bytes ---------------------------------------------------------------

int32_t IndexOfByte(uint8_t AValue, const TIdBytes& ABytes, int32_t AStartIndex) {
  // A length of -1 asks for everything from the start. A start outside the array, negative
  // included, gives 0 and so -1.
  const int32_t count = ClampLength(ABytes, -1, AStartIndex);
  if (count <= 0) return -1;
  const uint8_t* start = ABytes.data() + AStartIndex;
  const void* hit = std::memchr(start, AValue, static_cast<size_t>(count));
  // The hit's offset from the start is added back to the start. Searching {1,2,3,2} for 2 from
  // index 2 finds offset 1 and returns 3.
  return hit ? AStartIndex + static_cast<int32_t>(static_cast<const uint8_t*>(hit) - start) : -1;
}

bool ByteAtIsOneOf(const TIdBytes& ABytes, int32_t AIndex, const TIdBytes& ASet) {
  if (AIndex < 0) EIdException::Toss(RSInvalidByteIndex);
  // An empty set answers false without calling memchr.
  if (static_cast<size_t>(AIndex) >= ABytes.size() || ASet.empty()) return false;
  return std::memchr(ASet.data(), ABytes[static_cast<size_t>(AIndex)], ASet.size()) != nullptr;
}

String HexOfBytes(const TIdBytes& ABytes, int32_t ACount, int32_t AIndex) {
  const int32_t count = ClampLength(ABytes, ACount, AIndex);
  if (count <= 0) return String();
  // The string is sized for two digits per byte up front, so the loop only overwrites characters.
  String result(static_cast<size_t>(count) * 2, u'0');
  const uint8_t* src = ABytes.data() + AIndex;
  for (int32_t i = 0; i < count; ++i) {
    // The high nibble comes first: byte 0xA7 gives 'A' from 10, then '7' from its low nibble.
    result[2 * static_cast<size_t>(i)] = static_cast<Char>(kHexDigits[src[i] >> 4]);
    result[2 * static_cast<size_t>(i) + 1] = static_cast<Char>(kHexDigits[src[i] & 0x0F]);
  }
  return result;
}

String HexOfByte(uint8_t AValue) {
  return String{static_cast<Char>(kHexDigits[AValue >> 4]), static_cast<Char>(kHexDigits[AValue & 0x0F])};
}

// --- Making arrays ------------------------------------------------------------------

TIdBytes MakeBytes(const String& AText, IIdTextEncodingPtr AEncoding) {
  TIdBytes result;
  AppendEncoded(result, AText.data(), ClampLength(AText, -1, 1), std::move(AEncoding));
  return result;
}

TIdBytes MakeBytes(const String& AText, int32_t ALength, int32_t AIndex, IIdTextEncodingPtr AEncoding) {
  TIdBytes result;
  const int32_t count = ClampLength(AText, ALength, AIndex);
  // A positive count implies AIndex is at least 1, so AIndex - 1 turns the 1-based position into a
  // nonnegative pointer offset.
  if (count > 0) AppendEncoded(result, AText.data() + (AIndex - 1), count, std::move(AEncoding));
  return result;
}

TIdBytes MakeBytes(Char AChar, IIdTextEncodingPtr AEncoding) {
  TIdBytes result;
  // The character is encoded as a one-unit run.
  AppendEncoded(result, &AChar, 1, std::move(AEncoding));
  return result;
}

TIdBytes MakeBytes(const TIdBytes& ABytes, int32_t ASize, int32_t AIndex) {
  const int32_t count = ClampLength(ABytes, ASize, AIndex);
  if (count <= 0) return TIdBytes();
  // The copy covers exactly the clamped run.
  return TIdBytes(ABytes.begin() + AIndex, ABytes.begin() + AIndex + count);
}

// Each named form returns sizeof of its type in host order, for example 2 bytes for the 16-bit
// forms.
TIdBytes MakeBytesInt16(int16_t AValue) { return BytesOfValue(AValue); }
TIdBytes MakeBytesUInt16(uint16_t AValue) { return BytesOfValue(AValue); }
TIdBytes MakeBytesInt32(int32_t AValue) { return BytesOfValue(AValue); }
TIdBytes MakeBytesUInt32(uint32_t AValue) { return BytesOfValue(AValue); }
TIdBytes MakeBytesInt64(int64_t AValue) { return BytesOfValue(AValue); }
TIdBytes MakeBytesUInt64(uint64_t AValue) { return BytesOfValue(AValue); }
TIdBytes MakeBytesByte(uint8_t AValue) { return TIdBytes{AValue}; }

TIdBytes BytesFromMemory(const void* AMemory, int32_t ASize) {
  if (ASize <= 0) return TIdBytes();
  // The size is tested first, so a null block with size 0 or less yields an empty array instead of
  // raising.
  if (!AMemory) throw EArgumentException(RSNullMemoryBlock, {ASize});
  const auto* p = static_cast<const uint8_t*>(AMemory);
  return TIdBytes(p, p + ASize);
}

// --- Reading arrays -----------------------------------------------------------------

int16_t ReadInt16At(const TIdBytes& ABytes, int32_t AIndex) { return ReadValue<int16_t>(ABytes, AIndex); }
uint16_t ReadUInt16At(const TIdBytes& ABytes, int32_t AIndex) { return ReadValue<uint16_t>(ABytes, AIndex); }
int32_t ReadInt32At(const TIdBytes& ABytes, int32_t AIndex) { return ReadValue<int32_t>(ABytes, AIndex); }
uint32_t ReadUInt32At(const TIdBytes& ABytes, int32_t AIndex) { return ReadValue<uint32_t>(ABytes, AIndex); }
int64_t ReadInt64At(const TIdBytes& ABytes, int32_t AIndex) { return ReadValue<int64_t>(ABytes, AIndex); }
uint64_t ReadUInt64At(const TIdBytes& ABytes, int32_t AIndex) { return ReadValue<uint64_t>(ABytes, AIndex); }

void CopyBytesToMemory(const TIdBytes& ABytes, void* AMemory, int32_t ASize) {
  if (ASize <= 0) return;
  // The array is checked before the pointer, so a short array raises the out-of-range error even
  // when AMemory is null.
  CheckRange(ABytes.size(), 0, ASize);
  if (!AMemory) throw EArgumentException(RSNullMemoryBlock, {ASize});
  std::memcpy(AMemory, ABytes.data(), static_cast<size_t>(ASize));
}

String BytesToText(const TIdBytes& ABytes, int32_t AStartIndex, int32_t ALength,
                   IIdTextEncodingPtr AEncoding) {
  // The run is clamped before the encoding is resolved, so an empty run returns without the
  // encoding.
  const int32_t count = ClampLength(ABytes, ALength, AStartIndex);
  if (count <= 0) return String();
  EnsureEncodingSet(AEncoding);
  return AEncoding->GetString(ABytes.data() + AStartIndex, count);
}

String BytesToText(const TIdBytes& ABytes, IIdTextEncodingPtr AEncoding) {
  // Index 0 and length -1 decode the whole array.
  return BytesToText(ABytes, 0, -1, std::move(AEncoding));
}

String BytesToText8Bit(const TIdBytes& ABytes, int32_t AStartIndex, int32_t ALength) {
  const int32_t count = ClampLength(ABytes, ALength, AStartIndex);
  if (count <= 0) return String();
  const uint8_t* src = ABytes.data() + AStartIndex;
  // Each uint8_t widens to a Char with the same value, so byte 0xE9 becomes the character with
  // code 0xE9. No encoding is involved.
  return String(src, src + count);
}

} // namespace bw
