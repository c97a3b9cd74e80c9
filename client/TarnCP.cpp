/*
 * Translates text between UTF-8, single-byte code pages and the character sets a server names,
 * using tables of 256 code points. Convert goes from one page to another byte by byte, while
 * TTextCodec carries a connection's text to the wire and back. Codecs come from Utf8 or
 * ForServerCharset, which build them once and hand out shared constant objects. The constructor
 * derives a reverse index that encoding searches, whereas decoding reads the table directly. UTF-8
 * input in both directions goes through NextUtf8, so both agree on what is invalid. The system
 * code page is the one setting callers can change, and it is atomic.
 */
#include "client/TarnCP.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "client/TarnCP_Wire.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---------------------------------------------------------------------------
// Code-page tables

const TCharTable* GetCharTable(TConvertChar CP) {
  // The order must follow TConvertChar from cc8859_1 to ccKoi8_r, because the value minus cc8859_1
  // is the index: ccCp1250 is 14 and finds slot 13.
  static const TCharTable* const Tables[] = {
      &Char_8859_1,  &Char_8859_10, &Char_8859_13, &Char_8859_14, &Char_8859_15, &Char_8859_2,
      &Char_8859_3,  &Char_8859_4,  &Char_8859_5,  &Char_8859_6,  &Char_8859_7,  &Char_8859_8,
      &Char_8859_9,  &Char_Cp1250,  &Char_Cp1251,  &Char_Cp1252,  &Char_Cp1253,  &Char_Cp1254,
      &Char_Cp1255,  &Char_Cp1256,  &Char_Cp1257,  &Char_Cp1258,  &Char_Cp424,   &Char_Cp437,
      &Char_Cp500,   &Char_Cp737,   &Char_Cp775,   &Char_Cp850,   &Char_Cp852,   &Char_Cp855,
      &Char_Cp856,   &Char_Cp857,   &Char_Cp860,   &Char_Cp861,   &Char_Cp862,   &Char_Cp863,
      &Char_Cp864,   &Char_Cp865,   &Char_Cp866,   &Char_Cp869,   &Char_Cp874,   &Char_Cp875,
      &Char_Koi8_r,
  };
  // The pages are numbered from 1, so the last one's value equals the number of tables. This
  // catches a missing or extra entry, but not two that are swapped.
  static_assert(sizeof(Tables) / sizeof(Tables[0]) == ccKoi8_r);
  if (CP < cc8859_1 || CP > ccKoi8_r) return nullptr;
  return Tables[CP - cc8859_1];
}

namespace {
std::atomic<Word> SystemCodePage{0};

}  // namespace

Word GetSystemCodePage() { return SystemCodePage.load(); }
void SetSystemCodePage(Word CodePage) { SystemCodePage.store(CodePage); }

TConvertChar GetClientCP() {
  Word cp = GetSystemCodePage();
  // Relies on ccCp1250 to ccCp1258 being consecutive in the enumeration: 1251 gives ccCp1250 + 1,
  // which is ccCp1251.
  if (cp >= 1250 && cp <= 1258) return static_cast<TConvertChar>(ccCp1250 + (cp - 1250));
  return ccUndefine;
}

TConvertChar GetCPfromName(const String& Name) {
  struct Prefix {
    const char* Text;
    TConvertChar CP;
  };
  // Tested in order; the first prefix the name begins with decides. latin5 is
  // the Turkish page.
  static const Prefix Prefixes[] = {
      {"LATIN1", cc8859_1},   {"CZECH", cc8859_1},      {"GERMAN1", cc8859_1},
      {"LATIN2", cc8859_2},   {"HUNGARIAN", cc8859_2},  {"CROAT", cc8859_2},
      {"ESTONIA", cc8859_4},  {"LATIN5", cc8859_9},     {"GREEK", cc8859_7},
      {"HEBREW", cc8859_8},   {"DANISH", cc8859_10},    {"SWE7", cc8859_10},
      {"WIN1250", ccCp1250},  {"CP1251", ccCp1251},     {"WIN1251", ccCp1251},
      {"WIN1251UKR", ccCp1251}, {"CP1257", ccCp1257},   {"KOI8-RU", ccKoi8_r},
      {"KOI8-UKR", ccKoi8_r}, {"KOI8_RU", ccKoi8_r},    {"UTF8", ccUTF8},
  };
  String upper = UpperCase(Name);
  for (const Prefix& p : Prefixes) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "latin1_swedish_ci" is found by LATIN1. A longer prefix with a different page would have to
    // stand before the shorter one.
    if (upper.rfind(p.Text, 0) == 0) return p.CP;
  }
  return ccUndefine;
}

