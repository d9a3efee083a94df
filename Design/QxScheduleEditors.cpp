/*
 * Runs the modal schedule dialog for both designer editors, which differ in where they find the
 * scheme: the property editor takes component 0 of its selection, the component editor its own
 * component, and both refuse another class before a dialog is made.
 */
#include "Design/QxScheduleEditors.h"

#include "Design/QxScheduleEdit.h"

namespace qx {

namespace internal {

bool EditScheduleScheme(TQxScheduleScheme* Scheme) {
  TOwnedPtr<TScheduleEditForm> dialog(New<TScheduleEditForm>(nullptr));
  dialog->SetScheme(Scheme);
  if (dialog->ShowModal() != mrOk) return false;
  // The result is read through the dialog, so Assign has to run while the dialog still lives; the
  // owned pointer frees it on each way out, also when Assign raises.
  Scheme->Assign(dialog->WorkScheme());
  return true;
}

}  // namespace internal

void TScheduleProperty::Edit() {
  auto* scheme = dynamic_cast<TQxScheduleScheme*>(GetComponent(0));
  if (!scheme) throw EPropertyError("%s is not a TQxScheduleScheme", {GetComponent(0)->ClassName()});
  internal::EditScheduleScheme(scheme);
  Modified();
}

TPropertyAttributes TScheduleProperty::GetAttributes() { return {paDialog, paReadOnly, paRevertable}; }

std::string TScheduleProperty::GetValue() { return "(Trigger Times)"; }

void TScheduleSchemeEditor::Edit() {
  auto* scheme = dynamic_cast<TQxScheduleScheme*>(Component());
  if (!scheme) throw EDesignError("%s is not a TQxScheduleScheme", {Component() ? Component()->ClassName() : std::string("nil")});
  internal::EditScheduleScheme(scheme);
  if (Designer()) Designer()->Modified();
}

void TScheduleSchemeEditor::ExecuteVerb(int Index) {
  if (Index == 0) Edit();
}

std::string TScheduleSchemeEditor::GetVerb(int Index) { return Index == 0 ? "Edit ScheduleScheme ..." : std::string(); }

int TScheduleSchemeEditor::GetVerbCount() { return 1; }

}  // namespace qx
