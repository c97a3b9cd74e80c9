#pragma once
// The protocol client: one server connection (TMysqlClient) with its state
// and settings, the connect handshake (capability negotiation, TLS switch,
// authentication, compression), reconnect, close, change of user, default
// database and connection character set, and the commands these use.
//
// The handshake is built from pure, bounded routines over byte buffers
// (greeting, client flags, handshake response, authentication replies, OK
// packets), declared first, so that they can be checked without a server.
//
// Failures are reported by results; the last error number and text stay in
// the socket layer (GetLastErrorNo, GetLastError) and are never 0 after a
// failing call.
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include <vector>

#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreClient_Session.h"
#include "client/uWyreNet.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TMysqlClient;
class TFields;            // a dataset's field list
class TTextCodec;

// Fired after every successful automatic reconnect.
using TMysqlReconnectEvent = std::function<void()>;
// Makes a second connection like the main one (for a fetch-on-demand cursor).
using TCopyConnection = std::function<std::unique_ptr<TMysqlClient>()>;

// ---- handshake pieces --------------------------------------------------------

// The authentication plugins the client can answer.
inline constexpr std::string_view kNativePasswordPlugin = "mysql_native_password";
inline constexpr std::string_view kCachingSha2Plugin = "caching_sha2_password";

// The fields of a server greeting.
struct TMysqlGreeting {
  Byte ProtocolVersion = 0;
  String VersionText;             // as sent
  TMySQLVersion ServerVersion;    // parsed from VersionText
  Cardinal ThreadId = 0;
  TBytes Scramble;                // 8 bytes, plus the rest with SECURE_CONNECTION
  Cardinal Capabilities = 0;
  Cardinal ExtCapabilities = 0;   // the third word, only without CLIENT_MYSQL
  bool HasExtended = false;       // character set, status and high capabilities sent
  Cardinal Language = 0;
  Word Status = 0;
  String AuthPluginName;          // only with PLUGIN_AUTH
};

// Reads a greeting payload of Len bytes; no byte past Len is read. 0, or
// CR_VERSION_ERROR (protocol other than 9 and 10, G.ProtocolVersion set) or
// CR_SERVER_HANDSHAKE_ERR (the payload ends inside the fixed fields, or the
// version text has no number).
Cardinal ParseGreeting(const Byte* Data, size_t Len, TMysqlGreeting& G);

// The client flags a connect announces, from the flags asked for and the
// server's capabilities. HasDb: a database name goes in the response.
struct TClientFlagsChoice {
  Cardinal ClientFlag = 0;
  Cardinal ExtClientFlag = 0;  // the third word of the response
  bool UseSSL = false;      // TLS will be switched on
  bool TLSRefused = false;  // TLS was wished, and the server offers none
};
// The collation the handshake announces: the default one of CharacterSet,
// else (empty or unknown) utf8mb4_general_ci (45) from server 5.5.3 on and
// utf8mb3_general_ci (33) before.
Byte HandshakeCollation(const String& CharacterSet, const TMySQLVersion& ServerVersion);

TClientFlagsChoice NegotiateClientFlags(Cardinal ClientFlag, Cardinal ServerCapabilities,
                                        bool Compress, bool UseSSL, bool HasCA, bool HasDb,
                                        std::string_view AuthPluginName,
                                        Cardinal ServerExtCapabilities = 0);

// The handshake response. Protocol41 chooses the 32-byte fixed part (else the
// older 5-byte one). User is cut to 32 bytes and Db to 64, never inside a
// UTF-8 character; an empty AuthData goes as a single 0 byte; Db and
// PluginName are left out when empty.
struct THandshakeParams {
  Cardinal ClientFlag = 0;
  Cardinal ExtClientFlag = 0;  // sent in the 4.1 form only
  Cardinal MaxPacketSize = 0;
  bool Protocol41 = true;
  String User;
  TBytes AuthData;
  String Db;
  String PluginName;
  Byte Collation = 45;  // announced in the 4.1 form
};
TBytes BuildHandshakeResponse(const THandshakeParams& P);
// Size of the fixed part, which alone is the SSL request.
inline size_t HandshakeFixedLength(bool Protocol41) { return Protocol41 ? 32 : 5; }

// The first MaxBytes bytes of S, shortened so that no UTF-8 character is cut.
String CutUtf8(std::string_view S, size_t MaxBytes);

