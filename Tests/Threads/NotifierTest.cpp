// Notifiers: delivery on the main thread, depth and both strategies, order per queue and round
// robin across queues, exception reports, notifiers destroyed with notifications in flight, a
// restarted notifier thread, and result packs.
#include "Tests/Threads/ThreadsTestSupport.h"
#include "Tests/Utils/LogCapture.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::SpinUntil;
using qx::test::TShownExceptions;
using qx::test::TThreadsTest;

namespace {

// Records each delivery as "<first value or format>" with its sender and thread.
class TReceiver : public TObject {
  QX_CLASS(TReceiver, TObject)
 public:
  // Runs on the main thread, where the tests also read the vectors, so they need no lock.
  void OnNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
    Senders.push_back(Sender);
    Threads.push_back(GetCurrentThreadId());
    std::string text = Params->GetFormatStr();
    // The count is checked first, since a notification may carry no values. Only a string is
    // appended: for "%d of " with the values 3 and "x" the first value is an integer and the text
    // stays "%d of ".
    if (Params->GetCount() > 0 && Params->GetParam(0)->GetParamType() == ptString)
      text += Params->GetParam(0)->GetString();
    Texts.push_back(text);
    Counts.push_back(Params->GetCount());
  }
  // Joins the texts with single blanks, so one comparison checks order, number and content: "a b
  // c".
  std::string Joined() const {
    std::string s;
    for (const auto& t : Texts) s += (s.empty() ? "" : " ") + t;
    return s;
  }
  std::vector<TObject*> Senders;
  std::vector<DWORD> Threads;
  std::vector<std::string> Texts;
  std::vector<int> Counts;
};

class NotifierTest : public TThreadsTest {
 protected:
  // The base class goes first here and last in TearDown, so the notifier lives entirely within its
  // set-up.
  void SetUp() override {
    TThreadsTest::SetUp();
    FReceiver = New<TReceiver>();
    FNotifier = New<TQxNotifier>(nullptr);
    FNotifier->SetOnNotify(TQxThreadNotifyEvent(FReceiver, &TReceiver::OnNotify));
  }
  void TearDown() override {
    // Some tests have destroyed the notifier already and left nil here, which is accepted. The
    // notifier goes before the receiver because its event points to the receiver.
    FreeAndNil(FNotifier);
    FreeAndNil(FReceiver);
    TThreadsTest::TearDown();
  }
  // Makes the calling thread's queue exist while the notifier thread runs.
  void MakeQueue() { FNotifier->GetQueue(HostThread()); }
  // Looks only at the calling thread's own queue; what workers have notified is not counted. An
  // item counts until it is delivered, even when it is posted already.
  int Pending() { return FNotifier->GetQueue(HostThread())->Pending(); }
  // Deliveries run on this thread, so it has to pump; merely sleeping would never see one. It
  // waits for at least n, so a test that rules out extra ones must check the number itself.
  bool Delivered(std::size_t n) {
    return PumpUntil([&] { return FReceiver->Texts.size() >= n; });
  }

  TReceiver* FReceiver = nullptr;
  TQxNotifier* FNotifier = nullptr;
};

TEST_F(NotifierTest, WorkerNotificationsArriveOnTheMainThreadWithSenderAndValues) {
  TObject* sender = FReceiver;
  // The worker can be joined before anything is pumped, because a notification that finds room
  // does not wait for its delivery.
  std::thread([&] { FNotifier->Notify(sender, "%d of ", {3, std::string("x")}); }).join();
  ASSERT_TRUE(Delivered(1));
  EXPECT_EQ(FReceiver->Senders[0], sender);
  EXPECT_EQ(FReceiver->Threads[0], MainThreadID);
  EXPECT_EQ(FReceiver->Counts[0], 2);
  EXPECT_EQ(FReceiver->Texts[0], "%d of ") << "the first value is an integer, not a string";
}

TEST_F(NotifierTest, TheDeliveryWindowIsOutOfReachOfOtherProcesses) {
  // A completed delivery proves that the window exists before the directory is searched.
  std::thread([&] { FNotifier->Notify(FReceiver, "n", {}); }).join();
  ASSERT_TRUE(Delivered(1));
  // The suite runs with a socket directory of its own: a socket in it is a window that another
  // process could send crafted messages to.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  std::vector<std::string> published;
  // If the directory does not exist there is no socket in it either, and the list stays empty.
  if (DIR* d = opendir((std::string(runtime) + "/qx-win").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] == 'w') published.emplace_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(published, std::vector<std::string>{});
}

