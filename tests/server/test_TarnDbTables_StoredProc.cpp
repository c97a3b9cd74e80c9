// The stored procedure component against the real server: parameters read
// from routine definitions, calls with IN, OUT and INOUT values of many
// types, prepared and unprepared and repeated, functions opened as one
// row, several result sets, a call without a result set opened, a
// schema-qualified name, the chosen result set prepared and unprepared, a
// call asked to fetch on demand, and the errors. Set-up and checks on the
// server go through the server's own client.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_StoredProc.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;
using tarn_test::Server;

namespace {

class StoredProcServer : public tarn_test::DatasetServerFixture {
 protected:
  static void SetUpTestSuite() {
    DatasetServerFixture::SetUpTestSuite();
    if (!Server().available || Schema().empty()) return;
    // Bodies with several statements need another delimiter in the server's client.
    Sql("CREATE TABLE log (v INT);\nDELIMITER //\n"
        "CREATE PROCEDURE p_all(IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(30,10), IN d DATETIME,"
        " OUT e VARBINARY(8), IN f BIGINT UNSIGNED, OUT g BIGINT UNSIGNED, INOUT h DOUBLE, OUT i DATE,"
        " IN j TEXT, OUT k BOOLEAN)"
        " BEGIN SET b = CONCAT(j, '=', a), c = c * 2, e = UNHEX('00FF10'), g = f, h = h + 0.5, i = DATE(d),"
        " k = a > 0; END//\n"
        "CREATE PROCEDURE p_multi(IN n INT) BEGIN SELECT n AS x; SELECT n + 1 AS y, n + 2 AS z; END//\n"
        "CREATE PROCEDURE p_rows(IN n INT, OUT total INT) BEGIN"
        " WITH RECURSIVE s (v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < n) SELECT v FROM s;"
        " SET total = n * (n + 1) / 2; END//\n"
        "DELIMITER ;\n"
        "CREATE PROCEDURE p_none(IN v INT) INSERT INTO log VALUES (v);"
        "CREATE PROCEDURE p_bin(IN x VARBINARY(8), IN t VARCHAR(8), OUT h VARCHAR(40))"
        " SET h = CONCAT(HEX(x), ' ', HEX(t));"
        "CREATE PROCEDURE `p``q`() SELECT 'quoted' AS w;"
        "CREATE FUNCTION f_add(a INT, b INT) RETURNS INT DETERMINISTIC RETURN a + b;"
        "CREATE FUNCTION f_text(s VARCHAR(20)) RETURNS VARCHAR(40) DETERMINISTIC RETURN CONCAT(s, '!');");
  }
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sp = std::make_unique<TMySQLStoredProc>();
    Sp->SetName("SP");
    Sp->SetDatabase(Db.get());
  }
  void TearDown() override {
    Sp.reset();
    DatasetServerFixture::TearDown();
  }

  static std::string Hex(const TBytes& B) { return DatasetServerFixture::Hex(std::string(B.begin(), B.end())); }

  // The open dataset's rows, fields as name=value, rows separated by ';'.
  static String Rows(TDataSet& D) {
    String s;
    for (D.First(); !D.Eof(); D.Next()) {
      if (!s.empty()) s += ';';
      for (Integer i = 0; i < D.Fields()->Count(); ++i)
        s += (i > 0 ? " " : "") + D.Fields()->Fields(i)->FieldName() + "=" + D.Fields()->Fields(i)->AsString();
    }
    return s;
  }

