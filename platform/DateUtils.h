// Date and time arithmetic on TDateTime: encoding and decoding calendar fields,
// the clock, local time and UTC, Unix time, and stepping and comparing values.
// Nothing here depends on a locale, and nothing allocates except to raise.
//
// A TDateTime counts days since 1899-12-30 00:00; the fraction is the time of
// day. Before that date the integral part is still the day (rounded toward
// zero) and the fraction's absolute value is the time, so 1899-12-29 06:00 is
// -1.25, not -0.75. Every routine here reads a value by rounding it to the
// nearest millisecond first: a time that decodes to 23:59:59.9996 becomes
// midnight of the next day, never a 1000th millisecond. The calendar is the
// Gregorian one, extended backwards, from 0001-01-01 to 9999-12-31.
//
// Encoding takes the fields as int so that a negative or oversized field is
// rejected instead of wrapping into a valid one; decoding gives uint16_t fields.
#pragma once

#include <cstdint>

#include "platform/System.h"

namespace bw {

constexpr int32_t HoursPerDay = 24;
constexpr int32_t MinsPerHour = 60;
constexpr int32_t SecsPerMin = 60;
constexpr int32_t MSecsPerSec = 1000;
constexpr int32_t MinsPerDay = HoursPerDay * MinsPerHour;
constexpr int32_t SecsPerDay = MinsPerDay * SecsPerMin;
constexpr int32_t MSecsPerDay = SecsPerDay * MSecsPerSec;

// Days from 0001-01-01 to 1899-12-30, and from 1899-12-30 to 1970-01-01.
constexpr int32_t DateDelta = 693594;
constexpr int32_t UnixDateDelta = 25569;

// The first and the last instant a TDateTime may hold here.
constexpr TDateTime MinDateTime = -693593.0;                            // 0001-01-01 00:00:00.000
constexpr TDateTime MaxDateTime = 2958465.0 + 86399999.0 / MSecsPerDay; // 9999-12-31 23:59:59.999

// Values of DayOfWeek.
constexpr uint16_t DaySunday = 1;
constexpr uint16_t DaySaturday = 7;

// --- Calendar ----------------------------------------------------------------

bool IsLeapYear(int32_t AYear);
// Raises EConvertError when AMonth is outside 1..12.
uint16_t DaysInAMonth(int32_t AYear, int32_t AMonth);
uint16_t DaysInMonth(TDateTime AValue);

// --- Encoding ----------------------------------------------------------------
// EncodeDate raises EConvertError "Invalid argument to date encode" for a year
// outside 1..9999, a month outside 1..12 or a day the month does not have.
// EncodeTime raises EConvertError "Invalid argument to time encode" for fields
// outside 0..23, 0..59, 0..59, 0..999, except that 24:00:00.000 is accepted as
// the end of the day (1.0): texts on the wire may carry it. EncodeDateTime
// turns 24:00 into midnight of the following day and raises for any of the
// field errors above, with the date message when the date is at fault.

TDateTime EncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay);
bool TryEncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay, TDateTime& AValue);
TDateTime EncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec);
bool TryEncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, TDateTime& AValue);
TDateTime EncodeDateTime(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMin,
                         int32_t ASec, int32_t AMSec);
bool TryEncodeDateTime(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMin, int32_t ASec,
                       int32_t AMSec, TDateTime& AValue);

// --- Decoding ----------------------------------------------------------------
// A value that is not a number or that lies outside MinDateTime..MaxDateTime
// (after rounding to the millisecond) raises EConvertError, here and in every
// routine below that reads a TDateTime.

void DecodeDate(TDateTime AValue, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay);
void DecodeTime(TDateTime AValue, uint16_t& AHour, uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec);
void DecodeDateTime(TDateTime AValue, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay, uint16_t& AHour,
                    uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec);
// Also gives the day of the week as DayOfWeek does; returns IsLeapYear(AYear).
bool DecodeDateFully(TDateTime AValue, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay, uint16_t& ADow);

// 1 = Sunday .. 7 = Saturday.
uint16_t DayOfWeek(TDateTime AValue);
// ISO numbering: 1 = Monday .. 7 = Sunday.
uint16_t DayOfTheWeek(TDateTime AValue);

// The day alone (midnight), and the time of day alone as a fraction in
// [0, 1) whatever the sign of the value.
TDateTime DateOf(TDateTime AValue);
TDateTime TimeOf(TDateTime AValue);
TDateTime StartOfTheDay(TDateTime AValue);
TDateTime EndOfTheDay(TDateTime AValue); // 23:59:59.999 of the same day

// --- Clock and time zones ------------------------------------------------------
// Local time comes from the C library's zone rules (the TZ variable or the
// system's zone file), as they were when they were last loaded: a program that
// changes TZ calls tzset() itself.

TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime NowUTC();

// Applies the offset in force at that instant. A local time that falls into
// the hour skipped when clocks go forward, or that occurs twice when they go
// back, is resolved as the C library's mktime resolves it.
TDateTime LocalToUTC(TDateTime AValue);
TDateTime UTCToLocal(TDateTime AValue);

// Seconds since 1970-01-01 00:00 UTC, rounded down to the whole second as the
// system clock counts them. With AInputIsUTC false the value is local time and
// is converted first. UnixToDateTime raises EConvertError when the result is
// out of range.
int64_t DateTimeToUnix(TDateTime AValue, bool AInputIsUTC = true);
TDateTime UnixToDateTime(int64_t AValue, bool AReturnUTC = true);

// --- Stepping and comparing ----------------------------------------------------
// Steps are exact on the millisecond scale; a result outside the range raises
// EConvertError.

TDateTime IncMilliSecond(TDateTime AValue, int64_t ANumberOfMilliSeconds = 1);
TDateTime IncSecond(TDateTime AValue, int64_t ANumberOfSeconds = 1);
TDateTime IncMinute(TDateTime AValue, int64_t ANumberOfMinutes = 1);
TDateTime IncHour(TDateTime AValue, int64_t ANumberOfHours = 1);
TDateTime IncDay(TDateTime AValue, int64_t ANumberOfDays = 1);
// The day is clamped to the length of the target month (Jan 31 + 1 = Feb 28 or
// 29); the time of day is kept.
TDateTime IncMonth(TDateTime AValue, int32_t ANumberOfMonths = 1);
TDateTime IncYear(TDateTime AValue, int32_t ANumberOfYears = 1);

// Whole units between the two instants, never negative, rounded toward zero.
int64_t MilliSecondsBetween(TDateTime ANow, TDateTime AThen);
int64_t SecondsBetween(TDateTime ANow, TDateTime AThen);
int64_t MinutesBetween(TDateTime ANow, TDateTime AThen);
int64_t HoursBetween(TDateTime ANow, TDateTime AThen);
int64_t DaysBetween(TDateTime ANow, TDateTime AThen);

// -1, 0 or 1; values that round to the same millisecond are equal.
int32_t CompareDateTime(TDateTime A, TDateTime B);
bool SameDateTime(TDateTime A, TDateTime B);

} // namespace bw
