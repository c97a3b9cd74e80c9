// The cursor handle: opening and statements, the result-set choice, the
// record-state machine, bookmarks, counts, properties and cloning; the small
// index and filter lists it owns.
#include "engine/TarnAccess_Cursor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "client/TarnExceptions.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreErrors.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Connect.h"
#include "framework/rtl/Format.h"
#include "hook/TarnMonitorHook.h"

namespace tarn {

namespace {

[[noreturn]] void RaiseStatus(Word Code) { throw EMySQLException::Status(Code); }

// Copied with memcpy because the bookmark lies in the record buffer at FBookOfs, an offset built
// from byte counts that need not be aligned for a TMySQLBookMark.
Int64 ReadBookmark(const void* P) {
  TMySQLBookMark b;
  std::memcpy(&b, P, sizeof b);
  return b.Position;
}

void WriteBookmark(void* P, Int64 Position) {
  TMySQLBookMark b{Position};
  std::memcpy(P, &b, sizeof b);
}

// A zeroed scratch work buffer that gives the cursor's current buffer back
// before it is freed.
class TScratchBuffer {
 public:
  // Remembers the cursor's current buffer before the caller redirects it, so the destructor can
  // put it back on an exception too. A size of 0 still allocates one byte, which keeps Data() a
  // real address.
  TScratchBuffer(TNativeDataSet& DS, Integer Size)
      : FDS(DS), FSaved(DS.FCurrentBuffer), FData(static_cast<size_t>(std::max(Size, 1)), 0) {}
  ~TScratchBuffer() { FDS.FCurrentBuffer = FSaved; }
  TScratchBuffer(const TScratchBuffer&) = delete;
  TScratchBuffer& operator=(const TScratchBuffer&) = delete;
  Pointer Data() { return FData.data(); }
  // The buffer to hand back: nil instead of the saved one.
  void RestoreTo(Pointer P) { FSaved = P; }

