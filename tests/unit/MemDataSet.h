/*
 * Implements the record-level virtuals of a dataset over the vector Rows. The base class asks
 * GetRecord for a row next to FCur, FillBuffer copies it into a record buffer, and field access
 * then goes through GetActiveRecBuf, which picks the buffer by the dataset's state. Edits stay in
 * the active buffer until InternalPost copies the record bytes back into Rows. Navigation,
 * searching, counting and block reading share the row test in Accepted. InternalOpen derives the
 * buffer offsets from Columns, so the columns have to be set before the dataset is opened.
 */
#pragma once
// An engine-free dataset for the machinery's tests: rows in a vector, a
// cursor that is an index into them, record buffers laid out as the
// library's datasets lay theirs out:
//   engine record (per data field: a null-flag byte, then DataSize bytes)
//   | calculated area | blob cache (8 bytes per blob) | TRecInfo (10) | bookmark (8)
// It logs the virtual calls the framework makes, so tests can check their
// order, and offers the hooks the tests need (write failures, vetoes, a row
// that vanishes behind the dataset's back).
// Blob columns (ftBlob, ftMemo) keep their values in BlobStore; a record's
// slot holds the index of its value there, and a blob written in an edit
// gets a new entry, so the record buffer carries the edit until it is
// posted. With CacheBlobs a value read completely is copied into the
// buffer's blob cache (one owned TBytes* per blob field), released when a
// record is fetched into the buffer, initialized, edited or freed.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/db/DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/rtl/StrUtils.h"

namespace tarn::memtest {

class TMemDataSet;

// A blob field's value in one record buffer, read from the blob cache or
// the store, written into a new store entry.
class TMemBlobStream : public TStream {
 public:
  TMemBlobStream(TMemDataSet* DataSet, TBlobField* Field, TBlobStreamMode Mode);
  ~TMemBlobStream() override;
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  void Truncate();

 private:
  const TBytes& Value() const;
  TBytes& Writable();

  TMemDataSet* FDataSet;
  TBlobField* FField;
  TBlobStreamMode FMode;
  // Points into the dataset's own record buffer and is not owned, so the stream must not outlive
  // that buffer or be used after it has moved to another record.
  TRecordBuffer FBuffer = nullptr;
  bool FOpened = false;
  bool FModified = false;
  bool FCached = false;
  // Set once this stream has its own entry in BlobStore; later writes through the same stream then
  // reuse that entry.
  bool FOwnEntry = false;
  Int64 FPosition = 0;
  TBytes FBlobData;
  Int64 FCacheSize = 0;
};

// Size counts only for the text types, where it sets the slot width. An InternalCalc column has a
// slot in the record like a data column, not a place in the calculated area.
struct TColumn {
  String Name;
  TFieldType Type;
  Integer Size = 0;
  bool Required = false;
  bool InternalCalc = false;
};

class TMemDataSet : public TDataSet {
 public:
  static constexpr Integer RecInfoSize = 10;

  explicit TMemDataSet(TComponent* AOwner = nullptr) : TDataSet(AOwner) {}
  // Closing happens here because the base destructor could no longer reach this class's overrides
  // of InternalClose and FreeRecBuf. An exception must not leave a destructor, so a failed close
  // is swallowed.
  ~TMemDataSet() override {
    if (Active()) {
      try {
        Close();
      } catch (...) {
      }
    }
    FreeBlock();
  }

  // ---- set-up and inspection
  std::vector<TColumn> Columns;
  struct TRow {
    Int64 Id;
    TBytes Rec;
    // A vanished row stays in Rows, so the indexes of the others do not shift, but Accepted
    // refuses it even when no filter is on.
    bool Vanished = false;
  };
  std::vector<TRow> Rows;
  std::vector<String> Log;
  String KeyFieldNames;          // the "index" of key editing
  int FailPosts = 0;             // InternalPost raises this many times
  int FailDeletes = 0;
  int FailEdits = 0;
  int FailAdds = 0;              // InternalAddRecord raises this many times
  bool CacheBlobs = false;
  std::vector<TBytes> BlobStore;
  int CachedBlobs = 0;           // blob-cache entries alive
  std::function<void(bool& Allow)> OnPosting;
  int AllocCount = 0, FreeCount = 0;

  // Adds a row from text values (empty text: NULL) while closed or open.
  void AddRow(const std::vector<String>& Values) {
    // The size comes from Columns and not from FRecordSize, which is set only on opening. Columns
    // beyond the given values stay NULL, and surplus values are ignored. Neither FCur nor a
    // fetched buffer changes, so an open dataset shows the row only when it fetches again.
    TRow r{FNextId++, TBytes(static_cast<size_t>(RecordSizeFor()), 0)};
    for (size_t i = 0; i < Values.size() && i < Columns.size(); ++i) SetSlotText(r.Rec, static_cast<Integer>(i), Values[i]);
    Rows.push_back(std::move(r));
  }
  // The stored text of column Col in row Row (NULL: "<null>").
  String RowText(size_t Row, Integer Col) const {
    const uint8_t* s = Rows[Row].Rec.data() + SlotOffset(Col);
    if (s[0] == 0) return "<null>";
    return SlotToText(Col, s + 1);
  }
  void Vanish(size_t Row) { Rows[Row].Vanished = true; }
  bool IsCursorOpenForTest() const { return FOpen; }
  Integer RecordSize() const { return FRecordSize; }
  Integer RecBufSize() const { return FRecBufSize; }
  // The key record starts 6 bytes into the key buffer, which is why SetKey and EditKey allocate
  // FRecordSize + 6.
  TRecordBuffer KeyRecord() { return FKeyBuffer.empty() ? nullptr : FKeyBuffer.data() + 6; }
  TDataSetState LastActiveRecBufState = dsInactive;
  std::set<TDataSetState> StatesSeen;
  // The source of the master this dataset follows (for the cycle check).
  TDataSource* MasterSource = nullptr;
  TDataSource* GetDataSource() const override { return MasterSource; }

