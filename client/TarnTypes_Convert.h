#pragma once
// Value conversions and comparisons of the shared-types module (included by TarnTypes.h).
//
// Numbers go to and from SQL text with '.' as the decimal separator, dates
// with '-' and times with ':'; nothing here reads or changes the process
// locale, so every routine may run on several threads at once.
#include <cstdint>
#include <string_view>

#include "client/TarnTypes_Base.h"
#include "framework/rtl/Types.h"

namespace tarn {

class Variant;

// Date-time value of a date ("yyyy-mm-dd"), time ("[-]hh:nn:ss", hours up
// to 838) or date-time text; fractions of a second are ignored. The zero date
// gives 0. A negative time gives a negative value and a time of 24 hours or
// more a value past the first day. An impossible date or time raises
// EConvertError.
TDateTime SqlDateToDateTime(std::string_view S);
// Timestamp text, compact (yyyymmddhhnnss) or punctuated; blank text or an
// impossible date or time gives 0.
TDateTime SQLTimeStampToDateTime(const String& S);
// Kind 0 date-time, 1 date, 2 time; any other kind gives an empty text.
String DateTimeToSqlDate(TDateTime DT, Integer Kind);

// Double of a text with '.' as the decimal separator; empty text or text
// that is not a number gives 0.
double StrToSQLFloat(std::string_view S);
// The shortest text that reads back as the same double: fixed notation when
// at most 15 digits stand before the point and the magnitude is at least
// 1E-5 (or the value is 0), else mantissa, 'E' and the exponent ("1E-6",
// "1.5E20"). Both zeros give "0".
String SQLFloatToStr(double D);
// The same layout with the shortest digits of a single-precision value, as
// the server writes a FLOAT column.
String SQLSingleToStr(float F);
// The text the server itself sends for a DOUBLE / FLOAT value, so that values
// read through the binary protocol look exactly as in text rows.
String ServerDoubleToStr(double D);
String ServerFloatToStr(float F);

// True when the first character of S, lower-cased, is one of TrueChars.
bool StrToBool(const TTrueArray& TrueChars, const TFalseArray& FalseChars, const String& S);

// Value of the bytes of a BIT column, most significant byte first.
Int64 SqlBITToInt64(const uint8_t* P, Integer Len);

// Comparable integer of a version text: each dot-separated group as two
// digits ("5.7.44" -> 50744, "10.4.8" -> 100408); 0 without digits.
Integer VersionStringToInt(std::string_view S);

// Milliseconds from Old to New across the wrap of the 32-bit tick count.
Cardinal GetTickDiff(Cardinal Old, Cardinal New);

// The names below clash with routines of the run-time layer or the platform,
// so they live in a namespace of their own.
namespace TarnTypes {
// The time of day of DT to the millisecond, the date dropped.
TDateTime TimeOf(TDateTime DT);
// The system's millisecond tick count, truncated to 32 bits.
Cardinal GetTickCount();
// SQL text of a 16-bit Boolean: 0 gives "0", anything else "1".
String BoolToStr(WordBool Value, const String& S = String());
}  // namespace TarnTypes

// The two values equal as texts (upper-cased first with CaseInsensitive);
// with PartialLength above 0 only that many first characters count. The third
// argument is not consulted.
bool Search(const Variant& First, const Variant& Second, bool Unused, bool CaseInsensitive,
            Integer PartialLength);
// Value matches Mask: One matches any one character, Many any run (also
// empty). Without CaseSensitive both texts are upper-cased first.
bool MaskSearch(const String& Value, const String& Mask, bool CaseSensitive, char32_t One = '?',
                char32_t Many = '%');

}  // namespace tarn
