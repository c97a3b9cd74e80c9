// Collections: IDs, index moves, insert and delete, update notification,
// assign, items that leave or change collections.
#include <gtest/gtest.h>

#include <vector>

#include "framework/rtl/Collections.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

namespace {

// An item with one piece of data, its name. SetName reports the change to the collection; a direct
// write to Name reports nothing, and the tests use both ways on purpose.
class TParamItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  String Name;
  void SetName(const String& v) {
    Name = v;
    // False means that only this item changed, so the collection's Update receives the item itself
    // and not nullptr.
    Changed(false);
  }
  void Assign(const TPersistent* Source) override {
    // A null source or an item of another class makes the cast null and goes on to the base
    // Assign. The copy writes the field directly and so reports nothing itself.
    if (auto* p = dynamic_cast<const TParamItem*>(Source)) {
      Name = p->Name;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  String GetDisplayName() const override { return Name.empty() ? TCollectionItem::GetDisplayName() : Name; }
};

// Records every Update and Notify it receives.
class TRecordingCollection : public TOwnedCollection {
 public:
  explicit TRecordingCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, CollectionItemClass<TParamItem>()) {}
  // Clears while this class still exists. Once this body is done, virtual calls from the base
  // destructor no longer reach the overrides here, and the two vectors they write to are
  // destroyed.
  ~TRecordingCollection() override { Clear(); }
  std::vector<TCollectionItem*> Updates;
  std::vector<TCollectionNotification> Notes;
  void Update(TCollectionItem* Item) override { Updates.push_back(Item); }
  TParamItem* AddNamed(const String& name) {
    // The cast holds because the constructor passes TParamItem as the item class. The name is set
    // after Add has already notified, and by the field, so AddNamed records no more than a bare
    // Add.
    auto* p = static_cast<TParamItem*>(Add());
    p->Name = name;
    return p;
  }
  std::vector<String> Names() const {
    std::vector<String> r;
    for (Integer i = 0; i < Count(); ++i) r.push_back(static_cast<TParamItem*>(Items(i))->Name);
    return r;
  }

 protected:
  void Notify(TCollectionItem*, TCollectionNotification Action) override { Notes.push_back(Action); }
};

using V = std::vector<String>;

}  // namespace

TEST(RtlCollection, IdsAreUniqueAndNeverReused) {
  TRecordingCollection c;
  TCollectionItem* a = c.Add();
  TCollectionItem* b = c.Add();
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(b->ID(), 1);
  // Takes ID 0 out of use. The next item gets 2 although only one item is left, so an ID must not
  // be used as an index.
  c.Delete(0);
  TCollectionItem* d = c.Add();
  EXPECT_EQ(d->ID(), 2);
  EXPECT_EQ(c.FindItemID(1), b);
  EXPECT_EQ(c.FindItemID(0), nullptr);
  EXPECT_EQ(b->Collection(), &c);
  EXPECT_EQ(b->Index(), 0);
  EXPECT_EQ(d->Index(), 1);
}

TEST(RtlCollection, IndexMovesTheItem) {
  TRecordingCollection c;
  for (const char* n : {"a", "b", "c", "d"}) c.AddNamed(n);
  c.Updates.clear();
  // The argument is the final position: "a" leaves 0, "b" and "c" move down by one, and "a" then
  // stands at 2.
  c.Items(0)->SetIndex(2);
  EXPECT_EQ(c.Names(), (V{"b", "c", "a", "d"}));
  ASSERT_EQ(c.Updates.size(), 1u);
  EXPECT_EQ(c.Updates[0], nullptr);  // a move changes the whole collection
  c.Items(3)->SetIndex(0);
  EXPECT_EQ(c.Names(), (V{"d", "b", "c", "a"}));
  c.Items(1)->SetIndex(1);  // no move, no update
  // One update came from the move 0 to 2 and one from the move 3 to 0; moving item 1 to its own
  // place added none.
  EXPECT_EQ(c.Updates.size(), 2u);
  try {
    c.Items(0)->SetIndex(4);
    ADD_FAILURE() << "moved past the end";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (4)");
  }
  EXPECT_EQ(c.Names(), (V{"d", "b", "c", "a"}));

  auto* x = static_cast<TParamItem*>(c.Insert(1));
  x->Name = "x";
  EXPECT_EQ(c.Names(), (V{"d", "x", "b", "c", "a"}));
  EXPECT_THROW(c.Insert(9), EListError);
  EXPECT_EQ(c.Count(), 5);  // a refused insert adds nothing
  EXPECT_THROW(c.Items(5), EListError);
}

