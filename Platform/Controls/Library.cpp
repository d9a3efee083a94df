// The library's start-up and shut-down: TForm gets its Qt window, menus their Qt pop-up, the
// application's exception display becomes a message box while a QApplication runs, and action
// updates run each time Qt's loop is about to sleep.
#include "Platform/Controls/QtPeer.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMenu>

#include <cstdio>

namespace qx::internal {

std::unique_ptr<TControlPeer> MakeFormPeer(TControl* control);
void PopupMenuQt(TPopupMenu* menu, int x, int y);
int ShowMessageBox(const std::string& caption, const std::string& msg, TMsgDlgType type,
                   TMsgDlgButtons buttons);

namespace {

TExceptionDisplay g_PreviousDisplay;  // the display before this library's (empty: the terminal)
QPointer<QAbstractEventDispatcher> g_IdleDispatcher;  // main thread

void ShowExceptionBox(const std::string& title, const std::string& className, const std::string& message) {
  if (GuiAvailable()) {
    ShowMessageBox(title, message, mtError, TMsgDlgButtons{mbOK});
    return;
  }
  if (g_PreviousDisplay) {
    g_PreviousDisplay(title, className, message);
    return;
  }
  std::fprintf(stderr, "%s: %s: %s\n", title.c_str(), className.c_str(), message.c_str());
  std::fflush(stderr);
}

__attribute__((constructor)) void StartControls() {
  RegisterPeerFactory(TForm::StaticClass(), &MakeFormPeer);
  SetMenuPopupHook(&PopupMenuQt);
  g_PreviousDisplay = SetExceptionDisplay(&ShowExceptionBox);
  // Stored forms make these by name. A name another library registered first keeps its class
  // (a load constructor must not raise).
  for (TClassRef cls : {TPanel::StaticClass(), TSplitter::StaticClass(), TToolBar::StaticClass(),
                        TToolButton::StaticClass(), TListBox::StaticClass(), TListView::StaticClass(),
                        TLabel::StaticClass(), TEdit::StaticClass(), TComboBox::StaticClass(),
                        TButton::StaticClass(), TCheckBox::StaticClass(), TRadioButton::StaticClass(),
                        TImageList::StaticClass(), TPopupMenu::StaticClass(), TMenuItem::StaticClass(),
                        TActionList::StaticClass(), TAction::StaticClass()}) {
    try {
      RegisterClass(cls);
    } catch (const Exception& e) {
      std::fprintf(stderr, "QxControls: %s\n", e.Message().c_str());
    }
  }
}

__attribute__((destructor)) void StopControls() {
  SetExceptionDisplay(g_PreviousDisplay);
  SetMenuPopupHook(nullptr);
  RegisterPeerFactory(TForm::StaticClass(), nullptr);
}

}  // namespace

// Called by every peer made: hooks the idle update into the Qt loop of this QApplication once.
void EnsureIdleUpdates() {
  QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
  if (!d || d == g_IdleDispatcher) return;
  g_IdleDispatcher = d;
  QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, d, [] { UpdateActions(); });
}

}  // namespace qx::internal
