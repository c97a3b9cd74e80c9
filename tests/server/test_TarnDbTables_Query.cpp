// The query component against the real server, through the components' own
// interface: the road of a connect and an opened query, every column type
// through the fields, navigation and the buffer ring under a data link,
// result-set choice, fetch-on-demand, prepared execution, ExecSQL, a detail
// query following its master, the connection's use count and a form round
// trip. Set-up and checks on the server go through the server's own client.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DataSource.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::MariadbClient;
using tarn_test::Server;

namespace {

class TQueryForm : public TComponent {
 public:
  using TComponent::TComponent;
};

// A link that asks for a window of records, as a grid does.
class TGridLink : public TDataLink {
 public:
  int Changes = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
};

class QueryServer : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Db = std::make_unique<TMySQLDatabase>();
    UseAccount(*Db);
  }
  void TearDown() override {
    for (auto it = Queries.rbegin(); it != Queries.rend(); ++it) it->reset();
    Db.reset();
  }

  static void UseAccount(TMySQLDatabase& D) {
    const auto& s = Server();
    D.SetHost(s.host);
    D.SetServerPort(static_cast<Cardinal>(s.port));
    D.SetUserName(s.user);
    D.SetUserPassword(s.password);
    D.SetConnectionTimeout(5);
    D.SetDatabaseName(Schema());
  }

  // SQL through the server's client in the suite's schema; one line per row.
  static std::string Sql(const std::string& Text) {
    const auto r = MariadbClient("USE `" + Schema() + "`; SET SESSION lock_wait_timeout = 2; " + Text);
    EXPECT_EQ(r.exit_code, 0) << Text << "\n" << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TMySQLQuery* NewQuery(const String& Text) {
    Queries.push_back(std::make_unique<TMySQLQuery>());
    TMySQLQuery* q = Queries.back().get();
    q->SetDatabase(Db.get());
    if (!Text.empty()) q->SQL()->SetText(Text);
    return q;
  }

  // The first column of every row, from the first row on.
  static std::vector<String> Column(TDataSet* Q, const String& Name) {
    std::vector<String> r;
    Q->First();
    while (!Q->Eof()) {
      r.push_back(Q->FieldByName(Name)->AsString());
      Q->Next();
    }
    return r;
  }

  std::unique_ptr<TMySQLDatabase> Db;
  std::vector<std::unique_ptr<TMySQLQuery>> Queries;
};

// ---- the roads ----------------------------------------------------------------------------------

TEST_F(QueryServer, ConnectAndOpenAQueryWithAParameter) {
  Sql("CREATE TABLE road (id INT PRIMARY KEY, name VARCHAR(20)); "
      "INSERT INTO road VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  TMySQLQuery* q = NewQuery("SELECT id, name FROM road WHERE id >= :low ORDER BY id");
  ASSERT_EQ(q->GetParamsCount(), 1);
  EXPECT_EQ(q->Text(), "SELECT id, name FROM road WHERE id >= ? ORDER BY id");
  q->ParamByName("low")->SetAsInteger(2);
  EXPECT_FALSE(Db->Connected());
  q->Open();
  EXPECT_TRUE(Db->Connected());  // the first use connects
  ASSERT_EQ(q->Fields()->Count(), 2);
  EXPECT_EQ(q->Fields()->Fields(0)->FieldName(), "id");
  EXPECT_EQ(q->Fields()->Fields(0)->DataType(), ftInteger);
  EXPECT_EQ(q->Fields()->Fields(1)->DataType(), ftWideString);
  EXPECT_EQ(q->Fields()->Fields(1)->Size(), 20);
  EXPECT_EQ(q->Fields()->Fields(1)->Origin(), "road.name");
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(Column(q, "name"), (std::vector<String>{"two", "three"}));
  EXPECT_FALSE(q->CanModify());
  q->Close();
  EXPECT_EQ(q->Handle(), nullptr);
  EXPECT_TRUE(Db->Connected());  // KeepConnection
  EXPECT_EQ(Db->RefCount(), 0);
  // A changed parameter runs the statement with the new value.
  q->ParamByName("low")->SetAsInteger(3);
  q->Open();
  EXPECT_EQ(Column(q, "id"), (std::vector<String>{"3"}));
  // A live request opens editable where the rows can be written back (one
  // table with a key), read-only where they cannot.
  q->Close();
  q->SetRequestLive(true);
  q->Open();
  EXPECT_TRUE(q->CanModify());
  q->Close();
  q->SQL()->SetText("SELECT a.id, b.name FROM road a JOIN road b ON b.id = a.id");
  q->Open();
  EXPECT_FALSE(q->CanModify());
  EXPECT_THROW(q->Edit(), EDatabaseError);
}

// ---- values through the fields --------------------------------------------------------------------

TEST_F(QueryServer, EveryColumnTypeReadsThroughTheFields) {
  Sql("CREATE TABLE types (id INT PRIMARY KEY, ti TINYINT, si SMALLINT, i INT, bi BIGINT, "
      "bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(10,2), dt DATE, tm TIME, dtm DATETIME, "
      "ts TIMESTAMP NULL, c CHAR(3), v VARCHAR(10), e ENUM('x','y')) CHARACTER SET utf8mb4; "
      "INSERT INTO types VALUES (1, -128, -32768, -2147483648, -9223372036854775808, "
      "18446744073709551615, 1.5, -2.25, -12345678.91, '2024-02-29', '-838:59:59', "
      "'1999-12-31 23:59:58', '2024-01-02 03:04:05', 'ab', 'h\xC3\xA9llo', 'y'), "
      "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL)");
  TMySQLQuery* q = NewQuery("SELECT * FROM types ORDER BY id");
  q->Open();
  auto f = [&](const char* n) { return q->FieldByName(n); };
  EXPECT_EQ(f("ti")->AsInteger(), -128);
  EXPECT_EQ(f("si")->AsString(), "-32768");
  EXPECT_EQ(f("i")->AsInteger(), INT32_MIN);
  EXPECT_EQ(f("bi")->AsLargeInt(), INT64_MIN);
  EXPECT_EQ(f("bi")->DataType(), ftLargeint);
  // BIGINT UNSIGNED keeps its value.
  EXPECT_EQ(f("bu")->AsString(), "18446744073709551615");
  EXPECT_EQ(VarType(f("bu")->Value()), varUInt64);
  EXPECT_EQ(f("bu")->Value().AsUInt64(), 18446744073709551615ULL);
  EXPECT_THROW((void)f("bu")->AsLargeInt(), EDatabaseError);
  EXPECT_DOUBLE_EQ(f("f")->AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(f("d")->AsFloat(), -2.25);
  EXPECT_EQ(f("dc")->AsString(), "-12345678.91");
  EXPECT_EQ(BcdToStr(f("dc")->AsBCD()), "-12345678.91");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", f("dt")->AsDateTime()), "2024-02-29");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", f("dtm")->AsDateTime()), "1999-12-31 23:59:58");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", f("ts")->AsDateTime()), "2024-01-02 03:04:05");
  EXPECT_FALSE(f("tm")->IsNull());
  EXPECT_EQ(f("c")->AsString(), "ab");
  EXPECT_EQ(f("v")->AsString(), "h\xC3\xA9llo");
  EXPECT_EQ(f("v")->Value().AsString(), "h\xC3\xA9llo");
  EXPECT_EQ(f("e")->AsString(), "y");
  // NULL against an empty text.
  q->Next();
  for (const char* n : {"ti", "si", "i", "bi", "bu", "f", "d", "dc", "dt", "tm", "dtm", "ts", "e"}) {
    EXPECT_TRUE(f(n)->IsNull()) << n;
    EXPECT_TRUE(VarIsNull(f(n)->Value())) << n;
  }
  EXPECT_FALSE(f("c")->IsNull());
  EXPECT_FALSE(f("v")->IsNull());
  EXPECT_EQ(f("v")->AsString(), "");
}

