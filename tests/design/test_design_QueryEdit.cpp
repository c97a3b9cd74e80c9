// The SQL editor: lists from the callbacks, names put at the caret, the
// caller's text on OK and Cancel.
#include <gtest/gtest.h>

#include "design/TarnQueryEdit.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/StrUtils.h"

using namespace tarn;

namespace {

// A form as EditSQL makes it, shown and waiting for the user.
struct ShownForm {
  // The order matters: the memo is created first, then the callbacks and default table are set,
  // and BeginModal comes last, because opening the form already fills the lists through them. An
  // empty function stands for a caller without callbacks.
  explicit ShownForm(const String& Text, TGetFieldNamesProc F = {}, TGetTableNamesProc T = {},
                     const String& Default = String()) {
    Form.CreateSimpleMemo(Text);
    Form.GetFieldNames = std::move(F);
    Form.GetTableNames = std::move(T);
    Form.DefaultTableName = Default;
    // The scope ends with the constructor, so a test that needs the services afterwards has to
    // open its own scope on Ui, as the help test does.
    TUIServicesScope scope(Ui);
    Form.BeginModal();
  }
  // Declared before Form so that it is constructed first and destroyed last.
  TUIServices Ui;
  TSQLEditForm Form;
};

// The names are captured by value, so the callback can outlive the vector passed in. The system
// flag is ignored, and the list is cleared before it is filled.
TGetTableNamesProc Tables(std::vector<String> Names) {
  return [Names](TStrings* L, bool) {
    L->Clear();
    for (const auto& n : Names) L->Add(n);
  };
}

}  // namespace

TEST(SQLEditor, DialogTextsAndSize) {
  ShownForm s("");
  const TSQLEditForm& f = s.Form;
  EXPECT_EQ(f.Caption(), "SQL Editor");
  EXPECT_EQ(f.Width(), 750);
  EXPECT_EQ(f.Height(), 447);
  EXPECT_EQ(f.MinWidth(), 300);
  EXPECT_EQ(f.MinHeight(), 200);
  EXPECT_EQ(f.HelpContext(), 27271);
  EXPECT_EQ(f.TablesLabel->Caption(), "&Tables:");
  EXPECT_EQ(f.SQLLabel->Caption(), "&SQL:");
  EXPECT_EQ(f.FieldsLabel->Caption(), "&Fields:");
  EXPECT_EQ(f.OkButton->Caption(), "&OK");
  EXPECT_EQ(f.CancelButton->Caption(), "Cancel");
  EXPECT_EQ(f.HelpButton->Caption(), "&Help");
  EXPECT_EQ(f.chbSystemObjects->Caption(), "Sho&w system tables and fields");
  EXPECT_EQ(f.AddTableButton->Caption(), "Add T&able to SQL");
  EXPECT_EQ(f.AddFieldButton->Caption(), "Add F&ield to SQL");
  // The lookup by name must succeed before the next line goes through the pointer, hence ASSERT
  // and not EXPECT.
  ASSERT_NE(f.FindControl("mmSQL"), nullptr);
  EXPECT_EQ(f.FindControl("mmSQL")->Kind(), ckMemo);
  EXPECT_TRUE(f.FieldList->MultiSelect());
  EXPECT_TRUE(f.TableList->Sorted());
}

TEST(SQLEditor, TablesFromTheCallbackSortedWithTheDefaultChosenCaseSensitively) {
  std::vector<String> asked;
  auto fields = [&](const String& T, TStrings* L, bool) {
    asked.push_back(T);
    L->Add(T + "_id");
    L->Add(T + "_name");
  };
  struct Case {
    const char* defaultTable;
    const char* chosen;
  };
  // The default is matched exactly: "Orders" picks the capitalised table although "orders" sorts
  // ahead of it. "ORDERS" and the empty name match nothing, so the first table in sorted order is
  // chosen.
  const Case cases[] = {{"orders", "orders"}, {"Orders", "Orders"}, {"ORDERS", "orders"}, {"", "orders"}};
  for (const auto& c : cases) {
    asked.clear();
    ShownForm s("", fields, Tables({"zeta", "orders", "Orders"}), c.defaultTable);
    auto& f = s.Form;
    // Sorting ignores case, since a plain byte order would put "Orders" before "orders".
    EXPECT_EQ(f.TableList->Texts(), (std::vector<String>{"orders", "Orders", "zeta"}));
    ASSERT_GE(f.TableList->ItemIndex(), 0) << c.defaultTable;
    EXPECT_EQ(f.TableList->Items(f.TableList->ItemIndex()), c.chosen) << c.defaultTable;
    ASSERT_FALSE(asked.empty());
    // Only the last request is checked, so opening may ask for fields more than once as long as it
    // ends with the chosen table.
    EXPECT_EQ(asked.back(), c.chosen);
    // The leading "*" is put there by the form; the callback adds just the two names.
    EXPECT_EQ(f.FieldList->Texts(), (std::vector<String>{"*", String(c.chosen) + "_id", String(c.chosen) + "_name"}));
  }
}

