// General helpers: list splitting, routine definitions, account quoting,
// statement cutting, value buffers, length-encoded integers, the parameter
// type table and binary-protocol values as text. Binary values are byte
// tables worked out by hand from the wire format (IEEE bytes with Python).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/StringList.h"

using namespace tarn;

namespace {

// Copies the list in order, empty items included, so a test can compare a whole result with one
// EXPECT_EQ and see both sides when it fails.
std::vector<String> Lines(const TStrings& L) {
  std::vector<String> out;
  for (Integer i = 0; i < L.Count(); ++i) out.push_back(L[i]);
  return out;
}

std::vector<String> Split(const String& text, const String& delim, bool parens, char quote) {
  TStringList l;
  // The entry put in beforehand shows that SplitStr replaces the list's contents; if it only
  // appended, "stale" would turn up in each expected result.
  l.Add("stale");
  SplitStr(text, &l, delim, parens, quote);
  return Lines(l);
}

std::vector<String> Statements(const String& sql) {
  TStringList l;
  l.Add("stale");
  const bool ok = ParseMultiStatementSQL(sql, &l);
  // Ties the return value to the list for every script passed through here: true exactly when at
  // least one statement came out.
  EXPECT_EQ(ok, l.Count() > 0);
  return Lines(l);
}

// Builds a value as the buffers hold it: a four-byte little-endian length, then the bytes. "ab"
// becomes 02 00 00 00 61 62. Only the two low length bytes are filled in, so the text must stay
// below 65536 bytes.
TBytes TarnBytes(std::string_view data) {
  TBytes b(4 + data.size(), 0);
  b[0] = static_cast<uint8_t>(data.size());
  b[1] = static_cast<uint8_t>(data.size() >> 8);
  for (size_t i = 0; i < data.size(); ++i) b[4 + i] = static_cast<uint8_t>(data[i]);
  return b;
}

}  // namespace

using SV = std::vector<String>;

TEST(SplitStr, QuotesParenthesesAndDelimiters) {
  // The quote character is an argument: the comma in 'b,c' is protected because a single quote was
  // passed. Quotes stay in the item, while blanks around it are trimmed.
  EXPECT_EQ(Split("  a, 'b,c' , d ", ",", false, '\''), (SV{"a", "'b,c'", "d"}));
  // The same text with the parenthesis flag on and off: with it, the comma at depth one belongs to
  // the item; without it, the text is cut inside the argument list.
  EXPECT_EQ(Split("f(a,b),c", ",", true, '"'), (SV{"f(a,b)", "c"}));
  EXPECT_EQ(Split("f(a,b),c", ",", false, '"'), (SV{"f(a", "b)", "c"}));
  // Items that are empty or blank after trimming are dropped, so positions in the result do not
  // match positions in the text.
  EXPECT_EQ(Split("a,,  ,b,", ",", false, '"'), (SV{"a", "b"}));
  // A stray ")" never takes the depth below zero.
  EXPECT_EQ(Split("a),b", ",", true, '"'), (SV{"a)", "b"}));
  // A delimiter of several characters is matched as a whole, not as a set of characters, so a
  // single comma does not cut here.
  EXPECT_EQ(Split("a,b", ",,", false, '"'), (SV{"a,b"}));
  EXPECT_EQ(Split("", ",", false, '"'), SV{});
  SplitStr("a,b", nullptr, ",", false, '"');  // nothing happens without a list
}

TEST(StrFromTStrings, Joins) {
  TStringList l;
  EXPECT_EQ(StrFromTStrings(&l, ", "), "");
  EXPECT_EQ(StrFromTStrings(nullptr, ", "), "");
  l.Add("a");
  l.Add("b");
  l.Add("");
  // Empty items are joined too, hence the separator at the end. Since SplitStr drops empty items,
  // splitting this text again would give only two.
  EXPECT_EQ(StrFromTStrings(&l, ", "), "a, b, ");
}

