#include "framework/db/TimeStamp.h"

#include <cmath>

#include "framework/db/DBConsts.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// Day number of 9999-12-31.
constexpr Int64 kMaxDay = 3652059;

[[noreturn]] void InvalidDateTime(TDateTime dt) {
  throw EConvertError(Format("'%s' is not a valid date and time", FloatToStr(dt)));
}

[[noreturn, gnu::noinline, gnu::cold]] void InvalidTimeStamp(const TTimeStamp& ts) {
  throw EConvertError(Format(SInvalidTimeStamp, ts.Date, ts.Time));
}

void ValidateTimeStamp(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Time >= MSecsPerDay || ts.Date <= 0) [[unlikely]]
    InvalidTimeStamp(ts);
}

}  // namespace

namespace {

// TryDateTimeToTimeStamp's body, inlined into the milliseconds form that
// every date-time value written to a record takes.
inline bool StampOfDateTime(TDateTime DateTime, TTimeStamp& Stamp) {
  if (!std::isfinite(DateTime) || DateTime < MinDateTime - 1 || DateTime > MaxDateTime + 1)
    return false;
  // The integral part is the day (towards zero), the absolute fraction the
  // time of day, as TDateTime has it below zero.
  const double whole = std::trunc(DateTime);
  Int64 day = static_cast<Int64>(whole) + DateDelta;
  Int64 ms = RoundHalfAway(std::fabs(DateTime - whole) * static_cast<double>(MSecsPerDay));
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++day;
  }
  if (day < 1 || day > kMaxDay) return false;
  Stamp = TTimeStamp{static_cast<Integer>(ms), static_cast<Integer>(day)};
  return true;
}

}  // namespace

bool TryDateTimeToTimeStamp(TDateTime DateTime, TTimeStamp& Stamp) { return StampOfDateTime(DateTime, Stamp); }

TTimeStamp DateTimeToTimeStamp(TDateTime DateTime) {
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(DateTime, ts)) InvalidDateTime(DateTime);
  return ts;
}

// A stamp made by TryDateTimeToTimeStamp is valid: no second check.
bool TryDateTimeToStampMSecs(TDateTime DateTime, double& MSecs) {
  TTimeStamp ts;
  if (!StampOfDateTime(DateTime, ts)) return false;
  MSecs = static_cast<double>(static_cast<Int64>(ts.Date) * MSecsPerDay + ts.Time);
  return true;
}

double DateTimeToStampMSecs(TDateTime DateTime) {
  double ms;
  if (!TryDateTimeToStampMSecs(DateTime, ms)) InvalidDateTime(DateTime);
  return ms;
}

namespace {

// The bodies of TimeStampToDateTime and MSecsToTimeStamp, here so that the
// one-step conversion inlines them (the exported ones may be interposed).
inline TDateTime StampToDateTime(const TTimeStamp& TimeStamp) {
  ValidateTimeStamp(TimeStamp);
  const double day = static_cast<double>(static_cast<Int64>(TimeStamp.Date) - DateDelta);
  const double frac = static_cast<double>(TimeStamp.Time) / static_cast<double>(MSecsPerDay);
  return day >= 0 ? day + frac : day - frac;
}

inline TTimeStamp StampOfMSecs(double MSecs) {
  if (!std::isfinite(MSecs) || std::fabs(MSecs) > 1.8e17) [[unlikely]]
    InvalidTimeStamp(TTimeStamp{0, 0});
  const Int64 ms = RoundHalfAway(MSecs);
  Int64 day = ms / MSecsPerDay;
  Int64 rem = ms % MSecsPerDay;
  if (rem < 0) {
    rem += MSecsPerDay;
    --day;
  }
  return TTimeStamp{static_cast<Integer>(rem), static_cast<Integer>(day)};
}

}  // namespace

TDateTime TimeStampToDateTime(const TTimeStamp& TimeStamp) { return StampToDateTime(TimeStamp); }

double TimeStampToMSecs(const TTimeStamp& TimeStamp) {
  ValidateTimeStamp(TimeStamp);
  return static_cast<double>(static_cast<Int64>(TimeStamp.Date) * MSecsPerDay + TimeStamp.Time);
}

TTimeStamp MSecsToTimeStamp(double MSecs) { return StampOfMSecs(MSecs); }

TDateTime StampMSecsToDateTime(double MSecs) { return StampToDateTime(StampOfMSecs(MSecs)); }

}  // namespace tarn
