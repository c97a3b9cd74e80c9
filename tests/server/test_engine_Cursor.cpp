// The cursor handle against the real server, through the engine's calls:
// table opens, multiple result sets, server-prepared statements, statements
// without a result, re-reading after another session's changes,
// fetch-on-demand and its second connection, cloning, trace points, and a
// cursor that outlives its connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client/uWyreClient.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess.h"
#include "hook/TarnMonitorHook.h"
#include "tests/support/EngineServer.h"

using namespace tarn;
using tarn_test::Server;

namespace {

// ---- a trace hook that keeps what passed the gate --------------------------------------

struct TTraced {
  TTraceEntryPoint Entry;
  TNativeDataSet* DataSet;
  bool Success;
  String Limit;  // the cursor's limit lines at the call
};

class TRecordingHook : public TTarnMonitorHook {
 public:
  std::vector<TTraced> Calls;

 protected:
  void Traced(const TTraceCall& Call) override {
    String limit;
    if (Call.DataSet != nullptr)
      for (Integer i = 0; i < Call.DataSet->LimitClause->Count(); ++i)
        limit += Call.DataSet->LimitClause->Strings(i);
    Calls.push_back({Call.Entry, Call.DataSet, Call.Success, limit});
  }
};

// Installed before anything asks for the hook.
[[maybe_unused]] const bool kHookInstalled = [] {
  SetMonitorHookFactory([] { return std::make_unique<TRecordingHook>(); });
  return true;
}();

// Listens to the cursor's trace kinds while it lives.
class TTraceListener {
 public:
  TTraceListener() : FHook(static_cast<TRecordingHook*>(MonitorHook())) {
    IncMonitorCount();
    RegisterTraceFlags(kFlags);
    FHook->Calls.clear();
  }
  ~TTraceListener() {
    UnregisterTraceFlags(kFlags);
    DecMonitorCount();
  }
  std::vector<TTraced>& Calls() { return FHook->Calls; }

 private:
  static inline const TMySQLTraceFlags kFlags =
      TMySQLTraceFlags().Include(tfQPrepare).Include(tfQExecute).Include(tfQFetch);
  TRecordingHook* FHook;
};

// ---- helpers ---------------------------------------------------------------------------------

// A plain client of its own (another session), without a default database.
std::unique_ptr<TMysqlClient> OtherSession() {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(5);
  c->setfcompress(false);
  EXPECT_TRUE(c->Connect(Server().host, Server().user, Server().password, "",
                         static_cast<Cardinal>(Server().port), "", false, 0))
      << c->GetLastError();
  return c;
}

String FirstValue(TMysqlClient& C, const String& SQL) {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(C.Query(SQL, true, ok));
  EXPECT_TRUE(ok) << SQL << ": " << C.GetLastError();
  if (!ok || !r || r->RecordCount() == 0) return "<none>";
  r->First();
  const uint8_t* v = r->FieldValue(0);
  return v == nullptr ? "<null>" : String(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
}

class EngineCursor : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The schema is the suite's: each test starts without the others' objects.
    Exec("DROP TABLE IF EXISTS t, u, big, `we``ird`");
    Exec("DROP PROCEDURE IF EXISTS two");
    Exec("DROP PROCEDURE IF EXISTS big");
    Monitor = OtherSession();
  }

  // Large enough that the server is still sending when a reader stops.
  void MakeBig() {
    Exec("CREATE TABLE big (id INT PRIMARY KEY, s VARCHAR(200))");
    Exec("INSERT INTO big SELECT seq, REPEAT('x', 200) FROM seq_1_to_100000");
  }

  Int64 RecCount(hDBICur Cur) { return static_cast<TNativeDataSet*>(Cur)->GetRecCount(); }

