// Calendar encoding and decoding, the sign rule of values before 1899-12-30,
// stepping, Unix time and the local-time conversions under a fixed time zone.
#include "platform/DateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/SysUtils.h"

namespace bw {
namespace {

// The seven parts of a date and time. The DecodeDateFully checks reuse H for the day of the week.
struct Fields {
  int Y, M, D, H, N, S, MS;
};

// Lets EXPECT_EQ compare Fields values, and operator<< prints them in failure messages.
bool operator==(const Fields& A, const Fields& B) {
  return A.Y == B.Y && A.M == B.M && A.D == B.D && A.H == B.H && A.N == B.N && A.S == B.S && A.MS == B.MS;
}

std::ostream& operator<<(std::ostream& AOut, const Fields& F) {
  return AOut << F.Y << '-' << F.M << '-' << F.D << ' ' << F.H << ':' << F.N << ':' << F.S << '.' << F.MS;
}

TDateTime Make(const Fields& F) { return EncodeDateTime(F.Y, F.M, F.D, F.H, F.N, F.S, F.MS); }

// Compares all seven decoded parts at once and reports the raw value when they differ.
void ExpectDecodes(TDateTime AValue, const Fields& F) {
  uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDateTime(AValue, y, m, d, h, n, s, ms);
  EXPECT_EQ((Fields{y, m, d, h, n, s, ms}), F) << "value " << AValue;
}

// Returns the EConvertError message, or a marker when nothing was thrown. Any other exception type
// passes through.
template <class F> String ConvertErrorOf(F AFunc) {
  try {
    AFunc();
  } catch (const EConvertError& E) {
    return E.Message();
  }
  return u"<no exception>";
}

// 1900 is not a leap year because it is divisible by 100 but not by 400; 2000 is, being divisible
// by 400. Years run from 1 to 9999. 65537 and 67559 are 1 and 2023 above 65536, so a check made
// after cutting them to 16 bits would pass them.
TEST(DateUtils, EncodeRejectsImpossibleFields) {
  struct Case {
    int Y, M, D;
    bool Ok;
  };
  const Case cases[] = {
      {1900, 2, 29, false}, {2000, 2, 29, true}, {2024, 2, 29, true},   {2023, 2, 29, false},
      {2023, 13, 1, false}, {2023, 0, 1, false}, {2023, 1, 0, false},   {2023, 4, 31, false},
      {2023, 4, 30, true},  {0, 1, 1, false},    {1, 1, 1, true},       {9999, 12, 31, true},
      {10000, 1, 1, false}, {-1, 1, 1, false},   {2023, -11, 1, false}, {2023, 1, 65537, false},
      {67559, 1, 1, false},
  };
  for (const Case& c : cases) {
    // Starts from a sentinel so the test can show that a failed try leaves the output alone.
    TDateTime value = -12345;
    EXPECT_EQ(TryEncodeDate(c.Y, c.M, c.D, value), c.Ok) << c.Y << '-' << c.M << '-' << c.D;
    if (!c.Ok) {
      EXPECT_EQ(value, -12345) << "a failed try leaves the output alone";
      EXPECT_EQ(ConvertErrorOf([&] { EncodeDate(c.Y, c.M, c.D); }), u"Invalid argument to date encode");
      EXPECT_EQ(ConvertErrorOf([&] { EncodeDateTime(c.Y, c.M, c.D, 0, 0, 0, 0); }),
                u"Invalid argument to date encode");
    }
  }
}

// Exactly 24:00:00.000 is accepted and means 1.0, a whole day. Any amount past it fails.
TEST(DateUtils, EncodeTimeRejectsImpossibleFieldsButAcceptsEndOfDay) {
  struct Case {
    int H, N, S, MS;
    bool Ok;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true},     {23, 59, 59, 999, true}, {24, 0, 0, 0, true},  {24, 0, 0, 1, false},
      {24, 1, 0, 0, false},   {25, 0, 0, 0, false},    {0, 60, 0, 0, false}, {0, 0, 60, 0, false},
      {0, 0, 0, 1000, false}, {-1, 0, 0, 0, false},    {0, 0, -1, 0, false},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    EXPECT_EQ(TryEncodeTime(c.H, c.N, c.S, c.MS, value), c.Ok)
        << c.H << ':' << c.N << ':' << c.S << '.' << c.MS;
    if (!c.Ok) {
      EXPECT_EQ(ConvertErrorOf([&] { EncodeTime(c.H, c.N, c.S, c.MS); }), u"Invalid argument to time encode");
      EXPECT_EQ(ConvertErrorOf([&] { EncodeDateTime(2020, 1, 1, c.H, c.N, c.S, c.MS); }),
                u"Invalid argument to time encode");
    }
  }
  EXPECT_EQ(EncodeTime(24, 0, 0, 0), 1.0);
  // 24:00 is midnight of the next day, also across a leap day, the year end and
  // the start of the negative range.
  EXPECT_EQ(EncodeDateTime(2024, 2, 28, 24, 0, 0, 0), EncodeDate(2024, 2, 29));
  EXPECT_EQ(EncodeDateTime(2023, 12, 31, 24, 0, 0, 0), EncodeDate(2024, 1, 1));
  // 1899-12-28 is -2, and 24:00 adds one day, giving -1.0, which is 1899-12-29.
  EXPECT_EQ(EncodeDateTime(1899, 12, 28, 24, 0, 0, 0), -1.0);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 24, 0, 0, 0), 0.0);
  // This would be 10000-01-01, so the date check fails even though 24:00 is a valid time.
  EXPECT_EQ(ConvertErrorOf([] { EncodeDateTime(9999, 12, 31, 24, 0, 0, 0); }),
            u"Invalid argument to date encode");
}

