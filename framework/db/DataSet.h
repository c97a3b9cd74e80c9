#pragma once
// TDataSet: the dataset machinery. A descendant supplies a cursor over some
// rows (through the Internal... and record-buffer calls below); TDataSet
// keeps a ring of record buffers over that cursor, moves through it, runs
// the editing flows with their events, computes calculated and lookup
// fields, keeps filters and bookmarks, and tells its data sources (and so
// its data links) what happened. It is a template-method class: the public
// calls are the framework's flows, and each flow calls the virtual steps in
// a fixed order that descendants rely on.
//
// The ring. BufferCount record buffers (at least 1; data links may ask for
// more) plus one spare, all made by the descendant's AllocRecBuf and freed
// by its FreeRecBuf. RecordCount of them hold records, ActiveRecord indexes
// the current one (ActiveBuffer). The spare, TempBuffer, is the buffer a
// fetch goes into before it joins the ring.
//   - Moving forward past the last held record fetches gmNext into the spare;
//     when the ring is full the first buffer leaves the front and the new
//     record joins at the end. Moving back before the first fetches gmPrior
//     into the front, the last buffer leaving when the ring is full.
//   - Bof / Eof are set when a fetch at that end answers grBOF / grEOF (and
//     both when the dataset is empty).
//   - First and Last rebuild the ring from InternalFirst / InternalLast.
//   - MoveBy(n) returns how far it moved and sends one scroll data event
//     (deDataSetScroll with the number of places the buffers shifted, or
//     deDataSetChange when the ring changed size).
//   - The cursor is not always on the active record: CursorPosChanged
//     forgets where it is, UpdateCursorPos puts it back on the active record
//     by the record's bookmark flag (bfCurrent, bfInserted: its bookmark;
//     bfBOF: InternalFirst; bfEOF: InternalLast).
//   - Resync(modes) re-reads the ring around the cursor's current record:
//     with rmExact a current record that cannot be read again (gmCurrent)
//     raises "Record not found"; without it a vanished record is replaced by
//     the next one, else the prior one, else the dataset shows empty. With
//     rmCenter the current record is placed in the middle of the ring,
//     otherwise at the active record's old place. Refresh runs
//     InternalRefresh and then Resync([]).
//
// Opening (SetActive(true) / Open): BeforeOpen; OpenCursor(false), which
// calls InternalOpen (OpenCursor(true) calls only InternalInitFieldDefs:
// FieldDefs.Update on a closed dataset uses it, followed by CloseCursor);
// the ring is sized by SetBufListSize through AllocRecBuf; InternalFirst and
// gmNext fetches fill it; the state becomes dsBrowse (data links learn it
// from deUpdateState, and see the records already there); AfterOpen;
// AfterScroll when there is a record. An exception undoes the open.
// InternalOpen runs in state dsInactive, so Active is false inside it.
// Closing: BeforeClose; state dsInactive; CloseCursor, which frees the ring
// (FreeRecBuf for each buffer, while the fields are still bound) and then
// calls InternalClose; AfterClose.
//
// Editing (each raises before changing anything when the dataset cannot
// change):
//   Edit:    BeforeEdit, InternalEdit through CheckOperation, state dsEdit,
//            deRecordChange, AfterEdit (an empty dataset inserts instead).
//   Insert / Append: BeforeInsert, BeforeScroll, InternalInsert, InitRecord
//            on the new buffer, state dsInsert, OnNewRecord, AfterInsert,
//            AfterScroll. Insert puts the new buffer at the active place and
//            gives it the bookmark of the record it was inserted before
//            (bfBOF in an empty dataset); Append starts a fresh ring at the
//            end (bfEOF) with the last records before it.
//   Post:    deUpdateRecord, then in dsEdit/dsInsert deCheckBrowseMode,
//            BeforePost, InternalPost through CheckOperation, field buffers
//            freed, state dsBrowse, Resync([]), AfterPost. In other states
//            only deUpdateRecord (a descendant finishes dsSetKey itself).
//   Cancel:  in dsEdit/dsInsert deCheckBrowseMode, BeforeCancel,
//            UpdateCursorPos, InternalCancel, state dsBrowse, Resync([]),
//            AfterCancel.
//   Delete:  dsInsert or dsSetKey: Cancel. Else BeforeDelete, BeforeScroll,
//            InternalDelete through CheckOperation, state dsBrowse,
//            Resync([]), AfterDelete, AfterScroll.
//   Scroll:  BeforeScroll, move, AfterScroll.
//   InsertRecord / AppendRecord (Values): BeforeInsert, BeforeScroll,
//            InitRecord on a new buffer at the active place, state dsInsert,
//            OnNewRecord, AfterInsert, Values assigned to Fields in order,
//            BeforePost, InternalAddRecord(buffer, Append) (no InternalPost:
//            no required-field check), field buffers freed, state dsBrowse,
//            Resync([]), AfterPost, AfterScroll. InsertRecord first puts the
//            cursor on the active record. Links hear one change at the end.
//            An exception takes the new buffer out of the ring again and
//            leaves the dataset browsing.
// CheckOperation(Operation, ErrorEvent) puts the cursor on the active
// record and runs the operation; an EDatabaseError goes to the event (when
// set), whose TDataAction decides: daFail raises it again, daAbort raises
// the silent EAbort, daRetry runs the operation again.
// A descendant that vetoes a write simply returns from InternalPost: the
// Resync([]) that follows shows the stored record again. One whose write
// was done but whose aftermath failed hands that failure to KeepDoneError
// and returns: Post, Delete and InsertRecord / AppendRecord finish as after
// a success and raise it last, never through the error events, so that
// nothing repeats the write.
//
// States. SetState changes the persistent state (and sends deUpdateState).
// SetTempState switches to a state for one piece of work (dsCalcFields while
// calculated fields are computed, dsFilter while a record filter runs, ...)
// and returns the state to restore; RestoreState restores it. TTempState
// does both around a scope, so an exception restores the state too. Data
// events raised in a temporary state do not reach the data links.
//
// Record buffers are the descendant's; TDataSet knows only their count and
// the calls it makes on them. Calculated and lookup fields live in a
// calculated area of CalcFieldsSize bytes: BindFields gives each such field
// the Offset of its place there (one null-flag byte, then DataSize bytes)
// and FieldNo -1; each blob field gets the Offset of its blob-cache entry
// (0, 1, ... BlobFieldCount - 1); data fields get the FieldNo of their
// definition. InternalCalcFields() tells whether any field is internally
// calculated (fkInternalCalc or a definition marked so).
//
// Controls. DisableControls / EnableControls count: while disabled no data
// event reaches the data sources; enabling sends deUpdateState when the
// state changed meanwhile and deDataSetChange (or deLayoutChange) so that
// links catch up.
//
// Lifetime: a descendant's FreeRecBuf cannot run in ~TDataSet, so free an
// open dataset with FreeComponent (BeforeDestruction closes it) or close it
// in the descendant's destructor.
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "framework/db/DataSetBase.h"
#include "framework/db/DBConsts.h"
#include "framework/db/FieldDefs.h"
#include "framework/db/Fields.h"
#include "framework/db/FilterParser.h"
#include "framework/db/IndexDefs.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TDataSet;
class TDataSource;
class TDataLink;
class TIndexDef;
class TIndexDefs;
class TParams;
class TStrings;

