#include "client/uWyreClient_Prepared.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnTypes_Base.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "framework/db/Params.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/Format.h"

namespace tarn {

// ---- wire forms ------------------------------------------------------------------

bool ParsePrepareOK(const Byte* Data, size_t Len, TPrepareOK& R) {
  if (Data == nullptr || Len < 9 || Data[0] != 0x00) return false;
  R.StatementId = ReadInt32(Data + 1);
  R.ColumnCount = ReadUInt2(Data + 5);
  R.ParamCount = ReadUInt2(Data + 7);
  R.Warnings = Len >= 12 ? ReadUInt2(Data + 10) : 0;
  return true;
}

Byte ParamMySQLType(const TParam& P) {
  if (IsByteParam(P.DataType())) return MYSQL_TYPE_VAR_STRING;
  return static_cast<Byte>(InternalTypeToMySQL(EngineTypeOf(P)));
}

void StoreParamValue(TBytesManager& Out, const TParam& P, const TTextCodec& Codec) {
  WireTypes[ParamMySQLType(P)].StoreParam(Out, P, Codec);
}

bool BuildExecutePayload(Cardinal StatementId, Cardinal ParamCount, const TParams* Params,
                         const TTextCodec& Codec, TBytesManager& Out, String& Error) {
  const Integer given = Params != nullptr ? Params->Count() : 0;
  if (static_cast<Int64>(given) != static_cast<Int64>(ParamCount)) {
    Error = Format("The prepared statement has %d parameters, but %d were given",
                   static_cast<Integer>(ParamCount), given);
    return false;
  }
  Out.WriteInt32(StatementId);
  Out.WriteByte(0);   // no cursor
  Out.WriteInt32(1);  // iteration count
  if (ParamCount == 0) return true;
  const NativeInt bitmapAt = Out.Position();
  Out.Fill(0, (static_cast<NativeInt>(ParamCount) + 7) / 8);
  for (Integer i = 0; i < given; ++i)
    if (Params->Items(i)->IsNull()) Out.Buffer()[bitmapAt + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  // The statement keeps no earlier types to compare with: always bound anew.
  Out.WriteByte(1);
  for (Integer i = 0; i < given; ++i) {
    Out.WriteByte(ParamMySQLType(*Params->Items(i)));
    Out.WriteByte(IsUnsignedValue(*Params->Items(i)) ? 0x80 : 0);
  }
  for (Integer i = 0; i < given; ++i) {
    const TParam& p = *Params->Items(i);
    if (!p.IsNull()) StoreParamValue(Out, p, Codec);
  }
  return true;
}

namespace {

bool IsIntegerType(Byte T) {
  const TWireForm form = WireTypeOf(T).Form;
  return form == wfInteger || form == wfYear;
}

// The text protocol pads ZEROFILL integers (and YEAR) with zeros to the
// column's display width; the binary value carries no such form. An
// integer's text is in Fixed, which holds the widest padding.
void ZeroFill(TBinaryValue& V, const TMySQLFieldDef& F) {
  const size_t len = V.ByteCount;
  if (!(F.Flags & ZEROFILL_FLAG) || !IsIntegerType(F.WireType) ||
      F.Length <= static_cast<Int64>(len) || F.Length > 64)
    return;
  const size_t width = static_cast<size_t>(F.Length);
  std::memmove(V.Fixed + (width - len), V.Fixed, len);
  std::memset(V.Fixed, '0', width - len);
  V.Bytes = reinterpret_cast<const uint8_t*>(V.Fixed);
  V.ByteCount = width;
}

}  // namespace

bool ParseBinaryRow(const Byte* Data, size_t Len, const TMySQLFieldDef* Fields, Integer Count,
                    TValueBlockAllocator& Allocator, uint8_t*& Packed, Cardinal* Lengths,
                    uint8_t** Values, bool* OutOfMemory) {
  Packed = nullptr;
  if (OutOfMemory != nullptr) *OutOfMemory = false;
  if (Count < 0 || Data == nullptr || Len < 1 || Data[0] != 0x00) return false;
  const size_t bitmapLen = (static_cast<size_t>(Count) + 9) / 8;
  if (Len - 1 < bitmapLen) return false;
  const Byte* bitmap = Data + 1;
  const uint8_t* end = Data + Len;
  // The row is written packed as it is converted. A string's text is at
  // most 3 bytes longer than its wire form and a fixed value's text at most
  // kFixedTextMax bytes, so that room holds any row; a value whose text is
  // longer still (a re-encoded text) is counted, and the row made again in
  // room of the size counted.
  size_t room = Len + static_cast<size_t>(Count) * (4 + kFixedTextMax);
  char fixed[kFixedTextMax];
  // Nothing half-made is handed out.
  auto fail = [&](bool NoMemory) {
    if (Values != nullptr) std::fill_n(Values, Count, nullptr);
    if (OutOfMemory != nullptr) *OutOfMemory = NoMemory;
    return false;
  };
  for (;;) {
    uint8_t* const block = Allocator.AllocateRow(room);
    if (block == nullptr) return fail(true);
    size_t need = 0;
    const uint8_t* p = Data + 1 + bitmapLen;
    TBinaryValue v;
    bool ok = true;
    for (Integer i = 0; i < Count && ok; ++i) {
      const size_t bit = static_cast<size_t>(i) + 2;
      if (bitmap[bit / 8] & (1u << (bit % 8))) {
        if (need + 4 <= room) int4store(block + need, kPackedNull);
        need += 4;
        Lengths[i] = 0;
        if (Values != nullptr) Values[i] = nullptr;
        continue;
      }
      const TMySQLFieldDef& f = Fields[i];
      v.IsUnsigned = (f.Flags & UNSIGNED_FLAG) != 0;
      v.Decimals = static_cast<Integer>(f.Decimals);
      v.Fixed = fixed;
      v.HasValue = true;
      v.Text.clear();
      // No value: it runs past the packet, its type has no binary form or
      // its length is not one the type has; the rest cannot be found.
      if (!WireTypes[f.WireType].BinaryToText(p, end, v) || !v.HasValue) {
        ok = false;
        break;
      }
      ZeroFill(v, f);
      const size_t len = v.ByteCount;
      if (len >= kPackedNull) {
        ok = false;
        break;
      }
      if (need + 4 + len <= room) {
        int4store(block + need, static_cast<Cardinal>(len));
        if (len > 0) std::memcpy(block + need + 4, v.Bytes, len);
        if (Values != nullptr) Values[i] = block + need;
      }
      Lengths[i] = static_cast<Cardinal>(len);
      need += 4 + len;
    }
    if (!ok || p != end) {
      Allocator.GiveBackTail(block, 0);
      return fail(false);
    }
    if (need <= room) {
      Allocator.GiveBackTail(block, need);
      Packed = block;
      return true;
    }
    Allocator.GiveBackTail(block, 0);
    room = need;
  }
}

// ---- operations ------------------------------------------------------------------

// The one way the operations below reach the client's own state and helpers.
class TPreparedAccess {
 public:
  using TLock = TMysqlClient::TLock;
  static TMysqlNet& Net(TMysqlClient& C) { return *C.FNet; }
  static void SetError(TMysqlClient& C, Cardinal No, const String& Text) { C.SetError(No, Text); }
  static void SetClientError(TMysqlClient& C, Cardinal No) { C.SetClientError(No); }
  // The reply does not parse: the stream is out of step, closed with 2013.
  static Integer Malformed(TMysqlClient& C) { return C.Malformed(); }
  static void KeepEOF(TMysqlClient& C, const Byte* Data, size_t Len) { C.KeepEOF(Data, Len); }
  static NativeInt Read(TMysqlClient& C) {
    return C.FNet->NetSafeRead(static_cast<Integer>(C.FClientFlag));
  }
  static bool Protocol41(const TMysqlClient& C) { return (C.FClientFlag & CLIENT_RESERVED) != 0; }
  static bool LongFlag(const TMysqlClient& C) { return (C.FClientFlag & CLIENT_LONG_FLAG) != 0; }
  static bool Transactions(const TMysqlClient& C) {
    return (C.FServerCapabilities & CLIENT_TRANSACTIONS) != 0;
  }
  static TMysql_Status& Status(TMysqlClient& C) { return C.FStatus; }
  static Integer& ServerStatus(TMysqlClient& C) { return C.FServerStatus; }
  static void SetWarningCount(TMysqlClient& C, Integer Warnings) { C.FWarningCount = Warnings; }
  static void ForgetFieldDefinitions(TMysqlClient& C) { C.FreeFieldDefinitions(); }
  // The client reads Result's rows one by one from now on.
  static void UseResult(TMysqlClient& C, TMysqlResult& Result) {
    C.FStatus = MYSQL_STATUS_USE_RESULT;
    C.FUsedResult = &Result;
  }
  // Before a command: its error, counts and info text are the next reply's.
  static void ClearReplyState(TMysqlClient& C) {
    C.SetError(0, "");
    C.FInfo.clear();
    C.FAffectedRows = 0;
    C.FLastInsertId = 0;
    C.FWarningCount = 0;
  }
  static bool RefuseLost(TMysqlClient& C) { return C.RefuseLost(); }
  // A command about a prepared statement, which a new connection does not
  // have: never written again after a reconnect.
  static Integer SendStatementCommand(TMysqlClient& C, TEnumServerCommand Command, const Byte* Data,
                                      size_t Len) {
    return C.SendCommand(Command, Data, Len, TMysqlClient::rsNever);
  }
};

namespace {

using A = TPreparedAccess;

const TTextCodec& WireCodec(const TMysqlClient& C) {
  return C.GetUtf8Used() ? TTextCodec::Utf8() : C.GetCodec();
}

// Exactly Count definition packets and the end-of-definitions packet; with
// Defs they are parsed into it, otherwise skipped.
bool ReadDefinitions(TMysqlClient& C, Integer Count, std::vector<TMySQLFieldDef>* Defs) {
  // Grown as packets come: a count is only the server's word.
  if (Defs != nullptr) Defs->clear();
  for (Integer i = 0; i < Count; ++i) {
    const NativeInt len = A::Read(C);
    if (len < 0) return false;
    const Byte* p = A::Net(C).FReadPos;
    if (IsEOFPacket(p, static_cast<size_t>(len))) return A::Malformed(C), false;
    if (Defs == nullptr) continue;
    Defs->emplace_back();
    if (!ParseFieldDef(p, static_cast<size_t>(len), A::Protocol41(C), A::LongFlag(C),
                       C.GetCodec(), Defs->back()))
      return A::Malformed(C), false;
  }
  const NativeInt len = A::Read(C);
  if (len < 0) return false;
  if (!IsEOFPacket(A::Net(C).FReadPos, static_cast<size_t>(len))) return A::Malformed(C), false;
  A::KeepEOF(C, A::Net(C).FReadPos, static_cast<size_t>(len));
  return true;
}

UInt64 NewGeneration() {
  static std::atomic<UInt64> last{0};
  return ++last;
}

// The Count definitions that follow and their end packet, kept as Set. While
// the packets are those kept (and the connection would decode them alike),
// the fields parsed then are taken again; from the first packet that differs
// on, each is parsed as it comes.
bool ReadKeptDefinitions(TMysqlClient& C, TMysqlResult::TExecDefs& Set, Integer Count) {
  bool same = Set.Generation != 0 && Set.Defs.size() == static_cast<size_t>(Count) &&
              Set.Codec == &C.GetCodec() && Set.ClientFlag == C.GetClientFlag();
  TBytes wire;
  wire.reserve(Set.Wire.size());
  std::vector<TMySQLFieldDef> defs;
  for (Integer i = 0; i < Count; ++i) {
    const NativeInt len = A::Read(C);
    if (len < 0) return false;
    const Byte* p = A::Net(C).FReadPos;
    const size_t n = static_cast<size_t>(len);
    if (IsEOFPacket(p, n)) return A::Malformed(C), false;
    const size_t at = wire.size();
    wire.resize(at + 4 + n);
    int4store(wire.data() + at, static_cast<Cardinal>(n));
    std::memcpy(wire.data() + at + 4, p, n);
    if (same) {
      same = Set.Wire.size() >= at + 4 + n &&
             std::memcmp(Set.Wire.data() + at, wire.data() + at, 4 + n) == 0;
      if (same) continue;
      defs.assign(Set.Defs.begin(), Set.Defs.begin() + i);
    }
    defs.emplace_back();
    if (!ParseFieldDef(p, n, A::Protocol41(C), A::LongFlag(C), C.GetCodec(), defs.back()))
      return A::Malformed(C), false;
  }
  if (!ReadDefinitions(C, 0, nullptr)) return false;
  Set.ResultsCharset = C.Session().CharacterSetResults();
  if (same) return true;
  Set.Wire = std::move(wire);
  Set.Defs = std::move(defs);
  Set.Codec = &C.GetCodec();
  Set.ClientFlag = C.GetClientFlag();
  Set.Generation = NewGeneration();
  return true;
}

TMysqlResult::TExecDefs& KeptSet(TMysqlResult& Result, Integer SetNo) {
  if (!Result.FExecCache) Result.FExecCache = std::make_shared<TMysqlResult::TExecCache>();
  std::vector<TMysqlResult::TExecDefs>& sets = Result.FExecCache->Sets;
  if (sets.size() <= static_cast<size_t>(SetNo)) sets.resize(static_cast<size_t>(SetNo) + 1);
  return sets[static_cast<size_t>(SetNo)];
}

// The definitions of result set SetNo of an execution's reply, and their end
// packet, into Result. Left out, they are the ones the server sent the
// statement last; the server never leaves out ones it has not sent.
bool ReadExecuteDefinitions(TMysqlClient& C, TMysqlResult& Result, const TResultSetHeader& Header,
                            Integer SetNo) {
  TMysqlResult::TExecDefs& set = KeptSet(Result, SetNo);
  const Integer count = static_cast<Integer>(Header.Columns);
  if (Header.DefinitionsFollow) {
    if (!ReadKeptDefinitions(C, set, count)) return false;
  } else if (set.Generation == 0 || set.Defs.size() != static_cast<size_t>(count)) {
    return A::Malformed(C), false;
  } else if (!ReadDefinitions(C, 0, nullptr)) {
    return false;
  }
  Result.SetFieldDefs(set.Defs);
  Result.FExecGeneration = set.Generation;
  return true;
}

// The definitions of a result set of the reply that nobody reads, and their
// end packet.
bool SkipDefinitions(TMysqlClient& C, const TResultSetHeader& Header) {
  return ReadDefinitions(C, Header.DefinitionsFollow ? static_cast<Integer>(Header.Columns) : 0,
                         nullptr);
}

// Left-out definitions are the kept ones, whose lengths and character sets
// are those of the results character set they came in. Once the session's
// set is another, the server may still leave them out: the statement's
// columns are then asked for again, by a prepare of its text that is closed
// at once, before the execution.
bool RefreshKeptDefinitions(TMysqlClient& C, TMysqlResult& Result) {
  if (!Result.FExecCache) return true;
  std::vector<TMysqlResult::TExecDefs>& sets = Result.FExecCache->Sets;
  if (sets.empty() || sets[0].Generation == 0 ||
      sets[0].ResultsCharset == C.Session().CharacterSetResults())
    return true;
  if (C.SimpleCommand(COM_PREPARE, C.GetSendCodec().Encode(Result.FPreparedText), true, false) != 0)
    return false;
  const NativeInt len = A::Read(C);
  if (len < 0) return false;
  TPrepareOK ok;
  if (!ParsePrepareOK(A::Net(C).FReadPos, static_cast<size_t>(len), ok)) return A::Malformed(C), false;
  TMysqlResult::TExecDefs fresh;
  if (ok.ParamCount > 0 && !ReadDefinitions(C, ok.ParamCount, nullptr)) return false;
  if (ok.ColumnCount > 0 && !ReadKeptDefinitions(C, fresh, ok.ColumnCount)) return false;
  A::Status(C) = MYSQL_STATUS_READY;
  if (stmt_close_command(C, static_cast<Integer>(ok.StatementId)) != 0) return false;
  sets[0] = std::move(fresh);
  return true;
}

// Further results of the reply (a CALL): read and dropped, so that the
// connection stays in step; the last OK packet's values are kept. Count
// grows by the result sets among them.
bool SkipMoreResults(TMysqlClient& C, Integer& Count) {
  while (A::ServerStatus(C) & SERVER_MORE_RESULTS_EXISTS) {
    const NativeInt len = A::Read(C);
    if (len < 0) return false;
    const Byte* p = A::Net(C).FReadPos;
    if (p[0] == PACKET_OK) {
      C.KeepOK(p, static_cast<size_t>(len));
      continue;
    }
    TResultSetHeader header;
    if (!ParseResultSetHeader(p, static_cast<size_t>(len), C.GetCacheMetadata(), header))
      return A::Malformed(C), false;
    if (!SkipDefinitions(C, header)) return false;
    if (!C.ReadRowsWithoutSave()) return false;
    ++Count;
  }
  return true;
}

IRowSource* RowSourceOf(TMysqlClient& C) { return dynamic_cast<IRowSource*>(&C); }

}  // namespace

TMysqlResult* PrepareQuery(TMysqlClient& C, const String& SQL, bool& Success) {
  Success = false;
  if (SQL.empty()) return nullptr;
  if (!C.PingIfIdle()) return nullptr;
  A::TLock lock(C);
  if (!C.FollowUnseenChanges()) return nullptr;
  auto* result = new TMysqlResult(RowSourceOf(C), rtStored);
  result->FPreparedText = SQL;
  // The same encoding as a query's text, or non-ASCII text is garbled.
  const TBytes sql = C.GetSendCodec().Encode(SQL);
  if (C.SimpleCommand(COM_PREPARE, sql, true, C.GetReconnect()) == 0 &&
      ReadPrepareResut(C, *result) == 0)
    A::SetError(C, 0, "");
  Success = C.GetLastErrorNo() == 0;
  return result;
}

Integer ReadPrepareResut(TMysqlClient& C, TMysqlResult& Result, Integer SetNo) {
  const NativeInt len = A::Read(C);
  if (len < 0) return -1;
  A::ForgetFieldDefinitions(C);
  const Byte* p = A::Net(C).FReadPos;
  if (!Result.FIsPrepared) {
    TPrepareOK ok;
    if (!ParsePrepareOK(p, static_cast<size_t>(len), ok)) return A::Malformed(C);
    Result.FStatementId = ok.StatementId;
    Result.FPreparedSession = C.GetSessionNumber();
    Result.FParamsCount = ok.ParamCount;
    A::SetWarningCount(C, ok.Warnings);
    if (ok.ParamCount > 0 && !ReadDefinitions(C, ok.ParamCount, nullptr)) return -1;
    // The server counts these as sent: the first execution may leave them out.
    Result.FExecCache = std::make_shared<TMysqlResult::TExecCache>();
    Result.FExecGeneration = 0;
    if (ok.ColumnCount > 0) {
      TMysqlResult::TExecDefs& set = KeptSet(Result, 0);
      if (!ReadKeptDefinitions(C, set, ok.ColumnCount)) return -1;
      Result.SetFieldDefs(set.Defs);
      Result.FExecGeneration = set.Generation;
    } else {
      Result.SetFieldDefs({});
    }
    A::Status(C) = MYSQL_STATUS_READY;
  } else if (p[0] == PACKET_OK) {
    // Affected rows and insert id exist only in an OK packet; counts that
    // run past it make the reply untrustworthy.
    TOKPacket ok;
    if (!ParseOKPacket(p, static_cast<size_t>(len), A::Transactions(C),
                       A::Protocol41(C), ok))
      return A::Malformed(C);
    C.KeepOK(p, static_cast<size_t>(len));
  } else {
    TResultSetHeader header;
    if (!ParseResultSetHeader(p, static_cast<size_t>(len), C.GetCacheMetadata(), header))
      return A::Malformed(C);
    if (!(A::ServerStatus(C) & SERVER_STATUS_AUTOCOMMIT)) A::ServerStatus(C) |= SERVER_STATUS_IN_TRANS;
    // The reply's own definitions: the server may have re-prepared the
    // statement with other columns.
    if (!ReadExecuteDefinitions(C, Result, header, SetNo)) return -1;
    A::Status(C) = MYSQL_STATUS_GET_RESULT;
  }
  Result.FIsPrepared = true;
  return 0;
}

Integer StmtExecuteCommand(TMysqlClient& C, TMysqlResult& Result, const TParams* Params) {
  if (C.GetTransactionLost()) return A::RefuseLost(C), -1;
  if (!C.GetConnected() && !C.Reconnect()) {
    if (!C.GetTransactionLost()) A::SetClientError(C, CR_SERVER_GONE_ERROR);
    return -1;
  }
  // A statement id names a statement of the session that prepared it only: on
  // another session it is unknown, or another statement of the same number.
  if (!PreparedOnThisSession(C, Result)) {
    A::SetError(C, CR_SERVER_GONE_ERROR, SStatementOfLostSession);
    return -1;
  }
  // The parameters are sent, and the kept definitions checked, in the sets
  // the session has.
  if (!C.FollowUnseenChanges()) return -1;
  TBytesManager payload(10);
  String why;
  if (!BuildExecutePayload(Result.FStatementId, Result.FParamsCount, Params, WireCodec(C), payload,
                           why)) {
    A::SetError(C, CR_UNKNOWN_ERROR, why);
    return -1;
  }
  if (A::Status(C) != MYSQL_STATUS_READY) {
    A::SetClientError(C, CR_COMMANDS_OUT_OF_SYNC);
    return -1;
  }
  if (C.GetCacheMetadata() && !RefreshKeptDefinitions(C, Result)) return -1;
  A::ClearReplyState(C);
  C.ProgramReplyFollows();
  return A::SendStatementCommand(C, COM_EXECUTE, payload.Buffer(), static_cast<size_t>(payload.Position()));
}

std::unique_ptr<TMysqlResult> NewExecutionResult(const TMysqlResult& Prepared) {
  auto r = std::make_unique<TMysqlResult>(Prepared.FHandle, rtStored);
  r->SetFieldDefs(Prepared.fFields);
  r->FIsPrepared = Prepared.FIsPrepared;
  r->FStatementId = Prepared.FStatementId;
  r->FPreparedSession = Prepared.FPreparedSession;
  r->FParamsCount = Prepared.FParamsCount;
  r->FParams = Prepared.FParams;
  r->FExecCache = Prepared.FExecCache;
  r->FExecGeneration = Prepared.FExecGeneration;
  r->FPreparedText = Prepared.FPreparedText;
  r->FQuery = Prepared.FQuery;
  r->FOnGetSQLFldName = Prepared.FOnGetSQLFldName;
  return r;
}

void GetPrepareQuery(TMysqlClient& C, TMysqlResult& Result, bool StoreResult,
                     const TParams* Params, bool& Success, Integer ResultsetNo,
                     Integer* ResultsetCount) {
  Success = false;
  Integer count = 0;
  if (ResultsetCount != nullptr) *ResultsetCount = 0;
  if (!C.PingIfIdle()) return;
  A::TLock lock(C);
  if (!Result.FIsPrepared) {
    A::SetError(C, CR_UNKNOWN_ERROR, "The statement is not prepared");
    return;
  }
  Result.ClearData();
  if (StmtExecuteCommand(C, Result, Params) == 0 && ReadPrepareResut(C, Result) == 0) {
    A::SetError(C, 0, "");
    // The result sets before the kept one: each header read into Result
    // (the next one replaces it), the rows dropped.
    bool inStep = true;
    while (inStep && !(A::Status(C) == MYSQL_STATUS_GET_RESULT && count == ResultsetNo)) {
      if (A::Status(C) == MYSQL_STATUS_GET_RESULT) {
        ++count;
        A::Status(C) = MYSQL_STATUS_READY;
        inStep = C.ReadRowsWithoutSave();
      } else if (A::ServerStatus(C) & SERVER_MORE_RESULTS_EXISTS) {
        inStep = ReadPrepareResut(C, Result, count) == 0;
      } else {
        break;
      }
    }
    if (inStep && A::Status(C) == MYSQL_STATUS_GET_RESULT) {
      ++count;
      if (StoreResult) {
        Result.fType = rtStored;
        bool reading = true;
        const bool ok = ReadBinaryRows(C, Result, reading);
        A::Status(C) = MYSQL_STATUS_READY;
        if (ok && SkipMoreResults(C, count)) {
          Result.RefreshFieldDescs();
          if (!C.GetFetchOnDemand()) A::Net(C).NetPack();
        }
      } else {
        Result.fType = rtUsed;
        A::UseResult(C, Result);
      }
    }
  }
  if (ResultsetCount != nullptr) *ResultsetCount = count;
  Success = C.GetLastErrorNo() == 0;
  if (!Success) C.CheckTransactionAfterFailure();
}

bool ReadBinaryRows(TMysqlClient& C, TMysqlResult& Result, bool& Reading) {
  Reading = true;
  const Integer n = Result.fFieldsCount;
  for (;;) {
    const NativeInt len = A::Read(C);
    if (len < 0) {
      Reading = false;
      Result.ClearData();
      return false;
    }
    const Byte* p = A::Net(C).FReadPos;
    if (IsEOFPacket(p, static_cast<size_t>(len))) {
      A::KeepEOF(C, p, static_cast<size_t>(len));
      break;
    }
    uint8_t* block = nullptr;
    bool oom = false;
    bool ok = ParseBinaryRow(p, static_cast<size_t>(len), Result.fFields.data(), n,
                             Result.Allocator(), block, Result.fLengths.data(), nullptr, &oom);
    if (ok && !Result.AppendPackedRow(block)) {
      ok = false;
      oom = true;
    }
    if (!ok) {
      Reading = false;
      Result.ClearData();
      if (!oom) return A::Malformed(C), false;
      // The rest of the reply is read so that the connection stays usable.
      C.ReadRowsWithoutSave();
      A::SetClientError(C, CR_OUT_OF_MEMORY);
      return false;
    }
    for (Integer i = 0; i < n; ++i) {
      TMySQLFieldDef& f = Result.fFields[static_cast<size_t>(i)];
      const Cardinal l = Result.fLengths[static_cast<size_t>(i)];
      if (l > f.Max_Length) f.Max_Length = l;
    }
  }
  Reading = false;
  Result.fLengthsRead = false;
  Result.StartCursor();
  return true;
}

Integer ReadOneBinaryRow(TMysqlClient& C, const TMySQLFieldDef* Fields, Integer FieldCount,
                         uint8_t** Row, Cardinal* Lengths, TValueBlockAllocator& Allocator,
                         uint8_t*& Packed) {
  Packed = nullptr;
  const NativeInt len = A::Read(C);
  if (len < 0) return -1;
  const Byte* p = A::Net(C).FReadPos;
  if (IsEOFPacket(p, static_cast<size_t>(len))) {
    A::KeepEOF(C, p, static_cast<size_t>(len));
    return 1;
  }
  bool oom = false;
  if (!ParseBinaryRow(p, static_cast<size_t>(len), Fields, FieldCount, Allocator, Packed, Lengths,
                      Row, &oom)) {
    if (!oom) return A::Malformed(C);
    A::SetClientError(C, CR_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

bool PreparedOnThisSession(const TMysqlClient& C, const TMysqlResult& Result) {
  return Result.FIsPrepared && Result.FPreparedSession == C.GetSessionNumber();
}

Integer stmt_close_command(TMysqlClient& C, Integer StatementId) {
  A::TLock lock(C);
  if (A::Status(C) != MYSQL_STATUS_READY) {
    A::SetClientError(C, CR_COMMANDS_OUT_OF_SYNC);
    return -1;
  }
  A::SetError(C, 0, "");
  Byte data[5];
  int4store(data, static_cast<Cardinal>(StatementId));
  data[4] = 0;
  return A::SendStatementCommand(C, COM_CLOSE_SMT, data, sizeof data);
}

}  // namespace tarn