// Values count days from 1899-12-30 as 0. For 2000-01-01: 2 days reach 1900-01-01, then 100 years
// with 24 leap days add 36524, giving 36526.
TEST(DateUtils, KnownValues) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), 1.0 - DateDelta);
  EXPECT_EQ(EncodeDate(1, 1, 1), MinDateTime);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  EXPECT_EQ(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), MaxDateTime);

  // 08:49:37 is 31777 seconds, and 31777/86400 is 0.3677893518 of a day, added to day 34644.
  const TDateTime t = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);
  EXPECT_NEAR(t, 34644.3677893518, 1e-10);
  EXPECT_EQ(t, EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0));
  // DayOfWeek counts Sunday as 1, and DayOfTheWeek counts Monday as 1 through Sunday as 7.
  EXPECT_EQ(DayOfWeek(t), DaySunday);
  EXPECT_EQ(DayOfTheWeek(t), 7);
  EXPECT_EQ(DayOfWeek(0.0), DaySaturday);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(1, 1, 1)), 1);  // a Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 29)), 5); // a Thursday

  uint16_t y = 0, m = 0, d = 0, dow = 0;
  // Returns whether the year is a leap year. 2000-02-29 gives weekday 3, a Tuesday, and 1900-03-01
  // gives 5, a Thursday, both counted from Sunday as 1.
  EXPECT_TRUE(DecodeDateFully(EncodeDate(2000, 2, 29), y, m, d, dow));
  EXPECT_EQ((Fields{y, m, d, dow, 0, 0, 0}), (Fields{2000, 2, 29, 3, 0, 0, 0}));
  EXPECT_FALSE(DecodeDateFully(EncodeDate(1900, 3, 1), y, m, d, dow));
  EXPECT_EQ((Fields{y, m, d, dow, 0, 0, 0}), (Fields{1900, 3, 1, 5, 0, 0, 0}));
}

