// Parameter substitution against the real server: every kind of value is
// stored as given (also under a decimal-comma locale), and a value made of
// quotes, backslashes, a NUL byte and multi-byte characters never changes
// the statement, with backslash escapes on and off, on the main connection
// and on a fetch-on-demand copy whose mode differs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/Params.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/EngineServer.h"
#include "tests/support/HexText.h"

using namespace tarn;
using tarn_test::MariadbValue;
using tarn_test::UpperHex;

namespace {

// Sets a locale for one scope (skipped when it is not installed).
class TLocaleScope {
 public:
  explicit TLocaleScope(const char* Name) : FSaved(std::setlocale(LC_ALL, nullptr)) {
    FOk = std::setlocale(LC_ALL, Name) != nullptr;
  }
  ~TLocaleScope() { std::setlocale(LC_ALL, FSaved.c_str()); }
  bool Ok() const { return FOk; }

 private:
  std::string FSaved;
  bool FOk = false;
};

class EngineParams : public tarn_test::EngineServerFixture {
 protected:
  // Runs SQL with the parameters substituted on Handle; the status of the run.
  DBIResult Run(hDBIDb Handle, const String& SQL, TParams& Params) {
    hDBIStmt stmt = nullptr;
    EXPECT_EQ(Engine.QAlloc(Handle, qrylangSQL, stmt, ""), DBIERR_NONE) << Engine.MessageStatus();
    EXPECT_EQ(Engine.QuerySetParams(stmt, &Params, SQL), DBIERR_NONE) << Engine.MessageStatus();
    const DBIResult r = Engine.QExec(stmt, nullptr);
    Engine.QFree(stmt);
    return r;
  }
  static TParam* Add(TParams& P, const String& Name, const Variant& V, TFieldType Type = ftUnknown) {
    TParam* p = P.CreateParam(Type, Name, ptInput);
    p->SetValue(V);
    if (Type != ftUnknown) p->SetDataType(Type);
    return p;
  }
  String Qualified(const String& Table) const { return "`" + Schema() + "`." + Table; }

  void StoreEveryKind(int Id) {
    TParams p;
    Add(p, "id", Variant::FromInteger(Id));
    Add(p, "i", Variant::FromInt64(-9007199254740993));
    Add(p, "u", Variant::FromUInt64(18446744073709551615ull));
    Add(p, "d", Variant::FromDouble(1234.5));
    Add(p, "c", Variant::FromCurrency(Currency::FromInt64Scaled(9223372036854775807)));
    Add(p, "dt", Variant::FromDateTime(EncodeDate(2024, 2, 29)), ftDate);
    Add(p, "tm", Variant::FromDateTime(EncodeTime(13, 45, 30, 250)), ftTime);
    Add(p, "ts", Variant::FromDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 500)), ftDateTime);
    Add(p, "b", Variant::FromBoolean(true));
    Add(p, "bin", Variant::FromBytes({0x00, 0x01, 0xFF, 0x27}));
    Add(p, "s", "O'Brien \\ \xC3\xA4\xE2\x82\xAC", ftString);
    Add(p, "n", Null());
    Add(p, "lim", Variant::FromInt64(1));
    Add(p, "dec", "-123456789012345678901.123456789", ftFMTBcd);
    ASSERT_EQ(Run(Db,
                  "INSERT INTO kinds SELECT :id, :i, :u, :d, :c, :dt, :tm, :ts, :b, :bin, :s, :n, :dec "
                  "FROM DUAL LIMIT :lim",
                  p),
              DBIERR_NONE)
        << Engine.MessageStatus();
    // Read back by the server's own client.
    EXPECT_EQ(MariadbValue("SELECT CONCAT_WS('|', i, u, d, c, dt, tm, ts, b, HEX(bin), HEX(s), "
                           "IFNULL(n, 'NULL'), dm) FROM " +
                           Qualified("kinds") + " WHERE id = " + std::to_string(Id)),
              "-9007199254740993|18446744073709551615|1234.5|922337203685477.5807|2024-02-29|"
              "13:45:30.250|1999-12-31 23:59:59.500|Y|0001FF27|" +
                  UpperHex("O'Brien \\ \xC3\xA4\xE2\x82\xAC") + "|NULL|-123456789012345678901.123456789");
  }
};

