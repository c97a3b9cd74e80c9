// The protocol client's value codecs (see uWyreClient_Codec.h).
#include "client/uWyreClient_Codec.h"

#include <charconv>
#include <cstring>

#include "client/TarnCP.h"
#include "client/TarnTypes_Base.h"
#include "client/TarnTypes_Convert.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreCT.h"
#include "client/uWyreHelpers.h"
#include "framework/db/Params.h"
#include "framework/rtl/Currency.h"

namespace tarn {

namespace {

// Writers into a value's Fixed text; each returns the end of what it wrote.
char* PutDigits(char* D, UInt64 V, int MinWidth) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, V);
  const int n = static_cast<int>(r.ptr - buf);
  if (n < MinWidth) {
    std::memset(D, '0', static_cast<size_t>(MinWidth - n));
    D += MinWidth - n;
  }
  std::memcpy(D, buf, static_cast<size_t>(n));
  return D + n;
}

// The fraction as the server writes it: Decimals digits for a column with
// fractional seconds; otherwise six digits, and only when not zero.
char* PutFraction(char* D, Cardinal Micro, Integer Decimals) {
  if (Decimals >= 1 && Decimals <= 6) {
    Cardinal v = Micro % 1000000;
    for (int i = Decimals; i < 6; ++i) v /= 10;
    *D++ = '.';
    return PutDigits(D, v, Decimals);
  }
  if (Micro != 0) {
    *D++ = '.';
    return PutDigits(D, Micro % 1000000, 6);
  }
  return D;
}

char* PutDate(char* D, Word Y, Byte M, Byte Day) {
  D = PutDigits(D, Y, 4);
  *D++ = '-';
  D = PutDigits(D, M, 2);
  *D++ = '-';
  return PutDigits(D, Day, 2);
}

char* PutClock(char* D, UInt64 H, Byte M, Byte Sec) {
  D = PutDigits(D, H, 2);
  *D++ = ':';
  D = PutDigits(D, M, 2);
  *D++ = ':';
  return PutDigits(D, Sec, 2);
}

char* PutText(char* D, std::string_view S) {
  std::memcpy(D, S.data(), S.size());
  return D + S.size();
}

// The value's text is Fixed up to End.
bool FixedUpTo(TBinaryValue& V, const char* End) {
  V.Bytes = reinterpret_cast<const uint8_t*>(V.Fixed);
  V.ByteCount = static_cast<size_t>(End - V.Fixed);
  return true;
}

template <typename T>
bool FixedInt(TBinaryValue& V, T N) {
  return FixedUpTo(V, std::to_chars(V.Fixed, V.Fixed + kFixedTextMax, N).ptr);
}

// A float's text, kept in Fixed when it fits (it always does: at most 17
// digits, a sign, "0." and 14 zeros).
bool FloatText(TBinaryValue& V, String S) {
  if (S.size() <= kFixedTextMax) return FixedUpTo(V, PutText(V.Fixed, S));
  V.Text = std::move(S);
  V.Bytes = reinterpret_cast<const uint8_t*>(V.Text.data());
  V.ByteCount = V.Text.size();
  return true;
}

// ---- binary-protocol values, one reader per wire form

bool Need(const uint8_t* P, const uint8_t* End, size_t N) {
  return static_cast<size_t>(End - P) >= N;
}

bool NoValue(const uint8_t*&, const uint8_t*, TBinaryValue& V) {
  V.HasValue = false;
  return true;
}

bool Tiny(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 1)) return false;
  const Byte b = *P++;
  return V.IsUnsigned ? FixedInt(V, static_cast<unsigned>(b)) : FixedInt(V, static_cast<int>(static_cast<int8_t>(b)));
}

// SMALLINT and YEAR.
bool Short(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 2)) return false;
  const uint8_t* at = P;
  P += 2;
  return V.IsUnsigned ? FixedInt(V, ReadUInt2(at)) : FixedInt(V, ReadInt2(at));
}

// INT and MEDIUMINT.
bool Long(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 4)) return false;
  const Cardinal v = ReadInt32(P);
  P += 4;
  return V.IsUnsigned ? FixedInt(V, v) : FixedInt(V, static_cast<Integer>(v));
}

