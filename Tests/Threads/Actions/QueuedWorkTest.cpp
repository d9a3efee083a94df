// Queued work: submissions beyond the action's capacity wait in order and all run; the bound,
// what Shutdown discards, and work queued on a category pool that another action holds.
#include "Tests/Threads/Actions/ActionsTestSupport.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class QueuedWorkTest : public TActionsTest {
 protected:
  // An action whose work records its argument, optionally held at the gate first.
  TQxThreadedAction* Recording(const char* name, int fanout) {
    auto* a = New<TQxThreadedAction>(FOwner);
    a->SetName(name);
    a->SetFanout(TQxFanout(fanout));
    a->SetOnExecute([this](TObject*, const IQxParamsPtr& p) {
      if (FHold) win::WaitForSingleObject(FGate, 20000);
      std::scoped_lock lock(FLock);
      FRan.push_back(p->GetParam(0)->GetInteger());
    });
    return a;
  }
  std::vector<int> Ran() {
    std::scoped_lock lock(FLock);
    return FRan;
  }
  void SetUp() override {
    FGate = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);  // before the handle count
    TActionsTest::SetUp();
  }
  void TearDown() override {
    win::SetEvent(FGate);
    TActionsTest::TearDown();
    win::CloseHandle(FGate);
  }

  win::HANDLE FGate = nullptr;
  std::atomic<bool> FHold{false};
  std::mutex FLock;
  std::vector<int> FRan;
};

TEST_F(QueuedWorkTest, EverySubmissionRunsFirstInFirstOut) {
  // Fanout 1: the order of the runs is the order of the submissions.
  TQxThreadedAction* serial = Recording("Serial", 1);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(serial->ExecuteQueued({i}));
  ASSERT_TRUE(PumpUntil([&] { return Ran().size() == 200; }));
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(Ran(), expected);

  // Fanout 4, where Execute would refuse most: every one runs exactly once.
  FRan.clear();
  TQxThreadedAction* wide = Recording("Wide", 4);
  std::vector<TQxExecution> handles;
  for (int i = 0; i < 500; ++i) handles.push_back(wide->ExecuteQueued({i}));
  ASSERT_TRUE(PumpUntil([&] { return Ran().size() == 500; }));
  std::vector<int> ran = Ran();
  std::sort(ran.begin(), ran.end());
  std::vector<int> all(500);
  for (int i = 0; i < 500; ++i) all[i] = i;
  EXPECT_EQ(ran, all);
  ASSERT_TRUE(PumpUntil([&] { return std::all_of(handles.begin(), handles.end(), [](auto& h) { return h.Ended(); }); }));
  EXPECT_EQ(wide->QueuedCount(), 0);
}

TEST_F(QueuedWorkTest, TheBoundRefusesLoudlyAndKeepsWhatIsQueued) {
  TQxThreadedAction* a = Recording("Bounded", 1);
  a->SetQueueLimit(3);
  FHold = true;
  ASSERT_TRUE(a->ExecuteQueued({0}));  // starts, held at the gate
  ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() == 1; }));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(a->ExecuteQueued({i}));
  EXPECT_EQ(a->QueuedCount(), 3);
  EXPECT_THROW(a->ExecuteQueued({4}), EQxThreadBusy);
  EXPECT_EQ(a->QueuedCount(), 3);

  for (int bad : {0, -1, 1'000'001}) EXPECT_THROW(a->SetQueueLimit(bad), EArgumentException) << bad;
  EXPECT_EQ(a->QueueLimit(), 3);

  win::SetEvent(FGate);
  ASSERT_TRUE(PumpUntil([&] { return Ran().size() == 4; }));
  EXPECT_EQ(Ran(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(QueuedWorkTest, ShutdownDiscardsWhatHasNotStarted) {
  TQxThreadedAction* a = Recording("Stopping", 1);
  FHold = true;
  TQxExecution running = a->ExecuteQueued({0});
  ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() == 1; }));
  std::vector<TQxExecution> waiting;
  for (int i = 1; i <= 5; ++i) waiting.push_back(a->ExecuteQueued({i}));
  // The running one is let go only once Shutdown has discarded the queue (Shutdown then waits
  // for it); let go earlier, it would start the next one.
  std::thread opener([&] {
    SpinUntil([&] { return std::all_of(waiting.begin(), waiting.end(), [](auto& h) { return h.Ended(); }); });
    win::SetEvent(FGate);
  });
  a->Shutdown();
  opener.join();
  EXPECT_EQ(a->QueuedCount(), 0);
  for (const TQxExecution& h : waiting) EXPECT_TRUE(h.Ended());
  EXPECT_TRUE(running.Ended());
  EXPECT_EQ(Ran(), (std::vector<int>{0}));

  // After Shutdown both forms start nothing, and neither raises.
  EXPECT_EQ(a->Execute({9}), nullptr);
  EXPECT_FALSE(a->ExecuteQueued({9}));
  EXPECT_FALSE(a->Start({9}));
  Wait(20ms);
  EXPECT_EQ(Ran(), (std::vector<int>{0}));
}

TEST_F(QueuedWorkTest, DestroyingTheActionDiscardsItsQueue) {
  TQxThreadedAction* a = Recording("Doomed", 1);
  FHold = true;
  a->ExecuteQueued({0});
  ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() == 1; }));
  TQxExecution queued = a->ExecuteQueued({1});
  std::thread opener([&] {
    SpinUntil([&] { return queued.Ended(); });
    win::SetEvent(FGate);
  });
  a->Free();
  opener.join();
  EXPECT_TRUE(queued.Ended());
  queued.Cancel();  // a handle outlives its action
  EXPECT_EQ(Ran(), (std::vector<int>{0}));
}

TEST_F(QueuedWorkTest, QueuedWorkOnACategoryPoolStartsWhenAnotherActionEnds) {
  TQxThreadedActionList* list = List("List");
  TQxThreadedAction* holder = Recording("Holder", 1);
  TQxThreadedAction* waiter = Recording("Waiter", 1);
  for (TQxThreadedAction* a : {holder, waiter}) {
    a->SetActionList(list);
    a->SetCategoryThreadPool(true);
  }
  FHold = true;
  ASSERT_NE(holder->Execute({0}), nullptr);  // the pool's one thread
  ASSERT_TRUE(SpinUntil([&] { return holder->ActiveCount() == 1; }));
  EXPECT_EQ(waiter->Execute({1}), nullptr);  // Execute gives up
  ASSERT_TRUE(waiter->ExecuteQueued({2}));
  EXPECT_EQ(waiter->QueuedCount(), 1);
  FHold = false;
  win::SetEvent(FGate);
  ASSERT_TRUE(PumpUntil([&] { return Ran().size() == 2; }));
  EXPECT_EQ(Ran(), (std::vector<int>{0, 2}));
}

TEST_F(QueuedWorkTest, WhatExecuteRefusesIsNotQueued) {
  TQxThreadedAction* a = Recording("Refusing", 1);
  a->SetEnabled(false);
  EXPECT_FALSE(a->ExecuteQueued({1}));
  a->SetEnabled(true);
  a->SetOnExecute(nullptr);
  EXPECT_FALSE(a->ExecuteQueued({1}));
  TQxThreadedActionList* list = List("Off");
  TQxThreadedAction* b = Recording("InOff", 1);
  b->SetActionList(list);
  list->SetEnabled(false);
  EXPECT_FALSE(b->ExecuteQueued({1}));
  EXPECT_EQ(a->QueuedCount() + b->QueuedCount(), 0);
}

}  // namespace
