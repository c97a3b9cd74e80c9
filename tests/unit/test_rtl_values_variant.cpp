// Variant conversions and their errors, arrays, loose comparisons,
// TSQLTimeStamp, and the value conversions under decimal-comma and Turkish
// locales.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SqlTimSt.h"
#include "framework/rtl/Variant.h"

using namespace tarn;

namespace {

// Runs f and reports what it raised as "V:msg", "C:msg" or its result.
std::string Outcome(const std::function<std::string()>& f) {
  // The prefix lets a table of plain strings tell the two exception types apart, so a right
  // message on the wrong type still fails. Exceptions of other types pass through to the test.
  try {
    return f();
  } catch (const EConvertError& e) {
    return "C:" + e.Message();
  } catch (const EVariantError& e) {
    return "V:" + e.Message();
  }
}

// Expected both for pairs of types that have no conversion, such as bytes to integer, and for
// values that are out of range for the target. Text that cannot be read at all raises
// EConvertError instead.
const std::string kCast = "V:Invalid variant type conversion";

// Numbers go through named factories because Variant has no constructor taking them, which the
// assertions below pin down. The factory also fixes the stored type code.
Variant I(Integer v) { return Variant::FromInteger(v); }
Variant D(double v) { return Variant::FromDouble(v); }
Variant Cur(Int64 scaled) { return Variant::FromCurrency(Currency::FromInt64Scaled(scaled)); }

}  // namespace

// A bare number must not reach the text constructor through the pointer.
static_assert(!std::is_constructible_v<Variant, int>);
// Without these checks, an added overload or a loosened constructor could let Variant(0) or
// Variant(false) compile and pick a type silently.
static_assert(!std::is_constructible_v<Variant, bool>);
static_assert(!std::is_constructible_v<Variant, double>);
static_assert(std::is_constructible_v<Variant, const char*>);

// One row per stored type gives the expected answer of each predicate. A boolean counts as ordinal
// and currency as a float, while a date is neither and therefore not numeric.
TEST(RtlVariant, TypesAndPredicates) {
  struct {
    Variant v;
    TVarType type;
    bool ordinal, isFloat, str, array;
  } cases[] = {
      {Variant(), varEmpty, false, false, false, false},
      {Null(), varNull, false, false, false, false},
      {Variant::FromShortInt(-1), varShortInt, true, false, false, false},
      {Variant::FromByte(1), varByte, true, false, false, false},
      {Variant::FromSmallInt(1), varSmallint, true, false, false, false},
      {Variant::FromWord(1), varWord, true, false, false, false},
      {I(1), varInteger, true, false, false, false},
      {Variant::FromLongWord(1), varLongWord, true, false, false, false},
      {Variant::FromInt64(1), varInt64, true, false, false, false},
      {Variant::FromUInt64(1), varUInt64, true, false, false, false},
      {Variant::FromBoolean(true), varBoolean, true, false, false, false},
      {Variant::FromSingle(1), varSingle, false, true, false, false},
      {D(1), varDouble, false, true, false, false},
      {Cur(1), varCurrency, false, true, false, false},
      {Variant::FromDateTime(1), varDate, false, false, false, false},
      {Variant("x"), varUString, false, false, true, false},
      {Variant::FromBytes({1, 2}), varArray | varByte, false, false, false, true},
      {VarArrayOf({I(1)}), varArray | varVariant, false, false, false, true},
  };
  for (const auto& c : cases) {
    // Adds the type code to failure messages, since the rows have no label of their own.
    SCOPED_TRACE(c.type);
    EXPECT_EQ(VarType(c.v), c.type);
    EXPECT_EQ(VarIsOrdinal(c.v), c.ordinal);
    EXPECT_EQ(VarIsFloat(c.v), c.isFloat);
    // VarIsNumeric has no column of its own: it must hold exactly when the value is ordinal or
    // floating.
    EXPECT_EQ(VarIsNumeric(c.v), c.ordinal || c.isFloat);
    EXPECT_EQ(VarIsStr(c.v), c.str);
    EXPECT_EQ(VarIsArray(c.v), c.array);
    EXPECT_EQ(VarArrayDimCount(c.v), c.array ? 1 : 0);
    EXPECT_EQ(VarIsNull(c.v), c.type == varNull);
    EXPECT_EQ(VarIsEmpty(c.v), c.type == varEmpty);
    // Null does not count as clear; only an unassigned variant does. Code that tests for a missing
    // value has to choose between VarIsNull and VarIsEmpty.
    EXPECT_EQ(VarIsClear(c.v), c.type == varEmpty);
  }
  EXPECT_EQ(VarType(Unassigned()), varEmpty);
}

