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
//   with every line break as one break; a memo's marker is drawn over it.
// - Once shown, the window reports where its layout put every visible
//   control (LayoutBounds) and the dialog's client size, and measures text
//   in each control's font (OnTextExtent). Focus moving between controls is
//   UserFocusEnter and UserFocusLeave; the window's activation is not.
// - A splitter model is a QSplitter between the controls added before it
//   and those after it in its container; a drag is its UserMove, and the
//   bar stands where the resized control's size in the model puts it. A
//   row of labels places each label at its Left.
#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/ide/UIServices.h"

class QKeyEvent;
class QCloseEvent;
class QSplitter;

namespace tarn {

class TDialogModel;
class TControlModel;
class TSplitterModel;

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
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Build();
  void RefreshDialog();
  void Report(TBinding* B);
  int SplitExtra(const TSplitterModel* Splitter, const QSplitter* Split) const;
  void ApplySplit(const TSplitterModel* Splitter, QSplitter* Split);
  void RefreshSplittersOf(const TControlModel* Control);
  TDialogModel& FModel;
  std::function<void(TDialogModel*)> FPreviousDialogHandler;
  std::vector<std::unique_ptr<TBinding>> FBindings;
  std::map<String, QWidget*> FContainers;
  std::vector<std::pair<QWidget*, std::function<void()>>> FLabelRows;
  bool FDone = false;
  bool FShown = false;
  bool FApplyingSplit = false;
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