bool LongLong(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 8)) return false;
  const Int64 v = ReadInt64(P);
  P += 8;
  return V.IsUnsigned ? FixedInt(V, static_cast<UInt64>(v)) : FixedInt(V, v);
}

bool Float(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 4)) return false;
  return FloatText(V, ServerFloatToStr(ReadFloatWithMove(P)));
}

bool Double(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 8)) return false;
  return FloatText(V, ServerDoubleToStr(ReadDoubleWithMove(P)));
}

// DATE, DATETIME and TIMESTAMP: a length, then the parts that are not zero.
// At most 32 characters: parts of up to 5, 3 and 3 digits, a fraction of 7.
bool Moment(const uint8_t*& P, const uint8_t* End, TBinaryValue& V, bool WithTime) {
  if (!Need(P, End, 1)) return false;
  const Byte len = *P++;
  if (!Need(P, End, len)) return false;
  char* d = V.Fixed;
  if (len == 0) {
    d = PutText(d, WithTime ? "0000-00-00 00:00:00" : "0000-00-00");
    if (WithTime) d = PutFraction(d, 0, V.Decimals);
  } else if (len == 4 || len == 7 || len == 11) {
    d = PutDate(d, ReadUInt2(P), P[2], P[3]);
    if (WithTime) {
      *d++ = ' ';
      d = len >= 7 ? PutClock(d, P[4], P[5], P[6]) : PutText(d, "00:00:00");
      d = PutFraction(d, len == 11 ? ReadInt32(P + 7) : 0, V.Decimals);
    }
  } else {
    V.HasValue = false;
  }
  P += len;
  return V.HasValue ? FixedUpTo(V, d) : true;
}

bool Date(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  return Moment(P, End, V, false);
}
bool DateTime(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  return Moment(P, End, V, true);
}

// TIME: a length, a sign, days, hours, minutes, seconds, microseconds. At
// most 28 characters: hours of 4294967295 days have 12 digits.
bool Time(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (!Need(P, End, 1)) return false;
  const Byte len = *P++;
  if (!Need(P, End, len)) return false;
  char* d = V.Fixed;
  if (len == 0) {
    d = PutText(d, "00:00:00");
    d = PutFraction(d, 0, V.Decimals);
  } else if (len >= 8) {
    if (P[0] == 1) *d++ = '-';
    const UInt64 hours = static_cast<UInt64>(ReadInt32(P + 1)) * 24 + P[5];
    d = PutClock(d, hours, P[6], P[7]);
    d = PutFraction(d, len >= 12 ? ReadInt32(P + 8) : 0, V.Decimals);
  } else {
    V.HasValue = false;
  }
  P += len;
  return V.HasValue ? FixedUpTo(V, d) : true;
}

// The string forms (text, bytes, decimals, BIT, JSON, GEOMETRY): a length,
// then the bytes; zero-terminated text when WideText.
bool Bytes(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) {
  if (V.WideText) {
    const void* zero = std::memchr(P, 0, static_cast<size_t>(End - P));
    if (zero == nullptr) return false;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - P);
    if (V.Codec != nullptr) {
      V.Codec->EncodeAppend(std::string_view(reinterpret_cast<const char*>(P), n), V.Text);
      V.Bytes = reinterpret_cast<const uint8_t*>(V.Text.data());
      V.ByteCount = V.Text.size();
    } else {
      V.Bytes = P;
      V.ByteCount = n;
    }
    P += n + 1;
    return true;
  }
  Int64 len;
  if (!TryNetFieldLength(P, End, len)) return false;
  if (len < 0) {
    V.HasValue = false;
    return true;
  }
  if (!Need(P, End, static_cast<size_t>(len))) return false;
  V.Bytes = P;
  V.ByteCount = static_cast<size_t>(len);
  P += len;
  return true;
}

// ---- parameters in the binary protocol, one writer per parameter type

void StoreText(TBytesManager& Out, const TParam& P, const TTextCodec& Codec) {
  Out.WriteString(P.AsString(), Codec);
}

