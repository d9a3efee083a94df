// Host threads: reservation locks, reservation races, busy and failed workers, the current-thread
// registry, the termination APC, the APC handler slot and Wait.
#include "Tests/Threads/ThreadsTestSupport.h"
#include "Tests/Utils/LogCapture.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::SpinUntil;
using qx::test::TThreadsTest;

namespace {

// A guest whose prolog answers as told and whose work runs a given function; it writes what
// happens to a trace.
class TTestGuest : public TInterfacedObject, public virtual IQxThreadGuest {
  QX_CLASS(TTestGuest, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IQxThreadGuest)
 public:
  // With prolog false the guest refuses to start, which is how a test drives its worker into the
  // error state.
  explicit TTestGuest(bool prolog = true) : FProlog(prolog) {}
  bool Prolog() override {
    Trace("prolog ");
    return FProlog;
  }
  void Epilog() override { Trace("epilog "); }
  void Execute(const IQxParamsPtr& Params) override {
    Trace("work ");
    if (Work) Work(Params);
  }
  // Returns a copy made under the lock, because the worker may be appending while the test thread
  // reads.
  std::string TraceText() {
    std::scoped_lock lock(FLock);
    return FTrace;
  }
  // Read on the worker without the lock, so assign it only while the worker is idle, before the
  // hand-over. Left empty, the guest only traces "work ".
  std::function<void(const IQxParamsPtr&)> Work;

 private:
  void Trace(const char* s) {
    std::scoped_lock lock(FLock);
    FTrace += s;
  }
  bool FProlog;
  std::mutex FLock;
  std::string FTrace;
};

// Gives the same object back twice: the raw pointer reaches Work and TraceText, the returned
// interface pointer holds the reference. Keep the latter as long as either the raw pointer or a
// worker is in use.
IQxThreadGuestPtr MakeGuest(TTestGuest*& guest, bool prolog = true) {
  guest = New<TTestGuest>(prolog);
  return IQxThreadGuestPtr(static_cast<IQxThreadGuest*>(guest));
}

// Hands work over and waits until the worker has finished it.
void RunOnce(TQxHostThread* t) {
  // No reservation is taken first and the events are empty, so Execute reserves for itself and
  // only the guest's own Execute does any work.
  t->Execute(nullptr, {}, {}, {});
  // Get is refused while the work is pending or running, so the first success proves that it is
  // over. The reservation is returned at once to leave the worker idle.
  ASSERT_TRUE(SpinUntil([&] {
    if (!t->Get()) return false;
    t->Release();
    return true;
  }));
}

// The typed suite runs the same test body once for each lock class, so both must keep the same
// contract.
template <class L>
class ThreadLockTest : public ::testing::Test {};
using LockKinds = ::testing::Types<TQxThreadLock2000, TQxThreadLock98>;
TYPED_TEST_SUITE(ThreadLockTest, LockKinds);

TYPED_TEST(ThreadLockTest, IsReentrantAndExcludesOtherThreads) {
  TQxThreadLock* lock = New<TypeParam>();
  // The owner may enter again at will, so exclusion can only be seen from a second thread. The
  // join makes the plain bool readable here, and a lock that was obtained is given back by the
  // thread that took it.
  auto otherTries = [&] {
    bool got = false;
    std::thread([&] {
      got = lock->TryEnter();
      if (got) lock->Leave();
    }).join();
    return got;
  };
  lock->Enter();
  // TryEnter by the owner adds a level. The count is now two, so the first Leave below must not
  // let the other thread in.
  EXPECT_TRUE(lock->TryEnter());
  EXPECT_FALSE(otherTries());
  lock->Leave();
  EXPECT_FALSE(otherTries()) << "one level is still held";
  lock->Leave();
  EXPECT_TRUE(otherTries());
  lock->Free();
}

class HostThreadTest : public TThreadsTest {};

TEST_F(HostThreadTest, ExactlyOneOfTwoRacingCallersReservesAnIdleWorker) {
  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest);  // outlives the worker
  auto* t = New<TQxHostThread>(keep);
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> ready{0}, winners{0}, done{0};
    auto race = [&] {
      ready.fetch_add(1);
      // Spinning until both threads are here brings the two Get calls as close together as
      // possible.
      while (ready.load() < 2) {
      }
      const bool won = t->Get();
      if (won) winners.fetch_add(1);
      // Counted whether won or lost. If the winner released before the loser had tried, the loser
      // could succeed as well and the round would count 2 winners.
      done.fetch_add(1);
      // The winner keeps its reservation until both have tried.
      while (done.load() < 2) {
      }
      if (won) t->Release();
    };
    std::thread a(race), b(race);
    a.join();
    b.join();
    // Zero would mean that both were turned away, two that both were let in. Both threads are
    // joined by now, so leaving the test here strands nobody.
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
  t->Free();
}

