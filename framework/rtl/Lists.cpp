/*
 * Implements an ordered pointer list over a vector, and a variant that can own its objects.
 * Adding, deleting and replacing change the vector first and then call the virtual Notify, where
 * the owning variant deletes objects that were dropped. Reordering and Pack do not notify.
 */
#include "framework/rtl/Lists.h"

#include <algorithm>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"

namespace tarn {

// A destructor cannot reach a subclass's Notify, so the subclass clears first.
TList::~TList() = default;

void TList::Error(const char* Msg, Integer Data) { throw EListError(Format(Msg, Data)); }

void TList::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count()) Error(SListIndexError, Index);
}

Integer TList::Add(Pointer Item) {
  FList.push_back(Item);
  Integer i = Count() - 1;
  if (Item != nullptr) Notify(Item, lnAdded);
  return i;
}

void TList::Insert(Integer Index, Pointer Item) {
  if (Index < 0 || Index > Count()) Error(SListIndexError, Index);
  FList.insert(FList.begin() + Index, Item);
  if (Item != nullptr) Notify(Item, lnAdded);
}

void TList::Delete(Integer Index) {
  CheckIndex(Index);
  Pointer p = FList[Index];
  FList.erase(FList.begin() + Index);
  if (p != nullptr) Notify(p, lnDeleted);
}

Integer TList::Remove(Pointer Item) {
  Integer i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

// Takes out the first match only and reports lnExtracted instead of lnDeleted, so an owning list
// leaves the object alive and the caller must see to it.
Pointer TList::Extract(Pointer Item) {
  Integer i = IndexOf(Item);
  if (i < 0) return nullptr;
  FList.erase(FList.begin() + i);
  Notify(Item, lnExtracted);
  return Item;
}

Integer TList::IndexOf(Pointer Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : static_cast<Integer>(it - FList.begin());
}

void TList::Exchange(Integer Index1, Integer Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[Index1], FList[Index2]);
}

// NewIndex is the item's final position, counted after its removal: with A B C D, Move(0, 2) gives
// B C A D.
void TList::Move(Integer CurIndex, Integer NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  Pointer p = FList[CurIndex];
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, p);
}

void TList::Clear() {
  // Items leave one by one from the end, so Notify sees a consistent list.
  while (!FList.empty()) Delete(Count() - 1);
  FList.shrink_to_fit();
}

void TList::Pack() {
  FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
}

// Shrinking goes through Delete, so an owning list frees what is cut off; the nullptr entries
// added by growing are not notified.
void TList::SetCount(Integer NewCount) {
  if (NewCount < 0) Error(SListCountError, NewCount);
  while (Count() > NewCount) Delete(Count() - 1);
  FList.resize(static_cast<size_t>(NewCount), nullptr);
}

void TList::SetCapacity(Integer NewCapacity) {
  // Count() is at least 0, so this also rejects negative values before the casts to size_t.
  if (NewCapacity < Count()) Error(SListCapacityError, NewCapacity);
  if (static_cast<size_t>(NewCapacity) > FList.capacity())
    FList.reserve(static_cast<size_t>(NewCapacity));
  else
    FList.shrink_to_fit();
}

Pointer TList::Get(Integer Index) const {
  CheckIndex(Index);
  return FList[Index];
}

void TList::Put(Integer Index, Pointer Item) {
  CheckIndex(Index);
  Pointer old = FList[Index];
  // Without this return, putting back the same pointer would make an owning list delete an object
  // it still holds.
  if (old == Item) return;
  FList[Index] = Item;
  if (old != nullptr) Notify(old, lnDeleted);
  if (Item != nullptr) Notify(Item, lnAdded);
}

void TList::Sort(const TListSortCompare& Compare) {
  // stable_sort wants a strict "less than", so a result of 0 must count as not less.
  std::stable_sort(FList.begin(), FList.end(),
                   [&](Pointer a, Pointer b) { return Compare(a, b) < 0; });
}

void TList::Notify(Pointer, TListNotification) {}

// The override below is still in effect while this body runs; in the base destructor it no longer
// would be, and owned objects would leak.
TObjectList::~TObjectList() { Clear(); }

void TObjectList::Notify(Pointer Ptr, TListNotification Action) {
  // The flag is read when an item leaves, so changing ownership also affects items already in the
  // list.
  if (FOwnsObjects && Action == lnDeleted) delete static_cast<TObject*>(Ptr);
  TList::Notify(Ptr, Action);
}

}  // namespace tarn
