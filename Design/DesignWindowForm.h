// TDesignWindow: a form that follows a designer. It is a TForm of the controls and a design
// notification receiver of the designer host (Ide/DesignWindow.h) at once: the receiver hears every
// designer's notifications for the form's whole life and passes them to the virtual members,
// which a tool window overrides; Designer() is the designer it works for.
//
// WindowHide and WindowShow (the host hiding and showing its design windows together) hide the
// form when it is showing and show it again afterwards; a form the host did not hide stays as it
// is. The form stops listening as soon as it starts to be freed, so no notification reaches a
// half-destroyed window.
//
// The form's own designer hook (TForm::Designer, for a form that is being designed) has no use
// here: a design window is never designed itself, so Designer() names the receiver's designer.
//
// Main thread only.
#pragma once

#include "Ide/DesignWindow.h"
#include "Platform/Controls.h"

// The package's own classes stay inside it, so that it can be unloaded (see
// Design/ListEdit/CMakeLists.txt).
#pragma GCC visibility push(hidden)

namespace qx {

class TDesignWindow : public TForm, public TDesignWindowReceiver {
  QX_CLASS(TDesignWindow, TForm)
 public:
  // Use New<TDerived>(owner): the stored form is loaded and OnCreate runs.
  explicit TDesignWindow(TComponent* AOwner);
  // Unregisters the receiver, then the form's own ending (OnDestroy, the components).
  void BeforeDestruction() override;

  // The designer the window works for (not counted: the designer tells DesignerClosed before it
  // ends, and the receiver forgets it then).
  IDesigner* Designer() const noexcept { return TDesignWindowReceiver::Designer(); }
  void SetDesigner(IDesigner* ADesigner) noexcept { TDesignWindowReceiver::SetDesigner(ADesigner); }

  void WindowHide() override;
  void WindowShow() override;

 private:
  bool FHiddenByHost = false;
  bool FListening = true;
};

}  // namespace qx

#pragma GCC visibility pop
