// Worker threads and tasks: the life cycle (start, rest, restart, terminate),
// exceptions out of Run, the run data and the count of live threads.
//
// Every wait is bounded, and a watchdog ends the program when a test hangs
// anyway (in a destructor that waits for a thread, say).
#include "stack/IdThread.h"
#include "stack/IdTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/IdResourceStrings.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// Polls the predicate every millisecond until it holds or the timeout passes. After the deadline
// it checks once more, so a condition that became true during the last sleep still counts. It
// returns false only when that final check also fails.
template <class P> bool WaitUntil(P APredicate, std::chrono::milliseconds ATimeout = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > end) return APredicate();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Aborts the program when it is not dismissed in time.
class TWatchdog {
public:
  // FThread is declared after the mutex, the condition and FDone. Members are built in declaration
  // order, so these already exist when the lambda starts using them.
  explicit TWatchdog(std::chrono::seconds ALimit)
      : FThread([this, ALimit] {
          std::unique_lock lock(FMutex);
          // The predicate form returns false only when the whole limit passed with FDone still
          // false. A spurious wakeup therefore cannot end the wait early, and it cannot trigger
          // the abort either.
          if (!FCond.wait_for(lock, ALimit, [this] { return FDone; })) {
            std::fprintf(stderr, "thread test hung: aborting\n");
            std::abort();
          }
        }) {}
  // As a fixture member, the watchdog is destroyed after the test body and its locals. A thread
  // destructor that hangs is therefore still inside the watched time.
  ~TWatchdog() {
    {
      std::lock_guard lock(FMutex);
      // FDone is set under the lock so the waiting thread cannot check the flag, miss the change,
      // and then sleep through the notify.
      FDone = true;
    }
    FCond.notify_all();
    // Joining here keeps the watchdog thread from outliving the mutex and condition it waits on.
    FThread.join();
  }

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FDone = false;
  std::thread FThread;
};

// Counts when it is freed.
struct TTracked : TObject {
  // The counter is held by reference, so it must outlive the object. Several objects may share one
  // counter, and the tests compare totals.
  explicit TTracked(std::atomic<int>& AFreed) : Freed(AFreed) {}
  ~TTracked() override { ++Freed; }
  std::atomic<int>& Freed;
};

struct TTrackedYarn : TIdYarn {
  // The yarn version works like TTracked, so one counter can total data and yarns together.
  explicit TTrackedYarn(std::atomic<int>& AFreed) : Freed(AFreed) {}
  ~TTrackedYarn() override { ++Freed; }
  std::atomic<int>& Freed;
};

// A thread that counts its hooks and runs OnRun (or rests a millisecond).
class TTestThread : public TIdThread {
public:
  using TIdThread::TIdThread;
  // This runs in the derived destructor, before OnRun and the counters are destroyed, while Run
  // and the hooks on the worker thread may still be using them.
  ~TTestThread() override { EndBeforeDestroy(); }

  // Public, so that a test can release the run data itself.
  void ReleaseRunData() override {
    // The count goes up before the base call, so it is already visible when data freed by the base
    // is observed.
    ++Releases;
    TIdThread::ReleaseRunData();
  }

