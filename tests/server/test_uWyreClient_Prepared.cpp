// Prepared statements against the test server: values of every column type
// read in the binary protocol equal the text the server's own command-line
// client receives in the text protocol; parameters of each type land in the
// table as written; errors at prepare and execute; NULL bitmaps; CALL.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "framework/db/Params.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::Server;

namespace {

using Cell = std::optional<std::string>;

// Gives each test its own connected client. A test usually chains Prepare and Execute, and Execute
// hands back the rows as text through Rows; CliRow reads the same data by a second route for
// comparison.
class PreparedServer : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns here like a normal call, so it has to be
    // tested before connecting. c then stays null.
    if (IsSkipped() || HasFatalFailure()) return;
    c = std::make_unique<TMysqlClient>();
    c->SetConnectTimeout(5);
    c->setfcompress(false);
    ASSERT_TRUE(c->Connect(Server().host, Server().user, Server().password, Schema(),
                           static_cast<Cardinal>(Server().port), "", false, 0))
        << c->GetLastErrorNo() << " " << c->GetLastError();
    Exec("SET NAMES utf8mb4");
    // Without strict mode the server accepts the zero dates and the empty ENUM value that the
    // tests insert. CliRow sets the same mode and character set, so both sides read under equal
    // conditions.
    Exec("SET SESSION sql_mode = ''");
  }
  void TearDown() override {
    // c is null when SetUp returned early.
    if (c) c->Close();
  }

  // Result sets from CALL in the binary protocol need the multi-results
  // capabilities of both protocols: a new login with them.
  void ReconnectForCalls() {
    c->Close();
    const Cardinal flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | 0x00040000;
    // The new session does not carry over the SET statements of SetUp or statements prepared
    // earlier. A failure here leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(c->Connect(Server().host, Server().user, Server().password, Schema(),
                           static_cast<Cardinal>(Server().port), "", false, flags))
        << c->GetLastError();
  }

  // A failed statement is recorded as a fatal failure, but that leaves just Exec: the calling test
  // runs on to its next line.
  void Exec(const String& SQL) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> r(c->Query(SQL, true, ok));
    ASSERT_TRUE(ok) << SQL << ": " << c->GetLastError();
  }

  // ASSERT macros need a void function, so a failure is recorded with EXPECT and returned as
  // nullptr. Callers must check the pointer before using it.
  std::unique_ptr<TMysqlResult> Prepare(const String& SQL) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> r(PrepareQuery(*c, SQL, ok));
    EXPECT_TRUE(ok) << SQL << ": " << c->GetLastErrorNo() << " " << c->GetLastError();
    return ok ? std::move(r) : nullptr;
  }

  // The rows of an executed statement as text (nullopt for NULL).
  static std::vector<std::vector<Cell>> Rows(TMysqlResult& R) {
    std::vector<std::vector<Cell>> out;
    // Rewinds first, so the rows are read from the start wherever the cursor was left.
    R.First();
    while (!R.Eof()) {
      uint8_t* const* row = R.CurrentRow();
      std::vector<Cell> cells;
      for (Integer i = 0; i < R.fFieldsCount; ++i) {
        // A value is a four-byte length followed by its bytes, and a null pointer means SQL NULL.
        // Taking the length from the prefix keeps zero bytes inside a BLOB, and an empty string
        // (length 0) stays distinct from NULL.
        const uint8_t* v = R.FieldValue(row, i);
        if (v == nullptr) cells.push_back(std::nullopt);
        else cells.emplace_back(std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v)));
      }
      out.push_back(std::move(cells));
      R.Next();
    }
    return out;
  }

  // P may be null for a statement without parameter marks. The returned cells are copies, so they
  // stay valid when R is executed again.
  std::vector<std::vector<Cell>> Execute(TMysqlResult& R, const TParams* P) {
    bool ok = false;
    GetPrepareQuery(*c, R, true, P, ok);
    EXPECT_TRUE(ok) << c->GetLastErrorNo() << " " << c->GetLastError();
    return Rows(R);
  }

  // One row of SQL through the server's command-line client (text protocol),
  // its tab-separated fields; "NULL" stands for NULL.
  static std::vector<std::string> CliRow(const std::string& SQL) {
    // Each call is a separate client session, which is why the character set, SQL mode and schema
    // are set again in front of the query.
    const auto r = tarn_test::MariadbClient("SET NAMES utf8mb4; SET sql_mode=''; USE " + Schema() + "; " + SQL);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Strips newlines but not tabs, so empty fields at the end of the row still count.
    std::string line = r.output;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
      const size_t tab = line.find('\t', from);
      // For the last field tab is npos; the count is then huge and substr cuts it to the rest of
      // the line. "a", tab, tab, "b" gives three fields, the middle one empty.
      out.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    return out;
  }

  // V must hold a value. The digits are upper case to match the server's HEX().
  static std::string Hex(const Cell& V) {
    static const char* d = "0123456789ABCDEF";
    std::string h;
    // The bytes must be unsigned: 0xFF as a negative char would index in front of the digit table.
    for (unsigned char ch : *V) {
      h += d[ch >> 4];
      h += d[ch & 15];
    }
    return h;
  }

  // Outlives the statements a test holds, since the locals of the test body are destroyed before
  // TearDown closes the connection.
  std::unique_ptr<TMysqlClient> c;
};

