// Reading the dates of HTTP headers and cookies into local date-time values.
//
// Two parsers live side by side. The header parser is tolerant: it takes the
// RFC 822/1123 form, the RFC 850 form, the asctime form, ISO 8601, and month
// names in several languages, and it reads what it can. The cookie parser is
// the algorithm of RFC 6265 (section 5.1.1) for the "expires" attribute,
// which picks the time, day, month and year out of whatever tokens a server
// sends and takes the date only when all four are found and in range.
// Writing such dates is the business of core/IdTime.h.
//
// No text makes these routines raise: a date that does not parse gives 0. The
// one exception that may leave them is the system's own failure to tell the
// local zone (EIdFailedToRetreiveTimeZoneInfo from LocalOffsetFromUTC), which
// says nothing about the text and is not hidden as a bad date.
#pragma once

#include <cstdint>

#include "platform/System.h"

namespace bw {

// Parses a date and time from the front of VText. On success VDateTime holds
// the value as written (no zone applied) and VText keeps the unparsed rest,
// trimmed on the left: normally the zone ("GMT", "+0200", "Z"). On failure
// VDateTime is 0 and VText is left as it was given.
bool ParseInternetDateTime(String& VText, TDateTime& VDateTime);

// The signed offset from UTC that the first word of AText names, as a
// fraction of a day: "+0200", "-05:00", "+02", or a zone abbreviation ("GMT",
// "EST"). Anything else, and an impossible offset such as "+2500", gives 0.
TDateTime ZoneOffsetToTime(const String& AText);

// The offset text ("+0100", "-0500") of a zone abbreviation, case ignored;
// "-0000" when the name is unknown. Some abbreviations are used by several
// zones: the first one listed wins (EST is +1100, CST is +1030).
String ZoneNameToOffset(const String& AName);

// The local date-time of a header date: the parsed value moved from its zone
// (GMT when it names none) to the local one. 0 when the text does not parse or
// the moment lies outside the date-time range.
TDateTime InternetDateToLocalTime(const String& AText);

// The local date-time of a cookie date read by the rules of RFC 6265 (the
// date and time are UTC whatever zone the text names). A date those rules
// reject is read once more with months also written as numbers ("09 06 2021
// 10:18:14"); 0 when it is not valid either way.
TDateTime CookieDateToLocalTime(const String& AText);

// 1 (Sunday) to 7 (Saturday) for a text whose first three characters are an
// English day name, case ignored ("Sun", "MONDAY"); 0 otherwise.
int32_t DayNameNumber(const String& AText);

// 1 to 12 for a month abbreviation, whole text, case ignored: the English ones
// ("Nov", "June", "Sept") and common German, Spanish, Dutch, French and other
// European ones ("Okt", "MRZ", "févr", "MAJ"); 0 otherwise. Full names such as
// "November" are not among them.
int32_t MonthNameNumber(const String& AText);

// The negative of the local offset from UTC, as a fraction of a day: what is
// added to a local time to get UTC.
TDateTime LocalZoneBias();

} // namespace bw