// Walks every day of the calendar: each decodes to the day after the previous
// one, encodes back to itself and falls on the next weekday.
TEST(DateUtils, EveryDayRoundTrips) {
  // Starts from the day before 0001-01-01, taken as a Sunday. Its DayOfWeek number 1 makes the
  // first expected weekday 2, a Monday.
  int py = 0, pm = 12, pd = 31;
  uint16_t pdow = 1; // 0000-12-31 would be a Sunday
  // About 3.65 million days. FAIL stops at the first mismatch, so one bug gives one message.
  for (int64_t day = 1 - DateDelta; day <= 2958465; ++day) {
    uint16_t y = 0, m = 0, d = 0, dow = 0;
    DecodeDateFully(static_cast<double>(day), y, m, d, dow);
    // December is checked directly as 31 days, so the start value of year 0 never reaches
    // DaysInAMonth.
    const bool monthEnd = pm == 12 ? pd == 31 : pd == DaysInAMonth(py, pm);
    const Fields expected = !monthEnd  ? Fields{py, pm, pd + 1, 0, 0, 0, 0}
                            : pm == 12 ? Fields{py + 1, 1, 1, 0, 0, 0, 0}
                                       : Fields{py, pm + 1, 1, 0, 0, 0, 0};
    if (!(Fields{y, m, d, 0, 0, 0, 0} == expected) || EncodeDate(y, m, d) != static_cast<double>(day) ||
        dow != pdow % 7 + 1) {
      FAIL() << "day " << day << " decodes to " << Fields{y, m, d, dow, 0, 0, 0} << ", expected " << expected;
    }
    py = y, pm = m, pd = d, pdow = dow;
  }
  EXPECT_EQ((Fields{py, pm, pd, 0, 0, 0, 0}), (Fields{9999, 12, 31, 0, 0, 0, 0}));
}

TEST(DateUtils, DateTimeRoundTripsToTheMillisecond) {
  // Covers both sides of day 0, the last millisecond of a day, and the first and last days of the
  // calendar.
  const Fields cases[] = {
      {1994, 11, 6, 10, 20, 30, 400}, {1899, 12, 30, 0, 0, 0, 0},      {1899, 12, 30, 23, 59, 59, 999},
      {1899, 12, 29, 6, 0, 0, 0},     {1899, 12, 29, 23, 59, 59, 999}, {1800, 7, 4, 12, 34, 56, 789},
      {1, 1, 1, 0, 0, 0, 1},          {9999, 12, 31, 23, 59, 59, 999}, {2038, 1, 19, 3, 14, 7, 1},
  };
  for (const Fields& f : cases) ExpectDecodes(Make(f), f);

  uint16_t h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(EncodeTime(10, 20, 30, 400), h, n, s, ms);
  EXPECT_EQ((Fields{0, 0, 0, h, n, s, ms}), (Fields{0, 0, 0, 10, 20, 30, 400}));
}

TEST(DateUtils, NegativeValuesKeepTheDayInTheIntegralPart) {
  // 1899-12-29 06:00 is -1.25: the day is -1 and the time is +0.25.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // -1.75 is day -1 plus 0.75, so 18:00. -0.25 has day part 0 and time 0.25, so 1899-12-30 06:00.
  ExpectDecodes(-1.25, {1899, 12, 29, 6, 0, 0, 0});
  ExpectDecodes(-1.75, {1899, 12, 29, 18, 0, 0, 0});
  ExpectDecodes(-0.25, {1899, 12, 30, 6, 0, 0, 0});
  EXPECT_EQ(DateOf(-1.25), -1.0);
  EXPECT_EQ(TimeOf(-1.25), 0.25);
  EXPECT_EQ(DayOfWeek(-1.75), 6); // a Friday
  EXPECT_EQ(EndOfTheDay(-1.25), EncodeDateTime(1899, 12, 29, 23, 59, 59, 999));
  EXPECT_EQ(StartOfTheDay(-1.25), -1.0);
  // Order follows the calendar, not the number line.
  EXPECT_EQ(CompareDateTime(-1.75, -1.25), 1);
  EXPECT_EQ(CompareDateTime(-1.25, -0.75), -1);
  EXPECT_EQ(CompareDateTime(-0.25, 0.25), 0);
}

