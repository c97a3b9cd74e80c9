// Field values of the cursor without a server: each column type turned into
// its record-buffer slot and its field buffer, field buffers written back
// into slots, zero dates, Boolean ENUMs, text in UTF-8 and 8-bit mode,
// binary strings, number texts to the exact double, slots bounded when a
// value is longer than its column says, internally calculated fields kept
// through the row, and the name, origin and default questions. Expected
// values are worked out by hand (day numbers and milliseconds with an outside
// calendar).
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "test_engine_Fields_support.h"

using namespace tarn;
using namespace tarn::fieldtest;

namespace {

// 2024-02-29: TDateTime 45351, time-stamp day 738945; 13:45:30 is 49,530,000 ms.
constexpr double kLeapDay = 45351;
// A time-stamp day is the TDateTime day plus 693594, so 45351 + 693594 = 738945. DATE field
// buffers carry this number while DATE slots carry the TDateTime day.
constexpr Int64 kLeapDayStamp = 738945;
constexpr double kLeapDayMSecs = 63844897530000.0;  // 738945 x 86,400,000 + 49,530,000
// The slot form counts days, so the 49,530 seconds since midnight become a fraction of 86,400
// rather than a number of milliseconds.
constexpr double kLeapDayTime = 45351 + 49530.0 / 86400;
// This is the day on which TDateTime is 0. A zero date therefore gives 0.0 in the slot and this
// day number, or its milliseconds, in the field buffer.
constexpr Int64 kZeroDateStamp = 693594;  // 1899-12-30

// The kinds tell Check how to read the bytes. The first three compare one number of that width;
// text is zero-terminated, slot starts with a 16-bit length, and raw is a plain run of bytes.
enum class K { i16, i64, f64, text, raw, slot };

// One expected value together with the way to compare it. The helpers below fill the one member
// their kind needs and leave the others at zero or empty, so a new kind needs a helper and a
// branch in Check.
struct Expect {
  K kind;
  Int64 i = 0;
  double d = 0;
  std::string s;
};
// The value is kept in 64 bits and narrowed in Check, so an unsigned column is expected by its bit
// pattern: 65535 in a SMALLINT UNSIGNED is written I16(-1).
Expect I16(Int64 v) { return {K::i16, v, 0, {}}; }
Expect I64(Int64 v) { return {K::i64, v, 0, {}}; }
Expect F64(double v) { return {K::f64, 0, v, {}}; }
Expect Txt(std::string v) { return {K::text, 0, 0, std::move(v)}; }
Expect Raw(std::string v) { return {K::raw, 0, 0, std::move(v)}; }
// Takes the text without its length. Check derives the length from the string, so a test cannot
// state a prefix that disagrees with the bytes.
Expect Sl(std::string v) { return {K::slot, 0, 0, std::move(v)}; }

// Compares the bytes at p with e, where room is how many bytes from p may be looked at. A failed
// ASSERT_LE returns from this function before the bytes are read, but the calling test goes on;
// the trace named by what tells slot and field buffer apart.
void Check(const Expect& e, const uint8_t* p, size_t room, const char* what) {
  SCOPED_TRACE(what);
  switch (e.kind) {
    case K::i16: EXPECT_EQ(Get<SmallInt>(p), static_cast<SmallInt>(e.i)); break;
    case K::i64: EXPECT_EQ(Get<Int64>(p), e.i); break;
    // The tolerance is relative, about 4.5e-11 days for 45351 and about 0.06 ms for kLeapDayMSecs,
    // so a wrong millisecond still fails. For an expected 0 it is 0 and the match must be exact.
    case K::f64: EXPECT_NEAR(Get<double>(p), e.d, std::abs(e.d) * 1e-15); break;
    case K::text:
      // The text, zero-terminated.
      ASSERT_LE(e.s.size() + 1, room);
      // The string is built with a count, not up to a zero byte, so a zero inside the value would
      // show up as a difference instead of ending the comparison early.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), e.s.size()), e.s);
      EXPECT_EQ(p[e.s.size()], 0);
      break;
    case K::slot:
      // A text slot: the 16-bit length, then the bytes.
      ASSERT_LE(e.s.size() + 2, room);
      EXPECT_EQ(Get<Word>(p), e.s.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 2, e.s.size()), e.s);
      // The unused rest of a slot has to be zero, so bytes left from an earlier value or a longer
      // text are caught even though the length prefix already excludes them.
      for (size_t i = e.s.size() + 2; i < room; ++i) EXPECT_EQ(p[i], 0) << i;
      break;
    case K::raw:
      ASSERT_LE(e.s.size(), room);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), e.s.size()), e.s);
      // A value shorter than room must be followed by zeros: the four bytes of the small BCD
      // record are checked together with the whole rest of its slot. With room equal to the
      // value's size this loop does nothing.
      for (size_t i = e.s.size(); i < room; ++i) EXPECT_EQ(p[i], 0) << i;
      break;
  }
}

// A server text with its column, and the two forms it passes through: slot is what Read leaves in
// the record buffer, field is what GetField makes of that slot. The utf8 member chooses the codec
// the source is given before the result is opened.
struct ReadCase {
  const char* name;
  TMySQLFieldDef col;
  std::string value;
  bool utf8;
  Expect slot;
  Expect field;
};

class FieldsRead : public CursorFixture {};

