/*
 * Registers the component's properties for streaming, builds the statement text from them and runs
 * it. GetSQL picks one builder by the operation; the builders share the quoted table list, and
 * backup and restore also share the directory literal. Execute connects first, then builds the
 * text, sends it, drains the connection, passes the rows to the events and ends with the trace
 * hook. The database is not owned: free notifications keep the pointer valid.
 */
#include "services/TarnTools.h"

#include "client/TarnCP.h"
#include "client/uWyreClient.h"
#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "engine/TarnAccess_Connect.h"
#include "framework/rtl/StrUtils.h"
#include "services/TarnServices.h"
#include "hook/TarnMonitorHook.h"

namespace tarn {

namespace {

// The lambda runs once, during static initialisation; registering the class is its side effect.
// The defaults given here repeat the member initialisers in the class, so change both together.
const bool Registered = [] {
  auto r = RegisterClass<TTarnTools>("TComponent");
  r.ComponentProp<TMySQLDatabase>("Database", [](const TTarnTools& t) { return t.Database(); },
                                  [](TTarnTools& t, TMySQLDatabase* v) { t.SetDatabase(v); });
  r.StringsProp("TableList", [](TTarnTools& t) -> TStrings* { return t.TableList(); });
  r.EnumProp<TMySQLOperation>("MySQLOperation", {"oOptimize", "oCheck", "oAnalyze", "oRepair", "oBackup", "oRestore"},
                              [](const TTarnTools& t) { return t.MySQLOperation(); },
                              [](TTarnTools& t, TMySQLOperation v) { t.SetMySQLOperation(v); })
      .Default(oCheck);
  r.EnumProp<TCheckOption>("CheckOption", {"coQuick", "coFast", "coMedium", "coExtended", "coChanged"},
                           [](const TTarnTools& t) { return t.CheckOption(); },
                           [](TTarnTools& t, TCheckOption v) { t.SetCheckOption(v); })
      .Default(TCheckOption::coQuick);
  r.EnumProp<TRepairOption>("RepairOption", {"roQuick", "roExtended"},
                            [](const TTarnTools& t) { return t.RepairOption(); },
                            [](TTarnTools& t, TRepairOption v) { t.SetRepairOption(v); })
      .Default(TRepairOption::roQuick);
  r.StringProp("Directory", [](const TTarnTools& t) { return t.Directory(); },
               [](TTarnTools& t, const String& v) { t.SetDirectory(v); });
  return true;
}();

}  // namespace

TTarnTools::TTarnTools(TComponent* AOwner)
    : TComponent(AOwner), FTableList(std::make_unique<TStringList>()) {
  // At run time, or without an owner, this yields nullptr and the database stays unset.
  if (TMySQLDatabase* db = DesignTimeDatabase(this)) SetDatabase(db);
  (void)Registered;
}

TTarnTools::~TTarnTools() {
  // Without this the database would keep a pointer to a destroyed component.
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
}

void TTarnTools::SetDatabase(TMySQLDatabase* Value) {
  if (Value == FDatabase) return;
  // The old database is released before the pointer changes; afterwards it could no longer be
  // reached from here.
  if (FDatabase != nullptr) FDatabase->RemoveFreeNotification(this);
  FDatabase = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TTarnTools::Notification(TComponent* AComponent, TOperation Operation) {
  // The database is being destroyed, so the pointer is just cleared, with no call back into it.
  if (Operation == opRemove && AComponent != nullptr && AComponent == FDatabase) FDatabase = nullptr;
  TComponent::Notification(AComponent, Operation);
}

// ---- statement texts

String TTarnTools::Tables(const char* Separator) const {
  String s;
  for (Integer i = 0; i < FTableList->Count(); ++i) {
    // The separator goes before each name but the first: t1 and t2 with "," give `t1`,`t2`, and an
    // empty list gives an empty string.
    if (i > 0) s += Separator;
    s += QuoteIdentifier(FTableList->Get(i));
  }
  return s;
}

String TTarnTools::GetOptimizeSQL() const { return "OPTIMIZE TABLE " + Tables(","); }

String TTarnTools::GetCheckSQL() const {
  // Indexed by the enum's value, so the order must match TCheckOption: coMedium is 2 and picks
  // "MEDIUM".
  static const char* const kWords[] = {"QUICK", "FAST", "MEDIUM", "EXTENDED", "CHANGED"};
  return "CHECK TABLE " + Tables(",") + " " + kWords[static_cast<int>(FCheckOption)];
}

String TTarnTools::GetAnalyzeSQL() const { return "ANALYZE TABLE " + Tables(","); }

String TTarnTools::GetRepairSQL() const {
  return "REPAIR TABLE " + Tables(",") + " " +
         (FRepairOption == TRepairOption::roQuick ? "QUICK" : "EXTENDED");
}

namespace {

// The directory as a plain literal (the statement takes no other), escaped
// for the session's mode.
String DirectoryLiteral(const TMySQLDatabase* Db, const String& Directory) {
  // The session's escaping needs a handle; without one a fixed mode is used, so a text read before
  // connecting can differ from the one Execute sends.
  if (Db != nullptr && Db->Handle() != nullptr) return Db->Handle()->Literals().Text(Directory, lpPlain);
  String out;
  TLiteralWriter::AppendPlain(out, Directory, false);
  return out;
}

}  // namespace

String TTarnTools::GetBackupSQL() const {
  return "BACKUP TABLE " + Tables(",") + " TO " + DirectoryLiteral(FDatabase, FDirectory);
}

String TTarnTools::GetRestoreSQL() const {
  return "RESTORE TABLE " + Tables(", ") + " FROM " + DirectoryLiteral(FDatabase, FDirectory);
}

String TTarnTools::GetSQL() const {
  switch (FMySQLOperation) {
    case oOptimize: return GetOptimizeSQL();
    case oCheck: return GetCheckSQL();
    case oAnalyze: return GetAnalyzeSQL();
    case oRepair: return GetRepairSQL();
    case oBackup: return GetBackupSQL();
    case oRestore: return GetRestoreSQL();
  }
  // Reached only by a value outside the enumeration.
  return String();
}

// ---- running

bool TTarnTools::Execute() {
  if (FDatabase == nullptr || FTableList->Count() == 0) return false;
  if (!FDatabase->Connected()) FDatabase->Connect();
  TNativeConnect* handle = FDatabase->Handle();
  // Leaving here skips the trace hook too, as nothing was sent.
  if (handle == nullptr || handle->Handle() == nullptr) return false;
  // Built once connected, so that the directory is escaped for this server.
  const String sql = GetSQL();
  TMysqlClient& client = *handle->Handle();
  bool ok = false;
  // Owned here, so the result is freed even if an event handler raises.
  std::unique_ptr<TMysqlResult> result(client.Query(sql, true, ok));
  // The closing results of the reply must not wait for the next command;
  // the report is the first statement's, and a failure among the later
  // ones fails the run.
  const bool drained = client.DiscardMoreResults();
  if (ok && result) {
    const TTextCodec& codec = client.GetUtf8Used() ? TTextCodec::Utf8() : client.GetCodec();
    const Integer typeCol = result->FieldIndexByName("msg_type", false);
    const Integer tableCol = result->FieldIndexByName("Table", false);
    const Integer textCol = result->FieldIndexByName("msg_text", false);
    for (Int64 r = 0; r < result->RecordCount(); ++r) {
      uint8_t** row = nullptr;
      // A row that cannot be fetched ends the reporting but leaves the return value as it is.
      if (!result->RealCurrentRow(row, r) || row == nullptr) break;
      auto text = [&](Integer col) {
        return TConverter::GetAnsiString(result->FieldValue(row, col), true, codec);
      };
      // Servers write the type as "error" or "Error".
      if (SameText(text(typeCol), "error")) {
        // Kept nested: joined to the condition above, an error row without an OnError handler
        // would fall through to OnSuccess.
        if (OnError) OnError(text(tableCol), text(textCol));
      } else if (OnSuccess) {
        // Other message types, such as status, note or warning, also arrive here.
        OnSuccess(text(tableCol), text(textCol));
      }
    }
  }
  // Error rows do not count: a run can call OnError and still return true. A failed drain returns
  // false although the events have already fired.
  ok = ok && drained;
  if (TTarnMonitorHook* hook = MonitorHook()) hook->SQLExecute(handle, sql, ok);
  return ok;
}

}  // namespace tarn