 private:
  TNativeDataSet& FDS;
  Pointer FSaved;
  TBytes FData;
};

}  // namespace

// ---- index and filter lists ------------------------------------------------------------

TMySQLIndex* TMySQLIndex::CreateIndex(TCollection* Owner, const IDXDesc* P) {
  auto* i = new TMySQLIndex(Owner);
  if (P != nullptr) i->FDesc = *P;
  return i;
}

// Key positions are zero-based. A position outside 0..DBIMAXFLDSINKEY-1 reads as 0, and SetKeyFld
// ignores it, so neither reaches past the descriptor's array.
Word TMySQLIndex::GetKeyFld(Integer I) const {
  if (I < 0 || I >= DBIMAXFLDSINKEY) return 0;
  return FDesc.aiKeyFld[static_cast<size_t>(I)];
}

void TMySQLIndex::SetKeyFld(Integer I, Word FieldNo) {
  if (I < 0 || I >= DBIMAXFLDSINKEY) return;
  FDesc.aiKeyFld[static_cast<size_t>(I)] = FieldNo;
}

TMySQLIndexes::TMySQLIndexes(TNativeDataSet* Table)
    : TCollection(CollectionItemClass<TMySQLIndex>()), FTable(Table) {}



// ---- construction -------------------------------------------------------------------------

TNativeDataSet::TNativeDataSet(TNativeConnect* Connect, TContainer* Container, const String& Name,
                               const String& IndexName, Word /*Index*/, Integer Offset,
                               Integer Limit, TIndexDefs** IndexDefs, bool FetchOnDemand,
                               Integer FetchRows, bool RefreshDelete, TFields** FieldsList)
    : FFetchOnDemand(FetchOnDemand),
      FFetchRows(FetchRows),
      FRefreshDelete(RefreshDelete),
      FTableName(Name),
      FFields(FieldsList),
      FIndexDescs(std::make_unique<TMySQLIndexes>(this)),
      FIndexName(IndexName),
      FConnect(Connect),
      OrderClause(std::make_unique<TStringList>()),
      RangeClause(std::make_unique<TStringList>()),
      StandartClause(std::make_unique<TStringList>()),
      LimitClause(std::make_unique<TStringList>()),
      FLimit(Limit),
      FOffset(Offset),
      FContainer(Container),
      FIndexDefs(IndexDefs) {
  if (FContainer != nullptr) FContainer->Insert(this);
  // From here the connection knows this cursor and can detach it if the connection is destroyed
  // first. The destructor and DetachConnection take the entry out again.
  if (FConnect != nullptr) FConnect->RegisterCursor(this);
}

// Closing comes first because it still uses the container, the statement and the copy connection.
// FConnect is null when the connection has already detached this cursor, and nothing is
// unregistered then.
TNativeDataSet::~TNativeDataSet() {
  MasterCursor = nullptr;
  try {
    CloseTable();
  } catch (...) {
    // Nothing may leave a destructor.
  }
  FFilters.clear();
  LeaveContainer();
  if (FConnect != nullptr) FConnect->UnregisterCursor(this);
  FStatement.reset();
  FreeAdditionalConnection();
}

// Cuts the cursor loose from a connection that is going away. The statement and the copy
// connection are freed while the main client still exists, since closing the copy works through
// it. FCurrentClient must be cleared as well: it can point at the FHandle member inside the
// connection object.
void TNativeDataSet::DetachConnection() {
  if (FConnect != nullptr) FConnect->UnregisterCursor(this);
  FOpen = false;
  FStatement.reset();
  FreeAdditionalConnection();
  FCurrentClient = nullptr;
  FContainer = nullptr;
  FConnect = nullptr;
}

void TNativeDataSet::EnterContainer() {
  if (FContainer != nullptr && FContainer->IndexOf(this) < 0) FContainer->Insert(this);
}

void TNativeDataSet::LeaveContainer() {
  if (FContainer != nullptr) FContainer->Delete(this);
}

void TNativeDataSet::FreeAdditionalConnection() {
  if (!FAdditionalConnection) return;
  if (FCurrentClient == &FAdditionalConnection) FCurrentClient = nullptr;
  // Its Close kills the copy's session through the main client, which stops
  // a half-read reply from holding its locks.
  FAdditionalConnection.reset();
}

// FCurrentClient points at the owning unique_ptr, not at the client, so a client replaced in that
// pointer is picked up here without further bookkeeping.
TMysqlClient* TNativeDataSet::CurrentClient() const {
  return FCurrentClient != nullptr ? FCurrentClient->get() : nullptr;
}

void TNativeDataSet::CheckParam(bool Failed, Word Code) const {
  if (Failed) RaiseStatus(Code);
}

// ---- opening -------------------------------------------------------------------------------

void TNativeDataSet::OpenTable() {
  if (FOpen) CloseTable();
  EnterContainer();
  // The cursor already has its text, either a program's statement or the SELECT built by an
  // earlier open, so it runs as it stands and the clause is not added twice.
  if (StandartClause->Count() > 0 || !SQLQuery.empty()) {
    InternalOpen("");
    InternalSortBy();
    return;
  }
  StandartClause->Add("SELECT * FROM " + QualifiedTableName());
  if (!FIndexName.empty()) {
    // The structure first; the rows come with the second run.
    const Integer limit = FLimit;
    // A limit of 0 makes GetSQLClause end in LIMIT 0, so the first run brings the columns and no
    // rows. The caller's limit is put back on both paths; otherwise a failed open would leave the
    // cursor empty at its next run.
    FLimit = 0;
    try {
      InternalOpen("");
    } catch (...) {
      FLimit = limit;
      throw;
    }
    FLimit = limit;
    InternalOpen("");
    InternalSortBy();
    return;
  }
  InternalOpen("");
}

// Rebuilds the limit and range lists, then joins the lines of the four lists with single spaces in
// the order SQL demands. With no range or order lines, FLimit 10 and FOffset 20 on table t, the
// text reads SELECT * FROM t LIMIT 10 OFFSET 20.
String TNativeDataSet::GetSQLClause() {
  SetLimitClause();
  BuildRangeClause();
  String r;
  for (const TStringList* list :
       {StandartClause.get(), RangeClause.get(), OrderClause.get(), LimitClause.get()}) {
    for (Integer i = 0; i < list->Count(); ++i) {
      if (!r.empty()) r += ' ';
      r += list->Strings(i);
    }
  }
  return r;
}

void TNativeDataSet::SetLimitClause() {
  LimitClause->Clear();
  // -1 stands for no limit, while 0 is a real limit that returns no rows. The offset is written
  // inside this branch because MySQL accepts OFFSET only after a LIMIT, so an offset without a
  // limit has no effect.
  if (FLimit > -1) {
    LimitClause->Add(Format("LIMIT %d", FLimit));
    if (FOffset > 0) LimitClause->Add(Format("OFFSET %d", FOffset));
  }
}

void TNativeDataSet::InternalOpen(const String& /*SQL*/) {
  String text;
  // SQLQuery wins over the clause lists. The SQL argument is not read; callers pass an empty
  // string.
  if (!SQLQuery.empty()) {
    text = SQLQuery;
  } else {
    CheckParam(StandartClause->Count() == 0, DBIERR_QRYEMPTY);
    text = GetSQLClause();
  }
  // An unprepared result is freed before the new run. A prepared one must stay, because the
  // execution fills that same object and needs its statement.
  if (FStatement && !FIsPrepare) FStatement.reset();
  bool ok = false, chosen = false;
  _GetResultsetFromQuery(text, ok, chosen);
  FStatementChanged = true;
  if (TTarnMonitorHook* h = MonitorHook()) h->SQLExecute(this, ok);
  if (ok && chosen) {
    FOpen = true;
    if (TMysqlClient* c = CurrentClient()) KeepTableDatabase(*c);
    CheckOpenColumns();
  } else {
    // Also reached when the statement succeeded but its reply had no result set numbered
    // FResultsetNo. If the client holds no error then, the call returns without raising and
    // without setting FOpen.
    CheckResult();
  }
}

namespace {

// The columns before the internally calculated ones, which come last.
Integer ServerColumnCount(const TMysqlResult& R) {
  // The smaller of the two counts keeps the loop below inside the vector. Five columns with the
  // last one internally calculated give 4.
  Integer n = std::min(R.fFieldsCount, static_cast<Integer>(R.fFields.size()));
  while (n > 0 && R.fFields[static_cast<size_t>(n - 1)].isInternalCalc) --n;
  return n;
}

}  // namespace

// The counterpart of ServerColumnCount for the columns kept from the first open; they are stored
// in the same order, calculated ones last.
Integer TNativeDataSet::KeptServerColumns() const {
  Integer n = 0;
  while (n < static_cast<Integer>(FOpenColumns.size()) && !FOpenColumns[static_cast<size_t>(n)].InternalCalc) ++n;
  return n;
}

// Returns the name of the first kept column that is missing or changed in R, or an empty string
// when they match or when nothing has been kept yet. Extra columns in R do not count as a
// difference; CheckOpenColumns deals with them.
String TNativeDataSet::ColumnDiffering(TMysqlResult& R) {
  if (!FOpenColumnsKept) return String();
  if (R.FFieldDescs->Count() == 0) R.InitFieldDescs();
  TMySQLFields& fields = *R.FFieldDescs;
  // The server's columns are matched by position with the server's, the
  // internally calculated ones with those behind them.
  const Integer server = ServerColumnCount(R);
  const Integer keptServer = KeptServerColumns();
  // The record buffers were laid out for the first open's columns: a slot
  // of another size or another type would be read and written past.
  for (size_t i = 0; i < FOpenColumns.size(); ++i) {
    const TOpenColumn& c = FOpenColumns[i];
    // A calculated column shifts with the number of server columns. With a, b, calc kept and a, b,
    // c, calc arriving, server is 3 and keptServer 2, so calc at index 2 is looked up at 3 + 2 - 2
    // = 3.
    const Integer at = c.InternalCalc ? server + static_cast<Integer>(i) - keptServer : static_cast<Integer>(i);
    // A server column is bounded by the server's own count, so a dropped column is reported as
    // missing and is not compared with a calculated column that moved into its place.
    if (at >= (c.InternalCalc ? R.fFieldsCount : server)) return c.Name;
    const FLDDesc& d = fields.GetField(at + 1)->FDesc;
    if (d.szName != c.Name || d.iFldType != c.FldType || d.iSubType != c.SubType || d.iLen != c.Len)
      return c.Name;
  }
  return String();
}

// Runs after each successful open. The first one records the column layout; later ones hold the
// new result to it, trimming added columns and refusing changed ones, because the caller's record
// buffers keep the size of the first layout.
void TNativeDataSet::CheckOpenColumns() {
  TMysqlResult& r = *FStatement;
  if (r.FFieldDescs->Count() == 0) r.InitFieldDescs();
  TMySQLFields& fields = *r.FFieldDescs;
  // ClosePreparedDataSet clears this flag, after which the next open records a fresh layout.
  if (!FOpenColumnsKept) {
    FOpenColumns.clear();
    FOpenColumns.reserve(static_cast<size_t>(std::max(r.fFieldsCount, 0)));
    for (Integer i = 1; i <= r.fFieldsCount; ++i) {
      const FLDDesc& d = fields.GetField(i)->FDesc;
      FOpenColumns.push_back({d.szName, d.iFldType, d.iSubType, d.iLen,
                              r.fFields[static_cast<size_t>(i - 1)].isInternalCalc});
    }
    // The table as the server names it.
    FOpenTable.clear();
    for (const TMySQLFieldDef& d : r.fFields)
      if (FOpenTable.empty() && !d.org_table.empty()) FOpenTable = d.org_table;
    if (FOpenTable.empty()) FOpenTable = FTableName;
    FOpenColumnsKept = true;
    FCheckedStamp = fields.Stamp();
    return;
  }
  const Integer kept = static_cast<Integer>(FOpenColumns.size());
  const String differs = ColumnDiffering(r);
  if (differs.empty() && r.fFieldsCount > kept) {
    // Columns added behind the cursor's own: the rest of the rows first, so
    // that every stored row is read at the width it was sent in.
    if (FAdditionalConnection && FCurrentClient == &FAdditionalConnection) FetchAllData();
    // The server's new columns come before the internally calculated ones.
    const Integer keptServer = KeptServerColumns();
    const Integer server = ServerColumnCount(r);
    // With a, b, calc kept and a, b, c, calc received, this drops one column at index 2 and leaves
    // a, b, calc. Without calculated columns the additions stand at the end, and
    // KeepLeadingColumns alone cuts them off.
    if (keptServer < kept && server > keptServer) r.DropColumns(keptServer, server - keptServer);
    r.KeepLeadingColumns(kept);
  }
  if (differs.empty()) {
    FCheckedStamp = r.FFieldDescs->Stamp();
    return;
  }
  // Closing first leaves the cursor closed when the exception arrives. It can free the result that
  // r refers to, so the message below is built from strings held outside it.
  CloseTable();
  const String table = FOpenTable.empty() ? String("the query") : FOpenTable;
  throw EMySQLException::Status(
      DBIERR_INVALIDRECSTRUCT, Format("The columns of %s changed while it was open: %s", table, differs));
}

// Until KeepTableDatabase has found the database, the name goes out as given and the server
// resolves it against the session's current database.
String TNativeDataSet::QualifiedTableName() const {
  return FTableDb.empty() ? QuoteQualifiedName(FTableName) : QuoteTableReference(FTableDb, FTableName);
}

// Ties the cursor to the database its table was found in, so that a re-open after the session has
// changed database still reads the same table. It does its work once; queries and cursors with
// their own SQL text are left alone.
void TNativeDataSet::KeepTableDatabase(TMysqlClient& Ran) {
  if (!FTableDb.empty() || isQuery || !SQLQuery.empty() || !FStatement || FConnect == nullptr) return;
  // A name with a dot carries its database (QuoteQualifiedName splits it).
  if (FTableName.find('.') != String::npos) return;
  String db;
  // Expressions and calculated columns name no source table, so the first column that does
  // supplies the database.
  for (const TMySQLFieldDef& d : FStatement->fFields)
    if (!d.db.empty() && !d.org_table.empty() && !d.isInternalCalc) {
      db = d.db;
      break;
    }
  // When the column's database equals the one the client knows, it is taken without another round
  // trip.
  if (db != Ran.GetDb()) {
    // The columns of a view name the database of the table they come from,
    // and the client does not see a USE sent as a statement: the session
    // tells. A fetch-on-demand copy is busy with the rows, but it was
    // connected to its database just before the open.
    if (&Ran == FConnect->FHandle.get()) {
      bool ok = false;
      db = FConnect->SelectStringDirect("SELECT DATABASE()", ok, 0);
      if (!ok) db.clear();
    } else {
      db = Ran.GetDb();
    }
  }
  // With no database found, the cursor stays unqualified and the next open tries again.
  if (db.empty()) return;
  FTableDb = db;
  // The clause built by the first open holds the bare name and is reused by re-opens, so it has to
  // be rewritten here for the database to take effect.
  StandartClause->Clear();
  StandartClause->Add("SELECT * FROM " + QualifiedTableName());
}

void TNativeDataSet::_GetResultsetFromQuery(const String& Text, bool& Ok, bool& Chosen) {
  // Ok tells whether the run succeeded, Chosen whether result set FResultsetNo, counted from 0,
  // was found and put into FStatement. Callers need both, since a successful statement may return
  // no rows at all.
  Ok = false;
  Chosen = false;
  TMysqlClient* main = FConnect != nullptr ? FConnect->FHandle.get() : nullptr;
  CheckParam(main == nullptr, DBIERR_INVALIDHNDL);
  // A server-prepared statement belongs to the connection that prepared it,
  // and its binary rows are read whole there.
  if (FFetchOnDemand && !FIsPrepare) {
    // A block-reading cursor gets a new copy connection for each run. Its unread rows keep that
    // connection busy, which would otherwise stop other commands on the main one.
    FreeAdditionalConnection();
    if (main->GetCopyConnection()) FAdditionalConnection = main->GetCopyConnection()();
    CheckParam(!FAdditionalConnection, DBIERR_INVALIDHNDL);
    TMysqlClient& copy = *FAdditionalConnection;
    copy.SetFetchOnDemand(true);
    copy.SetFetchRows(FFetchRows);
    copy.SetMainClient(main);
    // The copy takes over the main client's text mode and codec before the query is sent, so its
    // rows are decoded the same way.
    copy.SetUtf8Used(main->GetUtf8Used());
    copy.SetCodec(main->GetCodec());
    FCurrentClient = &FAdditionalConnection;
  } else {
    FCurrentClient = &FConnect->FHandle;
  }
  TMysqlClient& c = **FCurrentClient;
  // The stored rows' fixed-width columns are converted while they arrive.
  struct TArrivalScope {
    TMysqlClient& C;
    ~TArrivalScope() { C.SetArrivalConversion(nullptr); }
  } arrival{c};
  // Installed just for stored rows of an ordinary run. The scope object above removes it on every
  // way out, so later statements on the shared client are not converted with this cursor's
  // settings.
  if (!FIsPrepare && !FRereading && !c.GetFetchOnDemand()) c.SetArrivalConversion(&ArrivalConversion);

  if (FIsPrepare) {
    CheckParam(!FStatement, DBIERR_INVALIDHNDL);
    // The execution keeps the chosen result set and reads every other one itself.
    Integer count = 0;
    GetPrepareQuery(c, *FStatement, true, FParams, Ok, FResultsetNo, &count);
    if (Ok) {
      // The execution reports how many result sets it met. FResultsetNo 1 therefore needs a count
      // of at least 2.
      Chosen = count > FResultsetNo && FResultsetNo >= 0;
      FAvailableResultsetCount = count;
    }
    return;
  }

  std::unique_ptr<TMysqlResult> r(
      c.Query(SessionText(Text, c), true, Ok, FFields != nullptr ? *FFields : nullptr));
  const bool blocks = c.GetFetchOnDemand();
  Integer n = 0;
  while (Ok) {
    if (r) {
      // The count n advances for result sets alone; a statement without one yields a null r. For
      // an INSERT followed by a SELECT, FResultsetNo 0 picks the rows of the SELECT.
      const bool take = n == FResultsetNo;
      ++n;
      if (take) {
        // On a storing connection the loop goes on after this move, because the later results must
        // be read off before the connection can take another command. They are counted and freed.
        FStatement = std::move(r);
        Chosen = true;
        // On a block-reading connection the rest of the reply lies behind the
        // rows not read yet; the copy is dropped at close.
        if (blocks) {
          // This is the count so far, not the total: the results behind the chosen one have not
          // been looked at.
          FAvailableResultsetCount = n;
          return;
        }
      } else if (blocks) {
        // The status after its last row tells whether more results follow.
        while (r->FetchNext()) {
        }
        if (r->GetHadErrors()) {
          Ok = false;
          break;
        }
      }
    }
    if (!c.moreResults()) {
      FAvailableResultsetCount = n;
      return;
    }
    r.reset(c.nextResult(true, Ok));
  }
  // Reached when a step failed, possibly after the chosen set was already taken. The rest of the
  // reply is read off so that it cannot be mistaken for the answer to the next command.
  r.reset();
  c.DiscardMoreResults();
}

// Runs the existing text again and builds no SELECT of its own, so with neither SQLQuery nor a
// clause the open raises DBIERR_QRYEMPTY. The event comes last, when the rows are already in their
// local sort order.
void TNativeDataSet::ReOpenTable() {
  if (FOpen) CloseTable();
  EnterContainer();
  InternalOpen("");
  InternalSortBy();
  if (FOnRowsReRead) FOnRowsReRead();
}

void TNativeDataSet::Close(bool KeepResult) {
  // A query stays a query across re-opens.
  FOpen = false;
  FAffectedRows = 0;
  LeaveContainer();
  FBlobStreams.clear();
  if (FStatement) {
    // Dropping the rows while keeping the object preserves the prepared statement, which can then
    // be executed again without a new prepare.
    if (FIsPrepare || KeepResult) {
      FStatement->ClearData();
      // A kept result must not point at the copy that goes now.
      if (FAdditionalConnection && FStatement->FHandle == FAdditionalConnection.get())
        FStatement->FHandle = nullptr;
    } else {
      FStatement.reset();
    }
  }
  FreeAdditionalConnection();
}

void TNativeDataSet::CloseTable() { Close(false); }

void TNativeDataSet::ClosePreparedDataSet() {
  Close(true);
  // The dataset's next open lays its buffers out anew.
  FOpenColumnsKept = false;
}

// Runs the statement for its effect, on the main client even for a fetch-on-demand cursor, and
// keeps no rows of an unprepared one.
void TNativeDataSet::Execute() {
  if (FOpen) CloseTable();
  FAffectedRows = 0;
  // The engine never hands out a handle that is not logged in; such a handle
  // runs nothing and reports nothing.
  if (FConnect == nullptr || !FConnect->FLoggin || !FConnect->FHandle) return;
  TMysqlClient& c = *FConnect->FHandle;
  bool ok = false;
  if (FIsPrepare && FStatement) {
    GetPrepareQuery(c, *FStatement, true, FParams, ok);
    // A failure in a later result of the reply counts as a failure of the whole execution.
    if (!c.DiscardMoreResults()) ok = false;
  } else {
    if (!FIsPrepare) FStatement.reset();
    c.RunStatement(SessionText(SQLQuery, c), ok);
  }
  if (TTarnMonitorHook* h = MonitorHook()) h->SQLExecute(this, ok);
  if (ok) FAffectedRows = c.GetAffectedRows();
  // Raises the main client's error. SQLQuery is then left in place; after a success it is cleared,
  // and the next open falls back to the clause lists.
  FConnect->CheckResult();
  SQLQuery.clear();
}

// Prepares the program's statement or, without one, the table's SELECT. FStatement is replaced
// before the error check, so after a failed prepare the earlier statement is gone.
bool TNativeDataSet::SendPrepareQuery() {
  String text = SQLQuery;
  if (text.empty()) {
    if (StandartClause->Count() == 0)
      StandartClause->Add("SELECT * FROM " + QualifiedTableName());
    text = GetSQLClause();
  }
  CheckParam(FConnect == nullptr || !FConnect->FHandle, DBIERR_INVALIDHNDL);
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(PrepareQuery(*FConnect->FHandle, text, ok));
  FStatement = std::move(r);
  if (!ok) FConnect->CheckResult();
  // The server keeps the database of the prepare for every run.
  if (FStatement) KeepTableDatabase(*FConnect->FHandle);
  return ok;
}

void TNativeDataSet::UnPrepareQuery(Integer StatementId) {
  if (FConnect == nullptr || !FConnect->FHandle) return;
  // The statement went with the session that prepared it.
  if (FStatement && FStatement->FStatementId == static_cast<Cardinal>(StatementId) &&
      !PreparedOnThisSession(*FConnect->FHandle, *FStatement))
    return;
  stmt_close_command(*FConnect->FHandle, StatementId);
}

// Moves call this before they test for the end of the rows. Without it a connection lost in
// mid-read would look like a shorter table.
void TNativeDataSet::CheckFetchError() {
  if (!FStatement || !FStatement->GetHadErrors()) return;
  CheckResult();
  // The reader failed without leaving an error on its client.
  throw EMySQLException::Native(CR_SERVER_LOST, ClientErrorText(CR_SERVER_LOST),
                                ClientErrorText(CR_SERVER_LOST));
}

void TNativeDataSet::FetchNext() {
  if (!FStatement) return;
  FStatement->FetchNext();
  CheckFetchError();
}

// Reads the remaining blocks of a fetch-on-demand cursor into the stored result. Without a copy
// connection there is nothing left to read, and a pending read error alone is checked.
void TNativeDataSet::FetchAllData() {
  if (FStatement && FAdditionalConnection) {
    while (FAdditionalConnection->readFetchRows(*FStatement)) {
    }
  }
  CheckFetchError();
}

// Asks the client that ran this cursor's last statement, which may be the copy. Once that copy has
// been freed there is no client to ask, and the call returns quietly.
void TNativeDataSet::CheckResult() {
  TMysqlClient* c = CurrentClient();
  if (c == nullptr) return;
  const Cardinal no = c->GetLastErrorNo();
  if (no != 0) {
    const String text = c->GetLastError();
    throw EMySQLException::Native(no, text, text);
  }
}

// ---- row movement --------------------------------------------------------------------------

namespace {

// A move into a caller's buffer while filters are active: the rows the
// filters turn down are converted only as far as the filters read them.
class TFilteredMove {
 public:
  TFilteredMove(TNativeDataSet& DS, Pointer RecBuff) : FDS(DS) {
    // Partial conversion needs both the filters' column list and a caller's buffer that can be
    // completed later. In the other cases rows are converted in full.
    DS.FFilterColumnsOnly = DS.FFilterColumnsKnown && RecBuff != nullptr;
  }
  ~TFilteredMove() {
    FDS.FFilterColumnsOnly = false;
    FDS.FPartialBuffer = nullptr;
  }
  TFilteredMove(const TFilteredMove&) = delete;
  TFilteredMove& operator=(const TFilteredMove&) = delete;

