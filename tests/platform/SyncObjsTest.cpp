// Events, the re-entrant critical section and the reader/writer lock.
#include "platform/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestWatchdog.h"
#include "platform/Threads.h"

using namespace bw;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since AStart on the steady clock. The duration is truncated, so timing checks
// that use it leave a few milliseconds of slack.
int64_t MillisecondsSince(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

// Each test in this fixture owns a TTestWatchdog, which aborts the run once its limit (30 s by
// default) passes. A lock that never releases then fails fast instead of hanging the suite.
class SyncObjsTest : public ::testing::Test {
protected:
  TTestWatchdog FWatchdog;
};

// --- TEvent ------------------------------------------------------------------------

TEST_F(SyncObjsTest, EventTimesOutWhenNotSignaled) {
  TEvent event;
  const auto start = Clock::now();
  EXPECT_EQ(event.WaitFor(50), wrTimeout);
  // The bound is 45 rather than 50 to allow for timer granularity and for truncation to whole
  // milliseconds.
  EXPECT_GE(MillisecondsSince(start), 45);
  // A zero timeout only polls: while the event is unsignaled it returns wrTimeout at once.
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST_F(SyncObjsTest, EventReleasesAWaiterOnAnotherThread) {
  TEvent event;
  std::atomic<int> result{-1};
  // The 5000 ms limit only bounds a failing run, since the event is set after about 20 ms. The
  // result starts at -1 so that a waiter that never stored anything cannot match wrSignaled.
  std::thread waiter([&] { result = event.WaitFor(5000); });
  Sleep(20);
  event.SetEvent();
  waiter.join();
  EXPECT_EQ(result, wrSignaled);
}

TEST_F(SyncObjsTest, ManualResetStaysSignaledAutoResetReleasesOne) {
  // The manual event is built signaled, so both polls succeed without a SetEvent. Neither poll
  // clears it; only ResetEvent does.
  TEvent manual(true, true);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);

  TEvent automatic(false, false);
  automatic.SetEvent();
  // One successful wait uses up the signal of the auto-reset event, so the 10 ms wait after it
  // times out.
  EXPECT_EQ(automatic.WaitFor(INFINITE), wrSignaled);
  EXPECT_EQ(automatic.WaitFor(10), wrTimeout);

  // Two waiters, one signal: exactly one gets through.
  std::atomic<int> released{0};
  auto wait = [&] {
    if (automatic.WaitFor(300) == wrSignaled) ++released;
  };
  std::thread a(wait);
  std::thread b(wait);
  // The 30 ms pause lets both threads block before the single SetEvent. The 300 ms limit lets the
  // thread that is not released time out, so both joins return.
  Sleep(30);
  automatic.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(released, 1);
}

// --- TCriticalSection ----------------------------------------------------------------

TEST_F(SyncObjsTest, CriticalSectionIsReentrantForItsHolderOnly) {
  TCriticalSection section;
  // Probes the section from a fresh thread with TryEnter and leaves again on success. The test
  // thread's own hold count is never touched by the probe.
  auto otherThreadGetsIn = [&] {
    bool got = false;
    std::thread other([&] {
      got = section.TryEnter();
      if (got) section.Leave();
    });
    other.join();
    return got;
  };
  // Enter, TryEnter and Acquire each add one hold, and Leave and Release each remove one. That is
  // 1, 2, 3, then 2, 1, so one hold remains before the first probe.
  section.Enter();
  EXPECT_TRUE(section.TryEnter());
  section.Acquire();
  section.Leave();
  section.Release();
  EXPECT_FALSE(otherThreadGetsIn()); // one Enter still open
  section.Leave();
  EXPECT_TRUE(otherThreadGetsIn());
  // Leaving a section this thread no longer holds raises ESyncObjectException instead of taking
  // the count below zero.
  EXPECT_THROW(section.Leave(), ESyncObjectException);
  {
    // The guard enters on construction and leaves at the end of its scope, as the probes on either
    // side show.
    TCriticalSectionLock guard(section);
    EXPECT_FALSE(otherThreadGetsIn());
  }
  EXPECT_TRUE(otherThreadGetsIn());
}

TEST_F(SyncObjsTest, CriticalSectionExcludesOtherThreads) {
  TCriticalSection section;
  // Three threads each add 20000, so an update lost under a broken lock shows up as a total below
  // 60000.
  int64_t counter = 0; // unguarded but for the section
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      TCriticalSectionLock guard(section);
      ++counter;
    }
  };
  std::thread a(work);
  std::thread b(work);
  // The test thread does the third share of the work itself while a and b run.
  work();
  a.join();
  b.join();
  EXPECT_EQ(counter, 60000);
}

