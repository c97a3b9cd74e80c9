// The client's queries and their replies in the text protocol (OK, error,
// LOCAL INFILE request, result sets stored or read row by row, multiple
// results, fetch-on-demand blocks) and the administrative commands.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreErrors.h"
#include "framework/db/Fields.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SqlLexer.h"

namespace tarn {

namespace {

// One read of the file and so the largest piece SendFileToServer hands to the packet layer; a read
// that returns less than this ends its loop.
constexpr size_t kFileChunk = 61440;

// These six are the blanks InfileNames accepts between words; the locale has no say in it.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Folds ASCII letters only, 'a' (97) to 'A' (65). Bytes outside a to z must match exactly, which
// is enough for the keywords compared here.
bool SameWord(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The value of a string literal (its quotes included): its escapes undone.
String Unescape(std::string_view Literal, bool Closed, bool NoBackslash) {
  const char Q = Literal[0];
  // Literal must hold at least its opening quote. A closed 'ab' has size 4 and an unclosed one,
  // lacking the last quote, size 3; both give substr(1, 2), the text ab.
  const std::string_view Body = Literal.substr(1, Literal.size() - (Closed ? 2 : 1));
  String out;
  out.reserve(Body.size());
  for (size_t i = 0; i < Body.size();) {
    const char c = Body[i];
    // A backslash that is the last character of the body has nothing to escape and is copied as it
    // stands, as is each one when NoBackslash is set.
    if (c == '\\' && !NoBackslash && i + 1 < Body.size()) {
      const char e = Body[i + 1];
      i += 2;
      switch (e) {
        case '0': out += '\0'; break;
        case 'b': out += '\b'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'Z': out += '\x1A'; break;
        default: out += e; break;  // \\ \' \" and any other character stand for themselves
      }
      continue;
    }
    // Inside the body a quote is always one of a doubled pair.
    if (c == Q && i + 1 < Body.size() && Body[i + 1] == Q) {
      out += Q;
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The file names of LOAD {DATA|XML} [LOW_PRIORITY|CONCURRENT] LOCAL INFILE
// in SQL, with versioned comments read as SQL or as comments.
std::vector<String> InfileNames(std::string_view SQL, bool NoBackslashEscapes, bool VersionedAsComments) {
  TSqlLexOptions o;
  o.BackslashEscapes = !NoBackslashEscapes;
  o.CrEndsLineComments = false;
  o.VersionedAsComments = VersionedAsComments;
  const std::vector<TSqlItem> items = SqlItems(SQL, o);
  std::vector<String> names;
  // The last words read, oldest first.
  constexpr size_t kWords = 5;
  // Five is the longest lead that counts, LOAD DATA CONCURRENT LOCAL INFILE; without the option
  // word it is four, hence the n >= 4 below. The views point into SQL, so nothing is copied.
  std::string_view words[kWords];
  size_t n = 0;
  size_t last = 0;  // behind the item before
  for (const TSqlItem& t : items) {
    // The server reads no control character but these as a blank: words
    // with any other between them are no statement.
    const std::string_view gap = SQL.substr(last, t.Pos - last);
    last = t.End;
    // The cast matters where char is signed: bytes from 0x80 on would compare as negative, and a
    // comment with non-ASCII text in the gap would wrongly reset the words.
    if (!std::all_of(gap.begin(), gap.end(), [](char c) { return static_cast<unsigned char>(c) > ' ' || IsSpace(c); }))
      n = 0;
    const std::string_view text = SQL.substr(t.Pos, t.End - t.Pos);
    // A backquoted name is no string literal: it falls through to the last branch and resets the
    // words, as punctuation does.
    if (t.Kind == TSqlItem::Quoted && t.Quote != '`') {
      if (n >= 4 && SameWord(words[n - 1], "INFILE") && SameWord(words[n - 2], "LOCAL")) {
        // Matched from the end, so words ahead of LOAD do not matter. For LOAD DATA LOCAL INFILE,
        // n is 4 and k is 1, which is DATA, with LOAD at 0. With LOW_PRIORITY in between, n is 5
        // and k starts at 2, then steps down to DATA at 1.
        size_t k = n - 3;
        if (SameWord(words[k], "LOW_PRIORITY") || SameWord(words[k], "CONCURRENT")) {
          if (k == 0) {
            n = 0;
            continue;
          }
          --k;
        }
        if (k >= 1 && (SameWord(words[k], "DATA") || SameWord(words[k], "XML")) && SameWord(words[k - 1], "LOAD"))
          names.push_back(Unescape(text, t.Closed, NoBackslashEscapes));
      }
      n = 0;
    } else if (t.Kind == TSqlItem::Word) {
      // The window is full: the oldest word drops out, so that the newest five remain and the
      // match above can count back from the end.
      if (n == kWords) {
        std::copy(words + 1, words + kWords, words);
        --n;
      }
      words[n++] = text;
    } else {
      n = 0;
    }
  }
  return names;
}

}  // namespace

// Gives the file names a statement itself asks to load. WriteQuery keeps them for the reply, and
// SendFileToServer sends no file whose name is not among them, so a name missed here makes a valid
// LOAD fail, while one too many widens what the server may ask for.
std::vector<String> LocalInfileNames(std::string_view SQL, bool NoBackslashEscapes) {
  // A text without the word INFILE in any letter case names no file (most
  // statements): they are not lexed.
  if (!ContainsWordNoCase(SQL, "infile")) return {};
  // Whether a server runs a versioned comment depends on its version: a name
  // counts only where it stands in the statement either way.
  std::vector<String> names = InfileNames(SQL, NoBackslashEscapes, true);
  if (names.empty()) return names;
  std::vector<String> other = InfileNames(SQL, NoBackslashEscapes, false);
  std::vector<String> both;
  // An intersection that respects duplicates: each match is taken out of the second list, so a
  // name found twice in one reading and once in the other is kept once. The order is that of the
  // first reading.
  for (String& name : names) {
    const auto at = std::find(other.begin(), other.end(), name);
    if (at == other.end()) continue;
    other.erase(at);
    both.push_back(std::move(name));
  }
  return both;
}

// Adds a definition for each fkInternalCalc field behind those the server sent. ReadOneRow counts
// on them being last, since it strips them from the end to learn how many columns the packet
// holds. A null Fields adds nothing; a type without a known column type throws, with the earlier
// ones already appended.
void AppendInternalCalcDefs(std::vector<TMySQLFieldDef>& Defs, TFields* Fields) {
  if (Fields == nullptr) return;
  for (Integer i = 0; i < Fields->Count(); ++i) {
    TField* f = Fields->Fields(i);
    if (f == nullptr || f->FieldKind() != fkInternalCalc) continue;
    TMySQLFieldDef d;
    d.isInternalCalc = true;
    d.BdeFieldType = f->DataType();
    d.catalog = "IntCalc";
    d.Name = f->FieldName();
    d.Length = f->DataSize();
    const Integer t = static_cast<Integer>(f->DataType());
    // A field type outside FldTypeMap is looked up as engine type 0 instead of reading past the
    // table.
    const Word engine = t >= 0 && t < FieldTypeCount ? FldTypeMap[static_cast<size_t>(t)] : 0;
    const TEngineWireType& wire = EngineWireTypeOf(engine);
    if (!wire.ColumnKnown) throw ETarnwellException("We don't support this type yet.");
    d.WireType = d.FieldType = wire.ColumnType;
    if (wire.ColumnUnsigned) d.Flags |= UNSIGNED_FLAG;
    Defs.push_back(std::move(d));
  }
}

// ---- replies ----------------------------------------------------------------------------

Integer TMysqlClient::Malformed() {
  // After a packet that does not parse, nothing tells where the next reply starts, so the
  // connection is closed rather than reused. The fixed result of -1 lets callers return this call
  // directly.
  FNet->NetClose();
  FreeFieldDefinitions();
  SetClientError(CR_SERVER_LOST);
  return -1;
}

// Hands out FNet's own read position, not a copy, so a packet must be used or copied before the
// next read. A packet of length 0 is a success: callers that look at the first byte have to check
// Len before.
bool TMysqlClient::ReadPacket(const Byte*& Data, size_t& Len) {
  const NativeInt len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
  if (len < 0) return false;
  Data = FNet->FReadPos;
  Len = static_cast<size_t>(len);
  return true;
}

void TMysqlClient::KeepEOFStatus(Word Warnings, Word Status) {
  FWarningCount = Warnings;
  FServerStatus = Status;
}

// The caller owns the new object; the callers here put it under a unique_ptr at once. It starts as
// rtStored, and use_result changes that when the rows are to be read one by one.
bool TMysqlClient::CreateResultSet(TMysqlResult*& Result) {
  Result = new TMysqlResult(this, rtStored);
  return true;
}

// Reads Count definition packets and the EOF packet behind them, then fills Defs with the fields
// and any internally calculated ones. On false the error is already set, and either the connection
// is closed or the read itself failed.
bool TMysqlClient::ReadFieldDefs(Integer Count, TFields* Fields, std::vector<TMySQLFieldDef>& Defs) {
  Defs.clear();
  const bool p41 = (FClientFlag & CLIENT_RESERVED) != 0;
  const bool longFlag = (FServerCapabilities & CLIENT_LONG_FLAG) != 0;
  // While the packets are those of the last header (and would be decoded
  // alike), its parsed fields are taken again; from the first packet that
  // differs on, each is parsed as it comes and the kept ones are replaced.
  TTextDefs& last = FTextDefs;
  bool same = last.Generation != 0 && last.Defs.size() == static_cast<size_t>(Count) &&
              last.Codec == FCodec && last.Protocol41 == p41 && last.LongFlag == longFlag;
  if (!same) {
    // Generation stays 0 while the kept set is being rebuilt. If a read or parse fails halfway,
    // the partial set is then never taken for a complete one by the next reply.
    last.Generation = 0;
    last.Wire.clear();
    last.Defs.clear();
  }
  size_t at = 0;
  const Byte* p = nullptr;
  size_t len = 0;
  for (Integer i = 0; i < Count; ++i) {
    if (!ReadPacket(p, len)) return false;
    if (same) {
      // Each kept packet is stored as a 4-byte length and its bytes. The size is checked first, so
      // that neither the length nor the comparison reads behind the kept data.
      if (last.Wire.size() >= at + 4 + len && ReadInt32(last.Wire.data() + at) == len &&
          std::memcmp(last.Wire.data() + at + 4, p, len) == 0) {
        at += 4 + len;
        continue;
      }
      same = false;
      last.Generation = 0;
      // Keeps the part that matched. With kept packets of 30 and 25 bytes and a difference in the
      // second, at is 34 and i is 1: Wire is cut to 34 bytes and Defs to one field, and parsing
      // goes on from there.
      last.Wire.resize(at);
      last.Defs.resize(static_cast<size_t>(i));
    }
    TMySQLFieldDef d;
    if (IsEOFPacket(p, len) || !ParseFieldDef(p, len, p41, longFlag, *FCodec, d)) return Malformed(), false;
    last.Defs.push_back(std::move(d));
    last.Wire.resize(at + 4 + len);
    int4store(last.Wire.data() + at, static_cast<Cardinal>(len));
    std::memcpy(last.Wire.data() + at + 4, p, len);
    at += 4 + len;
  }
  if (!same) {
    last.Codec = FCodec;
    last.Protocol41 = p41;
    last.LongFlag = longFlag;
    // Only a fully read set gets a number, and each new set gets a new one, so equal nonzero
    // generations mean equal definitions. store_result uses this to share arrival plans.
    last.Generation = ++FTextDefsParses;
  }
  if (!ReadPacket(p, len)) return false;
  if (!IsEOFPacket(p, len)) return Malformed(), false;
  KeepEOF(p, len);
  // Must be a copy: store_result and use_result move the definitions on into the result, while
  // FTextDefs needs its own for the next comparison.
  Defs = last.Defs;
  try {
    AppendInternalCalcDefs(Defs, Fields);
  } catch (...) {
    // The rows are read first, so that the connection stays in step.
    Defs.clear();
    ReadRowsWithoutSave();
    throw;
  }
  return true;
}

// Reads the first part of a reply, up to but not including the rows. It returns 0 both for an OK
// packet, with FFields left null, and for a result set, with FFields filled and FStatus at
// MYSQL_STATUS_GET_RESULT; -1 means that an error is set.
Integer TMysqlClient::ReadQueryResult(TMysqlResult*& /*Result*/, TFields* Fields) {
  const Byte* p = nullptr;
  size_t len = 0;
  if (!ReadPacket(p, len)) return -1;
  // From here on a non-null FFields can only come from this reply, which is how store_result and
  // list_processes tell a result set from a plain OK.
  FreeFieldDefinitions();
  if (len == 0) return Malformed();
  // A failed file transfer is reported once the server's reply is read.
  Cardinal fileErrNo = 0;
  String fileErr;
  // A loop, since one reply may ask for several files, one after the other. The length is checked
  // again after each read because p[0] is looked at next.
  while (p[0] == PACKET_LOCAL_INFILE) {
    const String name = FUtf8Used ? String(reinterpret_cast<const char*>(p + 1), len - 1)
                                  : FCodec->Decode(p + 1, len - 1);
    if (SendFileToServer(name) != 0) {
      // With the connection still up, the server has been told that the file has ended and will
      // answer, so that answer must be read. The error is set aside because the later reads and
      // calls may set their own.
      if (!GetConnected()) return -1;
      fileErrNo = GetLastErrorNo();
      fileErr = GetLastError();
    }
    if (!ReadPacket(p, len)) {
      // The server's own complaint about the statement gives way to the local file error that came
      // before it.
      if (fileErrNo != 0 && GetConnected()) SetError(fileErrNo, fileErr);
      return -1;
    }
    if (len == 0) return Malformed();
  }
  if (p[0] == PACKET_OK) {
    // Row counts that run past the packet: the reply cannot be trusted.
    TOKPacket ok;
    if (!ParseOKPacket(p, len, (FServerCapabilities & CLIENT_TRANSACTIONS) != 0,
                       (FClientFlag & CLIENT_RESERVED) != 0, ok))
      return Malformed();
    KeepOK(p, len);
    if (fileErrNo != 0) {
      SetError(fileErrNo, fileErr);
      return -1;
    }
    return 0;
  }
  TResultSetHeader header;
  // A query's result has no kept definitions to stand for left-out ones.
  if (!ParseResultSetHeader(p, len, GetCacheMetadata(), header) || !header.DefinitionsFollow)
    return Malformed();
  const Int64 count = header.Columns;
  // The header of a result set carries no server status. With autocommit off the statement may
  // have opened a transaction, so the flag is set here, ahead of the status in the EOF packets.
  if (!(FServerStatus & SERVER_STATUS_AUTOCOMMIT)) FServerStatus |= SERVER_STATUS_IN_TRANS;
  FExtraInfo = header.Extra;
  auto defs = std::make_unique<std::vector<TMySQLFieldDef>>();
  if (!ReadFieldDefs(static_cast<Integer>(count), Fields, *defs)) return -1;
  // The server sent rows although the file failed: they are read off first, or the next command
  // would take them for its reply.
  if (fileErrNo != 0) {
    ReadRowsWithoutSave();
    SetError(fileErrNo, fileErr);
    return -1;
  }
  FFieldCount = static_cast<Integer>(defs->size());
  // Internally calculated columns are not in the kept definitions.
  FFieldsGeneration = FFieldCount == count ? FTextDefs.Generation : 0;
  FFields = std::move(defs);
  FStatus = MYSQL_STATUS_GET_RESULT;
  return 0;
}

// Appends rows until the EOF packet. On false Result has been cleared, so no partial set is left
// behind, and Reading is false again on each way out.
bool TMysqlClient::ReadRows(TMysqlResult& Result, bool& Reading) {
  Reading = true;
  const Byte* p = nullptr;
  size_t len = 0;
  for (;;) {
    if (!ReadPacket(p, len)) {
      Reading = false;
      Result.ClearData();
      return false;
    }
    if (IsEOFPacket(p, len)) break;
    bool oom = false;
    if (!Result.AppendTextRow(p, len, &oom)) {
      Reading = false;
      Result.ClearData();
      // The two failures part here: a row that does not parse closes the connection, while lack of
      // memory leaves the stream intact, so the remaining rows are skipped and the connection
      // stays usable.
      if (!oom) return Malformed(), false;
      ReadRowsWithoutSave();
      SetClientError(CR_OUT_OF_MEMORY);
      return false;
    }
  }
  KeepEOF(p, len);
  Reading = false;
  return true;
}

// Returns 0 for a row, 1 at the end of the rows and -1 on an error; readFetchRows stores the last
// two as the result's last-row mark.
Integer TMysqlClient::ReadOneRow(Integer FieldCount, uint8_t** Row, Cardinal* Lengths,
                                 TValueBlockAllocator& Allocator, uint8_t*& Packed) {
  Packed = nullptr;
  // A block being fetched on demand goes before a result in use. The owner decides between the
  // binary and the text form and tells which columns are calculated; without one, all columns are
  // taken to be on the wire.
  const TMysqlResult* owner = FReadingResult != nullptr ? FReadingResult : FUsedResult;
  if (owner != nullptr && owner->FIsPrepared)
    return ReadOneBinaryRow(*this, owner->fFields.data(), FieldCount, Row, Lengths, Allocator,
                            Packed);
  const Byte* p = nullptr;
  size_t len = 0;
  if (!ReadPacket(p, len)) return -1;
  if (IsEOFPacket(p, len)) {
    KeepEOF(p, len);
    return 1;
  }
  // Internally calculated columns come last and are not on the wire.
  Integer wire = FieldCount;
  // With 5 columns of which the last 2 are calculated, wire ends at 3 and ParseTextRow is told of
  // 2 more to make room for. The bound on fFieldsCount keeps the index inside the definitions.
  if (owner != nullptr)
    while (wire > 0 && wire <= owner->fFieldsCount &&
           owner->fFields[static_cast<size_t>(wire - 1)].isInternalCalc)
      --wire;
  bool oom = false;
  if (!ParseTextRow(p, len, wire, FieldCount - wire, Allocator, Packed, Lengths, Row, &oom)) {
    if (!oom) return Malformed();
    ReadRowsWithoutSave();
    SetClientError(CR_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

// Fetches the next block and tells whether it got a row. With blocks of 25 and 60 rows, the calls
// yield 25, 25 and 10; the third also meets the end and sets the mark, so a fourth returns false
// without touching the network.
bool TMysqlClient::readFetchRows(TMysqlResult& Result) {
  if (Result.fLastRow != 0) return false;
  // Lets ReadOneRow find this result's definitions; it is set back to null after the loop so that
  // later reads do not use them.
  FReadingResult = &Result;
  Integer got = 0;
  // A block size of 0 or less still reads one row, or the caller would never reach the end.
  const Integer block = std::max<Integer>(1, FFetchRows);
  for (Integer i = 0; i < block; ++i) {
    const Integer r = Result.ReadRowFrom(*this);
    if (r == 0) {
      ++got;
      continue;
    }
    if (r < 0 && GetLastErrorNo() == 0) {
      // No memory for the row: the rest of the reply is skipped.
      ReadRowsWithoutSave();
      SetClientError(CR_OUT_OF_MEMORY);
    }
    Result.SetLastRow(static_cast<SmallInt>(r));
    FNet->NetPack();
    break;
  }
  FReadingResult = nullptr;
  return got > 0;
}

// Turns the pending definitions and rows into a stored result. Result may be deleted and set to
// null here, for a reply without a result set as well as for a failed read, so callers must not
// own it elsewhere during the call.
void TMysqlClient::store_result(TMysqlResult*& Result) {
  if (Result == nullptr) return;
  if (!FFields) {
    delete Result;
    Result = nullptr;
    FStatus = MYSQL_STATUS_READY;
    return;
  }
  if (FStatus != MYSQL_STATUS_GET_RESULT) {
    SetClientError(CR_COMMANDS_OUT_OF_SYNC);
    FreeFieldDefinitions();
    return;
  }
  Result->fType = rtStored;
  // Read before the definitions are moved out and freed, because the arrival plan below is still
  // chosen by it.
  const UInt64 generation = FFieldsGeneration;
  Result->SetFieldDefs(std::move(*FFields));
  FreeFieldDefinitions();
  bool ok;
  if (FFetchOnDemand) {
    readFetchRows(*Result);
    // The return value of readFetchRows cannot decide this: it is also false for an empty result,
    // which is no failure.
    ok = !Result->GetHadErrors();
  } else {
    if (FArrival != nullptr) {
      // The same definitions make the same plan: a point query's repeats share one.
      if (generation == 0 || generation != FArrivalGeneration || FArrivalPlanFor != FArrival) {
        FArrivalPlan = MakeArrivalPlan(*FArrival, Result->fFields);
        FArrivalPlanFor = FArrival;
        FArrivalGeneration = generation;
      }
      Result->PlanArrival(FArrivalPlan);
    }
    bool reading = false;
    ok = ReadRows(*Result, reading);
  }
  if (!ok) {
    delete Result;
    Result = nullptr;
  } else {
    Result->StartCursor();
    // All rows are in memory, so the end is marked at once and readFetchRows will not go to the
    // network for this result.
    if (!FFetchOnDemand) Result->SetLastRow(1);
    FAffectedRows = Result->fRowsCount;
  }
  FStatus = MYSQL_STATUS_READY;
}

// Leaves the rows on the wire to be read one by one. Until ReleaseUsedResult runs, FStatus stays
// at MYSQL_STATUS_USE_RESULT, and calls that need MYSQL_STATUS_READY, such as nextResult, are
// refused as out of sync.
void TMysqlClient::use_result(TMysqlResult*& Result) {
  if (Result == nullptr || !FFields) return;
  if (FStatus != MYSQL_STATUS_GET_RESULT) {
    SetClientError(CR_COMMANDS_OUT_OF_SYNC);
    return;
  }
  Result->fType = rtUsed;
  Result->SetFieldDefs(std::move(*FFields));
  FreeFieldDefinitions();
  FStatus = MYSQL_STATUS_USE_RESULT;
  // Set before the first Next(), as ReadOneRow takes the owner's definitions from it.
  FUsedResult = Result;
  Result->Next();
}

void TMysqlClient::ReleaseUsedResult(TMysqlResult& Result, Int64 RowCount) {
  // A result that is not the one being read must not end the reading of another, so for it the
  // call does nothing.
  if (FUsedResult != &Result) return;
  FUsedResult = nullptr;
  FStatus = MYSQL_STATUS_READY;
  if (GetConnected()) FNet->NetPack();
  FAffectedRows = RowCount;
}

void TMysqlClient::TakeResult(std::unique_ptr<TMysqlResult>& Result, bool StoreResult,
                              const String* SQL) {
  // Ownership is let go before the call and taken back after it: store_result may delete the
  // object and leave r null, and a pointer still held by Result would then be deleted twice.
  TMysqlResult* r = Result.release();
  if (StoreResult) {
    // Fetched now, because store_result gives up FFields before InitFieldDescs needs the number.
    const UInt64 generation = FFields ? FFieldsGeneration : 0;
    store_result(r);
    Result.reset(r);
    if (r != nullptr) {
      if (SQL != nullptr) r->FQuery = *SQL;
      r->InitFieldDescs(FTextDescs, generation);
    }
    if (!FFetchOnDemand && GetConnected()) FNet->NetPack();
  } else {
    use_result(r);
    Result.reset(r);
  }
}

// Sends a query without reading its reply. The checks that can refuse it come first, and the state
// that ReadQueryReply uses is stored only after the command went out.
bool TMysqlClient::WriteQuery(const String& SQL) {
  if (!AdmitInLostState(SQL)) return false;
  if (!FOwnStatement && !FollowUnseenChanges()) return false;
  // Kept only once sent: a refused query leaves those of the query that waits.
  std::vector<String> names = LocalInfileNames(SQL, GetNoBackslashEscapes());
  const TBytes sql = FSendCodec->IsUtf8() ? TBytes(SQL.begin(), SQL.end()) : FSendCodec->Encode(SQL);
  FReplyOwn = FOwnStatement;
  // The mark holds for one statement only. It is moved to FReplyOwn before sending, so a failed
  // send does not leave it set for the next query.
  if (FOwnStatement) {
    FOwnStatement = false;
  } else {
    FProgramRan = true;
  }
  if (SimpleCommand(COM_QUERY, sql, true, FReconnect) != 0) {
    EndLostStateAttempt(false);
    return false;
  }
  if (!FReplyOwn && !FSession.Tracked()) FProgramRanUntracked = true;
  FLocalInfileNames = std::move(names);
  // Kept until the reply is in: only then is it known whether the XA statement took effect, and
  // ReadQueryReply follows it.
  FSentXA = MayBeXAStatement(SQL) ? SQL : String();
  FReplyPending = true;
  return true;
}

// Closes an attempt to end the lost state. Unless it succeeded, the saved error number and text
// are put back, so that the client counts as lost again; without a running attempt nothing
// changes.
void TMysqlClient::EndLostStateAttempt(bool Ended) {
  if (!FEndingLost) return;
  FEndingLost = false;
  if (Ended) return;
  FLostErrorNo = FEndingLostNo;
  FLostError = FEndingLostText;
}

// Reads the reply to a query that WriteQuery sent, or, with Sent false, only settles the state
// after the failure. The caller owns the returned object, which can be null after a stored reply
// without rows; Success, not the pointer, tells the outcome.
TMysqlResult* TMysqlClient::ReadQueryReply(bool Sent, bool StoreResult, bool& Success, TFields* Fields,
                                           const String* SQL) {
  Success = false;
  TMysqlResult* raw = nullptr;
  CreateResultSet(raw);
  std::unique_ptr<TMysqlResult> guard(raw);
  if (Sent) {
    FReplyPending = false;
    // Clears the names on each way out of this block, exceptions from ReadFieldDefs included, so
    // that a later reply cannot ask for a file of this statement.
    struct TForget {
      std::vector<String>& Names;
      ~TForget() { Names.clear(); }
    } forget{FLocalInfileNames};
    if (ReadQueryResult(raw, Fields) == 0) {
      // Cleared before the rows are taken: TakeResult returns nothing, and Success below is read
      // from the error number it may set.
      SetError(0, "");
      const String unusable = FFieldCount > 0 ? UnreadableResult() : String();
      // An unreadable result is stored even if the caller wanted to read it row by row, because
      // its rows have to leave the wire before it is dropped.
      TakeResult(guard, StoreResult || !unusable.empty(), SQL);
      if (!unusable.empty()) {
        // Its rows are read and dropped, so that the session goes on.
        guard.reset(new TMysqlResult(this, rtStored));
        SetError(CR_CANT_READ_CHARSET, unusable);
      }
    }
  }
  Success = GetLastErrorNo() == 0;
  const String xa = std::move(FSentXA);
  FSentXA.clear();
  if (Success) {
    if (!xa.empty()) FollowXAStatement(xa);
    EndLostStateAttempt(true);
  } else {
    // An XA branch the server does not know has nothing left to end.
    EndLostStateAttempt(!xa.empty() && GetLastErrorNo() == ER_XAER_NOTA);
    if (!xa.empty() && GetLastErrorNo() == ER_XAER_NOTA) FollowXAStatement(xa);
    CheckTransactionAfterFailure();
  }
  return guard.release();
}

String TMysqlClient::UnreadableResult() const {
  if (FReadingSession || !FFields) return String();
  const String name = SessionCodec(FSession.CharacterSetResults()) == nullptr ? FSession.CharacterSetResults()
                                                                                : String();
  if (name.empty() || !FSession.Known()) return String();
  // Columns in the binary character set need no codec, so a result made only of them stays
  // readable; the first other column makes the message.
  for (const TMySQLFieldDef& d : *FFields)
    if (d.charsetnr != BINARY_CHARSET)
      return Format("The session's character set %s cannot be used by the library; set it back", name);
  return String();
}

TMysqlResult* TMysqlClient::Query(const String& SQL, bool StoreResult, bool& Success,
                                  TFields* Fields) {
  Success = false;
  if (SQL.empty()) return nullptr;
  // Comes ahead of the lock and the statement; a ping that fails leaves its error set and nothing
  // sent.
  if (!PingIfIdle()) return nullptr;
  TLock lock(*this);
  const bool sent = WriteQuery(SQL);
  return ReadQueryReply(sent, StoreResult, Success, Fields, &SQL);
}

// The first half of Query. QueryReply must follow before the next command, as the reply waits on
// the connection until then.
bool TMysqlClient::SendQuery(const String& SQL) {
  if (SQL.empty() || !PingIfIdle()) return false;
  TLock lock(*this);
  return WriteQuery(SQL);
}

TMysqlResult* TMysqlClient::QueryReply(bool StoreResult, bool& Success, TFields* Fields) {
  TLock lock(*this);
  // After a failed SendQuery its error is the answer.
  if (!FReplyPending && GetLastErrorNo() == 0) SetClientError(CR_COMMANDS_OUT_OF_SYNC);
  return ReadQueryReply(FReplyPending, StoreResult, Success, Fields, nullptr);
}

TMysqlResult* TMysqlClient::nextResult(bool StoreResult, bool& Success) {
  Success = false;
  TLock lock(*this);
  TMysqlResult* raw = nullptr;
  CreateResultSet(raw);
  std::unique_ptr<TMysqlResult> guard(raw);
  // Rows of the current result are still unread, so the next packet would be one of them and not
  // the header of the next result.
  if (FStatus != MYSQL_STATUS_READY) {
    SetClientError(CR_COMMANDS_OUT_OF_SYNC);
    return guard.release();
  }
  SetError(0, "");
  // With no further result Success stays false while the error number is 0; that pair is how a
  // caller tells the end from a failure.
  if (!moreResults()) return guard.release();
  TMysqlResult* r = guard.get();
  if (ReadQueryResult(r, nullptr) == 0) {
    TakeResult(guard, StoreResult, nullptr);
  } else {
    // An error ends the results of the reply.
    FServerStatus &= ~SERVER_MORE_RESULTS_EXISTS;
    CheckTransactionAfterFailure();
  }
  Success = GetLastErrorNo() == 0;
  return guard.release();
}

// Each further result is stored, which reads its rows off the connection, and freed at the end of
// its turn. False means that one of them failed.
bool TMysqlClient::DiscardMoreResults() {
  while (moreResults()) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> next(nextResult(true, ok));
    // A failed one ends the reply; out of step (rows still being read one by
    // one) it cannot be followed, and trying again would never end.
    if (!ok) return false;
  }
  return true;
}

std::unique_ptr<TMysqlResult> TMysqlClient::RunStatement(const String& SQL, bool& Success) {
  std::unique_ptr<TMysqlResult> r(Query(SQL, true, Success, nullptr));
  // A later result that fails makes the whole statement a failure, although the first result is
  // still returned.
  if (!DiscardMoreResults()) Success = false;
  return r;
}

std::unique_ptr<TMysqlResult> TMysqlClient::StoredQuery(const String& SQL) {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = RunStatement(SQL, ok);
  // Null is not proof of failure: a statement answered by a plain OK has no stored result either.
  if (!ok) return nullptr;
  return r;
}

// ---- LOCAL INFILE ---------------------------------------------------------------------

Integer TMysqlClient::SendFileToServer(const String& FileName) {
  // An empty packet marks the end of the file data. The server waits for it even when no file is
  // sent, so each path that keeps the connection goes through here before it sets its own error.
  auto endTransfer = [this]() {
    if (FNet->MyNetWrite(nullptr, 0) != 0 || FNet->NetFlush() != 0) {
      SetClientError(CR_SERVER_LOST);
      CloseKeepingError();
      return false;
    }
    return true;
  };
  const bool allowed = (FClientFlag & CLIENT_LOCAL_FILES) != 0;
  const bool named = std::find(FLocalInfileNames.begin(), FLocalInfileNames.end(), FileName) !=
                     FLocalInfileNames.end();
  if (!allowed || !named) {
    // Only files the application itself named are sent: a server could ask
    // for any file the process can read.
    if (!endTransfer()) return -1;
    SetError(CR_UNKNOWN_ERROR,
             allowed ? Format("The server asked for the local file '%s', which the statement does "
                              "not name; it was not sent",
                              FileName)
                     : Format("The server asked for the local file '%s'; local files are not "
                              "enabled for this connection",
                              FileName));
    return -1;
  }
  std::FILE* f = std::fopen(FileName.c_str(), "rb");
  if (f == nullptr) {
    // Saved at once, since the network calls in endTransfer may change errno.
    const int code = errno;
    if (!endTransfer()) return -1;
    SetError(CR_UNKNOWN_ERROR, Format("File '%s' not found (Errcode: %d)", FileName, code));
    return -1;
  }
  std::unique_ptr<Byte[]> buf(new Byte[kFileChunk]);
  for (;;) {
    const size_t n = std::fread(buf.get(), 1, kFileChunk, f);
    // An empty read must not be sent, because an empty packet ends the transfer. A file of 61440
    // bytes gives one full chunk and then a read of 0; one of 100000 gives 61440 and 38560, and
    // the short read ends the loop.
    if (n > 0 && FNet->MyNetWrite(buf.get(), static_cast<Cardinal>(n)) != 0) {
      std::fclose(f);
      SetClientError(CR_SERVER_LOST);
      CloseKeepingError();
      return -1;
    }
    if (n < kFileChunk) break;
  }
  // A short read means either the end of the file or an error, and only the stream can tell which,
  // so it is asked before it is closed.
  const bool readError = std::ferror(f) != 0;
  const int code = readError ? errno : 0;
  std::fclose(f);
  if (!endTransfer()) return -1;
  // The server has already received the part that was read and will answer for it; ReadQueryResult
  // reads that answer and then reports this error.
  if (readError) {
    SetError(2, Format("Error reading file '%s' (Errcode: %d)", FileName, code));
    return -1;
  }
  return 0;
}

// ---- administrative commands -------------------------------------------------------------

bool TMysqlClient::AdminCommand(TEnumServerCommand Command, const TBytes& Data) {
  TLock lock(*this);
  return SimpleCommand(Command, Data, false, FReconnect) == 0;
}

bool TMysqlClient::CreateDb(const String& Name) {
  // An empty name is refused here and never reaches the server.
  if (Name.empty()) {
    SetClientError(CR_UNKNOWN_ERROR);
    return false;
  }
  return AdminCommand(COM_CREATE_DB, FSendCodec->IsUtf8() ? TBytes(Name.begin(), Name.end()) : FSendCodec->Encode(Name));
}

bool TMysqlClient::DropDb(const String& Name) {
  if (Name.empty()) {
    SetClientError(CR_UNKNOWN_ERROR);
    return false;
  }
  return AdminCommand(COM_DROP_DB, FSendCodec->IsUtf8() ? TBytes(Name.begin(), Name.end()) : FSendCodec->Encode(Name));
}

bool TMysqlClient::Refresh(Int64 Options) {
  TBytes b(4);
  // The options travel as a fixed four-byte integer, low byte first.
  int4store(b.data(), static_cast<Cardinal>(Options));
  return AdminCommand(COM_REFRESH, b);
}

bool TMysqlClient::Kill(Int64 ThreadId) {
  TBytes id(4);
  int4store(id.data(), static_cast<Cardinal>(ThreadId));
  return AdminCommand(COM_PROCESS_KILL, id);
}

bool TMysqlClient::Ping() { return AdminCommand(COM_PING, TBytes()); }

// Makes a connection that has died while idle show itself on a ping rather than on the statement.
// True means only that the caller may go on, not that there is a connection.
bool TMysqlClient::PingIfIdle() {
  // A closed connection is re-established by the statement's own command;
  // a lost transaction is the statement's to refuse or end.
  if (!FLostError.empty() || !FReconnect || !GetConnected() || FNet->IdleMs() < kPingIdleMs) return true;
  return Ping();
}

bool TMysqlClient::Shutdown() {
  TLock lock(*this);
  const bool ok = SimpleCommand(COM_SHUTDOWN, TBytes(), false, FReconnect) == 0;
  // The outcome is saved before Close and set again after it, so the caller sees the command's
  // error and not what closing left. The connection is closed even if the command failed.
  const Cardinal no = GetLastErrorNo();
  const String text = GetLastError();
  Close();
  SetError(no, text);
  return ok;
}

bool TMysqlClient::DumpDebugInfo() { return AdminCommand(COM_DEBUG, TBytes()); }

String TMysqlClient::stat() {
  TLock lock(*this);
  if (SimpleCommand(COM_STATISTICS, TBytes(), false, FReconnect) != 0) return String();
  // The packet layer ends every payload with a 0 byte; the text holds none.
  const char* text = reinterpret_cast<const char*>(FNet->FReadPos);
  // The reply is bare text with no OK packet around it, so an empty one is the only sign that
  // nothing usable came.
  if (text == nullptr || text[0] == 0) {
    SetClientError(CR_WRONG_HOST_INFO);
    return String();
  }
  const String raw(text);
  return FUtf8Used ? raw : FCodec->Decode(reinterpret_cast<const Byte*>(raw.data()), raw.size());
}

TMysqlResult* TMysqlClient::list_processes() {
  TLock lock(*this);
  if (SimpleCommand(COM_PROCESS_INFO, TBytes(), true, FReconnect) != 0) return nullptr;
  TMysqlResult* r = nullptr;
  CreateResultSet(r);
  std::unique_ptr<TMysqlResult> guard(r);
  if (ReadQueryResult(r, nullptr) != 0) return nullptr;
  if (!FFields) {
    // Not a result set: the reply is in step, but it is not the list.
    SetClientError(CR_UNKNOWN_ERROR);
    return nullptr;
  }
  // From here r is the only owner, as store_result may delete the object; the guard takes back
  // whatever is left.
  guard.release();
  store_result(r);
  guard.reset(r);
  if (r == nullptr) return nullptr;
  r->InitFieldDescs();
  return guard.release();
}

}  // namespace tarn
