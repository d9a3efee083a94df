// The scheduler's costs: Triggered on a long scheme (against a walk that repeats the tail one
// step at a time), one pass over 10,000 actions in 10 lists, all idle, k of them due, or right
// after a change (against the bare Triggered calls of 10,000 idle actions), and the lateness of
// a trigger every 100 ms over 30 s (against a thread sleeping until each point).
#include "Bench/WakeLatency.h"
#include "Threads/QxScheduler.h"

#include "Platform/DateUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

// Counts allocations; the replacement pairs malloc with free, which GCC cannot see through
// inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Per thread, so the scheduler's own thread does not count.
thread_local long g_Allocations = 0;
}
void* operator new(std::size_t n) {
  ++g_Allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::int64_t kHour = 3600 * 1000;

// 100 entries over a year: a point every 3 hours, then the last hour repeated to the year's end.
TQxScheduleScheme* MakeYearScheme() {
  auto* s = New<TQxScheduleScheme>(nullptr);
  s->SetCyclePeriod(cpYear);
  TInt64DynArray e(100, 3 * kHour);
  e.back() = kHour;
  s->SetSchedule(e);
  s->SetRepeatLastCount(1);
  return s;
}

std::vector<TDateTime> Moments(std::size_t n) {
  std::mt19937_64 rng(1);
  std::vector<TDateTime> m(n);
  const TDateTime start = EncodeDate(2024, 1, 1);
  for (TDateTime& t : m) t = IncMilliSecond(start, static_cast<std::int64_t>(rng() % (366 * 24 * kHour)));
  return m;
}

void BM_Triggered(benchmark::State& state) {
  TQxScheduleScheme* scheme = MakeYearScheme();
  const std::vector<TDateTime> moments = Moments(4096);
  std::size_t i = 0;
  const long before = g_Allocations;
  for (auto _ : state) {
    const TDateTime t = moments[i++ & 4095];
    benchmark::DoNotOptimize(scheme->Triggered(t, IncMilliSecond(t, kHour)));
  }
  state.counters["allocs/eval"] =
      benchmark::Counter(double(g_Allocations - before) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  scheme->Free();
}
BENCHMARK(BM_Triggered);

// The peer: the same answer, walking every repetition of the tail.
TDateTime WalkingNextTrigger(const TInt64DynArray& e, std::int32_t repeat, TDateTime from) {
  TDateTime start;
  const std::int64_t offset = TQxCustomScheduleScheme::DateTimeToStartAndOffset(cpYear, from, start);
  const TDateTime next = IncYear(start, 1);
  const std::int64_t length = MilliSecondsBetween(start, next);
  std::int64_t acc = 0;
  for (std::int64_t x : e)
    if ((acc += x) > offset) return IncMilliSecond(start, acc);
  const std::size_t tail = e.size() - std::min<std::size_t>(e.size(), std::max(repeat, 0));
  for (;;)
    for (std::size_t k = tail; k < e.size(); ++k)
      if ((acc += e[k]) > offset) return acc <= length ? IncMilliSecond(start, acc) : IncMilliSecond(next, e[0]);
}

void BM_TriggeredWalkingPeer(benchmark::State& state) {
  TQxScheduleScheme* scheme = MakeYearScheme();
  const TInt64DynArray e = scheme->GetSchedule();
  const std::vector<TDateTime> moments = Moments(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const TDateTime t = moments[i++ & 4095];
    benchmark::DoNotOptimize(WalkingNextTrigger(e, 1, t) <= IncMilliSecond(t, kHour));
  }
  state.SetItemsProcessed(state.iterations());
  scheme->Free();
}
BENCHMARK(BM_TriggeredWalkingPeer);

// 10 enabled lists of 1,000 actions each, on a daily scheme due at midnight only. Made on a
// designed form, so that the scheduler does not pass over them as well: the benchmark's passes
// are the only ones.
struct TIdleLists {
  TComponent* Form = MakeDesignedForm();
  TQxScheduleScheme* Scheme = New<TQxScheduleScheme>(Form);
  std::vector<TQxScheduledActionList*> Lists;
  static TComponent* MakeDesignedForm() {
    auto* form = New<TComponent>(nullptr);
    form->SetDesigning(true);
    return form;
  }
  TIdleLists() {
    Scheme->SetCyclePeriod(cpDay);
    Scheme->SetSchedule({0});
    for (int l = 0; l < 10; ++l) {
      auto* list = New<TQxScheduledActionList>(Form);
      for (int a = 0; a < 1000; ++a) {
        auto* action = New<TQxScheduledAction>(Form);
        action->SetActionList(list);
        action->SetScheme(Scheme);  // a designed action does not fall back on its list's scheme
      }
      list->SetEnabled(true);
      Lists.push_back(list);
    }
  }
  ~TIdleLists() { Form->Free(); }
};

void BM_PassOver10000IdleActions(benchmark::State& state) {
  TIdleLists idle;
  TQxHostThread* self = HostThread();
  const long before = g_Allocations;
  for (auto _ : state) {
    const TDateTime now = Now();
    for (TQxScheduledActionList* l : idle.Lists) l->CheckTriggers(now, self);
  }
  state.counters["allocs/pass"] =
      benchmark::Counter(double(g_Allocations - before) / double(state.iterations()));
  state.SetLabel("budget 5 ms");
}
BENCHMARK(BM_PassOver10000IdleActions)->Unit(benchmark::kMicrosecond);

// A pass right after a change that can bring any trigger forward (here a bare step of the
// change count): it looks at every action once, as every pass did before each list kept its due
// queue.
void BM_PassOver10000Actions_QxAfterChange(benchmark::State& state) {
  TIdleLists idle;
  TQxHostThread* self = HostThread();
  for (auto _ : state) {
    internal::WakeScheduler();
    const TDateTime now = Now();
    for (TQxScheduledActionList* l : idle.Lists) l->CheckTriggers(now, self);
  }
}
BENCHMARK(BM_PassOver10000Actions_QxAfterChange)->Unit(benchmark::kMicrosecond);

// An OnTrigger that vetoes every start and counts them, and the work it never lets run.
class TVeto : public TObject {
  QX_CLASS(TVeto, TObject)
 public:
  void Trigger(TQxScheduledAction*, TQxHostThread*, bool& Go) {
    Go = false;
    ++Vetoes;
  }
  void Work(TObject*, const IQxParamsPtr&) {}
  long Vetoes = 0;
};

// 10 lists of 1,000 actions each that wait for next year, but for the vetoed ones that Vetoes(l, a)
// picks: those have an OnExecute and an OnTrigger that vetoes the start, so that each goes back to
// waiting after its trigger (the work never runs), and with Often a trigger every millisecond.
// The lists are on a designed form, which keeps them out of the scheduler's passes; the actions on
// a plain one, so that they may use their category's pool (one host thread serves every veto in
// turn). Each Pass runs 1 ms after the last, ahead of the clock the vetoes read.
struct TVetoedLists {
  TComponent* Form = TIdleLists::MakeDesignedForm();
  TComponent* Module = New<TComponent>(nullptr);
  TQxScheduleScheme* Yearly = New<TQxScheduleScheme>(Form);
  TQxScheduleScheme* EveryMs = New<TQxScheduleScheme>(Form);
  TVeto* Veto = New<TVeto>();
  std::vector<TQxScheduledActionList*> Lists;
  std::vector<TQxScheduledAction*> Vetoed;
  TDateTime T = 0;

  template <class Pick>
  TVetoedLists(bool Often, Pick&& Vetoes) {
    Yearly->SetCyclePeriod(cpYear);
    Yearly->SetSchedule({0});
    EveryMs->SetCyclePeriod(cpSecond);
    EveryMs->SetSchedule({0, 1});
    EveryMs->SetRepeatLastCount(1);
    for (int l = 0; l < 10; ++l) {
      auto* list = New<TQxScheduledActionList>(Form);
      for (int a = 0; a < 1000; ++a) {
        auto* action = New<TQxScheduledAction>(Module);
        action->SetActionList(list);
        action->SetScheme(Yearly);
        if (Vetoes(l, a)) {
          if (Often) action->SetScheme(EveryMs);
          action->SetCategoryThreadPool(true);
          action->SetOnExecute(Bind(Veto, &TVeto::Work));
          action->SetOnTrigger(Bind(Veto, &TVeto::Trigger));
          Vetoed.push_back(action);
        }
      }
      list->SetEnabled(true);
      Lists.push_back(list);
    }
    T = Now();  // making the actions takes a while
  }
  ~TVetoedLists() {
    Module->Free();
    Form->Free();
    Veto->Free();
  }
  void Pass() {
    T = IncMilliSecond(T, 1);
    for (TQxScheduledActionList* l : Lists) l->CheckTriggers(T, HostThread());
  }
  // Runs Round (a pass, with what goes before it) past the first checks and the pool's first
  // thread, then as the benchmark's loop, and counts the vetoes per pass as Counter.
  template <class Round>
  void Measure(benchmark::State& state, const char* Counter, Round&& Run) {
    for (int i = 0; i < 5; ++i) Run();
    const long before = Veto->Vetoes;
    for (auto _ : state) Run();
    state.counters[Counter] = benchmark::Counter(double(Veto->Vetoes - before) / double(state.iterations()));
  }
};

// The same 10,000 actions, of which k are due on every pass (a trigger every millisecond; every
// (10,000 / k)-th action): the vetoes send them back to waiting, so the k are due again each pass.
void BM_PassOver10000Actions_QxWithDue(benchmark::State& state) {
  const int due = static_cast<int>(state.range(0));
  TVetoedLists rig(true, [&](int l, int a) { return due > 0 && (l * 1000 + a) % (10000 / due) == 0; });
  rig.Measure(state, "due/pass", [&] { rig.Pass(); });
}
BENCHMARK(BM_PassOver10000Actions_QxWithDue)->ArgName("due")->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same 10,000 idle actions, one of which is marked by hand before every pass (the veto spends
// the mark each time): the mark names the action, so the pass looks at it and at the due ones
// only, not at every action as after other changes.
void BM_PassOver10000Actions_QxAfterMark(benchmark::State& state) {
  TVetoedLists rig(false, [](int l, int a) { return l == 5 && a == 500; });
  TQxScheduledAction* marked = rig.Vetoed.front();
  rig.Measure(state, "marked/pass", [&] {
    marked->SetTriggered(true);
    rig.Pass();
  });
}
BENCHMARK(BM_PassOver10000Actions_QxAfterMark)->Unit(benchmark::kMicrosecond);

void BM_BareTriggeredOf10000Actions(benchmark::State& state) {
  TQxScheduleScheme* scheme = New<TQxScheduleScheme>(nullptr);
  scheme->SetCyclePeriod(cpDay);
  scheme->SetSchedule({0});
  std::vector<TDateTime> last(10000, Now());
  for (auto _ : state) {
    const TDateTime now = Now();
    for (TDateTime& t : last) benchmark::DoNotOptimize(scheme->Triggered(t, now));
  }
  scheme->Free();
}
BENCHMARK(BM_BareTriggeredOf10000Actions)->Unit(benchmark::kMicrosecond);

// Lateness: (start of the work - the 100 ms point it belongs to), in microseconds, over
// kLatenessSeconds. Read on the system clock to the nanosecond: the 100 ms points of local time
// are those of UTC, since zone offsets are whole minutes.
constexpr int kLatenessSeconds = 10;

void Report(benchmark::State& state, std::vector<double> late) {
  if (late.empty()) return;
  state.counters["samples"] = double(late.size());
  state.counters["max_us"] = *std::max_element(late.begin(), late.end());
  qx::bench::ReportPercentiles(state, late, "us");
}

double LatenessUs() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return double(ns % 100000000) / 1000.0;
}

class TLatenessProbe : public TObject {
  QX_CLASS(TLatenessProbe, TObject)
 public:
  void Work(TObject*, const IQxParamsPtr&) {
    const double late = LatenessUs();
    std::scoped_lock l(Lock);
    Late.push_back(late);
  }
  std::mutex Lock;
  std::vector<double> Late;
};

void BM_TriggerLateness(benchmark::State& state) {
  for (auto _ : state) {
    TComponent* form = New<TComponent>(nullptr);
    auto* scheme = New<TQxScheduleScheme>(form);
    scheme->SetCyclePeriod(cpSecond);
    scheme->SetSchedule({0, 100});
    scheme->SetRepeatLastCount(1);
    auto* list = New<TQxScheduledActionList>(form);
    auto* action = New<TQxScheduledAction>(form);
    action->SetActionList(list);
    action->SetScheme(scheme);
    TLatenessProbe* probe = New<TLatenessProbe>();
    action->SetOnExecute(Bind(probe, &TLatenessProbe::Work));
    list->SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::seconds(kLatenessSeconds));
    list->SetEnabled(false);
    form->Free();
    std::scoped_lock l(probe->Lock);
    Report(state, probe->Late);
    probe->Free();
  }
}
BENCHMARK(BM_TriggerLateness)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SleepUntilLatenessPeer(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> late;
    using clock = std::chrono::system_clock;
    const auto end = clock::now() + std::chrono::seconds(kLatenessSeconds);
    while (clock::now() < end) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count();
      std::this_thread::sleep_until(clock::time_point(std::chrono::milliseconds((ms / 100 + 1) * 100)));
      late.push_back(LatenessUs());
    }
    Report(state, late);
  }
}
BENCHMARK(BM_SleepUntilLatenessPeer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
