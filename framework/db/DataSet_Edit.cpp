// TDataSet: editing flows, field values, calculated and lookup fields,
// filters, block reading and the provider defaults.
#include <algorithm>
#include <cctype>

#include "framework/db/DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- editing -----------------------------------------------------------------------

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

// Runs Operation until it succeeds or the error is settled. The handler starts from daFail, so
// without a handler the original exception goes on unchanged; an answer other than daFail or
// daAbort leads to another round. Exceptions that are not an EDatabaseError pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      // Inside the loop and the try, so each retry positions the cursor again and an
      // EDatabaseError raised here reaches the handler too.
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& E) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, E, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // The state still is what CheckBrowseMode left; dsEdit is set after InternalEdit has succeeded,
  // so a failed edit does not leave the dataset in edit state.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

// The common end of Insert and Append. The state becomes dsInsert before OnNewRecord fires, so the
// handler can already assign fields; when it throws, the new record is dropped, Resync rebuilds
// the buffers and the exception goes on.
void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncModes{});
    throw;
  }
  // Cleared after OnNewRecord, so values the handler filled in do not count as a modification.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before MoveBuffer, because afterwards the active buffer is the new record and no longer
  // the one it is inserted at.
  const TBookmark old = GetBookmark();
  const bool hadRecord = FRecordCount > 0;
  // The spare becomes the new record at the active place.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer b = ActiveBuffer();
  // Grows only while there is room: with 5 buffers, 3 records become 4, but 5 stay 5.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  CursorPosChanged();
  InternalInsert();
  InitRecord(b);
  // Must follow InitRecord, which sets the flag to bfInserted. With no record to stand at, the new
  // one is marked bfBOF; otherwise it takes over the bookmark of the record that was active.
  if (!hadRecord || old.empty())
    SetBookmarkFlag(b, bfBOF);
  else
    SetBookmarkData(b, old.data());
  FBOF = FEOF = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  // The window is rebuilt from its end: buffer 0 alone becomes the new record, then
  // GetPriorRecords puts existing records before it.
  ClearBuffers();
  TRecordBuffer b = FBuffers[0];
  SetBookmarkFlag(b, bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  GetPriorRecords();  // the last records, before the new one
  InternalLast();
  CursorPosChanged();
  // Fetched again, since the records read in front may have moved the new record away from index
  // 0.
  b = FBuffers[static_cast<size_t>(FActiveRecord)];
  InternalInsert();
  InitRecord(b);
  // Repeated because InitRecord has just overwritten the flag with bfInserted.
  SetBookmarkFlag(b, bfEOF);
  FEOF = true;
  EndInsertAppend();
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) { AddRecord(Values, false); }
void TDataSet::AppendRecord(const std::vector<Variant>& Values) { AddRecord(Values, true); }

// Adds a record in one go and bypasses Post: InternalAddRecord is called directly, without
// CheckOperation, so OnPostError is not asked and an error goes to the caller. BeforePost and
// AfterPost still fire.
void TDataSet::AddRecord(const std::vector<Variant>& Values, bool Append) {
  BeginInsertAppend();
  if (!Append) UpdateCursorPos();
  DisableControls();
  try {
    // The spare becomes the new record at the active place.
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer b = ActiveBuffer();
    try {
      InitRecord(b);
      SetState(dsInsert);
      DoOnNewRecord();
      Fire(AfterInsert);
      // Values are matched to fields by position. With 3 values and 5 fields the last two keep
      // what InitRecord and OnNewRecord gave them; values beyond the last field are ignored.
      const Integer n = std::min<Integer>(static_cast<Integer>(Values.size()), Fields()->Count());
      for (Integer i = 0; i < n; ++i) Fields()->Fields(i)->SetValue(Values[static_cast<size_t>(i)]);
      Fire(BeforePost);
      FDoneError = nullptr;
      InternalAddRecord(b, Append);
    } catch (...) {
      FreeFieldBuffers();
      // The reverse of the move above. FRecordCount is not changed by this method before this
      // point, so the same two indexes return the buffer to the spare place.
      MoveBuffer(FActiveRecord, FRecordCount);
      CursorPosChanged();
      SetState(dsBrowse);
      throw;
    }
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(TResyncModes{});
    Fire(AfterPost);
    DoAfterScroll();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  // After EnableControls, so this exception cannot leave the controls disabled.
  RaiseDoneError();
}

// Throws the exception kept in FDoneError, if there is one. The callers do this as their last
// step, when the state is dsBrowse again and the After events have fired. The field is emptied
// first, so an error is raised once.
void TDataSet::RaiseDoneError() {
  if (!FDoneError) return;
  std::exception_ptr e = std::move(FDoneError);
  FDoneError = nullptr;
  std::rethrow_exception(e);
}

// Leaves the flag at bfInserted; Insert and Append set their own bookmark flag or data afterwards
// and must keep that order.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::UpdateRecord() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  CheckActive();
  // Comes before BeforePost, so that pending input has been asked for through deUpdateRecord when
  // the handler looks at the fields.
  if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) UpdateRecord();
  // In dsSetKey the pending input is all there is to store; in browse state Post does nothing.
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  // Drops an error left by an earlier operation, so that RaiseDoneError reports one from this
  // post.
  FDoneError = nullptr;
  // When this throws, the lines below are skipped: the state and the field buffers stay, and the
  // user can correct the record and post again.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncModes{});
  Fire(AfterPost);
  RaiseDoneError();
}

