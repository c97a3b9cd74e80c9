// TMySQLQuery: SQL text and parameters, comment processing, preparing,
// opening and executing, master-detail and the form-file properties.
#include <algorithm>
#include <cstring>

#include "client/TarnTypes_SQLScan.h"
#include "client/Tarn_Helpers.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

constexpr const char* SNoSQLStatement = "No SQL statement available";

// The query's published properties; Params travel as "ParamData".
const bool Registered = [] {
  // The lambda runs once, during static initialisation, and the bool only gives it something to
  // initialise. The defaults of ParamCheck, ProcessComments, RequestLive and UniDirectional repeat
  // the field initialisers in the header, so the two places have to change together.
  auto r = RegisterClass<TMySQLQuery>("TMySQLDataSet");
  r.ComponentProp<TDataSource>("DataSource", [](const TMySQLQuery& q) { return q.DataSource(); },
                               [](TMySQLQuery& q, TDataSource* v) { q.SetDataSource(v); });
  r.IntegerProp("MultiResultsetNo", [](const TMySQLQuery& q) { return q.MultiResultsetNo(); },
                [](TMySQLQuery& q, Int64 v) { q.SetMultiResultsetNo(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  r.BooleanProp("ParamCheck", [](const TMySQLQuery& q) { return q.ParamCheck(); },
                [](TMySQLQuery& q, bool v) { q.SetParamCheck(v); })
      .Default(true);
  // The names stand in the order of the TMySQLQueryProcessComment enumerators, so a new enumerator
  // needs its name at the same place here.
  r.SetProp<TMySQLQueryProcessComment>(
       "ProcessComments", {"qpcMinusMinus", "qpcSharp", "qpcSlashAsterisk"},
       [](const TMySQLQuery& q) { return q.ProcessComments(); },
       [](TMySQLQuery& q, TMySQLQueryProcessComments v) { q.SetProcessComments(v); })
      .Default(TMySQLQueryProcessComments{qpcMinusMinus, qpcSlashAsterisk});
  r.BooleanProp("RequestLive", [](const TMySQLQuery& q) { return q.RequestLive(); },
                [](TMySQLQuery& q, bool v) { q.SetRequestLive(v); })
      .Default(false);
  r.StringsProp("SQL", [](TMySQLQuery& q) -> TStrings* { return q.SQL(); });
  r.BooleanProp("UniDirectional", [](const TMySQLQuery& q) { return q.UniDirectional(); },
                [](TMySQLQuery& q, bool v) { q.SetUniDirectional(v); })
      .Default(false);
  r.EnumProp<TUpdateMode>("UpdateMode", {"upWhereAll", "upWhereChanged", "upWhereKeyOnly"},
                          [](const TMySQLQuery& q) { return q.UpdateMode(); },
                          [](TMySQLQuery& q, TUpdateMode v) { q.SetUpdateMode(v); })
      .Default(upWhereAll);
  r.ComponentProp<TMySQLSQLUpdateObject>("UpdateObject", [](const TMySQLQuery& q) { return q.UpdateObject(); },
                                         [](TMySQLQuery& q, TMySQLSQLUpdateObject* v) { q.SetUpdateObject(v); });
  return true;
}();

}  // namespace

String _PatchQuery(const String& Text, TMySQLQueryProcessComments ProcessComments) {
  String s = Text;
  if (ProcessComments.Contains(qpcSlashAsterisk)) {
    // The first block comment outside quotes and line comments (of every
    // form: the server reads them so). A versioned comment is SQL the server
    // runs: it stays, and ends the search.
    TSqlLexer lx(s);
    for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
      if (t.Kind == sqkVersionedOpen) break;
      if (t.Kind == sqkBlockComment) {
        // An unclosed comment stays in the text. The search ends here either way, so a second
        // block comment is kept and the lexer does not go on over the changed string.
        if (t.Closed) s.erase(t.Pos, t.Len);
        break;
      }
    }
  }
  if (ProcessComments.Contains(qpcMinusMinus) || ProcessComments.Contains(qpcSharp)) {
    TSqlLexOptions o;
    o.DashComments = ProcessComments.Contains(qpcMinusMinus);
    o.SharpComments = ProcessComments.Contains(qpcSharp);
    TSqlLexer lx(s, o);
    String out;
    out.reserve(s.size());
    // The text is rebuilt from the tokens, leaving out just the line comments. Quoted strings are
    // copied as they are, so a "-- " inside quotes survives.
    for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
      if (t.Kind == sqkLineComment) continue;
      if (t.Kind == sqkVersionedOpen) {
        // Kept whole, as it is written.
        const size_t end = SqlBlockCommentEnd(s, t.Pos + t.Len);
        out.append(s, t.Pos, end - t.Pos);
        // The lexer continues after the versioned comment, so a "-- " or '#' inside it is not
        // taken for a line comment.
        lx.SetPos(end);
        continue;
      }
      out.append(s, t.Pos, t.Len);
    }
    s = std::move(out);
  }
  // Lines joined again with the platform's line break, then trimmed.
  TStringList lines;
  lines.SetText(s);
  String joined;
  for (Integer i = 0; i < lines.Count(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines.Strings(i);
  }
  return Trim(joined);
}

// ---- TMySQLQueryDataLink ---------------------------------------------------------------------

TDataSet* TMySQLQueryDataLink::GetDetailDataSet() const { return FQuery; }

// Only an open query follows the master. Opening the master does not open a closed detail through
// this path.
void TMySQLQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TMySQLQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// A null Field means the record as a whole changed. A change to a single master field does not run
// the query again.
void TMySQLQueryDataLink::RecordChanged(TField* Field) {
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

// ---- TMySQLQuery -----------------------------------------------------------------------------

TMySQLQuery::TMySQLQuery(TComponent* AOwner)
    : TMySQLDataSet(AOwner),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TParams>(this)),
      FDataLink(std::make_unique<TMySQLQueryDataLink>(this)),
      FPositional(std::make_unique<TParams>()) {
  (void)Registered;
  // Edits made directly through SQL() also arrive at QueryChanged, which keeps FText, FMarkerNames
  // and the parameters in step with the lines.
  FSQL->OnChange = [this](TObject* Sender) { QueryChanged(Sender); };
}

TMySQLQuery::~TMySQLQuery() {
  // The base's destructor cannot reach this class's overrides.
  try {
    // An exception must not leave a destructor, so a failed disconnect is dropped and the handle
    // is destroyed below if it is still there.
    Disconnect();
  } catch (...) {
  }
  if (FHandle != nullptr) DestroyHandle();
  FSQL->OnChange = nullptr;
  // Without this the data source would keep a notification entry for a query that no longer
  // exists.
  if (TDataSource* s = FDataLink->DataSource()) s->RemoveFreeNotification(this);
  FDataLink->SetDataSource(nullptr);
}

TMySQLEngine* TMySQLQuery::Engine() { return TMySQLDataSet::Engine(); }

void TMySQLQuery::SetQuery(const TStrings* Value) {
  // Assigning the same text leaves an open or prepared query as it is.
  if (Value->Text() == FSQL->Text()) return;
  Disconnect();
  // The update bracket turns the clearing and adding inside Assign into one QueryChanged. The
  // error path closes it too, or the list would stay silent from then on.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TMySQLQuery::SetParamsList(const TParams* Value) { FParams->Assign(Value); }

void TMySQLQuery::SetProcessComments(TMySQLQueryProcessComments Value) {
  FProcessComments = Value;
  QueryChanged(this);
}

// Derives FText and FMarkerNames from the SQL lines. For "a = :x AND b = :x" with ParamCheck on,
// FText is "a = ? AND b = ?" and FMarkerNames holds x twice. Outside form loading this also
// disconnects the query, as an existing statement belongs to the old text.
void TMySQLQuery::QueryChanged(TObject*) {
  const String patched = _PatchQuery(FSQL->Text(), FProcessComments);
  if (ComponentState().Contains(csReading)) {
    // The parameters come from "ParamData".
    FText = FParams->ParseSQL(patched, false, &FMarkerNames);
    return;
  }
  Disconnect();
  // The "Data" block was loaded along with the earlier text, so it is dropped once the text
  // changes.
  FHasSQLBinary = false;
  FSQLBinary.clear();
  if (FParamCheck || ComponentState().Contains(csDesigning)) {
    TParams list;
    FText = list.ParseSQL(patched, true, &FMarkerNames);
    // Values already set are carried over to the newly parsed list before it replaces the old one,
    // so editing the SQL does not lose them.
    list.AssignValues(FParams.get());
    FParams->Clear();
    FParams->Assign(&list);
  } else {
    // With ParamCheck off the text keeps its markers as written and the caller's parameter list is
    // not replaced. The parse is run for the marker names, and its result text is not used.
    FText = patched;
    FParams->ParseSQL(patched, false, &FMarkerNames);
  }
  DataEvent(dePropertyChange, 0);
}

bool TMySQLQuery::SetDBFlag(Integer Flag, bool Value) {
  // When the flag being cleared is the last one set, the statement is unprepared first, while the
  // connection is still held. With flags 2 and 10 set (0x404), clearing 10 leaves 0x4 and the
  // statement stays. With only flag 10 set (0x400) nothing is left, so it is unprepared.
  if (!Value && DBFlag(Flag) && (DBFlags() & ~(1u << Flag)) == 0) SetPrepared(false);
  return TMySQLDataSet::SetDBFlag(Flag, Value);
}

void TMySQLQuery::GetStatementHandle(const String& SQLText) {
  // An existing handle is reused as it is, whatever SQLText says. A changed text reaches the
  // server because QueryChanged disconnects first.
  if (FHandle != nullptr) return;
  TMySQLEngine* e = Engine();
  hDBIStmt h = nullptr;
  tarn::Check(e, e->QAlloc(GetDBHandle(), qrylangSQL, h, GetTableNamePartFromSQL(SQLText)));
  FHandle = static_cast<TNativeDataSet*>(h);
  try {
    FHandle->FFetchOnDemand = Options()->FetchOnDemand();
    FHandle->FFetchRows = Options()->FetchRows();
    FHandle->FRefreshDelete = Options()->RefreshDelete();
    FHandle->SetResultsetNo(FMultiResultsetNo);
    // The cursor reads the dataset's field list at every open (its
    // internally calculated fields); the place stays valid with the dataset.
    FHandle->FFields = FieldsListRef();
    // Prepares again until CheckOpen returns true. If it raises, the handle is destroyed, so that
    // the next call does not return early with a half-prepared one.
    while (!CheckOpen(e->QPrepare(FHandle, SQLText))) {
    }
  } catch (...) {
    DestroyHandle();
    throw;
  }
}

TNativeDataSet* TMySQLQuery::CreateCursor(bool GenHandle) {
  FCheckRowsAffected = true;
  if (FSQL->Count() == 0) DatabaseError(SNoSQLStatement, this);
  if (!FPrepared) {
    // FText can be empty although there are SQL lines, for instance when they hold nothing but a
    // comment that was removed.
    if (FText.size() < 2) DatabaseError(SNoSQLStatement, this);
    GetStatementHandle(FText);
    if (Options()->AutoPrepare()) SetPrepared(true);
  }
  // Master values have to be in FParams before GetQueryCursor hands them to the engine.
  if (DataSource() != nullptr) SetParamsFromCursor();
  TNativeDataSet* result = GetQueryCursor(GenHandle);
  FRowsAffected = GetRowsAffected();
  // With a cursor, the count just read is final. Without one, SetInternalPrepared reads it again
  // before it unprepares.
  FCheckRowsAffected = result == nullptr;
  return result;
}

TNativeDataSet* TMySQLQuery::GetQueryCursor(bool GenHandle) {
  TMySQLEngine* e = Engine();
  if (FPrepared) {
    // Bound by position: one parameter per marker, a repeated name again.
    FPositional->Clear();
    for (const String& name : FMarkerNames) {
      TParam* p = FPositional->CreateParam(ftUnknown, name, ptInput);
      p->Assign(FParams->ParamByName(name));
    }
    // The handle gets a pointer to the query's own list, so FPositional has to outlive the
    // execution and is refilled, not replaced.
    FHandle->FParams = FPositional.get();
  } else if (FParams->Count() > 0) {
    // The kind tells the engine how the markers are written, so it is set before the values are
    // substituted into the SQL lines.
    FHandle->FParamsPlaceholderKind = FParamsPlaceholderKind;
    tarn::Check(e, e->QuerySetParams(FHandle, FParams.get(), FSQL->Text()));
  }
  hDBICur cursor = nullptr;
  // A null cursor pointer asks for execution without a result, which is the ExecSQL path.
  tarn::Check(e, e->QExec(FHandle, GenHandle ? &cursor : nullptr));
  FHandle->FOnGetSQLFldName = OnGetSQLFldName;
  FHandle->FOnCheckSQLField = OnCheckSQLField;
  // A live result is asked for: editable only when the cursor can write its
  // rows back (one table, every column its own, a key), so no edit is taken
  // that nothing would write. An update object writes them itself.
  if (FRequestLive && !ForceUpdateCallback() && cursor != nullptr)
    tarn::Check(e, e->SetEngProp(FHandle, 0x00060021, FHandle->CheckCanLive() ? 1 : 2));
  return static_cast<TNativeDataSet*>(cursor);
}

void TMySQLQuery::ExecSQL() {
  CheckInactive();
  CheckDatabase();
  auto finish = [this] {
    // Clearing flag 2 may already unprepare the query through SetDBFlag when no other flag is set,
    // hence the check of FHandle after it.
    SetDBFlag(2, false);
    if (FHandle == nullptr) return;
    if (FPrepared) {
      UnPrepare();
    } else {
      TMySQLEngine* e = Engine();
      hDBICur h = FHandle;
      // The field is cleared before the close, so an error from CloseCursor leaves no stale handle
      // behind.
      FHandle = nullptr;
      tarn::Check(e, e->CloseCursor(h));
    }
  };
  SetDBFlag(2, true);
  try {
    CreateCursor(false);
  } catch (...) {
    // An error during clean-up is dropped, so the caller sees the one from the statement itself.
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

Integer TMySQLQuery::GetRowsAffected() {
  // After ExecSQL the handle is gone, and the count saved earlier is returned.
  if (FHandle == nullptr) return FRowsAffected;
  Integer v = 0;
  Word len = 0;
  if (Engine()->GetEngProp(FHandle, 0x00060014, &v, sizeof v, len) != DBIERR_NONE || len == 0) return -1;
  return v;
}

void TMySQLQuery::SetInternalPrepared(bool Value) {
  TMySQLEngine* e = Engine();
  if (Value) {
    if (FText.size() < 2) DatabaseError(SNoSQLStatement, this);
    GetStatementHandle(FText);
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    hDBIStmt h = FHandle;
    tarn::Check(e, e->SendPrepareQuery(h));
  } else {
    // The count has to be read before the statement is released. The flag is off after an open
    // that gave a cursor, and then the saved count is kept.
    if (FCheckRowsAffected) FRowsAffected = GetRowsAffected();
    if (FHandle != nullptr) tarn::Check(e, e->UnPrepareQuery(FHandle, FStatementId));
  }
  TMySQLDataSet::SetInternalPrepared(Value);
}

bool TMySQLQuery::GetCanModify() const {
  if (!TMySQLDataSet::GetCanModify()) return false;
  // A live request counts only with exactly one result set. An update object makes the query
  // editable regardless of both.
  return (FRequestLive && GetAvailableResultsetCount() == 1) || UpdateObject() != nullptr;
}

// ---- master-detail ------------------------------------------------------------------------------

void TMySQLQuery::SetDataSource(TDataSource* Value) {
  if (Value == FDataLink->DataSource()) return;
  // Refuses a source that already depends on this query, as each refresh would otherwise trigger
  // the next.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
  if (TDataSource* old = FDataLink->DataSource()) old->RemoveFreeNotification(this);
  FDataLink->SetDataSource(Value);
  if (Value != nullptr) Value->FreeNotification(this);
}

void TMySQLQuery::Notification(TComponent* AComponent, TOperation Operation) {
  TMySQLDataSet::Notification(AComponent, Operation);
  // The link lets go of a data source that is being freed. The null check matters because an
  // unlinked query has a null source too.
  if (Operation == opRemove && AComponent != nullptr && AComponent == FDataLink->DataSource())
    FDataLink->SetDataSource(nullptr);
}

void TMySQLQuery::SetParamsFromCursor() {
  TDataSet* master = FDataLink->DataSet();
  if (master == nullptr) return;
  master->FieldDefs()->Update();
  for (Integer i = 0; i < FParams->Count(); ++i) {
    TParam* p = FParams->Items(i);
    // A value the program bound itself takes precedence over the master's field.
    if (p->Bound()) continue;
    p->AssignField(master->FieldByName(p->Name()));
    // Left unbound on purpose: a bound parameter would be skipped next time and keep the value of
    // the first master record.
    p->SetBound(false);
  }
}

void TMySQLQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = FDataLink->DataSource() != nullptr ? FDataLink->DataSource()->DataSet() : nullptr;
    // In dsSetKey the master's fields hold search values, not those of a record.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      if (Active()) {
        // The same statement again for the master's record: its errors are
        // raised like those of any open.
        First();
        TMySQLEngine* e = Engine();
        SetParamsFromCursor();
        if (FPrepared) {
          // FPositional holds copies, so the new master values have to be copied again by name.
          // The handle already points to this list.
          for (Integer i = 0; i < FPositional->Count(); ++i)
            FPositional->Items(i)->Assign(FParams->ParamByName(FPositional->Items(i)->Name()));
        } else if (FParams->Count() > 0) {
          tarn::Check(e, e->QuerySetParams(FHandle, FParams.get(), FSQL->Text()));
        }
        tarn::Check(e, e->OpenTable(FHandle));
        First();
      } else {
        // Open fetches the master's values itself, through CreateCursor.
        Open();
      }
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TMySQLQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = FDataLink->DataSet();
  if (master == nullptr) return;
  for (Integer i = 0; i < FParams->Count(); ++i) {
    // The link runs by parameter name. A parameter without a master field of that name takes its
    // value elsewhere and is skipped.
    TField* m = master->FindField(FParams->Items(i)->Name());
    if (m == nullptr) continue;
    MasterFields.push_back(m);
    if (TField* d = FindField(FParams->Items(i)->Name())) DetailFields.push_back(d);
  }
}

// ---- form files ------------------------------------------------------------------------------------

void TMySQLQuery::DefineProperties(TFiler* Filer) {
  TMySQLDataSet::DefineProperties(Filer);
  Filer->DefineBinaryProperty(
      "Data",
      [this](TStream* s) {
        s->SetPosition(0);
        FSQLBinary.assign(static_cast<size_t>(s->Size()), 0);
        if (!FSQLBinary.empty()) s->ReadBuffer(FSQLBinary.data(), static_cast<Int64>(FSQLBinary.size()));
        // Set for an empty block too, so a block that was present is written back even when it has
        // no bytes.
        FHasSQLBinary = true;
      },
      [this](TStream* s) {
        if (!FSQLBinary.empty()) s->WriteBuffer(FSQLBinary.data(), static_cast<Int64>(FSQLBinary.size()));
      },
      FHasSQLBinary);
  Filer->DefineProperty(
      "ParamData",
      [this](TReader* r) {
        // Takes the value marker off the stream, which ReadCollection expects to be already
        // consumed. The parameters read here are kept because QueryChanged creates none while the
        // form loads.
        r->ReadValue();
        r->ReadCollection(FParams.get());
      },
      [this](TWriter* w) { w->WriteCollection(FParams.get()); }, FParams->Count() > 0);
}

}  // namespace tarn
