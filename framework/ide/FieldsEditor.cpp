/*
 * Keeps one shared list of open fields editors, at most one for a given live dataset, and turns
 * field definitions into named persistent fields. The dataset editor's verb leads to
 * ShowFieldsEditor, which reuses the listed editor or creates one and then calls the hook. A freed
 * dataset reaches its editor through Notification, which only clears pointers; the editor itself
 * stays listed until a later call sweeps it out or closes them all. Pointers handed out therefore
 * belong to the list and die with that sweep.
 */
#include "framework/ide/FieldsEditor.h"

#include "framework/db/DBConsts.h"
#include "framework/db/FieldDefs.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

std::function<void(TFieldsEditor* Editor)> ShowFieldsEditorHook;

namespace {

struct TFree {
  void operator()(TFieldsEditor* E) const { FreeOwnedComponent(E); }
};
using TEditorPtr = std::unique_ptr<TFieldsEditor, TFree>;

std::vector<TEditorPtr>& Editors() {
  static auto* list = new std::vector<TEditorPtr>;  // outlives the statics that close editors
  return *list;
}

void DropClosed() {
  // Closed editors are moved here and destroyed on return, after the walk, so no destructor runs
  // while the list is being iterated.
  std::vector<TEditorPtr> closed;
  auto& list = Editors();
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->DataSet() == nullptr) {
      closed.push_back(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// The name part a field name gives: letters, digits and '_' only.
String NamePart(const String& FieldName) {
  // "Order No." gives "OrderNo". A name made up solely of other characters gives an empty part,
  // and the field is then named after the dataset alone.
  String r;
  for (char c : FieldName)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') r += c;
  return r;
}

}  // namespace

TFieldsEditor::TFieldsEditor(IDesigner* ADesigner, TDataSet* ADataSet, const TDSDesignerClass& AClass)
    : TComponent(nullptr), FDesigner(ADesigner), FDataSet(ADataSet), FDesignerClassName(AClass.Name) {
  if (AClass.Create) FDSDesigner = AClass.Create(ADataSet);
  // Covers both a class record without Create and a Create that returns nothing, so FDSDesigner is
  // never null and the other methods use it unchecked.
  if (!FDSDesigner) FDSDesigner = std::make_unique<TDSDesigner>(ADataSet);
  if (FDataSet != nullptr) FDataSet->FreeNotification(this);
}

TFieldsEditor::~TFieldsEditor() {
  // FDataSet is already nullptr if the dataset went first, so a freed dataset is not touched here.
  if (FDataSet != nullptr) FDataSet->RemoveFreeNotification(this);
}

void TFieldsEditor::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == FDataSet) {
    // The designer object holds its own copy of the pointer, so both are cleared. The object
    // itself stays, which keeps NewFieldKinds usable on a closed editor.
    FDataSet = nullptr;
    FDSDesigner->FDataSet = nullptr;
  }
  TComponent::Notification(AComponent, Operation);
}

String TFieldsEditor::Caption() const {
  const String root = FDesigner != nullptr && FDesigner->Root() != nullptr ? FDesigner->Root()->Name() : String();
  return Format(SFieldsEditorCaption, root, FDataSet != nullptr ? FDataSet->Name() : String());
}

std::vector<String> TFieldsEditor::FieldNames() const {
  std::vector<String> names;
  if (FDataSet == nullptr) return names;
  for (Integer i = 0; i < FDataSet->Fields()->Count(); ++i) names.push_back(FDataSet->Fields()->Fields(i)->FieldName());
  return names;
}

std::vector<String> TFieldsEditor::AvailableFields() {
  std::vector<String> names;
  if (FDataSet == nullptr) return names;
  TFieldDefs* defs = FDataSet->FieldDefs();
  // Brings the definitions up to date before they are compared with the fields; AddFields does the
  // same before looking names up.
  defs->Update();
  for (Integer i = 0; i < defs->Count(); ++i) {
    const String& n = defs->Items(i)->Name();
    if (FDataSet->Fields()->FindField(n) == nullptr) names.push_back(n);
  }
  return names;
}

