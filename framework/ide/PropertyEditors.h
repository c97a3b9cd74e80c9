#pragma once
// Property editors and component editors: what the designer's object
// inspector and context menu run for one published property or one
// component.
//
// Rules. A property editor edits one property of one or more instances at
// once (every selected component, or a persistent sub-object): it reads
// from the first instance and writes to every one, through the property
// access of framework/classes/PropAccess.h, and tells the designer with
// Modified after each write. Values are the text the inspector shows;
// GetValues lists the choices of a value list in order. A write that the
// property refuses raises before any instance changes. Editors are made by
// their class records (EditorClass<T>()), which the registry keeps.
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "framework/classes/PropAccess.h"
#include "framework/ide/Designer.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Sets.h"

namespace tarn {

inline constexpr const char* SNoEditedInstances = "A property editor needs at least one instance";
inline constexpr const char* SCollectionEditorCaption = "Editing %s.%s";
inline constexpr const char* SCollectionItemText = "%d - %s";

enum TPropertyAttribute {
  paValueList,       // GetValues lists the choices
  paSubProperties,   // the value is an object with properties of its own
  paDialog,          // Edit opens a dialog
  paMultiSelect,     // shown when several components are selected
  paAutoUpdate,      // SetValue on every change, not only on enter
  paSortList,        // the value list is shown sorted
  paReadOnly,        // the value text cannot be typed
  paRevertable,      // can be reset to its inherited value
};
using TPropertyAttributes = TSet<TPropertyAttribute>;

class TPropertyEditor : public TObject {
 public:
  // Raises EPropertyError when AInstances is empty or APropInfo is missing.
  TPropertyEditor(IDesigner* ADesigner, std::vector<TPersistent*> AInstances, const TPropInfo* APropInfo);

  IDesigner* Designer() const { return FDesigner; }
  // The edited instances; GetComponent raises EListError out of range.
  Integer PropCount() const { return static_cast<Integer>(FInstances.size()); }
  TPersistent* GetComponent(Integer Index) const;
  const TPropInfo* PropInfo() const { return FPropInfo; }
  // The property's name.
  String GetName() const { return FPropInfo->Name; }

  // The default: [paMultiSelect, paRevertable].
  virtual TPropertyAttributes GetAttributes();
  // The text shown; the default shows strings, integers, Booleans (True,
  // False) and enumerations (the member's name), and nothing for the others.
  virtual String GetValue();
  // The default refuses: the property cannot be typed.
  virtual void SetValue(const String& Value);
  // The choices of a value list; the default has none.
  virtual void GetValues(const TGetStrProc& Proc);
  // A double click or the ellipsis button. The default steps a value list
  // to the entry after the current value (after the last: the first).
  virtual void Edit();
  // Tells the designer that the design changed.
  void Modified();

 protected:
  // Read from the first instance; written to every instance, then Modified.
  String GetStrValue() const;
  void SetStrValue(const String& Value);
  Int64 GetOrdValue() const;
  void SetOrdValue(Int64 Value);
  TComponent* GetComponentValue() const;
  void SetComponentValue(TComponent* Value);
  TPersistent* GetObjectValue() const;

 private:
  IDesigner* FDesigner;
  std::vector<TPersistent*> FInstances;
  const TPropInfo* FPropInfo;
};

// A text property typed in the inspector.
class TStringProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;
  String GetValue() override;
  void SetValue(const String& Value) override;
};

// A reference to another component: the value list names the designer's
// components of the property's class that CheckComponent accepts.
class TComponentProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;
  // The referred component's name; empty for none.
  String GetValue() override;
  // Empty: no reference. Otherwise the designer's component of that name;
  // raises EPropertyError "Invalid property value" when there is none or it
  // is of another class.
  void SetValue(const String& Value) override;
  void GetValues(const TGetStrProc& Proc) override;

 protected:
  // Whether Candidate, of the property's class, is offered; the default
  // offers all.
  virtual bool CheckComponent(TComponent* Candidate);
  // The registered class the property refers to (TComponent when unknown).
  const TClassInfo* ReferenceClass() const;
};

