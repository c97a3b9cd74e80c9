/*
 * Splits SQL text into tokens and finds in it the literals that carry passwords. The free
 * functions settle where a quoted text or a comment ends; TSqlLexer::Next calls them at bytes
 * marked in its FSpecial table and passes over runs of other bytes as plain text. SqlItems drives
 * such a lexer and cuts its text tokens into words and symbols, which TPasswordFinder matches
 * against the statement forms that take a password. A lexer holds views of the text and of the
 * delimiter, so the caller's buffers must outlive it.
 */
#include "framework/rtl/SqlLexer.h"

#include <algorithm>
#include <cstring>

namespace tarn {

namespace {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A string opened by ' or " when the two are read alike: the next quote of
// either kind ends it, unless another quote follows it at once (a count of
// quotes would stay odd there).
size_t AlikeQuotedEnd(std::string_view S, size_t At, bool BackslashEscapes, bool* Closed) {
  const size_t n = S.size();
  auto isQuote = [](char c) { return c == '\'' || c == '"'; };
  for (size_t i = At + 1; i < n; ++i) {
    // The byte behind a backslash is skipped unseen, so an escaped quote neither closes the string
    // nor pairs up with a neighbour.
    if (BackslashEscapes && S[i] == '\\') {
      ++i;
      continue;
    }
    if (!isQuote(S[i])) continue;
    if (i + 1 < n && isQuote(S[i + 1])) {
      ++i;
      continue;
    }
    *Closed = true;
    return i + 1;
  }
  *Closed = false;
  return n;
}

}  // namespace

// S[At] must be the opening quote. Quote and backslash are both found with memchr, and the quote's
// position is kept between rounds, so a text with many backslashes is not searched for the same
// quote again and again.
size_t SqlQuotedEnd(std::string_view S, size_t At, bool BackslashEscapes, bool* Closed) {
  const char q = S[At];
  const bool escapes = SqlBackslashEscapes(q, BackslashEscapes);
  const size_t n = S.size();
  const char* b = S.data();
  size_t i = At + 1;
  size_t stop = 0;  // the next quote at or after i (n: none)
  bool known = false;
  while (i < n) {
    // Skipping an escaped byte may have moved i beyond the remembered quote, which then no longer
    // counts.
    if (!known || stop < i) {
      const void* hit = std::memchr(b + i, q, n - i);
      stop = hit ? static_cast<size_t>(static_cast<const char*>(hit) - b) : n;
      known = true;
    }
    if (escapes) {
      // Only a backslash ahead of the next quote matters. In 'a\'b' the one at 2 moves i to 4,
      // past the escaped quote at 3. A backslash as the last byte moves i beyond n, which ends the
      // loop with the text unclosed.
      if (const void* bs = std::memchr(b + i, '\\', stop - i)) {
        i = static_cast<size_t>(static_cast<const char*>(bs) - b) + 2;
        continue;
      }
    }
    if (stop >= n) break;
    // A doubled quote is content, so the search goes on behind the pair.
    if (stop + 1 < n && b[stop + 1] == q) {
      i = stop + 2;
      continue;
    }
    if (Closed) *Closed = true;
    return stop + 1;
  }
  if (Closed) *Closed = false;
  return n;
}

TSqlTokenKind SqlCommentAt(std::string_view S, size_t At, size_t& OpenerLen, bool AtEnd) {
  const size_t n = S.size();
  OpenerLen = 0;
  const char c = S[At];
  if (c == '#') {
    OpenerLen = 1;
    return sqkLineComment;
  }
  if (c == '-') {
    if (At + 1 >= n || S[At + 1] != '-') return sqkEnd;
    if (At + 2 >= n) {
      if (!AtEnd) return sqkEnd;
    } else if (!SqlIsBlank(S[At + 2])) {
      return sqkEnd;
    }
    OpenerLen = 2;
    return sqkLineComment;
  }
  if (c == '/' && At + 1 < n && S[At + 1] == '*') {
    if (At + 2 < n && S[At + 2] == '!') {
      OpenerLen = 3;
      return sqkVersionedOpen;
    }
    if (At + 3 < n && (S[At + 2] == 'M' || S[At + 2] == 'm') && S[At + 3] == '!') {
      OpenerLen = 4;
      return sqkVersionedOpen;
    }
    OpenerLen = 2;
    return sqkBlockComment;
  }
  return sqkEnd;
}

TSqlTokenKind SqlCommentAt(std::string_view S, size_t At, const TSqlLexOptions& O, size_t& End, bool* Closed) {
  if (Closed) *Closed = true;
  const char c = S[At];
  if (c == '/' && O.SlashComments && At + 1 < S.size() && S[At + 1] == '/') {
    // Without a LF find gives npos, which min turns into the end of S.
    End = O.CrEndsLineComments ? SqlLineEnd(S, At + 2) : std::min(S.find('\n', At + 2), S.size());
    return sqkLineComment;
  }
  size_t opener = 0;
  TSqlTokenKind k = SqlCommentAt(S, At, opener);
  if (k == sqkVersionedOpen && O.VersionedAsComments) k = sqkBlockComment;
  switch (k) {
    case sqkLineComment:
      // A kind of comment that is switched off gives sqkEnd, which here means "no comment" and not
      // the end of the text; Next then reads the bytes as something else.
      if (!(c == '#' ? O.SharpComments : O.DashComments)) return sqkEnd;
      End = O.CrEndsLineComments ? SqlLineEnd(S, At + opener) : std::min(S.find('\n', At + opener), S.size());
      return k;
    case sqkBlockComment:
      if (!O.BlockComments) return sqkEnd;
      End = SqlBlockCommentEnd(S, At + opener, Closed);
      return k;
    case sqkVersionedOpen:
      // Only the opener is consumed. What follows is SQL and comes out as further tokens.
      End = At + opener;
      return k;
    default:
      return sqkEnd;
  }
}

size_t SqlLineEnd(std::string_view S, size_t At) {
  const size_t n = S.size();
  while (At < n && S[At] != '\n' && S[At] != '\r') ++At;
  return At;
}

size_t SqlBlockCommentEnd(std::string_view S, size_t At, bool* Closed) {
  const size_t e = At <= S.size() ? S.find("*/", At) : std::string_view::npos;
  if (Closed) *Closed = e != std::string_view::npos;
  return e == std::string_view::npos ? S.size() : e + 2;
}

TSqlLexer::TSqlLexer(std::string_view Text, const TSqlLexOptions& Options) : FText(Text), FOpt(Options) {
  MarkSpecial();
}

void TSqlLexer::SetDelimiter(std::string_view Value) {
  // Kept as a view: the characters must stay alive while the lexer uses them. The table depends on
  // the first one, so it is rebuilt.
  FOpt.Delimiter = Value;
  MarkSpecial();
}

// Builds FSpecial from the options. Each byte at which Next may have to do more than read text
// must be marked here, or a run of plain text would swallow it.
void TSqlLexer::MarkSpecial() {
  // Quotes and what may open or close a comment, whatever the options.
  static const auto kBase = [] {
    struct {
      bool v[256] = {};
    } t;
    for (unsigned char c : {'\'', '"', '`', '#', '-', '/', '*'}) t.v[c] = true;
    return t;
  }();
  std::memcpy(FSpecial, kBase.v, sizeof FSpecial);
  if (!FOpt.BackQuotes) FSpecial[static_cast<unsigned char>('`')] = false;
  if (FOpt.ColonMarkers) FSpecial[static_cast<unsigned char>(':')] = true;
  if (FOpt.QuestionMarkers) FSpecial[static_cast<unsigned char>('?')] = true;
  if (FOpt.MacroChar != '\0') FSpecial[static_cast<unsigned char>(FOpt.MacroChar)] = true;
  if (!FOpt.Delimiter.empty()) {
    // Marked in both cases, as DelimiterAt compares without regard to ASCII case.
    FSpecial[static_cast<unsigned char>(LowerAscii(FOpt.Delimiter[0]))] = true;
    FSpecial[static_cast<unsigned char>(UpperAscii(FOpt.Delimiter[0]))] = true;
  }
}

bool TSqlLexer::DelimiterAt(size_t At) const {
  const std::string_view d = FOpt.Delimiter;
  // At must not lie beyond the text, or the unsigned difference would wrap to a huge number.
  if (d.empty() || FText.size() - At < d.size()) return false;
  for (size_t i = 0; i < d.size(); ++i)
    if (LowerAscii(FText[At + i]) != LowerAscii(d[i])) return false;
  return true;
}

// The order of the tests is the order of precedence: quotes, the end of a versioned comment, line
// comments, the delimiter, the other comments, then markers and macros. Each token but sqkEnd has
// at least one byte, so FPos moves on with each call until the text ends.
TSqlToken TSqlLexer::Next() {
  TSqlToken t;
  const std::string_view S = FText;
  const size_t n = S.size();
  t.Pos = FPos;
  if (FPos >= n) return t;
  auto done = [&](TSqlTokenKind Kind, size_t End) {
    t.Kind = Kind;
    t.Len = End - t.Pos;
    FPos = End;
    return t;
  };
  const char c = S[FPos];
  // Most tokens are plain text: looked for first.
  if (!FSpecial[static_cast<unsigned char>(c)]) {
    size_t e = FPos + 1;
    while (e < n && !FSpecial[static_cast<unsigned char>(S[e])]) ++e;
    return done(sqkText, e);
  }
  if (SqlIsQuote(c) && (c != '`' || FOpt.BackQuotes)) {
    t.Quote = c;
    const size_t end = FOpt.QuotesAlike && c != '`' ? AlikeQuotedEnd(S, FPos, FOpt.BackslashEscapes, &t.Closed)
                                                    : SqlQuotedEnd(S, FPos, FOpt.BackslashEscapes, &t.Closed);
    return done(sqkQuoted, end);
  }
  // Counts only while a versioned comment is open. Elsewhere the star has no such meaning, and the
  // tests below go on with it.
  if (FVersioned && c == '*' && FPos + 1 < n && S[FPos + 1] == '/') {
    FVersioned = false;
    return done(sqkVersionedClose, FPos + 2);
  }
  size_t end = 0;
  const TSqlTokenKind comment =
      c == '#' || c == '-' || c == '/' ? SqlCommentAt(S, FPos, FOpt, end, &t.Closed) : sqkEnd;
  if (comment == sqkLineComment) return done(sqkLineComment, end);
  // A delimiter that begins with '/' wins over a block comment.
  if (DelimiterAt(FPos)) return done(sqkDelimiter, FPos + FOpt.Delimiter.size());
  if (comment == sqkVersionedOpen) {
    FVersioned = true;
    return done(sqkVersionedOpen, end);
  }
  if (comment == sqkBlockComment) return done(sqkBlockComment, end);
  if (c == '?' && FOpt.QuestionMarkers) return done(sqkMarker, FPos + 1);
  if (c == ':' && FOpt.ColonMarkers) {
    const char next = FPos + 1 < n ? S[FPos + 1] : '\0';
    if (next == ':') return done(sqkEscapedColon, FPos + 2);
    if (next == '=') return done(sqkText, FPos + 2);
    if (next == '"') {
      const size_t close = S.find('"', FPos + 2);
      // An empty name, as in :"", or one whose quote never closes makes no marker; the colon alone
      // is then given as text.
      if (close != std::string_view::npos && close > FPos + 2) {
        t.Name = S.substr(FPos + 2, close - FPos - 2);
        return done(sqkMarker, close + 1);
      }
    } else if (SqlIsNameChar(next)) {
      size_t e = FPos + 1;
      while (e < n && SqlIsNameChar(S[e])) ++e;
      t.Name = S.substr(FPos + 1, e - FPos - 1);
      return done(sqkMarker, e);
    }
    return done(sqkText, FPos + 1);
  }
  // NUL in MacroChar means that there is no macro character, so a NUL byte of the text must not
  // match it.
  if (c == FOpt.MacroChar && c != '\0') {
    const char next = FPos + 1 < n ? S[FPos + 1] : '\0';
    if (next == c) return done(sqkEscapedMacro, FPos + 2);
    if (next == '\'' || next == '"') {
      const size_t close = S.find(next, FPos + 2);
      if (close != std::string_view::npos && close > FPos + 2) {
        t.Name = S.substr(FPos + 2, close - FPos - 2);
        return done(sqkMacro, close + 1);
      }
    } else if (SqlIsNameChar(next)) {
      size_t e = FPos + 1;
      while (e < n && SqlIsNameChar(S[e])) ++e;
      t.Name = S.substr(FPos + 1, e - FPos - 1);
      return done(sqkMacro, e);
    }
    return done(sqkText, FPos + 1);
  }
  // Plain text up to the next byte that may begin something else.
  size_t e = FPos + 1;
  while (e < n && !FSpecial[static_cast<unsigned char>(S[e])]) ++e;
  return done(sqkText, e);
}

// ---- words -------------------------------------------------------------------

namespace {

bool IsWordChar(char c) { return SqlIsNameChar(c) || c == '$'; }

}  // namespace

// Items carry byte positions and no characters, so they are of use only together with the same
// Text.
std::vector<TSqlItem> SqlItems(std::string_view Text, const TSqlLexOptions& Options) {
  TSqlLexer lx(Text, Options);
  std::vector<TSqlItem> items;
  bool opened = false;  // right behind the opener of a versioned comment
  for (;;) {
    const TSqlToken t = lx.Next();
    const bool version = opened;
    opened = t.Kind == sqkVersionedOpen;
    switch (t.Kind) {
      case sqkEnd:
        return items;
      case sqkQuoted:
        items.push_back({TSqlItem::Quoted, t.Pos, t.Pos + t.Len, t.Quote, t.Closed});
        continue;
      case sqkText:
        break;
      case sqkLineComment:
      case sqkBlockComment:
      case sqkVersionedOpen:
      case sqkVersionedClose:
        continue;
      default:
        items.push_back({TSqlItem::Symbol, t.Pos, t.Pos + t.Len});
        continue;
    }
    const size_t end = t.Pos + t.Len;
    size_t i = t.Pos;
    // The server version a versioned comment opens with is no word.
    if (version)
      while (i < end && Text[i] >= '0' && Text[i] <= '9') ++i;
    while (i < end) {
      if (SqlIsBlank(Text[i])) {
        ++i;
      } else if (IsWordChar(Text[i])) {
        const size_t b = i;
        while (i < end && IsWordChar(Text[i])) ++i;
        // A word that a byte of the delimiter's split in two is one word.
        if (!items.empty() && items.back().Kind == TSqlItem::Word && items.back().End == b)
          items.back().End = i;
        else
          items.push_back({TSqlItem::Word, b, i});
      } else {
        items.push_back({TSqlItem::Symbol, i, i + 1});
        ++i;
      }
    }
  }
}

// ---- literals that carry a password -------------------------------------------

namespace {

TSqlLexOptions Escaping(bool BackslashEscapes) {
  TSqlLexOptions o;
  o.BackslashEscapes = BackslashEscapes;
  return o;
}

// Walks the items of one reading of the text and collects the ranges of its password literals. The
// Is... tests answer false for an index past the last item, so looking ahead to i + 3 needs no
// bounds check of its own.
class TPasswordFinder {
 public:
  TPasswordFinder(std::string_view Text, bool BackslashEscapes)
      : FText(Text), FItems(SqlItems(Text, Escaping(BackslashEscapes))) {}

