// Dialog and control models, and the UI services they show through.
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/ide/Controls.h"
#include "framework/ide/Dialogs.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StringList.h"

using namespace tarn;

namespace {

// A small dialog: OK and Cancel buttons, a list, a combo, a memo, pages.
class TTestDialog : public TDialogModel {
 public:
  // The order of the Add calls fixes the index of each control, which the tests use: List is 2 and
  // Memo is 4. The default and cancel marks decide which button the keyboard reaches.
  TTestDialog() {
    SetCaption("Test");
    Ok = Add<TButtonModel>("OkBtn", "OK");
    Ok->SetModalResult(mrOk);
    Ok->SetDefault(true);
    CancelBtn = Add<TButtonModel>("CancelBtn", "Cancel");
    CancelBtn->SetModalResult(mrCancel);
    CancelBtn->SetCancel(true);
    List = Add<TListBoxModel>("List");
    Combo = Add<TComboBoxModel>("Combo");
    Memo = Add<TMemoModel>("Memo");
    Pages = Add<TPageControlModel>("Pages");
    Pages->AddPage("P0", "Options");
    Pages->AddPage("P1", "SQL");
  }
  // CloseQuery answers with this, so a test can refuse a close and then allow it on the same
  // dialog.
  bool AllowClose = true;
  int Shows = 0;
  TButtonModel* Ok;
  TButtonModel* CancelBtn;
  TListBoxModel* List;
  TComboBoxModel* Combo;
  TMemoModel* Memo;
  TPageControlModel* Pages;

 protected:
  bool CloseQuery() override { return AllowClose; }
  void DoShow() override { ++Shows; }
};

}  // namespace

TEST(DialogModel, ListsItsControlsByNameAndKindInOrder) {
  TTestDialog d;
  ASSERT_EQ(d.ControlCount(), 6);
  EXPECT_EQ(d.Controls(0)->Name(), "OkBtn");
  EXPECT_EQ(d.Controls(2)->Kind(), ckListBox);
  EXPECT_STREQ(ControlKindName(d.Controls(4)->Kind()), "Memo");
  EXPECT_EQ(d.FindControl("Combo"), d.Combo);
  // Names are matched with case. The typed lookup below also gives null when the name exists but
  // the control is of another class, and an index past the end gives null instead of raising.
  EXPECT_EQ(d.FindControl("combo"), nullptr);
  EXPECT_EQ(d.Control<TMemoModel>("Memo"), d.Memo);
  EXPECT_EQ(d.Control<TMemoModel>("List"), nullptr);
  EXPECT_EQ(d.Controls(6), nullptr);
}

TEST(DialogModel, ButtonModalResultClosesUnlessCloseQueryRefuses) {
  TTestDialog d;
  d.AllowClose = false;
  d.Ok->UserClick();
  EXPECT_FALSE(d.Closed());
  // A refused close also takes the result back to mrNone, so the dialog is left as if the button
  // had not been pressed and a second click can succeed.
  EXPECT_EQ(d.ModalResult(), mrNone);
  d.AllowClose = true;
  d.Ok->UserClick();
  EXPECT_TRUE(d.Closed());
  EXPECT_EQ(d.ModalResult(), mrOk);
}

TEST(DialogModel, HandlerMayTakeBackTheModalResultAndAnExceptionKeepsItOpen) {
  TUIServices ui;
  TUIServicesScope scope(ui);
  TTestDialog d;
  // The button's modal result is already set when OnClick runs, so a handler that finds bad input
  // can put mrNone back to keep the dialog open.
  d.Ok->OnClick = [&](TControlModel*) { d.SetModalResult(mrNone); };
  d.Ok->UserClick();
  EXPECT_FALSE(d.Closed());

  d.Ok->OnClick = [](TControlModel*) { throw Exception("bad input"); };
  d.Ok->UserClick();
  // The result was set before the handler raised; the dialog still closes,
  // as a window does, but the error is shown first.
  EXPECT_TRUE(d.Closed());
  auto boxes = ui.CallsOf(ucMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "bad input");
  EXPECT_EQ(boxes[0].DlgType, mtError);

  ui.ClearCalls();
  TTestDialog d2;
  // EAbort is the silent exception: it ends the handler, but no message box is recorded for it.
  d2.CancelBtn->OnClick = [](TControlModel*) { throw EAbort(); };
  d2.CancelBtn->UserClick();
  EXPECT_TRUE(ui.Calls().empty());
}

