#include "design/TarnComp.h"

#include <memory>

#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "design/TarnConnFrm.h"
#include "design/TarnQueryEdit.h"
#include "design/TarnUpdSqlEd.h"
#include "framework/db/DBConsts.h"
#include "framework/db/DataSource.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/Dialogs.h"
#include "framework/ide/Registry.h"
#include "framework/ide/ToolServices.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

// The migration component comes with its own module; once it is there its
// classes, palette entry and Execute editor are registered with the rest.
#if __has_include("design/TarnMigrator.h")
#include "design/TarnMigrator.h"
#define TARN_HAVE_MIGRATOR 1
#else
#define TARN_HAVE_MIGRATOR 0
#endif

namespace tarn {

namespace {

struct TFreeComponent {
  void operator()(TComponent* C) const { FreeOwnedComponent(C); }
};

template <class T>
T* Edited(const TPropertyEditor& E) {
  auto* c = dynamic_cast<T*>(E.GetComponent(0));
  if (c == nullptr) throw EPropertyError(Format(SUnknownProperty, E.GetName()));
  return c;
}

[[noreturn]] void DatabaseNotSet() { DatabaseError(SDatabasePropertyNotSet); }

#if TARN_HAVE_MIGRATOR
// The Execute "button" of the migration component.
class TMigrateExecutePropertyEditor : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paDialog, paReadOnly}; }
  String GetValue() override { return SPressToMigrate; }
  void Edit() override {
    Edited<TBDE2Tarnwell>(*this)->Migrate();
    Modified();
  }
};
#endif

}  // namespace

// ---- value lists

TPropertyAttributes TmySQLValueListProperty::GetAttributes() { return {paValueList, paMultiSelect, paSortList}; }

void TmySQLValueListProperty::GetValues(const TGetStrProc& Proc) {
  TStringList list;
  GetValueList(&list);
  for (Integer i = 0; i < list.Count(); ++i) Proc(list[i]);
}

void TmySQLTableNamePropertyEditor::GetValueList(TStrings* List) {
  TMySQLTable* t = Edited<TMySQLTable>(*this);
  if (t->Database() == nullptr) DatabaseNotSet();
  t->Database()->GetTableNames(String(), List, true);
}

void TmySQLIndexNamePropertyEditor::GetValueList(TStrings* List) { Edited<TMySQLTable>(*this)->GetIndexNames(List); }

void TmySQLIndexFieldNamesPropertyEditor::GetValueList(TStrings* List) {
  TPersistent* c = GetComponent(0);
  const TPropInfo* p = GetPropInfo(c, "IndexDefs");
  if (p == nullptr || !(p->Kind == pkCollection || p->Kind == pkPersistent)) return;
  auto* defs = dynamic_cast<TIndexDefs*>(GetObjectProp(c, "IndexDefs"));
  if (defs == nullptr) return;
  defs->SetUpdated(false);
  defs->Update();
  for (Integer i = 0; i < defs->Count(); ++i) {
    const TIndexDef* d = defs->Items(i);
    if (d->Options().Contains(ixDescending) || d->Options().Contains(ixExpression) || d->Fields().empty()) continue;
    List->Add(d->Fields());
  }
}

void TmySQLStoredProcNamePropertyEditor::GetValueList(TStrings* List) {
  TMySQLStoredProc* p = Edited<TMySQLStoredProc>(*this);
  if (p->Database() == nullptr) DatabaseNotSet();
  p->Database()->GetRoutinesNames(String(), List, p->RoutineType() == rtFunction ? srtFunc : srtProc);
}

void TmySQLDatabaseCharsetPropertyEditor::GetValueList(TStrings* List) {
  Edited<TMySQLDatabase>(*this)->GetCharacterSetList(List);
}

void TmySQLDatabaseCollationPropertyEditor::GetValueList(TStrings* List) {
  Edited<TMySQLDatabase>(*this)->GetCollationList(List);
}

// ---- master source

