/*
 * Implements the state changes behind a dialog's controls: each setter stores a value and notifies
 * the front end through Changed, while each simulated user action wraps its edits and handlers in
 * RunUserAction. That wrapper reports exceptions and then lets the owning dialog decide whether to
 * close. List, combo and radio models share the item storage and current index in TItemsModel,
 * whose ItemIndexSet hook lets a subclass bring its selection or text into line after the index
 * moves. The memo keeps its caret in code points and converts to byte offsets only when it cuts or
 * replaces text.
 */
#include "framework/ide/Controls.h"

#include <algorithm>

#include "framework/ide/Dialogs.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"

namespace tarn {

namespace {
// Shared by the item, page and menu accessors; %d receives the rejected index.
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
}

// There is no default case, so a compiler can warn when a new kind has no name here. A value
// outside the enum falls through to the final return.
const char* ControlKindName(TControlKind Kind) {
  switch (Kind) {
    case ckLabel: return "Label";
    case ckButton: return "Button";
    case ckCheckBox: return "CheckBox";
    case ckListBox: return "ListBox";
    case ckComboBox: return "ComboBox";
    case ckMemo: return "Memo";
    case ckRadioGroup: return "RadioGroup";
    case ckPageControl: return "PageControl";
    case ckPanel: return "Panel";
    case ckGroupBox: return "GroupBox";
    case ckPopupMenu: return "PopupMenu";
    case ckSplitter: return "Splitter";
    case ckImage: return "Image";
  }
  return "";
}

// ---- TControlModel -----------------------------------------------------------

TControlModel::TControlModel(TDialogModel* ADialog, TControlKind AKind, String AName)
    : FDialog(ADialog), FKind(AKind), FName(std::move(AName)) {}

// The listener runs synchronously and reads the model back, so call this only once all related
// fields agree with each other.
void TControlModel::Changed() {
  if (OnModelChanged) OnModelChanged(this);
}

void TControlModel::SetParent(const String& Value) {
  if (FParent == Value) return;
  FParent = Value;
  Changed();
}

void TControlModel::SetCaption(const String& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Changed();
}

void TControlModel::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Changed();
}

void TControlModel::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
}

void TControlModel::SetPopupMenu(const String& Value) {
  if (FPopupMenu == Value) return;
  FPopupMenu = Value;
  Changed();
}

void TControlModel::SetFocusControl(const String& Value) {
  if (FFocusControl == Value) return;
  FFocusControl = Value;
  Changed();
}

void TControlModel::SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) {
  // Sizes are clamped before the comparison, so asking for width -5 on a control already 0 wide
  // counts as no change and fires nothing.
  AWidth = std::max<Integer>(0, AWidth);
  AHeight = std::max<Integer>(0, AHeight);
  if (FLeft == ALeft && FTop == ATop && FWidth == AWidth && FHeight == AHeight) return;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Changed();
}

// A front end may lay out again in response to Changed. Reporting the same bounds a second time
// ends at the first test, which stops that exchange from going round forever.
void TControlModel::LayoutBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) {
  if (FLeft == ALeft && FTop == ATop && FWidth == AWidth && FHeight == AHeight) return;
  SetBounds(ALeft, ATop, AWidth, AHeight);
  // A layout is no user action: no close check, but a handler's failure
  // is shown as a window shows it.
  try {
    if (OnResize) OnResize(this);
  } catch (const std::exception& e) {
    UIServices().ShowException(e);
  }
}

TTextExtent TControlModel::TextExtent(const String& Text) const {
  return OnTextExtent ? OnTextExtent(Text) : TTextExtent{};
}

void TControlModel::UserFocusEnter() {
  // Set before the handler runs, so OnEnter already finds this control active.
  if (FDialog) FDialog->SetActiveControl(this);
  RunUserAction([this] {
    if (OnEnter) OnEnter(this);
  });
}

void TControlModel::UserFocusLeave() {
  RunUserAction([this] {
    if (OnExit) OnExit(this);
  });
}

