// The three design-time dialogs in their windows, without a server: a
// person's clicks and keys in the widgets drive each dialog to the result
// its entry point hands back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <functional>

#include "datasets/TarnDbTables.h"
#include "design/TarnFldLinks.h"
#include "design/TarnQueryEdit.h"
#include "design/TarnUpdSqlEd.h"
#include "design/qt/DialogWindow.h"
#include "framework/db/DataSource.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/Designer.h"
#include "framework/ide/UIServices.h"
#include "tests/design/LinkDataSets.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

// UI services whose modal run is a shown window that Act works in; the run
// answers the dialog's result once Act closed it, else Cancel.
struct WindowRun {
  explicit WindowRun(std::function<void(TDialogWindow&)> Act) : Scope(Ui) {
    Ui.RunModalHook = [this, Act](TDialogModel& d) {
      TDialogWindow w(d);
      w.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
      Act(w);
      ++Runs;
      EXPECT_EQ(w.isVisible(), !d.Closed());
      return d.Closed() ? d.ModalResult() : mrCancel;
    };
  }
  TUIServices Ui;
  TUIServicesScope Scope;
  int Runs = 0;
};

template <typename T>
T* Widget(TDialogWindow& W, const char* Name) {
  T* w = qobject_cast<T*>(W.WidgetOf(Name));
  EXPECT_NE(w, nullptr) << Name;
  return w;
}

QStringList Items(QListWidget* L) {
  QStringList r;
  for (int i = 0; i < L->count(); ++i) r << L->item(i)->text();
  return r;
}

QStringList SelectedItems(QListWidget* L) {
  QStringList r;
  for (int i = 0; i < L->count(); ++i)
    if (L->item(i)->isSelected()) r << L->item(i)->text();
  return r;
}

