// The Qt peer every control shares: geometry, visibility, enabled state, tool tips, fonts, and
// the translation of Qt's mouse, key, focus and context-menu events into the control's input
// methods.
#include "Platform/Controls/QtPeer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>

#include <utility>

using namespace qx::win;

namespace qx::internal {

bool GuiAvailable() {
  // The cast gives null when there is no application object or only a non-GUI one. Widgets may be
  // used only in the application's thread, so other threads get false too.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

QFont ToQFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name()));
  f.setPointSize(font.Size());
  f.setBold(font.Style().Contains(fsBold));
  f.setItalic(font.Style().Contains(fsItalic));
  f.setUnderline(font.Style().Contains(fsUnderline));
  f.setStrikeOut(font.Style().Contains(fsStrikeOut));
  return f;
}

QColor ToQColor(TColor color) {
  if (color < 0 || color == clDefault || color == clNone) return {};  // system colours: the style's
  // Red is in the lowest byte, then green, then blue: 0xFF8000 gives red 0, green 128, blue 255.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Letters and digits give their upper-case character code whatever the shift state, which is
// reported separately; F5 gives VK_F1 + 4. A result of 0 means there is no matching code, and
// HandleKey then skips KeyDown and KeyUp.
WORD VirtualKey(const QKeyEvent& event) {
  const int k = event.key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<WORD>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<WORD>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    // Qt reports Shift+Tab as a key of its own; here it is Tab again, with the shift in the shift
    // state.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    default: return 0;
  }
}

TShiftState ShiftOf(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  TShiftState s;
  if (m & Qt::ShiftModifier) s += ssShift;
  if (m & Qt::AltModifier) s += ssAlt;
  if (m & Qt::ControlModifier) s += ssCtrl;
  if (b & Qt::LeftButton) s += ssLeft;
  if (b & Qt::RightButton) s += ssRight;
  if (b & Qt::MiddleButton) s += ssMiddle;
  return s;
}

// Marks a drag as one of ours. The data stays empty because the source is found through
// DragSource, which works only inside this process.
const char* const kControlDragMime = "application/x-qx-control";

namespace {

// The control being dragged; forgets it when it is freed mid-drag.
class TDragWatch : public TComponent {
 public:
  TDragWatch() : TComponent(nullptr) {}
  void Set(TControl* c) {
    // The notification for the old source is removed first, so only the current one is watched;
    // null just ends the watch.
    if (Source) RemoveFreeNotification(Source);
    Source = c;
    if (c) FreeNotification(c);
  }
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove && c == Source) Source = nullptr;
  }
  TControl* Source = nullptr;
};
TDragWatch* g_Drag = nullptr;  // main thread; made on the first drag

}  // namespace

TControl* DragSource() { return g_Drag ? g_Drag->Source : nullptr; }

void SetDragSource(TControl* control) {
  if (!g_Drag) {
    if (!control) return;
    g_Drag = New<TDragWatch>();
  }
  g_Drag->Set(control);
}

void TQtPeer::StartDrag() {
  // One drag at a time: a second start is ignored while a source is set.
  if (!FWidget || DragSource()) return;
  SetDragSource(FControl);
  auto* drag = new QDrag(FWidget);
  auto* mime = new QMimeData;
  mime->setData(kControlDragMime, QByteArray());
  drag->setMimeData(mime);
  // Runs its own event loop and returns when the drag is over, so the source must be set before
  // and cleared after. Handlers run inside it and may free this peer; what follows uses no member.
  drag->exec(Qt::MoveAction);
  SetDragSource(nullptr);
}

namespace {
TMouseButton ButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return mbRight;
  if (b == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}
}  // namespace

TQtPeer::TQtPeer(TControl* control, QWidget* widget) : FControl(control), FWidget(widget) {
  EnsureIdleUpdates();
  // The peer owns the widget and deletes it in its destructor, so closing the widget must not free
  // it.
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  widget->setObjectName(QString::fromStdString(control->Name()));
  WatchInput(widget);
  widget->setAcceptDrops(true);
  // The parent comes first, as a widget's position is relative to it. The virtual ApplyText and
  // ApplyState are not called, since derived parts do not exist yet; derived constructors do that.
  ApplyParent();
  ApplyBounds();
  ApplyHint();
  ApplyFont();
  widget->setEnabled(control->Enabled());
}

TQtPeer::~TQtPeer() {
  // The widget is already gone if its Qt parent was deleted first; the guarded pointer is then
  // null.
  if (!FWidget) return;
  // The widget may outlive this peer until the loop deletes it, and its events must not come here
  // any more.
  FWidget->removeEventFilter(this);
  if (HandlerDepth() > 0) {
    // A handler of some control freed this one: Qt may still be delivering the event or signal
    // to the widget, so it goes once the loop regains control.
    FWidget->hide();
    FWidget->deleteLater();
    return;
  }
  delete FWidget.data();
}

void TQtPeer::WatchInput(QWidget* widget) {
  widget->installEventFilter(this);
  widget->setAcceptDrops(true);
}

