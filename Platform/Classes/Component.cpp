// TComponent: ownership, names, state, notifications and the ending protocol.
#include "Platform/Components.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>


namespace qx {

namespace internal {
bool IsValidComponentName(std::string_view name) noexcept {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool SameName(std::string_view a, std::string_view b) noexcept {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace internal

using qx::internal::SameName;

namespace {

constexpr char Fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Hash and equality of names under the folding SameName uses, for string and string_view keys.
struct TNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    std::size_t h = 14695981039346656037ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(Fold(c))) * 1099511628211ull;
    return h;
  }
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameName(a, b); }
};

// An owner builds its index when it gets more components than this, and drops it when it has
// no more than half of them again, so that owners of a few components keep only the list.
constexpr std::size_t kIndexAbove = 8;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
using TNotificationFn = void (*)(TComponent*, TComponent*, TOperation);
// The Notification a call on c would run now, read from c's virtual table (GCC's bound member
// function extension).
TNotificationFn NotificationOf(TComponent* c) noexcept {
  return reinterpret_cast<TNotificationFn>(c->*(&TComponent::Notification));
}
#pragma GCC diagnostic pop
// TComponent's own Notification, learnt from a TComponent under construction (whose virtual
// table is TComponent's at that point).
constinit std::atomic<TNotificationFn> g_BaseNotification{nullptr};
#endif

}  // namespace

// Owned components by folded name. Several components may share a name only when an owner's
// ValidateRename lets them; the list then decides which one FindComponent returns.
class TComponent::TNameIndex {
 public:
  TComponent* Find(const std::vector<TComponent*>& list, std::string_view name) const {
    auto [first, last] = FMap.equal_range(name);
    if (first == last) return nullptr;
    if (std::next(first) == last) return first->second;
    for (TComponent* c : list)
      if (SameName(c->FName, name)) return c;
    return nullptr;
  }
  void Add(TComponent* c, const std::string& name) {
    if (!name.empty()) FMap.emplace(name, c);
  }
  void Remove(TComponent* c, std::string_view name) noexcept {
    if (name.empty()) return;
    auto [first, last] = FMap.equal_range(name);
    for (auto it = first; it != last; ++it)
      if (it->second == c) {
        FMap.erase(it);
        return;
      }
  }
  std::size_t Size() const noexcept { return FMap.size(); }

 private:
  std::unordered_multimap<std::string, TComponent*, TNameHash, TNameEqual> FMap;
};

