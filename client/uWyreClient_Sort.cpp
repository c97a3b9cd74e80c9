// Search and sort of a stored result, and the DESCRIBE cache.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnTypes.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreCT.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Variant.h"

namespace tarn {

namespace {

std::string_view Bytes(const uint8_t* V) {
  if (V == nullptr) return {};
  return {reinterpret_cast<const char*>(V + 4), ReadInt32(V)};
}

// Plain decimals of up to 18 digits (19 unsigned), as the server writes
// integers, are read digit by digit: from_chars gives the same values, slower.
bool ShortDecimal(std::string_view S, size_t MaxDigits, UInt64& V) {
  if (S.empty() || S.size() > MaxDigits) return false;
  UInt64 v = 0;
  for (const char c : S) {
    const unsigned d = static_cast<unsigned char>(c) - unsigned('0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  V = v;
  return true;
}

bool ParseInt(std::string_view S, Int64& V) {
  const bool neg = !S.empty() && S[0] == '-';
  if (UInt64 u = 0; ShortDecimal(S.substr(neg ? 1 : 0), 18, u)) {
    V = neg ? -static_cast<Int64>(u) : static_cast<Int64>(u);
    return true;
  }
  if (S.empty()) return false;
  const char* b = S.data();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, S.data() + S.size(), V);
  return r.ec == std::errc() && r.ptr == S.data() + S.size();
}

bool ParseUInt(std::string_view S, UInt64& V) {
  if (ShortDecimal(S, 19, V)) return true;
  if (S.empty()) return false;
  const char* b = S.data();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, S.data() + S.size(), V);
  return r.ec == std::errc() && r.ptr == S.data() + S.size();
}

bool ParseDouble(std::string_view S, double& V) {
  if (S.empty()) return false;
  const char* b = S.data();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, S.data() + S.size(), V);
  return r.ec == std::errc() && r.ptr == S.data() + S.size();
}

template <typename T>
int Three(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Two decimal texts as the server writes DECIMAL ("-12.50", "3"), compared by
// value without a double in between.
int CompareDecimalText(std::string_view A, std::string_view B) {
  auto split = [](std::string_view S, bool& Neg, std::string_view& Int, std::string_view& Frac) {
    Neg = !S.empty() && S[0] == '-';
    if (!S.empty() && (S[0] == '-' || S[0] == '+')) S.remove_prefix(1);
    const size_t dot = S.find('.');
    Int = S.substr(0, dot);
    Frac = dot == std::string_view::npos ? std::string_view() : S.substr(dot + 1);
    while (!Int.empty() && Int[0] == '0') Int.remove_prefix(1);
    while (!Frac.empty() && Frac.back() == '0') Frac.remove_suffix(1);
  };
  bool na = false, nb = false;
  std::string_view ia, fa, ib, fb;
  split(A, na, ia, fa);
  split(B, nb, ib, fb);
  const bool za = ia.empty() && fa.empty(), zb = ib.empty() && fb.empty();
  if (za) na = false;
  if (zb) nb = false;
  if (na != nb) return na ? -1 : 1;
  int r = 0;
  if (ia.size() != ib.size()) {
    r = ia.size() < ib.size() ? -1 : 1;
  } else if (int c = ia.compare(ib); c != 0) {
    r = c < 0 ? -1 : 1;
  } else if (int d = fa.compare(fb); d != 0) {
    r = d < 0 ? -1 : 1;
  }
  return na ? -r : r;
}

// The integer forms that compare as numbers in a locate (BIT as bits).
bool IsIntegerCode(Integer T) {
  const TWireForm form = T >= 0 && T <= 0xFF ? WireTypes[static_cast<size_t>(T)].Form : wfNone;
  return form == wfInteger || form == wfBits;
}

// Sort class of a type code: 0 integer, 1 text, 2 date, 3 time, 4 float, 5 other.
int SortClass(Integer T) {
  return T >= 0 && T <= 0xFF ? WireTypes[static_cast<size_t>(T)].Sort : scOther;
}

// A TIME text as a number that orders like the time: h * 10000 + m * 100 +
// s, in microseconds, the fraction included.
Int64 TimeValue(std::string_view S) {
  const int sign = S.find('-') != std::string_view::npos ? -1 : 1;
  const size_t c1 = S.find(':');
  const size_t c2 = c1 == std::string_view::npos ? c1 : S.find(':', c1 + 1);
  Int64 h = 0, m = 0, s = 0, frac = 0;
  if (!ParseInt(S.substr(0, c1), h)) h = 0;
  if (c1 != std::string_view::npos &&
      !ParseInt(S.substr(c1 + 1, c2 == std::string_view::npos ? c2 : c2 - c1 - 1), m))
    m = 0;
  if (c2 != std::string_view::npos) {
    std::string_view sec = S.substr(c2 + 1);
    const size_t dot = sec.find('.');
    if (!ParseInt(sec.substr(0, dot), s)) s = 0;
    if (dot != std::string_view::npos) {
      std::string_view f = sec.substr(dot + 1, 6);
      Int64 v = 0;
      if (ParseInt(f, v)) {
        for (size_t i = f.size(); i < 6; ++i) v *= 10;
        frac = v;
      }
    }
  }
  return (h * 10000 + sign * m * 100 + sign * s) * 1000000 + sign * frac;
}

// A BIT value as the server sends it: big-endian bytes.
UInt64 BitValue(std::string_view S) {
  UInt64 v = 0;
  for (unsigned char c : S.substr(S.size() > 8 ? S.size() - 8 : 0)) v = (v << 8) | c;
  return v;
}

struct TSortKey {
  double D = 0;
  bool Valid = false;
};

constexpr UInt64 kSignBit = UInt64(1) << 63;

// Words that order as the values do: a signed value with its sign bit
// flipped, a double by its bits with negatives inverted (-0 as 0).
UInt64 SignedWord(Int64 V) { return static_cast<UInt64>(V) ^ kSignBit; }

UInt64 DoubleWord(double D) {
  if (D == 0) D = 0;
  UInt64 b = 0;
  std::memcpy(&b, &D, sizeof b);
  return (b & kSignBit) != 0 ? ~b : b | kSignBit;
}

constexpr UInt64 kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                             100000000, 1000000000, 10000000000, 100000000000,
                             1000000000000, 10000000000000, 100000000000000};

// Eight bytes as a number, the first in the lowest byte.
UInt64 Load8(const char* P) {
  UInt64 v = 0;
  std::memcpy(&v, P, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr UInt64 kHighHalves = 0xF0F0F0F0F0F0F0F0, kZeroChars = 0x3030303030303030;

// Nonzero unless all eight bytes of V are digit characters: 0x30..0x39 have
// 3 in the high half, and keep it when 6 is added.
UInt64 NotEightDigits(UInt64 V) {
  return ((V & kHighHalves) ^ kZeroChars) | (((V + 0x0606060606060606) & kHighHalves) ^ kZeroChars);
}

// Eight digit characters in a word from Load8 as their number, the first
// the most significant.
UInt64 EightDigits(UInt64 V) {
  UInt64 x = V & 0x0F0F0F0F0F0F0F0F;
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FF;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFF;
  return (x * 10000 + (x >> 32)) & 0xFFFFFFFF;
}

// A date text as the server writes it ("2024-01-31 10:00:00.25"), or any
// beginning of that form, as numbers that order as its bytes do: the
// digits padded with zeros to the whole form (14 in Hi, 6 in Lo), then the
// length in Lo's low 5 bits. The separators are fixed, so two such texts
// first differ at a digit or one is the start of the other. False for any
// other text.
bool DateWords(std::string_view S, UInt64& Hi, UInt64& Lo) {
  static constexpr std::string_view kForm = "0000-00-00 00:00:00.000000";
  const size_t len = S.size();
  if (len > kForm.size()) return false;
  const auto digit = [&](size_t I) { return static_cast<unsigned char>(S[I]) - unsigned('0'); };
  UInt64 hi = 0, lo = 0;
  if (len >= 19) {
    // The whole date and time, eight bytes at a time: "YYYY-MM-", "DD hh:mm"
    // and "hh:mm:ss", their digits gathered into "YYYYMMDD" and "00hhmmss".
    const UInt64 a = Load8(S.data()), b = Load8(S.data() + 8), c = Load8(S.data() + 11);
    const UInt64 date = (a & 0xFFFFFFFF) | ((a >> 8) & 0xFFFF00000000) | ((b & 0xFFFF) << 48);
    const UInt64 time = 0x3030 | ((c & 0xFFFF) << 16) | (((c >> 24) & 0xFFFF) << 32) |
                        (c & 0xFFFF000000000000);
    bool bad = ((a >> 32) & 0xFF) != '-' || (a >> 56) != '-' || ((b >> 16) & 0xFF) != ' ' ||
               ((c >> 16) & 0xFF) != ':' || ((c >> 40) & 0xFF) != ':' ||
               (NotEightDigits(date) | NotEightDigits(time)) != 0 || (len > 19 && S[19] != '.');
    hi = EightDigits(date) * 1000000 + EightDigits(time);
    for (size_t i = 20; i < len; ++i) {
      const unsigned d = digit(i);
      bad |= d > 9;
      lo = lo * 10 + d;
    }
    if (bad) return false;
    if (len > 20) lo *= kPow10[26 - len];
  } else {
    int digits = 0;
    for (size_t i = 0; i < len; ++i) {
      if (kForm[i] != '0') {
        if (S[i] != kForm[i]) return false;
        continue;
      }
      const unsigned d = digit(i);
      if (d > 9) return false;
      hi = hi * 10 + d;
      ++digits;
    }
    hi *= kPow10[14 - digits];
  }
  Hi = hi;
  Lo = lo * 32 + len;
  return true;
}

// The first 8 bytes big-endian, zeros after the end: where two texts' words
// differ, their bytes order the same way.
UInt64 PrefixWord(std::string_view S) {
  UInt64 w = 0;
  for (size_t i = 0; i < 8; ++i)
    w = (w << 8) | (i < S.size() ? static_cast<unsigned char>(S[i]) : 0u);
  return w;
}

// How one sort key is compared: its Words words of each record (descending
// already inverted), then, where they are equal and Full is set, the values
// themselves.
struct TKeyPlan {
  size_t Key = 0;
  size_t First = 0;
  size_t Words = 0;
  bool Full = false;
};

// Records: each row's key words, then its position. Filled before they
// are read, so never zeroed first.
using TRecords = std::unique_ptr<UInt64[]>;

// A bottom-up merge sort of N records of Stride words: stable, and bounded
// whatever Compare answers. Compare(later, earlier) < 0 takes the later.
template <typename TStride, typename TCompare>
void MergeSortRecords(TRecords& Recs, size_t N, TStride Stride, TCompare Compare) {
  const size_t s = Stride;
  TRecords tmp = std::make_unique_for_overwrite<UInt64[]>(N * s);
  for (size_t width = 1; width < N; width *= 2) {
    for (size_t lo = 0; lo < N; lo += 2 * width) {
      const size_t mid = std::min(lo + width, N), hi = std::min(lo + 2 * width, N);
      const UInt64* i = Recs.get() + lo * s;
      const UInt64* const iEnd = Recs.get() + mid * s;
      const UInt64* j = iEnd;
      const UInt64* const jEnd = Recs.get() + hi * s;
      UInt64* o = tmp.get() + lo * s;
      while (i < iEnd && j < jEnd) {
        const UInt64*& from = Compare(j, i) < 0 ? j : i;
        for (size_t w = 0; w < s; ++w) o[w] = from[w];
        from += s;
        o += s;
      }
      o = std::copy(i, iEnd, o);
      std::copy(j, jEnd, o);
    }
    Recs.swap(tmp);
  }
}

// A stable LSD radix sort of N records of S words by their first S - 1
// words, the first most significant: it gives the order the merge sort
// gives with the words compared in turn. Only the bits that differ between
// records are sorted on, at most 11 of them a pass (2048 counters a pass
// stay in the cache).
template <size_t S>
void RadixSortRecords(TRecords& Recs, size_t N) {
  constexpr size_t W = S - 1;
  std::array<UInt64, W> vary{};
  const UInt64* const first = Recs.get();
  for (size_t r = 1; r < N; ++r)
    for (size_t w = 0; w < W; ++w) vary[w] |= Recs[r * S + w] ^ first[w];
  struct TDigit {
    size_t Word;
    unsigned Shift;
    UInt64 Mask;
  };
  std::vector<TDigit> digits;  // least significant first
  for (size_t w = W; w-- > 0;) {
    if (vary[w] == 0) continue;
    const unsigned low = static_cast<unsigned>(std::countr_zero(vary[w]));
    const unsigned bits = static_cast<unsigned>(std::bit_width(vary[w])) - low;
    const unsigned passes = (bits + 10) / 11;
    for (unsigned p = 0; p < passes; ++p) {
      const unsigned lo = low + bits * p / passes, hi = low + bits * (p + 1) / passes;
      digits.push_back({w, lo, (UInt64(1) << (hi - lo)) - 1});
    }
  }
  if (digits.empty()) return;
  // Each pass counts the next pass's digit while it moves the records.
  std::array<size_t, 2048> counts{}, next{};
  auto digit = [](const UInt64* Rec, const TDigit& G) { return (Rec[G.Word] >> G.Shift) & G.Mask; };
  for (size_t r = 0; r < N; ++r) ++counts[digit(Recs.get() + r * S, digits[0])];
  TRecords tmp = std::make_unique_for_overwrite<UInt64[]>(N * S);
  for (size_t d = 0; d < digits.size(); ++d) {
    const TDigit g = digits[d];
    const TDigit h = d + 1 < digits.size() ? digits[d + 1] : TDigit{0, 0, 0};
    size_t at = 0;
    for (size_t v = 0; v <= g.Mask; ++v) {
      const size_t k = counts[v];
      counts[v] = at;
      at += k;
    }
    next.fill(0);
    for (size_t r = 0; r < N; ++r) {
      const UInt64* rec = Recs.get() + r * S;
      UInt64* o = tmp.get() + counts[digit(rec, g)]++ * S;
      for (size_t i = 0; i < S; ++i) o[i] = rec[i];
      ++next[digit(rec, h)];
    }
    Recs.swap(tmp);
    counts.swap(next);
  }
}

// Exact comparison: equal texts give 0; otherwise integers order by value
// (so that -5 sorts after -10), anything else the shorter text first, then
// byte by byte.
int ExactCompare(const String& S, const String& F, bool Integer, bool Unsigned) {
  if (S == F) return 0;
  if (Integer) {
    if (Unsigned) {
      UInt64 a = 0, b = 0;
      if (ParseUInt(S, a) && ParseUInt(F, b) && a != b) return Three(a, b);
    } else {
      Int64 a = 0, b = 0;
      if (ParseInt(S, a) && ParseInt(F, b) && a != b) return Three(a, b);
    }
  }
  if (S.size() != F.size()) return S.size() < F.size() ? -1 : 1;
  return std::memcmp(S.data(), F.data(), S.size()) < 0 ? -1 : 1;
}

int PrefixCompare(const String& S, const String& F) {
  const int pre = S.size() < F.size() ? -1 : (S.size() > F.size() ? 1 : 0);
  const size_t n = std::min(S.size(), F.size());
  bool tried = false;
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(S[i]);
    const auto b = static_cast<unsigned char>(F[i]);
    if (a > b) return 1;
    if (a < b) return -1;
    // The pattern does not change along the walk: one match test decides.
    if (!tried) {
      tried = true;
      if (MaskSearch(F, S + "%", true)) return 0;
    }
  }
  return pre;
}

}  // namespace

void TMysqlResult::SetOnCompare(TObject* Sender, TCompareDataEvent OnCompare) {
  fSender = Sender;
  fOnCompare = std::move(OnCompare);
}

Integer TMysqlResult::findrows(const std::vector<Integer>& Fields,
                               const std::vector<String>& SearchFields, bool aCaseSen,
                               Integer /*aPartLen*/, bool aStrictConformity, bool IsUtf8,
                               bool aStopOnHigher) const {
  if (Fields.empty() || fType != rtStored || fRowsCount <= 0) return -1;
  std::vector<String> search(Fields.size());
  for (size_t k = 0; k < Fields.size(); ++k) {
    search[k] = k < SearchFields.size() ? SearchFields[k] : String();
    if (!aCaseSen) search[k] = AnsiUpperCase(search[k]);
  }
  const Integer count = fRecList.Count();
  std::vector<uint8_t*> scratch(static_cast<size_t>(fFieldsCount));
  for (Integer r = 0; r < count; ++r) {
    uint8_t** row = RowValues(r, scratch);
    int res = 0;
    for (size_t k = 0; k < Fields.size(); ++k) {
      const Integer col = Fields[k];
      const bool inRange = col >= 0 && col < fFieldsCount;
      const String& s = search[k];
      if (s.empty() && !aStopOnHigher) {
        res = 1;
        break;
      }
      String f = inRange ? ValueText(row[col], IsUtf8) : String();
      if (!aCaseSen) f = AnsiUpperCase(f);
      const TMySQLFieldDef* def = inRange ? &fFields[static_cast<size_t>(col)] : nullptr;
      const Integer t = def != nullptr ? def->FieldType : -1;
      const bool zerofill = IsZEROFILL(def);
      if (aStrictConformity || (IsIntegerCode(t) && !zerofill)) {
        const bool bits = def != nullptr && WireTypeOf(def->FieldType).Form == wfBits;
        res = ExactCompare(s, f, IsIntegerCode(t) && !zerofill && !bits, IsUNSIGNED(def));
      } else {
        res = def != nullptr && WireTypeOf(def->FieldType).LocatesByPrefix ? PrefixCompare(s, f) : -1;
      }
      if (res != 0) break;
    }
    if (res == 0) return r;
    if (aStopOnHigher && res < 0) return r;
  }
  return -1;
}

void TMysqlResult::SortBy(const std::vector<Integer>& Fields,
                          const std::vector<bool>& IsReverseOrder, bool ACaseInsensitive) {
  if (Fields.empty() || fType != rtStored || fRecList.Count() < 2) return;
  const size_t n = static_cast<size_t>(fRecList.Count());
  const size_t keys = Fields.size();
  const bool utf8 = Utf8Mode();
  // The sort reads many rows at once: packed rows get their pointer arrays
  // for as long as it runs.
  const size_t width = static_cast<size_t>(fFieldsCount);
  size_t packed = 0;
  for (size_t i = 0; i < n; ++i) packed += fRecList.Get(static_cast<Integer>(i)).IsPacked() ? 1 : 0;
  std::vector<uint8_t*> unpacked(packed * width);
  std::vector<TStoredRow> rows(n);
  std::vector<uint8_t**> data(n);
  for (size_t i = 0, next = 0; i < n; ++i) {
    rows[i] = fRecList.Get(static_cast<Integer>(i));
    if (rows[i].IsPacked()) {
      data[i] = unpacked.data() + next * width;
      UnpackRow(rows[i].Block(), fFieldsCount, data[i]);
      ++next;
    } else {
      data[i] = rows[i].Values();
    }
  }

  std::vector<TSortClass> cls(keys);
  std::vector<bool> uns(keys), bit(keys), desc(keys), valid(keys), dec(keys);
  for (size_t k = 0; k < keys; ++k) {
    const Integer col = Fields[k];
    const TMySQLFieldDef* def =
        col >= 0 && col < fFieldsCount ? &fFields[static_cast<size_t>(col)] : nullptr;
    valid[k] = def != nullptr;
    cls[k] = def != nullptr ? static_cast<TSortClass>(SortClass(def->FieldType)) : scOther;
    uns[k] = IsUNSIGNED(def);
    const TWireForm form = def != nullptr ? WireTypeOf(def->FieldType).Form : wfNone;
    bit[k] = form == wfBits;
    dec[k] = form == wfDecimal;
    desc[k] = k < IsReverseOrder.size() && IsReverseOrder[k];
  }
  auto value = [&](size_t row, size_t k) -> const uint8_t* {
    return !valid[k] || (cls[k] == scOther && !fOnCompare) ? nullptr : data[row][Fields[k]];
  };

  // The event sees every key's value as a variant, made once per row.
  std::vector<std::vector<Variant>> variants(fOnCompare ? keys : 0);
  for (size_t k = 0; k < variants.size(); ++k) {
    variants[k].resize(n);
    for (size_t r = 0; r < n; ++r) {
      const uint8_t* v = value(r, k);
      if (v == nullptr) {
        variants[k][r] = Null();
        continue;
      }
      const std::string_view s = Bytes(v);
      switch (cls[k]) {
        case scInteger:
          if (bit[k]) {
            variants[k][r] = Variant::FromUInt64(BitValue(s));
          } else if (uns[k]) {
            UInt64 u = 0;
            if (!ParseUInt(s, u)) throw EConvertError("'" + String(s) + "' is not a valid integer value");
            variants[k][r] = Variant::FromUInt64(u);
          } else {
            Int64 i = 0;
            if (!ParseInt(s, i)) throw EConvertError("'" + String(s) + "' is not a valid integer value");
            variants[k][r] = Variant::FromInt64(i);
          }
          break;
        case scText: case scDate: case scTime:
          variants[k][r] = Variant(ValueText(v, utf8));
          break;
        case scFloat: {
          double d = 0;
          if (!ParseDouble(s, d)) d = 0;
          variants[k][r] = Variant::FromDouble(d);
          break;
        }
        default:
          variants[k][r] = Unassigned();
      }
    }
  }

  // Without the event, each key becomes words once per row, so that most
  // comparisons never touch the values: Hi (and Lo) per row, then the null
  // state and the direction folded in.
  std::vector<TKeyPlan> plans;
  std::vector<TRecords> hiWords(keys), loWords(keys);
  std::vector<std::vector<TSortKey>> doubles(keys);
  std::vector<std::vector<String>> texts(keys);
  std::vector<bool> nullWord(keys), foldNull(keys);
  std::vector<UInt64> hiBase(keys), loBase(keys);
  std::vector<std::vector<uint8_t>> nullRows(keys);  // empty: no NULL in the key
  size_t words = 0;
  for (size_t k = 0; k < keys; ++k) {
    if (!valid[k]) continue;  // compares equal throughout
    TKeyPlan p;
    p.Key = k;
    if (fOnCompare) {
      p.Full = true;
      plans.push_back(p);
      continue;
    }
    const Integer col = Fields[k];
    size_t width = 0;
    TRecords& hi = hiWords[k];
    TRecords& lo = loWords[k];
    std::vector<uint8_t>& nullRow = nullRows[k];
    auto column = [n] { return std::make_unique_for_overwrite<UInt64[]>(n); };
    // The values once; NULL rows noted, their words 0.
    auto each = [&](auto&& Take) {
      for (size_t r = 0; r < n; ++r) {
        const uint8_t* v = data[r][col];
        if (v != nullptr) {
          Take(r, Bytes(v));
          continue;
        }
        if (nullRow.empty()) nullRow.assign(n, 0);
        nullRow[r] = 1;
        if (hi) hi[r] = 0;
        if (lo) lo[r] = 0;
      }
    };
    switch (cls[k]) {
      case scInteger: case scTime:
        width = 1;
        hi = column();
        if (cls[k] == scTime) {
          each([&](size_t r, std::string_view s) { hi[r] = SignedWord(TimeValue(s)); });
        } else if (bit[k]) {
          each([&](size_t r, std::string_view s) { hi[r] = BitValue(s); });
        } else if (uns[k]) {
          each([&](size_t r, std::string_view s) {
            UInt64 u = 0;
            hi[r] = ParseUInt(s, u) ? u : 0;
          });
        } else {
          each([&](size_t r, std::string_view s) {
            Int64 i = 0;
            hi[r] = SignedWord(ParseInt(s, i) ? i : 0);
          });
        }
        break;
      case scDate: {
        bool form = true, frac = false;
        hi = column();
        lo = column();
        each([&](size_t r, std::string_view s) {
          if (form && !DateWords(s, hi[r], lo[r])) form = false;
          if (s.size() > 19) frac = true;
        });
        if (form) {
          width = frac ? 2 : 1;
          if (!frac) {
            // Without fractions Lo is the length alone: one word holds both.
            for (size_t r = 0; r < n; ++r) hi[r] = hi[r] * 32 + lo[r];
            lo.reset();
          }
          break;
        }
        lo.reset();
        [[fallthrough]];
      }
      case scText:
        p.Full = true;
        if (cls[k] == scDate || (!utf8 && !ACaseInsensitive)) {
          width = 1;
          hi = column();
          each([&](size_t r, std::string_view s) { hi[r] = PrefixWord(s); });
        } else {
          if (!utf8) {
            texts[k].resize(n);
            each([&](size_t r, std::string_view) { texts[k][r] = ValueText(data[r][col], false); });
          } else {
            each([](size_t, std::string_view) {});
          }
        }
        break;
      case scFloat:
        if (dec[k]) {
          p.Full = true;
          each([](size_t, std::string_view) {});
          break;
        }
        width = 1;
        hi = column();
        each([&](size_t r, std::string_view s) {
          double d = 0;
          if (width == 1 && ParseDouble(s, d) && !std::isnan(d)) hi[r] = DoubleWord(d);
          else width = 0;
        });
        if (width == 0) {
          // A text that is no number (or NaN) equals every other value:
          // those keys keep the value comparison.
          p.Full = true;
          hi.reset();
          doubles[k].resize(n);
          each([&](size_t r, std::string_view s) {
            doubles[k][r].Valid = ParseDouble(s, doubles[k][r].D);
          });
        }
        break;
      default:
        each([](size_t, std::string_view) {});
        break;
    }
    // Each word less its smallest value keeps its order and leaves the
    // high bytes zero, which the radix sort skips.
    const bool nulls = !nullRow.empty();
    UInt64 hiMin = ~UInt64(0), hiMax = 0, loMin = ~UInt64(0);
    for (size_t r = 0; r < n; ++r) {
      if (nulls && nullRow[r] != 0) continue;
      if (hi) {
        hiMin = std::min(hiMin, hi[r]);
        hiMax = std::max(hiMax, hi[r]);
      }
      if (lo) loMin = std::min(loMin, lo[r]);
    }
    if (nulls) {
      // NULL sorts first: as word 0 below the values moved up by one, or
      // as a word of its own where their span leaves no room.
      foldNull[k] = hi && hiMax - hiMin != ~UInt64(0);
      nullWord[k] = !foldNull[k];
    }
    hiBase[k] = foldNull[k] ? hiMin - 1 : hiMin;  // modulo 2^64: the values from 1 up
    loBase[k] = loMin;
    p.First = words;
    p.Words = width + (nullWord[k] ? 1 : 0);
    words += p.Words;
    plans.push_back(p);
  }

  const size_t stride = words + 1;  // the row's position last
  TRecords recs = std::make_unique_for_overwrite<UInt64[]>(n * stride);
  for (const TKeyPlan& p : plans) {
    const size_t k = p.Key;
    const uint8_t* const isNull = nullRows[k].empty() ? nullptr : nullRows[k].data();
    const UInt64 flip = desc[k] ? ~UInt64(0) : 0;
    const bool ownNull = nullWord[k];
    const UInt64* const hi = hiWords[k].get();
    const UInt64* const lo = loWords[k].get();
    const UInt64 hiFrom = hiBase[k], loFrom = loBase[k];
    for (size_t r = 0; r < n; ++r) {
      UInt64* w = recs.get() + r * stride + p.First;
      const bool none = isNull != nullptr && isNull[r] != 0;
      if (ownNull) *w++ = (none ? 0 : 1) ^ flip;
      if (hi != nullptr) *w++ = (none ? 0 : hi[r] - hiFrom) ^ flip;
      if (lo != nullptr) *w = (none ? 0 : lo[r] - loFrom) ^ flip;
    }
    hiWords[k].reset();
    loWords[k].reset();
    std::vector<uint8_t>().swap(nullRows[k]);
  }
  for (size_t r = 0; r < n; ++r) recs[r * stride + words] = r;

  // The values, where the words leave a key undecided.
  auto compareKey = [&](size_t a, size_t b, size_t k) -> int {
    const uint8_t* va = data[a][Fields[k]];
    const uint8_t* vb = data[b][Fields[k]];
    if (va == nullptr && vb == nullptr) return 0;
    if (fOnCompare) {
      Integer res = 0;
      fOnCompare(fSender, variants[k][a], variants[k][b], res);
      return res;
    }
    if (va == nullptr) return -1;
    if (vb == nullptr) return 1;
    switch (cls[k]) {
      case scText:
        if (!utf8 && !ACaseInsensitive) return Three(TarnCompareByte(va, vb), 0);
        if (utf8) {
          return ACaseInsensitive ? AnsiCompareText(Bytes(va), Bytes(vb))
                                  : AnsiCompareStr(Bytes(va), Bytes(vb));
        }
        return AnsiCompareText(texts[k][a], texts[k][b]);
      case scDate:
        return Three(TarnCompareByte(va, vb), 0);
      case scFloat:
        if (dec[k]) return CompareDecimalText(Bytes(va), Bytes(vb));
        if (!doubles[k][a].Valid || !doubles[k][b].Valid) return 0;
        return Three(doubles[k][a].D, doubles[k][b].D);
      default:
        return 0;
    }
  };
  auto compareRecords = [&](const UInt64* A, const UInt64* B) -> int {
    for (const TKeyPlan& p : plans) {
      for (size_t w = p.First; w < p.First + p.Words; ++w)
        if (A[w] != B[w]) return A[w] < B[w] ? -1 : 1;
      if (p.Full) {
        const int r = compareKey(A[words], B[words], p.Key);
        if (r != 0) return (r < 0) != desc[p.Key] ? -1 : 1;
      }
    }
    return 0;
  };

  // The rows are only rewritten once the sort is done, so an exception from
  // the event leaves them as they were.
  // Keys that are words alone order totally: any stable sort gives the
  // same rows, and the radix sort is the fastest of them.
  const bool wordsOnly =
      std::none_of(plans.begin(), plans.end(), [](const TKeyPlan& p) { return p.Full; });
  if (!wordsOnly || words > 4) MergeSortRecords(recs, n, stride, compareRecords);
  else if (words == 1) RadixSortRecords<2>(recs, n);
  else if (words == 2) RadixSortRecords<3>(recs, n);
  else if (words == 3) RadixSortRecords<4>(recs, n);
  else if (words == 4) RadixSortRecords<5>(recs, n);
  // The rows move in the position list; the cursor and record number keep
  // their places.
  for (size_t i = 0; i < n; ++i)
    fRecList.Set(static_cast<Integer>(i), rows[recs[i * stride + words]]);
  if (fCursor >= 0) PlaceCursor(fCursor);
  fLengthsRead = false;
}

namespace {

// One or more back-quoted parts joined by "." (inner back-quotes doubled).
bool IsQuotedReference(const String& S) {
  bool all = false;
  NameParts(S, &all);
  return all;
}

}  // namespace

TMySQLDescribeCacheItem* TMysqlResult::GetDescribeItem(const String& aTableName,
                                                       const String& aFieldName) {
  for (const auto& item : FDescribeCache)
    if (item->TableName == aTableName && item->FieldName == aFieldName) return item.get();
  if (FHandle == nullptr || aTableName.empty()) return nullptr;
  String ref;
  if (IsQuotedReference(aTableName)) {
    ref = aTableName;
  } else {
    const size_t dot = aTableName.find('.');
    ref = dot == String::npos ? QuoteTableReference(String(), aTableName)
                              : QuoteTableReference(aTableName.substr(0, dot),
                                                    aTableName.substr(dot + 1));
  }
  std::unique_ptr<TMysqlResult> res = FHandle->StoredQuery("DESCRIBE " + ref);
  if (!res) return nullptr;
  const bool utf8 = Utf8Mode();
  TMySQLDescribeCacheItem* found = nullptr;
  const Integer rows = res->fRecList.Count();
  std::vector<uint8_t*> scratch(static_cast<size_t>(res->fFieldsCount));
  for (Integer r = 0; r < rows; ++r) {
    uint8_t** row = res->RowValues(r, scratch);
    auto text = [&](Integer c) {
      return c < res->fFieldsCount ? res->ValueText(row[c], utf8) : String();
    };
    auto item = std::make_unique<TMySQLDescribeCacheItem>();
    item->TableName = aTableName;
    item->FieldName = text(0);
    item->FieldType = text(1);
    item->IsNull = text(2);
    item->Key = text(3);
    item->Default = text(4);
    item->DefaultIsNull = res->fFieldsCount <= 4 || row[4] == nullptr;
    item->Extra = text(5);
    if (found == nullptr && item->FieldName == aFieldName) found = item.get();
    FDescribeCache.push_back(std::move(item));
  }
  return found;
}

void TMysqlResult::ClearDescribeCache() { FDescribeCache.clear(); }

}  // namespace tarn
