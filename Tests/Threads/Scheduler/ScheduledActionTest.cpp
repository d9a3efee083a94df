// Scheduled actions under the real scheduler: enabling, the first due time, pending triggers,
// the OnTrigger veto, disabling, SetTriggered, contained exceptions, skipped points of a long run,
// and schemes destroyed under their users. Passes are counted through a probe list registered
// after the lists under test, so "N passes went by" needs no sleep.
#include "Threads/QxScheduler.h"

#include "Platform/DateUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

using namespace std::chrono_literals;
constexpr auto kLong = 10s;  // generous: the machines are shared

// A scheme the test steers: due or not, counting how often it was asked.
class TSteeredScheme : public TQxCustomScheduleScheme {
  QX_CLASS(TSteeredScheme, TQxCustomScheduleScheme)
 public:
  using TQxCustomScheduleScheme::TQxCustomScheduleScheme;
  bool Triggered(TDateTime, TDateTime) const override {
    Calls.fetch_add(1);
    return Due.load();
  }
  TDateTime NextTrigger(TDateTime From) const override { return From; }
  std::atomic<bool> Due{false};
  mutable std::atomic<int> Calls{0};
};

// A counter that threads bump and the test waits on.
class TCounter {
 public:
  void Bump() {
    {
      std::scoped_lock l(FLock);
      ++FCount;
    }
    FChanged.notify_all();
  }
  int Count() const {
    std::scoped_lock l(FLock);
    return FCount;
  }
  bool WaitFor(int n, std::chrono::milliseconds limit = kLong) {
    std::unique_lock l(FLock);
    return FChanged.wait_for(l, limit, [&] { return FCount >= n; });
  }

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  int FCount = 0;
};

// Event handlers of an action, forwarding to closures the test sets before enabling.
class THooks : public TObject {
  QX_CLASS(THooks, TObject)
 public:
  std::function<void(TQxScheduledAction*)> OnWork;
  std::function<void(TQxScheduledAction*, TQxHostThread*, bool&)> OnVeto;
  std::function<void(TObject*, Exception&, bool&)> OnError;
  TCounter Executed, Triggers, Errors;

  void Execute(TObject* Sender, const IQxParamsPtr&) {
    if (OnWork) OnWork(static_cast<TQxScheduledAction*>(Sender));
    Executed.Bump();
  }
  void Trigger(TQxScheduledAction* A, TQxHostThread* H, bool& Go) {
    if (OnVeto) OnVeto(A, H, Go);
    Triggers.Bump();
  }
  void Error(TObject* Sender, Exception& E, bool& Handled) {
    if (OnError) OnError(Sender, E, Handled);
    Errors.Bump();
  }
};

struct TSchedulerFixture : ::testing::Test {
  TComponent* Form = nullptr;
  TQxScheduledActionList* List = nullptr;
  TQxScheduledActionList* Probe = nullptr;
  TSteeredScheme* ProbeScheme = nullptr;

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    Form = New<TComponent>(nullptr);
    List = New<TQxScheduledActionList>(Form);
    // The probe's action is asked once per pass; it never fires.
    Probe = New<TQxScheduledActionList>(Form);
    ProbeScheme = New<TSteeredScheme>(Form);
    auto* probeAction = New<TQxScheduledAction>(Form);
    probeAction->SetActionList(Probe);
    probeAction->SetScheme(ProbeScheme);
    Probe->SetEnabled(true);
  }
  void TearDown() override { Form->Free(); }

  TQxScheduledAction* AddAction(THooks* Hooks, TQxCustomScheduleScheme* Scheme, bool Work = true) {
    auto* a = New<TQxScheduledAction>(Form);
    a->SetActionList(List);
    a->SetScheme(Scheme);
    if (Work) a->SetOnExecute(Bind(Hooks, &THooks::Execute));
    a->SetOnTrigger(Bind(Hooks, &THooks::Trigger));
    a->SetOnException(Bind(Hooks, &THooks::Error));
    return a;
  }
  // Returns once Count passes over every list have begun and ended after the call.
  void Passes(int Count) {
    const int target = ProbeScheme->Calls.load() + Count + 1;
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (ProbeScheme->Calls.load() < target) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the scheduler stopped passing";
      std::this_thread::yield();
    }
  }
  THooks* MakeHooks() {
    auto* h = New<THooks>();
    FHooks.emplace_back(h);
    return h;
  }
  ~TSchedulerFixture() override {
    for (THooks* h : FHooks) h->Free();
  }

 private:
  std::vector<THooks*> FHooks;
};