TEST(RtlVariant, Conversions) {
  // Each helper returns a closure that holds its own copy of the variant, so building the table
  // converts nothing. The conversion runs later inside Outcome, where an exception becomes a
  // string instead of ending the test.
  auto asInt = [](Variant v) { return [v] { return std::to_string(v.AsInteger()); }; };
  auto asInt64 = [](Variant v) { return [v] { return std::to_string(v.AsInt64()); }; };
  auto asU64 = [](Variant v) { return [v] { return std::to_string(v.AsUInt64()); }; };
  auto asStr = [](Variant v) { return [v] { return v.AsString(); }; };
  auto asBool = [](Variant v) { return [v] { return std::string(v.AsBoolean() ? "T" : "F"); }; };
  // std::to_string writes six decimals, which is why 1.5 appears as 1.500000 in the table. It also
  // follows the C locale, so these rows expect a decimal point to be in force.
  auto asDbl = [](Variant v) { return [v] { return std::to_string(v.AsDouble()); }; };
  auto asCurr = [](Variant v) { return [v] { return CurrToStr(v.AsCurrency()); }; };
  auto asDate = [](Variant v) { return [v] { return DateTimeToStr(v.AsDateTime()); }; };
  auto asBytes = [](Variant v) {
    return [v] {
      const TBytes b = v.AsBytes();
      return std::string(b.begin(), b.end());
    };
  };
  // The table fixes several rules. Unassigned values convert to zero-like results, while Null is
  // refused for every target here except text. Fractions going to integers round half to even, so
  // 2.5 gives 2 and -3.5 gives -4. True becomes -1. For dates, day 0 is 1899-12-30 and the
  // fraction always runs forward, so -1.25 is one day earlier plus six hours: 1899-12-29 06:00.
  struct {
    const char* what;
    std::function<std::string()> f;
    std::string want;
  } cases[] = {
      {"Empty int", asInt(Variant()), "0"},
      {"Empty str", asStr(Variant()), ""},
      {"Empty bool", asBool(Variant()), "F"},
      {"Empty bytes", asBytes(Variant()), ""},
      {"Null str", asStr(Null()), ""},
      {"Null int", asInt(Null()), kCast},
      {"Null double", asDbl(Null()), kCast},
      {"Null bool", asBool(Null()), kCast},
      {"Null date", asDate(Null()), kCast},
      {"Null curr", asCurr(Null()), kCast},
      {"Null bytes", asBytes(Null()), kCast},
      {"text int", asInt(Variant("12")), "12"},
      {"text hex", asInt(Variant("$FF")), "255"},
      {"text float to int, half even", asInt(Variant("2.5")), "2"},
      {"text float to int", asInt(Variant("-3.5")), "-4"},
      {"text exp to int", asInt(Variant("1e3")), "1000"},
      {"text not int", asInt(Variant("abc")), "C:'abc' is not a valid integer value"},
      {"text int range", asInt(Variant("3000000000")), kCast},
      {"text int64", asInt64(Variant("3000000000")), "3000000000"},
      {"text uint64", asU64(Variant("18446744073709551615")), "18446744073709551615"},
      {"text negative uint64", asU64(Variant("-1")), kCast},
      {"text double", asDbl(Variant("1.5")), "1.500000"},
      {"text comma", asDbl(Variant("1,5")), "C:'1,5' is not a valid floating point value"},
      {"text curr", asCurr(Variant("922337203685477.5807")), "922337203685477.5807"},
      {"text bad curr", asCurr(Variant("x1")), "C:'x1' is not a valid floating point value"},
      {"text date", asDate(Variant("2024-03-05 07:08:09.045")), "2024-03-05 07:08:09.045"},
      {"text bad date", asDate(Variant("2024-13-01")), "C:'2024-13-01' is not a valid date"},
      {"text bad time", asDate(Variant("10:61")), "C:'10:61' is not a valid time"},
      {"text bad stamp", asDate(Variant("2024-01-01 10:61")),
       "C:'2024-01-01 10:61' is not a valid date and time"},
      {"text true", asBool(Variant("tRuE")), "T"},
      {"text false", asBool(Variant(" FALSE ")), "F"},
      {"text number bool", asBool(Variant("0.5")), "T"},
      {"text zero bool", asBool(Variant("0")), "F"},
      {"text bad bool", asBool(Variant("yes")), "C:'yes' is not a valid boolean value"},
      {"text bytes", asBytes(Variant("ab")), "ab"},
      {"True int", asInt(Variant::FromBoolean(true)), "-1"},
      {"True str", asStr(Variant::FromBoolean(true)), "True"},
      {"False str", asStr(Variant::FromBoolean(false)), "False"},
      {"True curr", asCurr(Variant::FromBoolean(true)), "-1"},
      {"double to int, half even", asInt(D(2.5)), "2"},
      {"double to int", asInt(D(3.5)), "4"},
      {"double int range", asInt(D(1e10)), kCast},
      {"double int64", asInt64(D(1e10)), "10000000000"},
      {"double nan", asInt64(D(std::nan(""))), kCast},
      {"double str", asStr(D(0.1)), "0.1"},
      {"double big str", asStr(D(1e20)), "1E20"},
      {"single str", asStr(Variant::FromSingle(0.1f)), "0.1"},
      {"double curr", asCurr(D(12.345678)), "12.3457"},
      {"double curr range", asCurr(D(1e300)), kCast},
      {"double bool", asBool(D(0.0)), "F"},
      {"curr str", asStr(Cur(125000)), "12.5"},
      {"curr int, half even", asInt(Cur(125000)), "12"},
      {"curr min str", asStr(Cur(INT64_MIN)), "-922337203685477.5808"},
      {"int64 max str", asStr(Variant::FromInt64(INT64_MAX)), "9223372036854775807"},
      {"int64 min int", asInt(Variant::FromInt64(INT64_MIN)), kCast},
      {"uint64 max str", asStr(Variant::FromUInt64(UINT64_MAX)), "18446744073709551615"},
      {"uint64 max int64", asInt64(Variant::FromUInt64(UINT64_MAX)), kCast},
      {"uint64 max curr", asCurr(Variant::FromUInt64(UINT64_MAX)), kCast},
      {"int64 -1 uint64", asU64(Variant::FromInt64(-1)), kCast},
      {"int curr", asCurr(I(-5)), "-5"},
      {"shortint str", asStr(Variant::FromShortInt(-128)), "-128"},
      {"longword str", asStr(Variant::FromLongWord(4294967295u)), "4294967295"},
      {"date str", asStr(Variant::FromDateTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 45))),
       "2024-03-05 07:08:09.045"},
      {"negative date str", asStr(Variant::FromDateTime(-1.25)), "1899-12-29 06:00:00"},
      {"date double", asDbl(Variant::FromDateTime(-1.25)), "-1.250000"},
      {"int date", asDate(I(2)), "1900-01-01"},
      {"bytes str", asStr(Variant::FromBytes({97})), kCast},
      {"bytes int", asInt(Variant::FromBytes({1})), kCast},
      {"bytes bytes", asBytes(Variant::FromBytes({'h', 'i'})), "hi"},
      {"array str", asStr(VarArrayOf({I(1)})), kCast},
      {"array bytes", asBytes(VarArrayOf({I(1)})), kCast},
      {"int bytes", asBytes(I(1)), kCast},
  };
  // The label is printed with a mismatch because the closures themselves cannot be shown.
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.f), c.want) << c.what;
}