// Runs Action synchronously, before returning, which is why callers may capture locals and
// parameters by reference. An exception ends the whole Action: when OnClick throws, an OnChange
// that would follow it in the same lambda is skipped.
void TControlModel::RunUserAction(const std::function<void()>& Action) {
  // A window's message loop shows what a handler raised and carries on.
  try {
    Action();
  } catch (const std::exception& e) {
    UIServices().ShowException(e);
  }
  // Reached after a failed handler too, so a modal result set before the exception still gets its
  // close check.
  if (!FDialog) return;
  try {
    FDialog->CheckClose();
  } catch (const std::exception& e) {
    // The result is dropped before the error is shown, so the next close check does not act on it
    // again.
    FDialog->SetModalResult(mrNone);
    UIServices().ShowException(e);
  }
}

// ---- buttons and check boxes -----------------------------------------------------

void TButtonModel::SetDefault(bool Value) {
  if (FDefault == Value) return;
  FDefault = Value;
  Changed();
}

void TButtonModel::UserClick() {
  if (!Enabled() || !Visible()) return;
  RunUserAction([this] {
    // A button with mrNone leaves the dialog's result as it is. The dialog is not closed here; the
    // check at the end of RunUserAction does that, after OnClick has had its say.
    if (FModalResult != mrNone && Dialog()) Dialog()->SetModalResult(FModalResult);
    if (OnClick) OnClick(this);
  });
}

void TCheckBoxModel::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  Changed();
}

void TCheckBoxModel::UserToggle() {
  if (!Enabled() || !Visible()) return;
  RunUserAction([this] {
    SetChecked(!FChecked);
    if (OnClick) OnClick(this);
  });
}

// ---- items -------------------------------------------------------------------------

void TItemsModel::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, Index));
}

// The reference points into FItems, so it is good only until the items are next added, removed,
// sorted or replaced.
const TListItem& TItemsModel::Item(Integer Index) const {
  CheckIndex(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TItemsModel::SetFlag(Integer Index, bool Value) {
  CheckIndex(Index);
  if (FItems[static_cast<size_t>(Index)].Flag == Value) return;
  FItems[static_cast<size_t>(Index)].Flag = Value;
  Changed();
}

Integer TItemsModel::IndexOf(const String& S) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Text == S) return static_cast<Integer>(i);
  return -1;
}

std::vector<String> TItemsModel::Texts() const {
  std::vector<String> r;
  r.reserve(FItems.size());
  for (const auto& it : FItems) r.push_back(it.Text);
  return r;
}

void TItemsModel::SetSorted(bool Value) {
  if (FSorted == Value) return;
  FSorted = Value;
  if (FSorted) {
    // Sorting moves the items under FItemIndex, so the current one is remembered by its text and
    // looked up again afterwards.
    String current = FItemIndex >= 0 ? FItems[static_cast<size_t>(FItemIndex)].Text : String();
    // The comparison ignores case and the sort is stable, so texts differing only in case keep
    // their order: "b", "A", "a" becomes "A", "a", "b".
    std::stable_sort(FItems.begin(), FItems.end(), [](const TListItem& a, const TListItem& b) {
      return AnsiCompareText(a.Text, b.Text) < 0;
    });
    if (FItemIndex >= 0) FItemIndex = IndexOf(current);
  }
  Changed();
}

Integer TItemsModel::Add(const String& S, TObject* AObject, bool AFlag) {
  Integer at = Count();
  // The binary search relies on FItems being in order already, which SetSorted and Assign
  // establish. Adding "b" to "a", "B", "c" stops at "c", so it goes in at index 2.
  if (FSorted) {
    // After the equal ones, as a sorted string list accepting duplicates.
    auto pos = std::upper_bound(FItems.begin(), FItems.end(), S, [](const String& v, const TListItem& it) {
      return AnsiCompareText(v, it.Text) < 0;
    });
    at = static_cast<Integer>(pos - FItems.begin());
  }
  FItems.insert(FItems.begin() + at, TListItem{S, AObject, AFlag, false});
  // Keeps the same item current: with item 2 current, an insertion at 2 or earlier makes it 3. An
  // index of -1 is below every position and stays. ItemIndexSet is not needed, as the current item
  // itself has not changed.
  if (FItemIndex >= at) ++FItemIndex;
  Changed();
  return at;
}

