// Replies only a broken or hostile server sends, and exact command bytes:
// column definitions of pre-4.1 servers, the administrative commands and the
// LOCAL INFILE chunks on the wire, and length-coded values that lie (lengths
// past the payload, 0xFB/0xFC/0xFD/0xFE prefixes where they do not belong,
// 8-byte lengths near 2^64) in result headers, column definitions, text rows
// and binary rows. Each must end in a client error, never a crash, a hang or
// a read past the packet (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"

using namespace tarn_test;
using tarn::TMysqlClient;
using tarn::TMysqlResult;

namespace {

using TResult = std::unique_ptr<TMysqlResult>;

// With compression off, packets travel in the plain form the fake server scripts. With reconnect
// off, a client that drops its connection stays disconnected, so the later GetConnected checks
// show what the client itself decided.
std::unique_ptr<TMysqlClient> NewClient() {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(2);
  c->setfcompress(false);
  c->SetReconnect(false);  // no ping before each command, no second connection
  return c;
}

// Connects with the fixed test account and no database. Flags adds client capabilities for one
// login; the LOCAL INFILE test passes CLIENT_LOCAL_FILES here.
bool Login(TMysqlClient& C, Word Port, Cardinal Flags = 0) {
  return C.Connect("127.0.0.1", "tarn", "secret", "", Port, "", false, Flags);
}


// A 4.1 column definition: six texts and the 12-byte block.
TBytes ColumnDef(const String& Name, Byte Type, Word Flags = 0, Cardinal Length = 11, Byte Decimals = 0) {
  return BuildColumnDef({.Name = Name, .Type = Type, .Length = Length, .Flags = Flags,
                         .Decimals = Decimals, .Db = "db", .Table = "t"});
}

// A text row: each value length-coded, nullptr for NULL.
TBytes TextRow(std::initializer_list<const char*> Values) { return BuildTextRow(Values); }

TBytes PrepareOK(Cardinal Id, Word Cols, Word Params) { return BuildPrepareOK(Id, Cols, Params); }

// Reads a field as the client stores it: a 4-byte length, then that many bytes of text starting at
// V + 4. A null pointer stands for SQL NULL and becomes "<null>", so a test can tell it from an
// empty string.
String Text(const uint8_t* V) {
  if (V == nullptr) return "<null>";
  return String(reinterpret_cast<const char*>(V + 4), tarn::ReadInt32(V));
}

}  // namespace

// ---- pre-4.1 column definitions ----------------------------------------------------------------

