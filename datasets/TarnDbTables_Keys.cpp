// TMySQLDataSet: the current index, the key buffers edited in dsSetKey,
// switching the index, ranges on the cursor and from master fields, and the
// searches behind Locate and Lookup.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/TarnTypes_Convert.h"
#include "client/uWyreCT.h"
#include "datasets/TarnDbTables.h"
#include "framework/db/DBConsts.h"
#include "framework/db/FilterParser.h"

namespace tarn {

namespace {

// The value for key field I of a search: one field takes the value itself
// (element 0 of an array), several take element I.
Variant KeyValue(const Variant& KeyValues, size_t I, size_t Count) {
  // A plain value serves a search over one field only. Given 7 for two fields, both fields get
  // Null, not 7 for the first.
  if (!VarIsArray(KeyValues)) return Count == 1 && I == 0 ? KeyValues : Null();
  // The array's bounds need not start at 0: with a low bound of 1, I = 2 reads element 3. When the
  // array is shorter than the field list, the fields left over are searched as Null.
  const Integer at = KeyValues.LowBound() + static_cast<Integer>(I);
  if (at > KeyValues.HighBound()) return Null();
  return KeyValues.GetElement(at);
}

// The text the server sends for Value in Field's column, which the stored
// rows are compared with: dates and times in the SQL forms, DECIMAL numbers
// with the column's scale, numbers with '.', whatever the process's locale.
// Text given as text is taken as it stands; Null gives ''.
String KeyText(TNativeDataSet* Handle, const TField* Field, const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value)) return String();
  if (VarIsStr(Value)) return VarToStr(Value);
  switch (Field->DataType()) {
    case ftDate: return DateTimeToSqlDate(Value.AsDateTime(), 1);
    case ftTime: return DateTimeToSqlDate(Value.AsDateTime(), 2);
    case ftDateTime:
    case ftTimeStamp: return DateTimeToSqlDate(Value.AsDateTime(), 0);
    default: break;
  }
  // Field numbers count from 1 and the cursor's columns from 0. A field with no column gets type
  // -1 and falls through to the plain conversion at the end.
  const Integer col = Field->FieldNo() - 1;
  const Integer type = col >= 0 ? Handle->FieldType(col) : -1;
  if ((type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL) && VarIsNumeric(Value)) {
    const Integer scale = Handle->FieldDecimals(col);
    if (scale >= 0 && scale <= 30) {
      // Large enough for every finite double at the widest scale let through: sign, 309 digits,
      // point and 30 decimals make 341 characters. With scale 2, 1.5 becomes "1.50". to_chars
      // writes no terminator, so the text is cut at r.ptr.
      char buf[400];
      const auto r = std::to_chars(buf, buf + sizeof buf, Value.AsDouble(), std::chars_format::fixed, scale);
      if (r.ec == std::errc()) return String(buf, r.ptr);
    }
  }
  return VarToStr(Value);
}

// Clears the cursor's current buffer when a scope ends: a buffer the engine
// remembers receives the row of the cursor's next move.
struct TForgetCursorBuffer {
  TNativeDataSet* Handle;
  ~TForgetCursorBuffer() {
    if (Handle != nullptr) Handle->SetCurrentBuffer(nullptr);
  }
};

}  // namespace

// ---- key buffers ----------------------------------------------------------------------------

TMySQLDataSet::TKeyBuffer TMySQLDataSet::KeyHeader(const uint8_t* Buffer) {
  // Copied out bytewise because the header lies packed in a byte buffer. The result is a copy: a
  // change to it takes effect only when SetKeyHeader writes it back.
  TKeyBuffer h{};
  std::memcpy(&h, Buffer, sizeof h);
  return h;
}

void TMySQLDataSet::SetKeyHeader(uint8_t* Buffer, const TKeyBuffer& Header) {
  std::memcpy(Buffer, &Header, sizeof Header);
}

