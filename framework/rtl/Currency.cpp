/*
 * Converts amounts between text, a 64-bit integer scaled by 10^4, packed BCD records and doubles,
 * and does range-checked arithmetic on the scaled integer. Text, BCD and Currency meet in Dec, a
 * digit string with a scale: a source is parsed or unpacked into it, RoundTo cuts surplus places,
 * and DecToCurr or DecToBcd tests the range before storing anything. Arithmetic bypasses Dec and
 * works in 128-bit integers, so a product or an upscaled dividend cannot overflow before
 * CheckedCurr tests the result. No state is kept between calls.
 */
#include "framework/rtl/Currency.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

using Int128 = __int128;

// A decimal value: Digits (ASCII) times 10^-Scale, with a sign.
struct Dec {
  bool Neg = false;
  // May hold fewer than Scale digits, or none for zero. Missing leading zeros are implied, so "5"
  // with Scale 4 is 0.0005; code that slices or counts digits has to pad first.
  std::string Digits;
  int Scale = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty string counts as zero, which matters because StripLeading can leave one.
bool IsZero(const Dec& d) {
  for (char c : d.Digits)
    if (c != '0') return false;
  return true;
}

// Drops leading zeros of the integer part (an all-zero integer part becomes
// empty), and the sign of a zero.
void StripLeading(Dec& d) {
  size_t n = 0;
  // Zeros of the fraction must stay, since they hold the place of later digits: with Scale 2,
  // "00750" becomes "750" but "005" becomes "05".
  const size_t intLen = d.Digits.size() > static_cast<size_t>(d.Scale)
                            ? d.Digits.size() - static_cast<size_t>(d.Scale)
                            : 0;
  while (n < intLen && d.Digits[n] == '0') ++n;
  d.Digits.erase(0, n);
  if (IsZero(d)) d.Neg = false;
}

// Brings the value to NewScale places, rounding half to even when places go.
void RoundTo(Dec& d, int newScale) {
  // Adding places only appends zeros, so the value stays exact.
  if (newScale >= d.Scale) {
    d.Digits.append(static_cast<size_t>(newScale - d.Scale), '0');
    d.Scale = newScale;
    return;
  }
  const size_t drop = static_cast<size_t>(d.Scale - newScale);
  // Guarantees a kept digit in front of the dropped ones for the parity test: 0.5 to 0 places is
  // padded to "05", keeps "0", and the tie stays at the even 0.
  if (d.Digits.size() < drop + 1) d.Digits.insert(0, drop + 1 - d.Digits.size(), '0');
  const size_t cut = d.Digits.size() - drop;
  const char first = d.Digits[cut];
  bool restNonZero = false;
  for (size_t i = cut + 1; i < d.Digits.size(); ++i)
    if (d.Digits[i] != '0') restNonZero = true;
  d.Digits.resize(cut);
  d.Scale = newScale;
  const bool odd = !d.Digits.empty() && ((d.Digits.back() - '0') & 1);
  // A tie moves only an odd last digit: to four places, 0.00015 and 0.00025 both give 0.0002.
  if (first > '5' || (first == '5' && (restNonZero || odd))) {
    size_t i = d.Digits.size();
    while (i > 0 && d.Digits[i - 1] == '9') d.Digits[--i] = '0';
    // Every kept digit was a 9 and is now 0, so the carry needs a new leading digit: 9.5 to 0
    // places goes from "9" to "0" to "10".
    if (i == 0)
      d.Digits.insert(0, 1, '1');
    else
      ++d.Digits[i - 1];
  }
  StripLeading(d);
}

// Blanks, sign, digits [. digits], and with AllowExp [e [sign] digits].
bool ParseDec(std::string_view s, bool allowExp, Dec& out) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  s = s.substr(b, e - b);
  Dec d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.Neg = s[i++] == '-';
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) d.Digits += s[i++], ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) d.Digits += s[i++], ++digits, ++d.Scale;
  }
  // Lets "5." and ".5" through but refuses a lone point or sign.
  if (digits == 0) return false;
  if (allowExp && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i >= s.size() || !IsDigit(s[i])) return false;
    long exp = 0;
    while (i < s.size() && IsDigit(s[i])) {
      // Stops accumulating at six digits so that a long exponent cannot overflow; further digits
      // are still consumed.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    // Far beyond any range this module holds; keeps the digit strings small.
    if (exp > 10000) {
      // Only a nonzero value with a huge positive exponent is refused here. For zero, or a
      // negative exponent, the exponent is capped instead.
      if (!eneg && !IsZero(d)) return false;
      exp = 10000;
    }
    d.Scale += static_cast<int>(eneg ? exp : -exp);
  }
  if (i != s.size()) return false;
  // A negative scale stands for whole zeros still to be written: "12e3" arrives as "12" with Scale
  // -3 and becomes "12000" with Scale 0. Casts of Scale to size_t elsewhere depend on this.
  if (d.Scale < 0) {
    if (IsZero(d)) {
      d.Scale = 0;
    } else {
      d.Digits.append(static_cast<size_t>(-d.Scale), '0');
      d.Scale = 0;
    }
  }
  StripLeading(d);
  // The caller's value is written only here, so a failed parse leaves it untouched.
  out = std::move(d);
  return true;
}

