// Indexes, keys, ranges, position keeping and local sort of the cursor,
// through the engine against the real server. Expected key lists, orders and
// row choices come from the table definitions and the inserted rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/TarnTypes.h"
#include "client/uWyreHelpers.h"
#include "framework/db/IndexDefs.h"
#include "tests/support/EngineServer.h"

using namespace tarn;

namespace {

TNativeDataSet* DS(hDBICur C) { return static_cast<TNativeDataSet*>(C); }

class EngineIndex : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS k, nokey, pk2, people, ev");
  }

  // The ids (field 1) of the cursor's rows in their current order.
  std::vector<Int64> Ids(hDBICur Cur) { return AllIds(Cur); }

  // The id (field 1) of the row the result stands on.
  static Int64 CurrentId(hDBICur Cur) {
    const uint8_t* v = DS(Cur)->FieldBuffer(0);
    if (v == nullptr) return -1;
    return std::stoll(std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v)));
  }

  // A key buffer of the cursor's current index holding the values that
  // PutField writes into a record buffer (the framework's field-buffer form).
  TBytes Key(hDBICur Cur, const std::vector<std::pair<Word, const void*>>& Values) {
    TBytes rec = Buffer(Cur);
    for (const auto& [no, src] : Values)
      EXPECT_EQ(Engine.PutField(Cur, no, rec.data(), const_cast<void*>(src)), DBIERR_NONE)
          << Engine.MessageStatus();
    IDXDesc d;
    EXPECT_EQ(Engine.GetIndexDesc(Cur, 0, d), DBIERR_NONE) << Engine.MessageStatus();
    TBytes key(d.iKeyLen + 1, 0xEE);
    EXPECT_EQ(Engine.ExtractKey(Cur, rec.data(), key.data()), DBIERR_NONE)
        << Engine.MessageStatus();
    return key;
  }

  // A text in the field-buffer form of a text field.
  static TBytes Text(const std::string& S) {
    TBytes b(4 * 64 + 1, 0);
    std::memcpy(b.data(), S.data(), S.size());
    return b;
  }
};

}  // namespace