void TDataSet::InternalPost() {
  // Required data fields must have a value.
  for (Integer i = 0; i < Fields()->Count(); ++i) {
    TField* f = Fields()->Fields(i);
    // Read-only, calculated and lookup fields are exempt. The loop sees top-level fields, not the
    // children of object fields.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull())
      DatabaseErrorFmt(SFieldRequired, this, f->DisplayName());
  }
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncModes{});
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not stored yet, so deleting it means cancelling the insert;
  // the delete events do not fire.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  FDoneError = nullptr;
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncModes{});
  Fire(AfterDelete);
  DoAfterScroll();
  RaiseDoneError();
}

TUpdateStatus TDataSet::UpdateStatus() { return usUnmodified; }

void TDataSet::FreeFieldBuffers() {
  // A std::function rather than a plain lambda, because it calls itself for the children of object
  // fields.
  std::function<void(TFields*)> free = [&](TFields* list) {
    for (Integer i = 0; i < list->Count(); ++i) {
      TField* f = list->Fields(i);
      if (auto* b = f->IsBlob() ? dynamic_cast<TBlobField*>(f) : nullptr; b != nullptr && b->Modified()) {
        CloseBlob(b);
        b->SetModified(false);
      }
      if (TObjectField* o = f->AsObjectField()) free(o->Fields());
    }
  };
  free(Fields());
}

// ---- field values ------------------------------------------------------------------------

bool TDataSet::GetFieldData(Integer, void*) { return false; }

Variant TDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  TTempState t(this, AState);
  return Field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) {
  {
    TTempState t(this, AState);
    Field->SetValue(Value);
  }
  // Sent after the inner block has ended the temporary state, so receivers see the dataset in its
  // real one.
  DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
}

Variant TDataSet::FieldValues(const String& FieldNames) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  // One name gives the plain value, several give an array in the order of the names.
  // CalcLookupValue passes either form on as the key.
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  for (TField* f : list) values.push_back(f->Value());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(const String& FieldNames, const Variant& Value) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  if (list.size() == 1) {
    list[0]->SetValue(Value);
    return;
  }
  // Counts from the array's own lower bound: for "A;B" and an array with bounds 1 to 2, A gets
  // element 1 and B element 2.
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.GetElement(Value.LowBound() + static_cast<Integer>(i)));
}

// ---- calculated and lookup fields ----------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize <= 0 && !FInternalCalcFields) return;
  TTempState t(this, dsCalcFields);
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // Saved and put back on both ways out, so a calculation started within another one returns to
  // the outer buffer.
  TRecordBuffer saved = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    // In dsInternalCalc clearing and lookups are skipped and just the event fires. Otherwise
    // lookups run in field order before OnCalcFields, whose handler can therefore use their
    // values.
    if (FState != dsInternalCalc) {
      ClearCalcFields(Buffer);
      for (Integer i = 0; i < Fields()->Count(); ++i) {
        TField* f = Fields()->Fields(i);
        if (f->FieldKind() == fkLookup) CalcLookupValue(f);
      }
    }
    Fire(OnCalcFields);
  } catch (...) {
    FCalcBuffer = saved;
    throw;
  }
  FCalcBuffer = saved;
}

void TDataSet::RefreshInternalCalcFields(TRecordBuffer Buffer) { CalculateFields(Buffer); }

void TDataSet::CalcLookupValue(TField* Field) {
  auto* source = dynamic_cast<TDataSet*>(Field->LookupDataSet());
  // Returning early leaves the field as ClearCalcFields made it.
  if (source == nullptr || !source->Active() || Field->KeyFields().empty()) return;
  const Variant keys = FieldValues(Field->KeyFields());
  if (VarType(keys) == varNull) return;  // a NULL key has no lookup value
  Field->SetValue(source->Lookup(Field->LookupKeyFields(), keys, Field->LookupResultField()));
}

// ---- filters and searching -----------------------------------------------------------------