TEST(RoutineDefinitions, ParametersAndReturnType) {
  const String proc =
      "CREATE DEFINER=`root`@`%` PROCEDURE `p`(IN a INT, IN b DECIMAL(10,2))\nBEGIN SELECT 1; END";
  // The routine name is compared without its back quotes and without regard to letter case. The
  // inner pair in DECIMAL(10,2) must not close the parameter list.
  EXPECT_EQ(ExtractSPParamsStr("`P`", proc), "IN a INT, IN b DECIMAL(10,2)");
  // An empty list, a routine name that does not occur and a definition with no list all give the
  // same empty text, so the result does not tell them apart.
  EXPECT_EQ(ExtractSPParamsStr("q", "CREATE PROCEDURE q()"), "");
  EXPECT_EQ(ExtractSPParamsStr("zz", proc), "");
  EXPECT_EQ(ExtractSPParamsStr("q", "CREATE PROCEDURE q"), "");
  // Parentheses inside back-quoted names do not count; an unclosed list runs to the end.
  EXPECT_EQ(ExtractSPParamsStr("r", "CREATE PROCEDURE r(IN `a)` INT) BEGIN END"), "IN `a)` INT");
  EXPECT_EQ(ExtractSPParamsStr("r", "CREATE PROCEDURE r(IN a INT"), "IN a INT");

  // Quotes, comments and strings hide their parentheses.
  EXPECT_EQ(ExtractSPParamsStr("r", "CREATE PROCEDURE r(IN a ENUM(')') /* ) */, IN \"b)\" INT) BEGIN END"),
            "IN a ENUM(')') /* ) */, IN \"b)\" INT");

  using SV = std::vector<String>;
  // Commas inside a type's parentheses or inside a string belong to the parameter. The ')' in the
  // ENUM also must not lower the depth, or later commas would be judged wrongly.
  EXPECT_EQ(SplitSPParams("IN a INT, OUT b DECIMAL(10,2), INOUT c ENUM('x,y', ')')"),
            (SV{"IN a INT", "OUT b DECIMAL(10,2)", "INOUT c ENUM('x,y', ')')"}));
  // Comments are removed along with their commas; the "--" form ends at the line break, after
  // which the next parameter begins. Names keep their back quotes and doubled quotes here, and
  // ReadSQLName is what strips them.
  EXPECT_EQ(SplitSPParams("IN `p, q` INT /* a, b */, IN `a(b` INT -- c, d\n, `x``y` INT"),
            (SV{"IN `p, q` INT", "IN `a(b` INT", "`x``y` INT"}));
  EXPECT_EQ(SplitSPParams("  "), SV{});
  struct Name {
    const char* text;
    const char* name;
    // Offset just past the name, closing quote included. For "  `p sp ace` INT" that is two
    // blanks, two quotes and eight characters, so 12.
    size_t end;
  } names[] = {
      {"IN x", "IN", 2},          {"  `p sp ace` INT", "p sp ace", 12}, {"`a``b` INT", "a`b", 6},
      {"\"c\"\"d\" INT", "c\"d", 6}, {"`q'uo\\te` INT", "q'uo\\te", 9}, {"`open", "open", 5},
      {"", "", 0},
  };
  for (const Name& n : names) {
    size_t at = 0;
    // The position is passed by reference and moves past the name, so a caller can go on reading
    // the type from there. A doubled quote counts as two characters consumed but gives one in the
    // name, a backslash is an ordinary character, and an unclosed name ends with the text.
    EXPECT_EQ(ReadSQLName(n.text, at), n.name) << n.text;
    EXPECT_EQ(at, n.end) << n.text;
  }

  struct Case {
    const char* def;
    const char* type;
  } cases[] = {
      {"CREATE FUNCTION f(a INT) RETURNS INT DETERMINISTIC RETURN a", "INT"},
      {"CREATE FUNCTION f(a INT)\n\tRETURNS\tDECIMAL(10, 2)\nRETURN a", "DECIMAL(10, 2)"},
      {"CREATE FUNCTION f(a INT) returns varchar(20) CHARSET utf8mb4 RETURN 'x'", "varchar(20)"},
      {"CREATE FUNCTION f(a INT) RETURNS INT", "INT"},
      // A parameter named like the keyword is skipped with the list.
      {"CREATE FUNCTION f(returns INT) RETURNS BIGINT RETURN 1", "BIGINT"},
      {"CREATE PROCEDURE f(a INT) BEGIN END", ""},
      {"CREATE FUNCTION f(a INT) RETURNS   ", ""},
  };
  // The type ends after its first word or, where it has one, its parenthesised part. That keeps
  // blanks inside DECIMAL(10, 2) but leaves out what follows, such as CHARSET or DETERMINISTIC.
  for (const Case& c : cases) EXPECT_EQ(ExtractReturnsClause("f", c.def), c.type) << c.def;
  // The definition does have a RETURNS clause, but it belongs to f; a name that does not match
  // gives an empty text.
  EXPECT_EQ(ExtractReturnsClause("g", cases[0].def), "");
}

