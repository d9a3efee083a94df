// Collections: ordered lists of items of one class, published as properties of a persistent owner
// and streamed with it.
//
// A TCollection owns its items. Each item has a permanent ID (the collection's NextID when it was
// inserted; never reused) and an Index (its position, which assigning moves). Changes reach the
// collection's Update(item), which does nothing here and which editors override: Update(item) for
// a change of one item, Update(nullptr) for a change of several or of the list itself. Between
// BeginUpdate and EndUpdate changes are counted, not reported; the final EndUpdate reports one
// Update(nullptr).
//
// TOwnedCollection knows its owner, so that its items have designer name paths
// (Owner.Property[index]) and are streamed as a property of that owner.
//
// Used by one thread at a time.
#pragma once

#include "Platform/Components.h"

#include <string>
#include <vector>

namespace qx {

class TCollection;

enum TCollectionNotification : std::uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
  QX_CLASS(TCollectionItem, TPersistent)
 public:
  using TCreateArg = TCollection*;

  // Joins collection (may be nil) at its end.
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  // Leaves the collection before the destructors run, so its Notify sees the whole item.
  void BeforeDestruction() override;

  TCollection* Collection() const noexcept { return FCollection; }
  // Moves the item to another collection (or to none).
  void SetCollection(TCollection* value);
  int ID() const noexcept { return FID; }
  // Position in the collection (-1 without one). Setting it moves the item; out of range raises
  // EListError "List index out of bounds (n)".
  int Index() const noexcept;
  virtual void SetIndex(int value);
  // The text editors show: GetDisplayName, which gives the class name here.
  std::string DisplayName() { return GetDisplayName(); }
  virtual void SetDisplayName(const std::string& value);
  virtual std::string GetDisplayName();

  // The collection.
  TPersistent* GetOwner() override;
  // The collection's path and "[index]".
  std::string GetNamePath() override;

 protected:
  // Reports a change: Update(this), or Update(nullptr) when allItems; nothing inside an update.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

class TCollection : public TPersistent {
  QX_CLASS(TCollection, TPersistent)
 public:
  // Items are made through itemClass's virtual constructor (a TCollectionItem class).
  explicit TCollection(TClassRef itemClass);
  ~TCollection() override;
  void BeforeDestruction() override;

  TClassRef ItemClass() const noexcept { return FItemClass; }
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Raises EListError "List index out of bounds (n)".
  TCollectionItem* Items(int index) const;
  // Items(index)->Assign(value).
  void SetItems(int index, TCollectionItem* value);
  // A new item of the item class at the end / at index.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  // Frees item index (Notify cnDeleting first).
  void Delete(int index);
  // Frees every item, last first, inside one update.
  void Clear();
  // The item with that ID, or nullptr.
  TCollectionItem* FindItemID(int id) const;
  int NextID() const noexcept { return FNextID; }

  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }

  // From another collection: every item replaced by a copy (Add + Assign) inside one update.
  void Assign(TPersistent* source) override;
  // The owner (nil here).
  TPersistent* Owner() { return GetOwner(); }
  // "<owner's path>.<property holding this collection>", or the class name without an owner.
  std::string GetNamePath() override;

  // Called when changes are complete (see above); nothing here.
  virtual void Update(TCollectionItem* item);

 protected:
  // Update(nullptr) unless inside an update.
  void Changed();
  // Told when an item was added, is being taken out, or is being deleted.
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  TClassRef FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

class TOwnedCollection : public TCollection {
  QX_CLASS(TOwnedCollection, TCollection)
 public:
  TOwnedCollection(TPersistent* owner, TClassRef itemClass) : TCollection(itemClass), FOwner(owner) {}
  TPersistent* GetOwner() override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace qx
