#pragma once
// TMySQLTable: the dataset of one server table. Its cursor is a table cursor
// of the engine (SELECT * FROM the table, with an optional LIMIT/OFFSET and
// an ORDER BY the chosen index). It chooses the index by name or by a field
// list, searches by key values, sets ranges, follows a master dataset
// through MasterSource and MasterFields, and maintains the table: CREATE
// TABLE from its field definitions, index DDL, TRUNCATE, LOCK TABLES.
//
// Connection-use flags of the table: 3 around each maintenance call and the
// existence check, 4 while the field list of a closed table is read, 9 while
// the file name is asked.
#include <memory>
#include <vector>

#include "datasets/TarnDbTables_DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/db/IndexDefs.h"

namespace tarn {

enum TMySQLLockType { mltReadLock, mltWriteLock };
enum TTableEngine {
  teMyISAM, teInnoDB, teMemory, teMerge, teFederated, teArchive, teCSV, teBlackhole, teMRG_MYISAM, teHeap,
  teUnknown,
};

class TMySQLTable : public TMySQLDataSet {
 public:
  explicit TMySQLTable(TComponent* AOwner = nullptr);
  ~TMySQLTable() override;

  // ---- the table
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  // Spelled with a lower-case r in form files.
  bool readOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool DefaultIndex() const { return FDefaultIndex; }
  void SetDefaultIndex(bool Value) { FDefaultIndex = Value; }
  Integer Limit() const { return FLimit; }
  void SetLimit(Integer Value);
  Integer Offset() const { return FOffset; }
  void SetOffset(Integer Value);
  bool ReopenOnIndexChange() const { return FReopenOnIndexChange; }
  void SetReopenOnIndexChange(bool Value);
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  TUpdateMode UpdateMode() const { return FUpdateMode; }
  void SetUpdateMode(TUpdateMode Value) { FUpdateMode = Value; }
  Integer GetTableLevel();
  void SetTableLevel(Integer Value) { FTableLevel = Value; }
  // The cursor's switch that leaves out the re-run of the SELECT after a
  // write; False without a cursor.
  bool GetBatchModify();
  void SetBatchModify(bool Value);
  bool GetExists();
  TTableEngine GetTableEngine();
  String GetFileName();
  String GetLanguageDriverName() const { return String(); }
  void ReOpen();

  // ---- indexes
  TIndexDefs* IndexDefs();
  // The definitions as they stand, without reading them.
  TIndexDefs* IndexDefsList() const { return FIndexDefs.get(); }
  void SetIndexDefs(const TIndexDefs* Value);
  void GetIndexNames(TStrings* List);
  String IndexName() const { return FFieldsIndex ? String() : FIndexName; }
  void SetIndexName(const String& Value) { SetIndex(Value, false); }
  String IndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
  void SetIndexFieldNames(const String& Value) { SetIndex(Value, !Value.empty()); }
  Integer IndexFieldCount() const { return GetIndexFieldCount(); }
  TField* IndexFields(Integer Index) const { return GetIndexField(Index); }
  bool KeyExclusive() const { return GetKeyExclusive(); }
  void SetKeyExclusive(bool Value) { TMySQLDataSet::SetKeyExclusive(Value); }
  Integer KeyFieldCount() const { return GetKeyFieldCount(); }
  void SetKeyFieldCount(Integer Value) { TMySQLDataSet::SetKeyFieldCount(Value); }

  // ---- keys and ranges
  void SetKey() { SetKeyBuffer(kiLookup, true); }
  void EditKey() { SetKeyBuffer(kiLookup, false); }
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void ApplyRange();
  void CancelRange();
  void GotoCurrent(TMySQLTable* Table);

  // ---- master-detail
  TMasterDataLink* MasterLink() const { return FMasterLink.get(); }
  TDataSource* MasterSource() const { return GetDataSource(); }
  void SetMasterSource(TDataSource* Value) { SetDataSource(Value); }
  void SetDataSource(TDataSource* Value);
  const String& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const String& Value) { FMasterLink->SetFieldNames(Value); }
  TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  // ---- maintenance
  void CreateTable();
  void AddIndex(const String& Name, const String& Fields, TIndexOptions Options, const String& DescFields = "");
  void DeleteIndex(const String& Name);
  void EmptyTable();
  void LockTable(TMySQLLockType LockType) { SetTableLock(LockType, true); }
  void UnlockTable() { SetTableLock(mltReadLock, false); }

  // ---- provider support
  String PSGetKeyFields() override;
  String PSGetTableName() override { return FTableName; }
  void PSSetCommandText(const String& CommandText) override;
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) override;
  void PSSetParams(TParams* AParams) override;

  TMySQLEngine* Engine() override;
  void DataEvent(TDataEvent Event, NativeInt Info) override;
  void DefChanged(TObject* Sender) override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;

  // A field description for CREATE TABLE from a field definition's type,
  // size and precision.
  static void EncodeFieldDesc(FLDDesc& Desc, const String& Name, TFieldType DataType, Integer Size,
                              Integer Precision);

 protected:
  void SetInternalPrepared(bool Value) override;
  TNativeDataSet* CreateHandle() override;
  void DestroyHandle() override;
  void DestroyLookupCursor() override;
  TNativeDataSet* GetLookupCursor(const String& KeyFields, bool CaseInsensitive) override;
  void PrepareCursor() override;
  void DoOnNewRecord() override;
  bool GetCanModify() const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TNativeDataSet* GetHandle(const String& IndexName, const String& IndexTag);
  String GetIndexParams(const String& IndexName, bool FieldsIndex);
  void SetIndex(const String& Value, bool FieldsIndex);
  void SetTableLock(TMySQLLockType LockType, bool Lock);
  void MasterChanged(TObject* Sender);
  void MasterDisabled(TObject* Sender);
  void CheckMasterRange();
  // The table descriptor for CREATE TABLE; Fields, Checks and Level hold
  // what it points at.
  void EncodeTableDesc(CRTblDesc& Desc, std::vector<FLDDesc>& Fields, std::vector<VCHKDesc>& Checks,
                       FLDDesc& LevelDesc, String& Level);
  // Runs Body with flag 3 set, cleared also when Body raises.
  template <class F>
  void WithFlag(Integer Flag, F&& Body);
  DBIOpenMode OpenMode() const { return FReadOnly ? dbiREADONLY : dbiREADWRITE; }
  DBIShareMode ShareMode() const { return FExclusive ? dbiOPENEXCL : dbiOPENSHARED; }

  bool FStoreDefs = false;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  // The place the cursor reads the definitions from.
  TIndexDefs* FIndexDefsRef = nullptr;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  bool FDefaultIndex = true;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  String FTableName;
  String FIndexName;
  TNativeDataSet* FLookupHandle = nullptr;
  String FLookupKeyFields;
  Integer FTableLevel = 0;
  bool FLookupCaseIns = false;
  Integer FLimit = -1;
  Integer FOffset = 0;
  bool FReopenOnIndexChange = true;
  String FOldKeyFields;
  TUpdateMode FUpdateMode = upWhereAll;
};

}  // namespace tarn
