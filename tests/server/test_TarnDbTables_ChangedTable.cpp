// A table changed by another session while datasets over it are open, and
// posts whose write the server carried out while what followed it failed:
// a column moved, retyped, widened, dropped or added under a live query over
// SELECT *, over a column list (each also prepared on the server) and a table
// component (the post, Refresh and a field read, in the sanitizer tree too);
// a selected column dropped before an append, an edit and a delete; the
// connection killed between a write's reply and the re-read, and while the
// write itself waited for its reply, through the cursor, a prepared query,
// an update object and cached updates.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "framework/db/DBConsts.h"
#include "hook/TarnMonitorHook.h"
#include "tests/support/DatasetServer.h"
#include "tests/support/RecordingHook.h"

using namespace tarn;

namespace {

[[maybe_unused]] const bool kHookInstalled = tarn_test::InstallRecordingHook();

const std::string kWritten = "The row was written, but it could not be read back: ";

bool Contains(const String& Text, const String& Part) { return Text.find(Part) != String::npos; }

class ChangedTableServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, n INT, w VARCHAR(40)) "
        "CHARACTER SET utf8mb4; INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')");
  }
  void TearDown() override {
    tarn_test::RecordingHook().SetOnTraced({});
    Tables.clear();
    DatasetServerFixture::TearDown();
  }

  TMySQLTable* Table() {
    Tables.push_back(std::make_unique<TMySQLTable>());
    TMySQLTable* t = Tables.back().get();
    t->SetDatabase(Db.get());
    t->SetTableName("t");
    t->Open();
    return t;
  }
  std::string Rows() { return Sql("SELECT GROUP_CONCAT(id, ':', n ORDER BY id) FROM t"); }

  std::vector<std::unique_ptr<TMySQLTable>> Tables;
};

// A monitor that listens to executions while it lives and, on the first
// write that the server answered, kills the dataset's session from another
// one: the reply is read, what follows it finds the connection gone.
class TKillAfterWrite {
 public:
  // Kill runs a statement in another session.
  TKillAfterWrite(TMySQLDatabase& Db, std::function<void(const std::string&)> Kill) {
    bool found = false;
    FId = Db.SelectString("SELECT CONNECTION_ID()", found, 0);
    EXPECT_TRUE(found);
    RegisterTraceFlags(TMySQLTraceFlags{tfQExecute});
    IncMonitorCount();
    tarn_test::RecordingHook().SetOnTraced([this, Kill](const TTraceCall& C) {
      if (Killed || !C.Success) return;
      String sql(C.SQL);
      if (C.Entry == tepSQLExecute && C.DataSet != nullptr) sql = C.DataSet->SQLQuery;
      const String verb = sql.substr(0, 6);
      if (verb != "UPDATE" && verb != "INSERT" && verb != "DELETE") return;
      Killed = true;
      Kill("KILL CONNECTION " + FId);
    });
  }
  ~TKillAfterWrite() {
    tarn_test::RecordingHook().SetOnTraced({});
    DecMonitorCount();
    UnregisterTraceFlags(TMySQLTraceFlags{tfQExecute});
  }
  bool Killed = false;

 private:
  String FId;
};

// What a post that raised tells: its message and number.
struct TRaised {
  bool Raised = false;
  String Message;
  Integer Number = 0;
};

TRaised Catch(const std::function<void()>& F) {
  TRaised r;
  try {
    F();
  } catch (const EMySQLDatabaseError& E) {
    r = {true, E.what(), E.MySQLErrorCode()};
  } catch (const std::exception& E) {
    r = {true, E.what(), -1};
  }
  return r;
}

}  // namespace

// ---- columns changed under open datasets --------------------------------------------------------