TEST(SQLEditor, ClickingATableListsItsFieldsAndTheCheckBoxAsksForSystemObjects) {
  std::vector<bool> systemSeen;
  // Unlike Tables, this callback adds without clearing, so the count of 3 after the toggle shows
  // that the names of the first listing were not kept beside the new ones.
  auto tables = [&](TStrings* L, bool System) {
    systemSeen.push_back(System);
    L->Add("b_table");
    L->Add("a_table");
    if (System) L->Add("mysql.user");
  };
  auto fields = [](const String& T, TStrings* L, bool) { L->Add(T.substr(0, 1) + "1"); };
  ShownForm s("", fields, tables);
  auto& f = s.Form;
  EXPECT_EQ(f.TableList->Texts(), (std::vector<String>{"a_table", "b_table"}));
  EXPECT_EQ(f.FieldList->Texts(), (std::vector<String>{"*", "a1"}));
  // Index 1 counts in sorted order, so it is b_table although the callback added that one first.
  f.TableList->UserClick(1);
  EXPECT_EQ(f.FieldList->Texts(), (std::vector<String>{"*", "b1"}));
  f.chbSystemObjects->UserToggle();
  // One request came from opening and one from the check box; clicking a table asks for fields
  // alone.
  EXPECT_EQ(systemSeen, (std::vector<bool>{false, true}));
  EXPECT_EQ(f.TableList->Count(), 3);
  EXPECT_EQ(f.FieldList->Items(0), "*");
  EXPECT_EQ(f.FieldList->Count(), 2);  // listed again, not added to
}

TEST(SQLEditor, WithoutCallbacksTheListsStayEmptyAndTheTextIsStillEdited) {
  ShownForm s("SELECT 1");
  auto& f = s.Form;
  EXPECT_EQ(f.TableList->Count(), 0);
  EXPECT_EQ(f.FieldList->Count(), 0);
  // With nothing listed there is nothing to insert, so neither button may touch the text, not even
  // to add the "SELECT" opening an empty memo would get.
  f.AddTableButton->UserClick();
  f.AddFieldButton->UserClick();
  EXPECT_EQ(f.mmSQL->Text(), "SELECT 1");
  f.mmSQL->UserSetCaret(8);
  f.mmSQL->UserType(" + 1");
  EXPECT_EQ(f.mmSQL->Text(), "SELECT 1 + 1");
}

TEST(SQLEditor, AddButtonsPutNamesAtTheCaretWithTheirSeparators) {
  struct Case {
    const char* what;
    String text;
    // Carets count code points, before and after the insertion. In the case with the two-byte
    // letter, caret 8 is byte 9, and inserting ", b" moves it by 3 to 11.
    Integer caret;
    bool addTable;              // else the selected fields
    std::vector<Integer> fields;  // indexes in {"*", "a", "b"}
    String result;
    Integer caretAfter;
  };
  // An empty memo gets a whole statement opening: "SELECT * FROM " is 14 long and t1 ends at 16.
  // Otherwise a table gets a blank in front unless it follows one or stands at the start, so
  // "SELECT * FROM" gives 13 + 1 + 2 = 16. A field gets ", " after a name, but just a blank after
  // a comma and nothing after a parenthesis.
  const Case cases[] = {
      {"table on an empty memo", "", 0, true, {}, "SELECT * FROM t1", 16},
      {"table after text", "SELECT * FROM", 13, true, {}, "SELECT * FROM t1", 16},
      {"table after a blank, trailing breaks trimmed", "SELECT * FROM \n\n", 14, true, {}, "SELECT * FROM t1", 16},
      {"two fields on an empty memo", "", 0, false, {1, 2}, "SELECT a, b", 11},
      {"star on an empty memo", "", 0, false, {0}, "SELECT *", 8},
      {"star is never given a comma", "SELECT a", 8, false, {0}, "SELECT a *", 10},
      {"field after a parenthesis", "SELECT COUNT(", 13, false, {1}, "SELECT COUNT(a", 14},
      {"field after a comma", "SELECT x,", 9, false, {2}, "SELECT x, b", 11},
      {"field in the middle, caret in code points", "SELECT \xC3\xA4 FROM t", 8, false, {2},
       "SELECT \xC3\xA4, b FROM t", 11},
      {"table at the start", "x", 0, true, {}, "t1x", 2},
  };
  for (const auto& c : cases) {
    auto fields = [](const String&, TStrings* L, bool) {
      L->Add("a");
      L->Add("b");
    };
    ShownForm s(c.text, fields, Tables({"t1"}));
    auto& f = s.Form;
    f.mmSQL->UserSetCaret(c.caret);
    if (c.addTable) {
      f.AddTableButton->UserClick();
    } else {
      // Toggling adds a row without dropping the others, so {1, 2} reaches the button as one
      // selection and is inserted as "a, b".
      for (Integer i : c.fields) f.FieldList->UserClick(i, lcToggle);
      f.AddFieldButton->UserClick();
    }
    EXPECT_EQ(f.mmSQL->Text(), c.result) << c.what;
    EXPECT_EQ(f.mmSQL->SelStart(), c.caretAfter) << c.what;
    // Adding a name must leave the dialog open for further editing.
    EXPECT_FALSE(f.Closed()) << c.what;
  }
}

