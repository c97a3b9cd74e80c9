// The trace monitor, TTarnMonitor: every statement the program's database
// components run is reported to it, on a thread of the monitor's own, so a
// program can log or show its SQL without changing the code that runs it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ExampleServer.h"
#include "monitor/TarnMonitor.h"

using namespace tarn;

namespace {

void Monitor(TMySQLDatabase& Db) {
  // What the handler fills lives longer than the monitor that calls it.
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> seen;
  // Create the monitor before the work it should see: it receives only what
  // is traced after it exists.
  TTarnMonitor monitor;
  monitor.SetTraceFlags(TMySQLTraceFlags{tfQExecute, tfConnect, tfTransact});
  // OnSQL runs on the monitor's reader thread, so it only records.
  monitor.OnSQL = [&](TObject*, const String&, const String&, const String& Msg, const String& SQL,
                      const String& ErrorMsg, TMySQLTraceFlag, bool ExecutedOK, TDateTime) {
    std::string line = Msg + (SQL.empty() ? "" : ": " + SQL);
    if (!ExecutedOK) line += "  -> failed: " + ErrorMsg;
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(line);
    }
    arrived.notify_all();
  };

  Db.Connect();
  {
    example::TScratchSchema schema(Db, "tarn_ex_monitor");
    Db.Execute("CREATE TABLE note (id INT PRIMARY KEY, text VARCHAR(40))");
    Db.StartTransaction();
    Db.Execute("INSERT INTO note VALUES (1, 'traced')");
    Db.Commit();
    try {
      Db.Execute("INSERT INTO no_such_table VALUES (1)");
    } catch (const EMySQLDatabaseError&) {
      // expected: the monitor sees the failure too
    }
    Db.Execute("DO 'monitor example done'");
  }

  // Records arrive a moment later; wait for the last statement.
  std::unique_lock<std::mutex> l(lock);
  const bool complete = arrived.wait_for(l, std::chrono::seconds(10), [&] {
    for (const std::string& s : seen)
      if (s.find("monitor example done") != std::string::npos) return true;
    return false;
  });
  std::printf("The monitor saw %zu records:\n", seen.size());
  bool sawInsert = false, sawFailure = false;
  for (const std::string& s : seen) {
    std::printf("  %s\n", s.c_str());
    sawInsert |= s.find("INSERT INTO note VALUES (1, 'traced')") != std::string::npos;
    sawFailure |= s.find("no_such_table") != std::string::npos && s.find("failed") != std::string::npos;
  }
  example::Expect(complete, "every statement reached the monitor");
  example::Expect(sawInsert && sawFailure, "the insert and the failed statement were traced");
}

}  // namespace

int main() { return example::Run("Trace monitor", Monitor); }
