// The connection handle through the engine against the real server: logins,
// TLS and compression from the connect options, server information and
// administration, the UTF-8 decision, transactions, direct statements,
// reconnect, destruction with open cursors, and the trace hook.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "client/TarnExceptions.h"
#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"
#include "hook/TarnMonitorHook.h"
#include "tests/support/EngineServer.h"
#include "tests/support/RecordingHook.h"

using namespace tarn;
using tarn_test::MariadbClient;
using tarn_test::Server;

namespace {

using TSeen = tarn_test::TTracedCall;

// Installed before anything asks for the hook.
[[maybe_unused]] const bool kHookInstalled = tarn_test::InstallRecordingHook();

// The record behind this reference is shared by the whole program, and Take hands it over and
// empties it, so a test that calls Take twice sees just the later calls the second time.
tarn_test::TRecordingHook& Hook() { return tarn_test::RecordingHook(); }

// A monitor listening to the given kinds while it lives.
class TListening {
 public:
  // The flags and the count together open the gate to the hook. The Take at the end throws away
  // what earlier steps recorded, so a test that counts calls starts from none.
  explicit TListening(TMySQLTraceFlags Flags) : FFlags(Flags) {
    RegisterTraceFlags(FFlags);
    IncMonitorCount();
    Hook().Take();
  }
  // Undoes the constructor in reverse order. Without it the raised count and flags would carry
  // over into later tests in the same process, and HookSeesOnlyWhatPassesItsGate relies on nobody
  // listening at its start.
  ~TListening() {
    DecMonitorCount();
    UnregisterTraceFlags(FFlags);
  }

 private:
  // Kept so that the destructor withdraws the same set that the constructor registered.
  TMySQLTraceFlags FFlags;
};

// Copies the matching calls in the order they were recorded, so a test can count one kind of call
// without depending on what else the listened kinds let through.
std::vector<TSeen> Only(const std::vector<TSeen>& All, TTraceEntryPoint Entry) {
  std::vector<TSeen> r;
  for (const TSeen& s : All)
    if (s.Entry == Entry) r.push_back(s);
  return r;
}

using tarn_test::MariadbValue;

// Connections are made by each test (Open), none at SetUp.
class EngineConnect : public tarn_test::EngineServerFixture {
 protected:
  // Runs before SetUp, which is when the flag has to be in place. Tests that configure the engine
  // first, such as the one that sets the character set, need the connection to come afterwards.
  EngineConnect() { ConnectAtSetUp = false; }

  // Takes the database last, while EngineParams takes it first. All three are strings, so a
  // swapped argument would still compile.
  static std::unique_ptr<TStringList> Params(const String& User, const String& Password,
                                             const String& Db) {
    return tarn_test::EngineParams(Db, User, Password);
  }
  // Can be called several times in one test, and the kill test holds two such sessions side by
  // side. A test that closes a handle itself calls Forget on it first.
  hDBIDb Open(TConnectOptions Options = {}) { return Connect(Options); }
  hDBIDb OpenAs(TConnectOptions Options, const String& User, const String& Password) {
    return ConnectAs(Options, User, Password);
  }
  using EngineServerFixture::Conn;
};

}  // namespace

// A good connection is opened first so that the test can show what a refused login leaves alone:
// the caller's handle variable and the engine's current database.
TEST_F(EngineConnect, RefusedLoginKeepsTheHandleAndReportsTheServer) {
  hDBIDb good = Open();
  ASSERT_NE(good, nullptr);
  ASSERT_EQ(Engine.Database(), good);
  TListening listen({tfConnect});
  // The address of a local variable serves as a handle value that the engine could not have
  // produced, so any write to db would show. A null start would not tell "untouched" from "set to
  // null".
  int marker = 0;
  hDBIDb db = &marker;
  auto p = Params(Server().user, "not the password", Schema());
  EXPECT_EQ(Engine.OpenDatabase(TConnectOptions{}, p.get(), db), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1045);
  EXPECT_NE(Engine.MessageStatus().find("Access denied for user"), String::npos)
      << Engine.MessageStatus();
  EXPECT_EQ(db, &marker);
  EXPECT_EQ(Engine.Database(), good);
  const auto seen = Only(Hook().Take(), tepDBConnect);
  // The refused attempt is traced once and marked as failed. The good connection was made before
  // the listener existed and does not count here.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].Success);
}

