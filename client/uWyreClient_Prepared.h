#pragma once
// Server-side prepared statements and the binary protocol of the client.
//
// A statement is prepared into a TMysqlResult, which keeps its state
// (FIsPrepared, FStatementId, FParamsCount and the column definitions) and is
// executed any number of times with a parameter list. Rows arrive in the
// binary protocol and are stored in the same text form as rows of the text
// protocol (value blocks of the result's allocator, nullptr for NULL), so
// that everything above reads both alike.
//
// The wire forms (the prepare reply, the COM_EXECUTE payload, binary rows)
// are pure functions bounded by their payloads, declared first; the
// operations that talk to the server follow.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "client/Tarn_Helpers.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TMysqlClient;
class TMysqlResult;
class TParam;
class TParams;
class TTextCodec;
struct TMySQLFieldDef;

// ---- wire forms ------------------------------------------------------------------

// The first packet of a prepare reply: 0x00, statement id (4), column count
// (2), parameter count (2), a filler byte and the warning count (2). Servers
// before 5.0 stop after the parameter count; Warnings is then 0. False for
// any other first byte or a packet shorter than 9 bytes.
struct TPrepareOK {
  Cardinal StatementId = 0;
  Word ColumnCount = 0;
  Word ParamCount = 0;
  Word Warnings = 0;
};
bool ParsePrepareOK(const Byte* Data, size_t Len, TPrepareOK& R);

// The MySQL type byte of a parameter and its value bytes (nothing for NULL),
// chosen by the engine type of its data type. Text goes through Codec.
// ftBCD is written from its Currency, ftFMTBcd from its own decimal text (no
// digit lost); byte types (ftBlob, ftBytes, ftVarBytes and the binary blob
// kinds) go as their bytes.
Byte ParamMySQLType(const TParam& P);
void StoreParamValue(TBytesManager& Out, const TParam& P, const TTextCodec& Codec);

// The COM_EXECUTE payload (without the command byte) of statement
// StatementId with ParamCount parameters: id, flags 0, iteration count 1,
// then when ParamCount > 0 the NULL bitmap, the new-parameters-bound flag 1,
// the types and the values of the non-NULL parameters. False (Error holds
// why, Out unspecified) when Params does not hold exactly ParamCount
// parameters (a missing list counts as none).
bool BuildExecutePayload(Cardinal StatementId, Cardinal ParamCount, const TParams* Params,
                         const TTextCodec& Codec, TBytesManager& Out, String& Error);

// A binary row of Count columns (0x00, NULL bitmap of (Count + 9) / 8 bytes
// with offset 2, the values of the non-NULL columns) packed as ParseTextRow
// packs a text row: each value converted to the text the server sends in a
// text result (the column's type, UNSIGNED flag and Decimals), the row's
// block in Packed, the lengths in Lengths and, when given, the value
// pointers in Values. False for a packet that does not start with 0x00,
// ends inside the bitmap or a value, has bytes after the last value, a
// column type without a binary form, or a failed allocation (OutOfMemory
// tells); Packed is then nullptr and the block is given back.
bool ParseBinaryRow(const Byte* Data, size_t Len, const TMySQLFieldDef* Fields, Integer Count,
                    TValueBlockAllocator& Allocator, uint8_t*& Packed, Cardinal* Lengths,
                    uint8_t** Values = nullptr, bool* OutOfMemory = nullptr);

// ---- operations over the client's connection -----------------------------------
// Each reports as the client's commands do: the last error of the client is
// set by every failing call and cleared by every successful one.

// COM_PREPARE of SQL (in the connection's encoding, as Query sends text) and
// its reply. Null for an empty text or a failed ping; otherwise a new result
// owned by the caller, prepared when Success is true.
TMysqlResult* PrepareQuery(TMysqlClient& C, const String& SQL, bool& Success);

// Reads a prepare reply into an unprepared Result, or an execute reply for a
// prepared one: an OK packet (affected rows, insert id, status, warnings,
// info kept by the client) or a result-set header with its column
// definitions, which replace the kept ones when they differ from them (the
// server re-prepared the statement). SetNo counts the result sets of the
// reply before this one. 0 or -1.
Integer ReadPrepareResut(TMysqlClient& C, TMysqlResult& Result, Integer SetNo = 0);

// COM_EXECUTE of a prepared Result with Params; the reply is left for
// ReadPrepareResut. 0 or -1 (2014 while a reply is being read; a parameter
// count other than the statement's is refused before anything is sent).
Integer StmtExecuteCommand(TMysqlClient& C, TMysqlResult& Result, const TParams* Params);

// A result of Prepared's statement that holds no rows yet, for an execution
// that must not replace the rows Prepared has until it has been read: the
// same client, statement id, parameter count and list, and the column
// definitions of the last execution.
std::unique_ptr<TMysqlResult> NewExecutionResult(const TMysqlResult& Prepared);

// Executes a prepared Result and reads the reply. Of a reply with several
// result sets (a CALL) result set ResultsetNo (0: the first) is kept and the
// others are read and dropped: with StoreResult its rows are stored in
// Result (which holds no rows when the statement returns none); without it
// the client is left reading it row by row (ReadOneBinaryRow). Success holds
// whether it ran without error; ResultsetCount, when given, the number of
// result sets the reply held (up to the kept one when it is left being
// read), so the kept one exists when it is above ResultsetNo. The affected
// rows and insert id of an OK reply stay on the client.
void GetPrepareQuery(TMysqlClient& C, TMysqlResult& Result, bool StoreResult,
                     const TParams* Params, bool& Success, Integer ResultsetNo = 0,
                     Integer* ResultsetCount = nullptr);

// Reads binary rows of the reply into Result up to the end-of-rows packet
// (its warnings and status kept). Reading becomes false at that packet.
// False on a read error, a malformed row (2013, the connection closed, since
// it is out of step) or no memory (2008); the rows read are freed.
bool ReadBinaryRows(TMysqlClient& C, TMysqlResult& Result, bool& Reading);

// One binary row of a row-by-row result, with the contract of
// IRowSource::ReadOneRow: 0 a row, 1 the end-of-rows packet, -1 error.
Integer ReadOneBinaryRow(TMysqlClient& C, const TMySQLFieldDef* Fields, Integer FieldCount,
                         uint8_t** Row, Cardinal* Lengths, TValueBlockAllocator& Allocator,
                         uint8_t*& Packed);

// Whether Result was prepared on the session the client has now (a statement
// of a lost one is neither executed nor closed: its id may name another).
bool PreparedOnThisSession(const TMysqlClient& C, const TMysqlResult& Result);

// COM_CLOSE_SMT of StatementId; the server sends no reply. 0 or -1.
Integer stmt_close_command(TMysqlClient& C, Integer StatementId);

}  // namespace tarn
