#pragma once
// Field definitions: what a dataset knows of its columns before it makes
// fields for them. TFieldDefs is a collection owned by a dataset (or, for
// the members of an object column, by the parent TFieldDef as ChildDefs);
// Update asks the dataset to fill it (TDataSetBase::InitFieldDefs).
#include <memory>

#include "framework/db/DataSetBase.h"
#include "framework/db/FieldTypes.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TFieldDefs;
class TObjectField;

// faHiddenCol: not shown; faReadonly, faRequired: as the field's ReadOnly
// and Required; faLink: a link column; faUnNamed: an object column without
// a type name; faFixed: a fixed-length text column.
enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

class TFieldDef : public TCollectionItem {
 public:
  explicit TFieldDef(TCollection* Owner = nullptr);
  TFieldDef(TFieldDefs* Owner, const String& Name, TFieldType DataType, Integer Size, bool Required,
            Integer FieldNo);
  ~TFieldDef() override;

  const String& Name() const { return FName; }
  void SetName(const String& Value);
  String GetDisplayName() const override { return FName; }
  // Setting the type resets Size and Precision to the type's defaults
  // (20 characters for text, 16 bytes for binary, 4 places for BCD).
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  Integer Size() const { return FSize; }
  void SetSize(Integer Value);
  Integer Precision() const { return FPrecision; }
  void SetPrecision(Integer Value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes Value);
  // faRequired in Attributes.
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool Value);
  // 1-based column number; Add gives the next one.
  Integer FieldNo() const { return FFieldNo; }
  void SetFieldNo(Integer Value) { FFieldNo = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }

  // Members of an object column (made on first use).
  TFieldDefs* ChildDefs();
  bool HasChildDefs() const;
  // The definition this one is a member of.
  TFieldDef* ParentDef() const;
  // The list this definition belongs to.
  TFieldDefs* Owner() const;

  // The field class for DataType (the dataset's choice when there is one).
  TFieldClass FieldClass() const;
  // Makes a field for this definition, owned by AOwner: name (FieldName,
  // else Name), size, precision, FieldNo, Required, ReadOnly, FixedChar and
  // internal calculation from the definition; in ParentField, else in the
  // dataset's Fields. With CreateChildren, the children too: one per child
  // definition, or for an array Size elements "NAME[i]" of its one child
  // definition, numbered from the child's FieldNo. A type without a field
  // class raises "Field '%s' is of an unknown type".
  TField* CreateField(TComponent* AOwner, TObjectField* ParentField = nullptr,
                      const String& FieldName = String(), bool CreateChildren = true);

  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;

 private:
  String FName;
  TFieldType FDataType = ftUnknown;
  Integer FSize = 0;
  Integer FPrecision = 0;
  TFieldAttributes FAttributes;
  Integer FFieldNo = 0;
  bool FInternalCalcField = false;
  std::unique_ptr<TFieldDefs> FChildDefs;
};

class TFieldDefs : public TOwnedCollection {
 public:
  // AOwner: the dataset, or the parent TFieldDef of ChildDefs.
  explicit TFieldDefs(TPersistent* AOwner);

  TFieldDef* Items(Integer Index) const { return static_cast<TFieldDef*>(TCollection::Items(Index)); }
  TFieldDef* operator[](Integer Index) const { return Items(Index); }
  // A new empty definition with the next FieldNo.
  TFieldDef* AddFieldDef();
  TFieldDef* Add(const String& Name, TFieldType DataType, Integer Size = 0, bool Required = false);
  // ASCII case-insensitive; -1 / nullptr when none.
  Integer IndexOf(const String& Name) const;
  TFieldDef* Find(const String& Name) const;  // raises SFieldNotFound
  // List := the names of the definitions, in order.
  void GetItemNames(TStrings* List) const { GetDefItemNames(this, List); }
  // Asks the dataset to fill the list (once at a time); Updated is then set.
  // Nothing happens while Updated is set: clear it to read them again.
  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // The dataset of the list (through the parent definitions).
  TDataSetBase* DataSet() const;
  TFieldDef* ParentDef() const;

 protected:
  // A change clears Updated and tells the dataset (DefChanged).
  void Update(TCollectionItem* Item) override;

 private:
  bool FUpdated = false;
  bool FInternalUpdate = false;
};

}  // namespace tarn
