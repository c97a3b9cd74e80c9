// The table component, TMySQLTable: a table opened by name, in the order of
// one of its indexes, searched by key, narrowed to a range of keys, and
// edited in place; every post goes to the server at once.
#include <cstdio>

#include "ExampleServer.h"
#include "framework/rtl/DateUtils.h"

using namespace tarn;

namespace {

void PrintRows(TMySQLTable& T, const char* Heading) {
  std::printf("%s\n", Heading);
  for (T.First(); !T.Eof(); T.Next())
    std::printf("  %s  %-8s %s\n", T.FieldByName("sku")->AsString().c_str(), T.FieldByName("name")->AsString().c_str(),
                T.FieldByName("stock")->AsString().c_str());
}

void Table(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_table");
  Db.Execute("CREATE TABLE part (sku CHAR(4) PRIMARY KEY, name VARCHAR(20) NOT NULL, stock INT NOT NULL, "
             "KEY by_name (name))");
  Db.Execute("INSERT INTO part VALUES ('A100', 'bolt', 40), ('A200', 'nut', 75), ('B100', 'washer', 12), "
             "('B200', 'rivet', 0), ('C100', 'spring', 9)");

  // Opened without an index name, the table is in primary-key order:
  // FindKey searches that key, SetRange limits the rows to an interval of it
  // (both ends included).
  TMySQLTable parts;
  parts.SetDatabase(&Db);
  parts.SetTableName("part");
  parts.Open();
  TStringList indexes;
  parts.GetIndexNames(&indexes);
  std::printf("Indexes of part: %s\n", indexes.CommaText().c_str());
  example::Expect(parts.FindKey({Variant("B100")}), "B100 is found");
  std::printf("FindKey B100: %s\n", parts.FieldByName("name")->AsString().c_str());
  example::Expect(!parts.FindKey({Variant("Z999")}), "no part Z999");

  parts.SetRange({Variant("A000")}, {Variant("B999")});
  PrintRows(parts, "Range A000 to B999:");
  example::Expect(parts.RecordCount() == 4, "four parts in the range");

  // Edit and post the current row: the server has the new value at once.
  example::Expect(parts.FindKey({Variant("B200")}), "B200 is in the range");
  parts.Edit();
  parts.FieldByName("stock")->SetAsInteger(25);
  parts.Post();
  parts.CancelRange();
  bool found = false;
  const Integer stock = Db.SelectInteger("SELECT stock FROM part WHERE sku = 'B200'", found, 0);
  std::printf("Posted stock of B200; the server has %d\n", stock);
  example::Expect(found && stock == 25, "the posted stock");

  // A secondary index decides the order the rows are walked in, and a range
  // over it narrows them by name.
  parts.SetIndexName("by_name");
  PrintRows(parts, "By name:");
  example::Expect(parts.RecordCount() == 5, "five parts");
  parts.SetRange({Variant("n")}, {Variant("s")});
  PrintRows(parts, "Names from n to s:");
  example::Expect(parts.RecordCount() == 2, "nut and rivet");
  parts.CancelRange();

  // The server's name for the primary key switches back to it.
  parts.SetIndexName("PRIMARY");
  parts.SetRange({Variant("A000")}, {Variant("A999")});
  PrintRows(parts, "Primary key again, A000 to A999:");
  example::Expect(parts.RecordCount() == 2, "A100 and A200");
  parts.CancelRange();

  // A new row appended through the table.
  parts.Append();
  parts.FieldByName("sku")->SetAsString("D100");
  parts.FieldByName("name")->SetAsString("gear");
  parts.FieldByName("stock")->SetAsInteger(3);
  parts.Post();
  const Integer count = Db.SelectIntegerDef("SELECT COUNT(*) FROM part", -1, 0);
  std::printf("Appended D100; the server has %d parts\n", count);
  example::Expect(count == 6, "six parts after the append");
  parts.Close();
}

}  // namespace

int main() { return example::Run("Table: open by name, index, key search, range, edit and post", Table); }