String DecToStr(const Dec& in) {
  Dec d = in;
  StripLeading(d);
  const size_t scale = static_cast<size_t>(d.Scale);
  // Pads up to the scale so that both substr calls are in range: "5" with Scale 4 becomes "0005",
  // which splits into an empty integer part and "0005", giving "0.0005".
  if (d.Digits.size() < scale) d.Digits.insert(0, scale - d.Digits.size(), '0');
  String ip = d.Digits.substr(0, d.Digits.size() - scale);
  String fp = d.Digits.substr(d.Digits.size() - scale);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  if (ip.empty()) ip = "0";
  String r = d.Neg && !IsZero(d) ? "-" : "";
  r += ip;
  if (!fp.empty()) r += "." + fp;
  return r;
}

Dec CurrToDec(Currency c) {
  Dec d;
  d.Neg = c.Value < 0;
  // Negates in unsigned arithmetic because the lowest Int64 has no positive counterpart; it yields
  // 9223372036854775808 here.
  const UInt64 mag = d.Neg ? 0 - static_cast<UInt64>(c.Value) : static_cast<UInt64>(c.Value);
  d.Digits = IntToStr(mag);
  d.Scale = 4;
  StripLeading(d);
  return d;
}

bool DecToCurr(Dec d, Currency& out) {
  RoundTo(d, 4);
  StripLeading(d);
  // Nineteen digits are at most 9999999999999999999, which UInt64 holds, so the loop below cannot
  // wrap before the range tests.
  if (d.Digits.size() > 19) return false;
  UInt64 mag = 0;
  for (char c : d.Digits) mag = mag * 10 + static_cast<UInt64>(c - '0');
  if (d.Neg) {
    // The negative side reaches one unit further than the positive one, as in any two's complement
    // integer.
    if (mag > 9223372036854775808ULL) return false;
    out.Value = static_cast<Int64>(0 - mag);
  } else {
    if (mag > 9223372036854775807ULL) return false;
    out.Value = static_cast<Int64>(mag);
  }
  return true;
}

