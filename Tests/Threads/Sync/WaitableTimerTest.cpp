// The waitable timer: due times in each form, periods, and OnTimer delivered on the arming thread
// inside the library's waits only, only when assigned at arming, and never after the timer is gone.
#include "Tests/Threads/Sync/SyncTestSupport.h"

#include "Platform/DateUtils.h"

using namespace qx;
using namespace qx::win;

using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class WaitableTimer : public SyncTest {};

constexpr std::int64_t Ms100ns = 10000;  // 100-ns units per millisecond

std::int64_t UtcNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<std::int64_t>(qx::internal::FileTimeToU64(ft));
}

bool Signalled(TQxWinSync* s, DWORD ms) {
  try {
    return s->Wait(ms) == s;
  } catch (const EQxThreadTimeout&) {
    return false;
  }
}

// Each row arms a timer and expects it signalled no earlier than MinMs and within a generous
// bound, or not within NotWithinMs.
TEST_F(WaitableTimer, DueTimesInEveryForm) {
  struct Row {
    const char* Name;
    std::function<void(TQxWaitableTimer*)> Arm;
    int MinMs;
    bool Fires;
  };
  const Row rows[] = {
      {"relative", [](TQxWaitableTimer* t) { t->SetTimer(-100 * Ms100ns, 0); }, 95, true},
      {"absolute", [](TQxWaitableTimer* t) { t->SetTimer(UtcNow() + 100 * Ms100ns, 0); }, 95, true},
      {"absolute past", [](TQxWaitableTimer* t) { t->SetTimer(UtcNow() - 3600000 * Ms100ns, 0); }, 0, true},
      {"date-time", [](TQxWaitableTimer* t) { t->SetTimer(Now() + 150.0 / MSecsPerDay, 0); }, 140, true},
      {"date-time past", [](TQxWaitableTimer* t) { t->SetTimer(Now() - 1.0, 0); }, 0, true},
      {"date-time before 1601", [](TQxWaitableTimer* t) { t->SetTimer(TDateTime(-200000.0), 0); }, 0, true},
      {"date-time tomorrow", [](TQxWaitableTimer* t) { t->SetTimer(Now() + 1.0, 0); }, 0, false},
      // The std::chrono forms of the same.
      {"chrono relative", [](TQxWaitableTimer* t) { t->SetTimer(100ms); }, 95, true},
      {"chrono relative, sub-millisecond", [](TQxWaitableTimer* t) { t->SetTimer(100000us); }, 95, true},
      {"chrono zero", [](TQxWaitableTimer* t) { t->SetTimer(0ms); }, 0, true},
      {"chrono negative", [](TQxWaitableTimer* t) { t->SetTimer(-5s); }, 0, true},
      {"chrono absolute", [](TQxWaitableTimer* t) { t->SetTimer(std::chrono::system_clock::now() + 100ms); }, 95, true},
      {"chrono absolute past", [](TQxWaitableTimer* t) { t->SetTimer(std::chrono::system_clock::now() - 1h); }, 0, true},
      {"chrono absolute tomorrow", [](TQxWaitableTimer* t) { t->SetTimer(std::chrono::system_clock::now() + 24h); }, 0, false},
  };
  for (const Row& r : rows) {
    auto t = Make<TQxWaitableTimer>();
    const auto t0 = std::chrono::steady_clock::now();
    r.Arm(t.get());
    if (r.Fires) {
      EXPECT_TRUE(Signalled(t.get(), LongMs)) << r.Name;
      EXPECT_GE(ElapsedMs(t0), r.MinMs) << r.Name;
    } else {
      EXPECT_FALSE(Signalled(t.get(), 300)) << r.Name;
    }
  }
}

TEST_F(WaitableTimer, ManualResetStaysSignalledSynchronisationReleasesOneWait) {
  for (TQxTimerType type : {ttManualReset, ttSynchronisation}) {
    auto t = Make<TQxWaitableTimer>();
    t->SetTimerType(type);
    t->SetTimer(-10 * Ms100ns, 0);
    EXPECT_TRUE(Signalled(t.get(), LongMs));
    EXPECT_EQ(Signalled(t.get(), 0), type == ttManualReset);
    t->SetTimer(-std::int64_t{LongMs} * Ms100ns, 0);  // arming again resets the signal
    EXPECT_FALSE(Signalled(t.get(), 0));
    t->CancelTimer();
  }
}