TEST(DateUtils, DecodeRoundsToTheNearestMillisecond) {
  const TDateTime ms = 1.0 / MSecsPerDay;
  // 0.4 ms rounds down to .000, and 0.6 ms rounds up to .001.
  ExpectDecodes(EncodeDate(2020, 1, 1) + 0.4 * ms, {2020, 1, 1, 0, 0, 0, 0});
  ExpectDecodes(EncodeDate(2020, 1, 1) + 0.6 * ms, {2020, 1, 1, 0, 0, 0, 1});
  // Just below midnight rounds up into the next day, never to a 1000th ms.
  ExpectDecodes(EncodeDate(2020, 12, 31) + 1.0 - 0.3 * ms, {2021, 1, 1, 0, 0, 0, 0});
  // Before the epoch too: 1899-12-29 23:59:59.9997 is the next midnight.
  ExpectDecodes(-1.0 - (1.0 - 0.3 * ms), {1899, 12, 30, 0, 0, 0, 0});
  // Day -2 is 1899-12-28, and a time of almost 24:00 rounds to midnight of the 29th.
  ExpectDecodes(-2.0 - (1.0 - 0.3 * ms), {1899, 12, 29, 0, 0, 0, 0});
  EXPECT_EQ(DateOf(EncodeDate(2020, 12, 31) + 1.0 - 0.3 * ms), EncodeDate(2021, 1, 1));
  // SameDateTime compares to the nearest millisecond, so 0.3 ms apart counts as equal.
  EXPECT_TRUE(SameDateTime(1000.0, 1000.0 + 0.3 * ms));
  EXPECT_FALSE(SameDateTime(1000.0, 1000.0 + ms));
}

TEST(DateUtils, ValuesOutsideTheCalendarRaise) {
  // MaxDateTime plus 0.6 ms rounds to 10000-01-01, and 2958466 is that day itself.
  const double bad[] = {std::nan(""),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        MaxDateTime + 0.6 / MSecsPerDay,
                        2958466.0,
                        -693594.0,
                        1e300,
                        -1e300};
  for (double v : bad) {
    uint16_t y = 0, m = 0, d = 0;
    EXPECT_EQ(ConvertErrorOf([&] { DecodeDate(v, y, m, d); }), u"Date and time value out of range") << v;
    EXPECT_THROW(DayOfWeek(v), EConvertError) << v;
    EXPECT_THROW(CompareDateTime(v, 0.0), EConvertError) << v;
    EXPECT_THROW(DateTimeToUnix(v), EConvertError) << v;
  }
  EXPECT_THROW(DaysInAMonth(2020, 13), EConvertError);
  EXPECT_THROW(DaysInAMonth(2020, 0), EConvertError);
}

TEST(DateUtils, LeapYearsAndMonthLengths) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(2100, 2), 28);
  EXPECT_EQ(DaysInAMonth(2023, 12), 31);
  // -1.5 lies in December 1899, which has 31 days.
  EXPECT_EQ(DaysInMonth(EncodeDateTime(2024, 2, 10, 13, 0, 0, 0)), 29);
  EXPECT_EQ(DaysInMonth(-1.5), 31);
}