// A reply during authentication.
enum TAuthReplyKind {
  arOK,           // 0x00
  arOldPassword,  // a single 0xFE from a server with SECURE_CONNECTION
  arSwitch,       // 0xFE, plugin name, data
  arMoreData,     // 0x01 and data
  arUnexpected    // anything else
};
struct TAuthReply {
  TAuthReplyKind Kind = arUnexpected;
  String PluginName;  // arSwitch: up to the first 0 byte (or the end)
  TBytes Data;        // arSwitch: the following bytes up to the next 0 byte; arMoreData: the rest
};
TAuthReply ParseAuthReply(const Byte* Data, size_t Len, Cardinal ServerCapabilities);

// An OK packet (first byte 0). Status follows when the server offers
// TRANSACTIONS, the warning count when the client flags hold 0x4000, then an
// optional info text. With SessionTrack (CLIENT_SESSION_TRACK negotiated) the
// info text is counted and, when the status holds SERVER_SESSION_STATE_CHANGED,
// the session-state block follows (ParseSessionStateInfo reads it). Every read
// is bounded by Len; false when the packet is not an OK packet, ends inside
// the row counts, or (SessionTrack) a counted part runs past it.
struct TOKPacket {
  Int64 AffectedRows = 0;
  Int64 InsertId = 0;
  bool HasStatus = false;
  Word Status = 0;
  bool HasWarnings = false;
  Word Warnings = 0;
  bool HasInfo = false;
  TBytes Info;
  bool HasSessionState = false;
  TBytes SessionState;
};
bool ParseOKPacket(const Byte* Data, size_t Len, bool Transactions, bool Protocol41,
                   TOKPacket& R, bool SessionTrack = false);

// An error packet (first byte 0xFF): the error number (none from a server
// before protocol 10), with Protocol41 and the '#' marker the SQLSTATE of
// five characters, and the message to the end of the packet, whole (a zero
// byte in it is text). Every read is bounded by Len; false when the packet
// is not an error packet or ends before its number.
struct TErrPacket {
  Cardinal ErrorNo = 0;
  bool HasSQLState = false;
  String SQLState;
  TBytes Message;
};
bool ParseErrPacket(const Byte* Data, size_t Len, bool Protocol41, bool OldProtocol, TErrPacket& R);

// The rows an UPDATE matched: the first number of its OK reply's info text
// ("Rows matched: 1  Changed: 0  Warnings: 0", in the server's message
// language), else AffectedRows when the text holds no number.
Int64 MatchedRows(std::string_view Info, Int64 AffectedRows);

// The statement may be an XA statement (a cheap look at its first letter).
bool MayBeXAStatement(std::string_view SQL);

// True for the commands that change nothing on the server, which may be sent
// once more after a lost reply and a successful reconnect.
bool IsReadOnlyCommand(TEnumServerCommand Command);
// True for the commands whose only valid reply is an OK packet.
bool IsOKOnlyCommand(TEnumServerCommand Command);

// ---- the connection ------------------------------------------------------------

// The files a statement names in LOAD DATA LOCAL INFILE '...' or LOAD XML
// LOCAL INFILE '...', with the literal's escapes undone as the server reads
// them (backslash escapes unless NoBackslashEscapes, doubled quotes).
// Literals, quoted identifiers and comments are skipped as the server skips
// them, so that text inside them never counts. A name counts only where it
// stands with versioned comments read as SQL and read as comments alike:
// whether the server runs one depends on its version.
std::vector<String> LocalInfileNames(std::string_view SQL, bool NoBackslashEscapes);

// A column definition of the reply being read, at Len bytes (ParseFieldDef)
// with the internally calculated fields of Fields appended (FieldMapping of
// their engine types). ETarnwellException for a calculated field of a type
// without a MySQL equivalent.
void AppendInternalCalcDefs(std::vector<TMySQLFieldDef>& Defs, TFields* Fields);

class TMysqlClient : public IRowSource {
 public:
  TMysqlClient();
  // Takes the lock when threaded, closes, frees the packet layer and the lock.
  virtual ~TMysqlClient();
  TMysqlClient(const TMysqlClient&) = delete;
  TMysqlClient& operator=(const TMysqlClient&) = delete;

