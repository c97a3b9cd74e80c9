// TDataSet: opening and closing, states, the buffer ring and navigation.
#include "framework/db/DataSet.h"

#include <algorithm>

#include "framework/classes/Streaming.h"
#include "framework/db/DataSource.h"

namespace tarn {

namespace {

// The published properties every dataset shares. Active is written only
// while the dataset's stored rule (GetStoreActive) says so.
const bool Registered = [] {
  auto r = RegisterClass<TDataSet>("TComponent");
  r.BooleanProp("Active", [](const TDataSet& d) { return d.Active(); },
                [](TDataSet& d, bool v) { d.SetActive(v); })
      .Default(false)
      .Stored([](const TDataSet& d) { return d.GetStoreActive(); });
  r.BooleanProp("AutoCalcFields", [](const TDataSet& d) { return d.AutoCalcFields(); },
                [](TDataSet& d, bool v) { d.SetAutoCalcFields(v); })
      .Default(true);
  r.StringProp("Filter", [](const TDataSet& d) { return d.Filter(); },
               [](TDataSet& d, const String& v) { d.SetFilterText(v); });
  r.BooleanProp("Filtered", [](const TDataSet& d) { return d.Filtered(); },
                [](TDataSet& d, bool v) { d.SetFiltered(v); })
      .Default(false);
  r.SetProp<TFilterOption>("FilterOptions", {"foCaseInsensitive", "foNoPartialCompare"},
                           [](const TDataSet& d) { return d.FilterOptions(); },
                           [](TDataSet& d, TFilterOptions v) { d.SetFilterOptions(v); })
      .Default(TFilterOptions{});
  r.BooleanProp("ObjectView", [](const TDataSet& d) { return d.ObjectView(); },
                [](TDataSet& d, bool v) { d.SetObjectView(v); })
      .Default(false);
  return true;
}();

}  // namespace

TDataSet::TDataSet(TComponent* AOwner) : TDataSetBase(AOwner) { (void)Registered; }

TDataSet::~TDataSet() {
  // The link is cut before UpdateState, so the source no longer finds this dataset when it works
  // out its state. The loop runs over a copy, so changes to FDataSources during the calls do not
  // disturb it.
  for (TDataSource* s : std::vector<TDataSource*>(FDataSources)) s->FDataSet = nullptr, s->UpdateState();
  FDataSources.clear();
}

void TDataSet::BeforeDestruction() {
  TDataSetBase::BeforeDestruction();
  // Closing runs steps that descendants supply, and their overrides are out of reach once
  // ~TDataSet is running, so it has to happen here.
  SetActive(false);
}

// ---- opening and closing ------------------------------------------------------

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(SDataSetOpen, this);
}

void TDataSet::SetActive(bool Value) {
  // While streaming, the value is only remembered, and Loaded does the opening once the other
  // properties have been read.
  if (ComponentState().Contains(csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    Fire(BeforeOpen);
    try {
      // Has to be read before OpenCursor, which may create fields. With none present now, those
      // made during this open count as default fields, and DestroyFields may free them again.
      FDefaultFields = Fields()->Count() == 0;
      OpenCursor(false);
      FBookmarkSize = std::max<Integer>(FBookmarkSize, 0);
      // Relies on FInternalOpenComplete, which OpenCursor has just set; without it no buffers
      // would be made for GetNextRecords to fill.
      UpdateBufferCount();  // allocates the ring
      ClearBuffers();
      InternalFirst();
      GetNextRecords();
      // ActivateBuffers cleared both flags when the first record arrived, so they are set after
      // the read. An empty result ends with FBOF and FEOF both true.
      FBOF = true;
      FEOF = FRecordCount == 0;
    } catch (...) {
      // Undo the half-made open; the state is still dsInactive. Fields made
      // from the definitions before InternalOpen failed go too, or the next
      // open would take them for persistent ones.
      try {
        CloseCursor();
        if (FDefaultFields) DestroyFields();
      } catch (...) {
      }
      throw;
    }
    // The state changes only once the ring is filled, so sources that react to deUpdateState find
    // the records in place.
    SetState(dsBrowse);
    Fire(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    Fire(BeforeClose);
    DoClose();
    Fire(AfterClose);
  }
}

void TDataSet::Loaded() {
  TDataSetBase::Loaded();
  if (!FStreamedActive) return;
  FStreamedActive = false;
  try {
    SetActive(true);
  } catch (...) {
    if (!ComponentState().Contains(csDesigning)) throw;
    InternalHandleException();
  }
}

void TDataSet::DoClose() {
  if (FBlockReadSize > 0) FBlockReadSize = 0;
  // The state goes first, so the sources learn of the close while the buffers still exist;
  // CloseCursor then frees them.
  SetState(dsInactive);
  CloseCursor();
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
  } else {
    InternalOpen();
    // Set only after InternalOpen has returned, so CloseCursor calls InternalClose for a finished
    // open and not for a failed one.
    FInternalOpenComplete = true;
  }
}

// Serves a normal close as well as a half-made open. The buffers are freed while the cursor is
// still open, and the flag is cleared before InternalClose so that an exception there cannot lead
// to a second call.
void TDataSet::CloseCursor() {
  FreeFieldBuffers();
  FreeBuffers();
  if (FInternalOpenComplete) {
    FInternalOpenComplete = false;
    InternalClose();
  }
  FBufferCount = 0;
  FBOF = FEOF = true;
}

void TDataSet::FreeBuffers() {
  ClearBuffers();
  SetBufListSize(0);
  FCalcBuffer = nullptr;
}

// An open cursor is asked directly. Otherwise OpenCursor(true) reads the definitions without
// InternalOpen, and CloseCursor tidies up after success and failure alike. An error from that
// tidying is dropped so that the first one reaches the caller.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();  // a descendant may hold a half-made cursor
    } catch (...) {
    }
    throw;
  }
  CloseCursor();
}

