// The table component against the real server: opening by name and by
// index, switching the index by name and by fields, key search and ranges,
// a detail following its master, table maintenance read back with DESCRIBE
// and SHOW INDEX, and an open table that keeps its database when the session
// selects another. Set-up and checks go through the server's client.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

TEST_F(TableServer, KeySizeFollowsTheCurrentIndex) {
  // A key slot is a flag byte and the column's 8-byte integer slot.
  struct Case {
    const char* table;
    Cardinal size;
  };
  for (const Case& c : {Case{"people", 9}, Case{"orders", 18}}) {
    TMySQLTable* t = NewTable(c.table);
    EXPECT_EQ(t->KeySize(), 0u);
    t->Open();
    EXPECT_EQ(t->KeySize(), c.size) << c.table;
    EXPECT_FALSE(t->ExpIndex());
    t->Close();
    EXPECT_EQ(t->KeySize(), 0u);
  }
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

// A range's literals read alike under every mode: a later change of the
// session's mode does not change the rows a re-run finds.
TEST_F(TableServer, ARangeKeepsItsRowsWhenTheSessionsModeChanges) {
  Sql("DROP TABLE IF EXISTS paths; "
      "CREATE TABLE paths (id INT PRIMARY KEY, p VARCHAR(20) NOT NULL, KEY by_p (p)) CHARACTER SET utf8mb4; "
      "INSERT INTO paths VALUES (1, CONCAT('a', CHAR(92), 'b')), (2, 'a'), (3, CONCAT('a', CHAR(92), CHAR(92), 'b'))");
  TMySQLTable* t = NewTable("paths");
  t->SetIndexName("by_p");
  t->Open();
  const String ab = "a\\b";
  t->SetRange({ab}, {ab});
  EXPECT_EQ(Column(t, "id"), (Ints{1}));
  Sql("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  t->Refresh();
  EXPECT_EQ(Column(t, "id"), (Ints{1}));
  Sql("SET SESSION sql_mode = DEFAULT");
}

TEST_F(TableServer, ThePrimaryKeyChosenByNameOrFieldsOrdersAndLimitsTheRows) {
  struct Case {
    const char* How;
    std::function<void(TMySQLTable*)> Choose;
  };
  const std::vector<Case> cases = {
      {"named before opening", [](TMySQLTable* t) { t->SetIndexName("PRIMARY"); t->Open(); }},
      {"named in lower case", [](TMySQLTable* t) { t->SetIndexName("primary"); t->Open(); }},
      {"by its field", [](TMySQLTable* t) { t->SetIndexFieldNames("id"); t->Open(); }},
      {"named after another index",
       [](TMySQLTable* t) {
         t->SetIndexName("by_name");
         t->Open();
         t->SetIndexName("PRIMARY");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.How);
    TMySQLTable* t = NewTable("people");
    c.Choose(t);
    EXPECT_EQ(Column(t, "id"), (Ints{1, 2, 3, 4, 5}));
    EXPECT_TRUE(t->FindKey({Variant::FromInteger(4)}));
    EXPECT_EQ(t->FieldByName("last")->AsString(), "Brown");
    t->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(4)});
    EXPECT_EQ(Column(t, "id"), (Ints{2, 3, 4}));
    t->CancelRange();
    EXPECT_EQ(Column(t, "id"), (Ints{1, 2, 3, 4, 5}));
    t->Close();
  }
}

// Choosing the key runs a table's SELECT again with the key's ORDER BY; a
// live query's statement, which may do more than read, runs once.
TEST_F(TableServer, TheKeyChoiceReRunsATableButNotALiveQuery) {
  Db->Execute("SET @n = 0");
  TMySQLQuery* q = Live("SELECT id, last FROM people WHERE (@n := @n + 1) > 0 ORDER BY id");
  ASSERT_TRUE(q->CanModify());
  EXPECT_EQ(Column(q, "id"), (Ints{1, 2, 3, 4, 5}));
  bool found = false;
  EXPECT_EQ(Db->SelectString("SELECT @n", found, 0), "5");
  // The key is in use: the edit reaches its row.
  q->First();
  q->Edit();
  q->FieldByName("last")->SetAsString("Smyth");
  q->Post();
  EXPECT_EQ(Sql("SELECT last FROM people WHERE id = 1"), "Smyth");

  TMySQLTable* t = NewTable("people");
  t->SetIndexName("by_born");
  t->Open();
  EXPECT_EQ(Column(t, "id"), (Ints{4, 2, 1, 3, 5}));
  t->SetIndexName("by_name");
  EXPECT_EQ(Column(t, "id"), (Ints{4, 2, 5, 3, 1}));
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

// A column whose name holds ';', which separates the names of a list of
// fields: the table opens and reads and writes it, and every list that would
// have to name it raises, naming it, instead of cutting it in two.
TEST_F(TableServer, AColumnNamedWithTheListSeparatorIsNamedInEveryRefusal) {
  Sql("DROP TABLE IF EXISTS semi, semi_m; "
      "CREATE TABLE semi (id INT PRIMARY KEY, `semi;colon` INT NOT NULL, v INT, KEY by_semi (`semi;colon`),"
      " KEY by_pair (v, `semi;colon`)); "
      "INSERT INTO semi VALUES (1, 30, 1), (2, 20, 2), (3, 10, 3); "
      "CREATE TABLE semi_m (`semi;colon` INT PRIMARY KEY); INSERT INTO semi_m VALUES (20)");
  auto refusal = [](const std::function<void()>& F) -> String {
    try {
      F();
    } catch (const Exception& e) {
      return e.what();
    }
    return "(no error)";
  };
  auto namesIt = [](const String& Message) { return Message.find("'semi;colon'") != String::npos; };

  TMySQLTable* t = NewTable("semi");
  t->Open();
  EXPECT_EQ(Column(t, "id"), (Ints{1, 2, 3}));
  t->First();
  EXPECT_EQ(t->FieldByName("semi;colon")->AsInteger(), 30);
  t->Edit();
  t->FieldByName("semi;colon")->SetAsInteger(31);
  t->Post();
  EXPECT_EQ(Sql("SELECT `semi;colon` FROM semi WHERE id = 1"), "31");

  struct Case {
    const char* What;
    std::function<void(TMySQLTable*)> Use;
  };
  const Case onOpen[] = {
      {"IndexFieldNames", [](TMySQLTable* x) { x->SetIndexFieldNames("semi;colon"); }},
      {"IndexFieldNames of two", [](TMySQLTable* x) { x->SetIndexFieldNames("v;semi;colon"); }},
      {"IndexName", [](TMySQLTable* x) { x->SetIndexName("by_semi"); }},
      {"IndexName of two", [](TMySQLTable* x) { x->SetIndexName("by_pair"); }},
      {"Locate", [](TMySQLTable* x) { x->Locate("semi;colon", Variant::FromInteger(20), {}); }},
  };
  for (const Case& c : onOpen) {
    SCOPED_TRACE(c.What);
    const String m = refusal([&] { c.Use(t); });
    EXPECT_TRUE(namesIt(m)) << m;
    // The table stays on its primary key, its range and search applied.
    ASSERT_TRUE(t->Active());
    t->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(3)});
    EXPECT_EQ(Column(t, "id"), (Ints{2, 3}));
    EXPECT_TRUE(t->FindKey({Variant::FromInteger(3)}));
    EXPECT_EQ(t->FieldByName("v")->AsInteger(), 3);
    t->CancelRange();
  }
  t->Close();

  // Named before the open: the open raises.
  const Case onClosed[] = {
      {"IndexFieldNames", [](TMySQLTable* x) { x->SetIndexFieldNames("semi;colon"); }},
      {"IndexName", [](TMySQLTable* x) { x->SetIndexName("by_semi"); }},
  };
  for (const Case& c : onClosed) {
    SCOPED_TRACE(c.What);
    TMySQLTable* u = NewTable("semi");
    c.Use(u);
    const String m = refusal([&] { u->Open(); });
    EXPECT_TRUE(namesIt(m)) << m;
    EXPECT_FALSE(u->Active());
  }

  // A detail over the master's field: MasterFields names it.
  TMySQLTable* master = NewTable("semi_m");
  TDataSource src;
  src.SetDataSet(master);
  TMySQLTable* detail = NewTable("semi");
  detail->SetMasterSource(&src);
  master->Open();
  const String m = refusal([&] { detail->SetMasterFields("semi;colon"); });
  EXPECT_TRUE(namesIt(m)) << m;
}

