// Replies the real server cannot show: which files a statement names for
// LOCAL INFILE, a request for a file the statement did not name (refused
// with the empty packet, the reply read, a client error), and a result cut
// at every point.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "framework/db/FilterExpr.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"
#include "tests/support/ArrivedValues.h"
#include "tests/support/ClientPeer.h"

using namespace tarn_test;
using tarn::TMysqlClient;

namespace {

std::unique_ptr<TMysqlClient> NewClient() {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(2);
  c->setfcompress(false);
  c->SetReconnect(false);  // no ping before each query
  return c;
}


TBytes Column(const String& Name) { return BuildColumnDef({.Name = Name}); }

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

TEST(ClientResults, AServerErrorKeepsItsWholeTextAndItsState) {
  const char kText[] = "Table 'a\0b' doesn't exist";
  const String text(kText, sizeof kText - 1);
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(tarn::COM_QUERY).Send(BuildErr(1146, text, "42S02"));
  srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false, 0));
  bool ok = true;
  std::unique_ptr<tarn::TMysqlResult> r(c->Query("SELECT * FROM `a\0b`", true, ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), 1146u);
  EXPECT_EQ(c->GetLastError(), text);
  EXPECT_EQ(tarn::TMysqlClientTestPeer::Net(*c).GetLastSQLState(), "42S02");
  // The state belongs to that error only.
  r.reset(c->Query("DO 1", true, ok));
  EXPECT_TRUE(ok) << c->GetLastError();
  EXPECT_EQ(tarn::TMysqlClientTestPeer::Net(*c).GetLastSQLState(), "");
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

namespace {

// A column of table db.t in the 4.1 form: utf8 (33), the given length and flags.
TBytes TypedColumn(const TBytes& Name, Byte Type, tarn::Cardinal Length, tarn::Word Flags = 0) {
  return BuildColumnDef({.Name = String(Name.begin(), Name.end()), .Type = Type, .Length = Length,
                         .Flags = Flags, .Db = "db", .Table = "t"});
}

}  // namespace

// Each query's result takes the columns of its own reply, whether the same
// definitions come again, others, or longer values that widen a slot; the
// descriptors, the record layout and the values converted as the rows
// arrive are those of the columns it got.
TEST(ClientResults, RepeatedQueriesFollowTheReplysColumns) {
  struct TCol {
    const char* Name;
    Byte Type;
    tarn::Cardinal Length;
    const char* Value;
    tarn::Word FldType;   // the engine type of its descriptor
    tarn::Cardinal Len;   // its slot: 8 for INT and BIGINT, the longer of length and value + 2
  };
  const String longValue(30, 'w');
  struct TStep {
    const char* What;
    std::vector<TCol> Cols;
  } steps[] = {
      {"first", {{"a", 3, 11, "7", tarn::fldINT32, 8}, {"s", 253, 10, "x", tarn::fldZSTRING, 12}}},
      {"the same columns", {{"a", 3, 11, "8", tarn::fldINT32, 8}, {"s", 253, 10, "yy", tarn::fldZSTRING, 12}}},
      {"the second renamed", {{"a", 3, 11, "9", tarn::fldINT32, 8}, {"t", 253, 10, "z", tarn::fldZSTRING, 12}}},
      {"a value longer than the column",
       {{"a", 3, 11, "1", tarn::fldINT32, 8}, {"t", 253, 10, longValue.c_str(), tarn::fldZSTRING, 32}}},
      {"back to the length", {{"a", 3, 11, "2", tarn::fldINT32, 8}, {"t", 253, 10, "v", tarn::fldZSTRING, 12}}},
      {"a wider column", {{"a", 3, 11, "3", tarn::fldINT32, 8}, {"t", 253, 20, "v", tarn::fldZSTRING, 22}}},
      {"one column fewer", {{"a", 3, 11, "4", tarn::fldINT32, 8}}},
      {"another type", {{"a", 8, 20, "5", tarn::fldINT64, 8}}},
      {"two again", {{"a", 3, 11, "6", tarn::fldINT32, 8}, {"t", 253, 20, "u", tarn::fldZSTRING, 22}}},
  };
  TFakeServer srv;
  ScriptLogin(srv);
  for (const TStep& s : steps) {
    srv.ExpectCommand(tarn::COM_QUERY).Send(Bytes({static_cast<int>(s.Cols.size())}));
    TBytes row;
    for (const TCol& c : s.Cols) {
      srv.Send(TypedColumn(Bytes(c.Name), c.Type, c.Length));
      PutLenEncString(row, Bytes(c.Value));
    }
    srv.Send(BuildEOF()).Send(row).Send(BuildEOF());
  }
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false, 0));
  c->SetArrivalConversion(&kIntegers);
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    bool ok = false;
    std::unique_ptr<tarn::TMysqlResult> r(c->Query("SELECT * FROM t", true, ok));
    ASSERT_TRUE(ok) << c->GetLastError();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->fFieldsCount, static_cast<tarn::Integer>(s.Cols.size()));
    ASSERT_EQ(r->FFieldDescs->Count(), static_cast<tarn::Integer>(s.Cols.size()));
    r->First();
    tarn::Cardinal offset = 0;
    for (size_t i = 0; i < s.Cols.size(); ++i) {
      const TCol& col = s.Cols[i];
      SCOPED_TRACE(col.Name);
      const tarn::Integer n = static_cast<tarn::Integer>(i);
      EXPECT_EQ(r->FieldDef(n)->Name, col.Name);
      const uint8_t* v = r->FieldValue(n);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(String(reinterpret_cast<const char*>(v + 4), tarn::ReadInt32(v)), col.Value);
      const tarn::Word kind = col.Type == 3 ? kArrivedInt : col.Type == 8 ? kArrivedBig : 0;
      EXPECT_EQ(ArrivedKind(*r, n), kind);
      EXPECT_EQ(ArrivedValue(*r, n), kind != 0 ? std::optional<tarn::Int64>(std::stoll(col.Value)) : std::nullopt);
      const tarn::TMySQLField* f = r->FFieldDescs->GetField(n + 1);
      EXPECT_EQ(f->GetFieldName(), col.Name);
      EXPECT_EQ(f->FDesc.iFldNum, n + 1);
      EXPECT_EQ(f->FDesc.iFldType, col.FldType);
      EXPECT_EQ(f->FDesc.iLen, col.Len);
      EXPECT_EQ(f->FDesc.iOffset, offset);
      offset += col.Len;
    }
    // The slots, then a flag byte a column.
    EXPECT_EQ(r->FRecordSize, offset + s.Cols.size());
    for (size_t i = 0; i < s.Cols.size(); ++i)
      EXPECT_EQ(r->FFieldDescs->GetField(static_cast<tarn::Integer>(i) + 1)->FDesc.iNullOffset,
                r->FRecordSize + 4 * i);
  }
  c->Close();
  srv.Finish();
}

