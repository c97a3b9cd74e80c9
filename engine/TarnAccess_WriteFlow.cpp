// The cursor's write flow: INSERT, UPDATE and DELETE of a record sent at
// once, the re-run of the cursor's SELECT and the re-positioning on the
// edited row, and the refresh of one row from the server.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "client/TarnExceptions.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "hook/TarnMonitorHook.h"

namespace tarn {

namespace {

constexpr char kRowChanged[] = "The row was changed or deleted by another user";

[[noreturn]] void RaiseReadOnly() { throw EMySQLException::Status(DBIERR_TABLEREADONLY); }

}  // namespace

bool TNativeDataSet::WriteOutsideTransaction() const {
  const TMysqlClient* c = FConnect != nullptr ? FConnect->FHandle.get() : nullptr;
  if (c == nullptr) return false;
  const Integer status = c->GetServerStatus();
  return (status & SERVER_STATUS_AUTOCOMMIT) != 0 && (status & SERVER_STATUS_IN_TRANS) == 0;
}

bool TNativeDataSet::RunWriteStatement(const String& SQL, bool Trace, Int64* LastInsertId) {
  if (FConnect == nullptr || !FConnect->FHandle) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  // The fetch-on-demand copy would hold the table's metadata lock.
  ReleaseFetchCopy();
  TMysqlClient& c = *FConnect->FHandle;
  const bool outside = WriteOutsideTransaction();
  bool ok = false;
  c.RunStatement(SQL, ok);
  if (Trace)
    if (TTarnMonitorHook* hook = MonitorHook()) hook->SQLExecute(FConnect, SQL, ok);
  if (ok) {
    FAffectedRows = c.GetAffectedRows();
    if (LastInsertId != nullptr) *LastInsertId = c.GetLastInsertId();
  }
  // The statement went out and no reply came: the server may have carried
  // it out. Inside a transaction the client tells that it was lost.
  if (!ok && outside && c.GetLastErrorNo() == CR_SERVER_LOST)
    throw EMySQLException::Native(CR_SERVER_LOST, SWriteReplyLost, SWriteReplyLost);
  FConnect->CheckResult();
  return ok;
}

void TNativeDataSet::ReRunAfterWrite() {
  // A query cursor stays a query cursor.
  const bool query = isQuery;
  struct TKeepQuery {
    TNativeDataSet& DS;
    bool Query;
    ~TKeepQuery() { DS.isQuery = Query; }
  } keepQuery{*this, query};
  struct TRereading {
    bool& Flag;
    ~TRereading() { Flag = false; }
  } rereading{FRereading};
  FRereading = true;
  if (!FStatement) return ReOpenTable();
  // The old rows stay until the new ones are read and their columns checked;
  // a statement prepared on the server is executed into a result of its own.
  std::unique_ptr<TMysqlResult> fresh = FIsPrepare ? NewExecutionResult(*FStatement) : nullptr;
  std::unique_ptr<TMysqlResult> old = std::move(FStatement);
  FStatement = std::move(fresh);
  if (FAdditionalConnection && old->FHandle == FAdditionalConnection.get()) old->FHandle = nullptr;
  std::map<Int64, std::unique_ptr<TBytes>> streams = std::move(FBlobStreams);
  FBlobStreams.clear();
  const Int64 affected = FAffectedRows;
  try {
    ReOpenTable();
  } catch (...) {
    if (FOpen) CloseTable();
    FStatement = std::move(old);
    FBlobStreams = std::move(streams);
    FAffectedRows = affected;
    FCurrentClient = &FConnect->FHandle;
    FOpen = true;
    EnterContainer();
    throw;
  }
}

bool TNativeDataSet::ReadBackAfterWrite(TWriteKind Kind, Pointer RecBuff, Int64 LastInsertId,
                                        std::exception_ptr& Failure) {
  Failure = nullptr;
  // The copy connection's own session cannot see what the main one has not
  // committed yet: the write goes into the rows it has.
  const bool unseen = FFetchOnDemand && !FIsPrepare && FStatement && !WriteOutsideTransaction();
  if (!unseen) {
    try {
      ReRunAfterWrite();
      return true;
    } catch (const std::exception&) {
      if (!FStatement) throw;
      Failure = std::current_exception();
    }
  }
  ApplyWrite(Kind, RecBuff, LastInsertId);
  return false;
}

void TNativeDataSet::ApplyWrite(TWriteKind Kind, Pointer RecBuff, Int64 LastInsertId) {
  TMysqlResult& r = *FStatement;
  FCurrentBuffer = nullptr;
  FRecordState = tsPos;
  // The row the record was read from, by its bookmark.
  if (Kind != TWriteKind::Insert && RecBuff != nullptr && FBookOfs > 0) {
    TMySQLBookMark bm{};
    std::memcpy(&bm, static_cast<uint8_t*>(RecBuff) + FBookOfs, sizeof bm);
    if (bm.Position >= 0 && bm.Position < r.RecordCount()) CurrentRecord(bm.Position);
  }
  if (Kind == TWriteKind::Delete) {
    Int64 at = GetRecNo();
    if (r.CurrentRow() != nullptr) r.DeleteCurrentRecord();
    FBlobStreams.clear();
    if (at >= GetRecCount()) at = GetRecCount() - 1;
    try {
      if (at >= 0) SettoSeqNo(at + 1);
    } catch (const std::exception&) {
    }
    return;
  }
  uint8_t** row = nullptr;
  if (Kind == TWriteKind::Insert) {
    row = r.AppendRow();
    if (row == nullptr) throw std::bad_alloc();
    SettoSeqNo(GetRecCount());
    row = r.WritableCurrentRow();
  } else {
    row = r.WritableCurrentRow();
  }
  if (row != nullptr && RecBuff != nullptr) StoreRecordInRow(row, RecBuff, Kind == TWriteKind::Insert, LastInsertId);
  r.fLengthsRead = false;
  FBlobStreams.clear();
}

void TNativeDataSet::StoreRecordInRow(uint8_t** Row, Pointer RecBuff, bool Inserted, Int64 LastInsertId) {
  TMysqlResult& r = *FStatement;
  auto put = [&](Integer Column, const void* Data, size_t Size) {
    static const uint8_t empty = 0;
    uint8_t* block = nullptr;
    AllocPByte(Size > 0 ? Data : &empty, block, static_cast<NativeInt>(Size), true, &r.Allocator());
    if (block == nullptr) throw std::bad_alloc();
    Row[Column] = block;
  };
  for (Integer i = 1; i <= r.fFieldsCount; ++i) {
    TMySQLField* f = FieldOf(i);
    // A calculated column keeps what the row has.
    if (f->FDesc.bCalcField || f->FDesc.isInternalCalc) continue;
    f->SetBuffer(static_cast<uint8_t*>(RecBuff));
    // A column the edit did not touch keeps the server's own bytes.
    if (!Inserted && !f->GetChanged()) continue;
    const uint8_t* slot = f->FieldValue();
    const Integer column = i - 1;
    if (f->FDesc.iFldType == fldBLOB) {
      if (TBytes* stream = BlobStream(f)) {
        // A written memo holds UTF-8; the row holds the connection's bytes.
        if (f->FDesc.iSubType == fldstMEMO && !TextIsUtf8() && TextCodec() != nullptr) {
          const TBytes bytes = TextCodec()->Encode(
              std::string_view(reinterpret_cast<const char*>(stream->data()), stream->size()));
          put(column, bytes.data(), bytes.size());
        } else {
          put(column, stream->data(), stream->size());
        }
      } else if (f->GetNull()) {
        Row[column] = nullptr;
      }
      continue;
    }
    if (slot == nullptr || slot[0] == 0) {
      // The server numbered the new row's empty auto-increment column.
      if (f->FDesc.iSubType == fldstAUTOINC && LastInsertId >= 1) {
        const String id = std::to_string(LastInsertId);
        put(column, id.data(), id.size());
      } else {
        Row[column] = nullptr;
      }
      continue;
    }
    const TMySQLFieldDef* def = r.FieldDef(column);
    const Integer decimals = def != nullptr ? static_cast<Integer>(def->Decimals) : -1;
    if (std::optional<String> text = CodecOf(*f).ServerText(*f, slot + 1, decimals))
      put(column, text->data(), text->size());
  }
}

[[noreturn]] void TNativeDataSet::RaiseWrittenNotReadBack(std::exception_ptr Failure) {
  FWriteKept = true;
  // The session lost its transaction with the re-read: the server kept
  // nothing of the write, so its own error says what happened.
  if (FConnect != nullptr && FConnect->FHandle && FConnect->FHandle->GetTransactionLost())
    std::rethrow_exception(Failure);
  Cardinal no = 0;
  String text;
  try {
    std::rethrow_exception(Failure);
  } catch (const EMySQLException& E) {
    no = E.BDE() ? 0 : E.MySQLErrorCode();
    text = E.GetNativeErrorMsg();
    if (text.empty()) text = E.what();
  } catch (const std::exception& E) {
    text = E.what();
  }
  const String message = Format(SWrittenNotReadBack, text);
  throw EMySQLException::Native(no, message, message);
}

void TNativeDataSet::InsertRecord(DBILockType, Pointer RecBuff, const std::function<void()>& Callback) {
  FCurrentBuffer = nullptr;
  FWriteKept = false;
  Integer keyIndex = -1;
  Int64 lastId = -1;
  if (FOMode == dbiREADONLY) RaiseReadOnly();
  keyIndex = WriteKeyIndex();
  const String sql = GetInsertSQL(GetCommonTable(), RecBuff);
  if (!sql.empty()) {
    try {
      RunWriteStatement(sql, false, &lastId);
    } catch (...) {
      FReFetch = false;
      throw;
    }
    FRecordState = tsEmpty;
  }
  std::exception_ptr failure;
  if (!FReFetch) {
    if (sql.empty()) {
      ReRunAfterWrite();
    } else if (!ReadBackAfterWrite(TWriteKind::Insert, RecBuff, lastId, failure)) {
      if (Callback) Callback();
      FIsLocked = false;
      if (failure) RaiseWrittenNotReadBack(failure);
      return;
    }
    FRecordState = tsPos;
    try {
      if (!SetRowPosition(keyIndex, lastId, RecBuff)) SettoSeqNo(GetRecCount());
    } catch (const std::exception&) {
    }
  }
  if (Callback) Callback();
  FIsLocked = false;
}

void TNativeDataSet::AppendRecord(Pointer RecBuff, const std::function<void()>& Callback) {
  InsertRecord(dbiNOLOCK, RecBuff, Callback);
}

void TNativeDataSet::WriteBlock(Integer& Count, Pointer Buffer, const std::function<void()>& Callback) {
  const Integer n = Count;
  Count = 0;
  if (Buffer == nullptr || n < 1) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  const Integer size = GetWorkBufferSize();
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count < n) {
    try {
      InsertRecord(dbiNOLOCK, p + static_cast<ptrdiff_t>(Count) * size, Callback);
    } catch (...) {
      // A record written but not read back is one of those written.
      if (FWriteKept) ++Count;
      throw;
    }
    ++Count;
  }
}

