// Code pages through iconv. An iconv descriptor carries shift state and may
// serve one conversion at a time, so each thread keeps a few of its own, reset
// before every use; encoding objects themselves stay free of mutable state and
// usable from any thread. Counting converts into a small scratch buffer that is
// emptied whenever it fills, so counting costs no allocation and gives exactly
// the size the real conversion then writes.
#include "core/IdCodePages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Utf8.h"

namespace bw {
namespace {

// Code page numbers as the Windows conversion calls know them, with the
// charset name glibc's iconv uses for the same table. Sorted by number.
constexpr TIdCodePageInfo kCodePages[] = {
    {37, "IBM037", 1, false},
    {437, "IBM437", 1, false},
    {500, "IBM500", 1, false},
    {708, "ASMO-708", 1, false},
    {737, "CP737", 1, false},
    {775, "IBM775", 1, false},
    {850, "IBM850", 1, false},
    {852, "IBM852", 1, false},
    {855, "IBM855", 1, false},
    {857, "IBM857", 1, false},
    {858, "IBM858", 1, false},
    {860, "IBM860", 1, false},
    {861, "IBM861", 1, false},
    {862, "IBM862", 1, false},
    {863, "IBM863", 1, false},
    {864, "IBM864", 1, false},
    {865, "IBM865", 1, false},
    {866, "CP866", 1, false},
    {869, "IBM869", 1, false},
    {870, "IBM870", 1, false},
    {874, "CP874", 1, false},
    {875, "IBM875", 1, false},
    {932, "CP932", 2, false},
    {936, "CP936", 2, false},
    {949, "CP949", 2, false},
    {950, "CP950", 2, false},
    {1026, "IBM1026", 1, false},
    {1047, "IBM1047", 1, false},
    {1140, "IBM1140", 1, false},
    {1141, "IBM1141", 1, false},
    {1142, "IBM1142", 1, false},
    {1143, "IBM1143", 1, false},
    {1144, "IBM1144", 1, false},
    {1145, "IBM1145", 1, false},
    {1146, "IBM1146", 1, false},
    {1147, "IBM1147", 1, false},
    {1148, "IBM1148", 1, false},
    {1149, "IBM1149", 1, false},
    {1200, "UTF-16LE", 2, true},
    {1201, "UTF-16BE", 2, true},
    {1250, "CP1250", 1, false},
    {1251, "CP1251", 1, false},
    {1252, "CP1252", 1, false},
    {1253, "CP1253", 1, false},
    {1254, "CP1254", 1, false},
    // These two write some precomposed letters as a base letter and one or two
    // combining marks: pointed Hebrew letters take up to three bytes,
    // Vietnamese ones two.
    {1255, "CP1255", 3, false},
    {1256, "CP1256", 1, false},
    {1257, "CP1257", 1, false},
    {1258, "CP1258", 2, false},
    {1361, "JOHAB", 2, false},
    {10000, "MACINTOSH", 1, false},
    {10007, "CP10007", 1, false},
    {10017, "MACUKRAINIAN", 1, false},
    {10029, "MAC-CENTRALEUROPE", 1, false},
    {10079, "MAC-IS", 1, false},
    {12000, "UTF-32LE", 4, true},
    {12001, "UTF-32BE", 4, true},
    {20127, "ANSI_X3.4-1968", 1, false},
    {20273, "IBM273", 1, false},
    {20277, "IBM277", 1, false},
    {20278, "IBM278", 1, false},
    {20280, "IBM280", 1, false},
    {20284, "IBM284", 1, false},
    {20285, "IBM285", 1, false},
    {20290, "IBM290", 1, false},
    {20297, "IBM297", 1, false},
    {20420, "IBM420", 1, false},
    {20423, "IBM423", 1, false},
    {20424, "IBM424", 1, false},
    {20866, "KOI8-R", 1, false},
    {20871, "IBM871", 1, false},
    {20880, "IBM880", 1, false},
    {20905, "IBM905", 1, false},
    {20932, "EUC-JP", 3, false}, // with the three-byte JIS X 0212 forms
    {20936, "GB2312", 2, false},
    {21025, "IBM1025", 1, false},
    {21866, "KOI8-U", 1, false},
    {28591, "ISO-8859-1", 1, false},
    {28592, "ISO-8859-2", 1, false},
    {28593, "ISO-8859-3", 1, false},
    {28594, "ISO-8859-4", 1, false},
    {28595, "ISO-8859-5", 1, false},
    {28596, "ISO-8859-6", 1, false},
    {28597, "ISO-8859-7", 1, false},
    {28598, "ISO-8859-8", 1, false},
    {28599, "ISO-8859-9", 1, false},
    {28603, "ISO-8859-13", 1, false},
    {28605, "ISO-8859-15", 1, false},
    {38598, "ISO-8859-8", 1, false},
    // The ISO-2022 forms switch sets by escape sequences: a character may cost
    // a three- or four-byte escape plus its own two bytes, and the text ends
    // with a shift back, so five bytes per unit (n + 1 units) bound them.
    {50220, "ISO-2022-JP", 5, false},
    {50221, "ISO-2022-JP", 5, false},
    {50222, "ISO-2022-JP", 5, false},
    {50225, "ISO-2022-KR", 5, false},
    {51932, "EUC-JP", 3, false},
    {51936, "EUC-CN", 2, false},
    {51949, "EUC-KR", 2, false},
    {54936, "GB18030", 4, false},
    {65000, "UTF-7", 5, true},
    {65001, nullptr, 4, true},
};
constexpr size_t kCodePageCount = std::size(kCodePages);

// Per table entry: 0 not yet probed, 1 available, -1 not available.
std::array<std::atomic<int8_t>, kCodePageCount> gAvailability{};

// iconv's name for UTF-16 in this machine's byte order, so the converted
// units can be read and written as Char directly.
const char* const kNativeUTF16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
// What iconv_open returns on failure. A function, not a constant: the value
// is no constant expression, and encodings may be made during static start-up.
iconv_t NoHandle() { return reinterpret_cast<iconv_t>(-1); }

iconv_t OpenConversion(const TIdCodePageInfo& AInfo, bool AToUnicode) {
  return AToUnicode ? iconv_open(kNativeUTF16, AInfo.Charset) : iconv_open(AInfo.Charset, kNativeUTF16);
}

bool Probe(const TIdCodePageInfo& AInfo) {
  bool ok = true;
  for (bool toUnicode : {false, true}) {
    iconv_t handle = OpenConversion(AInfo, toUnicode);
    if (handle == NoHandle()) {
      ok = false;
    } else {
      iconv_close(handle);
    }
  }
  return ok;
}

// The few conversions a thread used last, in round-robin order.
class TConversionCache {
public:
  TConversionCache() = default;
  TConversionCache(const TConversionCache&) = delete;
  TConversionCache& operator=(const TConversionCache&) = delete;
  ~TConversionCache() {
    for (Entry& entry : FEntries) {
      if (entry.Handle != NoHandle()) iconv_close(entry.Handle);
    }
  }