// Definitions are decoded with the connection's codec of the moment: the
// same bytes after a change of codec give the other text.
TEST(ClientResults, ColumnNamesFollowTheCodecOfTheirQuery) {
  const TBytes name = {'c', 'a', 'f', 0xE9};  // "café" in latin1
  TFakeServer srv;
  ScriptLogin(srv);
  for (int i = 0; i < 3; ++i) {
    TBytes row;
    PutLenEncString(row, Bytes("1"));
    srv.ExpectCommand(tarn::COM_QUERY).Send(Bytes({1})).Send(TypedColumn(name, 3, 11));
    srv.Send(BuildEOF()).Send(row).Send(BuildEOF());
  }
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false, 0));
  const tarn::TTextCodec* latin1 = tarn::TTextCodec::ForServerCharset("latin1");
  ASSERT_NE(latin1, nullptr);
  const struct {
    const tarn::TTextCodec* Codec;
    bool Latin1;
  } queries[] = {{&tarn::TTextCodec::Utf8(), false}, {latin1, true}, {&tarn::TTextCodec::Utf8(), false}};
  for (const auto& q : queries) {
    c->SetCodec(*q.Codec);
    bool ok = false;
    std::unique_ptr<tarn::TMysqlResult> r(c->Query("SELECT * FROM t", true, ok));
    ASSERT_TRUE(ok) << c->GetLastError();
    ASSERT_NE(r, nullptr);
    const String got = r->FieldDef(0)->Name;
    EXPECT_EQ(got == "caf\xC3\xA9", q.Latin1) << got;
    EXPECT_EQ(r->FFieldDescs->GetField(1)->GetFieldName(), got);
  }
  c->Close();
  srv.Finish();
}

// A column whose members come from a DESCRIBE is looked up for every
// result, even when its definition comes again unchanged.
TEST(ClientResults, EveryResultLooksUpItsEnumMembers) {
  const char* members[] = {"enum('p','q')", "enum('r','s','t')"};
  TFakeServer srv;
  ScriptLogin(srv);
  for (const char* type : members) {
    TBytes row;
    PutLenEncString(row, Bytes("p"));
    srv.ExpectCommand(tarn::COM_QUERY).Send(Bytes({1}));
    srv.Send(TypedColumn(Bytes("e"), 254, 4, 256 /* ENUM */)).Send(BuildEOF()).Send(row).Send(BuildEOF());
    srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(d, Bytes("DESCRIBE `db`.`t`")); });
    srv.Send(Bytes({6}));
    for (const char* name : {"Field", "Type", "Null", "Key", "Default", "Extra"})
      srv.Send(TypedColumn(Bytes(name), 253, 64));
    TBytes describe;
    for (const char* v : {"e", type, "YES", "", "", ""}) PutLenEncString(describe, Bytes(v));
    srv.Send(BuildEOF()).Send(describe).Send(BuildEOF());
  }
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false, 0));
  for (const char* expected : {"p,q", "r,s,t"}) {
    bool ok = false;
    std::unique_ptr<tarn::TMysqlResult> r(c->Query("SELECT e FROM t", true, ok));
    ASSERT_TRUE(ok) << c->GetLastError();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->FFieldDescs->Count(), 1);
    EXPECT_EQ(r->FFieldDescs->GetField(1)->FEnumVal, expected);
  }
  c->Close();
  srv.Finish();
}
