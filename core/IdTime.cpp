// The clock and the system: ticks, thread names, time zone, date texts.
#include "core/IdTime.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/DateUtils.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// --- Ticks ---------------------------------------------------------------------

// The system clock is read without a lock; the lock is only taken while a
// replacement source is installed, which tests do.
std::atomic<bool> GTickSourceReplaced{false};

std::mutex& TickSourceLock() {
  static std::mutex lock;
  return lock;
}

TTickSource& ReplacedTickSource() {
  static TTickSource source;
  return source;
}

uint64_t SystemTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// --- Date texts ----------------------------------------------------------------

constexpr const Char* kShortDayNames[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr const Char* kShortMonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

struct TDateParts {
  uint16_t Year, Month, Day, DayOfWeek, Hour, Minute, Second;
  String Time; // "hh:mm:ss"
};

TDateParts PartsOf(TDateTime AValue) {
  TDateParts p{};
  uint16_t msec = 0;
  DecodeDateTime(AValue, p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, msec);
  p.DayOfWeek = DayOfWeek(AValue);
  p.Time = Format(u"%.2d:%.2d:%.2d", {p.Hour, p.Minute, p.Second});
  return p;
}

// Cuts a UTF-8 name to at most AMax bytes without splitting a character.
std::string CutUtf8(std::string AName, size_t AMax) {
  if (AName.size() <= AMax) return AName;
  size_t cut = AMax;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (cut > 0 && (static_cast<uint8_t>(AName[cut]) & 0xC0) == 0x80) --cut;
  AName.resize(cut);
  return AName;
}

} // namespace

uint64_t MonotonicTicks() {
  if (!GTickSourceReplaced.load(std::memory_order_acquire)) return SystemTicks();
  TTickSource source;
  {
    std::lock_guard lock(TickSourceLock());
    source = ReplacedTickSource();
  }
  // Called outside the lock, so a source may itself read ticks.
  return source ? source() : SystemTicks();
}

void SetTickSource(TTickSource ASource) {
  std::lock_guard lock(TickSourceLock());
  const bool replaced = static_cast<bool>(ASource);
  ReplacedTickSource() = std::move(ASource);
  GTickSourceReplaced.store(replaced, std::memory_order_release);
}

uint32_t TicksSince(uint64_t AEarlier) {
  const uint64_t now = MonotonicTicks();
  // Unsigned arithmetic: the second branch is (2^64 - 1 - earlier) + now + 1,
  // the distance across a wrap of the count.
  const uint64_t elapsed = now >= AEarlier ? now - AEarlier : (UINT64_MAX - AEarlier) + now + 1u;
  return static_cast<uint32_t>(elapsed);
}

void SleepMs(uint32_t AMilliseconds) { Sleep(AMilliseconds); }

void NameThreadForDebugger(const String& AName, uint64_t AThreadID) {
  // The kernel's limit is 16 bytes with the terminating zero.
  const std::string name = CutUtf8(UTF8Encode(AName), 15);
  if (AThreadID == 0 || AThreadID == CurrentThreadId()) {
    pthread_setname_np(pthread_self(), name.c_str());
    return;
  }
  // Another thread of this process: its name lives in its comm file.
  const std::string path = "/proc/self/task/" + std::to_string(AThreadID) + "/comm";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(name.c_str(), f);
    std::fclose(f);
  }
}

namespace {

// tzset looks at the zone file again on every call (at least a stat), and a
// response carries dates in several headers. The rules change when TZ does:
// tzset runs again only then, so a changed TZ still counts at once.
void RefreshTimeZone() {
  static std::mutex lock;
  static bool done = false;
  static bool hadZone = false;
  static std::string zone;
  std::lock_guard<std::mutex> guard(lock);
  const char* now = std::getenv("TZ");
  if (done && hadZone == (now != nullptr) && (!now || zone == now)) return;
  tzset();
  done = true;
  hadZone = now != nullptr;
  zone = now ? now : "";
}

} // namespace

TDateTime LocalOffsetFromUTC() {
  // localtime_r need not look at TZ again: the zone is brought up to date here.
  RefreshTimeZone();
  const time_t now = time(nullptr);
  tm local{};
  if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local)) {
    EIdFailedToRetreiveTimeZoneInfo::Toss(RSFailedTimeZoneInfo);
  }
  // Whole minutes east of UTC; the sign stays with the value.
  const int64_t minutes = static_cast<int64_t>(local.tm_gmtoff) / 60;
  return static_cast<double>(minutes * 60 * MSecsPerSec) / MSecsPerDay;
}

String GMTDateText(TDateTime AUTC) {
  const TDateParts p = PartsOf(AUTC);
  return Format(u"%s, %.2d %s %.4d %s %s", {kShortDayNames[p.DayOfWeek - 1], p.Day,
                                            kShortMonthNames[p.Month - 1], p.Year, p.Time, u"GMT"});
}

String LocalToGMTDateText(TDateTime ALocal) { return GMTDateText(ALocal - LocalOffsetFromUTC()); }

String CookieDateText(bool AUseDashes, TDateTime AUTC) {
  const TDateParts p = PartsOf(AUTC);
  const Char* separator = AUseDashes ? u"-" : u" ";
  return Format(u"%s, %.2d%s%s%s%.4d %s %s",
                {kShortDayNames[p.DayOfWeek - 1], p.Day, separator, kShortMonthNames[p.Month - 1], separator,
                 p.Year, p.Time, u"GMT"});
}

String LocalToCookieDateText(bool AUseDashes, TDateTime ALocal) {
  return CookieDateText(AUseDashes, ALocal - LocalOffsetFromUTC());
}

int32_t WindowsMajorVersion() { return 10; }
int32_t WindowsMinorVersion() { return 0; }
int32_t WindowsPlatform() { return 2; }

bool WindowsVersionAtLeast(int32_t AMajor, int32_t AMinor) {
  return WindowsMajorVersion() > AMajor ||
         (WindowsMajorVersion() == AMajor && WindowsMinorVersion() >= AMinor);
}

void RegisterKnownLeak(const void*) {}

void RaiseLastSystemError() { RaiseLastOSError(); }

} // namespace bw
