// Date and time arithmetic. Every computation runs on a linear count of
// milliseconds since 1899-12-30 00:00 (negative before it), which makes steps
// and differences exact and hides the odd sign rule of TDateTime values before
// 1899-12-30; values are converted to and from that count only at the edges.
#include "platform/DateUtils.h"

#include <cmath>
#include <ctime>

#include "platform/SysUtils.h"

namespace bw {

namespace {

constexpr int64_t kMSecsPerDay = MSecsPerDay;
constexpr int64_t kMinDay = -693593; // 0001-01-01
constexpr int64_t kMaxDay = 2958465; // 9999-12-31
constexpr int64_t kMinMSecs = kMinDay * kMSecsPerDay;
// kMaxMSecs is the last millisecond of day kMaxDay (23:59:59.999), so the valid count range is
// inclusive at both ends.
constexpr int64_t kMaxMSecs = kMaxDay * kMSecsPerDay + kMSecsPerDay - 1;
// The count of 1970-01-01 00:00, the point at which Unix seconds are zero.
constexpr int64_t kUnixEpochMSecs = int64_t{UnixDateDelta} * kMSecsPerDay;

const Char* const kDateEncodeError = u"Invalid argument to date encode";
const Char* const kTimeEncodeError = u"Invalid argument to time encode";
const Char* const kRangeError = u"Date and time value out of range";

[[noreturn]] void RangeError() { throw EConvertError(kRangeError); }

// Division rounded toward negative infinity, where C++ truncates toward zero: FloorDiv(-1,
// 86400000) is -1 while -1 / 86400000 is 0, so a millisecond before the epoch falls on day -1. B
// must not be zero.
int64_t FloorDiv(int64_t A, int64_t B) {
  int64_t q = A / B;
  return (A % B != 0 && ((A < 0) != (B < 0))) ? q - 1 : q;
}

// Day number relative to 1899-12-30 of a Gregorian date; the date must be
// valid. Counts through 400-year eras from 0000-03-01 so that leap days sit at
// the end of each counted year.
int64_t DaysFromCivil(int64_t AYear, int64_t AMonth, int64_t ADay) {
  // January and February count as months of the previous year, so the leap day is the last day of
  // a counted year.
  const int64_t y = AYear - (AMonth <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  // yoe is the year within its 400-year era, 0..399 even for negative years, because era was
  // floored.
  const int64_t yoe = y - era * 400;
  // doy counts from March 1: AMonth 3 gives (153*0+2)/5 = 0, AMonth 4 gives (153*1+2)/5 = 31, and
  // January (AMonth+9 = 10) gives (1530+2)/5 = 306.
  const int64_t doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  // Adds a leap day every fourth year and removes it for century years; yoe stays below 400, so no
  // 400-year term is needed.
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468 + UnixDateDelta;
}

// Inverse of DaysFromCivil: it shifts the day so that 0000-03-01 is zero, splits it into 400-year
// eras, then finds the year, the March-based month and the day within the era.
void CivilFromDays(int64_t ADays, int32_t& AYear, int32_t& AMonth, int32_t& ADay) {
  const int64_t z = ADays - UnixDateDelta + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Removes the leap days before doe, so a plain division by 365 gives the year of the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp is the month counted from March (0..11), the inverse of the 153/5 step in DaysFromCivil.
  const int64_t mp = (5 * doy + 2) / 153;
  ADay = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  AMonth = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year, because the counted years start in March.
  AYear = static_cast<int32_t>(yoe + era * 400 + (AMonth <= 2 ? 1 : 0));
}

// The month is checked before DaysInAMonth runs, so that function's out-of-range throw cannot fire
// from here.
bool ValidDate(int32_t AYear, int32_t AMonth, int32_t ADay) {
  return AYear >= 1 && AYear <= 9999 && AMonth >= 1 && AMonth <= 12 && ADay >= 1 &&
         ADay <= DaysInAMonth(AYear, AMonth);
}

// Milliseconds into the day, up to and including MSecsPerDay for 24:00.
bool TimeToMSecs(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, int64_t& AMSecs) {
  // 24:00:00.000 maps to MSecsPerDay, one past the last millisecond of the day; any other time
  // with hour 24 fails the next check.
  if (AHour == HoursPerDay && AMin == 0 && ASec == 0 && AMSec == 0) {
    AMSecs = kMSecsPerDay;
    return true;
  }
  if (AHour < 0 || AHour >= HoursPerDay || AMin < 0 || AMin >= MinsPerHour || ASec < 0 ||
      ASec >= SecsPerMin || AMSec < 0 || AMSec >= MSecsPerSec)
    return false;
  // For example, 13:05:07.250 gives ((13*60+5)*60+7)*1000+250 = 47107250.
  AMSecs = ((int64_t{AHour} * MinsPerHour + AMin) * SecsPerMin + ASec) * MSecsPerSec + AMSec;
  return true;
}

// A TDateTime read as a linear millisecond count.
int64_t ToMSecs(TDateTime AValue) {
  // Rejects NaN too; the margin keeps llround far from overflow while leaving
  // the exact range check to the integer count below.
  if (!(AValue > MinDateTime - 2.0 && AValue < MaxDateTime + 2.0)) RangeError();
  // The integral part is the day and the fraction's absolute value the time;
  // only the time is rounded, so a time just short of midnight moves to the
  // next calendar day on either side of the epoch.
  const double day = std::trunc(AValue);
  const int64_t time = std::llround(std::fabs(AValue - day) * static_cast<double>(kMSecsPerDay));
  // The time is added even when the day is negative, which applies the sign rule: -1.25 gives day
  // -1 and time 21600000, and -86400000 + 21600000 = -64800000 splits back into day -1 at 06:00.
  const int64_t msecs = static_cast<int64_t>(day) * kMSecsPerDay + time;
  // This is the exact range check; the double bounds above only keep llround in range.
  if (msecs < kMinMSecs || msecs > kMaxMSecs) RangeError();
  return msecs;
}

// The count must lie within kMinMSecs..kMaxMSecs.
TDateTime FromMSecs(int64_t AMSecs) {
  // Flooring keeps the time part in 0..MSecsPerDay-1 for negative counts too.
  const int64_t day = FloorDiv(AMSecs, kMSecsPerDay);
  const double time = static_cast<double>(AMSecs - day * kMSecsPerDay) / kMSecsPerDay;
  // For a negative day the fraction is subtracted so that its magnitude carries the time:
  // -64800000 gives day -1 and time 0.25, so the result is -1.25.
  return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

// Used for counts that come from arithmetic, zone offsets or the clock, which may leave the range.
TDateTime CheckedFromMSecs(int64_t AMSecs) {
  if (AMSecs < kMinMSecs || AMSecs > kMaxMSecs) RangeError();
  return FromMSecs(AMSecs);
}

TDateTime AddMSecs(TDateTime AValue, int64_t ACount, int64_t AUnit) {
  int64_t delta = 0;
  int64_t result = 0;
  // Both the scaling of ACount and the addition are checked for int64 overflow, so a huge step
  // raises EConvertError instead of wrapping into a count that looks valid.
  if (__builtin_mul_overflow(ACount, AUnit, &delta) ||
      __builtin_add_overflow(ToMSecs(AValue), delta, &result))
    RangeError();
  return CheckedFromMSecs(result);
}

// ATime is in 0..MSecsPerDay-1 because ADay is floored.
void SplitMSecs(int64_t AMSecs, int64_t& ADay, int64_t& ATime) {
  ADay = FloorDiv(AMSecs, kMSecsPerDay);
  ATime = AMSecs - ADay * kMSecsPerDay;
}

int64_t DayOf(TDateTime AValue) { return FloorDiv(ToMSecs(AValue), kMSecsPerDay); }

uint16_t DayOfWeekOfDay(int64_t ADay) {
  // Day 1 - DateDelta is 0001-01-01, a Monday, so the count from 0001-01-01
  // taken modulo 7 is 0 on Sundays. ADay + DateDelta is at least 1.
  return static_cast<uint16_t>((ADay + DateDelta) % 7 + 1);
}

// ATime must be in 0..MSecsPerDay-1, as SplitMSecs gives it; the hour then comes out in 0..23.
void DecodeTimeOfDay(int64_t ATime, uint16_t& AHour, uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec) {
  AMSec = static_cast<uint16_t>(ATime % MSecsPerSec);
  ATime /= MSecsPerSec;
  ASec = static_cast<uint16_t>(ATime % SecsPerMin);
  ATime /= SecsPerMin;
  AMin = static_cast<uint16_t>(ATime % MinsPerHour);
  AHour = static_cast<uint16_t>(ATime / MinsPerHour);
}

int64_t UnixSecondsToMSecs(int64_t ASeconds) {
  int64_t result = 0;
  if (__builtin_mul_overflow(ASeconds, int64_t{MSecsPerSec}, &result) ||
      __builtin_add_overflow(result, kUnixEpochMSecs, &result))
    RangeError();
  return result;
}

// Rebuilds the local calendar fields and lets mktime apply the zone rules. Milliseconds are left
// out of the tm fields and are added back to the result.
int64_t LocalMSecsToUTC(int64_t AMSecs) {
  int64_t day = 0;
  int64_t time = 0;
  SplitMSecs(AMSecs, day, time);
  int32_t year = 0, month = 0, mday = 0;
  CivilFromDays(day, year, month, mday);
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = mday;
  fields.tm_hour = static_cast<int>(time / (int64_t{MinsPerHour} * SecsPerMin * MSecsPerSec));
  fields.tm_min = static_cast<int>(time / (int64_t{SecsPerMin} * MSecsPerSec) % MinsPerHour);
  fields.tm_sec = static_cast<int>(time / MSecsPerSec % SecsPerMin);
  // -1 lets mktime decide from its zone rules whether daylight saving applies at that local time.
  fields.tm_isdst = -1;
  // mktime returns -1 both for failure and for 1969-12-31 23:59:59 UTC; it sets
  // tm_wday only when it succeeds.
  fields.tm_wday = -1;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1) && fields.tm_wday == -1) RangeError();
  // mktime works in whole seconds, so time % MSecsPerSec restores the milliseconds.
  return UnixSecondsToMSecs(static_cast<int64_t>(seconds)) + time % MSecsPerSec;
}

// The offset from UTC, in milliseconds, in force at the UTC instant AMSecs.
int64_t LocalOffsetAt(int64_t AMSecs) {
  // Flooring maps an instant before 1970 to the second that contains it: -1 ms relative to the
  // Unix epoch becomes second -1, not 0.
  const std::time_t seconds = static_cast<std::time_t>(FloorDiv(AMSecs - kUnixEpochMSecs, MSecsPerSec));
  std::tm fields{};
  if (!localtime_r(&seconds, &fields)) RangeError();
  // tm_gmtoff is in seconds east of UTC, so adding it to a UTC count gives local time.
  return static_cast<int64_t>(fields.tm_gmtoff) * MSecsPerSec;
}

// The system clock as milliseconds since 1899-12-30 UTC.
int64_t ClockMSecs() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) RaiseLastOSError();
  // Nanoseconds are truncated to whole milliseconds.
  return UnixSecondsToMSecs(static_cast<int64_t>(now.tv_sec)) + now.tv_nsec / 1000000;
}

} // namespace