void TNativeDataSet::ModifyRecord(Pointer OldBuff, Pointer RecBuff, bool,
                                  const std::function<void()>& Callback) {
  FCurrentBuffer = nullptr;
  FWriteKept = false;
  Integer keyIndex = -1;
  if (FOMode == dbiREADONLY) RaiseReadOnly();
  keyIndex = WriteKeyIndex();
  const String sql = Trim(GetUpdateSQL(GetCommonTable(), OldBuff, RecBuff));
  if (!sql.empty()) {
    try {
      RunWriteStatement(sql, true, nullptr);
    } catch (...) {
      FReFetch = false;
      throw;
    }
    // No row matched: another session changed or deleted it first. A row
    // matched and left as it was is a success; only the info text tells the
    // two apart without found rows.
    if (FAffectedRows == 0 && MatchedRows(FConnect->FHandle->GetInfo(), FAffectedRows) == 0)
      throw EMySQLException::Status(DBIERR_RECNOTFOUND, kRowChanged);
  }
  if (FAffectedRows > 0 && !FReFetch) {
    const Int64 rec = GetRecNo();
    std::exception_ptr failure;
    if (!ReadBackAfterWrite(TWriteKind::Modify, RecBuff, 0, failure)) {
      if (Callback) Callback();
      FIsLocked = false;
      if (failure) RaiseWrittenNotReadBack(failure);
      return;
    }
    try {
      if (!SetRowPosition(keyIndex, 0, RecBuff)) SettoSeqNo(rec + 1);
    } catch (const std::exception&) {
    }
  }
  if (Callback) Callback();
  FIsLocked = false;
}

