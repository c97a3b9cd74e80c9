#pragma once
// The one SQL lexer: the rules by which the library tells strings, quoted
// names, comments, versioned comments, parameter markers, macro references
// and a statement delimiter from the rest of an SQL text. Every routine that
// scans SQL builds on these rules, so that a text which one of them reads as
// inside a literal no other reads as outside it.
//
// - Quotes: ' and " open literals, ` a quoted name; a doubled quote stands for
//   one and does not close. A backslash escapes the next byte inside ' and "
//   when backslash escapes are on (the server's default; off under the
//   NO_BACKSLASH_ESCAPES mode), never inside `.
// - Comments: "#" and "--" followed by a blank, a control character or the end
//   run to the line break (which is not part of them); "/*" runs to "*/".
// - Versioned comments "/*!" and "/*M!" hold SQL that the server runs: the
//   lexer gives their opener and their "*/" as tokens and reads what is
//   between them as SQL.
// - Options turn rules off (back-quotes, each kind of comment, backslash
//   escapes) or on for readers with rules of their own: "//" comments, line
//   comments that only a LF ends, versioned comments read as comments, and '
//   and " read alike (either ends a string the other opened: a running quote
//   parity over both kinds).
// - Markers: "?" and ":name" (letters, digits, '_' and any non-ASCII byte) or
//   ':"name"'; "::" stands for one colon and ":=" is the assignment operator.
// - A macro reference is the macro character followed by a name (or a quoted
//   name); a doubled macro character stands for one.
// Positions are byte positions in the UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarn {

enum TSqlTokenKind : int32_t {
  sqkEnd,
  sqkText,            // words, numbers, operators, blanks: a run of nothing else
  sqkQuoted,          // '...', "..." or `...`, quotes included
  sqkLineComment,     // "# ..." or "-- ...", without the line break
  sqkBlockComment,    // "/* ... */"
  sqkVersionedOpen,   // "/*!" or "/*M!"
  sqkVersionedClose,  // the "*/" of a versioned comment
  sqkMarker,          // "?", ":name" or ':"name"'
  sqkEscapedColon,    // "::"
  sqkMacro,           // the macro character and its name
  sqkEscapedMacro,    // the macro character doubled
  sqkDelimiter        // the statement delimiter
};

struct TSqlLexOptions {
  bool BackslashEscapes = true;
  bool DashComments = true;   // "-- "
  bool SharpComments = true;  // "#"
  bool BlockComments = true;  // "/* */" (versioned comments always count)
  bool SlashComments = false;  // "//" to the line end
  bool CrEndsLineComments = true;  // off: only a LF ends them, as the server reads them
  bool VersionedAsComments = false;  // "/*!" and "/*M!" are block comments
  bool BackQuotes = true;   // off: "`" is an ordinary character
  bool QuotesAlike = false;  // ' and " end each other's strings; any two quotes together stay inside
  bool ColonMarkers = false;
  bool QuestionMarkers = false;
  char MacroChar = '\0';       // none when NUL
  std::string_view Delimiter;  // none when empty; matched ignoring ASCII case
};

struct TSqlToken {
  TSqlTokenKind Kind = sqkEnd;
  size_t Pos = 0;
  size_t Len = 0;
  char Quote = '\0';      // sqkQuoted: the quote character
  bool Closed = true;     // sqkQuoted, sqkBlockComment: the closing quote or "*/" is there
  std::string_view Name;  // sqkMarker (empty for "?"), sqkMacro: the name without quotes
};

// ---- the rules, for scanners that keep their own loop -----------------------

inline bool SqlIsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }
inline bool SqlIsBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}
// A character of a marker's or a macro's bare name.
inline bool SqlIsNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}
// Whether a backslash escapes inside quotes of this kind.
inline bool SqlBackslashEscapes(char Quote, bool BackslashEscapes) { return BackslashEscapes && Quote != '`'; }

