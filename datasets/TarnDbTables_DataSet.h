#pragma once
// TMySQLDataSet, the abstract base of the library's datasets: one engine
// cursor handle plugged into the framework's TDataSet. It binds itself to a
// TMySQLDatabase and counts its use of that database's connection through
// its connection-use flags, gets its cursor from the descendant
// (CreateHandle), describes the cursor's columns as field definitions, lays
// out the framework's record buffers over the engine's records, moves
// through the cursor, keeps bookmarks, and reads and writes field values.
//
// Record buffer, in order: the engine record (RecordSizeL bytes), the
// calculated area (CalcFieldsSize), the blob cache (8 bytes per blob field:
// an owned TBytes pointer or 0), TRecInfo (10 bytes: the 1-based record
// number, the update status, the bookmark flag), the bookmark (the engine's
// 8-byte row number).
//
// Connection-use flags: the first one set opens the database and counts one
// use there; clearing the last hands the use back (the database closes at
// no use unless KeepConnection). Flag 0: the cursor is open; 1: prepared;
// 2: a statement executes; the others belong to later components.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/TarnTypes.h"
#include "engine/TarnAccess.h"
#include "framework/db/DataSet.h"
#include "framework/rtl/Persistent.h"

namespace tarn {

class TMySQLDatabase;
class TMySQLDataSet;
class TMySQLSQLUpdateObject;
class TStringList;

using TPostDataEvent = std::function<void(TObject* Sender, bool& Allow)>;

// The per-dataset settings that reach its cursor handle.
class TMySQLDatasetOptions : public TPersistent {
 public:
  explicit TMySQLDatasetOptions(TMySQLDataSet* Owner) : FOwner(Owner) {}

  bool FetchOnDemand() const { return FFetchOnDemand; }
  void SetFetchOnDemand(bool Value);
  // Refused on an open dataset (CheckInactive).
  Integer FetchRows() const { return FFetchRows; }
  void SetFetchRows(Integer Value);
  bool AutoPrepare() const { return FAutoPrepare; }
  void SetAutoPrepare(bool Value);
  bool RefreshDelete() const { return FRefreshDelete; }
  void SetRefreshDelete(bool Value);

  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;

 private:
  // The values into the owner's cursor handle, when it has one.
  void Apply();

  TMySQLDataSet* FOwner;
  bool FAutoPrepare = false;
  bool FFetchOnDemand = false;
  Integer FFetchRows = 25;
  bool FRefreshDelete = true;
};

// The record information behind a record's calculated area and blob cache.
inline constexpr Integer RecInfoSize = 10;

class TMySQLDataSet : public TDataSet {
  // It reads the record buffer's blob cache and puts the cursor back on the
  // active record.
  friend class TMySQLBlobStream;

 public:
  explicit TMySQLDataSet(TComponent* AOwner = nullptr);
  // Closes and releases the cursor (for a plain delete; FreeComponent
  // closes in BeforeDestruction, where the overrides still run).
  ~TMySQLDataSet() override;
  void BeforeDestruction() override;

  // ---- database and connection use
  TMySQLDatabase* Database() const { return FDatabase; }
  void SetDatabase(TMySQLDatabase* Value);
  // The database's connection handle, connecting it first; nullptr without
  // a database.
  TNativeConnect* GetDBHandle();
  // The engine of the database (nullptr without one).
  virtual TMySQLEngine* Engine();
  // The cursor handle; nullptr while the dataset has none.
  TNativeDataSet* Handle() const { return FHandle; }
  bool GetUtf8Used() const;
  // -1 while loading; the database's last insert id.
  Int64 GetLastInsertID();
  // The DatabaseName of every database in the process, sorted.
  static void GetDatabaseNames(TStrings* List);
  bool GetStoreActive() const override;
  // The flag's previous state; see the class comment.
  virtual bool SetDBFlag(Integer Flag, bool Value);
  bool DBFlag(Integer Flag) const { return Flag >= 0 && Flag < 16 && (FDBFlags & (1u << Flag)) != 0; }
  uint16_t DBFlags() const { return FDBFlags; }

