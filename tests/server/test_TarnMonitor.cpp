// Monitor components watching real engine calls against the server: the
// records of connect, statements, prepare, fetch and transactions in order
// with their SQL; each record once to each monitor; a late monitor; trace
// flags; nothing queued without a listener; no password in any record; a
// table component's records naming its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "engine/TarnAccess.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"
#include "monitor/TarnMonitor.h"
#include "tests/support/DatasetServer.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using namespace std::chrono_literals;
using tarn_test::Server;

namespace {

// One OnSQL call flattened into values, without its time, so that records can be copied out of the
// collector and compared with a fixed list.
struct TSeen {
  String App, Db, Msg, SQL, Err;
  TMySQLTraceFlag Kind;
  bool Ok;
};

// The handler appends to FSeen under FLock and wakes FArrived. Until sleeps on that condition and
// All looks at once. Both hand out copies, so a test can walk its list while records still arrive.
class TCollector {
 public:
  explicit TCollector(TMySQLTraceFlags Flags) : FMonitor(std::make_unique<TTarnMonitor>()) {
    FMonitor->SetTraceFlags(Flags);
    FMonitor->OnSQL = [this](TObject*, const String& App, const String& Db, const String& Msg,
                             const String& SQL, const String& Err, TMySQLTraceFlag Kind, bool Ok,
                             TDateTime) {
      {
        // The inner block ends the lock before notify_all, so a woken waiter doesn't run straight
        // into a mutex that is still held.
        std::lock_guard<std::mutex> g(FLock);
        FSeen.push_back({App, Db, Msg, SQL, Err, Kind, Ok});
      }
      FArrived.notify_all();
    };
  }
  // Everything up to and with the first record of that Msg and SQL (10 s at most).
  std::vector<TSeen> Until(const String& Msg, const String& SQL = "") {
    std::unique_lock<std::mutex> l(FLock);
    // The predicate rescans FSeen at every wake-up, and once before sleeping, so a record that
    // came earlier is found too. SQL is compared as well: with its default, Until("Disconnect")
    // needs a record whose SQL is empty.
    FArrived.wait_for(l, 10s, [&] {
      for (const TSeen& s : FSeen)
        if (s.Msg == Msg && s.SQL == SQL) return true;
      return false;
    });
    // After a timeout this returns whatever has arrived and reports nothing itself; the caller's
    // check of size or content has to fail instead.
    return FSeen;
  }
  std::vector<TSeen> All() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }
  TTarnMonitor& Monitor() { return *FMonitor; }

 private:
  std::mutex FLock;
  std::condition_variable FArrived;
  std::vector<TSeen> FSeen;
  // Declared last and so destroyed first: the handler uses the mutex, the condition and the vector
  // above, which must outlive the monitor.
  std::unique_ptr<TTarnMonitor> FMonitor;
};

const TMySQLTraceFlags kAll{tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact, tfMisc};

