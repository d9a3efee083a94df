// Menu items and pop-up menus.
#include "Platform/Menus.h"

#include "Platform/Format.h"

#include <algorithm>

namespace qx {

namespace {
// Builds menus as a tree of items under a root item that each pop-up menu creates for itself. Only
// that root points to its menu, so an item finds its menu by climbing, and streaming shows the
// menu in place of the root. Items copy their state from a linked action. Showing a menu is left
// to this hook, which is null until one is set.
internal::TMenuPopupHook g_PopupHook = nullptr;  // main thread
}

void internal::SetMenuPopupHook(TMenuPopupHook hook) { g_PopupHook = hook; }

QX_PUBLISHED(TMenuItem) {
  P.Object("Action", &TMenuItem::Action, &TMenuItem::SetAction);
  P.Str("Caption", &TMenuItem::Caption, &TMenuItem::SetCaption);
  P.Bool("Checked", &TMenuItem::Checked, &TMenuItem::SetChecked).Default(false);
  P.Bool("Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled).Default(true);
  P.Int("ImageIndex", &TMenuItem::ImageIndex, &TMenuItem::SetImageIndex).Default(-1);
  P.Bool("Visible", &TMenuItem::Visible, &TMenuItem::SetVisible).Default(true);
  P.Event("OnClick", &TMenuItem::FOnClick);
}

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

void TMenuItem::BeforeDestruction() {
  // Sub-items go with the item, as the framework does (freeing one takes it out of its owner).
  while (!FItems.empty()) {
    TMenuItem* last = FItems.back();
    // Detached first, so the sub-item's own teardown does not reach back into this list, and the
    // loop advances even when the item is not freed here.
    Remove(last);
    // An item already being destroyed must not be freed a second time.
    if (!last->ComponentState().Contains(csDestroying)) last->Free();
  }
  if (FParent) FParent->Remove(this);
  SetAction(nullptr);
  inherited::BeforeDestruction();
}

TMenuItem* TMenuItem::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return FItems[static_cast<std::size_t>(index)];
}

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item || item == this) return;
  // Refuses an item that is an ancestor of this one, before either list changes, since that would
  // close a loop.
  for (const TMenuItem* p = this; p; p = p->FParent)
    if (p == item) throw EComponentError("Menu item inserted into itself");
  if (item->FParent) item->FParent->Remove(item);
  // Clamped after the removal, which may have shortened this very list: with three items, moving
  // the first to index 3 leaves two, so it goes in at 2, the end.
  index = std::clamp(index, 0, Count());
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
}

// Only detaches; the item is not freed, and one that is not a child here is ignored.
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// Null when the topmost item belongs to no menu.
TPopupMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* root = this;
  while (root->FParent) root = root->FParent;
  return root->FMenu;
}

// Leaves the old action's change list and free notification before joining the new one's, then
// takes over its values at once.
void TMenuItem::SetAction(TBasicAction* action) {
  if (action == FAction) return;
  if (FAction) {
    FAction->UnRegisterChanges(this);
    RemoveFreeNotification(FAction);
  }
  FAction = action;
  if (action) {
    action->RegisterChanges(this);
    FreeNotification(action);
    ActionChanged(action);
  }
}

void TMenuItem::ActionChanged(TBasicAction* action) {
  if (!action) {
    // The item keeps the values last copied from the action.
    FAction = nullptr;
    return;
  }
  if (auto* a = dynamic_cast<TAction*>(action)) {
    FCaption = a->Caption();
    FEnabled = a->Enabled();
    FVisible = a->Visible();
    FChecked = a->Checked();
    FImageIndex = a->ImageIndex();
  }
}

void TMenuItem::Click() {
  // A disabled item runs neither its handler nor its action.
  if (!FEnabled) return;
  // An OnClick that is just the action's own OnExecute gives way to Execute.
  if (Assigned(FOnClick) && (!FAction || FOnClick != FAction->OnExecute()))
    FOnClick(this);
  else if (FAction)
    FAction->Execute();
}

TComponent* TMenuItem::GetParentComponent() const {
  // Top-level items name the menu as parent, and SetParentComponent turns that back into an
  // insertion under the root item.
  if (FParent && FParent->FMenu) return FParent->FMenu;
  return FParent;
}

void TMenuItem::SetParentComponent(TComponent* parent) {
  if (auto* menu = dynamic_cast<TPopupMenu*>(parent)) menu->Items()->Add(this);
  else if (auto* item = dynamic_cast<TMenuItem*>(parent)) item->Add(this);
}

void TMenuItem::GetChildren(const TGetChildProc& proc, TComponent* root) {
  for (TMenuItem* i : FItems)
    if (i->Owner() == root) proc(i);
}

void TMenuItem::SetChildOrder(TComponent* child, int order) {
  auto* item = dynamic_cast<TMenuItem*>(child);
  if (!item || item->FParent != this) return;
  // Taken out first, so order is the final position among the siblings.
  Remove(item);
  Insert(order, item);
}

void TMenuItem::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == opRemove && component == FAction) {
    // Leaves the action's change list before the pointer to it is dropped.
    FAction->UnRegisterChanges(this);
    FAction = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TPopupMenu) {
  P.Object("Images", &TPopupMenu::Images, &TPopupMenu::SetImages);
  P.Event("OnPopup", &TPopupMenu::FOnPopup);
}

// The root item has no owner to free it, so BeforeDestruction must do so.
TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), FItems(New<TMenuItem>(nullptr)) {
  FItems->FMenu = this;
}

TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::BeforeDestruction() {
  inherited::BeforeDestruction();  // the items the form owns go first
  FreeAndNil(FItems);
}

void TPopupMenu::SetImages(TComponent* images) {
  if (images == FImages) return;
  if (FImages) RemoveFreeNotification(FImages);
  // The image list is only borrowed; Notification clears this pointer when it is removed.
  FImages = images;
  if (images) FreeNotification(images);
}

void TPopupMenu::Popup(int x, int y) {
  // Runs before the hook, so a handler can still change the items that are about to be shown.
  FOnPopup(this);
  if (g_PopupHook) g_PopupHook(this, x, y);
}

void TPopupMenu::GetChildren(const TGetChildProc& proc, TComponent* root) {
  FItems->GetChildren(proc, root);
}

void TPopupMenu::SetChildOrder(TComponent* child, int order) { FItems->SetChildOrder(child, order); }

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FImages) FImages = nullptr;
  // The control that last opened the menu may be removed before it.
  if (component == FPopupComponent) FPopupComponent = nullptr;
}

}  // namespace qx
