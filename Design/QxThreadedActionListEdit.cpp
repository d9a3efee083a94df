// The threaded action list editor window. Rows of lvActions carry their action in Data; a row is
// trusted only while its action is still a child of the edited list (ActionOfRow), so a row whose
// action was freed where no notification reached the window leads nowhere.
#include "Design/QxThreadedActionListEdit.h"

#include "Ide/Editors.h"
#include "Platform/Format.h"
#include "Platform/Lists.h"

#include <string>
#include <utility>
#include <vector>

using namespace qx::win;

namespace qx {

namespace {

// Both texts are list box entries that are no category names: "(Default)" stands for the category
// whose stored name is empty, "(All Actions)" for showing the rows of all categories. Code that
// reads an entry must tell them apart from real names.
const std::string kDefaultText = "(Default)";
const std::string kAllActions = "(All Actions)";

// Holds plain window pointers, added in FormCreate and removed in FormDestroy or the destructor.
// It is null before the first EditorList call and again after finalization, so code that merely
// removes or lists windows tests this pointer instead of calling EditorList, which would make a
// new list.
TList* g_EditorList = nullptr;
bool g_Initialized = false;

TList* EditorList() {
  if (!g_EditorList) g_EditorList = New<TList>();
  return g_EditorList;
}

// Holds a window locked for a scope.
class TLockScope {
 public:
  // While the window is locked, SelectionChanged and SetUpdate do no work of their own, so changes
  // the window makes itself do not echo between its rows and the designer. The destructor unlocks
  // also when an exception leaves the scope, as when ChosenCategory raises in SetSelection. Scopes
  // nest: SelectionChanged calls RefreshList with its lock held.
  explicit TLockScope(TThreadedActionListForm& form) noexcept : FForm(form) { FForm.Lock(); }
  ~TLockScope() { FForm.Unlock(); }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TThreadedActionListForm& FForm;
};

// One update of a list view for a scope.
class TListUpdate {
 public:
  explicit TListUpdate(TListView* view) : FView(view) { FView->BeginUpdate(); }
  ~TListUpdate() { FView->EndUpdate(); }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

