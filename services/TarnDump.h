#pragma once
// TTarnDump: an SQL dump of the tables named in TableList, to a file or a
// stream: connection settings, optionally CREATE DATABASE and USE, and per
// table its structure (SHOW CREATE TABLE), its rows as INSERT or REPLACE
// statements, or both. The output is UTF-8 text; lines end with CR LF, the
// rows of an extended INSERT are introduced by LF CR.
//
// What a restore gets back:
// - text is read whole: the session's character_set_results is utf8mb4
//   from after BeforeDump to the end of the dump (OnProcess and
//   OnDataProcess run with it; it is set back also after a failure), and the
//   text is written as UTF-8 under SET NAMES utf8mb4; binary strings, BIT
//   and GEOMETRY values are always hexadecimal literals;
// - CREATE DATABASE and USE name the session's database (the one SelectDB
//   chose), and are left out when the session has none;
// - TIMESTAMP values are read and written in UTC (the session's time zone is
//   '+00:00' while the dump runs, and the dump sets it for the restore);
// - rows of a table with a primary key are paged by key, so a page boundary
//   never skips or repeats a row; a view is written as its structure after
//   the tables, without rows. Routines and triggers are not written.
#include <functional>
#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "framework/classes/Classes.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLDatabase;
class TMysqlClient;
class TMysqlResult;
class TTextCodec;
struct TMySQLFieldDef;

enum TDumpOption : int32_t { dStructure, dData, dAll };

using TOnProcess = std::function<void(TObject* Sender, const String& Table, Integer Percent)>;
using TOnDataProcess = std::function<void(TObject* Sender, Integer Percent)>;
using TDumpNotifyEvent = std::function<void(TObject* Sender)>;

class ETarnDumpError : public ETarnwellException {
 public:
  using ETarnwellException::ETarnwellException;
};

class TTarnDump : public TComponent {
 public:
  explicit TTarnDump(TComponent* AOwner = nullptr);
  ~TTarnDump() override;

  // Writes the dump into SQLFile (DatabaseName + ".sql" when empty), anew or
  // after the file's content when RewriteFile is false; true when written.
  bool Execute();
  // Writes the dump into aStream at its position; nullptr raises
  // ETarnDumpError. What was written before a failure stays written.
  void DumpToStream(TStream* aStream);

  // The UTF-8 bytes of S (and CR LF) appended to the stream of the running
  // dump; nothing outside a dump.
  void WriteToStream(const String& S);
  void WriteLnToStream(const String& S);

  // ---- value forms (the dump's SQL literals)
  // The value block V (nullptr: NULL) of column F as an SQL literal for the
  // dump, text decoded with Codec (nullptr: UTF-8 as it stands).
  static void AppendValue(String& Out, const TMySQLFieldDef& F, const uint8_t* V,
                          const TTextCodec* Codec, bool UseHexBlob, Integer ServerVersion,
                          bool NoBackslashEscapes = false);
  // S between single quotes, escaped (backslash escapes, or doubled quotes).
  static void AppendQuoted(String& Out, const char* S, size_t Len, bool NoBackslashEscapes = false);
  // Size bytes as x'..' (0x.. before version 4.0).
  static void AppendHex(String& Out, const uint8_t* Data, size_t Size, Integer ServerVersion);
  // Name back-quoted, inner back-quotes doubled.
  static String Identifier(const String& Name);
  // Name for a comment line: every control character (a line break ends a
  // comment) becomes a blank.
  static String CommentText(const String& Name);

