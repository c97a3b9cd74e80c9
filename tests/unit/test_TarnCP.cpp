// Code pages: the byte tables (spot values from python3's codecs), name
// mapping, page conversion, and the wire codecs of the server's sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/TarnCP.h"

using namespace tarn;

namespace {

// A byte and the UTF-16 code its page must give. 0xFFFD stands for a byte to which the page
// assigns no character.
struct Spot {
  int Byte;
  char16_t Code;
};

// Points to the table itself, so the test reads the library's data and not a copy.
struct TableCase {
  const char* Name;
  const TCharTable* Table;
  std::vector<Spot> Spots;
};

}  // namespace

TEST(TarnCPTables, SpotValuesAgreeWithPublishedMappings) {
  // The spots tell similar pages apart: 0xA4 is U+00A4 in 8859_1 but U+20AC in 8859_15. In the
  // EBCDIC pages Cp424 and Cp500 the letter A sits at 0xC1, and Cp864 departs from ASCII even
  // below 128, at 0x25.
  const TableCase cases[] = {
      {"8859_1", &Char_8859_1, {{0xA4, 0x00A4}, {0xFF, 0x00FF}}},
      {"8859_2", &Char_8859_2, {{0xA1, 0x0104}, {0xF9, 0x016F}}},
      {"8859_3", &Char_8859_3, {{0xA1, 0x0126}, {0xFE, 0x015D}, {0xA5, 0xFFFD}}},
      {"8859_4", &Char_8859_4, {{0xA2, 0x0138}, {0xF2, 0x014D}}},
      {"8859_5", &Char_8859_5, {{0xB0, 0x0410}, {0xF0, 0x2116}}},
      {"8859_6", &Char_8859_6, {{0xC7, 0x0627}, {0xA1, 0xFFFD}}},
      {"8859_7", &Char_8859_7, {{0xC1, 0x0391}, {0xA1, 0x2018}}},
      {"8859_8", &Char_8859_8, {{0xE0, 0x05D0}, {0xFD, 0x200E}}},
      {"8859_9", &Char_8859_9, {{0xDD, 0x0130}, {0xFD, 0x0131}, {0xF0, 0x011F}}},
      {"8859_10", &Char_8859_10, {{0xA1, 0x0104}, {0xBD, 0x2015}}},
      {"8859_13", &Char_8859_13, {{0xC0, 0x0104}, {0xFF, 0x2019}}},
      {"8859_14", &Char_8859_14, {{0xA1, 0x1E02}, {0xD0, 0x0174}}},
      {"8859_15", &Char_8859_15, {{0xA4, 0x20AC}, {0xBC, 0x0152}}},
      {"Cp1250", &Char_Cp1250, {{0x8A, 0x0160}, {0xB9, 0x0105}, {0x81, 0xFFFD}}},
      {"Cp1251", &Char_Cp1251, {{0xC0, 0x0410}, {0x88, 0x20AC}}},
      {"Cp1252", &Char_Cp1252, {{0x80, 0x20AC}, {0x9F, 0x0178}, {0x81, 0xFFFD}}},
      {"Cp1253", &Char_Cp1253, {{0xC1, 0x0391}, {0xA2, 0x0386}}},
      {"Cp1254", &Char_Cp1254, {{0xD0, 0x011E}, {0xFE, 0x015F}}},
      {"Cp1255", &Char_Cp1255, {{0xE0, 0x05D0}, {0xC4, 0x05B4}}},
      {"Cp1256", &Char_Cp1256, {{0xC7, 0x0627}, {0x81, 0x067E}}},
      {"Cp1257", &Char_Cp1257, {{0xC0, 0x0104}, {0xA8, 0x00D8}}},
      {"Cp1258", &Char_Cp1258, {{0xCC, 0x0300}, {0xD0, 0x0110}, {0x61, 0x0061}}},
      {"Cp424", &Char_Cp424, {{0x41, 0x05D0}, {0xC1, 0x0041}}},
      {"Cp437", &Char_Cp437, {{0x80, 0x00C7}, {0xDB, 0x2588}}},
      {"Cp500", &Char_Cp500, {{0xC1, 0x0041}, {0x4A, 0x005B}}},
      {"Cp737", &Char_Cp737, {{0x80, 0x0391}, {0xE0, 0x03C9}}},
      {"Cp775", &Char_Cp775, {{0x80, 0x0106}, {0xC1, 0x2534}}},
      {"Cp850", &Char_Cp850, {{0x80, 0x00C7}, {0xD5, 0x0131}}},
      {"Cp852", &Char_Cp852, {{0x85, 0x016F}, {0xA4, 0x0104}}},
      {"Cp855", &Char_Cp855, {{0x80, 0x0452}, {0xE0, 0x042F}}},
      {"Cp856", &Char_Cp856, {{0x80, 0x05D0}, {0x9A, 0x05EA}}},
      {"Cp857", &Char_Cp857, {{0x98, 0x0130}, {0xA6, 0x011E}}},
      {"Cp860", &Char_Cp860, {{0x84, 0x00E3}, {0x8C, 0x00D4}}},
      {"Cp861", &Char_Cp861, {{0x8B, 0x00D0}, {0x95, 0x00FE}}},
      {"Cp862", &Char_Cp862, {{0x80, 0x05D0}, {0x9A, 0x05EA}}},
      {"Cp863", &Char_Cp863, {{0x84, 0x00C2}, {0x8D, 0x2017}}},
      {"Cp864", &Char_Cp864, {{0x25, 0x066A}, {0xC7, 0xFE8D}}},
      {"Cp865", &Char_Cp865, {{0x9B, 0x00F8}, {0xAF, 0x00A4}}},
      {"Cp866", &Char_Cp866, {{0x80, 0x0410}, {0xF0, 0x0401}}},
      {"Cp869", &Char_Cp869, {{0xA4, 0x0391}, {0xD6, 0x03B1}}},
      {"Cp874", &Char_Cp874, {{0x80, 0x20AC}, {0xA1, 0x0E01}}},
      {"Cp875", &Char_Cp875, {{0x41, 0x0391}, {0xB1, 0x03AC}}},
      {"Koi8_r", &Char_Koi8_r, {{0xC1, 0x0430}, {0xA3, 0x0451}}},
  };
  for (const TableCase& c : cases) {
    for (const Spot& s : c.Spots) {
      // Both sides are cast to int so that a failure prints numbers and not characters.
      EXPECT_EQ(static_cast<int>((*c.Table)[s.Byte]), static_cast<int>(s.Code))
          << c.Name << " byte " << s.Byte;
    }
  }
}

