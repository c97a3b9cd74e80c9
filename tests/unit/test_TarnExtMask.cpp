// Wildcard masks: the two wildcards, case, sets, ranges, negation, the
// escape mark, multi-byte characters, the limit of 30 many-character
// wildcards, and the bounded number of steps on a pathological mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/TarnExtMask.h"

using tarn::EExtMaskException;
using tarn::MatchesMask;
using tarn::String;
using tarn::TExtMask;

namespace {

// The marks as UTF-8: U+0085 opens a set, U+0087 closes it, U+0086 escapes.
const String kOpen = "\xC2\x85";
const String kClose = "\xC2\x87";
const String kEsc = "\xC2\x86";

bool Like(const String& Text, const String& Mask, bool CaseSensitive = true) {
  return MatchesMask(Text, Mask, CaseSensitive, '%', '?');
}

}  // namespace

TEST(ExtMask, WildcardsAndCase) {
  struct TCase {
    const char* Text;
    const char* Mask;
    bool CaseSensitive;
    bool Expected;
  };
  const std::vector<TCase> cases = {
      {"abc", "a%", true, true},   {"abc", "%c", true, true},   {"abc", "a?c", true, true},
      {"abc", "%b%", true, true},  {"abc", "%", true, true},    {"abc", "ab", true, false},
      {"abc", "a?", true, false},  {"", "%", true, true},       {"", "?", true, false},
      {"", "", true, true},        {"a", "", true, false},      {"abc", "abc%", true, true},
      {"ABC", "a%", false, true},  {"ABC", "a%", true, false},  {"abcabd", "%ab?", true, true},
      {"abcabd", "%abc", true, false}, {"aXbXc", "a%b%c", true, true}, {"aXbXc", "a%c%b", true, false},
      {"mississippi", "%iss%ppi", true, true}, {"mississippi", "%iss%pi%x", true, false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(Like(k.Text, k.Mask, k.CaseSensitive), k.Expected) << "'" << k.Text << "' like '" << k.Mask << "'";
  // The wildcard characters are the caller's.
  EXPECT_TRUE(MatchesMask("report.txt", "*.txt", true, '*', '_'));
  EXPECT_TRUE(MatchesMask("a%c", "a_c", true, '*', '_'));
  EXPECT_FALSE(MatchesMask("a%c", "a%", true, '*', '_'));
}

TEST(ExtMask, MultiByteCharactersAreOneCharacter) {
  // "ä" is two bytes, "х" (Cyrillic, D1 85) and "ц" (D1 86) end in bytes that
  // were once the set and escape marks.
  EXPECT_TRUE(Like("\xC3\xA4", "?"));
  EXPECT_FALSE(Like("\xC3\xA4", "??"));
  EXPECT_TRUE(Like("\xC3\xA4", "%"));
  EXPECT_TRUE(Like("\xD1\x85\xD0\xBB\xD0\xB5\xD0\xB1", "\xD1\x85%"));  // хлеб
  EXPECT_TRUE(Like("\xD0\xBE\xD1\x82\xD0\xB5\xD1\x86", "%\xD1\x86"));  // отец
  EXPECT_TRUE(Like("\xD0\xBE\xD1\x82\xD0\xB5\xD1\x86", "?\xD1\x82??"));
  EXPECT_FALSE(Like("\xD0\xBE\xD1\x82\xD0\xB5\xD1\x86", "?\xD1\x82?"));
  EXPECT_TRUE(Like("Stra\xC3\x9F" "e", "%a?e"));
  // A 4-byte character, and a byte that is no UTF-8 standing for itself.
  EXPECT_TRUE(Like("x\xF0\x9F\x98\x80y", "x?y"));
  EXPECT_TRUE(Like("a\xFF" "b", "a?b"));
  EXPECT_FALSE(Like("a\xFF" "b", "a\xFE" "b"));
  // Case folding touches ASCII letters only.
  EXPECT_TRUE(Like("\xC3\xA4" "BC", "\xC3\xA4" "b%", false));
}

TEST(ExtMask, SetsRangesNegationAndEscape) {
  const String range = kOpen + "a7c" + kClose;
  for (const char* t : {"a", "b", "c"}) EXPECT_TRUE(Like(t, range)) << t;
  for (const char* t : {"d", "A", "", "ab"}) EXPECT_FALSE(Like(t, range)) << t;
  const String negated = kOpen + ")" + "a7c" + kClose;
  for (const char* t : {"d", "z", "\xC3\xA4"}) EXPECT_TRUE(Like(t, negated)) << t;
  for (const char* t : {"a", "b", "c", ""}) EXPECT_FALSE(Like(t, negated)) << t;
  // Members one by one, a multi-byte member, and a set after a wildcard.
  EXPECT_TRUE(Like("x\xD1\x85", "x" + kOpen + "q\xD1\x85" + kClose));
  EXPECT_TRUE(Like("file7", "%" + kOpen + "0" + "7" + "9" + kClose));
  EXPECT_FALSE(Like("files", "%" + kOpen + "0" + "7" + "9" + kClose));
  // The escape mark makes a wildcard a literal.
  EXPECT_TRUE(Like("100%", "100" + kEsc + "%"));
  EXPECT_FALSE(Like("1000", "100" + kEsc + "%"));
  EXPECT_TRUE(Like("a?", "a" + kEsc + "?"));
  EXPECT_FALSE(Like("ab", "a" + kEsc + "?"));
}

TEST(ExtMask, InvalidMasksNameThePosition) {
  struct TCase {
    String Mask;
    String Message;
  };
  const std::vector<TCase> cases = {
      {"ab" + kOpen + kClose, "'ab" + kOpen + kClose + "' is an invalid mask at (4)"},      // empty set
      {"a" + kOpen + "bc", "'a" + kOpen + "bc' is an invalid mask at (2)"},                 // not closed
      {kOpen + "7c" + kClose, "'" + kOpen + "7c" + kClose + "' is an invalid mask at (2)"},  // range without a start
  };
  for (const auto& k : cases) {
    try {
      TExtMask m(k.Mask, true, '%', '?');
      ADD_FAILURE() << "compiled: " << k.Mask;
    } catch (const EExtMaskException& e) {
      EXPECT_EQ(String(e.what()), k.Message);
    }
  }
  // Thirty many-character wildcards before states compile; a 31st does not.
  String thirty, more;
  for (int i = 0; i < 30; ++i) thirty += "%a";
  EXPECT_NO_THROW(TExtMask(thirty, true, '%', '?'));
  more = thirty + "%b";
  EXPECT_THROW(TExtMask(more, true, '%', '?'), EExtMaskException);
  // A run of wildcards counts once.
  String doubled;
  for (int i = 0; i < 30; ++i) doubled += "%%a";
  EXPECT_NO_THROW(TExtMask(doubled, true, '%', '?'));
}

TEST(ExtMask, APathologicalMaskTakesBoundedSteps) {
  // Thirty '%' against 100 KB of 'a' with no match at the end: a matcher
  // that backtracks into every wildcard would need astronomically many steps.
  String mask;
  for (int i = 0; i < 29; ++i) mask += "%a";
  mask += "%b";
  const String text(100 * 1024, 'a');
  TExtMask m(mask, true, '%', '?');
  EXPECT_FALSE(m.Matches(text));
  const uint64_t states = 31;  // thirty literals, each after a wildcard, and the end
  EXPECT_LE(m.Steps(), (text.size() + 1) * (states + 1));
  EXPECT_GT(m.Steps(), text.size());
  // The same mask matches once the text ends in 'b', in as few steps.
  TExtMask m2(mask, true, '%', '?');
  EXPECT_TRUE(m2.Matches(text + "b"));
  EXPECT_LE(m2.Steps(), (text.size() + 2) * (states + 1));
  // Thirty '%' alone: one pass to the end of the text.
  TExtMask all(String(30, '%'), true, '%', '?');
  EXPECT_TRUE(all.Matches(text));
  EXPECT_LE(all.Steps(), text.size() + 2);
}