  // The buffer a field reads in the current state (nullptr: none).
  bool GetActiveRecBuf(TRecordBuffer& RecBuf) {
    // Both are recorded before the buffer is chosen, so a test can see which state a field access
    // ran in even when it found no record.
    LastActiveRecBufState = State();
    StatesSeen.insert(State());
    switch (State()) {
      // An empty dataset has no record to read while browsing. Edit and insert skip this test,
      // since the active buffer then holds the record being entered.
      case dsBrowse: RecBuf = IsEmpty() ? nullptr : ActiveBuffer(); break;
      case dsEdit: case dsInsert: RecBuf = ActiveBuffer(); break;
      case dsSetKey: RecBuf = KeyRecord(); break;
      case dsCalcFields: case dsInternalCalc: RecBuf = CalcBuffer(); break;
      case dsFilter: RecBuf = FFilterBuffer; break;
      case dsNewValue: RecBuf = ActiveBuffer(); break;
      // Only an edit makes a copy of the old record. Without one the old value is read from the
      // active buffer.
      case dsOldValue: RecBuf = FOldBuffer != nullptr ? FOldBuffer : ActiveBuffer(); break;
      // The block holds bare records of FRecordSize bytes, without calculated area, blob cache or
      // record info. Nothing beyond the data slots may be read through this pointer.
      case dsBlockRead: RecBuf = FBlockReadBuf.data() + static_cast<size_t>(FBlockBufOfs * FRecordSize); break;
      default: RecBuf = nullptr; break;
    }
    return RecBuf != nullptr;
  }

  // ---- key editing (an index over KeyFieldNames)
  void SetKey() {
    CheckBrowseMode();
    // Starts from a key whose fields are all NULL. The saved copy is taken after clearing, so a
    // Cancel returns to the empty key and not to the one before SetKey.
    FKeyBuffer.assign(static_cast<size_t>(FRecordSize + 6), 0);
    FKeySave = FKeyBuffer;
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
  }
  void EditKey() {
    CheckBrowseMode();
    // Unlike SetKey this keeps the previous key values and allocates a buffer only when there is
    // none. Cancel restores the copy taken on the next line.
    if (FKeyBuffer.empty()) FKeyBuffer.assign(static_cast<size_t>(FRecordSize + 6), 0);
    FKeySave = FKeyBuffer;
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
  }
  // Goes to the first row whose key fields equal the key buffer's.
  bool GotoKey() {
    CheckBrowseMode();
    std::vector<TField*> keys;
    GetFieldList(keys, KeyFieldNames);
    std::vector<Variant> values;
    {
      // Under dsSetKey the fields read from the key buffer. The inner block ends the temporary
      // state before Locate, which needs browse mode again.
      TTempState t(this, dsSetKey);
      for (TField* f : keys) values.push_back(f->Value());
    }
    // One key is passed as a plain value, several as an array, the two forms FindRow tells apart.
    return Locate(KeyFieldNames, values.size() == 1 ? values[0] : VarArrayOf(values), TLocateOptions{});
  }
  void Post() override {
    TDataSet::Post();
    if (State() == dsSetKey) PostKeyBuffer(true);
  }
  void Cancel() override {
    TDataSet::Cancel();
    if (State() == dsSetKey) PostKeyBuffer(false);
  }

