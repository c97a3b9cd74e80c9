#pragma once
// TTimeStamp: a moment as a day number and the milliseconds of that day.
// Day 1 is 0001-01-01, so 1899-12-30 (TDateTime 0) is day DateDelta (693594).
// Unlike TDateTime it is linear: a moment before 1899-12-30 has a smaller day
// number and a time of day that still counts forward from midnight, so
// TDateTime -1.25 (1899-12-29 06:00) is day 693593 at 21,600,000 ms.
//
// The milliseconds form (TimeStampToMSecs) is Date x 86,400,000 + Time; the
// dataset layer's date-time field buffer holds it as an 8-byte double.
#include "framework/rtl/Types.h"

namespace tarn {

struct TTimeStamp {
  Integer Time = 0;  // milliseconds since midnight, 0 .. 86,399,999
  Integer Date = 0;  // day number, 1 = 0001-01-01

  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};

// Rounds to the nearest millisecond; 23:59:59.9996 carries into the next day.
// A value that is not finite or outside years 1..9999 raises EConvertError
// "'%s' is not a valid date and time".
TTimeStamp DateTimeToTimeStamp(TDateTime DateTime);
// A stamp with Time outside 0 .. 86,399,999 or Date below 1 raises
// EConvertError "'%d.%d' is not a valid timestamp" (Date, Time).
TDateTime TimeStampToDateTime(const TTimeStamp& TimeStamp);
// Date x 86,400,000 + Time, as a double (exact up to 2^53 ms); the stamp is
// checked as TimeStampToDateTime checks it.
double TimeStampToMSecs(const TTimeStamp& TimeStamp);
// The reverse; the fraction of a millisecond is rounded to the nearest.
TTimeStamp MSecsToTimeStamp(double MSecs);

// The same conversions in one step, without the stamp between them, for the
// value path of every row: DateTimeToStampMSecs is
// TimeStampToMSecs(DateTimeToTimeStamp(x)) and StampMSecsToDateTime is
// TimeStampToDateTime(MSecsToTimeStamp(x)), with their results and errors.
double DateTimeToStampMSecs(TDateTime DateTime);
TDateTime StampMSecsToDateTime(double MSecs);
// DateTimeToTimeStamp and DateTimeToStampMSecs that answer false where those raise.
bool TryDateTimeToTimeStamp(TDateTime DateTime, TTimeStamp& Stamp);
bool TryDateTimeToStampMSecs(TDateTime DateTime, double& MSecs);

}  // namespace tarn
