// The direct query against the real server: stored results and their
// navigation, values of every kind, statements without rows, errors, and
// replies of several results that must not outlive the query that read them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "datasets/TarnDbTables.h"
#include "services/TarnDirectQuery.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

// Each test works on one query named DQ. The name matters because some expected messages carry it
// in parentheses. Results stay in Q after Run, so a test can navigate them, while Exec leaves Q
// alone.
class DirectQueryServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked again here. Q then stays null, which the reset in TearDown accepts.
    if (IsSkipped() || HasFatalFailure()) return;
    Q = std::make_unique<TTarnDirectQuery>();
    Q->SetName("DQ");
    Q->SetDatabase(Db.get());
  }
  void TearDown() override {
    // The query holds a pointer to Db, so it goes before the base class takes its own state down.
    Q.reset();
    DatasetServerFixture::TearDown();
  }

  // Replaces whatever Q held. Errors from Open pass through to the test, and on success the cursor
  // stands on row 0.
  void Run(const String& SQL) {
    Q->Close();
    Q->SQL()->SetText(SQL);
    Q->Open();
  }
  // A statement without rows, through a second query.
  void Exec(const String& SQL) {
    // A query of its own keeps Q's text, rows and position untouched. Open raises even after a
    // statement that succeeded, because there is no result set to store.
    TTarnDirectQuery q;
    q.SetDatabase(Db.get());
    q.SQL()->SetText(SQL);
    try {
      q.Open();
    } catch (const ETarnDirectQueryException&) {
      // No result set: the statement ran.
    }
  }
  // Reads the first column of the first row. The previous result of Q is lost, and a result
  // without rows raises instead of giving an empty string.
  String One(const String& SQL) {
    Run(SQL);
    return Q->GetFieldValue(0);
  }

  std::unique_ptr<TTarnDirectQuery> Q;
};