// The day is clamped to the last day of the target month, and the time passes through unchanged.
// For example, -25 months from 2023-05-31 lands in April 2021, so the day becomes 30.
TEST(DateUtils, IncMonthClampsTheDayAndKeepsTheTime) {
  struct Case {
    Fields From;
    int Months;
    Fields To;
  };
  const Case cases[] = {
      {{2023, 1, 31, 8, 30, 0, 5}, 1, {2023, 2, 28, 8, 30, 0, 5}},
      {{2024, 1, 31, 8, 30, 0, 5}, 1, {2024, 2, 29, 8, 30, 0, 5}},
      {{2024, 3, 31, 0, 0, 0, 0}, -1, {2024, 2, 29, 0, 0, 0, 0}},
      {{2023, 12, 15, 0, 0, 0, 0}, 1, {2024, 1, 15, 0, 0, 0, 0}},
      {{2023, 1, 15, 0, 0, 0, 0}, -1, {2022, 12, 15, 0, 0, 0, 0}},
      {{2023, 5, 31, 0, 0, 0, 0}, 13, {2024, 6, 30, 0, 0, 0, 0}},
      {{2023, 5, 31, 0, 0, 0, 0}, -25, {2021, 4, 30, 0, 0, 0, 0}},
      {{1899, 12, 31, 6, 0, 0, 0}, -1, {1899, 11, 30, 6, 0, 0, 0}},
      {{1899, 11, 30, 18, 0, 0, 0}, 1, {1899, 12, 30, 18, 0, 0, 0}},
  };
  for (const Case& c : cases) ExpectDecodes(IncMonth(Make(c.From), c.Months), c.To);

  ExpectDecodes(IncYear(EncodeDate(2024, 2, 29)), {2025, 2, 28, 0, 0, 0, 0});
  ExpectDecodes(IncYear(EncodeDate(2024, 2, 29), 4), {2028, 2, 29, 0, 0, 0, 0});
  // Both steps would leave the range of years 1 to 9999. The int32 extremes must raise an error
  // rather than wrap around.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1)), EConvertError);
  EXPECT_THROW(IncMonth(EncodeDate(1, 1, 31), -1), EConvertError);
  EXPECT_THROW(IncYear(EncodeDate(2000, 1, 1), std::numeric_limits<int32_t>::max()), EConvertError);
  EXPECT_THROW(IncYear(EncodeDate(2000, 1, 1), std::numeric_limits<int32_t>::min()), EConvertError);
}

TEST(DateUtils, StepsAreExactAcrossTheSignChange) {
  // One millisecond before 0.0 is the last millisecond of 1899-12-29, a value just above -1 rather
  // than just below 0.
  ExpectDecodes(IncMilliSecond(0.0, -1), {1899, 12, 29, 23, 59, 59, 999});
  ExpectDecodes(IncHour(EncodeDateTime(1899, 12, 29, 23, 0, 0, 0), 2), {1899, 12, 30, 1, 0, 0, 0});
  ExpectDecodes(IncDay(-1.25), {1899, 12, 30, 6, 0, 0, 0});
  ExpectDecodes(IncDay(0.25, -2), {1899, 12, 28, 6, 0, 0, 0});
  ExpectDecodes(IncMinute(EncodeDateTime(2023, 12, 31, 23, 59, 30, 0)), {2024, 1, 1, 0, 0, 30, 0});
  ExpectDecodes(IncSecond(EncodeDateTime(2024, 2, 28, 23, 59, 59, 500), 1), {2024, 2, 29, 0, 0, 0, 500});
  // A long run of small steps does not drift.
  TDateTime t = EncodeDate(1899, 12, 29);
  // 172800 one-second steps cross the sign change at 0 and must land exactly on midnight two days
  // later.
  for (int i = 0; i < 2 * 86400; ++i) t = IncSecond(t);
  ExpectDecodes(t, {1899, 12, 31, 0, 0, 0, 0});

  EXPECT_THROW(IncMilliSecond(MaxDateTime), EConvertError);
  EXPECT_THROW(IncMilliSecond(MinDateTime, -1), EConvertError);
  EXPECT_THROW(IncMilliSecond(0.0, std::numeric_limits<int64_t>::max()), EConvertError);
  EXPECT_THROW(IncDay(0.0, std::numeric_limits<int64_t>::min()), EConvertError);
  // max/1000 hours is more milliseconds than int64 can hold.
  EXPECT_THROW(IncHour(0.0, std::numeric_limits<int64_t>::max() / 1000), EConvertError);
}

