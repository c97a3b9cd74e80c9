// TMySQLDatabase: settings and Params, connect and disconnect, use count,
// transactions, DBList, and the status-to-exception routines.
#include <algorithm>
#include <cstring>

#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DataSet.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Unload.h"

namespace tarn {

namespace {

// Keeps the settings of a MySQL connection component, opens and closes its engine connection and
// runs transactions over it. The setters for server and login store a field and mirror it into
// Params; DoConnect hands a copy of that list to the engine and keeps the handle it gets back,
// whose presence is what "connected" means. Datasets share that handle and are counted in
// FRefCount, and DoDisconnect lets go of statements, datasets and handle in that order. Engine
// status words become exceptions through Check. A static initializer at the end registers the
// properties for streaming.
constexpr const char* KeyDatabaseName = "DatabaseName";
// UID and PWD are also the names under which DoConnect looks up the values that the OnLogin
// handler filled in.
constexpr const char* KeyUser = "UID";
constexpr const char* KeyPassword = "PWD";
constexpr const char* KeyPort = "Port";
constexpr const char* KeyHost = "Host";
constexpr const char* KeyMaxAllowedPacked = "MaxAllowedPackedSize";
constexpr const char* KeyTimeOut = "TIMEOUT";

// Declared ahead of its definition at the end so that the constructor can name it; extern keeps
// this a declaration, since a const without it would need its initializer here.
extern const bool Registered;

constexpr const char* SNotADatabase =
    "Can not assing object because it is not a TMySQLDatabase class successor.";

}  // namespace

// ---- status words into exceptions ----------------------------------------------------------

void Check(TMySQLEngine* Engine, Word Status) {
  // TDbiError does not return, so code after a Check runs only when the status was DBIERR_NONE.
  if (Status != DBIERR_NONE) TDbiError(Engine, Status, 0);
}

void TDbiError(TMySQLEngine* Engine, Word Status, Integer /*NativeError*/) {
  String message;
  Integer native = 0;
  // Without an engine there is no text to fetch: the exception then carries an empty message,
  // native number 0 and Status.
  if (Engine != nullptr) {
    message = Engine->MessageStatus();
    if (Status == DBIERR_NATIVE) native = Engine->Status();
  }
  throw EMySQLDatabaseError(message, native, Status);
}

// A result of 0 is ambiguous: the property may be 0, the engine may have refused it, or there may
// be no engine. Callers that must tell these apart cannot use this routine.
Integer GetIntProp(TMySQLEngine* Engine, hDBICur Handle, Integer PropId) {
  Byte buffer[4] = {0, 0, 0, 0};
  Word len = 0;
  if (Engine == nullptr || Engine->GetEngProp(Handle, PropId, buffer, sizeof buffer, len) != DBIERR_NONE)
    return 0;
  int32_t value = 0;
  // Copied bytewise because a Byte array need not be aligned for an int32_t, and reading it
  // through a cast pointer would break the aliasing rules.
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

bool SetBoolProp(TMySQLEngine* Engine, hDBICur Handle, Integer PropId, bool Value) {
  return Engine != nullptr && Engine->SetEngProp(Handle, PropId, Value ? 1 : 0) == DBIERR_NONE;
}

String TableEngineToString(Integer TableEngine) {
  // Both ends are checked before the cast to size_t, which would turn -1 into a huge index.
  if (TableEngine < 0 || TableEngine >= TableEngineNameCount) return String();
  return TABLE_ENGINE_NAMES[static_cast<size_t>(TableEngine)];
}

// ---- DBList ---------------------------------------------------------------------------------

void TMySQLDatabaseList::Add(TMySQLDatabase* Database) {
  std::lock_guard<std::mutex> g(FLock);
  // Duplicates are not looked for: adding a database twice gives two entries, and Remove takes
  // both out.
  FItems.push_back(Database);
}

void TMySQLDatabaseList::Remove(TMySQLDatabase* Database) {
  std::lock_guard<std::mutex> g(FLock);
  // The remaining databases keep their order, and a database that is not in the list changes
  // nothing.
  FItems.erase(std::remove(FItems.begin(), FItems.end(), Database), FItems.end());
}

// Compares addresses without dereferencing them, so it can also be asked about a pointer whose
// object may be gone.
bool TMySQLDatabaseList::Contains(const TMySQLDatabase* Database) const {
  std::lock_guard<std::mutex> g(FLock);
  return std::find(FItems.begin(), FItems.end(), Database) != FItems.end();
}

Integer TMySQLDatabaseList::Count() const {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<Integer>(FItems.size());
}

// Returns a copy so that the caller can walk it without holding FLock; a walk under the lock would
// deadlock as soon as it created or destroyed a database. The lock does not keep the databases
// alive once the copy is returned.
std::vector<TMySQLDatabase*> TMySQLDatabaseList::Snapshot() const {
  std::lock_guard<std::mutex> g(FLock);
  return FItems;
}

TMySQLDatabaseList& DBList() {
  // Never destroyed: databases that outlive static destruction still leave it.
  static TMySQLDatabaseList* list = NewProcessObject<TMySQLDatabaseList>();
  return *list;
}

// ---- construction ---------------------------------------------------------------------------

TMySQLDatabase::TMySQLDatabase(TComponent* AOwner)
    : TCustomConnection(AOwner),
      FParams(std::make_unique<TStringList>()),
      FSSLProperties(std::make_unique<TSSLProperties>()) {
  (void)Registered;
  // Every change reported by the list runs CheckInactive, so editing Params directly obeys the
  // same rule as the setters. It is installed before the setters below write to the list, which
  // passes because FHandle is still null.
  FParams->OnChanging = [this](TObject*) { ParamsChanging(); };
  FKeepConnection = true;
  // Goes through the setter so that Params gets its Port line too. FPort starts at 0, so 3306
  // counts as a change; the timeout below goes from 0 to 30 in the same way.
  SetServerPort(3306);
  FTransIsolation = tiReadCommitted;
  SetTimeOut(30);
  AddDatabase(this);
  FMultiThreadingEnabled = false;
  FConnectOptions.Include(coCompress);
  FMaxAllowedPackedSize = 16;
  FDesignOptions = TMySQLDBDesignOptions{ddoStoreConnected};
}

void TMySQLDatabase::BeforeDestruction() {
  TCustomConnection::BeforeDestruction();
  // Closes while the object is still whole, so that overrides in a derived class take part. By the
  // time the destructor runs, such overrides are out of reach.
  Close();
}

TMySQLDatabase::~TMySQLDatabase() {
  // A plain delete skips BeforeDestruction: the handle still goes.
  try {
    // Nothing may escape here: a destructor is noexcept by default, and an exception leaving it
    // would terminate the program.
    Close();
  } catch (...) {
  }
  RemoveDatabase(this);
  // The callback captures this, so it is taken off before the members go.
  FParams->OnChanging = nullptr;
}

void TMySQLDatabase::AddDatabase(TMySQLDatabase* Database) { DBList().Add(Database); }

void TMySQLDatabase::RemoveDatabase(TMySQLDatabase* Database) {
  // Datasets still attached lose their client link here; their own
  // reference to the database is cleared by its free notification.
  while (DataSetCount() > 0) UnRegisterClient(TCustomConnection::GetDataSet(DataSetCount() - 1));
  DBList().Remove(Database);
  while (!FDirectQueryList.empty()) {
    // A copy, not a reference: Detach may call UnregisterDirectQuery, which erases the entry and
    // would destroy the function while it is running. The entry is popped below if it is still
    // there, so each pass shortens the list.
    TDirectQueryEntry e = FDirectQueryList.back();
    if (e.Detach) e.Detach();
    // The query may not have unregistered itself.
    if (!FDirectQueryList.empty() && FDirectQueryList.back().Query == e.Query) FDirectQueryList.pop_back();
  }
}

void TMySQLDatabase::RegisterDirectQuery(TObject* Query, std::function<void()> Detach) {
  FDirectQueryList.push_back({Query, std::move(Detach)});
}

// Removes the first entry of Query and does nothing when there is none, so a query may call it
// again after it was detached.
void TMySQLDatabase::UnregisterDirectQuery(TObject* Query) {
  auto it = std::find_if(FDirectQueryList.begin(), FDirectQueryList.end(),
                         [Query](const TDirectQueryEntry& e) { return e.Query == Query; });
  if (it != FDirectQueryList.end()) FDirectQueryList.erase(it);
}

// ---- engine ---------------------------------------------------------------------------------

void TMySQLDatabase::InitEngine() {
  // Makes repeated calls cheap, so that Engine(), Loaded, DoConnect and SetHandle can each ask for
  // the engine without knowing who came first.
  if (FEngine) return;
  try {
    // Built in a local and moved into FEngine only when fully set up. A failure leaves FEngine
    // empty, so the next call tries again instead of finding a half-configured engine.
    auto engine = std::make_unique<TMySQLEngine>(nullptr, nullptr);
    // The flag reaches the engine at creation; SetMultiThreaded changes only the field, so it has
    // to be called before the engine exists.
    engine->SetMultiThreaded(FMultiThreadingEnabled);
    engine->SSLProperties()->Assign(FSSLProperties.get());
    FEngine = std::move(engine);
  } catch (...) {
    // Whatever went wrong above is replaced by this one error; the original message is not passed
    // on.
    DatabaseError(SEngineNotInitialized);
  }
}

void TMySQLDatabase::Loaded() {
  TCustomConnection::Loaded();
  // Comes after the streamed properties are in place, so an engine created here starts with the
  // loaded MultiThreaded and SSL settings.
  InitEngine();
}

// ---- connect and disconnect -----------------------------------------------------------------

void TMySQLDatabase::DoConnect() {
  // Also covers a handle taken through SetHandle, which is used as it is and not replaced.
  if (FHandle != nullptr) return;
  InitEngine();
  // The handler fills an empty local list, of which only user and password are taken. They go into
  // Params for this and later connects, while the UserName and UserPassword properties keep their
  // values. Other entries are ignored.
  if (LoginPrompt()) {
    TStringList values;
    if (!OnLogin) DatabaseErrorFmt(SLoginError, nullptr, FDatabaseName);
    OnLogin(this, &values);
    FParams->SetValues(KeyUser, values.Values(KeyUser));
    FParams->SetValues(KeyPassword, values.Values(KeyPassword));
  }
  // The engine works on a copy, so anything it does to the list cannot reach the live Params,
  // whose OnChanging hook would step in.
  TStringList params;
  params.Assign(FParams.get());
  // Assigned again at each connect because the engine may have been created long before, with SSL
  // settings that have changed since.
  FEngine->SSLProperties()->Assign(FSSLProperties.get());
  FEngine->SetConnectionCharacterSet(FConnectionCharacterSet);
  FEngine->SetConnectionCollation(FConnectionCollation);
  hDBIDb handle = nullptr;
  const DBIResult status = FEngine->OpenDatabase(FConnectOptions, &params, handle);
  if (status != DBIERR_NONE) {
    // Without a handler Check raises and the next line is not reached. With a handler the method
    // returns normally, so code that calls Connect must look at Connected() to learn that it
    // failed.
    if (!OnConnectionFailure) Check(FEngine.get(), status);
    OnConnectionFailure(this, FEngine->MessageStatus());
    return;
  }
  // Set only after a successful open, so a failed attempt leaves the component disconnected.
  FHandle = static_cast<TNativeConnect*>(handle);
  FHandle->SetDatasetOptions(FDatasetOptions);
  // The callback captures this; DetachReconnect takes it off before the handle is let go.
  FHandle->SetOnReconnect([this] { DoOnMySQLReconnect(); });
  DoSetNames();
}

// Runs after connecting, after a reconnect and after a change of character set or collation. A new
// server session starts with the server's own character set, so the names must be set again each
// time.
void TMySQLDatabase::DoSetNames() {
  if (FHandle == nullptr) return;
  FHandle->DoSetNames();
  FHandle->UpdateDatabaseCharacterset();
}

void TMySQLDatabase::DoOnMySQLReconnect() {
  // Comes before the user's handler so that queries run from OnReconnect already use the right
  // character set.
  DoSetNames();
  if (OnReconnect) OnReconnect(this);
}

void TMySQLDatabase::DetachReconnect() {
  // Only the callback this component set: a handle from outside keeps its owner's.
  if (FHandle != nullptr && !FAcquiredHandle)
    FHandle->SetOnReconnect(nullptr);
}

void TMySQLDatabase::DoDisconnect() {
  // The flag stops re-entry: closing datasets below can lead back to Close on this same database.
  if (FHandle == nullptr || FDisconnecting) return;
  FDisconnecting = true;
  // Clears the flag on every way out, also when a dataset throws while closing; left set, it would
  // block all later disconnects.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FDisconnecting};
  // Cached statements live on this connection.
  ClearStatements();
  // The datasets hand their uses back while they close; the count is
  // zeroed first so that the last one does not close this again.
  FRefCount = 0;
  // Done while the handle is still open, because the datasets release cursors and statements that
  // belong to it. If this throws, FHandle stays set and the component still counts as connected.
  CloseDataSets();
  DetachReconnect();
  if (FAcquiredHandle)
    FAcquiredHandle = false;
  else
    CloseDatabaseHandle();
  // Cleared on both paths: an acquired handle is only forgotten, while one opened here has just
  // been closed by the engine.
  FHandle = nullptr;
  // Zeroed a second time because datasets count directly in this field and may have changed it
  // while closing.
  FRefCount = 0;
}

void TMySQLDatabase::CloseDatabaseHandle() {
  // Passes a local, so FHandle keeps its value until DoDisconnect clears it.
  hDBIDb h = FHandle;
  if (FEngine) FEngine->CloseDatabase(h);
}

TMySQLDataSet* TMySQLDatabase::GetDataSet(Integer Index) const {
  // A dataset of another class in the list reads as nullptr; this class's walks
  // take the untyped list.
  return dynamic_cast<TMySQLDataSet*>(TCustomConnection::GetDataSet(Index));
}

void TMySQLDatabase::CloseDataSets() {
  // Takes the last dataset and reads the count afresh on each pass, since closing one dataset may
  // unregister it and others. An index walked upwards would skip entries.
  while (DataSetCount() > 0) {
    TDataSet* ds = TCustomConnection::GetDataSet(DataSetCount() - 1);
    // A dataset of this library lets its prepared statement and cursor go
    // with the connection; any other dataset closes.
    if (auto* m = dynamic_cast<TMySQLDataSet*>(ds))
      m->Disconnect();
    else
      ds->Close();
    // A dataset that stays registered after closing is let go here, so that
    // the loop ends.
    if (DataSetCount() > 0 && TCustomConnection::GetDataSet(DataSetCount() - 1) == ds) UnRegisterClient(ds);
  }
}

void TMySQLDatabase::CloseDatabase() {
  // Stops at 0 because DoDisconnect zeroes the count before the datasets hand back their uses.
  // With three open datasets the count goes to 0 first, and their three calls leave it there
  // instead of at -3.
  if (FRefCount > 0) --FRefCount;
  // Example without KeepConnection: two uses go 2 to 1 and nothing happens, then 1 to 0 and the
  // connection closes. During a disconnect FDisconnecting holds this back.
  if (FRefCount == 0 && !FKeepConnection && !FDisconnecting) Close();
}

void TMySQLDatabase::SetHandle(TNativeConnect* Value) {
  // Lets the current handle go by the normal path, which closes it or merely drops it depending on
  // where it came from.
  if (Connected()) Close();
  if (Value == nullptr) return;
  InitEngine();
  FHandle = Value;
  FHandle->SetDatasetOptions(FDatasetOptions);
  // Tells DoDisconnect not to close the handle and DetachReconnect not to touch its callback. No
  // reconnect callback is installed and DoSetNames is not run here: the session stays as its owner
  // set it up.
  FAcquiredHandle = true;
}

void TMySQLDatabase::Reconnect() {
  CheckActive();
  // Works on the existing handle; FHandle and the attached datasets stay in place.
  Check(Engine(), Engine()->Reconnect(FHandle));
}

void TMySQLDatabase::CheckActive() const {
  if (FHandle == nullptr) DatabaseError(SDatabaseClosed);
}

// Setters call this before storing anything, so a refusal at run time leaves the old value in both
// the field and Params.
void TMySQLDatabase::CheckInactive() {
  if (FHandle == nullptr) return;
  if (ComponentState().Contains(csDesigning))
    Close();
  else
    DatabaseError(SDatabaseOpen, this);
}

// ---- settings -------------------------------------------------------------------------------

void TMySQLDatabase::ParamsChanging() { CheckInactive(); }

// The write itself triggers ParamsChanging. The mirroring goes one way: editing Params does not
// change the typed fields.
void TMySQLDatabase::SetParamValue(const char* Key, const String& Value) { FParams->SetValues(Key, Value); }

void TMySQLDatabase::SetDatabaseName(const String& Value) {
  // While a form is loading, the value is written even when it equals the field, so the Params
  // line is set in any case.
  if (!Reading()) {
    if (Value == FDatabaseName) return;
    CheckInactive();
  }
  FDatabaseName = Value;
  SetParamValue(KeyDatabaseName, Value);
}

void TMySQLDatabase::SetUserName(const String& Value) {
  if (Value == FUserName) return;
  CheckInactive();
  FUserName = Value;
  SetParamValue(KeyUser, Value);
}

// The password is held twice, in the field and in the PWD line of Params; code that must keep it
// out of a stream has to deal with both (see WriteState).
void TMySQLDatabase::SetUserPassword(const String& Value) {
  if (Value == FUserPassword) return;
  CheckInactive();
  FUserPassword = Value;
  SetParamValue(KeyPassword, Value);
}

void TMySQLDatabase::SetHost(const String& Value) {
  if (Value == FHost) return;
  CheckInactive();
  FHost = Value;
  SetParamValue(KeyHost, Value);
}

void TMySQLDatabase::SetServerPort(Cardinal Value) {
  // Matters here because the constructor already set 3306: a streamed 3306 would otherwise return
  // early and leave the Params line as it was.
  if (!Reading()) {
    if (Value == FPort) return;
    CheckInactive();
  }
  FPort = Value;
  SetParamValue(KeyPort, std::to_string(Value));
}

void TMySQLDatabase::SetTimeOut(Cardinal Value) {
  if (!Reading()) {
    if (Value == FTimeOut) return;
    CheckInactive();
  }
  FTimeOut = Value;
  SetParamValue(KeyTimeOut, std::to_string(Value));
}

void TMySQLDatabase::SetMaxAllowedPacketSize(Cardinal Value) {
  if (Value == FMaxAllowedPackedSize) return;
  CheckInactive();
  FMaxAllowedPackedSize = Value;
  SetParamValue(KeyMaxAllowedPacked, std::to_string(Value));
}

// Read when a dataset hands back its use, so switching it off does not close a connection that is
// already idle.
void TMySQLDatabase::SetKeepConnection(bool Value) { FKeepConnection = Value; }

void TMySQLDatabase::SetParams(const TStrings* Value) {
  CheckInactive();
  // Replaces the whole list without updating fields such as FHost or FPort. The next connect uses
  // the list.
  FParams->Assign(Value);
}

void TMySQLDatabase::SetReadOnly(bool Value) {
  // There is no test for an equal value, so even setting the same value raises on an open
  // connection at run time.
  CheckInactive();
  FReadOnly = Value;
}

void TMySQLDatabase::SetConnectionCharacterSet(const String& Value) {
  if (Value == FConnectionCharacterSet) return;
  FConnectionCharacterSet = Value;
  // A collation belongs to one character set, so the old one cannot stay. Callers that set both
  // must set the character set first.
  FConnectionCollation.clear();
  if (FHandle == nullptr) return;
  // Allowed while connected, unlike the server and login settings: the engine gets the value for
  // later connections, the handle for this one, and DoSetNames applies it to the session.
  Engine()->SetConnectionCharacterSet(Value);
  FHandle->SetConnectionCharacterSet(Value);
  DoSetNames();
}

void TMySQLDatabase::SetConnectionCollation(const String& Value) {
  if (Value == FConnectionCollation) return;
  FConnectionCollation = Value;
  if (FHandle == nullptr) return;
  Engine()->SetConnectionCollation(Value);
  FHandle->SetConnectionCollation(Value);
  DoSetNames();
}

void TMySQLDatabase::SetDatasetOptions(TMySQLDbDatasetOptions Value) {
  if (Value == FDatasetOptions) return;
  FDatasetOptions = Value;
  // When closed, the field alone is enough, because DoConnect and SetHandle pass it to the new
  // handle.
  if (FHandle != nullptr) FHandle->SetDatasetOptions(Value);
}

// ---- state of the open connection -----------------------------------------------------------

TConvertChar TMySQLDatabase::GetCharSet() const {
  return FHandle == nullptr ? TConvertChar{} : FHandle->GetCharSet();
}

bool TMySQLDatabase::GetUtf8Used() const { return FHandle != nullptr && FHandle->GetUtf8Used(); }

bool TMySQLDatabase::GetIsSSLUsed() const {
  // An existing connection object may have no client handle inside, so both levels are tested
  // before the question is passed on.
  return FHandle != nullptr && FHandle->Handle() != nullptr && FHandle->Handle()->GetIsSSLUsed();
}

Word TMySQLDatabase::GetWarningsCount() const {
  // Raises when disconnected, unlike the getters above, which answer with a default.
  CheckActive();
  return FHandle->GetWarningsCount();
}

Int64 TMySQLDatabase::GetLastInsertID() {
  CheckActive();
  Int64 id = 0;
  Engine()->GetLastInsertID(FHandle, id);
  return id;
}

Integer TMySQLDatabase::GetIntServerVersion() const { return FHandle == nullptr ? -1 : FHandle->ServerVersion(); }

// ---- transactions ---------------------------------------------------------------------------

void TMySQLDatabase::StartTransaction() {
  CheckActive();
  hDBIXact xact = nullptr;
  // The cast relies on both enums having the same order. The transaction handle is not kept,
  // because EndTransaction names the transaction by its connection alone.
  Check(Engine(), Engine()->BeginTran(FHandle, static_cast<eXILType>(FTransIsolation), xact));
}

// Does not test for a connection itself; Commit and Rollback call CheckActive first so that a
// closed database gives the clearer error.
void TMySQLDatabase::EndTransaction(eXEnd Kind) { Check(Engine(), Engine()->EndTran(FHandle, nullptr, Kind)); }

void TMySQLDatabase::Commit() {
  CheckActive();
  EndTransaction(xendCOMMIT);
}

void TMySQLDatabase::Rollback() {
  CheckActive();
  EndTransaction(xendABORT);
}

void TMySQLDatabase::ApplyUpdates(const std::vector<TMySQLDataSet*>& DataSets) {
  // All of them first: a refusal half-way would leave the edits already
  // posted rolled back on the server and gone from their datasets.
  for (TMySQLDataSet* d : DataSets)
    if (d == nullptr || d->Database() != this)
      DatabaseErrorFmt(SUpdateWrongDB, nullptr, d != nullptr ? d->Name() : String(), Name());
  // Stands outside the try: if the start fails there is nothing to roll back.
  StartTransaction();
  try {
    for (TMySQLDataSet* d : DataSets) d->ApplyUpdates();
    // Inside the try, so a failed commit is rolled back as well.
    Commit();
  } catch (...) {
    // The failure that stopped the work is the one reported.
    try {
      Rollback();
    } catch (...) {
    }
    throw;
  }
  // Only after the commit, so that a failure above leaves the pending edits in the datasets for
  // another attempt. An error here no longer undoes anything on the server.
  for (TMySQLDataSet* d : DataSets) d->CommitUpdates();
}

bool TMySQLDatabase::GetInTransaction() {
  if (FHandle == nullptr) return false;
  XInfo info;
  // A refused inquiry also reads as no transaction.
  return Engine()->GetTranInfo(FHandle, nullptr, &info) == DBIERR_NONE && info.exState == xsACTIVE;
}

// ---- copying --------------------------------------------------------------------------------

void TMySQLDatabase::AssignTo(TPersistent* Dest) const {
  auto* db = dynamic_cast<TMySQLDatabase*>(Dest);
  if (db == nullptr) throw Exception(SNotADatabase);
  // Cannot bounce back here: this is a TMySQLDatabase, so the cast in Assign succeeds and its
  // fallback to the base class is not taken.
  db->Assign(this);
}

void TMySQLDatabase::Assign(const TPersistent* Source) {
  const auto* source = dynamic_cast<const TMySQLDatabase*>(Source);
  if (source == nullptr) {
    TCustomConnection::Assign(Source);
    return;
  }
  // Assigning to itself would otherwise disconnect the database for nothing.
  if (source == this) return;
  // The source is disconnected for the copy and connected again afterwards;
  // every database is in DBList, which gives it as the object it is.
  TMySQLDatabase* live = nullptr;
  for (TMySQLDatabase* d : DBList().Snapshot())
    if (d == source) live = d;
  // Read before the Close below, which would make it false.
  const bool wasConnected = source->Connected();
  if (live != nullptr) live->Close();
  // The setters used by CopyFrom refuse changes on an open connection at run time. This database
  // stays closed afterwards; only the source is reopened.
  Close();
  CopyFrom(*source);
  if (live != nullptr && wasConnected) live->Open();
}

// Goes through the setters so that Params is mirrored along the way, and expects Assign to have
// closed this database.
void TMySQLDatabase::CopyFrom(const TMySQLDatabase& S) {
  SetDatabaseName(S.DatabaseName());
  SetDesignOptions(S.DesignOptions());
  SetUserName(S.UserName());
  SetUserPassword(S.UserPassword());
  SetServerPort(S.Port());
  SetHost(S.Host());
  SetMaxAllowedPacketSize(S.MaxAllowedPackedSize());
  SetConnectOptions(S.ConnectOptions());
  SetKeepConnection(S.KeepConnection());
  SetTimeOut(S.ConnectionTimeout());
  // Has to come before the collation, which this setter clears.
  SetConnectionCharacterSet(S.ConnectionCharacterSet());
  SetConnectionCollation(S.ConnectionCollation());
  SetExclusive(S.Exclusive());
  SetHandleShared(S.HandleShared());
  SetLoginPrompt(S.LoginPrompt());
  // Comes after the mirrored settings, so the source's list has the last word and lines without a
  // property of their own are copied too.
  SetParams(S.Params());
  SetReadOnly(S.ReadOnly());
  SetTransIsolation(S.TransIsolation());
  SetMultiThreaded(S.MultiThreaded());
  SetSSLProperties(S.SSLProperties());
  SetDatasetOptions(S.DatasetOptions());
  AfterConnect = S.AfterConnect;
  AfterDisconnect = S.AfterDisconnect;
  BeforeConnect = S.BeforeConnect;
  BeforeDisconnect = S.BeforeDisconnect;
  OnLogin = S.OnLogin;
  OnConnectionFailure = S.OnConnectionFailure;
  OnReconnect = S.OnReconnect;
}

// ---- streaming ------------------------------------------------------------------------------

bool TMySQLDatabase::GetStoreConnected() const {
  // Reports the live state, so the same component may be streamed with or without Connected
  // depending on when it is written.
  return Connected() && FDesignOptions.Contains(ddoStoreConnected);
}

TStrings* TMySQLDatabase::StreamedParams() { return FWriteParams ? FWriteParams.get() : FParams.get(); }

void TMySQLDatabase::WriteState(TWriter* Writer) {
  // The writer sees a copy without the password line; the live list is
  // never touched, so a connected component is written as it stands.
  FWriteParams = std::make_unique<TStringList>();
  FWriteParams->Assign(FParams.get());
  // The UserPassword property has the same condition in its registration. Both are needed:
  // dropping only one would still write the password through the other.
  if (!GetStorePassword()) {
    const Integer i = FWriteParams->IndexOfName(KeyPassword);
    if (i >= 0) FWriteParams->Delete(i);
  }
  // Drops the copy even when the writer throws; otherwise StreamedParams would keep returning it
  // in place of the live list.
  struct TDrop {
    std::unique_ptr<TStringList>& P;
    ~TDrop() { P.reset(); }
  } drop{FWriteParams};
  TCustomConnection::WriteState(Writer);
}

namespace {

// The lambda runs during static initialization, and its result serves only to get it run. The
// names given below are what streamed forms contain, so renaming one breaks reading forms already
// saved.
const bool Registered = [] {
  auto ssl = RegisterPersistentClass<TSSLProperties>("TPersistent");
  ssl.StringProp("SSLKey", [](const TSSLProperties& p) { return p.SSLKey(); },
                 [](TSSLProperties& p, const String& v) { p.SetSSLKey(v); });
  ssl.StringProp("SSLCert", [](const TSSLProperties& p) { return p.SSLCert(); },
                 [](TSSLProperties& p, const String& v) { p.SetSSLCert(v); });
  ssl.StringProp("SSLCACert", [](const TSSLProperties& p) { return p.SSLCACert(); },
                 [](TSSLProperties& p, const String& v) { p.SetSSLCACert(v); });
  ssl.StringProp("SSLLibName", [](const TSSLProperties& p) { return p.SSLLibName(); },
                 [](TSSLProperties& p, const String& v) { p.SetSSLLibName(v); });
  ssl.StringProp("SSLCryptoLibName", [](const TSSLProperties& p) { return p.SSLCryptoLibName(); },
                 [](TSSLProperties& p, const String& v) { p.SetSSLCryptoLibName(v); });
  ssl.StringProp("SSLCipherList", [](const TSSLProperties& p) { return p.SSLCipherList(); },
                 [](TSSLProperties& p, const String& v) { p.SetSSLCipherList(v); });
  ssl.EnumProp<TTLSVersion>("TLSVersion", {"tlsAuto", "tls1", "tls1_1", "tls1_2"},
                            [](const TSSLProperties& p) { return p.TLSVersion(); },
                            [](TSSLProperties& p, TTLSVersion v) { p.SetTLSVersion(v); })
      .Default(tlsAuto);

  // The defaults below repeat the values set by the constructor. Change both together: a value
  // left out of a stream as default is restored by the constructor alone.
  auto r = RegisterClass<TMySQLDatabase>("TCustomConnection");
  r.BooleanProp("Connected", [](const TMySQLDatabase& d) { return d.Connected(); },
                [](TMySQLDatabase& d, bool v) { d.SetConnected(v); })
      .Default(false)
      .Stored([](const TMySQLDatabase& d) { return d.GetStoreConnected(); });
  r.StringProp("DatabaseName", [](const TMySQLDatabase& d) { return d.DatabaseName(); },
               [](TMySQLDatabase& d, const String& v) { d.SetDatabaseName(v); });
  // The names stand in the order of TMySQLDBDesignOption, to whose ordinals they correspond.
  r.SetProp<TMySQLDBDesignOption>(
       "DesignOptions", {"ddoStoreConnected", "ddoStorePassword"},
       [](const TMySQLDatabase& d) { return d.DesignOptions(); },
       [](TMySQLDatabase& d, TMySQLDBDesignOptions v) { d.SetDesignOptions(v); })
      .Default(TMySQLDBDesignOptions{ddoStoreConnected});
  r.StringProp("UserName", [](const TMySQLDatabase& d) { return d.UserName(); },
               [](TMySQLDatabase& d, const String& v) { d.SetUserName(v); });
  r.StringProp("UserPassword", [](const TMySQLDatabase& d) { return d.UserPassword(); },
               [](TMySQLDatabase& d, const String& v) { d.SetUserPassword(v); })
      .Stored([](const TMySQLDatabase& d) { return d.GetStorePassword(); });
  // The range keeps the cast to Cardinal exact: -1 would otherwise turn into 4294967295.
  r.IntegerProp("Port", [](const TMySQLDatabase& d) { return static_cast<Int64>(d.Port()); },
                [](TMySQLDatabase& d, Int64 v) { d.SetServerPort(static_cast<Cardinal>(v)); })
      .Range(0, UINT32_MAX)
      .Default(3306);
  r.StringProp("Host", [](const TMySQLDatabase& d) { return d.Host(); },
               [](TMySQLDatabase& d, const String& v) { d.SetHost(v); });
  r.IntegerProp("MaxAllowedPackedSize",
                [](const TMySQLDatabase& d) { return static_cast<Int64>(d.MaxAllowedPackedSize()); },
                [](TMySQLDatabase& d, Int64 v) { d.SetMaxAllowedPacketSize(static_cast<Cardinal>(v)); })
      .Range(0, UINT32_MAX)
      .Default(16);
  r.SetProp<TConnectOption>(
      "ConnectOptions",
      {"coCompress", "coFoundRows", "coIgnoreSpaces", "coInteractive", "coNoSchema", "coODBC", "coSSL",
       "coLocalFiles"},
      [](const TMySQLDatabase& d) { return d.ConnectOptions(); },
      [](TMySQLDatabase& d, TConnectOptions v) { d.SetConnectOptions(v); });
  r.BooleanProp("KeepConnection", [](const TMySQLDatabase& d) { return d.KeepConnection(); },
                [](TMySQLDatabase& d, bool v) { d.SetKeepConnection(v); })
      .Default(true);
  r.IntegerProp("ConnectionTimeout",
                [](const TMySQLDatabase& d) { return static_cast<Int64>(d.ConnectionTimeout()); },
                [](TMySQLDatabase& d, Int64 v) { d.SetTimeOut(static_cast<Cardinal>(v)); })
      .Range(0, UINT32_MAX)
      .Default(30);
  // Registered ahead of the collation; applied in the opposite order, this setter would clear the
  // collation just read.
  r.StringProp("ConnectionCharacterSet", [](const TMySQLDatabase& d) { return d.ConnectionCharacterSet(); },
               [](TMySQLDatabase& d, const String& v) { d.SetConnectionCharacterSet(v); });
  r.StringProp("ConnectionCollation", [](const TMySQLDatabase& d) { return d.ConnectionCollation(); },
               [](TMySQLDatabase& d, const String& v) { d.SetConnectionCollation(v); });
  r.BooleanProp("Exclusive", [](const TMySQLDatabase& d) { return d.Exclusive(); },
                [](TMySQLDatabase& d, bool v) { d.SetExclusive(v); })
      .Default(false);
  r.BooleanProp("HandleShared", [](const TMySQLDatabase& d) { return d.HandleShared(); },
                [](TMySQLDatabase& d, bool v) { d.SetHandleShared(v); })
      .Default(false);
  // Has no setter: the streamer works on the list it is given, which is the filtered copy during
  // WriteState and the live Params otherwise.
  r.StringsProp("Params", [](TMySQLDatabase& d) { return d.StreamedParams(); });
  r.BooleanProp("ReadOnly", [](const TMySQLDatabase& d) { return d.ReadOnly(); },
                [](TMySQLDatabase& d, bool v) { d.SetReadOnly(v); })
      .Default(false);
  r.EnumProp<TTransIsolation>(
       "TransIsolation", {"tiDirtyRead", "tiReadCommitted", "tiRepeatableRead"},
       [](const TMySQLDatabase& d) { return d.TransIsolation(); },
       [](TMySQLDatabase& d, TTransIsolation v) { d.SetTransIsolation(v); })
      .Default(tiReadCommitted);
  r.BooleanProp("MultiThreaded", [](const TMySQLDatabase& d) { return d.MultiThreaded(); },
                [](TMySQLDatabase& d, bool v) { d.SetMultiThreaded(v); })
      .Default(false);
  // Exposes the owned object itself, so its properties, registered above, are read into it in
  // place and the object is not replaced.
  r.PersistentProp("SSLProperties", [](TMySQLDatabase& d) -> TPersistent* { return d.SSLProperties(); });
  r.SetProp<TMySQLDbDatasetOption>(
       "DatasetOptions", {"mdsoZeroDateAsNull", "mdsoFTStringAsVarchar", "mdsoCaseInsensitiveLocalSort"},
       [](const TMySQLDatabase& d) { return d.DatasetOptions(); },
       [](TMySQLDatabase& d, TMySQLDbDatasetOptions v) { d.SetDatasetOptions(v); })
      .Default(TMySQLDbDatasetOptions{});
  return true;
}();

}  // namespace

}  // namespace tarn
