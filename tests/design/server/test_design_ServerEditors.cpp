// The three editors against the real server: table and field lists, primary
// keys, and the update-SQL editor's statements run through TMySQLUpdateSQL
// on a dataset, each changing exactly its row. One table's name holds a
// blank and a back-quote, one column's name a blank.
#include <gtest/gtest.h>

#include <memory>

#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "design/TarnFldLinks.h"
#include "design/TarnQueryEdit.h"
#include "design/TarnUpdSqlEd.h"
#include "framework/db/DataSource.h"
#include "framework/ide/Designer.h"
#include "framework/ide/UIServices.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

// Each test runs an editor through a scripted dialog and then executes the text it produced
// against the tables created here, so both the wording and the effect are checked.
class DesignServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Inside back-quotes a doubled back-quote stands for one, so the table is really called we
    // `ird. In items the id 1 occurs twice and only id and k together identify a row. The two
    // other tables dropped here belong to a test that creates them itself.
    Sql("DROP TABLE IF EXISTS `we ``ird`, items, `odd``t ab`, `order`; "
        "CREATE TABLE `we ``ird` (id INT PRIMARY KEY, `the name` VARCHAR(20), n INT) CHARACTER SET utf8mb4; "
        "INSERT INTO `we ``ird` VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30); "
        "CREATE TABLE items (id INT, k INT, descr VARCHAR(20), PRIMARY KEY (id, k)) CHARACTER SET utf8mb4; "
        "INSERT INTO items VALUES (1, 1, 'p'), (1, 2, 'q'), (2, 1, 'r')");
    Db->SetConnected(true);
    Owner.SetName("DataModule1");
    U = new TMySQLUpdateSQL(&Owner);
    U->SetName("UpdateSQL1");
  }
  // U belongs to Owner, a member of this class, and is destroyed before the members inherited from
  // the base. The queries have to let go of it first, or they would keep a dead pointer.
  void TearDown() override {
    for (auto& q : Queries) q->SetUpdateObject(nullptr);
    DatasetServerFixture::TearDown();
  }
  // Packs the whole table into one string ordered by id, so a single comparison also catches a
  // change to a row that should have been left alone. The starting rows read 1:a:10 2:b:20 3:c:30.
  std::string Weird() {
    return Sql("SELECT GROUP_CONCAT(id, ':', `the name`, ':', n ORDER BY id SEPARATOR ' ') FROM `we ``ird`");
  }
  // Does the same for items, with both key columns in front: the second row reads 1/2:q.
  std::string Items() {
    return Sql("SELECT GROUP_CONCAT(id, '/', k, ':', descr ORDER BY id, k SEPARATOR ' ') FROM items");
  }
  static V Selected(TListBoxModel* L) {
    V r;
    for (Integer i = 0; i < L->Count(); ++i)
      if (L->Selected(i)) r.push_back(L->Items(i));
    return r;
  }

  TUIServices Ui;
  TComponent Owner{nullptr};
  TMySQLUpdateSQL* U = nullptr;  // owned by Owner
};

}  // namespace

