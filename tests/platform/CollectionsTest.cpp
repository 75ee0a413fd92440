// Collections: items joining through their constructor or the factory, IDs,
// deleting, moving within and between collections, the Update hook with
// update brackets, Assign, typed access and ownership.
#include "platform/Collections.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/SysUtils.h"

namespace bw {
namespace {

// Counts TNamedItem destructor runs. SetUp resets it, so each test sees only the items destroyed
// by its own steps, including those destroyed by Delete, Clear, Assign and deleting an owning
// collection.
int GDestroyed = 0;

class TNamedItem : public TCollectionItem {
public:
  explicit TNamedItem(TCollection* ACollection, const String& AName = String())
      : TCollectionItem(ACollection), FName(AName) {}
  ~TNamedItem() override { ++GDestroyed; }

  const String& Name() const { return FName; }
  void SetName(const String& AName) {
    FName = AName;
    Changed(false);
  }
  // Copies only the name from another TNamedItem and passes any other source to the base. The
  // AssignFailsWhenItemsCannotAssign test expects the base to end in EConvertError for items with
  // no such override.
  void Assign(TPersistent* ASource) override {
    if (auto* source = dynamic_cast<TNamedItem*>(ASource)) {
      FName = source->FName;
      return;
    }
    TCollectionItem::Assign(ASource);
  }

private:
  String FName;
};

// Neither a TNamedItem nor able to Assign. It exists so the tests can check that typed collections
// refuse it and that Assign fails with it.
class TOtherItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
};

// Records every Update call.
class TRecordingCollection : public TCollectionOf<TNamedItem> {
public:
  // Each argument Update received, in call order. nullptr marks a change of the whole collection;
  // an item pointer marks a change of that one item.
  std::vector<TCollectionItem*> Updates;

protected:
  void Update(TCollectionItem* AItem) override { Updates.push_back(AItem); }
};

class CollectionTest : public ::testing::Test {
protected:
  void SetUp() override { GDestroyed = 0; }

  // Goes through the factory Add and then SetName. Outside update brackets one call therefore
  // records Update(nullptr) for the add, followed by Update(item) for the rename.
  TNamedItem* AddNamed(const String& AName) {
    TNamedItem* item = Items.Add();
    item->SetName(AName);
    return item;
  }
  // Reads the names in index order, so the expected vectors also check the order after moves.
  std::vector<String> Names(const TCollectionOf<TNamedItem>& ACollection) const {
    std::vector<String> result;
    for (int32_t i = 0; i < ACollection.Count(); ++i) result.push_back(ACollection.Items(i)->Name());
    return result;
  }

