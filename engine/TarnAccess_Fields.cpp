// Field values of the cursor: the current row turned into the record buffer,
// single values moved between record-buffer slots and the dataset's field
// buffers, and the field questions of the dataset.
//
// A slot is one flag byte (1: a value follows) and the field's iLen value
// bytes. Text slots hold the bytes as the server sent them (UTF-8 in UTF-8
// mode, the connection character set's bytes otherwise), zero-terminated;
// the text becomes UTF-8 only on its way into a field buffer. Every copy into
// a slot or a field buffer is bounded by that slot or buffer.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/DataSetBase.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/ThreadSlot.h"

namespace tarn {

namespace {

// The decoded text of a value, per thread.
struct TDecodedTag;
constinit TThreadSlot<String, TDecodedTag> gDecoded;

constexpr double MSecsPerDay = 86400000.0;

template <typename T>
T Load(const void* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

template <typename T>
void Store(void* P, T V) {
  std::memcpy(P, &V, sizeof V);
}

bool IsFloatType(Word T) {
  return T == MYSQL_TYPE_DECIMAL || T == MYSQL_TYPE_FLOAT || T == MYSQL_TYPE_DOUBLE ||
         T == MYSQL_TYPE_NEWDECIMAL;
}
bool IsSmallIntType(Word T) { return T == MYSQL_TYPE_TINY || T == MYSQL_TYPE_SHORT; }
bool IsInt64Type(Word T) {
  return T == MYSQL_TYPE_LONG || T == MYSQL_TYPE_LONGLONG || T == MYSQL_TYPE_INT24 ||
         T == MYSQL_TYPE_YEAR || T == MYSQL_TYPE_BIT;
}
bool IsDateTimeType(Word T) { return T == MYSQL_TYPE_TIMESTAMP || T == MYSQL_TYPE_DATETIME; }
bool IsDateType(Word T) { return T == MYSQL_TYPE_DATE || T == MYSQL_TYPE_NEWDATE; }
bool IsTextType(Word T) {
  return T == MYSQL_TYPE_ENUM || T == MYSQL_TYPE_SET || T == MYSQL_TYPE_VAR_STRING ||
         T == MYSQL_TYPE_STRING;
}

bool IsBoolEnum(const TMySQLField& F) {
  return F.GetLocalType() == MYSQL_TYPE_ENUM && F.FDesc.iLen == 2;
}
bool IsBcd(const TMySQLField& F) { return F.FDesc.iFldType == fldFMTBCD; }
// BINARY (its bytes) and VARBINARY (a 16-bit length, then the bytes).
bool IsBytes(const TMySQLField& F) {
  return F.FDesc.iFldType == fldBYTES || F.FDesc.iFldType == fldVARBYTES;
}

// Milliseconds of the fraction of a time text ("12:00:01.5" gives 500);
// digits beyond the third are cut, as a slot keeps milliseconds.
Integer FractionMs(std::string_view Text) {
  const size_t dot = Text.rfind('.');
  if (dot == std::string_view::npos || Text.find(':') == std::string_view::npos) return 0;
  Integer ms = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t k = dot + 1 + i;
    const unsigned d = k < Text.size() ? static_cast<unsigned char>(Text[k]) - '0' : 0;
    ms = ms * 10 + static_cast<Integer>(d <= 9 ? d : 0);
  }
  return ms;
}

// Days of a date-time or time text with its milliseconds; the fraction counts
// away from zero like the time of day (a negative TIME, a day before 1899).
TDateTime WithFraction(TDateTime Days, std::string_view Text) {
  const Integer ms = FractionMs(Text);
  if (ms == 0) return Days;
  const bool negative = Days < 0 || (Days == 0 && !Text.empty() && Text[0] == '-');
  const double part = ms / MSecsPerDay;
  return negative ? Days - part : Days + part;
}

// ".fff..." with Decimals digits for the milliseconds of Days (0 to 6 digits;
// the server's digits beyond the third are zeros here).
String FractionText(TDateTime Days, Integer Decimals) {
  if (Decimals <= 0 || Decimals > 6) return String();
  const Int64 all = std::llround(std::fabs(Days) * MSecsPerDay);
  Int64 ms = all % 1000;
  String digits = std::to_string(ms + 1000).substr(1) + "000";
  return "." + digits.substr(0, static_cast<size_t>(Decimals));
}

// A decimal text with exactly Scale places.
String WithScale(String Text, Integer Scale) {
  if (Scale <= 0) return Text;
  size_t dot = Text.find('.');
  if (dot == String::npos) {
    Text += '.';
    dot = Text.size() - 1;
  }
  const size_t places = Text.size() - dot - 1;
  if (places < static_cast<size_t>(Scale)) Text.append(static_cast<size_t>(Scale) - places, '0');
  return Text;
}
bool IsBinaryText(const TMySQLField& F) { return F.FDesc.CharSetNumber == 63; }

// Characters of the dataset's text buffer for the field (its buffer holds
// 4 x that + 1 bytes): a third of the units in UTF-8 mode, where the server
// counts bytes, except for internally calculated fields.
Integer FieldBufferChars(const FLDDesc& D, bool Utf8) {
  const Integer units = static_cast<Integer>(D.iUnits1);
  return Utf8 && !D.isInternalCalc ? units / 3 : units;
}

// Text bytes a slot of the field can hold before its terminator.
size_t SlotTextCapacity(const TMySQLField& F) {
  return F.FDesc.iLen > 0 ? static_cast<size_t>(F.FDesc.iLen) - 1 : 0;
}

// The text of a slot: its bytes up to the terminator, never past the slot.
std::string_view SlotText(const TMySQLField& F, const uint8_t* Value) {
  const size_t cap = SlotTextCapacity(F);
  const void* z = std::memchr(Value, 0, cap);
  const size_t n = z != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(z) - Value) : cap;
  return std::string_view(reinterpret_cast<const char*>(Value), n);
}

// Bytes copied into a text slot (already zeroed), cut to what it holds; in
// UTF-8 mode never inside a character. Binary columns are cut anywhere.
void CopyTextToSlot(const TMySQLField& F, uint8_t* Value, std::string_view Bytes, bool Utf8) {
  const size_t cap = SlotTextCapacity(F);
  size_t n = Bytes.size();
  if (n > cap) n = Utf8 && !IsBinaryText(F) ? Utf8SafePrefixLength(Bytes, cap) : cap;
  std::memcpy(Value, Bytes.data(), n);
}

// Plain decimal text as the server writes integers ("-123", ZEROFILL's
// "00042"), up to 18 digits so that no overflow can occur; anything else
// (and a value outside Integer's range when Narrow) takes the general
// routine with its rules and errors.
bool PlainDecimal(std::string_view S, bool Narrow, Int64& Value) {
  const bool negative = !S.empty() && S[0] == '-';
  const size_t first = negative ? 1 : 0;
  const size_t digits = S.size() - first;
  if (digits == 0 || digits > 18) return false;
  UInt64 m = 0;
  for (size_t i = first; i < S.size(); ++i) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(S[i])) - '0';
    if (d > 9) return false;
    m = m * 10 + d;
  }
  if (Narrow && m > (negative ? 0x80000000u : 0x7FFFFFFFu)) return false;
  Value = negative ? -static_cast<Int64>(m) : static_cast<Int64>(m);
  return true;
}

