// The connection component, TMySQLDatabase: connect, look at the server,
// run statements, keep or undo work with transactions, and list what the
// server holds.
#include <cstdio>

#include "ExampleServer.h"

using namespace tarn;

namespace {

void Show(const char* What, const TStrings& List) {
  std::printf("%s:", What);
  for (Integer i = 0; i < List.Count(); ++i) std::printf(" %s", List[i].c_str());
  std::printf("\n");
}

void Database(TMySQLDatabase& Db) {
  Db.Connect();
  std::printf("Connected: server %s, protocol %u, UTF-8 %s\n", Db.GetServerInfo().c_str(), Db.GetProtoInfo(),
              Db.GetUtf8Used() ? "on" : "off");

  example::TScratchSchema schema(Db, "tarn_ex_database");
  Db.Execute("CREATE TABLE account (id INT PRIMARY KEY, owner VARCHAR(30) NOT NULL, balance DECIMAL(10,2)) "
             "ENGINE=InnoDB");
  Db.Execute("CREATE TABLE audit (at DATETIME, note TEXT) ENGINE=InnoDB");
  Db.Execute("CREATE VIEW rich AS SELECT owner FROM account WHERE balance > 1000");
  Db.Execute("CREATE PROCEDURE reset_balances() UPDATE account SET balance = 0");
  // Execute returns the number of rows the statement changed.
  const Int64 added = Db.Execute("INSERT INTO account VALUES (1, 'Ada', 1500.00), (2, 'Ben', 20.50)");
  std::printf("Inserted %lld rows\n", static_cast<long long>(added));

  // A transaction that is committed: both changes stay, or neither would.
  Db.StartTransaction();
  Db.Execute("UPDATE account SET balance = balance - 100 WHERE id = 1");
  Db.Execute("UPDATE account SET balance = balance + 100 WHERE id = 2");
  example::Expect(Db.InTransaction(), "a transaction is open");
  Db.Commit();

  // A transaction that is rolled back: the server forgets its change.
  Db.StartTransaction();
  Db.Execute("DELETE FROM account");
  Db.Rollback();
  example::Expect(!Db.InTransaction(), "the transaction has ended");

  bool found = false;
  const String balance = Db.SelectString("SELECT balance FROM account WHERE id = 2", found, 0);
  const Integer rows = Db.SelectIntegerDef("SELECT COUNT(*) FROM account", -1, 0);
  std::printf("After commit and rollback: %d accounts, Ben has %s\n", rows, balance.c_str());
  example::Expect(found && balance == "120.50" && rows == 2, "the committed transfer and no deletion");

  // Metadata lists, as a program that lets its user choose would show them.
  TStringList list;
  Db.GetDatabases("tarn_ex_data%", &list);
  Show("Databases like tarn_ex_data%", list);
  example::Expect(list.IndexOf("tarn_ex_database") >= 0, "the example's schema is listed");
  Db.GetTableNames("", &list);
  Show("Tables", list);
  Db.GetTableNames("", &list, true);
  Show("Tables and views", list);
  example::Expect(list.IndexOf("rich") >= 0, "the view is listed with views");
  Db.GetStoredProcNames("", &list);
  Show("Stored procedures", list);
  example::Expect(list.IndexOf("reset_balances") >= 0, "the procedure is listed");
  TStringList tables, engines;
  tables.Add("account");
  Db.GetTableEngines(&tables, &engines);
  Show("Engine of account", engines);
}

}  // namespace

int main() { return example::Run("Database: connect, transactions, metadata", Database); }