  // Sessions in this suite's schema, seen from the monitor session; waits up
  // to 5 s for Expected (a killed session takes a moment to go).
  int Sessions(int Expected) {
    int n = -1;
    for (int i = 0; i < 100; ++i) {
      n = std::stoi(FirstValue(*Monitor,
                               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                                   Schema() + "' AND COMMAND <> 'Killed'"));
      if (n == Expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n;
  }

  std::unique_ptr<TMysqlClient> Monitor;
};

// ---- opening tables --------------------------------------------------------------------------

TEST_F(EngineCursor, TableOpensWithAllRowsInOrder) {
  MakeTable("t", 3);
  hDBICur cur = OpenTable("t");
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(AllIds(cur), (std::vector<Int64>{1, 2, 3}));
  // Once open, the table is named with the database it was opened in.
  EXPECT_EQ(static_cast<TNativeDataSet*>(cur)->GetSQLClause(), "SELECT * FROM `" + Schema() + "`.`t`");
  EXPECT_EQ(Conn()->Tables->IndexOf(static_cast<TNativeDataSet*>(cur)), 0);
  Free(cur);
  EXPECT_EQ(Conn()->Tables->GetCount(), 0);
}

TEST_F(EngineCursor, QualifiedAndQuotedTableNames) {
  Exec("CREATE TABLE `we``ird` (id INT)");
  Exec("INSERT INTO `we``ird` VALUES (7)");
  for (const String& name : {Schema() + ".we`ird", String("we`ird")}) {
    hDBICur cur = OpenTable(name);
    ASSERT_NE(cur, nullptr) << name;
    EXPECT_EQ(AllIds(cur), std::vector<Int64>{7}) << name;
    Free(cur);
  }
}

TEST_F(EngineCursor, TableWithIndexNameReadsTheStructureFirst) {
  MakeTable("t", 3);
  TTraceListener trace;
  hDBICur cur = OpenTable("t", false, 25, "PRIMARY");
  ASSERT_NE(cur, nullptr);
  std::vector<String> limits;
  for (const TTraced& c : trace.Calls())
    if (c.Entry == tepSQLExecute && c.DataSet == cur) {
      limits.push_back(c.Limit);
      EXPECT_TRUE(c.Success);
    }
  EXPECT_EQ(limits, (std::vector<String>{"LIMIT 0", ""}));
  EXPECT_EQ(static_cast<TNativeDataSet*>(cur)->FLimit, -1);
  EXPECT_EQ(AllIds(cur), (std::vector<Int64>{1, 2, 3}));
  Free(cur);
}

TEST_F(EngineCursor, TraceOfOpenAndFetches) {
  MakeTable("t", 2);
  TTraceListener trace;
  hDBICur cur = OpenTable("t");
  AllIds(cur);
  std::vector<TTraceEntryPoint> entries;
  for (const TTraced& c : trace.Calls())
    if (c.DataSet == cur) entries.push_back(c.Entry);
  EXPECT_EQ(entries, (std::vector<TTraceEntryPoint>{tepSQLExecute, tepSQLFetch, tepSQLFetch}));
  trace.Calls().clear();
  DBIResult st = 0;
  EXPECT_EQ(Query("SELECT * FROM nosuch", 0, &st), nullptr);
  EXPECT_EQ(st, DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1146);
  ASSERT_FALSE(trace.Calls().empty());
  EXPECT_EQ(trace.Calls().back().Entry, tepSQLExecute);
  EXPECT_FALSE(trace.Calls().back().Success);
  Free(cur);
}

// ---- multiple result sets ----------------------------------------------------------------

TEST_F(EngineCursor, ResultSetChosenByNumber) {
  Exec("CREATE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
  struct Case {
    const char* SQL;
    Integer No;
    bool Open;
    Int64 Value;  // first column of the first row
    Integer Available;
  } cases[] = {
      {"CALL two()", 0, true, 1, 2},
      {"CALL two()", 1, true, 2, 2},
      {"CALL two()", 2, false, 0, 2},
      {"SELECT 1; SELECT 2", 0, true, 1, 2},
      {"SELECT 1; SELECT 2", 1, true, 2, 2},
      {"SET @x = 1; SELECT 5; DO 1", 0, true, 5, 1},  // replies without rows do not count
  };
  for (const Case& c : cases) {
    DBIResult st = 0;
    hDBICur cur = Query(c.SQL, c.No, &st);
    EXPECT_EQ(st, 0) << c.SQL << " " << c.No << ": " << Engine.MessageStatus();
    EXPECT_EQ(cur != nullptr, c.Open) << c.SQL << " " << c.No;
    if (cur != nullptr) {
      TBytes buf = Buffer(cur);
      ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
      EXPECT_EQ(IntField(cur, buf), c.Value) << c.SQL << " " << c.No;
      EXPECT_EQ(static_cast<TNativeDataSet*>(cur)->FAvailableResultsetCount, c.Available);
      Free(cur);
    }
    // The rest of the reply was read: the connection takes the next command.
    bool ok = false;
    String v;
    EXPECT_EQ(Engine.SelectStringDirect(Db, "SELECT 42", ok, v, 0), 0) << c.SQL;
    EXPECT_EQ(v, "42");
  }
}

// ---- server-prepared statements ------------------------------------------------------------

TEST_F(EngineCursor, PreparedStatementRunsAgainInTheSameResult) {
  MakeTable("t", 3);
  hDBIStmt st = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, st, ""), 0);
  auto* ds = static_cast<TNativeDataSet*>(st);
  ASSERT_EQ(Engine.QPrepare(st, "SELECT id FROM t WHERE id > 1 ORDER BY id"), 0);
  ASSERT_EQ(Engine.SendPrepareQuery(st), 0) << Engine.MessageStatus();
  ds->FIsPrepare = true;  // as the dataset's SetPrepared does
  // Fetch-on-demand does not apply: the statement lives on the main connection.
  ds->FFetchOnDemand = true;
  ds->FFetchRows = 1;
  TMysqlResult* prepared = ds->FStatement.get();
  ASSERT_NE(prepared, nullptr);
  EXPECT_NE(ds->GetStatementId(), 0);

  hDBICur cur = nullptr;
  ASSERT_EQ(Engine.QExec(st, &cur), 0) << Engine.MessageStatus();
  ASSERT_EQ(cur, st);
  EXPECT_EQ(ds->FAdditionalConnection, nullptr);
  EXPECT_EQ(AllIds(cur), (std::vector<Int64>{2, 3}));

  ASSERT_EQ(Engine.ClosePreparedDataSet(cur), 0);
  EXPECT_EQ(ds->FStatement.get(), prepared);
  EXPECT_EQ(RecCount(cur), 0);
  Exec("INSERT INTO t VALUES (4, 'r4')");
  ASSERT_EQ(Engine.QExec(st, &cur), 0) << Engine.MessageStatus();
  EXPECT_EQ(ds->FStatement.get(), prepared);
  EXPECT_EQ(AllIds(cur), (std::vector<Int64>{2, 3, 4}));

  ASSERT_EQ(Engine.UnPrepareQuery(st, ds->GetStatementId()), 0);
  ds->CloseTable();
  EXPECT_EQ(Engine.QExec(st, &cur), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1243);  // unknown prepared statement handler
  EXPECT_EQ(Engine.QFree(st), 0);
}

TEST_F(EngineCursor, PrepareErrorIsReported) {
  hDBIStmt st = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, st, ""), 0);
  ASSERT_EQ(Engine.QPrepare(st, "SELEKT 1"), 0);
  EXPECT_EQ(Engine.SendPrepareQuery(st), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1064);
  EXPECT_EQ(Engine.QFree(st), 0);
}

