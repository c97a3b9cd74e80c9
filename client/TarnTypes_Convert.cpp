#include "client/TarnTypes_Convert.h"

#include <charconv>
#include <cmath>
#include <string>

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Variant.h"

namespace tarn {

namespace {

// Copy's 1-based cut as a view, so that parsing a date makes no strings.
std::string_view Part(std::string_view S, Integer Index, Integer Count) {
  if (Index < 1) Index = 1;
  if (Count <= 0 || static_cast<size_t>(Index) > S.size()) return std::string_view();
  return S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count));
}

// The number of a date or time part; the server's plain digits are read
// here, anything else by the general routine.
Integer IntPartDef(std::string_view S, Integer Default) {
  if (S.empty() || S.size() > 4) return StrToIntDef(S, Default);
  Integer v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return StrToIntDef(S, Default);
    v = v * 10 + (c - '0');
  }
  return v;
}

// A date field: not a number gives 0, and so does a negative value.
Integer DatePart(std::string_view S, Integer Index, Integer Count) {
  const Integer v = IntPartDef(Part(S, Index, Count), 0);
  return v < 0 ? 0 : v;
}

// The time of "[-]h..h:nn:ss" as a fraction of a day. The hours run up to the
// first ':' (two or three digits), as the server writes TIME values up to
// 838:59:59; MaxHour is 23 inside a date-time text.
TDateTime ParseTimePart(std::string_view S, Integer MaxHour) {
  bool negative = false;
  if (!S.empty() && S[0] == '-') {
    negative = true;
    S.remove_prefix(1);
  }
  size_t hourLen = S.find(':');
  if (hourLen != 2 && hourLen != 3) hourLen = 2;
  const Integer hl = static_cast<Integer>(hourLen);
  const Integer hour = IntPartDef(Part(S, 1, hl), 0);
  const Integer minute = IntPartDef(Part(S, hl + 2, 2), 0);
  const Integer second = IntPartDef(Part(S, hl + 5, 2), 0);
  if (hour < 0 || hour > MaxHour || minute < 0 || minute > 59 || second < 0 || second > 59)
    throw EConvertError("Invalid argument to time encode");
  const TDateTime t =
      static_cast<double>(hour * 3600 + minute * 60 + second) / static_cast<double>(SecsPerDay);
  return negative ? -t : t;
}

// Shortest round-trip digits of V (finite, not zero) split into sign, digits
// and the decimal exponent of the first digit.
template <typename F>
void ShortestDigits(F V, bool& Negative, std::string& Digits, int& Exponent) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  Negative = !s.empty() && s[0] == '-';
  if (Negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  Digits.clear();
  for (char c : s.substr(0, e))
    if (c != '.') Digits += c;
  std::string_view ex = s.substr(e + 1);
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  Exponent = 0;
  std::from_chars(ex.data(), ex.data() + ex.size(), Exponent);
}

// Lays out significant digits d1d2d3... x 10^Exponent: positional while the
// exponent lies in [LowExp, HighExp], else d1.d2d3<ExpChar><exp>.
String LayoutDigits(bool Negative, const std::string& digits, int exp, int LowExp, int HighExp,
                    char ExpChar) {
  String out = Negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  if (exp >= LowExp && exp <= HighExp) {
    if (exp >= 0) {
      if (n <= exp + 1) {
        out += digits;
        out.append(static_cast<size_t>(exp + 1 - n), '0');
      } else {
        out.append(digits, 0, static_cast<size_t>(exp + 1));
        out += '.';
        out.append(digits, static_cast<size_t>(exp + 1), String::npos);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1, String::npos);
    }
    out += ExpChar;
    out += std::to_string(exp);
  }
  return out;
}

template <typename F>
String FloatText(F V) {
  if (std::isnan(V)) return "NAN";
  if (std::isinf(V)) return V < 0 ? "-INF" : "INF";
  if (V == 0) return "0";
  bool negative;
  std::string digits;
  int exp;
  ShortestDigits(V, negative, digits, exp);
  return LayoutDigits(negative, digits, exp, -5, 14, 'E');
}

// The server's own text of a DOUBLE or FLOAT column: positional for decimal
// exponents -15..14, else a lower-case exponent; DOUBLE with its shortest
// round-trip digits, FLOAT with six significant digits.
String ServerText(bool negative, std::string digits, int exp) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return LayoutDigits(negative, digits, exp, -15, 14, 'e');
}