  // ---- connect and close
  // On a connected client: true, nothing sent. Empty Host and FHost: false
  // with 2009. Otherwise the arguments replace the stored fields (a
  // non-empty Host only) and the handshake runs; false leaves the client
  // disconnected with the error.
  bool Connect(const String& Host, const String& User, const String& Passwd, const String& Db,
               Cardinal Port, const String& UnixSocket, bool TrySock, Cardinal ClientFlag);
  bool Connect();
  // With FReconnect and when the session holds nothing a new connection
  // would drop (TransactionHeld): Connect() and FOnReconnect. A session that
  // holds a transaction is not re-established: the client enters the
  // lost-transaction state and the result is false.
  // A session whose state a new connection cannot carry (user variables,
  // temporary tables, a server that does not report its state) is not
  // re-established either: the result is false with 2013 and the reason,
  // and so is every later command until the program connects again.
  bool Reconnect();
  void Close();

  // ---- authentication
  bool MySQLAuthenticate();
  bool HandleCachingSHA2Password(const TBytes& Reply);
  // What goes in place of Password: pre-4.1, mysql_native_password or
  // caching_sha2_password scramble; empty for an empty password or an
  // unknown plugin. With SECURE_CONNECTION and without NoLengthPrefix the
  // scramble is preceded by its length. (The early exchange of 4.1.0
  // servers is not supported: they get the native scramble.)
  TBytes EncryptAuthPasswd(const String& Password, const String& PluginName, const TBytes& Scramble,
                           Cardinal ServerCapabilities, bool NoLengthPrefix) const;
  // The oldest OpenSSL error into the last error; false when none was queued.
  bool SSL_ReadError();
  // One packet, flushed; false (with 2013, packet layer closed) when it
  // cannot be sent or Length is below 1.
  bool SendDataToServer(const Byte* Data, Integer Length);
  bool SendDataToServer(const TBytes& Data);

  // ---- session
  // Failure keeps the previous user, password and database.
  bool ChangeUser(const TBytes& User, const TBytes& Passwd, const TBytes& Db);
  bool SelectDb(const String& Db);
  bool SetDb(const String& Db);
  // SET NAMES / SET collation_connection from the connection settings;
  // never reports failure.
  void DoSetNames();

  // ---- commands
  // 0 success, -1 failure (the error is kept). Reconnects first when not
  // connected. A command that could not be written is written once more
  // after a successful reconnect; a read-only command (IsReadOnlyCommand)
  // whose reply was lost is run once more after a reconnect when Retry is
  // set. With SkipCheck the reply is left for the caller.
  Integer SimpleCommand(TEnumServerCommand Command, const TBytes& Data, bool SkipCheck, bool Retry);
  // Runs SQL. Success holds whether it ran without error. The result (owned
  // by the caller) is returned also when the statement failed (then empty);
  // it is null for a stored statement that returned no rows. Without
  // StoreResult the client reads the rows one by one for the result, and
  // every other command fails with 2014 until the result has read them all.
  TMysqlResult* Query(const String& SQL, bool StoreResult, bool& Success, TFields* Fields = nullptr);
  // Query in two steps, so that the caller can work while the server runs
  // the statement: SendQuery writes SQL (false, with the error kept, when it
  // could not), QueryReply reads its reply as Query does. Until the reply is
  // read every other command fails with 2014, and so does QueryReply when no
  // query waits for its reply. Not for a client shared between threads.
  bool SendQuery(const String& SQL);
  TMysqlResult* QueryReply(bool StoreResult, bool& Success, TFields* Fields = nullptr);
  // A new, empty stored result of this client.
  bool CreateResultSet(TMysqlResult*& Result);
  // 0 or -1: reads a reply (OK, error, LOCAL INFILE request, result-set
  // header with its column definitions, which then wait in FFields).
  Integer ReadQueryResult(TMysqlResult*& Result, TFields* Fields);
  // The rows of the reply into Result (all, or the first block with
  // fetch-on-demand); a result without columns is freed and becomes null.
  void store_result(TMysqlResult*& Result);
  // Hands the definitions to Result, which reads its rows one by one.
  void use_result(TMysqlResult*& Result);
  // The column definitions and their end packet (Count wire columns).
  bool ReadFieldDefs(Integer Count, TFields* Fields, std::vector<TMySQLFieldDef>& Defs);
  // All text rows of the reply up to the end packet into Result; false (and
  // no rows) on a read error, a malformed row or no memory.
  bool ReadRows(TMysqlResult& Result, bool& Reading);
  // Skips packets up to and including the next EOF packet, keeping its status.
  bool ReadRowsWithoutSave();
  bool moreResults() const { return (FServerStatus & SERVER_MORE_RESULTS_EXISTS) != 0; }
  TMysqlResult* nextResult(bool StoreResult, bool& Success);
  // Reads and drops every result that follows the one just read, up to the
  // server's last; false at the first one that failed, whose error is kept
  // (the server sends nothing after an error). The client is then ready for
  // the next command either way.
  bool DiscardMoreResults();
  // Runs SQL to its last result: Query with stored rows, then
  // DiscardMoreResults. Success is false when any statement failed, with the
  // first error kept. The first statement's result is returned as Query
  // returns it; FAffectedRows, FLastInsertId and FInfo are the last OK's.
  // Reports nothing to the trace hook.
  std::unique_ptr<TMysqlResult> RunStatement(const String& SQL, bool& Success);
  // Sends a file the server asked for: only with LOCAL_FILES and only a file
  // the statement just sent named; 0 or -1. Whatever happens the transfer is
  // ended with the empty packet and the server's reply is left to read.
  Integer SendFileToServer(const String& FileName);

