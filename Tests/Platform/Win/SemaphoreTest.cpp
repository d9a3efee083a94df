// Semaphores: creation and release argument tables, counting and the maximum, and no unit lost
// when a release wakes only some of the waiters.
#include "Tests/Platform/Win/WinTestSupport.h"

#include <atomic>
#include <memory>
#include <random>
#include <vector>

using namespace qx;
using namespace qx::win;

using namespace qx::test;

namespace {

class SemaphoreTest : public WinTest {};

TEST_F(SemaphoreTest, CreationArguments) {
  struct Row {
    LONG Initial, Maximum;
    bool Ok;
  };
  const Row rows[] = {{0, 1, true}, {3, 3, true}, {0, 0, false}, {-1, 2, false}, {3, 2, false}, {1, -5, false}};
  for (const Row& r : rows) {
    SetLastError(0);
    HANDLE h = CreateSemaphore(nullptr, r.Initial, r.Maximum, nullptr);
    EXPECT_EQ(h != nullptr, r.Ok) << r.Initial << "/" << r.Maximum;
    if (h != nullptr) CloseHandle(h);
    else EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << r.Initial << "/" << r.Maximum;
  }
}

TEST_F(SemaphoreTest, ReleaseTable) {
  Handle s(CreateSemaphore(nullptr, 1, 4, nullptr));
  struct Row {
    LONG Count;
    BOOL Ok;
    DWORD Error;
    LONG Previous;
  };
  const Row rows[] = {
      {2, TRUE, 0, 1},   {2, FALSE, ERROR_TOO_MANY_POSTS, -1}, {1, TRUE, 0, 3},
      {0, FALSE, ERROR_INVALID_PARAMETER, -1}, {-1, FALSE, ERROR_INVALID_PARAMETER, -1},
      {1, FALSE, ERROR_TOO_MANY_POSTS, -1},
  };
  for (const Row& r : rows) {
    LONG previous = -1;
    SetLastError(0);
    EXPECT_EQ(ReleaseSemaphore(s, r.Count, &previous), r.Ok) << r.Count;
    EXPECT_EQ(GetLastError(), r.Error) << r.Count;
    EXPECT_EQ(previous, r.Previous) << r.Count;
  }
  // A failed release left the count at the maximum.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(GetCurrentThread(), 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SemaphoreTest, ReleaseWakesAsManyWaitersAsUnits) {
  Handle s(CreateSemaphore(nullptr, 0, 10, nullptr));
  Handle done(CreateSemaphore(nullptr, 0, 10, nullptr));
  Handle stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  {
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.push_back(std::make_unique<TestThread>([&] {
        HANDLE hs[] = {s, stop};
        if (WaitForMultipleObjects(2, hs, FALSE, LongMs) == WAIT_OBJECT_0) ReleaseSemaphore(done, 1, nullptr);
        return DWORD{0};
      }));
    ReleaseSemaphore(s, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(done, LongMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(done, LongMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(done, 100), WAIT_TIMEOUT);
    SetEvent(stop);
  }
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

// The one wake of a one-unit release goes to the waiter linked last; when that waiter takes its
// other object instead, it must hand the wake on, or the other waiter sleeps over the unit.
TEST_F(SemaphoreTest, AWokenWaiterThatTakesAnotherObjectPassesTheUnitOn) {
  for (int round = 0; round < 10; ++round) {
    Handle s(CreateSemaphore(nullptr, 0, 2, nullptr));
    Handle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    Handle bDone(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> aGot{WAIT_FAILED};
    TestThread b([&] {
      const DWORD r = WaitForSingleObject(s, LongMs);
      if (r == WAIT_OBJECT_0) SetEvent(bDone);
      return r;
    });
    SleepEx(30, FALSE);  // b links first, so a's entry comes before b's
    TestThread a([&] {
      HANDLE hs[] = {e, s};
      aGot = WaitForMultipleObjects(2, hs, FALSE, LongMs);
      return DWORD{0};
    });
    SleepEx(30, FALSE);
    SetEvent(e);                      // a is woken by its first object...
    ReleaseSemaphore(s, 1, nullptr);  // ...most likely before it has looked, so the unit's wake goes to a too
    const bool bGotIt = WaitForSingleObject(bDone, 2000) == WAIT_OBJECT_0;
    EXPECT_TRUE(bGotIt) << "round " << round;
    if (!bGotIt) ReleaseSemaphore(s, 1, nullptr);  // lets b end
    while (aGot.load() == WAIT_FAILED) SleepEx(1, FALSE);
    EXPECT_EQ(aGot.load(), WAIT_OBJECT_0) << "the object of lower index";
  }
}

// A release wakes only as many waiters as units; woken waiters that leave without one (time-outs,
// APCs, another object of a wait for any) must pass the wake on. Eight threads share four units
// in every way a wait can end; the units all come back and nobody is left asleep over a free one.
TEST_F(SemaphoreTest, UnitsAreNeverLostWhenWokenWaitersLeaveWithoutOne) {
  constexpr LONG kUnits = 4;
  constexpr int kThreads = 8;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 1500;
#else
  constexpr int kRounds = 15000;
#endif
  Handle s(CreateSemaphore(nullptr, kUnits, kUnits, nullptr));
  Handle other(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // Far longer than any wait for a unit that keeps going round: a wait that lasts this long slept
  // over a free unit.
  constexpr DWORD kLong = 3000;
  std::atomic<int> held{0}, most{0}, finished{0}, overslept{0};
  std::atomic<bool> stop{false};
  {
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.push_back(std::make_unique<TestThread>([&, t] {
        std::mt19937 rng(unsigned(t) * 7919u + 1);
        for (int i = 0; i < kRounds; ++i) {
          DWORD r;
          const unsigned kind = rng() % 4;
          switch (kind) {
            case 0: r = WaitForSingleObject(s, rng() % 2); break;                 // time-outs
            case 1: r = WaitForSingleObjectEx(s, kLong, TRUE); break;             // APCs end it
            case 2: {
              HANDLE hs[] = {other, s};                                          // another object
              r = WaitForMultipleObjects(2, hs, FALSE, kLong);
              if (r == WAIT_OBJECT_0) continue;
              r = r == WAIT_OBJECT_0 + 1 ? WAIT_OBJECT_0 : r;
              break;
            }
            default: r = WaitForSingleObject(s, kLong);
          }
          if (r == WAIT_TIMEOUT && kind != 0) overslept.fetch_add(1);
          if (r != WAIT_OBJECT_0) continue;
          const int now = held.fetch_add(1) + 1;
          for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
          }
          if (rng() % 2) SwitchToThread();  // long enough for the others to go to sleep
          held.fetch_sub(1);
          ReleaseSemaphore(s, 1, nullptr);
        }
        finished.fetch_add(1);
        return DWORD{0};
      }));
    // Interrupts the alertable waits and satisfies the waits for any object through the event.
    TestThread disturber([&] {
      while (!stop.load()) {
        for (auto& th : threads) QueueUserAPC([](ULONG_PTR) {}, th->Handle(), 0);
        SetEvent(other);
        SleepEx(1, FALSE);
      }
      return DWORD{0};
    });
    for (int waited = 0; finished.load() < kThreads && waited < 120000; waited += 10) SleepEx(10, FALSE);
    stop = true;
    EXPECT_EQ(finished.load(), kThreads);
  }
  EXPECT_EQ(overslept.load(), 0) << "a waiter slept over a free unit";
  EXPECT_LE(most.load(), kUnits);
  for (LONG i = 0; i < kUnits; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "unit " << i;
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

}  // namespace