// Text, and what goes as text: bytes as they stand, decimals as their digits.
void StoreVarString(TBytesManager& Out, const TParam& P, const TTextCodec& Codec) {
  if (IsByteParam(P.DataType())) {
    Out.WriteBytesAsString(P.AsBytes());
    return;
  }
  switch (EngineTypeOf(P)) {
    case fldBCD:
    case fldFMTBCD:
      // A Currency holds four decimals; an FMTBcd keeps every digit as text.
      if (P.DataType() == ftFMTBcd)
        Out.WriteString(BcdToStr(P.AsFMTBCD()), Codec);
      else
        Out.WriteBCD(P.AsCurrency());
      return;
    default: StoreText(Out, P, Codec);
  }
}

void StoreTiny(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteByte(P.AsBoolean() ? 1 : 0);
}
void StoreShort(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteInt16(P.AsInteger());
}
void StoreLong(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteInt32(P.AsInteger());
}
void StoreDouble(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteDouble(P.AsFloat());
}
void StoreDate(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteDate(P.AsDateTime());
}
void StoreTime(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteTime(P.AsDateTime());
}
void StoreDateTime(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  Out.WriteDateTime(P.AsDateTime());
}

// An unsigned value above the signed range goes as its bits, flagged
// unsigned in the parameter's type.
void StoreLongLong(TBytesManager& Out, const TParam& P, const TTextCodec&) {
  if (IsUnsignedValue(P))
    Out.WriteInt64(static_cast<Int64>(P.Value().AsUInt64()));
  else
    Out.WriteInt64(P.AsLargeInt());
}

