// One round trip of a threaded action: Execute on the main thread, a trivial OnExecute on a pool
// thread (Fanout 4), OnAfterExecute back on the main thread. The peer posts the same work to Qt's
// thread pool and sends the result back with a queued invocation to an object of the main thread.
//
// Latency: one round trip at a time, the main thread blocking in its message loop until the reply
// arrives; p50, p90 and p99 are reported in microseconds. Throughput: four round trips in flight,
// refilled as replies arrive; items per second.
#include "Bench/WakeLatency.h"
#include "Platform/Forms.h"
#include "Threads/QxThreadedActions.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using TClock = std::chrono::steady_clock;

class TBenchModule : public TObject {
  QX_CLASS(TBenchModule, TObject)
 public:
  void Work(TObject*, const IQxParamsPtr& Params) { HostThread()->SetResultParams({Params->GetParam(0)->GetInteger() + 1}); }
  void After(TObject*, const IQxNotifyParamsPtr&) { ++Replies; }
  int Replies = 0;
};

struct TActionRig {
  TActionRig() {
    Owner = New<TComponent>(nullptr);
    Action = New<TQxThreadedAction>(Owner);
    Action->SetFanout(4);
    Action->SetOnExecute(Bind(&Module, &TBenchModule::Work));
    Action->SetOnAfterExecute(Bind(&Module, &TBenchModule::After));
  }
  ~TActionRig() { Owner->Free(); }
  // Starts one execution, retrying while the pool's threads are still finishing earlier work.
  void Start(int value) {
    while (!Action->Execute({value})) Application->ProcessMessages();
  }
  TBenchModule Module;
  TComponent* Owner;
  TQxThreadedAction* Action;
};

void BM_ActionRoundTrip(benchmark::State& state) {
  TActionRig rig;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    const int want = rig.Module.Replies + 1;
    rig.Start(want);
    while (rig.Module.Replies < want) Application->HandleMessage();
    us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
  }
  qx::bench::ReportPercentiles(state, us, "us");
}
BENCHMARK(BM_ActionRoundTrip)->UseRealTime();

void BM_ActionThroughput(benchmark::State& state) {
  TActionRig rig;
  constexpr int kBatch = 64;
  for (auto _ : state) {
    const int base = rig.Module.Replies;
    int started = 0;
    while (rig.Module.Replies - base < kBatch) {
      while (started < kBatch && started - (rig.Module.Replies - base) < 4 && rig.Action->Execute({started})) ++started;
      Application->HandleMessage();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ActionThroughput)->UseRealTime();

// The peer: the reply is a queued call to an object living on the main thread.
struct TQtRig {
  TQtRig() { Pool.setMaxThreadCount(4); }
  ~TQtRig() { Pool.waitForDone(); }
  void Start(int value) {
    Pool.start([this, value] {
      const int result = value + 1;
      QMetaObject::invokeMethod(&Receiver, [this, result] { (void)result; ++Replies; }, Qt::QueuedConnection);
    });
  }
  QThreadPool Pool;
  QObject Receiver;
  int Replies = 0;
};

void BM_QtRoundTrip(benchmark::State& state) {
  TQtRig rig;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    const int want = rig.Replies + 1;
    rig.Start(want);
    while (rig.Replies < want) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
  }
  qx::bench::ReportPercentiles(state, us, "us");
}
BENCHMARK(BM_QtRoundTrip)->UseRealTime();

void BM_QtThroughput(benchmark::State& state) {
  TQtRig rig;
  constexpr int kBatch = 64;
  for (auto _ : state) {
    const int base = rig.Replies;
    int started = 0;
    while (rig.Replies - base < kBatch) {
      while (started < kBatch && started - (rig.Replies - base) < 4) rig.Start(started++);
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QtThroughput)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