// Compression and TLS are settled while a connection is being made, so the cases cannot share a
// session and each opens its own.
TEST_F(EngineConnect, OptionsSelectCompressionAndTls) {
  struct Case {
    const char* what;
    TConnectOptions options;
    bool sslUser;
    const char* compression;
    bool tls;
  };
  const Case cases[] = {
      {"plain", {}, false, "OFF", false},
      {"compressed", {coCompress}, false, "ON", false},
      {"tls", {coSSL}, true, "OFF", true},
      {"tls and compressed", {coSSL, coCompress}, true, "ON", true},
  };
  // Has to be set before the loop, because the TLS cases use the certificate authority during
  // their handshake.
  Engine.SSLProperties()->SetSSLCACert(Server().ca);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hDBIDb db = c.sslUser ? OpenAs(c.options, Server().ssl_user, Server().ssl_password)
                          : Open(c.options);
    ASSERT_NE(db, nullptr);
    // SHOW STATUS answers with a name and a value, so column 1 is the one to read; column 0 would
    // give back the variable's name.
    EXPECT_EQ(Value(db, "SHOW SESSION STATUS LIKE 'Compression'", 1), c.compression);
    // The server reports an empty cipher for an unencrypted session, which makes "empty" the
    // opposite of the expected TLS state. The next check asks the client side the same question.
    EXPECT_EQ(Value(db, "SHOW SESSION STATUS LIKE 'Ssl_cipher'", 1).empty(), !c.tls);
    EXPECT_EQ(Conn(db)->Handle()->GetIsSSLUsed(), c.tls);
  }
}

TEST_F(EngineConnect, ServerInformation) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  // MariaDB greets with "5.5.5-" in front of its own version; the version
  // reported is its own, as the server's command-line client shows it.
  const String version = MariadbValue("SELECT VERSION()");
  // Cuts at the first dash: "1.2.3-x" becomes "1.2.3". Without a dash, find returns npos and
  // substr keeps the whole text.
  const String expected = version.substr(0, version.find('-'));
  String text;
  EXPECT_EQ(Engine.GetServerInfo(db, text), DBIERR_NONE);
  EXPECT_EQ(text, expected);
  int maj = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(expected.c_str(), "%d.%d.%d", &maj, &minor, &patch), 3);
  // Two decimal digits are given to the minor number and two to the patch: 1.2.3 becomes 1 * 10000
  // + 2 * 100 + 3 = 10203.
  EXPECT_EQ(Conn(db)->ServerVersion(), maj * 10000 + minor * 100 + patch);
  Cardinal proto = 0;
  EXPECT_EQ(Engine.GetProtoInfo(db, proto), DBIERR_NONE);
  EXPECT_EQ(proto, 10u);
  EXPECT_EQ(Engine.GetServerStat(db, text), DBIERR_NONE);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The rest of the text changes from call to call.
  EXPECT_EQ(text.rfind("Uptime: ", 0), 0u) << text;
  Integer alive = 0;
  EXPECT_EQ(Engine.Ping(db, alive), DBIERR_NONE);
  EXPECT_EQ(alive, 1);

  Exec(db, "CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  Exec(db, "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)");
  // Matches two of the three rows and changes both, which gives the two 2s expected below.
  // GetHostInfo reports on the latest statement here, so no other statement may be put between
  // this one and that call.
  Exec(db, "UPDATE t SET v = v + 10 WHERE id <= 2");
  EXPECT_EQ(Engine.GetHostInfo(db, text), DBIERR_NONE);
  EXPECT_EQ(text, "Rows matched: 2  Changed: 2  Warnings: 0");
}

