// When the client pings before a statement (only after an idle second), what
// a connection dropped within that second gives, and the commands whose only
// valid reply is an OK packet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreErrors.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"

using namespace tarn_test;
using tarn::TMysqlClient;
using tarn::TMysqlResult;

namespace {

// Reconnect also turns on the ping that precedes a statement after an idle second. Tests that
// script such a ping or a second connection pass true. The others pass false, so no unscripted
// command can reach the server.
std::unique_ptr<TMysqlClient> NewClient(bool Reconnect) {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(2);
  c->setfcompress(false);
  c->SetReconnect(Reconnect);
  return c;
}

bool Login(TMysqlClient& C, Word Port) {
  return C.Connect("127.0.0.1", "tarn", "secret", "", Port, "", false, 0);
}


// Takes ownership of the result and frees it on return, so only the success flag gets out. A
// caller that needs the reason reads the client's last error.
bool Exec(TMysqlClient& C, const String& SQL) {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(C.Query(SQL, true, ok));
  return ok;
}

// 100 ms over the threshold, so the ping is surely due by the next command.
void IdleSecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

}  // namespace

TEST(ClientPing, OnlyAConnectionIdleForASecondIsPingedBeforeAStatement) {
  TFakeServer srv;
  ScriptLogin(srv);
  // Right after the login and right after a reply: the statement alone.
  srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "DO 1"); }).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "DO 2"); }).Send(BuildOK());
  // Statement id 7 with no columns and no parameters, so no definitions follow the prepare's
  // reply.
  srv.ExpectCommand(tarn::COM_PREPARE).Send(BuildPrepareOK(7, 0, 0));
  // After an idle second: a ping first, for a query and for an execution.
  srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "DO 3"); }).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
  // The count of 1 in this OK is what GetAffectedRows must give at the end. The ping's own OK,
  // read just before, must not stand in for it.
  srv.ExpectCommand(tarn::COM_EXECUTE).Send(BuildOK(1));
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient(true);
  ASSERT_TRUE(Login(*c, srv.Port()));
  EXPECT_TRUE(Exec(*c, "DO 1")) << c->GetLastError();
  EXPECT_TRUE(Exec(*c, "DO 2")) << c->GetLastError();
  bool ok = false;
  std::unique_ptr<TMysqlResult> stmt(tarn::PrepareQuery(*c, "UPDATE t SET a = 1", ok));
  ASSERT_TRUE(ok && stmt) << c->GetLastError();
  IdleSecond();
  EXPECT_TRUE(Exec(*c, "DO 3")) << c->GetLastError();
  // A second wait is needed because the exchange for DO 3 restarted the idle time.
  IdleSecond();
  tarn::GetPrepareQuery(*c, *stmt, true, nullptr, ok);
  EXPECT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(c->GetAffectedRows(), 1);
  c->Close();
  srv.Finish();
  // Both pings were answered, so no reconnect took place even though it was allowed.
  EXPECT_EQ(srv.ConnectionsAccepted(), 1);
}

TEST(ClientPing, ADropWithinTheSecondFailsTheStatementAndTheNextReconnects) {
  // Set from the server's script while the test polls it, hence atomic.
  std::atomic<bool> closed{false};
  TFakeServer srv;
  ScriptLogin(srv);
  // The flag goes up before the socket is closed, so seeing it does not yet mean the close has
  // happened. The short sleep after the polling covers that gap.
  srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK()).Do([&] { closed = true; }, "closing").Close();
  srv.NextConnection();
  ScriptLogin(srv);
  // Checking the text proves that DO 2 is not replayed on the new session.
  srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "DO 3"); }).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient(true);
  int reconnects = 0;
  c->SetOnReconnect([&] { ++reconnects; });
  ASSERT_TRUE(Login(*c, srv.Port()));
  EXPECT_TRUE(Exec(*c, "DO 1")) << c->GetLastError();
  // Gives up after 500 rounds of 2 ms, about a second, so a stuck script fails the assertion
  // instead of hanging.
  for (int i = 0; i < 500 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(closed);
  // The server's close reaches the client well within the idle second.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Sent once, on the dropped connection: its reply is lost and it is not resent.
  EXPECT_FALSE(Exec(*c, "DO 2"));
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SERVER_LOST);
  EXPECT_FALSE(c->GetConnected());
  // The failed statement only drops the connection. It is the next one, DO 3, that opens a new one
  // and raises the count to 1.
  EXPECT_EQ(reconnects, 0);
  EXPECT_TRUE(Exec(*c, "DO 3")) << c->GetLastError();
  EXPECT_EQ(reconnects, 1);
  c->Close();
  srv.Finish();
  EXPECT_EQ(srv.ConnectionsAccepted(), 2);
}

