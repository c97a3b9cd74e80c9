// TMySQLDatabase: one-value queries, server commands and information.
#include <algorithm>
#include <cstring>
#include <functional>

#include "client/TarnTypes_Convert.h"
#include "client/Tarn_Helpers.h"
#include "framework/db/Params.h"
#include "datasets/TarnDbTables.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- the statement cache --------------------------------------------------------------------

Integer StmtHashCode(const String& SQL) {
  // The hash only narrows the search in GetStmtInfo, so it may collide but must give the same
  // number for the same text. The first byte (position 0) is never sampled, while the terminating
  // zero can be.
  const size_t len = SQL.size();
  // Position len is the terminating zero.
  auto unit = [&SQL, len](size_t p) -> uint32_t { return p < len ? static_cast<uint8_t>(SQL[p]) : 0u; };
  uint32_t h = 0;
  if (len == 0) return 0;
  if (len <= 15) {
    // Short texts use all bytes after the first, then the terminator. For "AB", 'B' gives 66, then
    // the zero gives 66 * 37 + 0 = 2442.
    for (size_t p = 1; p <= len; ++p) h = h * 37u + unit(p);
  } else {
    // Longer texts are sampled at a fixed stride. With 100 bytes the step is 12 and positions 1,
    // 13, 25 up to 97 are read, nine in all; with 23 bytes the step is 2 and the twelfth sample is
    // position 23, the terminator.
    const size_t step = len / 8;
    size_t p = 1;
    // Signed on purpose: the loop ends when r drops below zero, which an unsigned counter could
    // never do. As r and p move by the same step, p stays at or below len whenever the loop goes
    // round again.
    auto r = static_cast<int64_t>(len) - 1;
    do {
      h = h * 39u + unit(p);
      r -= static_cast<int64_t>(step);
      p += step;
    } while (r >= 0);
  }
  // The sum wraps modulo 2^32 in unsigned arithmetic, where overflow is defined; only the finished
  // value becomes signed, so a negative hash is normal.
  return static_cast<Integer>(h);
}

// ---- statements -----------------------------------------------------------------------------

TStmtInfo* TMySQLDatabase::GetStmtInfo(const String& SQL) {
  // Finds the entry for this text or appends a new one. The list owns the entry through a
  // unique_ptr, so the returned pointer stays good while the list grows, until ForgetStmtInfo or
  // ClearStatements removes it.
  const Integer hash = StmtHashCode(SQL);
  // The whole text decides, byte for byte: the hash samples only some bytes,
  // and statements differing in the case of a literal are different.
  for (const auto& info : FStmtList)
    if (info->HashCode == hash && info->SQLText == SQL) return info.get();
  // A new entry carries only its hash. The caller must either fill in SQLText and StmtHandle or
  // drop it with ForgetStmtInfo, or a half-made entry would stay in the list.
  auto info = std::make_unique<TStmtInfo>();
  info->HashCode = hash;
  FStmtList.push_back(std::move(info));
  return FStmtList.back().get();
}

// Removes the entry by identity, not by text, and destroys it, so Info dangles afterwards. A
// statement handle held in the entry is not freed here; GetStatementHandle calls this only for
// entries that have none yet.
void TMySQLDatabase::ForgetStmtInfo(const TStmtInfo* Info) {
  FStmtList.erase(std::remove_if(FStmtList.begin(), FStmtList.end(),
                                 [Info](const std::unique_ptr<TStmtInfo>& e) { return e.get() == Info; }),
                  FStmtList.end());
}

