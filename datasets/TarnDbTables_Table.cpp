// TMySQLTable: the table cursor and its index, key search and ranges, the
// master-detail link, table maintenance and the provider's table calls.
#include <algorithm>
#include <cstring>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/db/FieldLists.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// Presents one server table as a dataset with an index order, key search, ranges and a master
// link. Opening resolves the chosen index to a name, gets a cursor from the engine, then loads the
// index information and applies the master's range. Searches and ranges first write their values
// into key buffers, which GotoKey, GotoNearest and ApplyRange then use. The index definitions are
// a cache that property changes, index changes and opening mark as stale. Several maintenance
// calls work through the open handle when there is one, and otherwise by table name with a
// database flag held.
const bool Registered = [] {
  auto r = RegisterClass<TMySQLTable>("TMySQLDataSet");
  r.BooleanProp("DefaultIndex", [](const TMySQLTable& t) { return t.DefaultIndex(); },
                [](TMySQLTable& t, bool v) { t.SetDefaultIndex(v); })
      .Default(true);
  r.BooleanProp("Exclusive", [](const TMySQLTable& t) { return t.Exclusive(); },
                [](TMySQLTable& t, bool v) { t.SetExclusive(v); })
      .Default(false);
  r.CollectionProp("FieldDefs", [](TMySQLTable& t) -> TCollection* { return t.FieldDefs(); })
      .Stored([](const TMySQLTable& t) { return t.StoreDefs() && t.FieldDefs()->Count() > 0; });
  r.CollectionProp("IndexDefs", [](TMySQLTable& t) -> TCollection* { return t.IndexDefsList(); })
      .Stored([](const TMySQLTable& t) { return t.StoreDefs() && t.IndexDefsList()->Count() > 0; });
  r.StringProp("IndexFieldNames", [](const TMySQLTable& t) { return t.IndexFieldNames(); },
               [](TMySQLTable& t, const String& v) { t.SetIndexFieldNames(v); })
      .Default(String());
  r.StringProp("IndexName", [](const TMySQLTable& t) { return t.IndexName(); },
               [](TMySQLTable& t, const String& v) { t.SetIndexName(v); })
      .Default(String());
  r.StringProp("MasterFields", [](const TMySQLTable& t) { return t.MasterFields(); },
               [](TMySQLTable& t, const String& v) { t.SetMasterFields(v); })
      .Default(String());
  r.ComponentProp<TDataSource>("MasterSource", [](const TMySQLTable& t) { return t.MasterSource(); },
                               [](TMySQLTable& t, TDataSource* v) { t.SetMasterSource(v); });
  r.BooleanProp("readOnly", [](const TMySQLTable& t) { return t.readOnly(); },
                [](TMySQLTable& t, bool v) { t.SetReadOnly(v); })
      .Default(false);
  r.BooleanProp("StoreDefs", [](const TMySQLTable& t) { return t.StoreDefs(); },
                [](TMySQLTable& t, bool v) { t.SetStoreDefs(v); })
      .Default(false);
  r.StringProp("TableName", [](const TMySQLTable& t) { return t.TableName(); },
               [](TMySQLTable& t, const String& v) { t.SetTableName(v); })
      .Default(String());
  r.EnumProp<TUpdateMode>("UpdateMode", {"upWhereAll", "upWhereChanged", "upWhereKeyOnly"},
                          [](const TMySQLTable& t) { return t.UpdateMode(); },
                          [](TMySQLTable& t, TUpdateMode v) { t.SetUpdateMode(v); })
      .Default(upWhereAll);
  r.IntegerProp("Limit", [](const TMySQLTable& t) { return t.Limit(); },
                [](TMySQLTable& t, Int64 v) { t.SetLimit(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(-1);
  r.IntegerProp("Offset", [](const TMySQLTable& t) { return t.Offset(); },
                [](TMySQLTable& t, Int64 v) { t.SetOffset(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  r.BooleanProp("ReopenOnIndexChange", [](const TMySQLTable& t) { return t.ReopenOnIndexChange(); },
                [](TMySQLTable& t, bool v) { t.SetReopenOnIndexChange(v); })
      .Default(true);
  return true;
}();

// Builds the semicolon list that field lookups take: a and b give "a;b", and no names give an
// empty string.
String JoinNames(const std::vector<String>& Names) {
  String r;
  for (const String& n : Names) {
    if (!r.empty()) r += ";";
    r += n;
  }
  return r;
}

}  // namespace

// ---- life and properties ------------------------------------------------------------------------

TMySQLTable::TMySQLTable(TComponent* AOwner) : TMySQLDataSet(AOwner) {
  (void)Registered;
  FIndexDefs = std::make_unique<TIndexDefs>(this);
  // Engine calls take the address of a pointer to the definitions, so this one must keep pointing
  // at the object FIndexDefs owns.
  FIndexDefsRef = FIndexDefs.get();
  FMasterLink = std::make_unique<TMasterDataLink>(this);
  // The callbacks capture this object; the table owns the link, so they cannot outlive it.
  FMasterLink->OnMasterChange = [this](TObject* Sender) { MasterChanged(Sender); };
  FMasterLink->OnMasterDisable = [this](TObject* Sender) { MasterDisabled(Sender); };
}

TMySQLTable::~TMySQLTable() {
  // The table's own steps of the close still run here.
  try {
    // As an exception must not leave the destructor, a failed close is dropped and the handle is
    // freed below.
    Disconnect();
  } catch (...) {
  }
  if (FHandle != nullptr) DestroyHandle();
  // Goes before the other members, because its callbacks call methods that use them.
  FMasterLink.reset();
}

TMySQLEngine* TMySQLTable::Engine() { return TMySQLDataSet::Engine(); }

void TMySQLTable::SetTableName(const String& Value) {
  if (ComponentState().Contains(csReading)) {
    // A name read from a form is taken as it stands, without the inactive check or a change event.
    FTableName = Value;
    return;
  }
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  // The provider's key fields belong to the old table.
  FOldKeyFields.clear();
  // This event also marks the index definitions as stale, through DataEvent below.
  DataEvent(dePropertyChange, 0);
}

void TMySQLTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

void TMySQLTable::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

void TMySQLTable::SetLimit(Integer Value) {
  if (Value == FLimit) return;
  FLimit = Value;
  // The limit may change while the table is open: the live cursor is told, and a later open passes
  // the stored value.
  if (FHandle != nullptr) FHandle->SetLimit(Value);
}

void TMySQLTable::SetOffset(Integer Value) {
  if (Value == FOffset) return;
  FOffset = Value;
  if (FHandle != nullptr) FHandle->SetOffset(Value);
}

void TMySQLTable::SetReopenOnIndexChange(bool Value) {
  if (Value == FReopenOnIndexChange) return;
  FReopenOnIndexChange = Value;
  // Reaches only a cursor that exists; GetHandle copies the setting into each cursor it returns.
  if (FHandle != nullptr) FHandle->ReopenOnIndexChange = Value;
}

bool TMySQLTable::GetCanModify() const { return TMySQLDataSet::GetCanModify() && !FReadOnly; }

void TMySQLTable::DataEvent(TDataEvent Event, NativeInt Info) {
  // Marked before the event is passed on, so that whoever reacts to it and updates the definitions
  // gets fresh ones.
  if (Event == dePropertyChange) FIndexDefs->SetUpdated(false);
  TMySQLDataSet::DataEvent(Event, Info);
}

// Once the definitions were changed they have to be written to the form, which the Stored tests of
// FieldDefs and IndexDefs allow only with StoreDefs on.
void TMySQLTable::DefChanged(TObject* /*Sender*/) { FStoreDefs = true; }

// Holds a database flag while Body runs and clears it on both ways out, passing on Body's
// exception.
template <class F>
void TMySQLTable::WithFlag(Integer Flag, F&& Body) {
  SetDBFlag(Flag, true);
  try {
    Body();
  } catch (...) {
    SetDBFlag(Flag, false);
    throw;
  }
  SetDBFlag(Flag, false);
}

Integer TMySQLTable::GetTableLevel() {
  // An open table reports the level of its cursor; a closed one gives the stored level, which
  // EncodeTableDesc writes into a new table.
  if (FHandle != nullptr) return GetIntProp(Engine(), FHandle, 0x00050003);
  return FTableLevel;
}

bool TMySQLTable::GetBatchModify() {
  if (FHandle == nullptr) return false;
  // Preset to 0, so a call that writes nothing reads as false.
  uint8_t v = 0;
  Word len = 0;
  Engine()->GetEngProp(FHandle, 0x00050017, &v, sizeof v, len);
  return v != 0;
}

void TMySQLTable::SetBatchModify(bool Value) {
  if (FHandle == nullptr) return;
  CheckStatus(Engine()->SetEngProp(FHandle, 0x00050017, Value ? 1 : 0));
  // Leaving batch mode reads the rows again.
  if (!Value) Refresh();
}

bool TMySQLTable::GetExists() {
  // An open table needs no query to prove that it exists.
  if (Active()) return true;
  if (FTableName.empty()) return false;
  bool exists = false;
  // Any status but DBIERR_NONE counts as not existing, and no exception is raised for it.
  WithFlag(3, [&] { exists = Engine()->TableExists(GetDBHandle(), FTableName) == DBIERR_NONE; });
  return exists;
}

TTableEngine TMySQLTable::GetTableEngine() {
  CheckDatabase();
  TStringList tables, engines;
  tables.Add(FTableName);
  CheckStatus(Engine()->OpenTableEnginesList(Database()->Handle(), &tables, &engines));
  if (engines.Count() == 0) return teUnknown;
  const String name = engines.Strings(0);
  // The position in TABLE_ENGINE_NAMES is the enum's value, so the two must keep the same order. A
  // name that matches none of the ten entries gives teUnknown, as does an empty answer.
  for (Integer i = 0; i < 10; ++i)
    if (AnsiCompareText(name, TABLE_ENGINE_NAMES[static_cast<size_t>(i)]) == 0) return static_cast<TTableEngine>(i);
  return teUnknown;
}

String TMySQLTable::GetFileName() {
  // The flag is set and then put back to what it was, so a caller's own setting survives.
  const bool previous = SetDBFlag(9, true);
  SetDBFlag(9, previous);
  return FTableName;
}

void TMySQLTable::ReOpen() {
  Close();
  Open();
}

void TMySQLTable::Notification(TComponent* AComponent, TOperation Operation) {
  // The database goes with its engine: the lookup cursor goes first.
  if (Operation == opRemove && AComponent != nullptr && AComponent == Database() && FLookupHandle != nullptr) {
    // Deleted directly instead of through the engine; the cleared pointer keeps
    // DestroyLookupCursor from closing it a second time.
    delete FLookupHandle;
    FLookupHandle = nullptr;
  }
  TMySQLDataSet::Notification(AComponent, Operation);
}

// ---- index definitions ----------------------------------------------------------------------------

TIndexDefs* TMySQLTable::IndexDefs() {
  // Without a database nothing can be read, and the caller gets the definitions already in the
  // list.
  if (Database() != nullptr) FIndexDefs->Update();
  return FIndexDefs.get();
}

void TMySQLTable::SetIndexDefs(const TIndexDefs* Value) { FIndexDefs->Assign(Value); }

void TMySQLTable::UpdateIndexDefs() {
  // With no database or a blank name the present definitions are left as they are.
  if (Database() == nullptr || Trim(FTableName).empty()) return;
  // The use of the connection is counted while SHOW INDEX runs, and handed
  // back after it. An open table reads the keys of the table it opened.
  const String table = FHandle != nullptr ? FHandle->QualifiedTableName() : FTableName;
  WithFlag(3, [&] {
    FIndexDefs->Clear();
    Engine()->GetIndex(GetDBHandle(), &FIndexDefsRef, table);
  });
}

void TMySQLTable::GetIndexNames(TStrings* List) {
  CheckDatabase();
  FIndexDefs->Update();
  if (FIndexDefs->Count() > 0) FIndexDefs->GetItemNames(List);
}

// Turns the index property into an index name. With FieldsIndex set, "a;b" is looked up as a field
// list and the name of the index on those fields is returned; otherwise the value already is a
// name and comes back unchanged. An empty value stays empty.
String TMySQLTable::GetIndexParams(const String& IndexName, bool FieldsIndex) {
  if (IndexName.empty()) return String();
  if (FieldsIndex) {
    // Only a list of several fields is checked against the field definitions; a single name goes
    // straight to the index lookup.
    if (IndexName.find(';') != String::npos) {
      std::vector<String> names;
      for (Integer i = 0; i < FieldDefs()->Count(); ++i) names.push_back(FieldDefs()->Items(i)->Name());
      CheckFieldListNames(IndexName, names, "IndexFieldNames", this);
    }
    FIndexDefs->Update();
    return FIndexDefs->FindIndexForFields(IndexName)->Name();
  }
  return IndexName;
}

// ---- the cursor ---------------------------------------------------------------------------------

TNativeDataSet* TMySQLTable::CreateHandle() {
  if (FTableName.empty()) DatabaseError(SNoTableName, this);
  // The table's indexes may have changed on the server since the last open, so the definitions are
  // marked for a new reading before the index is resolved.
  FIndexDefs->SetUpdated(false);
  const String name = GetIndexParams(FIndexName, FFieldsIndex);
  // Preparing fills FHandle, and GetHandle then opens that handle instead of asking for another
  // one.
  if (Options()->AutoPrepare()) SetPrepared(true);
  return GetHandle(name, String());
}

TNativeDataSet* TMySQLTable::GetHandle(const String& IndexName, const String& /*IndexTag*/) {
  TMySQLEngine* e = Engine();
  DBIOpenMode mode = OpenMode();
  const Word indexId = FDefaultIndex ? 0 : 0xFFFF;
  TNativeDataSet* result = nullptr;
  // A prepared handle got its table, index, limit and offset from TableAlloc, so it only has to be
  // opened.
  if (FPrepared && FHandle != nullptr) {
    CheckStatus(e->OpenTable(FHandle));
    result = FHandle;
  } else {
    // Ends with an accepted status or with an exception from CheckOpen; each retry starts with a
    // null cursor.
    for (;;) {
      hDBICur h = nullptr;
      const DBIResult status =
          e->OpenTable(GetDBHandle(), FTableName, IndexName, indexId, mode, ShareMode(), xltFIELD, false, nullptr, h,
                       FOffset, FLimit, &FIndexDefsRef, Options()->FetchOnDemand(), Options()->FetchRows(),
                       Options()->RefreshDelete(), FieldsListRef());
      // A failed open hands its cursor out so that it can be closed.
      if (status != DBIERR_NONE && h != nullptr) e->CloseCursor(h);
      // A table that refuses writing is tried again read-only. The test of mode lets this happen
      // once: the same status in read-only mode goes to CheckOpen instead of looping.
      if (status == DBIERR_TABLEREADONLY && mode != dbiREADONLY) {
        mode = dbiREADONLY;
        continue;
      }
      if (CheckOpen(status)) {
        result = static_cast<TNativeDataSet*>(h);
        break;
      }
    }
  }
  // Done for both ways of getting the cursor, since neither call above is given this setting.
  result->ReopenOnIndexChange = FReopenOnIndexChange;
  return result;
}

void TMySQLTable::SetInternalPrepared(bool Value) {
  TMySQLEngine* e = Engine();
  if (Value) {
    if (FTableName.empty()) DatabaseError(SNoTableName, this);
    const String name = GetIndexParams(FIndexName, FFieldsIndex);
    TNativeConnect* db = GetDBHandle();
    TNativeDataSet* h = nullptr;
    // TableAlloc is called on the connection itself and hands the cursor out through h, so Guarded
    // supplies the status that CheckStatus tests.
    CheckStatus(e->Guarded([&] {
      db->TableAlloc(FTableName, name, FDefaultIndex ? 0 : 0xFFFF, OpenMode(), ShareMode(), h, FOffset, FLimit,
                     &FIndexDefsRef, Options()->FetchOnDemand(), Options()->FetchRows(), Options()->RefreshDelete());
    }));
    // Stored only after the allocation succeeded, so a failure leaves FHandle as it was.
    FHandle = h;
    // TableAlloc has no argument for the field list, which GetHandle passes to OpenTable, so it is
    // set by hand before the query is prepared.
    FHandle->FFields = FieldsListRef();
    hDBIStmt s = FHandle;
    CheckStatus(e->SendPrepareQuery(s));
  } else if (FHandle != nullptr) {
    CheckStatus(e->UnPrepareQuery(FHandle, StatementID()));
  }
  // The base is told last, so an engine error above skips its change of state.
  TMySQLDataSet::SetInternalPrepared(Value);
}

void TMySQLTable::DestroyHandle() {
  // The lookup cursor was cloned from FHandle, so it is closed before its source.
  DestroyLookupCursor();
  TMySQLDataSet::DestroyHandle();
}

void TMySQLTable::PrepareCursor() {
  // The cursor reads its indexes, and orders by the chosen one, when it is
  // first asked for them.
  GetIndexInfo();
  // Also gives the table the range of a master that moved while this table was closed.
  CheckMasterRange();
}

void TMySQLTable::InitFieldDefs() {
  // An open cursor already knows its fields, so only a closed table asks the server.
  if (FHandle != nullptr) {
    InternalInitFieldDefs();
    return;
  }
  ForgetFieldSource();
  WithFlag(4, [&] {
    if (FTableName.empty()) DatabaseError(SNoTableName, this);
    TFieldDescList descs;
    Engine()->OpenFieldList(GetDBHandle(), FTableName, descs);  // its status is of no use here
    // The flags are indexed by field number, which starts at 1, hence the extra slot. With three
    // descriptions whose last number is 5 the size becomes 6 instead of 4, so that required[5]
    // exists.
    size_t size = descs.size() + 1;
    if (!descs.empty() && descs.back().iFldNum > 0 && static_cast<size_t>(descs.back().iFldNum) > descs.size())
      size = static_cast<size_t>(descs.back().iFldNum) + 1;
    std::vector<bool> required(size, false);
    // The bounds test skips a number that does not fit the array.
    for (const FLDDesc& d : descs)
      if (d.required && d.iFldNum >= 0 && static_cast<size_t>(d.iFldNum) < size) required[static_cast<size_t>(d.iFldNum)] = true;
    FieldDefs()->BeginUpdate();
    try {
      FieldDefs()->Clear();
      // The loop has no step of its own: AddFieldDesc has to advance descNo, and it may use up
      // more than one description for a field.
      Integer descNo = 0, fieldId = 1;
      while (descNo < static_cast<Integer>(descs.size())) AddFieldDesc(descs, descNo, fieldId, required, FieldDefs());
    } catch (...) {
      // EndUpdate must match BeginUpdate on the failing path too, or the definitions would stay
      // locked for updates.
      FieldDefs()->EndUpdate();
      throw;
    }
    FieldDefs()->EndUpdate();
  });
}

// ---- the lookup cursor --------------------------------------------------------------------------

void TMySQLTable::DestroyLookupCursor() {
  if (FLookupHandle == nullptr) return;
  hDBICur h = FLookupHandle;
  // Cleared before the close, so that an error during it leaves no pointer to a closed cursor.
  FLookupHandle = nullptr;
  // Without an engine nothing can close the cursor, so it is deleted directly.
  if (TMySQLEngine* e = Engine())
    e->CloseCursor(h);
  else
    delete static_cast<TNativeDataSet*>(h);
}

TNativeDataSet* TMySQLTable::GetLookupCursor(const String& KeyFields, bool CaseInsensitive) {
  // The kept cursor serves again only for the same fields and case rule, and while the main
  // cursor's statement is unchanged; otherwise it would search other rows than the table shows.
  if (FLookupHandle != nullptr && KeyFields == FLookupKeyFields && CaseInsensitive == FLookupCaseIns &&
      !FHandle->GetStatementChanged())
    return FLookupHandle;
  DestroyLookupCursor();
  // With range values set no lookup cursor is made, and the caller gets null.
  const bool ranged = KeyHeader(GetKeyBuffer(kiCurRangeStart)).Modified || KeyHeader(GetKeyBuffer(kiCurRangeEnd)).Modified;
  if (!ranged) {
    String index;
    // The index has to agree with the wanted case rule in both directions: a case-insensitive
    // index is no use for an exact search either.
    if (TIndexDef* d = IndexDefs()->GetIndexForFields(KeyFields, CaseInsensitive);
        d != nullptr && d->Options().Contains(ixCaseInsensitive) == CaseInsensitive)
      index = d->Name();
    if (!index.empty() && KeyFields.size() < 127) {
      TMySQLEngine* e = Engine();
      hDBICur h = nullptr;
      // A clone can change its index without disturbing the order and position of the table's own
      // cursor.
      CheckStatus(e->CloneCursor(FHandle, true, false, h));
      FLookupHandle = static_cast<TNativeDataSet*>(h);
      CheckStatus(e->SwitchToIndex(FLookupHandle, index));
    }
  }
  // Kept even when no cursor was made; the null handle fails the test at the top, so the next call
  // looks again.
  FLookupKeyFields = KeyFields;
  FLookupCaseIns = CaseInsensitive;
  return FLookupHandle;
}

// ---- index choice, keys and ranges ----------------------------------------------------------------

void TMySQLTable::SetIndex(const String& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  // The cursor is switched before the properties are stored, so a failed switch leaves the old
  // index names in place.
  if (Active()) {
    SwitchToIndex(GetIndexParams(Value, FieldsIndex), String());
    // Range values belong to the fields of an index, so the master's range is set again for the
    // new one.
    CheckMasterRange();
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  // Fills the record buffers again in the new order.
  if (Active()) Resync(TResyncModes{});
}

bool TMySQLTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  // The search key: what SetKey and EditKey edit.
  FKeyBuffer = GetKeyBuffer(kiLookup);
  // The number of key fields in use is kept in the key buffer's header, in front of the values.
  const Integer count = KeyHeader(FKeyBuffer).FieldCount;
  // Keeps a stored count from reaching past the index: 5 key fields on an index of 3 are searched
  // as 3.
  const Integer n = std::clamp<Integer>(count, 0, GetIndexFieldCount());
  if (!Filtered()) {
    std::vector<Integer> columns;
    std::vector<String> texts;
    {
      // In dsSetKey state the fields read from FKeyBuffer instead of the current row. The block
      // ends the state before the search starts.
      TTempState state(this, dsSetKey);
      for (Integer i = 0; i < n; ++i) {
        const Integer no = GetIndexFieldNumber(i);
        TField* f = GetIndexField(i);
        // Field numbers start at 1 and the columns of FindRows at 0.
        columns.push_back(no - 1);
        texts.push_back(FindRowsText(f, f->IsNull() ? Null() : f->AsVariant()));
      }
    }
    const Integer row = FHandle->FindRows(columns, texts, !FCaseInsIndex, 0, true, false);
    // Nothing was found, and the current row stays as it was.
    if (row == -1) return false;
    // The cursor is placed on the found row first; Resync then loads the buffers around it.
    FHandle->SetCurrentBuffer(nullptr);
    FHandle->SetToRecord(row);
    Resync(TResyncModes{rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }
  // With a filter on, the values go to the filtered search under their field names; it reports
  // success as 0.
  std::vector<String> names;
  std::vector<Variant> values;
  {
    TTempState state(this, dsSetKey);
    for (Integer i = 0; i < n; ++i) {
      TField* f = GetIndexField(i);
      names.push_back(f->FieldName());
      values.push_back(f->IsNull() ? Null() : f->AsVariant());
    }
  }
  return LocateFilteredRecord(JoinNames(names), VarArrayOf(values),
                              FCaseInsIndex ? TLocateOptions{loCaseInsensitive} : TLocateOptions{}, true) == 0;
}

void TMySQLTable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  uint8_t* key = GetKeyBuffer(kiLookup);
  // A copy of the header, so the settings read here stay the same while the cursor moves below.
  const TKeyBuffer h = KeyHeader(key);
  const DBISearchCond condition = h.Exclusive ? keySEARCHGT : keySEARCHGEQ;
  // At least one byte long, so that data() gives a usable pointer even for an empty key.
  std::vector<uint8_t> area(std::max<size_t>(FKeySize, 1), 0);
  TMySQLEngine* e = Engine();
  Pointer data = key + KeyHeaderSize;
  bool direct = false;
  // When the engine can extract a packed key, that key is searched and direct says so; otherwise
  // the search uses the values behind the header.
  if (e->ExtractKey(FHandle, data, area.data()) == DBIERR_NONE) {
    direct = true;
    data = area.data();
  }
  const Integer count = h.FieldCount;
  CheckStatus(e->SetToKey(FHandle, condition, direct, static_cast<Word>(std::max<Integer>(count, 0)), 0, data));
  Resync(TResyncModes{rmCenter});
  if (!h.Exclusive) return;
  // Exclusive: past the rows that equal the key on its fields.
  std::vector<String> wanted;
  std::vector<TField*> fields;
  // A count of 0 means the whole key: on an index of 3 fields, 0 compares 3 fields and 2 compares
  // the first 2.
  const Integer n = std::clamp<Integer>(count == 0 ? GetIndexFieldCount() : count, 0, GetIndexFieldCount());
  {
    uint8_t* saved = FKeyBuffer;
    // The fields read the search values through FKeyBuffer, which is borrowed for this loop and
    // then put back. The texts are copied now because afterwards the same fields show the current
    // row.
    FKeyBuffer = key;
    TTempState state(this, dsSetKey);
    for (Integer i = 0; i < n; ++i) {
      fields.push_back(GetIndexField(i));
      wanted.push_back(fields.back()->AsString());
    }
    FKeyBuffer = saved;
  }
  // True while the current row equals the key under the index's case rule. With no fields to
  // compare it is false; otherwise the loop below would run to the end of the table.
  auto same = [&] {
    for (size_t i = 0; i < fields.size(); ++i) {
      const String v = fields[i]->AsString();
      if (FCaseInsIndex ? !AnsiSameText(v, wanted[i]) : v != wanted[i]) return false;
    }
    return !fields.empty();
  };
  while (!Eof() && same()) Next();
}

bool TMySQLTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  // Fills the lookup buffer, which is the one GotoKey reads.
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TMySQLTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

void TMySQLTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  // Rows are read in full for a range. This changes the option itself, and SetRange does not turn
  // it back on.
  Options()->SetFetchOnDemand(false);
  ApplyRange();
}

void TMySQLTable::ApplyRange() {
  CheckBrowseMode();
  // The range is set on the index fields, so they have to be known first.
  GetIndexInfo();
  // Moves to the first row only when SetCursorRange returns true.
  if (SetCursorRange()) First();
}

void TMySQLTable::CancelRange() {
  CheckBrowseMode();
  // Puts the cursor on the active row first, so that Resync can keep it in view once the range is
  // gone.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(TResyncModes{});
}

void TMySQLTable::GotoCurrent(TMySQLTable* Table) {
  CheckBrowseMode();
  Table->CheckBrowseMode();
  DoBeforeScroll();
  const String db1 = Database() != nullptr ? Database()->DatabaseName() : String();
  const String db2 = Table->Database() != nullptr ? Table->Database()->DatabaseName() : String();
  // Both sides must be the same table of the same database, compared without regard to case. Two
  // tables that have no database compare as equal on that part.
  if (AnsiCompareText(db1, db2) != 0 || AnsiCompareText(FTableName, Table->FTableName) != 0)
    DatabaseError(STableMismatch, this);
  // The other table's cursor may stand elsewhere than its active row, as buffers are read ahead;
  // it is aligned before its position is copied.
  Table->UpdateCursorPos();
  CheckStatus(Engine()->SetToCursor(FHandle, Table->FHandle));
  Resync(TResyncModes{rmExact, rmCenter});
  DoAfterScroll();
}

// ---- master-detail ------------------------------------------------------------------------------

void TMySQLTable::SetDataSource(TDataSource* Value) {
  // A source that depends on this table would make it its own master, and each move would then
  // trigger the next.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
  FMasterLink->SetDataSource(Value);
}

// The link calls these only while the table is open; a closed table takes
// the master's range when it opens (PrepareCursor).
void TMySQLTable::MasterChanged(TObject* /*Sender*/) {
  CheckBrowseMode();
  // Start and end get the same master values, so the range holds just the rows that match the
  // master's current row.
  SetLinkRanges(FMasterLink->Fields());
  ApplyRange();
}

// Without a master the table goes back to all its rows.
void TMySQLTable::MasterDisabled(TObject* /*Sender*/) { CancelRange(); }

void TMySQLTable::CheckMasterRange() {
  if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  GetIndexInfo();
  SetLinkRanges(FMasterLink->Fields());
  // Unlike ApplyRange this does not go to the first row: SetIndex resyncs by itself, and opening
  // sets its own position.
  SetCursorRange();
}

void TMySQLTable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    GetIndexInfo();
    const std::vector<TField*>& m = FMasterLink->Fields();
    // Master field i fills index field i, so the order of the names in MasterFields must follow
    // the order of the index fields.
    for (size_t i = 0; i < m.size(); ++i) SetIndexField(static_cast<Integer>(i), m[i]);
  }
  // Comes last, so that handlers for a new record already see the linked values and may replace
  // them.
  TMySQLDataSet::DoOnNewRecord();
}

void TMySQLTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  // Both lists are emptied first, so the early return leaves no old entries.
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* src = GetDataSource();
  if (src == nullptr || src->DataSet() == nullptr || this->MasterFields().empty()) return;
  src->DataSet()->GetFieldList(MasterFields, this->MasterFields());
  // Forces a new reading, because the answer depends on the table's present indexes. No open
  // cursor is needed for it.
  FIndexDefs->SetUpdated(false);
  FIndexDefs->Update();
  const TIndexDef* index = nullptr;
  // An index chosen by name comes first, then one chosen by fields, and the primary key serves
  // when neither is set.
  if (!IndexName().empty()) {
    index = FIndexDefs->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = FIndexDefs->GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (Integer i = 0; i < FIndexDefs->Count() && index == nullptr; ++i)
      if (FIndexDefs->Items(i)->Options().Contains(ixPrimary)) index = FIndexDefs->Items(i);
  }
  // When no index fits, DetailFields stays empty although MasterFields is filled.
  if (index != nullptr) GetFieldList(DetailFields, index->Fields());
}

// ---- table maintenance ----------------------------------------------------------------------------

void TMySQLTable::EncodeFieldDesc(FLDDesc& Desc, const String& Name, TFieldType DataType, Integer Size,
                                  Integer Precision) {
  Desc.szName = Name;
  Desc.iFldType = FldTypeMap[DataType];
  Desc.iSubType = FldSubTypeMap[DataType];
  // Puts length, precision and scale where each type expects them. The decimal types carry the
  // precision in iUnits1 and the field's size, their scale, in iUnits2: ftFMTBcd with precision 20
  // and size 4 gives 20 and 4, while a precision of 0 or 70 is replaced by 65.
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    // Definitions read on a UTF-8 connection are wide: the same columns.
    case ftWideString:
    case ftFixedWideChar:
    case ftBytes:
    case ftVarBytes: Desc.iUnits1 = static_cast<SmallInt>(Size); break;
    case ftBCD:
      Desc.iUnits1 = static_cast<SmallInt>(Precision >= 1 && Precision <= 32 ? Precision : 32);
      Desc.iUnits2 = static_cast<SmallInt>(Size);
      break;
    case ftFMTBcd:
      Desc.iUnits1 = static_cast<SmallInt>(Precision >= 1 && Precision <= 65 ? Precision : 65);
      Desc.iUnits2 = static_cast<SmallInt>(Size);
      break;
    default:
      // Relies on the blob types standing next to each other in the enum.
      if (DataType >= ftBlob && DataType <= ftTypedBinary) Desc.iUnits1 = static_cast<SmallInt>(Size);
      break;
  }
}

// Desc receives pointers into the other arguments instead of copies. The caller must keep them
// alive and unchanged until the engine has used Desc, as CreateTable does with its locals.
void TMySQLTable::EncodeTableDesc(CRTblDesc& Desc, std::vector<FLDDesc>& Fields, std::vector<VCHKDesc>& Checks,
                                  FLDDesc& LevelDesc, String& Level) {
  Desc = CRTblDesc{};
  Desc.szTblName = FTableName;
  // Without a level no option is passed, and the pointers stay as the fresh descriptor has them.
  if (FTableLevel > 0) {
    Desc.iOptParams = 1;
    LevelDesc = FLDDesc{};
    LevelDesc.szName = "LEVEL";
    LevelDesc.iOffset = 0;
    LevelDesc.iLen = 64;
    Desc.pfldOptParams = &LevelDesc;
    Level = IntToStr(FTableLevel);
    // Padded with zero bytes to the 64 that iLen declares. The pointer is taken only afterwards,
    // since resizing may move the text.
    Level.resize(64, '\0');
    Desc.pOptData = Level.data();
  }
  // Lets a table that has field objects but no definitions be created from those fields.
  InitFieldDefsFromFields();
  const Integer n = FieldDefs()->Count();
  // The definitions are first encoded here with the field types, then translated by the engine
  // into Fields, the form the table is created from.
  std::vector<FLDDesc> source(static_cast<size_t>(n));
  for (Integer i = 0; i < n; ++i) {
    const TFieldDef* d = FieldDefs()->Items(i);
    EncodeFieldDesc(source[static_cast<size_t>(i)], d->Name(), d->DataType(), d->Size(), d->Precision());
  }
  Fields.assign(static_cast<size_t>(n), FLDDesc{});
  if (n > 0)
    CheckStatus(Engine()->TranslateRecordStructure(String(), static_cast<Word>(n), source.data(), String(), String(),
                                                   Fields.data(), false));
  Desc.iFldCount = static_cast<Word>(n);
  // A table without fields passes a null pointer, not the address of an empty list.
  Desc.pfldDesc = Fields.empty() ? nullptr : Fields.data();
  Checks.clear();
  for (Integer i = 0; i < n; ++i) {
    if (!FieldDefs()->Items(i)->Required()) continue;
    VCHKDesc v;
    // Checks name their field by a number from 1 on, so definition 0 is field 1.
    v.iFldNum = static_cast<DBIULong>(i + 1);
    v.bRequired = 1;
    Checks.push_back(v);
  }
  Desc.iValChkCount = static_cast<Word>(Checks.size());
  Desc.pvchkDesc = Checks.empty() ? nullptr : Checks.data();
}

void TMySQLTable::CreateTable() {
  CheckInactive();
  WithFlag(3, [&] {
    CRTblDesc desc;
    std::vector<FLDDesc> fields;
    std::vector<VCHKDesc> checks;
    FLDDesc level;
    String levelText;
    EncodeTableDesc(desc, fields, checks, level, levelText);
    CheckStatus(Engine()->CreateTable(GetDBHandle(), true, desc));
  });
}

void TMySQLTable::AddIndex(const String& Name, const String& Fields, TIndexOptions Options,
                           const String& /*DescFields*/) {
  TIndexDef def(nullptr);
  def.SetName(Name);
  def.SetFields(Fields);
  def.SetOptions(Options);
  FieldDefs()->Update();
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
    // An open table is named by its handle and an empty string, a closed one by a null handle and
    // its name, with the flag held for the call.
    CheckStatus(Engine()->AddIndex(GetDBHandle(), FHandle, String(), def));
  } else {
    WithFlag(3, [&] { CheckStatus(Engine()->AddIndex(GetDBHandle(), nullptr, FTableName, def)); });
  }
  // The new index is not in the list yet; the mark makes the next Update read it.
  FIndexDefs->SetUpdated(false);
}

