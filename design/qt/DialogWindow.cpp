/*
 * Shows a TDialogModel in Qt widgets and leaves the decisions to the model. Build makes a widget
 * and a TBinding for each control and lays them out by parent name; user input becomes a call on
 * the model, and a refresh then copies the model's state back into the widget. Refreshes also run
 * from the model's change events, which the window chains on construction and hands back on
 * destruction. Once shown, the window reports positions and sizes to the model. The last part
 * hooks such windows, message boxes and the cursor into the UI services.
 */
#include "design/qt/DialogWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QMouseEvent>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "framework/ide/Controls.h"
#include "framework/ide/Dialogs.h"

namespace tarn {

namespace {

inline constexpr const char* SWarningTitle = "Warning";
inline constexpr const char* SErrorTitle = "Error";
inline constexpr const char* SInformationTitle = "Information";
inline constexpr const char* SConfirmTitle = "Confirm";
inline constexpr const char* SAllButton = "&All";
// A split pane is never squeezed below this width.
inline constexpr int kPaneMinWidth = 80;

// The size is passed along, so a NUL inside the text does not cut it short.
QString Q(const String& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }
String U(const QString& S) {
  QByteArray b = S.toUtf8();
  return String(b.constData(), static_cast<size_t>(b.size()));
}

// A memo's text as the widget shows it, and where each of the model's code
// point positions falls in it (CR LF and CR shown as one break).
struct TTextView {
  QString View;
  std::vector<int> At;  // At[cp] for cp in 0..code points
};

// "a", CR, LF, "b" gives the view "a\nb" and At = {0, 1, 2, 2, 3}: the positions before and after
// the LF both fall behind the one break. TMemoView needs this because the model counts code points
// of the original text and the widget counts UTF-16 units of the text it shows.
TTextView MapText(const String& Text) {
  const QString q = Q(Text);
  TTextView m;
  m.View.reserve(q.size());
  m.At.reserve(static_cast<size_t>(q.size()) + 1);
  for (qsizetype j = 0; j < q.size();) {
    m.At.push_back(static_cast<int>(m.View.size()));
    const QChar c = q[j];
    if (c == u'\r') {
      m.View += u'\n';
      ++j;
      if (j < q.size() && q[j] == u'\n') {
        // The position between CR and LF falls behind the break.
        m.At.push_back(static_cast<int>(m.View.size()));
        ++j;
      }
    } else if (c.isHighSurrogate() && j + 1 < q.size() && q[j + 1].isLowSurrogate()) {
      // A surrogate pair is one code point but two widget positions, so the pair gets a single
      // entry. A text of one such character gives At = {0, 2}.
      m.View += c;
      m.View += q[j + 1];
      j += 2;
    } else {
      m.View += c;
      ++j;
    }
  }
  // The position behind the last character has an entry too. Empty text therefore gives {0} and At
  // is never empty, which the clamp in ViewPos relies on.
  m.At.push_back(static_cast<int>(m.View.size()));
  return m;
}

int ViewPos(const TTextView& M, Integer Cp) {
  // A negative position becomes the start and one past the text becomes the end.
  Cp = std::clamp<Integer>(Cp, 0, static_cast<Integer>(M.At.size()) - 1);
  return M.At[static_cast<size_t>(Cp)];
}

// The last code point position at or before a widget position.
Integer CpOf(const TTextView& M, int Pos) {
  // Where two entries share a widget position the later one wins: with At = {0, 1, 2, 2, 3},
  // position 2 gives 3, the place behind the LF. A position inside a surrogate pair falls back to
  // the pair's start.
  auto it = std::upper_bound(M.At.begin(), M.At.end(), Pos);
  return std::max<Integer>(0, static_cast<Integer>(it - M.At.begin()) - 1);
}

// A caption's accelerator marks taken out, for widgets that show no accelerator.
QString PlainCaption(const String& S) {
  QString r;
  const QString q = Q(S);
  for (qsizetype i = 0; i < q.size(); ++i) {
    // The character behind a mark is kept whatever it is, so "&Key" gives "Key" and "A && B" gives
    // "A & B". A mark at the very end has nothing behind it and is dropped.
    if (q[i] == u'&' && i + 1 < q.size()) {
      ++i;
    } else if (q[i] == u'&') {
      continue;
    }
    r += q[i];
  }
  return r;
}

// A picture model's pixels: '#' in Ink, the rest transparent.
QImage PictureImage(const TImageModel& M, const QColor& Ink) {
  const auto& rows = M.Picture();
  int w = 0;
  for (const auto& r : rows) w = std::max(w, static_cast<int>(r.size()));
  // Rows may differ in length, so the longest sets the width. An empty picture still gives a 1 by
  // 1 image, since Qt treats an image without extent as null.
  QImage img(std::max(1, w), std::max<int>(1, static_cast<int>(rows.size())), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') img.setPixelColor(static_cast<int>(x), static_cast<int>(y), Ink);
  return img;
}

// Lets a refresh leave a widget's items alone when their texts have not changed. The model's texts
// are compared after conversion to QString, the form in which the widget holds them.
bool SameTexts(const std::vector<String>& Model, const QStringList& Shown) {
  if (static_cast<qsizetype>(Model.size()) != Shown.size()) return false;
  for (size_t i = 0; i < Model.size(); ++i)
    if (Q(Model[i]) != Shown[static_cast<qsizetype>(i)]) return false;
  return true;
}

// ---- widgets that turn their input into model calls ------------------------------

class TListView : public QListWidget {
 public:
  // The mouse and key handlers below do not call the base class, so a click or key selects nothing
  // by itself: the model is told, and AAfter then copies its selection into the widget. The view
  // does not own AModel.
  TListView(TListBoxModel* AModel, std::function<void()> AAfter) : FModel(AModel), FAfter(std::move(AAfter)) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setUniformItemSizes(true);
  }

 protected:
  void mousePressEvent(QMouseEvent* E) override {
    E->accept();
    if (E->button() != Qt::LeftButton) return;
    QModelIndex at = indexAt(E->position().toPoint());
    // Ctrl is tested before Shift, so a click with both held toggles one item and does not extend
    // a range.
    TListClick how = lcSelect;
    if (E->modifiers() & Qt::ControlModifier) how = lcToggle;
    else if (E->modifiers() & Qt::ShiftModifier) how = lcRange;
    // A click below the last item is passed on as -1, so the model can tell it from a click on an
    // item.
    FModel->UserClick(at.isValid() ? at.row() : -1, how);
    FAfter();
  }
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    E->accept();
    if (E->button() != Qt::LeftButton) return;
    QModelIndex at = indexAt(E->position().toPoint());
    FModel->UserDblClick(at.isValid() ? at.row() : -1);
    FAfter();
  }
  // Dragging and releasing select nothing of their own.
  void mouseMoveEvent(QMouseEvent* E) override { E->accept(); }
  void mouseReleaseEvent(QMouseEvent* E) override { E->accept(); }