 private:
  TNativeDataSet& FDS;
};

}  // namespace

// The steps shared by successful moves: stamp the row's position into the current buffer, then
// convert the row into it. FStatement must already stand on a row.
void TNativeDataSet::AfterMove(bool Trace) {
  SetBufBookmark();
  InternalReadBuffer();
  if (Trace)
    if (TTarnMonitorHook* h = MonitorHook()) h->SQLFetch(this);
}

// The moves report the end of the rows as their status, so that a walk
// that meets it (every pass, every point query) throws nothing.
Word TNativeDataSet::FirstRow() {
  if (!FStatement) {
    CheckResult();
    return DBIERR_NONE;
  }
  FStatement->First();
  if (FStatement->Eof()) return DBIERR_BOF;
  AfterMove(true);
  return DBIERR_NONE;
}

Word TNativeDataSet::NextRow() {
  if (!FStatement) {
    CheckResult();
    return DBIERR_NONE;
  }
  FStatement->Next();
  CheckFetchError();
  if (FStatement->Eof()) return DBIERR_EOF;
  AfterMove(true);
  return DBIERR_NONE;
}

Word TNativeDataSet::PriorRow() {
  if (!FStatement) {
    CheckResult();
    return DBIERR_NONE;
  }
  FStatement->Prior();
  if (FStatement->Bof()) return DBIERR_BOF;
  AfterMove(true);
  return DBIERR_NONE;
}

Word TNativeDataSet::LastRow() {
  if (!FStatement) {
    CheckResult();
    return DBIERR_NONE;
  }
  FStatement->Last();
  CheckFetchError();
  if (FStatement->Bof()) return DBIERR_EOF;
  AfterMove(true);
  return DBIERR_NONE;
}

void TNativeDataSet::FirstRecord() {
  if (const Word s = FirstRow()) RaiseStatus(s);
}

void TNativeDataSet::NextRecord() {
  if (const Word s = NextRow()) RaiseStatus(s);
}

void TNativeDataSet::PrevRecord() {
  if (const Word s = PriorRow()) RaiseStatus(s);
}

void TNativeDataSet::LastRecord() {
  if (const Word s = LastRow()) RaiseStatus(s);
}

// RecNo is zero-based. Positioning goes to the row directly, applies no filter and is not reported
// to the monitor.
void TNativeDataSet::CurrentRecord(Int64 RecNo) {
  if (!FStatement) return CheckResult();
  FStatement->SetRecNo(RecNo);
  CheckFetchError();
  if (FStatement->Bof()) RaiseStatus(DBIERR_BOF);
  if (FStatement->Eof()) RaiseStatus(DBIERR_EOF);
  AfterMove(false);
}

// Nothing moves yet. The state tells StepInDirection what to do next: forward fetches the first
// row, backward answers DBIERR_BOF at once.
void TNativeDataSet::SetToBegin() { FRecordState = tsFirst; }

void TNativeDataSet::SetToEnd() { FRecordState = tsLast; }

// A non-negative position that cannot be reached raises; a negative one is tried and its failure
// dropped. In state tsEmpty the call does nothing.
void TNativeDataSet::SetToRecord(Int64 RecNo) {
  if (FRecordState == tsEmpty) return;
  if (RecNo >= 0) return CurrentRecord(RecNo);
  try {
    CurrentRecord(RecNo);
  } catch (const Exception&) {
  }
}

// Sequence numbers start at 1 and record numbers at 0: 5 becomes record 4, while 0 and negative
// numbers become record 0.
void TNativeDataSet::SettoSeqNo(Int64 SeqNo) {
  FRecNo = SeqNo > 0 ? SeqNo - 1 : 0;
  CurrentRecord(FRecNo);
}

void TNativeDataSet::SetInternalBuffer(Pointer P) {
  if (!FPreventRememberBuffer) FCurrentBuffer = P;
}

// Turns the record state and FLastDir into one move. A cursor without a position enters from the
// end it is heading away from, so backward starts at the last row. Standing before the first or
// behind the last row and moving outward gives the status without touching the result.
inline Word TNativeDataSet::StepInDirection() {
  if (FLastDir == tdPrev) {
    switch (FRecordState) {
      case tsNoPos:
      case tsLast:
        return LastRow();
      case tsPos:
      case tsEmpty:
        return PriorRow();
      case tsFirst:
      case tsClosed:
        return DBIERR_BOF;
    }
    return DBIERR_NONE;
  }
  switch (FRecordState) {
    case tsNoPos:
    case tsFirst:
      return FirstRow();
    case tsPos:
    case tsEmpty:
      return NextRow();
    case tsLast:
    case tsClosed:
      return DBIERR_EOF;
  }
  return DBIERR_NONE;
}

// Out of the line of the unfiltered moves.
[[gnu::noinline]] Word TNativeDataSet::FilteredStep(Pointer RecBuff) {
  TFilteredMove filtered(*this, RecBuff);
  // After the first step, CheckFilter keeps moving in the same direction until a row passes or the
  // rows end. The guard above stays in force for that whole walk.
  if (const Word s = StepInDirection()) return s;
  return CheckFilter(RecBuff);
}

Word TNativeDataSet::GetRecordInDirection(TDir Dir, DBILockType LockType, Pointer RecBuff,
                                          RECProps* RecProps) {
  // Must be set before the move, because StepInDirection and CheckFilter both read it. On a failed
  // move FRecordState keeps its old value.
  FLastDir = Dir;
  SetInternalBuffer(RecBuff);
  const Word s = FFilterActive ? FilteredStep(RecBuff) : StepInDirection();
  if (s != DBIERR_NONE) [[unlikely]]
    return s;
  if (LockType != dbiNOLOCK) GetRecord(LockType, RecBuff, RecProps);
  if (RecProps != nullptr && FStatement) RecProps->iSeqNum = FStatement->RecNo() + 1;
  FRecordState = tsPos;
  return DBIERR_NONE;
}

void TNativeDataSet::GetNextRecord(DBILockType LockType, Pointer RecBuff, RECProps* RecProps) {
  if (const Word s = GetRecordInDirection(tdNext, LockType, RecBuff, RecProps)) RaiseStatus(s);
}

void TNativeDataSet::GetPriorRecord(DBILockType LockType, Pointer RecBuff, RECProps* RecProps) {
  if (const Word s = GetRecordInDirection(tdPrev, LockType, RecBuff, RecProps)) RaiseStatus(s);
}

void TNativeDataSet::GetRecord(DBILockType LockType, Pointer RecBuff, RECProps* RecProps) {
  SetInternalBuffer(RecBuff);
  switch (FRecordState) {
    case tsPos:
      try {
        GetWorkRecord(LockType, RecBuff);
        if (const Word s = CheckFilter(RecBuff)) RaiseStatus(s);
      } catch (...) {
        // After a forced re-read the old row may no longer exist. The flag is cleared first, so
        // there is one fresh start from the first row and no endless retry.
        if (FReRead) {
          FReRead = false;
          FRecordState = tsNoPos;
          return GetNextRecord(LockType, RecBuff, RecProps);
        }
        if (LockType == dbiWRITELOCK) FIsLocked = false;
        throw;
      }
      if (RecProps != nullptr && FStatement) RecProps->iSeqNum = FStatement->RecNo() + 1;
      return;
    case tsFirst:
      RaiseStatus(DBIERR_EOF);
    case tsLast:
      RaiseStatus(DBIERR_BOF);
    case tsEmpty:
      // In tsEmpty the current row is gone, so a neighbour is sought: the next row, then the
      // previous one, then the first row of the result. A failure of the last attempt reaches the
      // caller.
      try {
        GetNextRecord(LockType, RecBuff, RecProps);
      } catch (const EMySQLException&) {
        try {
          GetPriorRecord(LockType, RecBuff, RecProps);
        } catch (const EMySQLException&) {
          FRecordState = tsNoPos;
          GetNextRecord(LockType, RecBuff, RecProps);
        }
      }
      return;
    case tsNoPos:
    case tsClosed:
      RaiseStatus(DBIERR_NOCURRREC);
  }
}

// Refreshes the current row by bookmarking it and moving back to it, which converts it into the
// current buffer again. While the record is locked the row is not read again.
void TNativeDataSet::GetWorkRecord(DBILockType LockType, Pointer /*RecBuff*/) {
  TMySQLBookMark bm{};
  GetBookMark(&bm);
  if (!FIsLocked) {
    SetToBookmark(&bm);
    if (LockType == dbiWRITELOCK) LockRecord(LockType);
  }
  FRecordState = tsPos;
}

// Notes the position before the re-open, which replaces the result it belongs to. The row may have
// vanished meanwhile, so failed positioning is ignored here, and FReRead lets the next GetRecord
// start over instead of raising.
void TNativeDataSet::ForceReread() {
  FReRead = true;
  Int64 n = GetRecNo();
  ReOpenTable();
  if (n >= GetRecCount()) n = GetRecCount();
  FRecordState = tsPos;
  try {
    SettoSeqNo(n + 1);
  } catch (const Exception&) {
  }
}

void TNativeDataSet::ForceRecordReread(Pointer RecBuff) {
  ForceReread();
  GetRecord(dbiNOLOCK, RecBuff, nullptr);
}

// Count is the number of rows wanted on entry and the number delivered on return. It grows after
// each successful read, so with 10 wanted and 3 left it holds 3 when the end-of-rows status is
// raised. Buffer must hold Count work buffers in a row.
void TNativeDataSet::ReadBlock(Integer& Count, Pointer Buffer) {
  const Integer wanted = Count;
  Count = 0;
  CheckParam(Buffer == nullptr, DBIERR_INVALIDPARAM);
  const Integer size = GetWorkBufferSize();
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count < wanted) {
    GetNextRecord(dbiNOLOCK, p + static_cast<ptrdiff_t>(Count) * size, nullptr);
    ++Count;
  }
}

