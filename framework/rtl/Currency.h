#pragma once
// Currency (a 64-bit integer scaled by 10^4) and TBcd (packed decimal of up
// to 65 digits, the widest DECIMAL a server column holds). Text uses '.' whatever the locale. Every rounding in this
// module is half to even, as the host's currency conversions round; values
// pass between Currency, TBcd and text without a double in between.
#include <compare>
#include "framework/rtl/Types.h"

namespace tarn {

struct Currency {
  Int64 Value = 0;  // the amount times 10000

  static constexpr Currency FromInt64Scaled(Int64 scaled) { return Currency{scaled}; }
  // Raise EConvertError "Integer overflow" when out of range.
  static Currency FromInt64(Int64 v);
  // Rounded half to even to four places; EConvertError "Floating point
  // overflow" when out of range or not finite.
  static Currency FromDouble(double v);

  double ToDouble() const;
  // Rounded half to even to a whole number.
  Int64 Round() const;
  Int64 Trunc() const { return Value / 10000; }

  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
  friend constexpr bool operator==(const Currency&, const Currency&) = default;

  // Arithmetic raises EConvertError "Integer overflow" out of range;
  // a product or quotient is rounded half to even to four places, and a
  // division by zero raises EConvertError "Division by zero".
  Currency operator-() const;
  Currency& operator+=(Currency o);
  Currency& operator-=(Currency o);
  Currency& operator*=(Currency o);
  Currency& operator/=(Currency o);
  friend Currency operator+(Currency a, Currency b) { return a += b; }
  friend Currency operator-(Currency a, Currency b) { return a -= b; }
  friend Currency operator*(Currency a, Currency b) { return a *= b; }
  friend Currency operator/(Currency a, Currency b) { return a /= b; }
};

constexpr Currency MinCurrency = Currency::FromInt64Scaled(INT64_MIN);  // -922337203685477.5808
constexpr Currency MaxCurrency = Currency::FromInt64Scaled(INT64_MAX);  //  922337203685477.5807

// '.' as decimal point, trailing fraction zeros dropped: "12.5", "0.0001", "-3".
String CurrToStr(Currency c);
// Optional blanks and sign, digits with an optional '.' fraction, an optional
// exponent; extra places rounded half to even. EConvertError "'%s' is not a
// valid floating point value" on bad text or out of range.
Currency StrToCurr(const String& s);
bool TryStrToCurr(const String& s, Currency& out);

// Packed decimal: Precision digits, the last Scale of them after the point,
// two per byte of Fraction with the first digit in the high nibble.
// SignSpecialPlaces: bit 7 the sign, the low 6 bits the scale.
struct TBcd {
  Byte Precision = 0;
  Byte SignSpecialPlaces = 0;
  Byte Fraction[33] = {};
};

constexpr int MaxFMTBcdFractionSize = 65;

bool operator==(const TBcd& a, const TBcd& b);  // numerically equal

// Shortest text: no leading integer zeros, no trailing fraction zeros, "0"
// for zero of either sign. EConvertError "Invalid BCD value" on a record with
// a precision above 65, a scale above its precision or a nibble above 9.
String BcdToStr(const TBcd& bcd);
// Optional blanks and sign, digits with an optional '.' fraction; no
// exponent. Leading zeros do not count; trailing fraction zeros are dropped
// only when needed to fit 65 digits (scale at most 63); text that still does
// not fit is refused rather than rounded. EConvertError "'%s' is not a valid
// BCD value".
TBcd StrToBcd(const String& s);
bool TryStrToBcd(const String& s, TBcd& out);

// The host's form: the value with exactly Decimals places (rounded half to
// even when fewer than four) in at most Precision digits; false when it does
// not fit.
bool CurrToBCD(Currency curr, TBcd& bcd, int Precision = 32, int Decimals = 4);
// Rounded half to even to four places; false when out of range.
bool BCDToCurr(const TBcd& bcd, Currency& curr);
// Through the shortest text that reads back as the same double, rounded half
// to even to 65 significant digits and 63 places. EConvertError "'%s' is not
// a valid BCD value" for NaN and infinities.
TBcd DoubleToBcd(double v);
double BcdToDouble(const TBcd& bcd);
TBcd IntegerToBcd(Integer v);

// Significant digits: those of the integer part without leading zeros plus
// the scale.
Word BcdPrecision(const TBcd& bcd);
Word BcdScale(const TBcd& bcd);
// -1, 0 or 1 by numeric value; -0 equals 0.
int BcdCompare(const TBcd& a, const TBcd& b);
// The value with exactly Places places in at most Precision digits, extra
// places rounded half to even; false when it does not fit.
bool NormalizeBcd(const TBcd& in, TBcd& out, Word Precision, Word Places);

}  // namespace tarn