// Reads the size of an empty schema first and then that of the test's own schema, where it can be
// compared with the server's catalogue.
TEST_F(EngineConnect, DatabaseSizeAndLastInsertId) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  const std::string empty = tarn_test::UniqueSchemaName("nosize");
  ASSERT_TRUE(tarn_test::CreateSchema(empty));
  EXPECT_EQ(Engine.SelectDb(db, empty), DBIERR_NONE);
  // Starts at a value no size can have, so the 0 expected below must have been written by the
  // call.
  Int64 size = -5;
  EXPECT_EQ(Engine.GetDatabaseSize(db, size), DBIERR_NONE);
  EXPECT_EQ(size, 0);  // no tables: the server's sum is NULL
  // Going back comes before the drop: the session would otherwise be left without a default
  // database, and the unqualified CREATE TABLE statements below need one.
  EXPECT_EQ(Engine.SelectDb(db, Schema()), DBIERR_NONE);
  tarn_test::DropSchema(empty);

  // MyISAM keeps exact sizes, so that two readings agree.
  Exec(db, "CREATE TABLE a (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20)) ENGINE=MyISAM");
  Exec(db, "CREATE TABLE a2 (id INT PRIMARY KEY, b BLOB) ENGINE=MyISAM");
  // This table has no AUTO_INCREMENT column, so its row plays no part in the ids checked below.
  Exec(db, "INSERT INTO a2 VALUES (1, REPEAT('x', 3000))");
  Exec(db, "INSERT INTO a (s) VALUES ('x'), ('y'), ('z')");
  Int64 id = 0;
  EXPECT_EQ(Engine.GetLastInsertID(db, id), DBIERR_NONE);
  EXPECT_EQ(id, 1);  // the first id of a multi-row insert
  Exec(db, "INSERT INTO a (s) VALUES ('w')");
  EXPECT_EQ(Engine.GetLastInsertID(db, id), DBIERR_NONE);
  // The three-row insert used up ids 1, 2 and 3, so the single row gets 4.
  EXPECT_EQ(id, 4);

  EXPECT_EQ(Engine.GetDatabaseSize(db, size), DBIERR_NONE);
  // The expected sum is asked for outside the engine, with the schema named in the condition, so
  // it does not depend on which database a session has selected.
  const String sum = MariadbValue(
      "SELECT sum(data_length + index_length) FROM information_schema.TABLES WHERE table_schema = '" +
      Schema() + "'");
  ASSERT_NE(sum, "NULL");
  EXPECT_GT(size, 0);
  EXPECT_EQ(std::to_string(size), sum);
}

TEST_F(EngineConnect, SelectDbSwitchesAndRefusesAnUnknownDatabase) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Engine.SelectDb(db, "information_schema"), DBIERR_NONE);
  EXPECT_EQ(Value(db, "SELECT DATABASE()"), "information_schema");
  EXPECT_EQ(Engine.SelectDb(db, "tarn_no_such_database_here"), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1049);
  // The refused switch leaves the session in the database selected before it.
  EXPECT_EQ(Value(db, "SELECT DATABASE()"), "information_schema");
}

