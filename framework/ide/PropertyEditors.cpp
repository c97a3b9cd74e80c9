/*
 * Turns the published properties of one or more instances into inspector text and back. The base
 * editor reads from the first instance, writes to all of them and then reports to the designer
 * once; the string, component and collection editors build on those accessors. A collection
 * property hands over to TCollectionEditor, a model with its own selection that reports its
 * changes itself. Instances, designer and collection are held as plain pointers and must outlive
 * the editors.
 */
#include "framework/ide/PropertyEditors.h"

#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

std::function<void(TCollectionEditor* Editor)> ShowCollectionEditor;

// ---- TPropertyEditor

TPropertyEditor::TPropertyEditor(IDesigner* ADesigner, std::vector<TPersistent*> AInstances,
                                 const TPropInfo* APropInfo)
    : FDesigner(ADesigner), FInstances(std::move(AInstances)), FPropInfo(APropInfo) {
  // These checks let the other methods use FPropInfo and FInstances.front() without testing them
  // again.
  if (FPropInfo == nullptr) throw EPropertyError(Format(SUnknownProperty, String()));
  if (FInstances.empty()) throw EPropertyError(SNoEditedInstances);
  for (TPersistent* p : FInstances)
    if (p == nullptr) throw EPropertyError(SNoEditedInstances);
}

TPersistent* TPropertyEditor::GetComponent(Integer Index) const {
  // The test comes before the cast to size_t, where -1 would turn into a huge index.
  if (Index < 0 || Index >= PropCount()) throw EListError(Format(SListIndexError, Index));
  return FInstances[static_cast<size_t>(Index)];
}

TPropertyAttributes TPropertyEditor::GetAttributes() { return {paMultiSelect, paRevertable}; }

String TPropertyEditor::GetValue() {
  const TPersistent* first = FInstances.front();
  switch (FPropInfo->Kind) {
    case pkString: return GetStrValue();
    case pkInteger: return IntToStr(GetOrdValue());
    case pkBoolean: return GetOrdValue() != 0 ? "True" : "False";
    case pkEnum: {
      // An ordinal without a name is shown as a number: with three names, 1 gives the second name
      // and 5 gives "5".
      Int64 v = GetOrdProp(first, GetName());
      if (v >= 0 && static_cast<size_t>(v) < FPropInfo->Names.size()) return FPropInfo->Names[static_cast<size_t>(v)];
      return IntToStr(v);
    }
    default: return String();
  }
}

// Raises for every text, so an editor that takes typed or stepped values must override this.
void TPropertyEditor::SetValue(const String&) { throw EPropertyError(Format(SPropertyReadOnly, GetName())); }

void TPropertyEditor::GetValues(const TGetStrProc&) {}

// With the values A, B, C and C current, next is (2 + 1) % 3 = 0, so A is set. A current value
// that is not in the list also leads to the first entry. The write goes through the virtual
// SetValue, so a derived editor's checks apply here too.
void TPropertyEditor::Edit() {
  if (!GetAttributes().Contains(paValueList)) return;
  std::vector<String> values;
  GetValues([&values](const String& S) { values.push_back(S); });
  if (values.empty()) return;
  String current = GetValue();
  size_t next = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == current) {
      next = (i + 1) % values.size();
      break;
    }
  SetValue(values[next]);
}

void TPropertyEditor::Modified() {
  if (FDesigner != nullptr) FDesigner->Modified();
}

String TPropertyEditor::GetStrValue() const { return GetStrProp(FInstances.front(), GetName()); }

// Modified comes after the loop, so a write to five instances is reported once; an exception from
// a setter skips the report.
void TPropertyEditor::SetStrValue(const String& Value) {
  for (TPersistent* p : FInstances) SetStrProp(p, GetName(), Value);
  Modified();
}

Int64 TPropertyEditor::GetOrdValue() const { return GetOrdProp(FInstances.front(), GetName()); }

void TPropertyEditor::SetOrdValue(Int64 Value) {
  for (TPersistent* p : FInstances) SetOrdProp(p, GetName(), Value);
  Modified();
}

TComponent* TPropertyEditor::GetComponentValue() const { return GetComponentProp(FInstances.front(), GetName()); }

void TPropertyEditor::SetComponentValue(TComponent* Value) {
  for (TPersistent* p : FInstances) SetComponentProp(p, GetName(), Value);
  Modified();
}

TPersistent* TPropertyEditor::GetObjectValue() const { return GetObjectProp(FInstances.front(), GetName()); }

// ---- TStringProperty

TPropertyAttributes TStringProperty::GetAttributes() { return {paMultiSelect, paRevertable}; }
String TStringProperty::GetValue() { return GetStrValue(); }
void TStringProperty::SetValue(const String& Value) { SetStrValue(Value); }

// ---- TComponentProperty