  void keyPressEvent(QKeyEvent* E) override {
    const Integer n = FModel->Count();
    const Integer cur = FModel->ItemIndex();
    const bool shift = E->modifiers() & Qt::ShiftModifier;
    const bool ctrl = E->modifiers() & Qt::ControlModifier;
    if (E->matches(QKeySequence::SelectAll) && FModel->MultiSelect()) {
      FModel->SelectAll();
      FAfter();
      return;
    }
    if (E->key() == Qt::Key_Space && ctrl && FModel->MultiSelect() && cur >= 0) {
      FModel->UserClick(cur, lcToggle);
      FAfter();
      return;
    }
    // One row less than fits, so a row of the old page stays in sight: 200 pixels at 16 a row give
    // 12 - 1 = 11. sizeHintForRow gives -1 for an empty list, so the inner max keeps the divisor
    // positive; the outer one makes a page move at least one row in a very low list.
    const Integer page = std::max<Integer>(1, viewport()->height() / std::max(1, sizeHintForRow(0)) - 1);
    Integer target = -2;
    switch (E->key()) {
      case Qt::Key_Up: target = cur < 0 ? 0 : cur - 1; break;
      case Qt::Key_Down: target = cur + 1; break;
      case Qt::Key_Home: target = 0; break;
      case Qt::Key_End: target = n - 1; break;
      case Qt::Key_PageUp: target = cur - page; break;
      case Qt::Key_PageDown: target = cur < 0 ? page : cur + page; break;
      default: break;
    }
    if (target == -2 || n == 0) {
      E->ignore();  // Enter, Escape and the rest go to the dialog
      return;
    }
    // Up on the first row gives -1 and Down on the last gives n; the clamp keeps both on the row
    // they came from.
    target = std::clamp<Integer>(target, 0, n - 1);
    FModel->UserClick(target, shift && FModel->MultiSelect() ? lcRange : lcSelect);
    FAfter();
  }

 private:
  TListBoxModel* FModel;
  std::function<void()> FAfter;
};

// Keys that edit do not change the document here: they become Press or Type calls on the model,
// and Show then sets text, caret and selection from it. For navigation keys and the left mouse
// button the base class moves its own caret first and TakeCaret passes the new place on. FMap
// translates between the two ways of counting and belongs to the text last shown.
class TMemoView : public QPlainTextEdit {
 public:
  TMemoView(TMemoModel* AModel, std::function<void()> AAfter) : FModel(AModel), FAfter(std::move(AAfter)) {
    setAcceptDrops(false);
    // The widget's own undo would step its document back without the model knowing.
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
  }

  void Show() {
    // While this is set TakeCaret does nothing, so a half-restored selection cannot reach the
    // model.
    FRefreshing = true;
    FMap = MapText(FModel->Text());
    // setPlainText resets the caret and the scroll position, so it runs only when the text differs
    // from the one last shown. FShown starts empty, like the document of a new widget.
    if (FMap.View != FShown) {
      setPlainText(FMap.View);
      FShown = FMap.View;
    }
    QTextCursor c(document());
    c.setPosition(ViewPos(FMap, FModel->SelStart()));
    c.setPosition(ViewPos(FMap, FModel->SelStart() + FModel->SelLength()), QTextCursor::KeepAnchor);
    setTextCursor(c);
    setReadOnly(FModel->ReadOnly());
    FRefreshing = false;
    viewport()->update();  // the marker may have come or gone
  }

 protected:
  void paintEvent(QPaintEvent* E) override {
    QPlainTextEdit::paintEvent(E);
    // The marker is the name of an image control in the same dialog, and its picture is drawn over
    // the finished text. With no marker, no dialog or no such image only the text is painted.
    if (FModel->Marker().empty() || !FModel->Dialog()) return;
    const auto* image = FModel->Dialog()->Control<TImageModel>(FModel->Marker());
    if (!image) return;
    // The model's place counts from the first line's top and the lines' left
    // edge: where a caret at the text's start stands.
    const QPoint origin = cursorRect(QTextCursor(document())).topLeft();
    QPainter p(viewport());
    p.drawImage(origin + QPoint(FModel->MarkerX(), FModel->MarkerY()),
                PictureImage(*image, palette().color(QPalette::Text)));
  }

  void keyPressEvent(QKeyEvent* E) override {
    const bool ctrl = E->modifiers() & Qt::ControlModifier;
    const int key = E->key();
    // Accepted up front so that keys handled here, Enter and Escape among them, do not also reach
    // the dialog's keyPressEvent and act there a second time. The last branch takes this back for
    // keys the memo has no use for.
    E->accept();
    if (E->matches(QKeySequence::SelectAll)) {
      Press(kKeySelectAll);
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ctrl) {
      // Has to come before the plain Enter case below, which would match this key too.
      Press(kKeyCtrlEnter);
    } else if (key == Qt::Key_Escape) {
      Press(kKeyEscape);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Press('\r');
    } else if (key == Qt::Key_Backspace) {
      Press('\b');
    } else if (key == Qt::Key_Delete) {
      Press(kKeyDelete);
    } else if (E->matches(QKeySequence::Paste)) {
      Type(QGuiApplication::clipboard()->text());
    } else if (E->matches(QKeySequence::Cut)) {
      // The copy takes the widget's selection, so it comes before the model is told to type an
      // empty text in its place and the refresh redraws the selection.
      copy();
      Type(QString());
    } else if (E->matches(QKeySequence::Copy)) {
      copy();
    } else if (IsNavigation(key)) {
      // The widget moves its own caret; the model takes the new place.
      QPlainTextEdit::keyPressEvent(E);
      TakeCaret();
    } else if (!E->text().isEmpty() && !ctrl && E->text()[0].isPrint()) {
      // The size is in UTF-8 bytes: "a" is one byte and goes as a key press, "é" is two and goes
      // as typed text, since Press takes a single char.
      const String text = U(E->text());
      if (text.size() == 1) Press(text[0]);
      else Type(E->text());
    } else {
      E->ignore();
    }
  }

  void inputMethodEvent(QInputMethodEvent* E) override {
    E->accept();
    // Text still being composed is not passed on; the model receives only what the input method
    // commits.
    if (!E->commitString().isEmpty()) Type(E->commitString());
  }
  // Pastes that the base class starts by itself, such as from its context menu, end up here, so
  // they reach the model as plain text and do not go straight into the document.
  void insertFromMimeData(const QMimeData* Source) override { Type(Source->text()); }

  void mousePressEvent(QMouseEvent* E) override {
    if (E->button() == Qt::MiddleButton) {  // no paste of the selection
      E->accept();
      return;
    }
    QPlainTextEdit::mousePressEvent(E);
    TakeCaret();
  }
  void mouseMoveEvent(QMouseEvent* E) override {
    QPlainTextEdit::mouseMoveEvent(E);
    TakeCaret();
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    // The text widget pastes the selection when the middle button is released, so the release has
    // to be swallowed as well as the press.
    if (E->button() == Qt::MiddleButton) {
      E->accept();
      return;
    }
    QPlainTextEdit::mouseReleaseEvent(E);
    TakeCaret();
  }
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    QPlainTextEdit::mouseDoubleClickEvent(E);
    TakeCaret();
  }

 private:
  static bool IsNavigation(int Key) {
    switch (Key) {
      case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
      case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp: case Qt::Key_PageDown:
        return true;
      default:
        return false;
    }
  }
  void Press(char Key) {
    FModel->UserKeyPress(Key);
    FAfter();
  }
  void Type(const QString& Text) {
    FModel->UserType(U(Text));
    FAfter();
  }
  // The widget's caret and selection, as one UserSetCaret when they moved.
  void TakeCaret() {
    if (FRefreshing) return;
    QTextCursor c = textCursor();
    // The anchor lies behind the caret in a selection made backwards; min and max turn both cases
    // into a start and a length.
    Integer from = CpOf(FMap, std::min(c.anchor(), c.position()));
    Integer to = CpOf(FMap, std::max(c.anchor(), c.position()));
    // Mouse moves end here again and again. Without this test they would keep sending the model a
    // caret it already has and refresh the view each time.
    if (from == FModel->SelStart() && to - from == FModel->SelLength()) return;
    FModel->UserSetCaret(from, to - from);
    FAfter();
  }