// The text before the first space is the column name, which the test cuts out for its SELECT list.
// The order must match the values of the INSERT. Column k comes first in the table, so entry i is
// field i + 1 of a row.
const char* const kColumns[] = {
    "ti TINYINT", "tu TINYINT UNSIGNED", "si SMALLINT", "mi MEDIUMINT", "i INT", "iu INT UNSIGNED",
    "bi BIGINT", "bu BIGINT UNSIGNED", "f FLOAT", "d DOUBLE", "de DECIMAL(20,6)", "da DATE",
    "dt DATETIME", "dt3 DATETIME(3)", "dt6 DATETIME(6)", "ts TIMESTAMP(2) NULL", "tm TIME", "tm6 TIME(6)",
    "y YEAR", "vc VARCHAR(40)", "tx TEXT", "en ENUM('a','bé')", "st SET('x','y','z')", "js JSON",
    "zf INT(6) UNSIGNED ZEROFILL",
};

TEST_F(PreparedServer, EveryColumnTypeReadsAsTheTextProtocolGivesIt) {
  std::string create = "CREATE TABLE types (k INT PRIMARY KEY";
  for (const char* col : kColumns) create += std::string(", ") + col;
  Exec(create + ", bt BIT(9), bl BLOB)");
  // Row 1 holds mostly limits and awkward text, row 2 zeros, empty strings and zero dates, and row
  // 3 NULL in every column but the key.
  Exec("INSERT INTO types VALUES "
       "(1, -1, 255, -32768, -8388608, -2147483648, 4294967295, -9223372036854775808, 18446744073709551615,"
       " 1.5, 0.1, 12345678901234.123456, '2024-02-29', '2024-02-29 13:14:15', '2024-02-29 13:14:15.25',"
       " '1999-12-31 23:59:59.000001', '2024-02-29 01:02:03.45', '-25:00:00', '838:59:59.999999', 2024,"
       " 'žluťoučký kůň', 'emoji \xF0\x9F\x98\x80', 'bé', 'x,z', '{\"a\": [1, 2]}', 42, b'101010101', x'00FF0A27'),"
       "(2, 0, 0, 0, 0, 0, 0, 9223372036854775807, 9223372036854775809,"
       " -3.25e-10, 1e300, -0.000001, '0000-00-00', '0000-00-00 00:00:00', '0000-00-00 00:00:00',"
       " '2000-01-01 00:00:00', NULL, '00:00:00', '-00:00:01.5', 0, '', '', '', '', 'null', 0, b'0', x''),"
       "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
       " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  auto stmt = Prepare("SELECT * FROM types WHERE k = ?");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(stmt->FParamsCount, 1u);
  // The key, the 25 entries of kColumns, bt and bl. The count is known from the prepare, before
  // any execution.
  EXPECT_EQ(stmt->fFieldsCount, 28);
  TParams ps;
  // The loop changes this one parameter between executions, so the same statement and parameter
  // list serve all three rows.
  TParam* key = ps.CreateParam(ftInteger, "k", ptInput);
  const size_t n = std::size(kColumns);
  for (int k = 1; k <= 3; ++k) {
    key->SetAsInteger(k);
    const auto rows = Execute(*stmt, &ps);
    ASSERT_EQ(rows.size(), 1u) << k;
    const auto& row = rows[0];
    ASSERT_EQ(row.size(), n + 3);
    std::string list;
    for (size_t i = 0; i < n; ++i) {
      std::string name = kColumns[i];
      list += (i ? ", " : "") + name.substr(0, name.find(' '));
    }
    // bt and bl go through HEX because raw bytes could be escaped or could break the split into
    // fields. k is left out, so cli[i] pairs with row[i + 1].
    const auto cli = CliRow("SELECT " + list + ", HEX(bt), HEX(bl) FROM types WHERE k = " + std::to_string(k));
    ASSERT_EQ(cli.size(), n + 2) << k;
    for (size_t i = 0; i < n; ++i) {
      // The client prints SQL NULL in upper case, so the JSON value null of row 2, printed in
      // lower case, is not mistaken for it.
      if (cli[i] == "NULL") {
        EXPECT_FALSE(row[i + 1]) << kColumns[i] << " row " << k;
      } else {
        ASSERT_TRUE(row[i + 1]) << kColumns[i] << " row " << k;
        EXPECT_EQ(*row[i + 1], cli[i]) << kColumns[i] << " row " << k;
      }
    }
    if (k < 3) {
      // BIT(9) arrives as two bytes, while HEX(bt) prints a number without leading zeros.
      // b'101010101' is 0x155, so "155" is padded to "0155"; "0" becomes "0000".
      EXPECT_EQ(Hex(row[n + 1]), cli[n] == "0" ? "0000" : cli[n].size() % 2 ? "0" + cli[n] : cli[n]) << k;
      EXPECT_EQ(Hex(row[n + 2]), cli[n + 1]) << k;
    } else {
      EXPECT_FALSE(row[n + 1]);
      EXPECT_FALSE(row[n + 2]);
    }
  }
  // Values fixed by hand where a wrong reading would agree with nothing.
  key->SetAsInteger(1);
  const auto one = Execute(*stmt, &ps)[0];
  EXPECT_EQ(one[1], Cell("-1"));
  EXPECT_EQ(one[8], Cell("18446744073709551615"));
  EXPECT_EQ(one[10], Cell("0.1"));
  // The fraction is padded to the digits the column declares: .25 in DATETIME(3) reads as .250.
  EXPECT_EQ(one[14], Cell("2024-02-29 13:14:15.250"));
  EXPECT_EQ(one[15], Cell("1999-12-31 23:59:59.000001"));
  EXPECT_EQ(one[16], Cell("2024-02-29 01:02:03.45"));
  EXPECT_EQ(one[17], Cell("-25:00:00"));
  EXPECT_EQ(one[25], Cell("000042"));
  key->SetAsInteger(2);
  const auto two = Execute(*stmt, &ps)[0];
  // This is 2^63 + 1: read as a signed number it would come out negative.
  EXPECT_EQ(two[8], Cell("9223372036854775809"));
  EXPECT_EQ(two[12], Cell("0000-00-00"));
  EXPECT_EQ(two[18], Cell("-00:00:01.500000"));
  EXPECT_EQ(two[19], Cell("0000"));  // YEAR is zero-filled
  EXPECT_EQ(stmt_close_command(*c, static_cast<Integer>(stmt->FStatementId)), 0);
}

TEST_F(PreparedServer, DoublesReadBackEqual) {
  auto stmt = Prepare("SELECT CAST(? AS DOUBLE)");
  ASSERT_TRUE(stmt);
  TParams ps;
  TParam* p = ps.CreateParam(ftFloat, "d", ptInput);
  // 0.1 and 1/3 have no exact binary form and need up to 17 digits to survive as text; the largest
  // finite double and 5e-324, the smallest positive one, test the ends of the range.
  for (double v : {0.1, 1.0 / 3, -2.5e-308, 1.7976931348623157e308, 123456789.125, 5e-324}) {
    p->SetAsFloat(v);
    const auto rows = Execute(*stmt, &ps);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0][0]);
    // Compares the parsed number and not its spelling, so any text that leads back to the same
    // double passes.
    EXPECT_EQ(std::strtod(rows[0][0]->c_str(), nullptr), v) << *rows[0][0];
  }
}

