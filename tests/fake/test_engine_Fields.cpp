// Column metadata the real server does not send, through the engine's
// handles: a JSON column of type 245 (read as a memo), and column lengths
// that understate the values (every value arrives whole, and no slot is
// written past its end).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/uWyreClient.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"

using namespace tarn_test;
using tarn::Integer;
using tarn::Int64;
using tarn::TNativeConnect;
using tarn::TNativeDataSet;

namespace {

// A column definition in the 4.1 form.
TBytes Column(const String& Name, Byte Type, Cardinal Length, Word Flags, Word Charset) {
  return BuildColumnDef({.Name = Name, .Type = Type, .Length = Length, .Flags = Flags,
                         .Charset = Charset, .Db = "d", .Table = "t"});
}

TBytes Row(const std::vector<const char*>& Values) { return BuildTextRow(Values); }

class EngineFieldsFake : public ::testing::Test {
 protected:
  TFakeServer srv;
  std::unique_ptr<TNativeConnect> conn;

  // Logs a client in, in UTF-8 mode, and gives it to a handle.
  void Connect() {
    srv.Start();
    auto c = std::make_unique<tarn::TMysqlClient>();
    c->SetConnectTimeout(2);
    c->setfcompress(false);
    c->SetReconnect(false);
    ASSERT_TRUE(c->Connect("127.0.0.1", "tarn", "secret", "", srv.Port(), "", false, 0));
    c->SetUtf8Used(true);
    c->SetCodec(tarn::TTextCodec::Utf8());
    conn = std::make_unique<TNativeConnect>(tarn::TConnectOptions());
    conn->FHandle = std::move(c);
    conn->FLoggin = true;
  }

  std::unique_ptr<TNativeDataSet> Open(const String& SQL) {
    TNativeDataSet* h = nullptr;
    conn->QueryAlloc(h, "t");
    std::unique_ptr<TNativeDataSet> cur(h);
    conn->QueryPrepare(h, SQL);
    cur->OpenTable();
    return cur;
  }

  void Script(const std::vector<TBytes>& Columns, const std::vector<TBytes>& Rows) {
    ScriptLogin(srv);
    srv.ExpectCommand(tarn::COM_QUERY);
    TBytes count;
    PutLenEnc(count, Columns.size());
    srv.Send(count);
    for (const TBytes& c : Columns) srv.Send(c);
    srv.Send(BuildEOF());
    for (const TBytes& r : Rows) srv.Send(r);
    srv.Send(BuildEOF());
  }

  void TearDown() override {
    if (conn && conn->FHandle) conn->FHandle->Close();
    srv.Finish(10000, false);
  }
};

TEST_F(EngineFieldsFake, JsonOfType245IsAMemo) {
  const std::string json = "{\"a\": [1, \"\xE2\x82\xAC\"]}";  // 17 bytes
  // As MySQL sends JSON: type 245, BLOB and BINARY flags, binary character set.
  Script({Column("id", tarn::MYSQL_TYPE_LONG, 11, 0x1003, 63), Column("j", tarn::MYSQL_TYPE_JSON, 4294967295u, 0x90, 63)},
         {Row({"1", json.c_str()}), Row({"2", nullptr})});
  Connect();
  auto cur = Open("SELECT id, j FROM t");
  ASSERT_TRUE(cur->FOpen);
  const tarn::TMySQLField* f = cur->GetNativeFields()->GetField(2);
  EXPECT_EQ(f->FDesc.iFldType, tarn::fldBLOB);
  EXPECT_EQ(f->FDesc.iSubType, tarn::fldstMEMO);

  std::vector<uint8_t> buf(static_cast<size_t>(cur->GetWorkBufferSize()), 0xEE);
  cur->GetNextRecord(tarn::dbiNOLOCK, buf.data(), nullptr);
  const uint8_t* area = buf.data() + f->FDesc.iOffset + 1;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(area[i], 0) << i;
  Integer size = 0;
  cur->GetBlobSize(buf.data(), 2, size);
  EXPECT_EQ(size, 17);
  std::string out(32, '\0');
  Integer read = 0;
  cur->GetBlob(buf.data(), 2, 0, 32, out.data(), read);
  out.resize(static_cast<size_t>(read));
  EXPECT_EQ(out, json);

  cur->GetNextRecord(tarn::dbiNOLOCK, buf.data(), nullptr);
  cur->GetBlobSize(buf.data(), 2, size);
  EXPECT_EQ(size, 0);
  bool isNull = false;
  cur->GetField(2, buf.data(), nullptr, isNull);
  EXPECT_TRUE(isNull);
}

TEST_F(EngineFieldsFake, LengthsThatUnderstateTheValues) {
  // A VARCHAR said to hold 2 bytes, a VARBINARY of 1, an ENUM-less CHAR of 1
  // and an INT of width 1, each sent with a longer value, and a neighbour
  // after each.
  Script({Column("s", tarn::MYSQL_TYPE_VAR_STRING, 2, 0, 45), Column("n1", tarn::MYSQL_TYPE_LONG, 11, 0, 63),
          Column("b", tarn::MYSQL_TYPE_VAR_STRING, 1, 0x80, 63), Column("n2", tarn::MYSQL_TYPE_LONG, 11, 0, 63),
          Column("c", tarn::MYSQL_TYPE_STRING, 1, 0, 45), Column("i", tarn::MYSQL_TYPE_LONG, 1, 0, 63)},
         {Row({"abcdefghij", "7", "\x01\x02\x03\x04\x05", "8", "\xE2\x82\xAC\xE2\x82\xAC", "123456789"})});
  Connect();
  auto cur = Open("SELECT * FROM t");
  ASSERT_TRUE(cur->FOpen);
  std::vector<uint8_t> buf(static_cast<size_t>(cur->GetWorkBufferSize()), 0xEE);
  cur->GetNextRecord(tarn::dbiNOLOCK, buf.data(), nullptr);
  auto slot = [&](Integer k) {
    const tarn::TMySQLField* f = cur->GetNativeFields()->GetField(k);
    return buf.data() + f->FDesc.iOffset + k;  // behind the flag byte
  };
  // A text slot: its 16-bit length, then the bytes.
  auto text = [&](Integer k) {
    uint16_t n = 0;
    std::memcpy(&n, slot(k), 2);
    return std::string(reinterpret_cast<const char*>(slot(k)) + 2, n);
  };
  EXPECT_EQ(text(1), "abcdefghij");
  // The bytes keep their length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(3)), 7),
            std::string("\x05\0\x01\x02\x03\x04\x05", 7));
  EXPECT_EQ(text(5), "\xE2\x82\xAC\xE2\x82\xAC");
  Int64 v = 0;
  std::memcpy(&v, slot(2), 8);
  EXPECT_EQ(v, 7);
  std::memcpy(&v, slot(4), 8);
  EXPECT_EQ(v, 8);
  std::memcpy(&v, slot(6), 8);
  EXPECT_EQ(v, 123456789);

  // The field buffers as the dataset sizes them from the descriptors.
  std::vector<uint8_t> dest(256, 0xEE);
  bool blank = true;
  cur->GetField(1, buf.data(), dest.data(), blank);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.data())), "abc");  // 10 units / 3
  cur->GetField(5, buf.data(), dest.data(), blank);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.data())), "\xE2\x82\xAC\xE2\x82\xAC");
}

}  // namespace
