#include "Design/DesignWindowForm.h"

namespace qx {

TDesignWindow::TDesignWindow(TComponent* AOwner) : TForm(AOwner) {}

void TDesignWindow::BeforeDestruction() {
  // The receiver's destructor would unregister only after the form has freed its controls; a
  // broadcast in between would reach overrides that use them.
  if (FListening) {
    FListening = false;
    UnregisterDesignNotification(this);
  }
  TForm::BeforeDestruction();
}

void TDesignWindow::WindowHide() {
  if (!Visible()) return;
  FHiddenByHost = true;
  Hide();
}

void TDesignWindow::WindowShow() {
  if (!FHiddenByHost) return;
  FHiddenByHost = false;
  Show();
}

}  // namespace qx