// ---- statements without a result -----------------------------------------------------------

TEST_F(EngineCursor, ExecuteKeepsAffectedRowsAndTheTextOfAFailure) {
  MakeTable("t", 3);
  hDBIStmt st = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, st, ""), 0);
  auto* ds = static_cast<TNativeDataSet*>(st);
  ASSERT_EQ(Engine.QPrepare(st, "UPDATE t SET s = 'x' WHERE id <= 2"), 0);
  ASSERT_EQ(Engine.QExec(st, nullptr), 0) << Engine.MessageStatus();
  Integer affected = -1;
  Word len = 0;
  ASSERT_EQ(Engine.GetEngProp(st, 0x14, &affected, sizeof affected, len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(affected, 2);
  EXPECT_EQ(ds->SQLQuery, "");  // rebuilt before the next execution

  ASSERT_EQ(Engine.QPrepare(st, "UPDATE u SET s = 'y'"), 0);
  EXPECT_EQ(Engine.QExec(st, nullptr), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1146);
  EXPECT_EQ(ds->SQLQuery, "UPDATE u SET s = 'y'");
  MakeTable("u", 1);
  EXPECT_EQ(Engine.QExec(st, nullptr), 0) << Engine.MessageStatus();  // the retry
  EXPECT_EQ(ds->FAffectedRows, 1);

  // Every result of a multi-statement text is read.
  ASSERT_EQ(Engine.QPrepare(st, "UPDATE t SET s = 'z'; SELECT 1; DELETE FROM t WHERE id = 3"), 0);
  EXPECT_EQ(Engine.QExec(st, nullptr), 0) << Engine.MessageStatus();
  bool ok = false;
  String v;
  ASSERT_EQ(Engine.SelectStringDirect(Db, "SELECT COUNT(*) FROM t", ok, v, 0), 0);
  EXPECT_EQ(v, "2");
  EXPECT_EQ(Engine.QFree(st), 0);
}

// ---- re-reading ---------------------------------------------------------------------------------

TEST_F(EngineCursor, ForceRereadAfterAnotherSessionDeletedRows) {
  MakeTable("t", 5);
  hDBICur cur = OpenTable("t");
  TBytes buf = Buffer(cur);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  ASSERT_EQ(IntField(cur, buf), 5);

  FirstValue(*Monitor, "DELETE FROM " + Schema() + ".t WHERE id > 2");
  ASSERT_EQ(Engine.ForceReread(cur), 0) << Engine.MessageStatus();
  Integer n = -1;
  EXPECT_EQ(Engine.GetRecordCount(cur, n), 0);
  EXPECT_EQ(n, 2);
  std::fill(buf.begin(), buf.end(), 0);
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  EXPECT_EQ(IntField(cur, buf), 1);  // the old row number is gone: the first row
  EXPECT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  EXPECT_EQ(IntField(cur, buf), 2);
  // Re-opened, the table cursor is one of the connection's open tables again.
  EXPECT_GE(Conn()->Tables->IndexOf(static_cast<TNativeDataSet*>(cur)), 0);

  // A row that is still there stays current.
  FirstValue(*Monitor, "INSERT INTO " + Schema() + ".t VALUES (9, 'r9')");
  ASSERT_EQ(Engine.ForceRecordReread(cur, buf.data()), 0);
  EXPECT_EQ(IntField(cur, buf), 2);
  Free(cur);
}

// ---- fetch-on-demand ---------------------------------------------------------------------------

TEST_F(EngineCursor, FetchOnDemandReadsBlocksOverASecondConnection) {
  MakeTable("t", 60);
  ASSERT_EQ(Sessions(1), 1);
  hDBICur cur = OpenTable("t", true, 25);
  ASSERT_NE(cur, nullptr);
  auto* ds = static_cast<TNativeDataSet*>(cur);
  ASSERT_NE(ds->FAdditionalConnection, nullptr);
  EXPECT_EQ(ds->CurrentClient(), ds->FAdditionalConnection.get());
  EXPECT_EQ(Sessions(2), 2);

  // Blocks of 25, 25 and 10: the stored count grows as the reading passes.
  TBytes buf = Buffer(cur);
  std::vector<Int64> countAt;
  std::vector<Int64> ids;
  Engine.SetToBegin(cur);
  countAt.push_back(RecCount(cur));
  while (Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr) == 0) {
    ids.push_back(IntField(cur, buf));
    if (ids.size() == 25 || ids.size() == 26 || ids.size() == 51) countAt.push_back(RecCount(cur));
  }
  EXPECT_EQ(countAt, (std::vector<Int64>{25, 25, 50, 60}));
  ASSERT_EQ(ids.size(), 60u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<Int64>(i + 1));

  // Every re-open makes a new copy and ends the old one.
  const Cardinal first = ds->FAdditionalConnection->GetThreadId();
  ASSERT_EQ(Engine.ForceReread(cur), 0) << Engine.MessageStatus();
  ASSERT_NE(ds->FAdditionalConnection, nullptr);
  EXPECT_NE(ds->FAdditionalConnection->GetThreadId(), first);
  // Back on the old row number as far as the first block reaches (row 26),
  // which takes the second block.
  EXPECT_EQ(RecCount(cur), 50);
  EXPECT_EQ(Sessions(2), 2);

  // Closed half-read: the copy goes, and its locks with it.
  ds->CloseTable();
  EXPECT_EQ(ds->FAdditionalConnection, nullptr);
  EXPECT_EQ(Sessions(1), 1);
  Exec("TRUNCATE TABLE t");
  Free(cur);
}