// A reservation taken the moment the worker exists and given back unused (a vetoed start) leaves
// it idle: it stays reservable while its body gets going, however the two threads interleave.
TEST_F(HostThreadTest, ANewWorkerIsReservableAtOnceAndAfterAnUnusedReservation) {
  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest);  // outlives the workers
  for (int round = 0; round < 50; ++round) {
    auto* t = New<TQxHostThread>(keep);
    // Two milliseconds of back-to-back reservations per round make it likely that some fall into
    // the moment when the worker's body starts up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    do {
      ASSERT_TRUE(t->Get()) << "round " << round;
      t->Release();
    } while (std::chrono::steady_clock::now() < until);
    t->Free();
  }
  // No work was handed over in any round, so not even the prolog ran, and without a prolog there
  // is no epilog either.
  EXPECT_EQ(guest->TraceText(), "");
}

TEST_F(HostThreadTest, BusyWhileWorkRunsAndReservableAfterwards) {
  TTestGuest* guest;
  // Manual-reset events, initially unset: once set they stay set, so it does not matter whether
  // the waiter or the setter comes first.
  HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE proceed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  IQxThreadGuestPtr keep = MakeGuest(guest);  // outlives the worker
  auto* t = New<TQxHostThread>(keep);
  guest->Work = [&](const IQxParamsPtr& params) {
    EXPECT_EQ(params->GetCount(), 2);
    EXPECT_EQ(params->GetParam(1)->GetString(), "two");
    SetEvent(started);
    // Holds the worker in the busy state while the test looks at it. The limit of ten seconds
    // keeps a failed test from blocking the worker for good.
    WaitForSingleObject(proceed, 10000);
  };
  // The last argument becomes the parameter list seen by the guest: index 0 holds 1, index 1 holds
  // "two", and the count is 2.
  t->Execute(nullptr, {}, {}, {}, {1, std::string("two")});
  // From here until proceed is set the worker is certain to be inside its work, so the checks
  // below do not depend on timing.
  ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(t->State().Contains(tsExecute));
  EXPECT_FALSE(t->Get());
  // The inner catch checks the text and throws again, because EXPECT_THROW sees the type only if
  // the exception leaves the block.
  EXPECT_THROW(
      {
        try {
          t->Execute(nullptr, {}, {}, {});
        } catch (const EQxThreadBusy& e) {
          EXPECT_EQ(e.Message(), "Execute: Thread busy");
          throw;
        }
      },
      EQxThreadBusy);
  SetEvent(proceed);
  EXPECT_TRUE(SpinUntil([&] {
    if (!t->Get()) return false;
    t->Release();
    return true;
  }));
  // An idle worker has no state flag at all; the execute flag must have gone together with the
  // reservation.
  EXPECT_TRUE(t->State().Empty());
  t->Free();
  // Read after Free, because the epilog belongs to the end of the worker and not to the end of a
  // piece of work.
  EXPECT_EQ(guest->TraceText(), "prolog work epilog ");
  CloseHandle(started);
  CloseHandle(proceed);
}

TEST_F(HostThreadTest, ReservationHeldAcrossExecuteDelaysTheWork) {
  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest);  // outlives the worker
  auto* t = New<TQxHostThread>(keep);
  std::atomic<bool> ran{false};
  guest->Work = [&](const IQxParamsPtr&) { ran = true; };
  // Unlike the wait in RunOnce, this one ends with the reservation still held by this thread.
  ASSERT_TRUE(SpinUntil([&] { return t->Get(); }));
  t->Execute(nullptr, {}, {}, {});  // re-entrant: the caller's reservation suffices
  // Execute has given back its own level, but the outer one remains: the work is accepted and not
  // yet started.
  EXPECT_TRUE(t->State().Contains(tsPrimed));
  EXPECT_FALSE(ran.load()) << "the work waits for every level of the reservation";
  // Gives back the last level, and that is what lets the worker begin.
  t->Release();
  EXPECT_TRUE(SpinUntil([&] { return ran.load(); }));
  t->Free();
}

