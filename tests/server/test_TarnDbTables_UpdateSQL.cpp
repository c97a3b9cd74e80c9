// The update object against the real server: its own statements with OLD_
// parameters in any letter case and plain parameters for the new values,
// one statement per kind (prepared) and a two-statement text (not
// prepared), the cursor back on the written row after an insert (by the
// last insert id), a modify and a delete of the last and of a middle row,
// a refresh, the refusal of OLD_ in the insert and delete texts, new
// parameters for a changed text, the completion event and the binding to
// the dataset; the dataset's own insert, edit and delete posted through the
// object (single and multi-statement texts, columns cleared to NULL) and
// through a hand-written descendant of the abstract update object. The rows
// are checked through the server's own client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/TarnExceptions.h"
#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

class UpdateSQLServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS u; CREATE TABLE u (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), "
        "n INT) CHARACTER SET utf8mb4; INSERT INTO u VALUES (1, 'a', 10), (2, 'c', 20), (3, 'e', 30)");
    Q = NewQuery("SELECT id, name, n FROM u ORDER BY name");
    U = std::make_unique<TMySQLUpdateSQL>();
    U->SetDataSet(Q);
    U->OnRecordChangeComplete = [this](TMySQLDataSet* D, TMySQLUpdateKind K) {
      EXPECT_EQ(D, Q);
      Completed.push_back(K);
    };
  }
  void TearDown() override {
    U.reset();
    DatasetServerFixture::TearDown();
  }

  std::string Rows() { return Sql("SELECT GROUP_CONCAT(id, ':', name, ':', n ORDER BY id SEPARATOR ' ') FROM u"); }

  // Column Col (0-based) of the row the cursor stands on.
  String Current(Integer Col) {
    const uint8_t* v = Q->Handle()->FieldBuffer(Col);
    if (v == nullptr) return "<null>";
    return String(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
  }
  // Moves to the record of that id; the cursor stands on it, as the
  // dataset's post and delete put it before they write.
  void Go(int Id) {
    Q->First();
    while (!Q->Eof() && Q->FieldByName("id")->AsInteger() != Id) Q->Next();
    ASSERT_FALSE(Q->Eof()) << Id;
    Q->UpdateCursorPos();
  }
  // The server's count of statements prepared on the connection.
  Int64 Prepares() {
    TMySQLQuery s;
    s.SetDatabase(Db.get());
    s.SQL()->SetText("SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    s.Open();
    return std::stoll(s.Fields()->Fields(1)->AsString());
  }

  TMySQLQuery* Q = nullptr;  // owned by the fixture's Queries
  std::unique_ptr<TMySQLUpdateSQL> U;
  std::vector<TMySQLUpdateKind> Completed;
};

}  // namespace

TEST_F(UpdateSQLServer, ModifyTakesOldValuesInAnyLetterCaseAndStaysOnTheRow) {
  U->ModifySQL()->SetText("UPDATE u SET id = :Id, name = :NAME, n = :n WHERE id = :old_ID AND n = :Old_N");
  Q->Open();
  Go(2);
  const Int64 before = Prepares();
  {
    TTempState editing(Q, dsEdit);
    // The key edited too: the statement finds the row by its old key.
    Q->FieldByName("id")->SetAsInteger(7);
    Q->FieldByName("name")->SetAsString("z");
    U->Apply(mukModify);
  }
  EXPECT_EQ(Rows(), "1:a:10 3:e:30 7:z:20");
  EXPECT_EQ(Prepares(), before + 1);  // one statement: prepared
  // The edited row is the last by name now, and the cursor stands on it.
  EXPECT_EQ(Q->Handle()->GetRecNo(), 2);
  EXPECT_EQ(Current(0), "7");
  EXPECT_EQ(Current(1), "z");
  EXPECT_EQ(Completed, (std::vector<TMySQLUpdateKind>{mukModify}));
}

