// The table tools against the real server: the server's own answer rows
// reach OnSuccess and OnError, and a refused statement is reported through
// the trace hook and the result of Execute.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "hook/TarnMonitorHook.h"
#include "services/TarnTools.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::MariadbClient;
using tarn_test::Server;

namespace {

// One recorded call. The tests only compare Connect with Db->Handle() as an address and never
// reach through it.
struct TExecuted {
  TNativeConnect* Connect;
  String SQL;
  bool Success;
};

// Records the connection form of SQLExecute, as a monitor would receive it.
class TRecordingHook : public TTarnMonitorHook {
 public:
  std::mutex M;
  std::vector<TExecuted> Calls;

 protected:
  // Other entry points are dropped before the lock is taken, so a test that runs one statement can
  // demand exactly one entry in Calls.
  void Traced(const TTraceCall& c) override {
    if (c.Entry != tepSQLExecuteConnect) return;
    std::lock_guard<std::mutex> g(M);
    Calls.push_back({c.Connect, String(c.SQL), c.Success});
  }
};

// The lambda runs once, on the first call, so the factory, the monitor count and the trace flags
// are set a single time for both tests. The factory has to be in place before MonitorHook() is
// asked for the hook, or the hook would not be the recording one.
TRecordingHook& Hook() {
  static TRecordingHook* h = [] {
    SetMonitorHookFactory([] { return std::make_unique<TRecordingHook>(); });
    auto* hook = dynamic_cast<TRecordingHook*>(MonitorHook());
    IncMonitorCount();
    RegisterTraceFlags(TMySQLTraceFlags{tfQExecute});
    return hook;
  }();
  return *h;
}

// Error holds which event delivered the row, not a field of the server's answer. As it takes part
// in the comparison, a right text sent to the wrong event still fails.
struct TRow {
  String Table, Text;
  bool Error;
  bool operator==(const TRow& o) const { return Table == o.Table && Text == o.Text && Error == o.Error; }
};

class ToolsServer : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it has to be asked
    // for here before a server is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(&Hook(), nullptr);
    // The engines matter: the expected optimize note is InnoDB's answer for a, while repair and
    // the fast check run on the MyISAM table m.
    const auto r = MariadbClient("CREATE TABLE IF NOT EXISTS `" + Schema() +
                                 "`.a (id INT PRIMARY KEY) ENGINE=InnoDB;"
                                 "CREATE TABLE IF NOT EXISTS `" + Schema() + "`.m (id INT) ENGINE=MyISAM");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto& s = Server();
    Db = std::make_unique<TMySQLDatabase>();
    Db->SetHost(s.host);
    Db->SetServerPort(static_cast<Cardinal>(s.port));
    Db->SetUserName(s.user);
    Db->SetUserPassword(s.password);
    Db->SetDatabaseName(Schema());
    Tools = std::make_unique<TTarnTools>();
    Tools->SetDatabase(Db.get());
    // Both handlers append to the same vector, so Rows also shows the order in which the two
    // events fired.
    Tools->OnSuccess = [this](const String& T, const String& M) { Rows.push_back({T, M, false}); };
    Tools->OnError = [this](const String& T, const String& M) { Rows.push_back({T, M, true}); };
  }
  void TearDown() override {
    // Tools holds the raw pointer from Db.get(), so it goes first.
    Tools.reset();
    Db.reset();
  }
  // Answer rows name a table as schema.table, although TableList is given the bare name.
  String Q(const String& Table) const { return Schema() + "." + Table; }

  std::unique_ptr<TMySQLDatabase> Db;
  std::unique_ptr<TTarnTools> Tools;
  std::vector<TRow> Rows;
};

TEST_F(ToolsServer, EachAnswerRowReachesItsEvent) {
  Tools->TableList()->Add("a");
  Tools->TableList()->Add("nothere");
  Tools->SetMySQLOperation(oCheck);
  EXPECT_FALSE(Db->Connected());
  // Execute opens the connection itself and returns true even with a missing table: the statement
  // ran, and the trouble is reported in a row.
  EXPECT_TRUE(Tools->Execute());
  EXPECT_TRUE(Db->Connected());
  // The server writes the type of the missing table's row as "Error".
  EXPECT_EQ(Rows, (std::vector<TRow>{{Q("a"), "OK", false},
                                     {Q("nothere"), "Table '" + Q("nothere") + "' doesn't exist", true},
                                     {Q("nothere"), "Operation failed", false}}));

  const struct {
    TMySQLOperation Op;
    const char* Table;
    std::vector<String> Texts;
  } runs[] = {
      {oAnalyze, "a", {"OK"}},
      {oOptimize, "a", {"Table does not support optimize, doing recreate + analyze instead", "OK"}},
      {oRepair, "m", {"OK"}},
  };
  for (const auto& run : runs) {
    // The handlers only append, so rows of the previous run would otherwise be compared again.
    Rows.clear();
    Tools->TableList()->Clear();
    Tools->TableList()->Add(run.Table);
    Tools->SetMySQLOperation(run.Op);
    EXPECT_TRUE(Tools->Execute()) << Tools->GetSQL();
    std::vector<TRow> expected;
    for (const String& t : run.Texts) expected.push_back({Q(run.Table), t, false});
    EXPECT_EQ(Rows, expected) << Tools->GetSQL();
  }
  // The table list still holds m from the last run. Another run placed after oRepair would change
  // the table checked here.
  Rows.clear();
  Tools->SetMySQLOperation(oCheck);
  Tools->SetCheckOption(TCheckOption::coFast);
  EXPECT_TRUE(Tools->Execute());
  EXPECT_EQ(Rows, (std::vector<TRow>{{Q("m"), "Table is already up to date", false}}));
}

TEST_F(ToolsServer, ARefusedStatementFailsAndIsTraced) {
  Tools->TableList()->Add("a");
  // The quote in the path must arrive doubled inside the SQL literal: /tmp/it's becomes
  // '/tmp/it''s'.
  Tools->SetDirectory("/tmp/it's");
  // The server has neither statement any more.
  for (TMySQLOperation op : {oBackup, oRestore}) {
    Tools->SetMySQLOperation(op);
    {
      // The inner block frees the mutex before Execute, because Traced locks the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> g(Hook().M);
      Hook().Calls.clear();
    }
    EXPECT_FALSE(Tools->Execute());
    // A refused statement has no answer rows, so neither event fires.
    EXPECT_TRUE(Rows.empty());
    std::lock_guard<std::mutex> g(Hook().M);
    ASSERT_EQ(Hook().Calls.size(), 1u);
    EXPECT_EQ(Hook().Calls[0].Connect, Db->Handle());
    EXPECT_EQ(Hook().Calls[0].SQL, op == oBackup ? "BACKUP TABLE `a` TO '/tmp/it''s'"
                                                  : "RESTORE TABLE `a` FROM '/tmp/it''s'");
    EXPECT_FALSE(Hook().Calls[0].Success);
  }
  // The connection stays usable and a good statement is traced as such.
  Tools->SetMySQLOperation(oAnalyze);
  {
    std::lock_guard<std::mutex> g(Hook().M);
    Hook().Calls.clear();
  }
  EXPECT_TRUE(Tools->Execute());
  std::lock_guard<std::mutex> g(Hook().M);
  ASSERT_EQ(Hook().Calls.size(), 1u);
  EXPECT_TRUE(Hook().Calls[0].Success);
}

}  // namespace
