// The catalogue against a scripted server: the exact statements (two of
// them with two blanks), servers before 5.0.2, a routine the server does not
// show, a failing routine list that stays empty, and the user-variable
// statements of routine parameters.
#include <gtest/gtest.h>

#include "client/uWyreCT.h"
#include "engine/TarnAccess.h"
#include "framework/db/Params.h"
#include "framework/rtl/StringList.h"
#include "tests/fake/support/FakeEngine.h"

using namespace tarn_test;
using tarn::DBIERR_NATIVE;
using tarn::DBIERR_NONE;
using tarn::TMySQLEngine;
using tarn::TNativeConnect;

namespace {

// A query with its exact text, answered by a result of Columns and Rows.
void ExpectQuery(TFakeServer& S, const String& SQL, const std::vector<String>& Columns,
                 const std::vector<std::vector<const char*>>& Rows) {
  // SQL is captured by value because the check runs later, when the scripted server receives the
  // command, and the caller's string may be gone by then.
  S.ExpectCommand(tarn::COM_QUERY, [SQL](const TBytes& Data) { EXPECT_EQ(AsString(Data), SQL); });
  // The column count goes out as a single byte, which the protocol reads as a plain number only up
  // to 250.
  S.Send(Bytes({static_cast<int>(Columns.size())}));
  for (const String& c : Columns) S.Send(BuildColumnDef({.Name = c}));
  S.Send(BuildEOF());
  for (const auto& r : Rows) S.Send(BuildTextRow(r));
  // The first EOF ends the column definitions and this one ends the rows. With Rows empty the two
  // follow each other, which is a result set without rows.
  S.Send(BuildEOF());
}

// For statements answered by one packet, an OK or an error, with no result set.
void ExpectStatement(TFakeServer& S, const String& SQL, const TBytes& Reply) {
  S.ExpectCommand(tarn::COM_QUERY, [SQL](const TBytes& Data) { EXPECT_EQ(AsString(Data), SQL); });
  S.Send(Reply);
}

// A test calls Start, then queues its expected statements, then calls Open. The script is played
// in the order it was queued, so the engine calls must come in that same order.
class FakeCatalog : public ::testing::Test {
 protected:
  void Start(const String& Version) {
    TGreeting g;
    g.Version = Version;
    ScriptLogin(Srv, g);
  }
  // Connects as the script runs; the client pings only where the script says.
  void Open() {
    // The goodbye is queued here, after the test's own statements, because the client sends it
    // only when TearDown closes the database.
    Srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    Srv.Start();
    // The upper-case "D" shows which statements keep the database name as given and which lower
    // it.
    ASSERT_EQ(OpenFakeDatabase(Engine, Srv, Db, "D"), DBIERR_NONE) << Engine.MessageStatus();
    // With reconnecting off, a lost connection shows as an error instead of a second login the
    // script has no answer for.
    static_cast<TNativeConnect*>(Db)->FHandle->SetReconnect(false);
  }
  void TearDown() override {
    if (Db != nullptr) {
      // Closing sends the COM_QUIT the script still waits for, so it comes before Finish.
      EXPECT_EQ(Engine.CloseDatabase(Db), DBIERR_NONE);
    }
    Srv.Finish();
  }
  std::vector<String> Lines(const tarn::TStrings& L) {
    std::vector<String> v;
    for (tarn::Integer i = 0; i < L.Count(); ++i) v.push_back(L.Strings(i));
    return v;
  }

  TFakeServer Srv;
  TMySQLEngine Engine{nullptr, nullptr};
  tarn::hDBIDb Db = nullptr;
};

}  // namespace

TEST_F(FakeCatalog, ServersBefore502) {
  Start("5.0.0-fake");
  // The quote in the pattern x'% is doubled inside the literal, and the statement has no FULL.
  ExpectQuery(Srv, "SHOW TABLES LIKE 'x''%'", {"Tables_in_d"}, {{"t1"}, {"v1"}});
  Open();
  tarn::TStringList l;
  // No table type to tell views by: every name is listed.
  ASSERT_EQ(Engine.OpenTableList(Db, "x'%", false, &l), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Lines(l), (std::vector<String>{"t1", "v1"}));
  // The routine lists raise the framework's error, which passes the engine.
  try {
    // No statement is scripted for this call: the version is refused before anything is sent.
    Engine.OpenSPList(Db, &l);
    ADD_FAILURE() << "no error";
  } catch (const tarn::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "MySQL server version is less then 5.0.2!");
  }
  EXPECT_THROW(Engine.OpenRoutinesList(Db, "", tarn::srtAll, &l), tarn::EDatabaseError);
  // Here the same refusal comes back as a result code with the text in MessageStatus, not as an
  // exception.
  EXPECT_EQ(Engine.GetRoutineParams(Db, "p", &l, tarn::rtProcedure), DBIERR_NATIVE);
  EXPECT_EQ(Engine.MessageStatus(), "MySQL server version is less then 5.0.2!");
}