TEST(TarnCPTables, Iso8859_7IsTheEditionWithoutEuroSign) {
  // Later editions of ISO 8859-7 assign these three bytes, the euro sign being at 0xA4. Here they
  // must stay undefined, so a table generated from a newer mapping fails.
  for (int b : {0xA4, 0xA5, 0xAA}) EXPECT_EQ(Char_8859_7[b], 0xFFFD) << b;
  EXPECT_EQ(Char_8859_7[0xA3], 0x00A3);
}

TEST(TarnCPTables, AsciiHalfOfTheNonEbcdicPagesIsAscii) {
  // A sample of eight pages. Cp864 could not join it, since its 0x25 is U+066A.
  for (TConvertChar cp : {cc8859_1, cc8859_5, ccCp1251, ccCp1255, ccCp1258, ccCp437,
                          ccCp866, ccKoi8_r}) {
    const TCharTable* t = GetCharTable(cp);
    // Stops the test before a missing table is dereferenced below.
    ASSERT_NE(t, nullptr);
    for (int b = 0; b < 128; ++b) EXPECT_EQ((*t)[b], b) << cp << " byte " << b;
  }
}

TEST(TarnCPTables, GetCharTableCoversEveryPageOnce) {
  // UTF-8 is a known page but has no byte table, so callers have to expect nullptr for it just as
  // for ccUndefine.
  EXPECT_EQ(GetCharTable(ccUndefine), nullptr);
  EXPECT_EQ(GetCharTable(ccUTF8), nullptr);
  // Numbers forced into the enum, one of them negative, must give nullptr and not an entry outside
  // the list of tables.
  EXPECT_EQ(GetCharTable(static_cast<TConvertChar>(45)), nullptr);
  EXPECT_EQ(GetCharTable(static_cast<TConvertChar>(-1)), nullptr);
  EXPECT_EQ(GetCharTable(cc8859_1), &Char_8859_1);
  EXPECT_EQ(GetCharTable(cc8859_10), &Char_8859_10);
  EXPECT_EQ(GetCharTable(cc8859_2), &Char_8859_2);
  EXPECT_EQ(GetCharTable(ccCp1258), &Char_Cp1258);
  EXPECT_EQ(GetCharTable(ccCp874), &Char_Cp874);
  EXPECT_EQ(GetCharTable(ccKoi8_r), &Char_Koi8_r);
  std::vector<const TCharTable*> seen;
  // Walks the enum by number, which works as long as the values from cc8859_1 to ccKoi8_r have no
  // gaps. A new page belongs inside that range.
  for (int cp = cc8859_1; cp <= ccKoi8_r; ++cp) {
    const TCharTable* t = GetCharTable(static_cast<TConvertChar>(cp));
    ASSERT_NE(t, nullptr) << cp;
    // Compares addresses with the tables found so far, which catches two pages that share one
    // table by mistake.
    for (const TCharTable* s : seen) EXPECT_NE(s, t) << cp;
    seen.push_back(t);
  }
  // Also the number of rows in the spot value test above; a page added to the enum needs a row
  // there and a new count here.
  EXPECT_EQ(seen.size(), 43u);
}