TEST_F(NotifierTest, NilSenderIsLoggedAndDelivered) {
  qx::test::TLogCapture log;
  // The log line is sent to this thread's viewer window: pump while the worker notifies.
  std::thread worker([&] { FNotifier->Notify(nullptr, "n", {}); });
  // Pump before joining: the worker may be held up in sending its log line to this thread, and a
  // join would then leave each waiting for the other.
  ASSERT_TRUE(Delivered(1));
  worker.join();
  EXPECT_EQ(FReceiver->Senders[0], nullptr);
  const auto lines = log.Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Sender is nil"), lines.end());
}

TEST_F(NotifierTest, StrategyDefaultFollowsTheNotifier) {
  FNotifier->SetQueueStrategy(qsDefault);
  // Set on the notifier itself, the default has nothing further to follow and reads back as
  // dispose.
  EXPECT_EQ(FNotifier->QueueStrategy(), qsDispose);
  FNotifier->SetQueueStrategy(qsWait);
  EXPECT_EQ(FNotifier->QueueStrategy(), qsWait);
  const TPropInfo* depth = GetPropInfo(FNotifier, "QueueDepth");
  const TPropInfo* strategy = GetPropInfo(FNotifier, "QueueStrategy");
  ASSERT_TRUE(depth && strategy && GetPropInfo(FNotifier, "OnNotify"));
  // A depth still at its default is not written to a form; after the change to 500 below it is.
  EXPECT_FALSE(IsStoredProp(FNotifier, depth));
  EXPECT_TRUE(IsStoredProp(FNotifier, strategy));
  FNotifier->SetQueueDepth(500);
  EXPECT_TRUE(IsStoredProp(FNotifier, depth));
  // Setting by property information checks the range: 500 was accepted above, 501 is refused.
  EXPECT_ANY_THROW(SetOrdProp(FNotifier, depth, 501));
  // Form loading finds classes by name, so the class must be registered under exactly this one.
  EXPECT_EQ(GetClass("TQxNotifier"), TQxNotifier::StaticClass()) << "forms holding one load";
}

// Three notifications into a queue of depth 2 while none can be posted (the notifier thread is
// stopped, so they all wait in the queue).
struct TDisposeRow {
  const char* Name;
  TQxNotifyQueueStrategy Strategies[3];
  // How many items are left in the queue after the third notification.
  int Pending;
  const char* Delivered;
};

class DisposeTest : public NotifierTest, public ::testing::WithParamInterface<TDisposeRow> {};

// With depth 2, a and b fill the queue. If a is disposable, c pushes it out and "b c" remains. If
// a is not, nothing is dropped, although b could be, and the queue grows to 3.
TEST_P(DisposeTest, DropsOnlyTheOldestWaitingDisposableItem) {
  const TDisposeRow& row = GetParam();
  FNotifier->SetQueueDepth(2);
  MakeQueue();
  // The queue has to exist before this, and from here on nothing gets posted, so each item is
  // still waiting when the next one comes.
  StopNotifier();
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) FNotifier->Notify(names[i], row.Strategies[i]);
  EXPECT_EQ(Pending(), row.Pending);
  StartNotifier();
  // Waits for an empty queue and not for a number of deliveries, so that an item which should have
  // been dropped would show up in the text.
  ASSERT_TRUE(PumpUntil([&] { return Pending() == 0; }));
  EXPECT_EQ(FReceiver->Joined(), row.Delivered);
}