TEST_F(ChangedTableServer, EachColumnChangeRaisesOrIsIgnoredForEveryKindOfDataset) {
  struct TCase {
    const char* Alter;
    // The column named when SELECT * (and the table) no longer fits; ""
    // when it still does.
    const char* StarDiffers;
    // The column named when the column list no longer fits, "1054" when
    // its SELECT fails, "" when it still fits.
    const char* ListDiffers;
  };
  const TCase cases[] = {
      {"ALTER TABLE t MODIFY w VARCHAR(40) AFTER id", "n", ""},
      {"ALTER TABLE t MODIFY n BIGINT", "n", "n"},
      {"ALTER TABLE t MODIFY w VARCHAR(200)", "w", "w"},
      {"ALTER TABLE t DROP COLUMN w", "w", "1054"},
      {"ALTER TABLE t ADD COLUMN big VARCHAR(255) DEFAULT 'zz'", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Alter);
    Sql("DROP TABLE t; CREATE TABLE t (id INT PRIMARY KEY, n INT, w VARCHAR(40)) CHARACTER SET utf8mb4; "
        "INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')");
    struct TOpen {
      TDataSet* D;
      const char* Differs;
    };
    TMySQLQuery* star = Live("SELECT * FROM t ORDER BY id");
    TMySQLQuery* list = Live("SELECT id, n, w FROM t ORDER BY id");
    TMySQLTable* table = Table();
    auto prepared = [&](const char* Text) {
      TMySQLQuery* q = NewQuery(Text);
      q->SetRequestLive(true);
      q->Prepare();
      q->Open();
      return q;
    };
    TMySQLQuery* preparedStar = prepared("SELECT * FROM t ORDER BY id");
    TMySQLQuery* preparedList = prepared("SELECT id, n, w FROM t ORDER BY id");
    Sql(c.Alter);
    int step = 0;
    for (const TOpen& o : {TOpen{star, c.StarDiffers}, TOpen{list, c.ListDiffers}, TOpen{table, c.StarDiffers},
                           TOpen{preparedStar, c.StarDiffers}, TOpen{preparedList, c.ListDiffers}}) {
      SCOPED_TRACE(++step);
      const String differs = o.Differs;
      const String changed = "The columns of t changed while it was open: " + differs;
      // The post is written whatever the re-read finds.
      o.D->First();
      o.D->Edit();
      o.D->FieldByName("n")->SetAsInteger(100 + step);
      const TRaised post = Catch([&] { o.D->Post(); });
      EXPECT_EQ(o.D->State(), dsBrowse);
      EXPECT_EQ(Sql("SELECT n FROM t WHERE id = 1"), std::to_string(100 + step));
      EXPECT_EQ(o.D->FieldByName("n")->AsInteger(), 100 + step);
      if (differs.empty()) {
        EXPECT_FALSE(post.Raised) << post.Message;
      } else {
        ASSERT_TRUE(post.Raised);
        EXPECT_TRUE(Contains(post.Message, kWritten)) << post.Message;
        if (differs == "1054") {
          EXPECT_EQ(post.Number, 1054);
        } else {
          EXPECT_TRUE(Contains(post.Message, changed)) << post.Message;
        }
      }
      // Refresh runs the statement again, and so checks again.
      const TRaised refresh = Catch([&] { o.D->Refresh(); });
      if (differs.empty()) {
        EXPECT_FALSE(refresh.Raised) << refresh.Message;
        EXPECT_EQ(o.D->RecordCount(), 2);
        EXPECT_EQ(o.D->FieldByName("w")->AsString(), "a");
        EXPECT_EQ(o.D->Fields()->Count(), 3);
      } else {
        ASSERT_TRUE(refresh.Raised);
        if (differs != "1054") {
          EXPECT_TRUE(Contains(refresh.Message, changed)) << refresh.Message;
        }
        // The cursor is closed: a field read gives what the record holds or
        // raises, and reads nothing past a slot.
        const TRaised read = Catch([&] { (void)o.D->FieldByName("w")->AsString(); });
        if (read.Raised) {
          EXPECT_FALSE(read.Message.empty());
        }
      }
    }
    for (auto& q : Queries) q->Close();
    Queries.clear();
    Tables.clear();
  }
}

TEST_F(ChangedTableServer, AColumnAddedAtTheEndIsNeverReadIntoTheRecord) {
  TMySQLQuery* q = Live("SELECT * FROM t ORDER BY id");
  CURProps props0;
  ASSERT_EQ(q->Engine()->GetCursorProps(q->Handle(), props0), DBIERR_NONE);
  Sql("ALTER TABLE t ADD COLUMN big VARCHAR(255) DEFAULT 'zz', ADD COLUMN more TEXT");
  q->Refresh();
  EXPECT_EQ(q->Fields()->Count(), 3);
  // The record layout and the bookmark's place stay as at the open.
  CURProps props1;
  ASSERT_EQ(q->Engine()->GetCursorProps(q->Handle(), props1), DBIERR_NONE);
  EXPECT_EQ(props1.iRecBufSize, props0.iRecBufSize);
  EXPECT_EQ(props1.iFields, 3);
  // Appended and read back over the wider rows.
  q->Append();
  q->FieldByName("id")->SetAsInteger(3);
  q->FieldByName("w")->SetAsString(std::string(40, 'x'));
  q->Post();
  EXPECT_EQ(q->FieldByName("w")->AsString(), std::string(40, 'x'));
  q->First();
  EXPECT_EQ(q->FieldByName("w")->AsString(), "a");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t WHERE big = 'zz'"), "3");
}