// An application's query that overrides the value reads: every read through
// the fields, native or converted, and the NULL test go through its
// overrides.
class TAdjustingQuery : public TMySQLQuery {
 public:
  using TMySQLQuery::GetFieldData;
  bool GetFieldData(Integer FieldNo, void* Buffer) override {
    ++ByNumber;
    const bool has = TMySQLQuery::GetFieldData(FieldNo, Buffer);
    if (has && FieldNo == 1 && Buffer != nullptr) FieldBufWrite(Buffer, FieldBufRead<Int64>(Buffer) + 1000);
    return has;
  }
  bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat) override {
    ++ByField;
    return TMySQLQuery::GetFieldData(Field, Buffer, NativeFormat);
  }
  int ByNumber = 0, ByField = 0;
};

TEST_F(QueryServer, ValueReadsRunTheOverridesOfADataSetSubclass) {
  Sql("CREATE TABLE adjusted (id INT PRIMARY KEY, dt DATETIME, n INT); "
      "INSERT INTO adjusted VALUES (7, '2001-02-03 04:05:06', NULL)");
  TAdjustingQuery q;
  q.SetDatabase(Db.get());
  q.SQL()->SetText("SELECT id, dt, n FROM adjusted");
  q.Open();
  // Each read below must reach both overrides at least once.
  int number = q.ByNumber, field = q.ByField;
  auto reached = [&] {
    const bool both = q.ByNumber > number && q.ByField > field;
    number = q.ByNumber;
    field = q.ByField;
    return both;
  };
  EXPECT_EQ(q.FieldByName("id")->AsInteger(), 1007);
  EXPECT_TRUE(reached());
  EXPECT_EQ(q.FieldByName("id")->AsString(), "1007");
  EXPECT_TRUE(reached());
  EXPECT_TRUE(q.FieldByName("n")->IsNull());
  EXPECT_TRUE(reached());
  // The converted form: 2001-02-03 is day 36925 of the TDateTime scale, and
  // 04:05:06 is 14706 of the day's 86400 seconds.
  double dt = 0;
  ASSERT_TRUE(q.FieldByName("dt")->GetData(&dt, false));
  EXPECT_NEAR(dt, 36925.0 + 14706.0 / 86400.0, 1e-9);
  EXPECT_TRUE(reached());
  q.Close();
}

