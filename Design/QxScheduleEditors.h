// The two designer editors that open the schedule editor dialog: the property editor of a
// schedule scheme's Schedule (an ellipsis button in the object inspector) and the scheme's
// component editor (a double-click, or its one context-menu verb). Both edit a copy of the scheme
// in the dialog and assign it back only on OK; both tell the designer afterwards, also after
// Cancel. Main thread only.
//
// The package registers them:
//   RegisterComponentEditor(TQxScheduleScheme::StaticClass(),
//                           TComponentEditorClass::Of<TScheduleSchemeEditor>());
//   RegisterPropertyEditor(TypeInfo<TInt64DynArray>(), TQxScheduleScheme::StaticClass(),
//                          "Schedule", TPropertyEditorClass::Of<TScheduleProperty>());
#pragma once

#include "Ide/Editors.h"
#include "Threads/QxScheduler.h"

#include <string>

// The package's own classes stay inside it, so that it can be unloaded.
#pragma GCC visibility push(hidden)

namespace qx {

class TScheduleProperty : public TPropertyEditor {
  QX_CLASS(TScheduleProperty, TPropertyEditor)
 public:
  using TPropertyEditor::TPropertyEditor;
  // Opens the dialog on the first edited scheme; on OK the scheme takes the dialog's period,
  // repeat count, minimum interval and entries. Raises EPropertyError when the edited object is
  // no TQxScheduleScheme.
  void Edit() override;
  // paDialog, paReadOnly, paRevertable: the value cannot be typed; "..." opens the dialog.
  TPropertyAttributes GetAttributes() override;
  // Always "(Trigger Times)".
  std::string GetValue() override;
};

class TScheduleSchemeEditor : public TComponentEditor {
  QX_CLASS(TScheduleSchemeEditor, TComponentEditor)
 public:
  using TComponentEditor::TComponentEditor;
  // Opens the dialog on the edited scheme (as TScheduleProperty::Edit), then Modified.
  void Edit() override;
  // Verb 0 runs Edit; other indexes do nothing.
  void ExecuteVerb(int Index) override;
  // "Edit ScheduleScheme ..." for verb 0, empty for any other index.
  std::string GetVerb(int Index) override;
  int GetVerbCount() override;  // 1
};

namespace internal {
// Shows the schedule editor modally on Scheme and, on OK, assigns the result to it. Returns
// whether the dialog ended with OK.
bool EditScheduleScheme(TQxScheduleScheme* Scheme);
}  // namespace internal

}  // namespace qx

#pragma GCC visibility pop
