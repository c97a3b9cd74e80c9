// The table tools, TTarnTools: the server's maintenance statements (CHECK,
// ANALYZE, OPTIMIZE, REPAIR TABLE) over a list of tables, with the server's
// answer for each table handed to OnSuccess or, for an error, to OnError.
#include <cstdio>
#include <string>

#include "ExampleServer.h"
#include "services/TarnTools.h"

using namespace tarn;

namespace {

void Tools(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_tools");
  Db.Execute("CREATE TABLE orders (id INT PRIMARY KEY, total DECIMAL(8,2)) ENGINE=InnoDB");
  Db.Execute("CREATE TABLE archive (id INT PRIMARY KEY, total DECIMAL(8,2)) ENGINE=MyISAM");
  Db.Execute("INSERT INTO orders VALUES (1, 9.99), (2, 150.00)");
  Db.Execute("INSERT INTO archive SELECT * FROM orders");

  int successes = 0, errors = 0;
  TTarnTools tools;
  tools.SetDatabase(&Db);
  tools.TableList()->Add("orders");
  tools.TableList()->Add("archive");
  tools.OnSuccess = [&](const String& Table, const String& Status) {
    ++successes;
    std::printf("    %s: %s\n", Table.c_str(), Status.c_str());
  };
  tools.OnError = [&](const String& Table, const String& Message) {
    ++errors;
    std::printf("    %s: error: %s\n", Table.c_str(), Message.c_str());
  };

  struct Step {
    TMySQLOperation Operation;
    const char* Why;
  };
  const Step steps[] = {{oCheck, "look for damage"},
                        {oAnalyze, "refresh the key statistics the optimiser uses"},
                        {oOptimize, "reclaim space after many deletes"},
                        {oRepair, "mend a damaged MyISAM table"}};
  for (const Step& s : steps) {
    tools.SetMySQLOperation(s.Operation);
    std::printf("  %s  (%s)\n", tools.GetSQL().c_str(), s.Why);
    example::Expect(tools.Execute(), "the server ran " + tools.GetSQL());
  }
  std::printf("%d answers, %d errors\n", successes, errors);
  example::Expect(successes >= 8 && errors == 0, "each table answered each statement");

  // A table that is not there is reported through OnError, not raised.
  tools.SetMySQLOperation(oCheck);
  tools.SetCheckOption(TCheckOption::coExtended);
  tools.TableList()->Clear();
  tools.TableList()->Add("missing");
  std::printf("  %s\n", tools.GetSQL().c_str());
  tools.Execute();
  example::Expect(errors > 0, "the missing table was reported");
}

}  // namespace

int main() { return example::Run("Table tools", Tools); }
