// Transactions as the server holds them, against the real server: a session
// killed from outside or rolled back by the server leaves the transaction
// lost until the program rolls back; the default connection's character set
// and collation as the server reports them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "client/uWyreClient.h"
#include "datasets/TarnDbTables.h"
#include "services/TarnBatch.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;
using tarn_test::MariadbClient;

namespace {

class TransactionServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP VIEW IF EXISTS v_lib, v_cli; DROP TABLE IF EXISTS u, e, w; "
        "CREATE OR REPLACE TABLE t (id INT PRIMARY KEY, v INT NOT NULL DEFAULT 0) ENGINE=InnoDB");
    Db->OnReconnect = [this](TMySQLDatabase*) { ++Reconnects; };
    Db->Connect();
    ASSERT_TRUE(Db->Connected());
  }

  // Kills Db's session from another one and waits until the server has let it go.
  void KillDb() {
    bool found = false;
    const String id = Db->SelectString("SELECT CONNECTION_ID()", found, 0);
    ASSERT_TRUE(found);
    Sql("KILL CONNECTION " + id);
    for (int i = 0; i < 200; ++i) {
      if (Sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) == "0") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the session " << id << " stays";
  }

  // The message of the exception F raises ("" when none).
  static String Raised(const std::function<void()>& F) {
    try {
      F();
    } catch (const std::exception& e) {
      return e.what();
    }
    return String();
  }
  // A loss the client may re-establish: an idle connection is pinged before
  // the command, which then runs on the new session; a busy one loses the
  // command's reply (2013) and the next command reconnects. Which one the
  // test meets depends on how long the kill took; the fake server's ping
  // tests pin down each.
  void RunAfterLoss(const String& SQL) {
    const String first = Raised([&] { Db->Execute(SQL); });
    if (first.empty()) return;
    // The statement whose reply was lost is reported (it may have run), not lost.
    EXPECT_NE(first.find("(2013)"), String::npos) << first;
    EXPECT_FALSE(SaysLost(first)) << first;
    EXPECT_EQ(Raised([&] { Db->Execute(SQL); }), "");
  }
  static bool SaysLost(const String& Text) {
    return Text.find("The transaction was lost (") != String::npos &&
           Text.find("); roll it back") != String::npos;
  }

  int Reconnects = 0;
};

}  // namespace

