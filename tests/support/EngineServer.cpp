/*
 * Opens connections, statements and cursors through the engine's handle interface and turns
 * unexpected status codes into test failures. Connections made by Connect or ConnectAs are listed
 * in FOpened, and TearDown closes those still there. Cursors are not listed: the test closes what
 * OpenTable and Query return with Free. The field readers work on a record buffer sized by Buffer
 * for the same cursor.
 */
#include "tests/support/EngineServer.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/TarnExceptions.h"

namespace tarn_test {

using namespace tarn;

std::unique_ptr<TStringList> EngineParams(const std::string& Db, const std::string& User,
                                          const std::string& Password) {
  auto p = std::make_unique<TStringList>();
  p->Add("Host=" + Server().host);
  p->Add("Port=" + std::to_string(Server().port));
  p->Add("UID=" + User);
  p->Add("PWD=" + Password);
  p->Add("DatabaseName=" + Db);
  p->Add("TIMEOUT=10");
  return p;
}

std::unique_ptr<TStringList> EngineParams(const std::string& Db) {
  return EngineParams(Db, Server().user, Server().password);
}

// The statement runs in the command-line client's own session, so it sees only what the engine's
// connections have committed.
std::string MariadbValue(const std::string& SQL) {
  const auto r = MariadbClient(SQL);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void EngineServerFixture::SetUp() {
  SchemaFixture::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  if (ConnectAtSetUp) {
    Db = Connect();
    ASSERT_NE(Db, nullptr);
  }
}

void EngineServerFixture::TearDown() {
  for (hDBIDb& h : FOpened) {
    if (h != nullptr) {
      EXPECT_EQ(Engine.CloseDatabase(h), DBIERR_NONE) << Engine.MessageStatus();
    }
  }
  FOpened.clear();
  // Db normally came from Connect and was closed in the loop above, so the stale handle is
  // cleared.
  Db = nullptr;
}

hDBIDb EngineServerFixture::Connect(TConnectOptions Options) {
  return ConnectAs(Options, Server().user, Server().password);
}

hDBIDb EngineServerFixture::ConnectAs(TConnectOptions Options, const std::string& User,
                                      const std::string& Password) {
  hDBIDb h = nullptr;
  auto p = EngineParams(Schema(), User, Password);
  const DBIResult st = Engine.OpenDatabase(Options, p.get(), h);
  EXPECT_EQ(st, DBIERR_NONE) << Engine.Status() << " " << Engine.MessageStatus();
  // Only a handle that was really opened is listed for closing; after a failure the caller gets
  // null.
  if (h != nullptr) {
    FOpened.push_back(h);
    // A test that blocks on a lock gets an error after 2 seconds instead of hanging.
    Exec(h, "SET SESSION lock_wait_timeout = 2, innodb_lock_wait_timeout = 2");
  }
  return h;
}

// For a test that closes a handle itself; left in the list, it would be closed a second time by
// TearDown.
void EngineServerFixture::Forget(hDBIDb Handle) { std::erase(FOpened, Handle); }

void EngineServerFixture::Exec(hDBIDb Handle, const String& SQL) {
  Int64 affected = 0;
  EXPECT_EQ(Engine.QExecDirect(Handle, qrylangSQL, SQL, nullptr, affected), DBIERR_NONE)
      << SQL << ": " << Engine.MessageStatus();
}

String EngineServerFixture::Value(hDBIDb Handle, const String& SQL, Integer Column) {
  bool ok = false;
  String v;
  EXPECT_EQ(Engine.SelectStringDirect(Handle, SQL, ok, v, Column), DBIERR_NONE)
      << SQL << ": " << Engine.MessageStatus();
  EXPECT_TRUE(ok) << SQL;
  return v;
}

// With N = 3 the rows are (1, 'r1'), (2, 'r2') and (3, 'r3'), taken from MariaDB's sequence
// tables. With N = 0 the table stays empty.
void EngineServerFixture::MakeTable(const String& Name, int N) {
  Exec("CREATE TABLE " + Name + " (id INT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB");
  if (N > 0)
    Exec("INSERT INTO " + Name + " SELECT seq, CONCAT('r', seq) FROM seq_1_to_" +
         std::to_string(N));
}

hDBICur EngineServerFixture::OpenTable(const String& Name, bool FetchOnDemand, Integer FetchRows,
                                       const String& IndexName) {
  hDBICur cur = nullptr;
  const DBIResult st =
      Engine.OpenTable(Db, Name, IndexName, 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false,
                       nullptr, cur, 0, -1, nullptr, FetchOnDemand, FetchRows, true, nullptr);
  EXPECT_EQ(st, DBIERR_NONE) << Name << ": " << Engine.MessageStatus();
  return cur;
}

hDBICur EngineServerFixture::Query(const String& SQL, Integer ResultsetNo, DBIResult* Status) {
  hDBIStmt st = nullptr;
  EXPECT_EQ(Engine.QAlloc(Db, qrylangSQL, st, ""), DBIERR_NONE);
  EXPECT_EQ(Engine.QPrepare(st, SQL), DBIERR_NONE);
  static_cast<TNativeDataSet*>(st)->SetResultsetNo(ResultsetNo);
  hDBICur cur = nullptr;
  const DBIResult r = Engine.QExec(st, &cur);
  // A caller that passes Status judges the outcome itself, so an expected error doesn't fail the
  // test.
  if (Status != nullptr) {
    *Status = r;
  } else {
    EXPECT_EQ(r, DBIERR_NONE) << SQL << ": " << Engine.MessageStatus();
  }
  // The cursor of a statement is the statement itself.
  if (cur != nullptr) {
    EXPECT_EQ(cur, st);
  } else {
    // Without a cursor the caller has no handle to the statement, so it must be freed here.
    EXPECT_EQ(Engine.QFree(st), DBIERR_NONE);
  }
  return cur;
}

void EngineServerFixture::Free(hDBICur& Cur) {
  EXPECT_EQ(Engine.CloseCursor(Cur), DBIERR_NONE) << Engine.MessageStatus();
}

// Works on the native classes directly, where an error arrives as an exception and not as a
// status. When opening fails, the failure is recorded and the unopened cursor is still returned,
// not null.
std::unique_ptr<TNativeDataSet> EngineServerFixture::OpenCursor(const String& SQL) {
  TNativeDataSet* h = nullptr;
  Conn()->QueryAlloc(h, "");
  // Ownership is taken before the prepare, so an exception there doesn't leak the dataset.
  std::unique_ptr<TNativeDataSet> cur(h);
  TNativeConnect::QueryPrepare(h, SQL);
  try {
    cur->OpenTable();
  } catch (const EMySQLException& e) {
    ADD_FAILURE() << SQL << ": " << e.GetNativeErrorMsg();
  }
  return cur;
}

TBytes EngineServerFixture::Buffer(hDBICur Cur) {
  CURProps p;
  EXPECT_EQ(Engine.GetCursorProps(Cur, p), DBIERR_NONE);
  return TBytes(p.iRecBufSize, 0);
}

Int64 EngineServerFixture::IntField(hDBICur Cur, TBytes& Buf, Word FieldNo) {
  Int64 v = 0;
  // Starting from true makes the check below fail if the call never sets the flag.
  bool blank = true;
  EXPECT_EQ(Engine.GetField(Cur, FieldNo, Buf.data(), &v, blank), DBIERR_NONE)
      << Engine.MessageStatus();
  EXPECT_FALSE(blank);
  return v;
}

String EngineServerFixture::TextField(hDBICur Cur, TBytes& Buf, Word FieldNo) {
  // The zero fill ends the text, which must be shorter than 1024 bytes; reading stops at the first
  // zero byte.
  std::vector<char> v(1024, 0);
  bool blank = true;
  EXPECT_EQ(Engine.GetField(Cur, FieldNo, Buf.data(), v.data(), blank), DBIERR_NONE)
      << Engine.MessageStatus();
  return blank ? "<null>" : String(v.data());
}

std::vector<Int64> EngineServerFixture::AllIds(hDBICur Cur) {
  TBytes buf = Buffer(Cur);
  std::vector<Int64> ids;
  Engine.SetToBegin(Cur);
  // Any status other than DBIERR_NONE ends the loop, the end of the data included.
  while (Engine.GetNextRecord(Cur, dbiNOLOCK, buf.data(), nullptr) == DBIERR_NONE)
    ids.push_back(IntField(Cur, buf));
  return ids;
}

}  // namespace tarn_test
