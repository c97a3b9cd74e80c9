// A form saved and read back keeps every published setting of the service
// components and of the datasets' editing properties: each is set away from
// its default, the form is written, read into a new form, and compared
// property by property; writing the read form gives the same text.
#include <gtest/gtest.h>

#include <memory>

#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "services/TarnBatch.h"
#include "services/TarnDirectQuery.h"
#include "services/TarnDump.h"
#include "services/TarnTools.h"

namespace tarn {
namespace {

// Adds nothing to TComponent but a class of its own, so that the written form starts with "object
// Form1: TRoundTripForm" and the reader can create the same class again from that name.
// RegisterForm has to run before a text is read back.
class TRoundTripForm : public TComponent {
 public:
  using TComponent::TComponent;
};

// The static local is initialised once per process, so each test can call this first, in whatever
// order the tests run, and the class is still registered a single time.
void RegisterForm() {
  static const bool registered = [] {
    RegisterClass<TRoundTripForm>("TComponent");
    return true;
  }();
  (void)registered;
}

// The new component belongs to Owner, so the tests never delete the pointer they get. The name
// matters as much as the object: the text refers to components by it, and Find looks them up by it
// after reading.
template <class T>
T* Make(TComponent* Owner, const char* Name) {
  auto* c = new T(Owner);
  c->SetName(Name);
  return c;
}

// A missing name and a component of another class both end as null here. The failure is recorded
// without ending the test, so a caller has to check the pointer before using it.
template <class T>
T* Find(TComponent* Root, const char* Name) {
  auto* c = dynamic_cast<T*>(Root->FindComponent(Name));
  EXPECT_NE(c, nullptr) << Name;
  return c;
}

TEST(FormRoundTrip, EveryChangedSettingComesBack) {
  RegisterForm();
  TRoundTripForm form(nullptr);
  form.SetName("Form1");
  auto* db = Make<TMySQLDatabase>(&form, "Db");
  auto* upd = Make<TMySQLUpdateSQL>(&form, "Upd");
  upd->ModifySQL()->SetText("UPDATE t SET a = :a WHERE id = :OLD_id");
  auto* q = Make<TMySQLQuery>(&form, "Q");
  q->SetDatabase(db);
  q->SQL()->SetText("SELECT * FROM t");
  q->SetUpdateObject(upd);
  q->SetUpdateMode(upWhereKeyOnly);
  q->SetCachedUpdates(true);
  q->SetAutoRefresh(true);
  q->SetAllowSequenced(false);
  // Only the cached updates are changed on the table. Its other two editing settings keep their
  // defaults, which shows after reading that the query's values did not spill over to it.
  auto* t = Make<TMySQLTable>(&form, "T");
  t->SetDatabase(db);
  t->SetTableName("t");
  t->SetCachedUpdates(true);
  auto* dq = Make<TTarnDirectQuery>(&form, "DQ");
  dq->SetDatabase(db);
  dq->SQL()->SetText("SHOW TABLES");
  auto* batch = Make<TTarnBatchExecute>(&form, "Batch");
  batch->SetDatabase(db);
  batch->SetAction(baIgnore);
  batch->SetDelimiter("$$");
  batch->SQL()->SetText("CREATE TABLE x (a INT)$$DROP TABLE x$$");
  auto* dump = Make<TTarnDump>(&form, "Dump");
  dump->SetDatabase(db);
  dump->TableList()->SetText("t\nu");
  dump->SetDropObject(false);
  dump->SetUseCreateDb(false);
  dump->SetSQLFile("/tmp/out.sql");
  dump->SetDumpOption(dAll);
  dump->SetDelimiter("//");
  dump->SetExtInsert(true);
  dump->SetAddLocks(false);
  dump->SetDisableKeys(true);
  dump->SetDisableUniqueChecks(false);
  dump->SetRewriteFile(false);
  dump->SetIncludeHeader(false);
  dump->SetLineComment("# ");
  dump->SetExtInsertsCount(7);
  dump->SetUseReplaceStmt(true);
  dump->SetCompleteInsert(true);
  dump->SetLimit(4000000000u);  // above the signed 32-bit range
  dump->SetUseHexBlob(true);
  auto* tools = Make<TTarnTools>(&form, "Tools");
  tools->SetDatabase(db);
  tools->TableList()->SetText("t");
  tools->SetMySQLOperation(oRepair);
  tools->SetCheckOption(TCheckOption::coChanged);
  tools->SetRepairOption(TRepairOption::roExtended);
  tools->SetDirectory("/backup");

  const String text = WriteComponentToText(&form);
  // The comparison after reading cannot notice a name that is wrong in the same way in writer and
  // reader, so the text itself is searched too: enumerations by identifier, a linked component by
  // its name, the large limit as an unsigned number.
  for (const char* line : {"UpdateObject = Upd", "UpdateMode = upWhereKeyOnly", "CachedUpdates = True",
                           "AutoRefresh = True", "AllowSequenced = False", "object DQ: TTarnDirectQuery",
                           "Action = baIgnore", "DumpOption = dAll", "Limit = 4000000000",
                           "MySQLOperation = oRepair", "CheckOption = coChanged", "RepairOption = roExtended"})
    EXPECT_NE(text.find(line), String::npos) << line << "\n" << text;

  // The root has no owner and is held by the unique_ptr. The first form is still alive with the
  // same component names, so the pointers below must be those of the second tree.
  std::unique_ptr<TComponent> back(CreateComponentFromText(text, nullptr));
  auto* db2 = Find<TMySQLDatabase>(back.get(), "Db");
  auto* upd2 = Find<TMySQLUpdateSQL>(back.get(), "Upd");
  auto* q2 = Find<TMySQLQuery>(back.get(), "Q");
  auto* t2 = Find<TMySQLTable>(back.get(), "T");
  auto* dq2 = Find<TTarnDirectQuery>(back.get(), "DQ");
  auto* batch2 = Find<TTarnBatchExecute>(back.get(), "Batch");
  auto* dump2 = Find<TTarnDump>(back.get(), "Dump");
  auto* tools2 = Find<TTarnTools>(back.get(), "Tools");
  // Ends the test here if a component is missing, since everything below dereferences these
  // pointers.
  ASSERT_TRUE(db2 && upd2 && q2 && t2 && dq2 && batch2 && dump2 && tools2);

  EXPECT_EQ(q2->UpdateObject(), upd2);
  // The back link is never set by the test itself. It has to follow from the query's UpdateObject,
  // also when that is set by the reader.
  EXPECT_EQ(upd2->GetDataSet(), q2);
  EXPECT_EQ(q2->UpdateMode(), upWhereKeyOnly);
  EXPECT_TRUE(q2->CachedUpdates());
  EXPECT_TRUE(q2->AutoRefresh());
  EXPECT_FALSE(q2->AllowSequenced());
  EXPECT_TRUE(t2->CachedUpdates());
  EXPECT_FALSE(t2->AutoRefresh());
  EXPECT_TRUE(t2->AllowSequenced());

  EXPECT_EQ(dq2->Database(), db2);
  // A list's text ends each line with a break, so "SHOW TABLES" set without one is compared with
  // one.
  EXPECT_EQ(dq2->SQL()->Text(), "SHOW TABLES\n");

  EXPECT_EQ(batch2->Database(), db2);
  EXPECT_EQ(batch2->Action(), baIgnore);
  EXPECT_EQ(batch2->Delimiter(), "$$");
  EXPECT_EQ(batch2->SQL()->Text(), "CREATE TABLE x (a INT)$$DROP TABLE x$$\n");

  EXPECT_EQ(dump2->Database(), db2);
  EXPECT_EQ(dump2->TableList()->Text(), "t\nu\n");
  EXPECT_FALSE(dump2->DropObject());
  EXPECT_FALSE(dump2->UseCreateDb());
  EXPECT_EQ(dump2->SQLFile(), "/tmp/out.sql");
  EXPECT_EQ(dump2->DumpOption(), dAll);
  EXPECT_EQ(dump2->Delimiter(), "//");
  EXPECT_TRUE(dump2->ExtInsert());
  EXPECT_FALSE(dump2->AddLocks());
  EXPECT_TRUE(dump2->DisableKeys());
  EXPECT_FALSE(dump2->DisableUniqueChecks());
  EXPECT_FALSE(dump2->RewriteFile());
  EXPECT_FALSE(dump2->IncludeHeader());
  EXPECT_EQ(dump2->LineComment(), "# ");
  EXPECT_EQ(dump2->ExtInsertsCount(), 7);
  EXPECT_TRUE(dump2->UseReplaceStmt());
  EXPECT_TRUE(dump2->CompleteInsert());
  EXPECT_EQ(dump2->Limit(), 4000000000u);
  EXPECT_TRUE(dump2->UseHexBlob());

  EXPECT_EQ(tools2->Database(), db2);
  EXPECT_EQ(tools2->TableList()->Text(), "t\n");
  EXPECT_EQ(tools2->MySQLOperation(), oRepair);
  EXPECT_EQ(tools2->CheckOption(), TCheckOption::coChanged);
  EXPECT_EQ(tools2->RepairOption(), TRepairOption::roExtended);
  EXPECT_EQ(tools2->Directory(), "/backup");

  // Also covers what is not compared one by one above, such as the query's SQL, the table name and
  // the update statement: if one were lost or altered, the second text would differ from the
  // first.
  EXPECT_EQ(WriteComponentToText(back.get()), text);
}

// Fresh components write only what has no default, so that a form does not
// carry noise; the batch delimiter is the one setting always written.
TEST(FormRoundTrip, DefaultsStayOutOfTheForm) {
  RegisterForm();
  TRoundTripForm form(nullptr);
  form.SetName("Form1");
  Make<TMySQLQuery>(&form, "Q");
  Make<TTarnDirectQuery>(&form, "DQ");
  Make<TTarnBatchExecute>(&form, "Batch");
  Make<TTarnDump>(&form, "Dump");
  Make<TTarnTools>(&form, "Tools");
  const String text = WriteComponentToText(&form);
  // The whole text is compared, so a single property written needlessly fails the test. Components
  // appear in the order of their creation.
  EXPECT_EQ(text,
            "object Form1: TRoundTripForm\n"
            "  object Q: TMySQLQuery\n"
            "  end\n"
            "  object DQ: TTarnDirectQuery\n"
            "  end\n"
            "  object Batch: TTarnBatchExecute\n"
            "    Delimiter = ';'\n"
            "  end\n"
            "  object Dump: TTarnDump\n"
            "  end\n"
            "  object Tools: TTarnTools\n"
            "  end\n"
            "end\n");
}

}  // namespace
}  // namespace tarn
