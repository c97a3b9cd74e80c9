// A master and a detail in-memory dataset on a form, with a field-link
// property over plain state: the field-link model's tests and its window's.
#pragma once

#include <memory>
#include <vector>

#include "design/TarnFldLinks.h"
#include "framework/db/DataSource.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/Designer.h"
#include "tests/unit/MemDataSet.h"

namespace tarn::linktest {

class TDetailSet : public memtest::TMemDataSet {
 public:
  using memtest::TMemDataSet::TMemDataSet;
  TDataSource* Source = nullptr;
  TDataSource* GetDataSource() const override { return Source; }
};

// The accessors over plain state, as a concrete editor keeps them; Writes
// records what OK wrote back, in order.
class TTestLinkProperty : public TmySQLFieldLinkProperty {
 public:
  using TmySQLFieldLinkProperty::TmySQLFieldLinkProperty;
  bool IndexBased = false;
  TIndexDefs Defs{nullptr};
  String IndexFieldNames, IndexName, MasterFields;
  std::vector<String> Writes;

  bool GetIndexBased() override { return IndexBased; }
  TIndexDefs* GetIndexDefs() override { return IndexBased ? &Defs : nullptr; }
  String GetIndexFieldNames() override { return IndexFieldNames; }
  String GetIndexName() override { return IndexName; }
  String GetMasterFields() override { return MasterFields; }
  void SetIndexFieldNames(const String& v) override {
    IndexFieldNames = v;
    Writes.push_back("IndexFieldNames=" + v);
  }
  void SetIndexName(const String& v) override { IndexName = v; }
  void SetMasterFields(const String& v) override {
    MasterFields = v;
    Writes.push_back("MasterFields=" + v);
  }
  void GetFieldNamesForIndex(TStrings* List) override {
    Integer at = Defs.IndexOf(IndexName);
    if (at < 0) return;
    String f = Defs[at]->Fields();
    size_t b = 0;
    for (size_t i = 0; i <= f.size(); ++i)
      if (i == f.size() || f[i] == ';') {
        List->Add(f.substr(b, i - b));
        b = i + 1;
      }
  }
};

// Master A, B, C and detail X, Y, Z, W (integers), the detail linked to the
// master through a data source; the property edits the detail's MasterFields.
struct TLinkSets {
  TLinkSets() : Designer(&Root) {
    Root.SetName("Form1");
    for (const char* n : {"A", "B", "C"}) Master.Columns.push_back({n, ftInteger});
    for (const char* n : {"X", "Y", "Z", "W"}) Detail.Columns.push_back({n, ftInteger});
    Detail.SetName("Detail1");
    Src.SetDataSet(&Master);
    Detail.Source = &Src;
    Info.Name = "MasterFields";
    Info.Kind = pkString;
    Prop = std::make_unique<TTestLinkProperty>(&Designer, std::vector<TPersistent*>{&Detail}, &Info);
  }
  // Index based, on a primary key X;Y and an index on Z.
  void IndexBased(const String& current = "") {
    Prop->IndexBased = true;
    Prop->IndexName = current;
    Prop->Defs.Add("PRIMARY", "X;Y", {ixPrimary, ixUnique});
    Prop->Defs.Add("IdxZ", "Z", {});
  }

  TComponent Root{nullptr};
  TFormDesigner Designer;
  memtest::TMemDataSet Master;
  TDetailSet Detail;
  TDataSource Src;
  TPropInfo Info;
  std::unique_ptr<TTestLinkProperty> Prop;
};

}  // namespace tarn::linktest