// One row per wire type. The string forms (DECIMAL, VARCHAR, BIT, JSON and
// the codes from NEWDECIMAL on) read as their bytes; every other code has
// no binary value. A parameter goes as text unless its type has a writer.
constexpr std::array<TWireType, 256> MakeWireTypes() {
  std::array<TWireType, 256> t{};
  for (auto& e : t) {
    e.BinaryToText = &NoValue;
    e.StoreParam = &StoreText;
  }
  // Form, slot, engine type signed and unsigned, sort class, NUM flag, key
  // by text, locate by prefix, text.
  auto set = [&t](Byte T, TWireForm Form, Byte Slot, Word Fld, Word FldUnsigned, TSortClass Sort,
                  bool Numeric, bool KeyByText, bool ByPrefix, bool Text) {
    TWireType& e = t[T];
    e.Form = Form;
    e.Slot = Slot;
    e.Fld = Fld;
    e.FldUnsigned = FldUnsigned;
    e.Sort = Sort;
    e.Numeric = Numeric;
    e.KeyComparesByText = KeyByText;
    e.LocatesByPrefix = ByPrefix;
    e.Text = Text;
  };
  set(MYSQL_TYPE_DECIMAL, wfDecimal, 8, fldFLOAT, fldFLOAT, scFloat, true, true, true, false);
  set(MYSQL_TYPE_TINY, wfInteger, 2, fldINT16, fldUINT16, scInteger, true, true, true, false);
  set(MYSQL_TYPE_SHORT, wfInteger, 2, fldINT16, fldUINT16, scInteger, true, true, true, false);
  set(MYSQL_TYPE_LONG, wfInteger, 8, fldINT32, fldINT64, scInteger, true, true, true, false);
  // Floating-point texts do not round-trip: no key by text.
  set(MYSQL_TYPE_FLOAT, wfFloat, 8, fldFLOAT, fldFLOAT, scFloat, true, false, true, false);
  set(MYSQL_TYPE_DOUBLE, wfFloat, 8, fldFLOAT, fldFLOAT, scFloat, true, false, true, false);
  set(MYSQL_TYPE_NULL, wfNull, 0, fldZSTRING, fldZSTRING, scOther, true, false, false, false);
  // TIMESTAMP is numeric only in its 14- and 8-character forms.
  set(MYSQL_TYPE_TIMESTAMP, wfDateTime, 8, fldTIMESTAMP, fldTIMESTAMP, scDate, false, true, true, false);
  set(MYSQL_TYPE_LONGLONG, wfInteger, 8, fldINT64, fldUINT64, scInteger, true, true, true, false);
  set(MYSQL_TYPE_INT24, wfInteger, 8, fldINT32, fldINT32, scInteger, true, true, true, false);
  set(MYSQL_TYPE_DATE, wfDate, 8, fldDATE, fldDATE, scDate, false, true, true, false);
  set(MYSQL_TYPE_TIME, wfTime, 8, fldTIME, fldTIME, scTime, false, true, true, false);
  set(MYSQL_TYPE_DATETIME, wfDateTime, 8, fldTIMESTAMP, fldTIMESTAMP, scDate, false, true, true, false);
  set(MYSQL_TYPE_YEAR, wfYear, 8, fldINT32, fldINT32, scInteger, true, true, false, false);
  set(MYSQL_TYPE_NEWDATE, wfDate, 8, fldDATE, fldDATE, scDate, false, true, false, false);
  set(MYSQL_TYPE_VARCHAR, wfVarChar, 0, fldUNKNOWN, fldUNKNOWN, scOther, false, true, false, true);
  set(MYSQL_TYPE_BIT, wfBits, 8, fldINT64, fldUINT64, scInteger, false, false, true, false);
  // JSON is mapped as a text blob before the engine type is taken.
  set(MYSQL_TYPE_JSON, wfJson, 8, fldUNKNOWN, fldUNKNOWN, scOther, false, false, false, false);
  set(MYSQL_TYPE_NEWDECIMAL, wfDecimal, 8, fldFLOAT, fldFLOAT, scFloat, false, true, true, false);
  // ENUM and SET order by member number, not by text.
  set(MYSQL_TYPE_ENUM, wfEnum, 0, fldZSTRING, fldZSTRING, scText, false, false, false, false);
  set(MYSQL_TYPE_SET, wfSet, 0, fldZSTRING, fldZSTRING, scOther, false, false, false, false);
  for (Byte b : {MYSQL_TYPE_TINY_BLOB, MYSQL_TYPE_MEDIUM_BLOB, MYSQL_TYPE_LONG_BLOB, MYSQL_TYPE_BLOB})
    set(b, wfBlob, 8, fldBLOB, fldBLOB, scOther, false, false, false, true);
  set(MYSQL_TYPE_VAR_STRING, wfString, 0, fldZSTRING, fldZSTRING, scText, false, true, true, true);
  set(MYSQL_TYPE_STRING, wfString, 0, fldZSTRING, fldZSTRING, scText, false, true, true, true);
  set(MYSQL_TYPE_GEOMETRY, wfGeometry, 8, fldBLOB, fldBLOB, scOther, false, false, false, false);

  for (Byte s : {MYSQL_TYPE_DECIMAL, MYSQL_TYPE_VARCHAR, MYSQL_TYPE_BIT, MYSQL_TYPE_JSON})
    t[s].BinaryToText = &Bytes;
  for (int s = MYSQL_TYPE_NEWDECIMAL; s <= MYSQL_TYPE_GEOMETRY; ++s)
    t[static_cast<size_t>(s)].BinaryToText = &Bytes;
  auto codecs = [&t](Byte T, auto* Read, auto* Store) {
    t[T].BinaryToText = Read;
    if (Store != nullptr) t[T].StoreParam = Store;
  };
  using TStore = void (*)(TBytesManager&, const TParam&, const TTextCodec&);
  codecs(MYSQL_TYPE_TINY, &Tiny, &StoreTiny);
  codecs(MYSQL_TYPE_SHORT, &Short, &StoreShort);
  codecs(MYSQL_TYPE_YEAR, &Short, TStore{});
  codecs(MYSQL_TYPE_LONG, &Long, &StoreLong);
  codecs(MYSQL_TYPE_INT24, &Long, TStore{});
  codecs(MYSQL_TYPE_LONGLONG, &LongLong, &StoreLongLong);
  codecs(MYSQL_TYPE_FLOAT, &Float, TStore{});
  codecs(MYSQL_TYPE_DOUBLE, &Double, &StoreDouble);
  codecs(MYSQL_TYPE_DATE, &Date, &StoreDate);
  codecs(MYSQL_TYPE_TIMESTAMP, &DateTime, &StoreDateTime);
  codecs(MYSQL_TYPE_DATETIME, &DateTime, &StoreDateTime);
  codecs(MYSQL_TYPE_TIME, &Time, &StoreTime);
  t[MYSQL_TYPE_VAR_STRING].StoreParam = &StoreVarString;
  return t;
}