  // The IN and INOUT values of p_all for A.
  void FillAll(Integer A) {
    Sp->ParamByName("a")->SetAsInteger(A);
    Sp->ParamByName("c")->SetAsFMTBCD(StrToBcd("12345678901234567890.1234567891"));
    Sp->ParamByName("d")->SetAsDateTime(EncodeDateTime(2024, 2, 29, 13, 45, 0, 0));
    Sp->ParamByName("f")->SetValue(Variant::FromUInt64(18446744073709551615ULL));
    Sp->ParamByName("h")->SetAsFloat(1.25);
    Sp->ParamByName("j")->SetAsString("h\xC3\xA9llo");
  }
  // The OUT and INOUT values of p_all after a call with A.
  void CheckAll(Integer A) {
    EXPECT_EQ(Sp->ParamByName("b")->AsString(), "h\xC3\xA9llo=" + std::to_string(A));
    EXPECT_EQ(Sp->ParamByName("c")->DataType(), ftFMTBcd);
    EXPECT_EQ(BcdToStr(Sp->ParamByName("c")->AsFMTBCD()), "24691357802469135780.2469135782");
    EXPECT_EQ(Hex(Sp->ParamByName("e")->AsBytes()), "00FF10");
    EXPECT_EQ(Sp->ParamByName("e")->DataType(), ftVarBytes);
    EXPECT_EQ(Sp->ParamByName("g")->Value().AsUInt64(), 18446744073709551615ULL);
    EXPECT_EQ(Sp->ParamByName("g")->DataType(), ftLargeint);
    EXPECT_DOUBLE_EQ(Sp->ParamByName("h")->AsFloat(), 1.75);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", Sp->ParamByName("i")->AsDateTime()), "2024-02-29");
    EXPECT_EQ(Sp->ParamByName("k")->DataType(), ftBoolean);
    EXPECT_EQ(Sp->ParamByName("k")->AsBoolean(), A > 0);
  }

  std::unique_ptr<TMySQLStoredProc> Sp;
};

TEST_F(StoredProcServer, ParamsComeFromTheRoutineDefinition) {
  Sp->SetProcedureName("p_all");
  struct Expect {
    String Name;
    TParamType Kind;
    TFieldType Type;
  };
  const std::vector<Expect> expected = {
      {"a", ptInput, ftInteger},         {"b", ptOutput, ftWideString},  {"c", ptInputOutput, ftFMTBcd},
      {"d", ptInput, ftDateTime},        {"e", ptOutput, ftVarBytes},    {"f", ptInput, ftLargeint},
      {"g", ptOutput, ftLargeint},       {"h", ptInputOutput, ftFloat},  {"i", ptOutput, ftDate},
      {"j", ptInput, ftWideMemo},        {"k", ptOutput, ftBoolean},
  };
  ASSERT_EQ(Sp->GetParamsCount(), static_cast<Integer>(expected.size()));
  for (size_t n = 0; n < expected.size(); ++n) {
    const TParam* p = Sp->Params()->Items(static_cast<Integer>(n));
    EXPECT_EQ(p->Name(), expected[n].Name);
    EXPECT_EQ(p->ParamType(), expected[n].Kind) << p->Name();
    EXPECT_EQ(p->DataType(), expected[n].Type) << p->Name();
  }
  EXPECT_EQ(Sp->ParamByName("c")->Precision(), 30);
  EXPECT_EQ(Sp->ParamByName("c")->NumericScale(), 10);
  EXPECT_EQ(Sp->ParamByName("c")->NativeStr(), "INOUT c DECIMAL(30,10)");
  EXPECT_EQ(Sp->GetCallStatement(),
            "CALL `p_all`(@`p_all_a`,@`p_all_b`,@`p_all_c`,@`p_all_d`,@`p_all_e`,@`p_all_f`,@`p_all_g`,"
            "@`p_all_h`,@`p_all_i`,@`p_all_j`,@`p_all_k`)");
  EXPECT_EQ(Sp->GetPreparedCallStatement(),
            "CALL `p_all`(?,@`p_all_b`,@`p_all_c`,?,@`p_all_e`,?,@`p_all_g`,@`p_all_h`,@`p_all_i`,?,@`p_all_k`)");
  // A function's parameters have no direction word; the statement is a SELECT.
  Sp->SetRoutineType(rtFunction);
  Sp->SetProcedureName("f_add");
  ASSERT_EQ(Sp->GetParamsCount(), 2);
  EXPECT_EQ(Sp->ParamByName("b")->ParamType(), ptInput);
  EXPECT_EQ(Sp->GetCallStatement(), "SELECT `f_add`(@`f_add_a`,@`f_add_b`)");
  EXPECT_EQ(Sp->GetPreparedCallStatement(), "SELECT `f_add`(?,?)");
  // No parameters: empty parentheses; back-quotes doubled.
  Sp->SetRoutineType(rtProcedure);
  Sp->SetProcedureName("p`q");
  EXPECT_EQ(Sp->GetParamsCount(), 0);
  EXPECT_EQ(Sp->GetCallStatement(), "CALL `p``q`()");
}