TEST(SQLEditor, DoubleClicksAddAndATextWithItsOwnBlankTakesNoSeparator) {
  auto fields = [](const String&, TStrings* L, bool) { L->Add("a"); };
  ShownForm s("", fields, Tables({"t1"}));
  auto& f = s.Form;
  f.TableList->UserDblClick(0);
  EXPECT_EQ(f.mmSQL->Text(), "SELECT * FROM t1");
  f.InsertText(" WHERE", false);
  f.mmSQL->UserType(" ");  // after a blank a field takes no comma
  // Row 0 is "*", so row 1 is the field a.
  f.FieldList->UserDblClick(1);
  EXPECT_EQ(f.mmSQL->Text(), "SELECT * FROM t1 WHERE a");
  // Inserted blanks at the end are trimmed and the caret kept inside the text.
  f.InsertText(" = 1   ", false);
  EXPECT_EQ(f.mmSQL->Text(), "SELECT * FROM t1 WHERE a = 1");
  // The text was 24 long and the insertion 7, which would put the caret at 31. Three trailing
  // blanks are trimmed away, so it is held at 28, the new end.
  EXPECT_EQ(f.mmSQL->SelStart(), 28);
}

TEST(SQLEditor, MemoKeysSelectAllAndPressOk) {
  ShownForm s("SELECT 1");
  auto& f = s.Form;
  f.mmSQL->UserKeyPress(kKeySelectAll);
  EXPECT_EQ(f.mmSQL->SelLength(), 8);
  EXPECT_EQ(f.mmSQL->Text(), "SELECT 1");
  // The key closes the form as OK does and must not leave a line break in the memo.
  f.mmSQL->UserKeyPress(kKeyCtrlEnter);
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(f.ModalResult(), mrOk);
  EXPECT_EQ(f.mmSQL->Text(), "SELECT 1");
}