  // ---- administrative commands (true when the command succeeded)
  bool CreateDb(const String& Name);
  bool DropDb(const String& Name);
  bool Refresh(Int64 Options);
  bool Kill(Int64 ThreadId);
  bool Ping();
  // Before a statement: with FReconnect, an open connection idle for at
  // least kPingIdleMs since the server's last reply is pinged (and
  // re-established when the server dropped it); a busy one is not, so a
  // burst of statements costs one round trip each. False when the ping failed.
  bool PingIfIdle();
  static constexpr Int64 kPingIdleMs = 1000;
  // The client is closed afterwards whatever the answer.
  bool Shutdown();
  bool DumpDebugInfo();
  String stat();
  // The server's process list, stored; null on failure.
  TMysqlResult* list_processes();

  // ---- IRowSource
  bool GetUtf8Used() const override { return FUtf8Used; }
  Integer GetResultCharBytes() const override { return FResultCharBytes; }
  TMySQLVersion GetServerVersion() const override { return FServerVersion; }
  Cardinal GetClientFlag() const override { return FClientFlag; }
  const TTextCodec& GetCodec() const override { return *FCodec; }
  Integer ReadOneRow(Integer FieldCount, uint8_t** Row, Cardinal* Lengths,
                     TValueBlockAllocator& Allocator, uint8_t*& Packed) override;
  bool GetFetchOnDemand() const override { return FFetchOnDemand; }
  bool readFetchRows(TMysqlResult& Result) override;
  bool InUseResultState() const override { return FStatus == MYSQL_STATUS_USE_RESULT; }
  bool ReadPacket(const Byte*& Data, size_t& Len) override;
  void KeepEOFStatus(Word Warnings, Word Status) override;
  void ReleaseUsedResult(TMysqlResult& Result, Int64 RowCount) override;
  std::unique_ptr<TMysqlResult> StoredQuery(const String& SQL) override;

  // ---- settings (those that close do so when the value changes while connected)
  void SetHost(const String& Value);
  void SetUser(const String& Value);
  void SetPasswd(const String& Value);
  void SetPort(Cardinal Value);
  void SetClientFlag(Cardinal Value);
  void SetNamedPipe(bool Value);
  void setfcompress(bool Value);
  void SetUseSSL(bool Value);
  void SetUnixSocket(const String& Value);   // closes when FNamedPipe
  void Setsslkey(const String& Value);       // these five close when FUseSSL
  void Setsslcert(const String& Value);
  void SetSSLCipherList(const String& Value);
  void Setsslca(const String& Value);
  void Setsslcapath(const String& Value);
  void SetTrySock(bool Value);
  // Sets or clears MULTI_STATEMENTS and MULTI_RESULTS.
  void SetMultiResults(bool On);
  void SetMaxAllowedPackedSize(Cardinal Size);
  // Never switch the lock off while another thread may use the client.
  void SetMultiThreaded(bool On);
  // The codec of text on the wire after the handshake (UTF-8 until set);
  // it must outlive the client.
  void SetCodec(const TTextCodec& Codec);

