// Field lists of tables that no open cursor holds: the connection's field
// names and a closed table's field definitions come from the server, with
// the same descriptors an open table gives, for names that need quoting.
#include <gtest/gtest.h>

#include <vector>

#include "datasets/TarnDbTables.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

// A name with a blank and a back-quote, and its SQL form written by hand.
const String kOdd = "od`d name";
const char* const kOddSql = "`od``d name`";

class ClosedFieldLists : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql(std::string("DROP TABLE IF EXISTS ") + kOddSql + "; CREATE TABLE " + kOddSql +
        " (id INT PRIMARY KEY, label VARCHAR(20) NOT NULL, note VARCHAR(30), amount DECIMAL(10,2))");
    Db->SetConnected(true);
  }

  static std::vector<String> Lines(const TStrings& L) {
    std::vector<String> v;
    for (Integer i = 0; i < L.Count(); ++i) v.push_back(L.Strings(i));
    return v;
  }

  struct Def {
    String Name;
    TFieldType Type;
    Integer Size;
    bool Required;
    bool operator==(const Def&) const = default;
  };
  static std::vector<Def> Defs(TMySQLTable& T) {
    std::vector<Def> v;
    for (Integer i = 0; i < T.FieldDefs()->Count(); ++i) {
      TFieldDef* d = T.FieldDefs()->Items(i);
      v.push_back({d->Name(), d->DataType(), d->Size(), d->Required()});
    }
    return v;
  }
};

}  // namespace

TEST_F(ClosedFieldLists, ConnectionListsTheColumnsOfATableNoCursorHolds) {
  TStringList list;
  list.Add("stale");
  Db->GetFieldNames(kOdd, &list);
  EXPECT_EQ(Lines(list), (std::vector<String>{"id", "label", "note", "amount"}));
}

TEST_F(ClosedFieldLists, ClosedTableDefinitionsMatchTheOpenTables) {
  TMySQLTable closed;
  closed.SetDatabase(Db.get());
  closed.SetTableName(kOdd);
  closed.FieldDefs()->Update();
  const std::vector<Def> fromServer = Defs(closed);
  ASSERT_EQ(fromServer.size(), 4u);
  EXPECT_EQ(fromServer[0].Name, "id");
  EXPECT_EQ(fromServer[1].Size, 20);
  // NOT NULL and the primary key make a column required, nothing else.
  EXPECT_EQ((std::vector<bool>{fromServer[0].Required, fromServer[1].Required, fromServer[2].Required,
                               fromServer[3].Required}),
            (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(closed.Active());

  TMySQLTable open;
  open.SetDatabase(Db.get());
  open.SetTableName(kOdd);
  open.Open();
  EXPECT_EQ(Defs(open), fromServer);
  // With the table open, the open cursor answers, as before.
  TStringList list;
  Db->GetFieldNames(kOdd, &list);
  EXPECT_EQ(Lines(list), (std::vector<String>{"id", "label", "note", "amount"}));
}

TEST_F(ClosedFieldLists, UnknownTablesGiveEmptyLists) {
  for (const String& name : {String("never_made"), String("od`d name` LIMIT 0; SELECT 1 -- "), kOdd + "x"}) {
    TStringList list;
    list.Add("stale");
    EXPECT_NO_THROW(Db->GetFieldNames(name, &list)) << name;
    EXPECT_EQ(list.Count(), 0) << name;
    TMySQLTable t;
    t.SetDatabase(Db.get());
    t.SetTableName(name);
    t.FieldDefs()->Update();
    EXPECT_EQ(t.FieldDefs()->Count(), 0) << name;
  }
  // The connection is still usable afterwards.
  TStringList list;
  Db->GetFieldNames(kOdd, &list);
  EXPECT_EQ(list.Count(), 4);
}