  // Mask gives the index of the last item it used up, and the loop's ++i goes on behind it. When
  // no literal is there, it gives the index before, so the same item is read again as a possible
  // keyword.
  void Run(std::vector<TSqlRange>& Out) {
    bool viaPlugin = false;  // inside IDENTIFIED VIA|WITH: USING and AS give passwords
    bool setPassword = false;  // after SET PASSWORD, before its "="
    const size_t n = FItems.size();
    for (size_t i = 0; i < n; ++i) {
      // The end of a statement drops both states, so that a later USING or "=" is not taken for
      // the start of a password.
      if (IsSymbol(i, ';')) {
        viaPlugin = setPassword = false;
        continue;
      }
      if (setPassword && IsSymbol(i, '=')) {
        setPassword = false;
        // In SET PASSWORD = PASSWORD('x') no literal follows the "=", so the loop comes to
        // PASSWORD next and the branch for its call masks the string.
        i = Mask(i + 1, Out);
        continue;
      }
      if (FItems[i].Kind != TSqlItem::Word) continue;
      if (IsWord(i, "IDENTIFIED")) {
        if (IsWord(i + 1, "BY")) {
          // PASSWORD is stepped over when a literal may follow it directly. With "(" it is a call,
          // so Mask finds no literal at i + 2 and the PASSWORD branch handles it in the next
          // round.
          const size_t at = IsWord(i + 2, "PASSWORD") && !IsSymbol(i + 3, '(') ? i + 3 : i + 2;
          i = Mask(at, Out);
        } else if (IsWord(i + 1, "VIA") || IsWord(i + 1, "WITH")) {
          // Stays on up to the next ";", so that several USING or AS parts in one statement are
          // all covered.
          viaPlugin = true;
        }
      } else if (viaPlugin && (IsWord(i, "USING") || IsWord(i, "AS"))) {
        i = Mask(i + 1, Out);
      } else if (IsWord(i, "PASSWORD") || IsWord(i, "OLD_PASSWORD")) {
        if (IsSymbol(i + 1, '(')) i = Mask(i + 2, Out);
        else if (IsWord(i, "PASSWORD")) i = Mask(i + 1, Out);
      } else if (IsWord(i, "SET") && IsWord(i + 1, "PASSWORD")) {
        setPassword = true;
        // Steps over PASSWORD, which the branch for the bare keyword would otherwise read.
        ++i;
      } else if (IsWord(i, "MASTER_PASSWORD")) {
        i = Mask(IsSymbol(i + 1, '=') ? i + 2 : i + 1, Out);
      }
    }
  }