TEST_F(EngineIndex, ShowIndexFillsDefinitionsAndDescriptors) {
  Exec("CREATE TABLE k (a INT NOT NULL, b INT NOT NULL, c VARCHAR(10), d INT, e INT, n INT NULL,"
       " p INT, PRIMARY KEY (a, b), UNIQUE KEY uq_cd (c, d), UNIQUE KEY uq_n (n),"
       " KEY k_e (a, e DESC), KEY pri (p))");
  Exec("CREATE TABLE nokey (x INT)");

  // The connection's reader into framework definitions.
  TIndexDefs defs(nullptr);
  TIndexDefs* pdefs = &defs;
  Engine.GetIndex(Db, &pdefs, "k");
  ASSERT_EQ(defs.Count(), 5);
  struct Want {
    const char* name;
    const char* fields;
    bool primary, unique, desc;
  };
  const Want want[] = {{"PRIMARY", "a;b", true, true, false},
                       {"uq_cd", "c;d", false, true, false},
                       {"uq_n", "n", false, true, false},
                       {"k_e", "a;e", false, false, true},
                       // Only the server's own name makes a primary key.
                       {"pri", "p", false, false, false}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    TIndexDef* d = defs.Find(w.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Fields(), w.fields);
    EXPECT_EQ(d->Options().Contains(ixPrimary), w.primary);
    EXPECT_EQ(d->Options().Contains(ixUnique), w.unique);
    EXPECT_EQ(d->Options().Contains(ixDescending), w.desc);
    EXPECT_TRUE(d->Options().Contains(ixCaseInsensitive));
  }
  // A loaded list is not read again.
  Exec("CREATE INDEX later ON k (d)");
  Engine.GetIndex(Db, &pdefs, "k");
  EXPECT_EQ(defs.Count(), 5);

  // A table cursor without definitions reads its own table's indexes.
  hDBICur cur = OpenTable("k");
  ASSERT_NE(cur, nullptr);
  IDXDesc d;
  ASSERT_EQ(Engine.GetIndexDesc(cur, 1, d), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(d.szName, "");  // the primary key
  EXPECT_TRUE(d.bPrimary);
  EXPECT_EQ(d.iFldsInKey, 2);
  EXPECT_EQ(d.aiKeyFld[0], 1);
  EXPECT_EQ(d.aiKeyFld[1], 2);
  EXPECT_EQ(d.iKeyLen, 8u + 8u + 2u);
  ASSERT_EQ(Engine.GetIndexDesc(cur, 4, d), DBIERR_NONE);
  EXPECT_EQ(d.szName, "k_e");
  EXPECT_FALSE(d.abDescending[0]);
  EXPECT_TRUE(d.abDescending[1]);
  EXPECT_EQ(Engine.GetIndexDesc(cur, 7, d), DBIERR_NOSUCHINDEX);
  Integer key = 0;
  EXPECT_TRUE(DS(cur)->CheckUniqueKey(key));
  EXPECT_EQ(key, 1);
  EXPECT_EQ(Engine.GetKeyFieldDescs(cur), "a;b");

  hDBICur none = OpenTable("nokey");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Engine.GetIndexDesc(none, 0, d), DBIERR_NOASSOCINDEX);
  EXPECT_FALSE(DS(none)->CheckUniqueKey(key));
  EXPECT_EQ(key, -1);
  EXPECT_EQ(Engine.GetKeyFieldDescs(none), "");

  // A query without column d: the unique key (c, d) is no key of its rows,
  // and its later column does not make one either.
  hDBICur q = Query("SELECT a, b, c, n FROM k");
  ASSERT_NE(q, nullptr);
  TMySQLIndexes* list = DS(q)->GetIndexDescs();
  EXPECT_EQ(list->FindByName("uq_cd"), nullptr);
  ASSERT_NE(list->FindByName("uq_n"), nullptr);
  EXPECT_EQ(list->FindByName("k_e"), nullptr);
  // Index descriptors are not a query's to give.
  EXPECT_EQ(Engine.GetIndexDesc(q, 1, d), DBIERR_NOASSOCINDEX);
  Free(cur);
  Free(none);
  Free(q);
}

TEST_F(EngineIndex, ShowIndexOfAMissingTableIsReported) {
  TIndexDefs defs(nullptr);
  TIndexDefs* pdefs = &defs;
  EXPECT_THROW(Engine.GetIndex(Db, &pdefs, "no_such_table"), EMySQLException);
  EXPECT_EQ(defs.Count(), 0);
}

TEST_F(EngineIndex, SwitchByNameOrdersOnTheServerOrLocally) {
  Exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20), born DATE, score INT,"
       " KEY by_name (name), KEY by_score_born (score DESC, born))");
  Exec("INSERT INTO people VALUES (1, 'delta', '2001-05-01', 7), (2, 'Alpha', '1999-01-02', 9),"
       " (3, 'charlie', '2003-03-03', 7), (4, 'bravo', '1999-01-01', 9)");
  hDBICur cur = OpenTable("people");
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{1, 2, 3, 4}));
  ASSERT_EQ(Engine.SwitchToIndex(cur, "BY_NAME"), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{2, 4, 3, 1}));
  EXPECT_EQ(DS(cur)->OrderClause->Text(), "ORDER BY \n`name`\n");
  ASSERT_EQ(Engine.SwitchToIndex(cur, "by_score_born"), DBIERR_NONE);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{4, 2, 1, 3}));
  // An unknown name is refused and leaves the order as it was.
  EXPECT_EQ(Engine.SwitchToIndex(cur, "by_nothing"), DBIERR_NOSUCHINDEX);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{4, 2, 1, 3}));
  // A field list names the index with exactly those key fields.
  ASSERT_EQ(Engine.SwitchToIndex(cur, "name"), DBIERR_NONE);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{2, 4, 3, 1}));
  // The empty name is the first index.
  ASSERT_EQ(Engine.SwitchToIndex(cur, ""), DBIERR_NONE);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{1, 2, 3, 4}));

  // Without re-opening, the stored rows are sorted by the index.
  DS(cur)->ReopenOnIndexChange = false;
  ASSERT_EQ(Engine.SwitchToIndex(cur, "by_score_born"), DBIERR_NONE);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{4, 2, 1, 3}));
  // A sort by several fields: number, date descending, text.
  DS(cur)->SortBy("score, \"born\"\tDESC, name asc");
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{3, 1, 2, 4}));
  EXPECT_THROW(DS(cur)->SortBy("nope"), ETarnwellException);
  Free(cur);
}