  // ---- searching
  bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) override {
    CheckBrowseMode();
    DoBeforeScroll();
    // The search does not move FCur, so a miss leaves the position as it was, although the
    // before-scroll event has already fired.
    const Integer row = FindRow(KeyFields, KeyValues, Options);
    if (row < 0) return false;
    FCur = row;
    Resync(TResyncModes{rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override {
    const Integer row = FindRow(KeyFields, KeyValues, TLocateOptions{});
    if (row < 0) return Null();
    // The result fields are read from a private copy of the row, so a lookup neither scrolls nor
    // touches the active buffer.
    return WithRow(row, [&] { return FieldValues(ResultFields); });
  }

  // ---- block reading
  void SetBlockReadSize(Integer Value) override {
    if (Value == BlockReadSize()) return;
    if (Value < 1) {
      TDataSet::SetBlockReadSize(Value);
      FreeBlock();
      return;
    }
    // At the end of the data, with two or more buffers, or for a nested dataset the request is
    // ignored without an error and BlockReadSize stays as it was.
    if (Eof() || BufferCount() >= 2 || DataSetField() != nullptr) return;
    FreeBlock();
    UpdateCursorPos();
    if (FBlockReadCount != 0)
      Prior();
    else
      FCur = -1;
    FBlockBufSize = Value;
    FBlockReadBuf.assign(static_cast<size_t>(Value * FRecordSize), 0);
    // Makes the block look full and used up, so that BlockReadNext loads one at once. With Value
    // 10 the offset 10 is past 10 - 1, and the count 10 is not below the size 10.
    FBlockBufOfs = FBlockBufCount = FBlockBufSize;
    FBlockReadCount = 0;
    TDataSet::SetBlockReadSize(Value);
    BlockReadNext();
  }
  void BlockReadNext() override {
    // Reloads only after the last record of the block. A block shorter than its size means that
    // the rows ran out. With 5 rows and size 3 the blocks hold 3 and 2 records; the step after the
    // fifth finds 2 < 3 and calls Last. With 3 rows the second load gets 0 records and ends there.
    if (FBlockBufOfs >= FBlockBufCount - 1) {
      if (FBlockBufCount < FBlockBufSize) {
        Last();
        return;
      }
      Integer n = 0;
      Log.push_back("ReadBlock");
      while (n < FBlockBufSize && NextAccepted(FCur + 1) >= 0) {
        FCur = NextAccepted(FCur + 1);
        std::memcpy(FBlockReadBuf.data() + static_cast<size_t>(n * FRecordSize), Rows[static_cast<size_t>(FCur)].Rec.data(),
                    static_cast<size_t>(FRecordSize));
        ++n;
      }
      FBlockBufCount = n;
      if (n == 0) {
        Last();
        return;
      }
      FBlockReadCount += n;
      FBlockBufOfs = 0;
    } else {
      ++FBlockBufOfs;
    }
    // Calculated fields need a full record buffer, which the block does not provide, so the record
    // is copied into TempBuffer. This comes after loading because a filter test in Accepted also
    // uses TempBuffer as scratch space.
    if (CalcFieldsSize() > 0) {
      std::memcpy(TempBuffer(), FBlockReadBuf.data() + static_cast<size_t>(FBlockBufOfs * FRecordSize),
                  static_cast<size_t>(FRecordSize));
      GetCalcFields(TempBuffer());
    }
    DataEvent(deDataSetScroll, -1);
  }

  // ---- field values
  bool GetFieldData(TField* Field, void* Buffer) override {
    // Fields numbered from 1 live in the record's slots. The others are calculated and lie behind
    // the record, at the offset given by the field, again with a null flag in front.
    if (Field->FieldNo() >= 1) return GetFieldData(Field->FieldNo(), Buffer);
    TRecordBuffer rec = nullptr;
    if (State() == dsBlockRead)
      rec = TempBuffer();
    else if (!GetActiveRecBuf(rec))
      return false;
    switch (State()) {
      case dsBrowse: case dsEdit: case dsInsert: case dsCalcFields: case dsBlockRead: {
        const uint8_t* p = rec + FRecordSize + Field->Offset();
        if (p[0] == 0) return false;
        if (Buffer != nullptr) std::memcpy(Buffer, p + 1, static_cast<size_t>(Field->DataSize()));
        return true;
      }
      default: return true;
    }
  }
  bool GetFieldData(Integer FieldNo, void* Buffer) override {
    TRecordBuffer rec = nullptr;
    if (!GetActiveRecBuf(rec)) return false;
    const uint8_t* p = rec + SlotOffset(FieldNo - 1);
    if (p[0] == 0) return false;
    // Buffer may be null when the caller only asks whether the field has a value. Otherwise it
    // must hold the whole slot, not just the used part of a text.
    if (Buffer != nullptr) std::memcpy(Buffer, p + 1, static_cast<size_t>(SlotSize(FieldNo - 1)));
    return true;
  }
  void SetFieldData(TField* Field, const void* Buffer) override {
    switch (State()) {
      case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue: case dsInternalCalc: break;
      default: DatabaseError(SNotEditing, this);
    }
    // Only fields named in KeyFieldNames can be set in the key buffer, since GotoKey reads no
    // others.
    if (State() == dsSetKey && (Field->FieldNo() < 0 || !Field->IsIndexField()))
      DatabaseErrorFmt("Field \"%s\" is not indexed by current index and cannot be modified", this, Field->DisplayName());
    TRecordBuffer rec = nullptr;
    GetActiveRecBuf(rec);
    if (Field->FieldNo() < 1) {
      // A pass over internally calculated fields may also assign ordinary calculated ones. Those
      // are dropped silently, as only the record's slots are stored in the row.
      if (State() == dsInternalCalc) return;
      uint8_t* p = rec + FRecordSize + Field->Offset();
      p[0] = Buffer != nullptr ? 1 : 0;
      if (Buffer != nullptr) std::memcpy(p + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    } else {
      if (State() == dsCalcFields && Field->FieldKind() != fkInternalCalc) DatabaseError(SNotEditing, this);
      // Key and filter buffers are not row data, so a read-only field may still be given a value
      // there.
      if (Field->ReadOnly() && State() != dsSetKey && State() != dsFilter)
        DatabaseErrorFmt(SFieldReadOnly, this, Field->DisplayName());
      // Validation comes before the first byte is changed, so a rejected value leaves the slot as
      // it was.
      Field->Validate(Buffer);
      uint8_t* p = rec + SlotOffset(Field->FieldNo() - 1);
      p[0] = Buffer != nullptr ? 1 : 0;
      // The slot is cleared first, so a field set to NULL keeps no bytes of its former value.
      std::memset(p + 1, 0, static_cast<size_t>(SlotSize(Field->FieldNo() - 1)));
      if (Buffer != nullptr) std::memcpy(p + 1, Buffer, static_cast<size_t>(SlotSize(Field->FieldNo() - 1)));
      // Internally calculated values are stored in the row itself.
      if (State() == dsInternalCalc && FCur >= 0 && FCur < static_cast<Integer>(Rows.size()))
        std::memcpy(Rows[static_cast<size_t>(FCur)].Rec.data(), rec, static_cast<size_t>(FRecordSize));
    }
    // No change event is sent while values are calculated or filtered; those assignments are not
    // edits by the user of the dataset.
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue && State() != dsInternalCalc)
      DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
  }
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    auto* b = dynamic_cast<TBlobField*>(Field);
    if (b == nullptr) DatabaseErrorFmt(SFieldTypeMismatch, this, Field->DisplayName(), "blob", FieldTypeNames[Field->DataType()]);
    return std::make_unique<TMemBlobStream>(this, b, Mode);
  }
  void CloseBlob(TField* Field) override { Log.push_back("CloseBlob(" + Field->FieldName() + ")"); }
  // The blob-cache entry Index of Buffer; nullptr when empty.
  const TBytes* CachedBlob(TRecordBuffer Buffer, Integer Index) const {
    TBytes* p = nullptr;
    // Entries are copied with memcpy because their offset follows from the column widths and need
    // not be aligned for a pointer.
    std::memcpy(&p, Buffer + FBlobCacheOfs + 8 * Index, sizeof p);
    return p;
  }
  bool GetIsIndexField(const TField* Field) const override {
    std::vector<TField*> keys;
    GetFieldList(keys, KeyFieldNames);
    for (TField* k : keys)
      if (k == Field) return true;
    return false;
  }
  Integer GetRecordCount() override {
    CheckActive();
    Integer n = 0;
    // Walks the rows and runs the filter on each, without moving FCur, so the count covers
    // accepted rows only.
    for (Integer i = NextAccepted(0); i >= 0; i = NextAccepted(i + 1)) ++n;
    return n;
  }
  Integer GetRecNo() override {
    CheckActive();
    if (State() == dsInternalCalc) return -1;
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (b == nullptr || IsEmpty()) return 0;
    // Reads the sequence number that FillBuffer stored when the record was fetched. A record being
    // inserted gives -1, written by InitRecord.
    return static_cast<Integer>(FieldBufRead<Int64>(b + FRecInfoOfs));
  }
  void SetRecNo(Integer Value) override {
    CheckBrowseMode();
    if (Value == RecNo()) return;
    Integer i = NextAccepted(0);
    // Record numbers count accepted rows from 1. For Value 3 the loop steps twice, to the third
    // accepted row. A number past the last row leaves the position unchanged, and one below 1 goes
    // to the first row.
    for (Integer n = 1; i >= 0 && n < Value; ++n) i = NextAccepted(i + 1);
    if (i < 0) return;
    FCur = i;
    Resync(TResyncModes{rmCenter});
  }
  void SetFiltered(bool Value) override {
    if (Active()) CheckBrowseMode();
    TDataSet::SetFiltered(Value);
    if (Active()) First();
  }
  void SetFilterText(const String& Value) override {
    // Compile first: a bad text raises and leaves the previous filter.
    if (!Value.empty()) {
      TExprParser parser(this, Value, FilterOptions(), nullptr);
      FExprBlock = parser.FilterData();
    } else {
      FExprBlock.clear();
    }
    TDataSet::SetFilterText(Value);
    // The current row may not pass the new filter, so an open, filtered dataset starts again at
    // its first accepted row.
    if (Active() && Filtered()) First();
  }
  const TBytes& ExprBlock() const { return FExprBlock; }
  bool BookmarkValid(const TBookmark& Bookmark) override {
    if (Bookmark.size() != 8) return false;
    const Int64 id = FieldBufRead<Int64>(Bookmark.data());
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) return Accepted(static_cast<Integer>(i));
    return false;
  }
  Integer CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override {
    if (B1.empty() || B2.empty()) return TDataSet::CompareBookmarks(B1, B2);
    const Int64 a = FieldBufRead<Int64>(B1.data()), b = FieldBufRead<Int64>(B2.data());
    return a < b ? -1 : a > b ? 1 : 0;
  }
  TUpdateStatus UpdateStatus() override {
    TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return b == nullptr ? usUnmodified : static_cast<TUpdateStatus>(b[FRecInfoOfs + 8]);
  }

 protected:
  friend class TMemBlobStream;
  static_assert(sizeof(TBytes*) == 8, "a blob-cache entry is 8 bytes");

  TRecordBuffer AllocRecBuf() override {
    ++AllocCount;
    auto* b = new uint8_t[static_cast<size_t>(FRecBufSize)];
    // The blob cache must start as null pointers, because ClearBlobCache deletes whatever non-null
    // pointer it finds there. The size is known only after InternalOpen has laid out the buffer.
    std::memset(b, 0, static_cast<size_t>(FRecBufSize));
    return b;
  }
  void FreeRecBuf(TRecordBuffer& Buffer) override {
    ++FreeCount;
    // Has to come before the delete: the buffer holds the only references to its cached blobs.
    ClearBlobCache(Buffer);
    delete[] Buffer;
    Buffer = nullptr;
  }
  Word GetRecordSize() override { return static_cast<Word>(FRecordSize); }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    const Integer n = static_cast<Integer>(Rows.size());
    switch (GetMode) {
      case gmCurrent:
        Log.push_back("GetRecord(current)");
        // Fails when the current row was deleted, vanished or is now filtered out.
        if (FCur < 0 || FCur >= n || !Accepted(FCur)) return grError;
        break;
      case gmNext: {
        Log.push_back("GetRecord(next)");
        const Integer i = NextAccepted(std::max<Integer>(FCur + 1, 0));
        if (i < 0) {
          // Stands behind the last row, so that a following prior fetch starts at index n - 1. In
          // the same way -1 after a failed prior fetch makes the next one start at 0.
          FCur = n;
          return grEOF;
        }
        FCur = i;
        break;
      }
      case gmPrior: {
        Log.push_back("GetRecord(prior)");
        const Integer i = PriorAccepted(std::min<Integer>(FCur - 1, n - 1));
        if (i < 0) {
          FCur = -1;
          return grBOF;
        }
        FCur = i;
        break;
      }
    }
    FillBuffer(Buffer, FCur);
    // The cached blobs belong to the record that was in this buffer before; kept, they would be
    // read as values of the new one. FillBuffer does not touch that area.
    ClearBlobCache(Buffer);
    GetCalcFields(Buffer);
    return grOK;
  }
  void InitRecord(TRecordBuffer Buffer) override {
    TDataSet::InitRecord(Buffer);
    ClearBlobCache(Buffer);
    // The record info is an 8-byte record number, then one byte of update status at offset 8 and
    // one byte of bookmark flag at offset 9.
    FieldBufWrite<Int64>(Buffer + FRecInfoOfs, -1);
    Buffer[FRecInfoOfs + 8] = usInserted;
    Buffer[FRecInfoOfs + 9] = bfInserted;
  }
  // Zero flags make each data slot NULL. The calculated area has its own reset in ClearCalcFields.
  void InternalInitRecord(TRecordBuffer Buffer) override { std::memset(Buffer, 0, static_cast<size_t>(FRecordSize)); }
  void ClearCalcFields(TRecordBuffer Buffer) override {
    std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override { std::memcpy(Data, Buffer + FBookmarkOfs, 8); }
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override { std::memcpy(Buffer + FBookmarkOfs, Data, 8); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + 9]); }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[FRecInfoOfs + 9] = Value; }
  void InternalGotoBookmark(const void* Bookmark) override {
    Log.push_back("InternalGotoBookmark");
    const Int64 id = FieldBufRead<Int64>(Bookmark);
    // When no row has the Id, FCur stays at -1 and the next fetch of the current record reports
    // grError.
    FCur = -1;
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) FCur = static_cast<Integer>(i);
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override { InternalGotoBookmark(Buffer + FBookmarkOfs); }
  void InternalFirst() override {
    Log.push_back("InternalFirst");
    FCur = -1;
  }
  void InternalLast() override {
    Log.push_back("InternalLast");
    FCur = static_cast<Integer>(Rows.size());
  }
  void InternalOpen() override {
    Log.push_back("InternalOpen");
    FOpen = true;  // the cursor exists from here on
    FieldDefs()->SetUpdated(false);
    FieldDefs()->Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(8);
    // The sizes are taken after BindFields, when the calculated and blob fields are known.
    // Example: an 8-byte integer and a memo make a record of 9 + 9 = 18 bytes. Without calculated
    // fields the cache is at 18, the record info at 26, the bookmark at 36, and the buffer is 44
    // bytes long.
    FRecordSize = RecordSizeFor();
    FBlobCacheOfs = FRecordSize + CalcFieldsSize();
    FRecInfoOfs = FBlobCacheOfs + 8 * BlobFieldCount();
    FBookmarkOfs = FRecInfoOfs + RecInfoSize;
    FRecBufSize = FBookmarkOfs + BookmarkSize();
    FOpen = true;
    // Comes last because it allocates a record buffer, which needs FRecBufSize.
    CalculateInternalCalcFields();
  }
  void InternalClose() override {
    Log.push_back("InternalClose");
    if (FOldBuffer != nullptr) FreeRecBuf(FOldBuffer);  // closed while editing
    BindFields(false);
    DestroyFields();
    FKeyBuffer.clear();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override {
    Log.push_back("InternalInitFieldDefs");
    FieldDefs()->Clear();
    for (const TColumn& c : Columns) {
      TFieldDef* d = FieldDefs()->Add(c.Name, c.Type, c.Size, c.Required);
      d->SetInternalCalcField(c.InternalCalc);
    }
  }
  void OpenCursor(bool InfoQuery) override {
    Log.push_back(InfoQuery ? "OpenCursor(info)" : "OpenCursor");
    TDataSet::OpenCursor(InfoQuery);
  }
  void CloseCursor() override {
    Log.push_back("CloseCursor");
    TDataSet::CloseCursor();
  }
  void InternalEdit() override {
    Log.push_back("InternalEdit");
    if (FailEdits > 0) {
      --FailEdits;
      DatabaseError("edit failed", this);
    }
    // The copy serves dsOldValue reads during the edit. InternalPost, InternalCancel and
    // InternalClose each release it.
    FOldBuffer = AllocRecBuf();
    std::memcpy(FOldBuffer, ActiveBuffer(), static_cast<size_t>(FRecBufSize));
    // The cache entries belong to the active buffer alone: a copy of their
    // references would be released twice.
    std::memset(FOldBuffer + FBlobCacheOfs, 0, static_cast<size_t>(8 * BlobFieldCount()));
    ClearBlobCache(ActiveBuffer());
  }
  void InternalInsert() override { Log.push_back("InternalInsert"); }
  void InternalCancel() override {
    Log.push_back("InternalCancel");
    if (FOldBuffer != nullptr) FreeRecBuf(FOldBuffer);
  }
  void InternalPost() override {
    Log.push_back("InternalPost");
    if (FailPosts > 0) {
      --FailPosts;
      DatabaseError("post failed", this);
    }
    TDataSet::InternalPost();
    bool allow = true;
    if (OnPosting) OnPosting(allow);
    // A veto through OnPosting raises no error: the row is left unchanged, while the old buffer is
    // still released and the post ends normally.
    if (allow) {
      TBytes rec(ActiveBuffer(), ActiveBuffer() + FRecordSize);
      if (State() == dsEdit) {
        Rows[static_cast<size_t>(FCur)].Rec = rec;
      } else {
        // FCur may stand outside the rows. With 3 rows, -1 inserts at 0, and 3 appends.
        const Integer at = std::clamp<Integer>(FCur, 0, static_cast<Integer>(Rows.size()));
        Rows.insert(Rows.begin() + at, TRow{FNextId++, rec});
        FCur = at;
      }
      // The stored row changed, so its internally calculated slots have to be derived again from
      // the new values.
      CalculateInternalCalcFields();
    }
    if (FOldBuffer != nullptr) FreeRecBuf(FOldBuffer);
  }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
    Log.push_back(Append ? "InternalAddRecord(append)" : "InternalAddRecord(insert)");
    if (FailAdds > 0) {
      --FailAdds;
      DatabaseError("add failed", this);
    }
    const Integer n = static_cast<Integer>(Rows.size());
    const Integer at = Append ? n : std::clamp<Integer>(FCur, 0, n);
    Rows.insert(Rows.begin() + at, TRow{FNextId++, TBytes(Buffer, Buffer + FRecordSize)});
    FCur = at;
    CalculateInternalCalcFields();
  }
  void InternalDelete() override {
    Log.push_back("InternalDelete");
    // Leaves the edit first, which releases the old buffer through InternalCancel before the row
    // goes.
    if (State() == dsEdit) Cancel();
    if (FailDeletes > 0) {
      --FailDeletes;
      DatabaseError("delete failed", this);
    }
    // FCur is not moved, so it now stands on the row that followed, or behind the last one.
    Rows.erase(Rows.begin() + FCur);
  }
  void DoOnNewRecord() override {
    Log.push_back("DoOnNewRecord");
    TDataSet::DoOnNewRecord();
  }
  void DataEvent(TDataEvent Event, NativeInt Info) override {
    if (Event == deUpdateState) Log.push_back("deUpdateState");
    if (Event == deRecordChange) Log.push_back("deRecordChange");
    if (Event == deUpdateRecord) Log.push_back("deUpdateRecord");
    TDataSet::DataEvent(Event, Info);
  }

 private:
  void PostKeyBuffer(bool Commit) {
    DataEvent(deCheckBrowseMode, 0);
    // FKeySave holds the key as it was when the current key edit began.
    if (!Commit) FKeyBuffer = FKeySave;
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
  }
  void FreeBlock() { FBlockReadBuf.clear(); }
  void SetCachedBlob(TRecordBuffer Buffer, Integer Index, const TBytes* Value) {
    TBytes* p = nullptr;
    std::memcpy(&p, Buffer + FBlobCacheOfs + 8 * Index, sizeof p);
    // The old entry is deleted before Value is copied, so Value must not point to the entry being
    // replaced.
    if (p != nullptr) {
      delete p;
      --CachedBlobs;
    }
    p = Value != nullptr ? new TBytes(*Value) : nullptr;
    if (p != nullptr) ++CachedBlobs;
    std::memcpy(Buffer + FBlobCacheOfs + 8 * Index, &p, sizeof p);
  }
  void ClearBlobCache(TRecordBuffer Buffer) {
    for (Integer i = 0; i < BlobFieldCount(); ++i) SetCachedBlob(Buffer, i, nullptr);
  }
  static bool IsBlobType(TFieldType t) { return t == ftBlob || t == ftMemo; }
  // Recomputes the internally calculated fields of every row.
  void CalculateInternalCalcFields() {
    if (!InternalCalcFields()) return;
    const Integer saved = FCur;
    TRecordBuffer work = AllocRecBuf();
    try {
      // FCur itself is the loop variable because SetFieldData, under dsInternalCalc, writes the
      // finished record to Rows[FCur]. It is put back on both ways out.
      for (FCur = 0; FCur < static_cast<Integer>(Rows.size()); ++FCur) {
        FillBuffer(work, FCur);
        TTempState t(this, dsInternalCalc);
        CalculateFields(work);
      }
    } catch (...) {
      FreeRecBuf(work);
      FCur = saved;
      throw;
    }
    FreeRecBuf(work);
    FCur = saved;
  }

  Integer SlotSize(Integer Col) const {
    const TColumn& c = Columns[static_cast<size_t>(Col)];
    switch (c.Type) {
      case ftString: case ftWideString: case ftFixedChar: return TextBufferSize(c.Size);
      case ftSmallint: case ftWord: case ftBoolean: return 2;
      default: return 8;
    }
  }
  Integer SlotOffset(Integer Col) const {
    Integer o = 0;
    // Each slot takes one flag byte plus its data. For an integer, a smallint and a float the
    // offsets are 0, 9 and 12, and passing the column count gives the record size of 21.
    for (Integer i = 0; i < Col; ++i) o += 1 + SlotSize(i);
    return o;
  }
  Integer RecordSizeFor() const { return SlotOffset(static_cast<Integer>(Columns.size())); }
  void SetSlotText(TBytes& Rec, Integer Col, const String& Text) {
    uint8_t* s = Rec.data() + SlotOffset(Col);
    // The record was zeroed by AddRow, so returning here leaves the null flag at 0.
    if (Text.empty()) return;
    s[0] = 1;
    const TColumn& c = Columns[static_cast<size_t>(Col)];
    switch (c.Type) {
      case ftString: case ftWideString: case ftFixedChar: WriteTextBuffer(s + 1, c.Size, Text); break;
      case ftFloat: FieldBufWrite(s + 1, std::stod(Text)); break;
      case ftSmallint: FieldBufWrite(s + 1, static_cast<int16_t>(std::stoi(Text))); break;
      case ftBlob: case ftMemo:
        // The bytes go into a new store entry and the slot keeps just its index.
        BlobStore.emplace_back(Text.begin(), Text.end());
        FieldBufWrite<Int64>(s + 1, static_cast<Int64>(BlobStore.size() - 1));
        break;
      default: FieldBufWrite(s + 1, static_cast<Int64>(std::stoll(Text))); break;
    }
  }
  String SlotToText(Integer Col, const uint8_t* v) const {
    const TColumn& c = Columns[static_cast<size_t>(Col)];
    switch (c.Type) {
      case ftString: case ftWideString: case ftFixedChar: return ReadTextBuffer(v, c.Size);
      case ftSmallint: return std::to_string(FieldBufRead<int16_t>(v));
      case ftFloat: return std::to_string(FieldBufRead<double>(v));
      case ftBlob: case ftMemo: {
        const TBytes& b = BlobStore[static_cast<size_t>(FieldBufRead<Int64>(v))];
        return String(b.begin(), b.end());
      }
      default: return std::to_string(FieldBufRead<Int64>(v));
    }
  }

  // Row filters: vanished rows, OnFilterRecord and the filter text.
  bool Accepted(Integer Row) {
    if (Rows[static_cast<size_t>(Row)].Vanished) return false;
    if (!Filtered() || (!OnFilterRecord() && FExprBlock.empty())) return true;
    // The record is tested in a buffer of its own role, so the active buffer is not disturbed.
    // Before TempBuffer exists a local one serves.
    TRecordBuffer buf = TempBuffer();
    TBytes own;
    if (buf == nullptr) {
      own.assign(static_cast<size_t>(FRecBufSize), 0);
      buf = own.data();
    }
    std::memcpy(buf, Rows[static_cast<size_t>(Row)].Rec.data(), static_cast<size_t>(FRecordSize));
    bool accept = true;
    // Under dsFilter, field reads go to FFilterBuffer. The former pointer is restored afterwards,
    // since a filter test can run inside another one.
    TRecordBuffer savedFilter = FFilterBuffer;
    FFilterBuffer = buf;
    {
      TTempState t(this, dsFilter);
      try {
        if (OnFilterRecord()) OnFilterRecord()(this, accept);
        // Both filters must agree: the text is evaluated only for rows that the event handler let
        // through.
        if (accept && !FExprBlock.empty()) accept = EvalExpr();
      } catch (...) {
        InternalHandleException();
      }
    }
    FFilterBuffer = savedFilter;
    return accept;
  }
  // Evaluates the compiled filter on the filter buffer (comparisons of a
  // field with a constant, AND, OR, NOT: enough for the tests).
  bool EvalExpr();

  Integer NextAccepted(Integer From) {
    for (Integer i = std::max<Integer>(From, 0); i < static_cast<Integer>(Rows.size()); ++i)
      if (Accepted(i)) return i;
    return -1;
  }
  Integer PriorAccepted(Integer From) {
    for (Integer i = From; i >= 0; --i)
      if (Accepted(i)) return i;
    return -1;
  }
  void FillBuffer(TRecordBuffer Buffer, Integer Row) {
    std::memcpy(Buffer, Rows[static_cast<size_t>(Row)].Rec.data(), static_cast<size_t>(FRecordSize));
    Integer seq = 0;
    // Numbers the record by counting accepted rows up to it. If row 1 of rows 0 to 3 is filtered
    // out, row 3 becomes record 3. With a filter on, each fetch therefore tests all preceding rows
    // again.
    for (Integer i = 0; i <= Row; ++i)
      if (Accepted(i)) ++seq;
    FieldBufWrite<Int64>(Buffer + FRecInfoOfs, seq);
    Buffer[FRecInfoOfs + 8] = usUnmodified;
    Buffer[FRecInfoOfs + 9] = bfCurrent;
    FieldBufWrite<Int64>(Buffer + FBookmarkOfs, Rows[static_cast<size_t>(Row)].Id);
  }
  template <class F>
  auto WithRow(Integer Row, F Body) -> decltype(Body()) {
    // Uses its own buffer, not TempBuffer, which a filter test would overwrite.
    TBytes own(static_cast<size_t>(FRecBufSize), 0);
    std::memcpy(own.data(), Rows[static_cast<size_t>(Row)].Rec.data(), static_cast<size_t>(FRecordSize));
    TRecordBuffer saved = FFilterBuffer;
    FFilterBuffer = own.data();
    TTempState t(this, dsFilter);
    auto r = Body();
    FFilterBuffer = saved;
    return r;
  }
  Integer FindRow(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    std::vector<TField*> keys;
    GetFieldList(keys, KeyFields);
    for (Integer i = NextAccepted(0); i >= 0; i = NextAccepted(i + 1)) {
      const bool match = WithRow(i, [&] {
        for (size_t k = 0; k < keys.size(); ++k) {
          // A single key may come as a plain value. An array is read from its lower bound, one
          // element per key field.
          const Variant v = keys.size() == 1 && (KeyValues.VType() & varArray) == 0
                                ? KeyValues
                                : KeyValues.GetElement(KeyValues.LowBound() + static_cast<Integer>(k));
          String want = v.AsString(), have = keys[k]->AsString();
          if (Options.Contains(loCaseInsensitive)) {
            want = AnsiUpperCase(want);
            have = AnsiUpperCase(have);
          }
          // Only the last key field may match by its beginning: for "ab" the stored "abc" compares
          // equal over 2 characters. The earlier keys must match in full.
          const bool partial = Options.Contains(loPartialKey) && k + 1 == keys.size();
          if (partial ? have.compare(0, want.size(), want) != 0 : have != want) return false;
        }
        return true;
      });
      if (match) return i;
    }
    return -1;
  }

  // Index into Rows of the row last fetched or sought; -1 is before the first row and Rows.size()
  // behind the last.
  Integer FCur = -1;
  // Ids are never reused, so a bookmark of a deleted row cannot match a later one.
  Int64 FNextId = 1;
  bool FOpen = false;
  Integer FRecordSize = 0, FBlobCacheOfs = 0, FRecInfoOfs = 0, FBookmarkOfs = 0, FRecBufSize = 0;
  TRecordBuffer FOldBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  TBytes FKeyBuffer, FKeySave;
  TBytes FBlockReadBuf;
  // FBlockBufOfs is the record shown within the block, FBlockBufCount how many the last load got,
  // and FBlockReadCount the total since block reading began.
  Integer FBlockBufSize = 0, FBlockBufCount = 0, FBlockBufOfs = 0, FBlockReadCount = 0;
  TBytes FExprBlock;
};

