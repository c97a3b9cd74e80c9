#pragma once
// TMySQLDatabase, the connection component: the connection settings as
// properties mirrored into Params, the engine object it owns, the engine's
// connection handle while connected, the login, the use count of the
// datasets, transactions, and the process-wide list of databases (DBList).
// Check and TDbiError turn engine status words into EMySQLDatabaseError for
// the whole dataset layer.
#include <memory>
#include <mutex>
#include <vector>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "datasets/TarnDbTables_DataSet.h"
#include "engine/TarnAccess.h"
#include "framework/db/CustomConnection.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLDatabase;
class TMySQLDataSet;
class TNativeDataSet;
class TParams;
class TWriter;

// One entry of the database's statement cache: a prepared engine statement
// and the text it was made from.
struct TStmtInfo {
  Integer HashCode = 0;
  TNativeDataSet* StmtHandle = nullptr;
  String SQLText;
};
using PStmtInfo = TStmtInfo*;

// The cache's hash of a statement text: over its bytes, all of them below
// 16, else every (length div 8)-th from the second on, the end counting as
// a zero byte.
Integer StmtHashCode(const String& SQL);

enum TMySQLDBDesignOption : int32_t { ddoStoreConnected, ddoStorePassword };
using TMySQLDBDesignOptions = TSet<TMySQLDBDesignOption>;

// Same order as the engine's eXILType, to which it is handed by ordinal.
enum TTransIsolation : int32_t { tiDirtyRead, tiReadCommitted, tiRepeatableRead };

// The login event is the framework's OnLogin: (database, login values).
using TBaseDatabaseLoginEvent = TLoginEvent;
using TConnectionFailureEvent = std::function<void(TMySQLDatabase* Connection, const String& Error)>;
using TReconnectEvent = std::function<void(TMySQLDatabase* Connection)>;

// ---- status words into exceptions

// Nothing for 0; otherwise TDbiError(Engine, Status, 0).
void Check(TMySQLEngine* Engine, Word Status);
// Raises EMySQLDatabaseError from the engine's last message and Status. The
// engine's native number goes with it only when Status is the native-error
// status, so a number left from an earlier failure never labels a new text.
// NativeError is not used.
[[noreturn]] void TDbiError(TMySQLEngine* Engine, Word Status, Integer NativeError);
// An engine property read into a zeroed 4-byte buffer; 0 when the engine
// refuses it.
Integer GetIntProp(TMySQLEngine* Engine, hDBICur Handle, Integer PropId);
// True when the engine took the property.
bool SetBoolProp(TMySQLEngine* Engine, hDBICur Handle, Integer PropId, bool Value);
// The name of a table engine ordinal; empty past the table.
String TableEngineToString(Integer TableEngine);

// ---- the process-wide list of databases (items not owned), guarded by a lock

class TMySQLDatabaseList {
 public:
  void Add(TMySQLDatabase* Database);
  void Remove(TMySQLDatabase* Database);
  bool Contains(const TMySQLDatabase* Database) const;
  Integer Count() const;
  // The databases as they are now, in registration order.
  std::vector<TMySQLDatabase*> Snapshot() const;

 private:
  mutable std::mutex FLock;
  std::vector<TMySQLDatabase*> FItems;
};

TMySQLDatabaseList& DBList();

class TMySQLDatabase : public TCustomConnection {
 public:
  explicit TMySQLDatabase(TComponent* AOwner = nullptr);
  ~TMySQLDatabase() override;

