/*
 * Converts between calendar fields, text, millisecond counts and TDateTime, a double whose whole
 * part counts days from 1899-12-30 and whose fraction is the time of day. On earlier days the
 * fraction still runs forward from midnight but is subtracted, so 06:00 on day -1 is -1.25. Split
 * takes a value apart, rounding to the millisecond, and Combine joins day and fraction again.
 * Decoding and formatting go through Split, so date and time agree when a value rounds up to
 * midnight. Hours, minutes and seconds are added on a linear millisecond count from 0001-01-01.
 * The Try routines report failure as false where their counterparts raise EConvertError.
 */
#include "framework/rtl/DateUtils.h"

#include <cmath>
#include <ctime>
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

constexpr Word kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// IsLeapYear's rule for the calls in this file: the exported routine may be
// interposed in the shared library, so calls to it are never inlined.
constexpr bool Leap(Word year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

// Day index of 0001-01-01 and 9999-12-31 in TDateTime terms.
constexpr Int64 kMinDay = -693593;
constexpr Int64 kMaxDay = 2958465;

// Days since 0001-01-01 (0 there) of a valid date.
Int64 DaysFromCivil(Word y, Word m, Word d) {
  // Days of the year before each month's first.
  static constexpr Word kDaysBefore[2][12] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
  // Month and day must be validated beforehand, since the month indexes the table directly.
  const Int64 doy = kDaysBefore[Leap(y)][m - 1] + d - 1;
  // Counts completed years, so the leap day of the current year comes from the table alone. For
  // 2000-03-01, p is 1999: 729635 + 499 - 19 + 4 + 60 = 730179.
  const Int64 p = y - 1;
  return p * 365 + p / 4 - p / 100 + p / 400 + doy;
}

// Days since 0001-01-01 back to a date, for 0 <= t. Counted from 0000-03-01
// so that a leap day ends its year: the month lengths from March on then
// follow (153 m + 2) / 5.
void CivilFromDays(Int64 t, Word& y, Word& m, Word& d) {
  // 306 days lie between 0000-03-01 and 0001-01-01. The count must not be negative, or the cast
  // would wrap; DecodeDay checks the range first.
  const uint32_t z = static_cast<uint32_t>(t) + 306;
  // The calendar repeats every 400 years, which is 146097 days. Day 730179 gives z = 730485,
  // exactly 5 eras, and so 2000-03-01.
  const uint32_t era = z / 146097;
  const uint32_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that a leap day stays in the year it ends:
  // day 1460 is the last of the fourth year, and (1460 - 1) / 365 gives 3 where 1460 / 365 would
  // give 4.
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  d = static_cast<Word>(doy - (153 * mp + 2) / 5 + 1);
  // Here mp runs from 0 for March to 11 for February, so January and February belong to the next
  // calendar year, which the line below adds.
  m = static_cast<Word>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<Word>(era * 400 + yoe + (m <= 2));
}

// Splits a value into its calendar day (TDateTime day index) and the
// milliseconds of that day, rounded, with a full day carried over.
bool Split(TDateTime dt, Int64& day, Int64& ms) {
  // The bound also rejects values whose day number would not fit the integer cast; day and ms are
  // then left unset.
  if (!std::isfinite(dt) || std::fabs(dt) > 1e10) return false;
  const double whole = std::trunc(dt);
  day = static_cast<Int64>(whole);
  ms = RoundHalfAway(std::fabs(dt - whole) * static_cast<double>(MSecsPerDay));
  // A fraction within half a millisecond of the end of the day rounds up to a full day. Time runs
  // forward on negative days as well, so the carry is +1 for either sign.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++day;
  }
  return true;
}

// Joining day -1 and 0.25 by plain addition would give -0.75, which reads as 18:00 on day 0,
// instead of -1.25.
TDateTime Combine(Int64 day, double fraction) {
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

String Pad(unsigned v, int width) {
  String r = IntToStr(v);
  if (static_cast<int>(r.size()) < width) r.insert(0, static_cast<size_t>(width) - r.size(), '0');
  return r;
}

// Parsers over a cursor; each returns false on malformed text.
bool ReadNumber(const String& s, size_t& i, int minDigits, int maxDigits, unsigned& out) {
  size_t start = i;
  unsigned v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' &&
         static_cast<int>(i - start) < maxDigits) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
  }
  if (static_cast<int>(i - start) < minDigits) return false;
  // The loop stops at maxDigits, so a digit still waiting here means the number is too long; "123"
  // is not read as 12 and a stray 3. On failure the cursor may already have moved.
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') return false;  // too many digits
  out = v;
  return true;
}