 private:
  // Word must be given in upper case, as only the text's letters are converted.
  bool IsWord(size_t i, std::string_view Word) const {
    if (i >= FItems.size() || FItems[i].Kind != TSqlItem::Word) return false;
    const TSqlItem& t = FItems[i];
    if (t.End - t.Pos != Word.size()) return false;
    for (size_t k = 0; k < Word.size(); ++k)
      if (UpperAscii(FText[t.Pos + k]) != Word[k]) return false;
    return true;
  }
  bool IsSymbol(size_t i, char c) const {
    return i < FItems.size() && FItems[i].Kind == TSqlItem::Symbol && FText[FItems[i].Pos] == c;
  }
  bool IsString(size_t i) const {
    return i < FItems.size() && FItems[i].Kind == TSqlItem::Quoted && FItems[i].Quote != '`';
  }
  // X'..', B'..' or N'..': the letter right before a single-quoted string.
  bool IsPrefixed(size_t i) const {
    if (i + 1 >= FItems.size() || FItems[i + 1].Kind != TSqlItem::Quoted || FItems[i + 1].Quote != '\'') return false;
    // The letter must touch the quote: X 'ab' is a word and a separate string.
    if (FItems[i].End != FItems[i + 1].Pos) return false;
    return IsWord(i, "X") || IsWord(i, "B") || IsWord(i, "N");
  }
  // 0x.. or 0b..
  bool IsNumberLiteral(size_t i) const {
    if (i >= FItems.size() || FItems[i].Kind != TSqlItem::Word) return false;
    const TSqlItem& t = FItems[i];
    // More than two bytes, so that a bare 0x without digits does not count.
    return t.End - t.Pos > 2 && FText[t.Pos] == '0' && (LowerAscii(FText[t.Pos + 1]) == 'x' || LowerAscii(FText[t.Pos + 1]) == 'b');
  }