  // ---- options
  TMySQLDatasetOptions* Options() const { return FOptions.get(); }
  virtual void SetOptions(const TMySQLDatasetOptions* Value);
  // Whether the cursor may honour FetchOnDemand (read its rows in blocks on
  // a connection of its own).
  virtual bool CanFetchOnDemand() const { return true; }
  bool CacheBlobs() const { return FCacheBlobs; }
  void SetCacheBlobs(bool Value) { FCacheBlobs = Value; }
  bool AutoRefresh() const { return FAutoRefresh; }
  void SetAutoRefresh(bool Value);
  bool AllowSequenced() const { return FAllowSequenced; }
  void SetAllowSequenced(bool Value) { FAllowSequenced = Value; }

  // ---- preparing and result sets
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }
  bool Prepared() const { return FPrepared; }
  void SetPrepare(bool Value) { SetPrepared(Value); }
  Integer StatementID() const { return FStatementId; }
  // Which non-empty result set of a multi-result statement is used
  // (0-based); a change re-opens an open dataset, a negative value only
  // closes it.
  Integer MultiResultsetNo() const { return FMultiResultsetNo; }
  void SetMultiResultsetNo(Integer Value);
  Integer GetAvailableResultsetCount() const;
  // Unprepares and releases the cursor: closed without a handle afterwards.
  virtual void Disconnect();
  void Reopen();

  // ---- fetching
  // A fetch-on-demand result: every remaining row, or the next block.
  void FetchAll();
  void FetchNext();
  // The MySQL column type code of result column FieldNo; 0 without a handle.
  Word GetFieldType(Integer FieldNo);

  // ---- local sort of the rows held
  // Comma-separated column names, each optionally followed by DESC or ASC
  // (a name may be double-quoted); empty removes the order. Kept across
  // opens: every open sorts again. Unknown names raise.
  const String& SortFieldNames() const { return FSortFieldNames; }
  void SetSortFieldNames(const String& Value);
  // Sorts an open dataset's rows once (SortFieldNames is left as it is),
  // staying on the current row when the rows have a unique key; nothing
  // while closed.
  void SortBy(const String& FieldNames);
  // When assigned, decides the order of two rows' values for each sort
  // column (Swap receives the result, negative, 0 or positive).
  TCompareDataEvent OnCompare;

  // ---- record layout
  Word GetRecordSize() override;
  Integer GetRecordSizeL() const { return FRecordSize; }
  Integer RecordSizeL() const { return FRecordSize; }
  // The blob cache entry of Field in Buffer (empty when none is held).
  TBytes GetBlobData(TField* Field, TRecordBuffer Buffer) const;
  // Only for the active buffer, and only with CacheBlobs.
  void SetBlobData(TField* Field, TRecordBuffer Buffer, const TBytes& Value);

  // ---- field values
  bool GetFieldData(TField* Field, void* Buffer) override;
  bool GetFieldData(Integer FieldNo, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  Integer GetBlobFieldData(Integer FieldNo, TBytes& Buffer) override;
  void CloseBlob(TField* Field) override;
  // A browsed record's unmodified blob, without CacheBlobs: read from the
  // cursor as the read stream reads it, without making one.
  bool GetBlobValue(TField* Field, String& Value) override;
  // A TMySQLBlobStream on Field; a field that is not a blob field raises
  // EInvalidCast.
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;

  // ---- editing, refresh and filters
  // Every post and delete reaches the server at once, through the cursor's
  // write-back or through the update object; the cached-update calls keep
  // the framework's shape but hold no queue.
  //
  // The object that writes this dataset's rows in place of the cursor (not
  // owned; see TMySQLSQLUpdateObject for the binding rules).
  TMySQLSQLUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TMySQLSQLUpdateObject* Value);
  // OnUpdateRecord assigned or an update object set: editable whatever the
  // cursor's open mode.
  bool ForceUpdateCallback() const { return static_cast<bool>(OnUpdateRecord) || FUpdateObject != nullptr; }
  TUpdateMode UpdateMode() const { return FUpdateMode; }
  void SetUpdateMode(TUpdateMode Value);
  // Re-reads the current record from the server; false when there was none
  // to read. Needs a primary or unique key.
  bool RefreshRecord();