void TDataSet::InternalHandleException() {
  // std::current_exception gives the error being handled, so this has to be called from inside a
  // catch block.
  if (ApplicationHandleException) ApplicationHandleException(std::current_exception());
}

void TDataSet::SetObjectView(bool Value) {
  if (Value == FObjectView) return;
  CheckInactive();
  FObjectView = Value;
}

void TDataSet::SetSparseArrays(bool Value) {
  if (Value == FSparseArrays) return;
  CheckInactive();
  FSparseArrays = Value;
}

void TDataSet::CreateFields() {
  for (Integer i = 0; i < FieldDefs()->Count(); ++i) {
    TFieldDef* d = FieldDefs()->Items(i);
    if (d->DataType() != ftUnknown && !d->Attributes().Contains(faHiddenCol)) d->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  // Persistent fields stay, also those the dataset owns (made in code with
  // the dataset as owner): their holders keep using them after a close.
  if (!FDefaultFields) return;
  // Runs from the end, so that a field leaving the list as it is freed does not shift those still
  // to be visited.
  for (Integer i = Fields()->Count() - 1; i >= 0; --i) FreeComponent(Fields()->Fields(i));
}

void TDataSet::CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef) const {
  // Types are compatible when their families are equal. An ftInteger field fits an ftLargeint
  // definition (both 3), while ftString (1) against ftMemo (2) raises. An unlisted type matches
  // only itself, as 100 plus its ordinal stays clear of 1 to 3.
  auto family = [](TFieldType t) -> int {
    switch (t) {
      case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid: return 1;
      case ftMemo: case ftWideMemo: case ftFmtMemo: case ftOraClob: return 2;
      case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftLargeint: return 3;
      default: return 100 + static_cast<int>(t);
    }
  };
  if (family(Field->DataType()) != family(FieldDef->DataType()))
    DatabaseErrorFmt(SFieldTypeMismatch, this, Field->DisplayName(), FieldTypeNames[Field->DataType()],
                     FieldTypeNames[FieldDef->DataType()]);
}

void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  FBlobFieldCount = 0;
  FInternalCalcFields = false;
  // A std::function, because the lambda calls itself for the child fields of object fields.
  std::function<void(TFields*)> bind = [&](TFields* list) {
    for (Integer i = 0; i < list->Count(); ++i) {
      TField* f = list->Fields(i);
      if (Binding) {
        if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
          f->SetFieldNo(-1);
          f->SetOffset(FCalcFieldsSize);
          // Each field takes its data size plus one byte. Two calculated fields of sizes 4 and 8
          // get offsets 0 and 5, and FCalcFieldsSize ends at 14.
          FCalcFieldsSize += f->DataSize() + 1;
        } else {
          if (f->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
          // Only top-level fields are looked up by name; a child of an object field is reached
          // through the recursion below and gets no field number here.
          if (f->ParentField() == nullptr) {
            const Integer k = FieldDefs()->IndexOf(f->FieldName());
            if (k < 0) DatabaseErrorFmt(SFieldNotFound, this, f->DisplayName());
            TFieldDef* d = FieldDefs()->Items(k);
            f->SetFieldNo(d->FieldNo());
            if (d->InternalCalcField()) FInternalCalcFields = true;
          }
          // For a blob the offset is a running index (0, 1, 2), not a byte position.
          if (f->IsBlob()) f->SetOffset(FBlobFieldCount++);
        }
      }
      if (TObjectField* o = f->AsObjectField()) bind(o->Fields());
    }
  };
  bind(Fields());
  if (!Binding) FCalcFieldsSize = FBlobFieldCount = 0;
}

