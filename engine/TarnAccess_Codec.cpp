// The value codecs: one entry of conversions per wire type (see
// TarnAccess_Codec.h). A slot is one flag byte (1: a value follows) and the
// field's iLen value bytes. Text slots hold the bytes as the server sent them
// (UTF-8 in UTF-8 mode, the connection character set's bytes otherwise)
// after their length, since a zero byte is data; the text becomes UTF-8 only
// on its way into a field buffer. Every copy into a slot or a field buffer is
// bounded by that slot or buffer.
#include "engine/TarnAccess_Codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/DataSetBase.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/ThreadSlot.h"

namespace tarn {

namespace {

// The decoded text of a value, per thread.
struct TDecodedTag;
constinit TThreadSlot<String, TDecodedTag> gDecoded;

constexpr double MSecsPerDayF = 86400000.0;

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

// ---- helpers of the conversions

// Text bytes a slot of the field can hold after its length.
size_t SlotTextCapacity(const TMySQLField& F) {
  const size_t len = F.FDesc.iLen, width = SlotTextLengthBytes(F);
  return len > width ? len - width : 0;
}

// Bytes copied into a text slot (already zeroed) after their length, cut to
// what it holds; in UTF-8 mode never inside a character. Binary columns are
// cut anywhere.
void CopyTextToSlot(const TMySQLField& F, uint8_t* Value, std::string_view Bytes, bool Utf8) {
  const size_t cap = SlotTextCapacity(F), width = SlotTextLengthBytes(F);
  if (F.FDesc.iLen < width) return;
  size_t n = Bytes.size();
  if (n > cap) n = Utf8 && !IsBinaryText(F) ? Utf8SafePrefixLength(Bytes, cap) : cap;
  if (width == 4)
    Store<Cardinal>(Value, static_cast<Cardinal>(n));
  else
    Store<Word>(Value, static_cast<Word>(n));
  if (n > 0) std::memcpy(Value + width, Bytes.data(), n);
}

// The slot emptied with its flag set: the value bytes follow.
uint8_t* ClearSlot(const TMySQLField& F, uint8_t* Slot) {
  std::memset(Slot, 0, static_cast<size_t>(F.FDesc.iLen) + 1);
  Slot[0] = 1;
  return Slot + 1;
}

// The magnitude of plain decimal text as the server writes integers ("-123",
// ZEROFILL's "00042"): an optional '-', then up to 20 digits, read in one
// pass with an overflow check; false for anything else (empty text, a '+', a
// space, more digits, a magnitude beyond 64 bits), which the general routine
// reads with its own rules and errors.
bool PlainMagnitude(std::string_view S, bool& Negative, UInt64& Magnitude) {
  Negative = !S.empty() && S[0] == '-';
  const size_t first = Negative ? 1 : 0;
  const size_t digits = S.size() - first;
  if (digits == 0 || digits > 20) return false;
  UInt64 m = 0;
  for (size_t i = first; i < S.size(); ++i) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(S[i])) - '0';
    if (d > 9) return false;
    m = m * 10 + d;
  }
  // Twenty digits fit only below 2^64, which begins with a 1: a sum that
  // wrapped is then below 10^19 (leading zeros take the general routine).
  if (digits == 20 && (S[first] != '1' || m < 10000000000000000000ULL)) return false;
  Magnitude = m;
  return true;
}

Integer SlotInt(std::string_view S) {
  bool negative;
  UInt64 m;
  if (PlainMagnitude(S, negative, m) && m <= (negative ? 0x80000000u : 0x7FFFFFFFu))
    return negative ? static_cast<Integer>(-static_cast<Int64>(m)) : static_cast<Integer>(m);
  return StrToInt(S);
}

Int64 SlotInt64(std::string_view S) {
  bool negative;
  UInt64 m;
  constexpr UInt64 top = UInt64(1) << 63;
  if (PlainMagnitude(S, negative, m) && m <= (negative ? top : top - 1))
    return negative ? static_cast<Int64>(UInt64(0) - m) : static_cast<Int64>(m);
  return StrToInt64(S);
}

