// String routines: UTF-8 helpers, case mapping and comparison, trimming and
// searching, quoting, integer and float conversion with their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StrUtils.h"

using namespace tarn;

namespace {

// Runs f and turns the outcome into text, so that one EXPECT_EQ checks both that EConvertError was
// raised and what it says. An exception of another type is not caught here and fails the test.
template <typename F>
String ConvertErrorText(F f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  // Reached when f returns normally. The marker differs from the messages the tests expect, so a
  // conversion that wrongly succeeds shows up as a mismatch.
  return "<no EConvertError>";
}

// Reduces a comparison result to -1, 0 or 1, so that two results can be compared by direction
// whatever their size: -7 gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// Utf8Decode reports through its result, the code point and the advanced position. Ill-formed
// input yields U+FFFD and moves on by a single byte, whatever length the lead byte announced, so a
// decoding loop makes progress and can pick up again at the next byte.
TEST(RtlUtf8, DecodeWellFormedAndIllFormed) {
  struct Case {
    const char* bytes;
    bool ok;
    char32_t cp;
    size_t advance;
  };
  const Case cases[] = {
      {"A", true, U'A', 1},
      {"\xC3\xA4", true, 0xE4, 2},              // ä
      {"\xE2\x82\xAC", true, 0x20AC, 3},        // €
      {"\xF0\x9F\x98\x80", true, 0x1F600, 4},   // emoji
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},  // last code point
      {"\xC0\xAF", false, 0xFFFD, 1},           // overlong '/'
      {"\xE0\x80\xAF", false, 0xFFFD, 1},       // overlong 3-byte
      {"\xED\xA0\x80", false, 0xFFFD, 1},       // surrogate D800
      {"\xF4\x90\x80\x80", false, 0xFFFD, 1},   // above U+10FFFF
      {"\xE2\x82", false, 0xFFFD, 1},           // truncated
      {"\x80", false, 0xFFFD, 1},               // lone continuation
      {"\xC3\x28", false, 0xFFFD, 1},           // bad continuation
  };
  for (const Case& c : cases) {
    // Both outputs start at 0, so the expected 0xFFFD and the advance of 1 must have been written
    // by the call, also when it returns false.
    size_t pos = 0;
    char32_t cp = 0;
    EXPECT_EQ(Utf8Decode(c.bytes, pos, cp), c.ok) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
    EXPECT_EQ(pos, c.advance) << c.bytes;
  }
  // At the end of the view nothing is read, even when memory follows it.
  const std::string_view view("ab\xC3\xA4", 2);
  // The position equals the view's length. Unlike an ill-formed byte, the end does not advance it,
  // so a loop has to stop on the position and cannot count on a false result moving it further.
  size_t pos = 2;
  char32_t cp = 0;
  EXPECT_FALSE(Utf8Decode(view, pos, cp));
  EXPECT_EQ(cp, char32_t(0xFFFD));
  EXPECT_EQ(pos, 2u);
}

