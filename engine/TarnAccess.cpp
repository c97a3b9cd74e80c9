// The engine's call surface: each call forwards to the connection or cursor
// handle and answers with a status word.
#include "engine/TarnAccess.h"

#include <cstring>
#include <exception>

#include "client/uWyreErrors.h"
#include "engine/TarnAccess_Cursor.h"

namespace tarn {

namespace {

// Turns raw connection and cursor handles into native objects and runs the matching operation on
// them, reporting the outcome as a status word. A typical call wraps its body in Guarded: a null
// handle or a failing operation raises inside, and CheckError turns the exception into a status
// while recording the message. Calls that take a connection usually pass through SetDatabase
// first, so the connection used last becomes the current one; cursor calls leave that choice
// alone. Connections come from OpenDatabase and end in CloseDatabase, while cursors and statements
// are one kind of object and end in CloseCursor or QFree.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseNullCursor() {
  throw EMySQLException::Status(DBIERR_INVALIDPARAM);
}

// Inline for the engine's own calls: the exported function may be
// interposed in the shared library, so a call to it is never inlined.
inline TNativeDataSet* CursorOf(hDBICur hCursor) {
  if (hCursor == nullptr) [[unlikely]] RaiseNullCursor();
  // The cast has no runtime check, so the handle must really point to a TNativeDataSet; null is
  // the one bad value caught here.
  return static_cast<TNativeDataSet*>(hCursor);
}

}  // namespace

// Exported form of CursorOf. Code in this source uses Cur instead, which can be inlined.
TNativeDataSet* CursorHandle(hDBICur hCursor) { return CursorOf(hCursor); }

