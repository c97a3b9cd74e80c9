// The engine's statement, cursor, field and blob calls against the real
// server, driven the way the dataset layer drives them: statements
// allocated, prepared and executed, rows read forwards, backwards, by
// sequence number, by bookmark and in blocks, values fetched into field
// buffers, blobs sliced, and a fetch-on-demand cursor in the connection's
// current database.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"
#include "tests/support/EngineServer.h"

using namespace tarn;
using tarn_test::Server;

namespace {

using tarn_test::MariadbClient;
using tarn_test::MariadbValue;

// Each test gets the base fixture's connection with one more step: the connection's database
// character set is updated before the first statement runs.
class EngineCursorCalls : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    // A skip or fatal failure inside the base SetUp only leaves that function, so it is checked
    // again here before Conn() is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Conn()->UpdateDatabaseCharacterset();
  }
};

}  // namespace

TEST_F(EngineCursorCalls, QueryReadForwardsBackwardsBySeqNoAndBookmark) {
  Exec("CREATE TABLE r (id INT PRIMARY KEY, name VARCHAR(10))");
  Exec("INSERT INTO r VALUES (1, 'one'), (2, 'two'), (3, 'dr\xE2\x82\xAC')");
  hDBICur cur = Query("SELECT id, name FROM r ORDER BY id");
  CURProps props;
  ASSERT_EQ(Engine.GetCursorProps(cur, props), DBIERR_NONE);
  EXPECT_EQ(props.iFields, 2);
  // The bookmark buffers further down are arrays of 8 bytes and GetBookMark is not told their
  // size, so they depend on this number.
  EXPECT_EQ(props.iBookMarkSize, 8u);
  // GetFieldDescs gets no array length either; there must be one entry for each field of the
  // query, here two.
  FLDDesc descs[2];
  ASSERT_EQ(Engine.GetFieldDescs(cur, descs), DBIERR_NONE);
  EXPECT_EQ(descs[0].szName, "id");
  EXPECT_EQ(descs[1].szName, "name");
  auto rec = Buffer(cur);

  const std::pair<Int64, const char*> rows[] = {{1, "one"}, {2, "two"}, {3, "dr\xE2\x82\xAC"}};
  RECProps rp;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), &rp), DBIERR_NONE);
    // Sequence numbers count from 1, so loop index 0 pairs with iSeqNum 1.
    EXPECT_EQ(rp.iSeqNum, i + 1);
    EXPECT_EQ(IntField(cur, rec, 1), rows[i].first);
    EXPECT_EQ(TextField(cur, rec, 2), rows[i].second);
  }
  // Hitting the end leaves the cursor on the last row, not behind it: the first GetPriorRecord
  // below gives row 2, not row 3. That is why the backward loop starts at index 1.
  EXPECT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_EOF);
  for (int i = 1; i >= 0; --i) {
    ASSERT_EQ(Engine.GetPriorRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
    EXPECT_EQ(IntField(cur, rec, 1), rows[i].first);
  }
  EXPECT_EQ(Engine.GetPriorRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_BOF);

  // SettoSeqNo only positions; GetRecord then reads the row the cursor stands on, where
  // GetNextRecord would move first.
  ASSERT_EQ(Engine.SettoSeqNo(cur, 3), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(cur, rec, 1), 3);
  uint8_t third[8], first[8];
  ASSERT_EQ(Engine.GetBookMark(cur, third), DBIERR_NONE);
  // The cursor is moved away to row 1 before the bookmark is used, so reading id 3 afterwards
  // proves that SetToBookMark did the positioning.
  ASSERT_EQ(Engine.SetToBegin(cur), DBIERR_NONE);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  ASSERT_EQ(Engine.GetBookMark(cur, first), DBIERR_NONE);
  ASSERT_EQ(Engine.SetToBookMark(cur, third), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(cur, rec, 1), 3);
  Integer cmp = 0;
  EXPECT_EQ(Engine.CompareBookMarks(cur, first, third, cmp), DBIERR_NONE);
  // The sign follows row order: row 1 lies before row 3, so comparing first with third gives -1.
  EXPECT_EQ(cmp, -1);
  EXPECT_EQ(Engine.CompareBookMarks(cur, third, nullptr, cmp), DBIERR_INVALIDPARAM);
  EXPECT_EQ(Engine.SetToBookMark(cur, nullptr), DBIERR_INVALIDPARAM);

  Integer count = 0;
  EXPECT_EQ(Engine.GetRecordCount(cur, count), DBIERR_NONE);
  EXPECT_EQ(count, 3);
  bool blank = false;
  Int64 v = 0;
  // The two failures are told apart: a field number beyond the record's two fields is a bad record
  // structure, a null record buffer is a bad parameter.
  EXPECT_EQ(Engine.GetField(cur, 9, rec.data(), &v, blank), DBIERR_INVALIDRECSTRUCT);
  EXPECT_EQ(Engine.GetField(cur, 1, nullptr, &v, blank), DBIERR_INVALIDPARAM);
  EXPECT_EQ(Engine.QFree(cur), DBIERR_NONE);
  // QFree takes the handle by reference and clears it, so a freed cursor cannot be passed on by
  // mistake.
  EXPECT_EQ(cur, nullptr);
}