TEST(HostileFake, PreFourOneColumnDefinitions) {
  // The older form: table, name, length (3 bytes), type (1 byte), then flags
  // and decimals as 2 + 1 bytes when the server offers LONG_FLAG, else 1 + 1;
  // a sixth value is the default.
  struct Case {
    const char* What;
    // Drives both the capability in the greeting and the width of the flags in each definition;
    // the two must agree, or the client would split the flags and decimals wrongly.
    bool LongFlag;
    bool WithDefault;
  } cases[] = {
      {"LONG_FLAG", true, false},
      {"LONG_FLAG, with defaults", true, true},
      {"short flags", false, false},
      {"short flags, with defaults", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    // Builds one old-style definition packet. Even the fixed-size numbers are wrapped as
    // length-coded values: a length of 11 goes out as 03 0B 00 00, and flags 0x23 with 0 decimals
    // as 03 23 00 00 with LONG_FLAG or 02 23 00 without it.
    auto def = [&](const String& Table, const String& Name, Cardinal Len, Byte Type, Word Flags, Byte Dec,
                   const String& Default) {
      TBytes b;
      PutLenEncString(b, Bytes(Table));
      PutLenEncString(b, Bytes(Name));
      TBytes len;
      PutInt(len, Len, 3);
      PutLenEncString(b, len);
      PutLenEncString(b, TBytes{Type});
      TBytes fd;
      if (k.LongFlag) {
        PutInt(fd, Flags, 2);
      } else {
        // The cast keeps the low byte alone. The flags used below, 0x23 and 0x01, fit in it, so
        // both flag widths can share the same expectations.
        fd.push_back(static_cast<Byte>(Flags));
      }
      fd.push_back(Dec);
      PutLenEncString(b, fd);
      // The default is left out altogether, not sent empty, when the case has none; that is what
      // lets the test check HasDef.
      if (k.WithDefault) PutLenEncString(b, Bytes(Default));
      return b;
    };
    TGreeting g;
    g.Version = "4.0.27-log";
    // CLIENT_PROTOCOL_41 is absent from this set, and that absence makes the client fall back to
    // the old packet forms.
    g.Capabilities = tarn::CLIENT_LONG_PASSWORD | tarn::CLIENT_CONNECT_WITH_DB | tarn::CLIENT_TRANSACTIONS |
                     (k.LongFlag ? tarn::CLIENT_LONG_FLAG : 0);
    g.Layout = TGreeting::UpToCapabilities;
    TFakeServer srv;
    srv.Send(BuildGreeting(g)).ExpectHandshakeResponse().Send(BuildOK(0, 0, 0, 0, "", false));
    srv.ExpectCommand(tarn::COM_QUERY)
        .Send(Bytes({2}))
        .Send(def("orders", "id", 11, tarn::MYSQL_TYPE_LONG, 0x23, 0, "0"))  // NOT NULL, PRI, UNSIGNED
        .Send(def("orders", "price", 12, tarn::MYSQL_TYPE_DOUBLE, 0x01, 2, "1.5"))
        .Send(BuildEOF(0, 0, false))
        .Send(TextRow({"7", "2.25"}))
        .Send(TextRow({"8", nullptr}))
        .Send(BuildEOF(0, 0, false));
    srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
    // Guards the rest of the test: in a 4.1 session the packets scripted above would be read by
    // other rules and the checks below would mean nothing.
    ASSERT_FALSE(c->GetIsClientProtocol41IsUsed());
    bool ok = false;
    TResult r(c->Query("SELECT id, price FROM orders", true, ok));
    ASSERT_TRUE(ok && r) << c->GetLastError();
    ASSERT_EQ(r->fFieldsCount, 2);
    const tarn::TMySQLFieldDef* id = r->FieldDef(0);
    const tarn::TMySQLFieldDef* price = r->FieldDef(1);
    EXPECT_EQ(id->Table, "orders");
    EXPECT_EQ(id->Name, "id");
    EXPECT_EQ(id->Length, 11);
    EXPECT_EQ(id->FieldType, tarn::MYSQL_TYPE_LONG);
    // NUM_FLAG is not among the flags the server sent (0x23 here, 0x01 for the price). The client
    // has to add it itself for numeric column types.
    EXPECT_EQ(id->Flags, 0x23u | tarn::NUM_FLAG);
    EXPECT_EQ(price->Name, "price");
    EXPECT_EQ(price->Length, 12);
    EXPECT_EQ(price->FieldType, tarn::MYSQL_TYPE_DOUBLE);
    EXPECT_EQ(price->Flags, 0x01u | tarn::NUM_FLAG);
    EXPECT_EQ(price->Decimals, 2u);
    EXPECT_EQ(id->HasDef, k.WithDefault);
    // Without a default on the wire Def stays empty, and HasDef is what separates that from a
    // default that is an empty string.
    EXPECT_EQ(price->Def, k.WithDefault ? "1.5" : "");
    ASSERT_EQ(r->RecordCount(), 2);
    r->First();
    EXPECT_EQ(Text(r->FieldValue(0)), "7");
    EXPECT_EQ(Text(r->FieldValue(1)), "2.25");
    r->Next();
    EXPECT_EQ(Text(r->FieldValue(1)), "<null>");
    // Close must come before Finish, because the script still waits for COM_QUIT and the end of
    // the connection.
    c->Close();
    srv.Finish();
  }
}

// ---- exact command bytes ------------------------------------------------------------------------

TEST(HostileFake, AdministrativeCommandBytes) {
  // A definition written out by hand: six length-coded texts, then 0x0C, which counts the twelve
  // bytes that follow it.
  TBytes processCol;
  for (const char* v : {"def", "", "", "", "Id", ""}) PutLenEncString(processCol, Bytes(v));
  processCol.insert(processCol.end(), {0x0C, 0x3F, 0, 21, 0, 0, 0, 8, 0x81, 0, 0, 0, 0});
  TFakeServer srv;
  ScriptLogin(srv);
  // The script is strictly ordered, so the client calls below must follow the same sequence. The
  // three refresh options combine as 1 | 4 | 8 = 0x0D and travel as four bytes, lowest first.
  srv.ExpectCommand(tarn::COM_REFRESH, [](const TBytes& d) { EXPECT_EQ(d, Bytes({0x0D, 0x00, 0x00, 0x00})); })
      .Send(BuildOK());
  // The name holds a two-byte UTF-8 character, which must reach the wire unchanged and without
  // quotes or a terminator.
  srv.ExpectCommand(tarn::COM_CREATE_DB, [](const TBytes& d) { EXPECT_EQ(AsString(d), "shop \xC3\xA9"); })
      .Send(BuildOK(1));
  // The server refuses this one. An ordinary error reply must leave the connection usable, which
  // the commands that follow depend on.
  srv.ExpectCommand(tarn::COM_DROP_DB, [](const TBytes& d) { EXPECT_EQ(AsString(d), "shop"); })
      .Send(BuildErr(1008, "Can't drop database 'shop'; database doesn't exist"));
  srv.ExpectCommand(tarn::COM_DEBUG, [](const TBytes& d) { EXPECT_TRUE(d.empty()); }).Send(BuildEOF());
  srv.ExpectCommand(tarn::COM_STATISTICS, [](const TBytes& d) { EXPECT_TRUE(d.empty()); })
      .Send(Bytes("Uptime: 42  Threads: 1  Questions: 7"));
  // The second statistics reply is a single zero byte instead of text; stat() must then return an
  // empty string and set an error number.
  srv.ExpectCommand(tarn::COM_STATISTICS).Send(Bytes({0x00}));
  // The process list comes back as a normal text result: column count, one definition, end marker,
  // one row, end marker.
  srv.ExpectCommand(tarn::COM_PROCESS_INFO, [](const TBytes& d) { EXPECT_TRUE(d.empty()); })
      .Send(Bytes({1}))
      .Send(processCol)
      .Send(BuildEOF())
      .Send(TextRow({"42"}))
      .Send(BuildEOF());
  // The id 0x12345678 has four different bytes, so a wrong byte order would show: the lowest byte,
  // 0x78, goes first.
  srv.ExpectCommand(tarn::COM_PROCESS_KILL, [](const TBytes& d) { EXPECT_EQ(d, Bytes({0x78, 0x56, 0x34, 0x12})); })
      .Send(BuildOK());
  srv.ExpectCommand(tarn::COM_PING, [](const TBytes& d) { EXPECT_TRUE(d.empty()); }).Send(BuildOK());
  // The test makes no Close call after Shutdown, so the COM_QUIT expected here has to come from
  // Shutdown itself, which also leaves the client disconnected.
  srv.ExpectCommand(tarn::COM_SHUTDOWN, [](const TBytes& d) { EXPECT_TRUE(d.empty()); })
      .Send(BuildEOF())
      .ExpectCommand(tarn::COM_QUIT)
      .ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port()));
  EXPECT_TRUE(c->Refresh(tarn::REFRESH_GRANT | tarn::REFRESH_TABLES | tarn::REFRESH_HOSTS)) << c->GetLastError();
  EXPECT_TRUE(c->CreateDb("shop \xC3\xA9")) << c->GetLastError();
  EXPECT_FALSE(c->DropDb("shop"));
  EXPECT_EQ(c->GetLastErrorNo(), 1008u);
  EXPECT_TRUE(c->DumpDebugInfo()) << c->GetLastError();
  EXPECT_EQ(c->stat(), "Uptime: 42  Threads: 1  Questions: 7");
  EXPECT_EQ(c->stat(), "");  // a reply without text
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_WRONG_HOST_INFO);
  TResult p(c->list_processes());
  ASSERT_NE(p, nullptr) << c->GetLastError();
  ASSERT_EQ(p->RecordCount(), 1);
  p->First();
  EXPECT_EQ(Text(p->FieldValue(0)), "42");
  EXPECT_TRUE(c->Kill(0x12345678)) << c->GetLastError();
  EXPECT_TRUE(c->Ping());
  EXPECT_TRUE(c->Shutdown()) << c->GetLastError();
  EXPECT_FALSE(c->GetConnected());
  srv.Finish();
}