TEST_F(DesignServer, UpdateEditorQuotesNamesAndItsStatementsWriteExactlyTheirRows) {
  TUIServicesScope scope(Ui);
  TMySQLQuery* q = NewQuery("SELECT * FROM `we ``ird`");
  q->SetUpdateObject(U);
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
    // The list shows the bare name. The back-quotes are added only when a statement is written.
    EXPECT_EQ(f.UpdateTableName->Texts(), (V{"we `ird"}));
    EXPECT_TRUE(f.UpdateTableName->Flags(0));
    // One table: the dataset's fields, all selected.
    EXPECT_TRUE(f.DataSetFieldsFlag());
    EXPECT_EQ(Selected(f.KeyFieldList), (V{"id", "the name", "n"}));
    EXPECT_EQ(Selected(f.UpdateFieldList), (V{"id", "the name", "n"}));
    // The dataset's own fields are already in the lists, so there is nothing to go back to. With
    // two tables the same button is enabled.
    EXPECT_FALSE(f.DefaultButton->Enabled());
    // Until now all three columns counted as keys. The button narrows the key selection to id and
    // leaves the update fields as they were.
    f.PrimaryKeyButton->UserClick();
    EXPECT_EQ(Selected(f.KeyFieldList), (V{"id"}));
    // The parameter made from the name with a blank needs its quotes, or it would end at the
    // blank.
    f.QuoteFields->UserToggle();
    f.GenerateButton->UserClick();
    // Generating switches to the page that shows the statements.
    EXPECT_EQ(f.PageControl->ActivePageIndex(), 1);
    EXPECT_EQ(f.SQLMemo->Lines(),
              (V{"update `we ``ird`", "set", "  `we ``ird`.`id` = :\"id\",",
                 "  `we ``ird`.`the name` = :\"the name\",", "  `we ``ird`.`n` = :\"n\"", "where",
                 "  `we ``ird`.`id` = :\"OLD_id\""}));
    f.OkButton->UserClick();
    EXPECT_TRUE(f.Closed());
    return f.ModalResult();
  };
  ASSERT_TRUE(EditMySQLUpdateSQL(U));
  EXPECT_TRUE(Ui.CallsOf(ucMessage).empty());
  // The key is looked up by :"id" here but by :"OLD_id" in the update. Only the update can assign
  // a new id, so only there do the old and the new value have to be told apart.
  EXPECT_EQ(U->DeleteSQL()->Text(), "delete from `we ``ird`\nwhere\n  `we ``ird`.`id` = :\"id\"\n");
  EXPECT_EQ(U->InsertSQL()->Text(),
            "insert into `we ``ird`\n  (`we ``ird`.`id`, `we ``ird`.`the name`, `we ``ird`.`n`)\nvalues\n"
            "  (:\"id\", :\"the name\", :\"n\")\n");
  EXPECT_EQ(U->RefreshRecordSQL()->Text(), "select * from `we ``ird`\nwhere\n  `we ``ird`.`id` = :\"id\"\n");

  q->Open();
  ASSERT_TRUE(q->CanModify());
  ASSERT_TRUE(q->Locate("id", Variant::FromInteger(2), {}));
  q->Edit();
  // The update becomes set id = 5 where id = 2, so row 2 turns into row 5 and no row is added.
  q->FieldByName("id")->SetAsInteger(5);  // the old key finds the row
  q->FieldByName("the name")->SetAsString("bb");
  q->Post();
  EXPECT_EQ(Weird(), "1:a:10 3:c:30 5:bb:20");
  q->Append();
  q->FieldByName("id")->SetAsInteger(4);
  q->FieldByName("the name")->SetAsString("d");
  q->FieldByName("n")->SetAsInteger(40);
  q->Post();
  EXPECT_EQ(Weird(), "1:a:10 3:c:30 4:d:40 5:bb:20");
  ASSERT_TRUE(q->Locate("id", Variant::FromInteger(1), {}));
  q->Delete();
  EXPECT_EQ(Weird(), "3:c:30 4:d:40 5:bb:20");
  ASSERT_TRUE(q->Locate("id", Variant::FromInteger(3), {}));
  // Changes the row behind the dataset's back. The 33 can reach the open record only through the
  // refresh statement.
  Sql("UPDATE `we ``ird` SET n = 33 WHERE id = 3");
  EXPECT_TRUE(q->RefreshRecord());
  EXPECT_EQ(q->FieldByName("n")->AsInteger(), 33);
  q->Close();

  // Opened again, the editor reads its own text back into the selections;
  // a hand-written text selects what it names.
  struct Case {
    String modify;
    V keys, fields;
  };
  // The first text is the generated one. The second has one key, n, and one assigned column whose
  // parameter has an unrelated name, so the selection must follow the columns. The third names no
  // column of the table, and then everything is selected.
  const Case cases[] = {
      {U->ModifySQL()->Text(), {"id"}, {"id", "the name", "n"}},
      {"update `we ``ird` set `the name` = :x where n = :OLD_n", {"n"}, {"the name"}},
      {"UPDATE `we ``ird` SET nothing = 1 WHERE nobody = 2", {"id", "the name", "n"}, {"id", "the name", "n"}},
  };
  for (const auto& c : cases) {
    TStringList m;
    m.SetText(c.modify);
    // Only the update statement is replaced; the three others keep the text from the first run.
    U->SetSQL(mukModify, &m);
    Ui.RunModalHook = [&](TDialogModel& d) {
      auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
      EXPECT_EQ(f.UpdateTableName->Text(), "we `ird") << c.modify;
      EXPECT_EQ(Selected(f.KeyFieldList), c.keys) << c.modify;
      EXPECT_EQ(Selected(f.UpdateFieldList), c.fields) << c.modify;
      return mrCancel;
    };
    // Every one of these dialogs is cancelled, and the function reports that as false.
    EXPECT_FALSE(EditMySQLUpdateSQL(U));
  }
}