TEST_F(EngineCursorCalls, TableCursorReadInBlocks) {
  Exec("CREATE TABLE b (id INT PRIMARY KEY)");
  Exec("INSERT INTO b VALUES (10), (20), (30)");
  hDBICur cur = nullptr;
  // The flag and number after the second nullptr choose the fetch mode: false here, so all rows
  // are there at once; the tests that pass true with 10 get blocks of ten rows.
  ASSERT_EQ(Engine.OpenTable(Db, "b", "", 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false,
                              nullptr, cur, 0, -1, nullptr, false, 25, true, nullptr),
            DBIERR_NONE)
      << Engine.MessageStatus();
  auto* conn = static_cast<TNativeConnect*>(Db);
  // An open table cursor is listed in its connection's Tables. The count goes back to 0 after
  // CloseCursor at the end of the test.
  EXPECT_EQ(conn->Tables->GetCount(), 1);
  TNativeDataSet* found = nullptr;
  // The table was opened as "b" and is looked up as "B", so the search must ignore case.
  conn->TableLoaded("B", found);
  EXPECT_EQ(found, cur);

  const size_t size = Buffer(cur).size();
  // Room for all five requested records, because ReadBlock learns the number of rows and not the
  // size of the buffer. Records lie one after another, each as long as the cursor's record buffer.
  std::vector<uint8_t> block(5 * size);
  Integer count = 5;
  // Fewer rows than asked for: the end of data, with the rows read counted.
  EXPECT_EQ(Engine.ReadBlock(cur, count, block.data()), DBIERR_EOF);
  EXPECT_EQ(count, 3);
  // The count is both input and output and now holds 3; a valid 1 leaves the null buffer as the
  // only reason for the refusal.
  count = 1;
  EXPECT_EQ(Engine.ReadBlock(cur, count, nullptr), DBIERR_INVALIDPARAM);

  EXPECT_EQ(Engine.CloseCursor(cur), DBIERR_NONE);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(conn->Tables->GetCount(), 0);
}

TEST_F(EngineCursorCalls, StatementsWithoutResultsAndFailures) {
  Exec("CREATE TABLE u (id INT PRIMARY KEY, v INT)");
  Exec("INSERT INTO u VALUES (1, 0), (2, 0), (3, 0)");
  hDBIStmt q = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, q, ""), DBIERR_NONE);
  // Rows 2 and 3 match and change from 0 to 1, so two rows are affected and SUM(v) is 0 + 1 + 1 =
  // 2.
  ASSERT_EQ(Engine.QPrepare(q, "UPDATE u SET v = 1 WHERE id >= 2"), DBIERR_NONE);
  ASSERT_EQ(Engine.QExec(q, nullptr), DBIERR_NONE) << Engine.MessageStatus();
  Integer affected = 0;
  Word len = 0;
  // Property 0x14 gives the affected rows of the last run as a 4-byte integer; len reports the
  // bytes written.
  EXPECT_EQ(Engine.GetEngProp(q, 0x14, &affected, sizeof affected, len), DBIERR_NONE);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(affected, 2);
  EXPECT_EQ(MariadbValue("SELECT SUM(v) FROM `" + Schema() + "`.u"), "2");

  // Opened for a result that does not come: no cursor handed out.
  int marker = 0;
  // The handle starts out non-null, so finding nullptr afterwards shows that QExec itself cleared
  // it.
  hDBICur cur = &marker;
  ASSERT_EQ(Engine.QPrepare(q, "UPDATE u SET v = 5 WHERE id = 1"), DBIERR_NONE);
  EXPECT_EQ(Engine.QExec(q, &cur), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(cur, nullptr);

  // The same statement handle takes a new text without being freed in between. The missing table
  // is noticed when the statement runs, not here.
  ASSERT_EQ(Engine.QPrepare(q, "SELECT * FROM no_such_table"), DBIERR_NONE);
  EXPECT_EQ(Engine.QExec(q, &cur), DBIERR_NATIVE);
  // DBIERR_NATIVE says that the server refused the command; the server's own number, 1146 for an
  // unknown table, is kept in Status.
  EXPECT_EQ(Engine.Status(), 1146);
  EXPECT_NE(Engine.MessageStatus().find("no_such_table"), String::npos);
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
}

