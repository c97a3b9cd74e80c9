// The database component against the real server, through its own
// interface: the connect road (login event, Params, failures), the use
// count, transactions and the reconnect after a killed connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <memory>
#include <thread>

#include "datasets/TarnDbTables.h"
#include "framework/db/Params.h"
#include "framework/classes/Streaming.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::MariadbClient;
using tarn_test::Server;

namespace {

// Copies the entries into a vector in list order, so that a check can compare and print a whole
// list at once.
std::vector<String> Lines(const TStrings* S) {
  std::vector<String> v;
  for (Integer i = 0; i < S->Count(); ++i) v.push_back(S->Strings(i));
  return v;
}

// A database set up for the test server's plain account.
void UseTestAccount(TMySQLDatabase& Db, const String& Schema = String()) {
  const auto& s = Server();
  Db.SetHost(s.host);
  Db.SetServerPort(static_cast<Cardinal>(s.port));
  Db.SetUserName(s.user);
  Db.SetUserPassword(s.password);
  Db.SetConnectionTimeout(5);
  // An empty schema leaves the database name unset, so that such a connection starts without a
  // default schema.
  if (!Schema.empty()) Db.SetDatabaseName(Schema);
}

}  // namespace

TEST(DatabaseServer, ConnectsAndDisconnectsWithItsEvents) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  // All four handlers write to this one log, so the comparison at the end checks the order across
  // the events as well as how often each one fires.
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
    // The setter has to throw before it changes anything. ADD_FAILURE, unlike FAIL, does not leave
    // the test, so the disconnect half still runs.
    db.SetHost("elsewhere");
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an open database");
  }
  // The list behind the settings is guarded as well, so an edit of Params cannot get round the
  // setters.
  EXPECT_THROW(db.Params()->Add("X=1"), EDatabaseError);
  db.Disconnect();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Handle(), nullptr);
  // Exactly one entry per event also shows that the refused changes above did not close and reopen
  // the connection.
  EXPECT_EQ(log, (std::vector<String>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
}

TEST(DatabaseServer, DesignTimeSettingChangeClosesTheConnection) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  db.SetDesigning(true);
  db.Connect();
  ASSERT_TRUE(db.Connected());
  // The value must differ from the 5 set by UseTestAccount to count as a change. The same kind of
  // call that raises at run time is accepted here, at the price of the connection, and lands in
  // Params as TIMEOUT=6.
  db.SetConnectionTimeout(6);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Params()->Values("TIMEOUT"), "6");
}

