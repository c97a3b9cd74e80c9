// Currency and TBcd: exact text round trips at the limits, half-to-even
// rounding, the packed record layout, and conversions without a double in
// between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include "framework/rtl/Currency.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

namespace {

// Runs f and requires both that EConvertError escapes and that its message equals msg exactly.
// Both failures are non-fatal, so a table loop calling this goes on to its next row. Other
// exception types are not caught here and fail the calling test.
template <typename F>
void ExpectConvertError(F f, const std::string& msg) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << msg;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), msg);
  }
}

// Builds a Currency straight from its stored count of ten-thousandths, so expected values depend
// on neither the text reader nor a double. C(15000) is 1.5.
Currency C(Int64 scaled) { return Currency::FromInt64Scaled(scaled); }

// Positions are easy to read off the repeating pattern: digit n is n mod 10, so digit 64 is 4 and
// digit 65, where present, is 5.
const char k64Digits[] = "1234567890123456789012345678901234567890123456789012345678901234";
// The widest DECIMAL a server column holds.
const char k65Digits[] = "12345678901234567890123456789012345678901234567890123456789012345";

}  // namespace

TEST(RtlCurrency, TextOfScaledValues) {
  struct {
    Int64 scaled;
    const char* text;
  } cases[] = {
      {125000, "12.5"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {-30000, "-3"},
      {0, "0"},
      {10000000, "1000"},
      {123456789, "12345.6789"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  // Each row is checked in both directions, so its text must be in the exact form CurrToStr
  // writes: no trailing zeros, and a leading 0 before the point.
  for (const auto& c : cases) {
    EXPECT_EQ(CurrToStr(C(c.scaled)), c.text);
    EXPECT_EQ(StrToCurr(c.text).Value, c.scaled) << c.text;
  }
}

TEST(RtlCurrency, ReadingTextRoundsHalfToEven) {
  struct {
    const char* text;
    Int64 scaled;
  } cases[] = {
      {"0.00005", 0},        {"0.00015", 2},       {"0.00025", 2},     {"0.000250001", 3},
      {"-0.00015", -2},      {"-0.00025", -2},     {"0.99995", 10000}, {"1e3", 10000000},
      {"1.5E-3", 15},        {" 12.5 ", 125000},   {"+3", 30000},      {".5", 5000},
      {"5.", 50000},         {"-0", 0},            {"0.0000000000000000000001", 0},
      {"922337203685477.58074", INT64_MAX},  // rounds down into range
      {"-922337203685477.58075", INT64_MIN},  // ...5807|5 rounds to the even 5808
  };
  for (const auto& c : cases) EXPECT_EQ(StrToCurr(c.text).Value, c.scaled) << c.text;

  // The range check applies after rounding, and the two ends differ by one unit.
  // 922337203685477.58075 is a tie that goes to the even ...5808, one past INT64_MAX, so it is
  // refused, although the same digits with a minus sign fit.
  for (const char* bad : {"", " ", "abc", "1,5", "--1", "1e", "12.5x", ".", "1e5000",
                          "922337203685477.5808", "922337203685477.58075", "-922337203685477.5809",
                          "99999999999999999999"}) {
    // The preset 7 shows that a failed TryStrToCurr leaves its output untouched.
    Currency out = C(7);
    EXPECT_FALSE(TryStrToCurr(bad, out)) << bad;
    EXPECT_EQ(out.Value, 7);
    // The throwing form must refuse the same texts and quote the input as it was given, without
    // trimming it.
    ExpectConvertError([&] { StrToCurr(bad); },
                       std::string("'") + bad + "' is not a valid floating point value");
  }
}

// Operands are scaled by 10000, so a raw product carries the scale twice and a raw quotient loses
// it. 15000 * 22500 / 10000 gives 33750, and 100000 * 10000 / 30000 gives 33333 after rounding.
// Both operations round half to even.
TEST(RtlCurrency, Arithmetic) {
  EXPECT_EQ((C(15000) * C(22500)).Value, 33750);  // 1.5 * 2.25 = 3.375
  EXPECT_EQ((C(1) * C(5000)).Value, 0);           // 0.00005 -> 0
  // 3 * 5000 / 10000 is 1.5 units, a tie that goes to the even 2. The line above is the tie at
  // 0.5, which goes to 0.
  EXPECT_EQ((C(3) * C(5000)).Value, 2);           // 0.00015 -> 0.0002
  EXPECT_EQ((C(100000) / C(30000)).Value, 33333);  // 10 / 3
  EXPECT_EQ((C(-100000) / C(30000)).Value, -33333);
  EXPECT_EQ((C(20000) / C(30000)).Value, 6667);
  EXPECT_EQ((C(1) / C(20000)).Value, 0);  // 0.00005 -> 0
  EXPECT_EQ((C(3) / C(20000)).Value, 2);
  EXPECT_EQ((C(12345) + C(-345)).Value, 12000);
  EXPECT_EQ((C(1) - C(2)).Value, -1);
  // The raw product INT64_MAX * 10000 does not fit in 64 bits although the result does. Overflow
  // has to be judged on the rescaled result, not on the intermediate.
  EXPECT_EQ((MaxCurrency * C(10000)), MaxCurrency);
  EXPECT_LT(MinCurrency, C(0));
  EXPECT_GT(C(1), C(0));

  ExpectConvertError([] { MaxCurrency + C(1); }, "Integer overflow");
  ExpectConvertError([] { MinCurrency - C(1); }, "Integer overflow");
  // Int64 has no positive counterpart for INT64_MIN, so negation must raise an error instead of
  // wrapping back to the same value.
  ExpectConvertError([] { -MinCurrency; }, "Integer overflow");
  ExpectConvertError([] { MaxCurrency * C(20000); }, "Integer overflow");
  ExpectConvertError([] { C(1) / C(0); }, "Division by zero");
  // Scaling gives 9223372036854780000, just above INT64_MAX. One whole unit less still fits, as
  // the next check shows for the negative side.
  ExpectConvertError([] { Currency::FromInt64(922337203685478); }, "Integer overflow");
  EXPECT_EQ(Currency::FromInt64(-922337203685477).Value, -9223372036854770000);
}

// Values such as 1.00005 have no exact binary form, yet they are expected to round as the decimal
// digits read: 10000.5 units goes to the even 10000, and 10001.5 goes to 10002.
TEST(RtlCurrency, DoublesAndWholeNumbers) {
  struct {
    double v;
    Int64 scaled;
  } cases[] = {
      {0.1, 1000},  {1.00005, 10000}, {1.00015, 10002}, {-2.5e-5, 0}, {-1.00015, -10002},
      {12.5, 125000}, {922337203685477.0, 9223372036854770000}, {0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Currency::FromDouble(c.v).Value, c.scaled) << c.v;
  // The limit is about 9.22e14, so 1e15 is out of range. NaN and infinity get the same message as
  // a value that is too large.
  for (double bad : {1e15, -1e15, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
    ExpectConvertError([&] { Currency::FromDouble(bad); }, "Floating point overflow");

  EXPECT_EQ(C(125000).ToDouble(), 12.5);
  // Doubles of this size are 0.125 apart, so the literal itself becomes ...477.625. The check asks
  // for the nearest double, not for all four decimals to survive.
  EXPECT_EQ(MaxCurrency.ToDouble(), 922337203685477.5807);
  EXPECT_EQ(MinCurrency.ToDouble(), -922337203685477.5808);

  // Round returns a whole number, not a scaled one, so INT64_MAX can round up to 922337203685478
  // even though that amount would not fit in a Currency. 25000 is a tie and gives 2; 25001 is past
  // it and gives 3.
  const Int64 rounds[][2] = {{25000, 2}, {35000, 4}, {-25000, -2}, {25001, 3}, {-35000, -4},
                             {4999, 0},  {INT64_MAX, 922337203685478}};
  for (const auto& r : rounds) EXPECT_EQ(C(r[0]).Round(), r[1]) << r[0];
  EXPECT_EQ(C(-25000).Trunc(), -2);
}

TEST(RtlBcd, TextRoundTrips) {
  // Adding 1 to the pointer skips the first digit, leaving 63 digits after the point. The string
  // needs a name because the table below keeps only its c_str() pointer.
  const std::string frac63 = std::string("1.") + (k64Digits + 1);  // 64 digits, 63 places
  const char* cases[] = {"0", "1", "-1", "12.5", "0.0001", "-922337203685477.5808",
                         "922337203685477.5807", k64Digits, k65Digits, frac63.c_str(),
                         "-99999999999999999999999999999999999.999999999999999999999999999999",
                         "-0.000000000000000000000000000000000000000000000000000000000000001"};
  for (const char* c : cases) EXPECT_EQ(BcdToStr(StrToBcd(c)), c);

  // These inputs are accepted but come back in canonical form: no sign on zero, no redundant
  // zeros, and a digit before the point.
  struct {
    const char* in;
    const char* out;
  } canon[] = {{"-0", "0"}, {"-0.00", "0"}, {"007.50", "7.5"}, {" +3 ", "3"}, {".25", "0.25"},
               {"5.", "5"}};
  for (const auto& c : canon) EXPECT_EQ(BcdToStr(StrToBcd(c.in)), c.out) << c.in;

  // Zeros that carry no value are dropped to make room.
  EXPECT_EQ(BcdToStr(StrToBcd(std::string(k64Digits) + ".000000")), k64Digits);
  // Seventy decimal places exceed the 63 a record can hold, but none of them carries a value, so
  // the text is still accepted.
  EXPECT_EQ(BcdToStr(StrToBcd("1." + std::string(70, '0'))), "1");
  EXPECT_EQ(BcdToStr(StrToBcd("000000000000000000000000000000000000000000000000000000000000000000012")),
            "12");
}

TEST(RtlBcd, RefusesWhatItCannotHold) {
  const std::string tooMany = std::string(k65Digits) + "5";
  const std::string tooManyPlaces = "0." + std::string(63, '0') + "1";  // 64 places
  // Exponents are refused here, although StrToCurr reads 1e3. Digits that carry a value are never
  // rounded off to fit: a 66th digit is an error on either side of the point.
  for (const std::string& bad : {std::string(""), std::string("abc"), std::string("1e5"),
                                 std::string("1.2.3"), std::string("-"), std::string("1,5"),
                                 tooMany, std::string(k65Digits) + ".1", tooManyPlaces}) {
    TBcd out;
    EXPECT_FALSE(TryStrToBcd(bad, out)) << bad;
    ExpectConvertError([&] { StrToBcd(bad); }, "'" + bad + "' is not a valid BCD value");
  }
}

TEST(RtlBcd, RecordLayout) {
  // The record keeps the written scale, so 12.50 stores four digits with two places. In
  // SignSpecialPlaces, 0x80 is the sign and the low bits hold the places, which gives 0x82. Digits
  // are packed two to a byte, high half first.
  const TBcd b = StrToBcd("-12.50");
  EXPECT_EQ(b.Precision, 4);
  EXPECT_EQ(b.SignSpecialPlaces, 0x82);
  EXPECT_EQ(b.Fraction[0], 0x12);
  EXPECT_EQ(b.Fraction[1], 0x50);
  EXPECT_EQ(b.Fraction[2], 0);
  EXPECT_EQ(BcdScale(b), 2);
  EXPECT_EQ(BcdPrecision(b), 4);

  // The zeros after the point are stored and counted: the digits 0001 fill two bytes and give a
  // precision of 4. The zero before the point is not stored.
  const TBcd small = StrToBcd("0.0001");
  EXPECT_EQ(small.SignSpecialPlaces, 4);
  EXPECT_EQ(small.Fraction[0], 0x00);
  EXPECT_EQ(small.Fraction[1], 0x01);
  EXPECT_EQ(BcdPrecision(small), 4);

  const TBcd big = StrToBcd(k64Digits);
  EXPECT_EQ(big.Precision, 64);
  EXPECT_EQ(big.Fraction[0], 0x12);
  EXPECT_EQ(big.Fraction[31], 0x34);
  // Digit 65 is alone in byte 32. It takes the high half, and the unused low half stays zero.
  const TBcd widest = StrToBcd(k65Digits);
  EXPECT_EQ(widest.Precision, 65);
  EXPECT_EQ(widest.Fraction[32], 0x50);

  // A record with the sign bit on a zero reads as zero.
  TBcd negZero;
  negZero.Precision = 3;
  negZero.SignSpecialPlaces = 0x81;
  EXPECT_EQ(BcdToStr(negZero), "0");
  EXPECT_EQ(BcdCompare(negZero, IntegerToBcd(0)), 0);

  // Each case breaks one rule and resets what the previous case broke. First, the low half of 0x1A
  // is not a decimal digit; then a precision of 66 exceeds the limit of 65.
  TBcd broken;
  broken.Precision = 2;
  broken.Fraction[0] = 0x1A;
  ExpectConvertError([&] { BcdToStr(broken); }, "Invalid BCD value");
  broken.Precision = 66;
  broken.Fraction[0] = 0x11;
  ExpectConvertError([&] { BcdToStr(broken); }, "Invalid BCD value");
  broken.Precision = 2;
  broken.SignSpecialPlaces = 3;  // scale above precision
  ExpectConvertError([&] { BcdToStr(broken); }, "Invalid BCD value");
}

TEST(RtlBcd, Compare) {
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"1.5", "1.50", 0},   {"-1", "1", -1},         {"-2", "-1", -1},
               {"10", "9.99", 1},    {"0.001", "0.0009", 1},  {"-0", "0", 0},
               {"0", "-0.0001", 1},  {"-10", "-9.99", -1},    {"100", "99", 1},
               {k64Digits, "1", 1}};
  // Swapping the operands must flip the sign exactly, so the result has to be -1, 0 or 1 and not
  // merely some negative or positive number.
  for (const auto& c : cases) {
    EXPECT_EQ(BcdCompare(StrToBcd(c.a), StrToBcd(c.b)), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(BcdCompare(StrToBcd(c.b), StrToBcd(c.a)), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(StrToBcd("2.50") == StrToBcd("2.5"));
}

TEST(RtlBcd, CurrencyWithoutADoubleInBetween) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot represent. A conversion
  // that passed through a double would change it.
  for (Currency c : {MaxCurrency, MinCurrency, C(1), C(-1), C(0), C(125000), C(9007199254740993)}) {
    TBcd b;
    ASSERT_TRUE(CurrToBCD(c, b));
    EXPECT_EQ(BcdScale(b), 4);
    EXPECT_EQ(BcdToStr(b), CurrToStr(c));
    Currency back;
    ASSERT_TRUE(BCDToCurr(b, back));
    EXPECT_EQ(back, c);
  }
  TBcd b;
  // The optional arguments are precision and scale. MaxCurrency has 15 whole digits and 4 places,
  // so 18 digits are refused and 19 are enough.
  EXPECT_FALSE(CurrToBCD(MaxCurrency, b, 18, 4));  // needs 19 digits
  EXPECT_TRUE(CurrToBCD(MaxCurrency, b, 19, 4));
  ASSERT_TRUE(CurrToBCD(C(123450), b, 10, 2));  // 12.3450 -> 12.34
  EXPECT_EQ(BcdToStr(b), "12.34");
  EXPECT_EQ(BcdScale(b), 2);
  ASSERT_TRUE(CurrToBCD(C(123550), b, 10, 2));
  EXPECT_EQ(BcdToStr(b), "12.36");

  struct {
    const char* text;
    bool ok;
    Int64 scaled;
  } back[] = {{"922337203685477.5808", false, 0},
              {"-922337203685477.58075", true, INT64_MIN},
              {"0.00005", true, 0},
              {"0.00015", true, 2},
              {k64Digits, false, 0},
              {"12.5", true, 125000}};
  // On refused rows only the return value is checked, so the preset 99 says nothing about what a
  // failed call leaves behind.
  for (const auto& c : back) {
    Currency out = C(99);
    EXPECT_EQ(BCDToCurr(StrToBcd(c.text), out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out.Value, c.scaled) << c.text;
    }
  }
}

TEST(RtlBcd, DoublesIntegersAndNormalizing) {
  // Too small and too large are treated differently. 1e-70 lies below the 63rd place and becomes
  // 0, while 1e70 needs 71 digits and throws further down.
  struct {
    double v;
    const char* text;
  } cases[] = {{0.1, "0.1"}, {1e20, "100000000000000000000"}, {-2.5, "-2.5"}, {1e-70, "0"},
               {0.0, "0"},   {-0.0, "0"},  {1.5e-60, "0.0000000000000000000000000000000000000000000000000000000000015"}};
  for (const auto& c : cases) EXPECT_EQ(BcdToStr(DoubleToBcd(c.v)), c.text) << c.v;
  // 2/3 has 16 significant digits in its shortest text; all of them survive.
  EXPECT_EQ(BcdToStr(DoubleToBcd(2.0 / 3.0)), "0.6666666666666666");
  EXPECT_THROW(DoubleToBcd(1e70), EConvertError);
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_EQ(BcdToDouble(StrToBcd("0.1")), 0.1);
  EXPECT_EQ(BcdToDouble(StrToBcd("-922337203685477.5808")), -922337203685477.5808);
  EXPECT_EQ(BcdToDouble(DoubleToBcd(2.0 / 3.0)), 2.0 / 3.0);

  EXPECT_EQ(BcdToStr(IntegerToBcd(INT32_MIN)), "-2147483648");
  EXPECT_EQ(BcdToStr(IntegerToBcd(0)), "0");

  TBcd out;
  ASSERT_TRUE(NormalizeBcd(StrToBcd("12.345"), out, 5, 2));
  EXPECT_EQ(BcdToStr(out), "12.34");
  EXPECT_EQ(BcdScale(out), 2);
  // Rounding comes before the precision check. 99.995 becomes 100.00, which needs five digits, so
  // precision 5 accepts it and precision 4 does not.
  ASSERT_TRUE(NormalizeBcd(StrToBcd("99.995"), out, 5, 2));
  EXPECT_EQ(BcdToStr(out), "100");
  EXPECT_FALSE(NormalizeBcd(StrToBcd("99.995"), out, 4, 2));
  // Padding to the requested scale counts as digits: 12.5 becomes 12.50, four digits, and does not
  // fit in three.
  EXPECT_FALSE(NormalizeBcd(StrToBcd("12.5"), out, 3, 2));
  ASSERT_TRUE(NormalizeBcd(StrToBcd("7"), out, 6, 3));
  EXPECT_EQ(out.Precision, 4);  // 7.000
  EXPECT_EQ(BcdScale(out), 3);
}