TEST_F(TSchedulerFixture, ADisabledListNeverFiresAndIsNotEvenChecked) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TSteeredScheme>(Form);
  scheme->Due = true;
  AddAction(hooks, scheme);
  EXPECT_FALSE(List->GetEnabled());
  Passes(20);
  EXPECT_EQ(scheme->Calls.load(), 0);
  EXPECT_EQ(hooks->Executed.Count(), 0);
  List->SetEnabled(true);
  EXPECT_TRUE(hooks->Executed.WaitFor(1));
}

TEST_F(TSchedulerFixture, ADesignedListIsNeverRegistered) {
  TComponent* designer = New<TComponent>(nullptr);
  designer->SetDesigning(true);
  auto* list = New<TQxScheduledActionList>(designer);
  auto* scheme = New<TSteeredScheme>(designer);
  scheme->Due = true;
  auto* a = New<TQxScheduledAction>(designer);
  a->SetActionList(list);
  a->SetScheme(scheme);
  list->SetEnabled(true);
  Passes(20);
  EXPECT_EQ(scheme->Calls.load(), 0);
  designer->Free();
}

TEST_F(TSchedulerFixture, TheFirstDueTimeCountsFromTheFirstCheck) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TQxScheduleScheme>(Form);
  scheme->SetCyclePeriod(cpSecond);  // an entry at offset 0 of every second
  scheme->SetSchedule({0});
  std::atomic<TDateTime> fired{0};
  hooks->OnVeto = [&](TQxScheduledAction*, TQxHostThread*, bool&) { fired = Now(); };
  AddAction(hooks, scheme);
  // Keep clear of a second's boundary, so that firing at once could not pass for the next point.
  while (MilliSecondOf(Now()) < 100 || MilliSecondOf(Now()) > 700) std::this_thread::yield();
  const TDateTime enabled = Now();
  List->SetEnabled(true);
  ASSERT_TRUE(hooks->Triggers.WaitFor(1));
  TDateTime start;
  TQxCustomScheduleScheme::DateTimeToStartAndOffset(cpSecond, enabled, start);
  EXPECT_GE(fired.load(), IncSecond(start)) << FormatDateTime("hh:nn:ss.zzz", fired.load());
}

TEST_F(TSchedulerFixture, APendingTriggerIsRetriedWithoutAskingTheSchemeAgain) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TSteeredScheme>(Form);
  scheme->Due = true;
  TQxScheduledAction* a = AddAction(hooks, scheme, /*Work=*/false);
  List->SetEnabled(true);
  // Without OnExecute the due trigger cannot start: it stays pending, and OnTrigger is not raised.
  Passes(20);
  EXPECT_EQ(scheme->Calls.load(), 1);
  EXPECT_TRUE(a->GetTriggered());
  EXPECT_EQ(hooks->Triggers.Count(), 0);
  // Give it work between passes; the next pass starts it from the mark alone.
  scheme->Due = false;
  List->SetEnabled(false);
  std::atomic<int> callsAtStart{-1};
  hooks->OnVeto = [&](TQxScheduledAction*, TQxHostThread*, bool&) { callsAtStart = scheme->Calls.load(); };
  a->SetOnExecute(Bind(hooks, &THooks::Execute));
  List->SetEnabled(true);
  ASSERT_TRUE(hooks->Executed.WaitFor(1));
  EXPECT_EQ(callsAtStart.load(), 1);
  EXPECT_FALSE(a->GetTriggered());
}