TEST(SQLEditor, EditSqlGivesTheTrimmedTextOnOkAndLeavesItOnCancel) {
  TUIServices ui;
  TUIServicesScope scope(ui);
  // The hook plays the user while EditSQL runs the dialog, and what it returns is the modal result
  // EditSQL acts on.
  ui.RunModalHook = [](TDialogModel& d) {
    auto* memo = d.Control<TMemoModel>("mmSQL");
    // size() counts bytes while the caret counts code points; the two agree here because the text
    // is plain ASCII.
    memo->UserSetCaret(static_cast<Integer>(memo->Text().size()));
    memo->UserType(" WHERE id = 1 \n\n  ");
    d.Control<TButtonModel>("OkButton")->UserClick();
    return d.ModalResult();
  };
  String sql = "SELECT * FROM t";
  EXPECT_TRUE(EditSQL(sql, "t", nullptr, nullptr));
  EXPECT_EQ(sql, "SELECT * FROM t WHERE id = 1");

  TStringList lines;
  lines.Add("SELECT *");
  lines.Add("FROM t");
  EXPECT_TRUE(EditSQL(&lines, "", nullptr, nullptr));
  // The typed text follows "FROM t" directly, so the memo did not start with the list's closing
  // line break. The break at the end here is the one TStringList puts after each line, not a
  // remnant of the typed ones.
  EXPECT_EQ(lines.Text(), "SELECT *\nFROM t WHERE id = 1\n");

  ui.RunModalHook = [](TDialogModel& d) {
    d.Control<TMemoModel>("mmSQL")->UserType("garbage");
    d.Control<TButtonModel>("CancelButton")->UserClick();
    return d.ModalResult();
  };
  String kept = "SELECT 2";
  EXPECT_FALSE(EditSQL(kept, "", nullptr, nullptr));
  EXPECT_EQ(kept, "SELECT 2");
  EXPECT_FALSE(EditSQL(&lines, "", nullptr, nullptr));
  EXPECT_EQ(lines.Count(), 2);

  // Headless: the run answers Cancel and nothing changes.
  TUIServices headless;
  // This scope nests inside the first, so the services without a hook are the ones in force for
  // the call below.
  TUIServicesScope scope2(headless);
  EXPECT_FALSE(EditSQL(kept, "", nullptr, nullptr));
  EXPECT_EQ(kept, "SELECT 2");
}

namespace {
// A window's measure in a fixed-pitch font: 7 pixels a code point, lines 15 high.
TTextExtent FixedPitch(const String& Text) { return {7 * static_cast<Integer>(Utf8Length(Text)), 15}; }
}  // namespace

TEST(SQLEditor, CaretMarkerStandsBelowTheCaretsLineWhileTheFocusIsAway) {
  ShownForm s("", [](const String&, TStrings* L, bool) { L->Add("id"); }, Tables({"t1"}));
  auto& f = s.Form;
  f.mmSQL->OnTextExtent = FixedPitch;
  ASSERT_NE(f.CaretImage, nullptr);
  EXPECT_FALSE(f.CaretImage->Visible());
  EXPECT_EQ(f.CaretImage->Width(), 10);
  EXPECT_EQ(f.CaretImage->Height(), 6);

  // Where the marker stands for a caret: the width of its line's text before
  // it less 3, and below its line.
  struct Case {
    const char* what;
    String text;
    Integer caret;
    Integer x, y;
  };
  // Only the caret's own line counts for x. In "SELECT *\nFROM t" the second line starts at 9, so
  // caret 14 has 5 code points before it: 7 * 5 - 3 = 32, with y at two lines of 15. In the CR LF
  // case the caret still counts both characters of the break, though it is one line. At the start
  // of the text x goes negative and is not clamped.
  const Case cases[] = {
      {"first line", "SELECT *", 8, 7 * 8 - 3, 15},
      {"start of the text", "SELECT *", 0, -3, 15},
      {"second line", "SELECT *\nFROM t", 14, 7 * 5 - 3, 30},
      {"CR LF is one break, CR another", "a\r\nb\rcd", 6, 7 * 1 - 3, 45},
      {"code points, not bytes", "x\n\xC3\xA4\xC3\xB6 = 1", 4, 7 * 2 - 3, 30},
  };
  for (const auto& c : cases) {
    f.mmSQL->SetText(c.text);
    // One form serves all cases, so the memo takes the focus first and the marker must be gone
    // before the caret moves.
    f.mmSQL->UserFocusEnter();
    f.mmSQL->UserSetCaret(c.caret);
    EXPECT_EQ(f.mmSQL->Marker(), "") << c.what;
    // Leaving the memo, to any control, draws it; entering again takes it away.
    f.mmSQL->UserFocusLeave();
    f.TableList->UserFocusEnter();
    EXPECT_EQ(f.mmSQL->Marker(), "CaretImage") << c.what;
    EXPECT_EQ(f.mmSQL->MarkerX(), c.x) << c.what;
    EXPECT_EQ(f.mmSQL->MarkerY(), c.y) << c.what;
    f.mmSQL->UserFocusEnter();
    EXPECT_EQ(f.mmSQL->Marker(), "") << c.what;
  }

  // Every insertion draws it behind the inserted name, the focus where it is.
  f.mmSQL->SetText("");
  f.mmSQL->UserFocusLeave();
  f.AddTableButton->UserFocusEnter();
  f.AddTableButton->UserClick();
  EXPECT_EQ(f.mmSQL->Text(), "SELECT * FROM t1");
  EXPECT_EQ(f.mmSQL->Marker(), "CaretImage");
  EXPECT_EQ(f.mmSQL->MarkerX(), 7 * 16 - 3);
  f.mmSQL->UserFocusEnter();
  f.mmSQL->UserType("\nWHERE ");
  f.mmSQL->UserFocusLeave();
  f.FieldList->UserFocusEnter();
  f.FieldList->UserDblClick(1);
  EXPECT_EQ(f.mmSQL->Text(), "SELECT * FROM t1\nWHERE id");
  // The typed break starts a second line, and "WHERE id" is 8 code points long, so the first line
  // adds nothing to x.
  EXPECT_EQ(f.mmSQL->MarkerX(), 7 * 8 - 3);
  EXPECT_EQ(f.mmSQL->MarkerY(), 30);
}

