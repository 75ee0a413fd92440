// Reading header and cookie dates. Both parsers work on copies and indices of
// the text and report failure through their results: a malformed date is the
// normal case on the wire, not an exceptional one, and no text may end up as
// anything but a date or 0.
#include "protocol/IdInternetDates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/IdTextRoutines.h"
#include "core/IdTime.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// --- Names ----------------------------------------------------------------------------

constexpr const Char* kDayNames[7] = {u"SUN", u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT"};

// Rows are searched in order and the first match gives the column. The rows
// beyond the English one hold the forms servers in other locales send:
// German, Spanish, Dutch, French (with its accents) and a few Slavic and
// Nordic ones. Empty cells never match.
constexpr const Char* kMonthNames[8][12] = {
    {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN", u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"},
    {u"", u"", u"", u"", u"", u"JUNE", u"JULY", u"", u"SEPT", u"", u"", u""},
    {u"", u"", u"MRZ", u"", u"MAI", u"", u"", u"", u"", u"OKT", u"", u"DEZ"},
    {u"ENO", u"FBRO", u"MZO", u"AB", u"", u"", u"", u"AGTO", u"SBRE", u"OBRE", u"NBRE", u"DBRE"},
    {u"", u"", u"MRT", u"", u"MEI", u"", u"", u"", u"", u"OKT", u"", u""},
    {u"JANV", u"F\u00C9V", u"MARS", u"AVR", u"MAI", u"JUIN", u"JUIL", u"AO\u00DB", u"SEPT", u"", u"",
     u"D\u00C9C"},
    {u"", u"F\u00C9VR", u"", u"", u"", u"", u"JUI", u"AO\u00DBT", u"", u"", u"", u""},
    {u"", u"", u"", u"", u"MAJ", u"", u"", u"", u"AVG", u"", u"", u""},
};

struct TZoneName {
  const Char* Name;
  const Char* Offset;
};

// Abbreviations are not unique across the world; the order decides, and the
// first entry of a name wins (EST is the Australian +1100, not -0500). The
// order is relied on by callers that learned these values: keep it.
constexpr TZoneName kZoneNames[] = {
    {u"A", u"+0100"},    {u"ACDT", u"+1030"}, {u"ACST", u"+0930"}, {u"ADT", u"-0300"},  {u"AEDT", u"+1100"},
    {u"AEST", u"+1000"}, {u"AKDT", u"-0800"}, {u"AKST", u"-0900"}, {u"AST", u"-0400"},  {u"AWDT", u"+0900"},
    {u"AWST", u"+0800"}, {u"B", u"+0200"},    {u"BST", u"+0100"},  {u"C", u"+0300"},    {u"CDT", u"+1030"},
    {u"CDT", u"-0500"},  {u"CEDT", u"+0200"}, {u"CEST", u"+0200"}, {u"CET", u"+0100"},  {u"CST", u"+1030"},
    {u"CST", u"+0930"},  {u"CST", u"-0600"},  {u"CXT", u"+0700"},  {u"D", u"+0400"},    {u"E", u"+0500"},
    {u"EDT", u"+1100"},  {u"EDT", u"-0400"},  {u"EEDT", u"+0300"}, {u"EEST", u"+0300"}, {u"EET", u"+0200"},
    {u"EST", u"+1100"},  {u"EST", u"+1000"},  {u"EST", u"-0500"},  {u"F", u"+0600"},    {u"G", u"+0700"},
    {u"GMT", u"+0000"},  {u"H", u"+0800"},    {u"HAA", u"-0300"},  {u"HAC", u"-0500"},  {u"HADT", u"-0900"},
    {u"HAE", u"-0400"},  {u"HAP", u"-0700"},  {u"HAR", u"-0600"},  {u"HAST", u"-1000"}, {u"HAT", u"-0230"},
    {u"HAY", u"-0800"},  {u"HNA", u"-0400"},  {u"HNC", u"-0600"},  {u"HNE", u"-0500"},  {u"HNP", u"-0800"},
    {u"HNR", u"-0700"},  {u"HNT", u"-0330"},  {u"HNY", u"-0900"},  {u"I", u"+0900"},    {u"IST", u"+0100"},
    {u"K", u"+1000"},    {u"L", u"+1100"},    {u"M", u"+1200"},    {u"MDT", u"-0600"},  {u"MEHSZ", u"+0300"},
    {u"MESZ", u"+0200"}, {u"MEZ", u"+0100"},  {u"MSD", u"+0400"},  {u"MSK", u"+0300"},  {u"MST", u"-0700"},
    {u"N", u"-0100"},    {u"NDT", u"-0230"},  {u"NFT", u"+1130"},  {u"NST", u"-0330"},  {u"O", u"-0200"},
    {u"P", u"-0300"},    {u"PDT", u"-0700"},  {u"PST", u"-0800"},  {u"Q", u"-0400"},    {u"R", u"-0500"},
    {u"S", u"-0600"},    {u"T", u"-0700"},    {u"U", u"-0800"},    {u"UT", u"+0000"},   {u"UTC", u"+0000"},
    {u"V", u"-0900"},    {u"W", u"-1000"},    {u"WDT", u"+0900"},  {u"WEDT", u"+0100"}, {u"WEST", u"+0100"},
    {u"WET", u"+0000"},  {u"WST", u"+0900"},  {u"WST", u"+0800"},  {u"X", u"-1100"},    {u"Y", u"-1200"},
    {u"Z", u"+0000"},
};
static_assert(sizeof(kZoneNames) / sizeof(kZoneNames[0]) == 91);

// Upper case for ASCII and for the Latin-1 letters, so that the accented
// French month names match in either case; nothing else is folded.
Char FoldCase(Char C) {
  if (C >= u'a' && C <= u'z') return static_cast<Char>(C - 0x20);
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return static_cast<Char>(C - 0x20);
  return C;
}

bool SameFolded(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (FoldCase(A[i]) != FoldCase(B[i])) return false;
  }
  return true;
}