// A table component's name goes into the statements quoted as the table's
// own SELECT quotes it, whether the field names are quoted or not; the four
// statements then write the table's rows through the component.
TEST_F(DesignServer, UpdateEditorWritesATableComponentsNameAsItsSelectDoes) {
  TUIServicesScope scope(Ui);
  // One name needs quoting for its characters, the other because ORDER is a reserved word.
  Sql("DROP TABLE IF EXISTS `odd``t ab`, `order`; "
      "CREATE TABLE `odd``t ab` (id INT PRIMARY KEY, note VARCHAR(20)) CHARACTER SET utf8mb4; "
      "CREATE TABLE `order` (id INT PRIMARY KEY, note VARCHAR(20)) CHARACTER SET utf8mb4; "
      "INSERT INTO `odd``t ab` VALUES (1, 'a'), (2, 'b'), (3, 'c'); "
      "INSERT INTO `order` VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  struct Case {
    // The bare name, as a table component takes it and as the editor lists it.
    const char* Table;
    // Used for the test's own statements, so that reading the rows back does not depend on the
    // quoting being tested.
    std::string Quoted;  // as the server's client writes it
    bool QuoteFields;
    V Modify, Insert, Delete, Refresh;
  };
  // The first case turns field quoting on and the second leaves it off. In the second the fields
  // are plain id and note, yet the table is still written with back-quotes.
  const Case cases[] = {
      {"odd`t ab", "`odd``t ab`", true,
       {"update `odd``t ab`", "set", "  `odd``t ab`.`id` = :\"id\",", "  `odd``t ab`.`note` = :\"note\"", "where",
        "  `odd``t ab`.`id` = :\"OLD_id\""},
       {"insert into `odd``t ab`", "  (`odd``t ab`.`id`, `odd``t ab`.`note`)", "values", "  (:\"id\", :\"note\")"},
       {"delete from `odd``t ab`", "where", "  `odd``t ab`.`id` = :\"id\""},
       {"select * from `odd``t ab`", "where", "  `odd``t ab`.`id` = :\"id\""}},
      {"order", "`order`", false,
       {"update `order`", "set", "  id = :id,", "  note = :note", "where", "  id = :OLD_id"},
       {"insert into `order`", "  (id, note)", "values", "  (:id, :note)"},
       {"delete from `order`", "where", "  id = :id"},
       {"select * from `order`", "where", "  id = :id"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    auto rows = [&] { return Sql("SELECT GROUP_CONCAT(id, ':', note ORDER BY id SEPARATOR ' ') FROM " + c.Quoted); };
    TStringList none;
    // U is shared by both cases and the editor reads existing text back into its selections, so
    // the statements of the previous case are blanked. The loop relies on the update kinds being
    // consecutive values from mukModify to mukRefreshRecord.
    for (Integer k = mukModify; k <= mukRefreshRecord; ++k) U->SetSQL(static_cast<TMySQLUpdateKind>(k), &none);
    // Created anew for each case and destroyed at the end of the turn, while U lives on.
    TMySQLTable t;
    t.SetName("Table1");
    t.SetDatabase(Db.get());
    t.SetTableName(c.Table);
    t.SetUpdateObject(U);
    Ui.RunModalHook = [&](TDialogModel& d) {
      auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
      EXPECT_EQ(f.UpdateTableName->Texts(), (V{c.Table}));
      f.PrimaryKeyButton->UserClick();
      EXPECT_EQ(Selected(f.KeyFieldList), (V{"id"}));
      // Choosing the primary key touched only the key list; both columns are still to be updated.
      EXPECT_EQ(Selected(f.UpdateFieldList), (V{"id", "note"}));
      if (c.QuoteFields) f.QuoteFields->UserToggle();
      f.GenerateButton->UserClick();
      f.OkButton->UserClick();
      EXPECT_TRUE(f.Closed());
      return f.ModalResult();
    };
    ASSERT_TRUE(EditMySQLUpdateSQL(U));
    EXPECT_TRUE(Ui.CallsOf(ucMessage).empty());
    // Turns a statement into a list of lines, so that it can be compared with the expected text
    // line by line.
    auto lines = [](TStrings* L) {
      V r;
      for (Integer i = 0; i < L->Count(); ++i) r.push_back((*L)[i]);
      return r;
    };
    // Compared before the table is opened, so a wrong statement shows up as text and not only as a
    // failed write.
    EXPECT_EQ(lines(U->ModifySQL()), c.Modify);
    EXPECT_EQ(lines(U->InsertSQL()), c.Insert);
    EXPECT_EQ(lines(U->DeleteSQL()), c.Delete);
    EXPECT_EQ(lines(U->RefreshRecordSQL()), c.Refresh);

    t.Open();
    ASSERT_TRUE(t.Locate("id", Variant::FromInteger(2), {}));
    t.Edit();
    t.FieldByName("id")->SetAsInteger(5);  // the old key finds the row
    t.FieldByName("note")->SetAsString("bb");
    t.Post();
    // Row 2 has become row 5 and its neighbours are untouched.
    EXPECT_EQ(rows(), "1:a 3:c 5:bb");
    t.Append();
    t.FieldByName("id")->SetAsInteger(4);
    t.FieldByName("note")->SetAsString("d");
    t.Post();
    EXPECT_EQ(rows(), "1:a 3:c 4:d 5:bb");
    ASSERT_TRUE(t.Locate("id", Variant::FromInteger(1), {}));
    t.Delete();
    EXPECT_EQ(rows(), "3:c 4:d 5:bb");
    ASSERT_TRUE(t.Locate("id", Variant::FromInteger(3), {}));
    // The component still holds the old note c, so reading cc afterwards shows that the record was
    // fetched again.
    Sql("UPDATE " + c.Quoted + " SET note = 'cc' WHERE id = 3");
    EXPECT_TRUE(t.RefreshRecord());
    EXPECT_EQ(t.FieldByName("note")->AsString(), "cc");
    t.Close();

    // Opened again, the editor reads its own text back.
    Ui.RunModalHook = [&](TDialogModel& d) {
      auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
      EXPECT_EQ(f.UpdateTableName->Text(), c.Table);
      EXPECT_EQ(Selected(f.KeyFieldList), (V{"id"}));
      return mrCancel;
    };
    EXPECT_FALSE(EditMySQLUpdateSQL(U));
    // The link is cut before t goes out of scope, because U is used again by the next case.
    t.SetUpdateObject(nullptr);
  }
  Sql("DROP TABLE `odd``t ab`, `order`");
}

// With a join the dataset's fields no longer belong to one table, so the editor works from the
// columns of the table chosen in the box and reads them from the server.
TEST_F(DesignServer, UpdateEditorOnTwoTablesReadsTheTablesFieldsAndKeys) {
  TUIServicesScope scope(Ui);
  TMySQLQuery* q = NewQuery("SELECT i.id, i.k, i.descr, w.n FROM items i, `we ``ird` w WHERE i.id = w.id");
  q->SetUpdateObject(U);
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = static_cast<TMySQLUpdateSQLEditForm&>(d);
    EXPECT_EQ(f.Caption(), "DataModule1.UpdateSQL1 (.)");
    // The aliases i and w are resolved to the real table names, listed in the order of the FROM
    // clause.
    EXPECT_EQ(f.UpdateTableName->Texts(), (V{"items", "we `ird"}));
    // Two tables: the first table's own columns, read from the server.
    EXPECT_FALSE(f.DataSetFieldsFlag());
    EXPECT_EQ(f.KeyFieldList->Texts(), (V{"id", "k", "descr"}));
    EXPECT_TRUE(f.DefaultButton->Enabled());
    f.PrimaryKeyButton->UserClick();
    EXPECT_EQ(Selected(f.KeyFieldList), (V{"id", "k"}));
    // Clears the update list so that the click on position 2 leaves descr as the only assigned
    // column. Both key columns then appear in the condition alone.
    for (Integer i = 0; i < f.UpdateFieldList->Count(); ++i) f.UpdateFieldList->SetSelected(i, false);
    f.UpdateFieldList->UserClick(2);
    f.GenerateButton->UserClick();
    EXPECT_EQ(f.SQLText(mukModify).Text(), "update items\nset\n  descr = :descr\nwhere\n  id = :OLD_id and\n  k = :OLD_k\n");

    // The other table: its columns and its key.
    f.UpdateTableName->UserSelect(1);
    // Selecting another table replaces the columns of items with those of the new table.
    EXPECT_EQ(f.KeyFieldList->Texts(), (V{"id", "the name", "n"}));
    f.PrimaryKeyButton->UserClick();
    EXPECT_EQ(Selected(f.KeyFieldList), (V{"id"}));
    // A table the server does not know: empty lists and no box.
    f.UpdateTableName->UserType("no_such_table");
    // Asks for the columns of the unknown table. The failure is absorbed: the lists go empty, the
    // key button is disabled and no message is shown.
    f.GetTableFieldsButton->UserClick();
    EXPECT_EQ(f.KeyFieldList->Count(), 0);
    EXPECT_FALSE(f.PrimaryKeyButton->Enabled());
    EXPECT_TRUE(Ui.CallsOf(ucMessage).empty());
    // Back to the generated text: OK asks, since the settings changed since.
    Ui.MessageHook = [](const String&, TMsgDlgType, TMsgDlgButtons) { return mrYes; };
    // The statements were generated for items, but the table box has changed twice since. The
    // question is answered with yes, so the texts made for items are kept.
    f.OkButton->UserClick();
    EXPECT_TRUE(f.Closed());
    return f.ModalResult();
  };
  ASSERT_TRUE(EditMySQLUpdateSQL(U));
  // The question at OK is the only message of the whole run.
  ASSERT_EQ(Ui.CallsOf(ucMessage).size(), 1u);
  // Waits put the cursor back.
  EXPECT_EQ(Ui.Cursor(), crDefault);
  EXPECT_GE(Ui.CallsOf(ucCursor).size(), 4u);

  // The statements for items, run on a dataset of items: the two-column key
  // changes one row of the two with id 1.
  q->SetUpdateObject(nullptr);
  TMySQLQuery* items = NewQuery("SELECT id, k, descr FROM items");
  items->SetUpdateObject(U);
  items->Open();
  // Searches by both key columns, since id 1 alone would match two rows.
  ASSERT_TRUE(items->Locate("id;k", VarArrayOf({Variant::FromInteger(1), Variant::FromInteger(2)}), {}));
  items->Edit();
  items->FieldByName("descr")->SetAsString("Q!");
  items->Post();
  // Only 1/2 has the new text. Had the condition used id alone, 1/1 would have changed as well.
  EXPECT_EQ(Items(), "1/1:p 1/2:Q! 2/1:r");
}

TEST_F(DesignServer, SqlEditorListsTheConnectionsTablesAndFields) {
  TUIServicesScope scope(Ui);
  // The editor gets its lists through callbacks, so the test can hand it the fixture's connection
  // directly.
  auto tables = [&](TStrings* L, bool) {
    L->Clear();
    Db->GetTableNames("", L, true);
  };
  auto fields = [&](const String& T, TStrings* L, bool) { Db->GetFieldNames(T, L); };
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = static_cast<TSQLEditForm&>(d);
    EXPECT_EQ(f.TableList->Texts(), (V{"items", "we `ird"}));
    // The default table is preselected although it is second in the list, and its columns are the
    // first ones shown.
    EXPECT_EQ(f.TableList->Items(f.TableList->ItemIndex()), "we `ird");
    EXPECT_EQ(f.FieldList->Texts(), (V{"*", "id", "the name", "n"}));
    f.TableList->UserClick(0);
    EXPECT_EQ(f.FieldList->Texts(), (V{"*", "id", "k", "descr"}));
    // Position 0 is the star, so 1 is id and 3 is descr. The second click toggles and therefore
    // adds to the selection instead of replacing it.
    f.FieldList->UserClick(1);
    f.FieldList->UserClick(3, lcToggle);
    f.AddFieldButton->UserClick();
    // Only this piece is typed by hand. The SELECT, the column names and the table name come from
    // the editor, as sql starts out empty.
    f.mmSQL->UserType(" FROM ");
    f.AddTableButton->UserClick();
    f.OkButton->UserClick();
    return f.ModalResult();
  };
  String sql;
  ASSERT_TRUE(EditSQL(sql, "we `ird", fields, tables));
  EXPECT_EQ(sql, "SELECT id, descr FROM items");
  // The composed text is run as it stands; items has three rows.
  TMySQLQuery* q = Open(sql);
  EXPECT_EQ(q->RecordCount(), 3);
}

