// Threaded actions: defaults, starting work and its results, fanout limits, the notification
// fallback, the exception chain, pool choice and shutdown.
#include "Tests/Threads/Actions/ActionsTestSupport.h"

#include <thread>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::SpinUntil;
using qx::test::TActionsTest;
using qx::test::TActionWork;
using qx::test::TShownExceptions;

namespace {

// The tests start work through an action's Execute and judge it by what a work object records from
// the host threads: counters, result values and message lines. Results, notifications and
// unhandled exceptions come back through the main thread's message loop, so a test waits with
// PumpUntil for those and with SpinUntil where a counter or ActiveCount is enough. Handlers are
// bound to a work object by pointer, so that object has to outlive the action or list that calls
// it. The table-driven tests build and free a fresh action in each round, which keeps one case
// from reaching into the next.
class ThreadedActionTest : public TActionsTest {};

TEST_F(ThreadedActionTest, Defaults) {
  auto* a = New<TQxThreadedAction>(FOwner);
  EXPECT_TRUE(a->GetEnabled());
  EXPECT_EQ(a->GetQueueDepth(), 10);
  EXPECT_EQ(a->GetQueueStrategy(), qsWait);
  EXPECT_FALSE(a->GetCategoryThreadPool());
  EXPECT_EQ(a->GetCategory(), "");
  // 0.0 stands for an action that has not started anything yet; the veto test relies on the same
  // value.
  EXPECT_EQ(a->LastActivity(), 0.0);
  // The own pool comes with the first read, as a subcomponent named ThreadPool.
  EXPECT_EQ(a->ComponentCount(), 0);
  // This call is itself the first read that creates the pool, so the component count has to be
  // checked before it.
  EXPECT_EQ(a->GetFanout(), 1);
  TQxThreadPool* pool = a->GetThreadPool();
  EXPECT_EQ(pool->Name(), "ThreadPool");
  EXPECT_EQ(pool->Owner(), a);
  EXPECT_TRUE(pool->ComponentStyle().Contains(csSubComponent));
  EXPECT_EQ(a->GetThreadPool(), pool);
  a->SetQueueStrategy(qsDefault);
  // qsDefault is turned into qsDispose when set, while a fresh action reports qsWait, so setting
  // qsDefault does not restore the initial strategy.
  EXPECT_EQ(a->GetQueueStrategy(), qsDispose);
  a->SetFanout(3);
  // The action's fanout is kept by its pool: the pool fetched earlier shows the new value and is
  // not replaced.
  EXPECT_EQ(pool->GetFanout(), 3);
}

TEST_F(ThreadedActionTest, WithoutOnExecuteNothingStarts) {
  auto* a = New<TQxThreadedAction>(FOwner);
  // The count covers the whole process, so it is compared with a reading taken just before the
  // refused start.
  const int threads = g_HostThreadCount.load();
  EXPECT_EQ(a->Execute({1}), nullptr);
  EXPECT_EQ(g_HostThreadCount.load(), threads);
}

TEST_F(ThreadedActionTest, WorkRunsOnAHostThreadAndItsResultsArriveOnTheMainThread) {
  TQxThreadedAction* a = Action("Work");
  a->SetOnAfterExecute(Bind(FWork, &TActionWork::After));
  const TDateTime before = Now();
  TQxHostThread* t = a->Execute({21});
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->IsAdopted());
  ASSERT_TRUE(PumpUntil([&] { return FWork->ResultValues().size() == 1; }));
  EXPECT_EQ(FWork->ResultValues()[0], 42);
  EXPECT_EQ(FWork->ResultSenders[0], a);
  EXPECT_EQ(FWork->Senders[0], a);  // the action, not the host thread
  EXPECT_TRUE(FWork->OnMain);
  EXPECT_EQ(FWork->Threads.count(GetCurrentThreadId()), 0u);
  EXPECT_GE(a->LastActivity(), before);
  // The result may arrive while the run is still counted as active, so the count is waited for and
  // not checked at once.
  EXPECT_TRUE(SpinUntil([&] { return a->ActiveCount() == 0; }));
}

