/*
 * Keeps items in an ordered vector that owns them, each item pointing back at its collection;
 * inserting and removing keep the two sides in step. An item joins through its constructor, Add or
 * SetCollection, and takes its ID from a counter that is not reset. Changes reach the virtual
 * Update only while the update count is zero, and the outermost EndUpdate reports once for the
 * batch. Notify runs whatever the count.
 */
#include "framework/rtl/Collections.h"

#include <algorithm>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"

namespace tarn {

// ---- TCollectionItem ---------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* Collection) {
  if (Collection != nullptr) Collection->InsertItem(this, false);
}

TCollectionItem::~TCollectionItem() {
  // The derived part is gone: the collection hears only that it changed.
  if (FCollection != nullptr) FCollection->RemoveItem(this, false);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this, true);
  if (Value != nullptr) Value->InsertItem(this, true);
}

Integer TCollectionItem::Index() const {
  return FCollection != nullptr ? FCollection->IndexOf(this) : -1;
}

void TCollectionItem::SetIndex(Integer Value) {
  Integer cur = Index();
  if (cur < 0 || cur == Value) return;
  // Checked before the erase, so a bad index changes nothing. Value is the final position: moving
  // A from 0 to 2 in A, B, C, D gives B, C, D, then B, C, A, D.
  FCollection->CheckIndex(Value);
  auto& items = FCollection->FItems;
  items.erase(items.begin() + cur);
  items.insert(items.begin() + Value, this);
  Changed(true);
}

String TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const String&) { Changed(false); }

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection != nullptr && FCollection->FUpdateCount == 0)
    FCollection->Update(AllItems ? nullptr : this);
}

// ---- TCollection ----------------------------------------------------------------

TCollection::TCollection(TCollectionItemFactory ItemFactory) : FItemFactory(std::move(ItemFactory)) {}

TCollection::~TCollection() {
  ++FUpdateCount;
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    FItems.pop_back();
    // With the back pointer cleared, the item's destructor does not call RemoveItem on a
    // collection being torn down.
    item->FCollection = nullptr;
    delete item;
  }
}

void TCollection::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
}

void TCollection::IndexError(Integer Index) { throw EListError(Format(SListIndexError, Index)); }

void TCollection::InsertItem(TCollectionItem* Item, bool Notifying) {
  FItems.push_back(Item);
  Item->FCollection = this;
  Item->FID = FNextID++;
  if (Notifying) {
    Notify(Item, cnAdded);
    Changed();
  }
}

void TCollection::RemoveItem(TCollectionItem* Item, bool Notifying) {
  if (Notifying) Notify(Item, cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it != FItems.end()) FItems.erase(it);
  Item->FCollection = nullptr;
  Changed();
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FItemFactory(this);
  // An item not yet joined is inserted and notified by SetCollection; one that joined in its
  // constructor did so silently, so its notifications follow here.
  if (item->FCollection != this) {
    item->SetCollection(this);
  } else {
    Notify(item, cnAdded);
    Changed();
  }
  return item;
}

TCollectionItem* TCollection::Insert(Integer Index) {
  // Count itself is allowed, because Add lengthens the list before the move: with 3 items,
  // Insert(3) finds the new one already at index 3 and SetIndex returns at once.
  if (Index < 0 || Index > Count()) throw EListError(Format(SListIndexError, Index));
  TCollectionItem* item = Add();
  item->SetIndex(Index);
  return item;
}

void TCollection::Delete(Integer Index) {
  CheckIndex(Index);
  TCollectionItem* item = FItems[static_cast<size_t>(Index)];
  // Notify gets cnDeleting here and cnExtracting from RemoveItem, both while the item is still
  // listed. RemoveItem also clears the back pointer, so the destructor does not remove the item
  // again.
  Notify(item, cnDeleting);
  RemoveItem(item, true);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::SetItem(Integer Index, const TCollectionItem* Value) { Items(Index)->Assign(Value); }

TCollectionItem* TCollection::FindItemID(Integer ID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == ID) return item;
  return nullptr;
}

Integer TCollection::IndexOf(const TCollectionItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<Integer>(it - FItems.begin());
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Assign(const TPersistent* Source) {
  if (auto* src = dynamic_cast<const TCollection*>(Source)) {
    // Without this, Clear would free the very items about to be copied.
    if (src == this) return;
    BeginUpdate();
    try {
      Clear();
      // IDs are not copied: Add goes on counting, so if 0 to 2 were handed out before, the first
      // new item gets 3.
      for (TCollectionItem* item : src->FItems) Add()->Assign(item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(Source);
}

}  // namespace tarn