// After the session selects another database that holds a namesake, every
// statement of a table that stayed open still reaches the table it opened:
// re-runs, index reads and switches, writes, DDL, locks and TRUNCATE.
TEST_F(TableServer, AnOpenTableKeepsItsDatabaseAfterSelectDB) {
  // A database whose name holds a back-quote, made outside the schema script
  // (which takes plain names only) and dropped when the test ends.
  const std::string odd = tarn_test::UniqueSchemaName("nm") + "`q";
  const std::string oddQuoted = "`" + odd.substr(0, odd.size() - 2) + "``q`";
  const std::string schemaQuoted = "`" + Schema() + "`";
  ASSERT_EQ(tarn_test::MariadbClient("CREATE DATABASE " + oddQuoted).exit_code, 0);
  struct TDrop {
    std::string Quoted;
    ~TDrop() { tarn_test::MariadbClient("DROP DATABASE IF EXISTS " + Quoted); }
  } drop{oddQuoted};
  enum TMode { mStore, mFetchOnDemand, mPrepared };
  struct Case {
    const char* Label;
    bool OpenInOdd;     // opened in the odd database, then the schema selected; else the reverse
    String Table;       // the name both databases use
    std::string Quoted;  // that name back-quoted, for the checks
    TMode Mode;
  } cases[] = {
      {"odd database", true, "item", "`item`", mStore},
      {"odd table name", false, "it`em", "`it``em`", mStore},
      {"odd database, fetched on demand", true, "it`em", "`it``em`", mFetchOnDemand},
      {"prepared", false, "item", "`item`", mPrepared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string mine = (c.OpenInOdd ? oddQuoted : schemaQuoted) + "." + c.Quoted;
    const std::string other = (c.OpenInOdd ? schemaQuoted : oddQuoted) + "." + c.Quoted;
    // The namesake has other rows, no index on v and no default for n, so that
    // a statement that reaches it shows.
    Sql("DROP TABLE IF EXISTS " + mine + ", " + other + "; "
        "CREATE TABLE " + mine + " (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL, n INT NOT NULL DEFAULT 7, "
        "KEY by_v (v)); INSERT INTO " + mine + " VALUES (1, 'c', 0), (2, 'b', 0), (3, 'a', 0); "
        "CREATE TABLE " + other + " (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL, n INT NOT NULL); "
        "INSERT INTO " + other + " VALUES (1, 'x', 0), (2, 'y', 0), (3, 'z', 0)");
    const std::string untouched = "1\tx\t0\n2\ty\t0\n3\tz\t0";

    Db->Connect();
    Db->SelectDB(c.OpenInOdd ? odd : Schema());
    TMySQLTable* t = NewTable(c.Table);
    t->Options()->SetFetchOnDemand(c.Mode == mFetchOnDemand);
    // A prepared table is the one of the database it was prepared in.
    if (c.Mode == mPrepared) {
      t->Prepare();
      Db->SelectDB(c.OpenInOdd ? Schema() : odd);
    }
    t->Open();
    Db->SelectDB(c.OpenInOdd ? Schema() : odd);

    // The re-run of a refresh reads the table's own rows.
    t->Refresh();
    t->First();
    EXPECT_EQ(t->FieldByName("v")->AsString(), "c");
    // An edit, a delete and an insert that takes the column's default.
    ASSERT_TRUE(t->Locate("id", Variant::FromInteger(1), {}));
    t->Edit();
    t->FieldByName("v")->SetAsString("c1");
    t->Post();
    ASSERT_TRUE(t->Locate("id", Variant::FromInteger(2), {}));
    t->Delete();
    t->Append();
    t->FieldByName("id")->SetAsInteger(4);
    t->FieldByName("v")->SetAsString("b4");
    t->Post();
    EXPECT_EQ(Sql("SELECT id, v, n FROM " + mine + " ORDER BY id"), "1\tc1\t0\n3\ta\t0\n4\tb4\t7");
    // The index switch finds an index only this table has, and orders by it
    // (a prepared statement keeps the order it was prepared with).
    t->SetIndexName("by_v");
    Ints ids = Column(t, "id");
    if (c.Mode != mPrepared) {
      EXPECT_EQ(ids, (Ints{3, 4, 1}));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Ints{1, 3, 4}));
    // Index DDL through the open table.
    t->AddIndex("by_n", "n", TIndexOptions());
    EXPECT_NE(Sql("SHOW INDEX FROM " + mine).find("by_n"), std::string::npos);
    t->DeleteIndex("by_n");
    EXPECT_EQ(Sql("SHOW INDEX FROM " + mine).find("by_n"), std::string::npos);
    // The definitions read again after the DDL are this table's.
    TStringList names;
    t->GetIndexNames(&names);
    EXPECT_EQ(names.Text(), "PRIMARY\nby_v\n");
    // The lock is on this table, as another session sees it.
    t->LockTable(mltWriteLock);
    const std::string db = c.OpenInOdd ? oddQuoted : schemaQuoted;
    EXPECT_EQ(Sql("SHOW OPEN TABLES FROM " + db + " WHERE In_use > 0"),
              (c.OpenInOdd ? odd : Schema()) + "\t" + c.Table + "\t1\t0");
    t->UnlockTable();
    t->EmptyTable();
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM " + mine), "0");
    t->Close();

    EXPECT_EQ(Sql("SELECT id, v, n FROM " + other + " ORDER BY id"), untouched);
    EXPECT_EQ(Sql("SHOW INDEX FROM " + other).find("by_"), std::string::npos);
    Db->SetConnected(false);
  }
}