// A null connection raises DBIERR_INVALIDHNDL, whereas a null cursor raises DBIERR_INVALIDPARAM,
// so callers can tell from the status which kind of handle was missing.
TNativeConnect* ConnectHandle(hDBIDb hDb) {
  if (hDb == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  return static_cast<TNativeConnect*>(hDb);
}

namespace {

TNativeConnect* Conn(hDBIDb hDb) { return ConnectHandle(hDb); }
TNativeDataSet* Cur(hDBICur hCursor) { return CursorOf(hCursor); }

}  // namespace

// The error number and text are read from the connection at the moment of the call. A null
// connection has neither, so it is reported as an engine status instead of a native error.
[[noreturn]] void MySQLexception(TNativeConnect* Connect) {
  if (Connect == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  throw EMySQLException::Native(Connect->GetErrorCode(), Connect->GetErrorText());
}

[[noreturn]] void MySQLexceptionMsg(TNativeConnect* Connect, const String& Msg) {
  if (Connect == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL, Msg);
  throw EMySQLException::Native(Connect->GetErrorCode(), Connect->GetErrorText(), Msg);
}

// ---- engine object --------------------------------------------------------------------------

TMySQLEngine::TMySQLEngine(TObject* Owner, TContainer* Container)
    : TBaseObject(Owner, Container), FSSLProperties(std::make_unique<TSSLProperties>()) {}

// Frees the SSL properties through their unique_ptr. FDatabase is a plain pointer and is not
// deleted here, so an open connection has to be ended with CloseDatabase.
TMySQLEngine::~TMySQLEngine() = default;

void TMySQLEngine::SetDatabase(hDBIDb hDb) {
  // ConnectHandle raises before the assignment, so a null handle leaves the previous current
  // connection in place.
  FDatabase = ConnectHandle(hDb);
}

DBIResult TMySQLEngine::CheckError() {
  // Rethrowing with no exception in flight would end the program through std::terminate, so a call
  // outside a handler answers DBIERR_NONE instead.
  if (!std::current_exception()) return DBIERR_NONE;
  try {
    // Rethrows the exception being handled so that it can be caught by type; one of another class
    // finds no match below and carries on to the caller.
    throw;
  } catch (const EMySQLException& E) {
    DBIResult result;
    // An engine status is returned as its own code and leaves FNativeStatus at its earlier value,
    // so Status() is meaningful only after DBIERR_NATIVE. For example, a server error 1146 gives
    // the result DBIERR_NATIVE and Status() 1146; a null cursor after that gives
    // DBIERR_INVALIDPARAM with Status() still 1146.
    if (E.BDE()) {
      result = E.BDEErrorCode();
    } else {
      FNativeStatus = static_cast<Integer>(E.MySQLErrorCode());
      result = DBIERR_NATIVE;
    }
    // Replaced for both kinds of failure. A successful call does not clear it, so the message has
    // to be read together with a failing status.
    FNativeMsg = E.GetNativeErrorMsg();
    return result;
  }
}

// The handle is not looked at, so even a null one answers true.
bool TMySQLEngine::IsSqlBased(hDBIDb) const { return true; }

DBIResult TMySQLEngine::GetObjFromObj(hDBIObj, DBIOBJType ObjType, hDBIObj& hOut) {
  if (ObjType == objSESSION) return DBIERR_NONE;
  hOut = nullptr;
  return DBIERR_INVALIDPARAM;
}

Word TMySQLEngine::GetErrorString(Word ErrorCode, String) { return ErrorCode; }

DBIResult TMySQLEngine::GetClientInfo(String& Info) {
  return Guarded([&] { Info = "5.1"; });
}

// Copies the field descriptors unchanged; the driver types, the language driver and the last flag
// play no part. DstFields must have room for FieldCount entries.
DBIResult TMySQLEngine::TranslateRecordStructure(const String&, Word FieldCount,
                                                 const FLDDesc* SrcFields, const String&,
                                                 const String&, FLDDesc* DstFields, bool) {
  return Guarded([&] {
    // Tested before the pointers, so an empty structure succeeds even with null arrays.
    if (FieldCount == 0) return;
    if (SrcFields == nullptr || DstFields == nullptr)
      throw EMySQLException::Status(DBIERR_INVALIDPARAM);
    for (Word i = 0; i < FieldCount; ++i) DstFields[i] = SrcFields[i];
  });
}

// ---- connection lifecycle -----------------------------------------------------------------

DBIResult TMySQLEngine::OpenDatabase(TConnectOptions ConnOptions, const TStrings* Params,
                                     hDBIDb& hDb) {
  return Guarded([&] {
    // A connection that fails on the way is freed at once.
    auto db = std::make_unique<TNativeConnect>(ConnOptions);
    // The engine's own settings go in first, then the caller's parameters, and only then is the
    // connection made, so all of them are in place when InternalConnect runs.
    db->SetMultiThreaded(FMT);
    db->SSLProperties()->Assign(FSSLProperties.get());
    db->SetConnectionCharacterSet(FConnectionCharacterSet);
    db->SetConnectionCollation(FConnectionCollation);
    db->ProcessDBParams(Params);
    db->InternalConnect();
    // Ownership leaves the unique_ptr only after the connect has succeeded. On a failure neither
    // FDatabase nor hDb has been written, and the earlier current connection stays current.
    FDatabase = db.release();
    hDb = FDatabase;
  });
}

DBIResult TMySQLEngine::CloseDatabase(hDBIDb& hDb) {
  return Guarded([&] {
    // Also rejects a null handle before anything is deleted or cleared.
    SetDatabase(hDb);
    delete Conn(hDb);
    hDb = nullptr;
    // The object just deleted was made current above, so the pointer must be cleared or Database()
    // would return a dangling one. As a result no connection is current after a close, even if a
    // different one was before it.
    FDatabase = nullptr;
  });
}

// ---- server information and administration --------------------------------------------------

DBIResult TMySQLEngine::GetServerInfo(hDBIDb hDb, String& Text) {
  return Guarded([&] {
    // The pattern shared by the connection calls here: SetDatabase rejects null and makes the
    // handle current, then the native call runs. The connection stays current even if that call
    // fails.
    SetDatabase(hDb);
    Text = Conn(hDb)->GetServerInfo();
  });
}

DBIResult TMySQLEngine::GetHostInfo(hDBIDb hDb, String& Text) {
  return Guarded([&] {
    SetDatabase(hDb);
    Text = Conn(hDb)->GetHostInfo();
  });
}

DBIResult TMySQLEngine::GetServerStat(hDBIDb hDb, String& Text) {
  return Guarded([&] {
    SetDatabase(hDb);
    Text = Conn(hDb)->GetServerStat();
  });
}

DBIResult TMySQLEngine::GetProtoInfo(hDBIDb hDb, Cardinal& Version) {
  return Guarded([&] {
    SetDatabase(hDb);
    Version = Conn(hDb)->GetProtoInfo();
  });
}

DBIResult TMySQLEngine::GetDatabaseSize(hDBIDb hDb, Int64& Size) {
  return Guarded([&] {
    SetDatabase(hDb);
    Size = Conn(hDb)->GetDatabaseSize();
  });
}

DBIResult TMySQLEngine::GetCharacterSet(hDBIDb hDb, TConvertChar& CharSet) {
  return Guarded([&] {
    SetDatabase(hDb);
    CharSet = Conn(hDb)->GetCharSet();
  });
}

DBIResult TMySQLEngine::SelectDb(hDBIDb hDb, const String& DBName) {
  return Guarded([&] {
    SetDatabase(hDb);
    Conn(hDb)->SelectDB(DBName);
  });
}

DBIResult TMySQLEngine::Ping(hDBIDb hDb, Integer& Result) {
  return Guarded([&] {
    SetDatabase(hDb);
    // Result is the connection's own answer, passed on without being examined. The status is 0
    // unless Ping raises, so a caller has to look at both values; ShutDown works the same way.
    Result = Conn(hDb)->Ping();
  });
}

DBIResult TMySQLEngine::ShutDown(hDBIDb hDb, Integer& Result) {
  return Guarded([&] {
    SetDatabase(hDb);
    Result = Conn(hDb)->Shutdown();
  });
}

DBIResult TMySQLEngine::Kill(hDBIDb hDb, Integer ProcessId) {
  return Guarded([&] {
    SetDatabase(hDb);
    Conn(hDb)->Kill(ProcessId);
  });
}

DBIResult TMySQLEngine::Reconnect(hDBIDb hDb) {
  return Guarded([&] {
    SetDatabase(hDb);
    TNativeConnect* db = Conn(hDb);
    // Reconnect reports refusal by returning false rather than necessarily raising, so the lines
    // below have to turn that into an exception; otherwise Guarded would answer 0.
    if (db->Reconnect()) return;
    // A refused reconnect (also the one refused inside a transaction) is a failure.
    if (db->GetErrorCode() != 0) db->CheckResult();
    // Reached when the refusal left no error code, or when CheckResult returned without raising.
    // The caller then gets DBIERR_NATIVE with CR_UNKNOWN_ERROR as Status(), and never a success.
    const String text = ClientErrorText(CR_UNKNOWN_ERROR);
    throw EMySQLException::Native(CR_UNKNOWN_ERROR, text, text);
  });
}

DBIResult TMySQLEngine::GetLastInsertID(hDBIDb hDb, Int64& Id) {
  return Guarded([&] {
    // The current connection is left as it was. Conn still raises on a null handle, which comes
    // back as DBIERR_INVALIDHNDL.
    Id = Conn(hDb)->GetLastInsertID();
  });
}

// ---- direct statements ------------------------------------------------------------------------

DBIResult TMySQLEngine::QExecDirect(hDBIDb hDb, DBIQryLang QryLang, const String& SQL,
                                    phDBICur phCursor, Int64& AffectedRows) {
  return Guarded([&] {
    SetDatabase(hDb);
    Conn(hDb)->QExecDirect(QryLang, SQL, phCursor, AffectedRows);
  });
}

DBIResult TMySQLEngine::SelectStringDirect(hDBIDb hDb, const String& SQL, bool& Ok, String& Value,
                                           Integer FieldNo) {
  return Guarded([&] {
    // Tests the handle without SetDatabase, so this lookup does not change the current connection.
    // The overload by field name does the same.
    if (hDb == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
    Value = Conn(hDb)->SelectStringDirect(SQL, Ok, FieldNo);
  });
}

DBIResult TMySQLEngine::SelectStringDirect(hDBIDb hDb, const String& SQL, bool& Ok, String& Value,
                                           const String& FieldName) {
  return Guarded([&] {
    if (hDb == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
    Value = Conn(hDb)->SelectStringDirect(SQL, Ok, FieldName);
  });
}

// ---- transactions -------------------------------------------------------------------------------

DBIResult TMySQLEngine::BeginTran(hDBIDb hDb, eXILType IsolationLevel, hDBIXact& hXact) {
  return Guarded([&] {
    SetDatabase(hDb);
    Conn(hDb)->BeginTran(IsolationLevel, hXact);
  });
}

DBIResult TMySQLEngine::EndTran(hDBIDb hDb, hDBIXact hXact, eXEnd EndKind) {
  return Guarded([&] {
    SetDatabase(hDb);
    Conn(hDb)->EndTran(hXact, EndKind);
  });
}

DBIResult TMySQLEngine::GetTranInfo(hDBIDb hDb, hDBIXact hXact, pXInfo pInfo) {
  return Guarded([&] {
    SetDatabase(hDb);
    Conn(hDb)->GetTranInfo(hXact, pInfo);
  });
}

// ---- statements and cursors -------------------------------------------------------------------

DBIResult TMySQLEngine::OpenTable(hDBIDb hDb, const String& TableName, const String& IndexName,
                                  Word IndexId, DBIOpenMode OpenMode, DBIShareMode ShareMode,
                                  XLTMode, bool, Pointer, hDBICur& hCursor, Integer Offset,
                                  Integer Limit, TIndexDefs** IndexDefs, bool FetchOnDemand,
                                  Integer FetchRows, bool RefreshDelete, TFields** FieldsList) {
  return Guarded([&] {
    SetDatabase(hDb);
    TNativeDataSet* cursor = nullptr;
    // The handle goes out before the open, so that a failed open can be closed.
    struct TOut {
      TNativeDataSet*& From;
      hDBICur& To;
      // Runs on normal return and during unwinding alike, and in the second case before Guarded's
      // handler builds the status. So hCursor can be set although the call failed, and the caller
      // then has to close it. If no cursor object was created, hCursor keeps its old value.
      ~TOut() {
        if (From != nullptr) To = From;
      }
    } out{cursor, hCursor};
    Conn(hDb)->OpenTable(TableName, IndexName, IndexId, OpenMode, ShareMode, cursor, Offset, Limit,
                         IndexDefs, FetchOnDemand, FetchRows, RefreshDelete, FieldsList);
  });
}

DBIResult TMySQLEngine::OpenTable(hDBICur hCursor) {
  return Guarded([&] { Cur(hCursor)->OpenTable(); });
}

DBIResult TMySQLEngine::QAlloc(hDBIDb hDb, DBIQryLang, hDBIStmt& hStmt, const String& TableName) {
  return Guarded([&] {
    SetDatabase(hDb);
    TNativeDataSet* stmt = nullptr;
    Conn(hDb)->QueryAlloc(stmt, TableName);
    // Written only when QueryAlloc returns normally; unlike in OpenTable, a failed allocation
    // leaves hStmt untouched.
    hStmt = stmt;
  });
}

DBIResult TMySQLEngine::QPrepare(hDBIStmt hStmt, const String& SQL) {
  return Guarded([&] {
    TNativeDataSet* stmt = Cur(hStmt);
    // Only the statement is needed: any connection, or none, may be current.
    TNativeConnect::QueryPrepare(stmt, SQL);
  });
}

DBIResult TMySQLEngine::QExec(hDBIStmt hStmt, phDBICur phCursor) {
  return Guarded([&] {
    TNativeDataSet* stmt = Cur(hStmt);
    // A null phCursor means that the caller wants no rows, so the statement is just executed.
    if (phCursor == nullptr) {
      stmt->Execute();
      return;
    }
    // The statement itself becomes the cursor: on an open result *phCursor is the same handle as
    // hStmt, otherwise null. Both names refer to one object, so it must be released only once, by
    // QFree or by CloseCursor.
    stmt->OpenTable();
    *phCursor = stmt->FOpen ? hStmt : nullptr;
  });
}

DBIResult TMySQLEngine::QFree(hDBIStmt& hStmt) {
  const DBIResult result = CloseCursor(hStmt);
  // Cleared whatever CloseCursor answered; a null statement still comes back as
  // DBIERR_INVALIDPARAM.
  hStmt = nullptr;
  return result;
}

DBIResult TMySQLEngine::SendPrepareQuery(hDBIStmt& hStmt) {
  return Guarded([&] { Cur(hStmt)->SendPrepareQuery(); });
}

DBIResult TMySQLEngine::UnPrepareQuery(hDBIStmt hStmt, Integer StatementId) {
  // Having nothing to unprepare counts as success here, whereas the neighbouring calls refuse a
  // null handle.
  if (hStmt == nullptr) return DBIERR_NONE;
  return Guarded([&] { Cur(hStmt)->UnPrepareQuery(StatementId); });
}

DBIResult TMySQLEngine::ClosePreparedDataSet(hDBICur hCursor) {
  return Guarded([&] { Cur(hCursor)->ClosePreparedDataSet(); });
}

DBIResult TMySQLEngine::CloseCursor(hDBICur& hCursor) {
  return Guarded([&] {
    TNativeDataSet* cursor = Cur(hCursor);
    // The table is closed before the object is deleted. If closing raises, the delete and the
    // clearing are skipped, so hCursor still refers to a live object.
    cursor->CloseTable();
    delete cursor;
    hCursor = nullptr;
  });
}

DBIResult TMySQLEngine::CloneCursor(hDBICur hCursor, bool ReadOnly, bool Uni, hDBICur& hNew) {
  return Guarded([&] {
    TNativeDataSet* clone = nullptr;
    // Same device as in OpenTable: a clone that was created before a failure still reaches hNew,
    // and the caller has to close it.
    struct TOut {
      TNativeDataSet*& From;
      hDBICur& To;
      ~TOut() {
        if (From != nullptr) To = From;
      }
    } out{clone, hNew};
    Cur(hCursor)->Clone(ReadOnly, Uni, clone);
  });
}

DBIResult TMySQLEngine::SetToCursor(hDBICur hDest, hDBICur hSrc) {
  // The call runs on the source cursor, with the destination as its argument. Only hSrc is tested
  // for null here; hDest is handed on as given.
  return Guarded([&] { Cur(hSrc)->SetToCursor(static_cast<TNativeDataSet*>(hDest)); });
}

DBIResult TMySQLEngine::FetchNext(hDBICur hCursor) {
  return Guarded([&] { Cur(hCursor)->FetchNext(); });
}

DBIResult TMySQLEngine::FetchAllData(hDBICur hCursor) {
  return Guarded([&] { Cur(hCursor)->FetchAllData(); });
}

// ---- navigation, bookmarks, cursor properties -------------------------------------------------

DBIResult TMySQLEngine::SetToBegin(hDBICur hCursor) {
  // Null is answered directly, without raising, so MessageStatus() keeps its earlier text.
  if (hCursor == nullptr) return DBIERR_INVALIDPARAM;
  static_cast<TNativeDataSet*>(hCursor)->SetToBegin();
  return DBIERR_NONE;
}

DBIResult TMySQLEngine::SetToEnd(hDBICur hCursor) {
  if (hCursor == nullptr) return DBIERR_INVALIDPARAM;
  static_cast<TNativeDataSet*>(hCursor)->SetToEnd();
  return DBIERR_NONE;
}

DBIResult TMySQLEngine::GetNextRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                                      pRECProps RecProps) {
  return MoveRecord(hCursor, tdNext, LockType, RecBuff, RecProps);
}

DBIResult TMySQLEngine::GetPriorRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                                       pRECProps RecProps) {
  return MoveRecord(hCursor, tdPrev, LockType, RecBuff, RecProps);
}

// The end of the rows comes back as a status, as it would from a raised one
// (no native message), without the cost of raising it.
DBIResult TMySQLEngine::MoveRecord(hDBICur hCursor, TDir Dir, DBILockType LockType, Pointer RecBuff,
                                   pRECProps RecProps) {
  Word end = DBIERR_NONE;
  // If the move raises, the assignment never happens: end stays DBIERR_NONE and r carries the
  // failure. If it returns, r is DBIERR_NONE and end tells whether a record was reached.
  const DBIResult r = Guarded([&] { end = Cur(hCursor)->GetRecordInDirection(Dir, LockType, RecBuff, RecProps); });
  if (r != DBIERR_NONE || end == DBIERR_NONE) return r;
  // Without this, text from an earlier failure would appear to belong to the end-of-rows status.
  // For example, after a failed query, stepping past the last row returns end with an empty
  // message.
  FNativeMsg.clear();
  return end;
}

DBIResult TMySQLEngine::GetRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                                  pRECProps RecProps) {
  return Guarded([&] { Cur(hCursor)->GetRecord(LockType, RecBuff, RecProps); });
}

DBIResult TMySQLEngine::GetRecordCount(hDBICur hCursor, Integer& Count) {
  return Guarded([&] { Cur(hCursor)->GetRecordCount(Count); });
}

DBIResult TMySQLEngine::SettoSeqNo(hDBICur hCursor, Integer SeqNo) {
  return Guarded([&] { Cur(hCursor)->SettoSeqNo(SeqNo); });
}

DBIResult TMySQLEngine::SetToBookMark(hDBICur hCursor, Pointer Bookmark) {
  return Guarded([&] { Cur(hCursor)->SetToBookmark(Bookmark); });
}

DBIResult TMySQLEngine::GetBookMark(hDBICur hCursor, Pointer Bookmark) {
  return Guarded([&] { Cur(hCursor)->GetBookMark(Bookmark); });
}

DBIResult TMySQLEngine::CompareBookMarks(hDBICur hCursor, Pointer Bookmark1, Pointer Bookmark2,
                                         Integer& Result) {
  return Guarded([&] { Cur(hCursor)->CompareBookMarks(Bookmark1, Bookmark2, Result); });
}

DBIResult TMySQLEngine::ForceReread(hDBICur hCursor) {
  return Guarded([&] { Cur(hCursor)->ForceReread(); });
}

DBIResult TMySQLEngine::ForceRecordReread(hDBICur hCursor, Pointer RecBuff) {
  return Guarded([&] { Cur(hCursor)->ForceRecordReread(RecBuff); });
}

DBIResult TMySQLEngine::ReadBlock(hDBICur hCursor, Integer& Count, Pointer Buffer) {
  // Count goes by reference, so the cursor can both read the requested number and change it.
  return Guarded([&] { Cur(hCursor)->ReadBlock(Count, Buffer); });
}

DBIResult TMySQLEngine::CheckBuffer(hDBICur hCursor, Pointer RecBuff) {
  if (hCursor == nullptr) return DBIERR_INVALIDPARAM;
  TNativeDataSet* cursor = static_cast<TNativeDataSet*>(hCursor);
  // Makes the cursor forget RecBuff if it is its current buffer, so it holds no pointer to it
  // afterwards; a different current buffer is left alone.
  if (cursor->GetCurrentBuffer() == RecBuff) cursor->SetCurrentBuffer(nullptr);
  return DBIERR_NONE;
}

DBIResult TMySQLEngine::GetCursorProps(hDBICur hCursor, CURProps& Props) {
  return Guarded([&] { Cur(hCursor)->GetCursorProps(Props); });
}

DBIResult TMySQLEngine::GetEngProp(hDBICur hCursor, Integer PropId, Pointer Value, Word MaxLen,
                                   Word& Len) {
  // Set before the null test, so Len is defined even when the call is refused.
  Len = 0;
  if (hCursor == nullptr) return DBIERR_INVALIDPARAM;
  static_cast<TNativeDataSet*>(hCursor)->GetProp(PropId, Value, MaxLen, Len);
  return DBIERR_NONE;
}

DBIResult TMySQLEngine::SetEngProp(hDBICur hCursor, Integer PropId, Integer Value) {
  if (hCursor == nullptr) return DBIERR_INVALIDPARAM;
  return Guarded([&] { Cur(hCursor)->SetProp(PropId, Value); });
}

// ---- field access ---------------------------------------------------------------------------

DBIResult TMySQLEngine::GetFieldDescs(hDBICur hCursor, pFLDDesc pFlds) {
  return Guarded([&] { Cur(hCursor)->GetFieldDescs(pFlds); });
}

DBIResult TMySQLEngine::GetVchkDesc(hDBICur hCursor, Word FieldNo, pVCHKDesc pVchk) {
  return Guarded([&] { Cur(hCursor)->GetVchkDesc(FieldNo, pVchk); });
}

DBIResult TMySQLEngine::GetField(hDBICur hCursor, Word FieldNo, Pointer RecBuff, Pointer Dest,
                                 bool& IsBlank) {
  return Guarded([&] { Cur(hCursor)->GetField(FieldNo, RecBuff, Dest, IsBlank); });
}

DBIResult TMySQLEngine::PutField(hDBICur hCursor, Word FieldNo, Pointer RecBuff, Pointer Src) {
  return Guarded([&] { Cur(hCursor)->PutField(FieldNo, RecBuff, Src); });
}

Integer TMySQLEngine::GetFieldType(hDBICur hCursor, Integer FieldNo) {
  // Returns the field type itself, not a status, so there is no code to report a failure with: a
  // null cursor raises EMySQLException to the caller.
  return Cur(hCursor)->FieldType(FieldNo);
}

// ---- blobs ------------------------------------------------------------------------------------

DBIResult TMySQLEngine::OpenBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo,
                                 DBIOpenMode OpenMode) {
  return Guarded([&] { Cur(hCursor)->OpenBlob(RecBuff, FieldNo, OpenMode); });
}

