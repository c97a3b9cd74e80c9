// TDataSet: editing flows, field values, calculated and lookup fields,
// filters, block reading and the provider defaults.
#include <algorithm>
#include <cctype>

#include "framework/db/DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- editing -----------------------------------------------------------------------

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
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
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const TBookmark old = GetBookmark();
  const bool hadRecord = FRecordCount > 0;
  // The spare becomes the new record at the active place.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer b = ActiveBuffer();
  if (FRecordCount < FBufferCount) ++FRecordCount;
  CursorPosChanged();
  InternalInsert();
  InitRecord(b);
  if (!hadRecord || old.empty())
    SetBookmarkFlag(b, bfBOF);
  else
    SetBookmarkData(b, old.data());
  FBOF = FEOF = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = FBuffers[0];
  SetBookmarkFlag(b, bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  GetPriorRecords();  // the last records, before the new one
  InternalLast();
  CursorPosChanged();
  b = FBuffers[static_cast<size_t>(FActiveRecord)];
  InternalInsert();
  InitRecord(b);
  SetBookmarkFlag(b, bfEOF);
  FEOF = true;
  EndInsertAppend();
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) { AddRecord(Values, false); }
void TDataSet::AppendRecord(const std::vector<Variant>& Values) { AddRecord(Values, true); }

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
      const Integer n = std::min<Integer>(static_cast<Integer>(Values.size()), Fields()->Count());
      for (Integer i = 0; i < n; ++i) Fields()->Fields(i)->SetValue(Values[static_cast<size_t>(i)]);
      Fire(BeforePost);
      FDoneError = nullptr;
      InternalAddRecord(b, Append);
    } catch (...) {
      FreeFieldBuffers();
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
  RaiseDoneError();
}

void TDataSet::RaiseDoneError() {
  if (!FDoneError) return;
  std::exception_ptr e = std::move(FDoneError);
  FDoneError = nullptr;
  std::rethrow_exception(e);
}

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
  if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  FDoneError = nullptr;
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
  std::function<void(TFields*)> free = [&](TFields* list) {
    for (Integer i = 0; i < list->Count(); ++i) {
      TField* f = list->Fields(i);
      if (auto* b = dynamic_cast<TBlobField*>(f); b != nullptr && b->Modified()) {
        CloseBlob(b);
        b->SetModified(false);
      }
      if (auto* o = dynamic_cast<TObjectField*>(f)) free(o->Fields());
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
  DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
}

Variant TDataSet::FieldValues(const String& FieldNames) {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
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
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.GetElement(Value.LowBound() + static_cast<Integer>(i)));
}

// ---- calculated and lookup fields ----------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize <= 0 && !FInternalCalcFields) return;
  TTempState t(this, dsCalcFields);
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  TRecordBuffer saved = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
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

String GetTableNameFromSQL(const String& SQL) {
  const size_t n = SQL.size();
  // ASCII tests: the process locale must not decide what a word is.
  auto isWord = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  size_t i = 0;
  // Find FROM as a whole word outside quoted text.
  for (; i < n; ++i) {
    const char c = SQL[i];
    if (c == '\'' || c == '"' || c == '`') {
      const char q = c;
      for (++i; i < n && SQL[i] != q; ++i) {
      }
      continue;
    }
    if (i + 4 <= n && (i == 0 || !isWord(SQL[i - 1])) && SameText(SQL.substr(i, 4), "FROM") &&
        (i + 4 == n || !isWord(SQL[i + 4]))) {
      i += 4;
      break;
    }
  }
  if (i >= n) return String();
  while (i < n && static_cast<unsigned char>(SQL[i]) <= ' ') ++i;
  String name;
  while (i < n) {
    const char c = SQL[i];
    if (c == '`' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (++i; i < n; ++i) {
        if (SQL[i] == close) {
          if (close != ']' && i + 1 < n && SQL[i + 1] == close) {
            name += close;
            ++i;
            continue;
          }
          ++i;
          break;
        }
        name += SQL[i];
      }
    } else if (isWord(c) || c == '.') {
      name += c;
      ++i;
    } else {
      break;
    }
  }
  return name;
}