void TNativeDataSet::DeleteRecord(Pointer RecBuff, const std::function<void()>& Callback) {
  FWriteKept = false;
  if (FOMode == dbiREADONLY) RaiseReadOnly();
  const String sql = GetDeleteSQL(GetCommonTable(), RecBuff);
  if (!sql.empty()) {
    RunWriteStatement(sql, false, nullptr);
    // Nothing deleted: another session changed or deleted the row first.
    if (FAffectedRows == 0) throw EMySQLException::Status(DBIERR_RECNOTFOUND, kRowChanged);
    FRecordState = tsEmpty;
  }
  if (!FReFetch) {
    Int64 r = GetRecNo();
    std::exception_ptr failure;
    if (sql.empty()) {
      ReRunAfterWrite();
    } else if (!ReadBackAfterWrite(TWriteKind::Delete, RecBuff, 0, failure)) {
      if (Callback) Callback();
      FIsLocked = false;
      if (failure) RaiseWrittenNotReadBack(failure);
      return;
    }
    if (r >= GetRecCount()) r = GetRecCount() - 1;
    FRecordState = tsPos;
    try {
      SettoSeqNo(r + 1);
    } catch (const std::exception&) {
    }
  }
  if (Callback) Callback();
  FIsLocked = false;
}

// ---- the identifying key and the row of a record -------------------------------------------