TEST_F(EngineConnect, KillEndsASecondSessionWhichThenReconnects) {
  hDBIDb first = Open();
  hDBIDb second = Open();
  ASSERT_TRUE(first && second);
  // Asked of the second session itself and kept, since it is needed both to kill that session and
  // to show later that a different one replaced it.
  const String id = Value(second, "SELECT CONNECTION_ID()");
  EXPECT_EQ(Engine.Kill(first, std::stoi(id)), DBIERR_NONE) << Engine.MessageStatus();
  String left = "1";
  // KILL returns before the session is gone, so the process list is polled, with at most 40 pauses
  // of 50 ms, or about 2 s. Starting left at "1" makes the loop run at least once.
  for (int i = 0; i < 40 && left != "0"; ++i) {
    left = Value(first, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id);
    if (left != "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(left, "0");
  // The killed session's client notices on its next command and reconnects.
  EXPECT_EQ(Engine.Reconnect(second), DBIERR_NONE) << Engine.MessageStatus();
  Integer alive = 0;
  EXPECT_EQ(Engine.Ping(second, alive), DBIERR_NONE);
  EXPECT_EQ(alive, 1);
  // A new connection id proves that a fresh session answers, not the killed one. The next check
  // shows that the default database was selected again.
  EXPECT_NE(Value(second, "SELECT CONNECTION_ID()"), id);
  EXPECT_EQ(Value(second, "SELECT DATABASE()"), Schema());

  EXPECT_EQ(Engine.Kill(first, 999999999), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1094);
}

// Goes through both outcomes on one connection: first UTF-8, then latin1 after SET NAMES. The
// decision is asked for anew after that statement, and the connection and its client handle must
// agree on it.
TEST_F(EngineConnect, Utf8DecisionFollowsTheResultCharacterSet) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  TNativeConnect* c = Conn(db);
  EXPECT_EQ(c->DBCharset(), ccUndefine);  // undecided until asked
  c->UpdateDatabaseCharacterset();
  EXPECT_TRUE(c->Utf8Used());
  EXPECT_TRUE(c->Handle()->GetUtf8Used());
  // HEX shows the bytes as the server holds them: the two UTF-8 bytes of the letter arrive
  // unchanged.
  EXPECT_EQ(Value(db, "SELECT HEX('\xC3\xA4')"), "C3A4");
  TConvertChar cs = ccUndefine;
  EXPECT_EQ(Engine.GetCharacterSet(db, cs), DBIERR_NONE);
  EXPECT_EQ(cs, ccUTF8);

  Exec(db, "SET NAMES latin1");
  c->UpdateDatabaseCharacterset();
  EXPECT_FALSE(c->Utf8Used());
  EXPECT_FALSE(c->Handle()->GetUtf8Used());
  EXPECT_EQ(c->GetResultsCharacterset(), "latin1");
  // 'ä' goes out as the single latin1 byte and comes back as the same text.
  EXPECT_EQ(Value(db, "SELECT HEX('\xC3\xA4')"), "E4");
  EXPECT_EQ(Value(db, "SELECT '\xC3\xA4'"), "\xC3\xA4");
  EXPECT_EQ(Engine.GetCharacterSet(db, cs), DBIERR_NONE);
  EXPECT_NE(cs, ccUTF8);
  // The engine's answer is compared with the connection's own decision, so the test fixes that it
  // is not UTF-8 without naming the constant.
  EXPECT_EQ(cs, c->DBCharset());
}

TEST_F(EngineConnect, ConfiguredCharacterSetIsSetAtConnect) {
  // Must come before Open, as the setting is applied while connecting.
  Engine.SetConnectionCharacterSet("latin1");
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  TNativeConnect* c = Conn(db);
  c->UpdateDatabaseCharacterset();
  EXPECT_FALSE(c->Utf8Used());
  EXPECT_EQ(Value(db, "SELECT @@character_set_client"), "latin1");

  // The database's own default is independent of the session's latin1. It depends on how the
  // server is set up, so the expected name is read from the catalogue and not written out here.
  EXPECT_EQ(c->GetDatabaseCharacterset(),
            MariadbValue("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA "
                         "WHERE SCHEMA_NAME = '" + Schema() + "'"));
  EXPECT_EQ(c->GetDatabaseCollation(),
            MariadbValue("SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
                         "WHERE SCHEMA_NAME = '" + Schema() + "'"));
  TStringList list;
  // An entry that no server would return; its absence later shows that the call replaces the
  // list's content and does not add to it.
  list.Add("stale");
  c->GetCharsetList(&list);
  EXPECT_GE(list.IndexOf("utf8mb4"), 0);
  EXPECT_GE(list.IndexOf("latin1"), 0);
  EXPECT_LT(list.IndexOf("stale"), 0);
  // The same list is reused on purpose: character set names left over from the previous call, such
  // as utf8mb4, would fail the prefix check below.
  c->GetCollationList(&list, "latin1");
  ASSERT_GT(list.Count(), 0);
  EXPECT_GE(list.IndexOf("latin1_swedish_ci"), 0);
  for (Integer i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i].rfind("latin1_", 0), 0u) << list[i];
}

