// TMySQLDataSet: record buffers, fetching and positioning, bookmarks, field
// values, calculated fields and block reading.
#include <algorithm>
#include <cstring>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_BlobStream.h"
#include "framework/db/DBConsts.h"

namespace tarn {

namespace {

// Byte offsets inside TRecInfo.
constexpr Integer RecInfoStatus = 8;
constexpr Integer RecInfoFlag = 9;

}  // namespace

// ---- buffers --------------------------------------------------------------------------------

Int64 TMySQLDataSet::RecNumber(TRecordBuffer Buffer) const {
  Int64 n = 0;
  std::memcpy(&n, Buffer + FRecInfoOfs, sizeof n);
  return n;
}

void TMySQLDataSet::SetRecInfo(TRecordBuffer Buffer, Int64 Number, Byte Status, TBookmarkFlag Flag) {
  std::memcpy(Buffer + FRecInfoOfs, &Number, sizeof Number);
  Buffer[FRecInfoOfs + RecInfoStatus] = Status;
  Buffer[FRecInfoOfs + RecInfoFlag] = static_cast<uint8_t>(Flag);
}

void TMySQLDataSet::InitBufferPointers(bool ReadProps) {
  if (ReadProps) {
    CURProps props;
    CheckStatus(Engine()->GetCursorProps(FHandle, props));
    SetBookmarkSize(static_cast<Integer>(props.iBookMarkSize));
    FRecordSize = static_cast<Integer>(props.iRecBufSize);
  }
  FBlobCacheOfs = FRecordSize + CalcFieldsSize();
  FRecInfoOfs = FBlobCacheOfs + 8 * BlobFieldCount();
  FBookmarkOfs = FRecInfoOfs + RecInfoSize;
  FRecBufSize = FBookmarkOfs + BookmarkSize();
}

TRecordBuffer TMySQLDataSet::AllocRecBuf() { return new uint8_t[static_cast<size_t>(FRecBufSize)](); }

void TMySQLDataSet::FreeRecBuf(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  if (FHandle != nullptr)
    if (TMySQLEngine* e = Engine()) e->CheckBuffer(FHandle, Buffer);
  ClearBlobCache(Buffer);
  delete[] Buffer;
  Buffer = nullptr;
}

TBytes* TMySQLDataSet::BlobEntry(TRecordBuffer Buffer, Integer Index) const {
  // An owned pointer kept in the raw block at an unaligned place.
  TBytes* p = nullptr;
  std::memcpy(&p, Buffer + FBlobCacheOfs + 8 * Index, sizeof p);
  return p;
}

void TMySQLDataSet::ClearBlobCache(TRecordBuffer Buffer) {
  // Entries exist only while CacheBlobs was set; any that are held go, so
  // switching CacheBlobs off never strands one.
  for (Integer i = 0; i < BlobFieldCount(); ++i) {
    TBytes* p = nullptr;
    std::memcpy(&p, Buffer + FBlobCacheOfs + 8 * i, sizeof p);
    if (p == nullptr) continue;
    delete p;
    p = nullptr;
    std::memcpy(Buffer + FBlobCacheOfs + 8 * i, &p, sizeof p);
  }
}

TBytes TMySQLDataSet::GetBlobData(TField* Field, TRecordBuffer Buffer) const {
  if (Buffer == nullptr || Field->Offset() < 0 || Field->Offset() >= BlobFieldCount()) return TBytes();
  const TBytes* p = BlobEntry(Buffer, Field->Offset());
  return p != nullptr ? *p : TBytes();
}

void TMySQLDataSet::SetBlobData(TField* Field, TRecordBuffer Buffer, const TBytes& Value) {
  if (!FCacheBlobs || Buffer != ActiveBuffer() || Buffer == nullptr) return;
  if (Field->Offset() < 0 || Field->Offset() >= BlobFieldCount()) return;
  uint8_t* at = Buffer + FBlobCacheOfs + 8 * Field->Offset();
  TBytes* p = nullptr;
  std::memcpy(&p, at, sizeof p);
  delete p;
  p = new TBytes(Value);
  std::memcpy(at, &p, sizeof p);
}

void TMySQLDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  ClearBlobCache(Buffer);
  SetRecInfo(Buffer, -1, usInserted, bfInserted);
}

void TMySQLDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  Engine()->InitRecord(FHandle, Buffer);  // its status is of no use here
}

void TMySQLDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // The 32-bit size: a record part beyond 64 KiB keeps its calculated fields.
  std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

Word TMySQLDataSet::GetRecordSize() {
  if (FRecordSize >= 65536)
    throw ETarnwellException(
        "Record size exeeds WORD boundaries. Please consider use RecordSizeL property instead of RecordSize");
  return static_cast<Word>(FRecordSize);
}

// ---- fetching and positioning ------------------------------------------------------------------

TGetResult TMySQLDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  TMySQLEngine* e = Engine();
  Word status = 0;
  switch (GetMode) {
    case gmCurrent: status = e->GetRecord(FHandle, dbiNOLOCK, Buffer, &FRecProps); break;
    case gmNext: status = e->GetNextRecord(FHandle, dbiNOLOCK, Buffer, &FRecProps); break;
    case gmPrior: status = e->GetPriorRecord(FHandle, dbiNOLOCK, Buffer, &FRecProps); break;
  }
  switch (status) {
    case DBIERR_NONE:
      SetRecInfo(Buffer, FRecProps.iSeqNum, static_cast<Byte>(FRecProps.iRecStatus & 0xFF), bfCurrent);
      ClearBlobCache(Buffer);
      GetCalcFields(Buffer);
      // Every row takes its bookmark: the cursor is asked directly, as for
      // the field values, and a failure again through the engine for its
      // status and text.
      try {
        FHandle->GetBookMark(Buffer + FBookmarkOfs);
      } catch (const EMySQLException&) {
        CheckStatus(e->GetBookMark(FHandle, Buffer + FBookmarkOfs));
      }
      return grOK;
    case DBIERR_BOF: return grBOF;
    case DBIERR_EOF: return grEOF;
    default:
      if (DoCheck) CheckStatus(status);
      return grError;
  }
}

void TMySQLDataSet::InternalFirst() { CheckStatus(Engine()->SetToBegin(FHandle)); }
void TMySQLDataSet::InternalLast() { CheckStatus(Engine()->SetToEnd(FHandle)); }

void TMySQLDataSet::InternalGotoBookmark(const void* Bookmark) {
  CheckStatus(Engine()->SetToBookMark(FHandle, const_cast<void*>(Bookmark)));
}

void TMySQLDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  std::memcpy(FSetToRecBookm.data(), Buffer + FBookmarkOfs, FSetToRecBookm.size());
  InternalGotoBookmark(FSetToRecBookm.data());
}

void TMySQLDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Buffer + FBookmarkOfs, static_cast<size_t>(BookmarkSize()));
}

void TMySQLDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + FBookmarkOfs, Data, static_cast<size_t>(BookmarkSize()));
}

TBookmarkFlag TMySQLDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + RecInfoFlag]);
}

void TMySQLDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecInfoOfs + RecInfoFlag] = static_cast<uint8_t>(Value);
}

bool TMySQLDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (FHandle == nullptr || Bookmark.size() < static_cast<size_t>(BookmarkSize()) || Bookmark.empty()) return false;
  CursorPosChanged();
  TMySQLEngine* e = Engine();
  return e->SetToBookMark(FHandle, const_cast<uint8_t*>(Bookmark.data())) == DBIERR_NONE &&
         e->GetRecord(FHandle, dbiNOLOCK, nullptr, nullptr) == DBIERR_NONE;
}

Integer TMySQLDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark2.empty()) return -1;
  if (Bookmark1.empty()) return 1;
  if (FHandle == nullptr) return 0;
  Integer r = 0;
  CheckStatus(Engine()->CompareBookMarks(FHandle, const_cast<uint8_t*>(Bookmark1.data()),
                                         const_cast<uint8_t*>(Bookmark2.data()), r));
  return r == 2 ? 0 : r;
}

bool TMySQLDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return Engine()->GetRecord(FHandle, dbiNOLOCK, Buffer, nullptr) == DBIERR_NONE;
}