  // ---- transaction
  // What the session holds that a new connection would silently drop, as the
  // words of a reason ("a transaction was open"); empty when nothing. Every
  // condition under which a lost connection or a rollback by the server loses
  // the program's work is checked here, and only here.
  String TransactionHeld() const;
  // The transaction was lost (the connection dropped, the server rolled it
  // back, a reconnect was refused): until the program rolls back (a plain
  // ROLLBACK statement, which reconnects when needed) or lets the client go,
  // every command fails with this error.
  bool GetTransactionLost() const { return !FLostError.empty(); }
  // Called by the commands after a failed reply: a lost connection or an
  // error that ended the transaction on the server (shown by a ping, since an
  // error packet carries no status) puts the client in the lost-transaction
  // state. The command's own error stays.
  void CheckTransactionAfterFailure();
  // The library's own LOCK TABLES on this session holds (true) or was
  // released (false).
  void SetOwnTableLocks(bool Held) { FTablesLocked = Held; }

  // ---- what a new connection must carry over
  // The tracked system variables the program's statements changed, as the
  // server reported them (name, value).
  const std::map<String, String>& ProgramVariables() const { return FProgramVariables; }
  // The schema a program's statement chose (USE), else FDb.
  String CurrentSchema() const { return FHasProgramSchema ? FProgramSchema : FDb; }
  // Why a new connection would not be the same session; empty when it would.
  String SessionNotRestorable() const;
  // Sets From's program variables on this session in one statement (also
  // counted as this session's); true when there were none. False with the
  // error kept.
  bool ApplyProgramVariables(const std::map<String, String>& Variables);

  // ---- state
  Cardinal GetLastErrorNo() const { return FNet->GetLastErrorNo(); }
  String GetLastError() const { return FNet->GetLastError(); }
  bool GetConnected() const { return FNet->GetNetConnected(); }
  bool GetIsSSLUsed() const { return FNet->GetVioType() == VIO_TYPE_SSL; }
  Cardinal GetProtocol_version() const { return FNet->FProtocolVersion; }
  bool GetIsClientProtocol41IsUsed() const;
  String GetClientInfo() const { return "5.1"; }
  bool GetMultiResults() const;
  bool GetMultiThreaded() const { return FThreaded; }
  bool GetNoTimeOut() const { return FNet->GetNoTimeOut(); }
  void SetNoTimeOut(bool Value) { FNet->SetNoTimeOut(Value); }
  // The server status of the last greeting, OK or EOF packet.
  Integer GetServerStatus() const { return FServerStatus; }
  // The session's sql_mode holds NO_BACKSLASH_ESCAPES (the status flag is not
  // read: the server keeps it set after a routine's own mode ended).
  bool GetNoBackslashEscapes() const { return FSession.NoBackslashEscapes(); }

  // ---- the session as the server reports it
  const TSessionState& Session() const { return FSession; }
  // The writer of every literal the library puts into SQL on this connection.
  const TLiteralWriter& Literals() const { return *FLiterals; }
  // Reads the tracked values in one round trip (adding them to the session's
  // tracked variables when the server tracks); false with the error kept.
  bool ReadSessionState();
  // Reads them again when they may be stale: never read on this connection,
  // a program's statement reported a change the server did not name or a
  // change of its tracking, or, on a server that does not track them, a
  // statement of the program ran since the last read. Raises EMySQLException
  // when the read fails.
  void RefreshSessionState();
  // Before a program's statement: reads the session again when the program
  // may have changed it unseen (see RefreshSessionState; not on a server
  // that never tracked), so that its text and reply are converted by the
  // sets the session has. False with the error kept.
  bool FollowUnseenChanges();
  // Whether Collation is the default one of Charset (asked once per set and
  // connection).
  bool IsDefaultCollation(const String& Charset, const String& Collation);
  // The codec of text sent to the server (character_set_client's).
  const TTextCodec& GetSendCodec() const { return *FSendCodec; }
  // The next statement is the library's own, which leaves the session as it is.
  void MarkOwnStatement() { FOwnStatement = true; }
  // The reply that follows answers a statement of the program's sent past
  // WriteQuery (a prepared statement's execution).
  void ProgramReplyFollows();
  // Keeps an OK packet's counts, status, info and session-state changes.
  void KeepOK(const Byte* Data, size_t Len);
  // The cipher the TLS session negotiated (empty without TLS).
  const String& GetNegotiatedCipher() const { return FNegotiatedCipher; }