// A value reads as the state has it: the edit's value while editing (the
// memo's too), the row's value again after Cancel, and the posted value once
// the edit is posted. The browsed read and the memo's
// whole-value read take shorter roads than the other states.
TEST_F(QueryServer, ValuesReadAsTheStateHasThem) {
  Sql("CREATE TABLE st (id INT PRIMARY KEY, s VARCHAR(10), m TEXT, n INT); "
      "INSERT INTO st VALUES (1, 'one', 'memo one', NULL), (2, 'two', '', 5)");
  TMySQLQuery* q = NewQuery("SELECT id, s, m, n FROM st ORDER BY id");
  q->SetRequestLive(true);
  q->Open();
  TField* s = q->FieldByName("s");
  TField* m = q->FieldByName("m");
  TField* n = q->FieldByName("n");
  EXPECT_EQ(s->AsString(), "one");
  EXPECT_EQ(m->AsString(), "memo one");
  EXPECT_TRUE(n->IsNull());
  q->Edit();
  s->SetAsString("uno");
  m->SetAsString("memo uno");
  n->SetAsInteger(11);
  EXPECT_EQ(s->AsString(), "uno");
  EXPECT_EQ(m->AsString(), "memo uno");
  EXPECT_EQ(n->AsInteger(), 11);
  q->Cancel();
  EXPECT_EQ(s->AsString(), "one");
  EXPECT_EQ(m->AsString(), "memo one");
  EXPECT_TRUE(n->IsNull());
  // An empty memo is a value, not NULL; after a post the new text reads back.
  q->Next();
  EXPECT_FALSE(m->IsNull());
  EXPECT_EQ(m->AsString(), "");
  EXPECT_EQ(n->AsInteger(), 5);
  q->Edit();
  m->SetAsString("m2");
  n->Clear();
  q->Post();
  EXPECT_EQ(m->AsString(), "m2");
  EXPECT_TRUE(n->IsNull());
  EXPECT_EQ(Sql("SELECT m, IFNULL(n, 'null') FROM st WHERE id = 2"), "m2\tnull");
}

// A calculated field reads what the application's handler wrote for the
// row, and NULL for a row where it wrote nothing.
TEST_F(QueryServer, ACalculatedFieldReadsWhatItsHandlerWrote) {
  Sql("CREATE TABLE calc (id INT PRIMARY KEY); INSERT INTO calc VALUES (2), (5), (8)");
  TMySQLQuery* q = NewQuery("SELECT id FROM calc ORDER BY id");
  auto* id = new TIntegerField(q);
  id->SetFieldName("id");
  id->SetDataSet(q);
  auto* twice = new TIntegerField(q);
  twice->SetFieldName("twice");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(q);
  q->OnCalcFields = [&](TDataSet*) {
    if (id->AsInteger() != 5) twice->SetAsInteger(id->AsInteger() * 2);
  };
  q->Open();
  EXPECT_EQ(twice->AsInteger(), 4);
  q->Next();
  EXPECT_TRUE(twice->IsNull());
  q->Next();
  EXPECT_EQ(twice->AsString(), "16");
}

TEST_F(QueryServer, Decimal65x30ReadsExactlyThroughAsBcd) {
  // Both limits, and two neighbours that differ only in the 30th decimal: a
  // trip through a double would lose all of them.
  Sql("CREATE TABLE dec65 (id INT PRIMARY KEY, d DECIMAL(65,30)); INSERT INTO dec65 VALUES "
      "(1, 99999999999999999999999999999999999.999999999999999999999999999999), "
      "(2, -99999999999999999999999999999999999.999999999999999999999999999999), "
      "(3, 12345678901234567890123456789012345.123456789012345678901234567891), "
      "(4, 12345678901234567890123456789012345.123456789012345678901234567892), "
      "(5, -0.000000000000000000000000000001), (6, 0)");
  TMySQLQuery* q = NewQuery("SELECT id, d FROM dec65 ORDER BY id");
  q->Open();
  TField* d = q->FieldByName("d");
  EXPECT_EQ(d->DataType(), ftFMTBcd);
  const std::vector<std::string> expected = {
      "99999999999999999999999999999999999.999999999999999999999999999999",
      "-99999999999999999999999999999999999.999999999999999999999999999999",
      "12345678901234567890123456789012345.123456789012345678901234567891",
      "12345678901234567890123456789012345.123456789012345678901234567892",
      "-0.000000000000000000000000000001",
      "0"};
  std::vector<TBcd> read;
  for (const std::string& text : expected) {
    SCOPED_TRACE(text);
    ASSERT_FALSE(q->Eof());
    const TBcd b = d->AsBCD();
    EXPECT_EQ(BcdToStr(b), text);
    read.push_back(b);
    q->Next();
  }
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(BcdCompare(read[2], read[3]), -1);
  EXPECT_EQ(BcdCompare(read[1], read[0]), -1);
  EXPECT_EQ(BcdCompare(read[4], read[5]), -1);
}

TEST_F(QueryServer, AQueryOverAnotherDatabasesTableWritesByThatTablesKey) {
  const std::string other = tarn_test::UniqueSchemaName("keys");
  std::string error;
  ASSERT_TRUE(tarn_test::CreateSchema(other, &error)) << error;
  struct TDrop {
    std::string Name;
    ~TDrop() { tarn_test::DropSchema(Name); }
  } drop{other};
  // The same table name in both databases, keyed on different columns; a
  // repeats in the other database, so its key there is b alone.
  Sql("CREATE TABLE kt (a INT PRIMARY KEY, b INT, v INT); INSERT INTO kt VALUES (1, 10, 0), (2, 20, 0)");
  const auto made = MariadbClient("CREATE TABLE `" + other + "`.kt (a INT NOT NULL, b INT PRIMARY KEY, v INT); "
                                  "INSERT INTO `" + other + "`.kt VALUES (1, 10, 0), (1, 20, 0)");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The last: the first table after FROM is this database's kt, while every
  // column, and so the write, comes from the other one.
  const std::vector<std::string> statements = {
      "SELECT a, b, v FROM `" + other + "`.kt ORDER BY b", "SELECT a, b, v FROM " + other + ".kt ORDER BY b",
      "SELECT s.a, s.b, s.v FROM kt AS x JOIN `" + other + "`.kt AS s ON s.a = x.a ORDER BY s.b"};
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    TMySQLQuery* q = NewQuery(sql);
    q->SetRequestLive(true);
    q->Open();
    ASSERT_TRUE(q->CanModify());
    q->Next();
    ASSERT_EQ(q->FieldByName("b")->AsInteger(), 20);
    q->Edit();
    q->FieldByName("v")->SetAsInteger(q->FieldByName("v")->AsInteger() + 1);
    q->Post();
    q->Close();
  }
  EXPECT_EQ(Sql("SELECT b, v FROM `" + other + "`.kt ORDER BY b"), "10\t0\n20\t3");
  EXPECT_EQ(Sql("SELECT a, v FROM kt ORDER BY a"), "1\t0\n2\t0");
}

