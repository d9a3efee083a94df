// Wake-up latency and uncontended cost of the OS layer's events and APCs, each beside its peer in
// the same run: a raw futex hand-over for the wakes, std::mutex for the uncontended pair.
//
// Every wake in the two modes of Bench/WakeLatency.h.
#include "Bench/WakeLatency.h"
#include "Platform/WinApi.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

using namespace qx;
using namespace qx::win;

namespace {

using FutexChannel = qx::bench::RawFutexChannel;

struct EventChannel {
  HANDLE Event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ~EventChannel() { CloseHandle(Event); }
  void Signal() { SetEvent(Event); }
  void Wait() { WaitForSingleObject(Event, INFINITE); }
};

// Signal queues an APC to the waiting thread, which sleeps alertably until one has run.
struct ApcChannel {
  HANDLE Target = nullptr;
  static void Run(ULONG_PTR flag) { reinterpret_cast<std::atomic<bool>*>(flag)->store(true); }
  std::atomic<bool> Ran{false};
  ~ApcChannel() {
    if (Target) CloseHandle(Target);
  }
  // Called on the waiting thread before the first Signal.
  void Prepare() {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &Target, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  void Signal() { QueueUserAPC(Run, Target, reinterpret_cast<ULONG_PTR>(&Ran)); }
  void Wait() {
    while (!Ran.exchange(false)) SleepEx(INFINITE, TRUE);
  }
};

template <class Channel>
void BM_WakeBlocking(benchmark::State& state) {
  qx::bench::WakeBlocking<Channel>(state);
}

template <class Channel>
void BM_WakeRunning(benchmark::State& state) {
  qx::bench::WakeRunning<Channel>(state);
}

void BM_UncontendedEventWaitAndSet(benchmark::State& state) {
  HANDLE ev = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  for (auto _ : state) {
    WaitForSingleObject(ev, INFINITE);
    SetEvent(ev);
  }
  CloseHandle(ev);
}

void BM_UncontendedStdMutex(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
    benchmark::ClobberMemory();
  }
}

#define QX_WAKE_BENCH(fn, channel) \
  BENCHMARK_TEMPLATE(fn, channel)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(false)

QX_WAKE_BENCH(BM_WakeBlocking, FutexChannel);
QX_WAKE_BENCH(BM_WakeBlocking, EventChannel);
QX_WAKE_BENCH(BM_WakeBlocking, ApcChannel);
QX_WAKE_BENCH(BM_WakeRunning, FutexChannel);
QX_WAKE_BENCH(BM_WakeRunning, EventChannel);
QX_WAKE_BENCH(BM_WakeRunning, ApcChannel);
BENCHMARK(BM_UncontendedStdMutex)->Repetitions(5);
BENCHMARK(BM_UncontendedEventWaitAndSet)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
