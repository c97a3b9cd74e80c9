#include "client/TarnTypes_SQLScan.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// Blanks and control characters, as the run-time library's Trim sees them.
inline bool IsBlankOrControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

inline bool IsScanDelimiter(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '(' || c == ')' || c == '\n' || c == '\r';
}
inline bool IsScanQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The rules of this scanner: "//" and "/* */" comments (a versioned comment
// too), no "#" or "-- ", no backslash escapes.
const TSqlLexOptions kScanRules = [] {
  TSqlLexOptions o;
  o.BackslashEscapes = o.DashComments = o.SharpComments = false;
  o.SlashComments = o.VersionedAsComments = true;
  return o;
}();

// Behind the closing quote of the quoted text opened at P (a doubled quote
// stands for one and does not close), or nullptr.
const char* QuotedEnd(const char* P, const char* End) {
  bool closed = false;
  const size_t e = SqlQuotedEnd(std::string_view(P, size_t(End - P)), 0, false, &closed);
  return closed ? P + e : nullptr;
}

// Outer quotes removed, doubled quotes made single; a text that does not begin
// with the quote gives an empty result.
String Dequoted(std::string_view s, char q) { return AnsiExtractQuotedStr(s, q); }

TSQLToken ScanToken(const char*& P, const char* End, String& Token, TSQLToken Section, bool Lookahead);

// Reads one more token; when it is Word, keeps P behind it and extends Token
// by a blank and the token as written; otherwise leaves P where it was.
// The look-ahead read does not look ahead itself: no compound token begins
// with one of the words looked for, so the outcome is the same and the depth
// stays bounded.
bool NextTokenIs(const char*& P, const char* End, String& Token, TSQLToken Section, std::string_view Word) {
  const char* save = P;
  String next;
  ScanToken(P, End, next, Section, false);
  if (SameText(next, Word)) {
    Token += ' ';
    Token += next;
    return true;
  }
  P = save;
  return false;
}

TSQLToken Classify(const char*& P, const char* End, String& Token, TSQLToken Section, bool Dot, bool Lookahead) {
  const String& t = Token;
  if (t.empty()) return stEnd;
  if (t == "*" && Section == stSelect) return stAllFields;
  if (Dot) return stFieldName;
  if (Section == stSelect && SameText(t, "DISTINCT")) return stDistinct;
  if (SameText(t, "ASC") || SameText(t, "ASCENDING")) return stAscending;
  if (SameText(t, "DESC") || SameText(t, "DESCENDING")) return stDescending;
  if (SameText(t, "SELECT")) return stSelect;
  if (SameText(t, "SHOW")) return stShow;
  if (SameText(t, "AND")) return stAnd;
  if (SameText(t, "FOR"))
    return (Lookahead && NextTokenIs(P, End, Token, Section, "UPDATE")) ? stForUpdate : stFor;
  if (SameText(t, "OR")) return stOr;
  if (SameText(t, "LIKE")) return stLike;
  if (SameText(t, "IS")) {
    if (Lookahead) {
      const char* afterIs = P;
      const String isText = Token;
      if (NextTokenIs(P, End, Token, Section, "NULL")) return stIsNull;
      if (NextTokenIs(P, End, Token, Section, "NOT")) {
        if (NextTokenIs(P, End, Token, Section, "NULL")) return stIsNotNull;
        P = afterIs;
        Token = isText;
      }
    }
    return stValue;
  }
  if (SameText(t, "FROM")) return stFrom;
  if (SameText(t, "JOIN")) return stJoin;
  if (SameText(t, "WHERE")) return stWhere;
  if (SameText(t, "GROUP") && Lookahead && NextTokenIs(P, End, Token, Section, "BY")) return stGroupBy;
  if (SameText(t, "HAVING")) return stHaving;
  if (SameText(t, "UNION")) return stUnion;
  if (SameText(t, "PLAN")) return stPlan;
  if (SameText(t, "ORDER") && Lookahead && NextTokenIs(P, End, Token, Section, "BY")) return stOrderBy;
  if (SameText(t, "NULL")) return stValue;
  if (SameText(t, "CREATE")) return stCreate;
  if (SameText(t, "INSERT")) return stInsert;
  if (SameText(t, "UPDATE")) return stUpdate;
  if (SameText(t, "SUBSTRING") || SameText(t, "TRIM") || SameText(t, "EXTRACT"))
    return stFunction;
  return Section == stFrom ? stTableName : stFieldName;
}

// Skips a function's argument list. P is on the delimiter behind the name;
// only a "(" directly there opens the list that the depth count closes.
void SkipArguments(const char*& P, const char* End) {
  int depth = 1;
  while (P < End) {
    ++P;
    if (*P == ')') {
      if (--depth == 0) return;
    } else if (*P == '(') {
      ++depth;
    }
  }
}

TSQLToken ScanToken(const char*& P, const char* End, String& Token, TSQLToken Section, bool Lookahead) {
  const char* start = nullptr;
  bool dot = false;
  for (;;) {
    if (P >= End) {
      if (!start) {
        Token.clear();
        return stEnd;
      }
      Token.assign(start, P);
      return Classify(P, End, Token, Section, dot, Lookahead);
    }
    const char c = *P;
    if (IsScanDelimiter(c)) {
      if (start) {
        Token.assign(start, P);
        TSQLToken r = Classify(P, End, Token, Section, dot, Lookahead);
        if (r == stFunction) SkipArguments(P, End);
        return r;
      }
      ++P;
      continue;
    }
    if (IsScanQuote(c)) {
      if (!start) start = P;
      if (const char* end = QuotedEnd(P, End)) {
        P = end;
        Token = Dequoted(std::string_view(start, size_t(P - start)), c);
        if (dot) return stFieldName;
        return P < End && *P == '.' ? stTableName : stValue;
      }
      ++P;  // no closing quote: an ordinary character
      continue;
    }
    if (c == '.') {
      if (start) {
        Token.assign(start, P);
        return stTableName;
      }
      dot = true;
      ++P;
      continue;
    }
    if (!start && IsDigit(c)) {
      start = P;
      while (P < End && (IsDigit(*P) || *P == '.')) ++P;
      Token.assign(start, P);
      return stNumber;
    }
    if (!start && (c == '=' || c == '<' || c == '>')) {
      start = P;
      while (P < End && (*P == '=' || *P == '<' || *P == '>')) ++P;
      Token.assign(start, P);
      return stPredicate;
    }
    if (c == '/') {
      size_t e = 0;
      bool closed = false;
      const TSqlTokenKind k = SqlCommentAt(std::string_view(P, size_t(End - P)), 0, kScanRules, e, &closed);
      if (k != sqkEnd) {
        if (!start) start = P;
        // Stops on the "*" of "*/": the closing pair is left for the next read.
        P += k == sqkBlockComment && closed ? e - 2 : e;
        Token.assign(start, P);
        return stComment;
      }
    }
    if (!start) start = P;
    ++P;
  }
}

// The text ends at its first NUL byte, as a zero-terminated text does.
const char* TextEnd(const char* P) { return P + std::strlen(P); }

// A scan of one statement: where it stands, the last token and the section
// it is in.
struct TScan {
  explicit TScan(const String& SQL) : P(SQL.c_str()), End(TextEnd(P)) {}

  TSQLToken Next() {
    const TSQLToken t = ScanToken(P, End, Token, Section, true);
    if (IsSQLSectionToken(t)) Section = t;
    return t;
  }
  // Reads tokens up to and including the first Target; false at the end of the text.
  bool To(TSQLToken Target) {
    for (;;) {
      const TSQLToken t = Next();
      if (t == Target) return true;
      if (t == stEnd) return false;
    }
  }
  // Result and the tokens Next reads, each followed by a blank: up to the
  // first that StopBefore refuses, or including the first that StopAfter takes.
  template <class F, class G>
  String Collect(String Result, F StopBefore, G StopAfter) {
    for (;;) {
      const TSQLToken t = Next();
      if (StopBefore(t)) break;
      Result += Token;
      Result += ' ';
      if (StopAfter(t)) break;
    }
    return Trim(Result);
  }

  const char* P;
  const char* const End;
  String Token;
  TSQLToken Section = stUnknown;
};

// Comma-list splitting: leading blanks and control characters skipped; an item
// in double quotes runs to its closing quote (doubled quotes stand for one);
// any other item runs to the next comma, blank or control character; after an
// item blanks are skipped and one comma passed; a comma at the very end adds
// an empty item. Plain is cleared when two items follow each other without a
// comma between them (a member split at a blank, or text after a quoted item).
std::vector<String> SplitCommaList(const String& text, bool& Plain) {
  std::vector<String> items;
  Plain = true;
  // The text ends at its first NUL byte, as a zero-terminated text does.
  const char* P = text.c_str();
  const char* end = P + std::strlen(P);
  while (P < end && IsBlankOrControl(*P)) ++P;
  while (P < end) {
    if (*P == '"') {
      const char* close = QuotedEnd(P, end);
      const char* stop = close ? close : end;  // unclosed: the rest is the item
      items.push_back(Dequoted(std::string_view(P, size_t(stop - P)), '"'));
      P = stop;
    } else {
      const char* b = P;
      while (P < end && !IsBlankOrControl(*P) && *P != ',') ++P;
      items.emplace_back(b, P);
    }
    while (P < end && IsBlankOrControl(*P)) ++P;
    if (P < end && *P == ',') {
      ++P;
      if (P == end) items.emplace_back();
      while (P < end && IsBlankOrControl(*P)) ++P;
    } else if (P < end) {
      Plain = false;
    }
  }
  return items;
}

}  // namespace

