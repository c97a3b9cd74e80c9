/*
 * Cuts SQL text into tokens and checks them, together with the helpers that apply the same rules
 * at a single place or to a whole text. Options decide which comment, quote, marker and delimiter
 * forms count. Tokens, Items and Masked each flatten a result into one string, which the table
 * tests compare with the expected one. Tokens and ranges are positions in the source text, so the
 * helpers cut their pieces out of that same text.
 */
#include "framework/rtl/SqlLexer.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn;

namespace {

// The tokens as "kind:text" joined by '|', plain text shown word by word
// (blanks left out); a marker or a macro shows its name in brackets; an
// unclosed quote or comment ends in '~'.
std::string Tokens(std::string_view Text, const TSqlLexOptions& O) {
  TSqlLexer lx(Text, O);
  std::string out;
  for (;;) {
    const TSqlToken t = lx.Next();
    if (t.Kind == sqkEnd) break;
    const std::string_view s = Text.substr(t.Pos, t.Len);
    // One text token can span several words and blanks, so it is split here. A cut that the lexer
    // makes inside a word still shows: "--x" gives T:- and T:-x.
    if (t.Kind == sqkText) {
      for (size_t i = 0; i < s.size();) {
        while (i < s.size() && SqlIsBlank(s[i])) ++i;
        const size_t b = i;
        while (i < s.size() && !SqlIsBlank(s[i])) ++i;
        if (i > b) out += (out.empty() ? "T:" : "|T:") + std::string(s.substr(b, i - b));
      }
      continue;
    }
    // Indexed by the token kind, so the order must match the enum's values. V and v are the
    // opening and the closing of a versioned comment.
    static const char* const kNames[] = {"end", "T", "Q", "L", "C", "V", "v", "M", "E", "X", "Y", "D"};
    if (!out.empty()) out += '|';
    out += kNames[t.Kind];
    out += ':';
    out.append(s);
    // Name is the name without its sign and quotes: the source piece :"n m" shows [n m], and a
    // question mark has an empty name.
    if (t.Kind == sqkMarker || t.Kind == sqkMacro) out += "[" + std::string(t.Name) + "]";
    if (!t.Closed) out += '~';
  }
  return out;
}

TEST(SqlLexer, ReadsStringsCommentsAndMarkersOfEveryKind) {
  TSqlLexOptions all;
  all.ColonMarkers = all.QuestionMarkers = true;
  all.MacroChar = '%';
  all.Delimiter = ";";
  // Copied after the other options are set, so the two sets differ only in the backslash rule. The
  // same text can then be one string in one mode and a string, a word and an unclosed string in
  // the other.
  TSqlLexOptions noBackslash = all;
  noBackslash.BackslashEscapes = false;
  struct Case {
    const char* text;
    const TSqlLexOptions* options;
    const char* tokens;
  };
  // The rows fix these rules: a doubled quote stays inside its string; a backslash escapes in
  // '...' but not in backquotes; two dashes begin a comment only before a blank or at the end; a
  // colon before an empty quoted name is no marker.
  const Case cases[] = {
      {"a 'x''y' \"q\"\"r\" `b``c`", &all, "T:a|Q:'x''y'|Q:\"q\"\"r\"|Q:`b``c`"},
      {"'it\\'s' :p", &all, "Q:'it\\'s'|M::p[p]"},
      {"'it\\'s' :p", &noBackslash, "Q:'it\\'|T:s|Q:' :p~"},
      {"'C:\\dir\\';x", &noBackslash, "Q:'C:\\dir\\'|D:;|T:x"},
      {"'C:\\dir\\';x", &all, "Q:'C:\\dir\\';x~"},
      {"`a\\`:b", &all, "Q:`a\\`|M::b[b]"},
      {"'a\\\\' ?", &all, "Q:'a\\\\'|M:?[]"},
      {"-- :c\n#?\n--x --\t:d", &all, "L:-- :c|L:#?|T:-|T:-x|L:--\t:d"},
      {"a--", &all, "T:a|L:--"},
      {"/* :e ; */ /* open", &all, "C:/* :e ; */|C:/* open~"},
      {"/*!40101 SET :f */;/*M!100100 ? */", &all,
       "V:/*!|T:40101|T:SET|M::f[f]|v:*/|D:;|V:/*M!|T:100100|M:?[]|v:*/"},
      {"::x :=1 : y :\"n m\" :\"\"", &all, "E:::|T:x|T::=|T:1|T::|T:y|M::\"n m\"[n m]|T::|Q:\"\""},
      {"%m %%  %'q r' 5%", &all, "X:%m[m]|Y:%%|X:%'q r'[q r]|T:5|T:%"},
      {"'é;:ü' :größe;", &all, "Q:'é;:ü'|M::größe[größe]|D:;"},
      {"\"a;b\";'c;d'", &all, "Q:\"a;b\"|D:;|Q:'c;d'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, *c.options), c.tokens) << c.text;
}

TEST(SqlLexer, OptionsSwitchCommentFormsAndMarkersOff) {
  TSqlLexOptions none;
  // The marker options are not touched, and the expected :e and ? as plain text show that they are
  // off by default.
  none.DashComments = none.SharpComments = none.BlockComments = false;
  EXPECT_EQ(Tokens("a -- b # c /* d */ :e ?", none), "T:a|T:-|T:-|T:b|T:#|T:c|T:/|T:*|T:d|T:*|T:/|T::e|T:?");
  // A versioned comment is SQL whatever the options say.
  EXPECT_EQ(Tokens("/*!1 x*/", none), "V:/*!|T:1|T:x|v:*/");
}

TEST(SqlLexer, OptionsForReadersWithRulesOfTheirOwn) {
  // Starts from the defaults and applies one change, so each set below shows just what differs.
  auto with = [](auto Set) {
    TSqlLexOptions o;
    Set(o);
    return o;
  };
  const TSqlLexOptions slash = with([](TSqlLexOptions& o) { o.SlashComments = true; });
  // Only a line feed ends the comment here: "# a\rb" stays whole, and the \r of a CRLF pair
  // belongs to the comment.
  const TSqlLexOptions lf = with([](TSqlLexOptions& o) { o.CrEndsLineComments = false; });
  const TSqlLexOptions versioned = with([](TSqlLexOptions& o) { o.VersionedAsComments = true; });
  // A backquote is now an ordinary character, so in `a'b` the apostrophe opens a string that runs
  // on to the next apostrophe.
  const TSqlLexOptions noBack = with([](TSqlLexOptions& o) { o.BackQuotes = false; });
  const TSqlLexOptions alike = with([](TSqlLexOptions& o) { o.QuotesAlike = true; });
  // Without escapes, the two quotes after the backslash in 'a\'' b' are a pair, so the string goes
  // on to the quote after b. With escapes, it ends at the second of them.
  const TSqlLexOptions alikeRaw = with([](TSqlLexOptions& o) {
    o.QuotesAlike = true;
    o.BackslashEscapes = false;
  });
  struct Case {
    const char* text;
    const TSqlLexOptions* options;
    const char* tokens;
  };
  const Case cases[] = {
      {"a // b 'c\nd / e", &slash, "T:a|L:// b 'c|T:d|T:/|T:e"},
      {"a // b", &lf, "T:a|T:/|T:/|T:b"},
      {"# a\rb\nc -- d\r\ne", &lf, "L:# a\rb|T:c|L:-- d\r|T:e"},
      {"/*!50000 a */ /*M!1 'b */", &versioned, "C:/*!50000 a */|C:/*M!1 'b */"},
      {"`a'b` 'c`d'", &noBack, "T:`a|Q:'b` '|T:c`d|Q:'~"},
      // A parity over ' and ": either closes, two together stay inside.
      {"\"it's\" x 'a\"' \"''\" y", &alike, "Q:\"it'|T:s|Q:\" x '|T:a|Q:\"'|Q:\"''\"|T:y"},
      {"'a\\'' b' c", &alike, "Q:'a\\''|T:b|Q:' c~"},
      {"'a\\'' b' c", &alikeRaw, "Q:'a\\'' b'|T:c"},
      {"`x'y` 'z'", &alike, "Q:`x'y`|Q:'z'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, *c.options), c.tokens) << c.text;
  // The same rules for a scanner that looks at one place.
  size_t end = 0;
  bool closed = false;
  EXPECT_EQ(SqlCommentAt("// x\ny", 0, slash, end), sqkLineComment);
  // The end is one past the comment's last character, and the line feed at 4 is not part of it.
  EXPECT_EQ(end, 4u);
  // The kind sqkEnd means that no comment begins at this place; slash comments are off by default.
  EXPECT_EQ(SqlCommentAt("// x", 0, TSqlLexOptions{}, end), sqkEnd);
  EXPECT_EQ(SqlCommentAt("# x", 0, with([](TSqlLexOptions& o) { o.SharpComments = false; }), end), sqkEnd);
  EXPECT_EQ(SqlCommentAt("/*!1 x */y", 0, versioned, end, &closed), sqkBlockComment);
  EXPECT_EQ(end, 9u);
  EXPECT_TRUE(closed);
  // The same text as above, but now only the three characters of the opening are taken, so a
  // scanner goes on reading the content as SQL.
  EXPECT_EQ(SqlCommentAt("/*!1 x */y", 0, TSqlLexOptions{}, end), sqkVersionedOpen);
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(SqlCommentAt("/* x", 0, TSqlLexOptions{}, end, &closed), sqkBlockComment);
  EXPECT_EQ(end, 4u);
  // An unclosed comment runs to the end of the text, and only this flag tells it from a closed
  // one.
  EXPECT_FALSE(closed);
}

// The items as "kind:text" joined by '|'.
std::string Items(std::string_view Text, const TSqlLexOptions& O = {}) {
  std::string out;
  for (const TSqlItem& t : SqlItems(Text, O)) {
    if (!out.empty()) out += '|';
    out += t.Kind == TSqlItem::Word ? "W:" : t.Kind == TSqlItem::Symbol ? "S:" : "Q:";
    // An item gives its end position, where a token gives its length.
    out.append(Text.substr(t.Pos, t.End - t.Pos));
    if (!t.Closed) out += '~';
  }
  return out;
}

TEST(SqlLexer, ItemsAreWordsSymbolsAndStringsWithoutCommentsOrBlanks) {
  TSqlLexOptions go;
  go.Delimiter = "go";
  const struct {
    const char* text;
    const TSqlLexOptions* options;
    const char* items;
  } cases[] = {
      {"SELECT a.$b,'x' -- c\n/* d */ `e", nullptr, "W:SELECT|W:a|S:.|W:$b|S:,|Q:'x'|Q:`e~"},
      {"/*!40101 SET NAMES x */;", nullptr, "W:SET|W:NAMES|W:x|S:;"},
      {"x\x01y \xC3\xA9t\xC3\xA9", nullptr, "W:x|W:y|W:\xC3\xA9t\xC3\xA9"},
      // A byte that may begin the delimiter does not split a word.
      {"Angle go", &go, "W:Angle|S:go"},
  };
  // Null stands for the default options. The choice makes a temporary, which lives until the whole
  // call is done, so the reference that Items takes stays valid.
  for (const auto& c : cases) EXPECT_EQ(Items(c.text, c.options ? *c.options : TSqlLexOptions{}), c.items) << c.text;
}

TEST(SqlLexer, ADelimiterThatBeginsWithASlashWinsOverAComment) {
  TSqlLexOptions o;
  o.Delimiter = "//";
  EXPECT_EQ(Tokens("a// /*c*/ b//", o), "T:a|D://|C:/*c*/|T:b|D://");
  // A semicolon has no meaning now and stays in the text, while $$ ends the word END without a
  // blank before it.
  o.Delimiter = "$$";
  EXPECT_EQ(Tokens("BEGIN; END$$ x $$", o), "T:BEGIN;|T:END|D:$$|T:x|D:$$");
  // Letters match in either case, and the token shows the source's own "GO".
  o.Delimiter = "go";
  EXPECT_EQ(Tokens("x GO y", o), "T:x|D:GO|T:y");
}

TEST(SqlLexer, TheModeAndTheDelimiterChangeBetweenStatements) {
  TSqlLexOptions o;
  o.Delimiter = ";";
  const std::string_view text = "'a\\';'b\\';";
  TSqlLexer lx(text, o);
  EXPECT_EQ(lx.Next().Kind, sqkQuoted);  // 'a\';'  with escapes on
  // Works from the current place on; the token already returned is not read again.
  lx.SetBackslashEscapes(false);
  const TSqlToken t = lx.Next();
  EXPECT_EQ(t.Kind, sqkText);  // b
  EXPECT_EQ(text.substr(t.Pos, t.Len), "b\\");
  // What is left is a quote and a semicolon. The quote opens a string that never closes, so the
  // semicolon lies inside it and no delimiter token comes.
  EXPECT_EQ(lx.Next().Kind, sqkQuoted);
  EXPECT_EQ(lx.Next().Kind, sqkEnd);
}

TEST(SqlLexer, TheRulesForScannersWithTheirOwnLoop) {
  struct Case {
    const char* text;
    bool backslash;
    size_t end;
    bool closed;
  };
  const Case cases[] = {
      {"'abc' x", true, 5, true},    {"'a''b'", true, 6, true},      {"'a\\'b' ", true, 6, true},
      {"'a\\'b' ", false, 4, true},  {"`a\\`", true, 4, true},       {"'abc", true, 4, false},
      {"'a\\", true, 3, false},      {"\"\\\\\"", true, 4, true},    {"''", true, 2, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a function that did not set it would fail
    // the check.
    bool closed = !c.closed;
    EXPECT_EQ(SqlQuotedEnd(c.text, 0, c.backslash, &closed), c.end) << c.text;
    EXPECT_EQ(closed, c.closed) << c.text;
  }
  size_t len = 9;
  EXPECT_EQ(SqlCommentAt("--", 0, len, false), sqkEnd);  // more text may follow
  // The last argument says that the text is complete. Nothing can follow the dashes, so they are a
  // comment.
  EXPECT_EQ(SqlCommentAt("--", 0, len, true), sqkLineComment);
  EXPECT_EQ(SqlCommentAt("--\x01", 0, len), sqkLineComment);
  // A digit after the dashes makes them two minus signs.
  EXPECT_EQ(SqlCommentAt("--1", 0, len), sqkEnd);
  EXPECT_EQ(SqlCommentAt("/*M!", 0, len), sqkVersionedOpen);
  EXPECT_EQ(len, 4u);
  // Without the exclamation mark the M is ordinary content of a plain comment.
  EXPECT_EQ(SqlCommentAt("/*M", 0, len), sqkBlockComment);
  EXPECT_EQ(SqlBlockCommentEnd("/* a */b", 2), 7u);
}

// The text with every password literal found replaced by '***'.
std::string Masked(std::string_view Text) {
  std::string out;
  size_t at = 0;
  for (const TSqlRange& r : SqlPasswordLiterals(Text)) {
    // The ranges must come in text order and not overlap. Otherwise the unsigned r.Pos - at below
    // would wrap round to a huge length.
    EXPECT_GE(r.Pos, at) << Text;
    out.append(Text.substr(at, r.Pos - at));
    // A range covers the whole literal with its quotes and any introducer, so X'536B' and 0x536B
    // both come out as the same mask.
    out += "'***'";
    at = r.Pos + r.Len;
  }
  out.append(Text.substr(at));
  return out;
}

TEST(SqlLexer, PasswordLiteralsInEveryStatementThatCarriesOne) {
  struct Case {
    const char* text;
    const char* masked;
  };
  // Strings that follow each other count as one literal. In 'x\' 'y' the first string ends before
  // y with escapes on, but with escapes off two strings reach the end, so all of it is masked. A
  // marker such as :p is no literal and stays, as do names, comments and strings in other places.
  const Case cases[] = {
      {"CREATE USER 'u'@'%' IDENTIFIED BY 'Sekr1t'", "CREATE USER 'u'@'%' IDENTIFIED BY '***'"},
      {"alter user u identified by \"Sekr1t\" password expire",
       "alter user u identified by '***' password expire"},
      {"CREATE USER u IDENTIFIED BY PASSWORD '*0A1B'", "CREATE USER u IDENTIFIED BY PASSWORD '***'"},
      {"GRANT SELECT ON db.* TO u IDENTIFIED BY 'a', v IDENTIFIED BY 'b'",
       "GRANT SELECT ON db.* TO u IDENTIFIED BY '***', v IDENTIFIED BY '***'"},
      {"SET PASSWORD FOR 'u'@'%' = PASSWORD('Sekr1t')", "SET PASSWORD FOR 'u'@'%' = PASSWORD('***')"},
      {"SET PASSWORD = 'Sekr1t'", "SET PASSWORD = '***'"},
      {"set password for u=old_password ( 'Sekr1t' )", "set password for u=old_password ( '***' )"},
      {"CREATE USER u IDENTIFIED WITH mysql_native_password AS '*0A1B'",
       "CREATE USER u IDENTIFIED WITH mysql_native_password AS '***'"},
      {"CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('a') OR mysql_native_password USING 'b'"
       " OR unix_socket",
       "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('***') OR mysql_native_password USING '***'"
       " OR unix_socket"},
      {"CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (USER 'r', PASSWORD 'Sekr1t', HOST 'h')",
       "CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (USER 'r', PASSWORD '***', HOST 'h')"},
      {"CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD='Sekr1t', MASTER_PORT=1",
       "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD='***', MASTER_PORT=1"},
      // Every literal form, with and without an introducer.
      {"SET PASSWORD = X'536B'", "SET PASSWORD = '***'"},
      {"SET PASSWORD = _utf8mb4 X'536B' COLLATE utf8mb4_bin", "SET PASSWORD = '***' COLLATE utf8mb4_bin"},
      {"SET PASSWORD = _binary 0x536B", "SET PASSWORD = '***'"},
      {"SET PASSWORD = 0x536B;", "SET PASSWORD = '***';"},
      {"SET PASSWORD = 0b0101", "SET PASSWORD = '***'"},
      {"SET PASSWORD = b'0101'", "SET PASSWORD = '***'"},
      {"SET PASSWORD = N'Sekr1t'", "SET PASSWORD = '***'"},
      {"SET PASSWORD = _latin1'Sekr1t'", "SET PASSWORD = '***'"},
      {"SET PASSWORD = 'Se' \"kr\" '1t'", "SET PASSWORD = '***'"},
      {"SET PASSWORD = PASSWORD(_utf8mb4'x')", "SET PASSWORD = PASSWORD('***')"},
      // Comments and versioned comments between the words.
      {"CREATE USER u IDENTIFIED /* c */ BY -- c\n 'a'", "CREATE USER u IDENTIFIED /* c */ BY -- c\n '***'"},
      {"CREATE USER u /*!100000 IDENTIFIED BY 'a' */", "CREATE USER u /*!100000 IDENTIFIED BY '***' */"},
      // The two escaping modes disagree: masked to the farther end.
      {"SET PASSWORD = 'a\\'b' ", "SET PASSWORD = '***' "},
      {"SET PASSWORD = 'x\\' 'y'", "SET PASSWORD = '***'"},
      {"SET PASSWORD = 'unclosed", "SET PASSWORD = '***'"},
      // Several statements: SET PASSWORD ends with its own.
      {"SELECT 1; SET PASSWORD = 'a'; SELECT 'b' = 'c'", "SELECT 1; SET PASSWORD = '***'; SELECT 'b' = 'c'"},
      // Nothing to mask.
      {"SELECT password FROM mysql.user WHERE user = 'u'", "SELECT password FROM mysql.user WHERE user = 'u'"},
      {"SELECT 'IDENTIFIED BY x', `PASSWORD` FROM t", "SELECT 'IDENTIFIED BY x', `PASSWORD` FROM t"},
      {"-- IDENTIFIED BY 'a'\nSELECT 1", "-- IDENTIFIED BY 'a'\nSELECT 1"},
      {"CREATE USER u IDENTIFIED BY :p", "CREATE USER u IDENTIFIED BY :p"},
      {"SELECT a AS 'b' FROM t", "SELECT a AS 'b' FROM t"},
  };
  for (const Case& c : cases) EXPECT_EQ(Masked(c.text), c.masked) << c.text;
}

}  // namespace