// No sign: a '-' is refused by the general routine.
UInt64 SlotUInt64(std::string_view S) {
  bool negative;
  UInt64 m;
  if (PlainMagnitude(S, negative, m) && !negative) return m;
  return StrToUInt64(S);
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

// Days with the milliseconds of a fraction added; the fraction counts away
// from zero like the time of day (a negative TIME, a day before 1899).
TDateTime AddFraction(TDateTime Days, Integer Ms, bool NegativeText) {
  if (Ms == 0) return Days;
  const bool negative = Days < 0 || (Days == 0 && NegativeText);
  const double part = Ms / MSecsPerDayF;
  return negative ? Days - part : Days + part;
}

TDateTime WithFraction(TDateTime Days, std::string_view Text) {
  return AddFraction(Days, FractionMs(Text), !Text.empty() && Text[0] == '-');
}

// The parts of the server's date-time text "yyyy-mm-dd hh:nn:ss" with an
// optional fraction of 1 to 6 digits; false for any other text.
struct TDateTimeParts {
  Word Year, Month, Day, Hour, Minute, Second;
  Integer Ms;  // the fraction's first three digits
};

[[gnu::always_inline]] inline bool TwoDigits(const char* P, Word& V) {
  const unsigned a = static_cast<unsigned char>(P[0]) - '0',
                 b = static_cast<unsigned char>(P[1]) - '0';
  if (a > 9 || b > 9) return false;
  V = static_cast<Word>(a * 10 + b);
  return true;
}

[[gnu::always_inline]] inline bool SplitDateTime(std::string_view S, TDateTimeParts& P) {
  if (S.size() < 19 || S.size() == 20 || S.size() > 26) return false;
  const char* s = S.data();
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  Word hi, lo;
  if (!TwoDigits(s, hi) || !TwoDigits(s + 2, lo)) return false;
  P.Year = static_cast<Word>(hi * 100 + lo);
  if (!TwoDigits(s + 5, P.Month) || !TwoDigits(s + 8, P.Day) || !TwoDigits(s + 11, P.Hour) ||
      !TwoDigits(s + 14, P.Minute) || !TwoDigits(s + 17, P.Second))
    return false;
  P.Ms = 0;
  if (S.size() > 19) {
    if (s[19] != '.') return false;
    for (size_t i = 20; i < S.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(s[i]) - '0';
      if (d > 9) return false;
      if (i < 23) P.Ms = P.Ms * 10 + static_cast<Integer>(d);
    }
    for (size_t i = S.size(); i < 23; ++i) P.Ms *= 10;
  }
  return true;
}

// The time of day of the parts in days, as the general routines compute it.
TDateTime ClockDays(const TDateTimeParts& P) {
  return static_cast<double>(P.Hour * 3600 + P.Minute * 60 + P.Second) /
         static_cast<double>(SecsPerDay);
}

// A DATETIME's text in days, straight from its digits; the general routine
// (with its errors) for any other text.
TDateTime DateTimeTextDays(std::string_view Text) {
  TDateTimeParts p;
  TDateTime date = 0;
  if (!SplitDateTime(Text, p) || p.Hour > 23 || p.Minute > 59 || p.Second > 59 ||
      (p.Year >= 1 && p.Month >= 1 && p.Day >= 1 && !TryEncodeDate(p.Year, p.Month, p.Day, date)))
    return WithFraction(SqlDateToDateTime(Text), Text);
  const TDateTime t = ClockDays(p);
  return AddFraction(date < 0 ? date - t : date + t, p.Ms, false);
}

// A TIMESTAMP's text in days: an impossible moment is day 0.
TDateTime TimeStampTextDays(std::string_view Text) {
  TDateTimeParts p;
  if (!SplitDateTime(Text, p)) return WithFraction(SQLTimeStampToDateTime(String(Text)), Text);
  TDateTime date = 0, time = 0;
  TDateTime base = 0;
  if (TryEncodeDate(p.Year, p.Month, p.Day, date) &&
      TryEncodeTime(p.Hour, p.Minute, p.Second, 0, time))
    base = date < 0 ? date - time : date + time;
  return AddFraction(base, p.Ms, false);
}

// The slot values of the fixed-width codecs, which the conversion on
// arrival shares with them.
double RealSlot(std::string_view Text) { return StrToSQLFloat(Text); }
Int64 IntSlot(std::string_view Text, bool Unsigned) {
  return Unsigned ? SlotInt64(Text) : static_cast<Int64>(SlotInt(Text));
}
// UNSIGNED keeps its bit pattern.
Int64 BigSlot(std::string_view Text, bool Unsigned) {
  return Unsigned ? static_cast<Int64>(SlotUInt64(Text)) : SlotInt64(Text);
}
TDateTime DateTextDays(std::string_view Text) { return SqlDateToDateTime(Text); }
TDateTime TimeTextDays(std::string_view Text) { return WithFraction(SqlDateToDateTime(Text), Text); }

// ".fff..." with Decimals digits for the milliseconds of Days (0 to 6 digits;
// the server's digits beyond the third are zeros here).
String FractionText(TDateTime Days, Integer Decimals) {
  if (Decimals <= 0 || Decimals > 6) return String();
  const Int64 all = std::llround(std::fabs(Days) * MSecsPerDayF);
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

// Signed hours, minutes and seconds of a time in days, as the server writes
// a TIME ("-01:00:00", "838:59:59").
String TimeText(TDateTime Days) {
  Int64 ms = std::llround(Days * MSecsPerDayF);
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

// ---- literal helpers

[[noreturn]] void RaiseNoSQLForm(const TMySQLField& F) {
  throw EMySQLException::Status(
      DBIERR_INVALIDPARAM,
      Format("Field \"%s\" holds a number that SQL cannot write", F.GetFieldName()));
}

[[noreturn]] void RaiseNotWritableType(const TMySQLField& F) {
  throw EMySQLException::Status(
      DBIERR_NOTSUPPORTED,
      Format("Field \"%s\" has a type that cannot be written", F.GetFieldName()));
}

// Fixed notation with Decimals digits, never an exponent (a DECIMAL column).
String FixedText(double V, Integer Decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed,
                         std::max<Integer>(Decimals, 0));
  return r.ec == std::errc() ? String(buf, r.ptr) : SQLFloatToStr(V);
}

// ".zzz" of a moment's milliseconds when the column keeps fractions.
String Fraction(Int64 MSecs, Cardinal Decimals) {
  if (Decimals == 0) return String();
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(MSecs % 1000));
  return buf;
}

String DateTimeLiteral(double Days, Cardinal Decimals) {
  // Rounded to the millisecond first, so that 10:00:00.4999999 is .500.
  const double rounded = std::round(Days * MSecsPerDayF) / MSecsPerDayF;
  const String base = DateTimeToSqlDate(rounded, 0);
  Word h, m, s, ms;
  DecodeTime(rounded, h, m, s, ms);
  return base + Fraction(ms, Decimals);
}

// Signed hours (beyond 24 too), minutes and seconds, as the server writes a TIME.
String TimeLiteral(double Days, Cardinal Decimals) {
  Int64 ms = std::llround(Days * MSecsPerDayF);
  String s;
  if (ms < 0) {
    s += '-';
    ms = -ms;
  }
  const Int64 secs = ms / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return s + buf + Fraction(ms, Decimals);
}


// ---- the codecs, one namespace-scope set of functions per slot form ----

// No slot value: NULL's type, blobs (their data stays in the row) and codes
// the server does not send in rows.
struct NoneCodec {
  static void FromText(const TMySQLField&, uint8_t*, std::string_view, bool) {}
  static bool ToFramework(const TMySQLField&, const uint8_t*, Pointer, bool, const TTextCodec*) {
    return false;
  }
  static Word FromFramework(const TMySQLField& F, const void*, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    ClearSlot(F, Slot);
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t*, Integer) {
    return std::nullopt;
  }
  static String Literal(const TMySQLField& F, const uint8_t*, const TLiteralContext&) {
    RaiseNotWritableType(F);
  }
};

// A slot that the framework buffer holds byte for byte.
template <size_t N>
struct CopyCodec : NoneCodec {
  static bool ToFramework(const TMySQLField&, const uint8_t* V, Pointer Dest, bool,
                          const TTextCodec*) {
    std::memcpy(Dest, V, N);
    return true;
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    std::memcpy(ClearSlot(F, Slot), Src, N);
    return 0;
  }
};

// A number in an 8-byte double: DECIMAL narrow enough, FLOAT, DOUBLE.
struct RealCodec : CopyCodec<8> {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<double>(V, RealSlot(Text));
  }
};

