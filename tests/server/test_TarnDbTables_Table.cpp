// The table component against the real server: opening by name and by
// index, switching the index by name and by fields, key search and ranges,
// a detail following its master, and table maintenance read back with
// DESCRIBE and SHOW INDEX. Set-up and checks go through the server's client.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DataSource.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

using Ints = std::vector<Integer>;

class TableServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS people, orders, made; "
        "CREATE TABLE people (id INT PRIMARY KEY, last VARCHAR(20) NOT NULL, first VARCHAR(20) NOT NULL, "
        "born DATE, KEY by_name (last, first), KEY by_born (born)) CHARACTER SET utf8mb4; "
        "INSERT INTO people VALUES (1, 'Smith', 'Zoe', '1990-05-01'), (2, 'Jones', 'Amy', '1985-01-31'), "
        "(3, 'Smith', 'Adam', '1990-05-01'), (4, 'Brown', 'Eve', NULL), (5, 'Jones', 'Bob', '2001-12-24'); "
        "CREATE TABLE orders (person INT NOT NULL, no INT NOT NULL, PRIMARY KEY (person, no)); "
        "INSERT INTO orders VALUES (1, 1), (1, 2), (2, 1), (3, 1), (3, 2), (3, 3)");
  }
  void TearDown() override {
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) it->reset();
    DatasetServerFixture::TearDown();
  }

  TMySQLTable* NewTable(const String& Name) {
    Tables.push_back(std::make_unique<TMySQLTable>());
    TMySQLTable* t = Tables.back().get();
    t->SetDatabase(Db.get());
    t->SetTableName(Name);
    return t;
  }

  static Ints Column(TDataSet* T, const String& Name) {
    Ints r;
    T->First();
    while (!T->Eof()) {
      r.push_back(T->FieldByName(Name)->AsInteger());
      T->Next();
    }
    return r;
  }

  std::vector<std::unique_ptr<TMySQLTable>> Tables;
};

TEST_F(TableServer, OpensByNameAndByIndexAndSwitches) {
  TMySQLTable* t = NewTable("people");
  EXPECT_TRUE(t->DefaultIndex());
  EXPECT_EQ(t->Limit(), -1);
  EXPECT_EQ(t->Offset(), 0);
  EXPECT_TRUE(t->ReopenOnIndexChange());
  EXPECT_FALSE(t->readOnly());
  t->Open();
  EXPECT_EQ(Column(t, "id"), (Ints{1, 2, 3, 4, 5}));
  EXPECT_TRUE(t->CanModify());
  TStringList names;
  t->GetIndexNames(&names);
  EXPECT_EQ(names.Count(), 3);
  t->SetRecNo(3);
  t->SetIndexName("by_name");
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 3);  // the row stays
  EXPECT_EQ(Column(t, "id"), (Ints{4, 2, 5, 3, 1}));
  EXPECT_EQ(t->IndexFieldCount(), 2);
  // By fields: the index whose fields begin with them.
  t->SetIndexFieldNames("born");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->IndexFieldNames(), "born");
  EXPECT_EQ(Column(t, "id"), (Ints{4, 2, 1, 3, 5}));
  t->Close();
  // Opened by an index name.
  TMySQLTable* u = NewTable("people");
  u->SetIndexName("by_name");
  u->Open();
  EXPECT_EQ(Column(u, "id"), (Ints{4, 2, 5, 3, 1}));
  // Without a name.
  TMySQLTable* none = NewTable("");
  try {
    none->Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(String(e.what()).find("Missing TableName property"), String::npos) << e.what();
  }
  EXPECT_THROW(u->SetTableName("orders"), EDatabaseError);  // open
}

// A key buffer is no record to be posted: a text longer than its field is
// cut to the field, as a search value, and not refused.
TEST_F(TableServer, AKeyLongerThanItsFieldIsCutNotRefused) {
  TMySQLTable* t = NewTable("people");
  t->SetIndexName("by_name");
  t->Open();
  ASSERT_EQ(t->FieldByName("last")->Size(), 20);
  const String longer = "Jones" + String(30, 'z');
  t->SetKey();
  EXPECT_NO_THROW(t->FieldByName("last")->SetAsString(longer));
  EXPECT_EQ(t->FieldByName("last")->AsString(), longer.substr(0, 20));
  t->SetKeyFieldCount(1);
  t->Post();
  t->GotoNearest();
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 3);  // Smith, Adam: the first after it
}

