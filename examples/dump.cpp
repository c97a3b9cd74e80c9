// The dump writer, TTarnDump: the structure and rows of some tables written
// as an SQL script to a file, then read back by the batch executor into the
// emptied schema, and the restored rows compared with the originals.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ExampleServer.h"
#include "services/TarnBatch.h"
#include "services/TarnDump.h"

using namespace tarn;

namespace {

// The server's own checksum of a table's rows, to compare before and after.
String Checksum(TMySQLDatabase& Db, const String& Table) {
  bool found = false;
  return Db.SelectString("CHECKSUM TABLE " + TMySQLDatabase::GetIdentifier(Table), found, "Checksum");
}

void Dump(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_dump");
  Db.Execute("CREATE TABLE customer (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, note TEXT, photo BLOB)");
  Db.Execute("CREATE TABLE visit (id INT AUTO_INCREMENT PRIMARY KEY, customer INT NOT NULL, at DATETIME(3), "
             "FOREIGN KEY (customer) REFERENCES customer (id))");
  Db.Execute("INSERT INTO customer VALUES (1, 'O''Brien', 'says \"hi\"\\nand leaves', x'00FF10'), "
             "(2, 'Zoë', NULL, NULL), (3, 'Empty', '', '')");
  Db.Execute("INSERT INTO visit (customer, at) VALUES (1, '2024-02-29 12:30:45.125'), (2, '2025-01-01 00:00:00')");
  const String before = Checksum(Db, "customer") + "/" + Checksum(Db, "visit");

  const std::string file =
      (std::filesystem::temp_directory_path() / ("tarn_ex_dump_" + std::to_string(getpid()) + ".sql")).string();
  TTarnDump dump;
  dump.SetDatabase(&Db);
  dump.TableList()->Add("customer");
  dump.TableList()->Add("visit");
  dump.SetDumpOption(dAll);   // structure and rows
  dump.SetUseCreateDb(false);  // restore into whichever schema is current
  dump.SetSQLFile(file);
  dump.OnProcess = [](TObject*, const String& Table, Integer Percent) {
    std::printf("  dumping %s, %d%%\n", Table.c_str(), Percent);
  };
  example::Expect(dump.Execute(), "the dump was written");
  std::printf("Dumped to %s (%ju bytes)\n", file.c_str(), static_cast<uintmax_t>(std::filesystem::file_size(file)));

  // Gone, and back from the file.
  Db.Execute("DROP TABLE visit, customer");
  TTarnBatchExecute restore;
  restore.SetDatabase(&Db);
  restore.SQL()->LoadFromFile(file);
  restore.ExecSQL();
  std::filesystem::remove(file);
  std::printf("Restored by %u statements\n", restore.StatementNumber());

  const String after = Checksum(Db, "customer") + "/" + Checksum(Db, "visit");
  std::printf("Checksums before %s, after %s\n", before.c_str(), after.c_str());
  example::Expect(before == after, "the restored rows are the dumped ones");
  bool found = false;
  std::printf("Customer 1 after the restore: %s\n",
              Db.SelectString("SELECT CONCAT(name, ' / ', note, ' / ', HEX(photo)) FROM customer WHERE id = 1",
                              found, 0).c_str());
}

}  // namespace

int main() { return example::Run("Dump writer, restored by the batch executor", Dump); }