  TRecordingCollection Items;
};

// IDs follow the order of joining, whether an item came from the factory or from its constructor.
// An unknown ID gives nullptr, and DisplayName falls back to the class name.
TEST_F(CollectionTest, AddGivesIncreasingIdsAndIndexes) {
  TNamedItem* a = AddNamed(u"a");
  TNamedItem* b = AddNamed(u"b");
  auto* c = new TNamedItem(&Items, u"c"); // joins through its constructor
  EXPECT_EQ(Items.Count(), 3);
  EXPECT_EQ((std::vector<int32_t>{a->ID(), b->ID(), c->ID()}), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(c->Index(), 2);
  EXPECT_EQ(c->Collection(), &Items);
  EXPECT_EQ(Items.Items(1), b);
  EXPECT_EQ(Items.FindItemID(2), c);
  EXPECT_EQ(Items.FindItemID(7), nullptr);
  EXPECT_EQ(a->DisplayName(), u"TNamedItem");
}

// Trace: a is destroyed by Delete (1) and b by delete (2). IDs 0 to 2 stay used, so d gets 3.
// ClearAndResetID destroys c and d (4) and numbering starts again at 0.
TEST_F(CollectionTest, DeleteRemovesAndDestroysWithoutReusingIds) {
  AddNamed(u"a");
  TNamedItem* b = AddNamed(u"b");
  AddNamed(u"c");
  Items.Delete(0);
  EXPECT_EQ(GDestroyed, 1);
  EXPECT_EQ(b->Index(), 0);
  delete b; // deleting an item takes it out of its collection
  EXPECT_EQ(Names(Items), (std::vector<String>{u"c"}));
  EXPECT_EQ(AddNamed(u"d")->ID(), 3);
  EXPECT_EQ(Items.FindItemID(1), nullptr);
  Items.ClearAndResetID();
  EXPECT_EQ(Items.Count(), 0);
  EXPECT_EQ(GDestroyed, 4);
  EXPECT_EQ(AddNamed(u"e")->ID(), 0);
}

// Insert accepts an index equal to Count and appends there. SetIndex(3) takes a out of index 0, so
// x, b and c each shift down one place.
TEST_F(CollectionTest, InsertAndSetIndexMoveItems) {
  for (const char16_t* name : {u"a", u"b", u"c"}) AddNamed(name);
  Items.Insert(1)->SetName(u"x");
  Items.Insert(4)->SetName(u"end");
  EXPECT_EQ(Names(Items), (std::vector<String>{u"a", u"x", u"b", u"c", u"end"}));
  Items.Items(0)->SetIndex(3);
  EXPECT_EQ(Names(Items), (std::vector<String>{u"x", u"b", u"c", u"a", u"end"}));
  Items.Items(4)->SetIndex(0);
  EXPECT_EQ(Names(Items), (std::vector<String>{u"end", u"x", u"b", u"c", u"a"}));
}

// Insert(3) fails on two items although Insert(2) would append. SetIndex(2) fails because SetIndex
// only accepts existing positions, 0 to Count-1.
TEST_F(CollectionTest, BadIndexesRaiseAndChangeNothing) {
  AddNamed(u"a");
  AddNamed(u"b");
  auto messageOf = [](auto AAction) -> String {
    try {
      AAction();
    } catch (const EListError& e) {
      return e.Message();
    }
    return u"<no exception>";
  };
  EXPECT_EQ(messageOf([&] { Items.Items(2); }), u"List index out of bounds (2)");
  EXPECT_EQ(messageOf([&] { Items.Delete(-1); }), u"List index out of bounds (-1)");
  EXPECT_EQ(messageOf([&] { Items.Insert(3); }), u"List index out of bounds (3)");
  EXPECT_EQ(messageOf([&] { Items.Items(0)->SetIndex(2); }), u"List index out of bounds (2)");
  EXPECT_EQ(Names(Items), (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(GDestroyed, 0);
}

// a gets ID 2 because `other` has already given out IDs 0 and 1. After SetCollection(nullptr) the
// item is in no collection (Index -1), so the test must delete it itself.
TEST_F(CollectionTest, ItemsMoveBetweenCollectionsWithNewIds) {
  TCollectionOf<TNamedItem> other;
  other.Add();
  other.Add();
  TNamedItem* a = AddNamed(u"a");
  AddNamed(u"b");
  a->SetCollection(&other);
  EXPECT_EQ(a->Collection(), &other);
  EXPECT_EQ(a->ID(), 2);
  EXPECT_EQ(a->Index(), 2);
  EXPECT_EQ(Names(Items), (std::vector<String>{u"b"}));
  a->SetCollection(nullptr);
  EXPECT_EQ(a->Index(), -1);
  EXPECT_EQ(other.Count(), 2);
  delete a;
}

// Nested BeginUpdate calls hold every Update back until the outermost EndUpdate, which reports a
// single nullptr. An extra EndUpdate leaves UpdateCount at 0 rather than going negative.
TEST_F(CollectionTest, UpdateRunsAfterChangesOutsideBrackets) {
  TNamedItem* a = Items.Add(); // the item is fully built when Update runs
  EXPECT_EQ(Items.Updates, (std::vector<TCollectionItem*>{nullptr}));
  a->SetName(u"a");
  EXPECT_EQ(Items.Updates.back(), a); // a change of one item names it
  Items.Updates.clear();

  Items.BeginUpdate();
  Items.BeginUpdate();
  AddNamed(u"b");
  Items.Insert(0);
  a->SetIndex(2);
  Items.EndUpdate();
  EXPECT_TRUE(Items.Updates.empty());
  Items.EndUpdate();
  EXPECT_EQ(Items.Updates, (std::vector<TCollectionItem*>{nullptr}));
  Items.EndUpdate(); // unmatched: ignored
  EXPECT_EQ(Items.UpdateCount(), 0);
  Items.Updates.clear();

  Items.Clear();
  EXPECT_EQ(Items.Updates, (std::vector<TCollectionItem*>{nullptr}));
}

// Assign destroys the old item, then builds new ones through the factory. Their IDs continue from
// 1 because ID 0 was used. The source keeps its items, and the whole rebuild yields one Update.
TEST_F(CollectionTest, AssignRebuildsFromTheSourceItems) {
  AddNamed(u"old");
  TCollectionOf<TNamedItem> source;
  source.Add()->SetName(u"x");
  source.Add()->SetName(u"y");
  Items.Updates.clear();
  Items.Assign(&source);
  EXPECT_EQ(Names(Items), (std::vector<String>{u"x", u"y"}));
  EXPECT_EQ(Items.Items(0)->ID(), 1); // new items, numbered by this collection
  EXPECT_EQ(Items.Updates.size(), 1u);
  EXPECT_EQ(GDestroyed, 1);
  EXPECT_EQ(Names(source), (std::vector<String>{u"x", u"y"}));

  Items.Assign(&Items);
  EXPECT_EQ(Names(Items), (std::vector<String>{u"x", u"y"}));
  TPersistent other;
  EXPECT_THROW(Items.Assign(&other), EConvertError);
  EXPECT_THROW(Items.Assign(nullptr), EConvertError);
}

// After the failed Assign, UpdateCount is back at 0, so no update bracket is left open.
TEST_F(CollectionTest, AssignFailsWhenItemsCannotAssign) {
  TCollectionOf<TOtherItem> source;
  source.Add();
  TCollectionOf<TOtherItem> dest;
  EXPECT_THROW(dest.Assign(&source), EConvertError);
  EXPECT_EQ(dest.UpdateCount(), 0);
}

// The check runs on SetCollection and on the factory's result, and a failure leaves both
// collections unchanged. An item that joins through its constructor gets in, and only the typed
// Items(0) rejects it afterwards.
TEST_F(CollectionTest, TypedCollectionRefusesOtherItems) {
  TCollection plain(MakeItemFactory<TOtherItem>());
  TCollectionItem* other = plain.Add();
  EXPECT_THROW(other->SetCollection(&Items), EListError);
  EXPECT_EQ(other->Collection(), &plain);
  EXPECT_EQ(Items.Count(), 0);

  TCollectionOf<TNamedItem> wrongFactory(
      [](TCollection* c) -> TCollectionItem* { return new TOtherItem(c); });
  EXPECT_THROW(wrongFactory.Add(), EListError);
  EXPECT_EQ(wrongFactory.Count(), 0);

  new TOtherItem(&Items); // joined through its constructor, where it cannot be checked
  EXPECT_THROW(Items.Items(0), EListError);
  EXPECT_EQ(Items.ItemsAs<TOtherItem>(0)->Index(), 0);
}

// A null factory makes Add fail, but constructors can still join items. Deleting the owned
// collection destroys its two items.
TEST_F(CollectionTest, FactoriesOwnersAndDestruction) {
  TCollection none(nullptr);
  EXPECT_THROW(none.Add(), EInvalidOperation);
  new TNamedItem(&none); // items can still join by construction

  TPersistent owner;
  auto* owned = new TCollectionOf<TNamedItem, TOwnedCollection>(&owner);
  EXPECT_EQ(owned->Owner(), &owner);
  EXPECT_EQ(Items.Owner(), nullptr);
  owned->Add();
  owned->Add();
  delete owned;
  EXPECT_EQ(GDestroyed, 2);

  TCollectionOf<TNamedItem> custom([](TCollection* c) { return new TNamedItem(c, u"made"); });
  EXPECT_EQ(custom.Add()->Name(), u"made");
}

} // namespace
} // namespace bw
