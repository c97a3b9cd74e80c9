// The dump writer's component, its output and the SQL literals it writes.
#include "services/TarnDump.h"

#include <cstring>

#include "client/TarnCP.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "services/TarnServices.h"

namespace tarn {

namespace {


// Publishes the dump component's properties for streaming and holds the parts of it that need no
// query: the link to its database, the output buffer and the SQL literals. Text passes through
// WriteToStream and WriteLnToStream into FOut, and Flush hands that to FStream in large blocks.
// FStream is set only while DumpToStream runs, so outside it the writers do nothing. GetTableData
// appends its rows straight to FOut through AppendValue and shares this buffer, which keeps rows
// and other lines in order.
const bool Registered = [] {
  auto r = RegisterClass<TTarnDump>("TComponent");
  // Each default given here equals the initialiser of its field in the class; change the two
  // together.
  auto flag = [&r](const char* Name, bool (TTarnDump::*Get)() const, void (TTarnDump::*Set)(bool), bool Def) {
    r.BooleanProp(Name, [Get](const TTarnDump& d) { return (d.*Get)(); }, [Set](TTarnDump& d, bool v) { (d.*Set)(v); })
        .Default(Def);
  };
  r.ComponentProp<TMySQLDatabase>("Database", [](const TTarnDump& d) { return d.Database(); },
                                  [](TTarnDump& d, TMySQLDatabase* v) { d.SetDatabase(v); });
  r.StringsProp("TableList", [](TTarnDump& d) -> TStrings* { return d.TableList(); });
  flag("DropObject", &TTarnDump::DropObject, &TTarnDump::SetDropObject, true);
  flag("UseCreateDb", &TTarnDump::UseCreateDb, &TTarnDump::SetUseCreateDb, true);
  r.StringProp("SQLFile", [](const TTarnDump& d) { return d.SQLFile(); },
               [](TTarnDump& d, const String& v) { d.SetSQLFile(v); });
  // The names stand in the order of the enum's values, 0 to 2.
  r.EnumProp<TDumpOption>("DumpOption", {"dStructure", "dData", "dAll"},
                          [](const TTarnDump& d) { return d.DumpOption(); },
                          [](TTarnDump& d, TDumpOption v) { d.SetDumpOption(v); })
      .Default(dStructure);
  r.StringProp("Delimiter", [](const TTarnDump& d) { return d.Delimiter(); },
               [](TTarnDump& d, const String& v) { d.SetDelimiter(v); })
      .Default(";");
  flag("ExtInsert", &TTarnDump::ExtInsert, &TTarnDump::SetExtInsert, false);
  flag("AddLocks", &TTarnDump::AddLocks, &TTarnDump::SetAddLocks, true);
  flag("DisableKeys", &TTarnDump::DisableKeys, &TTarnDump::SetDisableKeys, false);
  flag("DisableUniqueChecks", &TTarnDump::DisableUniqueChecks, &TTarnDump::SetDisableUniqueChecks, true);
  flag("RewriteFile", &TTarnDump::RewriteFile, &TTarnDump::SetRewriteFile, true);
  flag("IncludeHeader", &TTarnDump::IncludeHeader, &TTarnDump::SetIncludeHeader, true);
  r.StringProp("LineComment", [](const TTarnDump& d) { return d.LineComment(); },
               [](TTarnDump& d, const String& v) { d.SetLineComment(v); })
      .Default("-- ");
  // Zero or less sets no limit on the rows of an extended INSERT. With 100, a table of 250 rows
  // gives statements of 100, 100 and 50 rows.
  r.IntegerProp("ExtInsertsCount", [](const TTarnDump& d) { return d.ExtInsertsCount(); },
                [](TTarnDump& d, Int64 v) { d.SetExtInsertsCount(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(100);
  flag("UseReplaceStmt", &TTarnDump::UseReplaceStmt, &TTarnDump::SetUseReplaceStmt, false);
  flag("CompleteInsert", &TTarnDump::CompleteInsert, &TTarnDump::SetCompleteInsert, false);
  // Rows per page when a table is read; 0 reads it with a single SELECT. The range ends where
  // Cardinal does, so the cast loses nothing.
  r.IntegerProp("Limit", [](const TTarnDump& d) { return static_cast<Int64>(d.Limit()); },
                [](TTarnDump& d, Int64 v) { d.SetLimit(static_cast<Cardinal>(v)); })
      .Range(0, UINT32_MAX)
      .Default(1024);
  flag("UseHexBlob", &TTarnDump::UseHexBlob, &TTarnDump::SetUseHexBlob, false);
  return true;
}();

}  // namespace

TTarnDump::TTarnDump(TComponent* AOwner)
    : TComponent(AOwner), FTableList(std::make_unique<TStringList>()) {
  if (TMySQLDatabase* db = DesignTimeDatabase(this)) SetDatabase(db);
  (void)Registered;
}

TTarnDump::~TTarnDump() {
  // The database may outlive the dump and must not keep a pointer to it.
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
}

void TTarnDump::SetDatabase(TMySQLDatabase* Value) {
  if (Value == FDatabase) return;
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FDatabase = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TTarnDump::Notification(TComponent* AComponent, TOperation Operation) {
  // The database is being destroyed: with the pointer cleared, a later Execute raises
  // ETarnDumpError and does not touch a dead object.
  if (Operation == opRemove && AComponent != nullptr &&
      AComponent == FDatabase) FDatabase = nullptr;
  TComponent::Notification(AComponent, Operation);
}

// ---- output

void TTarnDump::WriteToStream(const String& S) {
  if (FStream == nullptr) return;
  FOut += S;
  // The threshold is tested after the append, so a block can exceed it; DumpToStream reserves a
  // quarter more room for that.
  if (FOut.size() >= kFlushSize) Flush();
}

void TTarnDump::WriteLnToStream(const String& S) {
  if (FStream == nullptr) return;
  FOut += S;
  FOut += "\r\n";
  if (FOut.size() >= kFlushSize) Flush();
}

void TTarnDump::Flush() {
  if (FStream == nullptr || FOut.empty()) return;
  // Cleared also when the write fails, so that no byte is written twice; the
  // buffer keeps its room for the next block.
  struct TClear {
    String& S;
    ~TClear() { S.clear(); }
  } clear{FOut};
  FStream->WriteBuffer(FOut.data(), static_cast<Int64>(FOut.size()));
}

// ---- SQL literals

String TTarnDump::Identifier(const String& Name) { return QuoteIdentifier(Name); }

String TTarnDump::CommentText(const String& Name) {
  String s = Name;
  // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
  // negative and turn into blanks. A line feed inside a name becomes one blank, so the rest of the
  // name stays in the comment.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return s;
}

void TTarnDump::AppendQuoted(String& Out, const char* S, size_t Len, bool NoBackslashEscapes) {
  TLiteralWriter::AppendPlain(Out, std::string_view(S, Len), NoBackslashEscapes);
}

void TTarnDump::AppendHex(String& Out, const uint8_t* Data, size_t Size, Integer ServerVersion) {
  AppendHexLiteral(Out, Data, Size, ServerVersion);
}

// The tests run from the most special form to the plainest: NULL, hexadecimal, bare number, then
// quoted text. Rows are written with NoBackslashEscapes false, to suit the SQL mode the dump
// announces, while page queries pass the state of the running session.
void TTarnDump::AppendValue(String& Out, const TMySQLFieldDef& F, const uint8_t* V,
                            const TTextCodec* Codec, bool UseHexBlob, Integer ServerVersion,
                            bool NoBackslashEscapes) {
  if (V == nullptr) {
    Out += "NULL";
    return;
  }
  const Cardinal n = ReadInt32(V);
  const uint8_t* data = V + 4;
  const TWireType& type = WireTypeOf(F.FieldType);
  // The character set alone does not decide, because MySQL reports numeric and temporal columns as
  // binary too; without the test of type.Text an INT would become a hexadecimal literal.
  const TWireForm form = type.Form;
  // Bytes that are no text in any character set: decoding would change them.
  if (form == wfBits || form == wfGeometry || (F.charsetnr == BINARY_CHARSET && type.Text)) {
    AppendHex(Out, data, n, ServerVersion);
    return;
  }
  const bool text = IsBLOB(&F) || type.Text || form == wfJson || form == wfEnum || form == wfSet;
  const bool temporal = form == wfDate || form == wfTime || form == wfDateTime;
  // What is left is numeric and goes out as the server's own digits, 42 as 42.
  if (!text && !temporal) {
    Out.append(reinterpret_cast<const char*>(data), n);
    return;
  }
  const char* s = reinterpret_cast<const char*>(data);
  size_t len = n;
  // Declared outside the block because s points into it until the literal is appended.
  String decoded;
  // Temporal values are quoted but not decoded.
  if (text && Codec != nullptr && !Codec->IsUtf8()) {
    decoded = Codec->Decode(data, n);
    s = decoded.data();
    len = decoded.size();
  }
  // Binary BLOBs have already left above, so this option changes only text ones. It comes after
  // the decoding because the prefix promises UTF-8: an e with acute accent is written as the bytes
  // C3 A9.
  if (text && UseHexBlob && IsBLOB(&F)) {
    // The UTF-8 bytes with their character set named, so that the server
    // reads them as text of that set whatever the column's.
    Out += "_utf8mb4 ";
    AppendHex(Out, reinterpret_cast<const uint8_t*>(s), len, ServerVersion);
    return;
  }
  AppendQuoted(Out, s, len, NoBackslashEscapes);
}

}  // namespace tarn
