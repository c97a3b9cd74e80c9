// Prepared statements against the scripted server: exact command bytes,
// hostile counts in the prepare reply, execute replies cut at every point,
// and a connection lost around a statement's command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "framework/db/Params.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"

using namespace tarn;
using namespace tarn_test;

namespace {

std::unique_ptr<TMysqlClient> NewClient() {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(2);
  c->setfcompress(false);
  c->SetReconnect(false);  // no ping before each command
  return c;
}

bool Login(TMysqlClient& C, Word Port) { return C.Connect("127.0.0.1", "tarn", "secret", "", Port, "", false, 0); }


TBytes ColumnDef(const String& Name, Byte Type, Word Flags = 0, Byte Decimals = 0) {
  return BuildColumnDef({.Name = Name, .Type = Type, .Length = 11, .Flags = Flags,
                         .Decimals = Decimals, .Charset = 45, .Db = "db", .Table = "t"});
}

TBytes PrepareOK(Cardinal Id, Word Cols, Word Params) { return BuildPrepareOK(Id, Cols, Params); }

// A binary row of two columns: an integer's bytes, then a text.
TBytes TwoColumnRow(std::vector<Byte> IntBytes, const String& Text) {
  TBytes b = {0x00, 0x00};  // header, null bitmap of two columns
  b.insert(b.end(), IntBytes.begin(), IntBytes.end());
  PutLenEncString(b, Bytes(Text));
  return b;
}

String ValueText(const uint8_t* v) {
  return v == nullptr ? String("<null>") : String(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
}

// A server that leaves out the definitions it sent the statement before.
TGreeting CachingGreeting() {
  TGreeting g = TrackingGreeting();
  g.Capabilities &= ~CLIENT_MYSQL;
  g.ExtCapabilities = MARIADB_CLIENT_CACHE_METADATA;
  return g;
}

void ScriptCachingLogin(TFakeServer& S) {
  S.Send(BuildGreeting(CachingGreeting())).ExpectHandshakeResponse([](const THandshakeResponse& R) {
    // The server reads the third word only from a client without CLIENT_MYSQL.
    EXPECT_EQ(R.ExtCapabilities, MARIADB_CLIENT_CACHE_METADATA);
    EXPECT_EQ(R.Capabilities & CLIENT_MYSQL, 0u);
  });
  S.Send(BuildOK());
  ScriptSessionRead(S, true);
}

// Executes R and checks its one row (two values) and its second column's name.
void ExpectOneRow(TMysqlClient& C, TMysqlResult& R, const String& First, const String& Second,
                  const String& SecondName) {
  bool ok = false;
  GetPrepareQuery(C, R, true, nullptr, ok);
  ASSERT_TRUE(ok) << C.GetLastError();
  ASSERT_EQ(R.RecordCount(), 1);
  R.First();
  EXPECT_EQ(ValueText(R.FieldValue(0)), First);
  EXPECT_EQ(ValueText(R.FieldValue(1)), Second);
  EXPECT_EQ(R.FieldDef(1)->Name, SecondName);
}

TEST(PreparedFake, WireBytesOfPrepareExecuteAndClose) {
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PREPARE, [](const TBytes& d) { EXPECT_EQ(AsString(d), "SELECT ? , 'é'"); })
      .Send(PrepareOK(0x01020304, 1, 1))
      .Send(ColumnDef("?", 253))
      .Send(BuildEOF())
      .Send(ColumnDef("x", 3))
      .Send(BuildEOF())
      .ExpectCommand(COM_EXECUTE, [](const TBytes& d) {
        EXPECT_EQ(d, Bytes({0x04, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00,
                            0x2A, 0x00, 0x00, 0x00}));
      })
      .Send(Bytes({0x01}))
      .Send(ColumnDef("x", 3))
      .Send(BuildEOF())
      .Send(Bytes({0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}))
      .Send(BuildEOF())
      .ExpectCommand(COM_CLOSE_SMT, [](const TBytes& d) { EXPECT_EQ(d, Bytes({0x04, 0x03, 0x02, 0x01, 0x00})); })
      .ExpectCommand(COM_QUIT)
      .ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT ? , 'é'", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(r->FStatementId, 0x01020304u);
  EXPECT_EQ(r->FParamsCount, 1u);
  TParams ps;
  ps.CreateParam(ftInteger, "a", ptInput)->SetAsInteger(42);
  GetPrepareQuery(*c, *r, true, &ps, ok);
  ASSERT_TRUE(ok) << c->GetLastError();
  ASSERT_EQ(r->RecordCount(), 1);
  r->First();
  const uint8_t* v = r->FieldValue(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(String(reinterpret_cast<const char*>(v + 4), ReadInt32(v)), "42");
  EXPECT_EQ(stmt_close_command(*c, static_cast<Integer>(r->FStatementId)), 0);
  c->Close();
  srv.Finish();
}

TEST(PreparedFake, HostileCountsInThePrepareReplyFailCleanly) {
  struct Case {
    const char* what;
    std::vector<TBytes> reply;
  } cases[] = {
      {"65535 columns, one sent", {PrepareOK(1, 0xFFFF, 0), ColumnDef("a", 3), BuildEOF()}},
      {"65535 parameters, none sent", {PrepareOK(1, 0, 0xFFFF), BuildEOF()}},
      {"more definitions than counted", {PrepareOK(1, 1, 0), ColumnDef("a", 3), ColumnDef("b", 3), BuildEOF()}},
      {"a short prepare OK", {Bytes({0x00, 0x01, 0x00})}},
      {"a definition that is not one", {PrepareOK(1, 1, 0), Bytes({0x03, 'd', 'e'}), BuildEOF()}},
  };
  for (const Case& k : cases) {
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(COM_PREPARE);
    for (const TBytes& p : k.reply) srv.Send(p);
    srv.ExpectClose();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
    bool ok = true;
    std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT 1", ok));
    EXPECT_FALSE(ok) << k.what;
    EXPECT_NE(c->GetLastErrorNo(), 0u) << k.what;
    EXPECT_FALSE(c->GetConnected()) << k.what;
    c->Close();
    srv.Finish(10000, false);
  }
}

// What comes between the prepare and the command whose reply is cut: the
// server's script and the client's calls.
struct TBetween {
  std::function<void(TFakeServer&)> Script;
  std::function<void(TMysqlClient&)> Run;
  Byte CutCommand = COM_EXECUTE;
};

// Every cut of the Reply to an execution's first command, after a prepare
// answered by Prepared: the execution fails and keeps no row.
void ExpectEveryCutFails(bool Caching, const std::vector<TBytes>& Prepared,
                         const std::vector<TBytes>& Reply, const TBetween& Between = {}) {
  const TBytes all = FrameAll(Reply);
  for (size_t cut = 0; cut < all.size(); ++cut) {
    TFakeServer srv;
    if (Caching)
      ScriptCachingLogin(srv);
    else
      ScriptLogin(srv);
    srv.ExpectCommand(COM_PREPARE);
    for (const TBytes& p : Prepared) srv.Send(p);
    if (Between.Script) Between.Script(srv);
    srv.ExpectCommand(Between.CutCommand);
    srv.SendRaw(TBytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut))).Close();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    bool ok = false;
    std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT 1", ok));
    ASSERT_TRUE(ok) << c->GetLastError();
    if (Between.Run) Between.Run(*c);
    GetPrepareQuery(*c, *r, true, nullptr, ok);
    EXPECT_FALSE(ok) << cut;
    EXPECT_NE(c->GetLastErrorNo(), 0u) << cut;
    EXPECT_EQ(r->RecordCount(), 0) << cut;
    EXPECT_FALSE(c->GetConnected()) << cut;
    c->Close();
    EXPECT_EQ(srv.Finish(10000, false), std::vector<String>{}) << cut;
  }
}

