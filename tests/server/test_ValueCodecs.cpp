// Every column type's values around the round trip, against the real
// server: the server stores the edge values of the type (its limits, zero,
// NULL and empty, the longest value, multi-byte text, zero bytes, fractional
// seconds, zero dates); the library reads each one, checked against the text
// the field should show, and writes it back into a new row. The copy must be
// what the server holds for the original, byte for byte (HEX) and as its own
// text (CAST ... AS CHAR), both asked by the server's own client; read again
// by the library, the copy shows the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "framework/rtl/Variant.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

constexpr const char* kNull = "<null>";
// A zero date is the date-time 0, the field's day 1899-12-30; it is written
// back as the zero date.
constexpr const char* kZeroDay = "1899-12-30";

struct Value {
  std::string Sql;   // the literal the server stores
  std::string Text;  // the field's AsString, or kNull
};

struct TypeCase {
  const char* Type;  // the column's definition
  std::vector<Value> Values;
};

class ValueCodecServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS vc");
    // Four-byte characters need the full UTF-8 of the connection.
    Db->SetConnectionCharacterSet("utf8mb4");
  }

  static String TextOf(TField* F) { return F->IsNull() ? String(kNull) : F->AsString(); }

  // The server's own view of the rows from First on: id - First, bytes, text.
  static std::string ServerView(int First, int Last) {
    return Sql("SELECT id - " + std::to_string(First) +
               ", HEX(c), CAST(c AS CHAR) FROM vc WHERE id BETWEEN " + std::to_string(First) +
               " AND " + std::to_string(Last) + " ORDER BY id");
  }
};

constexpr int kCopies = 1000;  // the copies' ids start here

const std::string kLongText = [] {
  std::string s;
  for (int i = 0; i < 255; ++i) s += "\xC3\xA9";  // 255 characters of two bytes
  return s;
}();

std::string Quoted(const std::string& S) { return "'" + S + "'"; }

}  // namespace

