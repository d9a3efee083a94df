// The synchronisation components beside their peers in the same run.
//
// Event wake latency: a TQxEvent set by one thread and waited on by another through the wait
// engine, against the OS layer's bare WaitForSingleObject on an event and a raw futex. Two modes:
// Blocking, a ping-pong where the signaller waits for the answer right after signalling (the time
// is one round trip); Running, where the signaller keeps the processor, spinning until the woken
// thread reports in (the time is from the signal to the woken thread running). p50/p90/p99 are
// over every sample of the run.
//
// Resource pool throughput: 8 threads sharing 4 objects through a TQxResourcePool, against a
// std::counting_semaphore with a std::mutex-guarded free list.
#include "Threads/QxExtSync.h"
#include "Threads/QxWinSync.h"

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct FutexChannel {
  std::atomic<std::uint32_t> Word{0};
  void Signal() {
    Word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void Wait() {
    while (Word.exchange(0, std::memory_order_acquire) == 0)
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
};

struct OsEventChannel {
  HANDLE Event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ~OsEventChannel() { CloseHandle(Event); }
  void Signal() { SetEvent(Event); }
  void Wait() { WaitForSingleObject(Event, INFINITE); }
};

struct QxEventChannel {
  TQxEvent* Event = New<TQxEvent>(nullptr);
  ~QxEventChannel() { Event->Free(); }
  void Signal() { Event->SetEvent(); }
  void Wait() { Event->Wait(INFINITE); }
};

void Report(benchmark::State& state, std::vector<std::int64_t>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return static_cast<double>(samples[static_cast<std::size_t>(q * (samples.size() - 1))]); };
  state.counters["p50_ns"] = at(0.50);
  state.counters["p90_ns"] = at(0.90);
  state.counters["p99_ns"] = at(0.99);
}

template <class Channel>
void BM_EventWakeBlocking(benchmark::State& state) {
  Channel there, back;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      there.Wait();
      if (stop.load()) return;
      back.Signal();
    }
  });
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

template <class Channel>
void BM_EventWakeRunning(benchmark::State& state) {
  Channel ch;
  std::atomic<std::int64_t> wokeAt{0};
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ch.Wait();
      if (stop.load()) return;
      wokeAt.store(NowNs(), std::memory_order_release);
    }
  });
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const std::int64_t idle = NowNs() + 50000;  // let the partner go back to sleep, without blocking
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

// ---------------------------------------------------------------------------------------------
// Pools: 4 objects, 8 threads, each acquiring and releasing as fast as it can.

constexpr int PoolObjects = 4;
constexpr int PoolThreads = 8;
constexpr int PerThread = 2000;

struct QxPool {
  TQxResourcePool* Pool = New<TQxResourcePool>(nullptr);
  std::vector<TObject*> Objects;
  QxPool() {
    for (int i = 0; i < PoolObjects; ++i) Objects.push_back(New<TObject>());
    for (TObject* o : Objects) Pool->Add(o);
  }
  ~QxPool() {
    Pool->Free();
    for (TObject* o : Objects) o->Free();
  }
  TObject* Acquire() { return Pool->Acquire(INFINITE); }
  void Release(TObject* o) { Pool->Release(o); }
};

struct StdPool {
  std::counting_semaphore<PoolObjects> Slots{PoolObjects};
  std::mutex Lock;
  std::vector<TObject*> Free;
  std::vector<TObject*> Objects;
  StdPool() {
    for (int i = 0; i < PoolObjects; ++i) Objects.push_back(New<TObject>());
    Free = Objects;
  }
  ~StdPool() {
    for (TObject* o : Objects) o->Free();
  }
  TObject* Acquire() {
    Slots.acquire();
    std::lock_guard g(Lock);
    TObject* o = Free.front();
    Free.erase(Free.begin());
    return o;
  }
  void Release(TObject* o) {
    {
      std::lock_guard g(Lock);
      Free.push_back(o);
    }
    Slots.release();
  }
};

// The OS layer's semaphore with the same free list: what the kernel-object emulation costs alone.
struct OsSemaphorePool : StdPool {
  HANDLE Sem = CreateSemaphore(nullptr, PoolObjects, PoolObjects, nullptr);
  ~OsSemaphorePool() { CloseHandle(Sem); }
  TObject* Acquire() {
    WaitForSingleObject(Sem, INFINITE);
    std::lock_guard g(Lock);
    TObject* o = Free.front();
    Free.erase(Free.begin());
    return o;
  }
  void Release(TObject* o) {
    {
      std::lock_guard g(Lock);
      Free.push_back(o);
    }
    ReleaseSemaphore(Sem, 1, nullptr);
  }
};

template <class P>
void BM_PoolAcquireRelease(benchmark::State& state) {
  P pool;
  std::int64_t total = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < PoolThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < PerThread; ++i) {
          TObject* o = pool.Acquire();
          benchmark::DoNotOptimize(o);
          pool.Release(o);
        }
      });
    for (auto& t : threads) t.join();
    total += PoolThreads * PerThread;
  }
  state.counters["acquisitions_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

#define QX_WAKE_BENCH(fn, channel) BENCHMARK_TEMPLATE(fn, channel)->UseManualTime()->Repetitions(5)

QX_WAKE_BENCH(BM_EventWakeBlocking, FutexChannel);
QX_WAKE_BENCH(BM_EventWakeBlocking, OsEventChannel);
QX_WAKE_BENCH(BM_EventWakeBlocking, QxEventChannel);
QX_WAKE_BENCH(BM_EventWakeRunning, FutexChannel);
QX_WAKE_BENCH(BM_EventWakeRunning, OsEventChannel);
QX_WAKE_BENCH(BM_EventWakeRunning, QxEventChannel);
BENCHMARK_TEMPLATE(BM_PoolAcquireRelease, StdPool)->UseRealTime()->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PoolAcquireRelease, OsSemaphorePool)->UseRealTime()->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PoolAcquireRelease, QxPool)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
