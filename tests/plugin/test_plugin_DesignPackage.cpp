// The design package as a designer loads it: its palette, property-editor
// rows, component editors and verbs; its value lists, verbs and the
// field-link editor against the real server; and its unloading, after which
// the library is unmapped and its classes, entries and splash line are gone.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "framework/db/DataSource.h"
#include "framework/ide/Packages.h"
#include "framework/ide/Registry.h"
#include "framework/ide/ToolServices.h"
#include "tests/support/ServerEnv.h"
#include "tests/plugin/PackageForm.h"

using namespace tarn;

namespace {

using Strings = std::vector<String>;

// Compared as a whole list, so the order counts as well as the names.
const Strings kPalette = {"TMySQLDatabase",    "TMySQLTable",     "TMySQLQuery",   "TMySQLStoredProc",
                          "TTarnDirectQuery",  "TMySQLUpdateSQL", "TTarnMacroQuery", "TBDE2Tarnwell",
                          "TTarnBatchExecute", "TTarnMonitor",    "TTarnDump",     "TTarnTools"};

bool Mapped(const char* File) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle adds a
  // reference, which must be given back, or the probe itself would keep the library mapped.
  void* h = dlopen(File, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

Strings Verbs(TComponent* C, IDesigner* D) {
  auto e = GetComponentEditor(C, D);
  Strings v;
  // Collects the verbs in index order and keeps empty captions, so a position in the result is the
  // index that ExecuteVerb takes.
  for (Integer i = 0; i < e->GetVerbCount(); ++i) v.push_back(e->GetVerb(i));
  return v;
}

Strings Values(IDesigner* D, TComponent* C, const String& Prop) {
  Strings v;
  // The editor hands out its values one at a time through the callback, which appends them to v
  // before GetValues returns.
  GetPropertyEditor(D, {C}, Prop)->GetValues([&](const String& s) { v.push_back(s); });
  return v;
}

bool Has(const Strings& List, const String& S) { return std::find(List.begin(), List.end(), S) != List.end(); }

class DesignPackage : public PackageFormTest {};

TEST_F(DesignPackage, RegistersItsPaletteEditorsAndSplashLine) {
  TSplashScreenServices splash;
  // The splash services have to be installed before the load, because the package adds its line to
  // whatever is installed while it loads.
  TSplashScreenScope installed(splash);
  TDesignPackage* pkg = LoadPackage(TARN_PKG_DESIGN);
  EXPECT_EQ(PalettePages(), Strings{"Tarn for MySQL"});
  EXPECT_EQ(PaletteClasses("Tarn for MySQL"), kPalette);
  // The tag ties an entry to the package that added it.
  for (const TPaletteEntry& e : PaletteEntries()) EXPECT_EQ(e.Tag, pkg->Tag());

  struct Row {
    const char* Type;
    const char* Class;
    const char* Prop;
    const char* Editor;
  };
  const Row rows[] = {
      {"TFileName", "TMySQLTable", "TableName", "TmySQLTableNamePropertyEditor"},
      {"string", "TMySQLTable", "IndexName", "TmySQLIndexNamePropertyEditor"},
      {"string", "TMySQLTable", "IndexFieldNames", "TmySQLIndexFieldNamesPropertyEditor"},
      {"TDataSource", "TMySQLTable", "MasterSource", "TmySQLDataSourcePropertyEditor"},
      {"string", "TMySQLTable", "MasterFields", "TmySQLTableFieldLinkProperty"},
      {"TFileName", "TSSLProperties", "SSLCert", "TmySQLFileNameProperty"},
      {"TFileName", "TSSLProperties", "SSLKey", "TmySQLFileNameProperty"},
      {"Boolean", "TBDE2Tarnwell", "Execute", "TMigrateExecutePropertyEditor"},
      {"string", "TMySQLStoredProc", "ProcedureName", "TmySQLStoredProcNamePropertyEditor"},
      {"string", "TMySQLDatabase", "ConnectionCharacterSet", "TmySQLDatabaseCharsetPropertyEditor"},
      {"string", "TMySQLDatabase", "ConnectionCollation", "TmySQLDatabaseCollationPropertyEditor"},
      {"TParams", "TMySQLStoredProc", "Params", "TMySQLSPParamsProperty"},
  };
  {
  // The copies hold the package's factories: they go before the package.
  const auto got = PropertyEditorRows();
  // This has to stop the test on a mismatch: the loop runs to the size of got and indexes rows
  // with it, so a longer list would read past the table.
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].TypeName, rows[i].Type);
    EXPECT_EQ(got[i].ClassName, rows[i].Class);
    EXPECT_EQ(got[i].PropName, rows[i].Prop);
    EXPECT_EQ(got[i].Editor.Name, rows[i].Editor);
  }
  const auto editors = ComponentEditorEntries();
  // Also fatal on a mismatch, since entries 0 to 2 are read below.
  ASSERT_EQ(editors.size(), 3u);
  EXPECT_EQ(editors[0].ClassName, "TMySQLDatabase");
  EXPECT_EQ(editors[0].Editor.Name, "TMySQLDatabaseEditor");
  EXPECT_EQ(editors[1].ClassName, "TMySQLDataSet");
  EXPECT_EQ(editors[1].Editor.Name, "TMySQLDataSetEditor");
  EXPECT_EQ(editors[2].ClassName, "TMySQLUpdateSQL");
  EXPECT_EQ(editors[2].Editor.Name, "TMySQLUpdateSQLEditor");
  }

  ASSERT_EQ(splash.Entries().size(), 1u);
  EXPECT_EQ(splash.Entries()[0].Caption, "Corvane Tarnwell Component Suite 3.3.2");
  EXPECT_EQ(splash.Entries()[0].BitmapName, "LOGO");
  // The demand-load state is kept under the package's tag, like the registry entries.
  EXPECT_EQ(ForcedDemandLoadState(pkg->Tag()), dlDisable);

  // Register run again under the package's tag replaces, never adds.
  auto reg = reinterpret_cast<void (*)()>(GetProcAddress(pkg->Handle(), "Register"));
  ASSERT_NE(reg, nullptr);
  {
    // No package tag is current outside a load, so the scope supplies it for this direct call. The
    // entries then count as this package's own and replace the earlier ones.
    TPackageScope scope(pkg->Tag());
    reg();
  }
  EXPECT_EQ(PaletteClasses("Tarn for MySQL"), kPalette);
  // A Register that added instead of replacing would give 24 rows here, not 12.
  EXPECT_EQ(PropertyEditorRows().size(), std::size(rows));
  EXPECT_EQ(ComponentEditorEntries().size(), 3u);
  EXPECT_EQ(splash.Entries().size(), 1u);

  // No form is passed, because this test dropped no components.
  UnloadPackage(pkg);
  EXPECT_TRUE(splash.Entries().empty());
  EXPECT_EQ(ForcedDemandLoadState(pkg->Tag()), std::nullopt);
}