Byte DefaultCollationNumber(const String& CharacterSet) {
  struct Entry {
    const char* Name;
    Byte Number;
  };
  // The servers' own numbers of each set's default collation.
  static const Entry Entries[] = {
      {"big5", 1},      {"dec8", 3},      {"cp850", 4},     {"hp8", 6},       {"koi8r", 7},
      {"latin1", 8},    {"latin2", 9},    {"swe7", 10},     {"ascii", 11},    {"ujis", 12},
      {"sjis", 13},     {"hebrew", 16},   {"tis620", 18},   {"euckr", 19},    {"koi8u", 22},
      {"gb2312", 24},   {"greek", 25},    {"cp1250", 26},   {"gbk", 28},      {"latin5", 30},
      {"armscii8", 32}, {"utf8", 33},     {"utf8mb3", 33},  {"cp866", 36},    {"keybcs2", 37},
      {"macce", 38},    {"macroman", 39}, {"cp852", 40},    {"latin7", 41},   {"utf8mb4", 45},
      {"cp1251", 51},   {"cp1256", 57},   {"cp1257", 59},   {"binary", 63},   {"geostd8", 92},
      {"cp932", 95},    {"eucjpms", 97},
  };
  // The whole name has to match here, unlike the prefix test of GetCPfromName, so a collation name
  // gives 0.
  const String lower = LowerCase(CharacterSet);
  for (const Entry& e : Entries)
    if (lower == e.Name) return e.Number;
  return 0;
}

Integer Utf8MaxCharBytes(const String& CharacterSet) {
  return LowerCase(CharacterSet) == "utf8mb4" ? 4 : 3;
}