  // A descriptor in its initial state.
  iconv_t Get(const TIdCodePageInfo& AInfo, bool AToUnicode) {
    for (Entry& entry : FEntries) {
      if (entry.Info == &AInfo && entry.ToUnicode == AToUnicode) {
        iconv(entry.Handle, nullptr, nullptr, nullptr, nullptr);
        return entry.Handle;
      }
    }
    iconv_t handle = OpenConversion(AInfo, AToUnicode);
    if (handle == NoHandle()) throw EIdException(RSInvalidCodePage, {AInfo.CodePage});
    Entry& slot = FEntries[FNext];
    FNext = (FNext + 1) % FEntries.size();
    if (slot.Handle != NoHandle()) iconv_close(slot.Handle);
    slot = Entry{&AInfo, AToUnicode, handle};
    return handle;
  }

private:
  struct Entry {
    const TIdCodePageInfo* Info = nullptr;
    bool ToUnicode = false;
    iconv_t Handle = NoHandle();
  };
  std::array<Entry, 8> FEntries{};
  size_t FNext = 0;
};

thread_local TConversionCache tConversions;

// Where converted output goes: the caller's buffer, where writing stops when
// it is full, or for counting a scratch buffer that is emptied when it fills.
class TOutput {
public:
  TOutput(void* ABuffer, size_t ACapacity)
      : FStart(static_cast<char*>(ABuffer)), FNext(FStart), FLeft(ACapacity), FCounting(false) {}
  TOutput() : FStart(FScratch), FNext(FScratch), FLeft(sizeof FScratch), FCounting(true) {}
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  char** Next() { return &FNext; }
  size_t* Left() { return &FLeft; }

  // Makes room after iconv reported a full buffer. False when writing, or
  // when an empty scratch buffer was not enough (which would never end).
  bool MakeRoom() {
    if (!FCounting || FNext == FStart) return false;
    FDrained += static_cast<size_t>(FNext - FStart);
    FNext = FStart;
    FLeft = sizeof FScratch;
    return true;
  }

  bool Put(const void* AData, size_t ASize) {
    if (FLeft < ASize && !MakeRoom()) return false;
    std::memcpy(FNext, AData, ASize);
    FNext += ASize;
    FLeft -= ASize;
    return true;
  }

