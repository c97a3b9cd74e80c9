// TMySQLDataSet: editing, posting and deleting through the cursor or an
// update object, re-reading the current record, and the cached-update calls
// (which keep no queue).
#include <cstring>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "framework/db/DBConsts.h"

namespace tarn {

namespace {

// Byte offset of the update status inside TRecInfo.
constexpr Integer RecInfoStatusOfs = 8;

}  // namespace

// ---- update object ---------------------------------------------------------------------------

void TMySQLDataSet::SetUpdateObject(TMySQLSQLUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    FUpdateObject->RemoveFreeNotification(this);
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = Value;
  if (Value == nullptr) return;
  // An object serves one dataset: taken from the one it served before.
  if (TMySQLDataSet* other = Value->GetDataSet(); other != nullptr && other != this) other->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
  Value->FreeNotification(this);
}

void TMySQLDataSet::SetUpdateMode(TUpdateMode Value) {
  if (FHandle != nullptr && GetCanModify()) CheckStatus(Engine()->SetEngProp(FHandle, 0x04050000, Value));
  FUpdateMode = Value;
}

// ---- vetoes ------------------------------------------------------------------------------------

bool TMySQLDataSet::AllowPostData() {
  bool allow = true;
  if (OnPosting) OnPosting(this, allow);
  return allow;
}

bool TMySQLDataSet::AllowInsertData() {
  bool allow = true;
  if (OnInserting) OnInserting(this, allow);
  return allow;
}

bool TMySQLDataSet::AllowDeleteData() {
  bool allow = true;
  if (OnDeleting) OnDeleting(this, allow);
  return allow;
}

// ---- editing -----------------------------------------------------------------------------------

void TMySQLDataSet::FreeOldBuffer() {
  if (FOldBuffer != nullptr) FreeRecBuf(FOldBuffer);
}

std::function<void()> TMySQLDataSet::WriteCallback() {
  return [this] { CalculatingInternalCalcFields(); };
}

void TMySQLDataSet::WriteCallbackSetup() {
  FHandle->FOnGetSQLFldName = OnGetSQLFldName;
  FHandle->FOnCheckSQLField = OnCheckSQLField;
}

void TMySQLDataSet::InternalEdit() {
  FreeOldBuffer();
  TRecordBuffer active = ActiveBuffer();
  FOldBuffer = AllocRecBuf();
  std::memcpy(FOldBuffer, active, static_cast<size_t>(FRecBufSize));
  // The copy must not own the active buffer's cached blobs: each is released
  // once, with the active buffer.
  std::memset(FOldBuffer + FBlobCacheOfs, 0, static_cast<size_t>(8 * BlobFieldCount()));
  try {
    // The stored row, read again into the record being edited.
    CheckStatus(Engine()->GetRecord(FHandle, dbiWRITELOCK, active, nullptr));
  } catch (...) {
    FreeOldBuffer();
    throw;
  }
  ClearBlobCache(active);
}

void TMySQLDataSet::InternalInsert() {
  // The cursor stands between records until the new one is written.
  SetBoolProp(Engine(), FHandle, 0x00050014, true);
  CursorPosChanged();
}

void TMySQLDataSet::InternalCancel() {
  if (State() == dsEdit) Engine()->RelRecordLock(FHandle, false);  // its status is of no use here
  FreeOldBuffer();
}

void TMySQLDataSet::KeptWrite(const std::function<void()>& Write) {
  FHandle->FWriteKept = false;
  try {
    Write();
  } catch (...) {
    // The server carried the write out: the post is done and its failure
    // is raised once it has finished.
    if (FHandle == nullptr || !FHandle->FWriteKept) throw;
    FHandle->FWriteKept = false;
    KeepDoneError(std::current_exception());
  }
}

void TMySQLDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  TMySQLEngine* e = Engine();
  KeptWrite([&] {
    if (Append)
      CheckStatus(e->AppendRecord(FHandle, Buffer, WriteCallback()));
    else
      CheckStatus(e->InsertRecord(FHandle, dbiNOLOCK, Buffer, WriteCallback()));
  });
}