TEST(RtlCollection, UpdateAndNotifyOrder) {
  TRecordingCollection c;
  TParamItem* a = c.AddNamed("a");
  EXPECT_EQ(c.Notes, (std::vector<TCollectionNotification>{cnAdded}));
  EXPECT_EQ(c.Updates, (std::vector<TCollectionItem*>{nullptr}));

  a->SetName("renamed");  // one item changed
  EXPECT_EQ(c.Updates.back(), a);

  c.Updates.clear();
  c.Notes.clear();
  // Two adds, a rename and a delete follow, and EndUpdate sends a single nullptr for the four.
  // Notify is not held back and records each step as it happens.
  c.BeginUpdate();
  c.AddNamed("b");
  c.AddNamed("c");
  a->SetName("quiet");
  c.Delete(1);
  EXPECT_TRUE(c.Updates.empty());
  c.EndUpdate();
  EXPECT_EQ(c.Updates, (std::vector<TCollectionItem*>{nullptr}));
  // One Delete gives two notes, first cnDeleting and then cnExtracting.
  EXPECT_EQ(c.Notes, (std::vector<TCollectionNotification>{cnAdded, cnAdded, cnDeleting, cnExtracting}));
  EXPECT_EQ(c.Names(), (V{"quiet", "c"}));
}

TEST(RtlCollection, ItemsLeaveWhenFreedOrMoved) {
  TRecordingCollection c1, c2;
  TParamItem* a = c1.AddNamed("a");
  TParamItem* b = c1.AddNamed("b");
  c1.Updates.clear();
  delete a;  // an item freed directly leaves its collection
  EXPECT_EQ(c1.Names(), V{"b"});
  EXPECT_EQ(c1.Updates, (std::vector<TCollectionItem*>{nullptr}));

  // The move takes the same object from c1 to c2 without copying it, so the pointer b stays valid.
  b->SetCollection(&c2);
  EXPECT_EQ(c1.Count(), 0);
  EXPECT_EQ(c2.Names(), V{"b"});
  EXPECT_EQ(b->Collection(), &c2);
  b->SetCollection(nullptr);  // now the caller owns it
  EXPECT_EQ(c2.Count(), 0);
  EXPECT_EQ(b->Index(), -1);
  delete b;

  // Built directly with a collection, an item joins it.
  auto* d = new TParamItem(&c2);
  // The test does not delete d, because c2 owns it from its construction on and frees it at the
  // end.
  EXPECT_EQ(c2.Count(), 1);
  EXPECT_EQ(d->Index(), 0);
}

TEST(RtlCollection, AssignCopiesItemsThroughTheirAssign) {
  TRecordingCollection src, dst;
  src.AddNamed("p1");
  src.AddNamed("p2");
  dst.AddNamed("old");
  dst.Updates.clear();
  // Replaces the content: "old" goes, and new items are made that copy the source's names. The
  // pointer check below shows that the two collections share no item.
  dst.Assign(&src);
  EXPECT_EQ(dst.Names(), (V{"p1", "p2"}));
  EXPECT_NE(dst.Items(0), src.Items(0));
  EXPECT_EQ(dst.Updates, (std::vector<TCollectionItem*>{nullptr}));  // one update for it all

  // Copies into the item already at index 1, so "p2" becomes "p1" and the count stays 2.
  dst.SetItem(1, src.Items(0));
  EXPECT_EQ(dst.Names(), (V{"p1", "p1"}));
}

TEST(RtlCollection, OwnerDisplayNameAndPlainItems) {
  TRecordingCollection owned;
  TPersistent owner;
  // Declared after owner, so it is destroyed first and its owner pointer stays valid for its whole
  // life.
  TRecordingCollection withOwner(&owner);
  EXPECT_EQ(owned.Owner(), nullptr);
  EXPECT_EQ(withOwner.Owner(), &owner);

  TParamItem* p = withOwner.AddNamed("");
  EXPECT_EQ(p->DisplayName(), "TParamItem");
  p->Name = "Limit";
  EXPECT_EQ(p->DisplayName(), "Limit");

  // A plain collection of plain items; its destructor frees them.
  TCollection plain(CollectionItemClass<TCollectionItem>());
  plain.Add();
  plain.Add();
  EXPECT_EQ(plain.Count(), 2);
  // Plain items have no Assign of their own.
  try {
    // SetItem goes through the item's virtual Assign. With no override, the call ends in the base,
    // which raises and names the source class first, then the target.
    plain.SetItem(0, plain.Items(1));
    ADD_FAILURE() << "plain items assigned";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TCollectionItem to a TCollectionItem");
  }
}