// --- TMultiReadExclusiveWriteSynchronizer --------------------------------------------

TEST_F(SyncObjsTest, ReadersShareTheLock) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<int> inside{0};
  std::atomic<int> met{0};
  TEvent bothIn;
  // Each reader counts itself in while holding the shared lock, and the second to arrive signals
  // bothIn.
  auto reader = [&] {
    TReadLock guard(lock);
    if (++inside == 2) bothIn.SetEvent();
    // Each stays until the other one is in too: readers that excluded each
    // other would time out here.
    if (bothIn.WaitFor(2000) == wrSignaled) ++met;
  };
  std::thread a(reader);
  std::thread b(reader);
  a.join();
  b.join();
  // met reaches 2 only if both readers held the read lock at the same moment.
  EXPECT_EQ(met, 2);
}

TEST_F(SyncObjsTest, WriterExcludesReadersAndIsNotStarvedByThem) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<bool> writing{false};
  TEvent writerIn;
  TEvent lateReaderIn;

  // The test thread holds a read lock, so the writer thread must block inside TWriteLock.
  lock.BeginRead();
  std::thread writer([&] {
    TWriteLock guard(lock);
    writing = true;
    writerIn.SetEvent();
    // The writer holds the lock for 30 ms with writing set. A late reader that overtook it would
    // see writing as true.
    Sleep(30);
    writing = false;
  });
  // The pause gives the writer time to start waiting. The zero-timeout poll then confirms it has
  // not got in.
  Sleep(30);
  EXPECT_EQ(writerIn.WaitFor(0), wrTimeout); // the reader keeps it out

  // A writer is waiting: a new reader queues behind it instead of overtaking.
  std::atomic<bool> sawWriting{true};
  std::thread lateReader([&] {
    TReadLock guard(lock);
    sawWriting = writing.load();
    lateReaderIn.SetEvent();
  });
  // The late reader is still blocked after 50 ms, although only a read lock is held, because a
  // writer is queued ahead of it.
  EXPECT_EQ(lateReaderIn.WaitFor(50), wrTimeout);

  // Releasing the last read lets the queued writer in first. The late reader follows once the
  // writer leaves.
  lock.EndRead();
  EXPECT_EQ(writerIn.WaitFor(5000), wrSignaled);
  EXPECT_EQ(lateReaderIn.WaitFor(5000), wrSignaled);
  writer.join();
  lateReader.join();
  EXPECT_FALSE(sawWriting); // the reader got in only after the writer left
}

TEST_F(SyncObjsTest, WriterMayReenterAndReadButReaderMayNotUpgrade) {
  TMultiReadExclusiveWriteSynchronizer lock;
  // Reports whether another thread can take a read lock within 2 s. The join still waits for that
  // thread either way.
  auto otherReaderGetsIn = [&] {
    TEvent in;
    std::thread other([&] {
      TReadLock guard(lock);
      in.SetEvent();
    });
    const bool got = in.WaitFor(2000) == wrSignaled;
    other.join();
    return got;
  };

  // BeginWrite returns true, and a second call from the same thread re-enters instead of blocking
  // on itself.
  EXPECT_TRUE(lock.BeginWrite());
  EXPECT_TRUE(lock.BeginWrite());
  // A thread that writes may also take a read lock without blocking on itself.
  lock.BeginRead();
  lock.EndWrite();
  lock.EndWrite();
  // The read taken while writing is still held, now as an ordinary read.
  EXPECT_THROW(lock.BeginWrite(), ESyncObjectException);
  EXPECT_TRUE(otherReaderGetsIn());
  lock.EndRead();
  // With no read left, a further EndRead raises, and so does an EndWrite with no write held.
  EXPECT_THROW(lock.EndRead(), ESyncObjectException);
  EXPECT_THROW(lock.EndWrite(), ESyncObjectException);

  // Nested reads while a writer waits do not deadlock.
  lock.BeginRead();
  // This writer queues behind the test thread's read. The nested BeginRead after it must still
  // succeed for a thread that already reads, or the test hangs until the watchdog aborts.
  std::thread writer([&] { TWriteLock guard(lock); });
  Sleep(20);
  lock.BeginRead();
  lock.EndRead();
  lock.EndRead();
  writer.join();
}

} // namespace
