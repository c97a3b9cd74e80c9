#pragma once
// Private to the protocol client: its value codecs, one entry per wire type
// (a MYSQL_TYPE_* code): a binary-protocol value turned into the text the
// text protocol gives for it, and a parameter's value put into the binary
// protocol. A lookup is one index into a constant array.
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

struct TWireCodec {
  // The value at P, bounded by End, into V; P moves past it. False for a
  // value that runs past End.
  bool (*BinaryToText)(const uint8_t*& P, const uint8_t* End, TBinaryValue& V);
  // The parameter's value bytes (not NULL), its type byte being this entry's.
  void (*StoreParam)(TBytesManager& Out, const TParam& P, const TTextCodec& Codec);
};

extern const std::array<TWireCodec, 256> WireCodecs;

// The engine type of the parameter's data type (FldTypeMap), 0 outside it.
Word EngineTypeOf(const TParam& P);
// Types whose value is raw bytes: text conversion would re-encode them.
bool IsByteParam(TFieldType T);
// A value of the unsigned 64-bit variant type.
bool IsUnsignedValue(const TParam& P);

}  // namespace tarn