// E cannot be deduced, so each call names it. An exception of an unrelated type is not caught and
// fails the test, and a call that raises nothing returns a text that matches no expected message.
template <class E>
String MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST_F(DirectQueryServer, StoresEveryKindOfValueAndTellsNullFromEmpty) {
  // 4-byte characters need the full UTF-8 set on the connection.
  Db->SetConnectionCharacterSet("utf8mb4");
  Exec("CREATE TABLE v (id INT PRIMARY KEY, u BIGINT UNSIGNED, d DECIMAL(65,30), f DOUBLE,"
       " s VARCHAR(20) CHARACTER SET utf8mb4, l VARCHAR(20) CHARACTER SET latin1, b BLOB, dt DATETIME(6),"
       " dd DATE, bt BIT(12))");
  // Row 1 holds values that a detour through a narrower type would damage: the largest unsigned
  // 64-bit number and a decimal with 30 fraction digits. Row 2 sets NULLs beside empty strings.
  Exec("INSERT INTO v VALUES (1, 18446744073709551615, -1.000000000000000000000000000001, 2.5,"
       " 'a\xF0\x9F\x98\x80z', 'caf\xC3\xA9', x'00FF0A', '2024-02-29 23:59:59.000001', '2024-01-02', b'101010101010'),"
       " (2, NULL, NULL, NULL, '', '', '', NULL, NULL, NULL)");
  Run("SELECT * FROM v ORDER BY id");
  ASSERT_TRUE(Q->Active());
  EXPECT_EQ(Q->RecordCount(), 2);
  EXPECT_EQ(Q->FieldsCount(), 10);
  EXPECT_EQ(Q->RecNo(), 0);
  EXPECT_TRUE(Q->Bof());
  EXPECT_FALSE(Q->Eof());

  EXPECT_EQ(Q->GetFieldValue(0), "1");
  EXPECT_EQ(Q->GetFieldValue(1), "18446744073709551615");
  EXPECT_EQ(Q->GetFieldValue(2), "-1.000000000000000000000000000001");
  EXPECT_EQ(Q->GetFieldValue(3), "2.5");
  EXPECT_EQ(Q->GetFieldValue(4), "a\xF0\x9F\x98\x80z");
  // The column is named l, so the lookup by name ignores case. Its single latin1 byte for the
  // accented letter arrives as two UTF-8 bytes.
  EXPECT_EQ(Q->FieldValueByFieldName("L"), "caf\xC3\xA9");
  // The length is given explicitly because the value begins with a zero byte, where a plain
  // literal would end.
  EXPECT_EQ(Q->GetFieldValue(6), std::string("\x00\xFF\n", 3));
  EXPECT_EQ(Q->GetFieldLength(6), 3u);
  // Lengths count bytes, not characters: 1 + 4 + 1 = 6.
  EXPECT_EQ(Q->GetFieldLength(4), 6u);
  EXPECT_EQ(Q->GetFieldValue(7), "2024-02-29 23:59:59.000001");
  EXPECT_EQ(Q->GetFieldValue(8), "2024-01-02");
  // The twelve bits 1010 10101010 come as two bytes, high byte first: 0x0A, 0xAA.
  EXPECT_EQ(Q->GetFieldValue(9), std::string("\x0A\xAA", 2));
  // The raw pointer leads to a four-byte length, low byte first, and the value follows at offset
  // 4.
  const uint8_t* raw = Q->FieldRawDataPointer(6);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw[0], 3);
  EXPECT_EQ(raw[4], 0x00);
  EXPECT_EQ(raw[5], 0xFF);
  // Type codes as the server sends them: LONG, LONGLONG, NEWDECIMAL, DOUBLE,
  // VAR_STRING, BLOB, DATETIME, DATE, BIT.
  const Byte types[] = {3, 8, 246, 5, 253, 253, 252, 12, 10, 16};
  // The codes follow the column order of v, so 253 stands twice, for s and l.
  for (Integer i = 0; i < 10; ++i) EXPECT_EQ(Q->GetFieldType(i), types[i]) << Q->GetFieldName(i);
  EXPECT_EQ(Q->GetFieldName(5), "l");
  EXPECT_EQ(Q->FieldIndexByName("DT"), 7);
  EXPECT_EQ(Q->FieldIndexByName("nope"), -1);
  for (Integer i = 0; i < 10; ++i) EXPECT_FALSE(Q->FieldIsNull(i));

  Q->Next();
  EXPECT_EQ(Q->RecNo(), 1);
  // A NULL also reads as an empty string, so only FieldIsNull and the null raw pointer tell it
  // from the empty values checked below.
  for (Integer i : {1, 2, 3, 7, 8, 9}) {
    EXPECT_TRUE(Q->FieldIsNull(i)) << i;
    EXPECT_EQ(Q->GetFieldValue(i), "");
    EXPECT_EQ(Q->FieldRawDataPointer(i), nullptr);
  }
  for (Integer i : {4, 5, 6}) {
    EXPECT_FALSE(Q->FieldIsNull(i)) << i;
    EXPECT_EQ(Q->GetFieldValue(i), "");
    EXPECT_EQ(Q->GetFieldLength(i), 0u);
  }
  EXPECT_TRUE(Q->FieldIsNull("U"));
  Q->Next();
  EXPECT_TRUE(Q->Eof());

  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->FieldIsNull("nope"); }), "Field 'nope' not found");
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->FieldValueByFieldName("x"); }), "Field 'x' not found");
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->GetFieldValue(10); }), "Field index out of range");
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->GetFieldName(-1); }), "Field index out of range");
}

