// The process locale is never read or changed: conversions give the same text
// under a decimal-comma locale and under Turkish case rules, and the locale
// is the same afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/Streams.h"

using namespace tarn;

namespace {

// Switches the process to a locale for one test and back afterwards.
class LocaleTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    FSaved = std::setlocale(LC_ALL, nullptr);
    const char* want = GetParam();
    if (std::setlocale(LC_ALL, want) == nullptr) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::strcmp(ci, "true") == 0)
        FAIL() << "locale " << want << " is not installed (install locales-all)";
      GTEST_SKIP() << "locale " << want << " is not installed (install locales-all)";
    }
    FActive = std::setlocale(LC_ALL, nullptr);
  }
  void TearDown() override {
    if (!FActive.empty()) {
      EXPECT_EQ(std::setlocale(LC_ALL, nullptr), FActive) << "locale changed";
    }
    std::setlocale(LC_ALL, FSaved.c_str());
  }
  String FSaved, FActive;
};

}  // namespace

TEST_P(LocaleTest, NumbersUseDotWhateverTheLocale) {
  if (String(GetParam()).rfind("de_DE", 0) == 0) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");  // the locale really is active
  }

  EXPECT_EQ(FloatToStr(1234.5), "1234.5");
  EXPECT_EQ(FloatToStr(-0.001), "-0.001");
  EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
  EXPECT_EQ(StrToFloat("1234.5"), 1234.5);
  EXPECT_EQ(StrToFloat(" -2.5e3 "), -2500.0);
  double v = 0;
  EXPECT_FALSE(TryStrToFloat("1,5", v));
  EXPECT_EQ(StrToInt("-1234567"), -1234567);
  EXPECT_EQ(IntToStr(Int64(1234567890123)), "1234567890123");

  EXPECT_EQ(Format("%5.2f", 3.14159), " 3.14");
  EXPECT_EQ(Format("%.3f|%d|%s", 2.5, 1234567, String("x")), "2.500|1234567|x");
  EXPECT_EQ(Format("%g", 0.5), "0.5");
}

TEST_P(LocaleTest, IdentifierFoldingAndDataCaseIgnoreTurkishRules) {
  // ASCII identifiers: I and i fold to each other, never to the dotted or
  // dotless forms.
  EXPECT_EQ(UpperCase("file_id"), "FILE_ID");
  EXPECT_EQ(LowerCase("FILE_ID"), "file_id");
  EXPECT_TRUE(SameText("INSERT", "insert"));
  EXPECT_EQ(CompareText("utf8mb4_bin", "UTF8MB4_BIN"), 0);
  // Data: the root locale's mapping.
  EXPECT_EQ(AnsiUpperCase("istanbul"), "ISTANBUL");
  EXPECT_EQ(AnsiLowerCase("ISTANBUL"), "istanbul");
  EXPECT_TRUE(AnsiSameText("Title", "TITLE"));
  EXPECT_LT(AnsiCompareText("\xC3\xA4pfel", "Birne"), 0);
}

TEST_P(LocaleTest, StringListsAndMessagesAreUnchanged) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"Zebra", "\xC3\xA4pfel", "Insel", "apfel", "ice"}) list.Add(s);
  EXPECT_EQ(list.CommaText(), "apfel,\xC3\xA4pfel,ice,Insel,Zebra");
  list.SetSorted(false);
  list.Clear();
  list.Add("1.5");
  list.SetValues("rate", FloatToStr(0.25));
  EXPECT_EQ(list.Text(), "1.5\nrate=0.25\n");

  // System reasons are English, as the messages are.
  try {
    TFileStream f("/nonexistent-dir-for-locale-test/x", fmOpenRead);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot open file \"/nonexistent-dir-for-locale-test/x\". No such file or directory");
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest,
                         ::testing::Values("C", "de_DE.UTF-8", "tr_TR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           String n = info.param;
                           for (char& c : n)
                             if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
                           return n;
                         });
