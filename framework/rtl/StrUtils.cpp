/*
 * Implements string routines over UTF-8 bytes: decoding, case, comparison, searching, quoting,
 * number conversion and parts of file names. Utf8Decode is the base of the routines that step by
 * characters. The Ansi case and ordering routines use ICU objects kept per thread and have a
 * simpler fallback for when ICU fails, while UpperCase, CompareText and their kin change ASCII
 * letters only. Positions in the Pos and Copy family are bytes counted from 1, with 0 for "not
 * found". The Try functions report failure by their result; the StrTo functions wrap them and
 * raise EConvertError or give a default.
 */
#include "framework/rtl/StrUtils.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/ThreadSlot.h"

namespace tarn {

// ---- UTF-8 -------------------------------------------------------------

bool Utf8Decode(std::string_view s, size_t& pos, char32_t& cp) {
  // On success pos moves behind the sequence. On malformed input cp is U+FFFD and pos moves by a
  // single byte, so a caller's loop picks up again at the next one. At the end of s pos stays
  // where it is, so loops must test it themselves.
  const size_t n = s.size();
  if (pos >= n) {
    cp = 0xFFFD;
    return false;
  }
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  }
  size_t len;
  char32_t c;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 and above lie beyond U+10FFFF, so none of
  // them counts as a lead byte. c starts with the payload bits of the lead byte, and min is the
  // smallest value that needs this length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; c = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; c = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; c = b0 & 0x07; min = 0x10000;
  } else {
    cp = 0xFFFD;
    ++pos;
    return false;
  }
  if (pos + len > n) {
    cp = 0xFFFD;
    ++pos;
    return false;
  }
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      ++pos;
      return false;
    }
    // Each continuation byte adds six bits: for E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule out everything: E0 80 80 is an overlong 0, ED A0 80 a
  // surrogate, and F4 90 80 80 lies past U+10FFFF.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    cp = 0xFFFD;
    ++pos;
    return false;
  }
  cp = c;
  pos += len;
  return true;
}

