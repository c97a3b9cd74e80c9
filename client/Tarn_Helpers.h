#pragma once
// General helpers shared by several layers: list and text helpers, stored
// routine definitions, cutting scripts into statements, value buffers,
// length-encoded integers, the parameter-type table of prepared statements
// and the text form of binary-protocol values.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/rtl/Types.h"

namespace tarn {

class TStrings;
class TTextCodec;

// ---- lists and texts --------------------------------------------------------------

// Clears List and fills it with the trimmed, non-empty pieces of the trimmed
// Text cut at Delimiter (one character; a longer one never matches), outside
// stretches between QuoteChar characters and, with Parentheses, outside
// parentheses.
void SplitStr(const String& Text, TStrings* List, const String& Delimiter, bool Parentheses,
              char QuoteChar);
String StrFromTStrings(const TStrings* List, const String& Separator);
// The parameter list of a CREATE PROCEDURE / FUNCTION text, without its
// parentheses; empty when the name or the "(" after it is missing.
String ExtractSPParamsStr(const String& RoutineName, const String& Definition);
// The parameters of such a list, each trimmed, cut at the commas outside
// parentheses, strings, quoted names and comments (comments left out).
std::vector<String> SplitSPParams(const String& Params);
// The name at Pos (blanks before it skipped): a back-quoted or double-quoted
// name without its quotes, inner doubled quotes single, or the text up to the
// next blank. Pos moves behind it.
String ReadSQLName(std::string_view Text, size_t& Pos);
// The type after RETURNS in a CREATE FUNCTION text, up to the first blank
// outside parentheses ("DECIMAL(10, 2)", "INT"); empty without RETURNS.
String ExtractReturnsClause(const String& RoutineName, const String& Definition);
// Quote + user + Quote + "@" + Quote + host + Quote, with quotes already
// around either part removed and Quote doubled inside them. A single or
// double Quote also has each backslash doubled unless the server has
// backslash escapes off.
String CheckUsernameQuotes(const String& Account, const String& Quote,
                           bool NoBackslashEscapes = false);
// True when a statement of SQL sets NAMES or one of the character_set_client,
// _results or _connection variables: the words after its SET, outside strings
// and comments, under either escaping. A guess from the text, for a server
// that does not report the session; the library itself reads the session again
// after any statement there instead.
bool IsQueryCanChangeConnectionCharacterset(const String& SQL);
// Cuts a script at the semicolons that stand outside quotes (single and
// double quotes counted together, a quote that a backslash escapes not
// counted; back-quotes and comments not known).
// False for a missing list or an empty script.
bool ParseMultiStatementSQL(const String& SQL, TStrings* List);
// The number of statements as ParseMultiStatementSQL cuts them.
Integer GetStatementCount(const String& SQL);
Integer GetCharOccurrencesCount(std::string_view S, char C);
// Whether Text holds Word, which is given in lower case, in any letter case
// (each byte compared with its 0x20 bit set); fast on long texts.
bool ContainsWordNoCase(std::string_view Text, std::string_view Word);

// ---- value buffers ------------------------------------------------------------------

// Supplies the storage of new value blocks. A stored result hands in its own
// arena, which frees the blocks with the result; without one they come from
// the general allocator and are freed by TarnDisposeBytes.
class TValueBlockAllocator {
 public:
  virtual ~TValueBlockAllocator() = default;
  // Size bytes, or nullptr when out of memory.
  virtual uint8_t* AllocateBlock(size_t Size) = 0;
  // Room for one row of at most Size bytes at an even address, written
  // before its length is known; GiveBackTail then keeps its first Used bytes.
  virtual uint8_t* AllocateRow(size_t Size);
  // The bytes of Block past Used return to the allocator when Block is the
  // last one AllocateRow carved; otherwise they stay with it.
  virtual void GiveBackTail(uint8_t* /*Block*/, size_t /*Used*/) {}
};

// With a Source: a zero-filled block of Len bytes (plus the 4-byte length
// prefix with Prefix), Len bytes of Source copied behind the prefix; returns
// the block's size. Dest is nullptr (and the result 0) when out of memory.
// Without a Source: Dest is nullptr and the result is Len.
NativeInt AllocPByte(const void* Source, uint8_t*& Dest, NativeInt Len, bool Prefix,
                     TValueBlockAllocator* Allocator = nullptr);
// Stores V as 4 little-endian bytes at P and moves P past them.
void WriteDataOffset(uint8_t*& P, Cardinal V);
// Frees a block of the general allocator (null allowed) and clears P.
void TarnDisposeBytes(uint8_t*& P);
void TarnDisposeBytes(TBytes& Bytes);
void UniZeroMemory(void* P, size_t Count);
// Byte comparison of two value buffers (null counts as length 0): the first
// differing byte's difference, else the difference of the lengths.
Integer TarnCompareByte(const uint8_t* A, const uint8_t* B);

// The host application's decimal separator; no conversion of the library
// reads it.
char GetUniDecimalSeparator();
void SetUniDecimalSeparator(char C);

// ---- protocol helpers ----------------------------------------------------------------

// A length-encoded integer at P, P moved past it: 251 gives -1 (NULL); after
// 254 or 255 the low 4 of the 8 bytes, as a signed 32-bit value.
Int64 NetFieldLength(const uint8_t*& P);
// The same with all 8 bytes as a signed 64-bit value.
Int64 net_field_length_ll(const uint8_t*& P);
// Bounded form of net_field_length_ll: false (P unchanged) when the integer
// runs past End.
bool TryNetFieldLength(const uint8_t*& P, const uint8_t* End, Int64& Value);

// Raises EMySQLException with the status when Condition holds.
void CheckParam(bool Condition, Word Status);
// The MySQL type code of a prepared statement's parameter of an engine field type.
Integer InternalTypeToMySQL(Integer EngineType);

// Turns the binary-protocol value of one column at P (ending at End) into
// the text the server sends for that column in a text result, and moves P
// past it. FieldType is the MySQL type code, FieldFlags the column flags
// (0x20 unsigned), Decimals the column's fractional-second digits (0..6;
// other values: six digits when the fraction is not zero).
// With WideText, P points at a zero-terminated UTF-8 text (a dataset value of
// a text type), which is encoded with Codec (null: bytes as they stand).
// The text goes into a new block (length-prefixed with Prefix) in Buffer;
// the result is the block's size (an empty text without Prefix still gets a
// block). No value (an unknown type, a malformed temporal length) leaves
// Buffer null and gives 0; a value that runs past End, or a failed
// allocation, gives -1 with Buffer null and P unchanged.
NativeInt ConvertBinaryToTarn(const uint8_t*& P, const uint8_t* End, Integer FieldType,
                              Cardinal FieldFlags, Integer Decimals, uint8_t*& Buffer,
                              bool WideText, bool Prefix, const TTextCodec* Codec = nullptr,
                              TValueBlockAllocator* Allocator = nullptr);

}  // namespace tarn