QX_PUBLISHED(TComponent) {
  P.Str("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
  P.Int64("Tag", &TComponent::Tag, &TComponent::SetTag);
}

TComponent::TComponent(TComponent* owner) {
#if defined(__GNUC__) && !defined(__clang__)
  g_BaseNotification.store(NotificationOf(this), std::memory_order_relaxed);
#endif
  if (!owner) return;
  try {
    owner->InsertComponent(this);
  } catch (...) {
    // The destructor does not run for a constructor that raised: leave no trace in the owner.
    if (TComponent* o = FOwner) {
      o->DropOwned(this);
      SetOwnerField(nullptr);
    }
    UnlinkFreeNotifies();
    throw;
  }
}

void TComponent::AfterConstruction() {
  inherited::AfterConstruction();
#if defined(__GNUC__) && !defined(__clang__)
  // The virtual table is final now. Identical code folded into one function would compare equal
  // too, and would behave the same.
  const TNotificationFn base = g_BaseNotification.load(std::memory_order_relaxed);
  FPlainClass = base && NotificationOf(this) == base;
  UpdateQuiet();
#endif
}

void TComponent::UpdateQuiet() noexcept {
  const bool quiet = FPlainClass && FLoudCount == 0 && FFreeNotifies.empty() &&
                     !FComponentState.Contains(csFreeNotification);
  if (quiet == FQuiet) return;
  FQuiet = quiet;
  if (FOwner) {
    FOwner->FLoudCount += quiet ? -1 : 1;
    ++FOwner->FOwnedStamp;
    FOwner->UpdateQuiet();
  }
}

void TComponent::SetOwnerField(TComponent* owner) noexcept {
  if (FOwner && !FQuiet) {
    --FOwner->FLoudCount;
    ++FOwner->FOwnedStamp;
    FOwner->UpdateQuiet();
  }
  FOwner = owner;
  if (FOwner && !FQuiet) {
    ++FOwner->FLoudCount;
    ++FOwner->FOwnedStamp;
    FOwner->UpdateQuiet();
  }
}

int TComponent::LoudBelow(std::size_t end) const noexcept {
  end = std::min(end, FComponents.size());
  return static_cast<int>(std::count_if(FComponents.begin(), FComponents.begin() + static_cast<std::ptrdiff_t>(end),
                                        [](const TComponent* c) { return !c->FQuiet; }));
}

void TComponent::AddOwned(TComponent* component) {
  FComponents.push_back(component);
  ++FOwnedStamp;
  try {
    if (FNameIndex) {
      FNameIndex->Add(component, component->FName);
    } else if (FComponents.size() > kIndexAbove) {
      auto index = std::make_unique<TNameIndex>();
      for (TComponent* c : FComponents) index->Add(c, c->FName);
      FNameIndex = std::move(index);
    }
  } catch (...) {
    FComponents.pop_back();
    throw;
  }
}

void TComponent::DropOwned(TComponent* component) noexcept {
  if (FNameIndex) FNameIndex->Remove(component, component->FName);
  // Searched from the end: components made last tend to go first.
  auto it = std::find(FComponents.rbegin(), FComponents.rend(), component);
  if (it != FComponents.rend()) FComponents.erase(std::next(it).base());
  ++FOwnedStamp;
  if (FNameIndex && FComponents.size() <= kIndexAbove / 2) FNameIndex.reset();
}

TComponent::~TComponent() {
  // Normally BeforeDestruction has done all of this; what is left belongs to a component whose
  // constructor raised, or that was deleted without Free.
  FComponentState += csDestroying;
  UnlinkFreeNotifies();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
  Destroying();
  UnlinkFreeNotifies();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
  inherited::BeforeDestruction();
}

HRESULT TComponent::QueryInterface(const TGUID& iid, void** obj) {
  if (!obj) return E_POINTER;
  if (iid == IInterface::IID) {
    *obj = static_cast<IInterface*>(this);
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const noexcept {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetComponentIndex(int index) {
  int cur = ComponentIndex();
  if (cur < 0) return;
  auto& list = FOwner->FComponents;
  index = std::clamp(index, 0, static_cast<int>(list.size()) - 1);
  if (index == cur) return;
  list.erase(list.begin() + cur);
  list.insert(list.begin() + index, this);
  ++FOwner->FOwnedStamp;
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->FOwner == this) return;
  ValidateRename(component, std::string(), component->FName);
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  AddOwned(component);
  component->SetOwnerField(this);
  if (FComponentState.Contains(csDesigning)) component->SetDesigning(true);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->FOwner != this) return;
  Notification(component, opRemove);
  DropOwned(component);
  component->SetOwnerField(nullptr);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  if (FNameIndex) return FNameIndex->Find(FComponents, name);
  for (TComponent* c : FComponents)
    if (SameName(c->FName, name)) return c;
  return nullptr;
}

void TComponent::DestroyComponents() {
  // Everything goes: a look-up made meanwhile (by a component's destructor, say) walks the list.
  FNameIndex.reset();
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    DropOwned(c);
    c->SetOwnerField(nullptr);
    c->Free();
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !qx::internal::IsValidComponentName(name))
    throw EComponentError("''" + name + "'' is not a valid component name");
  if (FOwner)
    FOwner->ValidateRename(this, FName, name);
  else
    ValidateRename(nullptr, FName, name);
  ChangeName(name);
}

void TComponent::ChangeName(const std::string& newName) {
  // The owner's index learns the new name before the name changes, so a failure leaves both as
  // they were.
  std::string name(newName);
  if (FOwner && FOwner->FNameIndex && !SameName(FName, name)) {
    FOwner->FNameIndex->Add(this, name);
    FOwner->FNameIndex->Remove(this, FName);
  }
  FName = std::move(name);
}

void TComponent::ValidateRename(TComponent* component, const std::string& curName,
                                const std::string& newName) {
  if (!component || newName.empty() || SameName(curName, newName)) return;
  TComponent* other = FindComponent(newName);
  if (other && other != component)
    throw EComponentError("A component named " + newName + " already exists");
}

void TComponent::SetSubComponent(bool value) noexcept {
  if (value)
    FComponentStyle += csSubComponent;
  else
    FComponentStyle -= csSubComponent;
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  auto& other = component->FFreeNotifies;
  if (std::find(other.begin(), other.end(), this) == other.end()) other.push_back(this);
  FComponentState += csFreeNotification;
  component->FComponentState += csFreeNotification;
  UpdateQuiet();
  component->UpdateQuiet();
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  RemoveFreeLink(component);
  component->RemoveFreeLink(this);
}

void TComponent::RemoveFreeLink(TComponent* other) noexcept {
  std::erase(FFreeNotifies, other);
  if (FFreeNotifies.empty()) FComponentState -= csFreeNotification;
  UpdateQuiet();
}

void TComponent::UnlinkFreeNotifies() {
  // Each link is dropped on both sides before the other side hears of it, so a Notification that
  // does not call the inherited one leaves no dangling pointer either.
  while (!FFreeNotifies.empty()) {
    TComponent* c = FFreeNotifies.back();
    RemoveFreeLink(c);
    c->RemoveFreeLink(this);
    c->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  const bool removing = operation == opRemove && component;
  if (removing) RemoveFreeNotification(component);
  // A quiet component's Notification would at most drop the csFreeNotification flag of a removed
  // component without links, as the call above has just done; skipping it changes nothing as long
  // as that is repeated where the call would have been (in case a component told earlier set the
  // flag again).
  auto skipped = [&] {
    if (removing && component->FFreeNotifies.empty() &&
        component->FComponentState.Contains(csFreeNotification))
      component->ExcludeState(csFreeNotification);
  };
  // Last to first, indexes re-checked on every step: a notified component may free or move
  // others. `loud` counts the components below i that are not quiet; it is recounted when a
  // notified component changed the list.
  std::size_t i = FComponents.size();
  int loud = FLoudCount;
  while (i > 0 && loud > 0) {
    --i;
    if (i >= FComponents.size()) continue;
    TComponent* c = FComponents[i];
    if (c->FQuiet) {
      skipped();
      continue;
    }
    const std::uint32_t stamp = FOwnedStamp;
    c->Notification(component, operation);
    loud = FOwnedStamp == stamp ? loud - 1 : LoudBelow(i);
  }
  // The rest are quiet: their calls would all have come after the last one made.
  if (std::min(i, FComponents.size()) > 0) skipped();
}

void TComponent::Loaded() { FComponentState -= csLoading; }

void TComponent::GetChildren(const TGetChildProc&, TComponent*) {}
TComponent* TComponent::GetChildOwner() { return nullptr; }
TComponent* TComponent::GetChildParent() { return this; }
bool TComponent::HasParent() const { return false; }
TComponent* TComponent::GetParentComponent() const { return nullptr; }
void TComponent::SetParentComponent(TComponent*) {}
void TComponent::SetChildOrder(TComponent*, int) {}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState += csDestroying;
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::Updating() { FComponentState += csUpdating; }
void TComponent::Updated() { FComponentState -= csUpdating; }

void TComponent::SetDesigning(bool value, bool setChildren) {
  if (value)
    FComponentState += csDesigning;
  else
    FComponentState -= csDesigning;
  if (setChildren)
    for (TComponent* c : FComponents) c->SetDesigning(value, true);
}

void TComponent::SetInline(bool value) {
  if (value)
    FComponentState += csInline;
  else
    FComponentState -= csInline;
}

void TComponent::SetAncestor(bool value) {
  if (value)
    FComponentState += csAncestor;
  else
    FComponentState -= csAncestor;
  for (TComponent* c : FComponents) c->SetAncestor(value);
}

void TComponent::SetDesignInstance(bool value) {
  if (value)
    FComponentState += csDesignInstance;
  else
    FComponentState -= csDesignInstance;
}

TPersistent* TComponent::GetOwner() { return FOwner; }

std::string TComponent::GetNamePath() { return FName; }

}  // namespace qx
