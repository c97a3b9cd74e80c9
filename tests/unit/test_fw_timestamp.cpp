// Time stamps: the split into day number and milliseconds, rounding at the
// end of a day, dates before 1899-12-30 and the checks on bad stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/db/TimeStamp.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"

namespace tarn {
namespace {

// Expected stamps worked out by hand: day 693594 is 1899-12-30.
TEST(TimeStamp, DateTimeSplitsIntoDayAndMilliseconds) {
  struct Case { TDateTime dt; Integer date; Integer time; };
  const Case cases[] = {
      {0.0, 693594, 0},
      {1.5, 693595, 43200000},
      {-1.25, 693593, 21600000},        // 1899-12-29 06:00
      {-0.25, 693594, 21600000},        // 1899-12-30 06:00 (the integral part is zero)
      {-693593.0, 1, 0},                // 0001-01-01
      {0.99999999999, 693595, 0},       // 23:59:59.99999... rounds into the next day
      {-1.99999999999, 693594, 0},      // the same before the epoch
      {1.0 / 86400000.0 * 0.4, 693594, 0},
      {1.0 / 86400000.0 * 0.6, 693594, 1},
      {2958465.99999999, 3652059, 86399999},  // 9999-12-31 23:59:59.999
  };
  for (const Case& c : cases) {
    const TTimeStamp ts = DateTimeToTimeStamp(c.dt);
    EXPECT_EQ(ts.Date, c.date) << c.dt;
    EXPECT_EQ(ts.Time, c.time) << c.dt;
  }
}

TEST(TimeStamp, BackToDateTimeKeepsTheTimeOfDayRule) {
  struct Case { Integer date; Integer time; TDateTime dt; };
  for (Case c : {Case{693594, 0, 0.0}, {693593, 21600000, -1.25}, {693592, 64800000, -2.75},
                 {693595, 43200000, 1.5}, {1, 0, -693593.0}}) {
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{c.time, c.date}), c.dt) << c.date << "." << c.time;
  }
  // Every millisecond-exact moment around the epoch survives the round trip
  // and decodes to the same calendar fields as the stamp says.
  for (Int64 day = -800; day <= 800; day += 37) {
    for (Integer ms : {0, 1, 43200000, 86399999}) {
      const TTimeStamp ts{ms, static_cast<Integer>(day + 693594)};
      const TDateTime dt = TimeStampToDateTime(ts);
      EXPECT_EQ(DateTimeToTimeStamp(dt), ts) << day << " " << ms;
      Word h, m, s, z;
      DecodeTime(dt, h, m, s, z);
      EXPECT_EQ(((h * 60 + m) * 60 + s) * 1000 + z, ms) << day << " " << ms;
    }
  }
}

TEST(TimeStamp, MillisecondsForm) {
  EXPECT_EQ(TimeStampToMSecs(TTimeStamp{0, 1}), 86400000.0);
  EXPECT_EQ(TimeStampToMSecs(TTimeStamp{21600000, 693593}), 59926456800000.0);
  const TTimeStamp a = MSecsToTimeStamp(59926456800000.0);
  EXPECT_EQ(a.Date, 693593);
  EXPECT_EQ(a.Time, 21600000);
  const TTimeStamp b = MSecsToTimeStamp(86400000.0 * 693594 + 86399999.6);  // rounds to the next day
  EXPECT_EQ(b.Date, 693595);
  EXPECT_EQ(b.Time, 0);
  const TTimeStamp c = MSecsToTimeStamp(-1.0);  // before day 0: the time still counts forward
  EXPECT_EQ(c.Date, -1);
  EXPECT_EQ(c.Time, 86399999);
}

TEST(TimeStamp, BadStampsAndValuesRaise) {
  EXPECT_THROW(DateTimeToTimeStamp(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(std::numeric_limits<double>::infinity()), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(-693594.5), EConvertError);  // before 0001-01-01
  EXPECT_THROW(DateTimeToTimeStamp(2958466.5), EConvertError);  // after 9999-12-31
  try {
    TimeStampToDateTime(TTimeStamp{5, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.5' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 10}), EConvertError);
  EXPECT_THROW(TimeStampToMSecs(TTimeStamp{86400000, 10}), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(1e30), EConvertError);
}

// The one-step forms give what the two steps through the stamp give, and
// raise where they raise. Expected milliseconds: day x 86,400,000 + time.
TEST(TimeStamp, OneStepMillisecondsForms) {
  struct Case { TDateTime dt; double ms; };
  const Case cases[] = {
      {0.0, 693594 * 86400000.0},
      {1.5, 693595 * 86400000.0 + 43200000},
      {-1.25, 693593 * 86400000.0 + 21600000},
      {-693593.0, 86400000.0},
      {0.99999999999, 693595 * 86400000.0},  // rounds into the next day
      {2958465.99999999, 3652059 * 86400000.0 + 86399999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToStampMSecs(c.dt), c.ms) << c.dt;
    double ms = -1;
    EXPECT_TRUE(TryDateTimeToStampMSecs(c.dt, ms)) << c.dt;
    EXPECT_EQ(ms, c.ms) << c.dt;
  }
  for (Case c : {Case{0.0, 693594 * 86400000.0}, {-1.25, 693593 * 86400000.0 + 21600000},
                 {-2.75, 693592 * 86400000.0 + 64800000}, {1.5, 693595 * 86400000.0 + 43200000},
                 {-693593.0, 86400000.0}})
    EXPECT_EQ(StampMSecsToDateTime(c.ms), c.dt) << c.ms;

  double ms = 0;
  TTimeStamp ts;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), -693594.5, 2958466.5}) {
    EXPECT_THROW(DateTimeToStampMSecs(bad), EConvertError) << bad;
    EXPECT_FALSE(TryDateTimeToStampMSecs(bad, ms)) << bad;
    EXPECT_FALSE(TryDateTimeToTimeStamp(bad, ts)) << bad;
  }
  // Day 0 and before is no stamp; the message names its day and time.
  try {
    StampMSecsToDateTime(5);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.5' is not a valid timestamp");
  }
  EXPECT_THROW(StampMSecsToDateTime(1e30), EConvertError);
}

}  // namespace
}  // namespace tarn
