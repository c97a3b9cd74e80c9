// The write flow against a scripted server, the one place that shows the
// statements as sent: the refresh's own statement and how its replies are
// taken (a new row, another column count, no row, no result set), an UPDATE
// the server refuses or whose reply says it matched no row, a write whose
// reply was lost and one answered before the connection went, and the trace
// records of UPDATE and refresh.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/TarnExceptions.h"
#include "client/uWyreCT.h"
#include "client/uWyreErrors.h"
#include "engine/TarnAccess.h"
#include "hook/TarnMonitorHook.h"
#include "tests/fake/support/FakeEngine.h"
#include "tests/support/ClientPeer.h"
#include "tests/support/RecordingHook.h"

using namespace tarn_test;
using tarn::DBIERR_NATIVE;
using tarn::DBIERR_NONE;
using tarn::hDBICur;
using tarn::hDBIStmt;
using tarn::TMySQLEngine;
using tarn::TNativeDataSet;

namespace {

const String kSelect = "SELECT id, s FROM t";

// id INT NOT NULL PRIMARY KEY, s VARCHAR, both of table t.
void SendColumns(TFakeServer& S, int Count = 2) {
  S.Send(Bytes({Count}));
  S.Send(BuildColumnDef({.Name = "id", .Type = tarn::MYSQL_TYPE_LONG, .Length = 11,
                         .Flags = tarn::NOT_NULL_FLAG | tarn::PRI_KEY_FLAG, .Db = "d", .Table = "t"}));
  if (Count > 1) S.Send(BuildColumnDef({.Name = "s", .Length = 80, .Db = "d", .Table = "t"}));
  S.Send(BuildEOF());
}

void ExpectText(TFakeServer& S, const String& SQL) {
  S.ExpectCommand(tarn::COM_QUERY, [SQL](const TBytes& Data) { EXPECT_EQ(AsString(Data), SQL); });
}

// The cursor's SELECT answered by the rows (1, 'a') and (2, 'b').
void ExpectSelect(TFakeServer& S) {
  ExpectText(S, kSelect);
  SendColumns(S);
  S.Send(BuildTextRow({"1", "a"})).Send(BuildTextRow({"2", "b"})).Send(BuildEOF());
}

// The table's indexes: its primary key on id. The table is named with its
// columns' database, as the writes name it.
void ExpectShowIndex(TFakeServer& S, Word LastStatus = tarn::SERVER_STATUS_AUTOCOMMIT) {
  ExpectText(S, "SHOW INDEX FROM `d`.`t`");
  const char* names[] = {"Table", "Non_unique", "Key_name", "Seq_in_index", "Column_name",
                         "Collation", "Cardinality", "Sub_part", "Packed", "Null",
                         "Index_type", "Comment", "Index_comment"};
  S.Send(Bytes({13}));
  for (const char* n : names) S.Send(BuildColumnDef({.Name = n}));
  S.Send(BuildEOF());
  S.Send(BuildTextRow({"t", "0", "PRIMARY", "1", "id", "A", "2", nullptr, nullptr, "", "BTREE", "", ""}));
  S.Send(BuildEOF(0, LastStatus));
}

class FakeWrite : public ::testing::Test {
 public:
  void SetUp() override {
    ScriptLogin(Srv);
    ExpectSelect(Srv);
  }
  // Connects and opens the cursor as the script runs; Quits: the script
  // ends with the client's goodbye (not after the server closed).
  void Open(bool Quits = true) {
    if (Quits) Srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    Srv.Start();
    ASSERT_EQ(OpenFakeDatabase(Engine, Srv, Db, "d"), DBIERR_NONE) << Engine.MessageStatus();
    static_cast<tarn::TNativeConnect*>(Db)->FHandle->SetReconnect(false);
    ASSERT_EQ(Engine.QAlloc(Db, tarn::qrylangSQL, St, ""), DBIERR_NONE);
    DS = static_cast<TNativeDataSet*>(St);
    DS->FOMode = tarn::dbiREADWRITE;
    ASSERT_EQ(Engine.QPrepare(St, kSelect), DBIERR_NONE);
    ASSERT_EQ(Engine.QExec(St, &Cur), DBIERR_NONE) << Engine.MessageStatus();
    tarn::CURProps props;
    ASSERT_EQ(Engine.GetCursorProps(Cur, props), DBIERR_NONE);
    Rec.assign(props.iRecBufSize, 0);
  }
  void TearDown() override {
    if (St != nullptr) {
      EXPECT_EQ(Engine.QFree(St), DBIERR_NONE);
    }
    if (Db != nullptr) {
      EXPECT_EQ(Engine.CloseDatabase(Db), DBIERR_NONE);
    }
    Srv.Finish();
  }
  // The current row's s.
  String S() {
    EXPECT_EQ(Engine.GetRecord(Cur, tarn::dbiNOLOCK, Rec.data(), nullptr), DBIERR_NONE);
    char v[1024] = {};
    bool blank = true;
    EXPECT_EQ(Engine.GetField(Cur, 2, Rec.data(), v, blank), DBIERR_NONE);
    return blank ? "<null>" : String(v);
  }
  void ToSecondRow() {
    Engine.SetToBegin(Cur);
    ASSERT_EQ(Engine.GetNextRecord(Cur, tarn::dbiNOLOCK, Rec.data(), nullptr), DBIERR_NONE);
    ASSERT_EQ(Engine.GetNextRecord(Cur, tarn::dbiNOLOCK, Rec.data(), nullptr), DBIERR_NONE);
  }