// Drives the engine directly, without dataset components. Db is null whenever the fixture holds no
// open connection; Open, Close and TearDown rely on that.
class TarnMonitorServer : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Hook = TarnMonitorHook();
    ASSERT_NE(Hook, nullptr);
    // Outside the engine, so that no monitor sees it.
    const auto r = tarn_test::MariadbClient("DROP TABLE IF EXISTS `" + Schema() + "`.t");
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // Db is still set here when a test stopped between Open and Close, for example at a failed
  // ASSERT. After a normal Close it is null and nothing is closed twice.
  void TearDown() override {
    if (Db != nullptr) Engine.CloseDatabase(Db);
  }

  // Returns the engine's code instead of asserting, because a refused login is an expected result
  // in the password test. The handle goes to H, so such an attempt leaves the fixture's Db alone.
  DBIResult OpenAs(const String& Password, hDBIDb& H) {
    TStringList p;
    p.Add("DatabaseName=" + Schema());
    p.Add("UID=" + Server().user);
    p.Add("PWD=" + Password);
    p.Add("Host=" + Server().host);
    p.Add("Port=" + std::to_string(Server().port));
    p.Add("TIMEOUT=10");
    return Engine.OpenDatabase(TConnectOptions(), &p, H);
  }
  void Open() { ASSERT_EQ(OpenAs(Server().password, Db), 0) << Engine.MessageStatus(); }
  void Close() {
    ASSERT_EQ(Engine.CloseDatabase(Db), 0);
    // Tells TearDown that the connection is gone.
    Db = nullptr;
  }
  DBIResult Exec(const String& SQL) {
    Int64 affected = 0;
    return Engine.QExecDirect(Db, qrylangSQL, SQL, nullptr, affected);
  }
  // Prepares and runs SQL, reads Rows rows, frees the cursor.
  void Query(const String& SQL, int Rows) {
    hDBIStmt st = nullptr;
    ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, st, ""), 0);
    ASSERT_EQ(Engine.QPrepare(st, SQL), 0);
    hDBICur cur = nullptr;
    ASSERT_EQ(Engine.QExec(st, &cur), 0) << Engine.MessageStatus();
    ASSERT_NE(cur, nullptr);
    CURProps props;
    ASSERT_EQ(Engine.GetCursorProps(cur, props), 0);
    // The record size is known from the cursor's properties, so the buffer can be made only after
    // QExec has delivered the cursor.
    TBytes buf(props.iRecBufSize, 0);
    // Reads exactly Rows rows and doesn't try for the end of the data. The tests count on one
    // Fetch record per row read: Rows = 2 gives "Row # 0" and "Row # 1".
    for (int i = 0; i < Rows; ++i) ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), 0);
    ASSERT_EQ(Engine.CloseCursor(cur), 0);
  }
  // A transaction that inserts row Id.
  void Transaction(bool Commit, int Id) {
    // The handle filled by BeginTran must go back to EndTran. The insert between them adds an
    // Execute record, so one call yields three records: start, execute, then commit or rollback.
    hDBIXact x = nullptr;
    ASSERT_EQ(Engine.BeginTran(Db, xilREADCOMMITTED, x), 0) << Engine.MessageStatus();
    ASSERT_EQ(Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", 'x')"), 0)
        << Engine.MessageStatus();
    ASSERT_EQ(Engine.EndTran(Db, x, Commit ? xendCOMMIT : xendABORT), 0);
  }

  TMySQLEngine Engine{nullptr, nullptr};
  hDBIDb Db = nullptr;
  TTarnMonitorHookImpl* Hook = nullptr;
};

}  // namespace

TEST_F(TarnMonitorServer, RecordsOfRealCallsArriveInOrderWithTheirSQL) {
  TCollector c(kAll);
  Open();
  ASSERT_EQ(Exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10))"), 0);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'a'), (2, 'b')"), 0);
  Query("SELECT id, s FROM t ORDER BY id", 2);
  Transaction(true, 3);
  Transaction(false, 4);
  // The server rejects this statement, which gives the one record in the list with Ok false and an
  // error text.
  EXPECT_NE(Exec("SELEKT 1"), 0);
  Close();

  // Closing is the last engine call, so its record marks the end of the list; waiting for it means
  // the earlier ones are there as well.
  const std::vector<TSeen> seen = c.Until("Disconnect");
  const struct {
    const char* Msg;
    String SQL;
    TMySQLTraceFlag Kind;
    bool Ok;
  } expected[] = {
      {"Connect", "", tfConnect, true},
      {"Execute", "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10))", tfQExecute, true},
      {"Execute", "INSERT INTO t VALUES (1, 'a'), (2, 'b')", tfQExecute, true},
      {"Prepare", "SELECT id, s FROM t ORDER BY id", tfQPrepare, true},
      {"Execute", "SELECT id, s FROM t ORDER BY id", tfQExecute, true},
      {"Fetch", "Query: Row # 0\r\n", tfQFetch, true},
      {"Fetch", "Query: Row # 1\r\n", tfQFetch, true},
      {"Start transaction", "", tfTransact, true},
      {"Execute", "INSERT INTO t VALUES (3, 'x')", tfQExecute, true},
      {"Commit (Hard commit)", "", tfTransact, true},
      {"Start transaction", "", tfTransact, true},
      {"Execute", "INSERT INTO t VALUES (4, 'x')", tfQExecute, true},
      {"Rollback", "", tfTransact, true},
      {"Execute", "SELEKT 1", tfQExecute, false},
      {"Disconnect", "", tfConnect, true},
  };
  // Must stop the test on a mismatch: the loop below uses the index of seen for expected too, and
  // a longer seen would read past the table.
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].Msg, expected[i].Msg);
    EXPECT_EQ(seen[i].SQL, expected[i].SQL);
    EXPECT_EQ(seen[i].Kind, expected[i].Kind);
    EXPECT_EQ(seen[i].Ok, expected[i].Ok);
    EXPECT_EQ(seen[i].Db, Schema());
    EXPECT_EQ(seen[i].App, "");
    if (expected[i].Ok) {
      EXPECT_EQ(seen[i].Err, "");
    }
  }
  // Index 13 is the SELEKT row, counted from 0. A row added or removed above it in the table moves
  // this index.
  EXPECT_NE(seen[13].Err.find("You have an error in your SQL syntax"), String::npos)
      << seen[13].Err;
}