// Returns a prepared statement. With Cache the list keeps the handle and the caller must not free
// it; without Cache the handle belongs to the caller, as Execute's TRelease shows.
TNativeDataSet* TMySQLDatabase::GetStatementHandle(const String& SQL, bool Cache) {
  TStmtInfo* info = Cache ? GetStmtInfo(SQL) : nullptr;
  if (info != nullptr && info->StmtHandle != nullptr) return info->StmtHandle;
  TMySQLEngine* engine = Engine();
  hDBIStmt stmt = nullptr;
  const DBIResult alloc = engine->QAlloc(FHandle, qrylangSQL, stmt, String());
  if (alloc != DBIERR_NONE) {
    // Dropped before Check reports the failure, since nothing after a throw would remove the
    // unfinished entry.
    if (info != nullptr) ForgetStmtInfo(info);
    Check(engine, alloc);
  }
  const DBIResult prepared = engine->QPrepare(stmt, SQL);
  if (prepared != DBIERR_NONE) {
    // Neither the statement nor an empty cache entry is kept.
    engine->QFree(stmt);
    if (info != nullptr) ForgetStmtInfo(info);
    TDbiError(engine, prepared, 0);
  }
  // The entry is completed only after QPrepare has succeeded, so a cached handle is a prepared
  // one. SQLText is what lets the next GetStmtInfo call match it.
  if (info != nullptr) {
    info->SQLText = SQL;
    info->StmtHandle = static_cast<TNativeDataSet*>(stmt);
  }
  return static_cast<TNativeDataSet*>(stmt);
}

// Frees the cached statements and then empties the list. Handles that GetStatementHandle returned
// with Cache set must not be used after this call.
void TMySQLDatabase::ClearStatements() {
  for (const auto& info : FStmtList) {
    if (info->StmtHandle != nullptr && FEngine) {
      hDBIStmt stmt = info->StmtHandle;
      FEngine->QFree(stmt);
    }
  }
  FStmtList.clear();
}

// Runs a statement and returns its affected row count. Only the path with parameters prepares a
// statement and looks at Cache; without parameters the text goes straight to QExecDirect, which
// fills in the count itself.
Int64 TMySQLDatabase::Execute(const String& SQL, TParams* Params, bool Cache) {
  Connect();
  TMySQLEngine* engine = Engine();
  Int64 affected = 0;
  if (Params != nullptr && Params->Count() > 0) {
    TNativeDataSet* stmt = GetStatementHandle(SQL, Cache);
    // Frees an uncached statement on each way out of this block, including an exception from the
    // calls below. A cached one is left to the list.
    struct TRelease {
      TMySQLEngine* Engine;
      TNativeDataSet* Stmt;
      bool Keep;
      ~TRelease() {
        if (Keep) return;
        hDBIStmt h = Stmt;
        Engine->QFree(h);
      }
    } release{engine, stmt, Cache};
    Check(engine, engine->QuerySetParams(stmt, Params, SQL));
    Check(engine, engine->QExec(stmt, nullptr));
    // The engine answers the low 32 bits of the count.
    Byte buffer[8] = {};
    Word len = 0;
    engine->GetEngProp(stmt, 0x00060014, buffer, sizeof buffer, len);
    // Read as unsigned, so a count of 3000000000 stays positive when widened to Int64. Higher
    // counts wrap: 4294967297 comes out as 1. The zeroed buffer makes the answer 0 if the engine
    // writes nothing.
    uint32_t low = 0;
    std::memcpy(&low, buffer, sizeof low);
    affected = low;
  } else {
    Check(engine, engine->QExecDirect(FHandle, qrylangSQL, SQL, nullptr, affected));
  }
  return affected;
}

// ---- one-value queries ----------------------------------------------------------------------

