#pragma once
// Protocol helpers: text and numbers to bytes and back, for the wire and for
// the value buffers of result rows.
//
// A value buffer ("Tarn bytes") is one block: an unsigned 32-bit
// little-endian length L, then L data bytes. A null pointer is SQL NULL; a
// block with L = 0 is an empty, non-null value.
//
// Text inside the library is UTF-8. Text on the wire goes through the
// connection's codec (UTF-8, or the single-byte table of its character set).
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "client/TarnTypes_Base.h"
#include "client/uWyreCT.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TTextCodec;
class Variant;

// ---- little-endian readers and writers over raw bytes ------------------------
// The caller has checked that the bytes are there.

inline Byte ReadByte(const uint8_t* P) { return P[0]; }
inline SmallInt ReadInt2(const uint8_t* P) {
  return static_cast<SmallInt>(static_cast<uint16_t>(P[0] | (P[1] << 8)));
}
inline Word ReadUInt2(const uint8_t* P) { return static_cast<Word>(P[0] | (P[1] << 8)); }
inline Cardinal ReadInt3(const uint8_t* P) {
  return static_cast<Cardinal>(P[0]) | (static_cast<Cardinal>(P[1]) << 8) |
         (static_cast<Cardinal>(P[2]) << 16);
}
inline Cardinal ReadInt32(const uint8_t* P) {
  return static_cast<Cardinal>(P[0]) | (static_cast<Cardinal>(P[1]) << 8) |
         (static_cast<Cardinal>(P[2]) << 16) | (static_cast<Cardinal>(P[3]) << 24);
}
inline Cardinal ReadCardinal(const uint8_t* P) { return ReadInt32(P); }
inline Int64 ReadInt64(const uint8_t* P) {
  UInt64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | P[i];
  return static_cast<Int64>(v);
}

inline Byte ReadByteWithMove(const uint8_t*& P) { return *P++; }
inline SmallInt ReadInt2WithMove(const uint8_t*& P) {
  const SmallInt v = ReadInt2(P);
  P += 2;
  return v;
}
inline Word ReadUInt2WithMove(const uint8_t*& P) {
  const Word v = ReadUInt2(P);
  P += 2;
  return v;
}
inline Cardinal ReadInt3WithMove(const uint8_t*& P) {
  const Cardinal v = ReadInt3(P);
  P += 3;
  return v;
}
inline Cardinal ReadInt32WithMove(const uint8_t*& P) {
  const Cardinal v = ReadInt32(P);
  P += 4;
  return v;
}
// The low half of an 8-byte field: reads 4 bytes and moves past all 8.
inline Cardinal ReadInt4WithMove(const uint8_t*& P) {
  const Cardinal v = ReadInt32(P);
  P += 8;
  return v;
}
inline Int64 ReadInt64WithMove(const uint8_t*& P) {
  const Int64 v = ReadInt64(P);
  P += 8;
  return v;
}
inline float ReadFloatWithMove(const uint8_t*& P) {
  const Cardinal bits = ReadInt32(P);
  float v;
  std::memcpy(&v, &bits, 4);
  P += 4;
  return v;
}
inline double ReadDoubleWithMove(const uint8_t*& P) {
  const Int64 bits = ReadInt64(P);
  double v;
  std::memcpy(&v, &bits, 8);
  P += 8;
  return v;
}

inline void int3store(uint8_t* P, Cardinal V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
  P[2] = static_cast<uint8_t>(V >> 16);
}
inline void int4store(uint8_t* P, Cardinal V) {
  int3store(P, V);
  P[3] = static_cast<uint8_t>(V >> 24);
}
inline void WriteInt1(uint8_t*& P, Byte V) { *P++ = V; }
inline void WriteInt2(uint8_t*& P, Word V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
  P += 2;
}
inline void WriteInt3(uint8_t*& P, Cardinal V) {
  int3store(P, V);
  P += 3;
}
inline void WriteInt32(uint8_t*& P, Cardinal V) {
  int4store(P, V);
  P += 4;
}

// ---- the growable writer of binary-protocol values ----------------------------

class TBytesManager {
 public:
  explicit TBytesManager(NativeInt InitialLength = 0);

  // Grows the storage to max(length * 3/2, N) when N is larger; the logical
  // length becomes N in every case.
  void SetLength(NativeInt N);
  void CheckLength(NativeInt Count);