TEST_F(TableServer, KeySearchAndRanges) {
  TMySQLTable* t = NewTable("people");
  t->SetIndexName("by_name");
  t->Open();
  EXPECT_TRUE(t->FindKey({"Smith", "Adam"}));
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 3);
  EXPECT_FALSE(t->FindKey({"Smith", "Nobody"}));
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 3);
  // One of two key fields.
  t->SetKey();
  t->FieldByName("last")->SetAsString("Jones");
  t->SetKeyFieldCount(1);
  t->Post();
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 2);
  // The nearest row at or after a key, and strictly after it.
  t->FindNearest({"Jones", "B"});
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 5);
  t->FindNearest({"K"});
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 3);
  t->SetKey();
  t->FieldByName("last")->SetAsString("Jones");
  t->FieldByName("first")->SetAsString("Amy");
  t->SetKeyExclusive(true);
  t->Post();
  t->GotoNearest();
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 5);

  // Ranges on two fields and on one.
  t->SetRange({"Jones"}, {"Smith"});
  EXPECT_EQ(Column(t, "id"), (Ints{2, 5, 3, 1}));
  t->SetRange({"Smith", "B"}, {"Smith", "Zz"});
  EXPECT_EQ(Column(t, "id"), (Ints{1}));
  t->CancelRange();
  EXPECT_EQ(Column(t, "id"), (Ints{4, 2, 5, 3, 1}));
  // A date key is compared in the server's form.
  t->SetIndexName("by_born");
  EXPECT_TRUE(t->FindKey({Variant::FromDateTime(EncodeDate(2001, 12, 24))}));
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 5);
  t->SetRange({Variant::FromDateTime(EncodeDate(1990, 5, 1))}, {Variant::FromDateTime(EncodeDate(1990, 5, 1))});
  EXPECT_EQ(Column(t, "id"), (Ints{1, 3}));
}

TEST_F(TableServer, DetailFollowsItsMaster) {
  TMySQLTable* master = NewTable("people");
  TDataSource src;
  src.SetDataSet(master);
  TMySQLTable* detail = NewTable("orders");
  detail->SetMasterSource(&src);
  detail->SetMasterFields("id");
  // The master opens and moves while the detail is closed.
  master->Open();
  master->Next();
  detail->Open();
  EXPECT_EQ(Column(detail, "no"), (Ints{1}));  // person 2
  master->First();
  EXPECT_EQ(Column(detail, "no"), (Ints{1, 2}));
  EXPECT_TRUE(master->Locate("id", Variant::FromInteger(3), {}));
  EXPECT_EQ(Column(detail, "no"), (Ints{1, 2, 3}));
  master->Next();  // person 4 has none
  EXPECT_EQ(Column(detail, "no"), Ints{});
  detail->Close();
  master->First();
  master->Close();
  master->Open();
  detail->Open();
  EXPECT_EQ(Column(detail, "no"), (Ints{1, 2}));
  // The master closes: the detail shows every row.
  master->Close();
  EXPECT_EQ(detail->RecordCount(), 6);
}

TEST_F(TableServer, CreateIndexEmptyAndDefsThroughAForm) {
  TMySQLTable* t = NewTable("made");
  t->FieldDefs()->Add("id", ftInteger, 0, true);
  t->FieldDefs()->Add("name", ftString, 12, false);
  t->FieldDefs()->Add("price", ftBCD, 2, false);
  t->FieldDefs()->Items(2)->SetPrecision(9);
  t->CreateTable();
  EXPECT_NE(Sql("DESCRIBE made").find("char(12)"), std::string::npos) << Sql("DESCRIBE made");
  EXPECT_NE(Sql("DESCRIBE made").find("decimal(9,2)"), std::string::npos);
  t->AddIndex("by_name", "name", TIndexOptions{ixUnique});
  EXPECT_NE(Sql("SHOW INDEX FROM made").find("by_name"), std::string::npos);
  Sql("INSERT INTO made VALUES (1, 'a', 1.50), (2, 'b', 2.00)");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t->EmptyTable();
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM made").find("0") != std::string::npos, true);
  t->DeleteIndex("by_name");
  EXPECT_EQ(Sql("SHOW INDEX FROM made").find("by_name"), std::string::npos);
  t->Close();
  EXPECT_TRUE(t->GetExists());

  // Definitions kept in a form come back equal.
  TMySQLTable src;
  src.SetName("T1");
  src.SetTableName("made");
  src.FieldDefs()->Add("id", ftInteger, 0, true);
  src.FieldDefs()->Add("name", ftString, 12, false);
  src.IndexDefsList()->Add("by_name", "name", TIndexOptions{ixUnique});
  EXPECT_TRUE(src.StoreDefs());
  const String text = WriteComponentToText(&src);
  TMySQLTable back;
  ReadComponentFromText(text, &back);
  ASSERT_EQ(back.FieldDefs()->Count(), 2);
  EXPECT_EQ(back.FieldDefs()->Items(1)->Name(), "name");
  EXPECT_EQ(back.FieldDefs()->Items(1)->Size(), 12);
  EXPECT_TRUE(back.FieldDefs()->Items(0)->Required());
  ASSERT_EQ(back.IndexDefsList()->Count(), 1);
  EXPECT_EQ(back.IndexDefsList()->Items(0)->Fields(), "name");
  EXPECT_EQ(back.TableName(), "made");
}

}  // namespace