// VarAsType must range-check against the narrow target instead of wrapping: 256 does not become
// byte 0, and -1 does not become 255. Single has the same rule, so 1e39, above its maximum of
// about 3.4e38, is refused.
TEST(RtlVariant, VarAsTypeAndText) {
  struct {
    Variant v;
    TVarType type;
    std::string want;  // VarToStr of the result, or the error
  } cases[] = {
      {I(255), varByte, "255"},          {I(256), varByte, kCast},
      {I(-1), varByte, kCast},           {I(-128), varShortInt, "-128"},
      {I(128), varShortInt, kCast},      {I(65535), varWord, "65535"},
      {I(-32769), varSmallint, kCast},   {Variant("4294967295"), varLongWord, "4294967295"},
      {D(1e39), varSingle, kCast},       {Variant("1.5"), varCurrency, "1.5"},
      {I(1), varBoolean, "True"},        {Variant("False"), varBoolean, "False"},
      {Variant("2024-03-05"), varDate, "2024-03-05"},
      {I(7), varUString, "7"},           {Null(), varNull, ""},
      {I(7), varEmpty, ""},              {I(7), varArray | varByte, kCast},
      {Variant(), varInteger, "0"},      {Null(), varInteger, kCast},
      {Variant("x"), varInteger, "C:'x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    // The type check sits inside the lambda because a refused conversion throws before there is a
    // result to inspect. For those rows only the error text is compared.
    const std::string got = Outcome([&] {
      const Variant r = VarAsType(c.v, c.type);
      EXPECT_EQ(VarType(r), c.type);
      return VarToStr(r);
    });
    EXPECT_EQ(got, c.want) << "to type " << c.type << " from " << VarType(c.v);
  }
  // The requested string type is kept as asked, not folded into varUString, and VarIsStr still
  // recognises it.
  EXPECT_EQ(VarType(VarAsType(I(1), varString)), varString);
  EXPECT_EQ(VarType(VarAsType(I(1), varOleStr)), varOleStr);
  EXPECT_TRUE(VarIsStr(VarAsType(I(1), varString)));
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToStr(Unassigned()), "");
  // The default replaces Null only. An unassigned variant converts in the ordinary way and does
  // not pick up the default.
  EXPECT_EQ(VarToStrDef(Null(), "dflt"), "dflt");
  EXPECT_EQ(VarToStrDef(Variant(), "dflt"), "");
  EXPECT_EQ(VarToStrDef(I(3), "dflt"), "3");
}

