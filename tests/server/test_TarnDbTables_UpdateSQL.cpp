// The update object against the real server: its own statements with OLD_
// parameters in any letter case and plain parameters for the new values,
// one statement per kind (prepared) and a two-statement text (not
// prepared), the cursor back on the written row after an insert (by the
// last insert id), a modify and a delete of the last and of a middle row,
// a refresh, the refusal of OLD_ in the insert and delete texts, new
// parameters for a changed text, the completion event and the binding to
// the dataset. The rows are checked through the server's own client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/TarnExceptions.h"
#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::MariadbClient;
using tarn_test::Server;

namespace {

class UpdateSQLServer : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Db = std::make_unique<TMySQLDatabase>();
    const auto& s = Server();
    Db->SetHost(s.host);
    Db->SetServerPort(static_cast<Cardinal>(s.port));
    Db->SetUserName(s.user);
    Db->SetUserPassword(s.password);
    Db->SetConnectionTimeout(5);
    Db->SetDatabaseName(Schema());
    Sql("DROP TABLE IF EXISTS u; CREATE TABLE u (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), "
        "n INT) CHARACTER SET utf8mb4; INSERT INTO u VALUES (1, 'a', 10), (2, 'c', 20), (3, 'e', 30)");
    Q = std::make_unique<TMySQLQuery>();
    Q->SetDatabase(Db.get());
    Q->SQL()->SetText("SELECT id, name, n FROM u ORDER BY name");
    U = std::make_unique<TMySQLUpdateSQL>();
    U->SetDataSet(Q.get());
    U->OnRecordChangeComplete = [this](TMySQLDataSet* D, TMySQLUpdateKind K) {
      EXPECT_EQ(D, Q.get());
      Completed.push_back(K);
    };
  }
  void TearDown() override {
    U.reset();
    Q.reset();
    Db.reset();
  }

  static std::string Sql(const std::string& Text) {
    const auto r = MariadbClient("USE `" + Schema() + "`; SET SESSION lock_wait_timeout = 2; " + Text);
    EXPECT_EQ(r.exit_code, 0) << Text << "\n" << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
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

  std::unique_ptr<TMySQLDatabase> Db;
  std::unique_ptr<TMySQLQuery> Q;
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
    TTempState editing(Q.get(), dsEdit);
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
    TTempState inserting(Q.get(), dsInsert);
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
    TTempState editing(Q.get(), dsEdit);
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
    TTempState editing(Q.get(), dsEdit);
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
  EXPECT_EQ(U->GetDataSet(), Q.get());
  U.reset();
  EXPECT_EQ(Q->UpdateObject(), nullptr);

  U = std::make_unique<TMySQLUpdateSQL>();
  Q->SetUpdateObject(U.get());
  Q.reset();
  EXPECT_EQ(U->GetDataSet(), nullptr);
}
