// Blobs of the cursor. A blob's data stays in the stored row; the record
// buffer's 9-byte slot (flag byte + 8 bytes) says whether the application
// wrote a value. A written value lives in the cursor's stream table and the
// slot holds its id, never a pointer: the dataset copies record buffers as
// bytes, and a copied id can at worst name a stream that is gone, which
// reads as "nothing written".
//
// Sizes and offsets count bytes. A memo is text: on a connection that is not
// in UTF-8 mode its row data is decoded to UTF-8 first, so that the dataset
// always sees UTF-8 and measures it in UTF-8 bytes.
#include <algorithm>
#include <cstring>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"

namespace tarn {

namespace {

Int64 SlotStreamId(const uint8_t* Area) {
  if (Area[0] == 0) return 0;
  Int64 id;
  std::memcpy(&id, Area + 1, 8);
  return id;
}

void SetSlotStreamId(uint8_t* Area, Int64 Id) {
  Area[0] = Id != 0 ? 1 : 0;
  std::memcpy(Area + 1, &Id, 8);
}

}  // namespace

TMySQLField* TNativeDataSet::BlobField(Integer FieldNo) {
  TMySQLField* f = FieldOf(FieldNo);
  if (f->FDesc.iFldType != fldBLOB) throw EMySQLException::Status(DBIERR_NOTABLOB);
  return f;
}

TMySQLField* TNativeDataSet::BindBlob(Pointer RecBuff, Integer FieldNo) {
  TMySQLField* f = BlobField(FieldNo);
  if (RecBuff == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  f->SetBuffer(static_cast<uint8_t*>(RecBuff));
  return f;
}

TBytes* TNativeDataSet::BlobStream(TMySQLField* Field) {
  const Int64 id = SlotStreamId(Field->FieldValue());
  if (id == 0) return nullptr;
  auto it = FBlobStreams.find(id);
  return it != FBlobStreams.end() ? it->second.get() : nullptr;
}

TBytes& TNativeDataSet::MakeBlobStream(TMySQLField* Field) {
  if (TBytes* s = BlobStream(Field)) return *s;
  // The first write or truncation starts from the value a read would give,
  // so that a write at an offset keeps the bytes around it.
  TBytes start;
  if (!Field->GetNull()) {
    const std::string_view row = BlobRowData(Field);
    start.assign(row.begin(), row.end());
  }
  const Int64 id = FNextBlobId++;
  auto& s = FBlobStreams[id];
  s = std::make_unique<TBytes>(std::move(start));
  SetSlotStreamId(Field->FieldValue(), id);
  return *s;
}

std::string_view TNativeDataSet::BlobRowData(TMySQLField* Field) {
  const TMysqlResult* r = FStatement.get();
  if (r == nullptr) return std::string_view();
  return BlobText(*Field, r->FieldValue(Field->FDesc.iFldNum - 1));
}

std::string_view TNativeDataSet::BlobText(const TMySQLField& Field, const uint8_t* Value) {
  if (Value == nullptr) return std::string_view();
  const std::string_view raw(reinterpret_cast<const char*>(Value + 4), ReadInt32(Value));
  if (Field.FDesc.iSubType == fldstMEMO && !TextIsUtf8()) {
    if (const TTextCodec* codec = TextCodec()) {
      if (UndecodedPrefix(*codec, raw) == raw.size()) return raw;
      // The decoding depends on nothing but the codec and the bytes.
      if (codec != FMemoCodec || raw != FMemoRaw) {
        FMemoCodec = nullptr;
        FMemoText.clear();
        codec->DecodeAppend(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), FMemoText);
        FMemoRaw.assign(raw);
        FMemoCodec = codec;
      }
      return FMemoText;
    }
  }
  return raw;
}

void TNativeDataSet::OpenBlob(Pointer /*RecBuff*/, Word FieldNo, DBIOpenMode /*OpenMode*/) {
  BlobField(FieldNo);
}

void TNativeDataSet::GetBlobSize(Pointer RecBuff, Word FieldNo, Integer& Size) {
  TMySQLField* f = BindBlob(RecBuff, FieldNo);
  Size = static_cast<Integer>(std::min<size_t>(BlobValue(f).size(), 0x7FFFFFFF));
}

std::string_view TNativeDataSet::BlobValue(TMySQLField* Field) {
  if (Field->GetNull()) return std::string_view();
  if (const TBytes* s = BlobStream(Field))
    return std::string_view(reinterpret_cast<const char*>(s->data()), s->size());
  return BlobRowData(Field);
}

void TNativeDataSet::GetBlob(Pointer RecBuff, Word FieldNo, Integer Offset, Integer Length,
                             Pointer Dest, Integer& Read) {
  Read = 0;
  if (Dest == nullptr || Length < 1) return;
  TMySQLField* f = BindBlob(RecBuff, FieldNo);
  if (Offset < 0) throw EMySQLException::Status(DBIERR_INVALIDBLOBOFFSET);
  const std::string_view data = BlobValue(f);
  const size_t off = static_cast<size_t>(Offset);
  if (off >= data.size()) return;
  const size_t n = std::min(static_cast<size_t>(Length), data.size() - off);
  std::memcpy(Dest, data.data() + off, n);
  Read = static_cast<Integer>(n);
}

void TNativeDataSet::PutBlob(Pointer RecBuff, Word FieldNo, Integer Offset, Integer Length,
                             Pointer Src) {
  TMySQLField* f = BindBlob(RecBuff, FieldNo);
  if (Offset < 0) throw EMySQLException::Status(DBIERR_INVALIDBLOBOFFSET);
  if (Length >= 1 && Src == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  TBytes& s = MakeBlobStream(f);
  const size_t off = static_cast<size_t>(Offset);
  if (Length >= 1) {
    const size_t end = off + static_cast<size_t>(Length);
    // A write past the end leaves zeros in the gap.
    if (s.size() < end) s.resize(end, 0);
    std::memcpy(s.data() + off, Src, static_cast<size_t>(Length));
  } else if (Offset == 0) {
    s.clear();
  }
  // A write, even of nothing, gives a value: an empty value is '' and
  // never NULL, which only PutField with no data makes.
  f->SetChanged(true);
  f->SetNull(false);
}

void TNativeDataSet::TruncateBlob(Pointer RecBuff, Word FieldNo, Integer Len) {
  TMySQLField* f = BindBlob(RecBuff, FieldNo);
  if (Len < 0) throw EMySQLException::Status(DBIERR_INVALIDBLOBOFFSET);
  TBytes& s = MakeBlobStream(f);
  if (s.size() > static_cast<size_t>(Len)) s.resize(static_cast<size_t>(Len));
  // Truncated to nothing, the value is '', not NULL.
  f->SetChanged(true);
  f->SetNull(false);
}

void TNativeDataSet::DropBlobStream(TMySQLField* Field) {
  uint8_t* area = Field->FieldValue();
  if (area[0] == 0) return;
  FBlobStreams.erase(SlotStreamId(area));
  SetSlotStreamId(area, 0);
}

void TNativeDataSet::FreeBlob(Pointer RecBuff, Word FieldNo) { DropBlobStream(BindBlob(RecBuff, FieldNo)); }

void TNativeDataSet::GetBlobValue(Pointer RecBuff, Word FieldNo, String& Value) {
  // A blob field of the read plan with nothing written, the common case,
  // is read straight from the row: no field lookup, no stream to drop.
  const TMysqlResult* r = FStatement.get();
  const TReadStep* s = r != nullptr && RecBuff != nullptr && Planned(*r, FieldNo)
                           ? &FReadPlan.Steps[FieldNo - 1u]
                           : nullptr;
  if (s != nullptr && s->Blob && static_cast<uint8_t*>(RecBuff)[s->Area] == 0) [[likely]] {
    s->Field->SetBuffer(static_cast<uint8_t*>(RecBuff));
    if (s->Field->GetNull()) {
      Value.clear();
    } else {
      const std::string_view data = BlobText(*s->Field, r->FieldValue(s->Field->FDesc.iFldNum - 1));
      Value.assign(data.data(), data.size());
    }
    return;
  }
  TMySQLField* f = BindBlob(RecBuff, FieldNo);
  const std::string_view data = BlobValue(f);
  Value.assign(data.data(), data.size());
  DropBlobStream(f);
}

}  // namespace tarn
