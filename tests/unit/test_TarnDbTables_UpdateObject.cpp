// The binding between a dataset and its update object, without a server:
// one object serves one dataset, and freeing either side clears the other's
// reference.
#include <gtest/gtest.h>

#include <memory>

#include "datasets/TarnDbTables.h"
#include "framework/rtl/StringList.h"

namespace tarn {
namespace {

// Records what the dataset asks of it.
class TTestUpdateObject : public TMySQLSQLUpdateObject {
 public:
  using TMySQLSQLUpdateObject::TMySQLSQLUpdateObject;
  TMySQLDataSet* GetDataSet() const override { return FDataSet; }
  void SetDataSet(TMySQLDataSet* Value) override {
    FDataSet = Value;
    ++SetCalls;
  }
  void Apply(TMySQLUpdateKind) override {}
  TStrings* GetSQL(TMySQLUpdateKind) override { return &FSQL; }
  int SetCalls = 0;

 private:
  TMySQLDataSet* FDataSet = nullptr;
  TStringList FSQL;
};

TEST(UpdateObjectBinding, OneObjectServesOneDataSet) {
  TMySQLQuery a, b;
  TTestUpdateObject u;
  a.SetUpdateObject(&u);
  EXPECT_EQ(a.UpdateObject(), &u);
  EXPECT_EQ(u.GetDataSet(), &a);
  // The same object again changes nothing.
  a.SetUpdateObject(&u);
  EXPECT_EQ(u.SetCalls, 1);
  // Given to another dataset, it leaves the first.
  b.SetUpdateObject(&u);
  EXPECT_EQ(a.UpdateObject(), nullptr);
  EXPECT_EQ(b.UpdateObject(), &u);
  EXPECT_EQ(u.GetDataSet(), &b);
  // Replaced by another object, it is released.
  TTestUpdateObject v;
  b.SetUpdateObject(&v);
  EXPECT_EQ(u.GetDataSet(), nullptr);
  EXPECT_EQ(v.GetDataSet(), &b);
  b.SetUpdateObject(nullptr);
  EXPECT_EQ(v.GetDataSet(), nullptr);
  EXPECT_EQ(b.UpdateObject(), nullptr);
}

TEST(UpdateObjectBinding, AnObjectThatServesAnotherIsNotTakenFromIt) {
  // The object names another dataset than the one that held it: releasing
  // it from the old holder must leave that binding alone.
  TMySQLQuery a, b;
  TTestUpdateObject u;
  a.SetUpdateObject(&u);
  u.SetDataSet(&b);
  a.SetUpdateObject(nullptr);
  EXPECT_EQ(u.GetDataSet(), &b);
}

TEST(UpdateObjectBinding, FreeingEitherSideClearsTheOther) {
  {
    TMySQLQuery q;
    auto u = std::make_unique<TTestUpdateObject>();
    q.SetUpdateObject(u.get());
    u.reset();
    EXPECT_EQ(q.UpdateObject(), nullptr);
  }
  {
    TComponent owner;
    auto* u = new TTestUpdateObject(&owner);
    auto* q = new TMySQLQuery(nullptr);
    q->SetUpdateObject(u);
    FreeComponent(u);
    EXPECT_EQ(q->UpdateObject(), nullptr);
    FreeComponent(q);
  }
  {
    TTestUpdateObject u;
    auto* q = new TMySQLQuery(nullptr);
    q->SetUpdateObject(&u);
    FreeComponent(q);
    EXPECT_EQ(u.GetDataSet(), nullptr);
    auto* r = new TMySQLQuery(nullptr);
    r->SetUpdateObject(&u);
    delete r;
    EXPECT_EQ(u.GetDataSet(), nullptr);
  }
}

}  // namespace
}  // namespace tarn
