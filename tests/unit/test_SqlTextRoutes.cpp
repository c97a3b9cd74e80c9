// One table of hostile SQL texts through every route that scans SQL: the
// lexer, the parameter parser, parameter substitution (both placeholder
// kinds), the macro scanner and the line expansion, the query's comment
// processing, the token scanner and the batch executor's splitting. Every
// route must see the same strings and comments, and a marker inside a string
// or a comment is never replaced. "@@" marks the one place outside them
// where each route's own marker is put.
//
// Then the table of routes: every scanner of SQL text, the rules by which it
// reads quotes and comments, and for each rule whether the route keeps it (a
// lexer option, or a rule over the lexer's tokens) or mends it (where the
// older reading cut or joined text wrongly), with a hostile text and what the
// route makes of it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnTypes.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient.h"
#include "datasets/TarnDbTables.h"
#include "design/TarnUpdSqlEd.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/DataSet.h"
#include "framework/db/Params.h"
#include "framework/rtl/StringList.h"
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

// ---- the table of routes ------------------------------------------------------

using SV = std::vector<String>;

// What each route makes of a text, as texts.
SV InfileNames(const String& SQL) { return LocalInfileNames(SQL, false); }
SV TableOfScanner(const String& SQL) { return {GetTable(SQL)}; }
SV Statements(const String& SQL) {
  TStringList l;
  ParseMultiStatementSQL(SQL, &l);
  SV out;
  for (Integer i = 0; i < l.Count(); ++i) out.push_back(l.Get(i));
  out.push_back(std::to_string(GetStatementCount(SQL)));  // cut alike
  return out;
}
SV CharsetChange(const String& SQL) { return {IsQueryCanChangeConnectionCharacterset(SQL) ? "may change" : "keeps"}; }
SV RoutineParams(const String& SQL) { return {ExtractSPParamsStr("p", SQL)}; }
SV TableOfProvider(const String& SQL) { return {GetTableNameFromSQL(SQL)}; }
SV OrderIndex(const String& SQL) {
  const auto d = GetIndexForOrderBy(SQL, nullptr);
  return d ? SV{d->Fields(), d->DescFields()} : SV{};
}
SV QueryComments(const String& SQL) {
  return {_PatchQuery(SQL, TMySQLQueryProcessComments{qpcMinusMinus, qpcSharp, qpcSlashAsterisk})};
}
SV BatchStatements(const String& SQL) {
  TMySQLDatabase db;
  TTarnBatchExecute b;
  b.SetDatabase(&db);
  SV seen;
  b.OnProcessEx = [&](TObject*, const String& S, TMySQLStatementType, Integer, bool& Processed) {
    seen.push_back(S);
    Processed = true;
  };
  b.SQL()->SetText(SQL);
  b.ExecSQL();
  return seen;
}
SV MacroReferences(const String& SQL) {
  TParams found;
  SV out{CreateQueryParams(&found, SQL, true, '%', ".")};
  for (Integer i = 0; i < found.Count(); ++i) out.push_back(found.Items(i)->Name());
  return out;
}
SV UpdateFields(const String& SQL) { return TSQLParser(SQL).GetUpdateFields(); }

enum TVerdict { Kept, Mended };

struct TRoute {
  const char* Route;
  const char* Rule;
  TVerdict Verdict;
  String Text;
  SV Expected;
  SV (*Read)(const String&);
};