Integer SlotInt(std::string_view S) {
  Int64 v;
  return PlainDecimal(S, true, v) ? static_cast<Integer>(v) : StrToInt(S);
}

Int64 SlotInt64(std::string_view S) {
  Int64 v;
  return PlainDecimal(S, false, v) ? v : StrToInt64(S);
}

// No sign: a '-' is refused by the general routine.
UInt64 SlotUInt64(std::string_view S) {
  Int64 v;
  return !S.empty() && S[0] != '-' && PlainDecimal(S, false, v) ? static_cast<UInt64>(v)
                                                                : StrToUInt64(S);
}

bool IsZeroFraction(std::string_view Rest) {
  if (Rest.empty()) return true;
  if (Rest[0] != '.') return false;
  for (size_t i = 1; i < Rest.size(); ++i)
    if (Rest[i] != '0') return false;
  return true;
}

// The zero dates that mdsoZeroDateAsNull reads as NULL; a DATETIME with
// fractional seconds sends its zero value with zero fractions.
bool IsZeroDate(Word LocalType, std::string_view Text) {
  if (IsDateType(LocalType)) return Text == "0000-00-00";
  if (IsDateTimeType(LocalType)) {
    constexpr std::string_view zero = "0000-00-00 00:00:00";
    return Text.substr(0, zero.size()) == zero && IsZeroFraction(Text.substr(zero.size()));
  }
  return false;
}

TTrueArray BoolTrueChars() {
  TTrueArray a;
  a.set('t');
  a.set('y');
  return a;
}

