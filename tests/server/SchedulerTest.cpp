// The scheduler base, the thread scheduler and the server handlers' own
// bookkeeping, without a network peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/IdSchedulerOfThread.h"
#include "server/IdServerIOHandlerSSLOpenSSL.h"

using namespace bw;

namespace {

// A yarn without a thread, so that tests can list it and release it without anything running.
class TPlainYarn : public TIdYarn {};

// Hands out no yarns and starts nothing. Only TerminateYarn has a body: it counts each call and
// removes the yarn from ActiveYarns, which lets TerminateAllYarns be tested on a bare list.
class TTestScheduler : public TIdScheduler {
public:
  TIdYarn* AcquireYarn() override { return nullptr; }
  void StartYarn(TIdYarn*, TIdTask*) override {}
  void TerminateYarn(TIdYarn* AYarn) override {
    ++Terminated;
    // Leaves the list as a finished thread would, while the list is locked.
    auto& list = ActiveYarns()->LockList();
    std::erase(list, AYarn);
    ActiveYarns()->UnlockList();
  }
  int Terminated = 0;
};

// Counts every Run in a shared atomic. A blocking task spins until its thread yarn is terminated,
// so it stays in the active list until TerminateAllYarns ends it.
class TCountingTask : public TIdTask {
public:
  TCountingTask(TIdYarn* AYarn, std::atomic<int>& ARuns, bool ABlock)
      : TIdTask(AYarn), FRuns(ARuns), FBlock(ABlock) {}

protected:
  bool Run() override {
    ++FRuns;
    if (!FBlock) return false;
    // The cast needs a TIdYarnOfThread, which is what the thread schedulers below hand out.
    auto* yarn = static_cast<TIdYarnOfThread*>(Yarn());
    while (!yarn->Terminated()) std::this_thread::yield();
    return false;
  }

private:
  std::atomic<int>& FRuns;
  bool FBlock;
};

} // namespace

TEST(Scheduler, TerminateAllYarnsOnAnEmptyListReturnsAtOnce) {
  TTestScheduler scheduler;
  const auto start = std::chrono::steady_clock::now();
  // With nothing listed, the call returns without calling TerminateYarn.
  scheduler.TerminateAllYarns();
  // No wait of its own (a busy machine may still take a while).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(scheduler.Terminated, 0);
}

TEST(Scheduler, ReleaseYarnRemovesOnlyWhatIsListed) {
  TTestScheduler scheduler;
  TPlainYarn a, b, stranger;
  scheduler.ActiveYarns()->Add(&a);
  scheduler.ActiveYarns()->Add(&b);
  // Releasing a yarn that was never listed leaves the list unchanged.
  scheduler.ReleaseYarn(&stranger);
  EXPECT_EQ(scheduler.ActiveYarns()->Count(), 2);
  scheduler.ReleaseYarn(&a);
  EXPECT_EQ(scheduler.ActiveYarns()->Count(), 1);
  // Only b is still listed, so TerminateYarn runs exactly once and the list ends empty.
  scheduler.TerminateAllYarns();
  EXPECT_EQ(scheduler.Terminated, 1);
  EXPECT_TRUE(scheduler.ActiveYarns()->IsEmpty());
}