  // ---- the connection's settings and state, read and set one by one
  const String& GetHost() const { return FHost; }
  const String& GetUser() const { return FUser; }
  const String& GetPasswd() const { return FPasswd; }
  // The database the connection chose (the program's USE: CurrentSchema).
  const String& GetDb() const { return FDb; }
  Cardinal GetPort() const { return FPort; }
  Cardinal GetThreadId() const { return FThreadId; }
  // New with every session the server starts for this client (a connect, a
  // reconnect, a change of user): what was prepared on another one is gone.
  UInt64 GetSessionNumber() const { return FSessionNumber; }
  Cardinal GetServerCapabilities() const { return FServerCapabilities; }
  // The server leaves out the column definitions a prepared statement's
  // execution would repeat.
  bool GetCacheMetadata() const { return (FExtClientFlag & MARIADB_CLIENT_CACHE_METADATA) != 0; }
  Cardinal GetServerLanguage() const { return FServerLanguage; }
  TMysql_Status GetStatus() const { return FStatus; }
  // The counts and info text of the last command's OK packet.
  Int64 GetAffectedRows() const { return FAffectedRows; }
  Int64 GetLastInsertId() const { return FLastInsertId; }
  const String& GetInfo() const { return FInfo; }
  Integer GetWarningCount() const { return FWarningCount; }
  // A lost connection is re-established by the next command (Reconnect).
  bool GetReconnect() const { return FReconnect; }
  void SetReconnect(bool Value) { FReconnect = Value; }
  Cardinal GetConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(Cardinal Seconds) { FConnectTimeout = Seconds; }
  bool GetCompress() const { return FCompress; }
  bool GetUseSSL() const { return FUseSSL; }
  const String& GetSSLCipherList() const { return FSSLCipherList; }
  TTLSVersion GetTLSVersion() const { return FTLSVersion; }
  void SetTLSVersion(TTLSVersion Value) { FTLSVersion = Value; }
  // The character set and collation DoSetNames and the handshake announce.
  const String& GetConnectionCharacterSet() const { return FConnectionCharacterSet; }
  void SetConnectionCharacterSet(const String& Value) { FConnectionCharacterSet = Value; }
  const String& GetConnectionCollation() const { return FConnectionCollation; }
  void SetConnectionCollation(const String& Value) { FConnectionCollation = Value; }
  // Set with the codec by the engine, which follows the session's result
  // character set.
  void SetUtf8Used(bool Value) { FUtf8Used = Value; }
  void SetResultCharBytes(Integer Value) { FResultCharBytes = Value; }
  // Results read in blocks of GetFetchRows rows (a fetch-on-demand cursor).
  void SetFetchOnDemand(bool Value) { FFetchOnDemand = Value; }
  // The conversion the rows of each result stored whole are given as they
  // arrive (TMysqlResult::PlanArrival); nullptr: none. Not owned.
  void SetArrivalConversion(const TArrivalConversion* Conversion) { FArrival = Conversion; }
  Integer GetFetchRows() const { return FFetchRows; }
  void SetFetchRows(Integer Value) { FFetchRows = Value; }
  // The connection a second one was made like (not owned); null for a main one.
  TMysqlClient* GetMainClient() const { return FMainClient; }
  void SetMainClient(TMysqlClient* Main) { FMainClient = Main; }
  const TCopyConnection& GetCopyConnection() const { return FCopyConnection; }
  void SetCopyConnection(TCopyConnection Copy) { FCopyConnection = std::move(Copy); }
  void SetOnReconnect(TMysqlReconnectEvent Event) { FOnReconnect = std::move(Event); }

 private:
  // Reached by the prepared-statement operations (through this one class)
  // and by the unit tests' peer, which sets states no server shows.
  friend class TPreparedAccess;
  friend struct TMysqlClientTestPeer;

