// Code pages: the table from code page numbers to the system conversion
// library's charset names, the rule for picking a usable code page, and the
// conversion between UTF-16 and a code page. UTF-8 is converted natively; every
// other code page goes through iconv.
//
// Conversion never fails on data: a character the code page cannot represent
// becomes its default character ('?', or U+FFFD for the Unicode forms), one per
// UTF-16 code unit or per surrogate pair; an invalid byte sequence decodes as
// one U+FFFD per offending byte (UTF-8: per maximal invalid subpart) and an
// incomplete sequence at the end as one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/System.h"

namespace bw {

// The code page the system's ANSI conversions use: UTF-8. Linux texts (file
// names, terminals, the common locales) are UTF-8, and a fixed choice keeps the
// bytes on the wire the same whatever locale the process happens to run under.
inline constexpr uint16_t kSystemAnsiCodePage = 65001;

struct TIdCodePageInfo {
  uint16_t CodePage;
  // The charset name iconv knows the code page by; nullptr for UTF-8, which is
  // converted natively.
  const char* Charset;
  // The most bytes one UTF-16 code unit can take, shift sequences included.
  uint8_t MaxCharSize;
  // A Unicode form (UTF-7/8/16/32): only an unpaired surrogate is unmappable,
  // and it becomes U+FFFD.
  bool Unicode;
};

// Every code page in the table, in ascending order.
std::span<const TIdCodePageInfo> KnownCodePages();
// The table entry of a code page, or nullptr when the table has none.
const TIdCodePageInfo* FindCodePage(int32_t ACodePage);
// True when the code page is in the table and the system converts it both
// ways. The answer is looked up once per code page and remembered.
bool IsCodePageAvailable(int32_t ACodePage);

// Which code page a code-page encoding uses: the one asked for when it is
// available; for 20127 (US-ASCII) that is unknown, 1252 and then 437 instead.
// CodePage is the last one tried, Available whether it can be used.
struct TIdCodePageChoice {
  int32_t CodePage;
  bool Available;
};
TIdCodePageChoice ChooseCodePage(int32_t ACodePage,
                                 const std::function<bool(int32_t)>& AIsAvailable = IsCodePageAvailable);

// Conversion between UTF-16 and the code page of AInfo. The Count forms count
// what the conversion would produce; the others write whole characters while
// they fit in ACapacity and return what they wrote (bytes, or code units).
// Raises EIdException "Invalid codepage (%d)" when the system cannot open the
// conversion.
int64_t CodePageByteCount(const TIdCodePageInfo& AInfo, const Char* AChars, size_t ACount);
size_t CodePageEncode(const TIdCodePageInfo& AInfo, const Char* AChars, size_t ACount, uint8_t* ABytes,
                      size_t ACapacity);
int64_t CodePageCharCount(const TIdCodePageInfo& AInfo, const uint8_t* ABytes, size_t ACount);
size_t CodePageDecode(const TIdCodePageInfo& AInfo, const uint8_t* ABytes, size_t ACount, Char* AChars,
                      size_t ACapacity);

} // namespace bw