TEST_F(TarnMonitorServer, NoRecordCarriesThePassword) {
  // With an empty password the searches below would mean nothing: find("") returns 0 in any text,
  // so each check would fail.
  ASSERT_FALSE(Server().password.empty());
  const String wrong = "Wrong-Pass-73915";
  TCollector c(kAll);
  // A handle of its own for the refused login, so that Open can then fill Db as usual.
  hDBIDb refused = nullptr;
  EXPECT_NE(OpenAs(wrong, refused), 0);
  Open();
  ASSERT_EQ(Exec("SELECT 1"), 0);
  Close();

  const std::vector<TSeen> seen = c.Until("Disconnect");
  // Four records: the refused Connect, the accepted Connect, the Execute of SELECT 1 and the
  // Disconnect. The refused one matters most, since its error text comes from a login with the
  // wrong password.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Msg, "Connect");
  EXPECT_FALSE(seen[0].Ok);
  EXPECT_NE(seen[0].Err.find("Access denied for user"), String::npos) << seen[0].Err;
  EXPECT_EQ(seen[1].Msg, "Connect");
  EXPECT_TRUE(seen[1].Ok);
  for (const TSeen& s : seen)
    for (const String& text : {s.App, s.Db, s.Msg, s.SQL, s.Err}) {
      EXPECT_EQ(text.find(Server().password), String::npos) << text;
      EXPECT_EQ(text.find(wrong), String::npos) << text;
    }
}

TEST_F(TarnMonitorServer, TwoMonitorsSeeEachRecordOnceALateOneOnlyLaterOnes) {
  TCollector a(kAll), b(kAll);
  Open();
  // Each statement has its own number, so a lost, doubled or swapped record shows up in the
  // comparison.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Exec("SELECT " + std::to_string(i)), 0);
  // Created after the connect and 20 statements. Its list must begin with the next statement, even
  // though the two older monitors were sent all the earlier ones.
  TCollector late(kAll);
  ASSERT_EQ(Exec("SELECT 'late'"), 0);
  Close();

  // 23 entries: Connect, the 20 numbered statements, the late one and Disconnect.
  std::vector<String> want{"Connect"};
  for (int i = 0; i < 20; ++i) want.push_back("Execute SELECT " + std::to_string(i));
  want.push_back("Execute SELECT 'late'");
  want.push_back("Disconnect");
  for (TCollector* c : {&a, &b}) {
    std::vector<String> got;
    for (const TSeen& s : c->Until("Disconnect")) got.push_back(s.SQL.empty() ? s.Msg : s.Msg + " " + s.SQL);
    EXPECT_EQ(got, want);
  }
  std::vector<String> got;
  for (const TSeen& s : late.Until("Disconnect")) got.push_back(s.SQL.empty() ? s.Msg : s.Msg + " " + s.SQL);
  EXPECT_EQ(got, (std::vector<String>{"Execute SELECT 'late'", "Disconnect"}));
}

TEST_F(TarnMonitorServer, TraceFlagsFilterWhatEachMonitorSees) {
  // Between them the two monitors ask for connect, transaction and fetch records. Nobody asks for
  // prepare or execute, which is what the two gate checks below depend on.
  TCollector connects({tfConnect}), rest({tfTransact, tfQFetch});
  EXPECT_FALSE(MonitorHook()->GatePasses(tfQPrepare));  // prepare and execute records
  EXPECT_FALSE(MonitorHook()->GatePasses(tfQExecute));  // are not built at all
  Open();
  ASSERT_EQ(Exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10))"), 0);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'a')"), 0);
  Query("SELECT id FROM t", 1);
  Transaction(true, 3);
  Close();

  std::vector<String> got;
  for (const TSeen& s : connects.Until("Disconnect")) got.push_back(s.Msg);
  EXPECT_EQ(got, (std::vector<String>{"Connect", "Disconnect"}));
  got.clear();
  // This monitor has no tfConnect and never gets a Disconnect, so the commit is its last record to
  // wait for; waiting for Disconnect would use up the 10 seconds. Msg and SQL are joined without a
  // blank, hence "FetchQuery: Row # 0".
  for (const TSeen& s : rest.Until("Commit (Hard commit)")) got.push_back(s.Msg + s.SQL);
  EXPECT_EQ(got, (std::vector<String>{"FetchQuery: Row # 0\r\n", "Start transaction",
                                      "Commit (Hard commit)"}));
}