TFalseArray BoolFalseChars() {
  TFalseArray a;
  a.set('f');
  a.set('n');
  return a;
}

// Signed hours, minutes and seconds of a time in days, as the server writes
// a TIME ("-01:00:00", "838:59:59").
String TimeText(TDateTime Days) {
  Int64 ms = std::llround(Days * MSecsPerDay);
  String s;
  if (ms < 0) {
    s += '-';
    ms = -ms;
  }
  const Int64 secs = ms / 1000;
  const Int64 h = secs / 3600, m = secs / 60 % 60, sec = secs % 60;
  if (h < 10) s += '0';
  s += std::to_string(h);
  s += ':';
  if (m < 10) s += '0';
  s += std::to_string(m);
  s += ':';
  if (sec < 10) s += '0';
  s += std::to_string(sec);
  return s;
}

// The member of a Boolean ENUM that stands for Value: the one that reads as
// true (t, y) or as false (f, n).
String BoolMember(const TMySQLField& F, bool Value) {
  const String& list = F.FEnumVal;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == String::npos) end = list.size();
    const String m = list.substr(start, end - start);
    if (m.size() == 1) {
      const char c = static_cast<char>(LoCase(m[0]));
      if ((c == 't' || c == 'y') == Value && (c == 't' || c == 'y' || c == 'f' ||
          c == 'n')) return m;
    }
    start = end + 1;
  }
  return String(Value ? "Y" : "N");
}

// The text the server would send for the value in a slot. Decimals is the
// column's (-1: not known): DECIMAL keeps its scale, a date-time or a time
// its fractional digits.
std::optional<String> SlotToServerText(const TMySQLField& F, const uint8_t* Value,
                                       Integer Decimals = -1) {
  const Word t = F.GetLocalType();
  const bool isUnsigned = F.GetIsUnsigned();
  if (IsBoolEnum(F)) return F.FEnumVal.empty() ? String(Value[0] != 0 ? "Y" : "N")
                                                : BoolMember(F, Value[0] != 0);
  if (IsBcd(F)) return WithScale(BcdToStr(Load<TBcd>(Value)), static_cast<Integer>(F.FDesc.iUnits2));
  if (IsBytes(F)) {
    if (F.FDesc.iFldType == fldBYTES)
      return String(reinterpret_cast<const char*>(Value), F.FDesc.iLen);
    const size_t n = std::min<size_t>(Load<Word>(Value), F.FDesc.iLen >= 2 ? F.FDesc.iLen - 2 : 0);
    return String(reinterpret_cast<const char*>(Value) + 2, n);
  }
  if (IsTextType(t)) return String(SlotText(F, Value));
  if (t == MYSQL_TYPE_FLOAT) return ServerFloatToStr(static_cast<float>(Load<double>(Value)));
  if ((t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL) && Decimals >= 0 && Decimals <= 30) {
    // A DECIMAL held as a double is exact at its precision: its text with the column's scale.
    char buf[128];
    const auto r = std::to_chars(buf, buf + sizeof buf, Load<double>(Value), std::chars_format::fixed,
                                 static_cast<int>(Decimals));
    if (r.ec == std::errc()) return String(buf, static_cast<size_t>(r.ptr - buf));
  }
  if (IsFloatType(t)) return ServerDoubleToStr(Load<double>(Value));
  if (IsSmallIntType(t)) {
    const SmallInt v = Load<SmallInt>(Value);
    return isUnsigned ? std::to_string(static_cast<Word>(v)) : std::to_string(v);
  }
  if (t == MYSQL_TYPE_BIT) {
    // BIT as the server sends it: its bytes, the most significant first.
    const UInt64 bits = static_cast<UInt64>(Load<Int64>(Value));
    const size_t n = std::clamp<size_t>(F.FLocalSize, 1, 8);
    String s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[n - 1 - i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return s;
  }
  if (IsInt64Type(t)) {
    const Int64 v = Load<Int64>(Value);
    return isUnsigned &&
           t == MYSQL_TYPE_LONGLONG ? std::to_string(static_cast<UInt64>(v)) : std::to_string(v);
  }
  if (IsDateType(t)) return DateTimeToSqlDate(Load<double>(Value), 1);
  if (IsDateTimeType(t))
    return DateTimeToSqlDate(Load<double>(Value), 0) + FractionText(Load<double>(Value), Decimals);
  if (t == MYSQL_TYPE_TIME)
    return TimeText(Load<double>(Value)) + FractionText(Load<double>(Value), Decimals);
  return std::nullopt;
}

}  // namespace