inline bool TMemDataSet::EvalExpr() {
  TCANExprReader r(FExprBlock);
  std::function<Variant(Word)> eval = [&](Word off) -> Variant {
    const CANHdr h = r.Node(off);
    auto cmp = [](CANOp op, const Variant& a, const Variant& b) {
      // A comparison with NULL is false, not NULL. For a NULL field x, both x = 1 and x <> 1
      // reject the row, while NOT (x = 1) accepts it.
      if (VarType(a) == varNull || VarType(b) == varNull) return false;
      switch (op) {
        case canEQ: return a == b;
        case canNE: return a != b;
        case canGT: return a > b;
        case canLT: return a < b;
        case canGE: return a >= b;
        case canLE: return a <= b;
        default: return false;
      }
    };
    switch (h.nodeClass) {
      case nodeFIELD: {
        // The caller has set dsFilter, so the value comes from the filter buffer and not from the
        // current record.
        TField* f = Fields()->FieldByNumber(r.Field(off).iFieldNum);
        return f != nullptr ? f->Value() : Null();
      }
      case nodeCONST: {
        const CANConst c = r.Const(off);
        const uint8_t* p = r.Literal(c.iOffset, c.iSize);
        switch (c.iType) {
          case fldZSTRING: return Variant(r.ConstText(c));
          case fldINT16: return Variant::FromInt64(FieldBufRead<int16_t>(p));
          case fldINT32: return Variant::FromInt64(FieldBufRead<int32_t>(p));
          case fldINT64: return Variant::FromInt64(FieldBufRead<Int64>(p));
          case fldFLOAT: return Variant::FromDouble(FieldBufRead<double>(p));
          default: return Null();
        }
      }
      case nodeUNARY: {
        const CANUnary u = r.Unary(off);
        const Variant a = eval(u.iOperand1);
        if (h.canOp == canNOT) return Variant::FromBoolean(!a.AsBoolean());
        if (h.canOp == canISBLANK) return Variant::FromBoolean(VarType(a) == varNull);
        if (h.canOp == canNOTBLANK) return Variant::FromBoolean(VarType(a) != varNull);
        return Null();
      }
      case nodeBINARY: {
        const CANBinary b = r.Binary(off);
        if (h.canOp == canAND) return Variant::FromBoolean(eval(b.iOperand1).AsBoolean() && eval(b.iOperand2).AsBoolean());
        if (h.canOp == canOR) return Variant::FromBoolean(eval(b.iOperand1).AsBoolean() || eval(b.iOperand2).AsBoolean());
        return Variant::FromBoolean(cmp(h.canOp, eval(b.iOperand1), eval(b.iOperand2)));
      }
      case nodeCOMPARE: {
        const CANCompare c = r.Compare(off);
        String a = eval(c.iOperand1).AsString(), b = eval(c.iOperand2).AsString();
        if (c.bCaseInsensitive) a = AnsiUpperCase(a), b = AnsiUpperCase(b);
        // The partial length only switches prefix matching on; the length compared is that of the
        // second operand. "Smith" against "Sm" compares 2 characters and is equal.
        const bool eq = c.iPartialLen > 0 ? a.compare(0, b.size(), b) == 0 : a == b;
        return Variant::FromBoolean(h.canOp == canNE ? !eq : eq);
      }
      default: return Null();
    }
  };
  // The root node is at offset 0. A NULL result rejects the row.
  const Variant v = eval(0);
  return VarType(v) != varNull && v.AsBoolean();
}