  void WriteByte(Byte B);
  void WriteBytes(const void* P, NativeInt Count);
  // The low 1, 2, 3, 4 or 8 bytes of V, least significant first.
  void WriteInt8(Int64 V);
  void WriteInt16(Int64 V);
  void WriteInt24(Int64 V);
  void WriteInt32(Int64 V);
  void WriteInt64(Int64 V);
  void WriteDouble(double V);
  // Length-encoded integer: < 251 one byte; 252 + 2, 253 + 3 or 254 + 8 bytes.
  void WriteFieldLengthByte(UInt64 N);
  // Length-encoded string of S in the codec's bytes; an empty S writes 0.
  void WriteString(std::string_view S, const TTextCodec& Codec);
  void WriteBytesAsString(const TBytes& Bytes);
  // A decimal as a length-encoded string ("-12.5"), written from the scaled
  // integer so that no digit is lost.
  void WriteBCD(Currency Value);
  // Binary DATE (4 bytes), TIME (12: sign 0, days 0, h, m, s, microseconds of
  // the time of day) and DATETIME (11 bytes), each after its length byte.
  void WriteDate(TDateTime D);
  void WriteTime(TDateTime T);
  void WriteDateTime(TDateTime DT);
  void Fill(Byte B, NativeInt Count);
  void Clear();

  // The written bytes are the first Position() bytes of Buffer().
  const uint8_t* Buffer() const { return FBuffer.data(); }
  uint8_t* Buffer() { return FBuffer.data(); }
  NativeInt Length() const { return FLength; }
  NativeInt Position() const { return FPosition; }

 private:
  TBytes FBuffer;
  NativeInt FLength = 0;
  NativeInt FPosition = 0;
};

// ---- conversions ------------------------------------------------------------------

class TConverter {
 public:
  // Bytes before the first zero byte; 0 for null.
  static size_t GetPByteLength(const uint8_t* P);
  // The 8 bytes of the value in memory order (little-endian).
  static TBytes ToBytes(Int64 V);
  static TBytes ToBytes(double V);
  // Len bytes, or with Len 0 the bytes up to the first zero byte; null gives
  // an empty array.
  static TBytes ToBytes(const uint8_t* P, size_t Len);
  static TBytes ToBytes(std::string_view S, const TTextCodec& Codec);
  // As ToBytes plus a zero byte, except that an empty text stays empty.
  static TBytes ToTerminatedBytes(std::string_view S, const TTextCodec& Codec);
  // The data bytes of a value buffer; empty for null or length 0.
  static TBytes ToBytesFromTarnBytes(const uint8_t* P);
  // A new value buffer (freed by TarnDisposeBytes) holding the bytes before
  // the first zero byte of P; null for a null P.
  static uint8_t* ToTarnPByte(const uint8_t* P);
  static String ToString(const TBytes& Bytes, const TTextCodec& Codec);
  static String InternalPByteToString(const uint8_t* P, const TTextCodec& Codec);
  // Text of a value buffer (Internal) or of a zero-terminated byte string;
  // null or length 0 gives an empty text.
  static String GetAnsiString(const uint8_t* P, bool Internal, const TTextCodec& Codec);
  // Text of Len bytes at P; null gives an empty text.
  static String GetAnsiString(const uint8_t* P, const TTextCodec& Codec, size_t Len);
  // As GetAnsiString, but a null P raises Exception "Incorrect parameter - nil".
  static String ToTarnString(const uint8_t* P, bool Internal, const TTextCodec& Codec);
  static const uint8_t* GetDataFromPTarnByte(const uint8_t* P) { return P + 4; }
  static uint8_t* GetDataFromPTarnByte(uint8_t* P) { return P + 4; }
};

class TTarnFactory {
 public:
  // Len := the length of the value buffer (0 for null); true when P is not
  // null and Len is not 0.
  static bool CheckInternalPByteLength(const uint8_t* P, Cardinal& Len);
  // The text of a non-empty value buffer; empty text for null or length 0.
  static String GetNewPCharFromPByte(const uint8_t* P, const TTextCodec& Codec);
};

// ---- client capability bits and the unsigned column flag ------------------------

#define TARN_CAPABILITY(Name, Bit)                                                   \
  inline bool Has##Name(Cardinal Flags) { return (Flags & (Bit)) != 0; }             \
  inline Cardinal Set##Name(Cardinal Flags, bool On) {                               \
    return On ? (Flags | (Bit)) : (Flags & ~static_cast<Cardinal>(Bit));             \
  }
TARN_CAPABILITY(LONGPASSWORD, 0x0001)
TARN_CAPABILITY(FOUNDROWS, 0x0002)
TARN_CAPABILITY(LONGFLAG, 0x0004)
TARN_CAPABILITY(CONNECTWITHDB, 0x0008)
TARN_CAPABILITY(NOSCHEMA, 0x0010)
TARN_CAPABILITY(COMPRESS, 0x0020)
TARN_CAPABILITY(ODBC, 0x0040)
TARN_CAPABILITY(LOCALFILES, 0x0080)
TARN_CAPABILITY(IGNORESPACE, 0x0100)
TARN_CAPABILITY(INTERACTIVE, 0x0400)
TARN_CAPABILITY(SSL, 0x0800)
TARN_CAPABILITY(IGNORESIGPIPE, 0x1000)
TARN_CAPABILITY(TRANSACTIONS, 0x2000)
#undef TARN_CAPABILITY

