// The stored procedure's reading of a routine's parameter declarations,
// without a server: direction, name and field type from the declared type,
// as a table of cases.
#include <gtest/gtest.h>

#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables_StoredProc.h"
#include "framework/rtl/StrUtils.h"

using namespace tarn;

namespace {

// Each declaration goes through ParseParamStr on a component of its own, and the single parameter
// it leaves in Params is compared property by property with its row. Lines without a name or a
// type must leave the list empty. The second test takes the same component without a Database and
// expects both running it and naming a procedure to throw, with the component's name in front of
// the message.
TEST(StoredProcParams, DeclarationsGiveDirectionNameAndType) {
  struct Case {
    String Line;
    String Name;
    TParamType Kind;
    TFieldType Type;
    // Size takes the first number in the parentheses. The second lands in Precision for ftFloat,
    // so DECIMAL(10,2) gives 10, 2, 0, but in Scale for ftFMTBcd, where Precision repeats the
    // first: DECIMAL(30, 10) gives 30, 30, 10.
    Integer Size, Precision, Scale;
  };
  // An unknown type still yields a named parameter, unlike a missing type, which yields none.
  const std::vector<Case> cases = {
      {"IN `x` INT UNSIGNED", "x", ptInput, ftInteger, 0, 0, 0},
      {"  out d DOUBLE PRECISION ", "d", ptOutput, ftFloat, 0, 0, 0},
      {"INOUT `m` DECIMAL(10,2)", "m", ptInputOutput, ftFloat, 10, 2, 0},
      {"IN m15 NUMERIC(15,3)", "m15", ptInput, ftFloat, 15, 3, 0},
      // Wider than a double: the exact decimal with its precision and scale.
      {"IN w DECIMAL(30, 10)", "w", ptInput, ftFMTBcd, 30, 30, 10},
      {"IN w65 DEC(65) UNSIGNED ZEROFILL", "w65", ptInput, ftFMTBcd, 65, 65, 0},
      {"IN v VARCHAR(10000)", "v", ptInput, ftMemo, 10000, 0, 0},
      {"IN v8191 VARCHAR(8191)", "v8191", ptInput, ftString, 8191, 0, 0},
      {"IN n NATIONAL VARCHAR(5)", "n", ptInput, ftString, 5, 0, 0},
      {"IN c CHAR(3) BINARY", "c", ptInput, ftString, 3, 0, 0},
      {"IN b BINARY(4)", "b", ptInput, ftBytes, 4, 0, 0},
      {"OUT vb VARBINARY(10)", "vb", ptOutput, ftVarBytes, 10, 0, 0},
      {"IN ts TIMESTAMP", "ts", ptInput, ftDateTime, 0, 0, 0},
      {"IN dt DATETIME(6)", "dt", ptInput, ftDateTime, 6, 0, 0},
      {"IN dd DATE", "dd", ptInput, ftDate, 0, 0, 0},
      {"IN tm TIME", "tm", ptInput, ftTime, 0, 0, 0},
      {"IN big BIGINT UNSIGNED", "big", ptInput, ftLargeint, 0, 0, 0},
      {"IN bits BIT(8)", "bits", ptInput, ftLargeint, 8, 0, 0},
      {"IN y YEAR", "y", ptInput, ftSmallint, 0, 0, 0},
      {"IN t TINYINT(1)", "t", ptInput, ftSmallint, 1, 0, 0},
      {"IN mi MEDIUMINT", "mi", ptInput, ftInteger, 0, 0, 0},
      {"IN bo BOOLEAN", "bo", ptInput, ftBoolean, 0, 0, 0},
      {"IN e ENUM('a,b','c')", "e", ptInput, ftString, 0, 0, 0},
      {"IN tx TEXT", "tx", ptInput, ftMemo, 0, 0, 0},
      {"IN bl LONGBLOB", "bl", ptInput, ftBlob, 0, 0, 0},
      {"IN `a``b` INT", "a`b", ptInput, ftInteger, 0, 0, 0},
      // A function's parameter has no direction word.
      {"plain INT", "plain", ptInput, ftInteger, 0, 0, 0},
      // Types the table does not know stay untyped.
      {"IN s VARCHAR(5) CHARSET utf8mb4", "s", ptInput, ftUnknown, 5, 0, 0},
      {"IN p POINT", "p", ptInput, ftUnknown, 0, 0, 0},
      {"IN bad DECIMAL(10", "bad", ptInput, ftUnknown, 0, 0, 0},
      {"IN bad2 INT)(", "bad2", ptInput, ftUnknown, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TMySQLStoredProc sp;
    sp.ParseParamStr(c.Line);
    // A fatal check, because Items(0) below needs an element; a failure here ends the whole test,
    // so later rows do not run.
    ASSERT_EQ(sp.GetParamsCount(), 1) << c.Line;
    const TParam* p = sp.Params()->Items(0);
    EXPECT_EQ(p->Name(), c.Name) << c.Line;
    EXPECT_EQ(p->ParamType(), c.Kind) << c.Line;
    EXPECT_EQ(p->DataType(), c.Type) << c.Line;
    EXPECT_EQ(p->Size(), c.Size) << c.Line;
    EXPECT_EQ(p->Precision(), c.Precision) << c.Line;
    EXPECT_EQ(p->NumericScale(), c.Scale) << c.Line;
    // Only the outer blanks go: the second row keeps its lower-case "out" as written.
    EXPECT_EQ(p->NativeStr(), Trim(c.Line)) << c.Line;
  }
  // No name, or no type after the name: no parameter.
  for (const String line : {"", "INT", "IN onlyname", "OUT"}) {
    TMySQLStoredProc sp;
    sp.ParseParamStr(line);
    EXPECT_EQ(sp.GetParamsCount(), 0) << line;
  }
}

TEST(StoredProcParams, WithoutDatabaseOrNameNothingRuns) {
  TMySQLStoredProc sp;
  // The name is what appears in parentheses at the start of both messages.
  sp.SetName("SP");
  try {
    sp.ExecProc();
    // Records the missing exception without leaving the test, so the second call is still checked.
    ADD_FAILURE() << "no error";
  } catch (const EMySQLStoredProcError& e) {
    EXPECT_STREQ(e.what(), "(SP) property Database is not set!");
  }
  try {
    // The setter itself needs the Database, so callers must set that before the procedure name.
    sp.SetProcedureName("p");
    ADD_FAILURE() << "no error";
  } catch (const EMySQLStoredProcError& e) {
    EXPECT_STREQ(e.what(), "(SP) property Database is not set!");
  }
  EXPECT_FALSE(sp.CanModify());
}

}  // namespace
