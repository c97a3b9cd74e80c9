// The migration component over stand-ins for other libraries' components on
// two design-mode forms: which classes convert, what is carried over, what
// is freed, kept or renamed, and the module services it walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "datasets/TarnDbTables.h"
#include "design/TarnMigrator.h"
#include "framework/classes/PropAccess.h"
#include "framework/ide/ModuleServices.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StrUtils.h"
#include "tests/unit/ForeignDataSets.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

V Lines(const TStrings* S) {
  V v;
  for (Integer i = 0; i < S->Count(); ++i) v.push_back(S->Strings(i));
  return v;
}

void SetLines(TStrings& S, const V& Lines) {
  S.Clear();
  for (const String& l : Lines) S.Add(l);
}

// The gate with every library chosen, the baseline of the conversion table.
constexpr TConvertComponents All{convBDE, convADO, convDBX, convZeos};

// Puts the migrator and its database on one design-mode form and leaves a second one empty, so
// that a test can show the walk crossing forms. Tests set up foreign components, call Migrate and
// then look the results up by name, because a pointer to a converted source is dead once Migrate
// has freed it.
class Migrator : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both registrations come before anything is created, since Make finds classes by their
    // registered names. They run again for each test and so must bear repetition.
    foreign::RegisterForeignClasses();
    RegisterMigratorClasses();
    Form = NewRoot("Form1");
    Module = NewRoot("DataModule2");
    Db = new TMySQLDatabase(Form);
    Db->SetName("Database1");
    // Created after Db and on the same form, so it takes Db as its database and most tests need
    // not set one.
    M = new TBDE2Tarnwell(Form);
    M->SetName("BDE2Tarnwell1");
  }
  void TearDown() override {
    for (TComponent* r : Roots) {
      // The module goes before its root is freed, so the services never list a dead form.
      Services.RemoveModule(r);
      FreeComponent(r);
    }
  }

  // With InModules false the root exists but the module services do not know it, like a form that
  // is not open in the designer.
  TComponent* NewRoot(const String& Name, bool InModules = true) {
    auto* r = new TComponent(nullptr);
    r->SetName(Name);
    r->SetDesigning(true);
    if (InModules) Services.AddModule(r);
    // Inserted at the front so that TearDown frees the newest root first: the second form goes
    // before the one that holds the migrator.
    Roots.insert(Roots.begin(), r);
    return r;
  }

  // A component of a registered class, created as the streaming creates it.
  template <class T = TDataSet>
  T* Make(const String& ClassName, TComponent* Owner, const String& Name) {
    const TClassInfo* info = FindClassInfo(ClassName);
    EXPECT_NE(info, nullptr) << ClassName;
    TComponent* c = info->Create(Owner);
    c->SetName(Name);
    // Checks that the class registered under this name really is the type whose members the test
    // is about to use.
    T* t = dynamic_cast<T*>(c);
    EXPECT_NE(t, nullptr) << ClassName;
    return t;
  }

  template <class T = TComponent>
  T* Find(TComponent* Root, const String& Name) {
    // Returns nullptr both for a missing name and for a component of another type, so finding a
    // TMySQLQuery under the old name proves the conversion and the renaming together.
    return dynamic_cast<T*>(Root->FindComponent(Name));
  }

  // Leaves out the cursor changes, which Migrate records through the same services.
  V Messages() const {
    V v;
    for (const TUICall& c : UI.CallsOf(ucMessage)) v.push_back(c.Text);
    return v;
  }

  // Each service object is declared ahead of the scope that installs it, so it outlives the scope.
  // TearDown runs before any of them is destroyed, and the components are therefore freed with
  // both services still in place.
  TModuleServices Services;
  TModuleServicesScope ServicesScope{Services};
  TUIServices UI;
  TUIServicesScope UIScope{UI};
  std::vector<TComponent*> Roots;  // freed in this order: last made first
  TComponent* Form = nullptr;
  TComponent* Module = nullptr;
  TMySQLDatabase* Db = nullptr;
  TBDE2Tarnwell* M = nullptr;
};