void Utf8Append(String& s, char32_t cp) {
  // Replaced so that what is appended is valid UTF-8 whatever cp holds.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top four bits are 2, the middle six are 2 and the low six are
    // 0x2C.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

String Utf8Encode(char32_t cp) {
  String s;
  Utf8Append(s, cp);
  return s;
}

bool IsValidUtf8(std::string_view s) {
  size_t pos = 0;
  char32_t cp;
  while (pos < s.size())
    if (!Utf8Decode(s, pos, cp)) return false;
  return true;
}

// Counts code points. A malformed byte counts as one, since Utf8Decode steps over it alone.
size_t Utf8Length(std::string_view s) {
  size_t pos = 0, count = 0;
  char32_t cp;
  while (pos < s.size()) {
    Utf8Decode(s, pos, cp);
    ++count;
  }
  return count;
}

// The longest prefix of at most maxBytes that cuts no sequence in two. In "a€", 4 bytes long, the
// euro sign ends at 4, so a maxBytes of 3 gives 1.
size_t Utf8SafePrefixLength(std::string_view s, size_t maxBytes) {
  if (maxBytes >= s.size()) return s.size();
  size_t pos = 0;
  char32_t cp;
  while (pos < maxBytes) {
    size_t next = pos;
    Utf8Decode(s, next, cp);
    if (next > maxBytes) break;
    pos = next;
  }
  return pos;
}

String Utf8Truncate(std::string_view s, size_t maxBytes) {
  return String(s.substr(0, Utf8SafePrefixLength(s, maxBytes)));
}

// charIndex counts from 0, and an index past the last character gives s.size().
size_t Utf8ByteOffset(std::string_view s, size_t charIndex) {
  size_t pos = 0;
  char32_t cp;
  for (size_t i = 0; i < charIndex && pos < s.size(); ++i) Utf8Decode(s, pos, cp);
  return pos;
}

String Utf8TruncateChars(std::string_view s, size_t maxChars) {
  return String(s.substr(0, Utf8ByteOffset(s, maxChars)));
}

// Valid sequences are copied byte for byte. Each malformed byte becomes U+FFFD, which takes three
// bytes, so the result may outgrow the reserved size.
String Utf8Sanitize(std::string_view s) {
  String r;
  r.reserve(s.size());
  size_t pos = 0;
  char32_t cp;
  while (pos < s.size()) {
    size_t start = pos;
    if (Utf8Decode(s, pos, cp))
      r.append(s.substr(start, pos - start));
    else
      Utf8Append(r, 0xFFFD);
  }
  return r;
}

// ---- ICU ---------------------------------------------------------------

namespace {

// One case map and two collators per thread: ICU objects are cheap to keep and
// sharing them across threads would need locks for the strength setting.
struct IcuState {
  // Each of the three pointers is null when ICU could not open the object; its users must test for
  // that and take their fallback. The destructor closes what was opened.
  UCaseMap* caseMap = nullptr;
  UCollator* collCase = nullptr;    // tertiary: case matters
  UCollator* collNoCase = nullptr;  // secondary: case ignored
  IcuState() {
    UErrorCode err = U_ZERO_ERROR;
    caseMap = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);  // "" is the root locale
    if (U_FAILURE(err)) caseMap = nullptr;
    // An ICU call does nothing when it is handed a failed status, so the status is cleared before
    // each call.
    err = U_ZERO_ERROR;
    collCase = ucol_open("", &err);
    if (U_FAILURE(err)) collCase = nullptr;
    err = U_ZERO_ERROR;
    collNoCase = ucol_open("", &err);
    if (U_FAILURE(err)) {
      collNoCase = nullptr;
    } else {
      // Secondary strength ignores case but still tells accents apart.
      ucol_setStrength(collNoCase, UCOL_SECONDARY);
    }
  }
  ~IcuState() {
    if (caseMap) ucasemap_close(caseMap);
    if (collCase) ucol_close(collCase);
    if (collNoCase) ucol_close(collNoCase);
  }
};

struct TIcuTag;
constinit TThreadSlot<IcuState, TIcuTag> gIcu;

IcuState& Icu() { return gIcu.Get(); }

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Maps s with the ICU function fn. Without a case map, on an ICU error or for very long input,
// asciiFallback converts byte by byte, which leaves non-ASCII letters as they are.
String MapCase(std::string_view s, CaseFn fn, char (*asciiFallback)(char)) {
  if (s.empty()) return String();
  UCaseMap* cm = Icu().caseMap;
  // ICU takes lengths as int32_t. A quarter of that range as the limit leaves room for a result
  // longer than the input.
  if (cm != nullptr && s.size() < static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    // Case mapping may lengthen the text, hence the 16 spare bytes. When they are too few, ICU
    // reports the needed length in n, and the second attempt runs with a buffer of that size.
    String out(s.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = fn(cm, out.data(), static_cast<int32_t>(out.size()), s.data(),
                     static_cast<int32_t>(s.size()), &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n), '\0');
        continue;
      }
      if (U_SUCCESS(err)) {
        out.resize(static_cast<size_t>(n));
        return out;
      }
      break;
    }
  }
  String r(s);
  for (char& c : r) c = asciiFallback(c);
  return r;
}

int32_t FoldCaseFn(const UCaseMap* cm, char* dest, int32_t cap, const char* src, int32_t len,
                   UErrorCode* err) {
  return ucasemap_utf8FoldCase(cm, dest, cap, src, len, err);
}

// Brings a result of compare, of which only the sign is defined, to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

