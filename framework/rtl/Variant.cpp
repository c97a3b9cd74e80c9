/*
 * Implements a tagged value and the conversions, array access and ordering defined on it. FType
 * decides which field is live: FInt for integers, booleans and scaled currency, FUInt for
 * varUInt64, FDbl for floats and dates, FStr for text, FBytes or FItems for arrays. Integer
 * conversions that need a range check meet in ToInt128, and both comparison operators go through
 * Compare. Empty converts to zero, false or empty text, whereas the numeric, boolean and date
 * conversions refuse Null by raising.
 */
#include "framework/rtl/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

using Int128 = __int128;

// Being noreturn, it can end a switch branch in a function that returns a value.
[[noreturn]] void CastError() { throw EVariantError(SInvalidVarCast); }
[[noreturn]] void BoundsError() { throw EVariantError("Variant or safe array index out of bounds"); }

// Boolean is left out because it reads as -1 or 0; callers that accept it test for it separately.
bool IsIntType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

bool IsStrType(TVarType t) { return t == varUString || t == varString || t == varOleStr; }
// Dates count as floats because they are stored as a day number in FDbl.
bool IsFloatType(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }

// Rounds half to even; false when the result is outside [lo, hi].
bool RoundToInt128(double d, Int128 lo, Int128 hi, Int128& out) {
  if (!std::isfinite(d)) return false;
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(d);
  // Converting a double that the integer type cannot hold is undefined, so huge values are turned
  // away before the cast. The exact check against lo and hi follows in integers.
  if (r < -1.8446744073709552e19 || r > 1.8446744073709552e19) return false;
  const Int128 v = static_cast<Int128>(r);
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

String TrimBlanks(const String& s) {
  // Strips spaces only, not tabs or line ends; text of nothing but spaces leaves b equal to e and
  // gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Text as an integer: integer text, else float text rounded half to even.
Int128 StrToInt128(const String& s, Int128 lo, Int128 hi) {
  // Integer parsing comes before float parsing because a double cannot hold every 64-bit integer;
  // large whole numbers keep all their digits this way. For the range 0 to 255, "300" parses here
  // and raises the cast error, while text read as 2.5 reaches the last attempt and becomes 2.
  Int64 i;
  if (TryStrToInt64(s, i)) {
    if (i < lo || i > hi) CastError();
    return i;
  }
  UInt64 u;
  if (TryStrToUInt64(s, u)) {
    if (static_cast<Int128>(u) > hi) CastError();
    return u;
  }
  double d;
  if (TryStrToFloat(s, d)) {
    Int128 r;
    if (!RoundToInt128(d, lo, hi, r)) CastError();
    return r;
  }
  // Text that is no number at all raises EConvertError, unlike a number out of range, which raises
  // EVariantError.
  throw EConvertError(Format(SInvalidInteger, s));
}

// The value as an integer in [lo, hi].
Int128 ToInt128(const Variant& v, TVarType t, Int128 lo, Int128 hi) {
  // Works in 128 bits so that the full signed and unsigned 64-bit ranges can be compared with one
  // pair of bounds. Null and arrays fall to the default branch and raise.
  Int128 r = 0;
  switch (t) {
    case varEmpty:
      r = 0;
      break;
    case varUInt64:
      r = v.AsUInt64();
      break;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
      // AsInt64 handles these types itself and does not come back here, which keeps the two
      // functions from calling each other endlessly.
      r = v.AsInt64();
      break;
    case varCurrency:
      r = v.AsCurrency().Round();
      break;
    case varSingle: case varDouble: case varDate:
      if (!RoundToInt128(v.AsDouble(), lo, hi, r)) CastError();
      break;
    default:
      if (IsStrType(t)) return StrToInt128(v.AsString(), lo, hi);
      CastError();
  }
  if (r < lo || r > hi) CastError();
  return r;
}

String SingleToStr(float f) {
  // The shortest text of the float, written as FloatToStr writes a double.
  char buf[32];
  // Widening 0.1f directly would give 0.10000000149011612. Writing the float's shortest text and
  // reading it back as a double hands 0.1 to FloatToStr. Infinities and NaN skip the detour and
  // are widened as they are.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return FloatToStr(std::isfinite(f) ? d : static_cast<double>(f));
}

// Groups the type codes by the way Compare treats them, so that it handles pairs of kinds instead
// of pairs of types.
enum class Kind { Null, Empty, Integral, Curr, Float, Text, Array };

Kind KindOf(TVarType t) {
  if (t == varNull) return Kind::Null;
  if (t == varEmpty) return Kind::Empty;
  if (IsIntType(t) || t == varBoolean) return Kind::Integral;
  if (t == varCurrency) return Kind::Curr;
  if (IsFloatType(t)) return Kind::Float;
  if (IsStrType(t)) return Kind::Text;
  return Kind::Array;
}

template <typename T>
int Cmp(const T& a, const T& b) {
  // Needs only operator<, so it serves integers, long double and strings alike.
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsNumericKind(Kind k) { return k == Kind::Integral || k == Kind::Curr || k == Kind::Float; }

// -1, 0, 1; Unordered for arrays against other values.
constexpr int Unordered = 2;

int Compare(const Variant& a, const Variant& b) {
  Kind ka = KindOf(a.VType()), kb = KindOf(b.VType());
  if (ka == Kind::Null || kb == Kind::Null) {
    // Null equals Null and is below everything else.
    if (ka == kb) return 0;
    return ka == Kind::Null ? -1 : 1;
  }
  if (ka == Kind::Array || kb == Kind::Array) {
    // Arrays compare only with arrays of the same element type; a byte array against a variant
    // array is unordered even when the values match.
    if (a.VType() != b.VType()) return Unordered;
    const Integer na = a.HighBound() - a.LowBound() + 1, nb = b.HighBound() - b.LowBound() + 1;
    for (Integer i = 0; i < na && i < nb; ++i) {
      // Elements are paired by position from each low bound, so arrays with different bounds can
      // still be equal. An unordered pair of elements makes the whole result unordered.
      const int c = Compare(a.GetElement(a.LowBound() + i), b.GetElement(b.LowBound() + i));
      if (c != 0) return c;
    }
    // With equal leading elements the shorter array is lower: lengths 2 and 3 give -1.
    return Cmp(na, nb);
  }
  if (ka == Kind::Empty && kb == Kind::Empty) return 0;
  // Empty takes the other side's kind: 0 against a number, "" against text.
  if (ka == Kind::Empty) ka = kb == Kind::Text ? Kind::Text : Kind::Integral;
  if (kb == Kind::Empty) kb = ka == Kind::Text ? Kind::Text : Kind::Integral;
  if (IsNumericKind(ka) && IsNumericKind(kb)) {
    // Reads varUInt64 separately, since AsInt64 raises above INT64_MAX. A boolean true takes part
    // as -1.
    auto integral = [](const Variant& v) -> Int128 {
      return v.VType() == varUInt64 ? static_cast<Int128>(v.AsUInt64()) : v.AsInt64();
    };
    if (ka == Kind::Integral && kb == Kind::Integral) return Cmp(integral(a), integral(b));
    if (ka != Kind::Float && kb != Kind::Float) {
      auto scaled = [&](const Variant& v, Kind k) -> Int128 {
        // Brings integers to the currency scale of 10000 without overflow, thanks to 128 bits:
        // currency 1.5 is 15000 and integer 2 becomes 20000, so the result is -1.
        return k == Kind::Curr ? static_cast<Int128>(v.AsCurrency().Value) : integral(v) * 10000;
      };
      return Cmp(scaled(a, ka), scaled(b, kb));
    }
    auto wide = [&](const Variant& v, Kind k) -> long double {
      if (k == Kind::Integral) return static_cast<long double>(integral(v));
      // A currency meets a double as the double nearest to it, so that
      // 0.0005 in either type is the same value.
      if (k == Kind::Curr) return v.AsCurrency().ToDouble();
      return v.AsDouble();
    };
    return Cmp(wide(a, ka), wide(b, kb));
  }
  // Reached when at least one side is text. The other side is turned into text too and the order
  // is by character, so integer 9 is above the text "10".
  return Cmp(a.AsString(), b.AsString());
}

}  // namespace

// ---- construction ------------------------------------------------------------------

Variant::Variant(const String& s) : FType(varUString), FStr(s) {}
Variant::Variant(String&& s) : FType(varUString), FStr(std::move(s)) {}
// A null pointer becomes empty text, not Null or Empty.
Variant::Variant(const char* s) : FType(varUString), FStr(s ? s : "") {}

Variant Variant::MakeNull() {
  Variant v;
  v.FType = varNull;
  return v;
}

// Each type used with this macro fits a signed 64-bit FInt without loss; varUInt64 does not and
// has its own function below.
#define TARN_INT_CTOR(Name, CType, Code) \
  Variant Variant::Name(CType x) {       \
    Variant v;                           \
    v.FType = Code;                      \
    v.FInt = x;                          \
    return v;                            \
  }
TARN_INT_CTOR(FromShortInt, ShortInt, varShortInt)
TARN_INT_CTOR(FromByte, Byte, varByte)
TARN_INT_CTOR(FromSmallInt, SmallInt, varSmallint)
TARN_INT_CTOR(FromWord, Word, varWord)
TARN_INT_CTOR(FromInteger, Integer, varInteger)
TARN_INT_CTOR(FromLongWord, LongWord, varLongWord)
TARN_INT_CTOR(FromInt64, Int64, varInt64)
#undef TARN_INT_CTOR

Variant Variant::FromUInt64(UInt64 x) {
  Variant v;
  v.FType = varUInt64;
  v.FUInt = x;
  return v;
}

Variant Variant::FromSingle(float x) {
  Variant v;
  v.FType = varSingle;
  // Widening a float is exact, so AsString can cast back and recover the same float.
  v.FDbl = x;
  return v;
}

Variant Variant::FromDouble(double x) {
  Variant v;
  v.FType = varDouble;
  v.FDbl = x;
  return v;
}

Variant Variant::FromCurrency(Currency x) {
  Variant v;
  v.FType = varCurrency;
  // Keeps the scaled integer, so 1.5 is stored as 15000; code reading FInt must check for
  // varCurrency first.
  v.FInt = x.Value;
  return v;
}

Variant Variant::FromBoolean(bool x) {
  Variant v;
  v.FType = varBoolean;
  v.FInt = x ? 1 : 0;
  return v;
}

Variant Variant::FromString(String x) { return Variant(std::move(x)); }

Variant Variant::FromDateTime(TDateTime x) {
  Variant v;
  v.FType = varDate;
  v.FDbl = x;
  return v;
}

Variant Variant::FromBytes(const TBytes& x) {
  Variant v;
  v.FType = varArray | varByte;
  v.FBytes = x;
  return v;
}

// ---- conversions -------------------------------------------------------------------

Int64 Variant::AsInt64() const {
  // Types already held as integers are answered directly; the rest go through ToInt128, which
  // rounds and checks the range.
  switch (FType) {
    case varEmpty:
      return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return FInt;
    case varBoolean:
      // True is stored as 1 but converts to -1, and the conversions to double and currency inherit
      // that.
      return FInt ? -1 : 0;
    case varUInt64:
      if (FUInt > static_cast<UInt64>(INT64_MAX)) CastError();
      return static_cast<Int64>(FUInt);
    default:
      return static_cast<Int64>(ToInt128(*this, FType, INT64_MIN, INT64_MAX));
  }
}

Integer Variant::AsInteger() const {
  // Fractions round half to even, so 2.5 gives 2; a result outside 32 bits raises.
  return static_cast<Integer>(ToInt128(*this, FType, INT32_MIN, INT32_MAX));
}

UInt64 Variant::AsUInt64() const {
  // This test must come first: ToInt128 reads a varUInt64 through this method, and without it the
  // two would call each other without end.
  if (FType == varUInt64) return FUInt;
  return static_cast<UInt64>(ToInt128(*this, FType, 0, static_cast<Int128>(UINT64_MAX)));
}

double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varSingle: case varDouble: case varDate:
      return FDbl;
    case varCurrency:
      return Currency::FromInt64Scaled(FInt).ToDouble();
    case varUInt64:
      return static_cast<double>(FUInt);
    default:
      if (IsIntType(FType) || FType == varBoolean) return static_cast<double>(AsInt64());
      if (IsStrType(FType)) return StrToFloat(FStr);
      CastError();
  }
}

