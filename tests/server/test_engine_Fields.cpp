// Field values and blobs against the server, through the engine's handles:
// a table with a column of every type read into record buffers, each value
// checked in its slot and in its field buffer, in UTF-8 mode and after SET
// NAMES latin1; blobs read as text and as bytes, empty, NULL and long.
// Expected values come from the type definitions and the inserted literals;
// day numbers and milliseconds were worked out with an outside calendar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/TarnExceptions.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/rtl/StringList.h"
#include "tests/support/EngineServer.h"

using namespace tarn;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out instead of casting the pointer: slots sit behind one-byte flags, possibly
// at odd offsets, where a direct read of a wider type could be misaligned.
template <typename T>
T Get(const void* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

// A POINT(1 2) as the server sends it: SRID 0, then WKB.
const std::string kPoint(
    "\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00"
    "\x00\x00\x40",
    25);
// Broken before the "e" because a hex escape takes in the hex digits that follow it: \x9Fe would
// be read as a single escape.
const std::string kGrusseEuroUtf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
const std::string kGrusseEuroLatin1 = "Gr\xFC\xDF" "e \x80";  // the server's latin1 is cp1252
const std::string kGrusseUtf8 = "Gr\xC3\xBC\xC3\x9F" "e";

// Tells CheckValue which type to read. Two kinds carry no value: null stands for SQL NULL,
// flagOnly for a blob, which also shows flag 0 in the row and comes back blank from GetField
// although it may hold data.
enum class K { null, i16, i64, f64, text, raw, flagOnly };
struct V {
  K kind;
  Int64 i = 0;
  double d = 0;
  std::string s;
};
V Null() { return {K::null, 0, 0, {}}; }
V I16(Int64 v) { return {K::i16, v, 0, {}}; }
V I64(Int64 v) { return {K::i64, v, 0, {}}; }
V F64(double v) { return {K::f64, 0, v, {}}; }
V Txt(std::string v) { return {K::text, 0, 0, std::move(v)}; }
// The string must start with the two length bytes, low byte first: x'00FF41' is expected as 03 00
// 00 FF 41. The length is thus part of the comparison, in the slot and in the field buffer alike.
V Raw(std::string v) { return {K::raw, 0, 0, std::move(v)}; }
V Blob() { return {K::flagOnly, 0, 0, {}}; }  // a blob slot: flag 0, data in the row

// A text in a record-buffer slot has its 16-bit length first; in a field
// buffer it is zero-terminated.
void CheckValue(const V& e, const uint8_t* p, const char* what, bool InSlot) {
  SCOPED_TRACE(what);
  switch (e.kind) {
    case K::i16: EXPECT_EQ(Get<SmallInt>(p), static_cast<SmallInt>(e.i)); break;
    case K::i64: EXPECT_EQ(Get<Int64>(p), e.i); break;
    // The tolerance is relative to the expected value; an expected 0 would have to match exactly.
    case K::f64: EXPECT_NEAR(Get<double>(p), e.d, std::abs(e.d) * 1e-12); break;
    case K::text:
      if (InSlot)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 2, Get<uint16_t>(p)), e.s);
      else
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p)), e.s);
      break;
    case K::raw: EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), e.s.size()), e.s); break;
    default: break;
  }
}

class EngineFieldsServer : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    // A skip or fatal failure in the base SetUp leaves just that function, so this one has to
    // check before it touches the connection.
    if (IsSkipped() || HasFatalFailure()) return;
    Conn()->UpdateDatabaseCharacterset();
  }

  std::unique_ptr<TNativeDataSet> Open(const String& SQL) { return OpenCursor(SQL); }

  // Returns the address of the field's flag byte; the value starts one byte later. iOffset leaves
  // the flag bytes out, so those of the FieldNo - 1 earlier fields are added: with iOffset 12,
  // field 3 has its flag at byte 14 and its value at 15.
  static const uint8_t* Area(TNativeDataSet& C, const Bytes& Buf, Integer FieldNo) {
    const TMySQLField* f = C.GetNativeFields()->GetField(FieldNo);
    return Buf.data() + f->FDesc.iOffset + (FieldNo - 1);
  }
};

// The type and the literals are pasted into the SQL as they stand, so a literal brings its own
// quotes. slot1 and slot2 are expected in the record buffer, field1 and field2 from GetField.
struct Column {
  const char* name;
  const char* type;
  // The literal inserted into rows 1, 2 and 3 (row 3 is all NULL).
  const char* lit1;
  const char* lit2;
  V slot1, field1, slot2, field2;
};