// ---- bookmarks -----------------------------------------------------------------------------

void TNativeDataSet::GetBookMark(Pointer Bookmark) {
  CheckParam(Bookmark == nullptr, DBIERR_INVALIDPARAM);
  // The bookmark is the row's zero-based position, or -1 without a result. It names a place and
  // not a key, so after a re-open it can lead to a different row.
  WriteBookmark(Bookmark, GetRecNo());
}

void TNativeDataSet::SetToBookmark(Pointer Bookmark) {
  CheckParam(Bookmark == nullptr, DBIERR_INVALIDPARAM);
  const Int64 position = ReadBookmark(Bookmark);
  // A negative position means that no row was current when the bookmark was taken, and the cursor
  // goes to the first row instead.
  if (position >= 0) {
    FRecNo = position - 1;
    SetToRecord(position);
  } else {
    FirstRecord();
  }
  FRecordState = tsPos;
}

void TNativeDataSet::CompareBookMarks(Pointer Bookmark1, Pointer Bookmark2, Integer& Result) {
  CheckParam(Bookmark1 == nullptr || Bookmark2 == nullptr, DBIERR_INVALIDPARAM);
  const Int64 a = ReadBookmark(Bookmark1), b = ReadBookmark(Bookmark2);
  // A first bookmark of -1 gives 1 whatever the second one holds. Otherwise the positions are
  // compared: 3 against 7 gives -1.
  if (a == -1) {
    Result = 1;
    return;
  }
  Result = a < b ? -1 : (a == b ? 0 : 1);
}