bool TmySQLDataSourcePropertyEditor::CheckComponent(TComponent* Candidate) {
  auto* source = dynamic_cast<TDataSource*>(Candidate);
  if (source == nullptr) return false;
  for (Integer i = 0; i < PropCount(); ++i)
    if (auto* ds = dynamic_cast<TDataSet*>(GetComponent(i)); ds != nullptr && ds->IsLinkedTo(source)) return false;
  return true;
}

// ---- master fields

TmySQLTableFieldLinkProperty::TmySQLTableFieldLinkProperty(IDesigner* ADesigner,
                                                           std::vector<TPersistent*> AInstances,
                                                           const TPropInfo* APropInfo)
    : TmySQLFieldLinkProperty(ADesigner, std::move(AInstances), APropInfo) {}

TmySQLTableFieldLinkProperty::~TmySQLTableFieldLinkProperty() = default;

TMySQLTable* TmySQLTableFieldLinkProperty::EditedTable() const { return Edited<TMySQLTable>(*this); }

void TmySQLTableFieldLinkProperty::Edit() {
  TMySQLTable* edited = EditedTable();
  std::unique_ptr<TMySQLTable, TFreeComponent> table(new TMySQLTable(nullptr));
  struct TClear {
    TMySQLTable*& Ref;
    ~TClear() { Ref = nullptr; }
  } clear{FTable};
  FTable = table.get();
  table->SetDatabase(edited->Database());
  table->SetTableName(edited->TableName());
  if (!edited->IndexFieldNames().empty())
    table->SetIndexFieldNames(edited->IndexFieldNames());
  else
    table->SetIndexName(edited->IndexName());
  table->SetMasterFields(edited->MasterFields());
  // Only the columns and indexes are needed, not the rows.
  table->SetLimit(0);
  if (OnTableCreated) OnTableCreated(table.get());
  table->Open();
  if (!EditMasterFields(GetDataSet(), this)) return;
  // The index first: choosing it may reset the master fields.
  if (!table->IndexFieldNames().empty())
    edited->SetIndexFieldNames(table->IndexFieldNames());
  else
    edited->SetIndexName(table->IndexName());
  edited->SetMasterFields(table->MasterFields());
  Modified();
}

void TmySQLTableFieldLinkProperty::GetFieldNamesForIndex(TStrings* List) {
  if (FTable == nullptr) return;
  for (Integer i = 0; i < FTable->IndexFieldCount(); ++i) List->Add(FTable->IndexFields(i)->FieldName());
}

TIndexDefs* TmySQLTableFieldLinkProperty::GetIndexDefs() { return FTable != nullptr ? FTable->IndexDefs() : nullptr; }
String TmySQLTableFieldLinkProperty::GetIndexFieldNames() {
  return FTable != nullptr ? FTable->IndexFieldNames() : String();
}
String TmySQLTableFieldLinkProperty::GetIndexName() { return FTable != nullptr ? FTable->IndexName() : String(); }
String TmySQLTableFieldLinkProperty::GetMasterFields() {
  return FTable != nullptr ? FTable->MasterFields() : String();
}

void TmySQLTableFieldLinkProperty::SetIndexFieldNames(const String& Value) {
  if (FTable != nullptr) FTable->SetIndexFieldNames(Value);
}

void TmySQLTableFieldLinkProperty::SetIndexName(const String& Value) {
  if (FTable == nullptr) return;
  // A table keeps its primary index as the empty name: the designer's entry
  // for an unnamed one, or the name the server gives it.
  bool primary = Value == TarnFldLinks::SPrimary;
  if (!primary) {
    Integer at = FTable->IndexDefs()->IndexOf(Value);
    primary = at >= 0 && FTable->IndexDefs()->Items(at)->Options().Contains(ixPrimary);
  }
  FTable->SetIndexName(primary ? String() : Value);
}

void TmySQLTableFieldLinkProperty::SetMasterFields(const String& Value) {
  if (FTable != nullptr) FTable->SetMasterFields(Value);
}

