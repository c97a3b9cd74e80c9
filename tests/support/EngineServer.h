#pragma once
// What the engine's server tests share: a connection through the engine in
// the suite's schema, statements, small tables, cursors opened by table name
// or by statement, and values read from record buffers.
//
//   class MyTest : public tarn_test::EngineServerFixture {};
//   TEST_F(MyTest, X) { MakeTable("t", 3); hDBICur c = OpenTable("t"); ... }
//
// SetUp connects Db (the main account, the suite's schema, lock waits of 2 s)
// unless the derived fixture clears ConnectAtSetUp in its constructor; every
// connection made here is closed at TearDown. A fixture that overrides SetUp
// calls EngineServerFixture::SetUp() first and returns when it skipped or
// failed.
#include <memory>
#include <string>
#include <vector>

#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"
#include "tests/support/ServerEnv.h"

namespace tarn_test {

// The engine's connect parameters for an account in database Db (TIMEOUT 10 s).
std::unique_ptr<tarn::TStringList> EngineParams(const std::string& Db, const std::string& User,
                                                const std::string& Password);
// The same for the main account.
std::unique_ptr<tarn::TStringList> EngineParams(const std::string& Db);

// The output of the server's command-line client for SQL, without its line end.
std::string MariadbValue(const std::string& SQL);

class EngineServerFixture : public SchemaFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Another connection in the suite's schema (the main account unless given),
  // with lock waits of 2 s; nullptr, with a failure, when the login fails.
  tarn::hDBIDb Connect(tarn::TConnectOptions Options = {});
  tarn::hDBIDb ConnectAs(tarn::TConnectOptions Options, const std::string& User,
                         const std::string& Password);
  // A connection the test closes itself: TearDown leaves it alone.
  void Forget(tarn::hDBIDb Handle);
  static tarn::TNativeConnect* Conn(tarn::hDBIDb Handle) {
    return static_cast<tarn::TNativeConnect*>(Handle);
  }
  tarn::TNativeConnect* Conn() const { return Conn(Db); }

  // Runs SQL directly; a failure is a test failure naming the statement.
  void Exec(const tarn::String& SQL) { Exec(Db, SQL); }
  void Exec(tarn::hDBIDb Handle, const tarn::String& SQL);
  // One column of the first row of SQL.
  tarn::String Value(const tarn::String& SQL, tarn::Integer Column = 0) {
    return Value(Db, SQL, Column);
  }
  tarn::String Value(tarn::hDBIDb Handle, const tarn::String& SQL, tarn::Integer Column = 0);

  // Table Name (id INT PRIMARY KEY, s VARCHAR(20)) holding (k, 'rk') for k = 1..N.
  void MakeTable(const tarn::String& Name, int N);

  // A table cursor through the engine (nullptr, with a failure, when it fails).
  tarn::hDBICur OpenTable(const tarn::String& Name, bool FetchOnDemand = false,
                          tarn::Integer FetchRows = 25, const tarn::String& IndexName = "");
  // A statement cursor over SQL, executed; nullptr when no result set came
  // (the statement is then freed). With Status, a failure is not a test failure.
  tarn::hDBICur Query(const tarn::String& SQL, tarn::Integer ResultsetNo = 0,
                      tarn::DBIResult* Status = nullptr);
  void Free(tarn::hDBICur& Cur);
  // A cursor handle of the connection itself, opened over SQL (exceptions are
  // test failures); for tests that drive the cursor's own routines.
  std::unique_ptr<tarn::TNativeDataSet> OpenCursor(const tarn::String& SQL);

  // A record buffer of the cursor's size.
  tarn::TBytes Buffer(tarn::hDBICur Cur);
  // A field of the record buffer through GetField: an integer (not blank), a
  // text ("<null>" when blank).
  tarn::Int64 IntField(tarn::hDBICur Cur, tarn::TBytes& Buf, tarn::Word FieldNo = 1);
  tarn::String TextField(tarn::hDBICur Cur, tarn::TBytes& Buf, tarn::Word FieldNo);
  // The first field (an integer) of every row from the cursor's start.
  std::vector<tarn::Int64> AllIds(tarn::hDBICur Cur);

  bool ConnectAtSetUp = true;
  tarn::TMySQLEngine Engine{nullptr, nullptr};
  tarn::hDBIDb Db = nullptr;

 private:
  std::vector<tarn::hDBIDb> FOpened;
};

}  // namespace tarn_test
