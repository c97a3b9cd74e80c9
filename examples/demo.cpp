// The library's main road, against the server that scripts/demo.sh started
// (its address comes from TARN_TEST_HOST and TARN_TEST_PORT, the account from
// TARN_TEST_USER and TARN_TEST_PASSWORD, the CA that verifies the server's
// certificate from TARN_TEST_CA): a database component connects over TLS, a
// query with a parameter opens, its rows are printed through its fields, a
// stored procedure is called, a table is opened by name with an index and a
// range, a live query edits and posts a row that is then read back, and
// everything closes again.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_StoredProc.h"
#include "framework/rtl/DateUtils.h"
#include "package/TarnwellPackage.h"

namespace {

// One field's value as the application shows it.
std::string Shown(tarn::TField* F) {
  using namespace tarn;
  if (F->IsNull()) return "NULL";
  switch (F->DataType()) {
    case ftDate: return FormatDateTime("yyyy-mm-dd", F->AsDateTime());
    case ftDateTime: return FormatDateTime("yyyy-mm-dd hh:nn:ss", F->AsDateTime());
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar: return "'" + F->AsString() + "'";
    default: return F->AsString();
  }
}

// A stored procedure with an IN and an OUT parameter, its parameters read
// from the server, in a schema of the example's own that goes again.
void CallProcedure(tarn::TMySQLDatabase& Db) {
  using namespace tarn;
  Db.Execute("CREATE DATABASE IF NOT EXISTS tarn_demo");
  Db.Execute("DROP PROCEDURE IF EXISTS tarn_demo.demo_square");
  Db.Execute("CREATE PROCEDURE tarn_demo.demo_square(IN n INT, OUT sq BIGINT) SET sq = n * n");
  TMySQLStoredProc sp;
  sp.SetDatabase(&Db);
  sp.SetProcedureName("tarn_demo.demo_square");
  sp.ParamByName("n")->SetAsInteger(12);
  sp.ExecProc();
  std::printf("%s: sq=%s\n", sp.GetCallStatement().c_str(), sp.ParamByName("sq")->AsString().c_str());
  Db.Execute("DROP DATABASE tarn_demo");
}

// A table opened by name in the order of one of its indexes, narrowed to a
// range of that index's values.
void TableRange(tarn::TMySQLDatabase& Db) {
  using namespace tarn;
  Db.Execute("CREATE DATABASE IF NOT EXISTS tarn_demo");
  Db.SelectDB("tarn_demo");
  Db.Execute("CREATE OR REPLACE TABLE people (id INT PRIMARY KEY, name VARCHAR(20), born DATE, KEY by_born (born))");
  Db.Execute("INSERT INTO people VALUES (1, 'Zoe', '1990-05-01'), (2, 'Amy', '1985-01-31'), "
             "(3, 'Adam', '1992-07-14'), (4, 'Bob', '2001-12-24')");
  TMySQLTable people;
  people.SetDatabase(&Db);
  people.SetTableName("people");
  people.SetIndexName("by_born");
  people.Open();
  people.SetRange({Variant::FromDateTime(EncodeDate(1986, 1, 1))}, {Variant::FromDateTime(EncodeDate(1999, 12, 31))});
  std::printf("Table people by born, 1986 to 1999:\n");
  for (people.First(); !people.Eof(); people.Next())
    std::printf("  %s %s\n", Shown(people.FieldByName("born")).c_str(), Shown(people.FieldByName("name")).c_str());
  people.Close();
  Db.Execute("DROP DATABASE tarn_demo");
}

// A live query edits a row: the post reaches the server at once, and
// another statement reads the new value back.
void EditRow(tarn::TMySQLDatabase& Db) {
  using namespace tarn;
  Db.Execute("CREATE DATABASE IF NOT EXISTS tarn_demo");
  Db.SelectDB("tarn_demo");
  Db.Execute("CREATE OR REPLACE TABLE items (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL)");
  Db.Execute("INSERT INTO items VALUES (1, 'first'), (2, 'second')");
  TMySQLQuery items;
  items.SetDatabase(&Db);
  items.SQL()->SetText("SELECT id, name FROM items ORDER BY id");
  items.SetRequestLive(true);
  items.Open();
  items.Next();
  items.Edit();
  items.FieldByName("name")->SetAsString("second, edited");
  items.Post();
  bool found = false;
  std::printf("Posted; the server has: %s\n", Db.SelectString("SELECT name FROM items WHERE id = 2", found, 0).c_str());
  items.Close();
  Db.Execute("DROP DATABASE tarn_demo");
}

int MainRoad(const char* Host, int Port, const char* User, const char* Password, const char* CA) {
  using namespace tarn;
  TMySQLDatabase db;
  db.SetHost(Host);
  db.SetServerPort(static_cast<Cardinal>(Port));
  db.SetUserName(User);
  db.SetUserPassword(Password);
  db.SetConnectionTimeout(10);
  if (CA != nullptr) {
    db.SSLProperties()->SetSSLCACert(CA);
    TConnectOptions options = db.ConnectOptions();
    options.Include(coSSL);
    db.SetConnectOptions(options);
  }
  db.Connect();
  std::printf("Connected%s\n", db.GetIsSSLUsed() ? " over TLS, the server's certificate verified" : "");

  TMySQLQuery q;
  q.SetDatabase(&db);
  q.SQL()->SetText(
      "WITH RECURSIVE s (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 5) "
      "SELECT n, CONCAT('row ', n) AS name, n * 1.25 AS price, DATE '2024-02-28' + INTERVAL n DAY AS day, "
      "IF(n = 2, NULL, n * n) AS square FROM s WHERE n <= :last ORDER BY n");
  q.ParamByName("last")->SetAsInteger(3);
  q.Open();
  std::printf("%d rows, %d fields:\n", q.RecordCount(), q.Fields()->Count());
  for (q.First(); !q.Eof(); q.Next()) {
    std::printf("  row %d:", q.RecNo());
    for (Integer i = 0; i < q.Fields()->Count(); ++i) {
      TField* f = q.Fields()->Fields(i);
      std::printf(" %s=%s", f->FieldName().c_str(), Shown(f).c_str());
    }
    std::printf("\n");
  }
  q.Close();
  CallProcedure(db);
  TableRange(db);
  EditRow(db);
  db.Disconnect();
  std::printf("Closed.\n");
  return 0;
}

}  // namespace

int main() {
  std::printf("Tarnwell %s\n", tarn::TarnwellVersion());
  const char* host = std::getenv("TARN_TEST_HOST");
  const char* port = std::getenv("TARN_TEST_PORT");
  const char* user = std::getenv("TARN_TEST_USER");
  const char* password = std::getenv("TARN_TEST_PASSWORD");
  if (!host || !port || !user || !password) {
    std::printf("(no server: TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER and TARN_TEST_PASSWORD are not set; "
                "bash scripts/demo.sh starts one)\n");
    return 0;
  }
  try {
    return MainRoad(host, std::atoi(port), user, password, std::getenv("TARN_TEST_CA"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
