// Conversions of the shared-types module: SQL dates and times, floats in
// their shortest round-trip form, Booleans, BIT values, versions, ticks,
// Search and MaskSearch, and their independence from the process locale.
// Day serials come from Python's datetime, digit strings from Python's repr.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "client/TarnTypes.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Variant.h"

using namespace tarn;

namespace {
// A TDateTime counts days, with the time of day as the fraction, so a number of seconds divided by
// this gives a time. 12:30:00 is 45000 seconds, and 45000 / 86400 is about 0.5208.
constexpr double kDay = 86400.0;
// The serial of 2024-02-29, a leap day, so the tests that use it also need the leap year handled.
// Day 0 of this count is 1899-12-30, which is why 1899-12-29 appears below as day -1.
constexpr TDateTime k20240229 = 45351;
}  // namespace

// The plain layout reaches from 0.00001 up to fifteen digits before the point. 9.99e-6 and 1e15
// lie just outside and switch to the exponent form, written with a capital E and no plus sign.
// Negative zero loses its sign, and NaN and the infinities have fixed texts.
TEST(SQLFloatToStr, ShortestDigitsInTheGeneralLayout) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},  // 15 digits would write 0.3
      {1.0 / 3, "0.3333333333333333"},
      {1234.5678, "1234.5678"},
      {0.00005, "0.00005"},
      {0.00001, "0.00001"},
      {-0.00001234, "-0.00001234"},
      {9.99e-6, "9.99E-6"},
      {1e-6, "1E-6"},
      {-2.5e-10, "-2.5E-10"},
      {1e14, "100000000000000"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {9007199254740992.0, "9.007199254740992E15"},
      {1.5e300, "1.5E300"},
      {5e-324, "5E-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(SQLFloatToStr(c.v), c.text);

  // The shortest digits must be sought among floats, not doubles. Widened to double, 0.1f is
  // 0.10000000149011612, so passing it through the double routine would give that long text
  // instead of 0.1.
  EXPECT_EQ(SQLSingleToStr(0.1f), "0.1");
  EXPECT_EQ(SQLSingleToStr(16777216.0f), "16777216");
  EXPECT_EQ(SQLSingleToStr(1e20f), "1E20");
  EXPECT_EQ(SQLSingleToStr(-3.25f), "-3.25");
}

// Converts doubles to text and back, and wants the same value each time. The generator has a fixed
// seed, so a failing run can be repeated.
TEST(SQLFloatToStr, ReadsBackAsTheSameDouble) {
  std::mt19937_64 rng(20240229);
  std::uniform_int_distribution<uint64_t> bits;
  int checked = 0;
  while (checked < 20000) {
    const uint64_t b = bits(rng);
    double v;
    // Copies the random bits into the double unchanged. Drawing bit patterns rather than values
    // spreads the samples over the whole exponent range, including very small and very large
    // numbers.
    std::memcpy(&v, &b, 8);
    // An exponent field of all ones means NaN or infinity, which have no numeric text to read
    // back. The counter is not raised for them, so 20000 finite values are still checked.
    if (!std::isfinite(v)) continue;
    const String text = SQLFloatToStr(v);
    ASSERT_EQ(StrToSQLFloat(text), v == 0 ? 0.0 : v) << text;
    ++checked;
  }
}

// The whole text has to be a number: blanks around it are accepted, anything else left over makes
// the result 0. A caller therefore cannot tell bad text from a real zero by the result. Values too
// large for a double, such as 1e400, also give 0 and not infinity.
TEST(StrToSQLFloat, PointAsSeparatorAndZeroForBadText) {
  EXPECT_EQ(StrToSQLFloat("1.5"), 1.5);
  EXPECT_EQ(StrToSQLFloat("-1e3"), -1000.0);
  EXPECT_EQ(StrToSQLFloat("1E-6"), 1e-6);
  EXPECT_EQ(StrToSQLFloat(" 2.5 "), 2.5);
  EXPECT_EQ(StrToSQLFloat(""), 0.0);
  EXPECT_EQ(StrToSQLFloat("abc"), 0.0);
  EXPECT_EQ(StrToSQLFloat("1,5"), 0.0);
  EXPECT_EQ(StrToSQLFloat("1.5x"), 0.0);
  EXPECT_EQ(StrToSQLFloat("+1.5"), 1.5);
  EXPECT_EQ(StrToSQLFloat("-.5"), -0.5);
  EXPECT_EQ(StrToSQLFloat("1."), 1.0);
  EXPECT_EQ(StrToSQLFloat("00012.50"), 12.5);
  EXPECT_EQ(StrToSQLFloat("-1.5e+10"), -15000000000.0);
  EXPECT_EQ(StrToSQLFloat("1e5 "), 100000.0);
  // -0.0 compares equal to 0.0, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(StrToSQLFloat("-0")));
  for (const char* bad : {"1e400", "-1e400", "1e", "1e+", "0x10", "1..5", "infinity", "-", "1 5"})
    EXPECT_EQ(StrToSQLFloat(bad), 0.0) << bad;
}

TEST(StrToSQLFloat, ShortDecimalsRoundAsTheGeneralParse) {
  EXPECT_EQ(StrToSQLFloat("0.123456789012345"), 0.123456789012345);
  EXPECT_EQ(StrToSQLFloat("123456789012345"), 123456789012345.0);
  EXPECT_EQ(StrToSQLFloat("-0.000000000000001"), -1e-15);
  EXPECT_EQ(StrToSQLFloat("1234567890.123456"), 1234567890.123456);
  // This is 2^53 + 1, which lies exactly between the doubles 2^53 and 2^53 + 2. The tie goes to
  // the even neighbour, 9007199254740992.
  EXPECT_EQ(StrToSQLFloat("9007199254740993"), 9007199254740992.0);
  // Texts of up to 16 digits with the point anywhere, the general routine as referee.
  std::mt19937_64 rng(19991231);
  for (int n = 0; n < 20000; ++n) {
    const int digits = 1 + static_cast<int>(rng() % 16);
    std::string text = rng() % 2 ? "-" : "";
    std::string body;
    for (int i = 0; i < digits; ++i) body += static_cast<char>('0' + rng() % 10);
    const size_t point = rng() % (body.size() + 1);
    // A point position equal to the length leaves the text as a whole number. Position 0 is moved
    // to 1 so that the text starts with a digit: the body 5 with position 0 becomes "5.", which is
    // valid input.
    if (point < body.size()) body.insert(point == 0 ? 1 : point, ".");
    text += body;
    ASSERT_EQ(StrToSQLFloat(text), StrToFloat(text)) << text;
  }
}

TEST(StrToSQLFloat, TheNearestDoubleAtTheEdgesOfTheShortForm) {
  // Expected values are Python's float() of the same text, written as hex.
  struct Case {
    const char* text;
    // A hex literal states the exact bits, so the expected value does not itself depend on how a
    // decimal literal is rounded.
    double value;
  } cases[] = {
      {"0.1", 0x1.999999999999ap-4},
      {"-2499.99", -0x1.387fae147ae14p+11},
      {"142857.1429", 0x1.1704924a8c155p+17},
      {"999999999999999", 0x1.c6bf52633fff8p+49},      // 15 digits
      {"0.999999999999999", 0x1.ffffffffffff7p-1},
      {"123456789012345.6", 0x1.c12218377de66p+46},    // 16 digits
      {"0.30000000000000004", 0x1.3333333333334p-2},   // 17 digits
      {"9007199254740993.0", 0x1.0p+53},               // halfway, to even
      {"1.00000000000000011102230246251565", 1.0},     // just below halfway
      {"12345678901234567890", 0x1.56a95319d63e1p+63}, // more digits than 64 bits hold
      {"000000000000000000001.5", 1.5},
      {"1.5e3", 1500.0},
      {"1e22", 0x1.0f0cf064dd592p+73},
      {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToSQLFloat(c.text), c.value) << c.text;
    // Tests each text with the opposite sign as well, by dropping a leading minus or adding one.
    // Rounding must be symmetric, so the result has to be the exact negative.
    const std::string negated = c.text[0] == '-' ? c.text + 1 : std::string("-") + c.text;
    EXPECT_EQ(StrToSQLFloat(negated), -c.value) << negated;
  }
  for (const char* zero : {"0", "0.000", "-0", "-0.0", "000"}) {
    const double v = StrToSQLFloat(zero);
    EXPECT_EQ(v, 0.0) << zero;
    EXPECT_EQ(std::signbit(v), zero[0] == '-') << zero;
  }
  // Texts that are not plain numbers are never read as a prefix.
  for (const char* bad : {"1.5.", "1.2.3", "12-3", "1.5-", "- 1", "--1", "1e5x"})
    EXPECT_EQ(StrToSQLFloat(bad), 0.0) << bad;
}

// Before day 0 the time fraction counts away from zero: 1899-12-29 06:00:00 is day -1 with a
// quarter day, written -1.25 and not -0.75. A text with only a time is a signed duration that may
// exceed a day, so 25:00:00 gives 90000 / 86400, up to the limit 838:59:59.
TEST(SqlDateToDateTime, DatesTimesAndDateTimes) {
  struct Case {
    const char* text;
    TDateTime value;
  } cases[] = {
      {"0000-00-00 00:00:00", 0},
      {"0000-00-00", 0},
      {"", 0},
      {"2024-02-29", k20240229},
      {"2024-02-29 18:00:00", k20240229 + 0.75},
      {"2024-02-29 23:59:58.125", k20240229 + (86398 / kDay)},  // fraction ignored
      {"1899-12-29 06:00:00", -1.25},
      {"12:30:00", 45000 / kDay},
      {"-12:30:00", -45000 / kDay},  // the sign is kept
      {"25:00:00", 90000 / kDay},
      {"838:59:59", (838 * 3600 + 59 * 60 + 59) / kDay},
      {"-838:59:59", -(838 * 3600 + 59 * 60 + 59) / kDay},
      {"100:00:01", 360001 / kDay},
      {"-100:00:01", -360001 / kDay},
      {"12:30:00.123456", 45000 / kDay},
      {"ab:cd:ef", 0},
      // Parts that are not plain digits are read by the general integer rules.
      {"2024-+2-29", k20240229},
      {"12: 5:00", 43500 / kDay},
      {"2024-0x-29", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SqlDateToDateTime(c.text), c.value) << c.text;

  // Parts that are numbers but out of range raise an exception, whereas the unreadable "ab:cd:ef"
  // above gives 0. Hour 24 is refused behind a date although a time on its own may go far beyond
  // it.
  for (const char* bad : {"2024-02-30", "2024-13-01 00:00:00", "839:00:00", "12:60:00",
                          "12:00:60", "2024-01-01 24:00:00"})
    EXPECT_THROW(SqlDateToDateTime(bad), EConvertError) << bad;
}

TEST(SQLTimeStampToDateTime, CompactAndPunctuated) {
  const TDateTime last = k20240229 + (23 * 3600 + 59 * 60 + 59) / kDay;
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime("20240229235959"), last);
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime("2024-02-29 23:59:59"), last);
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(" 20240229 "), k20240229);
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime("2024-02-29"), k20240229);
  // Unlike SqlDateToDateTime, which throws for month 13, this function answers 0.
  EXPECT_EQ(SQLTimeStampToDateTime("2024-13-01 10:00:00"), 0);
  // A bad time discards the valid date too: the result is 0, not 45351.
  EXPECT_EQ(SQLTimeStampToDateTime("2024-02-29 25:00:00"), 0);
  EXPECT_EQ(SQLTimeStampToDateTime("0000-00-00 00:00:00"), 0);
  EXPECT_EQ(SQLTimeStampToDateTime("   "), 0);
  EXPECT_EQ(SQLTimeStampToDateTime(""), 0);
}

