// TMySQLDataSet: options, binding to the database and connection use, the
// cursor's lifecycle and its field definitions.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "client/TarnExceptions.h"
#include "client/uWyreCT.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/db/FilterExpr.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"

namespace tarn {

namespace {

const bool Registered = [] {
  auto o = RegisterPersistentClass<TMySQLDatasetOptions>("TPersistent");
  o.BooleanProp("FetchOnDemand", [](const TMySQLDatasetOptions& x) { return x.FetchOnDemand(); },
                [](TMySQLDatasetOptions& x, bool v) { x.SetFetchOnDemand(v); })
      .Default(false);
  o.IntegerProp("FetchRows", [](const TMySQLDatasetOptions& x) { return x.FetchRows(); },
                [](TMySQLDatasetOptions& x, Int64 v) { x.SetFetchRows(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(25);
  o.BooleanProp("AutoPrepare", [](const TMySQLDatasetOptions& x) { return x.AutoPrepare(); },
                [](TMySQLDatasetOptions& x, bool v) { x.SetAutoPrepare(v); })
      .Default(false);
  o.BooleanProp("RefreshDelete", [](const TMySQLDatasetOptions& x) { return x.RefreshDelete(); },
                [](TMySQLDatasetOptions& x, bool v) { x.SetRefreshDelete(v); })
      .Default(true);
  auto r = RegisterClass<TMySQLDataSet>("TDataSet");
  r.ComponentProp<TMySQLDatabase>("Database", [](const TMySQLDataSet& d) { return d.Database(); },
                                  [](TMySQLDataSet& d, TMySQLDatabase* v) { d.SetDatabase(v); });
  r.PersistentProp("Options", [](TMySQLDataSet& d) -> TPersistent* { return d.Options(); });
  r.StringProp("SortFieldNames", [](const TMySQLDataSet& d) { return d.SortFieldNames(); },
               [](TMySQLDataSet& d, const String& v) { d.SetSortFieldNames(v); });
  r.BooleanProp("AutoRefresh", [](const TMySQLDataSet& d) { return d.AutoRefresh(); },
                [](TMySQLDataSet& d, bool v) { d.SetAutoRefresh(v); })
      .Default(false);
  r.BooleanProp("CachedUpdates", [](const TMySQLDataSet& d) { return d.CachedUpdates(); },
                [](TMySQLDataSet& d, bool v) { d.SetCachedUpdates(v); })
      .Default(false);
  r.BooleanProp("AllowSequenced", [](const TMySQLDataSet& d) { return d.AllowSequenced(); },
                [](TMySQLDataSet& d, bool v) { d.SetAllowSequenced(v); })
      .Default(true);
  return true;
}();

}  // namespace

// ---- TMySQLDatasetOptions -------------------------------------------------------------------

void TMySQLDatasetOptions::Apply() {
  // Without an owner or a cursor nothing is copied and the values just stay in the options.
  // FetchOnDemand reaches the cursor only if the dataset's CanFetchOnDemand agrees, so the
  // cursor's flag can be false while the option reads true.
  TNativeDataSet* h = FOwner != nullptr ? FOwner->Handle() : nullptr;
  if (h == nullptr) return;
  h->FAutoPrepare = FAutoPrepare;
  h->FFetchOnDemand = FFetchOnDemand && FOwner->CanFetchOnDemand();
  h->FFetchRows = FFetchRows;
  h->FRefreshDelete = FRefreshDelete;
}

// There is no test for an unchanged value: setting false again on an open dataset fetches and
// resyncs again. Apply comes first, so the cursor already has the new flag when FetchAllData runs.
void TMySQLDatasetOptions::SetFetchOnDemand(bool Value) {
  FFetchOnDemand = Value;
  Apply();
  // Switched off on an open result: the rows not read yet come now.
  if (!Value && FOwner != nullptr && FOwner->Active() && FOwner->Handle() != nullptr) {
    tarn::Check(FOwner->Engine(), FOwner->Engine()->FetchAllData(FOwner->Handle()));
    FOwner->Resync(TResyncModes{});
  }
}

// The check for an open dataset comes before the comparison, so it applies even when the value
// would stay the same.
void TMySQLDatasetOptions::SetFetchRows(Integer Value) {
  if (FOwner != nullptr) FOwner->CheckInactive();
  if (Value == FFetchRows) return;
  FFetchRows = Value;
  Apply();
}

void TMySQLDatasetOptions::SetAutoPrepare(bool Value) {
  if (Value == FAutoPrepare) return;
  FAutoPrepare = Value;
  Apply();
}

void TMySQLDatasetOptions::SetRefreshDelete(bool Value) {
  if (Value == FRefreshDelete) return;
  FRefreshDelete = Value;
  Apply();
}

// Goes through the setters, not the fields, so that an existing cursor receives each value.
// SetFetchRows brings its check for an open dataset along. A source of another type is left to the
// base class.
void TMySQLDatasetOptions::Assign(const TPersistent* Source) {
  auto* s = dynamic_cast<const TMySQLDatasetOptions*>(Source);
  if (s == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  SetFetchOnDemand(s->FFetchOnDemand);
  SetFetchRows(s->FFetchRows);
  SetAutoPrepare(s->FAutoPrepare);
  SetRefreshDelete(s->FRefreshDelete);
}

// ---- construction and binding ----------------------------------------------------------------

TMySQLDataSet::TMySQLDataSet(TComponent* AOwner)
    : TDataSet(AOwner), FOptions(std::make_unique<TMySQLDatasetOptions>(this)) {
  (void)Registered;
  FSetToRecBookm.fill(0);
  // A dataset dropped on a form binds to the form's last database, else to
  // the last one there is.
  if (ComponentState().Contains(csDesigning) && AOwner != nullptr) {
    const std::vector<TMySQLDatabase*> all = DBList().Snapshot();
    for (auto it = all.rbegin(); it != all.rend() && FDatabase == nullptr; ++it)
      if ((*it)->Owner() == AOwner) SetDatabase(*it);
    if (FDatabase == nullptr && !all.empty()) SetDatabase(all.back());
  }
}

TMySQLDataSet::~TMySQLDataSet() {
  try {
    SetUpdateObject(nullptr);
  } catch (...) {
  }
  // A plain delete: BeforeDestruction did not run, and the framework's
  // destructor cannot free the record buffers.
  try {
    Disconnect();
  } catch (...) {
  }
  // A cursor is still here only if Disconnect did not get as far as releasing it. It must go
  // before FDatabase is cleared below, because DestroyHandle reaches the engine through FDatabase.
  if (FHandle != nullptr) DestroyHandle();
  FreeBlockBuffer();
  if (FDatabase != nullptr) {
    FDatabase->UnRegisterClient(this);
    FDatabase->RemoveFreeNotification(this);
    FDatabase = nullptr;
  }
}

// Disconnects while the whole object still exists, so that virtual calls made during the closing
// reach the derived class. From the destructor they would stop at this class.
void TMySQLDataSet::BeforeDestruction() {
  TDataSet::BeforeDestruction();
  Disconnect();
}

void TMySQLDataSet::CheckDatabase() const {
  if (FDatabase == nullptr) throw EDatabaseError(Format("(%s) property Database is not set!", Name()));
}

// The closing and disconnecting happen while FDatabase still names the old connection, because
// Engine and SetDBFlag work through that pointer. The new database only gets a free notification
// here; the dataset registers as its client when SetDBFlag sets the first flag.
void TMySQLDataSet::SetDatabase(TMySQLDatabase* Value) {
  if (Value == FDatabase) return;
  if (Active()) Close();
  // A prepared statement or any other use belongs to the old connection.
  if (FHandle != nullptr || FDBFlags != 0) Disconnect();
  if (FDatabase != nullptr) {
    FDatabase->UnRegisterClient(this);
    FDatabase->RemoveFreeNotification(this);
  }
  FDatabase = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TMySQLDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  // The update object goes: only the reference is dropped (it is half torn
  // down by now).
  if (Operation == opRemove && AComponent != nullptr &&
      AComponent == FUpdateObject) FUpdateObject = nullptr;
  if (Operation != opRemove || AComponent == nullptr || AComponent != FDatabase) return;
  // The database goes: it has closed its datasets already when it was
  // connected; the reference is dropped so nothing points at it.
  try {
    Close();
  } catch (...) {
  }
  if (FHandle != nullptr) {
    // Its engine goes with it; the cursor has been detached from the
    // connection and is freed on its own.
    delete FHandle;
    FHandle = nullptr;
  }
  // The prepared state and the flags are reset directly. Going through SetPrepared or SetDBFlag
  // would call back into the database that is being removed.
  FPrepared = false;
  FStatementId = 0;
  FDBFlags = 0;
  FDatabase = nullptr;
}

// Connects on demand. Without a database it returns nullptr instead of raising, so a caller that
// needs a connection calls CheckDatabase first, as SetPrepared does.
TNativeConnect* TMySQLDataSet::GetDBHandle() {
  if (FDatabase == nullptr) return nullptr;
  if (FDatabase->Handle() == nullptr) {
    FDatabase->SetConnected(true);
    // A failure that OnConnectionFailure handled: said plainly here rather
    // than as an invalid handle further on.
    FDatabase->CheckActive();
  }
  return FDatabase->Handle();
}

TMySQLEngine* TMySQLDataSet::Engine() {
  return FDatabase != nullptr ? FDatabase->Engine() : nullptr;
}

bool TMySQLDataSet::GetUtf8Used() const { return FDatabase != nullptr && FDatabase->GetUtf8Used(); }

Int64 TMySQLDataSet::GetLastInsertID() {
  // Tested before CheckDatabase: while the component is being loaded the Database property may not
  // have been set yet, and that must not raise.
  if (ComponentState().Contains(csLoading)) return -1;
  CheckDatabase();
  return FDatabase->GetLastInsertID();
}

void TMySQLDataSet::GetDatabaseNames(TStrings* List) {
  TStringList names;
  names.SetSorted(true);
  for (TMySQLDatabase* d : DBList().Snapshot()) names.Add(d->DatabaseName());
  List->Assign(&names);
}

// At run time an open dataset with a database is enough. At design time the database must also
// have ddoStoreConnected, so that an open dataset is not stored as active against a connection
// that is not stored as connected.
bool TMySQLDataSet::GetStoreActive() const {
  return Active() && FDatabase != nullptr &&
         (FDatabase->DesignOptions().Contains(ddoStoreConnected) ||
             !ComponentState().Contains(csDesigning));
}

void TMySQLDataSet::SetAutoRefresh(bool Value) {
  CheckInactive();
  FAutoRefresh = Value;
}

void TMySQLDataSet::SetOptions(const TMySQLDatasetOptions* Value) { FOptions->Assign(Value); }

void TMySQLDataSet::CheckStatus(Word Status) {
  if (Status != 0) tarn::Check(Engine(), Status);
}

// Each bit of FDBFlags is one reason to hold the connection, but the dataset counts as a single
// user however many bits are set. Preparing sets bit 1 (flags 2) and takes the connection; opening
// sets bit 0 (flags 3) without counting again; closing clears bit 0 (flags 2) and the connection
// is kept; unpreparing clears bit 1 (flags 0), which unregisters the dataset and calls
// CloseDatabase. Returns the flag's previous state, and false for a flag outside 0 to 15.
bool TMySQLDataSet::SetDBFlag(Integer Flag, bool Value) {
  if (Flag < 0 || Flag > 15) return false;
  const uint16_t bit = static_cast<uint16_t>(1u << Flag);
  const bool previous = (FDBFlags & bit) != 0;
  if (!Value && previous) {
    FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
    if (FDBFlags == 0 && FDatabase != nullptr) {
      FDatabase->UnRegisterClient(this);
      CloseDatabase(FDatabase);
    }
  } else if (Value && !previous) {
    if (FDBFlags == 0) {
      CheckDatabase();
      FDatabase->Open();
      // A connect that OnConnectionFailure handled leaves it closed: no use
      // is counted on a closed connection.
      FDatabase->CheckActive();
      ++FDatabase->FRefCount;
      FDatabase->RegisterClient(this);
    }
    // Set last: when the open or the check above raises, no flag is left behind for a use that was
    // never counted.
    FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
  }
  return previous;
}

void TMySQLDataSet::CloseDatabase(TMySQLDatabase* Database) {
  if (Database != nullptr) Database->CloseDatabase();
}

// ---- cursor lifecycle ----------------------------------------------------------------------

void TMySQLDataSet::OpenCursor(bool InfoQuery) {
  CheckDatabase();
  // A cursor that exists and is not prepared is used as it is. Otherwise CreateHandle is asked,
  // for a prepared statement too, and the pointer it returns replaces FHandle; nothing here frees
  // the previous one.
  if (FHandle == nullptr || FPrepared) {
    TNativeDataSet* h = CreateHandle();
    if (h == nullptr) {
      // No result set: a prepared statement stays as it is, ready for its
      // next run; an unprepared one is released.
      if (FHandle != nullptr && !FPrepared) DestroyHandle();
      throw ENoResultSet(FMultiResultsetNo);
    }
    FHandle = h;
  }
  SetDBFlag(0, true);
  TDataSet::OpenCursor(InfoQuery);
  if (!InfoQuery) SetUpdateMode(FUpdateMode);
}

// The base class closes first, while the cursor still exists for InternalClose. A prepared cursor
// only has its result closed and stays in FHandle for the next run. Flag 0 is cleared last, since
// that may release the connection the engine calls work on.
void TMySQLDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  if (FHandle != nullptr) {
    if (FPrepared) {
      if (TMySQLEngine* e = Engine()) CheckStatus(e->ClosePreparedDataSet(FHandle));
    } else {
      DestroyHandle();
    }
  }
  SetDBFlag(0, false);
}

// Can be called repeatedly, as a null cursor is ignored. The engine closes the cursor through a
// local copy of the pointer; without a database there is no engine, and the cursor is deleted
// directly.
void TMySQLDataSet::DestroyHandle() {
  if (FHandle == nullptr) return;
  if (TMySQLEngine* e = Engine()) {
    hDBICur h = FHandle;
    e->CloseCursor(h);  // its status is of no use here
  } else {
    delete FHandle;
  }
  FHandle = nullptr;
}

void TMySQLDataSet::InternalOpen() {
  TMySQLEngine* e = Engine();
  CURProps props;
  e->GetCursorProps(FHandle, props);
  FRecordSize = static_cast<Integer>(props.iRecBufSize);
  SetBookmarkSize(static_cast<Integer>(props.iBookMarkSize));
  FCanModify = props.eOpenMode == dbiREADWRITE;

  // The same columns as the definitions were made from (a re-open of the
  // same statement): they stay, and so do the default fields made for them.
  const bool sameColumns = SameFieldSource();
  if (!sameColumns) {
    FieldDefs()->SetUpdated(false);
    FieldDefs()->Update();
  }
  // Persistent fields stay, but their string sizes follow the columns: a data field declared with
  // 10 characters over a column of 20 gets size 20. Only ftString definitions are looked at, so
  // with UTF-8 in use, where AddFieldDesc turns them into ftWideString, the declared sizes stay.
  if (!DefaultFields()) {
    FreeKeptFields();
    for (Integer i = 0; i < FieldDefs()->Count(); ++i) {
      TFieldDef* d = FieldDefs()->Items(i);
      if (d->DataType() != ftString) continue;
      TField* f = FindField(d->Name());
      if (f == nullptr || f->FieldKind() != fkData) continue;
      TDataSet::CheckFieldCompatibility(f, d);
      f->SetSize(d->Size());
    }
  } else if (sameColumns && !FKeptFields.empty()) {
    // The list is emptied before the fields are attached again, so FKeptFields never names a field
    // that is back in the dataset. Attaching in list order restores the column order.
    const std::vector<TField*> kept = std::move(FKeptFields);
    FKeptFields.clear();
    for (TField* f : kept) f->SetDataSet(this);
  } else {
    FreeKeptFields();
    CreateFields();
  }
  BindFields(true);
  for (Integer i = 0; i < Fields()->Count(); ++i) {
    TField* f = Fields()->Fields(i);
    if (f->FieldKind() == fkData) f->SetOrigin(FHandle->GetFieldOrigin(f->FieldName()));
  }
  MarkUnsignedFields();
  InitBufferPointers(false);
  AllocKeyBuffers();
  // Each new reading of the rows comes without the values worked out here.
  if (InternalCalcFields()) FHandle->FOnRowsReRead = [this] { CalculatingInternalCalcFields(); };
  // The rows already read need their calculated values as well; the hook set above only serves
  // later readings.
  CalculatingInternalCalcFields();
  PrepareCursor();
  OpenFilters();
  if (!Trim(FSortFieldNames).empty()) SortCursor(FSortFieldNames);
}

void TMySQLDataSet::InternalClose() {
  // The hook captures this dataset and would fire on a closed one: a prepared cursor lives on
  // after the close.
  if (FHandle != nullptr) FHandle->FOnRowsReRead = nullptr;
  CloseFilters();
  FreeOldBuffer();
  AllocCachedUpdateBuffers(false);
  FreeKeyBuffers();
  BindFields(false);
  // KeepFieldsOnClose has side effects. When it returns true it has already detached the default
  // fields and stored them for InternalOpen; when false they are still attached and must be
  // destroyed here.
  if (!KeepFieldsOnClose()) DestroyFields();
  ClearIndexInfo();
  FCanModify = false;
}

// A cursor can exist while the dataset is not active, for example that of a prepared statement
// between two runs. CloseCursor is then called directly, because there is no open dataset for
// Close to act on.
void TMySQLDataSet::Disconnect() {
  UnPrepare();
  if (!Active() && FHandle != nullptr)
    CloseCursor();
  else
    Close();
}

void TMySQLDataSet::Reopen() {
  Close();
  Open();
}

void TMySQLDataSet::SetInternalPrepared(bool Value) {
  FStatementId = Value && FHandle != nullptr ? FHandle->GetStatementId() : 0;
}

// Refused with an error only when preparing an open dataset; unpreparing one is allowed and closes
// it through Disconnect.
void TMySQLDataSet::SetPrepared(bool Value) {
  if (Active() && Value) DatabaseError(SDataSetOpen, this);
  if (Value == FPrepared) return;
  if (Value) {
    CheckDatabase();
    GetDBHandle();
    // For a server below this version the request is dropped without an error: FPrepared stays
    // false, and a caller that needs to know has to read it back.
    if (FDatabase->GetIntServerVersion() < 41000) return;
  }
  SetInternalPrepared(Value);
  // Changed before Disconnect runs below, because CloseCursor decides by this flag: with it false
  // the cursor is destroyed, with it true only its result would be closed.
  FPrepared = Value;
  if (FHandle != nullptr) FHandle->FIsPrepare = Value;
  if (Value) {
    // Holds the connection for as long as the statement is prepared, even while the dataset is
    // closed and flag 0 is clear.
    SetDBFlag(1, true);
  } else {
    SetDBFlag(1, false);
    Disconnect();
  }
}

// Missing table rights are the one failure reported as false, which leaves the caller free to
// react; other failures raise through TDbiError, which is why no return follows it.
bool TMySQLDataSet::CheckOpen(Word Status) {
  if (Status == DBIERR_NONE) return true;
  if (Status == DBIERR_NOTSUFFTABLERIGHTS) return false;
  TDbiError(Engine(), Status, 0);
}

void TMySQLDataSet::SetMultiResultsetNo(Integer Value) {
  if (Value == FMultiResultsetNo) return;
  const bool wasActive = Active();
  if (wasActive) Close();
  if (Value < 0) return;
  FMultiResultsetNo = Value;
  // If the dataset was open, a cursor is left after the Close above only for a prepared statement.
  // It must be told the number itself, as it is not made anew. Without a cursor the stored number
  // is enough.
  if (FHandle != nullptr) FHandle->SetResultsetNo(Value);
  if (wasActive) Open();
}

Integer TMySQLDataSet::GetAvailableResultsetCount() const {
  return FHandle != nullptr ? FHandle->FAvailableResultsetCount : 0;
}

// Moving to the end makes the cursor read the remaining rows but leaves it behind the last one, so
// one step back puts it on a real row. The base class must then be told that the cursor no longer
// stands on the active record. At Eof nothing is done.
void TMySQLDataSet::FetchAll() {
  if (Eof()) return;
  CheckBrowseMode();
  CheckStatus(Engine()->SetToEnd(FHandle));
  CheckStatus(Engine()->GetPriorRecord(FHandle, dbiNOLOCK, nullptr, nullptr));
  CursorPosChanged();
  DataEvent(deDataSetChange, 0);
}

void TMySQLDataSet::FetchNext() {
  if (Eof()) return;
  CheckBrowseMode();
  CheckStatus(Engine()->FetchNext(FHandle));
  DataEvent(deDataSetChange, 0);
}

// ---- local sort --------------------------------------------------------------------------------

void TMySQLDataSet::SortCursor(const String& FieldNames) {
  FHandle->SetCompare(this, OnCompare);
  FHandle->SortBy(FieldNames);
}

// With at most one row there is no position to keep, so the order is set without scroll events or
// a resync. Otherwise the current row is remembered by its values, because its number changes: row
// 5 of 20 may be row 12 in the new order. The position is restored before Resync, which refills
// the buffers around the cursor.
void TMySQLDataSet::SortBy(const String& FieldNames) {
  if (!Active() || FHandle == nullptr) return;
  // A pending insert or edit would be lost to the re-read of the buffers.
  CheckBrowseMode();
  if (RecordCount() <= 1) {
    SortCursor(FieldNames);
    return;
  }
  FHandle->SavePositionByValues(RecNo());
  DoBeforeScroll();
  SortCursor(FieldNames);
  FHandle->RestorePositionByValues();
  Resync(TResyncModes{});
  DoAfterScroll();
}

// On a closed dataset SortBy returns at once and only the names are stored; InternalOpen sorts by
// them at the next open.
void TMySQLDataSet::SetSortFieldNames(const String& Value) {
  if (Value == FSortFieldNames) return;
  FSortFieldNames = Value;
  SortBy(Value);
}

Word TMySQLDataSet::GetFieldType(Integer FieldNo) {
  if (FHandle == nullptr) return 0;
  return static_cast<Word>(Engine()->GetFieldType(FHandle, FieldNo));
}

// ---- field definitions -------------------------------------------------------------------------

namespace {

// Compares descriptors member by member. A member that affects the field definitions must be in
// this list, or SameFieldSource would miss a change in it and keep outdated definitions.
bool SameDesc(const FLDDesc& A, const FLDDesc& B) {
  auto all = [](const FLDDesc& D) {
    return std::tie(D.iFldNum, D.szName, D.iFldType, D.iSubType, D.iUnits1, D.iUnits2, D.iOffset, D.iLen,
                    D.iNullOffset, D.efldvVchk, D.efldrRights, D.bCalcField, D.iUnUsed, D.NativeIsUnsigned,
                    D.CharSetNumber, D.bBinary, D.required, D.isKey, D.isPrimaryKey, D.isInternalCalc,
                    D.BdeFieldType, D.iCharBytes);
  };
  return all(A) == all(B);
}

}  // namespace

// Required is indexed by field number, which starts at 1, so entry 0 is unused and 3 columns need
// 4 entries. Descs is in column order from index 0.
void TMySQLDataSet::ReadFieldSource(std::vector<FLDDesc>& Descs, std::vector<bool>& Required) {
  TMySQLEngine* e = Engine();
  CURProps props;
  e->GetCursorProps(FHandle, props);
  const Integer count = props.iFields;
  const Integer sized = GetIntProp(e, FHandle, 0x0005000F);
  Required.assign(static_cast<size_t>(std::max<Integer>(sized > 0 ? sized : count, 0)) + 1, false);
  for (Integer n = 1; n <= count; ++n) {
    VCHKDesc v;
    if (e->GetVchkDesc(FHandle, static_cast<Word>(n), &v) != 0) continue;
    // A NOT NULL column with a default needs no value from the user, so only one without a default
    // counts as required. Numbers beyond the list are ignored.
    if (v.bRequired && !v.bHasDefVal && v.iFldNum < Required.size()) Required[v.iFldNum] = true;
  }
  Descs.assign(static_cast<size_t>(std::max<Integer>(count, 0)), FLDDesc{});
  if (count > 0) e->GetFieldDescs(FHandle, Descs.data());
}

bool TMySQLDataSet::SameFieldSource() {
  // Definitions changed or read again since (a new SQL text, a new table
  // name, an edit of the list) clear Updated.
  if (!FFieldSource.Valid || !FieldDefs()->Updated() || FHandle == nullptr) return false;
  std::vector<FLDDesc> descs;
  std::vector<bool> required;
  ReadFieldSource(descs, required);
  // The UTF-8 setting is compared too, because AddFieldDesc picks string types and sizes by it:
  // identical descriptors can give different definitions.
  return FFieldSource.Utf8 == GetUtf8Used() && required == FFieldSource.Required &&
         std::equal(descs.begin(), descs.end(), FFieldSource.Descs.begin(), FFieldSource.Descs.end(), SameDesc);
}

// All fields are kept or none. The checks run before anything is detached, so a single lookup,
// calculated, nested or foreign-owned field makes it return false with the field list intact.
// Fields kept from an earlier close are freed first, so the stored list holds one generation only.
bool TMySQLDataSet::KeepFieldsOnClose() {
  FreeKeptFields();
  if (!DefaultFields() || !FFieldSource.Valid ||
      ComponentState().Contains(csDesigning) || ComponentState().Contains(csDestroying))
    return false;
  const Integer n = Fields()->Count();
  for (Integer i = 0; i < n; ++i) {
    const TField* f = Fields()->Fields(i);
    if (f->Owner() != this || f->FieldKind() != fkData || f->ParentField() != nullptr) return false;
    switch (f->DataType()) {
      case ftADT: case ftArray: case ftReference: case ftDataSet: return false;
      default: break;
    }
  }
  FKeptFields.resize(static_cast<size_t>(n));
  // The pointers are copied first, since detaching a field removes it from Fields() and would
  // shift the indexes.
  for (Integer i = 0; i < n; ++i) FKeptFields[static_cast<size_t>(i)] = Fields()->Fields(i);
  // From the last, so that each leaves the list from its end.
  for (auto it = FKeptFields.rbegin(); it != FKeptFields.rend(); ++it) (*it)->SetDataSet(nullptr);
  return true;
}

// The member list is emptied before the first field is freed, so it holds no pointer to a freed
// field while the others go.
void TMySQLDataSet::FreeKeptFields() {
  if (FKeptFields.empty()) return;
  const std::vector<TField*> kept = std::move(FKeptFields);
  FKeptFields.clear();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) FreeComponent(*it);
}

void TMySQLDataSet::InternalInitFieldDefs() {
  // Fields kept from an open before were made for the definitions going now.
  FreeKeptFields();
  std::vector<FLDDesc> descs;
  std::vector<bool> required;
  ReadFieldSource(descs, required);
  const Integer count = static_cast<Integer>(descs.size());
  // Indexed by field number like the required list, with entry 0 unused. MarkUnsignedFields reads
  // it at each open, including those that keep the definitions and do not come through here.
  FUnsignedColumns.assign(descs.size() + 1, false);
  for (const FLDDesc& d : descs)
    if (d.iFldNum > 0 && static_cast<size_t>(d.iFldNum) < FUnsignedColumns.size())
      FUnsignedColumns[static_cast<size_t>(d.iFldNum)] = d.NativeIsUnsigned;
  Integer fieldId = FieldNoOfs();
  // Field numbers start at FieldNoOfs and descriptors at 0, so with an offset of 1 the first
  // descriptor is index 0. AddFieldDesc advances both counters.
  Integer descNo = fieldId - 1;
  FieldDefs()->Clear();
  // Stays false until the end: if building a definition raises, SameFieldSource cannot take the
  // half-built list for a match.
  FFieldSource.Valid = false;
  while (descNo < count) AddFieldDesc(descs, descNo, fieldId, required, FieldDefs());
  // Internally calculated columns take their types from fields: not kept.
  const bool calc = std::any_of(descs.begin(), descs.end(), [](const FLDDesc& d) { return d.isInternalCalc; });
  FFieldSource.Utf8 = GetUtf8Used();
  FFieldSource.Descs = std::move(descs);
  FFieldSource.Required = std::move(required);
  FFieldSource.Valid = !calc;
}

// Turns the descriptor at DescNo into a definition in Defs, and the ones that follow into child
// definitions for a structured type. DescNo and FieldID are references, so after the call the
// caller continues behind everything consumed.
void TMySQLDataSet::AddFieldDesc(const std::vector<FLDDesc>& Descs, Integer& DescNo, Integer& FieldID,
                                 const std::vector<bool>& RequiredFields, TFieldDefs* Defs) {
  const FLDDesc desc = Descs[static_cast<size_t>(DescNo)];
  ++DescNo;
  String name = desc.szName;
  // Definition names must be unique in their list: for three columns called id the results are id,
  // id_1 and id_2.
  for (Integer i = 1; Defs->IndexOf(name) >= 0; ++i) name = Format("%s_%d", desc.szName, i);

  TFieldType type = desc.iFldType < MAXLOGFLDTYPES ? DataTypeMap[desc.iFldType] : ftUnknown;
  Integer size = 0, precision = 0;
  bool required = FieldID >= 0 && static_cast<size_t>(FieldID) < RequiredFields.size() &&
                  RequiredFields[static_cast<size_t>(FieldID)];
  Word localType = 0;
  // Copied instead of cast, since the storage of iUnUsed need not be aligned for a Word. The value
  // is compared with the server's type code further down.
  std::memcpy(&localType, desc.iUnUsed.data(), sizeof localType);
  switch (desc.iFldType) {
    case fldZSTRING:
      size = StringFieldChars(desc, GetUtf8Used());
      break;
    case fldBLOB:
      size = static_cast<Integer>(desc.iUnits1);
      if (desc.iSubType >= BlobTypeMapFirst && desc.iSubType <= BlobTypeMapLast)
        type = BlobTypeMap[desc.iSubType - BlobTypeMapFirst];
      break;
    // A one-byte integer is shown as ftSmallint, which holds the signed range and the unsigned one
    // up to 255. A length other than 1 or 2 does not fit the descriptor's type and gives
    // ftUnknown.
    case fldINT16:
    case fldUINT16:
      if (desc.iLen == 1)
        type = ftSmallint;
      else if (desc.iLen != 2)
        type = ftUnknown;
      break;
    case fldINT32:
    case fldUINT32:
      // The server assigns the value, so a new record must be able to go out with this field
      // empty.
      if (desc.iSubType == fldstAUTOINC) {
        type = ftAutoInc;
        required = false;
      }
      break;
    case fldFLOAT:
      if (desc.iSubType == fldstMONEY) type = ftCurrency;
      break;
    case fldBCD:
    case fldFMTBCD:
      // Size carries the decimals and precision the total digits: iUnits1 of 10 with iUnits2 of 2
      // or -2 gives precision 10 and size 2.
      size = std::abs(static_cast<Integer>(desc.iUnits2));
      precision = static_cast<Integer>(desc.iUnits1);
      break;
    case fldBYTES:
    case fldVARBYTES:
    case fldADT:
    case fldARRAY:
    case fldREF:
      // These types are meaningless without a length or element count, so 0 gives ftUnknown.
      if (desc.iUnits1 != 0)
        size = static_cast<Integer>(desc.iUnits1);
      else
        type = ftUnknown;
      break;
    case fldTIMESTAMP:
    case fldDATETIME:
      // The server fills a TIMESTAMP itself.
      if (localType == MYSQL_TYPE_TIMESTAMP) required = false;
      break;
    case fldINT64:
    case fldUINT64:
      if (desc.iSubType == fldstAUTOINC) required = false;
      break;
    default: break;
  }
  // The type comes from the existing field of that name, so the mapping to wide types below must
  // not touch it.
  if (desc.isInternalCalc) {
    type = FieldByName(name)->DataType();
  } else if (GetUtf8Used()) {
    if (type == ftString)
      type = ftWideString;
    else if (type == ftFixedChar)
      type = ftFixedWideChar;
    else if (type == ftMemo)
      type = ftWideMemo;
  }

  TFieldDef* def = Defs->AddFieldDef();
  def->SetFieldNo(FieldID++);
  def->SetName(name);
  def->SetDataType(type);
  def->SetSize(size);
  def->SetPrecision(precision);
  TFieldAttributes attrs;
  if (required) attrs.Include(faRequired);
  if (desc.efldrRights == fldrREADONLY) attrs.Include(faReadonly);
  if (desc.iSubType == fldstFIXED) attrs.Include(faFixed);
  def->SetAttributes(attrs);
  def->SetInternalCalcField(desc.isInternalCalc);

  if (type == ftADT) {
    if (desc.iSubType == 35) {
      attrs.Include(faUnNamed);
      def->SetAttributes(attrs);
    }
    // iUnits1 counts direct children only. With 2 children, the first being a structure of 3, the
    // calls consume 4 and then 1 descriptors, 5 in all. The bound on DescNo stops a count that is
    // larger than the list.
    for (DBIULong i = 0; i < desc.iUnits1 && DescNo < static_cast<Integer>(Descs.size()); ++i)
      AddFieldDesc(Descs, DescNo, FieldID, RequiredFields, def->ChildDefs());
  } else if (type == ftArray && DescNo < static_cast<Integer>(Descs.size())) {
    // One child definition stands for all elements, named after the array with [0]; the list is
    // copied because the name must change and Descs is const. The child counts on its own copy of
    // the number. With array number 5 and iUnits2 of 4, the child gets 6 and the next column 10,
    // leaving 6 to 9 to the elements.
    std::vector<FLDDesc> copy = Descs;
    copy[static_cast<size_t>(DescNo)].szName = desc.szName + "[0]";
    Integer childId = FieldID;
    AddFieldDesc(copy, DescNo, childId, RequiredFields, def->ChildDefs());
    FieldID += static_cast<Integer>(desc.iUnits2);
  }
}

void TMySQLDataSet::MarkUnsignedFields() {
  for (Integer i = 0; i < Fields()->Count(); ++i) {
    TField* field = Fields()->Fields(i);
    auto* f = field->DataType() == ftLargeint ? dynamic_cast<TLargeintField*>(field) : nullptr;
    if (f == nullptr) continue;
    const Integer no = f->FieldNo();
    // Set in both directions, so that a field kept from an earlier open does not carry an old
    // mark. A field without a column number counts as signed.
    f->SetUnsigned(no > 0 && static_cast<size_t>(no) < FUnsignedColumns.size() &&
                   FUnsignedColumns[static_cast<size_t>(no)]);
  }
}

}  // namespace tarn