  TFakeServer Srv;
  TMySQLEngine Engine{nullptr, nullptr};
  tarn::hDBIDb Db = nullptr;
  hDBIStmt St = nullptr;
  hDBICur Cur = nullptr;
  TNativeDataSet* DS = nullptr;
  TBytes Rec;
};

}  // namespace

// The key's first use reads the indexes; the query's SELECT is not run again.
void ExpectKeyLoad(TFakeServer& S) { ExpectShowIndex(S); }

// The refresh of the second row after the index list, whose reply ends with
// IndexStatus (an OK follows when it says more results exist).
void RefreshAfterIndexList(FakeWrite& T, Word IndexStatus) {
  ExpectShowIndex(T.Srv, IndexStatus);
  if (IndexStatus & tarn::SERVER_MORE_RESULTS_EXISTS) T.Srv.Send(BuildOK());
  ExpectText(T.Srv, "SELECT `id`, `s` FROM `d`.`t` WHERE `id`=2");
  SendColumns(T.Srv);
  T.Srv.Send(BuildTextRow({"2", "B2"})).Send(BuildEOF());
  T.Open();
  T.ToSecondRow();
  ASSERT_NO_THROW(T.DS->RefreshRecord(T.Rec.data(), ""));
  EXPECT_EQ(T.S(), "B2");
}

TEST_F(FakeWrite, RefreshSelectsTheOwnColumnsByKeyAndTakesTheRow) {
  RefreshAfterIndexList(*this, tarn::SERVER_STATUS_AUTOCOMMIT);
}

// A server may say more results follow the index list: they are read with
// it, so that the refresh after it is not refused as out of step.
TEST_F(FakeWrite, ResultsPendingAfterTheIndexListAreReadWithIt) {
  RefreshAfterIndexList(*this, tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_MORE_RESULTS_EXISTS);
}

// An index statement whose reply says more results follow: they are read
// with it, and a failure among them is raised.
TEST_F(FakeWrite, IndexDdlReadsEveryResultAndRaisesALaterFailure) {
  const Word more = tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_MORE_RESULTS_EXISTS;
  auto expectDrop = [this] {
    Srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& Data) {
      EXPECT_EQ(AsString(Data).rfind("DROP INDEX `i` ON ", 0), 0u) << AsString(Data);
    });
  };
  expectDrop();
  Srv.Send(BuildOK(0, 0, more)).Send(BuildOK());
  expectDrop();
  Srv.Send(BuildOK(0, 0, more)).Send(BuildErr(1146, "Table 'd.t' doesn't exist", "42S02"));
  ExpectText(Srv, "DO 1");
  Srv.Send(BuildOK());
  Open();
  EXPECT_NO_THROW(DS->DeleteIndex("i", ""));
  try {
    DS->DeleteIndex("i", "");
    ADD_FAILURE() << "the later failure was not raised";
  } catch (const tarn::EMySQLException& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1146u);
  }
  bool ok = false;
  std::unique_ptr<tarn::TMysqlResult> r(
      static_cast<tarn::TNativeConnect*>(Db)->FHandle->Query("DO 1", true, ok));
  EXPECT_TRUE(ok) << static_cast<tarn::TNativeConnect*>(Db)->FHandle->GetLastError();
}

