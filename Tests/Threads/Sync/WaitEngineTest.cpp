// The wait engine: each row of its result table, the hooks around a wait, waits for all, the
// limits of the OS, and the first use of a component from many threads at once.
#include "Tests/Threads/Sync/SyncTestSupport.h"

#include <latch>
#include <set>
#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class WaitEngine : public SyncTest {};

Owned<TQxEvent> MakeEvent(TQxEventType type, TQxSyncState state) {
  auto e = Make<TQxEvent>();
  e->SetEventType(type);
  e->SetInitialState(state);
  return e;
}

TEST_F(WaitEngine, SuccessReturnsTheLowestSignalledMember) {
  auto a = MakeEvent(etManual, ssReset);
  auto b = MakeEvent(etManual, ssSignaled);
  auto c = MakeEvent(etManual, ssSignaled);
  EXPECT_EQ(a->WaitAny({b.get(), c.get()}, 0), b.get());
  EXPECT_EQ(c->Wait(0), c.get());
  EXPECT_EQ(c->WaitAny({}, 0), c.get());
  EXPECT_EQ(c->WaitAll({}, 0), c.get());
  a->SetEvent();
  EXPECT_EQ(a->WaitAny({b.get(), c.get()}, 0), a.get());
}

TEST_F(WaitEngine, TimeoutRaisesAfterTheTimeAndSkipsOnAfterWait) {
  auto e = MakeEvent(etAuto, ssReset);
  TRecorder before, after;
  e->SetOnBeforeWait(before.Event());
  e->SetOnAfterWait(after.Event());
  EXPECT_EQ(Raised([&] { e->Wait(0); }), "EQxThreadTimeout: Wait timeout");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Raised([&] { e->Wait(100); }), "EQxThreadTimeout: Wait timeout");
  EXPECT_GE(ElapsedMs(t0), 99);
  // A wait for all polls in zero-length slices until the clock passes the deadline.
  EXPECT_EQ(Raised([&] { e->WaitAll({}, 0); }), "EQxThreadTimeout: Wait timeout");
  EXPECT_EQ(before.Calls, 3);
  EXPECT_EQ(after.Calls, 0);
}

// Only this component's hooks run, once per wait, on the waiting thread.
TEST_F(WaitEngine, OnBeforeAndOnAfterWaitOfThisComponentOnly) {
  auto a = MakeEvent(etManual, ssReset);
  auto b = MakeEvent(etManual, ssSignaled);
  TRecorder rec, other;
  a->SetOnBeforeWait(rec.Event());
  a->SetOnAfterWait(rec.Event());
  b->SetOnBeforeWait(other.Event());
  b->SetOnAfterWait(other.Event());
  EXPECT_EQ(a->WaitAny({b.get()}, LongMs), b.get());
  EXPECT_EQ(rec.Calls, 2);
  EXPECT_EQ(rec.Thread, GetCurrentThreadId());
  EXPECT_EQ(other.Calls, 0);
}

// A posted message is dispatched on the waiting thread, and the wait goes on with the time left:
// a handler that takes most of the timeout does not earn the waiter a fresh one.
TEST_F(WaitEngine, InputIsDispatchedAndTheWaitKeepsItsDeadline) {
  auto e = MakeEvent(etAuto, ssReset);
  std::vector<UINT> seen;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    seen.push_back(m.Msg);
    if (m.Msg == WM_USER + 2) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  PostMessage(wnd, WM_USER + 1, 0, 0);
  PostMessage(wnd, WM_USER + 2, 0, 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Raised([&] { e->Wait(600); }), "EQxThreadTimeout: Wait timeout");
  const auto took = ElapsedMs(t0);
  DeallocateHWnd(wnd);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_GE(took, 599);
  EXPECT_LT(took, 1000) << "the timeout started again after the message";
}

