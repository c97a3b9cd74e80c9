#pragma once
// TTarnTools: one table-maintenance statement (OPTIMIZE, CHECK, ANALYZE,
// REPAIR, BACKUP or RESTORE TABLE) over the tables of TableList, run on the
// protocol client of its database's connection. Each row of the server's
// answer goes to OnError (message type "error", in any letter case) or to
// OnSuccess; the statement is reported to the trace hook.
#include <functional>
#include <memory>

#include "framework/classes/Classes.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLDatabase;

enum TMySQLOperation : int32_t { oOptimize, oCheck, oAnalyze, oRepair, oBackup, oRestore };
// Scoped: the members' names would clash with the connect options.
enum class TCheckOption : int32_t { coQuick, coFast, coMedium, coExtended, coChanged };
enum class TRepairOption : int32_t { roQuick, roExtended };

using TErrorEvent = std::function<void(const String& TableName, const String& ErrorMessage)>;
using TSuccessEvent = std::function<void(const String& TableName, const String& Status)>;

class TTarnTools : public TComponent {
 public:
  explicit TTarnTools(TComponent* AOwner = nullptr);
  ~TTarnTools() override;

  // False without a database or tables (nothing runs) and when the server
  // refused the statement (no event; the trace record carries the failure).
  // Connecting the database may raise.
  bool Execute();

  // The statement texts for the tables of TableList.
  String GetOptimizeSQL() const;
  String GetCheckSQL() const;
  String GetAnalyzeSQL() const;
  String GetRepairSQL() const;
  String GetBackupSQL() const;
  String GetRestoreSQL() const;
  // The text for MySQLOperation.
  String GetSQL() const;

  TMySQLDatabase* Database() const { return FDatabase; }
  void SetDatabase(TMySQLDatabase* Value);
  TStrings* TableList() const { return FTableList.get(); }
  void SetTableList(const TStrings* Value) { FTableList->Assign(Value); }
  TMySQLOperation MySQLOperation() const { return FMySQLOperation; }
  void SetMySQLOperation(TMySQLOperation Value) { FMySQLOperation = Value; }
  TCheckOption CheckOption() const { return FCheckOption; }
  void SetCheckOption(TCheckOption Value) { FCheckOption = Value; }
  TRepairOption RepairOption() const { return FRepairOption; }
  void SetRepairOption(TRepairOption Value) { FRepairOption = Value; }
  const String& Directory() const { return FDirectory; }
  void SetDirectory(const String& Value) { FDirectory = Value; }

  TErrorEvent OnError;
  TSuccessEvent OnSuccess;

  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The tables back-quoted, joined by Separator.
  String Tables(const char* Separator) const;

  TMySQLDatabase* FDatabase = nullptr;
  std::unique_ptr<TStringList> FTableList;
  TMySQLOperation FMySQLOperation = oCheck;
  TCheckOption FCheckOption = TCheckOption::coQuick;
  TRepairOption FRepairOption = TRepairOption::roQuick;
  String FDirectory;
};

}  // namespace tarn