TEST_F(FieldsRead, EachTypeIntoSlotAndFieldBuffer) {
  // The literal is split before the e because e is a hex digit; unsplit, it would be taken into
  // the \x9F escape. The same holds for the B after \xFF below.
  const std::string grusseUtf8 = "Gr\xC3\xBC\xC3\x9F" "e";
  const std::string grusseLatin1 = "Gr\xFC\xDF" "e";
  // The count is needed because the value contains a zero byte, at which a plain literal would end
  // after the A.
  const std::string binary("A\0\xFF" "B", 4);
  // The expected form of a variable binary value is a 16-bit length, low byte first, and then the
  // bytes: 04 00 for the four bytes above.
  const std::string varBinary("\x04\0" "A\0\xFF" "B", 6);
  // Precision, sign and scale, then two digits a byte.
  const std::string bcd20("\x14\x00\x12\x34\x56\x78\x90\x12\x34\x56\x78\x90", 12);
  // Precision 3, then 0x82 for the sign bit 0x80 with scale 2, then the digits 1, 5 and 0 padded
  // with a zero. That reads as -1.50.
  const std::string bcdNeg("\x03\x82\x15\x00", 4);
  // Unsigned values keep their bits, so 18446744073709551615 is expected as -1. Times are
  // fractions of a day in the slot and milliseconds in the field buffer: 13:30 is 48,600,000 ms,
  // or 0.5625 of 86,400,000. Fractions of a second are cut, not rounded, so .250999 gives 250 ms
  // and not 251. Bit values arrive high byte first, so 01 02 is 258.
  const ReadCase cases[] = {
      {"INT -5", Col("c", MYSQL_TYPE_LONG, 11), "-5", true, I64(-5), I64(-5)},
      {"INT UNSIGNED max", Col("c", MYSQL_TYPE_LONG, 10, 0x20), "4294967295", true, I64(4294967295LL),
       I64(4294967295LL)},
      {"BIGINT UNSIGNED max", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), "18446744073709551615", true, I64(-1),
       I64(-1)},
      {"BIGINT min", Col("c", MYSQL_TYPE_LONGLONG, 20), "-9223372036854775808", true,
       I64(std::numeric_limits<Int64>::min()), I64(std::numeric_limits<Int64>::min())},
      {"BIGINT max", Col("c", MYSQL_TYPE_LONGLONG, 20), "9223372036854775807", true,
       I64(std::numeric_limits<Int64>::max()), I64(std::numeric_limits<Int64>::max())},
      {"BIGINT min + 1", Col("c", MYSQL_TYPE_LONGLONG, 20), "-9223372036854775807", true,
       I64(std::numeric_limits<Int64>::min() + 1), I64(std::numeric_limits<Int64>::min() + 1)},
      {"BIGINT UNSIGNED max - 1", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), "18446744073709551614", true, I64(-2),
       I64(-2)},
      {"BIGINT UNSIGNED above the signed range", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), "9223372036854775808",
       true, I64(std::numeric_limits<Int64>::min()), I64(std::numeric_limits<Int64>::min())},
      {"INT max", Col("c", MYSQL_TYPE_LONG, 11), "2147483647", true, I64(2147483647), I64(2147483647)},
      {"INT min + 1", Col("c", MYSQL_TYPE_LONG, 11), "-2147483647", true, I64(-2147483647), I64(-2147483647)},
      {"TINYINT UNSIGNED max", Col("c", MYSQL_TYPE_TINY, 3, 0x20), "255", true, I16(255), I16(255)},
      {"INT min", Col("c", MYSQL_TYPE_LONG, 11), "-2147483648", true, I64(-2147483648LL), I64(-2147483648LL)},
      {"INT UNSIGNED ZEROFILL", Col("c", MYSQL_TYPE_LONG, 10, 0x60), "0000000042", true, I64(42), I64(42)},
      {"BIGINT 18 digits", Col("c", MYSQL_TYPE_LONGLONG, 20), "-999999999999999999", true,
       I64(-999999999999999999LL), I64(-999999999999999999LL)},
      {"BIGINT 19 digits", Col("c", MYSQL_TYPE_LONGLONG, 20), "1000000000000000000", true,
       I64(1000000000000000000LL), I64(1000000000000000000LL)},
      {"BIGINT UNSIGNED ZEROFILL", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x60), "00000000000000000042", true, I64(42),
       I64(42)},
      {"TINYINT -128", Col("c", MYSQL_TYPE_TINY, 4), "-128", true, I16(-128), I16(-128)},
      {"SMALLINT UNSIGNED max", Col("c", MYSQL_TYPE_SHORT, 5, 0x20), "65535", true, I16(-1), I16(-1)},
      {"MEDIUMINT min", Col("c", MYSQL_TYPE_INT24, 9), "-8388608", true, I64(-8388608), I64(-8388608)},
      {"YEAR", Col("c", MYSQL_TYPE_YEAR, 4, 0x20), "2024", true, I64(2024), I64(2024)},
      {"DOUBLE", Col("c", MYSQL_TYPE_DOUBLE, 22), "-1.5e300", true, F64(-1.5e300), F64(-1.5e300)},
      {"FLOAT", Col("c", MYSQL_TYPE_FLOAT, 12), "3.5", true, F64(3.5), F64(3.5)},
      {"DECIMAL", Col("c", MYSQL_TYPE_NEWDECIMAL, 10, 0, 63, 3), "12345.678", true, F64(12345.678),
       F64(12345.678)},
      {"TIME 13:30", Col("c", MYSQL_TYPE_TIME, 10), "13:30:00", true, F64(0.5625), I64(48600000)},
      {"TIME -01:00:00", Col("c", MYSQL_TYPE_TIME, 10), "-01:00:00", true, F64(-1.0 / 24), I64(-3600000)},
      {"TIME 838:59:59", Col("c", MYSQL_TYPE_TIME, 10), "838:59:59", true, F64(3020399000.0 / 86400000),
       I64(3020399000LL)},
      {"DATE", Col("c", MYSQL_TYPE_DATE, 10), "2024-02-29", true, F64(kLeapDay), I64(kLeapDayStamp)},
      {"zero DATE", Col("c", MYSQL_TYPE_DATE, 10), "0000-00-00", true, F64(0), I64(kZeroDateStamp)},
      {"DATETIME", Col("c", MYSQL_TYPE_DATETIME, 19), "2024-02-29 13:45:30", true, F64(kLeapDayTime),
       F64(kLeapDayMSecs)},
      {"DATETIME(6) fraction to the millisecond", Col("c", MYSQL_TYPE_DATETIME, 26, 0, 63, 6),
       "2024-02-29 13:45:30.250999", true, F64(kLeapDayTime + 0.25 / 86400),
       F64(kLeapDayMSecs + 250)},
      {"TIME(3) below zero", Col("c", MYSQL_TYPE_TIME, 14, 0, 63, 3), "-01:00:00.500", true,
       F64(-3600.5 / 86400), I64(-3600500)},
      {"TIMESTAMP(1)", Col("c", MYSQL_TYPE_TIMESTAMP, 21, 0x400, 63, 1), "2024-02-29 13:45:30.9", true,
       F64(kLeapDayTime + 0.9 / 86400), F64(kLeapDayMSecs + 900)},
      // Twenty digits: beyond a double, held as a BCD record.
      {"DECIMAL(20,0)", Col("c", MYSQL_TYPE_NEWDECIMAL, 21, 0, 63, 0), "12345678901234567890", true, Raw(bcd20),
       Raw(bcd20)},
      {"DECIMAL(20,2) negative", Col("c", MYSQL_TYPE_NEWDECIMAL, 22, 0, 63, 2), "-1.50", true, Raw(bcdNeg),
       Raw(bcdNeg)},
      {"zero DATETIME", Col("c", MYSQL_TYPE_DATETIME, 19), "0000-00-00 00:00:00", true, F64(0),
       F64(kZeroDateStamp * 86400000.0)},
      {"TIMESTAMP", Col("c", MYSQL_TYPE_TIMESTAMP, 19, 0x400), "2024-02-29 13:45:30", true, F64(kLeapDayTime),
       F64(kLeapDayMSecs)},
      {"BIT(5)", Col("c", MYSQL_TYPE_BIT, 5, 0x20, 63), "\x15", true, I64(21), I64(21)},
      {"BIT(16)", Col("c", MYSQL_TYPE_BIT, 16, 0x20, 63), "\x01\x02", true, I64(258), I64(258)},
      {"VARCHAR UTF-8", Col("c", MYSQL_TYPE_VAR_STRING, 20), grusseUtf8, true, Sl(grusseUtf8), Txt(grusseUtf8)},
      {"VARCHAR latin1", Col("c", MYSQL_TYPE_VAR_STRING, 20, 0, 8), grusseLatin1, false, Sl(grusseLatin1),
       Txt(grusseUtf8)},
      {"VARCHAR latin1 after ASCII", Col("c", MYSQL_TYPE_VAR_STRING, 20, 0, 8), "ab\xFF", false, Sl("ab\xFF"),
       Txt("ab\xC3\xBF")},
      {"VARCHAR latin1 ASCII", Col("c", MYSQL_TYPE_VAR_STRING, 20, 0, 8), "plain", false, Sl("plain"),
       Txt("plain")},
      // Bytes with their length, zeros included.
      {"VARBINARY UTF-8 mode", Col("c", MYSQL_TYPE_VAR_STRING, 8, 0x80, 63), binary, true, Raw(varBinary),
       Raw(varBinary)},
      {"VARBINARY 8-bit mode", Col("c", MYSQL_TYPE_VAR_STRING, 8, 0x80, 63), binary, false, Raw(varBinary),
       Raw(varBinary)},
      {"BINARY(4) of zeros", Col("c", MYSQL_TYPE_STRING, 4, 0x80, 63), std::string(4, '\0'), true,
       Raw(std::string(4, '\0')), Raw(std::string(4, '\0'))},
      {"CHAR with euro signs", Col("c", MYSQL_TYPE_STRING, 12), "\xE2\x82\xAC\xE2\x82\xAC", true,
       Sl("\xE2\x82\xAC\xE2\x82\xAC"), Txt("\xE2\x82\xAC\xE2\x82\xAC")},
      // utf8mb4: the server counts 4 bytes for a member of one character.
      {"ENUM as text", Col("c", MYSQL_TYPE_STRING, 4, 0x100), "b", true, Sl("b"), Txt("b")},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    src.Utf8 = c.utf8;
    // Flag and codec have to change together: the flag says which mode is in use and the codec
    // does the conversion. In latin1 mode the slot keeps the server's bytes and the field buffer
    // receives UTF-8, so FC becomes C3 BC.
    src.Codec = c.utf8 ? &TTextCodec::Utf8() : TTextCodec::ForServerCharset("latin1");
    // A neighbour behind the column shows that nothing is written past the slot.
    Open({c.col, Col("n", MYSQL_TYPE_LONG, 11)}, {{c.value, "7"}});
    const Bytes buf = Read();
    const uint8_t* area = Area(buf, 1);
    // The first byte of a field's area is its value flag, 1 for a value and 0 for NULL. The slot
    // starts one byte later, which is why the checks use area + 1.
    EXPECT_EQ(area[0], 1);
    Check(c.slot, area + 1, SlotLen(1), "slot");
    EXPECT_EQ(Get<Int64>(Area(buf, 2) + 1), 7);

    // The buffer is filled with a byte other than zero, so a terminator found by Check must have
    // been written by GetField and cannot be a leftover.
    Bytes dest(512, 0xEE);
    bool blank = true;
    // GetField takes a writable record pointer, so it is given a copy and the record that was read
    // stays constant.
    Bytes work = buf;
    cur->GetField(1, work.data(), dest.data(), blank);
    EXPECT_FALSE(blank);
    // A raw value is checked over its own size alone, because the bytes behind it still hold the
    // 0xEE filling, which Check would report as non-zero. Text may be given the whole buffer since
    // its branch looks no further than the terminator.
    Check(c.field, dest.data(),
          c.field.kind == K::raw ? c.field.s.size() : dest.size(), "field buffer");
    // With no destination the call answers just whether the field is blank, and a value must still
    // be reported as present.
    cur->GetField(1, work.data(), nullptr, blank);
    EXPECT_FALSE(blank);
  }
}