TEST(DatabaseServer, WrongPasswordRaisesTheServersError) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  // Appending a character gives a password that differs from the right one whatever the
  // environment supplies.
  db.SetUserPassword(Server().password + "x");
  int after = 0;
  db.AfterConnect = [&after](TObject*) { ++after; };
  try {
    db.Connect();
    FAIL() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    // 1045 is the server's own number for a denied access, so the error must have come from the
    // server and been passed on unchanged.
    EXPECT_EQ(e.MySQLErrorCode(), 1045);
    const String text = e.what();
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
    // rest of the server's text names the client host, which varies, and is left unchecked.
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
  // With a handler assigned, Connect returns normally although it failed. The caller then has to
  // look at Connected to learn the outcome.
  EXPECT_NO_THROW(db.Connect());
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(after, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(sender, &db);
  // The event gets the server's bare text, without the "MySQL Error Code" line that the exception
  // puts in front of it.
  EXPECT_EQ(errors[0].rfind("Access denied for user '" + Server().user + "'", 0), 0u) << errors[0];
  // The right password then connects.
  db.SetUserPassword(Server().password);
  // The failed attempt must leave the component usable: the counter goes from 0 to 1 only through
  // this second connect.
  db.Connect();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(after, 1);
}

TEST(DatabaseServer, LoginPromptTakesTheValuesFromOnLogin) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  UseTestAccount(db);
  // Both credentials are blanked, so that a successful connect can only come from what the handler
  // fills in.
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
  // The values from the handler stay in Params after the connect; they are not used just once and
  // dropped.
  EXPECT_EQ(db.Params()->Values("UID"), Server().user);
  db.Disconnect();

  // A handler that leaves the list empty removes both keys before the connect.
  db.OnLogin = [](TCustomConnection*, TStrings*) {};
  // This connect has no credentials and may fail. The empty handler swallows that failure, and the
  // checks look only at Params, so they hold whichever way it ends.
  db.OnConnectionFailure = [](TMySQLDatabase*, const String&) {};
  db.Connect();
  // IndexOfName gives -1 only when the key is absent, which is stricter than Values returning an
  // empty text.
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
    // A skip or a fatal assertion inside the base SetUp returns from that function only, so it has
    // to be asked for here before the server is used.
    if (IsSkipped() || HasFatalFailure()) return;
    UseTestAccount(Db, Schema());
    // The handler captures the fixture, which owns Db, so the captured pointer stays valid as long
    // as Db can call it.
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
    // The session is found by its default schema, so Db must be the only one on it when this runs.
    // A second component connected to the same schema could be picked instead.
    const auto id = MariadbClient("SELECT id FROM information_schema.processlist WHERE db = '" + Schema() + "'");
    ASSERT_EQ(id.exit_code, 0) << id.output;
    // The client ends its output with a newline: "57\n" becomes "57". With no match the output is
    // empty and so is the line, which the next check reports.
    String line = id.output.substr(0, id.output.find('\n'));
    ASSERT_FALSE(line.empty()) << "no session on " << Schema();
    const auto kill = MariadbClient("KILL " + line);
    ASSERT_EQ(kill.exit_code, 0) << kill.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  }

  TMySQLDatabase Db;
  // The framework builds a new fixture object for each test, so the count starts at 0 every time.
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
  // On a closed database the question is answered with false instead of an exception.
  EXPECT_FALSE(Db.GetInTransaction());
}

TEST_F(DatabaseSession, KilledIdleConnectionIsReestablishedOutsideATransaction) {
  KillFromOutside();
  // An ASSERT in KillFromOutside leaves only that helper. Without this check the test would go on
  // with a session that was never killed.
  if (HasFatalFailure()) return;
  // This is the first call after the kill, so it is the one that meets the dead session. No
  // transaction is open, so nothing is lost by reconnecting, and the caller sees only the event.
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
    // Numbers from 2000 are the client library's own, such as 2006 for a server that has gone away
    // and 2013 for a connection lost during a query. Which one appears depends on when the loss is
    // noticed, so only the range is checked.
    EXPECT_GE(e.MySQLErrorCode(), 2000) << e.what();
  }
  // A silent reconnect here would hide that the server has discarded the work of the open
  // transaction.
  EXPECT_EQ(Reconnects, 0);
  // Lost, as the server last reported it, until the program rolls back.
  EXPECT_TRUE(Db.GetInTransaction());
  // Further statements are refused too; on a fresh session they would run outside the transaction
  // the program believes it is in.
  EXPECT_THROW(Db.Execute("DO 1"), EMySQLDatabaseError);
  // Rollback acknowledges the loss: it raises nothing, brings the connection back and clears the
  // transaction state.
  Db.Rollback();
  EXPECT_EQ(Reconnects, 1);
  EXPECT_FALSE(Db.GetInTransaction());
}