// ---- module functions -----------------------------------------------------------------------

Word AdjustNativeField(TMySQLField* Field, const uint8_t* Slot, Pointer Dest, bool& IsBlank,
                       bool Utf8, const TTextCodec* Codec) {
  if (Slot[0] == 0) {
    IsBlank = true;
    return 0;
  }
  IsBlank = false;
  const uint8_t* v = Slot + 1;
  const Word t = Field->GetLocalType();
  Word result = 0;
  try {
    if (IsBcd(*Field)) {
      std::memcpy(Dest, v, sizeof(TBcd));
    } else if (IsBytes(*Field)) {
      std::memcpy(Dest, v, Field->FDesc.iLen);
    } else if (IsFloatType(t)) {
      std::memcpy(Dest, v, 8);
    } else if (IsSmallIntType(t)) {
      std::memcpy(Dest, v, 2);
    } else if (IsInt64Type(t)) {
      std::memcpy(Dest, v, 8);
    } else if (IsDateTimeType(t)) {
      Store<double>(Dest, TimeStampToMSecs(DateTimeToTimeStamp(Load<double>(v))));
    } else if (IsDateType(t)) {
      Store<Int64>(Dest, DateTimeToTimeStamp(Load<double>(v)).Date);
    } else if (t == MYSQL_TYPE_TIME) {
      // Signed milliseconds straight from the days: a TIME below zero or
      // beyond 24 hours keeps its sign and its days.
      Store<Int64>(Dest, std::llround(Load<double>(v) * MSecsPerDay));
    } else if (IsBoolEnum(*Field)) {
      Store<SmallInt>(Dest, v[0] != 0 ? 1 : 0);
    } else if (IsTextType(t)) {
      const Integer chars = FieldBufferChars(Field->FDesc, Utf8);
      const size_t cap = static_cast<size_t>(TextBufferSize(chars)) - 1;
      auto* d = static_cast<uint8_t*>(Dest);
      if (IsBinaryText(*Field)) {
        // Raw bytes, zeros included: a binary value is never decoded.
        const size_t n = std::min(cap, SlotTextCapacity(*Field));
        std::memcpy(d, v, n);
        std::memset(d + n, 0, cap + 1 - n);
      } else {
        std::string_view text = SlotText(*Field, v);
        String& decoded = gDecoded.Get();  // keeps its capacity from row to row
        if (!Utf8 && Codec != nullptr) {
          const size_t same = UndecodedPrefix(*Codec, text);
          if (same < text.size()) {
            decoded.assign(text.substr(0, same));
            Codec->DecodeAppend(reinterpret_cast<const uint8_t*>(text.data()) + same,
                                text.size() - same, decoded);
            text = decoded;
          }
        }
        // No more bytes than characters allowed: nothing to cut.
        if (text.size() <= static_cast<size_t>(std::max<Integer>(chars, 0))) {
          std::memcpy(d, text.data(), text.size());
          std::memset(d + text.size(), 0, cap + 1 - text.size());
        } else {
          WriteTextBuffer(Dest, chars, String(text));
        }
      }
    } else {
      result = 1;
    }
  } catch (const EConvertError&) {
    // A moment outside the time stamp's years reads as blank.
    result = 1;
  }
  if (result == 1) IsBlank = true;
  return result;
}

