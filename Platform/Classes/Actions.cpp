// Actions and action lists. The live lists are kept in one registry for the idle update.
#include "Platform/Actions.h"

#include "Platform/Format.h"
#include "Platform/Forms.h"

#include <algorithm>
#include <string>

using namespace qx::win;

namespace qx {

namespace {

// Allocated once and never deleted, so a list destroyed late in program exit can still take itself
// out of the registry.
std::vector<TActionList*>& LiveLists() {  // main thread
  static auto* lists = new std::vector<TActionList*>;
  return *lists;
}

template <class T>
void Erase(std::vector<T*>& v, const T* x) {
  // Removes every occurrence and keeps the order of the rest; a pointer that is not there leaves
  // the vector unchanged.
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

QX_PUBLISHED(TBasicAction) {
  // Bound through the setter so that assigning the handler tells the clients; OnUpdate is bound to
  // its field, since changing it notifies nobody.
  P.Event("OnExecute", &TBasicAction::OnExecute, &TBasicAction::SetOnExecute);
  P.Event("OnUpdate", &TBasicAction::FOnUpdate);
}

TBasicAction::TBasicAction(TComponent* owner) : TComponent(owner) {}

void TBasicAction::BeforeDestruction() {
  // Clients unlink themselves through the free notification they asked for; what is left is told.
  auto clients = FClients;
  // Emptied before the clients are told, so one that calls UnRegisterChanges from its callback
  // finds nothing to remove while the loop walks the copy.
  FClients.clear();
  for (auto* c : clients) c->ActionChanged(nullptr);
  inherited::BeforeDestruction();
}

bool TBasicAction::Execute() {
  if (!Assigned(FOnExecute)) return false;
  FOnExecute(this);
  return true;
}

bool TBasicAction::Update() {
  if (!Assigned(FOnUpdate)) return false;
  FOnUpdate(this);
  return true;
}

void TBasicAction::SetOnExecute(const TNotifyEvent& h) {
  if (h == FOnExecute) return;
  FOnExecute = h;
  Change();
}

void TBasicAction::RegisterChanges(internal::TActionClient* client) {
  // Null and repeated clients are ignored, so a client is told once per change and a single
  // UnRegisterChanges unlinks it.
  if (client && std::find(FClients.begin(), FClients.end(), client) == FClients.end())
    FClients.push_back(client);
}

void TBasicAction::UnRegisterChanges(internal::TActionClient* client) { Erase(FClients, client); }

void TBasicAction::Change() {
  auto clients = FClients;  // a client may unlink itself while told
  // Membership is checked again before each call: a client unlinked by an earlier callback is
  // skipped, and one added during the pass waits for the next change.
  for (auto* c : clients)
    if (std::find(FClients.begin(), FClients.end(), c) != FClients.end()) c->ActionChanged(this);
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TAction) {
  P.Bool("AutoCheck", &TAction::AutoCheck, &TAction::SetAutoCheck).Default(false);
  P.Str("Caption", &TAction::Caption, &TAction::SetCaption);
  P.Str("Category", &TAction::Category, &TAction::SetCategory);
  P.Bool("Checked", &TAction::Checked, &TAction::SetChecked).Default(false);
  P.Bool("Enabled", &TAction::Enabled, &TAction::SetEnabled).Default(true);
  P.Int("GroupIndex", &TAction::GroupIndex, &TAction::SetGroupIndex).Default(0);
  P.Str("Hint", &TAction::Hint, &TAction::SetHint);
  P.Int("ImageIndex", &TAction::ImageIndex, &TAction::SetImageIndex).Default(-1);
  P.Bool("Visible", &TAction::Visible, &TAction::SetVisible).Default(true);
}

TAction::TAction(TComponent* owner) : TBasicAction(owner) {}

bool TAction::Execute() {
  // OnUpdate may change FEnabled, so it runs before the test. Only the action's own handler runs
  // here; the list's OnUpdate is asked in TActionList::UpdateActions.
  Update();
  if (!FEnabled) return false;
  // Flipped before any handler runs, so handlers see the new state. A checked action with
  // GroupIndex 2 stays checked; with GroupIndex 0 it becomes unchecked.
  if (FAutoCheck && !(FChecked && FGroupIndex > 0)) SetChecked(!FChecked);
  if (FActionList && Assigned(FActionList->FOnExecute)) {
    bool handled = false;
    FActionList->FOnExecute(this, handled);
    if (handled) return true;
  }
  return inherited::Execute();
}

// Keeps the back pointer and the list's vector in step. A newly joined action goes to the end;
// SetChildOrder can move it afterwards.
void TAction::SetActionList(TActionList* list) {
  if (list == FActionList) return;
  if (FActionList) Erase(FActionList->FActions, this);
  FActionList = list;
  if (list) list->FActions.push_back(this);
}

void TAction::BeforeDestruction() {
  SetActionList(nullptr);
  inherited::BeforeDestruction();
}

int TAction::Index() const {
  if (!FActionList) return -1;
  auto& a = FActionList->FActions;
  return static_cast<int>(std::find(a.begin(), a.end(), this) - a.begin());
}

void TAction::SetCaption(const std::string& v) {
  if (v == FCaption) return;
  FCaption = v;
  Change();
}
void TAction::SetHint(const std::string& v) {
  if (v == FHint) return;
  FHint = v;
  Change();
}
void TAction::SetImageIndex(int v) {
  if (v == FImageIndex) return;
  FImageIndex = v;
  Change();
}
void TAction::SetEnabled(bool v) {
  if (v == FEnabled) return;
  FEnabled = v;
  Change();
}
void TAction::SetVisible(bool v) {
  if (v == FVisible) return;
  FVisible = v;
  Change();
}
void TAction::SetChecked(bool v) {
  if (v == FChecked) return;
  FChecked = v;
  // FChecked is already set here, and the nested SetChecked(false) calls skip this loop, so the
  // recursion stops one level down. Clients of the unchecked actions are told before this action's
  // own.
  if (v && FGroupIndex > 0 && FActionList)
    for (TAction* other : FActionList->FActions)
      if (other != this && other->FGroupIndex == FGroupIndex) other->SetChecked(false);
  Change();
}
void TAction::SetGroupIndex(int v) {
  if (v == FGroupIndex) return;
  FGroupIndex = v;
  // Joining a group where another member is checked: this one gives way, as the framework does.
  if (FChecked && v > 0 && FActionList)
    for (TAction* other : FActionList->FActions)
      if (other != this && other->FGroupIndex == v && other->FChecked) {
        SetChecked(false);
        break;
      }
}

TComponent* TAction::GetParentComponent() const { return FActionList; }

// A parent that is not an action list, null included, leaves the action where it is.
void TAction::SetParentComponent(TComponent* parent) {
  if (auto* list = dynamic_cast<TActionList*>(parent)) SetActionList(list);
}

// ---------------------------------------------------------------------------------------------

QX_PUBLISHED(TActionList) {
  P.Event("OnExecute", &TActionList::FOnExecute);
  P.Event("OnUpdate", &TActionList::FOnUpdate);
}

TActionList::TActionList(TComponent* owner) : TComponent(owner) { LiveLists().push_back(this); }

void TActionList::BeforeDestruction() {
  // Leaves the registry first, so an idle pass no longer reaches this list. Each action is then
  // detached, not freed, and SetActionList shrinks FActions until the loop ends.
  Erase(LiveLists(), this);
  while (!FActions.empty()) FActions.back()->SetActionList(nullptr);
  inherited::BeforeDestruction();
}

TAction* TActionList::Actions(int index) const {
  if (index < 0 || index >= ActionCount())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return FActions[static_cast<std::size_t>(index)];
}

void TActionList::UpdateActions() {
  auto actions = FActions;  // a handler may free or move actions
  for (TAction* a : actions) {
    // Compares the pointer only, before any use of it: a destroyed action has left the list in its
    // BeforeDestruction.
    if (std::find(FActions.begin(), FActions.end(), a) == FActions.end()) continue;
    if (Assigned(FOnUpdate)) {
      bool handled = false;
      FOnUpdate(a, handled);
      if (handled) continue;
    }
    a->Update();
  }
}

void TActionList::GetChildren(const TGetChildProc& proc, TComponent* root) {
  // Only actions owned by root are reported; an action in this list with another owner is passed
  // over.
  for (TAction* a : FActions)
    if (a->Owner() == root) proc(a);
}

void TActionList::SetChildOrder(TComponent* child, int order) {
  auto it = std::find(FActions.begin(), FActions.end(), child);
  if (it == FActions.end()) return;
  TAction* a = *it;
  FActions.erase(it);
  // Clamped after the erase, when the count is one lower. With A, B, C, moving A to 5 clamps to 2
  // and gives B, C, A; a negative order becomes 0.
  order = std::clamp(order, 0, ActionCount());
  FActions.insert(FActions.begin() + order, a);
}

void UpdateActions() {
  auto lists = LiveLists();
  for (TActionList* list : lists) {
    // Looks in the live registry, not the copy, because a handler of an earlier list may have
    // destroyed this one.
    if (std::find(LiveLists().begin(), LiveLists().end(), list) == LiveLists().end()) continue;
    if (list->ComponentState().Contains(csDesigning) || list->ComponentState().Contains(csLoading))
      continue;
    // Caught per list: an exception ends the pass for the remaining actions of that list, while
    // later lists are still updated.
    try {
      list->UpdateActions();
    } catch (...) {
      if (!Application) throw;
      Application->HandleException(list);
    }
  }
}

}  // namespace qx
