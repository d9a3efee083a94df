/*
 * Turns the verb indexes the designer sends into calls of ShowThreadedActionListForm, AddCategory
 * and AddAction, which do the real work. The list editor keeps its component and designer as plain
 * pointers from construction on, while the category editor is handed the selection with the call.
 * Neither is offered by the designer until RegisterThreadedActionListEditors has tied it to its
 * class.
 */
#include "Design/QxThreadedActionListEditors.h"

#include "Design/QxThreadedActionListEdit.h"
#include "Ide/DesignRegistry.h"

namespace qx {

TThreadedActionListEditor::TThreadedActionListEditor(TComponent* AComponent, IDesigner* ADesigner)
    : TBaseComponentEditor(AComponent, ADesigner), FComponent(AComponent), FDesigner(ADesigner) {}

void TThreadedActionListEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}

void TThreadedActionListEditor::ExecuteVerb(int Index) {
  switch (Index) {
    case 0:
      ShowThreadedActionListForm(FDesigner, FComponent);
      break;
    case 1: {
      auto* list = dynamic_cast<TQxCustomThreadedActionList*>(FComponent);
      // The cast gives null for a nil component as well as for one of another class, so both end
      // here; the class name is read only from a component that exists.
      if (!list)
        throw EDesignError("%s is no threaded action list", {FComponent ? FComponent->ClassName() : std::string("nil")});
      AddCategory(FDesigner, list, true);
      break;
    }
    default:
      break;
  }
}

std::string TThreadedActionListEditor::GetVerb(int Index) {
  switch (Index) {
    case 0:
      return "Editor ...";
    case 1:
      return "Add Category";
    default:
      return {};
  }
}

int TThreadedActionListEditor::GetVerbCount() { return 2; }
void TThreadedActionListEditor::Copy() {}
void TThreadedActionListEditor::PrepareItem(int, TDesignMenuItem&) {}

bool TThreadedActionListEditor::IsInInlined() {
  return FComponent && FComponent->Owner() && FComponent->Owner()->ComponentState().Contains(csInline);
}

void TQxCategoryEditor::ExecuteVerb(int Index, const TDesignerSelections& List) {
  if (Index != 0) return;
  for (TPersistent* p : List.Items()) {
    if (auto* category = dynamic_cast<TQxCategory*>(p)) {
      AddAction(Designer(), category->GetActionList(), category->GetName(), true);
      // Ends the loop at the first category: with three selected, one action is made.
      return;
    }
  }
}

std::string TQxCategoryEditor::GetVerb(int Index) { return Index == 0 ? "Add Threaded Action" : std::string(); }
int TQxCategoryEditor::GetVerbCount() { return 1; }

void RegisterThreadedActionListEditors() {
  RegisterComponentEditor(TQxCustomThreadedActionList::StaticClass(),
                          TComponentEditorClass::Of<TThreadedActionListEditor>());
  RegisterSelectionEditor(TQxCategory::StaticClass(), TSelectionEditorClass::Of<TQxCategoryEditor>());
  RegisterDesignCollection(TQxCustomThreadedActionList::StaticClass(), [](TPersistent* list) -> TCollection* {
    // The cast is unchecked and relies on the function being called only for objects of the class
    // registered with it.
    return static_cast<TQxCustomThreadedActionList*>(list)->Categories();
  });
}

}  // namespace qx
