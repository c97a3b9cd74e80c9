// The session as the server reports it: read after login, followed through
// OK packets' session-state blocks (or read again on a server that keeps no
// track), and the literals written for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "client/TarnExceptions.h"
#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"

using namespace tarn;
using namespace tarn_test;

namespace {

TGreeting Tracking() { return TrackingGreeting(); }

bool Login(TMysqlClient& C, Word Port) {
  C.setfcompress(false);
  return C.Connect("127.0.0.1", "tarn", "secret", "", Port, "", false, 0);
}

bool Exec(TMysqlClient& C, const String& SQL) {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(C.Query(SQL, true, ok, nullptr));
  return ok;
}

}  // namespace

TEST(ClientSession, ATrackingServerReportsTheSessionInItsOKPackets) {
  TFakeServer srv;
  srv.Send(BuildGreeting(Tracking()))
      .ExpectHandshakeResponse([](const THandshakeResponse& r) {
        EXPECT_TRUE(r.Capabilities & CLIENT_SESSION_TRACK);
      })
      .Send(BuildOK());
  TSessionValues v;
  v.SqlMode = "STRICT_TRANS_TABLES";
  ScriptSessionRead(srv, true, v);
  // The mode switched by the program's statement; then a status flag alone,
  // which says nothing of the session's mode.
  srv.ExpectCommand(COM_QUERY)
      .Send(BuildTrackedOK(SessionVariablesBlock({{"sql_mode", "ANSI_QUOTES,NO_BACKSLASH_ESCAPES"},
                                                  {"character_set_results", "NULL"}})));
  srv.ExpectCommand(COM_QUERY)
      .Send(BuildTrackedOK(SessionVariablesBlock({{"sql_mode", "STRICT_TRANS_TABLES"}}),
                           SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_NO_BACKSLASH_ESCAPES));
  // Schema, state and transaction entries are kept; an unknown entry is skipped.
  TBytes block = {0x7F, 0x02, 'x', 'y', 0x01, 0x05, 0x04, 's', 'h', 'o', 'p', 0x02, 0x02, 0x01, '1',
                  0x05, 0x09, 0x08, 'T', '_', '_', '_', '_', '_', '_', '_'};
  srv.ExpectCommand(COM_QUERY).Send(BuildTrackedOK(block));
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  const TSessionState& s = c.Session();
  EXPECT_TRUE(s.Known());
  EXPECT_TRUE(s.Tracked());
  EXPECT_EQ(s.CharacterSetClient(), "utf8mb4");
  EXPECT_EQ(s.CollationConnection(), "utf8mb4_general_ci");
  EXPECT_FALSE(s.NoBackslashEscapes());
  ASSERT_TRUE(Exec(c, "SET sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'"));
  EXPECT_TRUE(s.NoBackslashEscapes());
  EXPECT_TRUE(s.AnsiQuotes());
  EXPECT_EQ(s.CharacterSetResults(), "");
  EXPECT_FALSE(c.GetUtf8Used());  // NULL results: text read as its bytes
  ASSERT_TRUE(Exec(c, "CALL p()"));
  EXPECT_FALSE(c.GetNoBackslashEscapes());
  ASSERT_TRUE(Exec(c, "USE shop"));
  EXPECT_TRUE(s.HasSchema());
  EXPECT_EQ(s.Schema(), "shop");
  EXPECT_TRUE(s.StateChanged());
  EXPECT_EQ(s.TransactionState(), "T_______");
  c.Close();
  srv.Finish();
}