bool DecToBcd(Dec d, TBcd& out) {
  StripLeading(d);
  if (d.Digits.size() < static_cast<size_t>(d.Scale))
    d.Digits.insert(0, static_cast<size_t>(d.Scale) - d.Digits.size(), '0');
  if (d.Digits.empty()) d.Digits = "0";
  if (d.Digits.size() > MaxFMTBcdFractionSize || d.Scale > 63 || d.Scale < 0) return false;
  // Built in a fresh zeroed record, since the nibbles are merged with |= and the caller's record
  // must survive a failure. 12.5 gives Precision 3, SignSpecialPlaces 1 and Fraction bytes 0x12
  // 0x50.
  TBcd b;
  b.Precision = static_cast<Byte>(d.Digits.size());
  b.SignSpecialPlaces = static_cast<Byte>(d.Scale | (d.Neg && !IsZero(d) ? 0x80 : 0));
  for (size_t i = 0; i < d.Digits.size(); ++i) {
    const Byte nib = static_cast<Byte>(d.Digits[i] - '0');
    b.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<Byte>(nib << 4) : nib;
  }
  out = b;
  return true;
}

Dec BcdToDec(const TBcd& b) {
  const int scale = b.SignSpecialPlaces & 0x3F;
  // A precision above the limit would read past Fraction, so it is tested before any nibble is
  // touched.
  if (b.Precision > MaxFMTBcdFractionSize || scale > b.Precision)
    throw EConvertError("Invalid BCD value");
  Dec d;
  d.Neg = (b.SignSpecialPlaces & 0x80) != 0;
  d.Scale = scale;
  for (int i = 0; i < b.Precision; ++i) {
    const Byte nib = (i % 2 == 0) ? static_cast<Byte>(b.Fraction[i / 2] >> 4)
                                  : static_cast<Byte>(b.Fraction[i / 2] & 0x0F);
    if (nib > 9) throw EConvertError("Invalid BCD value");
    d.Digits += static_cast<char>('0' + nib);
  }
  StripLeading(d);
  return d;
}

