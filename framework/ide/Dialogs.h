#pragma once
// Dialog models: a modal dialog's caption, size, help context, modal result
// and its controls, shown through the UI services.
//
// Rules:
// - The dialog owns its controls; they are listed in the order they were
//   added, with their names and kinds, so that a generic front end can build
//   a window from the list alone.
// - ShowModal resets the modal result, runs DoShow (the dialog fills its
//   controls), then hands the dialog to UIServices().RunModal and returns the
//   result that run gives. The headless default answers mrCancel at once.
// - A dialog closes only through CheckClose: a modal result other than mrNone
//   asks CloseQuery, which may keep the dialog open (the result goes back to
//   mrNone). Controls call it after every user action.
// - TOpenDialog asks UIServices().OpenFile; the headless default finds no file.
#include <memory>
#include <vector>

#include "framework/ide/Controls.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TDialogModel : public TObject {
 public:
  TDialogModel();
  ~TDialogModel() override;
  TDialogModel(const TDialogModel&) = delete;
  TDialogModel& operator=(const TDialogModel&) = delete;

  // The resource-style class name of the dialog ("TSQLEDITFORM").
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  // Client size in pixels, and the least size a window may be given (0: none).
  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  void SetSize(Integer AWidth, Integer AHeight);
  Integer MinWidth() const { return FMinWidth; }
  Integer MinHeight() const { return FMinHeight; }
  void SetMinSize(Integer AWidth, Integer AHeight);
  // A dialog that cannot be resized (a dialog border).
  bool FixedSize() const { return FFixedSize; }
  void SetFixedSize(bool Value);
  Integer HelpContext() const { return FHelpContext; }
  void SetHelpContext(Integer Value) { FHelpContext = Value; }

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value);
  // True once CheckClose let the dialog close; ShowModal resets it.
  bool Closed() const { return FClosed; }
  // A modal result other than mrNone closes the dialog when CloseQuery
  // agrees; otherwise the result goes back to mrNone. Returns Closed().
  bool CheckClose();

  // The control that has the focus (by the dialog's choice), or none.
  TControlModel* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TControlModel* Value);

  Integer ControlCount() const { return static_cast<Integer>(FControls.size()); }
  TControlModel* Controls(Integer Index) const;
  // nullptr when no control has that name (compared exactly).
  TControlModel* FindControl(const String& Name) const;
  template <typename T>
  T* Control(const String& Name) const { return dynamic_cast<T*>(FindControl(Name)); }

  // Resets the modal result, DoShow, UIServices().RunModal; the run's result
  // becomes ModalResult and is returned.
  TModalResult ShowModal();
  // What ShowModal does before the run: modal result and closed flag reset,
  // DoShow. For a front end that runs its own loop, and for tests.
  void BeginModal();

  // Escape: the cancel button's click, or mrCancel when there is none.
  void UserEscape();
  // Enter outside a memo: the default button's click.
  void UserEnter();
  // The window's close box: mrCancel, then the close check.
  void UserClose();
  // The help of HelpContext (the Help buttons call it).
  void ShowHelp();

  // Fired when the caption, sizes, fixed-size flag, modal result, closed flag or active control changes.
  std::function<void(TDialogModel* Sender)> OnModelChanged;

 protected:
  // May keep the dialog open by answering false.
  virtual bool CloseQuery() { return true; }
  // Runs before the modal run (the dialog's show handler).
  virtual void DoShow() {}

  template <typename T>
  T* Add(const String& AName, const String& ACaption = String(), const String& AParent = String()) {
    auto c = std::make_unique<T>(this, AName);
    T* raw = c.get();
    raw->SetCaption(ACaption);
    raw->SetParent(AParent);
    FControls.push_back(std::move(c));
    return raw;
  }

 private:
  void Changed();
  String FName;
  String FCaption;
  Integer FWidth = 0;
  Integer FHeight = 0;
  Integer FMinWidth = 0;
  Integer FMinHeight = 0;
  bool FFixedSize = false;
  Integer FHelpContext = 0;
  TModalResult FModalResult = mrNone;
  bool FClosed = false;
  TControlModel* FActiveControl = nullptr;
  std::vector<std::unique_ptr<TControlModel>> FControls;
};

enum TOpenOption {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate,
  ofAllowMultiSelect, ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt,
  ofShareAware, ofNoReadOnlyReturn, ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames,
  ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify, ofEnableSizing,
  ofDontAddToRecent, ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TObject {
 public:
  TOpenDialog() = default;

  String Title;
  String FileName;
  // "Text files (*.txt)|*.txt|All files (*)|*": description and pattern pairs.
  String Filter;
  Integer FilterIndex = 1;
  String DefaultExt;
  String InitialDir;
  TOpenOptions Options{ofHideReadOnly, ofEnableSizing};
  Integer HelpContext = 0;
  // Every chosen file (FileName is the first).
  TStringList Files;

  // True when a file was chosen: FileName and Files then hold it.
  bool Execute();
};

}  // namespace tarn