void TItemsModel::Insert(Integer Index, const String& S, TObject* AObject, bool AFlag) {
  // A sorted list ignores Index altogether, without even checking its range, because the order
  // decides the place.
  if (FSorted) {
    Add(S, AObject, AFlag);
    return;
  }
  // Index equal to Count is allowed and appends.
  if (Index < 0 || Index > Count()) throw EListError(Format(SListIndexError, Index));
  FItems.insert(FItems.begin() + Index, TListItem{S, AObject, AFlag, false});
  if (FItemIndex >= Index) ++FItemIndex;
  Changed();
}

void TItemsModel::Delete(Integer Index) {
  CheckIndex(Index);
  FItems.erase(FItems.begin() + Index);
  // Deleting the current item leaves none current, and the hook then updates whatever depends on
  // it, such as a combo box's text. Deleting an earlier item only shifts the index: with 3
  // current, deleting 1 makes it 2.
  if (FItemIndex == Index) {
    FItemIndex = -1;
    ItemIndexSet();
  } else if (FItemIndex > Index) {
    --FItemIndex;
  }
  Changed();
}

void TItemsModel::Clear() {
  FItems.clear();
  // Must come before ItemIndexSet: a combo box's hook reads FItems at any index that is not
  // negative, and the list is now empty.
  FItemIndex = -1;
  ItemIndexSet();
  Changed();
}

// Flags and selections of the old items are lost. A sorted list stays sorted, since the new lines
// are put in order here in one go instead of one by one through Add.
void TItemsModel::Assign(const TStrings& Lines) {
  FItems.clear();
  for (Integer i = 0; i < Lines.Count(); ++i) FItems.push_back(TListItem{Lines[i], Lines.Objects(i), false, false});
  if (FSorted)
    std::stable_sort(FItems.begin(), FItems.end(), [](const TListItem& a, const TListItem& b) {
      return AnsiCompareText(a.Text, b.Text) < 0;
    });
  FItemIndex = -1;
  ItemIndexSet();
  Changed();
}

void TItemsModel::AssignTexts(const std::vector<String>& Lines) {
  // Goes through a string list so that sorting and the index reset happen in Assign alone.
  TStringList l;
  for (const auto& s : Lines) l.Add(s);
  Assign(l);
}

// Flags and selections are not written, as string lists carry only a text and an object per line.
void TItemsModel::GetItems(TStrings& Lines) const {
  Lines.BeginUpdate();
  Lines.Clear();
  for (const auto& it : FItems) Lines.AddObject(it.Text, it.Object);
  Lines.EndUpdate();
}

// There is no early return for an unchanged index. A combo box holding typed text that matches no
// item already has index -1, and setting -1 must still clear that text.
void TItemsModel::SetItemIndex(Integer Value) {
  if (Value < -1 || Value >= Count()) Value = -1;
  FItemIndex = Value;
  ItemIndexSet();
  Changed();
}

// ---- list box ---------------------------------------------------------------------

void TListBoxModel::ItemIndexSet() {
  if (FMultiSelect) return;
  for (size_t i = 0; i < FItems.size(); ++i) FItems[i].Selected = static_cast<Integer>(i) == FItemIndex;
}

void TListBoxModel::SetMultiSelect(bool Value) {
  if (FMultiSelect == Value) return;
  FMultiSelect = Value;
  // Relies on the new mode being stored already. Going to single-select reduces the marks to the
  // current item; going to multi-select keeps them as they are.
  ItemIndexSet();
  Changed();
}

void TListBoxModel::SetSelected(Integer Index, bool Value) {
  CheckIndex(Index);
  if (!FMultiSelect) {
    // One selection: selecting moves the item index, deselecting clears it.
    if (Value) FItemIndex = Index;
    else if (FItemIndex == Index) FItemIndex = -1;
    ItemIndexSet();
  } else {
    // The current item does not move here; in multi-select mode only the mark changes.
    FItems[static_cast<size_t>(Index)].Selected = Value;
  }
  Changed();
}

Integer TListBoxModel::SelCount() const {
  Integer n = 0;
  for (const auto& it : FItems) n += it.Selected ? 1 : 0;
  return n;
}

void TListBoxModel::SelectAll() {
  if (!FMultiSelect) return;
  for (auto& it : FItems) it.Selected = true;
  Changed();
}

void TListBoxModel::ClearSelection() {
  for (auto& it : FItems) it.Selected = false;
  FItemIndex = -1;
  Changed();
}

