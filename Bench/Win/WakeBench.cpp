// Wake-up latency and uncontended cost of the OS layer's events and APCs, each beside its peer in
// the same run: a raw futex hand-over for the wakes, std::mutex for the uncontended pair.
//
// Two modes for every wake. Blocking: the signaller waits for the answer right after signalling
// (a ping-pong; the time is one round trip). Running: the signaller keeps the processor, spinning
// until the woken thread reports in; the time is from the signal to the woken thread running. The
// p50/p90/p99 counters are over every single sample of the run.
#include "Platform/WinApi.h"
#include "Platform/Win/Futex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() { return qx::internal::MonotonicNowNs(); }

// One direction of a hand-over: Signal from one thread releases Wait in another.
struct FutexChannel {
  std::atomic<std::uint32_t> Word{0};
  void Prepare() {}
  void Signal() {
    Word.store(1, std::memory_order_release);
    qx::internal::FutexWake(Word, 1, false);
  }
  void Wait() {
    while (Word.exchange(0, std::memory_order_acquire) == 0) qx::internal::FutexWait(Word, 0, false);
  }
};

struct EventChannel {
  HANDLE Event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ~EventChannel() { CloseHandle(Event); }
  void Prepare() {}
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

void Report(benchmark::State& state, std::vector<std::int64_t>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return static_cast<double>(samples[static_cast<std::size_t>(q * (samples.size() - 1))]); };
  state.counters["p50_ns"] = at(0.50);
  state.counters["p90_ns"] = at(0.90);
  state.counters["p99_ns"] = at(0.99);
}

// Blocking mode: a ping-pong between this thread and a partner, over two channels of one kind.
template <class Channel>
void BM_WakeBlocking(benchmark::State& state) {
  Channel there, back;
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread partner([&] {
    there.Prepare();
    ready = true;
    for (;;) {
      there.Wait();
      if (stop.load()) return;
      back.Signal();
    }
  });
  back.Prepare();
  while (!ready.load()) std::this_thread::yield();
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const std::int64_t t0 = NowNs();
    there.Signal();
    back.Wait();
    const std::int64_t dt = NowNs() - t0;
    state.SetIterationTime(static_cast<double>(dt) * 1e-9);
    if (samples.size() < samples.capacity()) samples.push_back(dt);
  }
  stop = true;
  there.Signal();
  partner.join();
  Report(state, samples);
}

// Running mode: signal, then keep spinning until the partner reports the time it woke.
template <class Channel>
void BM_WakeRunning(benchmark::State& state) {
  Channel ch;
  std::atomic<std::int64_t> wokeAt{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread partner([&] {
    ch.Prepare();
    ready = true;
    for (;;) {
      ch.Wait();
      if (stop.load()) return;
      wokeAt.store(NowNs(), std::memory_order_release);
    }
  });
  while (!ready.load()) std::this_thread::yield();
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    // Give the partner time to go back to sleep, without blocking this thread.
    const std::int64_t idle = NowNs() + 50000;
    while (NowNs() < idle) {
    }
    wokeAt.store(0, std::memory_order_relaxed);
    const std::int64_t t0 = NowNs();
    ch.Signal();
    std::int64_t t1;
    while ((t1 = wokeAt.load(std::memory_order_acquire)) == 0) {
    }
    const std::int64_t dt = t1 - t0;
    state.SetIterationTime(static_cast<double>(dt) * 1e-9);
    if (samples.size() < samples.capacity()) samples.push_back(dt);
  }
  stop = true;
  ch.Signal();
  partner.join();
  Report(state, samples);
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