  std::unique_ptr<TMysqlNet> FNet;
  String FHost, FUser, FPasswd, FUnixSocket, FDb;
  Cardinal FPort = MYSQL_PORT;
  TBytes FScrambleBuff;
  Cardinal FThreadId = 0;
  UInt64 FSessionNumber = 0;
  Int64 FAffectedRows = 0;
  Int64 FLastInsertId = 0;
  TMysql_Status FStatus = MYSQL_STATUS_READY;
  bool FReconnect = true;
  bool FNamedPipe = false;
  bool FTrySock = false;
  Cardinal FConnectTimeout = 30;
  bool FCompress = true;
  Cardinal FClientFlag = CLIENT_DEFAULT_FLAGS;
  TMySQLVersion FServerVersion;
  Cardinal FServerCapabilities = 0;
  Cardinal FServerExtCapabilities = 0;
  Cardinal FExtClientFlag = 0;
  Integer FServerStatus = SERVER_STATUS_AUTOCOMMIT;
  Cardinal FServerLanguage = 0;
  Int64 FExtraInfo = 0;
  String FInfo;
  Integer FFieldCount = 0;
  // The definitions of the result-set header just read, until a result takes them.
  std::unique_ptr<std::vector<TMySQLFieldDef>> FFields;
  TMysqlResult* FUsedResult = nullptr;  // not owned
  bool FUseSSL = false;
  bool FIs410ServerVersion = false;
  bool FThreaded = false;
  std::unique_ptr<TCriticalSection> FCriticalSection;
  Integer FNullLength = 0;
  String FSSLKey, FSSLCert, FSSLCipherList, FSSLCACert, FSSLCapath;
  TTLSVersion FTLSVersion = tlsAuto;
  Integer FWarningCount = 0;
  Cardinal FMaxAllowedPackedSize = MAX_ALLOWED_PACKET_DEFAULT;
  TMysqlReconnectEvent FOnReconnect;
  TMysqlClient* FMainClient = nullptr;  // not owned
  String FConnectionCharacterSet, FConnectionCollation;
  bool FUtf8Used = false;
  // In UTF-8 mode, the bytes of the result character set's largest
  // character (set with the codec by the engine).
  Integer FResultCharBytes = 3;
  String FAuthPluginName;
  TCopyConnection FCopyConnection;
  bool FFetchOnDemand = false;
  const TArrivalConversion* FArrival = nullptr;
  // The last plan made, for the definitions of generation FArrivalGeneration
  // of FTextDefs (0: none kept).
  std::shared_ptr<const TArrivalPlan> FArrivalPlan;
  const TArrivalConversion* FArrivalPlanFor = nullptr;
  UInt64 FArrivalGeneration = 0;
  Integer FFetchRows = 25;
  // Kept apart from FSSLCipherList, which stays as configured.
  String FNegotiatedCipher;
  // Files named by LOAD DATA/XML LOCAL INFILE in the statement just sent.
  std::vector<String> FLocalInfileNames;
  // A query was written whose reply nobody has read yet.
  bool FReplyPending = false;
  // The column definitions of the last text result-set header: each packet
  // as it came after its 4-byte length, the fields parsed from them and what
  // the parse depended on. Generation is new with every parse (0: none kept).
  struct TTextDefs {
    TBytes Wire;
    std::vector<TMySQLFieldDef> Defs;
    const TTextCodec* Codec = nullptr;
    bool Protocol41 = false;
    bool LongFlag = false;
    UInt64 Generation = 0;
  };
  TTextDefs FTextDefs;
  UInt64 FTextDefsParses = 0;
  // The generation of FTextDefs that FFields holds (0: other definitions).
  UInt64 FFieldsGeneration = 0;
  // The descriptors of the last text result, for the next one of the same columns.
  TFieldDescsCopy FTextDescs;
  // The collation number the handshake announced (the change of user
  // announces the same).
  Byte FHandshakeCollation = 0;
  // The lost-transaction state: the error every command gives (empty: not lost).
  Cardinal FLostErrorNo = 0;
  String FLostError;
  // The XA branch named by the lost state, the program's to end.
  String FLostXABranch;
  // The library's own LOCK TABLES holds on this session.
  bool FTablesLocked = false;
  // The XA branch this session started (as the program wrote its xid) and
  // has not ended; whether it was prepared (it then outlives the session).
  String FXABranch;
  bool FXAPrepared = false;


  // The client's lock for one scope, when threaded.
  class TLock {
   public:
    explicit TLock(const TMysqlClient& C)
        : FCS(C.FThreaded ? C.FCriticalSection.get() : nullptr) {
      if (FCS) FCS->Enter();
    }
    ~TLock() {
      if (FCS) FCS->Leave();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TCriticalSection* FCS;
  };

