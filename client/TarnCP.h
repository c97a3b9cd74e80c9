#pragma once
// Code pages: the single-byte pages the library names, their byte-to-Unicode
// tables, the page of a server character-set name, and the text codec that a
// connection uses on the wire.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/rtl/Types.h"

namespace tarn {

enum TConvertChar : int32_t {
  ccUndefine, cc8859_1, cc8859_10, cc8859_13, cc8859_14, cc8859_15, cc8859_2, cc8859_3,
  cc8859_4, cc8859_5, cc8859_6, cc8859_7, cc8859_8, cc8859_9, ccCp1250, ccCp1251, ccCp1252,
  ccCp1253, ccCp1254, ccCp1255, ccCp1256, ccCp1257, ccCp1258, ccCp424, ccCp437, ccCp500,
  ccCp737, ccCp775, ccCp850, ccCp852, ccCp855, ccCp856, ccCp857, ccCp860, ccCp861, ccCp862,
  ccCp863, ccCp864, ccCp865, ccCp866, ccCp869, ccCp874, ccCp875, ccKoi8_r, ccUTF8,
};

// The Unicode code point of each byte of a single-byte page; U+FFFD where the
// page leaves a byte undefined.
using TCharTable = std::array<char16_t, 256>;

extern const TCharTable Char_8859_1, Char_8859_10, Char_8859_13, Char_8859_14, Char_8859_15,
    Char_8859_2, Char_8859_3, Char_8859_4, Char_8859_5, Char_8859_6, Char_8859_7, Char_8859_8,
    Char_8859_9, Char_Cp1250, Char_Cp1251, Char_Cp1252, Char_Cp1253, Char_Cp1254, Char_Cp1255,
    Char_Cp1256, Char_Cp1257, Char_Cp1258, Char_Cp424, Char_Cp437, Char_Cp500, Char_Cp737,
    Char_Cp775, Char_Cp850, Char_Cp852, Char_Cp855, Char_Cp856, Char_Cp857, Char_Cp860,
    Char_Cp861, Char_Cp862, Char_Cp863, Char_Cp864, Char_Cp865, Char_Cp866, Char_Cp869,
    Char_Cp874, Char_Cp875, Char_Koi8_r;

// The table of CP; nullptr for ccUndefine, ccUTF8 and values outside the enumeration.
const TCharTable* GetCharTable(TConvertChar CP);

// The system's ANSI code page is a setting of the library (the process locale
// is never read): 0 by default, which GetClientCP reports as ccUndefine.
Word GetSystemCodePage();
void SetSystemCodePage(Word CodePage);

// The system code page 1250..1258 as ccCp1250..ccCp1258; else ccUndefine.
TConvertChar GetClientCP();

// The page of a server character-set or collation name, by its leading letters
// (ASCII case-insensitive); ccUndefine when no prefix matches.
TConvertChar GetCPfromName(const String& Name);

// The number of the default collation of a server character set (ASCII
// case-insensitive name; "utf8" is utf8mb3), as the handshake announces it;
// 0 for a set that is unknown or cannot be a client's (ucs2, utf16, utf32).
Byte DefaultCollationNumber(const String& CharacterSet);

// The most bytes one character of a server character set takes in UTF-8
// (4 for utf8mb4, 3 for utf8mb3 and any other name).
Integer Utf8MaxCharBytes(const String& CharacterSet);

// Copies Length bytes from Source to Dest; then, when both pages have tables
// and differ, converts Dest in place up to its first zero byte (never past
// Length). A byte with no counterpart in the target page stays unchanged.
void Convert(const uint8_t* Source, uint8_t* Dest, size_t Length, TConvertChar SourceCP,
             TConvertChar TargetCP);

// Text codec of a connection: UTF-8, or the single-byte table of a server
// character set.
class TTextCodec {
 public:
  static const TTextCodec& Utf8();
  // The codec for a server character-set name ("latin1", "utf8mb4", "utf8mb3",
  // "utf8", "cp1251", "latin5", "ascii", "binary", ...; ASCII case-insensitive);
  // nullptr for a multi-byte set other than UTF-8, for a set whose ASCII range
  // is not ASCII (escaping before encoding is not safe in it) and for an
  // unknown name. "binary" is a raw codec: bytes pass unchanged both ways.
  static const TTextCodec* ForServerCharset(const String& name);

  bool IsUtf8() const { return FKind == Kind::Utf8; }
  const String& Name() const { return FName; }

  // Unrepresentable characters and invalid UTF-8 become '?', never a look-alike.
  void EncodeAppend(std::string_view utf8, TBytes& out) const;
  void EncodeAppend(std::string_view utf8, std::string& out) const;
  TBytes Encode(std::string_view utf8) const;
  // To UTF-8; the UTF-8 codec copies, with invalid sequences as U+FFFD.
  void DecodeAppend(const uint8_t* p, size_t n, String& out) const;
  String Decode(const uint8_t* p, size_t n) const;
  String Decode(std::string_view bytes) const;

  enum class Kind { Utf8, SingleByte, Raw };
  TTextCodec(Kind kind, String name, const TCharTable* table);
  TTextCodec(const TTextCodec&) = delete;
  TTextCodec& operator=(const TTextCodec&) = delete;

 private:
  template <typename Out>
  void EncodeTo(std::string_view utf8, Out& out) const;
  int EncodeChar(char32_t cp) const;  // the byte of cp, or -1

  Kind FKind;
  String FName;
  const TCharTable* FTable;
  bool FAsciiIdentity = false;
  // Code points 0x80 and above with their bytes, sorted by code point.
  std::array<std::pair<char16_t, uint8_t>, 256> FReverse{};
  size_t FReverseCount = 0;
};

}  // namespace tarn