  // This is the per-test body of a round. When it is empty, Run only sleeps, which keeps a looping
  // thread from spinning.
  std::function<void(TTestThread&)> OnRun;
  // RunExceptionHandled returns this value. When it is true, a throwing Run leaves the thread
  // looping instead of ending it.
  bool HandleRunExceptions = false;
  // The counters are atomics because the worker thread writes them while the test thread reads
  // them.
  std::atomic<int> Runs{0};
  std::atomic<int> RunStartings{0};
  std::atomic<int> RunFinishes{0};
  std::atomic<int> ExecuteStartings{0};
  std::atomic<int> ExecuteFinishes{0};
  std::atomic<int> Releases{0};
  std::atomic<int> Handled{0};

protected:
  void Run() override {
    ++Runs;
    if (OnRun) {
      OnRun(*this);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  void RunStarting() override { ++RunStartings; }
  void RunFinished() override { ++RunFinishes; }
  void ExecuteStarting() override { ++ExecuteStartings; }
  void ExecuteFinished() override { ++ExecuteFinishes; }
  // Every call is counted, even when it returns false and the thread then ends.
  bool RunExceptionHandled(const Exception& AException) override {
    static_cast<void>(AException);
    ++Handled;
    return HandleRunExceptions;
  }
};

class IdThreadTest : public testing::Test {
protected:
  // Each test gets its own 30-second watchdog, dismissed when the fixture is destroyed.
  TWatchdog FWatchdog{std::chrono::seconds(30)};
};

std::string CommOf(uint64_t AThreadId) {
  // This reads the Linux per-thread name file. If the file cannot be opened, getline fails and the
  // returned name stays empty.
  std::ifstream file("/proc/self/task/" + std::to_string(AThreadId) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

TEST_F(IdThreadTest, ACreatedSuspendedThreadRunsFromTheFirstStart) {
  TTestThread thread; // suspended, looping, no name
  // The sleep gives a wrongly started worker time to run, so Runs staying at 0 means something.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(thread.Runs, 0);
  EXPECT_TRUE(thread.Stopped());
  EXPECT_EQ(thread.Options(), (TIdThreadOptions{itoStopped, itoDataOwner}));

  thread.Start();
  // Waiting for more than two runs shows that the default thread loops, instead of running Run
  // once.
  ASSERT_TRUE(WaitUntil([&] { return thread.Runs > 2; }));
  EXPECT_FALSE(thread.Stopped());
  EXPECT_EQ(thread.Name(), RSUnassignedThreadName);
  // The kernel keeps 15 bytes of the name.
  EXPECT_EQ(CommOf(thread.ThreadID()), "IdThread (unkno");
  // Start on a running thread changes nothing.
  thread.Start();

  // One start and one terminate must give exactly one execute and one round. Each hook is
  // therefore counted once.
  thread.TerminateAndWaitFor();
  EXPECT_TRUE(thread.Terminated());
  EXPECT_TRUE(thread.Stopped());
  EXPECT_EQ(thread.ExecuteStartings, 1);
  EXPECT_EQ(thread.ExecuteFinishes, 1);
  EXPECT_EQ(thread.RunStartings, 1);
  EXPECT_EQ(thread.RunFinishes, 1);
  EXPECT_EQ(thread.Releases, 1);
  EXPECT_TRUE(thread.TerminatingException().empty());
}

TEST_F(IdThreadTest, ANotSuspendedThreadAlsoWaitsForStart) {
  // With false as the first argument, itoStopped is absent from the options, yet the thread still
  // reports Stopped and does not run until Start.
  TTestThread thread(false, true, u"worker");
  EXPECT_EQ(thread.Options(), TIdThreadOptions{itoDataOwner});
  EXPECT_TRUE(thread.Stopped()); // not started yet
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(thread.Runs, 0);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Runs > 0; }));
  EXPECT_EQ(CommOf(thread.ThreadID()), "worker");
}

TEST_F(IdThreadTest, StopWithSmSuspendRestsUntilStart) {
  auto thread = std::make_unique<TTestThread>();
  thread->SetStopMode(smSuspend);
  std::atomic<int> stoppedReports{0};
  // The report arrives from the worker thread, so the test waits for it instead of checking right
  // after Stop.
  thread->SetOnStopped([&](TIdThread* AThread) {
    EXPECT_EQ(AThread, thread.get());
    ++stoppedReports;
  });
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return thread->Runs > 0; }));

  thread->Stop();
  EXPECT_TRUE(thread->Stopped());
  ASSERT_TRUE(WaitUntil([&] { return stoppedReports == 1; }));
  // The round ended as a round does, and the thread rests.
  EXPECT_EQ(thread->RunFinishes, 1);
  EXPECT_EQ(thread->Releases, 1);
  // After a snapshot of Runs and a 30 ms sleep, an unchanged count shows the thread rests and does
  // not loop.
  const int runs = thread->Runs;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(thread->Runs, runs);
  EXPECT_FALSE(thread->Terminated());

  thread->Start();
  EXPECT_FALSE(thread->Stopped());
  ASSERT_TRUE(WaitUntil([&] { return thread->Runs > runs; }));
  // A restart begins a second round (RunStartings 2) inside the same execute (ExecuteStartings 1).
  EXPECT_EQ(thread->RunStartings, 2);
  EXPECT_EQ(thread->ExecuteStartings, 1);

  // Destroyed while resting: the destructor wakes it and waits.
  thread->Stop();
  ASSERT_TRUE(WaitUntil([&] { return stoppedReports == 2; }));
  // Resetting while the thread rests runs the destructor path that must wake the worker. The
  // watchdog catches a hang here.
  thread.reset();
}