TEST_F(PreparedServer, ParametersOfEachTypeAreStoredAsWritten) {
  Exec("CREATE TABLE params (k INT AUTO_INCREMENT PRIMARY KEY, b TINYINT, s SMALLINT, i INT, w INT UNSIGNED,"
       " lw BIGINT UNSIGNED, li BIGINT, f DOUBLE, bcd DECIMAL(18,4), fmt DECIMAL(30,8), da DATE, tm TIME(3),"
       " dt DATETIME(3), ts DATETIME(3), vc VARCHAR(40), me TEXT, bl BLOB, vb VARBINARY(8), n INT)");
  // The literal NULL lets AUTO_INCREMENT number the row; the 18 marks fill the remaining columns.
  auto stmt = Prepare("INSERT INTO params VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->FParamsCount, 18u);
  TParams ps;
  // The marks carry no names, so these parameters must be created in the order of the table's
  // columns.
  ps.CreateParam(ftBoolean, "b", ptInput)->SetAsBoolean(true);
  ps.CreateParam(ftSmallint, "s", ptInput)->SetAsSmallInt(-32768);
  ps.CreateParam(ftInteger, "i", ptInput)->SetAsInteger(-2147483647 - 1);
  ps.CreateParam(ftWord, "w", ptInput)->SetAsWord(65535);
  ps.CreateParam(ftLongWord, "lw", ptInput)->SetValue(Variant::FromLongWord(4294967295u));
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
  // even with a minus in front. The INT minimum above is spelled the same way.
  ps.CreateParam(ftLargeint, "li", ptInput)->SetAsLargeInt(-9223372036854775807LL - 1);
  ps.CreateParam(ftFloat, "f", ptInput)->SetAsFloat(0.1);
  ps.CreateParam(ftBCD, "bcd", ptInput)->SetAsBCD(Currency::FromDouble(-922337203685.4775));
  // 22 digits before the point and 8 after it fill DECIMAL(30,8). A detour through a double would
  // keep only about 17 of the 30.
  ps.CreateParam(ftFMTBcd, "fmt", ptInput)->SetAsFMTBCD(StrToBcd("1234567890123456789012.12345678"));
  ps.CreateParam(ftDate, "da", ptInput)->SetAsDate(EncodeDate(2024, 2, 29));
  ps.CreateParam(ftTime, "tm", ptInput)->SetAsTime(EncodeTime(23, 59, 58, 125));
  ps.CreateParam(ftDateTime, "dt", ptInput)->SetAsDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 59, 999));
  ps.CreateParam(ftTimeStamp, "ts", ptInput)->SetValue(Variant::FromDateTime(EncodeDateTime(2038, 1, 19, 3, 14, 8, 1)));
  ps.CreateParam(ftString, "vc", ptInput)->SetAsString("žluťoučký kůň \xF0\x9F\x98\x80");
  ps.CreateParam(ftMemo, "me", ptInput)->SetAsMemo("line\nquote' back\\slash");
  // A zero byte, a quote, a backslash and bytes that are not valid UTF-8 would show truncation,
  // escaping or a character set conversion on the way.
  ps.CreateParam(ftBlob, "bl", ptInput)->SetAsBlob({0x00, 0xFF, 0x27, 0x5C, 0x80});
  ps.CreateParam(ftVarBytes, "vb", ptInput)->SetValue(Variant::FromBytes({0xC3, 0x28}));
  // Clear leaves a parameter that has a type but no value, which is sent as NULL.
  ps.CreateParam(ftInteger, "n", ptInput)->Clear();
  bool ok = false;
  GetPrepareQuery(*c, *stmt, true, &ps, ok);
  ASSERT_TRUE(ok) << c->GetLastErrorNo() << " " << c->GetLastError();
  EXPECT_EQ(c->GetAffectedRows(), 1);
  EXPECT_EQ(c->GetLastInsertId(), 1);
  EXPECT_EQ(stmt->RecordCount(), 0);
  // Running it again with the same parameters must insert a second row, seen by the next id.
  GetPrepareQuery(*c, *stmt, true, &ps, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c->GetLastInsertId(), 2);

  // The memo holds a newline and a backslash, which the command-line client would escape, so it is
  // compared in hex like the binary columns.
  const auto cli = CliRow("SELECT b, s, i, w, lw, li, f, bcd, fmt, da, tm, dt, ts, vc, HEX(me), HEX(bl), HEX(vb),"
                          " n FROM params WHERE k = 1");
  const std::vector<std::string> want = {
      "1", "-32768", "-2147483648", "65535", "4294967295", "-9223372036854775808", "0.1", "-922337203685.4775",
      "1234567890123456789012.12345678", "2024-02-29", "23:59:58.125", "1999-12-31 23:59:59.999",
      "2038-01-19 03:14:08.001", "žluťoučký kůň \xF0\x9F\x98\x80",
      "6C696E650A71756F746527206261636B5C736C617368", "00FF275C80", "C328", "NULL"};
  EXPECT_EQ(cli, want);
}