  TMemoModel* FModel;
  std::function<void()> FAfter;
  TTextView FMap;
  QString FShown;
  bool FRefreshing = false;
};

// Tabs change only through the model.
class TTabFilter : public QObject {
 public:
  // The bar is the filter's QObject parent, so the filter is deleted with the bar it watches.
  TTabFilter(QTabBar* ABar, TPageControlModel* AModel, std::function<void()> AAfter)
      : QObject(ABar), FBar(ABar), FModel(AModel), FAfter(std::move(AAfter)) {}

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    switch (E->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(E);
        int at = FBar->tabAt(m->position().toPoint());
        if (m->button() == Qt::LeftButton && at >= 0) {
          // The click only asks the model. The tab bar never sees the event, since the filter
          // returns true, and the shown page changes when the refresh sets the index; if the model
          // stays on its page, so does the view.
          FModel->UserSelectPage(at);
          FAfter();
        }
        return true;
      }
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
        return true;
      default:
        return false;
    }
  }

 private:
  QTabBar* FBar;
  TPageControlModel* FModel;
  std::function<void()> FAfter;
};

class TPagesView : public QTabWidget {
 public:
  TPagesView(TPageControlModel* AModel, std::function<void()> AAfter) : FModel(AModel), FAfter(std::move(AAfter)) {
    tabBar()->setFocusPolicy(Qt::NoFocus);
    tabBar()->installEventFilter(new TTabFilter(tabBar(), FModel, FAfter));
  }

 protected:
  void keyPressEvent(QKeyEvent* E) override {
    const bool ctrl = E->modifiers() & Qt::ControlModifier;
    if (ctrl && (E->key() == Qt::Key_Tab || E->key() == Qt::Key_Backtab)) {
      const Integer n = FModel->PageCount();
      if (n > 0) {
        // Stepping back is stepping n - 1 forward, modulo n. With three pages, back from page 0
        // gives (0 + 2) % 3 = 2 and forward from page 2 gives 3 % 3 = 0. Shift with Tab may arrive
        // as Backtab or as Tab with the modifier, so both are tested.
        const Integer step = E->key() == Qt::Key_Backtab || (E->modifiers() & Qt::ShiftModifier) ? n - 1 : 1;
        FModel->UserSelectPage((std::max<Integer>(0, FModel->ActivePageIndex()) + step) % n);
        FAfter();
      }
      E->accept();
      return;
    }
    // Ignored keys travel up to the parent, which lets Enter, Escape and F1 reach the dialog from
    // inside a page.
    E->ignore();
  }

 private:
  TPageControlModel* FModel;
  std::function<void()> FAfter;
};

// Buttons, check boxes and small pictures make rows.
bool IsButtonLike(const TControlModel* C) {
  return C->Kind() == ckButton || C->Kind() == ckCheckBox || C->Kind() == ckImage;
}
// A page control does not count: its pages are the containers, and Build registers them under
// their own names.
bool IsContainer(const TControlModel* C) { return C->Kind() == ckPanel || C->Kind() == ckGroupBox; }

}  // namespace

// ---- the window -------------------------------------------------------------------------

struct TDialogWindow::TBinding {
  // A binding owns neither of these two. The window's destructor only unhooks the model, and the
  // widget is deleted by its Qt parent.
  TControlModel* Model = nullptr;
  QWidget* Widget = nullptr;
  // Copies the model's state into the widget. It runs once at construction, after user input and
  // on the model's change event, so it has to leave a widget that is already up to date as it is.
  std::function<void()> Refresh;
  // The handlers found on the model when the window was built. The change handler still runs,
  // ahead of the refresh, and the destructor puts both back.
  TModelChangedEvent Previous;
  TTextExtentFunc PreviousExtent;
  // Only for a pop-up menu: the control it last opened on.
  TControlModel* OpenedOn = nullptr;
  // Only for a label in a row of labels: puts the row's labels in place.
  std::function<void()> Place;
};

namespace {

// What the layout needs: each container's children in the order they were added.
struct TLayoutPlan {
  // The key is the parent's name, and the empty key holds the controls that sit in the dialog
  // itself.
  std::map<String, std::vector<TControlModel*>> Children;
  std::map<const TControlModel*, QWidget*> Widgets;

  QWidget* W(const TControlModel* C) const {
    auto it = Widgets.find(C);
    return it == Widgets.end() ? nullptr : it->second;
  }
  const std::vector<TControlModel*>& Of(const String& Name) const {
    // Static because a reference to it is returned and has to outlive the call.
    static const std::vector<TControlModel*> none;
    auto it = Children.find(Name);
    return it == Children.end() ? none : it->second;
  }
  bool AllOf(const String& Name, bool (*Pred)(const TControlModel*)) const {
    const auto& c = Of(Name);
    // An empty container gives false and not the true of a bare all_of, so an empty panel is not
    // taken for a row of labels or of buttons.
    return !c.empty() && std::all_of(c.begin(), c.end(), Pred);
  }
  // Decides which parts of a layout take the spare height. A container expands as soon as one
  // control at any depth in it does: a panel holding a list grows, one holding only a label and a
  // combo box keeps its height.
  bool Expands(const TControlModel* C) const {
    switch (C->Kind()) {
      case ckListBox: case ckMemo: case ckPageControl: return true;
      case ckPanel: case ckGroupBox: {
        const auto& c = Of(C->Name());
        return std::any_of(c.begin(), c.end(), [this](const TControlModel* x) { return Expands(x); });
      }
      default: return false;
    }
  }

  // Containers whose controls are all labels, for the window to place.
  mutable std::vector<std::pair<QWidget*, std::vector<TControlModel*>>> LabelRows;

  // Check boxes and pictures on the left, buttons on the right.
  QHBoxLayout* ButtonRow(const std::vector<TControlModel*>& Items) const {
    // Controls of other kinds would be left out here, so callers pass only lists that meet
    // IsButtonLike. The stretch in the middle pushes the two groups apart.
    auto* row = new QHBoxLayout;
    for (auto* c : Items)
      if (c->Kind() == ckCheckBox || c->Kind() == ckImage) row->addWidget(W(c));
    row->addStretch(1);
    for (auto* c : Items)
      if (c->Kind() == ckButton) row->addWidget(W(c));
    return row;
  }

  void Lay(QWidget* Container, const String& Name, bool Root) const {
    std::vector<TControlModel*> items;
    for (auto* c : Of(Name))
      if (c->Kind() != ckPopupMenu) items.push_back(c);
    auto* box = new QVBoxLayout(Container);
    // Plain panels and pages get no margins, so nested ones add no empty border. A group box has a
    // meta-object of its own and keeps its margins, and so does the dialog.
    if (!Root && Container->metaObject() == &QWidget::staticMetaObject) box->setContentsMargins(0, 0, 0, 0);
    Fill(box, Container, items, Root);
  }

