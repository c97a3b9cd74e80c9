// Components: owner teardown order, notifications and cleared references,
// BeforeDestruction reaching overrides, names, design mode, database errors.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/db/DBConsts.h"

using namespace tarn;

namespace {

// Records its tear-down into a shared log.
class TLogged : public TComponent {
 public:
  // The log is borrowed, not owned, and it is written to until the destructor has run, so the
  // vector must outlive the component.
  TLogged(TComponent* AOwner, std::vector<String>* Log, const String& AName) : TComponent(AOwner), FLog(Log) {
    SetName(AName);
  }
  ~TLogged() override { FLog->push_back("delete " + Name()); }
  void BeforeDestruction() override {
    // The base call runs first, so the state logged on the next line is the one it leaves behind.
    TComponent::BeforeDestruction();
    FLog->push_back("before " + Name() + (ComponentState().Contains(csDestroying) ? " destroying" : ""));
    // The object is still whole here, so the virtual call reaches the most derived Close: B logs
    // "derived close B". From ~TLogged the same call would stop at TLogged::Close, because the
    // derived part is already gone by then.
    Close();
  }
  // An override the base destructor could not reach.
  virtual void Close() { FLog->push_back("close " + Name()); }

 protected:
  std::vector<String>* FLog;
};

class TLoggedDerived : public TLogged {
 public:
  using TLogged::TLogged;
  void Close() override { FLog->push_back("derived close " + Name()); }
};

// Holds a non-owning reference and clears it on removal.
class TUser : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* Ref = nullptr;
  std::vector<std::pair<TComponent*, TOperation>> Seen;
  // The old link is dropped before the new one is made, so at most the current reference is
  // registered. Ref must be null or still alive on entry, since the old component is called
  // through it.
  void SetRef(TComponent* c) {
    if (Ref != nullptr) Ref->RemoveFreeNotification(this);
    Ref = c;
    if (c != nullptr) c->FreeNotification(this);
  }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    Seen.emplace_back(AComponent, Operation);
    // Only the addresses are compared, so the component being removed is not touched. Removal of
    // some other component leaves Ref as it is.
    if (Operation == opRemove && AComponent == Ref) Ref = nullptr;
    TComponent::Notification(AComponent, Operation);
  }
  // Touches the reference: under the sanitizer a dangling one fails here.
  String RefName() const { return Ref != nullptr ? Ref->Name() : String("<none>"); }
};

class TThrowing : public TComponent {
 public:
  using TComponent::TComponent;
  // Throws from the hook rather than from a destructor, which is noexcept by default and would end
  // the program.
  void BeforeDestruction() override {
    TComponent::BeforeDestruction();
    throw std::runtime_error("close failed");
  }
};

}  // namespace

TEST(Components, OwnerFreesChildrenLastFirstAfterItsOwnTearDown) {
  std::vector<String> log;
  auto* owner = new TLogged(nullptr, &log, "Owner");
  auto* a = new TLogged(owner, &log, "A");
  new TLogged(a, &log, "A1");
  new TLoggedDerived(owner, &log, "B");
  new TLogged(owner, &log, "C");
  EXPECT_EQ(owner->ComponentCount(), 3);
  FreeComponent(owner);
  // The owner's own hooks run while its children still exist, then the children go in reverse
  // order of creation: C, B, A. A1 is gone before "delete A", which ~TLogged logs ahead of the
  // base destructor, so children are freed before their owner's destructor body runs.
  const std::vector<String> expected = {
      "before Owner destroying", "close Owner",
      "before C destroying", "close C", "delete C",
      "before B destroying", "derived close B", "delete B",
      "before A destroying", "close A",
      "before A1 destroying", "close A1", "delete A1",
      "delete A",
      "delete Owner"};
  EXPECT_EQ(log, expected);
}

TEST(Components, FreeingAChildLeavesItsOwner) {
  std::vector<String> log;
  // Declared after the log, so it is destroyed first and b can still write its tear-down there.
  TComponent owner;
  auto* a = new TLogged(&owner, &log, "A");
  auto* b = new TLogged(&owner, &log, "B");
  FreeComponent(a);
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  // Lookup ignores case, so "a" would have found A had it still been listed.
  EXPECT_EQ(owner.FindComponent("a"), nullptr);
  // Indexes close up after a removal: b moves from 1 to 0.
  EXPECT_EQ(b->ComponentIndex(), 0);
  EXPECT_THROW(owner.Components(1), EListError);
}

