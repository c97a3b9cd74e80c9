// Prepared statements without a server: the prepare reply, the COM_EXECUTE
// payload bytes of each parameter type, and binary rows turned into the text
// the server sends for the same values in a text result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "tests/support/HexText.h"
#include "framework/db/Params.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"

using namespace tarn;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, so that an expected packet can be written as header, bitmap, types and
// values.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The bytes of the text without a NUL; lengths are written out separately in the packets.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- prepare reply -----------------------------------------------------------------

TEST(PrepareOK, ParsesIdCountsAndWarnings) {
  // The packet is 0x00, the id in four bytes, columns and parameters in two each, a filler byte
  // and two bytes of warnings: 12 in all. Numbers are little-endian, so 78 56 34 12 is 0x12345678.
  // The older form ends after the parameter count, at 9 bytes, and its warnings read as 0.
  struct Case {
    const char* what;
    Bytes packet;
    bool ok;
    Cardinal id;
    Word cols, params, warnings;
  } cases[] = {
      {"5.0+ form", {0x00, 0x78, 0x56, 0x34, 0x12, 0x03, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00}, true,
       0x12345678, 3, 2, 5},
      {"pre-5.0 form without warnings", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, true, 1,
       0, 1, 0},
      {"hostile counts are only numbers", {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF},
       true, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
      {"cut inside the parameter count", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false, 0, 0, 0, 0},
      {"error packet", {0xFF, 0x28, 0x04, '#', '4', '2', '0', '0', '0', 'x', 'y', 'z'}, false, 0, 0, 0, 0},
      {"empty", {}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TPrepareOK r;
    // For the empty packet data() may be null, so the size has to be checked before the first byte
    // is touched.
    ASSERT_EQ(ParsePrepareOK(c.packet.data(), c.packet.size(), r), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(r.StatementId, c.id) << c.what;
    EXPECT_EQ(r.ColumnCount, c.cols) << c.what;
    EXPECT_EQ(r.ParamCount, c.params) << c.what;
    EXPECT_EQ(r.Warnings, c.warnings) << c.what;
  }
}

// The second byte of the header has two meanings. With Cache it says whether column definitions
// follow and must be 0 or 1; without it, it is an optional extra number.
TEST(PrepareOK, ResultSetHeaderAcceptsOnlyAColumnCountAndItsMetadataByte) {
  struct TCase {
    Bytes Packet;
    bool Cache;
    bool Ok;
    Int64 Columns;
    bool Follow;
    // The column count must lie between 1 and 65535: FC FF FF passes, while FD 00 00 01 is 65536
    // and is refused, as are 0 and the codes 0xFB and 0xFF. FC 01 is a two-byte number cut short.
    Int64 Extra;
  } cases[] = {
      {{0x03}, false, true, 3, true, 0},
      {{0xFC, 0xFF, 0xFF}, false, true, 65535, true, 0},
      {{0x02, 0x07}, false, true, 2, true, 7},  // the old extra value
      {{0x02, 0x01}, true, true, 2, true, 0},
      {{0x02, 0x00}, true, true, 2, false, 0},
      {{0x02}, true, false, 0, true, 0},        // the byte is missing
      {{0x02, 0x02}, true, false, 0, true, 0},  // neither 0 nor 1
      {{0x00, 0x00, 0x00}, false, false, 0, true, 0},
      {{0xFF, 0x01}, false, false, 0, true, 0},
      {{0xFC, 0x01}, false, false, 0, true, 0},
      {{0xFD, 0x00, 0x00, 0x01}, false, false, 0, true, 0},
      {{0xFB}, true, false, 0, true, 0},
      {{}, false, false, 0, true, 0},
  };
  for (const TCase& c : cases) {
    TResultSetHeader h;
    const bool ok = ParseResultSetHeader(c.Packet.data(), c.Packet.size(), c.Cache, h);
    EXPECT_EQ(ok, c.Ok) << tarn_test::LowerHex(c.Packet);
    // The values given for refused packets are placeholders and are not compared.
    if (!ok || !c.Ok) continue;
    EXPECT_EQ(h.Columns, c.Columns) << tarn_test::LowerHex(c.Packet);
    EXPECT_EQ(h.DefinitionsFollow, c.Follow) << tarn_test::LowerHex(c.Packet);
    EXPECT_EQ(h.Extra, c.Extra) << tarn_test::LowerHex(c.Packet);
  }
}

// ---- COM_EXECUTE payload --------------------------------------------------------------

Bytes Payload(Cardinal Id, Cardinal Count, const TParams* Params, const TTextCodec& Codec = TTextCodec::Utf8()) {
  TBytesManager out(10);
  String err;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(BuildExecutePayload(Id, Count, Params, Codec, out, err)) << err;
  // Position() is the number of bytes written; the buffer behind it may be larger.
  return Bytes(out.Buffer(), out.Buffer() + out.Position());
}

const Bytes kHead = {0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};  // id 7, flags, 1 iteration

// 4 bytes of id, 1 of flags and 4 of iteration count. With no parameters there is neither a NULL
// bitmap nor a types flag, and a null pointer does as well as an empty list.
TEST(ExecutePayload, NoParametersIsNineBytes) {
  EXPECT_EQ(Payload(7, 0, nullptr), kHead);
  TParams empty;
  EXPECT_EQ(Payload(7, 0, &empty), kHead);
}

TEST(ExecutePayload, BooleanTrue) {
  TParams ps;
  ps.CreateParam(ftBoolean, "b", ptInput)->SetAsBoolean(true);
  // One bitmap byte without NULLs, the flag 1 for "types follow", type 1 with a zero high byte,
  // and the value 1.
  EXPECT_EQ(Payload(7, 1, &ps), Cat({kHead, {0x00, 0x01, 0x01, 0x00, 0x01}}));
}

TEST(ExecutePayload, NullBitmapOverEightParameters) {
  // Nine parameters: two bitmap bytes; NULLs carry their type but no value.
  struct Case {
    std::vector<int> nulls;
    Bytes bitmap;
  } cases[] = {
      {{8}, {0x00, 0x01}},
      {{0, 7}, {0x81, 0x00}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0xFF, 0x01}},
      {{}, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    TParams ps;
    Bytes values;
    for (int i = 0; i < 9; ++i) {
      TParam* p = ps.CreateParam(ftSmallint, "p" + std::to_string(i), ptInput);
      bool isNull = false;
      for (int n : c.nulls) isNull |= n == i;
      if (isNull) {
        p->Clear();
      } else {
        // The values 1 to 9 are all different and not 0, so a skipped or shifted value shows up in
        // the bytes.
        p->SetAsSmallInt(static_cast<SmallInt>(i + 1));
        values.push_back(static_cast<uint8_t>(i + 1));
        values.push_back(0);
      }
    }
    Bytes types;
    // Nine types whichever parameters are NULL: the server matches types to parameters by position
    // and would misread them if one were left out.
    for (int i = 0; i < 9; ++i) types.insert(types.end(), {0x02, 0x00});
    // All types come before all values; they are not interleaved per parameter.
    EXPECT_EQ(Payload(7, 9, &ps), Cat({kHead, c.bitmap, {0x01}, types, values})) << c.nulls.size();
  }
}

// Each row binds one parameter, so its payload is the head, bitmap 0, flag 1, the type and the
// value, and a difference points straight at the encoding of that type.
TEST(ExecutePayload, EachParameterType) {
  // 29 February; 2024 is 0x07E8, sent as E8 07, and the day is 0x1D.
  const TDateTime date = EncodeDate(2024, 2, 29);
  const TDateTime time = EncodeTime(13, 14, 15, 250);
  const TDateTime stamp = EncodeDateTime(2024, 2, 29, 13, 14, 15, 250);
  // 250 ms = 250000 us = 0x03D090.
  const Bytes micro = {0x90, 0xD0, 0x03, 0x00};
  // Unsigned values go out in the next wider type, because the types are signed: 65535 in two
  // bytes would read as -1, so it is sent as a LONG, and 4294967295 as a LONGLONG. Decimals and
  // texts are length-prefixed strings, so "12345678901234567890.123456" keeps its 26 digits. A
  // time has 12 bytes: sign, four of days, three for the clock and four of microseconds; a
  // datetime has 11.
  struct Case {
    const char* what;
    TFieldType type;
    std::function<void(TParam&)> set;
    Byte mysqlType;
    Bytes value;
  } cases[] = {
      {"boolean false", ftBoolean, [](TParam& p) { p.SetAsBoolean(false); }, 1, {0x00}},
      {"smallint", ftSmallint, [](TParam& p) { p.SetAsSmallInt(-2); }, 2, {0xFE, 0xFF}},
      {"integer", ftInteger, [](TParam& p) { p.SetAsInteger(-1); }, 3, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"word as LONG", ftWord, [](TParam& p) { p.SetAsWord(65535); }, 3, {0xFF, 0xFF, 0x00, 0x00}},
      {"longword as LONGLONG", ftLongWord, [](TParam& p) { p.SetValue(Variant::FromLongWord(4294967295u)); },
       8, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {"largeint", ftLargeint, [](TParam& p) { p.SetAsLargeInt(-9223372036854775807LL - 1); }, 8,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {"float", ftFloat, [](TParam& p) { p.SetAsFloat(1.5); }, 5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"currency as DOUBLE", ftCurrency, [](TParam& p) { p.SetAsCurrency(Currency::FromDouble(-0.5)); }, 5,
       {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}},
      {"bcd", ftBCD, [](TParam& p) { p.SetAsBCD(Currency::FromDouble(-12.5)); }, 253, Cat({{5}, Str("-12.5")})},
      {"fmtbcd keeps every digit", ftFMTBcd,
       [](TParam& p) { p.SetAsFMTBCD(StrToBcd("12345678901234567890.123456")); }, 253,
       Cat({{27}, Str("12345678901234567890.123456")})},
      {"date", ftDate, [=](TParam& p) { p.SetAsDate(date); }, 10, {0x04, 0xE8, 0x07, 0x02, 0x1D}},
      {"time with fraction", ftTime, [=](TParam& p) { p.SetAsTime(time); }, 11,
       Cat({{0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 13, 14, 15}, micro})},
      {"datetime as TIMESTAMP", ftDateTime, [=](TParam& p) { p.SetAsDateTime(stamp); }, 7,
       Cat({{0x0B, 0xE8, 0x07, 0x02, 0x1D, 13, 14, 15}, micro})},
      {"timestamp as DATETIME", ftTimeStamp, [=](TParam& p) { p.SetValue(Variant::FromDateTime(stamp)); }, 12,
       Cat({{0x0B, 0xE8, 0x07, 0x02, 0x1D, 13, 14, 15}, micro})},
      {"utf-8 text", ftString, [](TParam& p) { p.SetAsString("\xC5\xBEluť"); }, 253,
       Cat({{6}, Str("\xC5\xBElu\xC5\xA5")})},
      {"empty text", ftString, [](TParam& p) { p.SetAsString(""); }, 253, {0x00}},
      {"memo", ftMemo, [](TParam& p) { p.SetAsMemo("a\nb"); }, 253, Cat({{3}, Str("a\nb")})},
      {"blob bytes", ftBlob, [](TParam& p) { p.SetAsBlob({0x00, 0xFF, 0xC3}); }, 253, {0x03, 0x00, 0xFF, 0xC3}},
      {"varbytes are bytes, not text", ftVarBytes, [](TParam& p) { p.SetValue(Variant::FromBytes({0x80, 0x00})); },
       253, {0x02, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    TParams ps;
    TParam* p = ps.CreateParam(c.type, "p", ptInput);
    c.set(*p);
    // The setters could change the parameter's type, and the row would then test a different
    // encoding from the one it names.
    ASSERT_EQ(p->DataType(), c.type) << c.what;
    EXPECT_EQ(Payload(7, 1, &ps), Cat({kHead, {0x00, 0x01, c.mysqlType, 0x00}, c.value})) << c.what;
  }
}

// A length of 251 or more no longer fits in one byte: 300 is 0x012C, written as FC 2C 01. The 4 in
// the sum is the bitmap, the flag and the two type bytes, so the length starts at offset 9 + 4 =
// 13.
TEST(ExecutePayload, LongTextGetsAWideLength) {
  TParams ps;
  ps.CreateParam(ftMemo, "m", ptInput)->SetAsMemo(std::string(300, 'x'));
  const Bytes got = Payload(7, 1, &ps);
  ASSERT_EQ(got.size(), kHead.size() + 4 + 3 + 300);
  EXPECT_EQ(Bytes(got.begin() + 13, got.begin() + 16), (Bytes{0xFC, 0x2C, 0x01}));
}

TEST(ExecutePayload, TextGoesThroughTheConnectionCodec) {
  const TTextCodec* latin1 = TTextCodec::ForServerCharset("latin1");
  // Checked before it is dereferenced below, since the lookup returns a pointer.
  ASSERT_NE(latin1, nullptr);
  TParams ps;
  ps.CreateParam(ftString, "s", ptInput)->SetAsString("caf\xC3\xA9");
  // The two UTF-8 bytes of the last letter become the single byte E9. The length is 4 and not 5,
  // so it has to be taken after the conversion.
  EXPECT_EQ(Payload(7, 1, &ps, *latin1), Cat({kHead, {0x00, 0x01, 253, 0x00, 0x04}, Str("caf\xE9")}));
}

TEST(ExecutePayload, ParameterCountMustMatchTheStatement) {
  TParams two;
  two.CreateParam(ftInteger, "a", ptInput)->SetAsInteger(1);
  two.CreateParam(ftInteger, "b", ptInput)->SetAsInteger(2);
  struct Case {
    Cardinal count;
    // Too few, too many and no list at all. A wrong count would shift the bitmap and everything
    // behind it, so the builder refuses before anything is sent.
    const TParams* params;
  } cases[] = {{3, &two}, {1, &two}, {1, nullptr}};
  for (const Case& c : cases) {
    TBytesManager out(10);
    String err;
    EXPECT_FALSE(BuildExecutePayload(7, c.count, c.params, TTextCodec::Utf8(), out, err)) << c.count;
    EXPECT_NE(err.find("parameters"), String::npos) << err;
  }
}

// ---- binary rows ------------------------------------------------------------------------

TMySQLFieldDef Col(Byte Type, Cardinal Flags = 0, Cardinal Decimals = 0, Int64 Length = 11) {
  TMySQLFieldDef f;
  // The display width; it matters for ZEROFILL columns, which are padded to it.
  f.Length = Length;
  // Both types are the same here, so the parser sees the type as the server sent it.
  f.WireType = f.FieldType = Type;
  f.Flags = Flags;
  f.Decimals = Decimals;
  return f;
}
constexpr Cardinal kUnsigned = 0x20;

using Cell = std::optional<std::string>;

// A value is stored as a four-byte length followed by its bytes, and a NULL is a null pointer with
// length 0. Both lengths must agree. The bytes are copied out, so the result does not depend on
// the block's lifetime.
std::vector<Cell> Cells(uint8_t** v, Cardinal* l, size_t n) {
  std::vector<Cell> out;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] == nullptr) {
      out.push_back(std::nullopt);
      EXPECT_EQ(l[i], 0u);
      continue;
    }
    const Cardinal len = ReadInt32(v[i]);
    EXPECT_EQ(l[i], len);
    out.emplace_back(std::string(reinterpret_cast<const char*>(v[i] + 4), len));
  }
  return out;
}

std::optional<std::vector<Cell>> Parse(const Bytes& Row, const std::vector<TMySQLFieldDef>& Cols) {
  TBlockManager blocks;
  // Pointers of 1, lengths of 99 and oom set to true are values the parser must overwrite, so an
  // output it forgets to set is noticed.
  std::vector<uint8_t*> values(Cols.size(), reinterpret_cast<uint8_t*>(1));
  std::vector<Cardinal> lengths(Cols.size(), 99);
  bool oom = true;
  uint8_t* packed = nullptr;
  if (!ParseBinaryRow(Row.data(), Row.size(), Cols.data(), static_cast<Integer>(Cols.size()), blocks,
                      packed, lengths.data(), values.data(), &oom)) {
    // A malformed row must not be reported as lack of memory, because a caller would react
    // differently to the two.
    EXPECT_FALSE(oom);
    EXPECT_EQ(packed, nullptr);
    return std::nullopt;
  }
  // The packed block gives the same values.
  std::vector<uint8_t*> again(Cols.size());
  UnpackRow(packed, static_cast<Integer>(Cols.size()), again.data());
  // This compares the pointers: unpacking must find the same places in the block, not just equal
  // texts.
  EXPECT_EQ(again, values);
  return Cells(values.data(), lengths.data(), Cols.size());
}

// The binary form drops what the text form shows, so the parser has to restore it from the column
// definition: sign, zero padding and number of decimals.
TEST(BinaryRow, EachTypeGivesTheTextProtocolForm) {
  struct Case {
    const char* what;
    TMySQLFieldDef col;
    Bytes value;
    // -25:00:00 is sent as a sign, 1 day and 1 hour: 24 + 1 = 25. In the same way 34 days and 22
    // hours are 34 * 24 + 22 = 838. A DATETIME(6) at midnight has just 4 bytes, and clock and
    // fraction are filled with zeros. 42 with width 5 becomes "00042", while 100000 with width 2
    // is not cut.
    std::string text;
  } cases[] = {
      {"TINYINT -1", Col(MYSQL_TYPE_TINY), {0xFF}, "-1"},
      {"TINYINT UNSIGNED 255", Col(MYSQL_TYPE_TINY, kUnsigned), {0xFF}, "255"},
      {"SMALLINT -32768", Col(MYSQL_TYPE_SHORT), {0x00, 0x80}, "-32768"},
      {"YEAR", Col(MYSQL_TYPE_YEAR, kUnsigned), {0xE8, 0x07}, "2024"},
      {"YEAR 0 is zero-filled", Col(MYSQL_TYPE_YEAR, kUnsigned | 0x40, 0, 4), {0x00, 0x00}, "0000"},
      {"INT(5) ZEROFILL", Col(MYSQL_TYPE_LONG, kUnsigned | 0x40, 0, 5), {42, 0, 0, 0}, "00042"},
      {"ZEROFILL wider than its width", Col(MYSQL_TYPE_LONG, kUnsigned | 0x40, 0, 2), {0xA0, 0x86, 0x01, 0}, "100000"},
      {"MEDIUMINT -1", Col(MYSQL_TYPE_INT24), {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {"INT UNSIGNED max", Col(MYSQL_TYPE_LONG, kUnsigned), {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {"BIGINT min", Col(MYSQL_TYPE_LONGLONG), {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
      {"BIGINT UNSIGNED above 2^63", Col(MYSQL_TYPE_LONGLONG, kUnsigned), {0x01, 0, 0, 0, 0, 0, 0, 0x80}, "9223372036854775809"},
      {"DOUBLE 0.1", Col(MYSQL_TYPE_DOUBLE, 0, 31), {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
      {"DOUBLE -1e300", Col(MYSQL_TYPE_DOUBLE, 0, 31), {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0xFE}, "-1e300"},
      {"DECIMAL", Col(MYSQL_TYPE_NEWDECIMAL, 0, 2), {5, '-', '1', '2', '.', '5'}, "-12.5"},
      {"DATE", Col(MYSQL_TYPE_DATE), {4, 0xE8, 0x07, 2, 29}, "2024-02-29"},
      {"zero DATE", Col(MYSQL_TYPE_DATE), {0}, "0000-00-00"},
      {"zero DATETIME", Col(MYSQL_TYPE_DATETIME), {0}, "0000-00-00 00:00:00"},
      {"DATETIME(6) midnight", Col(MYSQL_TYPE_DATETIME, 0, 6), {4, 0xE8, 0x07, 2, 29}, "2024-02-29 00:00:00.000000"},
      {"DATETIME(3) with fraction", Col(MYSQL_TYPE_DATETIME, 0, 3), {11, 0xE8, 0x07, 2, 29, 13, 14, 15, 0x90, 0xD0, 0x03, 0x00},
       "2024-02-29 13:14:15.250"},
      {"TIMESTAMP", Col(MYSQL_TYPE_TIMESTAMP), {7, 0xE8, 0x07, 2, 29, 23, 59, 59}, "2024-02-29 23:59:59"},
      {"TIME -25:00:00", Col(MYSQL_TYPE_TIME), {8, 1, 1, 0, 0, 0, 1, 0, 0}, "-25:00:00"},
      {"TIME(6) 838:59:59.999999", Col(MYSQL_TYPE_TIME, 0, 6), {12, 0, 34, 0, 0, 0, 22, 59, 59, 0x3F, 0x42, 0x0F, 0x00},
       "838:59:59.999999"},
      {"zero TIME", Col(MYSQL_TYPE_TIME), {0}, "00:00:00"},
      {"VARCHAR utf-8", Col(MYSQL_TYPE_VAR_STRING), Cat({{5}, Str("\xC5\xBEl\xC3\xA9")}), "\xC5\xBEl\xC3\xA9"},
      {"empty VARCHAR", Col(MYSQL_TYPE_VAR_STRING), {0}, ""},
      {"BLOB every byte kind", Col(MYSQL_TYPE_BLOB, 0x90), {3, 0x00, 0xFF, 0x0A}, std::string("\x00\xFF\x0A", 3)},
      {"BIT(9)", Col(MYSQL_TYPE_BIT, kUnsigned), {2, 0x01, 0x02}, "\x01\x02"},
  };
  for (const Case& c : cases) {
    // One column: a 1-byte bitmap, no NULL.
    const auto got = Parse(Cat({{0x00, 0x00}, c.value}), {c.col});
    ASSERT_TRUE(got) << c.what;
    ASSERT_EQ(got->size(), 1u);
    // Wrapped in a Cell so that the empty VARCHAR is expected as a present, empty value and not as
    // NULL.
    EXPECT_EQ((*got)[0], Cell(c.text)) << c.what;
  }
}

TEST(BinaryRow, NullBitmapHasOffsetTwo) {
  // Three columns, column 0 NULL: bit 2 of the only bitmap byte.
  const std::vector<TMySQLFieldDef> three = {Col(MYSQL_TYPE_LONG), Col(MYSQL_TYPE_TINY), Col(MYSQL_TYPE_VAR_STRING)};
  // 0x04 is bit 2, which is column 0, because the first two bits are reserved. No byte is sent for
  // it, so FF already belongs to the TINYINT.
  EXPECT_EQ(Parse({0x00, 0x04, 0xFF, 0x02, 'a', 'b'}, three),
            (std::vector<Cell>{std::nullopt, "-1", "ab"}));
  // 0x10 is bit 4, column 2, and the row ends after the 7.
  EXPECT_EQ(Parse({0x00, 0x10, 0x05, 0, 0, 0, 0x07}, three),
            (std::vector<Cell>{"5", "7", std::nullopt}));
  // Seven columns: two bitmap bytes; column 6 is bit 0 of the second.
  std::vector<TMySQLFieldDef> seven(7, Col(MYSQL_TYPE_TINY));
  // 0x08 is bit 3, column 1. Column 6 is bit 8 and needs the second byte; (7 + 9) / 8 = 2.
  EXPECT_EQ(Parse({0x00, 0x08, 0x01, 1, 3, 4, 5, 6}, seven),
            (std::vector<Cell>{"1", std::nullopt, "3", "4", "5", "6", std::nullopt}));
  // No columns still has its bitmap byte.
  EXPECT_EQ(Parse({0x00, 0x00}, {}), std::vector<Cell>{});
}

TEST(BinaryRow, RowsOfManyColumnsKeepEveryValue) {
  // Around the 64 columns whose values share one block: each column is a
  // DATETIME of second i, a TINYINT i, or NULL for every seventh.
  for (int count : {63, 64, 65, 130}) {
    std::vector<TMySQLFieldDef> cols;
    std::vector<Cell> want;
    // Two reserved bits and rounding up give (count + 9) / 8: 9 bytes for 63, 64 and 65 columns,
    // 17 for 130.
    Bytes bitmap((static_cast<size_t>(count) + 9) / 8, 0);
    Bytes values;
    for (int i = 0; i < count; ++i) {
      // Columns 3, 10, 17 and so on. Column 3 is bit 5 of the first byte, column 10 is bit 12,
      // which is bit 4 of the second.
      if (i % 7 == 3) {
        cols.push_back(Col(MYSQL_TYPE_TINY));
        bitmap[static_cast<size_t>(i + 2) / 8] |= static_cast<Byte>(1u << ((i + 2) % 8));
        want.push_back(std::nullopt);
      } else if (i % 2 == 0) {
        cols.push_back(Col(MYSQL_TYPE_DATETIME));
        values.insert(values.end(), {7, 0xE8, 0x07, 12, 31, 23, 59, static_cast<Byte>(i % 60)});
        char text[32];
        std::snprintf(text, sizeof text, "2024-12-31 23:59:%02d", i % 60);
        want.emplace_back(text);
      } else {
        cols.push_back(Col(MYSQL_TYPE_TINY));
        // A signed TINYINT holds up to 127, which is the largest value that gets here: 129 would
        // read as -127, but 129 % 7 is 3 and makes it NULL. A count above 130 would need another
        // value for column 131.
        values.push_back(static_cast<Byte>(i));
        want.emplace_back(std::to_string(i));
      }
    }
    EXPECT_EQ(Parse(Cat({{0x00}, bitmap, values}), cols), want) << count;
  }
}

TEST(BinaryRow, MalformedRowsAreRefused) {
  const std::vector<TMySQLFieldDef> cols = {Col(MYSQL_TYPE_LONG), Col(MYSQL_TYPE_DATE), Col(MYSQL_TYPE_VAR_STRING)};
  // An INT 1, the date 2024-02-29 and "hi": 2 + 4 + 5 + 3 = 14 bytes.
  const Bytes good = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0xE8, 0x07, 0x02, 0x1D, 0x02, 'h', 'i'};
  // The full row must parse first, or the refused cuts below would prove nothing.
  ASSERT_TRUE(Parse(good, cols));
  // Every cut of a good row is refused, never read past.
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(Parse(cut, cols)) << n;
  }
  // Each row breaks one rule. The single byte left over after the TINYINT counts as an error too,
  // because it means that the columns and the packet do not agree. 0xFB is the NULL code of text
  // rows; here NULL comes from the bitmap, so the code is invalid.
  struct Case {
    const char* what;
    Bytes row;
    std::vector<TMySQLFieldDef> cols;
  } cases[] = {
      {"first byte not 0", {0xFE, 0x00, 0x01}, {Col(MYSQL_TYPE_TINY)}},
      {"bytes after the last value", {0x00, 0x00, 0x01, 0x02}, {Col(MYSQL_TYPE_TINY)}},
      {"a DATE of 5 bytes", {0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, {Col(MYSQL_TYPE_DATE)}},
      {"a type without a binary form", {0x00, 0x00, 0x01}, {Col(MYSQL_TYPE_NULL)}},
      {"a string longer than the packet", {0x00, 0x00, 0xFC, 0xFF, 0xFF, 'a'}, {Col(MYSQL_TYPE_VAR_STRING)}},
      {"a NULL length code for a non-NULL column", {0x00, 0x00, 0xFB}, {Col(MYSQL_TYPE_VAR_STRING)}},
      {"a length beyond 2^63", {0x00, 0x00, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0x80}, {Col(MYSQL_TYPE_VAR_STRING)}},
  };
  for (const Case& c : cases) EXPECT_FALSE(Parse(c.row, c.cols)) << c.what;
}

// Hands out the first Allowed blocks and then returns null, so a test can make a chosen allocation
// fail.
class FailingAllocator : public TValueBlockAllocator {
 public:
  explicit FailingAllocator(int Allowed) : FAllowed(Allowed) {}
  uint8_t* AllocateBlock(size_t Size) override {
    // Tested before it is lowered, so 0 refuses the very first request.
    if (FAllowed-- <= 0) return nullptr;
    return FBlocks.AllocateBlock(Size);
  }

 private:
  int FAllowed;
  // Supplies the real memory of the allowed blocks; values parsed with this allocator point into
  // it, so it must outlive them.
  TBlockManager FBlocks;
};

TEST(BinaryRow, OutOfMemoryIsToldApartAndLeavesNoValues) {
  // Text, a NULL and a number: every allocation the row makes fails in turn
  // until one is enough.
  const std::vector<TMySQLFieldDef> cols = {Col(MYSQL_TYPE_VAR_STRING), Col(MYSQL_TYPE_TINY), Col(MYSQL_TYPE_TINY)};
  // 0x08 is bit 3, so column 1 is NULL; "ab" and 3 are the values sent.
  const Bytes row = {0x00, 0x08, 2, 'a', 'b', 3};
  // No end condition: the loop leaves through the break after the first success, or through the
  // ASSERT_LT if even three allocations are not enough.
  for (int allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 4) << "a row of three values takes at most one allocation each";
    // A new allocator for each round, as the count is used up by the round before.
    FailingAllocator alloc(allowed);
    uint8_t* values[3] = {reinterpret_cast<uint8_t*>(1), reinterpret_cast<uint8_t*>(1),
                          reinterpret_cast<uint8_t*>(1)};
    Cardinal lengths[3] = {9, 9, 9};
    bool oom = false;
    uint8_t* packed = nullptr;
    if (ParseBinaryRow(row.data(), row.size(), cols.data(), 3, alloc, packed, lengths, values, &oom)) {
      EXPECT_FALSE(oom);
      EXPECT_EQ(Cells(values, lengths, 3), (std::vector<Cell>{"ab", std::nullopt, "3"}));
      break;
    }
    EXPECT_TRUE(oom) << allowed;
    // All three must be null, including a value already stored when a later allocation failed, so
    // that a caller cannot take a half-built row for data.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(values[i], nullptr) << allowed << " " << i;
  }
}

}  // namespace