TEST_F(IdThreadTest, StopWithSmTerminateEndsTheThread) {
  TTestThread thread;
  // smTerminate is the default stop mode, so a plain Stop ends the thread.
  EXPECT_EQ(thread.StopMode(), smTerminate);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Runs > 0; }));
  thread.Stop();
  // Terminated is true as soon as Stop returns, but the worker finishes asynchronously, so
  // Finished is polled.
  EXPECT_TRUE(thread.Terminated());
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  EXPECT_EQ(thread.ExecuteFinishes, 1);
  // Start does not bring a terminated thread back.
  thread.Start();
  EXPECT_TRUE(thread.Stopped());
}

TEST_F(IdThreadTest, TerminateLeavesARestingThreadUntilStart) {
  TTestThread thread;
  thread.SetStopMode(smSuspend);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Runs > 0; }));
  thread.Stop();
  ASSERT_TRUE(WaitUntil([&] { return thread.Releases == 1; }));
  // Terminate alone does not wake a resting thread: 20 ms later it is still not finished.
  thread.Terminate();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(thread.Finished());
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  // The thread woken by Start finishes without a new round, so RunStartings stays at 1.
  EXPECT_EQ(thread.RunStartings, 1);
}

TEST_F(IdThreadTest, WithoutLoopEveryRoundRunsOnce) {
  // With false as the second argument, each round calls Run once. Run 1 and Run 2 each start a new
  // round; Run 3 calls Terminate. That gives three rounds, each counting its start, finish and
  // release.
  TTestThread thread(true, false);
  thread.OnRun = [](TTestThread& AThread) {
    if (AThread.Runs == 3) AThread.Terminate();
  };
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  EXPECT_EQ(thread.Runs, 3);
  EXPECT_EQ(thread.RunStartings, 3);
  EXPECT_EQ(thread.RunFinishes, 3);
  EXPECT_EQ(thread.Releases, 3);
}

// A thread that was never started must not block here, and no execute may begin.
TEST_F(IdThreadTest, TerminateAndWaitForOnANeverStartedThreadReturns) {
  TTestThread thread;
  thread.TerminateAndWaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.ExecuteStartings, 0);
  EXPECT_EQ(thread.Runs, 0);
}

// What Run raises, and what the thread records for it.
struct TRunFailure {
  // The title names the generated test case.
  const char* Title;
  std::function<void()> Raise;
  // These are the expected TerminatingExceptionClass and TerminatingException values.
  String ClassName;
  String Message;
};

// The parameterized suite inherits the watchdog fixture.
class IdThreadRunFailureTest : public IdThreadTest, public testing::WithParamInterface<TRunFailure> {};