TEST(RtlVariant, ByteArrays) {
  // Both bounds are inclusive, so 1 to 4 makes four elements, and the index passed to GetElement
  // and PutElement counts from the lower bound.
  Variant a = VarArrayCreate(1, 4, varByte);
  EXPECT_EQ(VarType(a), varArray | varByte);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 4);
  a.PutElement(4, I(255));
  // PutElement converts to the element type, so the text 7 is stored as the byte 7.
  a.PutElement(1, Variant("7"));
  const Variant e = a.GetElement(4);
  EXPECT_EQ(VarType(e), varByte);
  EXPECT_EQ(e.AsInteger(), 255);
  // AsBytes drops the lower bound: element 1 lands at position 0. Elements 2 and 3 were never
  // written and read as zero.
  EXPECT_EQ(a.AsBytes(), (TBytes{7, 0, 0, 255}));

  // A value too large for a byte is reported as a failed conversion, not as a bounds error,
  // because the index itself is valid.
  EXPECT_EQ(Outcome([&] { a.PutElement(1, I(256)); return std::string("ok"); }), kCast);
  const std::string bounds = "V:Variant or safe array index out of bounds";
  EXPECT_EQ(Outcome([&] { a.PutElement(5, I(1)); return std::string("ok"); }), bounds);
  EXPECT_EQ(Outcome([&] { return VarToStr(a.GetElement(0)); }), bounds);
  // Dimensions are numbered from 1 and these arrays have just one, so asking for dimension 2 is a
  // bounds error. On a value that is no array, the array check comes first.
  EXPECT_EQ(Outcome([&] { return std::to_string(VarArrayLowBound(a, 2)); }), bounds);
  EXPECT_EQ(Outcome([&] { return std::to_string(VarArrayHighBound(I(1), 1)); }),
            "V:Variant is not an array");
  EXPECT_EQ(Outcome([&] { return VarToStr(I(1).GetElement(0)); }), "V:Variant is not an array");
  // A high bound more than one below the low bound is refused. Exactly one below is legal and
  // means an empty array, as 0 to -1 shows at the end of this test.
  EXPECT_EQ(Outcome([&] { VarArrayCreate(2, 0, varByte); return std::string("ok"); }), bounds);
  EXPECT_EQ(Outcome([&] { VarArrayCreate(0, 1, varInteger); return std::string("ok"); }),
            "V:Invalid variant type");

  const Variant empty = Variant::FromBytes({});
  EXPECT_EQ(VarArrayLowBound(empty, 1), 0);
  // An empty array reports a high bound of low - 1, so a loop from low to high runs zero times.
  EXPECT_EQ(VarArrayHighBound(empty, 1), -1);
  EXPECT_EQ(VarArrayHighBound(VarArrayCreate(-3, -3, varByte), 1), -3);
  EXPECT_EQ(VarArrayHighBound(VarArrayCreate(0, -1, varByte), 1), -1);
}