// Per engine field type: the column definition's type (with UNSIGNED), and
// the parameter's type; every row not named is no column and a DECIMAL
// parameter.
constexpr std::array<TEngineWireType, kEngineTypeCount> MakeEngineWireTypes() {
  std::array<TEngineWireType, kEngineTypeCount> t{};
  for (auto& e : t) e.ParamType = MYSQL_TYPE_DECIMAL;
  auto column = [&t](Word Engine, Byte Type, bool Unsigned) {
    t[Engine].ColumnKnown = true;
    t[Engine].ColumnType = Type;
    t[Engine].ColumnUnsigned = Unsigned;
  };
  column(fldZSTRING, MYSQL_TYPE_VAR_STRING, false);
  column(fldDATE, MYSQL_TYPE_DATE, false);
  column(fldBLOB, MYSQL_TYPE_BLOB, false);
  column(fldREF, MYSQL_TYPE_BLOB, false);
  column(fldBOOL, MYSQL_TYPE_TINY, false);
  column(fldINT16, MYSQL_TYPE_SHORT, false);
  column(fldUINT16, MYSQL_TYPE_SHORT, true);
  column(fldINT32, MYSQL_TYPE_LONG, false);
  column(fldUINT32, MYSQL_TYPE_LONG, true);
  column(fldFLOAT, MYSQL_TYPE_DOUBLE, false);
  column(fldTIME, MYSQL_TYPE_TIME, false);
  column(fldTIMESTAMP, MYSQL_TYPE_DATETIME, false);
  column(fldINT64, MYSQL_TYPE_LONGLONG, false);
  column(fldUINT64, MYSQL_TYPE_LONGLONG, true);
  for (Word e : {fldUNKNOWN, fldZSTRING, fldBLOB, fldBCD, fldBYTES, fldVARBYTES, fldCURSOR, fldARRAY,
                 fldFMTBCD})
    t[e].ParamType = MYSQL_TYPE_VAR_STRING;
  t[fldDATE].ParamType = MYSQL_TYPE_DATE;
  t[fldBOOL].ParamType = MYSQL_TYPE_TINY;
  t[fldINT16].ParamType = MYSQL_TYPE_SHORT;
  t[fldINT32].ParamType = MYSQL_TYPE_LONG;
  t[fldUINT16].ParamType = MYSQL_TYPE_LONG;
  t[fldFLOAT].ParamType = MYSQL_TYPE_DOUBLE;
  t[fldFLOATIEEE].ParamType = MYSQL_TYPE_DOUBLE;
  t[fldTIME].ParamType = MYSQL_TYPE_TIME;
  t[fldTIMESTAMP].ParamType = MYSQL_TYPE_TIMESTAMP;
  t[fldUINT32].ParamType = MYSQL_TYPE_LONGLONG;
  t[fldINT64].ParamType = MYSQL_TYPE_LONGLONG;
  t[fldDATETIME].ParamType = MYSQL_TYPE_DATETIME;
  return t;
}

}  // namespace

constinit const std::array<TWireType, 256> WireTypes = MakeWireTypes();
constinit const std::array<TEngineWireType, kEngineTypeCount> EngineWireTypes = MakeEngineWireTypes();

const TEngineWireType& EngineWireTypeOf(Integer EngineType) {
  static constexpr TEngineWireType kOther{false, 0, false, MYSQL_TYPE_DECIMAL};
  if (EngineType < 0 || static_cast<size_t>(EngineType) >= kEngineTypeCount) return kOther;
  return EngineWireTypes[static_cast<size_t>(EngineType)];
}

Word EngineTypeOf(const TParam& P) {
  const Integer t = P.DataType();
  if (t < 0 || t >= FieldTypeCount) return 0;
  return FldTypeMap[static_cast<size_t>(t)];
}

bool IsByteParam(TFieldType T) {
  switch (T) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob: return true;
    default: return false;
  }
}

bool IsUnsignedValue(const TParam& P) {
  return !P.IsNull() && (VarType(P.Value()) & varTypeMask) == varUInt64;
}

}  // namespace tarn