void TMySQLDataSet::InternalPost() {
  // Not the framework's check: a required column that the server fills from
  // its default may stay NULL here.
  if (FUpdateObject == nullptr) {
    for (Integer i = 0; i < Fields()->Count(); ++i) {
      TField* f = Fields()->Fields(i);
      if (!f->Required() || f->ReadOnly() || f->FieldKind() != fkData || !f->IsNull()) continue;
      if (FHandle->GetDefault(f->FieldName().c_str()) != nullptr) continue;
      f->FocusControl();
      DatabaseErrorFmt(SFieldRequired, this, f->DisplayName());
    }
    WriteCallbackSetup();
    TMySQLEngine* e = Engine();
    if (State() != dsEdit) {
      if (AllowInsertData())
        KeptWrite([&] { CheckStatus(e->InsertRecord(FHandle, dbiNOLOCK, ActiveBuffer(), WriteCallback())); });
    } else if (AllowPostData()) {
      KeptWrite([&] { CheckStatus(e->ModifyRecord(FHandle, FOldBuffer, ActiveBuffer(), true, WriteCallback())); });
    } else {
      // Vetoed: the record lock goes as after a write, so that the resync
      // that follows reads the stored row again.
      e->RelRecordLock(FHandle, false);
    }
  } else if (State() == dsEdit) {
    KeptWrite([&] { FUpdateObject->Apply(mukModify); });
  } else if (State() == dsInsert) {
    KeptWrite([&] { FUpdateObject->Apply(mukInsert); });
  }
  // Only now: a post that failed keeps the old values for a retry.
  FreeOldBuffer();
}

void TMySQLDataSet::InternalDelete() {
  if (!AllowDeleteData()) return;
  WriteCallbackSetup();
  const TDataSetState s = State();
  if (s == dsEdit || s == dsInsert || s == dsSetKey) {
    Cancel();
    // The cancel re-read the ring; the row to delete is the active one.
    UpdateCursorPos();
  }
  KeptWrite([&] {
    if (FUpdateObject != nullptr)
      FUpdateObject->Apply(mukDelete);
    else
      CheckStatus(Engine()->DeleteRecord(FHandle, ActiveBuffer(), WriteCallback()));
  });
}

// ---- refresh -----------------------------------------------------------------------------------

bool TMySQLDataSet::RefreshRecord() {
  if (!Active() || FHandle == nullptr || RecordCount() == 0) return false;
  TMySQLEngine* e = Engine();
  TNativeDataSet* h = FHandle;
  h->SetStatus(ndsRefreshRecord);
  // Back to normal however the refresh ends.
  struct TResetStatus {
    TNativeDataSet* H;
    ~TResetStatus() { H->SetStatus(ndsNone); }
  } reset{h};
  // The cursor's own calls raise the engine's silent exception: through the
  // engine's guard they raise a visible database error instead.
  Integer key = -1;
  bool unique = false;
  CheckStatus(e->Guarded([&] { unique = h->CheckUniqueKey(key); }));
  if (!unique) throw ETarnwellException("For this operation you need unique key!");
  if (BeforeRefreshRecord) BeforeRefreshRecord(this);
  CheckBrowseMode();
  UpdateCursorPos();
  if (h->isQuery && FUpdateObject != nullptr)
    FUpdateObject->Apply(mukRefreshRecord);
  else
    CheckStatus(e->Guarded([&] { h->RefreshRecord(ActiveBuffer(), String()); }));
  CalculatingCurrentInternalCalcFields();
  Resync(TResyncModes{});
  if (AfterRefreshRecord) AfterRefreshRecord(this);
  return true;
}

// ---- cached updates ----------------------------------------------------------------------------

void TMySQLDataSet::CheckCachedUpdateMode() const {
  if (!FCachedUpdates) DatabaseError(SNoCachedUpdates, this);
}

void TMySQLDataSet::SetCachedUpdates(bool Value) {
  if (!Active() || ComponentState().Contains(csDesigning)) {
    FCachedUpdates = Value;
    return;
  }
  if (Value == FCachedUpdates) return;
  CheckBrowseMode();
  UpdateCursorPos();
  FCachedUpdates = Value;
  // The record layout is the same in both modes: the ring stays.
  AllocCachedUpdateBuffers(Value);
  Resync(TResyncModes{});
}

