#include "client/TarnTypes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarn {
namespace {

using Tok = std::pair<TSQLToken, String>;

// Scans the whole text the way the library's callers do: the section follows
// the clause tokens met so far.
std::vector<Tok> ScanAll(const String& sql) {
  std::vector<Tok> out;
  const char* P = sql.c_str();
  TSQLToken section = stUnknown;
  for (int guard = 0; guard < 1000; ++guard) {
    String tok;
    TSQLToken t = NextSQLToken(P, tok, section);
    if (IsSQLSectionToken(t)) section = t;
    out.emplace_back(t, tok);
    if (t == stEnd) break;
  }
  return out;
}

TEST(SQLScanTokens, TokenKindOrdinals) {
  EXPECT_EQ(stUnknown, 0);
  EXPECT_EQ(stTableName, 1);
  EXPECT_EQ(stSelect, 5);
  EXPECT_EQ(stForUpdate, 13);
  EXPECT_EQ(stEnd, 14);
  EXPECT_EQ(stNumber, 22);
  EXPECT_EQ(stComment, 24);
  EXPECT_EQ(stShow, 27);
  EXPECT_EQ(stJoin, 32);
}

struct ScanCase {
  const char* sql;
  std::vector<Tok> tokens;
};

TEST(SQLScanTokens, Sequences) {
  const ScanCase cases[] = {
      // A comment in front of FROM: "/*,b" is the comment, the closing "*/" a word.
      {"SELECT a /*,b*/ FROM t",
       {{stSelect, "SELECT"}, {stFieldName, "a"}, {stComment, "/*,b"}, {stFieldName, "*/"},
        {stFrom, "FROM"}, {stTableName, "t"}, {stEnd, ""}}},
      // A word directly in front of the comment belongs to the comment token.
      {"SELECT a/*,b*/ FROM t",
       {{stSelect, "SELECT"}, {stComment, "a/*,b"}, {stFieldName, "*/"}, {stFrom, "FROM"},
        {stTableName, "t"}, {stEnd, ""}}},
      {"// note\nFROM x",
       {{stComment, "// note"}, {stFrom, "FROM"}, {stTableName, "x"}, {stEnd, ""}}},
      {"WHERE a IS NOT NULL",
       {{stWhere, "WHERE"}, {stFieldName, "a"}, {stIsNotNull, "IS NOT NULL"}, {stEnd, ""}}},
      {"where a is  null", {{stWhere, "where"}, {stFieldName, "a"}, {stIsNull, "is null"}, {stEnd, ""}}},
      // IS that is not followed by [NOT] NULL is put back as a value.
      {"WHERE a IS b",
       {{stWhere, "WHERE"}, {stFieldName, "a"}, {stValue, "IS"}, {stFieldName, "b"}, {stEnd, ""}}},
      {"WHERE a IS NOT b",
       {{stWhere, "WHERE"}, {stFieldName, "a"}, {stValue, "IS"}, {stFieldName, "NOT"},
        {stFieldName, "b"}, {stEnd, ""}}},
      {"SELECT 'it''s', \"q\"\"x\"",
       {{stSelect, "SELECT"}, {stValue, "it's"}, {stValue, "q\"x"}, {stEnd, ""}}},
      {"SELECT `a``b`.c",
       {{stSelect, "SELECT"}, {stTableName, "a`b"}, {stFieldName, "c"}, {stEnd, ""}}},
      {"SELECT t.`c`", {{stSelect, "SELECT"}, {stTableName, "t"}, {stFieldName, "c"}, {stEnd, ""}}},
      {"order By a desc, b ASC",
       {{stOrderBy, "order By"}, {stFieldName, "a"}, {stDescending, "desc"}, {stFieldName, "b"},
        {stAscending, "ASC"}, {stEnd, ""}}},
      {"group by x having y union",
       {{stGroupBy, "group by"}, {stFieldName, "x"}, {stHaving, "having"}, {stFieldName, "y"},
        {stUnion, "union"}, {stEnd, ""}}},
      // GROUP and ORDER without BY are plain words.
      {"SELECT group, order",
       {{stSelect, "SELECT"}, {stFieldName, "group"}, {stFieldName, "order"}, {stEnd, ""}}},
      {"SELECT x FOR UPDATE",
       {{stSelect, "SELECT"}, {stFieldName, "x"}, {stForUpdate, "FOR UPDATE"}, {stEnd, ""}}},
      {"FOR x", {{stFor, "FOR"}, {stFieldName, "x"}, {stEnd, ""}}},
      {"SELECT DISTINCT * FROM t",
       {{stSelect, "SELECT"}, {stDistinct, "DISTINCT"}, {stAllFields, "*"}, {stFrom, "FROM"},
        {stTableName, "t"}, {stEnd, ""}}},
      {"WHERE n >= 10.5 AND m<>2 OR s LIKE 'x%'",
       {{stWhere, "WHERE"}, {stFieldName, "n"}, {stPredicate, ">="}, {stNumber, "10.5"},
        {stAnd, "AND"}, {stFieldName, "m<>2"}, {stOr, "OR"}, {stFieldName, "s"}, {stLike, "LIKE"},
        {stValue, "x%"}, {stEnd, ""}}},
      {"INSERT CREATE UPDATE SHOW JOIN PLAN NULL",
       {{stInsert, "INSERT"}, {stCreate, "CREATE"}, {stUpdate, "UPDATE"}, {stShow, "SHOW"},
        {stJoin, "JOIN"}, {stPlan, "PLAN"}, {stValue, "NULL"}, {stEnd, ""}}},
      // A quote inside a word: the quoted-string extraction gives nothing.
      {"WHERE x='1'", {{stWhere, "WHERE"}, {stValue, ""}, {stEnd, ""}}},
      // No closing quote: the quote is an ordinary character.
      {"SELECT 'abc", {{stSelect, "SELECT"}, {stFieldName, "'abc"}, {stEnd, ""}}},
      // Backslash escapes are not known to this scanner: the quote after it closes.
      {"SELECT 'a\\'", {{stSelect, "SELECT"}, {stValue, "a\\"}, {stEnd, ""}}},
      // "#" and "-- " are not comments here.
      {"-- c\nSELECT", {{stFieldName, "--"}, {stFieldName, "c"}, {stSelect, "SELECT"}, {stEnd, ""}}},
      {"SELECT TRIM(a, ')') x",
       {{stSelect, "SELECT"}, {stFunction, "TRIM"}, {stFieldName, "'"}, {stFieldName, "x"},
        {stEnd, ""}}},
      // An argument list that never closes runs to the end of the text.
      {"SELECT SUBSTRING(a FROM t", {{stSelect, "SELECT"}, {stFunction, "SUBSTRING"}, {stEnd, ""}}},
      {"SELECT żółw FROM t",
       {{stSelect, "SELECT"}, {stFieldName, "żółw"}, {stFrom, "FROM"}, {stTableName, "t"},
        {stEnd, ""}}},
      {"", {{stEnd, ""}}},
      {" ,;()\r\n", {{stEnd, ""}}},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(ScanAll(c.sql), c.tokens) << c.sql;
}

TEST(SQLScanTokens, PositionsAreUtf8BytesAndPutBackRestoresThem) {
  const String sql = "SELECT é IS x";
  const char* P = sql.c_str();
  String tok;
  EXPECT_EQ(NextSQLToken(P, tok, stUnknown), stSelect);
  EXPECT_EQ(P - sql.c_str(), 6);
  EXPECT_EQ(NextSQLToken(P, tok, stSelect), stFieldName);
  EXPECT_EQ(tok, "é");
  EXPECT_EQ(P - sql.c_str(), 9);  // 'é' is two bytes
  EXPECT_EQ(NextSQLToken(P, tok, stSelect), stValue);
  EXPECT_EQ(tok, "IS");
  EXPECT_EQ(P - sql.c_str(), 12);  // behind IS, not behind x
  EXPECT_EQ(NextSQLToken(P, tok, stSelect), stFieldName);
  EXPECT_EQ(tok, "x");
  EXPECT_EQ(NextSQLToken(P, tok, stSelect), stEnd);
  EXPECT_EQ(NextSQLToken(P, tok, stSelect), stEnd);  // stays at the end
}

TEST(SQLScanTokens, FunctionSkipStopsOnClosingParenthesis) {
  const String sql = "TRIM(a(b)c) d";
  const char* P = sql.c_str();
  String tok;
  EXPECT_EQ(NextSQLToken(P, tok, stSelect), stFunction);
  EXPECT_EQ(P - sql.c_str(), 10);
  EXPECT_EQ(*P, ')');
}

TEST(SQLScanTokens, LongRunsOfLookaheadWordsDoNotExhaustTheStack) {
  String sql;
  for (int i = 0; i < 200000; ++i) sql += "IS FOR GROUP ";
  std::vector<Tok> toks = ScanAll(sql.substr(0, 13 * 300));
  ASSERT_EQ(toks.size(), 901u);
  EXPECT_EQ(toks[0], Tok(stValue, "IS"));
  EXPECT_EQ(toks[1], Tok(stFor, "FOR"));
  EXPECT_EQ(toks[2], Tok(stFieldName, "GROUP"));
  EXPECT_EQ(GetTable(sql), "");
}

TEST(SQLScanTable, Statements) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t1, t2 WHERE x = 1", "`t1`"},
      {"SELECT a FROM db.t", "`db`.`t`"},
      {"SELECT a FROM `db`.`t` WHERE 1", "`db`.`t`"},
      {"select a from Orders where id=1", "`Orders`"},
      {"SELECT * FROM `a``b`", "`a``b`"},
      {"SELECT * FROM `my table` ORDER BY 1", "`my table`"},
      {"SELECT * FROM \"dq\"", "`dq`"},
      {"SELECT * FROM t;", "`t`"},
      {"SELECT * FROM täble", "`täble`"},
      {"SELECT a\r\nFROM\r\n  tbl\r\nWHERE b", "`tbl`"},
      {"SELECT a /*,b*/ FROM t", "`t`"},
      {"SELECT TRIM(name) FROM t", "`t`"},
      {"SELECT a, 'FROM x', `from` FROM t", "`t`"},
      {"SELECT * FROM t1 JOIN t2 ON t1.id = t2.id", "`t1`"},
      {"SELECT * FROM (SELECT a FROM t) x", ""},
      {"SELECT 1", ""},
      {"SHOW TABLES", ""},
      {"", ""},
      // Kept behaviour of the scanner: the closing "*/" swallows a FROM written
      // right behind it, and "TRIM (" with a blank never closes its list.
      {"SELECT a /*x*/FROM t", ""},
      {"SELECT TRIM (name) FROM t", ""},
  };
  for (const auto& [sql, table] : cases) EXPECT_EQ(GetTable(sql), table) << sql;
}