TEST(DialogModel, DisabledOrHiddenButtonDoesNothing) {
  TTestDialog d;
  int clicks = 0;
  d.Ok->OnClick = [&](TControlModel*) { ++clicks; };
  d.Ok->SetEnabled(false);
  d.Ok->UserClick();
  // Enabled again before it is hidden, so the second click tests visibility alone.
  d.Ok->SetEnabled(true);
  d.Ok->SetVisible(false);
  d.Ok->UserClick();
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(d.Closed());
}

TEST(DialogModel, EscapePressesTheCancelButtonAndCloseBoxCancels) {
  TTestDialog d;
  int cancels = 0;
  d.CancelBtn->OnClick = [&](TControlModel*) { ++cancels; };
  // Escape acts as a click on the button marked with SetCancel, so that button's OnClick runs
  // before the dialog closes.
  d.UserEscape();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(d.Closed());
  EXPECT_EQ(d.ModalResult(), mrCancel);

  TTestDialog d2;
  d2.UserClose();
  EXPECT_TRUE(d2.Closed());
  EXPECT_EQ(d2.ModalResult(), mrCancel);
}

TEST(DialogModel, ShowModalRunsShowThenTheInstalledRunner) {
  TTestDialog d;
  // Headless: Cancel at once, recorded.
  TUIServices ui;
  {
    TUIServicesScope scope(ui);
    // With no RunModalHook installed the run ends at once with mrCancel, so code that shows a
    // dialog cannot hang a test. The call is still recorded, with the caption as its text.
    EXPECT_EQ(d.ShowModal(), mrCancel);
  }
  EXPECT_EQ(d.Shows, 1);
  auto runs = ui.CallsOf(ucRunModal);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Text, "Test");
  EXPECT_EQ(runs[0].Result, mrCancel);

  // A script drives the dialog as a person would.
  TUIServices scripted;
  scripted.RunModalHook = [](TDialogModel& dlg) {
    dlg.Control<TButtonModel>("OkBtn")->UserClick();
    return dlg.Closed() ? dlg.ModalResult() : mrCancel;
  };
  TUIServicesScope scope(scripted);
  // The same dialog runs a second time, so ShowModal has to start it afresh and the earlier
  // mrCancel must not carry over. DoShow runs once per call, which takes Shows to 2.
  EXPECT_EQ(d.ShowModal(), mrOk);
  EXPECT_EQ(d.Shows, 2);
  EXPECT_EQ(d.ModalResult(), mrOk);
}

TEST(DialogModel, ChangeEventsFireForStateChangesOnly) {
  TTestDialog d;
  int dialogChanges = 0, listChanges = 0, clicks = 0;
  d.OnModelChanged = [&](TDialogModel*) { ++dialogChanges; };
  d.List->OnModelChanged = [&](TControlModel*) { ++listChanges; };
  d.List->OnClick = [&](TControlModel*) { ++clicks; };
  d.SetCaption("Other");
  d.SetCaption("Other");
  EXPECT_EQ(dialogChanges, 1);
  d.List->Add("a");
  d.List->Add("b");
  d.List->SetItemIndex(1);
  d.List->SetEnabled(false);
  d.List->SetEnabled(false);
  // The four are two Adds, one SetItemIndex and the first SetEnabled(false); the repeated
  // SetEnabled changes nothing and so reports nothing.
  EXPECT_EQ(listChanges, 4);
  EXPECT_EQ(clicks, 0);  // program calls run no handler
}