// Names as the SQL lexer reads them: blanks, quotes, back-quotes, commas and
// parentheses inside quoted names; comments and quoted texts between them.
TEST_F(StoredProcServer, ParameterNamesHoldAnyCharacter) {
  // Through the library, which keeps the comments.
  NewQuery("CREATE OR REPLACE PROCEDURE p_names(IN `p sp ace` INT, OUT `q'uo``te, x` VARCHAR(20)"
           " /* a, ) comment */, INOUT `a(b` INT -- b, c\n, IN `c\"d` ENUM('x,y', 'z'))"
           " SET `q'uo``te, x` = CONCAT(`p sp ace`, '-', `a(b`), `a(b` = `a(b` + 1")
      ->ExecSQL();
  Sp->SetProcedureName("p_names");
  struct Expect {
    String Name;
    TParamType Kind;
    TFieldType Type;
  };
  const std::vector<Expect> expected = {
      {"p sp ace", ptInput, ftInteger},
      {"q'uo`te, x", ptOutput, ftWideString},
      {"a(b", ptInputOutput, ftInteger},
      {"c\"d", ptInput, ftString},
  };
  ASSERT_EQ(Sp->GetParamsCount(), static_cast<Integer>(expected.size()));
  for (size_t n = 0; n < expected.size(); ++n) {
    const TParam* p = Sp->Params()->Items(static_cast<Integer>(n));
    EXPECT_EQ(p->Name(), expected[n].Name);
    EXPECT_EQ(p->ParamType(), expected[n].Kind) << p->Name();
    EXPECT_EQ(p->DataType(), expected[n].Type) << p->Name();
  }
  Sp->ParamByName("p sp ace")->SetAsInteger(4);
  Sp->ParamByName("a(b")->SetAsInteger(9);
  Sp->ParamByName("c\"d")->SetAsString("x,y");
  Sp->ExecProc();
  EXPECT_EQ(Sp->ParamByName("q'uo`te, x")->AsString(), "4-9");
  EXPECT_EQ(Sp->ParamByName("a(b")->AsInteger(), 10);
}

TEST_F(StoredProcServer, ExecProcPassesEveryDirectionUnpreparedAndPrepared) {
  Sp->SetProcedureName("p_all");
  FillAll(5);
  Sp->ExecProc();
  CheckAll(5);
  // Again with a new IN value: it reaches the server.
  FillAll(-3);
  Sp->ExecProc();
  CheckAll(-3);
  EXPECT_EQ(Sp->Handle(), nullptr);

  // Prepared: IN values bound, the others through their variables, each time.
  Sp->Prepare();
  ASSERT_TRUE(Sp->Prepared());
  FillAll(7);
  Sp->ExecProc();
  CheckAll(7);
  FillAll(0);
  Sp->ExecProc();
  CheckAll(0);
  // A NULL IN value goes as NULL.
  Sp->ParamByName("j")->Clear();
  Sp->ExecProc();
  EXPECT_TRUE(Sp->ParamByName("b")->IsNull());
  Sp->UnPrepare();
  EXPECT_EQ(Sp->Handle(), nullptr);
  EXPECT_EQ(Db->RefCount(), 0);
}

TEST_F(StoredProcServer, OutValuesThroughALatin1Connection) {
  Db->SetConnectionCharacterSet("latin1");
  Sp->SetProcedureName("p_all");
  EXPECT_EQ(Sp->ParamByName("b")->DataType(), ftString);
  FillAll(2);
  Sp->ExecProc();
  CheckAll(2);
}