void TMySQLDataSet::AllocCachedUpdateBuffers(bool Allocate) {
  if (Allocate) {
    if (FUpdateCBBuf != nullptr) return;
    auto d = std::make_unique<DELAYUPDCbDesc>();
    d->iRecBufSize = static_cast<Word>(FRecordSize);
    d->pNewRecBuf = new uint8_t[static_cast<size_t>(FRecBufSize)]();
    d->pOldRecBuf = new uint8_t[static_cast<size_t>(FRecBufSize)]();
    FUpdateCBBuf = std::move(d);
    return;
  }
  if (FUpdateCBBuf == nullptr) return;
  for (Pointer* p : {&FUpdateCBBuf->pNewRecBuf, &FUpdateCBBuf->pOldRecBuf}) {
    auto* b = static_cast<TRecordBuffer>(*p);
    FreeRecBuf(b);
    *p = nullptr;
  }
  FUpdateCBBuf.reset();
}

Word TMySQLDataSet::ProcessUpdates(DBIDelayedUpdCmd) {
  UpdateCursorPos();
  return 0;
}

void TMySQLDataSet::ApplyUpdates() {
  CheckActive();
  if (State() != dsBrowse) Post();
  ProcessUpdates(dbiDelayedUpdPrepare);
}

void TMySQLDataSet::CommitUpdates() {
  CheckActive();
  CheckStatus(ProcessUpdates(dbiDelayedUpdCommit));
  Resync(TResyncModes{});
}

void TMySQLDataSet::CancelUpdates() {
  CheckActive();
  Cancel();
  ProcessUpdates(dbiDelayedUpdCancel);
  Resync(TResyncModes{});
}

void TMySQLDataSet::RevertRecord() {
  CheckActive();
  const TDataSetState s = State();
  if (s == dsEdit || s == dsInsert || s == dsSetKey) Cancel();
  ProcessUpdates(dbiDelayedUpdCancelCurrent);
  Resync(TResyncModes{});
}

bool TMySQLDataSet::UpdatesPending() {
  return FHandle != nullptr && GetIntProp(Engine(), FHandle, 0x05050005) > 0;
}

TUpdateRecordTypes TMySQLDataSet::UpdateRecordTypes() {
  if (!Active()) return TUpdateRecordTypes{};
  CheckCachedUpdateMode();
  return TUpdateRecordTypes::FromBits(static_cast<uint32_t>(GetIntProp(Engine(), FHandle, 0x05050003)));
}

void TMySQLDataSet::SetUpdateRecordTypes(TUpdateRecordTypes Value) {
  CheckCachedUpdateMode();
  CheckBrowseMode();
  UpdateCursorPos();
  CheckStatus(Engine()->SetEngProp(FHandle, 0x05050003, static_cast<Integer>(Value.Bits())));
  Resync(TResyncModes{});
}

TUpdateStatus TMySQLDataSet::UpdateStatus() {
  if (!FCachedUpdates) return usUnmodified;
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (b == nullptr) return usUnmodified;
  return static_cast<TUpdateStatus>(b[FRecInfoOfs + RecInfoStatusOfs]);
}

Variant TMySQLDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  CheckCachedUpdateMode();
  return TDataSet::GetStateFieldValue(AState, Field);
}

void TMySQLDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) {
  CheckCachedUpdateMode();
  TDataSet::SetStateFieldValue(AState, Field, Value);
}

TRecordBuffer TMySQLDataSet::GetOldRecord() {
  UpdateCursorPos();
  TMySQLEngine* e = Engine();
  if (!SetBoolProp(e, FHandle, 0x05050004, true)) return nullptr;
  struct TReset {
    TMySQLEngine* E;
    TNativeDataSet* H;
    ~TReset() { SetBoolProp(E, H, 0x05050004, false); }
  } reset{e, FHandle};
  AllocCachedUpdateBuffers(true);
  auto* old = static_cast<TRecordBuffer>(FUpdateCBBuf->pOldRecBuf);
  // The record being edited holds the cursor's lock, under which the cursor
  // reads nothing again: released for the read and taken back.
  const bool locked = FOldBuffer != nullptr;
  if (locked) e->RelRecordLock(FHandle, false);
  CheckStatus(e->GetRecord(FHandle, dbiNOLOCK, old, nullptr));
  if (locked) CheckStatus(e->GetRecord(FHandle, dbiWRITELOCK, nullptr, nullptr));
  return old;
}

}  // namespace tarn
