/*
 * Answers requests for message boxes, modal runs, file choices, cursor changes and help, and logs
 * them. UIServices() gives the current object; a scope swaps the pointer behind it and later puts
 * the old one back, so scopes must end in reverse order of their start. The message helpers go
 * through MessageDlg, so one hook or override covers them.
 */
#include "framework/ide/UIServices.h"

#include "framework/ide/Dialogs.h"
#include "framework/rtl/Exceptions.h"

namespace tarn {

namespace {
TUIServices*& Current() {
  static TUIServices* current = nullptr;
  return current;
}

// The first match wins, so the order ranks the answers: Yes, No and Cancel together give mrCancel,
// Yes and No give mrNo, and Yes alone falls through to mrNone.
TModalResult HeadlessAnswer(TMsgDlgButtons Buttons) {
  if (Buttons.Contains(mbCancel)) return mrCancel;
  if (Buttons.Contains(mbNo)) return mrNo;
  if (Buttons.Contains(mbOK)) return mrOk;
  if (Buttons.Contains(mbAbort)) return mrAbort;
  if (Buttons.Contains(mbIgnore)) return mrIgnore;
  return mrNone;
}
}  // namespace

TUIServices& UIServices() {
  static TUIServices headless;
  TUIServices* c = Current();
  return c ? *c : headless;
}

TModalResult TUIServices::MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                     Integer HelpCtx) {
  // The hook runs before the entry is made: boxes it shows are logged ahead of this one, and if it
  // throws, this call leaves no entry.
  TModalResult r = MessageHook ? MessageHook(Msg, DlgType, Buttons) : HeadlessAnswer(Buttons);
  TUICall c;
  c.Kind = ucMessage;
  c.Text = Msg;
  c.DlgType = DlgType;
  c.Buttons = Buttons;
  c.HelpContext = HelpCtx;
  c.Result = r;
  Record(std::move(c));
  return r;
}

void TUIServices::ShowMessage(const String& Msg) { MessageDlg(Msg, mtInformation, {mbOK}); }

void TUIServices::ShowError(const String& Msg) { MessageDlg(Msg, mtError, {mbOK}); }

void TUIServices::ShowException(const std::exception& E) {
  if (dynamic_cast<const EAbort*>(&E)) return;
  ShowError(E.what());
}

TModalResult TUIServices::ConfirmYesNoCancel(const String& Msg) {
  return MessageDlg(Msg, mtConfirmation, {mbYes, mbNo, mbCancel});
}

TModalResult TUIServices::RunModal(TDialogModel& Dialog) {
  // Recorded before the run, so that boxes the run shows come after it.
  size_t at = FCalls.size();
  TUICall c;
  c.Kind = ucRunModal;
  c.Text = Dialog.Caption();
  c.HelpContext = Dialog.HelpContext();
  Record(std::move(c));
  // If the hook throws, the entry made above stays with its initial mrNone.
  TModalResult r = RunModalHook ? RunModalHook(Dialog) : mrCancel;
  // The run may have cleared the record.
  if (at < FCalls.size() && FCalls[at].Kind == ucRunModal) FCalls[at].Result = r;
  return r;
}

bool TUIServices::OpenFile(TOpenDialog& Dialog) {
  bool ok = OpenFileHook ? OpenFileHook(Dialog) : false;
  TUICall c;
  c.Kind = ucOpenFile;
  c.Text = Dialog.Title;
  c.HelpContext = Dialog.HelpContext;
  c.Result = ok ? mrOk : mrCancel;
  if (ok) c.FileName = Dialog.FileName;
  Record(std::move(c));
  return ok;
}

void TUIServices::SetCursor(TCursor Value) {
  FCursor = Value;
  TUICall c;
  c.Kind = ucCursor;
  c.Cursor = Value;
  Record(std::move(c));
}

void TUIServices::Help(Integer HelpContext) {
  TUICall c;
  c.Kind = ucHelp;
  c.HelpContext = HelpContext;
  Record(std::move(c));
  if (HelpHook) HelpHook(HelpContext);
}

std::vector<TUICall> TUIServices::CallsOf(TUICallKind Kind) const {
  std::vector<TUICall> r;
  for (const auto& c : FCalls)
    if (c.Kind == Kind) r.push_back(c);
  return r;
}

TUIServicesScope::TUIServicesScope(TUIServices& Services) : FPrevious(Current()) { Current() = &Services; }

TUIServicesScope::~TUIServicesScope() { Current() = FPrevious; }

// The services object is bound here, so the destructor restores the cursor on the same one even if
// another has been installed since. FSaved reads through FServices, which must therefore stay
// declared first.
TCursorScope::TCursorScope(TCursor Cursor) : FServices(UIServices()), FSaved(FServices.Cursor()) {
  FServices.SetCursor(Cursor);
}

TCursorScope::~TCursorScope() {
  try {
    FServices.SetCursor(FSaved);
  } catch (...) {
    // A destructor lets nothing out; the cursor stays as it is.
  }
}

}  // namespace tarn