TEST_F(QueryServer, FieldDefinitionsDescribeTheColumns) {
  Sql("CREATE TABLE defs (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL, "
      "note VARCHAR(5) NULL, ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
      "price DECIMAL(9,2) NOT NULL, big BIGINT UNSIGNED) CHARACTER SET utf8mb4");
  TMySQLQuery* q = NewQuery("SELECT id, name, note, ts, price, big, 1 AS k, 2 AS k, 3 AS k FROM defs");
  // Read while closed: the definitions come without leaving the query open.
  q->FieldDefs()->Update();
  EXPECT_FALSE(q->Active());
  TFieldDefs* d = q->FieldDefs();
  ASSERT_EQ(d->Count(), 9);
  EXPECT_EQ(d->Items(0)->DataType(), ftAutoInc);
  EXPECT_FALSE(d->Items(0)->Required());
  EXPECT_EQ(d->Items(1)->DataType(), ftWideString);
  EXPECT_EQ(d->Items(1)->Size(), 20);
  EXPECT_TRUE(d->Items(1)->Required());
  EXPECT_FALSE(d->Items(2)->Required());
  EXPECT_FALSE(d->Items(3)->Required());  // the server fills a TIMESTAMP
  EXPECT_EQ(d->Items(4)->DataType(), ftFloat);  // precision up to 15: a double
  EXPECT_EQ(d->Items(5)->DataType(), ftLargeint);
  EXPECT_EQ(d->Items(6)->Name(), "k");
  EXPECT_EQ(d->Items(7)->Name(), "k_1");
  EXPECT_EQ(d->Items(8)->Name(), "k_2");
  for (Integer i = 0; i < d->Count(); ++i) EXPECT_EQ(d->Items(i)->FieldNo(), i + 1);
  EXPECT_EQ(Db->RefCount(), 0);
}

TEST_F(QueryServer, TextAfterSetNamesLatin1ReadsAsTheSameCharacters) {
  Sql("CREATE TABLE txt (s VARCHAR(10)) CHARACTER SET utf8mb4; "
      "INSERT INTO txt VALUES ('gr\xC3\xBC\xC3\x9F')");
  Db->Connect();
  ASSERT_TRUE(Db->GetUtf8Used());
  TMySQLQuery* names = NewQuery("SET NAMES latin1");
  names->ExecSQL();
  EXPECT_FALSE(Db->GetUtf8Used());
  TMySQLQuery* q = NewQuery("SELECT s FROM txt");
  q->Open();
  EXPECT_EQ(q->Fields()->Fields(0)->DataType(), ftString);
  EXPECT_EQ(q->Fields()->Fields(0)->AsString(), "gr\xC3\xBC\xC3\x9F");
}

// ---- navigation ---------------------------------------------------------------------------------

TEST_F(QueryServer, NavigationBookmarksAndRecordNumbers) {
  Sql("CREATE TABLE nav (id INT PRIMARY KEY); "
      "INSERT INTO nav SELECT seq FROM seq_1_to_10");
  TMySQLQuery* q = NewQuery("SELECT id FROM nav ORDER BY id");
  q->Open();
  auto id = [&] { return q->FieldByName("id")->AsInteger(); };
  EXPECT_TRUE(q->Bof());
  EXPECT_EQ(id(), 1);
  EXPECT_EQ(q->RecNo(), 1);
  EXPECT_EQ(q->RecordCount(), 10);
  q->Next();
  EXPECT_EQ(id(), 2);
  EXPECT_EQ(q->MoveBy(5), 5);
  EXPECT_EQ(id(), 7);
  EXPECT_EQ(q->RecNo(), 7);
  q->Prior();
  EXPECT_EQ(id(), 6);
  q->Last();
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(id(), 10);
  q->Next();
  EXPECT_TRUE(q->Eof());
  EXPECT_EQ(id(), 10);
  EXPECT_EQ(q->MoveBy(-20), -9);
  EXPECT_TRUE(q->Bof());
  EXPECT_EQ(id(), 1);
  q->SetRecNo(4);
  EXPECT_EQ(id(), 4);
  EXPECT_EQ(q->RecNo(), 4);
  q->SetRecNo(0);  // before the first row: the first row
  EXPECT_EQ(id(), 1);

  // A bookmark names its row also after the statement ran again.
  q->SetRecNo(8);
  const TBookmark mark = q->GetBookmark();
  ASSERT_FALSE(mark.empty());
  q->First();
  q->Refresh();
  EXPECT_TRUE(q->BookmarkValid(mark));
  q->GotoBookmark(mark);
  EXPECT_EQ(id(), 8);
  q->Close();
  q->Open();
  q->GotoBookmark(mark);
  EXPECT_EQ(id(), 8);
  const TBookmark first = (q->First(), q->GetBookmark());
  EXPECT_LT(q->CompareBookmarks(first, mark), 0);
  EXPECT_GT(q->CompareBookmarks(mark, first), 0);
  EXPECT_EQ(q->CompareBookmarks(mark, mark), 0);
  EXPECT_EQ(q->CompareBookmarks(TBookmark(), TBookmark()), 0);
  EXPECT_EQ(q->CompareBookmarks(mark, TBookmark()), -1);
  EXPECT_EQ(q->CompareBookmarks(TBookmark(), mark), 1);
  // A record number outside the rows leaves the position.
  q->SetRecNo(5);
  q->SetRecNo(99);
  EXPECT_EQ(id(), 5);

  // An empty result is at both ends.
  TMySQLQuery* e = NewQuery("SELECT id FROM nav WHERE id > 100");
  e->Open();
  EXPECT_TRUE(e->Bof());
  EXPECT_TRUE(e->Eof());
  EXPECT_TRUE(e->IsEmpty());
  EXPECT_EQ(e->RecordCount(), 0);
  EXPECT_TRUE(e->FieldByName("id")->IsNull());
}