TEST_F(FakeWrite, RefreshRepliesThatCannotBeTaken) {
  ExpectKeyLoad(Srv);
  // Another column count: the table changed under the cursor.
  ExpectText(Srv, "SELECT `id`, `s` FROM `d`.`t` WHERE `id`=2");
  SendColumns(Srv, 1);
  Srv.Send(BuildTextRow({"2"})).Send(BuildEOF());
  // No row: gone, kept or removed by RefreshDelete.
  ExpectText(Srv, "SELECT `id`, `s` FROM `d`.`t` WHERE `id`=2");
  SendColumns(Srv);
  Srv.Send(BuildEOF());
  // The caller's statement that gives no result set.
  ExpectText(Srv, "DO 1");
  Srv.Send(BuildOK());
  ExpectText(Srv, "SELECT `id`, `s` FROM `d`.`t` WHERE `id`=2");
  SendColumns(Srv);
  Srv.Send(BuildEOF());
  Open();
  ToSecondRow();
  try {
    DS->RefreshRecord(Rec.data(), "");
    ADD_FAILURE() << "a changed column count was taken";
  } catch (const tarn::ETarnwellException& e) {
    EXPECT_STREQ(e.what(), "Table structure was changed! Old field count <> new field count!");
  }
  DS->FRefreshDelete = false;
  try {
    DS->RefreshRecord(Rec.data(), "");
    ADD_FAILURE() << "a missing row was taken";
  } catch (const tarn::ETarnwellException& e) {
    EXPECT_STREQ(e.what(), "Record already deleted!");
  }
  EXPECT_THROW(DS->RefreshRecord(Rec.data(), "DO 1"), tarn::ETarnwellException);
  EXPECT_EQ(DS->GetRecCount(), 2);
  DS->FRefreshDelete = true;
  ASSERT_NO_THROW(DS->RefreshRecord(Rec.data(), ""));
  EXPECT_EQ(DS->GetRecCount(), 1);
}

TEST_F(FakeWrite, AnUpdateTheServerRefusesRaisesAndClearsReFetch) {
  ExpectKeyLoad(Srv);
  ExpectText(Srv, "UPDATE `d`.`t` SET `s`='x' WHERE `id`=2");
  Srv.Send(BuildErr(1205, "Lock wait timeout exceeded; try restarting transaction"));
  Open();
  ToSecondRow();
  DS->FReFetch = true;
  TBytes old = Rec;
  char v[1024] = "x";
  ASSERT_EQ(Engine.PutField(Cur, 2, Rec.data(), v), DBIERR_NONE);
  EXPECT_EQ(Engine.ModifyRecord(Cur, old.data(), Rec.data(), false, [] {}), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1205);
  EXPECT_FALSE(DS->FReFetch);
}

// What the OK reply of an UPDATE says decides whether the row was there:
// the first number of the info text, else the affected rows.
// A write sent whose reply never came may have been carried out: outside a
// transaction that is what raises, and the rows stay as they were; inside
// one the client's own word on the lost connection stands.
TEST_F(FakeWrite, AWriteWhoseReplyIsLostMayHaveBeenWritten) {
  ExpectKeyLoad(Srv);
  ExpectText(Srv, "UPDATE `d`.`t` SET `s`='x' WHERE `id`=2");
  Srv.Close();
  Open(false);
  ToSecondRow();
  TBytes old = Rec;
  char v[1024] = "x";
  ASSERT_EQ(Engine.PutField(Cur, 2, Rec.data(), v), DBIERR_NONE);
  bool called = false;
  EXPECT_EQ(Engine.ModifyRecord(Cur, old.data(), Rec.data(), false, [&] { called = true; }), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), static_cast<tarn::Integer>(tarn::CR_SERVER_LOST));
  EXPECT_EQ(Engine.MessageStatus(), tarn::SWriteReplyLost);
  EXPECT_FALSE(DS->FWriteKept);
  EXPECT_FALSE(called);
  EXPECT_EQ(S(), "b");
}

TEST_F(FakeWrite, AWriteWhoseReplyIsLostInsideATransactionPassesTheClientsLoss) {
  ExpectKeyLoad(Srv);
  ExpectText(Srv, "UPDATE `d`.`t` SET `s`='x' WHERE `id`=2");
  Srv.Close();
  Open(false);
  ToSecondRow();
  // The key is read first; then a transaction is under way, as the server
  // reports it.
  ASSERT_EQ(DS->WriteKeyIndex(), 1);
  tarn::TMysqlClientTestPeer::ServerStatus(*static_cast<tarn::TNativeConnect*>(Db)->FHandle) |= tarn::SERVER_STATUS_IN_TRANS;
  TBytes old = Rec;
  char v[1024] = "x";
  ASSERT_EQ(Engine.PutField(Cur, 2, Rec.data(), v), DBIERR_NONE);
  EXPECT_EQ(Engine.ModifyRecord(Cur, old.data(), Rec.data(), false, [] {}), DBIERR_NATIVE);
  EXPECT_NE(Engine.MessageStatus(), tarn::SWriteReplyLost);
  EXPECT_FALSE(DS->FWriteKept);
}