void TNativeDataSet::SetBufBookmark() {
  // FBookOfs stays 0 until GetWorkBufferSize has laid out the buffer; before that there is no
  // place to write the bookmark.
  if (FCurrentBuffer == nullptr || FBookOfs == 0) return;
  WriteBookmark(static_cast<uint8_t*>(FCurrentBuffer) + FBookOfs, GetRecNo());
}

// ---- buffers -------------------------------------------------------------------------------

Integer TNativeDataSet::GetBufferSize() {
  if (!FStatement) return 0;
  if (FStatement->FFieldDescs->Count() == 0) FStatement->InitFieldDescs();
  return static_cast<Integer>(FStatement->FRecordSize);
}

// Lays out the work buffer as the record, four bytes per column, one more byte and then the
// bookmark. A 100-byte record with 5 columns puts the bookmark at 100 + 20 + 1 = 121. The call
// also sets FBookOfs, which SetBufBookmark depends on.
Integer TNativeDataSet::GetWorkBufferSize() {
  const Integer fields = FStatement ? FStatement->fFieldsCount : 0;
  FBookOfs = GetBufferSize() + 4 * fields + 1;
  return FBookOfs >= 1 ? FBookOfs + static_cast<Integer>(sizeof(TMySQLBookMark)) : FBookOfs;
}