TEST(Components, FreeNotificationClearsAReferenceAcrossOwners) {
  TComponent form1, form2;
  auto* db = new TComponent(&form1);
  db->SetName("Db");
  auto* user = new TUser(&form2);
  user->SetRef(db);
  EXPECT_EQ(user->RefName(), "Db");
  // The two components have different owners, so the link made in SetRef is what carries the
  // removal to user.
  FreeComponent(db);
  EXPECT_EQ(user->Ref, nullptr);
  EXPECT_EQ(user->RefName(), "<none>");
  // The link is gone both ways: freeing the user later touches nothing.
  FreeComponent(user);
}

TEST(Components, SiblingsAreToldThroughTheOwner) {
  TComponent form;
  auto* db = new TComponent(&form);
  auto* user = new TUser(&form);
  user->SetRef(db);  // no link needed between siblings
  FreeComponent(db);
  EXPECT_EQ(user->Ref, nullptr);
  // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
  ASSERT_FALSE(user->Seen.empty());
  EXPECT_EQ(user->Seen.back().second, opRemove);
}

TEST(Components, OwnerTeardownClearsReferencesBetweenChildren) {
  // The referenced component is created last, so it is freed first.
  auto* form = new TComponent();
  auto* user = new TUser(form);
  auto* db = new TComponent(form);
  user->SetRef(db);
  std::unique_ptr<TComponent> other(new TComponent());
  auto* outside = new TUser(other.get());
  // This reference points into the form from outside, so a child freed by its owner's teardown
  // must notify its own links too.
  outside->SetRef(user);
  FreeComponent(form);
  EXPECT_EQ(outside->Ref, nullptr);
}

TEST(Components, RemovedFreeNotificationIsNotSent) {
  TComponent f1, f2;
  auto* db = new TComponent(&f1);
  auto* user = new TUser(&f2);
  user->SetRef(db);
  user->SetRef(nullptr);
  // Drops what was recorded during setup, so an entry found later could come only from freeing db.
  user->Seen.clear();
  FreeComponent(db);
  EXPECT_TRUE(user->Seen.empty());
}

TEST(Components, DeletingDirectlyStillNotifies) {
  TComponent f2;
  auto* user = new TUser(&f2);
  {
    // It has no owner, so the notice can reach user only through the link, sent as the object is
    // destroyed.
    TComponent stackDb;  // goes out of scope without FreeComponent
    user->SetRef(&stackDb);
  }
  EXPECT_EQ(user->Ref, nullptr);
}

TEST(Components, InsertNotifiesOwnerAndTheTree) {
  TUser form;
  auto* inner = new TUser(&form);
  auto* c = new TComponent(&form);
  // At least two inserts are expected, one for inner and one for c.
  ASSERT_GE(form.Seen.size(), 2u);
  EXPECT_EQ(form.Seen.back(), std::make_pair(c, opInsert));
  // No link joins inner to c, so the insert reaches it through their shared owner.
  EXPECT_EQ(inner->Seen.back(), std::make_pair(c, opInsert));
}

TEST(Components, ExceptionFromBeforeDestructionStillFreesThenRaises) {
  TComponent f1;
  auto* t = new TThrowing(&f1);
  auto* user = new TUser();
  user->SetRef(t);
  // The exception reaches the caller, but t has been freed by then and must not be used again.
  EXPECT_THROW(FreeComponent(t), std::runtime_error);
  EXPECT_EQ(f1.ComponentCount(), 0);
  EXPECT_EQ(user->Ref, nullptr);
  delete user;
  // An owned one that throws does not stop its owner's teardown.
  auto* owner = new TComponent();
  new TThrowing(owner);
  new TThrowing(owner);
  EXPECT_NO_THROW(FreeComponent(owner));
}

