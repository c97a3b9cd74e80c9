// Literals the library writes against the real server: a hostile value never
// changes its statement, whatever the session's SQL mode, character sets and
// collation, and however they were changed (by the program's statements, by
// a routine, by a text of several statements).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "framework/db/Params.h"
#include "framework/rtl/StringList.h"
#include "tests/support/EngineServer.h"
#include "tests/support/HexText.h"

using namespace tarn;
using tarn_test::MariadbValue;
using tarn_test::UpperHex;

namespace {

const char kUnusable[] = "cannot be used by the library; set it back";

class EngineLiterals : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // The login's utf8mb3_bin is no set's default collation.
    Exec("SET NAMES utf8mb4");
    Exec("DROP TABLE IF EXISTS t");
    Exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(100), note VARCHAR(20)) CHARACTER SET utf8mb4");
  }
  DBIResult Run(hDBIDb Handle, const String& SQL, TParams& Params) {
    hDBIStmt stmt = nullptr;
    EXPECT_EQ(Engine.QAlloc(Handle, qrylangSQL, stmt, ""), DBIERR_NONE) << Engine.MessageStatus();
    DBIResult r = Engine.QuerySetParams(stmt, &Params, SQL);
    if (r == DBIERR_NONE) r = Engine.QExec(stmt, nullptr);
    Engine.QFree(stmt);
    return r;
  }
  DBIResult Insert(hDBIDb Handle, int Id, const String& V) {
    TParams p;
    p.CreateParam(ftInteger, "id", ptInput)->SetValue(Variant::FromInteger(Id));
    TParam* v = p.CreateParam(ftString, "v", ptInput);
    v->SetValue(V);
    return Run(Handle, "INSERT INTO " + Qualified() + " (id, v) VALUES (:id, :v)", p);
  }
  String Qualified() const { return "`" + Schema() + "`.t"; }
  String Rows() { return MariadbValue("SELECT COUNT(*) FROM " + Qualified()); }
  String StoredHex(int Id) {
    return MariadbValue("SELECT HEX(v) FROM " + Qualified() + " WHERE id = " + std::to_string(Id));
  }
};

// The lead byte of a two-byte character in these sets, then a quote: escaped
// byte by byte, the backslash before the quote becomes the character's
// second byte and the quote ends the literal.
TEST_F(EngineLiterals, AMultiByteClientSetStopsTheLibraryNotTheProgram) {
  const String hostile = "\xE4\xB8\x81' ), (2, 'injected') -- ";
  for (const char* set : {"gbk", "big5", "sjis", "cp932"}) {
    for (const char* way : {"SET NAMES %s", "SET character_set_client = %s", "SET CHARACTER SET %s",
                            "SET CHARSET %s"}) {
      char sql[64];
      std::snprintf(sql, sizeof sql, way, set);
      SCOPED_TRACE(sql);
      Exec("DELETE FROM " + Qualified());
      // The program's own statement runs: it is how the program switches back.
      Exec(sql);
      EXPECT_NE(Insert(Db, 1, hostile), DBIERR_NONE);
      EXPECT_NE(Engine.MessageStatus().find(kUnusable), String::npos) << Engine.MessageStatus();
      EXPECT_NE(Engine.MessageStatus().find(set), String::npos) << Engine.MessageStatus();
      EXPECT_EQ(Rows(), "0");
      Exec("SET NAMES utf8mb4");
      ASSERT_EQ(Insert(Db, 1, hostile), DBIERR_NONE) << Engine.MessageStatus();
      EXPECT_EQ(Rows(), "1");
      EXPECT_EQ(StoredHex(1), UpperHex(hostile));
    }
  }
}