TEST_F(UpdateSQLServer, InsertFindsTheNewRowByTheLastInsertId) {
  U->InsertSQL()->SetText("INSERT INTO u (name, n) VALUES (:name, :n)");
  Q->Open();
  Go(3);
  {
    // A new record, as the dataset's insert makes it.
    TTempState inserting(Q, dsInsert);
    ASSERT_EQ(Q->Engine()->InitRecord(Q->Handle(), Q->ActiveBuffer()), DBIERR_NONE);
    Q->FieldByName("name")->SetAsString("b");
    Q->FieldByName("n")->SetAsInteger(5);
    U->Apply(mukInsert);
  }
  EXPECT_EQ(Rows(), "1:a:10 2:c:20 3:e:30 4:b:5");
  // Sorted by name the new row is the second.
  EXPECT_EQ(Q->Handle()->GetRecNo(), 1);
  EXPECT_EQ(Current(0), "4");
}

TEST_F(UpdateSQLServer, DeleteLeavesTheCursorOnTheFollowingOrTheNewLastRow) {
  U->DeleteSQL()->SetText("DELETE FROM u WHERE id = :ID");
  Q->Open();
  Go(2);
  U->Apply(mukDelete);
  EXPECT_EQ(Rows(), "1:a:10 3:e:30");
  EXPECT_EQ(Current(0), "3");  // the row that followed
  Go(3);
  U->Apply(mukDelete);
  EXPECT_EQ(Rows(), "1:a:10");
  EXPECT_EQ(Current(0), "1");  // the new last row
  EXPECT_EQ(Completed, (std::vector<TMySQLUpdateKind>{mukDelete, mukDelete}));
}

TEST_F(UpdateSQLServer, OldParametersInInsertOrDeleteAreRefusedBeforeAnythingRuns) {
  U->InsertSQL()->SetText("INSERT INTO u (id, name) VALUES (:OLD_id, :name)");
  U->DeleteSQL()->SetText("DELETE FROM u WHERE id = :old_id");
  Q->Open();
  Go(2);
  for (TMySQLUpdateKind k : {mukInsert, mukDelete}) {
    try {
      U->Apply(k);
      ADD_FAILURE() << "no error for kind " << k;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(String(e.what()), k == mukInsert ? "No value for parameter 'OLD_id'"
                                                 : "No value for parameter 'old_id'");
    }
  }
  EXPECT_EQ(Rows(), "1:a:10 2:c:20 3:e:30");
  EXPECT_TRUE(Completed.empty());
}

TEST_F(UpdateSQLServer, ATwoStatementTextRunsUnpreparedWithItsValuesInTheText) {
  U->ModifySQL()->SetText(
      "UPDATE u SET n = :n WHERE id = :OLD_id;\n"
      "UPDATE u SET name = CONCAT(:name, '''s') WHERE id = :OLD_id");
  Q->Open();
  Go(1);
  const Int64 before = Prepares();
  {
    TTempState editing(Q, dsEdit);
    Q->FieldByName("n")->SetAsInteger(11);
    U->Apply(mukModify);
  }
  EXPECT_EQ(Prepares(), before);
  EXPECT_EQ(Rows(), "1:a's:11 2:c:20 3:e:30");
  EXPECT_EQ(Current(0), "1");
}

TEST_F(UpdateSQLServer, AChangedTextGivesTheQueryItsNewParameters) {
  U->ModifySQL()->SetText("UPDATE u SET name = :name WHERE id = :OLD_id");
  TMySQLQuery* mq = U->GetQuery(mukModify);
  ASSERT_EQ(mq->GetParamsCount(), 2);
  mq->ParamByName("name")->SetAsString("stale");
  U->ModifySQL()->SetText("UPDATE u SET n = :n, name = :name WHERE id = :OLD_id");
  ASSERT_EQ(U->GetQuery(mukModify), mq);
  ASSERT_EQ(mq->GetParamsCount(), 3);
  EXPECT_EQ(mq->Params()->Items(0)->Name(), "n");
  EXPECT_TRUE(mq->ParamByName("name")->IsNull());  // no value of the old text stays
  Q->Open();
  Go(3);
  {
    TTempState editing(Q, dsEdit);
    Q->FieldByName("n")->SetAsInteger(31);
    U->Apply(mukModify);
  }
  EXPECT_EQ(Rows(), "1:a:10 2:c:20 3:e:31");
}

