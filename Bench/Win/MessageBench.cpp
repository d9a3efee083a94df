// A posted message's round trip on one thread, PostMessage then PeekMessage(PM_REMOVE), beside its
// peer: a std::mutex-guarded std::deque of the same record, push then pop. The ratio of the two is
// the figure; both run in the same process, one after the other.
#include "Platform/WinApi.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>

using namespace qx;
using namespace qx::win;

namespace {

LRESULT NullProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

HWND BenchWindow() {
  static HWND h = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = NullProc;
    wc.lpszClassName = "MessageBench";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "MessageBench", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }();
  return h;
}

void BM_PostPeek(benchmark::State& state) {
  HWND h = BenchWindow();
  MSG m;
  WPARAM i = 0;
  for (auto _ : state) {
    PostMessage(h, WM_USER, ++i, 0);
    PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);
    benchmark::DoNotOptimize(m);
  }
  if (m.wParam != i) state.SkipWithError("lost a message");
}
BENCHMARK(BM_PostPeek);

// The peer: what a plain locked queue of the same record costs.
void BM_MutexDequePushPop(benchmark::State& state) {
  std::mutex lock;
  std::deque<MSG> q;
  MSG m{};
  WPARAM i = 0;
  for (auto _ : state) {
    {
      std::lock_guard g(lock);
      q.push_back(MSG{nullptr, WM_USER, ++i, 0, 0, {0, 0}});
    }
    {
      std::lock_guard g(lock);
      m = q.front();
      q.pop_front();
    }
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MutexDequePushPop);

}  // namespace

BENCHMARK_MAIN();