namespace {
// A link property over a real table, not index based.
class TTableLinkProperty : public TmySQLFieldLinkProperty {
 public:
  using TmySQLFieldLinkProperty::TmySQLFieldLinkProperty;
  // The cast is unchecked, so this property may only be created over a TMySQLTable. The overrides
  // below pass everything on to that table.
  TMySQLTable* Table() { return static_cast<TMySQLTable*>(GetDataSet()); }
  String GetMasterFields() override { return Table()->MasterFields(); }
  void SetMasterFields(const String& v) override { Table()->SetMasterFields(v); }
  String GetIndexFieldNames() override { return Table()->IndexFieldNames(); }
  void SetIndexFieldNames(const String& v) override { Table()->SetIndexFieldNames(v); }
};
}  // namespace

TEST_F(DesignServer, FieldLinkDesignerReadsAClosedMasterTablesColumns) {
  TUIServicesScope scope(Ui);
  // Both tables are declared before src, so src is destroyed first. The detail table must
  // therefore drop its master source before the test ends.
  TMySQLTable master, detail;
  master.SetDatabase(Db.get());
  master.SetTableName("we `ird");
  detail.SetDatabase(Db.get());
  detail.SetTableName("items");
  TDataSource src;
  src.SetDataSet(&master);
  detail.SetMasterSource(&src);
  // The property is built by hand because its class is not registered. Its description is declared
  // before the property, so it outlives it.
  TPropInfo prop;
  prop.Name = "MasterFields";
  prop.Kind = pkString;
  TComponent root(nullptr);
  TFormDesigner designer(&root);
  TTableLinkProperty pe(&designer, {&detail}, &prop);
  Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = static_cast<TLinkFields&>(d);
    // As this link is not based on an index, every column of items is offered, not just those of
    // one key.
    EXPECT_EQ(f.DetailList->Texts(), (V{"id", "k", "descr"}));
    EXPECT_EQ(f.MasterList->Texts(), (V{"id", "the name", "n"}));
    f.DetailList->UserClick(0);
    f.MasterList->UserClick(0);
    f.AddButton->UserClick();
    f.OkButton->UserClick();
    return f.ModalResult();
  };
  pe.Edit();
  EXPECT_TRUE(pe.Changed());
  EXPECT_EQ(designer.ModifiedCount(), 1);
  EXPECT_EQ(detail.MasterFields(), "id");
  // The linked detail column is stored as an index field, next to the matching master field.
  EXPECT_EQ(detail.IndexFieldNames(), "id");
  // The master's columns were listed without leaving it open.
  EXPECT_FALSE(master.Active());
  detail.SetMasterSource(nullptr);
}
