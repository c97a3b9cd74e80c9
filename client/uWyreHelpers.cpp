/*
 * Appends numbers, dates and text to a growing buffer in the MySQL binary-protocol layout, turns
 * byte blocks back into text, and builds escaped and quoted pieces of SQL. The writer's methods
 * share one buffer and one position: a write first makes the length reach far enough, then stores
 * at the position and moves it on, so values lie in the order of the calls. The conversions deal
 * with two kinds of byte pointer, one led by a 4-byte length and one ended by a zero byte, and the
 * caller must pass the kind a function reads. The SQL functions keep no state and work on UTF-8
 * text.
 */
#include "client/uWyreHelpers.h"

#include <algorithm>
#include <cstdlib>

#include "client/Tarn_Helpers.h"
#include "client/TarnCP.h"
#include "client/TarnTypes_Convert.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Session.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Variant.h"

namespace tarn {

// ---- TBytesManager ------------------------------------------------------------

TBytesManager::TBytesManager(NativeInt InitialLength) {
  if (InitialLength > 0) {
    FBuffer.assign(static_cast<size_t>(InitialLength), 0);
    FLength = InitialLength;
  }
}

// Length and storage are separate: from length 10, a request for 11 makes 15 bytes of storage but
// a length of 11. A smaller N lowers only the length; the storage and its old contents stay.
void TBytesManager::SetLength(NativeInt N) {
  if (N < 0) N = 0;
  if (N > FLength) {
    const NativeInt grown = std::max<NativeInt>(FLength + FLength / 2, N);
    if (static_cast<size_t>(grown) > FBuffer.size()) FBuffer.resize(static_cast<size_t>(grown), 0);
  }
  FLength = N;
  // Keeps the position within the length after a cut, so the next write starts inside the buffer.
  if (FPosition > FLength) FPosition = FLength;
}

void TBytesManager::CheckLength(NativeInt Count) {
  // Only ever lengthens: a write that ends before the current length leaves that length alone.
  if (FPosition + Count > FLength) SetLength(FPosition + Count);
}

void TBytesManager::WriteByte(Byte B) {
  CheckLength(1);
  FBuffer[static_cast<size_t>(FPosition++)] = B;
}

void TBytesManager::WriteBytes(const void* P, NativeInt Count) {
  // An empty TBytes may hand over a null pointer with count 0, which must not reach memcpy.
  if (Count <= 0 || P == nullptr) return;
  // Growing can move the storage, so P must not point into this same buffer, and the target
  // address is taken only afterwards.
  CheckLength(Count);
  std::memcpy(FBuffer.data() + FPosition, P, static_cast<size_t>(Count));
  FPosition += Count;
}

namespace {
void WriteLE(TBytesManager& M, UInt64 V, int Count) {
  uint8_t b[8];
  // Shifting gives the same byte order on any host. Count may be at most 8, the size of b. A
  // negative value keeps its two's complement form: -2 in two bytes is FE FF.
  for (int i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(V >> (8 * i));
  M.WriteBytes(b, Count);
}
}  // namespace

void TBytesManager::WriteInt8(Int64 V) { WriteByte(static_cast<Byte>(V)); }
void TBytesManager::WriteInt16(Int64 V) { WriteLE(*this, static_cast<UInt64>(V), 2); }
void TBytesManager::WriteInt24(Int64 V) { WriteLE(*this, static_cast<UInt64>(V), 3); }
void TBytesManager::WriteInt32(Int64 V) { WriteLE(*this, static_cast<UInt64>(V), 4); }
void TBytesManager::WriteInt64(Int64 V) { WriteLE(*this, static_cast<UInt64>(V), 8); }

void TBytesManager::WriteDouble(double V) {
  UInt64 bits;
  // Copies the bit pattern, not the numeric value: 1.0 ends up as six zero bytes, then F0 3F.
  std::memcpy(&bits, &V, 8);
  WriteLE(*this, bits, 8);
}

void TBytesManager::WriteFieldLengthByte(UInt64 N) {
  // One byte stops at 250 because 251 marks NULL in text rows and 252 to 254 announce a longer
  // form. So 250 is FA, 251 is FC FB 00, and 65536 is FD 00 00 01.
  if (N < 251) {
    WriteByte(static_cast<Byte>(N));
  } else if (N <= 0xFFFF) {
    WriteByte(252);
    WriteLE(*this, N, 2);
  } else if (N <= 0xFFFFFF) {
    WriteByte(253);
    WriteLE(*this, N, 3);
  } else {
    WriteByte(254);
    WriteLE(*this, N, 8);
  }
}

void TBytesManager::WriteString(std::string_view S, const TTextCodec& Codec) {
  TBytes bytes;
  // Encoding comes before the length is written, since the prefix counts bytes in the codec's
  // character set, which can differ from the UTF-8 size of S.
  Codec.EncodeAppend(S, bytes);
  WriteBytesAsString(bytes);
}

void TBytesManager::WriteBytesAsString(const TBytes& Bytes) {
  WriteFieldLengthByte(Bytes.size());
  WriteBytes(Bytes.data(), static_cast<NativeInt>(Bytes.size()));
}

void TBytesManager::WriteBCD(Currency Value) {
  // The scaled integer gives every digit; a double would keep only 15-17.
  const bool negative = Value.Value < 0;
  // Negating as unsigned keeps the lowest Int64 from overflowing, as it has no positive
  // counterpart.
  const UInt64 mag = negative ? UInt64(0) - static_cast<UInt64>(Value.Value)
                              : static_cast<UInt64>(Value.Value);
  String text = negative ? "-" : "";
  text += std::to_string(mag / 10000);
  UInt64 frac = mag % 10000;
  // For -12.5 the scaled value is -125000: the whole part is 12 and frac is 5000, cut to "5".
  // Leading zeros must stay, so 0.05 has frac 500, digits "0500" and the text "0.05".
  if (frac != 0) {
    char digits[5] = {char('0' + frac / 1000), char('0' + frac / 100 % 10),
                      char('0' + frac / 10 % 10), char('0' + frac % 10), 0};
    String f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += '.';
    text += f;
  }
  // One length byte is enough: the longest text has a sign, 15 digits, a point and 4 decimals, 21
  // bytes in all.
  WriteByte(static_cast<Byte>(text.size()));
  WriteBytes(text.data(), static_cast<NativeInt>(text.size()));
}

void TBytesManager::WriteDate(TDateTime D) {
  Word y, m, d;
  DecodeDate(D, y, m, d);
  // The leading byte counts what follows: 2024-03-05 becomes 04 E8 07 03 05.
  WriteByte(4);
  WriteInt16(y);
  WriteByte(static_cast<Byte>(m));
  WriteByte(static_cast<Byte>(d));
}

void TBytesManager::WriteTime(TDateTime T) {
  Word h, mi, s, ms;
  DecodeTime(T, h, mi, s, ms);
  WriteByte(12);
  WriteByte(0);
  WriteInt32(0);
  WriteByte(static_cast<Byte>(h));
  WriteByte(static_cast<Byte>(mi));
  WriteByte(static_cast<Byte>(s));
  // The wire field holds microseconds, so 250 ms is sent as 250000.
  WriteInt32(static_cast<Int64>(ms) * 1000);
}

void TBytesManager::WriteDateTime(TDateTime DT) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(DT, y, mo, d, h, mi, s, ms);
  // Uses the full 11-byte form even at midnight, where the protocol would also accept a shorter
  // one.
  WriteByte(11);
  WriteInt16(y);
  WriteByte(static_cast<Byte>(mo));
  WriteByte(static_cast<Byte>(d));
  WriteByte(static_cast<Byte>(h));
  WriteByte(static_cast<Byte>(mi));
  WriteByte(static_cast<Byte>(s));
  WriteInt32(static_cast<Int64>(ms) * 1000);
}

void TBytesManager::Fill(Byte B, NativeInt Count) {
  if (Count <= 0) return;
  CheckLength(Count);
  std::memset(FBuffer.data() + FPosition, B, static_cast<size_t>(Count));
  FPosition += Count;
}

void TBytesManager::Clear() {
  FBuffer.clear();
  // Asks for the memory back as well; pointers taken from Buffer() earlier are no longer valid.
  // The object can be written to again from position 0.
  FBuffer.shrink_to_fit();
  FLength = 0;
  FPosition = 0;
}

// ---- TConverter ------------------------------------------------------------------

size_t TConverter::GetPByteLength(const uint8_t* P) {
  return P == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(P));
}