TEST(CheckUsernameQuotes, QuotesAreStrippedAndDoubled) {
  struct Case {
    const char* account;
    const char* quote;
    const char* out;
  } cases[] = {
      {"'bob'@'h'", "`", "`bob`@`h`"},
      {"bob", "`", "`bob`@`%`"},
      {"`bob`@\"h\"", "'", "'bob'@'h'"},
      {"'@'", "'", "''@''"},
      // A quote inside a part cannot end the quoted name.
      {"bo`b@h`x", "`", "`bo``b`@`h``x`"},
      {"o'neil@x' OR 1", "'", "'o''neil'@'x'' OR 1'"},
  };
  // Each part loses its old quotes before it gets the new ones. With no "@" the host becomes "%",
  // whereas an "@" with nothing around it gives two empty quoted parts.
  for (const Case& c : cases) EXPECT_EQ(CheckUsernameQuotes(c.account, c.quote), c.out) << c.account;
  // Inside a string a trailing backslash would escape the closing quote.
  EXPECT_EQ(CheckUsernameQuotes("a\\@h", "'"), "'a\\\\'@'h'");
  // With the third argument true the backslash stays single, for a server mode in which it is not
  // an escape character. Between back quotes it never is one, so the next case leaves it alone
  // without the flag.
  EXPECT_EQ(CheckUsernameQuotes("a\\@h", "'", true), "'a\\'@'h'");
  EXPECT_EQ(CheckUsernameQuotes("a\\@h", "`"), "`a\\`@`h`");
}

TEST(IsQueryCanChangeConnectionCharacterset, Keywords) {
  EXPECT_TRUE(IsQueryCanChangeConnectionCharacterset("set names utf8mb4"));
  EXPECT_TRUE(IsQueryCanChangeConnectionCharacterset("SET character_set_results = NULL"));
  // Statements after the first count as well, so one call covers a whole script.
  EXPECT_TRUE(IsQueryCanChangeConnectionCharacterset("SET @a=1; SET character_set_client=latin1"));
  EXPECT_TRUE(IsQueryCanChangeConnectionCharacterset("SET SESSION character_set_connection=x"));
  EXPECT_FALSE(IsQueryCanChangeConnectionCharacterset("SELECT 1"));
  // The word "names" and a SET both occur here, but not as SET NAMES, so their mere presence must
  // not be enough.
  EXPECT_FALSE(IsQueryCanChangeConnectionCharacterset("SELECT names FROM t; SET @a = 1"));
  EXPECT_FALSE(IsQueryCanChangeConnectionCharacterset(""));
}

TEST(ContainsWordNoCase, AnyLetterCaseAnywhere) {
  struct {
    const char* text;
    bool found;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE 'x'", true}, {"load data local infile", true}, {"InFiLe", true},
      {"infil", false}, {"", false}, {"i n f i l e", false}, {"inFILEinfile", true},
      // Partial hits of both cases before the real one, and one at the very end.
      {"inf Infi INFIL iNfilE", true}, {"xxxxxxxxxxxxxxxxinfilx", false}, {"zzzzzzzzzzINFILE", true},
  };
  // This is a plain substring search with no word boundaries: "inFILEinfile" and
  // "zzzzzzzzzzINFILE" both match.
  for (const auto& c : cases) EXPECT_EQ(ContainsWordNoCase(c.text, "infile"), c.found) << c.text;
  // A long text with the word only at its end, past many first letters.
  std::string longText(100000, 'i');
  EXPECT_FALSE(ContainsWordNoCase(longText, "infile"));
  // The text already ends in "i", so these five letters complete the word across the join.
  longText += "nFile";
  EXPECT_TRUE(ContainsWordNoCase(longText, "infile"));
  // An empty word counts as found in any text.
  EXPECT_TRUE(ContainsWordNoCase("abc", ""));
}

TEST(ParseMultiStatementSQL, CutsOutsideQuotes) {
  // Each piece keeps its semicolon and its leading blank. Only the remainder after the last
  // semicolon is trimmed, and it is left out when blank, so " SELECT 'a;b';" starts with a space
  // and "SELECT 2" does not.
  EXPECT_EQ(Statements("SELECT 1; SELECT 'a;b'; SELECT 2"),
            (SV{"SELECT 1;", " SELECT 'a;b';", "SELECT 2"}));
  // A script that begins with a quote counts it.
  EXPECT_EQ(Statements("'x;y'; SELECT 1;"), (SV{"'x;y';", " SELECT 1;"}));
  // A backslash-escaped quote does not toggle.
  EXPECT_EQ(Statements("SELECT 'it\\'s;'; SELECT 2"), (SV{"SELECT 'it\\'s;';", "SELECT 2"}));
  EXPECT_EQ(Statements("SELECT \"a;b\";SELECT 3;  \n"), (SV{"SELECT \"a;b\";", "SELECT 3;"}));
  // Single and double quotes count together.
  EXPECT_EQ(Statements("SELECT \"it's\"; SELECT 2"), (SV{"SELECT \"it's\"; SELECT 2"}));
  EXPECT_EQ(Statements("SELECT 1"), (SV{"SELECT 1"}));
  // Only quotes protect a semicolon: a routine body is cut like any script,
  // so a routine definition is sent whole rather than through this splitter.
  EXPECT_EQ(Statements("CREATE PROCEDURE p() BEGIN SELECT 'a;b'; SELECT `c;d`; END; CALL p()"),
            (SV{"CREATE PROCEDURE p() BEGIN SELECT 'a;b';", " SELECT `c;", "d`;", " END;",
                "CALL p()"}));
  // A semicolon with only blanks before it still makes a statement.
  EXPECT_EQ(Statements(" ; "), (SV{" ;"}));
  EXPECT_EQ(Statements("   "), SV{});
  TStringList l;
  // False has two causes here, a script without statements and a missing list.
  EXPECT_FALSE(ParseMultiStatementSQL("", &l));
  EXPECT_FALSE(ParseMultiStatementSQL("SELECT 1", nullptr));
}

