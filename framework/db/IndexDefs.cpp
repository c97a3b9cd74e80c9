/*
 * Keeps a dataset's list of index definitions and picks the index that fits a given field list.
 * The public Update asks the dataset to fill the list and then marks it as read, while the
 * protected Update, the collection's change hook, clears that mark and tells the dataset.
 * FInternalUpdate separates the two, so that filling the list is not taken for a change to it.
 * GetIndexForFields brings the list up to date first; IndexOf and Find search it as it stands.
 */
#include "framework/db/IndexDefs.h"

#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

const bool Registered = [] {
  auto r = RegisterPersistentClass<TIndexDef>("TCollectionItem");
  r.StringProp("Name", [](const TIndexDef& d) { return d.Name(); },
               [](TIndexDef& d, const String& v) { d.SetName(v); });
  r.StringProp("CaseInsFields", [](const TIndexDef& d) { return d.CaseInsFields(); },
               [](TIndexDef& d, const String& v) { d.SetCaseInsFields(v); });
  r.StringProp("DescFields", [](const TIndexDef& d) { return d.DescFields(); },
               [](TIndexDef& d, const String& v) { d.SetDescFields(v); });
  r.StringProp("Expression", [](const TIndexDef& d) { return d.Expression(); },
               [](TIndexDef& d, const String& v) { d.SetExpression(v); });
  r.StringProp("Fields", [](const TIndexDef& d) { return d.Fields(); },
               [](TIndexDef& d, const String& v) { d.SetFields(v); });
  // The names stand in the order of TIndexOption, so a new option needs its name at the same place
  // here.
  r.SetProp<TIndexOption>("Options",
                          {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive", "ixExpression",
                           "ixNonMaintained"},
                          [](const TIndexDef& d) { return d.Options(); },
                          [](TIndexDef& d, TIndexOptions v) { d.SetOptions(v); })
      .Default(TIndexOptions{});
  r.StringProp("Source", [](const TIndexDef& d) { return d.Source(); },
               [](TIndexDef& d, const String& v) { d.SetSource(v); });
  return true;
}();

}  // namespace

TIndexDef::TIndexDef(TCollection* Owner) : TCollectionItem(Owner) { (void)Registered; }

TIndexDef::TIndexDef(TIndexDefs* Owner, const String& Name, const String& Fields, TIndexOptions Options)
    : TCollectionItem(Owner), FName(Name), FOptions(Options) {
  // The text lands in one member only: with ixExpression, Fields() stays empty and the text is
  // read through Expression() or FieldExpression().
  if (Options.Contains(ixExpression))
    FExpression = Fields;
  else
    FFields = Fields;
}

void TIndexDef::SetName(const String& Value) { FName = Value; Changed(false); }
void TIndexDef::SetFields(const String& Value) { FFields = Value; Changed(false); }
void TIndexDef::SetExpression(const String& Value) { FExpression = Value; Changed(false); }
void TIndexDef::SetOptions(TIndexOptions Value) { FOptions = Value; Changed(false); }
void TIndexDef::SetDescFields(const String& Value) { FDescFields = Value; Changed(false); }
void TIndexDef::SetCaseInsFields(const String& Value) { FCaseInsFields = Value; Changed(false); }
void TIndexDef::SetSource(const String& Value) { FSource = Value; Changed(false); }

void TIndexDef::Assign(const TPersistent* Source) {
  auto* s = dynamic_cast<const TIndexDef*>(Source);
  if (s == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  FName = s->FName;
  FFields = s->FFields;
  FExpression = s->FExpression;
  FDescFields = s->FDescFields;
  FCaseInsFields = s->FCaseInsFields;
  FSource = s->FSource;
  FOptions = s->FOptions;
  // One notice after the last member is copied, so a listener does not see a half-copied
  // definition.
  Changed(false);
}

TIndexDefs::TIndexDefs(TDataSetBase* ADataSet)
    : TOwnedCollection(ADataSet, CollectionItemClass<TIndexDef>()), FDataSet(ADataSet) {}

TIndexDef* TIndexDefs::AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }

TIndexDef* TIndexDefs::Add(const String& Name, const String& Fields, TIndexOptions Options) {
  BeginUpdate();
  TIndexDef* d;
  try {
    d = AddIndexDef();
    d->SetName(Name);
    d->SetOptions(Options);
    if (Options.Contains(ixExpression))
      d->SetExpression(Fields);
    else
      d->SetFields(Fields);
  } catch (...) {
    // Balances BeginUpdate before the exception leaves; otherwise the collection would stay in its
    // updating state.
    EndUpdate();
    throw;
  }
  EndUpdate();
  return d;
}

Integer TIndexDefs::IndexOf(const String& Name) const {
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::Find(const String& Name) const {
  const Integer i = IndexOf(Name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, FDataSet, Name);
  return Items(i);
}

TIndexDef* TIndexDefs::GetIndexForFields(const String& Fields, bool CaseInsensitive) {
  Update();
  const size_t n = Fields.size();
  // The exact match is sought through the whole list before any prefix match. For "City" with the
  // indexes "City;Name" and "City", the first pass skips the longer one and returns the second.
  for (int pass = 0; pass < 2; ++pass) {
    for (Integer i = 0; i < Count(); ++i) {
      TIndexDef* d = Items(i);
      if (d->Options().Contains(ixExpression)) continue;
      if (CaseInsensitive && !d->Options().Contains(ixCaseInsensitive)) continue;
      const String& f = d->Fields();
      // For "City" n is 4: "City;Name" has ';' at f[4] and matches in the second pass, "CityCode"
      // has 'C' there and does not. An empty Fields matches no prefix.
      if (pass == 0) {
        if (SameText(f, Fields)) return d;
      } else if (n > 0 && f.size() > n && f[n] == ';' && SameText(f.substr(0, n), Fields)) {
        return d;
      }
    }
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const String& Fields) {
  TIndexDef* d = GetIndexForFields(Fields, false);
  if (d == nullptr) DatabaseErrorFmt(SNoIndexForFields, FDataSet, Fields);
  return d;
}

void TIndexDefs::Update() {
  // Up to date: a caller that wants them read again clears Updated first.
  if (FInternalUpdate || FUpdated || FDataSet == nullptr) return;
  // Set before the dataset is called, because the definitions it adds or changes come back through
  // Update(Item), which must then neither clear FUpdated nor call DefChanged.
  FInternalUpdate = true;
  FUpdated = false;
  try {
    FDataSet->UpdateIndexDefs();
  } catch (...) {
    // After a failure FUpdated is still false, so the next call asks the dataset again.
    FInternalUpdate = false;
    throw;
  }
  FInternalUpdate = false;
  FUpdated = true;
}

void TIndexDefs::Update(TCollectionItem* Item) {
  if (FInternalUpdate) return;
  FUpdated = false;
  // A dataset that is being destroyed is no longer told about changes to its definitions.
  if (FDataSet != nullptr && !FDataSet->ComponentState().Contains(csDestroying)) FDataSet->DefChanged(this);
  TOwnedCollection::Update(Item);
}

}  // namespace tarn
