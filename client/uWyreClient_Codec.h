#pragma once
// Private to the library (the client and the layers above it read it, no
// program does): what the library knows of each wire type (a MYSQL_TYPE_*
// code), in one table: its record-buffer slot, its engine field type, how
// it sorts and compares, and its value codecs (a binary-protocol value
// turned into the text the text protocol gives for it, and a parameter's
// value put into the binary protocol). A lookup is one index into a
// constant array. Beside it, the wire types the engine's field types take.
#include <array>
#include <cstddef>
#include <cstdint>

#include "client/TarnTypes.h"

namespace tarn {

class TBytesManager;
class TParam;
class TTextCodec;

// The longest text of a number, date or time value, a ZEROFILL width
// included.
inline constexpr size_t kFixedTextMax = 64;

// How a binary-protocol value reads, and what it gave: its text at Bytes
// (ByteCount bytes) unless HasValue is false (NULL). The text lies in the
// packet (string forms), in Fixed (numbers, dates and times) or in Text.
struct TBinaryValue {
  bool IsUnsigned = false;
  Integer Decimals = 0;
  bool WideText = false;  // text zero-terminated, re-encoded with Codec
  const TTextCodec* Codec = nullptr;
  char* Fixed = nullptr;  // kFixedTextMax bytes, the caller's
  String Text;
  const uint8_t* Bytes = nullptr;
  size_t ByteCount = 0;
  bool HasValue = true;  // false: none (NULL)
};

// The kind of value a wire type carries.
enum TWireForm : Byte {
  wfNone,      // a code no column has
  wfInteger,   // TINY, SHORT, LONG, LONGLONG, INT24
  wfYear,
  wfBits,      // BIT
  wfDecimal,   // DECIMAL, NEWDECIMAL
  wfFloat,     // FLOAT, DOUBLE
  wfDate,      // DATE, NEWDATE
  wfTime,
  wfDateTime,  // TIMESTAMP, DATETIME
  wfVarChar,   // VARCHAR, a code of table definitions that results do not carry
  wfString,    // VAR_STRING, STRING: characters, or bytes in the binary character set
  wfBlob,      // TINY_BLOB, MEDIUM_BLOB, LONG_BLOB, BLOB
  wfJson,
  wfEnum,
  wfSet,
  wfGeometry,
  wfNull
};

// How a client-side sort orders a type's values (the order of the classes
// is the sort's own).
enum TSortClass : Byte { scInteger, scText, scDate, scTime, scFloat, scOther };

struct TWireType {
  TWireForm Form = wfNone;
  // Record-buffer slot of the fixed-size types, 8 or 2 bytes; 0 for a slot
  // sized from the column's length.
  Byte Slot = 0;
  // The engine field type of the descriptor mapping, for a signed and an
  // unsigned column; fldUNKNOWN (0) where the mapping gives none.
  Word Fld = 0;
  Word FldUnsigned = 0;
  TSortClass Sort = scOther;
  bool Numeric = false;         // the column gets the NUM flag
  bool KeyComparesByText = false;  // a key of it orders on the server as its text
  bool LocatesByPrefix = false;    // a partial locate matches its text's start
  bool Text = false;            // strings and blobs: characters unless in the binary set
  // The value at P, bounded by End, into V; P moves past it. False for a
  // value that runs past End.
  bool (*BinaryToText)(const uint8_t*& P, const uint8_t* End, TBinaryValue& V) = nullptr;
  // The parameter's value bytes (not NULL), its type byte being this entry's.
  void (*StoreParam)(TBytesManager& Out, const TParam& P, const TTextCodec& Codec) = nullptr;
};

extern const std::array<TWireType, 256> WireTypes;

inline const TWireType& WireTypeOf(Byte T) { return WireTypes[T]; }

// VARCHAR, VAR_STRING and STRING: a slot's characters (or bytes).
inline bool IsCharacterString(const TWireType& T) { return T.Form == wfVarChar || T.Form == wfString; }

// The wire types an engine field type (what FldTypeMap gives) takes:
// in the definition of an internal calculated column, and as a prepared
// statement's parameter. An unsigned 16-bit value goes as LONG, whose range
// holds it.
struct TEngineWireType {
  bool ColumnKnown = false;     // false: no column definition of it is made
  Byte ColumnType = 0;
  bool ColumnUnsigned = false;  // the definition is flagged UNSIGNED
  Byte ParamType = 0;
};

inline constexpr size_t kEngineTypeCount = 27;  // fldUNKNOWN .. fldWIDESTRING
extern const std::array<TEngineWireType, kEngineTypeCount> EngineWireTypes;

// The row of EngineType; the empty row (DECIMAL parameters, no column)
// outside the range.
const TEngineWireType& EngineWireTypeOf(Integer EngineType);

// The engine type of the parameter's data type (FldTypeMap), 0 outside it.
Word EngineTypeOf(const TParam& P);
// Types whose value is raw bytes: text conversion would re-encode them.
bool IsByteParam(TFieldType T);
// A value of the unsigned 64-bit variant type.
bool IsUnsignedValue(const TParam& P);

}  // namespace tarn
