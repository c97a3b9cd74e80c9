// Queries and their results against the real server: OK packet values, NULL
// and empty values, stored and row-by-row results, 2014, multiple results,
// a statement run to its last result, fetch-on-demand blocks, LOCAL INFILE
// of the named file, administrative commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "tests/support/ServerEnv.h"

using tarn::String;
using tarn::TMysqlClient;
using tarn::TMysqlResult;
using tarn_test::Server;

namespace {

using TResult = std::unique_ptr<TMysqlResult>;

std::unique_ptr<TMysqlClient> Open(const std::string& Db, tarn::Cardinal Flags = 0) {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(5);
  c->setfcompress(false);
  EXPECT_TRUE(c->Connect(Server().host, Server().user, Server().password, Db,
                         static_cast<tarn::Cardinal>(Server().port), "", false, Flags))
      << c->GetLastError();
  return c;
}

bool Exec(TMysqlClient& C, const String& SQL) {
  bool ok = false;
  TResult r(C.Query(SQL, true, ok));
  EXPECT_TRUE(ok) << SQL << ": " << C.GetLastError();
  return ok;
}

// The value of column I in the current row; "<null>" for SQL NULL.
String Value(const TMysqlResult& R, int I) {
  const uint8_t* v = R.FieldValue(I);
  if (v == nullptr) return "<null>";
  return String(reinterpret_cast<const char*>(v + 4), tarn::ReadInt32(v));
}

class ClientQuery : public tarn_test::SchemaFixture {};

}  // namespace