TEST_F(DirectQueryServer, NavigatesAndKeepsRecNoInsideTheRows) {
  Run("SELECT 10 AS n UNION ALL SELECT 11 UNION ALL SELECT 12 UNION ALL SELECT 13");
  ASSERT_EQ(Q->RecordCount(), 4);
  // RecNo counts from 0, so 2 is the third row.
  Q->SetRecNo(2);
  EXPECT_EQ(Q->GetFieldValue(0), "12");
  // MoveBy stops at the ends and returns the position reached: 2 + 5 gives 3, the last row, and 3
  // - 10 gives 0.
  EXPECT_EQ(Q->MoveBy(5), 3);
  EXPECT_EQ(Q->RecNo(), 3);
  EXPECT_EQ(Q->GetFieldValue(0), "13");
  EXPECT_EQ(Q->MoveBy(-10), 0);
  EXPECT_EQ(Q->GetFieldValue(0), "10");
  EXPECT_EQ(Q->MoveBy(2), 2);
  Q->Last();
  EXPECT_EQ(Q->GetFieldValue(0), "13");
  Q->Prior();
  EXPECT_EQ(Q->GetFieldValue(0), "12");
  Q->First();
  EXPECT_EQ(Q->GetFieldValue(0), "10");
  const String outOfRange = "Value of RecNo property is out of range(DQ)";
  // Unlike MoveBy, SetRecNo refuses a position outside 0 to 3 and leaves the cursor where it was.
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->SetRecNo(4); }), outOfRange);
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->SetRecNo(-1); }), outOfRange);
  EXPECT_EQ(Q->RecNo(), 0);
  EXPECT_FALSE(Q->IsEmpty());

  // Refresh reads the text again.
  Q->Refresh();
  EXPECT_TRUE(Q->Active());
  EXPECT_EQ(Q->RecordCount(), 4);
}

TEST_F(DirectQueryServer, AnEmptyResultHasColumnsButNoValues) {
  Run("SELECT 1 AS a, 'x' AS b FROM DUAL WHERE 1 = 0");
  EXPECT_TRUE(Q->IsEmpty());
  EXPECT_EQ(Q->FieldsCount(), 2);
  EXPECT_EQ(Q->GetFieldName(1), "b");
  EXPECT_EQ(Q->MoveBy(3), 1);
  const String empty = "Cannot perform this operation on an empty dataset";
  // Index 0 is a valid column here; the error comes from the lack of a row to read.
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->GetFieldValue(0); }), empty);
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->GetFieldType(0); }), empty);
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->FieldIsNull(0); }), empty);
}

TEST_F(DirectQueryServer, AStatementWithoutRowsRunsAndThenRaises) {
  Exec("CREATE TABLE u (id INT PRIMARY KEY, n INT)");
  Exec("INSERT INTO u VALUES (1, 0)");
  Q->SQL()->SetText("UPDATE u SET n = 7");
  // The error is raised after the server has run the statement, so n has changed from 0 to 7 when
  // it is read back.
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->Open(); }),
            "(DQ) SQL query executed successfully but it did not return resultset");
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(One("SELECT n FROM u"), "7");

  Q->Close();
  Q->SQL()->SetText(" \r\n\t ");
  EXPECT_EQ(MessageOf<ETarnDirectQueryException>([&] { Q->Open(); }), "No SQL statement available(DQ)");
}

TEST_F(DirectQueryServer, AServerErrorCarriesItsNumberAndText) {
  Q->SQL()->SetText("SELECT * FROM no_such_table");
  const String m = MessageOf<EMySQLDatabaseError>([&] { Q->Open(); });
  EXPECT_EQ(m, "MySQL Error(1146): Table '" + Schema() + ".no_such_table' doesn't exist");
  EXPECT_FALSE(Q->Active());
  // The connection is still in step.
  EXPECT_EQ(One("SELECT 5"), "5");
}

