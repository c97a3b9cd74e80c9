#pragma once
// The engine: TMySQLEngine, the call surface of the dataset layer over the
// connection handle (TNativeConnect) and the cursor handle (TNativeDataSet).
// Every status call answers 0, an engine status code, or 1001 for a server
// or client error whose number and text are kept as Status and
// MessageStatus. The engine's internal EMySQLException never leaves a status
// call; exceptions of other classes pass through unchanged. Out-arguments
// are references written by the target, so a value written before a failure
// stays.
#include <functional>
#include <utility>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLEngine : public TBaseObject {
 public:
  TMySQLEngine(TObject* Owner, TContainer* Container);
  ~TMySQLEngine() override;

  // ---- current connection and the last failure
  // A null handle raises EMySQLException 0x2706.
  void SetDatabase(hDBIDb hDb);
  hDBIDb GetDatabase() const { return FDatabase; }
  TNativeConnect* Database() const { return FDatabase; }
  Integer Status() const { return FNativeStatus; }
  const String& MessageStatus() const { return FNativeMsg; }
  bool MultiThreaded() const { return FMT; }
  void SetMultiThreaded(bool Value) { FMT = Value; }
  TSSLProperties* SSLProperties() const { return FSSLProperties.get(); }
  const String& ConnectionCharacterSet() const { return FConnectionCharacterSet; }
  void SetConnectionCharacterSet(const String& Value) { FConnectionCharacterSet = Value; }
  const String& ConnectionCollation() const { return FConnectionCollation; }
  void SetConnectionCollation(const String& Value) { FConnectionCollation = Value; }

  // Only inside an exception handler: an EMySQLException becomes its status
  // (its own code, or 1001 with Status := its native number) and
  // MessageStatus := its native message; any other exception is raised again.
  DBIResult CheckError();
  // Runs Body; 0, or CheckError's status when it raises.
  template <typename F>
  DBIResult Guarded(F&& Body) {
    try {
      std::forward<F>(Body)();
      return DBIERR_NONE;
    } catch (...) {
      return CheckError();
    }
  }

  // ---- engine object
  bool IsSqlBased(hDBIDb hDb) const;
  DBIResult GetObjFromObj(hDBIObj hObj, DBIOBJType ObjType, hDBIObj& hOut);
  Word GetErrorString(Word ErrorCode, String Msg);
  DBIResult GetClientInfo(String& Info);
  DBIResult TranslateRecordStructure(const String& SrcDriverType, Word FieldCount,
                                     const FLDDesc* SrcFields, const String& DstDriverType,
                                     const String& LangDriver, FLDDesc* DstFields,
                                     bool Creatable);

  // ---- connection lifecycle
  DBIResult OpenDatabase(TConnectOptions ConnOptions, const TStrings* Params, hDBIDb& hDb);
  DBIResult CloseDatabase(hDBIDb& hDb);

  // ---- server information and administration
  DBIResult GetServerInfo(hDBIDb hDb, String& Text);
  DBIResult GetHostInfo(hDBIDb hDb, String& Text);
  DBIResult GetServerStat(hDBIDb hDb, String& Text);
  DBIResult GetProtoInfo(hDBIDb hDb, Cardinal& Version);
  DBIResult GetDatabaseSize(hDBIDb hDb, Int64& Size);
  DBIResult GetCharacterSet(hDBIDb hDb, TConvertChar& CharSet);
  DBIResult SelectDb(hDBIDb hDb, const String& DBName);
  DBIResult Ping(hDBIDb hDb, Integer& Result);
  DBIResult ShutDown(hDBIDb hDb, Integer& Result);
  DBIResult Kill(hDBIDb hDb, Integer ProcessId);
  DBIResult Reconnect(hDBIDb hDb);
  // No SetDatabase; the handle is not tested.
  DBIResult GetLastInsertID(hDBIDb hDb, Int64& Id);

  // ---- direct statements
  DBIResult QExecDirect(hDBIDb hDb, DBIQryLang QryLang, const String& SQL, phDBICur phCursor,
                        Int64& AffectedRows);
  // No SetDatabase; the handle is not tested.
  DBIResult SelectStringDirect(hDBIDb hDb, const String& SQL, bool& Ok, String& Value,
                               Integer FieldNo);
  DBIResult SelectStringDirect(hDBIDb hDb, const String& SQL, bool& Ok, String& Value,
                               const String& FieldName);

  // ---- transactions
  DBIResult BeginTran(hDBIDb hDb, eXILType IsolationLevel, hDBIXact& hXact);
  DBIResult EndTran(hDBIDb hDb, hDBIXact hXact, eXEnd EndKind);
  DBIResult GetTranInfo(hDBIDb hDb, hDBIXact hXact, pXInfo pInfo);

  // ---- statements and cursors: creation, execution, release
  DBIResult OpenTable(hDBIDb hDb, const String& TableName, const String& IndexName, Word IndexId,
                      DBIOpenMode OpenMode, DBIShareMode ShareMode, XLTMode XltMode,
                      bool UniDirectional, Pointer Reserved, hDBICur& hCursor, Integer Offset,
                      Integer Limit, TIndexDefs** IndexDefs, bool FetchOnDemand,
                      Integer FetchRows, bool RefreshDelete, TFields** FieldsList);
  DBIResult OpenTable(hDBICur hCursor);
  DBIResult QAlloc(hDBIDb hDb, DBIQryLang QryLang, hDBIStmt& hStmt, const String& TableName);
  // Sends nothing and needs no current connection.
  DBIResult QPrepare(hDBIStmt hStmt, const String& SQL);
  DBIResult QExec(hDBIStmt hStmt, phDBICur phCursor);
  DBIResult QFree(hDBIStmt& hStmt);
  DBIResult SendPrepareQuery(hDBIStmt& hStmt);
  DBIResult UnPrepareQuery(hDBIStmt hStmt, Integer StatementId);
  // Clears the rows of the result and keeps the object.
  DBIResult ClosePreparedDataSet(hDBICur hCursor);
  DBIResult CloseCursor(hDBICur& hCursor);
  DBIResult CloneCursor(hDBICur hCursor, bool ReadOnly, bool Uni, hDBICur& hNew);
  DBIResult SetToCursor(hDBICur hDest, hDBICur hSrc);
  DBIResult FetchNext(hDBICur hCursor);
  DBIResult FetchAllData(hDBICur hCursor);

  // ---- parameters: SQLQuery of hStmt := SQL with its parameters substituted
  // (a "?" beyond the list raises the list's index error, which passes).
  DBIResult QuerySetParams(hDBIStmt hStmt, TParams* Params, const String& SQL);

  // ---- filters
  DBIResult AddFilter(hDBICur hCursor, Int64 ClientData, Word Priority, bool CanAbort,
                      pCANExpr pCANExpr, pfGENFilter pfFilter, hDBIFilter& hFilter);
  DBIResult DropFilter(hDBICur hCursor, hDBIFilter& hFilter);
  DBIResult ActivateFilter(hDBICur hCursor, hDBIFilter& hFilter);
  DBIResult DeactivateFilter(hDBICur hCursor, hDBIFilter hFilter);

  // ---- navigation, bookmarks, cursor properties
  // These two and CheckBuffer, GetEngProp and GetFieldType let exceptions pass.
  DBIResult SetToBegin(hDBICur hCursor);
  DBIResult SetToEnd(hDBICur hCursor);
  DBIResult GetNextRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                          pRECProps RecProps);
  DBIResult GetPriorRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                           pRECProps RecProps);
  DBIResult GetRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff, pRECProps RecProps);
  DBIResult GetRecordCount(hDBICur hCursor, Integer& Count);
  DBIResult SettoSeqNo(hDBICur hCursor, Integer SeqNo);
  DBIResult SetToBookMark(hDBICur hCursor, Pointer Bookmark);
  DBIResult GetBookMark(hDBICur hCursor, Pointer Bookmark);
  DBIResult CompareBookMarks(hDBICur hCursor, Pointer Bookmark1, Pointer Bookmark2,
                             Integer& Result);
  DBIResult ForceReread(hDBICur hCursor);
  DBIResult ForceRecordReread(hDBICur hCursor, Pointer RecBuff);
  DBIResult ReadBlock(hDBICur hCursor, Integer& Count, Pointer Buffer);
  DBIResult CheckBuffer(hDBICur hCursor, Pointer RecBuff);
  DBIResult GetCursorProps(hDBICur hCursor, CURProps& Props);
  DBIResult GetEngProp(hDBICur hCursor, Integer PropId, Pointer Value, Word MaxLen, Word& Len);
  DBIResult SetEngProp(hDBICur hCursor, Integer PropId, Integer Value);

  // ---- field access
  DBIResult GetFieldDescs(hDBICur hCursor, pFLDDesc pFlds);
  DBIResult GetVchkDesc(hDBICur hCursor, Word FieldNo, pVCHKDesc pVchk);
  DBIResult GetField(hDBICur hCursor, Word FieldNo, Pointer RecBuff, Pointer Dest, bool& IsBlank);
  DBIResult PutField(hDBICur hCursor, Word FieldNo, Pointer RecBuff, Pointer Src);
  Integer GetFieldType(hDBICur hCursor, Integer FieldNo);

  // ---- indexes, keys, ranges
  DBIResult SwitchToIndex(hDBICur hCursor, const String& IndexName);
  DBIResult GetIndexDesc(hDBICur hCursor, Word IndexSeqNo, IDXDesc& Desc);
  DBIResult GetIndexDescs(hDBICur hCursor, IDXDesc* pDescs);
  DBIResult ExtractKey(hDBICur hCursor, Pointer RecBuff, Pointer KeyBuff);
  DBIResult SetToKey(hDBICur hCursor, DBISearchCond SearchCond, bool DirectKey, Word FieldCount,
                     Word PartLen, Pointer KeyBuff);
  DBIResult GetRecordForKey(hDBICur hCursor, bool DirectKey, Word FieldCount, Word PartLen,
                            Pointer KeyBuff, Pointer RecBuff, bool Strict);
  DBIResult SetRange(hDBICur hCursor, bool KeyItself, Word Fields1, Pointer Key1, bool Key1Incl,
                     Word Fields2, Pointer Key2, bool Key2Incl);
  DBIResult ResetRange(hDBICur hCursor);
  // These two let exceptions pass; GetIndex sets no current connection.
  String GetKeyFieldDescs(hDBICur hCursor);
  void GetIndex(hDBIDb hDb, TIndexDefs** IndexDefs, const String& TableName);

  // ---- blobs
  DBIResult OpenBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, DBIOpenMode OpenMode);
  DBIResult GetBlobSize(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer& Size);
  DBIResult GetBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer Offset, Integer Len,
                    Pointer Dest, Integer& Read);
  DBIResult PutBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer Offset, Integer Len,
                    Pointer Src);
  DBIResult TruncateBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer Len);
  DBIResult FreeBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo);
  // A whole read in one call: Value takes what GetBlob of the whole value
  // gives ('' when NULL), then the blob is freed as FreeBlob frees it.
  DBIResult GetBlobValue(hDBICur hCursor, Pointer RecBuff, Word FieldNo, String& Value);

  // ---- catalogue and table definition
  DBIResult GetDatabases(hDBIDb hDb, const String& Pattern, TStrings* List);
  DBIResult OpenTableList(hDBIDb hDb, const String& Pattern, bool IncludeViews, TStrings* List);
  DBIResult OpenTableEnginesList(hDBIDb hDb, const TStrings* Tables, TStrings* Engines);
  // Servers before 5.0.2: the framework's database error passes.
  DBIResult OpenSPList(hDBIDb hDb, TStrings* List);
  DBIResult OpenRoutinesList(hDBIDb hDb, const String& Pattern,
                             TMySQLInternalSelectRoutinesType SelectType, TStrings* List);
  DBIResult GetRoutineParams(hDBIDb hDb, const String& RoutineName, TStringList* List,
                             TMySQLInternalRoutineType RoutineType);
  DBIResult SetSPParamVariables(hDBIDb hDb, const String& RoutineName, TParams* Params);
  DBIResult GetSPParamVariables(hDBIDb hDb, const String& RoutineName, TParams* Params);
  DBIResult GetCharsetList(hDBIDb hDb, TStrings* List);
  DBIResult GetCollationList(hDBIDb hDb, TStrings* List, const String& CharSet);
  DBIResult OpenFieldList(hDBIDb hDb, const String& TableName, TFieldDescList& Fields);
  // 0x2728 with the table name as MessageStatus when it is not listed.
  DBIResult TableExists(hDBIDb hDb, const String& TableName);
  DBIResult CreateTable(hDBIDb hDb, bool Overwrite, CRTblDesc& TableDesc);
  DBIResult EmptyTable(hDBIDb hDb, hDBICur hCursor, const String& TableName);
  DBIResult AddIndex(hDBIDb hDb, hDBICur hCursor, const String& TableName,
                     const TIndexDef& IndexDef);
  DBIResult DeleteIndex(hDBIDb hDb, hDBICur hCursor, const String& TableName,
                        const String& IndexName, Word IndexId);

  // ---- editing and table locks
  DBIResult GetFieldOldValue(hDBICur hCursor, const String& FieldName, TParam& Param);
  DBIResult GetFieldValueFromBuffer(hDBICur hCursor, Pointer RecBuff, const String& FieldName,
                                    TParam& Param, bool FromBuffer);
  DBIResult InsertRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                         const std::function<void()>& Callback);
  DBIResult AppendRecord(hDBICur hCursor, Pointer RecBuff, const std::function<void()>& Callback);
  DBIResult ModifyRecord(hDBICur hCursor, Pointer OldBuff, Pointer RecBuff, bool Release,
                         const std::function<void()>& Callback);
  DBIResult DeleteRecord(hDBICur hCursor, Pointer RecBuff, const std::function<void()>& Callback);
  // A Count below 1 is refused (0x2702).
  DBIResult WriteBlock(hDBICur hCursor, Integer& Count, Pointer Buffer,
                       const std::function<void()>& Callback);
  DBIResult InitRecord(hDBICur hCursor, Pointer RecBuff);
  DBIResult RelRecordLock(hDBICur hCursor, bool All);
  DBIResult AcqTableLock(hDBICur hCursor, DBILockType LockType);
  DBIResult RelTableLock(hDBICur hCursor, bool All, DBILockType LockType);

 private:
  // GetNextRecord and GetPriorRecord, by their direction.
  DBIResult MoveRecord(hDBICur hCursor, TDir Dir, DBILockType LockType, Pointer RecBuff, pRECProps RecProps);

  TNativeConnect* FDatabase = nullptr;
  Integer FNativeStatus = 0;
  String FNativeMsg;
  bool FMT = false;
  std::unique_ptr<TSSLProperties> FSSLProperties;
  String FConnectionCharacterSet;
  String FConnectionCollation;
};

// Raise the connection's last client error as an engine exception (1001 at
// the call surface); the second keeps Msg as the native message.
[[noreturn]] void MySQLexception(TNativeConnect* Connect);
[[noreturn]] void MySQLexceptionMsg(TNativeConnect* Connect, const String& Msg);

}  // namespace tarn