int CollateUtf8(UCollator* coll, std::string_view a, std::string_view b, bool& ok) {
  // Lets the caller tell a comparison that could not be made from one that found the texts equal,
  // as both return 0.
  ok = false;
  if (coll == nullptr || a.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
      b.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return 0;
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(coll, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &err);
  if (U_FAILURE(err)) return 0;
  ok = true;
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Length of the match of pattern at s[pos] under simple case folding, or npos.
size_t MatchFoldAt(std::string_view s, size_t pos, std::string_view pattern) {
  // The length returned is counted in s and may differ from that of the pattern: the three-byte
  // Kelvin sign matches a one-byte k. Folding goes from one code point to one, so ß does not match
  // ss. An empty pattern matches with length 0.
  size_t i = pos, j = 0;
  char32_t a, b;
  while (j < pattern.size()) {
    if (i >= s.size()) return std::string_view::npos;
    Utf8Decode(s, i, a);
    Utf8Decode(pattern, j, b);
    if (a != b && u_foldCase(static_cast<UChar32>(a), U_FOLD_CASE_DEFAULT) !=
                      u_foldCase(static_cast<UChar32>(b), U_FOLD_CASE_DEFAULT))
      return std::string_view::npos;
  }
  return i - pos;
}

// Next code-point start after pos.
size_t NextChar(std::string_view s, size_t pos) {
  char32_t cp;
  Utf8Decode(s, pos, cp);
  return pos;
}

}  // namespace

String AnsiUpperCase(std::string_view s) { return MapCase(s, ucasemap_utf8ToUpper, UpCase); }
String AnsiLowerCase(std::string_view s) { return MapCase(s, ucasemap_utf8ToLower, LoCase); }
String AnsiFoldCase(std::string_view s) { return MapCase(s, FoldCaseFn, LoCase); }

int AnsiCompareStr(std::string_view a, std::string_view b) {
  bool ok;
  int r = CollateUtf8(Icu().collCase, a, b, ok);
  if (ok && r != 0) return r;
  // Collation treats some different strings as equal, such as é as one code point and as e with a
  // combining accent. The bytes then decide, so 0 comes out only for identical strings, as in
  // AnsiSameStr. The same comparison stands in when ICU fails.
  return Sign(a.compare(b));  // UTF-8 byte order is code-point order
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  bool ok;
  int r = CollateUtf8(Icu().collNoCase, a, b, ok);
  if (ok && r != 0) return r;
  // Settles collation ties by the folded text: ABC and abc fold alike and give 0, while strings
  // that still differ after folding get a definite order.
  return Sign(AnsiFoldCase(a).compare(AnsiFoldCase(b)));
}

bool AnsiSameStr(std::string_view a, std::string_view b) { return a == b; }

// Exactly AnsiCompareText's equality, so lists and lookups agree.
bool AnsiSameText(std::string_view a, std::string_view b) {
  return a == b || AnsiCompareText(a, b) == 0;
}

bool AnsiStartsText(std::string_view sub, std::string_view s) {
  return MatchFoldAt(s, 0, sub) != std::string_view::npos;
}

bool AnsiEndsText(std::string_view sub, std::string_view s) {
  // A match may have more or fewer bytes than sub, so its start cannot be worked out from the
  // sizes and each character start is tried. The last one, pos == s.size(), is there for an empty
  // sub.
  for (size_t pos = 0; pos <= s.size(); pos = NextChar(s, pos)) {
    if (MatchFoldAt(s, pos, sub) == s.size() - pos) return true;
    // NextChar does not move at the end of s, so without this the loop would run forever.
    if (pos == s.size()) break;
  }
  return false;
}

bool AnsiContainsText(std::string_view s, std::string_view sub) {
  // Needed for an empty s, which never enters the loop.
  if (sub.empty()) return true;
  for (size_t pos = 0; pos < s.size(); pos = NextChar(s, pos))
    if (MatchFoldAt(s, pos, sub) != std::string_view::npos) return true;
  return false;
}

Integer AnsiPos(std::string_view sub, std::string_view s) { return Pos(sub, s); }

// ---- ASCII case ----------------------------------------------------------

char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LoCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Bytes of multi-byte sequences are 0x80 or above and stay untouched, so valid UTF-8 remains
// valid.
String UpperCase(std::string_view s) {
  String r(s);
  for (char& c : r) c = UpCase(c);
  return r;
}

String LowerCase(std::string_view s) {
  String r(s);
  for (char& c : r) c = LoCase(c);
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // As unsigned values, bytes from 0x80 up sort behind ASCII. Comparing in lower case puts "_"
    // (0x5F) before the letters, so "a_" comes before "aB".
    unsigned char x = static_cast<unsigned char>(LoCase(a[i]));
    unsigned char y = static_cast<unsigned char>(LoCase(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareStr(std::string_view a, std::string_view b) { return Sign(a.compare(b)); }

bool SameText(std::string_view a, std::string_view b) {
  // ASCII case folding keeps the length, so different sizes already mean different texts.
  return a.size() == b.size() && CompareText(a, b) == 0;
}
bool SameStr(std::string_view a, std::string_view b) { return a == b; }

bool StartsText(std::string_view sub, std::string_view s) {
  return sub.size() <= s.size() && SameText(s.substr(0, sub.size()), sub);
}
bool StartsStr(std::string_view sub, std::string_view s) {
  return sub.size() <= s.size() && s.substr(0, sub.size()) == sub;
}
bool EndsText(std::string_view sub, std::string_view s) {
  return sub.size() <= s.size() && SameText(s.substr(s.size() - sub.size()), sub);
}
bool EndsStr(std::string_view sub, std::string_view s) {
  return sub.size() <= s.size() && s.substr(s.size() - sub.size()) == sub;
}

// ---- trimming, searching, copying --------------------------------------------

namespace {
// NUL and the control characters count as blank. Without the unsigned cast, bytes of multi-byte
// characters would be negative where char is signed, and would be trimmed too.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

String Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return String(s.substr(b, e - b));
}

String TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return String(s.substr(b));
}

String TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return String(s.substr(0, e));
}

Integer Pos(std::string_view sub, std::string_view s) { return PosEx(sub, s, 1); }

Integer PosEx(std::string_view sub, std::string_view s, Integer Offset) {
  // Offset counts from 1, and so does the result, even when the search starts later: PosEx("b",
  // "abcb", 3) searches from index 2, finds index 3 and gives 4. An empty sub is never found.
  if (sub.empty() || Offset < 1 || static_cast<size_t>(Offset) > s.size()) return 0;
  size_t p = s.find(sub, static_cast<size_t>(Offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<Integer>(p + 1);
}

String Copy(std::string_view s, Integer Index, Integer Count) {
  // An index below 1 becomes 1 without shortening Count: Copy("hello", -1, 3) gives "hel".
  if (Index < 1) Index = 1;
  // Both are tested before substr, which throws for a start past the end and would see a negative
  // Count as a huge one. A Count that reaches beyond the end is cut by substr itself.
  if (Count <= 0 || static_cast<size_t>(Index) > s.size()) return String();
  return String(s.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count)));
}

String Copy(std::string_view s, Integer Index) {
  if (Index < 1) Index = 1;
  if (static_cast<size_t>(Index) > s.size()) return String();
  return String(s.substr(static_cast<size_t>(Index - 1)));
}

String LeftStr(std::string_view s, Integer Count) {
  return Count <= 0 ? String() : String(s.substr(0, static_cast<size_t>(Count)));
}

String RightStr(std::string_view s, Integer Count) {
  if (Count <= 0) return String();
  // Limited to the size of s, or the subtraction below would wrap.
  size_t n = std::min(s.size(), static_cast<size_t>(Count));
  return String(s.substr(s.size() - n));
}

String StringOfChar(char c, Integer Count) {
  return Count <= 0 ? String() : String(static_cast<size_t>(Count), c);
}

String DupeString(std::string_view s, Integer Count) {
  String r;
  for (Integer i = 0; i < Count; ++i) r += s;
  return r;
}

String StringReplace(std::string_view s, std::string_view OldPattern, std::string_view NewPattern,
                     TReplaceFlags Flags) {
  // An empty pattern would match without moving pos, and replacing all would never end.
  if (OldPattern.empty()) return String(s);
  const bool all = Flags.Contains(rfReplaceAll);
  const bool ignoreCase = Flags.Contains(rfIgnoreCase);
  String r;
  r.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t matchPos, matchLen;
    if (!ignoreCase) {
      matchPos = s.find(OldPattern, pos);
      matchLen = OldPattern.size();
    } else {
      matchPos = std::string_view::npos;
      matchLen = 0;
      for (size_t p = pos; p < s.size(); p = NextChar(s, p)) {
        size_t len = MatchFoldAt(s, p, OldPattern);
        if (len != std::string_view::npos) {
          matchPos = p;
          // The length of the match in s, which may differ from that of OldPattern when case is
          // ignored.
          matchLen = len;
          break;
        }
      }
    }
    if (matchPos == std::string_view::npos) break;
    r.append(s.substr(pos, matchPos - pos));
    r.append(NewPattern);
    // Goes on behind the match in s, so inserted text is not searched again: replacing all "a" by
    // "aa" in "aba" gives "aabaa".
    pos = matchPos + matchLen;
    if (!all) break;
  }
  if (pos < s.size()) r.append(s.substr(pos));
  return r;
}

// ---- quoting ------------------------------------------------------------------

String AnsiQuotedStr(std::string_view s, char Quote) {
  String r;
  r.reserve(s.size() + 2);
  r += Quote;
  for (char c : s) {
    r += c;
    // Doubling is what AnsiExtractQuotedStr undoes: a'b in single quotes becomes 'a''b'.
    if (c == Quote) r += Quote;
  }
  r += Quote;
  return r;
}

String QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

// Src moves behind the closing quote, or to its end when there is none. Without an opening quote
// Src is left alone, which lets a caller tell that case from an empty quoted string, as both
// return an empty result.
String AnsiExtractQuotedStr(std::string_view& Src, char Quote) {
  if (Src.empty() || Src[0] != Quote) return String();
  String r;
  size_t i = 1;
  while (i < Src.size()) {
    if (Src[i] == Quote) {
      if (i + 1 < Src.size() && Src[i + 1] == Quote) {
        r += Quote;
        i += 2;
        continue;
      }
      ++i;  // the closing quote
      break;
    }
    r += Src[i++];
  }
  Src.remove_prefix(i);
  return r;
}

String AnsiDequotedStr(std::string_view s, char Quote) {
  std::string_view rest = s;
  String r = AnsiExtractQuotedStr(rest, Quote);
  // abc has no opening quote and 'abc no closing one, so both come back unchanged. For 'abc'x the
  // rest is not empty and the quoted part abc is given. A quoted empty string passes the front and
  // back test and gives an empty result.
  if ((r.empty() || rest.empty()) && !s.empty() && (s.front() != Quote || s.back() != Quote))
    return String(s);
  return r;
}

// ---- integers -------------------------------------------------------------------

namespace {

// Sign, magnitude and radix of an integer text; false when malformed or the
// magnitude exceeds 64 bits.
bool ParseIntText(std::string_view s, bool& negative, UInt64& magnitude, bool& hex) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  negative = false;
  // The sign comes before the radix prefix, so -$10 is read as minus 16.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  // For an unsigned type from_chars takes neither a sign nor a 0x prefix; both were taken off
  // above, so a second sign fails here. Trailing characters, blanks included, leave ptr short of
  // last and fail as well.
  auto r = std::from_chars(first, last, magnitude, hex ? 16 : 10);
  return r.ec == std::errc() && r.ptr == last;
}

// Decimal text must fit T, but hexadecimal text only the unsigned type of the same width: with 32
// bits $FFFFFFFF gives -1, while 4294967295 is refused. value is written only on success.
template <typename T>
bool TryParseSigned(std::string_view s, T& value) {
  using U = std::make_unsigned_t<T>;
  bool negative, hex;
  UInt64 mag;
  if (!ParseIntText(s, negative, mag, hex)) return false;
  if (mag > std::numeric_limits<U>::max()) return false;
  U u = static_cast<U>(mag);
  if (!hex) {
    // The negative side reaches one further: with 32 bits, 2147483648 passes only behind a minus
    // sign.
    const U limit = negative ? static_cast<U>(U(std::numeric_limits<T>::max()) + 1u)
                             : static_cast<U>(std::numeric_limits<T>::max());
    if (u > limit) return false;
  }
  // Negated as an unsigned value, because the magnitude of the smallest T has no positive
  // counterpart in T.
  if (negative) u = static_cast<U>(U(0) - u);
  value = static_cast<T>(u);  // two's complement
  return true;
}

}  // namespace