// The server answered the INSERT, then the connection went before the rows
// were read again: the insert is done, the row goes after the rows the
// cursor has and the cursor stands on it; the failure says so.
TEST_F(FakeWrite, AnInsertAnsweredBeforeTheConnectionWentIsAppendedToTheRows) {
  ExpectKeyLoad(Srv);
  Srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& Data) { EXPECT_EQ(AsString(Data).substr(0, 7), "INSERT "); });
  Srv.Send(BuildOK(1, 3));
  Srv.Close();
  Open(false);
  ASSERT_EQ(Engine.InitRecord(Cur, Rec.data()), DBIERR_NONE);
  int64_t id = 3;
  char v[1024] = "c";
  ASSERT_EQ(Engine.PutField(Cur, 1, Rec.data(), &id), DBIERR_NONE);
  ASSERT_EQ(Engine.PutField(Cur, 2, Rec.data(), v), DBIERR_NONE);
  bool called = false;
  EXPECT_EQ(Engine.InsertRecord(Cur, tarn::dbiNOLOCK, Rec.data(), [&] { called = true; }), DBIERR_NATIVE);
  EXPECT_EQ(Engine.MessageStatus().rfind("The row was written, but it could not be read back: ", 0), 0u)
      << Engine.MessageStatus();
  EXPECT_TRUE(Engine.Status() == static_cast<tarn::Integer>(tarn::CR_SERVER_LOST) ||
              Engine.Status() == static_cast<tarn::Integer>(tarn::CR_SERVER_GONE_ERROR))
      << Engine.Status();
  EXPECT_TRUE(DS->FWriteKept);
  EXPECT_TRUE(called);
  tarn::Integer n = 0;
  ASSERT_EQ(Engine.GetRecordCount(Cur, n), DBIERR_NONE);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(S(), "c");
  Engine.SetToBegin(Cur);
  ASSERT_EQ(Engine.GetNextRecord(Cur, tarn::dbiNOLOCK, Rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(S(), "a");
}

// A block of records: the first is written, the connection goes before the
// rows are read again; it counts as written, and the second is not sent.
TEST_F(FakeWrite, ABlockWriteCountsARecordWrittenButNotReadBack) {
  ExpectKeyLoad(Srv);
  Srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& Data) { EXPECT_EQ(AsString(Data).substr(0, 7), "INSERT "); });
  Srv.Send(BuildOK(1, 3));
  Srv.Close();
  Open(false);
  const size_t size = Rec.size();
  TBytes block(2 * size, 0);
  for (int i = 0; i < 2; ++i) {
    uint8_t* r = block.data() + i * size;
    ASSERT_EQ(Engine.InitRecord(Cur, r), DBIERR_NONE);
    int64_t id = 3 + i;
    char v[1024] = "c";
    ASSERT_EQ(Engine.PutField(Cur, 1, r, &id), DBIERR_NONE);
    ASSERT_EQ(Engine.PutField(Cur, 2, r, v), DBIERR_NONE);
  }
  tarn::Integer count = 2;
  EXPECT_EQ(Engine.WriteBlock(Cur, count, block.data(), [] {}), DBIERR_NATIVE);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Engine.MessageStatus().rfind("The row was written, but it could not be read back: ", 0), 0u)
      << Engine.MessageStatus();
  tarn::Integer n = 0;
  ASSERT_EQ(Engine.GetRecordCount(Cur, n), DBIERR_NONE);
  EXPECT_EQ(n, 3);
}

