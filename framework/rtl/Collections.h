#pragma once
// TCollection: an owned, ordered set of TCollectionItem objects of one item
// class, with stable IDs and change notification through Update.
#include <functional>
#include <vector>

#include "framework/rtl/Persistent.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TCollection;

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
 public:
  // With a collection, the item joins it at once (without notifications;
  // TCollection::Add sends them once the item is fully built).
  explicit TCollectionItem(TCollection* Collection = nullptr);
  // Leaves its collection.
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to another collection (nullptr: to none; the caller then owns it).
  void SetCollection(TCollection* Value);
  // Unique within the collection, never reused there.
  Integer ID() const { return FID; }
  // Position in the collection (-1 when in none); setting it moves the item.
  Integer Index() const;
  virtual void SetIndex(Integer Value);
  String DisplayName() const { return GetDisplayName(); }
  virtual String GetDisplayName() const;  // the class name unless overridden
  virtual void SetDisplayName(const String& Value);

 protected:
  // Tells the collection: this item changed, or (AllItems) every item did.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  Integer FID = 0;
};

// Makes a new item of the collection's item class, joined to the collection.
using TCollectionItemFactory = std::function<TCollectionItem*(TCollection* Collection)>;

template <class T>
TCollectionItemFactory CollectionItemClass() {
  return [](TCollection* c) -> TCollectionItem* { return new T(c); };
}

class TCollection : public TPersistent {
 public:
  explicit TCollection(TCollectionItemFactory ItemFactory);
  // Frees the items without notifications (overrides are out of reach here).
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  TCollectionItem* Add();
  // A new item at Index (0..Count).
  TCollectionItem* Insert(Integer Index);
  void Delete(Integer Index);
  void Clear();
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // Inline: the engine reads its field list by index for every record.
  TCollectionItem* Items(Integer Index) const {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return FItems[static_cast<size_t>(Index)];
  }
  TCollectionItem* operator[](Integer Index) const { return Items(Index); }
  // Items(Index)->Assign(Value).
  void SetItem(Integer Index, const TCollectionItem* Value);
  TCollectionItem* FindItemID(Integer ID) const;
  Integer IndexOf(const TCollectionItem* Item) const;

  void BeginUpdate();
  void EndUpdate();
  Integer UpdateCount() const { return FUpdateCount; }

  // The object that owns this collection; none for a plain collection.
  virtual TPersistent* Owner() const { return nullptr; }
  const TCollectionItemFactory& ItemFactory() const { return FItemFactory; }

  // Replaces the items with new ones assigned from Source's items.
  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;

  // Called after a change when not updating: Item changed, or (nullptr) the
  // collection as a whole did.
  virtual void Update(TCollectionItem* Item);

 protected:
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item, bool Notifying);
  void RemoveItem(TCollectionItem* Item, bool Notifying);
  void CheckIndex(Integer Index) const;
  [[noreturn]] static void IndexError(Integer Index);

  std::vector<TCollectionItem*> FItems;
  TCollectionItemFactory FItemFactory;
  Integer FNextID = 0;
  Integer FUpdateCount = 0;
};

// A collection with an owner.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* AOwner, TCollectionItemFactory ItemFactory)
      : TCollection(std::move(ItemFactory)), FOwner(AOwner) {}
  TPersistent* Owner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace tarn
