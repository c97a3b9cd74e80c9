// Every column type of the server read through the text protocol and through
// a prepared statement in the binary protocol. Each value is checked against
// the text the server itself prints for it (taken from the server's own
// command-line client once, or fixed by the type's definition), so both
// protocols must give the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::Server;

namespace {

using Cell = std::optional<std::string>;
// An empty optional stands for SQL NULL, so a NULL never compares equal to a cell that holds the
// empty string; the enum, set and char cases rely on that difference.
const Cell kNull = std::nullopt;

// Bytes 0..255 in order.
std::string AllBytes() {
  std::string s;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

std::string HexOf(const std::string& S) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  // The bytes are taken as unsigned so that one above 0x7F can't turn into a negative index: 0xF0
  // gives indexes 15 and 0, hence "F0". The digits are upper case to match what the server's HEX()
  // prints.
  for (unsigned char c : S) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Raw bytes from a hex text written by hand.
std::string Unhex(const std::string& H) {
  std::string s;
  // Each pair of digits becomes one byte, so "3F" gives 63. A single digit left at the end is
  // dropped, and the test i + 1 < size also keeps an empty text out of the loop.
  for (size_t i = 0; i + 1 < H.size(); i += 2) s += static_cast<char>(std::stoi(H.substr(i, 2), nullptr, 16));
  return s;
}

// The literal is pasted into the SQL as it stands, so it brings its own quotes and escapes, while
// Expected holds plain bytes after the server's conversion: '1.5' in a DECIMAL(5,2) comes back as
// 1.50.
struct TValue {
  std::string Literal;  // as written in the INSERT
  Cell Expected;        // the value's bytes as the server sends them in a text result
};

// Name becomes part of the table name t_<Name>, so it must be unique and valid without quoting.
// The position of a value in Values decides its row key, so the order here is the order the tests
// expect back.
struct TTypeCase {
  const char* Name;
  const char* Column;
  std::vector<TValue> Values;
};

// A POINT in the server's internal form: SRID (4 bytes LE), then WKB (byte
// order 1, type 1, x and y as little-endian doubles).
const std::string kPoint12 = Unhex("00000000" "01" "01000000" "000000000000F03F" "0000000000000040");

// The tables are filled from this list, and the tests call it again to know what to expect, so it
// must give the same cases in the same order at each call. Several literals are meant to be
// converted on the way in: 2 picks the second ENUM member, and 7 sets the three lowest bits of the
// SET, giving all its members.
std::vector<TTypeCase> Cases() {
  const std::string all = AllBytes();
  // A hexadecimal literal carries the zero byte, quotes and backslashes among the 256 values
  // without any escaping or character set conversion.
  const std::string allHex = "x'" + HexOf(all) + "'";
  return {
      {"tiny", "TINYINT", {{"-128", "-128"}, {"127", "127"}, {"0", "0"}, {"NULL", kNull}}},
      {"tiny_u", "TINYINT UNSIGNED", {{"0", "0"}, {"255", "255"}}},
      {"small", "SMALLINT", {{"-32768", "-32768"}, {"32767", "32767"}}},
      {"small_u", "SMALLINT UNSIGNED", {{"65535", "65535"}}},
      {"medium", "MEDIUMINT", {{"-8388608", "-8388608"}, {"8388607", "8388607"}}},
      {"medium_u", "MEDIUMINT UNSIGNED", {{"16777215", "16777215"}}},
      {"int", "INT", {{"-2147483648", "-2147483648"}, {"2147483647", "2147483647"}}},
      {"int_u", "INT UNSIGNED", {{"4294967295", "4294967295"}, {"0", "0"}}},
      {"big", "BIGINT",
       {{"-9223372036854775808", "-9223372036854775808"}, {"9223372036854775807", "9223372036854775807"}}},
      {"big_u", "BIGINT UNSIGNED",
       {{"18446744073709551615", "18446744073709551615"}, {"9223372036854775808", "9223372036854775808"}}},
      {"zerofill", "SMALLINT(5) UNSIGNED ZEROFILL", {{"7", "00007"}, {"65535", "65535"}}},
      // BIT values are sent as their big-endian bytes, as wide as the column.
      {"bit1", "BIT(1)", {{"b'1'", std::string("\x01", 1)}, {"b'0'", std::string("\x00", 1)}}},
      {"bit9", "BIT(9)", {{"b'101010101'", std::string("\x01\x55", 2)}, {"b'0'", std::string("\x00\x00", 2)}}},
      {"bit64", "BIT(64)",
       {{"b'1" + std::string(63, '0') + "'", std::string("\x80\0\0\0\0\0\0\0", 8)},
        {"18446744073709551615", std::string(8, '\xFF')}}},
      {"decimal", "DECIMAL(65,30)",
       {{"99999999999999999999999999999999999.999999999999999999999999999999",
         "99999999999999999999999999999999999.999999999999999999999999999999"},
        {"-0.000000000000000000000000000001", "-0.000000000000000000000000000001"},
        {"0", "0.000000000000000000000000000000"}}},
      {"decimal52", "DECIMAL(5,2)", {{"-999.99", "-999.99"}, {"1.5", "1.50"}, {"0", "0.00"}}},
      {"float", "FLOAT",
       {{"3.4028234e38", "3.40282e38"},
        {"-1.17549435e-38", "-1.17549e-38"},
        {"0.1", "0.1"},
        {"16777216", "16777200"},
        {"1e-10", "0.0000000001"},
        {"-0.0", "0"}}},
      {"double", "DOUBLE",
       {{"-1.7976931348623157e308", "-1.7976931348623157e308"},
        {"5e-324", "5e-324"},
        {"0.1", "0.1"},
        {"1e15", "1e15"},
        {"1e16", "1e16"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"}}},
      {"date", "DATE",
       {{"'1000-01-01'", "1000-01-01"}, {"'9999-12-31'", "9999-12-31"}, {"'0000-00-00'", "0000-00-00"},
        {"'2024-02-29'", "2024-02-29"}}},
      {"time", "TIME",
       {{"'-838:59:59'", "-838:59:59"}, {"'838:59:59'", "838:59:59"}, {"'00:00:00'", "00:00:00"},
        {"'-00:00:01'", "-00:00:01"}}},
      {"time6", "TIME(6)",
       {{"'-838:59:59.000000'", "-838:59:59.000000"},
        {"'838:59:59.999999'", "838:59:59.999999"},
        {"'-00:00:00.000001'", "-00:00:00.000001"},
        {"'00:00:00'", "00:00:00.000000"},
        {"'-12:34:56.5'", "-12:34:56.500000"}}},
      {"datetime", "DATETIME",
       {{"'1000-01-01 00:00:00'", "1000-01-01 00:00:00"},
        {"'9999-12-31 23:59:59'", "9999-12-31 23:59:59"},
        {"'0000-00-00 00:00:00'", "0000-00-00 00:00:00"},
        {"'2024-02-29'", "2024-02-29 00:00:00"}}},
      {"datetime2", "DATETIME(2)",
       {{"'2024-02-29 01:02:03.40'", "2024-02-29 01:02:03.40"},
        {"'9999-12-31 23:59:59.99'", "9999-12-31 23:59:59.99"},
        {"'0000-00-00 00:00:00'", "0000-00-00 00:00:00.00"}}},
      {"datetime6", "DATETIME(6)",
       {{"'2024-02-29 13:14:15.000001'", "2024-02-29 13:14:15.000001"},
        {"'1000-01-01 00:00:00'", "1000-01-01 00:00:00.000000"}}},
      // The session's time zone is UTC (set at connect).
      {"timestamp", "TIMESTAMP NULL",
       {{"'1970-01-01 00:00:01'", "1970-01-01 00:00:01"},
        {"'2038-01-19 03:14:07'", "2038-01-19 03:14:07"},
        {"'0000-00-00 00:00:00'", "0000-00-00 00:00:00"},
        {"NULL", kNull}}},
      {"timestamp3", "TIMESTAMP(3) NULL",
       {{"'2038-01-19 03:14:07.999'", "2038-01-19 03:14:07.999"},
        {"'2024-02-29 12:00:00.5'", "2024-02-29 12:00:00.500"},
        {"'0000-00-00 00:00:00'", "0000-00-00 00:00:00.000"}}},
      {"year", "YEAR", {{"1901", "1901"}, {"2155", "2155"}, {"0", "0000"}, {"'69'", "2069"}, {"'70'", "1970"}}},
      {"char", "CHAR(5)", {{"'ab  '", "ab"}, {"'žluť'", "žluť"}, {"''", ""}}},
      {"varchar", "VARCHAR(40)",
       {{"'žluťoučký kůň'", "žluťoučký kůň"},
        {"'日本語テキスト'", "日本語テキスト"},
        {"'emoji \xF0\x9F\x98\x80 end'", "emoji \xF0\x9F\x98\x80 end"},
        {"'trailing  '", "trailing  "},
        {"''", ""}}},
      {"text", "TEXT",
       {{"'quote'' back\\\\slash\\nline'", "quote' back\\slash\nline"}, {"REPEAT('ř', 3000)", [] {
          // Each letter takes two bytes in UTF-8, so the value is 6000 bytes long. That is too
          // long for the protocol's one-byte length form and needs the two-byte one.
          std::string s;
          for (int i = 0; i < 3000; ++i) s += "ř";
          return s;
        }()}}},
      {"binary", "BINARY(4)", {{"'a'", std::string("a\0\0\0", 4)}, {"x'00FF0080'", std::string("\x00\xFF\x00\x80", 4)}}},
      {"varbinary", "VARBINARY(300)", {{allHex, all}, {"x''", ""}}},
      {"blob", "BLOB", {{allHex, all}, {"x'00'", std::string(1, '\0')}}},
      {"longblob", "LONGBLOB", {{"REPEAT(" + allHex + ", 300)", [&] {
          // 300 times 256 bytes is 76800, which is more than a BLOB holds and more than a two-byte
          // length can tell, so the three-byte length form is read too. The lambda runs while the
          // list is being built, so its reference to the local byte string is still valid.
          std::string s;
          for (int i = 0; i < 300; ++i) s += all;
          return s;
        }()}}},
      {"enum", "ENUM('a','bé','ccc')", {{"'bé'", "bé"}, {"'ccc'", "ccc"}, {"2", "bé"}, {"'zzz'", ""}}},
      {"set", "SET('x','y','ž')", {{"'x,ž'", "x,ž"}, {"'ž,y,x'", "x,y,ž"}, {"''", ""}, {"7", "x,y,ž"}}},
      {"json", "JSON",
       {{"'{\"a\": [1, 2], \"é\": null}'", "{\"a\": [1, 2], \"é\": null}"}, {"'[]'", "[]"}, {"'null'", "null"}}},
      {"geometry", "GEOMETRY", {{"ST_GeomFromText('POINT(1 2)')", kPoint12}}},
      {"point", "POINT", {{"POINT(1, 2)", kPoint12}}},
  };
}

// The type tables are made once for the suite and only read by the tests, so the tests may run in
// any order. Each test has its own connection in c, and no session state passes from one to the
// next.
class ClientTypes : public tarn_test::SchemaFixture {
 protected:
  static void SetUpTestSuite() {
    SchemaFixture::SetUpTestSuite();
    // Returning here leaves FTablesMade false. SetUp therefore looks for a skip or failure from
    // the base fixture before it asserts that flag.
    if (!Server().available || Schema().empty()) return;
    // One table per type, made once for the suite.
    auto c = Open();
    if (!c) return;
    for (const TTypeCase& k : Cases()) {
      std::string ins;
      // Keys count from 1 in the order of Values; for "tiny" the text becomes (1, -128), (2, 127),
      // (3, 0), (4, NULL). The tests' ORDER BY k then returns the rows in step with the expected
      // values.
      for (size_t i = 0; i < k.Values.size(); ++i)
        ins += (i ? ", (" : "(") + std::to_string(i + 1) + ", " + k.Values[i].Literal + ")";
      // The INSERT is tried only when the CREATE succeeded, and the first failure ends the setup
      // with the type's name and the server's message kept for SetUp to show.
      if (!Exec(*c, std::string("CREATE TABLE t_") + k.Name + " (k INT PRIMARY KEY, v " + k.Column + ")") ||
          !Exec(*c, std::string("INSERT INTO t_") + k.Name + " VALUES " + ins)) {
        FSetupError = std::string(k.Name) + ": " + c->GetLastError();
        return;
      }
    }
    // Set only once every table exists and is filled; after any earlier return each test stops at
    // the assertion in SetUp instead of failing on a missing table.
    FTablesMade = true;
  }

  void SetUp() override {
    SchemaFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(FTablesMade) << FSetupError;
    c = Open();
    ASSERT_TRUE(c);
  }

  // Static because the suite's setup needs a connection before any test object exists. A failure
  // is recorded as a test failure here or in Exec, and the caller gets null.
  static std::unique_ptr<TMysqlClient> Open() {
    auto c = std::make_unique<TMysqlClient>();
    c->SetConnectTimeout(5);
    c->setfcompress(false);
    if (!c->Connect(Server().host, Server().user, Server().password, Schema(),
                    static_cast<Cardinal>(Server().port), "", false, 0)) {
      ADD_FAILURE() << c->GetLastError();
      return nullptr;
    }
    c->SetUtf8Used(true);
    // The expected texts depend on these settings. utf8mb4 is needed for the four-byte emoji, UTC
    // for the TIMESTAMP values, and the empty sql_mode lets the server accept zero dates and store
    // the unknown ENUM value 'zzz' as an empty string instead of refusing them.
    if (!Exec(*c, "SET NAMES utf8mb4") || !Exec(*c, "SET time_zone = '+00:00'") ||
        !Exec(*c, "SET sql_mode = ''"))
      return nullptr;
    return c;
  }

  static bool Exec(TMysqlClient& C, const std::string& SQL) {
    bool ok = false;
    // The pointer is owned at once, so a result is freed even when the statement failed or its
    // rows are of no interest.
    std::unique_ptr<TMysqlResult> r(C.Query(SQL, true, ok));
    // The statement is cut to 200 characters because the binary literals alone run to more than
    // 500.
    EXPECT_TRUE(ok) << SQL.substr(0, 200) << ": " << C.GetLastError();
    return ok;
  }

  // The first column of every row of a stored result.
  static std::vector<Cell> Column(TMysqlResult& R, Integer I = 0) {
    std::vector<Cell> out;
    // Starting with First() lets the same stored result be read more than once, as the HEX test
    // does for its two columns.
    for (R.First(); !R.Eof(); R.Next()) {
      // A value is a four-byte length followed by that many bytes, and a null pointer means NULL.
      // An empty string therefore has a valid pointer and length 0. Going by the length, not a
      // terminator, keeps zero bytes inside BIT and BINARY values.
      const uint8_t* v = R.FieldValue(I);
      if (v == nullptr) out.push_back(kNull);
      else out.emplace_back(std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v)));
    }
    return out;
  }

  // The hexadecimal form shows what the plain text hides, such as zero bytes or trailing spaces.
  static std::string Show(const Cell& V) { return V ? "'" + *V + "' (" + HexOf(*V) + ")" : "NULL"; }

  static void ExpectValues(const TTypeCase& K, const std::vector<Cell>& Got, const char* Protocol) {
    // The sizes must agree before the loop uses Got's positions to index Values. The assertion
    // leaves only this function, so the calling test goes on with the next type.
    ASSERT_EQ(Got.size(), K.Values.size()) << K.Column << " (" << Protocol << ")";
    for (size_t i = 0; i < Got.size(); ++i)
      EXPECT_EQ(Got[i], K.Values[i].Expected)
          << K.Column << " = " << K.Values[i].Literal.substr(0, 60) << " (" << Protocol << "): got "
          << Show(Got[i]).substr(0, 300) << ", want " << Show(K.Values[i].Expected).substr(0, 300);
  }

  std::unique_ptr<TMysqlClient> c;
  // Static because SetUpTestSuite writes them before the first test object is made, and each
  // test's SetUp reads them.
  static inline bool FTablesMade = false;
  static inline std::string FSetupError;
};

TEST_F(ClientTypes, TextProtocolGivesTheServersText) {
  for (const TTypeCase& k : Cases()) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> r(c->Query(std::string("SELECT v FROM t_") + k.Name + " ORDER BY k", true, ok));
    ASSERT_TRUE(ok && r) << k.Name << ": " << c->GetLastError();
    ExpectValues(k, Column(*r), "text");
  }
}

TEST_F(ClientTypes, RowByRowTextResultGivesTheSameValues) {
  for (const TTypeCase& k : Cases()) {
    bool ok = false;
    // The false asks for a result that is not stored first, so rows are taken from the connection
    // as Next() advances.
    std::unique_ptr<TMysqlResult> r(c->Query(std::string("SELECT v FROM t_") + k.Name + " ORDER BY k", false, ok));
    ASSERT_TRUE(ok && r) << k.Name << ": " << c->GetLastError();
    std::vector<Cell> got;
    // There is no First() here, as the rows can be passed only once and the result already stands
    // on the first. Running to Eof also leaves no unread rows in the way of the next query on this
    // connection.
    for (; !r->Eof(); r->Next()) {
      const uint8_t* v = r->FieldValue(0);
      got.push_back(v ? Cell(std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v))) : kNull);
    }
    ExpectValues(k, got, "text, row by row");
  }
}

