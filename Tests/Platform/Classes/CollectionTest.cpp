// Collections: IDs, index moves, update counting, notifications, Assign and name paths.
#include "Platform/Collections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx;

namespace {

// Drives owned collections with an item that holds one integer and a collection that writes each
// Update and Notify call into a string, so a test can compare the exact order of calls. An item
// reports its changes to its collection, which passes them on as Update calls unless BeginUpdate
// holds them back. A component that owns and publishes such a collection supplies the name paths.
// Creating items writes to Trace as well, so tests clear it just before the step they examine.
class TItem : public TCollectionItem {
  QX_CLASS(TItem, TCollectionItem)
 public:
  explicit TItem(TCollection* c) : TCollectionItem(c) {}
  int Value = 0;
  void SetValue(int v) {
    Value = v;
    // False reports a change of this item alone, so Update receives the item and not null:
    // SetValue(3) on ID 0 traces "U0", where a move traces "Uall".
    Changed(false);
  }
  void Assign(TPersistent* source) override {
    // A null or unrelated source fails the cast and falls through to the inherited Assign. Copying
    // goes through SetValue so that it is reported like any other change.
    if (auto* s = dynamic_cast<TItem*>(source)) {
      SetValue(s->Value);
      return;
    }
    inherited::Assign(source);
  }
};

// Writes every Update and Notify into a trace: "U(<id>|all)" and "+<id>", "x<id>", "-<id>".
class TTracedCollection : public TOwnedCollection {
  QX_CLASS(TTracedCollection, TOwnedCollection)
 public:
  explicit TTracedCollection(TPersistent* owner) : TOwnedCollection(owner, TItem::StaticClass()) {}
  std::string Trace;
  void Update(TCollectionItem* item) override {
    Trace += item ? "U" + std::to_string(item->ID()) + " " : "Uall ";
  }

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    Trace += (action == cnAdded ? "+" : action == cnExtracting ? "x" : "-") + std::to_string(item->ID()) + " ";
  }
};

class TOwnerOfItems : public TComponent {
  QX_CLASS(TOwnerOfItems, TComponent)
  QX_PUBLISHES(TOwnerOfItems)
 public:
  explicit TOwnerOfItems(TComponent* owner) : TComponent(owner), FItems(New<TTracedCollection>(this)) {}
  ~TOwnerOfItems() override { FItems->Free(); }
  TTracedCollection* GetItems() const { return FItems; }

 private:
  TTracedCollection* FItems;
};

}  // namespace

// The published name, not the getter's, becomes the last part of the collection's path:
// "Grid1.Columns".
QX_PUBLISHED(TOwnerOfItems) { P.Object("Columns", &TOwnerOfItems::GetItems); }

