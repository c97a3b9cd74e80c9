#pragma once
// The engine's connection handle (TNativeConnect): reads the connection
// parameters, creates and connects the protocol client, answers server and
// character-set questions, runs statements directly, keeps the table cursors
// open on it and creates cursors. It also stands for the transaction handle.
#include <functional>
#include <memory>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnTypes.h"
#include "client/uWyreClient.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TNativeDataSet;
class TMySQLIndexes;
class TIndexDef;
class TIndexDefs;
class TFields;

// What a set of connect options asks of a new client: its client flags
// (always with MULTI_STATEMENTS and MULTI_RESULTS), its compression wish and
// its TLS wish.
struct TClientFlagsSetup {
  Cardinal ClientFlag = 0;
  bool Compress = false;
  bool UseSSL = false;
};
TClientFlagsSetup ClientFlagsForOptions(TConnectOptions Options);

class TMySQLField;
class TParams;
class TNativeConnect;

// One column definition of CREATE TABLE for Field ("" for a type without one).
String BDETOMySQLStr(TMySQLField* Field, bool NoPrimaryKey, TNativeConnect* Connect);
// The user variable that carries parameter ParamName of RoutineName.
String SPParamVariable(const String& RoutineName, const String& ParamName);

class TNativeConnect : public TObject {
 public:
  explicit TNativeConnect(TConnectOptions ConnOptions);
  // Frees the table cursors still open on it, detaches every other cursor
  // made on it, then disconnects.
  ~TNativeConnect() override;
  TNativeConnect(const TNativeConnect&) = delete;
  TNativeConnect& operator=(const TNativeConnect&) = delete;

  // ---- construction and connection
  // Reads "UID", "PWD", "DatabaseName", "Port", "Host", "TIMEOUT" and
  // "MaxAllowedPackedSize" into DBOptions; a null list gives the defaults.
  void ProcessDBParams(const TStrings* Params);
  // Connects once; raises the client's error (EMySQLException, 1001) when
  // the connect fails, keeping the client.
  void InternalConnect();
  // A new client on which a connect was attempted (also the copy-connection
  // event of the main client, for fetch-on-demand cursors).
  std::unique_ptr<TMysqlClient> GetConnection();
  void InternalDisconnect();
  // Raises the client's last error, if any.
  void CheckResult();
  // 0 / "" without a client.
  Cardinal GetErrorCode() const;
  String GetErrorText() const;
  bool Success() const { return GetErrorCode() == 0; }

  // ---- server information and commands
  String GetClientInfo() const { return "5.1"; }
  String GetServerInfo() const;
  String GetHostInfo() const;
  Cardinal GetProtoInfo() const;
  String GetServerStat();
  // 0 for a database without tables; -1 when no row came.
  Int64 GetDatabaseSize();
  Int64 GetLastInsertID();
  Word GetWarningsCount() const;
  void SelectDB(const String& Name);
  void Kill(Integer ProcessId);
  Integer Ping();
  Integer Shutdown();
  bool Reconnect();
  // Raises Exception "New user name can't be empty." for a blank user name
  // before anything is sent; false without a client.
  bool ChangeUser(const String& User, const String& Password, const String& Database);
  // The account and database the connection holds now (after a change of
  // user, the new ones); empty without a client.
  String SessionUser() const;
  String SessionPassword() const;
  String SessionDatabase() const;
  // Called after every automatic reconnect of the connection (null: nothing).
  void SetOnReconnect(std::function<void()> Event);
  // SET NAMES from the connection's character-set settings.
  void DoSetNames();
  // Every result set is read and discarded. Does nothing on a handle that is
  // not connected (the engine never hands one out).
  void QExecDirect(DBIQryLang QryLang, const String& SQL, hDBICur* phCursor, Int64& AffectedRows);
  // The text of one column of the first row; Ok false when that value is
  // not there (no row, no such column, FieldNo < 0 runs nothing). A
  // statement without a result set gives Ok true and an empty text.
  String SelectStringDirect(const String& SQL, bool& Ok, Integer FieldNo);
  String SelectStringDirect(const String& SQL, bool& Ok, const String& FieldName);

