// The scheduler sleeps until the earliest due time of its actions, at most a second. Each change
// that can bring a trigger forward must wake it: after each one, starting from a state in which
// nothing is due for a long time, the action runs well within the scheduler's longest pause. A
// failing scheme still keeps the passes at their short interval.
#include "Threads/QxScheduler.h"

#include "Platform/DateUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace qx;
using namespace qx::win;

namespace {

using namespace std::chrono_literals;

// Well below the scheduler's longest pause (one second): a change that failed to wake it would
// mostly be seen late.
constexpr auto kPrompt = 600ms;

class TRuns : public TObject {
  QX_CLASS(TRuns, TObject)
 public:
  void Execute(TObject*, const IQxParamsPtr&) { Count.fetch_add(1); }
  std::atomic<int> Count{0};
};

struct TRig {
  TComponent* Form = New<TComponent>(nullptr);
  TQxScheduledActionList* List = New<TQxScheduledActionList>(Form);
  TQxScheduleScheme* Fast = New<TQxScheduleScheme>(Form);  // a point every 50 ms
  TQxScheduleScheme* Slow = New<TQxScheduleScheme>(Form);  // nothing for an hour
  TQxScheduledAction* Action = nullptr;
  TRuns* Runs = New<TRuns>();

  TRig() {
    Fast->SetCyclePeriod(cpSecond);
    Fast->SetSchedule({0, 50});
    Fast->SetRepeatLastCount(1);
    Slow->SetCyclePeriod(cpSecond);
    Slow->SetSchedule({0, 50});
    Slow->SetRepeatLastCount(1);
    Slow->SetMinInterval(3600000);
  }
  ~TRig() {
    Form->Free();
    Runs->Free();
  }
  TQxScheduledAction* MakeAction(TQxCustomScheduleScheme* Scheme, bool InList = true) {
    auto* a = New<TQxScheduledAction>(Form);
    a->SetScheme(Scheme);
    a->SetOnExecute(Bind(Runs, &TRuns::Execute));
    if (InList) a->SetActionList(List);
    return a;
  }
};

struct TChangeRow {
  const char* Name;
  void (*Before)(TRig&);  // a state in which nothing is due for a long time
  void (*Change)(TRig&);  // what brings the trigger forward
};
void PrintTo(const TChangeRow& Row, std::ostream* Out) { *Out << Row.Name; }

class SchedulerWakeTest : public ::testing::TestWithParam<TChangeRow> {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_P(SchedulerWakeTest, TheActionRunsPromptlyAfterTheChange) {
  TRig rig;
  GetParam().Before(rig);
  // Let the scheduler see that state and go to sleep over it.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(rig.Runs->Count.load(), 0) << "nothing was due yet";
  GetParam().Change(rig);
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  while (rig.Runs->Count.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(rig.Runs->Count.load(), 1) << "not woken by the change";
  rig.List->SetEnabled(false);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SchedulerWakeTest,
    ::testing::Values(
        TChangeRow{"Forced",
                   [](TRig& r) {
                     r.Action = r.MakeAction(r.Slow);
                     r.List->SetEnabled(true);
                   },
                   [](TRig& r) { r.Action->SetTriggered(true); }},
        TChangeRow{"ListEnabled", [](TRig& r) { r.Action = r.MakeAction(r.Fast); },
                   [](TRig& r) { r.List->SetEnabled(true); }},
        TChangeRow{"ActionEnabled",
                   [](TRig& r) {
                     r.Action = r.MakeAction(r.Fast);
                     r.Action->SetEnabled(false);
                     r.List->SetEnabled(true);
                   },
                   [](TRig& r) { r.Action->SetEnabled(true); }},
        TChangeRow{"ActionScheme",
                   [](TRig& r) {
                     r.Action = r.MakeAction(r.Slow);
                     r.List->SetEnabled(true);
                   },
                   [](TRig& r) { r.Action->SetScheme(r.Fast); }},
        TChangeRow{"ListScheme",
                   [](TRig& r) {
                     r.Action = r.MakeAction(nullptr);
                     r.List->SetScheme(r.Slow);
                     r.List->SetEnabled(true);
                   },
                   [](TRig& r) { r.List->SetScheme(r.Fast); }},
        TChangeRow{"MinInterval",
                   [](TRig& r) {
                     r.Action = r.MakeAction(r.Slow);
                     r.List->SetEnabled(true);
                   },
                   [](TRig& r) { r.Slow->SetMinInterval(0); }},
        TChangeRow{"Schedule",
                   [](TRig& r) {
                     // One point a minute, half a minute from now.
                     r.Slow->SetMinInterval(0);
                     r.Slow->SetCyclePeriod(cpMinute);
                     r.Slow->SetRepeatLastCount(0);
                     r.Slow->SetSchedule({std::int64_t((SecondOf(Now()) + 30) % 60) * 1000});
                     r.Action = r.MakeAction(r.Slow);
                     r.List->SetEnabled(true);
                   },
                   [](TRig& r) {
                     r.Slow->SetRepeatLastCount(1);
                     r.Slow->SetSchedule({0, 50});
                   }},
        TChangeRow{"ActionJoins", [](TRig& r) { r.List->SetEnabled(true); },
                   [](TRig& r) { r.Action = r.MakeAction(r.Fast); }}),
    [](const auto& info) { return std::string(info.param.Name); });

class TFailures : public TObject {
  QX_CLASS(TFailures, TObject)
 public:
  void Failed(TObject*, Exception&, bool& Handled) {
    Handled = true;
    Count.fetch_add(1);
  }
  std::atomic<int> Count{0};
};

// A scheme that fails is asked, and its failure reported, on every pass, not once a second.
TEST(SchedulerFailureTest, AFailingSchemeIsReportedOnEveryPass) {
  TRig rig;
  auto* failures = New<TFailures>();
  rig.Slow->SetMinInterval(0);
  rig.Slow->SetCyclePeriod(static_cast<TCyclePeriod>(7));
  rig.Action = rig.MakeAction(rig.Slow);
  rig.Action->SetOnException(Bind(failures, &TFailures::Failed));
  rig.List->SetEnabled(true);
  std::this_thread::sleep_for(300ms);
  rig.List->SetEnabled(false);
  EXPECT_GE(failures->Count.load(), 10) << "passes of about 5 ms while it fails";
  failures->Free();  // the disabled list is passed over no more
}

}  // namespace