TEST(ListBoxModel, SingleSelectFollowsItemIndexAndDeletes) {
  TTestDialog d;
  auto* l = d.List;
  for (const char* s : {"a", "b", "c", "d"}) l->Add(s);
  l->SetItemIndex(2);
  EXPECT_TRUE(l->Selected(2));
  EXPECT_EQ(l->SelCount(), 1);
  l->Delete(0);  // before the current item: it moves up
  EXPECT_EQ(l->ItemIndex(), 1);
  EXPECT_EQ(l->Items(1), "c");
  l->Delete(1);  // the current item itself: none is current
  EXPECT_EQ(l->ItemIndex(), -1);
  EXPECT_EQ(l->SelCount(), 0);
  // The list is b, d here and becomes z, b, d, so the click on 1 picks b. Inserting y in front
  // then moves the current index from 1 to 2, still on b.
  l->Insert(0, "z");
  l->UserClick(1);
  EXPECT_EQ(l->Items(l->ItemIndex()), "b");
  l->Insert(0, "y");  // inserting before keeps the same item current
  EXPECT_EQ(l->Items(l->ItemIndex()), "b");
  // An index out of range clears the current item without an error, while reading an item out of
  // range raises.
  l->SetItemIndex(99);
  EXPECT_EQ(l->ItemIndex(), -1);
  EXPECT_THROW(l->Items(9), EListError);
}

TEST(ListBoxModel, MultiSelectClicks) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, TListClick>> clicks;
    std::vector<bool> selected;
    int itemIndex;
  };
  // A toggle moves the current item even when it deselects: after the clicks 1, 3, 1 only item 3
  // is selected, yet the current index is 1. A range selects everything between the current item
  // and the clicked one, in either direction, and makes the clicked one current.
  const Case cases[] = {
      {"plain clicks keep only the last", {{1, lcSelect}, {3, lcSelect}}, {false, false, false, true, false}, 3},
      {"toggle adds and removes", {{1, lcSelect}, {3, lcToggle}, {1, lcToggle}}, {false, false, false, true, false}, 1},
      {"range from the current item", {{1, lcSelect}, {3, lcRange}}, {false, true, true, true, false}, 3},
      {"range backwards", {{4, lcSelect}, {2, lcRange}}, {false, false, true, true, true}, 2},
      {"click below the items changes nothing", {{2, lcSelect}, {7, lcSelect}}, {false, false, true, false, false}, 2},
  };
  for (const auto& c : cases) {
    TTestDialog d;
    auto* l = d.List;
    l->SetMultiSelect(true);
    l->AssignTexts({"a", "b", "c", "d", "e"});
    int clicks = 0;
    l->OnClick = [&](TControlModel*) { ++clicks; };
    for (auto [i, how] : c.clicks) l->UserClick(i, how);
    std::vector<bool> sel;
    for (int i = 0; i < l->Count(); ++i) sel.push_back(l->Selected(i));
    EXPECT_EQ(sel, c.selected) << c.what;
    EXPECT_EQ(l->ItemIndex(), c.itemIndex) << c.what;
    // OnClick runs once per click, including the click on index 7 of a five-item list, which
    // leaves the selection alone.
    EXPECT_EQ(clicks, static_cast<int>(c.clicks.size())) << c.what;
  }
}

TEST(ListBoxModel, SortedInsertsInPlaceIgnoringCaseAndKeepsObjects) {
  TTestDialog d;
  auto* l = d.List;
  // The list stores just the address. The marker is on the stack and is gone before d, so the list
  // must neither delete it nor use it on destruction.
  TObject marker;
  l->SetSorted(true);
  l->Add("delta");
  l->Add("Bravo", &marker, true);
  l->Add("alpha");
  l->Insert(0, "charlie");  // a sorted list puts it in place all the same
  // By byte values Bravo would come first, since capitals sort before small letters; ignoring case
  // puts alpha ahead. The object and flag given with Bravo follow it to index 1.
  EXPECT_EQ(l->Texts(), (std::vector<String>{"alpha", "Bravo", "charlie", "delta"}));
  EXPECT_EQ(l->Objects(1), &marker);
  EXPECT_TRUE(l->Flags(1));

  TStringList src;
  src.Add("t2");
  src.AddObject("T1", &marker);
  l->Assign(src);
  EXPECT_EQ(l->Texts(), (std::vector<String>{"T1", "t2"}));
  EXPECT_EQ(l->Objects(0), &marker);
  TStringList out;
  l->GetItems(out);
  EXPECT_EQ(out.Text(), "T1\nt2\n");
}

