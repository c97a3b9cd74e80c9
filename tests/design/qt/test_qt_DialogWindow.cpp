// The generic dialog window over small dialog models: widget events become
// the models' User calls, and model changes show in the widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QKeyEvent>

#include "design/qt/DialogWindow.h"
#include "framework/ide/Controls.h"
#include "framework/ide/Dialogs.h"
#include "framework/ide/UIServices.h"

using namespace tarn;

namespace {

// A dialog of one control of each kind, counting the handlers it runs.
class TProbeDialog : public TDialogModel {
 public:
  // ListLabel names "Multi" as its focus control, and Multi names "Menu" as its pop-up menu,
  // before either has been added. These links are kept by name and must resolve by the time a
  // window is built over the dialog. Containers, in contrast, are added before the controls that
  // name them.
  TProbeDialog() {
    SetName("TPROBEDIALOG");
    SetCaption("Probe");
    SetSize(520, 360);
    SetMinSize(300, 200);
    Ok = Add<TButtonModel>("OkBtn", "&OK");
    Ok->SetModalResult(mrOk);
    Ok->SetDefault(true);
    CancelBtn = Add<TButtonModel>("CancelBtn", "Cancel");
    CancelBtn->SetModalResult(mrCancel);
    CancelBtn->SetCancel(true);
    Apply = Add<TButtonModel>("ApplyBtn", "&Apply");
    Check = Add<TCheckBoxModel>("Check", "&Strict");
    Pages = Add<TPageControlModel>("Pages");
    Pages->AddPage("ListPage", "Lists");
    Pages->AddPage("TextPage", "Text");
    Pages->AddPage("LockedPage", "Locked");
    Add<TGroupBoxModel>("Group", "Choices", "ListPage");
    ListLabel = Add<TLabelModel>("ListLabel", "&Names:", "Group");
    ListLabel->SetFocusControl("Multi");
    Multi = Add<TListBoxModel>("Multi", "", "Group");
    Multi->SetMultiSelect(true);
    Multi->AssignTexts({"alpha", "beta", "gamma", "delta"});
    Multi->SetPopupMenu("Menu");
    Single = Add<TListBoxModel>("Single", "", "Group");
    Single->AssignTexts({"one", "two", "three"});
    Pick = Add<TComboBoxModel>("Pick", "", "Group");
    // This style takes away the edit field, so Pick holds nothing but its items. Typed keeps the
    // default style, which the tests expect to be editable.
    Pick->SetStyle(csDropDownList);
    Pick->AssignTexts({"red", "green", "blue"});
    Typed = Add<TComboBoxModel>("Typed", "", "Group");
    Typed->AssignTexts({"db.t1", "db.t2"});
    Memo = Add<TMemoModel>("Memo", "", "TextPage");
    Radio = Add<TRadioGroupModel>("Radio", "Kind", "TextPage");
    Radio->AssignTexts({"&Modify", "&Insert", "&Delete"});
    Radio->SetColumns(3);
    Radio->SetItemIndex(0);
    Menu = Add<TPopupMenuModel>("Menu");
    Menu->AddItem("&Select All");
    Menu->AddItem("&Clear All");

    // The handlers are assigned after the set-up above, so filling the lists and setting the radio
    // index cannot move a counter. A test can count from zero.
    Apply->OnClick = [this](TControlModel*) { ++Applied; };
    // The counter goes up before the refusal, so a click that is taken back is still counted.
    // SetChecked(false) runs inside the click's own handler, while the widget is still dealing
    // with the click.
    Check->OnClick = [this](TControlModel*) {
      ++Toggled;
      if (RefuseCheck) Check->SetChecked(false);
    };
    Multi->OnClick = [this](TControlModel*) { ++ListClicks; };
    Multi->OnDblClick = [this](TControlModel*) { ++ListDblClicks; };
    Pick->OnChange = [this](TControlModel*) { ++PickChanges; };
    Typed->OnChange = [this](TControlModel*) { ++TypedChanges; };
    Memo->OnChange = [this](TControlModel*) { ++MemoChanges; };
    // A Key of 0 tells the caller that the character is used up. Without it the control character
    // would go on to be handled as typing after the selection is made.
    Memo->OnKeyPress = [this](TControlModel*, char& Key) {
      if (Key == kKeySelectAll) {
        Memo->SelectAll();
        Key = 0;
      }
    };
    Radio->OnClick = [this](TControlModel*) { ++RadioClicks; };
    // Allow is an in-out answer: with KeepPage set, the page change is refused before it happens.
    Pages->OnChanging = [this](TControlModel*, bool& Allow) { Allow = !KeepPage; };
    Menu->OnItemClick = [this](TControlModel*, Integer Index, TControlModel* From) {
      MenuPicks.emplace_back(Index, From);
    };
  }