TEST_F(EngineCursorCalls, ResultSetChosenByNumber) {
  hDBIStmt q = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, q, ""), DBIERR_NONE);
  // The number counts from 0 and skips statements that return no rows: 'first' is 0, DO 1 is not
  // counted, 'second' is 1. It has to be set before QExec picks the result.
  static_cast<TNativeDataSet*>(q)->SetResultsetNo(1);
  ASSERT_EQ(Engine.QPrepare(q, "SELECT 'first'; DO 1; SELECT 'second'"), DBIERR_NONE);
  hDBICur cur = nullptr;
  ASSERT_EQ(Engine.QExec(q, &cur), DBIERR_NONE) << Engine.MessageStatus();
  // The cursor is the statement handle itself, not a second object, so the one QFree below
  // releases both.
  ASSERT_EQ(cur, q);
  auto rec = Buffer(cur);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(TextField(cur, rec, 1), "second");
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
  // The connection is free for the next command.
  bool ok = false;
  String v;
  EXPECT_EQ(Engine.SelectStringDirect(Db, "SELECT 3", ok, v, 0), DBIERR_NONE);
  EXPECT_EQ(v, "3");
}

TEST_F(EngineCursorCalls, FetchOnDemandReadsTheCurrentDatabase) {
  const std::string other = tarn_test::UniqueSchemaName("fod");
  ASSERT_TRUE(tarn_test::CreateSchema(other));
  Exec("CREATE TABLE f (id INT PRIMARY KEY)");
  Exec("INSERT INTO f VALUES (1)");
  Exec("CREATE TABLE `" + other + "`.f (id INT PRIMARY KEY)");
  // seq_1_to_30 is a virtual table of MariaDB's SEQUENCE engine. Thirty rows here against one row
  // in the fixture's schema show which of the two tables named f was read.
  Exec("INSERT INTO `" + other + "`.f SELECT seq FROM seq_1_to_30");
  ASSERT_EQ(Engine.SelectDb(Db, other), DBIERR_NONE);

  hDBICur cur = nullptr;
  ASSERT_EQ(Engine.OpenTable(Db, "f", "", 0, dbiREADONLY, dbiOPENSHARED, xltNONE, false,
                              nullptr, cur, 0, -1, nullptr, true, 10, true, nullptr),
            DBIERR_NONE)
      << Engine.MessageStatus();
  auto rec = Buffer(cur);
  Int64 last = 0;
  int rows = 0;
  // The loop ends on any result but DBIERR_NONE, an error included; the row count checked after it
  // catches a read that stopped early. Thirty rows in blocks of ten also make the cursor fetch
  // further blocks while it reads.
  while (Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr) == DBIERR_NONE) {
    last = IntField(cur, rec, 1);
    ++rows;
  }
  // The unqualified name is the table of the database selected last.
  EXPECT_EQ(rows, 30);
  EXPECT_EQ(last, 30);
  EXPECT_EQ(Engine.CloseCursor(cur), DBIERR_NONE);
  // The fixture's schema is selected again before the other one is dropped, so the session does
  // not stay in a database that no longer exists.
  ASSERT_EQ(Engine.SelectDb(Db, Schema()), DBIERR_NONE);
  tarn_test::DropSchema(other);
}