struct DecimalCodec : RealCodec {
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer Decimals) {
    if (Decimals >= 0 && Decimals <= 30) {
      // A DECIMAL held as a double is exact at its precision: its text with the column's scale.
      char buf[128];
      const auto r = std::to_chars(buf, buf + sizeof buf, Load<double>(V), std::chars_format::fixed,
                                   static_cast<int>(Decimals));
      if (r.ec == std::errc()) return String(buf, static_cast<size_t>(r.ptr - buf));
    }
    return ServerDoubleToStr(Load<double>(V));
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    const double d = Load<double>(V);
    if (!std::isfinite(d)) RaiseNoSQLForm(F);
    return FixedText(d, static_cast<Integer>(C.Decimals));
  }
};

struct FloatCodec : RealCodec {
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer) {
    return ServerFloatToStr(static_cast<float>(Load<double>(V)));
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext&) {
    const double d = Load<double>(V);
    if (!std::isfinite(d)) RaiseNoSQLForm(F);
    return ServerFloatToStr(static_cast<float>(d));
  }
};

struct DoubleCodec : RealCodec {
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer) {
    return ServerDoubleToStr(Load<double>(V));
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext&) {
    const double d = Load<double>(V);
    if (!std::isfinite(d)) RaiseNoSQLForm(F);
    return SQLFloatToStr(d);
  }
};