TEST_F(TarnMonitorServer, NothingIsQueuedWhileNoMonitorListens) {
  TCollector idle(kAll);
  idle.Monitor().SetActive(false);  // counts its flags, does not listen
  Open();
  ASSERT_EQ(Exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10))"), 0);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 'a')"), 0);
  Query("SELECT id FROM t", 1);
  Transaction(false, 3);
  Close();
  // Looked at straight after Close, without waiting: no record is due, so there is none to wait
  // for. For the same reason the last check uses All and not Until.
  EXPECT_EQ(Hook->QueuedRecords(), 0u);
  EXPECT_FALSE(Hook->WriterRunning());
  EXPECT_FALSE(Hook->ReaderRunning());
  EXPECT_TRUE(idle.All().empty());
}

namespace {

class TarnMonitorTables : public tarn_test::DatasetServerFixture {};

}  // namespace

// A table cursor has no statement text of its own: the records of its open
// and of its re-select after a write name its table.
TEST_F(TarnMonitorTables, ATablesRecordsNameItsTable) {
  // The name holds a backtick. SQL text needs it doubled inside the quotes, while SetTableName
  // takes the bare name it`em, and that bare form is what the records are expected to show.
  Sql("DROP TABLE IF EXISTS `it``em`; CREATE TABLE `it``em` (id INT PRIMARY KEY, v VARCHAR(10)); "
      "INSERT INTO `it``em` VALUES (1, 'a')");
  // Starts after the set-up.
  TCollector c(kAll);
  {
    TMySQLTable t;
    t.SetDatabase(Db.get());
    t.SetTableName("it`em");
    t.Open();
    t.Append();
    t.FieldByName("id")->SetAsInteger(2);
    t.FieldByName("v")->SetAsString("b");
    t.Post();
    t.Edit();
    t.FieldByName("v")->SetAsString("c");
    t.Post();
    t.Close();
  }
  // Produces the Disconnect record that ends the wait below.
  Db->SetConnected(false);
  // The statements by their first word; the table's own SELECT runs again
  // after each write (and when its indexes are first loaded).
  std::vector<String> got;
  // Cuts the SQL at its first blank, so an UPDATE statement becomes "Execute UPDATE". The text
  // it`em has no blank: find gives npos and substr keeps it whole.
  for (const TSeen& s : c.Until("Disconnect"))
    if (s.Kind == tfQExecute || s.Kind == tfQPrepare) got.push_back(s.Msg + " " + s.SQL.substr(0, s.SQL.find(' ')));
  // At least the open, the UPDATE and the re-select after it. The exact number is left open
  // because index loading may add selects.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), "Execute it`em");
  const auto update = std::find(got.begin(), got.end(), "Execute UPDATE");
  ASSERT_NE(update, got.end());
  // Checked before update[1] is read, which would otherwise lie past the end if the UPDATE came
  // last.
  ASSERT_NE(update + 1, got.end());
  EXPECT_EQ(update[1], "Execute it`em");
  // Just two texts are accepted, so a Prepare record or an "Execute INSERT" for the appended row
  // would fail here.
  for (const String& g : got) {
    if (g != "Execute UPDATE") {
      EXPECT_EQ(g, "Execute it`em");
    }
  }
  // Row 2 was posted as 'b' and then changed to 'c', so this shows that both writes reached the
  // server.
  EXPECT_EQ(Sql("SELECT id, v FROM `it``em` ORDER BY id"), "1\ta\n2\tc");
}

