// The macro query against the real server: patterns expanded and run (a
// table of cases with the rows the server returns), the macros' defaults,
// values holding the macro character, ExecSQL, ExecDirect running the text
// as last expanded, and background runs of open, execute and direct execute
// with their events, their error report and the silent abort. Set-up and
// checks go through the server's own client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "framework/db/DataSource.h"
#include "services/TarnMacroQuery.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

using Ids = std::vector<String>;

// What happened where, in order; written from both threads.
class TEventLog {
 public:
  void Add(const String& What) {
    std::lock_guard<std::mutex> g(FMutex);
    FEntries.emplace_back(What, TThread::IsMainThread());
  }
  std::vector<std::pair<String, bool>> Entries() {
    std::lock_guard<std::mutex> g(FMutex);
    return FEntries;
  }

 private:
  std::mutex FMutex;
  std::vector<std::pair<String, bool>> FEntries;
};

// A grid's link: it hears the dataset again once the controls are enabled.
class TLoggingLink : public TDataLink {
 public:
  explicit TLoggingLink(TEventLog& Log) : FLog(Log) {}

 protected:
  void ActiveChanged() override { FLog.Add(Active() ? "link: active" : "link: inactive"); }

 private:
  TEventLog& FLog;
};

class MacroQueryServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Q = std::make_unique<TTarnMacroQuery>();
    Q->SetName("MQ");
    Q->SetDatabase(Db.get());
    Sql("DROP TABLE IF EXISTS t, log; CREATE TABLE log (v INT); CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20)); "
        "INSERT INTO t VALUES (1, 'a%b'), (2, 'b'), (3, 'c'), (6, 'f'), (7, 'g')");
  }
  void TearDown() override {
    ApplicationHandleException = nullptr;
    Q.reset();
    DatasetServerFixture::TearDown();
  }

  static Ids FirstColumn(TDataSet& D) {
    Ids r;
    D.First();
    while (!D.Eof()) {
      r.push_back(D.Fields()->Fields(0)->AsString());
      D.Next();
    }
    return r;
  }

  String Expanded() {
    String s = Q->TMySQLQuery::SQL()->Text();
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Drains the main-thread queue until the dataset's controls are enabled.
  static bool WaitForControls(TDataSet& D) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (D.ControlsDisabled() && std::chrono::steady_clock::now() < until) CheckSynchronize(50);
    return !D.ControlsDisabled();
  }

  // Reports of the application's handler go to Log, with the state of the
  // query's controls at that moment.
  void ReportTo(TEventLog& Log) {
    ApplicationHandleException = [this, &Log](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        Log.Add(String("report: ") + x.what() + (Q->ControlsDisabled() ? " (disabled)" : " (enabled)"));
      }
    };
  }

  std::unique_ptr<TTarnMacroQuery> Q;
};

TEST_F(MacroQueryServer, ExpandedPatternsRunOnTheServer) {
  struct Case {
    String Pattern;
    std::vector<std::pair<Integer, String>> Values;  // macro number, value
    String Text;                                     // what the server receives
    Ids Rows;
  };
  const std::vector<Case> cases = {
      {"SELECT id FROM t WHERE %cond ORDER BY %ord", {}, "SELECT id FROM t WHERE 0=0 ORDER BY 0=0",
       {"1", "2", "3", "6", "7"}},
      {"SELECT id FROM t WHERE %cond ORDER BY %ord", {{0, "id > 5"}, {1, "name DESC"}},
       "SELECT id FROM t WHERE id > 5 ORDER BY name DESC", {"7", "6"}},
      // Inside quotes a reference is text.
      {"SELECT id FROM t WHERE name = '%x'", {}, "SELECT id FROM t WHERE name = '%x'", {}},
      // The quoted one is skipped, the later one expands.
      {"SELECT id FROM t WHERE name <> '%a' AND %a", {{0, "id = 2"}},
       "SELECT id FROM t WHERE name <> '%a' AND id = 2", {"2"}},
      // A name that is the prefix of another: both expand.
      {"SELECT id FROM t WHERE %ab AND %a ORDER BY id", {{0, "id > 1"}, {1, "id < 4"}},
       "SELECT id FROM t WHERE id > 1 AND id < 4 ORDER BY id", {"2", "3"}},
      // '.' ends a name; a quoted name holds a blank.
      {"SELECT %t.id FROM t AS x WHERE %t.id = 3", {{0, "x"}, {1, "x"}}, "SELECT x.id FROM t AS x WHERE x.id = 3",
       {"3"}},
      {"SELECT id FROM t WHERE %'my cond'", {{0, "id = 7"}}, "SELECT id FROM t WHERE id = 7", {"7"}},
      // Values holding the macro character; the doubled one is text.
      {"SELECT id FROM t WHERE %a ORDER BY id", {{0, "name LIKE 'a%'"}},
       "SELECT id FROM t WHERE name LIKE 'a%' ORDER BY id", {"1"}},
      {"SELECT id FROM t WHERE name LIKE 'a%%b' OR %a ORDER BY id", {{0, "id = 3"}},
       "SELECT id FROM t WHERE name LIKE 'a%%b' OR id = 3 ORDER BY id", {"1", "3"}},
      {"SELECT id FROM t WHERE %a", {{0, "id = 1 OR name = '%a'"}}, "SELECT id FROM t WHERE id = 1 OR name = '%a'",
       {"1"}},
      // One name twice: the last value everywhere.
      {"SELECT id FROM t WHERE %c AND %c ORDER BY id", {{0, "id > 1"}, {1, "id < 3"}},
       "SELECT id FROM t WHERE id < 3 AND id < 3 ORDER BY id", {"1", "2"}},
      // Several lines, each expanded; a modulo operator is no macro.
      {"SELECT id\nFROM t\nWHERE id % 2 = 0 AND %a", {{0, "id <> 6"}},
       "SELECT id\nFROM t\nWHERE id % 2 = 0 AND id <> 6", {"2"}},
  };
  for (const Case& c : cases) {
    Q->Close();
    Q->SQL()->SetText(c.Pattern);
    for (const auto& [n, v] : c.Values) Q->Macros()->Items(n)->SetAsString(v);
    Q->Open();
    EXPECT_EQ(Expanded(), c.Text) << c.Pattern;
    EXPECT_EQ(FirstColumn(*Q), c.Rows) << c.Pattern;
    EXPECT_EQ(Q->IsEmpty(), c.Rows.empty()) << c.Pattern;
  }
  Q->Close();
  EXPECT_TRUE(Q->IsEmpty());
}