// TINYINT and SMALLINT in a 16-bit slot.
struct SmallCodec : CopyCodec<2> {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<SmallInt>(V, static_cast<SmallInt>(SlotInt(Text)));
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    const SmallInt v = Load<SmallInt>(V);
    return F.GetIsUnsigned() ? std::to_string(static_cast<Word>(v)) : std::to_string(v);
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext&) {
    const SmallInt i = Load<SmallInt>(V);
    return F.GetIsUnsigned() ? std::to_string(static_cast<Word>(i)) : std::to_string(i);
  }
};

// The 64-bit slot of the wider integers.
struct WideCodec : CopyCodec<8> {
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer) {
    return std::to_string(Load<Int64>(V));
  }
  static String Literal(const TMySQLField&, const uint8_t* V, const TLiteralContext&) {
    return std::to_string(Load<Int64>(V));
  }
};

// INT, MEDIUMINT and YEAR.
struct IntCodec : WideCodec {
  static void FromText(const TMySQLField& F, uint8_t* V, std::string_view Text, bool) {
    Store<Int64>(V, IntSlot(Text, F.GetIsUnsigned()));
  }
};

// BIGINT; UNSIGNED keeps its bit pattern.
struct BigCodec : WideCodec {
  static void FromText(const TMySQLField& F, uint8_t* V, std::string_view Text, bool) {
    Store<Int64>(V, BigSlot(Text, F.GetIsUnsigned()));
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    const Int64 v = Load<Int64>(V);
    return F.GetIsUnsigned() ? std::to_string(static_cast<UInt64>(v)) : std::to_string(v);
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    return *ServerText(F, V, static_cast<Integer>(C.Decimals));
  }
};