// --- Calendar ----------------------------------------------------------------

bool IsLeapYear(int32_t AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

uint16_t DaysInAMonth(int32_t AYear, int32_t AMonth) {
  static constexpr uint16_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month check keeps AMonth - 1 within the bounds of the 12-entry table.
  if (AMonth < 1 || AMonth > 12) throw EConvertError(u"Month %d out of range", {AMonth});
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

uint16_t DaysInMonth(TDateTime AValue) {
  int32_t year = 0, month = 0, day = 0;
  CivilFromDays(DayOf(AValue), year, month, day);
  return DaysInAMonth(year, month);
}

// --- Encoding ----------------------------------------------------------------

bool TryEncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay, TDateTime& AValue) {
  if (!ValidDate(AYear, AMonth, ADay)) return false;
  // Every valid date lies within kMinDay..kMaxDay, so the day number alone is the value.
  AValue = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay));
  return true;
}

TDateTime EncodeDate(int32_t AYear, int32_t AMonth, int32_t ADay) {
  TDateTime result = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) throw EConvertError(kDateEncodeError);
  return result;
}

bool TryEncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, TDateTime& AValue) {
  int64_t msecs = 0;
  if (!TimeToMSecs(AHour, AMin, ASec, AMSec, msecs)) return false;
  // 24:00 gives exactly 1.0.
  AValue = static_cast<double>(msecs) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result)) throw EConvertError(kTimeEncodeError);
  return result;
}

