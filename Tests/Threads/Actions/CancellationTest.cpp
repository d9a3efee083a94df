// Cancellation of executions: the work sees it and its library wait ends; what has not started
// never starts; and once Cancel returns nothing of the execution reaches the main thread, even
// when the cancel races the work's completion.
#include "Tests/Threads/Actions/ActionsTestSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class CancellationTest : public TActionsTest {
 protected:
  void SetUp() override {
    FGate = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);  // before the handle count
    TActionsTest::SetUp();
  }
  void TearDown() override {
    win::SetEvent(FGate);
    TActionsTest::TearDown();
    win::CloseHandle(FGate);
  }
  // Main-thread deliveries of any kind, counted.
  void CountDeliveries(TQxThreadedAction* a) {
    a->SetOnNotify([this](TObject*, const IQxNotifyParamsPtr&) { ++FDelivered; });
    a->SetOnAfterExecute([this](TObject*, const IQxNotifyParamsPtr&) { ++FDelivered; });
  }

  win::HANDLE FGate = nullptr;
  int FDelivered = 0;
};

TEST_F(CancellationTest, CancelEndsTheWaitInsideTheWork) {
  auto* a = Action("Waiting");
  CountDeliveries(a);
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> waiting{false};
  a->SetOnExecute([&](TObject* sender, const IQxParamsPtr&) {
    auto* self = static_cast<TQxCustomThreadedAction*>(sender);
    waiting = true;
    while (!self->Cancelled()) Wait(20s);  // ended by the cancel, long before 20 s
    sawCancel = true;
    self->Notify("too late");  // dropped: the execution is cancelled
    HostThread()->SetResultParams({1});
  });
  const auto began = std::chrono::steady_clock::now();
  TQxExecution run = a->Start();
  ASSERT_TRUE(run);
  ASSERT_TRUE(SpinUntil([&] { return waiting.load(); }));
  EXPECT_FALSE(run.Cancelled());
  run.Cancel();
  EXPECT_TRUE(run.Cancelled());
  ASSERT_TRUE(PumpUntil([&] { return run.Ended(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(sawCancel);
  Wait(30ms);
  EXPECT_EQ(FDelivered, 0);
}

TEST_F(CancellationTest, CancelIsHarmlessWhereverItComesFrom) {
  auto* a = Action("Harmless");
  a->SetFanout(1);
  CountDeliveries(a);
  std::atomic<int> ran{0};
  a->SetOnExecute([&](TObject*, const IQxParamsPtr& p) {
    const int kind = p->GetParam(0)->GetInteger();
    if (kind == 0) win::WaitForSingleObject(FGate, 20000);
    if (kind == 2) {
      // Cancelled from its own work: it goes on, but nothing of it is delivered, and its
      // exception reaches no handler.
      TQxCustomThreadedAction::CurrentExecution().Cancel();
      TQxCustomThreadedAction::CurrentExecution().Cancel();
      a->Notify("dropped");
      ++ran;
      throw EConvertError("dropped too");
    }
    ++ran;
    HostThread()->SetResultParams({kind});
  });
  a->SetOnException([&](TObject*, Exception&, bool&) { ++FDelivered; });
  TShownExceptions* shown = New<TShownExceptions>();

  TQxExecution first = a->ExecuteQueued({0});  // held at the gate
  ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() == 1; }));
  TQxExecution queued = a->ExecuteQueued({1});
  EXPECT_EQ(a->QueuedCount(), 1);
  queued.Cancel();  // before it started: it never will
  queued.Cancel();
  EXPECT_TRUE(queued.Ended());
  EXPECT_EQ(a->QueuedCount(), 0);
  TQxExecution().Cancel();  // an empty handle

  win::SetEvent(FGate);
  ASSERT_TRUE(PumpUntil([&] { return first.Ended() && FDelivered == 1; }));
  first.Cancel();  // after it ended (and was delivered)
  TQxExecution self = a->ExecuteQueued({2});
  ASSERT_TRUE(PumpUntil([&] { return self.Ended(); }));
  Wait(30ms);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(FDelivered, 1);
  EXPECT_TRUE(shown->Lines().empty());
  shown->Free();
}

TEST_F(CancellationTest, CancelAllReachesRunningAndQueuedButNotLaterWork) {
  auto* a = Action("All");
  a->SetFanout(2);
  CountDeliveries(a);
  std::atomic<int> ran{0};
  a->SetOnExecute([&](TObject*, const IQxParamsPtr& p) {
    if (p->GetParam(0)->GetInteger() == 0) win::WaitForSingleObject(FGate, 20000);
    ++ran;
    HostThread()->SetResultParams({1});
  });
  std::vector<TQxExecution> before;
  for (int i = 0; i < 2; ++i) before.push_back(a->Start({0}));
  for (int i = 0; i < 3; ++i) before.push_back(a->ExecuteQueued({0}));
  ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() == 2; }));
  a->CancelAll();
  for (const TQxExecution& h : before) EXPECT_TRUE(h.Cancelled());
  EXPECT_EQ(a->QueuedCount(), 0);
  win::SetEvent(FGate);
  ASSERT_TRUE(PumpUntil([&] { return std::all_of(before.begin(), before.end(), [](auto& h) { return h.Ended(); }); }));
  Wait(30ms);
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(FDelivered, 0);

  TQxExecution after = a->ExecuteQueued({1});
  EXPECT_FALSE(after.Cancelled());
  ASSERT_TRUE(PumpUntil([&] { return FDelivered == 1; }));
}

