// The server's own text of DOUBLE and FLOAT values; the expected texts were read
// from MariaDB 10.11 (SELECT of the same values through the text protocol).
#include <gtest/gtest.h>

#include "client/TarnTypes.h"

namespace tarn {
namespace {

// Decimal exponents from -15 to 14 are written out in full and others take exponent form, so the
// rows sit on both sides of each limit: 1.5e-15 against 9.99e-16, and 999999999999999 against
// 1e15. The exponent has no plus sign and no padding.
TEST(ServerFloatText, DoubleAsTheServerWritesIt) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1e300, "1e300"},
      {-3.25e-10, "-0.000000000325"},
      {1e-5, "0.00001"},
      {1.5e-15, "0.0000000000000015"},
      {1.5e-16, "1.5e-16"},
      {9.99e-16, "9.99e-16"},
      {1.234567e-15, "0.000000000000001234567"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1e15"},
      {1.234567890123456e15, "1.234567890123456e15"},
      {123456789012345678.0, "1.2345678901234568e17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1e14, "-100000000000000"},
      {120.0, "120"},
      {12.5, "12.5"},
      {3.0, "3"},
      {5e-324, "5e-324"},
      {-1e-100, "-1e-100"},
      {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerDoubleToStr(c.value), c.text) << c.text;
}

// Rounding to six digits comes before the layout: 123456789 becomes 123457 and zeros fill the
// remaining places, giving 123457000. The limits for exponent form are the ones used for DOUBLE,
// as 1e14f and 1e15f show.
TEST(ServerFloatText, FloatKeepsSixSignificantDigits) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {123456789.0f, "123457000"},
      {1.5e-5f, "0.000015"},
      {3.4e38f, "3.4e38"},
      {1e-15f, "0.000000000000001"},
      {1e-16f, "1e-16"},
      {1e15f, "1e15"},
      {1e14f, "100000000000000"},
      {1.5e-10f, "0.00000000015"},
      {-3.25f, "-3.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerFloatToStr(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace tarn
