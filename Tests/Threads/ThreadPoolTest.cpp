// Thread pools: fanout, trimming, prolog failure and replacement, exception routing, owner
// destruction while work runs, and the published face.
#include "Tests/Threads/ThreadsTestSupport.h"

#include <algorithm>
#include <set>
#include <thread>

using namespace qx;
using namespace qx::win;

using qx::test::PumpUntil;
using qx::test::SpinUntil;
using qx::test::TShownExceptions;
using qx::test::TThreadsTest;

namespace {

// The handlers a request or a pool uses; records what ran, on which thread.
class TWork : public TObject {
  QX_CLASS(TWork, TObject)
 public:
  // The event is manual-reset and starts unsignalled, so a single Open releases both blocked Runs
  // of a two-thread test, and a Run that starts later passes straight through.
  TWork() : FGate(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~TWork() override { CloseHandle(FGate); }

  // Started goes up before the gate, so a test can wait for work that is running but held. The
  // throw comes before Value is stored, so failed work leaves Value as it was.
  void Run(TObject* Sender, const IQxParamsPtr& Params) {
    Sender_ = Sender;
    Started.fetch_add(1);
    // The wait ends by itself after 20 seconds, so a test that never opens the gate is slow but
    // does not hang here.
    if (Block) WaitForSingleObject(FGate, 20000);
    if (Raise) throw EConvertError("work failed");
    if (Params->GetCount() > 0) Value = Params->GetParam(0)->GetInteger();
  }
  void After(TObject* Sender) {
    AfterSender = Sender;
    Afters.fetch_add(1);
  }
  void OnError(TObject* Sender, Exception& E, bool& Handled) {
    ErrorSender = Sender;
    Errors.fetch_add(1);
    ErrorText = E.Message();
    Handled = MarkHandled;
  }
  void Prolog(TObject*) {
    Prologs.fetch_add(1);
    // The exchange makes the failure one-shot: the first prolog throws and the replacement
    // thread's prolog passes. The count above has gone up by then, so a failed prolog is counted
    // too.
    if (FailProlog.exchange(false)) throw EConvertError("prolog failed");
  }
  void Epilog(TObject*) { Epilogs.fetch_add(1); }
  void Open() { SetEvent(FGate); }

  std::atomic<TObject*> Sender_{nullptr}, AfterSender{nullptr}, ErrorSender{nullptr};
  std::atomic<int> Started{0}, Afters{0}, Errors{0}, Prologs{0}, Epilogs{0}, Value{0};
  // Set these before handing work over: Run reads Block and Raise on a pool thread as soon as it
  // starts.
  std::atomic<bool> Block{false}, Raise{false}, MarkHandled{false}, FailProlog{false};
  std::string ErrorText;

 private:
  HANDLE FGate;
};

class ThreadPoolTest : public TThreadsTest {
 protected:
  // The base fixture takes its counts of handles and threads first, so the gate's event and the
  // pool's threads made below count as the test's own.
  void SetUp() override {
    TThreadsTest::SetUp();
    FOwner = New<TComponent>(nullptr);
    FPool = New<TQxCustomThreadPool>(FOwner);
    FWork = New<TWork>();
  }
  // The order matters. An open gate lets held work finish, which the pool's end waits for; FWork
  // goes after the pool because pool threads call its methods; the base compares its counts last,
  // when both are gone.
  void TearDown() override {
    FWork->Open();
    FreeAndNil(FOwner);  // ends the pool first, then frees it
    FreeAndNil(FWork);
    TThreadsTest::TearDown();
  }

  // Acquires a thread and hands the work over; false when the pool refused.
  bool Start(const TQxThreadExceptionEvent& onError = {}, std::initializer_list<TVarRec> args = {}) {
    TQxHostThread* t;
    if (!FPool->Acquire(t)) return false;
    t->Execute(nullptr, TQxThreadEvent(FWork, &TWork::After), TQxThreadExecuteEvent(FWork, &TWork::Run),
               onError, args);
    // This gives back the reservation, not the work: the thread stays busy until Run ends, and
    // with a fanout of 1 the next Acquire is refused until then.
    t->Release();
    return true;
  }