TEST(PreparedFake, AnExecuteReplyCutAnywhereIsAnError) {
  // The whole reply: header, definition, EOF, one row (INT 7, DATE), EOF.
  const TBytes row = Bytes({0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04, 0xE8, 0x07, 0x02, 0x1D});
  ExpectEveryCutFails(false, {PrepareOK(9, 0, 0)},
                      {Bytes({0x02}), ColumnDef("a", 3), ColumnDef("d", 10), BuildEOF(), row, BuildEOF()});
  // Definitions left out: header, EOF, the row, EOF.
  ExpectEveryCutFails(true, {PrepareOK(9, 2, 0), ColumnDef("a", 3), ColumnDef("d", 10), BuildEOF()},
                      {Bytes({0x02, 0x00}), BuildEOF(), row, BuildEOF()});
}

// After a lone change of the results character set the client asks for the
// statement's columns again, by a prepare it closes at once, before the
// execution: that reply cut anywhere fails the execution, which is never sent.
TEST(PreparedFake, TheColumnsAskedForAgainCutAnywhereSendNoExecution) {
  TBetween set;
  set.Script = [](TFakeServer& S) {
    S.ExpectCommand(COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "SET character_set_results = latin1"); });
    S.Send(BuildTrackedOK(SessionVariablesBlock({{"character_set_results", "latin1"}})));
  };
  set.Run = [](TMysqlClient& C) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> q(C.Query("SET character_set_results = latin1", true, ok));
    ASSERT_TRUE(ok) << C.GetLastError();
    ASSERT_EQ(C.Session().CharacterSetResults(), "latin1");
  };
  set.CutCommand = COM_PREPARE;
  ExpectEveryCutFails(true, {PrepareOK(9, 2, 0), ColumnDef("a", 3), ColumnDef("d", 10), BuildEOF()},
                      {PrepareOK(10, 2, 0), ColumnDef("a", 3), ColumnDef("d", 10), BuildEOF()}, set);
}