TEST_F(HostThreadTest, FailedPrologNeverRunsWorkAndRefusesReservations) {
  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest, false);  // outlives the worker
  auto* t = New<TQxHostThread>(keep);
  // The prolog runs on the worker, so Execute returns normally here. Its failure only shows later
  // in the state, hence the wait.
  t->Execute(nullptr, {}, {}, {});
  ASSERT_TRUE(SpinUntil([&] { return t->State().Contains(tsError); }));
  // Compares the whole set: the failed start must leave neither an execute nor a terminated flag
  // behind.
  EXPECT_EQ(t->State(), TQxThreadState{tsError});
  EXPECT_FALSE(t->Get());
  EXPECT_THROW(t->Execute(nullptr, {}, {}, {}), EQxThreadBusy);
  t->Free();
  EXPECT_EQ(guest->TraceText(), "prolog ") << "no work, and no epilog after a failed prolog";
}

TEST_F(HostThreadTest, HostThreadOnMainWorkerAndForeignThreads) {
  TQxHostThread* main = HostThread();
  EXPECT_EQ(HostThread(), main);
  EXPECT_TRUE(main->IsAdopted());
  EXPECT_EQ(main->ThreadID(), GetCurrentThreadId());
  EXPECT_TRUE(OnMainThread());

  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest);  // outlives the worker
  auto* t = New<TQxHostThread>(keep);
  std::atomic<TQxHostThread*> inside{nullptr};
  std::atomic<bool> onMain{true};
  guest->Work = [&](const IQxParamsPtr&) {
    // HostThread answers for the thread that calls it, so the question has to be asked inside the
    // work.
    inside = HostThread();
    onMain = OnMainThread();
  };
  RunOnce(t);
  EXPECT_EQ(inside.load(), t);
  EXPECT_FALSE(onMain.load());
  // Ties the stored ID to the thread behind the handle, which is a different source from the ID
  // itself.
  EXPECT_EQ(t->ThreadID(), GetThreadId(t->Handle()));
  t->Free();

  TQxHostThread* first = nullptr;
  TQxHostThread* second = nullptr;
  DWORD tid = 0;
  // Asks twice on one foreign thread: the first call adopts it, the second must find the same
  // object again. The join orders these writes before the reads below.
  std::thread([&] {
    first = HostThread();
    second = HostThread();
    tid = GetCurrentThreadId();
  }).join();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, main);
  // The thread has ended by now, yet its object can still be read: it stays registered until a
  // later adoption prunes it.
  EXPECT_TRUE(first->IsAdopted());
  EXPECT_EQ(first->ThreadID(), tid);
  EXPECT_FALSE(first->Terminated());
}

TEST_F(HostThreadTest, AdoptionPrunesEndedThreadsOnceTheRegistryHoldsThree) {
  HostThread();  // the main thread stays alive throughout
  for (int i = 0; i < 6; ++i) {
    // Starting from the main thread alone, the count runs 2, 3, 2, 3, 2, 3: an adoption that finds
    // three entries first drops the two ended ones and then adds its own.
    const int before = g_HostThreadList->Count();
    const int alive = g_HostThreadCount.load();
    std::thread([] { HostThread(); }).join();
    const int after = g_HostThreadList->Count();
    if (before < 3) {
      EXPECT_EQ(after, before + 1) << "adoption " << i << ": nothing is pruned below three";
      EXPECT_EQ(g_HostThreadCount.load(), alive + 1);
    } else {
      EXPECT_EQ(after, 2) << "adoption " << i << ": only the main thread and the new one remain";
      // With three entries before, two objects are freed and one is created, so the number alive
      // falls by one.
      EXPECT_EQ(g_HostThreadCount.load(), alive - (before - 1) + 1) << "pruned ones are freed";
    }
  }
}

TEST_F(HostThreadTest, TerminationApcEndsAnIdleBodyWithItsLineAndTheEpilog) {
  qx::test::TLogCapture log;
  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest);  // outlives the worker
  auto* t = New<TQxHostThread>(keep);
  // Needed for the trace below: a worker that never had work runs neither prolog nor epilog.
  RunOnce(t);  // the prolog has run
  // ShutDown is followed by a wait for the state, and the object stays valid for the checks until
  // Free.
  t->ShutDown();
  // The line travels to this thread's viewer window: keep pumping.
  ASSERT_TRUE(PumpUntil([&] { return t->State().Contains(tsTerminated); }));
  EXPECT_EQ(t->State(), (TQxThreadState{tsError, tsTerminated}))
      << "ended by the APC while not told to terminate";
  ASSERT_TRUE(PumpUntil([&] {
    auto m = log.Messages();
    return std::find(m.begin(), m.end(), "Thread terminated by EQxThreadTerminated") != m.end();
  }));
  EXPECT_EQ(guest->TraceText(), "prolog work epilog ");
  EXPECT_FALSE(t->Get());
  t->Free();
}

