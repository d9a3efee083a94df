// A pass skips the actions whose next due time, found since the last change, lies ahead. Checked
// against the plain rule on random schedules: after every pass, an action carries the pending
// mark exactly when its scheme has said Triggered(LastActivity, T) at some pass since the mark was
// last cleared; changes of schedules, intervals and enabling come at random between passes.
#include "Threads/QxScheduler.h"

#include "Platform/DateUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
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

// ---------------------------------------------------------------------------------------------
// The due queue against the plain rule, with everything that can happen to a list between two
// passes and during one: actions join, leave, are freed and moved within the list; schemes,
// enabling and marks change; the civil clock jumps; OnTrigger handlers force marks and switch
// other actions off and on in the middle of a pass. A model runs the plain rule (pending actions
// first, then every action, in child order) and predicts the starts and failures of each pass in
// their order; every action's OnTrigger records its start and vetoes it, so no work ever runs.

// A scheme of another class: the scheduler cannot know its due times and asks it every pass.
class TGapScheme : public TQxCustomScheduleScheme {
  QX_CLASS(TGapScheme, TQxCustomScheduleScheme)
 public:
  explicit TGapScheme(TComponent* AOwner) : TQxCustomScheduleScheme(AOwner) {}
  TDateTime NextTrigger(TDateTime From) const override {
    if (Fails) throw EQxScheduler("gap scheme out of order");
    return IncMilliSecond(From, GapMs);
  }
  std::int64_t GapMs = 500;
  bool Fails = false;
};

// An action whose last activity the test sets, so that the model knows every schedule's origin.
class TProbeAction : public TQxScheduledAction {
  QX_CLASS(TProbeAction, TQxScheduledAction)
 public:
  explicit TProbeAction(TComponent* AOwner) : TQxScheduledAction(AOwner) {}
  void SetLastActivity(TDateTime Value) { FLastActivity.store(Value); }
};

struct TPassEvent {
  TQxScheduledAction* Action;
  bool Failed;  // a failure reported, else a start
  bool operator==(const TPassEvent&) const = default;
};
void PrintTo(const TPassEvent& E, std::ostream* Out) {
  *Out << (E.Failed ? "failure of " : "start of ") << E.Action->Name();
}

struct TWorldModel {
  struct TAction {
    TProbeAction* Action;
    TQxCustomScheduleScheme* Scheme;  // may be nullptr
    bool Executes;                    // without OnExecute a due trigger stays pending
    bool Enabled = true;
    bool Mark = false;
    TDateTime Last;
    // What its OnTrigger does to another action (nullptr: nothing): force its mark, or switch it.
    TProbeAction* Poke = nullptr;
    bool PokeSwitches = false;
  };
  std::vector<TAction> Actions;  // in child order
  std::vector<TAction> Outside;  // in a disabled list of their own
  bool ListEnabled = true;

  TAction* Find(const TQxScheduledAction* A, bool& Inside) {
    for (auto* v : {&Actions, &Outside})
      for (TAction& m : *v)
        if (m.Action == A) {
          Inside = v == &Actions;
          return &m;
        }
    return nullptr;
  }
  // The model's side of an OnTrigger.
  void Started(TAction& m, TDateTime T, std::vector<TPassEvent>& Events) {
    Events.push_back({m.Action, false});
    m.Mark = false;
    m.Last = T;
    bool inside = false;
    if (TAction* p = m.Poke ? Find(m.Poke, inside) : nullptr) {
      if (m.PokeSwitches) {
        p->Enabled = !p->Enabled;
        if (!p->Enabled) p->Mark = false;
      } else {
        p->Mark = inside && ListEnabled;
      }
    }
  }
  // One pass at T by the plain rule.
  std::vector<TPassEvent> Pass(TDateTime T) {
    std::vector<TPassEvent> events;
    if (!ListEnabled) return events;
    for (std::size_t i = 0; i < Actions.size(); ++i) {
      TAction& m = Actions[i];
      if (m.Mark && m.Enabled && m.Scheme && m.Executes) Started(m, T, events);
    }
    for (std::size_t i = 0; i < Actions.size(); ++i) {
      TAction& m = Actions[i];
      if (!m.Enabled || !m.Scheme) continue;
      if (!m.Mark) {
        try {
          m.Mark = m.Scheme->Triggered(m.Last, T);
        } catch (const EQxScheduler&) {
          events.push_back({m.Action, true});
          continue;
        }
      }
      if (m.Mark && m.Executes) Started(m, T, events);
    }
    return events;
  }
};