TEST(SQLScanTable, ShowStatements) {
  EXPECT_TRUE(GetShow("SHOW TABLES"));
  EXPECT_TRUE(GetShow("  show create table t"));
  EXPECT_FALSE(GetShow("SELECT 1"));
  EXPECT_FALSE(GetShow("SELECT 'SHOW', `show` FROM t"));
  EXPECT_FALSE(GetShow(""));
  EXPECT_EQ(GetTableNamePartFromSQL("SHOW COLUMNS FROM t"), "");
  EXPECT_EQ(GetTableNamePartFromSQL("SELECT * FROM x.y"), "`x`.`y`");
}

TEST(SQLScanParts, SelectWhereOrderBy) {
  EXPECT_EQ(GetSelectPartFromSQL("SELECT a, b FROM t WHERE x = 1"), "SELECT a b FROM t");
  EXPECT_EQ(GetSelectPartFromSQL("SELECT 1"), "SELECT 1");
  EXPECT_EQ(GetWherePartFromSQL("SELECT a FROM t WHERE x = 1 ORDER BY a"), "WHERE x = 1");
  EXPECT_EQ(GetWherePartFromSQL("SELECT a FROM t WHERE (x = 'y') GROUP BY a"), "WHERE x = y");
  EXPECT_EQ(GetWherePartFromSQL("SELECT a FROM t WHERE b IS NULL"), "WHERE b IS NULL");
  EXPECT_EQ(GetWherePartFromSQL("SELECT 1"), "");
  EXPECT_EQ(GetOrderByPartFromSQL("SELECT a FROM t WHERE c ORDER BY a DESC, b"), "ORDER BY a DESC b");
  EXPECT_EQ(GetOrderByPartFromSQL("SELECT a FROM t"), "");
}