TEST_F(FieldsRead, NullGivesFlagZeroAndBlank) {
  Open({Col("i", MYSQL_TYPE_LONG, 11), Col("s", MYSQL_TYPE_VAR_STRING, 10), Col("d", MYSQL_TYPE_DATETIME, 19)}, {{std::nullopt, std::nullopt,
                                                                 std::nullopt}});
  Bytes buf = Read();
  for (Integer k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const uint8_t* area = Area(buf, k);
    // The loop runs up to and including SlotLen, because the area is the flag byte plus the slot.
    // A NULL must leave both at zero.
    for (size_t i = 0; i <= SlotLen(k); ++i) EXPECT_EQ(area[i], 0) << i;
    bool blank = false;
    Bytes dest(64, 0xEE);
    cur->GetField(static_cast<Word>(k), buf.data(), dest.data(), blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(dest[0], 0xEE);  // nothing written for a blank value
    // FieldIsNull counts columns from 0 and GetField counts fields from 1, hence k - 1.
    EXPECT_TRUE(cur->FieldIsNull(k - 1));
  }
}

TEST_F(FieldsRead, ZeroDatesWithAndWithoutTheOption) {
  // The first four columns carry zero dates in different types and precisions. The fifth holds a
  // real date, to show that the option leaves ordinary values alone.
  const std::vector<TMySQLFieldDef> cols = {Col("d", MYSQL_TYPE_DATE, 10), Col("dt", MYSQL_TYPE_DATETIME, 19),
                                            Col("dt6", MYSQL_TYPE_DATETIME, 26, 0, 63, 6), Col("ts", MYSQL_TYPE_TIMESTAMP, 19),
                                            Col("real", MYSQL_TYPE_DATE, 10)};
  const std::vector<Cell> row = {"0000-00-00", "0000-00-00 00:00:00",
                                 "0000-00-00 00:00:00.000000", "0000-00-00 00:00:00",
                                 "2024-02-29"};
  for (bool option : {false, true}) {
    SCOPED_TRACE(option ? "mdsoZeroDateAsNull" : "no option");
    // The option is set before Open, so opening and reading both run under it. It is assigned in
    // full on each pass, so nothing is left over from the pass before.
    conn.FDatasetOptions =
        option ? TMySQLDbDatasetOptions() + mdsoZeroDateAsNull : TMySQLDbDatasetOptions();
    Open(cols, {row});
    Bytes buf = Read();
    for (Integer k = 1; k <= 4; ++k) {
      // Starts as the opposite of the expected answer, so a call that left blank untouched would
      // fail.
      bool blank = !option;
      cur->GetField(static_cast<Word>(k), buf.data(), nullptr, blank);
      EXPECT_EQ(blank, option) << k;
      // With the option the NULL is already in the record's flag byte, not just in the answer of
      // GetField. Without it the flag is 1 and the zero date is an ordinary value.
      EXPECT_EQ(Area(buf, k)[0], option ? 0 : 1) << k;
    }
    bool blank = true;
    Int64 day = 0;
    cur->GetField(5, buf.data(), &day, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(day, kLeapDayStamp);
  }
}

TEST_F(FieldsRead, BooleanEnum) {
  // The column's description supplies the member list ('Y','N'), by which this ENUM becomes a
  // Boolean field. Without such a description an ENUM column is read as text, as in the type table
  // above.
  src.describe = {{"yn", "enum('Y','N')", "YES", "", std::nullopt, ""}};
  const std::vector<std::pair<std::string, bool>> values = {
      {"Y", true}, {"yes", true}, {"T", true}, {"N", false}, {"F", false}, {"", false}};
  std::vector<std::vector<Cell>> rows;
  for (const auto& v : values) rows.push_back({v.first});
  // Each value is a row of its own, so one opened result serves them all and the row index matches
  // the index in values.
  Open({Col("yn", MYSQL_TYPE_STRING, 1, 0x100)}, rows);
  ASSERT_EQ(Result().FFieldDescs->GetField(1)->FDesc.iFldType, fldBOOL);
  // A Boolean takes a 16-bit slot. The checks below look at its first byte, and the field buffer
  // is read back as a SmallInt.
  ASSERT_EQ(SlotLen(1), 2u);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].first);
    Bytes buf = Read(static_cast<Int64>(i));
    EXPECT_EQ(Area(buf, 1)[0], 1);
    EXPECT_EQ(Area(buf, 1)[1], values[i].second ? 1 : 0);
    // Neither 0 nor 1, so a field buffer that was not written cannot pass for either Boolean.
    SmallInt b = -7;
    bool blank = true;
    cur->GetField(1, buf.data(), &b, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(b, values[i].second ? 1 : 0);
  }
}

TEST_F(FieldsRead, SlotsBoundedWhenValuesAreLongerThanTheColumnSays) {
  // The descriptors come from the column lengths alone, before any row.
  struct Case {
    bool utf8;
    Int64 length;
    std::string value, slot, field;
  };
  // Slot and field have different limits: the slot is bounded in bytes by the column length, the
  // field buffer in characters. In UTF-8 mode the characters are a third of the length, so 6 units
  // keep three two-byte characters in the slot but hand out two.
  const Case cases[] = {
      // 2 units: a 4-byte slot keeps its length and 2 bytes; the dataset's
      // field has 2 characters.
      {false, 2, "abcdefghij", "ab", "ab"},
      // 6 units: an 8-byte slot keeps 6 bytes, whole characters only; the
      // dataset's field has 2 characters.
      {true, 6, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9"},
      // Exactly as many bytes as the field has characters.
      {false, 2, "ab", "ab", "ab"},
      // Two latin1 characters are 4 UTF-8 bytes: more bytes than characters, all kept.
      {false, 2, "\xE9\xE9", "\xE9\xE9", "\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8 ? "UTF-8" : "8-bit");
    src.Utf8 = c.utf8;
    src.Codec = c.utf8 ? &TTextCodec::Utf8() : TTextCodec::ForServerCharset("latin1");
    Open({Col("s", MYSQL_TYPE_VAR_STRING, c.length), Col("n", MYSQL_TYPE_LONG, 11)}, {{c.value, "7"}}, true);
    // The slot is the column length plus the two bytes of the length prefix, whatever the rows
    // contain. A longer value must therefore be cut and cannot widen the slot.
    ASSERT_EQ(SlotLen(1), static_cast<size_t>(c.length + 2));
    Bytes buf = Read();
    Check(Sl(c.slot), Area(buf, 1) + 1, SlotLen(1), "slot");
    // The next column starts directly after the bounded slot, so an overlong copy would destroy
    // its value of 7.
    EXPECT_EQ(Get<Int64>(Area(buf, 2) + 1), 7);
    Bytes dest(64, 0xEE);
    bool blank = true;
    cur->GetField(1, buf.data(), dest.data(), blank);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.data())), c.field);
  }
}

TEST_F(FieldsRead, IntegerTextsOutsideTheColumnsRangeAreRefused) {
  // The column's own range decides, not the width of the slot: 2147483648 would fit the 64-bit
  // slot of an INT and is still refused. Twenty nines have as many digits as the largest unsigned
  // BIGINT, so counting digits is not enough to detect the overflow.
  const struct {
    const char* name;
    TMySQLFieldDef col;
    const char* value;
  } cases[] = {
      {"INT max + 1", Col("c", MYSQL_TYPE_LONG, 11), "2147483648"},
      {"INT min - 1", Col("c", MYSQL_TYPE_LONG, 11), "-2147483649"},
      {"BIGINT max + 1", Col("c", MYSQL_TYPE_LONGLONG, 20), "9223372036854775808"},
      {"BIGINT min - 1", Col("c", MYSQL_TYPE_LONGLONG, 20), "-9223372036854775809"},
      {"BIGINT UNSIGNED max + 1", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), "18446744073709551616"},
      {"BIGINT UNSIGNED of twenty nines", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), "99999999999999999999"},
      {"INT of a lone minus", Col("c", MYSQL_TYPE_LONG, 11), "-"},
      {"BIGINT UNSIGNED negative", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), "-1"},
      {"INT with a letter", Col("c", MYSQL_TYPE_LONG, 11), "12a"},
      {"empty INT", Col("c", MYSQL_TYPE_LONG, 11), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open({c.col}, {{std::string(c.value)}});
    // Open stands outside the expectation: a bad text must let the result open and raise its error
    // when the row is read.
    EXPECT_THROW(Read(), EConvertError);
  }
}

