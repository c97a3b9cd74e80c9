#pragma once
// The fields editor: the list of a dataset's persistent fields, the field
// definitions not yet made into fields, and the kinds of new fields, with
// the dataset editor whose verb opens it.
//
// Rules:
// - One fields editor exists per dataset: showing it again brings the open
//   one forward (it keeps its designer object, made at the first show from
//   the designer class asked for then).
// - Fields added are persistent: owned by the designer's root, made by the
//   field definitions' CreateField, named as the designer names them
//   (dataset name + field name, unique among the root's components).
// - An editor whose dataset is freed closes: DataSet() answers nullptr and
//   it adds nothing; the next ShowFieldsEditor, FieldsEditors or
//   CloseFieldsEditors frees it.
// - The designer class decides which kinds a new field may have: aggregates
//   and internally calculated fields only where it supports them.
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "framework/db/DataSet.h"
#include "framework/db/Fields.h"
#include "framework/ide/PropertyEditors.h"

namespace tarn {

inline constexpr const char* SFieldsEditorVerb = "Fields Editor...";
inline constexpr const char* SFieldsEditorCaption = "%s.%s";
inline constexpr const char* SFieldsEditorClosed = "The fields editor's dataset was freed";

// The designer side of a fields editor; a package derives its own.
class TDSDesigner : public TObject {
 public:
  explicit TDSDesigner(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TDataSet* DataSet() const { return FDataSet; }
  virtual bool SupportsAggregates() { return true; }
  virtual bool SupportsInternalCalc() { return false; }

 private:
  friend class TFieldsEditor;
  TDataSet* FDataSet;
};

struct TDSDesignerClass {
  String Name;
  std::function<std::unique_ptr<TDSDesigner>(TDataSet*)> Create;
};

// The class record of designer T.
template <class T>
TDSDesignerClass DSDesignerClass() {
  static_assert(std::is_base_of_v<TDSDesigner, T>, "DSDesignerClass needs a TDSDesigner");
  return TDSDesignerClass{DemangledClassName(typeid(T).name()),
                          [](TDataSet* D) { return std::unique_ptr<TDSDesigner>(new T(D)); }};
}

class TFieldsEditor : public TComponent {
 public:
  TFieldsEditor(IDesigner* ADesigner, TDataSet* ADataSet, const TDSDesignerClass& AClass);
  ~TFieldsEditor() override;

  IDesigner* Designer() const { return FDesigner; }
  // nullptr once the dataset was freed.
  TDataSet* DataSet() const { return FDataSet; }
  TDSDesigner* DSDesigner() const { return FDSDesigner.get(); }
  const String& DesignerClassName() const { return FDesignerClassName; }
  // "<root>.<dataset>".
  String Caption() const;
  // How many times it was shown (the first show and each bringing forward).
  Integer ShowCount() const { return FShowCount; }

  // The names of the persistent fields, in the dataset's order.
  std::vector<String> FieldNames() const;
  // The field definitions (read from the dataset when not up to date)
  // that no field of the dataset carries yet, in their order.
  std::vector<String> AvailableFields();
  // Makes a persistent field for each named definition, in order, and
  // returns them; a name without definition raises before any field is
  // made. The designer is told once.
  std::vector<TField*> AddFields(const std::vector<String>& Names);
  // The kinds a new field may have.
  TFieldKinds NewFieldKinds() const;

  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend TFieldsEditor* ShowFieldsEditor(IDesigner*, TDataSet*, const TDSDesignerClass&);
  IDesigner* FDesigner;
  TDataSet* FDataSet;
  std::unique_ptr<TDSDesigner> FDSDesigner;
  String FDesignerClassName;
  Integer FShowCount = 0;
};

// Shows an opened or brought-forward fields editor (a host's window);
// unset, the editor is headless.
extern std::function<void(TFieldsEditor* Editor)> ShowFieldsEditorHook;

// Opens the fields editor of DataSet with a designer of class
// DesignerClass, or brings its open one forward; returns it.
TFieldsEditor* ShowFieldsEditor(IDesigner* Designer, TDataSet* DataSet, const TDSDesignerClass& DesignerClass);
// The open editor of DataSet; nullptr when none.
TFieldsEditor* FindFieldsEditor(const TDataSet* DataSet);
// The open editors, in the order they were opened.
std::vector<TFieldsEditor*> FieldsEditors();
// Closes every fields editor (a package going away, a designer closing).
void CloseFieldsEditors();

// The component editor of datasets: its one verb opens the fields editor
// with the designer class GetDSDesignerClass gives.
class TDataSetEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  Integer GetVerbCount() override { return 1; }
  String GetVerb(Integer Index) override;
  void ExecuteVerb(Integer Index) override;
  virtual TDSDesignerClass GetDSDesignerClass();

 protected:
  TFieldsEditor* ShowDataSetFieldsEditor();
};

}  // namespace tarn