TEST(TarnCPNames, MySQLNames) {
  // The accepted names follow their own list and not a pattern: "win1250" is known but "cp1250" is
  // not, "koi8_ru" is but "koi8r" is not. Case does not matter, a collation such as
  // "latin1_swedish_ci" is taken for its set, and an unknown or empty name gives ccUndefine.
  const struct {
    const char* Name;
    TConvertChar CP;
  } cases[] = {
      {"latin1_swedish_ci", cc8859_1}, {"latin1", cc8859_1},    {"czech", cc8859_1},
      {"german1", cc8859_1},           {"latin2", cc8859_2},    {"hungarian", cc8859_2},
      {"croat", cc8859_2},             {"estonia", cc8859_4},   {"latin5", cc8859_9},
      {"latin5_turkish_ci", cc8859_9}, {"greek", cc8859_7},     {"hebrew", cc8859_8},
      {"danish", cc8859_10},           {"swe7", cc8859_10},     {"win1250", ccCp1250},
      {"cp1250", ccUndefine},          {"cp1251", ccCp1251},    {"win1251ukr", ccCp1251},
      {"cp1257", ccCp1257},            {"koi8-ru", ccKoi8_r},   {"koi8_ru", ccKoi8_r},
      {"koi8r", ccUndefine},           {"utf8mb4", ccUTF8},     {"UTF8", ccUTF8},
      {"utf8mb3_general_ci", ccUTF8},  {"LATIN1", cc8859_1},    {"", ccUndefine},
      {"big5", ccUndefine},            {"binary", ccUndefine},  {"cp1256", ccUndefine},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCPfromName(c.Name), c.CP) << c.Name;
}

TEST(TarnCPNames, ClientCodePageIsTheLibrarySetting) {
  // The setting is shared by the whole process, so it is saved here and put back at the end. The
  // checks in between use EXPECT, which does not leave the test early.
  Word saved = GetSystemCodePage();
  const struct {
    Word Page;
    // The accepted range is tried on both sides of its ends: 1249 and 1259 are refused, 1250 and
    // 1258 taken. 437 and 65001 are refused too, although ccCp437 and ccUTF8 exist.
    TConvertChar CP;
  } cases[] = {{0, ccUndefine},       {1249, ccUndefine}, {1250, ccCp1250}, {1252, ccCp1252},
               {1258, ccCp1258},      {1259, ccUndefine}, {65001, ccUndefine}, {437, ccUndefine}};
  for (const auto& c : cases) {
    SetSystemCodePage(c.Page);
    EXPECT_EQ(GetClientCP(), c.CP) << c.Page;
  }
  SetSystemCodePage(saved);
}