  // A splitter's two panes: the controls added before it and those after it.
  QSplitter* Split(TControlModel* Splitter, const std::vector<TControlModel*>& Before,
                   const std::vector<TControlModel*>& After) const {
    // The cast relies on Build making a QSplitter for each ckSplitter control. ApplySplit in turn
    // relies on the two panes added here, with the resized control's pane first.
    auto* split = static_cast<QSplitter*>(W(Splitter));
    split->setChildrenCollapsible(false);
    // The model's limits rule the size it gives: the controls of that pane
    // give way along the bar; the other pane's keep their own least sizes.
    Relax(Before, static_cast<const TSplitterModel*>(Splitter)->Horizontal());
    split->addWidget(Pane(Before));
    split->addWidget(Pane(After));
    // The pane before the bar keeps its size when the window grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    return split;
  }
  // A bar across (moving heights) lets lists and memos shrink; an upright
  // one (moving widths) every control but a label.
  void Relax(const std::vector<TControlModel*>& Items, bool Across) const {
    for (auto* c : Items) {
      if (IsContainer(c)) {
        Relax(Of(c->Name()), Across);
      } else if (Across && (c->Kind() == ckListBox || c->Kind() == ckMemo) && W(c)) {
        // 1 and not 0, because Qt takes a minimum of 0 as unset and the layout would then go by
        // the widget's own minimum size hint.
        W(c)->setMinimumHeight(1);
      } else if (!Across && c->Kind() != ckLabel && W(c)) {
        W(c)->setMinimumWidth(1);
      }
    }
  }
  QWidget* Pane(const std::vector<TControlModel*>& Items) const {
    // A lone control is the pane itself, without a wrapper, and SplitExtra then finds pane and
    // control equal and adds nothing. With no items at all the pane is an empty widget, so the
    // splitter still gets its two.
    if (Items.size() == 1) return W(Items[0]);
    auto* pane = new QWidget;
    auto* box = new QVBoxLayout(pane);
    box->setContentsMargins(0, 0, 0, 0);
    Fill(box, pane, Items, false);
    return pane;
  }
  static std::vector<TControlModel*>::const_iterator FindSplitter(const std::vector<TControlModel*>& Items) {
    return std::find_if(Items.begin(), Items.end(), [](const TControlModel* c) { return c->Kind() == ckSplitter; });
  }

  void Fill(QVBoxLayout* box, QWidget* Container, const std::vector<TControlModel*>& items, bool Root) const {
    if (items.empty()) return;
    if (std::all_of(items.begin(), items.end(), [](const TControlModel* c) { return c->Kind() == ckLabel; })) {
      // A row of labels, each where its Left says (the window places them).
      LabelRows.emplace_back(Container, items);
      return;
    }
    if (!Root) {
      // Only the first bar is taken. A second one ends up in the part after it, where the Fill
      // called by Pane finds it, so several bars nest. At the root the search waits until the rows
      // of labels and of buttons have been taken out.
      auto at = FindSplitter(items);
      if (at != items.end()) {
        box->addWidget(Split(*at, std::vector<TControlModel*>(items.begin(), at),
                             std::vector<TControlModel*>(at + 1, items.end())),
                       1);
        return;
      }
    }
    if (std::all_of(items.begin(), items.end(), IsButtonLike)) {
      box->addLayout(ButtonRow(items));
      return;
    }
    std::vector<TControlModel*> main, side;
    for (auto* c : items) (IsButtonLike(c) ? side : main).push_back(c);
    if (Root) {
      // Rows of labels above, rows of buttons below; containers, memos and
      // page controls side by side in between, other controls in columns.
      std::vector<TControlModel*> top, bottom, big;
      for (auto* c : main) {
        if (IsContainer(c) && AllOf(c->Name(), [](const TControlModel* x) { return x->Kind() == ckLabel; }))
          top.push_back(c);
        else if (IsContainer(c) && AllOf(c->Name(), IsButtonLike))
          bottom.push_back(c);
        else
          big.push_back(c);
      }
      for (auto* c : top) box->addWidget(W(c));
      const bool panes = big.size() > 1 && std::all_of(big.begin(), big.end(), [](const TControlModel* c) {
        return IsContainer(c) || c->Kind() == ckMemo || c->Kind() == ckPageControl;
      });
      if (auto at = FindSplitter(big); at != big.end()) {
        box->addWidget(Split(*at, std::vector<TControlModel*>(big.cbegin(), at),
                             std::vector<TControlModel*>(at + 1, big.cend())),
                       1);
      } else if (panes) {
        // This splitter has no model behind it. Dragging it only resizes the panes, and the
        // controls' new bounds reach the model through their resize events.
        auto* split = new QSplitter(Qt::Horizontal, Container);
        split->setChildrenCollapsible(false);
        for (auto* c : big) {
          W(c)->setMinimumWidth(std::max(W(c)->minimumWidth(), kPaneMinWidth));
          split->addWidget(W(c));
        }
        box->addWidget(split, 1);
      } else {
        box->addLayout(Column(big), 1);
      }
      for (auto* c : bottom) box->addWidget(W(c));
      if (!side.empty()) box->addLayout(ButtonRow(side));
      return;
    }
    // Many buttons make a column on the right, a few a row below.
    if (side.size() >= 3) {
      auto* row = new QHBoxLayout;
      row->addLayout(Column(main), 1);
      auto* buttons = new QVBoxLayout;
      for (auto* c : side) buttons->addWidget(W(c));
      buttons->addStretch(1);
      row->addLayout(buttons);
      box->addLayout(row, 1);
    } else {
      // A few buttons stay where they were added, each run of them a row.
      std::vector<TControlModel*> run;
      bool expands = false;
      // Lays out the controls gathered so far as one column; called when a button turns up and
      // once at the end. A list, a button and a memo thus give a stretched column, a button row
      // and another stretched column.
      auto flush = [&] {
        if (run.empty()) return;
        auto* part = Column(run);
        const bool big = std::any_of(run.begin(), run.end(), [this](const TControlModel* c) { return Expands(c); });
        box->addLayout(part, big ? 1 : 0);
        expands = expands || big;
        run.clear();
      };
      for (size_t i = 0; i < items.size();) {
        if (!IsButtonLike(items[i])) {
          run.push_back(items[i++]);
          continue;
        }
        flush();
        std::vector<TControlModel*> buttons;
        while (i < items.size() && IsButtonLike(items[i])) buttons.push_back(items[i++]);
        box->addLayout(ButtonRow(buttons));
      }
      flush();
      // With nothing that grows, the stretch takes the spare height and keeps the controls
      // together at the top.
      if (!expands) box->addStretch(1);
    }
  }

  // Labels over the controls they precede; lists that follow each other
  // stand side by side.
  QVBoxLayout* Column(const std::vector<TControlModel*>& Items) const {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    struct TStack {
      TControlModel* Label = nullptr;
      TControlModel* Control = nullptr;
    };
    std::vector<TStack> stacks;
    for (size_t i = 0; i < Items.size(); ++i) {
      TStack s;
      // A label pairs with the control right behind it and the index moves past both. A label
      // followed by another label, or by nothing, becomes a stack of its own.
      if (Items[i]->Kind() == ckLabel && i + 1 < Items.size() && Items[i + 1]->Kind() != ckLabel) {
        s.Label = Items[i];
        s.Control = Items[++i];
      } else {
        s.Control = Items[i];
      }
      stacks.push_back(s);
    }
    auto addStack = [this](QVBoxLayout* L, const TStack& s) {
      if (s.Label) L->addWidget(W(s.Label));
      L->addWidget(W(s.Control), Expands(s.Control) ? 1 : 0);
    };
    for (size_t i = 0; i < stacks.size();) {
      size_t j = i;
      while (j < stacks.size() && stacks[j].Control->Kind() == ckListBox) ++j;
      // i to j is a run of list boxes, counted with their labels. Label, list, label, list makes
      // two stacks, so j - i is 2 and they share a row; a single list takes the full width in the
      // else branch.
      if (j - i >= 2) {
        auto* row = new QHBoxLayout;
        for (; i < j; ++i) {
          auto* part = new QVBoxLayout;
          addStack(part, stacks[i]);
          row->addLayout(part, 1);
        }
        column->addLayout(row, 1);
      } else {
        addStack(column, stacks[i]);
        ++i;
      }
    }
    return column;
  }
};

}  // namespace