TEST_F(EngineCursorCalls, BlobsSlicedInUtf8Bytes) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, t TEXT, i INT)");
  // Two euro signs of three bytes each: 2 characters but 6 bytes. Blob sizes and offsets below
  // count bytes.
  Exec("INSERT INTO m VALUES (1, '\xE2\x82\xAC\xE2\x82\xAC', 7)");
  hDBICur cur = Query("SELECT t, i FROM m");
  auto rec = Buffer(cur);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(Engine.OpenBlob(cur, rec.data(), 1, dbiREADONLY), DBIERR_NONE);
  EXPECT_EQ(Engine.OpenBlob(cur, rec.data(), 2, dbiREADONLY), DBIERR_NOTABLOB);
  Integer size = 0;
  ASSERT_EQ(Engine.GetBlobSize(cur, rec.data(), 1, size), DBIERR_NONE);
  EXPECT_EQ(size, 6);
  char out[8] = {};
  Integer read = 0;
  // Offset 3 is the start of the second sign. Five bytes are asked for but 6 - 3 = 3 are left, so
  // the read is cut short and reports 3 without an error.
  ASSERT_EQ(Engine.GetBlob(cur, rec.data(), 1, 3, 5, out, read), DBIERR_NONE);
  EXPECT_EQ(read, 3);
  EXPECT_EQ(String(out, 3), "\xE2\x82\xAC");
  EXPECT_EQ(Engine.GetBlob(cur, rec.data(), 1, -1, 5, out, read), DBIERR_INVALIDBLOBOFFSET);

  // The first write overwrites the first sign and keeps the second.
  const char written[] = "abc";
  ASSERT_EQ(Engine.PutBlob(cur, rec.data(), 1, 0, 3, const_cast<char*>(written)), DBIERR_NONE);
  ASSERT_EQ(Engine.GetBlobSize(cur, rec.data(), 1, size), DBIERR_NONE);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(Engine.GetBlob(cur, rec.data(), 1, 0, 8, out, read), DBIERR_NONE);
  EXPECT_EQ(String(out, static_cast<size_t>(read)), "abc\xE2\x82\xAC");
  // Keeps the first 2 of the 6 bytes, "ab".
  ASSERT_EQ(Engine.TruncateBlob(cur, rec.data(), 1, 2), DBIERR_NONE);
  ASSERT_EQ(Engine.GetBlobSize(cur, rec.data(), 1, size), DBIERR_NONE);
  EXPECT_EQ(size, 2);
  // The writes above changed only the value held for this record buffer, since no record was
  // posted. FreeBlob drops that value, and the size is read from the fetched row again.
  ASSERT_EQ(Engine.FreeBlob(cur, rec.data(), 1), DBIERR_NONE);
  ASSERT_EQ(Engine.GetBlobSize(cur, rec.data(), 1, size), DBIERR_NONE);
  EXPECT_EQ(size, 6);  // back to the row's value
  EXPECT_EQ(Engine.QFree(cur), DBIERR_NONE);
}