TEST_P(IdThreadRunFailureTest, AnUnhandledExceptionEndsTheThreadAndIsRecorded) {
  const TRunFailure& failure = GetParam();
  TTestThread thread;
  thread.OnRun = [&](TTestThread& AThread) {
    // Raising on the third run shows that the earlier runs looped normally before the failure.
    if (AThread.Runs == 3) failure.Raise();
  };
  std::atomic<int> reports{0};
  String reported;
  thread.SetOnException([&](TIdThread* AThread, const Exception& AException) {
    EXPECT_EQ(AThread, &thread);
    reported = AException.Message();
    ++reports;
  });
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  EXPECT_EQ(thread.Runs, 3);
  // OnException fires exactly once, on the worker thread. Its message is copied into reported and
  // checked after Finished.
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(reported, failure.Message);
  EXPECT_EQ(thread.TerminatingException(), failure.Message);
  EXPECT_EQ(thread.TerminatingExceptionClass(), failure.ClassName);
  EXPECT_TRUE(thread.Terminated());
  // The failing round still ends as a round does: one finish, one release, one execute finish.
  EXPECT_EQ(thread.RunFinishes, 1);
  EXPECT_EQ(thread.Releases, 1);
  EXPECT_EQ(thread.ExecuteFinishes, 1);
  // Nothing went past the body.
  EXPECT_EQ(thread.FatalException(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IdThreadRunFailureTest,
    testing::Values(TRunFailure{"IdException", [] { EIdThreadException::Toss(u"boom"); },
                                u"EIdThreadException", u"boom"},
                    TRunFailure{"StdException", [] { throw std::runtime_error("bad state"); },
                                u"runtime_error", u"bad state"},
                    TRunFailure{"OtherValue", [] { throw 42; }, u"int", u"Unknown exception"}),
    [](const testing::TestParamInfo<TRunFailure>& AInfo) { return AInfo.param.Title; });

TEST_F(IdThreadTest, AHandledExceptionKeepsTheThreadLooping) {
  TTestThread thread;
  thread.HandleRunExceptions = true;
  thread.OnRun = [](TTestThread&) {
    std::this_thread::sleep_for(1ms);
    // Throwing on every run tests repeated handling, not a single one.
    throw EIdException(u"again");
  };
  std::atomic<int> reports{0};
  thread.SetOnException([&](TIdThread*, const Exception&) { ++reports; });
  thread.Start();
  // Five handled exceptions inside one round show that the round keeps looping.
  ASSERT_TRUE(WaitUntil([&] { return thread.Handled >= 5; }));
  EXPECT_FALSE(thread.Terminated());
  EXPECT_EQ(thread.RunStartings, 1);
  thread.TerminateAndWaitFor();
  // A handled exception is not reported to OnException and is not recorded as terminating.
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(thread.TerminatingException().empty());
}

TEST_F(IdThreadTest, AFailingRunStartingEndsTheThread) {
  class TFailingStart : public TTestThread {
  public:
    ~TFailingStart() override { EndBeforeDestroy(); }

  protected:
    void RunStarting() override {
      // The base call comes first, so the start is counted before the throw.
      TTestThread::RunStarting();
      throw EIdException(u"no start");
    }
  };
  TFailingStart thread;
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  // Run is skipped, yet RunFinished and the release still happen for the failed round.
  EXPECT_EQ(thread.Runs, 0);
  EXPECT_EQ(thread.RunFinishes, 1);
  EXPECT_EQ(thread.Releases, 1);
  EXPECT_EQ(thread.TerminatingException(), u"no start");
}

TEST_F(IdThreadTest, TerminateAndWaitForRefusesAThreadThatFreesItself) {
  auto* thread = new TTestThread;
  thread->SetFreeOnTerminate(true);
  try {
    // The call must throw before terminating anything: the test then checks Terminated is still
    // false.
    thread->TerminateAndWaitFor();
    ADD_FAILURE() << "TerminateAndWaitFor went through";
  } catch (const EIdThreadTerminateAndWaitFor& e) {
    EXPECT_EQ(e.Message(), u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads");
  }
  EXPECT_FALSE(thread->Terminated());
  delete thread; // never started, so still ours
}

TEST_F(IdThreadTest, LiveThreadCountFollowsConstructionAndDestruction) {
  const int32_t before = LiveThreadCount().Value();
  auto first = std::make_unique<TTestThread>();
  auto second = std::make_unique<TTestThread>();
  // The count rises at construction, not at Start.
  EXPECT_EQ(LiveThreadCount().Value(), before + 2);
  first.reset();
  EXPECT_EQ(LiveThreadCount().Value(), before + 1);

  // A thread that frees itself counts down on its own thread.
  auto* self = new TTestThread(true, false);
  self->SetFreeOnTerminate(true);
  // Without a loop, the single run terminates, and the thread then deletes itself. The test never
  // deletes self.
  self->OnRun = [](TTestThread& AThread) { AThread.Terminate(); };
  EXPECT_EQ(LiveThreadCount().Value(), before + 2);
  self->Start();
  // The decrement happens on the worker thread as it frees itself, so it is polled.
  EXPECT_TRUE(WaitUntil([&] { return LiveThreadCount().Value() == before + 1; }));

  second.reset();
  EXPECT_EQ(LiveThreadCount().Value(), before);
}

TEST_F(IdThreadTest, ReleaseRunDataFreesYarnAndOwnedData) {
  std::atomic<int> freed{0};
  TTestThread thread;
  thread.SetData(new TTracked(freed));
  thread.SetYarn(new TTrackedYarn(freed));
  // With itoDataOwner set, releasing deletes both the data and the yarn, so freed goes from 0 to
  // 2.
  thread.ReleaseRunData();
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(thread.Data(), nullptr);
  EXPECT_EQ(thread.Yarn(), nullptr);

  // Data the thread does not own stays; the yarn is always the thread's.
  TTracked foreign(freed);
  // SetOptions replaces itoDataOwner with itoTag, while itoStopped stays as the thread state.
  thread.SetOptions({itoTag});
  EXPECT_EQ(thread.Options(), (TIdThreadOptions{itoStopped, itoTag}));
  thread.SetData(&foreign);
  thread.SetYarn(new TTrackedYarn(freed));
  thread.ReleaseRunData();
  // Only the new yarn was freed (2 to 3). The foreign data, which the thread does not own, keeps
  // its pointer.
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(thread.Data(), &foreign);
}

TEST_F(IdThreadTest, RunDataIsFreedAfterARoundAndWithTheThread) {
  std::atomic<int> freed{0};
  {
    TTestThread thread(true, false);
    thread.SetData(new TTracked(freed));
    thread.SetYarn(new TTrackedYarn(freed));
    thread.OnRun = [&](TTestThread& AThread) {
      EXPECT_NE(AThread.Data(), nullptr);
      // itoReqCleanup is set while run data is in use and cleared once the round has released it.
      EXPECT_TRUE(AThread.Options().Contains(itoReqCleanup));
      AThread.Terminate();
    };
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Finished(); }));
    EXPECT_EQ(freed, 2);
    EXPECT_FALSE(thread.Options().Contains(itoReqCleanup));
  }
  {
    // Never ran: the destructor frees what the thread owns.
    TTestThread thread;
    thread.SetData(new TTracked(freed));
    thread.SetYarn(new TTrackedYarn(freed));
  }
  // The first block freed 2 and the destructor of the second block freed its 2 more.
  EXPECT_EQ(freed, 4);
}

