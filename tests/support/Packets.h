#pragma once
// Builders and parsers of MySQL-protocol payloads, for the scripted fake
// server and for the tests that feed a result packets without one. Builders
// return payloads (no packet header); the fake server frames them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/uWyreCT.h"
#include "framework/rtl/Types.h"

namespace tarn_test {

using tarn::Byte;
using tarn::Cardinal;
using tarn::String;
using tarn::TBytes;
using tarn::Word;

// ---- byte helpers
TBytes Bytes(const String& S);                  // the characters as bytes
TBytes Bytes(std::initializer_list<int> List);  // each value as one byte
String AsString(const TBytes& B);
String Hex(const TBytes& B, size_t Max = 64);   // "0a 1b ..." for messages
TBytes Concat(std::initializer_list<TBytes> Parts);
void PutInt(TBytes& B, uint64_t V, int Width);  // little-endian
void PutLenEnc(TBytes& B, uint64_t V);          // length-coded integer
void PutLenEncString(TBytes& B, const TBytes& S);
void PutZString(TBytes& B, const String& S);    // bytes and a 0 byte
// A frame: 3-byte length, sequence number, payload (payload below 0xFFFFFF).
TBytes Frame(const TBytes& Payload, Byte Seq);
// A reply of several packets framed one after the other, numbered on from
// FirstSeq; Starts (when given) receives where each frame begins.
TBytes FrameAll(const std::vector<TBytes>& Payloads, Byte FirstSeq = 1,
                std::vector<size_t>* Starts = nullptr);

// A fixed 20-byte scramble of printable, non-zero bytes.
TBytes DefaultScramble();

// ---- server packets
constexpr Cardinal kDefaultServerCaps =
    tarn::CLIENT_LONG_PASSWORD | tarn::CLIENT_FOUND_ROWS | tarn::CLIENT_LONG_FLAG |
    tarn::CLIENT_CONNECT_WITH_DB | tarn::CLIENT_NO_SCHEMA | tarn::CLIENT_COMPRESS |
    tarn::CLIENT_ODBC | tarn::CLIENT_LOCAL_FILES | tarn::CLIENT_IGNORE_SPACE |
    tarn::CLIENT_PROTOCOL_41 | tarn::CLIENT_INTERACTIVE | tarn::CLIENT_SSL |
    tarn::CLIENT_IGNORE_SIGPIPE | tarn::CLIENT_TRANSACTIONS | tarn::CLIENT_RESERVED |
    tarn::CLIENT_SECURE_CONNECTION | tarn::CLIENT_MULTI_STATEMENTS |
    tarn::CLIENT_MULTI_RESULTS | tarn::CLIENT_PLUGIN_AUTH;

struct TGreeting {
  // How much of the layout is sent.
  enum TLayout {
    Full,                // everything the capabilities call for
    UpToCapabilities,    // stops after the low capability bytes (3.x servers)
    UpToScramble         // stops after the first 8 scramble bytes and the filler
  };
  Byte Protocol = 10;
  String Version = "8.0.35-fake";
  Cardinal ThreadId = 42;
  TBytes Scramble = DefaultScramble();  // first 8 bytes, then the rest
  Cardinal Capabilities = kDefaultServerCaps;
  // The third word, sent only when Capabilities lack CLIENT_MYSQL.
  Cardinal ExtCapabilities = 0;
  Byte Charset = 45;
  Word Status = tarn::SERVER_STATUS_AUTOCOMMIT;
  String AuthPlugin = "mysql_native_password";
  TLayout Layout = Full;
};
TBytes BuildGreeting(const TGreeting& G);

// OK packet; Protocol41 adds status and warnings (as the 4.1 servers do).
TBytes BuildOK(uint64_t AffectedRows = 0, uint64_t InsertId = 0,
               Word Status = tarn::SERVER_STATUS_AUTOCOMMIT, Word Warnings = 0,
               const String& Info = "", bool Protocol41 = true);
// Error packet; with Protocol41 '#' and the SQL state follow the number.
TBytes BuildErr(Word Code, const String& Message, const String& SqlState = "HY000",
                bool Protocol41 = true);
TBytes BuildEOF(Word Warnings = 0, Word Status = tarn::SERVER_STATUS_AUTOCOMMIT,
                bool Protocol41 = true);
// 0xFE, plugin name, 0, data and (normally) a closing 0 byte.
TBytes BuildAuthSwitch(const String& Plugin, const TBytes& Data, bool TrailingNul = true);
// 0x01 followed by Data.
TBytes BuildAuthMoreData(const TBytes& Data);
TBytes CachingFastAuthOK();          // 0x01 0x03
TBytes CachingPerformFullAuth();     // 0x01 0x04
TBytes BuildPublicKeyReply(const String& Pem);  // 0x01 + PEM text
// 0xFB followed by the file name.
TBytes BuildLocalInfileRequest(const String& FileName);

// A 4.1 column definition: catalog "def", schema Db, Table as table and
// original table, Name as name and original name, then the fixed part.
struct TColumnSpec {
  String Name{};
  Byte Type = 253;
  Cardinal Length = 10;
  Word Flags = 0;
  Byte Decimals = 0;
  Word Charset = 33;
  String Db{};
  String Table{};
};
TBytes BuildColumnDef(const TColumnSpec& C);
// A text row: each value length-coded, NULL as 0xFB.
using TCell = std::optional<String>;  // std::nullopt: NULL
TBytes BuildTextRowCells(const std::vector<TCell>& Values);
// The same of C strings, nullptr for NULL.
TBytes BuildTextRow(const std::vector<const char*>& Values);
// The reply to a prepare: 0x00, statement id, column and parameter counts.
TBytes BuildPrepareOK(Cardinal Id, Word Cols, Word Params);

// ---- client packets (the server's view, by the client's flags)
struct THandshakeResponse {
  Cardinal Capabilities = 0;
  Cardinal MaxPacket = 0;
  Byte Charset = 0;
  Cardinal ExtCapabilities = 0;  // the 4.1 form's last reserved word
  bool Protocol41 = false;
  String User;
  TBytes AuthResponse;      // without its length byte
  bool AuthLengthPrefixed = false;
  bool HasDatabase = false;
  String Database;
  bool HasPlugin = false;
  String AuthPlugin;
  TBytes Trailing;          // bytes after everything the flags announce
};
// The 4.1 form when the flags hold PROTOCOL_41, else the older one. The
// authentication data is length-prefixed with SECURE_CONNECTION, else
// 0-terminated; a database follows with CONNECT_WITH_DB, a plugin name with
// PLUGIN_AUTH. False with Error when the payload is malformed.
bool ParseHandshakeResponse(const TBytes& P, THandshakeResponse& R, String* Error = nullptr);
// The SSL request: exactly the fixed part (32 bytes in the 4.1 form, 5 in
// the older one) with the SSL flag.
bool ParseSSLRequest(const TBytes& P, THandshakeResponse& R, String* Error = nullptr);

struct TCommand {
  Byte Command = 0;
  TBytes Data;
};
bool ParseCommand(const TBytes& P, TCommand& C);

}  // namespace tarn_test