inline TMemBlobStream::TMemBlobStream(TMemDataSet* DataSet, TBlobField* Field, TBlobStreamMode Mode)
    : FDataSet(DataSet), FField(Field), FMode(Mode) {
  if (!DataSet->GetActiveRecBuf(FBuffer)) return;  // no record: reads, writes and sizes 0
  // A field already modified in this edit skips the checks and the cache, since its slot already
  // refers to a value written during the edit.
  if (!Field->Modified()) {
    if (Mode == bmRead) {
      // The cache is used only for the active buffer. A NULL field counts as cached because Value
      // then returns the empty value without looking in the store.
      FCached = DataSet->CacheBlobs && FBuffer == DataSet->ActiveBuffer() &&
                (Field->IsNull() || DataSet->CachedBlob(FBuffer, Field->Offset()) != nullptr);
    } else {
      DataSet->SetCachedBlob(FBuffer, Field->Offset(), nullptr);
      if (Field->ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, DataSet, Field->DisplayName());
      if (DataSet->State() != dsEdit && DataSet->State() != dsInsert) DatabaseError(SNotEditing, DataSet);
    }
  }
  FOpened = true;
  // Write mode starts from an empty value, so a stream opened and closed without a write leaves
  // the field NULL.
  if (Mode == bmWrite) Truncate();
}