TEST_F(Migrator, ConvertsByClassNameWhereItsLibraryIsChosen) {
  // One row is one run of Migrate: the foreign class, the libraries chosen and the class expected
  // under the same name afterwards.
  struct Case {
    const char* Foreign;
    TConvertComponents Gate;
    const char* Becomes;  // nullptr: left alone
    bool SourceStays = false;  // its statement is not a string list
  };
  // TNestedTable and TMemDataSet are datasets too, yet they stay even with every library chosen:
  // the class name decides, not the descent from TDataSet. The TSQLQuery row is the only one that
  // leaves its source behind, because its SQL is a plain string.
  const Case cases[] = {
      {"TQuery", All, "TMySQLQuery"},
      {"TZQuery", All, "TMySQLQuery"},
      {"TSQLQuery", All, "TMySQLQuery", true},
      {"TSQLDataSet", All, "TMySQLQuery"},
      {"TADOQuery", All, "TMySQLQuery"},
      {"TADODataSet", All, "TMySQLQuery"},
      {"TTable", All, "TMySQLTable"},
      {"TZTable", All, "TMySQLTable"},
      {"TSQLTable", All, "TMySQLTable"},
      {"TADOTable", All, "TMySQLTable"},
      {"TStoredProc", All, "TMySQLStoredProc"},
      {"TZStoredProc", All, "TMySQLStoredProc"},
      {"TSQLStoredProc", All, "TMySQLStoredProc"},
      {"TADOStoredProc", All, "TMySQLStoredProc"},
      {"TNestedTable", All, nullptr},
      {"TMemDataSet", All, nullptr},
      // Each library's member alone lets its classes through, no others.
      {"TTable", {convADO}, nullptr},
      {"TADOTable", {convADO}, "TMySQLTable"},
      {"TQuery", {convADO, convDBX, convZeos}, nullptr},
      {"TQuery", {convBDE}, "TMySQLQuery"},
      {"TZQuery", {convBDE, convADO, convDBX}, nullptr},
      {"TZStoredProc", {convZeos}, "TMySQLStoredProc"},
      {"TSQLDataSet", {convBDE, convADO, convZeos}, nullptr},
      {"TSQLTable", {convDBX}, "TMySQLTable"},
      {"TADODataSet", {convBDE, convDBX, convZeos}, nullptr},
      {"TADOStoredProc", {convADO}, "TMySQLStoredProc"},
      {"TStoredProc", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.Foreign) + " gate bits " + std::to_string(c.Gate.Bits()));
    // One recorder serves all rows, so the messages of the row before have to go first.
    UI.ClearCalls();
    // Created on the second form while the migrator sits on the first, so each converted row also
    // shows that other forms are reached.
    Make(c.Foreign, Module, "Data1");
    M->SetConvertComponents(c.Gate);
    M->Migrate();
    TComponent* now = Module->FindComponent("Data1");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->ClassName(), c.Becomes ? c.Becomes : c.Foreign);
    // Sources are freed by default, so a "Die_" component may remain only in a row that expects
    // its source to stay.
    TComponent* die = Module->FindComponent("Die_Data1");
    EXPECT_EQ(die != nullptr, c.SourceStays);
    if (die != nullptr) {
      EXPECT_EQ(die->ClassName(), c.Foreign);
    }
    // The count is 1 or 0 in each row and does not grow from row to row: Migrate starts a new list
    // of pairs each time.
    EXPECT_EQ(M->DataSets().Count(), c.Becomes ? 1 : 0);
    EXPECT_EQ(Messages(), (V{c.Becomes ? "1 dataset descendants processed successfully"
                                       : "0 dataset descendants processed successfully"}));
    // Both have to go before the next row, which uses the name Data1 again; die is null in nearly
    // all rows.
    FreeComponent(now);
    FreeComponent(die);
  }
}

TEST_F(Migrator, OldComponentIsFreedOrKeptAsDie) {
  for (bool del : {true, false}) {
    SCOPED_TRACE(del ? "deleting" : "keeping");
    auto* q = Make<foreign::TQuery>("TQuery", Form, "Query1");
    SetLines(q->SQL, {"select *", "from t"});
    M->SetDeleteSourceComponents(del);
    M->Migrate();
    auto* now = Find<TMySQLQuery>(Form, "Query1");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(Lines(now->SQL()), (V{"select *", "from t"}));
    auto* die = Find<foreign::TQuery>(Form, "Die_Query1");
    if (del) {
      EXPECT_EQ(die, nullptr);
      // The pair outlives the freed source, with its old side set to null instead of pointing at a
      // dead component.
      EXPECT_EQ(M->DataSets().GetOldDataSets(0), nullptr);
    } else {
      // The kept source is the very same object under a new name, not a copy, and it still has its
      // statement.
      ASSERT_EQ(die, q);
      EXPECT_EQ(Lines(&die->SQL), (V{"select *", "from t"}));
      EXPECT_EQ(M->DataSets().GetPaired(die), now);
      FreeComponent(die);
    }
    FreeComponent(now);
  }
}

TEST_F(Migrator, CarriesStatementsTablesFiltersAndProcedureNames) {
  auto* db2 = new TMySQLDatabase(Module);
  db2->SetName("Database2");
  // The database on the second form replaces the one the migrator took when it was created, so the
  // check below can tell the two apart.
  M->SetDatabase(db2);
  auto* q = Make<foreign::TZQuery>("TZQuery", Form, "Query1");
  SetLines(q->SQL, {"select a,", "  b from t"});
  auto* d = Make<foreign::TADODataSet>("TADODataSet", Module, "Cmd1");
  d->CommandText = "select 1 union select 2";
  auto* t = Make<foreign::TSQLTable>("TSQLTable", Module, "Table1");
  t->TableName = "customers";
  t->SetFilterText("id > 5");
  t->SetFiltered(true);
  auto* p = Make<foreign::TADOStoredProc>("TADOStoredProc", Form, "Proc1");
  (void)p;

  M->Migrate();
  auto* nq = Find<TMySQLQuery>(Form, "Query1");
  auto* nd = Find<TMySQLQuery>(Module, "Cmd1");
  auto* nt = Find<TMySQLTable>(Module, "Table1");
  auto* np = Find<TMySQLStoredProc>(Form, "Proc1");
  ASSERT_TRUE(nq && nd && nt && np);
  EXPECT_EQ(Lines(nq->SQL()), (V{"select a,", "  b from t"}));
  // CommandText is a single string here and becomes one line of the new query's SQL.
  EXPECT_EQ(Lines(nd->SQL()), (V{"select 1 union select 2"}));
  EXPECT_EQ(nt->TableName(), "customers");
  EXPECT_EQ(nt->Filter(), "id > 5");
  EXPECT_TRUE(nt->Filtered());
  EXPECT_EQ(np->ProcedureName(), "");
  // Every new dataset uses the migrator's database, not the one a dropped
  // dataset would bind to, and is not in cached-update mode.
  for (TMySQLDataSet* n : std::vector<TMySQLDataSet*>{nq, nd, nt, np}) {
    EXPECT_EQ(n->Database(), db2) << n->Name();
    EXPECT_FALSE(n->CachedUpdates()) << n->Name();
  }
  EXPECT_EQ(Messages(), (V{"4 dataset descendants processed successfully"}));
  // Pairs are made walking the forms' datasets from the last to the first.
  V order;
  for (Integer i = 0; i < M->DataSets().Count(); ++i) order.push_back(M->DataSets().GetNewDataSets(i)->Name());
  // The second form was added last and is walked first. On it Table1 was made after Cmd1, and on
  // the first form Proc1 after Query1, so reversing both gives this order.
  EXPECT_EQ(order, (V{"Table1", "Cmd1", "Proc1", "Query1"}));
}