// --- Tasks ------------------------------------------------------------------------

struct TTestYarn : TIdYarn {};

class TTestTask : public TIdTask {
public:
  using TIdTask::TIdTask;
  int Steps = 0;
  int Starting = 0;
  int Finished = 0;
  String Failure;

protected:
  // Steps 1 and 2 give 1<3 and 2<3, so DoRun returns true; step 3 gives 3<3, so it returns false.
  bool Run() override { return ++Steps < 3; }
  void TaskStarting() override { ++Starting; }
  void TaskFinished() override { ++Finished; }
  void TaskException(const Exception& AException) override { Failure = AException.Message(); }
};

TEST(IdTaskTest, TheDoOperationsCallTheHooks) {
  TTestYarn yarn;
  std::atomic<int> freed{0};
  {
    TTestTask task(&yarn);
    EXPECT_EQ(task.Yarn(), &yarn);
    EXPECT_FALSE(task.BeforeRunDone());
    task.DoBeforeRun();
    EXPECT_TRUE(task.BeforeRunDone());
    EXPECT_EQ(task.Starting, 1);
    EXPECT_TRUE(task.DoRun());
    EXPECT_TRUE(task.DoRun());
    EXPECT_FALSE(task.DoRun());
    task.DoAfterRun();
    EXPECT_EQ(task.Finished, 1);
    task.DoException(EIdException(u"lost"));
    EXPECT_EQ(task.Failure, u"lost");
    // The data is freed with the task. The stack yarn is left alone, and freed counts only the
    // data.
    task.SetData(new TTracked(freed));
  }
  // The task frees its data, not its yarn.
  EXPECT_EQ(freed, 1);
}

} // namespace
} // namespace bw
