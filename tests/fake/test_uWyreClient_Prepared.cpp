// Prepared statements against the scripted server: exact command bytes,
// hostile counts in the prepare reply, and execute replies cut at every point.
#include <gtest/gtest.h>

#include <memory>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "framework/db/Params.h"
#include "tests/fake/support/FakeServer.h"

using namespace tarn;
using namespace tarn_test;

namespace {

std::unique_ptr<TMysqlClient> NewClient() {
  auto c = std::make_unique<TMysqlClient>();
  c->FConnectTimeout = 2;
  c->setfcompress(false);
  c->FReconnect = false;  // no ping before each command
  return c;
}

bool Login(TMysqlClient& C, Word Port) { return C.Connect("127.0.0.1", "tarn", "secret", "", Port, "", false, 0); }

void ScriptLogin(TFakeServer& S) {
  S.Send(BuildGreeting(TGreeting())).ExpectHandshakeResponse().Send(BuildOK());
}

TBytes ColumnDef(const String& Name, Byte Type, Word Flags = 0, Byte Decimals = 0) {
  TBytes b;
  for (const char* s : {"def", "db", "t", "t"}) PutLenEncString(b, Bytes(s));
  PutLenEncString(b, Bytes(Name));
  PutLenEncString(b, Bytes(Name));
  b.push_back(0x0C);
  PutInt(b, 45, 2);
  PutInt(b, 11, 4);
  b.push_back(Type);
  PutInt(b, Flags, 2);
  b.push_back(Decimals);
  PutInt(b, 0, 2);
  return b;
}

TBytes PrepareOK(Cardinal Id, Word Cols, Word Params) {
  TBytes b = {0x00};
  PutInt(b, Id, 4);
  PutInt(b, Cols, 2);
  PutInt(b, Params, 2);
  b.push_back(0);
  PutInt(b, 0, 2);
  return b;
}

TEST(PreparedFake, WireBytesOfPrepareExecuteAndClose) {
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PREPARE, [](const TBytes& d) { EXPECT_EQ(AsString(d), "SELECT ? , 'é'"); })
      .Send(PrepareOK(0x01020304, 1, 1))
      .Send(ColumnDef("?", 253))
      .Send(BuildEOF())
      .Send(ColumnDef("x", 3))
      .Send(BuildEOF())
      .ExpectCommand(COM_EXECUTE, [](const TBytes& d) {
        EXPECT_EQ(d, Bytes({0x04, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00,
                            0x2A, 0x00, 0x00, 0x00}));
      })
      .Send(Bytes({0x01}))
      .Send(ColumnDef("x", 3))
      .Send(BuildEOF())
      .Send(Bytes({0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}))
      .Send(BuildEOF())
      .ExpectCommand(COM_CLOSE_SMT, [](const TBytes& d) { EXPECT_EQ(d, Bytes({0x04, 0x03, 0x02, 0x01, 0x00})); })
      .ExpectCommand(COM_QUIT)
      .ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT ? , 'é'", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(r->FStatementId, 0x01020304u);
  EXPECT_EQ(r->FParamsCount, 1u);
  TParams ps;
  ps.CreateParam(ftInteger, "a", ptInput)->SetAsInteger(42);
  GetPrepareQuery(*c, *r, true, &ps, ok);
  ASSERT_TRUE(ok) << c->GetLastError();
  ASSERT_EQ(r->RecordCount(), 1);
  r->First();
  const uint8_t* v = r->FieldValue(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(String(reinterpret_cast<const char*>(v + 4), ReadInt32(v)), "42");
  EXPECT_EQ(stmt_close_command(*c, static_cast<Integer>(r->FStatementId)), 0);
  c->Close();
  srv.Finish();
}

TEST(PreparedFake, HostileCountsInThePrepareReplyFailCleanly) {
  struct Case {
    const char* what;
    std::vector<TBytes> reply;
  } cases[] = {
      {"65535 columns, one sent", {PrepareOK(1, 0xFFFF, 0), ColumnDef("a", 3), BuildEOF()}},
      {"65535 parameters, none sent", {PrepareOK(1, 0, 0xFFFF), BuildEOF()}},
      {"more definitions than counted", {PrepareOK(1, 1, 0), ColumnDef("a", 3), ColumnDef("b", 3), BuildEOF()}},
      {"a short prepare OK", {Bytes({0x00, 0x01, 0x00})}},
      {"a definition that is not one", {PrepareOK(1, 1, 0), Bytes({0x03, 'd', 'e'}), BuildEOF()}},
  };
  for (const Case& k : cases) {
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(COM_PREPARE);
    for (const TBytes& p : k.reply) srv.Send(p);
    srv.ExpectClose();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
    bool ok = true;
    std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT 1", ok));
    EXPECT_FALSE(ok) << k.what;
    EXPECT_NE(c->GetLastErrorNo(), 0u) << k.what;
    EXPECT_FALSE(c->GetConnected()) << k.what;
    c->Close();
    srv.Finish(10000, false);
  }
}

TEST(PreparedFake, AnExecuteReplyCutAnywhereIsAnError) {
  // The whole reply: header, definition, EOF, one row (INT 7, DATE), EOF.
  const std::vector<TBytes> reply = {Bytes({0x02}), ColumnDef("a", 3), ColumnDef("d", 10), BuildEOF(),
                                     Bytes({0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04, 0xE8, 0x07, 0x02, 0x1D}),
                                     BuildEOF()};
  TBytes all;
  for (size_t i = 0; i < reply.size(); ++i) {
    const TBytes f = Frame(reply[i], static_cast<Byte>(i + 1));
    all.insert(all.end(), f.begin(), f.end());
  }
  for (size_t cut = 0; cut < all.size(); ++cut) {
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(COM_PREPARE).Send(PrepareOK(9, 0, 0)).ExpectCommand(COM_EXECUTE);
    srv.SendRaw(TBytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut))).Close();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    bool ok = false;
    std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "SELECT 1", ok));
    ASSERT_TRUE(ok) << c->GetLastError();
    GetPrepareQuery(*c, *r, true, nullptr, ok);
    EXPECT_FALSE(ok) << cut;
    EXPECT_NE(c->GetLastErrorNo(), 0u) << cut;
    EXPECT_EQ(r->RecordCount(), 0) << cut;
    c->Close();
    srv.Finish(10000, false);
  }
}

TEST(PreparedFake, AnOKReplyKeepsAffectedRowsAndInsertId) {
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_PREPARE)
      .Send(PrepareOK(3, 0, 0))
      .ExpectCommand(COM_EXECUTE)
      .Send(BuildOK(2, 77, SERVER_STATUS_AUTOCOMMIT, 1, "Records: 2"))
      .ExpectCommand(COM_QUIT)
      .ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port()));
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, "INSERT INTO t VALUES (1), (2)", ok));
  ASSERT_TRUE(ok);
  GetPrepareQuery(*c, *r, true, nullptr, ok);
  ASSERT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(c->FAffectedRows, 2);
  EXPECT_EQ(c->FLastInsertId, 77);
  EXPECT_EQ(c->FWarningCount, 1);
  EXPECT_EQ(c->FInfo, "Records: 2");
  EXPECT_EQ(r->RecordCount(), 0);
  c->Close();
  srv.Finish();
}

}  // namespace