const uint8_t* TNativeDataSet::FieldBuffer(Integer I) const {
  return FStatement ? FStatement->FieldValue(I) : nullptr;
}

const uint8_t* TNativeDataSet::FieldBuffer(uint8_t* const* Row, Integer I) const {
  return FStatement ? FStatement->FieldValue(Row, I) : nullptr;
}

// ---- counts and properties -----------------------------------------------------------------

Int64 TNativeDataSet::GetRecCount() const { return FStatement ? FStatement->RecordCount() : 0; }

Int64 TNativeDataSet::GetRecNo() const { return FStatement ? FStatement->RecNo() : -1; }

// Unfiltered, this is the stored row count, capped at the largest Integer. With active filters it
// walks the whole result and counts the rows that pass, so its cost grows with the table, and it
// goes back to the starting row afterwards.
void TNativeDataSet::GetRecordCount(Integer& Count) {
  if (!FFilterActive) {
    Count = static_cast<Integer>(
        std::min<Int64>(GetRecCount(), std::numeric_limits<Integer>::max()));
    return;
  }
  Count = 0;
  // The walk converts rows into this buffer, so the caller's current record is not overwritten.
  TScratchBuffer scratch(*this, GetWorkBufferSize());
  TMySQLBookMark bm{};
  bool marked = false;
  try {
    GetBookMark(&bm);
    marked = true;
  } catch (const EMySQLException&) {
  }
  SetToBegin();
  try {
    // The loop has no exit of its own: GetNextRecord raises when the rows end, and Count then
    // holds the rows that passed.
    for (;;) {
      GetNextRecord(dbiNOLOCK, scratch.Data(), nullptr);
      ++Count;
    }
  } catch (const EMySQLException&) {
    // The end of the rows.
  }
  // No row was current (an empty result): there is nothing to go back to.
  if (marked && bm.Position >= 0) {
    SetToBookmark(&bm);
  } else {
    SetToBegin();
  }
}

