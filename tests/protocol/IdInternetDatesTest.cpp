// Header and cookie dates: the forms the tolerant parser takes, ISO 8601,
// zones, the RFC 6265 cookie rules, and text that is no date at all.
//
// Results are local times; they are turned back into UTC with the local offset
// before they are compared, so the cases hold in any time zone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/IdTime.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "protocol/IdInternetDates.h"

using namespace bw;

namespace {

TDateTime ToUTC(TDateTime ALocal) {
  return IncMinute(ALocal, -std::llround(LocalOffsetFromUTC() * MinsPerDay));
}

// "yyyy-mm-dd hh:nn:ss.zzz", readable in a failure message.
std::string Moment(TDateTime AValue) {
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{y}, unsigned{mo},
                unsigned{d}, unsigned{h}, unsigned{mi}, unsigned{s}, unsigned{ms});
  return text;
}

struct TDateCase {
  const char16_t* Text;
  const char* UTC;
};

// --- Header dates ---------------------------------------------------------------------

TEST(IdInternetDates, HeaderFormatsGiveTheirUTCMoment) {
  const TDateCase cases[] = {
      // The three forms of RFC 7231, and their variants seen on the wire.
      {u"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000"},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37.000"},
      {u"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37.000"},
      {u"Sun,06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000"},
      {u"  sun, 06-nov-1994 08:49:37 gmt  ", "1994-11-06 08:49:37.000"},
      {u"Nov 06 1994 08:49:37", "1994-11-06 08:49:37.000"},
      {u"06 Nov 1994", "1994-11-06 00:00:00.000"},
      {u"06 Nov 1994 08.49.37 GMT", "1994-11-06 08:49:37.000"},
      // Month names of other languages; accented ones in either case.
      {u"Mon, 06 Okt 2003 10:00:00", "2003-10-06 10:00:00.000"},
      {u"1 f\u00E9vr 2021 10:00:00", "2021-02-01 10:00:00.000"},
      {u"1 AO\u00DB 2021 10:00:00", "2021-08-01 10:00:00.000"},
      {u"15 Mrz 2020", "2020-03-15 00:00:00.000"},
      // Twelve-hour clock.
      {u"06 Nov 1994 12:30:00 PM", "1994-11-06 12:30:00.000"},
      {u"06 Nov 1994 12:30:00 AM", "1994-11-06 00:30:00.000"},
      {u"06 Nov 1994 01:15:00 PM", "1994-11-06 13:15:00.000"},
      // Short years.
      {u"01 Jan 49 00:00:00", "2049-01-01 00:00:00.000"},
      {u"01 Jan 50 00:00:00", "1950-01-01 00:00:00.000"},
      {u"01 Jan 119 00:00:00", "2019-01-01 00:00:00.000"},
      // Zones.
      {u"Sun, 06 Nov 1994 08:49:37 +0200", "1994-11-06 06:49:37.000"},
      {u"Sun, 06 Nov 1994 08:49:37 +02:00", "1994-11-06 06:49:37.000"},
      {u"Sun, 06 Nov 1994 08:49:37 +02", "1994-11-06 06:49:37.000"},
      {u"Sun, 06 Nov 1994 08:49:37 -0530", "1994-11-06 14:19:37.000"},
      {u"Sun, 06 Nov 1994 08:49:37 PST", "1994-11-06 16:49:37.000"},
      {u"Sun, 06 Nov 1994 08:49:37 est", "1994-11-05 21:49:37.000"}, // the first EST: +1100
      {u"Sun, 06 Nov 1994 08:49:37 XYZ", "1994-11-06 08:49:37.000"},
      // Before 1899-12-30 the fraction counts the other way: the zone still
      // moves the moment the right way.
      {u"Sat, 01 Jan 1870 06:00:00 +0100", "1870-01-01 05:00:00.000"},
      // ISO 8601.
      {u"2019-10-21T08:30:00Z", "2019-10-21 08:30:00.000"},
      {u"2019-10-21T08:30Z", "2019-10-21 08:30:00.000"},
      {u"2019-10-21T08:30:00.123Z", "2019-10-21 08:30:00.123"},
      {u"2019-10-21T08:30:00.123+02:00", "2019-10-21 06:30:00.123"},
      {u"2019-10-21T08:30:00-0500", "2019-10-21 13:30:00.000"},
      {u"2019-10-21", "2019-10-21 00:00:00.000"},
      {u"2019", "2019-01-01 00:00:00.000"},
  };
  for (const TDateCase& c : cases) {
    const TDateTime local = InternetDateToLocalTime(c.Text);
    ASSERT_NE(local, 0.0) << Utf8(c.Text);
    EXPECT_EQ(Moment(ToUTC(local)), c.UTC) << Utf8(c.Text);
  }
}