// ---- stored procedure parameters

void TMySQLSPParamsProperty::Edit() {
  TMySQLStoredProc* p = Edited<TMySQLStoredProc>(*this);
  if (p->Database() == nullptr) DatabaseNotSet();
  if (p->GetParamsList()->Count() == 0) p->SetNeedRefreshParams();
  p->RefreshParams();
  TCollectionProperty::Edit();
}

// ---- file names

TPropertyAttributes TmySQLFileNameProperty::GetAttributes() { return {paDialog}; }

void TmySQLFileNameProperty::Edit() {
  auto dialog = std::make_unique<TOpenDialog>();
  dialog->Title = GetName();
  dialog->FileName = GetValue();
  dialog->Filter = SAllFilesFilter;
  dialog->Options += ofShowHelp;
  dialog->Options += ofPathMustExist;
  dialog->Options += ofFileMustExist;
  if (dialog->Execute()) SetValue(dialog->FileName);
}

// ---- component editors

String TMySQLDatabaseEditor::GetVerb(Integer Index) {
  switch (Index) {
    case 0: return SVerbDatabaseEditor;
    case 1: {
      auto* db = dynamic_cast<TMySQLDatabase*>(Component());
      return db != nullptr && db->Connected() ? SVerbDisconnect : SVerbConnect;
    }
    default: return String();
  }
}

void TMySQLDatabaseEditor::ExecuteVerb(Integer Index) {
  auto* db = dynamic_cast<TMySQLDatabase*>(Component());
  if (db == nullptr || Index < 0 || Index > 1) return;
  if (Index == 0)
    EditDatabase(db);
  else
    db->SetConnected(!db->Connected());
  if (Designer() != nullptr) Designer()->Modified();
}

String TMySQLUpdateSQLEditor::GetVerb(Integer Index) { return Index == 0 ? String(SVerbUpdateSQLEditor) : String(); }

void TMySQLUpdateSQLEditor::ExecuteVerb(Integer Index) {
  auto* u = dynamic_cast<TMySQLUpdateSQL*>(Component());
  if (u == nullptr || Index != 0) return;
  if (EditMySQLUpdateSQL(u) && Designer() != nullptr) Designer()->Modified();
}

String TMySQLDataSetEditor::GetVerb(Integer Index) {
  switch (Index) {
    case 0: return SFieldsEditorVerb;
    case 1: return dynamic_cast<TMySQLQuery*>(Component()) != nullptr ? String(SVerbSQLEditor) : String();
    case 2: {
      auto* ds = dynamic_cast<TDataSet*>(Component());
      return ds != nullptr && ds->Active() ? SVerbClose : SVerbOpen;
    }
    default: return String();
  }
}

void TMySQLDataSetEditor::ExecuteVerb(Integer Index) {
  auto* ds = dynamic_cast<TMySQLDataSet*>(Component());
  if (ds == nullptr) return;
  switch (Index) {
    case 0: ShowDataSetFieldsEditor(); break;
    case 1: {
      auto* q = dynamic_cast<TMySQLQuery*>(ds);
      if (q == nullptr) return;  // no verb: nothing changed
      EditQuerySQL(q);
      break;
    }
    case 2: ds->SetActive(!ds->Active()); break;
    default: return;
  }
  if (Designer() != nullptr) Designer()->Modified();
}

TDSDesignerClass TMySQLDataSetEditor::GetDSDesignerClass() { return DSDesignerClass<TMySQLDesigner>(); }

bool TMySQLDataSetEditor::DatabaseLive() const {
  return FDatabase != nullptr && DBList().Contains(FDatabase) && FDatabase->Connected();
}

