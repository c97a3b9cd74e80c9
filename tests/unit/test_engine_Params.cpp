// Parameter substitution on a cursor that never connects: how the text is
// rebuilt around the placeholders, and the literal of every kind of value.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/Params.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"

using namespace tarn;

namespace {

class ParamsText : public ::testing::Test {
 protected:
  ParamsText()
      : FConn(TConnectOptions{}),
        FCur(new TNativeDataSet(&FConn, FConn.Tables.get(), "", "", 0, 0, -1, nullptr, false, 25,
                                true, nullptr)) {
    // A client that never connects: the connection's literal writer.
    FConn.FHandle = std::make_unique<TMysqlClient>();
  }

  TParam* Add(const String& Name, const Variant& V, TFieldType Type = ftUnknown) {
    TParam* p = FParams.CreateParam(Type, Name, ptInput);
    p->SetValue(V);
    if (Type != ftUnknown) p->SetDataType(Type);
    return p;
  }
  String Sub(const String& SQL, bool NoBackslash = false) {
    bool depends = false;
    return FCur->SubstituteParams(&FParams, SQL, FConn.FHandle->Literals(), NoBackslash, depends);
  }

  TNativeConnect FConn;
  std::unique_ptr<TNativeDataSet> FCur;
  TParams FParams;
};

}  // namespace

TEST_F(ParamsText, PlaceholdersAndTheRebuiltText) {
  Add("a", Variant::FromInteger(5));
  Add("b", "x'y");
  Add("Long Name", "z");
  struct TCase {
    const char* SQL;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"SELECT * FROM t WHERE a = :a AND b = :b", "SELECT * FROM t WHERE a = 5 AND b = 'x''y'"},
      {"SELECT :A,:b", "SELECT 5,'x''y'"},                                   // names ignore case
      {"SELECT '10:30', \"a:b\" , :a", "SELECT '10:30', \"a:b\" , 5"},        // quotes keep colons
      {"SELECT a::b, @v := 1", "SELECT a:b, @v = 1"},                         // :: and :=
      {"SELECT :\"Long Name\", :'a'", "SELECT 'z', 5"},                      // quoted names
      {"SELECT  a ,\t\tb\n  FROM  t", "SELECT a , b\n FROM t"},               // runs of blanks
      {"SELECT :missing + 1", "SELECT  + 1"},                                 // unknown name left out
      {"SELECT ?", "SELECT ?"},                                               // the other kind stays
      // Identifiers and comments are the user's text, blanks and colons included.
      {"SELECT `a  b`, `t:a`, `x``:a` FROM t", "SELECT `a  b`, `t:a`, `x``:a` FROM t"},
      {"SELECT :a -- a :b  comment\n, :a", "SELECT 5 -- a :b  comment\n, 5"},
      {"SELECT /* :b  */ :a # :b", "SELECT /* :b  */ 5 # :b"},
      // What a versioned comment holds is SQL the server runs.
      {"SELECT /*!50000 :a */ 1", "SELECT /*!50000 5 */ 1"},
      {"SELECT /*M!100100 :a */ 1", "SELECT /*M!100100 5 */ 1"},
      {"SELECT 1 --\x01:b\n:a", "SELECT 1 --\x01:b\n5"},  // "--" and a control character
      {"SELECT x FROM t WHERE y : b", "SELECT x FROM t WHERE y : b"},  // no name right behind the colon
  };
  for (const auto& k : cases) EXPECT_EQ(Sub(k.SQL), k.Expected) << k.SQL;
}

TEST_F(ParamsText, QuestionMarksTakeTheParametersInOrder) {
  Add("first", Variant::FromInteger(1));
  Add("second", "two");
  FCur->FParamsPlaceholderKind = mppkQuestionMark;
  EXPECT_EQ(Sub("INSERT INTO t VALUES (?, ?, ':x', :y)"), "INSERT INTO t VALUES (1, 'two', ':x', :y)");
  // A third one is beyond the list: the list's own index error.
  EXPECT_THROW(Sub("SELECT ?, ?, ?"), EListError);
}

