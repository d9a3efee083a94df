// The selection list and the broadcast of design notifications.
//
// Listeners may register, unregister or even end themselves while a broadcast runs (a window
// closes on DesignerClosed): each broadcast walks a copy of the list taken at its start and
// skips every listener that is no longer registered when its turn comes.
#include "Ide/DesignerInterface.h"
#include "Ide/Core/MainThread.h"
#include "Ide/DesignRegistry.h"

#include <algorithm>

namespace qx {

TPersistent* TDesignerSelections::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<std::size_t>(index)];
}

int TDesignerSelections::Add(TPersistent* item) {
  if (!item) return -1;
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) return static_cast<int>(it - FItems.begin());
  FItems.push_back(item);
  return Count() - 1;
}

bool TDesignerSelections::Contains(const TPersistent* item) const noexcept {
  return std::find(FItems.begin(), FItems.end(), item) != FItems.end();
}

void TDesignerSelections::Remove(const TPersistent* item) noexcept {
  std::erase(FItems, item);
}

namespace {

struct TListener {
  IDesignNotification* Notification;
  const void* Package;
};

// Made on first use and never freed: listeners may unregister from unit shut-downs.
std::vector<TListener>& Listeners() {
  static auto* list = new std::vector<TListener>;
  return *list;
}

bool IsRegistered(IDesignNotification* n) {
  const auto& l = Listeners();
  return std::any_of(l.begin(), l.end(), [n](const TListener& e) { return e.Notification == n; });
}

void DropPackage(const void* package) {
  std::erase_if(Listeners(), [package](const TListener& e) { return e.Package == package; });
}

template <class F>
void Broadcast(F call) {
  internal::AssertMainThread();
  const std::vector<TListener> snapshot = Listeners();
  for (const TListener& e : snapshot)
    if (IsRegistered(e.Notification)) call(e.Notification);
}

}  // namespace

void RegisterDesignNotification(IDesignNotification* notification) {
  if (!notification || IsRegistered(notification)) return;
  static bool dropper = (internal::AddPackageDropper(&DropPackage), true);
  (void)dropper;
  Listeners().push_back({notification, internal::CurrentPackage()});
}

void UnregisterDesignNotification(IDesignNotification* notification) {
  std::erase_if(Listeners(), [notification](const TListener& e) { return e.Notification == notification; });
}

void HideDesignWindows() {
  Broadcast([](IDesignNotification* n) {
    if (auto* w = dynamic_cast<IDesignWindow*>(n)) w->WindowHide();
  });
}

void ShowDesignWindows() {
  Broadcast([](IDesignNotification* n) {
    if (auto* w = dynamic_cast<IDesignWindow*>(n)) w->WindowShow();
  });
}

namespace internal {

void NotifyItemDeleted(IDesigner* designer, TPersistent* item) {
  Broadcast([&](IDesignNotification* n) { n->ItemDeleted(designer, item); });
}
void NotifyItemInserted(IDesigner* designer, TPersistent* item) {
  Broadcast([&](IDesignNotification* n) { n->ItemInserted(designer, item); });
}
void NotifyItemsModified(IDesigner* designer) {
  Broadcast([&](IDesignNotification* n) { n->ItemsModified(designer); });
}
void NotifySelectionChanged(IDesigner* designer, const TDesignerSelections& selection) {
  Broadcast([&](IDesignNotification* n) { n->SelectionChanged(designer, selection); });
}
void NotifyDesignerOpened(IDesigner* designer, bool resurrecting) {
  Broadcast([&](IDesignNotification* n) { n->DesignerOpened(designer, resurrecting); });
}
void NotifyDesignerClosed(IDesigner* designer, bool goingDormant) {
  Broadcast([&](IDesignNotification* n) { n->DesignerClosed(designer, goingDormant); });
}

}  // namespace internal
}  // namespace qx
