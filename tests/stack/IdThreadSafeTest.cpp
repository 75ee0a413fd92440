// Locked values and lists: the arithmetic and list rules, and the locking.
#include "stack/IdThreadSafe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

namespace bw {
namespace {

// Increment and Decrement take a step of 1 by default and return the value before the change. The
// trace here is 5 to 6, then 6 minus 3 to 3, then 3 plus 10 to 13.
TEST(IdThreadSafeIntegerTest, ChangesReturnTheValueBeforeTheChange) {
  TIdThreadSafeInteger value(5);
  EXPECT_EQ(value.Increment(), 5);
  EXPECT_EQ(value.Value(), 6);
  EXPECT_EQ(value.Decrement(3), 6);
  EXPECT_EQ(value.Value(), 3);
  EXPECT_EQ(value.Increment(10), 3);
  EXPECT_EQ(value.Decrement(), 13);
  EXPECT_EQ(value.Value(), 12);
  value.SetValue(-7);
  EXPECT_EQ(value.Value(), -7);
}

// Past INT32_MAX the value wraps to INT32_MIN, and INT32_MIN minus 2 wraps to INT32_MAX - 1.
TEST(IdThreadSafeIntegerTest, WrapsAroundAtTheEndsOfTheRange) {
  TIdThreadSafeInteger value(INT32_MAX);
  EXPECT_EQ(value.Increment(), INT32_MAX);
  EXPECT_EQ(value.Value(), INT32_MIN);
  EXPECT_EQ(value.Decrement(2), INT32_MIN);
  EXPECT_EQ(value.Value(), INT32_MAX - 1);
}

TEST(IdThreadSafeIntegerTest, CountsExactlyUnderManyThreads) {
  TIdThreadSafeInteger value;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Odd threads add 3 and take 1 back: +2 per round, +1 for even ones.
        if (t % 2 == 1) {
          value.Increment(3);
          value.Decrement();
        } else {
          value.Increment();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four odd threads add 2 per round and four even ones add 1. That gives 4 * 20000 * 2 + 4 *
  // 20000 = 240000, which is reached only if no change is lost.
  EXPECT_EQ(value.Value(), kThreads / 2 * kRounds * 2 + kThreads / 2 * kRounds);
}

TEST(IdThreadSafeIntegerTest, LockMakesSeveralStepsOne) {
  TIdThreadSafeInteger value;
  // While this thread holds the lock, the other thread's Increment has to wait. The 30 ms pause
  // gives it time to finish if it were not blocked.
  value.Lock();
  std::atomic<bool> done{false};
  std::thread other([&] {
    value.Increment();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done);
  // The lock is re-entrant: the holder's own calls go through.
  EXPECT_EQ(value.Increment(), 0);
  value.Unlock();
  other.join();
  // The other thread's increment lands after Unlock, making 2. A second Unlock, with the lock no
  // longer held, throws ESyncObjectException.
  EXPECT_EQ(value.Value(), 2);
  EXPECT_THROW(value.Unlock(), ESyncObjectException);
}

TEST(IdThreadSafeBooleanTest, ToggleReturnsTheNewValue) {
  TIdThreadSafeBoolean flag;
  EXPECT_FALSE(flag.Value());
  EXPECT_TRUE(flag.Toggle());
  EXPECT_TRUE(flag.Value());
  EXPECT_FALSE(flag.Toggle());
  flag.SetValue(true);
  EXPECT_TRUE(flag.Value());
}

// --- Lists ------------------------------------------------------------------------

struct TItem : TObject {
  // Records its Id in Freed when destroyed, so tests can see which items a list freed and in what
  // order. A null Freed records nothing.
  explicit TItem(int AId = 0, std::vector<int>* AFreed = nullptr) : Id(AId), Freed(AFreed) {}
  ~TItem() override {
    if (Freed) Freed->push_back(Id);
  }
  int Id;
  std::vector<int>* Freed;
};

TEST(IdThreadSafeListTest, PopAndPullTakeFromTheEndsAndNothingFromAnEmptyList) {
  TIdThreadSafeList<TItem> list;
  // Pop takes from the end and Pull from the front. Both return nullptr on an empty list.
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.Pull(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.IsEmpty());

  TItem a(1), b(2), c(3);
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  EXPECT_FALSE(list.IsEmpty());
  EXPECT_EQ(list.Pop(), &c);
  EXPECT_EQ(list.Pull(), &a);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Pull(), &b);
  EXPECT_EQ(list.Pop(), nullptr);
}

TEST(IdThreadSafeListTest, CountQuestionsCoverAnAbsentList) {
  TIdThreadSafeList<TItem> list;
  TItem a, b;
  list.Add(&a);
  list.Add(&b);
  EXPECT_FALSE(list.IsCountLessThan(2));
  EXPECT_TRUE(list.IsCountLessThan(3));
  // The static form answers true for a null list, for both 0 and 1.
  EXPECT_FALSE(TIdThreadSafeList<TItem>::IsCountLessThan(&list, 1));
  EXPECT_TRUE(TIdThreadSafeList<TItem>::IsCountLessThan(nullptr, 0));
  EXPECT_TRUE(TIdThreadSafeList<TItem>::IsCountLessThan(nullptr, 1));
}

TEST(IdThreadSafeListTest, AddFollowsDuplicatesAndRemoveTakesTheFirstOccurrence) {
  TIdThreadSafeList<TItem> list;
  TItem a(1), b(2);
  // Duplicates starts at dupIgnore, which silently drops a repeated Add. dupError throws
  // EListError and leaves the list as it was.
  EXPECT_EQ(list.Duplicates(), dupIgnore);
  list.Add(&a);
  list.Add(&a);
  EXPECT_EQ(list.Count(), 1);

  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(&a), EListError);
  EXPECT_EQ(list.Count(), 1);

  list.SetDuplicates(dupAccept);
  list.Add(&b);
  list.Add(&a);
  // With dupAccept the list holds b, a, a. Remove takes only the first a, and an absent item
  // changes nothing.
  list.Remove(&a);
  std::vector<TItem*>& items = list.LockList();
  EXPECT_EQ(items, (std::vector<TItem*>{&b, &a}));
  list.UnlockList();

  TItem absent;
  list.Remove(&absent);
  EXPECT_EQ(list.Count(), 2);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

TEST(IdThreadSafeListTest, AssignReplacesTheItems) {
  TItem a(1), b(2), c(3);
  std::vector<TItem*> plain{&a, &b};
  plain.reserve(40);
  TIdThreadSafeList<TItem> list;
  list.Add(&c);
  // Assign replaces c with a copy of the vector, capacity included. The two LockList calls need
  // two UnlockList calls because the lock is re-entrant.
  list.Assign(plain);
  EXPECT_EQ(list.LockList(), plain);
  EXPECT_GE(list.LockList().capacity(), 40u);
  list.UnlockList();
  list.UnlockList();

  TIdThreadSafeList<TItem> other;
  other.Add(&c);
  other.Assign(list);
  EXPECT_EQ(other.LockList(), plain);
  other.UnlockList();

  // Assigning a list to itself, or handing it its own locked vector, keeps its two items.
  other.Assign(other);
  EXPECT_EQ(other.Count(), 2);
  // The list's own items handed back in, as a caller holding the lock would.
  other.Assign(other.LockList());
  other.UnlockList();
  EXPECT_EQ(other.Count(), 2);
}

TEST(IdThreadSafeListTest, AssignFromALockedListWaitsForItsLock) {
  TItem a;
  // On the heap: a thread checker would take these locks for those of an
  // earlier test's lists at the same stack addresses, taken in the other order.
  auto source = std::make_unique<TIdThreadSafeList<TItem>>();
  auto target = std::make_unique<TIdThreadSafeList<TItem>>();
  // This thread keeps the source locked, so Assign on the other thread has to wait. done must
  // still be false after 30 ms.
  source->LockList().push_back(&a);
  std::atomic<bool> done{false};
  std::thread other([&] {
    target->Assign(*source);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done);
  source->UnlockList();
  other.join();
  EXPECT_EQ(target->Count(), 1);
}

TEST(IdThreadSafeObjectListTest, FreesItsItemsOnlyWhenItOwnsThem) {
  std::vector<int> freed;
  TItem kept(9, &freed);
  {
    TIdThreadSafeObjectList<TItem> list;
    // A list starts without ownership and leaves its items alone when destroyed.
    EXPECT_FALSE(list.OwnsObjects());
    list.Add(&kept);
  }
  EXPECT_TRUE(freed.empty());
  {
    TIdThreadSafeObjectList<TItem> list;
    // With ownership, destruction frees whatever remains. Pull handed out item 1, which the caller
    // freed first, and the list then freed item 2.
    list.SetOwnsObjects(true);
    list.Add(new TItem(1, &freed));
    list.Add(new TItem(2, &freed));
    // Taking an item out gives it back to the caller.
    delete list.Pull();
  }
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

TEST(IdThreadSafeObjectListTest, ClearAndFreeFreesEachItemOnceInListOrder) {
  std::vector<int> freed;
  TIdThreadSafeObjectList<TItem> list;
  list.SetDuplicates(dupAccept);
  TItem* a = new TItem(1, &freed);
  TItem* b = new TItem(2, &freed);
  TItem* c = new TItem(3, &freed);
  // c, a, c, b, a holds three items with repeats. ClearAndFree frees each item once, in order of
  // first appearance: 3, 1, 2.
  list.Assign(std::vector<TItem*>{c, a, c, b, a});
  list.ClearAndFree();
  EXPECT_EQ(freed, (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(list.IsEmpty());
}

// An item whose destructor takes itself out of the list it is in.
struct TSelfRemovingItem : TObject {
  explicit TSelfRemovingItem(TIdThreadSafeObjectList<TSelfRemovingItem>& AList) : List(AList) {}
  // The destructor calls Remove on the very list that is freeing it. ClearAndFree must cope with
  // that call and still end with an empty list.
  ~TSelfRemovingItem() override { List.Remove(this); }
  TIdThreadSafeObjectList<TSelfRemovingItem>& List;
};

TEST(IdThreadSafeObjectListTest, AnItemMayLeaveTheListWhileItIsFreed) {
  TIdThreadSafeObjectList<TSelfRemovingItem> list;
  list.SetOwnsObjects(true);
  for (int i = 0; i < 3; ++i) list.Add(new TSelfRemovingItem(list));
  list.ClearAndFree();
  EXPECT_EQ(list.Count(), 0);
}

} // namespace
} // namespace bw
