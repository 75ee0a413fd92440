// Text encodings: the convenience forms and argument checks of the base class,
// the primitives of the seven kinds, the shared instances and the factories.
#include "core/IdTextEncoding.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "core/IdCodePages.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"

namespace bw {
namespace {

// Both overloads throw, so the checks below can call them in a plain if without any fall-through
// path; the second passes the value as a format argument.
[[noreturn]] void RaiseArgument(const Char* AText) { throw EArgumentException(String(AText)); }

[[noreturn]] void RaiseArgument(const Char* AFormat, int64_t AValue) {
  throw EArgumentException(String(AFormat), {AValue});
}

// Zero passes; only a negative count raises.
void CheckCount(int32_t ACount) {
  if (ACount < 0) RaiseArgument(RSInvalidCharCount, ACount);
}

// A null pointer is accepted only with a count of 0, so an empty input needs no buffer at all.
void CheckSource(const void* ASource, int32_t ACount) {
  if (ASource == nullptr && ACount != 0) RaiseArgument(RSInvalidSourceArray);
}

// A 0-based range of an array of characters: the index must name an element,
// the count fit behind it.
void CheckCharRange(size_t ALength, int32_t AIndex, int32_t ACount) {
  // The index must be strictly below the length, so an empty array raises here even when the count
  // is 0.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= ALength) RaiseArgument(RSCharIndexOutOfBounds, AIndex);
  // The subtraction cannot wrap because the index was just checked to be below the length.
  // Example: length 5, index 2: count 3 passes, count 4 raises.
  if (ACount < 0 || static_cast<size_t>(ACount) > ALength - static_cast<size_t>(AIndex)) {
    RaiseArgument(RSInvalidCharCount, ACount);
  }
}

// A 1-based range of a text. An index past the end is caught by the count:
// nothing, not even 0, fits behind it.
void CheckTextRange(size_t ALength, int32_t AIndex, int32_t ACount) {
  // Indexes are 1-based here, so 0 and below raise.
  if (AIndex < 1) RaiseArgument(RSCharIndexOutOfBounds, AIndex);
  // The room is computed in 64 bits so it can go negative without wrapping. Example: length 5,
  // index 3 leaves room 3, so count 3 passes and 4 raises; index 7 leaves room -1, so every count
  // raises.
  if (ACount < 0 || ACount > static_cast<int64_t>(ALength) - AIndex + 1)
    RaiseArgument(RSInvalidCharCount, ACount);
}

// A 0-based range of a byte array. A negative count passes: the forms that
// read a range take it as empty.
void CheckByteRange(size_t ALength, int32_t AIndex, int32_t ACount) {
  // As for characters, an empty array raises here, whatever the count.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= ALength) RaiseArgument(RSInvalidDestinationIndex, AIndex);
  // Only a positive count is measured against the room behind the index.
  if (ACount > 0 && static_cast<size_t>(ACount) > ALength - static_cast<size_t>(AIndex)) {
    RaiseArgument(RSInvalidDestinationArray);
  }
}

// The length of a whole array or text as a count.
int32_t LengthOf(size_t ASize) {
  // Every primitive takes 32-bit counts, so a larger array or text raises with its size as the
  // value.
  if (ASize > static_cast<size_t>(INT32_MAX)) RaiseArgument(RSInvalidCharCount, static_cast<int64_t>(ASize));
  return static_cast<int32_t>(ASize);
}

// A size computed for ACount characters or bytes that must fit in 32 bits.
int32_t Fit(int64_t AResult, int32_t ACount) {
  // The sizes are computed in 64 bits, so an overflow shows as a value above INT32_MAX instead of
  // wrapping; the value reported is the input count, not the computed size.
  if (AResult > INT32_MAX) RaiseArgument(RSInvalidCharCount, ACount);
  return static_cast<int32_t>(AResult);
}

// Callers check the index against the size first, so the subtraction does not wrap; the cap keeps
// the room a valid 32-bit count.
int32_t RoomBehind(size_t ASize, int32_t AIndex) {
  return static_cast<int32_t>(std::min<size_t>(ASize - static_cast<size_t>(AIndex), INT32_MAX));
}

} // namespace

// --- Primitive forms -----------------------------------------------------------

int32_t TIdTextEncodingBase::GetByteCount(const Char* AChars, int32_t ACharCount) const {
  // The source check comes first, so a null pointer with a negative count raises
  // RSInvalidSourceArray, not RSInvalidCharCount.
  CheckSource(AChars, ACharCount);
  CheckCount(ACharCount);
  // A count of 0 returns 0 without asking the primitive.
  return ACharCount == 0 ? 0 : Fit(CountBytes(AChars, ACharCount), ACharCount);
}

int32_t TIdTextEncodingBase::GetBytes(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                      int32_t AByteCount) const {
  CheckSource(AChars, ACharCount);
  // A null destination is accepted only together with a byte count of 0.
  if (ABytes == nullptr && AByteCount != 0) RaiseArgument(RSInvalidDestinationArray);
  CheckCount(ACharCount);
  CheckCount(AByteCount);
  // If either side is empty nothing is converted and the result is 0.
  if (ACharCount == 0 || AByteCount == 0) return 0;
  // The result is what Encode fits into AByteCount bytes; the UTF-16, ASCII and 8-bit primitives
  // below stop at the shorter of input and room.
  return Encode(AChars, ACharCount, ABytes, AByteCount);
}

int32_t TIdTextEncodingBase::GetCharCount(const uint8_t* ABytes, int32_t AByteCount) const {
  CheckSource(ABytes, AByteCount);
  CheckCount(AByteCount);
  // As for bytes: checks first, then 0 for an empty input without calling the primitive.
  return AByteCount == 0 ? 0 : Fit(CountChars(ABytes, AByteCount), AByteCount);
}

int32_t TIdTextEncodingBase::GetChars(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                      int32_t ACharCount) const {
  CheckSource(ABytes, AByteCount);
  if (AChars == nullptr && ACharCount != 0) RaiseArgument(RSInvalidDestinationArray);
  CheckCount(AByteCount);
  CheckCount(ACharCount);
  if (AByteCount == 0 || ACharCount == 0) return 0;
  // The result is what Decode fits into ACharCount characters.
  return Decode(ABytes, AByteCount, AChars, ACharCount);
}

int32_t TIdTextEncodingBase::GetMaxByteCount(int32_t ACharCount) const {
  CheckCount(ACharCount);
  // A count of 0 passes and gives the kind's bound for no characters, e.g. 3 for UTF-8.
  return Fit(MaxBytesFor(ACharCount), ACharCount);
}

int32_t TIdTextEncodingBase::GetMaxCharCount(int32_t AByteCount) const {
  CheckCount(AByteCount);
  return Fit(MaxCharsFor(AByteCount), AByteCount);
}

// The base gives no preamble; among the kinds here only the code-page kind overrides it.
TIdBytes TIdTextEncodingBase::GetPreamble() const { return {}; }

// --- Shared steps of the convenience forms -------------------------------------

// The result is sized by the count first and filled by one conversion.
TIdBytes TIdTextEncodingBase::EncodeToNew(const Char* AChars, int32_t ACharCount) const {
  // GetByteCount also performs the argument checks, so bad input raises before anything is
  // allocated.
  const int32_t size = GetByteCount(AChars, ACharCount);
  if (size == 0) return {};
  TIdBytes result(static_cast<size_t>(size));
  // The trim keeps only what Encode reported, in case it wrote less than the counted size.
  result.resize(static_cast<size_t>(Encode(AChars, ACharCount, result.data(), size)));
  return result;
}

template <class TText>
TText TIdTextEncodingBase::DecodeToNew(const uint8_t* ABytes, int32_t AByteCount) const {
  // Same pattern as EncodeToNew: count with checks, allocate zero-filled, decode once, trim to the
  // reported length.
  const int32_t size = GetCharCount(ABytes, AByteCount);
  if (size == 0) return {};
  TText result(static_cast<size_t>(size), Char(0));
  result.resize(static_cast<size_t>(Decode(ABytes, AByteCount, result.data(), size)));
  return result;
}

// Writing into a caller's byte array: the checks come in a fixed order, and
// the destination is checked against the exact size needed. When there is
// nothing to write the result is 0 whatever the destination looks like.
int32_t TIdTextEncodingBase::EncodeAt(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes,
                                      int32_t AByteIndex) const {
  CheckSource(AChars, ACharCount);
  // An empty destination with characters to write raises before the count check, so this message
  // wins even for a negative count.
  if (VBytes.empty() && ACharCount != 0) RaiseArgument(RSInvalidDestinationArray);
  CheckCount(ACharCount);
  const int32_t needed = ACharCount == 0 ? 0 : Fit(CountBytes(AChars, ACharCount), ACharCount);
  // Returning here before the index checks means nothing-to-write gives 0 whatever index is
  // passed.
  if (needed == 0) return 0;
  if (AByteIndex < 0 || static_cast<size_t>(AByteIndex) >= VBytes.size()) {
    RaiseArgument(RSInvalidDestinationIndex, AByteIndex);
  }
  // Example: a 10-byte array, index 7 and 4 bytes needed leaves room 3, which raises.
  if (VBytes.size() - static_cast<size_t>(AByteIndex) < static_cast<size_t>(needed)) {
    RaiseArgument(RSInvalidDestinationArray);
  }
  // Encode is given all the room behind the index, not just the needed count.
  return Encode(AChars, ACharCount, VBytes.data() + AByteIndex, RoomBehind(VBytes.size(), AByteIndex));
}

// Writing into a caller's character array: the index may also stand at the
// end, where only an empty result fits.
int32_t TIdTextEncodingBase::DecodeAt(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars,
                                      int32_t ACharIndex) const {
  CheckSource(ABytes, AByteCount);
  CheckCount(AByteCount);
  // The index may equal the size, one past the last element.
  if (ACharIndex < 0 || static_cast<size_t>(ACharIndex) > VChars.size()) {
    RaiseArgument(RSInvalidDestinationIndex, ACharIndex);
  }
  const int32_t needed = AByteCount == 0 ? 0 : Fit(CountChars(ABytes, AByteCount), AByteCount);
  // This room check runs before the early return, so an index at the end passes only when nothing
  // is needed. Example: 5 characters, index 5, needed 0 gives room 0, which passes and returns 0.
  if (VChars.size() - static_cast<size_t>(ACharIndex) < static_cast<size_t>(needed)) {
    RaiseArgument(RSInvalidDestinationArray);
  }
  if (needed == 0) return 0;
  // As in EncodeAt, Decode gets all the room behind the index.
  return Decode(ABytes, AByteCount, VChars.data() + ACharIndex, RoomBehind(VChars.size(), ACharIndex));
}

// --- Byte counts ---------------------------------------------------------------

int32_t TIdTextEncodingBase::GetByteCount(const TIdWideChars& AChars) const {
  // An empty array returns 0 before LengthOf or any check is reached.
  return AChars.empty() ? 0 : GetByteCount(AChars.data(), LengthOf(AChars.size()));
}

int32_t TIdTextEncodingBase::GetByteCount(const TIdWideChars& AChars, int32_t ACharIndex,
                                          int32_t ACharCount) const {
  CheckCharRange(AChars.size(), ACharIndex, ACharCount);
  // CheckCharRange already rejected negative counts, so this test only catches 0.
  return ACharCount < 1 ? 0 : GetByteCount(AChars.data() + ACharIndex, ACharCount);
}

int32_t TIdTextEncodingBase::GetByteCount(const String& AStr) const {
  return AStr.empty() ? 0 : GetByteCount(AStr.data(), LengthOf(AStr.size()));
}

int32_t TIdTextEncodingBase::GetByteCount(const String& AStr, int32_t ACharIndex, int32_t ACharCount) const {
  CheckTextRange(AStr.size(), ACharIndex, ACharCount);
  // The 1-based index becomes a 0-based offset. Example: index 3, count 2 takes the third and
  // fourth characters.
  return ACharCount < 1 ? 0 : GetByteCount(AStr.data() + (ACharIndex - 1), ACharCount);
}

// --- Encoding ------------------------------------------------------------------

TIdBytes TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars) const {
  return AChars.empty() ? TIdBytes() : EncodeToNew(AChars.data(), LengthOf(AChars.size()));
}

