// Wake-up latency of a posted message: one thread posts to a window of another thread that sleeps in
// GetMessage, beside its peer, a std::condition_variable guarding a std::deque. Two modes:
//   Blocks: the poster then sleeps until the receiver answers the same way (a ping-pong);
//   Spins:  the poster keeps running (spinning on an atomic flag) until the receiver has the message,
//           so the receiver must be woken on another core or wait for the poster's time slice.
// The receiver measures each message's latency from the stamp it carries; p50, p90 and p99 are
// reported as counters (nanoseconds).
#include "Bench/WakeLatency.h"
#include "Platform/WinApi.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using qx::bench::NowNs;
using qx::bench::ReportPercentiles;

constexpr UINT kStamp = WM_USER + 1;

LRESULT NullProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

HWND MakeWindow() {
  static const ATOM atom = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = NullProc;
    wc.lpszClassName = "MessageWakeBench";
    return RegisterClassA(&wc);
  }();
  (void)atom;
  return CreateWindowExA(0, "MessageWakeBench", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// Posted messages: the receiver sleeps in GetMessage.
void PostedMessage(benchmark::State& state, bool posterBlocks) {
  HWND mine = MakeWindow();
  std::promise<std::pair<HWND, DWORD>> ready;
  std::atomic<std::uint32_t> received{0};
  std::vector<std::int64_t> lat;
  lat.reserve(1 << 20);
  std::thread receiver([&] {
    HWND h = MakeWindow();
    ready.set_value({h, GetCurrentThreadId()});
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
      if (lat.size() < lat.capacity()) lat.push_back(NowNs() - static_cast<std::int64_t>(m.wParam));
      if (posterBlocks) PostMessage(mine, kStamp, 0, 0);
      else received.fetch_add(1, std::memory_order_release);
    }
    DestroyWindow(h);
  });
  const auto [target, tid] = ready.get_future().get();
  std::uint32_t sent = 0;
  MSG m;
  for (auto _ : state) {
    PostMessage(target, kStamp, static_cast<WPARAM>(NowNs()), 0);
    ++sent;
    if (posterBlocks) GetMessage(&m, nullptr, 0, 0);
    else
      while (received.load(std::memory_order_acquire) != sent) {
      }
  }
  PostThreadMessage(tid, WM_QUIT, 0, 0);
  receiver.join();
  DestroyWindow(mine);
  ReportPercentiles(state, lat);
}

// The peer: a deque under a mutex, the receiver sleeping on a condition variable.
struct CvChannel {
  std::mutex FLock;
  std::condition_variable FCv;
  std::deque<std::int64_t> FItems;
  void Put(std::int64_t v) {
    {
      std::lock_guard g(FLock);
      FItems.push_back(v);
    }
    FCv.notify_one();
  }
  std::int64_t Take() {
    std::unique_lock g(FLock);
    FCv.wait(g, [&] { return !FItems.empty(); });
    std::int64_t v = FItems.front();
    FItems.pop_front();
    return v;
  }
};

void ConditionVariable(benchmark::State& state, bool posterBlocks) {
  CvChannel there, back;
  std::atomic<std::uint32_t> received{0};
  std::vector<std::int64_t> lat;
  lat.reserve(1 << 20);
  std::thread receiver([&] {
    for (;;) {
      const std::int64_t stamp = there.Take();
      if (stamp < 0) break;
      if (lat.size() < lat.capacity()) lat.push_back(NowNs() - stamp);
      if (posterBlocks) back.Put(0);
      else received.fetch_add(1, std::memory_order_release);
    }
  });
  std::uint32_t sent = 0;
  for (auto _ : state) {
    there.Put(NowNs());
    ++sent;
    if (posterBlocks) back.Take();
    else
      while (received.load(std::memory_order_acquire) != sent) {
      }
  }
  there.Put(-1);
  receiver.join();
  ReportPercentiles(state, lat);
}

void BM_PostedMessage_Blocks(benchmark::State& s) { PostedMessage(s, true); }
void BM_PostedMessage_Spins(benchmark::State& s) { PostedMessage(s, false); }
void BM_ConditionVariable_Blocks(benchmark::State& s) { ConditionVariable(s, true); }
void BM_ConditionVariable_Spins(benchmark::State& s) { ConditionVariable(s, false); }
BENCHMARK(BM_PostedMessage_Blocks)->UseRealTime();
BENCHMARK(BM_ConditionVariable_Blocks)->UseRealTime();
BENCHMARK(BM_PostedMessage_Spins)->UseRealTime();
BENCHMARK(BM_ConditionVariable_Spins)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