// The same two lookups run under both settings of sql_mode, because the way a backslash has to be
// written inside a literal differs between them.
TEST_F(EngineConnect, LiteralsFollowTheBackslashEscapeMode) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  TNativeConnect* c = Conn(db);
  TStringList list;
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    Exec(db, String("SET SESSION sql_mode = '") + mode + "'");
    // Looks at the first character of the mode: NO_BACKSLASH_ESCAPES starts with a non-zero one,
    // so true is expected there.
    EXPECT_EQ(c->NoBackslashEscapes(), *mode != 0);
    // A quote in the pattern stays inside the literal in both modes.
    EXPECT_NO_THROW(c->GetCollationList(&list, "lat'in\\"));
    // The pattern also ends in a backslash. Where backslash escapes are on, a single one there
    // would swallow the closing quote and break the statement.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_NO_THROW(c->GetCollationList(&list, "latin1"));
    EXPECT_GT(list.Count(), 0);
  }
}

TEST_F(EngineConnect, TransactionsCommitAndRollBack) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  Exec(db, "CREATE TABLE tx (id INT PRIMARY KEY) ENGINE=InnoDB");
  // Names the schema because the count is also run through MariadbValue, outside this connection,
  // to see what has been committed.
  const String count = "SELECT COUNT(*) FROM `" + Schema() + "`.tx";
  TListening listen({tfTransact});

  hDBIXact x = nullptr;
  EXPECT_EQ(Engine.BeginTran(db, xilREADCOMMITTED, x), DBIERR_NONE);
  // The engine hands out the connection handle as the transaction handle.
  EXPECT_EQ(x, db);
  XInfo info;
  // A value that must be overwritten, so the 0 below is known to come from GetTranInfo.
  info.uNests = 3;
  EXPECT_EQ(Engine.GetTranInfo(db, x, &info), DBIERR_NONE);
  EXPECT_EQ(info.exState, xsACTIVE);
  EXPECT_EQ(info.eXIL, xilREADCOMMITTED);
  EXPECT_EQ(info.uNests, 0);
  // A second start while active sends nothing and leaves the caller's handle.
  int marker = 0;
  hDBIXact again = &marker;
  EXPECT_EQ(Engine.BeginTran(db, xilDIRTYREAD, again), DBIERR_NONE);
  EXPECT_EQ(again, &marker);
  Exec(db, "INSERT INTO tx VALUES (1)");
  EXPECT_EQ(MariadbValue(count), "0");  // not visible before the commit
  EXPECT_EQ(Engine.EndTran(db, x, xendCOMMIT), DBIERR_NONE);
  EXPECT_EQ(MariadbValue(count), "1");

  // Both kinds end in a rollback here, xendCOMMITKEEP included. That is also why the second round
  // can insert id 2 again without a duplicate key.
  for (eXEnd kind : {xendCOMMITKEEP, xendABORT}) {
    EXPECT_EQ(Engine.BeginTran(db, xilREPEATABLEREAD, x), DBIERR_NONE);
    Exec(db, "INSERT INTO tx VALUES (2)");
    EXPECT_EQ(Engine.EndTran(db, x, kind), DBIERR_NONE);
    // Counted on the same session, which would still see its own uncommitted row; 1 therefore
    // means that the row is really gone.
    EXPECT_EQ(Value(db, count), "1") << kind;  // rolled back
    EXPECT_EQ(Engine.GetTranInfo(db, x, &info), DBIERR_NONE);
    EXPECT_EQ(info.exState, xsINACTIVE);
  }

  const auto seen = Hook().Take();
  std::vector<TTraceEntryPoint> entries;
  for (const TSeen& s : seen) {
    entries.push_back(s.Entry);
    EXPECT_TRUE(s.Success);
    EXPECT_EQ(s.Connect, db);
  }
  // Three starts with their three endings. The second BeginTran of the first round is missing
  // because it sent nothing, and the inserts are missing because the listener asks for tfTransact
  // alone.
  const std::vector<TTraceEntryPoint> expected = {tepTRStart, tepTRCommit, tepTRStart,
                                                  tepTRRollback, tepTRStart, tepTRRollback};
  EXPECT_EQ(entries, expected);
}