TEST_F(DatabaseSession, AssignedCopyConnectsWithTheSourcesSettings) {
  // The fixture has already connected Db, and settings are refused while it is open.
  Db.Disconnect();
  Db.SetConnectionCharacterSet("latin1");
  // This is not the default collation of latin1, so finding it on the copy's session later shows
  // that the collation itself was carried over and sent.
  Db.SetConnectionCollation("latin1_bin");
  Db.SetKeepConnection(false);
  Db.SetDatasetOptions(TMySQLDbDatasetOptions{mdsoZeroDateAsNull});
  int afterConnect = 0;
  Db.AfterConnect = [&afterConnect](TObject*) { ++afterConnect; };
  Db.Connect();
  ASSERT_TRUE(Db.Connected());
  // Reset after the first connect, so that the count below covers only what Assign causes.
  afterConnect = 0;

  TMySQLDatabase copy;
  copy.Assign(&Db);
  // The source is connected again, the copy is left disconnected.
  EXPECT_TRUE(Db.Connected());
  EXPECT_FALSE(copy.Connected());
  // Assign closes the source and opens it again, which fires its AfterConnect once. Handlers on
  // the source must therefore expect to run during an Assign.
  EXPECT_EQ(afterConnect, 1);
  EXPECT_EQ(copy.Host(), Db.Host());
  EXPECT_EQ(copy.Port(), Db.Port());
  EXPECT_EQ(copy.UserName(), Db.UserName());
  EXPECT_EQ(copy.UserPassword(), Db.UserPassword());
  EXPECT_EQ(copy.DatabaseName(), Schema());
  EXPECT_FALSE(copy.KeepConnection());
  EXPECT_EQ(copy.DatasetOptions(), TMySQLDbDatasetOptions{mdsoZeroDateAsNull});
  EXPECT_EQ(Lines(copy.Params()), Lines(Db.Params()));

  // The copy connects on its own session, with the copied schema, character
  // set and collation, and its copied events.
  copy.Connect();
  ASSERT_TRUE(copy.Connected());
  EXPECT_NE(copy.Handle(), Db.Handle());
  // The copied handler still refers to the same local counter: 1 from the source's reconnect plus
  // 1 from the copy makes 2.
  EXPECT_EQ(afterConnect, 2);
  bool found = false;
  EXPECT_EQ(copy.SelectString("SELECT DATABASE()", found, 0), Schema());
  EXPECT_EQ(copy.SelectString("SELECT @@character_set_client", found, 0), "latin1");
  EXPECT_EQ(copy.SelectString("SELECT @@collation_connection", found, 0), "latin1_bin");
  // Different handle pointers alone would not prove different sessions; the server's connection
  // ids do.
  EXPECT_NE(copy.SelectString("SELECT CONNECTION_ID()", found, 0),
            Db.SelectString("SELECT CONNECTION_ID()", found, 0));
  copy.Disconnect();
  EXPECT_TRUE(Db.Connected());
}

TEST_F(DatabaseSession, GetDataSetListsTheDatasetsInUseTyped) {
  TMySQLQuery a, b;
  for (TMySQLQuery* q : {&a, &b}) {
    q->SetDatabase(&Db);
    q->SQL()->SetText("SELECT 1 AS one");
  }
  // Assigning the database does not register a dataset as in use; opening it does.
  EXPECT_EQ(Db.DataSetCount(), 0);
  a.Open();
  b.Open();
  ASSERT_EQ(Db.DataSetCount(), 2);
  TMySQLDataSet* first = Db.GetDataSet(0);
  TMySQLDataSet* second = Db.GetDataSet(1);
  EXPECT_EQ(first, &a);
  EXPECT_EQ(second, &b);
  EXPECT_EQ(second->FieldByName("one")->AsInteger(), 1);
  // With two open datasets the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_THROW(Db.GetDataSet(2), EListError);
  a.Close();
  ASSERT_EQ(Db.DataSetCount(), 1);
  // Closing the first dataset moves the second from index 1 to 0, so an index must not be kept
  // across a Close.
  EXPECT_EQ(Db.GetDataSet(0), &b);
}

