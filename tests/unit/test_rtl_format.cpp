// Format: the printf-style specifiers the library's messages and SQL use.
#include <gtest/gtest.h>

#include "framework/rtl/Format.h"

using namespace tarn;

// Each row formats while the table is built. The type passed decides the width: Int64 -1 under %u
// gives 20 digits, while int -1 under %x gives eight f's. With %.0f, 2.5 lies halfway and goes to
// the even 2.
TEST(RtlFormat, Specifiers) {
  struct Case {
    String got;
    String expect;
  };
  // Longer than the 64 characters that %-.64s lets through, so the cut shows; "short" passes
  // whole.
  const String longName(100, 'n');
  const Case cases[] = {
      {Format("%s", String("abc")), "abc"},
      {Format("[%s]", String("")), "[]"},
      {Format("%d", -42), "-42"},
      {Format("%d", Int64(-9223372036854775807LL - 1)), "-9223372036854775808"},
      {Format("%u", Int64(4294967296LL)), "4294967296"},
      {Format("%u", UInt64(18446744073709551615ULL)), "18446744073709551615"},
      {Format("%u", Int64(-1)), "18446744073709551615"},  // the 64-bit pattern
      {Format("%08x", 0xBEEF), "0000beef"},
      {Format("%08X", 255u), "000000FF"},
      {Format("%x", -1), "ffffffff"},
      {Format("%5.2f", 3.14159), " 3.14"},
      {Format("%.0f", 2.5), "2"},
      {Format("%-5d|", 7), "7    |"},
      {Format("%5s|", String("ab")), "   ab|"},
      {Format("%-.64s", longName), String(64, 'n')},
      {Format("%-.64s", String("short")), "short"},
      {Format("%%d %c", 'x'), "%d x"},
      {Format("Cannot assign a %s to a %s", String("TFoo"), String("TBar")),
       "Cannot assign a TFoo to a TBar"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expect);
}

TEST(RtlFormat, PrecisionNeverSplitsACharacter) {
  // 70 two-byte characters: a 64-character cut keeps 128 bytes.
  String s;
  for (int i = 0; i < 70; ++i) s += "\xC3\xA4";
  // The input is 140 bytes long. If precision counted bytes, the cut would come at 64, after only
  // 32 characters.
  String cut = Format("%-.64s", s);
  EXPECT_EQ(cut.size(), 128u);
  EXPECT_EQ(cut, s.substr(0, 128));
}
