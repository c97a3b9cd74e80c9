// One table of hostile SQL texts through every route that scans SQL: the
// lexer, the parameter parser, parameter substitution (both placeholder
// kinds), the macro scanner and the line expansion, the query's comment
// processing, the token scanner and the batch executor's splitting. Every
// route must see the same strings and comments, and a marker inside a string
// or a comment is never replaced. "@@" marks the one place outside them
// where each route's own marker is put.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnTypes.h"
#include "datasets/TarnDbTables.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/Params.h"
#include "framework/rtl/SqlLexer.h"
#include "services/TarnBatch.h"
#include "services/TarnMacroQuery.h"

using namespace tarn;

namespace {

struct THostile {
  const char* Name;
  bool BackslashEscapes;  // the mode the text is read in
  String Text;
  std::vector<String> Strings;   // strings and quoted names, in order, as written
  std::vector<String> Comments;  // comments, in order, as written
  bool OpenAtEnd = false;        // a string runs to the end of the text
};

const std::vector<THostile>& Hostile() {
  static const std::vector<THostile> cases = {
      {"markers inside quotes of each kind", true, "SELECT 'a:p?%p' , \"b:p?%p\" , `c:p?` , @@",
       {"'a:p?%p'", "\"b:p?%p\"", "`c:p?`"}, {}},
      {"doubled quotes", true, "SELECT 'it''s :p ?' , \"say \"\"%p\"\"\" , `x``:p` , @@",
       {"'it''s :p ?'", "\"say \"\"%p\"\"\"", "`x``:p`"}, {}},
      {"escaped quotes", true, "SELECT 'a\\' :p ?' , \"b\\\" %p\" , @@", {"'a\\' :p ?'", "\"b\\\" %p\""}, {}},
      {"an escaped backslash before the closing quote", true, "SELECT 'a\\\\' , @@ , '\\\\'",
       {"'a\\\\'", "'\\\\'"}, {}},
      {"a backslash before the closing quote without backslash escapes", false, "SELECT 'C:\\dir\\' , @@ , 'x:p'",
       {"'C:\\dir\\'", "'x:p'"}, {}},
      {"a back-quote knows no backslash escape", true, "SELECT `a\\` , @@ , 'b'", {"`a\\`", "'b'"}, {}},
      {"line comments with quotes and markers", true, "SELECT 1 -- :p ? %p 'x\n, @@ # :p ? %p \"y\n, 2", {},
       {"-- :p ? %p 'x", "# :p ? %p \"y"}},
      {"\"--\" with a tab, and dashes that are no comment", true, "SELECT 5--1 , --\t:p ? 'x\n@@", {},
       {"--\t:p ? 'x"}},
      {"block comments", true, "SELECT /* :p ? %p ' */ @@ /* \" */", {}, {"/* :p ? %p ' */", "/* \" */"}},
      {"versioned comments are SQL", true, "SELECT /*!50000 @@ */ , /*M!100100 'a:p' */", {"'a:p'"}, {}},
      {"multi-byte text", true, "SELECT 'na\xC3\xAFve :p' , @@ , '\xE5\x90\x8D;?'",
       {"'na\xC3\xAFve :p'", "'\xE5\x90\x8D;?'"}, {}},
      {"a delimiter and comment openers inside strings", true, "SELECT ';' , \"a;b\" , @@ , '-- x' , '/*'",
       {"';'", "\"a;b\"", "'-- x'", "'/*'"}, {}},
      {"an open string runs to the end", true, "SELECT 1 , @@ , 'open :p ? %p", {"'open :p ? %p"}, {}, true},
  };
  return cases;
}

// The text with the route's marker at "@@".
String With(const String& Text, const String& Marker) {
  String s = Text;
  const size_t at = s.find("@@");
  if (at != String::npos) s.replace(at, 2, Marker);
  return s;
}

TEST(SqlTextRoutes, TheLexerSeesTheStringsCommentsAndTheOneMarker) {
  for (const THostile& c : Hostile()) {
    TSqlLexOptions o;
    o.BackslashEscapes = c.BackslashEscapes;
    o.ColonMarkers = o.QuestionMarkers = true;
    const String text = With(c.Text, ":p");
    TSqlLexer lx(text, o);
    std::vector<String> strings, comments, markers;
    for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
      const String s = text.substr(t.Pos, t.Len);
      if (t.Kind == sqkQuoted) strings.push_back(s);
      if (t.Kind == sqkLineComment || t.Kind == sqkBlockComment) comments.push_back(s);
      if (t.Kind == sqkMarker) markers.push_back(s);
    }
    EXPECT_EQ(strings, c.Strings) << c.Name;
    EXPECT_EQ(comments, c.Comments) << c.Name;
    EXPECT_EQ(markers, std::vector<String>{":p"}) << c.Name;
  }
}