TEST_F(Migrator, CopiesTheEventsButNotTheRefreshPair) {
  // Each handler writes its event's name and the name of the dataset it is given. The checks pass
  // in the new query, which has taken over the name, so the entries still end in Query1.
  V log;
  auto* q = Make<foreign::TQuery>("TQuery", Form, "Query1");
  auto note = [&log](const char* n) { return [&log, n](TDataSet* ds) { log.push_back(String(n) + "/" + ds->Name()); }; };
  auto noteErr = [&log](const char* n) {
    return [&log, n](TDataSet* ds, EDatabaseError&, TDataAction&) { log.push_back(String(n) + "/" + ds->Name()); };
  };
  q->BeforeOpen = note("BeforeOpen");
  q->AfterOpen = note("AfterOpen");
  q->BeforeClose = note("BeforeClose");
  q->AfterClose = note("AfterClose");
  q->BeforeInsert = note("BeforeInsert");
  q->AfterInsert = note("AfterInsert");
  q->BeforeEdit = note("BeforeEdit");
  q->AfterEdit = note("AfterEdit");
  q->BeforePost = note("BeforePost");
  q->AfterPost = note("AfterPost");
  q->BeforeCancel = note("BeforeCancel");
  q->AfterCancel = note("AfterCancel");
  q->BeforeDelete = note("BeforeDelete");
  q->AfterDelete = note("AfterDelete");
  q->BeforeScroll = note("BeforeScroll");
  q->AfterScroll = note("AfterScroll");
  q->BeforeRefresh = note("BeforeRefresh");
  q->AfterRefresh = note("AfterRefresh");
  q->OnCalcFields = note("OnCalcFields");
  q->OnNewRecord = note("OnNewRecord");
  q->OnEditError = noteErr("OnEditError");
  q->OnPostError = noteErr("OnPostError");
  q->OnDeleteError = noteErr("OnDeleteError");
  q->SetOnFilterRecord([&log](TDataSet* ds, bool& Accept) {
    Accept = false;
    log.push_back("OnFilterRecord/" + ds->Name());
  });

  M->Migrate();
  auto* n = Find<TMySQLQuery>(Form, "Query1");
  ASSERT_NE(n, nullptr);
  // Points at the new query's own event members, so that one loop can test and call them. The log
  // follows the order of this table, and the refresh pair stands last only because it is expected
  // to be empty.
  const std::pair<const char*, TDataSetNotifyEvent*> plain[] = {
      {"BeforeOpen", &n->BeforeOpen},     {"AfterOpen", &n->AfterOpen},       {"BeforeClose", &n->BeforeClose},
      {"AfterClose", &n->AfterClose},     {"BeforeInsert", &n->BeforeInsert}, {"AfterInsert", &n->AfterInsert},
      {"BeforeEdit", &n->BeforeEdit},     {"AfterEdit", &n->AfterEdit},       {"BeforePost", &n->BeforePost},
      {"AfterPost", &n->AfterPost},       {"BeforeCancel", &n->BeforeCancel}, {"AfterCancel", &n->AfterCancel},
      {"BeforeDelete", &n->BeforeDelete}, {"AfterDelete", &n->AfterDelete},   {"BeforeScroll", &n->BeforeScroll},
      {"AfterScroll", &n->AfterScroll},   {"OnCalcFields", &n->OnCalcFields}, {"OnNewRecord", &n->OnNewRecord},
      {"BeforeRefresh", &n->BeforeRefresh}, {"AfterRefresh", &n->AfterRefresh}};
  // Collects the names of the events found empty on the new query; those that are assigned are
  // called instead.
  V set;
  for (const auto& [name, ev] : plain) {
    if (*ev)
      (*ev)(n);
    else
      set.push_back(name);
  }
  EDatabaseError e("x");
  TDataAction a = daFail;
  // These handlers also take an exception and an action by reference, so they cannot go through
  // the plain table above.
  for (TDataSetErrorEvent* ev : {&n->OnEditError, &n->OnPostError, &n->OnDeleteError}) {
    ASSERT_TRUE(static_cast<bool>(*ev));
    (*ev)(n, e, a);
  }
  ASSERT_TRUE(static_cast<bool>(n->OnFilterRecord()));
  // Starts as true, so a false afterwards can only come from the copied filter handler.
  bool accept = true;
  n->OnFilterRecord()(n, accept);
  EXPECT_FALSE(accept);

  EXPECT_EQ(set, (V{"BeforeRefresh", "AfterRefresh"}));
  EXPECT_EQ(log, (V{"BeforeOpen/Query1",   "AfterOpen/Query1",    "BeforeClose/Query1",  "AfterClose/Query1",
                    "BeforeInsert/Query1", "AfterInsert/Query1",  "BeforeEdit/Query1",   "AfterEdit/Query1",
                    "BeforePost/Query1",   "AfterPost/Query1",    "BeforeCancel/Query1", "AfterCancel/Query1",
                    "BeforeDelete/Query1", "AfterDelete/Query1",  "BeforeScroll/Query1", "AfterScroll/Query1",
                    "OnCalcFields/Query1", "OnNewRecord/Query1",  "OnEditError/Query1",  "OnPostError/Query1",
                    "OnDeleteError/Query1", "OnFilterRecord/Query1"}));
}