TEST(TarnCPConvert, ConvertsBetweenPages) {
  // Windows-1251 0xC0 (U+0410) is 0xE1 in KOI8-R.
  uint8_t src1[] = {0x41, 0xC0, 0xE0, 0};
  uint8_t dst1[4] = {};
  // A byte is looked up in the source table and its code then searched for in the target table:
  // 0xE0 is U+0430 in Cp1251, which KOI8-R has at 0xC1. The length of 4 includes the closing zero,
  // so that is copied as well.
  Convert(src1, dst1, 4, ccCp1251, ccKoi8_r);
  EXPECT_EQ(std::vector<uint8_t>(dst1, dst1 + 4), (std::vector<uint8_t>{0x41, 0xE1, 0xC1, 0}));

  // The euro sign has no place in ISO 8859-1: the byte stays.
  uint8_t src2[] = {0x80, 0xE9};
  uint8_t dst2[2] = {};
  // 0xE9 is the same letter in both pages, so it comes out unchanged because it was converted,
  // unlike the 0x80 before it.
  Convert(src2, dst2, 2, ccCp1252, cc8859_1);
  EXPECT_EQ(std::vector<uint8_t>(dst2, dst2 + 2), (std::vector<uint8_t>{0x80, 0xE9}));

  // Bytes after the first zero are copied, not converted.
  uint8_t src3[] = {0xC0, 0, 0xC0};
  uint8_t dst3[3] = {};
  Convert(src3, dst3, 3, ccCp1251, ccKoi8_r);
  EXPECT_EQ(std::vector<uint8_t>(dst3, dst3 + 3), (std::vector<uint8_t>{0xE1, 0, 0xC0}));

  // An EBCDIC letter above 127 becomes its ASCII byte.
  uint8_t src4[] = {0xC1};
  uint8_t dst4[1] = {};
  Convert(src4, dst4, 1, ccCp500, cc8859_1);
  EXPECT_EQ(dst4[0], 0x41);

  // An undefined source byte is not matched to an undefined target byte.
  uint8_t src5[] = {0x81};
  uint8_t dst5[1] = {};
  Convert(src5, dst5, 1, ccCp1252, ccCp1250);
  EXPECT_EQ(dst5[0], 0x81);
}

TEST(TarnCPConvert, WithoutTwoTablesOnlyCopies) {
  uint8_t src[] = {0xC0, 0xFF, 0x80};
  // The first three pairs have a side without a byte table, so there is nothing to convert with.
  // The last pair has the same page on both sides, where the bytes must also come out as they went
  // in.
  for (auto pair : {std::pair{ccUTF8, ccKoi8_r}, std::pair{ccCp1251, ccUTF8},
                    std::pair{ccUndefine, ccCp1251}, std::pair{ccCp1251, ccCp1251}}) {
    uint8_t dst[3] = {};
    Convert(src, dst, 3, pair.first, pair.second);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{0xC0, 0xFF, 0x80}));
  }
}

TEST(TarnCPConvert, NoTerminatorStopsAtLength) {
  // Dest has room for exactly Length bytes; nothing past it is read or written.
  std::vector<uint8_t> src = {0xC0, 0xC1};
  std::vector<uint8_t> dst(2);
  Convert(src.data(), dst.data(), dst.size(), ccCp1251, ccKoi8_r);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0xE1, 0xE2}));
}

// ---------------------------------------------------------------------------
// Wire codecs