// ---- states ---------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  // A new state starts without changes. CheckBrowseMode later reads this flag to choose between
  // Post and Cancel.
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Goes around SetState, so FModified is kept and no event is sent. While FTempStates is not empty,
// DataEvent passes nothing to the sources, so each call needs a matching RestoreState with the
// returned value.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = FState;
  FTempStates.push_back(old);
  FState = Value;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  if (!FTempStates.empty()) FTempStates.pop_back();
  FState = Value;
}

// ---- the ring ---------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (FBuffers.empty()) return nullptr;
  return FBuffers[static_cast<size_t>(FActiveRecord)];
}

TRecordBuffer TDataSet::TempBuffer() const {
  if (FBuffers.empty()) return nullptr;
  // The buffer just after the records in use: index 3 when 3 records are held in a ring of 6. The
  // min keeps the index inside the ring.
  return FBuffers[static_cast<size_t>(std::min<Integer>(FRecordCount, static_cast<Integer>(FBuffers.size()) - 1))];
}

void TDataSet::SetBufListSize(Integer Value) {
  const auto n = static_cast<size_t>(std::max<Integer>(Value, 0));
  while (FBuffers.size() > n) {
    TRecordBuffer b = FBuffers.back();
    // Taken off the list before it is freed, so the list does not hold a pointer to freed memory.
    FBuffers.pop_back();
    FreeRecBuf(b);
  }
  while (FBuffers.size() < n) FBuffers.push_back(AllocRecBuf());
}