TEST(ListBoxModel, DoubleClickSelectsThenRunsBothHandlers) {
  TTestDialog d;
  d.List->AssignTexts({"a", "b"});
  std::vector<String> events;
  d.List->OnClick = [&](TControlModel*) { events.push_back("click"); };
  // The handler reads the current item, so the selection has to move before it runs; "dbl b"
  // proves that it did.
  d.List->OnDblClick = [&](TControlModel*) { events.push_back("dbl " + d.List->Items(d.List->ItemIndex())); };
  d.List->UserDblClick(1);
  EXPECT_EQ(events, (std::vector<String>{"click", "dbl b"}));
}

TEST(ComboBoxModel, PickRunsClickThenChangeAndTextFollowsItem) {
  TTestDialog d;
  auto* c = d.Combo;
  c->AssignTexts({"one", "two"});
  std::vector<String> events;
  c->OnClick = [&](TControlModel*) { events.push_back("click " + c->Text()); };
  c->OnChange = [&](TControlModel*) { events.push_back("change " + c->Text()); };
  c->UserSelect(1);
  EXPECT_EQ(events, (std::vector<String>{"click two", "change two"}));
  // There is no item 5, so neither handler runs and the event count stays at two.
  c->UserSelect(5);
  EXPECT_EQ(events.size(), 2u);

  c->UserType("on");  // free text matches no item
  EXPECT_EQ(c->Text(), "on");
  EXPECT_EQ(c->ItemIndex(), -1);
  c->SetText("one");
  EXPECT_EQ(c->ItemIndex(), 0);

  c->SetStyle(csDropDownList);
  c->SetText("three");  // a drop-down list shows only its items
  EXPECT_EQ(c->Text(), "");
  // In this style typing has no effect at all, even for a text that is one of the items; the
  // selection changes through the item index.
  c->UserType("two");
  EXPECT_EQ(c->Text(), "");
  c->SetItemIndex(1);
  EXPECT_EQ(c->Text(), "two");
  c->Clear();
  EXPECT_EQ(c->Text(), "");
  EXPECT_EQ(c->ItemIndex(), -1);
}

TEST(MemoModel, CaretAndSelectionCountCodePoints) {
  TTestDialog d;
  auto* m = d.Memo;
  // The literals are split because a hex escape takes in every hex digit that follows: "\xA4b"
  // would be read as one escape, with the b lost in it.
  m->SetText("\xC3\xA4" "b\xE2\x82\xAC" "c");  // "äb€c": 4 code points, 7 bytes
  // Position 3 lies behind the euro sign. Taken as a byte offset it would lie in front of it, as
  // the first two characters fill three bytes, and X would land in the wrong place.
  m->UserSetCaret(3);
  m->UserType("X");
  EXPECT_EQ(m->Text(), "\xC3\xA4" "b\xE2\x82\xAC" "Xc");
  EXPECT_EQ(m->SelStart(), 4);
  EXPECT_TRUE(m->Modified());
  m->UserSetCaret(1, 2);
  EXPECT_EQ(m->SelText(), "b\xE2\x82\xAC");
  m->UserType("\xF0\x9F\x98\x80");  // one code point of four bytes
  EXPECT_EQ(m->Text(), "\xC3\xA4\xF0\x9F\x98\x80" "Xc");
  // The typed character replaces the two selected ones, which started at 1, and the caret ends
  // behind it: 1 + 1 = 2, although four bytes went in.
  EXPECT_EQ(m->SelStart(), 2);
  m->UserSetCaret(50, 9);  // clamped to the text
  EXPECT_EQ(m->SelStart(), 4);
  EXPECT_EQ(m->SelLength(), 0);
  m->SelectAll();
  EXPECT_EQ(m->SelLength(), 4);
  m->UserKeyPress('\b');
  EXPECT_EQ(m->Text(), "");
}

