#pragma once
// Private to the engine: its value codecs, for each wire type, how a value goes
// from the server's text into its record-buffer slot, from the slot into the
// dataset's field buffer and back, and from the slot to the server's own text
// and to an SQL literal. One table, indexed by the field's local type (a
// MYSQL_TYPE_* code); the three slot forms a column's descriptor chooses
// over its type (an exact decimal, bytes and a Boolean ENUM) follow the 256
// type codes. A lookup is one index into a constant array: the row reader
// runs it for every value.
//
// Every routine takes the slot's value bytes (after the flag byte); a slot
// is self-contained, since the dataset copies record buffers as bytes.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreClient_Session.h"

namespace tarn {

class TTextCodec;

// What a literal needs of the session that runs the statement.
struct TLiteralContext {
  bool Utf8;
  const TTextCodec* Codec;
  const TLiteralWriter* Writer;  // the connection's
  Integer ServerVersion;
  bool Insert = false;    // a SET goes as its bit mask
  Cardinal Decimals = 0;  // the column's fractional digits
};

struct TValueCodec {
  // The server's text of a value into the slot's value bytes (zeroed).
  void (*FromText)(const TMySQLField& F, uint8_t* Value, std::string_view Text, bool Utf8);
  // The slot's value into the framework's field-buffer form; false: it has
  // none (the field reads as blank).
  bool (*ToFramework)(const TMySQLField& F, const uint8_t* Value, Pointer Dest, bool Utf8,
                      const TTextCodec* Codec);
  // A framework field-buffer value into the whole slot (flag byte first): 0,
  // or 1 when a text does not fit and Whole refuses to cut it (the slot is
  // then left as it was).
  Word (*FromFramework)(const TMySQLField& F, const void* Src, uint8_t* Slot, bool Utf8,
                        const TTextCodec* Codec, bool Whole);
  // The text the server would send for the slot's value; Decimals is the
  // column's (-1: not known). None for a type without a slot value.
  std::optional<String> (*ServerText)(const TMySQLField& F, const uint8_t* Value, Integer Decimals);
  // The SQL literal of the slot's value (raises for a value SQL cannot write).
  String (*Literal)(const TMySQLField& F, const uint8_t* Value, const TLiteralContext& C);
};

// The slot forms that a column's descriptor puts over its wire type.
enum : Word {
  vcExactDecimal = 256,  // DECIMAL too wide for a double: a BCD record
  vcFixedBytes,          // BINARY: its bytes
  vcVarBytes,            // VARBINARY: a 16-bit length, then the bytes
  vcBooleanEnum,         // an ENUM of a true and a false member: one byte
  vcCodecCount
};

extern const std::array<TValueCodec, vcCodecCount> ValueCodecs;

// The codec index of a field of that local type: its descriptor's form,
// else the type.
inline Word CodecIndex(const TMySQLField& F, Word LocalType) {
  switch (F.FDesc.iFldType) {
    case fldFMTBCD: return vcExactDecimal;
    case fldBYTES: return vcFixedBytes;
    case fldVARBYTES: return vcVarBytes;
    default: break;
  }
  if (LocalType == MYSQL_TYPE_ENUM && F.FDesc.iLen == 2) return vcBooleanEnum;
  return LocalType < 256 ? LocalType : MYSQL_TYPE_NULL;
}

// The fixed-width columns of a dataset's stored rows converted as they
// arrive: each holds what its codec's FromText gives the field it will be
// read into when ArrivalKind of that codec and field is the column's kind,
// and a read with another kind ignores it.
extern const TArrivalConversion ArrivalConversion;
// The kind of a field read through codec CodecIndex (0: never converted on arrival).
Word ArrivalKind(Word CodecIndex, bool Unsigned);

inline const TValueCodec& CodecOf(const TMySQLField& F, Word LocalType) {
  return ValueCodecs[CodecIndex(F, LocalType)];
}
inline const TValueCodec& CodecOf(const TMySQLField& F) { return CodecOf(F, F.GetLocalType()); }

// ---- slot helpers shared by the field access and the write statements

inline bool IsTextType(Word T) {
  const TWireForm form = T <= 0xFF ? WireTypes[T].Form : wfNone;
  return form == wfEnum || form == wfSet || form == wfString;
}
inline bool IsBinaryText(const TMySQLField& F) { return F.FDesc.CharSetNumber == BINARY_CHARSET; }
// TIME, DATETIME and TIMESTAMP: the types with fractional seconds.
inline bool HasClock(Word T) {
  const TWireForm form = T <= 0xFF ? WireTypes[T].Form : wfNone;
  return form == wfTime || form == wfDateTime;
}

// A text slot holds its length (little-endian), then its bytes. Two bytes
// are enough for every column's text; a slot whose text can pass 65,535
// bytes (a binary-charset column in UTF-8 mode, an internally calculated
// text sized from its buffer) takes four.
inline size_t SlotTextLengthBytes(const TMySQLField& F) {
  return F.FDesc.iLen > 0xFFFF + 2 ? 4 : 2;
}
// The text of a slot, never past the slot.
std::string_view SlotText(const TMySQLField& F, const uint8_t* Value);
// Characters of the dataset's text buffer for the field (its buffer holds
// 4 x that + 1 bytes): a third of the units in UTF-8 mode, where the server
// counts bytes; an internally calculated field is sized from its buffer.
Integer FieldBufferChars(const FLDDesc& D, bool Utf8);
// Text bytes of the connection as a quoted literal for the session of C.
String QuotedText(std::string_view Bytes, const TLiteralContext& C);
// The member of a Boolean ENUM that stands for Value: the one that reads as
// true (t, y) or as false (f, n).
String BoolMember(const TMySQLField& F, bool Value);

}  // namespace tarn