void TListBoxModel::SetTopIndex(Integer Value) {
  // The inner max keeps the upper limit at 0 for an empty list; std::clamp requires that it not
  // fall below the lower one.
  Value = std::clamp<Integer>(Value, 0, std::max<Integer>(0, Count() - 1));
  if (FTopIndex == Value) return;
  FTopIndex = Value;
  Changed();
}

// The item changes come first and fire Changed once, so OnClick sees the finished selection. A
// click below the items skips them but still runs OnClick.
void TListBoxModel::UserClick(Integer Index, TListClick How) {
  if (!Enabled() || !Visible()) return;
  RunUserAction([this, Index, How] {
    if (Index >= 0 && Index < Count()) {
      if (!FMultiSelect) {
        FItemIndex = Index;
        ItemIndexSet();
      } else if (How == lcToggle) {
        FItems[static_cast<size_t>(Index)].Selected = !FItems[static_cast<size_t>(Index)].Selected;
        FItemIndex = Index;
      } else if (How == lcRange) {
        // The range runs from the current item, or from the first when there is none. With 4
        // current, Shift+click on 1 selects 1 to 4 and unmarks the rest. The clicked item then
        // becomes current and so starts the next range.
        Integer anchor = FItemIndex >= 0 ? FItemIndex : 0;
        Integer lo = std::min(anchor, Index), hi = std::max(anchor, Index);
        for (Integer i = 0; i < Count(); ++i) FItems[static_cast<size_t>(i)].Selected = i >= lo && i <= hi;
        FItemIndex = Index;
      } else {
        for (auto& it : FItems) it.Selected = false;
        FItems[static_cast<size_t>(Index)].Selected = true;
        FItemIndex = Index;
      }
      Changed();
    }
    if (OnClick) OnClick(this);
  });
}

void TListBoxModel::UserDblClick(Integer Index) {
  if (!Enabled() || !Visible()) return;
  UserClick(Index, lcSelect);
  // The first click has run its own handler and close check, and may have closed the dialog;
  // OnDblClick is then not run.
  if (Dialog() && Dialog()->Closed()) return;
  RunUserAction([this] {
    if (OnDblClick) OnDblClick(this);
  });
}

// ---- combo box ----------------------------------------------------------------------

void TComboBoxModel::ItemIndexSet() {
  if (FItemIndex >= 0) FText = FItems[static_cast<size_t>(FItemIndex)].Text;
  else FText.clear();
}

void TComboBoxModel::SetMasked(bool Value) {
  if (FMasked == Value) return;
  FMasked = Value;
  Changed();
}

void TComboBoxModel::SetStyle(TComboBoxStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  // A drop-down list may show only an item's text, so free text left from another style is
  // replaced by the current item's, or cleared.
  if (FStyle == csDropDownList) ItemIndexSet();
  Changed();
}

void TComboBoxModel::SetText(const String& Value) {
  // The match is exact, including case. With the single item "Red", setting "red" gives index -1:
  // an editable combo box keeps "red" as its text, a drop-down list ends up with none.
  FItemIndex = IndexOf(Value);
  if (FStyle == csDropDownList) ItemIndexSet();
  else FText = Value;
  Changed();
}

void TComboBoxModel::UserSelect(Integer Index) {
  if (!Enabled() || !Visible() || Index < 0 || Index >= Count()) return;
  RunUserAction([this, Index] {
    SetItemIndex(Index);
    if (OnClick) OnClick(this);
    if (OnChange) OnChange(this);
  });
}

void TComboBoxModel::UserType(const String& Value) {
  if (!Enabled() || !Visible() || FStyle == csDropDownList) return;
  RunUserAction([this, &Value] {
    SetText(Value);
    if (OnChange) OnChange(this);
  });
}

// ---- radio group ----------------------------------------------------------------------

void TRadioGroupModel::SetColumns(Integer Value) {
  if (Value < 1) Value = 1;
  if (FColumns == Value) return;
  FColumns = Value;
  Changed();
}

// Picking the button that is already current runs OnClick as well.
void TRadioGroupModel::UserSelect(Integer Index) {
  if (!Enabled() || !Visible() || Index < 0 || Index >= Count()) return;
  RunUserAction([this, Index] {
    SetItemIndex(Index);
    if (OnClick) OnClick(this);
  });
}

// ---- splitter and image ----------------------------------------------------------------