TEST(IdInternetDates, ParseLeavesTheZoneOrLeavesTheTextAlone) {
  String text = u"  Sun, 06 Nov 1994 08:49:37  +0200 (CEST)";
  TDateTime value = -1;
  ASSERT_TRUE(ParseInternetDateTime(text, value));
  EXPECT_EQ(Moment(value), "1994-11-06 08:49:37.000"); // no zone applied
  EXPECT_EQ(text, u"+0200 (CEST)");

  // The fraction is a decimal fraction of a second, kept to the millisecond.
  const std::pair<const char16_t*, const char*> fractions[] = {
      {u"2019-10-21T08:30:00.5Z", "2019-10-21 08:30:00.500"},
      {u"2019-10-21T08:30:00.05Z", "2019-10-21 08:30:00.050"},
      {u"2019-10-21T08:30:00.123Z", "2019-10-21 08:30:00.123"},
      {u"2019-10-21T08:30:00.1234567Z", "2019-10-21 08:30:00.123"},
  };
  for (const auto& [input, expected] : fractions) {
    text = input;
    ASSERT_TRUE(ParseInternetDateTime(text, value)) << Utf8(input);
    EXPECT_EQ(Moment(value), expected);
    EXPECT_EQ(text, u"Z");
  }

  // Without a zone an ISO time goes to the general parser, which cannot read it.
  for (const char16_t* bad : {u"2019-10-21T08:30:00", u"2019-13-01", u"Sun, 06 Nov 1994 24:00:00"}) {
    text = bad;
    value = -1;
    EXPECT_FALSE(ParseInternetDateTime(text, value)) << Utf8(bad);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(text, bad);
  }
}

TEST(IdInternetDates, ZoneOffsets) {
  struct Case {
    const char16_t* Text;
    int Minutes;
  };
  const Case cases[] = {
      {u"+0200", 120}, {u" -05:00 ", -300}, {u"+02", 120},  {u"+0200 (CEST)", 120}, {u"-0000", 0},
      {u"GMT", 0},     {u"EST", 660},       {u"cst", 630},  {u"MEHSZ", 180},        {u"HAT", -150},
      {u"", 0},        {u"+2400", 0},       {u"+0060", 0},  {u"+02:0", 0},          {u"+12345", 0},
      {u"+02a0", 0},   {u"EST5EDT", 0},     {u"GMT+02", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::llround(ZoneOffsetToTime(c.Text) * MinsPerDay), c.Minutes) << Utf8(c.Text);
  }
  EXPECT_EQ(ZoneNameToOffset(u"EST"), u"+1100");
  EXPECT_EQ(ZoneNameToOffset(u"cdt"), u"+1030");
  EXPECT_EQ(ZoneNameToOffset(u"WST"), u"+0900");
  EXPECT_EQ(ZoneNameToOffset(u"Z"), u"+0000");
  EXPECT_EQ(ZoneNameToOffset(u"Mars"), u"-0000");
  EXPECT_EQ(ZoneNameToOffset(u""), u"-0000");
}