 private:
  TListView* FView;
};

template <class T>
void Find(TComponent* root, T*& field, const char* name) {
  // A component of the right name but another class gives null here too, so both cases end in the
  // same error.
  field = dynamic_cast<T*>(root->FindComponent(name));
  if (!field)
    throw EComponentError("The stored form of %s has no %s of class %s",
                          {root->ClassName(), name, T::StaticClass()->ClassName()});
}

std::string NameOf(TComponent* c) { return c ? c->Name() : std::string("nil"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and ending

TThreadedActionListForm::TThreadedActionListForm(TComponent* AOwner) : TDesignWindow(AOwner) {}

TThreadedActionListForm::~TThreadedActionListForm() {
  // FormDestroy does this; here for a window whose OnDestroy never ran.
  if (g_EditorList) g_EditorList->Remove(this);
}

// The first control that is missing or of another class raises and leaves the later fields
// unbound. FormCreate sets FReady after this call, so such a window does not count as ready.
void TThreadedActionListForm::BindControls() {
  Find(this, ToolBar1, "ToolBar1");
  Find(this, ToolButton1, "ToolButton1");
  Find(this, ToolButton2, "ToolButton2");
  Find(this, ToolButton3, "ToolButton3");
  Find(this, ToolButton4, "ToolButton4");
  Find(this, ToolButton5, "ToolButton5");
  Find(this, Splitter2, "Splitter2");
  Find(this, pnlCategroy, "pnlCategroy");
  Find(this, Panel3, "Panel3");
  Find(this, lbCategories, "lbCategories");
  Find(this, Splitter1, "Splitter1");
  Find(this, pnlActions, "pnlActions");
  Find(this, Panel4, "Panel4");
  Find(this, lvActions, "lvActions");
  Find(this, PopupMenu1, "PopupMenu1");
  Find(this, NewAction1, "NewAction1");
  Find(this, NewCategory1, "NewCategory1");
  Find(this, PopupMenu2, "PopupMenu2");
  Find(this, Delete1, "Delete1");
  Find(this, DeleteCategory1, "DeleteCategory1");
  Find(this, ImageList1, "ImageList1");
  Find(this, ActionList1, "ActionList1");
  Find(this, acNewAction, "acNewAction");
  Find(this, acDeleteAction, "acDeleteAction");
  Find(this, acMoveUp, "acMoveUp");
  Find(this, acMoveDown, "acMoveDown");
  Find(this, acNewCategory, "acNewCategory");
  Find(this, acDeleteCategory, "acDeleteCategory");
  Find(this, acDelete, "acDelete");
}

void TThreadedActionListForm::FormCreate(TObject*) {
  EditorList()->Add(this);
  BindControls();
  // Images are added only to an empty list, so pictures that came with the stored form are kept
  // and not doubled.
  if (ImageList1->Count() == 0) internal::AddThreadedActionListImages(ImageList1);
  lbCategories->Items()->Add(kDefaultText);
  lbCategories->SetItemIndex(0);
  // Set last: the other methods take FReady as proof that the controls are bound.
  FReady = true;
}

// FReady goes first, so designer notifications that still arrive during the teardown do not touch
// the rows. SetComponent(nullptr) then withdraws the free notification, and leaving the editor
// list keeps ShowThreadedActionListForm from finding a dead window.
void TThreadedActionListForm::FormDestroy(TObject*) {
  FReady = false;
  SetComponent(nullptr);
  FPendingSelection = nullptr;
  FPendingRow = nullptr;
  if (g_EditorList) g_EditorList->Remove(this);
}

// Closing frees the window, so CloseEditor and the user's close both end in its destruction.
void TThreadedActionListForm::FormClose(TObject*, TCloseAction& Action) { Action = caFree; }

void TThreadedActionListForm::Initialize(IDesigner* ADesigner, TComponent* AComponent) {
  if (!FReady) throw EInvalidOperation("The threaded action list editor's stored form did not load");
  if (!ADesigner || !ADesigner->GetRoot()) throw EDesignError("The threaded action list editor needs a designer with a root");
  SetDesigner(ADesigner);
  // The designer and the component must be set before RefreshList, which reads the list through
  // FComponent and the selection through Designer().
  SetComponent(AComponent);
  SetCaption(Format("Editing %s.%s", {ADesigner->GetRoot()->Name(), NameOf(AComponent)}));
  RefreshList();
}

// Keeps exactly one free notification in step with FComponent: the old component's is withdrawn
// before the new one's is requested. Setting the same component again changes nothing.
void TThreadedActionListForm::SetComponent(TComponent* Value) {
  if (Value == FComponent) return;
  if (FComponent) FComponent->RemoveFreeNotification(this);
  FComponent = Value;
  if (FComponent) FComponent->FreeNotification(this);
}

TQxCustomThreadedActionList* TThreadedActionListForm::GetActionList() const {
  return dynamic_cast<TQxCustomThreadedActionList*>(FComponent);
}

// False when there is no component, when it is no threaded action list, and while the list is
// being destroyed. Methods that walk the list ask this first, because GetActionList alone still
// returns a list in destruction.
bool TThreadedActionListForm::ActionListActive() const {
  return GetActionList() && !FComponent->ComponentState().Contains(csDestroying);
}

void TThreadedActionListForm::CloseEditor() {
  // Set before Close, so that ShowThreadedActionListForm no longer reuses this window and later
  // designer notifications do not rebuild its rows. Dropping the component next means that freeing
  // the list no longer reaches the Free in Notification.
  FClosing = true;
  SetComponent(nullptr);
  Close();
}

void TThreadedActionListForm::Notification(TComponent* AComponent, TOperation Operation) {
  TDesignWindow::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent || AComponent != FComponent) return;
  FComponent = nullptr;  // the link is gone already
  // The window does not outlive the list it edits; when it is already being destroyed, a second
  // Free must not happen.
  if (!ComponentState().Contains(csDestroying)) Free();
}

// ---------------------------------------------------------------------------------------------
// Names and lookups

std::string TThreadedActionListForm::CategoryDisplayName(const std::string& Name) {
  return Name.empty() ? kDefaultText : Name;
}

// Inverse of CategoryDisplayName for category entries. "(All Actions)" passes through unchanged,
// and an empty text gives the same empty name as "(Default)", so callers that must tell these
// apart look at the text itself.
std::string TThreadedActionListForm::CategoryStoredName(const std::string& Text) {
  return Text == kDefaultText ? std::string() : Text;
}

// Empty when no entry is chosen or the index lies outside the entries.
std::string TThreadedActionListForm::ChosenText() const {
  const int i = lbCategories->ItemIndex();
  return i >= 0 && i < lbCategories->Count() ? lbCategories->Items()->Strings(i) : std::string();
}

int TThreadedActionListForm::IndexOfEntry(const std::string& Text) const {
  const auto& items = lbCategories->Items()->Items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == Text) return static_cast<int>(i);
  return -1;
}

// The action list must exist, since it is used without a test; callers check ActionListActive
// first. "(All Actions)" is no category, so they also handle that text before they call.
TQxCategory* TThreadedActionListForm::ChosenCategory() const {
  TQxCustomThreadedActionList* list = GetActionList();
  const std::string name = CategoryStoredName(ChosenText());
  // Names are unique only exactly ("Fast" and "fast" may both exist): the entry names the
  // category of exactly its text; the list's lookup, which ignores case, is the fallback that
  // raises for a category that is gone.
  for (int i = 0; i < list->Categories()->Count(); ++i) {
    auto* c = static_cast<TQxCategory*>(list->Categories()->Items(i));
    if (c->GetName() == name) return c;
  }
  return list->GetCategory(name);
}

// Compares addresses and does not dereference Object, so it may be asked about an action that is
// already freed. The pointer must have been converted through TComponent*, as the rows' Data is,
// or the same object could show a different address.
bool TThreadedActionListForm::IsActionOfList(const void* Object) const {
  TQxCustomThreadedActionList* list = GetActionList();
  if (!list || !Object) return false;
  for (int i = 0; i < list->GetChildCount(); ++i)
    if (static_cast<const void*>(list->GetChild(i)) == Object) return true;
  return false;
}

TQxCustomThreadedAction* TThreadedActionListForm::ActionOfRow(TListItem* Item) const {
  if (!Item || !IsActionOfList(Item->Data())) return nullptr;
  // Data was stored from a TComponent*, so it has to be cast back to exactly that type before the
  // dynamic_cast.
  return dynamic_cast<TQxCustomThreadedAction*>(static_cast<TComponent*>(Item->Data()));
}

// ---------------------------------------------------------------------------------------------
// Rebuilding and selections

void TThreadedActionListForm::RefreshList() {
  if (!FReady || !ActionListActive()) return;
  TQxCustomThreadedActionList* list = GetActionList();
  {
    TLockScope lock(*this);
    // Read before the entries are cleared, as the choice is lost with them.
    const std::string remembered = CategoryStoredName(ChosenText());

    TStrings* entries = lbCategories->Items();
    entries->BeginUpdate();
    entries->Clear();
    for (int i = 0; i < list->Categories()->Count(); ++i)
      entries->Add(CategoryDisplayName(static_cast<TQxCategory*>(list->Categories()->Items(i))->GetName()));
    // With a single category the extra entry would show the same rows. Categories "" and "Fast"
    // give three entries: "(Default)", "Fast", "(All Actions)".
    if (entries->Count() > 1) entries->Add(kAllActions);
    entries->EndUpdate();

    // An empty name, from "(Default)" or from no choice, leads to entry 0. So does a remembered
    // "(All Actions)" once a single category is left, because that entry is then no longer added.
    const int again = remembered.empty() ? -1 : IndexOfEntry(CategoryDisplayName(remembered));
    lbCategories->SetItemIndex(again >= 0 ? again : 0);

    // The rows follow the entry chosen now: when the remembered category is gone, the first
    // entry is chosen and its actions are the ones to show.
    const std::string shown = CategoryStoredName(ChosenText());
    // Declared after the lock and therefore destroyed before it: whatever EndUpdate sets off still
    // finds the window locked.
    TListUpdate update(lvActions);
    lvActions->Items()->Clear();
    for (int i = 0; i < list->GetChildCount(); ++i) {
      auto* action = dynamic_cast<TQxCustomThreadedAction*>(list->GetChild(i));
      if (!action) continue;
      if (shown != kAllActions && action->GetCategory() != shown) continue;
      TListItem* row = lvActions->Items()->Add();
      row->SetCaption(action->Name());
      // The conversion to TComponent* fixes the address that IsActionOfList, ActionOfRow and the
      // pending row compare with.
      row->SetData(static_cast<TComponent*>(action));
    }
  }
  // The new rows carry no selection, so the designer's is applied again. This stands outside the
  // lock's block because SelectionChanged returns at once on a locked window. When
  // SelectionChanged itself called RefreshList, the outer lock is still held, and that return ends
  // the recursion.
  if (IDesigner* d = Designer()) {
    TDesignerSelections selection;
    d->GetSelections(selection);
    SelectionChanged(d, selection);
  }
}

void TThreadedActionListForm::SelectionChanged(IDesigner* ADesigner, const TDesignerSelections& ASelection) {
  TDesignWindow::SelectionChanged(ADesigner, ASelection);
  if (!IsOwnDesigner(ADesigner) || GetLocked() || !FReady || !ActionListActive()) return;
  TQxCustomThreadedActionList* list = GetActionList();
  TLockScope lock(*this);
  {
    TListUpdate update(lvActions);
    for (int i = 0; i < lvActions->Items()->Count(); ++i) lvActions->Items()->Item(i)->SetSelected(false);
  }

  // Chooses the entry to show. If "(All Actions)" is shown it stays, as long as actions are
  // selected. Otherwise the first action sets the target and a differing one widens it: "Fast" and
  // "Fast" give "Fast", while "Fast" and "Slow" give "(All Actions)".
  std::string target = ChosenText() == kAllActions ? kAllActions : std::string();
  std::vector<const void*> actions;
  TQxCategory* category = nullptr;
  for (TPersistent* p : ASelection.Items()) {
    if (auto* action = dynamic_cast<TQxCustomThreadedAction*>(p)) {
      // Actions of other lists may be part of the same designer selection; they have no row here.
      if (action->Parent() != list) continue;
      actions.push_back(static_cast<TComponent*>(action));
      const std::string shown = CategoryDisplayName(action->GetCategory());
      if (target.empty())
        target = shown;
      else if (shown != target)
        target = kAllActions;
    } else if (auto* c = dynamic_cast<TQxCategory*>(p)) {
      // A category of another list is no reason to switch this window.
      if (!category && c->GetActionList() == list) category = c;
    }
  }
  // A selected category decides the entry only when no action of this list is selected, and then
  // it also replaces "(All Actions)".
  if (actions.empty() && category) target = CategoryDisplayName(category->GetName());
  // Nothing selected belongs to this list: the rows are now unselected, and the chosen category
  // stays.
  if (target.empty()) return;

  int entry = IndexOfEntry(target);
  // An action whose Category differs from its category's name in letter case alone shows only
  // under "(All Actions)".
  if (entry < 0) entry = IndexOfEntry(kAllActions);
  lbCategories->SetItemIndex(entry);
  // RefreshList reads the entry chosen just above and replaces the rows, so the selection has to
  // be put on the new rows afterwards.
  RefreshList();
  TListUpdate update(lvActions);
  for (int i = 0; i < lvActions->Items()->Count(); ++i) {
    TListItem* row = lvActions->Items()->Item(i);
    for (const void* a : actions)
      if (row->Data() == a) row->SetSelected(true);
  }
}

void TThreadedActionListForm::SetSelection() {
  // Passes the window's selection on to the designer, the opposite direction of SelectionChanged.
  // EMDeferUpdate calls it once the row changes have settled.
  if (!FReady || !ActionListActive()) return;
  TQxCustomThreadedActionList* list = GetActionList();
  TLockScope lock(*this);
  FPendingSelection = nullptr;
  // The pending row is taken and cleared in one step, so a new action is selected once and does
  // not come back at a later update. ActionOfRow checks that the action is still in the list.
  if (const void* pending = std::exchange(FPendingRow, nullptr)) {
    for (int i = 0; i < lvActions->Items()->Count(); ++i) {
      TListItem* row = lvActions->Items()->Item(i);
      if (row->Data() == pending && ActionOfRow(row)) row->SetSelected(true);
    }
  }
  TDesignerSelections selection;
  for (TListItem* row = lvActions->GetNextSelected(nullptr); row; row = lvActions->GetNextSelected(row))
    if (TQxCustomThreadedAction* a = ActionOfRow(row)) selection.Add(a);
  // With no row selected the designer gets the chosen category, or the list itself under "(All
  // Actions)" or without a chosen entry. "(Default)" counts as a category here.
  if (selection.Count() == 0) {
    const std::string text = ChosenText();
    if (!text.empty() && text != kAllActions)
      selection.Add(ChosenCategory());
    else
      selection.Add(list);
  }
  // Still under the lock, so a SelectionChanged that comes back from this call does not rebuild
  // the rows.
  if (IDesigner* d = Designer()) d->SetSelections(selection);
}

// Asks for one SetSelection later instead of running it now. A click that moves the selection from
// one row to another reports several state changes, and the designer should see their result, not
// the steps between. Changes made under the lock ask for nothing.
void TThreadedActionListForm::SetUpdate(int) {
  if (GetLocked() || ComponentState().Contains(csDestroying)) return;
  MSG waiting;
  // A message already in the queue will read the rows as they are when it arrives, so a second one
  // is not needed. PM_NOREMOVE leaves the waiting one in place.
  if (PeekMessage(&waiting, Handle(), EM_DEFERUPDATE, EM_DEFERUPDATE, PM_NOREMOVE)) return;
  PostMessage(Handle(), EM_DEFERUPDATE, 0, 0);
}

void TThreadedActionListForm::EMDeferUpdate(TMessage& Msg) {
  // Posted again rather than dropped: SetSelection also consumes the pending row, and losing the
  // message would leave the new action unselected.
  if (GetLocked()) {
    PostMessage(Handle(), Msg.Msg, Msg.WParam, Msg.LParam);
    return;
  }
  SetSelection();
}

QX_MESSAGE_MAP(TThreadedActionListForm) { M.On<&TThreadedActionListForm::EMDeferUpdate>(EM_DEFERUPDATE); }

// ---------------------------------------------------------------------------------------------
// Designer notifications

TEditState TThreadedActionListForm::GetEditState() { return TDesignWindow::GetEditState(); }
void TThreadedActionListForm::EditAction(TEditAction Action) { TDesignWindow::EditAction(Action); }
void TThreadedActionListForm::DesignerOpened(IDesigner* ADesigner, bool AResurrecting) {
  TDesignWindow::DesignerOpened(ADesigner, AResurrecting);
}
void TThreadedActionListForm::WindowHide() { TDesignWindow::WindowHide(); }
void TThreadedActionListForm::WindowShow() { TDesignWindow::WindowShow(); }

void TThreadedActionListForm::ItemInserted(IDesigner* ADesigner, TPersistent* AItem) {
  TDesignWindow::ItemInserted(ADesigner, AItem);
  if (!IsOwnDesigner(ADesigner) || !AItem || !FReady) return;
  // Only an action of this list is to be selected here; clearing the rows for another list's
  // action would hand this window's category to the designer in place of that action.
  auto* action = dynamic_cast<TQxCustomThreadedAction*>(AItem);
  const void* key = static_cast<TComponent*>(action);
  if (action && IsActionOfList(key)) {
    // Two pointers to one object: FPendingSelection is compared with the TPersistent that
    // ItemDeleted receives, FPendingRow with the Data of the rows. They are set and cleared
    // together.
    FPendingSelection = AItem;
    FPendingRow = key;
    lvActions->ClearSelection();
    // The new row is selected by the next deferred update. Clearing rows asks for one only when
    // some were selected; without it the pending action would wait for the developer's next
    // click in the list and then take back the selection that click made.
    SetUpdate(0);
  }
  // Runs for any item inserted in this designer, and builds the row that the deferred update then
  // selects.
  RefreshList();
}

void TThreadedActionListForm::ItemDeleted(IDesigner* ADesigner, TPersistent* AItem) {
  TDesignWindow::ItemDeleted(ADesigner, AItem);
  if (!IsOwnDesigner(ADesigner) || !AItem) return;
  // Forgets a new action that is deleted before its deferred update ran, so that its address is
  // not looked for among the rows later.
  if (AItem == FPendingSelection) {
    FPendingSelection = nullptr;
    FPendingRow = nullptr;
  }
  // Under the lock the window is deleting several actions itself; rebuilding after each one would
  // fill the rows it has just emptied.
  if (!FClosing && !GetLocked()) RefreshList();
}

void TThreadedActionListForm::ItemsModified(IDesigner* ADesigner) {
  TDesignWindow::ItemsModified(ADesigner);
  if (!IsOwnDesigner(ADesigner) || FClosing) return;
  RefreshList();
}

void TThreadedActionListForm::DesignerClosed(IDesigner* ADesigner, bool AGoingDormant) {
  if (IsOwnDesigner(ADesigner)) CloseEditor();
  TDesignWindow::DesignerClosed(ADesigner, AGoingDormant);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TThreadedActionListForm::lbCategoriesClick(TObject*) {
  if (!FReady || !ActionListActive()) return;
  TPersistent* target = ChosenText() == kAllActions ? static_cast<TPersistent*>(GetActionList())
                                                     : static_cast<TPersistent*>(ChosenCategory());
  // The designer is told at once, before the rows are touched.
  if (IDesigner* d = Designer()) d->SelectComponent(target);
  // Clearing selected rows reports state changes, which ask for the deferred update through
  // lvActionsChange; with none selected it has to be asked for here. Both come before RefreshList,
  // which clears the rows under the lock, where SetUpdate does nothing.
  if (lvActions->SelCount() > 0)
    lvActions->ClearSelection();
  else
    SetUpdate(0);
  RefreshList();
}

void TThreadedActionListForm::lvActionsChange(TObject*, TListItem*, TItemChange Change) {
  // Only state changes, such as selecting a row, matter to the designer's selection; changes of
  // text or image do not.
  if (Change == ctState) SetUpdate(0);
}

void TThreadedActionListForm::lvActionsDblClick(TObject*) {
  TQxCustomThreadedAction* action = ActionOfRow(lvActions->Selected());
  IDesigner* d = Designer();
  if (!action || !d) return;
  // The designer may have no component editor for the action, and then the double-click does
  // nothing.
  if (IComponentEditorPtr editor = GetComponentEditor(action, d)) editor->Edit();
}

void TThreadedActionListForm::lvActionsDragOver(TObject*, TObject*, int X, int Y, TDragState, bool&) {
  lvActions->SetDropTarget(lvActions->GetItemAt(X, Y));
}

// Hides or shows the button captions as the splitter moves, without changing NewSize. The text
// height h on both sides keeps the captions from flickering at one position. For h = 13, a toolbar
// 50 high loses them at 36 but not at 37; one 37 high without captions gets them at 51 but not at
// 50.
void TThreadedActionListForm::Splitter2CanResize(TObject*, int& NewSize, bool&) {
  const int h = ToolBar1->Canvas()->TextHeight("A");
  if (ToolBar1->ShowCaptions()) {
    if (NewSize < ToolBar1->Height() - h) {
      ToolBar1->SetShowCaptions(false);
      ToolBar1->SetButtonHeight(0);
    }
  } else if (NewSize > ToolBar1->Height() + h) {
    ToolBar1->SetShowCaptions(true);
    ToolBar1->SetButtonHeight(0);
  }
}

void TThreadedActionListForm::acNewActionExecute(TObject*) {
  if (!ActionListActive()) return;
  const std::string text = ChosenText();
  // Neither fixed entry names a category, so under both the new action goes to the default
  // category, whose name is empty.
  const std::string category = text == kAllActions || text == kDefaultText ? std::string() : text;
  AddAction(Designer(), GetActionList(), category, true);
}

void TThreadedActionListForm::acNewCategoryExecute(TObject*) {
  if (!ActionListActive()) return;
  AddCategory(Designer(), GetActionList(), true);
}

void TThreadedActionListForm::acDeleteActionExecute(TObject*) {
  if (!ActionListActive()) return;
  // The actions are collected first, because the selection is lost with the rows. The rows and the
  // designer's selection are emptied before the first Free, so neither still points to an action
  // while it goes.
  std::vector<TQxCustomThreadedAction*> doomed;
  {
    TLockScope lock(*this);
    for (TListItem* row = lvActions->GetNextSelected(nullptr); row; row = lvActions->GetNextSelected(row))
      if (TQxCustomThreadedAction* a = ActionOfRow(row)) doomed.push_back(a);
    lvActions->ClearSelection();
    lvActions->Items()->Clear();
    if (IDesigner* d = Designer()) d->ClearSelection();
    // Each action is looked up again by address just before its Free, in case freeing an earlier
    // one took it along.
    for (TQxCustomThreadedAction* a : doomed)
      if (IsActionOfList(static_cast<TComponent*>(a))) a->Free();
  }
  // Outside the lock on purpose: a RefreshList run under the lock would rebuild the rows without
  // restoring the designer's selection.
  if (IDesigner* d = Designer()) d->Modified();
}

void TThreadedActionListForm::acDeleteActionUpdate(TObject*) { acDeleteAction->SetEnabled(lvActions->SelCount() > 0); }

void TThreadedActionListForm::acDeleteCategoryExecute(TObject*) {
  if (!ActionListActive()) return;
  const std::string text = ChosenText();
  if (text.empty() || text == kDefaultText || text == kAllActions) return;
  // Looked up before the designer's selection changes below, since that can move the chosen entry
  // to another one.
  TQxCategory* category = ChosenCategory();
  // The category may be the designer's selection (SetSelection puts it there): the list takes its
  // place before it goes.
  if (IDesigner* d = Designer()) {
    TDesignerSelections selection;
    d->GetSelections(selection);
    if (selection.Contains(category)) d->SelectComponent(GetActionList());
  }
  category->Free();
  if (IDesigner* d = Designer()) d->Modified();
}

void TThreadedActionListForm::acDeleteCategoryUpdate(TObject*) {
  const std::string text = ChosenText();
  acDeleteCategory->SetEnabled(!text.empty() && text != kDefaultText && text != kAllActions);
}

void TThreadedActionListForm::acDeleteExecute(TObject*) {
  // Brings the enabled state up to date first, as the choice below depends on it. With rows
  // selected the button deletes them; otherwise it opens its drop-down menu, so that a category is
  // not deleted by a plain click.
  acDeleteActionUpdate(nullptr);
  if (acDeleteAction->Enabled())
    acDeleteAction->Execute();
  else
    ToolButton2->CheckMenuDropdown();
}

void TThreadedActionListForm::acDeleteUpdate(TObject*) {
  // Both parts are refreshed here, so the result does not depend on the order in which the actions
  // are updated.
  acDeleteActionUpdate(nullptr);
  acDeleteCategoryUpdate(nullptr);
  acDelete->SetEnabled(acDeleteAction->Enabled() || acDeleteCategory->Enabled());
}

// True when some selected row has an unselected one ahead of it in the direction of the move. With
// * for selected, moving up is possible for A B* but not for A* B* C, whose selection is already
// at the top. Down runs the same test from the last row.
bool TThreadedActionListForm::CanMove(bool Up) const {
  TListItems* rows = lvActions->Items();
  if (rows->Count() == 0 || lvActions->SelCount() == 0) return false;
  bool unselectedSeen = false;
  const int n = rows->Count();
  for (int k = 0; k < n; ++k) {
    // Up reads the rows from the top, down from the bottom, so one loop serves both directions.
    TListItem* row = rows->Item(Up ? k : n - 1 - k);
    if (!row->Selected())
      unselectedSeen = true;
    else if (unselectedSeen)
      return true;
  }
  return false;
}

void TThreadedActionListForm::MoveSelected(bool Up) {
  if (!ActionListActive()) return;
  TListItems* rows = lvActions->Items();
  const int n = rows->Count();
  // The anchor is the unselected action the selected ones move past. For A B C* D* moving up, the
  // anchor is B at index 1: C takes index 1, B shifts to 2, D takes index 2, and the result is A C
  // D B. The anchor's index is read anew each time because the moves shift it.
  TQxCustomThreadedAction* anchor = nullptr;
  bool seen = false;
  for (int k = 0; k < n; ++k) {
    TListItem* row = rows->Item(Up ? k : n - 1 - k);
    TQxCustomThreadedAction* action = ActionOfRow(row);
    if (!action) continue;
    if (row->Selected()) {
      if (anchor) action->SetIndex(anchor->GetIndex());
      // Once a selected row was met, an anchor already found stays, so the selected actions keep
      // their order. A selection that starts at the edge has no anchor yet: in A* B C* moving up,
      // A stays, B becomes the anchor and C goes before it, giving A C B.
      seen = true;
    } else if (!seen || !anchor) {
      anchor = action;
    }
  }
  if (IDesigner* d = Designer()) d->Modified();
}

void TThreadedActionListForm::acMoveUpExecute(TObject*) { MoveSelected(true); }
void TThreadedActionListForm::acMoveUpUpdate(TObject*) { acMoveUp->SetEnabled(CanMove(true)); }
void TThreadedActionListForm::acMoveDownExecute(TObject*) { MoveSelected(false); }
void TThreadedActionListForm::acMoveDownUpdate(TObject*) { acMoveDown->SetEnabled(CanMove(false)); }

// ---------------------------------------------------------------------------------------------
// Unit routines

void ShowThreadedActionListForm(IDesigner* ADesigner, TComponent* AComponent) {
  if (!ADesigner) throw EDesignError("No designer to edit %s with", {NameOf(AComponent)});
  // A null component fails this cast as well and is reported as "nil".
  if (!dynamic_cast<TQxCustomThreadedActionList*>(AComponent))
    throw EDesignError("%s is no threaded action list", {AComponent ? AComponent->ClassName() : std::string("nil")});
  TList* editors = EditorList();
  for (int i = 0; i < editors->Count(); ++i) {
    auto* w = static_cast<TThreadedActionListForm*>(editors->Items(i));
    // One window for each pair of designer and list: a second request brings the open one to the
    // front. A closing window is passed over, as it has already given up its list.
    if (w->Designer() == ADesigner && w->Component() == AComponent && !w->Closing()) {
      w->Show();
      w->BringToFront();
      return;
    }
  }
  TThreadedActionListForm* window = nullptr;
  try {
    // Made without owner and then given to the application: its stored form names it, and a
    // second window of that name could not join the application's components.
    window = New<TThreadedActionListForm>(nullptr);
    if (Application) {
      std::string name = window->Name();
      // Tries the stored name, then the same name with _2, _3 and so on. window->Name() remains
      // the base throughout, because SetName runs after the loop.
      for (int n = 2; Application->FindComponent(name); ++n) name = window->Name() + "_" + std::to_string(n);
      window->SetName(name);
      Application->InsertComponent(window);
    }
    window->Initialize(ADesigner, AComponent);
    window->Show();
  } catch (...) {
    if (window) window->Free();
  }
}

TQxCustomThreadedAction* AddAction(IDesigner* ADesigner, TQxCustomThreadedActionList* ActionList,
                                   const std::string& Category, bool Select) {
  if (!ADesigner || !ADesigner->GetRoot()) throw EDesignError("No designer to add a threaded action with");
  if (!ActionList) throw EDesignError("No threaded action list to add an action to");
  TClassRef cls = ActionList->GetActionClass();
  // The class is checked before anything is created, so a list without a usable action class
  // leaves no trace in the root.
  if (!cls || !cls->InheritsFrom(TQxCustomThreadedAction::StaticClass()) || !cls->CanCreate())
    throw EDesignError("%s makes no threaded actions", {ActionList->ClassName()});

  // The designer's root owns the action, so it is streamed and freed with the form being designed.
  TObject* made = cls->Create(ADesigner->GetRoot());
  auto* action = dynamic_cast<TQxCustomThreadedAction*>(made);
  // Until the action has its list and its name, a failure frees it and goes on to the caller. A
  // failing SetCategory below is treated differently: the action is complete by then and is kept.
  try {
    if (!action) throw EDesignError("%s makes no threaded actions", {ActionList->ClassName()});
    action->SetActionList(ActionList);
    action->SetName(ADesigner->UniqueName(cls->ClassName()));
  } catch (...) {
    made->Free();
    throw;
  }
  try {
    action->SetCategory(Category);
  } catch (...) {
    // The action is in the list (in the default category) and in the root: the designer must
    // hear of it like of any other, or it is neither shown nor saved as it stands.
    ADesigner->Modified();
    throw;
  }
  ADesigner->Modified();
  // Selected after Modified, so the designer has heard of the new action before it becomes the
  // selection.
  if (Select) ADesigner->SelectComponent(action);
  return action;
}

TQxCategory* AddCategory(IDesigner* ADesigner, TQxCustomThreadedActionList* ActionList, bool Select) {
  if (!ADesigner) throw EDesignError("No designer to add a category with");
  if (!ActionList) throw EDesignError("No threaded action list to add a category to");
  auto* category = static_cast<TQxCategory*>(ActionList->Categories()->Add());
  ADesigner->Modified();
  if (Select) ADesigner->SelectComponent(category);
  return category;
}

namespace internal {

// May be null, before the first window and after finalization.
TList* ThreadedActionListEditors() noexcept { return g_EditorList; }

void FreeThreadedActionListEditors() {
  if (!g_EditorList) return;
  while (g_EditorList->Count() > 0) {
    auto* w = static_cast<TThreadedActionListForm*>(g_EditorList->Last());
    // Removed before Free, so the loop ends even if the window's destruction does not reach the
    // list; the later removal in FormDestroy then finds nothing.
    g_EditorList->Remove(w);
    w->Free();
  }
}

void InitializeQxThreadedActionListEdit() {
  // A second call does nothing until FinalizeQxThreadedActionListEdit has reset the flag.
  if (std::exchange(g_Initialized, true)) return;
  using F = TThreadedActionListForm;
  const TClassRef cls = F::StaticClass();
  // The stored form names its event handlers as text, and these entries turn the names into
  // methods. A renamed handler must keep its string in step with the form text. All this must be
  // done before the first window is made.
  RegisterMethod(cls, "FormCreate", &F::FormCreate);
  RegisterMethod(cls, "FormDestroy", &F::FormDestroy);
  RegisterMethod(cls, "FormClose", &F::FormClose);
  RegisterMethod(cls, "lbCategoriesClick", &F::lbCategoriesClick);
  RegisterMethod(cls, "lvActionsChange", &F::lvActionsChange);
  RegisterMethod(cls, "lvActionsDblClick", &F::lvActionsDblClick);
  RegisterMethod(cls, "lvActionsDragOver", &F::lvActionsDragOver);
  RegisterMethod(cls, "Splitter2CanResize", &F::Splitter2CanResize);
  RegisterMethod(cls, "acNewActionExecute", &F::acNewActionExecute);
  RegisterMethod(cls, "acNewCategoryExecute", &F::acNewCategoryExecute);
  RegisterMethod(cls, "acDeleteActionExecute", &F::acDeleteActionExecute);
  RegisterMethod(cls, "acDeleteActionUpdate", &F::acDeleteActionUpdate);
  RegisterMethod(cls, "acDeleteCategoryExecute", &F::acDeleteCategoryExecute);
  RegisterMethod(cls, "acDeleteCategoryUpdate", &F::acDeleteCategoryUpdate);
  RegisterMethod(cls, "acDeleteExecute", &F::acDeleteExecute);
  RegisterMethod(cls, "acDeleteUpdate", &F::acDeleteUpdate);
  RegisterMethod(cls, "acMoveUpExecute", &F::acMoveUpExecute);
  RegisterMethod(cls, "acMoveUpUpdate", &F::acMoveUpUpdate);
  RegisterMethod(cls, "acMoveDownExecute", &F::acMoveDownExecute);
  RegisterMethod(cls, "acMoveDownUpdate", &F::acMoveDownUpdate);
  RegisterFormResource(cls, ThreadedActionListFormText);
}

void FinalizeQxThreadedActionListEdit() {
  if (!std::exchange(g_Initialized, false)) return;
  // Windows first, then the list: FreeThreadedActionListEditors walks the list, and the windows
  // remove themselves from it. FreeAndNil leaves null behind, which the other code tests for.
  FreeThreadedActionListEditors();
  FreeAndNil(g_EditorList);
  UnregisterFormResource(TThreadedActionListForm::StaticClass());
}

}  // namespace internal

}  // namespace qx
