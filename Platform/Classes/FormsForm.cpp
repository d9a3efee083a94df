// The minimal form: a root with a caption and the designer hook.
#include "Platform/Forms.h"

using namespace qx::win;

namespace qx {

QX_PUBLISHED(TForm) {
  P.Str("Caption", &TForm::Caption, &TForm::SetCaption);
  P.Event("OnCreate", &TForm::FOnCreate);
  P.Event("OnDestroy", &TForm::FOnDestroy);
}

TForm::TForm(TComponent* owner) : TComponent(owner) {}

void TForm::AfterConstruction() {
  inherited::AfterConstruction();
  qx::internal::CreateRoot(this, FOnCreate);
}

void TForm::GetChildren(const TGetChildProc& proc, TComponent*) {
  qx::internal::GetRootChildren(this, proc);
}

void TForm::BeforeDestruction() {
  qx::internal::DestroyRoot(this, FOnDestroy);
  inherited::BeforeDestruction();
}

void TForm::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (FDesigner) FDesigner->Notification(component, operation);
}

}  // namespace qx
