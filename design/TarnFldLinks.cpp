/*
 * Runs a dialog that pairs detail fields with master fields and hands the result back through a
 * property editor. EditMasterFields sets the editor on the form first, then SetDataSet refreshes
 * the definitions and finds the master, and Edit fills the lists, waits for the user and writes
 * the result after OK. While joined, a pair lives in FBindings, whose order matches the lines of
 * BindList one to one. FFullDetail and FFullMaster keep the complete lists, so that fields of
 * removed links can return to their old places.
 */
#include "design/TarnFldLinks.h"

#include <algorithm>

#include "framework/db/DBConsts.h"
#include "framework/db/DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/db/FieldDefs.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Format.h"

namespace tarn {

namespace {
// Cuts a semicolon list into names and drops empty ones. The loop runs one step past the end so
// that the last name needs no closing semicolon: "ID;;Name" yields ID at i = 2, nothing at i = 3
// and Name at i = 8.
std::vector<String> SplitFields(const String& S) {
  std::vector<String> r;
  size_t b = 0;
  for (size_t i = 0; i <= S.size(); ++i)
    if (i == S.size() || S[i] == ';') {
      if (i > b) r.push_back(S.substr(b, i - b));
      b = i + 1;
    }
  return r;
}

// Both the list of indexes and the search for the current one use this text, so an unnamed primary
// index is found again in the list.
String DisplayName(const TIndexDef* D) {
  if (D->Name().empty() && D->Options().Contains(ixPrimary)) return TarnFldLinks::SPrimary;
  return D->Name();
}

// The definition an index name stands for: a table stores the primary index
// as the empty name, whatever the definitions call it.
Integer IndexOfName(TIndexDefs* Defs, const String& Name) {
  if (!Defs) return -1;
  if (Name.empty())
    for (Integer i = 0; i < Defs->Count(); ++i)
      if (Defs->Items(i)->Options().Contains(ixPrimary)) return i;
  return Defs->IndexOf(Name);
}
}  // namespace

// ---- TmySQLFieldLinkProperty -------------------------------------------------------------

TmySQLFieldLinkProperty::TmySQLFieldLinkProperty(IDesigner* ADesigner, std::vector<TPersistent*> AInstances,
                                                 const TPropInfo* APropInfo, TDataSet* ADataSet)
    : TStringProperty(ADesigner, std::move(AInstances), APropInfo), FDataSet(ADataSet) {}

TPropertyAttributes TmySQLFieldLinkProperty::GetAttributes() { return {paDialog}; }

TDataSet* TmySQLFieldLinkProperty::GetDataSet() {
  if (!FDataSet) FDataSet = dynamic_cast<TDataSet*>(GetComponent(0));
  return FDataSet;
}

void TmySQLFieldLinkProperty::Edit() {
  FChanged = EditMasterFields(GetDataSet(), this);
  if (FChanged) Modified();
}

// These defaults describe a detail without indexes: the dialog then hides the index list and
// offers the fields of the dataset. An editor for an index-based detail has to override
// GetIndexBased together with the accessors below.
void TmySQLFieldLinkProperty::GetFieldNamesForIndex(TStrings*) {}
bool TmySQLFieldLinkProperty::GetIndexBased() { return false; }
TIndexDefs* TmySQLFieldLinkProperty::GetIndexDefs() { return nullptr; }
String TmySQLFieldLinkProperty::GetIndexFieldNames() { return String(); }
String TmySQLFieldLinkProperty::GetIndexName() { return String(); }
void TmySQLFieldLinkProperty::SetIndexFieldNames(const String&) {}
void TmySQLFieldLinkProperty::SetIndexName(const String&) {}

void TmySQLFieldLinkProperty::GetIndexNames(TStrings* List) {
  TIndexDefs* defs = GetIndexDefs();
  if (!defs) return;
  for (Integer i = 0; i < defs->Count(); ++i) List->Add(DisplayName(defs->Items(i)));
}

// ---- TLinkFields ---------------------------------------------------------------------------

TLinkFields::TLinkFields() {
  SetName("TLINKFIELDS");
  SetCaption(SLinkFieldsCaption);
  SetSize(352, 265);
  SetFixedSize(true);
  SetHelpContext(LinkFieldsHelpContext);
  IndexLabel = Add<TLabelModel>("IndexLabel", SLinkIndexes);
  IndexLabel->SetFocusControl("IndexList");
  IndexList = Add<TComboBoxModel>("IndexList");
  IndexList->SetStyle(csDropDownList);
  DetailLabel = Add<TLabelModel>("DetailLabel", SLinkDetailFields);
  DetailLabel->SetFocusControl("DetailList");
  DetailList = Add<TListBoxModel>("DetailList");
  MasterLabel = Add<TLabelModel>("MasterLabel", SLinkMasterFields);
  MasterLabel->SetFocusControl("MasterList");
  MasterList = Add<TListBoxModel>("MasterList");
  BindLabel = Add<TLabelModel>("BindLabel", SLinkJoinedFields);
  BindLabel->SetFocusControl("BindList");
  BindList = Add<TListBoxModel>("BindList");
  BindList->SetMultiSelect(true);
  AddButton = Add<TButtonModel>("AddButton", SLinkAdd);
  DeleteButton = Add<TButtonModel>("DeleteButton", SLinkDelete);
  ClearButton = Add<TButtonModel>("ClearButton", SLinkClear);
  OkButton = Add<TButtonModel>("OkButton", SLinkOk);
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  CancelButton = Add<TButtonModel>("CancelButton", SLinkCancel);
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  HelpButton = Add<TButtonModel>("HelpButton", SLinkHelp);

  IndexList->OnChange = [this](TControlModel*) { IndexListChange(); };
  DetailList->OnClick = [this](TControlModel*) { BindingListClick(); };
  MasterList->OnClick = [this](TControlModel*) { BindingListClick(); };
  BindList->OnClick = [this](TControlModel*) { BindListClick(); };
  AddButton->OnClick = [this](TControlModel*) { AddButtonClick(); };
  DeleteButton->OnClick = [this](TControlModel*) { DeleteButtonClick(); };
  ClearButton->OnClick = [this](TControlModel*) { ClearButtonClick(); };
  OkButton->OnClick = [this](TControlModel*) { OkButtonClick(); };
  HelpButton->OnClick = [this](TControlModel*) { ShowHelp(); };
}

void TLinkFields::SetDataSet(TDataSet* Value) {
  if (!Value) DatabaseError(TarnFldLinks::SMissingDataSet);
  Value->FieldDefs()->Update();
  // The index definitions are reached through the editor, so it has to be assigned before this
  // call or they are not refreshed.
  if (PropertyEditor)
    if (TIndexDefs* defs = PropertyEditor->GetIndexDefs()) defs->Update();
  TDataSource* src = Value->GetDataSource();
  if (!src || !src->DataSet()) DatabaseError(TarnFldLinks::SMissingDataSet, Value);
  src->DataSet()->FieldDefs()->Update();
  FDataSet = Value;
  FMasterDataSet = src->DataSet();
}

bool TLinkFields::Edit() {
  if (!PropertyEditor || !FDataSet) return false;
  Initialize();
  if (ShowModal() != mrOk) return false;
  // OkButtonClick has filled these texts. FIndexName stays empty unless the design is index-based,
  // and with an empty one the detail side is written as field names.
  if (!FIndexName.empty()) PropertyEditor->SetIndexName(FIndexName);
  else PropertyEditor->SetIndexFieldNames(FDetailFieldList);
  PropertyEditor->SetMasterFields(FMasterFieldList);
  return true;
}

void TLinkFields::Initialize() {
  TmySQLFieldLinkProperty* pe = PropertyEditor;
  TIndexDefs* defs = pe->GetIndexDefs();
  if (pe->GetIndexBased()) {
    TStringList names;
    pe->GetIndexNames(&names);
    IndexList->Assign(names);
    String current;
    const String fields = pe->GetIndexFieldNames();
    // The index covering the fields; else the one by name; else the first.
    TIndexDef* covering = !fields.empty() && defs ? defs->GetIndexForFields(fields, false) : nullptr;
    if (covering) {
      current = DisplayName(covering);
    } else {
      Integer at = IndexOfName(defs, pe->GetIndexName());
      current = at >= 0 ? DisplayName(defs->Items(at)) : pe->GetIndexName();
    }
    // A current index that is not listed selects the first entry; an empty list leaves nothing
    // selected.
    Integer at = IndexList->IndexOf(current);
    IndexList->SetItemIndex(at >= 0 ? at : (IndexList->Count() > 0 ? 0 : -1));
  } else {
    IndexLabel->SetVisible(false);
    IndexList->SetVisible(false);
  }

  // The stored texts are read before IndexListChange, which sets the index through the editor and
  // could change what it answers.
  FMasterFieldList = pe->GetMasterFields();
  FDetailFieldList = pe->GetIndexFieldNames();
  // A detail that stores only an index name takes its fields from that definition, so that the
  // links below have a detail side to pair.
  if (FDetailFieldList.empty() && defs) {
    Integer at = IndexOfName(defs, pe->GetIndexName());
    if (at >= 0) FDetailFieldList = defs->Items(at)->Fields();
  }

  // This must come before the links are restored: it rebuilds FFullDetail for the chosen index and
  // empties FBindings and BindList.
  IndexListChange();

  TStringList masters;
  FMasterDataSet->GetFieldNames(&masters);
  MasterList->Assign(masters);
  FFullMaster = MasterList->Texts();

  // Existing links: the two texts item by item, as long as both last.
  std::vector<String> m = SplitFields(FMasterFieldList), d = SplitFields(FDetailFieldList);
  // Fields pair by position: masters "ID;Region" with details "CustID" join only ID and CustID. A
  // pair with a name that is not offered is passed over, and so is a master field that an earlier
  // pair has already taken out of the list.
  for (size_t i = 0; i < m.size() && i < d.size(); ++i) {
    Integer mi = MasterList->IndexOf(m[i]);
    if (mi < 0 || FullDetailIndex(d[i]) < 0) continue;
    SetLinked(d[i], true);
    Integer di = DetailList->IndexOf(d[i]);
    if (di >= 0) DetailList->Delete(di);
    MasterList->Delete(mi);
    FBindings.push_back({d[i], m[i]});
    BindList->Add(Format(SBindingFormat, d[i], m[i]));
    ClearButton->SetEnabled(true);
  }
}

// Starts the linking over for the selected index: all links are dropped, the detail list is
// refilled and its fields count as unlinked. Initialize calls it too, not just a change of the
// selection.
void TLinkFields::IndexListChange() {
  TmySQLFieldLinkProperty* pe = PropertyEditor;
  DetailList->Clear();
  if (pe->GetIndexBased()) {
    pe->SetIndexName(IndexList->Text());
    TIndexDefs* defs = pe->GetIndexDefs();
    Integer at = IndexOfName(defs, pe->GetIndexName());
    if (at >= 0) {
      TIndexDef* def = defs->Items(at);
      // An index on an expression has no plain fields to offer, so the expression itself stands as
      // the single detail entry.
      if (!def->Expression().empty()) {
        DetailList->Add(def->Expression());
      } else {
        TStringList names;
        pe->GetFieldNamesForIndex(&names);
        DetailList->Assign(names);
      }
    }
  } else {
    TStringList names;
    FDataSet->GetFieldNames(&names);
    DetailList->Assign(names);
  }
  MasterList->AssignTexts(FFullMaster);
  FFullDetail.clear();
  for (const auto& n : DetailList->Texts()) FFullDetail.emplace_back(n, false);
  FBindings.clear();
  BindList->Clear();
  AddButton->SetEnabled(false);
  ClearButton->SetEnabled(false);
  DeleteButton->SetEnabled(false);
  MasterList->SetItemIndex(-1);
}

Integer TLinkFields::FullDetailIndex(const String& Name) const {
  for (size_t i = 0; i < FFullDetail.size(); ++i)
    if (FFullDetail[i].first == Name) return static_cast<Integer>(i);
  return -1;
}

std::vector<String> TLinkFields::FullDetailNames() const {
  std::vector<String> r;
  for (const auto& e : FFullDetail) r.push_back(e.first);
  return r;
}

void TLinkFields::SetLinked(const String& Detail, bool Value) {
  Integer i = FullDetailIndex(Detail);
  if (i >= 0) FFullDetail[static_cast<size_t>(i)].second = Value;
}

// A selection sort that keeps each item's object and flag. Items missing from Full rank -1, and
// equal ranks keep their order because only a strictly lower rank replaces the best. With Full A,
// B, C and the list C, A, the ranks are 2 and 0, so A moves to the front.
void TLinkFields::OrderFieldList(const std::vector<String>& Full, TListBoxModel* L) {
  auto rank = [&](const String& s) -> Integer {
    auto it = std::find(Full.begin(), Full.end(), s);
    return it == Full.end() ? -1 : static_cast<Integer>(it - Full.begin());
  };
  std::vector<TListItem> items;
  for (Integer i = 0; i < L->Count(); ++i) items.push_back(L->Item(i));
  for (size_t k = 0; k < items.size(); ++k) {
    size_t best = k;
    for (size_t j = k + 1; j < items.size(); ++j)
      if (rank(items[j].Text) < rank(items[best].Text)) best = j;
    if (best != k) {
      TListItem moved = items[best];
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(best));
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(k), moved);
    }
  }
  L->Clear();
  for (const auto& it : items) L->Add(it.Text, it.Object, it.Flag);
}