void TDataSet::SetBufferCount(Integer Value) {
  Value = std::max<Integer>(Value, 1);
  if (Value == FBufferCount && static_cast<Integer>(FBuffers.size()) == Value + 1) return;
  if (FRecordCount > Value) {
    // Keep the active record: drop records from the front first.
    const Integer drop = std::max<Integer>(FActiveRecord - Value + 1, 0);
    // Rotating the first buffer to the end drops its record but keeps the buffer. With
    // FActiveRecord 4, FRecordCount 5 and a new Value of 3, drop is 2: the active record moves to
    // index 2 and 3 records remain.
    for (Integer i = 0; i < drop; ++i) MoveBuffer(0, static_cast<Integer>(FBuffers.size()) - 1);
    FActiveRecord -= drop;
    FRecordCount = std::min<Integer>(FRecordCount - drop, Value);
    // The indices have shifted, so the old value may name another record; -1 makes the next
    // SetCurrentRecord position the cursor again.
    if (FCurrentRecord >= 0) FCurrentRecord = -1;
  }
  // One buffer more than the records held: the spare that the next record is read into when the
  // ring is full.
  SetBufListSize(Value + 1);
  FBufferCount = Value;
  if (Active() && FRecordCount > 0) {
    GetNextRecords();
    if (FRecordCount < FBufferCount) GetPriorRecords();  // keeps FActiveRecord on its record
    DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::UpdateBufferCount() {
  // Closed (or going): the count is taken at the next open.
  if (!FInternalOpenComplete || ComponentState().Contains(csDestroying)) return;
  // At least one record is held even without sources. Otherwise the most demanding link decides:
  // links asking for 1, 10 and 4 give 10.
  Integer n = 1;
  for (TDataSource* s : FDataSources)
    for (TDataLink* l : s->FDataLinks) n = std::max(n, l->BufferCount());
  SetBufferCount(n);
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  // -1 means that no record in the ring is known to match the cursor's position.
  FCurrentRecord = -1;
  FBOF = FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = FEOF = false;
}

// Takes one buffer out and puts it back at To, shifting those between by one place. From A B C D,
// (0, 3) gives B C D A and (3, 0) gives D A B C. Record contents are not copied.
void TDataSet::MoveBuffer(Integer From, Integer To) {
  if (From == To) return;
  auto it = FBuffers.begin();
  // Neighbours, as every Next with a one-record ring has them: a swap.
  if (From - To == 1 || To - From == 1) {
    std::swap(it[From], it[To]);
    return;
  }
  if (From < To)
    std::rotate(it + From, it + From + 1, it + To + 1);
  else
    std::rotate(it + To, it + From, it + From + 1);
}

// Places the cursor on the record held in the given buffer, guided by its bookmark flag. It does
// nothing when FCurrentRecord already equals Index, so code that moves the cursor by other means
// has to invalidate FCurrentRecord first.
void TDataSet::SetCurrentRecord(Integer Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer b = FBuffers[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent: case bfInserted: InternalSetToRecord(b); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Continues from the last record in the ring and reads into the spare at index FRecordCount. In a
// ring with room the spare is simply counted in; in a full one the count stays and the rows move
// up one place. FActiveRecord is left to the caller, which can compare FRecordCount before and
// after.
bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  const TGetResult r = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmNext, true);
  if (r != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    MoveBuffer(0, FRecordCount);  // the first leaves, the spare joins the end
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Continues from the first record and turns the spare into the new front. In a ring with room,
// FActiveRecord moves along to stay on its record. In a full one the last record drops into the
// spare place and FActiveRecord keeps its index, which now names the record before.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const TGetResult r = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true);
  if (r != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(FRecordCount, 0);  // the new record joins the front
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

Integer TDataSet::GetNextRecords() {
  Integer n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

Integer TDataSet::GetPriorRecords() {
  Integer n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// A record being inserted counts as content, even when nothing has been read.
bool TDataSet::IsEmpty() const { return FRecordCount == 0 && FState != dsInsert; }

// ---- navigation --------------------------------------------------------------------

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll); }

// Ends a pending edit before the dataset moves. FModified is tested only after the event and
// UpdateRecord, since data fields changed during them set it through deFieldChange. An untouched
// edit is cancelled, not posted.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit: case dsInsert:
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    // The old rows are already gone from the ring, so the sources are told even though the read
    // failed.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  // The last record becomes the active one: index 4 with 5 records read, and 0 instead of -1 with
  // none.
  FActiveRecord = std::max<Integer>(FRecordCount - 1, 0);
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (FBlockReadSize > 0)
    BlockReadNext();
  else
    MoveBy(1);
}

void TDataSet::Prior() { MoveBy(-1); }

// Moves inside the ring where it can and reads only at its edges. The result is the distance
// really covered, negative toward the front and shorter than asked at either end. In a full ring
// of 3 with index 1 active, MoveBy(3) steps to index 2, then reads twice: shift is 2 and the
// result 3.
Integer TDataSet::MoveBy(Integer Distance) {
  CheckBrowseMode();
  Integer moved = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    // Only a failed read sets a flag again, so standing on the last record is not yet FEOF; the
    // next step forward makes it so.
    FBOF = FEOF = false;
    const Integer oldCount = FRecordCount;
    Integer shift = 0;  // places the buffers moved toward the front
    try {
      while (Distance > 0 && moved < Distance) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const Integer before = FRecordCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          // An unchanged count means the ring was full and its rows moved by one place.
          if (FRecordCount == before) ++shift;
          FActiveRecord = FRecordCount - 1;
        }
        ++moved;
      }
      while (Distance < 0 && moved > Distance) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const Integer before = FRecordCount;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          if (FRecordCount == before) --shift;
          FActiveRecord = 0;
        }
        --moved;
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    // When the ring has gained records, a shift alone cannot describe the change, so the sources
    // get the full change event.
    if (FRecordCount != oldCount)
      DataEvent(deDataSetChange, 0);
    else
      DataEvent(deDataSetScroll, shift);
    DoAfterScroll();
  }
  return moved;
}

// Rebuilds the ring around the record at the cursor, so callers place the cursor first, as Refresh
// and GotoBookmark do. With rmExact a missing record raises. Otherwise the next record, then the
// prior one, takes its place, and if neither can be read the ring is left empty.
void TDataSet::Resync(TResyncModes Mode) {
  if (FBuffers.empty()) return;  // closed: no ring to re-read
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted ahead of the record. With FBufferCount 5, rmCenter gives 2; without
  // it the old index is kept, so the record stays on its row. It has to be worked out before
  // ActivateBuffers resets FActiveRecord.
  const Integer before = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : std::min(FActiveRecord, FBufferCount - 1);
  // The record just read goes to index 0, where ActivateBuffers counts it as the only one; the
  // rest are read around it.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    Integer n = before;
    while (n > 0 && GetPriorRecord()) --n;
    GetNextRecords();
    if (FRecordCount < FBufferCount) GetPriorRecords();  // keeps FActiveRecord on its record
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncModes{});
  Fire(AfterRefresh);
}