TEST_F(ThreadedActionTest, FanoutLimitsConcurrentWork) {
  for (int fanout : {1, 4}) {
    SCOPED_TRACE(fanout);
    TQxThreadedAction* a = Action("Busy");
    a->SetFanout(static_cast<TQxFanout>(fanout));
    FWork->Block = true;
    // Both rounds share the fixture's work object. Without the reset, Started would still be 1
    // from the round with fanout 1, and the first wait of the round with fanout 4 would pass
    // before its work had begun.
    FWork->Close();
    FWork->Started = 0;
    FWork->Threads.clear();
    for (int i = 0; i < fanout; ++i) {
      // Each start must have begun before the next, so that the count of running work is exact.
      ASSERT_NE(a->Execute(), nullptr) << i;
      ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == i + 1; }));
    }
    // All the runs are held at the gate here, so the next start must be refused: the second with
    // fanout 1, the fifth with fanout 4.
    EXPECT_FALSE(a->CouldExecute());
    EXPECT_EQ(a->Execute(), nullptr);
    EXPECT_EQ(a->ActiveCount(), fanout);
    FWork->Open();
    ASSERT_TRUE(SpinUntil([&] { return a->ActiveCount() == 0; }));
    EXPECT_TRUE(a->CouldExecute());
    // The pool keeps its threads after the work has ended: ActiveCount is 0, yet ThreadCount still
    // equals the fanout.
    EXPECT_EQ(a->GetThreadPool()->ThreadCount(), fanout);
    EXPECT_EQ(FWork->ThreadCount(), std::size_t(fanout)) << "each on a thread of its own";
    a->Free();
  }
}

TEST_F(ThreadedActionTest, NotificationsFallBackToTheList) {
  struct TCase {
    bool ActionHandler, ListHandler;
    std::vector<std::string> Lines;
  };
  // The action's handler takes precedence: with both set, the list's handler sees nothing. With
  // neither set, the notifications vanish without a line.
  const TCase cases[] = {
      {true, true, {"action A n0", "action A n1"}},
      {false, true, {"list A n0", "list A n1"}},
      {false, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ActionHandler << c.ListHandler);
    TActionWork work;
    work.Notifications = 2;
    TQxThreadedActionList* list = List("L");
    auto* a = New<TQxThreadedAction>(FOwner);
    a->SetName("A");
    a->SetOnExecute(Bind(&work, &TActionWork::Execute));
    a->SetActionList(list);
    if (c.ActionHandler) a->SetOnNotify(Bind(&work, &TActionWork::ActionNotify));
    if (c.ListHandler) list->SetOnNotify(Bind(&work, &TActionWork::ListNotify));
    ASSERT_NE(a->Execute(), nullptr);
    ASSERT_TRUE(SpinUntil([&] { return work.Finished.load() == 1; }));
    // In the case without handlers the expected size is 0, so the first condition holds at once
    // and the wait rests on the backlog running empty.
    PumpUntil([&] { return work.Lines().size() >= c.Lines.size() && g_NotifyBacklog.load() == 0; }, 3000);
    // Leaves time for a surplus delivery, such as one to the list as well, to show up before the
    // lines are compared.
    Wait(30);
    EXPECT_EQ(work.Lines(), c.Lines);
    EXPECT_TRUE(work.OnMain);
    // The next round names a new action A under the same owner, and that name is free only once
    // this one is gone.
    list->Free();  // its actions with it
  }
}

TEST_F(ThreadedActionTest, ExceptionChain) {
  struct TCase {
    bool ActionHandler, ActionHandles, ListHandler, ListHandles;
    std::vector<std::string> Lines;
    bool Shown;
  };
  // The exception goes to the action's handler, then to the list's if it is still unhandled, and
  // is shown if neither handles it. In the fourth row both handlers are called in turn, both
  // decline, and the exception is shown as well.
  const TCase cases[] = {
      {true, true, true, true, {"action A work failed"}, false},
      {true, false, true, true, {"action A work failed", "list A work failed"}, false},
      {false, false, true, true, {"list A work failed"}, false},
      {true, false, true, false, {"action A work failed", "list A work failed"}, true},
      {false, false, false, false, {}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ActionHandler << c.ActionHandles << c.ListHandler << c.ListHandles);
    TShownExceptions shown;
    TActionWork work;
    work.Raise = true;
    work.ActionHandles = c.ActionHandles;
    work.ListHandles = c.ListHandles;
    TQxThreadedActionList* list = List("L");
    auto* a = New<TQxThreadedAction>(FOwner);
    a->SetName("A");
    a->SetOnExecute(Bind(&work, &TActionWork::Execute));
    a->SetOnAfterExecute(Bind(&work, &TActionWork::After));
    a->SetActionList(list);
    if (c.ActionHandler) a->SetOnException(Bind(&work, &TActionWork::ActionError));
    if (c.ListHandler) list->SetOnException(Bind(&work, &TActionWork::ListError));
    ASSERT_NE(a->Execute(), nullptr);
    if (c.Shown) {
      ASSERT_TRUE(PumpUntil([&] { return shown.Lines().size() == 1; }));
      EXPECT_EQ(shown.Lines()[0], "EConvertError: work failed");
    }
    // Nothing is pumped here: the handlers' lines must arrive without the help of the message
    // loop.
    ASSERT_TRUE(SpinUntil([&] { return work.Lines().size() == c.Lines.size() && a->ActiveCount() == 0; }));
    Wait(30);
    EXPECT_EQ(work.Lines(), c.Lines);
    EXPECT_EQ(shown.Lines().size(), c.Shown ? 1u : 0u);
    EXPECT_TRUE(work.ResultValues().empty()) << "no OnAfterExecute for failed work";
    // The action stays usable.
    work.Raise = false;
    // The condition itself starts the work. It is retried while the action refuses and ends with
    // the first accepted start, so exactly one result follows.
    ASSERT_TRUE(SpinUntil([&] { return a->Execute() != nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return work.ResultValues().size() == 1; }));
    list->Free();
  }
}

