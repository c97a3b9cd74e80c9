/*
 * Replaces datasets of other data access libraries, found on the forms of the IDE's modules, with
 * MySQL ones. Migrate drives it: it pairs each convertible dataset with a new one in FDataSets and
 * transfers the contents, then redirects data sources and lookup fields by searching that list,
 * and last frees the old components if asked. FDatabase must be set beforehand. The lists hold
 * bare pointers to components that others may free, so these are watched and Notification clears
 * them.
 */
#include "design/TarnMigrator.h"

#include <algorithm>
#include <cctype>

#include "framework/classes/PropAccess.h"
#include "framework/db/DBConsts.h"
#include "framework/ide/Designer.h"
#include "framework/ide/ModuleServices.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "services/TarnServices.h"

namespace tarn {

namespace {

enum TTargetKind { tkQuery, tkTable, tkStoredProc };

struct TSourceClass {
  const char* Name;
  TConvertComponent Member;
  TTargetKind Target;
};

// Classes are matched by name, so none of these libraries has to be linked in. Member is the
// option that must be switched on for the class to be converted. TSQLDataset and TADODataset
// become queries, since they carry their statement in CommandText.
constexpr TSourceClass SourceClasses[] = {
    {"TQuery", convBDE, tkQuery},           {"TZQuery", convZeos, tkQuery},
    {"TSQLQuery", convDBX, tkQuery},        {"TSQLDataset", convDBX, tkQuery},
    {"TADOQuery", convADO, tkQuery},        {"TADODataset", convADO, tkQuery},
    {"TTable", convBDE, tkTable},           {"TZTable", convZeos, tkTable},
    {"TSQLTable", convDBX, tkTable},        {"TADOTable", convADO, tkTable},
    {"TStoredProc", convBDE, tkStoredProc}, {"TZStoredProc", convZeos, tkStoredProc},
    {"TSQLStoredProc", convDBX, tkStoredProc}, {"TADOStoredProc", convADO, tkStoredProc},
};

const TSourceClass* FindSourceClass(const TComponent* C) {
  for (const TSourceClass& s : SourceClasses)
    if (C->ClassNameIs(s.Name)) return &s;
  return nullptr;
}

bool IsAnyOf(const TComponent* C, std::initializer_list<const char*> Names) {
  return std::any_of(Names.begin(), Names.end(), [C](const char* n) { return C->ClassNameIs(n); });
}

// Whether Instance publishes PropName with that kind.
bool HasProp(const TPersistent* Instance, const char* PropName, TPropKind Kind) {
  // The kind is compared too: a class may publish the same name with another type, and the getters
  // called after this test each expect one type.
  const TPropInfo* p = GetPropInfo(Instance, PropName);
  return p != nullptr && p->Kind == Kind;
}

// Raises EListError before the list is touched. A negative index is refused before the cast to an
// unsigned type, and an empty list refuses every index.
template <class V>
void CheckIndex(const V& List, Integer Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= List.size()) throw EListError(Format(SListIndexError, Index));
}

}  // namespace

// ---- TDataSetList

const TDataSetPair& TDataSetList::GetDataSetPairs(Integer Index) const {
  CheckIndex(FItems, Index);
  return FItems[static_cast<size_t>(Index)];
}

void TDataSetList::SetDataSetPairs(Integer Index, const TDataSetPair& Value) {
  CheckIndex(FItems, Index);
  FItems[static_cast<size_t>(Index)] = Value;
}

void TDataSetList::SetOldDataSets(Integer Index, TDataSet* Value) {
  CheckIndex(FItems, Index);
  FItems[static_cast<size_t>(Index)].OldDataSet = Value;
}

void TDataSetList::SetNewDataSets(Integer Index, TMySQLDataSet* Value) {
  CheckIndex(FItems, Index);
  FItems[static_cast<size_t>(Index)].NewDataSet = Value;
}

// Null both for an unknown dataset and for a pair whose new dataset has been freed; callers then
// leave the reference as it is.
TMySQLDataSet* TDataSetList::GetPaired(const TDataSet* Old) const {
  const Integer i = IndexOfOldDataSet(Old);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].NewDataSet;
}

Integer TDataSetList::IndexOfOldDataSet(const TDataSet* Old) const {
  // Freed datasets leave null in their pairs. Without this test a search for null would hit such a
  // pair, and a data source without a dataset would be given an unrelated one.
  if (Old == nullptr) return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].OldDataSet == Old) return static_cast<Integer>(i);
  return -1;
}