TIdBytes TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars, int32_t ACharIndex,
                                       int32_t ACharCount) const {
  CheckCharRange(AChars.size(), ACharIndex, ACharCount);
  return ACharCount < 1 ? TIdBytes() : EncodeToNew(AChars.data() + ACharIndex, ACharCount);
}

int32_t TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars, int32_t ACharIndex, int32_t ACharCount,
                                      TIdBytes& VBytes, int32_t AByteIndex) const {
  CheckCharRange(AChars.size(), ACharIndex, ACharCount);
  // A count of 0 reaches EncodeAt, which returns 0 before looking at the destination index.
  return EncodeAt(AChars.data() + ACharIndex, ACharCount, VBytes, AByteIndex);
}

TIdBytes TIdTextEncodingBase::GetBytes(const Char* AChars, int32_t ACharCount) const {
  // The pointer forms go straight through, so their checks are those of GetByteCount inside
  // EncodeToNew.
  return EncodeToNew(AChars, ACharCount);
}

int32_t TIdTextEncodingBase::GetBytes(const Char* AChars, int32_t ACharCount, TIdBytes& VBytes,
                                      int32_t AByteIndex) const {
  return EncodeAt(AChars, ACharCount, VBytes, AByteIndex);
}

TIdBytes TIdTextEncodingBase::GetBytes(const String& AStr) const {
  return AStr.empty() ? TIdBytes() : EncodeToNew(AStr.data(), LengthOf(AStr.size()));
}

