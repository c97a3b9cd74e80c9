// The design package's editors against the real server: the value lists,
// the connect and open verbs, the field link editor's temporary table, the
// stored procedure's parameters, the SQL editor's lists (also when its
// database goes away while it runs) and the connection dialog's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "datasets/TarnDbTables.h"
#include "design/TarnComp.h"
#include "design/TarnConnFrm.h"
#include "design/TarnFldLinks.h"
#include "design/TarnQueryEdit.h"
#include "framework/db/DataSource.h"
#include "framework/ide/Designer.h"
#include "framework/ide/Registry.h"
#include "framework/ide/UIServices.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

// The tag is given to the package scope in SetUp and again to UnregisterPackage in TearDown. Both
// must use the same text, or the registrations of one test would still be there for the next.
constexpr const char* Tag = "design-comp-server-test";

// Most lists are checked for membership, not equality, because the server's database may hold
// tables and routines that this fixture did not create.
bool Has(const V& L, const String& S) { return std::find(L.begin(), L.end(), S) != L.end(); }

// Joins a live database from the base fixture with a form in design mode. Tests put components on
// Root, look up their editors through Designer, and compare what the editors offer with the schema
// created in SetUp.
class CompServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    // A skip or a fatal failure inside the base SetUp only leaves that function, so it has to be
    // asked for here. Without the check the statements below would run with no usable server.
    if (IsSkipped() || HasFatalFailure()) return;
    // Everything is dropped first, so leftovers of an aborted run cannot make the CREATE
    // statements fail. The index shapes matter to the tests: alpha has a one-column primary key
    // and the two-column byAB, gamma has a two-column primary key and the one-column byNote.
    Sql("DROP VIEW IF EXISTS alpha_v; DROP TABLE IF EXISTS gamma, beta, alpha; "
        "DROP PROCEDURE IF EXISTS p_one; DROP FUNCTION IF EXISTS f_one; "
        "CREATE TABLE alpha (id INT PRIMARY KEY, a INT, b INT, KEY byAB (a, b)); "
        "INSERT INTO alpha VALUES (1, 1, 1), (2, 2, 2); "
        "CREATE TABLE beta (id INT PRIMARY KEY, alpha_id INT, note VARCHAR(10), KEY byAlpha (alpha_id)); "
        "INSERT INTO beta VALUES (10, 1, 'x'), (11, 1, 'y'), (12, 2, 'z'); "
        "CREATE TABLE gamma (alpha_id INT, n INT, note VARCHAR(10), PRIMARY KEY (alpha_id, n), KEY byNote (note)); "
        "CREATE VIEW alpha_v AS SELECT id FROM alpha; "
        "CREATE PROCEDURE p_one(IN x INT, OUT y VARCHAR(10)) SELECT x INTO y; "
        "CREATE FUNCTION f_one(x INT) RETURNS INT DETERMINISTIC RETURN x + 1");
    Root.SetName("Form1");
    Root.SetDesigning(true);
    {
      // Register has to run while the scope is open, since that is what ties its entries to the
      // tag. The inner braces close the scope again before a test starts.
      TPackageScope scope(Tag);
      Register();
    }
  }
  // The base TearDown comes last, because the datasets on Root still point at the fixture's Db
  // until the loop has freed them.
  void TearDown() override {
    UnregisterPackage(Tag);
    // The editors close while their datasets still exist. The loop after this frees Root's last
    // component each turn and relies on FreeComponent taking it off Root's list; otherwise the
    // count would not reach zero.
    CloseFieldsEditors();
    while (Root.ComponentCount() > 0) FreeComponent(Root.Components(Root.ComponentCount() - 1));
    DatasetServerFixture::TearDown();
  }
  // Root becomes the owner of the new component, so a test does not free what it gets from here.
  template <class T>
  T* Add(const char* Name) {
    auto* c = new T(&Root);
    c->SetName(Name);
    // The constexpr branch is dropped for a T that is not a dataset, so the template also compiles
    // for types without SetDatabase. Datasets are attached to Db at once.
    if constexpr (std::is_base_of_v<TMySQLDataSet, T>) c->SetDatabase(Db.get());
    return c;
  }
  // Looks the editor up anew on each call and collects the strings in the order it reports them,
  // so a test can change the component and ask again.
  V Values(TPersistent* I, const char* Prop) {
    V r;
    GetPropertyEditor(&Designer, {I}, Prop)->GetValues([&](const String& S) { r.push_back(S); });
    return r;
  }

  // Root stands before Designer because Designer keeps its address. Members are destroyed in
  // reverse order, so the designer goes first.
  TComponent Root{nullptr};
  TFormDesigner Designer{&Root};
  TUIServices Ui;
};

}  // namespace