TEST_F(PreparedServer, NullParametersBeyondTheFirstBitmapByte) {
  auto stmt = Prepare("SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?");
  ASSERT_TRUE(stmt);
  TParams ps;
  for (int i = 0; i < 9; ++i) ps.CreateParam(ftInteger, "p" + std::to_string(i), ptInput)->SetAsInteger(i);
  // The bitmap has one bit for each parameter, so number 8 is the lowest bit of the second byte,
  // just as number 0 is of the first. Clearing both shows whether either byte is dropped or mixed
  // up.
  ps.Items(8)->Clear();
  ps.Items(0)->Clear();
  const auto rows = Execute(*stmt, &ps);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<Cell>{std::nullopt, "1", "2", "3", "4", "5", "6", "7", std::nullopt}));
}

TEST_F(PreparedServer, ManyRowsAndRepeatedExecution) {
  auto stmt = Prepare("SELECT seq, CONCAT('r', seq) FROM seq_1_to_5000 WHERE seq <= ?");
  ASSERT_TRUE(stmt);
  TParams ps;
  TParam* lim = ps.CreateParam(ftLargeint, "n", ptInput);
  // The empty run after 5000 rows shows that rows of the earlier execution do not linger, and the
  // run of 3 that the statement still works after it.
  for (int n : {5000, 0, 3}) {
    lim->SetAsLargeInt(n);
    const auto rows = Execute(*stmt, &ps);
    ASSERT_EQ(rows.size(), static_cast<size_t>(n));
    // back() on an empty vector is undefined, so the run with no rows stops at the size check.
    if (n > 0) {
      EXPECT_EQ(rows.back(), (std::vector<Cell>{std::to_string(n), "r" + std::to_string(n)}));
    }
  }
  // The connection is still in step for text commands.
  EXPECT_TRUE(c->Ping());
}