// Inserts before the first link of a higher ranking detail field. With A and C joined out of A, B,
// C, adding B has rank 1; A has 0 and C has 2, so B goes in at position 1. The pair and its line
// use the same position, which keeps both lists in step.
void TLinkFields::AddToBindList(const String& Detail, const String& Master) {
  Integer rank = FullDetailIndex(Detail);
  size_t at = FBindings.size();
  for (size_t i = 0; i < FBindings.size(); ++i)
    if (FullDetailIndex(FBindings[i].Detail) > rank) {
      at = i;
      break;
    }
  FBindings.insert(FBindings.begin() + static_cast<std::ptrdiff_t>(at), TLinkBinding{Detail, Master});
  BindList->Insert(static_cast<Integer>(at), Format(SBindingFormat, Detail, Master));
}

// Gives both fields back at the end of their lists, out of order; the callers sort or refill the
// lists when they are done. Index must be a valid line of BindList.
void TLinkFields::RemoveBinding(Integer Index) {
  const TLinkBinding b = FBindings[static_cast<size_t>(Index)];
  DetailList->Add(b.Detail);
  MasterList->Add(b.Master);
  SetLinked(b.Detail, false);
  FBindings.erase(FBindings.begin() + Index);
  BindList->Delete(Index);
}

void TLinkFields::AddButtonClick() {
  Integer di = DetailList->ItemIndex(), mi = MasterList->ItemIndex();
  if (di < 0 || mi < 0) return;
  const String d = DetailList->Items(di), m = MasterList->Items(mi);
  AddToBindList(d, m);
  SetLinked(d, true);
  DetailList->Delete(di);
  MasterList->Delete(mi);
  ClearButton->SetEnabled(true);
  AddButton->SetEnabled(false);
}