TEST_F(ValueCodecServer, EachTypesEdgeValuesComeBackAsTheServerHoldsThem) {
  const std::vector<TypeCase> cases = {
      {"TINYINT", {{"-128", "-128"}, {"127", "127"}, {"0", "0"}, {"NULL", kNull}}},
      {"TINYINT UNSIGNED", {{"255", "255"}, {"0", "0"}}},
      {"SMALLINT", {{"-32768", "-32768"}, {"32767", "32767"}}},
      {"SMALLINT UNSIGNED", {{"65535", "65535"}}},
      {"MEDIUMINT", {{"-8388608", "-8388608"}, {"8388607", "8388607"}}},
      {"MEDIUMINT UNSIGNED", {{"16777215", "16777215"}}},
      {"INT",
       {{"-2147483648", "-2147483648"}, {"2147483647", "2147483647"}, {"0", "0"}, {"NULL", kNull}}},
      {"INT UNSIGNED", {{"4294967295", "4294967295"}}},
      {"INT(5) UNSIGNED ZEROFILL", {{"42", "42"}}},
      {"BIGINT",
       {{"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"}}},
      {"BIGINT UNSIGNED", {{"18446744073709551615", "18446744073709551615"}, {"0", "0"}}},
      {"YEAR", {{"1901", "1901"}, {"2155", "2155"}, {"0", "0"}}},
      {"BIT(1)", {{"b'1'", "1"}, {"b'0'", "0"}}},
      {"BIT(64)", {{"x'FFFFFFFFFFFFFFFF'", "18446744073709551615"}, {"x'0000000000000001'", "1"}}},
      {"FLOAT",
       {{"-3.40282e38", "-3.40282E38"},
        {"1.17549e-38", "1.17549E-38"},
        {"0", "0"},
        {"-1.5", "-1.5"}}},
      {"DOUBLE",
       {{"1.7976931348623157e308", "1.79769313486232E308"},
        {"2.2250738585072014e-308", "2.2250738585072E-308"},
        {"-0.5", "-0.5"},
        {"0", "0"}}},
      {"DECIMAL(15,2)", {{"9999999999999.99", "9999999999999.99"}, {"-0.01", "-0.01"}, {"0", "0"}}},
      // Wider than a double: every digit kept.
      {"DECIMAL(65,30)",
       {{"99999999999999999999999999999999999.999999999999999999999999999999",
         "99999999999999999999999999999999999.999999999999999999999999999999"},
        {"-0.000000000000000000000000000001", "-0.000000000000000000000000000001"},
        {"0", "0"}}},
      {"DATE",
       {{"'1000-01-01'", "1000-01-01"},
        {"'9999-12-31'", "9999-12-31"},
        {"'1899-12-29'", "1899-12-29"},
        {"'0000-00-00'", kZeroDay},
        {"NULL", kNull}}},
      {"DATETIME",
       {{"'1000-01-01 00:00:00'", "1000-01-01"},
        {"'9999-12-31 23:59:59'", "9999-12-31 23:59:59"},
        {"'1899-12-29 06:00:00'", "1899-12-29 06:00:00"},
        {"'0000-00-00 00:00:00'", kZeroDay}}},
      // The field keeps milliseconds: digits beyond them are zeros here.
      {"DATETIME(6)",
       {{"'2024-02-29 13:45:30.123000'", "2024-02-29 13:45:30.123"},
        {"'9999-12-31 23:59:59.999000'", "9999-12-31 23:59:59.999"},
        {"'1899-12-29 23:59:59.001000'", "1899-12-29 23:59:59.001"},
        {"'0000-00-00 00:00:00.000000'", kZeroDay}}},
      {"TIMESTAMP NULL",
       {{"'2000-01-01 00:00:01'", "2000-01-01 00:00:01"}, {"'0000-00-00 00:00:00'", kZeroDay}}},
      {"TIME",
       {{"'-838:59:59'", "-838:59:59"},
        {"'838:59:59'", "838:59:59"},
        {"'00:00:00'", "00:00:00"},
        {"'-00:00:01'", "-00:00:01"}}},
      {"TIME(3)", {{"'-12:00:00.500'", "-12:00:00.500"}, {"'23:59:59.999'", "23:59:59.999"}}},
      {"CHAR(10)", {{"''", ""}, {"'abc'", "abc"}, {"NULL", kNull}}},
      {"VARCHAR(255)",
       {{"''", ""},
        {Quoted(kLongText), kLongText},
        {"'\xE2\x82\xAC\xF0\x9F\x98\x80 x '", "\xE2\x82\xAC\xF0\x9F\x98\x80 x "}}},
      {"BINARY(4)",
       {{"x'00000000'", std::string(4, '\0')}, {"x'00FF0001'", std::string("\0\xFF\0\x01", 4)}}},
      {"VARBINARY(8)",
       {{"x''", ""},
        {"x'0000'", std::string(2, '\0')},
        {"x'FF00FF00FF00FF00'", std::string("\xFF\0\xFF\0\xFF\0\xFF\0", 8)}}},
      {"ENUM('a','\xC3\xA9','')", {{"'a'", "a"}, {"'\xC3\xA9'", "\xC3\xA9"}, {"''", ""}}},
      {"SET('x','y','z')", {{"'x,z'", "x,z"}, {"''", ""}, {"'x,y,z'", "x,y,z"}}},
      {"TEXT", {{"''", ""}, {"'\xF0\x9F\x98\x80'", "\xF0\x9F\x98\x80"}}},
      {"BLOB", {{"x''", ""}, {"x'00FF00'", std::string("\0\xFF\0", 3)}}},
  };
  for (const TypeCase& tc : cases) {
    SCOPED_TRACE(tc.Type);
    std::string insert;
    for (size_t i = 0; i < tc.Values.size(); ++i)
      insert += (i ? ", (" : "(") + std::to_string(i + 1) + ", " + tc.Values[i].Sql + ")";
    Sql(std::string("DROP TABLE IF EXISTS vc; CREATE TABLE vc (id INT PRIMARY KEY, c ") + tc.Type +
        ") CHARACTER SET utf8mb4; INSERT INTO vc VALUES " + insert);
    const int n = static_cast<int>(tc.Values.size());

    TMySQLQuery* q = Live("SELECT id, c FROM vc ORDER BY id");
    std::vector<Variant> read;
    for (const Value& v : tc.Values) {
      SCOPED_TRACE(v.Sql);
      ASSERT_FALSE(q->Eof());
      EXPECT_EQ(TextOf(q->FieldByName("c")), v.Text);
      read.push_back(q->FieldByName("c")->Value());
      q->Next();
    }
    for (int i = 0; i < n; ++i) {
      q->Append();
      q->FieldByName("id")->SetAsInteger(kCopies + i + 1);
      q->FieldByName("c")->SetValue(read[static_cast<size_t>(i)]);
      q->Post();
    }
    EXPECT_EQ(ServerView(kCopies, kCopies + n), ServerView(0, n));

    TMySQLQuery* again =
        Open("SELECT id, c FROM vc WHERE id > " + std::to_string(kCopies) + " ORDER BY id");
    for (const Value& v : tc.Values) {
      SCOPED_TRACE(v.Sql);
      ASSERT_FALSE(again->Eof());
      EXPECT_EQ(TextOf(again->FieldByName("c")), v.Text);
      again->Next();
    }
  }
}

// Six fractional digits are more than the field holds: an edit of another
// column leaves them as the server stored them.
TEST_F(ValueCodecServer, SixFractionalDigitsSurviveAnEditOfTheRow) {
  Sql("CREATE TABLE vc (id INT PRIMARY KEY, c DATETIME(6), t TIME(6), s VARCHAR(4)) CHARACTER SET "
      "utf8mb4;"
      " INSERT INTO vc VALUES (1, '2024-02-29 13:45:30.123456', '-01:02:03.999999', 'a')");
  const std::string before = Sql("SELECT CAST(c AS CHAR), CAST(t AS CHAR) FROM vc");
  ASSERT_EQ(before, "2024-02-29 13:45:30.123456\t-01:02:03.999999");
  TMySQLQuery* q = Live("SELECT * FROM vc");
  EXPECT_EQ(q->FieldByName("c")->AsString(), "2024-02-29 13:45:30.123");
  q->Edit();
  q->FieldByName("s")->SetAsString("b");
  q->Post();
  EXPECT_EQ(Sql("SELECT CAST(c AS CHAR), CAST(t AS CHAR), s FROM vc"), before + "\tb");
}