// An idle worker sleeps until it is woken, with a safety net of a second: an APC, a hand-over and
// the end must each reach it well before that.
TEST_F(HostThreadTest, AnIdleWorkerTakesApcsWorkAndItsEndAtOnce) {
  using Clock = std::chrono::steady_clock;
  // Half of the safety net. A missed wake-up after the sleep of 50 ms would be noticed only some
  // 950 ms later and so fail the limit.
  constexpr auto kPrompt = std::chrono::milliseconds(500);
  TTestGuest* guest;
  IQxThreadGuestPtr keep = MakeGuest(guest);
  auto* t = New<TQxHostThread>(keep);
  RunOnce(t);
  // A lambda that converts to a plain APC routine cannot capture, so the counter is static. It is
  // reset because it outlives a single run of the test.
  static std::atomic<int> apcs{0};
  apcs = 0;
  for (int round = 0; round < 2; ++round) {
    SleepEx(50, FALSE);  // deep in its idle sleep again
    const auto t0 = Clock::now();
    const PAPCFUNC count = [](ULONG_PTR) { apcs.fetch_add(1); };
    t->QueueAPC(count, ULONG_PTR(0));
    // The counter runs on across the rounds: 1 after the first, 2 after the second.
    ASSERT_TRUE(SpinUntil([&] { return apcs.load() == round + 1; }));
    EXPECT_LT(Clock::now() - t0, kPrompt) << "APC " << round;
  }
  SleepEx(50, FALSE);
  std::atomic<bool> ran{false};
  guest->Work = [&](const IQxParamsPtr&) { ran = true; };
  const auto t1 = Clock::now();
  // Must succeed at the first try: running APCs does not leave an idle worker reserved.
  ASSERT_TRUE(t->Get());
  t->Execute(nullptr, {}, {}, {});
  t->Release();
  ASSERT_TRUE(SpinUntil([&] { return ran.load(); }));
  EXPECT_LT(Clock::now() - t1, kPrompt) << "hand-over";
  SleepEx(50, FALSE);
  const auto t2 = Clock::now();
  // Free returns only after the worker's end, so the time measured covers the wake-up and the
  // epilog.
  t->Free();
  EXPECT_LT(Clock::now() - t2, kPrompt) << "end";
  EXPECT_EQ(guest->TraceText(), "prolog work work epilog ");
}

// ---------------------------------------------------------------------------------------------
// The APC handler slot and Wait

class TCountingHandler : public TInterfacedObject, public virtual IQxAPCHandler {
  QX_CLASS(TCountingHandler, TInterfacedObject)
  QX_INTERFACES(TInterfacedObject, IQxAPCHandler)
 public:
  explicit TCountingHandler(bool goOn) : FGoOn(goOn) {}
  // The answer comes back through RunAPCHandler and tells Wait whether to go on (true) or to end
  // (false).
  bool HandleAPC() override {
    Runs.fetch_add(1);
    return FGoOn;
  }
  std::atomic<int> Runs{0};

 private:
  bool FGoOn;
};

TEST_F(HostThreadTest, HandlerSlotHoldsOneHandlerAndComplainsWhenEmpty) {
  TQxHostThread* self = HostThread();
  auto h = NewInterfaced<TCountingHandler, IQxAPCHandler>(false);
  self->SetAPCHandler(h);
  // The refused call leaves the first handler in place, as the next line shows by running it.
  EXPECT_THROW(self->SetAPCHandler(h), EQxThreadUnhandledAPC);
  // False is the handler's own answer. Running it also empties the slot, so the second run below
  // finds nothing.
  EXPECT_FALSE(self->RunAPCHandler());
  try {
    self->RunAPCHandler();
    ADD_FAILURE() << "no handler is pending";
  } catch (const EQxThread& e) {
    // The catch would accept a descendant too; this demands the base class itself.
    EXPECT_EQ(e.ClassType(), EQxThread::StaticClass());
    EXPECT_EQ(e.Message(), "Unexpected APC");
  }
}