namespace {

std::vector<int> Ids(TCollection* c) {
  std::vector<int> ids;
  for (int i = 0; i < c->Count(); ++i) ids.push_back(c->Items(i)->ID());
  return ids;
}

TEST(Collection, IdsArePermanentAndIndexesMove) {
  auto* c = New<TTracedCollection>(nullptr);
  for (int i = 0; i < 4; ++i) c->Add();
  c->Delete(1);
  c->Add();  // gets a fresh ID, never 1 again
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 2, 3, 4}));
  // Moving the last item to the front shifts the rest up by one, so {0, 2, 3, 4} becomes {4, 0, 2,
  // 3} with no ID changed.
  c->Items(3)->SetIndex(0);
  EXPECT_EQ(Ids(c), (std::vector<int>{4, 0, 2, 3}));
  EXPECT_EQ(c->FindItemID(2)->Index(), 2);
  EXPECT_EQ(c->FindItemID(1), nullptr);
  TCollectionItem* inserted = c->Insert(1);
  EXPECT_EQ(inserted->ID(), 5);
  EXPECT_EQ(Ids(c), (std::vector<int>{4, 5, 0, 2, 3}));
  for (int bad : {-1, 5}) {
    try {
      c->Items(bad);
      ADD_FAILURE();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_THROW(c->Delete(5), EListError);
  EXPECT_THROW(c->Items(0)->SetIndex(9), EListError);
  EXPECT_THROW(c->Insert(7), EListError);
  // The count is still 5, so the refused Insert has left no extra item behind.
  EXPECT_EQ(c->Count(), 5);
  c->Free();
}

TEST(Collection, ChangesAndUpdateCounting) {
  auto* c = New<TTracedCollection>(nullptr);
  auto* a = static_cast<TItem*>(c->Add());
  c->Add();
  EXPECT_EQ(c->Trace, "+0 Uall +1 Uall ");
  c->Trace.clear();
  a->SetValue(3);           // one item changed
  a->SetIndex(1);           // the order changed: all items
  // After the move, index 0 holds the item with ID 1. Freeing an item directly traces only "x1",
  // while Delete below traces "-0" before "x0".
  c->Items(0)->Free();      // an item leaving by itself
  EXPECT_EQ(c->Trace, "U0 Uall x1 Uall ");
  c->Trace.clear();
  c->BeginUpdate();
  c->BeginUpdate();
  a->SetValue(4);
  c->Add();
  c->EndUpdate();
  EXPECT_EQ(c->Trace, "+2 ") << "nothing is reported until the last EndUpdate";
  c->EndUpdate();
  // A single "Uall" stands for both held-back changes, the new value and the added item.
  EXPECT_EQ(c->Trace, "+2 Uall ");
  c->Trace.clear();
  c->Delete(0);
  EXPECT_EQ(c->Trace, "-0 x0 Uall ");
  c->Trace.clear();
  c->Add();
  c->Add();
  c->Trace.clear();
  c->Clear();  // last first, one report
  EXPECT_EQ(c->Trace, "-4 x4 -3 x3 -2 x2 Uall ");
  EXPECT_EQ(c->Count(), 0);
  c->Free();
}

TEST(Collection, AssignCopiesItemsInOneUpdate) {
  auto* from = New<TTracedCollection>(nullptr);
  for (int v : {7, 8}) static_cast<TItem*>(from->Add())->SetValue(v);
  auto* to = New<TTracedCollection>(nullptr);
  to->Add();
  to->Trace.clear();
  to->Assign(from);
  ASSERT_EQ(to->Count(), 2);
  EXPECT_EQ(static_cast<TItem*>(to->Items(1))->Value, 8);
  // The old item with ID 0 goes first, and the copies take IDs 1 and 2, not the source's 0 and 1.
  EXPECT_EQ(to->Trace, "-0 x0 +1 +2 Uall ");
  TComponent* c = New<TComponent>(nullptr);
  try {
    to->Assign(c);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TTracedCollection");
  }
  c->Free();
  to->Free();
  from->Free();
}

TEST(Collection, NamePathsOwnersAndDisplayNames) {
  auto* form = New<TComponent>(nullptr);
  auto* grid = New<TOwnerOfItems>(form);
  grid->SetName("Grid1");
  TCollection* cols = grid->GetItems();
  cols->Add();
  TCollectionItem* second = cols->Add();
  EXPECT_EQ(cols->Owner(), grid);
  EXPECT_EQ(second->GetOwner(), cols);
  EXPECT_EQ(cols->GetNamePath(), "Grid1.Columns");
  EXPECT_EQ(second->GetNamePath(), "Grid1.Columns[1]");
  EXPECT_EQ(second->DisplayName(), "TItem");
  auto* loose = New<TCollection>(TItem::StaticClass());
  EXPECT_EQ(loose->GetNamePath(), "TCollection");
  EXPECT_EQ(loose->Add()->GetNamePath(), "TCollection[0]");
  // Moving an item to another collection.
  second->SetCollection(loose);
  EXPECT_EQ(cols->Count(), 1);
  // The Add inside the expectation above already put one item into `loose`.
  EXPECT_EQ(loose->Count(), 2);
  EXPECT_EQ(second->ID(), 1);
  // `second` now belongs to `loose` and goes with it; freeing the form takes the grid, whose
  // destructor frees `cols`.
  loose->Free();
  form->Free();
}

}  // namespace