TEST_F(EngineCursor, FetchOnDemandCopyEndsWithTheCursor) {
  MakeTable("t", 60);
  hDBICur cur = OpenTable("t", true, 25);
  ASSERT_EQ(Sessions(2), 2);
  Free(cur);  // destroyed open and half-read
  EXPECT_EQ(Sessions(1), 1);
  Exec("TRUNCATE TABLE t");
}

TEST_F(EngineCursor, FetchOnDemandFollowsTheCurrentDatabase) {
  // The copy works where the main connection works now, not in the
  // configured database.
  const std::string other = tarn_test::UniqueSchemaName("fod");
  ASSERT_TRUE(tarn_test::CreateSchema(other));
  Exec("CREATE TABLE " + other + ".only_here (id INT)");
  Exec("INSERT INTO " + other + ".only_here VALUES (1), (2), (3)");
  ASSERT_EQ(Engine.SelectDb(Db, other), 0) << Engine.MessageStatus();
  hDBICur cur = OpenTable("only_here", true, 2);
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(AllIds(cur), (std::vector<Int64>{1, 2, 3}));
  Free(cur);
  ASSERT_EQ(Engine.SelectDb(Db, Schema()), 0);
  tarn_test::DropSchema(other);
}

TEST_F(EngineCursor, FetchOnDemandProcedureWithALargeFirstResult) {
  MakeTable("t", 60);
  Exec("CREATE PROCEDURE big() BEGIN SELECT id FROM t ORDER BY id; SELECT 'second' AS w; END");
  struct Case {
    Integer No;
    std::vector<Int64> Ids;
  } cases[] = {{0, {}}, {1, {}}};
  for (int i = 1; i <= 60; ++i) cases[0].Ids.push_back(i);
  for (const Case& c : cases) {
    hDBIStmt st = nullptr;
    ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, st, ""), 0);
    auto* ds = static_cast<TNativeDataSet*>(st);
    ds->FFetchOnDemand = true;  // the dataset's options
    ds->FFetchRows = 25;
    ds->SetResultsetNo(c.No);
    ASSERT_EQ(Engine.QPrepare(st, "CALL big()"), 0);
    hDBICur cur = nullptr;
    ASSERT_EQ(Engine.QExec(st, &cur), 0) << c.No << ": " << Engine.MessageStatus();
    ASSERT_NE(cur, nullptr);
    ASSERT_NE(ds->FAdditionalConnection, nullptr);
    if (c.No == 0) {
      EXPECT_EQ(AllIds(cur), c.Ids);
    } else {
      TBytes buf = Buffer(cur);
      ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
      EXPECT_EQ(TextField(cur, buf, 1), "second");
      EXPECT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_EOF);
      EXPECT_EQ(ds->FAvailableResultsetCount, 2);
    }
    Free(cur);
    EXPECT_EQ(Sessions(1), 1);
  }
  Exec("TRUNCATE TABLE t");
}