  // ---- properties
  TMySQLDatabase* Database() const { return FDatabase; }
  void SetDatabase(TMySQLDatabase* Value);
  TStrings* TableList() const { return FTableList.get(); }
  void SetTableList(const TStrings* Value) { FTableList->Assign(Value); }
  bool DropObject() const { return FDropObject; }
  void SetDropObject(bool V) { FDropObject = V; }
  bool UseCreateDb() const { return FUseCreateDb; }
  void SetUseCreateDb(bool V) { FUseCreateDb = V; }
  const String& SQLFile() const { return FSQLFile; }
  void SetSQLFile(const String& V) { FSQLFile = V; }
  TDumpOption DumpOption() const { return FDumpOption; }
  void SetDumpOption(TDumpOption V) { FDumpOption = V; }
  const String& Delimiter() const { return FDelimiter; }
  void SetDelimiter(const String& V) { FDelimiter = V; }
  bool ExtInsert() const { return FExtInsert; }
  void SetExtInsert(bool V) { FExtInsert = V; }
  bool AddLocks() const { return FAddLocks; }
  void SetAddLocks(bool V) { FAddLocks = V; }
  bool DisableKeys() const { return FDisableKeys; }
  void SetDisableKeys(bool V) { FDisableKeys = V; }
  bool DisableUniqueChecks() const { return FDisableUniqueChecks; }
  void SetDisableUniqueChecks(bool V) { FDisableUniqueChecks = V; }
  bool RewriteFile() const { return FRewriteFile; }
  void SetRewriteFile(bool V) { FRewriteFile = V; }
  bool IncludeHeader() const { return FIncludeHeader; }
  void SetIncludeHeader(bool V) { FIncludeHeader = V; }
  const String& LineComment() const { return FLineComment; }
  void SetLineComment(const String& V) { FLineComment = V; }
  Integer ExtInsertsCount() const { return FExtInsertsCount; }
  void SetExtInsertsCount(Integer V) { FExtInsertsCount = V; }
  bool UseReplaceStmt() const { return FUseReplaceStmt; }
  void SetUseReplaceStmt(bool V) { FUseReplaceStmt = V; }
  bool CompleteInsert() const { return FCompleteInsert; }
  void SetCompleteInsert(bool V) { FCompleteInsert = V; }
  Cardinal Limit() const { return FLimit; }
  void SetLimit(Cardinal V) { FLimit = V; }
  bool UseHexBlob() const { return FUseHexBlob; }
  void SetUseHexBlob(bool V) { FUseHexBlob = V; }

  TOnProcess OnProcess;
  TOnDataProcess OnDataProcess;
  TDumpNotifyEvent BeforeDump;
  TDumpNotifyEvent OnFinish;

  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  void UnloadDb();
  void WriteHeader(const String& Host, const String& DbName, const String& ServerInfo);
  void Init_dumping(const String& DbName);
  // CreateText: the server's CREATE TABLE (or CREATE VIEW) text.
  void GetTableStructure(const String& Table, const String& CreateText, bool IsView);
  void GetTableData(const String& Table);

 private:
  struct TTableEntry;
  TMysqlClient& Client() const;
  // A statement without rows through the database's Execute; its errors raise.
  void RunStatement(const String& SQL);
  // SQL run as a stored query; its result (never null); raises the client's error.
  std::unique_ptr<TMysqlResult> StoredQuery(const String& SQL) const;
  // A page's query is written before the rows of the page in hand, so that
  // the server runs it meanwhile; PageReply reads its reply as StoredQuery
  // does. Nothing else may use the connection in between.
  void SendPageQuery(const String& SQL) const;
  std::unique_ptr<TMysqlResult> PageReply() const;
  std::unique_ptr<TMysqlResult> StoredReply(std::unique_ptr<TMysqlResult> R, bool Ok) const;
  // The text of column Col of the first row of R.
  String CellText(TMysqlResult& R, Integer Col) const;
  // The dump after its session settings are made: settings, database and
  // tables.
  void UnloadSession();
  // A column name or error text that the client decoded with the
  // connection's codec, as the UTF-8 it was while the results are UTF-8.
  String ResultText(const String& Decoded) const;
  // The columns of the primary key in key order; empty without one.
  std::vector<String> PrimaryKey(const String& Table) const;
  // Output handed to the stream in blocks of about this size.
  static constexpr size_t kFlushSize = 256 * 1024;
  void Flush();
  void WriteLine() { WriteToStream("\r\n"); }

  TMySQLDatabase* FDatabase = nullptr;
  std::unique_ptr<TStringList> FTableList;
  bool FDropObject = true;
  bool FUseCreateDb = true;
  String FSQLFile;
  TStream* FStream = nullptr;
  TDumpOption FDumpOption = dStructure;
  String FDelimiter = ";";
  bool FExtInsert = false;
  bool FAddLocks = true;
  bool FDisableKeys = false;
  bool FDisableUniqueChecks = true;
  bool FRewriteFile = true;
  bool FIncludeHeader = true;
  String FLineComment = "-- ";
  Integer FExtInsertsCount = 100;
  bool FUseReplaceStmt = false;
  bool FCompleteInsert = false;
  Cardinal FLimit = 1024;
  bool FUseHexBlob = false;

  // While a dump runs: the output not yet handed to FStream, and the codec
  // and server facts of the connection.
  String FOut;
  // FCodec decodes result text, FWireCodec is the connection's own;
  // FResultsCharset names the UTF-8 set the session's results are in while
  // the dump sets it (empty otherwise).
  const TTextCodec* FCodec = nullptr;
  const TTextCodec* FWireCodec = nullptr;
  String FResultsCharset;
  Integer FServerVersion = 0;
  bool FNoBackslashEscapes = false;
};

}  // namespace tarn
