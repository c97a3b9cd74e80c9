// The connection handle: parameters, client set-up and connect, server
// information, direct statements, character sets, transactions, and the
// cursors made on the connection.
#include "engine/TarnAccess_Connect.h"

#include <algorithm>

#include "client/TarnExceptions.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "client/uWyreSSL.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "hook/TarnMonitorHook.h"

namespace tarn {

namespace {

constexpr Integer kDefaultPort = 3306;
constexpr Integer kDefaultTimeOut = 30;
constexpr Integer kDefaultPacketMegabytes = 16;
constexpr Integer kMaxPacketMegabytes = 1024;  // the largest packet the server allows: 1 GiB
constexpr char kLoopbackHost[] = "127.0.0.1";

// The client of a handle that has none yet cannot answer: the caller holds a
// handle the engine never handed out connected.
[[noreturn]] void NoClient() { throw EMySQLException::Status(DBIERR_INVALIDHNDL); }

// UTF-8 mode wins over the client's own codec. Callers dereference FHandle to get here, so each
// needs a client first.
const TTextCodec& WireCodec(const TMysqlClient& C) {
  return C.GetUtf8Used() ? TTextCodec::Utf8() : C.GetCodec();
}

}  // namespace

// Compression and SSL leave here twice, as bits for the login and as booleans that GetConnection
// passes to the client's own setters. With coSSL and coFoundRows set, the table adds 0x800 | 0x2 =
// 0x802, and Compress stays false.
TClientFlagsSetup ClientFlagsForOptions(TConnectOptions Options) {
  struct Row {
    TConnectOption Option;
    Cardinal Flag;
  };
  // An option without a row here has no effect on the flags, so a new option that maps to a flag
  // needs its row.
  static constexpr Row kRows[] = {
      {coSSL, 0x800},         {coCompress, 0x20}, {coFoundRows, 0x2}, {coIgnoreSpaces, 0x100},
      {coInteractive, 0x400}, {coNoSchema, 0x10}, {coODBC, 0x40},     {coLocalFiles, 0x80},
  };
  TClientFlagsSetup R;
  for (const Row& r : kRows)
    if (Options.Contains(r.Option)) R.ClientFlag |= r.Flag;
  // Added whatever the options say: one text may hold several statements, and one call may bring
  // back several results.
  R.ClientFlag |= CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  R.Compress = Options.Contains(coCompress);
  R.UseSSL = Options.Contains(coSSL);
  return R;
}

// ---- construction and connection -------------------------------------------------------

TNativeConnect::TNativeConnect(TConnectOptions ConnOptions)
    : FOptions(ConnOptions),
      FSSLProperties(std::make_unique<TSSLProperties>()),
      Tables(std::make_unique<TContainer>()) {}

TNativeConnect::~TNativeConnect() {
  // A destructor is noexcept by default, so an exception leaving this block would end the program.
  try {
    // The table cursors go first: their second connections are killed
    // through the main client, which must still be there.
    Tables.reset();
    // The loop walks a copy and the member is emptied first, so an UnregisterCursor call made
    // while a cursor detaches cannot disturb the iteration. The client is closed only after the
    // cursors have let go of it.
    const std::vector<TNativeDataSet*> rest = FCursors;
    FCursors.clear();
    for (TNativeDataSet* c : rest) c->DetachConnection();
    InternalDisconnect();
  } catch (...) {
  }
}

// Fills DBOptions and connects nothing. GetConnection reads these values each time it makes a
// client, so they must be in place before InternalConnect. A null Params reads as every key being
// empty, which leaves the defaults for host, port, time-out and packet size.
void TNativeConnect::ProcessDBParams(const TStrings* Params) {
  auto value = [Params](const char* Key) -> String {
    return Params != nullptr ? Params->Values(Key) : String();
  };
  DBOptions.User = value("UID");
  DBOptions.Password = value("PWD");
  DBOptions.DatabaseName = value("DatabaseName");
  DBOptions.Port = static_cast<Cardinal>(StrToIntDef(value("Port"), kDefaultPort));
  DBOptions.Host = value("Host");
  if (DBOptions.Host.empty()) DBOptions.Host = kLoopbackHost;
  DBOptions.TimeOut = static_cast<Cardinal>(StrToIntDef(value("TIMEOUT"), kDefaultTimeOut));
  Integer mb = StrToIntDef(value("MaxAllowedPackedSize"), kDefaultPacketMegabytes);
  // Values that do not fit the 32-bit byte count fall back to the default.
  if (mb < 1 || mb > kMaxPacketMegabytes) mb = kDefaultPacketMegabytes;
  // Megabytes to bytes: 16 becomes 16,777,216, and the upper limit of 1024 becomes 1,073,741,824,
  // which still fits 32 bits. A value of 4096 would have wrapped to 0, hence the range check
  // before the shift.
  DBOptions.MaxAllowedPacketSize = static_cast<Cardinal>(mb) << 20;
}

// Does nothing once logged in, so methods that need a session call it freely. FLoggin is set only
// after CheckResult has passed; a refused login therefore leaves it false and ends in an
// exception.
void TNativeConnect::InternalConnect() {
  if (FLoggin) return;
  // GetConnection hands back a client even when the login was refused. It is stored all the same,
  // because GetErrorCode and GetErrorText read the failure from FHandle.
  if (!FHandle) FHandle = GetConnection();
  // The callback must run with FHandle already set: that is how GetConnection knows to make a copy
  // of the main session and not a first connection. It holds a bare this, which is sound as long
  // as the client does not outlive this handle.
  FHandle->SetCopyConnection([this] { return GetConnection(); });
  // The monitor is told before CheckResult can throw, so a failed attempt is reported too, with
  // false.
  if (TTarnMonitorHook* hook = MonitorHook()) hook->DBConnect(this, GetErrorCode() == 0);
  CheckResult();
  FLoggin = true;
  FServerVersion = MySQLVersionToInt(FHandle->GetServerVersion());
}

std::unique_ptr<TMysqlClient> TNativeConnect::GetConnection() {
  // Called with a main client present, this makes a fetch-on-demand copy:
  // it works in the main client's current database, not the configured one.
  TMysqlClient* main = FHandle.get();
  // All settings go in before Connect, since the login uses them. A refused login is not thrown
  // here: the client comes back with its error inside, for the caller to look up.
  auto C = std::make_unique<TMysqlClient>();
  C->SetConnectTimeout(DBOptions.TimeOut);
  C->SetMaxAllowedPackedSize(DBOptions.MaxAllowedPacketSize);
  C->SetMultiThreaded(FMultiThreaded);
  const TClientFlagsSetup flags = ClientFlagsForOptions(FOptions);
  C->SetUseSSL(flags.UseSSL);
  C->Setsslkey(FSSLProperties->SSLKey());
  C->Setsslcert(FSSLProperties->SSLCert());
  C->Setsslca(FSSLProperties->SSLCACert());
  C->SetSSLCipherList(FSSLProperties->SSLCipherList());
  C->SetTLSVersion(FSSLProperties->TLSVersion());
  C->SetConnectionCharacterSet(FConnectionCharacterSet);
  C->SetConnectionCollation(FConnectionCollation);
  C->setfcompress(flags.Compress);
  C->SetMultiResults(true);
  // The TLS libraries are loaded only when SSL is asked for, and before Connect, which needs them
  // for the handshake.
  if (C->GetUseSSL()) LoadOpenSSLLibs(FSSLProperties->SSLLibName(), FSSLProperties->SSLCryptoLibName());
  const String db = main != nullptr ? main->CurrentSchema() : DBOptions.DatabaseName;
  const bool connected = C->Connect(DBOptions.Host, DBOptions.User, DBOptions.Password, db,
                                    DBOptions.Port, String(), true, flags.ClientFlag);
  // After a refused connect SET NAMES would only make the client try the
  // login once more.
  if (connected) {
    C->DoSetNames();
    if (main != nullptr) {
      // The copy reads under the main session's variables (time zone, mode).
      if (!C->ApplyProgramVariables(main->ProgramVariables())) {
        // The number and text are read from the copy while it still exists; the throw then
        // destroys it. A copy that could not take over the variables is never returned, as it
        // might read values differently from the main session.
        const String text = C->GetLastError();
        throw EMySQLException::Native(C->GetLastErrorNo(), text, text);
      }
      // Rows fetched through the copy must decode exactly as those of the main session, so its
      // text settings are taken over and not worked out again.
      C->SetUtf8Used(main->GetUtf8Used());
      C->SetResultCharBytes(main->GetResultCharBytes());
      C->SetCodec(main->GetCodec());
    }
  }
  return C;
}

// May be called repeatedly: a missing client is simply skipped, and the monitor hears of a
// disconnect only if a login had succeeded. The client is gone and FLoggin is false by the time
// the hook runs, so the hook cannot use the session any more.
void TNativeConnect::InternalDisconnect() {
  FHandle.reset();
  if (FLoggin) {
    FLoggin = false;
    if (TTarnMonitorHook* hook = MonitorHook()) hook->DBDisconnect(this);
  }
}

// Turns the client's last error into an exception. Without a client the error code reads as 0 and
// this passes silently, which is why methods that need a client test for it themselves.
void TNativeConnect::CheckResult() {
  const Cardinal no = GetErrorCode();
  if (no != 0) {
    const String text = GetErrorText();
    throw EMySQLException::Native(no, text, text);
  }
}

Cardinal TNativeConnect::GetErrorCode() const { return FHandle ? FHandle->GetLastErrorNo() : 0; }

String TNativeConnect::GetErrorText() const { return FHandle ? FHandle->GetLastError() : String(); }

bool TNativeConnect::NoBackslashEscapes() const {
  return FHandle && FHandle->GetNoBackslashEscapes();
}

// Ask for the writer anew for each statement. CheckSession runs on every call here, and a kept
// reference would skip it.
const TLiteralWriter& TNativeConnect::Literals() {
  if (!FHandle) NoClient();
  const TLiteralWriter& w = FHandle->Literals();
  w.CheckSession();
  return w;
}

// ---- statements of the handle's own -----------------------------------------------------

std::unique_ptr<TMysqlResult> TNativeConnect::StoredQuery(const String& SQL, bool& Ok, bool Own) {
  // A failed statement does not throw: Ok stays false and the caller decides, usually through
  // CheckResult. The caller owns the result and must also expect a null one. The own-statement
  // mark has to be set before the statement runs.
  if (!FHandle) NoClient();
  Ok = false;
  if (Own) FHandle->MarkOwnStatement();
  return FHandle->RunStatement(SQL, Ok);
}

bool TNativeConnect::RunAndDiscard(const String& SQL, bool Own) {
  if (!FHandle) NoClient();
  bool ok = false;
  if (Own) FHandle->MarkOwnStatement();
  // The returned result is a temporary and is freed at the end of this line. Errors and affected
  // rows are read from the client afterwards.
  FHandle->RunStatement(SQL, ok);
  return ok;
}

// Reads the first row only. A missing row and a null value both give an empty string, so a caller
// that must tell them apart checks the record count first. Column has to be a valid index already.
String TNativeConnect::CellText(const TMysqlResult& R, Integer Column) const {
  uint8_t** row = nullptr;
  if (!R.RealCurrentRow(row, 0) || row == nullptr) return String();
  const uint8_t* v = R.FieldValue(row, Column);
  if (v == nullptr) return String();
  return TConverter::GetAnsiString(v, true, WireCodec(*FHandle));
}

// Expects rows of name and value, and finds the row by exact name. Only the server's name is
// lowered, so Name must be given in lower case or it never matches. An unknown name gives an empty
// string, while a refused statement throws.
String TNativeConnect::VariableValue(const String& SQL, const String& Name) {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery(SQL, ok);
  if (!ok) CheckResult();
  if (!r || r->fFieldsCount < 2) return String();
  const TTextCodec& codec = WireCodec(*FHandle);
  for (Int64 i = 0; i < r->RecordCount(); ++i) {
    uint8_t** row = nullptr;
    if (!r->RealCurrentRow(row, i) || row == nullptr) break;
    const String name = TConverter::GetAnsiString(r->FieldValue(row, 0), true, codec);
    if (LowerCase(name) == Name) return TConverter::GetAnsiString(r->FieldValue(row, 1), true, codec);
  }
  return String();
}

// Appends to List without clearing it; the callers do that. A statement that succeeds without a
// result adds nothing.
void TNativeConnect::FillFirstColumn(const String& SQL, TStrings* List) {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery(SQL, ok);
  if (!ok) CheckResult();
  if (!r || r->fFieldsCount < 1) return;
  const TTextCodec& codec = WireCodec(*FHandle);
  for (Int64 i = 0; i < r->RecordCount(); ++i) {
    uint8_t** row = nullptr;
    if (!r->RealCurrentRow(row, i) || row == nullptr) break;
    List->Add(TConverter::GetAnsiString(r->FieldValue(row, 0), true, codec));
  }
}

// ---- server information and commands ----------------------------------------------------

String TNativeConnect::GetServerInfo() const {
  if (!FHandle) NoClient();
  const TMySQLVersion& v = FHandle->GetServerVersion();
  return Format("%d.%d.%d", v.Maj, v.Minor, v.Patch);
}

String TNativeConnect::GetHostInfo() const {
  if (!FHandle) NoClient();
  return FHandle->GetInfo();
}

Cardinal TNativeConnect::GetProtoInfo() const {
  if (!FHandle) NoClient();
  return FHandle->GetProtocol_version();
}

String TNativeConnect::GetServerStat() {
  if (!FHandle) NoClient();
  return FHandle->stat();
}

Int64 TNativeConnect::GetDatabaseSize() {
  if (!FHandle) NoClient();
  // Three outcomes besides an exception for a refused statement: -1 when no row or column came
  // back, 0 for an empty value, and otherwise the sum in bytes.
  bool ok = true;
  const String sql =
      "SELECT sum(data_length + index_length) FROM information_schema.TABLES WHERE table_schema = " +
      Literals().Text(FHandle->GetDb(), lpColumn);
  const String value = SelectStringDirect(sql, ok, 0);
  if (!ok) return -1;
  // A database without tables sums to NULL.
  if (value.empty()) return 0;
  return StrToInt64(value);
}

Int64 TNativeConnect::GetLastInsertID() {
  // LAST_INSERT_ID() belongs to the session, so it must be asked on this connection and not on a
  // copy. A missing row or a value that is no number gives -1.
  InternalConnect();
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery("SELECT LAST_INSERT_ID()", ok);
  if (!ok) CheckResult();
  if (!r || r->RecordCount() == 0 || r->fFieldsCount < 1) return -1;
  return StrToInt64Def(CellText(*r, 0), -1);
}

Word TNativeConnect::GetWarningsCount() const {
  return FHandle ? static_cast<Word>(FHandle->GetWarningCount()) : 0;
}

void TNativeConnect::SelectDB(const String& Name) {
  if (!FHandle) NoClient();
  // The outcome is taken from the client's error state. Fetch-on-demand copies made later start in
  // the main client's current schema, so they follow a change made here.
  FHandle->SelectDb(Name);
  CheckResult();
}

void TNativeConnect::Kill(Integer ProcessId) {
  if (!FHandle) NoClient();
  FHandle->Kill(ProcessId);
  CheckResult();
}

// An ordinary failure is the return value 0, not an exception; only a lost transaction goes on to
// CheckResult. Reconnect keeps the same rule.
Integer TNativeConnect::Ping() {
  if (!FHandle) NoClient();
  const bool ok = FHandle->Ping();
  // A lost transaction is no answer to keep quiet about.
  if (FHandle->GetTransactionLost()) CheckResult();
  return ok ? 1 : 0;
}

Integer TNativeConnect::Shutdown() {
  if (!FHandle) NoClient();
  return FHandle->Shutdown() ? 1 : 0;
}

bool TNativeConnect::Reconnect() {
  if (!FHandle) NoClient();
  const bool ok = FHandle->Reconnect();
  if (FHandle->GetTransactionLost()) CheckResult();
  return ok;
}

bool TNativeConnect::ChangeUser(const String& User, const String& Password,
                                const String& Database) {
  // An empty or blank name is refused before anything else, even without a client. After that,
  // failure is reported by the return value. The three texts are encoded with the codec of the
  // session as it is before the change.
  if (Trim(User).empty()) throw Exception("New user name can't be empty.");
  if (!FHandle) return false;
  const TTextCodec& codec = WireCodec(*FHandle);
  return FHandle->ChangeUser(codec.Encode(User), codec.Encode(Password), codec.Encode(Database));
}

// These three report what the client holds, not DBOptions, and are empty without a client.
String TNativeConnect::SessionUser() const { return FHandle ? FHandle->GetUser() : String(); }
String TNativeConnect::SessionPassword() const { return FHandle ? FHandle->GetPasswd() : String(); }
String TNativeConnect::SessionDatabase() const { return FHandle ? FHandle->GetDb() : String(); }

void TNativeConnect::SetOnReconnect(std::function<void()> Event) {
  // The event goes straight to the client and is not kept here. It must be set once a client
  // exists, and again for a new client after a disconnect.
  if (FHandle) FHandle->SetOnReconnect(std::move(Event));
}

void TNativeConnect::DoSetNames() {
  if (FHandle) FHandle->DoSetNames();
}

void TNativeConnect::QExecDirect(DBIQryLang, const String& SQL, hDBICur*, Int64& AffectedRows) {
  // A handle that is not connected does nothing; the engine never hands one out.
  if (!FLoggin || !FHandle) return;
  // The monitor learns of the outcome before CheckResult can throw. AffectedRows is written only
  // on success, so after a failure the caller's variable is unchanged.
  const bool ok = RunAndDiscard(SQL, false);
  if (TTarnMonitorHook* hook = MonitorHook()) hook->SQLExecute(this, SQL, ok);
  if (ok) AffectedRows = FHandle->GetAffectedRows();
  CheckResult();
}

String TNativeConnect::SelectStringDirect(const String& SQL, bool& Ok, Integer FieldNo) {
  // FieldNo counts from 0. A negative one is refused before the statement is sent, but one past
  // the end is found only afterwards: 3 in a result of two columns resolves to -1, and SelectCell
  // then clears Ok.
  if (FieldNo < 0) {
    Ok = false;
    return String();
  }
  return SelectCell(SQL, Ok,
                    [FieldNo](const TMysqlResult& R) { return FieldNo < R.fFieldsCount ? FieldNo : -1; });
}

String TNativeConnect::SelectStringDirect(const String& SQL, bool& Ok, const String& FieldName) {
  return SelectCell(SQL, Ok,
                    [&FieldName](const TMysqlResult& R) { return R.FieldIndexByName(FieldName, false); });
}

// Shared body of both SelectStringDirect forms. Column is a callback because the index can be
// settled only once the result and its fields are known.
String TNativeConnect::SelectCell(const String& SQL, bool& Ok,
                                  const std::function<Integer(const TMysqlResult&)>& Column) {
  InternalConnect();
  // Ok tells an empty value from a missing one. It stays true for a null cell and for a statement
  // without a result set, and turns false when there is no row or no such column. A refused
  // statement throws.
  Ok = true;
  bool ran = false;
  // Own is false, so this runs without MarkOwnStatement, as the statements of QExecDirect do.
  std::unique_ptr<TMysqlResult> r = StoredQuery(SQL, ran, false);
  if (!ran) CheckResult();
  if (!r) return String();
  const Integer column = Column(*r);
  if (column < 0 || r->RecordCount() == 0) {
    Ok = false;
    return String();
  }
  return CellText(*r, column);
}

// ---- character sets ----------------------------------------------------------------------

String TNativeConnect::GetResultsCharacterset() {
  // The pattern brings several variables, and VariableValue picks the one wanted by its full name.
  // FServerVersion is filled by InternalConnect, so the choice of name relies on a completed
  // login.
  return VariableValue("SHOW VARIABLES LIKE 'character_set%'",
                       FServerVersion < 40101 ? "character_set" : "character_set_results");
}

String TNativeConnect::GetDatabaseCharacterset() {
  return VariableValue("SHOW VARIABLES LIKE 'character_set%'",
                       FServerVersion < 40101 ? "character_set" : "character_set_database");
}

String TNativeConnect::GetDatabaseCollation() {
  return VariableValue("SHOW VARIABLES", "collation_database");
}

TConvertChar TNativeConnect::GetCharSet() { return GetCPfromName(ResultsCharacterSetName()); }

void TNativeConnect::UpdateDatabaseCharacterset() {
  // The client follows the sets the server reports; the engine takes the
  // results' set from it.
  if (!FHandle) return;
  TMysqlClient& c = *FHandle;
  // Below 4.1.1 the set is queried and the codec chosen here; from then on the client keeps track
  // of it in its session state. A major version of 0 takes the newer path.
  if (c.GetServerVersion().Maj > 0 && MySQLVersionToInt(c.GetServerVersion()) < 40101) {
    const String name = GetResultsCharacterset();
    FResultsCharSetName = name;
    FDBCharSet = GetCPfromName(name);
    c.SetUtf8Used(GetUtf8Used());
    c.SetResultCharBytes(Utf8MaxCharBytes(name));
    if (c.GetUtf8Used()) {
      c.SetCodec(TTextCodec::Utf8());
      return;
    }
    // With no name to go by, the codec in use stays as it is.
    if (name.empty()) return;
    const TTextCodec* codec = TTextCodec::ForServerCharset(name);
    if (codec == nullptr) {
      // Escaping is not safe in a multi-byte set other than UTF-8.
      const String text = Format(ClientErrorText(CR_CANT_READ_CHARSET), name, "compiled in");
      throw EMySQLException::Native(CR_CANT_READ_CHARSET, text, text);
    }
    c.SetCodec(*codec);
    return;
  }
  // The refresh must come before Session is read, or the names below could be those of an earlier
  // state.
  c.RefreshSessionState();
  const String name = c.Session().CharacterSetResults();
  FResultsCharSetName = name;
  FDBCharSet = GetCPfromName(name);
  c.SetResultCharBytes(Utf8MaxCharBytes(name));
  // Checked last, so the results' set is already stored when this throws.
  const String unusable = c.Session().UnusableCharacterSet();
  if (!unusable.empty()) {
    const String text =
        Format("The session's character set %s cannot be used by the library; set it back", unusable);
    throw EMySQLException::Native(CR_CANT_READ_CHARSET, text, text);
  }
}

// On newer servers the name is read from refreshed session state on each call. On older ones it
// costs a query, so it is asked for once and then kept in FResultsCharSetName. Without a
// connection the last stored name is returned, which may be empty.
String TNativeConnect::ResultsCharacterSetName() {
  if (FHandle && Connected() && MySQLVersionToInt(FHandle->GetServerVersion()) >= 40101) {
    FHandle->RefreshSessionState();
    return FHandle->Session().CharacterSetResults();
  }
  if (FResultsCharSetName.empty() && FHandle && Connected()) FResultsCharSetName = GetResultsCharacterset();
  return FResultsCharSetName;
}

void TNativeConnect::SetConnectionCharacterSet(const String& Value) {
  // Kept here as well as passed on, because GetConnection gives the stored value to each client it
  // makes. SetConnectionCollation works the same way.
  FConnectionCharacterSet = Value;
  if (FHandle) FHandle->SetConnectionCharacterSet(Value);
}

void TNativeConnect::SetConnectionCollation(const String& Value) {
  FConnectionCollation = Value;
  if (FHandle) FHandle->SetConnectionCollation(Value);
}

void TNativeConnect::GetCharsetList(TStrings* List) {
  // Connects even when List is null.
  InternalConnect();
  if (List == nullptr) return;
  List->Clear();
  FillFirstColumn("SHOW CHARACTER SET", List);
}

void TNativeConnect::GetCollationList(TStrings* List, const String& CharSet) {
  InternalConnect();
  if (List == nullptr) return;
  List->Clear();
  // A set's name only: any other text names no set, and a pattern
  // character in it would widen the list.
  if (!CharSet.empty() && !std::all_of(CharSet.begin(), CharSet.end(), [](char ch) {
        // The ranges are spelled out so that the test does not depend on the locale, and no quote
        // or backslash can reach the literal below. A name that fails leaves the list empty, since
        // it has already been cleared.
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
      }))
    return;
  // The name is used as a prefix: latin1 gives SHOW COLLATION LIKE 'latin1%'.
  const String sql = CharSet.empty() ? String("SHOW COLLATION") : "SHOW COLLATION LIKE '" + CharSet + "%'";
  FillFirstColumn(sql, List);
}

// ---- transactions ----------------------------------------------------------------------------

eXState TNativeConnect::TransState() const {
  // The server's word: IN_TRANS of its last OK or EOF packet.
  return FHandle && (FHandle->GetServerStatus() & SERVER_STATUS_IN_TRANS) ? xsACTIVE : xsINACTIVE;
}

void TNativeConnect::BeginTran(eXILType IsolationLevel, hDBIXact& hXact) {
  // A lost transaction is refused by the statement, not taken for an active one.
  if (TransState() == xsACTIVE && !FHandle->GetTransactionLost()) return;
  hXact = this;
  FTransLevel = IsolationLevel;
  const bool ok = RunAndDiscard("START TRANSACTION");
  if (TTarnMonitorHook* hook = MonitorHook()) hook->TRStart(this, ok);
  // A refused START TRANSACTION leaves no transaction to end.
  if (!ok) {
    CheckResult();
    return;
  }
}

void TNativeConnect::EndTran(hDBIXact, eXEnd EndKind) {
  // Any kind other than xendCOMMIT rolls back. The transaction handle is not consulted: the
  // statement ends whatever is open on this connection.
  const bool commit = EndKind == xendCOMMIT;
  const bool ok = RunAndDiscard(commit ? "COMMIT" : "ROLLBACK");
  if (TTarnMonitorHook* hook = MonitorHook()) {
    if (commit) hook->TRCommit(this, ok);
    else hook->TRRollback(this, ok);
  }
  // A refused COMMIT must not read as a committed transaction.
  if (!ok) CheckResult();
}

void TNativeConnect::GetTranInfo(hDBIXact, pXInfo pInfo) {
  if (pInfo == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  *pInfo = XInfo{};
  // The state is live, from the server's last status. The level is the one stored by BeginTran,
  // and ending the transaction does not clear it.
  pInfo->exState = TransState();
  pInfo->eXIL = FTransLevel;
}

// ---- cursors ---------------------------------------------------------------------------------

void TNativeConnect::OpenTable(const String& TableName, const String& IndexName, Word IndexId,
                               DBIOpenMode, DBIShareMode, TNativeDataSet*& hCursor,
                               Integer Offset, Integer Limit, TIndexDefs** IndexDefs,
                               bool FetchOnDemand, Integer FetchRows, bool RefreshDelete,
                               TFields** FieldsList) {
  InternalConnect();
  // hCursor is assigned before OpenTable runs, so the caller still has the cursor if opening
  // throws.
  hCursor = new TNativeDataSet(this, Tables.get(), TableName, IndexName, IndexId, Offset, Limit,
                               IndexDefs, FetchOnDemand, FetchRows, RefreshDelete, FieldsList);
  hCursor->OpenTable();
}

void TNativeConnect::TableAlloc(const String& TableName, const String& IndexName, Word IndexId,
                                DBIOpenMode, DBIShareMode, TNativeDataSet*& hCursor,
                                Integer Offset, Integer Limit, TIndexDefs** IndexDefs,
                                bool FetchOnDemand, Integer FetchRows, bool RefreshDelete) {
  InternalConnect();
  // The same cursor as in OpenTable, but left unopened and without a field list.
  hCursor = new TNativeDataSet(this, Tables.get(), TableName, IndexName, IndexId, Offset, Limit,
                               IndexDefs, FetchOnDemand, FetchRows, RefreshDelete, nullptr);
}

void TNativeConnect::QueryAlloc(TNativeDataSet*& hStmt, const String& TableName) {
  // A query cursor gets no container, so it does not go into Tables, the list TableLoaded
  // searches. It starts without an index, a row limit or fetching on demand, and no connection is
  // made here.
  hStmt = new TNativeDataSet(this, nullptr, TableName, String(), 0, 0, -1, nullptr, false, 0, true,
                             nullptr);
}

void TNativeConnect::QueryPrepare(TNativeDataSet*& hStmt, const String& SQL) {
  if (hStmt == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  // Only stores the text; this method sends nothing to the server, so an error in the SQL shows
  // when the statement is run.
  hStmt->SQLQuery = SQL;
  hStmt->isQuery = true;
  // Another statement may give other columns.
  hStmt->FOpenColumnsKept = false;
  if (TTarnMonitorHook* hook = MonitorHook()) hook->SQLPrepare(hStmt);
}

void TNativeConnect::TableLoaded(const String& TableName, TNativeDataSet*& Cursor) {
  const Integer n = Tables->GetCount();
  if (n == 0) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  for (Integer i = 0; i < n; ++i) {
    auto* c = dynamic_cast<TNativeDataSet*>(Tables->At(i));
    if (c == nullptr) continue;
    // Cursor is overwritten with each candidate, so it means something only on a normal return.
    // The first match wins, and letter case is ignored.
    Cursor = c;
    if (AnsiSameText(c->GetTableName(), TableName)) return;
  }
  throw EMySQLException::Status(DBIERR_NOSUCHTABLE, TableName);
}

void TNativeConnect::RegisterCursor(TNativeDataSet* Cursor) {
  // Null and repeated cursors are ignored. Each cursor is thus listed once, so the destructor
  // detaches it once and UnregisterCursor needs to erase only one entry.
  if (Cursor != nullptr && std::find(FCursors.begin(), FCursors.end(), Cursor) == FCursors.end())
    FCursors.push_back(Cursor);
}

void TNativeConnect::UnregisterCursor(TNativeDataSet* Cursor) {
  auto it = std::find(FCursors.begin(), FCursors.end(), Cursor);
  // A cursor that is not listed is passed over, which covers one that unregisters after the
  // destructor has emptied the list.
  if (it != FCursors.end()) FCursors.erase(it);
}

}  // namespace tarn