TEST_F(EngineCursor, ClosedHalfReadCursorHoldsNoLock) {
  MakeBig();
  hDBICur cur = OpenTable("big", true, 25);
  ASSERT_NE(cur, nullptr);
  TBytes buf = Buffer(cur);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  static_cast<TNativeDataSet*>(cur)->CloseTable();
  // With the reply still being sent the table would stay locked (the session
  // waits 2 s for it and then fails).
  Exec("TRUNCATE TABLE big");
  Free(cur);
}

TEST_F(EngineCursor, FetchOnDemandCopyKilledMidResultIsAnError) {
  MakeBig();
  hDBICur cur = OpenTable("big", true, 25);
  ASSERT_NE(cur, nullptr);
  auto* ds = static_cast<TNativeDataSet*>(cur);
  TBytes buf = Buffer(cur);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  ASSERT_TRUE(Monitor->Kill(ds->FAdditionalConnection->GetThreadId())) << Monitor->GetLastError();
  EXPECT_EQ(Sessions(1), 1);
  Int64 rows = 10;
  DBIResult st = 0;
  while ((st = Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr)) == 0) ++rows;
  EXPECT_EQ(st, DBIERR_NATIVE) << "after " << rows << " rows";
  EXPECT_NE(Engine.Status(), 0);
  EXPECT_LT(rows, 100000);
  // The error stays: the rows do not end quietly on a second try.
  EXPECT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_NATIVE);
  EXPECT_EQ(Engine.FetchAllData(cur), DBIERR_NATIVE);
  Free(cur);
}

// ---- cloning -------------------------------------------------------------------------------------

