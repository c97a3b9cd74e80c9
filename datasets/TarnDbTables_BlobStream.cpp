// TMySQLBlobStream: a blob or memo field of the active record as a stream
// over the engine's blob calls and the dataset's blob cache.
#include "datasets/TarnDbTables_BlobStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "datasets/TarnDbTables_Database.h"
#include "framework/db/DBConsts.h"

namespace tarn {

namespace {

constexpr Int64 MaxPosition = std::numeric_limits<Integer>::max();

// Sets the cursor's keep-the-buffer flag for one read, so that putting the
// cursor back on the active record does not overwrite an edited buffer.
class TPreventRemember {
 public:
  explicit TPreventRemember(TNativeDataSet* Handle) : FHandle(Handle) {
    if (FHandle != nullptr) FHandle->FPreventRememberBuffer = true;
  }
  ~TPreventRemember() {
    if (FHandle != nullptr) FHandle->FPreventRememberBuffer = false;
  }
  TPreventRemember(const TPreventRemember&) = delete;
  TPreventRemember& operator=(const TPreventRemember&) = delete;

 private:
  TNativeDataSet* FHandle;
};

}  // namespace

TMySQLBlobStream::TMySQLBlobStream(TBlobField* Field, TBlobStreamMode Mode)
    : TMySQLBlobStream(dynamic_cast<TMySQLDataSet*>(Field->DataSet()), Field, Mode) {}

TMySQLBlobStream::TMySQLBlobStream(TMySQLDataSet* DataSet, TBlobField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(DataSet), FMode(Mode), FFieldNo(Field->FieldNo()) {
  if (FDataSet == nullptr) return;
  const TDataSetState state = FDataSet->State();
  if (state == dsFilter) DatabaseErrorFmt(SFilterFieldAccess, FDataSet, FField->DisplayName());
  if (!FDataSet->GetActiveRecBuf(FBuffer)) return;
  const bool editing = state == dsEdit || state == dsInsert;
  if (!FField->Modified()) {
    DBIOpenMode openMode = dbiREADONLY;
    if (Mode == bmRead) {
      const TBytes* cached = CachedValue();
      FCached = FDataSet->CacheBlobs() && FBuffer == FDataSet->ActiveBuffer() &&
                (FField->IsNull() || (cached != nullptr && !cached->empty()));
    } else {
      FDataSet->SetBlobData(FField, FBuffer, TBytes());
      if (FField->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, FDataSet, FField->DisplayName());
      if (!editing) DatabaseError(SNotEditing, FDataSet);
      openMode = dbiREADWRITE;
    }
    if (!FCached) {
      // The engine reads an unwritten value from the cursor's current row:
      // the cursor goes back on the active record first. A read-write
      // stream needs that too, since its first write starts from that row.
      if (Mode == bmRead && state == dsBrowse) {
        // Only the position matters: the buffer already holds the record,
        // and converting it again would double the cost of every read. The
        // cursor re-reading its own position would add nothing.
        if (!FDataSet->IsEmpty() && FDataSet->GetBookmarkFlag(FDataSet->ActiveBuffer()) == bfCurrent)
          FDataSet->UpdateCursorPos();
      } else if (Mode != bmWrite && editing) {
        TPreventRemember keep(FDataSet->Handle());
        FDataSet->GetCurrentRecord(FBuffer);
      }
      bool opened = false;
      if (TNativeDataSet* h = FDataSet->Handle()) {
        try {
          h->OpenBlob(FBuffer, static_cast<Word>(FFieldNo), openMode);
          opened = true;
        } catch (const EMySQLException&) {
        }
      }
      if (!opened)
        Check(Engine(), Engine()->OpenBlob(FDataSet->Handle(), FBuffer, static_cast<Word>(FFieldNo), openMode));
    }
  }
  FOpened = true;
  if (Mode == bmWrite) Truncate();
}

TMySQLBlobStream::~TMySQLBlobStream() {
  // The field-change event runs the application's handlers; a destructor
  // may run while another exception unwinds, so nothing leaves it.
  try {
    if (FOpened) {
      if (FModified) FField->SetModified(true);
      if (!FField->Modified() && !FCached)
        if (TNativeDataSet* h = FDataSet->Handle()) h->FreeBlob(FBuffer, static_cast<Word>(FFieldNo));
    }
    if (FModified) FDataSet->DataEvent(deFieldChange, reinterpret_cast<NativeInt>(FField));
  } catch (...) {
  }
}

const TBytes* TMySQLBlobStream::CachedValue() const {
  if (FDataSet == nullptr || FBuffer == nullptr) return nullptr;
  const Integer index = FField->Offset();
  if (index < 0 || index >= FDataSet->BlobFieldCount()) return nullptr;
  return FDataSet->BlobEntry(FBuffer, index);
}

Int64 TMySQLBlobStream::Read(void* Buffer, Int64 Count) {
  if (!FOpened || Buffer == nullptr || Count < 1) return 0;
  const Integer want = static_cast<Integer>(std::min(Count, MaxPosition));
  Integer n = 0;
  if (FCached) {
    const TBytes* value = CachedValue();
    const Int64 size = value != nullptr ? static_cast<Int64>(value->size()) : 0;
    if (FPosition >= size) return 0;
    n = static_cast<Integer>(std::min<Int64>(want, size - FPosition));
    std::memcpy(Buffer, value->data() + FPosition, static_cast<size_t>(n));
  } else {
    // As GetBlobSize: the cursor first, the engine for a failure's status.
    bool read = false;
    if (TNativeDataSet* h = FDataSet->Handle()) {
      try {
        h->GetBlob(FBuffer, static_cast<Word>(FFieldNo), FPosition, want, Buffer, n);
        read = true;
      } catch (const EMySQLException&) {
        n = 0;
      }
    }
    if (!read) {
      const Word status =
          Engine()->GetBlob(FDataSet->Handle(), FBuffer, static_cast<Word>(FFieldNo), FPosition, want, Buffer, n);
      if (status == DBIERR_INVALIDBLOBOFFSET) return n;
      if (status != DBIERR_NONE && status != DBIERR_ENDOFBLOB) TDbiError(Engine(), status, 0);
    }
    // Only reads that went from the start without a gap fill the cache.
    if (FDataSet->CacheBlobs() && FBuffer == FDataSet->ActiveBuffer() && FMode == bmRead &&
        !FField->Modified() && FPosition == FCacheSize) {
      const auto* p = static_cast<const uint8_t*>(Buffer);
      FBlobData.insert(FBlobData.end(), p, p + n);
      FCacheSize += n;
      if (FCacheSize >= GetBlobSize()) {
        FDataSet->SetBlobData(FField, FBuffer, FBlobData);
        TBytes().swap(FBlobData);
        FCached = true;
        Engine()->FreeBlob(FDataSet->Handle(), FBuffer, static_cast<Word>(FFieldNo));
      }
    }
  }
  FPosition += n;
  return n;
}

Int64 TMySQLBlobStream::Read(TBytes& Buffer, Int64 Offset, Int64 Count) {
  if (Offset < 0 || Offset >= static_cast<Int64>(Buffer.size())) return 0;
  return Read(Buffer.data() + Offset, std::min(Count, static_cast<Int64>(Buffer.size()) - Offset));
}

Int64 TMySQLBlobStream::Write(const void* Buffer, Int64 Count) {
  // A read stream writes nothing, as the engine's read-only open means.
  if (!FOpened || FMode == bmRead || Buffer == nullptr || Count < 1) return 0;
  const Integer n = static_cast<Integer>(std::min(Count, MaxPosition - FPosition));
  if (n < 1) return 0;
  FField->SetTransliterate(false);
  Check(Engine(), Engine()->PutBlob(FDataSet->Handle(), FBuffer, static_cast<Word>(FFieldNo), FPosition, n,
                                    const_cast<void*>(Buffer)));
  FPosition += n;
  FModified = true;
  FDataSet->SetBlobData(FField, FBuffer, TBytes());
  return n;
}

Int64 TMySQLBlobStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  if (!FOpened) return 0;
  Int64 p = Offset;
  switch (Origin) {
    case soFromBeginning: break;
    case soFromCurrent: p += FPosition; break;
    case soFromEnd: p += GetBlobSize(); break;
  }
  if (p < 0 || p > MaxPosition) return -1;
  FPosition = static_cast<Integer>(p);
  return p;
}

void TMySQLBlobStream::Truncate() {
  if (!FOpened || FMode == bmRead) return;
  Check(Engine(), Engine()->TruncateBlob(FDataSet->Handle(), FBuffer, static_cast<Word>(FFieldNo), FPosition));
  FModified = true;
  FDataSet->SetBlobData(FField, FBuffer, TBytes());
}

Integer TMySQLBlobStream::GetBlobSize() {
  if (!FOpened) return 0;
  if (FCached) {
    const TBytes* value = CachedValue();
    return value != nullptr ? static_cast<Integer>(value->size()) : 0;
  }
  Integer size = 0;
  // Asked of the cursor directly; a failure is asked again through the
  // engine, which gives it its status and text.
  if (TNativeDataSet* h = FDataSet->Handle()) {
    try {
      h->GetBlobSize(FBuffer, static_cast<Word>(FFieldNo), size);
      return size;
    } catch (const EMySQLException&) {
      size = 0;
    }
  }
  Check(Engine(), Engine()->GetBlobSize(FDataSet->Handle(), FBuffer, static_cast<Word>(FFieldNo), size));
  return size;
}

}  // namespace tarn