TEST(ClientPing, CommandsAnsweredOnlyByOKRefuseEveryOtherReply) {
  struct TCommandCase {
    const char* Name;
    Byte Command;
    std::function<bool(TMysqlClient&)> Call;
  };
  // Command is the byte the server must see for each Call. The statement reset sends id 7 as four
  // bytes, low byte first, and SimpleCommand returns 0 on success.
  const std::vector<TCommandCase> commands = {
      {"ping", tarn::COM_PING, [](TMysqlClient& C) { return C.Ping(); }},
      {"init db", tarn::COM_INIT_DB, [](TMysqlClient& C) { return C.SelectDb("shop"); }},
      {"refresh", tarn::COM_REFRESH, [](TMysqlClient& C) { return C.Refresh(tarn::REFRESH_TABLES); }},
      {"kill", tarn::COM_PROCESS_KILL, [](TMysqlClient& C) { return C.Kill(9); }},
      {"create db", tarn::COM_CREATE_DB, [](TMysqlClient& C) { return C.CreateDb("shop"); }},
      {"drop db", tarn::COM_DROP_DB, [](TMysqlClient& C) { return C.DropDb("shop"); }},
      {"statement reset", tarn::COM_RESET,
       [](TMysqlClient& C) { return C.SimpleCommand(tarn::COM_RESET, Bytes({7, 0, 0, 0}), false, false) == 0; }},
  };
  // In the last reply 0xFC announces a two-byte number but only one byte follows, so a first byte
  // of 0x00 is not enough to pass as OK.
  const std::vector<std::pair<const char*, TBytes>> replies = {
      {"column count", Bytes({0x01})},
      {"local infile request", BuildLocalInfileRequest("/etc/passwd")},
      {"stray 0xFE", BuildEOF()},
      {"OK with counts past its end", Bytes({0x00, 0xFC, 0x01})},
  };
  // Each refusal ends the connection, so every pair gets its own server and client: 7 commands by
  // 4 replies, plus one accepted OK per command.
  for (const auto& k : commands) {
    for (const auto& [what, reply] : replies) {
      SCOPED_TRACE(String(k.Name) + ", " + what);
      TFakeServer srv;
      ScriptLogin(srv);
      // The client must hang up without sending COM_QUIT.
      srv.ExpectCommand(k.Command).Send(reply).ExpectClose();
      srv.Start();
      auto c = NewClient(false);
      ASSERT_TRUE(Login(*c, srv.Port()));
      EXPECT_FALSE(k.Call(*c));
      EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SERVER_LOST);
      EXPECT_FALSE(c->GetConnected());
      srv.Finish();
    }
    // The OK packet itself is success.
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(k.Command).Send(BuildOK());
    srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    srv.Start();
    auto c = NewClient(false);
    ASSERT_TRUE(Login(*c, srv.Port()));
    EXPECT_TRUE(k.Call(*c)) << k.Name << ": " << c->GetLastError();
    c->Close();
    srv.Finish();
  }
}

TEST(ClientPing, EveryOKPacketCarriesTheSessionsMode) {
  // The status flag alone says nothing: the server keeps it after a routine's
  // own mode ended. The session-state block of any OK tells the mode.
  const Word flag = tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_STATUS_NO_BACKSLASH_ESCAPES;
  TFakeServer srv;
  ScriptLogin(srv);
  // The flag without a session-state block: the mode must stay off.
  srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK(0, 0, flag));
  srv.ExpectCommand(tarn::COM_QUERY)
      .Send(BuildTrackedOK(SessionVariablesBlock({{"sql_mode", "NO_BACKSLASH_ESCAPES"}}), flag));
  srv.ExpectCommand(tarn::COM_INIT_DB).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_PING).Send(BuildTrackedOK(SessionVariablesBlock({{"sql_mode", ""}}), flag));
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient(false);
  ASSERT_TRUE(Login(*c, srv.Port()));
  // The mode read after login, CALL, SET, SelectDb and Ping goes off, off, on, on, off.
  EXPECT_FALSE(c->GetNoBackslashEscapes());
  EXPECT_TRUE(Exec(*c, "CALL p()"));
  EXPECT_FALSE(c->GetNoBackslashEscapes());
  EXPECT_TRUE(Exec(*c, "SET sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  EXPECT_TRUE(c->GetNoBackslashEscapes());
  EXPECT_TRUE(c->SelectDb("shop"));
  // The OK to SelectDb had no block, so the mode learned from the SET is kept.
  EXPECT_TRUE(c->GetNoBackslashEscapes());
  EXPECT_TRUE(c->Ping());
  // The ping's OK still has the flag set, yet the mode ends, because its block decides.
  EXPECT_FALSE(c->GetNoBackslashEscapes());
  c->Close();
  srv.Finish();
}