bool TryStrToInt(std::string_view s, Integer& Value) { return TryParseSigned(s, Value); }
bool TryStrToInt64(std::string_view s, Int64& Value) { return TryParseSigned(s, Value); }

bool TryStrToUInt64(std::string_view s, UInt64& Value) {
  bool negative, hex;
  UInt64 mag;
  // A minus sign is refused whatever follows it, even in -0.
  if (!ParseIntText(s, negative, mag, hex) || negative) return false;
  Value = mag;
  return true;
}

Integer StrToInt(std::string_view s) {
  Integer v;
  // v has no value until the parse succeeds, so it may be read only behind this test; the other
  // StrTo functions follow the same pattern.
  if (!TryStrToInt(s, v)) throw EConvertError(Format(SInvalidInteger, String(s)));
  return v;
}

Int64 StrToInt64(std::string_view s) {
  Int64 v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Format(SInvalidInteger, String(s)));
  return v;
}

UInt64 StrToUInt64(std::string_view s) {
  UInt64 v;
  if (!TryStrToUInt64(s, v)) throw EConvertError(Format(SInvalidInteger, String(s)));
  return v;
}

Integer StrToIntDef(std::string_view s, Integer Default) {
  Integer v;
  return TryStrToInt(s, v) ? v : Default;
}