// Kind 0 writes date and time, 1 the date, 2 the time, and the other kinds tried give an empty
// text. The value 0.5 shows the difference: kind 0 treats day 0 as no date and drops the noon,
// while kind 2 writes 12:00:00.
TEST(DateTimeToSqlDate, KindsAndZeroTexts) {
  struct Case {
    TDateTime v;
    Integer kind;
    const char* text;
  } cases[] = {
      {0, 0, "0000-00-00 00:00:00"},
      {0.5, 0, "0000-00-00 00:00:00"},  // within day 0: the empty date-time
      {0, 1, "0000-00-00"},
      {0, 2, "00:00:00"},
      {0.5, 2, "12:00:00"},
      {k20240229 + 0.75, 0, "2024-02-29 18:00:00"},
      {k20240229 + 0.75, 1, "2024-02-29"},
      {k20240229 + 0.75, 2, "18:00:00"},
      {k20240229, 2, "00:00:00"},
      {-1.25, 0, "1899-12-29 06:00:00"},
      {k20240229, 3, ""},
      {k20240229, -1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToSqlDate(c.v, c.kind), c.text) << c.v << " " << c.kind;
}

TEST(TarnTypesNames, TimeOfTicksAndBoolToStr) {
  EXPECT_DOUBLE_EQ(TarnTypes::TimeOf(k20240229 + 0.75), 0.75);
  // The added 0.0004 seconds is 0.4 milliseconds, less than the resolution kept, so exactly noon
  // remains.
  EXPECT_DOUBLE_EQ(TarnTypes::TimeOf(k20240229 + 0.5 + 0.0004 / kDay), 0.5);  // to the millisecond
  EXPECT_EQ(TarnTypes::TimeOf(k20240229), 0);

  EXPECT_EQ(TarnTypes::BoolToStr(0, "x"), "0");
  EXPECT_EQ(TarnTypes::BoolToStr(1, ""), "1");
  EXPECT_EQ(TarnTypes::BoolToStr(WordBoolTrue, ""), "1");  // the library's own true
  EXPECT_EQ(TarnTypes::BoolToStr(static_cast<WordBool>(-1)), "1");

  EXPECT_EQ(GetTickDiff(10, 25), 15u);
  // The difference is taken modulo 2^32: 16 ticks up to the wrap and 16 after it make 32, which is
  // 0x20. A plain signed subtraction would give a large negative number.
  EXPECT_EQ(GetTickDiff(0xFFFFFFF0u, 0x10), 0x20u);  // across the wrap
  EXPECT_EQ(GetTickDiff(0xFFFFFFFFu, 0), 1u);
  EXPECT_EQ(GetTickDiff(7, 7), 0u);
  const Cardinal a = TarnTypes::GetTickCount();
  const Cardinal b = TarnTypes::GetTickCount();
  // The earlier reading must come first. Swapped, a difference of a few ticks would turn into a
  // number close to 2^32.
  EXPECT_LT(GetTickDiff(a, b), 1000u);
}

// The sets hold lower-case characters only, so "Yes" matches through its lowered y. A text whose
// first character is in neither set gives false, just like one found in the false set.
TEST(StrToBool, FirstCharacterLowerCased) {
  TTrueArray t;
  TFalseArray f;
  for (char c : {'t', 'y', '1'}) t.set(static_cast<unsigned char>(c));
  for (char c : {'f', 'n', '0'}) f.set(static_cast<unsigned char>(c));
  EXPECT_TRUE(StrToBool(t, f, "Yes"));
  EXPECT_TRUE(StrToBool(t, f, "True"));
  EXPECT_TRUE(StrToBool(t, f, "1"));
  EXPECT_FALSE(StrToBool(t, f, "No"));
  EXPECT_FALSE(StrToBool(t, f, "0"));
  EXPECT_FALSE(StrToBool(t, f, "x"));
  EXPECT_FALSE(StrToBool(t, f, ""));
  TTrueArray latin;
  // The set is indexed by character code, not by UTF-8 byte. The text below starts with the bytes
  // C3 89, which decode to 0xC9 and lower to 0xE9.
  latin.set(0xE9);  // e-acute
  EXPECT_TRUE(StrToBool(latin, f, "\xC3\x89t\xC3\xA9"));  // capital E-acute first
  EXPECT_FALSE(StrToBool(latin, f, "\xE2\x82\xAC"));      // above 255: never a member
}

// Each further byte shifts the earlier ones up by eight bits, so 01 02 is 1 * 256 + 2 = 258. Eight
// bytes fill the whole Int64, and the top bit then becomes the sign: all FF reads as -1.
TEST(SqlBITToInt64, MostSignificantByteFirst) {
  const uint8_t b12[] = {0x01, 0x02};
  EXPECT_EQ(SqlBITToInt64(b12, 2), 258);  // b'0000000100000010'
  const uint8_t b3[] = {0x01, 0x00, 0x00};
  EXPECT_EQ(SqlBITToInt64(b3, 3), 65536);
  const uint8_t ff[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(SqlBITToInt64(ff, 8), -1);
  const uint8_t top[] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(SqlBITToInt64(top, 8), std::numeric_limits<Int64>::min());
  EXPECT_EQ(SqlBITToInt64(b12, 1), 1);
  // A length of zero or less, or a null pointer, gives 0 without an error.
  EXPECT_EQ(SqlBITToInt64(b12, 0), 0);
  EXPECT_EQ(SqlBITToInt64(b12, -3), 0);
  EXPECT_EQ(SqlBITToInt64(nullptr, 2), 0);
}

// The groups are joined as decimal pairs: 10.4.8 gives 10 * 10000 + 4 * 100 + 8 = 100408. Missing
// groups are not filled up, so "8" is 8 and "8.0 beta" is 800, both far below 80033. Groups behind
// the third are ignored, as in 5.5.5-10.11.6-MariaDB.
TEST(VersionStringToInt, TwoDigitsPerGroup) {
  struct Case {
    const char* text;
    Integer v;
  } cases[] = {
      {"5.7.44", 50744},  {"8.0.33-log", 80033}, {"4.1.22", 40122},
      {"10.4.8", 100408}, {"3.23.58", 32358},    {"5.5.5-10.11.6-MariaDB", 50505},
      {"8", 8},           {"10.11.6", 101106},   {"", 0},
      {"abc", 0},         {"8.0 beta", 800},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionStringToInt(c.text), c.v) << c.text;
}

TEST(Search, ExactPartialAndCase) {
  // The last argument limits the comparison to that many leading characters, and 0 compares the
  // whole values. The one before it ignores case, so "Abc" and "ABD" agree here on their first two
  // characters.
  EXPECT_TRUE(Search(Variant("Abc"), Variant("ABD"), false, true, 2));
  EXPECT_FALSE(Search(Variant("Abc"), Variant("ABD"), false, true, 0));
  EXPECT_FALSE(Search(Variant("Abc"), Variant("abc"), false, false, 0));
  EXPECT_TRUE(Search(Variant("Abc"), Variant("abc"), false, true, 0));
  EXPECT_TRUE(Search(Variant::FromInteger(12), Variant("12"), true, false, 0));
  // Partial lengths count characters, and case folds beyond ASCII.
  EXPECT_TRUE(Search(Variant("\xC3\xA9" "a"), Variant("\xC3\x89" "B"), false, true, 1));
  // Both letters start with the byte C3. Had the length of 1 counted bytes, this would match even
  // with case respected.
  EXPECT_FALSE(Search(Variant("\xC3\xA9" "a"), Variant("\xC3\x89" "B"), false, false, 1));
}

// The mask must cover the whole value, and % also matches an empty run. For "aab" against "%ab",
// trying the first a fails at the second character, so % has to take one more character and the
// rest is tried again.
TEST(MaskSearch, WildcardsWithBacktracking) {
  struct Case {
    const char* value;
    const char* mask;
    bool match;
  } cases[] = {
      {"abc", "a%c", true},   {"abc", "a?c", true},        {"abc", "%bc", true},
      {"aab", "%ab", true},   {"abc", "ab", false},        {"ab", "abc", false},
      {"abc", "%%", true},    {"", "%", true},             {"", "", true},
      {"", "?", false},       {"abc", "a%?", true},        {"abc", "a%%c", true},
      {"abcbd", "a%bd", true}, {"mississippi", "m%iss%pi", true}, {"ab", "%b%b", false},
      {"abc", "?", false},    {"abc", "???", true},        {"abcd", "%c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskSearch(c.value, c.mask, true, '?', '%'), c.match) << c.value << " " << c.mask;

  EXPECT_FALSE(MaskSearch("ABC", "a%c", true, '?', '%'));
  EXPECT_TRUE(MaskSearch("ABC", "a%c", false, '?', '%'));
  // One wildcard is one character, not one byte.
  EXPECT_TRUE(MaskSearch("\xC3\xB1" "and\xC3\xBA", "?and\xC3\xBA", true, '?', '%'));
  // The sharp s becomes SS in upper case, so six characters match seven. Case folding must
  // therefore work on whole strings, not character by character.
  EXPECT_TRUE(MaskSearch("stra\xC3\x9F" "e", "STRASSE", false, '?', '%'));
  // Other wildcard characters.
  EXPECT_TRUE(MaskSearch("abc", "a*", true, '_', '*'));
  EXPECT_TRUE(MaskSearch("abc", "_b_", true, '_', '*'));
  // With * chosen as the wildcard, % is an ordinary character and has to occur in the value.
  EXPECT_FALSE(MaskSearch("abc", "a%", true, '_', '*'));
}

// The conversions give the same text under a decimal-comma and a Turkish
// locale, and leave the process locale as it was.
TEST(Locale, ConversionsIgnoreTheProcessLocale) {
  // Copied into a String because later setlocale calls may overwrite the text behind the returned
  // pointer.
  const String saved = std::setlocale(LC_ALL, nullptr);
  const bool ci = [] {
    const char* v = std::getenv("CI");
    return v != nullptr && String(v) == "true";
  }();
  int ran = 0;
  for (const char* name : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
    // Null means that the locale is not installed, and the current one stays active. On a build
    // server that is a failure, so the test cannot quietly stop checking anything; elsewhere the
    // locale is passed over.
    if (std::setlocale(LC_ALL, name) == nullptr) {
      if (ci) ADD_FAILURE() << "locale " << name << " is missing";
      continue;
    }
    ++ran;
    const String active = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(SQLFloatToStr(1.5), "1.5") << name;
    EXPECT_EQ(SQLFloatToStr(-2.5e-10), "-2.5E-10") << name;
    EXPECT_EQ(SQLSingleToStr(0.1f), "0.1") << name;
    EXPECT_EQ(StrToSQLFloat("1.5"), 1.5) << name;
    // Both locales use the comma as decimal separator, so a parse that followed the locale would
    // return 1.5 here.
    EXPECT_EQ(StrToSQLFloat("1,5"), 0.0) << name;
    EXPECT_EQ(DateTimeToSqlDate(0.5, 2), "12:00:00") << name;
    EXPECT_EQ(DateTimeToSqlDate(k20240229 + 0.75, 0), "2024-02-29 18:00:00") << name;
    EXPECT_DOUBLE_EQ(SqlDateToDateTime("2024-02-29 18:00:00"), k20240229 + 0.75) << name;
    EXPECT_EQ(VersionStringToInt("10.4.8"), 100408) << name;
    // Upper-casing is the root locale's: i matches I, not dotted I.
    EXPECT_TRUE(MaskSearch("file", "FILE", false, '?', '%')) << name;
    TBytesManager m;
    // The amount is scaled by 10000, so -12345 stands for -1.2345. The first byte in the buffer is
    // not part of the digits, hence the offset of 1 when the text is read.
    m.WriteBCD(Currency::FromInt64Scaled(-12345));
    EXPECT_EQ(String(m.Buffer() + 1, m.Buffer() + m.Position()), "-1.2345") << name;
    // Nothing above changed the process locale.
    EXPECT_EQ(String(std::setlocale(LC_ALL, nullptr)), active) << name;
  }
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(String(std::setlocale(LC_ALL, nullptr)), saved);
  // GTEST_SKIP returns from the test, so it has to stand after the locale has been restored.
  if (ran == 0 && !ci) GTEST_SKIP() << "neither locale is installed";
}