// BIT: its bytes, the most significant first, as a 64-bit pattern.
struct BitCodec : WideCodec {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    const Integer n = static_cast<Integer>(std::min<size_t>(Text.size(), 8));
    Store<Int64>(V, SqlBITToInt64(reinterpret_cast<const uint8_t*>(Text.data()), n));
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    const UInt64 bits = static_cast<UInt64>(Load<Int64>(V));
    const size_t n = std::clamp<size_t>(F.FLocalSize, 1, 8);
    String s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[n - 1 - i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return s;
  }
  static String Literal(const TMySQLField&, const uint8_t* V, const TLiteralContext&) {
    return std::to_string(static_cast<UInt64>(Load<Int64>(V)));
  }
};

// The moments: the slot holds days as a double (TDateTime).
struct MomentCodec : NoneCodec {
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    // The field buffer holds milliseconds, the slot days.
    Store<double>(ClearSlot(F, Slot), StampMSecsToDateTime(std::round(Load<double>(Src))));
    return 0;
  }
  static bool ToFramework(const TMySQLField&, const uint8_t* V, Pointer Dest, bool,
                          const TTextCodec*) {
    double ms;
    // A moment outside the time stamp's years reads as blank.
    if (!TryDateTimeToStampMSecs(Load<double>(V), ms)) return false;
    Store<double>(Dest, ms);
    return true;
  }
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer Decimals) {
    const double d = Load<double>(V);
    return DateTimeToSqlDate(d, 0) + FractionText(d, Decimals);
  }
  static String Literal(const TMySQLField&, const uint8_t* V, const TLiteralContext& C) {
    return "'" + DateTimeLiteral(Load<double>(V), C.Decimals) + "'";
  }
};

struct DateTimeCodec : MomentCodec {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<double>(V, DateTimeTextDays(Text));
  }
};

struct TimeStampCodec : MomentCodec {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<double>(V, TimeStampTextDays(Text));
  }
};

// DATE: days in the slot, the day number in the field buffer.
struct DateCodec : NoneCodec {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<double>(V, DateTextDays(Text));
  }
  static bool ToFramework(const TMySQLField&, const uint8_t* V, Pointer Dest, bool,
                          const TTextCodec*) {
    TTimeStamp ts;
    if (!TryDateTimeToTimeStamp(Load<double>(V), ts)) return false;
    Store<Int64>(Dest, ts.Date);
    return true;
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    TTimeStamp ts;
    ts.Date = static_cast<Integer>(Load<Int64>(Src));
    ts.Time = 0;
    Store<double>(ClearSlot(F, Slot), TimeStampToDateTime(ts));
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer) {
    return DateTimeToSqlDate(Load<double>(V), 1);
  }
  static String Literal(const TMySQLField&, const uint8_t* V, const TLiteralContext&) {
    return "'" + DateTimeToSqlDate(Load<double>(V), 1) + "'";
  }
};

// TIME: signed days in the slot, signed milliseconds in the field buffer; a
// TIME below zero or beyond 24 hours keeps its sign and its days.
struct TimeCodec : NoneCodec {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<double>(V, TimeTextDays(Text));
  }
  static bool ToFramework(const TMySQLField&, const uint8_t* V, Pointer Dest, bool,
                          const TTextCodec*) {
    Store<Int64>(Dest, RoundHalfAway(Load<double>(V) * MSecsPerDayF));
    return true;
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    Store<double>(ClearSlot(F, Slot), static_cast<double>(Load<Int64>(Src)) / MSecsPerDayF);
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField&, const uint8_t* V, Integer Decimals) {
    const double d = Load<double>(V);
    return TimeText(d) + FractionText(d, Decimals);
  }
  static String Literal(const TMySQLField&, const uint8_t* V, const TLiteralContext& C) {
    return "'" + TimeLiteral(Load<double>(V), C.Decimals) + "'";
  }
};

