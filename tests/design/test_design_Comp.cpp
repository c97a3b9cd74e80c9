// The design package's registration and editors without a server: what
// Register puts on the palette and in the registry, editor lookup by class
// and property, verbs by class and state, the master-source filter, index
// field names, the file dialog, the SQL editor verb and the fields editor.
#include <gtest/gtest.h>

#include <memory>

#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "design/TarnComp.h"
#include "design/TarnQueryEdit.h"
#include "framework/db/DataSource.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/Designer.h"
#include "framework/ide/Registry.h"
#include "framework/ide/ToolServices.h"
#include "framework/ide/UIServices.h"
#if __has_include("design/TarnMigrator.h")
#include "design/TarnMigrator.h"
#endif
#include "services/TarnDirectQuery.h"
#include "services/TarnMacroQuery.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

// The helpers below keep only entries with this tag, so registrations made by others in the same
// process do not disturb the comparisons.
constexpr const char* Tag = "design-comp-test";

// Register inside the package scope, and everything of it gone afterwards.
struct Registered {
  // The scope ends with the constructor. Entries made later get the tag only if a test opens a
  // scope of its own.
  Registered() {
    TPackageScope scope(Tag);
    Register();
  }
  // As a destructor this also runs when an ASSERT leaves the test early.
  ~Registered() {
    UnregisterPackage(Tag);
    CloseFieldsEditors();
  }
};

// A root in design mode with its designer.
struct DesignForm {
  DesignForm() {
    Root.SetName("Form1");
    Root.SetDesigning(true);
  }
  // The form owns what it creates, so tests keep plain pointers and free nothing.
  template <class T>
  T* Add(const char* Name) {
    auto* c = new T(&Root);
    c->SetName(Name);
    return c;
  }
  // Has to stand before the designer, which is built from its address and is destroyed first.
  TComponent Root{nullptr};
  TFormDesigner Designer{&Root};
};

// Gives each entry of one page as class/bitmap, in registry order, so a single comparison covers
// the names, the bitmaps and their sequence.
V PaletteOf(const String& Page) {
  V r;
  for (const TPaletteEntry& e : PaletteEntries())
    if (e.Tag == Tag && e.Page == Page) r.push_back(e.ClassName + "/" + e.BitmapName);
  return r;
}

// Writes a row as type, class.property and editor. The TableName row, for example, begins with
// TFileName TMySQLTable.TableName.
V Rows() {
  V r;
  for (const TPropertyEditorEntry& e : PropertyEditorRows())
    if (e.Tag == Tag) r.push_back(e.TypeName + " " + e.ClassName + "." + e.PropName + " " + e.Editor.Name);
  return r;
}

V ComponentEditors() {
  V r;
  for (const TComponentEditorEntry& e : ComponentEditorEntries())
    if (e.Tag == Tag) r.push_back(e.ClassName + " " + e.Editor.Name);
  return r;
}

// Empty captions are kept, so a position in the result is also the number that ExecuteVerb takes.
V Verbs(TComponent* C, IDesigner* D) {
  auto e = GetComponentEditor(C, D);
  V r;
  for (Integer i = 0; i < e->GetVerbCount(); ++i) r.push_back(e->GetVerb(i));
  return r;
}

V Values(TPropertyEditor& E) {
  V r;
  E.GetValues([&](const String& S) { r.push_back(S); });
  return r;
}

// Returns the text of the exception. If nothing is thrown, the placeholder makes the comparison
// fail with a readable message.
String Message(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

#if __has_include("design/TarnMigrator.h")
// Lets a test use an ordinary if for the expected lists. Only code that names the migrator's type
// still needs the preprocessor check.
constexpr bool HaveMigrator = true;
#else
constexpr bool HaveMigrator = false;
#endif

}  // namespace