TEST_F(EngineCursorCalls, CloneFollowsTheSourceRow) {
  Exec("CREATE TABLE k (id INT PRIMARY KEY)");
  Exec("INSERT INTO k VALUES (10), (20), (30)");
  hDBICur src = nullptr;
  ASSERT_EQ(Engine.OpenTable(Db, "k", "", 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false,
                              nullptr, src, 0, -1, nullptr, false, 25, true, nullptr),
            DBIERR_NONE);
  auto rec = Buffer(src);
  ASSERT_EQ(Engine.GetNextRecord(src, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  // The source is put on its second row, 20, which is neither the first nor the last, so a clone
  // left at a default position would not pass.
  ASSERT_EQ(Engine.SettoSeqNo(src, 2), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecord(src, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  hDBICur clone = nullptr;
  ASSERT_EQ(Engine.CloneCursor(src, true, false, clone), DBIERR_NONE) << Engine.MessageStatus();
  ASSERT_NE(clone, nullptr);
  // The clone is listed in Tables beside its source and needs its own CloseCursor.
  EXPECT_EQ(static_cast<TNativeConnect*>(Db)->Tables->GetCount(), 2);
  // The first argument is the cursor that moves, the second the one it follows.
  EXPECT_EQ(Engine.SetToCursor(clone, src), DBIERR_NONE);
  auto crec = Buffer(clone);
  ASSERT_EQ(Engine.GetRecord(clone, dbiNOLOCK, crec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(clone, crec, 1), 20);
  EXPECT_EQ(Engine.SetToCursor(nullptr, src), DBIERR_INVALIDHNDL);
  EXPECT_EQ(Engine.CloseCursor(clone), DBIERR_NONE);
  EXPECT_EQ(Engine.CloseCursor(src), DBIERR_NONE);
}

TEST_F(EngineCursorCalls, ServerPreparedStatementRunsAgainAfterClose) {
  Exec("CREATE TABLE p (id INT PRIMARY KEY)");
  Exec("INSERT INTO p VALUES (1), (2), (3)");
  hDBIStmt q = nullptr;
  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, q, ""), DBIERR_NONE);
  ASSERT_EQ(Engine.QPrepare(q, "SELECT id FROM p WHERE id > 1 ORDER BY id"), DBIERR_NONE);
  auto* stmt = static_cast<TNativeDataSet*>(q);
  // The flag is set after QPrepare has stored the text and before SendPrepareQuery hands it to the
  // server.
  stmt->FIsPrepare = true;  // as the dataset's Prepared property sets it
  ASSERT_EQ(Engine.SendPrepareQuery(q), DBIERR_NONE) << Engine.MessageStatus();
  const Integer id = stmt->GetStatementId();
  EXPECT_GT(id, 0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    hDBICur cur = nullptr;
    ASSERT_EQ(Engine.QExec(q, &cur), DBIERR_NONE) << Engine.MessageStatus();
    ASSERT_EQ(cur, q);
    // As the dataset does after every open.
    ASSERT_EQ(Engine.SetToBegin(cur), DBIERR_NONE);
    auto rec = Buffer(cur);
    std::vector<Int64> ids;
    while (Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr) == DBIERR_NONE)
      ids.push_back(IntField(cur, rec, 1));
    EXPECT_EQ(ids, (std::vector<Int64>{2, 3}));
    // Ends the run but keeps the server's statement, so the second pass can execute it without
    // preparing again. QFree would not do here: cur is q, and the statement would go with it.
    EXPECT_EQ(Engine.ClosePreparedDataSet(cur), DBIERR_NONE);
    EXPECT_EQ(stmt->GetStatementId(), id);  // the prepared result object stays
  }
  // The server's statement is given up by its id while the handle still exists; QFree comes after.
  EXPECT_EQ(Engine.UnPrepareQuery(q, id), DBIERR_NONE);
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);

  ASSERT_EQ(Engine.QAlloc(Db, qrylangSQL, q, ""), DBIERR_NONE);
  // QPrepare accepts the misspelled text. The server first sees it in SendPrepareQuery, which
  // reports its syntax error, 1064.
  ASSERT_EQ(Engine.QPrepare(q, "SELEKT id FROM p"), DBIERR_NONE);
  static_cast<TNativeDataSet*>(q)->FIsPrepare = true;
  EXPECT_EQ(Engine.SendPrepareQuery(q), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1064);
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
}

TEST_F(EngineCursorCalls, ForceRereadAfterRowsWereDeletedElsewhere) {
  Exec("CREATE TABLE d (id INT PRIMARY KEY)");
  Exec("INSERT INTO d VALUES (1), (2), (3)");
  hDBICur cur = Query("SELECT id FROM d ORDER BY id");
  auto rec = Buffer(cur);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  ASSERT_EQ(Engine.SettoSeqNo(cur, 3), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(cur, rec, 1), 3);
  // The rows are deleted through a separate client, so the cursor still holds three rows and
  // stands on the third until ForceReread runs the query again.
  EXPECT_EQ(MariadbClient("DELETE FROM `" + Schema() + "`.d WHERE id >= 2").exit_code, 0);
  ASSERT_EQ(Engine.ForceReread(cur), DBIERR_NONE) << Engine.MessageStatus();
  Integer count = 0;
  EXPECT_EQ(Engine.GetRecordCount(cur, count), DBIERR_NONE);
  EXPECT_EQ(count, 1);
  // The old position is gone: the next read lands on the first row.
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  EXPECT_EQ(IntField(cur, rec, 1), 1);
  EXPECT_EQ(Engine.QFree(cur), DBIERR_NONE);
}

TEST_F(EngineCursorCalls, FetchOnDemandBlocksOnRequest) {
  Exec("CREATE TABLE g (id INT PRIMARY KEY)");
  Exec("INSERT INTO g SELECT seq FROM seq_1_to_30");
  hDBICur cur = nullptr;
  ASSERT_EQ(Engine.OpenTable(Db, "g", "", 0, dbiREADONLY, dbiOPENSHARED, xltNONE, false,
                              nullptr, cur, 0, -1, nullptr, true, 10, true, nullptr),
            DBIERR_NONE)
      << Engine.MessageStatus();
  Integer count = 0;
  // The count covers the rows fetched so far, not the rows of the table: 10 after opening, 20
  // after one FetchNext, 30 once FetchAllData has read the rest.
  EXPECT_EQ(Engine.GetRecordCount(cur, count), DBIERR_NONE);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(Engine.FetchNext(cur), DBIERR_NONE);
  EXPECT_EQ(Engine.GetRecordCount(cur, count), DBIERR_NONE);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(Engine.FetchAllData(cur), DBIERR_NONE);
  EXPECT_EQ(Engine.GetRecordCount(cur, count), DBIERR_NONE);
  EXPECT_EQ(count, 30);
  EXPECT_EQ(Engine.CloseCursor(cur), DBIERR_NONE);
}

TEST_F(EngineCursorCalls, EnginePropertiesAndBuffers) {
  hDBICur cur = Query("SELECT 1 AS a, 2 AS b, 3 AS c");
  // One property request: the id, the size of the buffer offered, the bytes expected to be written
  // and the value expected. A len of 0 goes with value -1, the filling that must stay untouched.
  struct Get {
    Integer id;
    Word maxLen;
    Word len;
    Integer value;
  };
  const Get gets[] = {
      {0x00, 2, 2, 23},
      {0x0F, 4, 4, 3},  // field count
      {0x0F, 2, 0, -1},  // too small a buffer: nothing written
      {0x05, 4, 4, 0},
      {0x10017, 1, 1, 0},  // only the low 16 bits count
      {0x77, 4, 0, -1},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.id);
    // Both outputs start with values no case expects to be written, so an untouched buffer and a
    // missing length show up.
    Integer v = -1;
    Word len = 99;
    EXPECT_EQ(Engine.GetEngProp(cur, g.id, &v, g.maxLen, len), DBIERR_NONE);
    EXPECT_EQ(len, g.len);
    // A short property fills only the low bytes of v and leaves the rest at ones: 23 written as
    // two bytes gives 0xFFFF0017, and the mask brings back 23.
    if (g.len == 2) v &= 0xFFFF;
    if (g.len == 1) v &= 0xFF;
    EXPECT_EQ(v, g.value);
  }
  // The switch at 0x17, read as 0 in the table above, is turned on and must read back as 1 in a
  // single byte.
  EXPECT_EQ(Engine.SetEngProp(cur, 0x17, 1), DBIERR_NONE);
  uint8_t refetch = 0;
  Word len = 0;
  EXPECT_EQ(Engine.GetEngProp(cur, 0x17, &refetch, 1, len), DBIERR_NONE);
  EXPECT_EQ(refetch, 1);

  auto rec = Buffer(cur);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr), DBIERR_NONE);
  auto* c = static_cast<TNativeDataSet*>(cur);
  c->SetCurrentBuffer(rec.data());
  // Same size but another address: CheckBuffer compares the pointer, not the contents.
  std::vector<uint8_t> other(rec.size());
  EXPECT_EQ(Engine.CheckBuffer(cur, other.data()), DBIERR_NONE);
  EXPECT_EQ(c->GetCurrentBuffer(), rec.data());  // another buffer: kept
  EXPECT_EQ(Engine.CheckBuffer(cur, rec.data()), DBIERR_NONE);
  EXPECT_EQ(c->GetCurrentBuffer(), nullptr);  // the buffer being freed is forgotten
  EXPECT_EQ(Engine.QFree(cur), DBIERR_NONE);
}