void TDataSet::SetFilterText(const String& Value) { FFilterText = Value; }
void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }
void TDataSet::SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }

bool TDataSet::Locate(const String&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const String&, const Variant&, const String&) { return Null(); }

// ---- block reading -----------------------------------------------------------------------

void TDataSet::SetBlockReadSize(Integer Value) {
  if (Value == FBlockReadSize) return;
  if (Value > 0) {
    // Checked when block reading is switched on; setting 0 also works on a closed dataset.
    CheckActive();
    if (FState == dsBrowse) SetState(dsBlockRead);
    FBlockReadSize = Value;
  } else {
    FBlockReadSize = 0;
    if (FState == dsBlockRead) {
      SetState(dsBrowse);
      // Block reading moved the cursor without the ring: show where it is.
      CursorPosChanged();
      if (!FEOF) Resync(TResyncModes{});
    }
  }
}

void TDataSet::BlockReadNext() { MoveBy(1); }

// ---- provider defaults ------------------------------------------------------------------------

std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  // rethrow_exception needs a non-null pointer. Throwing E again is the way to learn its type: an
  // EDatabaseError is wrapped, with Prev's code as the previous error and E kept as the original;
  // other types give nullptr.
  if (!E) return nullptr;
  try {
    std::rethrow_exception(E);
  } catch (EDatabaseError& e) {
    return std::make_unique<EUpdateError>(e.Message(), String(), 0, Prev != nullptr ? Prev->ErrorCode() : 0, E);
  } catch (...) {
  }
  return nullptr;
}

Integer TDataSet::PSExecuteStatement(const String&, TParams*, TDataSet*& ResultSet) {
  ResultSet = nullptr;
  return 0;
}

// Joins the names of the top-level fields flagged pfInKey, such as "ID;LINE"; empty when no field
// has the flag.
String TDataSet::PSGetKeyFields() {
  String r;
  for (Integer i = 0; i < Fields()->Count(); ++i) {
    TField* f = Fields()->Fields(i);
    if (!f->ProviderFlags().Contains(pfInKey)) continue;
    if (!r.empty()) r += ';';
    r += f->FieldName();
  }
  return r;
}

EUpdateError::EUpdateError(String Message, String Context, Integer ErrCode, Integer PrevError,
                           std::exception_ptr OriginalException)
    : EDatabaseError(std::move(Message)),
      FContext(std::move(Context)),
      FErrorCode(ErrCode),
      FPreviousError(PrevError),
      FOriginalException(std::move(OriginalException)) {}

namespace {

// The words, symbols and quoted names of an SQL text, comments left out.
class TSqlWords {
 public:
  explicit TSqlWords(const String& SQL) : FSQL(SQL), FItems(SqlItems(SQL)) {}

  size_t Count() const { return FItems.size(); }
  const TSqlItem& operator[](size_t i) const { return FItems[i]; }
  std::string_view Text(size_t i) const { return std::string_view(FSQL).substr(FItems[i].Pos, FItems[i].End - FItems[i].Pos); }
  // An index past the end answers false, so callers may look ahead, as with k + 1 for "BY",
  // without a check of their own.
  bool IsWord(size_t i, std::string_view Word) const {
    return i < FItems.size() && FItems[i].Kind == TSqlItem::Word && SameText(Text(i), Word);
  }
  bool IsSymbol(size_t i, char C) const {
    return i < FItems.size() && FItems[i].Kind == TSqlItem::Symbol && FSQL[FItems[i].Pos] == C;
  }
  // Item i stands right behind item i - 1.
  bool Adjacent(size_t i) const { return i > 0 && i < FItems.size() && FItems[i].Pos == FItems[i - 1].End; }

  // One name part at item i: a word, a name in ` or " (doubled quotes made
  // single) or in [ ]; i moves past it. Empty when there is none, or its
  // closing quote or bracket is missing.
  String NamePart(size_t& i) const {
    if (i >= FItems.size()) return String();
    const TSqlItem& t = FItems[i];
    if (t.Kind == TSqlItem::Word) return String(Text(i++));
    if (t.Kind == TSqlItem::Quoted && t.Quote != '\'') {
      if (!t.Closed) return String();
      ++i;
      std::string_view quoted = std::string_view(FSQL).substr(t.Pos, t.End - t.Pos);
      return AnsiExtractQuotedStr(quoted, t.Quote);
    }
    if (IsSymbol(i, '[')) {
      for (size_t k = i + 1; k < FItems.size(); ++k)
        if (IsSymbol(k, ']')) {
          // Cut from the text itself, not from the items, so spaces stay: [Order Details] gives
          // "Order Details".
          const String name = FSQL.substr(t.End, FItems[k].Pos - t.End);
          i = k + 1;
          return name;
        }
    }
    return String();
  }