// The status flag stays set after a routine's own mode ended with it; the
// session's sql_mode is back to backslash escapes.
TEST_F(EngineLiterals, ARoutinesModeDoesNotOutliveIt) {
  Exec("DROP PROCEDURE IF EXISTS p");
  Exec("CREATE PROCEDURE p() SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  Exec("CALL p()");
  ASSERT_EQ(Value("SELECT LENGTH('a\\\\b')"), "3");
  const String hostile = "\\', 0x494E4A), (3, 0x41, 0x42)-- ";
  ASSERT_EQ(Insert(Db, 1, hostile), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Rows(), "1");
  EXPECT_EQ(StoredHex(1), UpperHex(hostile));
}

// A text that switches the mode before its parameter: the value's literal
// means the same under either mode.
TEST_F(EngineLiterals, ATextSwitchingTheModeBeforeItsParameter) {
  const String hostile = "x\\', note=0x70776E -- ";
  struct Case {
    const char* Mode;
  } cases[] = {{"NO_BACKSLASH_ESCAPES"}, {"ANSI_QUOTES"}, {"NO_BACKSLASH_ESCAPES,ANSI_QUOTES"}, {""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Mode);
    Exec("DELETE FROM " + Qualified());
    Exec("INSERT INTO " + Qualified() + " VALUES (1, 'a', 'clean')");
    TParams p;
    p.CreateParam(ftString, "v", ptInput)->SetValue(hostile);
    ASSERT_EQ(Run(Db, String("SET SESSION sql_mode = '") + k.Mode + "'; UPDATE " + Qualified() +
                          " SET v = :v WHERE id = 1",
                  p),
              DBIERR_NONE)
        << Engine.MessageStatus();
    EXPECT_EQ(StoredHex(1), UpperHex(hostile));
    EXPECT_EQ(MariadbValue("SELECT note FROM " + Qualified() + " WHERE id = 1"), "clean");
    Exec("SET SESSION sql_mode = DEFAULT");
  }
}

// Under a collation other than its set's default an introduced literal would
// not compare with the program's own literals (1267): the plain form is
// written for the session's mode, and refused in a text of several statements.
TEST_F(EngineLiterals, ANonDefaultCollationKeepsParametersComparable) {
  Exec("SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci");
  const String v = "a\\b";
  hDBIStmt stmt = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, stmt, ""), DBIERR_NONE);
  TParams p;
  p.CreateParam(ftString, "v", ptInput)->SetValue(v);
  ASSERT_EQ(Engine.QuerySetParams(stmt, &p,
                                  "SELECT CONCAT(:v LIKE 'a\\\\\\\\b', :v = 'a\\\\b', COALESCE(:v, 'x') = 'A\\\\B')"),
            DBIERR_NONE)
      << Engine.MessageStatus();
  hDBICur c = nullptr;
  ASSERT_EQ(Engine.QExec(stmt, &c), DBIERR_NONE) << Engine.MessageStatus();
  TBytes buf = Buffer(c);
  Engine.SetToBegin(c);
  ASSERT_EQ(Engine.GetNextRecord(c, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(TextField(c, buf, 1), "111");
  Engine.QFree(stmt);

  TParams q;
  q.CreateParam(ftString, "v", ptInput)->SetValue(v);
  EXPECT_NE(Run(Db, "SET @a = 1; SELECT :v", q), DBIERR_NONE);
  Exec("SET NAMES utf8mb4");
}

// The account without CONNECTION ADMIN runs init_connect at login, which the
// login's OK does not report.
TEST_F(EngineLiterals, ASetChosenByInitConnectIsTheSessions) {
  const std::string user = tarn_test::Server().empty_user;
  if (user.empty()) GTEST_SKIP() << "no empty-password account";
  Exec("SET GLOBAL init_connect = 'SET character_set_client = gbk'");
  struct TReset {
    ~TReset() { MariadbValue("SET GLOBAL init_connect = ''"); }
  } reset;
  hDBIDb other = ConnectAs({}, user, "");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Conn(other)->Handle()->Session().CharacterSetClient(), "gbk");
  EXPECT_NE(Insert(other, 1, "\xE4\xB8\x81' ), (2, 'x') -- "), DBIERR_NONE);
  EXPECT_NE(Engine.MessageStatus().find(kUnusable), String::npos) << Engine.MessageStatus();
  EXPECT_EQ(Rows(), "0");
}

// Catalog patterns go as plain literals for the session's mode: "\_" is an
// escaped underscore under either mode.
TEST_F(EngineLiterals, CatalogPatternsKeepTheirEscapes) {
  Exec("DROP TABLE IF EXISTS a_b");
  Exec("DROP TABLE IF EXISTS axb");
  Exec("CREATE TABLE a_b (i INT)");
  Exec("CREATE TABLE axb (i INT)");
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(mode);
    Exec(String("SET SESSION sql_mode = '") + mode + "'");
    TStringList list;
    // LIKE takes "\" as its escape under either mode.
    Conn()->TableList("a\\_b", false, &list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Strings(0), "a_b");
  }
  Exec("SET SESSION sql_mode = DEFAULT");
}

// A program that turned the server's tracking off, alone or with a change
// it then hides: the session is read again, its mode and sets before the
// library writes a literal, its sets before a result is read.
TEST_F(EngineLiterals, TrackingTurnedOffByTheProgramLeavesTheSessionRead) {
  Exec("DROP TABLE IF EXISTS a_b");
  Exec("DROP TABLE IF EXISTS axb");
  Exec("CREATE TABLE a_b (i INT)");
  Exec("CREATE TABLE axb (i INT)");
  Exec("INSERT INTO t (id, v) VALUES (1, 'caf\xC3\xA9')");
  for (const char* off : {"SET SESSION session_track_system_variables = ''",
                          "SET SESSION session_track_system_variables = 'autocommit'",
                          "SET SESSION session_track_state_change = OFF",
                          "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES', session_track_system_variables = ''"}) {
    SCOPED_TRACE(off);
    hDBIDb h = Connect();
    ASSERT_NE(h, nullptr);
    Exec(h, off);
    Exec(h, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    Exec(h, "SET character_set_results = latin1");
    TStringList list;
    Conn(h)->TableList("a\\_b", false, &list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Strings(0), "a_b");
    EXPECT_EQ(UpperHex(Value(h, "SELECT v FROM " + Qualified() + " WHERE id = 1")), "636166C3A9");
    // A set the library cannot escape in stops its statements, seen or not.
    const String hostile = "\xE4\xB8\x81' ), (3, 'injected') -- ";
    Exec(h, "SET character_set_client = gbk");
    EXPECT_NE(Insert(h, 2, hostile), DBIERR_NONE);
    EXPECT_NE(Engine.MessageStatus().find(kUnusable), String::npos) << Engine.MessageStatus();
    EXPECT_EQ(Rows(), "1");
  }
}

}  // namespace
