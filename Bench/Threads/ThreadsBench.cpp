// The threading core against Qt 6 in the same run:
//   - hand-over: from handing work to an idle pool worker to the first instruction of the work,
//     with the handing thread blocking right after (Block) or running on (Spin);
//   - notification throughput: four workers notifying with qsWait as fast as they can, delivered
//     to a main thread in its message loop, beside Qt's queued invokeMethod of the same payload;
//   - delivery: from Notify on a worker to the handler running on the main thread, idle in its
//     message loop, beside Qt's queued invokeMethod, with the worker blocking right after (block:1)
//     or spinning (block:0);
//   - idle cost: the CPU time per second of wall time of the threads each side made: 20 idle pool
//     workers (with our notifier thread), and the whole library at rest (20 workers, the notifier
//     and the scheduler over an enabled list) beside Qt's pool of 20 and an idle event loop thread.
// Latencies are reported as p50/p90/p99 counters in microseconds, idle cost as cpu_pct (percent of
// one core).
#include "Bench/WakeLatency.h"
#include "Platform/Forms.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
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
// Delivery to an idle main thread

constexpr int kDeliverySamples = 2000;

// Runs the samples on a worker while the calling (main) thread runs Loop; Send(i) notifies, the
// handler calls Arrived(i) on the main thread. Between samples the worker pauses, so that the
// main thread and anything in between are idle again when the next notification goes.
struct TDeliveryProbe {
  bool Block = true;
  std::binary_semaphore Done{0};
  std::atomic<bool> Flag{false};
  std::atomic<std::int64_t> ArrivedNs{0};
  std::vector<double> Us;

  void Arrived() {
    ArrivedNs.store(qx::bench::NowNs(), std::memory_order_relaxed);
    Flag.store(true, std::memory_order_release);
    Done.release();
  }
  template <class Send>
  void RunWorker(Send&& send) {
    Us.clear();
    for (int i = 0; i <= kDeliverySamples; ++i) {
      LetIdle();
      const std::int64_t t0 = qx::bench::NowNs();
      Flag.store(false, std::memory_order_relaxed);
      send(i);
      if (Block) {
        Done.acquire();
      } else {
        while (!Flag.load(std::memory_order_acquire)) {
        }
        Done.acquire();
      }
      if (i < kDeliverySamples) Us.push_back(double(ArrivedNs.load(std::memory_order_relaxed) - t0) / 1000.0);
    }
  }
};

class TDeliverySink : public TObject {
  QX_CLASS(TDeliverySink, TObject)
 public:
  void OnNotify(TObject*, const IQxNotifyParamsPtr& P) {
    const bool last = P->GetParam(0)->GetInteger() == kDeliverySamples;
    Probe->Arrived();
    if (last) Application->Terminate();
  }
  TDeliveryProbe* Probe = nullptr;
};

void BM_Deliver_Qx(benchmark::State& state) {
  TDeliveryProbe probe;
  probe.Block = state.range(0) == 1;
  auto* sink = New<TDeliverySink>();
  sink->Probe = &probe;
  auto* notifier = New<TQxNotifier>(nullptr);
  notifier->SetOnNotify(TQxThreadNotifyEvent(sink, &TDeliverySink::OnNotify));
  for (auto _ : state) {
    std::thread worker([&] { probe.RunWorker([&](int i) { notifier->Notify(sink, "%d", {i}); }); });
    Application->Run();
    worker.join();
  }
  qx::bench::ReportPercentiles(state, probe.Us, "us");
  notifier->Free();
  sink->Free();
}

void BM_Deliver_QtInvokeMethod(benchmark::State& state) {
  QCoreApplication& app = QtApp();
  TDeliveryProbe probe;
  probe.Block = state.range(0) == 1;
  QObject receiver;
  for (auto _ : state) {
    std::thread worker([&] {
      probe.RunWorker([&](int i) {
        const QString text = QString::number(i);
        QMetaObject::invokeMethod(
            &receiver,
            [&, i, text] {
              probe.Arrived();
              if (i == kDeliverySamples) app.quit();
            },
            Qt::QueuedConnection);
      });
    });
    app.exec();
    worker.join();
  }
  qx::bench::ReportPercentiles(state, probe.Us, "us");
}

// ---------------------------------------------------------------------------------------------
// Idle cost

// The threads of this process, by kernel id.
std::set<pid_t> ProcessThreads() {
  std::set<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(pid_t(std::atoi(e->d_name)));
    closedir(d);
  }
  return tids;
}