// ---- bookmarks -------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark b;
  // In the other cases the result stays empty, meaning no position, and GotoBookmark ignores it.
  if (FRecordCount > 0 && FState != dsInsert && FBookmarkSize > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    b.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), b.data());
  }
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  Resync(TResyncModes{rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// Only empty bookmarks are told apart here: an empty one sorts after a filled one, and two empty
// ones are equal.
Integer TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty()) return Bookmark2.empty() ? 0 : 1;
  if (Bookmark2.empty()) return -1;
  return 0;
}

// ---- controls --------------------------------------------------------------------------

void TDataSet::DisableControls() {
  // Calls nest. Only the outermost one records the state, which EnableControls compares with the
  // state at the end.
  if (FDisableCount++ == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    if (FDisableState != FState) NotifyDataSources(deUpdateState, 0);
    // One event stands for those held back: deLayoutChange if one came in meanwhile, else
    // deDataSetChange. It is skipped if the dataset was closed at either end.
    if (FDisableState != dsInactive && FState != dsInactive) NotifyDataSources(FEnableEvent, 0);
  }
}

bool TDataSet::IsLinkedTo(TDataSource* ADataSource) const {
  // Walk the masters from ADataSource; meeting this dataset is a cycle.
  std::vector<const TDataSet*> seen;
  for (TDataSource* s = ADataSource; s != nullptr;) {
    TDataSet* d = s->DataSet();
    if (d == nullptr) return false;
    if (d == this) return true;
    // A loop among other masters that does not include this dataset would keep the walk going for
    // ever; a repeat ends it.
    if (std::find(seen.begin(), seen.end(), d) != seen.end()) return false;
    seen.push_back(d);
    s = d->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

void TDataSet::SetDataSetField(TDataSetField* Value) {
  if (Value == FDataSetField) return;
  if (FDataSetField != nullptr) FDataSetField->RemoveFreeNotification(this);
  FDataSetField = Value;
  // Asks to be told when the field is freed, so that Notification can clear the pointer before it
  // dangles.
  if (Value != nullptr) Value->FreeNotification(this);
}

void TDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSetBase::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSetField) FDataSetField = nullptr;
}

void TDataSet::NotifyDataSources(TDataEvent Event, NativeInt Info) {
  // Every scroll comes here; most datasets have no source to tell.
  if (FDataSources.empty()) return;
  auto each = [this, Event, Info]() __attribute__((noinline)) {
    // Works on a copy, since a source may attach or detach while handling the event.
    for (TDataSource* s : std::vector<TDataSource*>(FDataSources)) s->DataEvent(Event, Info);
  };
  each();
}

// Does the dataset's own part of an event first, then passes it to the sources, unless controls
// are disabled or a temporary state is in force.
void TDataSet::DataEvent(TDataEvent Event, NativeInt Info) {
  bool notify = true;
  switch (Event) {
    case deFieldChange: {
      auto* f = reinterpret_cast<TField*>(Info);
      if (f != nullptr && (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc)) FModified = true;
      // A changed data field may feed calculated ones, so they are worked out before the sources
      // are told and read them.
      if (f != nullptr && FState != dsSetKey && FAutoCalcFields && f->FieldKind() == fkData &&
          (FCalcFieldsSize > 0 || FInternalCalcFields) && ActiveBuffer() != nullptr)
        GetCalcFields(ActiveBuffer());
      if (f != nullptr) {
        if (FDisableCount == 0 && FTempStates.empty()) NotifyDataSources(Event, Info);
        // The sources have had their turn above, before the field's own Change, so the general
        // call at the end must not repeat it.
        notify = false;
        f->Change();
      }
      break;
    }
    case deLayoutChange:
      if (FDisableCount != 0) FEnableEvent = deLayoutChange;
      break;
    case dePropertyChange:
      // What the definitions describe (a table name, a SQL text) changed:
      // the next Update reads them again.
      FieldDefs()->SetUpdated(false);
      break;
    default: break;
  }
  if (notify && FDisableCount == 0 && FTempStates.empty()) NotifyDataSources(Event, Info);
}

}  // namespace tarn