TEST_F(EngineIndex, KeysFindRowsExactlyPartlyAndWithoutCase) {
  Exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20), score INT,"
       " KEY by_name_score (name, score))");
  Exec("INSERT INTO people VALUES (1, 'Anna', 5), (2, 'anna', 7), (3, 'Bert', 1), (4, 'Carl', 3)");
  hDBICur cur = OpenTable("people");
  ASSERT_NE(cur, nullptr);
  ASSERT_EQ(Engine.SwitchToIndex(cur, "by_name_score"), DBIERR_NONE);
  // Order: Anna 5, anna 7, Bert 1, Carl 3 (the server's collation ignores case).
  Int64 seven = 7;
  TBytes anna = Text("anna");
  TBytes key = Key(cur, {{2, anna.data()}, {3, &seven}});
  ASSERT_EQ(Engine.GetRecordForKey(cur, true, 2, 0, key.data(), nullptr, true), DBIERR_NONE)
      << Engine.MessageStatus();
  EXPECT_EQ(CurrentId(cur), 2);
  // Case-insensitive, on the first key field only: the first Anna.
  TBytes upper = Text("ANNA");
  TBytes rec = Buffer(cur);
  ASSERT_EQ(Engine.PutField(cur, 2, rec.data(), upper.data()), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecordForKey(cur, false, 1, 0, rec.data(), nullptr, true), DBIERR_NONE);
  EXPECT_EQ(CurrentId(cur), 1);
  // Not strict: a beginning of the text finds the row.
  TBytes ca = Text("Ca");
  ASSERT_EQ(Engine.PutField(cur, 2, rec.data(), ca.data()), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecordForKey(cur, false, 1, 0, rec.data(), nullptr, false), DBIERR_NONE);
  EXPECT_EQ(CurrentId(cur), 4);
  // ...while a strict search for it finds nothing.
  EXPECT_EQ(Engine.GetRecordForKey(cur, false, 1, 0, rec.data(), nullptr, true),
            DBIERR_RECNOTFOUND);
  TBytes zed = Text("Zed");
  ASSERT_EQ(Engine.PutField(cur, 2, rec.data(), zed.data()), DBIERR_NONE);
  EXPECT_EQ(Engine.GetRecordForKey(cur, false, 1, 0, rec.data(), nullptr, false),
            DBIERR_RECNOTFOUND);

  // SetToKey stops at the first row not lower; beyond the last it ends there.
  TBytes bert = Text("Bert");
  Int64 one = 1;
  key = Key(cur, {{2, bert.data()}, {3, &one}});
  ASSERT_EQ(Engine.SetToKey(cur, keySEARCHGEQ, true, 2, 0, key.data()), DBIERR_NONE);
  EXPECT_EQ(CurrentId(cur), 3);
  key = Key(cur, {{2, zed.data()}, {3, &one}});
  ASSERT_EQ(Engine.SetToKey(cur, keySEARCHGEQ, true, 2, 0, key.data()), DBIERR_NONE);
  EXPECT_EQ(CurrentId(cur), 4);
  Free(cur);
}

