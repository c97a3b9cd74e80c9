// Dates and times: encode/decode at the calendar's edges, the rule for values
// before 1899-12-30, millisecond rounding, text and calendar arithmetic.
// Expected serials and weekdays come from Python's datetime.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

namespace {

// serial counts whole days from 1899-12-30, which is day 0; earlier dates are negative.
struct DateCase {
  Word y, m, d;
  int serial;
  Word dow;  // 1 = Sunday
};

// The rows sit on both sides of the edges. 1900-02-28 is 60 and 1900-03-01 is 61, with nothing
// between them, because 1900 is not a leap year; 2000-02-29 is 36585 and the next day 36586.
const DateCase kDates[] = {
    {1, 1, 1, -693593, 2},       {1, 12, 31, -693229, 2},   {4, 2, 29, -692439, 1},
    {100, 3, 1, -657375, 2},     {1600, 2, 29, -109512, 3}, {1899, 12, 29, -1, 6},
    {1899, 12, 30, 0, 7},        {1899, 12, 31, 1, 1},      {1900, 1, 1, 2, 2},
    {1900, 2, 28, 60, 4},        {1900, 3, 1, 61, 5},       {1970, 1, 1, 25569, 5},
    {2000, 2, 29, 36585, 3},     {2000, 3, 1, 36586, 4},    {2024, 12, 31, 45657, 3},
    {9999, 12, 31, 2958465, 6},
};

// n holds the minutes, as m is taken by the month.
struct Parts {
  Word y, m, d, h, n, s, ms;
};

Parts Decode(TDateTime dt) {
  Parts p{};
  DecodeDateTime(dt, p.y, p.m, p.d, p.h, p.n, p.s, p.ms);
  return p;
}

// Each check streams dt because a failure is reported at a line of this helper, which does not
// tell which value was being decoded.
void ExpectParts(TDateTime dt, Parts want) {
  Parts got = Decode(dt);
  EXPECT_EQ(got.y, want.y) << dt;
  EXPECT_EQ(got.m, want.m) << dt;
  EXPECT_EQ(got.d, want.d) << dt;
  EXPECT_EQ(got.h, want.h) << dt;
  EXPECT_EQ(got.n, want.n) << dt;
  EXPECT_EQ(got.s, want.s) << dt;
  EXPECT_EQ(got.ms, want.ms) << dt;
}

// Passes when f throws EConvertError with exactly this text. Another exception type is not caught
// here and fails the test through the framework.
template <typename F>
void ExpectConvertError(F f, const std::string& msg) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << msg;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), msg);
  }
}

}  // namespace

TEST(RtlDates, EncodeDecodeCalendarEdges) {
  for (const auto& c : kDates) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), static_cast<double>(c.serial));
    Word y, m, d, dow;
    DecodeDateFully(c.serial, y, m, d, dow);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    // For serial -1 this asks about -1.75, which is 18:00 on 1899-12-29, weekday 6. Adding instead
    // would give -0.25, whose integral part 0 belongs to the next day.
    EXPECT_EQ(dow, c.dow);
    // 18:00 of the same day: before the epoch the time is subtracted.
    EXPECT_EQ(DayOfWeek(c.serial < 0 ? c.serial - 0.75 : c.serial + 0.75), c.dow);
  }
}

// Every day of the calendar, counted one by one with the Gregorian rule
// written out here: encode, decode and the weekday agree with the count.
TEST(RtlDates, EveryDayOfTheCalendar) {
  const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int serial = -693593;  // 0001-01-01, a Monday
  int dow = 2;
  int failures = 0;
  for (int y = 1; y <= 9999; ++y) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    for (int m = 1; m <= 12; ++m) {
      const int days = lengths[m - 1] + (m == 2 && leap ? 1 : 0);
      // dow % 7 + 1 steps 6 to 7 and 7 back to 1. serial and dow advance on every day, so one
      // mismatch does not shift the days after it.
      for (int d = 1; d <= days; ++d, ++serial, dow = dow % 7 + 1) {
        TDateTime enc = 0;
        Word gy = 0, gm = 0, gd = 0, gdow = 0;
        // The return value is the leap-year flag of the decoded year, not a sign of success alone.
        const bool gotLeap = DecodeDateFully(serial, gy, gm, gd, gdow);
        const bool ok = TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d), enc) &&
                        enc == serial && gy == y && gm == m && gd == d && gdow == dow && gotLeap == leap;
        // Prints the first five mismatches and only counts the others, so a systematic error does
        // not flood the log with millions of lines. The total is checked at the end.
        if (!ok && ++failures <= 5)
          ADD_FAILURE() << y << "-" << m << "-" << d << " serial " << serial << ": encoded " << enc << ", decoded "
                        << gy << "-" << gm << "-" << gd << " dow " << gdow;
      }
    }
  }
  EXPECT_EQ(serial, 2958466);  // one past 9999-12-31
  EXPECT_EQ(failures, 0);
}