TEST_F(Migrator, RepointsDataSourcesAndLookupsOnEveryFormOnlyForConvertedDataSets) {
  auto* q = Make<foreign::TQuery>("TQuery", Form, "Query1");
  auto* t = Make<foreign::TTable>("TTable", Form, "Table1");
  // A dataset of a class that is not converted. Whatever points at it must still point at it after
  // the run.
  auto* nested = Make<foreign::TNestedTable>("TNestedTable", Form, "Nested1");
  auto* ds1 = new TDataSource(Form);
  ds1->SetName("DataSource1");
  ds1->SetDataSet(q);
  auto* ds2 = new TDataSource(Module);
  ds2->SetName("DataSource2");
  // A data source on one form that refers to a dataset on the other, so repointing has to cover
  // every form and not just the one where the dataset lives.
  ds2->SetDataSet(t);
  auto* ds3 = new TDataSource(Module);
  ds3->SetName("DataSource3");
  ds3->SetDataSet(nested);
  auto* orders = Make<memtest::TMemDataSet>("TMemDataSet", Module, "Orders");
  auto* lookup = new TStringField(Module);
  lookup->SetName("OrdersCustomer");
  lookup->SetFieldName("Customer");
  lookup->SetFieldKind(fkLookup);
  // The field belongs to Orders, which is not converted itself. Its lookup dataset is, and the
  // reference has to follow.
  lookup->SetDataSet(orders);
  lookup->SetLookupDataSet(t);
  auto* keep = new TStringField(Module);
  keep->SetName("OrdersNested");
  keep->SetFieldName("Nested");
  keep->SetFieldKind(fkLookup);
  keep->SetDataSet(orders);
  keep->SetLookupDataSet(nested);

  M->Migrate();
  auto* nq = Find<TMySQLQuery>(Form, "Query1");
  auto* nt = Find<TMySQLTable>(Form, "Table1");
  ASSERT_TRUE(nq && nt);
  EXPECT_EQ(ds1->DataSet(), nq);
  EXPECT_EQ(ds2->DataSet(), nt);
  EXPECT_EQ(ds3->DataSet(), nested);
  EXPECT_EQ(lookup->LookupDataSet(), nt);
  EXPECT_EQ(keep->LookupDataSet(), nested);
  EXPECT_EQ(Find(Module, "Orders"), orders);
  // Only Query1 and Table1 are counted. Nested1 and Orders were walked past, though both are
  // datasets.
  EXPECT_EQ(Messages(), (V{"2 dataset descendants processed successfully"}));
}

TEST_F(Migrator, MovedFieldsKeepTheirNamesAndTheNewComponentTakesThePlace) {
  auto* q = Make<foreign::TQuery>("TQuery", Form, "Query1");
  // An arbitrary value that has to turn up again on the new query.
  q->SetDesignInfo(0x00400030);
  // The form owns the field and the query only uses it, so the field can pass to another dataset
  // without being created anew. The checks below compare the pointers for that reason.
  auto* id = new TIntegerField(Form);
  id->SetName("Query1ID");
  id->SetFieldName("ID");
  id->SetDataSet(q);
  // A name that starts twice with the dataset's is the user's own.
  auto* name = new TStringField(Form);
  name->SetName("Query1Query1Name");
  name->SetFieldName("Query1Name");
  name->SetDataSet(q);

  M->Migrate();
  auto* n = Find<TMySQLQuery>(Form, "Query1");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->Fields()->Count(), 2);
  EXPECT_EQ(n->Fields()->Fields(0), id);
  EXPECT_EQ(n->Fields()->Fields(1), name);
  // The name Query1 passes from the old dataset to the new one during the run. Field names that
  // begin with it must come out as they were, with the prefix neither changed nor doubled nor cut.
  EXPECT_EQ(id->Name(), "Query1ID");
  EXPECT_EQ(name->Name(), "Query1Query1Name");
  EXPECT_EQ(name->FieldName(), "Query1Name");
  EXPECT_EQ(id->DataSet(), n);
  EXPECT_EQ(n->DesignInfo(), 0x00400030);
  EXPECT_TRUE(n->ComponentState().Contains(csDesigning));
}

