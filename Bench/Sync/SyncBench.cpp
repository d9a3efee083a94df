// The synchronisation components beside their peers in the same run.
//
// Event wake latency: a TQxEvent set by one thread and waited on by another through the wait
// engine, against the OS layer's bare WaitForSingleObject on an event and a raw futex, in the two
// modes of Bench/WakeLatency.h.
//
// Uncontended semaphore: one thread taking and giving back a unit, the OS layer's semaphore against
// glibc's sem_t.
//
// Resource pool throughput: 8 threads sharing 4 objects through a TQxResourcePool, against a
// counting semaphore with a std::mutex-guarded free list. The peer's semaphore is glibc's sem_t:
// libstdc++ 12's std::counting_semaphore can sleep for ever under this very load (a lost wake in
// its atomic wait), which stalled whole benchmark runs.
#include "Bench/WakeLatency.h"
#include "Threads/QxExtSync.h"
#include "Threads/QxWinSync.h"

#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using FutexChannel = qx::bench::RawFutexChannel;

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

template <class Channel>
void BM_EventWakeBlocking(benchmark::State& state) {
  qx::bench::WakeBlocking<Channel>(state);
}

template <class Channel>
void BM_EventWakeRunning(benchmark::State& state) {
  qx::bench::WakeRunning<Channel>(state);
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

struct PeerSemaphorePool {
  sem_t Slots;
  std::mutex Lock;
  std::vector<TObject*> Free;
  std::vector<TObject*> Objects;
  PeerSemaphorePool() {
    sem_init(&Slots, 0, PoolObjects);
    for (int i = 0; i < PoolObjects; ++i) Objects.push_back(New<TObject>());
    Free = Objects;
  }
  ~PeerSemaphorePool() {
    for (TObject* o : Objects) o->Free();
    sem_destroy(&Slots);
  }
  TObject* Acquire() {
    while (sem_wait(&Slots) != 0) {
    }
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
    sem_post(&Slots);
  }
};

// The OS layer's semaphore with the same free list: what the kernel-object emulation costs alone.
struct WinSemaphorePool : PeerSemaphorePool {
  HANDLE Sem = CreateSemaphore(nullptr, PoolObjects, PoolObjects, nullptr);
  ~WinSemaphorePool() { CloseHandle(Sem); }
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

// ---------------------------------------------------------------------------------------------
// One thread taking and giving back a unit nobody else wants: the cost of the uncontended paths.

struct PeerSemaphore {
  sem_t S;
  PeerSemaphore() { sem_init(&S, 0, 1); }
  ~PeerSemaphore() { sem_destroy(&S); }
  void Take() {
    while (sem_wait(&S) != 0) {
    }
  }
  void Give() { sem_post(&S); }
};

struct WinSemaphore {
  HANDLE S = CreateSemaphore(nullptr, 1, 1, nullptr);
  ~WinSemaphore() { CloseHandle(S); }
  void Take() { WaitForSingleObject(S, INFINITE); }
  void Give() { ReleaseSemaphore(S, 1, nullptr); }
};

template <class S>
void BM_SemaphoreUncontended(benchmark::State& state) {
  S sem;
  for (auto _ : state) {
    sem.Take();
    sem.Give();
  }
}

#define QX_WAKE_BENCH(fn, channel) BENCHMARK_TEMPLATE(fn, channel)->UseManualTime()->Repetitions(5)

QX_WAKE_BENCH(BM_EventWakeBlocking, FutexChannel);
QX_WAKE_BENCH(BM_EventWakeBlocking, OsEventChannel);
QX_WAKE_BENCH(BM_EventWakeBlocking, QxEventChannel);
QX_WAKE_BENCH(BM_EventWakeRunning, FutexChannel);
QX_WAKE_BENCH(BM_EventWakeRunning, OsEventChannel);
QX_WAKE_BENCH(BM_EventWakeRunning, QxEventChannel);
BENCHMARK_TEMPLATE(BM_SemaphoreUncontended, PeerSemaphore)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_SemaphoreUncontended, WinSemaphore)->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PoolAcquireRelease, PeerSemaphorePool)->UseRealTime()->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PoolAcquireRelease, WinSemaphorePool)->UseRealTime()->Repetitions(3);
BENCHMARK_TEMPLATE(BM_PoolAcquireRelease, QxPool)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