std::vector<Column> Columns() {
  // A date in a slot is a double counting days from 1899-12-30. In a field buffer DATE counts with
  // 0001-01-01 as day 1, which is 693594 more: -328716 + 693594 = 364878. DATETIME and TIMESTAMP
  // fields hold that day number times this factor, plus the milliseconds of the day.
  const double ms = 86400000.0;
  // SMALLINT UNSIGNED and BIGINT UNSIGNED keep their bits in a signed type of the same width, so
  // their largest values are expected as -1. MEDIUMINT and INT are widened to 64 bits and keep
  // their value. ENUM('Y','N') is a Boolean with Y as 1, while ENUM('a','b') stays a text.
  return {
      {"ti", "TINYINT", "-128", "127", I16(-128), I16(-128), I16(127), I16(127)},
      {"tiu", "TINYINT UNSIGNED", "0", "255", I16(0), I16(0), I16(255), I16(255)},
      {"si", "SMALLINT", "-32768", "32767", I16(-32768), I16(-32768), I16(32767), I16(32767)},
      {"siu", "SMALLINT UNSIGNED", "0", "65535", I16(0), I16(0), I16(-1), I16(-1)},
      {"mi", "MEDIUMINT", "-8388608", "8388607", I64(-8388608), I64(-8388608), I64(8388607),
       I64(8388607)},
      {"miu", "MEDIUMINT UNSIGNED", "0", "16777215", I64(0), I64(0), I64(16777215),
       I64(16777215)},
      {"i", "INT", "-2147483648", "2147483647", I64(-2147483648LL), I64(-2147483648LL),
       I64(2147483647), I64(2147483647)},
      {"iu", "INT UNSIGNED", "0", "4294967295", I64(0), I64(0), I64(4294967295LL),
       I64(4294967295LL)},
      {"bi", "BIGINT", "-9223372036854775808", "9223372036854775807",
       I64(std::numeric_limits<Int64>::min()), I64(std::numeric_limits<Int64>::min()),
       I64(std::numeric_limits<Int64>::max()), I64(std::numeric_limits<Int64>::max())},
      {"biu", "BIGINT UNSIGNED", "0", "18446744073709551615", I64(0), I64(0), I64(-1), I64(-1)},
      {"b5", "BIT(5)", "b'00000'", "b'10101'", I64(0), I64(0), I64(21), I64(21)},
      {"f", "FLOAT", "-1.5", "3.25", F64(-1.5), F64(-1.5), F64(3.25), F64(3.25)},
      {"d", "DOUBLE", "-2.25", "1e300", F64(-2.25), F64(-2.25), F64(1e300), F64(1e300)},
      {"de", "DECIMAL(10,3)", "-1234567.891", "9999999.999", F64(-1234567.891),
       F64(-1234567.891), F64(9999999.999), F64(9999999.999)},
      {"dt", "DATE", "'1000-01-01'", "'9999-12-31'", F64(-328716), I64(364878), F64(2958465),
       I64(3652059)},
      // 13:30 is 0.5625 days; 838:59:59 is 3,020,399,000 ms.
      {"tm", "TIME", "'13:30:00'", "'838:59:59'", F64(0.5625), I64(48600000),
       F64(3020399000.0 / ms), I64(3020399000LL)},
      {"tm2", "TIME", "'-100:00:00'", "'100:00:00'", F64(-100.0 / 24), I64(-360000000),
       F64(100.0 / 24), I64(360000000)},
      // Fractions of a second are carried to the millisecond.
      {"dtm", "DATETIME(6)", "'1000-01-01 00:00:00.000001'", "'9999-12-31 23:59:59.999999'",
       F64(-328716), F64(364878 * ms), F64(2958465 + 86399.999 / 86400),
       F64(315537983999999.0)},
      {"ts", "TIMESTAMP NULL", "'1970-01-02 00:00:00'", "'2038-01-19 03:14:07'", F64(25570),
       F64(719164 * ms), F64(50424 + 11647.0 / 86400), F64(64283166847000.0)},
      {"y", "YEAR", "1901", "2155", I64(1901), I64(1901), I64(2155), I64(2155)},
      {"yn", "ENUM('Y','N')", "'Y'", "'N'", I64(1), I16(1), I64(0), I16(0)},
      {"ab", "ENUM('a','b')", "'a'", "'b'", Txt("a"), Txt("a"), Txt("b"), Txt("b")},
      {"st", "SET('x','y','z')", "'x,z'", "''", Txt("x,z"), Txt("x,z"), Txt(""), Txt("")},
      {"c", "CHAR(5)", "'ab'", "''", Txt("ab"), Txt("ab"), Txt(""), Txt("")},
      {"vc", "VARCHAR(20)", "'Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC'", "''", Txt(kGrusseEuroUtf8),
       Txt(kGrusseEuroUtf8), Txt(""), Txt("")},
      // Bytes after their 16-bit length.
      {"vb", "VARBINARY(8)", "x'00FF41'", "x''", Raw(std::string("\x03\0\0\xFF" "A", 5)),
       Raw(std::string("\x03\0\0\xFF" "A", 5)), Raw(std::string(2, '\0')),
       Raw(std::string(2, '\0'))},
      {"tx", "TEXT", "'Gr\xC3\xBC\xC3\x9F" "e'", "''", Blob(), Blob(), Blob(), Blob()},
      {"bl", "BLOB", "x'00FF'", "x''", Blob(), Blob(), Blob(), Blob()},
      {"pt", "POINT", "POINT(1, 2)", "POINT(1, 2)", Blob(), Blob(), Blob(), Blob()},
      {"js", "JSON", "'{\"a\": 1}'", "'[]'", Blob(), Blob(), Blob(), Blob()},
  };
}

