// Semaphores: creation and release argument tables, counting and the maximum on the lock-free and
// the locked paths, stale handles against the reused cell, and no unit lost when a release wakes
// only some of the waiters.
#include "Tests/Platform/Win/StaleHandleRace.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// Every release and zero-timeout wait against a model of the count, on each path a call can take:
// an unnamed semaphore nobody waits on (its count lives in a lock-free cell), the same with a waiter
// linked (releases then go through the lock), and a named one (shared state). The large maximum
// checks that the cell keeps every bit of a count.
enum class SemPath { Free, Watched, Named };

void RunCountTable(SemPath path, LONG initial, LONG maximum) {
  const std::string name = "QxSemTable-" + std::to_string(GetCurrentProcessId());
  Handle s(CreateSemaphore(nullptr, initial, maximum, path == SemPath::Named ? name.c_str() : nullptr));
  ASSERT_NE(s.Get(), nullptr);
  Handle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Handle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::unique_ptr<TestThread> watcher;
  if (path == SemPath::Watched) {
    // A wait for all that never completes keeps an entry linked; an APC ends it.
    watcher = std::make_unique<TestThread>([&] {
      SetEvent(ready);
      HANDLE hs[] = {s, never};
      return WaitForMultipleObjectsEx(2, hs, TRUE, LongMs, TRUE);
    });
    WaitForSingleObject(ready, LongMs);
    SleepEx(30, FALSE);  // long enough for it to link, which only makes the path likelier
  }
  LONG count = initial;
  auto release = [&](LONG n) {
    LONG previous = -7;
    SetLastError(0);
    const BOOL ok = ReleaseSemaphore(s, n, &previous);
    const DWORD error = n <= 0 ? ERROR_INVALID_PARAMETER : n > maximum - count ? ERROR_TOO_MANY_POSTS : 0;
    EXPECT_EQ(ok, error == 0) << "release " << n << " at " << count;
    EXPECT_EQ(GetLastError(), error) << "release " << n << " at " << count;
    EXPECT_EQ(previous, error == 0 ? count : -7) << "release " << n << " at " << count;
    if (error == 0) count += n;
  };
  auto wait = [&] {
    EXPECT_EQ(WaitForSingleObject(s, 0), count > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << "wait at " << count;
    if (count > 0) --count;
  };
  release(0);
  release(-1);
  release(1);
  release(maximum);
  release(maximum - count);
  release(1);
  wait();
  wait();
  release(2);
  for (int i = 0; i < 3; ++i) wait();
  while (count > 0 && count > maximum - 4) wait();  // a large count stays large: a few waits only
  if (maximum <= 4) {
    while (count > 0) wait();
    wait();
  }
  if (watcher) {
    QueueUserAPC([](ULONG_PTR) {}, watcher->Handle(), 0);
    watcher.reset();
  }
}

TEST_F(SemaphoreTest, CountsAndErrorsFollowTheModelOnEveryPath) {
  const struct {
    LONG Initial, Maximum;
  } configs[] = {{0, 1}, {1, 1}, {2, 3}, {0, 0x7fffffff}, {0x7fffffff, 0x7fffffff}};
  for (SemPath path : {SemPath::Free, SemPath::Watched, SemPath::Named})
    for (const auto& c : configs) {
      SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << ", " << c.Initial << "/" << c.Maximum);
      RunCountTable(path, c.Initial, c.Maximum);
    }
}

// Events and semaphores share the lock-free cells; a handle of one kind given to the other's calls
// is refused and changes nothing.
TEST_F(SemaphoreTest, CallsOfTheOtherKindAreRefusedAndChangeNothing) {
  Handle s(CreateSemaphore(nullptr, 1, 2, nullptr));
  Handle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  for (BOOL (*op)(HANDLE) : {SetEvent, ResetEvent, PulseEvent}) {
    SetLastError(0);
    EXPECT_FALSE(op(s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

// Hammer threads keep releasing and waiting on the handle they saw last, which the owner closes
// under them. Each call must succeed or fail as the semaphore's calls may, and none may reach the
// semaphore made right after the close, which takes over the freed slot and cell (with another
// maximum, so a stale release that read the wrong one would show too).
TEST_F(SemaphoreTest, StaleHandlesNeverReachTheSemaphoreThatReusesTheirPlace) {
  const StaleHandleRaceResult r = RunStaleHandleRace(
      2000, [](int round) { return CreateSemaphore(nullptr, round % 2, round % 2 ? 1 : 0x7fffffff, nullptr); },
      [](HANDLE h, unsigned random) {
        switch (random % 3) {
          case 0: return ReleaseSemaphore(h, 1, nullptr) != FALSE || GetLastError() == ERROR_TOO_MANY_POSTS;
          case 1: return WaitForSingleObject(h, 0) != WAIT_FAILED;
          default: return WaitForSingleObject(h, 1) != WAIT_FAILED;  // links an entry
        }
      },
      [] {
        int reached = 0;
        HANDLE quiet = CreateSemaphore(nullptr, 1, 2, nullptr);
        for (int k = 0; k < 20; ++k) std::this_thread::yield();
        // A stale wait would have taken the one unit, a stale release added a second.
        if (WaitForSingleObject(quiet, 0) != WAIT_OBJECT_0) ++reached;
        if (WaitForSingleObject(quiet, 0) != WAIT_TIMEOUT) ++reached;
        CloseHandle(quiet);
        return reached;
      });
  EXPECT_EQ(r.WrongResults, 0);
  EXPECT_EQ(r.Reached, 0) << "a closed handle changed the semaphore made after it";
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
          const unsigned kind = rng() % 5;
          switch (kind) {
            case 4: {
              HANDLE h = s;  // a message wait, as the components' waits are
              r = MsgWaitForMultipleObjectsEx(1, &h, kLong, QS_ALLINPUT, MWMO_ALERTABLE);
              break;
            }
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