void TSplitterModel::SetHorizontal(bool Value) {
  if (FHorizontal == Value) return;
  FHorizontal = Value;
  Changed();
}

void TSplitterModel::SetResizeControl(const String& Value) {
  if (FResizeControl == Value) return;
  FResizeControl = Value;
  Changed();
}

// Looked up by name on each call, so no pointer to the control is held between calls.
TControlModel* TSplitterModel::Resized() const {
  return Dialog() && !FResizeControl.empty() ? Dialog()->FindControl(FResizeControl) : nullptr;
}

Integer TSplitterModel::Size() const {
  TControlModel* c = Resized();
  if (!c) return 0;
  return FHorizontal ? c->Height() : c->Width();
}

void TSplitterModel::UserMove(Integer NewSize) {
  if (!Enabled() || !Visible() || !Resized()) return;
  RunUserAction([this, NewSize] {
    // A copy, because OnCanResize takes it by reference and may change it: a drag to 20 that the
    // handler raises to 50 sets 50.
    Integer size = NewSize;
    bool accept = true;
    if (OnCanResize) OnCanResize(this, size, accept);
    // Leaves only the lambda; the dialog's close check still follows a refused drag.
    if (!accept) return;
    TControlModel* c = Resized();
    // Both setters go through SetBounds, so a negative size becomes 0 and the resized control's
    // own listener is told.
    if (FHorizontal) c->SetHeight(size);
    else c->SetWidth(size);
    if (OnMoved) OnMoved(this);
  });
}

void TImageModel::SetPicture(const std::vector<String>& Rows) {
  FPicture = Rows;
  // The width is that of the longest row, one character per pixel: three rows of five characters
  // give 5 x 3.
  Integer w = 0;
  for (const auto& r : Rows) w = std::max<Integer>(w, static_cast<Integer>(r.size()));
  // Changed fires once, from the bounds or here.
  if (Width() != w || Height() != static_cast<Integer>(Rows.size()))
    SetBounds(Left(), Top(), w, static_cast<Integer>(Rows.size()));
  else
    Changed();
}

// ---- memo ------------------------------------------------------------------------------

namespace {
Integer CodePoints(const String& s) { return static_cast<Integer>(Utf8Length(s)); }
// A negative index is raised to 0 first; cast directly to size_t it would become a huge offset.
size_t ByteAt(const String& s, Integer CharIndex) {
  return Utf8ByteOffset(s, static_cast<size_t>(std::max<Integer>(0, CharIndex)));
}
}  // namespace

// The old caret could lie beyond the end of the new text, so caret and selection are reset before
// the listener is told.
void TMemoModel::SetText(const String& Value) {
  FText = Value;
  FSelStart = 0;
  FSelLength = 0;
  FModified = false;
  Changed();
}