TEST_F(MacroQueryServer, NewValuesReachTheServerAtTheNextOpen) {
  Q->SQL()->SetText("SELECT id FROM t WHERE %cond ORDER BY id");
  Q->Open();
  EXPECT_EQ(Q->RecordCount(), 5);
  Q->MacroByName("cond")->SetAsString("id BETWEEN 2 AND 3");
  Q->Reopen();
  EXPECT_FALSE(Q->ControlsDisabled());
  EXPECT_EQ(FirstColumn(*Q), (Ids{"2", "3"}));
  // Prepared: the expansion is prepared, parameters of the inherited query with it.
  Q->Close();
  Q->MacroByName("cond")->SetAsString("id > :low");
  Q->Prepare();
  EXPECT_TRUE(Q->Prepared());
  ASSERT_EQ(Q->GetParamsCount(), 1);
  Q->ParamByName("low")->SetAsInteger(5);
  Q->Open();
  EXPECT_EQ(FirstColumn(*Q), (Ids{"6", "7"}));
  Q->Close();
  // A failing reopen still enables the controls.
  Q->MacroByName("cond")->SetAsString("no_such_column = 1");
  EXPECT_THROW(Q->Reopen(), EMySQLDatabaseError);
  EXPECT_FALSE(Q->ControlsDisabled());
  EXPECT_FALSE(Q->Active());
}

TEST_F(MacroQueryServer, ExecSqlExpandsAndExecDirectRunsTheLastExpansion) {
  Q->SQL()->SetText("INSERT INTO log VALUES (%v)");
  EXPECT_EQ(Expanded(), "INSERT INTO log VALUES (0=0)");
  Q->MacroByName("v")->SetAsString("5");
  // Not expanded since the pattern changed: 0=0 is 1.
  Q->ExecDirect();
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM log"), "1");
  Q->ExecSQL();
  EXPECT_EQ(Q->RowsAffected(), 1);
  EXPECT_EQ(Expanded(), "INSERT INTO log VALUES (5)");
  Q->MacroByName("v")->SetAsString("7");
  Q->ExecDirect();
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM log"), "1,5,5");
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Db->RefCount(), 0);

  // A server error is raised; an empty pattern is refused.
  Q->SQL()->SetText("INSERT INTO no_such_table VALUES (%v)");
  try {
    Q->ExecDirect();
    ADD_FAILURE() << "no error";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_NE(String(e.what()).find("no_such_table"), String::npos) << e.what();
  }
  Q->SQL()->Clear();
  try {
    Q->ExecDirect();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No SQL statement available");
  }
  EXPECT_EQ(Db->RefCount(), 0);
  // Refused on an open query.
  Q->SQL()->SetText("SELECT 1");
  Q->Open();
  EXPECT_THROW(Q->ExecDirect(), EDatabaseError);
}

// ---- background runs ----------------------------------------------------------------------------

