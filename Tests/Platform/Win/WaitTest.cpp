// Waits: the timeout table shared by every waitable kind, which object a wait for any takes, the
// atomicity of a wait for all, argument checks, message input and the foreign pump.
#include "Platform/Win/ThreadRecord.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

// A waitable object under test, made signalled or not; Signal() signals it from another thread.
struct Waitable {
  // The tests own these objects through pointers to this base, and the destructors of the mutex
  // and thread kinds must run to release their helper threads.
  virtual ~Waitable() = default;
  virtual HANDLE Get() = 0;
  virtual void Signal() = 0;
  // Undoes what a satisfied wait by the test thread took (a mutex's ownership).
  virtual void AfterAcquired() {}
};

struct EventWaitable : Waitable {
  Handle H;
  EventWaitable(bool manual, bool signalled) : H(CreateEvent(nullptr, manual, signalled, nullptr)) {}
  HANDLE Get() override { return H; }
  void Signal() override { SetEvent(H); }
};

struct SemaphoreWaitable : Waitable {
  Handle H;
  // Signalled means a single unit, so one satisfied wait empties the semaphore again. The maximum
  // of 5 leaves Signal room to add its own.
  explicit SemaphoreWaitable(bool signalled) : H(CreateSemaphore(nullptr, signalled ? 1 : 0, 5, nullptr)) {}
  HANDLE Get() override { return H; }
  void Signal() override { ReleaseSemaphore(H, 1, nullptr); }
};

