// Deliveries to the main thread while it is idle in QCoreApplication::exec, through the Qt bridge,
// beside Qt's own queued QMetaObject::invokeMethod of a lambda into the same loop:
//   - QxNotify: a notifier's Notify on another thread, to its OnNotify on the main thread (this
//     includes the notifier thread, which hands waiting notifications on every 10 ms);
//   - QxPost: PostMessage to a window of the main thread, to its window procedure (the bridge's own
//     hop: the queue's descriptor wakes Qt's loop, which takes the message and dispatches it).
// Latency (DeliveryLatency): one sender, from the call to the handler's first instruction, in the
// two modes of Bench/WakeLatency.h: block:1, the sender sleeps right after sending until the
// handler answers; block:0, it keeps running (spinning) until the handler has run. p50/p90/p99
// counters are over every sample. Before each sample the sender lets the main thread go back to
// sleep in Qt's loop.
// Throughput (DeliveryThroughput): four threads send as fast as they can (block:0), or each waits
// for the delivery of its previous one (block:1); the time is for all of them.
#include "Bench/WakeLatency.h"
#include "Platform/Forms.h"
#include "Platform/QtBridge.h"
#include "Threads/QxThreads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using qx::bench::NowNs;
using qx::bench::RawFutexChannel;
using qx::bench::ReportPercentiles;

using TDelivered = std::function<void(int sender, int value)>;

// Each kind of delivery: Send from any thread, OnDelivered on the main thread, Exec runs Qt's loop
// on the main thread, Quit (from any thread) ends it.
class TSink : public TObject {
  QX_CLASS(TSink, TObject)
 public:
  TDelivered OnDelivered;
  void Notified(TObject*, const IQxNotifyParamsPtr& P) {
    OnDelivered(P->GetParam(0)->GetInteger(), P->GetParam(1)->GetInteger());
  }
};

struct QxNotify {
  TSink* Sink = New<TSink>();
  TQxNotifier* Notifier = New<TQxNotifier>(nullptr);
  QxNotify() {
    Notifier->SetQueueStrategy(qsWait);
    Notifier->SetQueueDepth(500);
    Notifier->SetOnNotify(Bind(Sink, &TSink::Notified));
  }
  ~QxNotify() {
    Notifier->Free();
    Sink->Free();
  }
  void SetOnDelivered(TDelivered d) { Sink->OnDelivered = std::move(d); }
  void Send(int sender, int value) { Notifier->Notify(Sink, "%d %d", {sender, value}, qsWait); }
  static void Quit() { Application->Terminate(); }
};

constexpr UINT WM_BENCH = WM_APP + 1;

struct QxPost {
  TDelivered OnDelivered;
  HWND Window = AllocateHWnd([this](TMessage& m) {
    if (m.Msg == WM_BENCH) OnDelivered(int(m.WParam), int(m.LParam));
    else m.Result = DefWindowProc(Window, m.Msg, m.WParam, m.LParam);
  });
  ~QxPost() { DeallocateHWnd(Window); }
  void SetOnDelivered(TDelivered d) { OnDelivered = std::move(d); }
  void Send(int sender, int value) {
    while (!PostMessage(Window, WM_BENCH, WPARAM(sender), LPARAM(value))) std::this_thread::yield();
  }
  static void Quit() { Application->Terminate(); }
};

struct QtInvokeMethod {
  TDelivered OnDelivered;
  QObject Receiver;
  void SetOnDelivered(TDelivered d) { OnDelivered = std::move(d); }
  void Send(int sender, int value) {
    QMetaObject::invokeMethod(&Receiver, [this, sender, value] { OnDelivered(sender, value); }, Qt::QueuedConnection);
  }
  static void Quit() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
};

// The sender runs the benchmark's loop on its own thread while the main thread sits in Qt's loop.
template <class Delivery>
void DeliveryLatency(benchmark::State& state) {
  const bool block = state.range(0) == 1;
  Delivery delivery;
  std::atomic<std::int64_t> wokeAt{0};
  RawFutexChannel answer;
  delivery.SetOnDelivered([&](int, int) {
    wokeAt.store(NowNs(), std::memory_order_release);
    if (block) answer.Signal();
  });
  std::vector<std::int64_t> samples;
  samples.reserve(1 << 16);
  std::thread sender([&] {
    for (auto _ : state) {
      const std::int64_t idle = NowNs() + 100000;
      while (NowNs() < idle) {
      }
      wokeAt.store(0, std::memory_order_relaxed);
      const std::int64_t t0 = NowNs();
      delivery.Send(0, 0);
      if (block) answer.Wait();
      std::int64_t t1;
      while ((t1 = wokeAt.load(std::memory_order_acquire)) == 0) {
      }
      const std::int64_t dt = t1 - t0;
      state.SetIterationTime(static_cast<double>(dt) * 1e-9);
      if (samples.size() < samples.capacity()) samples.push_back(dt);
    }
    Delivery::Quit();
  });
  QCoreApplication::exec();
  sender.join();
  ReportPercentiles(state, samples);
}

constexpr int kSenders = 4;

template <class Delivery>
void DeliveryThroughput(benchmark::State& state) {
  const bool block = state.range(0) == 1;
  const int each = block ? 50 : 5000;
  Delivery delivery;
  RawFutexChannel answers[kSenders];
  int delivered = 0;
  delivery.SetOnDelivered([&](int sender, int) {
    if (block) answers[sender].Signal();
    if (++delivered == kSenders * each) QCoreApplication::exit(0);
  });
  for (auto _ : state) {
    delivered = 0;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([&, s] {
        for (int i = 0; i < each; ++i) {
          delivery.Send(s, i);
          if (block) answers[s].Wait();
        }
      });
    QCoreApplication::exec();
    for (auto& t : senders) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kSenders * each);
}

void BM_DeliveryLatency_QxNotify(benchmark::State& state) { DeliveryLatency<QxNotify>(state); }
void BM_DeliveryLatency_QxPost(benchmark::State& state) { DeliveryLatency<QxPost>(state); }
void BM_DeliveryLatency_QtInvokeMethod(benchmark::State& state) { DeliveryLatency<QtInvokeMethod>(state); }
void BM_DeliveryThroughput_QxNotify(benchmark::State& state) { DeliveryThroughput<QxNotify>(state); }
void BM_DeliveryThroughput_QxPost(benchmark::State& state) { DeliveryThroughput<QxPost>(state); }
void BM_DeliveryThroughput_QtInvokeMethod(benchmark::State& state) { DeliveryThroughput<QtInvokeMethod>(state); }

}  // namespace

// The notifier's samples take up to its 10 ms hand-on interval each: fewer of them.
BENCHMARK(BM_DeliveryLatency_QxNotify)->ArgName("block")->Arg(1)->Arg(0)->Iterations(200)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_DeliveryLatency_QxPost)->ArgName("block")->Arg(1)->Arg(0)->Iterations(5000)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_DeliveryLatency_QtInvokeMethod)->ArgName("block")->Arg(1)->Arg(0)->Iterations(5000)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_DeliveryThroughput_QxNotify)->ArgName("block")->Arg(1)->Arg(0)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveryThroughput_QxPost)->ArgName("block")->Arg(1)->Arg(0)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveryThroughput_QtInvokeMethod)->ArgName("block")->Arg(1)->Arg(0)->Iterations(3)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Qt's application object and the bridge live for the whole run; the bridge goes first.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TQtBridge bridge;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
