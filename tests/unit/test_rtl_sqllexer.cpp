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
    if (t.Kind == sqkText) {
      for (size_t i = 0; i < s.size();) {
        while (i < s.size() && SqlIsBlank(s[i])) ++i;
        const size_t b = i;
        while (i < s.size() && !SqlIsBlank(s[i])) ++i;
        if (i > b) out += (out.empty() ? "T:" : "|T:") + std::string(s.substr(b, i - b));
      }
      continue;
    }
    static const char* const kNames[] = {"end", "T", "Q", "L", "C", "V", "v", "M", "E", "X", "Y", "D"};
    if (!out.empty()) out += '|';
    out += kNames[t.Kind];
    out += ':';
    out.append(s);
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
  TSqlLexOptions noBackslash = all;
  noBackslash.BackslashEscapes = false;
  struct Case {
    const char* text;
    const TSqlLexOptions* options;
    const char* tokens;
  };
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
  none.DashComments = none.SharpComments = none.BlockComments = false;
  EXPECT_EQ(Tokens("a -- b # c /* d */ :e ?", none), "T:a|T:-|T:-|T:b|T:#|T:c|T:/|T:*|T:d|T:*|T:/|T::e|T:?");
  // A versioned comment is SQL whatever the options say.
  EXPECT_EQ(Tokens("/*!1 x*/", none), "V:/*!|T:1|T:x|v:*/");
}

TEST(SqlLexer, ADelimiterThatBeginsWithASlashWinsOverAComment) {
  TSqlLexOptions o;
  o.Delimiter = "//";
  EXPECT_EQ(Tokens("a// /*c*/ b//", o), "T:a|D://|C:/*c*/|T:b|D://");
  o.Delimiter = "$$";
  EXPECT_EQ(Tokens("BEGIN; END$$ x $$", o), "T:BEGIN;|T:END|D:$$|T:x|D:$$");
  o.Delimiter = "go";
  EXPECT_EQ(Tokens("x GO y", o), "T:x|D:GO|T:y");
}

TEST(SqlLexer, TheModeAndTheDelimiterChangeBetweenStatements) {
  TSqlLexOptions o;
  o.Delimiter = ";";
  const std::string_view text = "'a\\';'b\\';";
  TSqlLexer lx(text, o);
  EXPECT_EQ(lx.Next().Kind, sqkQuoted);  // 'a\';'  with escapes on
  lx.SetBackslashEscapes(false);
  const TSqlToken t = lx.Next();
  EXPECT_EQ(t.Kind, sqkText);  // b
  EXPECT_EQ(text.substr(t.Pos, t.Len), "b\\");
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
    bool closed = !c.closed;
    EXPECT_EQ(SqlQuotedEnd(c.text, 0, c.backslash, &closed), c.end) << c.text;
    EXPECT_EQ(closed, c.closed) << c.text;
  }
  size_t len = 9;
  EXPECT_EQ(SqlCommentAt("--", 0, len, false), sqkEnd);  // more text may follow
  EXPECT_EQ(SqlCommentAt("--", 0, len, true), sqkLineComment);
  EXPECT_EQ(SqlCommentAt("--\x01", 0, len), sqkLineComment);
  EXPECT_EQ(SqlCommentAt("--1", 0, len), sqkEnd);
  EXPECT_EQ(SqlCommentAt("/*M!", 0, len), sqkVersionedOpen);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(SqlCommentAt("/*M", 0, len), sqkBlockComment);
  EXPECT_EQ(SqlBlockCommentEnd("/* a */b", 2), 7u);
}

}  // namespace
