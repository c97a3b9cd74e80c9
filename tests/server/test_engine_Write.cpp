// Posted edits through the engine against the real server: insert, edit and
// delete on tables with a primary key, a NOT NULL unique key, a unique key
// with a nullable column and no key with duplicate rows (rows counted on the
// server), values of every column type written back equal, an
// auto-increment key, a query over a join with aliases, refresh of a row
// another session changed or deleted, and the re-fetch switch.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/TarnAccess.h"
#include "tests/support/EngineServer.h"

using namespace tarn;

namespace {

class EngineWrite : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS t, u, k, tv");
  }
  // Field N of Buf set to an integer / a text, as the dataset puts it.
  void PutInt(hDBICur C, TBytes& Buf, Word N, Int64 V) {
    ASSERT_EQ(Engine.PutField(C, N, Buf.data(), &V), DBIERR_NONE) << Engine.MessageStatus();
  }
  void PutText(hDBICur C, TBytes& Buf, Word N, const String& V) {
    std::vector<char> b(4096, 0);
    std::memcpy(b.data(), V.data(), V.size());
    ASSERT_EQ(Engine.PutField(C, N, Buf.data(), b.data()), DBIERR_NONE) << Engine.MessageStatus();
  }
  // The next record, and a copy of it as the old values.
  bool Next(hDBICur C, TBytes& Buf, TBytes& Old) {
    if (Engine.GetNextRecord(C, dbiNOLOCK, Buf.data(), nullptr) != DBIERR_NONE) return false;
    Old = Buf;
    return true;
  }
  DBIResult Modify(hDBICur C, TBytes& Old, TBytes& Buf) {
    return Engine.ModifyRecord(C, Old.data(), Buf.data(), false, [this] { ++Callbacks; });
  }
  String Count(const String& Where) { return Value("SELECT COUNT(*) FROM " + Where); }
  int Callbacks = 0;
};

}  // namespace