void TDataSetList::DeletePair(Integer Index) {
  CheckIndex(FItems, Index);
  FItems.erase(FItems.begin() + Index);
}

void TDataSetList::ClearAll() {
  for (Integer i = Count() - 1; i >= 0; --i) DeletePair(i);
}

// ---- TBDE2Tarnwell

TBDE2Tarnwell::TBDE2Tarnwell(TComponent* AOwner) : TComponent(AOwner) {
  if (TMySQLDatabase* db = DesignTimeDatabase(this)) SetDatabase(db);
}

TBDE2Tarnwell::~TBDE2Tarnwell() = default;

void TBDE2Tarnwell::SetDatabase(TMySQLDatabase* Value) {
  if (FDatabase == Value) return;
  // The free notification moves along with the pointer, so that Notification can clear FDatabase
  // when the database is freed first.
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FDatabase = Value;
  if (FDatabase != nullptr) FDatabase->FreeNotification(this);
}

void TBDE2Tarnwell::Watch(TComponent* AComponent) {
  if (AComponent != nullptr && AComponent != this) AComponent->FreeNotification(this);
}

void TBDE2Tarnwell::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == FDatabase) FDatabase = nullptr;
    // Pairs are blanked, not removed: DeleteSources walks this list by index while it frees
    // components, and the closing message of Migrate counts the pairs afterwards.
    for (Integer i = 0; i < FDataSets.Count(); ++i) {
      if (FDataSets.GetOldDataSets(i) == AComponent) FDataSets.SetOldDataSets(i, nullptr);
      if (FDataSets.GetNewDataSets(i) == AComponent) FDataSets.SetNewDataSets(i, nullptr);
    }
    std::erase(FOldUpdateObjects, AComponent);
    std::erase(FKeptSources, AComponent);
    FUpdateSuccessors.erase(AComponent);
    // The freed component may be a key or a successor, so both sides of the map are searched.
    std::erase_if(FUpdateSuccessors, [AComponent](const auto& e) { return e.second == AComponent; });
  }
  TComponent::Notification(AComponent, Operation);
}

void TBDE2Tarnwell::Migrate() {
  if (FDatabase == nullptr) DatabaseError(SMigrateNoDatabase, this);
  // Pairs left from an earlier run would be converted a second time by MigrateTables.
  FDataSets.ClearAll();
  FOldUpdateObjects.clear();
  FUpdateSuccessors.clear();
  FKeptSources.clear();
  {
    TCursorScope cursor(crHourGlass);
    // The pairs have to exist before the next two steps, which look them up. The sources go last,
    // because data sources and lookup fields still point to them until then.
    MigrateTables();
    MigrateDataSources();
    MigrateLookupFields();
    if (FDeleteSourceComponents) DeleteSources();
  }
  UIServices().ShowMessage(Format(SMigrateDone, FDataSets.Count()));
}

void TBDE2Tarnwell::DeleteSources() {
  // Freeing clears the references through Notification: work on copies.
  // A source that stays keeps its update object too.
  std::vector<TComponent*> objects;
  // An update object goes only if no kept source still refers to it. With Q1 kept and Q2
  // converted, both naming U1, U1 stays.
  for (TComponent* o : FOldUpdateObjects) {
    const bool named = std::any_of(FKeptSources.begin(), FKeptSources.end(), [o](TDataSet* k) {
      return HasProp(k, "UpdateObject", pkComponent) && GetComponentProp(k, "UpdateObject") == o;
    });
    if (!named) objects.push_back(o);
  }
  // Freeing one object may take others with it. Notification removes those from FOldUpdateObjects,
  // so each pointer in the copy is looked up there before it is used.
  for (TComponent* o : objects)
    if (std::find(FOldUpdateObjects.begin(), FOldUpdateObjects.end(), o) != FOldUpdateObjects.end())
      FreeComponent(o);
  for (Integer i = 0; i < FDataSets.Count(); ++i) {
    TDataSet* old = FDataSets.GetOldDataSets(i);
    if (old == nullptr || std::find(FKeptSources.begin(), FKeptSources.end(), old) != FKeptSources.end())
      continue;
    FreeComponent(old);
  }
}