TEST(SqlTextRoutes, TheParameterParserFindsOnlyTheMarkerOutside) {
  for (const THostile& c : Hostile()) {
    if (!c.BackslashEscapes) continue;  // it knows no session
    TParams params;
    std::vector<String> names;
    EXPECT_EQ(params.ParseSQL(With(c.Text, ":p"), true, &names), With(c.Text, "?")) << c.Name;
    EXPECT_EQ(names, std::vector<String>{"p"}) << c.Name;
  }
}

class SubstitutionRoute : public ::testing::Test {
 protected:
  SubstitutionRoute()
      : FConn(TConnectOptions{}),
        FCur(new TNativeDataSet(&FConn, FConn.Tables.get(), "", "", 0, 0, -1, nullptr, false, 25, true, nullptr)) {
    FParams.CreateParam(ftInteger, "p", ptInput)->SetValue(Variant::FromInteger(7));
  }
  TNativeConnect FConn;
  std::unique_ptr<TNativeDataSet> FCur;
  TParams FParams;
  TMysqlClient FClient;  // not connected: its writer only
  bool FDepends = false;
};

TEST_F(SubstitutionRoute, ReplacesOnlyTheMarkerOutsideInTheSessionsMode) {
  for (const THostile& c : Hostile()) {
    const bool noBackslash = !c.BackslashEscapes;
    FCur->FParamsPlaceholderKind = mppkColonName;
    EXPECT_EQ(FCur->SubstituteParams(&FParams, With(c.Text, ":p"), FClient.Literals(), noBackslash, FDepends), With(c.Text, "7")) << c.Name;
    // With question marks a second one anywhere would be beyond the list.
    FCur->FParamsPlaceholderKind = mppkQuestionMark;
    EXPECT_EQ(FCur->SubstituteParams(&FParams, With(c.Text, "?"), FClient.Literals(), noBackslash, FDepends), With(c.Text, "7")) << c.Name;
  }
}

TEST(SqlTextRoutes, TheMacroScannerAndTheExpansionTakeOnlyTheReferenceOutside) {
  for (const THostile& c : Hostile()) {
    if (!c.BackslashEscapes) continue;
    TParams found;
    EXPECT_EQ(CreateQueryParams(&found, With(c.Text, "%p"), true, '%', "."), With(c.Text, "?")) << c.Name;
    ASSERT_EQ(found.Count(), 1) << c.Name;
    EXPECT_EQ(found.Items(0)->Name(), "p");
    TParams macros;
    macros.CreateParam(ftString, "p", ptInput)->SetAsString("7");
    EXPECT_EQ(ReplaceString(&macros, '%', With(c.Text, "%p")), With(c.Text, "7")) << c.Name;
  }
}

TEST(SqlTextRoutes, TheQuerysCommentProcessingDropsOnlyTheLineComments) {
  for (const THostile& c : Hostile()) {
    if (!c.BackslashEscapes) continue;
    String expected = With(c.Text, "x");
    for (const String& comment : c.Comments)
      if (comment[0] != '/') expected.erase(expected.find(comment), comment.size());
    EXPECT_EQ(_PatchQuery(With(c.Text, "x"), TMySQLQueryProcessComments{qpcMinusMinus, qpcSharp}), expected)
        << c.Name;
  }
}

TEST(SqlTextRoutes, TheTokenScannerTakesEachStringWhole) {
  for (const THostile& c : Hostile()) {
    if (!c.Comments.empty()) continue;  // it knows no comments: its callers pass over them
    std::vector<String> expected, seen;
    for (const String& s : c.Strings)
      if (s[0] != '`') expected.push_back(s);
    String rest = With(c.Text, "x"), token;
    for (GetToken(rest, token, c.BackslashEscapes); !token.empty(); GetToken(rest, token, c.BackslashEscapes))
      if (token[0] == '\'' || token[0] == '"') seen.push_back(token);
    EXPECT_EQ(seen, expected) << c.Name;
  }
}

TEST(SqlTextRoutes, TheBatchExecutorSplitsOnlyAtTheDelimiterOutside) {
  TMySQLDatabase db;
  TTarnBatchExecute b;
  b.SetDatabase(&db);
  std::vector<String> seen;
  b.OnProcessEx = [&](TObject*, const String& SQL, TMySQLStatementType, Integer, bool& Processed) {
    seen.push_back(SQL);
    Processed = true;
  };
  for (const THostile& c : Hostile()) {
    if (!c.BackslashEscapes) continue;  // the session's mode: a server test
    seen.clear();
    const String text = With(c.Text, "x");
    b.SQL()->SetText(text + ";\nSELECT 2");
    b.ExecSQL();
    // An open string takes the rest of the script.
    const std::vector<String> expected =
        c.OpenAtEnd ? std::vector<String>{text + ";\nSELECT 2"} : std::vector<String>{text, "SELECT 2"};
    EXPECT_EQ(seen, expected) << c.Name;
  }
}

}  // namespace