bool ParseDatePart(const String& s, size_t& i, TDateTime& out) {
  unsigned y, m, d;
  if (!ReadNumber(s, i, 1, 4, y)) return false;
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!ReadNumber(s, i, 1, 2, m)) return false;
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!ReadNumber(s, i, 1, 2, d)) return false;
  // A short year is taken literally, so "24-1-5" is the year 24. Days such as February 30 are
  // refused by TryEncodeDate.
  return TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d), out);
}

bool ParseTimePart(const String& s, size_t& i, TDateTime& out) {
  unsigned h, n, sec = 0, ms = 0;
  if (!ReadNumber(s, i, 1, 2, h)) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadNumber(s, i, 1, 2, n)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadNumber(s, i, 1, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      // The weight goes 100, 10, 1 and then 0, so ".5" is 500 ms, ".123456" is 123 ms, and later
      // digits add nothing.
      unsigned scale = 100;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits past the millisecond are dropped, not rounded, so that
        // 23:59:59.9999 stays on its own day.
        ms += static_cast<unsigned>(s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      // A point must be followed by at least one digit.
      if (i == start) return false;
    }
  }
  if (h > 23 || n > 59 || sec > 59) return false;
  return TryEncodeTime(static_cast<Word>(h), static_cast<Word>(n), static_cast<Word>(sec),
                       static_cast<Word>(ms), out);
}

bool IsTimeText(const String& s) { return s.find(':') != String::npos; }

// Only the text is lowercased, so lit has to be given in lower case.
bool StartsWithNoCase(const String& s, size_t i, const char* lit) {
  for (size_t k = 0; lit[k]; ++k)
    if (i + k >= s.size() || LoCase(s[i + k]) != lit[k]) return false;
  return true;
}

}  // namespace

bool IsLeapYear(Word year) { return Leap(year); }

Word DaysInAMonth(Word year, Word month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[Leap(year)][month - 1];
}

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > kMonthDays[Leap(year)][month - 1]) return false;
  // Rebases the count from 0001-01-01 to day 0 at 1899-12-30: 2000-03-01 goes from 730179 to
  // 36586.
  out = static_cast<double>(DaysFromCivil(year, month, day) - DateDelta + 1);
  return true;
}

bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& out) {
  if (hour >= HoursPerDay || min >= MinsPerHour || sec >= SecsPerMin || msec >= MSecsPerSec)
    return false;
  const Int64 ms = ((static_cast<Int64>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
  // Sums whole milliseconds first, so the result is rounded by one division only: 06:00 is
  // 21600000 / 86400000 = 0.25.
  out = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return true;
}

bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec,
                       Word msec, TDateTime& out) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t))
    return false;
  // Combine and not a sum, because the time has to be subtracted for dates before 1899-12-30.
  out = Combine(static_cast<Int64>(d), t);
  return true;
}

TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r))
    throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec,
                         Word msec) {
  const TDateTime d = EncodeDate(year, month, day);
  const TDateTime t = EncodeTime(hour, min, sec, msec);
  return Combine(static_cast<Int64>(d), t);
}

namespace {

// The date part of a split value; zeros and false outside years 1..9999.
bool DecodeDay(bool Valid, Int64 Day, Word& year, Word& month, Word& day, Word& dow) {
  if (!Valid || Day < kMinDay || Day > kMaxDay) {
    year = month = day = dow = 0;
    return false;
  }
  const Int64 t = Day + DateDelta - 1;
  CivilFromDays(t, year, month, day);
  // Sunday is 1 and Saturday 7. 0001-01-01, t = 0, is a Monday and gives 2; 1899-12-30, t =
  // 693593, gives 7.
  dow = static_cast<Word>((t + 1) % 7 + 1);
  // The result tells whether the year is a leap year, not whether decoding worked; a date out of
  // range shows in the zeroed fields.
  return Leap(year);
}

void DecodeMSecs(Int64 ms, Word& hour, Word& min, Word& sec, Word& msec) {
  // A day has 86400000 ms, so 32 bits are enough once Split has reduced the value.
  const uint32_t v = static_cast<uint32_t>(ms);
  msec = static_cast<Word>(v % 1000);
  const uint32_t s = v / 1000;
  sec = static_cast<Word>(s % 60);
  min = static_cast<Word>(s / 60 % 60);
  hour = static_cast<Word>(s / 3600);
}

}  // namespace