void TNativeDataSet::GetCursorProps(CURProps& Props) {
  Props = CURProps{};
  Props.iFields = FStatement ? FStatement->fFieldsCount : 0;
  Props.iRecBufSize = static_cast<Cardinal>(GetWorkBufferSize());
  Props.iBookMarkSize = sizeof(TMySQLBookMark);
  // Reported as not stable, in keeping with bookmarks that are mere row positions.
  Props.bBookMarkStable = 0;
  Props.eOpenMode = FOMode;
  Props.iSeqNums = 1;
  Props.exltMode = xltNONE;
  Props.bUniDirectional = WordBoolTrue;
  Props.eprvRights = 255;
  Props.iFilters = static_cast<Word>(FFilters.size());
  Props.iKeySize = 0;
  Props.iIndexes = 0;
  Props.bSoftDeletes = 0;
}

void TNativeDataSet::GetProp(Integer PropId, Pointer Value, Word MaxLen, Word& Len) {
  Len = 0;
  // Copies a value when the caller's buffer is present and large enough. Otherwise nothing is
  // written and Len stays 0, as it does for an unknown property.
  auto put = [&](const void* Src, Word Size, Word Reported) {
    if (Value == nullptr || MaxLen < Size) return;
    std::memcpy(Value, Src, Size);
    Len = Reported;
  };
  // The low 16 bits select the property, so 0x50014 and 0x14 are the same one.
  switch (PropId & 0xFFFF) {
    case 0x00: {
      const Word v = 23;
      put(&v, sizeof v, sizeof v);
      break;
    }
    case 0x05: {
      const Integer v = 0;
      put(&v, sizeof v, sizeof v);
      break;
    }
    case 0x0F: {
      const Integer v = FStatement ? FStatement->fFieldsCount : 0;
      put(&v, sizeof v, MaxLen);
      break;
    }
    case 0x14: {
      // The property is 32 bits wide, so the low half of the count is reported: 4294967301 reads
      // back as 5.
      const Integer v = static_cast<Integer>(static_cast<uint32_t>(FAffectedRows));
      put(&v, sizeof v, sizeof v);
      break;
    }
    case 0x17: {
      const uint8_t v = FReFetch ? 1 : 0;
      put(&v, sizeof v, sizeof v);
      break;
    }
    default:
      break;
  }
}

