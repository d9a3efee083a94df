// A pass skips the actions whose next due time, found since the last change, lies ahead. Checked
// against the plain rule on random schedules: after every pass, an action carries the pending
// mark exactly when its scheme has said Triggered(LastActivity, T) at some pass since the mark was
// last cleared; changes of schedules, intervals and enabling come at random between passes.
#include "Threads/QxScheduler.h"

#include "Platform/DateUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace qx;
using namespace qx::win;

namespace {

struct TModel {
  TQxScheduledAction* Action;
  TQxScheduleScheme* Scheme;
  bool Mark = false;  // what the plain rule says the pending mark is
};

TInt64DynArray RandomSchedule(std::mt19937& rng, std::int64_t periodMs) {
  TInt64DynArray entries;
  const int n = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < n; ++i) entries.push_back(std::uniform_int_distribution<std::int64_t>(0, periodMs / 3)(rng));
  return entries;
}

void Randomise(std::mt19937& rng, TQxScheduleScheme* s) {
  const bool minute = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
  s->SetCyclePeriod(minute ? cpMinute : cpSecond);
  s->SetSchedule(RandomSchedule(rng, minute ? 60000 : 1000));
  s->SetRepeatLastCount(std::uniform_int_distribution<int>(0, 2)(rng));
  s->SetMinInterval(std::uniform_int_distribution<int>(0, 4)(rng) == 0 ? std::uniform_int_distribution<int>(0, 3000)(rng) : 0);
}

TEST(SchedulerPassTest, SkippingIdleActionsDecidesAsCheckingEveryAction) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Designed components never register with the scheduler: this test makes the passes itself.
  TComponent* designer = New<TComponent>(nullptr);
  designer->SetDesigning(true);
  auto* list = New<TQxScheduledActionList>(designer);
  std::mt19937 rng(20260101);
  std::vector<TModel> models;
  for (int i = 0; i < 150; ++i) {
    auto* scheme = New<TQxScheduleScheme>(designer);
    Randomise(rng, scheme);
    auto* action = New<TQxScheduledAction>(designer);
    action->SetActionList(list);
    action->SetScheme(scheme);  // no OnExecute: a due trigger stays pending
    models.push_back({action, scheme});
  }
  list->SetEnabled(true);
  TQxHostThread* self = HostThread();
  TDateTime t = Now();
  int skippedPasses = 0, marks = 0;
  for (int pass = 0; pass < 1500; ++pass) {
    t = IncMilliSecond(t, std::uniform_int_distribution<int>(0, 120)(rng));
    // Now and then a change, which every later pass must take into account.
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
      TModel& m = models[std::uniform_int_distribution<std::size_t>(0, models.size() - 1)(rng)];
      switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: Randomise(rng, m.Scheme); break;
        case 1:
          m.Action->SetEnabled(!m.Action->GetEnabled());
          if (!m.Action->GetEnabled()) m.Mark = false;
          break;
        case 2:
          m.Action->SetTriggered(false);
          m.Mark = false;
          break;
        default: m.Scheme->SetMinInterval(0); break;
      }
    } else {
      ++skippedPasses;
    }
    list->CheckTriggers(t, self);
    for (TModel& m : models) {
      // The plain rule: every enabled action with a scheme is asked unless its mark is set.
      if (m.Action->GetEnabled() && !m.Mark && m.Scheme->Triggered(m.Action->LastActivity(), t)) m.Mark = true;
      ASSERT_EQ(m.Action->GetTriggered(), m.Mark) << "pass " << pass;
      // Marks are cleared again now and then, so that most actions keep being due again.
      marks += m.Mark;
    }
    if (std::uniform_int_distribution<int>(0, 4)(rng) == 0)
      for (TModel& m : models)
        if (m.Mark) {
          m.Action->SetTriggered(false);
          m.Mark = false;
        }
  }
  EXPECT_GT(skippedPasses, 1000) << "most passes follow no change";
  EXPECT_GT(marks, 1000) << "the schedules fire often enough to tell";
  designer->Free();
}

}  // namespace