bool TryEncodeDateTime(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMin, int32_t ASec,
                       int32_t AMSec, TDateTime& AValue) {
  int64_t time = 0;
  if (!ValidDate(AYear, AMonth, ADay) || !TimeToMSecs(AHour, AMin, ASec, AMSec, time)) return false;
  // 24:00 adds MSecsPerDay to the start of the day, which lands on midnight of the next day.
  const int64_t msecs = DaysFromCivil(AYear, AMonth, ADay) * kMSecsPerDay + time;
  if (msecs > kMaxMSecs) return false; // 9999-12-31 24:00
  AValue = FromMSecs(msecs);
  return true;
}

TDateTime EncodeDateTime(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMin,
                         int32_t ASec, int32_t AMSec) {
  TDateTime result = 0;
  if (TryEncodeDateTime(AYear, AMonth, ADay, AHour, AMin, ASec, AMSec, result)) return result;
  // The checks run again only to choose the message: the time message when the date is valid and
  // the time is not, otherwise the date message, which also covers 9999-12-31 24:00.
  int64_t time = 0;
  if (ValidDate(AYear, AMonth, ADay) && !TimeToMSecs(AHour, AMin, ASec, AMSec, time))
    throw EConvertError(kTimeEncodeError);
  throw EConvertError(kDateEncodeError);
}