TEST_F(EngineConnect, ARefusedCommitIsAFailure) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  // An open XA branch makes the server refuse a plain COMMIT, which is a dependable way to get a
  // failing commit.
  Exec(db, "XA START 'x'");
  TListening listen({tfTransact});
  hDBIXact x = nullptr;
  // The server reports the XA branch as a transaction: there is nothing to start.
  EXPECT_EQ(Engine.BeginTran(db, xilREADCOMMITTED, x), DBIERR_NONE);
  XInfo info;
  EXPECT_EQ(Engine.GetTranInfo(db, x, &info), DBIERR_NONE);
  EXPECT_EQ(info.exState, xsACTIVE);

  // Passes an unrelated error with code 1 through the engine first, so that the 1399 read below
  // has to be the commit's own.
  Engine.Guarded([] { throw EMySQLException::Native(1, "x", "x"); });
  EXPECT_EQ(Engine.EndTran(db, x, xendCOMMIT), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1399);
  EXPECT_NE(Engine.MessageStatus().find("XA"), String::npos) << Engine.MessageStatus();
  // The branch is still the server's.
  EXPECT_EQ(Engine.GetTranInfo(db, x, &info), DBIERR_NONE);
  EXPECT_EQ(info.exState, xsACTIVE);

  const auto seen = Hook().Take();
  // A single entry, the failed commit: BeginTran found a transaction already active and so traced
  // no start.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Entry, tepTRCommit);
  EXPECT_FALSE(seen[0].Success);
  // The branch must be ended before the server accepts its rollback, so these two statements
  // cannot change places.
  Exec(db, "XA END 'x'");
  Exec(db, "XA ROLLBACK 'x'");
}

TEST_F(EngineConnect, QExecDirectRunsEveryStatement) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  Exec(db, "CREATE TABLE q (id INT PRIMARY KEY, v INT)");
  Exec(db, "INSERT INTO q VALUES (1, 0), (2, 0), (3, 0)");
  TListening listen({tfQExecute});
  Int64 affected = -1;
  // The updates touch two rows and one row, so an affected count of 1 can be neither the first
  // statement's count (2) nor the total (3).
  const String two = "UPDATE q SET v = v + 1 WHERE id <= 2; UPDATE q SET v = v + 5 WHERE id = 3";
  EXPECT_EQ(Engine.QExecDirect(db, qrylangSQL, two, nullptr, affected), DBIERR_NONE);
  EXPECT_EQ(affected, 1);  // the last statement's count
  EXPECT_EQ(MariadbValue("SELECT GROUP_CONCAT(v ORDER BY id) FROM `" + Schema() + "`.q"), "1,1,5");
  auto seen = Only(Hook().Take(), tepSQLExecuteConnect);
  // The whole text is traced as one call, not once per statement.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].SQL, two);
  EXPECT_TRUE(seen[0].Success);

  // A failing second statement is reported, and the connection stays usable.
  affected = -1;
  EXPECT_EQ(Engine.QExecDirect(db, qrylangSQL, "UPDATE q SET v = 0; UPDATE no_such SET v = 0",
                                nullptr, affected),
            DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1146);
  // The caller's variable stays as it was, although the first UPDATE had already run when the
  // second failed.
  EXPECT_EQ(affected, -1);
  seen = Only(Hook().Take(), tepSQLExecuteConnect);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].Success);
  EXPECT_EQ(Value(db, "SELECT 7"), "7");
}