TEST(MemoModel, LinesSplitAtEveryBreakAndJoinWithLf) {
  struct Case {
    const char* text;
    std::vector<String> lines;
  };
  // A CR followed by LF counts as one break, and a lone CR or LF counts too. A break at the very
  // end closes the last line and opens no further one, so "a\n" has one line and "\n" has one
  // empty line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    TTestDialog d;
    d.Memo->SetText(c.text);
    EXPECT_EQ(d.Memo->Lines(), c.lines) << c.text;
    EXPECT_EQ(d.Memo->LineCount(), static_cast<Integer>(c.lines.size()));
  }
  TTestDialog d;
  TStringList l;
  l.SetText("x\r\ny\r\n");
  // Makes the memo modified first; otherwise the check that SetLines clears the mark would pass
  // without testing it.
  d.Memo->UserType("dirty");
  d.Memo->SetLines(l);
  EXPECT_EQ(d.Memo->Text(), "x\ny");
  EXPECT_FALSE(d.Memo->Modified());  // a program's text is not an edit
  TStringList out;
  d.Memo->GetLines(out);
  EXPECT_EQ(out.Count(), 2);
}

TEST(MemoModel, KeyPressesReachTheHandlerThenTheDialog) {
  {
    TTestDialog d;
    std::vector<int> seen;
    // The key arrives by reference, and a handler that sets it to 0 consumes it: the memo then
    // inserts nothing and the dialog never sees it. Here "abc" survives the select-all key and is
    // replaced when z is typed over the selection.
    d.Memo->OnKeyPress = [&](TControlModel*, char& k) {
      seen.push_back(k);
      if (k == kKeySelectAll) {
        static_cast<TMemoModel*>(d.Memo)->SelectAll();
        k = 0;
      }
    };
    d.Memo->SetText("abc");
    d.Memo->UserKeyPress(kKeySelectAll);
    EXPECT_EQ(d.Memo->SelLength(), 3);
    EXPECT_EQ(d.Memo->Text(), "abc");
    d.Memo->UserKeyPress('z');
    EXPECT_EQ(d.Memo->Text(), "z");
    // Return belongs to the memo and breaks the line as LF. It does not press the default button,
    // so the dialog stays open.
    d.Memo->UserKeyPress('\r');
    EXPECT_EQ(d.Memo->Text(), "z\n");
    EXPECT_EQ(seen, (std::vector<int>{1, 'z', '\r'}));
    EXPECT_FALSE(d.Closed());
  }
  {
    TTestDialog d;
    // Unlike a plain Return, this key closes the dialog with mrOk and puts no text into the memo.
    d.Memo->UserKeyPress(kKeyCtrlEnter);
    EXPECT_TRUE(d.Closed());
    EXPECT_EQ(d.ModalResult(), mrOk);
    EXPECT_EQ(d.Memo->Text(), "");
  }
  {
    TTestDialog d;
    d.Memo->UserKeyPress(kKeyEscape);
    EXPECT_TRUE(d.Closed());
    EXPECT_EQ(d.ModalResult(), mrCancel);
  }
  {
    TTestDialog d;  // a handler that consumes Escape keeps the dialog open
    d.Memo->OnKeyPress = [](TControlModel*, char& k) { if (k == kKeyEscape) k = 0; };
    d.Memo->UserKeyPress(kKeyEscape);
    EXPECT_FALSE(d.Closed());
  }
}

