#pragma once
// What design-time code asks of the application and the screen: message
// boxes, the modal run of a dialog model, the open-file dialog, the mouse
// cursor and help.
//
// Rules:
// - One services object answers at a time: UIServices() is the one a
//   TUIServicesScope installed last, else a process-wide headless default.
// - The headless answers never block: a modal run gives mrCancel, a box with
//   a Cancel button gives mrCancel (else No, else OK), an open-file dialog
//   finds no file, help does nothing.
// - A host or a test sets the answer hooks (RunModalHook, MessageHook,
//   OpenFileHook, HelpHook); what a hook leaves unset keeps the headless answer.
// - Every call is recorded, with its answer, in Calls().
// - The cursor set inside a TCursorScope is put back when the scope ends,
//   by an exception too.
#include <functional>
#include <vector>

#include "framework/ide/Controls.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TDialogModel;
class TOpenDialog;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TCursor = Integer;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crSQLWait = -17;

enum TUICallKind { ucMessage, ucRunModal, ucOpenFile, ucCursor, ucHelp };

// One recorded call: what was asked and what was answered.
struct TUICall {
  TUICallKind Kind = ucMessage;
  // A message's text; a dialog's caption; an open dialog's title.
  String Text;
  TMsgDlgType DlgType = mtCustom;
  TMsgDlgButtons Buttons;
  Integer HelpContext = 0;
  TModalResult Result = mrNone;
  // The cursor set; the file chosen.
  TCursor Cursor = crDefault;
  String FileName;
};

class TUIServices {
 public:
  TUIServices() = default;
  virtual ~TUIServices() = default;
  TUIServices(const TUIServices&) = delete;
  TUIServices& operator=(const TUIServices&) = delete;

  virtual TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                  Integer HelpCtx = 0);
  // An information box with OK.
  void ShowMessage(const String& Msg);
  // An error box with OK.
  void ShowError(const String& Msg);
  // The error box of an exception a handler raised; EAbort shows nothing.
  void ShowException(const std::exception& E);
  // A confirmation with Yes, No and Cancel.
  TModalResult ConfirmYesNoCancel(const String& Msg);

  // The modal run of a dialog; the answer is its modal result.
  virtual TModalResult RunModal(TDialogModel& Dialog);
  // True when a file was chosen (the dialog's FileName and Files hold it).
  virtual bool OpenFile(TOpenDialog& Dialog);
  virtual void SetCursor(TCursor Value);
  TCursor Cursor() const { return FCursor; }
  virtual void Help(Integer HelpContext);

  // Answer hooks; unset ones keep the headless answer.
  std::function<TModalResult(TDialogModel& Dialog)> RunModalHook;
  std::function<TModalResult(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)> MessageHook;
  std::function<bool(TOpenDialog& Dialog)> OpenFileHook;
  std::function<void(Integer HelpContext)> HelpHook;

  const std::vector<TUICall>& Calls() const { return FCalls; }
  // The recorded calls of one kind, in order.
  std::vector<TUICall> CallsOf(TUICallKind Kind) const;
  void ClearCalls() { FCalls.clear(); }

 protected:
  void Record(TUICall Call) { FCalls.push_back(std::move(Call)); }

 private:
  std::vector<TUICall> FCalls;
  TCursor FCursor = crDefault;
};

// The services object that answers now.
TUIServices& UIServices();

// Installs Services for its lifetime (the previous one comes back after).
class TUIServicesScope {
 public:
  explicit TUIServicesScope(TUIServices& Services);
  ~TUIServicesScope();
  TUIServicesScope(const TUIServicesScope&) = delete;
  TUIServicesScope& operator=(const TUIServicesScope&) = delete;

 private:
  TUIServices* FPrevious;
};

// Shows Cursor for its lifetime; the cursor before comes back on every path.
class TCursorScope {
 public:
  explicit TCursorScope(TCursor Cursor = crHourGlass);
  ~TCursorScope();
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;

 private:
  TUIServices& FServices;
  TCursor FSaved;
};

}  // namespace tarn