// An internally calculated field comes behind the columns in the record: a
// column added at the end lands before it in the new result and is left
// out, the field keeping its place, on a Refresh and on the re-read after a
// post (through an update object: the query is not live with such a field).
TEST_F(ChangedTableServer, AColumnAddedAtTheEndIsIgnoredBeforeAnInternallyCalculatedField) {
  TMySQLQuery* q = NewQuery("SELECT * FROM t ORDER BY id");
  TMySQLUpdateSQL u;
  u.ModifySQL()->SetText("UPDATE t SET n = :n WHERE id = :OLD_id");
  q->SetUpdateObject(&u);
  auto field = [&](TField* F, const char* Name, TFieldKind Kind) {
    F->SetFieldName(Name);
    F->SetFieldKind(Kind);
    F->SetDataSet(q);
    return F;
  };
  field(new TIntegerField(q), "id", fkData);
  TField* n = field(new TIntegerField(q), "n", fkData);
  auto* w = static_cast<TWideStringField*>(field(new TWideStringField(q), "w", fkData));
  w->SetSize(40);
  TField* twice = field(new TIntegerField(q), "twice", fkInternalCalc);
  q->OnCalcFields = [&](TDataSet* D) {
    if (D->State() == dsInternalCalc) twice->SetAsInteger(n->AsInteger() * 2);
  };
  q->Open();
  EXPECT_EQ(twice->AsInteger(), 20);
  CURProps props0;
  ASSERT_EQ(q->Engine()->GetCursorProps(q->Handle(), props0), DBIERR_NONE);
  EXPECT_EQ(props0.iFields, 4);
  Sql("ALTER TABLE t ADD COLUMN big VARCHAR(255) DEFAULT 'zz', ADD COLUMN more TEXT");
  const TRaised refresh = Catch([&] { q->Refresh(); });
  EXPECT_FALSE(refresh.Raised) << refresh.Message;
  ASSERT_EQ(q->RecordCount(), 2);
  auto sameLayout = [&] {
    CURProps props;
    ASSERT_EQ(q->Engine()->GetCursorProps(q->Handle(), props), DBIERR_NONE);
    EXPECT_EQ(props.iFields, 4);
    EXPECT_EQ(props.iRecBufSize, props0.iRecBufSize);
  };
  sameLayout();
  q->Last();
  EXPECT_EQ(n->AsInteger(), 20);
  EXPECT_EQ(w->AsString(), "b");
  q->Edit();
  n->SetAsInteger(25);
  const TRaised post = Catch([&] { q->Post(); });
  EXPECT_FALSE(post.Raised) << post.Message;
  EXPECT_EQ(q->State(), dsBrowse);
  sameLayout();
  EXPECT_EQ(n->AsInteger(), 25);
  EXPECT_EQ(w->AsString(), "b");
  q->First();
  EXPECT_EQ(w->AsString(), "a");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id, ':', n, ':', w ORDER BY id) FROM t"), "1:10:a,2:25:b");
  q->Close();
}

// ---- a post written, its re-read failed ---------------------------------------------------------

TEST_F(ChangedTableServer, ASelectedColumnDroppedLeavesEveryWriteDoneOnceAndNotRetried) {
  // A query the server prepared reads its rows again into a result of its
  // own, and keeps the old one as the other form does.
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared on the server" : "query");
    Sql("DROP TABLE t; CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, n INT, w VARCHAR(40)) "
        "CHARACTER SET utf8mb4; INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')");
    TMySQLQuery* q = NewQuery("SELECT id, n, w FROM t ORDER BY id");
    q->SetRequestLive(true);
    if (prepared) q->Prepare();
    q->Open();
    int retries = 0, afterPost = 0;
    q->OnPostError = q->OnDeleteError = [&](TDataSet*, EDatabaseError&, TDataAction& A) {
      ++retries;
      A = daRetry;
    };
    q->AfterPost = [&](TDataSet*) { ++afterPost; };
    Sql("ALTER TABLE t DROP COLUMN w");
    // An append: the row on the server once, the dataset browsing on it with
    // the id the server gave it.
    q->Append();
    q->FieldByName("n")->SetAsInteger(30);
    TRaised r = Catch([&] { q->Post(); });
    ASSERT_TRUE(r.Raised);
    EXPECT_EQ(r.Number, 1054);
    EXPECT_TRUE(Contains(r.Message, kWritten + "Unknown column 'w'")) << r.Message;
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(afterPost, 1);
    EXPECT_EQ(Rows(), "1:10,2:20,3:30");
    ASSERT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 3);
    EXPECT_EQ(q->FieldByName("n")->AsInteger(), 30);
    // An edit: the record takes the posted values.
    q->First();
    EXPECT_EQ(q->FieldByName("w")->AsString(), "a");
    q->Edit();
    q->FieldByName("n")->SetAsInteger(11);
    r = Catch([&] { q->Post(); });
    EXPECT_EQ(r.Number, 1054);
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(q->FieldByName("n")->AsInteger(), 11);
    EXPECT_EQ(q->FieldByName("w")->AsString(), "a");
    EXPECT_EQ(Rows(), "1:11,2:20,3:30");
    // A delete: the record goes.
    r = Catch([&] { q->Delete(); });
    EXPECT_EQ(r.Number, 1054);
    EXPECT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
    EXPECT_EQ(q->FieldByName("w")->AsString(), "b");
    EXPECT_EQ(Rows(), "2:20,3:30");
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(afterPost, 2);
    q->Close();
  }
}

