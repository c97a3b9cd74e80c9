// The dump writer's SQL literals, identifiers and comment texts, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "services/TarnDump.h"
#include "tests/unit/EngineMemCursor.h"

using namespace tarn;
using tarn::enginetest::Column;

namespace {

// A value block: 4-byte little-endian length, then the bytes.
std::vector<uint8_t> Block(const std::string& Bytes) {
  // An empty value still gives four zero bytes, and so a non-null pointer. That is how '' and x''
  // are told apart from NULL, which is passed as a null pointer.
  std::vector<uint8_t> b(4 + Bytes.size());
  const uint32_t n = static_cast<uint32_t>(Bytes.size());
  // Shifting writes the lowest byte first whatever the host's byte order: a length of 258 becomes
  // 02 01 00 00.
  b[0] = static_cast<uint8_t>(n);
  b[1] = static_cast<uint8_t>(n >> 8);
  b[2] = static_cast<uint8_t>(n >> 16);
  b[3] = static_cast<uint8_t>(n >> 24);
  std::copy(Bytes.begin(), Bytes.end(), b.begin() + 4);
  return b;
}

// The first two are passed as a column's character set, the last two as its flags.
constexpr Cardinal kBinary = 63, kUtf8mb4 = 45, kBlobFlag = 0x10, kBinaryFlag = 0x80;

struct TValueCase {
  const char* What;
  TMySQLFieldDef Field;
  // A std::string, since values may hold zero bytes. Rows with "\x00" pass an explicit count,
  // because construction from a plain literal would stop at the first zero.
  std::string Bytes;
  bool UseHexBlob;
  std::string Expected;
};

// The column type counts before the character set: numbers stay bare and dates are quoted although
// their set is kBinary. For MYSQL_TYPE_BLOB the set decides, so kBinary gives hex and kUtf8mb4
// gives a quoted text, or hex with a set name in front when UseHexBlob is on.
TEST(TarnDumpValues, EachColumnKindHasItsLiteral) {
  // The zero byte is added as a single char, since inside the literal it would cut the string
  // short.
  const std::string allQuotes = std::string("a'b\"c\\d\te\nf\rg") + '\0' + "h";
  const std::vector<TValueCase> cases = {
      {"INT bare", Column("i", MYSQL_TYPE_LONG, 11), "-42", false, "-42"},
      {"DECIMAL(65,30) bare", Column("d", MYSQL_TYPE_NEWDECIMAL, 67, 0, kBinary), "-1.500000000000000000000000000001",
       false, "-1.500000000000000000000000000001"},
      {"DOUBLE bare", Column("f", MYSQL_TYPE_DOUBLE, 22, 0, kBinary), "1e-300", false, "1e-300"},
      {"YEAR bare", Column("y", MYSQL_TYPE_YEAR, 4, 0, kBinary), "2024", false, "2024"},
      {"DATETIME quoted", Column("dt", MYSQL_TYPE_DATETIME, 26, 0, kBinary), "2024-02-29 23:59:59.123456", false,
       "'2024-02-29 23:59:59.123456'"},
      {"TIMESTAMP quoted", Column("ts", MYSQL_TYPE_TIMESTAMP, 19, 0, kBinary), "2024-01-01 00:00:00", false,
       "'2024-01-01 00:00:00'"},
      {"DATE quoted", Column("d", MYSQL_TYPE_DATE, 10, 0, kBinary), "2024-01-02", false, "'2024-01-02'"},
      {"TIME quoted", Column("t", MYSQL_TYPE_TIME, 10, 0, kBinary), "-838:59:59", false, "'-838:59:59'"},
      {"VARCHAR escaped", Column("s", MYSQL_TYPE_VAR_STRING, 80, 0, kUtf8mb4), allQuotes, false,
       "'a\\'b\\\"c\\\\d\\te\\nf\\rg\\0h'"},
      {"CHAR empty", Column("c", MYSQL_TYPE_STRING, 4, 0, kUtf8mb4), "", false, "''"},
      {"4-byte UTF-8 kept", Column("s", MYSQL_TYPE_VAR_STRING, 80, 0, kUtf8mb4), "\xF0\x9F\x98\x80", false,
       "'\xF0\x9F\x98\x80'"},
      {"VARBINARY hex", Column("vb", MYSQL_TYPE_VAR_STRING, 10, kBinaryFlag, kBinary), std::string("\x00\xFF'\\", 4),
       false, "x'00FF275C'"},
      {"BINARY empty hex", Column("b", MYSQL_TYPE_STRING, 4, kBinaryFlag, kBinary), "", false, "x''"},
      {"BLOB hex without UseHexBlob", Column("bl", MYSQL_TYPE_BLOB, 65535, kBlobFlag | kBinaryFlag, kBinary),
       std::string("\x00\x01\n", 3), false, "x'00010A'"},
      {"BIT hex", Column("bt", MYSQL_TYPE_BIT, 12, 0x20, kBinary), std::string("\x0A\xBC", 2), false, "x'0ABC'"},
      {"GEOMETRY hex", Column("g", MYSQL_TYPE_GEOMETRY, 0, kBlobFlag | kBinaryFlag, kBinary), std::string("\x01\x02", 2),
       false, "x'0102'"},
      {"TEXT quoted", Column("tx", MYSQL_TYPE_BLOB, 65535, kBlobFlag, kUtf8mb4), "it's", false, "'it\\'s'"},
      {"TEXT with UseHexBlob names its set", Column("tx", MYSQL_TYPE_BLOB, 65535, kBlobFlag, kUtf8mb4),
       "\xC3\xA9", true, "_utf8mb4 x'C3A9'"},
      {"JSON quoted", Column("j", MYSQL_TYPE_JSON, 0, kBlobFlag, kUtf8mb4), "{\"a\":1}", false,
       "'{\\\"a\\\":1}'"},
      {"ENUM quoted", Column("e", MYSQL_TYPE_STRING, 1, 0x100, kUtf8mb4), "b", false, "'b'"},
  };
  for (const TValueCase& c : cases) {
    const std::vector<uint8_t> v = Block(c.Bytes);
    // The leading mark shows that AppendValue adds to the text it is given; a row would fail if it
    // replaced it.
    String out = "<";
    // No length is passed, so it has to come from the four bytes at the head of the block. The
    // null codec means the text bytes go out unconverted.
    TTarnDump::AppendValue(out, c.Field, v.data(), nullptr, c.UseHexBlob, 101106);
    EXPECT_EQ(out, "<" + c.Expected) << c.What;
  }
}

TEST(TarnDumpValues, NullIsNullWhateverTheColumn) {
  for (const TMySQLFieldDef& f : {Column("i", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 10, 0, kUtf8mb4),
                                  Column("b", MYSQL_TYPE_BLOB, 10, kBlobFlag, kBinary), Column("d", MYSQL_TYPE_DATETIME, 19)}) {
    String out;
    // UseHexBlob is on here, yet even the blob column must give the bare word and not a hex
    // literal.
    TTarnDump::AppendValue(out, f, nullptr, nullptr, true, 101106);
    EXPECT_EQ(out, "NULL") << f.Name;
  }
}

TEST(TarnDumpValues, TextOfASingleByteConnectionBecomesUtf8) {
  // latin1 as the server defines it: 0xE9 is e-acute, 0x80 the euro sign.
  const TTextCodec* latin1 = TTextCodec::ForServerCharset("latin1");
  // Elsewhere a null codec stands for no conversion, so a failed lookup has to stop the test here.
  ASSERT_NE(latin1, nullptr);
  const std::vector<uint8_t> v = Block("\xE9\x80'");
  String out;
  TTarnDump::AppendValue(out, Column("s", MYSQL_TYPE_VAR_STRING, 10, 0, 8), v.data(), latin1, false, 101106);
  // Conversion and escaping both apply: E9 becomes C3 A9, 80 becomes E2 82 AC, and the quote gets
  // its backslash.
  EXPECT_EQ(out, "'\xC3\xA9\xE2\x82\xAC\\''");
  // Binary bytes are never decoded.
  const std::vector<uint8_t> b = Block("\xE9");
  // AppendValue only appends, so the earlier literal must be removed first.
  out.clear();
  TTarnDump::AppendValue(out, Column("b", MYSQL_TYPE_VAR_STRING, 10, kBinaryFlag, kBinary), b.data(), latin1, false, 101106);
  EXPECT_EQ(out, "x'E9'");
}

TEST(TarnDumpValues, OldServersAndNoBackslashEscapes) {
  const std::vector<uint8_t> b = Block("\x01\xAB");
  String out;
  // The last argument picks the hex form: 32300 gives 0x01AB, where 101106 in the tests above
  // gives the x'' form.
  TTarnDump::AppendValue(out, Column("b", MYSQL_TYPE_VAR_STRING, 10, kBinaryFlag, kBinary), b.data(), nullptr, false, 32300);
  EXPECT_EQ(out, "0x01AB");
  out.clear();
  // The 0x form cannot express zero bytes, as it needs at least one digit, so an empty quoted
  // string takes its place. With length 0 the data pointer may be null.
  TTarnDump::AppendHex(out, nullptr, 0, 32300);
  EXPECT_EQ(out, "''");
  // A session without backslash escapes reads a quote only when doubled.
  out.clear();
  TTarnDump::AppendQuoted(out, "a'\\b", 4, true);
  EXPECT_EQ(out, "'a''\\b'");
}

TEST(TarnDumpNames, IdentifiersAndCommentsCannotBreakOut) {
  EXPECT_EQ(TTarnDump::Identifier(""), "``");
  EXPECT_EQ(TTarnDump::Identifier("a`b"), "`a``b`");
  // Each inner backtick is doubled and the pair is then enclosed: 2 become 4, plus 2 outside makes
  // 6.
  EXPECT_EQ(TTarnDump::Identifier("``"), "``````");
  // A line break would end the comment and run the rest of the name.
  EXPECT_EQ(TTarnDump::CommentText("x\r\nDROP TABLE t;\n"), "x  DROP TABLE t; ");
  // Each control character becomes one blank, so the length is kept. The literal is split because
  // "c" would otherwise be read as another hex digit of \x01.
  EXPECT_EQ(TTarnDump::CommentText("a\tb\x01" "c"), "a b c");
  EXPECT_EQ(TTarnDump::CommentText("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(TarnDumpComponent, DefaultsAndMissingArguments) {
  TTarnDump d;
  d.SetName("Dump1");
  EXPECT_TRUE(d.DropObject());
  EXPECT_TRUE(d.UseCreateDb());
  EXPECT_EQ(d.DumpOption(), dStructure);
  EXPECT_EQ(d.Delimiter(), ";");
  EXPECT_FALSE(d.ExtInsert());
  EXPECT_TRUE(d.AddLocks());
  EXPECT_FALSE(d.DisableKeys());
  EXPECT_TRUE(d.DisableUniqueChecks());
  EXPECT_TRUE(d.RewriteFile());
  EXPECT_TRUE(d.IncludeHeader());
  // The trailing blank matters: MySQL takes two dashes as a comment only when whitespace or a
  // control character follows.
  EXPECT_EQ(d.LineComment(), "-- ");
  EXPECT_EQ(d.ExtInsertsCount(), 100);
  EXPECT_FALSE(d.UseReplaceStmt());
  EXPECT_FALSE(d.CompleteInsert());
  EXPECT_EQ(d.Limit(), 1024u);
  EXPECT_FALSE(d.UseHexBlob());
  try {
    d.Execute();
    // FAIL leaves the test function at once, so the stream check below runs only if Execute threw.
    FAIL() << "no database";
  } catch (const ETarnDumpError& e) {
    EXPECT_STREQ(e.what(), "(Dump1) property Database is not set!");
  }
  try {
    // The component has no Database here either, yet the message is about the stream: that
    // argument is checked first.
    d.DumpToStream(nullptr);
    FAIL() << "no stream";
  } catch (const ETarnDumpError& e) {
    EXPECT_STREQ(e.what(), "(Dump1) aStream argument is not valid TStream object");
  }
  // Outside a dump there is no stream to write to.
  d.WriteLnToStream("x");
}

}  // namespace