// CHAR, VARCHAR, ENUM and SET: the server's bytes after their length.
struct CharsCodec : NoneCodec {
  static void FromText(const TMySQLField& F, uint8_t* V, std::string_view Text, bool Utf8) {
    CopyTextToSlot(F, V, Text, Utf8);
  }
  static bool ToFramework(const TMySQLField& F, const uint8_t* V, Pointer Dest, bool Utf8,
                          const TTextCodec* Codec) {
    const Integer chars = FieldBufferChars(F.FDesc, Utf8);
    std::string_view text = SlotText(F, V);
    // A binary value is never decoded.
    if (IsBinaryText(F)) {
      WriteTextBufferBytes(Dest, chars, text);
      return true;
    }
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
    WriteTextBuffer(Dest, chars, text);
    return true;
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool Utf8,
                            const TTextCodec* Codec, bool Whole) {
    // The slot holds the connection's bytes, which may be more than the
    // buffer's characters allow for: measured before the slot changes.
    const std::string_view text = TextBufferView(Src, FieldBufferChars(F.FDesc, Utf8));
    TBytes encoded;
    if (!IsBinaryText(F) && !Utf8 && Codec != nullptr) encoded = Codec->Encode(text);
    const std::string_view bytes =
        encoded.empty()
            ? std::string_view(text)
            : std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    if (Whole && bytes.size() > SlotTextCapacity(F)) return 1;
    ClearSlot(F, Slot);
    CopyTextToSlot(F, Slot + 1, bytes, Utf8);
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    return String(SlotText(F, V));
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    const std::string_view bytes = SlotText(F, V);
    if (IsBinaryText(F)) return C.Writer->Bytes(bytes);
    return QuotedText(bytes, C);
  }
};

// SET: on insert its bit mask, which the server reads whatever the member order.
struct SetCodec : CharsCodec {
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    if (C.Insert && !IsBinaryText(F)) {
      const std::string_view bytes = SlotText(F, V);
      const String text = !C.Utf8 && C.Codec != nullptr ? C.Codec->Decode(bytes) : String(bytes);
      if (std::optional<UInt64> mask = GetNumFromSet(F.FEnumVal, text))
        return std::to_string(*mask);
    }
    return CharsCodec::Literal(F, V, C);
  }
};

// A DECIMAL too wide for a double: the BCD record of every digit.
struct ExactDecimalCodec : CopyCodec<sizeof(TBcd)> {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    Store<TBcd>(V, StrToBcd(String(Text)));
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    return WithScale(BcdToStr(Load<TBcd>(V)), static_cast<Integer>(F.FDesc.iUnits2));
  }
  // The exact decimal text stays a number: against a string the server compares as doubles.
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext&) {
    return *ServerText(F, V, -1);
  }
};

// BINARY: its bytes; VARBINARY: a 16-bit length, then the bytes.
struct FixedBytesCodec : NoneCodec {
  static void FromText(const TMySQLField& F, uint8_t* V, std::string_view Text, bool) {
    std::memcpy(V, Text.data(), std::min<size_t>(Text.size(), F.FDesc.iLen));
  }
  static bool ToFramework(const TMySQLField& F, const uint8_t* V, Pointer Dest, bool,
                          const TTextCodec*) {
    std::memcpy(Dest, V, F.FDesc.iLen);
    return true;
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    std::memcpy(ClearSlot(F, Slot), Src, F.FDesc.iLen);
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    return String(reinterpret_cast<const char*>(V), F.FDesc.iLen);
  }
  // Bytes as a hexadecimal literal: exact whatever the connection's character set.
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    return C.Writer->Bytes(*ServerText(F, V, -1));
  }
};

struct VarBytesCodec : FixedBytesCodec {
  static void FromText(const TMySQLField& F, uint8_t* V, std::string_view Text, bool) {
    const size_t size = F.FDesc.iLen;
    const size_t n = std::min<size_t>(Text.size(), size >= 2 ? size - 2 : 0);
    Store<Word>(V, static_cast<Word>(n));
    std::memcpy(V + 2, Text.data(), n);
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    const size_t len = F.FDesc.iLen;
    uint8_t* v = ClearSlot(F, Slot);
    std::memcpy(v, Src, len);
    if (len >= 2) {
      // A length beyond the slot is cut to it.
      const Word n = Load<Word>(v);
      if (n > len - 2) Store<Word>(v, static_cast<Word>(len - 2));
    }
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    const size_t n = std::min<size_t>(Load<Word>(V), F.FDesc.iLen >= 2 ? F.FDesc.iLen - 2 : 0);
    return String(reinterpret_cast<const char*>(V) + 2, n);
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    return C.Writer->Bytes(*ServerText(F, V, -1));
  }
};