TEST_F(ChangedTableServer, AKilledConnectionAfterTheWritesReplyLeavesThePostDone) {
  struct TCase {
    const char* Name;
    std::function<void(TMySQLQuery*)> Prepare;
  };
  std::unique_ptr<TMySQLUpdateSQL> u;
  int completed = 0;
  const TCase cases[] = {
      {"cursor", [](TMySQLQuery*) {}},
      {"prepared on the server", [](TMySQLQuery* Q) { Q->Prepare(); }},
      {"cached updates", [](TMySQLQuery* Q) { Q->SetCachedUpdates(true); }},
      {"update object",
       [&](TMySQLQuery* Q) {
         u = std::make_unique<TMySQLUpdateSQL>();
         u->ModifySQL()->SetText("UPDATE t SET n = :n WHERE id = :OLD_id");
         u->OnRecordChangeComplete = [&](TMySQLDataSet*, TMySQLUpdateKind) { ++completed; };
         Q->SetUpdateObject(u.get());
       }},
  };
  int n = 40;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMySQLQuery* q = NewQuery("SELECT id, n, w FROM t ORDER BY id");
    q->SetRequestLive(std::string(c.Name) != "update object");
    c.Prepare(q);
    q->Open();
    int retries = 0;
    q->OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& A) {
      ++retries;
      A = daRetry;
    };
    q->Next();
    q->Edit();
    q->FieldByName("n")->SetAsInteger(++n);
    // Not connected again on the way: the re-read meets the lost connection
    // whatever else the write's own steps send after its reply.
    TMysqlClient* client = Db->Handle()->Handle();
    client->SetReconnect(false);
    TRaised r;
    {
      TKillAfterWrite kill(*Db, [](const std::string& S) { Sql(S); });
      r = Catch([&] {
        if (q->CachedUpdates())
          q->ApplyUpdates();
        else
          q->Post();
      });
      EXPECT_TRUE(kill.Killed);
    }
    ASSERT_TRUE(r.Raised);
    EXPECT_TRUE(Contains(r.Message, kWritten)) << r.Message;
    EXPECT_NE(r.Number, 0);
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
    EXPECT_EQ(q->FieldByName("n")->AsInteger(), n);
    EXPECT_EQ(Sql("SELECT n FROM t WHERE id = 2"), std::to_string(n));
    // The update object's write is complete.
    EXPECT_EQ(completed, u != nullptr ? 1 : 0);
    EXPECT_EQ(q->RecordCount(), 2);
    q->Prior();
    EXPECT_EQ(q->FieldByName("n")->AsInteger(), 10);
    // The connection comes back for what follows; a statement prepared on
    // the lost session is prepared again.
    client->SetReconnect(true);
    if (q->Prepared()) {
      q->Close();
      q->UnPrepare();
      q->Prepare();
      q->Open();
    } else {
      q->Refresh();
    }
    EXPECT_EQ(q->RecordCount(), 2);
    q->Close();
  }
}

TEST_F(ChangedTableServer, AFetchOnDemandDatasetInATransactionShowsItsOwnWrites) {
  TMySQLQuery* q = NewQuery("SELECT id, n, w FROM t ORDER BY id");
  q->SetRequestLive(true);
  q->Options()->SetFetchOnDemand(true);
  q->Options()->SetFetchRows(1);
  q->Open();
  Db->StartTransaction();
  // The rows are read on a session of their own, which does not see what
  // this one has not committed: the writes go into the rows it has.
  q->Edit();
  q->FieldByName("n")->SetAsInteger(77);
  q->Post();
  EXPECT_EQ(q->FieldByName("n")->AsInteger(), 77);
  q->Append();
  q->FieldByName("n")->SetAsInteger(88);
  q->FieldByName("w")->SetAsString("new");
  q->Post();
  EXPECT_EQ(q->RecordCount(), 3);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 3);
  EXPECT_EQ(q->FieldByName("w")->AsString(), "new");
  q->Next();
  q->Prior();
  q->First();
  EXPECT_EQ(q->FieldByName("n")->AsInteger(), 77);
  q->Delete();
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
  Db->Commit();
  EXPECT_EQ(Rows(), "2:20,3:88");
}