Integer TNativeDataSet::WriteKeyIndex() {
  Integer key = -1;
  {
    // The first look at the index list may re-open the cursor, which would
    // drop the written blob values of the record being posted.
    std::map<Int64, std::unique_ptr<TBytes>> kept = std::move(FBlobStreams);
    FBlobStreams.clear();
    struct TRestore {
      TNativeDataSet& DS;
      std::map<Int64, std::unique_ptr<TBytes>>& Kept;
      ~TRestore() { DS.FBlobStreams.merge(Kept); }
    } restore{*this, kept};
    if (!CheckUniqueKey(key) || !FStatement) return -1;
  }
  TMySQLIndexes* list = GetIndexDescs();
  // A unique key with a nullable column identifies no row: IS NULL matches
  // every such row. Another unique key may.
  auto usable = [&](Integer No) {
    TMySQLIndex* idx = list->GetIndex(No);
    if (idx == nullptr || idx->FDesc.iFldsInKey == 0) return false;
    for (Word i = 0; i < idx->FDesc.iFldsInKey; ++i) {
      const Word f = idx->FDesc.aiKeyFld[i];
      if (f < 1 || f > FieldCount() || !FieldValExact(f)) return false;
      if (idx->FDesc.bPrimary == 0 && !IsNOTNULL(FStatement->FieldDef(f - 1))) return false;
    }
    return true;
  };
  if (usable(key)) return key;
  for (Integer i = 1; i <= list->Count(); ++i)
    if (list->GetIndex(i)->FDesc.bUnique != 0 && usable(i)) return i;
  return -1;
}

bool TNativeDataSet::SetRowPosition(Integer KeyIndex, Int64 LastInsertId, Pointer RecBuff) {
  TMySQLFields* fields = GetNativeFields();
  if (fields == nullptr || RecBuff == nullptr) return false;
  std::vector<Integer> columns;
  std::vector<String> texts;
  auto add = [&](Integer FieldNo) {
    TMySQLField* f = fields->GetField(FieldNo);
    bool isNull = false;
    String text = FieldVal(static_cast<Word>(FieldNo), RecBuff, false, isNull, false);
    if (f->FDesc.iSubType == fldstAUTOINC && LastInsertId >= 1 && (isNull || text.empty()))
      text = std::to_string(LastInsertId);
    columns.push_back(FieldNo - 1);
    texts.push_back(text);
  };
  TMySQLIndex* idx = KeyIndex != -1 ? GetIndexDescs()->GetIndex(KeyIndex) : nullptr;
  if (idx != nullptr) {
    for (Word i = 0; i < idx->FDesc.iFldsInKey; ++i) add(idx->FDesc.aiKeyFld[i]);
  } else {
    for (Integer i = 1; i <= FieldCount(); ++i) {
      TMySQLField* f = fields->GetField(i);
      f->SetBuffer(static_cast<uint8_t*>(RecBuff));
      if (f->FDesc.iFldType == fldBLOB || f->FDesc.bCalcField || f->FDesc.isInternalCalc) continue;
      if (f->GetLocalType() == MYSQL_TYPE_TIMESTAMP ||
          !FieldValExact(static_cast<Word>(i))) continue;
      // The new row's key is the server's: its field was left NULL.
      if (f->GetNull() && !(f->FDesc.iSubType == fldstAUTOINC && LastInsertId >= 1)) continue;
      add(i);
    }
  }
  if (columns.empty()) return false;
  const Integer row = FindRows(columns, texts, true, 0, true, false);
  if (row < 0) return false;
  SettoSeqNo(row + 1);
  return true;
}

// ---- refresh -------------------------------------------------------------------------------