TEST_F(PreparedServer, ErrorsAtPrepareAndExecute) {
  // Starts as true, so that the false below must come from the call.
  bool ok = true;
  std::unique_ptr<TMysqlResult> bad(PrepareQuery(*c, "SELEC 1", ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), 1064u);

  auto stmt = Prepare("SELECT ? + 1");
  ASSERT_TRUE(stmt);
  TParams none;
  // One mark but no parameter: the call fails with a client error code, and the connection stays
  // open. The same statement is executed with success further down, so the refusal does not spoil
  // it.
  GetPrepareQuery(*c, *stmt, true, &none, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), CR_UNKNOWN_ERROR);
  EXPECT_TRUE(c->GetConnected());

  // A closed statement is unknown to the server.
  TParams one;
  one.CreateParam(ftInteger, "a", ptInput)->SetAsInteger(41);
  EXPECT_EQ(Execute(*stmt, &one), (std::vector<std::vector<Cell>>{{"42"}}));
  EXPECT_EQ(stmt_close_command(*c, static_cast<Integer>(stmt->FStatementId)), 0);
  // stmt still holds the id of the closed statement, so the execution reaches the server and is
  // turned down there.
  GetPrepareQuery(*c, *stmt, true, &one, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), 1243u);  // unknown prepared statement handler
  EXPECT_TRUE(c->Ping());
}

