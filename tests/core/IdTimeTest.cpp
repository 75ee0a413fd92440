// The clock and the system: ticks and their wrap, time zone offset, date
// texts, thread names, version answers and error raising.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "platform/DateUtils.h"

using namespace bw;

namespace {

// --- Ticks ------------------------------------------------------------------------------

class IdTicks : public ::testing::Test {
protected:
  // Clears the source after each test, because the sources installed below capture locals by
  // reference and would be left pointing at them once the test body returns.
  void TearDown() override { SetTickSource({}); }
};

TEST_F(IdTicks, TicksSinceIsRightAcrossAWrapOfA32BitSource) {
  // A source that only counts 32 bits, widened: it wraps from 2^32 - 1 to 0.
  uint32_t ticks32 = 0xFFFFFFF0u;
  // The widened counter is read through the tick source, so MonotonicTicks returns exactly the
  // 32-bit value.
  SetTickSource([&] { return static_cast<uint64_t>(ticks32); });
  const uint64_t earlier = MonotonicTicks();
  // 0xFFFFFFF0 + 0x25 = 0x1_0000_0015, which the uint32_t keeps as 0x15.
  ticks32 += 0x25; // wraps to 0x15
  EXPECT_EQ(MonotonicTicks(), 0x15u);
  // TicksSince works modulo 2^32: 0x15 - 0xFFFFFFF0 leaves 0x25, the ticks that truly passed
  // across the wrap.
  EXPECT_EQ(TicksSince(earlier), 0x25u);
  ticks32 = 0xFFFFFFF0u;
  // Back at the starting value, no ticks have passed.
  EXPECT_EQ(TicksSince(earlier), 0u);
}

TEST_F(IdTicks, TicksSinceKeepsTheLow32BitsOfTheDifference) {
  uint64_t now = 0;
  SetTickSource([&] { return now; });
  struct Case {
    uint64_t Earlier, Now;
    uint32_t Expected;
  };
  // Worked rows: from UINT64_MAX to 4 is five steps through zero; (2^32 + 7) - 0 keeps only its
  // low 7; 5 after 6 is -1, which the 32-bit result shows as UINT32_MAX.
  for (const Case& c : {Case{100, 250, 150}, Case{UINT64_MAX, 4, 5}, Case{0, (uint64_t{1} << 32) + 7, 7},
                        Case{5, 5, 0}, Case{6, 5, UINT32_MAX}}) {
    now = c.Now;
    EXPECT_EQ(TicksSince(c.Earlier), c.Expected) << c.Earlier << " -> " << c.Now;
  }
}

TEST_F(IdTicks, TheSystemClockIsRestoredAndMonotonic) {
  SetTickSource([] { return uint64_t{1}; });
  EXPECT_EQ(MonotonicTicks(), 1u);
  // An empty source puts the real clock back, and its first reading must be above the 1 the fake
  // source gave.
  SetTickSource({});
  const uint64_t a = MonotonicTicks();
  SleepMs(5);
  const uint64_t b = MonotonicTicks();
  EXPECT_GT(a, 1u);
  // The bound of 4 allows one tick less than the 5 ms slept.
  EXPECT_GE(b - a, 4u);
}

// --- Time zone ------------------------------------------------------------------------------

// Sets TZ for one test and puts the previous value back afterwards.
class IdTimeZone : public ::testing::Test {
protected:
  // Remembers whether TZ was set at all, so TearDown can unset it again instead of leaving an
  // empty value behind.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) FSaved = tz;
  }
  void TearDown() override {
    if (FSaved) {
      setenv("TZ", FSaved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it the restored zone would not take effect for
    // later tests.
    tzset();
  }
  // Takes POSIX TZ strings, whose offset counts hours west of UTC, so "EST5" is five hours behind
  // UTC.
  static void UseZone(const char* AZone) {
    setenv("TZ", AZone, 1);
    tzset();
  }

private:
  std::optional<std::string> FSaved;
};

TEST_F(IdTimeZone, OffsetIsAFractionOfADayEastPositive) {
  struct Case {
    const char* Zone;
    int Minutes;
  };
  // Each expected offset is minutes over 1440: "<+0530>-5:30" is 5:30 east, 330 / 1440 ≈ 0.229 of
  // a day; "<-0930>9:30" is 9:30 west, -570 minutes.
  for (const Case& c : {Case{"UTC0", 0}, Case{"EST5", -300}, Case{"<+0530>-5:30", 330},
                        Case{"<-0930>9:30", -570}, Case{"<+14>-14", 840}}) {
    UseZone(c.Zone);
    EXPECT_DOUBLE_EQ(LocalOffsetFromUTC(), c.Minutes / 1440.0) << c.Zone;
  }
}

TEST_F(IdTimeZone, LocalDateTextsMoveToUTCFirst) {
  UseZone("EST5");
  const TDateTime local = EncodeDateTime(1994, 11, 6, 3, 49, 37, 0);
  // EST5 local 03:49:37 plus five hours is 08:49:37 UTC.
  EXPECT_EQ(LocalToGMTDateText(local), u"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(LocalToCookieDateText(true, local), u"Sun, 06-Nov-1994 08:49:37 GMT");
  UseZone("<+0530>-5:30");
  // 02:00 on Sunday minus 5:30 falls back to 20:30 on Saturday, so the day and the weekday both
  // change.
  EXPECT_EQ(LocalToGMTDateText(EncodeDateTime(1994, 11, 6, 2, 0, 0, 0)), u"Sat, 05 Nov 1994 20:30:00 GMT");
}

// --- Date texts -------------------------------------------------------------------------------

TEST(IdDateTexts, HttpAndCookieForms) {
  const TDateTime t = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);
  EXPECT_EQ(GMTDateText(t), u"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(CookieDateText(true, t), u"Sun, 06-Nov-1994 08:49:37 GMT");
  EXPECT_EQ(CookieDateText(false, t), u"Sun, 06 Nov 1994 08:49:37 GMT");
  // Every day and month name, the padding, and a year below 1000.
  EXPECT_EQ(GMTDateText(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0)), u"Thu, 29 Feb 2024 00:00:00 GMT");
  // Years under 1000 are zero-padded to four digits.
  EXPECT_EQ(GMTDateText(EncodeDateTime(999, 12, 31, 23, 59, 59, 0)), u"Tue, 31 Dec 0999 23:59:59 GMT");
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int d = 0; d < 7; ++d) { // 2023-01-01 was a Sunday
    // The first three characters are the weekday name.
    EXPECT_EQ(Utf8(GMTDateText(EncodeDate(2023, 1, 1 + d))).substr(0, 3), days[d]);
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    // In "Sun, 06 Nov", the month name starts at character 8.
    EXPECT_EQ(Utf8(GMTDateText(EncodeDate(2023, m + 1, 15))).substr(8, 3), months[m]);
  }
}

TEST(IdDateTexts, MillisecondsRoundToTheNearestSecondOnlyWhenTheyCarry) {
  // 999 ms stays in second 37: leftover milliseconds are dropped, not rounded up to 38.
  EXPECT_EQ(GMTDateText(EncodeDateTime(1994, 11, 6, 8, 49, 37, 999)), u"Sun, 06 Nov 1994 08:49:37 GMT");
  // Just below midnight by less than half a millisecond: that is midnight.
  EXPECT_EQ(GMTDateText(EncodeDate(1994, 11, 7) - 0.4 / MSecsPerDay), u"Mon, 07 Nov 1994 00:00:00 GMT");
}

// Checked at compile time: the requires-expression only asks whether CookieDateText can be called
// with an A followed by a B.
template <class A, class B>
concept CookieArgs = requires(A a, B b) {
  CookieDateText(a, b);
};
static_assert(CookieArgs<bool, TDateTime>);
static_assert(!CookieArgs<TDateTime, bool>); // the other order would convert silently

// --- Threads --------------------------------------------------------------------------------------

std::string ThreadName(uint64_t AThreadId) {
  // Reads the kernel's name for one thread from /proc; an unreadable file leaves the result empty.
  std::ifstream f("/proc/self/task/" + std::to_string(AThreadId) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

TEST(IdThreadNames, NamesAreCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    String Name;
    std::string Expected;
  };
  // Linux keeps thread names to 15 bytes plus a terminator, so "a-very-long-thread-name" is cut to
  // its first 15; the third row's é would need bytes 15 and 16 and is dropped whole, the fourth's
  // fits in bytes 14 and 15.
  for (const Case& c : {Case{u"bw-worker", "bw-worker"}, Case{u"a-very-long-thread-name", "a-very-long-thr"},
                        // 14 ASCII bytes, then a 2-byte character that does not fit.
                        Case{u"abcdefghijklmn\u00E9", "abcdefghijklmn"},
                        Case{u"abcdefghijklm\u00E9", "abcdefghijklm\xC3\xA9"}}) {
    std::string seen;
    // Each name is set inside a fresh thread, so the test's own thread keeps its name.
    std::thread t([&] {
      NameThreadForDebugger(c.Name);
      seen = ThreadName(CurrentThreadId());
    });
    t.join();
    EXPECT_EQ(seen, c.Expected);
  }
}

TEST(IdThreadNames, AnotherThreadIsNamedByItsId) {
  std::atomic<uint64_t> id{0};
  std::atomic<bool> stop{false};
  std::thread t([&] {
    id = CurrentThreadId();
    while (!stop) SleepMs(1);
  });
  while (id == 0) SleepMs(1);
  // The spin above waits until the worker has published its id; the naming then happens from this
  // thread, by id.
  NameThreadForDebugger(u"bw-named", id);
  EXPECT_EQ(ThreadName(id), "bw-named");
  stop = true;
  t.join();
  NameThreadForDebugger(u"x", 0xFFFFFFFFFFull); // no such thread: ignored
}

// --- System answers and errors ------------------------------------------------------------------

TEST(IdSystem, AnswersAsACurrentWindows) {
  EXPECT_EQ(WindowsMajorVersion(), 10);
  EXPECT_EQ(WindowsMinorVersion(), 0);
  EXPECT_EQ(WindowsPlatform(), 2);
  // Version checks compare the major number, then the minor: against 10.0, (6,1) and (10,0) pass,
  // (10,1) fails on the minor and (11,0) on the major.
  EXPECT_TRUE(WindowsVersionAtLeast(6, 1));
  EXPECT_TRUE(WindowsVersionAtLeast(10, 0));
  EXPECT_FALSE(WindowsVersionAtLeast(10, 1));
  EXPECT_FALSE(WindowsVersionAtLeast(11, 0));
  EXPECT_TRUE(IsMainThread());
  RegisterKnownLeak(this);
}

TEST(IdSystem, RaiseLastSystemErrorCarriesErrno) {
  // errno is set right before the call, so nothing in between can change it.
  errno = ENOENT;
  try {
    RaiseLastSystemError();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
  }
}

TEST(IdSystem, RaiseNestedKeepsTheCurrentException) {
  try {
    try {
      throw EIdReadTimeout(u"inner");
    } catch (const Exception&) {
      // Raised inside the handler, the outer exception carries the one being handled;
      // rethrow_if_nested below throws it again, and ADD_FAILURE is reached only when nothing is
      // nested.
      RaiseNested(EIdException(u"outer"));
    }
  } catch (const EIdException& outer) {
    EXPECT_EQ(outer.Message(), u"outer");
    try {
      std::rethrow_if_nested(outer);
      ADD_FAILURE() << "no inner exception";
    } catch (const EIdReadTimeout& inner) {
      EXPECT_EQ(inner.Message(), u"inner");
    }
  }
  // Outside a handler there is nothing to carry, and rethrow_if_nested finds nothing.
  try {
    RaiseNested(EIdException(u"alone"));
  } catch (const EIdException& e) {
    EXPECT_NO_THROW(std::rethrow_if_nested(e));
  }
}

} // namespace