bool IsSQLSectionToken(TSQLToken t) {
  switch (t) {
    case stSelect:
    case stFrom:
    case stWhere:
    case stGroupBy:
    case stHaving:
    case stUnion:
    case stPlan:
    case stOrderBy:
    case stForUpdate:
    case stShow:
    case stJoin:
      return true;
    default:
      return false;
  }
}

TSQLToken NextSQLToken(const char*& P, String& Token, TSQLToken CurSection) {
  return ScanToken(P, TextEnd(P), Token, CurSection, true);
}

bool GetShow(const String& SQL) {
  TScan s(SQL);
  for (;;) {
    const TSQLToken t = ScanToken(s.P, s.End, s.Token, stUnknown, true);
    if (t == stShow) return true;
    if (t == stEnd) return false;
  }
}

String GetTable(const String& SQL) {
  TScan s(SQL);
  for (;;) {
    const TSQLToken t = s.Next();
    if (s.Section == stShow || t == stEnd) return String();
    if (t == stFrom) break;
  }
  TSQLToken t;
  for (;;) {
    t = s.Next();
    if (t == stTableName || t == stValue) break;
    if (s.Section != stFrom || t == stEnd) return String();
  }
  String result = AnsiQuotedStr(s.Token, '`');
  while (s.P < s.End && *s.P == '.') {
    if (t == stEnd) break;
    result += '.';
    t = ScanToken(s.P, s.End, s.Token, s.Section, true);
    result += AnsiQuotedStr(s.Token, '`');
  }
  return result;
}