void Convert(const uint8_t* Source, uint8_t* Dest, size_t Length, TConvertChar SourceCP,
             TConvertChar TargetCP) {
  if (Length == 0) return;
  // All Length bytes are copied first, so those after a zero byte and those without a counterpart
  // are already in place. Dest needs room for Length bytes and must not begin inside Source.
  std::copy(Source, Source + Length, Dest);
  const TCharTable* from = GetCharTable(SourceCP);
  const TCharTable* to = GetCharTable(TargetCP);
  if (from == nullptr || to == nullptr || from == to) return;
  for (size_t i = 0; i < Length && Dest[i] != 0; ++i) {
    uint8_t b = Dest[i];
    if (b < 128) continue;
    char16_t u = (*from)[b];
    // The search below covers only target bytes 128 to 255, so a character in the ASCII range is
    // written directly.
    if (u < 128) {
      Dest[i] = static_cast<uint8_t>(u);
      continue;
    }
    // An undefined source byte has no character to look for.
    if (u == 0xFFFD) continue;
    // Looks for the target byte with the same code point. From ccCp1251 to ccKoi8_r, byte 0xC0 is
    // U+0410 and becomes 0xE1. Without a match Dest[i] keeps the source byte.
    for (int t = 128; t < 256; ++t) {
      if ((*to)[t] == u) {
        Dest[i] = static_cast<uint8_t>(t);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// UTF-8

namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t Invalid = 0xFFFFFFFF;

// Reads one code point at p[i..n); advances i past it, or past the maximal
// invalid subpart (at least one byte) and returns Invalid.
char32_t NextUtf8(const uint8_t* p, size_t n, size_t& i) {
  // The caller must ensure i < n, as the first byte is read unchecked.
  uint8_t b0 = p[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They fall to
  // the last branch, as do stray continuation bytes and 0xF5 and above.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // no overlong forms
    if (b0 == 0xED) hi = 0x9F;        // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // A smaller second byte would encode a code point below U+10000, which has a shorter form.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;        // nothing above U+10FFFF
  } else {
    ++i;
    return Invalid;
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    uint8_t lo_k = k == 1 ? lo : 0x80;
    uint8_t hi_k = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, so it is read again as a possible start. E2 82 41 gives
    // one Invalid for the first two bytes and then 'A'. Input that ends inside a sequence takes
    // the same path.
    if (j >= n || p[j] < lo_k || p[j] > hi_k) {
      i = j;
      return Invalid;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (p[j] & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTextCodec

TTextCodec::TTextCodec(Kind kind, String name, const TCharTable* table)
    : FKind(kind), FName(std::move(name)), FTable(table) {
  // The UTF-8 and raw codecs have no table, so their reverse index stays empty and FAsciiIdentity
  // stays false.
  if (FTable == nullptr) return;
  FAsciiIdentity = true;
  for (int b = 0; b < 0x80; ++b) {
    if ((*FTable)[b] != b) FAsciiIdentity = false;
  }
  for (int b = 0; b < 256; ++b) {
    char16_t cp = (*FTable)[b];
    // EncodeChar answers these code points before it searches, so they need no entry. Otherwise
    // each byte adds one pair, at most 256, which is the array's size.
    if (FAsciiIdentity && cp < 0x80) continue;
    FReverse[FReverseCount++] = {cp, static_cast<uint8_t>(b)};
  }
  // Only the filled part is sorted, by code point and then by byte, as the binary search in
  // EncodeChar requires.
  std::sort(FReverse.begin(), FReverse.begin() + FReverseCount);
}

const TTextCodec& TTextCodec::Utf8() {
  static const TTextCodec codec(Kind::Utf8, "utf8mb4", nullptr);
  return codec;
}

const TTextCodec* TTextCodec::ForServerCharset(const String& name) {
  String upper = UpperCase(name);
  if (upper == "UTF8" || upper == "UTF8MB3" || upper == "UTF8MB4") return &Utf8();
  if (upper == "BINARY") {
    static const TTextCodec raw(Kind::Raw, "binary", nullptr);
    return &raw;
  }
  // One codec per server set, made on first use and kept for the process.
  static const std::vector<std::unique_ptr<TTextCodec>> codecs = [] {
    std::vector<std::unique_ptr<TTextCodec>> v;
    for (size_t i = 0; i < ServerCharsetTableCount; ++i) {
      const TServerCharsetTable& t = ServerCharsetTables[i];
      v.push_back(std::make_unique<TTextCodec>(Kind::SingleByte, t.Name, t.Map));
    }
    return v;
  }();
  // The list is not changed once built and its codecs are held by pointer, so the address returned
  // stays valid for callers to keep.
  for (const auto& c : codecs) {
    if (UpperCase(c->Name()) == upper) return c.get();
  }
  return nullptr;
}

int TTextCodec::EncodeChar(char32_t cp) const {
  if (FAsciiIdentity && cp < 0x80) return static_cast<int>(cp);
  // Must come before the cast to char16_t, which would cut U+100E9 down to U+00E9 and encode it as
  // a different character.
  if (cp > 0xFFFF) return -1;
  auto first = FReverse.begin();
  auto last = FReverse.begin() + FReverseCount;
  // Byte 0 is the lowest second value, so the search lands on the first entry for cp if there is
  // one. It may also land on the next higher code point, hence the comparison that follows.
  auto it = std::lower_bound(first, last, std::pair<char16_t, uint8_t>{static_cast<char16_t>(cp), 0});
  if (it != last && it->first == cp) return it->second;
  return -1;
}

// One body for both output containers. It appends, so what out already holds is kept.
template <typename Out>
void TTextCodec::EncodeTo(std::string_view utf8, Out& out) const {
  using V = typename Out::value_type;
  // The bytes are viewed as unsigned because, where char is signed, the comparison with 0x80 would
  // be true for each of them.
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t n = utf8.size();
  // Raw bytes are not examined, so invalid UTF-8 passes through here without becoming '?'.
  if (FKind == Kind::Raw) {
    out.insert(out.end(), p, p + n);
    return;
  }
  // The input length is enough room, since no character or invalid sequence is written with more
  // bytes than it took in.
  out.reserve(out.size() + n);
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80 && (FKind == Kind::Utf8 || FAsciiIdentity)) {
      out.push_back(static_cast<V>(p[i++]));
      continue;
    }
    size_t start = i;
    char32_t cp = NextUtf8(p, n, i);
    // One '?' stands for a whole invalid part and not for each of its bytes, so E2 82 41 is
    // written as "?A".
    if (cp == Invalid) {
      out.push_back(static_cast<V>('?'));
    } else if (FKind == Kind::Utf8) {
      out.insert(out.end(), p + start, p + i);
    } else {
      int b = EncodeChar(cp);
      out.push_back(static_cast<V>(b < 0 ? '?' : b));
    }
  }
}

void TTextCodec::EncodeAppend(std::string_view utf8, TBytes& out) const { EncodeTo(utf8, out); }
void TTextCodec::EncodeAppend(std::string_view utf8, std::string& out) const {
  EncodeTo(utf8, out);
}

TBytes TTextCodec::Encode(std::string_view utf8) const {
  TBytes out;
  EncodeTo(utf8, out);
  return out;
}

void TTextCodec::DecodeAppend(const uint8_t* p, size_t n, String& out) const {
  // Returns before p is used, so an empty string_view with a null data pointer is fine.
  if (n == 0) return;
  if (FKind == Kind::Raw) {
    out.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  // This is a lower bound: a high byte of a single-byte page takes two or three bytes in UTF-8,
  // and the string then grows by itself.
  out.reserve(out.size() + n);
  if (FKind == Kind::Utf8) {
    size_t i = 0;
    while (i < n) {
      if (p[i] < 0x80) {
        // ASCII runs go in one piece.
        const size_t start = i;
        // The byte at start is known to be ASCII, so i advances first, and the bound is tested
        // before the next byte is read.
        while (++i < n && p[i] < 0x80) {
        }
        out.append(reinterpret_cast<const char*>(p + start), i - start);
        continue;
      }
      size_t start = i;
      char32_t cp = NextUtf8(p, n, i);
      // An invalid part becomes one U+FFFD, while a valid character is copied from its source
      // bytes and not encoded again.
      if (cp == Invalid)
        Utf8Append(out, 0xFFFD);
      else
        out.append(reinterpret_cast<const char*>(p + start), i - start);
    }
    return;
  }
  // Each byte is one table lookup, written out as UTF-8: 0xE9 in a Latin-1 table is U+00E9 and
  // gives C3 A9.
  for (size_t i = 0; i < n; ++i) Utf8Append(out, (*FTable)[p[i]]);
}

String TTextCodec::Decode(const uint8_t* p, size_t n) const {
  String out;
  DecodeAppend(p, n, out);
  return out;
}

String TTextCodec::Decode(std::string_view bytes) const {
  return Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace tarn