TEST_F(UpdateSQLServer, RefreshReplacesTheCurrentRowAndCompletesOnce) {
  U->RefreshRecordSQL()->SetText("SELECT id, name, n FROM u WHERE id = :OLD_id");
  Q->Open();
  Go(2);
  Sql("UPDATE u SET name = 'd', n = 21 WHERE id = 2");
  U->Apply(mukRefreshRecord);
  EXPECT_EQ(Current(1), "d");
  EXPECT_EQ(Current(2), "21");
  // A row another session deleted goes from the cursor.
  Sql("DELETE FROM u WHERE id = 2");
  U->Apply(mukRefreshRecord);
  EXPECT_EQ(Q->Handle()->GetRecCount(), 2);
  EXPECT_EQ(Completed, (std::vector<TMySQLUpdateKind>{mukRefreshRecord, mukRefreshRecord}));
}

TEST_F(UpdateSQLServer, AServerErrorReachesTheCallerAndCompletesNothing) {
  U->ModifySQL()->SetText("UPDATE no_such_table SET n = :n WHERE id = :OLD_id");
  Q->Open();
  EXPECT_THROW(U->Apply(mukModify), EMySQLDatabaseError);
  EXPECT_TRUE(Completed.empty());
}

TEST_F(UpdateSQLServer, TheDatasetAndTheObjectForgetEachOtherWhenFreed) {
  Q->SetUpdateObject(U.get());
  EXPECT_EQ(Q->UpdateObject(), U.get());
  EXPECT_EQ(U->GetDataSet(), Q);
  U.reset();
  EXPECT_EQ(Q->UpdateObject(), nullptr);

  U = std::make_unique<TMySQLUpdateSQL>();
  Q->SetUpdateObject(U.get());
  Queries.clear();
  Q = nullptr;
  EXPECT_EQ(U->GetDataSet(), nullptr);
}

// ---- the dataset's posts through its update object -------------------------------------------

TEST_F(UpdateSQLServer, TheDatasetsInsertEditAndDeleteRunTheObjectsStatements) {
  U->InsertSQL()->SetText("INSERT INTO u (name, n) VALUES (:NAME, :N)");
  U->ModifySQL()->SetText("UPDATE u SET id = :Id, name = :name, n = :n WHERE id = :old_ID AND n = :Old_n");
  U->DeleteSQL()->SetText("DELETE FROM u WHERE id = :ID");
  Q->SetUpdateObject(U.get());
  Q->Open();
  ASSERT_TRUE(Q->CanModify());
  // Appended with the key left to the server: the new row is current.
  Q->Append();
  Q->FieldByName("name")->SetAsString("b");
  Q->FieldByName("n")->SetAsInteger(5);
  Q->Post();
  EXPECT_EQ(Rows(), "1:a:10 2:c:20 3:e:30 4:b:5");
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 4);
  EXPECT_EQ(Q->RecNo(), 2);
  // Key and name edited: the row is found by its old key and old count.
  ASSERT_TRUE(Q->Locate("id", Variant::FromInteger(2), {}));
  Q->Edit();
  Q->FieldByName("id")->SetAsInteger(7);
  Q->FieldByName("name")->SetAsString("z");
  Q->Post();
  EXPECT_EQ(Rows(), "1:a:10 3:e:30 4:b:5 7:z:20");
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 7);
  EXPECT_EQ(Q->FieldByName("name")->AsString(), "z");
  EXPECT_EQ(Q->RecNo(), 4);
  // Edited again: the old values are those of the first post.
  Q->Edit();
  Q->FieldByName("n")->SetAsInteger(21);
  Q->Post();
  EXPECT_EQ(Rows(), "1:a:10 3:e:30 4:b:5 7:z:21");
  // The first row deleted: the one that followed is current.
  Q->First();
  Q->Delete();
  EXPECT_EQ(Rows(), "3:e:30 4:b:5 7:z:21");
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 4);
  EXPECT_EQ(Q->RecordCount(), 3);
  EXPECT_EQ(Completed, (std::vector<TMySQLUpdateKind>{mukInsert, mukModify, mukModify, mukDelete}));
}