// An ENUM of a true and a false member: one byte, a Boolean in the field buffer.
struct BooleanEnumCodec : NoneCodec {
  static void FromText(const TMySQLField&, uint8_t* V, std::string_view Text, bool) {
    static const TTrueArray trueChars = BoolTrueChars();
    static const TFalseArray falseChars = BoolFalseChars();
    V[0] = StrToBool(trueChars, falseChars, String(Text)) ? 1 : 0;
  }
  static bool ToFramework(const TMySQLField&, const uint8_t* V, Pointer Dest, bool,
                          const TTextCodec*) {
    Store<SmallInt>(Dest, V[0] != 0 ? 1 : 0);
    return true;
  }
  static Word FromFramework(const TMySQLField& F, const void* Src, uint8_t* Slot, bool,
                            const TTextCodec*, bool) {
    ClearSlot(F, Slot)[0] = Load<SmallInt>(Src) != 0 ? 1 : 0;
    return 0;
  }
  static std::optional<String> ServerText(const TMySQLField& F, const uint8_t* V, Integer) {
    return F.FEnumVal.empty() ? String(V[0] != 0 ? "Y" : "N") : BoolMember(F, V[0] != 0);
  }
  static String Literal(const TMySQLField& F, const uint8_t* V, const TLiteralContext& C) {
    return C.Writer->Text(BoolMember(F, V[0] != 0), lpColumn);
  }
};

template <typename C>
constexpr TValueCodec Entry() {
  return {&C::FromText, &C::ToFramework, &C::FromFramework, &C::ServerText, &C::Literal};
}

constexpr std::array<TValueCodec, vcCodecCount> MakeCodecs() {
  std::array<TValueCodec, vcCodecCount> t{};
  for (auto& e : t) e = Entry<NoneCodec>();
  t[MYSQL_TYPE_DECIMAL] = t[MYSQL_TYPE_NEWDECIMAL] = Entry<DecimalCodec>();
  t[MYSQL_TYPE_FLOAT] = Entry<FloatCodec>();
  t[MYSQL_TYPE_DOUBLE] = Entry<DoubleCodec>();
  t[MYSQL_TYPE_TINY] = t[MYSQL_TYPE_SHORT] = Entry<SmallCodec>();
  t[MYSQL_TYPE_LONG] = t[MYSQL_TYPE_INT24] = t[MYSQL_TYPE_YEAR] = Entry<IntCodec>();
  t[MYSQL_TYPE_LONGLONG] = Entry<BigCodec>();
  t[MYSQL_TYPE_BIT] = Entry<BitCodec>();
  t[MYSQL_TYPE_TIMESTAMP] = Entry<TimeStampCodec>();
  t[MYSQL_TYPE_DATETIME] = Entry<DateTimeCodec>();
  t[MYSQL_TYPE_DATE] = t[MYSQL_TYPE_NEWDATE] = Entry<DateCodec>();
  t[MYSQL_TYPE_TIME] = Entry<TimeCodec>();
  t[MYSQL_TYPE_ENUM] = t[MYSQL_TYPE_VAR_STRING] = t[MYSQL_TYPE_STRING] = Entry<CharsCodec>();
  t[MYSQL_TYPE_SET] = Entry<SetCodec>();
  t[vcExactDecimal] = Entry<ExactDecimalCodec>();
  t[vcFixedBytes] = Entry<FixedBytesCodec>();
  t[vcVarBytes] = Entry<VarBytesCodec>();
  t[vcBooleanEnum] = Entry<BooleanEnumCodec>();
  return t;
}

// What a column converted on arrival holds: the slot value of the codec's
// FromText, for a signed or an unsigned field.
enum : Word { akNone, akInt, akIntUnsigned, akBig, akBigUnsigned, akReal, akDateTime, akTimeStamp, akDate, akTime };