TEST(HostileFake, LocalInfileGoesInChunksOf61440BytesAndAnEmptyPacket) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const std::string path = "/tmp/tarn_hostile_infile_" + std::to_string(::getpid()) + ".bin";
  // 122881 is 2 * 61440 + 1, so the file needs two full chunks and a third of a single byte.
  TBytes content(122881);
  // i * 31 alone repeats every 256 bytes, and 61440 is a multiple of 256, so the two full chunks
  // would be identical. Adding i / 256 shifts the second chunk by 240 at each offset, so a chunk
  // sent twice or out of order fails the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<Byte>((i * 31 + i / 256) & 0xFF);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    // Closing flushes the buffered bytes, so the whole content is in the file before the client
    // opens it.
    std::fclose(f);
  }
  const TBytes first(content.begin(), content.begin() + 61440);
  const TBytes second(content.begin() + 61440, content.begin() + 122880);
  const TBytes last(content.begin() + 122880, content.end());
  TFakeServer srv;
  ScriptLogin(srv);
  // The client must answer the file request with the three chunks and then an empty packet, which
  // marks the end of the file. Only after that does the server send its OK.
  srv.ExpectCommand(tarn::COM_QUERY)
      .Send(BuildLocalInfileRequest(path))
      .ExpectPayload(first)
      .ExpectPayload(second)
      .ExpectPayload(last)
      .ExpectPayload({})
      .Send(BuildOK(3, 0, tarn::SERVER_STATUS_AUTOCOMMIT, 0, "Records: 3  Deleted: 0  Skipped: 0  Warnings: 0"));
  srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port(), tarn::CLIENT_LOCAL_FILES));
  bool ok = false;
  TResult r(c->Query("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE t", true, ok));
  EXPECT_TRUE(ok) << c->GetLastError();
  // The count comes from the OK packet (3), not from anything in the file, which holds no real
  // rows.
  EXPECT_EQ(c->GetAffectedRows(), 3);
  c->Close();
  srv.Finish();
  std::remove(path.c_str());
}

