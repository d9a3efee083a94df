#include "Utils/QxQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qx;

namespace {

// A record with managed fields: a string short enough to live inside itself (so a bytewise
// move would leave it pointing into the old slot) and a counted reference whose use count shows
// every copy and release.
struct TRec {
  std::string Text;
  std::shared_ptr<int> Ref;
  int N = 0;
};

struct TPlain {
  std::int32_t A;
  std::int32_t B;
  std::int32_t C;
};

TQxCustomQueue MakeRecQueue(int capacity) { return {sizeof(TRec), QxRecordTypeInfo<TRec>(), capacity}; }

void AddRec(TQxCustomQueue& q, int n, std::shared_ptr<int> ref = nullptr) {
  auto* slot = static_cast<TRec*>(q.Add());
  slot->Text = "r" + std::to_string(n);
  slot->Ref = std::move(ref);
  slot->N = n;
}

// Removes through the typed form, or through the descriptor when untyped.
int RemoveN(TQxCustomQueue& q, bool untyped = false) {
  TRec r;
  if (untyped)
    q.Remove(static_cast<void*>(&r));
  else
    q.Remove(r);
  EXPECT_EQ(r.Text, "r" + std::to_string(r.N));
  return r.N;
}

}  // namespace

TEST(QxQueue, DescriptorOnlyForRecordsThatOwnSomething) {
  EXPECT_EQ(QxRecordTypeInfo<TPlain>(), nullptr);
  EXPECT_NE(QxRecordTypeInfo<TRec>(), nullptr);
}

TEST(QxQueue, SmallCapacityStillTakesTenThenGrowsByTenInOrder) {
  for (int capacity : {0, 3, -5}) {
    SCOPED_TRACE(capacity);
    TQxCustomQueue q = MakeRecQueue(capacity);
    EXPECT_EQ(q.GetCapacity(), 10);
    EXPECT_EQ(q.SlotCount(), 11);
    for (int i = 0; i < 10; ++i) AddRec(q, i);
    EXPECT_TRUE(q.IsFull());
    EXPECT_EQ(q.SlotCount(), 11);
    AddRec(q, 10);
    EXPECT_EQ(q.SlotCount(), 21);
    EXPECT_EQ(q.GetCount(), 11);
    EXPECT_EQ(q.GetCapacity(), 9);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(RemoveN(q), i);
  }
}

TEST(QxQueue, GrowingWhileWrappedKeepsOrder) {
  TQxCustomQueue q = MakeRecQueue(10);
  int next = 0, expect = 0;
  for (int i = 0; i < 10; ++i) AddRec(q, next++);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RemoveN(q), expect++);
  // Removing down to free room = count tops the free room up to the growth step.
  EXPECT_EQ(q.SlotCount(), 16);
  for (int i = 0; i < 8; ++i) AddRec(q, next++);
  EXPECT_LT(q.Tail(), q.Head());  // the records wrap now
  while (!q.IsFull()) AddRec(q, next++);
  AddRec(q, next++);  // grows while wrapped
  EXPECT_EQ(q.SlotCount(), 26);
  EXPECT_EQ(q.GetCount(), 16);
  while (!q.IsEmpty()) EXPECT_EQ(RemoveN(q), expect++);
  EXPECT_EQ(expect, next);
}

TEST(QxQueue, ShrinksAtTheDocumentedCounts) {
  TQxCustomQueue q = MakeRecQueue(10);
  for (int i = 0; i < 35; ++i) AddRec(q, i);
  EXPECT_EQ(q.SlotCount(), 41);
  std::vector<int> shrunkAt;
  int slots = q.SlotCount();
  for (int i = 0; i < 35; ++i) {
    EXPECT_EQ(RemoveN(q), i);
    if (q.SlotCount() != slots) {
      shrunkAt.push_back(q.GetCount());
      EXPECT_GE(q.GetCapacity(), 10);
      slots = q.SlotCount();
    }
  }
  EXPECT_EQ(shrunkAt, (std::vector<int>{20, 15, 12, 11, 10}));
  EXPECT_EQ(q.SlotCount(), 21);
  EXPECT_EQ(q.GetCapacity(), 20);
}

