// The value codecs without a server: a date-time's text goes into its slot
// and on into the field buffer's milliseconds, and back to the server's own
// text, for the edge moments (the first and the last day, a day before
// 1899-12-30, six fractional digits, the zero date) and for the texts the
// short road does not take (the compact TIMESTAMP form, an impossible day).
// Expected milliseconds are day numbers (0001-01-01 is day 1, counted with an
// outside calendar) x 86,400,000 plus the milliseconds of the day.
#include <gtest/gtest.h>

#include "tests/unit/test_engine_Fields_support.h"

using namespace tarn;
using namespace tarn::fieldtest;

namespace {

constexpr double kDay = 86400000.0;

struct MomentCase {
  const char* Name;
  Byte Type;
  Cardinal Decimals;
  const char* Text;
  double MSecs;      // the field buffer
  const char* Back;  // FieldVal: the server's text of the slot
};

class Codecs : public CursorFixture {};

}  // namespace

TEST_F(Codecs, MomentsGoFromTheTextToTheFieldBufferAndBack) {
  const MomentCase cases[] = {
      {"six digits cut to milliseconds", 12, 6, "2024-02-29 13:45:30.123456",
       738945 * kDay + 49530123, "2024-02-29 13:45:30.123000"},
      {"last moment", 12, 6, "9999-12-31 23:59:59.999999", 3652059 * kDay + 86399999,
       "9999-12-31 23:59:59.999000"},
      {"first day", 12, 0, "0001-01-01 00:00:00", 1 * kDay, "0001-01-01 00:00:00"},
      {"a day before 1899-12-30", 12, 1, "1899-12-29 23:59:59.5", 693593 * kDay + 86399500,
       "1899-12-29 23:59:59.5"},
      {"two digits", 12, 2, "2024-02-29 13:45:30.10", 738945 * kDay + 49530100,
       "2024-02-29 13:45:30.10"},
      {"zero date", 12, 3, "0000-00-00 00:00:00.000", 693594 * kDay, "0000-00-00 00:00:00.000"},
      {"TIMESTAMP", 7, 0, "2024-02-29 13:45:30", 738945 * kDay + 49530000, "2024-02-29 13:45:30"},
      {"TIMESTAMP compact form", 7, 0, "20240229134530", 738945 * kDay + 49530000,
       "2024-02-29 13:45:30"},
      {"TIMESTAMP of an impossible day", 7, 0, "2024-02-30 10:00:00", 693594 * kDay,
       "0000-00-00 00:00:00"},
      {"last second of a leap century", 12, 0, "2000-12-31 23:59:59", 730485 * kDay + 86399000,
       "2000-12-31 23:59:59"},
      {"March of a century that is not leap", 12, 0, "1900-03-01 00:00:00", 693655 * kDay,
       "1900-03-01 00:00:00"},
  };
  for (const MomentCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Open({Col("c", c.Type, 26, 0, 63, c.Decimals)}, {{std::string(c.Text)}});
    Bytes buf = Read();
    double ms = -1;
    bool blank = true;
    cur->GetField(1, buf.data(), &ms, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(ms, c.MSecs);
    bool isNull = true;
    EXPECT_EQ(cur->FieldVal(1, buf.data(), false, isNull, false), c.Back);
    EXPECT_FALSE(isNull);

    // The milliseconds put back give the same slot.
    Bytes put = buf;
    cur->PutField(1, put.data(), &ms);
    EXPECT_EQ(cur->FieldVal(1, put.data(), false, isNull, false), c.Back);
  }
}