TEST_F(Migrator, ReplacesOnlyConvertedUpdateObjectsAndFreesEachOnce) {
  // Tag ends each of the statements, so a text found later on a new component can be traced back
  // to the update object it came from.
  auto upd = [this](const char* Class, const String& Name, const String& Tag) {
    auto* u = Make<foreign::TUpdateSQL>(Class, Form, Name);
    SetLines(u->ModifySQL, {"update t set a = :a", "where id = :OLD_id " + Tag});
    SetLines(u->InsertSQL, {"insert into t (a) values (:a) " + Tag});
    SetLines(u->DeleteSQL, {"delete from t where id = :id " + Tag});
    return u;
  };
  auto query = [this](const String& Name, TComponent* U) {
    auto* q = Make<foreign::TQuery>("TQuery", Form, Name);
    q->SetUpdateObject(U);
    return q;
  };
  auto* plain = upd("TUpdateSQL", "UpdateSQL1", "p");
  plain->SetDesignInfo(77);
  auto* zeos = upd("TZUpdateSQL", "ZUpd", "z");
  // Filled so that the empty RefreshRecordSQL further down means something: only the modify,
  // insert and delete statements are carried over.
  SetLines(dynamic_cast<foreign::TZUpdateSQL*>(zeos)->RefreshSQL, {"select * from t where id = :id"});
  auto* other = upd("TMyUpdateSQL", "MyUpd", "m");
  auto* shared = upd("TUpdateSQL", "Shared", "s");
  query("Query1", plain);
  query("Query2", zeos);
  query("Query3", other);
  query("Query4", shared);
  // Query4 and Query5 share one update object. It must yield a successor for each of them and
  // still be freed only once.
  query("Query5", shared);

  M->Migrate();
  auto texts = [](TMySQLUpdateSQL* u) {
    return std::vector<V>{Lines(u->ModifySQL()), Lines(u->InsertSQL()), Lines(u->DeleteSQL())};
  };
  auto expect = [](const String& Tag) {
    return std::vector<V>{{"update t set a = :a", "where id = :OLD_id " + Tag},
                          {"insert into t (a) values (:a) " + Tag},
                          {"delete from t where id = :id " + Tag}};
  };
  // Returns nullptr when the query has no update object or one of another class, so a non-null
  // result already shows that the replacement took place.
  auto updOf = [this](const String& Name) {
    auto* q = Find<TMySQLQuery>(Form, Name);
    EXPECT_NE(q, nullptr) << Name;
    return q ? dynamic_cast<TMySQLUpdateSQL*>(q->UpdateObject()) : nullptr;
  };

  TMySQLUpdateSQL* u1 = updOf("Query1");
  ASSERT_NE(u1, nullptr);
  EXPECT_EQ(u1->Name(), "UpdateSQL1");
  EXPECT_EQ(u1->DesignInfo(), 77);
  EXPECT_EQ(texts(u1), expect("p"));
  TMySQLUpdateSQL* u2 = updOf("Query2");
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u2->Name(), "ZUpd");
  EXPECT_EQ(texts(u2), expect("z"));
  EXPECT_EQ(u2->RefreshRecordSQL()->Count(), 0);
  // Another class's object stays as it was, and the query gets none.
  EXPECT_EQ(Find(Form, "MyUpd"), other);
  EXPECT_EQ(Lines(&other->ModifySQL), expect("m")[0]);
  EXPECT_EQ(Find<TMySQLQuery>(Form, "Query3")->UpdateObject(), nullptr);
  // The shared object: one successor each, both with its statements.
  TMySQLUpdateSQL* u4 = updOf("Query4");
  TMySQLUpdateSQL* u5 = updOf("Query5");
  ASSERT_TRUE(u4 && u5);
  EXPECT_NE(u4, u5);
  EXPECT_EQ(texts(u4), expect("s"));
  EXPECT_EQ(texts(u5), expect("s"));
  // The first query handled gives its successor the old name and the other keeps the name it was
  // created with. Comparing sets leaves open which of the two is first.
  EXPECT_EQ((std::set<String>{u4->Name(), u5->Name()}), (std::set<String>{"Shared", "MySQLUpdateSQL1"}));
  // An update object points back to a single dataset, so each query needs a successor of its own.
  EXPECT_EQ(u4->GetDataSet(), Find<TMySQLQuery>(Form, "Query4"));
  EXPECT_EQ(u5->GetDataSet(), Find<TMySQLQuery>(Form, "Query5"));
  // No source is left under a "Die_" name. MyUpd is in the list because an object that is not
  // converted must not be renamed either.
  for (const char* gone : {"Die_UpdateSQL1", "Die_ZUpd", "Die_Shared", "Die_MyUpd", "Die_Query1", "Die_Query5"})
    EXPECT_EQ(Form->FindComponent(gone), nullptr) << gone;
}

TEST_F(Migrator, KeptSourcesKeepTheirUpdateObjectsUnderTheDieName) {
  M->SetDeleteSourceComponents(false);
  auto* u = Make<foreign::TUpdateSQL>("TUpdateSQL", Form, "UpdateSQL1");
  SetLines(u->ModifySQL, {"update t set a = :a"});
  auto* q = Make<foreign::TQuery>("TQuery", Form, "Query1");
  q->SetUpdateObject(u);
  M->Migrate();
  EXPECT_EQ(Find(Form, "Die_UpdateSQL1"), u);
  EXPECT_EQ(Find(Form, "Die_Query1"), q);
  // The kept query still refers to its own old update object, though both have been renamed, while
  // the new query's object bears the old name.
  EXPECT_EQ(q->UpdateObject(), u);
  auto* nu = Find<TMySQLUpdateSQL>(Form, "UpdateSQL1");
  ASSERT_NE(nu, nullptr);
  EXPECT_EQ(Lines(nu->ModifySQL()), (V{"update t set a = :a"}));
}

TEST_F(Migrator, QueryWhoseStatementCannotBeCarriedKeepsItsSource) {
  auto* odd = Make<foreign::TSQLQuery>("TSQLQuery", Form, "Q1");
  // SQL is a plain string in this class and not a list of lines, so the statement has no way
  // across and the source is kept even though deleting is switched on.
  odd->SQL = "select 42";
  auto* u = Make<foreign::TUpdateSQL>("TUpdateSQL", Form, "UpdateSQL1");
  SetLines(u->ModifySQL, {"update t set a = :a"});
  odd->SetUpdateObject(u);
  // A query that can be carried, in the same run: keeping a source is decided for each one, so
  // Q2's is freed while Q1's stays.
  auto* plain = Make<foreign::TADOQuery>("TADOQuery", Form, "Q2");
  SetLines(plain->SQL, {"select 43"});
  M->Migrate();
  EXPECT_EQ(Find(Form, "Die_Q1"), odd);
  // Read by property name, as a string, which also shows that the kept source has lost nothing.
  EXPECT_EQ(GetStrProp(odd, "SQL"), "select 42");
  // It stays whole: its update object too, while the new query has its own.
  EXPECT_EQ(odd->UpdateObject(), u);
  EXPECT_EQ(Find(Form, "Die_UpdateSQL1"), u);
  auto* nu = Find<TMySQLUpdateSQL>(Form, "UpdateSQL1");
  ASSERT_NE(nu, nullptr);
  EXPECT_EQ(Lines(nu->ModifySQL()), (V{"update t set a = :a"}));
  EXPECT_EQ(Find(Form, "Die_Q2"), nullptr);
  ASSERT_NE(Find<TMySQLQuery>(Form, "Q1"), nullptr);
  EXPECT_EQ(Lines(Find<TMySQLQuery>(Form, "Q2")->SQL()), (V{"select 43"}));
  // Both count as processed, including the one whose statement stayed behind.
  EXPECT_EQ(Messages(), (V{"2 dataset descendants processed successfully"}));
}

