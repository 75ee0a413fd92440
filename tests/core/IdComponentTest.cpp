// The component base: version, ownership and free notification, status texts,
// work progress per direction and forwarding to a work target, and the
// counting of socket-stack users.
#include <gtest/gtest.h>

#include <vector>

#include "core/IdComponent.h"

using namespace bw;

namespace {

// Exposes the protected parts and records every event.
class TRecordingComponent : public TIdComponent {
public:
  // Each handler appends one Entry: 'B' carries the maximum, 'W' the count passed to the handler
  // and 'E' a fixed 0, so whole runs can be compared as one vector.
  explicit TRecordingComponent(TComponent* AOwner = nullptr) : TIdComponent(AOwner) {
    FOnWorkBegin = [this](TObject*, TWorkMode m, int64_t max) { Log.push_back({'B', m, max}); };
    FOnWork = [this](TObject*, TWorkMode m, int64_t count) { Log.push_back({'W', m, count}); };
    FOnWorkEnd = [this](TObject*, TWorkMode m) { Log.push_back({'E', m, 0}); };
  }
  struct Entry {
    char Kind;
    TWorkMode Mode;
    int64_t Value;
    // The defaulted comparison is what lets EXPECT_EQ compare the Log vectors entry by entry.
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> Log;
  using TIdComponent::ReportStatus;
  using TIdComponent::WorkInfo;
};

using E = TRecordingComponent::Entry;

TEST(IdComponent, VersionIsFixed) {
  TIdComponent c;
  EXPECT_EQ(c.Version(), u"10.6.2.5366");
}

// Only the outermost BeginWork and EndWork reach the handlers, and the inner maximum of 5 does not
// replace the outer 100. Each DoWork reports the running total rather than its own step: 10, then
// 10 + 10 = 20. After two ends the level is back to 0.
TEST(IdComponent, NestedWorkFiresOnceAndReportsRunningTotals) {
  TRecordingComponent c;
  c.BeginWork(wmRead, 100);
  c.BeginWork(wmRead, 5);
  c.DoWork(wmRead, 10);
  c.DoWork(wmRead, 10);
  c.EndWork(wmRead);
  c.EndWork(wmRead);
  EXPECT_EQ(c.Log,
            (std::vector<E>{{'B', wmRead, 100}, {'W', wmRead, 10}, {'W', wmRead, 20}, {'E', wmRead, 0}}));
  EXPECT_EQ(c.WorkInfo(wmRead).Level, 0);
  EXPECT_EQ(c.WorkInfo(wmRead).CountMax, 100);
}

// Without a BeginWork the level is 0, so DoWork neither fires nor adds to CurrentCount.
TEST(IdComponent, WorkOutsideBeginIsIgnored) {
  TRecordingComponent c;
  c.DoWork(wmRead, 10);
  EXPECT_TRUE(c.Log.empty());
  EXPECT_EQ(c.WorkInfo(wmRead).CurrentCount, 0);
}

// The EndWork with no BeginWork must not leave the level below zero. Otherwise the later BeginWork
// would not count as outermost, and neither B nor E would fire.
TEST(IdComponent, UnmatchedEndDoesNotDisableLaterProgress) {
  TRecordingComponent c;
  c.EndWork(wmWrite);
  c.BeginWork(wmWrite, 3);
  c.EndWork(wmWrite);
  EXPECT_EQ(c.Log, (std::vector<E>{{'B', wmWrite, 3}, {'E', wmWrite, 0}}));
}

// Read and write keep separate levels and totals. The read total goes from 7 to 7 + 1 = 8 across
// the nested write run, and the write run's events sit between them in the log.
TEST(IdComponent, DirectionsAreIndependent) {
  TRecordingComponent c;
  c.BeginWork(wmRead, 50);
  c.DoWork(wmRead, 7);
  c.BeginWork(wmWrite, 9);
  c.DoWork(wmWrite, 4);
  c.EndWork(wmWrite);
  c.DoWork(wmRead, 1);
  c.EndWork(wmRead);
  EXPECT_EQ(c.Log, (std::vector<E>{{'B', wmRead, 50},
                                   {'W', wmRead, 7},
                                   {'B', wmWrite, 9},
                                   {'W', wmWrite, 4},
                                   {'E', wmWrite, 0},
                                   {'W', wmRead, 8},
                                   {'E', wmRead, 0}}));
}

// While a target is set, every event goes to the target's handlers and none to the source's.
// Deleting the target clears the link, so the later BeginWork fires on the source itself and logs
// one entry.
TEST(IdComponent, WorkGoesToTheTargetAndTheTargetsDestructionClearsIt) {
  TRecordingComponent source;
  auto* target = new TRecordingComponent();
  source.SetWorkTarget(target);
  source.BeginWork(wmRead, 8);
  source.DoWork(wmRead, 8);
  source.EndWork(wmRead);
  EXPECT_TRUE(source.Log.empty());
  EXPECT_EQ(target->Log, (std::vector<E>{{'B', wmRead, 8}, {'W', wmRead, 8}, {'E', wmRead, 0}}));
  delete target;
  EXPECT_EQ(source.WorkTarget(), nullptr);
  source.BeginWork(wmRead, 1);
  EXPECT_EQ(source.Log.size(), 1u);
}

// Leaving the block destroys the source while the target lives on, which exercises the unhooking
// at the source's destruction.
TEST(IdComponent, DestroyingTheSourceUnhooksItFromTheTarget) {
  TRecordingComponent target;
  {
    TRecordingComponent source;
    source.SetWorkTarget(&target);
  }
  // The target must not hold a link to the dead source: destroying it later
  // (at the end of this test) would otherwise touch freed memory.
  SUCCEED();
}

// After the second SetWorkTarget the source must stop watching the first target. Its deletion then
// leaves the current target as it is.
TEST(IdComponent, ChangingTheTargetMovesTheNotification) {
  TRecordingComponent source;
  auto* first = new TRecordingComponent();
  TRecordingComponent second;
  source.SetWorkTarget(first);
  source.SetWorkTarget(&second);
  delete first; // no longer watched: must not touch the source's target
  EXPECT_EQ(source.WorkTarget(), &second);
}

// The target belongs to an owner, and deleting it still clears the source's link. The owner's
// count drops from 2 to 1, so the target has left the owner's list, and deleting the owner frees
// the source.
TEST(IdComponent, OwnedTargetClearedWhenOwnerDestroysIt) {
  auto* owner = new TComponent();
  auto* target = new TRecordingComponent(owner);
  auto* source = new TRecordingComponent(owner);
  source->SetWorkTarget(target);
  delete target;
  EXPECT_EQ(source->WorkTarget(), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;
}

TEST(IdComponent, StatusTexts) {
  struct Case {
    TIdStatus Status;
    std::initializer_list<TVarRec> Args;
    String Expected;
  };
  TRecordingComponent c;
  std::vector<std::pair<TIdStatus, String>> seen;
  // The handler also checks that the sender passed is the component itself.
  c.SetOnStatus([&](TObject* ASender, TIdStatus AStatus, const String& AText) {
    EXPECT_EQ(ASender, &c);
    seen.emplace_back(AStatus, AText);
  });
  // Statuses with a built-in text fill their arguments into it. hsStatusText passes its argument
  // through as the whole text, and ftpAborted arrives with an empty text.
  c.ReportStatus(hsConnected);
  c.ReportStatus(hsResolving, {u"example.test"});
  c.ReportStatus(hsConnecting, {u"192.0.2.1"});
  c.ReportStatus(hsDisconnecting);
  c.ReportStatus(hsDisconnected);
  c.ReportStatus(hsStatusText, {u"free text"});
  c.ReportStatus(ftpAborted);
  EXPECT_EQ(seen,
            (std::vector<std::pair<TIdStatus, String>>{{hsConnected, u"Connected."},
                                                       {hsResolving, u"Resolving hostname example.test."},
                                                       {hsConnecting, u"Connecting to 192.0.2.1."},
                                                       {hsDisconnecting, u"Disconnecting."},
                                                       {hsDisconnected, u"Disconnected."},
                                                       {hsStatusText, u"free text"},
                                                       {ftpAborted, u""}}));
}

TEST(IdComponent, StatusWithoutHandlerFormatsNothing) {
  TRecordingComponent c;
  // A mismatched argument would raise if it were formatted.
  EXPECT_NO_THROW(c.ReportStatus(hsResolving, {42}));
}

// --- Stack usage ------------------------------------------------------------

int GUsers = 0;
// GIncCalls only ever grows, so it tells how many registrations happened, however many users were
// later removed.
int GIncCalls = 0;

class StackUsageTest : public ::testing::Test {
protected:
  // The hooks are global, so the ones in force are saved here and put back in TearDown, so other
  // tests keep theirs.
  void SetUp() override {
    GUsers = 0;
    GIncCalls = 0;
    FSaved = StackUsageHooks();
    // The comma joins the two increments into one statement in the increment hook.
    SetStackUsageHooks({[] { ++GUsers, ++GIncCalls; }, [] { --GUsers; }});
  }
  void TearDown() override { SetStackUsageHooks(FSaved); }
  TIdStackUsageHooks FSaved;
};

// Four components register: the one on the stack, the owner and its two children. Deleting the
// owner frees its children too, so 4 - 3 = 1 remains, and 0 once the block ends. GIncCalls stays
// at 4, so no component registered twice.
TEST_F(StackUsageTest, EveryLiveComponentIsOneUser) {
  {
    TIdComponent a;
    auto* owner = new TIdComponent();
    new TIdComponent(owner);
    new TIdComponent(owner);
    EXPECT_EQ(GUsers, 4);
    delete owner;
    EXPECT_EQ(GUsers, 1);
  }
  EXPECT_EQ(GUsers, 0);
  EXPECT_EQ(GIncCalls, 4);
}

// Created while no hooks were set, the component never registered. Deleting it after counting
// hooks are installed must not call the decrement, or GUsers would be -1.
TEST_F(StackUsageTest, ComponentsMadeBeforeTheHookDoNotUnregister) {
  SetStackUsageHooks({});
  auto* early = new TIdComponent();
  SetStackUsageHooks({[] { ++GUsers; }, [] { --GUsers; }});
  delete early;
  EXPECT_EQ(GUsers, 0);
}

} // namespace
