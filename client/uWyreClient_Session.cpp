// The session state the server reports, and the literal writer.
#include "client/uWyreClient_Session.h"

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/Format.h"

namespace tarn {

namespace {

// A counted string at P, inside [P, End): false when it runs past End.
bool ReadCounted(const Byte*& P, const Byte* End, String& Out) {
  Int64 n = 0;
  // The length is compared with the space left, End - P, instead of testing P + n against End, so
  // a huge n never forms a pointer outside the buffer. The n < 0 test keeps a negative value from
  // becoming a huge size_t in the assign.
  if (!TryNetFieldLength(P, End, n) || n < 0 || n > End - P) return false;
  Out.assign(reinterpret_cast<const char*>(P), static_cast<size_t>(n));
  P += n;
  return true;
}

// Folds ASCII letters only and independently of the locale; bytes of multi-byte characters must
// match exactly.
bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Whether the comma-separated SQL mode holds Word.
bool ModeHas(std::string_view Mode, std::string_view Word) {
  size_t start = 0;
  // Whole words are compared, so ANSI does not match inside ANSI_QUOTES. For "ANSI_QUOTES,ANSI"
  // (16 characters) start goes 0, 12, 17; taking the missing last comma as position 16 is what
  // pushes start past the end and stops the loop.
  while (start <= Mode.size()) {
    size_t comma = Mode.find(',', start);
    if (comma == std::string_view::npos) comma = Mode.size();
    if (EqualsNoCase(Mode.substr(start, comma - start), Word)) return true;
    start = comma + 1;
  }
  return false;
}

// Names that pass are written into SQL unescaped, so this set must not gain a quote, a space or a
// backslash. An empty name has no character to fail here; callers test for it themselves.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

[[noreturn]] void Unusable(const String& Name) {
  const String text = Format("The session's character set %s cannot be used by the library; set it back",
                             Name);
  throw EMySQLException::Native(CR_CANT_READ_CHARSET, text, text);
}

}  // namespace

// ---- the session-state block ------------------------------------------------------

bool ParseSessionStateInfo(const Byte* Data, size_t Len, TSessionChanges& R) {
  // Clears what an earlier block left in R. After a false return R can still hold the entries read
  // before the bad one.
  R = TSessionChanges();
  const Byte* p = Data;
  const Byte* const end = Data + Len;
  while (p < end) {
    const Byte type = *p++;
    Int64 n = 0;
    if (!TryNetFieldLength(p, end, n) || n < 0 || n > end - p) return false;
    const Byte* q = p;
    const Byte* const stop = p + n;
    // The outer cursor moves to the next entry before this one is read, so unread bytes in an
    // entry cannot shift the ones that follow. The inner reads use q and are bounded by stop, not
    // by the end of the block.
    p = stop;
    switch (type) {
      case SESSION_TRACK_SYSTEM_VARIABLES:
        // One or more name and value pairs.
        while (q < stop) {
          String name, value;
          if (!ReadCounted(q, stop, name) || !ReadCounted(q, stop, value)) return false;
          // Repeated names are all kept in order; Apply walks them in that order, so the last one
          // wins.
          R.Variables.emplace_back(std::move(name), std::move(value));
        }
        break;
      case SESSION_TRACK_SCHEMA:
        if (!ReadCounted(q, stop, R.Schema)) return false;
        // The flag tells a schema reported as empty from no report at all.
        R.HasSchema = true;
        break;
      case SESSION_TRACK_STATE_CHANGE:
        // The arrival of the entry is the signal; its payload is not looked at.
        R.StateChanged = true;
        break;
      case SESSION_TRACK_TRANSACTION_CHARACTERISTICS:
        if (!ReadCounted(q, stop, R.TransactionCharacteristics)) return false;
        R.HasTransactionCharacteristics = true;
        break;
      case SESSION_TRACK_TRANSACTION_STATE:
        if (!ReadCounted(q, stop, R.TransactionState)) return false;
        R.HasTransactionState = true;
        break;
      default:
        // GTIDs and types of later servers: skipped by their length.
        break;
    }
  }
  return true;
}

// ---- the state ---------------------------------------------------------------------

String TSessionState::Variable(std::string_view Name) const {
  // The map's std::less<> lets find take the string_view without building a String. The match is
  // case-sensitive, unlike the one that picks a field in SetVariable.
  const auto it = FVariables.find(Name);
  return it == FVariables.end() ? String() : it->second;
}

const TTextCodec* SessionCodec(const String& Name) {
  if (Name.empty() || EqualsNoCase(Name, "NULL")) return TTextCodec::ForServerCharset("binary");
  return TTextCodec::ForServerCharset(Name);
}

String TSessionState::UnusableCharacterSet() const {
  if (!FKnown) return String();
  // The client set is tested first, so it is the one named when both lack a codec. The connection
  // set is not tested, because AppendText has a fallback for it.
  if (SessionCodec(FCharacterSetClient) == nullptr) return FCharacterSetClient;
  if (SessionCodec(FCharacterSetResults) == nullptr) return FCharacterSetResults;
  return String();
}

void TSessionState::Reset(bool Tracked) {
  *this = TSessionState();
  // The assignment above also restarts the generation at 0, so generations compare only within one
  // connection.
  FTracked = Tracked;
}

void TSessionState::SetValues(const String& Client, const String& Connection, const String& Results,
                              const String& Collation, const String& SqlMode) {
  // Must be worked out before the assignments below overwrite the old values.
  const bool changed = Client != FCharacterSetClient || Connection != FCharacterSetConnection ||
                       Results != FCharacterSetResults || Collation != FCollationConnection ||
                       SqlMode != FSqlMode;
  FCharacterSetClient = Client;
  FCharacterSetConnection = Connection;
  FCharacterSetResults = Results;
  FCollationConnection = Collation;
  FSqlMode = SqlMode;
  FKnown = true;
  FStale = false;
  // Drops the reported copies, which may be older than this read. FKnown is set directly above
  // because Derive could not find these names in the map any more.
  for (std::string_view name : kTrackedVariables) FVariables.erase(String(name));
  Derive(changed);
}

void TSessionState::SetVariable(const String& Name, const String& Value) {
  FVariables[Name] = Value;
  String* field = nullptr;
  if (EqualsNoCase(Name, "character_set_client"))
    field = &FCharacterSetClient;
  else if (EqualsNoCase(Name, "character_set_connection"))
    field = &FCharacterSetConnection;
  else if (EqualsNoCase(Name, "character_set_results"))
    field = &FCharacterSetResults;
  else if (EqualsNoCase(Name, "collation_connection"))
    field = &FCollationConnection;
  else if (EqualsNoCase(Name, "sql_mode"))
    field = &FSqlMode;
  else
    return;
  // Stores NULL as SetValues receives it, so a report of "NULL" after a read that gave an empty
  // value counts as no change. The map keeps the text as reported.
  const String value = field == &FCharacterSetResults && EqualsNoCase(Value, "NULL") ? String() : Value;
  const bool changed = value != *field;
  *field = value;
  Derive(changed);
}

void TSessionState::Apply(const TSessionChanges& C) {
  bool connection = false, collation = false;
  for (const auto& [name, value] : C.Variables) {
    SetVariable(name, value);
    connection = connection || EqualsNoCase(name, "character_set_connection");
    collation = collation || EqualsNoCase(name, "collation_connection");
  }
  // One without the other means half a report: SET NAMES gives connection = true and collation =
  // false. When both or neither came, an earlier FStale stays set until the values are read again
  // or forgotten.
  if (connection != collation) FStale = true;
  if (C.HasSchema) {
    FHasSchema = true;
    FSchema = C.Schema;
  }
  // Only ever set here; a block without the entry does not clear it, Reset does.
  if (C.StateChanged) FStateChanged = true;
  if (C.HasTransactionCharacteristics) FTransactionCharacteristics = C.TransactionCharacteristics;
  if (C.HasTransactionState) FTransactionState = C.TransactionState;
}

void TSessionState::ForgetValues() {
  FCharacterSetClient.clear();
  FCharacterSetConnection.clear();
  FCharacterSetResults.clear();
  FCollationConnection.clear();
  FSqlMode.clear();
  // If these stayed in the map, Derive would find all five and set FKnown again over the emptied
  // fields.
  for (std::string_view name : kTrackedVariables) {
    const auto it = FVariables.find(name);
    if (it != FVariables.end()) FVariables.erase(it);
  }
  FKnown = false;
  FStale = false;
  Derive(true);
}

void TSessionState::Derive(bool Changed) {
  const bool wasKnown = FKnown;
  if (!FKnown) {
    // Reports alone can make the values known: with four of the five names in the map FKnown stays
    // false, and the fifth turns it true. That step raises the generation even if Changed is
    // false.
    bool all = true;
    for (std::string_view name : kTrackedVariables) all = all && FVariables.find(name) != FVariables.end();
    FKnown = all;
  }
  // The mode flags are recomputed from FSqlMode on each call, so code that writes FSqlMode must
  // call Derive afterwards.
  FNoBackslashEscapes = ModeHas(FSqlMode, "NO_BACKSLASH_ESCAPES");
  // ANSI is the combined mode that holds ANSI_QUOTES.
  FAnsiQuotes = ModeHas(FSqlMode, "ANSI_QUOTES") || ModeHas(FSqlMode, "ANSI");
  // Values read or reported again as they were keep their generation, and
  // the codecs that follow it what the program chose for them.
  if (Changed || wasKnown != FKnown) ++FGeneration;
}

// ---- hexadecimal -----------------------------------------------------------------

void AppendHexDigits(String& Out, const uint8_t* Data, size_t Size) {
  static const char kDigits[] = "0123456789ABCDEF";
  // The offset is taken before the resize, which may move the storage; Data must therefore not
  // point into Out. Each byte gives two digits, high half first: 0x2F becomes "2F".
  const size_t at = Out.size();
  Out.resize(at + Size * 2);
  char* d = Out.data() + at;
  for (size_t i = 0; i < Size; ++i) {
    *d++ = kDigits[Data[i] >> 4];
    *d++ = kDigits[Data[i] & 0xF];
  }
}

void AppendHexLiteral(String& Out, const uint8_t* Data, size_t Size, Integer ServerVersion) {
  // The bytes 0A FF become x'0AFF' here and 0x0AFF below. A version of 0 would take the older
  // form, which is why TLiteralWriter::Bytes replaces it.
  if (ServerVersion >= 40000) {
    Out += "x'";
    if (Size > 0) AppendHexDigits(Out, Data, Size);
    Out += '\'';
    return;
  }
  if (Size == 0) {
    Out += "''";
    return;
  }
  Out += "0x";
  AppendHexDigits(Out, Data, Size);
}

String HexLiteral(const uint8_t* Data, size_t Size, Integer ServerVersion) {
  String out;
  // Two digits a byte plus x and the two quotes, the longest form.
  out.reserve(Size * 2 + 3);
  AppendHexLiteral(out, Data, Size, ServerVersion);
  return out;
}

// ---- the writer ------------------------------------------------------------------

void TLiteralWriter::CheckSession() const {
  // Refreshed first, so that the sets judged are the session's present ones.
  FClient.RefreshSessionState();
  const String name = FClient.Session().UnusableCharacterSet();
  if (!name.empty()) Unusable(name);
}

// The flag must match the mode the server reads the text under: with backslash escapes off, a
// doubled backslash stays two characters.
void TLiteralWriter::AppendPlain(String& Out, std::string_view Text, bool NoBackslashEscapes) {
  Out += '\'';
  AppendEscaped(Out, Text, NoBackslashEscapes);
  Out += '\'';
}

bool TLiteralWriter::ParameterDependsOnMode(std::string_view Text) const {
  if (Text.find('\\') == std::string_view::npos) return false;
  const TSessionState& s = FClient.Session();
  if (MySQLVersionToInt(FClient.GetServerVersion()) < 40100) return false;
  // An introducer gives a literal its set's default collation. Where the connection uses another
  // one, that form could change how the parameter compares, so AppendText writes it plain for the
  // mode.
  return !FClient.IsDefaultCollation(s.CharacterSetConnection(), s.CollationConnection());
}

void TLiteralWriter::AppendText(String& Out, std::string_view Text, TLiteralPlace Place) const {
  const Integer version = MySQLVersionToInt(FClient.GetServerVersion());
  const bool backslash = Text.find('\\') != std::string_view::npos;
  // Version 0, no server known, passes this test and the one for 50503, and so gets the forms of
  // current servers.
  if (version > 0 && version < 40100) {
    // Before 4.1 there is neither a mode without backslash escapes nor an
    // introducer.
    AppendPlain(Out, Text, false);
    return;
  }
  if (!backslash) {
    // A doubled quote is read alike under every mode, and no other byte of
    // the library's UTF-8 or single-byte text is special.
    Out.reserve(Out.size() + Text.size() + 2);
    Out += '\'';
    // Copies runs up to and including each quote, then adds a second one: it's is written as
    // "it'", "'", "s", giving 'it''s'.
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
      if (Text[i] != '\'') continue;
      Out.append(Text.data() + start, i + 1 - start);
      Out += '\'';
      start = i + 1;
    }
    Out.append(Text.data() + start, Text.size() - start);
    Out += '\'';
    return;
  }
  const TSessionState& s = FClient.Session();
  // A column value never takes this path, so its backslashes always go out as hexadecimal below.
  if (Place == lpPlain || (Place == lpParameter && ParameterDependsOnMode(Text))) {
    AppendPlain(Out, Text, s.NoBackslashEscapes());
    return;
  }
  // The bytes in the connection's character set behind its introducer: the
  // column the value meets decides the collation.
  if (version > 0 && version < 50503) {
    // utf8mb4 exists only from 5.5.3 on. The text a\b becomes _utf8 X'615C62', with no backslash
    // left for the mode to act on.
    Out += "_utf8 X'";
    AppendHexDigits(Out, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
    Out += '\'';
    return;
  }
  const String& cs = s.CharacterSetConnection();
  const TTextCodec* codec = cs.empty() ? nullptr : TTextCodec::ForServerCharset(cs);
  bool named = codec != nullptr;
  // The set's name goes out unquoted after the underscore, so a name with other characters takes
  // the fallback even if a codec was found.
  for (char c : cs) named = named && IsNameChar(c);
  if (!named) {
    // A connection set the library cannot encode for: UTF-8 bytes.
    Out += "_utf8mb4 X'";
    AppendHexDigits(Out, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
  } else {
    Out += '_';
    Out += cs;
    Out += " X'";
    if (codec->IsUtf8()) {
      AppendHexDigits(Out, reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
    } else {
      // The digits must be in the set the introducer names: on a latin1 connection é is sent as
      // E9, not as its UTF-8 bytes C3A9.
      const TBytes bytes = codec->Encode(Text);
      AppendHexDigits(Out, bytes.data(), bytes.size());
    }
  }
  Out += '\'';
}

String TLiteralWriter::Text(std::string_view T, TLiteralPlace Place) const {
  String out;
  AppendText(out, T, Place);
  return out;
}

String TLiteralWriter::Bytes(const uint8_t* Data, size_t Size) const {
  // Not connected: the forms of current servers.
  const Integer version = MySQLVersionToInt(FClient.GetServerVersion());
  // Any number from 40000 up selects the x'..' form in AppendHexLiteral.
  return HexLiteral(Data, Size, version == 0 ? 100000 : version);
}

String TLiteralWriter::Name(std::string_view N) const {
  bool ok = !N.empty();
  for (char c : N) ok = ok && IsNameChar(c);
  if (!ok) {
    const String text = Format("Not a character-set or collation name: %s", String(N));
    throw EMySQLException::Native(CR_CANT_READ_CHARSET, text, text);
  }
  // Needs no escaping, since the check above lets no quote or backslash through.
  return "'" + String(N) + "'";
}

}  // namespace tarn