void TMySQLDataSetEditor::EditQuerySQL(TMySQLQuery* Query) {
  struct TClear {
    TMySQLDatabase*& Ref;
    ~TClear() { Ref = nullptr; }
  } clear{FDatabase};
  FDatabase = Query->Database();
  // The published text: for a macro query its pattern, not the expansion.
  auto* sql = dynamic_cast<TStrings*>(GetObjectProp(Query, "SQL"));
  if (sql == nullptr) return;
  const String text = sql->Text();
  const String table = Trim(text).empty() ? String() : GetTableNameFromSQL(text);
  EditSQL(
      sql, table,
      [this](const String& TableName, TStrings* List, bool) {
        if (DatabaseLive()) FDatabase->GetFieldNames(TableName, List);
      },
      [this](TStrings* List, bool) {
        List->Clear();
        if (DatabaseLive()) FDatabase->GetTableNames(String(), List, true);
      });
}

// ---- registration

void RegisterPropertyEditors() {
  RegisterPropertyEditor("TFileName", "TMySQLTable", "TableName", EditorClass<TmySQLTableNamePropertyEditor>());
  RegisterPropertyEditor("string", "TMySQLTable", "IndexName", EditorClass<TmySQLIndexNamePropertyEditor>());
  RegisterPropertyEditor("string", "TMySQLTable", "IndexFieldNames", EditorClass<TmySQLIndexFieldNamesPropertyEditor>());
  RegisterPropertyEditor("TDataSource", "TMySQLTable", "MasterSource", EditorClass<TmySQLDataSourcePropertyEditor>());
  RegisterPropertyEditor("string", "TMySQLTable", "MasterFields", EditorClass<TmySQLTableFieldLinkProperty>());
  // The certificate and key are properties of the SSL sub-object, where the
  // inspector meets them.
  RegisterPropertyEditor("TFileName", "TSSLProperties", "SSLCert", EditorClass<TmySQLFileNameProperty>());
  RegisterPropertyEditor("TFileName", "TSSLProperties", "SSLKey", EditorClass<TmySQLFileNameProperty>());
#if TARN_HAVE_MIGRATOR
  RegisterPropertyEditor("Boolean", "TBDE2Tarnwell", "Execute", EditorClass<TMigrateExecutePropertyEditor>());
#endif
  RegisterPropertyEditor("string", "TMySQLStoredProc", "ProcedureName",
                         EditorClass<TmySQLStoredProcNamePropertyEditor>());
  RegisterPropertyEditor("string", "TMySQLDatabase", "ConnectionCharacterSet",
                         EditorClass<TmySQLDatabaseCharsetPropertyEditor>());
  RegisterPropertyEditor("string", "TMySQLDatabase", "ConnectionCollation",
                         EditorClass<TmySQLDatabaseCollationPropertyEditor>());
  RegisterPropertyEditor("TParams", "TMySQLStoredProc", "Params", EditorClass<TMySQLSPParamsProperty>());
}

}  // namespace tarn

extern "C" void Register() {
  using namespace tarn;
  if (TSplashScreenServices* splash = SplashScreenServices()) {
    ForceDemandLoadState(dlDisable);
    splash->AddPluginBitmap(Format(STarnSplashCaption, STarnSplashVersion), STarnSplashBitmap);
  }
#if TARN_HAVE_MIGRATOR
  RegisterMigratorClasses();
#endif
  RegisterComponents(STarnPalettePage, {"TMySQLDatabase", "TMySQLTable", "TMySQLQuery", "TMySQLStoredProc",
                                        "TTarnDirectQuery", "TMySQLUpdateSQL", "TTarnMacroQuery",
#if TARN_HAVE_MIGRATOR
                                        "TBDE2Tarnwell",
#endif
                                        "TTarnBatchExecute", "TTarnMonitor", "TTarnDump", "TTarnTools"});
  RegisterComponentEditor("TMySQLDatabase", EditorClass<TMySQLDatabaseEditor>());
  RegisterComponentEditor("TMySQLDataSet", EditorClass<TMySQLDataSetEditor>());
  RegisterComponentEditor("TMySQLUpdateSQL", EditorClass<TMySQLUpdateSQLEditor>());
  RegisterPropertyEditors();
}