Int64 StrToInt64Def(std::string_view s, Int64 Default) {
  Int64 v;
  return TryStrToInt64(s, v) ? v : Default;
}

UInt64 StrToUInt64Def(std::string_view s, UInt64 Default) {
  UInt64 v;
  return TryStrToUInt64(s, v) ? v : Default;
}

// ---- floating point ------------------------------------------------------------------

String FloatToStr(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Takes in negative zero, which to_chars would write as "-0".
  if (v == 0) return "0";
  char buf[64];
  // 15 significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. The text therefore
  // need not read back as the very same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  String s(buf, r.ptr);
  size_t e = s.find('e');
  if (e == String::npos) return s;
  // "1.5e-07" -> "1.5E-7", "1e+20" -> "1E20"
  String mantissa = s.substr(0, e);
  size_t i = e + 1;
  bool neg = false;
  // to_chars writes the exponent with a sign and at least two digits. A plus and the leading zeros
  // are dropped, but the last digit is kept.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  while (i + 1 < s.size() && s[i] == '0') ++i;
  return mantissa + "E" + (neg ? "-" : "") + s.substr(i);
}

bool TryStrToFloat(std::string_view s, double& Value) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  std::string_view t = s.substr(b, e - b);
  bool negative = false;
  size_t i = 0;
  // The sign is taken off here because from_chars does not accept a plus. A second sign fails the
  // digit scan below.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string_view body = t.substr(i);
  if (SameText(body, "INF")) {
    Value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameText(body, "NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // digits [. digits] [e [sign] digits], a digit on at least one side of '.'
  size_t j = 0, intDigits = 0, fracDigits = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (j < body.size() && isDigit(body[j])) ++j, ++intDigits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && isDigit(body[j])) ++j, ++fracDigits;
  }
  // Lets ".5" and "5." through but not a lone point.
  if (intDigits + fracDigits == 0) return false;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < body.size() && isDigit(body[j])) ++j, ++expDigits;
    // Refuses "1e" and "1e+", of which from_chars would read just the 1.
    if (expDigits == 0) return false;
  }
  if (j != body.size()) return false;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ptr != body.data() + body.size()) return false;
  // A number too large for a double, such as 1e999, is refused and not turned into infinity. Value
  // keeps its old content, as on the other failures.
  if (r.ec == std::errc::result_out_of_range) {
    return false;
  } else if (r.ec != std::errc()) {
    return false;
  }
  Value = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError(Format(SInvalidFloat, String(s)));
  return v;
}