namespace {

// Character sets by the server's names, which differ from those GetCPfromName takes: "koi8r" has a
// codec here but is unknown there. They are in lower case because the round-trip test compares
// them with the codec's Name().
const char* const SingleByteSets[] = {
    "armscii8", "ascii",  "cp1250", "cp1251", "cp1256",  "cp1257", "cp850",  "cp852",
    "cp866",    "dec8",   "geostd8", "greek", "hebrew",  "hp8",    "keybcs2", "koi8r",
    "koi8u",    "latin1", "latin2", "latin5", "latin7",  "macce",  "macroman",
};

// Takes ints because values such as 0xE2 would not fit a list of signed chars. The bytes are not
// checked, so the tests can also build broken UTF-8 and strings with a zero inside.
String Utf8Of(std::initializer_list<int> bytes) {
  String s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Taking int lets a list mix character literals and numbers, as in {'a', '?', 0xC0}.
TBytes Bytes(std::initializer_list<int> bytes) {
  TBytes b;
  for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
  return b;
}

}  // namespace

// Bytes to which a set assigns no character have to survive too. Decoding therefore gives them
// characters that encode back to the same byte, or data read and written again would change.
TEST(TarnTextCodec, EveryByteOfEverySingleByteSetRoundTrips) {
  for (const char* name : SingleByteSets) {
    const TTextCodec* c = TTextCodec::ForServerCharset(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_FALSE(c->IsUtf8());
    EXPECT_EQ(c->Name(), name);
    TBytes all(256);
    for (int b = 0; b < 256; ++b) {
      all[b] = static_cast<uint8_t>(b);
      // Taken one at a time first, so a failure names the byte at fault.
      String one = c->Decode(&all[b], 1);
      EXPECT_EQ(c->Encode(one), TBytes{static_cast<uint8_t>(b)}) << name << " byte " << b;
    }
    // All at once, and into a byte string.
    String text = c->Decode(all.data(), all.size());
    EXPECT_EQ(c->Encode(text), all) << name;
    // Starts with one character to show that EncodeAppend adds behind what is there: 1 + 256 = 257
    // bytes, compared from the second on.
    std::string raw = "x";
    c->EncodeAppend(text, raw);
    EXPECT_EQ(raw.size(), 257u) << name;
    EXPECT_EQ(TBytes(raw.begin() + 1, raw.end()), all) << name;
  }
}

TEST(TarnTextCodec, QuoteAndBackslashBytesAreTheAsciiCharacters) {
  // Text is escaped before it is encoded: no other character may become one
  // of the bytes that end a literal or an identifier, or escape.
  for (const char* name : SingleByteSets) {
    const TTextCodec* c = TTextCodec::ForServerCharset(name);
    ASSERT_NE(c, nullptr);
    // NUL, line feed, carriage return, 0x1A, both quotes, the backslash and the back-quote. Each
    // must decode to itself in each of the sets.
    for (int b : {0x00, 0x0A, 0x0D, 0x1A, 0x22, 0x27, 0x5C, 0x60}) {
      uint8_t byte = static_cast<uint8_t>(b);
      // Built from a length and a character because a C string would end at the zero byte and
      // compare as empty.
      EXPECT_EQ(c->Decode(&byte, 1), String(1, static_cast<char>(b))) << name << " " << b;
    }
  }
  // swe7 puts letters on those bytes, so it has no codec.
  EXPECT_EQ(TTextCodec::ForServerCharset("swe7"), nullptr);
}

TEST(TarnTextCodec, Latin1IsTheServersWindows1252) {
  const TTextCodec* c = TTextCodec::ForServerCharset("latin1");
  ASSERT_NE(c, nullptr);
  // This differs from Char_Cp1252, which has U+FFFD at 0x81. The codec gives U+0081 (C2 81 in
  // UTF-8) instead, so that the undefined bytes stay distinct and can be encoded again.
  const struct {
    int Byte;
    String Utf8;
  } cases[] = {
      {0x80, Utf8Of({0xE2, 0x82, 0xAC})},  // euro sign
      {0x81, Utf8Of({0xC2, 0x81})},        // the five undefined bytes: C1 controls
      {0x8D, Utf8Of({0xC2, 0x8D})},
      {0x8F, Utf8Of({0xC2, 0x8F})},
      {0x90, Utf8Of({0xC2, 0x90})},
      {0x9D, Utf8Of({0xC2, 0x9D})},
      {0x9F, Utf8Of({0xC5, 0xB8})},        // Y with diaeresis
      {0xE9, Utf8Of({0xC3, 0xA9})},
      {0xFF, Utf8Of({0xC3, 0xBF})},
  };
  for (const auto& k : cases) {
    uint8_t b = static_cast<uint8_t>(k.Byte);
    EXPECT_EQ(c->Decode(&b, 1), k.Utf8) << k.Byte;
  }
}

TEST(TarnTextCodec, Latin5IsTurkish) {
  const TTextCodec* c = TTextCodec::ForServerCharset("latin5");
  ASSERT_NE(c, nullptr);
  // "İığş" in UTF-8.
  String text = Utf8Of({0xC4, 0xB0, 0xC4, 0xB1, 0xC4, 0x9F, 0xC5, 0x9F});
  // The same codes as in Char_8859_9 above: 0xDD is U+0130, 0xFD is U+0131 and 0xF0 is U+011F.
  EXPECT_EQ(c->Encode(text), Bytes({0xDD, 0xFD, 0xF0, 0xFE}));
  // The temporary from Bytes lives until the end of the full expression, so its data() is valid
  // during Decode.
  EXPECT_EQ(c->Decode(Bytes({0xDD, 0xFD, 0xF0, 0xFE}).data(), 4), text);
}

TEST(TarnTextCodec, UnrepresentableAndInvalidBecomeQuestionMarks) {
  const TTextCodec* latin1 = TTextCodec::ForServerCharset("latin1");
  const TTextCodec* cp1251 = TTextCodec::ForServerCharset("cp1251");
  ASSERT_NE(latin1, nullptr);
  ASSERT_NE(cp1251, nullptr);
  // A valid character the set lacks becomes one '?', however many bytes it has. In broken UTF-8 a
  // sequence that starts well and is cut short gives one '?', while bytes that cannot form a
  // sequence give one each. C0 A7 is such a case: read carelessly it would be 0x27, an apostrophe
  // that appears after the text was escaped.
  const struct {
    const TTextCodec* Codec;
    String Utf8;
    TBytes Wire;
  } cases[] = {
      // Cyrillic A in latin1; a right single quote stays '?' (never an apostrophe).
      {latin1, Utf8Of({'a', 0xD0, 0x90, 'b'}), Bytes({'a', '?', 'b'})},
      {cp1251, Utf8Of({0xE2, 0x80, 0x99}), Bytes({0x92})},
      {latin1, Utf8Of({0xE2, 0x80, 0x99}), Bytes({0x92})},
      {TTextCodec::ForServerCharset("ascii"), Utf8Of({0xE2, 0x80, 0x99, '\''}),
       Bytes({'?', '\''})},
      // A character beyond the BMP.
      {latin1, Utf8Of({0xF0, 0x9F, 0x98, 0x80}), Bytes({'?'})},
      // Invalid UTF-8: a lone continuation, a truncated sequence, an overlong quote,
      // an encoded surrogate.
      {latin1, Utf8Of({0x80, 'x'}), Bytes({'?', 'x'})},
      {latin1, Utf8Of({0xC3}), Bytes({'?'})},
      {latin1, Utf8Of({0xC0, 0xA7}), Bytes({'?', '?'})},
      {latin1, Utf8Of({0xED, 0xA0, 0x80}), Bytes({'?', '?', '?'})},
      {cp1251, Utf8Of({0xD0, 0x90, 0xE2, 0x82}), Bytes({0xC0, '?'})},
  };
  for (const auto& k : cases) {
    // The "ascii" codec is looked up inside the table, so the pointer is checked here before it is
    // used.
    ASSERT_NE(k.Codec, nullptr);
    EXPECT_EQ(k.Codec->Encode(k.Utf8), k.Wire) << k.Codec->Name() << " " << k.Utf8;
  }
}

TEST(TarnTextCodec, Utf8CopiesValidTextAndMarksInvalidSequences) {
  const TTextCodec& u = TTextCodec::Utf8();
  EXPECT_TRUE(u.IsUtf8());
  // The names are compared by address: they share the one object that Utf8() returns, whatever
  // their case.
  for (const char* name : {"utf8", "utf8mb3", "utf8mb4", "UTF8MB4"})
    EXPECT_EQ(TTextCodec::ForServerCharset(name), &u) << name;

  // Sequences of one to four bytes and a zero at the end, which must be copied like the rest and
  // not end the text.
  String valid = Utf8Of({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0});
  EXPECT_EQ(u.Decode(valid), valid);
  EXPECT_EQ(u.Encode(valid), TBytes(valid.begin(), valid.end()));

  const String fffd = Utf8Of({0xEF, 0xBF, 0xBD});
  // Decode marks an error with U+FFFD and Encode with '?', but both place the same number of
  // marks. F4 90 80 80 would be U+110000, beyond the last code point; since 90 cannot follow F4,
  // the four bytes are marked one by one.
  const struct {
    String Wire;
    String Decoded;
    TBytes Encoded;
  } cases[] = {
      {Utf8Of({0xFF, 'a'}), fffd + "a", Bytes({'?', 'a'})},
      {Utf8Of({0xE2, 0x82}), fffd, Bytes({'?'})},               // truncated: one mark
      {Utf8Of({0xE2, 0x82, 'x'}), fffd + "x", Bytes({'?', 'x'})},
      {Utf8Of({0xC0, 0x80}), fffd + fffd, Bytes({'?', '?'})},   // overlong NUL
      {Utf8Of({0xF4, 0x90, 0x80, 0x80}), fffd + fffd + fffd + fffd, Bytes({'?', '?', '?', '?'})},
      {Utf8Of({0xED, 0xBF, 0xBF}), fffd + fffd + fffd, Bytes({'?', '?', '?'})},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(u.Decode(k.Wire), k.Decoded);
    EXPECT_EQ(u.Encode(k.Wire), k.Encoded);
  }
}

// The decoded String holds the raw bytes and need not be valid UTF-8, which is why IsUtf8 is
// false. The UTF-8 codec would replace a lone 0x80 here.
TEST(TarnTextCodec, BinaryPassesBytesUnchanged) {
  const TTextCodec* b = TTextCodec::ForServerCharset("binary");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->IsUtf8());
  EXPECT_EQ(b->Name(), "binary");
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  String text = b->Decode(all.data(), all.size());
  EXPECT_EQ(TBytes(text.begin(), text.end()), all);
  EXPECT_EQ(b->Encode(text), all);
}

TEST(TarnTextCodec, RefusesMultiByteAndUnknownSets) {
  // A set without a codec gives nullptr, so a caller has to check before use. Collation names are
  // refused as well, whereas GetCPfromName accepts "latin1_swedish_ci".
  for (const char* name : {"big5", "sjis", "cp932", "gbk", "gb2312", "gb18030", "ujis",
                           "eucjpms", "euckr", "ucs2", "utf16", "utf16le", "utf32", "swe7",
                           "nosuch", "", "latin1_swedish_ci", "utf8mb4_bin"}) {
    EXPECT_EQ(TTextCodec::ForServerCharset(name), nullptr) << name;
  }
  EXPECT_NE(TTextCodec::ForServerCharset("LATIN1"), nullptr);
  // The same object for either spelling, so codecs may be compared by pointer.
  EXPECT_EQ(TTextCodec::ForServerCharset("Latin1"), TTextCodec::ForServerCharset("latin1"));
}

TEST(TarnTextCodec, AppendKeepsWhatIsThere) {
  const TTextCodec* c = TTextCodec::ForServerCharset("koi8r");
  ASSERT_NE(c, nullptr);
  String out = "x=";
  uint8_t wire[] = {0xE1, 0xC2};  // "Аб"
  // In KOI8-R 0xE1 is U+0410 and 0xC2 is U+0431, two bytes of UTF-8 each, so two wire bytes add
  // four to the text.
  c->DecodeAppend(wire, 2, out);
  EXPECT_EQ(out, "x=" + Utf8Of({0xD0, 0x90, 0xD0, 0xB1}));
  TBytes bytes = {1};
  c->EncodeAppend(Utf8Of({0xD0, 0x90}), bytes);
  EXPECT_EQ(bytes, Bytes({1, 0xE1}));
  // A default string_view has a null data pointer and length 0; decoding it must give an empty
  // text.
  EXPECT_EQ(c->Decode(std::string_view()), "");
}