TEST(SQLScanGetToken, CutsTokensOffTheFront) {
  struct Step {
    const char* token;
    const char* rest;
  };
  struct Case {
    const char* text;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"  abc, def  ", {{"abc", ", def  "}, {",", " def  "}, {"def", "  "}, {"", ""}}},
      {"'a\\'b' x", {{"'a\\'b'", " x"}, {"x", ""}}},
      {"''x", {{"''", "x"}}},
      {"x+1>=y", {{"x", "+1>=y"}, {"+", "1>=y"}, {"1", ">=y"}, {">", "=y"}}},
      {"ab\"cd\"", {{"ab", "\"cd\""}, {"\"cd\"", ""}}},
      {"\"open", {{"\"open", ""}}},
      {"`q`", {{"`", "q`"}}},
      {"\t\t", {{"", ""}}},
      {"", {{"", ""}}},
      {"naïve;", {{"naïve", ";"}}},
      {"'a\\\\' x", {{"'a\\\\'", " x"}, {"x", ""}}},  // an escaped backslash does not hide the quote
      {"'a''b' c", {{"'a''b'", " c"}}},                // a doubled quote is part of the string
  };
  for (const Case& c : cases) {
    String s = c.text;
    for (const Step& st : c.steps) {
      String tok = "junk";
      GetToken(s, tok);
      EXPECT_EQ(tok, st.token) << c.text;
      EXPECT_EQ(s, st.rest) << c.text;
    }
  }
}