// The server's number texts into a double slot and on into the field buffer
// bit for bit as the compiler reads the same literal: the short road's edges
// (15 digits, the longest DECIMAL a double holds, a point with no digits
// after it), the longer and exponent forms, the extremes and a negative zero.
TEST_F(FieldsRead, NumberTextsGiveTheExactDouble) {
  // 9007199254740993 is 2^53 + 1 and lies halfway between two doubles, so it goes to the even
  // neighbour 9007199254740992. Texts of up to 15 digits are exact decimal inputs on both sides of
  // that edge, and "5e-324" must give the smallest double above zero.
  const struct {
    const char* Name;
    Byte Type;
    Int64 Length;
    Cardinal Decimals;
    const char* Text;
    double Value;
  } cases[] = {
      {"nine fraction digits", 5, 22, 31, "0.142857142", 0.142857142},
      {"fifteen digits", 5, 22, 31, "14285.571428571", 14285.571428571},
      {"fifteen integer digits", 5, 22, 31, "999999999999999", 999999999999999.0},
      {"fifteen fraction digits", 5, 22, 31, "0.000000000000001", 1e-15},
      {"sixteen digits round to even", 5, 22, 31, "9007199254740993", 9007199254740992.0},
      {"seventeen digits", 5, 22, 31, "1234567890.1234567", 1234567890.1234567},
      {"largest", 5, 22, 31, "1.7976931348623157e308", 1.7976931348623157e308},
      {"smallest normal", 5, 22, 31, "2.2250738585072014e-308", 2.2250738585072014e-308},
      {"smallest subnormal", 5, 22, 31, "5e-324", 4.9406564584124654e-324},
      {"negative exponent form", 5, 22, 31, "-1.5e-7", -1.5e-7},
      {"upper-case exponent", 5, 22, 31, "1.5E20", 1.5e20},
      {"FLOAT", 4, 12, 31, "-3.40282e38", -3.40282e38},
      {"longest DECIMAL a double holds", 246, 17, 2, "-9999999999999.99", -9999999999999.99},
      {"DECIMAL", 246, 17, 2, "-2499.99", -2499.99},
      {"DECIMAL without fraction", 246, 16, 0, "42", 42.0},
      {"point without digits", 5, 22, 31, "12.", 12.0},
      {"negative zero", 5, 22, 31, "-0", -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Open({Col("c", c.Type, c.Length, 0, 63, c.Decimals)}, {{std::string(c.Text)}});
    Bytes buf = Read();
    const uint8_t* area = Area(buf, 1);
    ASSERT_EQ(area[0], 1);
    // The bits are compared because == treats -0.0 and 0.0 as equal and would miss a lost sign. It
    // also allows no rounding difference at all, unlike the tolerance in Check.
    EXPECT_EQ(std::bit_cast<UInt64>(Get<double>(area + 1)), std::bit_cast<UInt64>(c.Value))
        << Get<double>(area + 1);
    // A start value that occurs nowhere in the table, so an unwritten buffer cannot match.
    double field = 1;
    bool blank = true;
    cur->GetField(1, buf.data(), &field, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(std::bit_cast<UInt64>(field), std::bit_cast<UInt64>(c.Value));
  }
}

TEST_F(FieldsRead, FieldBufferTextIsBoundedByTheDatasetsSize) {
  // In UTF-8 mode the dataset's text field has a third of the units as
  // characters: 4 units give 1 character and a 5-byte buffer.
  Open({Col("s", MYSQL_TYPE_VAR_STRING, 4)}, {{"abcd"}});
  Bytes buf = Read();
  Bytes dest(16, 0xEE);
  bool blank = true;
  cur->GetField(1, buf.data(), dest.data(), blank);
  // The slot has room for the four bytes, but the field has one character, so the cut happens on
  // the way into the field buffer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.data())), "a");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(dest[i], 0) << i;
  // One character of up to 4 bytes plus the terminator makes 5 bytes. The sixth belongs to the
  // caller and must keep its filling.
  EXPECT_EQ(dest[5], 0xEE);
}

TEST_F(FieldsRead, NilRecordBufferAndBadFieldNumber) {
  Open({Col("i", MYSQL_TYPE_LONG, 11)}, {{"1"}});
  Bytes buf = Read();
  bool blank = false;
  Int64 v = 0;
  // A missing record buffer and a bad field number raise different codes. Field numbers start at
  // 1, so with one column both 0 and 2 are out of range.
  EXPECT_EQ(CodeOf([&] { cur->GetField(1, nullptr, &v, blank); }), DBIERR_INVALIDPARAM);
  EXPECT_EQ(CodeOf([&] { cur->PutField(1, nullptr, &v); }), DBIERR_INVALIDPARAM);
  EXPECT_EQ(CodeOf([&] { cur->GetField(2, buf.data(), &v, blank); }), DBIERR_INVALIDRECSTRUCT);
  EXPECT_EQ(CodeOf([&] { cur->GetField(0, buf.data(), &v, blank); }), DBIERR_INVALIDRECSTRUCT);
}

// ---- the read plan: kept per field list, never used for another ----------------------------

// The value of field FieldNo in Buf as the dataset reads it.
std::string TextOf(TNativeDataSet& C, Integer FieldNo, const Bytes& Buf) {
  // Zeroed in full, so the result is terminated for texts shorter than the buffer. Columns read
  // through this helper have to stay below 256 bytes.
  char out[256] = {};
  bool blank = true;
  C.GetField(static_cast<Word>(FieldNo), const_cast<uint8_t*>(Buf.data()), out, blank);
  // NULL gets a marker of its own, so a test can tell it from an empty text.
  return blank ? "<blank>" : std::string(out);
}
Int64 IntOf(TNativeDataSet& C, Integer FieldNo, const Bytes& Buf) {
  // -999 stands for NULL in the result, so the tests using this helper must not store -999 as a
  // value.
  Int64 v = -999;
  bool blank = true;
  C.GetField(static_cast<Word>(FieldNo), const_cast<uint8_t*>(Buf.data()), &v, blank);
  return blank ? -999 : v;
}

class FieldsReadPlan : public CursorFixture {
 protected:
  // Column sets whose fields differ in type, offset and size at each position.
  std::vector<TMySQLFieldDef> IntThenText() { return {Col("i", MYSQL_TYPE_LONG, 11), Col("s", MYSQL_TYPE_VAR_STRING, 30)}; }
  // The wide text comes first here, so the integer moves from the front of the record to behind
  // the text. Reading with the offsets or types of the other set gives a wrong value rather than
  // the right one by chance.
  std::vector<TMySQLFieldDef> TextThenInt() {
    return {Col("s", MYSQL_TYPE_VAR_STRING, 90), Col("i", MYSQL_TYPE_LONGLONG, 20), Col("t", MYSQL_TYPE_VAR_STRING, 6)};
  }
};

TEST_F(FieldsReadPlan, AnotherResultIsReadWithItsOwnFields) {
  // The old result freed first, so that the new one may take its addresses.
  for (const bool freeFirst : {false, true}) {
    SCOPED_TRACE(freeFirst ? "old result freed first" : "new result made first");
    Open(IntThenText(), {{"7", "ab"}});
    Bytes a = Read();
    EXPECT_EQ(IntOf(*cur, 1, a), 7);
    EXPECT_EQ(TextOf(*cur, 2, a), "ab");
    // If the new list lands at the old one's address, a plan recognised by its pointer alone would
    // appear to match and would read the new record with the old offsets.
    if (freeFirst) cur->FStatement.reset();
    Open(TextThenInt(), {{"xyz", "-5", "q"}});
    Bytes b = Read();
    EXPECT_EQ(TextOf(*cur, 1, b), "xyz");
    EXPECT_EQ(IntOf(*cur, 2, b), -5);
    EXPECT_EQ(TextOf(*cur, 3, b), "q");
    // A buffer laid out for the new fields but written before any row was
    // read: the field list's own layout, whatever the last read planned.
    Open(IntThenText(), {{"8", "cd"}});
    // This buffer has the record's size but has not gone through Read, so PutField and GetField
    // have to work out the places from the fields of the result just opened.
    Bytes c(BufferSize(), 0);
    char text[512] = "written";
    Int64 eight = 8;
    cur->PutField(1, c.data(), &eight);
    // The two columns are written before either is checked, so an overlap between their slots
    // would show in the value written first.
    cur->PutField(2, c.data(), text);
    EXPECT_EQ(IntOf(*cur, 1, c), 8);
    EXPECT_EQ(TextOf(*cur, 2, c), "written");
  }
}

TEST_F(FieldsReadPlan, DescriptorsRebuiltOnTheSameResult) {
  // A re-executed statement keeps its result object and builds its fields again.
  Open(IntThenText(), {{"7", "ab"}});
  Bytes a = Read();
  EXPECT_EQ(TextOf(*cur, 2, a), "ab");
  // As many columns as before, of other types at other places.
  TMysqlResult& r = Result();
  // The rows go before the columns change, then new rows are appended, the cursor is started, and
  // the descriptors are built last. The result object remains the same one throughout, so its
  // address does not show that its fields are new.
  r.ClearData();
  r.SetFieldDefs({Col("s", MYSQL_TYPE_VAR_STRING, 90), Col("i", MYSQL_TYPE_LONGLONG, 20)});
  for (const std::vector<Cell>& row : {std::vector<Cell>{"first", "12"},
                                       std::vector<Cell>{std::nullopt, "-3"}}) {
    // The row is packed the way a server's text row arrives, so it enters through the normal
    // append and not by setting cells directly.
    Bytes p = RowPacket(row);
    ASSERT_TRUE(r.AppendTextRow(p.data(), p.size()));
  }
  r.StartCursor();
  r.InitFieldDescs();
  // Read through the field list before any row is converted again.
  Bytes w(BufferSize(), 0);
  char text[512] = "put";
  cur->PutField(1, w.data(), text);
  EXPECT_EQ(TextOf(*cur, 1, w), "put");
  // The first row converted after the rebuild is the one whose text is NULL. The integer behind it
  // must still be found at its new place, and the NULL must not affect how row 0 is read
  // afterwards.
  Bytes b = Read(1);
  EXPECT_EQ(TextOf(*cur, 1, b), "<blank>");
  EXPECT_EQ(IntOf(*cur, 2, b), -3);
  Bytes c = Read(0);
  EXPECT_EQ(TextOf(*cur, 1, c), "first");
  EXPECT_EQ(IntOf(*cur, 2, c), 12);
}

TEST_F(FieldsReadPlan, FieldsMadeAgainAfterTheListWasCleared) {
  Open(TextThenInt(), {{"one", "1", "a"}, {"two", "2", "b"}});
  Bytes a = Read(0);
  EXPECT_EQ(TextOf(*cur, 1, a), "one");
  // The old field objects are gone: the read makes new ones and uses them.
  Result().FFieldDescs->Clear();
  Bytes b = Read(1);
  // The list is filled again by Read itself; the test does not call InitFieldDescs. Three fields,
  // and not six or none, shows that they were made once.
  EXPECT_EQ(Result().FFieldDescs->Count(), 3);
  EXPECT_EQ(TextOf(*cur, 1, b), "two");
  EXPECT_EQ(IntOf(*cur, 2, b), 2);
  EXPECT_EQ(TextOf(*cur, 3, b), "b");
  // The field count is checked against the rebuilt list, so a number past its end is still refused
  // with the same code.
  EXPECT_EQ(CodeOf([&] { IntOf(*cur, 4, b); }), DBIERR_INVALIDRECSTRUCT);
}

TEST(UndecodedPrefix, LengthOfTheLeadingAsciiRunAtEveryPlace) {
  const TTextCodec* latin1 = TTextCodec::ForServerCharset("latin1");
  ASSERT_NE(latin1, nullptr);
  // Every length up to three words, with no byte above 0x7F or one at each place.
  for (size_t size = 0; size <= 24; ++size) {
    const std::string ascii(size, 'a');
    // With no high byte the whole length is returned, which is also the answer for the empty text:
    // 0.
    EXPECT_EQ(UndecodedPrefix(*latin1, ascii), size) << size;
    // Moving the high byte through each index covers the last byte of a word, the first byte of
    // the next and the odd bytes at the end, for instance indexes 7, 8 and 20 in a text of 21.
    for (size_t at = 0; at < size; ++at) {
      std::string text = ascii;
      text[at] = '\xE9';
      EXPECT_EQ(UndecodedPrefix(*latin1, text), at) << size << " " << at;
      // A second one behind it changes nothing.
      if (at + 1 < size) text[size - 1] = '\x80';
      // The result is the index of the first high byte, so a later one in the same word or in
      // another must not be reported in its place.
      EXPECT_EQ(UndecodedPrefix(*latin1, text), at) << size << " " << at;
    }
  }
  // Only the view is read: the byte behind it is not part of the text.
  const std::string longer = "abcdefghij\xE9";
  // The high byte sits at index 10, directly behind the ten bytes of the view. The second view
  // starts one byte later, so the same end is reached from a different alignment.
  EXPECT_EQ(UndecodedPrefix(*latin1, std::string_view(longer).substr(0, 10)), 10u);
  EXPECT_EQ(UndecodedPrefix(*latin1, std::string_view(longer).substr(1, 9)), 9u);
}

// ---- field buffers into slots ---------------------------------------------------------------

struct WriteCase {
  // The reverse of ReadCase: src is what the dataset hands to PutField, and slot is what must then
  // stand in the record.
  const char* name;
  TMySQLFieldDef col;
  Bytes src;  // the field buffer
  bool utf8;
  Expect slot;
};

// Builds a text field buffer: the text, a zero, and zeros up to 256 bytes. The padding keeps the
// last bytes of a field's buffer at zero, where a length marker would otherwise stand for text
// with embedded zeros. The text must be shorter than 256 bytes, or resize cuts off its terminator.
Bytes TextBuf(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  b.resize(256, 0);
  return b;
}

class FieldsWrite : public CursorFixture {};

TEST_F(FieldsWrite, EachTypeIntoSlot) {
  // The 0.4 ms added to one DATETIME is about 4.6e-9 days, far more than the tolerance of Check,
  // so the case passes just when the fraction is rounded away. In the cut case seven two-byte
  // characters make 14 bytes, of which six characters fill the 12-byte slot.
  const WriteCase cases[] = {
      {"INT", Col("c", MYSQL_TYPE_LONG, 11), BytesOf<Int64>(-5), true, I64(-5)},
      {"BIGINT UNSIGNED", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20), BytesOf<Int64>(-1), true, I64(-1)},
      {"SMALLINT", Col("c", MYSQL_TYPE_SHORT, 6), BytesOf<SmallInt>(-2), true, I16(-2)},
      {"DOUBLE", Col("c", MYSQL_TYPE_DOUBLE, 22), BytesOf<double>(2.25), true, F64(2.25)},
      {"DATE", Col("c", MYSQL_TYPE_DATE, 10), BytesOf<Int64>(kLeapDayStamp), true, F64(kLeapDay)},
      {"DATETIME", Col("c", MYSQL_TYPE_DATETIME, 19), BytesOf<double>(kLeapDayMSecs), true, F64(kLeapDayTime)},
      {"DATETIME rounded to the millisecond", Col("c", MYSQL_TYPE_DATETIME, 19),
       BytesOf<double>(kLeapDayMSecs + 0.4), true, F64(kLeapDayTime)},
      {"TIME", Col("c", MYSQL_TYPE_TIME, 10), BytesOf<Int64>(48600000), true, F64(0.5625)},
      {"TIME negative", Col("c", MYSQL_TYPE_TIME, 10), BytesOf<Int64>(-3600000), true, F64(-1.0 / 24)},
      {"TIME beyond a day", Col("c", MYSQL_TYPE_TIME, 10), BytesOf<Int64>(3020399000LL), true,
       F64(3020399000.0 / 86400000)},
      {"VARCHAR UTF-8", Col("c", MYSQL_TYPE_VAR_STRING, 20), TextBuf("Gr\xC3\xBC\xC3\x9F" "e"), true,
       Sl("Gr\xC3\xBC\xC3\x9F" "e")},
      {"VARCHAR latin1", Col("c", MYSQL_TYPE_VAR_STRING, 20, 0, 8), TextBuf("Gr\xC3\xBC\xC3\x9F" "e"), false,
       Sl("Gr\xFC\xDF" "e")},
      // 12 units: the field buffer holds up to 16 bytes, the slot 12; a
      // character is not split.
      {"VARCHAR cut", Col("c", MYSQL_TYPE_VAR_STRING, 12),
       TextBuf("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), true,
       Sl("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    src.Utf8 = c.utf8;
    src.Codec = c.utf8 ? &TTextCodec::Utf8() : TTextCodec::ForServerCharset("latin1");
    // The column starts as NULL, so the flag of 1 checked after the put can only come from
    // PutField.
    Open({c.col, Col("n", MYSQL_TYPE_LONG, 11)}, {{std::nullopt, "7"}});
    Bytes buf = Read();
    Bytes in = c.src;
    cur->PutField(1, buf.data(), in.data());
    EXPECT_EQ(Area(buf, 1)[0], 1);
    Check(c.slot, Area(buf, 1) + 1, SlotLen(1), "slot");
    EXPECT_EQ(Get<Int64>(Area(buf, 2) + 1), 7);
    TMySQLField* f = Result().FFieldDescs->GetField(1);
    // The field object answers for the record buffer it is pointed at, so SetBuffer has to come
    // before GetChanged and GetNull.
    f->SetBuffer(buf.data());
    EXPECT_TRUE(f->GetChanged());
    EXPECT_FALSE(f->GetNull());
  }
}

// 12 units in UTF-8 mode: a buffer of 4 characters (16 bytes), a slot of
// 12 bytes of text. Four four-byte characters fit the buffer but not the slot: a
// record to be posted refuses them and keeps its value; other buffers (keys,
// filters) cut them on a character boundary.
TEST_F(FieldsWrite, ATextTheSlotCannotHoldIsRefusedForARecordToBePosted) {
  // One character of four bytes. Four of them are 16 bytes and exceed the 12-byte slot, while
  // three fill it exactly, so the two buffers lie directly on either side of the limit.
  const std::string smiley = "\xF0\x9F\x98\x80";
  src.Utf8 = true;
  src.Codec = &TTextCodec::Utf8();
  Open({Col("c", MYSQL_TYPE_VAR_STRING, 12)}, {{"old"}});
  Bytes buf = Read();
  TMySQLField* f = Result().FFieldDescs->GetField(1);
  Bytes four = TextBuf(smiley + smiley + smiley + smiley);
  Bytes three = TextBuf(smiley + smiley + smiley);
  // This switch decides between refusing and cutting. It is changed on the same cursor and record,
  // so nothing else differs between the two outcomes.
  cur->FWholeText = true;
  // A full copy of the record, so the comparison after the error also covers the flags and marks
  // around the slot, not just the text.
  const Bytes before = buf;
  try {
    cur->PutField(1, buf.data(), four.data());
    // Reached when PutField returns normally. The try block is used instead of an expected throw
    // because both the error code and the message naming the field are checked.
    ADD_FAILURE() << "no error";
  } catch (const EMySQLException& e) {
    EXPECT_EQ(e.BDEErrorCode(), DBIERR_INVALIDPARAM);
    EXPECT_EQ(e.GetNativeErrorMsg(), "Value of field \"c\" is too long for its column");
  }
  EXPECT_EQ(buf, before);
  f->SetBuffer(buf.data());
  // A refused put must not mark the field as changed, or a later post would treat the old value as
  // a new one.
  EXPECT_FALSE(f->GetChanged());
  cur->PutField(1, buf.data(), three.data());
  Check(Sl(smiley + smiley + smiley), Area(buf, 1) + 1, SlotLen(1), "three whole");
  cur->FWholeText = false;
  cur->PutField(1, buf.data(), four.data());
  // Of the 16 bytes the first 12 remain, which is three whole characters. The same buffer was
  // refused above while the switch was on.
  Check(Sl(smiley + smiley + smiley), Area(buf, 1) + 1, SlotLen(1), "four cut");
}

TEST_F(FieldsWrite, BooleanEnumAndNil) {
  src.describe = {{"yn", "enum('Y','N')", "YES", "", std::nullopt, ""}};
  Open({Col("yn", MYSQL_TYPE_STRING, 1, 0x100)}, {{"N"}});
  Bytes buf = Read();
  // The row holds N, so putting 1 first changes the value and putting 0 then has to replace it. A
  // put that did nothing would fail on the first pass.
  for (SmallInt v : {1, 0}) {
    cur->PutField(1, buf.data(), &v);
    EXPECT_EQ(Area(buf, 1)[1], v);
    SmallInt back = -1;
    bool blank = true;
    cur->GetField(1, buf.data(), &back, blank);
    EXPECT_EQ(back, v);
  }
  // A nil source means NULL: the field reads as blank afterwards, and the removal counts as a
  // change like any other put.
  cur->PutField(1, buf.data(), nullptr);
  bool blank = false;
  cur->GetField(1, buf.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  TMySQLField* f = Result().FFieldDescs->GetField(1);
  f->SetBuffer(buf.data());
  EXPECT_TRUE(f->GetChanged());
}

TEST_F(FieldsWrite, NilOverAValueReadsAndSearchesAsNull) {
  // Each column held a value; a nil put leaves its area as a read NULL
  // does, so the server text of the slot is NULL too, not the old value.
  Open({Col("i", MYSQL_TYPE_LONG, 11), Col("s", MYSQL_TYPE_VAR_STRING, 10), Col("dt", MYSQL_TYPE_DATETIME, 19), Col("dec", MYSQL_TYPE_NEWDECIMAL, 22, 0, 63, 2),
        Col("vb", MYSQL_TYPE_VAR_STRING, 6, 0x80, 63), Col("n", MYSQL_TYPE_LONG, 11)},
       {{"5", "abc", "2024-02-29 13:45:30", "-1.50", std::string("A\0B", 3), "7"}});
  Bytes buf = Read();
  for (Word k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    cur->PutField(k, buf.data(), nullptr);
    const uint8_t* area = Area(buf, k);
    // Flag and slot are cleared together. Clearing the flag alone would leave the old bytes in the
    // slot, where code that looks at the slot could still find them.
    for (size_t i = 0; i <= SlotLen(k); ++i) EXPECT_EQ(area[i], 0) << i;
    bool isNull = false;
    // NULL and an empty string give the same text here, so isNull is what tells them apart. It
    // starts as false, so the call has to set it.
    EXPECT_EQ(cur->FieldVal(k, buf.data(), false, isNull, false), "");
    EXPECT_TRUE(isNull);
    bool blank = false;
    Bytes dest(64, 0xEE);
    cur->GetField(k, buf.data(), dest.data(), blank);
    EXPECT_TRUE(blank);
    TMySQLField* f = Result().FFieldDescs->GetField(k);
    f->SetBuffer(buf.data());
    EXPECT_TRUE(f->GetNull());
    EXPECT_TRUE(f->GetChanged());
  }
  // The neighbour keeps its value.
  bool isNull = true;
  // The column behind the five cleared ones must survive, which shows that clearing stops at the
  // end of each slot.
  EXPECT_EQ(cur->FieldVal(6, buf.data(), false, isNull, false), "7");
  EXPECT_FALSE(isNull);
}

// ---- internally calculated fields ------------------------------------------------------------

TEST_F(FieldsWrite, InternalCalcValuesSurviveTheNextReadOfTheRow) {
  // A calculated column with the bytes the dataset puts into it. The test compares just the first
  // width bytes, because the rest of the output buffer keeps its filling.
  struct Calc {
    const char* name;
    TMySQLFieldDef col;
    Bytes value;
    size_t width;  // bytes of the field buffer that hold the value
  };
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
  // A buffer of 10 characters (41 bytes) holding "a", a zero byte, "b": the
  // length 3 and the marker 0xFF in its last four bytes.
  Bytes zero(256, 0);
  // Offsets 37 to 40 are the last four bytes of the 41-byte buffer, with the length 3 low byte
  // first and then the marker. The byte at index 1 stays zero and belongs to the text, so without
  // this ending the value would stop after the a.
  zero[0] = 'a';
  zero[2] = 'b';
  zero[37] = 3;
  zero[40] = 0xFF;
  const Calc calcs[] = {
      {"string", CalcCol("s", MYSQL_TYPE_VAR_STRING, 41), TextBuf(text), text.size() + 1},
      {"string with a zero byte", CalcCol("s", MYSQL_TYPE_VAR_STRING, 41), zero, 41},
      {"date", CalcCol("d", MYSQL_TYPE_DATE, 8), BytesOf<Int64>(kLeapDayStamp), 8},
      {"boolean", CalcCol("b", MYSQL_TYPE_TINY, 2), BytesOf<SmallInt>(1), 2},
      {"smallint", CalcCol("si", MYSQL_TYPE_SHORT, 2), BytesOf<SmallInt>(-7), 2},
      {"integer", CalcCol("i", MYSQL_TYPE_LONG, 8), BytesOf<Int64>(-123456), 8},
      {"float", CalcCol("f", MYSQL_TYPE_DOUBLE, 8), BytesOf<double>(0.1), 8},
      {"time", CalcCol("t", MYSQL_TYPE_TIME, 8), BytesOf<Int64>(48600000), 8},
      {"negative time", CalcCol("t", MYSQL_TYPE_TIME, 8), BytesOf<Int64>(-3600000), 8},
      {"long time", CalcCol("t", MYSQL_TYPE_TIME, 8), BytesOf<Int64>(3020399000LL), 8},
      {"date-time", CalcCol("dt", MYSQL_TYPE_DATETIME, 8), BytesOf<double>(kLeapDayMSecs), 8},
      {"largeint", CalcCol("l", MYSQL_TYPE_LONGLONG, 8), BytesOf<Int64>(-9000000000LL), 8},
      {"unsigned largeint", CalcCol("u", MYSQL_TYPE_LONGLONG, 8, 0x20), BytesOf<Int64>(-1), 8},
  };
  // Both modes use the same UTF-8 field buffers, so in latin1 mode a calculated text, the euro
  // sign included, must come back with the same bytes.
  for (bool utf8 : {true, false}) {
    for (const Calc& c : calcs) {
      SCOPED_TRACE(std::string(c.name) + (utf8 ? " UTF-8" : " latin1"));
      src.Utf8 = utf8;
      src.Codec = utf8 ? &TTextCodec::Utf8() : TTextCodec::ForServerCharset("latin1");
      // Each row has one cell although two columns are declared: the server sends nothing for an
      // internally calculated column, and its value exists only after PutField.
      Open({Col("id", MYSQL_TYPE_LONG, 11), c.col}, {{"1"}, {"2"}});
      // If the column were taken for an ordinary one, the checks below would test something else,
      // so the test stops here.
      ASSERT_TRUE(Result().FFieldDescs->GetField(2)->FDesc.isInternalCalc);
      Bytes buf = Read(0);
      Bytes in = c.value;
      // For a calculated column the value has to reach the stored row as well as this record
      // buffer. That is why it can be found again after another row has been read.
      cur->PutField(2, buf.data(), in.data());

      // Another row, then the first again into a fresh buffer.
      Read(1);
      Bytes again = Read(0);
      Bytes out(256, 0xEE);
      bool blank = true;
      cur->GetField(2, again.data(), out.data(), blank);
      ASSERT_FALSE(blank);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.width)),
                Bytes(in.begin(), in.begin() + static_cast<long>(c.width)));
      // Row 2 has none.
      Bytes other = Read(1);
      cur->GetField(2, other.data(), nullptr, blank);
      EXPECT_TRUE(blank);

      // A nil value empties the row's column.
      again = Read(0);
      // The read just before brings row 0 back as the current row, since the last one visited was
      // row 1. The nil must then be seen in a record read afresh, not just in this buffer.
      cur->PutField(2, again.data(), nullptr);
      Bytes cleared = Read(0);
      cur->GetField(2, cleared.data(), nullptr, blank);
      EXPECT_TRUE(blank);
    }
  }
}

// ---- values converted as the rows arrive -------------------------------------------------------

class FieldsArrival : public CursorFixture {
 protected:
  // What a read of row RecNo gives: the record's bytes, or what it raised.
  std::string Outcome(Int64 RecNo) {
    // An error becomes a string with its type and message, so two reads that fail are equal just
    // when both agree. A record is taken with its full length, zero bytes included.
    try {
      const Bytes b = Read(RecNo);
      return std::string(b.begin(), b.end());
    } catch (const std::exception& e) {
      return std::string("raised ") + typeid(e).name() + ": " + e.what();
    }
  }
  // Whether row RecNo's lead holds column 0.
  bool Converted(Int64 RecNo) {
    // The lead belongs to the current row, so the position has to be set first. The cursor stays
    // on that row afterwards.
    Result().SetRecNo(RecNo);
    const uint8_t* lead = Result().CurrentLead();
    // A row without a lead, or a result without arrival slots, has no converted values to look
    // for.
    if (lead == nullptr || Result().ArrivalSlotCount() == 0) return false;
    const TArrivalSlot s = Result().ArrivalSlots()[0];
    UInt64 mask;
    // The lead's first eight bytes are a bit mask of the values converted on arrival; they are
    // copied out so that no alignment is assumed. With Bit 0 and a mask of 1 the answer is true,
    // and a slot of Kind 0 stands for a column that is not converted on arrival.
    std::memcpy(&mask, lead, 8);
    return s.Kind != 0 && ((mask >> s.Bit) & 1) != 0;
  }
};

// Every value of the fixed-width types, the server's and hostile ones,
// reads into the record byte for byte, or raises the same error, whether
// its row was converted as it arrived or is converted on the move; with and
// without zero dates as NULL.
TEST_F(FieldsArrival, EveryValueReadsAsTheMoveWouldConvertIt) {
  // The converted member speaks for the column type, not for a single value. Types expected to
  // wait for the move are included with false, so that they are shown to read the same and to
  // leave no bit set.
  const struct {
    const char* name;
    TMySQLFieldDef col;
    std::vector<Cell> values;
    bool converted;
  } columns[] = {
      {"INT", Col("c", MYSQL_TYPE_LONG, 11),
       {"0", "-5", "2147483647", "-2147483648", "2147483648", "12a", "", "007", "-0", " 5"}, true},
      {"INT UNSIGNED", Col("c", MYSQL_TYPE_LONG, 10, 0x20), {"4294967295", "0", "4294967296", "-1"}, true},
      {"MEDIUMINT", Col("c", MYSQL_TYPE_INT24, 9), {"-8388608", "8388607"}, true},
      {"YEAR", Col("c", MYSQL_TYPE_YEAR, 4, 0x20), {"2024", "0000", "1901"}, true},
      {"BIGINT", Col("c", MYSQL_TYPE_LONGLONG, 20),
       {"-9223372036854775808", "9223372036854775807", "9223372036854775808", "1e3"}, true},
      {"BIGINT UNSIGNED", Col("c", MYSQL_TYPE_LONGLONG, 20, 0x20),
       {"18446744073709551615", "18446744073709551616", "-1", "0"}, true},
      {"DOUBLE", Col("c", MYSQL_TYPE_DOUBLE, 22),
       {"-1234.5", "1.7976931348623157e308", "-0", "0.1", "2.2250738585072014e-308", "4.9e-324", "1e400",
        "abc", "123456789012345678", "0.000000000000000000001"},
       true},
      {"FLOAT", Col("c", MYSQL_TYPE_FLOAT, 12), {"3.40282e38", "0.1", "-1.17549e-38"}, true},
      {"DECIMAL(12,2)", Col("c", MYSQL_TYPE_NEWDECIMAL, 14, 0, 63, 2),
       {"-2500.00", "9999999999.99", "0.01", "-0.00"}, true},
      {"DECIMAL(30,2)", Col("c", MYSQL_TYPE_NEWDECIMAL, 32, 0, 63, 2),
       {"1234567890123456789012345678.90"}, false},
      {"DATETIME", Col("c", MYSQL_TYPE_DATETIME, 19),
       {"2024-02-29 13:45:30", "0000-00-00 00:00:00", "2020-02-31 00:00:00", "1899-12-29 23:59:59",
        "0001-01-01 00:00:00", "9999-12-31 23:59:59", "2024-02-29 24:00:00", "garbage"},
       true},
      {"DATETIME(6)", Col("c", MYSQL_TYPE_DATETIME, 26, 0, 63, 6),
       {"2024-02-29 13:45:30.123456", "2024-02-29 13:45:30.5", "0000-00-00 00:00:00.000000"}, true},
      {"TIMESTAMP", Col("c", MYSQL_TYPE_TIMESTAMP, 19),
       {"2024-02-29 13:45:30", "0000-00-00 00:00:00", "1970-01-01 00:00:01", "2038-01-19 03:14:07"}, true},
      {"DATE", Col("c", MYSQL_TYPE_DATE, 10), {"2024-02-29", "0000-00-00", "2020-02-31", "0001-01-01", "2024-00-10"},
       true},
      {"TIME", Col("c", MYSQL_TYPE_TIME, 10), {"-838:59:59", "838:59:59", "-00:00:01", "12:30:00.123456"}, true},
      {"TINYINT", Col("c", MYSQL_TYPE_TINY, 4), {"127"}, false},
      {"VARCHAR", Col("c", MYSQL_TYPE_VAR_STRING, 20), {"2024-02-29"}, false},
  };
  for (const bool zeroAsNull : {false, true}) {
    conn.FDatasetOptions =
        zeroAsNull ? TMySQLDbDatasetOptions() + mdsoZeroDateAsNull : TMySQLDbDatasetOptions();
    for (const auto& c : columns) {
      SCOPED_TRACE(std::string(c.name) + (zeroAsNull ? ", zero dates as NULL" : ""));
      std::vector<std::vector<Cell>> rows;
      for (const Cell& v : c.values) rows.push_back({v});
      // A NULL row is added to each column, since it has nothing to convert and must leave its bit
      // clear.
      rows.push_back({std::nullopt});
      arrival = false;
      Open({c.col}, rows);
      std::vector<std::string> want;
      // The outcomes without conversion on arrival serve as the expected values, so this test
      // shows that the two ways agree; the tables above check the values themselves.
      for (size_t k = 0; k < rows.size(); ++k) want.push_back(Outcome(static_cast<Int64>(k)));
      // The switch has to be set before Open, because the rows are appended there and conversion
      // happens as they come in.
      arrival = true;
      Open({c.col}, rows);
      for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k][0].value_or("NULL"));
        EXPECT_EQ(Outcome(static_cast<Int64>(k)), want[k]);
        // Converted on arrival exactly when there was a value to convert.
        const bool value = rows[k][0].has_value() && want[k].rfind("raised ", 0) != 0;
        // A text that cannot be converted leaves its bit clear, so its error comes when that row
        // is read and does not stop the rows from arriving.
        EXPECT_EQ(Converted(static_cast<Int64>(k)), c.converted && value);
      }
    }
  }
}

