// The migration of stored-procedure datasets against the real server: the
// new dataset reads the routine's parameters when it takes the name, and
// runs it.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"
#include "design/TarnMigrator.h"
#include "framework/ide/ModuleServices.h"
#include "framework/ide/UIServices.h"
#include "tests/support/DatasetServer.h"
#include "tests/unit/ForeignDataSets.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

// Sets up a design form holding the migrator, known to the module services, next to a real
// procedure that the migrated components can call.
class MigratorServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The output depends on the input, so a result proves that both parameters were bound: a = 7
    // gives b = 'v7'.
    Sql("DROP PROCEDURE IF EXISTS mig_p; "
        "CREATE PROCEDURE mig_p(IN a INT, OUT b VARCHAR(10)) SET b = CONCAT('v', a)");
    foreign::RegisterForeignClasses();
    Form = new TComponent(nullptr);
    Form->SetName("Form1");
    Form->SetDesigning(true);
    Services.AddModule(Form);
    // Form owns the migrator, so freeing Form in TearDown frees it too.
    M = new TBDE2Tarnwell(Form);
    M->SetName("BDE2Tarnwell1");
    M->SetDatabase(Db.get());
  }
  void TearDown() override {
    // Form is still null when SetUp stopped early, because TearDown runs even for a skipped test.
    if (Form != nullptr) {
      Services.RemoveModule(Form);
      FreeComponent(Form);
    }
    DatasetServerFixture::TearDown();
  }

  static V ParamNames(TMySQLStoredProc* P) {
    V v;
    for (Integer i = 0; i < P->Params()->Count(); ++i) v.push_back(P->Params()->Items(i)->Name());
    return v;
  }

  TModuleServices Services;
  // Declared after Services so that it is destroyed before the object it refers to.
  TModuleServicesScope ServicesScope{Services};
  TUIServices Ui;
  TUIServicesScope UiScope{Ui};
  TComponent* Form = nullptr;
  TBDE2Tarnwell* M = nullptr;
};

TEST_F(MigratorServer, StoredProceduresTakeTheirNameParametersAndRun) {
  auto* bde = new foreign::TStoredProc(Form);
  bde->SetName("Proc1");
  // The two foreign classes keep the routine's name in different properties, StoredProcName here
  // and ProcedureName below.
  bde->StoredProcName = "mig_p";
  auto* ado = new foreign::TADOStoredProc(Form);
  ado->SetName("Proc2");
  ado->ProcedureName = "mig_p";

  M->Migrate();
  for (const char* name : {"Proc1", "Proc2"}) {
    SCOPED_TRACE(name);
    // Looked up by name because Migrate puts new objects in place of the old ones; bde and ado are
    // not used again.
    auto* p = dynamic_cast<TMySQLStoredProc*>(Form->FindComponent(name));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ProcedureName(), "mig_p");
    EXPECT_EQ(p->Database(), Db.get());
    EXPECT_EQ(ParamNames(p), (V{"a", "b"}));
    p->Params()->Items(0)->SetAsInteger(7);
    p->ExecProc();
    EXPECT_EQ(p->Params()->Items(1)->AsString(), "v7");
  }
  EXPECT_EQ(Form->FindComponent("Die_Proc1"), nullptr);
  ASSERT_EQ(Ui.CallsOf(ucMessage).size(), 1u);
  EXPECT_EQ(Ui.CallsOf(ucMessage)[0].Text, "2 dataset descendants processed successfully");
}

}  // namespace
