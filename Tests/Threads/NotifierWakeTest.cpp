// How notifications reach the main thread without waiting for the notifier thread's rounds: a
// burst still coalesces under qsDispose while the main thread is busy, an idle notifier thread is
// woken by the first record behind a message in flight, and no notification is lost or reordered
// when many producers notify with qsWait while the main thread keeps switching between busy and
// idle, or sleeps without a time-out between bursts.
#include "Tests/Threads/ThreadsTestSupport.h"

#include <chrono>
#include <map>
#include <random>
#include <thread>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::SpinUntil;
using qx::test::TThreadsTest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 20;  // the sanitizers are an order of magnitude slower
#else
constexpr int kScale = 1;
#endif

// Records (sender, value) of every delivery.
class TTally : public TObject {
  QX_CLASS(TTally, TObject)
 public:
  void OnNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
    Seen.emplace_back(Sender, int(Params->GetParam(0)->GetInteger()));
    Count.fetch_add(1, std::memory_order_release);
  }
  std::vector<std::pair<TObject*, int>> Seen;
  std::atomic<int> Count{0};
};

class NotifierWakeTest : public TThreadsTest {
 protected:
  void SetUp() override {
    TThreadsTest::SetUp();
    FTally = New<TTally>();
    FNotifier = New<TQxNotifier>(nullptr);
    FNotifier->SetOnNotify(TQxThreadNotifyEvent(FTally, &TTally::OnNotify));
  }
  void TearDown() override {
    FreeAndNil(FNotifier);
    FreeAndNil(FTally);
    TThreadsTest::TearDown();
  }
  TTally* FTally = nullptr;
  TQxNotifier* FNotifier = nullptr;
};

TEST_F(NotifierWakeTest, ABurstWhileTheMainThreadIsBusyCoalescesUnderDispose) {
  // The main thread is busy: it dispatches nothing until the worker has finished.
  constexpr int kBurst = 20000;
  FNotifier->SetQueueDepth(10);
  TNotificationItemQueue* queue = nullptr;
  std::thread([&] {
    queue = FNotifier->GetQueue(HostThread());
    for (int i = 0; i < kBurst; ++i) FNotifier->Notify(FTally, "", {i}, qsDispose);
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return queue->Pending() == 0; }));
  const auto& seen = FTally->Seen;
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(seen.size(), std::size_t(kBurst / 2)) << "older waiting notifications were dropped";
  EXPECT_EQ(seen.back().second, kBurst - 1) << "the newest is never dropped";
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1].second, seen[i].second) << "order";
}

TEST_F(NotifierWakeTest, AnIdleNotifierThreadIsWokenByARecordBehindAMessageInFlight) {
  // The first notification is posted at once; the second finds it in flight and waits in its
  // queue for the notifier thread, which sleeps without a round and must be woken (its safety
  // net alone would take a second).
  SleepEx(50, FALSE);
  std::thread([&] {
    FNotifier->Notify(FTally, "", {1});
    FNotifier->Notify(FTally, "", {2});
  }).join();
  ASSERT_TRUE(SpinUntil([] { return g_NotifyBacklog.load() == 2; }, 500))
      << "the second was posted without the main thread's help";
  ASSERT_TRUE(PumpUntil([&] { return FTally->Count.load() == 2; }));
  EXPECT_EQ(FTally->Seen[0].second, 1);
  EXPECT_EQ(FTally->Seen[1].second, 2);
}

// Producers notify with qsWait as fast as they can while the main thread alternates between
// dispatching and being busy for about a millisecond each: every notification arrives, each
// producer's in the order sent, and none is stranded waiting for a wake that never comes.
struct TFloodRow {
  const char* Name;
  int Depth;
  int Producers;
  int PerProducer;
};
void PrintTo(const TFloodRow& Row, std::ostream* Out) { *Out << Row.Name; }

class FloodTest : public NotifierWakeTest, public ::testing::WithParamInterface<TFloodRow> {};

TEST_P(FloodTest, EveryNotificationArrivesInOrder) {
  const TFloodRow& row = GetParam();
  const int perProducer = row.PerProducer / kScale;
  const int total = row.Producers * perProducer;
  FNotifier->SetQueueDepth(TQxNotifyQueueDepth(row.Depth));
  std::vector<TObject*> senders;
  for (int p = 0; p < row.Producers; ++p) senders.push_back(New<TObject>());
  std::vector<std::thread> producers;
  for (int p = 0; p < row.Producers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) FNotifier->Notify(senders[p], "", {i}, qsWait);
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool busy = false;
  while (FTally->Count.load(std::memory_order_acquire) < total && std::chrono::steady_clock::now() < deadline) {
    if (busy) {
      SleepEx(1, FALSE);  // dispatches nothing
    } else {
      Wait(1);
    }
    busy = !busy;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(FTally->Count.load(), total);
  std::map<TObject*, int> next;
  for (auto [sender, value] : FTally->Seen) {
    ASSERT_EQ(value, next[sender]) << "out of order or lost";
    next[sender] = value + 1;
  }
  for (TObject* s : senders) s->Free();
}

// Producers notify in short bursts and each then waits until everything sent so far has arrived,
// so that the notifier thread's rounds keep ending just as the main thread, asleep without a
// time-out in its own message loop whenever it has nothing to do, has emptied its queue. A burst
// whose last posts the main thread never hears of would wait for ever: after five seconds the
// producer counts it as stranded and wakes the main thread with a message of its own.
TEST_F(NotifierWakeTest, AMainThreadAsleepBetweenBurstsMissesNoNotification) {
  constexpr int kProducers = 4;
  const int bursts = 1200 / kScale;
  std::vector<TObject*> senders;
  for (int p = 0; p < kProducers; ++p) senders.push_back(New<TObject>());
  const DWORD mainThread = GetCurrentThreadId();
  std::atomic<int> sent{0};
  std::atomic<int> finished{0};
  std::atomic<int> stranded{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      std::minstd_rand rng(unsigned(p + 1));
      for (int b = 0, i = 0; b < bursts; ++b) {
        for (int n = 1 + int(rng() % 12); n > 0; --n, ++i) {
          FNotifier->Notify(senders[p], "", {i}, qsWait);
          sent.fetch_add(1);
        }
        const int target = sent.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (FTally->Count.load() < target) {
          if (std::chrono::steady_clock::now() > deadline) {
            stranded.fetch_add(1);
            PostThreadMessage(mainThread, WM_NULL, 0, 0);
            break;
          }
          std::this_thread::yield();
        }
      }
      finished.fetch_add(1);
      PostThreadMessage(mainThread, WM_NULL, 0, 0);  // the main thread's loop looks at the counts again
    });
  while (finished.load() < kProducers || FTally->Count.load(std::memory_order_acquire) < sent.load())
    Application->HandleMessage();
  for (auto& t : producers) t.join();
  EXPECT_EQ(stranded.load(), 0) << "the main thread slept through notifications posted to it";
  EXPECT_EQ(FTally->Count.load(), sent.load());
  std::map<TObject*, int> next;
  for (auto [sender, value] : FTally->Seen) {
    ASSERT_EQ(value, next[sender]) << "out of order or lost";
    next[sender] = value + 1;
  }
  for (TObject* s : senders) s->Free();
}

INSTANTIATE_TEST_SUITE_P(Rows, FloodTest,
                         ::testing::Values(TFloodRow{"Depth1", 1, 4, 25000}, TFloodRow{"Depth10", 10, 4, 250000}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