// The plain model of a collection editor: the items of one collection
// property, with adding, deleting and moving. Every change tells the
// designer and fires OnChange.
class TCollectionEditor {
 public:
  TCollectionEditor(IDesigner* ADesigner, TPersistent* AInstance, const String& APropName, TCollection* ACollection);

  IDesigner* Designer() const { return FDesigner; }
  TCollection* Collection() const { return FCollection; }
  // "Editing <component>.<property>" (the class name for an unnamed owner).
  String Caption() const;
  Integer ItemCount() const { return FCollection->Count(); }
  // "<index> - <display name>".
  String ItemText(Integer Index) const;
  // The selected item, -1 for none; a value outside the items selects none.
  Integer ItemIndex() const { return FItemIndex; }
  void SetItemIndex(Integer Value);
  // Appends an item and selects it.
  TCollectionItem* Add();
  // Deletes the selected item; the one after it (or else the one before) is
  // selected. Nothing selected: nothing happens.
  void DeleteSelected();
  // Moves the selected item to NewIndex (clamped to the items), keeping it
  // selected.
  void MoveSelected(Integer NewIndex);

  TNotifyEvent OnChange;

 private:
  void Changed();
  IDesigner* FDesigner;
  TPersistent* FInstance;
  String FPropName;
  TCollection* FCollection;
  Integer FItemIndex = -1;
};

// Shows an opened collection editor (a host's window); unset, the editor
// is headless and only its model exists.
extern std::function<void(TCollectionEditor* Editor)> ShowCollectionEditor;

// A collection property: Edit opens its collection editor.
class TCollectionProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override;
  // "(<collection class>)".
  String GetValue() override;
  // Opens the editor of the first instance's collection (anew at each call).
  void Edit() override;
  // The editor opened last; nullptr before Edit.
  TCollectionEditor* CollectionEditor() const { return FEditor.get(); }

 private:
  std::unique_ptr<TCollectionEditor> FEditor;
};

// The context-menu verbs of one component and its double-click action.
class TComponentEditor : public TObject {
 public:
  TComponentEditor(TComponent* AComponent, IDesigner* ADesigner) : FComponent(AComponent), FDesigner(ADesigner) {}

  TComponent* Component() const { return FComponent; }
  IDesigner* Designer() const { return FDesigner; }
  // The default has no verbs.
  virtual Integer GetVerbCount();
  virtual String GetVerb(Integer Index);
  virtual void ExecuteVerb(Integer Index);
  // A double click: the default runs the first verb when there is one.
  virtual void Edit();

 private:
  TComponent* FComponent;
  IDesigner* FDesigner;
};

// ---- editor classes: a name and a factory, as the registry holds them

using TPropertyEditorFactory =
    std::function<std::unique_ptr<TPropertyEditor>(IDesigner*, std::vector<TPersistent*>, const TPropInfo*)>;
using TComponentEditorFactory = std::function<std::unique_ptr<TComponentEditor>(TComponent*, IDesigner*)>;

struct TPropertyEditorClass {
  String Name;
  TPropertyEditorFactory Create;
};
struct TComponentEditorClass {
  String Name;
  TComponentEditorFactory Create;
};

// The class record of editor T: a TPropertyEditorClass for a property
// editor, a TComponentEditorClass for a component editor.
template <class T>
auto EditorClass() {
  if constexpr (std::is_base_of_v<TPropertyEditor, T>) {
    return TPropertyEditorClass{DemangledClassName(typeid(T).name()),
                                [](IDesigner* D, std::vector<TPersistent*> I, const TPropInfo* P) {
                                  return std::unique_ptr<TPropertyEditor>(new T(D, std::move(I), P));
                                }};
  } else {
    static_assert(std::is_base_of_v<TComponentEditor, T>, "EditorClass needs a property or component editor");
    return TComponentEditorClass{DemangledClassName(typeid(T).name()), [](TComponent* C, IDesigner* D) {
                                   return std::unique_ptr<TComponentEditor>(new T(C, D));
                                 }};
  }
}

}  // namespace tarn