TEST_F(TSchedulerFixture, OnTriggerVetoConsumesTheTriggerAndRunsOnTheScheduler) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TQxScheduleScheme>(Form);
  scheme->SetCyclePeriod(cpSecond);
  scheme->SetSchedule({0, 200});  // every 200 ms
  scheme->SetRepeatLastCount(1);
  std::atomic<TDateTime> vetoedAt{0}, secondAt{0};
  std::atomic<bool> onScheduler{true}, markCleared{true};
  hooks->OnVeto = [&](TQxScheduledAction* A, TQxHostThread* H, bool& Go) {
    if (HostThread() != SchedulerThread()->Thread() || H == HostThread()) onScheduler = false;
    if (A->GetTriggered()) markCleared = false;
    if (vetoedAt.load() == 0) {
      vetoedAt = A->LastActivity();
      Go = false;
    } else if (secondAt.load() == 0) {
      secondAt = Now();
    }
  };
  AddAction(hooks, scheme);
  List->SetEnabled(true);
  ASSERT_TRUE(hooks->Executed.WaitFor(1));
  EXPECT_EQ(hooks->Triggers.Count(), 2);  // the vetoed start ran no work
  EXPECT_TRUE(onScheduler.load());
  EXPECT_TRUE(markCleared.load());
  EXPECT_GE(secondAt.load(), scheme->NextTrigger(vetoedAt.load()));
}

TEST_F(TSchedulerFixture, DisablingDropsAPendingStart) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TSteeredScheme>(Form);
  scheme->Due = true;
  TQxScheduledAction* a = AddAction(hooks, scheme, /*Work=*/false);
  List->SetEnabled(true);
  Passes(3);
  ASSERT_TRUE(a->GetTriggered());
  a->SetEnabled(false);
  EXPECT_FALSE(a->GetTriggered());
  scheme->Due = false;
  List->SetEnabled(false);
  a->SetOnExecute(Bind(hooks, &THooks::Execute));
  List->SetEnabled(true);
  a->SetEnabled(true);
  Passes(20);
  EXPECT_EQ(hooks->Executed.Count(), 0);
}

TEST_F(TSchedulerFixture, SetTriggeredNeedsAnEnabledListAndStartsWithoutTheScheme) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TSteeredScheme>(Form);  // never due
  TQxScheduledAction* loose = New<TQxScheduledAction>(Form);
  loose->SetScheme(scheme);
  loose->SetTriggered(true);
  EXPECT_FALSE(loose->GetTriggered()) << "in no list";

  TQxScheduledAction* a = AddAction(hooks, scheme);
  a->SetTriggered(true);
  EXPECT_FALSE(a->GetTriggered()) << "in a disabled list";
  List->SetEnabled(true);
  Passes(5);
  EXPECT_EQ(hooks->Executed.Count(), 0);
  a->SetTriggered(true);
  ASSERT_TRUE(hooks->Executed.WaitFor(1));
  EXPECT_EQ(hooks->Triggers.Count(), 1);

  // Without a scheme (own or the list's) even a forced mark starts nothing.
  THooks* other = MakeHooks();
  TQxScheduledAction* b = AddAction(other, nullptr);
  b->SetTriggered(true);
  Passes(10);
  EXPECT_EQ(other->Triggers.Count(), 0);
  EXPECT_TRUE(b->GetTriggered());
  b->SetTriggered(false);
  EXPECT_FALSE(b->GetTriggered());
}