Integer TMySQLDataSet::GetRecordCount() {
  CheckActive();
  Integer n = 0;
  if (Engine()->GetRecordCount(FHandle, n) != DBIERR_NONE) return -1;
  return n;
}

Integer TMySQLDataSet::GetRecNo() {
  CheckActive();
  if (State() == dsInternalCalc) return -1;
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (b == nullptr) return -1;
  return static_cast<Integer>(RecNumber(b));
}

void TMySQLDataSet::SetRecNo(Integer Value) {
  CheckBrowseMode();
  if (Value != RecNo() && Engine()->SettoSeqNo(FHandle, Value) == DBIERR_NONE) Resync(TResyncModes{rmCenter});
}

bool TMySQLDataSet::IsSequenced() { return FAllowSequenced && !Filtered(); }

bool TMySQLDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  TMySQLEngine* e = Engine();
  // An unfiltered dataset searches with its filters for this search only.
  const bool searchFilters = !Filtered();
  if (searchFilters) ActivateFilters();
  Word status;
  try {
    if (GoForward) {
      if (Restart) CheckStatus(e->SetToBegin(FHandle));
      status = e->GetNextRecord(FHandle, dbiNOLOCK, nullptr, nullptr);
    } else {
      if (Restart) CheckStatus(e->SetToEnd(FHandle));
      status = e->GetPriorRecord(FHandle, dbiNOLOCK, nullptr, nullptr);
    }
  } catch (...) {
    if (searchFilters) DeactivateFilters();
    throw;
  }
  if (searchFilters) DeactivateFilters();
  if (status == DBIERR_NONE) {
    Resync(TResyncModes{rmExact});
    SetFound(true);
  }
  const bool found = Found();
  if (found) DoAfterScroll();
  return found;
}

void TMySQLDataSet::InternalRefresh() {
  if (DataSetField() != nullptr && DataSetField()->DataType() == ftReference)
    CheckStatus(Engine()->ForceRecordReread(FHandle, ActiveBuffer()));
  else
    CheckStatus(Engine()->ForceReread(FHandle));
}

void TMySQLDataSet::FlushBuffers() { CheckBrowseMode(); }

void TMySQLDataSet::DataEvent(TDataEvent Event, NativeInt Info) {
  if (Event == deParentScroll) CheckParentScroll();
  TDataSet::DataEvent(Event, Info);
}

bool TMySQLDataSet::GetActiveRecBuf(TRecordBuffer& RecBuf) {
  switch (State()) {
    case dsBrowse: RecBuf = IsEmpty() ? nullptr : ActiveBuffer(); break;
    case dsEdit:
    case dsInsert:
    case dsNewValue: RecBuf = ActiveBuffer(); break;
    // The row as the cursor holds it: the value before the edit is posted.
    case dsOldValue: RecBuf = GetOldRecord(); break;
    case dsFilter: RecBuf = FFilterBuffer; break;
    case dsCalcFields:
    case dsInternalCalc: RecBuf = CalcBuffer(); break;
    case dsSetKey: RecBuf = FKeyBuffer != nullptr ? FKeyBuffer + KeyHeaderSize : nullptr; break;
    case dsBlockRead:
      RecBuf = FBlockReadBuf.empty() ? nullptr
                                     : FBlockReadBuf.data() + static_cast<size_t>(FBlockBufOfs) *
                                                                  static_cast<size_t>(FRecordSize);
      break;
    default: RecBuf = nullptr; break;
  }
  return RecBuf != nullptr;
}

// ---- field values ----------------------------------------------------------------------------

namespace {

// Sets the cursor's whole-text flag for one write.
class TWholeText {
 public:
  TWholeText(TNativeDataSet* Handle, bool Whole) : FHandle(Handle) {
    if (FHandle != nullptr) FHandle->FWholeText = Whole;
  }
  ~TWholeText() {
    if (FHandle != nullptr) FHandle->FWholeText = false;
  }
  TWholeText(const TWholeText&) = delete;
  TWholeText& operator=(const TWholeText&) = delete;

 private:
  TNativeDataSet* FHandle;
};

}  // namespace