// AModel has to outlive the window, whose destructor writes to it. Build comes first because the
// refresh closures called below are made there. If the model is already closed, RefreshDialog
// finishes the dialog right here and Run does not open it.
TDialogWindow::TDialogWindow(TDialogModel& AModel, QWidget* Parent) : QDialog(Parent), FModel(AModel) {
  setObjectName(Q(FModel.Name()));
  Build();
  FPreviousDialogHandler = FModel.OnModelChanged;
  FModel.OnModelChanged = [this](TDialogModel* Sender) {
    if (FPreviousDialogHandler) FPreviousDialogHandler(Sender);
    RefreshDialog();
  };
  for (auto& b : FBindings) b->Refresh();
  RefreshDialog();
}

// Puts back the handlers the window found. Two windows on one model must therefore go in the
// reverse order of their making, or a handler of a destroyed window would come back.
TDialogWindow::~TDialogWindow() {
  FModel.OnModelChanged = FPreviousDialogHandler;
  for (auto& b : FBindings) {
    b->Model->OnModelChanged = b->Previous;
    // Build leaves the text extent of pop-up menus alone, so there is nothing to put back for
    // them.
    if (b->Model->Kind() != ckPopupMenu) b->Model->OnTextExtent = b->PreviousExtent;
  }
  // The widgets go with the window; they report nothing more.
  for (auto& b : FBindings)
    if (b->Widget) b->Widget->removeEventFilter(this);
}

// How much larger the first pane is than the control the bar resizes. A pane 240 high with a list
// of 200 and a button below gives 40: ApplySplit adds this to turn the model's size into a pane
// size, and the drag handler takes it off again. It is 0 when the control is the pane itself.
int TDialogWindow::SplitExtra(const TSplitterModel* Splitter, const QSplitter* Split) const {
  // The resized control may share its pane with others (a list and its button).
  const QWidget* pane = Split->count() > 0 ? Split->widget(0) : nullptr;
  const QWidget* resized = WidgetOf(Splitter->ResizeControl());
  if (!pane || !resized || pane == resized) return 0;
  const bool across = Splitter->Horizontal();
  return std::max(0, across ? pane->height() - resized->height() : pane->width() - resized->width());
}

void TDialogWindow::ApplySplit(const TSplitterModel* Splitter, QSplitter* Split) {
  const int size = Splitter->Size();
  // setSizes resizes the controls in the panes, and their reports to the model can lead back here
  // through a change event and RefreshSplittersOf; the flag ends that loop. A size of 0 or less
  // means the model has none to apply.
  if (FApplyingSplit || size <= 0 || Split->count() < 2) return;
  const QList<int> now = Split->sizes();
  // With a model size of 150 and 40 for the rest of the pane, the first pane gets 190 and, of a
  // total of 500, the second gets 310.
  const int first = size + SplitExtra(Splitter, Split);
  int total = 0;
  for (int v : now) total += v;
  if (total > 0 && now[0] == first) return;
  FApplyingSplit = true;
  // Before the first layout the rest is a guess the layout corrects.
  Split->setSizes({first, total > first ? total - first : first});
  FApplyingSplit = false;
}

// Called at the end of a control's refresh: a change to the resized control can alter how much of
// the pane it fills, so the bar's place is worked out again.
void TDialogWindow::RefreshSplittersOf(const TControlModel* Control) {
  for (auto& b : FBindings)
    if (b->Model->Kind() == ckSplitter && static_cast<TSplitterModel*>(b->Model)->ResizeControl() == Control->Name())
      b->Refresh();
}

void TDialogWindow::Report(TBinding* B) {
  QWidget* w = B->Widget;
  // Before the first show nothing has been laid out and the bounds would mean nothing. Controls
  // that are hidden, or on a page not in front, are left out too.
  if (!FShown || !w || B->Model->Kind() == ckPopupMenu || !w->isVisibleTo(this)) return;
  auto it = FContainers.find(B->Model->Parent());
  // Bounds count from the container the model names as parent: a button 10 to the right inside a
  // panel reports 10 wherever the panel stands. If that container is unknown or does not hold the
  // widget, they count from the dialog.
  QWidget* in = it != FContainers.end() && it->second->isAncestorOf(w) ? it->second : this;
  const QPoint at = w->mapTo(in, QPoint(0, 0));
  int width = w->width(), height = w->height();
  // Along a splitter's drag the resized control's extent is the model's
  // once it has one: the bar follows the model, never the other way round.
  for (auto& b : FBindings)
    if (b->Model->Kind() == ckSplitter) {
      const auto* sp = static_cast<const TSplitterModel*>(b->Model);
      if (sp->ResizeControl() != B->Model->Name() || sp->Size() <= 0) continue;
      if (sp->Horizontal()) height = sp->Size();
      else width = sp->Size();
    }
  B->Model->LayoutBounds(at.x(), at.y(), width, height);
}

// Listens and takes nothing away: the event goes on to the base class after the model has been
// told. Menus have no filter installed, so only the other controls' widgets arrive here.
bool TDialogWindow::eventFilter(QObject* Watched, QEvent* Event) {
  TBinding* b = nullptr;
  for (auto& x : FBindings)
    if (x->Widget == Watched) b = x.get();
  if (!b) return QDialog::eventFilter(Watched, Event);
  switch (Event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      // Only moves between the dialog's controls: not the window's
      // activation, nor a menu opening.
      const Qt::FocusReason why = static_cast<QFocusEvent*>(Event)->reason();
      if (why == Qt::ActiveWindowFocusReason || why == Qt::PopupFocusReason) break;
      if (Event->type() == QEvent::FocusIn) b->Model->UserFocusEnter();
      else b->Model->UserFocusLeave();
      break;
    }
    case QEvent::Move:
    case QEvent::Resize: {
      // Controls inside a moved container stand elsewhere in theirs too.
      auto* moved = static_cast<QWidget*>(Watched);
      Report(b);
      for (auto& x : FBindings)
        if (x.get() != b && x->Widget && moved->isAncestorOf(x->Widget)) Report(x.get());
      break;
    }
    default:
      break;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TDialogWindow::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  // Rows of labels have no Qt layout items, so nothing but this call puts them in place after a
  // resize.
  for (auto& [row, place] : FLabelRows) place();
  // SetSize may raise the model's change event and so run RefreshDialog, which resizes only on a
  // difference. With both sides comparing first, the two settle. Sizes from before the first show
  // are not sent.
  if (FShown && !FModel.FixedSize() && (width() != FModel.Width() || height() != FModel.Height()))
    FModel.SetSize(width(), height());
}

QWidget* TDialogWindow::WidgetOf(const TControlModel* Control) const {
  for (const auto& b : FBindings)
    if (b->Model == Control) return b->Widget;
  return nullptr;
}

// No binding has a null model, so a failed lookup that yields null ends as a null widget.
QWidget* TDialogWindow::WidgetOf(const String& Name) const { return WidgetOf(FModel.FindControl(Name)); }