void TBDE2Tarnwell::FillComponents(std::vector<TComponent*>* List, const TComponentClassTest& Class) {
  TModuleServices* services = ModuleServices();
  // Matches are appended to List without clearing it first. A missing list, test or module service
  // ends quietly with nothing added.
  if (List == nullptr || !Class || services == nullptr) return;
  for (Integer i = 0; i < services->ModuleCount(); ++i) {
    TModule* module = services->Modules(i);
    for (Integer j = 0; j < module->ModuleFileCount(); ++j) {
      auto* form = dynamic_cast<TFormEditor*>(module->ModuleFileEditors(j));
      if (form == nullptr) continue;
      form->Show();
      TComponent* root = form->Root();
      if (root == nullptr) continue;
      for (Integer k = 0; k < root->ComponentCount(); ++k)
        if (Class(root->Components(k))) List->push_back(root->Components(k));
    }
  }
}

void TBDE2Tarnwell::MigrateTables() {
  std::vector<TComponent*> list;
  // The scan is complete before the first new dataset is created, so the new ones do not join this
  // list.
  FillComponents(&list, ComponentClass<TDataSet>());
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto* ds = static_cast<TDataSet*>(*it);
    if (ds->ClassNameIs("TNestedTable")) continue;
    CheckDataSet(ds);
  }
  // Contents move in a second pass, when all pairs are known. The pair is copied and tested for
  // null because Notification may blank entries in between.
  for (Integer i = 0; i < FDataSets.Count(); ++i) {
    const TDataSetPair p = FDataSets.GetDataSetPairs(i);
    if (p.OldDataSet != nullptr && p.NewDataSet != nullptr) CreateMySQLDataSet(p.NewDataSet, p.OldDataSet);
  }
}

void TBDE2Tarnwell::MigrateDataSources() {
  std::vector<TComponent*> list;
  FillComponents(&list, ComponentClass<TDataSource>());
  for (TComponent* c : list) {
    auto* source = static_cast<TDataSource*>(c);
    if (TMySQLDataSet* paired = FDataSets.GetPaired(source->DataSet())) source->SetDataSet(paired);
  }
}

void TBDE2Tarnwell::MigrateLookupFields() {
  std::vector<TComponent*> list;
  FillComponents(&list, ComponentClass<TField>());
  for (TComponent* c : list) {
    auto* field = static_cast<TField*>(c);
    if (field->FieldKind() != fkLookup) continue;
    // The lookup dataset is held as a base type; if it is no TDataSet the cast gives null, no pair
    // is found and the field keeps its reference.
    if (TMySQLDataSet* paired = FDataSets.GetPaired(dynamic_cast<TDataSet*>(field->LookupDataSet())))
      field->SetLookupDataSet(paired);
  }
}

void TBDE2Tarnwell::CheckDataSet(TDataSet* DataSet) {
  if (DataSet == nullptr) return;
  const TSourceClass* source = FindSourceClass(DataSet);
  // An unlisted class, or one whose library is not selected, gets no pair, so the dataset stays as
  // it is.
  if (source == nullptr || !FConvertComponents.Contains(source->Member)) return;
  TMySQLDataSet* created = nullptr;
  switch (source->Target) {
    case tkQuery: created = new TMySQLQuery(DataSet->Owner()); break;
    case tkTable: created = new TMySQLTable(DataSet->Owner()); break;
    case tkStoredProc: created = new TMySQLStoredProc(DataSet->Owner()); break;
  }
  UpdateDesignInfo(DataSet, created);
  NewDataSetPair(created, DataSet);
}

void TBDE2Tarnwell::NewDataSetPair(TMySQLDataSet* New, TDataSet* Old) {
  FDataSets.Add(TDataSetPair{Old, New});
  Watch(Old);
  Watch(New);
}

void TBDE2Tarnwell::UpdateDesignInfo(TComponent* Old, TComponent* New) {
  if (Old == nullptr || New == nullptr) return;
  New->SetDesignInfo(Old->DesignInfo());
  // Removed and inserted again, New ends up with Old's owner whoever owned it before. If Old has
  // no owner, New keeps its own.
  if (TComponent* owner = Old->Owner()) {
    if (New->Owner() != nullptr) New->Owner()->RemoveComponent(New);
    owner->InsertComponent(New);
  }
}

void TBDE2Tarnwell::CreateMySQLDataSet(TMySQLDataSet* New, TDataSet* Old) {
  Old->Close();
  New->SetDatabase(FDatabase);
  // When the old query publishes no statement to read, the source is marked to stay, so that
  // DeleteSources does not throw its settings away.
  if (!GetNeededSQLs(New, Old)) FKeptSources.push_back(Old);
  AssignEvents(New, Old);
  MoveFields(New, Old);
  GetCachedUpdates(New);
  // The component model renames no fields with their dataset, so the moved
  // fields keep their names as they are.
  const String name = Old->Name();
  // A name must be unique within an owner, so the old dataset gives up its name first. Query1
  // becomes the prefix plus Query1, then the new dataset takes Query1 and is found under the
  // familiar name.
  Old->SetName(SMigrateDiePrefix + name);
  New->SetName(name);
  GetNeededUpdateObject(New, Old);
}