TEST_F(QueryServer, TheBufferRingUnderADataLinkWithSeveralBuffers) {
  Sql("CREATE TABLE ring (id INT PRIMARY KEY); "
      "INSERT INTO ring SELECT seq FROM seq_1_to_12");
  TMySQLQuery* q = NewQuery("SELECT id FROM ring ORDER BY id");
  TDataSource src;
  src.SetDataSet(q);
  TGridLink grid;
  grid.SetBufferCount(5);
  grid.SetDataSource(&src);
  q->Open();
  ASSERT_TRUE(grid.Active());
  // The rows the window shows, as a grid paints them.
  auto window = [&] {
    std::vector<Integer> r;
    const Integer keep = grid.ActiveRecord();
    for (Integer i = 0; i < grid.RecordCount(); ++i) {
      grid.SetActiveRecord(i);
      r.push_back(q->FieldByName("id")->AsInteger());
    }
    grid.SetActiveRecord(keep);
    return r;
  };
  EXPECT_EQ(window(), (std::vector<Integer>{1, 2, 3, 4, 5}));
  EXPECT_EQ(grid.ActiveRecord(), 0);
  q->MoveBy(6);  // to id 7: the window scrolls
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 7);
  EXPECT_EQ(window(), (std::vector<Integer>{3, 4, 5, 6, 7}));
  EXPECT_EQ(grid.ActiveRecord(), 4);
  q->MoveBy(-3);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 4);
  EXPECT_EQ(window(), (std::vector<Integer>{3, 4, 5, 6, 7}));
  q->Last();
  EXPECT_EQ(window(), (std::vector<Integer>{8, 9, 10, 11, 12}));
  EXPECT_EQ(q->RecNo(), 12);
  q->SetRecNo(6);  // centred
  EXPECT_EQ(window(), (std::vector<Integer>{4, 5, 6, 7, 8}));
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 6);
  q->Close();
  EXPECT_FALSE(grid.Active());
}

// ---- result sets, fetching and preparing --------------------------------------------------------------

TEST_F(QueryServer, MultiResultsetNoChoosesAResultAndAMissingOneKeepsTheStatement) {
  // Made through a query: its body's semicolons are the server's business.
  NewQuery("CREATE PROCEDURE two() BEGIN SELECT 'first' AS r; "
           "SELECT 'second' AS r UNION ALL SELECT 'third'; END")
      ->ExecSQL();
  TMySQLQuery* q = NewQuery("CALL two()");
  q->Open();
  EXPECT_EQ(Column(q, "r"), (std::vector<String>{"first"}));
  EXPECT_EQ(q->GetAvailableResultsetCount(), 2);
  q->SetMultiResultsetNo(1);  // re-opens on the second result
  ASSERT_TRUE(q->Active());
  EXPECT_EQ(Column(q, "r"), (std::vector<String>{"second", "third"}));
  try {
    q->SetMultiResultsetNo(2);
    ADD_FAILURE() << "no exception";
  } catch (const ENoResultSet& e) {
    EXPECT_STREQ(e.what(), "Error creating cursor handle (MultiResultsetNo=2)");
  }
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->Handle(), nullptr);
  EXPECT_EQ(Db->RefCount(), 0);
  q->SetMultiResultsetNo(-1);  // ignored: the number stays
  EXPECT_EQ(q->MultiResultsetNo(), 2);
  q->SetMultiResultsetNo(0);
  q->Open();
  EXPECT_EQ(Column(q, "r"), (std::vector<String>{"first"}));

  // A prepared statement that gives no result stays prepared and runs again.
  Sql("CREATE TABLE hits (n INT)");
  TMySQLQuery* p = NewQuery("INSERT INTO hits VALUES (1)");
  p->Prepare();
  ASSERT_TRUE(p->Prepared());
  EXPECT_THROW(p->Open(), ENoResultSet);
  EXPECT_TRUE(p->Prepared());
  EXPECT_NE(p->Handle(), nullptr);
  EXPECT_THROW(p->Open(), ENoResultSet);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM hits"), "2");
  p->UnPrepare();
  EXPECT_EQ(p->Handle(), nullptr);
}