TEST_F(CompServer, ValueListsComeFromTheServer) {
  auto* t = Add<TMySQLTable>("T");
  const V tables = Values(t, "TableName");
  EXPECT_TRUE(Has(tables, "alpha"));
  EXPECT_TRUE(Has(tables, "alpha_v"));  // views too
  // The index lists depend on the table, so the name has to be set before they are asked for.
  t->SetTableName("alpha");
  const V indexes = Values(t, "IndexName");
  EXPECT_TRUE(Has(indexes, "PRIMARY"));
  EXPECT_TRUE(Has(indexes, "byAB"));
  // This list offers fields where the one above offers names: PRIMARY appears as its column id,
  // and byAB as its two columns joined by a semicolon.
  EXPECT_EQ(Values(t, "IndexFieldNames"), (V{"id", "a;b"}));

  auto* sp = Add<TMySQLStoredProc>("SP");
  V routines = Values(sp, "ProcedureName");
  EXPECT_TRUE(Has(routines, "p_one"));
  EXPECT_FALSE(Has(routines, "f_one"));
  // The routine type selects which routines are listed. The same editor property shows p_one
  // without f_one before this line and the reverse after it.
  sp->SetRoutineType(rtFunction);
  routines = Values(sp, "ProcedureName");
  EXPECT_TRUE(Has(routines, "f_one"));
  EXPECT_FALSE(Has(routines, "p_one"));

  // Here the edited object is the fixture's Db itself, which is not a component on Root.
  EXPECT_TRUE(Has(Values(Db.get(), "ConnectionCharacterSet"), "utf8mb4"));
  EXPECT_TRUE(Has(Values(Db.get(), "ConnectionCollation"), "utf8mb4_general_ci"));
}

TEST_F(CompServer, ConnectAndOpenVerbsToggleAndTellTheDesigner) {
  auto* t = Add<TMySQLTable>("T");
  t->SetTableName("alpha");
  auto dbEditor = GetComponentEditor(Db.get(), &Designer);
  // The caption of verb 1 follows the state of the connection, so this also relies on Db starting
  // out disconnected.
  EXPECT_EQ(dbEditor->GetVerb(1), "&Connect to server");
  dbEditor->ExecuteVerb(1);
  EXPECT_TRUE(Db->Connected());
  EXPECT_EQ(dbEditor->GetVerb(1), "&Disconnect from server");
  auto tEditor = GetComponentEditor(t, &Designer);
  // Verb 2 toggles the dataset. The number stays the same while the caption changes, so the second
  // call with 2 closes what the first one opened.
  tEditor->ExecuteVerb(2);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(tEditor->GetVerb(2), "Close");
  tEditor->ExecuteVerb(2);
  EXPECT_FALSE(t->Active());
  dbEditor->ExecuteVerb(1);
  EXPECT_FALSE(Db->Connected());
  // Connect, open, close and disconnect each told the designer once, which makes 4.
  EXPECT_EQ(Designer.ModifiedCount(), 4);
}