class TRecorder : public TObject {
  QX_CLASS(TRecorder, TObject)
 public:
  void Trigger(TQxScheduledAction* Action, TQxHostThread*, bool& Go) {
    Go = false;
    Events.push_back({Action, false});
    static_cast<TProbeAction*>(Action)->SetLastActivity(PassTime);
    bool inside = false;
    if (TWorldModel::TAction* m = Model ? Model->Find(Action, inside) : nullptr; m && m->Poke) {
      if (m->PokeSwitches)
        m->Poke->SetEnabled(!m->Poke->GetEnabled());
      else
        m->Poke->SetTriggered(true);
    }
    if (Then) Then(Action);
  }
  void Failed(TObject* Sender, Exception&, bool& Handled) {
    Handled = true;
    Events.push_back({static_cast<TQxScheduledAction*>(Sender), true});
  }
  void Work(TObject*, const IQxParamsPtr&) { ADD_FAILURE() << "a vetoed start ran its work"; }
  std::vector<TPassEvent> Events;
  TDateTime PassTime = 0;
  TWorldModel* Model = nullptr;
  std::function<void(TQxScheduledAction*)> Then;  // what else the handler does
};

void RunWorld(unsigned Seed) {
  // The lists sit on a designed form, so the scheduler never passes over them: the test makes
  // every pass. The actions sit on a plain one, so that their category's pool lends them a host
  // thread for OnTrigger.
  TComponent* designer = New<TComponent>(nullptr);
  designer->SetDesigning(true);
  TComponent* module = New<TComponent>(nullptr);
  auto* list = New<TQxScheduledActionList>(designer);
  auto* aside = New<TQxScheduledActionList>(designer);  // where actions wait outside the list
  TRecorder* recorder = New<TRecorder>();
  TWorldModel model;
  recorder->Model = &model;
  std::mt19937 rng(Seed);
  auto chance = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng) == 0; };
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

  std::vector<TQxCustomScheduleScheme*> schemes;
  for (int i = 0; i < 12; ++i) {
    auto* s = New<TQxScheduleScheme>(module);
    Randomise(rng, s);
    schemes.push_back(s);
  }
  std::vector<TGapScheme*> gaps;
  for (int i = 0; i < 3; ++i) {
    auto* g = New<TGapScheme>(module);
    g->GapMs = std::uniform_int_distribution<int>(50, 2000)(rng);
    g->Fails = i == 2;
    gaps.push_back(g);
    schemes.push_back(g);
  }
  auto randomScheme = [&]() -> TQxCustomScheduleScheme* {
    return chance(12) ? nullptr : schemes[pick(schemes.size())];
  };

  // Every origin of a schedule is set by the test: the passes need not follow the clock.
  TDateTime t = EncodeDateTime(2026, 3, 28, 23, 59, 0, 0);
  std::vector<TWorldModel::TAction>& outside = model.Outside;  // in `aside`
  int made = 0;
  auto makeAction = [&] {
    auto* a = New<TProbeAction>(module);
    a->SetName("A" + std::to_string(++made));
    TWorldModel::TAction m{a, randomScheme(), !chance(4), true, false, t};
    a->SetLastActivity(t);
    a->SetScheme(m.Scheme);
    a->SetCategoryThreadPool(true);
    a->SetOnTrigger(Bind(recorder, &TRecorder::Trigger));
    a->SetOnException(Bind(recorder, &TRecorder::Failed));
    if (m.Executes) a->SetOnExecute(Bind(recorder, &TRecorder::Work));
    a->SetActionList(list);
    model.Actions.push_back(m);
  };
  for (int i = 0; i < 120; ++i) makeAction();
  // A few OnTrigger handlers act on other actions in the middle of a pass.
  for (int i = 0; i < 12; ++i) {
    TWorldModel::TAction& m = model.Actions[pick(model.Actions.size())];
    m.Poke = model.Actions[pick(model.Actions.size())].Action;
    m.PokeSwitches = chance(2);
  }
  auto forgetPokesOf = [&](const TProbeAction* A) {
    for (auto* v : {&model.Actions, &model.Outside})
      for (TWorldModel::TAction& m : *v)
        if (m.Poke == A) m.Poke = nullptr;
  };
  list->SetEnabled(true);
  aside->SetEnabled(false);

  TQxHostThread* self = HostThread();
  int quietPasses = 0, starts = 0, failures = 0;
  for (int pass = 0; pass < 2500; ++pass) {
    t = IncMilliSecond(t, std::uniform_int_distribution<int>(0, 120)(rng));
    if (chance(8)) {
      const int kind = std::uniform_int_distribution<int>(0, 12)(rng);
      auto& acts = model.Actions;
      const std::size_t n = acts.size();
      switch (kind) {
        case 0: Randomise(rng, static_cast<TQxScheduleScheme*>(schemes[pick(12)])); break;
        case 1: if (n) {
            TWorldModel::TAction& m = acts[pick(n)];
            m.Enabled = !m.Enabled;
            m.Action->SetEnabled(m.Enabled);
            if (!m.Enabled) m.Mark = false;
          }
          break;
        case 2: if (n) {
            TWorldModel::TAction& m = acts[pick(n)];
            m.Action->SetTriggered(true);
            m.Mark = model.ListEnabled;
          }
          break;
        case 3: makeAction(); break;
        case 4: if (n) {  // freed
            const std::size_t i = pick(n);
            TProbeAction* a = acts[i].Action;
            acts.erase(acts.begin() + std::ptrdiff_t(i));
            forgetPokesOf(a);
            a->Free();
          }
          break;
        case 5: if (n) {  // moved within the list
            const std::size_t from = pick(n), to = pick(n);
            TWorldModel::TAction m = acts[from];
            m.Action->SetIndex(int(to));
            acts.erase(acts.begin() + std::ptrdiff_t(from));
            acts.insert(acts.begin() + std::ptrdiff_t(to), m);
          }
          break;
        case 6: if (n) {
            TWorldModel::TAction& m = acts[pick(n)];
            m.Scheme = randomScheme();
            m.Action->SetScheme(m.Scheme);
          }
          break;
        case 7: if (n) {  // leaves for the other list
            const std::size_t i = pick(n);
            acts[i].Action->SetActionList(aside);
            outside.push_back(acts[i]);
            acts.erase(acts.begin() + std::ptrdiff_t(i));
          }
          break;
        case 8: if (!outside.empty()) {  // comes back, at the end
            const std::size_t i = pick(outside.size());
            outside[i].Action->SetActionList(list);
            // A mark does not survive the move: SetTriggered only ever asked the old list.
            acts.push_back(outside[i]);
            outside.erase(outside.begin() + std::ptrdiff_t(i));
          }
          break;
        case 9:  // the civil clock jumps, back or forward, by up to an hour
          t = IncMilliSecond(t, std::uniform_int_distribution<int>(-3600000, 3600000)(rng));
          break;
        case 10:
          model.ListEnabled = !model.ListEnabled;
          list->SetEnabled(model.ListEnabled);
          break;
        case 11: if (n) {  // a pending start that could not begin can now, or the reverse
            TWorldModel::TAction& m = acts[pick(n)];
            m.Executes = !m.Executes;
            m.Action->SetOnExecute(m.Executes ? Bind(recorder, &TRecorder::Work) : TQxThreadExecuteEvent());
          }
          break;
        default: {
          TGapScheme* g = gaps[pick(2)];  // the failing one stays failing
          g->GapMs = std::uniform_int_distribution<int>(50, 2000)(rng);
          internal::WakeScheduler();  // what a scheme of its own kind does when it changes
          break;
        }
      }
    } else {
      ++quietPasses;
    }
    recorder->Events.clear();
    recorder->PassTime = t;
    list->CheckTriggers(t, self);
    const std::vector<TPassEvent> expected = model.Pass(t);
    ASSERT_EQ(recorder->Events, expected) << "pass " << pass;
    ASSERT_EQ(list->GetChildCount(), int(model.Actions.size()));
    for (std::size_t i = 0; i < model.Actions.size(); ++i) {
      const TWorldModel::TAction& m = model.Actions[i];
      ASSERT_EQ(list->GetChild(int(i)), m.Action) << "pass " << pass;
      ASSERT_EQ(m.Action->GetTriggered(), m.Mark) << "pass " << pass << ", action " << i;
    }
    for (const TPassEvent& e : expected) (e.Failed ? failures : starts) += 1;
    // Pending marks of actions that cannot start are dropped now and then.
    if (chance(5))
      for (TWorldModel::TAction& m : model.Actions)
        if (m.Mark) {
          m.Action->SetTriggered(false);
          m.Mark = false;
        }
  }
  EXPECT_GT(quietPasses, 2000) << "most passes follow no change";
  EXPECT_GT(starts, 2000) << "the schedules fire often enough to tell";
  EXPECT_GT(failures, 100) << "the failing scheme is reported on every pass";
  module->Free();
  designer->Free();
  recorder->Free();
}