String Variant::AsString() const {
  switch (FType) {
    case varEmpty: case varNull:
      // Null gives empty text here instead of raising; use VarToStrDef to tell it from Empty.
      return "";
    case varBoolean:
      return FInt ? "True" : "False";
    case varUInt64:
      return IntToStr(FUInt);
    case varSingle:
      return SingleToStr(static_cast<float>(FDbl));
    case varDouble:
      return FloatToStr(FDbl);
    case varDate:
      return DateTimeToStr(FDbl);
    case varCurrency:
      return CurrToStr(Currency::FromInt64Scaled(FInt));
    default:
      if (IsIntType(FType)) return IntToStr(FInt);
      if (IsStrType(FType)) return FStr;
      CastError();
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty:
      return false;
    case varBoolean:
      return FInt != 0;
    case varUInt64:
      return FUInt != 0;
    case varSingle: case varDouble: case varDate:
      return FDbl != 0;
    case varCurrency:
      return FInt != 0;
    default:
      if (IsIntType(FType)) return FInt != 0;
      if (IsStrType(FType)) {
        // Surrounding spaces are ignored for the test, but the error below quotes the text as it
        // was given.
        const String t = TrimBlanks(FStr);
        if (SameText(t, "true")) return true;
        if (SameText(t, "false")) return false;
        double d;
        // Numeric text is accepted after the two words, and any value other than zero counts as
        // true.
        if (TryStrToFloat(t, d)) return d != 0;
        throw EConvertError(Format(SInvalidBoolean, FStr));
      }
      CastError();
  }
}