bool TMySQLDataSet::GetFieldData(TField* Field, void* Buffer) {
  if (Field->FieldNo() >= 1) [[likely]]
    return GetFieldData(Field->FieldNo(), Buffer);
  // A calculated field's value, out of the line of the data fields' reads.
  auto calculated = [this, Field, Buffer]() __attribute__((noinline)) {
    TRecordBuffer rec = nullptr;
    if (State() == dsBlockRead)
      rec = TempBuffer();
    else
      GetActiveRecBuf(rec);
    if (rec == nullptr) return false;
    switch (State()) {
      case dsBrowse:
      case dsEdit:
      case dsInsert:
      case dsCalcFields:
      case dsBlockRead: {
        const uint8_t* at = rec + FRecordSize + Field->Offset();
        const bool has = at[0] != 0;
        if (has && Buffer != nullptr) std::memcpy(Buffer, at + 1, static_cast<size_t>(Field->DataSize()));
        return has;
      }
      default:
        // No calculated value is kept in the other states: it reads as NULL
        // rather than as a value that was never written.
        return false;
    }
  };
  return calculated();
}

bool TMySQLDataSet::GetFieldData(Integer FieldNo, void* Buffer) {
  // The state as the framework keeps it: no virtual call for every value.
  const TDataSetState state = FState;
  TRecordBuffer rec = nullptr;
  if (state == dsBrowse) [[likely]] {
    // The common case first, as GetActiveRecBuf answers it (browsing, the
    // dataset is empty when its buffers hold no record).
    if (BufferRecordCount() == 0 || (rec = Buffers(ActiveRecord())) == nullptr) return false;
  } else if (state == dsBlockRead) {
    if (FBlockReadBuf.empty()) return false;
    uint8_t* block = FBlockReadBuf.data() + static_cast<size_t>(FBlockBufOfs) * static_cast<size_t>(FRecordSize);
    bool blank = true;
    return Engine()->GetField(FHandle, static_cast<Word>(FieldNo), block, Buffer, blank) == DBIERR_NONE && !blank;
  } else if (!GetActiveRecBuf(rec)) {
    return false;
  }
  // Every value of every row comes this way: the cursor is asked directly. A
  // failure is asked again through the engine, which gives it its status
  // and text.
  bool blank = true;
  if (FHandle != nullptr) [[likely]] {
    try {
      FHandle->GetField(static_cast<Word>(FieldNo), rec, Buffer, blank);
      return !blank;
    } catch (const EMySQLException&) {
      blank = true;
    }
  }
  CheckStatus(Engine()->GetField(FHandle, static_cast<Word>(FieldNo), rec, Buffer, blank));
  return !blank;
}

void TMySQLDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState s = State();
  switch (s) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc: break;
    default: DatabaseError(SNotEditing, this);
  }
  if (s == dsSetKey && (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !Field->IsIndexField())))
    DatabaseErrorFmt("Field \"%s\" is not indexed by current index and cannot be modified", this,
                     Field->DisplayName());
  TRecordBuffer rec = nullptr;
  GetActiveRecBuf(rec);
  if (Field->FieldNo() < 1) {
    if (s == dsInternalCalc) return;
    if (rec == nullptr) return;
    uint8_t* at = rec + FRecordSize + Field->Offset();
    at[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(at + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    if (s == dsCalcFields && Field->FieldKind() != fkInternalCalc) DatabaseError(SNotEditing, this);
    if (Field->ReadOnly() && s != dsSetKey && s != dsFilter)
      DatabaseErrorFmt(SFieldReadOnly, this, Field->DisplayName());
    Field->Validate(Buffer);
    if (rec == nullptr) DatabaseError(SNotEditing, this);
    // A record to be posted takes its text whole or not at all; key and
    // filter buffers keep the engine's cut.
    Word status;
    {
      TWholeText whole(FHandle, s == dsEdit || s == dsInsert);
      status = Engine()->PutField(FHandle, static_cast<Word>(Field->FieldNo()), rec, const_cast<void*>(Buffer));
    }
    CheckStatus(status);
    // A blob made NULL keeps no cached value of before.
    if (Buffer == nullptr && Field->IsBlob()) SetBlobData(Field, rec, TBytes());
  }
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue && s != dsInternalCalc)
    DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
}