  size_t Total() const { return FDrained + static_cast<size_t>(FNext - FStart); }

private:
  char FScratch[4096];
  char* FStart;
  char* FNext;
  size_t FLeft;
  size_t FDrained = 0;
  bool FCounting;
};

enum TStep : uint8_t { stDone, stInvalid, stIncomplete, stFull };

// The direction of a conversion, which decides where a result may be cut.
enum TDirection : uint8_t { drEncode, drDecode };

TStep StepOfError(int AError) {
  if (AError == E2BIG) return stFull;
  return AError == EINVAL ? stIncomplete : stInvalid;
}

bool SurrogatePairAt(const char* AIn, size_t ALeft) {
  if (ALeft < 2 * sizeof(Char)) return false;
  Char units[2];
  std::memcpy(units, AIn, sizeof units);
  return units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF;
}

// How many of the ASize bytes of converted UTF-16 in ABounce fit in ARoom:
// whole code units, and never the first half of a surrogate pair alone.
size_t WholeUnitsIn(const char* ABounce, size_t ASize, size_t ARoom) {
  size_t fit = std::min(ASize, ARoom) / sizeof(Char) * sizeof(Char);
  if (fit < ASize && fit >= sizeof(Char)) {
    Char last;
    std::memcpy(&last, ABounce + fit - sizeof(Char), sizeof last);
    if (last >= 0xD800 && last <= 0xDBFF) fit -= sizeof(Char);
  }
  return fit;
}

// iconv reports a full buffer as soon as the room left is below the longest
// form its converter writes, before it looks at the character at hand: some
// ask for two bytes even for a character they then find no mapping for, whose
// default takes one. Near the end of a buffer sized by counting, the rest
// therefore goes through a bounce buffer and is copied while it fits, so that
// the buffer's size never changes what is written. Encoding converts one
// character (a code unit, or a surrogate pair) at a time, whose bytes are
// copied whole or not at all; decoding converts runs and copies the code units
// that fit. With a null input it writes what ends the conversion.
TStep PumpThroughBounce(iconv_t AHandle, char** AIn, size_t* AInLeft, TOutput& AOut, TDirection ADirection) {
  // More than one character takes in either direction, shifts included.
  char bounce[64];
  for (;;) {
    char* next = bounce;
    size_t room = sizeof bounce;
    size_t result;
    if (AIn == nullptr) {
      result = iconv(AHandle, nullptr, nullptr, &next, &room);
    } else if (ADirection == drEncode) {
      if (*AInLeft < sizeof(Char)) return stDone;
      const size_t take = (SurrogatePairAt(*AIn, *AInLeft) ? 2 : 1) * sizeof(Char);
      size_t takeLeft = take;
      result = iconv(AHandle, AIn, &takeLeft, &next, &room);
      *AInLeft -= take - takeLeft;
    } else {
      result = iconv(AHandle, AIn, AInLeft, &next, &room);
    }
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    const size_t produced = static_cast<size_t>(next - bounce);
    const size_t fit = ADirection == drEncode ? produced : WholeUnitsIn(bounce, produced, *AOut.Left());
    if (!AOut.Put(bounce, fit) || fit < produced) return stFull;
    if (error == E2BIG) {
      // A bounce buffer that took nothing would never take anything.
      if (produced == 0) return stFull;
    } else if (error != 0) {
      return StepOfError(error);
    } else if (AIn == nullptr || *AInLeft == 0) {
      return stDone;
    }
  }
}

// Converts until the input is used up or something stops it. With a null
// input it writes what ends the conversion: a shift back to the initial state,
// or a character a decoder held back to see what follows it.
TStep Pump(iconv_t AHandle, char** AIn, size_t* AInLeft, TOutput& AOut, TDirection ADirection) {
  for (;;) {
    if (iconv(AHandle, AIn, AInLeft, AOut.Next(), AOut.Left()) != static_cast<size_t>(-1)) return stDone;
    const int error = errno;
    if (error != E2BIG) return StepOfError(error);
    if (!AOut.MakeRoom()) return PumpThroughBounce(AHandle, AIn, AInLeft, AOut, ADirection);
  }
}

void EncodeInto(const TIdCodePageInfo& AInfo, const Char* AChars, size_t ACount, TOutput& AOut) {
  iconv_t handle = tConversions.Get(AInfo, false);
  Char replacement = AInfo.Unicode ? Char(0xFFFD) : Char(u'?');
  char* in = reinterpret_cast<char*>(const_cast<Char*>(AChars));
  size_t left = ACount * sizeof(Char);
  while (left >= sizeof(Char)) {
    TStep step = Pump(handle, &in, &left, AOut, drEncode);
    if (step == stDone) break;
    if (step == stFull) return;
    // The character at `in` is not in the code page, or is an unpaired
    // surrogate: it becomes the default character, written through the same
    // descriptor so that a stateful code page shifts correctly around it.
    const size_t units = SurrogatePairAt(in, left) ? 2 : 1;
    char* substitute = reinterpret_cast<char*>(&replacement);
    size_t substituteLeft = sizeof replacement;
    if (Pump(handle, &substitute, &substituteLeft, AOut, drEncode) == stFull) return;
    in += units * sizeof(Char);
    left -= units * sizeof(Char);
  }
  Pump(handle, nullptr, nullptr, AOut, drEncode);
}

// The bytes of one code unit: an invalid unit of UTF-16 or UTF-32 is skipped
// whole, so that the units behind it stay aligned.
size_t CodeUnitSize(const TIdCodePageInfo& AInfo) {
  switch (AInfo.CodePage) {
  case 1200:
  case 1201:
    return 2;
  case 12000:
  case 12001:
    return 4;
  default:
    return 1;
  }
}

void DecodeInto(const TIdCodePageInfo& AInfo, const uint8_t* ABytes, size_t ACount, TOutput& AOut) {
  iconv_t handle = tConversions.Get(AInfo, true);
  const Char replacement = 0xFFFD;
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(ABytes));
  size_t left = ACount;
  while (left > 0) {
    TStep step = Pump(handle, &in, &left, AOut, drDecode);
    if (step == stDone) break;
    if (step == stFull) return;
    if (!AOut.Put(&replacement, sizeof replacement)) return;
    // An invalid byte (or code unit) is dropped and the next one read afresh;
    // an incomplete sequence can only stand at the end and is dropped whole.
    const size_t skip = step == stIncomplete ? left : std::min(left, CodeUnitSize(AInfo));
    in += skip;
    left -= skip;
  }
  Pump(handle, nullptr, nullptr, AOut, drDecode);
}

} // namespace