std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs* IndexDefs, TIndexOptions IndexTypes) {
  auto r = std::make_unique<TIndexDefs>(nullptr);
  if (IndexDefs == nullptr) return r;
  for (Integer i = 0; i < IndexDefs->Count(); ++i) {
    TIndexDef* d = IndexDefs->Items(i);
    if (IndexTypes.Empty() || !(d->Options() * IndexTypes).Empty()) r->AddIndexDef()->Assign(d);
  }
  return r;
}

namespace {

bool IsSQLWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The word at SQL[i] (letters, digits, '_', '$'); empty when none.
String SQLWordAt(const String& SQL, size_t i) {
  size_t j = i;
  while (j < SQL.size() && IsSQLWordChar(SQL[j])) ++j;
  return SQL.substr(i, j - i);
}

void SkipBlanks(const String& SQL, size_t& i) {
  while (i < SQL.size() && static_cast<unsigned char>(SQL[i]) <= ' ') ++i;
}

// One name part at SQL[i], quoted (` " [ ]) or plain; i moves past it.
String SQLNamePart(const String& SQL, size_t& i) {
  const size_t n = SQL.size();
  String name;
  if (i < n && (SQL[i] == '`' || SQL[i] == '"' || SQL[i] == '[')) {
    const char close = SQL[i] == '[' ? ']' : SQL[i];
    for (++i; i < n; ++i) {
      if (SQL[i] == close) {
        if (close != ']' && i + 1 < n && SQL[i + 1] == close) {
          name += close;
          ++i;
          continue;
        }
        ++i;
        return name;
      }
      name += SQL[i];
    }
    return String();  // unterminated
  }
  name = SQLWordAt(SQL, i);
  i += name.size();
  return name;
}

}  // namespace

std::unique_ptr<TIndexDef> GetIndexForOrderBy(const String& SQL, const TDataSet* DataSet) {
  const size_t n = SQL.size();
  size_t start = String::npos;  // just past the last top-level ORDER BY
  int depth = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = SQL[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < n && SQL[i] != c; ++i) {
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth != 0 || !IsSQLWordChar(c) || (i > 0 && IsSQLWordChar(SQL[i - 1]))) continue;
    const String w = SQLWordAt(SQL, i);
    if (SameText(w, "ORDER")) {
      size_t j = i + w.size();
      SkipBlanks(SQL, j);
      if (SameText(SQLWordAt(SQL, j), "BY")) start = j + 2;
    }
    i += w.size() - 1;
  }
  if (start == String::npos) return nullptr;
  String fields, desc;
  size_t i = start;
  for (;;) {
    SkipBlanks(SQL, i);
    String name;
    if (i < n && SQL[i] >= '0' && SQL[i] <= '9') {
      const String num = SQLWordAt(SQL, i);
      i += num.size();
      Integer k = 0;
      for (char d : num) {
        if (d < '0' || d > '9' || k > 100000) return nullptr;
        k = k * 10 + (d - '0');
      }
      if (DataSet == nullptr || k < 1 || k > DataSet->Fields()->Count()) return nullptr;
      name = DataSet->Fields()->Fields(k - 1)->FieldName();
    } else {
      name = SQLNamePart(SQL, i);
      while (!name.empty() && i < n && SQL[i] == '.') {  // table.column: the column
        ++i;
        name = SQLNamePart(SQL, i);
      }
      if (name.empty()) return nullptr;
    }
    SkipBlanks(SQL, i);
    String w = SQLWordAt(SQL, i);
    const bool descending = SameText(w, "DESC");
    if (descending || SameText(w, "ASC")) {
      i += w.size();
      SkipBlanks(SQL, i);
      w = SQLWordAt(SQL, i);
    }
    if (!fields.empty()) fields += ';';
    fields += name;
    if (descending) desc += (desc.empty() ? "" : ";") + name;
    if (i < n && SQL[i] == ',') {
      ++i;
      continue;
    }
    // The list ends with the text, a ';', or the clause that may follow it.
    static const char* const next[] = {"LIMIT", "OFFSET", "FETCH", "FOR", "LOCK", "PROCEDURE", "INTO"};
    const bool clause = std::any_of(std::begin(next), std::end(next), [&](const char* k) { return SameText(w, k); });
    if (i < n && SQL[i] != ';' && !clause) return nullptr;
    break;
  }
  auto r = std::make_unique<TIndexDef>();
  r->SetFields(fields);
  r->SetDescFields(desc);
  return r;
}

}  // namespace tarn