inline TMemBlobStream::~TMemBlobStream() {
  // The change is announced once, when the stream is freed, and not at each write. A stream that
  // changed nothing stays silent.
  if (!FOpened || !FModified) return;
  FField->SetModified(true);
  try {
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<NativeInt>(FField));
  } catch (...) {
  }
}

inline const TBytes& TMemBlobStream::Value() const {
  static const TBytes empty;
  if (FCached) {
    const TBytes* c = FDataSet->CachedBlob(FBuffer, FField->Offset());
    return c != nullptr ? *c : empty;
  }
  const uint8_t* slot = FBuffer + FDataSet->SlotOffset(FField->FieldNo() - 1);
  if (slot[0] == 0) return empty;
  return FDataSet->BlobStore[static_cast<size_t>(FieldBufRead<Int64>(slot + 1))];
}

inline TBytes& TMemBlobStream::Writable() {
  uint8_t* slot = FBuffer + FDataSet->SlotOffset(FField->FieldNo() - 1);
  // The first write copies the value to a new entry and points the buffer's slot there. If the
  // slot held 0 and the store has 3 entries, it now holds 3, while the stored row still refers to
  // 0; cancelling the edit thus brings the old value back.
  if (!FOwnEntry) {
    TBytes copy = Value();
    FDataSet->BlobStore.push_back(std::move(copy));
    FieldBufWrite<Int64>(slot + 1, static_cast<Int64>(FDataSet->BlobStore.size() - 1));
    FOwnEntry = true;
    FCached = false;
  }
  FModified = true;
  // The cached copy no longer matches the value being written.
  FDataSet->SetCachedBlob(FBuffer, FField->Offset(), nullptr);
  // The reference is valid only until BlobStore grows, so callers use it at once.
  return FDataSet->BlobStore[static_cast<size_t>(FieldBufRead<Int64>(slot + 1))];
}