TEST(ClientSession, WithoutTrackingTheSessionIsReadAgainOnlyAfterAProgramStatement) {
  TFakeServer srv;
  ScriptLogin(srv, TGreeting());
  srv.ExpectCommand(COM_QUERY).Send(BuildOK());  // the program's statement
  TSessionValues v;
  v.SqlMode = "NO_BACKSLASH_ESCAPES";
  ScriptSessionRead(srv, false, v);              // read before the library's next
  srv.ExpectCommand(COM_QUERY).Send(BuildOK());  // the library's statement
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  EXPECT_FALSE(c.Session().Tracked());
  // No statement since the login's read: nothing is sent.
  c.Literals().CheckSession();
  ASSERT_TRUE(Exec(c, "SET sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  c.Literals().CheckSession();
  EXPECT_TRUE(c.GetNoBackslashEscapes());
  ASSERT_TRUE(Exec(c, "UPDATE t SET v = " + c.Literals().Text("a\\b", lpPlain)));
  c.Close();
  srv.Finish();
}

// A change the server does not name (a user variable, or the program's own
// tracking turned off) has the session and its tracking read before the
// next statement, without setting anything; tracking that stands is followed
// as before, tracking turned off has the session read after each of the
// program's statements, and a new connection is refused.
TEST(ClientSession, AChangeTheServerDoesNotNameHasTheTrackingRead) {
  const TBytes unnamed = {0x02, 0x02, 0x01, '1'};  // a state-change entry alone
  TSessionValues noEscapes;
  noEscapes.SqlMode = "NO_BACKSLASH_ESCAPES";
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(COM_QUERY).Send(BuildTrackedOK(unnamed));  // SET @u = 1
  ScriptTrackingRead(srv, {"*", "1", "1", "STATE"});
  srv.ExpectCommand(COM_QUERY).Send(BuildOK());  // DO 1
  srv.ExpectCommand(COM_QUERY).Send(BuildOK());  // DO 2: the tracking stands
  srv.ExpectCommand(COM_QUERY).Send(BuildTrackedOK(unnamed));  // the tracking turned off
  ScriptTrackingRead(srv, {"", "1", "1", "STATE"});
  srv.ExpectCommand(COM_QUERY).Send(BuildOK());  // SET sql_mode, unreported
  ScriptSessionRead(srv, false, noEscapes);
  srv.ExpectCommand(COM_QUERY).Send(BuildOK());  // DO 3
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  c.SetReconnect(false);
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  ASSERT_TRUE(Exec(c, "SET @u = 1"));
  ASSERT_TRUE(Exec(c, "DO 1"));
  EXPECT_TRUE(c.Session().Tracked());
  ASSERT_TRUE(Exec(c, "DO 2"));
  ASSERT_TRUE(Exec(c, "SET SESSION session_track_system_variables = ''"));
  ASSERT_TRUE(Exec(c, "SET sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  EXPECT_FALSE(c.Session().Tracked());
  ASSERT_TRUE(Exec(c, "DO 3"));
  EXPECT_TRUE(c.GetNoBackslashEscapes());
  EXPECT_NE(c.SessionNotRestorable(), "");
  c.Close();
  srv.Finish();
}

// That read cut in any packet: the program's statement is not sent.
TEST(ClientSession, TheTrackingReadCutInAnyPacketSendsNoStatement) {
  // Each packet cut in its header, after it, in its middle and before its
  // last byte.
  std::vector<size_t> starts, cuts;
  const TBytes all = FrameAll(ValuesReply({}, {"*", "1", "1", "STATE"}), 1, &starts);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t size = (k + 1 < starts.size() ? starts[k + 1] : all.size()) - starts[k];
    for (size_t at : {size_t{0}, size_t{2}, size_t{4}, size / 2, size - 1}) cuts.push_back(starts[k] + at);
  }
  for (size_t cut : cuts) {
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(COM_QUERY).Send(BuildTrackedOK({0x02, 0x02, 0x01, '1'}));
    srv.ExpectCommand(COM_QUERY);
    srv.SendRaw(TBytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut))).Close();
    srv.Start();
    TMysqlClient c;
    c.SetReconnect(false);
    ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
    ASSERT_TRUE(Exec(c, "SET @u = 1"));
    EXPECT_FALSE(Exec(c, "DELETE FROM t")) << cut;
    EXPECT_NE(c.GetLastErrorNo(), 0u) << cut;
    EXPECT_FALSE(c.GetConnected()) << cut;
    c.Close();
    EXPECT_EQ(srv.Finish(10000, false), std::vector<String>{}) << cut;
  }
}

TEST(ClientSession, AnUnusableSetStopsTheLibrarysStatementsAndReads) {
  TFakeServer srv;
  ScriptLogin(srv, Tracking());
  srv.ExpectCommand(COM_QUERY)
      .Send(BuildTrackedOK(SessionVariablesBlock({{"character_set_client", "gbk"}})));
  srv.ExpectCommand(COM_QUERY)
      .Send(BuildTrackedOK(SessionVariablesBlock({{"character_set_client", "utf8mb4"},
                                                  {"character_set_results", "sjis"}})));
  // A result with a text column is read to its end and refused.
  srv.ExpectCommand(COM_QUERY).Send(Bytes({1})).Send(BuildColumnDef({.Name = "a"})).Send(BuildEOF());
  srv.Send(BuildTextRow({"x"})).Send(BuildEOF());
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  ASSERT_TRUE(Exec(c, "SET NAMES gbk"));
  try {
    c.Literals().CheckSession();
    ADD_FAILURE() << "no error";
  } catch (const EMySQLException& e) {
    EXPECT_EQ(e.Message(), "The session's character set gbk cannot be used by the library; set it back");
  }
  ASSERT_TRUE(Exec(c, "SET character_set_client = utf8mb4, character_set_results = sjis"));
  EXPECT_FALSE(Exec(c, "SELECT a FROM t"));
  EXPECT_EQ(c.GetLastError(), "The session's character set sjis cannot be used by the library; set it back");
  c.Close();
  srv.Finish();
}

TEST(ClientSession, AMalformedBlockLeavesTheSessionToBeReadAgain) {
  TFakeServer srv;
  ScriptLogin(srv, Tracking());
  // An entry that claims more bytes than its block holds.
  srv.ExpectCommand(COM_QUERY).Send(BuildTrackedOK(TBytes{0x00, 0x20, 0x01, 'a'}));
  ScriptSessionRead(srv, true);
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  ASSERT_TRUE(Exec(c, "SET x = 1"));
  EXPECT_FALSE(c.Session().Known());
  c.Literals().CheckSession();
  EXPECT_TRUE(c.Session().Known());
  c.Close();
  srv.Finish();
}

// The form of each literal by its place, for the session the server reported.
TEST(ClientSession, TheLiteralsFormFollowsItsPlaceAndTheSession) {
  TFakeServer srv;
  TSessionValues latin;
  latin.Client = latin.Connection = latin.Results = "latin1";
  latin.Collation = "latin1_swedish_ci";
  ScriptLogin(srv, Tracking(), SERVER_STATUS_AUTOCOMMIT, latin);
  // The default collation of latin1, asked once.
  srv.ExpectCommand(COM_QUERY, [](const TBytes& D) { EXPECT_EQ(AsString(D), "SHOW CHARACTER SET LIKE 'latin1'"); })
      .Send(Bytes({4}));
  for (const char* n : {"Charset", "Description", "Default collation", "Maxlen"}) srv.Send(BuildColumnDef({.Name = n}));
  srv.Send(BuildEOF()).Send(BuildTextRow({"latin1", "cp1252 West European", "latin1_swedish_ci", "1"})).Send(BuildEOF());
  srv.ExpectCommand(COM_QUERY)
      .Send(BuildTrackedOK(SessionVariablesBlock({{"collation_connection", "latin1_german1_ci"},
                                                  {"sql_mode", "NO_BACKSLASH_ESCAPES"}})));
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  const TLiteralWriter& w = c.Literals();
  struct Case {
    const char* Text;
    TLiteralPlace Place;
    const char* Expected;
  };
  const Case before[] = {
      {"O'Brien", lpColumn, "'O''Brien'"},
      {"O'Brien", lpPlain, "'O''Brien'"},
      {"a\\'b", lpColumn, "_latin1 X'615C2762'"},
      {"\xC3\xA4\\", lpColumn, "_latin1 X'E45C'"},  // its bytes in the connection's set
      {"a\\'b", lpParameter, "_latin1 X'615C2762'"},
      {"a\\'b", lpPlain, "'a\\\\\\'b'"},
  };
  for (const Case& k : before) EXPECT_EQ(w.Text(k.Text, k.Place), k.Expected) << k.Text << " " << k.Place;
  ASSERT_TRUE(Exec(c, "SET collation_connection = latin1_german1_ci, sql_mode = 'NO_BACKSLASH_ESCAPES'"));
  const Case after[] = {
      {"a\\'b", lpColumn, "_latin1 X'615C2762'"},
      {"a\\'b", lpParameter, "'a\\''b'"},  // the plain form, for the mode
      {"a\\'b", lpPlain, "'a\\''b'"},
  };
  for (const Case& k : after) EXPECT_EQ(w.Text(k.Text, k.Place), k.Expected) << k.Text << " " << k.Place;
  EXPECT_TRUE(w.ParameterDependsOnMode("a\\b"));
  EXPECT_FALSE(w.ParameterDependsOnMode("ab"));
  EXPECT_EQ(w.Bytes(std::string_view("\x00\xFF", 2)), "x'00FF'");
  EXPECT_EQ(w.Name("utf8mb4_unicode_ci"), "'utf8mb4_unicode_ci'");
  EXPECT_THROW(w.Name("utf8' OR 1 -- "), EMySQLException);
  EXPECT_THROW(w.Name(""), EMySQLException);
  c.Close();
  srv.Finish();
}

// ---- what a reconnect carries over ----------------------------------------------------

namespace {

// The program's SET answered with Reply, then the connection dropped.
void ScriptDropAfter(TFakeServer& S, const TBytes& Reply, std::atomic<bool>& Closed) {
  S.ExpectCommand(COM_QUERY).Send(Reply).Do([&Closed] { Closed = true; }, "closing").Close();
}

void WaitClosed(const std::atomic<bool>& Closed) {
  for (int i = 0; i < 500 && !Closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(Closed);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

}  // namespace

TEST(ClientSession, AReconnectSetsTheProgramsReportedVariablesAgainInOneStatement) {
  std::atomic<bool> closed{false};
  TFakeServer srv;
  ScriptLogin(srv);
  // A state change explained by the variables reported with it; the
  // login's own read reported the character sets, which are not the program's.
  TBytes block = SessionVariablesBlock({{"time_zone", "+01:00"}, {"sql_mode", "ANSI_QUOTES"}});
  const TBytes change = {0x02, 0x02, 0x01, '1'};
  block.insert(block.end(), change.begin(), change.end());
  ScriptDropAfter(srv, BuildTrackedOK(block), closed);
  srv.NextConnection();
  ScriptLogin(srv);
  srv.ExpectCommand(COM_QUERY, [](const TBytes& d) {
       EXPECT_EQ(AsString(d), "SET @@SESSION.sql_mode = 'ANSI_QUOTES', @@SESSION.time_zone = '+01:00'");
     }).Send(BuildTrackedOK(SessionVariablesBlock({{"sql_mode", "ANSI_QUOTES"}, {"time_zone", "+01:00"}})));
  srv.ExpectCommand(COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "DO 3"); }).Send(BuildOK());
  srv.ExpectCommand(COM_QUIT).ExpectClose();
  srv.Start();
  TMysqlClient c;
  int reconnects = 0;
  c.SetOnReconnect([&] { ++reconnects; });
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  ASSERT_TRUE(Exec(c, "SET time_zone = '+01:00', sql_mode = 'ANSI_QUOTES'"));
  WaitClosed(closed);
  EXPECT_FALSE(Exec(c, "DO 2"));
  EXPECT_EQ(c.GetLastErrorNo(), CR_SERVER_LOST);
  EXPECT_TRUE(Exec(c, "DO 3")) << c.GetLastError();
  EXPECT_EQ(reconnects, 1);
  EXPECT_TRUE(c.Session().AnsiQuotes());
  c.Close();
  srv.Finish();
  EXPECT_EQ(srv.ConnectionsAccepted(), 2);
}

TEST(ClientSession, AReconnectIsRefusedWhenTheSessionCannotBeCarriedOver) {
  struct Case {
    const char* What;
    TGreeting Greeting;
    TBytes Reply;
    const char* Why;
  };
  const Case cases[] = {
      {"a state change alone", Tracking(), BuildTrackedOK({0x02, 0x02, 0x01, '1'}),
       "the session held state a new connection cannot carry"},
      {"a server that does not report", TGreeting(), BuildOK(), "the server does not report the session's state"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::atomic<bool> closed{false};
    TFakeServer srv;
    ScriptLogin(srv, k.Greeting);
    ScriptDropAfter(srv, k.Reply, closed);
    srv.Start();
    TMysqlClient c;
    int reconnects = 0;
    c.SetOnReconnect([&] { ++reconnects; });
    ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
    ASSERT_TRUE(Exec(c, "SET @u = 1"));
    WaitClosed(closed);
    EXPECT_FALSE(Exec(c, "DO 2"));
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(Exec(c, "DO 3"));
      EXPECT_EQ(c.GetLastErrorNo(), CR_SERVER_LOST);
      EXPECT_NE(c.GetLastError().find(String("it was not re-established: ") + k.Why), String::npos)
          << c.GetLastError();
      EXPECT_FALSE(c.Ping());
    }
    EXPECT_EQ(reconnects, 0);
    srv.Finish();
    EXPECT_EQ(srv.ConnectionsAccepted(), 1);
  }
}