TEST_F(EngineIndex, RangesWithOpenClosedAndNullEnds) {
  Exec("CREATE TABLE k (id INT PRIMARY KEY, v INT NULL, KEY by_v (v))");
  Exec("INSERT INTO k VALUES (1, 10), (2, 20), (3, 30), (4, NULL), (5, 40)");
  hDBICur cur = OpenTable("k");
  ASSERT_NE(cur, nullptr);
  ASSERT_EQ(Engine.SwitchToIndex(cur, "by_v"), DBIERR_NONE);
  Int64 v10 = 10, v20 = 20, v30 = 30;
  TBytes k10 = Key(cur, {{2, &v10}}), k20 = Key(cur, {{2, &v20}}), k30 = Key(cur, {{2, &v30}});
  TBytes knull = Key(cur, {});  // the key field left NULL
  struct Case {
    const char* what;
    Word f1;
    TBytes* k1;
    bool incl1;
    Word f2;
    TBytes* k2;
    bool incl2;
    std::vector<Int64> ids;
    const char* clause;
  };
  const Case cases[] = {
      {"closed", 1, &k10, true, 1, &k30, true, {1, 2, 3}, "WHERE `v` >= '10'\nAND `v` <= '30'\n"},
      {"open", 1, &k10, false, 1, &k30, false, {2}, "WHERE `v` > '10'\nAND `v` < '30'\n"},
      {"equal ends", 1, &k20, true, 1, &k20, true, {2}, "WHERE `v` = '20'\n"},
      {"no high end", 1, &k20, false, 0, nullptr, false, {3, 5}, "WHERE `v` > '20'\n"},
      {"NULL low end", 1, &knull, true, 1, &k20, true, {1, 2}, "WHERE `v` <= '20'\n"},
      {"both NULL", 1, &knull, true, 1, &knull, true, {4}, "WHERE `v` IS NULL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Engine.SetRange(cur, false, c.f1, c.k1 ? c.k1->data() : nullptr, c.incl1, c.f2,
                              c.k2 ? c.k2->data() : nullptr, c.incl2),
              DBIERR_NONE)
        << Engine.MessageStatus();
    EXPECT_EQ(DS(cur)->RangeClause->Text(), c.clause);
    EXPECT_EQ(Ids(cur), c.ids);
  }
  ASSERT_EQ(Engine.ResetRange(cur), DBIERR_NONE);
  EXPECT_EQ(Ids(cur), (std::vector<Int64>{4, 1, 2, 3, 5}));
  Free(cur);
}

TEST_F(EngineIndex, PositionByValuesSurvivesSwitchAndReread) {
  Exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20), KEY by_name (name))");
  Exec("INSERT INTO people VALUES (1, 'd'), (2, 'c'), (3, 'b'), (4, 'a')");
  hDBICur cur = OpenTable("people");
  ASSERT_NE(cur, nullptr);
  TNativeDataSet* ds = DS(cur);
  ASSERT_EQ(Engine.SettoSeqNo(cur, 2), DBIERR_NONE);  // id 2
  ds->SavePositionByValues(2);
  ASSERT_EQ(Engine.SwitchToIndex(cur, "by_name"), DBIERR_NONE);
  ds->RestorePositionByValues();
  EXPECT_EQ(CurrentId(cur), 2);
  EXPECT_EQ(ds->GetRecNo(), 2);  // c is third by name
  // Another session adds a row before it; a re-read keeps the row.
  Exec(Connect(), "INSERT INTO people VALUES (5, 'a0')");
  ds->SavePositionByValues(ds->GetRecNo() + 1);
  ASSERT_EQ(Engine.ForceReread(cur), DBIERR_NONE);
  ds->RestorePositionByValues();
  EXPECT_EQ(CurrentId(cur), 2);
  EXPECT_EQ(ds->GetRecNo(), 3);
  Free(cur);
}