void TQtPeer::Changed(TPeerChange what) {
  if (!FWidget) return;
  // While this is set, eventFilter passes events by, so moves, focus changes and the like caused
  // by the control's own change do not come back as input.
  FApplying = true;
  switch (what) {
    case TPeerChange::Bounds: ApplyBounds(); break;
    case TPeerChange::Visible: ApplyVisible(); break;
    case TPeerChange::Enabled: FWidget->setEnabled(FControl->Enabled()); break;
    case TPeerChange::Hint: ApplyHint(); break;
    case TPeerChange::Font: ApplyFont(); break;
    case TPeerChange::Text: ApplyText(); break;
    case TPeerChange::Parent: ApplyParent(); break;
    case TPeerChange::Color: break;  // the style's colours
    case TPeerChange::State: ApplyState(); break;
  }
  FApplying = false;
}

void TQtPeer::ApplyParent() {
  TWinControl* parent = FControl->Parent();
  // A parent that has no peer yet counts as no parent, so the widget stays hidden.
  auto* parentWidget = parent ? static_cast<QWidget*>(parent->Peer() ? parent->Peer()->Widget() : nullptr)
                              : nullptr;
  if (FWidget->parentWidget() == parentWidget) return;
  if (!parentWidget && !dynamic_cast<TForm*>(FControl)) {
    // A control outside any window stays hidden until it has a parent.
    FWidget->hide();
    FWidget->setParent(nullptr);
    return;
  }
  // setParent hides the widget and may move it, so position and visibility are applied again, in
  // that order, to avoid showing it in the wrong place.
  FWidget->setParent(parentWidget);
  ApplyBounds();
  ApplyVisible();
}

void TQtPeer::ApplyBounds() {
  FWidget->setGeometry(FControl->Left(), FControl->Top(), FControl->Width(), FControl->Height());
}

void TQtPeer::ApplyVisible() {
  // A widget without a parent would open as a window of its own, which only a form should do.
  if (!FWidget->parentWidget() && !dynamic_cast<TForm*>(FControl)) return;
  FWidget->setVisible(FControl->Visible());
}

void TQtPeer::ApplyHint() {
  // The part of a hint before '|' is the tool tip; the rest is the long hint of status bars.
  std::string hint = FControl->Hint();
  // "Save|Saves the file" shows Save; a hint without a bar is shown whole.
  if (auto bar = hint.find('|'); bar != std::string::npos) hint.resize(bar);
  FWidget->setToolTip(FControl->ShowHint() ? QString::fromStdString(hint) : QString());
}

void TQtPeer::ApplyFont() {
  FWidget->setFont(ToQFont(*FControl->Font()));
  const QColor c = ToQColor(FControl->Font()->Color());
  QPalette p = FWidget->palette();
  if (c.isValid()) {
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
  } else {
    // The palette may still hold an explicit colour from an earlier font, so for a system colour
    // the three roles are taken back from the parent, or from the application if there is none.
    const QPalette base = FWidget->parentWidget() ? FWidget->parentWidget()->palette() : QApplication::palette();
    p.setColor(QPalette::WindowText, base.color(QPalette::WindowText));
    p.setColor(QPalette::Text, base.color(QPalette::Text));
    p.setColor(QPalette::ButtonText, base.color(QPalette::ButtonText));
  }
  FWidget->setPalette(p);
}

void TQtPeer::SetFocus() {
  if (FWidget) FWidget->setFocus(Qt::OtherFocusReason);
}

bool TQtPeer::Focused() const { return FWidget && FWidget->hasFocus(); }

void TQtPeer::BringToFront() {
  if (!FWidget) return;
  FWidget->raise();
  if (FWidget->isWindow()) FWidget->activateWindow();
}

// True means the key is used up and the widget does not see it; false lets Qt handle it as usual.
// The order is KeyDown or KeyUp first, then KeyPress for text, with the form ahead of the control
// in both.
bool TQtPeer::HandleKey(QKeyEvent* event, bool press) {
  auto* win = dynamic_cast<TWinControl*>(FControl);
  if (!win) return false;
  const WORD vk = VirtualKey(*event);
  const TShiftState shift = ShiftOf(event->modifiers());
  // A form with KeyPreview sees the key first; either may swallow it by clearing it.
  TForm* form = nullptr;
  // Does not stop at the first match, so among nested forms the outermost gets the preview.
  for (TControl* c = FControl->Parent(); c; c = c->Parent())
    if (auto* f = dynamic_cast<TForm*>(c)) form = f;
  // Each handler may free the control (and this peer): stop as soon as that happened.
  QPointer<TQtPeer> self(this);
  if (vk != 0) {
    WORD key = vk;
    if (form && form->KeyPreview()) key = press ? form->KeyDown(key, shift) : form->KeyUp(key, shift);
    if (!self) return true;
    // The handlers return the key, perhaps changed, and the control gets what the form returned; 0
    // ends the processing.
    if (key != 0) key = press ? win->KeyDown(key, shift) : win->KeyUp(key, shift);
    if (!self || key == 0) return true;
  }
  const QString text = event->text();
  if (press && !text.isEmpty()) {
    const QByteArray utf8 = text.toUtf8();
    // KeyPress takes a single char, so only text of one UTF-8 byte from the space upwards is
    // passed. Enter (13) and é (two bytes) go straight to the widget.
    if (utf8.size() == 1 && static_cast<unsigned char>(utf8[0]) >= 0x20) {
      char ch = utf8[0];
      if (form && form->KeyPreview()) ch = form->KeyPress(ch);
      if (!self) return true;
      if (ch != 0) ch = win->KeyPress(ch);
      if (!self || ch == 0) return true;
    }
  }
  return false;
}