TEST_F(StoredProcServer, BytesAndTextReachTheServerWhole) {
  for (const char* charset : {"utf8mb4", "latin1"}) {
    Db->Close();
    Db->SetConnectionCharacterSet(charset);
    Sp->SetProcedureName("");
    Sp->SetProcedureName("p_bin");
    ASSERT_EQ(Sp->ParamByName("x")->DataType(), ftVarBytes);
    for (bool prepared : {false, true}) {
      if (prepared) Sp->Prepare();
      Sp->ParamByName("x")->SetAsBytes(TBytes{0x00, 0xFF, 0xC3, 0x27, 0x5C});
      Sp->ParamByName("x")->SetDataType(ftVarBytes);
      Sp->ParamByName("t")->SetAsString("\xC3\xA9'\\");
      Sp->ExecProc();
      // The text arrives as the same characters (the schema's UTF-8 in the
      // routine) whatever the connection's character set.
      EXPECT_EQ(Sp->ParamByName("h")->AsString(), "00FFC3275C C3A9275C") << charset << " prepared " << prepared;
      if (prepared) Sp->UnPrepare();
    }
  }
}

TEST_F(StoredProcServer, FunctionsOpenAsOneRow) {
  Sp->SetRoutineType(rtFunction);
  Sp->SetProcedureName("f_add");
  Sp->ParamByName("a")->SetAsInteger(2);
  Sp->ParamByName("b")->SetAsInteger(40);
  Sp->Open();
  EXPECT_EQ(Sp->RecordCount(), 1);
  EXPECT_EQ(Sp->Fields()->Fields(0)->AsInteger(), 42);
  EXPECT_FALSE(Sp->CanModify());
  Sp->Close();
  Sp->Prepare();
  Sp->ParamByName("b")->SetAsInteger(5);
  Sp->Open();
  EXPECT_EQ(Sp->Fields()->Fields(0)->AsInteger(), 7);
  Sp->Close();
  Sp->UnPrepare();

  Sp->SetProcedureName("f_text");
  Sp->ParamByName("s")->SetAsString("it's");
  Sp->Open();
  EXPECT_EQ(Sp->Fields()->Fields(0)->AsString(), "it's!");
  Sp->Close();
  // Schema-qualified, quoted part by part.
  Sp->SetProcedureName(Schema() + ".f_add");
  EXPECT_EQ(Sp->GetPreparedCallStatement(), "SELECT `" + Schema() + "`.`f_add`(?,?)");
  Sp->ParamByName("a")->SetAsInteger(1);
  Sp->ParamByName("b")->SetAsInteger(1);
  Sp->Open();
  EXPECT_EQ(Sp->Fields()->Fields(0)->AsInteger(), 2);
}

TEST_F(StoredProcServer, ResultSetsAndOpenAfterExecProc) {
  Sp->SetProcedureName("p_multi");
  Sp->ParamByName("n")->SetAsInteger(10);
  Sp->Open();
  ASSERT_EQ(Sp->Fields()->Count(), 1);
  EXPECT_EQ(Sp->FieldByName("x")->AsInteger(), 10);
  Sp->SetMultiResultsetNo(1);
  Sp->Open();
  ASSERT_EQ(Sp->Fields()->Count(), 2);
  EXPECT_EQ(Sp->FieldByName("z")->AsInteger(), 12);
  Sp->Close();
  // ExecProc reads and drops both; a later Open runs the call anew.
  Sp->ParamByName("n")->SetAsInteger(20);
  Sp->ExecProc();
  Sp->ParamByName("n")->SetAsInteger(30);
  Sp->Open();
  EXPECT_EQ(Sp->FieldByName("y")->AsInteger(), 31);
  Sp->Close();
  EXPECT_EQ(Sp->Handle(), nullptr);
  // The connection is in step for the next command.
  Sp->SetMultiResultsetNo(0);
  Sp->SetProcedureName("p`q");
  Sp->Open();
  EXPECT_EQ(Sp->FieldByName("w")->AsString(), "quoted");
}