// DecodeDateTime takes both parts from one split: a date out of range still
// gives its time of day, a value that is not a number gives zeros throughout.
TEST(RtlDates, DecodeDateTimeOutsideTheCalendar) {
  // 2958466 is the first day after 9999-12-31, so the date fields are 0 while .5 still gives
  // 12:00. On the other side, -693594.25 gives 06:00.
  ExpectParts(2958466.5, {0, 0, 0, 12, 0, 0, 0});
  ExpectParts(-693594.25, {0, 0, 0, 6, 0, 0, 0});
  // The time rounds to 86400000 ms, a full day, and carries to day 2958466. That is out of range,
  // and the time left after the carry is 0.
  ExpectParts(2958465 + 86399999.7 / 86400000.0, {0, 0, 0, 0, 0, 0, 0});
  ExpectParts(std::numeric_limits<double>::quiet_NaN(), {0, 0, 0, 0, 0, 0, 0});
  ExpectParts(std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0});
  // 1899-12-30 23:59:59.999 and the half millisecond that carries past it.
  ExpectParts(86399999.0 / 86400000.0, {1899, 12, 30, 23, 59, 59, 999});
  // The integral part is 0, so the fraction is a time of day on 1899-12-30 despite the sign. It
  // rounds up to a full day and carries forward to day 1, not back to day -1.
  ExpectParts(-86399999.5 / 86400000.0, {1899, 12, 31, 0, 0, 0, 0});
}

TEST(RtlDates, LeapYearsAndMonthLengths) {
  // Divisible by 100 but not by 400, like 2100 below; 1600 and 2000 pass the 400 rule.
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_TRUE(IsLeapYear(1600));
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInAMonth(2000, 2), 29);
  EXPECT_EQ(DaysInAMonth(2023, 4), 30);
  EXPECT_EQ(DaysInAMonth(2023, 12), 31);
  // A month that does not exist gives 0 days and no exception.
  EXPECT_EQ(DaysInAMonth(2023, 13), 0);
}

TEST(RtlDates, EncodeRefusesBadInput) {
  const Word bad[][3] = {{2023, 2, 29}, {1900, 2, 29}, {0, 1, 1},    {10000, 1, 1},
                         {2023, 13, 1}, {2023, 0, 1},  {2023, 4, 31}, {2023, 1, 0}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b[0] << "-" << b[1] << "-" << b[2]);
    // A marker value: a refused TryEncodeDate must leave its output as it was.
    TDateTime out = 42;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], out));
    EXPECT_EQ(out, 42);
    ExpectConvertError([&] { EncodeDate(b[0], b[1], b[2]); }, "Invalid argument to date encode");
    // The time is valid here, so the message must blame the date. The time loop below does the
    // reverse with the valid date 2000-01-01.
    ExpectConvertError([&] { EncodeDateTime(b[0], b[1], b[2], 0, 0, 0, 0); },
                       "Invalid argument to date encode");
  }
  // Each row puts one field a single step past its largest legal value.
  const Word badTime[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
  for (const auto& t : badTime) {
    TDateTime out;
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], out));
    ExpectConvertError([&] { EncodeTime(t[0], t[1], t[2], t[3]); },
                       "Invalid argument to time encode");
    ExpectConvertError([&] { EncodeDateTime(2000, 1, 1, t[0], t[1], t[2], t[3]); },
                       "Invalid argument to time encode");
  }
}

TEST(RtlDates, NegativeValuesKeepAPositiveTimeOfDay) {
  // -1.25: day -1 (1899-12-29), time 0.25 (06:00).
  ExpectParts(-1.25, {1899, 12, 29, 6, 0, 0, 0});
  // -0.75 has integral part 0: 1899-12-30 18:00.
  ExpectParts(-0.75, {1899, 12, 30, 18, 0, 0, 0});
  // The day is -693593, 0001-01-01, and the half is noon of that same day.
  ExpectParts(-693593.5, {1, 1, 1, 12, 0, 0, 0});
  // Encoding subtracts the time from a negative day: -1 - 0.25 = -1.25. From day 0 on it is added,
  // as in 0.25 below.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(EncodeDateTime(1, 1, 1, 12, 0, 0, 0), -693593.5);
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), 0.25);
  // The cut is toward zero; a floor would give -2, the day before. TimeOf returns the fraction
  // without its sign.
  EXPECT_EQ(dateutils::DateOf(-1.25), -1.0);
  EXPECT_EQ(dateutils::TimeOf(-1.25), 0.25);
  EXPECT_EQ(dateutils::DateOf(36585.75), 36585.0);
}