TEST_F(TransactionServer, AKilledSessionLosesTheTransactionUntilRollback) {
  struct Case {
    const char* What;
    std::function<void(TMySQLDatabase&)> Start;
    const char* Held;
  };
  const Case cases[] = {
      {"StartTransaction", [](TMySQLDatabase& D) { D.StartTransaction(); }, "a transaction was open"},
      {"BEGIN", [](TMySQLDatabase& D) { D.Execute("BEGIN"); }, "a transaction was open"},
      {"autocommit off", [](TMySQLDatabase& D) { D.Execute("SET autocommit = 0"); }, "a transaction was open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Sql("DELETE FROM t");
    Reconnects = 0;
    c.Start(*Db);
    Db->Execute("INSERT INTO t (id) VALUES (1)");
    EXPECT_TRUE(Db->InTransaction());
    KillDb();
    if (HasFatalFailure()) return;
    // The statement that finds the connection gone, and every one after it.
    EXPECT_NE(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (2)"); }), "");
    const String later = Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (3)"); });
    EXPECT_TRUE(SaysLost(later)) << later;
    EXPECT_NE(later.find(c.Held), String::npos) << later;
    EXPECT_TRUE(SaysLost(Raised([&] { Db->Ping(); })));
    EXPECT_TRUE(SaysLost(Raised([&] { Db->Reconnect(); })));
    EXPECT_TRUE(SaysLost(Raised([&] { Open("SELECT id FROM t"); })));
    EXPECT_TRUE(SaysLost(Raised([&] { Db->Commit(); })));
    EXPECT_EQ(Reconnects, 0);
    // The server kept nothing of it.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "0");
    // Rollback reconnects and ends the state.
    EXPECT_EQ(Raised([&] { Db->Rollback(); }), "");
    EXPECT_EQ(Reconnects, 1);
    EXPECT_FALSE(Db->InTransaction());
    Db->Execute("INSERT INTO t (id) VALUES (4)");
    EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id) FROM t"), "4");
    Queries.clear();
  }
}

TEST_F(TransactionServer, ARollbackStatementEndsTheLostStateAsRollbackDoes) {
  Db->Execute("BEGIN");
  Db->Execute("INSERT INTO t (id) VALUES (1)");
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_NE(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (2)"); }), "");
  // Only a plain ROLLBACK: one to a savepoint is refused like the rest.
  EXPECT_TRUE(SaysLost(Raised([&] { Db->Execute("ROLLBACK TO SAVEPOINT s"); })));
  EXPECT_EQ(Raised([&] { Db->Execute(" /* end */ rollback ;"); }), "");
  EXPECT_EQ(Reconnects, 1);
  Db->Execute("INSERT INTO t (id) VALUES (3)");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id) FROM t"), "3");
}

TEST_F(TransactionServer, DisconnectEndsTheLostState) {
  Db->StartTransaction();
  Db->Execute("INSERT INTO t (id) VALUES (1)");
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_NE(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (2)"); }), "");
  EXPECT_TRUE(SaysLost(Raised([&] { Db->StartTransaction(); })));
  EXPECT_EQ(Raised([&] { Db->Disconnect(); }), "");
  Db->Connect();
  EXPECT_FALSE(Db->InTransaction());
  Db->Execute("INSERT INTO t (id) VALUES (3)");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id) FROM t"), "3");
  EXPECT_EQ(Reconnects, 0);
}

TEST_F(TransactionServer, OutsideATransactionAKilledSessionIsReestablished) {
  KillDb();
  if (HasFatalFailure()) return;
  RunAfterLoss("INSERT INTO t (id) VALUES (1)");
  EXPECT_EQ(Reconnects, 1);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id) FROM t"), "1");
  // An implicit commit ends the transaction: Commit then has nothing to lose.
  Db->StartTransaction();
  Db->Execute("INSERT INTO t (id) VALUES (2)");
  Db->Execute("CREATE TABLE u (a INT)");
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Raised([&] { Db->Commit(); }), "");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "2");
}

// ---- what a reconnect carries over ----------------------------------------------------------

TEST_F(TransactionServer, AReconnectSetsTheProgramsVariablesAndSchemaAgain) {
  Sql("CREATE DATABASE IF NOT EXISTS tarn_used; CREATE OR REPLACE TABLE tarn_used.o (a INT)");
  Db->Execute("SET time_zone = '+03:00'");
  Db->Execute("SET sql_mode = 'ANSI_QUOTES,STRICT_ALL_TABLES'");
  Db->Execute("USE tarn_used");
  Db->Execute("SET SESSION wait_timeout = 1234");
  KillDb();
  if (HasFatalFailure()) return;
  RunAfterLoss("DO 1");
  bool found = false;
  EXPECT_EQ(Db->SelectString("SELECT @@wait_timeout", found, 0), "1234");
  EXPECT_EQ(Db->SelectString("SELECT CONCAT_WS('|', @@time_zone, @@sql_mode, DATABASE())", found, 0),
            "+03:00|ANSI_QUOTES,STRICT_ALL_TABLES|tarn_used");
  EXPECT_EQ(Reconnects, 1);
  // The fetch-on-demand copy, which connects at every open, reads under them too.
  TMySQLQuery* q = NewQuery("SELECT CONCAT_WS('|', @@time_zone, @@sql_mode, DATABASE()) AS s FROM o");
  Db->Execute("INSERT INTO o VALUES (1)");
  q->Options()->SetFetchOnDemand(true);
  q->Open();
  EXPECT_EQ(q->FieldByName("s")->AsString(), "+03:00|ANSI_QUOTES,STRICT_ALL_TABLES|tarn_used");
  q->Close();
  // A second loss carries them once more.
  KillDb();
  if (HasFatalFailure()) return;
  RunAfterLoss("DO 1");
  EXPECT_EQ(Db->SelectString("SELECT CONCAT_WS('|', @@time_zone, DATABASE())", found, 0), "+03:00|tarn_used");
  EXPECT_EQ(Reconnects, 2);
  Sql("DROP DATABASE tarn_used");
}

