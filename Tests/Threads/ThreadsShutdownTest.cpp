// The unit's shut-down after a clean run: its lines and counters, and a start-up that follows.
#include "Tests/Threads/ThreadsTestSupport.h"
#include "Tests/Utils/LogCapture.h"

#include <algorithm>
#include <thread>

using namespace qx;
using namespace qx::win;

namespace {

class TCounter : public TObject {
  QX_CLASS(TCounter, TObject)
 public:
  // Runs on a pool thread, while OnNotify runs on the test's thread as it pumps, so Delivered
  // needs no atomic.
  void Run(TObject*, const IQxParamsPtr&) { Notifier->Notify("done", qsWait); }
  void OnNotify(TObject*, const IQxNotifyParamsPtr&) { ++Delivered; }
  TQxNotifier* Notifier = nullptr;
  int Delivered = 0;
};

TEST(ThreadsShutdownTest, CountersAreZeroAfterACleanRun) {
  auto* counter = New<TCounter>();
  auto* notifier = New<TQxNotifier>(nullptr);
  notifier->SetOnNotify(TQxThreadNotifyEvent(counter, &TCounter::OnNotify));
  counter->Notifier = notifier;
  auto* pool = New<TQxCustomThreadPool>(nullptr);
  pool->SetFanout(2);
  for (int i = 0; i < 4; ++i) {
    TQxHostThread* t;
    // Two threads serve four requests, so Acquire may refuse until a Run ends. This wait does not
    // pump, so Run must be able to finish before its notification is delivered.
    ASSERT_TRUE(qx::test::SpinUntil([&] { return pool->Acquire(t); }));
    t->Execute(nullptr, {}, TQxThreadExecuteEvent(counter, &TCounter::Run), {});
    t->Release();
  }
  std::thread([] { HostThread(); }).join();  // an adopted thread, freed with the registry
  ASSERT_TRUE(qx::test::PumpUntil([&] { return counter->Delivered == 4; }));
  // Users go before what they use: pool threads call the notifier, and the notifier calls the
  // counter.
  pool->Free();
  notifier->Free();
  counter->Free();

  // Created after the run, so it records just the lines of the shut-down and start-up below.
  qx::test::TLogCapture log;
  qx::internal::FinalizeQxThreads();
  // Later tests in this process need the notifier thread running again.
  qx::internal::InitializeQxThreads();
  const std::vector<std::string> expected{
      "finalization: QxThreads",
      "Remaining HostThread Count is 0",
      "Exiting with message backlog of 0",
      "Exiting with NotificationItemQueueCount of 0",
      "initialization: QxThreads",
  };
  EXPECT_EQ(log.Messages(), expected);
  EXPECT_NE(g_NotifierThread.load(), nullptr) << "the start-up starts the notifier thread again";
}

}  // namespace