// ---- hostile text results -----------------------------------------------------------------------

namespace {

// Eight bytes of a length near 2^64, or with the top bit set.
TBytes Len8(uint64_t V) {
  // 0xFE announces an eight-byte length, lowest byte first. Len8(~0ull) is thus 0xFE followed by
  // eight 0xFF bytes.
  TBytes b = {0xFE};
  PutInt(b, V, 8);
  return b;
}

struct THostileReply {
  const char* What;
  std::vector<TBytes> Packets;  // after the COM_QUERY
};

// Counts that are cut short or far too large. Some are picked to look harmless once narrowed: 2^32
// becomes 0 in 32 bits and 65536 becomes 0 in 16 bits, while a set top bit turns negative in a
// signed 64-bit value.
std::vector<THostileReply> HostileHeaders() {
  return {
      {"column count NULL", {Bytes({0xFB})}},
      {"column count 0xFC cut", {Bytes({0xFC, 0x01})}},
      {"column count 0xFD cut", {Bytes({0xFD, 0x01, 0x00})}},
      {"column count 2^64-1", {Len8(~0ull)}},
      {"column count with the top bit", {Len8(0x8000000000000001ull)}},
      {"column count 2^32", {Len8(0x100000000ull)}},
      {"column count 65536", {Bytes({0xFD, 0x00, 0x00, 0x01})}},
  };
}

std::vector<THostileReply> HostileDefinitions() {
  // Just the three bytes "def" follow the prefix, whatever length it claims; 0xFC 0xFF 0x7F, for
  // example, claims 32767.
  auto withCatalog = [](const TBytes& Prefix) {
    TBytes b = Prefix;
    b.insert(b.end(), {'d', 'e', 'f'});
    return b;
  };
  TBytes shortBlock;
  for (const char* s : {"def", "db", "t", "t", "a", "a"}) PutLenEncString(shortBlock, Bytes(s));
  // All nine announced bytes are present, so nothing runs past the packet. The fault is that the
  // block ends before the decimals, short of the twelve bytes a definition needs.
  shortBlock.insert(shortBlock.end(), {0x09, 33, 0, 11, 0, 0, 0, 3, 0, 0});
  TBytes blockPastEnd;
  for (const char* s : {"def", "db", "t", "t", "a", "a"}) PutLenEncString(blockPastEnd, Bytes(s));
  // The reverse case: the block announces twelve bytes and the packet ends after five.
  blockPastEnd.insert(blockPastEnd.end(), {0x0C, 33, 0, 11, 0, 0});
  TBytes defaultPastEnd = ColumnDef("a", 3);
  // The definition itself is complete; the extra default after it claims 0x1000 = 4096 bytes and
  // brings one.
  defaultPastEnd.insert(defaultPastEnd.end(), {0xFC, 0x00, 0x10, 'x'});
  TBytes defaultHuge = ColumnDef("a", 3);
  const TBytes huge = Len8(~0ull);
  defaultHuge.insert(defaultHuge.end(), huge.begin(), huge.end());
  const TBytes eof = BuildEOF();
  return {
      {"catalog length past the payload", {Bytes({1}), withCatalog({0xFC, 0xFF, 0x7F}), eof}},
      {"catalog length 2^64-1", {Bytes({1}), withCatalog(Len8(~0ull)), eof}},
      {"catalog length 2^63", {Bytes({1}), withCatalog(Len8(0x8000000000000000ull)), eof}},
      {"catalog length 0xFD cut", {Bytes({1}), Bytes({0xFD, 0x01})}},
      {"database prefix 0xFF", {Bytes({1}), Bytes({0x03, 'd', 'e', 'f', 0xFF, 'd', 'b'}), eof}},
      {"block of 9 bytes", {Bytes({1}), shortBlock, eof}},
      {"block past the payload", {Bytes({1}), blockPastEnd, eof}},
      {"default past the payload", {Bytes({1}), defaultPastEnd, eof}},
      {"default length 2^64-1", {Bytes({1}), defaultHuge, eof}},
      {"end of rows in place of a definition", {Bytes({2}), ColumnDef("a", 3), eof, eof}},
      {"a row in place of the end of definitions", {Bytes({1}), ColumnDef("a", 3), TextRow({"1"})}},
  };
}

std::vector<THostileReply> HostileRows() {
  const std::vector<TBytes> head = {Bytes({2}), ColumnDef("a", 253), ColumnDef("b", 253), BuildEOF()};
  // A good row goes ahead of the bad one, so in the modes that read gradually the failure can
  // appear after Query has already succeeded.
  auto with = [&](const TBytes& Row) {
    std::vector<TBytes> p = head;
    p.push_back(TextRow({"ok", "ok"}));
    p.push_back(Row);
    p.push_back(BuildEOF());
    return p;
  };
  auto cat = [](std::initializer_list<TBytes> Parts) { return Concat(Parts); };
  // Where a bad prefix belongs to the second column, a valid first value precedes it. That matters
  // for 0xFF, which as the first byte of the packet would announce a server error, not a bad
  // length.
  return {
      {"length past the payload", with(cat({Bytes({0x02, 'h', 'i'}), Bytes({0xFC, 0x00, 0x01, 'x', 'y'})}))},
      {"length 2^64-1", with(cat({Len8(~0ull), Bytes("xy")}))},
      {"length 2^63", with(cat({Len8(0x8000000000000000ull), Bytes("xy")}))},
      {"length 2^32", with(cat({Len8(0x100000000ull), Bytes("xy")}))},
      {"length 0xFD past the payload", with(cat({Bytes({0x01, 'a'}), Bytes({0xFD, 0xFF, 0xFF, 0xFF, 'z'})}))},
      {"0xFC prefix cut", with(cat({Bytes({0x01, 'a'}), Bytes({0xFC, 0x05})}))},
      {"0xFE prefix cut in a long packet", with(cat({Bytes({0x07, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}), Bytes({0xFE, 0x01, 0x02})}))},
      {"prefix 0xFF", with(cat({Bytes({0x01, 'a'}), Bytes({0xFF, 'b', 'c', 'd', 'e', 'f', 'g'})}))},
      {"one value for two columns", with(cat({Bytes({0x07, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})}))},
      {"bytes after the last value", with(cat({TextRow({"a", "b"}), Bytes({'!', '!', '!', '!', '!'})}))},
      {"rows never end", [&] {
         // No end marker follows the row. RunHostileQuery closes the connection after the last
         // packet, and the client must report that as an error, not as the end of the data.
         std::vector<TBytes> p = head;
         p.push_back(TextRow({"a", "b"}));
         return p;
       }()},
  };
}

// The modes map to two settings: row by row passes false as the second argument of Query, the
// others pass true, and fetch on demand also turns on SetFetchOnDemand.
enum TReadMode { rmStored, rmRowByRow, rmFetchOnDemand };
const char* ModeName(TReadMode M) {
  return M == rmStored ? "stored" : M == rmRowByRow ? "row by row" : "fetch on demand";
}

// Runs the query against Reply and reads every row the client hands out.
void RunHostileQuery(const THostileReply& K, TReadMode Mode) {
  SCOPED_TRACE(std::string(K.What) + ", " + ModeName(Mode));
  TFakeServer srv;
  ScriptLogin(srv);
  srv.ExpectCommand(tarn::COM_QUERY);
  for (const TBytes& p : K.Packets) srv.Send(p);
  srv.Close();
  srv.Start();
  auto c = NewClient();
  // A failed ASSERT leaves just this helper, so the calling loop still goes on to its next case.
  ASSERT_TRUE(Login(*c, srv.Port()));
  c->SetFetchOnDemand(Mode == rmFetchOnDemand);
  // One row per fetch is the smallest step, so fetch on demand has to return to the connection
  // between the good row and the bad one.
  c->SetFetchRows(1);
  // Starts as true so that Query must actively clear it to report a failure.
  bool ok = true;
  TResult r(c->Query("SELECT a, b FROM t", Mode != rmRowByRow, ok));
  bool failed = !ok;
  // The error may surface in Query or later while reading, and either counts. If Query reports
  // success but returns no result, failed stays false and the check below fails.
  if (ok && r) {
    if (Mode == rmRowByRow) {
      while (!r->Eof()) r->Next();
    } else {
      // Moving to the last row makes the client fetch whatever is still unread, which is where
      // fetch on demand meets the bad packet.
      r->Last();
    }
    failed = r->GetHadErrors();
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(c->GetLastErrorNo(), 0u);
  EXPECT_FALSE(c->GetLastError().empty());
  // Out of step: the connection is closed, never reused.
  EXPECT_FALSE(c->GetConnected());
  r.reset();
  c->Close();
  srv.Finish(10000, false);
}

}  // namespace

TEST(HostileFake, HostileResultHeadersAreAClientError) {
  for (const THostileReply& k : HostileHeaders()) RunHostileQuery(k, rmStored);
}

TEST(HostileFake, HostileColumnDefinitionsAreAClientError) {
  for (const THostileReply& k : HostileDefinitions()) RunHostileQuery(k, rmStored);
}

TEST(HostileFake, HostileTextRowsAreAClientErrorInEveryReadingMode) {
  for (const THostileReply& k : HostileRows())
    for (TReadMode m : {rmStored, rmRowByRow, rmFetchOnDemand}) RunHostileQuery(k, m);
}

// The counterpart of the cases above: an error packet is a legal way to end the rows, so the
// client must report it and keep the connection.
TEST(HostileFake, AnErrorPacketAmongTheRowsEndsTheResultInStep) {
  for (TReadMode m : {rmStored, rmRowByRow, rmFetchOnDemand}) {
    SCOPED_TRACE(ModeName(m));
    TFakeServer srv;
    ScriptLogin(srv);
    srv.ExpectCommand(tarn::COM_QUERY)
        .Send(Bytes({1}))
        .Send(ColumnDef("a", 253))
        .Send(BuildEOF())
        .Send(TextRow({"one"}))
        .Send(BuildErr(1317, "Query execution was interrupted", "70100"));
    srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
    srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    c->SetFetchOnDemand(m == rmFetchOnDemand);
    c->SetFetchRows(1);
    bool ok = true;
    TResult r(c->Query("SELECT a FROM t", m != rmRowByRow, ok));
    if (ok && r) {
      if (m == rmRowByRow) {
        while (!r->Eof()) r->Next();
      } else {
        r->Last();
      }
      EXPECT_TRUE(r->GetHadErrors());
    }
    EXPECT_EQ(c->GetLastErrorNo(), 1317u);
    EXPECT_EQ(c->GetLastError(), "Query execution was interrupted");
    // The result is released before the next command, so an unbuffered one no longer occupies the
    // connection.
    r.reset();
    // The ping shows that the client read exactly up to the error packet. With reconnect off, it
    // cannot succeed through a fresh connection.
    EXPECT_TRUE(c->Ping()) << c->GetLastError();
    c->Close();
    srv.Finish();
  }
}

// ---- hostile binary rows --------------------------------------------------------------------------

TEST(HostileFake, HostileBinaryRowsAreAClientError) {
  struct Case {
    const char* What;
    Byte Type;
    // Starts with a zero byte and a one-byte NULL bitmap, which is enough for a single column; the
    // value follows. Some rows are cut short, while others have all their bytes but a length the
    // type does not allow: the datetime of 5 bytes is complete, yet the format knows 0, 4, 7 and
    // 11. In the TINY row with trailing bytes, 0x05 is the value and five bytes are left over.
    TBytes Row;
  } cases[] = {
      {"string length past the payload", tarn::MYSQL_TYPE_VAR_STRING, Bytes({0x00, 0x00, 0xFC, 0x00, 0x02, 'a'})},
      {"string length 2^64-1", tarn::MYSQL_TYPE_VAR_STRING, Concat({Bytes({0x00, 0x00}), Len8(~0ull), Bytes("abc")})},
      {"string length 2^63", tarn::MYSQL_TYPE_BLOB, Concat({Bytes({0x00, 0x00}), Len8(0x8000000000000000ull), Bytes("a")})},
      {"string length 2^32", tarn::MYSQL_TYPE_BLOB, Concat({Bytes({0x00, 0x00}), Len8(0x100000000ull), Bytes("a")})},
      {"string prefix 0xFB", tarn::MYSQL_TYPE_NEWDECIMAL, Bytes({0x00, 0x00, 0xFB, '1', '2', '3', '4', '5', '6'})},
      {"string prefix 0xFF", tarn::MYSQL_TYPE_VAR_STRING, Bytes({0x00, 0x00, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f'})},
      {"0xFD prefix cut", tarn::MYSQL_TYPE_VAR_STRING, Bytes({0x00, 0x00, 0xFD, 0x01})},
      {"datetime of 11 bytes, 3 sent", tarn::MYSQL_TYPE_DATETIME, Bytes({0x00, 0x00, 0x0B, 0xE8, 0x07, 0x02})},
      {"datetime of 255 bytes", tarn::MYSQL_TYPE_DATETIME, Bytes({0x00, 0x00, 0xFF, 0xE8, 0x07, 0x02, 0x1D})},
      {"datetime of 5 bytes", tarn::MYSQL_TYPE_DATETIME, Bytes({0x00, 0x00, 0x05, 0xE8, 0x07, 0x02, 0x1D, 0x01})},
      {"time of 12 bytes, 8 sent", tarn::MYSQL_TYPE_TIME, Bytes({0x00, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x03, 0x04})},
      {"time of 3 bytes", tarn::MYSQL_TYPE_TIME, Bytes({0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00})},
      {"bigint of 7 bytes", tarn::MYSQL_TYPE_LONGLONG, Bytes({0x00, 0x00, 1, 2, 3, 4, 5, 6, 7})},
      {"double of 7 bytes", tarn::MYSQL_TYPE_DOUBLE, Bytes({0x00, 0x00, 1, 2, 3, 4, 0, 0, 0})},
      {"bytes after the last value", tarn::MYSQL_TYPE_TINY, Bytes({0x00, 0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A})},
      {"no bitmap", tarn::MYSQL_TYPE_TINY, Bytes({0x00})},
      {"a first byte other than 0", tarn::MYSQL_TYPE_TINY, Bytes({0x01, 0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A})},
      {"a type without a binary form", 0xF0, Bytes({0x00, 0x00, 0x01, 'a'})},
  };
  for (bool stored : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.What) + (stored ? ", stored" : ", row by row"));
      TFakeServer srv;
      ScriptLogin(srv);
      // Prepare and its definition are well formed, and execute repeats the same column type, so
      // the row is the one thing wrong in the exchange.
      srv.ExpectCommand(tarn::COM_PREPARE)
          .Send(PrepareOK(5, 1, 0))
          .Send(ColumnDef("v", k.Type))
          .Send(BuildEOF())
          .ExpectCommand(tarn::COM_EXECUTE)
          .Send(Bytes({0x01}))
          .Send(ColumnDef("v", k.Type))
          .Send(BuildEOF())
          .Send(k.Row)
          .Send(BuildEOF())
          .Close();
      srv.Start();
      auto c = NewClient();
      ASSERT_TRUE(Login(*c, srv.Port()));
      bool ok = false;
      TResult r(tarn::PrepareQuery(*c, "SELECT v FROM t", ok));
      ASSERT_TRUE(ok && r) << c->GetLastError();
      // Fills the same result object that PrepareQuery returned. In stored mode the rows are read
      // inside this call, so a bad row has to show up in ok.
      tarn::GetPrepareQuery(*c, *r, stored, nullptr, ok);
      bool failed = !ok;
      if (ok && !stored) {
        // One Next comes before the first Eof test, so a row is requested even if Eof already
        // holds at this point.
        r->Next();
        while (!r->Eof()) r->Next();
        failed = r->GetHadErrors();
      }
      EXPECT_TRUE(failed);
      EXPECT_NE(c->GetLastErrorNo(), 0u);
      EXPECT_FALSE(c->GetConnected());
      if (stored) {
        // The damaged row must not be left behind as a record.
        EXPECT_EQ(r->RecordCount(), 0);
      }
      r.reset();
      c->Close();
      srv.Finish(10000, false);
    }
  }
}

TEST(HostileFake, HostileExecuteHeadersAreAClientError) {
  // The last two replies both say 65536, once in eight bytes and once in three, so the limit must
  // apply to the value and not to its encoding.
  const std::vector<TBytes> replies = {
      Bytes({0xFB}), Bytes({0xFC, 0x01}), Len8(~0ull), Len8(0x10000ull), Bytes({0xFD, 0x00, 0x00, 0x01}),
  };
  for (const TBytes& reply : replies) {
    SCOPED_TRACE(Hex(reply));
    TFakeServer srv;
    ScriptLogin(srv);
    // The statement has no columns and no parameters, so no definitions follow the prepare reply
    // and execute comes next.
    srv.ExpectCommand(tarn::COM_PREPARE).Send(PrepareOK(5, 0, 0)).ExpectCommand(tarn::COM_EXECUTE).Send(reply);
    srv.Close();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    bool ok = false;
    TResult r(tarn::PrepareQuery(*c, "SELECT 1", ok));
    ASSERT_TRUE(ok && r);
    tarn::GetPrepareQuery(*c, *r, true, nullptr, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(c->GetLastErrorNo(), 0u);
    EXPECT_FALSE(c->GetConnected());
    r.reset();
    c->Close();
    srv.Finish(10000, false);
  }
}

TEST(HostileFake, MalformedOKPacketsAreAClientError) {
  // Row counts that run past the packet: the reply cannot be trusted.
  const std::vector<TBytes> replies = {
      Bytes({0x00, 0xFC, 0x01}), Bytes({0x00, 0x01, 0xFD, 0x01, 0x02}), Bytes({0x00, 0xFE, 0x01, 0x02, 0x03}),
  };
  // The same broken packets go through both the plain query and the execute path. In 00 01 FD 01
  // 02, for example, the affected rows read correctly as 1, but the next number needs three bytes
  // and has two.
  for (bool prepared : {false, true}) {
    for (const TBytes& reply : replies) {
      SCOPED_TRACE(Hex(reply) + (prepared ? ", execute" : ", query"));
      TFakeServer srv;
      ScriptLogin(srv);
      // The prepare reply is valid, so in the prepared case the broken packet is the answer to
      // execute alone.
      if (prepared) srv.ExpectCommand(tarn::COM_PREPARE).Send(PrepareOK(5, 0, 0)).ExpectCommand(tarn::COM_EXECUTE);
      else srv.ExpectCommand(tarn::COM_QUERY);
      srv.Send(reply).Close();
      srv.Start();
      auto c = NewClient();
      ASSERT_TRUE(Login(*c, srv.Port()));
      bool ok = true;
      TResult r;
      if (prepared) {
        r.reset(tarn::PrepareQuery(*c, "UPDATE t SET a = 1", ok));
        ASSERT_TRUE(ok && r);
        tarn::GetPrepareQuery(*c, *r, true, nullptr, ok);
      } else {
        r.reset(c->Query("UPDATE t SET a = 1", true, ok));
      }
      EXPECT_FALSE(ok);
      EXPECT_NE(c->GetLastErrorNo(), 0u);
      EXPECT_FALSE(c->GetConnected());
      r.reset();
      c->Close();
      srv.Finish(10000, false);
    }
  }
}