// --- Small text helpers -----------------------------------------------------------------

bool IsDigitAt(std::u16string_view AText, size_t AIndex) {
  return AIndex < AText.size() && IsDigitChar(AText[AIndex]);
}

// Whether ACount digits stand at the 0-based AIndex.
bool DigitsAt(std::u16string_view AText, size_t AIndex, size_t ACount) {
  if (AIndex > AText.size() || AText.size() - AIndex < ACount) return false;
  for (size_t i = AIndex; i < AIndex + ACount; ++i) {
    if (!IsDigitChar(AText[i])) return false;
  }
  return true;
}

// The value of the digits in [ABegin, AEnd), which hold few enough of them.
int32_t DigitsValue(std::u16string_view AText, size_t ABegin, size_t AEnd) {
  int32_t value = 0;
  for (size_t i = ABegin; i < AEnd; ++i) value = value * 10 + (AText[i] - u'0');
  return value;
}

// Cuts the text before the first ADelim off VText and returns it; the
// delimiter goes too. Without a delimiter the whole text is the word.
String CutWord(String& VText, Char ADelim) {
  const size_t at = VText.find(ADelim);
  if (at == String::npos) {
    String word;
    word.swap(VText);
    return word;
  }
  String word = VText.substr(0, at);
  VText.erase(0, at + 1);
  return word;
}

// A decimal number with an optional sign, blanks around it ignored. A value
// too large for 32 bits is kept as the largest one of its sign rather than
// taken for "not a number": a day or an hour of 99999999999 is an impossible
// date, not a missing field.
bool ReadNumber(const String& AWord, int32_t& VValue) {
  const String text = Trim(AWord);
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i >= text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigitChar(text[i])) return false;
    if (value <= INT32_MAX) value = value * 10 + (text[i] - u'0');
  }
  if (value > INT32_MAX) value = INT32_MAX;
  VValue = static_cast<int32_t>(negative ? -value : value);
  return true;
}

int32_t NumberOr(const String& AWord, int32_t ADefault) {
  int32_t value = 0;
  return ReadNumber(AWord, value) ? value : ADefault;
}

// A dash or dot at the 0-based AFrom or later that comes before the first
// space; a text without a space has all of them before it.
bool StandsBeforeFirstSpace(const String& AText, Char AChar, size_t AFrom) {
  const size_t at = AText.find(AChar, AFrom);
  return at != String::npos && at < AText.find(u' ');
}

// --- Date-time values -------------------------------------------------------------------