TDateTime Variant::AsDateTime() const {
  if (FType == varNull || (FType & varArray)) CastError();
  // Text has to be parsed as a date here, because AsDouble would try to read it as a plain number.
  if (IsStrType(FType)) return StrToDateTime(FStr);
  return AsDouble();
}

Currency Variant::AsCurrency() const {
  switch (FType) {
    case varEmpty:
      return Currency{};
    case varCurrency:
      return Currency::FromInt64Scaled(FInt);
    case varSingle: case varDouble: case varDate: {
      const double d = FType == varSingle ? static_cast<double>(static_cast<float>(FDbl)) : FDbl;
      try {
        return Currency::FromDouble(d);
      } catch (const EConvertError&) {
        // Replaces the conversion error with the EVariantError that other failed casts raise.
        CastError();
      }
    }
    default:
      if (IsStrType(FType)) return StrToCurr(FStr);
      if (IsIntType(FType) || FType == varBoolean) {
        // The product is formed in 128 bits because it can exceed 64. The largest whole number
        // that fits is 922337203685477; one more gives 9223372036854780000, which is above
        // INT64_MAX and raises.
        const Int128 v = static_cast<Int128>(FType == varUInt64 ? static_cast<Int128>(FUInt)
                                                                : static_cast<Int128>(AsInt64())) *
                         10000;
        if (v > INT64_MAX || v < INT64_MIN) CastError();
        return Currency::FromInt64Scaled(static_cast<Int64>(v));
      }
      CastError();
  }
}