// The columns of a view name the database of the table under it: a table
// opened on a view of another database's table still writes through the view.
TEST_F(TableServer, AnOpenViewOfAnotherDatabasesTableKeepsTheViewsDatabase) {
  const std::string base = tarn_test::UniqueSchemaName("base");
  std::string error;
  ASSERT_TRUE(tarn_test::CreateSchema(base, &error)) << error;
  struct TDrop {
    std::string Name;
    ~TDrop() { tarn_test::DropSchema(Name); }
  } drop{base};
  // The base database also holds a table named as the view.
  Sql("CREATE TABLE `" + base + "`.rows_ (id INT, v VARCHAR(10)); INSERT INTO `" + base +
      "`.rows_ VALUES (1, 'a'), (2, 'b'); CREATE TABLE `" + base + "`.vw (id INT, v VARCHAR(10)); "
      "INSERT INTO `" + base + "`.vw VALUES (1, 'a'), (2, 'b'); "
      "CREATE OR REPLACE VIEW vw AS SELECT id, v FROM `" + base + "`.rows_");
  for (bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "after SelectDB to the base database" : "in its own database");
    Db->Connect();
    TMySQLTable* t = NewTable("vw");
    t->Open();
    if (switched) Db->SelectDB(base);
    ASSERT_TRUE(t->Locate("id", Variant::FromInteger(2), {}));
    t->Edit();
    t->FieldByName("v")->SetAsString(switched ? "b2" : "b1");
    t->Post();
    t->Refresh();
    ASSERT_TRUE(t->Locate("id", Variant::FromInteger(2), {}));
    EXPECT_EQ(t->FieldByName("v")->AsString(), switched ? "b2" : "b1");
    t->Close();
    Db->SetConnected(false);
    EXPECT_EQ(Sql("SELECT v FROM `" + base + "`.rows_ WHERE id = 2"), switched ? "b2" : "b1");
  }
  EXPECT_EQ(Sql("SELECT id, v FROM `" + base + "`.vw ORDER BY id"), "1\ta\n2\tb");
  Sql("DROP VIEW vw");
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