TEST(RtlVariant, VariantArraysAreValues) {
  Variant a = VarArrayOf({I(1), Variant("a"), Null()});
  EXPECT_EQ(VarArrayLowBound(a, 1), 0);
  EXPECT_EQ(VarArrayHighBound(a, 1), 2);
  EXPECT_EQ(a.GetElement(1).AsString(), "a");
  EXPECT_TRUE(VarIsNull(a.GetElement(2)));

  // Copying a variant copies its elements. A write through the copy must not show in the original,
  // or callers holding the same array would affect each other.
  Variant copy = a;
  copy.PutElement(0, Variant("changed"));
  EXPECT_EQ(a.GetElement(0).AsInteger(), 1);
  EXPECT_EQ(copy.GetElement(0).AsString(), "changed");

  // Arrays can hold other arrays of either kind, and an element taken out is a complete variant
  // with its own bounds and type.
  Variant nested = VarArrayOf({a, Variant::FromBytes({9})});
  Variant inner = nested.GetElement(0);
  EXPECT_EQ(inner.GetElement(1).AsString(), "a");
  EXPECT_EQ(nested.GetElement(1).AsBytes(), TBytes{9});

  Variant made = VarArrayCreate(5, 6, varVariant);
  // Elements of a new variant array start out unassigned, not Null, and can then take values of
  // any type.
  EXPECT_TRUE(VarIsEmpty(made.GetElement(5)));
  made.PutElement(6, D(2.5));
  EXPECT_EQ(made.GetElement(6).AsDouble(), 2.5);
}