Integer TMySQLDataSet::GetBlobFieldData(Integer FieldNo, TBytes& Buffer) {
  const bool checking = BlockReadSize() == 0;
  TRecordBuffer rec = nullptr;
  if (!checking) {
    if (FBlockReadBuf.empty()) return 0;
    rec = FBlockReadBuf.data() + static_cast<size_t>(FBlockBufOfs) * static_cast<size_t>(FRecordSize);
  } else if (!GetActiveRecBuf(rec)) {
    return 0;
  }
  TMySQLEngine* e = Engine();
  const Word no = static_cast<Word>(FieldNo);
  if (e->OpenBlob(FHandle, rec, no, dbiREADONLY) != DBIERR_NONE) return 0;
  Integer size = 0;
  Word status = e->GetBlobSize(FHandle, rec, no, size);
  if (status == DBIERR_NONE && size > 0) {
    if (static_cast<Integer>(Buffer.size()) <= size) Buffer.resize(static_cast<size_t>(size + size / 4));
    status = e->GetBlob(FHandle, rec, no, 0, size, Buffer.data(), size);
  }
  if (status != DBIERR_NONE) size = 0;
  e->FreeBlob(FHandle, rec, no);
  if (checking) CheckStatus(status);
  return size;
}

void TMySQLDataSet::CloseBlob(TField* Field) {
  if (FHandle == nullptr || ActiveBuffer() == nullptr) return;
  Engine()->FreeBlob(FHandle, ActiveBuffer(), static_cast<Word>(Field->FieldNo()));
}

bool TMySQLDataSet::GetBlobValue(TField* Field, String& Value) {
  // The common read of a whole value: the read stream's steps without the
  // stream. Anything else (another state, a written or cached value, no
  // record) goes through the stream, which knows those cases.
  if (FHandle == nullptr || Field == nullptr || !Field->IsBlob() || Field->DataSet() != this ||
      FState != dsBrowse || CacheBlobs() || static_cast<TBlobField*>(Field)->Modified() ||
      BufferRecordCount() == 0)
    return false;
  TRecordBuffer rec = Buffers(ActiveRecord());
  if (rec == nullptr) return false;
  if (GetBookmarkFlag(rec) == bfCurrent) UpdateCursorPos();
  // A failure goes to the stream, which gives it its status and text.
  return Engine()->GetBlobValue(FHandle, rec, static_cast<Word>(Field->FieldNo()), Value) == DBIERR_NONE;
}

std::unique_ptr<TStream> TMySQLDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  // Only a TBlobField says it is a blob (cheaper than a cast that walks the hierarchy).
  if (Field == nullptr || !Field->IsBlob()) throw EInvalidCast(SInvalidCast);
  auto* blob = static_cast<TBlobField*>(Field);
  if (blob->DataSet() != this) return std::make_unique<TMySQLBlobStream>(blob, Mode);
  return std::make_unique<TMySQLBlobStream>(this, blob, Mode);
}

// ---- calculated fields ------------------------------------------------------------------------

void TMySQLDataSet::InternalCalculateFields(TRecordBuffer Buffer) {
  TTempState t(this, dsInternalCalc);
  CalculateFields(Buffer);
}

void TMySQLDataSet::RefreshInternalCalcFields(TRecordBuffer Buffer) { CalculateFields(Buffer); }

void TMySQLDataSet::CalculatingInternalCalcFields() {
  if (!InternalCalcFields()) return;
  TMySQLEngine* e = Engine();
  // The cursor stands where it stood (a write leaves it on its row, which
  // the dataset reads next).
  const Int64 standing = FHandle->GetRecNo();
  const TRecordState state = FHandle->FRecordState;
  // Every row, those a filter hides too, and before a filter looks at it.
  struct TUnfiltered {
    TNativeDataSet* Handle;
    bool Active;
    ~TUnfiltered() { Handle->FFilterActive = Active; }
  } unfiltered{FHandle, FHandle->FFilterActive};
  FHandle->FFilterActive = false;
  e->SetToBegin(FHandle);
  TRecordBuffer work = AllocRecBuf();
  Word status = DBIERR_NONE;
  try {
    status = e->GetNextRecord(FHandle, dbiNOLOCK, work, &FRecProps);
    while (status == DBIERR_NONE) {
      InternalCalculateFields(work);
      status = e->GetNextRecord(FHandle, dbiNOLOCK, work, &FRecProps);
    }
  } catch (...) {
    FreeRecBuf(work);
    throw;
  }
  FreeRecBuf(work);
  if (status != DBIERR_EOF) {
    e->SetToBegin(FHandle);
    throw ETarnwellException("Error during update InternalCalc fields!");
  }
  if (standing >= 0 && e->SettoSeqNo(FHandle, static_cast<Integer>(standing + 1)) == DBIERR_NONE)
    FHandle->FRecordState = state;
  else
    e->SetToBegin(FHandle);
}