// Each execution takes the columns its own reply defines: the same ones
// again, others after the server re-prepared the statement, and wider slots
// when a value is longer than the column's length.
TEST(PreparedFake, RepeatedExecutionsFollowTheReplysColumns) {
  struct Exec {
    const char* what;
    std::vector<TBytes> columns;
    TBytes row;
    String first, second, secondName;
    Cardinal recordSize;  // slots (8 for INT and BIGINT, length + 2 for VARCHAR) + a byte a column
  } execs[] = {
      {"first", {ColumnDef("a", 3), ColumnDef("s", 253)}, TwoColumnRow({7, 0, 0, 0}, "x"), "7", "x", "s", 8 + 13 + 2},
      {"same columns", {ColumnDef("a", 3), ColumnDef("s", 253)}, TwoColumnRow({8, 0, 0, 0}, "yy"), "8", "yy", "s",
       8 + 13 + 2},
      {"re-prepared", {ColumnDef("a", 8), ColumnDef("t", 253)}, TwoColumnRow({0, 0, 0, 0, 0, 1, 0, 0}, "z"),
       "1099511627776", "z", "t", 8 + 13 + 2},
      {"a value longer than the column", {ColumnDef("a", 8), ColumnDef("t", 253)},
       TwoColumnRow({1, 0, 0, 0, 0, 0, 0, 0}, String(30, 'w')), "1", String(30, 'w'), "t", 8 + 32 + 2},
      {"back to the length", {ColumnDef("a", 8), ColumnDef("t", 253)}, TwoColumnRow({2, 0, 0, 0, 0, 0, 0, 0}, "v"),
       "2", "v", "t", 8 + 13 + 2},
  };
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(5, 2, 0)).Send(ColumnDef("a", 3));
  srv.Send(ColumnDef("s", 253)).Send(BuildEOF());
  for (const Exec& e : execs) {
    srv.ExpectCommand(COM_EXECUTE).Send(Bytes({0x02}));
    for (const TBytes& col : e.columns) srv.Send(col);
    srv.Send(BuildEOF()).Send(e.row).Send(BuildEOF());
  }
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT a, s FROM t", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  for (const Exec& e : execs) {
    SCOPED_TRACE(e.what);
    ASSERT_NO_FATAL_FAILURE(ExpectOneRow(*c, *r, e.first, e.second, e.secondName));
    ASSERT_EQ(r->FFieldDescs->Count(), 2);
    EXPECT_EQ(r->FFieldDescs->GetField(2)->GetFieldName(), e.secondName);
    EXPECT_EQ(r->FRecordSize, e.recordSize);
  }
  c->Close();
  srv.Finish();
}