void TLinkFields::DeleteButtonClick() {
  // Going down keeps the indexes of the lines still to be visited valid while lines are removed.
  for (Integer i = BindList->Count() - 1; i >= 0; --i)
    if (BindList->Selected(i)) RemoveBinding(i);
  if (BindList->Count() > 0) BindList->SetSelected(0, true);
  DeleteButton->SetEnabled(BindList->Count() > 0);
  ClearButton->SetEnabled(BindList->Count() > 0);
  OrderFieldList(FullDetailNames(), DetailList);
  OrderFieldList(FFullMaster, MasterList);
  DetailList->SetItemIndex(-1);
  MasterList->SetItemIndex(-1);
  AddButton->SetEnabled(false);
}

void TLinkFields::ClearButtonClick() {
  for (Integer i = BindList->Count() - 1; i >= 0; --i) RemoveBinding(i);
  ClearButton->SetEnabled(false);
  DeleteButton->SetEnabled(false);
  OrderFieldList(FullDetailNames(), DetailList);
  DetailList->SetItemIndex(-1);
  MasterList->AssignTexts(FFullMaster);
  for (auto& e : FFullDetail) e.second = false;
  AddButton->SetEnabled(false);
}

void TLinkFields::BindingListClick() {
  AddButton->SetEnabled(DetailList->ItemIndex() >= 0 && MasterList->ItemIndex() >= 0);
}

