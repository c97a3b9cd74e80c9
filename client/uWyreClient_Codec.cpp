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

// The string forms: DECIMAL, VARCHAR, BIT, JSON and the codes from NEWDECIMAL on.
constexpr std::array<TWireCodec, 256> MakeWireCodecs() {
  std::array<TWireCodec, 256> t{};
  for (auto& e : t) e = {&NoValue, &StoreText};
  for (Byte s : {MYSQL_TYPE_DECIMAL, MYSQL_TYPE_VARCHAR, MYSQL_TYPE_BIT, MYSQL_TYPE_JSON})
    t[s].BinaryToText = &Bytes;
  for (int s = MYSQL_TYPE_NEWDECIMAL; s <= MYSQL_TYPE_GEOMETRY; ++s)
    t[static_cast<size_t>(s)].BinaryToText = &Bytes;
  t[MYSQL_TYPE_TINY] = {&Tiny, &StoreTiny};
  t[MYSQL_TYPE_SHORT] = {&Short, &StoreShort};
  t[MYSQL_TYPE_YEAR].BinaryToText = &Short;
  t[MYSQL_TYPE_LONG] = {&Long, &StoreLong};
  t[MYSQL_TYPE_INT24].BinaryToText = &Long;
  t[MYSQL_TYPE_LONGLONG] = {&LongLong, &StoreLongLong};
  t[MYSQL_TYPE_FLOAT].BinaryToText = &Float;
  t[MYSQL_TYPE_DOUBLE] = {&Double, &StoreDouble};
  t[MYSQL_TYPE_DATE] = {&Date, &StoreDate};
  t[MYSQL_TYPE_TIMESTAMP] = {&DateTime, &StoreDateTime};
  t[MYSQL_TYPE_DATETIME] = {&DateTime, &StoreDateTime};
  t[MYSQL_TYPE_TIME] = {&Time, &StoreTime};
  t[MYSQL_TYPE_VAR_STRING].StoreParam = &StoreVarString;
  return t;
}

}  // namespace

constinit const std::array<TWireCodec, 256> WireCodecs = MakeWireCodecs();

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