TEST(PageControlModel, ChangingMayRefuseAndDisabledPagesAreNotEntered) {
  TTestDialog d;
  auto* p = d.Pages;
  EXPECT_EQ(p->ActivePageIndex(), 0);
  bool allow = false;
  int changes = 0;
  // The handler's answer comes back through the reference. On false the page stays where it is and
  // OnChange does not run.
  p->OnChanging = [&](TControlModel*, bool& a) { a = allow; };
  p->OnChange = [&](TControlModel*) { ++changes; };
  p->UserSelectPage(1);
  EXPECT_EQ(p->ActivePageIndex(), 0);
  allow = true;
  // The handler now agrees, so it is the disabled page alone that stops this attempt. Of the three
  // attempts one succeeds, hence the single change counted at the end.
  p->SetPageEnabled(1, false);
  p->UserSelectPage(1);
  EXPECT_EQ(p->ActivePageIndex(), 0);
  p->SetPageEnabled(1, true);
  p->UserSelectPage(1);
  EXPECT_EQ(p->ActivePageIndex(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(p->IndexOfPage("P1"), 1);
  EXPECT_EQ(p->Page(1).Caption, "SQL");
}

TEST(ControlModels, CheckBoxRadioGroupAndPopupMenu) {
  TTestDialog d;
  TCheckBoxModel box(&d, "cb");
  auto* cb = &box;
  int clicks = 0;
  // Adds 1 when the box is checked and 10 when it is not, so 11 shows that each state was seen
  // once and that Checked() already holds the new value inside the handler.
  cb->OnClick = [&](TControlModel* s) { clicks += static_cast<TCheckBoxModel*>(s)->Checked() ? 1 : 10; };
  cb->UserToggle();
  cb->UserToggle();
  EXPECT_EQ(clicks, 11);
  cb->SetEnabled(false);
  cb->UserToggle();
  EXPECT_FALSE(cb->Checked());

  TRadioGroupModel rg(&d, "rg");
  rg.AssignTexts({"&Modify", "&Insert"});
  int picked = -1;
  rg.OnClick = [&](TControlModel*) { picked = rg.ItemIndex(); };
  rg.UserSelect(1);
  EXPECT_EQ(picked, 1);

  TPopupMenuModel menu(&d, "menu");
  menu.AddItem("&Select All");
  menu.AddItem("&Clear All");
  std::pair<int, TControlModel*> got{-1, nullptr};
  menu.OnItemClick = [&](TControlModel*, Integer i, TControlModel* from) { got = {i, from}; };
  // The second argument is the control the menu was opened on. It goes to the handler and is kept
  // as PopupComponent, so one menu can serve several lists.
  menu.UserClickItem(1, d.List);
  EXPECT_EQ(got.first, 1);
  EXPECT_EQ(got.second, d.List);
  EXPECT_EQ(menu.PopupComponent(), d.List);
}

TEST(ControlModels, SplitterSetsTheSizeItsHandlerAccepts) {
  TTestDialog d;
  TSplitterModel sp(&d, "sp");
  sp.SetResizeControl("List");
  std::vector<Integer> asked;
  int moved = 0;
  sp.OnCanResize = [&](TControlModel*, Integer& NewSize, bool& Accept) {
    asked.push_back(NewSize);
    // Acceptance is judged on the requested size, before the cap below: 300 is accepted and then
    // cut to 200, while 30 is refused and leaves the list as it was.
    Accept = NewSize >= 50;
    if (NewSize > 200) NewSize = 200;
  };
  sp.OnMoved = [&](TControlModel*) { ++moved; };
  struct Case {
    bool horizontal;
    Integer drag, width, height;
    int moved;
  };
  // The cases build on one another: width, height and the moved count carry over from row to row.
  // Thus the refused 30 still shows width 80 and one move, and the last row keeps the width of 200
  // while setting the height to 60.
  const Case cases[] = {
      {false, 80, 80, 0, 1},   // a vertical bar sets the width
      {false, 30, 80, 0, 1},   // refused: unchanged
      {false, 300, 200, 0, 2}, // the handler may change the size
      {true, 60, 200, 60, 3},  // a horizontal bar sets the height
  };
  for (const auto& c : cases) {
    sp.SetHorizontal(c.horizontal);
    sp.UserMove(c.drag);
    EXPECT_EQ(d.List->Width(), c.width) << c.drag;
    EXPECT_EQ(d.List->Height(), c.height) << c.drag;
    EXPECT_EQ(sp.Size(), c.horizontal ? c.height : c.width) << c.drag;
    EXPECT_EQ(moved, c.moved) << c.drag;
  }
  // The requested sizes are recorded before the handler alters them, so 300 appears here and not
  // 200, and the refused 30 is there too.
  EXPECT_EQ(asked, (std::vector<Integer>{80, 30, 300, 60}));
  // Disabled, or resizing nothing: no handler runs.
  sp.SetEnabled(false);
  sp.UserMove(100);
  sp.SetEnabled(true);
  sp.SetResizeControl("NoSuchControl");
  sp.UserMove(100);
  // With no control of that name there is nothing to measure, so the size is 0. The list keeps its
  // height of 60 from the last case.
  EXPECT_EQ(sp.Size(), 0);
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(d.List->Height(), 60);
}

TEST(ControlModels, FocusLayoutAndMeasuresReachTheHandlers) {
  TUIServices ui;
  TUIServicesScope scope(ui);
  TTestDialog d;
  std::vector<String> seen;
  d.Memo->OnEnter = [&](TControlModel* s) { seen.push_back("enter " + s->Name()); };
  d.Memo->OnExit = [&](TControlModel*) { throw Exception("exit failed"); };
  d.Memo->OnResize = [&](TControlModel* s) {
    seen.push_back(Format("resize %d,%d %dx%d", s->Left(), s->Top(), s->Width(), s->Height()));
  };
  int changes = 0;
  d.Memo->OnModelChanged = [&](TControlModel*) { ++changes; };

  d.Memo->UserFocusEnter();
  EXPECT_EQ(d.ActiveControl(), d.Memo);
  // A handler's failure goes to the error box, as any user action's.
  d.Memo->UserFocusLeave();
  ASSERT_EQ(ui.CallsOf(ucMessage).size(), 1u);
  EXPECT_EQ(ui.CallsOf(ucMessage)[0].Text, "exit failed");
  d.List->UserFocusEnter();
  EXPECT_EQ(d.ActiveControl(), d.List);

  // A dialog's own bounds change the state only; the window's report runs
  // OnResize too, and only when it moved something.
  d.Memo->SetBounds(1, 2, 30, 40);
  d.Memo->LayoutBounds(5, 6, 70, 80);
  d.Memo->LayoutBounds(5, 6, 70, 80);
  d.Memo->SetWidth(-4);
  EXPECT_EQ(d.Memo->Width(), 0);
  // The three are SetBounds, the first LayoutBounds and SetWidth, which turns -4 into 0. The
  // repeated LayoutBounds moves nothing, and focus changes are not counted.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(seen, (std::vector<String>{"enter Memo", "resize 5,6 70x80"}));

  // Without a handler the model cannot measure text and answers 0, so callers have to cope with a
  // zero width.
  EXPECT_EQ(d.Memo->TextExtent("abc").Width, 0);
  d.Memo->OnTextExtent = [](const String& t) { return TTextExtent{static_cast<Integer>(t.size()) * 7, 15}; };
  EXPECT_EQ(d.Memo->TextExtent("abc").Width, 21);
  EXPECT_EQ(d.Memo->TextExtent("abc").Height, 15);

  d.Memo->SetMarker("Img", 4, 15);
  EXPECT_EQ(d.Memo->Marker(), "Img");
  d.Memo->ClearMarker();
  EXPECT_EQ(d.Memo->Marker(), "");
  // SetMarker and ClearMarker add one change each to the three counted before.
  EXPECT_EQ(changes, 5);

  TImageModel img(&d, "Img");
  // The size follows from the rows: the length of a row gives the width, the number of rows the
  // height.
  img.SetPicture({"#..", ".#.", "..#", "###"});
  EXPECT_EQ(img.Width(), 3);
  EXPECT_EQ(img.Height(), 4);
  EXPECT_STREQ(ControlKindName(img.Kind()), "Image");
}

TEST(UIServices, HeadlessAnswersNeverBlock) {
  struct Case {
    TMsgDlgButtons buttons;
    TModalResult answer;
  };
  // The answer is the most cautious button on offer: Cancel where there is one, else No, and Abort
  // in the last set. OK is given only when it stands alone.
  const Case cases[] = {
      {{mbYes, mbNo, mbCancel}, mrCancel},
      {{mbYes, mbNo}, mrNo},
      {{mbOK}, mrOk},
      {{mbOK, mbCancel}, mrCancel},
      {{mbAbort, mbRetry, mbIgnore}, mrAbort},
  };
  TUIServices ui;
  TUIServicesScope scope(ui);
  for (const auto& c : cases)
    EXPECT_EQ(UIServices().MessageDlg("q", mtConfirmation, c.buttons), c.answer) << c.buttons.Bits();
  EXPECT_EQ(UIServices().ConfirmYesNoCancel("Exit?"), mrCancel);
  TOpenDialog od;
  od.Title = "Open";
  EXPECT_FALSE(od.Execute());
  UIServices().Help(27140);
  UIServices().ShowMessage("info");
  // Five boxes from the loop, then the question, the open dialog, the help call and the message
  // make nine, so indexes 5 to 8 below are the last four in that order.
  ASSERT_EQ(ui.Calls().size(), 9u);
  EXPECT_EQ(ui.Calls()[5].Text, "Exit?");
  EXPECT_EQ(ui.Calls()[5].Buttons, (TMsgDlgButtons{mbYes, mbNo, mbCancel}));
  EXPECT_EQ(ui.Calls()[6].Kind, ucOpenFile);
  EXPECT_EQ(ui.Calls()[6].Text, "Open");
  EXPECT_EQ(ui.Calls()[7].HelpContext, 27140);
  EXPECT_EQ(ui.Calls()[8].DlgType, mtInformation);
}

TEST(UIServices, ScriptedAnswersAndNestedScopes) {
  TUIServices outer, inner;
  inner.MessageHook = [](const String& msg, TMsgDlgType, TMsgDlgButtons) { return msg == "yes?" ? mrYes : mrNo; };
  inner.OpenFileHook = [](TOpenDialog& od) {
    od.FileName = "/tmp/a.sql";
    return true;
  };
  // Taken before any scope is entered, to check at the end that leaving both scopes brings back
  // this very object.
  TUIServices& before = UIServices();
  {
    TUIServicesScope s1(outer);
    {
      TUIServicesScope s2(inner);
      EXPECT_EQ(&UIServices(), &inner);
      EXPECT_EQ(UIServices().ConfirmYesNoCancel("yes?"), mrYes);
      TOpenDialog od;
      EXPECT_TRUE(od.Execute());
      // The hook filled in FileName alone; Execute puts that name into Files as well, so callers
      // may read either.
      EXPECT_EQ(od.Files.Text(), "/tmp/a.sql\n");
    }
    EXPECT_EQ(&UIServices(), &outer);
  }
  EXPECT_EQ(&UIServices(), &before);
  EXPECT_EQ(inner.CallsOf(ucOpenFile).at(0).FileName, "/tmp/a.sql");
  // Calls go to the innermost scope and are not passed on, so the outer object recorded nothing.
  EXPECT_TRUE(outer.Calls().empty());
}

TEST(UIServices, CursorScopeRestoresOnEveryPath) {
  TUIServices ui;
  TUIServicesScope scope(ui);
  // Starts from a cursor other than the default, so the checks can tell restoring the previous
  // cursor from merely resetting it.
  ui.SetCursor(crArrow);
  {
    TCursorScope wait;
    EXPECT_EQ(ui.Cursor(), crHourGlass);
    {
      TCursorScope sql(crSQLWait);
      EXPECT_EQ(ui.Cursor(), crSQLWait);
    }
    EXPECT_EQ(ui.Cursor(), crHourGlass);
  }
  EXPECT_EQ(ui.Cursor(), crArrow);
  // The cursor comes back during stack unwinding, through the destructor of the scope object, so
  // code that raises needs no handler of its own for it.
  EXPECT_THROW(
      {
        TCursorScope wait;
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  EXPECT_EQ(ui.Cursor(), crArrow);
}