bool ConvertArrival(Word Kind, std::string_view Text, uint8_t* Out) noexcept {
  // What raises here raises again when the row is read: the value then takes
  // its codec's way.
  try {
    switch (Kind) {
      case akInt: Store<Int64>(Out, IntSlot(Text, false)); return true;
      case akIntUnsigned: Store<Int64>(Out, IntSlot(Text, true)); return true;
      case akBig: Store<Int64>(Out, BigSlot(Text, false)); return true;
      case akBigUnsigned: Store<Int64>(Out, BigSlot(Text, true)); return true;
      case akReal: Store<double>(Out, RealSlot(Text)); return true;
      case akDateTime: Store<double>(Out, DateTimeTextDays(Text)); return true;
      case akTimeStamp: Store<double>(Out, TimeStampTextDays(Text)); return true;
      case akDate: Store<double>(Out, DateTextDays(Text)); return true;
      case akTime: Store<double>(Out, TimeTextDays(Text)); return true;
      default: return false;
    }
  } catch (...) {
    return false;
  }
}

// Each column's kind from its definition, as the descriptors will map it.
void PlanArrival(const std::vector<TMySQLFieldDef>& Defs, std::vector<Word>& Kinds) {
  Kinds.assign(Defs.size(), akNone);
  for (size_t i = 0; i < Defs.size(); ++i) {
    const TMySQLFieldDef& d = Defs[i];
    const bool decimal = d.FieldType == MYSQL_TYPE_DECIMAL || d.FieldType == MYSQL_TYPE_NEWDECIMAL;
    if (decimal && DecimalIsBcd(d)) continue;
    Kinds[i] = ArrivalKind(d.FieldType, IsUNSIGNED(&d));
  }
}

}  // namespace

constinit const std::array<TValueCodec, vcCodecCount> ValueCodecs = MakeCodecs();

Word ArrivalKind(Word CodecIndex, bool Unsigned) {
  switch (CodecIndex) {
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: return Unsigned ? akIntUnsigned : akInt;
    case MYSQL_TYPE_LONGLONG: return Unsigned ? akBigUnsigned : akBig;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return akReal;
    case MYSQL_TYPE_DATETIME: return akDateTime;
    case MYSQL_TYPE_TIMESTAMP: return akTimeStamp;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return akDate;
    case MYSQL_TYPE_TIME: return akTime;
    default: return akNone;
  }
}

constinit const TArrivalConversion ArrivalConversion{&PlanArrival, &ConvertArrival};

Integer FieldBufferChars(const FLDDesc& D, bool Utf8) {
  const Integer units = static_cast<Integer>(D.iUnits1);
  // An internally calculated field's units are its buffer's bytes.
  if (D.isInternalCalc) return units > 0 ? (units - 1) / 4 : 0;
  return StringFieldChars(D, Utf8);
}

std::string_view SlotText(const TMySQLField& F, const uint8_t* Value) {
  const size_t width = SlotTextLengthBytes(F);
  if (F.FDesc.iLen < width) return std::string_view();
  const size_t n = width == 4 ? Load<Cardinal>(Value) : Load<Word>(Value);
  return std::string_view(reinterpret_cast<const char*>(Value) + width,
                          std::min(n, SlotTextCapacity(F)));
}

String QuotedText(std::string_view Bytes, const TLiteralContext& C) {
  String text = !C.Utf8 && C.Codec != nullptr ? C.Codec->Decode(Bytes) : String(Bytes);
  return C.Writer->Text(text, lpColumn);
}

String BoolMember(const TMySQLField& F, bool Value) {
  const String& list = F.FEnumVal;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == String::npos) end = list.size();
    const String m = list.substr(start, end - start);
    if (m.size() == 1) {
      const char c = static_cast<char>(LoCase(m[0]));
      if ((c == 't' || c == 'y') == Value && (c == 't' || c == 'y' || c == 'f' || c == 'n'))
        return m;
    }
    start = end + 1;
  }
  return String(Value ? "Y" : "N");
}

}  // namespace tarn