// Runs once, in steps whose order matters: widgets and bindings first, then controls without a
// known parent move to the root, then widgets go into their containers and are laid out. Label
// rows, buddies and menus come last because they look up widgets by control. Texts and states are
// filled in by the constructor's first refresh.
void TDialogWindow::Build() {
  TLayoutPlan plan;
  std::map<String, QWidget*> containers;  // by name: panels, group boxes, pages
  std::vector<std::pair<QLabel*, TControlModel*>> labels;

  for (Integer i = 0; i < FModel.ControlCount(); ++i) {
    TControlModel* m = FModel.Controls(i);
    auto b = std::make_unique<TBinding>();
    // The closures below keep this raw pointer. It stays good because FBindings holds unique_ptrs:
    // when the vector grows, the pointers move and the bindings do not.
    TBinding* bind = b.get();
    bind->Model = m;
    auto after = [bind] { bind->Refresh(); };
    QWidget* w = nullptr;
    std::function<void()> own;  // the kind's own part of a refresh
    switch (m->Kind()) {
      case ckLabel: {
        auto* l = new QLabel(this);
        labels.emplace_back(l, m);
        // QLabel turns an ampersand into an accelerator only if it has a buddy and shows it as a
        // character otherwise. Buddies are set at the end of Build, before the first refresh, so
        // this test already sees them.
        own = [l, m] { l->setText(l->buddy() ? Q(m->Caption()) : PlainCaption(m->Caption())); };
        w = l;
        break;
      }
      case ckButton: {
        auto* mb = static_cast<TButtonModel*>(m);
        auto* p = new QPushButton(this);
        // In a QDialog a push button is auto-default and would become the default button on
        // getting the focus. Here only the model's Default decides.
        p->setAutoDefault(false);
        connect(p, &QPushButton::clicked, this, [mb] { mb->UserClick(); });
        own = [p, mb] {
          p->setText(Q(mb->Caption()));
          p->setDefault(mb->Default());
        };
        w = p;
        break;
      }
      case ckCheckBox: {
        auto* mc = static_cast<TCheckBoxModel*>(m);
        auto* c = new QCheckBox(this);
        // clicked is raised for the user's clicks, while toggled would also answer the setChecked
        // of a refresh and toggle the model again. The combo box below uses activated and
        // textEdited for the same reason.
        connect(c, &QCheckBox::clicked, this, [mc, after] {
          mc->UserToggle();
          after();
        });
        own = [c, mc] {
          c->setText(Q(mc->Caption()));
          c->setChecked(mc->Checked());
        };
        w = c;
        break;
      }
      case ckListBox: {
        auto* ml = static_cast<TListBoxModel*>(m);
        auto* l = new TListView(ml, after);
        own = [l, ml] {
          const std::vector<String> texts = ml->Texts();
          QStringList shown;
          for (int i = 0; i < l->count(); ++i) shown << l->item(i)->text();
          if (!SameTexts(texts, shown)) {
            l->clear();
            for (const auto& t : texts) l->addItem(Q(t));
          }
          l->setSelectionMode(ml->MultiSelect() ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
          for (Integer i = 0; i < ml->Count(); ++i) l->item(i)->setSelected(ml->Selected(i));
          // NoUpdate moves the current item and leaves the selection set in the loop above as it
          // is; setCurrentRow would change the selection as well.
          const Integer cur = ml->ItemIndex();
          l->selectionModel()->setCurrentIndex(cur >= 0 ? l->model()->index(cur, 0) : QModelIndex(),
                                              QItemSelectionModel::NoUpdate);
          // A top index of 0 counts as none given, and the current item is then scrolled into
          // view.
          if (ml->TopIndex() > 0 && ml->TopIndex() < ml->Count())
            l->scrollToItem(l->item(ml->TopIndex()), QAbstractItemView::PositionAtTop);
          else if (cur >= 0)
            l->scrollToItem(l->item(cur));
        };
        w = l;
        break;
      }
      case ckComboBox: {
        auto* mc = static_cast<TComboBoxModel*>(m);
        auto* c = new QComboBox(this);
        c->setInsertPolicy(QComboBox::NoInsert);
        connect(c, &QComboBox::activated, this, [mc, after](int Index) {
          mc->UserSelect(Index);
          after();
        });
        own = [this, c, mc, after] {
          const bool editable = mc->Style() != csDropDownList;
          // The line edit exists only while the combo box is editable and is made anew each time
          // it becomes so. Its signal is therefore connected here and not once in Build, and the
          // old connection goes with the old line edit.
          if (c->isEditable() != editable) {
            c->setEditable(editable);
            if (editable) {
              // Qt's default completer would fill in text by itself, past the model.
              c->setCompleter(nullptr);
              connect(c->lineEdit(), &QLineEdit::textEdited, this, [mc, after](const QString& Text) {
                mc->UserType(U(Text));
                after();
              });
            }
          }
          const std::vector<String> texts = mc->Texts();
          QStringList shown;
          for (int i = 0; i < c->count(); ++i) shown << c->itemText(i);
          if (!SameTexts(texts, shown)) {
            c->clear();
            for (const auto& t : texts) c->addItem(Q(t));
          }
          // The index goes first because setting it also puts that item's text in the edit line;
          // the model's text, which may match no item, then goes over it. Text that is already
          // equal is left alone, so the caret keeps its place while the user types.
          if (c->currentIndex() != mc->ItemIndex()) c->setCurrentIndex(mc->ItemIndex());
          if (editable) c->lineEdit()->setEchoMode(mc->Masked() ? QLineEdit::Password : QLineEdit::Normal);
          if (editable && c->lineEdit()->text() != Q(mc->Text())) c->setEditText(Q(mc->Text()));
        };
        w = c;
        break;
      }
      case ckMemo: {
        auto* mm = static_cast<TMemoModel*>(m);
        auto* v = new TMemoView(mm, after);
        own = [v] { v->Show(); };
        w = v;
        break;
      }
      case ckRadioGroup: {
        auto* mr = static_cast<TRadioGroupModel*>(m);
        auto* g = new QGroupBox(this);
        auto* grid = new QGridLayout(g);
        struct TShown {
          std::vector<QRadioButton*> Buttons;
          Integer Columns = 0;
        };
        // Shared because the closure is copied into own and again into Refresh, and the copies
        // have to see the same buttons.
        auto state = std::make_shared<TShown>();
        own = [this, g, grid, mr, state, after] {
          g->setTitle(Q(mr->Caption()));
          auto* buttons = &state->Buttons;
          QStringList shown;
          for (auto* r : *buttons) shown << r->text();
          const Integer cols = std::max<Integer>(1, mr->Columns());
          if (!SameTexts(mr->Texts(), shown) || state->Columns != cols) {
            state->Columns = cols;
            for (auto* r : *buttons) {
              grid->removeWidget(r);
              r->hide();
              r->deleteLater();  // it may be the one whose click runs now
            }
            buttons->clear();
            for (Integer i = 0; i < mr->Count(); ++i) {
              auto* r = new QRadioButton(Q(mr->Items(i)), g);
              // An auto-exclusive group does not let its checked button be unchecked, so a model
              // with no item selected could not be shown. Exclusiveness comes from the setChecked
              // loop below, which checks the model's item alone.
              r->setAutoExclusive(false);
              connect(r, &QRadioButton::clicked, this, [mr, i, after] {
                mr->UserSelect(i);
                after();
              });
              // Fills row by row: with 2 columns item 3 stands in row 1, column 1, both counted
              // from 0.
              grid->addWidget(r, i / cols, i % cols);
              buttons->push_back(r);
            }
          }
          for (size_t i = 0; i < buttons->size(); ++i)
            (*buttons)[i]->setChecked(static_cast<Integer>(i) == mr->ItemIndex());
        };
        w = g;
        break;
      }
      case ckPageControl: {
        auto* mp = static_cast<TPageControlModel*>(m);
        auto* t = new TPagesView(mp, after);
        for (Integer i = 0; i < mp->PageCount(); ++i) {
          auto* page = new QWidget;
          page->setObjectName(Q(mp->Page(i).Name));
          // Pages are registered like panels, so a control that names a page as its parent is laid
          // out inside it.
          containers[mp->Page(i).Name] = page;
          t->addTab(page, QString());
        }
        own = [t, mp] {
          while (t->count() < mp->PageCount()) t->addTab(new QWidget, QString());
          for (Integer i = 0; i < mp->PageCount(); ++i) {
            t->setTabText(i, Q(mp->Page(i).Caption));
            t->setTabEnabled(i, mp->Page(i).Enabled);
            t->setTabVisible(i, mp->Page(i).Visible);
          }
          // Comes after the loop because hiding the current tab makes the tab bar pick another
          // one. A negative index leaves the page as it is.
          if (mp->ActivePageIndex() >= 0) t->setCurrentIndex(mp->ActivePageIndex());
        };
        w = t;
        break;
      }
      case ckPanel: {
        w = new QWidget(this);
        containers[m->Name()] = w;
        // Must not stay empty: Refresh calls own without a test, and calling an empty
        // std::function throws.
        own = [] {};
        break;
      }
      case ckGroupBox: {
        auto* g = new QGroupBox(this);
        containers[m->Name()] = g;
        own = [g, m] { g->setTitle(Q(m->Caption())); };
        w = g;
        break;
      }
      case ckSplitter: {
        auto* ms = static_cast<TSplitterModel*>(m);
        auto* sp = new QSplitter(this);
        // A drag is the model's move; a refused one goes back.
        connect(sp, &QSplitter::splitterMoved, this, [this, ms, sp, after](int Pos, int) {
          if (FApplyingSplit) return;
          // Pos is the first pane's size, so the rest of the pane is taken off: 230 with 40 for
          // the button below a list asks the model for 190.
          ms->UserMove(Pos - SplitExtra(ms, sp));
          after();
        });
        own = [this, ms, sp] {
          // The model names the direction of the bar, Qt the direction in which the panes follow
          // each other, so the two are opposites.
          sp->setOrientation(ms->Horizontal() ? Qt::Vertical : Qt::Horizontal);
          ApplySplit(ms, sp);
        };
        w = sp;
        break;
      }
      case ckImage: {
        auto* mi = static_cast<TImageModel*>(m);
        auto* l = new QLabel(this);
        own = [l, mi] {
          l->setPixmap(QPixmap::fromImage(PictureImage(*mi, l->palette().color(QPalette::WindowText))));
          l->setFixedSize(std::max<Integer>(1, mi->Width()), std::max<Integer>(1, mi->Height()));
        };
        w = l;
        break;
      }
      case ckPopupMenu: {
        auto* mp = static_cast<TPopupMenuModel*>(m);
        auto* menu = new QMenu(this);
        own = [menu, mp, bind] {
          QStringList shown;
          for (auto* a : menu->actions()) shown << a->text();
          QStringList want;
          for (Integer i = 0; i < mp->ItemCount(); ++i) want << Q(mp->ItemCaption(i));
          if (shown != want) {
            menu->clear();
            for (Integer i = 0; i < mp->ItemCount(); ++i) {
              QAction* a = menu->addAction(want[i]);
              // One menu can serve several controls, so the action reads OpenedOn when it is
              // clicked and not when it is made.
              QObject::connect(a, &QAction::triggered, menu, [mp, i, bind] { mp->UserClickItem(i, bind->OpenedOn); });
            }
          }
          menu->setEnabled(mp->Enabled());
        };
        bind->Widget = menu;
        // A menu stands outside the layout: it gets no event filter and no text extent, and its
        // refresh is just its own part.
        bind->Refresh = own;
        break;
      }
    }
    if (m->Kind() != ckPopupMenu) {
      w->setObjectName(Q(m->Name()));
      bind->Widget = w;
      bind->Refresh = [this, w, m, own, bind] {
        own();
        w->setEnabled(m->Enabled());
        w->setHidden(!m->Visible());
        // After the caption and the visibility are set, as both change where the following labels
        // of the row stand.
        if (bind->Place) bind->Place();
        RefreshSplittersOf(m);
      };
      plan.Widgets[m] = w;
      plan.Children[m->Parent()].push_back(m);
      bind->PreviousExtent = m->OnTextExtent;
      // Lets the model measure text in the font the widget really uses. The lambda holds the
      // widget, which is why the destructor puts the earlier function back.
      m->OnTextExtent = [w](const String& Text) {
        const QFontMetrics fm(w->font());
        return TTextExtent{fm.horizontalAdvance(Q(Text)), fm.lineSpacing()};
      };
      w->installEventFilter(this);
    }
    bind->Previous = m->OnModelChanged;
    m->OnModelChanged = [bind](TControlModel* Sender) {
      // The earlier handler goes first, so the refresh also shows what that handler changed in the
      // model.
      if (bind->Previous) bind->Previous(Sender);
      bind->Refresh();
    };
    FBindings.push_back(std::move(b));
  }

  // A control whose parent is unknown sits in the dialog itself.
  for (auto it = plan.Children.begin(); it != plan.Children.end();) {
    if (!it->first.empty() && !containers.count(it->first)) {
      // This may insert the root entry while the loop runs, which leaves the iterators of a
      // std::map valid. The moved controls stand behind the root's own, in the order in which they
      // were added to their parent.
      auto& root = plan.Children[String()];
      root.insert(root.end(), it->second.begin(), it->second.end());
      it = plan.Children.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [name, items] : plan.Children) {
    // The name is present in containers here, since the loop above moved the children of unknown
    // parents to the root.
    QWidget* parent = name.empty() ? static_cast<QWidget*>(this) : containers[name];
    for (auto* c : items) plan.W(c)->setParent(parent);
  }
  for (auto& [name, widget] : containers) plan.Lay(widget, name, false);
  plan.Lay(this, String(), true);
  FContainers = containers;

  // Labels in a row of labels stand at their Left, never over the one before.
  for (auto& [row, items] : plan.LabelRows) {
    std::vector<std::pair<QLabel*, TControlModel*>> shown;
    for (auto* c : items) shown.emplace_back(static_cast<QLabel*>(plan.W(c)), c);
    auto place = [row = row, shown] {
      int x = 0, height = 0;
      for (auto& [label, m] : shown) {
        // isHidden and not isVisible: before the window is shown no label is visible, yet the row
        // has to be placed. A hidden label takes no room.
        if (label->isHidden()) continue;
        label->resize(label->sizeHint());
        // With Left at 0 and 50, a first label 70 wide and a gap of 6, the second stands at 76 and
        // not at 50. If the first is only 30 wide, the second keeps its 50.
        const int at = std::max<int>(x, m->Left());
        label->move(at, 0);
        x = at + label->width() +
            std::max(6, row->style()->layoutSpacing(QSizePolicy::Label, QSizePolicy::Label, Qt::Horizontal));
        height = std::max(height, label->height());
      }
      // The row's layout holds nothing that would give it a height, so without this its container
      // could be squeezed until the labels vanish.
      row->setMinimumHeight(height);
    };
    for (auto* c : items)
      for (auto& b : FBindings)
        if (b->Model == c) b->Place = place;
    FLabelRows.emplace_back(row, place);
  }

  // All widgets exist by now, so a label can name a control that was added after it.
  for (auto& [label, m] : labels)
    if (QWidget* buddy = WidgetOf(FModel.FindControl(m->FocusControl()))) label->setBuddy(buddy);

  // Pop-up menus open on the controls that name them.
  for (auto& b : FBindings) {
    if (b->Model->PopupMenu().empty() || !b->Widget) continue;
    TBinding* menuBind = nullptr;
    for (auto& x : FBindings)
      if (x->Model->Kind() == ckPopupMenu && x->Model->Name() == b->Model->PopupMenu()) menuBind = x.get();
    if (!menuBind) continue;
    QWidget* w = b->Widget;
    TControlModel* on = b->Model;
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this, [w, on, menuBind](const QPoint& At) {
      // Set before the menu opens, as popup returns at once and the item is clicked later.
      menuBind->OpenedOn = on;
      // For scroll areas, lists and memos among them, Qt gives the position in the viewport's
      // coordinates; for other widgets it is in the widget's own.
      auto* area = qobject_cast<QAbstractScrollArea*>(w);
      QWidget* from = area ? area->viewport() : w;
      static_cast<QMenu*>(menuBind->Widget)->popup(from->mapToGlobal(At));
    });
  }
}

void TDialogWindow::RefreshDialog() {
  setWindowTitle(Q(FModel.Caption()));
  if (FModel.FixedSize() && FModel.Width() > 0 && FModel.Height() > 0) {
    setFixedSize(FModel.Width(), FModel.Height());
  } else {
    // Lifts the limits an earlier setFixedSize left behind; otherwise the resize below would have
    // no effect once the model stops being of fixed size.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(std::max<Integer>(0, FModel.MinWidth()), std::max<Integer>(0, FModel.MinHeight()));
    if (FModel.Width() > 0 && FModel.Height() > 0 && (FModel.Width() != width() || FModel.Height() != height()))
      resize(FModel.Width(), FModel.Height());
  }
  if (QWidget* active = WidgetOf(FModel.ActiveControl()); active && !active->hasFocus()) active->setFocus();
  if (FModel.Closed() && !FDone) {
    // Set before done, which can lead to closeEvent: there FDone lets the event through and the
    // model is not asked to close again. It also keeps done to a single call, however many changes
    // follow.
    FDone = true;
    done(FModel.ModalResult());
  }
}

TModalResult TDialogWindow::Run() {
  // A dialog that closed before it opened is not shown, since exec would open the window again.
  // The answer comes from the model and not from exec.
  if (!FDone && !FModel.Closed()) exec();
  return FModel.ModalResult();
}

void TDialogWindow::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Laid out now: the splitters take the model's sizes, then the model
  // learns where everything stands.
  for (auto& b : FBindings)
    if (b->Model->Kind() == ckSplitter) b->Refresh();
  if (!FShown) {
    // Has to be set before the loop, because Report returns at once without it.
    FShown = true;
    for (auto& b : FBindings) Report(b.get());
  }
  if (QWidget* active = WidgetOf(FModel.ActiveControl())) active->setFocus();
}

