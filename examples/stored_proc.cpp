// The stored-procedure component, TMySQLStoredProc: its parameters are read
// from the routine's definition on the server, IN values are set, the call
// runs, and OUT values are read back; a procedure that returns rows is
// opened like a query.
#include <cstdio>

#include "ExampleServer.h"

using namespace tarn;

namespace {

void StoredProc(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_proc");
  Db.Execute("CREATE TABLE price (item VARCHAR(20) PRIMARY KEY, cents INT NOT NULL)");
  Db.Execute("INSERT INTO price VALUES ('tea', 250), ('cake', 420), ('soup', 610)");
  Db.Execute(
      "CREATE PROCEDURE order_total(IN item_a VARCHAR(20), IN item_b VARCHAR(20), OUT total INT, OUT dearest "
      "VARCHAR(20)) "
      "BEGIN "
      "  SELECT SUM(cents) INTO total FROM price WHERE item IN (item_a, item_b); "
      "  SELECT item INTO dearest FROM price WHERE item IN (item_a, item_b) ORDER BY cents DESC LIMIT 1; "
      "END");
  Db.Execute("CREATE PROCEDURE cheaper_than(IN limit_cents INT) "
             "SELECT item, cents FROM price WHERE cents < limit_cents ORDER BY cents");

  // Give the database first: naming the procedure reads its parameters.
  TMySQLStoredProc total;
  total.SetDatabase(&Db);
  total.SetProcedureName("order_total");
  std::printf("order_total has %d parameters:", total.GetParamsCount());
  for (Integer i = 0; i < total.GetParamsCount(); ++i) {
    TParam* p = total.Params()->Items(i);
    std::printf(" %s(%s)", p->Name().c_str(), p->ParamType() == ptInput ? "in" : "out");
  }
  std::printf("\n");
  total.ParamByName("item_a")->SetAsString("tea");
  total.ParamByName("item_b")->SetAsString("soup");
  total.ExecProc();
  std::printf("%s -> total=%s dearest=%s\n", total.GetCallStatement().c_str(),
              total.ParamByName("total")->AsString().c_str(), total.ParamByName("dearest")->AsString().c_str());
  example::Expect(total.ParamByName("total")->AsInteger() == 860, "250 + 610");
  example::Expect(total.ParamByName("dearest")->AsString() == "soup", "soup is dearer");

  // A procedure whose SELECT gives rows: open it and walk them.
  TMySQLStoredProc cheaper;
  cheaper.SetDatabase(&Db);
  cheaper.SetProcedureName("cheaper_than");
  cheaper.ParamByName("limit_cents")->SetAsInteger(500);
  cheaper.Open();
  std::printf("Cheaper than 500:");
  for (cheaper.First(); !cheaper.Eof(); cheaper.Next())
    std::printf(" %s=%s", cheaper.FieldByName("item")->AsString().c_str(),
                cheaper.FieldByName("cents")->AsString().c_str());
  std::printf("\n");
  example::Expect(cheaper.RecordCount() == 2, "tea and cake");
  cheaper.Close();
}

}  // namespace

int main() { return example::Run("Stored procedure: IN and OUT parameters, rows", StoredProc); }