// In the last row the items with the default strategy take over the notifier's, which is dispose
// as long as none has been set.
INSTANTIATE_TEST_SUITE_P(
    Rows, DisposeTest,
    ::testing::Values(TDisposeRow{"AllDisposable", {qsDispose, qsDispose, qsDispose}, 2, "b c"},
                      TDisposeRow{"OldestNotDisposable", {qsWait, qsDispose, qsDispose}, 3, "a b c"},
                      TDisposeRow{"DefaultIsDispose", {qsDefault, qsDispose, qsDefault}, 2, "b c"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(NotifierTest, DisposeGoesBeyondDepthWhenEverythingIsPostedAlready) {
  FNotifier->SetQueueDepth(2);
  FNotifier->Notify("a", qsDispose);
  FNotifier->Notify("b", qsDispose);
  // Spins without pumping, so nothing is delivered meanwhile. Without this wait a could still be
  // unposted and would be dropped in favour of c.
  ASSERT_TRUE(SpinUntil([] { return g_NotifyBacklog.load() == 2; })) << "both posted, none delivered";
  FNotifier->Notify("c", qsDispose);
  EXPECT_EQ(Pending(), 3);
  ASSERT_TRUE(Delivered(3));
  EXPECT_EQ(FReceiver->Joined(), "a b c");
}

TEST_F(NotifierTest, WaitBlocksTheWorkerUntilTheMainThreadDelivers) {
  FNotifier->SetQueueDepth(2);
  std::atomic<int> returned{0};
  std::thread worker([&] {
    for (const char* s : {"a", "b", "c"}) {
      FNotifier->Notify(s, qsWait);
      returned.fetch_add(1);
    }
  });
  // Two notifications fit into depth 2. Both are posted, but this thread does not pump, so no room
  // appears for the third.
  ASSERT_TRUE(SpinUntil([&] { return returned.load() == 2 && g_NotifyBacklog.load() == 2; }));
  // Gives a third call that wrongly does not block the time to return before the count is checked
  // again.
  SleepEx(50, FALSE);
  EXPECT_EQ(returned.load(), 2) << "the third waits for room";
  // Pumping delivers the first item, which makes the room the worker waits for; a join before this
  // would never end.
  ASSERT_TRUE(Delivered(3));
  worker.join();
  EXPECT_EQ(FReceiver->Joined(), "a b c");
}

TEST_F(NotifierTest, WaitOnTheDeliveryThreadTakesTheNotificationBeyondDepth) {
  FNotifier->SetQueueDepth(1);
  FNotifier->Notify("a", qsWait);
  FNotifier->Notify("b", qsWait);  // would wait for itself
  // Only this thread can make room, so b is accepted although the depth is 1.
  EXPECT_EQ(Pending(), 2);
  ASSERT_TRUE(Delivered(2));
}

class TBlockedWork : public TObject {
  QX_CLASS(TBlockedWork, TObject)
 public:
  void Run(TObject*, const IQxParamsPtr&) {
    try {
      for (;;) {
        // With depth 1 the first call returns and the second blocks, so the loop can only be left
        // by an exception.
        Notifier->Notify("w", qsWait);
        Returned.fetch_add(1);
      }
    } catch (const EQxThreadTerminated& e) {
      Ended = e.Message();
      // Thrown on, so that the host thread sees its termination too.
      throw;
    }
  }
  TQxCustomNotifier* Notifier = nullptr;
  std::atomic<int> Returned{0};
  // Written on the worker and read after the pool is freed, when the worker has ended; hence no
  // lock.
  std::string Ended;
};

TEST_F(NotifierTest, TerminationEndsAWaitForRoom) {
  FNotifier->SetQueueDepth(1);
  auto* work = New<TBlockedWork>();
  work->Notifier = FNotifier;
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  TQxHostThread* t;
  // Hands out the worker already reserved, so the work starts only at the Release below.
  ASSERT_TRUE(pool->Acquire(t));
  t->Execute(nullptr, {}, TQxThreadExecuteEvent(work, &TBlockedWork::Run), {});
  t->Release();
  // One call has returned and its item is posted but undelivered: the queue is full and the next
  // call has to wait.
  ASSERT_TRUE(SpinUntil([&] { return work->Returned.load() == 1 && g_NotifyBacklog.load() == 1; }));
  pool->Free();  // the termination APC ends the wait
  EXPECT_EQ(work->Ended, "Thread terminated in APC");
  // The interrupted call must not have returned as if its notification had been accepted.
  EXPECT_EQ(work->Returned.load(), 1);
  ASSERT_TRUE(Delivered(1));
  work->Free();
}

TEST_F(NotifierTest, OrderPerQueueAndRoundRobinAcrossQueuesSurviveARestart) {
  // Three threads, each with its queue, registered in this order.
  HANDLE go[3], done[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // Auto-reset events: each SetEvent lets exactly one wait through, so the same pair serves both
    // rounds.
    go[i] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    done[i] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      // Both rounds run on the same thread because the queue belongs to it: the first creates the
      // queue, the second fills it.
      for (int round = 0; round < 2; ++round) {
        WaitForSingleObject(go[i], 20000);
        if (round == 0) {
          FNotifier->GetQueue(HostThread());
        } else {
          // None of these may block, since the main thread waits for the done events without
          // pumping. Three items have to fit into the default depth.
          for (int k = 1; k <= 3; ++k)
            FNotifier->Notify(std::string(1, char('A' + i)) + std::to_string(k), qsWait);
        }
        SetEvent(done[i]);
      }
    });
  // One thread at a time, each awaited before the next, so the queues are registered in the order
  // A, B, C.
  for (int i = 0; i < 3; ++i) {
    SetEvent(go[i]);
    ASSERT_EQ(WaitForSingleObject(done[i], 20000), WAIT_OBJECT_0);
  }
  // While the notifier thread is stopped all nine items gather in their queues; otherwise the
  // order would depend on which thread came first.
  StopNotifier();
  for (int i = 0; i < 3; ++i) SetEvent(go[i]);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(done[i], 20000), WAIT_OBJECT_0);
  StartNotifier();
  ASSERT_TRUE(Delivered(9));
  // Each pass takes one item from every queue in order of registration: A1 B1 C1, then the second
  // items, then the third.
  EXPECT_EQ(FReceiver->Joined(), "A1 B1 C1 A2 B2 C2 A3 B3 C3");
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) {
    CloseHandle(go[i]);
    CloseHandle(done[i]);
  }
}