// Lower case of a code point in the range of the byte sets (Latin-1).
char32_t LowerLatin1(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    Utf8Decode(s, pos, cp);
    out += cp;
  }
  return out;
}

}  // namespace

TDateTime SqlDateToDateTime(std::string_view S) {
  TDateTime result = 0;
  std::string_view rest = S;
  bool hadDate = false;
  // A date begins "yyyy-"; anything else is a time, which may be as long as
  // a date ("-838:59:59", "12:30:00.123456").
  if (rest.size() >= 10 && rest[4] == '-') {
    const Integer year = DatePart(rest, 1, 4);
    const Integer month = DatePart(rest, 6, 2);
    const Integer day = DatePart(rest, 9, 2);
    if (year >= 1 && month >= 1 && day >= 1)
      result = EncodeDate(static_cast<Word>(year), static_cast<Word>(month), static_cast<Word>(day));
    rest = Part(rest, 12, 8);
    hadDate = true;
  }
  if (rest.size() >= 8) {
    const TDateTime t = ParseTimePart(rest, hadDate ? 23 : 838);
    // A date before 1899-12-30 is negative; its time of day counts away from zero.
    result = result < 0 ? result - t : result + t;
  }
  return result;
}

TDateTime SQLTimeStampToDateTime(const String& S) {
  const String s = Trim(S);
  if (s.empty()) return 0;
  Integer y, mo, d, h, mi, sec;
  if (s.find('-') == String::npos) {
    y = IntPartDef(Part(s, 1, 4), 1);
    mo = IntPartDef(Part(s, 5, 2), 1);
    d = IntPartDef(Part(s, 7, 2), 1);
    h = IntPartDef(Part(s, 9, 2), 0);
    mi = IntPartDef(Part(s, 11, 2), 0);
    sec = IntPartDef(Part(s, 13, 2), 0);
  } else {
    y = IntPartDef(Part(s, 1, 4), 1);
    mo = IntPartDef(Part(s, 6, 2), 1);
    d = IntPartDef(Part(s, 9, 2), 1);
    h = IntPartDef(Part(s, 12, 2), 0);
    mi = IntPartDef(Part(s, 15, 2), 0);
    sec = IntPartDef(Part(s, 18, 2), 0);
  }
  auto inWord = [](Integer v) { return v >= 0 && v <= 0xFFFF; };
  if (!inWord(y) || !inWord(mo) || !inWord(d) || !inWord(h) || !inWord(mi) || !inWord(sec))
    return 0;
  TDateTime date, time;
  if (!TryEncodeDate(static_cast<Word>(y), static_cast<Word>(mo), static_cast<Word>(d), date))
    return 0;
  if (!TryEncodeTime(static_cast<Word>(h), static_cast<Word>(mi), static_cast<Word>(sec), 0, time))
    return 0;
  return date < 0 ? date - time : date + time;
}

String DateTimeToSqlDate(TDateTime DT, Integer Kind) {
  const bool noDay = std::trunc(DT) == 0;
  switch (Kind) {
    case 0:
      return noDay ? "0000-00-00 00:00:00" : FormatDateTime("yyyy-mm-dd hh:nn:ss", DT);
    case 1:
      return noDay ? "0000-00-00" : FormatDateTime("yyyy-mm-dd", DT);
    case 2:
      return DT - std::trunc(DT) == 0 ? "00:00:00" : FormatDateTime("hh:nn:ss", DT);
    default:
      return String();
  }
}

double StrToSQLFloat(std::string_view S) {
  if (S.empty()) return 0;
  // The server's own numbers begin with a digit or '-' and a digit; such a
  // text that reads to its end in one pass is what the general routine would
  // make of it. Anything else takes that routine and its rules.
  const size_t d = S[0] == '-' ? 1 : 0;
  if (d < S.size() && S[d] >= '0' && S[d] <= '9') {
    // digits[.digits] with at most 15 digits: the digits and the power of
    // ten are exact doubles, so one division rounds as a full parse does.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    UInt64 m = 0;
    size_t i = d, digits = 0, point = 0;
    bool plain = true;
    for (; i < S.size() && plain; ++i) {
      const char c = S[i];
      if (c >= '0' && c <= '9') {
        m = m * 10 + static_cast<unsigned>(c - '0');
        ++digits;
      } else if (c == '.' && point == 0) {
        point = i;
      } else {
        plain = false;
      }
    }
    if (plain && digits <= 15) {
      const size_t frac = point != 0 ? S.size() - point - 1 : 0;
      const double v = static_cast<double>(m) / kPow10[frac];
      return d != 0 ? -v : v;
    }
    double v = 0;
    const auto r = std::from_chars(S.data(), S.data() + S.size(), v, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == S.data() + S.size()) return v;
  }
  return StrToFloatDef(S, 0);
}