// A missing row, column or result set is not an error: the calls return DBIERR_NONE and tell the
// outcome through ok. The syntax error at the end is the contrast, with a native error code.
TEST_F(EngineConnect, SelectStringDirectCases) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  Exec(db, "CREATE TABLE s (id INT PRIMARY KEY, name VARCHAR(10), note VARCHAR(10))");
  Exec(db, "INSERT INTO s VALUES (1, 'one', NULL), (2, 'two', '')");
  struct Case {
    const char* sql;
    // Hides whether the column is picked by number or by name, so one loop can drive both
    // overloads.
    std::function<DBIResult(const String&, bool&, String&)> run;
    bool ok;
    const char* value;
  };
  // The returned lambda outlives this call, so it copies n and db instead of referring to them.
  auto byNo = [&](Integer n) {
    return [this, db, n](const String& sql, bool& ok, String& v) {
      return Engine.SelectStringDirect(db, sql, ok, v, n);
    };
  };
  // Copies just the pointer, which is enough for string literals. Turning it into a String selects
  // the overload that looks up the column by name.
  auto byName = [&](const char* n) {
    return [this, db, n](const String& sql, bool& ok, String& v) {
      return Engine.SelectStringDirect(db, sql, ok, v, String(n));
    };
  };
  const Case cases[] = {
      {"SELECT name, id FROM s ORDER BY id", byNo(0), true, "one"},
      {"SELECT name, id FROM s ORDER BY id", byNo(1), true, "1"},
      {"SELECT name, id FROM s ORDER BY id", byNo(2), false, ""},   // = column count
      {"SELECT name FROM s ORDER BY id", byNo(-1), false, ""},      // runs nothing
      {"SELECT name FROM s WHERE id = 9", byNo(0), false, ""},      // no row
      {"SELECT note FROM s WHERE id = 1", byNo(0), true, ""},       // NULL
      {"UPDATE s SET note = 'x' WHERE id = 2", byNo(0), true, ""},  // no result set
      {"SELECT id, name FROM s WHERE id = 2", byName("NAME"), true, "two"},
      {"SELECT id, name FROM s WHERE id = 2", byName("missing"), false, ""},
      {"SELECT 1; SELECT 2", byNo(0), true, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Starts as the opposite of the expected result, and v starts as "stale", so a call that left
    // either one unwritten would fail.
    bool ok = !c.ok;
    String v = "stale";
    EXPECT_EQ(c.run(c.sql, ok, v), DBIERR_NONE) << Engine.MessageStatus();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(v, c.value);
  }
  // The UPDATE among the cases gave no value back but did change its row.
  EXPECT_EQ(Value(db, "SELECT note FROM s WHERE id = 2"), "x");
  bool ok = true;
  String v;
  EXPECT_EQ(Engine.SelectStringDirect(db, "SELEKT 1", ok, v, 0), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1064);
}

TEST_F(EngineConnect, ChangeUserSwitchesTheAccount) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  TNativeConnect* c = Conn(db);
  ASSERT_FALSE(Server().old_user.empty());
  EXPECT_TRUE(c->ChangeUser(Server().old_user, Server().old_password, Schema()))
      << c->GetErrorText();
  // CURRENT_USER() gives name and host joined by an @, so only the part before it is compared:
  // "a@b" gives "a".
  EXPECT_EQ(Value(db, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), Server().old_user);
  EXPECT_EQ(Value(db, "SELECT DATABASE()"), Schema());
  // Comes last, since no later step needs the session after a refused switch.
  EXPECT_FALSE(c->ChangeUser(Server().user, "wrong password", Schema()));
}

