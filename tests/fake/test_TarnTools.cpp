// The table tools against a scripted server, for what a real server shows
// only by chance: a reply that says more results follow its report.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "engine/TarnAccess.h"
#include "services/TarnTools.h"
#include "tests/fake/support/FakeEngine.h"

using namespace tarn_test;

namespace {

// The report of OPTIMIZE TABLE `t`: one row, its end saying whether more
// results follow.
void SendReport(TFakeServer& S, Word Status) {
  S.Send(Bytes({4}));
  for (const char* n : {"Table", "Op", "Msg_type", "Msg_text"}) S.Send(BuildColumnDef({.Name = n}));
  S.Send(BuildEOF());
  S.Send(BuildTextRow({"d.t", "optimize", "status", "OK"}));
  S.Send(BuildEOF(0, Status));
}

}  // namespace

// The results after the report are read with it, so that the next command
// is in step, and a failure among them fails the run.
TEST(FakeTools, ResultsAfterTheReportAreReadAndAFailureAmongThemFailsTheRun) {
  const Word more = tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_MORE_RESULTS_EXISTS;
  struct Case {
    const char* What;
    TBytes Last;
    bool Ok;
  };
  const Case cases[] = {
      {"an OK last", BuildOK(), true},
      {"an error last", BuildErr(1146, "Table 'd.u' doesn't exist", "42S02"), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& Data) { EXPECT_EQ(AsString(Data), "OPTIMIZE TABLE `t`"); });
    SendReport(srv, more);
    srv.Send(k.Last);
    srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK());
    srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    srv.Start();
    tarn::TMySQLEngine engine{nullptr, nullptr};
    tarn::hDBIDb db = nullptr;
    ASSERT_EQ(OpenFakeDatabase(engine, srv, db, "d"), tarn::DBIERR_NONE) << engine.MessageStatus();
    auto* conn = static_cast<tarn::TNativeConnect*>(db);
    conn->Handle()->SetReconnect(false);
    {
      tarn::TMySQLDatabase database;
      database.SetHandle(conn);
      tarn::TTarnTools tools;
      tools.SetDatabase(&database);
      tools.TableList()->Add("t");
      tools.SetMySQLOperation(tarn::oOptimize);
      std::vector<String> reported;
      tools.OnSuccess = [&](const String& T, const String& M) { reported.push_back(T + " " + M); };
      EXPECT_EQ(tools.Execute(), k.Ok);
      EXPECT_EQ(reported, std::vector<String>{"d.t OK"});
      bool ok = false;
      std::unique_ptr<tarn::TMysqlResult> r(conn->Handle()->Query("DO 1", true, ok));
      EXPECT_TRUE(ok) << conn->Handle()->GetLastError();
      database.SetHandle(nullptr);
    }
    EXPECT_EQ(engine.CloseDatabase(db), tarn::DBIERR_NONE);
    srv.Finish();
  }
}