// The CPU time of one thread of this process in seconds, or -1 when it is gone. The per-thread
// CPU clock of a kernel thread id is (~tid << 3) | CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED.
double ThreadCpuSeconds(pid_t tid) {
  const clockid_t clock = clockid_t((~unsigned(tid)) << 3) | 6;
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return -1;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Measures the CPU time of the threads that Setup made (all threads but the main one when
// ownThreadsOnly is false: our library's threads, the notifier among them, exist before the
// setup) per second of wall time, in percent of one core.
template <class Setup>
void MeasureIdle(benchmark::State& state, bool ownThreadsOnly, Setup&& setup) {
  const std::set<pid_t> before = ProcessThreads();
  auto teardown = setup();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::set<pid_t> measured = ProcessThreads();
  measured.erase(pid_t(syscall(SYS_gettid)));
  if (ownThreadsOnly)
    for (pid_t t : before) measured.erase(t);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::vector<std::pair<pid_t, double>> c0;
    for (pid_t t : measured) c0.emplace_back(t, ThreadCpuSeconds(t));
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto [t, c] : c0)
      if (const double c1 = ThreadCpuSeconds(t); c >= 0 && c1 >= c) cpu += c1 - c;
    wall += std::chrono::duration<double>(Clock::now() - w0).count();
  }
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["threads"] = double(measured.size());
  teardown();
}

// Twenty host threads, made by twenty reservations at once from twenty threads.
TQxCustomThreadPool* MakeIdlePool20() {
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  pool->SetFanout(20);
  std::vector<std::thread> holders;
  std::atomic<int> asked{0};
  for (int i = 0; i < 20; ++i)
    holders.emplace_back([&] {
      TQxHostThread* t = nullptr;
      pool->Acquire(t);
      asked.fetch_add(1);
      while (asked.load() < 20) std::this_thread::yield();
      if (t) t->Release();
    });
  for (auto& h : holders) h.join();
  return pool;
}

QThreadPool* MakeIdleQtPool20() {
  auto* pool = new QThreadPool();
  pool->setMaxThreadCount(20);
  pool->setExpiryTimeout(-1);
  // Not waitForDone: it ends the pool's threads.
  std::atomic<int> running{0};
  for (int i = 0; i < 20; ++i)
    pool->start([&] {
      running.fetch_add(1);
      while (running.load() < 20) std::this_thread::yield();
    });
  while (pool->activeThreadCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pool;
}

void BM_Idle_Qx20(benchmark::State& state) {
  MeasureIdle(state, false, [] {
    TQxCustomThreadPool* pool = MakeIdlePool20();
    return [pool] { pool->Free(); };
  });
}

void BM_Idle_QThreadPool20(benchmark::State& state) {
  MeasureIdle(state, true, [] {
    QThreadPool* pool = MakeIdleQtPool20();
    return [pool] { delete pool; };
  });
}

// The whole library at rest: the workers, the notifier, and the scheduler over an enabled list
// whose one action is due once an hour.
void BM_IdleLibrary_Qx(benchmark::State& state) {
  MeasureIdle(state, false, [] {
    TQxCustomThreadPool* pool = MakeIdlePool20();
    auto* form = New<TComponent>(nullptr);
    auto* scheme = New<TQxScheduleScheme>(form);
    scheme->SetCyclePeriod(cpHour);
    scheme->SetSchedule({0});
    auto* list = New<TQxScheduledActionList>(form);
    auto* action = New<TQxScheduledAction>(form);
    action->SetActionList(list);
    action->SetScheme(scheme);
    list->SetEnabled(true);
    return [pool, form] {
      form->Free();
      pool->Free();
    };
  });
}

void BM_IdleLibrary_QtPool20AndEventLoop(benchmark::State& state) {
  MeasureIdle(state, true, [] {
    QThreadPool* pool = MakeIdleQtPool20();
    auto* loop = new QThread();
    loop->start();
    return [pool, loop] {
      loop->quit();
      loop->wait();
      delete loop;
      delete pool;
    };
  });
}

}  // namespace

BENCHMARK(BM_HandOver_QxPool)->ArgName("block")->Arg(1)->Arg(0)->Iterations(2000)->Repetitions(3);
BENCHMARK(BM_HandOver_QThreadPool)->ArgName("block")->Arg(1)->Arg(0)->Iterations(2000)->Repetitions(3);
// Throughput and delivery repeat: on a shared machine one short run says little, and the report
// compares the medians over the repetitions.
BENCHMARK(BM_Notify_Qx)->ArgName("depth")->Arg(500)->Arg(10)->Iterations(3)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Notify_QtInvokeMethod)->Iterations(3)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deliver_Qx)->ArgName("block")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deliver_QtInvokeMethod)->ArgName("block")->Arg(1)->Arg(0)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle_Qx20)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle_QThreadPool20)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLibrary_Qx)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLibrary_QtPool20AndEventLoop)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