// Sets or clears the UNSIGNED bit of a column-flag word.
inline Cardinal SetUNSIGNED(Cardinal Flags, bool On) {
  return On ? (Flags | UNSIGNED_FLAG) : (Flags & ~UNSIGNED_FLAG);
}

// ---- SQL text ------------------------------------------------------------------

// S made safe inside a quoted SQL literal. Normally a backslash goes before
// ' " and \, and TAB, LF, CR and NUL become \t \n \r \0, which holds in
// single and double quotes alike. When the server has backslash escapes off
// (status bit 0x0200) no backslash escape is written and a single quote is
// doubled, so the result then belongs inside single quotes only.
String EscapeStr(std::string_view S, bool NoBackslashEscapes = false);
// EscapeStr's text appended to Out.
void AppendEscaped(String& Out, std::string_view S, bool NoBackslashEscapes = false);
// S as a single-quoted literal, escaped as EscapeStr escapes it.
String QuotedLiteral(std::string_view S, bool NoBackslashEscapes = false);

// One identifier part in back-quotes, an inner back-quote doubled; an empty
// part gives ``.
String QuoteIdentifier(std::string_view Part);
// The reverse: a part in back-quotes without them, inner doubled back-quotes
// made one; any other text as it stands.
String UnquoteIdentifier(std::string_view Part);
// A qualified name with each dot-separated part quoted ("db.t" gives
// `db`.`t`); a name cannot itself hold a dot this way.
String QuoteQualifiedName(std::string_view Name);
// `db`.`table` from raw names; an empty Db gives the table alone.
String QuoteTableReference(const String& Db, const String& Table);
// The parts of a possibly qualified name as written, split at the dots
// outside back-quotes; AllQuoted tells whether each part is one whole
// back-quoted name (`db`.`t`).
std::vector<std::string_view> NameParts(std::string_view Name, bool* AllQuoted = nullptr);
// The parts of a possibly qualified name, with back-quoted parts unquoted
// (`a``b`.c gives a`b and c); a dot inside back-quotes stays in its part.
std::vector<String> IdentifierParts(std::string_view Name);
// Hexadecimal literal of Size bytes: x'..' from version 40000 on, else 0x..
String BufferAsMySQLHEXString(const uint8_t* Buffer, size_t Size, Integer ServerVersion);
// The same for a variant array of bytes, from its low to its high bound.
String VarByteArrayAsMySQLHEXString(const Variant& V, Integer ServerVersion);

// ---- small helpers --------------------------------------------------------------

// -1, 0 or 1, for integers of any width and doubles.
template <typename T>
inline Integer mySign(T V) {
  return V > 0 ? 1 : (V < 0 ? -1 : 0);
}
// Size of a binary-protocol NULL bitmap.
inline Integer GetNullBitmapBytes(Integer Count, Integer Offset) {
  return (Count + Offset + 7) / 8;
}
inline const uint8_t* GetPByteWithOffset(const uint8_t* P, NativeInt N) { return P + N; }
inline uint8_t* GetPByteWithOffset(uint8_t* P, NativeInt N) { return P + N; }
// Bytes of S (text is UTF-8 inside the library).
inline NativeInt TarnByteLength(std::string_view S) { return static_cast<NativeInt>(S.size()); }
// Characters of the text of a value buffer; the flag is not used.
NativeInt GetCharCount(const uint8_t* P, bool Flag, const TTextCodec& Codec);

Integer MySQLVersionToInt(const TMySQLVersion& V);
// Maj, Minor and Patch from the first three pieces of S cut at '-' and '.':
// "8.0.33-log" gives 8, 0, 33. Raises Exception for an empty text and
// EConvertError for a piece that is not a number.
TMySQLVersion GetMySQLVersionFromString(std::string_view S);

// Refresh shortcuts: the client's Refresh with one option; a null client
// gives false.
class TMysqlClient;
bool REF_GRANT(TMysqlClient* C);
bool REF_LOG(TMysqlClient* C);
bool REF_TABLES(TMysqlClient* C);
bool REF_HOSTS(TMysqlClient* C);
bool REF_STATUS(TMysqlClient* C);
bool REF_THREADS(TMysqlClient* C);
bool REF_SLAVE(TMysqlClient* C);
bool REF_MASTER(TMysqlClient* C);
bool REF_READ_LOCK(TMysqlClient* C);
bool REF_FAST(TMysqlClient* C);

}  // namespace tarn
