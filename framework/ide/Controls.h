#pragma once
// The plain state of the controls a design-time dialog shows, without any
// window behind it.
//
// Rules:
// - A control model holds what its window shows and nothing else: texts,
//   items, selections, enabled and visible flags. A window front end builds
//   one widget per model, reads the model whenever its OnModelChanged fires,
//   and turns each widget event into exactly one User... call. It never fills,
//   sorts, enables or closes anything on its own.
// - Program calls (SetItemIndex, SetChecked, SetText, ...) change the state
//   and fire OnModelChanged only; they do not run the dialog's handlers.
//   User... calls change the state as a person would and then run the
//   handlers (OnClick, OnChange, ...), the way a click in a window does.
// - An exception out of a handler run by a User... call is shown in the UI
//   services' error box (a silent EAbort is dropped), so a front end never
//   sees one; program calls let exceptions pass.
// - After every User... call the owning dialog checks whether its modal
//   result closes it (TDialogModel::CheckClose).
// - Texts are UTF-8; memo carets and selections count code points; memo lines
//   are joined with LF.
// - Sizes are pixels. Left and Top count from the client area of the
//   control's container (the dialog, a panel, a group box or a page). A
//   window reports where its layout put each control (LayoutBounds) and the
//   dialog's client size; it keeps a size the model sets only where the
//   model rules it: the extent a splitter gives the control it resizes, and
//   the Left of a label in a row of labels.
// - Pixel sizes of text come from the window (TextExtent); without one every
//   text measures 0 x 0.
#include <functional>
#include <vector>

#include "framework/rtl/Persistent.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TDialogModel;
class TStrings;

enum TModalResult {
  mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo, mrClose, mrHelp,
  mrTryAgain, mrContinue, mrAll, mrNoToAll, mrYesToAll
};

enum TControlKind {
  ckLabel, ckButton, ckCheckBox, ckListBox, ckComboBox, ckMemo, ckRadioGroup,
  ckPageControl, ckPanel, ckGroupBox, ckPopupMenu, ckSplitter, ckImage
};

// The name a front end or a test may print for a kind ("ListBox", ...).
const char* ControlKindName(TControlKind Kind);

class TControlModel;
using TModelChangedEvent = std::function<void(TControlModel* Sender)>;
using TControlNotifyEvent = std::function<void(TControlModel* Sender)>;

// A text's pixel width in a control's font, and the height of a line of it.
struct TTextExtent {
  Integer Width = 0;
  Integer Height = 0;
};
using TTextExtentFunc = std::function<TTextExtent(const String& Text)>;

class TControlModel : public TObject {
 public:
  TControlModel(TDialogModel* ADialog, TControlKind AKind, String AName);
  ~TControlModel() override = default;
  TControlModel(const TControlModel&) = delete;
  TControlModel& operator=(const TControlModel&) = delete;

  TDialogModel* Dialog() const { return FDialog; }
  TControlKind Kind() const { return FKind; }
  const String& Name() const { return FName; }
  // The container it sits in: a panel, a group box or a page of a page
  // control (by the page's name); empty for the dialog itself.
  const String& Parent() const { return FParent; }
  void SetParent(const String& Value);
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // The name of the pop-up menu model that opens on this control, if any.
  const String& PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(const String& Value);
  // The name of the control a label's accelerator focuses.
  const String& FocusControl() const { return FFocusControl; }
  void SetFocusControl(const String& Value);

  Integer Left() const { return FLeft; }
  Integer Top() const { return FTop; }
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  void SetLeft(Integer Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetWidth(Integer Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(Integer Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  void SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight);
  // The window's report of where its layout put the control: the bounds
  // as SetBounds, then OnResize when they changed.
  void LayoutBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight);

  // Text measured in the control's font by OnTextExtent; 0 x 0 without it.
  TTextExtent TextExtent(const String& Text) const;
  // Set by a window that shows the control.
  TTextExtentFunc OnTextExtent;

  // The focus moved into the control (it becomes the dialog's active
  // control), then OnEnter; moved from it to another control, then OnExit.
  void UserFocusEnter();
  void UserFocusLeave();

  // Fired after every change of the control's state.
  TModelChangedEvent OnModelChanged;
  TControlNotifyEvent OnEnter;
  TControlNotifyEvent OnExit;
  TControlNotifyEvent OnResize;

 protected:
  void Changed();
  // Runs a handler as a window would: exceptions to the error box, then the
  // dialog's close check.
  void RunUserAction(const std::function<void()>& Action);

 private:
  TDialogModel* FDialog;
  TControlKind FKind;
  String FName;
  String FParent;
  String FCaption;
  String FPopupMenu;
  String FFocusControl;
  bool FEnabled = true;
  bool FVisible = true;
  Integer FLeft = 0;
  Integer FTop = 0;
  Integer FWidth = 0;
  Integer FHeight = 0;
};

class TLabelModel : public TControlModel {
 public:
  TLabelModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckLabel, std::move(AName)) {}
};

