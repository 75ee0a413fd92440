// Worker threads: life cycle, return value, termination, self-freeing,
// exceptions, and calls made on the main thread (the test's own thread).
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "TestWatchdog.h"

using namespace bw;

namespace {

// Runs the main-thread queue until APred holds or the time is up.
template <class Pred> bool PumpUntil(Pred APred, int ATimeoutMs = 5000) {
  // The predicate is tested before the deadline, so one that already holds returns true at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!APred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each round lets CheckSynchronize run queued main-thread calls. Workers blocked in
    // Synchronize, or waiting for OnTerminate, can then finish while this loop polls.
    CheckSynchronize(5);
  }
  return true;
}

// Waits (without running queued calls) until APred holds or the time is up.
template <class Pred> bool WaitUntil(Pred APred, int ATimeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!APred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Sleeping instead of pumping leaves queued calls pending, which the Queue tests rely on.
    Sleep(1);
  }
  return true;
}

// A thread whose work is a function; counts its destructions.
class TFuncThread : public TThread {
public:
  // The base is constructed with true, creating the thread suspended, so the body does not run
  // until Start.
  explicit TFuncThread(std::function<void(TFuncThread&)> ABody, std::atomic<int>* ADestroyed = nullptr)
      : TThread(true), FBody(std::move(ABody)), FDestroyed(ADestroyed) {}
  ~TFuncThread() override {
    // Execute uses FBody, so stop the thread before the members go.
    if (!Suspended() && !FreeOnTerminate()) {
      Terminate();
      WaitFor();
    }
    // Lets tests see destruction, including deletion by the thread itself or by a queued call.
    if (FDestroyed) ++*FDestroyed;
  }

  using TThread::SetReturnValue;
  // Incremented by the TerminatedSet override; one call to Terminate gives one increment.
  std::atomic<int> TerminatedSetCalls{0};

protected:
  void Execute() override { FBody(*this); }
  void TerminatedSet() override { ++TerminatedSetCalls; }

private:
  std::function<void(TFuncThread&)> FBody;
  std::atomic<int>* FDestroyed;
};

// The watchdog aborts the run if a thread wait here never returns.
class ThreadsTest : public ::testing::Test {
protected:
  TTestWatchdog FWatchdog;
};

TEST_F(ThreadsTest, ExecuteRunsOnItsOwnThreadAndWaitForGivesReturnValue) {
  std::atomic<uint64_t> ranOn{0};
  TFuncThread thread([&](TFuncThread& self) {
    ranOn = CurrentThreadId();
    self.SetReturnValue(42);
  });
  // The test's own thread is the main thread.
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(MainThreadID(), CurrentThreadId());
  // ThreadID stays 0 until Start creates the thread.
  EXPECT_EQ(thread.ThreadID(), 0u);
  thread.Start();
  EXPECT_NE(thread.ThreadID(), 0u);
  // WaitFor returns the value that the body stored with SetReturnValue.
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_EQ(thread.ReturnValue(), 42);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(ranOn.load(), thread.ThreadID());
  EXPECT_NE(ranOn.load(), MainThreadID());
  EXPECT_FALSE(thread.FatalException());
  // A thread that has already run cannot be started again.
  EXPECT_THROW(thread.Start(), EThread);
}

TEST_F(ThreadsTest, SuspendedThreadWaitsForStartAndCanBeDestroyedUnstarted) {
  std::atomic<bool> ran{false};
  TFuncThread thread([&](TFuncThread&) { ran = true; });
  // 50 ms is ample time for a running thread to act, so ran still being false shows the body waits
  // for Start.
  Sleep(50);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(thread.Suspended());
  // WaitFor on a thread that was never started throws EThread instead of blocking forever.
  EXPECT_THROW(thread.WaitFor(), EThread);
  thread.Start();
  EXPECT_FALSE(thread.Suspended());
  thread.WaitFor();
  EXPECT_TRUE(ran);

  std::atomic<int> destroyed{0};
  // Deleting an unstarted thread never runs its body, so ran keeps the true set by the first
  // thread, and the destructor still counts.
  delete new TFuncThread([&](TFuncThread&) { ran = false; }, &destroyed);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(ran);
}