// Magnitude order of two decimals, signs ignored.
int CompareMagnitude(Dec a, Dec b) {
  const int scale = std::max(a.Scale, b.Scale);
  // The common scale is the larger one, so these calls only append zeros and the comparison is
  // exact.
  RoundTo(a, scale);
  RoundTo(b, scale);
  StripLeading(a);
  StripLeading(b);
  auto trim = [](std::string& s) {
    size_t n = 0;
    while (n < s.size() && s[n] == '0') ++n;
    s.erase(0, n);
  };
  trim(a.Digits);
  trim(b.Digits);
  // With equal scales and no leading zeros, the longer string is the larger number, and equal
  // lengths compare as text: 1.5 and 0.25 become "150" and "25".
  if (a.Digits.size() != b.Digits.size()) return a.Digits.size() < b.Digits.size() ? -1 : 1;
  const int c = a.Digits.compare(b.Digits);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Fits the value into Precision digits with exactly Places places.
bool FitBcd(Dec d, TBcd& out, int precision, int places) {
  if (precision < 1 || precision > MaxFMTBcdFractionSize || places < 0 || places > 63 ||
      places > precision)
    return false;
  RoundTo(d, places);
  StripLeading(d);
  if (d.Digits.size() < static_cast<size_t>(places))
    d.Digits.insert(0, static_cast<size_t>(places) - d.Digits.size(), '0');
  // Tested after rounding because a carry can add a digit: 99.95 at precision 3 with 1 place
  // becomes 100.0, four digits, and is refused.
  if (d.Digits.size() > static_cast<size_t>(precision)) return false;
  return DecToBcd(std::move(d), out);
}

Int128 DivRoundHalfEven(Int128 n, Int128 d) {
  Int128 q = n / d;
  const Int128 r = n % d;
  if (r != 0) {
    const Int128 ar = r < 0 ? -r : r;
    const Int128 ad = d < 0 ? -d : d;
    // Integer division truncates toward zero, so the correction steps away from it. The direction
    // comes from the operands, as q may be 0 and carry no sign: -6000 / 10000 gives 0, then -1.
    // Ties keep an even q: 25000 / 10000 is 2, 35000 / 10000 is 4.
    if (2 * ar > ad || (2 * ar == ad && (q & 1))) q += ((n < 0) != (d < 0)) ? -1 : 1;
  }
  return q;
}

Int64 CheckedCurr(Int128 v) {
  if (v > INT64_MAX || v < INT64_MIN) throw EConvertError("Integer overflow");
  return static_cast<Int64>(v);
}

String ShortestDouble(double v) {
  // The shortest form of a double needs at most 24 characters, as in -1.7976931348623157e+308.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

}  // namespace

// ---- Currency ----------------------------------------------------------------------

Currency Currency::FromInt64(Int64 v) { return Currency{CheckedCurr(static_cast<Int128>(v) * 10000)}; }

Currency Currency::FromDouble(double v) {
  // Through the shortest text of the double, so that 0.00015 rounds as the
  // decimal it reads as, not as its binary neighbour.
  Dec d;
  Currency c;
  // Exponents are allowed because to_chars picks that notation whenever it is shorter.
  if (!std::isfinite(v) || !ParseDec(ShortestDouble(v), true, d) || !DecToCurr(d, c))
    throw EConvertError("Floating point overflow");
  return c;
}

double Currency::ToDouble() const {
  // Below 2^53 the integer converts exactly, so the division is the only rounding. Beyond that the
  // conversion would round first and the division again, so the value goes through text, which
  // from_chars rounds once.
  if (Value > -(Int64(1) << 53) && Value < (Int64(1) << 53))
    return static_cast<double>(Value) / 10000.0;
  const String s = CurrToStr(*this);
  double r = 0;
  std::from_chars(s.data(), s.data() + s.size(), r);
  return r;
}

Int64 Currency::Round() const { return static_cast<Int64>(DivRoundHalfEven(Value, 10000)); }

Currency Currency::operator-() const { return Currency{CheckedCurr(-static_cast<Int128>(Value))}; }

Currency& Currency::operator+=(Currency o) {
  Value = CheckedCurr(static_cast<Int128>(Value) + o.Value);
  return *this;
}

Currency& Currency::operator-=(Currency o) {
  Value = CheckedCurr(static_cast<Int128>(Value) - o.Value);
  return *this;
}

Currency& Currency::operator*=(Currency o) {
  // Both factors carry 10^4, so one factor is divided out: 1.5 * 2.5 is 15000 * 25000 / 10000 =
  // 37500, or 3.75. An overflow throws before Value is assigned.
  Value = CheckedCurr(DivRoundHalfEven(static_cast<Int128>(Value) * o.Value, 10000));
  return *this;
}

Currency& Currency::operator/=(Currency o) {
  if (o.Value == 0) throw EConvertError("Division by zero");
  // Scaling the dividend first keeps four places in the quotient: 1 / 3 is 100000000 / 30000,
  // rounded to 3333, or 0.3333.
  Value = CheckedCurr(DivRoundHalfEven(static_cast<Int128>(Value) * 10000, o.Value));
  return *this;
}

String CurrToStr(Currency c) { return DecToStr(CurrToDec(c)); }

bool TryStrToCurr(const String& s, Currency& out) {
  Dec d;
  return ParseDec(s, true, d) && DecToCurr(std::move(d), out);
}

Currency StrToCurr(const String& s) {
  Currency c;
  if (!TryStrToCurr(s, c)) throw EConvertError(Format(SInvalidFloat, s));
  return c;
}

// ---- TBcd --------------------------------------------------------------------------

bool operator==(const TBcd& a, const TBcd& b) { return BcdCompare(a, b) == 0; }

String BcdToStr(const TBcd& bcd) { return DecToStr(BcdToDec(bcd)); }

bool TryStrToBcd(const String& s, TBcd& out) {
  Dec d;
  if (!ParseDec(s, false, d)) return false;
  // Trailing fraction zeros carry no value; drop them only as far as needed.
  while ((d.Digits.size() > MaxFMTBcdFractionSize || d.Scale > 63) && d.Scale > 0 &&
         d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Scale;
  }
  return DecToBcd(std::move(d), out);
}

TBcd StrToBcd(const String& s) {
  TBcd b;
  if (!TryStrToBcd(s, b)) throw EConvertError(Format(SInvalidBcd, s));
  return b;
}

bool CurrToBCD(Currency curr, TBcd& bcd, int Precision, int Decimals) {
  return FitBcd(CurrToDec(curr), bcd, Precision, Decimals);
}

// False reports only an amount out of range; a malformed record raises EConvertError from
// BcdToDec.
bool BCDToCurr(const TBcd& bcd, Currency& curr) { return DecToCurr(BcdToDec(bcd), curr); }

TBcd DoubleToBcd(double v) {
  if (!std::isfinite(v)) throw EConvertError(Format(SInvalidBcd, ShortestDouble(v)));
  char buf[1200];
  // Fixed notation is needed because the text is parsed with exponents disallowed; for tiny or
  // huge doubles it runs to hundreds of characters.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  Dec d;
  ParseDec(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), false, d);
  // 63 is the largest scale that the six scale bits can hold.
  if (d.Scale > 63) RoundTo(d, 63);
  StripLeading(d);
  // Significant digits past 64 go, as long as they are fraction digits.
  size_t lead = 0;
  while (lead < d.Digits.size() && d.Digits[lead] == '0') ++lead;
  const size_t sig = d.Digits.size() - lead;
  if (sig > MaxFMTBcdFractionSize && d.Scale > 0) {
    const int excess = static_cast<int>(sig - MaxFMTBcdFractionSize);
    RoundTo(d, std::max(0, d.Scale - excess));
  }
  // Leading fraction zeros of a tiny value count as digits in the record.
  while (d.Digits.size() > MaxFMTBcdFractionSize && d.Scale > 0) RoundTo(d, d.Scale - 1);
  TBcd b;
  // Only fraction digits can be given up, so a value with more than 65 integer digits, such as
  // 1e70, ends here.
  if (!DecToBcd(d, b)) throw EConvertError(Format(SInvalidBcd, ShortestDouble(v)));
  return b;
}

