/*
 * Describes dataset columns and builds live fields from those descriptions. A TFieldDefs
 * collection belongs to a dataset or to a parent definition, so definitions form a tree for
 * object, array and nested types, and the dataset is found by climbing it. Setters report through
 * Changed to the collection's Update(Item), which marks the list stale and tells the dataset.
 * Update() refills the list through InitFieldDefs, with FInternalUpdate silencing those reports
 * meanwhile. CreateField walks the same tree to produce fields and their children.
 */
#include "framework/db/FieldDefs.h"

#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/db/Fields.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- TFieldDef ------------------------------------------------------------------

namespace {

// A definition's published properties. DataType is read before Size and
// Precision (its setter resets them); Attributes and ChildDefs follow.
const bool Registered = [] {
  std::vector<String> types(FieldTypeNames, FieldTypeNames + FieldTypeCount);
  auto r = RegisterPersistentClass<TFieldDef>("TCollectionItem");
  r.StringProp("Name", [](const TFieldDef& d) { return d.Name(); },
               [](TFieldDef& d, const String& v) { d.SetName(v); });
  r.SetProp<TFieldAttribute>("Attributes",
                             {"faHiddenCol", "faReadonly", "faRequired", "faLink", "faUnNamed", "faFixed"},
                             [](const TFieldDef& d) { return d.Attributes(); },
                             [](TFieldDef& d, TFieldAttributes v) { d.SetAttributes(v); })
      .Default(TFieldAttributes{});
  r.EnumProp<TFieldType>("DataType", types, [](const TFieldDef& d) { return d.DataType(); },
                         [](TFieldDef& d, TFieldType v) { d.SetDataType(v); })
      .Default(ftUnknown);
  r.IntegerProp("Precision", [](const TFieldDef& d) { return d.Precision(); },
                [](TFieldDef& d, Int64 v) { d.SetPrecision(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  r.IntegerProp("Size", [](const TFieldDef& d) { return d.Size(); },
                [](TFieldDef& d, Int64 v) { d.SetSize(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  // The getter creates the collection on demand, while the Stored test uses HasChildDefs, which
  // creates nothing and is false for an empty one.
  r.CollectionProp("ChildDefs", [](TFieldDef& d) -> TCollection* { return d.ChildDefs(); })
      .Stored([](const TFieldDef& d) { return d.HasChildDefs(); });
  return true;
}();

}  // namespace

TFieldDef::TFieldDef(TCollection* Owner) : TCollectionItem(Owner) { (void)Registered; }

// Writes the members directly instead of using the setters, so Size is kept as given and not
// replaced by the type's default.
TFieldDef::TFieldDef(TFieldDefs* Owner, const String& Name, TFieldType DataType, Integer Size,
                     bool Required, Integer FieldNo)
    : TCollectionItem(Owner) {
  FName = Name;
  FDataType = DataType;
  FSize = Size;
  if (Required) FAttributes.Include(faRequired);
  FFieldNo = FieldNo;
}

TFieldDef::~TFieldDef() = default;

// Null when the definition is in no collection or in one of another kind; callers here test for
// it.
TFieldDefs* TFieldDef::Owner() const { return dynamic_cast<TFieldDefs*>(Collection()); }

TFieldDef* TFieldDef::ParentDef() const {
  TFieldDefs* defs = Owner();
  return defs != nullptr ? defs->ParentDef() : nullptr;
}

void TFieldDef::SetName(const String& Value) {
  // An unchanged name returns early, so it does not mark the definitions stale.
  if (Value == FName) return;
  FName = Value;
  Changed(false);
}

void TFieldDef::SetDataType(TFieldType Value) {
  // Choosing a type overwrites Size and Precision, even if the type is the same as before, so set
  // the type first. SetSize(50) followed by SetDataType(ftString) ends with 20; the other order
  // keeps 50.
  FDataType = Value;
  FPrecision = 0;
  switch (Value) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: FSize = 20; break;
    case ftGuid: FSize = 38; break;
    case ftBytes: case ftVarBytes: FSize = 16; break;
    case ftBCD: case ftFMTBcd: FSize = 4; break;
    default: FSize = 0; break;
  }
  // Children make sense for these four types alone; switching to any other type empties the list
  // but keeps the collection object.
  if (Value != ftADT && Value != ftArray && Value != ftDataSet && Value != ftReference && FChildDefs)
    FChildDefs->Clear();
  Changed(false);
}

void TFieldDef::SetSize(Integer Value) {
  // Rejected before FSize is touched, so the old size survives the error.
  if (Value < 0) DatabaseError(SInvalidFieldSize, Owner() != nullptr ? Owner()->DataSet() : nullptr);
  FSize = Value;
  Changed(false);
}

void TFieldDef::SetPrecision(Integer Value) {
  FPrecision = Value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
  FAttributes = Value;
  Changed(false);
}

void TFieldDef::SetRequired(bool Value) {
  if (Value)
    FAttributes.Include(faRequired);
  else
    FAttributes.Exclude(faRequired);
  Changed(false);
}

TFieldDefs* TFieldDef::ChildDefs() {
  // Created on first use and owned by this definition, with this as its owner so that ParentDef
  // and DataSet can climb from it.
  if (!FChildDefs) FChildDefs = std::make_unique<TFieldDefs>(this);
  return FChildDefs.get();
}

bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

TFieldClass TFieldDef::FieldClass() const {
  TFieldDefs* defs = Owner();
  TDataSetBase* ds = defs != nullptr ? defs->DataSet() : nullptr;
  // A dataset can substitute its own field classes; a definition without one falls back to the
  // default mapping.
  return ds != nullptr ? ds->GetFieldClass(FDataType) : DefaultFieldClass(FDataType);
}

TField* TFieldDef::CreateField(TComponent* AOwner, TObjectField* ParentField, const String& FieldName,
                               bool CreateChildren) {
  TFieldClass cls = FieldClass();
  TDataSetBase* ds = Owner() != nullptr ? Owner()->DataSet() : nullptr;
  // Raised before anything is created, so there is nothing to free on this path.
  if (cls == nullptr) DatabaseErrorFmt(SUnknownFieldType, ds, FName);
  TField* f = cls(AOwner);
  try {
    f->SetSize(FSize);
    f->SetFieldName(FieldName.empty() ? FName : FieldName);
    f->SetFieldType(FDataType);
    f->SetFieldNo(FFieldNo);
    f->SetRequired(FAttributes.Contains(faRequired));
    f->SetReadOnly(FAttributes.Contains(faReadonly));
    if (auto* sf = dynamic_cast<TStringField*>(f); sf != nullptr && FAttributes.Contains(faFixed))
      sf->SetFixedChar(true);
    // The casts apply a setting only where the created class supports it. A precision of 0 counts
    // as unspecified and leaves the field's own value alone.
    if (auto* bf = dynamic_cast<TBCDField*>(f); bf != nullptr && FPrecision > 0) bf->SetPrecision(FPrecision);
    if (auto* ff = dynamic_cast<TFloatField*>(f); ff != nullptr && FPrecision > 0) ff->SetPrecision(FPrecision);
    if (FInternalCalcField) f->SetFieldKind(fkInternalCalc);
    // A child field is attached to its parent field and not directly to the dataset; only
    // top-level fields take the second branch.
    if (ParentField != nullptr)
      f->SetParentField(ParentField);
    else if (ds != nullptr)
      f->SetDataSet(ds);
    if (CreateChildren && HasChildDefs()) {
      auto* obj = dynamic_cast<TObjectField*>(f);
      if (obj != nullptr) {
        // An array has one element definition, repeated FSize times. With size 3, name Tags and
        // element number 5 it yields Tags[0], Tags[1] and Tags[2], numbered 5, 6 and 7.
        // HasChildDefs above guarantees that item 0 exists.
        if (FDataType == ftArray) {
          TFieldDef* elem = FChildDefs->Items(0);
          for (Integer i = 0; i < FSize; ++i) {
            TField* e = elem->CreateField(AOwner, obj, Format("%s[%d]", f->FieldName(), i));
            e->SetFieldNo(elem->FieldNo() + i);
          }
        } else {
          for (Integer i = 0; i < FChildDefs->Count(); ++i) FChildDefs->Items(i)->CreateField(AOwner, obj);
        }
      }
    }
  } catch (...) {
    // Any failure while configuring the field or its children frees it, so the caller gets a
    // finished field or an exception.
    FreeOwnedComponent(f);
    throw;
  }
  return f;
}

void TFieldDef::Assign(const TPersistent* Source) {
  auto* s = dynamic_cast<const TFieldDef*>(Source);
  if (s == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  // Members are copied directly because SetDataType would reset the size and precision. The field
  // number is copied as well, and one Changed call at the end reports the whole copy.
  FName = s->FName;
  FDataType = s->FDataType;
  FSize = s->FSize;
  FPrecision = s->FPrecision;
  FAttributes = s->FAttributes;
  FFieldNo = s->FFieldNo;
  FInternalCalcField = s->FInternalCalcField;
  // Children are copied into this definition's own collection, not shared. A source without
  // children empties an existing collection, but none is created for it.
  if (s->HasChildDefs())
    ChildDefs()->Assign(s->FChildDefs.get());
  else if (FChildDefs)
    FChildDefs->Clear();
  Changed(false);
}

// ---- TFieldDefs -------------------------------------------------------------------

TFieldDefs::TFieldDefs(TPersistent* AOwner) : TOwnedCollection(AOwner, CollectionItemClass<TFieldDef>()) {}

TDataSetBase* TFieldDefs::DataSet() const {
  if (auto* ds = dynamic_cast<TDataSetBase*>(Owner())) return ds;
  // Child definitions have no dataset of their own, so the lookup goes up to the parent's
  // collection and repeats. A tree with no dataset at its root gives nullptr.
  if (TFieldDef* parent = ParentDef(); parent != nullptr && parent->Owner() != nullptr)
    return parent->Owner()->DataSet();
  return nullptr;
}

TFieldDef* TFieldDefs::ParentDef() const { return dynamic_cast<TFieldDef*>(Owner()); }

TFieldDef* TFieldDefs::AddFieldDef() {
  auto* d = static_cast<TFieldDef*>(TCollection::Add());
  // Count already includes the new item, so field numbers start at 1.
  d->SetFieldNo(Count());
  return d;
}

TFieldDef* TFieldDefs::Add(const String& Name, TFieldType DataType, Integer Size, bool Required) {
  // Groups the setter notifications into one update. EndUpdate has to run on the error path too,
  // or the collection would stay locked.
  BeginUpdate();
  TFieldDef* d;
  try {
    d = AddFieldDef();
    d->SetName(Name);
    d->SetDataType(DataType);
    // Must follow SetDataType, which would overwrite it. The argument always wins over the type's
    // default, so 0 for a string stays 0.
    d->SetSize(Size);
    d->SetRequired(Required);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return d;
}

// Ignores case and returns the first match, so a later duplicate name is not found; -1 means none.
Integer TFieldDefs::IndexOf(const String& Name) const {
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const String& Name) const {
  const Integer i = IndexOf(Name);
  // Raises for an unknown name, so callers need no null test; use IndexOf to probe.
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, DataSet(), Name);
  return Items(i);
}

void TFieldDefs::Update() {
  // Up to date: a caller that wants them read again clears Updated first.
  if (FInternalUpdate || FUpdated) return;
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) return;
  // InitFieldDefs may change this collection, and each change comes back through Update(Item). The
  // flag keeps those from marking the list stale or alerting the dataset, and stops a nested
  // Update() from starting another load.
  FInternalUpdate = true;
  FUpdated = false;
  try {
    ds->InitFieldDefs();
  } catch (...) {
    FInternalUpdate = false;
    throw;
  }
  FInternalUpdate = false;
  // Set only after a successful load; after an exception it stays false, so the next call tries
  // again.
  FUpdated = true;
}

void TFieldDefs::Update(TCollectionItem* Item) {
  if (FInternalUpdate) return;
  // A change outside a load makes the list stale, so the next Update() calls InitFieldDefs again.
  // The dataset is told unless it is being destroyed.
  FUpdated = false;
  if (TDataSetBase* ds = DataSet(); ds != nullptr && !ds->ComponentState().Contains(csDestroying))
    ds->DefChanged(this);
  TOwnedCollection::Update(Item);
}

}  // namespace tarn
