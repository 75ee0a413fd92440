// Collections and their items.
#include "platform/Collections.h"

#include <algorithm>

namespace bw {

namespace {

// Runs AAction inside one update bracket of ACollection, closing it also when
// AAction raises.
template <class F> void InUpdate(TCollection& ACollection, F&& AAction) {
  ACollection.BeginUpdate();
  try {
    AAction();
  } catch (...) {
    ACollection.EndUpdate();
    throw;
  }
  ACollection.EndUpdate();
}

} // namespace

// --- TCollectionItem ---------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* ACollection) {
  if (ACollection) ACollection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* AValue) {
  if (FCollection == AValue) return;
  if (AValue && !AValue->AcceptsItem(this)) TCollection::InvalidItem();
  if (FCollection) FCollection->RemoveItem(this);
  if (AValue) AValue->InsertItem(this);
}

int32_t TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
}

void TCollectionItem::SetIndex(int32_t AValue) {
  int32_t current = Index();
  if (current < 0 || current == AValue) return;
  FCollection->MoveItem(current, AValue);
  Changed(true);
}

String TCollectionItem::DisplayName() const { return ClassName(); }

void TCollectionItem::Changed(bool AAllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AAllItems ? nullptr : this);
}

// --- TCollection -------------------------------------------------------------

TCollection::TCollection(TItemFactory AItemFactory) : FItemFactory(std::move(AItemFactory)) {}

TCollection::~TCollection() {
  // Stay inside a bracket for good: Update is no longer the subclass's while
  // the base is destroyed, and nobody should hear about items going now.
  FUpdateCount = 1;
  Clear();
}

void TCollection::InvalidItem() { throw EListError(u"Invalid property value"); }

void TCollection::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(u"List index out of bounds (%d)", {AIndex});
}

TCollectionItem* TCollection::Add() {
  if (!FItemFactory) throw EInvalidOperation(u"The collection has no item factory");
  TCollectionItem* result = nullptr;
  // The bracket holds Update back until the item is fully built: the item
  // joins from its base constructor, before its own parts exist.
  InUpdate(*this, [&] {
    TCollectionItem* item = FItemFactory(this);
    if (!item) throw EInvalidOperation(u"The item factory made no item");
    if (!AcceptsItem(item)) {
      delete item;
      InvalidItem();
    }
    if (item->FCollection != this) item->SetCollection(this);
    result = item;
  });
  return result;
}

TCollectionItem* TCollection::Insert(int32_t AIndex) {
  // Checked before the item is made, so a bad index leaves nothing behind.
  if (AIndex < 0 || AIndex > Count()) throw EListError(u"List index out of bounds (%d)", {AIndex});
  TCollectionItem* result = nullptr;
  InUpdate(*this, [&] {
    result = Add();
    result->SetIndex(AIndex);
  });
  return result;
}

void TCollection::Delete(int32_t AIndex) {
  TCollectionItem* item = Items(AIndex);
  RemoveItem(item);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  InUpdate(*this, [&] {
    while (!FItems.empty()) {
      TCollectionItem* item = FItems.back();
      RemoveItem(item);
      delete item;
    }
  });
}

void TCollection::ClearAndResetID() {
  Clear();
  FNextID = 0;
}

TCollectionItem* TCollection::Items(int32_t AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)];
}

TCollectionItem* TCollection::FindItemID(int32_t AID) const {
  auto it =
      std::find_if(FItems.begin(), FItems.end(), [&](TCollectionItem* AItem) { return AItem->FID == AID; });
  return it == FItems.end() ? nullptr : *it;
}

void TCollection::EndUpdate() {
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  Changed();
}

void TCollection::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TCollection*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  if (source == this) return;
  InUpdate(*this, [&] {
    Clear();
    for (TCollectionItem* item : source->FItems) Add()->Assign(item);
  });
}

void TCollection::Update(TCollectionItem* /*AItem*/) {}

bool TCollection::AcceptsItem(const TCollectionItem* /*AItem*/) const { return true; }

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  FItems.push_back(AItem);
  AItem->FCollection = this;
  AItem->FID = FNextID++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  // Items mostly go from the end (Clear, the destructor), so search from there.
  auto it = std::find(FItems.rbegin(), FItems.rend(), AItem);
  if (it == FItems.rend()) return;
  FItems.erase(std::next(it).base());
  AItem->FCollection = nullptr;
  Changed();
}

void TCollection::MoveItem(int32_t ACurIndex, int32_t ANewIndex) {
  CheckIndex(ACurIndex);
  CheckIndex(ANewIndex);
  auto first = FItems.begin();
  if (ACurIndex < ANewIndex) {
    std::rotate(first + ACurIndex, first + ACurIndex + 1, first + ANewIndex + 1);
  } else if (ANewIndex < ACurIndex) {
    std::rotate(first + ANewIndex, first + ACurIndex, first + ACurIndex + 1);
  }
}

} // namespace bw
