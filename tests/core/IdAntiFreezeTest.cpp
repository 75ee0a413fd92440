// The anti-freeze: one per process, and sleeping in slices with message
// processing after each slice.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"

using namespace bw;

namespace {

// Holds every sleep and Process call in the order they happen; SetUp clears it, so each test sees
// only its own events.
std::vector<std::string> GTrace;

// Its Process only logs, so the tests can see exactly when the base calls it.
class TTestAntiFreeze : public TIdAntiFreezeBase {
public:
  using TIdAntiFreezeBase::TIdAntiFreezeBase;
  void Process() override { GTrace.push_back("process"); }
};

class AntiFreezeTest : public ::testing::Test {
protected:
  void SetUp() override {
    GTrace.clear();
    // Swaps real sleeping for a logger, so slice lengths are checked without waiting; TearDown
    // puts nullptr back.
    TIdAntiFreezeBase::SetSleepProc([](uint32_t ms) { GTrace.push_back("sleep " + std::to_string(ms)); });
  }
  void TearDown() override { TIdAntiFreezeBase::SetSleepProc(nullptr); }
};

TEST_F(AntiFreezeTest, SleepIsOnePlainSleepWithoutAntiFreeze) {
  TIdAntiFreezeBase::Sleep(600);
  EXPECT_EQ(GTrace, (std::vector<std::string>{"sleep 600"}));
  EXPECT_FALSE(TIdAntiFreezeBase::ShouldUse());
}

TEST_F(AntiFreezeTest, SleepIsSlicedWithProcessingAfterEachSlice) {
  TTestAntiFreeze af;
  EXPECT_EQ(af.IdleTimeOut(), 250);
  // 600 ms at the default 250 ms slice gives 250, 250 and the 100 left over, each followed by one
  // Process call.
  TIdAntiFreezeBase::Sleep(600);
  EXPECT_EQ(GTrace, (std::vector<std::string>{"sleep 250", "process", "sleep 250", "process", "sleep 100",
                                              "process"}));
}

TEST_F(AntiFreezeTest, ZeroSliceDoesNotSpin) {
  TTestAntiFreeze af;
  af.SetIdleTimeOut(0);
  // With a zero slice the whole 100 ms is slept at once and then processed once, rather than
  // looping on empty slices.
  TIdAntiFreezeBase::Sleep(100);
  EXPECT_EQ(GTrace, (std::vector<std::string>{"sleep 100", "process"}));
}

TEST_F(AntiFreezeTest, OnlyOnePerProcess) {
  TTestAntiFreeze first;
  try {
    // Building a second one while the first lives throws, and the first stays the active one.
    TTestAntiFreeze second;
    FAIL();
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Only one TIdAntiFreeze can exist per application.");
  }
  EXPECT_EQ(ActiveAntiFreeze(), &first);
}

TEST_F(AntiFreezeTest, OnlyTheMainThreadProcesses) {
  TTestAntiFreeze af;
  EXPECT_TRUE(TIdAntiFreezeBase::ShouldUse());
  bool other = true;
  // ShouldUse is read on another thread, where it is false even though an anti-freeze is active.
  std::thread([&] { other = TIdAntiFreezeBase::ShouldUse(); }).join();
  EXPECT_FALSE(other);
  af.SetActive(false);
  EXPECT_FALSE(TIdAntiFreezeBase::ShouldUse());
}

TEST_F(AntiFreezeTest, DoProcessHonoursOnlyWhenIdle) {
  TTestAntiFreeze af;
  // With the default OnlyWhenIdle, DoProcess(false) does nothing; a true second argument processes
  // anyway, and clearing OnlyWhenIdle processes too, so two events in all.
  TIdAntiFreezeBase::DoProcess(false);
  EXPECT_TRUE(GTrace.empty());
  TIdAntiFreezeBase::DoProcess(false, true);
  af.SetOnlyWhenIdle(false);
  TIdAntiFreezeBase::DoProcess(false);
  EXPECT_EQ(GTrace.size(), 2u);
}

TEST_F(AntiFreezeTest, DestructionClearsTheActiveOne) {
  { TTestAntiFreeze af; }
  EXPECT_EQ(ActiveAntiFreeze(), nullptr);
  TTestAntiFreeze again;
  EXPECT_EQ(ActiveAntiFreeze(), &again);
}

} // namespace