TIdBytes TIdTextEncodingBase::GetBytes(const String& AStr, int32_t ACharIndex, int32_t ACharCount) const {
  CheckTextRange(AStr.size(), ACharIndex, ACharCount);
  // Same 1-based conversion as the counting form, with the same empty result for a count of 0.
  return ACharCount < 1 ? TIdBytes() : EncodeToNew(AStr.data() + (ACharIndex - 1), ACharCount);
}

int32_t TIdTextEncodingBase::GetBytes(const String& AStr, int32_t ACharIndex, int32_t ACharCount,
                                      TIdBytes& VBytes, int32_t AByteIndex) const {
  CheckTextRange(AStr.size(), ACharIndex, ACharCount);
  // The range is checked on the text first, then EncodeAt checks the destination.
  return EncodeAt(AStr.data() + (ACharIndex - 1), ACharCount, VBytes, AByteIndex);
}

// --- Character counts ----------------------------------------------------------

int32_t TIdTextEncodingBase::GetCharCount(const TIdBytes& ABytes) const {
  // An empty array returns 0 without any check.
  return ABytes.empty() ? 0 : GetCharCount(ABytes.data(), LengthOf(ABytes.size()));
}

int32_t TIdTextEncodingBase::GetCharCount(const TIdBytes& ABytes, int32_t AByteIndex,
                                          int32_t AByteCount) const {
  CheckByteRange(ABytes.size(), AByteIndex, AByteCount);
  // A negative count gets past CheckByteRange and is taken as empty here, returning 0.
  return AByteCount < 1 ? 0 : GetCharCount(ABytes.data() + AByteIndex, AByteCount);
}

