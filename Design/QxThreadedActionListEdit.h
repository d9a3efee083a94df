// The threaded action list editor: the design window in which a developer sees and edits the
// categories and the nested actions of a threaded (or scheduled) action list. The categories are
// listed on the left, the actions of the chosen category on the right; commands add and delete
// actions and categories and move actions within the list.
//
// The window works through its designer: what is selected in the window becomes the designer's
// selection, and a selection made elsewhere (the object inspector, the object tree) is shown in the
// window. Rebuilds of the window and selections it sets hold the window locked (Lock/Unlock), so
// the notifications they cause come back to a locked window and change nothing. Selections the
// developer makes in the list view reach the designer through one posted message (EM_DEFERUPDATE):
// however many rows change in a burst, the designer gets one selection.
//
// There is at most one window per designer and list (ShowThreadedActionListForm brings an open one
// to the front). A window ends when the developer closes it, when its designer closes, when its
// list is freed (the window frees itself at once), or at the unit's shut-down, which frees every
// window still open.
//
// The default category is shown as "(Default)"; "(All Actions)" stands for every action of the list
// and appears once the list has more than one category.
//
// The layout is the unit's stored form (registered at the unit's start-up); its handlers are bound
// by name. Everything here belongs to the main thread.
#pragma once

#include "Design/DesignWindowForm.h"
#include "Ide/DesignerInterface.h"
#include "Platform/Controls.h"
#include "Threads/QxThreadedActions.h"

#include <string>

namespace qx {
class TList;
}  // namespace qx

// The package's own classes stay inside it, so that it can be unloaded (see
// Design/ListEdit/CMakeLists.txt).
#pragma GCC visibility push(hidden)

namespace qx {

// The message the window posts to itself to hand the list view's selection to the designer later.
inline constexpr win::UINT EM_DEFERUPDATE = win::WM_USER + 100;

class TThreadedActionListForm : public TDesignWindow {
  QX_CLASS(TThreadedActionListForm, TDesignWindow)
  QX_MESSAGES(TThreadedActionListForm)
 public:
  // Use New<TThreadedActionListForm>(owner): the stored form is loaded and FormCreate runs.
  explicit TThreadedActionListForm(TComponent* AOwner);
  ~TThreadedActionListForm() override;

  // Sets the designer and the edited list, the caption "Editing <root>.<list>", and fills the
  // window. Raises EInvalidOperation when the stored form did not load, EDesignError for a nil
  // designer or a designer without root.
  void Initialize(IDesigner* ADesigner, TComponent* AComponent);
  // The edited component (not owned; the window asks for its free notification).
  TComponent* Component() const noexcept { return FComponent; }
  void SetComponent(TComponent* Value);
  // The edited component as a list; nullptr when there is none or it is no list.
  TQxCustomThreadedActionList* GetActionList() const;
  // There is an edited list and it is not being destroyed.
  bool ActionListActive() const;

  // Rebuilds both lists from the edited list (nothing unless ActionListActive), keeping the chosen
  // category when it still exists, then shows the designer's selection.
  void RefreshList();
  // Window to designer: the actions of the selected rows, else the chosen category (the list
  // itself for "(All Actions)"). Raises EQxThreadedActionCategoryDoesNotExist when the chosen
  // category is gone.
  void SetSelection();
  // Posts EM_DEFERUPDATE unless the window is locked or one is already waiting.
  void SetUpdate(int Flag);
  // The designer closed: forget the list and close (and so free) the window.
  void CloseEditor();

  void Lock() noexcept { ++FLockCount; }
  void Unlock() noexcept { --FLockCount; }
  bool GetLocked() const noexcept { return FLockCount > 0; }
  bool Closing() const noexcept { return FClosing; }

  // "(Default)" for the empty name; every other name unchanged.
  static std::string CategoryDisplayName(const std::string& Name);
  // The empty name for "(Default)"; every other text unchanged.
  static std::string CategoryStoredName(const std::string& Text);

  // --- Designer notifications (each acts only for the window's own designer)
  TEditState GetEditState() override;
  void EditAction(TEditAction Action) override;
  void ItemDeleted(IDesigner* ADesigner, TPersistent* AItem) override;
  void ItemInserted(IDesigner* ADesigner, TPersistent* AItem) override;
  void SelectionChanged(IDesigner* ADesigner, const TDesignerSelections& ASelection) override;
  void DesignerOpened(IDesigner* ADesigner, bool AResurrecting) override;
  void DesignerClosed(IDesigner* ADesigner, bool AGoingDormant) override;
  void ItemsModified(IDesigner* ADesigner) override;
  void WindowHide() override;
  void WindowShow() override;
  // The edited list is being freed: the window frees itself.
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // --- Handlers, bound by name from the stored form
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // A window the developer closes ends (caFree).
  void FormClose(TObject* Sender, TCloseAction& Action);
  void lbCategoriesClick(TObject* Sender);
  void lvActionsChange(TObject* Sender, TListItem* Item, TItemChange Change);
  void lvActionsDblClick(TObject* Sender);
  void lvActionsDragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept);
  void Splitter2CanResize(TObject* Sender, int& NewSize, bool& Accept);
  void acNewActionExecute(TObject* Sender);
  void acNewCategoryExecute(TObject* Sender);
  void acDeleteActionExecute(TObject* Sender);
  void acDeleteActionUpdate(TObject* Sender);
  void acDeleteCategoryExecute(TObject* Sender);
  void acDeleteCategoryUpdate(TObject* Sender);
  void acDeleteExecute(TObject* Sender);
  void acDeleteUpdate(TObject* Sender);
  void acMoveUpExecute(TObject* Sender);
  void acMoveUpUpdate(TObject* Sender);
  void acMoveDownExecute(TObject* Sender);
  void acMoveDownUpdate(TObject* Sender);