// Left out, the definitions are the last ones the statement was sent: the
// prepare's at first, then those of the execution that sent new ones.
TEST(PreparedFake, LeftOutDefinitionsAreTheLastOnesSentForTheStatement) {
  TFakeServer srv;
  ScriptCachingLogin(srv);
  srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(5, 2, 0)).Send(ColumnDef("a", 3));
  srv.Send(ColumnDef("s", 253)).Send(BuildEOF());
  srv.ExpectCommand(COM_EXECUTE).Send(Bytes({0x02, 0x00})).Send(BuildEOF());
  srv.Send(TwoColumnRow({7, 0, 0, 0}, "x")).Send(BuildEOF());
  srv.ExpectCommand(COM_EXECUTE).Send(Bytes({0x02, 0x01})).Send(ColumnDef("a", 8));
  srv.Send(ColumnDef("t", 253)).Send(BuildEOF()).Send(TwoColumnRow({0, 0, 0, 0, 0, 1, 0, 0}, "z")).Send(BuildEOF());
  srv.ExpectCommand(COM_EXECUTE).Send(Bytes({0x02, 0x00})).Send(BuildEOF());
  srv.Send(TwoColumnRow({2, 0, 0, 0, 0, 0, 0, 0}, "v")).Send(BuildEOF());
  // A query's result carries its definitions, with the byte that says so.
  srv.ExpectCommand(COM_QUERY).Send(Bytes({0x01, 0x01})).Send(ColumnDef("q", 253)).Send(BuildEOF());
  srv.Send(BuildTextRow({"w"})).Send(BuildEOF());
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  EXPECT_TRUE(c->GetCacheMetadata());
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT a, s FROM t", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  const struct {
    const char* what;
    String first, second, secondName;
  } want[] = {{"the prepare's", "7", "x", "s"},
              {"sent again", "1099511627776", "z", "t"},
              {"left out after new ones", "2", "v", "t"}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.what);
    ASSERT_NO_FATAL_FAILURE(ExpectOneRow(*c, *r, w.first, w.second, w.secondName));
  }
  std::unique_ptr<TMysqlResult> q(c->Query("SELECT q", true, ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  ASSERT_EQ(q->RecordCount(), 1);
  c->Close();
  srv.Finish();
}

// Definitions the client has not kept cannot be left out: the stream is out
// of step and the connection is closed.
TEST(PreparedFake, DefinitionsLeftOutThatWereNeverSentCloseTheConnection) {
  struct Case {
    const char* what;
    Word prepareColumns;
    bool query;
    TBytes header;
  } cases[] = {
      {"no columns at the prepare", 0, false, Bytes({0x01, 0x00})},
      {"another count", 2, false, Bytes({0x03, 0x00})},
      {"no byte after the count", 2, false, Bytes({0x02})},
      {"a byte other than 0 and 1", 2, false, Bytes({0x02, 0x02})},
      {"a query's result", 0, true, Bytes({0x01, 0x00})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TFakeServer srv;
    ScriptCachingLogin(srv);
    if (!k.query) {
      srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(5, k.prepareColumns, 0));
      if (k.prepareColumns > 0) {
        for (Word i = 0; i < k.prepareColumns; ++i) srv.Send(ColumnDef("c" + std::to_string(i), 3));
        srv.Send(BuildEOF());
      }
    }
    srv.ExpectCommand(k.query ? COM_QUERY : COM_EXECUTE).Send(k.header).Send(BuildEOF());
    srv.Send(Bytes({0x00, 0x00, 0x07, 0x00, 0x00, 0x00})).Send(BuildEOF()).ExpectClose();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
    bool ok = false;
    if (k.query) {
      std::unique_ptr<TMysqlResult> q(c->Query("SELECT 1", true, ok));
      EXPECT_FALSE(ok);
    } else {
      std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT 1", ok));
      ASSERT_TRUE(ok) << c->GetLastError();
      GetPrepareQuery(*c, *r, true, nullptr, ok);
      EXPECT_FALSE(ok);
      EXPECT_EQ(r->RecordCount(), 0);
    }
    EXPECT_EQ(c->GetLastErrorNo(), static_cast<Cardinal>(CR_SERVER_LOST));
    EXPECT_FALSE(c->GetConnected());
    c->Close();
    srv.Finish(10000, false);
  }
}

TEST(PreparedFake, AnOKReplyKeepsAffectedRowsAndInsertId) {
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PREPARE)
      .Send(PrepareOK(3, 0, 0))
      .ExpectCommand(COM_EXECUTE)
      .Send(BuildOK(2, 77, SERVER_STATUS_AUTOCOMMIT, 1, "Records: 2"))
      .ExpectCommand(COM_QUIT)
      .ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port()));
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "INSERT INTO t VALUES (1), (2)", ok));
  ASSERT_TRUE(ok);
  GetPrepareQuery(*c, *r, true, nullptr, ok);
  ASSERT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(c->GetAffectedRows(), 2);
  EXPECT_EQ(c->GetLastInsertId(), 77);
  EXPECT_EQ(c->GetWarningCount(), 1);
  EXPECT_EQ(c->GetInfo(), "Records: 2");
  EXPECT_EQ(r->RecordCount(), 0);
  c->Close();
  srv.Finish();
}