TEST_F(Migrator, WithoutDatabaseRaisesNamingTheComponent) {
  Make<foreign::TQuery>("TQuery", Form, "Query1");
  M->SetDatabase(nullptr);
  try {
    M->Migrate();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "BDE2Tarnwell1: Database not assigned");
  }
  // The check comes before any conversion, so the query is untouched. No UI call was recorded
  // either, which puts the check ahead of the hourglass cursor too.
  EXPECT_EQ(Find(Form, "Query1")->ClassName(), "TQuery");
  EXPECT_TRUE(UI.Calls().empty());
}

TEST_F(Migrator, NameClashRaisesAfterTheCursorIsBackAndKeepsThePairs) {
  Make<foreign::TQuery>("TQuery", Form, "Query1");
  auto* clash = new TComponent(Form);
  // Takes the name that the source would get. Query1 cannot step aside to Die_Query1, so the
  // renaming raises partway through Migrate.
  clash->SetName("Die_Query1");
  EXPECT_THROW(M->Migrate(), EComponentError);
  EXPECT_EQ(UI.Cursor(), crDefault);
  const auto cursors = UI.CallsOf(ucCursor);
  ASSERT_FALSE(cursors.empty());
  // The hourglass was shown and then taken back although an exception left Migrate; without that
  // the pointer would stay busy after a failed run.
  EXPECT_EQ(cursors.front().Cursor, crHourGlass);
  EXPECT_EQ(cursors.back().Cursor, crDefault);
  EXPECT_TRUE(UI.CallsOf(ucMessage).empty());
  // The pair was made before the renaming failed and stays in the list, while the closing message
  // is never reached.
  EXPECT_EQ(M->DataSets().Count(), 1);
  EXPECT_EQ(Find(Form, "Query1")->ClassName(), "TQuery");
}

TEST_F(Migrator, DefaultDatabaseIsTheFormsElseTheLastAndGoesWithIt) {
  // Made after the migrator, whose choice must not move to the newer database.
  auto* db2 = new TMySQLDatabase(Module);
  db2->SetName("Database2");
  EXPECT_EQ(M->GetDatabase(), Db);
  // Made when Database2 already exists, and still takes the one on its own form: nearness comes
  // before age.
  auto* onForm = new TBDE2Tarnwell(Form);
  EXPECT_EQ(onForm->GetDatabase(), Db);
  // A form without a database, so the migrator on it falls back on the last one found, Database2.
  TComponent* bare = NewRoot("Form3");
  auto* elsewhere = new TBDE2Tarnwell(bare);
  EXPECT_EQ(elsewhere->GetDatabase(), db2);
  // Has no owner and is not in design mode, so it looks for no database at all.
  TBDE2Tarnwell running(nullptr);
  EXPECT_EQ(running.GetDatabase(), nullptr);

  FreeComponent(db2);
  // The reference is cleared when its database is freed, and nothing is chosen in its place
  // although Database1 still exists.
  EXPECT_EQ(elsewhere->GetDatabase(), nullptr);
  FreeComponent(Db);
  EXPECT_EQ(M->GetDatabase(), nullptr);
  EXPECT_THROW(M->Migrate(), EDatabaseError);
}

TEST_F(Migrator, StreamsConvertComponentsAlwaysAndDeleteSourceComponentsWhenFalse) {
  TBDE2Tarnwell m(nullptr);
  m.SetName("Mig");
  const String all = WriteComponentToText(&m);
  EXPECT_NE(all.find("ConvertComponents = [convBDE, convADO, convDBX, convZeos]"), String::npos) << all;
  // A value of True is the default and is left out of the text, while ConvertComponents is written
  // even in its default state.
  EXPECT_EQ(all.find("DeleteSourceComponents"), String::npos) << all;

  m.SetConvertComponents({convADO});
  m.SetDeleteSourceComponents(false);
  const String some = WriteComponentToText(&m);
  EXPECT_NE(some.find("ConvertComponents = [convADO]"), String::npos) << some;
  EXPECT_NE(some.find("DeleteSourceComponents = False"), String::npos) << some;
  // An empty set has to be written as well: if it were left out, reading would bring back the
  // default with all four libraries.
  m.SetConvertComponents({});
  EXPECT_NE(WriteComponentToText(&m).find("ConvertComponents = []"), String::npos);

  // Created without an owner, so the test must free it. The text read here has both properties off
  // their defaults, so a reader that skipped them would be caught.
  std::unique_ptr<TComponent> back(CreateComponentFromText(some, nullptr));
  auto* read = dynamic_cast<TBDE2Tarnwell*>(back.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ConvertComponents(), (TConvertComponents{convADO}));
  EXPECT_FALSE(read->DeleteSourceComponents());
}

TEST_F(Migrator, WalksOnlyTheFormsOfTheModuleServices) {
  // Not added to the module services, so the query on it must survive the run unconverted.
  TComponent* closed = NewRoot("Form9", false);
  Make<foreign::TQuery>("TQuery", closed, "Query1");
  Make<foreign::TTable>("TTable", Module, "Table1");
  M->Migrate();
  EXPECT_EQ(Find(closed, "Query1")->ClassName(), "TQuery");
  EXPECT_EQ(Find(Module, "Table1")->ClassName(), "TMySQLTable");
  EXPECT_EQ(Services.FindModule(Module)->FormEditor()->ShowCount(), 3);  // one per walk

  std::vector<TComponent*> list;
  // With no list or no class to look for the call does nothing; neither argument may be
  // dereferenced unchecked.
  M->FillComponents(nullptr, ComponentClass<TDataSet>());
  M->FillComponents(&list, nullptr);
  EXPECT_TRUE(list.empty());
  M->FillComponents(&list, ComponentClass<TDataSource>());
  EXPECT_TRUE(list.empty());
  M->FillComponents(&list, ComponentClass<TMySQLDatabase>());
  EXPECT_EQ(list, (std::vector<TComponent*>{Db}));
}

