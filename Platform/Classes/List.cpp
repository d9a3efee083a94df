// TList, TObjectList and TThreadList.
#include "Platform/Lists.h"

#include <algorithm>
#include <cstdio>


namespace qx {

// Stores untyped pointers and reports additions and removals of non-null items through Notify,
// after the list itself has been updated. TObjectList uses that hook to free deleted objects, and
// TThreadList guards a plain list with a lock. Rearranging calls such as Move, Exchange and Sort
// send no notifications.
void TList::Error(const char* what, int value) {
  throw EListError(std::string("List ") + what + " out of bounds (" + std::to_string(value) + ")");
}

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error("index", index);
}

TList::~TList() {
  // A derived list's Notify cannot run here; derived classes clear in their own destructor.
  FItems.clear();
}

// Shrinks through Delete so that each non-null item is reported: going from 5 to 3 deletes index
// 4, then 3. Growing fills with nulls.
void TList::SetCount(int count) {
  if (count < 0) Error("count", count);
  while (Count() > count) Delete(Count() - 1);
  FItems.resize(static_cast<std::size_t>(count), nullptr);
}

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) Error("capacity", capacity);
  if (static_cast<std::size_t>(capacity) > FItems.capacity())
    FItems.reserve(static_cast<std::size_t>(capacity));
  else if (static_cast<std::size_t>(capacity) < FItems.capacity()) {
    // Reserve never shrinks a vector, so a smaller buffer is filled and swapped in.
    std::vector<void*> shrunk;
    shrunk.reserve(static_cast<std::size_t>(capacity));
    shrunk.assign(FItems.begin(), FItems.end());
    FItems.swap(shrunk);
  }
}

void* TList::Items(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)];
}

void TList::SetItems(int index, void* item) {
  CheckIndex(index);
  void* old = FItems[static_cast<std::size_t>(index)];
  // Without this, an owning list would free the object it had just stored again.
  if (old == item) return;
  FItems[static_cast<std::size_t>(index)] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

int TList::Add(void* item) {
  FItems.push_back(item);
  if (item) Notify(item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) Error("index", index);
  FItems.insert(FItems.begin() + index, item);
  if (item) Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* item = FItems[static_cast<std::size_t>(index)];
  // Erased before Notify, so code run by freeing the item no longer finds this entry.
  FItems.erase(FItems.begin() + index);
  if (item) Notify(item, lnDeleted);
}

// Removes the first match only and returns the index it had, or -1.
int TList::Remove(void* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

void* TList::Extract(void* item) {
  int i = IndexOf(item);
  if (i < 0) return nullptr;
  void* found = FItems[static_cast<std::size_t>(i)];
  FItems.erase(FItems.begin() + i);
  // Reported as extracted, not deleted, so an owning list hands the object over without freeing
  // it.
  if (found) Notify(found, lnExtracted);
  return found;
}

int TList::IndexOf(const void* item) const noexcept {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  void* item = FItems[static_cast<std::size_t>(curIndex)];
  // The new index counts in the list without the item: Move(0, 2) on A B C D gives B C D, then B C
  // A D.
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, item);
}

void TList::Pack() { std::erase(FItems, nullptr); }

// The compare function must give a consistent order, negative when a comes first. Equal items may
// change places.
void TList::Sort(TListSortCompare compare) {
  std::sort(FItems.begin(), FItems.end(), [compare](void* a, void* b) { return compare(a, b) < 0; });
}

// Deleting from the back avoids shifting the rest and reports every non-null item.
void TList::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
  FItems.shrink_to_fit();
}

void TList::Notify(void*, TListNotification) {}

// ---------------------------------------------------------------------------------------------

TObjectList::~TObjectList() { Clear(); }

void TObjectList::Notify(void* item, TListNotification action) {
  if (FOwnsObjects && action == lnDeleted) static_cast<TObject*>(item)->Free();
  TList::Notify(item, action);
}

// ---------------------------------------------------------------------------------------------

TThreadList::TThreadList() : FList(New<TList>()) {}

TThreadList::~TThreadList() {
  std::lock_guard g(FLock);
  FreeAndNil(FList);
}

void TThreadList::Add(void* item) {
  std::lock_guard g(FLock);
  // dupAccept skips the linear search. Otherwise a repeated item throws under dupError and is
  // silently dropped under any other setting; the guard unlocks in each case.
  if (FDuplicates != dupAccept && FList->IndexOf(item) >= 0) {
    if (FDuplicates == dupError) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(item)));
      throw EListError(std::string("List does not allow duplicates ($0") + hex + ")");
    }
    return;
  }
  FList->Add(item);
}

void TThreadList::Remove(void* item) {
  std::lock_guard g(FLock);
  FList->Remove(item);
}

void TThreadList::Clear() {
  std::lock_guard g(FLock);
  FList->Clear();
}

// The lock stays held on return, so each call needs an UnlockList on the same thread, and the
// pointer should not be used after that.
TList* TThreadList::LockList() {
  FLock.lock();
  return FList;
}

void TThreadList::UnlockList() { FLock.unlock(); }

}  // namespace qx