TBytes TConverter::ToBytes(Int64 V) {
  TBytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<UInt64>(V) >> (8 * i));
  return b;
}

TBytes TConverter::ToBytes(double V) {
  UInt64 bits;
  std::memcpy(&bits, &V, 8);
  return ToBytes(static_cast<Int64>(bits));
}

TBytes TConverter::ToBytes(const uint8_t* P, size_t Len) {
  if (P == nullptr) return {};
  // Length 0 means "measure it", so P must then have a zero byte at its end. A counted block that
  // may be empty has to be handled before the call.
  if (Len == 0) Len = GetPByteLength(P);
  return TBytes(P, P + Len);
}

TBytes TConverter::ToBytes(std::string_view S, const TTextCodec& Codec) {
  TBytes out;
  if (!S.empty()) Codec.EncodeAppend(S, out);
  return out;
}

TBytes TConverter::ToTerminatedBytes(std::string_view S, const TTextCodec& Codec) {
  TBytes out = ToBytes(S, Codec);
  // An empty result gets no terminator, so a caller can tell "no text" by the size alone.
  if (!out.empty()) out.push_back(0);
  return out;
}

TBytes TConverter::ToBytesFromTarnBytes(const uint8_t* P) {
  if (P == nullptr) return {};
  const Cardinal len = ReadInt32(P);
  return TBytes(P + 4, P + 4 + len);
}