// Edit runs four times: cancelled, accepted, with a table that cannot be opened, and with a dialog
// that throws. After each run the number of datasets on Db must be back at its starting value.
TEST_F(CompServer, FieldLinkEditorWorksOnATemporaryTableFreedOnEveryPath) {
  TUIServicesScope scope(Ui);
  auto* master = Add<TMySQLTable>("Master");
  master->SetTableName("alpha");
  auto* src = new TDataSource(&Root);
  src->SetName("MasterSrc");
  src->SetDataSet(master);
  auto* detail = Add<TMySQLTable>("Detail");
  detail->SetTableName("beta");
  detail->SetIndexName("byAlpha");
  detail->SetMasterSource(src);
  // Taken after Master and Detail were attached, so any surplus later can only be a temporary
  // table that was not freed.
  const Integer datasets = Db->DataSetCount();
  auto editor = GetPropertyEditor(&Designer, {detail}, "MasterFields");
  // The cast gives access to Table and SetIndexName, which the hook uses to look at the temporary
  // table while the dialog is up.
  auto* link = dynamic_cast<TmySQLTableFieldLinkProperty*>(editor.get());
  ASSERT_NE(link, nullptr);

  // The hook captures this by reference, so the same hook serves the cancelled run and, once the
  // value is changed, the accepted one.
  TModalResult answer = mrCancel;
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TLinkFields&>(d);
    TMySQLTable* tmp = link->Table();
    EXPECT_NE(tmp, nullptr);
    // An ASSERT macro returns without a value and cannot be used in a lambda that returns one. The
    // pointer is therefore tested by hand before it is dereferenced.
    if (tmp == nullptr) return mrCancel;
    EXPECT_NE(tmp, detail);
    EXPECT_TRUE(tmp->Active());
    EXPECT_EQ(tmp->RecordCount(), 0);  // only the columns were read
    // The detail side offers only the columns of the index byAlpha, while the master side offers
    // all columns of alpha.
    EXPECT_EQ(f.DetailList->Texts(), (V{"alpha_id"}));
    EXPECT_EQ(f.MasterList->Texts(), (V{"id", "a", "b"}));
    if (answer == mrCancel) {
      // The designer's entry for an unnamed primary index is the empty name.
      link->SetIndexName("Primary");
      EXPECT_EQ(tmp->IndexName(), "");
      link->SetIndexName("byAlpha");
      EXPECT_EQ(tmp->IndexName(), "byAlpha");
      f.CancelButton->UserClick();
      return f.ModalResult();
    }
    // Pairs the first entries of both lists, alpha_id with id. That is why the accepted run stores
    // "id" as MasterFields.
    f.DetailList->UserClick(0);
    f.MasterList->UserClick(0);
    f.AddButton->UserClick();
    f.OkButton->UserClick();
    return f.ModalResult();
  };
  editor->Edit();
  // The index was switched back and forth on the temporary table only, so a cancelled dialog
  // leaves the detail table and the designer's count as they were.
  EXPECT_EQ(detail->MasterFields(), "");
  EXPECT_EQ(Designer.ModifiedCount(), 0);
  EXPECT_EQ(link->Table(), nullptr);
  EXPECT_EQ(Db->DataSetCount(), datasets);

  answer = mrOk;
  editor->Edit();
  EXPECT_EQ(detail->IndexName(), "byAlpha");
  EXPECT_EQ(detail->MasterFields(), "id");
  EXPECT_EQ(Designer.ModifiedCount(), 1);
  EXPECT_EQ(Db->DataSetCount(), datasets);

  // Opening fails: the table is freed all the same.
  detail->SetMasterFields("");
  detail->SetTableName("no_such_table");
  EXPECT_THROW(editor->Edit(), Exception);
  EXPECT_EQ(link->Table(), nullptr);
  EXPECT_EQ(Db->DataSetCount(), datasets);
  // The dialog fails: the same.
  detail->SetTableName("beta");
  // The return type is spelled out because a body that only throws would be deduced as void and
  // would not fit the hook.
  Ui.RunModalHook = [&](TDialogModel&) -> TModalResult { throw Exception("window failed"); };
  EXPECT_THROW(editor->Edit(), Exception);
  EXPECT_EQ(Db->DataSetCount(), datasets);
  // MasterFields was cleared before the two failing runs, so an empty value here means that
  // neither of them wrote a link.
  EXPECT_EQ(detail->MasterFields(), "");
  detail->SetMasterSource(nullptr);
}