// --- Decoding ------------------------------------------------------------------

TIdWideChars TIdTextEncodingBase::GetChars(const TIdBytes& ABytes) const {
  return ABytes.empty() ? TIdWideChars() : DecodeToNew<TIdWideChars>(ABytes.data(), LengthOf(ABytes.size()));
}

TIdWideChars TIdTextEncodingBase::GetChars(const TIdBytes& ABytes, int32_t AByteIndex,
                                           int32_t AByteCount) const {
  CheckByteRange(ABytes.size(), AByteIndex, AByteCount);
  // Negative or zero counts give an empty array without decoding.
  return AByteCount < 1 ? TIdWideChars() : DecodeToNew<TIdWideChars>(ABytes.data() + AByteIndex, AByteCount);
}

int32_t TIdTextEncodingBase::GetChars(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount,
                                      TIdWideChars& VChars, int32_t ACharIndex) const {
  CheckByteRange(ABytes.size(), AByteIndex, AByteCount);
  // A negative count passes the range check but raises in DecodeAt's own count check.
  return DecodeAt(ABytes.data() + AByteIndex, AByteCount, VChars, ACharIndex);
}

TIdWideChars TIdTextEncodingBase::GetChars(const uint8_t* ABytes, int32_t AByteCount) const {
  // A null pointer with a count of 0 gives an empty result; with any other count it raises in
  // GetCharCount.
  return DecodeToNew<TIdWideChars>(ABytes, AByteCount);
}