// P is a zero-terminated string here, not a value buffer: a block of length 3 starts 03 00 00 00
// and would be cut after its first byte.
uint8_t* TConverter::ToTarnPByte(const uint8_t* P) {
  if (P == nullptr) return nullptr;
  uint8_t* out = nullptr;
  AllocPByte(P, out, static_cast<NativeInt>(GetPByteLength(P)), true);
  return out;
}

String TConverter::ToString(const TBytes& Bytes, const TTextCodec& Codec) {
  if (Bytes.empty()) return String();
  return Codec.Decode(Bytes.data(), Bytes.size());
}

String TConverter::InternalPByteToString(const uint8_t* P, const TTextCodec& Codec) {
  return GetAnsiString(P, true, Codec);
}

String TConverter::GetAnsiString(const uint8_t* P, bool Internal, const TTextCodec& Codec) {
  if (P == nullptr) return String();
  // The length prefix lets a value contain zero bytes; the other form ends at the first one.
  if (Internal) {
    const Cardinal len = ReadInt32(P);
    return len == 0 ? String() : Codec.Decode(P + 4, len);
  }
  const size_t len = GetPByteLength(P);
  return len == 0 ? String() : Codec.Decode(P, len);
}

String TConverter::GetAnsiString(const uint8_t* P, const TTextCodec& Codec, size_t Len) {
  if (P == nullptr || Len == 0) return String();
  return Codec.Decode(P, Len);
}

String TConverter::ToTarnString(const uint8_t* P, bool Internal, const TTextCodec& Codec) {
  if (P == nullptr) throw Exception("Incorrect parameter - nil");
  return GetAnsiString(P, Internal, Codec);
}

// ---- TTarnFactory ------------------------------------------------------------------

bool TTarnFactory::CheckInternalPByteLength(const uint8_t* P, Cardinal& Len) {
  // Len is set on both outcomes, so it can be read even when the result is false.
  Len = P == nullptr ? 0 : ReadInt32(P);
  return P != nullptr && Len != 0;
}

