// The code-page object file (TarnCP.o) linked with the framework's library
// alone: text converted between UTF-8 and the server's single-byte sets, and
// between two pages, with its own tables. Expected bytes are from the pages'
// published charts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/TarnCP.h"

using namespace tarn;

namespace {

std::string Hex(const TBytes& B) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : B) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

}  // namespace

TEST(CodePageObject, EncodesAndDecodesTheServersCharacterSets) {
  struct Case {
    const char* Charset;
    std::string Utf8;
    const char* Bytes;  // hexadecimal
  };
  const Case cases[] = {
      {"latin1", "Gr\u00FC\u00DFe \u20AC", "4772FCDF652080"},  // the server's latin1 is Windows-1252
      {"cp1251", "\u041F\u0440\u0438\u0432\u0435\u0442", "CFF0E8E2E5F2"},
      {"koi8r", "\u041F\u0440\u0438\u0432\u0435\u0442", "F0D2C9D7C5D4"},
      {"latin5", "\u011Fi\u015F", "F069FE"},  // ISO 8859-9
      {"latin2", "\u0141\u00F3d\u017A", "A3F364BC"},
      {"latin1", "\u0416", "3F"},  // not in the page: '?', never a look-alike
  };
  for (const Case& c : cases) {
    const TTextCodec* codec = TTextCodec::ForServerCharset(c.Charset);
    ASSERT_NE(codec, nullptr) << c.Charset;
    const TBytes bytes = codec->Encode(c.Utf8);
    EXPECT_EQ(Hex(bytes), c.Bytes) << c.Charset << " " << c.Utf8;
    if (std::string(c.Bytes) != "3F") {
      EXPECT_EQ(codec->Decode(std::string(bytes.begin(), bytes.end())), c.Utf8) << c.Charset;
    }
  }
  EXPECT_EQ(TTextCodec::ForServerCharset("sjis"), nullptr) << "a multi-byte set other than UTF-8";
}

TEST(CodePageObject, ConvertsBetweenTwoPagesUpToTheFirstZero) {
  // "Привет" in Windows-1251, then a zero and a byte that must stay.
  const std::vector<uint8_t> src{0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x00, 0xCF};
  std::vector<uint8_t> dst(src.size(), 0xAA);
  Convert(src.data(), dst.data(), src.size(), ccCp1251, ccKoi8_r);
  EXPECT_EQ(Hex(TBytes(dst.begin(), dst.end())), "F0D2C9D7C5D400CF");
  EXPECT_EQ(GetCPfromName("latin5"), cc8859_9);
  EXPECT_EQ(GetCPfromName("cp1251_general_ci"), ccCp1251);
}