TEST_F(QueryServer, FetchOnDemandGivesTheRowsOfAStoredResult) {
  Sql("CREATE TABLE many (id INT PRIMARY KEY, s VARCHAR(10)); "
      "INSERT INTO many SELECT seq, CONCAT('r', seq) FROM seq_1_to_100");
  TMySQLQuery* stored = NewQuery("SELECT id, s FROM many ORDER BY id");
  stored->Open();
  const std::vector<String> want = Column(stored, "s");
  ASSERT_EQ(want.size(), 100u);
  TMySQLQuery* blocks = NewQuery("SELECT id, s FROM many ORDER BY id");
  blocks->Options()->SetFetchOnDemand(true);
  blocks->Options()->SetFetchRows(7);
  blocks->Open();
  EXPECT_EQ(Column(blocks, "s"), want);
  blocks->Close();
  blocks->Open();
  blocks->FetchAll();
  EXPECT_EQ(blocks->RecordCount(), 100);
  EXPECT_EQ(Column(blocks, "s"), want);
  EXPECT_THROW(blocks->Options()->SetFetchRows(9), EDatabaseError);  // open
}

TEST_F(QueryServer, PreparedAndUnpreparedRunsGiveTheSameValues) {
  Sql("CREATE TABLE pv (id INT PRIMARY KEY, d DOUBLE, dc DECIMAL(8,3), dt DATETIME, s VARCHAR(8), "
      "bu BIGINT UNSIGNED); "
      "INSERT INTO pv VALUES (1, 0.5, 12.345, '2020-05-06 07:08:09', 'x\xC3\xA9', 18446744073709551615), "
      "(2, NULL, -0.001, NULL, '', 0), (3, -1e300, 99999.999, '1000-01-01 00:00:00', 'z', 1)");
  const String text = "SELECT id, d, dc, dt, s, bu FROM pv WHERE id <= :top AND s <> :skip ORDER BY id";
  auto rows = [&](TMySQLQuery* q) {
    std::vector<String> r;
    q->First();
    while (!q->Eof()) {
      String line;
      for (Integer i = 0; i < q->Fields()->Count(); ++i)
        line += (q->Fields()->Fields(i)->IsNull() ? String("<null>") : q->Fields()->Fields(i)->AsString()) + "|";
      r.push_back(line);
      q->Next();
    }
    return r;
  };
  TMySQLQuery* plain = NewQuery(text);
  plain->ParamByName("top")->SetAsInteger(3);
  plain->ParamByName("skip")->SetAsString("z");
  plain->Open();
  const std::vector<String> want = rows(plain);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0], "1|0.5|12.345|2020-05-06 07:08:09|x\xC3\xA9|18446744073709551615|");
  TMySQLQuery* prep = NewQuery(text);
  prep->ParamByName("top")->SetAsInteger(3);
  prep->ParamByName("skip")->SetAsString("z");
  prep->Prepare();
  ASSERT_TRUE(prep->Prepared());
  EXPECT_NE(prep->StatementID(), 0);
  prep->Open();
  EXPECT_EQ(rows(prep), want);
  // Open again with another value: the same server statement.
  const Integer id = prep->StatementID();
  prep->Close();
  EXPECT_TRUE(prep->Prepared());
  prep->ParamByName("top")->SetAsInteger(1);
  prep->Open();
  EXPECT_EQ(rows(prep), std::vector<String>{want[0]});
  EXPECT_EQ(prep->StatementID(), id);
  EXPECT_THROW(prep->Prepare(), EDatabaseError);  // open

  // A name used twice binds at both places.
  TMySQLQuery* twice = NewQuery("SELECT COUNT(*) AS n FROM pv WHERE id >= :v AND id <= :v + 1");
  twice->ParamByName("v")->SetAsInteger(2);
  twice->Prepare();
  twice->Open();
  EXPECT_EQ(twice->FieldByName("n")->AsInteger(), 2);
}

TEST_F(QueryServer, AReopenedQueryKeepsItsFieldsOnlyWhileTheColumnsStayTheSame) {
  Sql("CREATE TABLE ro (id INT PRIMARY KEY, s VARCHAR(20) NOT NULL, d DECIMAL(8,2)); "
      "INSERT INTO ro VALUES (1, 'one', 1.25), (2, 'two', NULL)");
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "not prepared");
    Sql("DELETE FROM ro WHERE id > 2; ALTER TABLE ro MODIFY s VARCHAR(20) NOT NULL, MODIFY d DECIMAL(8,2)");
    TMySQLQuery* q = NewQuery("SELECT id, s, d FROM ro WHERE id = :id");
    q->ParamByName("id")->SetAsInteger(1);
    if (prepared) q->Prepare();
    q->Open();
    TField* s = q->FieldByName("s");
    EXPECT_EQ(s->AsString(), "one");
    q->Close();
    // Closed, a query shows no default fields, as before.
    EXPECT_EQ(q->Fields()->Count(), 0);
    q->ParamByName("id")->SetAsInteger(2);
    q->Open();
    EXPECT_EQ(q->FieldByName("s"), s);
    EXPECT_EQ(s->DataSet(), q);
    EXPECT_EQ(s->AsString(), "two");
    EXPECT_TRUE(q->FieldByName("d")->IsNull());
    EXPECT_EQ(q->FieldDefs()->Count(), 3);
    q->Close();

    // Other columns for the same text: definitions and fields are new and
    // hold the wider values.
    Sql("ALTER TABLE ro MODIFY s VARCHAR(40) NOT NULL, MODIFY d DECIMAL(10,4); "
        "INSERT INTO ro VALUES (3, REPEAT('w', 40), 123456.7891)");
    q->ParamByName("id")->SetAsInteger(3);
    q->Open();
    TField* wide = q->FieldByName("s");
    EXPECT_EQ(wide->Size(), 40);
    EXPECT_EQ(wide->AsString(), std::string(40, 'w'));
    EXPECT_EQ(q->FieldByName("d")->AsString(), "123456.7891");
    q->Close();

    // Another text: its own columns.
    if (prepared) q->UnPrepare();
    q->SQL()->SetText("SELECT s AS t FROM ro WHERE id = 1");
    q->Open();
    ASSERT_EQ(q->Fields()->Count(), 1);
    EXPECT_EQ(q->Fields()->Fields(0)->FieldName(), "t");
    EXPECT_EQ(q->Fields()->Fields(0)->AsString(), "one");
    EXPECT_EQ(q->FieldDefs()->Count(), 1);
    q->Close();
  }
}