// Panels and group boxes only hold other controls (and a group box's caption).
class TPanelModel : public TControlModel {
 public:
  TPanelModel(TDialogModel* ADialog, String AName, TControlKind AKind = ckPanel)
      : TControlModel(ADialog, AKind, std::move(AName)) {}
};

class TGroupBoxModel : public TControlModel {
 public:
  TGroupBoxModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckGroupBox, std::move(AName)) {}
};

class TButtonModel : public TControlModel {
 public:
  TButtonModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckButton, std::move(AName)) {}
  // Set as the dialog's modal result by a click, before OnClick runs (so a
  // handler may take it back).
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  // The button Enter (Default) or Escape (Cancel) presses.
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }

  // A click; nothing when the button is disabled or hidden.
  void UserClick();

  TControlNotifyEvent OnClick;

 private:
  TModalResult FModalResult = mrNone;
  bool FDefault = false;
  bool FCancel = false;
};

class TCheckBoxModel : public TControlModel {
 public:
  TCheckBoxModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckCheckBox, std::move(AName)) {}
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);
  // Flips Checked, then OnClick; nothing when disabled.
  void UserToggle();

  TControlNotifyEvent OnClick;

 private:
  bool FChecked = false;
};

// One entry of a list or combo box: its text, a non-owning object and a flag
// the dialog keeps with it.
struct TListItem {
  String Text;
  TObject* Object = nullptr;
  bool Flag = false;
  bool Selected = false;
};

// Items, ItemIndex and, for list boxes, the selections.
class TItemsModel : public TControlModel {
 public:
  using TControlModel::TControlModel;

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  const TListItem& Item(Integer Index) const;
  String Items(Integer Index) const { return Item(Index).Text; }
  TObject* Objects(Integer Index) const { return Item(Index).Object; }
  bool Flags(Integer Index) const { return Item(Index).Flag; }
  void SetFlag(Integer Index, bool Value);
  // Index of the first item whose text equals S exactly; -1 when none.
  Integer IndexOf(const String& S) const;
  // Every item's text in order.
  std::vector<String> Texts() const;

  // A sorted list inserts each new item in place (root-locale, ignoring case,
  // as a sorted string list).
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);

  // Adds at the end (or, sorted, in place); returns the item's index.
  Integer Add(const String& S, TObject* AObject = nullptr, bool AFlag = false);
  // Inserts before Index (0 <= Index <= Count); on a sorted list as Add.
  void Insert(Integer Index, const String& S, TObject* AObject = nullptr, bool AFlag = false);
  void Delete(Integer Index);
  void Clear();
  // Replaces every item by the lines (and objects) of Lines; no selection.
  void Assign(const TStrings& Lines);
  void AssignTexts(const std::vector<String>& Lines);
  // Writes the items' texts and objects to Lines (cleared first).
  void GetItems(TStrings& Lines) const;

  // The current item (the focused one of a multi-select list); -1 for none.
  Integer ItemIndex() const { return FItemIndex; }
  // Out-of-range values select nothing.
  void SetItemIndex(Integer Value);

 protected:
  void CheckIndex(Integer Index) const;
  virtual void ItemIndexSet() {}
  std::vector<TListItem> FItems;
  Integer FItemIndex = -1;
  bool FSorted = false;
};

// How a click in a multi-select list changes the selection.
enum TListClick {
  lcSelect,  // plain click: only this item selected
  lcToggle,  // Ctrl+click: this item's selection flipped
  lcRange    // Shift+click: the items from the current one to this one
};

