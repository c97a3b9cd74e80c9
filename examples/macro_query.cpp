// The macro query, TTarnMacroQuery, and its background thread: parts of the
// SQL (a condition, an order) are macros that the program fills in at run
// time, and a slow query runs on a thread of its own while the program's
// main thread stays free. Macro values are SQL as written: never fill them
// from what a user typed.
#include <chrono>
#include <cstdio>
#include <string>

#include "ExampleServer.h"
#include "framework/rtl/Threads.h"
#include "services/TarnMacroQuery.h"

using namespace tarn;

namespace {

std::string Names(TDataSet& D) {
  std::string s;
  for (D.First(); !D.Eof(); D.Next()) s += (s.empty() ? "" : " ") + D.FieldByName("name")->AsString();
  return s;
}

void MacroQuery(TMySQLDatabase& Db) {
  Db.Connect();
  example::TScratchSchema schema(Db, "tarn_ex_macro");
  Db.Execute("CREATE TABLE task (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, prio INT NOT NULL)");
  Db.Execute("INSERT INTO task VALUES (1, 'write', 2), (2, 'test', 1), (3, 'ship', 3), (4, 'rest', 5)");

  TTarnMacroQuery q;
  q.SetDatabase(&Db);
  q.SQL()->SetText("SELECT id, name FROM task WHERE %filter ORDER BY %order");
  // Every macro starts as 0=0, which keeps the statement valid.
  q.Open();
  // The inherited query text holds the expansion the server ran.
  std::string ran = q.TMySQLQuery::SQL()->Text();
  while (!ran.empty() && ran.back() == '\n') ran.pop_back();
  std::printf("Defaults (%s): %s\n", ran.c_str(), Names(q).c_str());
  q.Close();
  q.MacroByName("filter")->SetAsString("prio <= 3");
  q.MacroByName("order")->SetAsString("prio DESC");
  q.Open();
  const std::string urgent = Names(q);
  std::printf("prio <= 3 by prio DESC: %s\n", urgent.c_str());
  example::Expect(urgent == "ship write test", "three tasks, highest priority number first");
  q.Close();

  // The same query on a background thread. The main thread must not touch
  // the query until its controls are enabled again, and it drains the
  // synchronize queue meanwhile: the end of the run is handed to it there.
  std::string failure;
  ApplicationHandleException = [&failure](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      failure = x.what();
    }
  };
  q.MacroByName("filter")->SetAsString("prio > 1 AND SLEEP(0.2) = 0");
  q.MacroByName("order")->SetAsString("name");
  new TMacroQueryThread(&q, rqOpen, false, false);  // it frees itself
  int rounds = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (q.ControlsDisabled() && std::chrono::steady_clock::now() < until) {
    CheckSynchronize(50);  // where a GUI program would run its event loop
    ++rounds;
  }
  ApplicationHandleException = nullptr;
  example::Expect(!q.ControlsDisabled(), "the background run ended");
  example::Expect(failure.empty(), "the background run succeeded: " + failure);
  const std::string background = Names(q);
  std::printf("Background run, main thread waited %d rounds: %s\n", rounds, background.c_str());
  example::Expect(background == "rest ship write", "three tasks by name");
  q.Close();
}

}  // namespace

int main() { return example::Run("Macro query with a background run", MacroQuery); }