TEST_F(ChangedTableServer, AWriteWhoseReplyIsLostMayHaveBeenWrittenAndThePostStays) {
  // Another session holds the row, so that the write waits on the server
  // until its connection is killed: it was sent and never answered.
  TMySQLDatabase holder;
  holder.SetHost(Db->Host());
  holder.SetServerPort(Db->Port());
  holder.SetUserName(Db->UserName());
  holder.SetUserPassword(Db->UserPassword());
  holder.SetDatabaseName(Db->DatabaseName());
  holder.Open();
  std::unique_ptr<TMySQLUpdateSQL> u;
  struct TCase {
    const char* Name;
    bool Cached;
    bool UpdateObject;
  };
  for (const TCase& c : {TCase{"cursor", false, false}, TCase{"cached updates", true, false},
                         TCase{"update object", false, true}}) {
    SCOPED_TRACE(c.Name);
    TMySQLQuery* q = NewQuery("SELECT id, n, w FROM t ORDER BY id");
    q->SetRequestLive(!c.UpdateObject);
    if (c.UpdateObject) {
      u = std::make_unique<TMySQLUpdateSQL>();
      u->ModifySQL()->SetText("UPDATE t SET n = :n WHERE id = :OLD_id");
      q->SetUpdateObject(u.get());
    }
    q->Open();
    q->SetCachedUpdates(c.Cached);
    int errors = 0;
    q->OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& A) {
      ++errors;
      A = daFail;
    };
    q->Next();
    q->Edit();
    q->FieldByName("n")->SetAsInteger(99);
    bool found = false;
    const String id = Db->SelectString("SELECT CONNECTION_ID()", found, 0);
    holder.StartTransaction();
    TMySQLQuery lock;
    lock.SetDatabase(&holder);
    lock.SQL()->SetText("SELECT n FROM t WHERE id = 2 FOR UPDATE");
    lock.Open();
    std::thread killer([&] {
      for (int i = 0; i < 1000; ++i) {
        if (Sql("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + id +
                " AND info LIKE 'UPDATE%'") == "1")
          break;
      }
      Sql("KILL CONNECTION " + id);
    });
    const TRaised r = Catch([&] {
      if (c.Cached)
        q->ApplyUpdates();
      else
        q->Post();
    });
    killer.join();
    lock.Close();
    holder.Rollback();
    ASSERT_TRUE(r.Raised);
    EXPECT_TRUE(Contains(r.Message, "The connection was lost before the server answered; the row may or may "
                                    "not have been written"))
        << r.Message;
    EXPECT_EQ(r.Number, 2013);
    // As after a failed write: still editing, the values as the user left them.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(q->State(), dsEdit);
    EXPECT_EQ(q->FieldByName("n")->AsInteger(), 99);
    EXPECT_EQ(Sql("SELECT n FROM t WHERE id = 2"), "20");
    q->Cancel();
    q->Close();
  }
  holder.Close();
}

TEST_F(ChangedTableServer, APreparedQueryMeetsAWidenedColumnWithTheSameError) {
  TMySQLQuery* q = NewQuery("SELECT * FROM t ORDER BY id");
  q->SetRequestLive(true);
  q->Prepare();
  q->Open();
  Sql("ALTER TABLE t MODIFY w VARCHAR(200)");
  // The statement's new execution brings the wider column: nothing of it
  // is read into the records laid out for the old one.
  const TRaised refresh = Catch([&] { q->Refresh(); });
  ASSERT_TRUE(refresh.Raised);
  EXPECT_TRUE(Contains(refresh.Message, "The columns of t changed while it was open: w")) << refresh.Message;
  const TRaised read = Catch([&] { (void)q->FieldByName("w")->AsString(); });
  if (read.Raised) {
    EXPECT_FALSE(read.Message.empty());
  }
  const TRaised edit = Catch([&] {
    q->Edit();
    q->FieldByName("w")->SetAsString(std::string(150, 'y'));
    q->Post();
  });
  EXPECT_TRUE(edit.Raised);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t WHERE w = 'a'"), "1");
}