// A stored row written into after it arrived (a post keeps the values it
// sent) reads what was written, not what arrived.
TEST_F(FieldsArrival, ARowWrittenAfterItArrivedReadsWhatWasWritten) {
  arrival = true;
  Open({Col("i", MYSQL_TYPE_LONG, 11), Col("dt", MYSQL_TYPE_DATETIME, 19)},
       {{"1", "2024-02-29 13:45:30"}, {"2", "2024-02-29 13:45:30"}});
  // Without a value converted on arrival there would be nothing for the later write to override,
  // and the test would pass for the wrong reason.
  ASSERT_TRUE(Converted(0));
  Result().SetRecNo(0);
  uint8_t** row = Result().WritableCurrentRow();
  uint8_t* block = nullptr;
  AllocPByte("42", block, 2, true, &Result().Allocator());
  // The cell's pointer is replaced by a block from the result's own allocator, so the stored text
  // says 42 while the value that arrived was 1. The read must follow the new cell.
  row[0] = block;
  Bytes buf = Read(0);
  EXPECT_EQ(Get<Int64>(Area(buf, 1) + 1), 42);
  // The date-time of the same row was not written and must still read correctly, and the next row
  // must keep its own integer.
  EXPECT_EQ(Get<double>(Area(buf, 2) + 1), kLeapDayTime);
  buf = Read(1);
  EXPECT_EQ(Get<Int64>(Area(buf, 1) + 1), 2);
}