void TBDE2Tarnwell::AssignFields(TField* Source, TField* Dest) {
  if (Source == nullptr || Dest == nullptr || Source == Dest) return;
  const String sourceName = Source->Name();
  const String destName = Dest->Name();
  // The names go first so that a clash leaves Dest as it was.
  try {
    Source->SetName(SMigrateDiePrefix + sourceName);
    Dest->SetName(sourceName);
    Dest->SetFieldName(Source->FieldName());
  } catch (...) {
    // Undone in reverse: Dest must release the source's name before Source can have it back.
    Dest->SetName(destName);
    Source->SetName(sourceName);
    throw;
  }
  Dest->SetDisplayLabel(Source->DisplayLabel());
  Dest->SetFieldKind(Source->FieldKind());
  Dest->SetEditMask(Source->EditMask());
  Dest->SetAlignment(Source->Alignment());
  Dest->SetDefaultExpression(Source->DefaultExpression());
  Dest->SetDisplayWidth(Source->DisplayWidth());
  Dest->SetVisible(Source->Visible());
  Dest->SetKeyFields(Source->KeyFields());
  Dest->SetLookupCache(Source->LookupCache());
  TDataSetBase* lookup = Source->LookupDataSet();
  // A lookup into a converted dataset moves to its successor; otherwise the old reference is
  // copied.
  if (TMySQLDataSet* paired = FDataSets.GetPaired(dynamic_cast<TDataSet*>(lookup))) lookup = paired;
  Dest->SetLookupDataSet(lookup);
  Dest->SetLookupKeyFields(Source->LookupKeyFields());
  Dest->SetLookupResultField(Source->LookupResultField());
  Dest->OnChange = Source->OnChange;
  Dest->OnGetText = Source->OnGetText;
  Dest->OnSetText = Source->OnSetText;
  Dest->OnValidate = Source->OnValidate;
}

// False means that the statement property of a query was not found, and CreateMySQLDataSet then
// keeps the source. For tables and stored procedures a property that is not published is skipped
// and the result is still true.
bool TBDE2Tarnwell::GetNeededSQLs(TMySQLDataSet* New, TDataSet* Old) {
  if (auto* q = dynamic_cast<TMySQLQuery*>(New)) {
    if (IsAnyOf(Old, {"TQuery", "TZQuery", "TSQLQuery", "TADOQuery"})) {
      if (!HasProp(Old, "SQL", pkStrings)) return false;
      q->SQL()->Assign(GetObjectProp(Old, "SQL"));
      return true;
    }
    if (IsAnyOf(Old, {"TSQLDataset", "TADODataset"})) {
      if (!HasProp(Old, "CommandText", pkString)) return false;
      q->SQL()->SetText(GetStrProp(Old, "CommandText"));
      return true;
    }
    return true;
  }
  if (auto* t = dynamic_cast<TMySQLTable*>(New)) {
    if (HasProp(Old, "TableName", pkString)) t->SetTableName(GetStrProp(Old, "TableName"));
    if (HasProp(Old, "Filtered", pkBoolean)) t->SetFiltered(GetBoolProp(Old, "Filtered"));
    if (HasProp(Old, "Filter", pkString)) t->SetFilterText(GetStrProp(Old, "Filter"));
    return true;
  }
  if (auto* p = dynamic_cast<TMySQLStoredProc*>(New)) {
    // The ADO class publishes the procedure's name under a different property than the other
    // three.
    const char* prop = Old->ClassNameIs("TADOStoredProc") ? "ProcedureName" : "StoredProcName";
    if (HasProp(Old, prop, pkString)) p->SetProcedureName(GetStrProp(Old, prop));
  }
  return true;
}