String TTarnFactory::GetNewPCharFromPByte(const uint8_t* P, const TTextCodec& Codec) {
  Cardinal len;
  if (!CheckInternalPByteLength(P, len)) return String();
  return TConverter::GetAnsiString(P, true, Codec);
}

// ---- SQL text ------------------------------------------------------------------

void AppendEscaped(String& Out, std::string_view S, bool NoBackslashEscapes) {
  // UTF-8 and the single-byte codecs never have these bytes inside a
  // character, so a byte scan is safe. Runs without escapes go in whole.
  size_t start = 0;
  // start marks the first byte not yet copied. For a'b the quote at index 1 sends out "a" and the
  // escape, start becomes 2, and the tail "b" follows after the loop.
  for (size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    const char* esc = nullptr;
    if (NoBackslashEscapes) {
      // Only the doubled quote is understood in this mode; every other byte
      // stands for itself.
      if (c == '\'') esc = "''";
    } else {
      switch (c) {
        case '\'': esc = "\\'"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\0': esc = "\\0"; break;
        default: break;
      }
    }
    if (esc == nullptr) continue;
    Out.append(S.data() + start, i - start);
    Out += esc;
    start = i + 1;
  }
  // Adds what follows the last escape, which is the whole of S when nothing needed one.
  Out.append(S.data() + start, S.size() - start);
}

String EscapeStr(std::string_view S, bool NoBackslashEscapes) {
  String out;
  // Room for about one escape in eight bytes; with more of them the string simply grows.
  out.reserve(S.size() + S.size() / 8 + 2);
  AppendEscaped(out, S, NoBackslashEscapes);
  return out;
}

String QuotedLiteral(std::string_view S, bool NoBackslashEscapes) {
  String out;
  out.reserve(S.size() + S.size() / 8 + 4);
  // Single quotes are required here, as they are the only ones the doubled-quote mode protects.
  out += '\'';
  AppendEscaped(out, S, NoBackslashEscapes);
  out += '\'';
  return out;
}