bool DecodeDateFully(TDateTime dt, Word& year, Word& month, Word& day, Word& dow) {
  Int64 d = 0, ms;
  const bool valid = Split(dt, d, ms);
  // The milliseconds go unused, but splitting still matters: a value that rounds up to midnight
  // decodes as the next day, in step with DecodeTime.
  return DecodeDay(valid, d, year, month, day, dow);
}

void DecodeDate(TDateTime dt, Word& year, Word& month, Word& day) {
  Word dow;
  DecodeDateFully(dt, year, month, day, dow);
}

void DecodeTime(TDateTime dt, Word& hour, Word& min, Word& sec, Word& msec) {
  Int64 d, ms;
  // A value that cannot be split decodes as midnight instead of raising.
  if (!Split(dt, d, ms)) ms = 0;
  DecodeMSecs(ms, hour, min, sec, msec);
}

void DecodeDateTime(TDateTime dt, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec) {
  // One split for both parts; the time is kept when only the date is out of range.
  Int64 d = 0, ms = 0;
  const bool valid = Split(dt, d, ms);
  Word dow;
  DecodeDay(valid, d, year, month, day, dow);
  DecodeMSecs(valid ? ms : 0, hour, min, sec, msec);
}

Word DayOfWeek(TDateTime dt) {
  Word y, m, d, dow;
  DecodeDateFully(dt, y, m, d, dow);
  // Yields 0 when the date lies outside years 1 to 9999.
  return dow;
}

namespace dateutils {
TDateTime DateOf(TDateTime dt) {
  Int64 d, ms;
  // NaN, infinities and values beyond the limit of Split come back unchanged, while TimeOf answers
  // 0 for them.
  if (!Split(dt, d, ms)) return dt;
  return static_cast<double>(d);
}
TDateTime TimeOf(TDateTime dt) {
  Int64 d, ms;
  if (!Split(dt, d, ms)) return 0;
  // Lies from 0 up to but not including 1, even for negative input, and is exact to the
  // millisecond.
  return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}
}  // namespace dateutils

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  localtime_r(&ts.tv_sec, &lt);
  // Date and time come from a single clock reading, so they belong together even at midnight. A
  // leap second, tm_sec 60, is held at 59 because EncodeTime refuses 60.
  return EncodeDateTime(static_cast<Word>(lt.tm_year + 1900), static_cast<Word>(lt.tm_mon + 1),
                        static_cast<Word>(lt.tm_mday), static_cast<Word>(lt.tm_hour),
                        static_cast<Word>(lt.tm_min), static_cast<Word>(lt.tm_sec > 59 ? 59 : lt.tm_sec),
                        static_cast<Word>(ts.tv_nsec / 1000000));
}

// Date and Time each read the clock anew; a caller that needs a matching pair should call Now once
// and split it.
TDateTime Date() { return dateutils::DateOf(Now()); }
TDateTime Time() { return dateutils::TimeOf(Now()); }