double BcdToDouble(const TBcd& bcd) {
  const String s = BcdToStr(bcd);
  double r = 0;
  std::from_chars(s.data(), s.data() + s.size(), r);
  return r;
}

TBcd IntegerToBcd(Integer v) {
  TBcd b;
  Dec d;
  ParseDec(IntToStr(v), false, d);
  DecToBcd(std::move(d), b);
  return b;
}

Word BcdPrecision(const TBcd& bcd) {
  Dec d = BcdToDec(bcd);
  StripLeading(d);
  const size_t n = std::max(d.Digits.size(), static_cast<size_t>(d.Scale));
  // Zero without places has no digits left after stripping, yet counts as one. 0.05 counts as 2
  // because its fraction zero stays.
  return static_cast<Word>(n == 0 ? 1 : n);
}

Word BcdScale(const TBcd& bcd) { return static_cast<Word>(bcd.SignSpecialPlaces & 0x3F); }

int BcdCompare(const TBcd& a, const TBcd& b) {
  const Dec da = BcdToDec(a), db = BcdToDec(b);
  const bool za = IsZero(da), zb = IsZero(db);
  const int sa = za ? 0 : (da.Neg ? -1 : 1);
  const int sb = zb ? 0 : (db.Neg ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  const int m = CompareMagnitude(da, db);
  // Among negatives the larger magnitude is the smaller number: for -2 and -3 the magnitudes
  // compare as -1, and the result is 1.
  return sa > 0 ? m : -m;
}

bool NormalizeBcd(const TBcd& in, TBcd& out, Word Precision, Word Places) {
  // The input is fully unpacked before the result is stored, so in and out may be the same record.
  return FitBcd(BcdToDec(in), out, Precision, Places);
}

}  // namespace tarn