TEST_F(PreparedServer, ChangedColumnsAreReadFromTheExecuteReply) {
  Exec("CREATE TABLE grow (a INT)");
  Exec("INSERT INTO grow VALUES (1)");
  auto stmt = Prepare("SELECT * FROM grow");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(Execute(*stmt, nullptr), (std::vector<std::vector<Cell>>{{"1"}}));
  Exec("ALTER TABLE grow ADD b VARCHAR(10) DEFAULT 'x', ADD c DATE DEFAULT '2024-01-02'");
  // The statement was prepared when the table had one column. The existing row takes the defaults
  // of the two added columns, and the result must switch to three fields.
  const auto rows = Execute(*stmt, nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<Cell>{"1", "x", "2024-01-02"}));
  EXPECT_EQ(stmt->fFieldsCount, 3);
}

// The server sends a statement's definitions once; a second result of the
// statement that took the new ones leaves the first one's out of date.
TEST_F(PreparedServer, EveryResultOfAStatementReadsTheDefinitionsLastSentForIt) {
  // With metadata caching off, the definitions would come with each reply and the case below would
  // not arise.
  ASSERT_TRUE(c->GetCacheMetadata()) << "the test server leaves out definitions it sent";
  Exec("CREATE TABLE retyped (a INT, b VARCHAR(10))");
  Exec("INSERT INTO retyped VALUES (1, 'x')");
  auto first = Prepare("SELECT * FROM retyped");
  ASSERT_TRUE(first);
  EXPECT_EQ(Execute(*first, nullptr), (std::vector<std::vector<Cell>>{{"1", "x"}}));
  Exec("ALTER TABLE retyped MODIFY a BIGINT, MODIFY b VARCHAR(40)");
  // 1099511627776 is 2^40, too large for the four bytes of the old INT, and 40 characters exceed
  // the old VARCHAR(10), so reading by the old definitions cannot give these values.
  Exec("UPDATE retyped SET a = 1099511627776, b = REPEAT('y', 40)");
  // Another result for the same server statement. Its execution takes delivery of the new
  // definitions, which first has not seen.
  std::unique_ptr<TMysqlResult> second = NewExecutionResult(*first);
  const std::vector<std::vector<Cell>> want{{"1099511627776", std::string(40, 'y')}};
  EXPECT_EQ(Execute(*second, nullptr), want);
  // Left out now: the first result must not read them by its old columns.
  EXPECT_EQ(Execute(*first, nullptr), want);
  EXPECT_EQ(first->FieldDef(0)->WireType, MYSQL_TYPE_LONGLONG);
  // The length is in bytes: 40 characters of up to 4 bytes each in utf8mb4.
  EXPECT_EQ(first->FieldDef(1)->Length, 160);
}

// A change of the results character set alone: the server may leave the
// definitions out, which give the lengths and the set of the old one.
// Also when the program turned the tracking off first: the server then
// reports neither that nor the change of the set.
TEST_F(PreparedServer, DefinitionsLeftOutAfterTheResultsCharacterSetChangedAreOfTheNewOne) {
  Exec("CREATE TABLE accents (s VARCHAR(10) CHARACTER SET utf8mb4)");
  // Sent before the loop switches to latin1, while the session still uses utf8mb4, so the bytes
  // are stored as ten accented letters.
  Exec("INSERT INTO accents VALUES ('\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9')");
  std::string accents;
  for (int i = 0; i < 10; ++i) accents += "\xC3\xA9";
  for (const char* before : {"DO 1", "SET SESSION session_track_system_variables = ''",
                             "SET SESSION session_track_system_variables = 'autocommit'"}) {
    SCOPED_TRACE(before);
    // Also undoes the utf8mb4 results set that the previous round left on this connection.
    Exec("SET NAMES latin1");
    auto stmt = Prepare("SELECT s FROM accents");
    ASSERT_TRUE(stmt);
    EXPECT_EQ(Execute(*stmt, nullptr), (std::vector<std::vector<Cell>>{{std::string(10, '\xE9')}}));
    // Ten characters of one byte each in latin1. After the switch to utf8mb4 the same column must
    // report 10 times 4, which is 40.
    EXPECT_EQ(stmt->FieldDef(0)->Length, 10);
    // Has to run before the character set changes; afterwards the change would already have been
    // reported.
    Exec(before);
    Exec("SET character_set_results = utf8mb4");
    EXPECT_EQ(Execute(*stmt, nullptr), (std::vector<std::vector<Cell>>{{accents}}));
    EXPECT_EQ(stmt->FieldDef(0)->Length, 40);
    EXPECT_EQ(stmt->FieldDef(0)->charsetnr, 45u);
    // Once asked again, they are kept for the next execution.
    EXPECT_EQ(Execute(*stmt, nullptr), (std::vector<std::vector<Cell>>{{accents}}));
    EXPECT_EQ(stmt->FieldDef(0)->Length, 40);
    EXPECT_EQ(stmt_close_command(*c, static_cast<Integer>(stmt->FStatementId)), 0);
    // Turns the tracking on again, since the next round uses the same connection.
    Exec("SET SESSION session_track_system_variables = '*'");
  }
}