  TComponent* FOwner = nullptr;
  TQxCustomThreadPool* FPool = nullptr;
  TWork* FWork = nullptr;
};

// Callers on n threads that each keep what Acquire gave them until all have asked (a reservation
// is re-entrant per thread, so one thread asking twice would get the same host thread again).
std::vector<TQxHostThread*> AcquireFromThreads(TQxCustomThreadPool* pool, int n) {
  // Sized up front and never grown, so each caller writes its own slot without a lock.
  std::vector<TQxHostThread*> got(std::size_t(n), nullptr);
  std::atomic<int> asked{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < n; ++i)
    callers.emplace_back([&, i] {
      // Left unset because Acquire stores nullptr when it refuses; the release below relies on
      // that.
      TQxHostThread* t;
      if (pool->Acquire(t)) got[std::size_t(i)] = t;
      // Counted after a refusal too. Otherwise the callers would wait for each other forever,
      // since each holds its reservation until asked reaches n.
      asked.fetch_add(1);
      while (asked.load() < n) SleepEx(1, FALSE);
      if (t) t->Release();
    });
  for (auto& c : callers) c.join();
  return got;
}

TEST_F(ThreadPoolTest, FanoutThreeGivesThreeDistinctThreadsToFourHoldingCallers) {
  FPool->SetFanout(3);
  std::vector<TQxHostThread*> got = AcquireFromThreads(FPool, 4);
  // Four callers and three threads give three pointers and one nullptr, so the set has four
  // entries until nullptr is erased.
  std::set<TQxHostThread*> distinct(got.begin(), got.end());
  EXPECT_EQ(std::count(got.begin(), got.end(), nullptr), 1) << "the fourth caller gets none";
  distinct.erase(nullptr);
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_EQ(FPool->ThreadCount(), 3);
}

TEST_F(ThreadPoolTest, LoweredFanoutTrimsIdleThreadsAtTheNextAcquire) {
  FPool->SetFanout(3);
  const std::vector<TQxHostThread*> got = AcquireFromThreads(FPool, 3);
  ASSERT_EQ(std::count(got.begin(), got.end(), nullptr), 0);
  ASSERT_EQ(FPool->ThreadCount(), 3);
  FPool->SetFanout(1);
  EXPECT_EQ(FPool->ThreadCount(), 3) << "nothing happens until the next Acquire";
  TQxHostThread* t;
  ASSERT_TRUE(FPool->Acquire(t));
  EXPECT_EQ(FPool->ThreadCount(), 1);
  t->Release();
}

TEST_F(ThreadPoolTest, WorkRunsWithItsArgumentsAndCompletesOnTheCallersHostThread) {
  ASSERT_TRUE(Start({}, {42}));
  // Value is stored before Run returns and After follows it, so once Afters is 1 the 42 can be
  // read without a further wait.
  ASSERT_TRUE(SpinUntil([&] { return FWork->Afters.load() == 1; }));
  EXPECT_EQ(FWork->Value.load(), 42);
  EXPECT_NE(FWork->Sender_.load(), HostThread()) << "the work's sender is the worker";
  EXPECT_EQ(FWork->AfterSender.load(), HostThread()) << "completion names the handing thread";
  EXPECT_TRUE(SpinUntil([&] { return FPool->Executing() == 0; }));
}

TEST_F(ThreadPoolTest, ResidualLimitsAcquireWhileWorkRuns) {
  // With the fanout at its default of 1, one held Run uses up the whole allowance: 1 - 1 leaves a
  // residual of 0.
  FWork->Block = true;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 1; }));
  EXPECT_EQ(FPool->GetResidual(), 0);
  EXPECT_FALSE(FPool->CouldExecute());
  TQxHostThread* t;
  EXPECT_FALSE(FPool->Acquire(t));
  EXPECT_EQ(t, nullptr);
  FWork->Open();
  EXPECT_TRUE(SpinUntil([&] { return FPool->CouldExecute(); }));
}