TEST(IdInternetDates, DayAndMonthNames) {
  EXPECT_EQ(DayNameNumber(u"Sun"), 1);
  EXPECT_EQ(DayNameNumber(u"saturday"), 7);
  EXPECT_EQ(DayNameNumber(u"Thu,"), 5);
  EXPECT_EQ(DayNameNumber(u"Su"), 0);
  EXPECT_EQ(DayNameNumber(u""), 0);

  struct Case {
    const char16_t* Text;
    int32_t Month;
  };
  const Case cases[] = {
      {u"jan", 1}, {u"JUNE", 6},     {u"Sept", 9},      {u"Mrz", 3},  {u"eno", 1},
      {u"AB", 4},  {u"Mei", 5},      {u"f\u00C9vr", 2}, {u"JUI", 7},  {u"MAJ", 5},
      {u"", 0},    {u"November", 0}, {u"No", 0},        {u"NOV ", 0}, {u"F\u00C8V", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MonthNameNumber(c.Text), c.Month) << Utf8(c.Text);
}

// --- Cookie dates ---------------------------------------------------------------------

TEST(IdInternetDates, CookieDatesThatFitTheRules) {
  const TDateCase cases[] = {
      {u"Wed, 09 Jun 2021 10:18:14 GMT", "2021-06-09 10:18:14.000"},
      {u"Wed, 09-Jun-2021 10:18:14 GMT", "2021-06-09 10:18:14.000"},
      {u"10:18:14 june 9 2021", "2021-06-09 10:18:14.000"},
      {u"Wed, 09 Jun 99 1:2:3", "1999-06-09 01:02:03.000"},
      {u"Wed, 09 Jun 69 10:18:14", "2069-06-09 10:18:14.000"},
      {u"Wed, 09 Jun 70 10:18:14", "1970-06-09 10:18:14.000"},
      {u"Wed, 09 Jun 00 10:18:14", "2000-06-09 10:18:14.000"},
      {u"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37.000"},
      // Whatever the zone says, the time is UTC.
      {u"Wed, 09 Jun 2021 10:18:14 +0200", "2021-06-09 10:18:14.000"},
      {u"Mon, 01 Jan 1601 00:00:00 GMT", "1601-01-01 00:00:00.000"},
      // A token that does not match a part is tried as the next one: a year of
      // four digits is no day, and may come before it.
      {u"2021 Jun 09 10:18:14", "2021-06-09 10:18:14.000"},
      {u"10:18:14 2021 December 9", "2021-12-09 10:18:14.000"},
      {u"Wed, 2021-06-09 10:18:14 Jun", "2021-06-06 10:18:14.000"},
      // A month is any token that starts with its three letters.
      {u"Thursday, 09-December-2021 10:18:14 GMT", "2021-12-09 10:18:14.000"},
      {u"Saturday, 01 January 2022 00:00:00 GMT", "2022-01-01 00:00:00.000"},
      {u"Wed, 09 SEPTEMBER 2021 10:18:14", "2021-09-09 10:18:14.000"},
      // What follows the digits of a part is not looked at.
      {u"Wed, 09th Jun 2021 10:18:14pm", "2021-06-09 10:18:14.000"},
      {u"Wed, 09 Jun 2021abc 10:18:14", "2021-06-09 10:18:14.000"},
      // Numbers that fit no part still missing are passed over.
      {u"Wed 123456 09 Jun 2021 10:18:14", "2021-06-09 10:18:14.000"},
      {u"Wed, 09 Jun 2021 10:18:14 GMT 12345 99", "2021-06-09 10:18:14.000"},
      {u"Jun 2021 10:18:145 10:18:14", "2021-06-10 10:18:14.000"},
      // A number behind the day is no month by these rules, and may be the
      // year; the month written as a number is read only when the rules
      // give no date.
      {u"06 09 Jun 2021 10:18:14", "2009-06-06 10:18:14.000"},
      {u"09 6 2021 10:18:14xyz", "2021-06-09 10:18:14.000"},
      {u"09/06/2021 10:18:14", "2021-06-09 10:18:14.000"},
  };
  for (const TDateCase& c : cases) {
    const TDateTime local = CookieDateToLocalTime(c.Text);
    if (local == 0) {
      ADD_FAILURE() << "no date: " << Utf8(c.Text);
      continue;
    }
    EXPECT_EQ(Moment(ToUTC(local)), c.UTC) << Utf8(c.Text);
  }
}

TEST(IdInternetDates, CookieDatesThatBreakTheRulesGiveZero) {
  for (const char16_t* text : {
           u"Wed, 09 Jun 2021 GMT",          // no time
           u"Wed, Jun 2021 10:18:14 GMT",    // no day (2021 is no day: digit after two)
           u"Wed, 09 2021 10:18:14 GMT",     // no month
           u"Wed, 09 Jun 10:18:14 GMT",      // no year
           u"Wed, 09 Jun 2 10:18:14 GMT",    // a year needs two digits
           u"Wed, 09 Jun 2021 25:00:00 GMT", // hour
           u"Wed, 09 Jun 2021 10:60:00 GMT", // minute
           u"Wed, 09 Jun 2021 10:18:60 GMT", // second
           u"Wed, 09 Jun 2021 10:18:145",    // digit after the seconds: no time
           u"Wed, 32 Jun 2021 10:18:14",     // day
           u"Wed, 00 Jun 2021 10:18:14",     // day
           u"Wed, 31 Jun 2021 10:18:14",     // day the month lacks
           u"Wed, 09 13 2021 10:18:14",      // month
           u"Wed, 09 00 2021 10:18:14",      // month
           u"Wed, 09 Jun 1600 10:18:14",     // before 1601
           u"Wed, 09 Jun 100 10:18:14",      // three digits are taken as they stand
           u"Ju 09 2021 10:18:14",           // no month name in two letters
       }) {
    EXPECT_EQ(CookieDateToLocalTime(text), 0.0) << Utf8(text);
  }
}

// --- Garbage ----------------------------------------------------------------------------

TEST(IdInternetDates, GarbageGivesZeroEverywhere) {
  const String cases[] = {
      u"",
      u" \t\r\n",
      u"garbage",
      u"Sun",
      u"Sun,",
      u"-",
      u"1994-",
      u"0000-01-01",
      u"99999999999",
      u"99999999999 Nov 1994 08:49:37",
      u"Sun, 06 Nov 99999999999 08:49:37",
      u"Sun, 06 Nov 1994 99999999999:00:00",
      u"Sun, 06 Foo 1994 08:49:37 GMT",
      u"Sun, 30 Feb 1994 08:49:37 GMT",
      String(u"Sun\0 06 Nov\0 1994", 17),
      u"\u65E5\u66DC\u65E5 6\u6708 1994",
      String(1 << 20, u'9'),
      String(1 << 16, u'-') + u" " + String(1 << 16, u':'),
  };
  for (const String& text : cases) {
    const std::string shown = Utf8(text.substr(0, 40));
    String rest = text;
    TDateTime value = -1;
    EXPECT_FALSE(ParseInternetDateTime(rest, value)) << shown;
    EXPECT_EQ(value, 0.0) << shown;
    EXPECT_EQ(InternetDateToLocalTime(text), 0.0) << shown;
    EXPECT_EQ(CookieDateToLocalTime(text), 0.0) << shown;
  }
}

// The common form is read at its fixed places; the same moment written with a
// numeric zone goes through the general parser, and both must agree to the
// bit, on good dates and on impossible ones (both 0).
TEST(IdInternetDates, FixedFormAgreesWithTheGeneralParser) {
  const String dates[] = {
      u"Sun, 06 Nov 1994 08:49:37", u"sun, 06 nov 1994 08:49:37", u"Tue, 29 Feb 2000 23:59:59",
      u"Mon, 29 Feb 1900 00:00:00", u"Thu, 31 Apr 2021 12:00:00", u"Sat, 01 Jan 1601 00:00:00",
      u"Fri, 31 Dec 9999 23:59:59", u"Wed, 01 Jan 1000 10:00:00", u"Wed, 01 Jan 0999 10:00:00",
      u"Wed, 00 Jan 2020 10:00:00", u"Wed, 01 Jan 2020 24:00:00", u"Wed, 01 Jan 2020 10:60:00",
      u"Wed, 01 Jan 2020 10:00:60", u"Xyz, 01 Jan 2020 10:00:00", u"Wed, 01 Jun 2020 10:00:00",
      u"Wed, 01 Sep 2020 10:00:00", u"Wed, 01 Abc 2020 10:00:00", u"Wed, 01 Jan 1899 10:00:00",
  };
  for (const String& date : dates) {
    const TDateTime fixed = InternetDateToLocalTime(date + u" GMT");
    EXPECT_EQ(fixed, InternetDateToLocalTime(date + u" +0000")) << Utf8(date);
    EXPECT_EQ(fixed, InternetDateToLocalTime(u" " + date + u"  GMT")) << Utf8(date);
  }
}

TEST(IdInternetDates, LocalZoneBiasUndoesTheLocalOffset) {
  EXPECT_EQ(LocalZoneBias(), -LocalOffsetFromUTC());
  // A GMT date read as local time, plus the bias, is the date again.
  const TDateTime local = InternetDateToLocalTime(u"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(Moment(IncMinute(local, std::llround(LocalZoneBias() * MinsPerDay))), "1994-11-06 08:49:37.000");
}

} // namespace