TEST(RtlVariant, LooseComparisons) {
  const Variant big = Variant::FromInt64(INT64_MAX);
  // Rows where a shortcut would go wrong: INT64_MAX turned into a double rounds up to 2^63 and
  // would compare equal, and -1 cast to unsigned would equal UINT64_MAX. Text against a number
  // compares as text, so "10" sorts before 9 because '1' precedes '9'. Null equals Null, unlike in
  // SQL, and sorts below the rest, unassigned included.
  struct {
    const char* what;
    Variant a, b;
    bool eq, lt;
  } cases[] = {
      {"int and double", I(1), D(1.0), true, false},
      {"int and currency", I(1), Cur(10000), true, false},
      {"currency fraction", Cur(1), I(0), false, false},
      {"int64 max below 2^63", big, D(9223372036854775808.0), false, true},
      {"int64 max and int64 max - 1", Variant::FromInt64(INT64_MAX - 1), big, false, true},
      {"signed and unsigned", Variant::FromInt64(-1), Variant::FromUInt64(UINT64_MAX), false, true},
      {"uint64 exact", Variant::FromUInt64(UINT64_MAX), Variant::FromUInt64(UINT64_MAX), true, false},
      {"currency and double", Cur(5), D(0.0005), true, false},
      {"text", Variant("abc"), Variant("abd"), false, true},
      {"text against number", Variant("10"), I(9), false, true},
      {"text against equal number", Variant("9"), I(9), true, false},
      {"Null and Null", Null(), Null(), true, false},
      {"Null below zero", Null(), I(-5), false, true},
      {"Null below Empty", Null(), Variant(), false, true},
      {"Empty and zero", Variant(), I(0), true, false},
      {"Empty and empty text", Variant(), Variant(""), true, false},
      {"Empty below one", Variant(), I(1), false, true},
      {"True is -1", Variant::FromBoolean(true), I(-1), true, false},
      {"date and double", Variant::FromDateTime(2.5), D(2.5), true, false},
      {"byte arrays", Variant::FromBytes({1, 2}), Variant::FromBytes({1, 2}), true, false},
      {"byte array prefix", Variant::FromBytes({1}), Variant::FromBytes({1, 0}), false, true},
      {"variant arrays", VarArrayOf({I(1), Variant("x")}), VarArrayOf({D(1), Variant("y")}), false,
       true},
  };
  // A row states only equality and less-than; the other operators must follow from these two. In
  // particular, b < a must hold exactly when neither does, so the rows can only describe values
  // that have an order.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.eq) << c.what;
    EXPECT_EQ(c.a != c.b, !c.eq) << c.what;
    EXPECT_EQ(c.a < c.b, c.lt) << c.what;
    EXPECT_EQ(c.b < c.a, !c.eq && !c.lt) << c.what;
    EXPECT_EQ(c.a <= c.b, c.eq || c.lt) << c.what;
  }
  // An array and a plain value are simply unequal, but asking which is smaller has no answer and
  // throws. Code that sorts mixed values has to allow for that.
  EXPECT_FALSE(VarArrayOf({I(1)}) == I(1));
  EXPECT_THROW((void)(VarArrayOf({I(1)}) < I(1)), EVariantError);
}