void TNativeDataSet::SetProp(Integer PropId, NativeInt Value) {
  switch (PropId & 0xFFFF) {
    case 0x14:
      // Value is not looked at. Marking the current row as gone makes the next GetRecord search
      // for a neighbouring one.
      FRecordState = tsEmpty;
      break;
    case 0x17:
      FReFetch = Value == 1;
      break;
    case 0x21:
      FOMode = Value == 1 ? dbiREADWRITE : dbiREADONLY;
      break;
    default:
      break;
  }
}

// Reading the flag clears it, so a second call without a new open answers false. Without a
// statement the answer stays true.
bool TNativeDataSet::GetStatementChanged() {
  const bool r = !FStatement || FStatementChanged;
  FStatementChanged = false;
  return r;
}

Integer TNativeDataSet::GetStatementId() const {
  return FStatement ? static_cast<Integer>(FStatement->FStatementId) : 0;
}

// ---- cloning -------------------------------------------------------------------------------

void TNativeDataSet::Clone(bool /*ReadOnly*/, bool /*Uni*/, TNativeDataSet*& NewCursor) {
  CheckParam(FConnect == nullptr, DBIERR_INVALIDHNDL);
  // The copy reads the database this cursor reads, whatever the session's is now.
  FConnect->TableAlloc(FTableName, FIndexName, 0, FOMode, dbiOPENSHARED, NewCursor, 0, -1, nullptr,
                       false, 0, true);
  // Has to come before OpenTable, which builds the copy's SELECT from the qualified name.
  NewCursor->FTableDb = FTableDb;
  NewCursor->OpenTable();
  NewCursor->MasterCursor = this;
}

// Moves Dest to this cursor's row by position, which fits when both hold the same rows in the same
// order. A cursor that is itself a clone does nothing here.
void TNativeDataSet::SetToCursor(TNativeDataSet* Dest) {
  CheckParam(Dest == nullptr, DBIERR_INVALIDHNDL);
  if (MasterCursor != nullptr) return;
  TMySQLBookMark bm{};
  GetBookMark(&bm);
  Dest->SetToBookmark(&bm);
}

// ---- filters and local sort ----------------------------------------------------------------

void TNativeDataSet::UpdateFilterStatus() {
  // The moves consult this cached flag and not the filters, so this method must run after a filter
  // is added, removed or switched.
  FFilterActive = std::any_of(FFilters.begin(), FFilters.end(),
                              [](const std::unique_ptr<TMySQLFilter>& F) { return F->FActive; });
  FFilterColumns.clear();
  FFilterColumnsKnown = FFilterActive;
  for (const auto& f : FFilters) {
    if (!f->FActive) continue;
    // A filter without an expression does not tell which fields it reads. One such active filter
    // therefore makes the cursor convert whole rows.
    if (f->FExpression.empty()) {
      FFilterColumnsKnown = false;
      break;
    }
    // Filters number fields from 1, the list counts from 0. Fields 3, 1 and 3 become 2, 0 and 2,
    // and after the sort and unique below 0 and 2 remain.
    for (const Word n : f->FFieldNos) FFilterColumns.push_back(static_cast<Word>(n - 1));
  }
  if (!FFilterColumnsKnown) {
    FFilterColumns.clear();
    return;
  }
  std::sort(FFilterColumns.begin(), FFilterColumns.end());
  FFilterColumns.erase(std::unique(FFilterColumns.begin(), FFilterColumns.end()), FFilterColumns.end());
}

// Active filters are joined by AND: the first one that turns the row down ends the test.
bool TNativeDataSet::FilteredRecord(Pointer RecBuff) {
  if (!FFilterActive) return true;
  for (const auto& f : FFilters)
    if (f->FActive && !f->GetFilterResult(RecBuff)) return false;
  return true;
}

Word TNativeDataSet::CheckFilter(Pointer RecBuff) {
  if (!FFilterActive) return DBIERR_NONE;
  auto step = [this]() { return FLastDir == tdPrev ? PriorRow() : NextRow(); };
  if (RecBuff != nullptr) {
    while (!FilteredRecord(RecBuff)) {
      // Set directly, since SetInternalBuffer may be told not to remember a buffer. The step must
      // write into RecBuff, or the filter would test the old row again.
      FCurrentBuffer = RecBuff;
      if (const Word s = step()) return s;
    }
    // The accepted row may so far hold just the columns the filters read; the others are converted
    // now, before the caller sees it.
    CompleteFilteredRead();
    return DBIERR_NONE;
  }
  TScratchBuffer scratch(*this, GetWorkBufferSize());
  // The caller gave no buffer, so none is current afterwards, and the cursor keeps no pointer to
  // the freed scratch memory.
  scratch.RestoreTo(nullptr);
  FCurrentBuffer = scratch.Data();
  // The move was made without a buffer, so the row it reached has to be converted here before the
  // filters can test it.
  InternalReadBuffer();
  while (!FilteredRecord(scratch.Data())) {
    FCurrentBuffer = scratch.Data();
    if (const Word s = step()) return s;
  }
  return DBIERR_NONE;
}

// Sorts the rows held by the client, after each open or re-open. Fields and directions are paired
// by index, so with lists of different length, or no fields, the server's order is kept.
void TNativeDataSet::InternalSortBy() {
  if (!FStatement || FSortFields.empty() || FSortFields.size() != FSortIsReverseOrder.size())
    return;
  const bool caseInsensitive =
      FConnect != nullptr && FConnect->FDatasetOptions.Contains(mdsoCaseInsensitiveLocalSort);
  // A re-opened cursor has a new result, which has not met the event yet.
  FStatement->SetOnCompare(FCompareSender, FOnCompare);
  FStatement->SortBy(FSortFields, FSortIsReverseOrder, caseInsensitive);
}

}  // namespace tarn