// The server calls the primary key PRIMARY; a table keeps it as the empty
// index name, and the designer reads the empty name back as that index.
TEST_F(CompServer, FieldLinkEditorStoresThePrimaryIndexAsTheEmptyName) {
  TUIServicesScope scope(Ui);
  auto* master = Add<TMySQLTable>("Master");
  master->SetTableName("alpha");
  auto* src = new TDataSource(&Root);
  src->SetName("MasterSrc");
  src->SetDataSet(master);
  auto* detail = Add<TMySQLTable>("Detail");
  detail->SetTableName("gamma");
  detail->SetIndexName("byNote");
  detail->SetMasterSource(src);
  auto editor = GetPropertyEditor(&Designer, {detail}, "MasterFields");

  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TLinkFields&>(d);
    EXPECT_EQ(f.IndexList->Text(), "byNote");
    EXPECT_EQ(f.DetailList->Texts(), (V{"note"}));
    // Choosing another index refills the detail list, from byNote's single column to the two
    // columns of the primary key.
    f.IndexList->UserSelect(f.IndexList->IndexOf("PRIMARY"));
    EXPECT_EQ(f.DetailList->Texts(), (V{"alpha_id", "n"}));
    f.DetailList->UserClick(0);
    f.MasterList->UserClick(f.MasterList->IndexOf("id"));
    f.AddButton->UserClick();
    EXPECT_EQ(f.BindList->Texts(), (V{"alpha_id -> id"}));
    f.OkButton->UserClick();
    EXPECT_TRUE(f.Closed());
    return f.ModalResult();
  };
  editor->Edit();
  EXPECT_TRUE(Ui.CallsOf(ucMessage).empty());
  // Choosing PRIMARY replaces byNote with the empty name. Only the first of the key's two columns
  // was linked, so IndexFieldNames holds alpha_id alone and not alpha_id;n.
  EXPECT_EQ(detail->IndexName(), "");
  EXPECT_EQ(detail->IndexFieldNames(), "alpha_id");
  EXPECT_EQ(detail->MasterFields(), "id");

  // Opened again with neither an index name nor index fields: the primary
  // index is the current one, its fields listed.
  detail->SetIndexFieldNames("");
  detail->SetMasterFields("");
  ASSERT_EQ(detail->IndexName(), "");
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TLinkFields&>(d);
    EXPECT_EQ(f.IndexList->Text(), "PRIMARY");
    EXPECT_EQ(f.DetailList->Texts(), (V{"alpha_id", "n"}));
    // A linked field leaves the detail list. Once alpha_id is paired with a, n moves up to
    // position 0, so the second click also goes to 0.
    f.DetailList->UserClick(0);
    f.MasterList->UserClick(f.MasterList->IndexOf("a"));
    f.AddButton->UserClick();
    f.DetailList->UserClick(0);
    f.MasterList->UserClick(f.MasterList->IndexOf("b"));
    f.AddButton->UserClick();
    f.OkButton->UserClick();
    return f.ModalResult();
  };
  editor->Edit();
  EXPECT_EQ(detail->IndexName(), "");
  // Both strings keep the order in which the pairs were added: alpha_id with a, then n with b.
  EXPECT_EQ(detail->IndexFieldNames(), "alpha_id;n");
  EXPECT_EQ(detail->MasterFields(), "a;b");
  detail->SetMasterSource(nullptr);
}

TEST_F(CompServer, ParamsEditorReadsTheRoutineFirst) {
  auto* sp = Add<TMySQLStoredProc>("SP");
  sp->SetProcedureName("p_one");
  // Drops parameters that were read when the name was set, so the two items found below can only
  // have come from Edit.
  sp->GetParamsList()->Clear();
  auto editor = GetPropertyEditor(&Designer, {sp}, "Params");
  auto* params = dynamic_cast<TMySQLSPParamsProperty*>(editor.get());
  ASSERT_NE(params, nullptr);
  params->Edit();
  ASSERT_NE(params->CollectionEditor(), nullptr);
  ASSERT_EQ(params->CollectionEditor()->ItemCount(), 2);
  EXPECT_EQ(sp->GetParamsList()->Items(0)->Name(), "x");
  EXPECT_EQ(sp->GetParamsList()->Items(1)->Name(), "y");
}