void TMySQLTable::DeleteIndex(const String& Name) {
  // With false the name comes back unchanged, so an index is deleted by its name and not by its
  // fields.
  const String name = GetIndexParams(Name, false);
  if (Active()) {
    CheckBrowseMode();
    CheckStatus(Engine()->DeleteIndex(GetDBHandle(), FHandle, String(), name, 0));
  } else {
    WithFlag(3, [&] { CheckStatus(Engine()->DeleteIndex(GetDBHandle(), nullptr, FTableName, name, 0)); });
  }
  FIndexDefs->SetUpdated(false);
}

void TMySQLTable::EmptyTable() {
  if (Active()) {
    CheckBrowseMode();
    CheckStatus(Engine()->EmptyTable(GetDBHandle(), FHandle, String()));
    // The buffers still hold the deleted rows, so they are emptied before the event makes the
    // controls draw again.
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
  } else {
    WithFlag(3, [&] { CheckStatus(Engine()->EmptyTable(GetDBHandle(), nullptr, FTableName)); });
  }
}

void TMySQLTable::SetTableLock(TMySQLLockType LockType, bool Lock) {
  CheckActive();
  // Any type other than mltWriteLock is taken as a read lock. Release a lock with the type it was
  // taken with.
  const DBILockType kind = LockType == mltWriteLock ? dbiWRITELOCK : dbiREADLOCK;
  if (Lock)
    CheckStatus(Engine()->AcqTableLock(FHandle, kind));
  else
    CheckStatus(Engine()->RelTableLock(FHandle, false, kind));
}