namespace {

// These overloads are picked by the type SelectValue is instantiated with. Each returns false when
// the text does not convert; plain text always does.
bool ConvertText(const String& Text, String& Value) {
  Value = Text;
  return true;
}
bool ConvertText(const String& Text, Integer& Value) { return TryStrToInt(Text, Value); }
bool ConvertText(const String& Text, Int64& Value) { return TryStrToInt64(Text, Value); }
bool ConvertText(const String& Text, double& Value) { return TryStrToFloat(Text, Value); }

bool ConvertDateTime(const String& Text, TDateTime& Value) {
  // SqlDateToDateTime reports bad text by throwing, so EConvertError is turned into the false the
  // other overloads return. Other exceptions pass through.
  try {
    Value = SqlDateToDateTime(Text);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// TDateTime is a double: the date form is chosen by this tag, not by the type.
struct TSqlDate {
  TDateTime Value = 0;
};
bool ConvertText(const String& Text, TSqlDate& Value) { return ConvertDateTime(Text, Value.Value); }

}  // namespace

// Shared body of the Select functions: the engine fetches the value as text and ConvertText turns
// it into T. Key is a field number or a field name and selects the matching SelectStringDirect
// overload.
template <typename T, typename Key>
T TMySQLDatabase::SelectValue(const String& SQL, bool& Found, const Key& Field) {
  Connect();
  String text;
  Found = false;
  Check(Engine(), Engine()->SelectStringDirect(FHandle, SQL, Found, text, Field));
  T value{};
  if (!Found) return value;
  // Text that does not convert counts as not found. SelectInteger on "abc" returns 0 with Found
  // false, so a caller must test Found to tell that from a real 0.
  if (!ConvertText(text, value)) {
    Found = false;
    return T{};
  }
  return value;
}

String TMySQLDatabase::SelectString(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<String>(SQL, Found, FieldNo);
}
String TMySQLDatabase::SelectString(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<String>(SQL, Found, FieldName);
}
Integer TMySQLDatabase::SelectInteger(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<Integer>(SQL, Found, FieldNo);
}
Integer TMySQLDatabase::SelectInteger(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<Integer>(SQL, Found, FieldName);
}
Int64 TMySQLDatabase::SelectInt64(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<Int64>(SQL, Found, FieldNo);
}
Int64 TMySQLDatabase::SelectInt64(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<Int64>(SQL, Found, FieldName);
}
double TMySQLDatabase::SelectDouble(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<double>(SQL, Found, FieldNo);
}
double TMySQLDatabase::SelectDouble(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<double>(SQL, Found, FieldName);
}
TDateTime TMySQLDatabase::SelectDateTime(const String& SQL, bool& Found, Integer FieldNo) {
  // Instantiated with the tag type and unwrapped here; with TDateTime itself, text such as
  // "2024-05-01" would go to the floating-point conversion.
  return SelectValue<TSqlDate>(SQL, Found, FieldNo).Value;
}
TDateTime TMySQLDatabase::SelectDateTime(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<TSqlDate>(SQL, Found, FieldName).Value;
}

// The Def variants return Default whenever Found comes back false, so also for text that does not
// convert: SelectIntegerDef with Default 7 gives 7 for "abc". The query's status still goes
// through Check first.
String TMySQLDatabase::SelectStringDef(const String& SQL, const String& Default, Integer FieldNo) {
  bool found = false;
  String v = SelectString(SQL, found, FieldNo);
  return found ? v : Default;
}
String TMySQLDatabase::SelectStringDef(const String& SQL, const String& Default, const String& FieldName) {
  bool found = false;
  String v = SelectString(SQL, found, FieldName);
  return found ? v : Default;
}
Integer TMySQLDatabase::SelectIntegerDef(const String& SQL, Integer Default, Integer FieldNo) {
  bool found = false;
  const Integer v = SelectInteger(SQL, found, FieldNo);
  return found ? v : Default;
}
Integer TMySQLDatabase::SelectIntegerDef(const String& SQL, Integer Default, const String& FieldName) {
  bool found = false;
  const Integer v = SelectInteger(SQL, found, FieldName);
  return found ? v : Default;
}
Int64 TMySQLDatabase::SelectInt64Def(const String& SQL, Int64 Default, Integer FieldNo) {
  bool found = false;
  const Int64 v = SelectInt64(SQL, found, FieldNo);
  return found ? v : Default;
}
Int64 TMySQLDatabase::SelectInt64Def(const String& SQL, Int64 Default, const String& FieldName) {
  bool found = false;
  const Int64 v = SelectInt64(SQL, found, FieldName);
  return found ? v : Default;
}
double TMySQLDatabase::SelectDoubleDef(const String& SQL, double Default, Integer FieldNo) {
  bool found = false;
  const double v = SelectDouble(SQL, found, FieldNo);
  return found ? v : Default;
}
double TMySQLDatabase::SelectDoubleDef(const String& SQL, double Default, const String& FieldName) {
  bool found = false;
  const double v = SelectDouble(SQL, found, FieldName);
  return found ? v : Default;
}
TDateTime TMySQLDatabase::SelectDateTimeDef(const String& SQL, TDateTime Default, Integer FieldNo) {
  bool found = false;
  const TDateTime v = SelectDateTime(SQL, found, FieldNo);
  return found ? v : Default;
}
TDateTime TMySQLDatabase::SelectDateTimeDef(const String& SQL, TDateTime Default, const String& FieldName) {
  bool found = false;
  const TDateTime v = SelectDateTime(SQL, found, FieldName);
  return found ? v : Default;
}

// ---- metadata lists -------------------------------------------------------------------------

template <typename F>
void TMySQLDatabase::FillList(TStrings* List, F&& Fill) {
  // Connecting comes before the list is touched, so a failed connection leaves the caller's old
  // entries in place.
  if (FHandle == nullptr) Connect();
  // Without a list the request still runs, so its status is checked all the same.
  if (List == nullptr) {
    Check(Engine(), Fill());
    return;
  }
  List->BeginUpdate();
  // Pairs EndUpdate with BeginUpdate even when Fill or Check throws; otherwise the list would stay
  // in its updating state.
  struct TEnd {
    TStrings* L;
    ~TEnd() { L->EndUpdate(); }
  } end{List};
  List->Clear();
  Check(Engine(), Fill());
}

// Lists databases over the open connection, or over a temporary one made without the configured
// database name and closed again afterwards.
void TMySQLDatabase::GetDatabases(const String& Pattern, TStrings* List) {
  const bool wasConnected = Connected();
  const String savedName = FDatabaseName;
  TStringList savedParams;
  savedParams.Assign(FParams.get());
  // The name (with its Params line where it was) and the state come back on
  // every path.
  struct TRestore {
    TMySQLDatabase& Db;
    bool WasConnected;
    // Name and Params refer to locals declared before the guard, which therefore outlive it.
    const String& Name;
    const TStringList& Params;
    ~TRestore() {
      if (WasConnected) return;
      // The destructor may run while another exception is unwinding, and one escaping from it
      // would end the program, so failures here are swallowed.
      try {
        Db.Close();
        Db.FDatabaseName = Name;
        Db.FParams->Assign(&Params);
      } catch (...) {
      }
    }
  } restore{*this, wasConnected, savedName, savedParams};
  // Changed only once the guard stands, so the name comes back even if connecting fails.
  if (!wasConnected) SetDatabaseName(String());
  if (FHandle == nullptr) Connect();
  if (List != nullptr) List->Clear();
  Check(Engine(), Engine()->GetDatabases(FHandle, Pattern, List));
}

void TMySQLDatabase::GetTableNames(const String& Pattern, TStrings* List, bool IncludeViews) {
  // The lambda reads FHandle when FillList calls it, after any Connect; a handle passed by value
  // from here could still be null.
  FillList(List, [&] { return Engine()->OpenTableList(FHandle, Pattern, IncludeViews, List); });
}

// Unlike the FillList methods, this one does not report an engine failure: the list is simply left
// empty, as it is for an empty table name.
void TMySQLDatabase::GetFieldNames(const String& TableName, TStrings* List) {
  if (List != nullptr) List->Clear();
  if (TableName.empty()) return;
  if (FHandle == nullptr) Connect();
  TFieldDescList fields;
  if (Engine()->OpenFieldList(FHandle, TableName, fields) != DBIERR_NONE || List == nullptr) return;
  for (const FLDDesc& f : fields) List->Add(f.szName);
}

void TMySQLDatabase::GetSPNames(TStrings* List) {
  FillList(List, [&] { return Engine()->OpenSPList(FHandle, List); });
}

void TMySQLDatabase::GetStoredProcNames(const String& Pattern, TStrings* List) {
  GetRoutinesNames(Pattern, List, srtProc);
}

void TMySQLDatabase::GetFuncNames(const String& Pattern, TStrings* List) { GetRoutinesNames(Pattern, List, srtFunc); }

void TMySQLDatabase::GetRoutinesNames(const String& Pattern, TStrings* List, TMySQLInternalSelectRoutinesType Kind) {
  FillList(List, [&] { return Engine()->OpenRoutinesList(FHandle, Pattern, Kind, List); });
}

void TMySQLDatabase::GetCharacterSetList(TStrings* List) {
  // Returns before connecting, whereas FillList would connect and run the request even without a
  // list.
  if (List == nullptr) return;
  FillList(List, [&] { return Engine()->GetCharsetList(FHandle, List); });
}

void TMySQLDatabase::GetCollationList(TStrings* List) {
  if (List == nullptr) return;
  FillList(List, [&] { return Engine()->GetCollationList(FHandle, List, FConnectionCharacterSet); });
}

void TMySQLDatabase::GetTableEngines(const TStrings* Tables, TStrings* Engines) {
  // Tables and Engines must be different lists: FillList clears Engines before the lambda reads
  // Tables.
  FillList(Engines, [&] { return Engine()->OpenTableEnginesList(FHandle, Tables, Engines); });
}

// ---- server commands ------------------------------------------------------------------------

void TMySQLDatabase::SelectDB(const String& Name) { Check(Engine(), Engine()->SelectDb(FHandle, Name)); }

// Does not connect first, unlike Ping and Shutdown, so the connection must already be open.
void TMySQLDatabase::Kill(Integer ProcessId) { Check(Engine(), Engine()->Kill(FHandle, ProcessId)); }

// Switches the session to another user. An empty Database means the current FDatabaseName, and the
// stored name, user and password change only after the switch has succeeded.
bool TMySQLDatabase::ChangeUser(const String& User, const String& Password, const String& Database) {
  if (FHandle == nullptr) return false;
  const String db = Database.empty() ? FDatabaseName : Database;
  if (!FHandle->ChangeUser(User, Password, db)) return false;
  // The fields follow the session; the Params keep what was configured.
  FDatabaseName = FHandle->SessionDatabase();
  FUserName = FHandle->SessionUser();
  FUserPassword = FHandle->SessionPassword();
  return true;
}

Integer TMySQLDatabase::Ping() {
  const bool wasConnected = Connected();
  if (FHandle == nullptr) Connect();
  Integer result = 0;
  const DBIResult status = Engine()->Ping(FHandle, result);
  // A connection opened just for the ping is closed before the status is checked, so a failure
  // cannot leave it open.
  if (!wasConnected) Disconnect();
  // Only a lost transaction makes the engine refuse a ping.
  Check(Engine(), status);
  return result;
}

// Connects if needed. The engine's status is not checked; the caller gets only the result value.
Integer TMySQLDatabase::Shutdown() {
  if (FHandle == nullptr) Connect();
  Integer result = 0;
  Engine()->ShutDown(FHandle, result);
  return result;
}

String TMySQLDatabase::GetIdentifier(const String& Name) { return QuoteIdentifier(Name); }

// ---- server information ---------------------------------------------------------------------

String TMySQLDatabase::GetClientInfo() {
  String text;
  Engine()->GetClientInfo(text);
  return text;
}

String TMySQLDatabase::GetServerInfo() {
  String text;
  // The information getters do not open a connection: without a handle they return an empty
  // string, or 0 for the numeric ones.
  if (FHandle != nullptr) Engine()->GetServerInfo(FHandle, text);
  return text;
}

String TMySQLDatabase::GetHostInfo() {
  String text;
  if (FHandle != nullptr) Engine()->GetHostInfo(FHandle, text);
  return text;
}

String TMySQLDatabase::GetServerStat() {
  String text;
  if (FHandle != nullptr) Engine()->GetServerStat(FHandle, text);
  return text;
}

String TMySQLDatabase::GetDatabaseCharacterset() {
  if (FHandle == nullptr) return String();
  // This asks the handle directly rather than through the engine, so a failure arrives as an
  // exception instead of a status and is turned into an empty string.
  try {
    return FHandle->GetDatabaseCharacterset();
  } catch (const EMySQLException&) {
    return String();
  }
}

String TMySQLDatabase::GetDatabaseCollation() {
  if (FHandle == nullptr) return String();
  try {
    return FHandle->GetDatabaseCollation();
  } catch (const EMySQLException&) {
    return String();
  }
}

Cardinal TMySQLDatabase::GetProtoInfo() {
  Cardinal version = 0;
  if (FHandle != nullptr) Engine()->GetProtoInfo(FHandle, version);
  return version;
}

Int64 TMySQLDatabase::GetDatabaseSize() {
  // A result of 0 can also mean that there is no connection.
  Int64 size = 0;
  if (FHandle != nullptr) Engine()->GetDatabaseSize(FHandle, size);
  return size;
}

}  // namespace tarn
