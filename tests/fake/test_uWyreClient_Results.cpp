// Replies the real server cannot show: which files a statement names for
// LOCAL INFILE, a request for a file the statement did not name (refused
// with the empty packet, the reply read, a client error), and a result cut
// at every point.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "framework/db/FilterExpr.h"
#include "tests/fake/support/FakeServer.h"

using namespace tarn_test;
using tarn::TMysqlClient;

namespace {

std::unique_ptr<TMysqlClient> NewClient() {
  auto c = std::make_unique<TMysqlClient>();
  c->FConnectTimeout = 2;
  c->setfcompress(false);
  c->FReconnect = false;  // no ping before each query
  return c;
}

void ScriptLogin(TFakeServer& S) {
  S.Send(BuildGreeting(TGreeting())).ExpectHandshakeResponse().Send(BuildOK());
}

TBytes Column(const String& Name) {
  TBytes col;
  for (const String& v : {String("def"), String(""), String(""), String(""), Name, Name})
    PutLenEncString(col, Bytes(v));
  col.insert(col.end(), {0x0C, 0x21, 0, 10, 0, 0, 0, 253, 0, 0, 0, 0, 0});
  return col;
}

}  // namespace

TEST(LocalInfileNames, OnlyTheStatementsOwnFileNames) {
  struct {
    const char* SQL;
    bool NoBackslash;
    std::vector<String> Names;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE '/tmp/a.txt' INTO TABLE t", false, {"/tmp/a.txt"}},
      {"load  xml\nlocal infile \"/tmp/b.xml\" into table t", false, {"/tmp/b.xml"}},
      {"LOAD DATA LOW_PRIORITY LOCAL INFILE 'x' INTO TABLE t", false, {"x"}},
      {"LOAD DATA CONCURRENT LOCAL INFILE 'x' INTO TABLE t", false, {"x"}},
      {"LOAD DATA INFILE '/srv/x' INTO TABLE t", false, {}},  // a server-side file
      {"LOAD DATA LOCAL INFILE 'it''s' INTO TABLE t", false, {"it's"}},
      {"LOAD DATA LOCAL INFILE 'a\\'b\\\\c\\n' INTO TABLE t", false, {"a'b\\c\n"}},
      {"LOAD DATA LOCAL INFILE 'a\\b' INTO TABLE t", true, {"a\\b"}},
      // Text inside literals and comments is never a statement.
      {"SELECT 'x\\'; LOAD DATA LOCAL INFILE \\'/etc/passwd\\''", false, {}},
      {"SELECT 1 -- LOAD DATA LOCAL INFILE '/etc/passwd'\n", false, {}},
      {"SELECT 1 # LOAD DATA LOCAL INFILE '/etc/passwd'", false, {}},
      {"SELECT 1 /* LOAD DATA LOCAL INFILE '/etc/passwd' */", false, {}},
      {"SELECT `LOAD DATA LOCAL INFILE '/etc/passwd'`", false, {}},
      {"LOAD DATA LOCAL INFILE 'a' INTO TABLE t; LOAD XML LOCAL INFILE 'b' INTO TABLE u", false,
       {"a", "b"}},
      // Only the last five words count; a literal left open runs to the end.
      {"SELECT 1 AS x LOAD DATA LOCAL INFILE 'f' INTO TABLE t", false, {"f"}},
      {"LOAD LOW_PRIORITY LOCAL INFILE 'x'", false, {}},
      {"LOAD DATA LOCAL INFILE \"a\"\"b\" INTO TABLE t", false, {"a\"b"}},
      {"LOAD DATA LOCAL INFILE 'a\\0\\Zb' INTO TABLE t", false, {String("a\0\x1A" "b", 4)}},
      {"LOAD DATA LOCAL INFILE 'open", false, {"open"}},
      {"LOAD DATA LOCAL INFILE 'open\\", false, {"open\\"}},
      {"LOAD DATA LOCAL INFILE 'it''", false, {"it'"}},
  };
  for (const auto& k : cases)
    EXPECT_EQ(tarn::LocalInfileNames(k.SQL, k.NoBackslash), k.Names) << k.SQL;
}

TEST(ClientResults, LocalInfileForAFileTheStatementDidNotName) {
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(tarn::COM_QUERY)
      .Send(BuildLocalInfileRequest("/etc/passwd"))
      .ExpectPayload({})  // the empty packet alone: no file content
      .Send(BuildOK());
  srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false,
                         tarn::CLIENT_LOCAL_FILES));
  bool ok = true;
  std::unique_ptr<tarn::TMysqlResult> r(
      c->Query("LOAD DATA LOCAL INFILE '/tmp/mine.txt' INTO TABLE t", true, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_UNKNOWN_ERROR);
  EXPECT_NE(c->GetLastError().find("/etc/passwd"), String::npos);
  EXPECT_TRUE(c->Ping()) << c->GetLastError();  // the reply was read: still in step
  c->Close();
  srv.Finish();
}

TEST(ClientResults, AResultCutAtEveryPointIsAClientError) {
  TBytes row;
  PutLenEncString(row, Bytes("hello"));
  const std::vector<TBytes> reply = {Bytes({1}), Column("a"), BuildEOF(), row, BuildEOF()};
  // Cut after k whole packets, and inside the packet k by dropping its tail.
  for (size_t k = 0; k < reply.size(); ++k) {
    for (int partial = 0; partial < 2; ++partial) {
      SCOPED_TRACE("cut at packet " + std::to_string(k) + (partial ? " (truncated)" : ""));
      TFakeServer srv;
      ScriptLogin(srv);
      srv.ExpectCommand(tarn::COM_QUERY);
      for (size_t i = 0; i < k; ++i) srv.Send(reply[i]);
      if (partial && reply[k].size() > 1) {
        TBytes cut = Frame(reply[k], static_cast<Byte>(k + 1));
        cut.resize(cut.size() - 1);
        srv.SendRaw(cut);
      }
      srv.Close();
      srv.Start();
      auto c = NewClient();
      ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false, 0));
      bool ok = true;
      std::unique_ptr<tarn::TMysqlResult> r(c->Query("SELECT a FROM t", true, ok));
      EXPECT_FALSE(ok);
      EXPECT_NE(c->GetLastErrorNo(), 0u);
      EXPECT_TRUE(r == nullptr || r->RecordCount() == 0);
      c->Close();
      srv.Finish(10000, false);
    }
  }
}