  // The literal that starts at item i, if there is one, into Out; the last
  // item of the literal, or i - 1 when none starts there (i is then read as
  // anything else). i is never 0.
  size_t Mask(size_t i, std::vector<TSqlRange>& Out) const {
    const size_t n = FItems.size();
    if (i >= n) return n;
    size_t at = i;
    // A character-set introducer.
    if (FItems[at].Kind == TSqlItem::Word && FText[FItems[at].Pos] == '_') {
      // A word such as _id is an introducer only with a literal right behind it.
      if (!(IsString(at + 1) || IsPrefixed(at + 1) || IsNumberLiteral(at + 1))) return i - 1;
      ++at;
    }
    size_t last = at;
    if (IsPrefixed(at)) {
      last = at + 1;
    } else if (IsNumberLiteral(at)) {
      last = at;
    } else if (IsString(at)) {
      // Adjacent strings are one literal.
      while (IsString(last + 1)) ++last;
    } else {
      return i - 1;
    }
    // The range begins at item i and so takes in the introducer, the prefix letter and whatever
    // stands between the parts.
    Out.push_back({FItems[i].Pos, FItems[last].End - FItems[i].Pos});
    return last;
  }

  std::string_view FText;
  std::vector<TSqlItem> FItems;
};

}  // namespace

std::vector<TSqlRange> SqlPasswordLiterals(std::string_view Text) {
  std::vector<TSqlRange> found;
  TPasswordFinder(Text, true).Run(found);
  TPasswordFinder(Text, false).Run(found);
  std::sort(found.begin(), found.end(), [](const TSqlRange& a, const TSqlRange& b) { return a.Pos < b.Pos; });
  std::vector<TSqlRange> merged;
  for (const TSqlRange& r : found) {
    // Sorted by Pos, a range can only meet the last merged one. Ranges 10..15 and 12..20 become
    // Pos 10 with Len max(15, 20) - 10 = 10; ranges that merely touch are joined as well.
    if (!merged.empty() && r.Pos <= merged.back().Pos + merged.back().Len) {
      TSqlRange& m = merged.back();
      m.Len = std::max(m.Pos + m.Len, r.Pos + r.Len) - m.Pos;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace tarn