// A new connection does not hold the statement: its execute and close are
// never written there, whether the old connection was gone before the write
// or the reply was lost after it.
TEST(PreparedFake, AStatementsCommandIsNeverSentAgainAfterAReconnect) {
  enum TCommand { kExecute, kCloseStatement };
  struct Case {
    const char* What;
    TCommand Command;
    bool Written;        // the server reads the command before the drop
    bool InTransaction;  // the lost session held a transaction
    Cardinal Error;      // without a transaction
  } cases[] = {
      {"execute, the connection reset before it", kExecute, false, false, CR_SERVER_GONE_ERROR},
      {"execute, its reply lost", kExecute, true, false, CR_SERVER_LOST},
      {"close, the connection reset before it", kCloseStatement, false, false, CR_SERVER_GONE_ERROR},
      {"execute in a transaction, the connection reset before it", kExecute, false, true, 0},
      {"execute in a transaction, its reply lost", kExecute, true, true, 0},
      {"close in a transaction, the connection reset before it", kCloseStatement, false, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::atomic<bool> dropping{false};
    TFakeServer srv;
    ScriptLogin(srv);
    if (k.InTransaction)
      srv.ExpectCommand(COM_QUERY).Send(BuildOK(0, 0, SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_IN_TRANS));
    srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(1, 0, 0));
    if (k.Written)
      srv.ExpectCommand(k.Command == kExecute ? COM_EXECUTE : COM_CLOSE_SMT).Close();
    else
      srv.Do([&dropping] { dropping = true; }, "resetting").Reset();
    // The session a reconnect gets: anything but the ping fails the script.
    if (!k.InTransaction) {
      srv.NextConnection();
      ScriptLogin(srv);
      srv.ExpectCommand(COM_PING).Send(BuildOK());
      srv.ExpectCommand(COM_QUIT).ExpectClose();
    }
    srv.Start();
    auto c = NewClient();
    c->SetReconnect(true);
    ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
    bool ok = false;
    if (k.InTransaction) {
      delete c->Query("BEGIN", true, ok);
      ASSERT_TRUE(ok) << c->GetLastError();
    }
    std::unique_ptr<TMysqlResult> stmt(PrepareQuery(*c, "UPDATE t SET a = a + 1", ok));
    ASSERT_TRUE(ok) << c->GetLastError();
    if (!k.Written) {
      for (int i = 0; i < 500 && !dropping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_TRUE(dropping);
      // The reset reaches the client long before the idle second that would
      // make it ping first.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    auto run = [&] {
      if (k.Command == kExecute) {
        GetPrepareQuery(*c, *stmt, true, nullptr, ok);
        return ok;
      }
      return stmt_close_command(*c, static_cast<Integer>(stmt->FStatementId)) == 0;
    };
    EXPECT_FALSE(run());
    if (k.InTransaction) {
      // Not re-established: the transaction is lost, and every further
      // command is refused with that.
      EXPECT_TRUE(c->GetTransactionLost());
      EXPECT_EQ(c->GetLastErrorNo(), CR_SERVER_LOST);
      EXPECT_FALSE(c->GetConnected());
      EXPECT_FALSE(run());
      EXPECT_EQ(c->GetLastErrorNo(), CR_SERVER_LOST);
      EXPECT_NE(c->GetLastError().find("The transaction was lost"), String::npos) << c->GetLastError();
    } else {
      EXPECT_EQ(c->GetLastErrorNo(), k.Error) << c->GetLastError();
      EXPECT_FALSE(c->GetTransactionLost());
      // The connection is usable again, on a session that saw no command
      // about the statement.
      EXPECT_TRUE(c->Ping()) << c->GetLastError();
    }
    c->Close();
    srv.Finish();
    EXPECT_EQ(srv.ConnectionsAccepted(), k.InTransaction ? 1 : 2);
  }
}

}  // namespace