int32_t TIdTextEncodingBase::GetChars(const uint8_t* ABytes, int32_t AByteCount, TIdWideChars& VChars,
                                      int32_t ACharIndex) const {
  return DecodeAt(ABytes, AByteCount, VChars, ACharIndex);
}

String TIdTextEncodingBase::GetString(const TIdBytes& ABytes) const {
  return ABytes.empty() ? String() : DecodeToNew<String>(ABytes.data(), LengthOf(ABytes.size()));
}

String TIdTextEncodingBase::GetString(const TIdBytes& ABytes, int32_t AByteIndex, int32_t AByteCount) const {
  CheckByteRange(ABytes.size(), AByteIndex, AByteCount);
  // Same rule as the ranged GetChars: a count below 1 gives an empty text.
  return AByteCount < 1 ? String() : DecodeToNew<String>(ABytes.data() + AByteIndex, AByteCount);
}

String TIdTextEncodingBase::GetString(const uint8_t* ABytes, int32_t AByteCount) const {
  // Checks come from GetCharCount inside DecodeToNew.
  return DecodeToNew<String>(ABytes, AByteCount);
}

// --- Code pages ----------------------------------------------------------------

TIdMBCSEncoding::TIdMBCSEncoding() : TIdMBCSEncoding(kSystemAnsiCodePage) {}

// Both conversion flag sets default to 0.
TIdMBCSEncoding::TIdMBCSEncoding(int32_t ACodePage) : TIdMBCSEncoding(ACodePage, 0, 0) {}

TIdMBCSEncoding::TIdMBCSEncoding(int32_t ACodePage, int32_t AMBToWCharFlags, int32_t AWCharToMBFlags)
    : TIdTextEncodingBase(false, 1), FCodePage(ACodePage), FMBToWCharFlags(AMBToWCharFlags),
      FWCharToMBFlags(AWCharToMBFlags), FInfo(nullptr) {
  // ChooseCodePage may settle on a different code page than the one asked for; the one it returns
  // is the one stored and used.
  const TIdCodePageChoice choice = ChooseCodePage(ACodePage);
  // The message carries the chosen code page number, not necessarily the argument.
  if (!choice.Available) throw EIdException(RSInvalidCodePage, {choice.CodePage});
  FCodePage = choice.CodePage;
  FInfo = FindCodePage(FCodePage);
  // The largest character size comes from the code page's own table; a size of 1 marks the
  // encoding single-byte.
  FMaxCharSize = FInfo->MaxCharSize;
  FIsSingleByte = FMaxCharSize == 1;
}

// The preamble depends on the stored code page: 1200, 1201 and 65001 are the UTF-16 little-endian,
// UTF-16 big-endian and UTF-8 code pages, which get their byte-order marks; every other code page
// gets none.
TIdBytes TIdMBCSEncoding::GetPreamble() const {
  switch (FCodePage) {
  case 1200:
    return {0xFF, 0xFE};
  case 1201:
    return {0xFE, 0xFF};
  case 65001:
    return {0xEF, 0xBB, 0xBF};
  default:
    return {};
  }
}

int64_t TIdMBCSEncoding::CountBytes(const Char* AChars, int32_t ACharCount) const {
  // The count is widened to size_t for the code-page routines; the 64-bit result is range-checked
  // by the caller through Fit.
  return CodePageByteCount(*FInfo, AChars, static_cast<size_t>(ACharCount));
}

int32_t TIdMBCSEncoding::Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                int32_t AByteCount) const {
  // The result is bounded by the room passed in, so narrowing it back to 32 bits keeps its value.
  return static_cast<int32_t>(CodePageEncode(*FInfo, AChars, static_cast<size_t>(ACharCount), ABytes,
                                             static_cast<size_t>(AByteCount)));
}

