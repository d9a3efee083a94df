// A race of stale handles against the reuse of their place: hammer threads keep making calls on the
// handle they saw last, which the owner closes under them and then makes another object that takes
// over the freed slot. Shared by the suites of every kind of object that has a lock-free cell.
#pragma once

#include "Tests/Platform/Win/WinTestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qx::test {

struct StaleHandleRaceResult {
  int WrongResults = 0;  // calls that failed other than with ERROR_INVALID_HANDLE
  int Reached = 0;       // what the probes counted: stale calls that reached the next object
};

// Runs `rounds` rounds with four hammer threads. `make(round)` creates the object under test;
// `call(h, r)` makes one call chosen by the random `r` on the handle a hammer saw last and says
// whether it succeeded (or failed as that call may); after each close `probe()` creates the next
// object, looks whether a stale call changed it, closes it and returns how many changes it saw.
// Called from the test's thread only.
inline StaleHandleRaceResult RunStaleHandleRace(int rounds, const std::function<win::HANDLE(int)>& make,
                                                const std::function<bool(win::HANDLE, unsigned)>& call,
                                                const std::function<int()>& probe) {
  std::atomic<win::HANDLE> current{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> wrongResults{0};
  auto hammer = [&](unsigned seed) -> win::DWORD {
    win::HANDLE h = nullptr;
    while (!stop.load()) {
      if (win::HANDLE c = current.load()) h = c;
      if (h == nullptr) {
        std::this_thread::yield();
        continue;
      }
      seed = seed * 1103515245u + 12345u;
      win::SetLastError(win::ERROR_SUCCESS);
      if (!call(h, seed >> 16) && win::GetLastError() != win::ERROR_INVALID_HANDLE) ++wrongResults;
    }
    return 0;
  };
  std::vector<std::unique_ptr<TestThread>> threads;
  for (unsigned i = 0; i < 4; ++i) threads.push_back(std::make_unique<TestThread>([&, i] { return hammer(i + 1); }));

  StaleHandleRaceResult result;
  for (int round = 0; round < rounds; ++round) {
    win::HANDLE h = make(round);
    if (h == nullptr) {
      ++result.WrongResults;
      break;
    }
    current.store(h);
    for (int k = 0; k < 20; ++k) std::this_thread::yield();
    current.store(nullptr);
    if (!win::CloseHandle(h)) ++result.WrongResults;
    result.Reached += probe();
  }
  stop.store(true);
  threads.clear();
  result.WrongResults += wrongResults.load();
  return result;
}

}  // namespace qx::test