TEST_F(TransactionServer, AReconnectIsRefusedAfterStateANewSessionCannotCarry) {
  const char* statements[] = {"SET @u = 1", "CREATE TEMPORARY TABLE tmp (a INT)", "PREPARE s FROM 'SELECT 1'"};
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    Db->Disconnect();
    Db->Connect();
    Reconnects = 0;
    Db->Execute(statement);
    KillDb();
    if (HasFatalFailure()) return;
    EXPECT_NE(Raised([&] { Db->Execute("DO 1"); }).find("(2013)"), String::npos);
    // Every later command says why, until the program connects again.
    for (int i = 0; i < 2; ++i) {
      const String refused = Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (1)"); });
      EXPECT_NE(refused.find("(2013)"), String::npos) << refused;
      EXPECT_NE(refused.find("it was not re-established: the session held state a new connection cannot carry"),
                String::npos)
          << refused;
      EXPECT_FALSE(SaysLost(refused)) << refused;
    }
    EXPECT_EQ(Reconnects, 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "0");
    Db->Disconnect();
    Db->Connect();
    EXPECT_EQ(Raised([&] { Db->Execute("DO 1"); }), "");
  }
  // Variables the server reports alongside the change explain it: no refusal.
  Db->Execute("SET time_zone = '+02:00'");
  KillDb();
  if (HasFatalFailure()) return;
  RunAfterLoss("DO 1");
}

TEST_F(TransactionServer, TheProgramsTableLockIsHeldLikeATransaction) {
  Db->Execute("LOCK TABLES t WRITE");
  Db->Execute("INSERT INTO t (id) VALUES (1)");
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_NE(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (2)"); }), "");
  const String later = Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (3)"); });
  EXPECT_TRUE(SaysLost(later)) << later;
  EXPECT_NE(later.find("tables were locked"), String::npos) << later;
  EXPECT_EQ(Reconnects, 0);
  EXPECT_EQ(Raised([&] { Db->Rollback(); }), "");
  EXPECT_EQ(Reconnects, 1);
  // Unlocked, the session holds nothing.
  Db->Execute("LOCK TABLES t READ");
  Db->Execute("UNLOCK TABLES");
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(SaysLost(Raised([&] { Db->Execute("DO 1"); })));
  EXPECT_EQ(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (4)"); }), "");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id ORDER BY id) FROM t"), "1,4");
}

TEST_F(TransactionServer, ChangeUserSetsTheProgramsVariablesAgain) {
  const auto& s = tarn_test::Server();
  Db->Execute("SET time_zone = '+05:00'");
  Db->Execute("SET @u = 1");
  ASSERT_TRUE(Db->ChangeUser(s.user, s.password, ""));
  bool found = false;
  EXPECT_EQ(Db->SelectString("SELECT CONCAT_WS('|', @@time_zone, @@collation_connection, @@session_track_state_change)",
                             found, 0),
            "+05:00|utf8mb4_general_ci|ON");
  // The new session holds no user variable, and its state is followed as after a login.
  KillDb();
  if (HasFatalFailure()) return;
  RunAfterLoss("DO 1");
  EXPECT_EQ(Db->SelectString("SELECT @@time_zone", found, 0), "+05:00");
  Db->Execute("SET @u = 2");
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_NE(Raised([&] { Db->Execute("DO 1"); }), "");
  EXPECT_NE(Raised([&] { Db->Execute("DO 1"); }).find("not re-established"), String::npos);
}