// APC routines queued to the main thread from another thread while it waits.
IQxAPCHandler* g_PendingHandler = nullptr;
// Runs on the thread it was queued to, so HostThread is the waiting one. The raw pointer stays
// valid because the test holds a reference.
void SetHandlerApc(ULONG_PTR) { HostThread()->SetAPCHandler(IQxAPCHandlerPtr(g_PendingHandler)); }
void NoHandlerApc(ULONG_PTR) {}
// The exception is thrown inside the alertable wait and has to come out of Wait with its class
// intact.
void RaisingApc(ULONG_PTR) { throw EQxThreadCalleeError(); }

struct TWaitRow {
  const char* Name;
  std::vector<PAPCFUNC> Apcs;     // queued, in order, once the wait runs
  bool HandlerGoesOn;             // what the handler set by SetHandlerApc answers
  const char* Raises;             // class name of the exception leaving Wait, or nullptr
  int HandlerRuns;
};

class WaitApcTest : public TThreadsTest, public ::testing::WithParamInterface<TWaitRow> {};

TEST_P(WaitApcTest, ApcsDecideWhetherTheWaitGoesOn) {
  const TWaitRow& row = GetParam();
  auto handler = NewInterfaced<TCountingHandler, IQxAPCHandler>(row.HandlerGoesOn);
  g_PendingHandler = handler.Get();
  // Fetched here, on the thread that will wait; inside the queuer HostThread would name the
  // queuer.
  TQxHostThread* self = HostThread();
  std::thread queuer([&] {
    // Each APC once the previous one has run, so each interrupts the wait on its own.
    for (PAPCFUNC apc : row.Apcs) {
      SleepEx(20, FALSE);
      self->QueueAPC(apc, ULONG_PTR(0));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::string raised;
  try {
    // Rows that must end early get 20 s, so that ending below 10 s cannot be mistaken for a
    // timeout. HandlerGoesOn has to sit out its whole wait and gets 600 ms, ample for two APCs
    // queued about 20 and 40 ms in.
    Wait(row.Raises || (row.HandlerRuns > 0 && !row.HandlerGoesOn) ? 20000 : 600);
  } catch (const Exception& e) {
    raised = e.ClassName();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  queuer.join();
  SleepEx(0, TRUE);  // APCs the wait left queued
  EXPECT_EQ(raised, row.Raises ? row.Raises : "");
  EXPECT_EQ(dynamic_cast<TCountingHandler*>(handler.Get())->Runs.load(), row.HandlerRuns);
  if (row.Raises || !row.HandlerGoesOn) {
    EXPECT_LT(ms, 10000) << "ended early";
  }
  // The handler must have left the slot however the wait ended, or the next one set would be
  // refused.
  EXPECT_FALSE(self->HasAPCHandler());
  g_PendingHandler = nullptr;
}

// HandlerGoesOn sets its handler twice, which works only because the first run has emptied the
// slot before the second APC arrives.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaitApcTest,
    ::testing::Values(TWaitRow{"HandlerEnds", {&SetHandlerApc}, false, nullptr, 1},
                      TWaitRow{"HandlerGoesOn", {&SetHandlerApc, &SetHandlerApc}, true, nullptr, 2},
                      TWaitRow{"ApcWithoutHandler", {&NoHandlerApc}, true, "EQxThread", 0},
                      TWaitRow{"RaisingApc", {&RaisingApc}, true, "EQxThreadCalleeError", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(HostThreadTest, WaitDispatchesMessagesAndEndsOnAQuitItPostsAgain) {
  int dispatched = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1) ++dispatched;
    m.Result = 0;
  });
  Wait(0);
  PostMessage(wnd, WM_USER + 1, 0, 0);
  Wait(30);
  EXPECT_EQ(dispatched, 1);

  PostMessage(wnd, WM_USER + 1, 0, 0);
  // Windows hands out WM_QUIT only when no posted message is left, so the message posted before it
  // is still dispatched.
  PostQuitMessage(7);
  const auto start = std::chrono::steady_clock::now();
  Wait(20000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(dispatched, 2) << "messages before the quit are dispatched";
  MSG msg;
  // The quit must be back in the queue with its exit code 7. Removing it here keeps it from ending
  // later waits on this thread.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  DeallocateHWnd(wnd);
}

}  // namespace