namespace {

// Statements that carry a password, run by the throwaway account that may
// create accounts, servers and replication sources.
class TarnMonitorPasswords : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (Server().users_user.empty()) GTEST_SKIP() << "no TARN_TEST_USERS_USER (scripts/test-server.sh env)";
    Db->SetUserName(Server().users_user);
    Db->SetUserPassword(Server().users_password);
    Db->SetDatabaseName("mysql");
    // Also run before the test, so that an account, server or source left by an interrupted run
    // can't disturb it. It comes before the test creates its collector, so these statements aren't
    // among the records.
    Clean();
  }
  void TearDown() override {
    Clean();
    DatasetServerFixture::TearDown();
  }
  void Clean() {
    auto* q = NewQuery("DROP USER IF EXISTS tarn_pw_a; DROP SERVER IF EXISTS tarn_pw_s");
    q->ExecSQL();
    // Without RESET ALL a named source stays listed.
    auto* r = NewQuery("RESET SLAVE 'tarn_pw' ALL");
    // The DROP statements have IF EXISTS, but RESET SLAVE fails when no source of that name is
    // set, which is the usual state before the test.
    try {
      r->ExecSQL();
    } catch (const EMySQLDatabaseError&) {
      // none was set
    }
  }
  // A value through the server's own client (unmonitored), as the main
  // account or as the throwaway one.
  static String Value(const String& SQL, bool AsUsers = false) {
    const auto& s = Server();
    // The throwaway account's password travels in the environment, not on the command line.
    // Without column names, and with the trailing newlines cut, a count comes back as plain "1"
    // and can be compared directly.
    const auto r = !AsUsers ? tarn_test::MariadbClient(SQL)
                            : tarn_test::RunProcess({"mariadb", "--no-defaults", "--protocol=TCP", "-h", s.host, "-P",
                                                     std::to_string(s.port), "-u", s.users_user, "--batch",
                                                     "--skip-column-names", "-e", SQL},
                                                    {{"MYSQL_PWD", s.users_password}});
    EXPECT_EQ(r.exit_code, 0) << SQL << ": " << r.output;
    String v = r.output;
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  static String Hex(const String& S, bool Upper) {
    String h;
    for (unsigned char c : S) {
      char b[3];
      std::snprintf(b, sizeof b, Upper ? "%02X" : "%02x", c);
      h += b;
    }
    return h;
  }
};

}  // namespace