TPropertyAttributes TComponentProperty::GetAttributes() {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

// The empty text for no reference is the same text that SetValue takes to clear it.
String TComponentProperty::GetValue() {
  TComponent* c = GetComponentValue();
  return c == nullptr ? String() : c->Name();
}

// The result is still nullptr when TComponent itself is not registered, which is why SetValue
// tests it before the class check.
const TClassInfo* TComponentProperty::ReferenceClass() const {
  const TClassInfo* info = PropInfo()->ClassName.empty() ? nullptr : FindClassInfo(PropInfo()->ClassName);
  return info != nullptr ? info : FindClassInfo("TComponent");
}

void TComponentProperty::SetValue(const String& Value) {
  if (Value.empty()) {
    SetComponentValue(nullptr);
    return;
  }
  TComponent* c = Designer() == nullptr ? nullptr : Designer()->GetComponent(Value);
  const TClassInfo* cls = ReferenceClass();
  if (c == nullptr || (cls != nullptr && cls->IsInstance && !cls->IsInstance(c)))
    throw EPropertyError(SInvalidPropertyValue);
  SetComponentValue(c);
}

// The names are gathered first, so Proc runs only after the designer has finished listing them.
void TComponentProperty::GetValues(const TGetStrProc& Proc) {
  if (Designer() == nullptr || !Proc) return;
  std::vector<String> names;
  Designer()->GetComponentNames(ReferenceClass(), [&names](const String& S) { names.push_back(S); });
  for (const String& n : names) {
    TComponent* c = Designer()->GetComponent(n);
    if (c != nullptr && CheckComponent(c)) Proc(n);
  }
}

bool TComponentProperty::CheckComponent(TComponent*) { return true; }

// ---- TCollectionEditor

TCollectionEditor::TCollectionEditor(IDesigner* ADesigner, TPersistent* AInstance, const String& APropName,
                                     TCollection* ACollection)
    : FDesigner(ADesigner), FInstance(AInstance), FPropName(APropName), FCollection(ACollection) {}

String TCollectionEditor::Caption() const {
  String owner;
  if (auto* c = dynamic_cast<TComponent*>(FInstance)) owner = c->Name();
  if (owner.empty() && FInstance != nullptr) owner = FInstance->ClassName();
  return Format(SCollectionEditorCaption, owner, FPropName);
}

String TCollectionEditor::ItemText(Integer Index) const {
  return Format(SCollectionItemText, Index, FCollection->Items(Index)->DisplayName());
}

// An index outside the items becomes -1, so a stale or wild value clears the selection instead of
// raising.
void TCollectionEditor::SetItemIndex(Integer Value) {
  FItemIndex = Value >= 0 && Value < ItemCount() ? Value : -1;
}

TCollectionItem* TCollectionEditor::Add() {
  TCollectionItem* item = FCollection->Add();
  FItemIndex = item->Index();
  Changed();
  return item;
}

// With three items and index 2, two remain and the index drops to 1; with index 1 it stays and now
// means the former third item. Deleting the only item gives 0 - 1 = -1, no selection. The range is
// tested first because the collection can also shrink outside this editor.
void TCollectionEditor::DeleteSelected() {
  if (FItemIndex < 0 || FItemIndex >= ItemCount()) return;
  FCollection->Delete(FItemIndex);
  if (FItemIndex >= ItemCount()) FItemIndex = ItemCount() - 1;
  Changed();
}

// With four items, a target of 9 becomes 3 and -2 becomes 0. The test for an unchanged index
// follows the clamping, so pushing the last item further down does not mark the design as changed.
void TCollectionEditor::MoveSelected(Integer NewIndex) {
  if (FItemIndex < 0 || FItemIndex >= ItemCount()) return;
  if (NewIndex < 0) NewIndex = 0;
  if (NewIndex >= ItemCount()) NewIndex = ItemCount() - 1;
  if (NewIndex == FItemIndex) return;
  FCollection->Items(FItemIndex)->SetIndex(NewIndex);
  FItemIndex = NewIndex;
  Changed();
}

// The designer is told before OnChange fires, and handlers get nullptr as the sender.
void TCollectionEditor::Changed() {
  if (FDesigner != nullptr) FDesigner->Modified();
  if (OnChange) OnChange(nullptr);
}

// ---- TCollectionProperty

TPropertyAttributes TCollectionProperty::GetAttributes() { return {paDialog, paReadOnly}; }

String TCollectionProperty::GetValue() {
  TPersistent* o = GetObjectValue();
  return "(" + (o == nullptr ? String("TCollection") : o->ClassName()) + ")";
}

// The cast gives nullptr both for a missing object and for one of another type, so either raises.
// Assigning FEditor destroys the editor of the previous call, so a window must not keep its
// pointer past the next Edit or the life of this property editor.
void TCollectionProperty::Edit() {
  auto* collection = dynamic_cast<TCollection*>(GetObjectValue());
  if (collection == nullptr) throw EPropertyError(Format(SInvalidPropertyType, GetName()));
  FEditor = std::make_unique<TCollectionEditor>(Designer(), GetComponent(0), GetName(), collection);
  if (ShowCollectionEditor) ShowCollectionEditor(FEditor.get());
}

// ---- TComponentEditor

Integer TComponentEditor::GetVerbCount() { return 0; }
String TComponentEditor::GetVerb(Integer) { return String(); }
void TComponentEditor::ExecuteVerb(Integer) {}

// Verb 0 doubles as the double-click action, so reordering the verbs of a derived editor changes
// what a double click does.
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}

}  // namespace tarn
