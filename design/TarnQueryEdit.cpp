/*
 * Runs a modal dialog for editing one SQL text and returns the result through two EditSQL
 * functions. The text goes into the memo and the callbacks are set before the dialog is shown;
 * showing it fills the table list, and a chosen table fills the field list. Buttons and double
 * clicks pass names to InsertText, which rewrites the memo, moves the caret and redraws the
 * marker. Caret positions count code points while strings are cut by bytes, so they are converted
 * before a cut.
 */
#include "design/TarnQueryEdit.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {
// Trailing blanks and line breaks, not other characters.
String TrimTrailingBreaks(const String& S) {
  // Works bytewise, since blanks and line breaks never occur inside a UTF-8 sequence. "SELECT 1
  // \r\n" becomes "SELECT 1"; a tab stops the trimming, and a text of blanks only becomes empty.
  size_t n = S.size();
  while (n > 0 && (S[n - 1] == ' ' || S[n - 1] == '\r' || S[n - 1] == '\n')) --n;
  return S.substr(0, n);
}

// The break goes between lines only, so two lines "a" and "b" give "a\nb" without a final break,
// and an empty list gives an empty text.
String JoinLines(const TStrings& L) {
  String t;
  for (Integer i = 0; i < L.Count(); ++i) {
    if (i > 0) t += '\n';
    t += L[i];
  }
  return t;
}
}  // namespace

TSQLEditForm::TSQLEditForm() {
  SetName("TSQLEDITFORM");
  SetCaption(SSQLEditorCaption);
  SetSize(750, 447);
  SetMinSize(300, 200);
  TopPanel = Add<TPanelModel>("TopPanel");
  TablesLabel = Add<TLabelModel>("TablesLabel", SSQLEditorTables, "TopPanel");
  TablesLabel->SetFocusControl("TableList");
  SQLLabel = Add<TLabelModel>("SQLLabel", SSQLEditorSQL, "TopPanel");
  SQLLabel->SetFocusControl("mmSQL");
  Add<TPanelModel>("BottomPanel");
  OkButton = Add<TButtonModel>("OkButton", SSQLEditorOk, "BottomPanel");
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  CancelButton = Add<TButtonModel>("CancelButton", SSQLEditorCancel, "BottomPanel");
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  HelpButton = Add<TButtonModel>("HelpButton", SSQLEditorHelp, "BottomPanel");
  chbSystemObjects = Add<TCheckBoxModel>("chbSystemObjects", SSQLEditorSystemObjects, "BottomPanel");
  CaretImage = Add<TImageModel>("CaretImage", "", "BottomPanel");
  CaretImage->SetPicture(std::vector<String>(std::begin(SQLEditorMarkerRows), std::end(SQLEditorMarkerRows)));
  // Stays hidden because only its picture is wanted: DrawCaretPosIndicator hands its name to the
  // memo's marker.
  CaretImage->SetVisible(false);
  LeftPanel = Add<TPanelModel>("LeftPanel");
  LeftPanel->SetWidth(SQLEditorLeftPanelWidth);
  TableList = Add<TListBoxModel>("TableList", "", "LeftPanel");
  AddTableButton = Add<TButtonModel>("AddTableButton", SSQLEditorAddTable, "LeftPanel");
  TablesSplitter = Add<TSplitterModel>("TablesSplitter", "", "LeftPanel");
  TablesSplitter->SetHorizontal(true);
  TablesSplitter->SetResizeControl("TableList");
  FieldsPanel = Add<TPanelModel>("FieldsPanel", "", "LeftPanel");
  FieldsLabel = Add<TLabelModel>("FieldsLabel", SSQLEditorFields, "FieldsPanel");
  FieldsLabel->SetFocusControl("FieldList");
  FieldList = Add<TListBoxModel>("FieldList", "", "FieldsPanel");
  FieldList->SetMultiSelect(true);
  AddFieldButton = Add<TButtonModel>("AddFieldButton", SSQLEditorAddField, "FieldsPanel");
  PanelSplitter = Add<TSplitterModel>("PanelSplitter");
  PanelSplitter->SetResizeControl("LeftPanel");

  // The handlers capture this form, so they act on the object they were set up in and must not
  // outlive it.
  HelpButton->OnClick = [this](TControlModel*) { ShowHelp(); };
  chbSystemObjects->OnClick = [this](TControlModel*) { PopulateTableList(); };
  TableList->OnClick = [this](TControlModel*) { PopulateFieldList(); };
  TableList->OnDblClick = [this](TControlModel*) { AddTableButtonClick(); };
  AddTableButton->OnClick = [this](TControlModel*) { AddTableButtonClick(); };
  FieldList->OnDblClick = [this](TControlModel*) { AddFieldButtonClick(); };
  AddFieldButton->OnClick = [this](TControlModel*) { AddFieldButtonClick(); };
  // Both lists keep a usable height, the SQL text a usable width.
  TablesSplitter->OnCanResize = [this](TControlModel*, Integer& NewSize, bool& Accept) {
    // With a left panel 300 high, sizes 45 to 234 are accepted.
    Accept = NewSize > 44 && NewSize < LeftPanel->Height() - 65;
  };
  PanelSplitter->OnCanResize = [this](TControlModel*, Integer& NewSize, bool& Accept) {
    // At the initial width of 750, sizes 101 to 649 are accepted.
    Accept = NewSize >= 101 && NewSize < Width() - 100;
  };
  PanelSplitter->OnMoved = [this](TControlModel*) { AlignSQLLabel(); };
}

