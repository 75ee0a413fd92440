// Fuzz target: bytes from the wire read as a header date, a zone and a cookie
// date, by every parser of protocol/IdInternetDates.h.
//
// The first byte picks how the rest becomes text: an even byte maps each byte
// to one character (so NULs, controls and Latin-1 letters reach the parsers),
// an odd one reads UTF-16LE pairs (any code unit, surrogates included). No
// text may raise, and every answer must be a date-time the platform can
// decode, or 0. Blanks in front of a text change nothing: the header parser
// trims them and the cookie parser treats them as delimiters. A cookie date
// written back in the usual form reads as the same moment.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/IdTextRoutines.h"
#include "core/IdTime.h"
#include "protocol/IdInternetDates.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace {

using namespace bw;

void Require(bool ACondition, const char* AWhat) {
  if (ACondition) return;
  std::fprintf(stderr, "InternetDates: check failed: %s\n", AWhat);
  std::abort();
}

// 0, or a value the platform decodes. Not a plain range test: on the first
// day of the range the values lie below MinDateTime, since before 1899-12-30
// the time of day counts away from zero.
bool IsDateOrZero(TDateTime AValue) {
  if (AValue == 0) return true;
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  try {
    DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

bool IsOffsetText(const String& AText) {
  return AText.size() == 5 && (AText[0] == u'+' || AText[0] == u'-') && IsDigitRun(AText, 4, 2);
}

void CheckText(const String& AText) {
  // The header parser: a failure leaves the text alone and gives 0.
  String rest = AText;
  TDateTime value = -1;
  const bool parsed = ParseInternetDateTime(rest, value);
  if (parsed) {
    Require(value != -1 && IsDateOrZero(value), "a parsed date decodes");
    Require(rest.empty() || rest[0] > u' ', "the rest has no blanks in front");
  } else {
    Require(value == 0, "a failed parse gives 0");
    Require(rest == AText, "a failed parse leaves the text alone");
  }

  String padded = u" \t" + AText;
  TDateTime paddedValue = -1;
  Require(ParseInternetDateTime(padded, paddedValue) == parsed && paddedValue == value,
          "blanks in front do not change the header date");

  const TDateTime local = InternetDateToLocalTime(AText);
  Require(IsDateOrZero(local), "the local header date decodes");
  Require(parsed || local == 0, "a text that does not parse gives 0");

  // Zones: whole minutes within a day either way.
  for (const String& zone : {AText, rest}) {
    const TDateTime offset = ZoneOffsetToTime(zone);
    const double minutes = offset * MinsPerDay;
    Require(std::fabs(minutes) < MinsPerDay && std::fabs(minutes - std::round(minutes)) < 1e-6,
            "a zone offset is whole minutes within a day");
  }
  Require(IsOffsetText(ZoneNameToOffset(AText)), "a zone name gives an offset text");

  const TDateTime cookie = CookieDateToLocalTime(AText);
  Require(IsDateOrZero(cookie), "the local cookie date decodes");
  Require(CookieDateToLocalTime(u" " + AText) == cookie,
          "a delimiter in front does not change a cookie date");
  // A cookie date written back in the usual form reads as the same moment.
  if (cookie != 0) {
    for (bool dashes : {false, true}) {
      const TDateTime again = CookieDateToLocalTime(LocalToCookieDateText(dashes, cookie));
      Require(std::fabs(again - cookie) * SecsPerDay < 0.5, "a cookie date written back reads the same");
    }
  }

  const int32_t day = DayNameNumber(AText);
  const int32_t month = MonthNameNumber(AText);
  Require(day >= 0 && day <= 7 && month >= 0 && month <= 12, "name numbers in range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // A larger input finds nothing a smaller one would not, only slower.
  if (ASize == 0 || ASize > (1u << 20)) return 0;
  const bool wide = (AData[0] & 1) != 0;
  String text;
  if (wide) {
    for (size_t i = 1; i + 1 < ASize; i += 2) text += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  } else {
    text.assign(AData + 1, AData + ASize);
  }
  try {
    CheckText(text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "InternetDates: raised: %s\n", e.what());
    std::abort();
  }
  return 0;
}