TEST_F(DesignPackage, VerbsOfDroppedComponentsWithoutAServer) {
  LoadPackage(TARN_PKG_DESIGN);
  struct Case {
    const char* Class;
    Strings Verbs;
  };
  // An empty caption holds its place, so "Open" is verb 2 for a table as well as for a query,
  // although a table has no SQL editor. An empty list still needs an editor object, since Verbs
  // calls through it. The table, query and procedure classes have no component editor entry of
  // their own among the three registered.
  const Case cases[] = {
      {"TMySQLDatabase", {"MySQLDatabase &Editor...", "&Connect to server"}},
      {"TMySQLTable", {"Fields Editor...", "", "Open"}},
      {"TMySQLQuery", {"Fields Editor...", "SQL Editor...", "Open"}},
      {"TTarnMacroQuery", {"Fields Editor...", "SQL Editor...", "Open"}},
      {"TMySQLStoredProc", {"Fields Editor...", "", "Open"}},
      {"TMySQLUpdateSQL", {"&MySQLUpdateSQL Editor..."}},
      {"TTarnDirectQuery", {}},
      {"TBDE2Tarnwell", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Class);
    TComponent* comp = CreateFromPalette(&Designer, c.Class);
    EXPECT_TRUE(comp->ComponentState().Contains(csDesigning));
    EXPECT_EQ(Verbs(comp, &Designer), c.Verbs);
  }
  // The palette names a new component after its class without the leading T, plus a number:
  // TBDE2Tarnwell becomes BDE2Tarnwell1.
  TComponent* migrator = Form.FindComponent("BDE2Tarnwell1");
  ASSERT_NE(migrator, nullptr);
  EXPECT_EQ(GetPropertyEditor(&Designer, {migrator}, "Execute")->GetValue(), "Press to Migrate...");
}