  // Cached updates: no write is deferred. The mode makes OldValue, NewValue
  // and CurValue available; UpdatesPending is always false.
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value);
  void ApplyUpdates();
  void CommitUpdates();
  void CancelUpdates();
  void RevertRecord();
  bool UpdatesPending();
  TUpdateRecordTypes UpdateRecordTypes();
  void SetUpdateRecordTypes(TUpdateRecordTypes Value);
  TUpdateStatus UpdateStatus() override;
  Variant GetStateFieldValue(TDataSetState AState, TField* Field) override;
  void SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) override;

  // Filters: the Filter text and OnFilterRecord become record filters of
  // the cursor (the text through the framework's expression parser).
  void SetFiltered(bool Value) override;
  void SetFilterText(const String& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;

  // Provider support.
  String PSGetQuoteChar() override { return "`"; }
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  bool PSInTransaction() override;
  bool PSIsSQLBased() override;
  bool PSIsSQLSupported() override { return true; }
  std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) override;
  void PSReset() override;
  Integer PSExecuteStatement(const String& SQL, TParams* Params) override;
  Integer PSExecuteStatement(const String& SQL, TParams* Params, TDataSet*& ResultSet) override;

  // A veto clears Allow: the write is skipped without an error.
  TPostDataEvent OnPosting, OnInserting, OnDeleting;
  TDataSetNotifyEvent BeforeRefreshRecord, AfterRefreshRecord;
  // Stored, never called (nothing is deferred); OnUpdateRecord makes the
  // dataset editable.
  TUpdateRecordEvent OnUpdateRecord;
  TUpdateErrorEvent OnUpdateError;
  // Handed to the cursor before each write.
  TGetSQLFldNameEvent OnGetSQLFldName;
  TCheckSQLFieldEvent OnCheckSQLField;

 protected:
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalDelete() override;
  bool AllowPostData();
  bool AllowInsertData();
  bool AllowDeleteData();
  // Raises "Not in cached update mode" without CachedUpdates.
  void CheckCachedUpdateMode() const;
  void AllocCachedUpdateBuffers(bool Allocate);
  Word ProcessUpdates(DBIDelayedUpdCmd Command);
  // The record as the cursor holds it (the value before the edit is
  // posted); valid until the cached-update buffers go. nullptr when none.
  TRecordBuffer GetOldRecord();
  // The record filter callback of OnFilterRecord: 1 accepts the record.
  Word RecordFilter(Pointer RecBuf, Integer RecNo);
  // The parent whose scrolling re-reads this dataset (none by default).
  TMySQLDataSet* FParentDataSet = nullptr;

 private:
  void FreeOldBuffer();
  void WriteCallbackSetup();
  std::function<void()> WriteCallback();
  // Runs Write; a failure after a write the server carried out (the
  // cursor's FWriteKept) is kept for the framework to raise once the post
  // or delete has finished, any other raises.
  void KeptWrite(const std::function<void()>& Write);
  // The filters made at open, activated when Filtered.
  void OpenFilters();
  void CloseFilters();
  void SetFilterData(const String& Text, TFilterOptions Options);
  void SetFilterHandle(hDBIFilter& Filter, hDBIFilter Value);
  hDBIFilter CreateExprFilter(const String& Text, TFilterOptions Options, Word Priority);
  hDBIFilter CreateFuncFilter(Word Priority);
  void ActivateFilters();
  void DeactivateFilters();
  void CheckParentScroll();

  TMySQLSQLUpdateObject* FUpdateObject = nullptr;
  TRecordBuffer FOldBuffer = nullptr;
  TUpdateMode FUpdateMode = upWhereAll;
  bool FCachedUpdates = false;
  std::unique_ptr<DELAYUPDCbDesc> FUpdateCBBuf;
  hDBIFilter FExprFilter = nullptr;
  hDBIFilter FFuncFilter = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  // The bookmark of the parent's record this dataset was last read for.
  TBookmark FLastParentPos;

 public:
  // ---- navigation
  bool BookmarkValid(const TBookmark& Bookmark) override;
  Integer CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  void SetRecNo(Integer Value) override;
  void SetBlockReadSize(Integer Value) override;
  void BlockReadNext() override;
  void DataEvent(TDataEvent Event, NativeInt Info) override;
  // Posts a pending insert or edit.
  void FlushBuffers() override;

  // ---- indexes, keys, ranges and locate
  // The key buffers: the search key, the range being set, the range in
  // force on the cursor, and the copy taken when key editing begins.
  enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
  static constexpr Integer KeyIndexCount = 6;
  // A key buffer is one block: this packed 6-byte header, then a record
  // image of RecordSizeL bytes in the engine's record form. The image holds
  // no owning pointer (a written blob is an id into the cursor's table, and
  // the blob cache lies beyond the engine record), so blocks are copied
  // and compared byte by byte.