TEST_F(ThreadedActionTest, ShutdownStopsStartsAndDropsQueuedNotifications) {
  TQxThreadedAction* a = Action("A");
  a->SetOnNotify(Bind(FWork, &TActionWork::ActionNotify));
  FWork->Notifications = 3;
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 1 && a->ActiveCount() == 0; }));
  a->Shutdown();  // without pumping first: all three are still queued or posted
  EXPECT_FALSE(a->GetEnabled());
  EXPECT_EQ(a->Execute(), nullptr);
  EXPECT_EQ(a->ComponentCount(), 0) << "the own pool is gone";
  Wait(50);
  // Drains whatever is still posted, so that a notification that survived Shutdown would reach its
  // handler and leave a line.
  PumpUntil([] { return g_NotifyBacklog.load() == 0; }, 2000);
  EXPECT_TRUE(FWork->Lines().empty());
}

TEST_F(ThreadedActionTest, DisabledActionOrListStartsNothing) {
  TQxThreadedActionList* list = List("L");
  TQxThreadedAction* a = Action("A", list);
  a->SetEnabled(false);
  EXPECT_EQ(a->Execute(), nullptr);
  // Switched on again so that the next refusal can come from the list's switch alone.
  a->SetEnabled(true);
  list->SetEnabled(false);
  EXPECT_EQ(a->Execute(), nullptr);
  // DoExecute skips the list's switch and the capacity check, not the action's own switch.
  ASSERT_NE(a->DoExecute({}), nullptr);
  a->SetEnabled(false);
  EXPECT_EQ(a->DoExecute({}), nullptr);
  EXPECT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 1; }));
}

// A trigger that vetoes every other start.
class TVetoAction : public TQxThreadedAction {
  QX_CLASS(TVetoAction, TQxThreadedAction)
 public:
  using TQxThreadedAction::TQxThreadedAction;
  bool DoTrigger(TQxHostThread* HostThread) override {
    Seen = HostThread;
    // The first call makes Calls 1 and returns false, the second makes it 2 and returns true, so
    // the first start is vetoed and the second goes through.
    return (++Calls % 2) == 0;
  }
  TQxHostThread* Seen = nullptr;
  int Calls = 0;
};

TEST_F(ThreadedActionTest, TriggerVetoCancelsTheStart) {
  auto* a = New<TVetoAction>(FOwner);
  a->SetOnExecute(Bind(FWork, &TActionWork::Execute));
  EXPECT_EQ(a->Execute(), nullptr);
  // The trigger is asked after a host thread has been reserved, so it sees a thread even though
  // Execute returns null.
  EXPECT_NE(a->Seen, nullptr);
  EXPECT_EQ(a->LastActivity(), 0.0);
  // The vetoed reservation was given back: the same thread takes the next start.
  EXPECT_EQ(a->Execute(), a->Seen);
  EXPECT_TRUE(SpinUntil([&] { return FWork->Finished.load() == 1; }));
}

