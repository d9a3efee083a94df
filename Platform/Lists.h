// Lists of pointers and objects: TList, TObjectList (optionally owning) and TThreadList (a TList
// behind a re-entrant lock).
//
// Index errors raise EListError with the original's messages: "List index out of bounds (n)",
// "List capacity out of bounds (n)", "List count out of bounds (n)". Valid Insert positions are
// 0..Count; reading, deleting, exchanging and moving need 0..Count-1.
//
// TList and TObjectList are used by one thread at a time; TThreadList by any.
#pragma once

#include "Platform/SysUtils.h"
#include "Platform/System.h"
#include "Platform/TypInfo.h"

#include <mutex>
#include <vector>

namespace qx {

enum TListNotification : std::uint8_t { lnAdded, lnExtracted, lnDeleted };
// Compares two items: negative, zero or positive as a < b, a = b, a > b.
using TListSortCompare = int (*)(void* a, void* b);

class TList : public TObject {
  QX_CLASS(TList, TObject)
 public:
  TList() = default;
  ~TList() override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Shrinking deletes items from the end (Notify lnDeleted); growing appends nils. Negative:
  // "List count out of bounds".
  void SetCount(int count);
  int Capacity() const noexcept { return static_cast<int>(FItems.capacity()); }
  // Below Count: "List capacity out of bounds".
  void SetCapacity(int capacity);

  void* Items(int index) const;
  void SetItems(int index, void* item);
  void* operator[](int index) const { return Items(index); }
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  // Appends item and returns its index.
  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  // Deletes the first occurrence of item; its former index, or -1 when absent.
  int Remove(void* item);
  // Takes the first occurrence of item out (Notify lnExtracted) and returns it; nullptr when
  // absent.
  void* Extract(void* item);
  int IndexOf(const void* item) const noexcept;
  void Exchange(int index1, int index2);
  // Moves the item at curIndex to newIndex.
  void Move(int curIndex, int newIndex);
  // Removes all nil items.
  void Pack();
  // Sorts (not stably) by compare.
  void Sort(TListSortCompare compare);
  // Deletes every item, last first.
  virtual void Clear();

 protected:
  // Called after an item was added, and after it was extracted or deleted (not for nils).
  virtual void Notify(void* item, TListNotification action);
  [[noreturn]] static void Error(const char* what, int value);

 private:
  void CheckIndex(int index) const;
  std::vector<void*> FItems;
};

// A list of objects that frees them when they are deleted, removed, replaced or cleared, and when
// the list ends (while OwnsObjects, the default). Extract never frees.
class TObjectList : public TList {
  QX_CLASS(TObjectList, TList)
 public:
  explicit TObjectList(bool ownsObjects = true) noexcept : FOwnsObjects(ownsObjects) {}
  ~TObjectList() override;

  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool value) noexcept { FOwnsObjects = value; }

  int Add(TObject* obj) { return TList::Add(obj); }
  void Insert(int index, TObject* obj) { TList::Insert(index, obj); }
  int Remove(TObject* obj) { return TList::Remove(obj); }
  TObject* Extract(TObject* obj) { return static_cast<TObject*>(TList::Extract(obj)); }
  int IndexOf(const TObject* obj) const noexcept { return TList::IndexOf(obj); }
  TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
  void SetItems(int index, TObject* obj) { TList::SetItems(index, obj); }
  TObject* operator[](int index) const { return Items(index); }
  TObject* First() const { return Items(0); }
  TObject* Last() const { return Items(Count() - 1); }

 protected:
  void Notify(void* item, TListNotification action) override;

 private:
  bool FOwnsObjects;
};

// What TThreadList::Add does with an item already present.
QX_ENUM(TDuplicates, dupIgnore, dupAccept, dupError)

// A TList behind a re-entrant lock. LockList enters the lock and gives the inner list, which the
// caller may use until UnlockList; Add, Remove and Clear lock by themselves.
class TThreadList : public TObject {
  QX_CLASS(TThreadList, TObject)
 public:
  TThreadList();
  ~TThreadList() override;

  // dupIgnore (the default) skips an item already present; dupError raises EListError
  // "List does not allow duplicates ($0<hex>)"; dupAccept adds it again. Changing it does not
  // touch existing duplicates.
  TDuplicates Duplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates value) noexcept { FDuplicates = value; }

  void Add(void* item);
  void Remove(void* item);
  void Clear();
  TList* LockList();
  void UnlockList();

 private:
  std::recursive_mutex FLock;
  TList* FList;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace qx