TEST(GetStatementCount, CarriesTheQuoteState) {
  struct Case {
    const char* sql;
    Integer count;
  } cases[] = {
      {"SELECT 1; SELECT 2", 2},
      {"SELECT 1;", 1},
      {"  SELECT 1;  \n ", 1},
      {"", 0},
      {"   ", 0},
      {"UPDATE t SET a = 'x;y' WHERE b = 1", 1},
      {"UPDATE t SET a = 'x;y'; DELETE FROM t WHERE c = ';'", 2},
      {"INSERT INTO t VALUES (1);;", 2},
      {"BEGIN; UPDATE t SET a = 1; COMMIT;", 3},
  };
  // A statement ends at a semicolon outside quotes, and a remainder that is not blank adds one. In
  // the row with DELETE only the second of three semicolons is outside quotes; with the remainder
  // that makes 2. Empty statements count, so ";;" adds two.
  for (const Case& c : cases) EXPECT_EQ(GetStatementCount(c.sql), c.count) << c.sql;
  // This one counts characters only and ignores quotes and statements.
  EXPECT_EQ(GetCharOccurrencesCount("a;b;;c", ';'), 3);
  EXPECT_EQ(GetCharOccurrencesCount("", ';'), 0);
}

TEST(ValueBuffers, AllocCompareDispose) {
  uint8_t* p = nullptr;
  // The result is the size of the block, not of the text: three bytes plus the four-byte length
  // prefix.
  EXPECT_EQ(AllocPByte("abc", p, 3, true), 7);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(0, std::memcmp(p, "\x03\x00\x00\x00" "abc", 7));
  TarnDisposeBytes(p);
  EXPECT_EQ(p, nullptr);
  TarnDisposeBytes(p);  // null is allowed

  // The size argument decides how much is copied, so only two of the three bytes arrive, and
  // without the prefix the result is 2.
  EXPECT_EQ(AllocPByte("abc", p, 2, false), 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(0, std::memcmp(p, "ab", 2));
  TarnDisposeBytes(p);

  // An empty value is a block, not NULL.
  EXPECT_EQ(AllocPByte("", p, 0, true), 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ReadInt32(p), 0u);
  TarnDisposeBytes(p);

  // Any address that is not null will do here. It is never read and only shows that the call
  // overwrites the pointer.
  uint8_t* q = reinterpret_cast<uint8_t*>(&p);
  // A null source gives no block but still returns the size asked for, without the four prefix
  // bytes. The pointer, not the result, tells whether there is a value.
  EXPECT_EQ(AllocPByte(nullptr, q, 9, true), 9);
  EXPECT_EQ(q, nullptr);

  TBytes bytes{1, 2};
  TarnDisposeBytes(bytes);
  EXPECT_TRUE(bytes.empty());

  uint8_t zero[4] = {1, 2, 3, 4};
  UniZeroMemory(zero, 3);
  EXPECT_EQ(zero[2], 0);
  EXPECT_EQ(zero[3], 4);

  const TBytes ab = TarnBytes("ab"), abc = TarnBytes("abc"), abd = TarnBytes("abd"),
               empty = TarnBytes(""), hi = TarnBytes("\xFF");
  // When one value is the beginning of the other, the shorter sorts first.
  EXPECT_LT(TarnCompareByte(ab.data(), abc.data()), 0);
  EXPECT_GT(TarnCompareByte(abc.data(), ab.data()), 0);
  EXPECT_EQ(TarnCompareByte(nullptr, nullptr), 0);
  // Null and an empty value compare as equal, so this comparison cannot be used to tell NULL from
  // an empty text.
  EXPECT_EQ(TarnCompareByte(nullptr, empty.data()), 0);
  // At the first difference the result is the difference of the two bytes, not just -1 or 1. In
  // the next line that is 255 - 97 = 158; signed bytes would give a negative number.
  EXPECT_EQ(TarnCompareByte(abc.data(), abd.data()), 'c' - 'd');
  EXPECT_EQ(TarnCompareByte(hi.data(), abc.data()), 0xFF - 'a');  // bytes are unsigned
  EXPECT_EQ(TarnCompareByte(abc.data(), abc.data()), 0);
}

namespace {
// An arena that hands out slices of one block, as a stored result will.
class TestArena : public TValueBlockAllocator {
 public:
  // Slices follow each other with no alignment: after a block of 9 bytes the next one starts at
  // offset 9. They belong to the arena object, which is why the test never passes them to
  // TarnDisposeBytes.
  uint8_t* AllocateBlock(size_t Size) override {
    // A refused request changes neither used nor calls, so calls counts only the blocks really
    // handed out.
    if (used + Size > sizeof storage) return nullptr;
    uint8_t* p = storage + used;
    used += Size;
    ++calls;
    return p;
  }
  uint8_t storage[32] = {};
  size_t used = 0;
  int calls = 0;
};
}  // namespace

TEST(ValueBuffers, BlocksFromAnArena) {
  TestArena arena;
  uint8_t* p = nullptr;
  EXPECT_EQ(AllocPByte("hello", p, 5, true, &arena), 9);
  EXPECT_EQ(p, arena.storage);
  EXPECT_EQ(0, std::memcmp(p, "\x05\x00\x00\x00hello", 9));
  // Out of memory: no block, which the caller reports.
  EXPECT_EQ(AllocPByte(String(40, 'x').data(), p, 40, true, &arena), 0);
  EXPECT_EQ(p, nullptr);

  const uint8_t row[] = {0x03, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t* r = row + 1;
  // Reading starts after the first byte of the row. The four 0xFF bytes are the INT -1, whose text
  // takes two bytes plus the prefix, 6 in all, placed right after the 9 bytes of "hello".
  EXPECT_EQ(ConvertBinaryToTarn(r, row + 5, 3, 0, 0, p, false, true, nullptr, &arena), 6);
  EXPECT_EQ(p, arena.storage + 9);
  EXPECT_EQ(0, std::memcmp(p, "\x02\x00\x00\x00-1", 6));
  // One block for each stored value: the refused request is not counted, and the conversion must
  // not ask for a second, temporary block.
  EXPECT_EQ(arena.calls, 2);
}

TEST(NetFieldLength, Forms) {
  const uint8_t a[] = {0xFC, 0x10, 0x27};
  const uint8_t* p = a;
  // 0xFC announces two bytes, lowest first: 10 27 is 0x2710, or 10000. The pointer moves past the
  // marker and the number.
  EXPECT_EQ(NetFieldLength(p), 10000);
  EXPECT_EQ(p, a + 3);
  const uint8_t b[] = {0xFB};
  p = b;
  // 0xFB stands for NULL in a row and has no bytes after it, so the pointer moves by one only.
  EXPECT_EQ(NetFieldLength(p), -1);
  EXPECT_EQ(p, b + 1);
  const uint8_t c[] = {0xFD, 0x01, 0x02, 0x03};
  p = c;
  EXPECT_EQ(NetFieldLength(p), 0x030201);
  EXPECT_EQ(p, c + 4);
  const uint8_t d[] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
  p = d;
  EXPECT_EQ(NetFieldLength(p), -1);  // the low half as signed 32-bit
  EXPECT_EQ(p, d + 9);
  p = d;
  // The same nine bytes read at full width. Both functions move the pointer equally far and differ
  // only in how much of the number they return.
  EXPECT_EQ(net_field_length_ll(p), 0x1FFFFFFFFLL);
  EXPECT_EQ(p, d + 9);
  const uint8_t e[] = {0xFA};
  p = e;
  // 250 is the largest value that is its own single byte; the markers begin above it.
  EXPECT_EQ(NetFieldLength(p), 250);

  // The bounded form refuses an integer that runs past the end.
  Int64 v = 0;
  p = d;
  // The number needs nine bytes and eight are allowed. On refusal the pointer stays where it was,
  // so the caller can still report or retry from the start of the value.
  EXPECT_FALSE(TryNetFieldLength(p, d + 8, v));
  EXPECT_EQ(p, d);
  EXPECT_TRUE(TryNetFieldLength(p, d + 9, v));
  EXPECT_EQ(v, 0x1FFFFFFFFLL);
  p = a;
  EXPECT_FALSE(TryNetFieldLength(p, a + 2, v));
  // With an empty range even the first byte must not be read.
  EXPECT_FALSE(TryNetFieldLength(p, a, v));
}

TEST(CheckParam, RaisesTheStatus) {
  // The condition names the error case: true raises, false passes, the reverse of an assertion.
  EXPECT_NO_THROW(CheckParam(false, 0x2702));
  try {
    CheckParam(true, 0x2702);
    // Without this line the test would pass when nothing is thrown, because the check of the code
    // sits in the handler.
    FAIL() << "no exception";
  } catch (const EMySQLException& e) {
    EXPECT_EQ(e.BDEErrorCode(), 0x2702);
  }
}

TEST(InternalTypeToMySQL, Table) {
  const Integer want[] = {253, 253, 10, 253, 1, 2, 3, 5, 253, 253, 11, 7, 3, 8,
                          5,   253, 0,  253, 8, 0, 0, 253, 0, 0, 12, 253, 0};
  // The position in the list is the internal type. Several types share one result, for instance 6
  // and 12 both give 3, so the table cannot be read backwards.
  for (Integer t = 0; t < 27; ++t) EXPECT_EQ(InternalTypeToMySQL(t), want[t]) << t;
  // Numbers beyond either end give 0, the value some entries inside the table have too, and must
  // not index outside it.
  EXPECT_EQ(InternalTypeToMySQL(99), 0);
  EXPECT_EQ(InternalTypeToMySQL(-1), 0);
}

namespace {

struct BinCase {
  Integer type;
  Cardinal flags;
  Integer decimals;
  // Only the value's own bytes, with its length byte if the type has one; CheckBinary appends what
  // follows in a row.
  TBytes wire;
  const char* text;  // nullptr: no value
};

constexpr Cardinal U = 0x20;  // UNSIGNED

// Converts one value with the prefix, checks the text and that exactly the
// value's bytes were consumed.
void CheckBinary(const BinCase& c) {
  // The checks run inside a helper, so a failure would show only the helper's line; the trace adds
  // the row that was being converted.
  SCOPED_TRACE(::testing::Message() << "type " << c.type << " flags " << c.flags << " "
                                    << (c.text ? c.text : "(no value)"));
  TBytes wire = c.wire;
  wire.push_back(0xEE);  // the next column's first byte
  const uint8_t* p = wire.data();
  uint8_t* buf = nullptr;
  const NativeInt size =
      ConvertBinaryToTarn(p, wire.data() + wire.size(), c.type, c.flags, c.decimals, buf, false, true);
  // Stopping exactly here matters because the next column is read from this position; one byte too
  // many or too few would shift the rest of the row.
  EXPECT_EQ(p, wire.data() + c.wire.size());
  if (c.text == nullptr) {
    // "No value" is size 0 with a null buffer while the bytes are still skipped, unlike a
    // truncated value, which gives -1 and does not move.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buf, nullptr);
    return;
  }
  ASSERT_NE(buf, nullptr);
  // The expected length comes from strlen, so a text in the tables cannot contain a zero byte.
  EXPECT_EQ(size, static_cast<NativeInt>(std::strlen(c.text) + 4));
  EXPECT_EQ(String(reinterpret_cast<char*>(buf) + 4, ReadInt32(buf)), c.text);
  TarnDisposeBytes(buf);
}

}  // namespace

TEST(ConvertBinaryToTarn, Integers) {
  const BinCase cases[] = {
      {1, 0, 0, {0xFF}, "-1"},
      {1, U, 0, {0xFF}, "255"},
      {1, 0, 0, {0x80}, "-128"},
      {1, 0, 0, {0x7F}, "127"},
      {2, 0, 0, {0xFF, 0xFF}, "-1"},
      {2, U, 0, {0xFF, 0xFF}, "65535"},
      {2, 0, 0, {0x00, 0x80}, "-32768"},
      {13, U, 0, {0xE8, 0x07}, "2024"},
      {3, 0, 0, {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
      {3, U, 0, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {9, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {9, U, 0, {0xFF, 0xFF, 0xFF, 0x00}, "16777215"},
      {8, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {8, U, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
      {8, U, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}, "9223372036854775808"},
      {8, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
  };
  // The flag alone decides between two readings of the same bytes: 0xFF is -1 or 255. Type 9 takes
  // four bytes although its values need three, and E8 07 under type 13 is 0x07E8, or 2024.
  for (const BinCase& c : cases) CheckBinary(c);
}

TEST(ConvertBinaryToTarn, FloatingPoint) {
  const BinCase cases[] = {
      {4, 0, 31, {0xCD, 0xCC, 0xCC, 0x3D}, "0.1"},  // not 0.100000001490116
      {4, 0, 31, {0xFF, 0xFF, 0x7F, 0x7F}, "3.40282e38"},  // six digits, as the server writes FLOAT
      {4, 0, 31, {0x95, 0xBF, 0xD6, 0x33}, "0.0000001"},
      {4, 0, 31, {0x00, 0x00, 0x00, 0x80}, "0"},
      {5, 0, 31, {0x34, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F}, "0.30000000000000004"},
      {5, 0, 31, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0xFE}, "-1e300"},
  };
  // Type 4 is rounded to six digits, while type 5 keeps as many as the value needs, 17 for
  // 0.30000000000000004. The fourth row is negative zero, which loses its sign.
  for (const BinCase& c : cases) CheckBinary(c);
}

TEST(ConvertBinaryToTarn, DatesAndTimes) {
  // Length 11, year 0x07E8 = 2024 with the low byte first, month, day, hour, minute, second, then
  // four bytes of microseconds: 48 E8 01 00 is 0x0001E848 = 125000.
  const TBytes dt11 = {11, 0xE8, 0x07, 2, 29, 23, 59, 58, 0x48, 0xE8, 0x01, 0x00};
  const BinCase cases[] = {
      // Zero values arrive with length 0.
      {10, 0, 0, {0}, "0000-00-00"},
      {12, 0, 0, {0}, "0000-00-00 00:00:00"},
      {7, 0, 0, {0}, "0000-00-00 00:00:00"},
      {11, 0, 0, {0}, "00:00:00"},
      {12, 0, 3, {0}, "0000-00-00 00:00:00.000"},
      {10, 0, 0, {4, 0xE8, 0x07, 2, 29}, "2024-02-29"},
      {12, 0, 0, {4, 0xE8, 0x07, 2, 29}, "2024-02-29 00:00:00"},
      {12, 0, 0, {7, 0xE8, 0x07, 2, 29, 23, 59, 58}, "2024-02-29 23:59:58"},
      {7, 0, 0, {7, 0x01, 0x00, 1, 1, 0, 0, 1}, "0001-01-01 00:00:01"},
      {12, 0, 6, dt11, "2024-02-29 23:59:58.125000"},
      {12, 0, 3, dt11, "2024-02-29 23:59:58.125"},
      {12, 0, 31, dt11, "2024-02-29 23:59:58.125000"},
      {12, 0, 2, {7, 0xE8, 0x07, 2, 29, 23, 59, 58}, "2024-02-29 23:59:58.00"},
      {11, 0, 0, {8, 0, 0, 0, 0, 0, 10, 20, 30}, "10:20:30"},
      {11, 0, 0, {8, 1, 1, 0, 0, 0, 1, 0, 0}, "-25:00:00"},
      {11, 0, 0, {8, 0, 34, 0, 0, 0, 22, 59, 59}, "838:59:59"},
      {11, 0, 0, {8, 1, 34, 0, 0, 0, 22, 59, 59}, "-838:59:59"},
      {11, 0, 1, {12, 0, 0, 0, 0, 0, 10, 20, 30, 0x20, 0xA1, 0x07, 0x00}, "10:20:30.5"},
      {11, 0, 31, {12, 1, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x00, 0x00, 0x00}, "-00:00:01.000001"},
      // A length the format does not have gives no value but is skipped.
      {12, 0, 0, {5, 1, 2, 3, 4, 5}, nullptr},
      {11, 0, 0, {3, 1, 2, 3}, nullptr},
  };
  // The decimals of the column, not the bytes sent, set the width of the fraction: 3 cuts .125000
  // to .125 and also pads a value sent without one. With 31 all six digits appear. A TIME holds a
  // sign byte and a day count that is folded into the hours: 34 days and 22 hours are 34 * 24 + 22
  // = 838.
  for (const BinCase& c : cases) CheckBinary(c);
}

TEST(ConvertBinaryToTarn, StringsAndUnknownTypes) {
  const BinCase cases[] = {
      {253, 0, 0, {3, 'a', 'b', 'c'}, "abc"},
      {246, 0, 0, {5, '-', '1', '.', '5', '0'}, "-1.50"},
      {245, 0, 0, {2, '{', '}'}, "{}"},
      {16, U, 0, {2, 0x01, 0x02}, "\x01\x02"},
      {15, 0, 0, {0}, ""},
      {252, 0, 0, {0xFC, 0x01, 0x00, 'x'}, "x"},
      {6, 0, 0, {}, nullptr},  // no bytes of its own
      {17, 0, 0, {}, nullptr},
  };
  // These types share one path, a length-encoded integer and then that many bytes copied
  // unchanged. The 0xFC row has its length in the two-byte form.
  for (const BinCase& c : cases) CheckBinary(c);

  // An empty text is a value, not NULL.
  const uint8_t empty[] = {0};
  const uint8_t* p = empty;
  uint8_t* buf = nullptr;
  // Without the prefix an empty text has size 0, the same as no value, so only the pointer keeps
  // them apart.
  EXPECT_EQ(ConvertBinaryToTarn(p, empty + 1, 253, 0, 0, buf, false, false), 0);
  EXPECT_NE(buf, nullptr);
  TarnDisposeBytes(buf);
}

TEST(ConvertBinaryToTarn, RowOfSeveralColumns) {
  // DATETIME with a fraction, INT, TIME, VAR_STRING, one after the other.
  const TBytes row = {11, 0xE8, 0x07, 2, 29, 23, 59, 58, 0x48, 0xE8, 0x01, 0x00,
                      0x2A, 0x00, 0x00, 0x00,
                      8, 0, 0, 0, 0, 0, 10, 20, 30,
                      2, 'o', 'k'};
  // One pointer runs through the whole row, since binary values carry no column offsets. Types and
  // decimals must therefore be given in column order.
  const uint8_t* p = row.data();
  const uint8_t* end = row.data() + row.size();
  const Integer types[] = {12, 3, 11, 253};
  const Integer decimals[] = {3, 0, 0, 0};
  const char* want[] = {"2024-02-29 23:59:58.125", "42", "10:20:30", "ok"};
  for (int i = 0; i < 4; ++i) {
    uint8_t* buf = nullptr;
    const NativeInt n = ConvertBinaryToTarn(p, end, types[i], 0, decimals[i], buf, false, false);
    // Has to stop the test, because the next line builds a text from this pointer.
    ASSERT_NE(buf, nullptr) << i;
    EXPECT_EQ(String(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), want[i]);
    TarnDisposeBytes(buf);
  }
  // The four values take 12, 4, 9 and 3 bytes; together they must use up the row exactly.
  EXPECT_EQ(p, end);
}

TEST(ConvertBinaryToTarn, TruncatedValuesAreRefused) {
  const BinCase cases[] = {
      {3, 0, 0, {0x01, 0x02, 0x03}, nullptr},
      {8, 0, 0, {1, 2, 3, 4, 5, 6, 7}, nullptr},
      {1, 0, 0, {}, nullptr},
      {5, 0, 0, {1, 2, 3}, nullptr},
      {12, 0, 0, {11, 0xE8, 0x07, 2, 29}, nullptr},
      {11, 0, 0, {}, nullptr},
      {253, 0, 0, {5, 'a', 'b'}, nullptr},
      {253, 0, 0, {0xFC, 0x01}, nullptr},
  };
  for (const BinCase& c : cases) {
    const uint8_t* p = c.wire.data();
    // An impossible address that is not null, so the check below proves the call clears the
    // pointer even when it fails. It must never be read or released.
    uint8_t* buf = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(ConvertBinaryToTarn(p, c.wire.data() + c.wire.size(), c.type, 0, 0, buf, false, true),
              -1)
        << c.type;
    // A refused value consumes nothing, even when its length byte could be read, as in the
    // DATETIME that announces 11 bytes and has three.
    EXPECT_EQ(p, c.wire.data());
    EXPECT_EQ(buf, nullptr);
  }
}

TEST(ConvertBinaryToTarn, DatasetTextIsEncodedForTheWire) {
  // A zero-terminated UTF-8 text of the dataset, stored in the connection's bytes.
  const uint8_t text[] = {'h', 0xC3, 0xA9, 0, 'z', 'z'};
  const TTextCodec* latin1 = TTextCodec::ForServerCharset("latin1");
  ASSERT_NE(latin1, nullptr);
  const uint8_t* p = text;
  uint8_t* buf = nullptr;
  // The flag before the prefix flag selects dataset text, which has no length and ends at a zero
  // byte. C3 A9 becomes the single byte E9 in latin1, so two bytes plus the prefix make 6.
  EXPECT_EQ(ConvertBinaryToTarn(p, text + 6, 253, 0, 0, buf, true, true, latin1), 6);
  // The terminator is consumed as well, and the bytes after it are left alone.
  EXPECT_EQ(p, text + 4);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(0, std::memcmp(buf, "\x02\x00\x00\x00h\xE9", 6));
  TarnDisposeBytes(buf);

  p = text;
  // Without a codec the UTF-8 bytes are stored as they are, three plus the prefix.
  EXPECT_EQ(ConvertBinaryToTarn(p, text + 6, 253, 0, 0, buf, true, true), 7);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(0, std::memcmp(buf, "\x03\x00\x00\x00h\xC3\xA9", 7));
  TarnDisposeBytes(buf);

  // No terminator before the end of the buffer.
  p = text;
  // The zero byte exists at index 3, but the end given lies just before it. The search must stop
  // there and leave the pointer unmoved.
  EXPECT_EQ(ConvertBinaryToTarn(p, text + 3, 253, 0, 0, buf, true, true), -1);
  EXPECT_EQ(p, text);
}
