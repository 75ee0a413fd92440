// Small values and lists that several threads share, each guarded by a lock of
// its own.
//
// Every operation holds the object's lock for its whole duration, so a single
// call is atomic; a caller that must combine several steps (read, decide,
// write) takes the lock itself with Lock/Unlock (or LockList/UnlockList for
// the lists). The locks are re-entrant, so the single calls still work while
// the caller holds the lock.
//
// The lists hold raw pointers to items of one type. A TIdThreadSafeList never
// owns its items; a TIdThreadSafeObjectList owns them when OwnsObjects is set
// and then frees them when it is destroyed (ClearAndFree frees them at any
// time). Removing an item (Remove, Pop, Pull, Clear) never frees it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/IdGlobal.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace bw {

// The base of the locked values: one lock, made with the object and freed with it.
class TIdThreadSafe : public TObject {
public:
  TIdThreadSafe() = default;
  TIdThreadSafe(const TIdThreadSafe&) = delete;
  TIdThreadSafe& operator=(const TIdThreadSafe&) = delete;

  void Lock() { FCriticalSection.Enter(); }
  // Raises ESyncObjectException when the calling thread does not hold the lock.
  void Unlock() { FCriticalSection.Leave(); }

protected:
  // mutable: reading a value takes the lock too.
  mutable TIdCriticalSection FCriticalSection;
};

// A 32-bit signed integer. Arithmetic wraps around at the ends of the range,
// as the classic integer does without overflow checks: a counter that runs
// over must not take the process down.
class TIdThreadSafeInteger : public TIdThreadSafe {
public:
  explicit TIdThreadSafeInteger(int32_t AValue = 0) : FValue(AValue) {}

  int32_t Value() const;
  void SetValue(int32_t AValue);

  // Each changes the value and returns it as it was before the change.
  int32_t Increment() { return Increment(1); }
  int32_t Increment(int32_t AValue);
  int32_t Decrement() { return Decrement(1); }
  int32_t Decrement(int32_t AValue);

private:
  int32_t FValue;
};

class TIdThreadSafeBoolean : public TIdThreadSafe {
public:
  explicit TIdThreadSafeBoolean(bool AValue = false) : FValue(AValue) {}

  bool Value() const;
  void SetValue(bool AValue);
  // Inverts the value and returns the new value.
  bool Toggle();

private:
  bool FValue;
};

// A locked list of pointers to T. Add follows Duplicates: by default
// (dupIgnore) a pointer already in the list is not added again, dupAccept adds
// it anyway, dupError raises EListError. Null pointers may be stored; Pop and
// Pull return null for an empty list as well.
template <class T> class TIdThreadSafeList : public TObject {
public:
  using TItems = std::vector<T*>;

  TIdThreadSafeList() = default;
  TIdThreadSafeList(const TIdThreadSafeList&) = delete;
  TIdThreadSafeList& operator=(const TIdThreadSafeList&) = delete;

  // Takes the lock and gives the items to the caller, who must call
  // UnlockList when done (also when an exception leaves its work).
  TItems& LockList() {
    FLock.Enter();
    return FList;
  }
  void UnlockList() { FLock.Leave(); }

  TDuplicates Duplicates() const;
  void SetDuplicates(TDuplicates AValue);

  int32_t Count() const;
  bool IsCountLessThan(uint32_t AValue) const;
  // The same question for a list that may not exist: an absent list counts as
  // having fewer items than anything.
  static bool IsCountLessThan(const TIdThreadSafeList* AList, uint32_t AValue) {
    return AList == nullptr || AList->IsCountLessThan(AValue);
  }
  bool IsEmpty() const { return IsCountLessThan(1); }

  void Add(T* AItem);
  // Removes the first occurrence of AItem; nothing happens when it is absent.
  void Remove(T* AItem);
  void Clear();
  // Pop removes and returns the last item, Pull the first; null when empty.
  T* Pop();
  T* Pull();

  // Replaces the items with those of AList, taking its capacity too.
  void Assign(const TItems& AList);
  // The same from another locked list, holding its lock (taken first) and
  // then this list's lock. Assigning a list to itself changes nothing.
  void Assign(const TIdThreadSafeList& AThreadList);

protected:
  mutable TIdCriticalSection FLock;
  TItems FList;
  TDuplicates FDuplicates = dupIgnore;
};