TEST_F(TarnMonitorPasswords, NoRecordAndNoErrorTextHoldsAPasswordThatAStatementCarries) {
  struct Case {
    const char* SQL;    // %s: the password's literal, or the parameter :p
    String Proof;       // %s: the password's literal; one row "1" when the statement ran
    bool Hash = false;  // the password is the hash of a password
  };
  // An unfinished query: each Proof appends the expected value of authentication_string, either a
  // hash function around the literal or the hash itself.
  const String user = "SELECT COUNT(*) FROM mysql.user WHERE User = 'tarn_pw_a' AND authentication_string = ";
  // Order matters: the first case creates the account that the later ones change. The text goes
  // through Format, so '%%' reaches the server as '%'.
  const Case cases[] = {
      {"CREATE OR REPLACE USER tarn_pw_a IDENTIFIED BY %s", user + "PASSWORD(%s)"},
      {"ALTER USER tarn_pw_a IDENTIFIED BY %s", user + "PASSWORD(%s)"},
      {"SET PASSWORD FOR tarn_pw_a = PASSWORD(%s)", user + "PASSWORD(%s)"},
      {"SET PASSWORD FOR 'tarn_pw_a'@'%%' = %s", user + "%s", true},
      {"SET PASSWORD FOR tarn_pw_a = OLD_PASSWORD(%s)", user + "OLD_PASSWORD(%s)"},
      {"GRANT USAGE ON *.* TO tarn_pw_a IDENTIFIED BY %s", user + "PASSWORD(%s)"},
      {"ALTER USER tarn_pw_a IDENTIFIED BY PASSWORD %s", user + "%s", true},
      {"ALTER USER tarn_pw_a IDENTIFIED WITH mysql_native_password AS %s", user + "%s", true},
      {"ALTER USER tarn_pw_a IDENTIFIED VIA mysql_native_password USING PASSWORD(%s) OR unix_socket",
       user + "PASSWORD(%s)"},
      {"CREATE OR REPLACE SERVER tarn_pw_s FOREIGN DATA WRAPPER mysql"
       " OPTIONS (HOST '127.0.0.1', PASSWORD %s, USER 'r')",
       "SELECT COUNT(*) FROM mysql.servers WHERE Server_name = 'tarn_pw_s' AND Password = %s"},
      {"CHANGE MASTER 'tarn_pw' TO MASTER_HOST = '127.0.0.1', MASTER_PASSWORD = %s", ""},
  };
  TCollector c(kAll);
  std::vector<String> hashes;
  int n = 0;
  // Each case runs four times: literal or parameter, and accepted or failing. Of these four, the
  // two failing ones count towards the total checked at the end.
  for (const Case& k : cases) {
    for (const bool parameter : {false, true}) {
      for (const bool fails : {false, true}) {
        // A password with a quote and a backslash goes as a hexadecimal literal.
        const String password = Format(parameter ? "P\\w'%d-Sekr1t" : "Pw%d-Sekr1t", ++n);
        // Builds a valid SQL literal by doubling backslashes and quotes: P\w'3-Sekr1t becomes
        // 'P\\w''3-Sekr1t'. The rising number gives each run a new password, so a proof can't be
        // met by what an earlier run left behind.
        String literal = "'" + StringReplace(StringReplace(password, "\\", "\\\\", TReplaceFlags{rfReplaceAll}), "'", "''",
                                             TReplaceFlags{rfReplaceAll}) + "'";
        String value = password;
        // These statements take a ready hash. It is computed through the unmonitored client, so
        // that call adds no record, and kept because the hash must not appear in the records
        // either.
        if (k.Hash) {
          value = Value("SELECT PASSWORD(" + literal + ")");
          literal = "'" + value + "'";
          hashes.push_back(value);
        }
        // The extra word makes the statement fail after the password, so the server's error text
        // starts quoting behind it. Such failures are counted in failed but not in masked.
        const String text = Format(k.SQL, parameter ? String(":p") : literal) + (fails ? " garbage" : "");
        SCOPED_TRACE(text);
        TMySQLQuery* q = NewQuery(text);
        // The parameter gets the raw value, not the escaped literal; writing it into the statement
        // is the query's work.
        if (parameter) q->ParamByName("p")->SetAsString(value);
        if (fails) {
          EXPECT_THROW(q->ExecSQL(), EMySQLDatabaseError);
          continue;
        }
        q->ExecSQL();
        // The statement reached the server unchanged.
        if (!k.Proof.empty())
          EXPECT_EQ(Value(Format(k.Proof, literal)), "1");
        else
          EXPECT_NE(Value("SHOW SLAVE 'tarn_pw' STATUS", true).find("127.0.0.1"), String::npos);
      }
    }
  }
  // The syntax error is at the password or before it: the server quotes it,
  // whole or cut after 80 characters.
  const char* const quoting[] = {
      "ALTER USER tarn_pw_a IDENTIFIED BY PASSWORD('Sekr1t-quoted')",
      "ALTER USER tarn_pw_a IDENTIFIED BY PASSWORD PASSWORD('Sekr1t-quoted')",
      "ALTER USER tarn_pw_a IDENTIFIED BY PASSWORD('Sekr1t-012345678901234567890123456789012345678901234567890"
      "1234567890123456789012345678901234567890123456789')",
  };
  // Unlike the " garbage" runs, these errors quote the password itself, so the error text of each
  // must carry the mask.
  for (const char* sql : quoting) EXPECT_THROW(NewQuery(sql)->ExecSQL(), EMySQLDatabaseError) << sql;
  Db->SetConnected(false);

  const std::vector<TSeen> seen = c.Until("Disconnect");
  int failed = 0, masked = 0;
  for (const TSeen& s : seen) {
    if (s.Kind == tfQExecute && !s.Ok) {
      ++failed;
      EXPECT_NE(s.Err.find("error in your SQL syntax"), String::npos) << s.Err;
      if (s.Err.find("***") != String::npos) ++masked;
    }
    for (const String& text : {s.SQL, s.Err}) {
      // Every password made above contains Sekr1t, so one search covers them all. The other two
      // strings differ only in the case of one letter, since find is case-sensitive.
      for (const char* p : {"Sekr1t", "53656B723174", "53656b723174"}) EXPECT_EQ(text.find(p), String::npos) << text;
      // Leaves out the hash's first character and searches for the next 16, so a hash that was cut
      // short in a record is still found.
      for (const String& h : hashes) EXPECT_EQ(text.find(h.substr(1, 16)), String::npos) << text;
    }
  }
  // 11 cases with two failing runs each, plus the 3 quoting statements, make 25 failures. Just
  // those 3 may show the mask in their error text.
  EXPECT_EQ(failed, static_cast<int>(std::size(cases) * 2 + std::size(quoting)));
  EXPECT_EQ(masked, static_cast<int>(std::size(quoting)));
  // The records show where the password was.
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const TSeen& s) {
                           // Matches the accepted literal run of the second case: the quotes stay
                           // and only their content is replaced. The failing run ends in "
                           // garbage" and so doesn't match.
                           return s.Kind == tfQExecute && s.SQL == "ALTER USER tarn_pw_a IDENTIFIED BY '***'";
                         }),
            seen.end());
}
