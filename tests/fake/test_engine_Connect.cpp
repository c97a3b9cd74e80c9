// The connection handle against a scripted server of a version the real
// one cannot show: before 4.1.1 the result character set is the server's
// "character_set" variable.
#include <gtest/gtest.h>

#include "client/uWyreCT.h"
#include "engine/TarnAccess.h"
#include "tests/fake/support/FakeEngine.h"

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

// The engine connected to a server of Version that answers the character
// set query Replies times before the client's goodbye.
class EngineConnectOldServer : public ::testing::Test {
 protected:
  TNativeConnect* Connect(const String& Version, int Replies) {
    TGreeting g;
    g.Version = Version;
    // Servers before 4.1.1 have no session variables to read after login.
    if (Version < "4.1.1")
      Srv.Send(BuildGreeting(g)).ExpectHandshakeResponse().Send(BuildOK());
    else
      ScriptLogin(Srv, g);
    for (int i = 0; i < Replies; ++i) ScriptCharsetVariables(Srv);
    Srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    Srv.Start();
    EXPECT_EQ(OpenFakeDatabase(Engine, Srv, Db), tarn::DBIERR_NONE) << Engine.MessageStatus();
    return static_cast<TNativeConnect*>(Db);
  }
  void TearDown() override {
    if (Db != nullptr) {
      EXPECT_EQ(Engine.CloseDatabase(Db), tarn::DBIERR_NONE);
    }
    Srv.Finish();
  }

  TFakeServer Srv;
  TMySQLEngine Engine{nullptr, nullptr};
  tarn::hDBIDb Db = nullptr;
};

}  // namespace

TEST_F(EngineConnectOldServer, CharacterSetVariableBefore40101) {
  // The first reply for UpdateDatabaseCharacterset, the second for GetDatabaseCharacterset.
  TNativeConnect* c = Connect("4.1.0-fake", 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ServerVersion(), 40100);
  c->UpdateDatabaseCharacterset();
  EXPECT_FALSE(c->Utf8Used());  // "latin1", not the "utf8" of the newer variable
  EXPECT_EQ(c->DBCharset(), tarn::GetCPfromName("latin1"));
  EXPECT_EQ(c->GetDatabaseCharacterset(), "latin1");
}

TEST_F(EngineConnectOldServer, NewerServerReadsTheResultsVariable) {
  // The results' set is the one the login's read of the session found.
  TNativeConnect* c = Connect("4.1.1-fake", 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ServerVersion(), 40101);
  c->UpdateDatabaseCharacterset();
  EXPECT_TRUE(c->Utf8Used());
}