// A locked list that may own its items: with OwnsObjects (false by default)
// the destructor frees every item still in the list.
template <class T> class TIdThreadSafeObjectList : public TIdThreadSafeList<T> {
public:
  TIdThreadSafeObjectList() = default;
  ~TIdThreadSafeObjectList() override {
    if (OwnsObjects()) ClearAndFree();
  }

  bool OwnsObjects() const;
  void SetOwnsObjects(bool AValue);

  // Frees every item and empties the list, whether or not the list owns its
  // items. The list is emptied before the first item is freed, so an item
  // whose destructor looks at the list (to remove itself, say) finds it empty
  // rather than half freed. Items go in list order; a pointer in the list
  // twice is freed once.
  void ClearAndFree();

private:
  bool FOwnsObjects = false;
};

// --- Template members ----------------------------------------------------------

template <class T> TDuplicates TIdThreadSafeList<T>::Duplicates() const {
  TCriticalSectionLock lock(FLock);
  return FDuplicates;
}

template <class T> void TIdThreadSafeList<T>::SetDuplicates(TDuplicates AValue) {
  TCriticalSectionLock lock(FLock);
  FDuplicates = AValue;
}

template <class T> int32_t TIdThreadSafeList<T>::Count() const {
  TCriticalSectionLock lock(FLock);
  return static_cast<int32_t>(FList.size());
}

template <class T> bool TIdThreadSafeList<T>::IsCountLessThan(uint32_t AValue) const {
  TCriticalSectionLock lock(FLock);
  return FList.size() < AValue;
}

template <class T> void TIdThreadSafeList<T>::Add(T* AItem) {
  TCriticalSectionLock lock(FLock);
  if (FDuplicates != dupAccept && std::find(FList.begin(), FList.end(), AItem) != FList.end()) {
    if (FDuplicates == dupIgnore) return;
    throw EListError(u"List does not allow duplicates");
  }
  FList.push_back(AItem);
}

template <class T> void TIdThreadSafeList<T>::Remove(T* AItem) {
  TCriticalSectionLock lock(FLock);
  auto it = std::find(FList.begin(), FList.end(), AItem);
  if (it != FList.end()) FList.erase(it);
}

template <class T> void TIdThreadSafeList<T>::Clear() {
  TCriticalSectionLock lock(FLock);
  FList.clear();
}

template <class T> T* TIdThreadSafeList<T>::Pop() {
  TCriticalSectionLock lock(FLock);
  if (FList.empty()) return nullptr;
  T* item = FList.back();
  FList.pop_back();
  return item;
}

template <class T> T* TIdThreadSafeList<T>::Pull() {
  TCriticalSectionLock lock(FLock);
  if (FList.empty()) return nullptr;
  T* item = FList.front();
  FList.erase(FList.begin());
  return item;
}

template <class T> void TIdThreadSafeList<T>::Assign(const TItems& AList) {
  TCriticalSectionLock lock(FLock);
  if (&AList == &FList) return;
  FList.clear();
  FList.reserve(AList.capacity());
  FList.insert(FList.end(), AList.begin(), AList.end());
}

template <class T> void TIdThreadSafeList<T>::Assign(const TIdThreadSafeList& AThreadList) {
  if (&AThreadList == this) return;
  TCriticalSectionLock source(AThreadList.FLock);
  Assign(AThreadList.FList);
}

template <class T> bool TIdThreadSafeObjectList<T>::OwnsObjects() const {
  TCriticalSectionLock lock(this->FLock);
  return FOwnsObjects;
}

template <class T> void TIdThreadSafeObjectList<T>::SetOwnsObjects(bool AValue) {
  TCriticalSectionLock lock(this->FLock);
  FOwnsObjects = AValue;
}

template <class T> void TIdThreadSafeObjectList<T>::ClearAndFree() {
  TCriticalSectionLock lock(this->FLock);
  std::vector<T*> items;
  items.swap(this->FList);
  // Items are freed in list order; a pointer that occurs again (a list that
  // accepts duplicates, or filled through Assign or LockList) is skipped there.
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t A, size_t B) { return std::less<T*>()(items[A], items[B]); });
  std::vector<bool> again(items.size(), false);
  for (size_t i = 1; i < order.size(); ++i) {
    if (items[order[i]] == items[order[i - 1]]) again[order[i]] = true;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!again[i]) delete items[i];
  }
}

} // namespace bw