void TLinkFields::BindListClick() { DeleteButton->SetEnabled(BindList->SelCount() > 0); }

void TLinkFields::OkButtonClick() {
  FIndexName.clear();
  FMasterFieldList.clear();
  FDetailFieldList.clear();
  if (PropertyEditor->GetIndexBased()) {
    String firstUnlinked;
    bool seenUnlinked = false;
    // Linked fields must form an unbroken run from the first. With A, B, C and links on A and C, B
    // is noted as unlinked and C then fails the check; links on A and B pass, with C left over.
    for (const auto& [name, linked] : FFullDetail) {
      if (!linked) {
        if (!seenUnlinked) firstUnlinked = name;
        seenUnlinked = true;
      } else if (seenUnlinked) {
        UIServices().ShowError(Format(TarnFldLinks::SLinkDesigner, firstUnlinked));
        // Takes back the button's mrOk, so the dialog stays open with the missing field selected.
        SetModalResult(mrNone);
        DetailList->SetItemIndex(DetailList->IndexOf(firstUnlinked));
        return;
      }
    }
    FIndexName = PropertyEditor->GetIndexName();
  }
  for (const auto& b : FBindings) {
    FMasterFieldList += b.Master + ";";
    FDetailFieldList += b.Detail + ";";
  }
  // Each name was added with a semicolon after it, so "ID;Region;" loses the last one. Without
  // links the text is empty, and pop_back must not run on an empty string.
  if (!FMasterFieldList.empty()) FMasterFieldList.pop_back();
  if (!FDetailFieldList.empty()) FDetailFieldList.pop_back();
}

bool EditMasterFields(TDataSet* DataSet, TmySQLFieldLinkProperty* PropertyEditor) {
  TLinkFields form;
  form.PropertyEditor = PropertyEditor;
  form.SetDataSet(DataSet);
  return form.Edit();
}

}  // namespace tarn