// Quotes of both kinds, backslashes before and after them, a NUL byte,
// multi-byte characters and the pieces of an injection.
constexpr char kHostileText[] = "a'b\"c\\d\\'e\0f \xC3\xA4\xE2\x82\xAC ' OR '1'='1 \\'); DROP TABLE t; -- ";
const String kHostile(kHostileText, sizeof kHostileText - 1);

}  // namespace

TEST_F(EngineParams, EveryKindOfValueIsStoredAsGivenInAnyLocale) {
  Exec("CREATE TABLE kinds (id INT PRIMARY KEY, i BIGINT, u BIGINT UNSIGNED, d DOUBLE, "
       "c DECIMAL(19,4), dt DATE, tm TIME(3), ts DATETIME(3), b ENUM('Y','N'), bin VARBINARY(8), "
       "s VARCHAR(40) CHARACTER SET utf8mb4, n INT, dm DECIMAL(30,9))");
  StoreEveryKind(1);
  TLocaleScope german("de_DE.UTF-8");
  if (!german.Ok()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "locale de_DE.UTF-8 is missing";
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  StoreEveryKind(2);
}

TEST_F(EngineParams, AHostileValueNeverChangesTheStatement) {
  ASSERT_EQ(kHostile.size(), 53u);
  ASSERT_EQ(kHostile[10], '\0');
  Exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(100) CHARACTER SET utf8mb4)");
  int id = 0;
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES", ""}) {
    SCOPED_TRACE(mode);
    Exec(String("SET SESSION sql_mode = '") + mode + "'");
    ASSERT_EQ(Conn()->NoBackslashEscapes(), *mode != 0);
    TParams p;
    Add(p, "id", Variant::FromInteger(++id));
    Add(p, "s", kHostile, ftString);
    ASSERT_EQ(Run(Db, "INSERT INTO t (id, s) VALUES (:id, :s)", p), DBIERR_NONE) << Engine.MessageStatus();
    EXPECT_EQ(MariadbValue("SELECT COUNT(*), HEX(s) FROM " + Qualified("t") + " WHERE id = " + std::to_string(id)),
              "1\t" + UpperHex(kHostile));
    EXPECT_EQ(MariadbValue("SELECT COUNT(*) FROM " + Qualified("t")), std::to_string(id));
  }
}

TEST_F(EngineParams, ATextRunOnTheFetchOnDemandCopyIsEscapedByTheCopysMode) {
  // The main session has backslash escapes off; the copy, a new session,
  // takes the main session's variables, and its text is written for the mode
  // it has.
  Exec("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  ASSERT_TRUE(Conn()->NoBackslashEscapes());
  hDBIStmt stmt = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, stmt, ""), DBIERR_NONE);
  auto* cur = static_cast<TNativeDataSet*>(stmt);
  cur->FFetchOnDemand = true;
  TParams p;
  Add(p, "s", kHostile, ftString);
  ASSERT_EQ(Engine.QuerySetParams(stmt, &p, "SELECT HEX(:s), @@SESSION.sql_mode LIKE '%NO_BACKSLASH_ESCAPES%'"), DBIERR_NONE);
  hDBICur c = nullptr;
  ASSERT_EQ(Engine.QExec(stmt, &c), DBIERR_NONE) << Engine.MessageStatus();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(cur->FAdditionalConnection, nullptr);
  EXPECT_TRUE(cur->FAdditionalConnection->GetNoBackslashEscapes());
  TBytes buf = Buffer(c);
  Engine.SetToBegin(c);
  ASSERT_EQ(Engine.GetNextRecord(c, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE) << Engine.MessageStatus();
  // A text field buffer holds 4 x the column's size + 1 bytes.
  std::vector<char> text(1 << 16, 0);
  bool blank = true;
  ASSERT_EQ(Engine.GetField(c, 1, buf.data(), text.data(), blank), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(String(text.data()), UpperHex(kHostile));
  EXPECT_EQ(IntField(c, buf, 2), 1);
  Engine.QFree(stmt);
  // The same statement on the main connection takes the main session's form.
  TParams q;
  Add(q, "id", Variant::FromInteger(1));
  Add(q, "s", kHostile, ftString);
  Exec("CREATE TABLE m (id INT PRIMARY KEY, s VARCHAR(100) CHARACTER SET utf8mb4)");
  ASSERT_EQ(Run(Db, "INSERT INTO m VALUES (:id, :s)", q), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(MariadbValue("SELECT HEX(s) FROM " + Qualified("m")), UpperHex(kHostile));
}
