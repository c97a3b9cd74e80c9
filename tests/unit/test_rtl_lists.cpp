// Pointer and object lists, the root object's class name and the persistent
// assign protocol.
#include <gtest/gtest.h>

#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Lists.h"
#include "framework/rtl/Persistent.h"

using namespace tarn;

namespace {

// Runs f and returns the message of the EListError it raises. Without one it returns a text that
// matches no expected message, so the comparison fails and shows why.
template <typename F>
String ListErrorText(F f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "<no EListError>";
}

std::vector<int> Values(const TList& l) {
  std::vector<int> r;
  // The entries are untyped pointers, so the list may hold only pointers to int here; a null entry
  // would be dereferenced.
  for (Integer i = 0; i < l.Count(); ++i) r.push_back(*static_cast<int*>(l[i]));
  return r;
}

// Counts its destructions.
class TCounted : public TObject {
 public:
  // Keeps a reference, so the counter must outlive the object; the test declares it before the
  // list.
  explicit TCounted(int& freed) : FFreed(freed) {}
  ~TCounted() override { ++FFreed; }

 private:
  int& FFreed;
};

}  // namespace

namespace outer::inner {
class TNested : public TObject {};
template <typename T>
class TBox : public TObject {};
}  // namespace outer::inner

TEST(RtlList, OrderOperations) {
  int v[5] = {0, 1, 2, 3, 4};
  TList l;
  EXPECT_EQ(l.Add(&v[1]), 0);
  EXPECT_EQ(l.Add(&v[3]), 1);
  l.Insert(0, &v[0]);
  l.Insert(2, &v[2]);
  l.Insert(4, &v[4]);  // at Count: appends
  EXPECT_EQ(Values(l), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(l.First(), &v[0]);
  EXPECT_EQ(l.Last(), &v[4]);
  EXPECT_EQ(l.IndexOf(&v[3]), 3);

  // The target is the position after the removal: 0 is taken out, the others move down, and it
  // goes in at 4, the last place.
  l.Move(0, 4);
  EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 3, 4, 0}));
  l.Move(4, 1);
  EXPECT_EQ(Values(l), (std::vector<int>{1, 0, 2, 3, 4}));
  l.Exchange(0, 4);
  EXPECT_EQ(Values(l), (std::vector<int>{4, 0, 2, 3, 1}));

  // Returns the index the entry had, or -1 when it is not there. Extract answers with the pointer
  // itself or nullptr instead.
  EXPECT_EQ(l.Remove(&v[2]), 2);
  EXPECT_EQ(l.Remove(&v[2]), -1);
  EXPECT_EQ(l.Extract(&v[0]), &v[0]);
  EXPECT_EQ(l.Extract(&v[0]), nullptr);
  l.Delete(0);
  EXPECT_EQ(Values(l), (std::vector<int>{3, 1}));

  l.Put(0, &v[4]);
  l.Add(&v[0]);
  // The comparer gets the stored pointers themselves, not the addresses of the list's slots.
  // Subtracting is fine for values 0 to 4 but could overflow for large ones.
  l.Sort([](Pointer a, Pointer b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  EXPECT_EQ(Values(l), (std::vector<int>{0, 1, 4}));

  // Growing from 3 to 5 fills the new places with null, and Pack then takes these out again.
  l.SetCount(5);
  EXPECT_EQ(l.Get(4), nullptr);
  l.Pack();
  EXPECT_EQ(l.Count(), 3);
  l.SetCapacity(100);
  EXPECT_GE(l.Capacity(), 100);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(RtlList, OutOfBoundsRaises) {
  int x = 0;
  TList l;
  EXPECT_EQ(ListErrorText([&] { l.First(); }), "List index out of bounds (0)");
  // Last asks for index Count - 1, so an empty list reports -1.
  EXPECT_EQ(ListErrorText([&] { l.Last(); }), "List index out of bounds (-1)");
  l.Add(&x);
  EXPECT_EQ(ListErrorText([&] { l.Get(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ListErrorText([&] { l.Put(-1, &x); }), "List index out of bounds (-1)");
  EXPECT_EQ(ListErrorText([&] { l.Delete(1); }), "List index out of bounds (1)");
  // With one entry, index 1 would still append; 2 would leave a gap and is refused.
  EXPECT_EQ(ListErrorText([&] { l.Insert(2, &x); }), "List index out of bounds (2)");
  EXPECT_EQ(ListErrorText([&] { l.Exchange(0, 3); }), "List index out of bounds (3)");
  EXPECT_EQ(ListErrorText([&] { l.Move(0, 7); }), "List index out of bounds (7)");
  EXPECT_EQ(ListErrorText([&] { l.SetCount(-1); }), "List count out of bounds (-1)");
  // The list holds one entry, and a capacity below the count is refused.
  EXPECT_EQ(ListErrorText([&] { l.SetCapacity(0); }), "List capacity out of bounds (0)");
  EXPECT_EQ(l.Count(), 1);
}

TEST(RtlObjectList, OwnsAndFreesItsObjects) {
  int freed = 0;
  {
    TObjectList l;  // owns by default
    EXPECT_TRUE(l.OwnsObjects());
    for (int i = 0; i < 4; ++i) l.Add(new TCounted(freed));
    l.Delete(0);
    EXPECT_EQ(freed, 1);
    TObject* kept = l.Extract(l[0]);  // extracting hands the object back
    EXPECT_EQ(freed, 1);
    delete kept;
    EXPECT_EQ(freed, 2);
    l.Put(0, new TCounted(freed));  // replacing frees the old one
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(l.Remove(l[1]), 1);
    EXPECT_EQ(freed, 4);
    l.Add(new TCounted(freed));
    EXPECT_EQ(l.Count(), 2);
  }
  // Six objects were made, four in the loop, one for Put and one for Add, so six destructions mean
  // that each was freed once.
  EXPECT_EQ(freed, 6);  // the rest go with the list

  freed = 0;
  TCounted a(freed), b(freed);
  {
    // A list that does not own its objects. a and b live on the stack, so deleting them through
    // the list would be an error; the counter is checked before they end.
    TObjectList l(false);
    l.Add(&a);
    l.Add(&b);
    l.Delete(0);
    l.Clear();
  }
  EXPECT_EQ(freed, 0);
}

TEST(RtlObject, ClassNameIsTheBareClassName) {
  outer::inner::TNested n;
  const TObject& base = n;
  EXPECT_EQ(base.ClassName(), "TNested");
  EXPECT_TRUE(base.ClassNameIs("tnested"));
  EXPECT_EQ(TList().ClassName(), "TList");
  // Only the namespaces before the class's own name are dropped; those inside the template
  // argument stay. Cutting at the last "::" would turn the second name below into "TNested>".
  EXPECT_EQ(outer::inner::TBox<int>().ClassName(), "TBox<int>");
  EXPECT_EQ(outer::inner::TBox<outer::inner::TNested>().ClassName(),
            "TBox<outer::inner::TNested>");
}

namespace {

class TTarget : public TPersistent {
 public:
  int Value = 0;
};

// Knows how to copy itself into a TTarget, which knows nothing of it.
class TSource : public TPersistent {
 public:
  int Value = 7;

 protected:
  // The other half of Assign: TTarget does not know TSource, so t.Assign(&s) ends up here with t
  // as Dest. Any other target goes to the base, which raises EConvertError.
  void AssignTo(TPersistent* Dest) const override {
    if (auto* t = dynamic_cast<TTarget*>(Dest)) {
      t->Value = Value;
      return;
    }
    TPersistent::AssignTo(Dest);
  }
};

String AssignErrorText(TPersistent& dest, const TPersistent* src) {
  try {
    dest.Assign(src);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "<no EConvertError>";
}

}  // namespace

TEST(RtlPersistent, AssignFallsBackToAssignToThenRaises) {
  TSource s;
  TTarget t;
  t.Assign(&s);
  EXPECT_EQ(t.Value, 7);

  EXPECT_EQ(AssignErrorText(s, &t), "Cannot assign a TTarget to a TSource");
  // A null source has no class to ask for a name, so the message says "nil".
  EXPECT_EQ(AssignErrorText(t, nullptr), "Cannot assign a nil to a TTarget");
}