// A few actions that start (and are vetoed) on every pass, in lists the test passes over.
struct TOrderRig {
  TComponent* Designer = New<TComponent>(nullptr);
  TComponent* Module = New<TComponent>(nullptr);
  TQxScheduledActionList* List = nullptr;
  TGapScheme* EveryPass = New<TGapScheme>(Module);      // asked every pass
  TQxScheduleScheme* EveryMs = New<TQxScheduleScheme>(Module);  // filed by due instant
  TQxScheduleScheme* Yearly = New<TQxScheduleScheme>(Module);
  TRecorder* Recorder = New<TRecorder>();
  TDateTime T = EncodeDateTime(2026, 6, 1, 12, 0, 0, 0);
  int Made = 0;

  TOrderRig() {
    Designer->SetDesigning(true);
    List = New<TQxScheduledActionList>(Designer);
    EveryPass->GapMs = 1;
    EveryMs->SetCyclePeriod(cpSecond);
    EveryMs->SetSchedule({0, 1});
    EveryMs->SetRepeatLastCount(1);
    Yearly->SetCyclePeriod(cpYear);
    Yearly->SetSchedule({0});
    List->SetEnabled(true);
  }
  ~TOrderRig() {
    Module->Free();
    Designer->Free();
    Recorder->Free();
  }
  TProbeAction* Make(TQxCustomScheduleScheme* Scheme, bool Executes = true) {
    auto* a = New<TProbeAction>(Module);
    a->SetName("A" + std::to_string(Made++));
    a->SetLastActivity(T);
    a->SetScheme(Scheme);
    a->SetCategoryThreadPool(true);
    a->SetOnTrigger(Bind(Recorder, &TRecorder::Trigger));
    if (Executes) a->SetOnExecute(Bind(Recorder, &TRecorder::Work));
    a->SetActionList(List);
    return a;
  }
  // The starts of one pass 10 ms after the last.
  std::vector<TPassEvent> Pass() {
    T = IncMilliSecond(T, 10);
    Recorder->Events.clear();
    Recorder->PassTime = T;
    List->CheckTriggers(T, HostThread());
    return Recorder->Events;
  }
};