TEST_F(DatabaseSession, HandleTakenFromOutsideIsDroppedNotClosed) {
  // The other component drops the handle on disconnect; its owner keeps
  // using it and still hears of its reconnects.
  TMySQLDatabase user;
  // The second component borrows the handle and counts as connected at once, without a connect of
  // its own.
  user.SetHandle(Db.Handle());
  EXPECT_TRUE(user.Connected());
  user.Disconnect();
  EXPECT_TRUE(Db.Connected());
  KillFromOutside();
  if (HasFatalFailure()) return;
  EXPECT_NO_THROW(Db.StartTransaction());
  // The count belongs to Db's own handler, so the borrower's disconnect must not have detached the
  // owner from the handle's reconnect notice.
  EXPECT_EQ(Reconnects, 1);
  Db.Rollback();
}

TEST(DatabaseServer, FormRoundTripRestoresTheConnectionInLoaded) {
  TARN_REQUIRE_SERVER();
  TMySQLDatabase db;
  db.SetName("Db");
  UseTestAccount(db);
  // Both options are needed for the round trip: one writes the connected state, the other the
  // password without which the reader could not log in.
  db.SetDesignOptions(TMySQLDBDesignOptions{ddoStoreConnected, ddoStorePassword});
  db.Connect();
  const String text = WriteComponentToText(&db);
  EXPECT_NE(text.find("Connected = True"), String::npos) << text;
  // Writing a connected component leaves it connected, its Params whole.
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Params()->Values("PWD"), Server().password);

  TMySQLDatabase back;
  // Starts as true so that the check below also fails if BeforeConnect is never called.
  bool readingWhenConnecting = true;
  back.BeforeConnect = [&back, &readingWhenConnecting](TObject*) {
    readingWhenConnecting = back.ComponentState().Contains(csReading);
  };
  ReadComponentFromText(text, &back);
  EXPECT_TRUE(back.Connected());
  // The connect has to wait until reading is over. Started in the middle of it, it could run
  // before all the settings had arrived.
  EXPECT_FALSE(readingWhenConnecting);

  // Without ddoStoreConnected the state is not written, and without
  // ddoStorePassword neither is the password.
  db.SetDesignOptions(TMySQLDBDesignOptions{});
  const String plain = WriteComponentToText(&db);
  EXPECT_EQ(plain.find("Connected"), String::npos) << plain;
  EXPECT_EQ(plain.find(Server().password), String::npos) << plain;
  // The password is left out of the text only; the component keeps it in Params.
  EXPECT_EQ(db.Params()->Values("PWD"), Server().password);
}