void TMySQLDataSet::CalculatingCurrentInternalCalcFields() {
  if (!InternalCalcFields()) return;
  TRecordBuffer work = AllocRecBuf();
  try {
    // No row there (a refresh found it deleted): nothing to work out.
    if (Engine()->GetRecord(FHandle, dbiNOLOCK, work, &FRecProps) == DBIERR_NONE)
      InternalCalculateFields(work);
  } catch (...) {
    FreeRecBuf(work);
    throw;
  }
  FreeRecBuf(work);
}

// ---- block reading -------------------------------------------------------------------------------

void TMySQLDataSet::FreeBlockBuffer() {
  FBlockReadBuf.clear();
  FBlockReadBuf.shrink_to_fit();
}

bool TMySQLDataSet::CanBlockRead() const {
  if (BufferCount() >= 2 || DataSetField() != nullptr) return false;
  for (Integer i = 0; i < Fields()->Count(); ++i) {
    const TFieldType t = Fields()->Fields(i)->DataType();
    if (t == ftReference || t == ftDataSet) return false;
  }
  return true;
}

void TMySQLDataSet::SetBlockReadSize(Integer Value) {
  if (Value == BlockReadSize()) return;
  if (Value < 1) {
    TDataSet::SetBlockReadSize(Value);
    FreeBlockBuffer();
    return;
  }
  if (Eof() || !CanBlockRead() || FRecordSize <= 0) return;
  FreeBlockBuffer();
  UpdateCursorPos();
  if (FBlockReadCount != 0)
    Prior();
  else
    CheckStatus(Engine()->SetToBegin(FHandle));
  // Sized in 64 bits and capped at 64 KiB for the largest request, but a
  // block always holds at least one record.
  Int64 bytes = Value == INT32_MAX ? 65536 : static_cast<Int64>(Value) * FRecordSize;
  bytes = std::max<Int64>(bytes, FRecordSize);
  bytes = std::min<Int64>(bytes, std::max<Int64>(65536, FRecordSize));
  FBlockBufSize = static_cast<Integer>(bytes / FRecordSize);
  FBlockReadBuf.assign(static_cast<size_t>(FBlockBufSize) * static_cast<size_t>(FRecordSize), 0);
  FBlockBufOfs = FBlockBufCount = FBlockBufSize;
  FBlockReadCount = 0;
  TDataSet::SetBlockReadSize(Value);
  BlockReadNext();
}

void TMySQLDataSet::BlockReadNext() {
  if (FBlockBufOfs >= FBlockBufCount - 1) {
    if (FBlockBufCount < FBlockBufSize) {
      Last();
      return;
    }
    Integer n = FBlockBufSize;
    const Word status = Engine()->ReadBlock(FHandle, n, FBlockReadBuf.data());
    if (status != DBIERR_NONE && status != DBIERR_EOF) CheckStatus(status);
    FBlockBufCount = n;
    if (n == 0 && status == DBIERR_EOF) {
      Last();
      return;
    }
    FBlockReadCount += n;
    FBlockBufOfs = 0;
  } else {
    ++FBlockBufOfs;
  }
  if (CalcFieldsSize() > 0 && TempBuffer() != nullptr) {
    std::memcpy(TempBuffer(), FBlockReadBuf.data() + static_cast<size_t>(FBlockBufOfs) * static_cast<size_t>(FRecordSize),
                static_cast<size_t>(FRecordSize));
    GetCalcFields(TempBuffer());
  }
  DataEvent(deDataSetScroll, -1);
}

}  // namespace tarn
