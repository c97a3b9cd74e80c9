#pragma once
// Dates and times as TDateTime: days since 1899-12-30 in the integral part,
// the time of day in the fraction. Before 1899-12-30 the integral part is
// negative and the time of day is the absolute value of the fraction, so
// -1.25 is 1899-12-29 06:00. Decoding rounds to the nearest millisecond and
// carries into the next day instead of giving 1000 ms or 24 h.
//
// Text is locale-independent: dates are yyyy-mm-dd, times hh:nn:ss[.zzz].
//
// DateOf and TimeOf live in the inner namespace tarn::dateutils because the
// shared-types module has a TimeOf of its own in namespace tarn.
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

constexpr int HoursPerDay = 24;
constexpr int MinsPerHour = 60;
constexpr int SecsPerMin = 60;
constexpr int MSecsPerSec = 1000;
constexpr int SecsPerDay = 86400;
constexpr Int64 MSecsPerDay = 86400000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr Integer DateDelta = 693594;
// TDateTime of 1970-01-01.
constexpr Integer UnixDateDelta = 25569;
constexpr TDateTime MinDateTime = -693593.0;            // 0001-01-01 00:00
constexpr TDateTime MaxDateTime = 2958465.99999999;     // 9999-12-31 23:59:59.999

// A finite V below 2^63 in magnitude rounded half away from zero, as
// llround does, but inline: the date and time-stamp conversions round every
// value. A double's distance to its truncation is always exact.
inline Int64 RoundHalfAway(double V) {
  Int64 r = static_cast<Int64>(V);
  const double rest = V - static_cast<double>(r);
  if (rest >= 0.5) ++r;
  else if (rest <= -0.5) --r;
  return r;
}

bool IsLeapYear(Word year);
// 0 for a month outside 1..12.
Word DaysInAMonth(Word year, Word month);

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& out);
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& out);
bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec,
                       Word msec, TDateTime& out);
// Raise EConvertError on a value out of range.
TDateTime EncodeDate(Word year, Word month, Word day);
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec,
                         Word msec);

// A value outside years 1..9999 (or not finite) decodes to all zeros;
// DecodeDateFully then returns false. DOW is 1 for Sunday .. 7 for Saturday.
void DecodeDate(TDateTime dt, Word& year, Word& month, Word& day);
bool DecodeDateFully(TDateTime dt, Word& year, Word& month, Word& day, Word& dow);
void DecodeTime(TDateTime dt, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime dt, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec);
Word DayOfWeek(TDateTime dt);

namespace dateutils {
// The date part (midnight of the same day) and the time part (on 1899-12-30).
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);
}  // namespace dateutils

// Local wall-clock time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Pattern tokens: yyyy (yyy) / yy (y), mm / m, dd / d, hh / h, nn / n, ss / s,
// zzz / z, am/pm and a/p (12-hour clock, case as written). m or mm right
// after an hour token means minutes. Text in "..." or '...' is copied as it
// stands; every other character (including '-', ':', '/', ' ') is literal.
String FormatDateTime(const String& pattern, TDateTime dt);
// yyyy-mm-dd, plus " hh:nn:ss" unless exactly midnight, plus ".zzz" when the
// milliseconds are not zero.
String DateTimeToStr(TDateTime dt);
String DateToStr(TDateTime dt);          // yyyy-mm-dd
String TimeToStr(TDateTime dt);          // hh:nn:ss[.zzz]

// Accept yyyy-mm-dd, hh:nn[:ss[.z..]] and "date time" (or "dateTtime").
// Raise EConvertError "'%s' is not a valid date" / "... time" / "... date and
// time"; StrToDateTime picks by the text: no ':' a date, ':' without '-' a
// time, both a date and time.
bool TryStrToDate(const String& s, TDateTime& out);
bool TryStrToTime(const String& s, TDateTime& out);
bool TryStrToDateTime(const String& s, TDateTime& out);
TDateTime StrToDate(const String& s);
TDateTime StrToTime(const String& s);
TDateTime StrToDateTime(const String& s);

// Calendar arithmetic that honours the rule for negative values.
TDateTime IncDay(TDateTime dt, Int64 days = 1);
TDateTime IncHour(TDateTime dt, Int64 hours = 1);
TDateTime IncMinute(TDateTime dt, Int64 minutes = 1);
TDateTime IncSecond(TDateTime dt, Int64 seconds = 1);
TDateTime IncMilliSecond(TDateTime dt, Int64 msecs = 1);
// Whole milliseconds between the two moments, never negative.
Int64 MilliSecondsBetween(TDateTime a, TDateTime b);

// Seconds since 1970-01-01 00:00, rounded to the nearest second.
Int64 DateTimeToUnix(TDateTime dt);
TDateTime UnixToDateTime(Int64 secs);

// Milliseconds since 0001-01-01 00:00 (0 there), a linear scale for arithmetic.
Int64 DateTimeToMSecs(TDateTime dt);
TDateTime MSecsToDateTime(Int64 msecs);

}  // namespace tarn
