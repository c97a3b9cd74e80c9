#pragma once
// The session as the server reports it, and the one writer of the literals
// the library puts into SQL.
//
// TSessionState holds what decides how the server reads a literal (the
// client, connection and results character sets, the connection collation
// and the SQL mode) and the rest of what OK packets report about the session
// (default database, changed state, transaction), for a later look by the
// connection. The values come from the server: read once after login, then
// from each OK packet's session-state block, or read again before the next
// statement the library builds on a server that does not track them.
//
// TLiteralWriter, which the connection owns, writes every literal in a form
// that means the same whatever the SQL mode, unless its position takes only a
// plain string: then it is escaped for the mode the session has.
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "client/TarnTypes.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TMysqlClient;
class TTextCodec;

// The entry types of an OK packet's session-state block.
constexpr Byte SESSION_TRACK_SYSTEM_VARIABLES = 0;
constexpr Byte SESSION_TRACK_SCHEMA = 1;
constexpr Byte SESSION_TRACK_STATE_CHANGE = 2;
constexpr Byte SESSION_TRACK_GTIDS = 3;
constexpr Byte SESSION_TRACK_TRANSACTION_CHARACTERISTICS = 4;
constexpr Byte SESSION_TRACK_TRANSACTION_STATE = 5;

// What one session-state block reports. Texts are the server's bytes.
struct TSessionChanges {
  std::vector<std::pair<String, String>> Variables;  // name, value, in their order
  bool HasSchema = false;
  String Schema;
  bool StateChanged = false;
  bool HasTransactionCharacteristics = false;
  String TransactionCharacteristics;
  bool HasTransactionState = false;
  String TransactionState;
};

// Reads a session-state block of Len bytes (the payload of the OK packet's
// counted block). Entries of other types are skipped by their length. False
// when an entry or a field inside it runs past its bounds; nothing past Len is
// read.
bool ParseSessionStateInfo(const Byte* Data, size_t Len, TSessionChanges& R);

class TSessionState {
 public:
  // The tracked variables (names as the server spells them).
  static constexpr std::string_view kTrackedVariables[] = {
      "character_set_client", "character_set_connection", "character_set_results",
      "collation_connection", "sql_mode"};

  const String& CharacterSetClient() const { return FCharacterSetClient; }
  const String& CharacterSetConnection() const { return FCharacterSetConnection; }
  // Empty when the session's character_set_results is NULL.
  const String& CharacterSetResults() const { return FCharacterSetResults; }
  const String& CollationConnection() const { return FCollationConnection; }
  const String& SqlMode() const { return FSqlMode; }
  // Derived from SqlMode.
  bool NoBackslashEscapes() const { return FNoBackslashEscapes; }
  bool AnsiQuotes() const { return FAnsiQuotes; }

  // The values were read from the server since the connect.
  bool Known() const { return FKnown; }
  // The server reports their changes in its OK packets.
  bool Tracked() const { return FTracked; }
  // A change was reported in part: the server names the connection's set or
  // its collation when a statement set it, not the other one it changed with
  // it (SET NAMES reports no collation). The values are to be read again.
  bool Stale() const { return FStale; }
  // Changes with every change of the values above (not when they are read
  // or reported again as they were).
  UInt64 Generation() const { return FGeneration; }

  // The rest of what OK packets reported since the connect.
  bool HasSchema() const { return FHasSchema; }
  const String& Schema() const { return FSchema; }
  // A state-change entry came: the session holds state a new login lacks.
  bool StateChanged() const { return FStateChanged; }
  const String& TransactionCharacteristics() const { return FTransactionCharacteristics; }
  const String& TransactionState() const { return FTransactionState; }
  // The last value reported for a system variable (tracked or not); empty
  // when none came.
  String Variable(std::string_view Name) const;

  // A name of character_set_client or character_set_results the library has
  // no codec for; empty when both can be converted.
  String UnusableCharacterSet() const;