// --- Decoding ----------------------------------------------------------------

void DecodeDateTime(TDateTime AValue, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay, uint16_t& AHour,
                    uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec) {
  int64_t day = 0;
  int64_t time = 0;
  SplitMSecs(ToMSecs(AValue), day, time);
  int32_t year = 0, month = 0, mday = 0;
  CivilFromDays(day, year, month, mday);
  // The casts keep every value, because an in-range day decodes to a year in 1..9999.
  AYear = static_cast<uint16_t>(year);
  AMonth = static_cast<uint16_t>(month);
  ADay = static_cast<uint16_t>(mday);
  DecodeTimeOfDay(time, AHour, AMin, ASec, AMSec);
}

void DecodeDate(TDateTime AValue, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay) {
  uint16_t hour = 0, min = 0, sec = 0, msec = 0;
  DecodeDateTime(AValue, AYear, AMonth, ADay, hour, min, sec, msec);
}

void DecodeTime(TDateTime AValue, uint16_t& AHour, uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec) {
  int64_t day = 0;
  int64_t time = 0;
  SplitMSecs(ToMSecs(AValue), day, time);
  DecodeTimeOfDay(time, AHour, AMin, ASec, AMSec);
}

bool DecodeDateFully(TDateTime AValue, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay, uint16_t& ADow) {
  // Flooring the day makes -1.25 decode as day -1, so the weekday and leap flag match the decoded
  // date.
  const int64_t day = DayOf(AValue);
  int32_t year = 0, month = 0, mday = 0;
  CivilFromDays(day, year, month, mday);
  AYear = static_cast<uint16_t>(year);
  AMonth = static_cast<uint16_t>(month);
  ADay = static_cast<uint16_t>(mday);
  ADow = DayOfWeekOfDay(day);
  return IsLeapYear(year);
}