TEST(RtlDates, DecodeRoundsToTheMillisecondAndCarries) {
  // 23:59:59.9994 stays on its day; 23:59:59.9996 becomes the next midnight.
  ExpectParts(36585 + 86399999.4 / 86400000.0, {2000, 2, 29, 23, 59, 59, 999});
  // 86399999.6 ms rounds to 86400000, so the day goes from 36585 to 36586 and the time starts
  // again at 0.
  ExpectParts(36585 + 86399999.6 / 86400000.0, {2000, 3, 1, 0, 0, 0, 0});
  ExpectParts(1 + 0.4 / 86400000.0, {1899, 12, 31, 0, 0, 0, 0});
  ExpectParts(1 + 0.6 / 86400000.0, {1899, 12, 31, 0, 0, 0, 1});
  // Before 1899-12-30 the carry goes forward in time too.
  ExpectParts(-1 - 86399999.6 / 86400000.0, {1899, 12, 30, 0, 0, 0, 0});
  // 86399999.4 rounds down to 86399999, so the value stays on day -1; the .6 in the line above
  // carries it to day 0.
  ExpectParts(-1 - 86399999.4 / 86400000.0, {1899, 12, 29, 23, 59, 59, 999});
}

// The in-place rounding behind every conversion: halves go away from zero,
// the largest double below a half stays, and whole values beyond 2^52 stay.
TEST(RtlDates, RoundingGoesHalfAwayFromZero) {
  // 0.49999999999999994 defeats the usual floor(v + 0.5), because that sum itself rounds to 1.0.
  // 4503599627370495.5 is 2^52 - 0.5, the largest double that has a half. 9007199254740993 is 2^53
  // + 1, which a double cannot hold, so the literal is already ...992 before the call.
  const struct {
    double V;
    Int64 Rounded;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.5, 3},
      {-2.5, -3},
      {1.4999999999999998, 1},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {86399999.5, 86400000},
      {-86399999.5, -86400000},
      {4503599627370495.5, 4503599627370496},
      {9007199254740993.0, 9007199254740992},
      {1.8e17, 180000000000000000},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfAway(c.V), c.Rounded) << c.V;
}

TEST(RtlDates, EveryEdgeMillisecondRoundTrips) {
  const Word dates[][3] = {{1, 1, 1}, {1899, 12, 29}, {1899, 12, 30}, {2000, 2, 29}, {9999, 12, 31}};
  const Word times[][4] = {{0, 0, 0, 0},    {0, 0, 0, 1},     {11, 59, 59, 999}, {12, 0, 0, 0},
                           {12, 0, 0, 500}, {23, 59, 59, 998}, {23, 59, 59, 999}, {7, 8, 9, 45}};
  for (const auto& d : dates)
    for (const auto& t : times) {
      // Most times are not exact fractions of a day, so the trip depends on rounding in the
      // decoder. Near 9999-12-31 a double still resolves 2^-31 day, about 0.04 ms, well below the
      // half millisecond that would change the result.
      const TDateTime dt = EncodeDateTime(d[0], d[1], d[2], t[0], t[1], t[2], t[3]);
      ExpectParts(dt, {d[0], d[1], d[2], t[0], t[1], t[2], t[3]});
    }
  // Every minute of a day before and after the epoch.
  for (Word h = 0; h < 24; ++h)
    for (Word n = 0; n < 60; ++n) {
      // 1850 has negative serials, where the time is subtracted, and 2024 positive ones, so both
      // signs go through all 1440 minutes.
      ExpectParts(EncodeDateTime(1850, 6, 15, h, n, 30, 250), {1850, 6, 15, h, n, 30, 250});
      ExpectParts(EncodeDateTime(2024, 6, 15, h, n, 30, 250), {2024, 6, 15, h, n, 30, 250});
    }
}