class TListBoxModel : public TItemsModel {
 public:
  TListBoxModel(TDialogModel* ADialog, String AName) : TItemsModel(ADialog, ckListBox, std::move(AName)) {}

  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool Value);
  // In a single-select list the item at ItemIndex is the one selected.
  bool Selected(Integer Index) const { return Item(Index).Selected; }
  void SetSelected(Integer Index, bool Value);
  Integer SelCount() const;
  // Every item selected (multi-select) / none selected and no item index.
  void SelectAll();
  void ClearSelection();
  // The index of the first item shown at the top.
  Integer TopIndex() const { return FTopIndex; }
  void SetTopIndex(Integer Value);

  // A click on an item (out of range: on the empty space below the items,
  // which changes nothing), then OnClick.
  void UserClick(Integer Index, TListClick How = lcSelect);
  // A double click: the item as a plain click, then OnClick and OnDblClick.
  void UserDblClick(Integer Index);

  TControlNotifyEvent OnClick;
  TControlNotifyEvent OnDblClick;

 protected:
  void ItemIndexSet() override;

 private:
  bool FMultiSelect = false;
  Integer FTopIndex = 0;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBoxModel : public TItemsModel {
 public:
  TComboBoxModel(TDialogModel* ADialog, String AName) : TItemsModel(ADialog, ckComboBox, std::move(AName)) {}

  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  // The edit text; with a drop-down list it is the current item's text.
  const String& Text() const { return FText; }
  // Also makes the item with that text (exact) current, or none.
  void SetText(const String& Value);
  // A secret (a password): a front end shows the edit text masked.
  bool Masked() const { return FMasked; }
  void SetMasked(bool Value);

  // A pick from the drop-down: current item and text, then OnClick and
  // OnChange; nothing for an index out of range or when disabled.
  void UserSelect(Integer Index);
  // Typing replaces the edit text (not with a drop-down list), then OnChange.
  void UserType(const String& Value);

  TControlNotifyEvent OnClick;
  TControlNotifyEvent OnChange;

 protected:
  void ItemIndexSet() override;

 private:
  TComboBoxStyle FStyle = csDropDown;
  bool FMasked = false;
  String FText;
};

class TRadioGroupModel : public TItemsModel {
 public:
  TRadioGroupModel(TDialogModel* ADialog, String AName) : TItemsModel(ADialog, ckRadioGroup, std::move(AName)) {}
  Integer Columns() const { return FColumns; }
  void SetColumns(Integer Value);
  // A click on a button of the group, then OnClick.
  void UserSelect(Integer Index);

  TControlNotifyEvent OnClick;

 private:
  Integer FColumns = 1;
};

// A bar between two controls of its container that a drag moves: a
// horizontal one (lying across the container) sets the Height of the
// control it resizes, a vertical one its Width.
using TCanResizeEvent = std::function<void(TControlModel* Sender, Integer& NewSize, bool& Accept)>;

class TSplitterModel : public TControlModel {
 public:
  TSplitterModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckSplitter, std::move(AName)) {}
  bool Horizontal() const { return FHorizontal; }
  void SetHorizontal(bool Value);
  // The name of the control it resizes: one of its container's, standing
  // before it (above a horizontal splitter, left of a vertical one).
  const String& ResizeControl() const { return FResizeControl; }
  void SetResizeControl(const String& Value);
  // The resized control's extent along the drag (Height or Width; 0
  // without one).
  Integer Size() const;

  // A drag that gives the resized control NewSize: OnCanResize may refuse
  // it (or change NewSize); an accepted size is set, then OnMoved. Nothing
  // when disabled or without a resized control.
  void UserMove(Integer NewSize);

  TCanResizeEvent OnCanResize;
  TControlNotifyEvent OnMoved;

 private:
  TControlModel* Resized() const;
  bool FHorizontal = false;
  String FResizeControl;
};

// A picture: rows of equal length, '#' for a pixel in the text colour and
// any other character for a transparent one. Its size is the picture's.
class TImageModel : public TControlModel {
 public:
  TImageModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckImage, std::move(AName)) {}
  const std::vector<String>& Picture() const { return FPicture; }
  // Also sets Width and Height to the picture's.
  void SetPicture(const std::vector<String>& Rows);

 private:
  std::vector<String> FPicture;
};

// Special keys of a memo, as the character a key press gives.
inline constexpr char kKeySelectAll = 1;     // Ctrl+A
inline constexpr char kKeyCtrlEnter = 10;    // Ctrl+Enter
inline constexpr char kKeyEscape = 27;
inline constexpr char kKeyDelete = 127;     // Del: the selection, else the code point after the caret
using TKeyPressEvent = std::function<void(TControlModel* Sender, char& Key)>;