// Every key buffer is a header of KeyHeaderSize bytes followed by one record of FRecordSize bytes.
// Either all of them exist afterwards or, when one allocation fails, none.
void TMySQLDataSet::AllocKeyBuffers() {
  const size_t size = static_cast<size_t>(FRecordSize) + KeyHeaderSize;
  try {
    for (auto& b : FKeyBuffers) {
      b = std::make_unique<uint8_t[]>(size);
      InitKeyBuffer(b.get());
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
}

// FKeyBuffer only points into one of these buffers, so it is cleared with them and cannot dangle.
void TMySQLDataSet::FreeKeyBuffers() {
  for (auto& b : FKeyBuffers) b.reset();
  FKeyBuffer = nullptr;
}

// Zeroing the whole buffer gives a header with no fields counted, not exclusive and not modified,
// which SetCursorRange reads as a bound that is not set. The engine then writes its blank record
// behind the header; without a cursor the record part stays zero.
TMySQLDataSet::PKeyBuffer TMySQLDataSet::InitKeyBuffer(PKeyBuffer Buffer) {
  std::memset(Buffer, 0, static_cast<size_t>(FRecordSize) + KeyHeaderSize);
  if (FHandle != nullptr) {
    if (TMySQLEngine* e = Engine()) {
      e->InitRecord(FHandle, Buffer + KeyHeaderSize);  // its status is of no use here
      // The record binds the fields and becomes the cursor's current buffer;
      // left so, a later move would read a row into the key.
      FHandle->SetCurrentBuffer(nullptr);
    }
  }
  return Buffer;
}

// Opens one key buffer for editing and puts the dataset in dsSetKey; Post or Cancel ends that
// through PostKeyBuffer.
void TMySQLDataSet::SetKeyBuffer(TKeyIndex KeyIndex, bool Clear) {
  GetIndexInfo();
  CheckBrowseMode();
  FKeyBuffer = FKeyBuffers[KeyIndex].get();
  if (FKeyBuffer == nullptr) DatabaseError(SDataSetClosed, this);
  // Saved before the clearing below, so that a cancel brings back the earlier key even when Clear
  // has wiped it.
  std::memcpy(FKeyBuffers[kiSave].get(), FKeyBuffer, static_cast<size_t>(FRecordSize) + KeyHeaderSize);
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  // The dataset's modified flag continues from the buffer's own: a key reopened without Clear
  // still counts as modified if it was so when posted.
  SetModified(KeyHeader(FKeyBuffer).Modified);
  DataEvent(deDataSetChange, 0);
}

// Ends dsSetKey. Commit stores the header with the modified flag; otherwise the copy made by
// SetKeyBuffer replaces the buffer, header included, and the local header is dropped.
void TMySQLDataSet::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  TKeyBuffer h = KeyHeader(FKeyBuffer);
  // A count of 0 means that none was chosen, so the key covers the whole index: with three index
  // fields, 0 is stored as 3.
  if (h.FieldCount == 0) h.FieldCount = FIndexFieldCount;
  if (Commit) {
    h.Modified = Modified();
    SetKeyHeader(FKeyBuffer, h);
  } else {
    std::memcpy(FKeyBuffer, FKeyBuffers[kiSave].get(), static_cast<size_t>(FRecordSize) + KeyHeaderSize);
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// The framework's Post runs first; the key buffer is committed only if the state is still dsSetKey
// after it. Cancel follows the same order.
void TMySQLDataSet::Post() {
  TDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TMySQLDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

// Guards the accessors below: outside dsSetKey, FKeyBuffer may be null or point to a key that is
// no longer being edited.
void TMySQLDataSet::CheckSetKeyMode() const {
  if (State() != dsSetKey) DatabaseError(SNotEditing, this);
}

bool TMySQLDataSet::GetKeyExclusive() const {
  CheckSetKeyMode();
  return KeyHeader(FKeyBuffer).Exclusive;
}

void TMySQLDataSet::SetKeyExclusive(bool Value) {
  CheckSetKeyMode();
  TKeyBuffer h = KeyHeader(FKeyBuffer);
  h.Exclusive = Value;
  SetKeyHeader(FKeyBuffer, h);
}

Integer TMySQLDataSet::GetKeyFieldCount() const {
  CheckSetKeyMode();
  return KeyHeader(FKeyBuffer).FieldCount;
}

// Limits the key to its first Value fields. A value of 0 does not last: posting the key replaces
// it with the index's field count.
void TMySQLDataSet::SetKeyFieldCount(Integer Value) {
  CheckSetKeyMode();
  TKeyBuffer h = KeyHeader(FKeyBuffer);
  h.FieldCount = Value;
  SetKeyHeader(FKeyBuffer, h);
}

// Fills a key buffer in one call, without the save copy and events of SetKeyBuffer. Values go to
// the index fields in index order, and fewer values than fields make a key on the leading ones:
// two values on a three-field index store FieldCount 2. One value too many raises in
// GetIndexFieldNumber.
void TMySQLDataSet::SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values) {
  GetIndexInfo();
  if (FExpIndex) DatabaseError(SCompositeIndexError, this);
  if (FIndexFieldCount == 0) DatabaseError(SNoFieldIndexes, this);
  if (FKeyBuffers[KeyIndex] == nullptr) DatabaseError(SDataSetClosed, this);
  // The field assignments below need dsSetKey to be taken as key values; the former state returns
  // when the scope ends.
  TTempState state(this, dsSetKey);
  FKeyBuffer = InitKeyBuffer(FKeyBuffers[KeyIndex].get());
  for (size_t i = 0; i < Values.size(); ++i) GetIndexField(static_cast<Integer>(i))->AssignValue(Values[i]);
  TKeyBuffer h = KeyHeader(FKeyBuffer);
  h.FieldCount = static_cast<int32_t>(Values.size());
  h.Modified = Modified();
  SetKeyHeader(FKeyBuffer, h);
}

// ---- the current index --------------------------------------------------------------------------

void TMySQLDataSet::GetIndexInfo() {
  if (FHandle == nullptr) return;
  TMySQLEngine* e = Engine();
  if (e == nullptr) return;
  IDXDesc d;
  const DBIResult status = e->GetIndexDesc(FHandle, 0, d);
  // An index chosen by name that cannot be used is never left out silently:
  // a range or a search over it would apply to no index.
  if (status == DBIERR_NOTSUPPORTED) CheckStatus(status);
  // Any other failure leaves the previous index information in place, which is why SwitchToIndex
  // clears it before calling here.
  if (status != DBIERR_NONE) return;
  FExpIndex = d.bExpIdx != 0;
  FCaseInsIndex = d.bCaseInsensitive;
  // An expression index has no list of key fields to copy, so count and map keep their values. For
  // the others the count is capped at the most fields a key can have.
  if (!FExpIndex) {
    FIndexFieldCount = std::min<Integer>(d.iFldsInKey, DBIMAXFLDSINKEY);
    for (Integer i = 0; i < FIndexFieldCount; ++i) FIndexFieldMap[static_cast<size_t>(i)] = d.aiKeyFld[static_cast<size_t>(i)];
  }
  FKeySize = d.iKeyLen;
}

// The field map needs no clearing: it is read only below FIndexFieldCount.
void TMySQLDataSet::ClearIndexInfo() {
  FIndexFieldCount = 0;
  FKeySize = 0;
  FExpIndex = false;
  FCaseInsIndex = false;
}

// Turns a position within the index, from 0, into a field number, from 1. For an index over fields
// 3 and 1, Index 0 gives 3 and Index 1 gives 1.
Integer TMySQLDataSet::GetIndexFieldNumber(Integer Index) const {
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError(SFieldIndexError, this);
  return FIndexFieldMap[static_cast<size_t>(Index)];
}

TField* TMySQLDataSet::GetIndexField(Integer Index) const {
  const Integer no = GetIndexFieldNumber(Index);
  TField* f = Fields()->FieldByNumber(no);
  if (f == nullptr) {
    // The index may use a column for which the dataset has no field object; its name for the
    // message then comes from the field definitions, which count from 0.
    const String name = no >= 1 &&
        no <= FieldDefs()->Count() ? FieldDefs()->Items(no - 1)->Name() : String();
    DatabaseErrorFmt(SIndexFieldMissing, this, name);
  }
  return f;
}

void TMySQLDataSet::SetIndexField(Integer Index, TField* Value) { GetIndexField(Index)->Assign(Value); }

bool TMySQLDataSet::GetIsIndexField(const TField* Field) const {
  // With an expression index there are no key fields to compare with, so while its key is edited
  // every field counts as one.
  if (State() == dsSetKey && FIndexFieldCount == 0 && FExpIndex) return true;
  const Integer no = Field->FieldNo();
  if (no <= 0) return false;
  for (Integer i = 0; i < FIndexFieldCount; ++i)
    if (FIndexFieldMap[static_cast<size_t>(i)] == no) return true;
  return false;
}

// Changes the row order while keeping the current record: position saved, range dropped, index
// switched, record ring rebuilt, position restored. The order matters, as each step relies on the
// one before.
void TMySQLDataSet::SwitchToIndex(const String& IndexName, const String& /*TagName*/) {
  const bool active = Active();
  if (active) {
    const Integer recNo = RecNo();
    if (recNo != 0) {
      // Saved by the row's values, since its number means another row once the order changes.
      FHandle->SavePositionByValues(recNo);
      DoBeforeScroll();
    }
  }
  // The range was built from the old index's key and has no meaning under the new one.
  ResetCursorRange();
  if (active) UpdateCursorPos();
  CheckStatus(Engine()->SwitchToIndex(FHandle, IndexName));
  FKeySize = 0;
  FExpIndex = false;
  FCaseInsIndex = true;
  FIndexFieldCount = 0;
  // The ring is emptied and built anew for the new order. If that fails, the dataset has no
  // buffers to work with and is closed before the error goes on.
  SetBufListSize(0);
  InitBufferPointers(true);
  try {
    SetBufListSize(BufferCount() + 1);
  } catch (...) {
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
  if (active) {
    FHandle->RestorePositionByValues();
    Resync(TResyncModes{});
    DoAfterScroll();
  }
}

// ---- ranges -------------------------------------------------------------------------------------

bool TMySQLDataSet::SetCursorRange() {
  const size_t size = static_cast<size_t>(FRecordSize) + KeyHeaderSize;
  uint8_t* rs = FKeyBuffers[kiRangeStart].get();
  uint8_t* re = FKeyBuffers[kiRangeEnd].get();
  uint8_t* crs = FKeyBuffers[kiCurRangeStart].get();
  uint8_t* cre = FKeyBuffers[kiCurRangeEnd].get();
  if (rs == nullptr) return false;
  // The requested bounds are compared with those in force, headers included, so a change of
  // Exclusive or FieldCount alone also counts. Equal bounds leave the cursor untouched and return
  // false.
  if (std::memcmp(rs, crs, size) == 0 && std::memcmp(re, cre, size) == 0) return false;
  // Room for both extracted keys; one byte at least, so the engine never
  // sees a missing key area.
  std::vector<uint8_t> keys(std::max<size_t>(2 * static_cast<size_t>(FKeySize), 1), 0);
  TMySQLEngine* e = Engine();
  const TKeyBuffer hs = KeyHeader(rs);
  const TKeyBuffer he = KeyHeader(re);
  uint8_t* startKey = nullptr;
  uint8_t* endKey = nullptr;
  // A bound that was not modified stays null, which leaves that side without a key. Its flag stays
  // true so that it does not keep the other side from using its extracted key.
  bool useStart = true, useEnd = true;
  if (hs.Modified) {
    startKey = rs + KeyHeaderSize;
    useStart = e->ExtractKey(FHandle, startKey, keys.data()) == DBIERR_NONE;
  }
  if (he.Modified) {
    endKey = re + KeyHeaderSize;
    useEnd = e->ExtractKey(FHandle, endKey, keys.data() + FKeySize) == DBIERR_NONE;
  }
  // One flag tells the engine the form of both bounds, so if either extraction fails both go as
  // records. Otherwise the keys lie side by side: with FKeySize 8, the start takes bytes 0 to 7
  // and the end 8 to 15.
  const bool keyItself = useStart && useEnd;
  if (keyItself) {
    if (startKey != nullptr) startKey = keys.data();
    if (endKey != nullptr) endKey = keys.data() + FKeySize;
  }
  // Copied out first: the packed members are not aligned.
  const int32_t startCount = hs.FieldCount, endCount = he.FieldCount;
  // A negative count is raised to 0, as the cast to the unsigned Word would turn it into a large
  // one. The header stores "exclusive" while the engine is told "inclusive", hence the negations.
  CheckStatus(e->SetRange(FHandle, keyItself, static_cast<Word>(std::max(startCount, 0)), startKey, !hs.Exclusive,
                          static_cast<Word>(std::max(endCount, 0)), endKey, !he.Exclusive));
  // Recorded only once the engine has accepted the range: after a failure the buffers still differ
  // and the next call tries again.
  std::memcpy(crs, rs, size);
  std::memcpy(cre, re, size);
  DestroyLookupCursor();
  return true;
}

// Only the buffers of the range in force are blanked. The requested bounds stay, so a later
// SetCursorRange sees a difference and can apply them again. Returns false when no range was in
// force.
bool TMySQLDataSet::ResetCursorRange() {
  uint8_t* crs = FKeyBuffers[kiCurRangeStart].get();
  uint8_t* cre = FKeyBuffers[kiCurRangeEnd].get();
  if (crs == nullptr || (!KeyHeader(crs).Modified && !KeyHeader(cre).Modified)) return false;
  CheckStatus(Engine()->ResetRange(FHandle));
  InitKeyBuffer(crs);
  InitKeyBuffer(cre);
  DestroyLookupCursor();
  return true;
}

// Prepares the range that ties a detail to its master: start and end are the same key, so a master
// value of 42 selects the rows whose first index field is 42. The cursor is not touched here;
// SetCursorRange applies the bounds.
void TMySQLDataSet::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  uint8_t* rs = FKeyBuffers[kiRangeStart].get();
  if (rs == nullptr) DatabaseError(SDataSetClosed, this);
  {
    TTempState state(this, dsSetKey);
    FKeyBuffer = InitKeyBuffer(rs);
    TKeyBuffer h = KeyHeader(FKeyBuffer);
    // Marked by hand, because SetCursorRange passes no key for a bound that is not marked
    // modified.
    h.Modified = true;
    SetKeyHeader(FKeyBuffer, h);
    for (size_t i = 0; i < MasterFields.size(); ++i)
      GetIndexField(static_cast<Integer>(i))->Assign(MasterFields[i]);
    // Read again so that the write below does not undo a header change made during the
    // assignments.
    h = KeyHeader(FKeyBuffer);
    h.FieldCount = static_cast<int32_t>(MasterFields.size());
    SetKeyHeader(FKeyBuffer, h);
  }
  std::memcpy(FKeyBuffers[kiRangeEnd].get(), rs, static_cast<size_t>(FRecordSize) + KeyHeaderSize);
}

// ---- locate and lookup --------------------------------------------------------------------------

String TMySQLDataSet::FindRowsText(const TField* Field, const Variant& Value) {
  return KeyText(FHandle, Field, Value);
}

bool TMySQLDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  // The search fires BeforeScroll itself, once.
  return LocateRecord(KeyFields, KeyValues, Options, true);
}

Variant TMySQLDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  // A Null key is answered without a search, so no scroll happens.
  if (VarIsNull(KeyValues)) return Null();
  // The lookup really moves the dataset to the row it finds, so the record number is kept and gone
  // back to once the result has been read.
  const Integer saved = RecNo();
  DisableControls();
  // Runs on every way out, an exception included, and after the move back, so controls do not show
  // the record visited in between.
  struct Enable {
    TMySQLDataSet* Self;
    ~Enable() { Self->EnableControls(); }
  } enable{this};
  Variant result = Null();
  if (LocateRecord(KeyFields, KeyValues, TLocateOptions{}, true)) result = FieldValues(ResultFields);
  if (saved == 1)
    First();
  else if (saved == RecordCount())
    Last();
  else
    SetRecNo(saved);
  return result;
}

bool TMySQLDataSet::LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                                 bool SyncCursor) {
  // An active filter needs the engine to judge each row, so that search runs as one more filter.
  // Without one, the key texts are compared directly with the cursor's rows.
  if (Filtered()) return LocateFilteredRecord(KeyFields, KeyValues, Options, SyncCursor) == DBIERR_NONE;
  CheckBrowseMode();
  CursorPosChanged();
  DoBeforeScroll();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  std::vector<Integer> columns;
  std::vector<String> texts;
  for (size_t i = 0; i < fields.size(); ++i) {
    columns.push_back(fields[i]->FieldNo() - 1);
    texts.push_back(KeyText(FHandle, fields[i], KeyValue(KeyValues, i, fields.size())));
  }
  // Only the last key field may match by its beginning, and only when it holds text: for city and
  // name, the city must match in full and the name may be a prefix.
  const bool partial = Options.Contains(loPartialKey) && !fields.empty() &&
                       (fields.back()->DataType() == ftString ||
                           fields.back()->DataType() == ftWideString);
  const Integer row =
      FHandle->FindRows(columns, texts, !Options.Contains(loCaseInsensitive), 0, !partial, false);
  // Nothing has moved yet: the cursor and the active buffer still hold the old record, and the
  // after-scroll event is not fired.
  if (row == -1) return false;
  // This makes the active buffer the cursor's current one, so the move to the row has a record to
  // fill.
  Engine()->InitRecord(FHandle, ActiveBuffer());
  FHandle->SetToRecord(row);
  if (SyncCursor) Resync(TResyncModes{rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

Word TMySQLDataSet::LocateFilteredRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                                         bool SyncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  DoBeforeScroll();
  // Taken before the cursor goes to the beginning; a search that fails returns to it.
  const Int64 saved = FHandle->GetRecNo();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  TMySQLEngine* e = Engine();
  CheckStatus(e->SetToBegin(FHandle));

  // Partial matching is off for the expression as a whole; loPartialKey turns it on below for the
  // last comparison alone.
  TFilterOptions fo{foNoPartialCompare};
  if (Options.Contains(loCaseInsensitive)) fo.Include(foCaseInsensitive);
  Word status = DBIERR_NONE;
  // The search reads into a scratch record: the active buffer keeps the
  // record the ring shows when nothing is found.
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max<Integer>(FRecordSize, 1)), 0);
  {
    TBytes data;
    {
      TFilterExpr expr(this, fo, FldTypeMap.data());
      TExprNode* root = nullptr;
      TExprNode* last = nullptr;
      for (size_t i = 0; i < fields.size(); ++i) {
        TExprNode* n = expr.NewCompareNode(expr.GetField(fields[i]->FieldName()), coEQ,
                                           KeyValue(KeyValues, i, fields.size()));
        // Joins the comparisons from the left: one field gives a bare comparison, three give ((a
        // AND b) AND c).
        root = root == nullptr ? n : expr.NewNode(enOperator, coAND, Variant(), root, n);
        last = n;
      }
      if (Options.Contains(loPartialKey) && last != nullptr &&
          last->FOperator == coEQ) last->FPartial = true;
      data = expr.GetFilterData(root);
    }
    hDBIFilter filter = nullptr;
    // Priority 2 places this filter behind the dataset's own expression and event filters, which
    // use 0 and 1. The data is declared before the guard below, so its bytes are still there when
    // the filter is dropped.
    CheckStatus(e->AddFilter(FHandle, 0, 2, false, reinterpret_cast<pCANExpr>(data.data()), nullptr, filter));
    // The locate filter goes whatever happens; the dataset's own stay.
    struct Drop {
      TMySQLEngine* E;
      hDBICur H;
      hDBIFilter& F;
      ~Drop() { E->DropFilter(H, F); }
    } drop{e, FHandle, filter};
    // Declared after the guard that drops the filter, so it runs first. The cursor thus forgets
    // the scratch record before the resync below and before the vector is freed.
    TForgetCursorBuffer forget{FHandle};
    e->ActivateFilter(FHandle, filter);
    // From the beginning, the first row that passes the filters is the match; a status other than
    // DBIERR_NONE means that none was delivered.
    status = e->GetNextRecord(FHandle, dbiNOLOCK, scratch.data(), nullptr);
  }
  if (SyncCursor) {
    if (status != DBIERR_NONE) {
      // Only the cursor has to go back: the search read into the scratch record, so the ring needs
      // no resync.
      FHandle->SetToRecord(saved);
      DoAfterScroll();
    } else {
      Resync(TResyncModes{rmExact, rmCenter});
      DoAfterScroll();
    }
  }
  return status;
}

}  // namespace tarn
