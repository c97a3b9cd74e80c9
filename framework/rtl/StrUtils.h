#pragma once
// String routines of the run-time layer. Text is UTF-8; positions and lengths
// are byte positions unless a name says code points. Nothing here reads or
// changes the process locale: numbers use '.', case-insensitive comparison of
// identifiers folds ASCII only, and the Ansi* routines for data use ICU with
// the root locale.
#include <charconv>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"

namespace tarn {

// ---- UTF-8 -------------------------------------------------------------

// Decodes the code point at s[pos] and advances pos past it. An ill-formed
// sequence (overlong, surrogate, above U+10FFFF, truncated) yields false,
// cp = U+FFFD and pos advanced by one byte. At or past the end: false, cp =
// U+FFFD, pos unchanged.
bool Utf8Decode(std::string_view s, size_t& pos, char32_t& cp);
// Appends cp as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void Utf8Append(String& s, char32_t cp);
String Utf8Encode(char32_t cp);
bool IsValidUtf8(std::string_view s);
// Number of code points; each byte of an ill-formed sequence counts as one.
size_t Utf8Length(std::string_view s);
// Length in bytes of the longest prefix of s not longer than maxBytes that
// does not end inside a character.
size_t Utf8SafePrefixLength(std::string_view s, size_t maxBytes);
// s cut to at most maxBytes bytes, never splitting a character.
String Utf8Truncate(std::string_view s, size_t maxBytes);
// s cut to at most maxChars code points.
String Utf8TruncateChars(std::string_view s, size_t maxChars);
// Byte offset of the code point with 0-based index charIndex (s.size() when
// charIndex is at or past the end).
size_t Utf8ByteOffset(std::string_view s, size_t charIndex);
// Ill-formed sequences replaced by U+FFFD.
String Utf8Sanitize(std::string_view s);

// ---- case: data (ICU, root locale) ---------------------------------------

String AnsiUpperCase(std::string_view s);
String AnsiLowerCase(std::string_view s);
// Full Unicode case folding (locale-independent).
String AnsiFoldCase(std::string_view s);
// Root-locale collation, with case (CompareStr) or ignoring case
// (CompareText). Texts that are not identical never compare equal in
// AnsiCompareStr, and compare equal in AnsiCompareText only when their case
// foldings are identical; ties are broken by code-point order. The result is
// negative, 0 or positive.
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameStr(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
bool AnsiStartsText(std::string_view sub, std::string_view s);
bool AnsiEndsText(std::string_view sub, std::string_view s);
bool AnsiContainsText(std::string_view s, std::string_view sub);
// 1-based byte position of sub in s, 0 when absent.
Integer AnsiPos(std::string_view sub, std::string_view s);

// ---- case: identifiers and keywords (ASCII only) ---------------------------

String UpperCase(std::string_view s);
String LowerCase(std::string_view s);
char UpCase(char c);
char LoCase(char c);
bool SameText(std::string_view a, std::string_view b);
bool SameStr(std::string_view a, std::string_view b);
// Negative, 0 or positive; bytes compared as unsigned.
int CompareText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);
bool StartsText(std::string_view sub, std::string_view s);
bool StartsStr(std::string_view sub, std::string_view s);
bool EndsText(std::string_view sub, std::string_view s);
bool EndsStr(std::string_view sub, std::string_view s);

// ---- trimming, searching, copying -------------------------------------------

// Strip bytes <= ' ' (controls and blank) from both ends / the left / right.
String Trim(std::string_view s);
String TrimLeft(std::string_view s);
String TrimRight(std::string_view s);

// 1-based byte position of sub in s, 0 when absent or sub is empty.
Integer Pos(std::string_view sub, std::string_view s);
// As Pos, starting at the 1-based byte position Offset.
Integer PosEx(std::string_view sub, std::string_view s, Integer Offset = 1);
// Count bytes of s from the 1-based byte position Index; an Index below 1
// counts from 1, a range past the end is cut at the end.
String Copy(std::string_view s, Integer Index, Integer Count);
String Copy(std::string_view s, Integer Index);  // to the end
String LeftStr(std::string_view s, Integer Count);
String RightStr(std::string_view s, Integer Count);
String StringOfChar(char c, Integer Count);
String DupeString(std::string_view s, Integer Count);

enum TReplaceFlag { rfReplaceAll, rfIgnoreCase };
using TReplaceFlags = TSet<TReplaceFlag>;
// Replaces the first (or every, with rfReplaceAll) occurrence of OldPattern.
// rfIgnoreCase matches with simple Unicode case folding, code point by code
// point, so positions in s never shift.
String StringReplace(std::string_view s, std::string_view OldPattern, std::string_view NewPattern,
                     TReplaceFlags Flags = {});

// ---- quoting ------------------------------------------------------------------

// s in Quote characters with inner Quote characters doubled.
String AnsiQuotedStr(std::string_view s, char Quote);
String QuotedStr(std::string_view s);  // with '
// When Src begins with Quote: the quoted text with doubled quotes undoubled,
// Src advanced past the closing quote (or to its end when unclosed). Otherwise
// an empty text and Src unchanged.
String AnsiExtractQuotedStr(std::string_view& Src, char Quote);
// s without its outer quotes and with inner doubled quotes undoubled; s
// unchanged when it is not a quoted text.
String AnsiDequotedStr(std::string_view s, char Quote);

// ---- integers -------------------------------------------------------------------

// Integer text: leading blanks, an optional sign, then decimal digits, or hex
// digits after '$', '0x' or '0X'. Nothing may follow. Hex may give the full
// unsigned range of the width (read as two's complement: "$FFFFFFFF" is -1).
// Errors raise EConvertError "'%s' is not a valid integer value".
Integer StrToInt(std::string_view s);
Int64 StrToInt64(std::string_view s);
UInt64 StrToUInt64(std::string_view s);  // no '-' sign
Integer StrToIntDef(std::string_view s, Integer Default);
Int64 StrToInt64Def(std::string_view s, Int64 Default);
UInt64 StrToUInt64Def(std::string_view s, UInt64 Default);
bool TryStrToInt(std::string_view s, Integer& Value);
bool TryStrToInt64(std::string_view s, Int64& Value);
bool TryStrToUInt64(std::string_view s, UInt64& Value);

template <std::integral T>
  requires(!std::same_as<T, bool>)
String IntToStr(T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

// Upper-case hex of v with at least Digits digits; a negative v gives the two's
// complement of its width.
template <std::integral T>
  requires(!std::same_as<T, bool>)
String IntToHex(T v, Integer Digits) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  char buf[20];
  char* p = buf + sizeof buf;
  do {
    *--p = "0123456789ABCDEF"[u & 0xF];
    u = static_cast<U>(u >> 4);
  } while (u != 0);
  String digits(p, buf + sizeof buf);
  if (Digits > 0 && digits.size() < static_cast<size_t>(Digits))
    digits.insert(0, static_cast<size_t>(Digits) - digits.size(), '0');
  return digits;
}

// ---- floating point ------------------------------------------------------------------

// General format with 15 significant digits and '.': fixed notation when
// 1E-4 <= |v| < 1E15 (no trailing zeros, no trailing '.'), otherwise
// mantissa, 'E', an optional '-' and the exponent without leading zeros
// ("1E20", "1.5E-7"). Negative zero gives "0"; NaN "NAN", infinities "INF"
// and "-INF".
String FloatToStr(double v);
// Float text: optional blanks, optional sign, digits with an optional '.'
// fraction (a digit on at least one side), an optional exponent 'E' or 'e'
// with optional sign; optional trailing blanks. "INF", "-INF" and "NAN" are
// read (case-insensitive). Out-of-range values are errors. Errors raise
// EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloatDef(std::string_view s, double Default);
bool TryStrToFloat(std::string_view s, double& Value);

// ---- identifiers and file names ------------------------------------------------------

// ASCII letter or '_' first, then letters, digits, '_' (and '.' between
// parts when AllowDots).
bool IsValidIdent(std::string_view s, bool AllowDots = false);
// 1-based position of the last byte of s that is one of Delimiters, 0 if none.
Integer LastDelimiter(std::string_view Delimiters, std::string_view s);
constexpr char PathDelim = '/';
String ExtractFileName(std::string_view FileName);
String ExtractFilePath(std::string_view FileName);  // with the trailing '/'
String ExtractFileExt(std::string_view FileName);   // with the '.'
String ChangeFileExt(std::string_view FileName, std::string_view Extension);
String IncludeTrailingPathDelimiter(std::string_view s);
String ExcludeTrailingPathDelimiter(std::string_view s);

}  // namespace tarn