String GetTableNamePartFromSQL(const String& SQL) {
  if (GetShow(SQL)) return String();
  return GetTable(SQL);
}

String GetSelectPartFromSQL(const String& SQL) {
  return TScan(SQL).Collect(String(), [](TSQLToken) { return false; },
                            [](TSQLToken t) { return t == stTableName || t == stEnd; });
}

String GetWherePartFromSQL(const String& SQL) {
  TScan s(SQL);
  if (!s.To(stTableName)) return String();
  return s.Collect(
      String(), [&](TSQLToken) { return s.Section >= stGroupBy && s.Section <= stForUpdate; },
      [](TSQLToken t) { return t == stGroupBy || t == stHaving || t == stUnion || t == stPlan || t == stEnd; });
}

String GetOrderByPartFromSQL(const String& SQL) {
  TScan s(SQL);
  if (!s.To(stOrderBy)) return String();
  return s.Collect(s.Token + ' ', [](TSQLToken) { return false; }, [](TSQLToken t) { return t == stEnd; });
}

void GetToken(String& S, String& Token) { GetToken(S, Token, true); }

void GetToken(String& S, String& Token, bool BackslashEscapes) {
  static constexpr std::string_view kDelimiters = " :;,+<>/*%^=()[]|&~@#$\\`{}!?\r\n";
  auto isDelimiter = [](char c) { return kDelimiters.find(c) != std::string_view::npos; };
  Token.clear();
  if (S.empty()) return;
  const size_t n = S.size();
  size_t i = 0;
  while (i < n && (S[i] == ' ' || S[i] == '\t')) ++i;
  if (i >= n) {
    S.clear();
    return;
  }
  const char c = S[i];
  if (isDelimiter(c)) {
    Token = c;
    ++i;
  } else if (c == '"' || c == '\'') {
    const size_t e = SqlQuotedEnd(S, i, BackslashEscapes);
    Token.assign(S, i, e - i);
    i = e;
  } else {
    while (i < n && !isDelimiter(S[i]) && S[i] != '"' && S[i] != '\'') Token += S[i++];
  }
  S.erase(0, i);
}

bool CompareBegin(const String& A, const String& B) {
  if (A.empty() && B.empty()) return true;
  if (A.empty() || B.empty()) return false;
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  return SameText(std::string_view(A).substr(0, n), std::string_view(B).substr(0, n));
}

std::optional<UInt64> GetNumFromSet(const String& Members, const String& Value) {
  bool plainMembers = true, plainValue = true;
  const std::vector<String> members = SplitCommaList(Members, plainMembers);
  const std::vector<String> values = SplitCommaList(Value, plainValue);
  if (members.empty() || !plainMembers || !plainValue) return std::nullopt;
  UInt64 mask = 0;
  for (const String& v : values) {
    // An exact match first: a binary-collated SET may hold members that
    // differ only in case.
    size_t index = members.size();
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i] == v) {
        index = i;
        break;
      }
    if (index == members.size())
      for (size_t i = 0; i < members.size(); ++i)
        if (SameText(members[i], v)) {
          index = i;
          break;
        }
    if (index >= members.size() || index >= 64) return std::nullopt;
    mask |= UInt64(1) << index;
  }
  return mask;
}

}  // namespace tarn
