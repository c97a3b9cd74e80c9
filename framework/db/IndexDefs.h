#pragma once
// Index definitions of an indexed dataset: a collection of TIndexDef that
// the dataset fills in UpdateIndexDefs (TIndexDefs::Update calls it).
#include "framework/db/DataSetBase.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"

namespace tarn {

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TSet<TIndexOption>;

class TIndexDefs;

class TIndexDef : public TCollectionItem {
 public:
  explicit TIndexDef(TCollection* Owner = nullptr);
  TIndexDef(TIndexDefs* Owner, const String& Name, const String& Fields, TIndexOptions Options);

  const String& Name() const { return FName; }
  void SetName(const String& Value);
  String GetDisplayName() const override { return FName; }
  // ';'-separated field names (for ixExpression, the expression).
  const String& Fields() const { return FFields; }
  void SetFields(const String& Value);
  const String& Expression() const { return FExpression; }
  void SetExpression(const String& Value);
  // Expression for an expression index, else Fields.
  const String& FieldExpression() const { return FOptions.Contains(ixExpression) ? FExpression : FFields; }
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value);
  // The fields sorted descending / compared without case.
  const String& DescFields() const { return FDescFields; }
  void SetDescFields(const String& Value);
  const String& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const String& Value);
  // Where the index comes from (a table name, for instance).
  const String& Source() const { return FSource; }
  void SetSource(const String& Value);

  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;

 private:
  String FName, FFields, FExpression, FDescFields, FCaseInsFields, FSource;
  TIndexOptions FOptions;
};

class TIndexDefs : public TOwnedCollection {
 public:
  explicit TIndexDefs(TDataSetBase* ADataSet);

  TIndexDef* Items(Integer Index) const { return static_cast<TIndexDef*>(TCollection::Items(Index)); }
  TIndexDef* operator[](Integer Index) const { return Items(Index); }
  TIndexDef* AddIndexDef();
  TIndexDef* Add(const String& Name, const String& Fields, TIndexOptions Options);
  // ASCII case-insensitive; -1 when none.
  Integer IndexOf(const String& Name) const;
  // Raises "Index '%s' not found".
  TIndexDef* Find(const String& Name) const;
  // After Update: the first index (not an expression index, and with
  // CaseInsensitive one that has ixCaseInsensitive) whose Fields equal
  // Fields (ASCII case ignored), else the first whose Fields begin with
  // them followed by ';'; nullptr when none.
  TIndexDef* GetIndexForFields(const String& Fields, bool CaseInsensitive);
  // GetIndexForFields(Fields, false), or "No index for fields '%s'".
  TIndexDef* FindIndexForFields(const String& Fields);
  // List := the names of the definitions, in order.
  void GetItemNames(TStrings* List) const { GetDefItemNames(this, List); }
  // Asks the dataset to fill the list (once at a time); Updated is then set.
  // Nothing happens while Updated is set: clear it to read them again.
  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  TDataSetBase* DataSet() const { return FDataSet; }

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDataSetBase* FDataSet;
  bool FUpdated = false;
  bool FInternalUpdate = false;
};

}  // namespace tarn