TEST(DesignRegister, PaletteEditorsAndRowsInOrder) {
  Registered reg;
  // The order counts. The migrator belongs between the macro query and the batch component, which
  // is why the list is put together in steps.
  V palette{"TMySQLDatabase/TMYSQLDATABASE", "TMySQLTable/TMYSQLTABLE", "TMySQLQuery/TMYSQLQUERY",
            "TMySQLStoredProc/TMYSQLSTOREDPROC", "TTarnDirectQuery/TTARNDIRECTQUERY",
            "TMySQLUpdateSQL/TMYSQLUPDATESQL", "TTarnMacroQuery/TTARNMACROQUERY"};
  if (HaveMigrator) palette.push_back("TBDE2Tarnwell/TBDE2TARNWELL");
  for (const char* c : {"TTarnBatchExecute/TTARNBATCHEXECUTE", "TTarnMonitor/TTARNMONITOR", "TTarnDump/TTARNDUMP",
                        "TTarnTools/TTARNTOOLS"})
    palette.push_back(c);
  EXPECT_EQ(PaletteOf("Tarn for MySQL"), palette);
  EXPECT_EQ(ComponentEditors(), (V{"TMySQLDatabase TMySQLDatabaseEditor", "TMySQLDataSet TMySQLDataSetEditor",
                                   "TMySQLUpdateSQL TMySQLUpdateSQLEditor"}));
  V rows{"TFileName TMySQLTable.TableName TmySQLTableNamePropertyEditor",
         "string TMySQLTable.IndexName TmySQLIndexNamePropertyEditor",
         "string TMySQLTable.IndexFieldNames TmySQLIndexFieldNamesPropertyEditor",
         "TDataSource TMySQLTable.MasterSource TmySQLDataSourcePropertyEditor",
         "string TMySQLTable.MasterFields TmySQLTableFieldLinkProperty",
         "TFileName TSSLProperties.SSLCert TmySQLFileNameProperty",
         "TFileName TSSLProperties.SSLKey TmySQLFileNameProperty"};
  // The migrator's row likewise sits in the middle, after the SSL file names and before the stored
  // procedure's row.
  if (HaveMigrator) rows.push_back("Boolean TBDE2Tarnwell.Execute TMigrateExecutePropertyEditor");
  for (const char* r : {"string TMySQLStoredProc.ProcedureName TmySQLStoredProcNamePropertyEditor",
                        "string TMySQLDatabase.ConnectionCharacterSet TmySQLDatabaseCharsetPropertyEditor",
                        "string TMySQLDatabase.ConnectionCollation TmySQLDatabaseCollationPropertyEditor",
                        "TParams TMySQLStoredProc.Params TMySQLSPParamsProperty"})
    rows.push_back(r);
  EXPECT_EQ(Rows(), rows);

  // Without a splash service there is no entry and no forced state.
  EXPECT_EQ(ForcedDemandLoadState(Tag), std::nullopt);

  // Registered again: the same entries, none twice.
  {
    // The first registration is still in force here, so this one runs on top of it under the same
    // tag.
    TPackageScope scope(Tag);
    Register();
  }
  EXPECT_EQ(PaletteOf("Tarn for MySQL"), palette);
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(ComponentEditors().size(), 3u);

  // The destructor of reg will unregister the tag once more, so removing a package that has no
  // entries left has to be harmless.
  UnregisterPackage(Tag);
  EXPECT_TRUE(PaletteOf("Tarn for MySQL").empty());
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(ComponentEditors().empty());
}

TEST(DesignRegister, SplashEntryOnlyWithTheServiceAndReplacedOnRegisterAgain) {
  TSplashScreenServices splash;
  TSplashScreenScope scope(splash);
  {
    // Lives in an inner block so that it is unregistered while the splash service is still there
    // to be checked.
    Registered reg;
    ASSERT_EQ(splash.Entries().size(), 1u);
    EXPECT_EQ(splash.Entries()[0].Caption, "Corvane Tarnwell Component Suite 3.3.2");
    EXPECT_EQ(splash.Entries()[0].BitmapName, "LOGO");
    EXPECT_EQ(ForcedDemandLoadState(Tag), dlDisable);
    {
      // A second registration under the same tag must replace the splash entry, not add another.
      TPackageScope again(Tag);
      Register();
    }
    EXPECT_EQ(splash.Entries().size(), 1u);
  }
  // Unregistering the package took its entry and its forced state.
  EXPECT_TRUE(splash.Entries().empty());
  EXPECT_EQ(ForcedDemandLoadState(Tag), std::nullopt);
}