TEST(RtlDates, OutOfRangeDecodesToZeros) {
  // The first two values are the nearest whole days outside the calendar on each side.
  for (double v : {-693594.0, 2958466.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
    // Starting from 1 shows that the refused call really writes the zeros.
    Word y = 1, m = 1, d = 1, dow = 1;
    EXPECT_FALSE(DecodeDateFully(v, y, m, d, dow)) << v;
    EXPECT_EQ(y, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(dow, 0);
  }
  // The last millisecond of 9999-12-31 carries out of range.
  Word y, m, d;
  // 86399999.7 ms rounds to a full day, and the day after 2958465 is no longer in the calendar.
  DecodeDate(2958465 + 86399999.7 / 86400000.0, y, m, d);
  EXPECT_EQ(y, 0);
}

TEST(RtlDates, FormatDateTimePatterns) {
  const TDateTime dt = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
  const TDateTime pm = EncodeDateTime(2024, 3, 5, 19, 8, 9, 45);
  const TDateTime midnight = EncodeDate(2024, 3, 5);
  const TDateTime noon = EncodeDateTime(2024, 3, 5, 12, 0, 0, 0);
  // Single letters drop the padding, so z gives 45 where zzz gives 045. Quoted text is copied as
  // it stands, even when it contains mm. An am/pm or a/p marker turns the hour to the 12-hour
  // clock: 19 becomes 7, and both 0 and 12 become 12. The marker's case in the pattern is the case
  // in the output.
  struct {
    const char* pattern;
    TDateTime value;
    const char* want;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", dt, "2024-03-05 07:08:09.045"},
      {"yy/m/d h:n:s.z", dt, "24/3/5 7:8:9.45"},
      {"y", dt, "24"},
      {"hh:mm", dt, "07:08"},       // m after an hour means minutes
      {"h:m d.m.yyyy", dt, "7:8 5.3.2024"},
      {"'at' hh \"o'clock\"", dt, "at 07 o'clock"},
      {"yyyy'-mm-'dd", dt, "2024-mm-05"},
      {"h:nn am/pm", dt, "7:08 am"},
      {"h:nn am/pm", pm, "7:08 pm"},
      {"hh AM/PM", midnight, "12 AM"},
      {"hh AM/PM", noon, "12 PM"},
      {"h a/p", pm, "7 p"},
      {"HH:NN:SS", pm, "19:08:09"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"yyyy-mm-dd", -693593.0, "0001-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.want) << c.pattern;
}

TEST(RtlDates, DateTimeText) {
  // The text grows with the value: the time is left out at midnight, and the milliseconds when
  // they are 0.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)), "2024-03-05 07:08:09");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 7, 8, 9, 45)), "2024-03-05 07:08:09.045");
  EXPECT_EQ(DateToStr(-1.25), "1899-12-29");
  EXPECT_EQ(TimeToStr(-1.25), "06:00:00");

  // A time alone lands on day 0, and missing seconds count as 0. A fraction is read by decimal
  // places, so .1 is 100 ms. Extra digits are cut off: .99999 gives 999 ms and does not carry into
  // the next day.
  struct {
    const char* text;
    TDateTime want;
  } good[] = {
      {"2024-03-05 07:08:09.045", EncodeDateTime(2024, 3, 5, 7, 8, 9, 45)},
      {"2024-03-05T07:08", EncodeDateTime(2024, 3, 5, 7, 8, 0, 0)},
      {" 2024-3-5 ", EncodeDate(2024, 3, 5)},
      {"07:08:09", EncodeTime(7, 8, 9, 0)},
      {"1899-12-29 06:00:00", -1.25},
      {"0001-01-01 00:00:00.1", EncodeDateTime(1, 1, 1, 0, 0, 0, 100)},
      {"2024-03-05 23:59:59.99999", EncodeDateTime(2024, 3, 5, 23, 59, 59, 999)},
  };
  for (const auto& g : good) EXPECT_EQ(StrToDateTime(g.text), g.want) << g.text;

  // The message depends on what the text looks like: a lone time is called a time, a date followed
  // by something a date and time, and text that is neither a date. The input is quoted unchanged.
  struct {
    const char* text;
    const char* msg;
  } bad[] = {
      {"2024-02-30", "'2024-02-30' is not a valid date"},
      {"abc", "'abc' is not a valid date"},
      {"", "'' is not a valid date"},
      {"25:00", "'25:00' is not a valid time"},
      {"2024-03-05 25:00", "'2024-03-05 25:00' is not a valid date and time"},
      {"2024-03-05 07:08:09.", "'2024-03-05 07:08:09.' is not a valid date and time"},
      {"2024-03-05 07:08:09x", "'2024-03-05 07:08:09x' is not a valid date and time"},
  };
  for (const auto& b : bad) ExpectConvertError([&] { StrToDateTime(b.text); }, b.msg);
  // The narrower parsers refuse the other part instead of ignoring it.
  ExpectConvertError([] { StrToDate("2024-03-05 07:00"); }, "'2024-03-05 07:00' is not a valid date");
  ExpectConvertError([] { StrToTime("2024-03-05"); }, "'2024-03-05' is not a valid time");
  EXPECT_EQ(StrToTime("23:59:59.999"), EncodeTime(23, 59, 59, 999));
}

TEST(RtlDates, ArithmeticFollowsTheCalendarAcrossTheEpoch) {
  // 1899-12-29 06:00 + 20 h = 1899-12-30 02:00.
  ExpectParts(IncHour(-1.25, 20), {1899, 12, 30, 2, 0, 0, 0});
  // 06:00 minus 7 hours is 23:00 on the day before, so the result crosses to a negative day.
  ExpectParts(IncHour(0.25, -7), {1899, 12, 29, 23, 0, 0, 0});
  EXPECT_EQ(IncDay(-1.25, 1), 0.25);
  // Plain subtraction would give -0.75, which reads as 18:00 on 1899-12-30. The day and the time
  // have to be taken apart first: day 0 - 1 = -1, time 0.25 kept, together -1.25.
  EXPECT_EQ(IncDay(0.25, -1), -1.25);
  // Day -1 + 3 = 2 with 06:00 kept; plain addition would give 1.75, which is 18:00 on day 1.
  EXPECT_EQ(IncDay(-1.25, 3), 2.25);
  ExpectParts(IncMilliSecond(EncodeDateTime(1999, 12, 31, 23, 59, 59, 999)), {2000, 1, 1, 0, 0, 0, 0});
  ExpectParts(IncSecond(EncodeDate(2000, 3, 1), -1), {2000, 2, 29, 23, 59, 59, 0});
  ExpectParts(IncMinute(EncodeDate(1900, 3, 1), -1), {1900, 2, 28, 23, 59, 0, 0});
  // One day apart, though the raw values differ by 1.5.
  EXPECT_EQ(MilliSecondsBetween(-1.25, 0.25), 86400000);
  // The distance has no sign, so the order of the arguments does not matter.
  EXPECT_EQ(MilliSecondsBetween(0.25, -1.25), 86400000);
  EXPECT_EQ(MilliSecondsBetween(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1), EncodeDate(2024, 1, 1)), 1);
  // A value that is no moment at all is named in the library's own number text.
  ExpectConvertError([] { IncMilliSecond(std::numeric_limits<double>::quiet_NaN()); },
                     "'NAN' is not a valid date and time");
  // A finite value is refused too, and its text is written out in full without an exponent.
  ExpectConvertError([] { IncSecond(2e10); }, "'20000000000' is not a valid date and time");
}

TEST(RtlDates, UnixTime) {
  // Day 25569 is 1970-01-01. For -1.25 the moment is day -1 plus 0.25, so it lies 25569.75 days
  // before that date: 25569.75 * 86400 = 2209226400 seconds, with a minus sign.
  struct {
    TDateTime dt;
    Int64 secs;
  } cases[] = {
      {25569.0, 0},
      {EncodeDateTime(2001, 9, 9, 1, 46, 40, 0), 1000000000},
      {-1.25, -2209226400},
      {EncodeDate(1, 1, 1), -62135596800},
      {EncodeDateTime(9999, 12, 31, 23, 59, 59, 0), 253402300799},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToUnix(c.dt), c.secs) << c.dt;
    // Compared exactly, so the way back must produce the same double, also for days before
    // 1899-12-30.
    EXPECT_EQ(UnixToDateTime(c.secs), c.dt) << c.secs;
  }
  // Rounded to the nearest second: 500 ms goes up to 1, 499 ms down to 0.
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 500)), 1);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 499)), 0);
}

TEST(RtlDates, NowIsATimeOfToday) {
  // The declarators are evaluated in order, so today is read first and now cannot be smaller, even
  // if midnight falls between the two calls. In that case now exceeds today + 1 by a little, which
  // the 1e-6 day of slack, about 86 ms, allows for.
  const TDateTime today = Date(), now = Now();
  EXPECT_GE(now, today);
  EXPECT_LT(now, today + 1.0 + 1e-6);
  Word y, m, d;
  DecodeDate(now, y, m, d);
  EXPECT_GE(y, 2020);
  EXPECT_GE(Time(), 0.0);
  EXPECT_LT(Time(), 1.0);
}