TEST_F(FakeCatalog, ExactStatements) {
  Start("10.11.6-fake");
  ExpectQuery(Srv, "SHOW FULL TABLES", {"Tables_in_d", "Table_type"},
              {{"t1", "BASE TABLE"}, {"v1", "VIEW"}});
  ExpectQuery(Srv, "SHOW DATABASES LIKE 'd%'", {"Database"}, {{"d"}, {"d2"}});
  ExpectQuery(Srv,
              "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA =  'D' AND "
              "TABLE_NAME = 't1'",
              {"ENGINE"}, {});
  ExpectQuery(Srv,
              "SELECT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES WHERE LOWER(ROUTINE_SCHEMA)='d' "
              "AND ROUTINE_TYPE='PROCEDURE'",
              {"ROUTINE_NAME"}, {{"p1"}});
  ExpectStatement(Srv,
                  "SELECT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES WHERE  ROUTINE_SCHEMA = 'D' "
                  "AND ROUTINE_TYPE = 'FUNCTION' AND ROUTINE_NAME LIKE 'f%'",
                  BuildErr(1142, "SELECT command denied"));
  // The backtick in a`b is doubled inside the quoted name, while the error message further down
  // shows the name as the caller gave it.
  ExpectQuery(Srv, "SHOW CREATE PROCEDURE `a``b`", {"Procedure", "sql_mode", "Create Procedure"}, {});
  ExpectQuery(Srv, "SHOW CREATE FUNCTION `f`", {"Function", "sql_mode", "Create Function"},
              {{"f", "", nullptr}});
  // The variables take "calcu" from "calculate", then an underscore and the parameter's name.
  // Parameters of every direction used here are set, the values as quoted text: false becomes '0'
  // and a cleared one NULL.
  ExpectStatement(Srv, "SET @`calcu_a`='x''y',@`calcu_n`=NULL,@`calcu_f`='1.5',@`calcu_b`='0'",
                  BuildOK());
  // Only n (output) and f (input and output) are read back; a and b are input only.
  ExpectQuery(Srv, "SELECT @`calcu_n` AS `calcu_n`,@`calcu_f` AS `calcu_f`", {"calcu_n", "calcu_f"},
              {{nullptr, "2.25"}});
  Open();

  tarn::TStringList l;
  ASSERT_EQ(Engine.OpenTableList(Db, "", false, &l), DBIERR_NONE) << Engine.MessageStatus();
  // The view v1 is left out by its Table_type.
  EXPECT_EQ(Lines(l), std::vector<String>{"t1"});
  ASSERT_EQ(Engine.GetDatabases(Db, "d%", &l), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Lines(l), (std::vector<String>{"d", "d2"}));
  tarn::TStringList tables, engines;
  tables.Add("t1");
  ASSERT_EQ(Engine.OpenTableEnginesList(Db, &tables, &engines), DBIERR_NONE) << Engine.MessageStatus();
  // The engine query gave no row, yet t1 still gets an entry, an empty one.
  EXPECT_EQ(Lines(engines), std::vector<String>{""});
  ASSERT_EQ(Engine.OpenSPList(Db, &l), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Lines(l), std::vector<String>{"p1"});
  // A refused routine list is not reported: it is left empty.
  ASSERT_EQ(Engine.OpenRoutinesList(Db, "f%", tarn::srtFunc, &l), DBIERR_NONE);
  // The list held "p1" from the call before, so it is cleared even when the server refuses.
  EXPECT_TRUE(Lines(l).empty());
  // No row: the routine is not there.
  EXPECT_EQ(Engine.GetRoutineParams(Db, "a`b", &l, tarn::rtProcedure), DBIERR_NATIVE);
  EXPECT_EQ(Engine.MessageStatus(), "Procedure \"a`b\" not found in database \"D\"!");
  // A NULL create text has no parameters.
  l.Add("old");
  ASSERT_EQ(Engine.GetRoutineParams(Db, "f", &l, tarn::rtFunction), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_TRUE(Lines(l).empty());

  tarn::TParams params;
  params.CreateParam(tarn::ftString, "a", tarn::ptInput)->SetAsString("x'y");
  params.CreateParam(tarn::ftInteger, "n", tarn::ptOutput)->SetAsInteger(3);
  // Clearing after the assignment makes the value null but keeps the integer type, hence NULL and
  // not '3' in the SET.
  params.Items(1)->Clear();
  params.CreateParam(tarn::ftFloat, "f", tarn::ptInputOutput)->SetAsFloat(1.5);
  params.CreateParam(tarn::ftBoolean, "b", tarn::ptInput)->SetAsBoolean(false);
  ASSERT_EQ(Engine.SetSPParamVariables(Db, "calculate", &params), DBIERR_NONE) << Engine.MessageStatus();
  // A value is put back so that the null found below can only come from the server's reply.
  params.Items(1)->SetAsInteger(3);
  ASSERT_EQ(Engine.GetSPParamVariables(Db, "calculate", &params), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_TRUE(params.Items(1)->IsNull());
  // The reply's text replaces the 1.5 that was sent; 2.25 is exact in binary, so plain equality
  // holds.
  EXPECT_EQ(params.Items(2)->AsFloat(), 2.25);
}