void ClickItem(QListWidget* L, const QString& Text, Qt::KeyboardModifiers Mods = {}) {
  auto found = L->findItems(Text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << Text.toStdString();
  QTest::mouseClick(L->viewport(), Qt::LeftButton, Mods, L->visualItemRect(found[0]).center());
}

void DoubleClickItem(QListWidget* L, const QString& Text) {
  auto found = L->findItems(Text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << Text.toStdString();
  QTest::mouseDClick(L->viewport(), Qt::LeftButton, {}, L->visualItemRect(found[0]).center());
}

void Click(TDialogWindow& W, const char* Button) { QTest::mouseClick(Widget<QPushButton>(W, Button), Qt::LeftButton); }

// ---- the SQL editor ---------------------------------------------------------------------

TGetTableNamesProc Tables() {
  return [](TStrings* L, bool System) {
    L->Clear();
    for (const char* n : {"orders", "customers", "items"}) L->Add(n);
    if (System) L->Add("mysql_sys");
  };
}

TGetFieldNamesProc Fields() {
  return [](const String& Table, TStrings* L, bool) {
    L->Clear();
    if (Table == "customers")
      for (const char* n : {"id", "name", "city"}) L->Add(n);
    if (Table == "orders")
      for (const char* n : {"id", "customer_id"}) L->Add(n);
  };
}

TEST(SQLEditorWindow, ShowsTheListsAndBuildsTheSelectFromClicksAndKeys) {
  WindowRun run([](TDialogWindow& w) {
    EXPECT_EQ(w.windowTitle(), QString("SQL Editor"));
    EXPECT_EQ(w.size(), QSize(750, 447));
    EXPECT_EQ(w.minimumSize(), QSize(300, 200));
    auto* tables = Widget<QListWidget>(w, "TableList");
    auto* fields = Widget<QListWidget>(w, "FieldList");
    auto* memo = Widget<QPlainTextEdit>(w, "mmSQL");
    // Sorted, the default table current, its fields after "*".
    EXPECT_EQ(Items(tables), (QStringList{"customers", "items", "orders"}));
    EXPECT_EQ(SelectedItems(tables), QStringList{"orders"});
    EXPECT_EQ(Items(fields), (QStringList{"*", "id", "customer_id"}));

    ClickItem(tables, "customers");
    EXPECT_EQ(Items(fields), (QStringList{"*", "id", "name", "city"}));

    QTest::keyClicks(memo, "SELECT ");
    ClickItem(fields, "name");
    ClickItem(fields, "city", Qt::ControlModifier);
    EXPECT_EQ(SelectedItems(fields), (QStringList{"name", "city"}));
    Click(w, "AddFieldButton");
    EXPECT_EQ(memo->toPlainText(), QString("SELECT name, city"));
    QTest::keyClicks(memo, " FROM ");
    Click(w, "AddTableButton");
    EXPECT_EQ(memo->toPlainText(), QString("SELECT name, city FROM customers"));
    EXPECT_EQ(memo->textCursor().position(), memo->toPlainText().size());

    // System tables come with the check box.
    QTest::mouseClick(Widget<QCheckBox>(w, "chbSystemObjects"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(Items(tables).contains("mysql_sys"));

    // Ctrl+A selects the text; Ctrl+Enter is OK from the memo.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(memo->textCursor().selectedText(), QString("SELECT name, city FROM customers"));
    QTest::keyClick(memo, Qt::Key_Return, Qt::ControlModifier);
  });
  String sql;
  EXPECT_TRUE(EditSQL(sql, "orders", Fields(), Tables()));
  EXPECT_EQ(run.Runs, 1);
  EXPECT_EQ(sql, "SELECT name, city FROM customers");
}

TEST(SQLEditorWindow, DoubleClicksStartTheTextAndEscapeKeepsTheCallersText) {
  struct Case {
    const char* Name;
    std::function<void(TDialogWindow&)> Finish;
    bool Ok;
  };
  const Case cases[] = {
      {"OK button", [](TDialogWindow& w) { Click(w, "OkButton"); }, true},
      {"Escape in the memo", [](TDialogWindow& w) { QTest::keyClick(Widget<QPlainTextEdit>(w, "mmSQL"), Qt::Key_Escape); },
       false},
      {"close box", [](TDialogWindow& w) { w.close(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WindowRun run([&c](TDialogWindow& w) {
      auto* memo = Widget<QPlainTextEdit>(w, "mmSQL");
      QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(memo, Qt::Key_Delete);
      DoubleClickItem(Widget<QListWidget>(w, "TableList"), "items");
      EXPECT_EQ(memo->toPlainText(), QString("SELECT * FROM items"));
      c.Finish(w);
    });
    String sql = "SELECT 1";
    EXPECT_EQ(EditSQL(sql, "", Fields(), Tables()), c.Ok);
    EXPECT_EQ(sql, c.Ok ? "SELECT * FROM items" : "SELECT 1");
  }
}

// Where the marker's pixels are in a grab of the memo's text area, within
// the rectangle Around: their bounding box (empty when none).
QRect DarkPixels(const QImage& Shot, const QRect& Around) {
  QRect box;
  for (int y = std::max(0, Around.top()); y <= std::min(Shot.height() - 1, Around.bottom()); ++y)
    for (int x = std::max(0, Around.left()); x <= std::min(Shot.width() - 1, Around.right()); ++x)
      if (qGray(Shot.pixel(x, y)) < 96) box |= QRect(x, y, 1, 1);
  return box;
}

// A drag of a splitter's bar by Delta pixels along its move.
void DragBar(QSplitter* Split, int Delta) {
  QSplitterHandle* bar = Split->handle(1);
  const QPoint from = bar->rect().center();
  const QPoint to = from + (Split->orientation() == Qt::Horizontal ? QPoint(Delta, 0) : QPoint(0, Delta));
  QTest::mousePress(bar, Qt::LeftButton, {}, from);
  QTest::mouseMove(bar, to);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
}

int LeftIn(TDialogWindow& W, const char* Name) { return W.WidgetOf(Name)->mapTo(&W, QPoint(0, 0)).x(); }

// The marker below the caret while the focus is in a list, and the two bars
// with their limits, in the window as a person sees and drags them.
TEST(SQLEditorWindow, CaretMarkerShowsWhileTheFocusIsAwayAndTheBarsKeepTheirLimits) {
  WindowRun run([](TDialogWindow& w) {
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* memo = Widget<QPlainTextEdit>(w, "mmSQL");
    auto* tables = Widget<QListWidget>(w, "TableList");
    auto* left = w.WidgetOf("LeftPanel");
    auto* panelBar = Widget<QSplitter>(w, "PanelSplitter");
    auto* tablesBar = Widget<QSplitter>(w, "TablesSplitter");
    EXPECT_EQ(panelBar->orientation(), Qt::Horizontal);
    EXPECT_EQ(tablesBar->orientation(), Qt::Vertical);
    EXPECT_EQ(left->width(), 129);
    EXPECT_EQ(LeftIn(w, "SQLLabel"), LeftIn(w, "mmSQL"));
    EXPECT_TRUE(w.WidgetOf("CaretImage")->isHidden());

    // The caret at the end of the second line, then the focus to the list.
    memo->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    const QRect caret = memo->cursorRect();
    const QRect below(caret.left() - 8, caret.bottom() + 1, 24, 10);
    EXPECT_TRUE(DarkPixels(memo->viewport()->grab().toImage(), below).isEmpty());
    tables->setFocus(Qt::MouseFocusReason);
    QImage shot = memo->viewport()->grab().toImage();
    // The arrow: 7 wide, 6 high, its tip under the caret, right below the line.
    const QRect marker = DarkPixels(shot, below);
    EXPECT_EQ(marker.size(), QSize(7, 6));
    EXPECT_NEAR(marker.left() + 3, caret.left(), 1);
    EXPECT_NEAR(marker.top(), caret.bottom() + 1, 1);
    if (const char* dir = std::getenv("TARN_SHOT_DIR")) w.grab().save(QString(dir) + "/sqledit-marker.png", "PNG");
    memo->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(DarkPixels(memo->viewport()->grab().toImage(), below).isEmpty());
    // A name added from the list: the marker behind it.
    tables->setFocus(Qt::MouseFocusReason);
    DoubleClickItem(tables, "items");
    EXPECT_EQ(memo->toPlainText(), QString("SELECT *\nFROM items"));
    const QRect after(memo->cursorRect().left() - 8, memo->cursorRect().bottom() + 1, 24, 10);
    EXPECT_NEAR(DarkPixels(memo->viewport()->grab().toImage(), after).left() + 3, memo->cursorRect().left(), 1);

    // The bar between the panel and the SQL text: at least 101, below the
    // client width less 100; the SQL label follows the text.
    struct Drag {
      int to;
      int width;
    };
    for (const Drag d : {Drag{200, 200}, Drag{100, 200}, Drag{101, 101}, Drag{650, 101}, Drag{649, 649}}) {
      DragBar(panelBar, d.to - left->width());
      EXPECT_EQ(left->width(), d.width) << d.to;
      EXPECT_EQ(LeftIn(w, "SQLLabel"), LeftIn(w, "mmSQL")) << d.to;
    }
    // The bar between the lists: above 44, below the panel's height less 65
    // (the field panel's own controls stop it before that).
    for (const Drag d : {Drag{80, 80}, Drag{44, 80}, Drag{45, 45}}) {
      DragBar(tablesBar, d.to - tables->height());
      EXPECT_EQ(tables->height(), d.width) << d.to;
    }
    DragBar(tablesBar, left->height());
    EXPECT_GT(tables->height(), 45);
    EXPECT_LT(tables->height(), left->height() - 65);
    EXPECT_GE(Widget<QListWidget>(w, "FieldList")->height(), Widget<QListWidget>(w, "FieldList")->minimumSizeHint().height());
    if (const char* dir = std::getenv("TARN_SHOT_DIR")) w.grab().save(QString(dir) + "/sqledit-dragged.png", "PNG");
  });
  String sql = "SELECT *\nFROM ";
  EXPECT_FALSE(EditSQL(sql, "orders", Fields(), Tables()));
  EXPECT_EQ(run.Runs, 1);
}

// ---- the update-SQL editor, without a dataset -----------------------------------------------

struct UpdateSQLRun {
  UpdateSQLRun() {
    Owner.SetName("Form1");
    Upd = new TMySQLUpdateSQL(&Owner);
    Upd->SetName("UpdateSQL1");
    TStringList modify, insert;
    modify.Add("update t set a = :a where id = :OLD_id");
    insert.Add("insert into t (a) values (:a)");
    Upd->SetSQL(mukModify, &modify);
    Upd->SetSQL(mukInsert, &insert);
  }
  TComponent Owner{nullptr};
  TMySQLUpdateSQL* Upd;
};

QRadioButton* Radio(TDialogWindow& W, const QString& Text) {
  for (auto* r : Widget<QGroupBox>(W, "StatementType")->findChildren<QRadioButton*>())
    if (r->text() == Text) return r;
  ADD_FAILURE() << Text.toStdString();
  return nullptr;
}

TEST(UpdateSQLEditorWindow, PagesStatementKindsAndTheMemoWorkFromTheWidgets) {
  UpdateSQLRun u;
  WindowRun run([](TDialogWindow& w) {
    EXPECT_EQ(w.windowTitle(), QString("Form1.UpdateSQL1 (No dataset association)"));
    EXPECT_EQ(w.minimumSize(), QSize(473, 298));
    EXPECT_EQ(w.maximumSize(), QSize(473, 298));
    auto* pages = Widget<QTabWidget>(w, "PageControl");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->tabText(0), QString("Options"));
    EXPECT_EQ(Widget<QGroupBox>(w, "GroupBox1")->title(), QString(" SQL Generation "));
    // Without a dataset: no fields, the generating buttons off, the modify text's table offered.
    EXPECT_EQ(Widget<QListWidget>(w, "KeyFieldList")->count(), 0);
    EXPECT_FALSE(Widget<QPushButton>(w, "GenerateButton")->isEnabled());
    EXPECT_FALSE(Widget<QPushButton>(w, "PrimaryKeyButton")->isEnabled());
    auto* table = Widget<QComboBox>(w, "UpdateTableName");
    EXPECT_TRUE(table->isEditable());
    ASSERT_EQ(table->count(), 1);
    EXPECT_EQ(table->itemText(0), QString("t"));
    EXPECT_EQ(table->currentIndex(), -1);  // offered, not chosen

    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
    EXPECT_EQ(pages->currentIndex(), 1);
    auto* memo = Widget<QPlainTextEdit>(w, "SQLMemo");
    EXPECT_EQ(memo->toPlainText(), QString("update t set a = :a where id = :OLD_id"));
    QRadioButton* insert = Radio(w, "&Insert");
    ASSERT_NE(insert, nullptr);
    QTest::mouseClick(insert, Qt::LeftButton, {}, QPoint(5, insert->height() / 2));
    EXPECT_TRUE(insert->isChecked());
    EXPECT_FALSE(Radio(w, "&Modify")->isChecked());
    EXPECT_EQ(memo->toPlainText(), QString("insert into t (a) values (:a)"));

    // The end of the insert text retyped: ":a)" becomes ":b)".
    QTest::keyClick(memo, Qt::Key_End);
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClicks(memo, "b)");
    EXPECT_EQ(memo->toPlainText(), QString("insert into t (a) values (:b)"));
    Click(w, "OkButton");
  });
  EXPECT_TRUE(EditMySQLUpdateSQL(u.Upd));
  EXPECT_EQ(run.Runs, 1);
  EXPECT_TRUE(run.Ui.CallsOf(ucMessage).empty());
  EXPECT_EQ(u.Upd->GetSQL(mukInsert)->Text(), "insert into t (a) values (:b)\n");
  EXPECT_EQ(u.Upd->GetSQL(mukModify)->Text(), "update t set a = :a where id = :OLD_id\n");
}

TEST(UpdateSQLEditorWindow, EscapeInTheMemoCancelsWithoutWriting) {
  UpdateSQLRun u;
  WindowRun run([](TDialogWindow& w) {
    auto* pages = Widget<QTabWidget>(w, "PageControl");
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
    auto* memo = Widget<QPlainTextEdit>(w, "SQLMemo");
    QTest::keyClicks(memo, "x");
    QTest::keyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
  });
  EXPECT_FALSE(EditMySQLUpdateSQL(u.Upd));
  EXPECT_EQ(run.Runs, 1);
  EXPECT_EQ(u.Upd->GetSQL(mukModify)->Text(), "update t set a = :a where id = :OLD_id\n");
}

// ---- the field link designer, over in-memory datasets ---------------------------------------

// Index based on X;Y, the primary key chosen.
struct LinkRun : linktest::TLinkSets {
  LinkRun() { IndexBased("PRIMARY"); }
};

TEST(FieldLinkWindow, LinksFromClicksRefusesAGapAndWritesBackOnOk) {
  LinkRun l;
  WindowRun run([](TDialogWindow& w) {
    EXPECT_EQ(w.windowTitle(), QString("Field Link Designer"));
    EXPECT_EQ(w.maximumSize(), QSize(352, 265));
    auto* detail = Widget<QListWidget>(w, "DetailList");
    auto* master = Widget<QListWidget>(w, "MasterList");
    auto* bind = Widget<QListWidget>(w, "BindList");
    auto* add = Widget<QPushButton>(w, "AddButton");
    EXPECT_EQ(Widget<QComboBox>(w, "IndexList")->currentText(), QString("PRIMARY"));
    EXPECT_EQ(Items(detail), (QStringList{"X", "Y"}));
    EXPECT_EQ(Items(master), (QStringList{"A", "B", "C"}));
    EXPECT_FALSE(add->isEnabled());

    // Y -> B alone leaves X unlinked: OK names it and the window stays.
    ClickItem(detail, "Y");
    EXPECT_FALSE(add->isEnabled());
    ClickItem(master, "B");
    EXPECT_TRUE(add->isEnabled());
    Click(w, "AddButton");
    EXPECT_EQ(Items(bind), QStringList{"Y -> B"});
    EXPECT_EQ(Items(detail), QStringList{"X"});
    EXPECT_EQ(Items(master), (QStringList{"A", "C"}));
    Click(w, "OkButton");
    EXPECT_TRUE(w.isVisible());

    // The other index shows its own fields.
    auto* index = Widget<QComboBox>(w, "IndexList");
    QTest::keyClick(index, Qt::Key_Down);
    EXPECT_EQ(index->currentText(), QString("IdxZ"));
    EXPECT_EQ(Items(detail), QStringList{"Z"});
    EXPECT_EQ(Items(bind), QStringList{});
    ClickItem(detail, "Z");
    ClickItem(master, "C");
    Click(w, "AddButton");
    EXPECT_EQ(Items(bind), QStringList{"Z -> C"});
    Click(w, "OkButton");
  });
  l.Prop->Edit();
  EXPECT_TRUE(l.Prop->Changed());
  EXPECT_EQ(run.Runs, 1);
  auto boxes = run.Ui.CallsOf(ucMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Field 'X', from the Detail Fields list, must be linked");
  EXPECT_EQ(l.Prop->IndexName, "IdxZ");
  EXPECT_EQ(l.Prop->MasterFields, "C");
  EXPECT_EQ(l.Designer.ModifiedCount(), 1);
}

}  // namespace