TEST_F(TransactionServer, ADeadlockRolledBackByTheServerLosesTheTransaction) {
  Sql("INSERT INTO t (id) VALUES (1), (2)");
  // The other session does more work first, so that the server picks Db's
  // transaction as the deadlock's victim.
  TMySQLDatabase other;
  other.SetHost(Db->Host());
  other.SetServerPort(Db->Port());
  other.SetUserName(Db->UserName());
  other.SetUserPassword(Db->UserPassword());
  other.SetDatabaseName(Schema());
  other.Connect();
  other.StartTransaction();
  other.Execute("INSERT INTO t (id) VALUES (10), (11), (12), (13), (14), (15), (16), (17)");
  other.Execute("UPDATE t SET v = 2 WHERE id = 2");

  TMySQLQuery* q = Live("SELECT id, v FROM t WHERE id = 1");
  Db->StartTransaction();
  Db->Execute("UPDATE t SET v = 1 WHERE id = 1");
  String otherError;
  std::thread waiter([&] {
    try {
      other.Execute("UPDATE t SET v = 2 WHERE id = 1");  // waits for Db
      other.Commit();
    } catch (const std::exception& e) {
      otherError = e.what();
    }
  });
  for (int i = 0; i < 250; ++i) {
    if (Sql("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'") == "1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    Db->Execute("UPDATE t SET v = 1 WHERE id = 2");
    ADD_FAILURE() << "no deadlock";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1213) << e.what();
  }
  waiter.join();
  EXPECT_EQ(otherError, "");
  // The server rolled Db's transaction back: the program is told so.
  EXPECT_FALSE(Db->InTransaction());
  q->Edit();
  q->FieldByName("v")->SetAsInteger(5);
  EXPECT_TRUE(SaysLost(Raised([&] { q->Post(); })));
  q->Cancel();
  EXPECT_TRUE(SaysLost(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (3)"); })));
  EXPECT_TRUE(SaysLost(Raised([&] { Db->Commit(); })));
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(CONCAT(id, ':', v) ORDER BY id) FROM t WHERE id < 10"), "1:2,2:2");
  EXPECT_EQ(Raised([&] { Db->Rollback(); }), "");
  // Still connected: nothing to re-establish.
  EXPECT_EQ(Reconnects, 0);
  q->Edit();
  q->FieldByName("v")->SetAsInteger(5);
  q->Post();
  EXPECT_EQ(Sql("SELECT v FROM t WHERE id = 1"), "5");
}

TEST_F(TransactionServer, TheLibrarysOwnTableLockIsHeldLikeATransaction) {
  Sql("INSERT INTO t (id) VALUES (1)");
  TMySQLTable table;
  table.SetDatabase(Db.get());
  table.SetTableName("t");
  table.Open();
  table.LockTable(mltWriteLock);
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_NE(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (2)"); }), "");
  const String later = Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (3)"); });
  EXPECT_TRUE(SaysLost(later)) << later;
  EXPECT_NE(later.find("tables were locked"), String::npos) << later;
  EXPECT_EQ(Reconnects, 0);
  EXPECT_EQ(Raised([&] { Db->Rollback(); }), "");
  EXPECT_EQ(Reconnects, 1);
  // The new session holds no lock: nothing is held any more.
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(SaysLost(Raised([&] { Db->Execute("DO 1"); })));
  EXPECT_EQ(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (4)"); }), "");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id ORDER BY id) FROM t"), "1,4");
}

TEST_F(TransactionServer, APreparedXABranchIsTheProgramsToEnd) {
  Db->Execute("XA START 'tarn_x1'");
  Db->Execute("INSERT INTO t (id) VALUES (1)");
  Db->Execute("XA END 'tarn_x1'");
  Db->Execute("XA PREPARE 'tarn_x1'");
  KillDb();
  if (HasFatalFailure()) return;
  EXPECT_NE(Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (2)"); }), "");
  const String later = Raised([&] { Db->Execute("INSERT INTO t (id) VALUES (3)"); });
  EXPECT_TRUE(SaysLost(later)) << later;
  EXPECT_NE(later.find("the XA transaction 'tarn_x1' was prepared"), String::npos) << later;
  // Rollback does not pretend to end the branch, which outlives the session.
  const String rollback = Raised([&] { Db->Rollback(); });
  EXPECT_NE(rollback.find("ROLLBACK does not end the XA transaction 'tarn_x1'"), String::npos) << rollback;
  EXPECT_NE(Sql("XA RECOVER").find("tarn_x1"), std::string::npos);
  EXPECT_EQ(Raised([&] { Db->Execute("XA ROLLBACK 'tarn_x1'"); }), "");
  EXPECT_EQ(Sql("XA RECOVER"), "");
  Db->Execute("INSERT INTO t (id) VALUES (4)");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id) FROM t"), "4");
}

// ---- the default connection's character set and collation ----------------------------------

TEST_F(TransactionServer, TheDefaultConnectionIsUtf8mb4WithItsDefaultCollation) {
  bool found = false;
  EXPECT_EQ(Db->SelectString("SELECT 'a' = 'A'", found, 0), "1");
  EXPECT_EQ(Db->SelectString("SELECT @@collation_connection", found, 0), "utf8mb4_general_ci");
  EXPECT_EQ(Db->SelectString("SELECT @@character_set_results", found, 0), "utf8mb4");
  // A view made through the batch executor is made as the server's own client makes it.
  TTarnBatchExecute batch;
  batch.SetDatabase(Db.get());
  batch.SQL()->SetText("CREATE VIEW v_lib AS SELECT 'a' = 'A' AS eq");
  batch.ExecSQL();
  Sql("CREATE VIEW v_cli AS SELECT 'a' = 'A' AS eq");
  EXPECT_EQ(Sql("SELECT eq FROM v_lib"), "1");
  EXPECT_EQ(Sql("SELECT eq FROM v_lib"), Sql("SELECT eq FROM v_cli"));
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(COLLATION_CONNECTION) FROM information_schema.VIEWS WHERE "
                "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'v_lib'"),
            Sql("SELECT GROUP_CONCAT(COLLATION_CONNECTION) FROM information_schema.VIEWS WHERE "
                "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'v_cli'"));
  // 4-byte characters go both ways.
  Sql("CREATE OR REPLACE TABLE e (id INT PRIMARY KEY, s VARCHAR(10) CHARACTER SET utf8mb4)");
  Db->Execute("INSERT INTO e VALUES (1, '\xF0\x9F\x98\x80')");
  EXPECT_EQ(Sql("SELECT HEX(s) FROM e"), "F09F9880");
  EXPECT_EQ(Db->SelectString("SELECT s FROM e", found, 0), "\xF0\x9F\x98\x80");
  TMySQLQuery* q = Open("SELECT s FROM e");
  EXPECT_EQ(q->FieldByName("s")->AsString(), "\xF0\x9F\x98\x80");
}

TEST_F(TransactionServer, AVarchar40FieldHas40CharactersOnEveryConnection) {
  Sql("CREATE OR REPLACE TABLE w (a VARCHAR(40) CHARACTER SET utf8mb4, b VARCHAR(40) CHARACTER SET latin1)");
  Sql("INSERT INTO w VALUES (REPEAT('\xC3\xA9', 40), REPEAT('x', 40))");
  for (const char* cs : {"", "utf8mb4", "utf8mb3", "latin1"}) {
    SCOPED_TRACE(*cs ? cs : "default");
    Db->SetConnectionCharacterSet(cs);
    for (bool onDemand : {false, true}) {
      SCOPED_TRACE(onDemand ? "fetched on demand" : "stored");
      TMySQLQuery* q = NewQuery("SELECT a, b FROM w");
      q->Options()->SetFetchOnDemand(onDemand);
      q->Open();
      EXPECT_EQ(q->FieldByName("a")->Size(), 40);
      EXPECT_EQ(q->FieldByName("b")->Size(), 40);
      // The whole value is read.
      EXPECT_EQ(q->FieldByName("a")->AsString().size(), 80u);
      Queries.clear();
    }
  }
}