std::vector<TField*> TFieldsEditor::AddFields(const std::vector<String>& Names) {
  std::vector<TField*> made;
  if (FDataSet == nullptr) throw EComponentError(SFieldsEditorClosed);
  TFieldDefs* defs = FDataSet->FieldDefs();
  defs->Update();
  std::vector<TFieldDef*> chosen;
  for (const String& n : Names) chosen.push_back(defs->Find(n));  // raises before anything is made
  TComponent* root = FDesigner != nullptr ? FDesigner->Root() : nullptr;
  for (TFieldDef* d : chosen) {
    TField* f = d->CreateField(root);
    made.push_back(f);
    if (FDesigner != nullptr) {
      // Numbered only when taken; UniqueName would drop a leading 'T' of "Table1".
      const String base = FDataSet->Name() + NamePart(d->Name());
      String name = base;
      // For dataset "Orders" and field "No", tries OrdersNo, then OrdersNo1, OrdersNo2 and so on.
      // Each field is named before the next is made, so two fields of one batch with the same base
      // get different names.
      for (Integer i = 1; FDesigner->GetComponent(name) != nullptr; ++i) name = base + IntToStr(i);
      f->SetName(name);
    }
  }
  if (FDesigner != nullptr && !made.empty()) FDesigner->Modified();
  return made;
}

TFieldKinds TFieldsEditor::NewFieldKinds() const {
  TFieldKinds kinds{fkData, fkCalculated, fkLookup};
  if (FDSDesigner->SupportsInternalCalc()) kinds.Include(fkInternalCalc);
  if (FDSDesigner->SupportsAggregates()) kinds.Include(fkAggregate);
  return kinds;
}

TFieldsEditor* ShowFieldsEditor(IDesigner* Designer, TDataSet* DataSet, const TDSDesignerClass& DesignerClass) {
  DropClosed();
  TFieldsEditor* editor = FindFieldsEditor(DataSet);
  // DesignerClass and Designer matter only here; an editor that is already open keeps those of its
  // first show.
  if (editor == nullptr) {
    Editors().push_back(TEditorPtr(new TFieldsEditor(Designer, DataSet, DesignerClass)));
    editor = Editors().back().get();
  }
  // Counted before the hook runs, so the hook sees 1 on the first show and more when an open
  // editor is brought forward.
  ++editor->FShowCount;
  if (ShowFieldsEditorHook) ShowFieldsEditorHook(editor);
  return editor;
}

TFieldsEditor* FindFieldsEditor(const TDataSet* DataSet) {
  // Closed editors still in the list answer nullptr from DataSet(), so without this check a null
  // argument would match one of them.
  if (DataSet == nullptr) return nullptr;
  for (auto& e : Editors())
    if (e->DataSet() == DataSet) return e.get();
  return nullptr;
}

std::vector<TFieldsEditor*> FieldsEditors() {
  DropClosed();
  std::vector<TFieldsEditor*> r;
  for (auto& e : Editors()) r.push_back(e.get());
  return r;
}

void CloseFieldsEditors() {
  // The list is emptied first and the editors are destroyed on return, so code reached from their
  // destructors finds no half-destroyed editor in it.
  std::vector<TEditorPtr> all = std::move(Editors());
  Editors().clear();
}

// ---- TDataSetEditor

String TDataSetEditor::GetVerb(Integer Index) { return Index == 0 ? String(SFieldsEditorVerb) : String(); }

void TDataSetEditor::ExecuteVerb(Integer Index) {
  if (Index == 0) ShowDataSetFieldsEditor();
}

TDSDesignerClass TDataSetEditor::GetDSDesignerClass() { return DSDesignerClass<TDSDesigner>(); }

// A derived editor changes the designer by overriding GetDSDesignerClass; a component that is not
// a dataset opens nothing.
TFieldsEditor* TDataSetEditor::ShowDataSetFieldsEditor() {
  auto* ds = dynamic_cast<TDataSet*>(Component());
  if (ds == nullptr) return nullptr;
  return ShowFieldsEditor(Designer(), ds, GetDSDesignerClass());
}

}  // namespace tarn