TEST_F(DirectQueryServer, EveryResultOfTheReplyIsReadBeforeTheNextCommand) {
  Exec("CREATE PROCEDURE p() BEGIN SELECT 'first'; SELECT 'second'; END");
  // A CALL ends with one more result; a multi-statement text has several.
  for (const char* sql : {"CALL p()", "SELECT 'first'; SELECT 'second'; DO 1"}) {
    Run(sql);
    EXPECT_EQ(Q->RecordCount(), 1) << sql;
    EXPECT_EQ(Q->GetFieldValue(0), "first") << sql;
    // This uses the same connection. Had 'second' been left unread, it would be taken for the
    // answer to this command.
    EXPECT_EQ(One("SELECT 'own reply'"), "own reply") << sql;
  }
  // A later statement of the text that fails is reported, not dropped.
  Q->Close();
  Q->SQL()->SetText("SELECT 1; SELECT * FROM no_such_table");
  // The first SELECT succeeds, yet Open raises the error of the second and keeps no rows.
  EXPECT_EQ(MessageOf<EMySQLDatabaseError>([&] { Q->Open(); }),
            "MySQL Error(1146): Table '" + Schema() + ".no_such_table' doesn't exist");
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(One("SELECT 'in step'"), "in step");
}

TEST_F(DirectQueryServer, TheSameTextKeepsTheQueryOpenAnotherClosesIt) {
  Run("SELECT 1");
  TStringList same;
  same.SetText("SELECT 1");
  // Assigning an equal text keeps the stored rows. A different one closes the query, so old rows
  // can't pass for the new text's result.
  Q->SetSQL(&same);
  EXPECT_TRUE(Q->Active());
  TStringList other;
  other.SetText("SELECT 2");
  Q->SetSQL(&other);
  EXPECT_FALSE(Q->Active());
  // Text() ends every line with a line feed, including the last.
  EXPECT_EQ(Q->SQL()->Text(), "SELECT 2\n");
  // Active opens and closes.
  Q->SetActive(true);
  EXPECT_EQ(Q->GetFieldValue(0), "2");
  Q->SetActive(false);
  EXPECT_FALSE(Q->Active());
}

TEST_F(DirectQueryServer, TheResultOutlivesTheConnectionAndItsDatabase) {
  Run("SELECT 'caf\xC3\xA9' AS a UNION ALL SELECT 'b'");
  Db->Disconnect();
  ASSERT_TRUE(Q->Active());
  // The rows are held by the query itself, so moving through them needs no connection.
  Q->Last();
  EXPECT_EQ(Q->GetFieldValue(0), "b");
  Q->First();
  EXPECT_EQ(Q->GetFieldValue(0), "caf\xC3\xA9");
  // Open connects again.
  EXPECT_EQ(One("SELECT 3"), "3");
  EXPECT_TRUE(Db->Connected());
  // Destroying the database closes the query and detaches it.
  Db.reset();
  EXPECT_FALSE(Q->Active());
  EXPECT_EQ(Q->Database(), nullptr);
}

TEST_F(DirectQueryServer, TextOfASingleByteConnectionIsDecoded) {
  Db->SetConnectionCharacterSet("latin1");
  // MySQL's latin1 has a byte for the euro sign too, so both characters survive the trip and come
  // back as UTF-8.
  EXPECT_EQ(One("SELECT 'caf\xC3\xA9 \xE2\x82\xAC'"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_FALSE(Db->GetUtf8Used());
  Db->Disconnect();
  // The values stay decoded as they were read.
  EXPECT_EQ(Q->GetFieldValue(0), "caf\xC3\xA9 \xE2\x82\xAC");

  // A SET NAMES run by a direct query is followed, also without rows.
  Db->SetConnectionCharacterSet("");
  Db->Connect();
  EXPECT_TRUE(Db->GetUtf8Used());
  Q->Close();
  Q->SQL()->SetText("SET NAMES latin1");
  // SET NAMES returns no rows, so Open raises although the change took effect. The database must
  // still notice it, or the next text would be sent and decoded in the wrong character set.
  EXPECT_THROW(Q->Open(), ETarnDirectQueryException);
  EXPECT_FALSE(Db->GetUtf8Used());
  EXPECT_EQ(One("SELECT 'd\xC3\xA9j\xC3\xA0'"), "d\xC3\xA9j\xC3\xA0");
}

}  // namespace