TEST_F(QueryServer, ExecSqlReportsRowsAffectedAndLeavesTheQueryClosed) {
  Sql("CREATE TABLE ex (id INT PRIMARY KEY, n INT); "
      "INSERT INTO ex SELECT seq, 0 FROM seq_1_to_5");
  TMySQLQuery* q = NewQuery("UPDATE ex SET n = n + 1 WHERE id > :from");
  q->ParamByName("from")->SetAsInteger(2);
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 3);
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->Handle(), nullptr);
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(Db->RefCount(), 0);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(n ORDER BY id) FROM ex"), "0,0,1,1,1");
  // Prepared: executed, then unprepared.
  q->ParamByName("from")->SetAsInteger(3);
  q->Prepare();
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->Handle(), nullptr);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(n ORDER BY id) FROM ex"), "0,0,1,2,2");
  // A server error raises with its number and text; the query stays usable.
  TMySQLQuery* bad = NewQuery("UPDATE missing_table SET n = 1");
  try {
    bad->ExecSQL();
    ADD_FAILURE() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1146);
    EXPECT_NE(String(e.what()).find("missing_table"), String::npos);
  }
  EXPECT_EQ(bad->Handle(), nullptr);
  EXPECT_EQ(Db->RefCount(), 0);
  try {
    NewQuery("")->ExecSQL();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No SQL statement available");
  }
}

// ---- master and detail ------------------------------------------------------------------------------

TEST_F(QueryServer, ADetailQueryFollowsItsMaster) {
  Sql("CREATE TABLE m (id INT PRIMARY KEY); INSERT INTO m VALUES (1), (2), (3); "
      "CREATE TABLE d (mid INT, v VARCHAR(5)); "
      "INSERT INTO d VALUES (1, 'a'), (1, 'b'), (2, 'c'), (3, 'd'), (3, 'e'), (3, 'f')");
  TMySQLQuery* master = NewQuery("SELECT id FROM m ORDER BY id");
  TDataSource src;
  src.SetDataSet(master);
  TMySQLQuery* detail = NewQuery("SELECT v FROM d WHERE mid = :id ORDER BY v");
  detail->SetDataSource(&src);
  master->Open();
  detail->Open();
  EXPECT_EQ(Column(detail, "v"), (std::vector<String>{"a", "b"}));
  master->Next();
  EXPECT_EQ(Column(detail, "v"), (std::vector<String>{"c"}));
  master->Last();
  EXPECT_EQ(Column(detail, "v"), (std::vector<String>{"d", "e", "f"}));
  EXPECT_FALSE(detail->ParamByName("id")->Bound());
  // The master closes and opens again: the detail follows its first row.
  master->Close();
  EXPECT_TRUE(detail->Active());
  master->Open();
  EXPECT_EQ(Column(detail, "v"), (std::vector<String>{"a", "b"}));
  std::vector<TField*> mf, df;
  detail->GetDetailLinkFields(mf, df);
  ASSERT_EQ(mf.size(), 1u);
  EXPECT_EQ(mf[0], master->FieldByName("id"));
  EXPECT_TRUE(df.empty());
  // A link back to the detail itself is refused.
  TDataSource back;
  back.SetDataSet(detail);
  EXPECT_THROW(master->SetDataSource(&back), EDatabaseError);
  EXPECT_EQ(master->DataSource(), nullptr);
}

// ---- connection use -------------------------------------------------------------------------------------

TEST_F(QueryServer, TheConnectionClosesWithItsLastUserWithoutKeepConnection) {
  Db->SetKeepConnection(false);
  TMySQLQuery* a = NewQuery("SELECT 1 AS one");
  TMySQLQuery* b = NewQuery("SELECT 2 AS two");
  a->Open();
  EXPECT_TRUE(Db->Connected());
  EXPECT_EQ(Db->RefCount(), 1);
  b->Open();
  EXPECT_EQ(Db->RefCount(), 2);
  a->Close();
  EXPECT_TRUE(Db->Connected());
  EXPECT_EQ(Db->RefCount(), 1);
  b->Close();
  EXPECT_FALSE(Db->Connected());
  EXPECT_EQ(Db->RefCount(), 0);
  // Preparing is a use of its own, kept across opens.
  a->Prepare();
  EXPECT_TRUE(Db->Connected());
  EXPECT_EQ(Db->RefCount(), 1);
  a->Open();
  a->Close();
  EXPECT_TRUE(Db->Connected());
  a->UnPrepare();
  EXPECT_FALSE(Db->Connected());
  // Closing the database closes its datasets and releases their handles.
  a->Open();
  b->Prepare();
  Db->Close();
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(a->Handle(), nullptr);
  EXPECT_FALSE(b->Prepared());
  EXPECT_EQ(b->Handle(), nullptr);
  EXPECT_EQ(Db->RefCount(), 0);
}