// c is one millisecond short of a full day after a. It gives 0 whole days and 23 hours, in either
// argument order.
TEST(DateUtils, DistancesAreWholeUnitsWhateverTheOrder) {
  const TDateTime a = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  const TDateTime b = EncodeDateTime(1899, 12, 30, 6, 0, 0, 0);
  EXPECT_EQ(MilliSecondsBetween(a, b), int64_t{MSecsPerDay});
  EXPECT_EQ(MilliSecondsBetween(b, a), int64_t{MSecsPerDay});
  EXPECT_EQ(HoursBetween(a, b), 24);
  EXPECT_EQ(DaysBetween(a, b), 1);
  const TDateTime c = IncMilliSecond(b, -1);
  EXPECT_EQ(DaysBetween(a, c), 0);
  EXPECT_EQ(HoursBetween(c, a), 23);
  EXPECT_EQ(MinutesBetween(c, a), 24 * 60 - 1);
  EXPECT_EQ(SecondsBetween(c, a), SecsPerDay - 1);
  EXPECT_EQ(DaysBetween(MinDateTime, MaxDateTime), 2958465 + DateDelta - 1);
}

TEST(DateUtils, UnixTime) {
  // 25569 is the day number of 1970-01-01. The 1994 value is 9075 days after it: 9075 × 86400 +
  // 31777 gives 784111777.
  EXPECT_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnix(25569.0), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1994, 11, 6, 8, 49, 37, 0)), 784111777);
  EXPECT_EQ(UnixToDateTime(784111777), EncodeDateTime(1994, 11, 6, 8, 49, 37, 0));
  // Whole seconds are counted down, as the system clock does before 1970 too.
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 999)), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -1);
  EXPECT_EQ(UnixToDateTime(-86400), 25568.0);
  // -2209161600 is -25569 × 86400, which is day 0. A further 21600 seconds, or 6 hours, earlier
  // gives -1.75.
  EXPECT_EQ(UnixToDateTime(-2209161600), 0.0);
  EXPECT_EQ(UnixToDateTime(-2209161600 - 21600), -1.75);
  EXPECT_EQ(DateTimeToUnix(-1.75), -2209161600 - 21600);
  // The last second of 9999 drops the .999, so converting back gives MaxDateTime minus 999 ms. One
  // second later is 10000-01-01 and raises.
  EXPECT_EQ(DateTimeToUnix(MaxDateTime), 253402300799);
  EXPECT_EQ(UnixToDateTime(253402300799), IncMilliSecond(MaxDateTime, -999));
  EXPECT_THROW(UnixToDateTime(253402300800), EConvertError);
  EXPECT_THROW(UnixToDateTime(-62135596801), EConvertError);
  EXPECT_EQ(UnixToDateTime(-62135596800), MinDateTime);
  EXPECT_THROW(UnixToDateTime(std::numeric_limits<int64_t>::max()), EConvertError);
  EXPECT_THROW(UnixToDateTime(std::numeric_limits<int64_t>::min()), EConvertError);
}

TEST(DateUtils, NowUTCFollowsTheSystemClock) {
  const int64_t before = std::time(nullptr);
  const TDateTime now = NowUTC();
  const int64_t after = std::time(nullptr);
  EXPECT_GE(DateTimeToUnix(now), before);
  EXPECT_LE(DateTimeToUnix(now), after);
}