std::vector<TPassEvent> Starts(std::initializer_list<TQxScheduledAction*> Actions) {
  std::vector<TPassEvent> e;
  for (TQxScheduledAction* a : Actions) e.push_back({a, false});
  return e;
}

// Moving a child within its list tells the scheduler nothing: the next pass still starts the
// due actions in the new child order.
TEST(SchedulerPassTest, DueActionsStartInTheChildOrderAfterAMove) {
  TOrderRig rig;
  TProbeAction* a = rig.Make(rig.EveryPass);
  TProbeAction* b = rig.Make(rig.EveryMs);
  TProbeAction* c = rig.Make(rig.EveryPass);
  TProbeAction* d = rig.Make(rig.EveryMs);
  ASSERT_EQ(rig.Pass(), Starts({a, b, c, d}));
  ASSERT_EQ(rig.Pass(), Starts({a, b, c, d}));
  d->SetIndex(0);
  c->SetIndex(1);
  EXPECT_EQ(rig.Pass(), Starts({d, c, a, b}));
  EXPECT_EQ(rig.Pass(), Starts({d, c, a, b}));
}

// A mark names its action: the next pass takes it out of turn, with the pending ones before the
// due ones, and files it once, so marking an action pass after pass starts it once a pass and
// leaves the queue its size.
TEST(SchedulerPassTest, MarkedActionsStartOutOfTurnAndAreFiledOnce) {
  TOrderRig rig;
  TProbeAction* often = rig.Make(rig.EveryMs);
  TProbeAction* yearly = rig.Make(rig.Yearly);
  ASSERT_EQ(rig.Pass(), Starts({often}));
  for (int i = 0; i < 1000; ++i) {
    yearly->SetTriggered(true);
    if (i % 2) {
      often->SetTriggered(true);  // due anyway: taken once, and pending like the other
      ASSERT_EQ(rig.Pass(), Starts({often, yearly})) << "pass " << i;
    } else {
      ASSERT_EQ(rig.Pass(), Starts({yearly, often})) << "pass " << i;
    }
  }
  EXPECT_EQ(rig.Pass(), Starts({often}));
  EXPECT_LE(rig.List->DueQueue().TimedEntries(), 2 + 65u);
}