int64_t TIdMBCSEncoding::CountChars(const uint8_t* ABytes, int32_t AByteCount) const {
  return CodePageCharCount(*FInfo, ABytes, static_cast<size_t>(AByteCount));
}

int32_t TIdMBCSEncoding::Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                int32_t ACharCount) const {
  return static_cast<int32_t>(CodePageDecode(*FInfo, ABytes, static_cast<size_t>(AByteCount), AChars,
                                             static_cast<size_t>(ACharCount)));
}

int64_t TIdMBCSEncoding::MaxBytesFor(int32_t ACharCount) const {
  // One character's worth is added on top. Example: a largest character size of 2 and 10
  // characters give 22.
  return (static_cast<int64_t>(ACharCount) + 1) * FMaxCharSize;
}

// At most one character per byte.
int64_t TIdMBCSEncoding::MaxCharsFor(int32_t AByteCount) const { return AByteCount; }

int64_t TIdUTF7Encoding::MaxBytesFor(int32_t ACharCount) const {
  // Example: 10 characters give at most 32 bytes.
  return 3 * static_cast<int64_t>(ACharCount) + 2;
}

int64_t TIdUTF7Encoding::MaxCharsFor(int32_t AByteCount) const { return AByteCount; }

int64_t TIdUTF8Encoding::MaxBytesFor(int32_t ACharCount) const {
  // Example: 10 characters give at most 33 bytes.
  return 3 * static_cast<int64_t>(ACharCount) + 3;
}

int64_t TIdUTF8Encoding::MaxCharsFor(int32_t AByteCount) const {
  // Example: 10 bytes give at most 11 characters.
  return static_cast<int64_t>(AByteCount) + 1;
}

// --- UTF-16 --------------------------------------------------------------------

int64_t TIdUTF16LittleEndianEncoding::CountBytes(const Char*, int32_t ACharCount) const {
  // Every character takes two bytes whatever its value, so the content is never read.
  return 2 * static_cast<int64_t>(ACharCount);
}

int32_t TIdUTF16LittleEndianEncoding::Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                             int32_t AByteCount) const {
  // Only whole characters are written. Example: 5 characters and 7 bytes of room write 3
  // characters, 6 bytes, leaving the last byte untouched.
  const int32_t count = std::min(ACharCount, AByteCount / 2);
  for (int32_t i = 0; i < count; ++i) {
    // Low byte first, then high byte.
    ABytes[2 * i] = static_cast<uint8_t>(AChars[i]);
    ABytes[2 * i + 1] = static_cast<uint8_t>(AChars[i] >> 8);
  }
  return 2 * count;
}

int64_t TIdUTF16LittleEndianEncoding::CountChars(const uint8_t*, int32_t AByteCount) const {
  // An odd trailing byte is not counted.
  return AByteCount / 2;
}

int32_t TIdUTF16LittleEndianEncoding::Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                             int32_t ACharCount) const {
  const int32_t count = std::min(AByteCount / 2, ACharCount);
  // The first byte of each pair is the low half.
  for (int32_t i = 0; i < count; ++i) AChars[i] = static_cast<Char>(ABytes[2 * i] | (ABytes[2 * i + 1] << 8));
  return count;
}

int64_t TIdUTF16LittleEndianEncoding::MaxBytesFor(int32_t ACharCount) const {
  return 2 * static_cast<int64_t>(ACharCount) + 2;
}

int64_t TIdUTF16LittleEndianEncoding::MaxCharsFor(int32_t AByteCount) const {
  // Example: 7 bytes give 1 + 3 + 1 = 5 characters.
  return AByteCount % 2 + AByteCount / 2 + 1;
}

int32_t TIdUTF16BigEndianEncoding::Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                          int32_t AByteCount) const {
  const int32_t count = std::min(ACharCount, AByteCount / 2);
  for (int32_t i = 0; i < count; ++i) {
    // High byte first, the reverse of the little-endian kind.
    ABytes[2 * i] = static_cast<uint8_t>(AChars[i] >> 8);
    ABytes[2 * i + 1] = static_cast<uint8_t>(AChars[i]);
  }
  return 2 * count;
}