TEST_F(EngineCursor, CloneAndSetToCursor) {
  MakeTable("t", 4);
  hDBICur cur = OpenTable("t");
  TBytes buf = Buffer(cur);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  hDBICur clone = nullptr;
  ASSERT_EQ(Engine.CloneCursor(cur, true, false, clone), 0) << Engine.MessageStatus();
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone, cur);
  EXPECT_EQ(static_cast<TNativeDataSet*>(clone)->MasterCursor, cur);
  EXPECT_EQ(RecCount(clone), 4);

  TBytes cbuf = Buffer(clone);
  ASSERT_EQ(Engine.SetToCursor(clone, cur), 0);  // the clone goes where the source is
  ASSERT_EQ(Engine.GetRecord(clone, dbiNOLOCK, cbuf.data(), nullptr), 0);
  EXPECT_EQ(IntField(clone, cbuf), 3);

  Engine.SetToBegin(clone);
  ASSERT_EQ(Engine.GetNextRecord(clone, dbiNOLOCK, cbuf.data(), nullptr), 0);
  ASSERT_EQ(Engine.SetToCursor(cur, clone), 0);  // a clone positions nothing
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
  EXPECT_EQ(IntField(cur, buf), 3);
  EXPECT_EQ(Engine.SetToCursor(nullptr, cur), DBIERR_INVALIDHNDL);
  Free(clone);
  Free(cur);
}

// After the session selects a database with a namesake table, the cursor's
// first index read, its index switch and a clone all reach the table it opened.
TEST_F(EngineCursor, IndexesAndCloneOfAnOpenTableAfterSelectDb) {
  const std::string other = tarn_test::UniqueSchemaName("sel");
  ASSERT_TRUE(tarn_test::CreateSchema(other));
  Exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10), KEY by_v (v))");
  Exec("INSERT INTO t VALUES (1, 'c'), (2, 'b'), (3, 'a')");
  Exec("CREATE TABLE `" + other + "`.t (id INT PRIMARY KEY, v VARCHAR(10))");
  Exec("INSERT INTO `" + other + "`.t SELECT seq, 'x' FROM seq_1_to_5");
  hDBICur cur = OpenTable("t");
  ASSERT_NE(cur, nullptr);
  ASSERT_EQ(Engine.SelectDb(Db, other), 0) << Engine.MessageStatus();
  EXPECT_EQ(Engine.SwitchToIndex(cur, "by_v"), 0) << Engine.MessageStatus();
  EXPECT_EQ(AllIds(cur), (std::vector<Int64>{3, 2, 1}));
  hDBICur clone = nullptr;
  ASSERT_EQ(Engine.CloneCursor(cur, true, false, clone), 0) << Engine.MessageStatus();
  EXPECT_EQ(AllIds(clone), (std::vector<Int64>{3, 2, 1}));  // in the source's index order
  Free(clone);
  Free(cur);
  ASSERT_EQ(Engine.SelectDb(Db, Schema()), 0);
  tarn_test::DropSchema(other);
}

// ---- a cursor that outlives its connection -----------------------------------------------------

TEST_F(EngineCursor, CursorOutlivesItsConnection) {
  MakeTable("t", 60);
  // A query cursor, a fetch-on-demand query cursor and a closed table cursor:
  // none of them is among the open tables the connection frees.
  hDBICur query = Query("SELECT id FROM t");
  ASSERT_NE(query, nullptr);
  hDBIStmt fod = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, fod, ""), 0);
  static_cast<TNativeDataSet*>(fod)->FFetchOnDemand = true;
  static_cast<TNativeDataSet*>(fod)->FFetchRows = 25;
  ASSERT_EQ(Engine.QPrepare(fod, "SELECT id FROM t"), 0);
  hDBICur opened = nullptr;
  ASSERT_EQ(Engine.QExec(fod, &opened), 0) << Engine.MessageStatus();
  ASSERT_EQ(opened, fod);
  hDBICur table = OpenTable("t");
  static_cast<TNativeDataSet*>(table)->CloseTable();
  EXPECT_EQ(Sessions(2), 2);

  Forget(Db);
  ASSERT_EQ(Engine.CloseDatabase(Db), 0);
  Db = nullptr;
  EXPECT_EQ(Sessions(0), 0);  // the copy ended with the connection
  for (hDBICur c : {query, static_cast<hDBICur>(fod), table}) {
    auto* ds = static_cast<TNativeDataSet*>(c);
    EXPECT_EQ(ds->FConnect, nullptr);
    EXPECT_EQ(ds->CurrentClient(), nullptr);
    EXPECT_EQ(ds->FAdditionalConnection, nullptr);
    EXPECT_EQ(Engine.OpenTable(c), DBIERR_INVALIDHNDL);
    hDBICur none = nullptr;
    EXPECT_EQ(Engine.CloneCursor(c, false, false, none), DBIERR_INVALIDHNDL);
    EXPECT_EQ(Engine.QExec(c, nullptr), 0);  // nothing to run it on: nothing happens
    EXPECT_EQ(Engine.CloseCursor(c), 0);
  }
}

}  // namespace