TEST_F(DesignPackage, UnloadFreesItsComponentsUnmapsAndLoadsAgain) {
  TDesignPackage* pkg = LoadPackage(TARN_PKG_DESIGN);
  ASSERT_TRUE(Mapped(TARN_PKG_DESIGN));
  CreateFromPalette(&Designer, "TMySQLDatabase");
  CreateFromPalette(&Designer, "TBDE2Tarnwell");
  // Fatal when missing, because the next line reads through the pointer.
  ASSERT_NE(FindClassInfo("TBDE2Tarnwell"), nullptr);
  // The owner tag marks a class as registered by the package, which decides whether it goes away
  // at the unload.
  EXPECT_EQ(FindClassInfo("TBDE2Tarnwell")->Owner, pkg->Tag());

  // The form is passed so that components whose code lives in the package are freed before it is
  // unmapped. Of the two dropped above, one remains.
  UnloadPackage(pkg, {&Form});
  // The migrator's class was the package's; the database's is the runtime's.
  ASSERT_EQ(Form.ComponentCount(), 1);
  EXPECT_EQ(Form.Components(0)->Name(), "MySQLDatabase1");
  EXPECT_EQ(FindClassInfo("TBDE2Tarnwell"), nullptr);
  // The runtime registered this class, so unloading the package must leave it alone.
  EXPECT_NE(FindClassInfo("TMySQLDatabase"), nullptr);
  EXPECT_TRUE(PaletteEntries().empty());
  EXPECT_TRUE(PropertyEditorRows().empty());
  EXPECT_TRUE(ComponentEditorEntries().empty());
  EXPECT_FALSE(Mapped(TARN_PKG_DESIGN));

  // Nothing from the first load may stand in the way of the second. This one is left loaded for
  // the fixture's TearDown to unload.
  LoadPackage(TARN_PKG_DESIGN);
  EXPECT_EQ(PaletteClasses("Tarn for MySQL"), kPalette);
  EXPECT_EQ(PropertyEditorRows().size(), 12u);
}

// ---- against the server

class DesignPackageServer : public tarn_test::SchemaFixture {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base one, so the base has to be called explicitly, and first: the
    // schema name is needed below.
    SchemaFixture::SetUpTestSuite();
    // Without a schema there is nowhere to create the objects, so the suite's setup ends here.
    if (Schema().empty()) return;
    const std::string s = "`" + Schema() + "`";
    // Three of these objects are there for special cases: v1 must be listed among the tables, the
    // descending key ib must give no field list, and f1 must stay out of the procedure names.
    auto r = tarn_test::MariadbClient(
        "CREATE TABLE " + s + ".t1 (id INT PRIMARY KEY, a INT, b VARCHAR(10), KEY ia (a), KEY ib (b DESC));"
        "CREATE VIEW " + s + ".v1 AS SELECT id FROM " + s + ".t1;"
        "CREATE PROCEDURE " + s + ".p1(IN x INT) SELECT x;"
        "CREATE FUNCTION " + s + ".f1(x INT) RETURNS INT RETURN x + 1;");
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  void SetUp() override {
    SchemaFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here. Leaving early keeps Pkg null, which TearDown relies on.
    if (IsSkipped() || HasFatalFailure()) return;
    Form.SetName("Form1");
    Form.SetDesigning(true);
    Pkg = LoadPackage(TARN_PKG_DESIGN);
    Db = static_cast<TMySQLDatabase*>(CreateFromPalette(&Designer, "TMySQLDatabase"));
    const auto& srv = tarn_test::Server();
    Db->SetHost(srv.host);
    Db->SetServerPort(static_cast<Cardinal>(srv.port));
    Db->SetUserName(srv.user);
    Db->SetUserPassword(srv.password);
    Db->SetDatabaseName(Schema());
    Db->SetConnectionTimeout(10);
  }
  void TearDown() override {
    // Pkg is null when SetUp stopped early, and then there is nothing to take down. Otherwise the
    // form is emptied first, which also frees the runtime's components, such as Db; the unload by
    // itself would leave those on the form.
    if (Pkg != nullptr) {
      Form.DestroyComponents();
      UnloadPackage(Pkg, {&Form});
      // Checked after every server test: editors used in the test body must not have left anything
      // that keeps the library mapped.
      EXPECT_FALSE(Mapped(TARN_PKG_DESIGN));
    }
  }
  TComponent Form;
  // Declared after Form because it points to it; members are destroyed in reverse order, so the
  // designer goes first.
  TFormDesigner Designer{&Form};
  TDesignPackage* Pkg = nullptr;
  TMySQLDatabase* Db = nullptr;
};

TEST_F(DesignPackageServer, ValueListsComeFromTheConnectedServer) {
  TComponent* table = CreateFromPalette(&Designer, "TMySQLTable");
  // A property that refers to a component is set by that component's name, as text, just as a user
  // would type it.
  GetPropertyEditor(&Designer, {table}, "Database")->SetValue(Db->Name());
  // Nothing in this test connects explicitly, so the value lists have to reach the server through
  // the Database property set above.
  const Strings tables = Values(&Designer, table, "TableName");
  EXPECT_TRUE(Has(tables, "t1"));
  EXPECT_TRUE(Has(tables, "v1"));  // views too
  // The index lists below depend on the table name, so it has to be set before they are asked for.
  GetPropertyEditor(&Designer, {table}, "TableName")->SetValue("t1");
  const Strings indexes = Values(&Designer, table, "IndexName");
  EXPECT_TRUE(Has(indexes, "ia"));
  EXPECT_TRUE(Has(indexes, "ib"));
  // A descending index gives no field list.
  const Strings fields = Values(&Designer, table, "IndexFieldNames");
  EXPECT_TRUE(Has(fields, "a"));
  EXPECT_FALSE(Has(fields, "b"));

  TComponent* proc = CreateFromPalette(&Designer, "TMySQLStoredProc");
  GetPropertyEditor(&Designer, {proc}, "Database")->SetValue(Db->Name());
  const Strings procs = Values(&Designer, proc, "ProcedureName");
  EXPECT_TRUE(Has(procs, "p1"));
  EXPECT_FALSE(Has(procs, "f1"));

  // Only membership is checked, since the server's full list is not fixed by the test.
  EXPECT_TRUE(Has(Values(&Designer, Db, "ConnectionCharacterSet"), "utf8mb4"));
  EXPECT_TRUE(Has(Values(&Designer, Db, "ConnectionCollation"), "utf8mb4_general_ci"));
}

