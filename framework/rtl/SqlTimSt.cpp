/*
 * Converts between TDateTime, time stamps held as separate fields, and text, which goes through
 * TDateTime in both directions.
 */
#include "framework/rtl/SqlTimSt.h"

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"

namespace tarn {

bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts) { return ts == NullSQLTimeStamp; }

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) {
  TSQLTimeStamp ts;
  Word y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  // Year 0 gives the blank stamp whatever the time part holds, so the time is not even decoded.
  if (y == 0) return NullSQLTimeStamp;
  DecodeTime(dt, h, n, s, ms);
  ts.Year = static_cast<SmallInt>(y);
  ts.Month = m;
  ts.Day = d;
  ts.Hour = h;
  ts.Minute = n;
  ts.Second = s;
  ts.Fractions = ms;
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  if (IsSQLTimeStampBlank(ts)) return 0;
  // Tested before the cast to Word, which would turn a negative year into a large positive one. A
  // stamp with a time but no date is not blank, so it raises here.
  if (ts.Year < 1) throw EConvertError("Invalid argument to date encode");
  if (ts.Fractions >= 1000) throw EConvertError("Invalid argument to time encode");
  return EncodeDateTime(static_cast<Word>(ts.Year), ts.Month, ts.Day, ts.Hour, ts.Minute,
                        ts.Second, static_cast<Word>(ts.Fractions));
}

String SQLTimeStampToStr(const String& format, const TSQLTimeStamp& ts) {
  const TDateTime dt = SQLTimeStampToDateTime(ts);
  if (!format.empty()) return FormatDateTime(format, dt);
  return FormatDateTime(ts.Fractions ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss", dt);
}

TSQLTimeStamp StrToSQLTimeStamp(const String& s) { return DateTimeToSQLTimeStamp(StrToDateTime(s)); }

}  // namespace tarn