// Runs under a fixed zone: CET in winter, CEST from the last Sunday of March
// 01:00 UTC to the last Sunday of October 01:00 UTC. The rule applies to every
// year, also those before 1899-12-30.
class DateUtilsZone : public ::testing::Test {
protected:
  // Saves the previous TZ so TearDown can restore it. tzset makes the C library read the new
  // variable.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) FSaved = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (FSaved)
      setenv("TZ", FSaved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::optional<std::string> FSaved;
};

TEST_F(DateUtilsZone, ConvertsWithTheOffsetOfThatInstant) {
  struct Case {
    Fields Utc;
    Fields Local;
  };
  const Case cases[] = {
      {{2024, 1, 15, 11, 0, 0, 123}, {2024, 1, 15, 12, 0, 0, 123}},
      {{2024, 7, 15, 10, 0, 0, 0}, {2024, 7, 15, 12, 0, 0, 0}},
      {{2023, 12, 31, 23, 30, 0, 0}, {2024, 1, 1, 0, 30, 0, 0}},
      // Around the switch to summer time.
      {{2024, 3, 31, 0, 59, 59, 999}, {2024, 3, 31, 1, 59, 59, 999}},
      {{2024, 3, 31, 1, 0, 0, 0}, {2024, 3, 31, 3, 0, 0, 0}},
      // Around the switch back, away from the hour that occurs twice.
      {{2024, 10, 26, 23, 59, 0, 0}, {2024, 10, 27, 1, 59, 0, 0}},
      {{2024, 10, 27, 2, 0, 0, 0}, {2024, 10, 27, 3, 0, 0, 0}},
      // Before 1899-12-30, where the sign of the value flips.
      {{1899, 12, 29, 23, 30, 0, 0}, {1899, 12, 30, 0, 30, 0, 0}},
      {{1850, 1, 15, 10, 0, 0, 0}, {1850, 1, 15, 11, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "utc " << c.Utc);
    ExpectDecodes(UTCToLocal(Make(c.Utc)), c.Local);
    ExpectDecodes(LocalToUTC(Make(c.Local)), c.Utc);
    // The false argument makes both Unix conversions treat the TDateTime as local time. The
    // expected local milliseconds are dropped because Unix time holds whole seconds.
    const int64_t unix = DateTimeToUnix(Make(c.Utc));
    EXPECT_EQ(DateTimeToUnix(Make(c.Local), false), unix);
    ExpectDecodes(UnixToDateTime(unix, false),
                  {c.Local.Y, c.Local.M, c.Local.D, c.Local.H, c.Local.N, c.Local.S, 0});
  }
  // The hour that occurs twice: both instants read as 02:30, and 02:30 maps
  // back to one of them.
  ExpectDecodes(UTCToLocal(EncodeDateTime(2024, 10, 27, 0, 30, 0, 0)), {2024, 10, 27, 2, 30, 0, 0});
  ExpectDecodes(UTCToLocal(EncodeDateTime(2024, 10, 27, 1, 30, 0, 0)), {2024, 10, 27, 2, 30, 0, 0});
  const TDateTime twice = LocalToUTC(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0));
  EXPECT_TRUE(SameDateTime(twice, EncodeDateTime(2024, 10, 27, 0, 30, 0, 0)) ||
              SameDateTime(twice, EncodeDateTime(2024, 10, 27, 1, 30, 0, 0)));
  // The skipped hour still converts to an instant an hour apart from its neighbours.
  const TDateTime gap = LocalToUTC(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0));
  EXPECT_GE(gap, EncodeDateTime(2024, 3, 31, 0, 30, 0, 0));
  EXPECT_LE(gap, EncodeDateTime(2024, 3, 31, 1, 30, 0, 0));
}

TEST_F(DateUtilsZone, NowIsLocal) {
  const TDateTime utc = NowUTC();
  const TDateTime local = Now();
  // MilliSecondsBetween ignores the order of its arguments, so EXPECT_GT below checks that local
  // time is the later one.
  const int64_t offset = MilliSecondsBetween(local, utc);
  // An hour or two ahead, give or take the time between the two readings.
  const bool oneHour = offset >= 3600000 - 1000 && offset <= 3600000 + 1000;
  const bool twoHours = offset >= 7200000 - 1000 && offset <= 7200000 + 1000;
  EXPECT_TRUE(oneHour || twoHours) << offset;
  EXPECT_GT(local, utc);
  // Date() and Time() are read at different instants from Now(), so they may differ from it by up
  // to a second.
  EXPECT_LE(MilliSecondsBetween(Date() + Time(), Now()), 1000);
  // Time() has no day part and Date() has no time part, so TimeOf and DateOf leave each unchanged.
  EXPECT_EQ(TimeOf(Time()), Time());
  EXPECT_EQ(DateOf(Date()), Date());
}

} // namespace
} // namespace bw