// ---- provider support ------------------------------------------------------------------------------

String TMySQLTable::PSGetKeyFields() {
  String r = TMySQLDataSet::PSGetKeyFields();
  if (!r.empty()) return r;
  // The key fields are remembered from the open cursor, so they can still be given after the table
  // was closed. SetTableName forgets them.
  if (FOldKeyFields.empty() && FHandle != nullptr) FOldKeyFields = Engine()->GetKeyFieldDescs(FHandle);
  return FOldKeyFields;
}

void TMySQLTable::PSSetCommandText(const String& CommandText) {
  // An empty command text leaves the table name alone.
  if (!CommandText.empty()) SetTableName(CommandText);
}

std::unique_ptr<TIndexDefs> TMySQLTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
  return tarn::GetIndexDefs(IndexDefs(), IndexTypes);
}

std::unique_ptr<TIndexDef> TMySQLTable::PSGetDefaultOrder() {
  FIndexDefs->Update();
  // An index is of use only if all its fields exist in the dataset; GetFieldList throws for a
  // missing one, which counts here as a no.
  auto usable = [&](const TIndexDef* d) {
    if (d == nullptr) return false;
    try {
      std::vector<TField*> f;
      GetFieldList(f, d->Fields());
      return true;
    } catch (const Exception&) {
      return false;
    }
  };
  const TIndexDef* chosen = nullptr;
  try {
    if (!IndexName().empty())
      chosen = FIndexDefs->Find(IndexName());
    else if (!IndexFieldNames().empty())
      chosen = FIndexDefs->FindIndexForFields(IndexFieldNames());
  } catch (const Exception&) {
    chosen = nullptr;
  }
  if (!usable(chosen)) chosen = nullptr;
  // Runs only when the chosen index is missing or unusable. All primary indexes are tried before
  // the unique ones, and the first usable one ends both loops.
  for (TIndexOption o : {ixPrimary, ixUnique})
    for (Integer i = 0; i < FIndexDefs->Count() && chosen == nullptr; ++i)
      if (FIndexDefs->Items(i)->Options().Contains(o) && usable(FIndexDefs->Items(i))) chosen = FIndexDefs->Items(i);
  if (chosen == nullptr) return nullptr;
  // The caller gets a copy of its own, which stays valid when the definitions are read again.
  auto r = std::make_unique<TIndexDef>(nullptr);
  r->Assign(chosen);
  return r;
}

void TMySQLTable::PSSetParams(TParams* AParams) {
  if (AParams == nullptr || AParams->Count() == 0) {
    // No parameters means no restriction, so a range left from an earlier call is removed.
    if (Active()) CancelRange();
  } else {
    Open();
    auto assign = [&] {
      for (Integer i = 0; i < AParams->Count(); ++i) {
        TParam* p = AParams->Items(i);
        // A named parameter goes to the field of that name; an unnamed one goes to the index field
        // at its position.
        TField* f = !p->Name().empty() ? FieldByName(p->Name()) : GetIndexField(i);
        f->AssignValue(p->Value());
      }
    };
    // SetRangeStart and SetRangeEnd choose the key buffer that the assignments write to, so the
    // same values are assigned after each. With equal ends, a parameter of 7 leaves the rows whose
    // key field is 7.
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  }
  PSReset();
}

}  // namespace tarn
