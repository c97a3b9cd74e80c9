// The batch executor, TTarnBatchExecute: an SQL script run statement by
// statement, as a set-up or migration script would be. DELIMITER lines
// change what ends a statement, so that a routine's body with its own
// semicolons goes to the server whole. Each statement can be watched, and
// a failing one can stop the run or be skipped.
#include <cstdio>

#include "ExampleServer.h"
#include "services/TarnBatch.h"

using namespace tarn;

namespace {

const char* const kScript = R"sql(
-- A schema's set-up, as a file would hold it.
CREATE TABLE stock (item VARCHAR(20) PRIMARY KEY, qty INT NOT NULL);
CREATE TABLE movement (item VARCHAR(20) NOT NULL, delta INT NOT NULL);

DELIMITER $$
CREATE TRIGGER movement_applies AFTER INSERT ON movement FOR EACH ROW
BEGIN
  INSERT INTO stock VALUES (NEW.item, NEW.delta)
    ON DUPLICATE KEY UPDATE qty = qty + NEW.delta;
END$$
CREATE PROCEDURE move(IN i VARCHAR(20), IN d INT)
BEGIN
  INSERT INTO movement VALUES (i, d);
END$$
DELIMITER ;

CALL move('apple', 10);
CALL move('apple', -3);
CALL move('pear; ripe', 4); # a delimiter inside quotes is text
INSERT INTO movement VALUES ('plum', 2), ('plum', 5);
)sql";

void Batch(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_batch");

  TTarnBatchExecute batch;
  batch.SetDatabase(&Db);
  batch.SQL()->SetText(kScript);
  int sent = 0;
  batch.OnAfterStatement = [&](TObject*, const String& SQLText, Integer No, Int64 Rows, bool Success) {
    ++sent;
    const String first = SQLText.substr(0, SQLText.find('\n'));
    std::printf("  #%d line %u, %s, %lld rows: %s\n", No, batch.StatementBeginLine(), Success ? "ok" : "failed",
                static_cast<long long>(Rows), first.c_str());
  };
  batch.ExecSQL();
  // The DELIMITER lines are numbered too, but only the others reach the server.
  std::printf("%u statements, %d sent, %llu rows affected in all\n", batch.StatementNumber(), sent,
              static_cast<unsigned long long>(batch.RowsAffected()));
  example::Expect(sent == 8 && batch.StatementNumber() == 10, "eight statements sent, two DELIMITER lines");

  bool found = false;
  const String stock =
      Db.SelectString("SELECT GROUP_CONCAT(item, '=', qty ORDER BY item SEPARATOR ', ') FROM stock", found, 0);
  std::printf("Stock kept by the trigger: %s\n", stock.c_str());
  example::Expect(stock == "apple=7, pear; ripe=4, plum=7", "the trigger applied every movement");

  // A script with a failing statement: baIgnore skips it and goes on,
  // where the default (baFail) would raise and stop.
  batch.SQL()->SetText("INSERT INTO movement VALUES ('fig', 1);\n"
                       "INSERT INTO no_such_table VALUES (1);\n"
                       "INSERT INTO movement VALUES ('fig', 2);\n");
  batch.SetAction(baIgnore);
  batch.OnBatchError = [](TObject*, EMySQLDatabaseError& E, const String&, Integer No) {
    std::printf("  statement %d skipped: error %d\n", No, E.MySQLErrorCode());
  };
  batch.ExecSQL();
  const Integer figs = Db.SelectIntegerDef("SELECT qty FROM stock WHERE item = 'fig'", -1, 0);
  std::printf("Figs after the failing script: %d\n", figs);
  example::Expect(figs == 3, "both good statements ran");
}

}  // namespace

int main() { return example::Run("Batch executor", Batch); }
