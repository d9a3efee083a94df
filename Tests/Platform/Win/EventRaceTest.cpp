// Events changed by many threads at once, where lock-free set and wait paths meet the locked ones:
// handles closed under other threads' calls, slots and state reused at once, and auto-reset events
// passed around as tokens by every kind of wait.
#include "Tests/Platform/Win/StaleHandleRace.h"
#include "Tests/Platform/Win/WinTestSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using namespace qx::test;

class EventRaceTest : public WinTest {};

// Hammer threads keep calling every event call on the handle they saw last, which the owner closes
// under them. Each call must succeed or fail with ERROR_INVALID_HANDLE, and none may reach the event
// that the owner makes right after the close, which takes over the freed slot and state.
TEST_F(EventRaceTest, StaleHandlesNeverReachTheEventThatReusesTheirPlace) {
  const StaleHandleRaceResult r = RunStaleHandleRace(
      2000, [](int round) { return CreateEvent(nullptr, round % 2, FALSE, nullptr); },
      [](HANDLE h, unsigned random) {
        switch (random % 6) {
          case 0: return SetEvent(h) != FALSE;
          case 1: return ResetEvent(h) != FALSE;
          case 2: return PulseEvent(h) != FALSE;
          case 3: return WaitForSingleObject(h, 0) != WAIT_FAILED;
          case 4: return WaitForSingleObject(h, 1) != WAIT_FAILED;  // links an entry
          default: {
            HANDLE two[2] = {h, h};
            return WaitForMultipleObjects(2, two, FALSE, 0) != WAIT_FAILED;
          }
        }
      },
      [] {
        int reached = 0;
        HANDLE quiet = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        for (int k = 0; k < 20; ++k)
          if (WaitForSingleObject(quiet, 0) != WAIT_TIMEOUT) ++reached;
        CloseHandle(quiet);
        return reached;
      });
  EXPECT_EQ(r.WrongResults, 0);
  EXPECT_EQ(r.Reached, 0) << "a closed handle signalled the event made after it";
}

// Two auto-reset events are tokens. Takers poll one (the lock-free path), block on the other, wait
// for either or for both (locked paths, the last one atomic), hold what they took and set it again.
// A token taken twice shows as two holders; a lost one as a taker that never gets it or an event
// left reset at the end.
TEST_F(EventRaceTest, TokensAreNeitherLostNorDoubledAcrossEveryKindOfWait) {
  Handle a(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  Handle b(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  const HANDLE both[2] = {a, b};
  std::atomic<int> holders[2] = {0, 0};
  std::atomic<int> faults{0};
  constexpr int Takes = 1500;
  // Eight takers contend for two tokens. On a small loaded machine one taker (the one that needs
  // both at once above all) can go without for many seconds while the others pass the tokens
  // around, and the whole run takes far longer than one prompt operation: the bounds are wide.
  constexpr DWORD StarvedMs = 120000;
  constexpr DWORD AllTakenMs = 300000;

  auto hold = [&](bool takeA, bool takeB) {
    for (int i = 0; i < 2; ++i)
      if ((i == 0 ? takeA : takeB) && holders[i].fetch_add(1) != 0) ++faults;
    std::this_thread::yield();
    for (int i = 0; i < 2; ++i)
      if (i == 0 ? takeA : takeB) {
        holders[i].fetch_sub(1);
        SetEvent(both[i]);
      }
  };
  auto taker = [&](int kind) -> DWORD {
    for (int n = 0; n < Takes && faults.load() == 0; ++n) {
      const auto start = std::chrono::steady_clock::now();
      DWORD r = WAIT_TIMEOUT;
      switch (kind) {
        case 0:
          while ((r = WaitForSingleObject(a, 0)) == WAIT_TIMEOUT && ElapsedMs(start) < StarvedMs)
            std::this_thread::yield();
          if (r == WAIT_OBJECT_0) hold(true, false);
          break;
        case 1:
          if ((r = WaitForSingleObject(b, StarvedMs)) == WAIT_OBJECT_0) hold(false, true);
          break;
        case 2:
          r = WaitForMultipleObjects(2, both, FALSE, StarvedMs);
          if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) hold(r == WAIT_OBJECT_0, r == WAIT_OBJECT_0 + 1);
          else r = WAIT_FAILED;
          break;
        default:
          if ((r = WaitForMultipleObjects(2, both, TRUE, StarvedMs)) == WAIT_OBJECT_0) hold(true, true);
          break;
      }
      if (r == WAIT_TIMEOUT || r == WAIT_FAILED) ++faults;
    }
    return 0;
  };
  {
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < 8; ++i) threads.push_back(std::make_unique<TestThread>([&, i] { return taker(i % 4); }));
    HANDLE all[8];
    for (int i = 0; i < 8; ++i) all[i] = threads[i]->Handle();
    EXPECT_EQ(WaitForMultipleObjects(8, all, TRUE, AllTakenMs), WAIT_OBJECT_0) << "takers did not finish";
  }
  EXPECT_EQ(faults.load(), 0);
  for (HANDLE h : both) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "token lost";
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  }
}

}  // namespace
