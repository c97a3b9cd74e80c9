#pragma once
// The field link designer: joins the fields of a detail table (its index
// fields, or all its fields) to fields of its master dataset, and the
// abstract property editor through which it reads and writes the detail's
// index choice and master fields.
//
// Rules:
// - Bindings are kept as (detail, master) pairs; their "%s -> %s" line is
//   made only for display, so any field name links.
// - The detail's index comes from the definition covering its index fields,
//   else from its index name, else the first one listed; a missing index
//   never raises.
// - In an index-based design the detail's index fields must be linked from
//   the first on, without gaps; OK with a gap names the first unlinked field
//   and keeps the dialog open.
// - Cancel writes nothing back.
#include <utility>
#include <vector>

#include "framework/ide/Dialogs.h"
#include "framework/ide/PropertyEditors.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TDataSet;
class TIndexDefs;

// The module's own texts; the runtime's resource table has others of these names.
namespace TarnFldLinks {
inline constexpr const char* SPrimary = "Primary";
inline constexpr const char* SMissingDataSet = "Missing DataSet property";
inline constexpr const char* SLinkDesigner = "Field '%s', from the Detail Fields list, must be linked";
}  // namespace TarnFldLinks
inline constexpr const char* SLinkFieldsCaption = "Field Link Designer";
inline constexpr const char* SBindingFormat = "%s -> %s";
inline constexpr Integer LinkFieldsHelpContext = 27140;
inline constexpr const char* SLinkIndexes = "A&vailable Indexes";
inline constexpr const char* SLinkDetailFields = "D&etail Fields";
inline constexpr const char* SLinkMasterFields = "&Master Fields";
inline constexpr const char* SLinkJoinedFields = "&Joined Fields";
inline constexpr const char* SLinkAdd = "&Add";
inline constexpr const char* SLinkDelete = "&Delete";
inline constexpr const char* SLinkClear = "&Clear";
inline constexpr const char* SLinkOk = "OK";
inline constexpr const char* SLinkCancel = "Cancel";
inline constexpr const char* SLinkHelp = "&Help";

class TmySQLFieldLinkProperty : public TStringProperty {
 public:
  // ADataSet is the detail; without one it is the edited component.
  TmySQLFieldLinkProperty(IDesigner* ADesigner, std::vector<TPersistent*> AInstances, const TPropInfo* APropInfo,
                          TDataSet* ADataSet = nullptr);

  TPropertyAttributes GetAttributes() override;
  // Runs the dialog; tells the designer when it ended with OK.
  void Edit() override;

  TDataSet* GetDataSet();
  // Whether the last dialog ended with OK.
  bool Changed() const { return FChanged; }

  virtual void GetFieldNamesForIndex(TStrings* List);
  virtual bool GetIndexBased();
  virtual TIndexDefs* GetIndexDefs();
  virtual String GetIndexFieldNames();
  virtual String GetIndexName();
  virtual String GetMasterFields() = 0;
  virtual void SetIndexFieldNames(const String& Value);
  virtual void SetIndexName(const String& Value);
  virtual void SetMasterFields(const String& Value) = 0;

  // Every index definition's name; an unnamed primary index as SPrimary.
  void GetIndexNames(TStrings* List);

 private:
  TDataSet* FDataSet;
  bool FChanged = false;
};

struct TLinkBinding {
  String Detail;
  String Master;
};

class TLinkFields : public TDialogModel {
 public:
  TLinkFields();

  TLabelModel* IndexLabel;
  TComboBoxModel* IndexList;
  TLabelModel* DetailLabel;
  TListBoxModel* DetailList;
  TLabelModel* MasterLabel;
  TListBoxModel* MasterList;
  TLabelModel* BindLabel;
  TListBoxModel* BindList;
  TButtonModel* AddButton;
  TButtonModel* DeleteButton;
  TButtonModel* ClearButton;
  TButtonModel* OkButton;
  TButtonModel* CancelButton;
  TButtonModel* HelpButton;

  TmySQLFieldLinkProperty* PropertyEditor = nullptr;

  // Raises SMissingDataSet (naming the dataset) without a master dataset.
  void SetDataSet(TDataSet* Value);
  bool Edit();
  void Initialize();
  void IndexListChange();
  // L put into the order of Full (entries missing from Full first).
  static void OrderFieldList(const std::vector<String>& Full, TListBoxModel* L);
  void AddToBindList(const String& Detail, const String& Master);

  void AddButtonClick();
  void DeleteButtonClick();
  void ClearButtonClick();
  void BindingListClick();
  void BindListClick();
  void OkButtonClick();

  // The pairs behind BindList's lines, in its order.
  const std::vector<TLinkBinding>& Bindings() const { return FBindings; }
  const String& IndexName() const { return FIndexName; }
  const String& MasterFieldList() const { return FMasterFieldList; }
  const String& DetailFieldList() const { return FDetailFieldList; }
  TDataSet* DataSet() const { return FDataSet; }
  TDataSet* MasterDataSet() const { return FMasterDataSet; }

 private:
  Integer FullDetailIndex(const String& Name) const;
  void SetLinked(const String& Detail, bool Value);
  void RemoveBinding(Integer Index);
  std::vector<String> FullDetailNames() const;

  TDataSet* FDataSet = nullptr;
  TDataSet* FMasterDataSet = nullptr;
  String FIndexName;
  String FMasterFieldList;
  String FDetailFieldList;
  std::vector<std::pair<String, bool>> FFullDetail;  // name, linked
  std::vector<String> FFullMaster;
  std::vector<TLinkBinding> FBindings;
};

// Runs the designer for DataSet through PropertyEditor's accessors.
bool EditMasterFields(TDataSet* DataSet, TmySQLFieldLinkProperty* PropertyEditor);

}  // namespace tarn