TEST(SQLEditor, SplittersAcceptOnlySizesThatLeaveEveryPaneUsable) {
  ShownForm s("");
  auto& f = s.Form;
  EXPECT_EQ(f.LeftPanel->Width(), 129);
  EXPECT_TRUE(f.TablesSplitter->Horizontal());
  EXPECT_EQ(f.TablesSplitter->ResizeControl(), "TableList");
  EXPECT_EQ(f.TablesSplitter->Parent(), "LeftPanel");
  EXPECT_FALSE(f.PanelSplitter->Horizontal());
  EXPECT_EQ(f.PanelSplitter->ResizeControl(), "LeftPanel");
  // Where a window's layout put the panels: the left one 300 high.
  f.TopPanel->LayoutBounds(9, 9, 732, 20);
  // The limits of the table splitter are taken from this height, so the layout must be set before
  // any move: 300 - 65 = 235 is the first size refused.
  f.LeftPanel->LayoutBounds(9, 33, 129, 300);
  f.TableList->LayoutBounds(0, 0, 129, 120);

  struct Case {
    TSplitterModel* splitter;
    Integer size;
    bool accepted;
  };
  const Case cases[] = {
      // The table list: above 44, below the left panel's height less 65.
      {f.TablesSplitter, 44, false}, {f.TablesSplitter, 45, true},
      {f.TablesSplitter, 234, true}, {f.TablesSplitter, 235, false},
      // The left panel: at least 101, below the client width (750) less 100.
      {f.PanelSplitter, 100, false}, {f.PanelSplitter, 101, true},
      {f.PanelSplitter, 649, true},  {f.PanelSplitter, 650, false},
  };
  for (const auto& c : cases) {
    // The moves build on each other, so a refused one is compared with the size left by the case
    // before it.
    const Integer before = c.splitter->Size();
    c.splitter->UserMove(c.size);
    EXPECT_EQ(c.splitter->Size(), c.accepted ? c.size : before) << c.splitter->Name() << " " << c.size;
  }
  // The last accepted sizes remain, and they have reached the controls that the splitters resize.
  EXPECT_EQ(f.TableList->Height(), 234);
  EXPECT_EQ(f.LeftPanel->Width(), 649);

  // The SQL label follows the SQL text's left edge, in its own panel's terms,
  // wherever the window puts the text.
  f.mmSQL->LayoutBounds(664, 33, 77, 300);
  // The memo's left edge is 664 and the label's panel starts at 9, which leaves 655.
  EXPECT_EQ(f.SQLLabel->Left(), 655);
  f.PanelSplitter->UserMove(200);
  f.mmSQL->LayoutBounds(215, 33, 526, 300);
  EXPECT_EQ(f.SQLLabel->Left(), 206);
}

TEST(SQLEditor, HelpButtonShowsTheFormsHelp) {
  ShownForm s("");
  // The scope ShownForm opened has ended, so the help call needs the same services put in force
  // again.
  TUIServicesScope scope(s.Ui);
  s.Form.HelpButton->UserClick();
  auto help = s.Ui.CallsOf(ucHelp);
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].HelpContext, 27271);
}

TEST(SQLEditor, DefaultReqQuoteChar) {
  struct Case {
    const char* name;
    bool needs;
  };
  // Only lower-case ASCII letters, digits and the underscore pass unquoted, and a name of digits
  // alone passes too. The empty name, capitals, blanks, other signs and bytes beyond ASCII need
  // quotes.
  const Case cases[] = {
      {"", true},         {"orders", false}, {"order_2", false}, {"_", false},  {"123", false},
      {"Orders", true},   {"my table", true}, {"price$", true},  {"a-b", true}, {"\xC3\xA4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultReqQuoteChar(c.name), c.needs) << c.name;
}