// WM_QUIT ends the wait with nil and is put back with its exit code, in both modes.
TEST_F(WaitEngine, QuitEndsTheWaitAndIsPostedAgain) {
  for (bool all : {false, true}) {
    auto e = MakeEvent(etAuto, ssReset);
    TRecorder after;
    e->SetOnAfterWait(after.Event());
    PostQuitMessage(42 + all);
    EXPECT_EQ(e->Wait(LongMs, {}, all), nullptr);
    EXPECT_EQ(after.Calls, 1);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, WPARAM(42 + all));
  }
}

// An APC handler that the thread's next library wait runs: true goes on, false ends it with nil.
class TAnswer : public TInterfacedObject, public virtual IQxAPCHandler {
  QX_CLASS(TAnswer, TInterfacedObject)
 public:
  explicit TAnswer(bool goOn, TQxEvent* signalAfter) : FGoOn(goOn), FSignal(signalAfter) {}
  bool HandleAPC() override {
    Thread = GetCurrentThreadId();
    if (FSignal) FSignal->SetEvent();
    return FGoOn;
  }
  DWORD Thread = 0;

 private:
  bool FGoOn;
  TQxEvent* FSignal;
};

TAnswer* g_Pending = nullptr;
void RegisterPending(ULONG_PTR) { HostThread()->SetAPCHandler(IQxAPCHandlerPtr(g_Pending)); }
void DoNothing(ULONG_PTR) {}

TEST_F(WaitEngine, ApcHandlerDecidesWhetherTheWaitGoesOn) {
  for (bool goOn : {true, false}) {
    auto e = MakeEvent(etAuto, ssReset);
    IQxAPCHandlerPtr keep = NewInterfaced<TAnswer, IQxAPCHandler>(goOn, e.get());
    g_Pending = dynamic_cast<TAnswer*>(keep.Get());
    QueueUserAPC(RegisterPending, GetCurrentThread(), 0);
    // Going on, the handler's SetEvent satisfies the same wait; stopping, the wait returns nil.
    EXPECT_EQ(e->Wait(LongMs), goOn ? e.get() : nullptr) << goOn;
    EXPECT_EQ(g_Pending->Thread, GetCurrentThreadId());
  }
  // An APC with no handler behind it.
  auto e = MakeEvent(etAuto, ssReset);
  QueueUserAPC(DoNothing, GetCurrentThread(), 0);
  EXPECT_EQ(Raised([&] { e->Wait(LongMs); }), "EQxThread: Unexpected APC");
}

// The OS gave the abandoned mutex to the waiter; the engine gives it back before raising, so the
// exception leaves nothing held (another thread takes the mutex at once).
TEST_F(WaitEngine, AbandonedMutexRaisesAndLeavesNothingHeld) {
  CheckHandles = false;
  auto m = Make<TQxMutex>();
  auto s = Make<TQxSemaphore>();
  s->SetMaxCount(2);
  for (bool all : {false, true}) {
    Thread([&] { ASSERT_TRUE(m->Acquire(LongMs)); });  // ends owning it
    EXPECT_EQ(Raised([&] { m->Wait(LongMs, {s.get()}, all); }), "EQxThread: Mutex abandoned") << all;
    bool taken = false;
    Thread([&] {
      taken = m->Acquire(0);
      if (taken) m->Release();
    });
    EXPECT_TRUE(taken) << all;
  }
  // The wait for all took a slot of the semaphore too, and gave it back.
  EXPECT_EQ(s->WaitAll({}, 0), s.get());
  EXPECT_EQ(s->Wait(0), s.get());
  s->Release(2);
}

// A wait for all takes every member at once and runs the success hook of each.
TEST_F(WaitEngine, WaitAllReleasesEveryMember) {
  auto first = Make<TQxSemaphore>();
  first->SetMaxCount(3);
  auto m = Make<TQxMutex>();
  auto ev = MakeEvent(etAuto, ssReset);
  auto manual = MakeEvent(etManual, ssSignaled);
  TQxWinSync* others[] = {m.get(), ev.get(), manual.get()};
  EXPECT_EQ(Raised([&] { first->WaitAll(others, 50); }), "EQxThreadTimeout: Wait timeout");
  EXPECT_EQ(first->Count(), 3u) << "a failed wait for all takes nothing";
  ev->SetEvent();
  EXPECT_EQ(first->WaitAll(others, LongMs), first.get());
  EXPECT_EQ(first->Count(), 2u);
  EXPECT_EQ(Raised([&] { ev->Wait(0); }), "EQxThreadTimeout: Wait timeout") << "auto-reset taken";
  m->Release();  // owned by this thread
  EXPECT_EQ(OsError([&] { m->Release(); }), ERROR_NOT_OWNER);
}