namespace {

class DatabaseValues : public DatabaseSession {
 protected:
  static void SetUpTestSuite() {
    // A static SetUpTestSuite hides the one in the base class, so the base version has to be
    // called by name for its suite setup to happen.
    SchemaFixture::SetUpTestSuite();
    // Without a server or schema there is nothing to fill.
    if (!Server().available || Schema().empty()) return;
    // The table is made once by the command line client, independent of the component under test,
    // and the tests of this suite only read it. Row 1 holds a value for each type, with a BIGINT
    // below the 32-bit minimum of -2147483648; row 2 holds NULLs and a text that is no number.
    const auto r = MariadbClient("CREATE TABLE `" + Schema() +
                                 "`.v (id INT PRIMARY KEY, n BIGINT, d DOUBLE, t VARCHAR(20), dt DATETIME) ENGINE=InnoDB;"
                                 "INSERT INTO `" + Schema() + "`.v VALUES "
                                 "(1, -9000000000, 2.5, 'x1', '2024-03-15 10:20:30'), (2, NULL, NULL, 'abc', NULL)");
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
};

}  // namespace

TEST_F(DatabaseValues, OneValueQueriesReadTheFirstRow) {
  bool found = false;
  // Two rows come back and the first one counts; the ORDER BY makes sure which that is.
  EXPECT_EQ(Db.SelectString("SELECT t FROM v ORDER BY id", found, 0), "x1");
  EXPECT_TRUE(found);
  // The column may be given by name instead of by index. As t is the second column, a lookup that
  // fell back to index 0 would give "1".
  EXPECT_EQ(Db.SelectString("SELECT id, t FROM v ORDER BY id", found, "t"), "x1");
  EXPECT_TRUE(found);
  EXPECT_EQ(Db.SelectInteger("SELECT id FROM v WHERE t = 'abc'", found, 0), 2);
  EXPECT_TRUE(found);
  EXPECT_EQ(Db.SelectInt64("SELECT n FROM v WHERE id = 1", found, "n"), -9000000000LL);
  EXPECT_TRUE(found);
  EXPECT_DOUBLE_EQ(Db.SelectDouble("SELECT d FROM v WHERE id = 1", found, 0), 2.5);
  EXPECT_TRUE(found);
  // 2024-03-15 is day 45366 after 1899-12-30; 10:20:30 is 37230 s of 86400.
  EXPECT_NEAR(Db.SelectDateTime("SELECT dt FROM v WHERE id = 1", found, 0), 45366 + 37230.0 / 86400, 1e-9);
  EXPECT_TRUE(found);

  // No row, no such column, a text that does not convert: the default.
  struct TCase {
    const char* SQL;
    Integer FieldNo;
  } const misses[] = {
      {"SELECT id FROM v WHERE id = 99", 0}, {"SELECT id FROM v", 5}, {"SELECT t FROM v WHERE id = 2", 0}};
  // Each miss goes through every numeric reader. The defaults differ, so a mixed-up overload would
  // show in the result.
  for (const auto& c : misses) {
    EXPECT_EQ(Db.SelectIntegerDef(c.SQL, -7, c.FieldNo), -7) << c.SQL;
    EXPECT_EQ(Db.SelectInt64Def(c.SQL, -8, c.FieldNo), -8) << c.SQL;
    EXPECT_EQ(Db.SelectDoubleDef(c.SQL, -9.5, c.FieldNo), -9.5) << c.SQL;
    // Without a default a miss gives 0, which a real row could hold as well. Only found tells the
    // two apart.
    EXPECT_EQ(Db.SelectInteger(c.SQL, found, c.FieldNo), 0) << c.SQL;
    EXPECT_FALSE(found) << c.SQL;
  }
  EXPECT_EQ(Db.SelectIntegerDef("SELECT id FROM v", -7, "nosuch"), -7);
  EXPECT_EQ(Db.SelectStringDef("SELECT t FROM v WHERE id = 99", "none", 0), "none");
  EXPECT_EQ(Db.SelectDateTimeDef("SELECT '2024-13-45 00:00:00' AS t", 3.0, "t"), 3.0);
  EXPECT_EQ(Db.SelectDateTimeDef("SELECT dt FROM v WHERE id = 99", 4.0, "dt"), 4.0);
  // A failing query raises with the server's number.
  try {
    // The default covers missing or unusable values, not errors: an unknown column, number 1054,
    // still raises.
    Db.SelectIntegerDef("SELECT nosuch FROM v", 0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1054) << e.what();
  }
}

TEST_F(DatabaseValues, DoubleIsReadWithAPointUnderADecimalCommaLocale) {
  const char* prev = std::setlocale(LC_ALL, nullptr);
  // The pointer from setlocale may be overwritten by the next call, so the name is copied before
  // the locale changes.
  const std::string saved = prev != nullptr ? prev : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    if (tarn_test::InCI()) FAIL() << "locale de_DE.UTF-8 is missing";
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  bool found = false;
  // The server sends the text 2.5 with a point. A conversion that followed the German locale would
  // stop at the point and give 2.
  const double v = Db.SelectDouble("SELECT '2.5'", found, 0);
  const String after = std::localeconv()->decimal_point;
  // The locale applies to the whole process, so it is restored before the checks, and the
  // separator was copied to after beforehand.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(found);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(after, ",");  // the process's own setting is left alone
}

TEST_F(DatabaseValues, OneValueQueryConnectsAClosedDatabase) {
  Db.Disconnect();
  EXPECT_EQ(Db.SelectIntegerDef("SELECT 40 + 2", 0, 0), 42);
  // The connection stays open after the query, unlike with Ping, which closes again what it
  // opened.
  EXPECT_TRUE(Db.Connected());
}

TEST_F(DatabaseValues, ServerCommandsAndInformation) {
  EXPECT_EQ(Db.Ping(), 1);
  EXPECT_NE(Db.GetServerInfo(), "");
  // 10 is the version of the client/server handshake protocol, not of the server.
  EXPECT_EQ(Db.GetProtoInfo(), 10u);
  EXPECT_NE(Db.GetServerStat().find("Uptime"), String::npos);
  EXPECT_EQ(Db.GetDatabaseCharacterset(), "utf8mb4");
  EXPECT_GT(Db.GetDatabaseSize(), 0);
  // A ping of a closed database connects for it and closes again.
  Db.Disconnect();
  EXPECT_EQ(Db.Ping(), 1);
  EXPECT_FALSE(Db.Connected());
  Db.Connect();
  Db.SelectDB("information_schema");
  EXPECT_EQ(Db.SelectStringDef("SELECT DATABASE()", "", 0), "information_schema");
}

TEST_F(DatabaseValues, ChangeUserTakesTheSessionsValues) {
  const auto& s = Server();
  // An empty database argument keeps the current schema, as the next two checks show on the
  // component and on the server.
  ASSERT_TRUE(Db.ChangeUser(s.user, s.password, ""));
  EXPECT_EQ(Db.DatabaseName(), Schema());
  EXPECT_EQ(Db.SelectStringDef("SELECT DATABASE()", "", 0), Schema());
  // A refused login is reported as false and not as an exception, so the result must be checked.
  // An empty user name is the case that raises.
  EXPECT_FALSE(Db.ChangeUser(s.user, s.password + "x", ""));
  try {
    Db.ChangeUser("", "", "");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "New user name can't be empty.");
  }
}