// The guarantee under fire: another thread submits and cancels 10,000 executions, each at a
// random moment of its life, while the main thread takes deliveries. A notification, result or
// exception report that starts after its Cancel returned is a violation.
TEST_F(CancellationTest, NothingIsDeliveredAfterCancelReturnsEvenWhenItRacesTheCompletion) {
  constexpr int kRuns = 10000;
  auto cancelled = std::make_unique<std::atomic<bool>[]>(kRuns);
  for (int i = 0; i < kRuns; ++i) cancelled[i] = false;
  std::atomic<int> violations{0}, delivered{0};
  auto check = [&](int i) {
    if (cancelled[i].load(std::memory_order_acquire)) ++violations;
    ++delivered;
  };

  auto* a = Action("Racing");
  a->SetFanout(4);
  a->SetQueueStrategy(qsDispose);
  a->SetQueueLimit(kRuns);
  a->SetOnExecute([](TObject* sender, const IQxParamsPtr& p) {
    const int i = p->GetParam(0)->GetInteger();
    static_cast<TQxCustomThreadedAction*>(sender)->Notify({i});
    if (i % 5 == 0) throw EConvertError(Format("%d", {i}));
    HostThread()->SetResultParams({i});
  });
  a->SetOnNotify([&](TObject*, const IQxNotifyParamsPtr& p) { check(p->GetParam(0)->GetInteger()); });
  a->SetOnAfterExecute([&](TObject*, const IQxNotifyParamsPtr& p) { check(p->GetParam(0)->GetInteger()); });
  // Unhandled exceptions are shown on the main thread: the application's display is checked too.
  TExceptionEvent saved = Application->OnException();
  Application->SetOnException([&](TObject*, Exception& e) { check(std::stoi(e.Message())); });

  std::vector<TQxExecution> handles(kRuns);
  std::atomic<bool> done{false};
  // Each execution is cancelled some submissions later; a third of them only once their work has
  // ended, while their deliveries are on the way, and some of those a little later still, while
  // the main thread is delivering them (the notifier posts every 10 ms).
  std::thread canceller([&] {
    std::minstd_rand random(20);
    int next = 0;  // the oldest execution not yet cancelled
    auto cancel = [&](int j) {
      if (random() % 3 == 0) {
        while (!handles[j].Ended()) std::this_thread::yield();
        if (random() % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 12000));
      }
      handles[j].Cancel();
      cancelled[j].store(true, std::memory_order_release);
    };
    for (int i = 0; i < kRuns; ++i) {
      handles[i] = a->ExecuteQueued({i});
      const int lag = int(random() % 64);
      while (next <= i - lag) cancel(next++);
    }
    while (next < kRuns) cancel(next++);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 120000));
  canceller.join();
  ASSERT_TRUE(PumpUntil([&] {
    return std::all_of(handles.begin(), handles.end(), [](auto& h) { return h.Ended(); });
  }, 60000));
  Wait(50ms);
  Application->SetOnException(saved);
  EXPECT_EQ(violations.load(), 0);
  // Not a requirement, but a run where nothing was delivered would prove nothing.
  std::printf("delivered before their cancel: %d of %d executions' deliveries\n", delivered.load(), kRuns);
}

}  // namespace