// A pending start that begins in the first sweep and forces the mark of a later action: that one
// starts in the same sweep, before the actions the second sweep finds due.
TEST(SchedulerPassTest, AMarkForcedInTheFirstSweepStartsInThatSweep) {
  TOrderRig rig;
  TProbeAction* pending = rig.Make(rig.EveryMs, false);  // no OnExecute: the mark stays
  TProbeAction* due = rig.Make(rig.EveryPass);
  TProbeAction* forced = rig.Make(rig.Yearly);
  ASSERT_EQ(rig.Pass(), Starts({due}));
  ASSERT_EQ(rig.Pass(), Starts({due}));
  ASSERT_TRUE(pending->GetTriggered());
  // Nothing the scheduler is told of: the next pass may serve from its queue.
  pending->SetOnExecute(Bind(rig.Recorder, &TRecorder::Work));
  TWorldModel model;
  model.Actions.push_back({pending, rig.EveryMs, true, true, true, rig.T});
  model.Actions.back().Poke = forced;
  rig.Recorder->Model = &model;
  EXPECT_EQ(rig.Pass(), Starts({pending, forced, due}));
}

// A handler that frees an action the pass has yet to reach: the pass never touches it again.
TEST(SchedulerPassTest, AnActionFreedByAHandlerDuringThePassIsLeftAlone) {
  TOrderRig rig;
  TProbeAction* a = rig.Make(rig.EveryPass);
  TProbeAction* b = rig.Make(rig.EveryMs);
  TProbeAction* c = rig.Make(rig.EveryPass);
  ASSERT_EQ(rig.Pass(), Starts({a, b, c}));
  ASSERT_EQ(rig.Pass(), Starts({a, b, c}));
  rig.Recorder->Then = [&](TQxScheduledAction* Started) {
    if (Started == a && b) {
      b->Free();
      b = nullptr;
    }
  };
  EXPECT_EQ(rig.Pass(), Starts({a, c}));
  EXPECT_EQ(rig.Pass(), Starts({a, c}));
}

TEST(SchedulerPassTest, TheDueQueueStartsWhatThePlainRuleStartsInTheSameOrder) {
  setenv("TZ", "UTC", 1);
  tzset();
  for (unsigned seed : {20261225u, 7u, 4242u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RunWorld(seed);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