class TMemoModel : public TControlModel {
 public:
  TMemoModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckMemo, std::move(AName)) {}

  const String& Text() const { return FText; }
  // Replaces the text: caret at the start, no selection, Modified cleared.
  void SetText(const String& Value);
  Integer LineCount() const;
  // The text's lines (split at LF, CR LF or CR; a last empty line is none).
  std::vector<String> Lines() const;
  void GetLines(TStrings& Lines) const;
  // Sets the text to the lines joined with LF.
  void SetLines(const TStrings& Lines);

  // Caret and selection in code points; values are clamped to the text.
  Integer SelStart() const { return FSelStart; }
  void SetSelStart(Integer Value);
  Integer SelLength() const { return FSelLength; }
  void SetSelLength(Integer Value);
  String SelText() const;
  void SelectAll();
  // Replaces the selection by Value, caret behind it; sets Modified.
  void SetSelText(const String& Value);

  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // An image model drawn over the text, its top left X and Y pixels from
  // the text's origin (the first line's top, the lines' left edge); an
  // empty name draws none.
  const String& Marker() const { return FMarker; }
  Integer MarkerX() const { return FMarkerX; }
  Integer MarkerY() const { return FMarkerY; }
  void SetMarker(const String& Image, Integer X, Integer Y);
  void ClearMarker() { SetMarker(String(), 0, 0); }

  // Typing: the selection is replaced by Value (Modified set), then OnChange.
  void UserType(const String& Value);
  // The whole text replaced, caret at the end (a paste over all, an undo).
  void UserReplaceText(const String& Value);
  void UserSetCaret(Integer SelStart, Integer SelLength = 0);
  // A key press: OnKeyPress may consume it (Key := 0). Otherwise a printable
  // key is typed, Backspace and Delete erase, Escape presses the dialog's
  // cancel button and Ctrl+Enter its default one; other control keys do nothing.
  void UserKeyPress(char Key);

  TControlNotifyEvent OnChange;
  TKeyPressEvent OnKeyPress;

 private:
  void ReplaceSelection(const String& Value);
  String FText;
  Integer FSelStart = 0;
  Integer FSelLength = 0;
  bool FModified = false;
  bool FReadOnly = false;
  String FMarker;
  Integer FMarkerX = 0;
  Integer FMarkerY = 0;
};

struct TPageModel {
  String Name;
  String Caption;
  bool Enabled = true;
  bool Visible = true;
};
using TTabChangingEvent = std::function<void(TControlModel* Sender, bool& AllowChange)>;

class TPageControlModel : public TControlModel {
 public:
  TPageControlModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckPageControl, std::move(AName)) {}

  Integer PageCount() const { return static_cast<Integer>(FPages.size()); }
  const TPageModel& Page(Integer Index) const;
  Integer AddPage(const String& Name, const String& Caption);
  Integer IndexOfPage(const String& Name) const;
  void SetPageEnabled(Integer Index, bool Value);
  void SetPageVisible(Integer Index, bool Value);
  Integer ActivePageIndex() const { return FActivePage; }
  // Out-of-range values show no page.
  void SetActivePageIndex(Integer Value);

  // A click on a tab: OnChanging may refuse it; then the page changes and
  // OnChange runs. A disabled or hidden page is not entered.
  void UserSelectPage(Integer Index);

  TTabChangingEvent OnChanging;
  TControlNotifyEvent OnChange;

 private:
  std::vector<TPageModel> FPages;
  Integer FActivePage = -1;
};

using TPopupClickEvent = std::function<void(TControlModel* Sender, Integer Index, TControlModel* PopupComponent)>;

// A pop-up menu: its item captions; a pick names the control it opened on.
class TPopupMenuModel : public TControlModel {
 public:
  TPopupMenuModel(TDialogModel* ADialog, String AName) : TControlModel(ADialog, ckPopupMenu, std::move(AName)) {}
  Integer ItemCount() const { return static_cast<Integer>(FItems.size()); }
  const String& ItemCaption(Integer Index) const;
  Integer AddItem(const String& Caption);
  // The control the menu last opened on.
  TControlModel* PopupComponent() const { return FPopupComponent; }

  // A pick of item Index from the menu opened on PopupComponent, then OnItemClick.
  void UserClickItem(Integer Index, TControlModel* PopupComponent);

  TPopupClickEvent OnItemClick;

 private:
  std::vector<String> FItems;
  TControlModel* FPopupComponent = nullptr;
};

}  // namespace tarn