TEST(Components, NamesAreUniqueAmongSiblingsIgnoringAsciiCase) {
  TComponent form, other;
  auto* a = new TComponent(&form);
  a->SetName("Query1");
  auto* b = new TComponent(&form);
  try {
    b->SetName("QUERY1");
    FAIL() << "duplicate accepted";
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named QUERY1 already exists");
  }
  // A refused name leaves the old one in place, here the empty one.
  EXPECT_EQ(b->Name(), "");
  // The duplicate check has to skip the component being renamed, or a change of case alone would
  // be refused.
  a->SetName("query1");  // its own name in another case
  EXPECT_EQ(form.FindComponent("QUERY1"), a);
  auto* c = new TComponent(&other);
  c->SetName("Query1");  // another owner
  // "Query1" clashes with a, now named "query1". The refusal must come before c leaves its present
  // owner, as the next check shows.
  EXPECT_THROW(form.InsertComponent(c), EComponentError);
  EXPECT_EQ(c->Owner(), &other);
  struct Case { const char* name; bool ok; };
  for (const Case& k : {Case{"_a1", true}, Case{"1a", false}, Case{"a b", false}, Case{"a.b", false},
                        Case{"\xC3\xA9t\xC3\xA9", false}, Case{"", true}}) {
    // A fresh component without an owner has no siblings, so only the form of the name can cause a
    // refusal.
    TComponent x;
    if (k.ok) {
      EXPECT_NO_THROW(x.SetName(k.name)) << k.name;
    } else {
      try {
        x.SetName(k.name);
        ADD_FAILURE() << k.name;
      } catch (const EComponentError& e) {
        EXPECT_EQ(String(e.what()), "'" + String(k.name) + "' is not a valid component name");
      }
    }
  }
  // The form still holds the unnamed b, yet an empty name matches nothing.
  EXPECT_EQ(form.FindComponent(""), nullptr);
}

TEST(Components, MovingToAnotherOwnerAndRemoving) {
  TComponent f1, f2;
  auto* c = new TComponent(&f1);
  c->SetName("C");
  // Inserting also takes the component out of its former owner's list, with no separate removal.
  f2.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &f2);
  EXPECT_EQ(f1.ComponentCount(), 0);
  f2.RemoveComponent(c);
  EXPECT_EQ(c->Owner(), nullptr);
  EXPECT_EQ(f2.ComponentCount(), 0);
  // After RemoveComponent no owner will free it, so the test must.
  FreeComponent(c);
}

TEST(Components, DesignModeReachesOwnedAndNewComponents) {
  TComponent form;
  auto* a = new TComponent(&form);
  form.SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  auto* b = new TComponent(&form);
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  // The second argument limits the change to the form itself, so b keeps the flag it took from its
  // owner when created.
  form.SetDesigning(false, false);
  EXPECT_FALSE(form.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  EXPECT_EQ(TComponentState{}.Bits(), 0u);
  // Ordinals the streamed and designer code rely on.
  EXPECT_EQ(TComponentState{csDesigning}.Bits(), 1u << 4);
}

TEST(Components, FreeAndNilClearsThePointer) {
  auto* c = new TComponent();
  FreeAndNilComponent(c);
  EXPECT_EQ(c, nullptr);
  FreeComponent(nullptr);
}

TEST(DatabaseErrors, NamesTheComponentFirst) {
  TComponent c;
  c.SetName("Query1");
  TComponent unnamed;
  struct Case { const TComponent* comp; const char* expected; };
  // The prefix needs a component that has a name. An unnamed or null one gives the bare message,
  // without a leading colon.
  for (const Case& k : {Case{&c, "Query1: Record not found"}, Case{&unnamed, "Record not found"},
                        Case{nullptr, "Record not found"}}) {
    try {
      DatabaseError(SRecordNotFound, k.comp);
      // Reached only if DatabaseError returns instead of throwing.
      ADD_FAILURE();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), k.expected);
    }
  }
  try {
    // The arguments fill the message in order: field, expected type, actual type.
    DatabaseErrorFmt(SFieldTypeMismatch, &c, "ID", "Integer", "String");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Query1: Type mismatch for field 'ID', expecting: Integer actual: String");
  }
  try {
    DatabaseErrorFmt(SFieldNotFound, nullptr, "Name");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Name' not found");
  }
}
