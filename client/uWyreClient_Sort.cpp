// Search and sort of a stored result, and the DESCRIBE cache.
#include <charconv>
#include <cstring>
#include <string_view>

#include "client/TarnCP.h"
#include "client/TarnTypes.h"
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

bool ParseInt(std::string_view S, Int64& V) {
  if (S.empty()) return false;
  const char* b = S.data();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, S.data() + S.size(), V);
  return r.ec == std::errc() && r.ptr == S.data() + S.size();
}

bool ParseUInt(std::string_view S, UInt64& V) {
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

bool IsIntegerCode(Integer T) {
  return T == MYSQL_TYPE_TINY || T == MYSQL_TYPE_SHORT || T == MYSQL_TYPE_LONG ||
         T == MYSQL_TYPE_LONGLONG || T == MYSQL_TYPE_INT24 || T == MYSQL_TYPE_BIT;
}

// Sort class of a type code: 0 integer, 1 text, 2 date, 3 time, 4 float, 5 other.
int SortClass(Integer T) {
  switch (T) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG: case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24: case MYSQL_TYPE_YEAR: case MYSQL_TYPE_BIT:
      return 0;
    case MYSQL_TYPE_ENUM: case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_STRING: return 1;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATE: case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_NEWDATE:
      return 2;
    case MYSQL_TYPE_TIME: return 3;
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_NEWDECIMAL:
      return 4;
    default: return 5;
  }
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
  Int64 I = 0;
  UInt64 U = 0;
  double D = 0;
  bool Valid = false;
};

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
  for (Integer r = 0; r < count; ++r) {
    uint8_t** row = static_cast<TMysqlRows*>(fRecList.Get(r))->Data;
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
        res = ExactCompare(s, f, IsIntegerCode(t) && !zerofill && t != 16, IsUNSIGNED(def));
      } else {
        switch (t) {
          case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE:
          case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME:
          case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_NEWDECIMAL: case MYSQL_TYPE_VAR_STRING:
          case MYSQL_TYPE_STRING: case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
          case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_INT24: case MYSQL_TYPE_BIT:
            res = PrefixCompare(s, f);
            break;
          default:
            res = -1;
        }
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
  std::vector<uint8_t**> data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<TMysqlRows*>(fRecList.Get(static_cast<Integer>(i)))->Data;

  std::vector<int> cls(keys);
  std::vector<bool> uns(keys), bit(keys), desc(keys), valid(keys), dec(keys);
  for (size_t k = 0; k < keys; ++k) {
    const Integer col = Fields[k];
    const TMySQLFieldDef* def =
        col >= 0 && col < fFieldsCount ? &fFields[static_cast<size_t>(col)] : nullptr;
    valid[k] = def != nullptr;
    cls[k] = def != nullptr ? SortClass(def->FieldType) : 5;
    uns[k] = IsUNSIGNED(def);
    bit[k] = def != nullptr && def->FieldType == MYSQL_TYPE_BIT;
    dec[k] = def != nullptr && (def->FieldType == MYSQL_TYPE_DECIMAL ||
        def->FieldType == MYSQL_TYPE_NEWDECIMAL);
    desc[k] = k < IsReverseOrder.size() && IsReverseOrder[k];
  }
  auto value = [&](size_t row, size_t k) -> const uint8_t* {
    return !valid[k] || (cls[k] == 5 && !fOnCompare) ? nullptr : data[row][Fields[k]];
  };

  // Numeric keys are parsed once per row.
  std::vector<std::vector<TSortKey>> parsed(keys);
  std::vector<std::vector<Variant>> variants(fOnCompare ? keys : 0);
  for (size_t k = 0; k < keys; ++k) {
    if (fOnCompare) {
      variants[k].resize(n);
      for (size_t r = 0; r < n; ++r) {
        const uint8_t* v = value(r, k);
        if (v == nullptr) {
          variants[k][r] = Null();
          continue;
        }
        const std::string_view s = Bytes(v);
        switch (cls[k]) {
          case 0:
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
          case 1: case 2: case 3:
            variants[k][r] = Variant(ValueText(v, utf8));
            break;
          case 4: {
            double d = 0;
            if (!ParseDouble(s, d)) d = 0;
            variants[k][r] = Variant::FromDouble(d);
            break;
          }
          default:
            variants[k][r] = Unassigned();
        }
      }
      continue;
    }
    if (cls[k] != 0 && cls[k] != 3 && cls[k] != 4) continue;
    parsed[k].resize(n);
    for (size_t r = 0; r < n; ++r) {
      const uint8_t* v = value(r, k);
      if (v == nullptr) continue;
      const std::string_view s = Bytes(v);
      TSortKey& key = parsed[k][r];
      if (cls[k] == 0) {
        if (bit[k]) key.U = BitValue(s);
        else if (uns[k] && !ParseUInt(s, key.U)) key.U = 0;
        else if (!uns[k] && !ParseInt(s, key.I)) key.I = 0;
      } else if (cls[k] == 3) {
        key.I = TimeValue(s);
      } else {
        key.Valid = ParseDouble(s, key.D);
      }
    }
  }

  auto compareKey = [&](size_t a, size_t b, size_t k) -> int {
    if (!valid[k]) return 0;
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
      case 0:
        return bit[k] || uns[k] ? Three(parsed[k][a].U, parsed[k][b].U)
                                : Three(parsed[k][a].I, parsed[k][b].I);
      case 1:
        if (!utf8 && !ACaseInsensitive) return Three(TarnCompareByte(va, vb), 0);
        if (utf8) {
          return ACaseInsensitive ? AnsiCompareText(Bytes(va), Bytes(vb))
                                  : AnsiCompareStr(Bytes(va), Bytes(vb));
        }
        return AnsiCompareText(ValueText(va, false), ValueText(vb, false));
      case 2:
        return Three(TarnCompareByte(va, vb), 0);
      case 3:
        return Three(parsed[k][a].I, parsed[k][b].I);
      case 4:
        if (dec[k]) return CompareDecimalText(Bytes(va), Bytes(vb));
        if (!parsed[k][a].Valid || !parsed[k][b].Valid) return 0;
        return Three(parsed[k][a].D, parsed[k][b].D);
      default:
        return 0;
    }
  };
  auto compareRows = [&](size_t a, size_t b) -> int {
    for (size_t k = 0; k < keys; ++k) {
      int r = compareKey(a, b, k);
      if (desc[k]) r = -r;
      if (r != 0) return r;
    }
    return 0;
  };

  // A bottom-up merge sort of row positions: stable, and bounded whatever
  // the comparison answers. The rows are only rewritten once it is done, so
  // an exception from the event leaves them as they were.
  std::vector<size_t> order(n), tmp(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, o = lo;
      while (i < mid &&
          j < hi) tmp[o++] = compareRows(order[j], order[i]) < 0 ? order[j++] : order[i++];
      while (i < mid) tmp[o++] = order[i++];
      while (j < hi) tmp[o++] = order[j++];
    }
    order.swap(tmp);
  }
  // Only the Data arrays move: rows, cursor, record number and position list
  // keep their places.
  for (size_t i = 0; i < n; ++i)
    static_cast<TMysqlRows*>(fRecList.Get(static_cast<Integer>(i)))->Data = data[order[i]];
  if (fData_cursor != nullptr) fCurrentRow = fData_cursor->Data;
  fLengthsRead = false;
}

namespace {

// One or more back-quoted parts joined by "." (inner back-quotes doubled).
bool IsQuotedReference(const String& S) {
  size_t i = 0;
  if (S.empty()) return false;
  while (true) {
    if (i >= S.size() || S[i] != '`') return false;
    ++i;
    bool closed = false;
    while (i < S.size()) {
      if (S[i] == '`') {
        if (i + 1 < S.size() && S[i + 1] == '`') {
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      ++i;
    }
    if (!closed) return false;
    if (i == S.size()) return true;
    if (S[i] != '.') return false;
    ++i;
  }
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
  for (Integer r = 0; r < rows; ++r) {
    uint8_t** row = static_cast<TMysqlRows*>(res->fRecList.Get(r))->Data;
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