  // ---- character sets
  String GetDatabaseCharacterset();
  String GetDatabaseCollation();
  String GetResultsCharacterset();
  TConvertChar GetCharSet();
  // DBCharset from the server's result character set; the client's UTF-8
  // mode and codec follow it.
  void UpdateDatabaseCharacterset();
  // The server's name of the result character set ("utf8mb4", "latin1", ...)
  // as UpdateDatabaseCharacterset read it last; asked now when not known.
  String ResultsCharacterSetName();
  // Text on the wire is UTF-8: the client's, which follows the session.
  bool GetUtf8Used() const { return FHandle ? FHandle->GetUtf8Used() : FDBCharSet == ccUTF8; }
  bool Utf8Used() const { return GetUtf8Used(); }
  void SetConnectionCharacterSet(const String& Value);
  void SetConnectionCollation(const String& Value);
  void GetCharsetList(TStrings* List);
  void GetCollationList(TStrings* List, const String& CharSet);

  // ---- indexes
  // The index reader: SHOW INDEX for TableName into *IndexDefs when given,
  // else into Indexes; nothing is read into a target that is loaded or holds
  // entries. A failed statement raises its error. The target's entry count.
  Integer GetIndexDefs(const String& TableName, TIndexDefs** IndexDefs, TMySQLIndexes* Indexes);

  // ---- transactions (the transaction handle is this object)
  void BeginTran(eXILType IsolationLevel, hDBIXact& hXact);
  void EndTran(hDBIXact hXact, eXEnd EndKind);
  void GetTranInfo(hDBIXact hXact, pXInfo pInfo);

  // ---- cursors
  void OpenTable(const String& TableName, const String& IndexName, Word IndexId,
                 DBIOpenMode OpenMode, DBIShareMode ShareMode, TNativeDataSet*& hCursor,
                 Integer Offset, Integer Limit, TIndexDefs** IndexDefs, bool FetchOnDemand,
                 Integer FetchRows, bool RefreshDelete, TFields** FieldsList);
  void TableAlloc(const String& TableName, const String& IndexName, Word IndexId,
                  DBIOpenMode OpenMode, DBIShareMode ShareMode, TNativeDataSet*& hCursor,
                  Integer Offset, Integer Limit, TIndexDefs** IndexDefs, bool FetchOnDemand,
                  Integer FetchRows, bool RefreshDelete);
  void QueryAlloc(TNativeDataSet*& hStmt, const String& TableName);
  // Needs only the statement: sets its text, sends nothing.
  static void QueryPrepare(TNativeDataSet*& hStmt, const String& SQL);
  // The first open table cursor named TableName (case-insensitive):
  // 0x2702 when none is open, 0x2728 with the name when none matches.
  void TableLoaded(const String& TableName, TNativeDataSet*& Cursor);
  void GetCursorForTable(const String& TableName, TNativeDataSet*& hCursor) {
    TableLoaded(TableName, hCursor);
  }

  // ---- catalogue and table definition
  // Each list is cleared, then takes the first column of every row.
  void DatabaseList(const String& Pattern, TStrings* List);
  void TableList(const String& Pattern, bool IncludeViews, TStrings* List);
  // One engine name per table name of Tables ("" when the server lists none).
  void TableEnginesList(const TStrings* Tables, TStrings* Engines);
  // Procedures of the configured database.
  void SPList(TStrings* List);
  // A failed statement leaves the list empty.
  void GetRoutinesList(const String& Pattern, TMySQLInternalSelectRoutinesType SelectType,
                       TStrings* List);
  // The parameter declarations of the routine, one per line.
  void GetRoutineParams(const String& RoutineName, TStringList* List,
                        TMySQLInternalRoutineType RoutineType);
  // The user variables @`<first five characters of the routine>_<param>`.
  void SetSPParamVariables(const String& RoutineName, TParams* Params);
  void GetSPParamVariables(const String& RoutineName, TParams* Params);
  // From the open table cursor of TableName, else from an empty read of it.
  void OpenFieldList(const String& TableName, TFieldDescList& Fields);
  // Raises 0x2728 with the name when the server lists no such table or view.
  void TableExists(const String& TableName);
  // Overwrite and the index descriptors are not used.
  void CreateTable(bool Overwrite, CRTblDesc& TableDesc);
  // Through hCursor, or a temporary table cursor freed afterwards.
  void EmptyTable(TNativeDataSet* hCursor, const String& TableName);
  // CREATE [UNIQUE] INDEX and DROP INDEX, through hCursor or a temporary cursor.
  void AddIndex(TNativeDataSet* hCursor, const String& TableName, const TIndexDef& IndexDef);
  void DeleteIndex(TNativeDataSet* hCursor, const String& TableName, const String& IndexName,
                   Word IndexId);