namespace {

class DatabaseStatements : public DatabaseSession {
 protected:
  void SetUp() override {
    DatabaseSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The tests here change the rows, so the table is rebuilt for each one; the drop is needed
    // because they share the suite's schema.
    Db.Execute("DROP TABLE IF EXISTS s");
    Db.Execute("CREATE TABLE s (id INT PRIMARY KEY, flag VARCHAR(4)) ENGINE=InnoDB");
    Db.Execute("INSERT INTO s VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  static TParam* Add(TParams& P, const String& Name, const Variant& V) {
    // The type is left as ftUnknown, so the Variant set next is the only thing that tells what the
    // value is. The parameter is returned so that a test can give it a new value between runs.
    TParam* p = P.CreateParam(ftUnknown, Name, ptInput);
    p->SetValue(V);
    return p;
  }
  // Counts the statements open on the connection itself, to compare with the component's cache. Db
  // must be connected, as its handle is null otherwise.
  size_t Cursors() const { return Db.Handle()->Cursors().size(); }
};

}  // namespace

TEST_F(DatabaseStatements, ExecuteGivesTheAffectedRows) {
  EXPECT_EQ(Db.Execute("UPDATE s SET flag = 'z' WHERE id >= 2"), 2);
  // The rows still match but already hold 'z', so 0 shows that changed rows are counted and not
  // matched ones.
  EXPECT_EQ(Db.Execute("UPDATE s SET flag = 'z' WHERE id >= 2"), 0);
  TParams none;  // an empty list runs the text directly
  EXPECT_EQ(Db.Execute("DELETE FROM s WHERE id = 3", &none, true), 1);
  // Caching was asked for in the call above, but a text run directly leaves nothing in the cache.
  EXPECT_EQ(Db.StatementCount(), 0);
  TParams p;
  // The quote in the value would break the statement if it were pasted into the text unescaped.
  Add(p, "f", Variant(String("it's")));
  Add(p, "id", Variant::FromInteger(1));
  EXPECT_EQ(Db.Execute("UPDATE s SET flag = :f WHERE id = :id", &p), 1);
  EXPECT_EQ(MariadbClient("SELECT flag FROM `" + Schema() + "`.s WHERE id = 1").output, "it's\n");
  try {
    Db.Execute("UPDATE nosuch SET x = 1");
    ADD_FAILURE() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1146) << e.what();
  }
}