TEST(RtlSQLTimeStamp, Conversions) {
  // The last millisecond of a leap day is a hard case: a day fraction so close to 1 must not round
  // up into March 1 on the way out or back.
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(ts, (TSQLTimeStamp{2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(SQLTimeStampToDateTime(ts), EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(SQLTimeStampToStr("", ts), "2024-02-29 23:59:59.999");
  // The fraction is written only when the milliseconds are not zero; compare the line above, which
  // uses the same format argument.
  EXPECT_EQ(SQLTimeStampToStr("", TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 0}), "2024-01-02 03:04:05");
  EXPECT_EQ(SQLTimeStampToStr("dd.mm.yyyy", ts), "29.02.2024");
  // Before day 0 the whole part counts backwards but the time still runs forward. -1.25 is day -1
  // at 06:00, not 18:00 two days before the epoch, and the reverse conversion must restore -1.25.
  EXPECT_EQ(DateTimeToSQLTimeStamp(-1.25), (TSQLTimeStamp{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{1899, 12, 29, 6, 0, 0, 0}), -1.25);
  // A billion days lies far beyond year 9999. The result is the null stamp, not an exception, and
  // that stamp converts back to 0.0, so such a value does not survive a round trip.
  EXPECT_EQ(DateTimeToSQLTimeStamp(1e9), NullSQLTimeStamp);
  EXPECT_TRUE(IsSQLTimeStampBlank(NullSQLTimeStamp));
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0.0);

  EXPECT_EQ(StrToSQLTimeStamp("0001-01-01 00:00:00"), (TSQLTimeStamp{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(StrToSQLTimeStamp("9999-12-31 23:59:59.999"), (TSQLTimeStamp{9999, 12, 31, 23, 59, 59, 999}));

  // Each row has one field out of range. February 29 fails because 2023 is not a leap year, hour
  // 24 is not accepted as midnight, and milliseconds stop at 999. The message tells whether the
  // date or the time part was at fault.
  struct {
    TSQLTimeStamp ts;
    const char* msg;
  } bad[] = {
      {{2024, 13, 1, 0, 0, 0, 0}, "Invalid argument to date encode"},
      {{2023, 2, 29, 0, 0, 0, 0}, "Invalid argument to date encode"},
      {{-5, 1, 1, 0, 0, 0, 0}, "Invalid argument to date encode"},
      {{2024, 1, 1, 24, 0, 0, 0}, "Invalid argument to time encode"},
      {{2024, 1, 1, 0, 0, 0, 1000}, "Invalid argument to time encode"},
  };
  for (const auto& b : bad) {
    // SQLTimeStampToDateTime raises an error for a bad stamp, unlike the opposite direction, which
    // answers an out-of-range date with the null stamp.
    try {
      SQLTimeStampToDateTime(b.ts);
      ADD_FAILURE() << b.msg;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), b.msg);
    }
  }
  EXPECT_THROW(StrToSQLTimeStamp("2024-02-30 00:00"), EConvertError);
}

// The conversions read and write '.' and the ISO forms under any locale, and
// the process locale is as it was afterwards.
TEST(RtlValues, LocaleIndependence) {
  // Passing nullptr only queries the locale. The name is copied into a string because a later
  // setlocale call may overwrite the buffer it returned.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* ci = std::getenv("CI");
  // On a CI machine a missing locale is a failure, so the test cannot quietly stop covering it
  // there. Elsewhere it is only skipped.
  const bool underCi = ci && std::string(ci) == "true";
  for (const char* name : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
    SCOPED_TRACE(name);
    if (!std::setlocale(LC_ALL, name)) {
      if (underCi) {
        ADD_FAILURE() << "locale " << name << " is not installed";
        // The failed setlocale call changed nothing, so the loop can move on to the next name.
        continue;
      }
      // GTEST_SKIP returns from the test at once and would bypass the restore at the end. If the
      // German locale was set in the first pass and the Turkish one is missing, German would
      // otherwise stay active for later tests.
      std::setlocale(LC_ALL, before.c_str());
      GTEST_SKIP() << "locale " << name << " is not installed";
    }
    // German and Turkish both use a decimal comma, so formatting that followed the C locale would
    // give 0,5 here.
    EXPECT_EQ(D(0.5).AsString(), "0.5");
    EXPECT_EQ(Variant::FromSingle(1.25f).AsString(), "1.25");
    EXPECT_EQ(Variant("1.5").AsDouble(), 1.5);
    // The opposite risk: a reader that followed the locale would take 1,5 as one and a half. It
    // has to stay an error, and the message must match the one given under the default locale.
    EXPECT_EQ(Outcome([] { return std::to_string(Variant("1,5").AsDouble()); }),
              "C:'1,5' is not a valid floating point value");
    // Matching True and False ignores case, and that folding must give the same answer whatever
    // locale is active.
    EXPECT_EQ(Variant("TRUE").AsBoolean(), true);
    EXPECT_EQ(Variant("true").AsBoolean(), true);
    EXPECT_EQ(Variant("FALSE").AsBoolean(), false);
    EXPECT_EQ(Variant("2.5").AsInteger(), 2);
    EXPECT_EQ(CurrToStr(StrToCurr("1234.5")), "1234.5");
    EXPECT_EQ(Cur(15000).AsString(), "1.5");
    // The BCD and currency conversions are repeated here because each of them reads or writes a
    // decimal point of its own.
    EXPECT_EQ(BcdToStr(StrToBcd("-1234.25")), "-1234.25");
    EXPECT_EQ(BcdToStr(DoubleToBcd(0.25)), "0.25");
    EXPECT_EQ(BcdToDouble(StrToBcd("0.25")), 0.25);
    EXPECT_EQ(Currency::FromDouble(0.25).Value, 2500);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDateTime(2024, 3, 5, 7, 8, 9, 45)),
              "2024-03-05 07:08:09.045");
    EXPECT_EQ(StrToDateTime("2024-03-05 07:08:09.045"), EncodeDateTime(2024, 3, 5, 7, 8, 9, 45));
    EXPECT_EQ(Variant::FromDateTime(EncodeDateTime(2024, 3, 5, 7, 8, 9, 45)).AsString(),
              "2024-03-05 07:08:09.045");
    // Milliseconds are padded to three digits, so 6 is written as .006 and cannot be mistaken for
    // six tenths.
    EXPECT_EQ(SQLTimeStampToStr("", TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 6}), "2024-01-02 03:04:05.006");
  }
  // Restores the process-wide setting for the tests that run afterwards. The check that follows
  // confirms that the saved name really brought the original locale back.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}