TEST_F(EngineFieldsServer, EveryTypeInSlotAndFieldBuffer) {
  const auto cols = Columns();
  String create = "CREATE TABLE every_type (id INT PRIMARY KEY";
  String names = "id", row1 = "1", row2 = "2", row3 = "3";
  for (const Column& c : cols) {
    create += String(", ") + c.name + " " + c.type;
    names += String(", ") + c.name;
    row1 += String(", ") + c.lit1;
    row2 += String(", ") + c.lit2;
    row3 += ", NULL";
  }
  Exec(create + ") CHARACTER SET utf8mb4");
  // TIMESTAMP literals are converted from the session's zone. With UTC set before the insert, day
  // 25570 holds whatever the server's own zone is, and 2038-01-19 03:14:07, the last second the
  // type can store, stays in range.
  Exec("SET SESSION time_zone = '+00:00'");
  Exec("INSERT INTO every_type (" + names + ") VALUES (" + row1 + "), (" + row2 + "), (" + row3 +
       ")");

  // The UTF-8 pass has to come first, because SET NAMES latin1 is not undone. Both passes read the
  // same stored rows.
  for (bool latin1 : {false, true}) {
    SCOPED_TRACE(latin1 ? "SET NAMES latin1" : "UTF-8");
    if (latin1) {
      Exec("SET NAMES latin1");
      Conn()->UpdateDatabaseCharacterset();
    }
    ASSERT_EQ(Conn()->Handle()->GetUtf8Used(), !latin1);
    auto cur = Open("SELECT " + names + " FROM every_type ORDER BY id");
    ASSERT_TRUE(cur->FOpen);
    ASSERT_EQ(cur->FieldCount(), static_cast<Integer>(cols.size()) + 1);
    for (Integer row = 1; row <= 3; ++row) {
      SCOPED_TRACE(row);
      // A fresh buffer for each row, filled with 0xEE: a flag that was not written matches neither
      // 0 nor 1, and nothing is left over from the row before.
      Bytes buf(static_cast<size_t>(cur->GetWorkBufferSize()), 0xEE);
      cur->GetNextRecord(dbiNOLOCK, buf.data(), nullptr);
      for (size_t k = 0; k < cols.size(); ++k) {
        const Column& c = cols[k];
        SCOPED_TRACE(c.name);
        const Word fieldNo = static_cast<Word>(k + 2);
        V slot = row == 1 ? c.slot1 : row == 2 ? c.slot2 : Null();
        // vc in row 1 is the one slot with text beyond ASCII, so it alone changes under latin1; tx
        // is a blob and has no text in its slot.
        V field = row == 1 ? c.field1 : row == 2 ? c.field2 : Null();
        // The record buffer holds the connection's bytes; the field buffer UTF-8.
        if (latin1 && std::string(c.name) == "vc" && row == 1) slot = Txt(kGrusseEuroLatin1);
        const uint8_t* area = Area(*cur, buf, fieldNo);
        const bool hasValue = slot.kind != K::null && slot.kind != K::flagOnly;
        EXPECT_EQ(area[0], hasValue ? 1 : 0);
        if (hasValue) {
          // A Boolean ENUM keeps one byte.
          if (std::string(c.name) == "yn")
            EXPECT_EQ(area[1], slot.i);
          else
            CheckValue(slot, area + 1, "slot", true);
        }
        Bytes dest(512, 0xEE);
        bool blank = false;
        // With a destination, a blob reports blank even when it holds data. The second call passes
        // none and asks just whether the field is NULL, which tells the blobs of rows 1 and 2 from
        // the NULLs of row 3.
        cur->GetField(fieldNo, buf.data(), dest.data(), blank);
        EXPECT_EQ(blank, field.kind == K::null || field.kind == K::flagOnly);
        if (!blank) CheckValue(field, dest.data(), "field buffer", false);
        bool isNull = false;
        cur->GetField(fieldNo, buf.data(), nullptr, isNull);
        EXPECT_EQ(isNull, row == 3);
      }
    }
  }
}