void TDialogWindow::keyPressEvent(QKeyEvent* Event) {
  // Shift and the keypad flag are let through, the latter so that the keypad's Enter works;
  // combinations with Ctrl or Alt are left to others. The base class is not called, as it would
  // press the default button or reject the dialog without asking the model.
  if (Event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
    Event->ignore();
    return;
  }
  switch (Event->key()) {
    case Qt::Key_Escape: FModel.UserEscape(); break;
    case Qt::Key_Return: case Qt::Key_Enter: FModel.UserEnter(); break;
    case Qt::Key_F1: FModel.ShowHelp(); break;
    default: Event->ignore(); return;
  }
  Event->accept();
}

void TDialogWindow::closeEvent(QCloseEvent* Event) {
  if (!FDone) FModel.UserClose();
  // FDone is read a second time on purpose: if the model agreed to close, its change event ran
  // RefreshDialog inside UserClose and set it. If not, the window stays open.
  if (FDone) Event->accept();
  else Event->ignore();
}

// The base class would close the dialog here. Leaving that out keeps RefreshDialog as the one
// place that calls done, after the model has closed.
void TDialogWindow::reject() {
  if (!FDone) FModel.UserClose();
}

// ---- the services -------------------------------------------------------------------------

namespace {

struct TButtonMap {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Standard;  // NoButton: a button of our own text
  TModalResult Result;
};
// Gives the order in which the buttons are added; where they stand in the box follows Qt's layout
// for the platform.
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},           {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},              {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},     {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},  {mbAll, QMessageBox::NoButton, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},
};