// A wait for all is woken by a member set from another thread while it waits in slices.
TEST_F(WaitEngine, WaitAllWakesWhenTheLastMemberIsSet) {
  CheckHandles = false;
  auto a = MakeEvent(etManual, ssSignaled);
  auto b = MakeEvent(etAuto, ssReset);
  Thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b->SetEvent();
  });
  EXPECT_EQ(a->WaitAll({b.get()}, LongMs), a.get());
}

// 63 handles wait for any, 64 for all; one more fails in the OS with its error.
TEST_F(WaitEngine, WaitSetsBeyondTheOsLimitRaiseTheOsError) {
  std::vector<Owned<TQxEvent>> events;
  std::vector<TQxWinSync*> members;
  for (int i = 0; i < 64; ++i) {
    events.push_back(MakeEvent(etManual, ssSignaled));
    members.push_back(events.back().get());
  }
  auto self = MakeEvent(etManual, ssSignaled);
  const TQxWinSyncArray all(members);
  EXPECT_EQ(self->WaitAny(all.first(62), 0), self.get());
  EXPECT_EQ(self->WaitAll(all.first(63), 0), self.get());
  EXPECT_EQ(OsError([&] { self->WaitAny(all.first(63), 0); }), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OsError([&] { self->WaitAll(all, 0); }), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Raised([&] { self->WaitAny({nullptr}, 0); }), "EArgumentException: Wait: every object of the wait set must be assigned");
}

// An exception of OnAfterWait after a successful wait gives back what the wait took.
TEST_F(WaitEngine, RaisingAfterWaitGivesBackWhatTheWaitTook) {
  auto s = Make<TQxSemaphore>();
  TRecorder rec;
  rec.Act = [](TObject*) { throw Exception("after"); };
  s->SetOnAfterWait(rec.Event());
  EXPECT_EQ(Raised([&] { s->Acquire(0); }), "Exception: after");
  EXPECT_EQ(s->Count(), 1u);
  s->SetOnAfterWait({});
  EXPECT_TRUE(s->Acquire(0));
}

// First use from many threads at once makes one OS object.
TEST_F(WaitEngine, ConcurrentFirstUseMakesOneObject) {
  CheckHandles = false;
  for (int round = 0; round < 20; ++round) {
    auto s = Make<TQxSemaphore>();
    const std::size_t before = qx::internal::OpenHandleCount();
    constexpr int N = 8;
    std::latch go(N);
    std::vector<HANDLE> seen(N);
    {
      std::vector<std::unique_ptr<Thread>> threads;
      for (int i = 0; i < N; ++i)
        threads.push_back(std::make_unique<Thread>([&, i] {
          go.arrive_and_wait();
          seen[i] = s->GetHandle();
        }));
    }
    EXPECT_EQ(std::set<HANDLE>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(qx::internal::OpenHandleCount(), before + 1);
  }
}

TEST_F(WaitEngine, CloseHandleLetsTheNextUseMakeAFreshObject) {
  auto e = MakeEvent(etManual, ssReset);
  e->SetEvent();
  EXPECT_TRUE(e->HandleAllocated());
  e->CloseHandle();
  EXPECT_FALSE(e->HandleAllocated());
  e->CloseHandle();  // nothing to close
  e->SetEventType(etAuto);
  e->SetInitialState(ssSignaled);
  EXPECT_EQ(e->Wait(0), e.get());
  EXPECT_EQ(Raised([&] { e->Wait(0); }), "EQxThreadTimeout: Wait timeout");
}

}  // namespace