String SQLFloatToStr(double D) { return FloatText(D); }

String SQLSingleToStr(float F) { return FloatText(F); }

String ServerDoubleToStr(double D) {
  if (std::isnan(D) || std::isinf(D) || D == 0) return SQLFloatToStr(D);
  bool negative;
  std::string digits;
  int exp;
  ShortestDigits(D, negative, digits, exp);
  return ServerText(negative, digits, exp);
}

String ServerFloatToStr(float F) {
  if (std::isnan(F) || std::isinf(F) || F == 0) return SQLSingleToStr(F);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, F, std::chars_format::scientific, 5);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  std::string_view ex = s.substr(e + 1);
  if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
  int exp = 0;
  std::from_chars(ex.data(), ex.data() + ex.size(), exp);
  return ServerText(negative, digits, exp);
}

bool StrToBool(const TTrueArray& TrueChars, const TFalseArray& /*FalseChars*/, const String& S) {
  if (S.empty()) return false;
  size_t pos = 0;
  char32_t cp;
  Utf8Decode(S, pos, cp);
  cp = LowerLatin1(cp);
  return cp < 256 && TrueChars.test(cp);
}

Int64 SqlBITToInt64(const uint8_t* P, Integer Len) {
  if (P == nullptr || Len <= 0) return 0;
  UInt64 v = 0;
  for (Integer i = 0; i < Len; ++i) v = (v << 8) | P[i];
  return static_cast<Int64>(v);
}

Integer VersionStringToInt(std::string_view S) {
  String r;
  int group = 0;
  for (char c : S) {
    if (c >= '0' && c <= '9') {
      r += c;
      ++group;
      continue;
    }
    if (group == 1) r.insert(r.size() - 1, 1, '0');
    group = 0;
    if (c != '.') break;
  }
  if (group == 1) r.insert(r.size() - 1, 1, '0');
  Integer v = 0;
  const auto res = std::from_chars(r.data(), r.data() + r.size(), v);
  if (res.ec != std::errc() || res.ptr != r.data() + r.size()) return 0;
  return v;
}

Cardinal GetTickDiff(Cardinal Old, Cardinal New) { return static_cast<Cardinal>(New - Old); }

namespace TarnTypes {

TDateTime TimeOf(TDateTime DT) {
  Word h, m, s, ms;
  DecodeTime(DT, h, m, s, ms);
  return EncodeTime(h, m, s, ms);
}

Cardinal GetTickCount() { return TickCount32(); }

String BoolToStr(WordBool Value, const String& /*S*/) { return Value == 0 ? "0" : "1"; }

}  // namespace TarnTypes

bool Search(const Variant& First, const Variant& Second, bool /*Unused*/, bool CaseInsensitive,
            Integer PartialLength) {
  String a = VarToStr(First);
  String b = VarToStr(Second);
  if (CaseInsensitive) {
    a = AnsiUpperCase(a);
    b = AnsiUpperCase(b);
  }
  if (PartialLength > 0) {
    a = Utf8TruncateChars(a, static_cast<size_t>(PartialLength));
    b = Utf8TruncateChars(b, static_cast<size_t>(PartialLength));
  }
  return (CaseInsensitive ? AnsiCompareText(a, b) : AnsiCompareStr(a, b)) == 0;
}

bool MaskSearch(const String& Value, const String& Mask, bool CaseSensitive, char32_t One,
                char32_t Many) {
  const std::u32string v = CodePoints(CaseSensitive ? Value : AnsiUpperCase(Value));
  const std::u32string m = CodePoints(CaseSensitive ? Mask : AnsiUpperCase(Mask));
  // Linear backtracking: after a mismatch the last many-wildcard takes one
  // more character and matching resumes behind it.
  size_t p = 0, q = 0;
  size_t star = std::u32string::npos, mark = 0;
  while (p < v.size()) {
    if (q < m.size() && m[q] == Many) {
      star = q++;
      mark = p;
    } else if (q < m.size() && (m[q] == One || m[q] == v[p])) {
      ++p;
      ++q;
    } else if (star != std::u32string::npos) {
      q = star + 1;
      p = ++mark;
    } else {
      return false;
    }
  }
  while (q < m.size() && m[q] == Many) ++q;
  return q == m.size();
}

}  // namespace tarn