TBytes Variant::AsBytes() const {
  // Only byte arrays pass; an array of variants raises even if its elements are all bytes. Text
  // gives its stored bytes with no terminator.
  if (FType == (varArray | varByte)) return FBytes;
  if (FType == varEmpty) return {};
  if (IsStrType(FType)) return TBytes(FStr.begin(), FStr.end());
  CastError();
}

// ---- arrays ------------------------------------------------------------------------

void Variant::CheckArray() const {
  // varArray is a flag combined with the element type, hence the bit test instead of an equality.
  if (!(FType & varArray)) throw EVariantError("Variant is not an array");
}

Integer Variant::LowBound() const {
  CheckArray();
  return FLow;
}

Integer Variant::HighBound() const {
  CheckArray();
  const size_t n = FType == (varArray | varByte) ? FBytes.size() : FItems.size();
  // An empty array reports one less than its low bound, so a loop from low to high runs zero
  // times. The sum is taken in 64 bits to avoid overflow on the way.
  return static_cast<Integer>(static_cast<Int64>(FLow) + static_cast<Int64>(n) - 1);
}

size_t Variant::Slot(Integer index) const {
  CheckArray();
  // Turns a caller's index into a zero-based position: with low bound 1, index 3 is position 2.
  // Subtracting in 64 bits keeps extreme indexes from wrapping into the valid range.
  const Int64 i = static_cast<Int64>(index) - FLow;
  const size_t n = FType == (varArray | varByte) ? FBytes.size() : FItems.size();
  if (i < 0 || static_cast<UInt64>(i) >= n) BoundsError();
  return static_cast<size_t>(i);
}