TEST_F(EngineWrite, PrimaryKeyInsertEditDeleteAndTheLastInsertId) {
  Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB");
  Exec("INSERT INTO t (s) VALUES ('a'), ('b'), ('c')");
  hDBICur c = OpenTable("t");
  ASSERT_NE(c, nullptr);
  TBytes buf = Buffer(c), old;
  // Insert with the key left NULL: the cursor stands on the server's new row.
  ASSERT_EQ(Engine.InitRecord(c, buf.data()), DBIERR_NONE);
  PutText(c, buf, 2, "new");
  ASSERT_EQ(Engine.AppendRecord(c, buf.data(), [this] { ++Callbacks; }), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Callbacks, 1);
  EXPECT_EQ(Count("t"), "4");
  TBytes cur = Buffer(c);
  ASSERT_EQ(Engine.GetRecord(c, dbiNOLOCK, cur.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(c, cur, 1), 4);
  EXPECT_EQ(TextField(c, cur, 2), "new");

  // Edit row 2: exactly that row changes.
  Engine.SetToBegin(c);
  ASSERT_TRUE(Next(c, buf, old));
  ASSERT_TRUE(Next(c, buf, old));
  PutText(c, buf, 2, "B");
  ASSERT_EQ(Modify(c, old, buf), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(s ORDER BY id) FROM t"), "a,B,c,new");
  ASSERT_EQ(Engine.GetRecord(c, dbiNOLOCK, cur.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(c, cur, 1), 2);  // re-positioned on the edited row after the re-run

  // Delete it; another session's delete of the row first makes the delete fail.
  ASSERT_EQ(Engine.DeleteRecord(c, buf.data(), {}), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM t"), "1,3,4");
  Engine.SetToBegin(c);
  ASSERT_TRUE(Next(c, buf, old));
  Exec("DELETE FROM t WHERE id = 1");
  EXPECT_EQ(Engine.DeleteRecord(c, buf.data(), {}), DBIERR_RECNOTFOUND);
  Free(c);
}

TEST_F(EngineWrite, KeysThatIdentifyAndDuplicateRowsThatDoNot) {
  struct Case {
    const char* What;
    const char* Create;
  } cases[] = {
      {"no key", "CREATE TABLE k (a INT, b INT, v VARCHAR(10))"},
      {"unique key with a nullable column", "CREATE TABLE k (a INT, b INT, v VARCHAR(10), UNIQUE (a, b))"},
      {"NOT NULL unique key", "CREATE TABLE k (a INT NOT NULL, b INT NOT NULL, v VARCHAR(10), UNIQUE (a, b))"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.What);
    Exec("DROP TABLE IF EXISTS k");
    Exec(cs.Create);
    // Rows the condition cannot tell apart (NULL b, or duplicates without a key).
    if (String(cs.What) == "NOT NULL unique key")
      Exec("INSERT INTO k VALUES (1, 1, 'x'), (1, 2, 'x'), (2, 1, 'y')");
    else
      Exec("INSERT INTO k VALUES (1, NULL, 'x'), (1, NULL, 'x'), (2, NULL, 'y')");
    hDBICur c = OpenTable("k");
    ASSERT_NE(c, nullptr);
    TBytes buf = Buffer(c), old;
    ASSERT_TRUE(Next(c, buf, old));
    PutText(c, buf, 3, "z");
    ASSERT_EQ(Modify(c, old, buf), DBIERR_NONE) << Engine.MessageStatus();
    EXPECT_EQ(Count("k WHERE v = 'z'"), "1");
    EXPECT_EQ(Count("k WHERE v = 'x'"), "1");
    Engine.SetToBegin(c);
    ASSERT_TRUE(Next(c, buf, old));
    ASSERT_TRUE(Next(c, buf, old));
    ASSERT_EQ(Engine.DeleteRecord(c, buf.data(), {}), DBIERR_NONE) << Engine.MessageStatus();
    EXPECT_EQ(Count("k"), "2");
    EXPECT_EQ(Count("k WHERE v = 'y'"), "1");
    Free(c);
  }
}

TEST_F(EngineWrite, APartialBlobWriteKeepsTheBytesItDidNotOverwrite) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY, b BLOB, m TEXT, e BLOB) CHARACTER SET utf8mb4");
  Exec("INSERT INTO t VALUES (1, 0x00010203040506070809, 'ab\xE2\x82\xAC' 'cd', NULL)");
  hDBICur c = OpenTable("t");
  ASSERT_NE(c, nullptr);
  TBytes buf = Buffer(c), old;
  ASSERT_TRUE(Next(c, buf, old));
  // Two bytes overwritten in the middle, two appended; the memo cut after
  // the euro sign (5 UTF-8 bytes); a write at an offset into NULL.
  ASSERT_EQ(Engine.PutBlob(c, buf.data(), 2, 4, 2, const_cast<char*>("ZZ")), DBIERR_NONE);
  ASSERT_EQ(Engine.PutBlob(c, buf.data(), 2, 10, 2, const_cast<char*>("\xFE\xFF")), DBIERR_NONE);
  ASSERT_EQ(Engine.TruncateBlob(c, buf.data(), 3, 5), DBIERR_NONE);
  ASSERT_EQ(Engine.PutBlob(c, buf.data(), 4, 2, 1, const_cast<char*>("\x07")), DBIERR_NONE);
  ASSERT_EQ(Modify(c, old, buf), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Value("SELECT CONCAT(HEX(b), '|', m, '|', HEX(e)) FROM t"),
            "000102035A5A06070809FEFF|ab\xE2\x82\xAC|000007");
  Free(c);
}

TEST_F(EngineWrite, EveryColumnTypeWrittenBackEqual) {
  Exec("CREATE TABLE tv (id INT PRIMARY KEY, d65 DECIMAL(65,30), d65n DECIMAL(65,30), d10 DECIMAL(10,2),"
       " ub BIGINT UNSIGNED, sb BIGINT, bt BIT(64), dt DATETIME(3), ts TIMESTAMP(3) NULL, tm TIME,"
       " dd DATE, yn ENUM('Y','N'), tf ENUM('f','t'), bin VARBINARY(256), fb BINARY(4), bl BLOB,"
       " txt TEXT, s VARCHAR(20), st SET('a','b','c'), en ENUM('one','two'), dbl DOUBLE, fl FLOAT) "
       "CHARACTER SET utf8mb4");
  String bytes = "0x";
  for (int i = 0; i < 256; ++i) {
    const char* hex = "0123456789ABCDEF";
    bytes += hex[i >> 4];
    bytes += hex[i & 15];
  }
  Exec("INSERT INTO tv VALUES (1, 99999999999999999999999999999999999.999999999999999999999999999999,"
       " -99999999999999999999999999999999999.999999999999999999999999999999, -12345678.05,"
       " 18446744073709551615, -9223372036854775808, b'1111111111111111111111111111111111111111111111111111111111111111',"
       " '2024-02-29 23:59:59.999', '2038-01-19 03:14:07.125', '-838:59:59', '0001-01-01', 'N', 'f', " + bytes +
       ", 0x00000001, 0x00FF00, 'z\xC3\xA4\xE2\x82\xAC', 'it''s \\\\ \xE2\x82\xAC', 'a,c', 'two', 1e-300, 0.1)");
  Exec("INSERT INTO tv (id, s, txt, bin, bl) VALUES (2, '', '', '', '')");
  hDBICur c = OpenTable("tv");
  ASSERT_NE(c, nullptr);
  TBytes buf = Buffer(c), old;
  for (Int64 id : {1, 2}) {
    ASSERT_TRUE(Next(c, buf, old)) << Engine.MessageStatus();
    // A copy of the row under a new key, every value through its literal.
    PutInt(c, buf, 1, id + 10);
    const String blob = id == 1 ? String("\x00\xFF\x00", 3) : String();
    ASSERT_EQ(Engine.PutBlob(c, buf.data(), 16, 0, static_cast<Integer>(blob.size()),
                             const_cast<char*>(blob.data())), DBIERR_NONE);
    if (id == 2) Engine.PutBlob(c, buf.data(), 16, 1, 0, nullptr);  // an empty value, not NULL
    const String text = id == 1 ? String("z\xC3\xA4\xE2\x82\xAC") : String();
    ASSERT_EQ(Engine.PutBlob(c, buf.data(), 17, 0, static_cast<Integer>(text.size()),
                             const_cast<char*>(text.data())), DBIERR_NONE);
    if (id == 2) Engine.PutBlob(c, buf.data(), 17, 1, 0, nullptr);
    ASSERT_EQ(Engine.InsertRecord(c, dbiNOLOCK, buf.data(), {}), DBIERR_NONE) << Engine.MessageStatus();
    Engine.SetToBegin(c);
    ASSERT_TRUE(Next(c, buf, old));
    if (id == 2) {
      ASSERT_TRUE(Next(c, buf, old));
    }
  }
  Free(c);
  for (const char* col : {"d65", "d65n", "d10", "ub", "sb", "bt", "dt", "ts", "tm", "dd", "yn", "tf", "bin",
                          "fb", "bl", "txt", "s", "st", "en", "dbl", "fl"}) {
    SCOPED_TRACE(col);
    for (int id : {1, 2})
      EXPECT_EQ(Value("SELECT a." + String(col) + " <=> b." + col + " FROM tv a JOIN tv b ON a.id = " +
                      std::to_string(id) + " AND b.id = " + std::to_string(id + 10)),
                "1")
          << id << ": "
          << Value("SELECT CONCAT(HEX(a." + String(col) + "), ' / ', HEX(b." + col + ")) FROM tv a JOIN tv b ON a.id = " +
                   std::to_string(id) + " AND b.id = " + std::to_string(id + 10));
  }
  // The new values stand as they were read from the server.
  EXPECT_EQ(Value("SELECT CONCAT(yn, tf, en, '|', st, '|', HEX(bl), '|', tm) FROM tv WHERE id = 11"),
            "Nftwo|a,c|00FF00|-838:59:59");
  EXPECT_EQ(Value("SELECT CONCAT(bl IS NULL, '|', LENGTH(bl), '|', s IS NULL) FROM tv WHERE id = 12"),
            "0|0|0");
}

TEST_F(EngineWrite, AQueryWritesItsOwnTableAndColumnsOrRefuses) {
  Exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20))");
  Exec("CREATE TABLE u (id INT PRIMARY KEY, x INT)");
  Exec("INSERT INTO t VALUES (1, 'one'), (2, 'two')");
  Exec("INSERT INTO u VALUES (1, 10), (2, 20)");
  hDBICur c = Query("SELECT a.id, a.s AS label, b.x FROM t a JOIN u b ON b.id = a.id ORDER BY a.id");
  ASSERT_NE(c, nullptr);
  TBytes buf = Buffer(c), old;
  ASSERT_TRUE(Next(c, buf, old));
  PutText(c, buf, 2, "uno");
  ASSERT_EQ(Modify(c, old, buf), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Value("SELECT s FROM t WHERE id = 1"), "uno");
  // The re-run keeps the cursor a query over the join.
  TBytes cur = Buffer(c);
  ASSERT_EQ(Engine.GetRecord(c, dbiNOLOCK, cur.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(c, cur, 3), 10);
  ASSERT_TRUE(Next(c, buf, old));
  PutInt(c, buf, 3, 99);
  EXPECT_EQ(Modify(c, old, buf), DBIERR_TABLEREADONLY);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(x ORDER BY id) FROM u"), "10,20");
  Free(c);
}

TEST_F(EngineWrite, RefreshOfARowAnotherSessionChangedOrDeleted) {
  MakeTable("t", 3);
  hDBICur c = OpenTable("t");
  ASSERT_NE(c, nullptr);
  auto* ds = static_cast<TNativeDataSet*>(c);
  TBytes buf = Buffer(c), old;
  ASSERT_TRUE(Next(c, buf, old));
  Exec("UPDATE t SET s = 'changed' WHERE id = 1");
  ds->RefreshRecord(buf.data(), "");
  ASSERT_EQ(Engine.GetRecord(c, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(TextField(c, buf, 2), "changed");
  Exec("DELETE FROM t WHERE id = 1");
  ds->FRefreshDelete = false;
  EXPECT_THROW(ds->RefreshRecord(buf.data(), ""), ETarnwellException);
  ds->FRefreshDelete = true;
  ds->RefreshRecord(buf.data(), "");
  EXPECT_EQ(ds->GetRecCount(), 2);
  Free(c);
}

TEST_F(EngineWrite, ReFetchKeepsTheRowsAndCountsTheServersRows) {
  MakeTable("t", 3);
  hDBICur c = OpenTable("t");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Engine.SetEngProp(c, 0x17, 1), DBIERR_NONE);
  TBytes buf = Buffer(c), old;
  ASSERT_TRUE(Next(c, buf, old));
  PutText(c, buf, 2, "x");
  ASSERT_EQ(Modify(c, old, buf), DBIERR_NONE) << Engine.MessageStatus();
  Integer affected = 0;
  Word len = 0;
  ASSERT_EQ(Engine.GetEngProp(c, 0x14, &affected, sizeof affected, len), DBIERR_NONE);
  EXPECT_EQ(affected, 1);
  EXPECT_EQ(Value("SELECT s FROM t WHERE id = 1"), "x");
  // The stored row is the old one: nothing was read again.
  ASSERT_EQ(Engine.GetRecord(c, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(TextField(c, buf, 2), "r1");
  // A refused write clears the switch, so the next write reads again.
  TBytes dup = buf;
  PutInt(c, dup, 1, 2);
  EXPECT_EQ(Engine.InsertRecord(c, dbiNOLOCK, dup.data(), {}), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1062);
  Word len2 = 0;
  uint8_t refetch = 1;
  ASSERT_EQ(Engine.GetEngProp(c, 0x17, &refetch, 1, len2), DBIERR_NONE);
  EXPECT_EQ(refetch, 0);
  Integer zero = 0;
  EXPECT_EQ(Engine.WriteBlock(c, zero, buf.data(), {}), DBIERR_INVALIDPARAM);
  Free(c);
}