// The SQL editor's lists follow the kept database: filled while it is
// connected, empty once it is disconnected or freed while the dialog runs.
TEST_F(CompServer, SqlEditorListsAnswerOnlyWhileTheDatabaseIsThereAndConnected) {
  TUIServicesScope scope(Ui);
  // A second connection without an owner, because the test frees it in the middle of the dialog
  // and the fixture's Db has to survive that.
  auto* other = new TMySQLDatabase(nullptr);
  other->SetHost(Db->Host());
  other->SetServerPort(Db->Port());
  other->SetUserName(Db->UserName());
  other->SetUserPassword(Db->UserPassword());
  other->SetDatabaseName(Db->DatabaseName());
  other->SetConnected(true);
  auto* q = Add<TMySQLQuery>("Q");
  // Replaces the fixture's Db, which Add had set on the query.
  q->SetDatabase(other);
  q->SQL()->SetText("SELECT * FROM alpha");
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TSQLEditForm&>(d);
    EXPECT_TRUE(Has(f.TableList->Texts(), "alpha"));
    // The selected table was taken from the query's text, and its columns are listed after the
    // star entry.
    EXPECT_EQ(f.TableList->Items(f.TableList->ItemIndex()), "alpha");
    EXPECT_EQ(f.FieldList->Texts(), (V{"*", "id", "a", "b"}));
    other->SetConnected(false);
    f.PopulateTableList();
    EXPECT_EQ(f.TableList->Count(), 0);
    other->SetConnected(true);
    f.PopulateTableList();
    EXPECT_TRUE(Has(f.TableList->Texts(), "alpha"));
    // The editor was opened on this database and is still running. From here on its lists must
    // come back empty instead of reaching for the freed object.
    FreeComponent(other);
    // Captured by reference, so the null check after the verb also shows that the hook got this
    // far.
    other = nullptr;
    f.PopulateTableList();
    EXPECT_EQ(f.TableList->Count(), 0);
    TStringList fields;
    f.GetFieldNames("alpha", &fields, false);
    EXPECT_EQ(fields.Count(), 0);
    return mrCancel;
  };
  GetComponentEditor(q, &Designer)->ExecuteVerb(1);
  EXPECT_EQ(other, nullptr);
  // The query was told as well: its own reference is cleared along with the editor's.
  EXPECT_EQ(q->Database(), nullptr);
}

TEST_F(CompServer, ConnectionDialogListsTheServersDatabases) {
  TUIServicesScope scope(Ui);
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TConnectionForm&>(d);
    // The name is emptied first, so the database names checked below must come from the button and
    // not from the text already in the box.
    f.DatabaseEdit->UserType("");
    f.GetDatabasesButton->UserClick();
    EXPECT_TRUE(Has(f.DatabaseEdit->Texts(), Db->DatabaseName()));
    EXPECT_TRUE(Has(f.DatabaseEdit->Texts(), "information_schema"));
    f.DatabaseEdit->UserSelect(f.DatabaseEdit->IndexOf("information_schema"));
    f.OkButton->UserClick();
    return f.ModalResult();
  };
  // Compared after the dialog, so a connection made just to fetch the names must not stay behind
  // in the list of databases.
  const Integer databases = DBList().Count();
  EXPECT_TRUE(EditDatabase(Db.get()));
  EXPECT_EQ(Db->DatabaseName(), "information_schema");
  // Accepting the dialog writes the chosen name to Db but leaves it disconnected.
  EXPECT_FALSE(Db->Connected());
  EXPECT_EQ(DBList().Count(), databases);
  EXPECT_TRUE(Ui.CallsOf(ucMessage).empty());
}