void TSQLEditForm::AlignSQLLabel() {
  // The label's container and the memo both sit in the dialog itself.
  if (mmSQL) SQLLabel->SetLeft(mmSQL->Left() - TopPanel->Left());
}

void TSQLEditForm::CreateSimpleMemo(const String& Text) {
  // The memo is made once; a later call only replaces its text and keeps the handlers.
  if (!mmSQL) {
    mmSQL = Add<TMemoModel>("mmSQL");
    mmSQL->OnKeyPress = [this](TControlModel*, char& Key) { MemoKeyPress(Key); };
    mmSQL->OnEnter = [this](TControlModel*) { mmSQL->ClearMarker(); };
    mmSQL->OnExit = [this](TControlModel*) { DrawCaretPosIndicator(); };
    mmSQL->OnResize = [this](TControlModel*) { AlignSQLLabel(); };
  }
  mmSQL->SetText(Text);
}

void TSQLEditForm::DoShow() {
  TableList->SetSorted(true);
  SetHelpContext(SQLEditorHelpContext);
  // The button handlers use mmSQL without a check, so it must exist before the dialog can be
  // clicked.
  if (!mmSQL) CreateSimpleMemo(String());
  PopulateTableList();
}

// Runs again whenever the system objects box is clicked, so the default table is then looked up
// anew.
void TSQLEditForm::PopulateTableList() {
  if (!GetTableNames) return;
  TStringList names;
  GetTableNames(&names, chbSystemObjects->Checked());
  TableList->Assign(names);
  if (!DefaultTableName.empty()) {
    for (Integer i = 0; i < TableList->Count(); ++i)
      if (TableList->Items(i) == DefaultTableName) {
        TableList->SetItemIndex(i);
        PopulateFieldList();
        break;
      }
  }
  // Falls back to the first table when the default is empty or not listed, so that the field list
  // has a table to show.
  if (TableList->Count() > 0 && TableList->ItemIndex() < 0) {
    TableList->SetItemIndex(0);
    PopulateFieldList();
  }
}

void TSQLEditForm::PopulateFieldList() {
  if (!GetFieldNames) return;
  TStringList names;
  if (TableList->ItemIndex() >= 0)
    GetFieldNames(TableList->Items(TableList->ItemIndex()), &names, chbSystemObjects->Checked());
  // The "*" entry is put first after the callback has run, and is there even when no table is
  // selected.
  names.Insert(0, SSQLEditorAllFields);
  FieldList->Assign(names);
}

Integer TSQLEditForm::GetSelStart() const { return mmSQL ? mmSQL->SelStart() : 0; }

void TSQLEditForm::SetSelStart(Integer Value) {
  if (mmSQL) mmSQL->SetSelStart(Value);
}

// Inserts at the selection start. In "SELECT a" with the caret at 8, the field b becomes ", b",
// giving "SELECT a, b" with the caret at 11. After "a," only a blank is added; after a blank or
// "(", at position 0 or for a Text that starts with a blank, nothing is.
void TSQLEditForm::InsertText(const String& Text, bool AsField) {
  if (!mmSQL) CreateSimpleMemo(String());
  const String s = mmSQL->Text();
  Integer p = GetSelStart();
  String t = Text;
  if (!s.empty() && p > 0 && !(t.size() > 0 && t[0] == ' ')) {
    // The code point before the caret decides the separator.
    size_t at = Utf8ByteOffset(s, static_cast<size_t>(p - 1));
    char before = s[at];
    if (before != ' ' && before != '(') t = (AsField && before != ',' ? ", " : " ") + t;
  }
  size_t b = Utf8ByteOffset(s, static_cast<size_t>(p));
  String joined = s.substr(0, b) + t + s.substr(b);
  mmSQL->SetText(TrimTrailingBreaks(joined));
  mmSQL->SetSelStart(p + static_cast<Integer>(Utf8Length(t)));
  DrawCaretPosIndicator();
}

