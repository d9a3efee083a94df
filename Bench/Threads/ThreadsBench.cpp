// The threading core against Qt 6 in the same run:
//   - hand-over: from handing work to an idle pool worker to the first instruction of the work,
//     with the handing thread blocking right after (Block) or running on (Spin);
//   - notification throughput: four workers notifying with qsWait as fast as they can, delivered
//     to a main thread in its message loop, beside Qt's queued invokeMethod of the same payload;
//   - idle cost: CPU time per second of wall time of 20 idle workers and the notifier thread.
// Latencies are reported as p50/p90/p99 counters in microseconds.
#include "Bench/WakeLatency.h"
#include "Platform/Forms.h"
#include "Threads/QxThreads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <semaphore>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using Clock = std::chrono::steady_clock;

QCoreApplication& QtApp() {
  static int argc = 1;
  static char name[] = "ThreadsBench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Lets the worker go back to its idle wait between samples.
void LetIdle() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

// ---------------------------------------------------------------------------------------------
// Hand-over

class THandOverWork : public TObject {
  QX_CLASS(THandOverWork, TObject)
 public:
  void Run(TObject*, const IQxParamsPtr&) {
    Started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    Done.release();
  }
  std::atomic<Clock::rep> Started{0};
  std::binary_semaphore Done{0};
};

void BM_HandOver_QxPool(benchmark::State& state) {
  const bool block = state.range(0) == 1;
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  auto* work = New<THandOverWork>();
  const TQxThreadExecuteEvent run(work, &THandOverWork::Run);
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    LetIdle();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    TQxHostThread* t;
    while (!pool->Acquire(t)) std::this_thread::yield();
    t->Execute(nullptr, {}, run, {});
    t->Release();
    if (block) {
      work->Done.acquire();
    } else {
      while (!work->Done.try_acquire()) {
      }
    }
    us.push_back(double(work->Started.load() - t0.time_since_epoch().count()) / 1000.0);
  }
  qx::bench::ReportPercentiles(state, us, "us");
  pool->Free();
  work->Free();
}

void BM_HandOver_QThreadPool(benchmark::State& state) {
  const bool block = state.range(0) == 1;
  QThreadPool pool;
  pool.setMaxThreadCount(1);
  pool.setExpiryTimeout(-1);
  std::atomic<Clock::rep> started{0};
  std::binary_semaphore done{0};
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    LetIdle();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    pool.start([&] {
      started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      done.release();
    });
    if (block) {
      done.acquire();
    } else {
      while (!done.try_acquire()) {
      }
    }
    us.push_back(double(started.load() - t0.time_since_epoch().count()) / 1000.0);
  }
  qx::bench::ReportPercentiles(state, us, "us");
  pool.waitForDone();
}

// ---------------------------------------------------------------------------------------------
// Notification throughput

constexpr int kWorkers = 4;
constexpr int kPerWorker = 5000;

class TSink : public TObject {
  QX_CLASS(TSink, TObject)
 public:
  void OnNotify(TObject*, const IQxNotifyParamsPtr& P) {
    Sum += P->GetParam(0)->GetInteger();
    if (++Count == Expected) Application->Terminate();
  }
  void Work(TObject*, const IQxParamsPtr&) {
    const std::string text("payload");
    for (int i = 0; i < kPerWorker; ++i) Notifier->Notify(this, "%d %s", {i, text}, qsWait);
  }
  TQxNotifier* Notifier = nullptr;
  long long Sum = 0;
  int Count = 0;
  int Expected = 0;
};

void BM_Notify_Qx(benchmark::State& state) {
  auto* sink = New<TSink>();
  auto* notifier = New<TQxNotifier>(nullptr);
  notifier->SetQueueDepth(TQxNotifyQueueDepth(state.range(0)));
  notifier->SetOnNotify(TQxThreadNotifyEvent(sink, &TSink::OnNotify));
  sink->Notifier = notifier;
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  pool->SetFanout(kWorkers);
  for (auto _ : state) {
    sink->Count = 0;
    sink->Expected = kWorkers * kPerWorker;
    for (int w = 0; w < kWorkers; ++w) {
      TQxHostThread* t;
      while (!pool->Acquire(t)) std::this_thread::yield();
      t->Execute(nullptr, {}, TQxThreadExecuteEvent(sink, &TSink::Work), {});
      t->Release();
    }
    Application->Run();
  }
  state.SetItemsProcessed(state.iterations() * kWorkers * kPerWorker);
  pool->Free();
  notifier->Free();
  sink->Free();
}

void BM_Notify_QtInvokeMethod(benchmark::State& state) {
  QCoreApplication& app = QtApp();
  QObject receiver;
  long long sum = 0;
  int count = 0;
  for (auto _ : state) {
    count = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&] {
        const QString text("payload");
        for (int i = 0; i < kPerWorker; ++i)
          QMetaObject::invokeMethod(
              &receiver,
              [&, i, text] {
                sum += i + text.size() * 0;
                if (++count == kWorkers * kPerWorker) app.quit();
              },
              Qt::QueuedConnection);
      });
    app.exec();
    for (auto& t : workers) t.join();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kWorkers * kPerWorker);
}

// ---------------------------------------------------------------------------------------------
// Idle cost

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <class Setup>
void MeasureIdle(benchmark::State& state, Setup&& setup) {
  auto teardown = setup();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += ProcessCpuSeconds() - c0;
    wall += std::chrono::duration<double>(Clock::now() - w0).count();
  }
  state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
  teardown();
}

void BM_Idle_Qx20(benchmark::State& state) {
  MeasureIdle(state, [] {
    auto* pool = New<TQxCustomThreadPool>(nullptr);
    pool->SetFanout(20);
    std::vector<std::thread> holders;
    std::atomic<int> asked{0};
    // Twenty reservations at once from twenty threads make twenty host threads.
    for (int i = 0; i < 20; ++i)
      holders.emplace_back([&] {
        TQxHostThread* t = nullptr;
        pool->Acquire(t);
        asked.fetch_add(1);
        while (asked.load() < 20) std::this_thread::yield();
        if (t) t->Release();
      });
    for (auto& h : holders) h.join();
    return [pool] { pool->Free(); };
  });
}

void BM_Idle_QThreadPool20(benchmark::State& state) {
  MeasureIdle(state, [] {
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(20);
    pool->setExpiryTimeout(-1);
    std::atomic<int> running{0};
    for (int i = 0; i < 20; ++i)
      pool->start([&] {
        running.fetch_add(1);
        while (running.load() < 20) std::this_thread::yield();
      });
    pool->waitForDone(-1);
    return [pool] { delete pool; };
  });
}

}  // namespace

BENCHMARK(BM_HandOver_QxPool)->ArgName("block")->Arg(1)->Arg(0)->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_HandOver_QThreadPool)->ArgName("block")->Arg(1)->Arg(0)->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_Notify_Qx)->ArgName("depth")->Arg(500)->Arg(10)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Notify_QtInvokeMethod)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle_Qx20)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle_QThreadPool20)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