String FormatDateTime(const String& pattern, TDateTime dt) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  bool twelve = false;
  // The marker may stand after the hour in the pattern, so it has to be looked for before any hour
  // is written.
  for (size_t i = 0; i < pattern.size(); ++i)
    if (StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "a/p")) {
      twelve = true;
      break;
    }
  // Midnight and noon both show as 12, and 13 as 1.
  const Word h12 = static_cast<Word>(h % 12 == 0 ? 12 : h % 12);
  String out;
  bool afterHour = false;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      size_t e = pattern.find(c, i + 1);
      // Without a closing quote the literal runs to the end of the pattern.
      if (e == String::npos) e = pattern.size();
      out.append(pattern, i + 1, e - i - 1);
      i = e < pattern.size() ? e + 1 : e;
      continue;
    }
    // Must come before the letter switch, which would otherwise read the "m" of "am/pm" as a month
    // or minute. The case of the first letter decides the case of the output.
    if (StartsWithNoCase(pattern, i, "am/pm")) {
      const bool upper = pattern[i] == 'A';
      out += h < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(pattern, i, "a/p")) {
      const bool upper = pattern[i] == 'A';
      out += h < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
      i += 3;
      continue;
    }
    const char lc = LoCase(c);
    size_t run = 1;
    while (i + run < pattern.size() && LoCase(pattern[i + run]) == lc) ++run;
    switch (lc) {
      case 'y':
        // One or two letters print the year modulo 100, three or more the full year in four
        // digits.
        out += run <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
        afterHour = false;
        break;
      case 'm':
        if (run > 2) run = 2;
        // An "m" means minutes when the last field was an hour. Separators do not clear the flag,
        // so "hh:mm" gives minutes while "yyyy-mm-dd" gives the month.
        if (afterHour)
          out += run == 2 ? Pad(mi, 2) : Pad(mi, 1);
        else
          out += run == 2 ? Pad(mo, 2) : Pad(mo, 1);
        afterHour = false;
        break;
      case 'd':
        if (run > 2) run = 2;
        out += Pad(d, static_cast<int>(run));
        afterHour = false;
        break;
      case 'h':
        if (run > 2) run = 2;
        out += Pad(twelve ? h12 : h, static_cast<int>(run));
        afterHour = true;
        break;
      case 'n':
        if (run > 2) run = 2;
        out += Pad(mi, static_cast<int>(run));
        afterHour = false;
        break;
      case 's':
        if (run > 2) run = 2;
        out += Pad(s, static_cast<int>(run));
        afterHour = false;
        break;
      case 'z':
        // Three letters pad to three digits and fewer print the bare number: 7 ms is "007" or "7".
        if (run >= 3) {
          run = 3;
          out += Pad(ms, 3);
        } else {
          run = 1;
          out += Pad(ms, 1);
        }
        afterHour = false;
        break;
      default:
        out.append(pattern, i, run);
        break;
    }
    i += run;
  }
  return out;
}

// A date outside years 1 to 9999 decodes to zeros and prints as "0000-00-00".
String DateToStr(TDateTime dt) { return FormatDateTime("yyyy-mm-dd", dt); }

String TimeToStr(TDateTime dt) {
  Word h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  return ms ? FormatDateTime("hh:nn:ss.zzz", dt) : FormatDateTime("hh:nn:ss", dt);
}

String DateTimeToStr(TDateTime dt) {
  Word h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  // Exact midnight is left out, so such a value reads like a plain date; TryStrToDateTime accepts
  // that form and restores time 0.
  if (h == 0 && n == 0 && s == 0 && ms == 0) return DateToStr(dt);
  return DateToStr(dt) + " " + TimeToStr(dt);
}

bool TryStrToDate(const String& text, TDateTime& out) {
  const String s = Trim(text);
  size_t i = 0;
  TDateTime r;
  // The whole trimmed text must be consumed, so trailing characters make it invalid.
  if (!ParseDatePart(s, i, r) || i != s.size()) return false;
  out = r;
  return true;
}

bool TryStrToTime(const String& text, TDateTime& out) {
  const String s = Trim(text);
  size_t i = 0;
  TDateTime r;
  if (!ParseTimePart(s, i, r) || i != s.size()) return false;
  out = r;
  return true;
}

bool TryStrToDateTime(const String& text, TDateTime& out) {
  const String s = Trim(text);
  size_t i = 0;
  TDateTime d, t = 0;
  if (!ParseDatePart(s, i, d)) {
    // A time alone is a time on 1899-12-30.
    i = 0;
    // The cursor has to start over, because the failed date attempt may have moved it past the
    // hour digits.
    if (!ParseTimePart(s, i, t) || i != s.size()) return false;
    out = t;
    return true;
  }
  if (i < s.size()) {
    // A blank or "T" must follow the date directly; further blanks, and a "T" after them, are
    // skipped below.
    if (s[i] != ' ' && s[i] != 'T') return false;
    while (i < s.size() && s[i] == ' ') ++i;
    if (s[i] == 'T') ++i;
    if (!ParseTimePart(s, i, t) || i != s.size()) return false;
  }
  // With a date alone t is still 0, which gives midnight.
  out = Combine(static_cast<Int64>(d), t);
  return true;
}