// Two open table cursors and one executed statement hang on the connection when it closes. The
// tables go with it, while the statement is detached and stays the caller's to free.
TEST_F(EngineConnect, DestroyWithOpenTableCursors) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  Exec(db, "CREATE TABLE c (id INT PRIMARY KEY)");
  Exec(db, "INSERT INTO c VALUES (1), (2)");
  hDBICur a = nullptr, b = nullptr;
  for (hDBICur* h : {&a, &b})
    ASSERT_EQ(Engine.OpenTable(db, "c", "", 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false,
                                nullptr, *h, 0, -1, nullptr, false, 25, true, nullptr),
              DBIERR_NONE)
        << Engine.MessageStatus();
  hDBIStmt q = nullptr;
  ASSERT_EQ(Engine.QAlloc(db, qrylangSQL, q, ""), DBIERR_NONE);
  ASSERT_EQ(Engine.QPrepare(q, "SELECT id FROM c"), DBIERR_NONE);
  hDBICur qc = nullptr;
  ASSERT_EQ(Engine.QExec(q, &qc), DBIERR_NONE) << Engine.MessageStatus();
  // The statement handle doubles as its cursor, so there is one object to release, not two.
  EXPECT_EQ(qc, q);
  // The open table cursors are counted, the query's cursor is not. This list decides what the
  // connection frees, so a and b must not be used after the close.
  EXPECT_EQ(Conn(db)->Tables->GetCount(), 2);

  TListening listen({tfConnect});
  // Needs the handle's value, which CloseDatabase sets to null, so the order of these two lines
  // matters.
  Forget(db);
  EXPECT_EQ(Engine.CloseDatabase(db), DBIERR_NONE);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(Engine.Database(), nullptr);
  const auto seen = Hook().Take();
  // Closing two tables along the way adds no entries for this listener; the disconnect is the one
  // call it sees.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Entry, tepDBDisconnect);
  // The statement outlives its connection and can still be released.
  EXPECT_EQ(static_cast<TNativeDataSet*>(q)->FConnect, nullptr);
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
  EXPECT_EQ(q, nullptr);
}

// Tries the gate in three states: no listener, a listener for another kind, and a listener for the
// right kinds.
TEST_F(EngineConnect, HookSeesOnlyWhatPassesItsGate) {
  hDBIDb db = Open();
  ASSERT_NE(db, nullptr);
  Hook().Take();
  Exec(db, "SELECT 1");  // nobody listens
  EXPECT_TRUE(Hook().Take().empty());
  {
    TListening listen({tfConnect});  // listens, but not to statements
    Exec(db, "SELECT 2");
    EXPECT_TRUE(Hook().Take().empty());
  }
  {
    TListening listen({tfQExecute, tfQPrepare});
    Exec(db, "SELECT 3");
    hDBIStmt q = nullptr;
    ASSERT_EQ(Engine.QAlloc(db, qrylangSQL, q, ""), DBIERR_NONE);
    EXPECT_EQ(Engine.QPrepare(q, "SELECT 4"), DBIERR_NONE);
    const auto seen = Hook().Take();
    // One entry for the direct statement and one for the prepare, in the order they were made.
    // QAlloc leaves none.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Entry, tepSQLExecuteConnect);
    EXPECT_EQ(seen[0].SQL, "SELECT 3");
    EXPECT_EQ(seen[1].Entry, tepSQLPrepare);
    EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
  }
  // Opened while nobody listens, so the last block has just the disconnect to report.
  hDBIDb other = Open();
  {
    TListening listen({tfConnect});
    Forget(other);
    EXPECT_EQ(Engine.CloseDatabase(other), DBIERR_NONE);
    const auto seen = Hook().Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Entry, tepDBDisconnect);
  }
}
