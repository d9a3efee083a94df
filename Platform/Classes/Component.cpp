// TComponent: ownership, names, state, notifications and the ending protocol.
#include "Platform/Components.h"

#include <algorithm>

namespace qx::internal {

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

}  // namespace qx::internal

using qx::internal::SameName;

QX_PUBLISHED(TComponent) {
  P.Str("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
  P.Int64("Tag", &TComponent::Tag, &TComponent::SetTag);
}

TComponent::TComponent(TComponent* owner) {
  if (!owner) return;
  try {
    owner->InsertComponent(this);
  } catch (...) {
    // The destructor does not run for a constructor that raised: leave no trace in the owner.
    if (FOwner) std::erase(FOwner->FComponents, this);
    FOwner = nullptr;
    UnlinkFreeNotifies();
    throw;
  }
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
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->FOwner == this) return;
  ValidateRename(component, std::string(), component->FName);
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  if (FComponentState.Contains(csDesigning)) component->SetDesigning(true);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->FOwner != this) return;
  Notification(component, opRemove);
  std::erase(FComponents, component);
  component->FOwner = nullptr;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameName(c->FName, name)) return c;
  return nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    c->FOwner = nullptr;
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

void TComponent::ChangeName(const std::string& newName) { FName = newName; }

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
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  RemoveFreeLink(component);
  component->RemoveFreeLink(this);
}

void TComponent::RemoveFreeLink(TComponent* other) noexcept {
  std::erase(FFreeNotifies, other);
  if (FFreeNotifies.empty()) FComponentState -= csFreeNotification;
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
  if (operation == opRemove && component) RemoveFreeNotification(component);
  // Indexes are re-checked on every step: a notified component may free or move others.
  for (std::size_t i = FComponents.size(); i-- > 0;) {
    if (i >= FComponents.size()) continue;
    FComponents[i]->Notification(component, operation);
  }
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