TEST(FakeWriteReply, AnUpdateThatMatchedNoRowRaises) {
  struct Case {
    const char* What;
    uint64_t Affected;
    const char* Info;
    bool Raises;
  } cases[] = {
      {"matched and changed", 1, "Rows matched: 1  Changed: 1  Warnings: 0", false},
      {"matched, left as it was", 0, "Rows matched: 1  Changed: 0  Warnings: 0", false},
      {"matched nothing", 0, "Rows matched: 0  Changed: 0  Warnings: 0", true},
      {"matched, in another language", 0, "Datens\xC3\xA4tze gefunden: 1  Ge\xC3\xA4ndert: 0  Warnungen: 0", false},
      {"matched nothing, in another language", 0, "Datens\xC3\xA4tze gefunden: 0  Ge\xC3\xA4ndert: 0  Warnungen: 0", true},
      {"no info text, one row", 1, "", false},
      {"no info text, no row", 0, "", true},
      {"an info text without a number, no row", 0, "done", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeServer srv;
    ScriptLogin(srv);
    ExpectSelect(srv);
    ExpectKeyLoad(srv);
    ExpectText(srv, "UPDATE `d`.`t` SET `s`='x' WHERE `id`=2");
    srv.Send(BuildOK(c.Affected, 0, tarn::SERVER_STATUS_AUTOCOMMIT, 0, c.Info));
    srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    srv.Start();
    TMySQLEngine engine{nullptr, nullptr};
    tarn::hDBIDb db = nullptr;
    ASSERT_EQ(OpenFakeDatabase(engine, srv, db, "d"), DBIERR_NONE) << engine.MessageStatus();
    static_cast<tarn::TNativeConnect*>(db)->FHandle->SetReconnect(false);
    hDBIStmt st = nullptr;
    hDBICur cur = nullptr;
    ASSERT_EQ(engine.QAlloc(db, tarn::qrylangSQL, st, ""), DBIERR_NONE);
    auto* ds = static_cast<TNativeDataSet*>(st);
    ds->FOMode = tarn::dbiREADWRITE;
    ASSERT_EQ(engine.QPrepare(st, kSelect), DBIERR_NONE);
    ASSERT_EQ(engine.QExec(st, &cur), DBIERR_NONE) << engine.MessageStatus();
    tarn::CURProps props;
    ASSERT_EQ(engine.GetCursorProps(cur, props), DBIERR_NONE);
    TBytes rec(props.iRecBufSize, 0);
    engine.SetToBegin(cur);
    ASSERT_EQ(engine.GetNextRecord(cur, tarn::dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
    ASSERT_EQ(engine.GetNextRecord(cur, tarn::dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
    // Without a re-run after the write, the script ends with the UPDATE.
    ds->FReFetch = true;
    TBytes old = rec;
    char v[1024] = "x";
    ASSERT_EQ(engine.PutField(cur, 2, rec.data(), v), DBIERR_NONE);
    const tarn::DBIResult r = engine.ModifyRecord(cur, old.data(), rec.data(), false, [] {});
    if (c.Raises) {
      EXPECT_EQ(r, tarn::DBIERR_RECNOTFOUND);
      EXPECT_EQ(engine.MessageStatus(), "The row was changed or deleted by another user");
    } else {
      EXPECT_EQ(r, DBIERR_NONE) << engine.MessageStatus();
    }
    EXPECT_EQ(engine.QFree(st), DBIERR_NONE);
    EXPECT_EQ(engine.CloseDatabase(db), DBIERR_NONE);
    srv.Finish();
  }
}

namespace {

// Set before the process's first trace call creates the hook.
const bool kRecordingHookSet = InstallRecordingHook();

}  // namespace

TEST_F(FakeWrite, UpdateAndRefreshAreTraced) {
  ASSERT_TRUE(kRecordingHookSet);
  TRecordingHook& hook = RecordingHook();
  tarn::IncMonitorCount();
  tarn::RegisterTraceFlags({tarn::tfQExecute});
  ExpectKeyLoad(Srv);
  ExpectText(Srv, "UPDATE `d`.`t` SET `s`='x' WHERE `id`=2");
  Srv.Send(BuildOK(1));
  ExpectText(Srv, "SELECT `id`, `s` FROM `d`.`t` WHERE `id`=2");
  SendColumns(Srv);
  Srv.Send(BuildTextRow({"2", "x"})).Send(BuildEOF());
  Open();
  ToSecondRow();
  DS->FReFetch = true;
  TBytes old = Rec;
  char v[1024] = "x";
  ASSERT_EQ(Engine.PutField(Cur, 2, Rec.data(), v), DBIERR_NONE);
  EXPECT_EQ(Engine.ModifyRecord(Cur, old.data(), Rec.data(), false, [] {}), DBIERR_NONE)
      << Engine.MessageStatus();
  ASSERT_NO_THROW(DS->RefreshRecord(Rec.data(), ""));
  // What a monitor would see: the connection-form executes that passed the gate.
  std::vector<String> seen;
  for (const TTracedCall& c : hook.Take())
    if (c.Entry == tarn::tepSQLExecuteConnect) seen.push_back(c.SQL + (c.Success ? "" : " [failed]"));
  EXPECT_EQ(seen, (std::vector<String>{"UPDATE `d`.`t` SET `s`='x' WHERE `id`=2",
                                       "SELECT `id`, `s` FROM `d`.`t` WHERE `id`=2"}));
  tarn::ResetMonitorHookCounters();
}