double StrToFloatDef(std::string_view s, double Default) {
  double v;
  return TryStrToFloat(s, v) ? v : Default;
}

// ---- identifiers and file names ------------------------------------------------------

bool IsValidIdent(std::string_view s, bool AllowDots) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto isAlnum = [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9'); };
  if (s.empty()) return false;
  // True where a part has to begin, at the start and behind each dot. That makes a..b fail at its
  // second dot, and a name ending in a dot fail at the final return.
  bool partStart = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (partStart) {
      if (!isAlpha(c)) return false;
      partStart = false;
    } else if (c == '.' && AllowDots) {
      partStart = true;
    } else if (!isAlnum(c)) {
      return false;
    }
  }
  return !partStart;
}

Integer LastDelimiter(std::string_view Delimiters, std::string_view s) {
  // Delimiters is a set of single characters, not a string to be found whole.
  size_t p = s.find_last_of(Delimiters);
  return p == std::string_view::npos ? 0 : static_cast<Integer>(p + 1);
}

String ExtractFileName(std::string_view FileName) {
  // Without a slash the position is 0 and the copy starts at 1, giving the whole name. "dir/"
  // starts past the end and gives an empty string.
  return Copy(FileName, LastDelimiter("/", FileName) + 1);
}

String ExtractFilePath(std::string_view FileName) {
  // The slash stays with the path, so path and file name joined give the input again.
  return Copy(FileName, 1, LastDelimiter("/", FileName));
}