TEST_F(TSchedulerFixture, ExceptionsAreContainedPerActionAndReportedEveryPass) {
  // Faulty actions first in the list, a healthy one last: it must keep firing.
  THooks* listHooks = MakeHooks();
  std::mutex lock;
  std::vector<std::pair<TObject*, std::string>> seen;
  listHooks->OnError = [&](TObject* Sender, Exception& E, bool& Handled) {
    std::scoped_lock l(lock);
    seen.emplace_back(Sender, E.Message());
    Handled = true;
  };
  List->SetOnException(Bind(listHooks, &THooks::Error));

  auto* invalid = New<TQxScheduleScheme>(Form);
  invalid->SetCyclePeriod(static_cast<TCyclePeriod>(7));
  THooks* h1 = MakeHooks();
  TQxScheduledAction* a1 = AddAction(h1, invalid);

  auto* due = New<TSteeredScheme>(Form);
  due->Due = true;
  THooks* h2 = MakeHooks();
  h2->OnVeto = [](TQxScheduledAction*, TQxHostThread*, bool&) { throw EQxScheduler("veto failed"); };
  h2->OnError = [](TObject*, Exception& E, bool&) { throw EQxScheduler("handler failed: " + E.Message()); };
  AddAction(h2, due);

  THooks* healthy = MakeHooks();
  auto* often = New<TQxScheduleScheme>(Form);
  often->SetCyclePeriod(cpSecond);
  often->SetSchedule({0, 50});
  often->SetRepeatLastCount(1);
  AddAction(healthy, often);

  List->SetEnabled(true);
  ASSERT_TRUE(healthy->Executed.WaitFor(3));
  List->SetEnabled(false);
  std::scoped_lock l(lock);
  int invalidReports = 0, escaped = 0;
  for (const auto& [sender, message] : seen) {
    if (sender == a1 && message == "Invalid Cycle Period in DateTimeToStartAndOffset") ++invalidReports;
    // The action's handler raised: the list gets the new exception with itself as Sender.
    if (sender == List && message == "handler failed: veto failed") ++escaped;
  }
  EXPECT_GE(invalidReports, 3);
  EXPECT_GE(escaped, 1);
  EXPECT_EQ(invalidReports + escaped, static_cast<int>(seen.size()));
}

TEST_F(TSchedulerFixture, PointsInsideALongRunAreSkipped) {
  THooks* hooks = MakeHooks();
  auto* scheme = New<TQxScheduleScheme>(Form);
  scheme->SetCyclePeriod(cpSecond);
  scheme->SetSchedule({0, 100});  // every 100 ms
  scheme->SetRepeatLastCount(1);
  std::mutex lock;
  std::vector<std::pair<TDateTime, TDateTime>> runs;
  std::atomic<int> concurrent{0}, most{0};
  hooks->OnWork = [&](TQxScheduledAction*) {
    const int now = concurrent.fetch_add(1) + 1;
    if (now > most.load()) most = now;
    const TDateTime begin = Now();
    {
      std::scoped_lock l(lock);
      // The first run spans several points.
      if (runs.empty())
        while (MilliSecondsBetween(begin, Now()) < 450) std::this_thread::sleep_for(1ms);
    }
    concurrent.fetch_sub(1);
    std::scoped_lock l(lock);
    runs.emplace_back(begin, Now());
  };
  TQxScheduledAction* a = AddAction(hooks, scheme);
  EXPECT_EQ(a->GetFanout(), 1);
  List->SetEnabled(true);
  ASSERT_TRUE(hooks->Executed.WaitFor(2));
  List->SetEnabled(false);
  std::scoped_lock l(lock);
  EXPECT_EQ(most.load(), 1);
  // No start made up for the points the first run covered: the next is the first point after it.
  EXPECT_GE(runs[1].first, scheme->NextTrigger(runs[0].second));
}

TEST_F(TSchedulerFixture, DestroyedSchemesAreForgotten) {
  THooks* hooks = MakeHooks();
  auto* listScheme = New<TSteeredScheme>(Form);
  TComponent* elsewhere = New<TComponent>(nullptr);  // another owner: told by free notification
  auto* ownScheme = New<TSteeredScheme>(elsewhere);
  List->SetScheme(listScheme);
  TQxScheduledAction* follower = AddAction(hooks, nullptr);
  TQxScheduledAction* pinned = AddAction(hooks, ownScheme);
  EXPECT_EQ(follower->GetScheme(), listScheme);
  List->SetEnabled(true);
  Passes(3);
  EXPECT_GT(listScheme->Calls.load(), 0);
  EXPECT_GT(ownScheme->Calls.load(), 0);
  elsewhere->Free();
  EXPECT_EQ(pinned->OwnScheme(), nullptr);
  EXPECT_EQ(pinned->GetScheme(), listScheme);  // falls back to the list's
  listScheme->Free();
  EXPECT_EQ(List->GetScheme(), nullptr);
  EXPECT_EQ(follower->GetScheme(), nullptr);
  Passes(5);  // a pass reading a freed scheme would fail under the sanitizers
}

}  // namespace