void TNativeDataSet::RefreshRecord(Pointer RecBuff, const String& SQL) {
  if (FStatement == nullptr) return;
  if (FOMode == dbiREADONLY) RaiseReadOnly();
  String sql = SQL;
  // The columns of the written table that the own statement selects, in order.
  std::vector<Integer> columns;
  const bool own = sql.empty();
  if (own) sql = Trim(GetRefreshRecordSQL(GetCommonTable(), RecBuff));
  // Building the statement may load the indexes, which re-opens the cursor
  // and replaces its result: take the result only now.
  TMysqlResult* cur = FStatement.get();
  if (cur == nullptr) return;
  if (own) {
    if (sql.empty()) return;
    std::vector<bool> member;
    GetCommonTable(&member);
    for (Integer i = 0; i < cur->fFieldsCount; ++i)
      if (member[static_cast<size_t>(i)] && AllowSQLField(cur->FFieldDescs->GetField(i + 1)))
        columns.push_back(i);
  }
  if (FConnect == nullptr || !FConnect->FHandle) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  TMysqlClient& c = *FConnect->FHandle;
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = c.RunStatement(sql, ok);
  if (TTarnMonitorHook* hook = MonitorHook()) hook->SQLExecute(FConnect, sql, ok);
  FConnect->CheckResult();
  // A statement of the caller's that gives no result set refreshes nothing.
  if (!r) throw ETarnwellException("Refresh statement returned no result set");
  // A statement of the caller's gives the server's columns; those the
  // dataset works out itself come behind them and keep their values.
  Integer server = std::min(cur->fFieldsCount, static_cast<Integer>(cur->fFields.size()));
  while (server > 0 && cur->fFields[static_cast<size_t>(server - 1)].isInternalCalc) --server;
  const Integer expected = own ? static_cast<Integer>(columns.size()) : server;
  if (r->fFieldsCount != expected)
    throw ETarnwellException("Table structure was changed! Old field count <> new field count!");
  if (r->RecordCount() == 0) {
    if (!FRefreshDelete) throw ETarnwellException("Record already deleted!");
    cur->DeleteCurrentRecord();
    return;
  }
  // Rows alike in every column: which of them is this one cannot be told.
  if (own && r->RecordCount() > 1) return;
  uint8_t** source = nullptr;
  if (cur->CurrentRow() == nullptr || !r->RealCurrentRow(source, 0) || source == nullptr) return;
  uint8_t** target = cur->WritableCurrentRow();
  auto copy = [&](Integer From, Integer To) {
    const uint8_t* v = source[From];
    uint8_t* block = nullptr;
    if (v != nullptr) {
      static const uint8_t empty = 0;
      const Cardinal n = ReadInt32(v);
      AllocPByte(n > 0 ? v + 4 : &empty, block, static_cast<NativeInt>(n), true, &cur->Allocator());
      if (block == nullptr) throw std::bad_alloc();
    }
    target[To] = block;
  };
  if (own) {
    for (size_t k = 0; k < columns.size(); ++k) copy(static_cast<Integer>(k), columns[k]);
  } else {
    for (Integer i = 0; i < server; ++i) copy(i, i);
  }
  cur->fLengthsRead = false;
}

// ---- engine calls ---------------------------------------------------------------------------

DBIResult TMySQLEngine::InsertRecord(hDBICur hCursor, DBILockType LockType, Pointer RecBuff,
                                     const std::function<void()>& Callback) {
  return Guarded([&] { CursorHandle(hCursor)->InsertRecord(LockType, RecBuff, Callback); });
}

DBIResult TMySQLEngine::AppendRecord(hDBICur hCursor, Pointer RecBuff,
                                     const std::function<void()>& Callback) {
  return Guarded([&] { CursorHandle(hCursor)->AppendRecord(RecBuff, Callback); });
}

DBIResult TMySQLEngine::ModifyRecord(hDBICur hCursor, Pointer OldBuff, Pointer RecBuff,
                                     bool Release, const std::function<void()>& Callback) {
  return Guarded([&] { CursorHandle(hCursor)->ModifyRecord(OldBuff, RecBuff, Release, Callback); });
}

DBIResult TMySQLEngine::DeleteRecord(hDBICur hCursor, Pointer RecBuff,
                                     const std::function<void()>& Callback) {
  return Guarded([&] { CursorHandle(hCursor)->DeleteRecord(RecBuff, Callback); });
}

DBIResult TMySQLEngine::WriteBlock(hDBICur hCursor, Integer& Count, Pointer Buffer,
                                   const std::function<void()>& Callback) {
  return Guarded([&] { CursorHandle(hCursor)->WriteBlock(Count, Buffer, Callback); });
}

}  // namespace tarn