TEST_F(ThreadsTest, TerminateIsSeenByExecute) {
  std::atomic<bool> running{false};
  TFuncThread thread([&](TFuncThread& self) {
    running = true;
    while (!self.Terminated()) Sleep(1);
    self.SetReturnValue(7);
  });
  thread.Start();
  // PumpUntil is used here although only the flag is needed.
  ASSERT_TRUE(PumpUntil([&] { return running.load(); }));
  EXPECT_FALSE(thread.Terminated());
  thread.Terminate();
  EXPECT_EQ(thread.WaitFor(), 7);
  EXPECT_EQ(thread.TerminatedSetCalls, 1);
}

TEST_F(ThreadsTest, TerminatedBeforeStartSkipsExecute) {
  std::atomic<bool> ran{false};
  TFuncThread thread([&](TFuncThread&) { ran = true; });
  // Terminate before Start makes the thread skip Execute, yet WaitFor still returns.
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(ran);
}

TEST_F(ThreadsTest, DestroyingARunningThreadTerminatesAndWaits) {
  // Its Execute uses only the base class, which lives until the end.
  class TLoopThread : public TThread {
  public:
    TLoopThread() : TThread(false) {}
    std::atomic<bool> Running{false};

  protected:
    void Execute() override {
      Running = true;
      while (!Terminated()) Sleep(1);
    }
  };
  // TLoopThread has no destructor of its own, so the base destructor must terminate and wait. The
  // test passes if reset returns before the watchdog limit.
  auto thread = std::make_unique<TLoopThread>();
  thread->Start();
  ASSERT_TRUE(PumpUntil([&] { return thread->Running.load(); }));
  thread.reset();
}

TEST_F(ThreadsTest, FreeOnTerminateDeletesTheThreadAfterOnTerminate) {
  std::atomic<int> destroyed{0};
  std::atomic<int> terminateCalls{0};
  auto* thread = new TFuncThread([](TFuncThread&) {}, &destroyed);
  // WaitFor is refused once the thread frees itself.
  thread->SetFreeOnTerminate(true);
  EXPECT_THROW(thread->WaitFor(), EThread);
  // OnTerminate runs on the main thread before the deletion, so destroyed is still 0 inside it.
  thread->SetOnTerminate([&](TObject*) {
    EXPECT_TRUE(IsMainThread());
    EXPECT_EQ(destroyed, 0);
    ++terminateCalls;
  });
  thread->Start(); // from here on the thread is not ours to touch
  // Pumping is required: OnTerminate waits in the main-thread queue, and the deletion follows it.
  ASSERT_TRUE(PumpUntil([&] { return destroyed.load() == 1; }));
  EXPECT_EQ(terminateCalls, 1);

  // Without OnTerminate nothing needs the main thread.
  auto* quiet = new TFuncThread([](TFuncThread&) {}, &destroyed);
  quiet->SetFreeOnTerminate(true);
  quiet->Start();
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load() == 2; }));
}

TEST_F(ThreadsTest, ExceptionEscapingExecuteIsKept) {
  // An exception escaping Execute is kept, and FatalExceptionMessage yields the formatted message
  // of an Exception.
  TFuncThread ours([](TFuncThread&) { throw EConvertError(u"bad %s", {u"value"}); });
  ours.Start();
  ours.WaitFor();
  ASSERT_TRUE(ours.FatalException());
  EXPECT_EQ(ours.FatalExceptionMessage(), u"bad value");
  EXPECT_THROW(std::rethrow_exception(ours.FatalException()), EConvertError);

  // what() of a standard exception is read as UTF-8 and converted to the UTF-16 message.
  TFuncThread standard([](TFuncThread&) { throw std::runtime_error("caf\xC3\xA9"); });
  standard.Start();
  standard.WaitFor();
  EXPECT_EQ(standard.FatalExceptionMessage(), u"caf\u00E9");

  // A thrown value that is not an exception type gets a fixed text.
  TFuncThread other([](TFuncThread&) { throw 5; });
  other.Start();
  other.WaitFor();
  EXPECT_EQ(other.FatalExceptionMessage(), u"Unknown exception");
}