TEST(QxQueue, RecordsMoveThroughWithoutCopiesAndDestReleasesItsOldValue) {
  auto queued = std::make_shared<int>(1);
  auto old = std::make_shared<int>(2);
  {
    TQxCustomQueue q = MakeRecQueue(10);
    AddRec(q, 7, queued);
    EXPECT_EQ(queued.use_count(), 2);
    TRec dest{"a string too long to be stored inside the record itself", old, 99};
    EXPECT_EQ(old.use_count(), 2);
    q.Remove(dest);
    EXPECT_EQ(old.use_count(), 1);     // Dest's previous value was released
    EXPECT_EQ(queued.use_count(), 2);  // moved out, not copied and not released
    EXPECT_EQ(dest.Ref, queued);
    EXPECT_EQ(dest.Text, "r7");
    EXPECT_EQ(dest.N, 7);

    AddRec(q, 8, queued);
    AddRec(q, 9, queued);
    EXPECT_EQ(queued.use_count(), 4);
  }
  // The queue released what it still held; dest released its own.
  EXPECT_EQ(queued.use_count(), 1);
}

TEST(QxQueue, EmptyQueueRaisesAndLeavesDestAlone) {
  TQxCustomQueue q = MakeRecQueue(0);
  EXPECT_EQ(q.Head(), 0);
  EXPECT_EQ(q.Tail(), 0);
  EXPECT_TRUE(q.IsEmpty());
  TRec dest{"kept", nullptr, 5};
  try {
    q.Remove(dest);
    FAIL() << "Remove on an empty queue did not raise";
  } catch (const EQueueEmpty& e) {
    EXPECT_EQ(e.Message(), "Queue is empty");
  }
  EXPECT_EQ(dest.Text, "kept");
  EXPECT_EQ(dest.N, 5);
  EXPECT_THROW(q.Peek(), EQueueEmpty);

  AddRec(q, 1);
  EXPECT_EQ(static_cast<TRec*>(q.Peek())->N, 1);
  EXPECT_EQ(q.GetCount(), 1);
  RemoveN(q);
  EXPECT_EQ(q.Head(), q.Tail());
  EXPECT_EQ(q.Head(), 1);
}

TEST(QxQueue, BadDataSizeRaisesWithTheSize) {
  for (int size : {0, -1, -100}) {
    try {
      TQxCustomQueue q(size, nullptr, 10);
      FAIL() << "no exception for size " << size;
    } catch (const EQueueBadDataSize& e) {
      EXPECT_EQ(e.Message(), "Datasize = " + std::to_string(size));
      EXPECT_TRUE(e.InheritsFrom(EQueue::StaticClass()));
    }
  }
}

TEST(QxQueue, PlainRecordsOfOddSizeTravelBytewise) {
  TQxCustomQueue q(sizeof(TPlain), nullptr, 0);
  for (int i = 0; i < 25; ++i) *static_cast<TPlain*>(q.Add()) = TPlain{i, -i, i * 3};
  for (int i = 0; i < 25; ++i) {
    TPlain p{};
    q.Remove(p);
    EXPECT_EQ(p.A, i);
    EXPECT_EQ(p.B, -i);
    EXPECT_EQ(p.C, i * 3);
  }
}

// Random runs of adds and removes, checked against a std::deque, through every growth, shrink and
// wrap the sizes reach, mixing the typed and the descriptor-driven forms. Under ASan a record moved bytewise or released twice shows at once.
TEST(QxQueue, MatchesADequeOverRandomRuns) {
  std::mt19937 rng(12345);
  for (int capacity : {0, 10, 17}) {
    TQxCustomQueue q = MakeRecQueue(capacity);
    std::deque<int> model;
    int next = 0;
    for (int step = 0; step < 20000; ++step) {
      const bool add = model.empty() || (rng() % 100) < (step % 2000 < 1000 ? 60u : 40u);
      if (add) {
        if (step % 3 == 0)
          q.Add<TRec>(TRec{"r" + std::to_string(next), nullptr, next});
        else
          AddRec(q, next);
        model.push_back(next++);
      } else {
        ASSERT_EQ(RemoveN(q, step % 2 == 0), model.front());
        model.pop_front();
      }
      ASSERT_EQ(q.GetCount(), static_cast<int>(model.size()));
      ASSERT_GE(q.GetCapacity(), 0);
    }
  }
}
