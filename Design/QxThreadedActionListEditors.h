// The two designer editors that lead into the threaded action list editor: the component editor
// of threaded (and scheduled) action lists, whose double-click and first verb open the editor
// window and whose second verb adds a category, and the selection editor of categories, whose one
// verb adds an action to the first selected category. Main thread only.
//
// The package registers them with RegisterThreadedActionListEditors (from its Register).
#pragma once

#include "Ide/Editors.h"
#include "Threads/QxThreadedActions.h"

#include <string>

// The package's own classes stay inside it, so that it can be unloaded (see
// Design/ListEdit/CMakeLists.txt).
#pragma GCC visibility push(hidden)

namespace qx {

class TThreadedActionListEditor : public TBaseComponentEditor, public virtual IComponentEditor {
  QX_CLASS(TThreadedActionListEditor, TBaseComponentEditor)
  QX_INTERFACES(TBaseComponentEditor, IComponentEditor)
 public:
  // AComponent: the list the editor is for (not owned); ADesigner: its designer (not counted).
  TThreadedActionListEditor(TComponent* AComponent, IDesigner* ADesigner);

  // Runs verb 0 (the editor window).
  void Edit() override;
  // 0: ShowThreadedActionListForm; 1: AddCategory, selecting the new category. Other indexes do
  // nothing. Verb 1 raises EDesignError when the component is no threaded action list.
  void ExecuteVerb(int Index) override;
  // "Editor ...", "Add Category"; empty for any other index.
  std::string GetVerb(int Index) override;
  int GetVerbCount() override;  // 2
  void Copy() override;         // nothing
  void PrepareItem(int Index, TDesignMenuItem& Item) override;  // nothing
  // Whether the component's owner is inline (a frame in another root).
  bool IsInInlined() override;
  TComponent* GetComponent() override { return FComponent; }
  IDesigner* GetDesigner() override { return FDesigner; }

 private:
  TComponent* FComponent;
  IDesigner* FDesigner;
};

class TQxCategoryEditor : public TSelectionEditor {
  QX_CLASS(TQxCategoryEditor, TSelectionEditor)
 public:
  using TSelectionEditor::TSelectionEditor;
  // Verb 0: a new action in the first category of List (in that category's list), selected.
  // Nothing when List holds no category, or for another index.
  void ExecuteVerb(int Index, const TDesignerSelections& List) override;
  // "Add Threaded Action"; empty for any other index.
  std::string GetVerb(int Index) override;
  int GetVerbCount() override;  // 1
};

// RegisterComponentEditor(TQxCustomThreadedActionList, TThreadedActionListEditor),
// RegisterSelectionEditor(TQxCategory, TQxCategoryEditor), and a list's categories as a design
// collection (a list streams them itself, no published property holds them, so the designer is
// told of them to let them be selected and inspected). Called from a package's Register the
// registrations leave with the package.
void RegisterThreadedActionListEditors();

}  // namespace qx

#pragma GCC visibility pop
