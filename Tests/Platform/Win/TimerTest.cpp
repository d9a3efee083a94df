// Waitable timers: due times, periods, reset modes, completion routines on the setting thread, and
// what Set and Cancel do to the signal.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <time.h>

#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

// Arms waitable timers with due times of a few milliseconds and observes them through waits on
// their handles. RelativeMs and UtcNow supply due times in 100 ns units, negative ones counted
// from the call and positive ones as points in UTC. Tests of completion routines pass OnTimer,
// which records its calls in a list of the thread it runs on, and a queued routine gets its chance
// only when that thread makes an alertable wait. The tests that read the list clear it first,
// since it outlives a single test.
class TimerTest : public WinTest {};

LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER v;
  // The minus sign marks the time as relative: 60 ms become -600000 units of 100 ns.
  v.QuadPart = -ms * 10000;
  return v;
}

ULONGLONG UtcNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Adds the distance from 1601 to the Unix epoch, so the result is on the same scale as an
  // absolute due time and as the time handed to OnTimer.
  return 116444736000000000ULL + static_cast<ULONGLONG>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

TEST_F(TimerTest, RelativeAndAbsoluteDueTimes) {
  Handle t(CreateWaitableTimer(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // starts inactive
  LARGE_INTEGER due = RelativeMs(60);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
  EXPECT_GE(ElapsedMs(start), 59);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // manual reset: stays signalled

  // An absolute due time 60 ms ahead, written as the current UTC time plus 600000 units.
  due.QuadPart = static_cast<LONGLONG>(UtcNow()) + 60 * 10000;
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // setting reset the signal
  EXPECT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
  // The slack is wider than for the relative timer: the due time was worked out before `start` was
  // taken, and it follows the real-time clock while the elapsed time follows the steady one.
  EXPECT_GE(ElapsedMs(start), 55);

  due.QuadPart = 1;  // long past: at once
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
}

TEST_F(TimerTest, PeriodicSynchronisationTimerReleasesOneWaitPerPeriod) {
  Handle t(CreateWaitableTimer(nullptr, FALSE, nullptr));
  LARGE_INTEGER due = RelativeMs(10);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 20, nullptr, nullptr, FALSE));
  for (int i = 0; i < 3; ++i) {
    // The first pass waits for the 10 ms due time and later ones for the 20 ms period. The zero
    // wait right after each shows that one expiry releases one wait.
    EXPECT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // auto reset
  }
  ASSERT_TRUE(CancelWaitableTimer(t));
  // 60 ms span three periods, so a timer that was still running would signal within them.
  EXPECT_EQ(WaitForSingleObject(t, 60), WAIT_TIMEOUT);
}

TEST_F(TimerTest, CancelKeepsTheSignalAndSetResetsIt) {
  Handle t(CreateWaitableTimer(nullptr, TRUE, nullptr));
  LARGE_INTEGER due = RelativeMs(1);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  ASSERT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
  // Cancelling only stops expiries still to come; the signal of the one that has happened stays.
  // Setting the timer is what clears it, and the long due time keeps it from coming back before
  // the last check.
  ASSERT_TRUE(CancelWaitableTimer(t));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  due = RelativeMs(LongMs);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  CancelWaitableTimer(t);
}

struct Expiry {
  LPVOID Arg;
  ULONGLONG When;
  DWORD Thread;
};
// Each thread has its own list, so a routine run by any other thread would leave the test thread's
// list empty.
thread_local std::vector<Expiry> t_Expiries;

void OnTimer(LPVOID arg, DWORD low, DWORD high) {
  // The expiry time arrives as two 32-bit halves and is joined here into one number that compares
  // with UtcNow.
  t_Expiries.push_back({arg, (static_cast<ULONGLONG>(high) << 32) | low, GetCurrentThreadId()});
}

TEST_F(TimerTest, RoutineRunsAsAnApcOfTheSettingThread) {
  t_Expiries.clear();
  Handle t(CreateWaitableTimer(nullptr, TRUE, nullptr));
  int tag = 0;
  LARGE_INTEGER due = RelativeMs(20);
  const ULONGLONG before = UtcNow();
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, OnTimer, &tag, FALSE));
  // A non-alertable wait sees the signal but runs no routine.
  ASSERT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
  EXPECT_TRUE(t_Expiries.empty());
  // Another thread's alertable wait does not run it either.
  { TestThread other([] { return SleepEx(30, TRUE); }); }
  // The routine has stayed queued since the expiry, so this first alertable wait of the setting
  // thread runs it and returns without sleeping out its time.
  EXPECT_EQ(SleepEx(LongMs, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(t_Expiries.size(), 1u);
  EXPECT_EQ(t_Expiries[0].Arg, &tag);
  EXPECT_EQ(t_Expiries[0].Thread, GetCurrentThreadId());
  EXPECT_GE(t_Expiries[0].When, before);
  EXPECT_LE(t_Expiries[0].When, UtcNow());
}

TEST_F(TimerTest, SetAndCancelRemoveAPendingRoutine) {
  t_Expiries.clear();
  Handle t(CreateWaitableTimer(nullptr, TRUE, nullptr));
  LARGE_INTEGER due = RelativeMs(1);
  SetWaitableTimer(t, &due, 0, OnTimer, nullptr, FALSE);
  ASSERT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);  // expired: routine queued
  CancelWaitableTimer(t);
  // SleepEx returns 0 when its time is up with no routine run; WAIT_IO_COMPLETION would mean that
  // the queued routine had survived the cancel.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);

  SetWaitableTimer(t, &due, 0, OnTimer, nullptr, FALSE);
  ASSERT_EQ(WaitForSingleObject(t, LongMs), WAIT_OBJECT_0);
  // Setting the timer again, here without a routine, must also drop the one queued by the previous
  // expiry.
  due = RelativeMs(LongMs);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  EXPECT_TRUE(t_Expiries.empty());
  CancelWaitableTimer(t);
}

TEST_F(TimerTest, ArgumentsAndResume) {
  Handle t(CreateWaitableTimer(nullptr, TRUE, nullptr));
  LARGE_INTEGER due = RelativeMs(LongMs);
  SetLastError(0);
  EXPECT_FALSE(SetWaitableTimer(t, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetWaitableTimer(t, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A request to resume the system arms the timer and returns success, with the unsupported part
  // reported only through the last error.
  EXPECT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(CancelWaitableTimer(t));
  // A live handle of the wrong kind is refused with the same error as an invalid one.
  Handle ev(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  EXPECT_FALSE(SetWaitableTimer(ev, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CancelWaitableTimer(ev));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(TimerTest, EndOfTheSettingThreadCancelsATimerWithARoutine) {
  Handle t(CreateWaitableTimer(nullptr, TRUE, nullptr));
  {
    TestThread setter([&] {
      LARGE_INTEGER due = RelativeMs(30);
      SetWaitableTimer(t, &due, 0, OnTimer, nullptr, FALSE);
      return DWORD{0};
    });
  }
  // 150 ms reach far past the 30 ms due time, so a timeout here means that the timer did not
  // expire after its setting thread had gone.
  EXPECT_EQ(WaitForSingleObject(t, 150), WAIT_TIMEOUT);
}

}  // namespace