TEST_F(MacroQueryServer, BackgroundOpenFiresEventsOnTheThreadAndEnablesOnTheMain) {
  TEventLog log;
  ReportTo(log);
  TDataSource source;
  source.SetDataSet(Q.get());
  TLoggingLink link(log);
  link.SetDataSource(&source);
  Q->BeforeOpen = [&](TDataSet* D) { log.Add(D->ControlsDisabled() ? "BeforeOpen (disabled)" : "BeforeOpen"); };
  Q->AfterOpen = [&](TDataSet* D) { log.Add(D->ControlsDisabled() ? "AfterOpen (disabled)" : "AfterOpen"); };
  Q->SQL()->SetText("SELECT id FROM t WHERE %cond ORDER BY id");
  Q->MacroByName("cond")->SetAsString("id > 2");

  new TMacroQueryThread(Q.get(), rqOpen, true, false);
  EXPECT_TRUE(Q->ControlsDisabled());
  ASSERT_TRUE(WaitForControls(*Q));
  using E = std::vector<std::pair<String, bool>>;
  EXPECT_EQ(log.Entries(),
            (E{{"BeforeOpen (disabled)", false}, {"AfterOpen (disabled)", false}, {"link: active", true}}));
  EXPECT_TRUE(Q->Prepared());
  EXPECT_EQ(FirstColumn(*Q), (Ids{"3", "6", "7"}));
}

TEST_F(MacroQueryServer, BackgroundErrorIsReportedOnTheMainThreadThenTheControlsReturn) {
  TEventLog log;
  ReportTo(log);
  Q->BeforeOpen = [&](TDataSet*) { log.Add("BeforeOpen"); };
  Q->SQL()->SetText("SELECT id FROM t WHERE %cond");
  Q->MacroByName("cond")->SetAsString("no_such_column = 1");
  new TMacroQueryThread(Q.get(), rqOpen, false, false);
  ASSERT_TRUE(WaitForControls(*Q));
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (std::pair<String, bool>{"BeforeOpen", false}));
  EXPECT_NE(entries[1].first.find("report: "), String::npos);
  EXPECT_NE(entries[1].first.find("no_such_column"), String::npos) << entries[1].first;
  EXPECT_NE(entries[1].first.find("(disabled)"), String::npos) << entries[1].first;
  EXPECT_TRUE(entries[1].second);
  EXPECT_FALSE(Q->Active());
  // The connection is in step for the next command.
  Q->MacroByName("cond")->SetAsString("id = 6");
  Q->Open();
  EXPECT_EQ(FirstColumn(*Q), (Ids{"6"}));
}

TEST_F(MacroQueryServer, BackgroundExecuteAndDirectExecute) {
  TEventLog log;
  ReportTo(log);
  Q->SQL()->SetText("INSERT INTO log VALUES (%v)");
  Q->MacroByName("v")->SetAsString("4");
  // Prepared first (which expands), then executed.
  new TMacroQueryThread(Q.get(), rqExecute, true, false);
  ASSERT_TRUE(WaitForControls(*Q));
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM log"), "4");
  // Directly: the text as last expanded.
  Q->MacroByName("v")->SetAsString("9");
  new TMacroQueryThread(Q.get(), rqExecDirect, true, false);
  ASSERT_TRUE(WaitForControls(*Q));
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM log"), "4,4");
  EXPECT_TRUE(log.Entries().empty());
  // A server error of a direct execution is reported.
  Q->SQL()->SetText("INSERT INTO log VALUES ('x', %v)");
  new TMacroQueryThread(Q.get(), rqExecDirect, false, false);
  ASSERT_TRUE(WaitForControls(*Q));
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_NE(log.Entries()[0].first.find("Column count"), String::npos) << log.Entries()[0].first;

  // A plain query: open and execute run, a direct execution is the silent abort.
  TMySQLQuery plain;
  plain.SetDatabase(Db.get());
  plain.SQL()->SetText("INSERT INTO log VALUES (:v)");
  plain.ParamByName("v")->SetAsInteger(8);
  new TMacroQueryThread(&plain, rqExecute, true, false);
  ASSERT_TRUE(WaitForControls(plain));
  new TMacroQueryThread(&plain, rqExecDirect, false, false);
  ASSERT_TRUE(WaitForControls(plain));
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM log"), "4,4,8");
  plain.SQL()->SetText("SELECT v FROM log ORDER BY v");
  new TMacroQueryThread(&plain, rqOpen, false, false);
  ASSERT_TRUE(WaitForControls(plain));
  EXPECT_EQ(FirstColumn(plain), (Ids{"4", "4", "8"}));
  EXPECT_EQ(log.Entries().size(), 1u);
}

}  // namespace
