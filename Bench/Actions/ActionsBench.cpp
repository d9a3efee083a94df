// One round trip of a threaded action: Execute on the main thread, a trivial OnExecute on a pool
// thread (Fanout 4), OnAfterExecute back on the main thread. The peer posts the same work to Qt's
// thread pool and sends the result back with a queued invocation to an object of the main thread.
// The action's handlers are bound methods (/0) or lambdas (/1): the two must cost the same.
//
// Latency: one round trip at a time, the main thread blocking in its message loop until the reply
// arrives; p50, p90 and p99 are reported in microseconds. Throughput: four round trips in flight,
// refilled as replies arrive; items per second.
//
// Queued submission: 100,000 small work items handed to one action (Fanout 4) with
// ExecuteQueued, against QThreadPool::start of the same lambdas (4 threads); items per second
// from the first submission to the last item's end.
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
  explicit TActionRig(bool lambdas) {
    Owner = New<TComponent>(nullptr);
    Action = New<TQxThreadedAction>(Owner);
    Action->SetFanout(4);
    if (lambdas) {
      Action->SetOnExecute([](TObject*, const IQxParamsPtr& Params) {
        HostThread()->SetResultParams({Params->GetParam(0)->GetInteger() + 1});
      });
      Action->SetOnAfterExecute([this](TObject*, const IQxNotifyParamsPtr&) { ++Module.Replies; });
    } else {
      Action->SetOnExecute(Bind(&Module, &TBenchModule::Work));
      Action->SetOnAfterExecute(Bind(&Module, &TBenchModule::After));
    }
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
  TActionRig rig(state.range(0) != 0);
  state.SetLabel(state.range(0) ? "lambda handlers" : "method handlers");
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
BENCHMARK(BM_ActionRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

void BM_ActionThroughput(benchmark::State& state) {
  TActionRig rig(state.range(0) != 0);
  state.SetLabel(state.range(0) ? "lambda handlers" : "method handlers");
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
BENCHMARK(BM_ActionThroughput)->Arg(0)->Arg(1)->UseRealTime();

// What a handler adds to each hand-over and delivery: the library copies the event (under a lock
// for OnNotify) and calls it. Bound method (/0) against lambda (/1), the rest of the path aside.
// The bound method is the reference the lambda is measured against.
void CopyAndCall(benchmark::State& state, bool lambda) {
  TBenchModule module;
  TQxThreadNotifyEvent handler;
  if (lambda)
    handler = [&module](TObject*, const IQxNotifyParamsPtr&) { ++module.Replies; };
  else
    handler = Bind(&module, &TBenchModule::After);
  IQxNotifyParamsPtr params;
  for (auto _ : state) {
    const TQxThreadNotifyEvent copy = handler;
    copy(nullptr, params);
    benchmark::DoNotOptimize(module.Replies);
  }
}
void BM_HandlerCopyAndCall_QxLambda(benchmark::State& state) { CopyAndCall(state, true); }
void BM_HandlerCopyAndCall_PeerBoundMethod(benchmark::State& state) { CopyAndCall(state, false); }
BENCHMARK(BM_HandlerCopyAndCall_QxLambda);
BENCHMARK(BM_HandlerCopyAndCall_PeerBoundMethod);

constexpr int kQueuedItems = 100000;

void BM_QueuedSubmission_Qx(benchmark::State& state) {
  TComponent* owner = New<TComponent>(nullptr);
  auto* action = New<TQxThreadedAction>(owner);
  action->SetFanout(4);
  action->SetQueueLimit(kQueuedItems);
  std::atomic<int> done{0};
  HANDLE all = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  action->SetOnExecute([&](TObject*, const IQxParamsPtr&) {
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == kQueuedItems) SetEvent(all);
  });
  for (auto _ : state) {
    done = 0;
    for (int i = 0; i < kQueuedItems; ++i) action->ExecuteQueued({i});
    WaitForSingleObject(all, INFINITE);
  }
  state.SetItemsProcessed(state.iterations() * kQueuedItems);
  owner->Free();
  CloseHandle(all);
}
BENCHMARK(BM_QueuedSubmission_Qx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueuedSubmission_QtThreadPool(benchmark::State& state) {
  QThreadPool pool;
  pool.setMaxThreadCount(4);
  std::atomic<int> done{0};
  for (auto _ : state) {
    done = 0;
    for (int i = 0; i < kQueuedItems; ++i) pool.start([&done, i] { (void)i; done.fetch_add(1, std::memory_order_acq_rel); });
    pool.waitForDone();
  }
  state.SetItemsProcessed(state.iterations() * kQueuedItems);
}
BENCHMARK(BM_QueuedSubmission_QtThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime();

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