// ---- the process locale is not read ----------------------------------------------------------

class FieldsLocale : public CursorFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    // The name is copied into a string because a later setlocale call may overwrite the storage it
    // points to. It is saved before the locale changes, so TearDown can restore it even when SetUp
    // ends in a skip or a failure.
    FSaved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
      // A missing locale fails the test when CI is "true" and skips it elsewhere, so an automatic
      // run cannot pass without having tested the locale.
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::strcmp(ci, "true") == 0)
        FAIL() << "locale " << GetParam() << " is not installed (install locales-all)";
      GTEST_SKIP() << "locale " << GetParam() << " is not installed";
    }
  }
  void TearDown() override {
    // The locale belongs to the whole process, so without this the tests that run later would
    // inherit it.
    std::setlocale(LC_ALL, FSaved.c_str());
    CursorFixture::TearDown();
  }
  std::string FSaved;
};

TEST_P(FieldsLocale, NumbersAndDatesReadAndWrittenBack) {
  // The first three columns arrive as server text, while the last two are calculated and receive
  // their values from PutField. This covers both directions, parsing and formatting, under the
  // foreign locale.
  Open({Col("d", MYSQL_TYPE_DOUBLE, 22), Col("de", MYSQL_TYPE_NEWDECIMAL, 10, 0, 63, 2), Col("dt", MYSQL_TYPE_DATETIME, 19), CalcCol("c", MYSQL_TYPE_DOUBLE, 8),
        CalcCol("t", MYSQL_TYPE_TIME, 8)},
       {{"-1234.5", "0.25", "2024-02-29 13:45:30"}});
  Bytes buf = Read();
  double d = 0, de = 0, ms = 0;
  bool blank = true;
  cur->GetField(1, buf.data(), &d, blank);
  cur->GetField(2, buf.data(), &de, blank);
  cur->GetField(3, buf.data(), &ms, blank);
  EXPECT_EQ(d, -1234.5);
  EXPECT_EQ(de, 0.25);
  EXPECT_EQ(ms, kLeapDayMSecs);
  // Internally calculated values go through the server's text form.
  double c = 1.25;
  Int64 t = -3600000;
  cur->PutField(4, buf.data(), &c);
  cur->PutField(5, buf.data(), &t);
  // The text starts four bytes into the stored cell. The point is what matters: formatting by the
  // process locale would give a comma here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Result().CurrentRow()[3] + 4), 4), "1.25");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Result().CurrentRow()[4] + 4), 9),
            "-01:00:00");
  // A new read has to parse the two stored texts again, so writing and reading are shown to agree
  // on the form.
  Bytes again = Read();
  double c2 = 0;
  Int64 t2 = 0;
  cur->GetField(4, again.data(), &c2, blank);
  cur->GetField(5, again.data(), &t2, blank);
  EXPECT_EQ(c2, 1.25);
  EXPECT_EQ(t2, -3600000);
}

