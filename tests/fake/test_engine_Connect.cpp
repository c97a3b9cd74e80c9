// The connection handle against a scripted server of a version the real
// one cannot show: before 4.1.1 the result character set is the server's
// "character_set" variable.
#include <gtest/gtest.h>

#include "client/uWyreCT.h"
#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"
#include "tests/fake/support/FakeServer.h"

using namespace tarn_test;
using tarn::TMySQLEngine;
using tarn::TNativeConnect;

namespace {

TBytes Column(const String& Name) { return BuildColumnDef({.Name = Name}); }

TBytes Row(const String& A, const String& B) { return BuildTextRow({A.c_str(), B.c_str()}); }

// The reply to SHOW VARIABLES LIKE 'character_set%' with both variables.
// It follows the login at once: a connection that has just replied is not pinged.
void ScriptCharsetVariables(TFakeServer& S) {
  S.ExpectCommand(tarn::COM_QUERY, [](const TBytes& Data) {
     EXPECT_EQ(AsString(Data), "SHOW VARIABLES LIKE 'character_set%'");
   })
      .Send(Bytes({2}))
      .Send(Column("Variable_name"))
      .Send(Column("Value"))
      .Send(BuildEOF())
      .Send(Row("character_set_results", "utf8"))
      .Send(Row("character_set", "latin1"))
      .Send(BuildEOF());
}

}  // namespace

TEST(EngineConnectOldServer, CharacterSetVariableBefore40101) {
  TFakeServer srv;
  TGreeting g;
  g.Version = "4.1.0-fake";
  srv.Send(BuildGreeting(g)).ExpectHandshakeResponse().Send(BuildOK());
  ScriptCharsetVariables(srv);  // UpdateDatabaseCharacterset
  ScriptCharsetVariables(srv);  // GetDatabaseCharacterset
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();

  TMySQLEngine engine(nullptr, nullptr);
  tarn::TStringList params;
  params.Add("Port=" + std::to_string(srv.Port()));
  params.Add("UID=tarn");
  params.Add("TIMEOUT=3");
  tarn::hDBIDb db = nullptr;
  ASSERT_EQ(engine.OpenDatabase({}, &params, db), tarn::DBIERR_NONE) << engine.MessageStatus();
  auto* c = static_cast<TNativeConnect*>(db);
  EXPECT_EQ(c->ServerVersion(), 40100);
  c->UpdateDatabaseCharacterset();
  EXPECT_FALSE(c->Utf8Used());  // "latin1", not the "utf8" of the newer variable
  EXPECT_EQ(c->DBCharset(), tarn::GetCPfromName("latin1"));
  EXPECT_EQ(c->GetDatabaseCharacterset(), "latin1");
  EXPECT_EQ(engine.CloseDatabase(db), tarn::DBIERR_NONE);
  srv.Finish();
}

TEST(EngineConnectOldServer, NewerServerReadsTheResultsVariable) {
  TFakeServer srv;
  TGreeting g;
  g.Version = "4.1.1-fake";
  srv.Send(BuildGreeting(g)).ExpectHandshakeResponse().Send(BuildOK());
  ScriptCharsetVariables(srv);
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();

  TMySQLEngine engine(nullptr, nullptr);
  tarn::TStringList params;
  params.Add("Port=" + std::to_string(srv.Port()));
  params.Add("UID=tarn");
  params.Add("TIMEOUT=3");
  tarn::hDBIDb db = nullptr;
  ASSERT_EQ(engine.OpenDatabase({}, &params, db), tarn::DBIERR_NONE) << engine.MessageStatus();
  auto* c = static_cast<TNativeConnect*>(db);
  EXPECT_EQ(c->ServerVersion(), 40101);
  c->UpdateDatabaseCharacterset();
  EXPECT_TRUE(c->Utf8Used());
  EXPECT_EQ(engine.CloseDatabase(db), tarn::DBIERR_NONE);
  srv.Finish();
}