TEST_F(NotifierTest, TwoNotifiersKeepIndependentQueuesAndDepths) {
  auto* other = New<TQxNotifier>(nullptr);
  other->SetOnNotify(TQxThreadNotifyEvent(FReceiver, &TReceiver::OnNotify));
  other->SetQueueDepth(1);
  FNotifier->SetQueueDepth(3);
  StopNotifier();
  StartNotifier();
  MakeQueue();
  // Created after the other notifier's queue, so it comes second in each pass.
  other->GetQueue(HostThread());
  StopNotifier();
  for (const char* s : {"a", "b", "c"}) FNotifier->Notify(s, qsDispose);
  // Depth 1 holds a single item, so y pushes out x, while the other notifier keeps all three of
  // its own.
  for (const char* s : {"x", "y"}) other->Notify(s, qsDispose);
  EXPECT_EQ(Pending(), 3);
  EXPECT_EQ(other->GetQueue(HostThread())->Pending(), 1);
  StartNotifier();
  ASSERT_TRUE(Delivered(4));
  // The first pass takes a and y; then the second queue is empty and b and c follow each other.
  EXPECT_EQ(FReceiver->Joined(), "a y b c");
  other->Free();
}

TEST_F(NotifierTest, ManyFirstNotificationsAtOnceEachGetAQueue) {
  constexpr int n = 16;
  // Taken as a base, since the counter is global and may include queues of other notifiers.
  const int queues = g_NotificationItemQueueCount.load();
  std::atomic<int> ready{0}, notified{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&] {
      ready.fetch_add(1);
      // All sixteen threads wait here so that their first notifications, which create the queues,
      // collide.
      while (ready.load() < n) {
      }
      FNotifier->Notify("n", qsWait);
      // Alive until all have notified: an ended thread's host thread may be pruned and its
      // address given to the next one adopted.
      notified.fetch_add(1);
      while (notified.load() < n) SleepEx(1, FALSE);
    });
  // Joining without pumping is possible because each thread puts a single item into a queue of its
  // own.
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_NotificationItemQueueCount.load(), queues + n);
  ASSERT_TRUE(Delivered(n));
  // Delivered stops at n, so a duplicate gets time to be posted and dispatched before the exact
  // number is checked.
  SleepEx(20, FALSE);
  Wait(20);
  EXPECT_EQ(FReceiver->Texts.size(), std::size_t(n));
}