  bool DoConnect();
  bool ReadGreeting();
  // Connect() and FOnReconnect, whatever FReconnect says.
  bool Reestablish();
  // Enters the lost-transaction state: Cause says what happened, Held what
  // the session held.
  void LoseTransaction(Cardinal ErrorNo, const String& Cause, const String& Held);
  // The lost state's error into the last error; false.
  bool RefuseLost();
  // Why a command found no connection and none was made again: the lost
  // transaction, the refused reconnect, or the server gone.
  void RefuseNotConnected();
  // Before a statement is written while the transaction is lost (or the
  // connection dropped while one was held): a plain ROLLBACK reconnects when
  // needed and goes, ending the state once it succeeds; an XA statement goes
  // when the lost state names an XA branch; anything else is refused.
  bool AdmitInLostState(const String& SQL);
  // After a successful statement: the XA branch it started, prepared or ended.
  void FollowXAStatement(const String& SQL);
  // The ROLLBACK (or XA statement) admitted in the lost state ended it, or
  // failed and the state is back.
  void EndLostStateAttempt(bool Ended);
  bool SwitchConnectionToSSL(const TBytes& Request);
  void SetError(Cardinal Number, const String& Text);
  void SetClientError(Cardinal Number);
  // Closes the packet layer, keeping the last error.
  void CloseKeepingError();
  void KeepEOF(const Byte* Data, size_t Len);
  bool SendAuthPacket(const TBytes& Data);
  void CloseWhenConnected(bool Changed);
  void FreeFieldDefinitions();
  // The command's reply is lost or malformed: closed with 2013.
  Integer Malformed();
  bool AdminCommand(TEnumServerCommand Command, const TBytes& Data);
  // Whether a command whose write failed goes once more after a successful
  // reconnect: never one that names what only the lost session held (a
  // prepared statement), since a new connection does not have it.
  enum TResend { rsAfterReconnect, rsNever };
  // The one path every command packet takes: NetClear and the write. A
  // failed write closes the packet layer and frees the definitions; a
  // command too large fails with the text of 2020; otherwise the client
  // reconnects and, as Resend says, writes the command once more or fails
  // with 2006. 0 or -1 (the error kept).
  Integer SendCommand(TEnumServerCommand Command, const Byte* Data, size_t Len, TResend Resend);
  // store_result or use_result of the reply just read, InitFieldDescs.
  void TakeResult(std::unique_ptr<TMysqlResult>& Result, bool StoreResult, const String* SQL);
  // The halves of Query; the caller holds the lock and has pinged.
  bool WriteQuery(const String& SQL);
  TMysqlResult* ReadQueryReply(bool Sent, bool StoreResult, bool& Success, TFields* Fields, const String* SQL);

  // The codecs follow the session's character sets.
  void FollowSessionCharsets();
  // The error text for a result with text columns while character_set_results
  // has no codec; empty when it can be read.
  String UnreadableResult() const;
  bool FReadingSession = false;

  const TTextCodec* FCodec;
  const TTextCodec* FSendCodec;
  TSessionState FSession;
  std::unique_ptr<TLiteralWriter> FLiterals;
  UInt64 FSessionGeneration = 0;  // of FSession, when the codecs last followed it
  // A statement ran since the session was read (servers without tracking);
  // the reads themselves do not count.
  bool FProgramRan = false;
  bool FOwnStatement = false;
  // The reply being read answers the library's own statement.
  bool FReplyOwn = false;
  // What the program's statements changed since it connected (kept over
  // reconnects, which re-apply it).
  std::map<String, String> FProgramVariables;
  bool FHasProgramSchema = false;
  String FProgramSchema;
  // The server reported a change of state that no tracked variable or schema
  // explains.
  bool FUntrackedState = false;
  // A program's statement ran on a server that does not report the session.
  bool FProgramRanUntracked = false;
  // A program's statement reported a change of state it did not name, or a
  // change of the tracking: whether the server still reports the session is
  // to be read with its values.
  bool FVerifyTracking = false;
  // The refusal every command gives until the program connects again.
  String FReconnectRefusal;
  // A connect made by the client itself, which keeps the above.
  bool FReestablishing = false;
  // The program's state from an OK packet of its own statement.
  void FollowProgramChanges(const TSessionChanges& Changes);
  // Forgets what the program changed: it connects again or changes user.
  void ForgetProgramState();
  std::map<String, String> FDefaultCollations;
  // The result whose fetch-on-demand block is being read (not owned).
  TMysqlResult* FReadingResult = nullptr;
  // A ROLLBACK that ends the lost state is on its way: the state it ends,
  // restored when it fails.
  bool FEndingLost = false;
  // The text of the XA statement whose reply is awaited.
  String FSentXA;
  Cardinal FEndingLostNo = 0;
  String FEndingLostText;
};

}  // namespace tarn
