// Lists: bounds errors, first-occurrence rules, owning object lists, the thread-safe list.
#include "Platform/Lists.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace qx;

namespace {

// Exercises the plain pointer list, the list that can own its objects and the list guarded by a
// lock. The pointer tests store addresses of this array's elements, which are compared but never
// read. The owning test counts live objects through a shared integer, so each way out of the list
// shows as a change of that number. The locked list is tried first from one thread, for its
// duplicate rules and nested locking, and then from four at once.
int g_p[8];
void* P(int i) { return &g_p[i]; }

TEST(List, BoundsErrorsTable) {
  TList* l = New<TList>();
  l->Add(P(0));
  l->Add(P(1));
  struct Row {
    const char* what;
    void (*op)(TList*);
    const char* message;
  } rows[] = {
      {"Items(2)", [](TList* x) { x->Items(2); }, "List index out of bounds (2)"},
      {"Items(-1)", [](TList* x) { x->Items(-1); }, "List index out of bounds (-1)"},
      {"Insert(3)", [](TList* x) { x->Insert(3, nullptr); }, "List index out of bounds (3)"},
      {"Delete(2)", [](TList* x) { x->Delete(2); }, "List index out of bounds (2)"},
      {"Exchange(0,2)", [](TList* x) { x->Exchange(0, 2); }, "List index out of bounds (2)"},
      {"Move(5,0)", [](TList* x) { x->Move(5, 0); }, "List index out of bounds (5)"},
      {"SetCapacity(1)", [](TList* x) { x->SetCapacity(1); }, "List capacity out of bounds (1)"},
      {"SetCount(-1)", [](TList* x) { x->SetCount(-1); }, "List count out of bounds (-1)"},
  };
  // All rows share one list of two items, so each relies on the failed calls before it having
  // changed nothing.
  for (const Row& r : rows) {
    try {
      r.op(l);
      ADD_FAILURE() << r.what;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), r.message) << r.what;
    }
  }
  EXPECT_EQ(l->Count(), 2) << "failed operations change nothing";
  l->Clear();
  EXPECT_THROW(l->First(), EListError);
  EXPECT_THROW(l->Last(), EListError);
  l->Insert(0, P(3));  // Count is a valid insert position
  EXPECT_EQ(l->Last(), P(3));
  l->Free();
}

TEST(List, OccurrencesMovesPackSort) {
  TList* l = New<TList>();
  for (int i : {2, 0, 2, 1}) l->Add(P(i));
  EXPECT_EQ(l->IndexOf(P(2)), 0);
  EXPECT_EQ(l->Remove(P(2)), 0);  // the first only
  EXPECT_EQ(l->IndexOf(P(2)), 1);
  EXPECT_EQ(l->Remove(P(7)), -1);
  EXPECT_EQ(l->Extract(P(0)), P(0));
  EXPECT_EQ(l->Extract(P(0)), nullptr);
  l->Add(nullptr);
  l->Insert(0, nullptr);
  // The list goes from {null, 2, 1, null} to {null, 1, null, 2}. Pack then leaves {1, 2}, and
  // Exchange turns that into {2, 1}.
  l->Move(1, 3);  // P(2) to the end
  EXPECT_EQ(l->Last(), P(2));
  l->Pack();
  ASSERT_EQ(l->Count(), 2);
  l->Exchange(0, 1);
  EXPECT_EQ(l->First(), P(2));
  for (int i : {5, 3, 4}) l->Add(P(i));
  // Subtracting these pointers is valid because they all point into the same array; the result
  // orders them by index.
  l->Sort([](void* a, void* b) { return static_cast<int>(static_cast<int*>(a) - static_cast<int*>(b)); });
  std::vector<void*> sorted;
  for (int i = 0; i < l->Count(); ++i) sorted.push_back(l->Items(i));
  EXPECT_EQ(sorted, (std::vector<void*>{P(1), P(2), P(3), P(4), P(5)}));
  // Growing from 5 to 7 fills the new places with null.
  l->SetCount(7);
  EXPECT_EQ(l->Items(6), nullptr);
  l->SetCapacity(50);
  EXPECT_GE(l->Capacity(), 50);
  l->Free();
}

class TCounted : public TObject {
  QX_CLASS(TCounted, TObject)
 public:
  explicit TCounted(int* alive) : FAlive(alive) { ++*FAlive; }
  ~TCounted() override { --*FAlive; }

 private:
  int* FAlive;
};

TEST(ObjectList, OwningFreesOnEveryWayOut) {
  int alive = 0;
  TObjectList* l = New<TObjectList>();
  EXPECT_TRUE(l->OwnsObjects());
  TObject* objs[6];
  for (auto& o : objs) l->Add(o = New<TCounted>(&alive));
  l->Delete(0);
  EXPECT_EQ(alive, 5);
  l->Remove(objs[1]);
  EXPECT_EQ(alive, 4);
  // One object is created and one freed, so the number alive stays at 4.
  l->SetItems(0, New<TCounted>(&alive));  // replaces (and frees) objs[2]
  EXPECT_EQ(alive, 4);
  // Extract hands the object back without freeing it, so the caller owns it from here on.
  TObject* kept = l->Extract(objs[3]);
  EXPECT_EQ(alive, 4);
  l->SetCount(2);  // drops the last one
  EXPECT_EQ(alive, 3);
  l->Free();
  // Only `kept` is left, as it was no longer in the list when the list freed its objects.
  EXPECT_EQ(alive, 1);
  kept->Free();

  TObjectList* notOwning = New<TObjectList>(false);
  TObject* o = New<TCounted>(&alive);
  notOwning->Add(o);
  notOwning->Clear();
  notOwning->Free();
  EXPECT_EQ(alive, 1);
  o->Free();
}

TEST(ThreadList, DuplicatesAndConcurrentAdds) {
  TThreadList* l = New<TThreadList>();
  EXPECT_EQ(l->Duplicates(), dupIgnore);
  l->Add(P(0));
  l->Add(P(0));
  // Each LockList needs its own UnlockList; the list returned may be used only in between.
  EXPECT_EQ(l->LockList()->Count(), 1);
  l->UnlockList();
  l->SetDuplicates(dupError);
  try {
    l->Add(P(0));
    ADD_FAILURE();
  } catch (const EListError& e) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(P(0))));
    EXPECT_EQ(e.Message(), std::string("List does not allow duplicates ($0") + hex + ")");
  }
  l->SetDuplicates(dupAccept);
  l->Add(P(0));
  l->Remove(P(0));
  TList* inner = l->LockList();
  // With duplicates accepted the address was in the list twice, and Remove took out one of them.
  EXPECT_EQ(inner->Count(), 1);
  EXPECT_EQ(l->LockList(), inner) << "re-entrant for the locking thread";
  l->UnlockList();
  l->UnlockList();
  l->Clear();

  static int cells[4][1000];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([l, t] {
      for (int i = 0; i < 1000; ++i) {
        l->Add(&cells[t][i]);
        if (i % 2) l->Remove(&cells[t][i]);
      }
    });
  for (auto& t : threads) t.join();
  // Each thread removes its odd entries, which leaves 500 of 1000, so 4 times 500 makes 2000.
  EXPECT_EQ(l->LockList()->Count(), 2000);
  l->UnlockList();
  l->Free();
}

}  // namespace