TEST_F(EngineFieldsServer, Blobs) {
  Exec("CREATE TABLE blobs (id INT PRIMARY KEY, tx TEXT, bl BLOB, pt POINT, js JSON, lt LONGTEXT)"
       " CHARACTER SET utf8mb4");
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
  // lt gets 40,000 copies of a four-byte text, well beyond the 65,535 bytes of a TEXT. Row 2 mixes
  // empty values with NULL ones.
  Exec("INSERT INTO blobs VALUES (1, '" + euros + "', x'00FF0041', POINT(1, 2), '{\"a\": 1}', "
       "REPEAT('ab\xC3\xA4', 40000)), (2, '', x'', NULL, NULL, ''),"
       " (3, NULL, NULL, NULL, NULL, NULL)");
  for (bool latin1 : {false, true}) {
    SCOPED_TRACE(latin1 ? "SET NAMES latin1" : "UTF-8");
    if (latin1) {
      Exec("SET NAMES latin1");
      Conn()->UpdateDatabaseCharacterset();
    }
    auto cur = Open("SELECT id, tx, bl, pt, js, lt FROM blobs ORDER BY id");
    ASSERT_TRUE(cur->FOpen);
    Bytes buf(static_cast<size_t>(cur->GetWorkBufferSize()), 0);
    auto size = [&](Word f) {
      Integer n = -1;
      cur->GetBlobSize(buf.data(), f, n);
      return n;
    };
    // Offset and length count bytes. The result is cut to what GetBlob reports as read, so a read
    // past the end shows up as a shorter string.
    auto slice = [&](Word f, Integer off, Integer len) {
      std::string out(static_cast<size_t>(len), '\xEE');
      Integer read = -1;
      cur->GetBlob(buf.data(), f, off, len, out.data(), read);
      out.resize(static_cast<size_t>(read));
      return out;
    };

    cur->GetNextRecord(dbiNOLOCK, buf.data(), nullptr);
    // A memo counts UTF-8 bytes, also when the wire carries latin1.
    EXPECT_EQ(size(2), 9);
    EXPECT_EQ(slice(2, 3, 3), "\xE2\x82\xAC");
    EXPECT_EQ(size(3), 4);
    EXPECT_EQ(slice(3, 0, 10), std::string("\0\xFF\0" "A", 4));
    EXPECT_EQ(size(4), 25);
    EXPECT_EQ(slice(4, 0, 100), kPoint);
    EXPECT_EQ(size(5), 8);
    EXPECT_EQ(slice(5, 0, 100), "{\"a\": 1}");
    // 40,000 x "abä": 160,000 UTF-8 bytes.
    EXPECT_EQ(size(6), 160000);
    EXPECT_EQ(slice(6, 4, 4), "ab\xC3\xA4");
    // The last copy starts at 159996, so 10 bytes asked for give 4; an offset equal to the size
    // gives none.
    EXPECT_EQ(slice(6, 159996, 10), "ab\xC3\xA4");
    EXPECT_EQ(slice(6, 160000, 10), "");

    cur->GetNextRecord(dbiNOLOCK, buf.data(), nullptr);
    // Fields 4 and 5 are NULL in this row and left out. Size 0 does not tell empty from NULL, so
    // GetField without a destination is asked as well.
    for (Word f : {2, 3, 6}) {
      EXPECT_EQ(size(f), 0) << f;
      bool isNull = true;
      cur->GetField(f, buf.data(), nullptr, isNull);
      EXPECT_FALSE(isNull) << f;  // empty, not NULL
    }
    cur->GetNextRecord(dbiNOLOCK, buf.data(), nullptr);
    for (Word f : {2, 3, 4, 5, 6}) {
      EXPECT_EQ(size(f), 0) << f;
      EXPECT_EQ(slice(f, 0, 4), "") << f;
      bool isNull = false;
      cur->GetField(f, buf.data(), nullptr, isNull);
      EXPECT_TRUE(isNull) << f;
    }
  }
}

}  // namespace