bool TQtPeer::eventFilter(QObject* watched, QEvent* event) {
  if (FApplying || !FControl) return false;
  // A handler may free the control, and this peer with it: nothing here is touched after that.
  QPointer<TQtPeer> self(this);
  const bool taken = Filter(watched, event);
  // If the peer is gone, the event counts as taken, so that Qt does not deliver it further to a
  // widget about to be deleted.
  return self ? taken : true;
}

bool TQtPeer::Filter(QObject* watched, QEvent* event) {
  QPointer<TQtPeer> self(this);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // The event may come from a viewport inside the widget; going through global coordinates
      // gives the point relative to the control in either case.
      const QPoint p = FWidget->mapFromGlobal(e->globalPosition().toPoint());
      // The press point is kept only for a left press on a control that drags automatically; (-1,
      // -1) means that no drag can start.
      FPressAt = e->button() == Qt::LeftButton && FControl->DragMode() == dmAutomatic
                     ? e->globalPosition().toPoint() : QPoint(-1, -1);
      FControl->MouseDown(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint p = FWidget->mapFromGlobal(e->globalPosition().toPoint());
      FControl->MouseUp(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
      // The MouseUp handler may have freed the peer, so self is tested before any member is read.
      // A release outside the widget is no click.
      if (self && e->button() == Qt::LeftButton && ClicksOnRelease() && FWidget &&
          FWidget->rect().contains(p))
        FControl->Click();
      return false;
    }
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint p = FWidget->mapFromGlobal(e->globalPosition().toPoint());
      // Qt sends this event in place of the second press, so MouseDown is called here too, marked
      // with ssDouble.
      FControl->MouseDown(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()) + ssDouble,
                          p.x(), p.y());
      if (self && e->button() == Qt::LeftButton) FControl->DblClick();
      return false;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint p = FWidget->mapFromGlobal(e->globalPosition().toPoint());
      FControl->MouseMove(ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
      // A drag starts only after the pointer has moved the platform's drag distance from the
      // press, so a slightly shaky click stays a click.
      if (self && FPressAt.x() >= 0 && (e->buttons() & Qt::LeftButton) &&
          (e->globalPosition().toPoint() - FPressAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag, so that one press starts no more than one.
        FPressAt = QPoint(-1, -1);
        StartDrag();
        return true;
      }
      return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      TControl* source = DragSource();
      // Drags from elsewhere, such as files or text, are left to the widget's own handling.
      if (!e->mimeData()->hasFormat(kControlDragMime) || !source) return false;
      const QPoint p = FWidget->mapFromGlobal(static_cast<QWidget*>(watched)->mapToGlobal(e->position().toPoint()));
      // The handler's answer is given to Qt on each enter and move, so acceptance can change from
      // point to point within one control.
      const bool accept = FControl->DragOver(source, p.x(), p.y(),
                                             event->type() == QEvent::DragEnter ? dsDragEnter : dsDragMove);
      if (accept) e->acceptProposedAction();
      else e->ignore();
      return true;
    }
    case QEvent::DragLeave:
      // Leaving has no position, so -1, -1 is passed.
      if (TControl* source = DragSource()) FControl->DragOver(source, -1, -1, dsDragLeave);
      return false;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      TControl* source = DragSource();
      if (!e->mimeData()->hasFormat(kControlDragMime) || !source) return false;
      const QPoint p = FWidget->mapFromGlobal(static_cast<QWidget*>(watched)->mapToGlobal(e->position().toPoint()));
      FControl->DragDrop(source, p.x(), p.y());
      e->acceptProposedAction();
      return true;
    }
    case QEvent::KeyPress:
      return HandleKey(static_cast<QKeyEvent*>(event), true);
    case QEvent::KeyRelease:
      return HandleKey(static_cast<QKeyEvent*>(event), false);
    case QEvent::FocusIn:
      if (auto* w = dynamic_cast<TWinControl*>(FControl)) w->DoEnter();
      return false;
    case QEvent::FocusOut:
      if (auto* w = dynamic_cast<TWinControl*>(FControl)) w->DoExit();
      return false;
    case QEvent::ContextMenu: {
      auto* e = static_cast<QContextMenuEvent*>(event);
      // Looks for a menu on the control or one of its parents. Only then is the event taken;
      // otherwise the widget can still show its own context menu.
      for (TControl* c = FControl; c; c = c->Parent())
        if (c->PopupMenu()) {
          FControl->ContextPopup(e->globalPos().x(), e->globalPos().y());
          return true;
        }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace qx::internal
