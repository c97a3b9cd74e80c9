/*
 * Holds the state of a modal dialog apart from any window and reports changes to it through
 * OnModelChanged. A run starts with BeginModal, goes through the UI services, and ends with their
 * result stored in the model. During the run, Escape and the close box set mrCancel and go through
 * CheckClose, unless an enabled, visible cancel button takes the Escape as a click.
 */
#include "framework/ide/Dialogs.h"

#include "framework/ide/UIServices.h"

namespace tarn {

TDialogModel::TDialogModel() = default;
TDialogModel::~TDialogModel() = default;

void TDialogModel::Changed() {
  if (OnModelChanged) OnModelChanged(this);
}

void TDialogModel::SetCaption(const String& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Changed();
}

void TDialogModel::SetSize(Integer AWidth, Integer AHeight) {
  FWidth = AWidth;
  FHeight = AHeight;
  Changed();
}

void TDialogModel::SetMinSize(Integer AWidth, Integer AHeight) {
  FMinWidth = AWidth;
  FMinHeight = AHeight;
  Changed();
}

void TDialogModel::SetFixedSize(bool Value) {
  if (FFixedSize == Value) return;
  FFixedSize = Value;
  Changed();
}

void TDialogModel::SetModalResult(TModalResult Value) {
  if (FModalResult == Value) return;
  FModalResult = Value;
  Changed();
}

bool TDialogModel::CheckClose() {
  if (FClosed) return true;
  if (FModalResult == mrNone) return false;
  // A refusal clears the result, so a later CheckClose does not ask again until something sets a
  // new one.
  if (!CloseQuery()) {
    SetModalResult(mrNone);
    return false;
  }
  FClosed = true;
  Changed();
  return true;
}

void TDialogModel::SetActiveControl(TControlModel* Value) {
  if (FActiveControl == Value) return;
  FActiveControl = Value;
  Changed();
}

TControlModel* TDialogModel::Controls(Integer Index) const {
  if (Index < 0 || Index >= ControlCount()) return nullptr;
  return FControls[static_cast<size_t>(Index)].get();
}

TControlModel* TDialogModel::FindControl(const String& AName) const {
  for (const auto& c : FControls)
    if (c->Name() == AName) return c.get();
  return nullptr;
}

void TDialogModel::BeginModal() {
  FClosed = false;
  FModalResult = mrNone;
  Changed();
  // Runs after the reset, so a modal result or control state that DoShow sets is still there when
  // the run starts.
  DoShow();
}

TModalResult TDialogModel::ShowModal() {
  BeginModal();
  TModalResult r = UIServices().RunModal(*this);
  // Stored directly rather than through SetModalResult and CheckClose: the run is over, so
  // CloseQuery is not asked here and listeners get one notification.
  FModalResult = r;
  FClosed = true;
  Changed();
  return r;
}

void TDialogModel::UserEscape() {
  if (FClosed) return;
  for (const auto& c : FControls)
    if (auto* b = dynamic_cast<TButtonModel*>(c.get()); b && b->Cancel() && b->Enabled() && b->Visible()) {
      b->UserClick();
      return;
    }
  SetModalResult(mrCancel);
  CheckClose();
}

void TDialogModel::UserEnter() {
  if (FClosed) return;
  for (const auto& c : FControls)
    if (auto* b = dynamic_cast<TButtonModel*>(c.get()); b && b->Default()) {
      b->UserClick();
      return;
    }
}

void TDialogModel::UserClose() {
  if (FClosed) return;
  SetModalResult(mrCancel);
  CheckClose();
}

void TDialogModel::ShowHelp() { UIServices().Help(FHelpContext); }

bool TOpenDialog::Execute() {
  bool ok = UIServices().OpenFile(*this);
  // The service may fill either FileName or Files; the other is completed from it. With FileName
  // "a.txt" and no Files, Files gets that one entry. An accepted run that leaves both empty counts
  // as no choice.
  if (ok && Files.Count() == 0 && !FileName.empty()) Files.Add(FileName);
  if (ok && FileName.empty() && Files.Count() > 0) FileName = Files[0];
  return ok && !FileName.empty();
}

}  // namespace tarn