int32_t TIdUTF16BigEndianEncoding::Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                          int32_t ACharCount) const {
  const int32_t count = std::min(AByteCount / 2, ACharCount);
  // The first byte of each pair is the high half.
  for (int32_t i = 0; i < count; ++i) AChars[i] = static_cast<Char>((ABytes[2 * i] << 8) | ABytes[2 * i + 1]);
  return count;
}

// --- ASCII and 8-bit -----------------------------------------------------------
// Plain loops over the shorter of input and room, which the compiler turns
// into vector code; these two kinds carry most protocol text.

int64_t TIdASCIIEncoding::CountBytes(const Char*, int32_t ACharCount) const { return ACharCount; }

int32_t TIdASCIIEncoding::Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                 int32_t AByteCount) const {
  const int32_t count = std::min(ACharCount, AByteCount);
  // Characters from 0x80 up become '?', one byte each, so the output length always equals the
  // input count.
  for (int32_t i = 0; i < count; ++i) ABytes[i] = AChars[i] < 0x80 ? static_cast<uint8_t>(AChars[i]) : '?';
  return count;
}

int64_t TIdASCIIEncoding::CountChars(const uint8_t*, int32_t AByteCount) const { return AByteCount; }

int32_t TIdASCIIEncoding::Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                 int32_t ACharCount) const {
  const int32_t count = std::min(AByteCount, ACharCount);
  // Bytes from 0x80 up decode to the replacement character U+FFFD.
  for (int32_t i = 0; i < count; ++i) AChars[i] = ABytes[i] < 0x80 ? Char(ABytes[i]) : Char(0xFFFD);
  return count;
}

int64_t TIdASCIIEncoding::MaxBytesFor(int32_t ACharCount) const { return ACharCount; }

int64_t TIdASCIIEncoding::MaxCharsFor(int32_t AByteCount) const { return AByteCount; }

int64_t TId8BitEncoding::CountBytes(const Char*, int32_t ACharCount) const { return ACharCount; }

int32_t TId8BitEncoding::Encode(const Char* AChars, int32_t ACharCount, uint8_t* ABytes,
                                int32_t AByteCount) const {
  const int32_t count = std::min(ACharCount, AByteCount);
  // Characters below 0x100 keep their low byte; anything above becomes '?'.
  for (int32_t i = 0; i < count; ++i) ABytes[i] = AChars[i] < 0x100 ? static_cast<uint8_t>(AChars[i]) : '?';
  return count;
}

int64_t TId8BitEncoding::CountChars(const uint8_t*, int32_t AByteCount) const { return AByteCount; }

int32_t TId8BitEncoding::Decode(const uint8_t* ABytes, int32_t AByteCount, Char* AChars,
                                int32_t ACharCount) const {
  const int32_t count = std::min(AByteCount, ACharCount);
  // Each byte becomes the character of the same value.
  for (int32_t i = 0; i < count; ++i) AChars[i] = ABytes[i];
  return count;
}

int64_t TId8BitEncoding::MaxBytesFor(int32_t ACharCount) const { return ACharCount; }

int64_t TId8BitEncoding::MaxCharsFor(int32_t AByteCount) const { return AByteCount; }

// --- Shared instances ----------------------------------------------------------
namespace {

// One shared instance per kind. The slot holds a raw pointer to a heap-held
// counted reference: readers need one acquire load, and the first one to
// create an instance publishes it with a single compare-and-exchange against
// empty; a thread that loses the race drops its own object and takes the
// winner's. (The library's atomic operations on shared_ptr itself take a lock
// on every read.)
class TSharedSlot {
public:
  IIdTextEncodingPtr Get(IIdTextEncodingPtr (*AMake)()) {
    // Once the slot is filled, every call takes this path and copies the shared reference.
    if (IIdTextEncodingPtr* held = FHeld.load(std::memory_order_acquire)) return *held;
    // Several threads may run AMake at the same time here; only one result is kept.
    auto fresh = std::make_unique<IIdTextEncodingPtr>(AMake());
    IIdTextEncodingPtr* expected = nullptr;
    // On success the acq_rel order publishes the fully built reference to later acquire loads; on
    // failure expected receives the winner's pointer.
    if (FHeld.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      // The slot takes ownership of the reference and never frees it.
      return *fresh.release();
    }
    // The losing thread's fresh object is released when the unique_ptr goes out of scope, after
    // the winner's reference has been copied out.
    return *expected;
  }

private:
  // Empty until the first Get fills it; never reset afterwards.
  std::atomic<IIdTextEncodingPtr*> FHeld{nullptr};
};

// skCount is last so it equals the number of kinds and sizes the slot array.
enum TSharedKind : uint8_t { skOSDefault, sk8Bit, skASCII, skUTF16BE, skUTF16LE, skUTF7, skUTF8, skCount };

// constinit forces constant initialization, so the slots hold null before any dynamic initializer
// runs and Get can be called from other static initializers.
constinit TSharedSlot gShared[skCount];

// The shared instances stay until the process ends: releasing them from a
// static destructor would race with threads still running at exit, which may
// be copying a reference out of a slot at that moment. They hold no resources
// beyond their memory.

template <class TKind> IIdTextEncodingPtr Make() { return std::make_shared<TKind>(); }

} // namespace