// ---- enumerations (their ordinals are stored in record buffers) ----------
enum TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };
using TUpdateStatusSet = TSet<TUpdateStatus>;
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TDataAction { daFail, daAbort, daRetry };
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TResyncMode { rmExact, rmCenter };
using TResyncModes = TSet<TResyncMode>;
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateRecordType { rtModified, rtInserted, rtDeleted, rtUnmodified };
using TUpdateRecordTypes = TSet<TUpdateRecordType>;
enum TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

// A record buffer: an opaque block made by the dataset's AllocRecBuf.
using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize bytes naming a record; empty means none.
using TBookmark = TBytes;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;
// The cached-update events: one deferred write, and its failure.
using TUpdateRecordEvent = std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;
using TUpdateErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

// The error a provider reports for one failed update.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(String Message, String Context, Integer ErrCode, Integer PrevError,
               std::exception_ptr OriginalException);
  const String& Context() const { return FContext; }
  Integer ErrorCode() const { return FErrorCode; }
  Integer PreviousError() const { return FPreviousError; }
  std::exception_ptr OriginalException() const { return FOriginalException; }

 private:
  String FContext;
  Integer FErrorCode;
  Integer FPreviousError;
  std::exception_ptr FOriginalException;
};

// The table name after the first FROM of an SQL text (outside strings and
// comments), its quotes (` " [ ]) removed; '' when there is none.
String GetTableNameFromSQL(const String& SQL);