String QuoteIdentifier(std::string_view Part) {
  String out;
  out.reserve(Part.size() + 2);
  out += '`';
  for (char c : Part) {
    // Doubling keeps an inner back-quote from ending the name: a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

String UnquoteIdentifier(std::string_view Part) {
  // The size check stops a lone back-quote from serving as both its own opening and closing mark.
  if (Part.size() < 2 || Part.front() != '`' || Part.back() != '`') return String(Part);
  String out;
  out.reserve(Part.size() - 2);
  for (size_t i = 1; i + 1 < Part.size(); ++i) {
    out += Part[i];
    // Skips the second of a doubled pair. The bound i + 2 leaves the closing back-quote out of the
    // pairing: in `a``b` the marks at 2 and 3 give one, and the one at 5 is never read.
    if (Part[i] == '`' && i + 2 < Part.size() && Part[i + 1] == '`') ++i;
  }
  return out;
}

String QuoteQualifiedName(std::string_view Name) {
  String out;
  size_t start = 0;
  for (;;) {
    // Cuts at every dot and takes the parts as raw text, so names already in back-quotes would be
    // quoted a second time.
    const size_t dot = Name.find('.', start);
    if (start > 0) out += '.';
    out += QuoteIdentifier(Name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

String QuoteTableReference(const String& Db, const String& Table) {
  // Dots stay inside their name here: table a.b gives `a.b`, where QuoteQualifiedName would make
  // two parts.
  return Db.empty() ? QuoteIdentifier(Table) : QuoteIdentifier(Db) + "." + QuoteIdentifier(Table);
}

// The parts are views into Name, so its text must outlive them.
std::vector<std::string_view> NameParts(std::string_view Name, bool* AllQuoted) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < Name.size();) {
    if (Name[i] == '`') {
      // Jumps over the whole quoted run, so a dot inside it makes no cut.
      i = SqlQuotedEnd(Name, i, false);
    } else if (Name[i] == '.') {
      parts.push_back(Name.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  // There is always at least one part, and a trailing dot gives an empty last one, which makes
  // AllQuoted false.
  parts.push_back(Name.substr(start));
  if (AllQuoted != nullptr) {
    bool all = true;
    for (std::string_view p : parts) {
      bool closed = false;
      all = all && !p.empty() && p.front() == '`' && SqlQuotedEnd(p, 0, false, &closed) == p.size() && closed;
    }
    *AllQuoted = all;
  }
  return parts;
}

std::vector<String> IdentifierParts(std::string_view Name) {
  std::vector<String> out;
  // Unquoting makes copies, so unlike NameParts the result does not depend on Name staying alive.
  for (std::string_view p : NameParts(Name)) out.push_back(UnquoteIdentifier(p));
  return out;
}

String BufferAsMySQLHEXString(const uint8_t* Buffer, size_t Size, Integer ServerVersion) {
  // A null buffer counts as zero bytes whatever Size says.
  return HexLiteral(Buffer, Buffer != nullptr ? Size : 0, ServerVersion);
}

String VarByteArrayAsMySQLHEXString(const Variant& V, Integer ServerVersion) {
  TBytes bytes;
  // A variant that is no array leaves bytes empty and gives the literal of zero bytes. Elements
  // keep their low 8 bits.
  if (VarIsArray(V))
    for (Integer i = V.LowBound(); i <= V.HighBound(); ++i)
      bytes.push_back(static_cast<uint8_t>(V.GetElement(i).AsInteger()));
  return HexLiteral(bytes.data(), bytes.size(), ServerVersion);
}

// ---- small helpers --------------------------------------------------------------

NativeInt GetCharCount(const uint8_t* P, bool /*Flag*/, const TTextCodec& Codec) {
  return static_cast<NativeInt>(Utf8Length(TConverter::GetAnsiString(P, true, Codec)));
}

Integer MySQLVersionToInt(const TMySQLVersion& V) {
  // Goes through text so that a parsed version and a version string get their number by the same
  // rule.
  return VersionStringToInt(Format("%d.%d.%d", V.Maj, V.Minor, V.Patch));
}

TMySQLVersion GetMySQLVersionFromString(std::string_view S) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others.
  for (size_t i = 0; i <= S.size(); ++i) {
    if (i == S.size() || S[i] == '-' || S[i] == '.') {
      // Empty pieces are dropped: "8..4" gives 8 and 4, and a text of separators alone ends in the
      // exception below.
      if (i > start) pieces.push_back(S.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.empty()) throw Exception("GetMySQLVersionFromString. Empty input parameter");
  TMySQLVersion v;
  Byte* members[3] = {&v.Maj, &v.Minor, &v.Patch};
  // Later pieces are never converted, so "log" in "8.0.33-log" does no harm, while in "8.0-log" it
  // is the third piece and raises EConvertError.
  for (size_t i = 0; i < 3 && i < pieces.size(); ++i)
    *members[i] = static_cast<Byte>(StrToInt(pieces[i]));
  return v;
}

// Here and in the functions below, each option is a separate bit. False can mean a null client or
// a Refresh that returned false.
bool REF_GRANT(TMysqlClient* C) { return C != nullptr && C->Refresh(1); }
bool REF_LOG(TMysqlClient* C) { return C != nullptr && C->Refresh(2); }
bool REF_TABLES(TMysqlClient* C) { return C != nullptr && C->Refresh(4); }
bool REF_HOSTS(TMysqlClient* C) { return C != nullptr && C->Refresh(8); }
bool REF_STATUS(TMysqlClient* C) { return C != nullptr && C->Refresh(16); }
bool REF_THREADS(TMysqlClient* C) { return C != nullptr && C->Refresh(32); }
bool REF_SLAVE(TMysqlClient* C) { return C != nullptr && C->Refresh(64); }
bool REF_MASTER(TMysqlClient* C) { return C != nullptr && C->Refresh(128); }
bool REF_READ_LOCK(TMysqlClient* C) { return C != nullptr && C->Refresh(0x4000); }
bool REF_FAST(TMysqlClient* C) { return C != nullptr && C->Refresh(0x8000); }

}  // namespace tarn