// The default constructor builds the encoding for the system ANSI code page.
IIdTextEncodingPtr SharedOSDefaultEncoding() { return gShared[skOSDefault].Get(Make<TIdMBCSEncoding>); }
IIdTextEncodingPtr Shared8BitEncoding() { return gShared[sk8Bit].Get(Make<TId8BitEncoding>); }
IIdTextEncodingPtr SharedASCIIEncoding() { return gShared[skASCII].Get(Make<TIdASCIIEncoding>); }
IIdTextEncodingPtr SharedUTF16BEEncoding() { return gShared[skUTF16BE].Get(Make<TIdUTF16BigEndianEncoding>); }
IIdTextEncodingPtr SharedUTF16LEEncoding() {
  return gShared[skUTF16LE].Get(Make<TIdUTF16LittleEndianEncoding>);
}
IIdTextEncodingPtr SharedUTF7Encoding() { return gShared[skUTF7].Get(Make<TIdUTF7Encoding>); }
IIdTextEncodingPtr SharedUTF8Encoding() { return gShared[skUTF8].Get(Make<TIdUTF8Encoding>); }

// The default kind is ASCII.
IdTextEncodingType DefaultTextEncodingKind() { return tekASCII; }

IIdTextEncodingPtr EncodingOfKind(IdTextEncodingType AType) {
  switch (AType) {
  case tekDefault: {
    const IdTextEncodingType kind = DefaultTextEncodingKind();
    // The guard keeps a default kind of tekDefault from recursing forever; it falls back to ASCII.
    return EncodingOfKind(kind == tekDefault ? tekASCII : kind);
  }
  case tek8Bit:
    return Shared8BitEncoding();
  case tekASCII:
    return SharedASCIIEncoding();
  case tekUTF16BE:
    return SharedUTF16BEEncoding();
  case tekUTF16LE:
    return SharedUTF16LEEncoding();
  case tekUTF7:
    return SharedUTF7Encoding();
  case tekUTF8:
    return SharedUTF8Encoding();
  default: // tekOSDefault and values outside the enumeration
    return SharedOSDefaultEncoding();
  }
}

IIdTextEncodingPtr SharedDefaultEncoding() { return EncodingOfKind(DefaultTextEncodingKind()); }

// Five code pages map to shared instances: 1200 and 1201 UTF-16 little- and big-endian, 20127
// ASCII, 65000 UTF-7 and 65001 UTF-8.
IIdTextEncodingPtr EncodingOfCodePage(uint16_t ACodePage) {
  switch (ACodePage) {
  case 1200:
    return SharedUTF16LEEncoding();
  case 1201:
    return SharedUTF16BEEncoding();
  case 20127:
    return SharedASCIIEncoding();
  case 65000:
    return SharedUTF7Encoding();
  case 65001:
    return SharedUTF8Encoding();
  default:
    // Every other code page gets a new, unshared instance per call, whose constructor raises when
    // the code page is not available.
    return std::make_shared<TIdMBCSEncoding>(ACodePage);
  }
}

void EnsureEncodingSet(IIdTextEncodingPtr& VEncoding, IdTextEncodingType AType) {
  // An encoding already set is kept; only a null one is filled from the kind.
  if (!VEncoding) VEncoding = EncodingOfKind(AType);
}

} // namespace bw