TEST_F(NotifierTest, NotificationsPostedBeforeTheNotifierGoesAreDiscarded) {
  std::thread([&] {
    FNotifier->Notify("a", qsDispose);
    FNotifier->Notify("b", qsDispose);
  }).join();
  ASSERT_TRUE(SpinUntil([] { return g_NotifyBacklog.load() == 2; }));
  // Both items are already on their way as messages, so removing the notifier cannot recall them;
  // they have to be dropped on arrival.
  FreeAndNil(FNotifier);
  ASSERT_TRUE(PumpUntil([] { return g_NotifyBacklog.load() == 0; }));
  EXPECT_TRUE(FReceiver->Texts.empty());
}

class TKiller : public TObject {
  QX_CLASS(TKiller, TObject)
 public:
  void OnNotify(TObject*, const IQxNotifyParamsPtr&) {
    ++Calls;
    // Clears the fixture's own pointer through Target, so TearDown does not free the notifier a
    // second time.
    FreeAndNil(*Target);
  }
  TQxNotifier** Target = nullptr;
  int Calls = 0;
};

TEST_F(NotifierTest, DestroyingTheNotifierFromItsOwnHandlerIsSafe) {
  auto* killer = New<TKiller>();
  killer->Target = &FNotifier;
  FNotifier->SetOnNotify(TQxThreadNotifyEvent(killer, &TKiller::OnNotify));
  FNotifier->Notify("a", qsDispose);
  FNotifier->Notify("b", qsDispose);
  // The first call alone is not enough: b is still in flight then, and only an empty backlog shows
  // that it has been dealt with.
  ASSERT_TRUE(PumpUntil([&] { return killer->Calls > 0 && g_NotifyBacklog.load() == 0; }));
  EXPECT_EQ(killer->Calls, 1);
  EXPECT_EQ(FNotifier, nullptr);
  killer->Free();
}

TEST_F(NotifierTest, ExceptionReportsReachTheMainThreadAndNilIsIgnored) {
  TShownExceptions* shown = New<TShownExceptions>();
  NotifyException(nullptr);
  std::thread([] { NotifyException(EQxThreadBusy()); }).join();
  ASSERT_TRUE(PumpUntil([&] { return !shown->Lines().empty(); }));
  // Leaves time for a second report, which would mean that nil had been reported as well.
  Wait(30);
  EXPECT_EQ(shown->Lines(), std::vector<std::string>{"EQxThreadBusy: Execute: Thread busy"});
  // The sender shown is the notifier thread, not the thread on which the exception was reported.
  EXPECT_EQ(shown->Senders()[0], g_NotifierThread.load());
  shown->Free();
}

class TThrower : public TObject {
  QX_CLASS(TThrower, TObject)
 public:
  void OnNotify(TObject*, const IQxNotifyParamsPtr& P) {
    ++Calls;
    if (P->GetFormatStr() == "bad") throw EConvertError("handler failed");
  }
  int Calls = 0;
};

TEST_F(NotifierTest, AnExceptionInAHandlerIsShownAndLaterNotificationsStillArrive) {
  TShownExceptions* shown = New<TShownExceptions>();
  auto* thrower = New<TThrower>();
  FNotifier->SetOnNotify(TQxThreadNotifyEvent(thrower, &TThrower::OnNotify));
  FNotifier->SetQueueDepth(1);
  FNotifier->Notify("bad", qsWait);
  // Accepted beyond depth 1, because this is the delivery thread and waiting would block it for
  // good.
  FNotifier->Notify("good", qsWait);
  ASSERT_TRUE(PumpUntil([&] { return thrower->Calls == 2; }));
  EXPECT_EQ(shown->Lines(), std::vector<std::string>{"EConvertError: handler failed"});
  // A delivery whose handler throws still gives up its place in the queue.
  EXPECT_EQ(Pending(), 0);
  thrower->Free();
  shown->Free();
}

// ---------------------------------------------------------------------------------------------
// Result packs