// Both locales write a decimal comma, which would break a number routine that follows the locale.
// Turkish also has its own case rules for the letter i.
INSTANTIATE_TEST_SUITE_P(Locales, FieldsLocale,
                         ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"));

// ---- names, origins, defaults ---------------------------------------------------------------

class FieldsNames : public CursorFixture {};

TEST_F(FieldsNames, FieldIndexWithRepeatedNames) {
  Open({Col("id", MYSQL_TYPE_LONG, 11), Col("name", MYSQL_TYPE_VAR_STRING, 10), Col("id", MYSQL_TYPE_LONG, 11), Col("a_b", MYSQL_TYPE_LONG, 11)}, {});
  // The second column of a repeated name is reached as id_1, and the first by its plain name
  // alone, so id_0 is not found. A whole name is matched before an ending is read as a number,
  // which keeps a_b at index 3. Upper and lower case differ here.
  const std::pair<const char*, Integer> cases[] = {
      {"id", 0},   {"name", 1}, {"id_1", 2},  {"id_0", -1}, {"id_2", -1}, {"ID", -1},
      {"a_b", 3},  {"a", -1},   {"id_x", -1}, {"_1", -1},   {"x_1", -1},  {"", -1},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(cur->FieldIndex(name), index) << name;
}

TEST_F(FieldsNames, FieldOriginAndQuestions) {
  TMySQLFieldDef a = Col("a", MYSQL_TYPE_LONG, 11);
  a.org_table = "t0";
  a.org_name = "a0";
  TMySQLFieldDef expr = Col("1+1", MYSQL_TYPE_LONGLONG, 3);
  // An expression has no table or column behind it, so its origin is empty.
  expr.Table = expr.org_table = expr.org_name = "";
  TMySQLFieldDef alias = Col("x", MYSQL_TYPE_VAR_STRING, 10);
  alias.Table = alias.org_table = "";
  alias.org_name = "x0";
  Open({a, expr, alias}, {{"5", "2", "abc"}});
  EXPECT_EQ(cur->GetFieldOrigin("a"), "t0.a0");
  // The origin is looked up without regard to case, unlike FieldIndex, which does not find ID for
  // id.
  EXPECT_EQ(cur->GetFieldOrigin("A"), "t0.a0");
  EXPECT_EQ(cur->GetFieldOrigin("1+1"), "");
  // With no table the origin is the column name alone, without a leading point.
  EXPECT_EQ(cur->GetFieldOrigin("x"), "x0");
  EXPECT_EQ(cur->GetFieldOrigin("nosuch"), "");

  EXPECT_EQ(cur->FieldCount(), 3);
  EXPECT_EQ(cur->FieldName(2), "x");
  // These questions count from 0, so 3 is one past the end. They answer with an empty text or 0
  // and do not raise an error as GetField does.
  EXPECT_EQ(cur->FieldName(3), "");
  EXPECT_EQ(cur->FieldType(0), 3);
  EXPECT_EQ(cur->FieldType(9), 0);
  EXPECT_EQ(cur->FieldMaxSize(0), 8);
  // The size is that of the slot: 10 units of text plus the two bytes of the length.
  EXPECT_EQ(cur->FieldMaxSize(2), 12);
  Read();
  // This is the length of the current row's value, 3 for "abc", so a row has to be read first.
  // FieldMaxSize above needed none.
  EXPECT_EQ(cur->FieldSize(2), 3);
  EXPECT_EQ(cur->FieldSize(3), 0);
  EXPECT_FALSE(cur->FieldIsNull(0));
  EXPECT_EQ(GetFldName(Result().FFieldDescs->GetField(1), 0), "`a`");

  std::vector<FLDDesc> descs(3);
  cur->GetFieldDescs(descs.data());
  EXPECT_EQ(descs[2].szName, "x");
  // The array is filled from index 0 while the field numbers inside count from 1, so the second
  // entry carries number 2. The array must have room for one descriptor per field.
  EXPECT_EQ(descs[1].iFldNum, 2);
  VCHKDesc v;
  cur->GetVchkDesc(1, &v);
  EXPECT_EQ(v.iFldNum, 1u);
}

TEST_F(FieldsNames, WithoutResult) {
  EXPECT_EQ(cur->FieldCount(), 0);
  EXPECT_EQ(cur->FieldName(0), "");
  EXPECT_EQ(cur->FieldSize(0), 0);
  EXPECT_EQ(cur->FieldIndex("a"), -1);
  EXPECT_EQ(cur->GetFieldOrigin("a"), "");
  EXPECT_EQ(cur->GetNativeFields(), nullptr);
  EXPECT_EQ(cur->GetDefault("a"), nullptr);
  Bytes buf(8);
  // The cursor is given a buffer although there is no result. Reading has to drop the pointer, so
  // that nobody takes the untouched bytes for a record.
  cur->FCurrentBuffer = buf.data();
  cur->InternalReadBuffer();
  EXPECT_EQ(cur->FCurrentBuffer, nullptr);
}

TEST_F(FieldsNames, GetFldNameDoublesBackQuotes) {
  Open({Col("we`ird", MYSQL_TYPE_LONG, 11)}, {});
  // A back quote inside the name is doubled, so it does not end the quoted name when the text is
  // put into a statement.
  EXPECT_EQ(GetFldName(Result().FFieldDescs->GetField(1), 7), "`we``ird`");
}

TEST_F(FieldsNames, DefaultsFromDescribe) {
  src.describe = {{"a", "int(11)", "YES", "", "5", ""}, {"b", "int(11)", "YES", "", std::nullopt, ""}};
  Open({Col("a", MYSQL_TYPE_LONG, 11), Col("b", MYSQL_TYPE_LONG, 11)}, {});
  ASSERT_NE(cur->GetDefault("a"), nullptr);
  EXPECT_STREQ(cur->GetDefault("a"), "5");
  // A column whose default is NULL gives nullptr, as do an unknown column and a nil name; a caller
  // cannot tell these cases apart by the result.
  EXPECT_EQ(cur->GetDefault("b"), nullptr);
  EXPECT_EQ(src.Queries.size(), 1u);  // one DESCRIBE, then the cache
  EXPECT_EQ(cur->GetDefault("c"), nullptr);
  EXPECT_EQ(cur->GetDefault(nullptr), nullptr);
  // Without a table name no default is given, not even for a column whose default was found a
  // moment earlier.
  cur->SetTableName("");
  EXPECT_EQ(cur->GetDefault("a"), nullptr);
}

}  // namespace