TEST_F(PreparedServer, CallThroughAPreparedStatementKeepsTheConnectionInStep) {
  Exec("CREATE PROCEDURE two_rows() BEGIN SELECT 1 AS a UNION SELECT 2; END");
  ASSERT_NO_FATAL_FAILURE(ReconnectForCalls());
  bool ok = false;
  std::unique_ptr<TMysqlResult> stmt(PrepareQuery(*c, "CALL two_rows()", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  GetPrepareQuery(*c, *stmt, true, nullptr, ok);
  ASSERT_TRUE(ok) << c->GetLastErrorNo() << " " << c->GetLastError();
  EXPECT_EQ(Rows(*stmt), (std::vector<std::vector<Cell>>{{"1"}, {"2"}}));
  // A CALL ends with a status reply of its own after its result sets. Left unread, it would keep
  // this flag set and be taken for the answer to the Ping.
  EXPECT_FALSE(c->GetServerStatus() & SERVER_MORE_RESULTS_EXISTS);
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
  GetPrepareQuery(*c, *stmt, true, nullptr, ok);
  EXPECT_TRUE(ok) << c->GetLastError();
}

TEST_F(PreparedServer, APreparedCallKeepsTheChosenResultSet) {
  Exec("CREATE PROCEDURE three_sets() BEGIN SELECT 1 AS a; SELECT 'b' AS b, 2 AS c UNION SELECT 'bb', 3; "
       "SELECT 4 AS d; END");
  ASSERT_NO_FATAL_FAILURE(ReconnectForCalls());
  bool ok = false;
  std::unique_ptr<TMysqlResult> stmt(PrepareQuery(*c, "CALL three_sets()", ok));
  ASSERT_TRUE(ok) << c->GetLastError();
  // No counts the result sets from 0, so 1 picks the second SELECT. Empty Rows means that the
  // number names no result set.
  struct Case {
    Integer No;
    std::vector<std::vector<Cell>> Rows;
  };
  // Out of order, so that each one follows a reply of another shape; 3 and -1
  // name no result set.
  const std::vector<Case> cases = {
      {1, {{"b", "2"}, {"bb", "3"}}}, {2, {{"4"}}}, {0, {{"1"}}}, {3, {}}, {-1, {}}, {1, {{"b", "2"}, {"bb", "3"}}}};
  for (const Case& k : cases) {
    // A value no count can have, so a call that leaves it untouched is noticed.
    Integer count = -7;
    GetPrepareQuery(*c, *stmt, true, nullptr, ok, k.No, &count);
    ASSERT_TRUE(ok) << k.No << ": " << c->GetLastError();
    // Counts the three SELECTs without the closing status of the CALL, and is the same when the
    // number asked for does not exist.
    EXPECT_EQ(count, 3) << k.No;
    // For 3 and -1 just the success, the count and the state of the connection are checked, not
    // what the statement holds.
    if (!k.Rows.empty()) {
      EXPECT_EQ(Rows(*stmt), k.Rows) << k.No;
    }
    EXPECT_FALSE(c->GetServerStatus() & SERVER_MORE_RESULTS_EXISTS) << k.No;
    EXPECT_TRUE(c->Ping()) << k.No << ": " << c->GetLastError();
  }
}

}  // namespace