  // Forgets everything: a new connection.
  void Reset(bool Tracked);
  // Whether the server still reports the values, as a read of its tracking
  // settings found.
  void SetTracked(bool Tracked) { FTracked = Tracked; }
  // The values of a read (character_set_results empty for NULL).
  void SetValues(const String& Client, const String& Connection, const String& Results,
                 const String& Collation, const String& SqlMode);
  void Apply(const TSessionChanges& Changes);
  // Forgets the tracked values only (they are to be read again).
  void ForgetValues();
  // A new session on the same connection (a change of user) holds no
  // transaction or table locks.
  void ForgetTransactionState() { FTransactionState.clear(); }

 private:
  void SetVariable(const String& Name, const String& Value);
  // Changed: one of the values is another than before.
  void Derive(bool Changed);

  String FCharacterSetClient, FCharacterSetConnection, FCharacterSetResults, FCollationConnection,
      FSqlMode;
  bool FNoBackslashEscapes = false;
  bool FAnsiQuotes = false;
  bool FKnown = false;
  bool FTracked = false;
  bool FStale = false;
  UInt64 FGeneration = 0;
  bool FHasSchema = false;
  String FSchema;
  bool FStateChanged = false;
  String FTransactionCharacteristics, FTransactionState;
  std::map<String, String, std::less<>> FVariables;
};

// The codec for a session character-set name: UTF-8 for the UTF-8 sets, raw
// for binary and for NULL (empty); nullptr when the library cannot convert it.
const TTextCodec* SessionCodec(const String& Name);

// Where a literal stands, which decides its form.
enum TLiteralPlace {
  lpColumn,     // compared with or assigned to a column (write-back, keys, ranges, SET @v)
  lpParameter,  // a program's parameter substituted into its text
  lpPlain       // a position whose grammar takes only a plain string
};

class TLiteralWriter {
 public:
  explicit TLiteralWriter(TMysqlClient& Client) : FClient(Client) {}
  TLiteralWriter(const TLiteralWriter&) = delete;
  TLiteralWriter& operator=(const TLiteralWriter&) = delete;

  // Raises "The session's character set %s cannot be used by the library;
  // set it back" while the session's client or results set has no codec.
  // Every statement the library builds passes here first; on a server that
  // does not track the session this reads it again when the program ran a
  // statement since the last read.
  void CheckSession() const;

  // A text: without a backslash a plain literal with quotes doubled; with one
  // as the place needs (see TLiteralPlace). Text is the library's UTF-8.
  void AppendText(String& Out, std::string_view Text, TLiteralPlace Place) const;
  String Text(std::string_view Text, TLiteralPlace Place) const;
  // Whether a program's parameter of this text takes the form that depends
  // on the SQL mode (a text of several statements then cannot carry it).
  bool ParameterDependsOnMode(std::string_view Text) const;
  // Bytes as a hexadecimal literal.
  String Bytes(const uint8_t* Data, size_t Size) const;
  String Bytes(std::string_view Data) const {
    return Bytes(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
  }
  // A character-set or collation name as a plain literal; raises for any
  // other character than [A-Za-z0-9_] or an empty name.
  String Name(std::string_view Name) const;
  // The Boolean forms: a program's parameter 'Y'/'N', a written column '1'/'0'.
  static String ParameterBoolean(bool V) { return V ? "'Y'" : "'N'"; }
  static String ColumnBoolean(bool V) { return V ? "'1'" : "'0'"; }

  // The plain form: the text escaped for NoBackslashEscapes inside single
  // quotes (for a dump file, which sets its own mode).
  static void AppendPlain(String& Out, std::string_view Text, bool NoBackslashEscapes);

 private:
  TMysqlClient& FClient;
};

// The one hexadecimal builder: x'..' from version 40000 on, else 0x.. (and
// '' for no bytes, since a bare 0x is no literal).
String HexLiteral(const uint8_t* Data, size_t Size, Integer ServerVersion);
void AppendHexLiteral(String& Out, const uint8_t* Data, size_t Size, Integer ServerVersion);
// Only the digits.
void AppendHexDigits(String& Out, const uint8_t* Data, size_t Size);

}  // namespace tarn
