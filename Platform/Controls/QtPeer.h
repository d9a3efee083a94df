// The Qt side of a control: one QWidget per control, kept in step with the control's state and
// reporting the widget's input to the control. Shared by every control family of the library.
//
// Lifetime: the peer owns its widget. A parent's widget deletes its children when it goes, so the
// peer holds the widget through a QPointer and deletes it only while it still exists. The widget
// never outlives the control: the control frees its peer when it is freed.
#pragma once

#include "Platform/Control.h"
#include "Platform/Controls.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QEvent;
class QKeyEvent;

namespace qx::internal {

// Whether a QApplication exists and this is its thread: peers are made only then.
bool GuiAvailable();
// Hooks the idle action updates into the running QApplication's loop (once per application).
void EnsureIdleUpdates();

// The QFont and text colour of a font.
QFont ToQFont(const TFont& font);
QColor ToQColor(TColor color);

// The MIME type of drags between controls, and the control being dragged (nullptr when none, or
// when it was freed during the drag).
extern const char* const kControlDragMime;
TControl* DragSource();
// Marks control as the one being dragged (nullptr: the drag ended). StartDrag does it around
// Qt's drag; tests drive targets with it.
void SetDragSource(TControl* control);

// Qt's key to the OS layer's virtual key (0 when there is none) and the modifiers to a shift state.
win::WORD VirtualKey(const QKeyEvent& event);
TShiftState ShiftOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton);

class TQtPeer : public QObject, public TControlPeer {
 public:
  // Takes widget over (it must have no parent yet) and applies the control's whole state.
  TQtPeer(TControl* control, QWidget* widget);
  ~TQtPeer() override;

  void Changed(TPeerChange what) override;
  void* Widget() const noexcept override { return FWidget.data(); }
  void SetFocus() override;
  bool Focused() const override;
  void BringToFront() override;
  void StartDrag() override;

  QWidget* W() const noexcept { return FWidget.data(); }
  TControl* Control() const noexcept { return FControl; }
  // Also translate the input of another widget (a list's viewport) as this control's.
  void WatchInput(QWidget* widget);

 protected:
  // Whether the control clicks on a left release over it (panels, labels); buttons click through
  // their own signal instead.
  virtual bool ClicksOnRelease() const { return false; }
  // The control's text changed (buttons, labels, edits ...).
  virtual void ApplyText() {}
  virtual void ApplyFont();
  virtual void ApplyState() {}
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool Filter(QObject* watched, QEvent* event);
  // Keys for the control: KeyDown/KeyPress/KeyUp; true when a handler swallowed the key.
  bool HandleKey(QKeyEvent* event, bool press);

  TControl* FControl;
  QPointer<QWidget> FWidget;
  bool FApplying = false;  // a change from the control is being applied: no feedback
  QPoint FPressAt{-1, -1};  // where a dmAutomatic drag may start (global), or (-1, -1)

 private:
  void ApplyParent();
  void ApplyBounds();
  void ApplyVisible();
  void ApplyHint();
};

}  // namespace qx::internal