inline Int64 TMemBlobStream::Read(void* Buffer, Int64 Count) {
  if (!FOpened) return 0;
  const TBytes& v = Value();
  const Int64 size = static_cast<Int64>(v.size());
  const Int64 n = std::min<Int64>(Count, size - FPosition);
  // A position at or behind the end gives n below 1 and reads nothing.
  if (n < 1) return 0;
  std::memcpy(Buffer, v.data() + FPosition, static_cast<size_t>(n));
  // Sequential reads from the start gather the value for the cache.
  if (!FCached && FDataSet->CacheBlobs && FBuffer == FDataSet->ActiveBuffer() && FMode == bmRead &&
      !FField->Modified() && FPosition == FCacheSize) {
    // Only bytes that directly continue those gathered are added. A 10-byte value read as 4 and 6
    // enters the cache with the second read; a reader that skips ahead never completes it.
    FBlobData.insert(FBlobData.end(), v.begin() + FPosition, v.begin() + FPosition + n);
    FCacheSize += n;
    if (FCacheSize == size) {
      FDataSet->SetCachedBlob(FBuffer, FField->Offset(), &FBlobData);
      FBlobData.clear();
      FCached = true;
    }
  }
  FPosition += n;
  return n;
}

inline Int64 TMemBlobStream::Write(const void* Buffer, Int64 Count) {
  if (!FOpened || Count <= 0) return 0;
  TBytes& v = Writable();
  // Writing behind the end fills the gap with zero bytes.
  if (static_cast<Int64>(v.size()) < FPosition + Count) v.resize(static_cast<size_t>(FPosition + Count));
  std::memcpy(v.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FBuffer[FDataSet->SlotOffset(FField->FieldNo() - 1)] = 1;
  FPosition += Count;
  return Count;
}

inline void TMemBlobStream::Truncate() {
  if (!FOpened) return;
  TBytes& v = Writable();
  // Cuts at the position and never lengthens: 10 bytes become 4 at position 4 and stay 10 at
  // position 12. An empty result marks the field NULL.
  v.resize(static_cast<size_t>(std::min<Int64>(FPosition, static_cast<Int64>(v.size()))));
  FBuffer[FDataSet->SlotOffset(FField->FieldNo() - 1)] = v.empty() ? 0 : 1;
}

inline Int64 TMemBlobStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  if (!FOpened) return 0;
  switch (Origin) {
    case soFromBeginning: FPosition = Offset; break;
    case soFromCurrent: FPosition += Offset; break;
    // The end is taken from the present value, so it moves with what this stream has written.
    case soFromEnd: FPosition = static_cast<Int64>(Value().size()) + Offset; break;
  }
  return FPosition;
}

}  // namespace tarn::memtest