// Handlers are copied, not moved, so the old dataset keeps them as well until it is freed.
void TBDE2Tarnwell::AssignEvents(TMySQLDataSet* New, TDataSet* Old) {
  New->BeforeOpen = Old->BeforeOpen;
  New->AfterOpen = Old->AfterOpen;
  New->BeforeClose = Old->BeforeClose;
  New->AfterClose = Old->AfterClose;
  New->BeforeInsert = Old->BeforeInsert;
  New->AfterInsert = Old->AfterInsert;
  New->BeforeEdit = Old->BeforeEdit;
  New->AfterEdit = Old->AfterEdit;
  New->BeforePost = Old->BeforePost;
  New->AfterPost = Old->AfterPost;
  New->BeforeCancel = Old->BeforeCancel;
  New->AfterCancel = Old->AfterCancel;
  New->BeforeDelete = Old->BeforeDelete;
  New->AfterDelete = Old->AfterDelete;
  New->BeforeScroll = Old->BeforeScroll;
  New->AfterScroll = Old->AfterScroll;
  New->OnCalcFields = Old->OnCalcFields;
  New->OnDeleteError = Old->OnDeleteError;
  New->OnEditError = Old->OnEditError;
  New->SetOnFilterRecord(Old->OnFilterRecord());
  New->OnNewRecord = Old->OnNewRecord;
  New->OnPostError = Old->OnPostError;
}

void TBDE2Tarnwell::MoveFields(TMySQLDataSet* New, TDataSet* Old) {
  // Default fields are made by the dataset itself when it opens, so only persistent ones move. The
  // loop takes field 0 each time, because SetDataSet removes the field from Old and the next one
  // moves up; with three fields it runs three times.
  if (Old->DefaultFields()) return;
  while (Old->Fields()->Count() > 0) Old->Fields()->Fields(0)->SetDataSet(New);
}

void TBDE2Tarnwell::GetCachedUpdates(TMySQLDataSet* New) { New->SetCachedUpdates(false); }

void TBDE2Tarnwell::GetNeededUpdateObject(TMySQLDataSet* New, TDataSet* Old) {
  if (!HasProp(Old, "UpdateObject", pkComponent)) return;
  TComponent* old = GetComponentProp(Old, "UpdateObject");
  if (old == nullptr || !IsAnyOf(old, {"TUpdateSQL", "TZUpdateSQL"})) return;
  TComponent* owner = old->Owner() != nullptr ? old->Owner() : New->Owner();
  auto* successor = new TMySQLUpdateSQL(owner);
  successor->SetDesignInfo(old->DesignInfo());
  // The first time an object is met, its successor takes over the name by the same prefix step as
  // for datasets, and the object is noted for deletion. If Q1 and Q2 share U1, the successor for
  // Q1 is called U1 and the one for Q2 gets a unique name below.
  if (FUpdateSuccessors.count(old) == 0) {
    FUpdateSuccessors[old] = successor;
    FOldUpdateObjects.push_back(old);
    Watch(old);
    Watch(successor);
    const String name = old->Name();
    old->SetName(SMigrateDiePrefix + name);
    successor->SetName(name);
  } else if (owner != nullptr) {
    // Shared by an earlier dataset: an object serves one dataset at a time.
    TFormDesigner names(owner);
    successor->SetName(names.UniqueName(successor->ClassName()));
  }
  const std::pair<const char*, TStrings*> texts[] = {
      {"ModifySQL", successor->ModifySQL()}, {"InsertSQL", successor->InsertSQL()}, {"DeleteSQL", successor->DeleteSQL()}};
  for (const auto& [prop, dest] : texts) {
    try {
      if (HasProp(old, prop, pkStrings)) dest->Assign(GetObjectProp(old, prop));
    } catch (const std::exception&) {
      // An unreadable statement is left empty, as a missing one is.
    }
  }
  New->SetUpdateObject(successor);
}

void RegisterMigratorClasses() {
  auto r = RegisterClass<TBDE2Tarnwell>("TComponent");
  r.ComponentProp<TMySQLDatabase>("Database", [](const TBDE2Tarnwell& m) { return m.GetDatabase(); },
                                  [](TBDE2Tarnwell& m, TMySQLDatabase* v) { m.SetDatabase(v); });
  r.BooleanProp("Execute", [](const TBDE2Tarnwell& m) { return m.Execute(); },
                [](TBDE2Tarnwell& m, bool v) { m.SetExecute(v); });
  // The element names carry no values, so their order has to follow that of TConvertComponent.
  r.SetProp<TConvertComponent>("ConvertComponents", {"convBDE", "convADO", "convDBX", "convZeos"},
                               [](const TBDE2Tarnwell& m) { return m.ConvertComponents(); },
                               [](TBDE2Tarnwell& m, TConvertComponents v) { m.SetConvertComponents(v); });
  r.BooleanProp("DeleteSourceComponents", [](const TBDE2Tarnwell& m) { return m.DeleteSourceComponents(); },
                [](TBDE2Tarnwell& m, bool v) { m.SetDeleteSourceComponents(v); })
      .Default(true);
}

}  // namespace tarn