// Whoever waits for room wakes when a yarn leaves, also one that left between
// its look at the count and its wait; a yarn that was never listed wakes
// nobody.
TEST(Scheduler, WaitForReleaseWakesWhenAYarnLeaves) {
  TTestScheduler scheduler;
  TPlainYarn a, b, stranger;
  scheduler.ActiveYarns()->Add(&a);
  scheduler.ActiveYarns()->Add(&b);
  // ReleasedCount rises once for each listed yarn that is released. WaitForRelease returns as soon
  // as the count differs from the value it is given, so a release that happened before the wait
  // still ends it.
  const uint64_t seen = scheduler.ReleasedCount();
  scheduler.ReleaseYarn(&a);
  auto start = std::chrono::steady_clock::now();
  scheduler.WaitForRelease(seen, 10000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "the earlier release counts";

  const uint64_t now = scheduler.ReleasedCount();
  scheduler.ReleaseYarn(&stranger);
  // Releasing an unlisted yarn does not raise the count, so it wakes no waiter.
  EXPECT_EQ(scheduler.ReleasedCount(), now);
  // The release on another thread may come before or after the wait begins; the wait must return
  // quickly either way.
  std::thread releaser([&] { scheduler.ReleaseYarn(&b); });
  start = std::chrono::steady_clock::now();
  scheduler.WaitForRelease(now, 10000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  releaser.join();
  EXPECT_EQ(scheduler.ReleasedCount(), now + 1);
  EXPECT_TRUE(scheduler.ActiveYarns()->IsEmpty());
}

TEST(Scheduler, ServerHandlerForgetsADestroyedScheduler) {
  TIdServerIOHandlerStack handler;
  auto scheduler = std::make_unique<TIdSchedulerOfThread>();
  handler.SetScheduler(scheduler.get());
  EXPECT_EQ(handler.Scheduler(), scheduler.get());
  // Destroying the scheduler clears the handler's pointer to it.
  scheduler.reset();
  EXPECT_EQ(handler.Scheduler(), nullptr);
}

TEST(Scheduler, ThreadSchedulerRunsTasksAndEndsBlockedOnes) {
  std::atomic<int> runs{0};
  TIdSchedulerOfThread scheduler;
  for (int i = 0; i < 8; ++i) {
    TIdYarn* yarn = scheduler.AcquireYarn();
    ASSERT_NE(yarn, nullptr);
    // Even-numbered tasks block and odd-numbered ones return at once, so four yarns should stay
    // active.
    scheduler.StartYarn(yarn, new TCountingTask(yarn, runs, i % 2 == 0));
  }
  // The loop yields at most a million times, until all eight tasks have run and the four finished
  // yarns have left the list.
  for (int i = 0; i < 1000000 && (runs.load() < 8 || scheduler.ActiveYarns()->Count() > 4); ++i) {
    std::this_thread::yield();
  }
  EXPECT_EQ(scheduler.ActiveYarns()->Count(), 4) << "the blocking half still runs";
  // Terminating the yarns ends the four blocked tasks and empties the list; each task ran exactly
  // once.
  scheduler.TerminateAllYarns();
  EXPECT_EQ(runs.load(), 8);
  EXPECT_TRUE(scheduler.ActiveYarns()->IsEmpty());
}

TEST(Scheduler, BoundedPoolRefusesBeyondItsSize) {
  std::atomic<int> runs{0};
  TIdSchedulerOfThreadPool pool;
  pool.SetMaxThreads(2);
  std::vector<TIdYarn*> yarns{pool.AcquireYarn(), pool.AcquireYarn()};
  // With two threads at most, a third AcquireYarn returns nullptr rather than waiting.
  EXPECT_EQ(pool.AcquireYarn(), nullptr);
  for (TIdYarn* yarn : yarns) pool.StartYarn(yarn, new TCountingTask(yarn, runs, true));
  pool.TerminateAllYarns();
  EXPECT_NE(pool.AcquireYarn(), nullptr) << "room again once the threads are gone";
  // The yarn acquired last is never started: destruction frees it.
}

TEST(Scheduler, OpenSslServerClassIsRegistered) {
  TIdSSLRegEntry entry;
  // Looking up the "OpenSSL" entry by name gives the OpenSSL server handler's class, and
  // Make(nullptr) builds an object of that class, which the unique_ptr owns.
  ASSERT_TRUE(TlsRegistry().Find(u"OpenSSL", entry));
  EXPECT_EQ(entry.ServerClass, TIdServerIOHandlerSSLOpenSSL::ClassInfo());
  std::unique_ptr<TComponent> made(entry.ServerClass->Make(nullptr));
  EXPECT_NE(dynamic_cast<TIdServerIOHandlerSSLOpenSSL*>(made.get()), nullptr);
}

TEST(Scheduler, VerifyPeerWithoutAHandlerAccepts) {
  TIdServerIOHandlerSSLOpenSSL server;
  // With no handler assigned, FireVerifyPeer returns true.
  EXPECT_TRUE(server.FireVerifyPeer(nullptr, false, 0, 0));
  EXPECT_EQ(server.OwningHandler(), nullptr);
}

TEST(Scheduler, OutgoingHandlersCopyTheOptions) {
  TIdServerIOHandlerSSLOpenSSL server;
  server.SSLOptions()->SetMode(sslmServer);
  auto client = server.MakeClientIOHandler();
  auto* tls = static_cast<TIdSSLIOHandlerSocketOpenSSL*>(client.get());
  // The client handler is not a peer, starts in pass-through mode, and gets its own options
  // object, a different pointer with the same mode copied over. The overload that takes a yarn
  // also returns a handler.
  EXPECT_FALSE(tls->IsPeer());
  EXPECT_TRUE(tls->PassThrough());
  EXPECT_NE(tls->SSLOptions(), server.SSLOptions());
  EXPECT_EQ(tls->SSLOptions()->Mode(), sslmServer);
  auto viaYarn = server.MakeClientIOHandler(static_cast<TIdYarn*>(nullptr));
  EXPECT_NE(viaYarn, nullptr);
}
