// A first program: connect, insert with parameters, read the rows back,
// edit one, undo a change with a rollback, and report a server error.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "client/TarnExceptions.h"      // EMySQLDatabaseError
#include "datasets/TarnDbTables.h"      // TMySQLDatabase, TMySQLQuery, ...
#include "framework/rtl/DateUtils.h"    // EncodeDate, FormatDateTime

using namespace tarn;

int main() {
  const char* host = std::getenv("TARN_TEST_HOST");
  const char* port = std::getenv("TARN_TEST_PORT");
  const char* user = std::getenv("TARN_TEST_USER");
  const char* password = std::getenv("TARN_TEST_PASSWORD");
  if (!host || !port || !user) {
    std::fprintf(stderr, "set TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER and TARN_TEST_PASSWORD\n");
    return 2;
  }

  TMySQLDatabase db;
  try {
    db.SetHost(host);
    db.SetServerPort(static_cast<Cardinal>(std::atoi(port)));
    db.SetUserName(user);
    db.SetUserPassword(password ? password : "");
    db.SetConnectionTimeout(10);            // seconds
    db.SetMaxAllowedPacketSize(16);         // megabytes
    db.SetConnectionCharacterSet("utf8mb4");
    db.Connect();

    db.Execute("DROP DATABASE IF EXISTS tarn_ex_first");
    db.Execute("CREATE DATABASE tarn_ex_first CHARACTER SET utf8mb4");
    db.SelectDB("tarn_ex_first");
    db.Execute("CREATE TABLE person (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, born DATE, email TEXT)");

    // Values travel as parameters, never pasted into the SQL text.
    TMySQLQuery insert;
    insert.SetDatabase(&db);
    insert.SQL()->SetText("INSERT INTO person (id, name, born, email) VALUES (:id, :name, :born, :email)");
    insert.ParamByName("id")->SetAsInteger(1);
    insert.ParamByName("name")->SetAsString("O'Neil");
    insert.ParamByName("born")->SetAsDate(EncodeDate(1990, 2, 28));
    insert.ParamByName("email")->SetAsString("oneil@example.org");
    insert.ExecSQL();
    insert.ParamByName("id")->SetAsInteger(2);
    insert.ParamByName("name")->SetAsString("Ito");
    insert.ParamByName("born")->SetAsDate(EncodeDate(2001, 11, 5));
    insert.ParamByName("email")->SetDataType(ftString);  // a NULL still has a type
    insert.ParamByName("email")->Clear();                // NULL
    insert.ExecSQL();

    // Read every row through its fields. RequestLive makes the rows editable.
    TMySQLQuery people;
    people.SetDatabase(&db);
    people.SQL()->SetText("SELECT id, name, born, email FROM person ORDER BY id");
    people.SetRequestLive(true);
    people.Open();
    for (people.First(); !people.Eof(); people.Next()) {
      TFields& fields = *people.Fields();
      for (Integer i = 0; i < fields.Count(); ++i) {
        TField* f = fields[i];
        std::printf("%s=%s  ", f->FieldName().c_str(), f->IsNull() ? "NULL" : f->AsString().c_str());
      }
      std::printf("\n");
    }

    // Edit the current row and post it: the row on the server changes.
    people.First();
    people.Edit();
    people.FieldByName("born")->SetAsDateTime(EncodeDate(1990, 3, 1));
    people.Post();
    people.Close();
    bool found = false;
    std::printf("born after the edit: %s\n",
                db.SelectString("SELECT born FROM person WHERE id = 1", found, 0).c_str());

    // A transaction rolled back: the server forgets the delete.
    db.StartTransaction();
    db.Execute("DELETE FROM person");
    db.Rollback();
    std::printf("rows after the rollback: %d\n", db.SelectIntegerDef("SELECT COUNT(*) FROM person", -1, 0));

    // A statement the server refuses raises, with the server's number and text.
    try {
      db.Execute("INSERT INTO person (id, name) VALUES (1, 'again')");
    } catch (const EMySQLDatabaseError& e) {
      std::printf("refused: error %d: %s\n", e.MySQLErrorCode(), e.what());
    }

    db.Execute("DROP DATABASE tarn_ex_first");
    db.Disconnect();
  } catch (const EMySQLDatabaseError& e) {
    std::fprintf(stderr, "database error %d: %s\n", e.MySQLErrorCode(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