String ExtractFileExt(std::string_view FileName) {
  // The slash is searched for too, so that a dot in a directory name is not taken for an
  // extension: in "a.b/c" the last hit is the slash. The result keeps its dot, as in ".txt".
  Integer i = LastDelimiter("./", FileName);
  if (i > 0 && FileName[static_cast<size_t>(i - 1)] == '.') return Copy(FileName, i);
  return String();
}

String ChangeFileExt(std::string_view FileName, std::string_view Extension) {
  Integer i = LastDelimiter("./", FileName);
  // Without an extension, i is set behind the last character, so nothing is cut off. For "a.txt"
  // and ".bak", i is 2 and "a" is kept. Extension must bring its own dot.
  if (i == 0 || FileName[static_cast<size_t>(i - 1)] != '.')
    i = static_cast<Integer>(FileName.size()) + 1;
  return Copy(FileName, 1, i - 1) + String(Extension);
}

String IncludeTrailingPathDelimiter(std::string_view s) {
  String r(s);
  // An empty path becomes the delimiter alone.
  if (r.empty() || r.back() != PathDelim) r += PathDelim;
  return r;
}

String ExcludeTrailingPathDelimiter(std::string_view s) {
  String r(s);
  // Takes off one delimiter at most, and a path that is nothing but the delimiter becomes empty.
  if (!r.empty() && r.back() == PathDelim) r.pop_back();
  return r;
}

}  // namespace tarn