#pragma pack(push, 1)
  struct TKeyBuffer {
    bool Modified;      // a value was set
    bool Exclusive;     // the bound itself is excluded
    int32_t FieldCount; // how many leading key fields count
  };
#pragma pack(pop)
  static_assert(sizeof(TKeyBuffer) == 6);
  static constexpr Integer KeyHeaderSize = 6;
  using PKeyBuffer = uint8_t*;

  bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override;
  bool GetIsIndexField(const TField* Field) const override;
  // Key editing ends through Post (the values stay) or Cancel (the key
  // buffer returns to what it held before).
  void Post() override;
  void Cancel() override;

  PKeyBuffer GetKeyBuffer(TKeyIndex KeyIndex) const { return FKeyBuffers[KeyIndex].get(); }
  // The header of a key buffer, read and written through memcpy.
  static TKeyBuffer KeyHeader(const uint8_t* Buffer);
  static void SetKeyHeader(uint8_t* Buffer, const TKeyBuffer& Header);
  Integer GetIndexFieldCount() const { return FIndexFieldCount; }
  // The current index is an expression index (it has no field list).
  bool ExpIndex() const { return FExpIndex; }
  // The bytes of a key extracted for the current index.
  Cardinal KeySize() const { return FKeySize; }
  Integer GetIndexFieldNumber(Integer Index) const;
  TField* GetIndexField(Integer Index) const;
  void SetIndexField(Integer Index, TField* Value);

 protected:
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  PKeyBuffer InitKeyBuffer(PKeyBuffer Buffer);
  // Enters dsSetKey on the key buffer of KeyIndex (cleared with Clear).
  void SetKeyBuffer(TKeyIndex KeyIndex, bool Clear);
  void PostKeyBuffer(bool Commit);
  void CheckSetKeyMode() const;
  bool GetKeyExclusive() const;
  void SetKeyExclusive(bool Value);
  Integer GetKeyFieldCount() const;
  void SetKeyFieldCount(Integer Value);
  // The key buffer of KeyIndex holds Values for the first key fields.
  void SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values);
  void GetIndexInfo();
  void SwitchToIndex(const String& IndexName, const String& TagName);
  // True when a new range went to the cursor.
  bool SetCursorRange();
  bool ResetCursorRange();
  // Start and end of the range both take the master fields' values.
  void SetLinkRanges(const std::vector<TField*>& MasterFields);
  virtual bool LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                            bool SyncCursor);
  // 0 when found, else the engine's status.
  Word LocateFilteredRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                            bool SyncCursor);
  virtual TNativeDataSet* GetLookupCursor(const String& /*KeyFields*/, bool /*CaseInsensitive*/) { return nullptr; }
  virtual void DestroyLookupCursor() {}
  // The current index's state, cleared at close and at an index switch.
  void ClearIndexInfo();
  // The text of Value as the server sends it for Field's column, which the
  // stored rows are searched with.
  String FindRowsText(const TField* Field, const Variant& Value);
  // Field definitions from descriptor DescNo on (recursive for objects).
  void AddFieldDesc(const std::vector<FLDDesc>& Descs, Integer& DescNo, Integer& FieldID,
                    const std::vector<bool>& RequiredFields, TFieldDefs* Defs);

  std::array<std::unique_ptr<uint8_t[]>, KeyIndexCount> FKeyBuffers;
  PKeyBuffer FKeyBuffer = nullptr;
  Integer FIndexFieldCount = 0;
  std::array<Word, DBIMAXFLDSINKEY> FIndexFieldMap{};
  Cardinal FKeySize = 0;
  bool FExpIndex = false;
  bool FCaseInsIndex = false;

 public:
  // ---- calculated fields
  void RefreshInternalCalcFields(TRecordBuffer Buffer) override;
  void InternalCalculateFields(TRecordBuffer Buffer);

 protected:
  // ---- slots of the descendants
  virtual void SetInternalPrepared(bool Value);
  // A new cursor handle with its result, or nullptr when the statement
  // gave none (a descendant may keep a statement handle in FHandle then).
  virtual TNativeDataSet* CreateHandle() = 0;
  virtual void DestroyHandle();
  virtual void PrepareCursor() {}

  void SetPrepared(bool Value);
  // 0: true; 0x2902: false (repeat the open); else raises through TDbiError.
  bool CheckOpen(Word Status);
  // Hands one use back to Database.
  void CloseDatabase(TMySQLDatabase* Database);
  // "(%s) property Database is not set!" without a database.
  void CheckDatabase() const;

  // ---- the framework's protocol
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInitFieldDefs() override;
  TRecordBuffer AllocRecBuf() override;
  void FreeRecBuf(TRecordBuffer& Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  Integer GetRecordCount() override;
  Integer GetRecNo() override;
  bool IsSequenced() override;
  bool FindRecord(bool Restart, bool GoForward) override;
  void InternalRefresh() override;
  bool GetCanModify() const override { return FCanModify || ForceUpdateCallback(); }

  // The record a field reads or writes in the current state; false without.
  bool GetActiveRecBuf(TRecordBuffer& RecBuf);
  void InitBufferPointers(bool ReadProps);
  void ClearBlobCache(TRecordBuffer Buffer);
  void CalculatingInternalCalcFields();
  // The same for the row the cursor stands on alone.
  void CalculatingCurrentInternalCalcFields();
  // A non-zero engine status raised through Check.
  void CheckStatus(Word Status);
  // The definitions were made otherwise than from the cursor's columns.
  void ForgetFieldSource() { FFieldSource.Valid = false; }

  TNativeDataSet* FHandle = nullptr;
  RECProps FRecProps;
  bool FCanModify = false;
  bool FCacheBlobs = false;
  bool FPrepared = false;
  Integer FStatementId = 0;
  Integer FMultiResultsetNo = 0;

 private:
  // TRecInfo of a buffer, read and written through memcpy.
  Int64 RecNumber(TRecordBuffer Buffer) const;
  void SetRecInfo(TRecordBuffer Buffer, Int64 Number, Byte Status, TBookmarkFlag Flag);
  void FreeBlockBuffer();
  bool CanBlockRead() const;
  // Marks the large-integer fields of unsigned columns.
  void MarkUnsignedFields();
  TBytes* BlobEntry(TRecordBuffer Buffer, Integer Index) const;

  // Gives the cursor the current OnCompare (also an empty one, so that a
  // handler taken away no longer decides) and sorts by FieldNames.
  void SortCursor(const String& FieldNames);

  TMySQLDatabase* FDatabase = nullptr;
  String FSortFieldNames;
  uint16_t FDBFlags = 0;
  std::unique_ptr<TMySQLDatasetOptions> FOptions;
  bool FAutoRefresh = false;
  bool FAllowSequenced = true;
  std::array<uint8_t, 8> FSetToRecBookm{};
  Integer FRecordSize = 0;
  Integer FBlobCacheOfs = 0;
  Integer FRecInfoOfs = 0;
  Integer FBookmarkOfs = 0;
  Integer FRecBufSize = 0;
  std::vector<bool> FUnsignedColumns;  // by FieldNo
  // What the field definitions were last made from: a re-open whose result
  // gives the same keeps them, and the default fields made for them, which
  // wait detached (still owned by this dataset) while it is closed.
  struct TFieldSource {
    std::vector<FLDDesc> Descs;
    std::vector<bool> Required;
    bool Utf8 = false;
    bool Valid = false;
  } FFieldSource;
  std::vector<TField*> FKeptFields;
  void ReadFieldSource(std::vector<FLDDesc>& Descs, std::vector<bool>& Required);
  bool SameFieldSource();
  bool KeepFieldsOnClose();
  void FreeKeptFields();
  // Block reading.
  std::vector<uint8_t> FBlockReadBuf;
  Integer FBlockBufSize = 0;
  Integer FBlockBufCount = 0;
  Integer FBlockBufOfs = 0;
  Integer FBlockReadCount = 0;
};

}  // namespace tarn