TEST(DesignRegister, EditorsFoundByClassAndPropertyWithTheKindChecked) {
  Registered reg;
  DesignForm f;
  auto* db = f.Add<TMySQLDatabase>("Db");
  auto* t = f.Add<TMySQLTable>("T");
  auto* q = f.Add<TMySQLQuery>("Q");
  auto* mq = f.Add<TTarnMacroQuery>("MQ");
  auto* sp = f.Add<TMySQLStoredProc>("SP");
  auto* dq = f.Add<TTarnDirectQuery>("DQ");
  // Gives a dash when no editor is registered for the property, so hits and misses fit in one
  // table.
  auto editorOf = [](TPersistent* I, const char* P) {
    auto e = FindPropertyEditor(I, P);
    return e ? e->Editor.Name : String("-");
  };
  struct Case { TPersistent* I; const char* Prop; const char* Editor; };
  // The lower-case tablename shows that case is ignored. SSLCert is found on the nested SSL object
  // but not on the database that holds it, and Params has an editor on a stored procedure but not
  // on a query.
  const Case cases[] = {
      {t, "TableName", "TmySQLTableNamePropertyEditor"},
      {t, "tablename", "TmySQLTableNamePropertyEditor"},
      {t, "MasterSource", "TmySQLDataSourcePropertyEditor"},
      {t, "MasterFields", "TmySQLTableFieldLinkProperty"},
      {db->SSLProperties(), "SSLCert", "TmySQLFileNameProperty"},
      {db->SSLProperties(), "SSLKey", "TmySQLFileNameProperty"},
      {db->SSLProperties(), "SSLCACert", "-"},
      {db, "SSLCert", "-"},  // not a property of the database
      {db, "ConnectionCollation", "TmySQLDatabaseCollationPropertyEditor"},
      {sp, "Params", "TMySQLSPParamsProperty"},
      {sp, "ProcedureName", "TmySQLStoredProcNamePropertyEditor"},
      {q, "Params", "-"},
      {q, "IndexName", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(editorOf(c.I, c.Prop), c.Editor) << c.Prop;

  struct EdCase { TComponent* C; const char* Editor; };
  // Only TMySQLDataSet was registered, yet the table, the macro query and the stored procedure all
  // reach that entry through inheritance. The direct query gets none.
  const EdCase eds[] = {{db, "TMySQLDatabaseEditor"}, {t, "TMySQLDataSetEditor"}, {mq, "TMySQLDataSetEditor"},
                        {sp, "TMySQLDataSetEditor"}};
  for (const EdCase& c : eds) {
    auto e = FindComponentEditor(c.C);
    // Must stop the test on failure, because the next line reads the value.
    ASSERT_TRUE(e.has_value()) << c.C->Name();
    EXPECT_EQ(e->Editor.Name, c.Editor);
  }
  EXPECT_FALSE(FindComponentEditor(dq).has_value());
}

TEST(DesignRegister, VerbsByClassAndState) {
  Registered reg;
  DesignForm f;
  auto* db = f.Add<TMySQLDatabase>("Db");
  auto* u = f.Add<TMySQLUpdateSQL>("U");
  auto* t = f.Add<TMySQLTable>("T");
  auto* q = f.Add<TMySQLQuery>("Q");
  auto* mq = f.Add<TTarnMacroQuery>("MQ");
  auto* sp = f.Add<TMySQLStoredProc>("SP");
  EXPECT_EQ(Verbs(db, &f.Designer), (V{"MySQLDatabase &Editor...", "&Connect to server"}));
  EXPECT_EQ(Verbs(u, &f.Designer), (V{"&MySQLUpdateSQL Editor..."}));
  // A table has no SQL to edit, but slot 1 stays as an empty caption so that Open is verb 2 on
  // every dataset.
  EXPECT_EQ(Verbs(t, &f.Designer), (V{"Fields Editor...", "", "Open"}));
  EXPECT_EQ(Verbs(sp, &f.Designer), (V{"Fields Editor...", "", "Open"}));
  EXPECT_EQ(Verbs(q, &f.Designer), (V{"Fields Editor...", "SQL Editor...", "Open"}));
  EXPECT_EQ(Verbs(mq, &f.Designer), (V{"Fields Editor...", "SQL Editor...", "Open"}));

  // The empty verb of a table does nothing and changes nothing.
  auto e = GetComponentEditor(t, &f.Designer);
  e->ExecuteVerb(1);
  // A number beyond the last verb is ignored in the same way.
  e->ExecuteVerb(7);
  EXPECT_EQ(f.Designer.ModifiedCount(), 0);

  // The update-SQL verb tells the designer only when its editor wrote back.
  TUIServices ui;
  TUIServicesScope scope(ui);
  // No hook answers the dialog. It is shown once and writes nothing back, so the designer's count
  // stays at 0.
  GetComponentEditor(u, &f.Designer)->ExecuteVerb(0);
  EXPECT_EQ(ui.CallsOf(ucRunModal).size(), 1u);
  EXPECT_EQ(f.Designer.ModifiedCount(), 0);
}

TEST(DesignRegister, FieldsEditorVerbOpensOneEditorPerDatasetWithTheLibrarysDesigner) {
  Registered reg;
  DesignForm f;
  auto* t = f.Add<TMySQLTable>("T");
  auto* q = f.Add<TMySQLQuery>("Q");
  GetComponentEditor(t, &f.Designer)->ExecuteVerb(0);
  TFieldsEditor* e = FindFieldsEditor(t);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->DesignerClassName(), "TMySQLDesigner");
  EXPECT_FALSE(e->DSDesigner()->SupportsAggregates());
  EXPECT_TRUE(e->DSDesigner()->SupportsInternalCalc());
  // Aggregate fields are missing from the set, in line with the designer saying that it does not
  // support them.
  EXPECT_EQ(e->NewFieldKinds(), (TFieldKinds{fkData, fkCalculated, fkLookup, fkInternalCalc}));
  EXPECT_EQ(e->Caption(), "Form1.T");
  // Again: the same editor, brought forward.
  GetComponentEditor(t, &f.Designer)->ExecuteVerb(0);
  EXPECT_EQ(FindFieldsEditor(t), e);
  EXPECT_EQ(e->ShowCount(), 2);
  GetComponentEditor(q, &f.Designer)->ExecuteVerb(0);
  // The editors are listed in the order in which they were opened.
  EXPECT_EQ(FieldsEditors(), (std::vector<TFieldsEditor*>{e, FindFieldsEditor(q)}));
  // Every use of the verb counts, also the one that only brought the existing editor to the front:
  // two for T and one for Q.
  EXPECT_EQ(f.Designer.ModifiedCount(), 3);
}

TEST(DesignEditors, MasterSourceListLeavesOutSourcesThatLeadBackToTheTable) {
  Registered reg;
  DesignForm f;
  auto* t = f.Add<TMySQLTable>("T");
  auto* other = f.Add<TMySQLTable>("Other");
  auto* detail = f.Add<TMySQLQuery>("Detail");
  auto* direct = f.Add<TDataSource>("OverT");
  direct->SetDataSet(t);
  // Makes T the master of Detail. A source over Detail then leads back to T in two steps, and
  // choosing it would close a circle.
  detail->SetDataSource(direct);
  auto* chain = f.Add<TDataSource>("OverDetail");  // Detail's master is T
  chain->SetDataSet(detail);
  auto* free = f.Add<TDataSource>("OverOther");
  free->SetDataSet(other);
  // A source without a dataset leads nowhere, so it stays on offer.
  f.Add<TDataSource>("Empty");
  auto e = GetPropertyEditor(&f.Designer, {t}, "MasterSource");
  EXPECT_EQ(Values(*e), (V{"OverOther", "Empty"}));
  // Both tables edited at once: a source over either is left out.
  auto both = GetPropertyEditor(&f.Designer, {t, other}, "MasterSource");
  // Other was acceptable for T alone, but it is now one of the edited tables, so its source is
  // dropped too.
  EXPECT_EQ(Values(*both), (V{"Empty"}));
}

TEST(DesignEditors, IndexFieldNamesSkipDescendingExpressionAndEmptyIndexes) {
  Registered reg;
  DesignForm f;
  auto* t = f.Add<TMySQLTable>("T");
  TIndexDefs* defs = t->IndexDefsList();
  // The definitions are entered by hand, so the list can be checked without a server.
  defs->Add("PRIMARY", "id", {ixPrimary, ixUnique});
  defs->Add("byName", "last;first", {});
  defs->Add("newest", "created", {ixDescending});
  defs->Add("lowered", "name", {ixExpression});
  defs->Add("nothing", "", {});
  defs->Add("ci", "code", {ixCaseInsensitive, ixUnique});
  auto e = GetPropertyEditor(&f.Designer, {t}, "IndexFieldNames");
  EXPECT_TRUE(e->GetAttributes().Contains(paValueList));
  EXPECT_TRUE(e->GetAttributes().Contains(paSortList));
  // Of six indexes three remain. The case-insensitive one is kept, while the descending one, the
  // expression and the one without fields are left out.
  EXPECT_EQ(Values(*e), (V{"id", "last;first", "code"}));
}

TEST(DesignEditors, ListsWithoutDatabaseRaise) {
  Registered reg;
  DesignForm f;
  auto* t = f.Add<TMySQLTable>("T");
  auto* sp = f.Add<TMySQLStoredProc>("SP");
  EXPECT_EQ(Message([&] { Values(*GetPropertyEditor(&f.Designer, {t}, "TableName")); }),
            "Database property is not set");
  EXPECT_EQ(Message([&] { Values(*GetPropertyEditor(&f.Designer, {sp}, "ProcedureName")); }),
            "Database property is not set");
  // Editing the parameters needs the routine's description from the server, so the missing
  // database shows up here too.
  EXPECT_EQ(Message([&] { GetPropertyEditor(&f.Designer, {sp}, "Params")->Edit(); }),
            "Database property is not set");
  // The table's own check names it.
  EXPECT_EQ(Message([&] { Values(*GetPropertyEditor(&f.Designer, {t}, "IndexName")); }),
            "(T) property Database is not set!");
}

TEST(DesignEditors, FileNameDialogAsksWithThePropertyAndWritesTheChoice) {
  Registered reg;
  DesignForm f;
  auto* db = f.Add<TMySQLDatabase>("Db");
  db->SSLProperties()->SetSSLCert("/etc/old.pem");
  TUIServices ui;
  TUIServicesScope scope(ui);
  // Keeps a copy of what the dialog was asked with, so it can be checked after the dialog has
  // returned.
  TOpenDialog asked;
  // While this is empty the hook answers as if cancelled. Giving it a path turns the same hook
  // into an accepting one.
  String choice;
  ui.OpenFileHook = [&](TOpenDialog& d) {
    asked.Title = d.Title;
    asked.FileName = d.FileName;
    asked.Filter = d.Filter;
    asked.Options = d.Options;
    if (choice.empty()) return false;
    d.FileName = choice;
    return true;
  };
  auto e = GetPropertyEditor(&f.Designer, {db->SSLProperties()}, "SSLCert");
  EXPECT_EQ(e->GetAttributes(), TPropertyAttributes{paDialog});
  e->Edit();  // cancelled
  // The dialog is titled with the property's name and starts from its current value.
  EXPECT_EQ(asked.Title, "SSLCert");
  EXPECT_EQ(asked.FileName, "/etc/old.pem");
  EXPECT_EQ(asked.Filter, "All Files (*.*)|*.*");
  EXPECT_EQ(asked.Options,
            (TOpenOptions{ofHideReadOnly, ofEnableSizing, ofShowHelp, ofPathMustExist, ofFileMustExist}));
  // The cancelled dialog wrote nothing, and the designer was not told.
  EXPECT_EQ(db->SSLProperties()->SSLCert(), "/etc/old.pem");
  EXPECT_EQ(f.Designer.ModifiedCount(), 0);
  choice = "/etc/new.pem";
  e->Edit();
  EXPECT_EQ(db->SSLProperties()->SSLCert(), "/etc/new.pem");
  EXPECT_EQ(f.Designer.ModifiedCount(), 1);
}

// The SQL editor verb with a database that is not connected: the lists stay
// empty, the default table comes from the text, and the text changes only
// on OK.
TEST(DesignEditors, SqlEditorVerbWithoutConnectionEditsTheTextOnOkOnly) {
  Registered reg;
  DesignForm f;
  auto* db = f.Add<TMySQLDatabase>("Db");
  auto* q = f.Add<TMySQLQuery>("Q");
  q->SetDatabase(db);
  q->SQL()->SetText("SELECT * FROM orders WHERE id = 1");
  TUIServices ui;
  TUIServicesScope scope(ui);
  auto editor = GetComponentEditor(q, &f.Designer);
  // The cast gives access to KeptDatabase, the reference the editor holds only for as long as its
  // dialog runs.
  auto* dsEditor = dynamic_cast<TMySQLDataSetEditor*>(editor.get());
  ASSERT_NE(dsEditor, nullptr);
  TModalResult answer = mrCancel;
  ui.RunModalHook = [&](TDialogModel& d) {
    auto& form = dynamic_cast<TSQLEditForm&>(d);
    EXPECT_EQ(dsEditor->KeptDatabase(), db);
    // Taken from the FROM clause of the text, since no connection could supply it.
    EXPECT_EQ(form.DefaultTableName, "orders");
    EXPECT_EQ(form.TableList->Count(), 0);
    // The text is replaced in both runs, so the cancelled run shows that the edit stays in the
    // dialog.
    form.mmSQL->UserReplaceText("SELECT 2");
    return answer;
  };
  editor->ExecuteVerb(1);
  // The line break at the end comes from the string list, which ends each line with one.
  EXPECT_EQ(q->SQL()->Text(), "SELECT * FROM orders WHERE id = 1\n");
  EXPECT_EQ(dsEditor->KeptDatabase(), nullptr);
  answer = mrOk;
  editor->ExecuteVerb(1);
  EXPECT_EQ(q->SQL()->Text(), "SELECT 2\n");
  EXPECT_EQ(dsEditor->KeptDatabase(), nullptr);

  // A dialog that raises still lets the database go.
  ui.RunModalHook = [&](TDialogModel&) -> TModalResult { throw Exception("window failed"); };
  EXPECT_THROW(editor->ExecuteVerb(1), Exception);
  EXPECT_EQ(dsEditor->KeptDatabase(), nullptr);
}

// On a macro query the verb edits the pattern: the edit survives the next
// expansion, and the macros stay in it.
TEST(DesignEditors, SqlEditorVerbOnAMacroQueryEditsThePattern) {
  Registered reg;
  DesignForm f;
  auto* mq = f.Add<TTarnMacroQuery>("MQ");
  mq->SQL()->SetText("SELECT * FROM t WHERE %cond");
  // With a value set, the query has an expanded form as well, so the text shown next tells which
  // of the two is being edited.
  mq->MacroByName("cond")->SetAsString("id > 2");
  TUIServices ui;
  TUIServicesScope scope(ui);
  String shown;
  ui.RunModalHook = [&](TDialogModel& d) {
    auto& form = dynamic_cast<TSQLEditForm&>(d);
    shown = form.mmSQL->Text();
    form.mmSQL->UserReplaceText("SELECT a FROM t WHERE %cond ORDER BY a");
    return mrOk;
  };
  GetComponentEditor(mq, &f.Designer)->ExecuteVerb(1);
  // The dialog received the pattern with %cond in it, not the text with id > 2 filled in.
  EXPECT_EQ(shown, "SELECT * FROM t WHERE %cond");
  EXPECT_EQ(mq->SQL()->Text(), "SELECT a FROM t WHERE %cond ORDER BY a\n");
  // A new value makes the query expand again. If the edit had gone into the expanded text, it
  // would be lost here.
  mq->MacroByName("cond")->SetAsString("id > 3");
  EXPECT_EQ(mq->SQL()->Text(), "SELECT a FROM t WHERE %cond ORDER BY a\n");
  EXPECT_EQ(mq->MacroByName("cond")->AsString(), "id > 3");
}

#if __has_include("design/TarnMigrator.h")
TEST(DesignEditors, MigrateButtonRunsTheMigrationAndTellsTheDesigner) {
  Registered reg;
  DesignForm f;
  auto* m = f.Add<TBDE2Tarnwell>("Migrator");
  TUIServices ui;
  TUIServicesScope scope(ui);
  auto e = GetPropertyEditor(&f.Designer, {m}, "Execute");
  EXPECT_EQ(e->GetValue(), "Press to Migrate...");
  EXPECT_EQ(e->GetAttributes(), (TPropertyAttributes{paDialog, paReadOnly}));
  // Without a database the migration refuses and nothing is marked changed.
  EXPECT_NE(Message([&] { e->Edit(); }).find("Database not assigned"), String::npos);
  EXPECT_EQ(f.Designer.ModifiedCount(), 0);
  // The form has a database now but no datasets to convert. The run still succeeds with a count of
  // 0, and the designer is told.
  m->SetDatabase(f.Add<TMySQLDatabase>("Db"));
  e->Edit();
  EXPECT_EQ(f.Designer.ModifiedCount(), 1);
  const auto boxes = ui.CallsOf(ucMessage);
  // One box for two runs: the refused one raised an exception and showed none.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "0 dataset descendants processed successfully");
}
#endif