// Not signalled: owned by a helper thread until Signal().
struct MutexWaitable : Waitable {
  Handle H{CreateMutex(nullptr, FALSE, nullptr)};
  Handle Release{CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  Handle Owned{CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  // Null if the mutex starts out free. Being declared last it is also destroyed first, before the
  // handles that its thread uses.
  std::unique_ptr<TestThread> Owner;
  explicit MutexWaitable(bool signalled) {
    if (signalled) return;
    // The mutex has to belong to another thread: if the test thread owned it, its own wait would
    // succeed at once, because a mutex can be taken repeatedly by its owner.
    Owner = std::make_unique<TestThread>([this] {
      WaitForSingleObject(H, INFINITE);
      SetEvent(Owned);
      WaitForSingleObject(Release, INFINITE);
      ReleaseMutex(H);
      return DWORD{0};
    });
    // Without this wait the constructor could return while the mutex is still free, and the test
    // thread might take it ahead of the helper.
    WaitForSingleObject(Owned, LongMs);
  }
  ~MutexWaitable() override {
    // Has to come before the reset, because a helper that was never signalled still waits for this
    // event without a limit. If Signal has already run, the extra set reaches nobody.
    SetEvent(Release);
    Owner.reset();
  }
  HANDLE Get() override { return H; }
  void Signal() override { SetEvent(Release); }
  // Only the owner may release a mutex, so this must be called on the thread whose wait took it.
  void AfterAcquired() override { ReleaseMutex(H); }
};

struct TimerWaitable : Waitable {
  Handle H;
  TimerWaitable(bool manual, bool signalled) : H(CreateWaitableTimer(nullptr, manual, nullptr)) {
    if (!signalled) return;
    Signal();
    // Let the timer expire before the wait starts.
    Handle probe(CreateWaitableTimer(nullptr, TRUE, nullptr));
    LARGE_INTEGER due;
    due.QuadPart = -200000;  // 20 ms, well after the one above
    SetWaitableTimer(probe, &due, 0, nullptr, nullptr, FALSE);
    // The wait goes to a second timer because a wait on H itself would use up the signal of an
    // auto-reset timer before the test starts.
    WaitForSingleObject(probe, LongMs);
  }
  HANDLE Get() override { return H; }
  void Signal() override {
    LARGE_INTEGER due;
    // 100 ns from now, the shortest relative time.
    due.QuadPart = -1;
    SetWaitableTimer(H, &due, 0, nullptr, nullptr, FALSE);
  }
};

// Not signalled: a thread that ends on Signal().
struct ThreadWaitable : Waitable {
  // Manual reset, so a signal given before the thread reaches its wait is not lost, and the second
  // set in the destructor does no harm.
  Handle Go{CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  std::unique_ptr<TestThread> T;
  explicit ThreadWaitable(bool signalled) {
    if (signalled) SetEvent(Go);
    T = std::make_unique<TestThread>([this] { return WaitForSingleObject(Go, INFINITE); });
    // A thread is signalled by its end and not by Go, so the constructor has to see the thread
    // finish before it can count as signalled.
    if (signalled) WaitForSingleObject(T->Handle(), LongMs);
  }
  ~ThreadWaitable() override {
    // Frees a thread that was never signalled; it waits without a limit and would otherwise not
    // end.
    SetEvent(Go);
    T.reset();
  }
  HANDLE Get() override { return T->Handle(); }
  void Signal() override { SetEvent(Go); }
};

struct Kind {
  const char* Name;
  // Builds a fresh object for each case, so no case sees a signal that an earlier one left or
  // took.
  std::function<std::unique_ptr<Waitable>(bool signalled)> Make;
  bool Consumed;  // a satisfied wait takes the signal
};

// The flag follows from what a wait does to the object: it resets an auto-reset event or timer,
// takes the semaphore's unit or becomes the mutex's owner, while manual-reset objects and ended
// threads stay signalled.
const Kind g_Kinds[] = {
    {"AutoEvent", [](bool s) { return std::make_unique<EventWaitable>(false, s); }, true},
    {"ManualEvent", [](bool s) { return std::make_unique<EventWaitable>(true, s); }, false},
    {"Semaphore", [](bool s) { return std::make_unique<SemaphoreWaitable>(s); }, true},
    {"Mutex", [](bool s) { return std::make_unique<MutexWaitable>(s); }, true},
    {"SyncTimer", [](bool s) { return std::make_unique<TimerWaitable>(false, s); }, true},
    {"ManualTimer", [](bool s) { return std::make_unique<TimerWaitable>(true, s); }, false},
    {"Thread", [](bool s) { return std::make_unique<ThreadWaitable>(s); }, false},
};

// Before means signalled when it is made, During from a second thread once the wait should have
// started, Never not until the wait is over.
enum class When { Before, During, Never };

struct TimeoutRow {
  DWORD TimeoutMs;
  When Signalled;
  DWORD Expected;
};

// INFINITE is not paired with Never, since that wait would not return, and zero is not paired with
// During, whose result would depend on which thread is faster.
const TimeoutRow g_Rows[] = {
    {0, When::Before, WAIT_OBJECT_0},        {0, When::Never, WAIT_TIMEOUT},
    {LongMs, When::Before, WAIT_OBJECT_0},   {LongMs, When::During, WAIT_OBJECT_0},
    {60, When::Never, WAIT_TIMEOUT},         {INFINITE, When::Before, WAIT_OBJECT_0},
    {INFINITE, When::During, WAIT_OBJECT_0},
};

struct TimeoutCase {
  // Points into g_Kinds, which lives as long as the program, so cases can be copied freely.
  const Kind* K;
  TimeoutRow Row;
};

// The test framework needs unique names made of letters, digits and underscores, such as
// AutoEvent_Zero_Before. LongMs and 60 both read Finite, but only 60 goes with Never, so no two
// names of a kind collide.
std::string CaseName(const ::testing::TestParamInfo<TimeoutCase>& info) {
  const TimeoutRow& r = info.param.Row;
  const char* when = r.Signalled == When::Before ? "Before" : r.Signalled == When::During ? "During" : "Never";
  const std::string t = r.TimeoutMs == INFINITE ? "Infinite" : r.TimeoutMs == 0 ? "Zero" : "Finite";
  return std::string(info.param.K->Name) + "_" + t + "_" + when;
}

// Crosses 7 kinds with 7 rows into 49 cases.
std::vector<TimeoutCase> AllCases() {
  std::vector<TimeoutCase> v;
  for (const Kind& k : g_Kinds)
    for (const TimeoutRow& r : g_Rows) v.push_back({&k, r});
  return v;
}

class WaitTimeoutTest : public WinTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(WaitTimeoutTest, ResultAndSideEffect) {
  const TimeoutCase& c = GetParam();
  auto w = c.K->Make(c.Row.Signalled == When::Before);
  // Declared after `w`, so on an early exit it is destroyed first and its thread cannot signal an
  // object that is gone.
  std::unique_ptr<TestThread> signaller;
  if (c.Row.Signalled == When::During)
    signaller = std::make_unique<TestThread>([&] {
      Sleep(30);  // let the wait start; the result is the same if it has not
      w->Signal();
      return DWORD{0};
    });
  const auto start = std::chrono::steady_clock::now();
  const DWORD r = WaitForSingleObject(w->Get(), c.Row.TimeoutMs);
  EXPECT_EQ(r, c.Row.Expected);
  // Ends the signalling thread before the object is probed, so no signal can still be on its way.
  signaller.reset();
  if (c.Row.Expected == WAIT_TIMEOUT) {
    // Allows 1 ms for rounding to whole milliseconds.
    EXPECT_GE(ElapsedMs(start), static_cast<std::int64_t>(c.Row.TimeoutMs) - 1);
    return;
  }
  // Whether the wait took the signal, seen from another thread.
  DWORD again = 0;
  { TestThread probe([&] { again = WaitForSingleObject(w->Get(), 0); return DWORD{0}; }); }
  // The test thread could not tell for a mutex: as its owner it would get in again. The probe
  // thread is shut out and sees the timeout.
  EXPECT_EQ(again, c.K->Consumed ? WAIT_TIMEOUT : WAIT_OBJECT_0);
  // Only after the probe, which would otherwise find the mutex free and take it.
  w->AfterAcquired();
}

INSTANTIATE_TEST_SUITE_P(AllKinds, WaitTimeoutTest, ::testing::ValuesIn(AllCases()), CaseName);

class WaitTest : public WinTest {};

TEST_F(WaitTest, AnyTakesTheLowestSignalledIndexOnly) {
  Handle a(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  Handle c(CreateSemaphore(nullptr, 2, 2, nullptr));
  HANDLE hs[] = {a, b, c};
  // `a` is clear, so index 1 is the lowest signalled one. The wait resets `b` and leaves both
  // units of `c`, which the next wait can then reach.
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(c, 1, &previous));
  EXPECT_EQ(previous, 1);  // only the second wait took a unit
  // The release brought the count from 1 back to 2, enough for exactly two more waits before the
  // timeout.
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, AllTakesNothingUntilEverythingIsSignalled) {
  Handle ev(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  Handle sem(CreateSemaphore(nullptr, 0, 1, nullptr));
  HANDLE hs[] = {ev, sem};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 20), WAIT_TIMEOUT);
  // The event is still set: the wait took nothing while the semaphore was empty.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  SetEvent(ev);
  TestThread t([&] { Sleep(20); ReleaseSemaphore(sem, 1, nullptr); return DWORD{0}; });
  // The event has been set since before the wait, so it is the release after about 20 ms that
  // completes the set; both signals are then taken in one step, as the next two checks show.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, LongMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
}

// Two semaphores released together, one unit at a time; "all" waiters must take both units of a
// release or neither, while "any" waiters take single units. A torn wait-all would leave the counts
// unequal at the end.
TEST_F(WaitTest, WaitAllIsAtomicUnderContention) {
  Handle s1(CreateSemaphore(nullptr, 0, 1 << 20, nullptr));
  Handle s2(CreateSemaphore(nullptr, 0, 1 << 20, nullptr));
  Handle stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  constexpr int Rounds = 2000;
  std::atomic<int> pairs{0};
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int i = 0; i < 3; ++i)
    threads.push_back(std::make_unique<TestThread>([&] {
      HANDLE both[] = {s1, s2};
      HANDLE withStop[] = {stop, s1, s2};
      for (;;) {
        // The short limit brings each waiter back regularly to look at `stop`, which is not part
        // of the wait for both.
        if (WaitForMultipleObjects(2, both, TRUE, 5) == WAIT_OBJECT_0) {
          ++pairs;
          continue;
        }
        if (WaitForMultipleObjects(1, withStop, FALSE, 0) == WAIT_OBJECT_0) return DWORD{0};
      }
    }));
  // A thread that competes for single units of the first semaphore and gives them back.
  threads.push_back(std::make_unique<TestThread>([&] {
    HANDLE hs[] = {stop, s1};
    for (;;) {
      // `stop` stands first because the lowest signalled index wins; with s1 in front, a free unit
      // could keep the thread from noticing the end.
      const DWORD r = WaitForMultipleObjects(2, hs, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) return DWORD{0};
      // Giving the unit back keeps the total intact, so this thread disturbs the waiters without
      // changing the final counts.
      ReleaseSemaphore(s1, 1, nullptr);
    }
  }));
  // And one that does the same on the second without the lock, wherever it finds a unit free.
  threads.push_back(std::make_unique<TestThread>([&] {
    // Zero timeouts make this a busy poll, which takes units without ever blocking.
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0)
      if (WaitForSingleObject(s2, 0) == WAIT_OBJECT_0) ReleaseSemaphore(s2, 1, nullptr);
    return DWORD{0};
  }));
  for (int i = 0; i < Rounds; ++i) {
    // The units of a round arrive one after the other, so waiters keep meeting the state in which
    // the first semaphore has a unit and the second has none.
    ReleaseSemaphore(s1, 1, nullptr);
    ReleaseSemaphore(s2, 1, nullptr);
  }
  // `stop` is held back until every pair has been taken. The time limit turns a lost unit into a
  // failed count below instead of an endless loop.
  const auto start = std::chrono::steady_clock::now();
  while (pairs.load() < Rounds && ElapsedMs(start) < LongMs) Sleep(1);
  SetEvent(stop);
  // The helpers have to be finished before the counts are read, since one of them may still hold a
  // borrowed unit.
  threads.clear();
  EXPECT_EQ(pairs.load(), Rounds);
  // 2000 units went into each semaphore and 2000 pairs came out, so both must be empty; a wait
  // that took only one of the two would leave a unit behind.
  EXPECT_EQ(WaitForSingleObject(s1, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s2, 0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, ArgumentChecks) {
  Handle ev(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  HANDLE dup;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // Takes over the duplicate so that it is closed even if a later check leaves the test.
  Handle dupOwner(dup);
  // One signalled event repeated 65 times: a wait for any allows duplicates, so these rows test
  // the number of handles alone.
  std::vector<HANDLE> many(65, ev.Get());
  HANDLE same[] = {ev, dup};
  struct Row {
    const char* What;
    std::function<DWORD()> Call;
    DWORD Result;
    DWORD Error;
  };
  // A plain wait takes up to 64 handles and a message wait 63, because the input uses one place
  // itself. The object listed twice is recognised through two different handle values, and only a
  // wait for all refuses it.
  const Row rows[] = {
      {"no handles", [&] { return WaitForMultipleObjects(0, many.data(), FALSE, 0); }, WAIT_FAILED, ERROR_INVALID_PARAMETER},
      {"65 handles", [&] { return WaitForMultipleObjects(65, many.data(), FALSE, 0); }, WAIT_FAILED, ERROR_INVALID_PARAMETER},
      {"64 handles", [&] { return WaitForMultipleObjects(64, many.data(), FALSE, 0); }, WAIT_OBJECT_0, 0},
      {"64 for a message wait", [&] { return MsgWaitForMultipleObjectsEx(64, many.data(), 0, 0, 0); }, WAIT_FAILED, ERROR_INVALID_PARAMETER},
      {"63 for a message wait", [&] { return MsgWaitForMultipleObjectsEx(63, many.data(), 0, 0, 0); }, WAIT_OBJECT_0, 0},
      {"same object twice, all", [&] { return WaitForMultipleObjects(2, same, TRUE, 0); }, WAIT_FAILED, ERROR_INVALID_PARAMETER},
      {"same object twice, any", [&] { return WaitForMultipleObjects(2, same, FALSE, 0); }, WAIT_OBJECT_0, 0},
      {"process pseudo-handle", [&] { return WaitForSingleObject(GetCurrentProcess(), 0); }, WAIT_FAILED, ERROR_INVALID_HANDLE},
      {"own thread", [&] { return WaitForSingleObject(GetCurrentThread(), 0); }, WAIT_TIMEOUT, 0},
  };
  for (const Row& r : rows) {
    // Starting from 0 lets the rows with error 0 show that a wait that succeeds or times out
    // leaves the last error as it was.
    SetLastError(0);
    EXPECT_EQ(r.Call(), r.Result) << r.What;
    EXPECT_EQ(GetLastError(), r.Error) << r.What;
  }
}

TEST_F(WaitTest, HandleClosedDuringTheWaitKeepsTheObject) {
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // A second handle to the same event: once the first is closed, it is the only way left to signal
  // the object.
  HANDLE copy;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  Handle started(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD result = 0;
  TestThread t([&] {
    SetEvent(started);
    result = WaitForSingleObject(ev, LongMs);
    return DWORD{0};
  });
  WaitForSingleObject(started, LongMs);
  // `started` only says that the thread is about to wait; the pause gives it time to be inside the
  // wait when its handle is closed.
  Sleep(20);
  CloseHandle(ev);
  SetEvent(copy);
  // Waits for the thread's end before `result` is read, as the thread writes it without any lock.
  WaitForSingleObject(t.Handle(), LongMs);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST_F(WaitTest, MessageWaitReportsPostedInputAfterHandles) {
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  MSG m;
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
  // Taken here because the poster needs the id of this thread, whose queue has to exist before a
  // message can be posted to it.
  const DWORD self = GetCurrentThreadId();
  TestThread poster([&] { Sleep(20); PostThreadMessage(self, WM_USER + 1, 0, 0); return DWORD{0}; });
  HANDLE hs[] = {ev};
  // Input is reported as the index just past the handles, which is 1 with one handle.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, hs, LongMs, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 1);
  SetEvent(ev);
  // The message is still queued, as a wait does not remove it. With MWMO_INPUTAVAILABLE it counts
  // although it was reported before, yet the signalled handle comes first.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, hs, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
}

TEST_F(WaitTest, ForeignPumpRunsWhileTheThreadWaits) {
  std::atomic<int> pumps{0};
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  // The counter travels through the context pointer, since a lambda that captures could not
  // convert to a plain function pointer.
  qx::internal::SetForeignPump([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &pumps, 5);
  EXPECT_EQ(WaitForSingleObject(ev, 100), WAIT_TIMEOUT);
  // Removes the pump while the counter is still alive, because the pump holds the address of this
  // local variable.
  qx::internal::SetForeignPump(nullptr, nullptr, 0);
  EXPECT_GE(pumps.load(), 5);
  const int after = pumps.load();
  // A further wait, with the pump removed, must leave the count where it was.
  EXPECT_EQ(WaitForSingleObject(ev, 30), WAIT_TIMEOUT);
  EXPECT_EQ(pumps.load(), after);
}

}  // namespace
