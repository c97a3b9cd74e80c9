#pragma once
// Variant: a value of one of the run-time layer's types, tagged with the
// host's type codes. Text is UTF-8 and converts to and from numbers and dates
// with '.' and the ISO forms (yyyy-mm-dd hh:nn:ss[.zzz]) whatever the locale.
//
// Conversions follow the host's loose rules:
// - Empty converts to 0, "", False, an empty byte array; Null converts only to
//   text (""), anything else raises.
// - True is -1 as a number, as in the host; any non-zero number is True.
// - Floating values become integers rounded half to even.
// - Text reads as a number (integer text, else float text rounded), a date,
//   or a Boolean ("True"/"False" in any ASCII case, else a number).
// A conversion that cannot be made, or a value out of the target's range,
// raises EVariantError "Invalid variant type conversion"; text that does not
// read raises EConvertError with the string routines' texts.
//
// Constructors are named where the host's types differ only by integer width.
#include <initializer_list>
#include <type_traits>
#include <vector>
#include "framework/rtl/Currency.h"
#include "framework/rtl/Types.h"

namespace tarn {

using TVarType = Word;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;  // the type of text made by this class
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(const String& s);  // NOLINT: text converts implicitly
  Variant(String&& s);       // NOLINT
  Variant(const char* s);    // NOLINT
  // Numbers go through the named constructors; this keeps Variant(0) from
  // becoming text through the pointer overload.
  template <typename T>
    requires std::is_arithmetic_v<T>
  Variant(T) = delete;

  static Variant MakeNull();
  static Variant FromShortInt(ShortInt v);
  static Variant FromByte(Byte v);
  static Variant FromSmallInt(SmallInt v);
  static Variant FromWord(Word v);
  static Variant FromInteger(Integer v);
  static Variant FromLongWord(LongWord v);
  static Variant FromInt64(Int64 v);
  static Variant FromUInt64(UInt64 v);
  static Variant FromSingle(float v);
  static Variant FromDouble(double v);
  static Variant FromCurrency(Currency v);
  static Variant FromBoolean(bool v);
  static Variant FromString(String v);
  static Variant FromDateTime(TDateTime v);
  // A byte array with bounds 0 .. size - 1.
  static Variant FromBytes(const TBytes& v);

  TVarType VType() const { return FType; }

  Integer AsInteger() const;
  Int64 AsInt64() const;
  UInt64 AsUInt64() const;
  double AsDouble() const;
  String AsString() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  Currency AsCurrency() const;
  // A byte array's bytes; Empty gives none, text its UTF-8 bytes.
  TBytes AsBytes() const;

  // One-dimensional arrays (byte arrays and variant arrays). Indexes run
  // from the low bound; outside the bounds EVariantError "Variant or safe
  // array index out of bounds", on a value that is no array EVariantError
  // "Variant is not an array". An element of a byte array is a varByte
  // value; storing one converts it.
  Integer LowBound() const;
  Integer HighBound() const;
  Variant GetElement(Integer index) const;
  void PutElement(Integer index, const Variant& v);

  friend bool operator==(const Variant& a, const Variant& b);
  friend bool operator<(const Variant& a, const Variant& b);
  friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }
  friend bool operator>(const Variant& a, const Variant& b) { return b < a; }
  friend bool operator<=(const Variant& a, const Variant& b) { return !(b < a); }
  friend bool operator>=(const Variant& a, const Variant& b) { return !(a < b); }

 private:
  friend Variant VarArrayCreate(Integer low, Integer high, TVarType elemType);
  friend Variant VarArrayOf(std::vector<Variant> items);
  friend Variant VarAsType(const Variant& v, TVarType type);
  void CheckArray() const;
  size_t Slot(Integer index) const;

  TVarType FType = varEmpty;
  Int64 FInt = 0;    // signed integers, Boolean (0 / 1), Currency's scaled value
  UInt64 FUInt = 0;  // unsigned 64-bit
  double FDbl = 0;   // Single, Double, Date
  String FStr;
  TBytes FBytes;
  std::vector<Variant> FItems;
  Integer FLow = 0;
};

inline Variant Null() { return Variant::MakeNull(); }
inline Variant Unassigned() { return Variant(); }

TVarType VarType(const Variant& v);
bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
bool VarIsClear(const Variant& v);
bool VarIsArray(const Variant& v);
bool VarIsStr(const Variant& v);
// Integers and Boolean are ordinal; Single, Double and Currency are float;
// numeric is either (a date is neither, as in the host).
bool VarIsOrdinal(const Variant& v);
bool VarIsFloat(const Variant& v);
bool VarIsNumeric(const Variant& v);

// Null and Empty give "".
String VarToStr(const Variant& v);
// Def for Null, VarToStr otherwise.
String VarToStrDef(const Variant& v, const String& def);
// The value converted to the type; array types only to their own type.
Variant VarAsType(const Variant& v, TVarType type);

// ElemType varByte (a byte array of zeros) or varVariant (Empty elements).
Variant VarArrayCreate(Integer low, Integer high, TVarType elemType);
Variant VarArrayOf(std::vector<Variant> items);
Integer VarArrayDimCount(const Variant& v);  // 1 for an array, else 0
Integer VarArrayLowBound(const Variant& v, Integer dim);
Integer VarArrayHighBound(const Variant& v, Integer dim);

}  // namespace tarn