// The answer of a box closed without a button, as the headless one answers.
TModalResult EscapeAnswer(TMsgDlgButtons Buttons) {
  // Cancel goes before No: a box with Yes, No and Cancel answers mrCancel, one with Yes and No
  // answers mrNo. With neither of the two the answer is mrOk.
  if (Buttons.Contains(mbCancel)) return mrCancel;
  if (Buttons.Contains(mbNo)) return mrNo;
  return mrOk;
}

TModalResult MessageBoxAnswer(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  const char* title = "";
  switch (DlgType) {
    case mtWarning: icon = QMessageBox::Warning; title = SWarningTitle; break;
    case mtError: icon = QMessageBox::Critical; title = SErrorTitle; break;
    case mtInformation: icon = QMessageBox::Information; title = SInformationTitle; break;
    case mtConfirmation: icon = QMessageBox::Question; title = SConfirmTitle; break;
    case mtCustom: title = ""; break;
  }
  // Done before anything reads the set, so the box has a button to press and EscapeAnswer sees the
  // same set as the loop.
  if (Buttons.Empty()) Buttons.Include(mbOK);
  QMessageBox box(icon, QString::fromUtf8(title), Q(Msg), QMessageBox::NoButton, QApplication::activeWindow());
  std::vector<std::pair<QAbstractButton*, TModalResult>> answers;
  for (const auto& b : kButtons) {
    if (!Buttons.Contains(b.Button)) continue;
    QAbstractButton* qb = b.Standard != QMessageBox::NoButton
                              ? static_cast<QAbstractButton*>(box.addButton(b.Standard))
                              : box.addButton(QString::fromUtf8(SAllButton), QMessageBox::AcceptRole);
    answers.emplace_back(qb, b.Result);
  }
  box.exec();
  // If no button was clicked, no entry matches and EscapeAnswer decides.
  for (const auto& [qb, r] : answers)
    if (box.clickedButton() == qb) return r;
  return EscapeAnswer(Buttons);
}

}  // namespace

void InstallDialogWindows(TUIServices& Services) {
  // The window lives for one modal run and its destructor then unhooks it from Dialog, so the same
  // model can be run again. Both hooks need a running QApplication when they are called.
  Services.RunModalHook = [](TDialogModel& Dialog) {
    TDialogWindow window(Dialog, QApplication::activeWindow());
    return window.Run();
  };
  Services.MessageHook = &MessageBoxAnswer;
}

TWindowUIServices::TWindowUIServices() { InstallDialogWindows(*this); }

TWindowUIServices::~TWindowUIServices() {
  // The override cursor belongs to the application and would otherwise stay on after this object
  // is gone.
  if (FOverride) QGuiApplication::restoreOverrideCursor();
}

// Qt keeps override cursors on a stack, and FOverride tells whether one entry is ours. Setting
// wait, then arrow, then default pushes once, changes that entry and pops it once; a push on each
// call would leave entries behind after the single restore.
void TWindowUIServices::SetCursor(TCursor Value) {
  TUIServices::SetCursor(Value);
  if (Value == crDefault) {
    if (FOverride) QGuiApplication::restoreOverrideCursor();
    FOverride = false;
    return;
  }
  // Any value other than crDefault and crArrow is shown as the wait cursor.
  const QCursor shape(Value == crArrow ? Qt::ArrowCursor : Qt::WaitCursor);
  if (FOverride) QGuiApplication::changeOverrideCursor(shape);
  else QGuiApplication::setOverrideCursor(shape);
  FOverride = true;
}

}  // namespace tarn