 private:
  // A reference, not a copy: the SQL string must outlive this object.
  const String& FSQL;
  std::vector<TSqlItem> FItems;
};

}  // namespace

// The first FROM in the text decides, at any depth of parentheses. "SELECT * FROM a.b x" gives
// "a.b": x does not touch the b and ends the name. Quotes and brackets are removed, and a subquery
// after FROM gives an empty text.
String GetTableNameFromSQL(const String& SQL) {
  const TSqlWords w(SQL);
  size_t i = 0;
  while (i < w.Count() && !w.IsWord(i, "FROM")) ++i;
  if (++i >= w.Count()) return String();
  // Name parts and dots as they stand together.
  String name;
  for (const size_t first = i; i < w.Count() && (i == first || w.Adjacent(i));) {
    if (w.IsSymbol(i, '.')) {
      name += '.';
      ++i;
      continue;
    }
    const size_t at = i;
    const String part = w.NamePart(i);
    // NamePart did not move, so the item is no name; without this the loop would not end.
    if (i == at) break;
    name += part;
  }
  return name;
}

std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs* IndexDefs, TIndexOptions IndexTypes) {
  auto r = std::make_unique<TIndexDefs>(nullptr);
  if (IndexDefs == nullptr) return r;
  for (Integer i = 0; i < IndexDefs->Count(); ++i) {
    TIndexDef* d = IndexDefs->Items(i);
    // An empty IndexTypes takes every definition; otherwise one shared option is enough.
    if (IndexTypes.Empty() || !(d->Options() * IndexTypes).Empty()) r->AddIndexDef()->Assign(d);
  }
  return r;
}

// Turns a plain ORDER BY into an index definition: "ORDER BY a, t.b DESC" gives the fields "a;b"
// with "b" descending. Whatever is not a simple column or position gives nullptr.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(const String& SQL, const TDataSet* DataSet) {
  const TSqlWords w(SQL);
  const size_t n = w.Count();
  size_t i = n;  // just past the last top-level ORDER BY
  int depth = 0;
  // Words inside parentheses are passed over, so the ORDER BY of a subquery or a window does not
  // count.
  for (size_t k = 0; k < n; ++k) {
    if (w.IsSymbol(k, '(')) ++depth;
    else if (w.IsSymbol(k, ')')) --depth;
    else if (depth == 0 && w.IsWord(k, "ORDER") && w.IsWord(k + 1, "BY")) i = k + 2;
  }
  if (i == n) return nullptr;
  String fields, desc;
  for (;;) {
    String name;
    const std::string_view first = i < n && w[i].Kind == TSqlItem::Word ? w.Text(i) : std::string_view();
    if (!first.empty() && first[0] >= '0' && first[0] <= '9') {
      Integer k = 0;
      for (char d : first) {
        // The limit is tested before the multiplication, so k cannot overflow on a long row of
        // digits.
        if (d < '0' || d > '9' || k > 100000) return nullptr;
        k = k * 10 + (d - '0');
      }
      ++i;
      if (DataSet == nullptr || k < 1 || k > DataSet->Fields()->Count()) return nullptr;
      // Positions count from 1: ORDER BY 2 is Fields(1).
      name = DataSet->Fields()->Fields(k - 1)->FieldName();
    } else {
      name = w.NamePart(i);
      while (!name.empty() && w.IsSymbol(i, '.') && w.Adjacent(i)) {  // table.column: the column
        ++i;
        name = w.Adjacent(i) ? w.NamePart(i) : String();
      }
      if (name.empty()) return nullptr;
    }
    const bool descending = w.IsWord(i, "DESC");
    if (descending || w.IsWord(i, "ASC")) ++i;
    if (!fields.empty()) fields += ';';
    fields += name;
    if (descending) desc += (desc.empty() ? "" : ";") + name;
    if (w.IsSymbol(i, ',')) {
      ++i;
      continue;
    }
    // The list ends with the text, a ';', or the clause that may follow it.
    static const char* const next[] = {"LIMIT", "OFFSET", "FETCH", "FOR", "LOCK", "PROCEDURE", "INTO"};
    const bool clause = std::any_of(std::begin(next), std::end(next), [&](const char* k) { return w.IsWord(i, k); });
    // Anything else means the item was an expression: in "lower(a)" the name lower is followed by
    // a parenthesis, and the result is nullptr instead of an index on "lower".
    if (i < n && !w.IsSymbol(i, ';') && !clause) return nullptr;
    break;
  }
  auto r = std::make_unique<TIndexDef>();
  r->SetFields(fields);
  r->SetDescFields(desc);
  return r;
}

}  // namespace tarn
