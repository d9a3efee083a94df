// Menus: a pop-up menu and its items. Items form a tree (each item holds the items of its
// sub-menu) and stream nested in the menu; an item can follow an action.
//
// Showing a menu needs the toolkit: TPopupMenu::Popup asks the hook the controls library
// installs, and does nothing without one. Everything here belongs to the main thread.
#pragma once

#include "Platform/Actions.h"
#include "Platform/Components.h"
#include "Platform/Events.h"

#include <string>
#include <vector>

namespace qx {

class TPopupMenu;

class TMenuItem : public TComponent, protected internal::TActionClient {
  QX_CLASS(TMenuItem, TComponent)
  // Action, Caption, Checked, Enabled, ImageIndex, Visible, OnClick
  QX_PUBLISHES(TMenuItem)
 public:
  explicit TMenuItem(TComponent* owner);
  void BeforeDestruction() override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int index) const;
  TMenuItem* Parent() const noexcept { return FParent; }
  // Adds item (taken out of any other item first) at the end or at index.
  void Add(TMenuItem* item) { Insert(Count(), item); }
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  int IndexOf(const TMenuItem* item) const;
  // The menu the item's tree belongs to, or nullptr.
  TPopupMenu* GetParentMenu() const;

  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool v) { FVisible = v; }
  bool Checked() const noexcept { return FChecked; }
  void SetChecked(bool v) { FChecked = v; }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int v) { FImageIndex = v; }
  TBasicAction* Action() const noexcept { return FAction; }
  void SetAction(TBasicAction* action);

  // The item was chosen: OnClick when it is assigned and not the action's, else the action's
  // Execute. A handler's exception goes on to the caller.
  virtual void Click();
  const TNotifyEvent& OnClick() const noexcept { return FOnClick; }
  void SetOnClick(const TNotifyEvent& h) { FOnClick = h; }

  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;
  void SetChildOrder(TComponent* child, int order) override;
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void ActionChanged(TBasicAction* action) override;

 private:
  friend class TPopupMenu;
  TMenuItem* FParent = nullptr;
  TPopupMenu* FMenu = nullptr;  // set on the root item of a menu
  std::vector<TMenuItem*> FItems;
  std::string FCaption;
  bool FEnabled = true;
  bool FVisible = true;
  bool FChecked = false;
  int FImageIndex = -1;
  TBasicAction* FAction = nullptr;
  TNotifyEvent FOnClick;
};

class TPopupMenu : public TComponent {
  QX_CLASS(TPopupMenu, TComponent)
  QX_PUBLISHES(TPopupMenu)  // Images, OnPopup
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;
  void BeforeDestruction() override;

  // The root item, owned by the menu; its items are the menu's entries.
  TMenuItem* Items() const noexcept { return FItems; }
  // The image list the items' ImageIndex refers to (a TCustomImageList of the controls library;
  // not owned).
  TComponent* Images() const noexcept { return FImages; }
  void SetImages(TComponent* images);
  // The control the menu was last popped up for.
  TComponent* PopupComponent() const noexcept { return FPopupComponent; }
  void SetPopupComponent(TComponent* c) { FPopupComponent = c; }

  // Calls OnPopup, then shows the menu at the screen position and returns; the chosen item's
  // Click runs from the loop. Without a toolkit only OnPopup runs.
  virtual void Popup(int x, int y);
  const TNotifyEvent& OnPopup() const noexcept { return FOnPopup; }
  void SetOnPopup(const TNotifyEvent& h) { FOnPopup = h; }

  void GetChildren(const TGetChildProc& proc, TComponent* root) override;
  void SetChildOrder(TComponent* child, int order) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TMenuItem* FItems;
  TComponent* FImages = nullptr;
  TComponent* FPopupComponent = nullptr;
  TNotifyEvent FOnPopup;
};

namespace internal {
// How the toolkit shows a menu; set by the controls library (nullptr: no toolkit).
using TMenuPopupHook = void (*)(TPopupMenu* menu, int x, int y);
void SetMenuPopupHook(TMenuPopupHook hook);
}  // namespace internal

}  // namespace qx