Word AdjustFrameworkField(TMySQLField* Field, const void* Src, uint8_t* Slot, bool Utf8,
                          const TTextCodec* Codec, bool Whole) {
  const size_t len = static_cast<size_t>(Field->FDesc.iLen);
  const Word t = Field->GetLocalType();
  if (IsTextType(t) && !IsBcd(*Field) && !IsBytes(*Field) && !IsBoolEnum(*Field)) {
    // The slot holds the connection's bytes, which may be more than the
    // buffer's characters allow for: measured before the slot changes.
    const String text = ReadTextBuffer(Src, FieldBufferChars(Field->FDesc, Utf8));
    TBytes encoded;
    if (!IsBinaryText(*Field) && !Utf8 && Codec != nullptr) encoded = Codec->Encode(text);
    const std::string_view bytes =
        encoded.empty() ? std::string_view(text)
                        : std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (Whole && bytes.size() > SlotTextCapacity(*Field)) return 1;
    std::memset(Slot, 0, len + 1);
    Slot[0] = 1;
    CopyTextToSlot(*Field, Slot + 1, bytes, Utf8);
    return 0;
  }
  std::memset(Slot, 0, len + 1);
  Slot[0] = 1;
  uint8_t* v = Slot + 1;
  if (IsBcd(*Field)) {
    std::memcpy(v, Src, sizeof(TBcd));
  } else if (IsBytes(*Field)) {
    std::memcpy(v, Src, len);
    if (Field->FDesc.iFldType == fldVARBYTES && len >= 2) {
      // A length beyond the slot is cut to it.
      const Word n = Load<Word>(v);
      if (n > len - 2) Store<Word>(v, static_cast<Word>(len - 2));
    }
  } else if (IsFloatType(t)) {
    std::memcpy(v, Src, 8);
  } else if (IsSmallIntType(t)) {
    std::memcpy(v, Src, 2);
  } else if (IsInt64Type(t)) {
    std::memcpy(v, Src, 8);
  } else if (IsDateTimeType(t)) {
    const double ms = std::round(Load<double>(Src));
    Store<double>(v, TimeStampToDateTime(MSecsToTimeStamp(ms)));
  } else if (IsDateType(t)) {
    TTimeStamp ts;
    ts.Date = static_cast<Integer>(Load<Int64>(Src));
    ts.Time = 0;
    Store<double>(v, TimeStampToDateTime(ts));
  } else if (t == MYSQL_TYPE_TIME) {
    Store<double>(v, static_cast<double>(Load<Int64>(Src)) / MSecsPerDay);
  } else if (IsBoolEnum(*Field)) {
    v[0] = Load<SmallInt>(Src) != 0 ? 1 : 0;
  }
  return 0;
}

