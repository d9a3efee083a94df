// Actions: commands that menus, buttons and tool buttons share. An action holds what its clients
// show (caption, hint, image, enabled, checked) and what they do (OnExecute); the clients follow
// it. TActionList holds actions, which stream nested in it.
//
// Updates: while the main thread's loop is idle (Application's loop runs out of messages, or the
// toolkit's loop is about to sleep), every action of every action list is updated: the list's
// OnUpdate first, then the action's own OnUpdate when the list did not handle it. That is the
// framework's idle update, applied to all lists rather than only those of showing forms, so an
// action's enabled state is right whenever a form first shows it. UpdateActions runs one pass.
//
// Everything here belongs to the main thread.
#pragma once

#include "Platform/Components.h"
#include "Platform/Events.h"

#include <string>
#include <vector>

namespace qx {

class TBasicAction;
class TActionList;

QX_EVENT_TYPE(TActionEvent, (TBasicAction*, Action), (bool&, Handled));

namespace internal {
// What a control or menu item linked to an action implements: told after every change of the
// action (and with nullptr when the action goes).
class TActionClient {
 public:
  virtual void ActionChanged(TBasicAction* action) = 0;

 protected:
  ~TActionClient() = default;
};
}  // namespace internal

class TBasicAction : public TComponent {
  QX_CLASS(TBasicAction, TComponent)
  QX_PUBLISHES(TBasicAction)  // OnExecute, OnUpdate
 public:
  explicit TBasicAction(TComponent* owner);
  void BeforeDestruction() override;

  // Runs the action: the list's OnExecute, then OnExecute when the list did not handle it.
  // Returns whether anything ran. A handler's exception goes on to the caller.
  virtual bool Execute();
  // Updates the action (see the top of the header); returns whether a handler ran.
  virtual bool Update();

  const TNotifyEvent& OnExecute() const noexcept { return FOnExecute; }
  void SetOnExecute(const TNotifyEvent& h);
  const TNotifyEvent& OnUpdate() const noexcept { return FOnUpdate; }
  void SetOnUpdate(const TNotifyEvent& h) { FOnUpdate = h; }

  // Clients that show the action; a client registers while it is linked.
  void RegisterChanges(internal::TActionClient* client);
  void UnRegisterChanges(internal::TActionClient* client);

 protected:
  // Tells every client.
  void Change();

 private:
  TNotifyEvent FOnExecute;
  TNotifyEvent FOnUpdate;
  std::vector<internal::TActionClient*> FClients;
};

// An action of an action list, with what its clients show.
class TAction : public TBasicAction {
  QX_CLASS(TAction, TBasicAction)
  // AutoCheck, Caption, Checked, Enabled, GroupIndex, Hint, ImageIndex, Visible, Category
  QX_PUBLISHES(TAction)
 public:
  explicit TAction(TComponent* owner);

  // Updates (when the action is enabled after the update) and runs it; AutoCheck flips Checked
  // first (a checked member of a group stays checked). Returns false when disabled.
  bool Execute() override;
  // Leaves its list.
  void BeforeDestruction() override;

  TActionList* ActionList() const noexcept { return FActionList; }
  void SetActionList(TActionList* list);
  // Position among the list's actions.
  int Index() const;

  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& v);
  const std::string& Hint() const noexcept { return FHint; }
  void SetHint(const std::string& v);
  const std::string& Category() const noexcept { return FCategory; }
  void SetCategory(const std::string& v) { FCategory = v; }
  int ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int v);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool v);
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool v);
  // Checking an action of a group (GroupIndex above 0) unchecks the others of its list's group.
  bool Checked() const noexcept { return FChecked; }
  void SetChecked(bool v);
  bool AutoCheck() const noexcept { return FAutoCheck; }
  void SetAutoCheck(bool v) { FAutoCheck = v; }
  int GroupIndex() const noexcept { return FGroupIndex; }
  void SetGroupIndex(int v);

  bool HasParent() const override { return FActionList != nullptr; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;

 private:
  TActionList* FActionList = nullptr;
  std::string FCaption;
  std::string FHint;
  std::string FCategory;
  int FImageIndex = -1;
  bool FEnabled = true;
  bool FVisible = true;
  bool FChecked = false;
  bool FAutoCheck = false;
  int FGroupIndex = 0;
};

// A list of actions (not owned: the actions belong to the list's owner, as in a form).
class TActionList : public TComponent {
  QX_CLASS(TActionList, TComponent)
  QX_PUBLISHES(TActionList)  // OnExecute, OnUpdate
 public:
  explicit TActionList(TComponent* owner);
  void BeforeDestruction() override;

  int ActionCount() const noexcept { return static_cast<int>(FActions.size()); }
  TAction* Actions(int index) const;

  // Whole-list handlers, asked before the action's own: set Handled to stop there.
  const TActionEvent& OnExecute() const noexcept { return FOnExecute; }
  void SetOnExecute(const TActionEvent& h) { FOnExecute = h; }
  const TActionEvent& OnUpdate() const noexcept { return FOnUpdate; }
  void SetOnUpdate(const TActionEvent& h) { FOnUpdate = h; }

  // Updates every action of the list; a handler's exception goes on to the caller.
  void UpdateActions();

  void GetChildren(const TGetChildProc& proc, TComponent* root) override;
  void SetChildOrder(TComponent* child, int order) override;

 private:
  friend class TAction;
  std::vector<TAction*> FActions;
  TActionEvent FOnExecute;
  TActionEvent FOnUpdate;
};

// One idle update of every action list (see the top of the header). Exceptions go to
// Application->HandleException with the action list as Sender.
void UpdateActions();

}  // namespace qx