TEST_F(DatabaseStatements, CacheKeepsOneStatementPerExactText) {
  // Taken as a base, so that the later counts do not depend on what the connection already has
  // open.
  const size_t base = Cursors();
  TParams p;
  TParam* id = Add(p, "id", Variant::FromInteger(1));
  // These differ only in the case of a literal at a byte the hash skips.
  const String upper = "UPDATE s SET flag =  'Y' WHERE id = :id";
  const String lower = "UPDATE s SET flag =  'y' WHERE id = :id";
  // The test rests on this collision: with different hashes it would not show that the cache
  // compares the full text.
  ASSERT_EQ(StmtHashCode(upper), StmtHashCode(lower));
  EXPECT_EQ(Db.Execute(upper, &p, true), 1);
  id->SetValue(Variant::FromInteger(2));
  // The second run takes the cached statement but must use the new parameter value, so row 2
  // changes while both counts grow by one only.
  EXPECT_EQ(Db.Execute(upper, &p, true), 1);
  EXPECT_EQ(Db.StatementCount(), 1);
  EXPECT_EQ(Cursors(), base + 1);
  id->SetValue(Variant::FromInteger(3));
  EXPECT_EQ(Db.Execute(lower, &p, true), 1);
  EXPECT_EQ(Db.StatementCount(), 2);
  // Had the lookup trusted the hash alone, row 3 would have been set by the first statement and
  // the result would be "Y,Y,Y".
  EXPECT_EQ(MariadbClient("SELECT GROUP_CONCAT(BINARY flag ORDER BY id) FROM `" + Schema() + "`.s").output,
            "Y,Y,y\n");
  // Without the cache every run frees its statement, also a failed one.
  EXPECT_EQ(Db.Execute("UPDATE s SET flag = 'n' WHERE id = :id", &p, false), 1);
  EXPECT_THROW(Db.Execute("UPDATE s SET nosuch = 1 WHERE id = :id", &p, false), EMySQLDatabaseError);
  // The 2 are the cached statements; neither uncached run has left one open.
  EXPECT_EQ(Cursors(), base + 2);
  EXPECT_EQ(Db.StatementCount(), 2);
  // The cache goes with the connection.
  Db.Disconnect();
  EXPECT_EQ(Db.StatementCount(), 0);
  Db.Connect();
  // The statement has to be prepared again on the new session. The parameter is still 3 and that
  // row holds 'n' from the uncached run, so one row changes.
  EXPECT_EQ(Db.Execute(upper, &p, true), 1);
  EXPECT_EQ(Db.StatementCount(), 1);
}

TEST_F(DatabaseStatements, SetNamesThroughExecuteRedecidesUtf8Mode) {
  ASSERT_TRUE(Db.GetUtf8Used());
  // The character set is changed by plain SQL here and not by the setter, so Execute itself has to
  // notice it; otherwise the component would go on treating text as UTF-8.
  Db.Execute("SET NAMES latin1");
  EXPECT_FALSE(Db.GetUtf8Used());
  Db.Execute("SET NAMES utf8mb4");
  EXPECT_TRUE(Db.GetUtf8Used());
}

TEST_F(DatabaseStatements, ReconnectSendsTheCharacterSetAgain) {
  Db.Disconnect();
  Db.SetConnectionCharacterSet("latin1");
  Db.Connect();
  EXPECT_FALSE(Db.GetUtf8Used());
  KillFromOutside();
  if (HasFatalFailure()) return;
  // This query meets the dead session and triggers the reconnect. A new session starts with its
  // own character set, so latin1 can only appear if it was sent again.
  EXPECT_EQ(Db.SelectStringDef("SELECT @@character_set_client", "", 0), "latin1");
  EXPECT_EQ(Reconnects, 1);
  EXPECT_FALSE(Db.GetUtf8Used());
  // Changed while connected: sent at once.
  Db.SetConnectionCharacterSet("utf8mb4");
  EXPECT_EQ(Db.SelectStringDef("SELECT @@character_set_client", "", 0), "utf8mb4");
  EXPECT_TRUE(Db.GetUtf8Used());
}