// End (behind the closing quote) of the quoted text opened at S[At]; the end
// of S when it is not closed, with Closed false.
size_t SqlQuotedEnd(std::string_view S, size_t At, bool BackslashEscapes, bool* Closed = nullptr);

// The kind of comment that starts at S[At] (sqkLineComment, sqkBlockComment,
// sqkVersionedOpen) and the length of its opener, or sqkEnd with 0. AtEnd
// tells whether S ends the text (a "--" at the end of the text is a comment;
// at the end of a window of it, undecided: sqkEnd).
TSqlTokenKind SqlCommentAt(std::string_view S, size_t At, size_t& OpenerLen, bool AtEnd = true);

// The comment that starts at S[At] as a lexer with these options reads it
// (sqkLineComment, sqkBlockComment, sqkVersionedOpen; sqkEnd: none), and End
// behind it (behind the opener for sqkVersionedOpen). A "--" at the end of S
// is a comment. Closed: a block comment's "*/" is there.
TSqlTokenKind SqlCommentAt(std::string_view S, size_t At, const TSqlLexOptions& Options, size_t& End,
                           bool* Closed = nullptr);

// The line break (CR or LF) at or after At, or the end of S.
size_t SqlLineEnd(std::string_view S, size_t At);
// Behind the "*/" at or after At, or the end of S with Closed false.
size_t SqlBlockCommentEnd(std::string_view S, size_t At, bool* Closed = nullptr);

// ---- the token stream -------------------------------------------------------

class TSqlLexer {
 public:
  explicit TSqlLexer(std::string_view Text, const TSqlLexOptions& Options = {});

  // The next token; sqkEnd at the end of the text.
  TSqlToken Next();
  size_t Pos() const { return FPos; }
  // Whether the lexer stands inside a versioned comment.
  bool InVersioned() const { return FVersioned; }

  // Goes on at Pos, outside any versioned comment.
  void SetPos(size_t Pos) {
    FPos = Pos;
    FVersioned = false;
  }
  // A script may change them between statements.
  void SetBackslashEscapes(bool Value) { FOpt.BackslashEscapes = Value; }
  void SetDelimiter(std::string_view Value);

 private:
  bool DelimiterAt(size_t At) const;
  void MarkSpecial();

  std::string_view FText;
  TSqlLexOptions FOpt;
  size_t FPos = 0;
  bool FVersioned = false;
  bool FSpecial[256] = {};  // the bytes that may end a run of text
};

// ---- words -----------------------------------------------------------------

// One piece of the text as a lexer reads it: a word (letters, digits, '_',
// '$' and any non-ASCII byte), a one-byte symbol, a quoted string or quoted
// name, or a delimiter (as a symbol of its length).
struct TSqlItem {
  enum TKind { Word, Symbol, Quoted } Kind;
  size_t Pos, End;
  char Quote = '\0';   // Quoted: its quote
  bool Closed = true;  // Quoted: the closing quote is there
};

// The items of Text; blanks, comments, and the opener and "*/" of versioned
// comments left out (what is between these is read as SQL). Markers and
// macros, when the options know them, are symbols of their length.
std::vector<TSqlItem> SqlItems(std::string_view Text, const TSqlLexOptions& Options = {});

// ---- literals that carry a password ----------------------------------------

struct TSqlRange {
  size_t Pos = 0;
  size_t Len = 0;
};

// The literals of Text that hold a password: after IDENTIFIED BY [PASSWORD],
// USING or AS of IDENTIFIED VIA|WITH, PASSWORD( and OLD_PASSWORD(, the "="
// of SET PASSWORD, PASSWORD in OPTIONS (...) and MASTER_PASSWORD [=]. A
// literal is any of its forms: quoted (adjacent quoted strings make one),
// X'..', B'..', N'..', 0x.., 0b.., each with a character-set introducer or
// without. Text is read under both escaping modes and every literal either
// finds is given; where the two disagree on where a literal ends, the
// farther end. Sorted by position, none overlapping.
std::vector<TSqlRange> SqlPasswordLiterals(std::string_view Text);

}  // namespace tarn