TEST_F(ParamsText, TheLiteralOfEveryKindOfValue) {
  struct TCase {
    const char* Name;
    Variant Value;
    TFieldType Type;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"null", Null(), ftUnknown, "NULL"},
      {"empty", Variant(), ftUnknown, "NULL"},
      {"smallint", Variant::FromSmallInt(-32768), ftUnknown, "-32768"},
      {"byte", Variant::FromByte(255), ftUnknown, "255"},
      {"integer", Variant::FromInteger(2147483647), ftUnknown, "2147483647"},
      // Every integer is a number: LIMIT :n works with a 64-bit value too.
      {"int64", Variant::FromInt64(-9007199254740993), ftUnknown, "-9007199254740993"},
      {"uint64", Variant::FromUInt64(18446744073709551615ull), ftUnknown, "18446744073709551615"},
      {"word", Variant::FromWord(65535), ftUnknown, "65535"},
      {"double", Variant::FromDouble(0.1), ftUnknown, "0.1"},
      {"big double", Variant::FromDouble(1.5e20), ftUnknown, "1.5E20"},
      {"single", Variant::FromSingle(0.5f), ftUnknown, "0.5"},
      // The whole scaled amount, not a 15-digit double.
      {"currency", Variant::FromCurrency(Currency::FromInt64Scaled(9223372036854775807)), ftUnknown,
       "922337203685477.5807"},
      {"negative currency", Variant::FromCurrency(Currency::FromInt64Scaled(-12345)), ftUnknown, "-1.2345"},
      {"whole currency", Variant::FromCurrency(Currency::FromInt64Scaled(70000)), ftUnknown, "7"},
      {"date", Variant::FromDateTime(EncodeDate(2024, 2, 29)), ftDate, "'2024-02-29'"},
      {"time", Variant::FromDateTime(EncodeTime(13, 45, 30, 0)), ftTime, "'13:45:30'"},
      {"time ms", Variant::FromDateTime(EncodeTime(13, 45, 30, 250)), ftTime, "'13:45:30.250'"},
      {"datetime", Variant::FromDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0)), ftDateTime,
       "'1999-12-31 23:59:59'"},
      {"datetime ms", Variant::FromDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 500)),
       ftDateTime, "'1999-12-31 23:59:59.500'"},
      {"date of no kind", Variant::FromDateTime(EncodeDate(2001, 1, 2) + EncodeTime(3, 4, 5, 0)), ftUnknown,
       "'2001-01-02 03:04:05'"},
      // An exact decimal in its text: a number literal of every digit.
      {"fmtbcd", "-1234567890123456789.123456789", ftFMTBcd, "-1234567890123456789.123456789"},
      {"bcd", "0012.50", ftBCD, "12.5"},
      {"true", Variant::FromBoolean(true), ftUnknown, "'Y'"},
      {"false", Variant::FromBoolean(false), ftUnknown, "'N'"},
      // Not connected: the forms of current servers.
      {"bytes", Variant::FromBytes({0x00, 0x01, 0xFF, 0x27}), ftUnknown, "x'0001FF27'"},
      {"blob text", "AB", ftBlob, "x'4142'"},
      {"quote", "O'Brien \"x\"", ftString, "'O''Brien \"x\"'"},
      // A backslash: the text's bytes, which read alike under every mode.
      {"text", "O'Brien \\ \"x\"", ftString, "_utf8mb4 X'4F27427269656E205C20227822'"},
      {"multi-byte", "\xC3\xA4\xE2\x82\xAC", ftString, "'\xC3\xA4\xE2\x82\xAC'"},
  };
  for (const auto& k : cases) {
    FParams.Clear();
    Add("p", k.Value, k.Type);
    EXPECT_EQ(Sub("SELECT :p"), String("SELECT ") + k.Expected) << k.Name;
  }
}

TEST_F(ParamsText, ATextWithABackslashIsTheSameForEitherMode) {
  Add("p", String("a'b\\c\0d", 7));
  EXPECT_EQ(Sub("SELECT :p"), String("SELECT _utf8mb4 X'6127625C630064'"));
  EXPECT_EQ(Sub("SELECT :p", true), String("SELECT _utf8mb4 X'6127625C630064'"));
}

TEST_F(ParamsText, StringsEndAsTheSessionsEscapingModeReadsThem) {
  Add("a", Variant::FromInteger(5));
  // Under NO_BACKSLASH_ESCAPES the string is C:\dir\ and the marker is outside it.
  EXPECT_EQ(Sub("SELECT 'C:\\dir\\', :a", true), "SELECT 'C:\\dir\\', 5");
  // With backslash escapes the last quote is escaped: all of it is one string.
  EXPECT_EQ(Sub("SELECT 'C:\\dir\\', :a", false), "SELECT 'C:\\dir\\', :a");
  EXPECT_EQ(Sub("SELECT 'a\\\\', :a", false), "SELECT 'a\\\\', 5");
}

TEST_F(ParamsText, TheEngineCallStoresTheTextOnTheStatement) {
  Add("a", Variant::FromInteger(7));
  TMySQLEngine engine(nullptr, nullptr);
  EXPECT_EQ(engine.QuerySetParams(FCur.get(), &FParams, "SELECT :a"), DBIERR_NONE);
  EXPECT_EQ(FCur->SQLQuery, "SELECT 7");
  EXPECT_EQ(engine.QuerySetParams(nullptr, &FParams, "SELECT :a"), DBIERR_INVALIDPARAM);
  FCur->FParamsPlaceholderKind = mppkQuestionMark;
  EXPECT_THROW(engine.QuerySetParams(FCur.get(), &FParams, "SELECT ?, ?"), EListError);
}
