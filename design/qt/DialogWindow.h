#pragma once
// A Qt Widgets window in front of any dialog model of framework/ide.
//
// Rules:
// - The window is built from the dialog's control list alone: one widget per
//   control model, put in the container its Parent names (panel, group box,
//   page). It knows no dialog of design/.
// - Every control model's OnModelChanged makes the window re-read that
//   control (an earlier handler still runs first, and comes back when the
//   window goes); the dialog's makes it re-read caption, sizes and closed flag.
// - Each widget event is exactly one model call (UserClick, UserToggle,
//   UserSelect, UserType, UserKeyPress, UserSetCaret, ...); afterwards the
//   control is re-read, so a widget never keeps a state its model refused.
//   The window lays out, draws and enforces sizes; it never fills, sorts,
//   enables, disables, selects or closes anything itself: it closes when the
//   model says it is closed.
// - Special keys go to the model: in a memo Ctrl+A, Ctrl+Enter, Escape,
//   Enter, Backspace and Delete are UserKeyPress; elsewhere Escape and Enter
//   are the dialog's UserEscape and UserEnter, F1 its help.
// - Memo carets count the model's code points; the widget shows the text
//   with every line break as one break.
#include <QDialog>

#include <memory>
#include <vector>

#include "framework/ide/UIServices.h"

class QKeyEvent;
class QCloseEvent;

namespace tarn {

class TDialogModel;
class TControlModel;

class TDialogWindow : public QDialog {
 public:
  explicit TDialogWindow(TDialogModel& Model, QWidget* Parent = nullptr);
  ~TDialogWindow() override;
  TDialogWindow(const TDialogWindow&) = delete;
  TDialogWindow& operator=(const TDialogWindow&) = delete;

  TDialogModel& Model() const { return FModel; }
  // The widget shown for a control model (its objectName is the model's
  // name); nullptr for a control without one.
  QWidget* WidgetOf(const TControlModel* Control) const;
  QWidget* WidgetOf(const String& Name) const;

  // Shows the window modally until the model is closed; the model's result.
  TModalResult Run();

  struct TBinding;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;
  void showEvent(QShowEvent* Event) override;

 private:
  void Build();
  void RefreshDialog();
  TDialogModel& FModel;
  std::function<void(TDialogModel*)> FPreviousDialogHandler;
  std::vector<std::unique_ptr<TBinding>> FBindings;
  bool FDone = false;
};

// Puts the windowed answers on Services: modal runs show a TDialogWindow,
// message boxes a QMessageBox. A QApplication must exist while they run.
void InstallDialogWindows(TUIServices& Services);

// UI services that answer with windows and show the wait cursor as the
// application's override cursor.
class TWindowUIServices : public TUIServices {
 public:
  TWindowUIServices();
  ~TWindowUIServices() override;
  void SetCursor(TCursor Value) override;

 private:
  bool FOverride = false;
};

}  // namespace tarn