TEST_F(UpdateSQLServer, TheDatasetsRefreshAndItsLastDeleteGoThroughTheObject) {
  U->RefreshRecordSQL()->SetText("SELECT id, name, n FROM u WHERE id = :old_Id");
  U->DeleteSQL()->SetText("DELETE FROM u WHERE id = :ID");
  Q->SetUpdateObject(U.get());
  Q->Open();
  ASSERT_TRUE(Q->Locate("id", Variant::FromInteger(2), {}));
  Sql("UPDATE u SET n = 22 WHERE id = 2");
  EXPECT_TRUE(Q->RefreshRecord());
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(Q->FieldByName("n")->AsInteger(), 22);
  // Every row deleted, the last one included: an empty dataset.
  Q->First();
  while (!Q->IsEmpty()) Q->Delete();
  EXPECT_EQ(Rows(), "NULL");
  EXPECT_TRUE(Q->Eof());
  EXPECT_EQ(Completed, (std::vector<TMySQLUpdateKind>{mukRefreshRecord, mukDelete, mukDelete, mukDelete}));
}

TEST_F(UpdateSQLServer, MultiStatementTextsRunInTheDatasetsPosts) {
  Sql("CREATE TABLE log (id INT, was INT, now INT, seq INT AUTO_INCREMENT PRIMARY KEY)");
  U->ModifySQL()->SetText(
      "UPDATE u SET n = :n WHERE id = :OLD_ID;\n"
      "INSERT INTO log (id, was, now) VALUES (:old_id, :OLD_N, :N)");
  U->DeleteSQL()->SetText("INSERT INTO log (id, was) VALUES (:id, :n); DELETE FROM u WHERE id = :Id");
  Q->SetUpdateObject(U.get());
  Q->Open();
  ASSERT_TRUE(Q->Locate("id", Variant::FromInteger(3), {}));
  const Int64 before = Prepares();
  Q->Edit();
  Q->FieldByName("n")->SetAsInteger(31);
  Q->Post();
  EXPECT_EQ(Q->FieldByName("n")->AsInteger(), 31);
  ASSERT_TRUE(Q->Locate("id", Variant::FromInteger(1), {}));
  Q->Delete();
  EXPECT_EQ(Prepares(), before);  // several statements: sent as text
  EXPECT_EQ(Rows(), "2:c:20 3:e:31");
  EXPECT_EQ(Sql("SELECT id, was, IFNULL(now, 'null') FROM log ORDER BY seq"), "3\t30\t31\n1\t10\tnull");
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 2);
}

TEST_F(UpdateSQLServer, AColumnClearedInAnEditIsNullOnTheServer) {
  Sql("CREATE TABLE z (id INT PRIMARY KEY, i INT, s VARCHAR(10), dt DATETIME, d DECIMAL(20,2), "
      "vb VARBINARY(6)); INSERT INTO z VALUES (1, 5, 'abc', '2024-02-29 13:45:30', -1.50, 0x410042), "
      "(2, 6, 'def', '2024-03-01 00:00:00', 2.25, 0x00FF)");
  const char* columns[] = {"i", "s", "dt", "d", "vb"};
  // Through the cursor's own write-back and through an update object.
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    TMySQLQuery* q = NewQuery("SELECT id, i, s, dt, d, vb FROM z ORDER BY id");
    TMySQLUpdateSQL object;
    if (id == 1) {
      q->SetRequestLive(true);
    } else {
      object.ModifySQL()->SetText("UPDATE z SET i = :i, s = :s, dt = :dt, d = :d, vb = :vb WHERE id = :OLD_id");
      q->SetUpdateObject(&object);
    }
    q->Open();
    ASSERT_TRUE(q->Locate("id", Variant::FromInteger(id), {}));
    q->Edit();
    for (const char* c : columns) q->FieldByName(c)->Clear();
    q->Post();
    for (const char* c : columns) EXPECT_TRUE(q->FieldByName(c)->IsNull()) << c;
    EXPECT_EQ(Sql("SELECT CONCAT(ISNULL(i), ISNULL(s), ISNULL(dt), ISNULL(d), ISNULL(vb)) FROM z WHERE id = " +
                  std::to_string(id)),
              "11111");
    q->Close();
    q->SetUpdateObject(nullptr);
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM z WHERE i IS NULL"), "2");
}

