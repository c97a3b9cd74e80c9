// The update-SQL editor's window over a query of the test server: the field
// lists from the dataset, the pop-up menu, the primary key and the
// statements generated from the widgets.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "design/TarnUpdSqlEd.h"
#include "design/qt/DialogWindow.h"
#include "framework/ide/UIServices.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

class UpdateSQLWindowServer : public tarn_test::DatasetServerFixture {
 protected:
  // A skip or fatal failure in the base set-up does not stop this one by itself. Returning early
  // leaves Query null, which TearDown checks.
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE OR REPLACE TABLE orders (id INT PRIMARY KEY, item VARCHAR(20) NOT NULL, qty INT)");
    Db->SetConnected(true);
    Owner.SetName("DataModule1");
    U = new TMySQLUpdateSQL(&Owner);
    U->SetName("UpdateSQL1");
    Query = NewQuery("SELECT * FROM orders");
    Query->SetUpdateObject(U);
  }
  void TearDown() override {
    // The query lets go of the update object before the base class tears down its own side.
    if (Query) Query->SetUpdateObject(nullptr);
    DatasetServerFixture::TearDown();
  }
  TComponent Owner{nullptr};
  TMySQLUpdateSQL* U = nullptr;
  TMySQLQuery* Query = nullptr;
};

// Item texts in row order, either of the whole list or of the selected rows.
QStringList Items(QListWidget* L, bool OnlySelected) {
  QStringList r;
  for (int i = 0; i < L->count(); ++i)
    if (!OnlySelected || L->item(i)->isSelected()) r << L->item(i)->text();
  return r;
}

// Exactly one item may match, so a click can never land on a namesake.
void ClickItem(QListWidget* L, const char* Text, Qt::KeyboardModifiers Mods = {}) {
  auto found = L->findItems(Text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << Text;
  QTest::mouseClick(L->viewport(), Qt::LeftButton, Mods, L->visualItemRect(found[0]).center());
}

TEST_F(UpdateSQLWindowServer, KeysAndFieldsChosenInTheWidgetsGiveTheStatements) {
  TUIServices ui;
  TUIServicesScope scope(ui);
  bool ran = false;
  // The hook takes the place of the modal run: it shows the real window, drives it step by step
  // without blocking, and returns the run's result.
  ui.RunModalHook = [&](TDialogModel& d) {
    ran = true;
    TDialogWindow w(d);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* keys = qobject_cast<QListWidget*>(w.WidgetOf("KeyFieldList"));
    auto* fields = qobject_cast<QListWidget*>(w.WidgetOf("UpdateFieldList"));
    auto* menu = qobject_cast<QMenu*>(w.WidgetOf("FieldListPopup"));
    auto* pages = qobject_cast<QTabWidget*>(w.WidgetOf("PageControl"));
    auto button = [&](const char* Name) { return qobject_cast<QPushButton*>(w.WidgetOf(Name)); };
    // A fatal assertion cannot be used in a lambda that returns a value, so missing widgets are
    // reported and the run is cancelled before a null is used.
    if (!keys || !fields || !menu || !pages) {
      ADD_FAILURE() << "missing widgets";
      return mrCancel;
    }
    EXPECT_EQ(Items(keys, false), (QStringList{"id", "item", "qty"}));
    EXPECT_EQ(Items(fields, false), (QStringList{"id", "item", "qty"}));
    EXPECT_TRUE(button("GenerateButton")->isEnabled());

    // "Clear All" from the key list's menu, then Generate: nothing to key on.
    emit keys->customContextMenuRequested(QPoint(2, 2));
    // Action 1 is "Clear All". It acts on the key list because the menu was opened from there.
    menu->actions().at(1)->trigger();
    menu->hide();
    EXPECT_EQ(Items(keys, true), QStringList{});
    QTest::mouseClick(button("GenerateButton"), Qt::LeftButton);
    // The message is recorded by the services and opens no window, so the test goes on. The first
    // page stays in front because nothing was generated.
    EXPECT_EQ(ui.CallsOf(ucMessage).size(), 1u);
    EXPECT_EQ(pages->currentIndex(), 0);

    // The server's primary key, two update fields, and the statements.
    QTest::mouseClick(button("PrimaryKeyButton"), Qt::LeftButton);
    EXPECT_EQ(Items(keys, true), QStringList{"id"});
    // The plain click leaves "item" as the one selected field, whatever was selected before; Ctrl
    // then adds "qty".
    ClickItem(fields, "item");
    ClickItem(fields, "qty", Qt::ControlModifier);
    QTest::mouseClick(button("GenerateButton"), Qt::LeftButton);
    // A successful Generate brings the SQL page to the front.
    EXPECT_EQ(pages->currentIndex(), 1);
    auto* memo = qobject_cast<QPlainTextEdit*>(w.WidgetOf("SQLMemo"));
    EXPECT_EQ(memo->toPlainText(), QString("update orders\nset\n  item = :item,\n  qty = :qty\nwhere\n  id = :OLD_id"));
    QTest::mouseClick(button("OkButton"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    return d.Closed() ? d.ModalResult() : mrCancel;
  };
  // True means the edit was accepted, so the statements below are read from the component and not
  // from the window.
  ASSERT_TRUE(EditMySQLUpdateSQL(U));
  EXPECT_TRUE(ran);
  auto boxes = ui.CallsOf(ucMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Must select at least one key field and one update field");
  // The stored text ends with a line break that the memo did not show.
  EXPECT_EQ(U->GetSQL(mukModify)->Text(), "update orders\nset\n  item = :item,\n  qty = :qty\nwhere\n  id = :OLD_id\n");
  // One Generate makes the delete statement too. It names the key as :id, where the update uses
  // :OLD_id, because an update may change the key itself.
  EXPECT_EQ(U->GetSQL(mukDelete)->Text(), "delete from orders\nwhere\n  id = :id\n");
}

}  // namespace