TEST(SQLScanGetToken, BackslashEscapesAsTheSessionHasThem) {
  // 'C:\dir\' then , x
  for (const bool escapes : {true, false}) {
    String s = "'C:\\dir\\', x", tok;
    GetToken(s, tok, escapes);
    if (escapes) {
      EXPECT_EQ(tok, "'C:\\dir\\', x");  // the last quote is escaped: the string runs on
      EXPECT_EQ(s, "");
    } else {
      EXPECT_EQ(tok, "'C:\\dir\\'");
      EXPECT_EQ(s, ", x");
    }
  }
}

TEST(SQLScanHelpers, CompareBegin) {
  EXPECT_TRUE(CompareBegin("Select", "SELECT * FROM t"));
  EXPECT_TRUE(CompareBegin("SELECT * FROM t", "select"));
  EXPECT_TRUE(CompareBegin("", ""));
  EXPECT_FALSE(CompareBegin("", "x"));
  EXPECT_FALSE(CompareBegin("x", ""));
  EXPECT_FALSE(CompareBegin("Selext", "SELECT"));
  EXPECT_TRUE(CompareBegin("ÉTÉ", "ÉTÉ!"));
  EXPECT_FALSE(CompareBegin("été", "ÉTÉ"));  // only ASCII letters fold
}

String Members(int n) {
  String s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "m" + std::to_string(i);
  }
  return s;
}

TEST(SQLScanHelpers, GetNumFromSetMasks) {
  struct Case {
    String members, value;
    std::optional<UInt64> mask;
  };
  const Case cases[] = {
      {"a,b,c", "c,a", 5},
      {"a,b,c", "", 0},
      {"Red,Green", "green,RED", 3},
      {"a, b, c", " b ,c", 6},
      {"\"x,y\",z", "z", 2},
      {"\"x,y\",z", "\"x,y\"", 1},
      {"a,,b", "b", 4},
      {"a,b", "a,a", 1},  // a repeated member is still one bit
      {"a,A", "A", 2},    // exact case wins over a case-folded match
      {Members(40), "m32", 0x100000000ull},
      {Members(40), "m33", 0x200000000ull},
      {Members(40), "m1,m33", 0x200000002ull},
      {Members(64), "m63", 0x8000000000000000ull},
      {Members(64), "m0,m63", 0x8000000000000001ull},
      {Members(64), Members(64), 0xFFFFFFFFFFFFFFFFull},
      // The value cannot be given as a number: the caller writes it as text.
      {"a,b,c", "d", std::nullopt},
      {"a,b,c", "a,d", std::nullopt},
      {"", "a", std::nullopt},
      {"", "", std::nullopt},
      {"new york,paris", "paris", std::nullopt},
      {"a,b", "a b", std::nullopt},
      {Members(65), "m64", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetNumFromSet(c.members, c.value), c.mask) << c.members << " / " << c.value;
}

}  // namespace
}  // namespace tarn