// Scans once, cutting a line at each break. "a\r\nb\n" gives "a" and "b", "a\n\nb" gives "a", an
// empty line and "b", and an empty text gives no lines.
std::vector<String> TMemoModel::Lines() const {
  std::vector<String> r;
  size_t i = 0, start = 0;
  while (i < FText.size()) {
    char c = FText[i];
    if (c == '\n' || c == '\r') {
      r.push_back(FText.substr(start, i - start));
      // Steps over the LF of a CR LF pair, which would otherwise count as a second break and add
      // an empty line.
      if (c == '\r' && i + 1 < FText.size() && FText[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  // Only text after the last break is left over; a text that ends with a break adds nothing here.
  if (start < FText.size()) r.push_back(FText.substr(start));
  return r;
}

// Splits the whole text on each call, so keep the result when looping over a long memo.
Integer TMemoModel::LineCount() const { return static_cast<Integer>(Lines().size()); }

void TMemoModel::GetLines(TStrings& Lines) const {
  Lines.BeginUpdate();
  Lines.Clear();
  // The parameter hides the method of the same name, hence the explicit this.
  for (const auto& l : this->Lines()) Lines.Add(l);
  Lines.EndUpdate();
}

void TMemoModel::SetLines(const TStrings& Lines) {
  String t;
  for (Integer i = 0; i < Lines.Count(); ++i) {
    // The break goes between lines, not after the last one.
    if (i > 0) t += '\n';
    t += Lines[i];
  }
  SetText(t);
}

void TMemoModel::SetSelStart(Integer Value) {
  FSelStart = std::clamp<Integer>(Value, 0, CodePoints(FText));
  // Moving the caret drops the selection, so a program selecting a range must set the start first
  // and the length second.
  FSelLength = 0;
  Changed();
}

void TMemoModel::SetSelLength(Integer Value) {
  // Keeps the end of the selection within the text: with 10 code points and the caret at 7, a
  // length of 5 becomes 3.
  FSelLength = std::clamp<Integer>(Value, 0, CodePoints(FText) - FSelStart);
  Changed();
}

String TMemoModel::SelText() const {
  // Positions count code points but substr counts bytes. In "aéb", start 1 and length 1 become
  // bytes 1 to 3, the two bytes of "é".
  size_t b = ByteAt(FText, FSelStart), e = ByteAt(FText, FSelStart + FSelLength);
  return FText.substr(b, e - b);
}

void TMemoModel::SelectAll() {
  FSelStart = 0;
  FSelLength = CodePoints(FText);
  Changed();
}

// The shared edit behind typing, erasing and SetSelText. Replacing start 1, length 3 of "hello" by
// "u" gives "huo" with the caret at 2. An empty Value erases the selection, and an empty selection
// makes it an insertion.
void TMemoModel::ReplaceSelection(const String& Value) {
  size_t b = ByteAt(FText, FSelStart), e = ByteAt(FText, FSelStart + FSelLength);
  FText.replace(b, e - b, Value);
  FSelStart += CodePoints(Value);
  FSelLength = 0;
  FModified = true;
  Changed();
}

// ReadOnly is not consulted here; it holds back the user's edits, not the program's.
void TMemoModel::SetSelText(const String& Value) { ReplaceSelection(Value); }

void TMemoModel::SetModified(bool Value) {
  if (FModified == Value) return;
  FModified = Value;
  Changed();
}

void TMemoModel::SetMarker(const String& Image, Integer X, Integer Y) {
  if (FMarker == Image && FMarkerX == X && FMarkerY == Y) return;
  FMarker = Image;
  FMarkerX = X;
  FMarkerY = Y;
  Changed();
}

void TMemoModel::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  Changed();
}

void TMemoModel::UserType(const String& Value) {
  if (!Enabled() || !Visible() || FReadOnly) return;
  RunUserAction([this, &Value] {
    ReplaceSelection(Value);
    if (OnChange) OnChange(this);
  });
}

// Unlike SetText this counts as an edit: Modified is set, the caret goes to the end and OnChange
// runs.
void TMemoModel::UserReplaceText(const String& Value) {
  if (!Enabled() || !Visible() || FReadOnly) return;
  RunUserAction([this, &Value] {
    FText = Value;
    FSelStart = CodePoints(FText);
    FSelLength = 0;
    FModified = true;
    Changed();
    if (OnChange) OnChange(this);
  });
}

// A read-only memo still lets its caret and selection be moved.
void TMemoModel::UserSetCaret(Integer ASelStart, Integer ASelLength) {
  if (!Enabled() || !Visible()) return;
  FSelStart = std::clamp<Integer>(ASelStart, 0, CodePoints(FText));
  // Uses the start just stored, so the order of these two lines matters.
  FSelLength = std::clamp<Integer>(ASelLength, 0, CodePoints(FText) - FSelStart);
  Changed();
}

void TMemoModel::UserKeyPress(char Key) {
  if (!Enabled() || !Visible()) return;
  // Lives outside the lambda because OnKeyPress may rewrite the key, and the Escape and Ctrl+Enter
  // tests at the end must see what it left.
  char k = Key;
  // Set only when an edit took place, so Backspace at the very start of the text runs no OnChange.
  bool typed = false;
  RunUserAction([this, &k, &typed] {
    if (OnKeyPress) OnKeyPress(this, k);
    // OnKeyPress has already run by now, for a read-only memo too; only the editing is skipped.
    if (k == 0 || k == kKeyEscape || k == kKeyCtrlEnter || FReadOnly) return;
    if (static_cast<unsigned char>(k) >= 32 && k != kKeyDelete) {
      ReplaceSelection(String(1, k));
      typed = true;
    } else if (k == '\r') {
      // Enter arrives as CR but is stored as LF, the line break the memo uses.
      ReplaceSelection("\n");
      typed = true;
    } else if (k == '\b') {
      // With nothing selected, the code point before the caret is selected and then erased: in
      // "ab" with the caret at 2, start becomes 1 and length 1, leaving "a" and the caret at 1.
      if (FSelLength == 0 && FSelStart > 0) {
        --FSelStart;
        FSelLength = 1;
      }
      if (FSelLength > 0) {
        ReplaceSelection(String());
        typed = true;
      }
    } else if (k == kKeyDelete) {
      // Selects the code point after the caret in the same way, but the caret stays: at 0 in "ab"
      // this leaves "b". At the end of the text there is nothing to select.
      if (FSelLength == 0 && FSelStart < CodePoints(FText)) FSelLength = 1;
      if (FSelLength > 0) {
        ReplaceSelection(String());
        typed = true;
      }
    }
    if (typed && OnChange) OnChange(this);
  });
  // Passed on after the action, so the key press has finished its own handler and close check
  // first. A handler that set the key to 0 stops this as well.
  if (k == kKeyEscape && Dialog()) Dialog()->UserEscape();
  else if (k == kKeyCtrlEnter && Dialog()) Dialog()->UserEnter();
}

// ---- page control --------------------------------------------------------------------------

const TPageModel& TPageControlModel::Page(Integer Index) const {
  if (Index < 0 || Index >= PageCount()) throw EListError(Format(SListIndexError, Index));
  return FPages[static_cast<size_t>(Index)];
}

Integer TPageControlModel::AddPage(const String& Name, const String& Caption) {
  FPages.push_back(TPageModel{Name, Caption, true, true});
  // The first page added becomes the active one without OnChanging or OnChange.
  if (FActivePage < 0) FActivePage = 0;
  Changed();
  return PageCount() - 1;
}

Integer TPageControlModel::IndexOfPage(const String& Name) const {
  for (size_t i = 0; i < FPages.size(); ++i)
    if (FPages[i].Name == Name) return static_cast<Integer>(i);
  return -1;
}

void TPageControlModel::SetPageEnabled(Integer Index, bool Value) {
  // Called only for its range check, which throws before anything is written.
  Page(Index);
  FPages[static_cast<size_t>(Index)].Enabled = Value;
  Changed();
}

void TPageControlModel::SetPageVisible(Integer Index, bool Value) {
  Page(Index);
  FPages[static_cast<size_t>(Index)].Visible = Value;
  Changed();
}

void TPageControlModel::SetActivePageIndex(Integer Value) {
  if (Value < -1 || Value >= PageCount()) Value = -1;
  FActivePage = Value;
  Changed();
}

void TPageControlModel::UserSelectPage(Integer Index) {
  // A click on the page already shown is ignored, so OnChanging and OnChange run only for a real
  // switch.
  if (!Enabled() || !Visible() || Index < 0 || Index >= PageCount() || Index == FActivePage) return;
  if (!FPages[static_cast<size_t>(Index)].Enabled || !FPages[static_cast<size_t>(Index)].Visible) return;
  RunUserAction([this, Index] {
    bool allow = true;
    if (OnChanging) OnChanging(this, allow);
    // A refusal leaves the old page active and skips OnChange.
    if (!allow) return;
    SetActivePageIndex(Index);
    if (OnChange) OnChange(this);
  });
}

// ---- pop-up menu --------------------------------------------------------------------------

const String& TPopupMenuModel::ItemCaption(Integer Index) const {
  if (Index < 0 || Index >= ItemCount()) throw EListError(Format(SListIndexError, Index));
  return FItems[static_cast<size_t>(Index)];
}

Integer TPopupMenuModel::AddItem(const String& Caption) {
  FItems.push_back(Caption);
  Changed();
  return ItemCount() - 1;
}

void TPopupMenuModel::UserClickItem(Integer Index, TControlModel* APopupComponent) {
  if (!Enabled() || Index < 0 || Index >= ItemCount()) return;
  // Stored before the handler runs, so PopupComponent already answers with this control inside
  // OnItemClick. The pointer is not owned and stays until the next pick.
  FPopupComponent = APopupComponent;
  RunUserAction([this, Index] {
    if (OnItemClick) OnItemClick(this, Index, FPopupComponent);
  });
}

}  // namespace tarn
