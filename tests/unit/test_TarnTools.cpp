// The table tools' statement texts, and what Execute does without a server.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"
#include "services/TarnTools.h"

using namespace tarn;

namespace {

TEST(TarnToolsSQL, EachOperationWithItsOptions) {
  TTarnTools t;
  t.TableList()->Add("t1");
  t.TableList()->Add("t`2");
  t.SetDirectory("/backup/it's");
  EXPECT_EQ(t.MySQLOperation(), oCheck);
  // A backtick inside a table name is doubled within the quoting. Operation and option are still
  // the defaults here, check and quick.
  EXPECT_EQ(t.GetSQL(), "CHECK TABLE `t1`,`t``2` QUICK");

  struct {
    TCheckOption Option;
    const char* Word;
  } checks[] = {{TCheckOption::coQuick, "QUICK"},
                {TCheckOption::coFast, "FAST"},
                {TCheckOption::coMedium, "MEDIUM"},
                {TCheckOption::coExtended, "EXTENDED"},
                {TCheckOption::coChanged, "CHANGED"}};
  for (const auto& c : checks) {
    t.SetCheckOption(c.Option);
    EXPECT_EQ(t.GetCheckSQL(), String("CHECK TABLE `t1`,`t``2` ") + c.Word);
  }
  // The repair option is separate from the check option: it is still quick although the loop above
  // left the check option at changed.
  EXPECT_EQ(t.GetRepairSQL(), "REPAIR TABLE `t1`,`t``2` QUICK");
  t.SetRepairOption(TRepairOption::roExtended);
  EXPECT_EQ(t.GetRepairSQL(), "REPAIR TABLE `t1`,`t``2` EXTENDED");
  EXPECT_EQ(t.GetOptimizeSQL(), "OPTIMIZE TABLE `t1`,`t``2`");
  EXPECT_EQ(t.GetAnalyzeSQL(), "ANALYZE TABLE `t1`,`t``2`");
  // The quote in the directory is escaped with a backslash; the C++ literal doubles that
  // backslash, so the statement holds one.
  EXPECT_EQ(t.GetBackupSQL(), "BACKUP TABLE `t1`,`t``2` TO '/backup/it\\'s'");
  // RESTORE alone joins with a comma and a blank.
  EXPECT_EQ(t.GetRestoreSQL(), "RESTORE TABLE `t1`, `t``2` FROM '/backup/it\\'s'");

  const struct {
    TMySQLOperation Op;
    const char* Head;
  } ops[] = {{oOptimize, "OPTIMIZE TABLE "}, {oCheck, "CHECK TABLE "}, {oAnalyze, "ANALYZE TABLE "},
             {oRepair, "REPAIR TABLE "},     {oBackup, "BACKUP TABLE "}, {oRestore, "RESTORE TABLE "}};
  for (const auto& o : ops) {
    t.SetMySQLOperation(o.Op);
    // rfind with position 0 can match only at the start, so 0 means that the text begins with
    // Head.
    EXPECT_EQ(t.GetSQL().rfind(o.Head, 0), 0u) << o.Head;
  }
}

TEST(TarnToolsExecute, NothingRunsWithoutDatabaseOrTables) {
  TTarnTools t;
  // Counts both outcomes, so 0 at the end shows that the two refused runs raised neither event.
  int events = 0;
  t.OnSuccess = [&](const String&, const String&) { ++events; };
  t.OnError = [&](const String&, const String&) { ++events; };
  t.TableList()->Add("t1");
  EXPECT_FALSE(t.Execute());

  // A database that cannot connect is never asked: the list is empty.
  TMySQLDatabase db;
  db.SetHost("192.0.2.1");
  t.SetDatabase(&db);
  t.TableList()->Clear();
  EXPECT_FALSE(t.Execute());
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(events, 0);
}

TEST(TarnToolsExecute, ADatabaseFreedFirstIsForgotten) {
  TTarnTools t;
  auto* db = new TMySQLDatabase;
  t.SetDatabase(db);
  EXPECT_EQ(t.Database(), db);
  // Freed while the tools object still refers to it; the reference must be cleared, or Database
  // would return a dangling pointer.
  FreeComponent(db);
  EXPECT_EQ(t.Database(), nullptr);
}

}  // namespace