std::span<const TIdCodePageInfo> KnownCodePages() { return kCodePages; }

const TIdCodePageInfo* FindCodePage(int32_t ACodePage) {
  auto it =
      std::lower_bound(std::begin(kCodePages), std::end(kCodePages), ACodePage,
                       [](const TIdCodePageInfo& AInfo, int32_t ACode) { return AInfo.CodePage < ACode; });
  return it != std::end(kCodePages) && it->CodePage == ACodePage ? &*it : nullptr;
}

bool IsCodePageAvailable(int32_t ACodePage) {
  const TIdCodePageInfo* info = FindCodePage(ACodePage);
  if (info == nullptr) return false;
  if (info->Charset == nullptr) return true;
  std::atomic<int8_t>& known = gAvailability[static_cast<size_t>(info - kCodePages)];
  int8_t state = known.load(std::memory_order_relaxed);
  if (state == 0) {
    // Two threads may both probe; they get the same answer.
    state = Probe(*info) ? 1 : -1;
    known.store(state, std::memory_order_relaxed);
  }
  return state > 0;
}

TIdCodePageChoice ChooseCodePage(int32_t ACodePage, const std::function<bool(int32_t)>& AIsAvailable) {
  if (AIsAvailable(ACodePage)) return {ACodePage, true};
  // A system without US-ASCII still has a code page whose lower half is ASCII.
  if (ACodePage != 20127) return {ACodePage, false};
  for (int32_t fallback : {1252, 437}) {
    if (AIsAvailable(fallback)) return {fallback, true};
  }
  return {437, false};
}

int64_t CodePageByteCount(const TIdCodePageInfo& AInfo, const Char* AChars, size_t ACount) {
  if (AInfo.Charset == nullptr) return UTF8ByteCount(AChars, ACount);
  TOutput out;
  EncodeInto(AInfo, AChars, ACount, out);
  return static_cast<int64_t>(out.Total());
}

size_t CodePageEncode(const TIdCodePageInfo& AInfo, const Char* AChars, size_t ACount, uint8_t* ABytes,
                      size_t ACapacity) {
  if (AInfo.Charset == nullptr) return UTF8EncodeTo(AChars, ACount, ABytes, ACapacity);
  TOutput out(ABytes, ACapacity);
  EncodeInto(AInfo, AChars, ACount, out);
  return out.Total();
}

int64_t CodePageCharCount(const TIdCodePageInfo& AInfo, const uint8_t* ABytes, size_t ACount) {
  if (AInfo.Charset == nullptr) return UTF8CharCount(ABytes, ACount);
  TOutput out;
  DecodeInto(AInfo, ABytes, ACount, out);
  return static_cast<int64_t>(out.Total() / sizeof(Char));
}

size_t CodePageDecode(const TIdCodePageInfo& AInfo, const uint8_t* ABytes, size_t ACount, Char* AChars,
                      size_t ACapacity) {
  if (AInfo.Charset == nullptr) return UTF8DecodeTo(ABytes, ACount, AChars, ACapacity);
  TOutput out(AChars, ACapacity * sizeof(Char));
  DecodeInto(AInfo, ABytes, ACount, out);
  return out.Total() / sizeof(Char);
}

} // namespace bw