TEST_F(DatabaseStatements, MetadataListsNameWhatTheServerHolds) {
  Db.Execute("CREATE OR REPLACE VIEW vw AS SELECT id FROM s");
  Db.Execute("CREATE OR REPLACE PROCEDURE p_one() SELECT 1");
  Db.Execute("CREATE OR REPLACE FUNCTION f_one() RETURNS INT DETERMINISTIC RETURN 1");
  TStringList list;
  // The last argument decides on views: with false only s is listed, with true vw as well.
  Db.GetTableNames("", &list, false);
  EXPECT_EQ(Lines(&list), std::vector<String>{"s"});
  Db.GetTableNames("", &list, true);
  EXPECT_EQ(Lines(&list), (std::vector<String>{"s", "vw"}));
  Db.GetStoredProcNames("", &list);
  EXPECT_EQ(Lines(&list), std::vector<String>{"p_one"});
  // The filter is a LIKE pattern, so "f%" takes names that begin with f.
  Db.GetFuncNames("f%", &list);
  EXPECT_EQ(Lines(&list), std::vector<String>{"f_one"});
  Db.GetRoutinesNames("", &list, srtAll);
  std::vector<String> all = Lines(&list);
  // Sorted first, as the order in which functions and procedures are listed is not part of the
  // check.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<String>{"f_one", "p_one"}));
  Db.GetCharacterSetList(&list);
  EXPECT_NE(list.IndexOf("latin1"), -1);
  Db.GetCollationList(&list);
  EXPECT_NE(list.IndexOf("utf8mb4_bin"), -1);
  TStringList tables, engines;
  tables.Add("s");
  // Gives one engine for each name in the first list.
  Db.GetTableEngines(&tables, &engines);
  EXPECT_EQ(Lines(&engines), std::vector<String>{"InnoDB"});
  // Not open as a table cursor: read from the server; an unknown table gives
  // no fields; an empty name does not connect.
  list.Add("old");
  // The list still holds older entries, so the exact comparison shows that it is emptied before it
  // is filled.
  Db.GetFieldNames("s", &list);
  EXPECT_EQ(Lines(&list), (std::vector<String>{"id", "flag"}));
  Db.GetFieldNames("nothing_here", &list);
  EXPECT_EQ(list.Count(), 0);
  Db.Disconnect();
  Db.GetFieldNames("", &list);
  EXPECT_FALSE(Db.Connected());
}

TEST_F(DatabaseStatements, DatabaseListOfAClosedComponentLeavesItAsItWas) {
  // Params is saved before the call, because GetDatabases has to connect for its query and must
  // afterwards undo whatever it changed for that.
  const std::vector<String> params = Lines(Db.Params());
  Db.Disconnect();
  TStringList list;
  Db.GetDatabases(Schema(), &list);
  EXPECT_EQ(Lines(&list), std::vector<String>{Schema()});
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Db.DatabaseName(), Schema());
  EXPECT_EQ(Lines(Db.Params()), params);
  // Also when the connect fails.
  Db.SetUserPassword(Server().password + "x");
  // Saved again after the password change, so that the comparison expects the wrong password to be
  // kept as well.
  const std::vector<String> wrong = Lines(Db.Params());
  // The cleanup must also run when the exception passes through, or the component would be left
  // with altered settings.
  EXPECT_THROW(Db.GetDatabases("", &list), EMySQLDatabaseError);
  EXPECT_FALSE(Db.Connected());
  EXPECT_EQ(Db.DatabaseName(), Schema());
  EXPECT_EQ(Lines(Db.Params()), wrong);
}