const TRoute kRoutes[] = {
    // The LOCAL INFILE check: a file only where its name stands whichever
    // way a server reads a versioned comment.
    {"local infile", "a versioned comment read as a comment", Kept,
     "/*!50000 LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t */", {}, InfileNames},
    {"local infile", "a versioned comment read as SQL too", Mended,
     "SELECT 1 /*!50000 , 'x */ ; LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t; -- ' */", {}, InfileNames},
    {"local infile", "only a LF ends a line comment", Kept, "SELECT 1 # x\r LOAD DATA LOCAL INFILE 'f' INTO TABLE t",
     {}, InfileNames},
    {"local infile", "a control character is no blank between words", Kept,
     "LOAD\x01" "DATA LOCAL INFILE 'f' INTO TABLE t", {}, InfileNames},
    {"local infile", "backslash escapes of the session", Kept,
     "LOAD DATA LOCAL INFILE 'a\\'b' /*!50000 INTO TABLE t */", {"a'b"}, InfileNames},
    // The token scanner behind the table of a SELECT.
    {"token scanner", "\"//\" comments", Kept, "SELECT a // FROM x\nFROM t", {"`t`"}, TableOfScanner},
    {"token scanner", "no \"#\" comments", Kept, "SELECT a # x\nFROM t", {"`t`"}, TableOfScanner},
    {"token scanner", "no backslash escapes", Kept, "SELECT 'a\\' FROM t", {"`t`"}, TableOfScanner},
    {"token scanner", "a doubled quote does not close", Kept, "SELECT 'it''s FROM x' FROM t", {"`t`"},
     TableOfScanner},
    {"token scanner", "a versioned comment is a comment", Kept, "SELECT a /*!50000 FROM x */ FROM t", {"`t`"},
     TableOfScanner},
    // Statements of a script as a running quote parity cuts them.
    {"statements", "' and \" counted alike", Kept, "SELECT \"it's\"; SELECT 2", {"SELECT \"it's\"; SELECT 2", "1"},
     Statements},
    {"statements", "back-quotes and comments not known", Kept, "SELECT `a;b` -- it's\n; SELECT 2",
     {"SELECT `a;", "b` -- it's\n; SELECT 2", "2"}, Statements},
    {"statements", "a quote behind an escaped backslash counts", Mended, "SELECT 'a\\\\'; SELECT 2",
     {"SELECT 'a\\\\';", "SELECT 2", "2"}, Statements},
    // The guess at a change of character set, for servers that do not
    // report the session.
    {"character set change", "the words after SET in one statement", Kept, "SET @a = 1, NAMES latin1; SELECT 1",
     {"may change"}, CharsetChange},
    {"character set change", "a versioned comment is SQL", Kept, "/*!40101 SET NAMES utf8mb4 */", {"may change"},
     CharsetChange},
    {"character set change", "either escaping of the session", Kept, "SELECT 'a\\'; SET NAMES latin1; -- '",
     {"may change"}, CharsetChange},
    {"character set change", "words inside strings and comments are no statement", Mended,
     "SELECT 'SET NAMES x' -- SET character_set_client = x", {"keeps"}, CharsetChange},
    // The parameter list of a routine.
    {"routine parameters", "parentheses inside strings, names and comments", Kept,
     "CREATE PROCEDURE p(a INT /* ) */, `b)` CHAR(2)) BEGIN END", {"a INT /* ) */, `b)` CHAR(2)"}, RoutineParams},
    // The provider's table and the index of an ORDER BY.
    {"provider table", "words inside comments are no clause", Mended, "SELECT 1 /* FROM x */ FROM t -- FROM y",
     {"t"}, TableOfProvider},
    {"provider table", "names in [ ], ` and \"", Kept, "SELECT * FROM [My Table] x", {"My Table"}, TableOfProvider},
    {"order by index", "a comment ends the list", Mended, "SELECT * FROM t ORDER BY a DESC -- newest first",
     {"a", "a"}, OrderIndex},
    {"order by index", "words inside comments are no clause", Mended, "SELECT * FROM t -- ORDER BY x", {},
     OrderIndex},
    {"order by index", "words inside strings are no clause", Kept, "SELECT 'ORDER BY x' FROM t ORDER BY `y`",
     {"y", ""}, OrderIndex},
    // The query's comment processing.
    {"query comments", "comment openers inside strings open nothing", Mended, "SELECT '-- x', '/* y */' # z",
     {"SELECT '-- x', '/* y */'"}, QueryComments},
    {"query comments", "a versioned comment stays", Kept, "SELECT /*!50000 1 */", {"SELECT /*!50000 1 */"},
     QueryComments},
    // The batch executor, the macro scanner and the update-SQL editor's
    // parser.
    {"batch", "the delimiter only outside strings and comments", Kept, "SELECT ';' /* ; */;\nSELECT 2",
     {"SELECT ';' /* ; */", "SELECT 2"}, BatchStatements},
    {"batch", "\"#\" and \"-- \" inside a block comment hide nothing", Mended,
     "SELECT 1 /* -- x */;\nSELECT 2 /* # y */;\nSELECT 3", {"SELECT 1 /* -- x */", "SELECT 2 /* # y */", "SELECT 3"},
     BatchStatements},
    {"batch", "DELIMITER only where a statement starts", Mended, "SELECT 'x\nDELIMITER $$';\nSELECT 2",
     {"SELECT 'x\nDELIMITER $$'", "SELECT 2"}, BatchStatements},
    {"macro query", "a quoted macro name and no reference inside a string", Kept, "SELECT %'a b' , '%c'",
     {"SELECT ? , '%c'", "a b"}, MacroReferences},
    {"macro query", "a quoted name is a string: either quote, an escaped quote", Mended,
     "SELECT %'a\"b' = 'x, y' AND %'it\\'s' AND %c",
     {"SELECT ? = 'x, y' AND ? AND ?", "a\"b", "it\\'s", "c"}, MacroReferences},
    {"update-SQL parser", "a comma inside a string separates no field", Kept,
     "UPDATE t SET a = 'x, b = 1', c = 2 WHERE id = 1", {"a", "c"}, UpdateFields},
    {"update-SQL parser", "strings follow backslash escapes", Mended,
     "UPDATE t SET a = 'it\\'s, b = 1', c = 2 WHERE id = 1", {"a", "c"}, UpdateFields},
    {"update-SQL parser", "comments are blanks", Mended, "UPDATE t SET a = 1 -- , b = 2\n, c = 3 WHERE id = 1",
     {"a", "c"}, UpdateFields},
};

TEST(SqlTextRoutes, EachRouteReadsItsHostileTextByItsRules) {
  for (const TRoute& r : kRoutes)
    EXPECT_EQ(r.Read(r.Text), r.Expected)
        << r.Route << ": " << r.Rule << (r.Verdict == Kept ? " (kept)" : " (mended)") << "\n  " << r.Text;
}

}  // namespace