TDateTime StrToDate(const String& s) {
  TDateTime r;
  if (!TryStrToDate(s, r)) throw EConvertError(Format(SInvalidDate, s));
  return r;
}

TDateTime StrToTime(const String& s) {
  TDateTime r;
  if (!TryStrToTime(s, r)) throw EConvertError(Format(SInvalidTime, s));
  return r;
}

TDateTime StrToDateTime(const String& s) {
  TDateTime r;
  if (!TryStrToDateTime(s, r)) {
    // Picks the message by what the text resembles: no colon means a date, a colon without a dash
    // means a time, and both mean a date with time.
    if (!IsTimeText(s)) throw EConvertError(Format(SInvalidDate, s));
    if (s.find('-') == String::npos) throw EConvertError(Format(SInvalidTime, s));
    throw EConvertError(Format(SInvalidDateTime, s));
  }
  return r;
}

// Counts from the start of 0001-01-01. Unlike TDateTime, whose fraction turns around below day 0,
// this scale is linear, so its values can be added and subtracted.
Int64 DateTimeToMSecs(TDateTime dt) {
  Int64 d, ms;
  if (!Split(dt, d, ms))
    throw EConvertError(Format(SInvalidDateTime, FloatToStr(dt)));
  return (d + DateDelta - 1) * MSecsPerDay + ms;
}

TDateTime MSecsToDateTime(Int64 msecs) {
  Int64 t = msecs / MSecsPerDay;
  Int64 rem = msecs % MSecsPerDay;
  // Division truncates toward zero, so a negative count needs a floor: -1 gives t = 0 and rem =
  // -1, corrected to the last millisecond of the day before.
  if (rem < 0) {
    rem += MSecsPerDay;
    --t;
  }
  return Combine(t - DateDelta + 1, static_cast<double>(rem) / static_cast<double>(MSecsPerDay));
}

TDateTime IncDay(TDateTime dt, Int64 days) {
  if (!std::isfinite(dt)) return dt;
  // Keeps the time of day as it stands, below the millisecond too.
  const double whole = std::trunc(dt);
  // Day and fraction are handled apart because the sign may change: -1.25 plus 2 days is 1.25,
  // where plain addition would give 0.75.
  return Combine(static_cast<Int64>(whole) + days, std::fabs(dt - whole));
}

TDateTime IncMilliSecond(TDateTime dt, Int64 msecs) {
  // The start value is rounded to the millisecond on the way, and one that Split refuses raises
  // EConvertError; the hour, minute and second versions inherit both.
  return MSecsToDateTime(DateTimeToMSecs(dt) + msecs);
}
TDateTime IncHour(TDateTime dt, Int64 hours) { return IncMilliSecond(dt, hours * 3600000); }
TDateTime IncMinute(TDateTime dt, Int64 minutes) { return IncMilliSecond(dt, minutes * 60000); }
TDateTime IncSecond(TDateTime dt, Int64 seconds) { return IncMilliSecond(dt, seconds * 1000); }

Int64 MilliSecondsBetween(TDateTime a, TDateTime b) {
  // Subtracting the linear counts gives true elapsed time even when the two values lie on either
  // side of day 0.
  const Int64 d = DateTimeToMSecs(a) - DateTimeToMSecs(b);
  return d < 0 ? -d : d;
}

namespace {
// The Unix epoch on the DateTimeToMSecs scale, subtracted in one direction and added back in the
// other.
const Int64 kUnixEpochMSecs = (static_cast<Int64>(UnixDateDelta) + DateDelta - 1) * MSecsPerDay;
}

// Moments before the epoch are negative and round by magnitude: 1500 ms gives 2 and -1500 gives
// -2, where (-1500 + 500) / 1000 would give -1.
Int64 DateTimeToUnix(TDateTime dt) {
  const Int64 ms = DateTimeToMSecs(dt) - kUnixEpochMSecs;
  // Rounds half away from zero to the nearest second.
  return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}

TDateTime UnixToDateTime(Int64 secs) { return MSecsToDateTime(secs * 1000 + kUnixEpochMSecs); }

}  // namespace tarn