// A periodic timer raises OnTimer on the arming thread, inside a wait on something else, which
// goes on waiting.
TEST_F(WaitableTimer, PeriodicOnTimerRunsInsideTheArmingThreadsWaits) {
  auto t = Make<TQxWaitableTimer>();
  auto done = Make<TQxEvent>();
  TRecorder rec;
  rec.Act = [&](TObject* sender) {
    EXPECT_EQ(sender, t.get());
    if (rec.Calls == 3) done->SetEvent();
  };
  t->SetOnTimer(rec.Notify());
  t->SetTimer(-20 * Ms100ns, 20);
  EXPECT_EQ(done->Wait(LongMs), done.get());
  EXPECT_EQ(rec.Thread, GetCurrentThreadId());
  t->CancelTimer();
  EXPECT_EQ(rec.Calls, 3);
}

// An expiry while the thread runs without a library wait waits for the next one; a timer armed
// without OnTimer never raises it, even when a handler is assigned before it expires; one whose
// handler is taken away after arming does not end the wait it interrupts.
TEST_F(WaitableTimer, OnTimerOnlyInsideLibraryWaitsAndOnlyWhenAssignedAtArming) {
  auto ev = Make<TQxEvent>();
  TRecorder rec;
  auto t = Make<TQxWaitableTimer>();
  t->SetOnTimer(rec.Notify());
  t->SetTimer(-10 * Ms100ns, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // not a wait of any kind
  SleepEx(0, FALSE);
  EXPECT_EQ(rec.Calls, 0);
  EXPECT_FALSE(Signalled(ev.get(), 50));
  EXPECT_EQ(rec.Calls, 1);

  // Expired inside an alertable wait that is not the library's: delivered at the next one.
  t->SetTimer(-10 * Ms100ns, 0);
  SleepEx(200, TRUE);
  EXPECT_EQ(rec.Calls, 1);
  EXPECT_FALSE(Signalled(ev.get(), 0));
  EXPECT_EQ(rec.Calls, 2);

  auto late = Make<TQxWaitableTimer>();
  late->SetTimer(-10 * Ms100ns, 0);
  late->SetOnTimer(rec.Notify());
  EXPECT_TRUE(Signalled(late.get(), LongMs));
  EXPECT_FALSE(Signalled(ev.get(), 100));
  EXPECT_EQ(rec.Calls, 2);

  t->SetTimer(-10 * Ms100ns, 0);
  t->SetOnTimer({});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(Signalled(ev.get(), 200)) << "the wait ran its whole time";
  EXPECT_GE(ElapsedMs(t0), 199);
  EXPECT_EQ(rec.Calls, 2);
}

// Two timers expiring before the thread waits both reach their handlers in the one wait.
TEST_F(WaitableTimer, ExpiriesOfSeveralTimersInOneWait) {
  auto a = Make<TQxWaitableTimer>();
  auto b = Make<TQxWaitableTimer>();
  TRecorder ra, rb;
  a->SetOnTimer(ra.Notify());
  b->SetOnTimer(rb.Notify());
  a->SetTimer(-5 * Ms100ns, 0);
  b->SetTimer(-5 * Ms100ns, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto ev = Make<TQxEvent>();
  EXPECT_FALSE(Signalled(ev.get(), 50));
  EXPECT_EQ(ra.Calls, 1);
  EXPECT_EQ(rb.Calls, 1);
}

// A timer freed with an expiry queued or noted is never called again.
TEST_F(WaitableTimer, FreedTimerDropsItsPendingExpiry) {
  TRecorder rec;
  auto ev = Make<TQxEvent>();
  for (bool noted : {false, true}) {
    auto* t = New<TQxWaitableTimer>(nullptr);
    t->SetOnTimer(rec.Notify());
    t->SetTimer(-5 * Ms100ns, noted ? 0 : 5);
    if (noted)
      SleepEx(100, TRUE);  // the routine runs and notes the expiry
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the APC stays queued
    t->Free();
    EXPECT_FALSE(Signalled(ev.get(), 50));
    EXPECT_EQ(rec.Calls, 0) << noted;
  }
}

// OnTimer belongs to the thread that armed the timer, whichever thread waits on it.
TEST_F(WaitableTimer, OnTimerRunsOnTheArmingThread) {
  CheckHandles = false;
  auto t = Make<TQxWaitableTimer>();
  auto done = Make<TQxEvent>();
  TRecorder rec;
  rec.Act = [&](TObject*) { done->SetEvent(); };
  t->SetOnTimer(rec.Notify());
  DWORD armer = 0;
  Thread([&] {
    armer = GetCurrentThreadId();
    t->SetTimer(-10 * Ms100ns, 0);
    EXPECT_EQ(done->Wait(LongMs), done.get());
  });
  EXPECT_EQ(rec.Thread, armer);
  EXPECT_EQ(rec.Calls, 1);
}

}  // namespace