  TButtonModel* Ok;
  TButtonModel* CancelBtn;
  TButtonModel* Apply;
  TCheckBoxModel* Check;
  TPageControlModel* Pages;
  TLabelModel* ListLabel;
  TListBoxModel* Multi;
  TListBoxModel* Single;
  TComboBoxModel* Pick;
  TComboBoxModel* Typed;
  TMemoModel* Memo;
  TRadioGroupModel* Radio;
  TPopupMenuModel* Menu;

  // These switches are read when a handler or CloseQuery runs, so a test may flip them while the
  // window is open.
  bool AllowClose = true;
  bool RefuseCheck = false;
  bool KeepPage = false;
  int Applied = 0, Toggled = 0, ListClicks = 0, ListDblClicks = 0, PickChanges = 0, TypedChanges = 0;
  int MemoChanges = 0, RadioClicks = 0, CloseQueries = 0;
  // Pairs the index of the picked item with the control the menu was opened on, in the order of
  // the picks.
  std::vector<std::pair<Integer, TControlModel*>> MenuPicks;

 protected:
  // Refused questions are counted as well as granted ones, so a test can tell that one user action
  // asks exactly once.
  bool CloseQuery() override {
    ++CloseQueries;
    return AllowClose;
  }
};

// A shown window over a probe dialog, and its widgets by model name.
class DialogWindowTest : public ::testing::Test {
 protected:
  // Waiting for exposure matters because the tests compute click positions from the widgets' real
  // geometry.
  void SetUp() override {
    Window = std::make_unique<TDialogWindow>(D);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  // Looks the widget up by its model's name and casts it to T. A missing or wrongly typed widget
  // records a failure and returns null, since a fatal assertion cannot be used in a function that
  // returns a value.
  template <typename T>
  T* W(const char* Name) {
    T* w = qobject_cast<T*>(Window->WidgetOf(Name));
    EXPECT_NE(w, nullptr) << Name;
    return w;
  }
  // Switches the page through the model, not the tab bar, then runs pending events so that the
  // page's widgets are laid out before a test measures or clicks them.
  void ShowPage(const char* Name) {
    D.Pages->SetActivePageIndex(D.Pages->IndexOfPage(Name));
    QApplication::processEvents();
  }
  // Item rectangles are in viewport coordinates, so the click has to go to the viewport and not to
  // the list widget itself.
  void ClickItem(QListWidget* L, int Row, Qt::KeyboardModifiers Mods = {}) {
    QTest::mouseClick(L->viewport(), Qt::LeftButton, Mods, L->visualItemRect(L->item(Row)).center());
  }
  // The selection as the widget shows it, one flag per row. Selected gives the same shape from the
  // model, so the two can be compared with one expected vector.
  static std::vector<bool> Shown(QListWidget* L) {
    std::vector<bool> r;
    for (int i = 0; i < L->count(); ++i) r.push_back(L->item(i)->isSelected());
    return r;
  }
  static std::vector<bool> Selected(TListBoxModel* L) {
    std::vector<bool> r;
    for (Integer i = 0; i < L->Count(); ++i) r.push_back(L->Selected(i));
    return r;
  }
  static QString Str(const char* Utf8) { return QString::fromUtf8(Utf8); }

  // The dialog is declared before the window, so it is destroyed after it. The window refers to
  // the dialog and must not outlive it.
  TProbeDialog D;
  std::unique_ptr<TDialogWindow> Window;
};

TEST_F(DialogWindowTest, BuildsOneWidgetPerControlInItsContainer) {
  // Kinds become the widgets a person expects, inside the containers their
  // models name.
  EXPECT_NE(W<QPushButton>("OkBtn"), nullptr);
  EXPECT_NE(W<QCheckBox>("Check"), nullptr);
  EXPECT_NE(W<QListWidget>("Multi"), nullptr);
  EXPECT_NE(W<QComboBox>("Pick"), nullptr);
  EXPECT_NE(W<QPlainTextEdit>("Memo"), nullptr);
  EXPECT_NE(W<QGroupBox>("Radio"), nullptr);
  EXPECT_NE(W<QTabWidget>("Pages"), nullptr);
  EXPECT_NE(W<QMenu>("Menu"), nullptr);
  QGroupBox* group = W<QGroupBox>("Group");
  // Asking for an ancestor, not the direct parent, leaves the window free to put layout widgets
  // between a container and its controls.
  EXPECT_TRUE(group->isAncestorOf(Window->WidgetOf("Multi")));
  EXPECT_TRUE(group->isAncestorOf(Window->WidgetOf("Typed")));
  QTabWidget* pages = W<QTabWidget>("Pages");
  // Tab positions follow the order of the AddPage calls: 0 is ListPage, 1 is TextPage.
  EXPECT_TRUE(pages->widget(0)->isAncestorOf(group));
  EXPECT_TRUE(pages->widget(1)->isAncestorOf(Window->WidgetOf("Memo")));
  EXPECT_EQ(W<QLabel>("ListLabel")->buddy(), Window->WidgetOf("Multi"));
  // An unknown name gives null. WidgetOf is called directly here because W would report the null
  // as a failure.
  EXPECT_EQ(Window->WidgetOf("NoSuchControl"), nullptr);
}

TEST_F(DialogWindowTest, ShowsTheModelsStateAfterEveryChange) {
  // The same widget pointers are used to the end of the test, so a model change has to update the
  // existing widget and not replace it.
  auto* multi = W<QListWidget>("Multi");
  auto* pick = W<QComboBox>("Pick");
  auto* typed = W<QComboBox>("Typed");
  auto* check = W<QCheckBox>("Check");
  auto* ok = W<QPushButton>("OkBtn");
  auto* label = W<QLabel>("ListLabel");
  auto* radio = W<QGroupBox>("Radio");
  auto* pages = W<QTabWidget>("Pages");

  // What the constructor set is shown.
  EXPECT_EQ(Window->windowTitle(), Str("Probe"));
  EXPECT_EQ(Window->size(), QSize(520, 360));
  EXPECT_EQ(Window->minimumSize(), QSize(300, 200));
  // Fatal on a mismatch, because the next line dereferences an item.
  ASSERT_EQ(multi->count(), 4);
  EXPECT_EQ(multi->item(2)->text(), Str("gamma"));
  EXPECT_EQ(multi->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(W<QListWidget>("Single")->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(pick->count(), 3);
  EXPECT_FALSE(pick->isEditable());
  EXPECT_TRUE(typed->isEditable());
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(ok->text(), Str("&OK"));
  // The ampersand stays in the text on purpose: Qt uses the same mark for a caption's access key.
  EXPECT_EQ(label->text(), Str("&Names:"));
  EXPECT_EQ(radio->title(), Str("Kind"));
  EXPECT_EQ(pages->tabText(1), Str("Text"));
  EXPECT_EQ(radio->findChildren<QRadioButton*>().size(), 3);

  // Then each program change of a model shows at once.
  D.Multi->AssignTexts({"x", "y"});
  D.Multi->SetSelected(1, true);
  EXPECT_EQ(multi->count(), 2);
  EXPECT_EQ(multi->item(0)->text(), Str("x"));
  EXPECT_EQ(Shown(multi), (std::vector<bool>{false, true}));
  // Moving the current item and selecting are separate in a multi-select list: row 0 becomes
  // current while row 1 stays the selected one.
  D.Multi->SetItemIndex(0);
  EXPECT_EQ(multi->currentRow(), 0);
  EXPECT_EQ(Shown(multi), (std::vector<bool>{false, true}));  // a multi-select keeps its selection
  // With sorting on, "a" is added last but lands at row 0, ahead of "x" and "y". The widget must
  // follow the model's order, not the order of insertion.
  D.Multi->SetSorted(true);
  D.Multi->Add("a");
  EXPECT_EQ(multi->item(0)->text(), Str("a"));
  D.Multi->SetEnabled(false);
  EXPECT_FALSE(multi->isEnabled());
  D.Multi->SetVisible(false);
  // isHidden reports the widget's own state. isVisible would also be false merely because a parent
  // or its tab page is hidden.
  EXPECT_TRUE(multi->isHidden());

  D.Pick->SetItemIndex(2);
  EXPECT_EQ(pick->currentIndex(), 2);
  D.Typed->SetText("other.t");
  // The text matches none of the items, so there is no current index, yet the edit field must
  // still show it.
  EXPECT_EQ(typed->currentIndex(), -1);
  EXPECT_EQ(typed->currentText(), Str("other.t"));
  D.Typed->SetStyle(csDropDownList);
  EXPECT_FALSE(typed->isEditable());

  D.Check->SetChecked(true);
  EXPECT_TRUE(check->isChecked());
  D.Check->SetCaption("&Loose");
  EXPECT_EQ(check->text(), Str("&Loose"));
  D.Ok->SetCaption("&Done");
  EXPECT_EQ(ok->text(), Str("&Done"));
  // The default mark is cleared on one button and set on another, and both widgets are checked, so
  // a mark left behind on OK would be seen.
  D.Ok->SetDefault(false);
  D.Apply->SetDefault(true);
  EXPECT_FALSE(ok->isDefault());
  EXPECT_TRUE(W<QPushButton>("ApplyBtn")->isDefault());
  D.ListLabel->SetCaption("&Items:");
  EXPECT_EQ(label->text(), Str("&Items:"));
  D.Apply->SetEnabled(false);
  EXPECT_FALSE(W<QPushButton>("ApplyBtn")->isEnabled());

  D.Radio->SetItemIndex(2);
  auto radios = radio->findChildren<QRadioButton*>();
  // The checked button is found by searching and compared by caption, so the test does not depend
  // on the order in which Qt returns the children.
  int checked = -1;
  for (int i = 0; i < radios.size(); ++i)
    if (radios[i]->isChecked()) checked = i;
  EXPECT_EQ(radios[checked]->text(), Str("&Delete"));
  // The loop keeps just the last checked button it meets. The count proves that the button for
  // index 0, set in the constructor, was cleared when index 2 was chosen.
  EXPECT_EQ(std::count_if(radios.begin(), radios.end(), [](QRadioButton* r) { return r->isChecked(); }), 1);

  D.Pages->SetActivePageIndex(1);
  EXPECT_EQ(pages->currentIndex(), 1);
  // Page 2 is changed while page 1 is active, so disabling and hiding it does not force a change
  // of page.
  D.Pages->SetPageEnabled(2, false);
  EXPECT_FALSE(pages->isTabEnabled(2));
  D.Pages->SetPageVisible(2, false);
  EXPECT_FALSE(pages->isTabVisible(2));

  D.SetCaption("Probe (edited)");
  EXPECT_EQ(Window->windowTitle(), Str("Probe (edited)"));
  D.SetSize(600, 400);
  EXPECT_EQ(Window->size(), QSize(600, 400));
  D.SetMinSize(640, 420);
  EXPECT_EQ(Window->minimumSize(), QSize(640, 420));
  // 500 by 300 is below the minimum of 640 by 420 set just before. Fixing the size must still pin
  // both limits to 500 by 300, so the fixed size overrides the minimum.
  D.SetSize(500, 300);
  D.SetFixedSize(true);
  EXPECT_EQ(Window->minimumSize(), QSize(500, 300));
  EXPECT_EQ(Window->maximumSize(), QSize(500, 300));
  // Releasing the fixed size removes the upper limit and brings back the model's own minimum of
  // 640 by 420, which therefore has to survive while the size is fixed.
  D.SetFixedSize(false);
  EXPECT_EQ(Window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(Window->minimumSize(), QSize(640, 420));
}

TEST_F(DialogWindowTest, MemoShowsTextAndCaretInCodePoints) {
  auto* memo = W<QPlainTextEdit>("Memo");
  struct Case {
    const char* Text;
    // Model positions count code points of the original text, in which CR and LF are one each.
    Integer SelStart, SelLength;
    const char* Shown;
    int Anchor, Position;  // in the widget's UTF-16 positions
  };
  // "é" is one code point and one UTF-16 unit, U+1F600 one code point and two
  // units; CR LF is two code points shown as one break.
  const Case cases[] = {
      {"SELECT 1", 7, 1, "SELECT 1", 7, 8},
      {"caf\xC3\xA9 x", 4, 0, "caf\xC3\xA9 x", 4, 4},
      {"\xF0\x9F\x98\x80" "ab", 1, 2, "\xF0\x9F\x98\x80" "ab", 2, 4},
      {"a\r\nb", 3, 1, "a\nb", 2, 3},
      {"a\rb", 2, 0, "a\nb", 2, 2},
  };
  // In the third row the caret starts after the one emoji, which is unit 2 in the widget, and two
  // more letters end at 4. In the fourth, position 3 is past "a", CR and LF; the widget has one
  // break there, so it becomes 2, and the selected "b" ends at 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    D.Memo->SetText(c.Text);
    // The text is set first because the start and length are positions within it.
    D.Memo->SetSelStart(c.SelStart);
    D.Memo->SetSelLength(c.SelLength);
    EXPECT_EQ(memo->toPlainText(), Str(c.Shown));
    // The anchor is the start of the selection and the position is its end, so the visible caret
    // sits after the selected text.
    EXPECT_EQ(memo->textCursor().anchor(), c.Anchor);
    EXPECT_EQ(memo->textCursor().position(), c.Position);
  }
  D.Memo->SetReadOnly(true);
  EXPECT_TRUE(memo->isReadOnly());
}

TEST_F(DialogWindowTest, ListClicksSelectAsTheModelSays) {
  auto* multi = W<QListWidget>("Multi");
  struct Step {
    int Row;
    Qt::KeyboardModifiers Mods;
    std::vector<bool> Selected;
    // The item index follows the click even when the click deselects: in the third step Ctrl takes
    // row 1 out of the selection, but row 1 still becomes current.
    Integer ItemIndex;
  };
  // Plain click: only that item; Ctrl: flips one; Shift: from the current one.
  const Step steps[] = {
      {1, {}, {false, true, false, false}, 1},
      {3, Qt::ControlModifier, {false, true, false, true}, 3},
      {1, Qt::ControlModifier, {false, false, false, true}, 1},
      {3, Qt::ShiftModifier, {false, true, true, true}, 3},
      {0, {}, {true, false, false, false}, 0},
  };
  int clicks = 0;
  // The steps build on each other, so their order matters. After rows 1 and 3 are selected and row
  // 1 is flipped off, the Shift click runs from the current row 1 to row 3 and selects 1, 2 and 3.
  // The plain click on row 0 then drops them.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Row);
    ClickItem(multi, s.Row, s.Mods);
    EXPECT_EQ(D.ListClicks, ++clicks);
    // Model and widget are both held against the same expectation, so neither may run ahead of the
    // other.
    EXPECT_EQ(Selected(D.Multi), s.Selected);
    EXPECT_EQ(D.Multi->ItemIndex(), s.ItemIndex);
    EXPECT_EQ(Shown(multi), s.Selected);
  }
  QTest::mouseDClick(multi->viewport(), Qt::LeftButton, {}, multi->visualItemRect(multi->item(2)).center());
  EXPECT_EQ(D.ListDblClicks, 1);
  EXPECT_EQ(D.Multi->ItemIndex(), 2);

  // Keys move the current item through the model; Ctrl+A selects all.
  QTest::keyClick(multi, Qt::Key_Down);
  EXPECT_EQ(D.Multi->ItemIndex(), 3);
  EXPECT_EQ(Selected(D.Multi), (std::vector<bool>{false, false, false, true}));
  // The range runs from row 3, where the last plain move left off, up to row 0, which covers the
  // four rows.
  QTest::keyClick(multi, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(Selected(D.Multi), (std::vector<bool>{true, true, true, true}));
  // Shift+Home left row 0 current, so Down goes to row 1.
  QTest::keyClick(multi, Qt::Key_Down);  // a plain move selects the new current item only
  EXPECT_EQ(D.Multi->ItemIndex(), 1);
  EXPECT_EQ(Selected(D.Multi), (std::vector<bool>{false, true, false, false}));
  QTest::keyClick(multi, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(D.Multi->SelCount(), 4);
  EXPECT_EQ(Shown(multi), (std::vector<bool>{true, true, true, true}));

  // A disabled list takes no click.
  const int before = D.ListClicks;
  // The count was read just before this, because the double-click and the keys above may have
  // moved it since the loop.
  D.Multi->SetEnabled(false);
  ClickItem(multi, 0);
  EXPECT_EQ(D.ListClicks, before);
  EXPECT_EQ(D.Multi->SelCount(), 4);

  // A single-select list moves its one selection.
  auto* single = W<QListWidget>("Single");
  ClickItem(single, 2);
  // In a single-select list Ctrl neither adds nor flips: the selection moves from row 2 to row 0.
  ClickItem(single, 0, Qt::ControlModifier);
  EXPECT_EQ(Selected(D.Single), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(Shown(single), (std::vector<bool>{true, false, false}));
}

TEST_F(DialogWindowTest, ButtonsCheckBoxesCombosAndRadiosCallTheModel) {
  // Apply has no modal result, so its click runs the handler and leaves the dialog open.
  QTest::mouseClick(W<QPushButton>("ApplyBtn"), Qt::LeftButton);
  EXPECT_EQ(D.Applied, 1);
  EXPECT_FALSE(D.Closed());

  auto* check = W<QCheckBox>("Check");
  // The click lands near the left edge, on the box itself, because the middle of a wide check box
  // may lie outside both mark and caption.
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  EXPECT_TRUE(D.Check->Checked());
  EXPECT_EQ(D.Toggled, 1);
  // A handler that takes the change back: the box shows the model, not the click.
  D.RefuseCheck = true;
  // The box is checked at this point. The first click unchecks it, which the handler agrees with;
  // the second would check it, and the handler sets it back. Toggled goes from 1 to 3 and both
  // sides end unchecked.
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  EXPECT_EQ(D.Toggled, 3);
  EXPECT_FALSE(D.Check->Checked());
  EXPECT_FALSE(check->isChecked());

  // A pick from a drop-down list (keys pick as the list does).
  auto* pick = W<QComboBox>("Pick");
  // Nothing is picked at first, so the first Down lands on item 0 and the second on item 1, with
  // one change reported for each.
  QTest::keyClick(pick, Qt::Key_Down);
  EXPECT_EQ(D.Pick->ItemIndex(), 0);
  EXPECT_EQ(D.Pick->Text(), "red");
  QTest::keyClick(pick, Qt::Key_Down);
  EXPECT_EQ(D.Pick->Text(), "green");
  EXPECT_EQ(D.PickChanges, 2);
  EXPECT_EQ(pick->currentIndex(), 1);

  // Typing in an editable combo: one UserType per edit.
  auto* typed = W<QComboBox>("Typed");
  typed->lineEdit()->clear();
  QTest::keyClicks(typed->lineEdit(), "db.t2");
  EXPECT_EQ(D.Typed->Text(), "db.t2");
  // Once the typed text equals an item in full, the model reports that item's index.
  EXPECT_EQ(D.Typed->ItemIndex(), 1);
  // Five characters give five changes, so the clear before them is not reported as typing.
  EXPECT_EQ(D.TypedChanges, 5);

  // The radio group is on the text page, which has to be showing before its buttons can be
  // clicked.
  ShowPage("TextPage");
  auto radios = W<QGroupBox>("Radio")->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 3);
  QRadioButton* insert = nullptr;
  for (auto* r : radios)
    if (r->text() == Str("&Insert")) insert = r;
  ASSERT_NE(insert, nullptr);
  const QPoint onMark(5, insert->height() / 2);  // a radio button takes clicks on its mark and text only
  QTest::mouseClick(insert, Qt::LeftButton, {}, onMark);
  EXPECT_EQ(D.Radio->ItemIndex(), 1);
  EXPECT_EQ(D.RadioClicks, 1);
  // Clicking the checked one again leaves it checked (the model keeps it).
  QTest::mouseClick(insert, Qt::LeftButton, {}, onMark);
  EXPECT_TRUE(insert->isChecked());
  EXPECT_EQ(D.Radio->ItemIndex(), 1);
}

TEST_F(DialogWindowTest, MemoKeysAndMouseAreModelCalls) {
  ShowPage("TextPage");
  auto* memo = W<QPlainTextEdit>("Memo");
  D.Memo->SetText("SELECT");
  D.Memo->SetSelStart(6);
  QTest::keyClicks(memo, " a");
  EXPECT_EQ(D.Memo->Text(), "SELECT a");
  EXPECT_TRUE(D.Memo->Modified());
  // Two typed characters make two changes. The SetText above adds none, so setting text from the
  // program does not run OnChange.
  EXPECT_EQ(D.MemoChanges, 2);
  // Text beyond ASCII arrives whole, in UTF-8, and the caret counts code points.
  QKeyEvent accent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, Str("\xC3\xA9"));
  // The event carries no usable key code, just its text, so the memo has to take the character
  // from there.
  QApplication::sendEvent(memo, &accent);
  EXPECT_EQ(D.Memo->Text(), "SELECT a\xC3\xA9");
  // "SELECT a" is 8 code points and the accented letter is the ninth. Counting UTF-8 bytes would
  // give 10.
  EXPECT_EQ(D.Memo->SelStart(), 9);
  QTest::keyClick(memo, Qt::Key_Left);
  QTest::keyClick(memo, Qt::Key_Left);
  EXPECT_EQ(D.Memo->SelStart(), 7);
  QTest::keyClick(memo, Qt::Key_Right, Qt::ShiftModifier);
  // The selection starts at 7 and covers the "a", so extending to the right leaves the start where
  // it was.
  EXPECT_EQ(D.Memo->SelStart(), 7);
  EXPECT_EQ(D.Memo->SelLength(), 1);
  QTest::keyClick(memo, Qt::Key_Delete);  // the selection
  EXPECT_EQ(D.Memo->Text(), "SELECT \xC3\xA9");
  QTest::keyClick(memo, Qt::Key_Delete);  // the code point after the caret
  EXPECT_EQ(D.Memo->Text(), "SELECT ");
  QTest::keyClick(memo, Qt::Key_Backspace);
  EXPECT_EQ(D.Memo->Text(), "SELECT");
  QTest::keyClick(memo, Qt::Key_Return);
  EXPECT_EQ(D.Memo->Text(), "SELECT\n");
  EXPECT_EQ(memo->toPlainText(), Str("SELECT\n"));

  // A click puts the model's caret where it lands.
  QTextCursor at(memo->document());
  // Position 3 lies between "SEL" and "ECT". The cursor's rectangle is in viewport coordinates,
  // which turns the text position into a point to click.
  at.setPosition(3);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, memo->cursorRect(at).center());
  EXPECT_EQ(D.Memo->SelStart(), 3);
  EXPECT_EQ(D.Memo->SelLength(), 0);

  // Ctrl+A is the dialog's own select-all; nothing typed.
  QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(D.Memo->SelStart(), 0);
  // Six letters and the line break make 7. Qt's selectedText holds the break as one character too,
  // so both lengths agree.
  EXPECT_EQ(D.Memo->SelLength(), 7);
  EXPECT_EQ(memo->textCursor().selectedText().size(), 7);
  EXPECT_EQ(D.Memo->Text(), "SELECT\n");

  // A read-only memo takes no typing.
  D.Memo->SetReadOnly(true);
  // The whole text is still selected from the step before, so a keystroke that got through would
  // replace all of it.
  QTest::keyClicks(memo, "zz");
  EXPECT_EQ(D.Memo->Text(), "SELECT\n");
}

// In the memo a plain Return inserts a line break, so Ctrl+Return is the way to reach the default
// button. Its modal result closes the model, which hides the window, and the window's own result
// takes the same value.
TEST_F(DialogWindowTest, MemoEscapeAndCtrlEnterPressTheDialogsButtons) {
  ShowPage("TextPage");
  QTest::keyClick(W<QPlainTextEdit>("Memo"), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(D.Closed());
  EXPECT_EQ(D.ModalResult(), mrOk);
  EXPECT_FALSE(Window->isVisible());
  EXPECT_EQ(Window->result(), mrOk);
}

// A click or key is a request to the model, and the tab shown follows what the model decided. The
// checks therefore compare the model's active page and the widget's current tab after the
// attempts.
TEST_F(DialogWindowTest, TabsChangeOnlyThroughTheModel) {
  auto* pages = W<QTabWidget>("Pages");
  QTabBar* bar = pages->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(D.Pages->ActivePageIndex(), 1);
  EXPECT_EQ(pages->currentIndex(), 1);
  // OnChanging refuses: the tab stays.
  D.KeepPage = true;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(D.Pages->ActivePageIndex(), 1);
  EXPECT_EQ(pages->currentIndex(), 1);
  // A disabled page is not entered.
  D.KeepPage = false;
  D.Pages->SetPageEnabled(2, false);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
  EXPECT_EQ(D.Pages->ActivePageIndex(), 1);
  EXPECT_EQ(pages->currentIndex(), 1);
  // From page 1 the next page is 2, which is disabled. The key neither enters it nor wraps round
  // to page 0.
  QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(D.Pages->ActivePageIndex(), 1);  // the next page is disabled
  D.Pages->SetPageEnabled(2, true);
  QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(D.Pages->ActivePageIndex(), 2);
  EXPECT_EQ(pages->currentIndex(), 2);
}

TEST_F(DialogWindowTest, PopupMenuPicksNameTheControlItOpenedOn) {
  auto* multi = W<QListWidget>("Multi");
  auto* menu = W<QMenu>("Menu");
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), Str("&Clear All"));
  // Multi names a pop-up menu in its model and asks for the custom signal; Single has none and
  // keeps Qt's default.
  EXPECT_EQ(multi->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(W<QListWidget>("Single")->contextMenuPolicy(), Qt::DefaultContextMenu);
  // The signal is emitted directly in place of a right click. The menu opens without blocking,
  // since the next lines run while it is visible.
  emit multi->customContextMenuRequested(QPoint(5, 5));
  EXPECT_TRUE(menu->isVisible());
  menu->actions()[1]->trigger();
  ASSERT_EQ(D.MenuPicks.size(), 1u);
  EXPECT_EQ(D.MenuPicks[0].first, 1);
  EXPECT_EQ(D.MenuPicks[0].second, D.Multi);
  // Triggering an action from code does not close the menu as a click would, so it is hidden by
  // hand.
  menu->hide();
}

TEST_F(DialogWindowTest, DialogKeysAndTheCloseBoxGoThroughTheModel) {
  struct Case {
    const char* Name;
    std::function<void(TDialogWindow&)> Act;
    bool AllowClose;
    // What the dialog must be after the action. A refused close leaves it open with mrNone, even
    // if a button with a modal result was pressed.
    bool Closed;
    TModalResult Result;
  };
  const Case cases[] = {
      {"Escape", [](TDialogWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, true, true, mrCancel},
      {"Enter", [](TDialogWindow& w) { QTest::keyClick(&w, Qt::Key_Return); }, true, true, mrOk},
      {"close box", [](TDialogWindow& w) { w.close(); }, true, true, mrCancel},
      {"close box refused", [](TDialogWindow& w) { w.close(); }, false, false, mrNone},
      {"OK refused", [](TDialogWindow& w) { QTest::mouseClick(qobject_cast<QPushButton*>(w.WidgetOf("OkBtn")), Qt::LeftButton); },
       false, false, mrNone},
  };
  // The fixture's window goes first, so that the window of the current case is the one to take the
  // keys and clicks.
  Window.reset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh dialog for every case starts CloseQueries at zero and carries no modal result over.
    // It is declared before its window so that it outlives it.
    TProbeDialog d;
    d.AllowClose = c.AllowClose;
    TDialogWindow w(d);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    c.Act(w);
    EXPECT_EQ(d.Closed(), c.Closed);
    EXPECT_EQ(d.ModalResult(), c.Result);
    EXPECT_EQ(w.isVisible(), !c.Closed);
    // One action asks once. Closing the window after the model has agreed must not put the
    // question a second time.
    EXPECT_EQ(d.CloseQueries, 1);
  }
}

// The window needs the models' OnModelChanged for itself. It must call the handlers it found
// there, and put them back when it is destroyed.
TEST(DialogWindowLife, EarlierHandlersRunAndComeBackWhenTheWindowGoes) {
  TProbeDialog d;
  int seen = 0, dialogSeen = 0;
  // Both handlers are set before the window exists, since it can pass calls on just to handlers it
  // finds when it is built.
  d.Memo->OnModelChanged = [&](TControlModel*) { ++seen; };
  d.OnModelChanged = [&](TDialogModel*) { ++dialogSeen; };
  {
    TDialogWindow w(d);
    d.Memo->SetText("a");
    d.SetCaption("b");
    // The count is exactly 1, so building the window reports no change of its own.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(dialogSeen, 1);
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(w.WidgetOf("Memo"))->toPlainText(), QString("a"));
  }
  d.Memo->SetText("c");  // no window left to reach
  d.SetCaption("d");
  // The second change reaches the same handler after the window is gone, which shows that it was
  // restored and not just called through the window.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(dialogSeen, 2);
}

// The services' windowed answers: a modal run shows the window until the
// model closes, a message box answers with the button pressed.
TEST(DialogWindowServices, ShowModalRunsTheWindowAndMessageBoxesAnswer) {
  // The services are declared before the scope that puts them in force, so they still exist when
  // the scope ends.
  TWindowUIServices services;
  TUIServicesScope scope(services);
  TProbeDialog d;
  int boxes = 0;
  // ShowModal does not return until the dialog closes, so the steps are queued first and run from
  // the event loop of the modal run.
  QTimer::singleShot(0, [&] {
    auto* w = dynamic_cast<TDialogWindow*>(QApplication::activeModalWidget());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QString("Probe"));
    // A confirmation from inside the run, answered by its No button.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), QString("Save?"));
      EXPECT_EQ(box->buttons().size(), 3);
      ++boxes;
      box->button(QMessageBox::No)->click();
    });
    // This call blocks as well, which is why the timer that answers it is started beforehand. The
    // timer presses No, the call returns mrNo, and the click on OK then ends the outer run.
    EXPECT_EQ(UIServices().ConfirmYesNoCancel("Save?"), mrNo);
    QTest::mouseClick(qobject_cast<QPushButton*>(w->WidgetOf("OkBtn")), Qt::LeftButton);
  });
  EXPECT_EQ(d.ShowModal(), mrOk);
  EXPECT_EQ(boxes, 1);
  // Both runs are also recorded with their answers, so callers can be checked by the record as
  // well as by the return value.
  ASSERT_EQ(services.CallsOf(ucRunModal).size(), 1u);
  EXPECT_EQ(services.CallsOf(ucRunModal)[0].Result, mrOk);
  ASSERT_EQ(services.CallsOf(ucMessage).size(), 1u);
  EXPECT_EQ(services.CallsOf(ucMessage)[0].Result, mrNo);

  // The wait cursor is the application's while a scope holds it.
  {
    TCursorScope wait(crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  // The scope ended at the brace above, and no override may be left on the application's cursor
  // stack.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