DBIResult TMySQLEngine::GetBlobSize(hDBICur hCursor, Pointer RecBuff, Word FieldNo,
                                    Integer& Size) {
  return Guarded([&] { Cur(hCursor)->GetBlobSize(RecBuff, FieldNo, Size); });
}

DBIResult TMySQLEngine::GetBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer Offset,
                                Integer Len, Pointer Dest, Integer& Read) {
  // Offset and Len are not checked at this level; the cursor decides what a range beyond the value
  // means and reports through Read.
  return Guarded([&] { Cur(hCursor)->GetBlob(RecBuff, FieldNo, Offset, Len, Dest, Read); });
}

DBIResult TMySQLEngine::PutBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer Offset,
                                Integer Len, Pointer Src) {
  return Guarded([&] { Cur(hCursor)->PutBlob(RecBuff, FieldNo, Offset, Len, Src); });
}

DBIResult TMySQLEngine::TruncateBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo, Integer Len) {
  return Guarded([&] { Cur(hCursor)->TruncateBlob(RecBuff, FieldNo, Len); });
}

DBIResult TMySQLEngine::FreeBlob(hDBICur hCursor, Pointer RecBuff, Word FieldNo) {
  return Guarded([&] { Cur(hCursor)->FreeBlob(RecBuff, FieldNo); });
}

DBIResult TMySQLEngine::GetBlobValue(hDBICur hCursor, Pointer RecBuff, Word FieldNo, String& Value) {
  return Guarded([&] { Cur(hCursor)->GetBlobValue(RecBuff, FieldNo, Value); });
}

}  // namespace tarn