TEST_F(ClientTypes, BinaryProtocolGivesTheSameValues) {
  for (const TTypeCase& k : Cases()) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> stmt(PrepareQuery(*c, std::string("SELECT v FROM t_") + k.Name + " ORDER BY k", ok));
    ASSERT_TRUE(ok && stmt) << k.Name << ": " << c->GetLastError();
    // Executing fills the prepared object itself with rows, so stmt is then read by Column like
    // any stored result. Dates, numbers and times arrive in binary form and must come out as the
    // same text.
    GetPrepareQuery(*c, *stmt, true, nullptr, ok);
    ASSERT_TRUE(ok) << k.Name << ": " << c->GetLastErrorNo() << " " << c->GetLastError();
    ExpectValues(k, Column(*stmt), "binary");
    // One statement is prepared per type on the same connection, so each is closed on the server
    // before the next is made.
    EXPECT_EQ(stmt_close_command(*c, static_cast<Integer>(stmt->FStatementId)), 0);
  }
}

TEST_F(ClientTypes, DoublesReadBackEqualInBothProtocols) {
  // Values whose shortest text needs all 17 digits, or lies at the ends of the range.
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, -1.7976931348623157e308, 4.9406564584124654e-324,
                           2.2250738585072014e-308, 123456789.12345679, -9007199254740993.0};
  Exec(*c, "CREATE TABLE dbl (k INT PRIMARY KEY, v DOUBLE)");
  std::string ins;
  for (size_t i = 0; i < std::size(values); ++i) {
    char buf[40];
    // Seventeen significant digits are enough to name any double exactly, so the server stores the
    // very value held here; 0.1 is sent as 0.10000000000000001. The last literal lies halfway
    // between two doubles and is already rounded to -9007199254740992 when it gets here.
    std::snprintf(buf, sizeof buf, "%.17g", values[i]);
    ins += (i ? ", (" : "(") + std::to_string(i) + ", " + buf + ")";
  }
  ASSERT_TRUE(Exec(*c, "INSERT INTO dbl VALUES " + ins));
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(c->Query("SELECT v FROM dbl ORDER BY k", true, ok));
  ASSERT_TRUE(ok && r);
  std::unique_ptr<TMysqlResult> stmt(PrepareQuery(*c, "SELECT v FROM dbl ORDER BY k", ok));
  ASSERT_TRUE(ok && stmt);
  GetPrepareQuery(*c, *stmt, true, nullptr, ok);
  ASSERT_TRUE(ok) << c->GetLastError();
  const auto text = Column(*r), binary = Column(*stmt);
  ASSERT_EQ(text.size(), std::size(values));
  ASSERT_EQ(binary.size(), std::size(values));
  for (size_t i = 0; i < std::size(values); ++i) {
    ASSERT_TRUE(text[i] && binary[i]);
    // The comparison is exact on purpose: a text one digit too short would read back as a
    // neighbouring double.
    EXPECT_EQ(std::strtod(text[i]->c_str(), nullptr), values[i]) << *text[i];
    EXPECT_EQ(std::strtod(binary[i]->c_str(), nullptr), values[i]) << *binary[i];
    // Equal numbers are not enough, since 1e15 and 1000000000000000 read back alike; the two
    // protocols must also choose the same spelling.
    EXPECT_EQ(*binary[i], *text[i]);
  }
}

TEST_F(ClientTypes, BinaryBytesMatchTheServersHex) {
  // The server's own HEX() of what it stored: the client's bytes must agree.
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(c->Query("SELECT v, HEX(v) FROM t_blob ORDER BY k", true, ok));
  ASSERT_TRUE(ok && r);
  std::unique_ptr<TMysqlResult> stmt(PrepareQuery(*c, "SELECT v, HEX(v) FROM t_blob ORDER BY k", ok));
  ASSERT_TRUE(ok && stmt);
  GetPrepareQuery(*c, *stmt, true, nullptr, ok);
  ASSERT_TRUE(ok);
  for (TMysqlResult* res : {r.get(), stmt.get()}) {
    const auto bytes = Column(*res, 0), hex = Column(*res, 1);
    ASSERT_EQ(bytes.size(), 2u);
    // This ties the server's HEX() to the bytes that were inserted, so the loop below can't pass
    // merely because both columns were altered in the same way.
    EXPECT_EQ(*hex[0], HexOf(AllBytes()));
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(HexOf(*bytes[i]), *hex[i]);
  }
}

}  // namespace