size_t UndecodedPrefix(const TTextCodec& Codec, std::string_view Text) {
  // Found out once per codec (codecs live as long as the program) by
  // decoding the ASCII bytes themselves; the answer rides in bit 0 of the
  // codec's address, so that threads share it without a lock.
  static std::atomic<std::uintptr_t> known{0};
  const auto self = reinterpret_cast<std::uintptr_t>(&Codec);
  std::uintptr_t k = known.load(std::memory_order_relaxed);
  if ((k & ~std::uintptr_t(1)) != self) {
    uint8_t ascii[128];
    for (int i = 0; i < 128; ++i) ascii[i] = static_cast<uint8_t>(i);
    String out;
    Codec.DecodeAppend(ascii, sizeof ascii, out);
    const bool kept = out.size() == sizeof ascii &&
        std::memcmp(out.data(), ascii, sizeof ascii) == 0;
    k = self | (kept ? 1 : 0);
    known.store(k, std::memory_order_relaxed);
  }
  if ((k & 1) == 0) return 0;
  size_t n = 0;
  for (uint64_t w; n + 8 <= Text.size(); n += 8) {
    std::memcpy(&w, Text.data() + n, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  while (n < Text.size() && static_cast<unsigned char>(Text[n]) < 0x80) ++n;
  return n;
}

String GetFldName(TMySQLField* Field, Integer /*n*/) {
  return QuoteIdentifier(Field->GetFieldName());
}


// ---- the cursor's field access ---------------------------------------------------------------

bool TNativeDataSet::TextIsUtf8() {
  const TMysqlResult* r = FStatement.get();
  if (r != nullptr && r->FHandle != nullptr) return r->FHandle->GetUtf8Used();
  return FConnect != nullptr && FConnect->GetUtf8Used();
}

const TTextCodec* TNativeDataSet::TextCodec() {
  const TMysqlResult* r = FStatement.get();
  if (r != nullptr && r->FHandle != nullptr) return &r->FHandle->GetCodec();
  if (FConnect != nullptr && FConnect->FHandle) return &FConnect->FHandle->GetCodec();
  return nullptr;
}

TMySQLField* TNativeDataSet::FieldOf(Integer FieldNo) {
  TMysqlResult* r = FStatement.get();
  if (r == nullptr) throw EMySQLException::Status(DBIERR_INVALIDRECSTRUCT);
  return r->FFieldDescs->GetField(FieldNo);
}

void TNativeDataSet::InternalReadBuffer() {
  auto* buf = static_cast<uint8_t*>(FCurrentBuffer);
  TMysqlResult* r = FStatement.get();
  if (buf == nullptr || r == nullptr) {
    FCurrentBuffer = nullptr;
    return;
  }
  const bool utf8 = TextIsUtf8();
  const bool zeroDateAsNull =
      FConnect != nullptr && FConnect->FDatasetOptions.Contains(mdsoZeroDateAsNull);
  static const TTrueArray trueChars = BoolTrueChars();
  static const TFalseArray falseChars = BoolFalseChars();
  // The buffer is forgotten whatever happens: it belongs to the dataset.
  struct Forget {
    TNativeDataSet* Self;
    ~Forget() { Self->FCurrentBuffer = nullptr; }
  } forget{this};

  const Integer count = r->fFieldsCount;
  uint8_t* const* row = r->CurrentRow();
  for (Integer i = 0; i < count; ++i) {
    TMySQLField* f = r->FFieldDescs->GetField(i + 1);
    f->SetBuffer(buf);
    f->SetChanged(false);
    const uint8_t* value = r->FieldValue(row, i);
    bool isNull = value == nullptr;
    uint8_t* area = f->FieldValue();
    const size_t size = static_cast<size_t>(f->FDesc.iLen);
    const Word t = f->GetLocalType();
    const std::string_view raw =
        isNull ? std::string_view()
               : std::string_view(reinterpret_cast<const char*>(value + 4), ReadInt32(value));
    if (!isNull && zeroDateAsNull && IsZeroDate(t, raw)) isNull = true;
    f->SetNull(isNull);
    std::memset(area, 0, size + 1);
    // Blob data stays in the row; the slot only says that nothing was written.
    if (isNull || f->FDesc.iFldType == fldBLOB) continue;

    uint8_t* v = area + 1;
    if (IsBcd(*f)) {
      Store<TBcd>(v, StrToBcd(String(raw)));
    } else if (IsBytes(*f)) {
      if (f->FDesc.iFldType == fldBYTES) {
        std::memcpy(v, raw.data(), std::min<size_t>(raw.size(), size));
      } else {
        const size_t n = std::min<size_t>(raw.size(), size >= 2 ? size - 2 : 0);
        Store<Word>(v, static_cast<Word>(n));
        std::memcpy(v + 2, raw.data(), n);
      }
    } else if (IsFloatType(t)) {
      Store<double>(v, StrToSQLFloat(raw));
    } else if (IsSmallIntType(t)) {
      Store<SmallInt>(v, static_cast<SmallInt>(SlotInt(raw)));
    } else if (t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_YEAR) {
      Store<Int64>(v, f->GetIsUnsigned() ? SlotInt64(raw) : static_cast<Int64>(SlotInt(raw)));
    } else if (t == MYSQL_TYPE_LONGLONG) {
      // BIGINT UNSIGNED keeps its bit pattern.
      Store<Int64>(v, f->GetIsUnsigned() ? static_cast<Int64>(SlotUInt64(raw)) : SlotInt64(raw));
    } else if (t == MYSQL_TYPE_TIMESTAMP) {
      Store<double>(v, WithFraction(SQLTimeStampToDateTime(String(raw)), raw));
    } else if (t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME) {
      Store<double>(v, WithFraction(SqlDateToDateTime(raw), raw));
    } else if (t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE) {
      Store<double>(v, SqlDateToDateTime(raw));
    } else if (t == MYSQL_TYPE_BIT) {
      const Integer n = static_cast<Integer>(std::min<size_t>(raw.size(), 8));
      Store<Int64>(v, SqlBITToInt64(value + 4, n));
    } else if (IsBoolEnum(*f)) {
      v[0] = StrToBool(trueChars, falseChars, String(raw)) ? 1 : 0;
    } else if (IsTextType(t)) {
      CopyTextToSlot(*f, v, raw, utf8);
    }
    area[0] = 1;
  }
}

void TNativeDataSet::GetField(Word FieldNo, Pointer RecBuff, Pointer Dest, bool& IsBlank) {
  if (RecBuff == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  TMySQLField* f = FieldOf(FieldNo);
  if (Dest != nullptr) {
    NativeToFramework(f, RecBuff, Dest, IsBlank);  // binds the buffer itself
  } else {
    f->SetBuffer(static_cast<uint8_t*>(RecBuff));
    IsBlank = f->GetNull();
  }
}

void TNativeDataSet::PutField(Word FieldNo, Pointer RecBuff, Pointer Src) {
  if (RecBuff == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  TMySQLField* f = FieldOf(FieldNo);
  f->SetBuffer(static_cast<uint8_t*>(RecBuff));
  if (Src == nullptr) {
    // NULL empties the slot as a read of NULL does: the flag byte is what
    // FieldVal and the key searches look at, and a blob's written stream
    // must not come back in a later partial write.
    if (f->FDesc.iFldType == fldBLOB)
      FreeBlob(RecBuff, FieldNo);
    else
      std::memset(f->FieldValue(), 0, static_cast<size_t>(f->FDesc.iLen) + 1);
  }
  FrameworkToNative(f, RecBuff, Src);
  if (f->FDesc.isInternalCalc && f->FDesc.iFldType != fldBLOB) {
    // The row keeps the value as the server would have sent it, so that the
    // next read of the row converts it like any other column.
    TMysqlResult* r = FStatement.get();
    uint8_t** row = r->CurrentRow();
    const Integer col = FieldNo - 1;
    if (row != nullptr && col >= 0 && col < r->fFieldsCount) {
      std::optional<String> text;
      if (Src != nullptr) text = SlotToServerText(*f, f->FieldValue() + 1);
      if (text) {
        uint8_t* block = nullptr;
        static const uint8_t empty = 0;
        AllocPByte(text->empty() ? &empty : reinterpret_cast<const uint8_t*>(text->data()), block,
                   static_cast<NativeInt>(text->size()), true, &r->Allocator());
        if (block == nullptr) throw std::bad_alloc();
        row[col] = block;
      } else {
        row[col] = nullptr;
      }
      r->fLengthsRead = false;
    }
  }
  f->SetChanged(true);
  f->SetNull(Src == nullptr);
}

void TNativeDataSet::NativeToFramework(TMySQLField* Field, Pointer RecBuff, Pointer Dest,
                                       bool& IsBlank) {
  if (RecBuff == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  Field->SetBuffer(static_cast<uint8_t*>(RecBuff));
  IsBlank = Field->GetNull();
  if (!IsBlank && Dest != nullptr) {
    // Only text asks how the slot's bytes are held.
    const bool text = IsTextType(Field->GetLocalType());
    AdjustNativeField(Field, Field->FieldValue(), Dest, IsBlank, text && TextIsUtf8(),
                      text ? TextCodec() : nullptr);
  }
}

void TNativeDataSet::FrameworkToNative(TMySQLField* Field, Pointer /*RecBuff*/, Pointer Src) {
  if (Src != nullptr &&
      AdjustFrameworkField(Field, Src, Field->FieldValue(), TextIsUtf8(), TextCodec(), FWholeText) != 0)
    throw EMySQLException::Status(
        DBIERR_INVALIDPARAM,
        Format(SFieldTooLongForColumn, Field->GetFieldName()));
}

void TNativeDataSet::GetFieldDescs(FLDDesc* pFlds) {
  if (pFlds == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) pFlds[i - 1] = FieldOf(i)->FDesc;
}

void TNativeDataSet::GetVchkDesc(Word FieldNo, VCHKDesc* pVchk) {
  if (pVchk == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  *pVchk = FieldOf(FieldNo)->FValCheck;
}

void TNativeDataSet::LoadProperties(RECProps* /*pRecProps*/) {}

TMySQLFields* TNativeDataSet::GetNativeFields() {
  TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->FFieldDescs.get() : nullptr;
}

Integer TNativeDataSet::FieldCount() {
  const TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->fFieldsCount : 0;
}

TMySQLFieldDef* TNativeDataSet::GetFieldInfo(Integer Index) {
  TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->FieldDef(Index) : nullptr;
}

String TNativeDataSet::FieldName(Integer Index) {
  const TMySQLFieldDef* d = GetFieldInfo(Index);
  return d != nullptr ? d->Name : String();
}

Integer TNativeDataSet::FieldType(Integer Index) {
  const TMySQLFieldDef* d = GetFieldInfo(Index);
  return d != nullptr ? d->FieldType : 0;
}

Integer TNativeDataSet::FieldDecimals(Integer Index) {
  const TMySQLFieldDef* d = GetFieldInfo(Index);
  return d != nullptr ? static_cast<Integer>(d->Decimals) : 0;
}

Integer TNativeDataSet::FieldMaxSize(Integer Index) {
  const TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->FieldMaxSize(Index) : 0;
}

Integer TNativeDataSet::FieldSize(Integer Index) {
  TMysqlResult* r = FStatement.get();
  if (r == nullptr || Index < 0 || Index >= r->fFieldsCount) return 0;
  r->SetHasLengths(true);
  return static_cast<Integer>(r->FieldLength(Index));
}

bool TNativeDataSet::FieldIsNull(Integer Index) {
  const TMysqlResult* r = FStatement.get();
  return r == nullptr || r->FieldValue(Index) == nullptr;
}

Integer TNativeDataSet::FieldIndex(const String& Name) {
  const Integer count = FieldCount();
  for (Integer i = 0; i < count; ++i)
    if (FieldName(i) == Name) return i;
  // The dataset names a repeated column "name_1", "name_2", ...: the suffix
  // N picks the (N + 1)-th column of that name.
  const size_t us = Name.rfind('_');
  if (us == String::npos || us == 0) return -1;
  const String base = Name.substr(0, us);
  const String digits = Name.substr(us + 1, 10);
  const Int64 n = StrToInt64Def(digits, 0) + 1;
  if (n < 2) return -1;
  Int64 seen = 0;
  for (Integer i = 0; i < count; ++i)
    if (FieldName(i) == base && ++seen == n) return i;
  return -1;
}

String TNativeDataSet::GetFieldOrigin(const String& FieldName) {
  const TMysqlResult* r = FStatement.get();
  if (r == nullptr) return String();
  for (const TMySQLFieldDef& d : r->fFields) {
    if (!SameText(d.Name, FieldName)) continue;
    return d.org_table.empty() ? d.org_name : d.org_table + "." + d.org_name;
  }
  return String();
}

String TNativeDataSet::SlotVal(Word FieldNo, const uint8_t* Slot, bool Quote, bool& IsNull,
                               bool Escape) {
  TMySQLField* f = FieldOf(FieldNo);
  IsNull = Slot == nullptr || Slot[0] == 0;
  String text;
  if (!IsNull) {
    const TMySQLFieldDef* def = FStatement->FieldDef(FieldNo - 1);
    const Integer decimals = def != nullptr ? static_cast<Integer>(def->Decimals) : -1;
    if (std::optional<String> t = SlotToServerText(*f, Slot + 1, decimals)) text = std::move(*t);
    // Texts are UTF-8 like the rows the searches decode.
    if (IsTextType(f->GetLocalType()) && !IsBinaryText(*f) && !TextIsUtf8()) {
      if (const TTextCodec* codec = TextCodec())
        text = codec->Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
  }
  const Word t = f->GetLocalType();
  if (Quote && !IsNull && (IsBytes(*f) || (IsTextType(t) && IsBinaryText(*f)) ||
      t == MYSQL_TYPE_BIT)) {
    // Bytes as a hexadecimal literal: exact whatever the connection's character set.
    static const char hex[] = "0123456789ABCDEF";
    String lit = "X'";
    for (unsigned char c : text) {
      lit += hex[c >> 4];
      lit += hex[c & 15];
    }
    return lit + "'";
  }
  // An exact decimal stays a number: against a string the server compares as doubles.
  if (Quote && !IsNull && IsBcd(*f)) return text;
  if (Escape) text = EscapeStr(text, FConnect != nullptr && FConnect->NoBackslashEscapes());
  if (Quote) text = "'" + text + "'";
  return text;
}

String TNativeDataSet::FieldVal(Word FieldNo, Pointer Buffer, bool Quote, bool& IsNull,
                                bool Escape) {
  if (Buffer == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  TMySQLField* f = FieldOf(FieldNo);
  f->SetBuffer(static_cast<uint8_t*>(Buffer));
  return SlotVal(FieldNo, f->FieldValue(), Quote, IsNull, Escape);
}

bool TNativeDataSet::FieldValExact(Word FieldNo) {
  const TMySQLFieldDef* def = FStatement ? FStatement->FieldDef(FieldNo - 1) : nullptr;
  if (def == nullptr) return false;
  const Integer t = def->FieldType;
  return !((t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME) &&
         def->Decimals > 3);
}

const char* TNativeDataSet::GetDefault(const char* FieldName) {
  TMysqlResult* r = FStatement.get();
  if (r == nullptr || FTableName.empty() || FieldName == nullptr) return nullptr;
  // A query's table name is its statement's, as written there.
  const String table = isQuery ? FTableName : QualifiedTableName();
  const TMySQLDescribeCacheItem* item = r->GetDescribeItem(table, FieldName);
  if (item == nullptr || item->DefaultIsNull) return nullptr;
  return item->Default.c_str();
}

}  // namespace tarn