TEST_F(ThreadedActionTest, DestroyingAnActionWaitsForItsWorkOnASharedPool) {
  TQxThreadedActionList* list = List("L");
  TQxThreadedAction* a = Action("A", list);
  // The pool now belongs to the list's category and outlives the action, so Free has to wait for
  // the action's own work and cannot rely on the pool ending.
  a->SetCategoryThreadPool(true);
  FWork->Block = true;
  ASSERT_NE(a->Execute(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 1; }));
  // Free blocks this thread, so another one must open the gate; the delay lets Free begin waiting
  // first.
  std::thread later([&] {
    SleepEx(50, FALSE);
    FWork->Open();
  });
  a->Free();  // returns only once the work is through with the action
  // Checked without a wait on purpose: Free's return alone must guarantee that the work has
  // finished.
  EXPECT_EQ(FWork->Finished.load(), 1);
  later.join();
  EXPECT_EQ(list->GetActionCount(), 0);
}

// Work that does nothing but notify, until its termination reaches it. A watchdog lets it go
// after a while, so that a termination that never arrives fails the test instead of hanging it.
class TNotifyForever : public TObject {
  QX_CLASS(TNotifyForever, TObject)
 public:
  TNotifyForever() : FRelease(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~TNotifyForever() override { CloseHandle(FRelease); }
  void Execute(TObject* Sender, const IQxParamsPtr&) {
    auto* action = static_cast<TQxCustomThreadedAction*>(Sender);
    Started = true;
    try {
      // If the watchdog sets Released, the loop ends normally and Message stays empty.
      for (int i = 0; !Released.load(); ++i) action->Notify("n%d", {i});
    } catch (const EQxThreadTerminated& e) {
      // The text is kept for the test, then the exception is passed on so that the host thread
      // still sees the termination.
      Message = e.Message();
      throw;
    }
  }
  void Note(TObject*, const IQxNotifyParamsPtr&) {}
  // Lets the work go if it is still running after timeoutMs; call once per case.
  void Watch(DWORD timeoutMs) {
    FWatch = std::thread([this, timeoutMs] {
      // A signal from StopWatching ends this wait early and leaves Released false; a timeout is
      // what sets it.
      if (WaitForSingleObject(FRelease, timeoutMs) == WAIT_TIMEOUT) Released = true;
    });
  }
  void StopWatching() {
    SetEvent(FRelease);
    // A std::thread that is still joinable when destroyed ends the process, so each Watch needs
    // its StopWatching.
    FWatch.join();
  }
  std::atomic<bool> Started{false}, Released{false};
  // Written on the host thread without a lock; the test reads it after Free has returned, when the
  // work is over.
  std::string Message;

 private:
  HANDLE FRelease;
  std::thread FWatch;
};

TEST_F(ThreadedActionTest, FreeingEndsWorkThatOnlyNotifies) {
  struct TCase {
    TQxNotifyQueueStrategy Strategy;
    bool ActionHandler, InList, ListHandler;
  };
  const TCase cases[] = {
      {qsWait, false, false, false}, {qsWait, true, false, false},  {qsDispose, false, false, false},
      {qsDispose, true, false, false}, {qsWait, false, true, false}, {qsWait, false, true, true},
      {qsDispose, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "strategy " << int(c.Strategy) << " action handler " << c.ActionHandler
                                    << " in list " << c.InList << " list handler " << c.ListHandler);
    TNotifyForever work;
    TQxThreadedActionList* list = c.InList ? List("L") : nullptr;
    auto* a = New<TQxThreadedAction>(FOwner);
    a->SetName("A");
    a->SetOnExecute(Bind(&work, &TNotifyForever::Execute));
    a->SetQueueStrategy(c.Strategy);
    if (list) {
      a->SetActionList(list);
      // The list has a strategy of its own, so it is set too and the case holds whether the
      // action's or the list's applies.
      list->SetQueueStrategy(c.Strategy);
      if (c.ListHandler) list->SetOnNotify(Bind(&work, &TNotifyForever::Note));
    }
    if (c.ActionHandler) a->SetOnNotify(Bind(&work, &TNotifyForever::Note));
    ASSERT_NE(a->Execute(), nullptr);
    ASSERT_TRUE(SpinUntil([&] { return work.Started.load(); }));
    // Started once the work is running, so the 15 seconds cover the destruction and not the start.
    work.Watch(15000);
    if (list) list->Free();  // its actions with it
    else a->Free();
    work.StopWatching();
    EXPECT_FALSE(work.Released.load()) << "the work never met its termination";
    // A qsWait wait on a full queue meets the termination APC inside it instead.
    EXPECT_TRUE(work.Message == "Thread terminated in Notify" || work.Message == "Thread terminated in APC")
        << work.Message;
    PumpUntil([] { return g_NotifyBacklog.load() == 0; }, 2000);
  }
}

}  // namespace