// Every attribute and event goes across, the lookup dataset as its
// successor when it has one; the names move on through "Die_".
TEST_F(Migrator, AssignFieldsCarriesEverythingAndSwapsTheNames) {
  auto* customers = Make<foreign::TQuery>("TQuery", Form, "Customers");
  auto* successor = new TMySQLQuery(Form);
  successor->SetName("MySQLQuery1");
  // The pair is entered by hand because Migrate does not run here. AssignFields uses it to turn
  // the lookup dataset Customers into its successor.
  M->NewDataSetPair(successor, customers);
  auto* other = Make<memtest::TMemDataSet>("TMemDataSet", Module, "Other");

  auto* src = new TStringField(Form);
  src->SetName("OrdersCustomer");
  src->SetFieldName("Customer");
  src->SetDisplayLabel("Client");
  src->SetFieldKind(fkLookup);
  src->SetEditMask(">LL;0;_");
  src->SetAlignment(taCenter);
  src->SetDefaultExpression("'none'");
  src->SetSize(40);
  src->SetDisplayWidth(12);
  src->SetVisible(false);
  src->SetKeyFields("CUST_ID");
  src->SetLookupCache(true);
  src->SetLookupDataSet(customers);
  src->SetLookupKeyFields("ID");
  src->SetLookupResultField("NAME");
  std::vector<String> calls;
  src->OnChange = [&](TField*) { calls.push_back("change"); };
  src->OnValidate = [&](TField*) { calls.push_back("validate"); };
  src->OnGetText = [&](TField*, String& Text, bool) { Text = "got"; };
  src->OnSetText = [&](TField*, const String& Text) { calls.push_back("set " + Text); };

  auto* dst = new TStringField(Module);
  dst->SetName("StringField1");
  dst->SetSize(5);  // its own width would be 5 until assigned
  M->AssignFields(src, dst);

  // The source gives up its name first and the target then takes it. This happens even though the
  // two fields have different owners, where the names would not collide.
  EXPECT_EQ(src->Name(), "Die_OrdersCustomer");
  EXPECT_EQ(dst->Name(), "OrdersCustomer");
  EXPECT_EQ(dst->FieldName(), "Customer");
  EXPECT_EQ(dst->DisplayLabel(), "Client");
  EXPECT_EQ(dst->FieldKind(), fkLookup);
  EXPECT_EQ(dst->EditMask(), ">LL;0;_");
  EXPECT_EQ(dst->Alignment(), taCenter);
  EXPECT_EQ(dst->DefaultExpression(), "'none'");
  EXPECT_EQ(dst->DisplayWidth(), 12);
  EXPECT_FALSE(dst->Visible());
  EXPECT_EQ(dst->KeyFields(), "CUST_ID");
  EXPECT_TRUE(dst->LookupCache());
  EXPECT_EQ(dst->LookupDataSet(), successor);
  EXPECT_EQ(dst->LookupKeyFields(), "ID");
  EXPECT_EQ(dst->LookupResultField(), "NAME");
  EXPECT_EQ(dst->Size(), 5);  // not in the list: the column's own
  // Called on the new field only, so the entries in the log prove that the handlers went across.
  // DisplayText asks the copied OnGetText and therefore returns "got" instead of the value.
  dst->Change();
  dst->Validate(nullptr);
  dst->SetText("x");
  EXPECT_EQ(dst->DisplayText(), "got");
  EXPECT_EQ(calls, (V{"change", "validate", "set x"}));
  EXPECT_EQ(src->LookupDataSet(), customers);

  // A lookup dataset without a pair is kept; a label left empty stays so.
  auto* src2 = new TStringField(Form);
  src2->SetName("F2");
  src2->SetFieldName("Other");
  src2->SetLookupDataSet(other);
  auto* dst2 = new TStringField(Module);
  dst2->SetName("StringField2");
  // This label must not survive. The source has none, so the target's is emptied and DisplayLabel
  // falls back on the field name, "Other".
  dst2->SetDisplayLabel("Old label");
  M->AssignFields(src2, dst2);
  EXPECT_EQ(dst2->LookupDataSet(), other);
  EXPECT_EQ(dst2->DisplayLabel(), "Other");
  EXPECT_EQ(dst2->Name(), "F2");
  EXPECT_EQ(src2->Name(), "Die_F2");
}