namespace {

// A statement id is a number of the session that prepared it: the next
// session numbers its own statements from 1 again.
TEST(PreparedFake, AStatementOfALostSessionIsNeitherExecutedNorClosedOnTheNextOne) {
  std::atomic<bool> dropping{false};
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(1, 0, 0));
  srv.Do([&dropping] { dropping = true; }, "resetting").Reset();
  srv.NextConnection();
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PING).Send(BuildOK());
  // Another statement with the same id on the new session: an execute of the
  // old one here would run it.
  srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(1, 0, 0));
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  c->SetReconnect(true);
  ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  bool ok = false;
  std::unique_ptr<TMysqlResult> old(PrepareQuery(*c, "DELETE FROM t WHERE id = 1", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  EXPECT_TRUE(PreparedOnThisSession(*c, *old));
  for (int i = 0; i < 500 && !dropping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(dropping);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(c->Ping()) << c->GetLastError();
  std::unique_ptr<TMysqlResult> other(PrepareQuery(*c, "DELETE FROM t", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  ASSERT_EQ(other->FStatementId, old->FStatementId);

  GetPrepareQuery(*c, *old, true, nullptr, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), CR_SERVER_GONE_ERROR);
  EXPECT_EQ(c->GetLastError(), SStatementOfLostSession);
  EXPECT_FALSE(PreparedOnThisSession(*c, *old));
  EXPECT_TRUE(PreparedOnThisSession(*c, *other));
  EXPECT_TRUE(c->GetConnected());
  c->Close();
  srv.Finish();
  EXPECT_EQ(srv.ConnectionsAccepted(), 2);
}

}  // namespace