TEST_F(QueryServer, AQueryFreedWhileOpenOrPreparedHandsItsUseBack) {
  // A plain delete (the destructor closes) and FreeComponent (closed in
  // BeforeDestruction, where the overrides still run).
  auto* a = new TMySQLQuery;
  a->SetDatabase(Db.get());
  a->SQL()->SetText("SELECT 1 AS one");
  a->Open();
  auto* b = new TMySQLQuery;
  b->SetDatabase(Db.get());
  b->SQL()->SetText("SELECT 2 AS two");
  b->Prepare();
  b->Open();
  EXPECT_EQ(Db->RefCount(), 2);
  EXPECT_EQ(Db->DataSetCount(), 2);
  delete a;
  EXPECT_EQ(Db->RefCount(), 1);
  FreeComponent(b);
  EXPECT_EQ(Db->RefCount(), 0);
  EXPECT_EQ(Db->DataSetCount(), 0);
  EXPECT_TRUE(Db->Connected());
}

TEST_F(QueryServer, AFailedConnectReachesTheOpen) {
  Db->SetUserPassword(Server().password + "x");
  TMySQLQuery* q = NewQuery("SELECT 1 AS one");
  try {
    q->Open();
    ADD_FAILURE() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1045);
  }
  EXPECT_FALSE(q->Active());
  // Handled by OnConnectionFailure: the open still fails, clearly, and no
  // use is counted on the closed connection.
  int failures = 0;
  Db->OnConnectionFailure = [&](TMySQLDatabase*, const String&) { ++failures; };
  try {
    q->Open();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed database");
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(Db->RefCount(), 0);
  EXPECT_FALSE(q->Active());
}

TEST_F(QueryServer, ADatabaseFreedBeforeItsQueryLeavesNoReference) {
  TMySQLQuery* q = NewQuery("SELECT 1 AS one");
  q->Prepare();
  q->Open();
  Db.reset();
  EXPECT_EQ(q->Database(), nullptr);
  EXPECT_FALSE(q->Active());
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->Handle(), nullptr);
  EXPECT_THROW(q->Open(), EDatabaseError);
}

// ---- form files ---------------------------------------------------------------------------------------

TEST_F(QueryServer, FormRoundTripOfADatabaseWithAQuery) {
  Sql("CREATE TABLE ft (id INT PRIMARY KEY, s VARCHAR(5)); INSERT INTO ft VALUES (1, 'a'), (2, 'b')");
  static const bool registered = [] {
    RegisterClass<TQueryForm>("TComponent");
    return true;
  }();
  (void)registered;
  TQueryForm form(nullptr);
  form.SetName("Form");
  auto* db = new TMySQLDatabase(&form);
  db->SetName("Db");
  UseAccount(*db);
  auto* q = new TMySQLQuery(&form);
  q->SetName("Q");
  q->SetDatabase(db);
  q->SQL()->SetText("SELECT s FROM ft WHERE id = :id");
  q->ParamByName("id")->SetAsInteger(2);
  q->Options()->SetFetchRows(40);
  q->Open();
  ASSERT_TRUE(db->Connected());
  const String text = WriteComponentToText(&form);
  EXPECT_EQ(text.find(Server().password), String::npos) << text;
  EXPECT_NE(text.find("ParamData"), String::npos) << text;
  EXPECT_NE(text.find("Database = Db"), String::npos) << text;
  EXPECT_NE(text.find("Options.FetchRows = 40"), String::npos) << text;
  EXPECT_NE(text.find("Active = True"), String::npos) << text;
  EXPECT_EQ(text.find("object Q"), text.rfind("object Q"));
  EXPECT_LT(text.find("object Db"), text.find("object Q"));
  q->Close();

  // Read back, with the password given again (it was not stored): the
  // database connects in Loaded before the query opens.
  String withPassword = text;
  String quoted;
  for (char c : Server().password) quoted += c == '\'' ? String("''") : String(1, c);
  const size_t at = withPassword.find("  end\n  object Q");
  ASSERT_NE(at, String::npos) << text;
  withPassword.insert(at, "    UserPassword = '" + quoted + "'\n");
  std::unique_ptr<TComponent> back(CreateComponentFromText(withPassword, nullptr));
  auto* db2 = dynamic_cast<TMySQLDatabase*>(back->FindComponent("Db"));
  auto* q2 = dynamic_cast<TMySQLQuery*>(back->FindComponent("Q"));
  ASSERT_NE(db2, nullptr);
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->Database(), db2);
  EXPECT_TRUE(db2->Connected());
  ASSERT_TRUE(q2->Active());
  EXPECT_EQ(q2->ParamByName("id")->AsInteger(), 2);
  EXPECT_EQ(q2->Options()->FetchRows(), 40);
  EXPECT_EQ(q2->FieldByName("s")->AsString(), "b");
  EXPECT_EQ(q2->Text(), "SELECT s FROM ft WHERE id = ?");
}

}  // namespace