uint16_t DayOfWeek(TDateTime AValue) { return DayOfWeekOfDay(DayOf(AValue)); }

// Converts 1 = Sunday..7 = Saturday to ISO numbering: Sunday (1) gives (1+5)%7+1 = 7, and Monday
// (2) gives 7%7+1 = 1.
uint16_t DayOfTheWeek(TDateTime AValue) { return static_cast<uint16_t>((DayOfWeek(AValue) + 5) % 7 + 1); }

// -1.25 gives -1.0, and -0.25 (day 0 at 06:00) gives 0.0.
TDateTime DateOf(TDateTime AValue) { return static_cast<double>(DayOf(AValue)); }

TDateTime TimeOf(TDateTime AValue) {
  int64_t day = 0;
  int64_t time = 0;
  SplitMSecs(ToMSecs(AValue), day, time);
  // The result is always in [0, 1): -1.25 gives 0.25.
  return static_cast<double>(time) / kMSecsPerDay;
}

TDateTime StartOfTheDay(TDateTime AValue) { return DateOf(AValue); }

// No range check is needed, because DayOf has already confined the day to kMinDay..kMaxDay.
TDateTime EndOfTheDay(TDateTime AValue) { return FromMSecs(DayOf(AValue) * kMSecsPerDay + kMSecsPerDay - 1); }

// --- Clock and time zones ------------------------------------------------------

TDateTime NowUTC() { return CheckedFromMSecs(ClockMSecs()); }

TDateTime Now() {
  const int64_t utc = ClockMSecs();
  // The offset is looked up at the UTC instant, so the zone rules in force at that moment apply.
  return CheckedFromMSecs(utc + LocalOffsetAt(utc));
}

TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

TDateTime LocalToUTC(TDateTime AValue) { return CheckedFromMSecs(LocalMSecsToUTC(ToMSecs(AValue))); }

TDateTime UTCToLocal(TDateTime AValue) {
  const int64_t utc = ToMSecs(AValue);
  return CheckedFromMSecs(utc + LocalOffsetAt(utc));
}

int64_t DateTimeToUnix(TDateTime AValue, bool AInputIsUTC) {
  int64_t msecs = ToMSecs(AValue);
  if (!AInputIsUTC) msecs = LocalMSecsToUTC(msecs);
  // Flooring rounds toward the earlier second, so 1 ms before 1970 gives -1.
  return FloorDiv(msecs - kUnixEpochMSecs, MSecsPerSec);
}

TDateTime UnixToDateTime(int64_t AValue, bool AReturnUTC) {
  const TDateTime utc = CheckedFromMSecs(UnixSecondsToMSecs(AValue));
  // Local time is derived from the range-checked UTC value, and the offset applied may push the
  // result out of range.
  return AReturnUTC ? utc : UTCToLocal(utc);
}

// --- Stepping and comparing ----------------------------------------------------

TDateTime IncMilliSecond(TDateTime AValue, int64_t ANumberOfMilliSeconds) {
  return AddMSecs(AValue, ANumberOfMilliSeconds, 1);
}

TDateTime IncSecond(TDateTime AValue, int64_t ANumberOfSeconds) {
  return AddMSecs(AValue, ANumberOfSeconds, MSecsPerSec);
}

TDateTime IncMinute(TDateTime AValue, int64_t ANumberOfMinutes) {
  return AddMSecs(AValue, ANumberOfMinutes, int64_t{SecsPerMin} * MSecsPerSec);
}