struct TRouteRow {
  const char* Name;
  bool RequestHandler, RequestHandles, PoolHandler, PoolHandles;
  int RequestCalls, PoolCalls;
  bool Shown;
};

class ExceptionRouteTest : public ThreadPoolTest, public ::testing::WithParamInterface<TRouteRow> {};

TEST_P(ExceptionRouteTest, ReachesTheFirstHandlerThatTakesItAndElseTheMainThread) {
  const TRouteRow& row = GetParam();
  TShownExceptions* shown = New<TShownExceptions>();
  // One work object for the request, another for the pool, so calls are told apart.
  TWork* poolSide = New<TWork>();
  FWork->Raise = true;
  FWork->MarkHandled = row.RequestHandles;
  poolSide->MarkHandled = row.PoolHandles;
  if (row.PoolHandler) FPool->SetOnException(TQxThreadExceptionEvent(poolSide, &TWork::OnError));
  ASSERT_TRUE(Start(row.RequestHandler ? TQxThreadExceptionEvent(FWork, &TWork::OnError) : TQxThreadExceptionEvent()));
  // Both conditions are needed, as Executing could also be 0 before the work has begun.
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 1 && FPool->Executing() == 0; }));
  if (row.Shown) {
    ASSERT_TRUE(PumpUntil([&] { return !shown->Lines().empty(); }));
    EXPECT_EQ(shown->Lines(), std::vector<std::string>{"EConvertError: work failed"});
    EXPECT_EQ(shown->Senders()[0], g_NotifierThread.load());
  } else {
    // To show that nothing is reported, the messages already posted are dispatched first, then a
    // short wait gives a late report time to arrive.
    PumpUntil([] { return g_NotifyBacklog.load() == 0; });
    Wait(30);  // a report would be posted within one round
    EXPECT_TRUE(shown->Lines().empty());
  }
  EXPECT_EQ(FWork->Errors.load(), row.RequestCalls);
  EXPECT_EQ(poolSide->Errors.load(), row.PoolCalls);
  if (row.RequestCalls) {
    EXPECT_EQ(FWork->ErrorSender.load(), FWork) << "the handler's own object";
  }
  if (row.PoolCalls) {
    EXPECT_EQ(poolSide->ErrorSender.load(), FOwner) << "the pool's owner";
  }
  EXPECT_EQ(FWork->Afters.load(), 0);
  EXPECT_EQ(FPool->Executing(), 0);
  TQxHostThread* t;
  // The successful try leaves t reserved, hence the release that follows.
  EXPECT_TRUE(SpinUntil([&] { return FPool->Acquire(t); })) << "the thread stays usable";
  t->Release();
  FPool->Shutdown();  // before poolSide goes
  poolSide->Free();
  shown->Free();
}

// RequestDeclines fixes a rule that is easy to miss: a request handler that declines sends the
// exception straight to the main thread, and the pool's handler is not asked (1 and 0 calls). The
// pool's handler gets its turn when the request has none.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExceptionRouteTest,
    ::testing::Values(TRouteRow{"RequestHandles", true, true, true, true, 1, 0, false},
                      TRouteRow{"RequestDeclines", true, false, true, false, 1, 0, true},
                      TRouteRow{"PoolHandles", false, false, true, true, 0, 1, false},
                      TRouteRow{"PoolDeclines", false, false, true, false, 0, 1, true},
                      TRouteRow{"NoHandler", false, false, false, false, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ThreadPoolTest, FailedPrologLosesItsWorkAndIsReplacedAtTheNextAcquire) {
  TShownExceptions* shown = New<TShownExceptions>();
  FPool->SetOnProlog(TQxThreadEvent(FWork, &TWork::Prolog));
  FWork->FailProlog = true;
  TQxHostThread* first;
  ASSERT_TRUE(FPool->Acquire(first));
  first->Execute(nullptr, {}, TQxThreadExecuteEvent(FWork, &TWork::Run), {});
  first->Release();
  // Reading first after its release works because a failed thread stays in the pool until the next
  // Acquire. Don't use the pointer after the Start below.
  ASSERT_TRUE(SpinUntil([&] { return first->State().Contains(tsError); }));
  ASSERT_TRUE(PumpUntil([&] { return !shown->Lines().empty(); }));
  EXPECT_EQ(shown->Lines()[0], "EConvertError: prolog failed");
  ASSERT_TRUE(Start());
  // The first request was accepted but its Run never happened, so this count of 1 comes from the
  // second request alone.
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 1; }));
  EXPECT_EQ(FWork->Prologs.load(), 2);
  EXPECT_EQ(FPool->ThreadCount(), 1) << "the failed thread was discarded";
  shown->Free();
}

