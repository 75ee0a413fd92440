// The clock and the system: tick counts that survive wrap-around, sleeping and
// thread names, the local offset from UTC, the date texts of HTTP and cookies,
// the system version queries, and raising system and nested errors.
//
// IsMainThread is the run-time library's own (platform/Threads.h, included
// here): there is one notion of the main thread in the process.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

#include "platform/System.h"
#include "platform/Threads.h"

namespace bw {

// --- Ticks -------------------------------------------------------------------------

// Milliseconds of the system's monotonic clock (CLOCK_MONOTONIC: it never goes
// back and does not jump with the wall clock), or of the source installed with
// SetTickSource.
uint64_t MonotonicTicks();

// Replaces the tick source, so that tests can fix the clock or make it wrap;
// an empty function restores the system clock. Safe to call while other
// threads read ticks, but meant for tests: the stack itself never calls it.
using TTickSource = std::function<uint64_t()>;
void SetTickSource(TTickSource ASource);

// Milliseconds since AEarlier (a MonotonicTicks value), as the low 32 bits of
// the unsigned difference. A now below AEarlier is taken as a wrap of the
// 64-bit count, which makes the result right modulo 2^32 also for a source
// that only counts 32 bits.
uint32_t TicksSince(uint64_t AEarlier);

// --- Threads -------------------------------------------------------------------------

void SleepMs(uint32_t AMilliseconds);

// Names a thread of this process for debuggers and tools (top, gdb); 0 names
// the calling thread, any other value is a kernel thread id as CurrentThreadId
// gives it. The kernel keeps 15 bytes: the UTF-8 name is cut there, never in
// the middle of a character. Naming is a courtesy: failures are ignored.
void NameThreadForDebugger(const String& AName, uint64_t AThreadID = 0);

// --- Time zone and date texts ------------------------------------------------------

// The offset of local time from UTC at this moment, as a fraction of a day,
// positive east of UTC, in whole minutes. Read from the C library's zone data
// (TZ or the system zone file; TZ is re-read on every call). Raises
// EIdFailedToRetreiveTimeZoneInfo when the clock or the zone cannot be read.
TDateTime LocalOffsetFromUTC();

// 'Sun, 06 Nov 1994 08:49:37 GMT' of a UTC date-time; English names, whatever
// the locale.
String GMTDateText(TDateTime AUTC);
// The same of a local date-time, moved to UTC by LocalOffsetFromUTC first.
String LocalToGMTDateText(TDateTime ALocal);
// 'Sun, 06-Nov-1994 08:49:37 GMT' with AUseDashes, 'Sun, 06 Nov 1994 08:49:37 GMT'
// without.
String CookieDateText(bool AUseDashes, TDateTime AUTC);
String LocalToCookieDateText(bool AUseDashes, TDateTime ALocal);
// The flag comes first; with the arguments the other way round both would
// convert silently, so that order does not compile.
String CookieDateText(TDateTime, bool) = delete;
String LocalToCookieDateText(TDateTime, bool) = delete;

// --- System version ------------------------------------------------------------------
// Callers ask which Windows version runs to pick a code path. On this platform
// the answers are those of a current Windows: version 10.0, platform 2 (the NT
// family), so every such check takes the modern path.

int32_t WindowsMajorVersion();
int32_t WindowsMinorVersion();
int32_t WindowsPlatform();
// True when the major version is above AMajor, or equal with a minor of at least AMinor.
bool WindowsVersionAtLeast(int32_t AMajor, int32_t AMinor);

// --- Errors and leaks -----------------------------------------------------------------

// Marks an object that lives until the process ends. Leak checkers here need no
// such hint (the object stays reachable), so this does nothing.
void RegisterKnownLeak(const void* AObject);

// Raises EOSError for the current errno.
[[noreturn]] void RaiseLastSystemError();

// Raises AOuter with the exception being handled as its inner one
// (std::throw_with_nested): a handler reaches the inner one through
// std::rethrow_if_nested. Called outside a handler, AOuter is raised alone:
// an outer exception with an empty inner one would end the program in
// rethrow_if_nested.
template <class E> [[noreturn]] void RaiseNested(E&& AOuter) {
  if (!std::current_exception()) throw std::forward<E>(AOuter);
  std::throw_with_nested(std::forward<E>(AOuter));
}

} // namespace bw
