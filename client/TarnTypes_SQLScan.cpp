#include "client/TarnTypes_SQLScan.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace tarn {

namespace {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Blanks and control characters, as the run-time library's Trim sees them.
inline bool IsBlankOrControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

String TrimText(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

inline bool IsScanDelimiter(char c) {
  return c == ' ' || c == ',' || c == ';' || c == '(' || c == ')' || c == '\n' || c == '\r';
}
inline bool IsScanQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The closing quote of the quoted text opened at P (a doubled quote stands for
// one and does not close), or nullptr.
const char* FindClosingQuote(const char* P) {
  const char q = *P;
  const char* Q = P + 1;
  while (*Q) {
    if (*Q == q) {
      if (Q[1] != q) return Q;
      Q += 2;
    } else {
      ++Q;
    }
  }
  return nullptr;
}

// Outer quotes removed, doubled quotes made single; a text that does not begin
// with the quote gives an empty result.
String ExtractQuoted(std::string_view s, char q) {
  String out;
  if (s.empty() || s[0] != q) return out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        out += q;
        ++i;
      } else {
        break;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

String QuoteIdentifier(const String& s) {
  String out = "`";
  for (char c : s) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

TSQLToken ScanToken(const char*& P, String& Token, TSQLToken Section, bool Lookahead);

// Reads one more token; when it is Word, keeps P behind it and extends Token
// by a blank and the token as written; otherwise leaves P where it was.
// The look-ahead read does not look ahead itself: no compound token begins
// with one of the words looked for, so the outcome is the same and the depth
// stays bounded.
bool NextTokenIs(const char*& P, String& Token, TSQLToken Section, std::string_view Word) {
  const char* save = P;
  String next;
  ScanToken(P, next, Section, false);
  if (SameAscii(next, Word)) {
    Token += ' ';
    Token += next;
    return true;
  }
  P = save;
  return false;
}

TSQLToken Classify(const char*& P, String& Token, TSQLToken Section, bool Dot, bool Lookahead) {
  const String& t = Token;
  if (t.empty()) return stEnd;
  if (t == "*" && Section == stSelect) return stAllFields;
  if (Dot) return stFieldName;
  if (Section == stSelect && SameAscii(t, "DISTINCT")) return stDistinct;
  if (SameAscii(t, "ASC") || SameAscii(t, "ASCENDING")) return stAscending;
  if (SameAscii(t, "DESC") || SameAscii(t, "DESCENDING")) return stDescending;
  if (SameAscii(t, "SELECT")) return stSelect;
  if (SameAscii(t, "SHOW")) return stShow;
  if (SameAscii(t, "AND")) return stAnd;
  if (SameAscii(t, "FOR"))
    return (Lookahead && NextTokenIs(P, Token, Section, "UPDATE")) ? stForUpdate : stFor;
  if (SameAscii(t, "OR")) return stOr;
  if (SameAscii(t, "LIKE")) return stLike;
  if (SameAscii(t, "IS")) {
    if (Lookahead) {
      const char* afterIs = P;
      const String isText = Token;
      if (NextTokenIs(P, Token, Section, "NULL")) return stIsNull;
      if (NextTokenIs(P, Token, Section, "NOT")) {
        if (NextTokenIs(P, Token, Section, "NULL")) return stIsNotNull;
        P = afterIs;
        Token = isText;
      }
    }
    return stValue;
  }
  if (SameAscii(t, "FROM")) return stFrom;
  if (SameAscii(t, "JOIN")) return stJoin;
  if (SameAscii(t, "WHERE")) return stWhere;
  if (SameAscii(t, "GROUP") && Lookahead && NextTokenIs(P, Token, Section, "BY")) return stGroupBy;
  if (SameAscii(t, "HAVING")) return stHaving;
  if (SameAscii(t, "UNION")) return stUnion;
  if (SameAscii(t, "PLAN")) return stPlan;
  if (SameAscii(t, "ORDER") && Lookahead && NextTokenIs(P, Token, Section, "BY")) return stOrderBy;
  if (SameAscii(t, "NULL")) return stValue;
  if (SameAscii(t, "CREATE")) return stCreate;
  if (SameAscii(t, "INSERT")) return stInsert;
  if (SameAscii(t, "UPDATE")) return stUpdate;
  if (SameAscii(t, "SUBSTRING") || SameAscii(t, "TRIM") || SameAscii(t, "EXTRACT"))
    return stFunction;
  return Section == stFrom ? stTableName : stFieldName;
}

// Skips a function's argument list. P is on the delimiter behind the name;
// only a "(" directly there opens the list that the depth count closes.
void SkipArguments(const char*& P) {
  int depth = 1;
  while (*P) {
    ++P;
    if (*P == ')') {
      if (--depth == 0) return;
    } else if (*P == '(') {
      ++depth;
    }
  }
}

TSQLToken ScanToken(const char*& P, String& Token, TSQLToken Section, bool Lookahead) {
  const char* start = nullptr;
  bool dot = false;
  for (;;) {
    const char c = *P;
    if (c == 0) {
      if (!start) {
        Token.clear();
        return stEnd;
      }
      Token.assign(start, P);
      return Classify(P, Token, Section, dot, Lookahead);
    }
    if (IsScanDelimiter(c)) {
      if (start) {
        Token.assign(start, P);
        TSQLToken r = Classify(P, Token, Section, dot, Lookahead);
        if (r == stFunction) SkipArguments(P);
        return r;
      }
      ++P;
      continue;
    }
    if (IsScanQuote(c)) {
      if (!start) start = P;
      if (const char* close = FindClosingQuote(P)) {
        P = close + 1;
        Token = ExtractQuoted(std::string_view(start, size_t(P - start)), c);
        if (dot) return stFieldName;
        return *P == '.' ? stTableName : stValue;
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
      while (IsDigit(*P) || *P == '.') ++P;
      Token.assign(start, P);
      return stNumber;
    }
    if (!start && (c == '=' || c == '<' || c == '>')) {
      start = P;
      while (*P == '=' || *P == '<' || *P == '>') ++P;
      Token.assign(start, P);
      return stPredicate;
    }
    if (c == '/' && (P[1] == '/' || P[1] == '*')) {
      if (!start) start = P;
      const bool line = P[1] == '/';
      P += 2;
      if (line) {
        while (*P && *P != '\r' && *P != '\n') ++P;
      } else {
        // Stops on the "*" of "*/": the closing pair is left for the next read.
        while (*P && !(P[0] == '*' && P[1] == '/')) ++P;
      }
      Token.assign(start, P);
      return stComment;
    }
    if (!start) start = P;
    ++P;
  }
}

TSQLToken NextInSection(const char*& P, String& Token, TSQLToken& Section) {
  TSQLToken t = NextSQLToken(P, Token, Section);
  if (IsSQLSectionToken(t)) Section = t;
  return t;
}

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
      const char* close = FindClosingQuote(P);
      const char* stop = close ? close + 1 : end;  // unclosed: the rest is the item
      items.push_back(ExtractQuoted(std::string_view(P, size_t(stop - P)), '"'));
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
  return ScanToken(P, Token, CurSection, true);
}

bool GetShow(const String& SQL) {
  const char* P = SQL.c_str();
  String tok;
  for (;;) {
    TSQLToken t = NextSQLToken(P, tok, stUnknown);
    if (t == stShow) return true;
    if (t == stEnd) return false;
  }
}

String GetTable(const String& SQL) {
  const char* P = SQL.c_str();
  String tok;
  TSQLToken section = stUnknown;
  for (;;) {
    TSQLToken t = NextInSection(P, tok, section);
    if (section == stShow || t == stEnd) return String();
    if (t == stFrom) break;
  }
  TSQLToken t;
  for (;;) {
    t = NextInSection(P, tok, section);
    if (t == stTableName || t == stValue) break;
    if (section != stFrom || t == stEnd) return String();
  }
  String result = QuoteIdentifier(tok);
  while (*P == '.') {
    if (t == stEnd) break;
    result += '.';
    t = NextSQLToken(P, tok, section);
    result += QuoteIdentifier(tok);
  }
  return result;
}

String GetTableNamePartFromSQL(const String& SQL) {
  if (GetShow(SQL)) return String();
  return GetTable(SQL);
}

String GetSelectPartFromSQL(const String& SQL) {
  const char* P = SQL.c_str();
  String tok, result;
  TSQLToken section = stUnknown;
  for (;;) {
    TSQLToken t = NextInSection(P, tok, section);
    result += tok;
    result += ' ';
    if (t == stTableName || t == stEnd) break;
  }
  return TrimText(result);
}

String GetWherePartFromSQL(const String& SQL) {
  const char* P = SQL.c_str();
  String tok, result;
  TSQLToken section = stUnknown;
  for (;;) {
    TSQLToken t = NextInSection(P, tok, section);
    if (t == stEnd) return String();
    if (t == stTableName) break;
  }
  for (;;) {
    TSQLToken t = NextInSection(P, tok, section);
    if (section >= stGroupBy && section <= stForUpdate) break;
    result += tok;
    result += ' ';
    if (t == stGroupBy || t == stHaving || t == stUnion || t == stPlan || t == stEnd) break;
  }
  return TrimText(result);
}

String GetOrderByPartFromSQL(const String& SQL) {
  const char* P = SQL.c_str();
  String tok, result;
  TSQLToken section = stUnknown;
  for (;;) {
    TSQLToken t = NextInSection(P, tok, section);
    if (t == stEnd) return String();
    if (t == stOrderBy) break;
  }
  result = tok + ' ';
  for (;;) {
    TSQLToken t = NextInSection(P, tok, section);
    result += tok;
    result += ' ';
    if (t == stEnd) break;
  }
  return TrimText(result);
}

void GetToken(String& S, String& Token) {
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
    Token = c;
    ++i;
    while (i < n) {
      const char d = S[i];
      Token += d;
      ++i;
      if (d == c && S[i - 2] != '\\') break;
    }
  } else {
    while (i < n && !isDelimiter(S[i]) && S[i] != '"' && S[i] != '\'') Token += S[i++];
  }
  S.erase(0, i);
}

bool CompareBegin(const String& A, const String& B) {
  if (A.empty() && B.empty()) return true;
  if (A.empty() || B.empty()) return false;
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  return SameAscii(std::string_view(A).substr(0, n), std::string_view(B).substr(0, n));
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
        if (SameAscii(members[i], v)) {
          index = i;
          break;
        }
    if (index >= members.size() || index >= 64) return std::nullopt;
    mask |= UInt64(1) << index;
  }
  return mask;
}

}  // namespace tarn
