// The connection dialog without a server: what it shows, what OK and
// Cancel write, the port check, and the password kept out of sight.
#include <gtest/gtest.h>

#include "datasets/TarnDbTables.h"
#include "design/TarnComp.h"
#include "design/TarnConnFrm.h"
#include "framework/ide/Designer.h"
#include "framework/ide/Registry.h"
#include "framework/ide/UIServices.h"

using namespace tarn;

namespace {

// The tests that edit Db start from these settings; port 3307 is what a refused entry must leave
// in place. Ui is not active by itself: each test installs it with its own TUIServicesScope before
// it calls EditDatabase.
struct Fixture {
  Fixture() {
    Db.SetName("Sales");
    Db.SetHost("db.example");
    Db.SetServerPort(3307);
    Db.SetUserName("clerk");
    Db.SetUserPassword("s3cret-pw");
    Db.SetDatabaseName("shop");
  }
  TUIServices Ui;
  TMySQLDatabase Db{nullptr};
};

void Type(TComboBoxModel* E, const String& Text) { E->UserType(Text); }

// A substring search over the text and file name of each recorded call, so a password inside a
// longer message is found too. An empty S would match the first call, because find returns 0 for
// it.
bool Mentions(const TUIServices& Ui, const String& S) {
  for (const TUICall& c : Ui.Calls())
    if (c.Text.find(S) != String::npos || c.FileName.find(S) != String::npos) return true;
  return false;
}

}  // namespace

TEST(ConnectionDialog, ShowsTheSettingsAndOkWritesEveryOneBack) {
  Fixture x;
  TUIServicesScope scope(x.Ui);
  // The test gets hold of the form only through this hook, so the checks on the shown values and
  // the typing both happen inside it. The modal result it returns ends the run.
  x.Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TConnectionForm&>(d);
    EXPECT_EQ(f.Caption(), "Sales - Tarn for MySQL Connection");
    EXPECT_EQ(f.HostEdit->Text(), "db.example");
    EXPECT_EQ(f.PortEdit->Text(), "3307");
    EXPECT_EQ(f.UserEdit->Text(), "clerk");
    EXPECT_EQ(f.PasswordEdit->Text(), "s3cret-pw");
    EXPECT_TRUE(f.PasswordEdit->Masked());
    EXPECT_FALSE(f.UserEdit->Masked());
    EXPECT_EQ(f.DatabaseEdit->Text(), "shop");
    Type(f.HostEdit, "10.0.0.9");
    // Blanks around the number are accepted: the database ends up with 3310.
    Type(f.PortEdit, " 3310 ");
    Type(f.UserEdit, "admin");
    Type(f.PasswordEdit, "other-pw");
    // An emptied edit counts as a value: the name "shop" is replaced by an empty one.
    Type(f.DatabaseEdit, "");
    f.OkButton->UserClick();
    EXPECT_TRUE(f.Closed());
    return f.ModalResult();
  };
  EXPECT_TRUE(EditDatabase(&x.Db));
  EXPECT_EQ(x.Db.Host(), "10.0.0.9");
  EXPECT_EQ(x.Db.Port(), 3310u);
  EXPECT_EQ(x.Db.UserName(), "admin");
  EXPECT_EQ(x.Db.UserPassword(), "other-pw");
  EXPECT_EQ(x.Db.DatabaseName(), "");
  EXPECT_FALSE(Mentions(x.Ui, "s3cret-pw"));
  EXPECT_FALSE(Mentions(x.Ui, "other-pw"));
}

TEST(ConnectionDialog, CancelWritesNothing) {
  Fixture x;
  TUIServicesScope scope(x.Ui);
  x.Ui.RunModalHook = [&](TDialogModel& d) {
    auto& f = dynamic_cast<TConnectionForm&>(d);
    Type(f.HostEdit, "elsewhere");
    Type(f.PasswordEdit, "");
    f.CancelButton->UserClick();
    return f.ModalResult();
  };
  EXPECT_FALSE(EditDatabase(&x.Db));
  EXPECT_EQ(x.Db.Host(), "db.example");
  EXPECT_EQ(x.Db.UserPassword(), "s3cret-pw");
}

TEST(ConnectionDialog, OkWithABadPortKeepsTheDialogOpen) {
  struct Case { const char* Port; bool Valid; };
  // 0 and 65535 are the ends of the accepted range and 65536 is the first value past it. "33a6"
  // must be refused as a whole, not read as 33.
  const Case cases[] = {{"0", true},    {"65535", true}, {"65536", false}, {"", false},
                        {"33a6", false}, {"-1", false},   {"999999", false}};
  for (const Case& c : cases) {
    Fixture x;
    TUIServicesScope scope(x.Ui);
    bool closedOnFirstOk = false;
    x.Ui.RunModalHook = [&](TDialogModel& d) {
      auto& f = dynamic_cast<TConnectionForm&>(d);
      Type(f.PortEdit, c.Port);
      f.OkButton->UserClick();
      // Read before the Cancel below, after which Closed would no longer tell what OK did.
      closedOnFirstOk = f.Closed();
      if (!f.Closed()) f.CancelButton->UserClick();
      return f.ModalResult();
    };
    const bool written = EditDatabase(&x.Db);
    EXPECT_EQ(closedOnFirstOk, c.Valid) << c.Port;
    EXPECT_EQ(written, c.Valid) << c.Port;
    // stoul runs only for the valid rows; it would throw on an empty string.
    EXPECT_EQ(x.Db.Port(), c.Valid ? static_cast<Cardinal>(std::stoul(c.Port)) : 3307u) << c.Port;
    const auto errors = x.Ui.CallsOf(ucMessage);
    ASSERT_EQ(errors.size(), c.Valid ? 0u : 1u) << c.Port;
    if (!c.Valid) {
      EXPECT_EQ(errors[0].Text, "'" + String(c.Port) + "' is not a valid port number (0 to 65535)");
    }
  }
}

TEST(ConnectionDialog, DatabaseEditorVerbRunsItAndTellsTheDesigner) {
  TComponent root(nullptr);
  root.SetName("Form1");
  root.SetDesigning(true);
  auto* db = new TMySQLDatabase(&root);
  db->SetName("Db");
  TFormDesigner designer(&root);
  TUIServices ui;
  TUIServicesScope scope(ui);
  TMySQLDatabaseEditor editor(db, &designer);
  // No hook is set, so the test clicks no OK here, and the designer is still told once.
  editor.ExecuteVerb(0);
  const auto runs = ui.CallsOf(ucRunModal);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Text, "Db - Tarn for MySQL Connection");
  EXPECT_EQ(designer.ModifiedCount(), 1);
}