// For "SELECT *\nFROM t" with the caret at 13, line is 1 and start is 9, so the marker is placed
// by the width of "FROM" and at two line heights.
void TSQLEditForm::DrawCaretPosIndicator() {
  if (!mmSQL) return;
  const String& s = mmSQL->Text();
  const size_t caret = Utf8ByteOffset(s, static_cast<size_t>(std::max<Integer>(0, GetSelStart())));
  // The caret's line (LF, CR LF and CR each end one) and where it starts.
  Integer line = 0;
  size_t start = 0;
  for (size_t i = 0; i < caret; ++i) {
    if (s[i] != '\n' && s[i] != '\r') continue;
    // Steps over the LF of a CR LF pair so that it counts as one line end.
    if (s[i] == '\r' && i + 1 < caret && s[i + 1] == '\n') ++i;
    ++line;
    start = i + 1;
  }
  const Integer lineHeight = mmSQL->TextExtent("0").Height;
  const Integer x = mmSQL->TextExtent(s.substr(start, caret - start)).Width - SQLEditorMarkerTip;
  mmSQL->SetMarker(CaretImage->Name(), x, (line + 1) * lineHeight);
}

void TSQLEditForm::AddTableButtonClick() {
  if (TableList->ItemIndex() < 0) return;
  const String name = TableList->Items(TableList->ItemIndex());
  // An empty memo gets a whole statement, such as "SELECT * FROM orders"; otherwise the name alone
  // goes to the caret.
  if (mmSQL->Text().empty()) InsertText(SSQLEditorSelectFrom + name, false);
  else InsertText(name, false);
}

void TSQLEditForm::AddFieldButtonClick() {
  if (FieldList->SelCount() == 0) return;
  if (mmSQL->Text().empty()) {
    mmSQL->SetText(SSQLEditorSelect);
    mmSQL->SetSelStart(static_cast<Integer>(Utf8Length(SSQLEditorSelect)));
  }
  for (Integer i = 0; i < FieldList->Count(); ++i) {
    if (!FieldList->Selected(i)) continue;
    const String f = FieldList->Items(i);
    // Tested anew for each field, as each insertion changes the text: id and name put into an
    // empty memo give "SELECT id" and then "SELECT id, name". The "*" entry never gets a comma.
    InsertText(f, !(mmSQL->Text() == SSQLEditorSelect || f == SSQLEditorAllFields));
  }
}

void TSQLEditForm::MemoKeyPress(char& Key) {
  if (Key == kKeySelectAll) {
    mmSQL->SelectAll();
    // Zeroing Key keeps the memo from also handling the key as input.
    Key = 0;
  } else if (Key == kKeyCtrlEnter) {
    Key = 0;
    OkButton->UserClick();
  }
}

bool EditSQL(String& SQL, const String& DefaultTableName, const TGetFieldNamesProc& FieldProc,
             const TGetTableNamesProc& TableProc) {
  TSQLEditForm form;
  // Must precede ShowModal: DoShow makes an empty memo when there is none yet.
  form.CreateSimpleMemo(SQL);
  form.GetFieldNames = FieldProc;
  form.GetTableNames = TableProc;
  form.DefaultTableName = DefaultTableName;
  if (form.ShowModal() != mrOk) return false;
  SQL = TrimTrailingBreaks(form.mmSQL->Text());
  return true;
}

bool EditSQL(TStrings* SQL, const String& DefaultTableName, const TGetFieldNamesProc& FieldProc,
             const TGetTableNamesProc& TableProc) {
  // A null SQL starts from an empty text; the result is then dropped, though OK still returns
  // True.
  String text = SQL ? JoinLines(*SQL) : String();
  if (!EditSQL(text, DefaultTableName, FieldProc, TableProc)) return false;
  if (SQL) SQL->SetText(text);
  return true;
}

bool DefaultReqQuoteChar(const String& Name) {
  if (Name.empty()) return true;
  // Goes by bytes, so any non-ASCII character counts as one that needs quotes: "order_1" gives
  // False, "Orders" True.
  for (unsigned char c : Name)
    if (!((c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'))) return true;
  return false;
}

}  // namespace tarn
