// TCollection, TCollectionItem and TOwnedCollection.
#include "Platform/Collections.h"

#include <algorithm>


namespace qx {

namespace {
// Keeps an ordered list of items that the collection frees, and reports changes to it through
// Notify and Update. An item joins or leaves through SetCollection or its own destruction, and
// both end in the collection's InsertItem and RemoveItem, which keep the list and the item's back
// pointer in step. Update is held back while FUpdateCount is above zero, whereas Notify is called
// regardless. The loops that empty a collection depend on Free making the item take itself off the
// list.
[[noreturn]] void IndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() {
  // Normally BeforeDestruction has left the collection already.
  if (FCollection) FCollection->RemoveItem(this);
}

// Leaving here, before any destructor has run, lets the collection's Notify still see the item as
// its full class.
void TCollectionItem::BeforeDestruction() {
  if (FCollection) FCollection->RemoveItem(this);
  inherited::BeforeDestruction();
}

// The back pointer is changed by RemoveItem and InsertItem, not here. An item that moves to
// another collection gets a new ID there.
void TCollectionItem::SetCollection(TCollection* value) {
  if (value == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (value) value->InsertItem(this);
}

int TCollectionItem::Index() const noexcept {
  if (!FCollection) return -1;
  auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int value) {
  int cur = Index();
  if (cur < 0 || cur == value) return;
  auto& items = FCollection->FItems;
  if (value < 0 || value >= static_cast<int>(items.size())) IndexError(value);
  items.erase(items.begin() + cur);
  // The index is the position after the move. With A B C D, moving A to 2 first leaves B C D and
  // then gives B C A D.
  items.insert(items.begin() + value, this);
  Changed(true);
}

void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

std::string TCollectionItem::GetDisplayName() { return ClassName(); }

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

std::string TCollectionItem::GetNamePath() {
  if (!FCollection) return ClassName();
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TCollectionItem::Changed(bool allItems) {
  // Update receives the single changed item, or null when the whole list may have changed.
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------------------

TCollection::TCollection(TClassRef itemClass) : FItemClass(itemClass) {}

TCollection::~TCollection() {
  FUpdateCount = 1;  // no reports from a collection that is going away
  while (!FItems.empty()) FItems.back()->Free();
}

void TCollection::BeforeDestruction() {
  inherited::BeforeDestruction();
  // The count is set and never lowered again, so the removals below cause no Update.
  FUpdateCount = 1;
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    // The item is still in the list here; Free then leads to a second notification, cnExtracting,
    // from RemoveItem.
    Notify(item, cnDeleting);
    item->Free();
  }
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return FItems[static_cast<std::size_t>(index)];
}

void TCollection::SetItems(int index, TCollectionItem* value) { Items(index)->Assign(value); }

TCollectionItem* TCollection::Add() {
  // The item is not appended here: its constructor is given this collection and inserts itself
  // through SetCollection.
  TObject* obj = FItemClass->Create(this);
  return static_cast<TCollectionItem*>(obj);
}

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) IndexError(index);
  BeginUpdate();
  TCollectionItem* item = nullptr;
  try {
    item = Add();
    // Add puts the item last, and this moves it into place. With three items, Insert(1) creates it
    // at 3 and moves it to 1; Insert(3) leaves it where it is.
    item->SetIndex(index);
  } catch (...) {
    // Only the count is restored; unlike EndUpdate, this reports no change while the exception
    // passes.
    --FUpdateCount;
    throw;
  }
  EndUpdate();
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  Notify(item, cnDeleting);
  item->Free();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) Delete(Count() - 1);
  } catch (...) {
    --FUpdateCount;
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* i : FItems)
    if (i->FID == id) return i;
  return nullptr;
}

void TCollection::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TCollection::Assign(TPersistent* source) {
  auto* from = dynamic_cast<TCollection*>(source);
  if (!from) {
    inherited::Assign(source);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* src : from->FItems) Add()->Assign(src);
  } catch (...) {
    // Items copied before the failure stay, so the change is still reported.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TCollection::GetNamePath() {
  TPersistent* owner = GetOwner();
  if (!owner) return ClassName();
  std::string path = owner->GetNamePath();
  if (path.empty()) return ClassName();
  // The path needs the owner's property that holds this very object. An owner path "Grid1" and a
  // property "Columns" give "Grid1.Columns", and its third item adds "[2]".
  for (const TPropInfo* p : GetPropList(owner))
    if (p->Kind() == tkClass && GetObjectProp(owner, p) == this) return path + "." + p->Name;
  return ClassName();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  // IDs only count up and are not reset by Clear, so a removed item's ID is not given to the next
  // one, while indexes do shift.
  item->FID = FNextID++;
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // Told first, while the item is still listed and still points to this collection.
  Notify(item, cnExtracting);
  std::erase(FItems, item);
  item->FCollection = nullptr;
  Changed();
}

}  // namespace qx
