// The database component against the real server, through its own
// interface: the connect road (login event, Params, failures), the use
// count, transactions and the reconnect after a killed connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "datasets/TarnDbTables.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::MariadbClient;
using tarn_test::Server;

namespace {

// A database set up for the test server's plain account.
void UseTestAccount(TMySQLDatabase& Db, const String& Schema = String()) {
  const auto& s = Server();
  Db.SetHost(s.host);
  Db.SetServerPort(static_cast<Cardinal>(s.port));
  Db.SetUserName(s.user);
  Db.SetUserPassword(s.password);
  Db.SetConnectionTimeout(5);
  if (!Schema.empty()) Db.SetDatabaseName(Schema);
}

}  // namespace

TEST(DatabaseServer, ConnectsAndDisconnectsWithItsEvents) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  std::vector<String> log;
  db.BeforeConnect = [&log](TObject*) { log.push_back("BeforeConnect"); };
  db.AfterConnect = [&log](TObject*) { log.push_back("AfterConnect"); };
  db.BeforeDisconnect = [&log](TObject*) { log.push_back("BeforeDisconnect"); };
  db.AfterDisconnect = [&log](TObject*) { log.push_back("AfterDisconnect"); };
  db.Connect();
  ASSERT_TRUE(db.Connected());
  ASSERT_NE(db.Handle(), nullptr);
  EXPECT_GE(db.GetIntServerVersion(), 50000);
  EXPECT_TRUE(db.GetUtf8Used());
  EXPECT_FALSE(db.GetIsSSLUsed());
  // Settings are refused while connected at run time.
  try {
    db.SetHost("elsewhere");
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an open database");
  }
  EXPECT_THROW(db.Params()->Add("X=1"), EDatabaseError);
  db.Disconnect();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Handle(), nullptr);
  EXPECT_EQ(log, (std::vector<String>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
}

TEST(DatabaseServer, DesignTimeSettingChangeClosesTheConnection) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  db.SetDesigning(true);
  db.Connect();
  ASSERT_TRUE(db.Connected());
  db.SetConnectionTimeout(6);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Params()->Values("TIMEOUT"), "6");
}

TEST(DatabaseServer, WrongPasswordRaisesTheServersError) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  db.SetUserPassword(Server().password + "x");
  int after = 0;
  db.AfterConnect = [&after](TObject*) { ++after; };
  try {
    db.Connect();
    FAIL() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1045);
    const String text = e.what();
    EXPECT_EQ(text.rfind("MySQL Error Code: (1045)\r\nAccess denied for user '" + Server().user + "'", 0), 0u)
        << text;
  }
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(after, 0);
}

TEST(DatabaseServer, ConnectionFailureEventTakesTheErrorInstead) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  db.SetUserPassword(Server().password + "x");
  std::vector<String> errors;
  TMySQLDatabase* sender = nullptr;
  int after = 0;
  db.AfterConnect = [&after](TObject*) { ++after; };
  db.OnConnectionFailure = [&](TMySQLDatabase* Connection, const String& Error) {
    sender = Connection;
    errors.push_back(Error);
  };
  EXPECT_NO_THROW(db.Connect());
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(after, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(sender, &db);
  EXPECT_EQ(errors[0].rfind("Access denied for user '" + Server().user + "'", 0), 0u) << errors[0];
  // The right password then connects.
  db.SetUserPassword(Server().password);
  db.Connect();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(after, 1);
}

TEST(DatabaseServer, LoginPromptTakesTheValuesFromOnLogin) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  db.SetUserName("");
  db.SetUserPassword("");
  db.SetLoginPrompt(true);
  TCustomConnection* seen = nullptr;
  db.OnLogin = [&seen](TCustomConnection* Database, TStrings* LoginParams) {
    seen = Database;
    LoginParams->SetValues("UID", Server().user);
    LoginParams->SetValues("PWD", Server().password);
  };
  db.Connect();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(seen, &db);
  EXPECT_EQ(db.Params()->Values("UID"), Server().user);
  db.Disconnect();

  // A handler that leaves the list empty removes both keys before the connect.
  db.OnLogin = [](TCustomConnection*, TStrings*) {};
  db.OnConnectionFailure = [](TMySQLDatabase*, const String&) {};
  db.Connect();
  EXPECT_EQ(db.Params()->IndexOfName("UID"), -1);
  EXPECT_EQ(db.Params()->IndexOfName("PWD"), -1);
}

namespace {

// Each test connects to the suite's own schema, so that the server's process
// list shows which connection is the component's.
class DatabaseSession : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UseTestAccount(Db, Schema());
    Db.OnReconnect = [this](TMySQLDatabase* Sender) {
      EXPECT_EQ(Sender, &Db);
      ++Reconnects;
    };
    Db.Connect();
    ASSERT_TRUE(Db.Connected());
  }

  // Kills the component's session from another one and lets it idle for
  // more than a second.
  void KillFromOutside() {
    const auto id = MariadbClient("SELECT id FROM information_schema.processlist WHERE db = '" + Schema() + "'");
    ASSERT_EQ(id.exit_code, 0) << id.output;
    String line = id.output.substr(0, id.output.find('\n'));
    ASSERT_FALSE(line.empty()) << "no session on " << Schema();
    const auto kill = MariadbClient("KILL " + line);
    ASSERT_EQ(kill.exit_code, 0) << kill.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  }

  TMySQLDatabase Db;
  int Reconnects = 0;
};

}  // namespace

TEST_F(DatabaseSession, TransactionStateFollowsStartCommitAndRollback) {
  EXPECT_FALSE(Db.GetInTransaction());
  Db.StartTransaction();
  EXPECT_TRUE(Db.GetInTransaction());
  Db.Commit();
  EXPECT_FALSE(Db.GetInTransaction());
  Db.StartTransaction();
  Db.Rollback();
  EXPECT_FALSE(Db.GetInTransaction());
  Db.Disconnect();
  EXPECT_FALSE(Db.GetInTransaction());
}

TEST_F(DatabaseSession, KilledIdleConnectionIsReestablishedOutsideATransaction) {
  KillFromOutside();
  if (HasFatalFailure()) return;
  EXPECT_NO_THROW(Db.StartTransaction());
  EXPECT_EQ(Reconnects, 1);
  EXPECT_TRUE(Db.GetInTransaction());
  EXPECT_NO_THROW(Db.Commit());
  EXPECT_TRUE(Db.Connected());
}

TEST_F(DatabaseSession, KilledConnectionInsideATransactionIsReported) {
  Db.StartTransaction();
  KillFromOutside();
  if (HasFatalFailure()) return;
  try {
    Db.Commit();
    ADD_FAILURE() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_GE(e.MySQLErrorCode(), 2000) << e.what();
  }
  EXPECT_EQ(Reconnects, 0);
  EXPECT_FALSE(Db.GetInTransaction());
}

TEST_F(DatabaseSession, HandleTakenFromOutsideIsDroppedNotClosed) {
  // The other component drops the handle on disconnect; its owner keeps
  // using it and still hears of its reconnects.
  TMySQLDatabase user;
  user.SetHandle(Db.Handle());
  EXPECT_TRUE(user.Connected());
  user.Disconnect();
  EXPECT_TRUE(Db.Connected());
  KillFromOutside();
  if (HasFatalFailure()) return;
  EXPECT_NO_THROW(Db.StartTransaction());
  EXPECT_EQ(Reconnects, 1);
  Db.Rollback();
}