TEST_F(ThreadPoolTest, ProxyWithoutWorkCallbackIsNotCounted) {
  TQxHostThread* t;
  ASSERT_TRUE(FPool->Acquire(t));
  t->Execute(nullptr, TQxThreadEvent(FWork, &TWork::After), {}, {});
  t->Release();
  // An Acquire that succeeds shows the empty request no longer occupies the pool's one thread.
  // Each success is released inside the loop, so no reservation is left over.
  ASSERT_TRUE(SpinUntil([&] {
    if (!FPool->Acquire(t)) return false;
    t->Release();
    return true;
  }));
  EXPECT_EQ(FWork->Afters.load(), 0);
}

TEST_F(ThreadPoolTest, DestroyingTheOwnerWaitsForRunningWorkAndTheEpilog) {
  FPool->SetFanout(2);
  FPool->SetOnEpilog(TQxThreadEvent(FWork, &TWork::Epilog));
  FWork->Block = true;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Start());
  ASSERT_TRUE(SpinUntil([&] { return FWork->Started.load() == 2; }));
  // Another thread has to open the gate, because freeing the owner blocks this one until the work
  // ends. The delay lets the destruction begin while both Runs are still held.
  std::thread opener([&] {
    SleepEx(50, FALSE);
    FWork->Open();
  });
  FreeAndNil(FOwner);
  EXPECT_EQ(FWork->Epilogs.load(), 2) << "both epilogs ran before the owner went";
  EXPECT_EQ(FWork->Started.load(), 2);
  opener.join();
}

TEST_F(ThreadPoolTest, ShutdownIsFinal) {
  ASSERT_TRUE(Start());
  FPool->Shutdown();
  TQxHostThread* t;
  EXPECT_FALSE(FPool->Acquire(t));
  EXPECT_EQ(FPool->ThreadCount(), 0);
}

// The published face as the later pool component publishes it.
class TPublishedPool : public TQxCustomThreadPool {
  QX_CLASS(TPublishedPool, TQxCustomThreadPool)
  QX_PUBLISHES(TPublishedPool)
 public:
  using TQxCustomThreadPool::TQxCustomThreadPool;
};
QX_PUBLISHED(TPublishedPool) { PublishPool(P); }

TEST_F(ThreadPoolTest, PublishedFanoutAndEventsFollowTheirStoredRules) {
  // This pool has no owner, so the test frees it itself.
  auto* pool = New<TPublishedPool>(nullptr);
  const TPropInfo* fanout = GetPropInfo(pool, "Fanout");
  const TPropInfo* prolog = GetPropInfo(pool, "OnProlog");
  ASSERT_TRUE(fanout && prolog && GetPropInfo(pool, "OnEpilog"));
  EXPECT_EQ(fanout->Default, 1);
  EXPECT_EQ(GetOrdProp(pool, fanout), 1);
  EXPECT_FALSE(IsStoredProp(pool, fanout));
  EXPECT_FALSE(IsStoredProp(pool, prolog));
  // A fanout equal to the default of 1 is not stored, while 20 is. 20 is also accepted where 21
  // throws, which puts the upper limit between them.
  SetOrdProp(pool, fanout, 20);
  EXPECT_EQ(pool->GetFanout(), 20);
  EXPECT_TRUE(IsStoredProp(pool, fanout));
  EXPECT_ANY_THROW(SetOrdProp(pool, fanout, 21));
  pool->SetOnProlog(TQxThreadEvent(FWork, &TWork::Prolog));
  EXPECT_TRUE(IsStoredProp(pool, prolog));
  pool->Free();
}

}  // namespace
