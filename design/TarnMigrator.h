#pragma once
// TBDE2Tarnwell: converts the dataset components of other data-access
// libraries, found by class name on every open module, into this library's
// TMySQLQuery, TMySQLTable and TMySQLStoredProc, and re-points the data
// sources and lookup fields that used them.
//
// Rules.
// - Foreign components are reached only through their published properties
//   by name ("SQL", "CommandText", "TableName", "Filtered", "Filter",
//   "StoredProcName", "ProcedureName", "UpdateObject", "ModifySQL",
//   "InsertSQL", "DeleteSQL"); a property that is missing or of another kind
//   is not read.
// - Each converted dataset hands its name to its successor and becomes
//   "Die_<name>"; with DeleteSourceComponents it is freed at the end, unless
//   its SQL could not be carried over: such a query stays, renamed, with its
//   update object, so that its text is not lost.
// - Only update objects of the classes "TUpdateSQL" and "TZUpdateSQL" are
//   replaced (by a TMySQLUpdateSQL with their three statements) and freed,
//   each once even when datasets share it; a dataset after the first that
//   shares one gets a TMySQLUpdateSQL of its own with a fresh name. Update
//   objects of other classes stay, with their SQL.
// - Moved persistent fields keep their names.
// - Errors midway (a name clash) raise after the cursor is restored; the
//   pairs made so far remain.
#include <functional>
#include <map>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "framework/classes/Classes.h"
#include "framework/rtl/Sets.h"

namespace tarn {

class TField;

inline constexpr const char* SMigrateNoDatabase = "Database not assigned";
inline constexpr const char* SMigrateDone = "%d dataset descendants processed successfully";
inline constexpr const char* SMigrateDiePrefix = "Die_";

enum TConvertComponent { convBDE, convADO, convDBX, convZeos };
using TConvertComponents = TSet<TConvertComponent>;

struct TDataSetPair {
  TDataSet* OldDataSet = nullptr;
  TMySQLDataSet* NewDataSet = nullptr;
};

// The pairs of one migration, in the order they were made. A reference
// becomes nullptr when its dataset is freed (the migrator clears it).
class TDataSetList {
 public:
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  void Add(const TDataSetPair& Pair) { FItems.push_back(Pair); }
  // The indexed accessors raise EListError out of range.
  const TDataSetPair& GetDataSetPairs(Integer Index) const;
  void SetDataSetPairs(Integer Index, const TDataSetPair& Value);
  TDataSet* GetOldDataSets(Integer Index) const { return GetDataSetPairs(Index).OldDataSet; }
  void SetOldDataSets(Integer Index, TDataSet* Value);
  TMySQLDataSet* GetNewDataSets(Integer Index) const { return GetDataSetPairs(Index).NewDataSet; }
  void SetNewDataSets(Integer Index, TMySQLDataSet* Value);
  // The new dataset paired with Old; nullptr for none (and for nullptr).
  TMySQLDataSet* GetPaired(const TDataSet* Old) const;
  // -1 when Old has no pair (and for nullptr).
  Integer IndexOfOldDataSet(const TDataSet* Old) const;
  void DeletePair(Integer Index);
  // Deletes every pair, the last first.
  void ClearAll();

 private:
  std::vector<TDataSetPair> FItems;
};

// Whether a component belongs to the class looked for (FillComponents).
using TComponentClassTest = std::function<bool(const TComponent*)>;
template <class C>
TComponentClassTest ComponentClass() {
  return [](const TComponent* c) { return dynamic_cast<const C*>(c) != nullptr; };
}

class TBDE2Tarnwell : public TComponent {
 public:
  // In design mode takes the default database of DesignTimeDatabase.
  explicit TBDE2Tarnwell(TComponent* AOwner = nullptr);
  ~TBDE2Tarnwell() override;

  // Converts; raises "Database not assigned" (naming this component)
  // without Database. Shows the count of pairs made in a message box.
  virtual void Migrate();

  TMySQLDatabase* GetDatabase() const { return FDatabase; }
  void SetDatabase(TMySQLDatabase* Value);
  // A published button; it does nothing by itself.
  bool Execute() const { return FExecute; }
  void SetExecute(bool Value) { FExecute = Value; }
  TConvertComponents ConvertComponents() const { return FConvertComponents; }
  void SetConvertComponents(TConvertComponents Value) { FConvertComponents = Value; }
  bool DeleteSourceComponents() const { return FDeleteSourceComponents; }
  void SetDeleteSourceComponents(bool Value) { FDeleteSourceComponents = Value; }

  // Dest takes Source's field name, description, display and lookup
  // settings (the lookup dataset as its paired new dataset when it has
  // one) and its OnChange, OnGetText, OnSetText and OnValidate; Source
  // becomes "Die_<name>" and Dest takes its name. A name clash raises with
  // both fields' names and Dest's attributes unchanged. Nothing happens for
  // nullptr or Source == Dest.
  void AssignFields(TField* Source, TField* Dest);

  // The pairs of the last migration.
  const TDataSetList& DataSets() const { return FDataSets; }

  // ---- the steps of Migrate
  void MigrateTables();
  void MigrateDataSources();
  void MigrateLookupFields();
  // Makes the successor and its pair when DataSet's class is converted.
  void CheckDataSet(TDataSet* DataSet);
  void NewDataSetPair(TMySQLDataSet* New, TDataSet* Old);
  void CreateMySQLDataSet(TMySQLDataSet* New, TDataSet* Old);
  // False when Old is a query whose statement could not be read.
  bool GetNeededSQLs(TMySQLDataSet* New, TDataSet* Old);
  void AssignEvents(TMySQLDataSet* New, TDataSet* Old);
  void MoveFields(TMySQLDataSet* New, TDataSet* Old);
  // Sets New's CachedUpdates to False.
  void GetCachedUpdates(TMySQLDataSet* New);
  void GetNeededUpdateObject(TMySQLDataSet* New, TDataSet* Old);
  void UpdateDesignInfo(TComponent* Old, TComponent* New);
  // Every component of the open modules' roots (owned by a root) that
  // passes Class; nothing for a missing list, class or module service.
  void FillComponents(std::vector<TComponent*>* List, const TComponentClassTest& Class);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Frees the replaced update objects and the sources that need not stay.
  void DeleteSources();
  void Watch(TComponent* AComponent);

  TDataSetList FDataSets;
  TMySQLDatabase* FDatabase = nullptr;
  bool FExecute = false;
  TConvertComponents FConvertComponents{convBDE, convADO, convDBX, convZeos};
  bool FDeleteSourceComponents = true;
  // Of the current migration: replaced update objects (each once, with the
  // successor made for the first dataset that used it), and the sources
  // that stay because their statement was not carried.
  std::vector<TComponent*> FOldUpdateObjects;
  std::map<TComponent*, TMySQLUpdateSQL*> FUpdateSuccessors;
  std::vector<TDataSet*> FKeptSources;
};

// Registers TBDE2Tarnwell with the streaming registry; the design package's
// Register calls it.
void RegisterMigratorClasses();

}  // namespace tarn
