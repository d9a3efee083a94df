// A form's Qt window: a top-level widget whose close button asks the form to Close, whose size
// and position the user changes are written back to the form, and whose modal loop is a
// QEventLoop (the bridge keeps the main thread's messages flowing inside it). Enter and Escape
// that no control took click the form's default and cancel buttons.
#include "Platform/Controls/QtPeer.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <functional>

using namespace qx::win;

namespace qx::internal {

namespace {

// Finds an enabled, showing button of the form with the flag (Default or Cancel).
TButton* FindButton(TWinControl* in, bool (TButton::*flag)() const) {
  for (int i = 0; i < in->ControlCount(); ++i) {
    TControl* c = in->Controls(i);
    if (auto* b = dynamic_cast<TButton*>(c); b && (b->*flag)() && b->Showing() && b->IsEnabledInParents())
      return b;
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (TButton* b = FindButton(w, flag)) return b;
  }
  return nullptr;
}

class TFormWidget : public QWidget {
 public:
  explicit TFormWidget(TForm* form) : FForm(form) {}
  std::function<void()> OnClosing;
  bool Applying = false;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The form decides (OnCloseQuery, OnClose) and hides itself when it closes.
    e->ignore();
    if (FForm) FForm->Close();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (!Applying && FForm) FForm->SetBounds(FForm->Left(), FForm->Top(), width(), height());
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (!Applying && FForm && isVisible()) FForm->SetBounds(x(), y(), FForm->Width(), FForm->Height());
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Reaches the form when the focused control did not take the key.
    if (FForm && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape)) {
      const bool enter = e->key() != Qt::Key_Escape;
      if (TButton* b = FindButton(FForm, enter ? &TButton::Default : &TButton::Cancel)) {
        b->Click();
        return;
      }
    }
    QWidget::keyPressEvent(e);
  }

 private:
  TForm* FForm;
};

class TFormPeerQt : public TQtPeer, public TFormPeer {
 public:
  TFormPeerQt(TForm* form, TFormWidget* w) : TQtPeer(form, w), FForm(form) {
    ApplyText();
    ApplyState();
  }
  ~TFormPeerQt() override {
    EndModal();
    if (FGone) *FGone = true;
  }

  void Changed(TPeerChange what) override {
    if (auto* w = static_cast<TFormWidget*>(W())) w->Applying = true;
    if (what == TPeerChange::Visible && FForm->Visible()) Place();
    TQtPeer::Changed(what);
    if (what == TPeerChange::Bounds && W() && FixedSize()) W()->setFixedSize(FForm->Width(), FForm->Height());
    if (auto* w = static_cast<TFormWidget*>(W())) w->Applying = false;
  }

  void RunModal() override {
    if (!W()) return;
    // Qt ignores a modality set on a visible window, and ShowModal has shown the form already:
    // hide the window (the form is not told; its state stays shown) and show it again modal.
    if (W()->isVisible()) W()->hide();
    W()->setWindowModality(Qt::ApplicationModal);
    W()->show();
    QEventLoop loop;
    bool gone = false;  // the form (and this peer) freed inside the loop
    FLoop = &loop;
    FGone = &gone;
    if (FForm->ModalResult() == mrNone) loop.exec(QEventLoop::DialogExec);
    if (gone) return;
    FLoop = nullptr;
    FGone = nullptr;
    if (W()) W()->setWindowModality(Qt::NonModal);
  }
  void EndModal() override {
    if (FLoop) FLoop->quit();
  }

 protected:
  void ApplyText() override { W()->setWindowTitle(QString::fromStdString(FForm->Caption())); }
  void ApplyState() override {
    Qt::WindowFlags flags = Qt::Window;
    switch (FForm->BorderStyle()) {
      case bsNone: flags |= Qt::FramelessWindowHint; break;
      case bsDialog: flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint; break;
      case bsToolWindow:
      case bsSizeToolWin: flags = Qt::Tool; break;
      default: break;
    }
    if (FForm->FormStyle() == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
    const bool shown = W()->isVisible();
    W()->setWindowFlags(flags);
    if (FixedSize()) {
      W()->setFixedSize(FForm->Width(), FForm->Height());
    } else {
      W()->setMinimumSize(0, 0);
      W()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (shown) W()->show();  // changing the flags hides a window
  }

 private:
  bool FixedSize() const {
    const auto b = FForm->BorderStyle();
    return b == bsDialog || b == bsSingle || b == bsToolWindow;
  }
  void Place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    switch (FForm->Position()) {
      case poScreenCenter:
      case poDesktopCenter:
      case poMainFormCenter:
      case poOwnerFormCenter:
        FForm->SetBounds(area.x() + (area.width() - FForm->Width()) / 2,
                         area.y() + (area.height() - FForm->Height()) / 2, FForm->Width(), FForm->Height());
        break;
      default:
        break;
    }
  }

  TForm* FForm;
  QEventLoop* FLoop = nullptr;
  bool* FGone = nullptr;
};

}  // namespace

std::unique_ptr<TControlPeer> MakeFormPeer(TControl* control) {
  if (!GuiAvailable()) return nullptr;
  auto* form = static_cast<TForm*>(control);
  return std::make_unique<TFormPeerQt>(form, new TFormWidget(form));
}

}  // namespace qx::internal