  // Every cursor made on this connection enters here when it is created and
  // leaves when it is destroyed; the destructor detaches those still here.
  void RegisterCursor(TNativeDataSet* Cursor);
  void UnregisterCursor(TNativeDataSet* Cursor);
  const std::vector<TNativeDataSet*>& Cursors() const { return FCursors; }

  // ---- properties
  TMysqlClient* Handle() const { return FHandle.get(); }
  TConnectOptions Options() const { return FOptions; }
  Integer ServerVersion() const { return FServerVersion; }
  TConvertChar DBCharset() const { return FDBCharSet; }
  bool MultiThreaded() const { return FMultiThreaded; }
  void SetMultiThreaded(bool Value) { FMultiThreaded = Value; }
  const String& ConnectionCharacterSet() const { return FConnectionCharacterSet; }
  const String& ConnectionCollation() const { return FConnectionCollation; }
  TSSLProperties* SSLProperties() const { return FSSLProperties.get(); }
  // Active while the server reports a transaction (IN_TRANS).
  eXState TransState() const;
  bool Connected() const { return FLoggin; }
  TMySQLDbDatasetOptions DatasetOptions() const { return FDatasetOptions; }
  void SetDatasetOptions(TMySQLDbDatasetOptions Value) { FDatasetOptions = Value; }
  Int64 LastInsertID() { return GetLastInsertID(); }
  Word WarningsCount() const { return GetWarningsCount(); }
  // The session's sql_mode holds NO_BACKSLASH_ESCAPES (false without a client).
  bool NoBackslashEscapes() const;
  // The connection's literal writer, the session checked first: raises while
  // its character sets cannot be used (see TLiteralWriter::CheckSession).
  const TLiteralWriter& Literals();

  // ---- fields (read by the cursor code)
  std::unique_ptr<TMysqlClient> FHandle;
  TConnectOptions FOptions;
  Integer FServerVersion = 0;
  TConvertChar FDBCharSet = ccUndefine;
  bool FMultiThreaded = false;
  String FConnectionCharacterSet;
  String FConnectionCollation;
  String FResultsCharSetName;
  std::unique_ptr<TSSLProperties> FSSLProperties;
  eXILType FTransLevel = xilDIRTYREAD;
  Integer FStrtStmt = 0;
  std::unique_ptr<TContainer> Tables;
  bool FLoggin = false;
  TDBOptions DBOptions;
  TMySQLDbDatasetOptions FDatasetOptions;

 private:
  // Runs SQL as a stored query; the result (or null) is the caller's. Own:
  // the library's statement, which changes nothing of the session (a program's
  // statement makes a server without tracking be asked for it again).
  std::unique_ptr<TMysqlResult> StoredQuery(const String& SQL, bool& Ok, bool Own = true);
  // Runs SQL, reading and freeing every result; the success of the last step.
  bool RunAndDiscard(const String& SQL, bool Own = true);
  // The second column of the first row of SQL whose first column equals Name
  // (ASCII case-insensitive); raises the client's error when SQL fails.
  String VariableValue(const String& SQL, const String& Name);
  String CellText(const TMysqlResult& R, Integer Column) const;
  // SelectStringDirect's run: Column picks the column of the result (-1: none).
  String SelectCell(const String& SQL, bool& Ok,
                    const std::function<Integer(const TMysqlResult&)>& Column);
  void FillFirstColumn(const String& SQL, TStrings* List);

  std::vector<TNativeDataSet*> FCursors;
};

}  // namespace tarn