  // ---- connection
  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }
  // The engine, created on first use (never nullptr).
  // Inline: every field read of every dataset asks for it.
  TMySQLEngine* Engine() {
    if (!FEngine) InitEngine();
    return FEngine.get();
  }
  // The engine's connection handle; nullptr while disconnected.
  TNativeConnect* Handle() const { return FHandle; }
  // Takes a handle made elsewhere (never closed here, only dropped on
  // disconnect); nullptr only closes.
  void SetHandle(TNativeConnect* Value);
  void Reconnect();
  void CheckActive() const;
  // Connected: at design time closes, at run time raises.
  void CheckInactive();
  // A dataset hands back one use; the last one closes unless KeepConnection.
  void CloseDatabase();
  // Disconnects every attached dataset, the last first.
  void CloseDataSets();
  // The framework's list of the datasets using this connection, typed.
  TMySQLDataSet* GetDataSet(Integer Index) const override;
  Integer RefCount() const { return FRefCount; }

  // ---- transactions
  void StartTransaction();
  void Commit();
  void Rollback();
  bool GetInTransaction();
  bool InTransaction() { return GetInTransaction(); }
  // In one transaction: each dataset's ApplyUpdates in order, the commit,
  // then each dataset's CommitUpdates. A dataset of another database is
  // refused before anything is sent; any failure on the way rolls back and
  // passes on.
  void ApplyUpdates(const std::vector<TMySQLDataSet*>& DataSets);

  // ---- state of the open connection
  TConvertChar GetCharSet() const;
  bool GetUtf8Used() const;
  bool GetIsSSLUsed() const;
  Word GetWarningsCount() const;
  Int64 GetLastInsertID();
  // major*10000 + minor*100 + release; -1 when not connected.
  Integer GetIntServerVersion() const;

  // ---- statements (connects first)
  // A statement without result set; the affected-row count. With
  // parameters it runs as an engine statement, kept in the statement cache
  // for the next Execute of the same text when Cache is set.
  Int64 Execute(const String& SQL, TParams* Params = nullptr, bool Cache = false);
  // Frees every cached statement.
  void ClearStatements();
  Integer StatementCount() const { return static_cast<Integer>(FStmtList.size()); }

  // ---- one-value queries: a value of the first row, by 0-based column or
  // by name; Found tells whether there was one (a text that does not
  // convert counts as none). Query errors raise.
  String SelectString(const String& SQL, bool& Found, Integer FieldNo);
  String SelectString(const String& SQL, bool& Found, const String& FieldName);
  String SelectStringDef(const String& SQL, const String& Default, Integer FieldNo);
  String SelectStringDef(const String& SQL, const String& Default, const String& FieldName);
  Integer SelectInteger(const String& SQL, bool& Found, Integer FieldNo);
  Integer SelectInteger(const String& SQL, bool& Found, const String& FieldName);
  Integer SelectIntegerDef(const String& SQL, Integer Default, Integer FieldNo);
  Integer SelectIntegerDef(const String& SQL, Integer Default, const String& FieldName);
  Int64 SelectInt64(const String& SQL, bool& Found, Integer FieldNo);
  Int64 SelectInt64(const String& SQL, bool& Found, const String& FieldName);
  Int64 SelectInt64Def(const String& SQL, Int64 Default, Integer FieldNo);
  Int64 SelectInt64Def(const String& SQL, Int64 Default, const String& FieldName);
  double SelectDouble(const String& SQL, bool& Found, Integer FieldNo);
  double SelectDouble(const String& SQL, bool& Found, const String& FieldName);
  double SelectDoubleDef(const String& SQL, double Default, Integer FieldNo);
  double SelectDoubleDef(const String& SQL, double Default, const String& FieldName);
  TDateTime SelectDateTime(const String& SQL, bool& Found, Integer FieldNo);
  TDateTime SelectDateTime(const String& SQL, bool& Found, const String& FieldName);
  TDateTime SelectDateTimeDef(const String& SQL, TDateTime Default, Integer FieldNo);
  TDateTime SelectDateTimeDef(const String& SQL, TDateTime Default, const String& FieldName);

  // ---- metadata lists: each clears List and fills it (connecting first)
  // All databases, or those matching Pattern; a closed component is
  // connected without a default database for it and left closed again.
  void GetDatabases(const String& Pattern, TStrings* List);
  void GetTableNames(const String& Pattern, TStrings* List, bool IncludeViews = false);
  // The columns of a table open as a table cursor on this connection; an
  // empty list for any other table or an empty name.
  void GetFieldNames(const String& TableName, TStrings* List);
  void GetSPNames(TStrings* List);
  void GetStoredProcNames(const String& Pattern, TStrings* List);
  void GetFuncNames(const String& Pattern, TStrings* List);
  void GetRoutinesNames(const String& Pattern, TStrings* List, TMySQLInternalSelectRoutinesType Kind);
  void GetCharacterSetList(TStrings* List);
  // The collations of ConnectionCharacterSet (all of them when it is empty).
  void GetCollationList(TStrings* List);
  // The engine of each table of Tables into Engines.
  void GetTableEngines(const TStrings* Tables, TStrings* Engines);

  // ---- server commands
  // Neither connects: without a connection the engine's missing-handle error.
  void SelectDB(const String& Name);
  void Kill(Integer ProcessId);
  // False without a connection; an empty Database keeps the current one.
  bool ChangeUser(const String& User, const String& Password, const String& Database = String());
  // Connects for the ping when needed and is left as it was.
  Integer Ping();
  Integer Shutdown();
  // Name back-quoted, inner back-quotes doubled.
  static String GetIdentifier(const String& Name);

  // ---- server information: empty or 0 while disconnected
  String GetClientInfo();
  String GetServerInfo();
  String GetHostInfo();
  String GetServerStat();
  String GetDatabaseCharacterset();
  String GetDatabaseCollation();
  Cardinal GetProtoInfo();
  Int64 GetDatabaseSize();

  // ---- direct-query components that use this database (not owned)
  // Detach is called, the last registered first, when the database goes:
  // the query drops its reference to it (and unregisters).
  void RegisterDirectQuery(TObject* Query, std::function<void()> Detach);
  void UnregisterDirectQuery(TObject* Query);

  // ---- properties
  const String& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const String& Value);
  TMySQLDBDesignOptions DesignOptions() const { return FDesignOptions; }
  void SetDesignOptions(TMySQLDBDesignOptions Value) { FDesignOptions = Value; }
  const String& UserName() const { return FUserName; }
  void SetUserName(const String& Value);
  const String& UserPassword() const { return FUserPassword; }
  void SetUserPassword(const String& Value);
  Cardinal Port() const { return FPort; }
  void SetServerPort(Cardinal Value);
  void SetPort(Cardinal Value) { SetServerPort(Value); }
  const String& Host() const { return FHost; }
  void SetHost(const String& Value);
  Cardinal MaxAllowedPackedSize() const { return FMaxAllowedPackedSize; }
  void SetMaxAllowedPacketSize(Cardinal Value);
  void SetMaxAllowedPackedSize(Cardinal Value) { SetMaxAllowedPacketSize(Value); }
  TConnectOptions ConnectOptions() const { return FConnectOptions; }
  void SetConnectOptions(TConnectOptions Value) { FConnectOptions = Value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  Cardinal ConnectionTimeout() const { return FTimeOut; }
  void SetTimeOut(Cardinal Value);
  void SetConnectionTimeout(Cardinal Value) { SetTimeOut(Value); }
  const String& ConnectionCharacterSet() const { return FConnectionCharacterSet; }
  void SetConnectionCharacterSet(const String& Value);
  const String& ConnectionCollation() const { return FConnectionCollation; }
  void SetConnectionCollation(const String& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool Value) { FHandleShared = Value; }
  TStrings* Params() const { return FParams.get(); }
  void SetParams(const TStrings* Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TTransIsolation TransIsolation() const { return FTransIsolation; }
  void SetTransIsolation(TTransIsolation Value) { FTransIsolation = Value; }
  bool MultiThreaded() const { return FMultiThreadingEnabled; }
  void SetMultiThreaded(bool Value) { FMultiThreadingEnabled = Value; }
  TSSLProperties* SSLProperties() const { return FSSLProperties.get(); }
  void SetSSLProperties(const TSSLProperties* Value) { FSSLProperties->Assign(Value); }
  TMySQLDbDatasetOptions DatasetOptions() const { return FDatasetOptions; }
  void SetDatasetOptions(TMySQLDbDatasetOptions Value);

  // The framework's OnLogin (inherited) receives (this, login values).
  TConnectionFailureEvent OnConnectionFailure;
  TReconnectEvent OnReconnect;

  // Copies the settings of another database: both end disconnected, the
  // source then reconnected when it was connected.
  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;

  // ---- overrides
  void Loaded() override;
  void WriteState(TWriter* Writer) override;
  void BeforeDestruction() override;

  // The Params copy that the form writer sees while WriteState runs, else
  // the live list (see WriteState).
  TStrings* StreamedParams();
  // Connected is written only when connected and ddoStoreConnected.
  bool GetStoreConnected() const;
  bool GetStorePassword() const { return FDesignOptions.Contains(ddoStorePassword); }

 protected:
  void AssignTo(TPersistent* Dest) const override;
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return FHandle != nullptr; }

  void InitEngine();
  void DoSetNames();
  void DoOnMySQLReconnect();
  void AddDatabase(TMySQLDatabase* Database);
  void RemoveDatabase(TMySQLDatabase* Database);

 private:
  friend class TMySQLDataSet;  // counts its uses in FRefCount

  void CopyFrom(const TMySQLDatabase& Source);
  // The cache entry of SQL, appended when there is none.
  TStmtInfo* GetStmtInfo(const String& SQL);
  // A prepared statement for SQL: the cached one, else a new one.
  TNativeDataSet* GetStatementHandle(const String& SQL, bool Cache);
  void ForgetStmtInfo(const TStmtInfo* Info);
  // Connects when needed, clears List and fills it with Fill inside
  // BeginUpdate/EndUpdate.
  template <typename F>
  void FillList(TStrings* List, F&& Fill);
  template <typename T, typename Key>
  T SelectValue(const String& SQL, bool& Found, const Key& Field);
  void ParamsChanging();
  void SetParamValue(const char* Key, const String& Value);
  void EndTransaction(eXEnd Kind);
  void CloseDatabaseHandle();
  void DetachReconnect();
  bool Reading() const { return ComponentState().Contains(csReading); }

  TTransIsolation FTransIsolation = tiReadCommitted;
  bool FKeepConnection = true;
  String FDatabaseName, FUserName, FUserPassword;
  Cardinal FPort = 0;
  String FHost;
  Cardinal FMaxAllowedPackedSize = 16;
  TConnectOptions FConnectOptions;
  std::unique_ptr<TMySQLEngine> FEngine;
  bool FAcquiredHandle = false;
  bool FHandleShared = false, FExclusive = false, FReadOnly = false;
  Integer FRefCount = 0;
  TNativeConnect* FHandle = nullptr;
  std::unique_ptr<TStringList> FParams;
  Cardinal FTimeOut = 0;
  bool FMultiThreadingEnabled = false;
  std::unique_ptr<TSSLProperties> FSSLProperties;
  struct TDirectQueryEntry {
    TObject* Query;
    std::function<void()> Detach;
  };
  std::vector<TDirectQueryEntry> FDirectQueryList;
  String FConnectionCharacterSet, FConnectionCollation;
  TMySQLDBDesignOptions FDesignOptions;
  TMySQLDbDatasetOptions FDatasetOptions;
  bool FDisconnecting = false;
  std::unique_ptr<TStringList> FWriteParams;  // only while WriteState runs
  std::vector<std::unique_ptr<TStmtInfo>> FStmtList;
};

}  // namespace tarn