// A taken name raises and leaves both fields' names and Dest's attributes
// as they were.
TEST_F(Migrator, AssignFieldsNameClashRaisesAndChangesNothing) {
  // Each case takes one name Source or Dest would get.
  struct Case {
    const char* What;
    // Receives the source's name because the names to block are built from it: "Die_Field1", for
    // instance, in the first row.
    std::function<void(const String& SourceName, TField* Dest)> Prepare;
  } cases[] = {
      {"Die_ name taken in Source's owner",
       [&](const String& SourceName, TField*) { (new TStringField(Form))->SetName("Die_" + SourceName); }},
      {"name taken in Dest's owner",
       [&](const String& SourceName, TField*) { (new TStringField(Module))->SetName(SourceName); }},
      {"field name taken in Dest's dataset",
       [&](const String& SourceName, TField* Dest) {
         auto* ds = Make<memtest::TMemDataSet>("TMemDataSet", Module, "Target" + SourceName);
         auto* f = new TStringField(Module);
         f->SetName("Amount" + SourceName);
         f->SetFieldName("AMOUNT");
         f->SetDataSet(ds);
         // Puts the target beside a field already called AMOUNT, so taking over the source's field
         // name would give the dataset two of them.
         Dest->SetDataSet(ds);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each row gets its own names, Field1 to Field3, since the components of earlier rows stay on
    // the forms until TearDown.
    const String name = "Field" + IntToStr(++n);
    auto* src = new TStringField(Form);
    src->SetName(name);
    src->SetFieldName("AMOUNT");
    src->SetEditMask("999");
    auto* dst = new TStringField(Module);
    dst->SetName("Dest" + name);
    dst->SetFieldName("NEW");
    c.Prepare(name, dst);
    // The base class is expected because the three clashes need not raise the same exception type.
    EXPECT_THROW(M->AssignFields(src, dst), Exception);
    // The second and third rows matter most here: the name "Die_" plus the source's is free in
    // them, so a source renamed before the target was checked would show up as changed.
    EXPECT_EQ(src->Name(), name);
    EXPECT_EQ(dst->Name(), "Dest" + name);
    EXPECT_EQ(dst->FieldName(), "NEW");
    // The source's mask is "999". An empty one here shows that no attribute was carried over
    // before the clash was found.
    EXPECT_EQ(dst->EditMask(), "");
  }
}

TEST(MigratorAlone, WithoutModuleServicesFindsNothing) {
  foreign::RegisterForeignClasses();
  TUIServices ui;
  TUIServicesScope scope(ui);
  // The test means nothing if a scope of an earlier test is still installed, so it stops here in
  // that case.
  ASSERT_EQ(ModuleServices(), nullptr);
  TComponent form;
  form.SetName("Form1");
  form.SetDesigning(true);
  auto* db = new TMySQLDatabase(&form);
  auto* m = new TBDE2Tarnwell(&form);
  auto* q = new foreign::TQuery(&form);
  q->SetName("Query1");
  m->Migrate();
  // The database is still found without the services, since it sits on the migrator's own form.
  // The query beside it is not converted, because the walk goes through the modules.
  EXPECT_EQ(m->GetDatabase(), db);
  EXPECT_EQ(form.FindComponent("Query1"), q);
  ASSERT_EQ(ui.CallsOf(ucMessage).size(), 1u);
  EXPECT_EQ(ui.CallsOf(ucMessage)[0].Text, "0 dataset descendants processed successfully");
}

TEST(DataSetList, PairsByOldDataSet) {
  memtest::TMemDataSet a, b, c;
  // All datasets live on the stack and the list only refers to them, so neither DeletePair nor
  // ClearAll may free one.
  TMySQLQuery na, nb;
  TDataSetList l;
  l.Add({&a, &na});
  l.Add({&b, &nb});
  EXPECT_EQ(l.GetPaired(&b), &nb);
  EXPECT_EQ(l.GetPaired(&c), nullptr);
  EXPECT_EQ(l.GetPaired(nullptr), nullptr);
  EXPECT_EQ(l.IndexOfOldDataSet(&b), 1);
  EXPECT_EQ(l.IndexOfOldDataSet(&c), -1);
  // Changes only the old side of the second pair; its new side must remain nb.
  l.SetOldDataSets(1, &c);
  EXPECT_EQ(l.IndexOfOldDataSet(&c), 1);
  EXPECT_EQ(l.GetNewDataSets(1), &nb);
  // The remaining pair moves from index 1 to index 0, so 1 is now past the end and raises below.
  l.DeletePair(0);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.GetOldDataSets(0), &c);
  EXPECT_THROW(l.GetDataSetPairs(1), EListError);
  EXPECT_THROW(l.DeletePair(-1), EListError);
  l.ClearAll();
  EXPECT_EQ(l.Count(), 0);
}

TEST(ModuleServices, OneModulePerRootWithItsFormEditor) {
  EXPECT_EQ(ModuleServices(), nullptr);
  TModuleServices outer, inner;
  TComponent f1, f2;
  f1.SetName("Form1");
  {
    TModuleServicesScope s1(outer);
    {
      // Scopes nest: the inner one hides the outer services, and leaving it brings them back
      // instead of clearing them.
      TModuleServicesScope s2(inner);
      EXPECT_EQ(ModuleServices(), &inner);
    }
    EXPECT_EQ(ModuleServices(), &outer);
  }
  EXPECT_EQ(ModuleServices(), nullptr);

  TModule* m1 = outer.AddModule(&f1);
  // Adding a root a second time returns its existing module, so there is never a second one for
  // the same form.
  EXPECT_EQ(outer.AddModule(&f1), m1);
  outer.AddModule(&f2);
  ASSERT_EQ(outer.ModuleCount(), 2);
  EXPECT_EQ(m1->FileName(), "Form1.pas");
  ASSERT_EQ(m1->ModuleFileCount(), 2);
  // The first file is the unit, whose editor is no form editor; the second is the form file, and
  // its editor leads to the root.
  EXPECT_EQ(dynamic_cast<TFormEditor*>(m1->ModuleFileEditors(0)), nullptr);
  auto* fe = dynamic_cast<TFormEditor*>(m1->ModuleFileEditors(1));
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->Root(), &f1);
  EXPECT_EQ(fe->FileName(), "Form1.dfm");
  EXPECT_THROW(m1->ModuleFileEditors(2), EListError);
  EXPECT_EQ(outer.FindModule(&f2), outer.Modules(1));
  outer.RemoveModule(&f1);
  EXPECT_EQ(outer.ModuleCount(), 1);
  EXPECT_EQ(outer.FindModule(&f1), nullptr);
  // Removing the first module moves the second one down to index 0.
  EXPECT_EQ(outer.Modules(0)->FormEditor()->Root(), &f2);
  // Removing a root that is no longer listed is ignored, so the other module stays.
  outer.RemoveModule(&f1);
  EXPECT_EQ(outer.ModuleCount(), 1);
  EXPECT_THROW(outer.Modules(1), EListError);
}

}  // namespace