  void EMDeferUpdate(TMessage& Msg);

  // The components of the stored form, found by name when the form is created (owned by the form).
  TToolBar* ToolBar1 = nullptr;
  TToolButton* ToolButton1 = nullptr;
  TToolButton* ToolButton2 = nullptr;
  TToolButton* ToolButton3 = nullptr;
  TToolButton* ToolButton4 = nullptr;
  TToolButton* ToolButton5 = nullptr;
  TSplitter* Splitter2 = nullptr;
  TPanel* pnlCategroy = nullptr;
  TPanel* Panel3 = nullptr;
  TListBox* lbCategories = nullptr;
  TSplitter* Splitter1 = nullptr;
  TPanel* pnlActions = nullptr;
  TPanel* Panel4 = nullptr;
  TListView* lvActions = nullptr;
  TPopupMenu* PopupMenu1 = nullptr;
  TMenuItem* NewAction1 = nullptr;
  TMenuItem* NewCategory1 = nullptr;
  TPopupMenu* PopupMenu2 = nullptr;
  TMenuItem* Delete1 = nullptr;
  TMenuItem* DeleteCategory1 = nullptr;
  TImageList* ImageList1 = nullptr;
  TActionList* ActionList1 = nullptr;
  TAction* acNewAction = nullptr;
  TAction* acDeleteAction = nullptr;
  TAction* acMoveUp = nullptr;
  TAction* acMoveDown = nullptr;
  TAction* acNewCategory = nullptr;
  TAction* acDeleteCategory = nullptr;
  TAction* acDelete = nullptr;

 private:
  // Finds every component of the stored form; EComponentError names the first one missing.
  void BindControls();
  // The text of the chosen entry of lbCategories, empty when none is chosen.
  std::string ChosenText() const;
  // The entry whose text is exactly Text, or -1.
  int IndexOfEntry(const std::string& Text) const;
  // The category the chosen entry names: the one of exactly that name, else the list's lookup
  // (which raises EQxThreadedActionCategoryDoesNotExist when there is none).
  TQxCategory* ChosenCategory() const;
  // The action a row stands for while it is still an action of the edited list; nullptr otherwise
  // (a row never leads to an action freed behind the window's back).
  TQxCustomThreadedAction* ActionOfRow(TListItem* Item) const;
  bool IsActionOfList(const void* Object) const;
  // Whether some selected row has an unselected row before it (Up) or after it (down).
  bool CanMove(bool Up) const;
  // Moves the selected actions one step past the unselected ones (see acMoveUpExecute).
  void MoveSelected(bool Up);

  bool FClosing = false;
  TComponent* FComponent = nullptr;
  int FLockCount = 0;
  TPersistent* FPendingSelection = nullptr;
  // The pending action as its rows carry it (compared, never followed).
  const void* FPendingRow = nullptr;
  bool FReady = false;  // the stored form's components are bound
};

// Shows the editor of AComponent for ADesigner: the open window of that pair brought to the
// front, or a new one (owned by the application). A new window that fails to be made or shown is
// freed and nothing is reported. Raises EDesignError (before making anything) for a nil designer
// or a component that is no threaded action list.
void ShowThreadedActionListForm(IDesigner* ADesigner, TComponent* AComponent);
// Makes an action of the list's action class, owned by the designer's root, in ActionList's
// Category, named by the designer; tells the designer and, with Select, selects it. A category the
// list does not have raises EQxThreadedActionCategoryDoesNotExist; the action then stays in the
// default category (and the designer is told of it). Raises EDesignError for a nil designer, a
// designer without root or a nil list.
TQxCustomThreadedAction* AddAction(IDesigner* ADesigner, TQxCustomThreadedActionList* ActionList,
                                   const std::string& Category, bool Select);
// Adds a category to the list (it names itself CategoryN), tells the designer and, with Select,
// selects it. EDesignError for a nil designer or list.
TQxCategory* AddCategory(IDesigner* ADesigner, TQxCustomThreadedActionList* ActionList, bool Select);

namespace internal {
// The open editor windows (nullptr before the first one). Not owned by the caller.
TList* ThreadedActionListEditors() noexcept;
// Frees every open editor window (the unit's shut-down does it too). Main thread.
void FreeThreadedActionListEditors();
// Draws the four toolbar images (new, delete, move up, move down, in that order) into Images.
void AddThreadedActionListImages(TImageList* Images);
// The unit's start-up registers the window's handlers and its stored form; the shut-down frees
// every window still open, then the list of them, and removes the form. Once per process each;
// the library holding the unit calls them from its load constructor and unload destructor.
void InitializeQxThreadedActionListEdit();
void FinalizeQxThreadedActionListEdit();
// The stored form's text (the unit's form file, built into the library).
extern const char* const ThreadedActionListFormText;
}  // namespace internal

}  // namespace qx

#pragma GCC visibility pop