TEST_F(DesignPackageServer, VerbsConnectAndOpen) {
  // Kept for the last check, which asks only that the count has grown, not by how much.
  const Integer before = Designer.ModifiedCount();
  auto dbEditor = GetComponentEditor(Db, &Designer);
  // Verb 1 toggles the connection, and its caption follows the current state: the same editor
  // object answers "&Disconnect from server" afterwards.
  dbEditor->ExecuteVerb(1);
  EXPECT_TRUE(Db->Connected());
  EXPECT_EQ(dbEditor->GetVerb(1), "&Disconnect from server");

  TComponent* table = CreateFromPalette(&Designer, "TMySQLTable");
  GetPropertyEditor(&Designer, {table}, "Database")->SetValue(Db->Name());
  GetPropertyEditor(&Designer, {table}, "TableName")->SetValue("t1");
  auto dsEditor = GetComponentEditor(table, &Designer);
  // Verb 2 is a toggle too: the first call opens the dataset and the second closes it. Database
  // and TableName must be set by then.
  dsEditor->ExecuteVerb(2);
  EXPECT_TRUE(static_cast<TDataSet*>(table)->Active());
  EXPECT_EQ(dsEditor->GetVerb(2), "Close");
  dsEditor->ExecuteVerb(2);
  EXPECT_FALSE(static_cast<TDataSet*>(table)->Active());

  // The table is already closed here, so this checks the disconnect alone.
  dbEditor->ExecuteVerb(1);
  EXPECT_FALSE(Db->Connected());
  EXPECT_EQ(dbEditor->GetVerb(1), "&Connect to server");
  EXPECT_GT(Designer.ModifiedCount(), before);
}

TEST_F(DesignPackageServer, FieldLinkEditorOpensATemporaryTableAndKeepsTheEditedOne) {
  TComponent* table = CreateFromPalette(&Designer, "TMySQLTable");
  GetPropertyEditor(&Designer, {table}, "Database")->SetValue(Db->Name());
  GetPropertyEditor(&Designer, {table}, "TableName")->SetValue("t1");
  // Gives the edited table an index name that must survive the editor, checked below.
  GetPropertyEditor(&Designer, {table}, "IndexName")->SetValue("ia");
  TComponent* master = CreateFromPalette(&Designer, "TMySQLTable");
  GetPropertyEditor(&Designer, {master}, "Database")->SetValue(Db->Name());
  GetPropertyEditor(&Designer, {master}, "TableName")->SetValue("v1");
  // Created directly and owned by the form, which frees it. It needs a name, because MasterSource
  // finds it by that name.
  auto* source = new TDataSource(&Form);
  source->SetName("MasterSource1");
  source->SetDataSet(static_cast<TDataSet*>(master));
  GetPropertyEditor(&Designer, {table}, "MasterSource")->SetValue("MasterSource1");
  // The form now owns four components: the database, the two tables and the data source. The same
  // count after Edit shows that no temporary table was left on the form.
  const Integer components = Form.ComponentCount();
  // The headless dialog is cancelled: nothing is written back.
  GetPropertyEditor(&Designer, {table}, "MasterFields")->Edit();
  EXPECT_EQ(GetStrProp(table, "IndexName"), "ia");
  EXPECT_EQ(GetStrProp(table, "MasterFields"), "");
  EXPECT_EQ(Form.ComponentCount(), components);
  // The edited table itself must stay closed, as any opening is done on the temporary one.
  EXPECT_FALSE(static_cast<TDataSet*>(table)->Active());

  // A table the server does not have: opening the temporary one raises, and
  // it is freed all the same (the sanitizer tree sees a leak otherwise).
  GetPropertyEditor(&Designer, {table}, "TableName")->SetValue("no_such_table");
  EXPECT_THROW(GetPropertyEditor(&Designer, {table}, "MasterFields")->Edit(), Exception);
  // Still four: the error path leaves nothing on the form either.
  EXPECT_EQ(Form.ComponentCount(), components);
}

}  // namespace