TDateTime IncHour(TDateTime AValue, int64_t ANumberOfHours) {
  return AddMSecs(AValue, ANumberOfHours, int64_t{MinsPerHour} * SecsPerMin * MSecsPerSec);
}

TDateTime IncDay(TDateTime AValue, int64_t ANumberOfDays) {
  return AddMSecs(AValue, ANumberOfDays, kMSecsPerDay);
}

TDateTime IncMonth(TDateTime AValue, int32_t ANumberOfMonths) {
  int64_t day = 0;
  int64_t time = 0;
  SplitMSecs(ToMSecs(AValue), day, time);
  int32_t year = 0, month = 0, mday = 0;
  CivilFromDays(day, year, month, mday);
  // Months are counted from year 0: 2024-01 plus 1 gives 2024*12 + 0 + 1 = 24289, so the year is
  // 2024 and the month is 24289 - 24288 + 1 = 2.
  const int64_t months = int64_t{year} * 12 + (month - 1) + ANumberOfMonths;
  const int64_t newYear = FloorDiv(months, 12);
  // The year is checked before DaysInAMonth and DaysFromCivil run. A date within 1..9999 with a
  // time below MSecsPerDay stays within the count range, so FromMSecs needs no check.
  if (newYear < 1 || newYear > 9999) RangeError();
  const int32_t newMonth = static_cast<int32_t>(months - newYear * 12 + 1);
  const int32_t monthDays = DaysInAMonth(static_cast<int32_t>(newYear), newMonth);
  // The day is clamped to the target month: 2024-01-31 plus one month gives February 29.
  return FromMSecs(DaysFromCivil(newYear, newMonth, mday < monthDays ? mday : monthDays) * kMSecsPerDay +
                   time);
}

TDateTime IncYear(TDateTime AValue, int32_t ANumberOfYears) {
  // Any step beyond the calendar's 9999 years fails anyway; clamping keeps the
  // month count inside int32_t.
  const int32_t years = ANumberOfYears > 10000 ? 10000 : (ANumberOfYears < -10000 ? -10000 : ANumberOfYears);
  // With the clamp, years * 12 is at most 120000 in magnitude, so the product fits in int32_t.
  return IncMonth(AValue, years * 12);
}

int64_t MilliSecondsBetween(TDateTime ANow, TDateTime AThen) {
  // Both counts lie within kMinMSecs..kMaxMSecs, so the difference and its negation fit in
  // int64_t.
  const int64_t diff = ToMSecs(ANow) - ToMSecs(AThen);
  return diff < 0 ? -diff : diff;
}

int64_t SecondsBetween(TDateTime ANow, TDateTime AThen) {
  // Integer division truncates, so 1999 ms between the two values gives 1 second.
  return MilliSecondsBetween(ANow, AThen) / MSecsPerSec;
}

int64_t MinutesBetween(TDateTime ANow, TDateTime AThen) {
  return MilliSecondsBetween(ANow, AThen) / (int64_t{SecsPerMin} * MSecsPerSec);
}

int64_t HoursBetween(TDateTime ANow, TDateTime AThen) {
  return MilliSecondsBetween(ANow, AThen) / (int64_t{MinsPerHour} * SecsPerMin * MSecsPerSec);
}

int64_t DaysBetween(TDateTime ANow, TDateTime AThen) {
  return MilliSecondsBetween(ANow, AThen) / kMSecsPerDay;
}

int32_t CompareDateTime(TDateTime A, TDateTime B) {
  const int64_t a = ToMSecs(A);
  const int64_t b = ToMSecs(B);
  // Comparison happens on the rounded millisecond counts, not on the doubles, so values that
  // differ by less than half a millisecond may compare equal.
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool SameDateTime(TDateTime A, TDateTime B) { return CompareDateTime(A, B) == 0; }

} // namespace bw
