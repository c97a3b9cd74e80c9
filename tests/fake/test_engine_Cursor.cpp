// The cursor handle against a scripted server: a fetch-on-demand reply that
// ends in a server error between two blocks is reported with the server's
// number and text, never as a plain end of the rows; a copy connection that
// has lost its main client closes itself without a kill.
#include <gtest/gtest.h>

#include <vector>

#include "client/uWyreCT.h"
#include "engine/TarnAccess.h"
#include "tests/fake/support/FakeEngine.h"

using namespace tarn_test;
using tarn::DBIResult;
using tarn::hDBICur;
using tarn::hDBIStmt;
using tarn::TMySQLEngine;
using tarn::TNativeDataSet;

namespace {

TBytes TextColumn(const String& Name) { return BuildColumnDef({.Name = Name, .Table = "t"}); }

TBytes TextRow(const String& A) { return BuildTextRow({A.c_str()}); }

}  // namespace

TEST(EngineCursorFetchOnDemand, ServerErrorBetweenBlocksIsReported) {
  TFakeServer srv;
  TGreeting mainGreeting;
  mainGreeting.ThreadId = 41;
  TGreeting copyGreeting;
  copyGreeting.ThreadId = 42;
  // The main connection logs in and sends nothing more while the script runs
  // (the scripted server serves one connection after the other).
  ScriptLogin(srv, mainGreeting);
  // The copy: its login, the query, one block of two rows, a third row and
  // then an error instead of the end of the rows.
  srv.NextConnection();
  ScriptLogin(srv, copyGreeting);
  srv.ExpectCommand(tarn::COM_QUERY,
                    [](const TBytes& Data) { EXPECT_EQ(AsString(Data), "SELECT a FROM t"); })
      .Send(Bytes({1}))
      .Send(TextColumn("a"))
      .Send(BuildEOF())
      .Send(TextRow("r1"))
      .Send(TextRow("r2"))
      .Send(TextRow("r3"))
      .Send(BuildErr(1317, "Query execution was interrupted", "70100"));
  // Without a main client to kill it through, the copy says goodbye itself.
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();

  TMySQLEngine engine(nullptr, nullptr);
  tarn::hDBIDb db = nullptr;
  ASSERT_EQ(OpenFakeDatabase(engine, srv, db), tarn::DBIERR_NONE) << engine.MessageStatus();

  hDBIStmt st = nullptr;
  ASSERT_EQ(engine.QAlloc(db, tarn::qrylangSQL, st, ""), tarn::DBIERR_NONE);
  auto* ds = static_cast<TNativeDataSet*>(st);
  ds->FFetchOnDemand = true;
  ds->FFetchRows = 2;
  ASSERT_EQ(engine.QPrepare(st, "SELECT a FROM t"), tarn::DBIERR_NONE);
  hDBICur cur = nullptr;
  ASSERT_EQ(engine.QExec(st, &cur), tarn::DBIERR_NONE) << engine.MessageStatus();
  ASSERT_EQ(cur, st);
  EXPECT_EQ(ds->GetRecCount(), 2);

  tarn::CURProps props;
  ASSERT_EQ(engine.GetCursorProps(cur, props), tarn::DBIERR_NONE);
  TBytes rec(props.iRecBufSize, 0);
  std::vector<String> rows;
  DBIResult status = 0;
  engine.SetToBegin(cur);
  while ((status = engine.GetNextRecord(cur, tarn::dbiNOLOCK, rec.data(), nullptr)) == 0) {
    std::vector<char> text(64, 0);
    bool blank = true;
    ASSERT_EQ(engine.GetField(cur, 1, rec.data(), text.data(), blank), tarn::DBIERR_NONE);
    rows.push_back(text.data());
    ASSERT_LE(rows.size(), 3u);
  }
  EXPECT_EQ(status, tarn::DBIERR_NATIVE);
  EXPECT_EQ(engine.Status(), 1317);
  EXPECT_EQ(engine.MessageStatus(), "Query execution was interrupted");
  EXPECT_EQ(rows, (std::vector<String>{"r1", "r2"}));
  // Asked again, the rows still do not end quietly.
  EXPECT_EQ(engine.GetNextRecord(cur, tarn::dbiNOLOCK, rec.data(), nullptr),
            tarn::DBIERR_NATIVE);

  ds->FAdditionalConnection->SetMainClient(nullptr);
  EXPECT_EQ(engine.CloseCursor(cur), tarn::DBIERR_NONE);
  srv.Finish();
  EXPECT_EQ(engine.CloseDatabase(db), tarn::DBIERR_NONE);
}