TEST_F(ThreadsTest, SynchronizeRunsOnTheMainThreadAndReturnsItsExceptions) {
  std::atomic<uint64_t> calledOn{0};
  std::atomic<bool> done{false};
  String failure;
  TFuncThread thread([&](TFuncThread& self) {
    // Synchronize blocks the worker until the main thread runs the call, which here happens inside
    // PumpUntil.
    self.Synchronize([&] { calledOn = CurrentThreadId(); });
    try {
      // An exception thrown by the call on the main thread is carried back and rethrown in the
      // worker.
      self.Synchronize([] { throw EAbort(u"from main"); });
    } catch (const EAbort& e) {
      failure = e.Message();
    }
    try {
      // CheckSynchronize raises EThread on a non-main thread, and the return value 1 records that
      // it did.
      CheckSynchronize();
    } catch (const EThread&) {
      self.SetReturnValue(1); // only the main thread may drain the queue
    }
    done = true;
  });
  thread.Start();
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  EXPECT_EQ(thread.WaitFor(), 1);
  EXPECT_EQ(calledOn.load(), MainThreadID());
  EXPECT_EQ(failure, u"from main");

  // On the main thread itself the call runs at once.
  bool ran = false;
  // On the main thread, Synchronize with a null thread runs the call at once without any pumping.
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(ThreadsTest, WaitForOnTheMainThreadRunsOnTerminate) {
  std::atomic<uint64_t> calledOn{0};
  TFuncThread thread([](TFuncThread&) {});
  TObject* sender = nullptr;
  thread.SetOnTerminate([&](TObject* ASender) {
    sender = ASender;
    calledOn = CurrentThreadId();
  });
  thread.Start();
  thread.WaitFor(); // would deadlock if it did not run the queued OnTerminate
  // OnTerminate receives the thread object itself as its sender.
  EXPECT_EQ(sender, &thread);
  EXPECT_EQ(calledOn.load(), MainThreadID());
}

TEST_F(ThreadsTest, QueueDoesNotWaitAndWakesTheMainThread) {
  std::atomic<int> wakes{0};
  // The callback runs when a call is queued, once for the single Queue here.
  SetWakeMainThread([&] { ++wakes; });
  int ran = 0;
  TFuncThread thread([&](TFuncThread& self) { self.Queue([&] { ++ran; }); });
  thread.Start();
  // Queue does not wait, so the thread finishes while its call is still pending.
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); })); // finished before the call ran
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(ran, 0);
  // CheckSynchronize returns true when it ran something and false on an empty queue.
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(CheckSynchronize());
  // Clears the global callback so later queued calls do not reach this lambda and its dead
  // capture.
  SetWakeMainThread(nullptr);
}

TEST_F(ThreadsTest, QueuedCallsOfADestroyedThreadAreDropped) {
  bool ran = false;
  {
    TFuncThread thread([&](TFuncThread& self) { self.Queue([&] { ran = true; }); });
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  }
  // Destroying the thread dropped its pending call, so the queue is empty and nothing ran.
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_FALSE(ran);
}

TEST_F(ThreadsTest, FailingQueuedCallLeavesTheRestQueued) {
  std::vector<int> ran;
  TFuncThread thread([&](TFuncThread& self) {
    self.Queue([&] { ran.push_back(1); });
    self.Queue([] { throw EAbort(u"queued"); });
    self.Queue([&] { ran.push_back(3); });
  });
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  // The first entry runs, then the throwing one escapes from CheckSynchronize. The third stays
  // queued for the next call.
  EXPECT_THROW(CheckSynchronize(), EAbort);
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(ThreadsTest, AQueuedCallThatWaitsForItsThreadStillSeesTheThreadsLaterEntries) {
  // The queued call waits for the thread, whose OnTerminate is queued behind
  // it: the wait must run that entry instead of hanging.
  bool waited = false;
  bool terminated = false;
  std::atomic<bool> queued{false};
  TFuncThread thread([&](TFuncThread& self) {
    // The comma operator runs WaitFor first and sets waited only after it returns.
    self.Queue([&] { self.WaitFor(), waited = true; });
    queued = true;
  });
  thread.SetOnTerminate([&](TObject*) { terminated = true; });
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return queued.load(); }));
  Sleep(20); // usually the OnTerminate entry is queued by now too; either way works
  // One CheckSynchronize runs the queued call. Its WaitFor in turn runs the later OnTerminate
  // entry, so both flags are set when it returns.
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_TRUE(waited);
  EXPECT_TRUE(terminated);
}

TEST_F(ThreadsTest, AThreadDeletedByAQueuedCallLosesItsOtherQueuedCalls) {
  std::atomic<int> destroyed{0};
  bool secondRan = false;
  auto* thread = new TFuncThread(
      [&](TFuncThread& self) {
        // Deleting the thread inside its own queued call removes its remaining entries from the
        // queue.
        self.Queue([&self] { delete &self; });
        self.Queue([&] { secondRan = true; });
      },
      &destroyed);
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return thread->Finished(); }));
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(secondRan);
  // With the second entry dropped, the queue is already empty.
  EXPECT_FALSE(CheckSynchronize());
}

} // namespace