Variant Variant::GetElement(Integer index) const {
  const size_t i = Slot(index);
  // Bytes are stored raw, so a varByte value is built for each read. Either way the caller gets a
  // copy, and changes need PutElement.
  if (FType == (varArray | varByte)) return FromByte(FBytes[i]);
  return FItems[i];
}

void Variant::PutElement(Integer index, const Variant& v) {
  // The index is checked before the value is converted. In a byte array a value outside 0 to 255,
  // or Null, raises and leaves the element unchanged.
  const size_t i = Slot(index);
  if (FType == (varArray | varByte))
    FBytes[i] = static_cast<Byte>(ToInt128(v, v.VType(), 0, 255));
  else
    FItems[i] = v;
}

Variant VarArrayCreate(Integer low, Integer high, TVarType elemType) {
  // Both bounds are inclusive: 1 to 3 gives three elements, 1 to 0 gives an empty array, and 1 to
  // -1 gives -1 and raises.
  const Int64 n = static_cast<Int64>(high) - low + 1;
  if (n < 0) BoundsError();
  Variant v;
  v.FLow = low;
  if (elemType == varByte) {
    v.FType = varArray | varByte;
    v.FBytes.assign(static_cast<size_t>(n), 0);
  } else if (elemType == varVariant) {
    v.FType = varArray | varVariant;
    v.FItems.resize(static_cast<size_t>(n));
  } else {
    throw EVariantError("Invalid variant type");
  }
  return v;
}

Variant VarArrayOf(std::vector<Variant> items) {
  Variant v;
  // FLow is not set here, so the array keeps the low bound of a default Variant.
  v.FType = varArray | varVariant;
  v.FItems = std::move(items);
  return v;
}

Integer VarArrayDimCount(const Variant& v) { return VarIsArray(v) ? 1 : 0; }

Integer VarArrayLowBound(const Variant& v, Integer dim) {
  v.LowBound();  // raises when v is no array
  if (dim != 1) BoundsError();
  return v.LowBound();
}

Integer VarArrayHighBound(const Variant& v, Integer dim) {
  // Called for its check, so that a value that is no array raises that error before dim is looked
  // at.
  v.HighBound();
  if (dim != 1) BoundsError();
  return v.HighBound();
}

// ---- comparison --------------------------------------------------------------------

bool operator==(const Variant& a, const Variant& b) { return Compare(a, b) == 0; }