TEST_F(StoredProcServer, TheChosenResultSetIsTheSamePreparedOrNot) {
  Sp->SetProcedureName("p_multi");
  // p_multi(n) gives x = n, then y = n + 1 and z = n + 2.
  const std::vector<String> expected = {"x=10", "y=11 z=12"};
  for (Integer no : {1, 0, 1, 2}) {
    Sp->SetMultiResultsetNo(no);
    for (bool prepared : {false, true}) {
      if (prepared) Sp->Prepare();
      Sp->ParamByName("n")->SetAsInteger(10);
      if (no < 2) {
        Sp->Open();
        EXPECT_EQ(Rows(*Sp), expected[static_cast<size_t>(no)]) << "result set " << no << " prepared " << prepared;
        EXPECT_EQ(Sp->GetAvailableResultsetCount(), 2) << "result set " << no << " prepared " << prepared;
        Sp->Close();
      } else {
        EXPECT_THROW(Sp->Open(), ENoResultSet) << "prepared " << prepared;
      }
      if (prepared) {
        // Executed again with another value: the same result set, new values.
        Sp->ParamByName("n")->SetAsInteger(20);
        if (no == 1) {
          Sp->Open();
          EXPECT_EQ(Rows(*Sp), "y=21 z=22");
          Sp->Close();
        }
        Sp->UnPrepare();
      }
    }
  }
  // The connection is in step after every one of them.
  Sp->SetMultiResultsetNo(0);
  Sp->SetProcedureName("p`q");
  Sp->Open();
  EXPECT_EQ(Rows(*Sp), "w=quoted");
}

TEST_F(StoredProcServer, ACallAskedToFetchOnDemandKeepsItsValues) {
  // Rows in blocks of two would come over a connection of the cursor's own,
  // where the call's session variables do not exist.
  Sp->Options()->SetFetchOnDemand(true);
  Sp->Options()->SetFetchRows(2);
  Sp->SetProcedureName("p_rows");
  Sp->ParamByName("n")->SetAsInteger(4);
  Sp->Open();
  EXPECT_EQ(Rows(*Sp), "v=1;v=2;v=3;v=4");
  EXPECT_EQ(Sp->ParamByName("total")->AsInteger(), 10);
  // Asked again while open: a refresh runs the call where its values are.
  Sp->Options()->SetFetchOnDemand(true);
  Sp->Refresh();
  EXPECT_EQ(Rows(*Sp), "v=1;v=2;v=3;v=4");
  Sp->Close();
  Sp->Prepare();
  Sp->ParamByName("n")->SetAsInteger(3);
  Sp->Open();
  EXPECT_EQ(Rows(*Sp), "v=1;v=2;v=3");
  EXPECT_EQ(Sp->ParamByName("total")->AsInteger(), 6);
  Sp->Close();
  Sp->UnPrepare();
  Sp->ParamByName("n")->SetAsInteger(5);
  Sp->ExecProc();
  EXPECT_EQ(Sp->ParamByName("total")->AsInteger(), 15);
}

TEST_F(StoredProcServer, OpeningACallWithoutResultFreesItsStatement) {
  Sp->SetProcedureName("p_none");
  Sp->ParamByName("v")->SetAsInteger(11);
  EXPECT_THROW(Sp->Open(), ENoResultSet);
  EXPECT_EQ(Sp->Handle(), nullptr);
  EXPECT_FALSE(Sp->Active());
  EXPECT_EQ(Db->RefCount(), 0);
  Sp->ParamByName("v")->SetAsInteger(12);
  Sp->ExecProc();
  EXPECT_EQ(Sp->RowsAffected(), 1);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY v) FROM log"), "11,12");
  Sql("DELETE FROM log");
}

TEST_F(StoredProcServer, Errors) {
  try {
    Sp->SetProcedureName("no_such_proc");
    ADD_FAILURE() << "no error";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_NE(String(e.what()).find("no_such_proc"), String::npos) << e.what();
  }
  Sp->SetProcedureName("");
  EXPECT_EQ(Sp->GetParamsCount(), 0);
  try {
    Sp->ExecProc();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "SP: Procedure name is empty");
  }
  // A server error of the call itself.
  Sp->SetProcedureName("p_multi");
  Sql("DROP PROCEDURE IF EXISTS p_gone; CREATE PROCEDURE p_gone() SELECT * FROM no_such_table");
  Sp->SetProcedureName("p_gone");
  EXPECT_THROW(Sp->ExecProc(), EMySQLDatabaseError);
  EXPECT_EQ(Sp->Handle(), nullptr);
  EXPECT_EQ(Db->RefCount(), 0);
  // Refused on an open dataset.
  Sp->SetProcedureName("p_multi");
  Sp->Open();
  EXPECT_THROW(Sp->ExecProc(), EDatabaseError);
  EXPECT_THROW(Sp->SetRoutineType(rtFunction), EDatabaseError);
}

}  // namespace
