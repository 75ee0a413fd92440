// Collections: ordered lists of items that the collection owns. An item joins
// a collection when it is constructed with it, leaves when it is deleted, and
// can move to another position or to another collection. Each item gets an ID
// that is unique within the collection that numbered it. The collection makes
// new items through a factory, which stands for the item class the collection
// was created for.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

class TCollection;

class TCollectionItem : public TPersistent {
public:
  // Joins ACollection (when given) at its end.
  explicit TCollectionItem(TCollection* ACollection);
  // Leaves the collection.
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  // Leaves the current collection and joins the end of AValue (null: none),
  // taking a new ID there. A collection that does not accept the item raises
  // EListError "Invalid property value" and the item stays where it was.
  virtual void SetCollection(TCollection* AValue);
  // Unique within the collection that numbered the item, increasing in the
  // order the items joined.
  int32_t ID() const { return FID; }
  // Position in the collection; -1 outside one.
  int32_t Index() const;
  // Moves the item to AValue within its collection; a position outside the
  // collection raises EListError "List index out of bounds (%d)".
  virtual void SetIndex(int32_t AValue);
  // The class name unless a subclass knows better.
  virtual String DisplayName() const;

protected:
  // Tells the collection that this item (or, with AAllItems, the whole
  // collection) changed, unless the collection is inside an update bracket.
  void Changed(bool AAllItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int32_t FID = 0;
};

class TCollection : public TPersistent {
public:
  // Makes a new item that has joined the given collection, normally by
  // constructing it with that collection.
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

  // Without a factory, Add and Insert raise EInvalidOperation; items can still
  // join by being constructed with the collection.
  explicit TCollection(TItemFactory AItemFactory);
  // Deletes every item; no Update calls are made while it does.
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  // A new item at the end, made by the factory. An item the collection does
  // not accept is deleted again and EListError "Invalid property value" raised.
  TCollectionItem* Add();
  // A new item at AIndex (0 to Count).
  TCollectionItem* Insert(int32_t AIndex);
  // Deletes the item at AIndex.
  void Delete(int32_t AIndex);
  // Deletes every item, the last first, and calls Update once.
  void Clear();
  // Clear, and the next item gets the ID 0 again.
  void ClearAndResetID();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // A bad index raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int32_t AIndex) const;
  // The item with that ID; null when none.
  TCollectionItem* FindItemID(int32_t AID) const;
  // The item at AIndex as T; raises EListError "Invalid property value" when
  // the item is not a T.
  template <class T> T* ItemsAs(int32_t AIndex) const {
    auto* item = dynamic_cast<T*>(Items(AIndex));
    if (!item) InvalidItem();
    return item;
  }

  // Inside brackets (they nest) changes do not call Update; closing the
  // outermost one calls Update(nullptr) once.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  // From another collection: clears this one and then, inside one update, adds
  // one item per source item and Assigns it from that item (so the item class
  // must know how to assign). Assigning a collection to itself changes nothing.
  void Assign(TPersistent* ASource) override;

  // The object this collection belongs to; null for a plain collection.
  virtual TPersistent* Owner() const { return nullptr; }

protected:
  // Called after a change outside update brackets: AItem is the item that
  // changed, or null when the collection as a whole did (items added, removed
  // or moved). The base does nothing.
  virtual void Update(TCollectionItem* AItem);
  // Whether AItem may join; subclasses that hold one kind of item check it
  // here. Items that join through their constructor are not asked, since they
  // are not fully built yet.
  virtual bool AcceptsItem(const TCollectionItem* AItem) const;
  // Calls Update(nullptr) when outside update brackets.
  void Changed();
  [[noreturn]] static void InvalidItem();

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  void MoveItem(int32_t ACurIndex, int32_t ANewIndex);
  void CheckIndex(int32_t AIndex) const;

  TItemFactory FItemFactory;
  std::vector<TCollectionItem*> FItems;
  int32_t FUpdateCount = 0;
  int32_t FNextID = 0;
};

// A collection that belongs to another object, which it remembers.
class TOwnedCollection : public TCollection {
public:
  TOwnedCollection(TPersistent* AOwner, TItemFactory AItemFactory)
      : TCollection(std::move(AItemFactory)), FOwner(AOwner) {}
  TPersistent* Owner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};

// The factory for items of type TItem that are constructed with their
// collection.
template <class TItem> TCollection::TItemFactory MakeItemFactory() {
  static_assert(std::is_base_of_v<TCollectionItem, TItem>, "items derive from TCollectionItem");
  return [](TCollection* ACollection) -> TCollectionItem* { return new TItem(ACollection); };
}

// Whether a collection of type TBase is built from TArgs once the item factory
// is added behind them, or from TArgs as they are (which then hold a factory).
template <class TBase, class... TArgs>
concept CollectionArgsLackFactory = std::is_constructible_v<TBase, TArgs..., TCollection::TItemFactory>;
template <class TBase, class... TArgs>
concept CollectionArgsComplete = sizeof...(TArgs) > 0 && std::is_constructible_v<TBase, TArgs...>;

// A collection of items of type TItem (or subclasses), with typed access.
// TBase is TCollection or TOwnedCollection. The constructor takes the base's
// arguments; when the factory is left out, TItem is constructed with the
// collection:
//   TCollectionOf<TMyItem> items;
//   TCollectionOf<TMyItem, TOwnedCollection> owned(owner);
//   TCollectionOf<TMyItem> custom([](TCollection* c) { return new TMyItem(c, 5); });
template <class TItem, class TBase = TCollection> class TCollectionOf : public TBase {
  static_assert(std::is_base_of_v<TCollectionItem, TItem>, "items derive from TCollectionItem");
  static_assert(std::is_base_of_v<TCollection, TBase>, "the base is a collection");

public:
  using TItemFactory = TCollection::TItemFactory;

  template <class... TArgs>
  requires CollectionArgsLackFactory<TBase, TArgs...>
  explicit TCollectionOf(TArgs&&... AArgs) : TBase(std::forward<TArgs>(AArgs)..., MakeItemFactory<TItem>()) {}

  template <class... TArgs>
  requires CollectionArgsComplete<TBase, TArgs...>
  explicit TCollectionOf(TArgs&&... AArgs) : TBase(std::forward<TArgs>(AArgs)...) {}

  TItem* Add() { return Typed(TBase::Add()); }
  TItem* Insert(int32_t AIndex) { return Typed(TBase::Insert(AIndex)); }
  TItem* Items(int32_t AIndex) const { return TBase::template ItemsAs<TItem>(AIndex); }
  TItem* FindItemID(int32_t AID) const {
    TCollectionItem* item = TBase::FindItemID(AID);
    return item ? Typed(item) : nullptr;
  }

protected:
  bool AcceptsItem(const TCollectionItem* AItem) const override {
    return dynamic_cast<const TItem*>(AItem) != nullptr && TBase::AcceptsItem(AItem);
  }

private:
  static TItem* Typed(TCollectionItem* AItem) {
    auto* item = dynamic_cast<TItem*>(AItem);
    if (!item) TCollection::InvalidItem();
    return item;
  }
};

} // namespace bw