TEST_F(EngineIndex, QueryStaysQueryAndTellsWhetherItCanBeWritten) {
  Exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
  Exec("CREATE TABLE nokey (x INT)");
  Exec("INSERT INTO people VALUES (1, 'a'), (2, 'b')");
  Exec("INSERT INTO nokey VALUES (1)");
  struct Case {
    const char* sql;
    bool live;
  };
  const Case cases[] = {
      {"SELECT id, name FROM people", true},
      {"SELECT name FROM people", false},  // no key in the rows
      {"SELECT x FROM nokey", false},
      {"SELECT p.id, n.x FROM people p JOIN nokey n ON n.x = p.id", false},
      // Every column of one table, but not of the first one after FROM.
      {"SELECT p.id, p.name FROM nokey n JOIN people p ON n.x = p.id", false},
      {"SELECT 1 AS id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    hDBICur q = Query(c.sql);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(DS(q)->CheckCanLive(), c.live);
    ASSERT_EQ(Engine.ForceReread(q), DBIERR_NONE);
    EXPECT_TRUE(DS(q)->isQuery);
    Free(q);
  }
  hDBICur t = OpenTable("nokey");
  EXPECT_TRUE(DS(t)->CheckCanLive());
  Free(t);
}

// The server's own column descriptors: an alias, a database-qualified FROM, a
// column of a joined table, an expression, a view (written by its own name).
TEST_F(EngineIndex, AQueryWritesTheTableItsColumnsComeFrom) {
  Exec("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20))");
  Exec("CREATE TABLE other (id INT PRIMARY KEY, x INT)");
  Exec("CREATE VIEW pv AS SELECT id, name FROM people");
  Exec("INSERT INTO people VALUES (1, 'a')");
  Exec("INSERT INTO other VALUES (1, 5)");
  const String db = Value("SELECT DATABASE()");
  const String people = QuoteIdentifier(db) + ".`people`";
  struct Case {
    String sql;
    String table;
    std::vector<bool> own;
  };
  const Case cases[] = {
      {"SELECT p.id, p.name FROM people p", people, {true, true}},
      {"SELECT id, name FROM " + QuoteIdentifier(db) + ".people", people, {true, true}},
      {"SELECT o.x, p.id FROM people p JOIN other o ON o.id = p.id", people, {false, true}},
      {"SELECT id, name, id + 1 AS n FROM people", people, {true, true, false}},
      {"SELECT id, name FROM pv", QuoteIdentifier(db) + ".`pv`", {true, true}},
      {"SELECT COUNT(*) AS n FROM people", "", {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    hDBICur q = Query(c.sql);
    ASSERT_NE(q, nullptr);
    std::vector<bool> own;
    EXPECT_EQ(DS(q)->GetCommonTable(&own), c.table);
    EXPECT_EQ(own, c.own);
    Free(q);
  }
}

TEST_F(EngineIndex, IndexDdlOnAHalfReadFetchOnDemandCursor) {
  Exec("CREATE TABLE ev (id INT PRIMARY KEY, s VARCHAR(20))");
  Exec("INSERT INTO ev SELECT seq, CONCAT('r', seq) FROM seq_1_to_5000");
  hDBICur cur = OpenTable("ev", true, 10);
  ASSERT_NE(cur, nullptr);
  TBytes buf = Buffer(cur);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  TIndexDef def(nullptr);
  def.SetName("by`s");
  def.SetFields("S");
  def.SetOptions(TIndexOptions().Include(ixUnique));
  EXPECT_EQ(DS(cur)->SQLCreateIdxStr(def, "ev"), "CREATE UNIQUE INDEX `by``s` ON `ev` (`s`)");
  ASSERT_NO_THROW(DS(cur)->AddIndex(def));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" +
                  Schema() + "' AND TABLE_NAME = 'ev' AND INDEX_NAME = 'by`s'"),
            "1");
  // The rows read so far and the rest are still there.
  Int64 n = 3;
  while (Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr) == DBIERR_NONE) ++n;
  EXPECT_EQ(n, 5000);
  ASSERT_NO_THROW(DS(cur)->DeleteIndex("by`s", ""));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" +
                  Schema() + "' AND TABLE_NAME = 'ev'"),
            "1");
  // A column the result lacks.
  def.SetFields("nope");
  EXPECT_THROW(DS(cur)->AddIndex(def), EMySQLException);
  Free(cur);
}