TEST(RtlUtf8, EncodeValidateCount) {
  EXPECT_EQ(Utf8Encode(0x41), "A");
  EXPECT_EQ(Utf8Encode(0xE4), "\xC3\xA4");
  EXPECT_EQ(Utf8Encode(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8Encode(0x1F600), "\xF0\x9F\x98\x80");
  // EF BF BD is U+FFFD in UTF-8, the same replacement the decoder reports, so the encoder's output
  // stays well-formed for any of these inputs.
  EXPECT_EQ(Utf8Encode(0xD800), "\xEF\xBF\xBD");    // surrogate replaced
  EXPECT_EQ(Utf8Encode(0x110000), "\xEF\xBF\xBD");  // out of range replaced

  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("ab\xC3"));
  // These bytes would decode to U+DFFF, the last surrogate; the decode table above covers the
  // first one.
  EXPECT_FALSE(IsValidUtf8("\xED\xBF\xBF"));

  // 1 + 2 + 3 + 4 = 10 bytes count as 4 characters.
  EXPECT_EQ(Utf8Length("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(Utf8Length("\xFF\xFE"), 2u);  // each bad byte counts once
  // The literals are split because a hex escape takes in every hex digit that follows: "\xFFb"
  // would be read as one escape.
  EXPECT_EQ(Utf8Sanitize("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(RtlUtf8, TruncationNeverSplitsACharacter) {
  const String s = "a\xC3\xA4\xE2\x82\xAC" "b";  // a ä € b: 1+2+3+1 bytes
  struct Case {
    size_t max;
    const char* expect;
  };
  const Case cases[] = {{0, ""},
                        {1, "a"},
                        {2, "a"},  // would split ä
                        {3, "a\xC3\xA4"},
                        {4, "a\xC3\xA4"},
                        {5, "a\xC3\xA4"},  // would split €
                        {6, "a\xC3\xA4\xE2\x82\xAC"},
                        {7, "a\xC3\xA4\xE2\x82\xAC" "b"},
                        {100, "a\xC3\xA4\xE2\x82\xAC" "b"}};
  // The limit counts bytes and the cut falls back to the last whole character: a limit of 5 leaves
  // 2 bytes for the three-byte €, so the result ends after ä at 3 bytes. A limit beyond the text
  // returns it whole.
  for (const Case& c : cases) EXPECT_EQ(Utf8Truncate(s, c.max), c.expect) << c.max;
  // Here the limit counts characters: two of them take 1 + 2 = 3 bytes.
  EXPECT_EQ(Utf8TruncateChars(s, 2), "a\xC3\xA4");
  EXPECT_EQ(Utf8TruncateChars(s, 9), s);
  // The offset after three characters is 1 + 2 + 3 = 6, where the "b" starts.
  EXPECT_EQ(Utf8ByteOffset(s, 3), 6u);
}

TEST(RtlCase, AnsiUpperLowerUseRootLocale) {
  EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F" "e"), "STRASSE");          // ß -> SS
  EXPECT_EQ(AnsiUpperCase("\xC3\xA4\xC3\xB6\xC3\xBC"), "\xC3\x84\xC3\x96\xC3\x9C");  // äöü
  EXPECT_EQ(AnsiUpperCase("istanbul"), "ISTANBUL");                  // no dotted I
  EXPECT_EQ(AnsiLowerCase("ISTANBUL"), "istanbul");                  // no dotless i
  // Two bytes become three, so case mapping can lengthen a text; a caller cannot reuse the old
  // byte length or offsets.
  EXPECT_EQ(AnsiLowerCase("\xC4\xB0"), "i\xCC\x87");                 // İ -> i + combining dot
  EXPECT_EQ(AnsiLowerCase("\xC3\x84" "BC"), "\xC3\xA4" "bc");
  EXPECT_EQ(AnsiUpperCase(""), "");
}

// These routines fold A to Z only and go byte by byte for the rest, so multi-byte characters pass
// through unchanged and differ from their other case.
TEST(RtlCase, AsciiFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(UpperCase("select \xC3\xA4 id_1"), "SELECT \xC3\xA4 ID_1");
  EXPECT_EQ(LowerCase("INSERT \xC3\x84"), "insert \xC3\x84");
  EXPECT_TRUE(SameText("Latin1", "LATIN1"));
  EXPECT_FALSE(SameText("\xC3\xA4", "\xC3\x84"));  // ä vs Ä: not ASCII
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  // When one text is a prefix of the other, the shorter sorts first.
  EXPECT_LT(CompareText("ab", "AB_"), 0);
  EXPECT_LT(CompareStr("B", "a"), 0);  // byte order
  // 0xC3 is 195 and 'z' is 122. Compared as signed chars, 0xC3 would be negative and the order
  // would turn round.
  EXPECT_GT(CompareStr("\xC3\xA4", "z"), 0);  // unsigned bytes
  EXPECT_EQ(CompareStr("x", "x"), 0);
  EXPECT_TRUE(StartsText("old_", "OLD_name"));
  EXPECT_FALSE(StartsStr("old_", "OLD_name"));
  EXPECT_TRUE(EndsText(".SQL", "dump.sql"));
}

// The comparison follows collation order, not byte order, and returns 0 only for texts that are
// equal, or in the Text variants equal apart from case. The cases below cover accents, ignorable
// characters and ß, where a plain collation result or case mapping could merge different texts.
TEST(RtlCase, AnsiCompareCollatesAndNeverMergesDistinctTexts) {
  EXPECT_LT(AnsiCompareText("a", "B"), 0);
  EXPECT_GT(AnsiCompareText("b", "A"), 0);
  EXPECT_EQ(AnsiCompareText("\xC3\x84" "BC", "\xC3\xA4" "bc"), 0);  // ÄBC = äbc
  EXPECT_LT(AnsiCompareText("\xC3\xA4" "z", "b"), 0);  // ä sorts with a, not after z
  EXPECT_NE(AnsiCompareText("a", "\xC3\xA4"), 0);       // accents matter
  EXPECT_LT(AnsiCompareStr("a", "A"), 0);               // lower case first
  EXPECT_NE(AnsiCompareStr("abc", "ABC"), 0);
  EXPECT_EQ(AnsiCompareStr("abc", "abc"), 0);
  // A control character is ignorable in collation; the texts still differ.
  EXPECT_NE(AnsiCompareText("a\x01", "a"), 0);
  EXPECT_NE(AnsiCompareStr("a\x01", "a"), 0);
  // Swapping the arguments must flip the sign even where collation alone sees no difference;
  // sorting and binary search depend on such a consistent order.
  EXPECT_EQ(Sign(AnsiCompareText("a\x01", "a")), -Sign(AnsiCompareText("a", "a\x01")));
  // Both sides hold ß, so they differ in ASCII case alone.
  EXPECT_TRUE(AnsiSameText("STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"));
  // Root collation tells ß from ss beyond case; equality follows the comparison.
  EXPECT_FALSE(AnsiSameText("Stra\xC3\x9F" "e", "STRASSE"));
  EXPECT_NE(AnsiCompareText("Stra\xC3\x9F" "e", "STRASSE"), 0);
  EXPECT_TRUE(AnsiSameText("\xC3\x84rger", "\xC3\xA4RGER"));
  EXPECT_FALSE(AnsiSameText("a", "b"));
  // The prefix is two characters but three bytes, and ä has to match Ä, which byte-wise ASCII
  // folding would not do.
  EXPECT_TRUE(AnsiStartsText("\xC3\xA4" "b", "\xC3\x84" "Bc"));
  EXPECT_TRUE(AnsiEndsText("BC", "\xC3\xA4" "bc"));
  EXPECT_TRUE(AnsiContainsText("x\xC3\x84Y", "\xC3\xA4y"));
  EXPECT_FALSE(AnsiContainsText("abc", "d"));
}

TEST(RtlStrings, TrimStripsControlsAndBlanksOnly) {
  EXPECT_EQ(Trim(" \t\r\n abc \x01\x1F "), "abc");
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // NBSP is data
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
  EXPECT_EQ(TrimRight("  a b  "), "  a b");
  EXPECT_EQ(Trim("   "), "");
  // The length is passed explicitly, since the leading NUL would otherwise end the literal at
  // once. NUL is stripped like the other control characters.
  EXPECT_EQ(Trim(String("\0a\0", 3)), "a");
}

// Positions count from 1, which leaves 0 free to mean "not found". An empty search text is
// reported as not found, too.
TEST(RtlStrings, PosAndCopyAreOneBasedBytePositions) {
  EXPECT_EQ(Pos("b", "abc"), 2);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("\xE2\x82\xAC", "a\xC3\xA4\xE2\x82\xAC"), 4);  // after 1 + 2 bytes
  // The search starts at position 2 and so skips the first "a", but the result is still counted
  // from the start of the text.
  EXPECT_EQ(PosEx("a", "abca", 2), 4);
  EXPECT_EQ(PosEx("a", "abca", 5), 0);
  // 0 is not a valid start position; it finds nothing instead of being moved up to 1.
  EXPECT_EQ(PosEx("a", "abca", 0), 0);

  struct Case {
    Integer index, count;
    const char* expect;
  };
  // An index below 1 is taken as 1 without shortening the count: {0, 2} gives "ab", not "a". A
  // count past the end is cut, and an index past the end or a count of 0 or less gives an empty
  // text.
  const Case cases[] = {{1, 3, "abc"}, {2, 2, "bc"},  {0, 2, "ab"}, {-5, 1, "a"},
                        {4, 10, "def"}, {6, 1, "f"},  {7, 1, ""},   {3, 0, ""},
                        {3, -1, ""}};
  for (const Case& c : cases) EXPECT_EQ(Copy("abcdef", c.index, c.count), c.expect) << c.index;
  EXPECT_EQ(Copy("abcdef", 3), "cdef");
  EXPECT_EQ(LeftStr("abc", 5), "abc");
  EXPECT_EQ(RightStr("abc", 2), "bc");
  // The first argument is a set of single characters, not a text to find. The last of either is
  // the second dot, at position 6.
  EXPECT_EQ(LastDelimiter(".\\", "a.b\\c.d"), 6);
  EXPECT_EQ(LastDelimiter(";", "abc"), 0);
}

TEST(RtlStrings, StringReplace) {
  EXPECT_EQ(StringReplace("a-b-c", "-", "+"), "a+b-c");
  EXPECT_EQ(StringReplace("a-b-c", "-", "+", {rfReplaceAll}), "a+b+c");
  EXPECT_EQ(StringReplace("xXx", "x", "yy", {rfReplaceAll}), "yyXyy");
  EXPECT_EQ(StringReplace("xXx", "x", "y", {rfReplaceAll, rfIgnoreCase}), "yyy");
  // The first two letters become "a" and the search goes on behind them, where a single "a" is
  // left: "a" + "a". Rescanning the result would shrink it to "a".
  EXPECT_EQ(StringReplace("aaa", "aa", "a", {rfReplaceAll}), "aa");  // no rescan
  // An empty pattern matches nothing, so the text comes back unchanged and the loop cannot run
  // forever.
  EXPECT_EQ(StringReplace("abc", "", "z", {rfReplaceAll}), "abc");
  EXPECT_EQ(StringReplace("abc", "abcd", "z"), "abc");
  // Case-insensitive beyond ASCII, without shifting the surrounding bytes.
  EXPECT_EQ(StringReplace("1\xC3\x84" "2\xC3\xA4" "3", "\xC3\xA4", "-", {rfReplaceAll, rfIgnoreCase}),
            "1-2-3");
  EXPECT_EQ(StringReplace(":OLD :old", ":OLD", "?", {rfReplaceAll, rfIgnoreCase}), "? ?");
}

TEST(RtlStrings, QuotingRoundTrips) {
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");

  struct Case {
    const char* in;
    const char* out;
  };
  // Text without an opening quote, or with an unclosed one, comes back as it was. Anything after
  // the closing quote is dropped: 'a'b gives a. In '''' the outer pair encloses a doubled quote,
  // which becomes one.
  const Case cases[] = {{"'abc'", "abc"},     {"'it''s'", "it's"}, {"abc", "abc"},
                        {"''", ""},           {"'abc", "'abc"},    {"'a'b", "a"},
                        {"''''", "'"},        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(AnsiDequotedStr(c.in, '\''), c.out) << c.in;

  std::string_view src = "'a''b' rest";
  // The view is passed by reference and moved past the closing quote, so a parser can carry on
  // with what remains. The doubled quote inside does not end the string.
  EXPECT_EQ(AnsiExtractQuotedStr(src, '\''), "a'b");
  EXPECT_EQ(src, " rest");
  std::string_view plain = "abc";
  // With no opening quote the result is empty and the view stays where it was.
  EXPECT_EQ(AnsiExtractQuotedStr(plain, '\''), "");
  EXPECT_EQ(plain, "abc");
}

TEST(RtlIntegers, ParsesDecimalAndHex) {
  struct Case {
    const char* text;
    Int64 value;
  };
  // Hex digits fill the 32 bits as a pattern, so $FFFFFFFF is -1, while the decimal 2147483648 is
  // refused in the next test. A leading zero does not mean octal: 007 is 7.
  const Case ok32[] = {{"0", 0},           {"123", 123},           {"-123", -123},
                       {"+7", 7},          {"  42", 42},           {"$FF", 255},
                       {"0x1f", 31},       {"0X10", 16},           {"-$10", -16},
                       {"2147483647", 2147483647}, {"-2147483648", -2147483648LL},
                       {"$7FFFFFFF", 2147483647},  {"$FFFFFFFF", -1},   {"007", 7}};
  for (const Case& c : ok32) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<Int64>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<Int64>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_EQ(StrToUInt64("18446744073709551615"), std::numeric_limits<UInt64>::max());
  EXPECT_EQ(StrToUInt64("0xFFFFFFFFFFFFFFFF"), std::numeric_limits<UInt64>::max());
}

TEST(RtlIntegers, RejectsMalformedAndOutOfRange) {
  // Blanks are accepted before a number but not after it. $1FFFFFFFF needs 33 bits. The last entry
  // is a superscript one: only ASCII digits count.
  const char* bad32[] = {"",     " ",     "-",          "+",       "abc",         "12a",
                         "12 ",  "1 2",   "2147483648", "-2147483649", "$",     "0x",
                         "$1FFFFFFFF", "1.0", "--1",     "0x-1",    "\xC2\xB9"};
  for (const char* t : bad32) {
    // The starting value is one no failed parse would plausibly leave, so the check after the call
    // shows that a failure does not touch the output.
    Integer v = 99;
    EXPECT_FALSE(TryStrToInt(t, v)) << t;
    EXPECT_EQ(v, 99) << t;
    EXPECT_EQ(StrToIntDef(t, -5), -5) << t;
  }
  UInt64 u = 0;
  EXPECT_FALSE(TryStrToUInt64("-1", u));
  // One above the largest unsigned 64-bit value, as the signed case below is one above its own
  // maximum.
  EXPECT_FALSE(TryStrToUInt64("18446744073709551616", u));
  Int64 i64 = 0;
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", i64));
  EXPECT_EQ(StrToInt64Def("x", 77), 77);

  EXPECT_EQ(ConvertErrorText([] { StrToInt("12a"); }), "'12a' is not a valid integer value");
  EXPECT_EQ(ConvertErrorText([] { StrToInt64(""); }), "'' is not a valid integer value");
  EXPECT_EQ(ConvertErrorText([] { StrToUInt64("-3"); }), "'-3' is not a valid integer value");
}

TEST(RtlIntegers, IntToStrAndHex) {
  EXPECT_EQ(IntToStr(0), "0");
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would start
  // from a wider type.
  EXPECT_EQ(IntToStr(Integer(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(IntToStr(std::numeric_limits<Int64>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(std::numeric_limits<UInt64>::max()), "18446744073709551615");
  EXPECT_EQ(IntToStr(Word(65535)), "65535");
  // The second argument is a minimum number of digits: shorter values are padded with zeros,
  // longer ones are not cut.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x1234, 2), "1234");
  EXPECT_EQ(IntToHex(0, 0), "0");
  // The argument's type sets the width of a negative value: -1 as a 32-bit Integer gives 8 digits,
  // -2 as Int64 gives 16.
  EXPECT_EQ(IntToHex(Integer(-1), 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(Int64(-2), 1), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(IntToHex(Byte(0xAB), 1), "AB");
}

TEST(RtlFloats, FloatToStrGeneralFormat) {
  struct Case {
    double v;
    const char* text;
  };
  // Expected texts: 15 significant digits as python3 '%.15G' gives them, with
  // the exponent written without '+' and leading zeros.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {1234.5678, "1234.5678"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {9007199254740992.0, "9.00719925474099E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {-1e300, "-1E300"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  // Rounding to 15 digits turns 0.30000000000000004 into 0.3. The plain form holds up to 15
  // integer digits, so 1e15 switches to an exponent; at the small end 0.0001 is still plain and
  // 0.00001 is not. Negative zero loses its sign.
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.text;
}

TEST(RtlFloats, StrToFloatAcceptsTheGrammarAndRejectsTheRest) {
  struct Case {
    const char* text;
    double v;
  };
  // Blanks are allowed on both sides here, unlike for integers. Digits may be missing on one side
  // of the point, and the 15-digit text of the smallest denormal still reads back as that value.
  const Case ok[] = {{"0", 0.0},         {"1.5", 1.5},        {"-1.5", -1.5},   {"+2", 2.0},
                     {" 3.25 ", 3.25},   {".5", 0.5},         {"5.", 5.0},      {"1e3", 1000.0},
                     {"1E-3", 0.001},    {"-2.5e+2", -250.0}, {"007.50", 7.5},
                     {"4.94065645841247E-324", 5e-324},
                     {"1.7976931348623157E308", std::numeric_limits<double>::max()}};
  for (const Case& c : ok) EXPECT_EQ(StrToFloat(c.text), c.v) << c.text;
  EXPECT_EQ(StrToFloat("INF"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(StrToFloat("-inf"), -std::numeric_limits<double>::infinity());
  // NaN compares unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(StrToFloat("NAN")));

  // An overflow such as 1e999 is refused rather than turned into infinity. Only the short forms
  // INF and NAN are words, the decimal separator is a point, and an exponent needs digits before
  // and after the E.
  const char* bad[] = {"",     " ",   ".",    "-",     "e5",   "1e",  "1e+",   "1,5",
                       "1.5x", "0x10", "1e999", "--1",  "1 .5", "infinity", "nanx", "1.2.3"};
  for (const char* t : bad) {
    double v = 42;
    EXPECT_FALSE(TryStrToFloat(t, v)) << t;
    EXPECT_EQ(v, 42) << t;
    EXPECT_EQ(StrToFloatDef(t, -1.0), -1.0) << t;
  }
  EXPECT_EQ(ConvertErrorText([] { StrToFloat("1,5"); }),
            "'1,5' is not a valid floating point value");
}

TEST(RtlFloats, FifteenDigitDecimalsRoundTrip) {
  // A decimal of at most 15 significant digits survives text -> double -> text.
  const char* texts[] = {"0.1",    "3.14159265358979", "-123456.789", "999999999999999",
                         "1E-10",  "2.5E100",          "0.0001",      "6.02214076E23",
                         "1E-300", "-7.77E-5"};
  // The texts must already be in the form FloatToStr writes, since the comparison is on text:
  // "2.50E100" has the same value but would come back as "2.5E100".
  for (const char* t : texts) EXPECT_EQ(FloatToStr(StrToFloat(t)), t) << t;
}

TEST(RtlIdents, IsValidIdentAndFileNames) {
  EXPECT_TRUE(IsValidIdent("_a1"));
  EXPECT_TRUE(IsValidIdent("Field"));
  EXPECT_FALSE(IsValidIdent(""));
  EXPECT_FALSE(IsValidIdent("1a"));
  EXPECT_FALSE(IsValidIdent("a-b"));
  EXPECT_FALSE(IsValidIdent("a.b"));
  // The second argument admits dots, but each part between them must be an identifier itself, so
  // leading, trailing and doubled dots fail.
  EXPECT_TRUE(IsValidIdent("a.b", true));
  EXPECT_FALSE(IsValidIdent("a.", true));
  EXPECT_FALSE(IsValidIdent(".a", true));
  EXPECT_FALSE(IsValidIdent("a..b", true));
  EXPECT_FALSE(IsValidIdent("\xC3\xA4"));

  EXPECT_EQ(ExtractFileName("/tmp/dir/file.txt"), "file.txt");
  EXPECT_EQ(ExtractFileName("file"), "file");
  // The path keeps its trailing slash, so path and file name joined give the input again, also
  // when there is no directory and the path is empty.
  EXPECT_EQ(ExtractFilePath("/tmp/dir/file.txt"), "/tmp/dir/");
  EXPECT_EQ(ExtractFilePath("file"), "");
  // The extension starts at the last dot and includes it. A dot counts only after the last slash,
  // so the directory a.b below supplies none.
  EXPECT_EQ(ExtractFileExt("/tmp/a.b/file.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFileExt("/tmp/a.b/file"), "");
  // With no extension to replace, the new one is appended; the dot in the directory name is left
  // alone.
  EXPECT_EQ(ChangeFileExt("/tmp/a.b/file", ".sql"), "/tmp/a.b/file.sql");
  EXPECT_EQ(ChangeFileExt("dump.txt", ".sql"), "dump.sql");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/tmp/"), "/tmp");
}
