#pragma once
// TList: an ordered list of untyped pointers; TObjectList: a list of TObject
// pointers that by default owns (frees) them.
#include <functional>
#include <vector>

#include "framework/rtl/Persistent.h"
#include "framework/rtl/Types.h"

namespace tarn {

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

// Negative when a sorts before b, 0 when equal, positive after.
using TListSortCompare = std::function<int(Pointer a, Pointer b)>;

class TList : public TObject {
 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() override;

  Integer Add(Pointer Item);
  void Insert(Integer Index, Pointer Item);  // 0 <= Index <= Count
  void Delete(Integer Index);
  Integer Remove(Pointer Item);     // index it had, -1 when absent
  Pointer Extract(Pointer Item);    // removes without deleting; nullptr when absent
  Integer IndexOf(Pointer Item) const;
  void Exchange(Integer Index1, Integer Index2);
  void Move(Integer CurIndex, Integer NewIndex);
  virtual void Clear();
  void Pack();  // removes the nullptr entries

  Integer Count() const { return static_cast<Integer>(FList.size()); }
  void SetCount(Integer NewCount);  // grows with nullptr entries
  Integer Capacity() const { return static_cast<Integer>(FList.capacity()); }
  void SetCapacity(Integer NewCapacity);

  Pointer Get(Integer Index) const;
  void Put(Integer Index, Pointer Item);
  Pointer Items(Integer Index) const { return Get(Index); }
  Pointer operator[](Integer Index) const { return Get(Index); }
  Pointer First() const { return Get(0); }
  Pointer Last() const { return Get(Count() - 1); }

  // Stable sort by Compare.
  void Sort(const TListSortCompare& Compare);

  // Raises EListError with Format(Msg, Data).
  [[noreturn]] static void Error(const char* Msg, Integer Data);

 protected:
  // Called after an item entered or left the list (the item is already gone
  // from the list for lnExtracted and lnDeleted).
  virtual void Notify(Pointer Ptr, TListNotification Action);
  void CheckIndex(Integer Index) const;

 private:
  std::vector<Pointer> FList;
};

class TObjectList : public TList {
 public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~TObjectList() override;

  Integer Add(TObject* Obj) { return TList::Add(Obj); }
  void Insert(Integer Index, TObject* Obj) { TList::Insert(Index, Obj); }
  Integer Remove(TObject* Obj) { return TList::Remove(Obj); }
  TObject* Extract(TObject* Obj) { return static_cast<TObject*>(TList::Extract(Obj)); }
  Integer IndexOf(const TObject* Obj) const { return TList::IndexOf(const_cast<TObject*>(Obj)); }

  TObject* Get(Integer Index) const { return static_cast<TObject*>(TList::Get(Index)); }
  void Put(Integer Index, TObject* Obj) { TList::Put(Index, Obj); }
  TObject* Items(Integer Index) const { return Get(Index); }
  TObject* operator[](Integer Index) const { return Get(Index); }
  TObject* First() const { return Get(0); }
  TObject* Last() const { return Get(Count() - 1); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool v) { FOwnsObjects = v; }

 protected:
  void Notify(Pointer Ptr, TListNotification Action) override;

 private:
  bool FOwnsObjects;
};

}  // namespace tarn