// Encodes a moment; false for any impossible field. The platform reads 24:00
// as the end of the day, but no date on the wire means that by it.
bool EncodeMoment(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMin, int32_t ASec,
                  int32_t AMSec, TDateTime& VValue) {
  if (AHour >= HoursPerDay) return false;
  return TryEncodeDateTime(AYear, AMonth, ADay, AHour, AMin, ASec, AMSec, VValue);
}

int64_t MinutesOf(TDateTime AOffset) { return std::llround(AOffset * MinsPerDay); }

// AValue moved by AMinutes; false when the result leaves the date-time range.
// The platform's stepping knows that before 1899-12-30 the fraction counts
// the other way; plain addition would not.
bool ShiftMinutes(TDateTime AValue, int64_t AMinutes, TDateTime& VValue) {
  try {
    VValue = IncMinute(AValue, AMinutes);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The form nearly every server sends (RFC 9110, section 5.6.7), read at its
// fixed places: "Sun, 06 Nov 1994 08:49:37 GMT". False for anything else,
// and for a date with an impossible field: those go to the general parser,
// which gives the same moment for this form and knows what to do with the
// rest.
bool ReadFixDate(std::u16string_view AText, TDateTime& VUTC) {
  if (AText.size() != 29 || AText[3] != u',' || AText[4] != u' ' || AText[7] != u' ' || AText[11] != u' ' ||
      AText[16] != u' ' || AText[19] != u':' || AText[22] != u':' || AText[25] != u' ' ||
      AText.substr(26) != u"GMT") {
    return false;
  }
  if (!DigitsAt(AText, 5, 2) || !DigitsAt(AText, 12, 4) || !DigitsAt(AText, 17, 2) ||
      !DigitsAt(AText, 20, 2) || !DigitsAt(AText, 23, 2)) {
    return false;
  }
  if (std::none_of(std::begin(kDayNames), std::end(kDayNames),
                   [&](const Char* AName) { return SameFolded(AText.substr(0, 3), AName); })) {
    return false;
  }
  int32_t month = 0;
  for (int32_t i = 0; i < 12 && month == 0; ++i) {
    if (SameFolded(AText.substr(8, 3), kMonthNames[0][i])) month = i + 1;
  }
  const int32_t year = DigitsValue(AText, 12, 16);
  const int32_t hour = DigitsValue(AText, 17, 19), minute = DigitsValue(AText, 20, 22);
  const int32_t second = DigitsValue(AText, 23, 25);
  // Years of fewer than four digits' worth are the general parser's to read.
  if (month == 0 || year < 1000 || minute > 59 || second > 59) return false;
  return EncodeMoment(year, month, DigitsValue(AText, 5, 7), hour, minute, second, 0, VUTC);
}

// --- ISO 8601 ---------------------------------------------------------------------------

enum TIsoResult : uint8_t { irNotIso, irFailed, irParsed };

// yyyy[-mm[-dd[Thh:nn[:ss[.fff]]]]] followed by the zone. After the minutes
// something must follow (a time without a zone is left to the general parser),
// and so after the seconds and after a fraction. The fraction is a decimal
// fraction of a second, kept to the millisecond. VRest is the 0-based start
// of the zone.
TIsoResult ParseIso8601(const String& AText, TDateTime& VValue, size_t& VRest) {
  const std::u16string_view s = AText;
  const size_t n = s.size();
  if (!DigitsAt(s, 0, 4)) return irNotIso;
  const int32_t year = DigitsValue(s, 0, 4);
  int32_t month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
  size_t at = 4;
  if (at < n) {
    if (s[at] != u'-' || !DigitsAt(s, at + 1, 2)) return irNotIso;
    month = DigitsValue(s, at + 1, at + 3);
    at += 3;
    if (at < n) {
      if (s[at] != u'-' || !DigitsAt(s, at + 1, 2)) return irNotIso;
      day = DigitsValue(s, at + 1, at + 3);
      at += 3;
      if (at < n) {
        if (s[at] != u'T' || !DigitsAt(s, at + 1, 2) || at + 3 >= n || s[at + 3] != u':' ||
            !DigitsAt(s, at + 4, 2))
          return irNotIso;
        hour = DigitsValue(s, at + 1, at + 3);
        minute = DigitsValue(s, at + 4, at + 6);
        at += 6;
        if (at >= n) return irNotIso;
        if (s[at] == u':') {
          if (!DigitsAt(s, at + 1, 2)) return irNotIso;
          second = DigitsValue(s, at + 1, at + 3);
          at += 3;
          if (at >= n) return irNotIso;
          if (s[at] == u'.') {
            size_t end = at + 1;
            while (end < n && IsDigitChar(s[end])) ++end;
            if (end == at + 1 || end >= n) return irNotIso;
            // A decimal fraction of a second: ".5" is 500 ms, ".123456" is
            // 123 ms (digits past the millisecond are dropped).
            int32_t scale = 100;
            for (size_t i = at + 1; i < end && scale > 0; ++i, scale /= 10) msec += (s[i] - u'0') * scale;
            // The zone is taken from right behind the digits, so that
            // ".123+0200" keeps its offset.
            at = end;
          }
        }
      }
    }
  }
  if (!EncodeMoment(year, month, day, hour, minute, second, msec, VValue)) return irFailed;
  VRest = at;
  return irParsed;
}

// --- General parser ---------------------------------------------------------------------

// Day-month-year (or month-day-year) with the time, in the forms of RFC 822,
// RFC 850 and asctime and their many variants. VText is the trimmed text; it
// is left holding the rest.
bool ParseGeneral(String& VText, TDateTime& VValue) {
  String& s = VText;
  if (DayNameNumber(s) > 0) {
    // "Sun,06 Nov ...": without the space the day name would swallow the day.
    if (s.size() >= 4 && s[3] == u',' && (s.size() < 5 || s[4] != u' ')) s.insert(4, 1, u' ');
    CutWord(s, u' ');
    s = TrimLeft(s);
  }

  // Some servers write 06-Nov-1994; the dash must come before the time.
  const Char dateSep = StandsBeforeFirstSpace(s, u'-', 1) ? u'-' : u' ';
  int32_t day = 1;
  int32_t month = 0;
  const auto readDay = [&] {
    day = NumberOr(CutWord(s, dateSep), 1);
    s = TrimLeft(s);
  };
  const auto readMonth = [&] {
    month = MonthNameNumber(CutWord(s, dateSep));
    s = TrimLeft(s);
  };
  if (MonthNameNumber(s.substr(0, s.find(dateSep))) > 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }

  // The asctime form puts the time before the year: a word that is no year is
  // taken for the time, and the year must follow it.
  String yearWord = CutWord(s, u' ');
  int32_t year = 0;
  if (!ReadNumber(yearWord, year)) {
    String timeWord = std::move(yearWord);
    s = TrimLeft(s);
    yearWord = CutWord(s, u' ');
    if (!ReadNumber(yearWord, year)) return false;
    s = timeWord + u" " + s;
  }
  const String yearDigits = Trim(yearWord);
  if (yearDigits.size() == 2 && IsDigitRun(yearDigits)) {
    year += year <= 49 ? 2000 : 1900;
  } else if (yearDigits.size() == 3 && IsDigitRun(yearDigits)) {
    year += 1900;
  }

  // AM and PM end what is read as the time; whatever follows them is dropped.
  bool twelveHour = false;
  bool afternoon = false;
  size_t marker = s.find(u"AM");
  if (marker == String::npos) {
    marker = s.find(u"PM");
    afternoon = marker != String::npos;
  }
  if (marker != String::npos) {
    twelveHour = true;
    s.resize(marker);
  }

  int32_t hour = 0, minute = 0, second = 0;
  s = TrimLeft(s);
  const Char timeSep = StandsBeforeFirstSpace(s, u'.', 0) ? u'.' : u':';
  if (s.find(timeSep) != String::npos) {
    String time = CutWord(s, u' ');
    hour = NumberOr(CutWord(time, timeSep), 0);
    minute = NumberOr(CutWord(time, timeSep), 0);
    second = NumberOr(CutWord(time, u' '), 0);
    if (twelveHour) {
      if (afternoon) {
        if (hour < 12) hour += 12;
      } else if (hour == 12) {
        hour = 0;
      }
    }
  }
  s = TrimLeft(s);
  return EncodeMoment(year, month, day, hour, minute, second, 0, VValue);
}

// --- Cookie dates -------------------------------------------------------------------------

// The delimiters of RFC 6265 section 5.1.1; everything else, control
// characters and non-ASCII included, belongs to a token.
bool IsCookieDelimiter(Char C) {
  return C == 0x09 || (C >= 0x20 && C <= 0x2F) || (C >= 0x3B && C <= 0x40) || (C >= 0x5B && C <= 0x60) ||
         (C >= 0x7B && C <= 0x7E);
}

// The parts of RFC 6265's date-token grammar. Each tells whether a token
// matches and gives the numbers it denotes; the ranges are checked only once
// every token has been seen.

// From VAt, at most AMax digits; their count, VAt moved behind them.
size_t TakeDigits(std::u16string_view AToken, size_t& VAt, size_t AMax, int32_t& VValue) {
  const size_t from = VAt;
  while (VAt < AToken.size() && VAt - from < AMax && IsDigitChar(AToken[VAt])) ++VAt;
  VValue = DigitsValue(AToken, from, VAt);
  return VAt - from;
}

// AMin to AMax digits at the start of the token, followed by its end or by
// anything but a digit.
bool LeadingNumber(std::u16string_view AToken, size_t AMin, size_t AMax, int32_t& VValue) {
  size_t at = 0;
  return TakeDigits(AToken, at, AMax, VValue) >= AMin && !IsDigitAt(AToken, at);
}

// time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT [ non-digit *OCTET ]
bool MatchesCookieTime(std::u16string_view AToken, int32_t& VHour, int32_t& VMin, int32_t& VSec) {
  size_t at = 0;
  if (TakeDigits(AToken, at, 2, VHour) == 0 || at >= AToken.size() || AToken[at] != u':') return false;
  ++at;
  if (TakeDigits(AToken, at, 2, VMin) == 0 || at >= AToken.size() || AToken[at] != u':') return false;
  ++at;
  return TakeDigits(AToken, at, 2, VSec) > 0 && !IsDigitAt(AToken, at);
}

// day-of-month = 1*2DIGIT [ non-digit *OCTET ]
bool MatchesCookieDay(std::u16string_view AToken, int32_t& VDay) { return LeadingNumber(AToken, 1, 2, VDay); }

// month = ( "jan" / ... / "dec" ) *OCTET, case ignored: "June", "Sept" and
// "December" are months too.
bool MatchesCookieMonthName(std::u16string_view AToken, int32_t& VMonth) {
  if (AToken.size() < 3) return false;
  for (int32_t i = 0; i < 12; ++i) {
    if (SameFolded(AToken.substr(0, 3), kMonthNames[0][i])) {
      VMonth = i + 1;
      return true;
    }
  }
  return false;
}

// year = 2*4DIGIT [ non-digit *OCTET ]
bool MatchesCookieYear(std::u16string_view AToken, int32_t& VYear) {
  return LeadingNumber(AToken, 2, 4, VYear);
}

// The algorithm of RFC 6265 section 5.1.1: each token in turn is tried as the
// time, the day of month, the month and the year, in this order, and fills the
// first of those still missing that it matches; a token that matches none is
// passed over. With ANumericMonths a month may also be written as a number of
// one or two digits. The UTC moment, or false when the date is not valid.
bool ReadCookieDate(std::u16string_view AText, bool ANumericMonths, TDateTime& VUTC) {
  int32_t hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  size_t at = 0;
  // Once all four parts are found no later token can change anything.
  while (at < AText.size() && !(haveTime && haveDay && haveMonth && haveYear)) {
    while (at < AText.size() && IsCookieDelimiter(AText[at])) ++at;
    const size_t begin = at;
    while (at < AText.size() && !IsCookieDelimiter(AText[at])) ++at;
    const std::u16string_view token = AText.substr(begin, at - begin);
    if (token.empty()) break;

    if (!haveTime && MatchesCookieTime(token, hour, minute, second)) {
      haveTime = true;
    } else if (!haveDay && MatchesCookieDay(token, day)) {
      haveDay = true;
    } else if (!haveMonth && (MatchesCookieMonthName(token, month) ||
                              (ANumericMonths && LeadingNumber(token, 1, 2, month)))) {
      haveMonth = true;
    } else if (!haveYear && MatchesCookieYear(token, year)) {
      haveYear = true;
    }
  }
  if (year >= 70 && year <= 99) {
    year += 1900;
  } else if (year <= 69) {
    year += 2000;
  }
  if (!(haveTime && haveDay && haveMonth && haveYear)) return false; // Invalid Cookie Date format
  if (day < 1 || day > 31) return false;                             // Invalid Cookie Day of Month
  if (month < 1 || month > 12) return false;                         // Invalid Cookie Month
  if (year < 1601) return false;                                     // Invalid Cookie Year
  if (hour > 23 || minute > 59 || second > 59) return false;         // Invalid Cookie Time
  // A day the month does not have (31 June) is no date either.
  return EncodeMoment(year, month, day, hour, minute, second, 0, VUTC);
}

} // namespace

// --- Public routines ----------------------------------------------------------------------

int32_t DayNameNumber(const String& AText) {
  const std::u16string_view head = std::u16string_view(AText).substr(0, 3);
  for (int32_t i = 0; i < 7; ++i) {
    if (SameFolded(head, kDayNames[i])) return i + 1;
  }
  return 0;
}

int32_t MonthNameNumber(const String& AText) {
  if (AText.empty()) return 0;
  for (const auto& row : kMonthNames) {
    for (int32_t i = 0; i < 12; ++i) {
      if (SameFolded(AText, row[i])) return i + 1;
    }
  }
  return 0;
}

String ZoneNameToOffset(const String& AName) {
  for (const TZoneName& zone : kZoneNames) {
    if (SameFolded(AName, zone.Name)) return zone.Offset;
  }
  return u"-0000";
}

TDateTime ZoneOffsetToTime(const String& AText) {
  String rest = Trim(AText);
  String word = CutWord(rest, u' ');
  if (word.empty()) return 0;
  if (word[0] == u'+' || word[0] == u'-') {
    if (word.size() == 6 && word[3] == u':') {
      word.erase(3, 1);
    } else if (word.size() == 3) {
      word += u"00";
    }
    if (word.size() != 5 || !DigitsAt(word, 1, 4)) return 0;
  } else {
    word = ZoneNameToOffset(word);
  }
  const int32_t hours = DigitsValue(word, 1, 3);
  TDateTime offset = 0;
  if (hours >= HoursPerDay || !TryEncodeTime(hours, DigitsValue(word, 3, 5), 0, 0, offset)) return 0;
  return word[0] == u'-' ? -offset : offset;
}

bool ParseInternetDateTime(String& VText, TDateTime& VDateTime) {
  VDateTime = 0;
  String text = Trim(VText);
  if (text.empty()) return false;
  TDateTime value = 0;
  try {
    size_t rest = 0;
    switch (ParseIso8601(text, value, rest)) {
    case irParsed:
      text.erase(0, rest);
      break;
    case irFailed:
      return false;
    case irNotIso:
      if (!ParseGeneral(text, value)) return false;
      break;
    }
  } catch (const Exception&) {
    // Nothing in the parsers is meant to raise; should a helper do so on some
    // text, that text is still just a date that does not parse.
    return false;
  }
  VText = TrimLeft(text);
  VDateTime = value;
  return true;
}

TDateTime InternetDateToLocalTime(const String& AText) {
  if (TDateTime utc = 0; ReadFixDate(AText, utc)) {
    TDateTime local = 0;
    return ShiftMinutes(utc, MinutesOf(LocalOffsetFromUTC()), local) ? local : 0;
  }
  String rest = AText;
  TDateTime value = 0;
  if (!ParseInternetDateTime(rest, value)) return 0;
  const int64_t minutes = MinutesOf(LocalOffsetFromUTC()) - MinutesOf(ZoneOffsetToTime(rest));
  TDateTime local = 0;
  return ShiftMinutes(value, minutes, local) ? local : 0;
}

TDateTime CookieDateToLocalTime(const String& AText) {
  // Numeric months are read only when the date is no date by the rules as
  // they stand: a server that sends "09 06 2021" means June, while a date
  // those rules accept gives exactly the moment they give.
  TDateTime utc = 0;
  if (!ReadCookieDate(AText, false, utc) && !ReadCookieDate(AText, true, utc)) return 0;
  TDateTime local = 0;
  return ShiftMinutes(utc, MinutesOf(LocalOffsetFromUTC()), local) ? local : 0;
}

TDateTime LocalZoneBias() { return -LocalOffsetFromUTC(); }

} // namespace bw