// A new list (without a dataset) with copies of the definitions of
// IndexDefs that have one of IndexTypes; all of them for an empty set.
std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs* IndexDefs, TIndexOptions IndexTypes);

// The index that the ORDER BY of an SQL text describes (its last one
// outside strings, comments and parentheses): a new definition whose Fields are the
// ordering columns (';'-separated, unquoted, without their table), those
// marked DESC also in DescFields. A column given by number names the
// DataSet's field at that position. nullptr without an ORDER BY, or when an
// item is not a column (an expression, a number without its field).
std::unique_ptr<TIndexDef> GetIndexForOrderBy(const String& SQL, const TDataSet* DataSet);

class TDataSet : public TDataSetBase {
 public:
  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;
  // Closes the dataset (its overrides are still reachable here).
  void BeforeDestruction() override;

  // ---- opening and closing
  bool Active() const override { return FState != dsInactive; }
  // While the dataset's own properties are being read from a stream the
  // value is kept and applied by Loaded (at design time a failing open is
  // handed to InternalHandleException there instead of raising).
  void SetActive(bool Value);
  // Whether a form file keeps Active (the stored rule of the property);
  // the default keeps it whenever the dataset is open.
  virtual bool GetStoreActive() const { return Active(); }
  void Loaded() override;
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Raise SDataSetClosed / SDataSetOpen naming the dataset.
  void CheckActive() const;
  void CheckInactive() const;
  // Fills FieldDefs: InternalInitFieldDefs on an open cursor, else through
  // OpenCursor(true) / CloseCursor.
  void InitFieldDefs() override;
  // Makes a field for every definition (owned by the dataset); frees the
  // fields when they were made so (DefaultFields), never persistent ones.
  void CreateFields();
  void DestroyFields();
  // Raises SFieldTypeMismatch when Field cannot hold FieldDef's values.
  void CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef) const;
  // Binds (or unbinds) every field to this dataset's record layout.
  void BindFields(bool Binding);
  // The dataset had no fields when it was opened: they come from the
  // definitions and go at the close.
  bool DefaultFields() const { return FDefaultFields; }
  // The FieldNo of the first field definition.
  Integer FieldNoOfs() const { return 1; }
  // Object fields as parents of their children (ObjectView) and arrays
  // whose elements may be missing (SparseArrays): settings a descendant
  // reads when it describes its fields; changed only while closed.
  bool ObjectView() const { return FObjectView; }
  void SetObjectView(bool Value);
  bool SparseArrays() const { return FSparseArrays; }
  void SetSparseArrays(bool Value);

  // ---- state
  void SetState(TDataSetState Value);
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

  // ---- navigation
  void First();
  void Last();
  void Next();
  void Prior();
  Integer MoveBy(Integer Distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const;
  void Resync(TResyncModes Mode);
  void Refresh();
  void CheckBrowseMode();
  // Writes what the buffers hold that the store does not have yet; the
  // default holds nothing back.
  virtual void FlushBuffers() {}
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }
  // RecordCount and RecNo through the descendant; -1 when unknown.
  Integer RecordCount() { return GetRecordCount(); }
  Integer RecNo() { return GetRecNo(); }
  // Goes to the record of that 1-based number; the default does nothing.
  virtual void SetRecNo(Integer /*Value*/) {}
  bool Found() const { return FFound; }
  void SetFound(bool Value) { FFound = Value; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }

  // ---- bookmarks
  Integer BookmarkSize() const { return FBookmarkSize; }
  void SetBookmarkSize(Integer Value) { FBookmarkSize = Value; }
  // The active record's bookmark; empty for none (empty dataset, a record
  // being inserted).
  TBookmark GetBookmark();
  // Goes to the record: BeforeScroll, InternalGotoBookmark,
  // Resync([rmExact, rmCenter]), AfterScroll.
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  // <0, 0, >0; empty bookmarks: both 0, only the second -1, only the first 1.
  virtual Integer CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);

  // ---- buffers
  Integer BufferCount() const { return FBufferCount; }
  Integer ActiveRecord() const { return FActiveRecord; }
  Integer BufferRecordCount() const { return FRecordCount; }
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  TRecordBuffer TempBuffer() const;
  TRecordBuffer Buffers(Integer Index) const { return FBuffers[static_cast<size_t>(Index)]; }

  // ---- editing
  bool CanModify() const override { return GetCanModify(); }
  void Edit();
  void Insert();
  void Append();
  // A new record with Values (Fields()[i] := Values[i]; Null clears),
  // written through InternalAddRecord without an editing state in between.
  void InsertRecord(const std::vector<Variant>& Values);
  void AppendRecord(const std::vector<Variant>& Values);
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Sends deUpdateRecord so that links write pending edits.
  void UpdateRecord();
  virtual TUpdateStatus UpdateStatus();
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);

  // ---- field values
  using TDataSetBase::GetFieldData;
  using TDataSetBase::SetFieldData;
  // A data field's value by its FieldNo; the default has none.
  virtual bool GetFieldData(Integer FieldNo, void* Buffer);
  Variant GetStateFieldValue(TDataSetState AState, TField* Field) override;
  void SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) override;
  // The values of the named fields: one Variant, or an array for several.
  Variant FieldValues(const String& FieldNames);
  void SetFieldValues(const String& FieldNames, const Variant& Value);
  void DataEvent(TDataEvent Event, NativeInt Info) override;

  // ---- calculated and lookup fields
  Integer CalcFieldsSize() const { return FCalcFieldsSize; }
  Integer BlobFieldCount() const { return FBlobFieldCount; }
  bool InternalCalcFields() const { return FInternalCalcFields; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }
  // Computes Buffer's calculated fields in state dsCalcFields.
  virtual void GetCalcFields(TRecordBuffer Buffer);
  // Clears the calculated area (not in dsInternalCalc), computes lookup
  // fields, then OnCalcFields; CalcBuffer is Buffer meanwhile.
  virtual void CalculateFields(TRecordBuffer Buffer);
  virtual void RefreshInternalCalcFields(TRecordBuffer Buffer);

  // ---- filters. The setters store the value; a descendant applies it to
  // its cursor (and shows the first record) in its overrides.
  const String& Filter() const { return FFilterText; }
  virtual void SetFilterText(const String& Value);
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value);

  // ---- searching (the defaults find nothing)
  virtual bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  virtual Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields);

  // ---- block reading: while BlockReadSize > 0 the state is dsBlockRead and
  // Next calls BlockReadNext instead of moving the ring.
  Integer BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(Integer Value);
  virtual void BlockReadNext();

  // ---- controls and links
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // The data source of a master this dataset is linked to; nullptr.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether ADataSource leads back to this dataset through masters.
  bool IsLinkedTo(TDataSource* ADataSource) const;
  // Master and detail fields of a link; the default lists none.
  virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  // The object field this dataset is nested in; may be nullptr (and
  // becomes nullptr when that field is freed).
  TDataSetField* DataSetField() const { return FDataSetField; }
  void SetDataSetField(TDataSetField* Value);
  // Recomputes BufferCount from the data links (at least 1) while open.
  void UpdateBufferCount();

  // ---- provider support: the defaults of a dataset without SQL
  virtual String PSGetQuoteChar() { return "\""; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*Commit*/) {}
  virtual bool PSInTransaction() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual void PSGetAttributes(TStrings* /*List*/) {}
  // For an EDatabaseError: an EUpdateError with its message and Prev's
  // error code; nullptr for other exceptions.
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);
  virtual void PSReset() {}
  virtual bool PSUpdateRecord(TUpdateKind /*UpdateKind*/, TDataSet* /*Delta*/) { return false; }
  virtual Integer PSExecuteStatement(const String& /*SQL*/, TParams* /*Params*/) { return 0; }
  // ResultSet becomes the caller's; the default gives none.
  virtual Integer PSExecuteStatement(const String& SQL, TParams* Params, TDataSet*& ResultSet);
  virtual void PSExecute() {}
  // The names of the key fields, ';'-separated: the fields with pfInKey.
  virtual String PSGetKeyFields();
  virtual String PSGetTableName() { return String(); }
  virtual void PSSetCommandText(const String& /*CommandText*/) {}
  // The order of the rows as a new index definition; none by default.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  // The index definitions of those types as a new list; none by default.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions /*IndexTypes*/) { return nullptr; }
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(TParams* /*AParams*/) {}

  // ---- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  friend class TDataSource;
  friend class TDataLink;

  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- what a descendant supplies
  virtual TRecordBuffer AllocRecBuf() = 0;
  virtual void FreeRecBuf(TRecordBuffer& Buffer) = 0;
  virtual Word GetRecordSize() { return 0; }
  // Fetches the current, next or prior record into Buffer; with DoCheck an
  // error raises instead of answering grError.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  // The framework's part: InternalInitRecord, ClearCalcFields.
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer /*Buffer*/) {}
  virtual bool GetCurrentRecord(TRecordBuffer /*Buffer*/) { return false; }
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalGotoBookmark(const void* Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Hands the current exception to ApplicationHandleException when set
  // (framework/classes/Classes.h); otherwise it is dropped.
  virtual void InternalHandleException();
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual Integer GetRecordCount() { return -1; }
  virtual Integer GetRecNo() { return -1; }
  virtual bool IsSequenced() { return false; }
  virtual bool FindRecord(bool /*Restart*/, bool /*GoForward*/) { return false; }
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() const { return true; }
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalAddRecord(TRecordBuffer /*Buffer*/, bool /*Append*/) {}
  virtual void InternalPost();
  virtual void InternalDelete() {}
  virtual void InternalCancel() {}
  virtual void DoOnNewRecord();

  // ---- framework helpers for descendants
  // Inside InternalPost, InternalDelete or InternalAddRecord: the operation
  // was done, and E is raised once it has finished.
  void KeepDoneError(std::exception_ptr E) { FDoneError = std::move(E); }
  void DoBeforeScroll();
  void DoAfterScroll();
  // Resizes the buffer list to Value buffers (AllocRecBuf / FreeRecBuf).
  void SetBufListSize(Integer Value);
  void SetBufferCount(Integer Value);
  // Empties the ring (the buffers stay allocated).
  void ClearBuffers();
  // Ends the field edits of the record: every blob field written since
  // the record was read is closed (CloseBlob) and no longer Modified.
  virtual void FreeFieldBuffers();
  void CheckCanModify() const;

 private:
  friend class TTempState;
  // Puts the cursor on buffer Index (see UpdateCursorPos).
  void SetCurrentRecord(Integer Index);
  // One fetch at an end of the ring; true when a record came.
  bool GetNextRecord();
  bool GetPriorRecord();
  // Fill the ring forward / backward as far as it goes; records fetched.
  Integer GetNextRecords();
  Integer GetPriorRecords();
  // The ring holds one record: buffer 0, active.
  void ActivateBuffers();
  // Moves buffer From to position To, shifting the ones between.
  void MoveBuffer(Integer From, Integer To);
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<Variant>& Values, bool Append);
  void CalcLookupValue(TField* Field);
  void DoClose();
  void FreeBuffers();
  void NotifyDataSources(TDataEvent Event, NativeInt Info);
  void Fire(const TDataSetNotifyEvent& Event) { if (Event) Event(this); }

  std::vector<TRecordBuffer> FBuffers;
  std::vector<TDataSource*> FDataSources;
  std::vector<TDataSetState> FTempStates;
  TRecordBuffer FCalcBuffer = nullptr;
  Integer FBufferCount = 0;
  Integer FRecordCount = 0;
  Integer FActiveRecord = 0;
  Integer FCurrentRecord = -1;
  Integer FBookmarkSize = 0;
  Integer FCalcFieldsSize = 0;
  Integer FBlobFieldCount = 0;
  Integer FBlockReadSize = 0;
  Integer FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  std::exception_ptr FDoneError;
  // Raises FDoneError, if any, and forgets it.
  void RaiseDoneError();
  bool FFound = false;
  bool FInternalCalcFields = false;
  bool FAutoCalcFields = true;
  bool FDefaultFields = false;
  bool FInternalOpenComplete = false;
  bool FStreamedActive = false;
  bool FFiltered = false;
  bool FObjectView = false;
  bool FSparseArrays = false;
  String FFilterText;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
  TDataSetField* FDataSetField = nullptr;
};

// Switches a dataset to a temporary state for a scope; the destructor
// restores the previous state, also when the scope is left by an exception.
class TTempState {
 public:
  TTempState(TDataSet* DataSet, TDataSetState State) : FDataSet(DataSet), FSaved(DataSet->SetTempState(State)) {}
  ~TTempState() { FDataSet->RestoreState(FSaved); }
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  TDataSet* FDataSet;
  TDataSetState FSaved;
};

}  // namespace tarn