bool operator<(const Variant& a, const Variant& b) {
  const int c = Compare(a, b);
  // Ordering an array against a different type raises, whereas operator== simply finds them
  // unequal.
  if (c == Unordered) throw EVariantError("Invalid variant operation");
  return c < 0;
}

// ---- free functions ----------------------------------------------------------------

TVarType VarType(const Variant& v) { return v.VType(); }
bool VarIsNull(const Variant& v) { return v.VType() == varNull; }
bool VarIsEmpty(const Variant& v) { return v.VType() == varEmpty; }
// Null is not clear; only Empty is.
bool VarIsClear(const Variant& v) { return v.VType() == varEmpty; }
bool VarIsArray(const Variant& v) { return (v.VType() & varArray) != 0; }
bool VarIsStr(const Variant& v) { return IsStrType(v.VType()); }
bool VarIsOrdinal(const Variant& v) { return IsIntType(v.VType()) || v.VType() == varBoolean; }
bool VarIsFloat(const Variant& v) {
  // Differs from IsFloatType: currency is included and dates are not, so VarIsNumeric is false for
  // a date.
  return v.VType() == varSingle || v.VType() == varDouble || v.VType() == varCurrency;
}
bool VarIsNumeric(const Variant& v) { return VarIsOrdinal(v) || VarIsFloat(v); }

String VarToStr(const Variant& v) { return v.AsString(); }

String VarToStrDef(const Variant& v, const String& def) {
  // Only Null takes the default; Empty still gives empty text.
  return VarIsNull(v) ? def : v.AsString();
}

Variant VarAsType(const Variant& v, TVarType type) {
  if (type & varArray) {
    // An array is never converted: the type must match exactly, and the result is a copy.
    if (v.VType() != type) CastError();
    return v;
  }
  switch (type) {
    case varEmpty:
      // This target and varNull discard the value, whatever it was.
      return Variant();
    case varNull:
      return Null();
    case varShortInt:
      // The narrow integer targets pass their own limits to ToInt128, so the cast that follows
      // cannot lose bits; 128 raises here instead of becoming -128.
      return Variant::FromShortInt(static_cast<ShortInt>(ToInt128(v, v.VType(), INT8_MIN, INT8_MAX)));
    case varByte:
      return Variant::FromByte(static_cast<Byte>(ToInt128(v, v.VType(), 0, UINT8_MAX)));
    case varSmallint:
      return Variant::FromSmallInt(static_cast<SmallInt>(ToInt128(v, v.VType(), INT16_MIN, INT16_MAX)));
    case varWord:
      return Variant::FromWord(static_cast<Word>(ToInt128(v, v.VType(), 0, UINT16_MAX)));
    case varInteger:
      return Variant::FromInteger(v.AsInteger());
    case varLongWord:
      return Variant::FromLongWord(static_cast<LongWord>(ToInt128(v, v.VType(), 0, UINT32_MAX)));
    case varInt64:
      return Variant::FromInt64(v.AsInt64());
    case varUInt64:
      return Variant::FromUInt64(v.AsUInt64());
    case varSingle: {
      const double d = v.AsDouble();
      // Finite values beyond the float range raise, while infinities and NaN pass through
      // unchanged.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) CastError();
      return Variant::FromSingle(static_cast<float>(d));
    }
    case varDouble:
      return Variant::FromDouble(v.AsDouble());
    case varCurrency:
      return Variant::FromCurrency(v.AsCurrency());
    case varDate:
      return Variant::FromDateTime(v.AsDateTime());
    case varBoolean:
      return Variant::FromBoolean(v.AsBoolean());
    case varUString: case varString: case varOleStr: {
      Variant r(v.AsString());
      // The constructor tags the text varUString; the requested code replaces it, which is valid
      // because all three text types share FStr. Null arrives here as empty text.
      r.FType = type;
      return r;
    }
    default:
      CastError();
  }
}

}  // namespace tarn