namespace {

// An application's own update object: rows are written by key through
// statements of its own, and a delete only marks the row as gone.
class TSoftDeleteObject : public TMySQLSQLUpdateObject {
 public:
  using TMySQLSQLUpdateObject::TMySQLSQLUpdateObject;
  TMySQLDataSet* GetDataSet() const override { return FDataSet; }
  void SetDataSet(TMySQLDataSet* Value) override { FDataSet = Value; }
  TStrings* GetSQL(TMySQLUpdateKind Kind) override { return &FSQL[Kind]; }
  void Apply(TMySQLUpdateKind Kind) override {
    static const char* const texts[] = {
        "UPDATE s SET name = :name WHERE id = :id",
        "INSERT INTO s (id, name, gone) VALUES (:id, :name, 0)",
        "UPDATE s SET gone = 1 WHERE id = :id",
        "",
    };
    if (Kind == mukRefreshRecord) return;
    TMySQLQuery q;
    q.SetDatabase(FDataSet->Database());
    q.SQL()->SetText(texts[Kind]);
    for (Integer i = 0; i < q.Params()->Count(); ++i) {
      TParam* p = q.Params()->Items(i);
      p->SetValue(FDataSet->FieldByName(p->Name())->AsVariant());
    }
    q.ExecSQL();
    FSQL[Kind].SetText(texts[Kind]);
    Kinds.push_back(Kind);
  }
  std::vector<TMySQLUpdateKind> Kinds;

 private:
  TMySQLDataSet* FDataSet = nullptr;
  TStringList FSQL[4];
};

}  // namespace

TEST_F(UpdateSQLServer, AHandWrittenUpdateObjectWritesTheDatasetsPosts) {
  Sql("CREATE TABLE s (id INT PRIMARY KEY, name VARCHAR(20), gone INT); "
      "INSERT INTO s VALUES (1, 'a', 0), (2, 'b', 0)");
  auto rows = [] { return Sql("SELECT GROUP_CONCAT(id, ':', name, ':', gone ORDER BY id SEPARATOR ' ') FROM s"); };
  TMySQLQuery* q = NewQuery("SELECT id, name FROM s WHERE gone = 0 ORDER BY id");
  TSoftDeleteObject object;
  q->SetUpdateObject(&object);
  EXPECT_EQ(object.GetDataSet(), q);
  q->Open();
  ASSERT_TRUE(q->CanModify());
  q->Append();
  q->FieldByName("id")->SetAsInteger(3);
  q->FieldByName("name")->SetAsString("c");
  q->Post();
  EXPECT_EQ(rows(), "1:a:0 2:b:0 3:c:0");
  q->First();
  q->Edit();
  q->FieldByName("name")->SetAsString("A");
  q->Post();
  EXPECT_EQ(rows(), "1:A:0 2:b:0 3:c:0");
  q->Next();
  ASSERT_EQ(q->FieldByName("id")->AsInteger(), 2);
  q->Delete();
  // The object's UPDATE ran, not a DELETE: the row stays, marked.
  EXPECT_EQ(rows(), "1:A:0 2:b:1 3:c:0");
  EXPECT_EQ(object.Kinds, (std::vector<TMySQLUpdateKind>{mukInsert, mukModify, mukDelete}));
  EXPECT_EQ(object.GetSQL(mukDelete)->Text(), "UPDATE s SET gone = 1 WHERE id = :id\n");
  // The dataset reads what the object wrote.
  q->Close();
  q->Open();
  std::string seen;
  for (q->First(); !q->Eof(); q->Next())
    seen += q->FieldByName("id")->AsString() + q->FieldByName("name")->AsString() + " ";
  EXPECT_EQ(seen, "1A 3c ");
  q->SetUpdateObject(nullptr);
  EXPECT_EQ(object.GetDataSet(), nullptr);
}