TEST_F(NotifierTest, WaitForReturnsAtOnceAfterSignalAndIsWokenBySignalDuringTheWait) {
  auto pack = NewInterfaced<TQxResultProxy, IQxResultParams>(false);
  TQxHostThread* self = HostThread();
  // Signalled before anyone waits: the pack has to remember it, or the wait below would last its
  // full 20 s.
  pack->Signal(self);
  auto start = std::chrono::steady_clock::now();
  pack->WaitFor(20000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  auto late = NewInterfaced<TQxResultProxy, IQxResultParams>(false);
  std::thread signaller([&] {
    SleepEx(50, FALSE);
    // Signal is told which thread to wake, so the waiter's host thread is fetched beforehand on
    // the waiter itself.
    late->Signal(self);
  });
  start = std::chrono::steady_clock::now();
  late->WaitFor(20000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  signaller.join();
  // A handler left in the slot would make the next SetAPCHandler on this thread throw.
  EXPECT_FALSE(self->HasAPCHandler());

  auto never = NewInterfaced<TQxResultProxy, IQxResultParams>(false);
  start = std::chrono::steady_clock::now();
  never->WaitFor(100);
  // Never signalled, so the whole 100 ms must pass; 5 ms are allowed for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
}

class TResultWork : public TObject {
  QX_CLASS(TResultWork, TObject)
 public:
  void Run(TObject*, const IQxParamsPtr&) {
    TQxHostThread* self = HostThread();
    self->SetResultParams({7, std::string("seven")});
    // Leaves before Signal is reached, so the waiter has to be woken through the handling of the
    // exception.
    if (Fail) throw EConvertError("callee failed");
    // Queued before the signal, so when the caller wakes, the delivery is already on its way and
    // pumping will bring it.
    Notifier->NotifyResultParams(this, TQxThreadNotifyEvent(this, &TResultWork::Delivered),
                                 IQxParamsPtr(self->GetResultParams()));
    self->GetResultParams()->Signal(Caller);
  }
  void Delivered(TObject* Sender, const IQxNotifyParamsPtr& P) {
    DeliveredSender = Sender;
    DeliveredValue = P->GetParam(0)->GetInteger();
  }
  bool Fail = false;
  TQxCustomNotifier* Notifier = nullptr;
  TQxHostThread* Caller = nullptr;
  TObject* DeliveredSender = nullptr;
  int DeliveredValue = 0;
};

TEST_F(NotifierTest, ResultPacksTravelToTheMainThreadAndWakeTheirWaiter) {
  auto* work = New<TResultWork>();
  work->Notifier = FNotifier;
  work->Caller = HostThread();
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  TQxHostThread* t;
  ASSERT_TRUE(pool->Acquire(t));
  // Taken while the worker is reserved and before Execute, so that the caller holds the very pack
  // the work will fill and signal.
  IQxResultParamsPtr results = t->GetResultParams();
  t->Execute(nullptr, {}, TQxThreadExecuteEvent(work, &TResultWork::Run), {});
  t->Release();
  results->WaitFor(20000);
  EXPECT_TRUE(dynamic_cast<TQxResultProxy*>(results.Get())->Signaled());
  EXPECT_EQ(results->GetParam(1)->GetString(), "seven");
  ASSERT_TRUE(PumpUntil([&] { return work->DeliveredValue == 7; }));
  EXPECT_EQ(work->DeliveredSender, work);
  // A plain parameter list does not implement the result interface and is refused by the cast.
  EXPECT_THROW(FNotifier->NotifyResultParams(work, {}, TQxParams::Create({1})), EIntfCastError);
  // The pool goes first: its worker runs a method of work, which must outlive it.
  pool->Free();
  work->Free();
}

TEST_F(NotifierTest, AFailingCalleeRaisesCalleeErrorInItsWaiter) {
  TShownExceptions* shown = New<TShownExceptions>();
  auto* work = New<TResultWork>();
  work->Fail = true;
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  TQxHostThread* t;
  ASSERT_TRUE(pool->Acquire(t));
  IQxResultParamsPtr results = t->GetResultParams();
  t->Execute(nullptr, {}, TQxThreadExecuteEvent(work, &TResultWork::Run), {});
  t->Release();
  const auto start = std::chrono::steady_clock::now();
  // The waiter gets the general callee error; the original exception is shown on the main thread
  // instead, as checked below.
  EXPECT_THROW(results->WaitFor(20000), EQxThreadCalleeError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(PumpUntil([&] { return !shown->Lines().empty(); }));
  EXPECT_EQ(shown->Lines()[0], "EConvertError: callee failed");
  pool->Free();
  work->Free();
  shown->Free();
}

}  // namespace