TEST_F(ClientQuery, OkPacketValuesAndNullVersusEmpty) {
  auto c = Open(Schema());
  ASSERT_TRUE(c->GetConnected());
  Exec(*c, "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(10), n TINYINT)");
  bool ok = false;
  TResult r(c->Query("INSERT INTO t (s, n) VALUES ('a', 1), ('', 2), (NULL, 3)", true, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(r, nullptr);  // no rows: no result
  EXPECT_EQ(c->GetAffectedRows(), 3);
  EXPECT_EQ(c->GetLastInsertId(), 1);
  EXPECT_EQ(c->GetInfo(), "Records: 3  Duplicates: 0  Warnings: 0");
  Exec(*c, "SET SESSION sql_mode = ''");  // out of range is then a warning
  r.reset(c->Query("UPDATE t SET n = 300 WHERE id = 1", true, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(c->GetWarningCount(), 1);
  EXPECT_EQ(c->GetInfo(), "Rows matched: 1  Changed: 1  Warnings: 1");
  r.reset(c->Query("SELECT s FROM t ORDER BY id", true, ok));
  ASSERT_TRUE(ok && r) << c->GetLastError();
  ASSERT_EQ(r->RecordCount(), 3);
  EXPECT_EQ(c->GetInfo(), "");  // an earlier statement's info is not kept
  const char* expected[] = {"a", "", "<null>"};
  int i = 0;
  for (r->First(); !r->Eof(); r->Next()) EXPECT_EQ(Value(*r, 0), expected[i++]);
  EXPECT_EQ(r->FieldDef(0)->Name, "s");
}

TEST_F(ClientQuery, RowByRowResultBlocksOtherCommandsUntilRead) {
  auto c = Open(Schema());
  bool ok = false;
  TResult r(c->Query("SELECT seq FROM seq_1_to_5", false, ok));
  ASSERT_TRUE(ok && r) << c->GetLastError();
  EXPECT_EQ(Value(*r, 0), "1");
  TResult other(c->Query("SELECT 1", true, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_FALSE(c->Ping());
  String seen = Value(*r, 0);
  for (r->Next(); !r->Eof(); r->Next()) seen += "," + Value(*r, 0);
  EXPECT_EQ(seen, "1,2,3,4,5");
  EXPECT_EQ(c->GetStatus(), tarn::MYSQL_STATUS_READY);
  EXPECT_EQ(c->GetAffectedRows(), 5);
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
  // A result dropped half-way drains the rest of the reply.
  r.reset(c->Query("SELECT seq FROM seq_1_to_100", false, ok));
  ASSERT_TRUE(ok);
  r.reset();
  EXPECT_TRUE(Exec(*c, "DO 1"));
}

TEST_F(ClientQuery, QuerySentAheadOfItsReply) {
  auto c = Open(Schema());
  bool ok = true;
  // No query sent: there is no reply to read.
  TResult r(c->QueryReply(true, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_COMMANDS_OUT_OF_SYNC);

  ASSERT_TRUE(c->SendQuery("SELECT seq FROM seq_1_to_3")) << c->GetLastError();
  // Another command would read the waiting reply as its own.
  TResult other(c->Query("SELECT 9", true, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_FALSE(c->Ping());
  r.reset(c->QueryReply(true, ok));
  ASSERT_TRUE(ok && r) << c->GetLastError();
  String seen;
  for (r->First(); !r->Eof(); r->Next()) seen += Value(*r, 0) + ",";
  EXPECT_EQ(seen, "1,2,3,");
  EXPECT_TRUE(c->Ping()) << c->GetLastError();

  // A failing statement fails at its reply, and the connection goes on.
  ASSERT_TRUE(c->SendQuery("SELECT * FROM no_such_table"));
  r.reset(c->QueryReply(true, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), 1146u);
  EXPECT_TRUE(Exec(*c, "DO 1"));
  // Two sent in a row: the second is refused, the first's reply still comes.
  ASSERT_TRUE(c->SendQuery("SELECT 7"));
  EXPECT_FALSE(c->SendQuery("SELECT 8"));
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_COMMANDS_OUT_OF_SYNC);
  r.reset(c->QueryReply(true, ok));
  ASSERT_TRUE(ok && r) << c->GetLastError();
  r->First();
  EXPECT_EQ(Value(*r, 0), "7");
}

TEST_F(ClientQuery, MultiStatementsAndProcedureResults) {
  auto c = Open(Schema(), tarn::CLIENT_MULTI_STATEMENTS | tarn::CLIENT_MULTI_RESULTS);
  Exec(*c, "CREATE PROCEDURE p() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
  bool ok = false;
  TResult r(c->Query("SELECT 'x'; DO 1; SELECT 'y', 'z'", true, ok));
  ASSERT_TRUE(ok && r);
  EXPECT_EQ(Value(*r, 0), "x");
  EXPECT_TRUE(c->moreResults());
  // Further results are waiting: nothing else may be sent.
  EXPECT_FALSE(c->Ping());
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_COMMANDS_OUT_OF_SYNC);
  r.reset(c->nextResult(true, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(r, nullptr);  // DO 1
  r.reset(c->nextResult(true, ok));
  ASSERT_TRUE(ok && r);
  EXPECT_EQ(Value(*r, 1), "z");
  EXPECT_FALSE(c->moreResults());

  r.reset(c->Query("CALL p()", true, ok));
  ASSERT_TRUE(ok && r) << c->GetLastError();
  EXPECT_EQ(Value(*r, 0), "1");
  r.reset(c->nextResult(true, ok));
  ASSERT_TRUE(ok && r);
  EXPECT_EQ(r->fFieldsCount, 2);
  EXPECT_EQ(Value(*r, 1), "3");
  EXPECT_TRUE(c->moreResults());  // the CALL's own status
  r.reset(c->nextResult(true, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(r, nullptr);
  EXPECT_FALSE(c->moreResults());
  EXPECT_TRUE(c->Ping());
}

TEST_F(ClientQuery, RunStatementReadsToTheLastResultAndKeepsTheFirstError) {
  auto c = Open(Schema(), tarn::CLIENT_MULTI_STATEMENTS | tarn::CLIENT_MULTI_RESULTS);
  Exec(*c, "CREATE TABLE run_t (id INT PRIMARY KEY)");
  Exec(*c, "CREATE PROCEDURE run_p() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  struct Case {
    const char* sql;
    bool ok;
    tarn::Cardinal error;   // the client's error afterwards
    const char* first;      // column 0 of the first result; nullptr: no result set
    tarn::Int64 affected;   // FAffectedRows afterwards (-2: not checked)
    const char* rows;       // SELECT COUNT(*) FROM run_t afterwards
  };
  const Case cases[] = {
      {"SELECT 'x'; DO 1; SELECT 'y', 'z'", true, 0, "x", -2, "0"},
      {"INSERT INTO run_t VALUES (1); INSERT INTO run_t VALUES (2), (3)", true, 0, nullptr, 2, "3"},
      {"CALL run_p()", true, 0, "1", -2, "3"},
      // An error in the middle ends the reply: the statement after it never runs.
      {"SELECT 'x'; INSERT INTO nosuch VALUES (1); INSERT INTO run_t VALUES (4)", false, 1146, "x", -2, "3"},
      {"INSERT INTO run_t VALUES (5); INSERT INTO run_t VALUES (5); INSERT INTO run_t VALUES (6)", false, 1062,
       nullptr, -2, "4"},
      {"SELECT * FROM nosuch; SELECT 1", false, 1146, "", -2, "4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    bool ok = !k.ok;
    TResult r = c->RunStatement(k.sql, ok);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(c->GetLastErrorNo(), k.error) << c->GetLastError();
    if (k.first == nullptr) {
      EXPECT_EQ(r, nullptr);
    } else if (*k.first == '\0') {
      ASSERT_NE(r, nullptr);  // a failed statement's result: empty
      EXPECT_EQ(r->RecordCount(), 0);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(Value(*r, 0), k.first);
    }
    if (k.affected != -2) {
      EXPECT_EQ(c->GetAffectedRows(), k.affected);
    }
    // The connection is ready for the next command.
    EXPECT_FALSE(c->moreResults());
    bool counted = false;
    TResult n(c->Query("SELECT COUNT(*) FROM run_t", true, counted));
    ASSERT_TRUE(counted && n) << c->GetLastError();
    EXPECT_EQ(Value(*n, 0), k.rows);
  }
}

// The stored query the result layer runs for itself reads every result of
// its text: none is left to be taken for the next command's reply, and a
// failure among them is no result.
TEST_F(ClientQuery, StoredQueryReadsEveryResultOfItsText) {
  auto c = Open(Schema(), tarn::CLIENT_MULTI_STATEMENTS | tarn::CLIENT_MULTI_RESULTS);
  Exec(*c, "CREATE PROCEDURE sq_p() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  struct Case {
    const char* sql;
    const char* first;  // nullptr: no result
  };
  for (const Case& k : {Case{"SELECT 'x'; SELECT 'y'", "x"}, Case{"CALL sq_p()", "1"},
                        Case{"SELECT 'x'; SELECT * FROM nosuch", nullptr}}) {
    SCOPED_TRACE(k.sql);
    std::unique_ptr<tarn::TMysqlResult> r = c->StoredQuery(k.sql);
    if (k.first == nullptr) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(c->GetLastErrorNo(), 1146u);
    } else {
      ASSERT_NE(r, nullptr) << c->GetLastError();
      EXPECT_EQ(Value(*r, 0), k.first);
    }
    EXPECT_FALSE(c->moreResults());
    bool ok = false;
    TResult n(c->Query("SELECT 3", true, ok));
    ASSERT_TRUE(ok && n) << c->GetLastError();
    EXPECT_EQ(Value(*n, 0), "3");
  }
}

TEST_F(ClientQuery, FetchOnDemandReadsInBlocks) {
  auto c = Open(Schema());
  c->SetFetchOnDemand(true);
  c->SetFetchRows(25);
  bool ok = false;
  TResult r(c->Query("SELECT seq FROM seq_1_to_60", true, ok));
  ASSERT_TRUE(ok && r);
  EXPECT_EQ(r->RecordCount(), 25);
  EXPECT_FALSE(r->GetLastRowRead());
  EXPECT_TRUE(c->readFetchRows(*r));
  EXPECT_EQ(r->RecordCount(), 50);
  EXPECT_TRUE(c->readFetchRows(*r));
  EXPECT_EQ(r->RecordCount(), 60);
  EXPECT_TRUE(r->GetLastRowRead());
  EXPECT_FALSE(r->GetHadErrors());
  EXPECT_FALSE(c->readFetchRows(*r));
  r->Last();
  EXPECT_EQ(Value(*r, 0), "60");
}

TEST_F(ClientQuery, LocalInfileOfTheNamedFile) {
  auto c = Open(Schema(), tarn::CLIENT_LOCAL_FILES);
  Exec(*c, "CREATE TABLE f (a INT, b VARCHAR(10))");
  const std::string path = "/tmp/tarn_infile_" + Schema() + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("1\tone\n2\ttwo\n", f);
  std::fclose(f);
  bool ok = false;
  TResult r(c->Query("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE f", true, ok));
  EXPECT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(c->GetAffectedRows(), 2);
  r.reset(c->Query("SELECT GROUP_CONCAT(b ORDER BY a) FROM f", true, ok));
  ASSERT_TRUE(ok && r);
  EXPECT_EQ(Value(*r, 0), "one,two");
  // Without the flag the request is refused and the connection stays in step.
  auto d = Open(Schema());
  r.reset(d->Query("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE f", true, ok));
  EXPECT_FALSE(ok);
  EXPECT_NE(d->GetLastErrorNo(), 0u);
  EXPECT_TRUE(d->Ping()) << d->GetLastError();
  std::remove(path.c_str());
}

TEST_F(ClientQuery, AdministrativeCommands) {
  auto c = Open(Schema());
  const String s = c->stat();
  EXPECT_EQ(s.rfind("Uptime: ", 0), 0u) << s;
  TResult p(c->list_processes());
  ASSERT_NE(p, nullptr) << c->GetLastError();
  EXPECT_GE(p->RecordCount(), 1);
  EXPECT_GE(p->FieldIndexByName("Id", false), 0);
  EXPECT_TRUE(c->Refresh(tarn::REFRESH_TABLES)) << c->GetLastError();
  using TShortcut = bool (*)(TMysqlClient*);
  for (TShortcut f : {tarn::REF_TABLES, tarn::REF_STATUS, tarn::REF_HOSTS, tarn::REF_LOG}) {
    EXPECT_TRUE(f(c.get())) << c->GetLastError();
    EXPECT_FALSE(f(nullptr));
  }
  EXPECT_TRUE(c->Ping());
  auto victim = Open(Schema());
  victim->SetReconnect(false);
  EXPECT_TRUE(c->Kill(victim->GetThreadId())) << c->GetLastError();
  EXPECT_FALSE(victim->Ping());
  EXPECT_FALSE(c->Kill(0x7FFFFFF0));  // unknown thread: the server's error
  EXPECT_EQ(c->GetLastErrorNo(), 1094u);
}
