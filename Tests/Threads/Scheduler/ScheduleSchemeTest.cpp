// Schedule schemes: the cycle arithmetic, the next trigger, MinInterval, masked windows, equality
// and copying, and the "ScheduleData" stream property, alone and in a form.
#include "Threads/QxScheduler.h"

#include "Platform/Classes.h"
#include "Platform/DateUtils.h"
#include "Platform/Forms.h"
#include "Platform/Streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace qx::win;

// Counts the allocations of the calling thread, to show that the hot path allocates nothing.
// The replacement pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Per thread, so that allocations on other threads cannot disturb a before-and-after difference.
// Only operator new counts: a direct call of malloc goes unseen.
thread_local long t_Allocations = 0;
}
// Replaces the global operator for the whole program, so the test framework's own allocations on
// this thread count too.
void* operator new(std::size_t n) {
  ++t_Allocations;
  // malloc(0) may return null, which would read here as exhausted memory; asking for one byte
  // keeps zero-size requests valid.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced together with the plain one, so that whichever the compiler
// picks hands the block back to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Schedule times are in milliseconds and need 64 bits: 366 * kDay is 31,622,400,000, while 32 bits
// end before day 50.
constexpr std::int64_t kSec = 1000;
constexpr std::int64_t kMin = 60 * kSec;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

TDateTime At(Word y, Word mo, Word d, Word h = 0, Word mi = 0, Word s = 0, Word ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Times are compared through this text, hence to the millisecond: smaller rounding differences do
// not fail a test, and a failure prints readable times.
std::string Text(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t); }

// Each test gets a new scheme without an owner, so the fixture itself has to free it.
struct TSchemeFixture : ::testing::Test {
  TQxScheduleScheme* Scheme = New<TQxScheduleScheme>(nullptr);
  ~TSchemeFixture() override { Scheme->Free(); }
  // Writes all four values on each call. The defaults put the repeat count and the minimum
  // interval back to 0, so a table row inherits nothing from the row before.
  void Set(TCyclePeriod period, TInt64DynArray entries, std::int32_t repeat = 0,
           std::int64_t minInterval = 0) {
    Scheme->SetCyclePeriod(period);
    Scheme->SetSchedule(entries);
    Scheme->SetRepeatLastCount(repeat);
    Scheme->SetMinInterval(minInterval);
  }
};

TEST_F(TSchemeFixture, StartsAsAnEmptyMinuteScheme) {
  EXPECT_EQ(Scheme->GetCyclePeriod(), cpMinute);
  EXPECT_EQ(Scheme->GetMinInterval(), 0);
  EXPECT_EQ(Scheme->GetRepeatLastCount(), 0);
  EXPECT_TRUE(Scheme->GetSchedule().empty());
}

// ---------------------------------------------------------------------------------------------
// NextTrigger

struct TNextCase {
  const char* Name;
  TCyclePeriod Period;
  // Gaps in milliseconds, not offsets: each is added to the point before it, and the first to the
  // cycle start.
  TInt64DynArray Entries;
  // How many of the last entries are run through again, over and over, after the list is used up.
  std::int32_t Repeat;
  TDateTime From;
  TDateTime Expected;
};

TEST_F(TSchemeFixture, NextTriggerTable) {
  const TInt64DynArray worked{5000, 10000, 20000};
  // The end of the cycle binds the repeated tail, not the first pass. With {10, 330} the points
  // are 10, 340, 670 and 1000, and 1000 still counts; with {10, 331} the tail reaches 1003, so the
  // next second's point at 10 ms wins. In the first pass {0, 366 days} from 2023 gives 2 January
  // 2024, ahead of that year's own entry 0. {1000, 2000} repeated whole gives 1, 3, 4, 6, 7, 9 s
  // and so on up to 58 and 60 s.
  const TNextCase cases[] = {
      // Points at 5, 15 and 35 s, then the last gap repeats: 55 s (75 s would leave the minute).
      {"worked: from the cycle start", cpMinute, worked, 1, At(2024, 5, 6, 10), At(2024, 5, 6, 10, 0, 5)},
      {"worked: equal point skipped", cpMinute, worked, 1, At(2024, 5, 6, 10, 0, 5), At(2024, 5, 6, 10, 0, 15)},
      {"worked: just before a point", cpMinute, worked, 1, At(2024, 5, 6, 10, 0, 4, 999), At(2024, 5, 6, 10, 0, 5)},
      {"worked: repeated tail", cpMinute, worked, 1, At(2024, 5, 6, 10, 0, 35), At(2024, 5, 6, 10, 0, 55)},
      {"worked: tail leaves the cycle", cpMinute, worked, 1, At(2024, 5, 6, 10, 0, 55), At(2024, 5, 6, 10, 1, 5)},
      {"entry 0 without repeat: every minute", cpMinute, {0}, 0, At(2024, 5, 6, 10, 0, 0), At(2024, 5, 6, 10, 1)},
      {"empty: start of the next cycle", cpMinute, {}, 0, At(2024, 5, 6, 10, 0, 30), At(2024, 5, 6, 10, 1)},
      {"empty second", cpSecond, {}, 0, At(2024, 5, 6, 10, 0, 0, 250), At(2024, 5, 6, 10, 0, 1)},
      {"tail lands on the cycle end", cpSecond, {10, 330}, 1, At(2024, 5, 6, 10, 0, 0, 670), At(2024, 5, 6, 10, 0, 1)},
      {"tail one ms beyond the end", cpSecond, {10, 331}, 1, At(2024, 5, 6, 10, 0, 0, 672), At(2024, 5, 6, 10, 0, 1, 10)},
      {"repeat beyond the count repeats all", cpMinute, {1000, 2000}, 5, At(2024, 5, 6, 10, 0, 3), At(2024, 5, 6, 10, 0, 4)},
      {"whole list repeated to the end", cpMinute, {1000, 2000}, 5, At(2024, 5, 6, 10, 0, 58, 500), At(2024, 5, 6, 10, 1)},
      {"negative repeat repeats nothing", cpMinute, {1000, 2000}, -3, At(2024, 5, 6, 10, 0, 3), At(2024, 5, 6, 10, 1, 1)},
      {"zero tail never repeats", cpMinute, {1000, 0}, 1, At(2024, 5, 6, 10, 0, 1), At(2024, 5, 6, 10, 1, 1)},
      {"running sum beyond the cycle", cpSecond, {1500}, 0, At(2024, 5, 6, 10, 0, 0, 200), At(2024, 5, 6, 10, 0, 1, 500)},
      {"hour", cpHour, {15 * kMin}, 0, At(2024, 5, 6, 10, 20), At(2024, 5, 6, 11, 15)},
      {"day at 06:00", cpDay, {6 * kHour}, 0, At(2024, 5, 6, 7), At(2024, 5, 7, 6)},
      {"day across the month end", cpDay, {0}, 0, At(2024, 1, 31, 12), At(2024, 2, 1)},
      // 10 March 2024 is a Sunday: its evening belongs to the week of Monday 4 March.
      {"week: Sunday evening, empty", cpWeek, {}, 0, At(2024, 3, 10, 21), At(2024, 3, 11)},
      {"week: Wednesday 09:00", cpWeek, {2 * kDay + 9 * kHour}, 0, At(2024, 3, 10, 21), At(2024, 3, 13, 9)},
      {"week: Wednesday 09:00, same week", cpWeek, {2 * kDay + 9 * kHour}, 0, At(2024, 3, 11, 8), At(2024, 3, 13, 9)},
      {"month: leap February", cpMonth, {}, 0, At(2024, 2, 15), At(2024, 3, 1)},
      {"month: tail stops at 29 days", cpMonth, {0, 2 * kDay}, 1, At(2024, 2, 29), At(2024, 3, 1)},
      {"month: tail lands on 28 days", cpMonth, {0, 2 * kDay}, 1, At(2023, 2, 27), At(2023, 3, 1)},
      {"month: daily tail in a leap February", cpMonth, {0, kDay}, 1, At(2024, 2, 28, 12), At(2024, 2, 29)},
      {"month: daily tail ends with the month", cpMonth, {0, kDay}, 1, At(2023, 2, 28, 12), At(2023, 3, 1)},
      // From day 59 on the offset exceeds 32 bits.
      {"year: weekly beyond 32 bits", cpYear, {0, 7 * kDay}, 1, At(2023, 3, 1), At(2023, 3, 5)},
      // The repeated point at 365 days 10 hours fits a leap year only.
      {"year: leap year is 366 days", cpYear, {0, 4385 * kHour}, 1, At(2024, 7, 2), At(2024, 12, 31, 10)},
      {"year: common year is 365 days", cpYear, {0, 4385 * kHour}, 1, At(2023, 7, 3), At(2024, 1, 1)},
      {"year: first pass ignores the end", cpYear, {0, 366 * kDay}, 1, At(2023, 6, 1), At(2024, 1, 2)},
      {"year: first entry in the next cycle", cpYear, {40 * kDay}, 0, At(2023, 12, 1), At(2024, 2, 10)},
  };
  for (const TNextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Set(c.Period, c.Entries, c.Repeat);
    EXPECT_EQ(Text(Scheme->NextTrigger(c.From)), Text(c.Expected));
  }
}

// Checks three things from random moments of one year: the result is strictly later, no further
// off than the largest gap, and found without touching the heap.
TEST_F(TSchemeFixture, NextTriggerIsAlwaysLaterAndAllocatesNothing) {
  // A year of 100 entries with a repeated tail of a few milliseconds: the skip of whole
  // repetitions must answer at once, from any moment, and strictly after it.
  TInt64DynArray entries(100, 7 * kMin);
  // The first pass ends at 13 + 98 * 420000 + 3 = 41,160,016 ms, about eleven and a half hours
  // into the year. From there the 3 ms tail repeats some ten thousand million times, so stepping
  // through it point by point would never finish in reasonable time.
  entries[0] = 13;
  entries.back() = 3;
  Set(cpYear, entries, 1);
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(42);
  // 2024 is a leap year, so the random offsets cover all of it and stay inside it.
  const std::int64_t yearMs = 366 * kDay;
  const TDateTime start = At(2024, 1, 1);
  // Read after the entries are set, since building the arrays allocates. Inside the loop the Text
  // calls run only when an assertion fails, so they add nothing to the count on success.
  const long before = t_Allocations;
  for (int i = 0; i < 20000; ++i) {
    const TDateTime from = IncMilliSecond(start, static_cast<std::int64_t>(rng() % yearMs));
    const TDateTime next = Scheme->NextTrigger(from);
    ASSERT_GT(next, from) << Text(from);
    // Seven minutes is the widest gap in the schedule; a larger distance would mean that a point
    // was jumped over.
    ASSERT_LE(MilliSecondsBetween(from, next), 7 * kMin) << Text(from);
  }
  EXPECT_EQ(t_Allocations, before);
}

// Compares the scheme's own split of a moment into cycle start and offset with the general date
// routines, over eight centuries of random moments, so that leap years and century years are met.
TEST_F(TSchemeFixture, CycleCutsAgreeWithTheCalendarRoutines) {
  std::mt19937_64 rng(7);
  const TDateTime lo = At(1601, 1, 1), hi = At(2400, 12, 31);
  // The difference of two date values is in days; multiplied by MSecsPerDay it becomes the
  // millisecond range to draw from.
  const auto span = static_cast<std::int64_t>((hi - lo) * MSecsPerDay);
  for (int i = 0; i < 5000; ++i) {
    const TDateTime t = IncMilliSecond(lo, static_cast<std::int64_t>(rng() % span));
    SCOPED_TRACE(Text(t));
    // Short name for the marker that leaves a field as it is. Each Recode call below therefore
    // clears only the fields smaller than its period.
    const Word L = RecodeLeaveFieldAsIs;
    const struct {
      TCyclePeriod Period;
      std::int64_t Offset;
      TDateTime Start;
    } expected[] = {
        {cpSecond, MilliSecondOf(t), RecodeDateTime(t, L, L, L, L, L, L, 0)},
        {cpMinute, MilliSecondOfTheMinute(t), RecodeDateTime(t, L, L, L, L, L, 0, 0)},
        {cpHour, MilliSecondOfTheHour(t), RecodeDateTime(t, L, L, L, L, 0, 0, 0)},
        {cpDay, MilliSecondOfTheDay(t), StartOfTheDay(t)},
        {cpWeek, MilliSecondOfTheWeek(t), StartOfTheWeek(t)},
        {cpMonth, MilliSecondOfTheMonth(t), StartOfTheMonth(t)},
        {cpYear, MilliSecondOfTheYear(t), StartOfTheYear(t)},
    };
    for (const auto& e : expected) {
      // Filled by the call in the next statement, which returns the offset and hands back the
      // cycle start through this argument. The order matters: start is compared only afterwards.
      TDateTime start = 0;
      EXPECT_EQ(TQxCustomScheduleScheme::DateTimeToStartAndOffset(e.Period, t, start), e.Offset)
          << int(e.Period);
      EXPECT_EQ(Text(start), Text(e.Start)) << int(e.Period);
    }
  }
}

// A moment exactly on a cycle start moves on by a full cycle: Monday 11 March gives Monday 18
// March, while the last millisecond of Sunday 10 March gives the 11th.
TEST_F(TSchemeFixture, StartOfNextCycleFollowsTheCalendar) {
  const struct {
    TCyclePeriod Period;
    TDateTime From, Expected;
  } cases[] = {
      {cpSecond, At(2024, 12, 31, 23, 59, 59, 999), At(2025, 1, 1)},
      {cpMinute, At(2024, 5, 6, 10, 0, 30), At(2024, 5, 6, 10, 1)},
      {cpHour, At(2024, 5, 6, 23, 30), At(2024, 5, 7)},
      {cpDay, At(2024, 2, 28, 12), At(2024, 2, 29)},
      {cpWeek, At(2024, 3, 10, 23, 59, 59, 999), At(2024, 3, 11)},
      {cpWeek, At(2024, 3, 11), At(2024, 3, 18)},
      {cpMonth, At(2024, 1, 31), At(2024, 2, 1)},
      {cpMonth, At(2024, 12, 15), At(2025, 1, 1)},
      {cpYear, At(2024, 7, 1), At(2025, 1, 1)},
  };
  for (const auto& c : cases) {
    Scheme->SetCyclePeriod(c.Period);
    EXPECT_EQ(Text(Scheme->StartOfNextCycle(c.From)), Text(c.Expected)) << int(c.Period);
  }
}

TEST_F(TSchemeFixture, InvalidCyclePeriodRaisesNamingTheRoutine) {
  // The setter takes the bad period without complaint; the error appears only when the period is
  // used.
  Set(static_cast<TCyclePeriod>(7), {1000});
  // A recognisable value, to show further down that the output argument is left alone when the
  // call raises.
  TDateTime start = 12345;
  // Caught by hand because EXPECT_THROW checks the type only, and the message has to name the
  // routine.
  try {
    TQxCustomScheduleScheme::DateTimeToStartAndOffset(static_cast<TCyclePeriod>(7), At(2024, 1, 1), start);
    FAIL() << "no exception";
  } catch (const EQxSchedulerInvalidCyclePeriod& e) {
    EXPECT_EQ(e.Message(), "Invalid Cycle Period in DateTimeToStartAndOffset");
  }
  EXPECT_EQ(start, 12345);
  // The cut comes first, so the other routines surface the same message.
  EXPECT_THROW(Scheme->StartOfNextCycle(At(2024, 1, 1)), EQxSchedulerInvalidCyclePeriod);
  EXPECT_THROW(Scheme->NextTrigger(At(2024, 1, 1)), EQxSchedulerInvalidCyclePeriod);
  // Asks for the general scheduler exception only; a class derived from it satisfies this as well.
  EXPECT_THROW(Scheme->Triggered(At(2024, 1, 1), At(2024, 1, 2)), EQxScheduler);
}

// The base class can be created, but its NextTrigger raises at run time. Triggered has to end in
// the same error, whereas Masked has a usable answer of its own.
TEST(ScheduleSchemeBase, NextTriggerIsAbstractAndMaskedFalse) {
  TQxCustomScheduleScheme* base = New<TQxCustomScheduleScheme>(nullptr);
  EXPECT_THROW(base->NextTrigger(At(2024, 1, 1)), EAbstractError);
  EXPECT_THROW(base->Triggered(At(2024, 1, 1), At(2024, 1, 2)), EAbstractError);
  EXPECT_FALSE(base->Masked(At(2024, 1, 1)));
  base->Free();
}

// ---------------------------------------------------------------------------------------------
// Triggered and MinInterval, Masked

TEST_F(TSchemeFixture, MinIntervalDelaysAPointInsteadOfDroppingIt) {
  // Points fall at 0, 10, 20 s and so on, and the previous trigger was at 0.
  Set(cpMinute, {0, 10 * kSec}, 1);  // every 10 s
  const TDateTime prev = At(2024, 5, 6, 10);
  // The start is due at the later of the next point and the previous trigger plus MinInterval.
  // With 25 s it is due at 25 s sharp, not at the following point at 30 s; with 5 s the point at
  // 10 s decides, so 9 s is too early.
  const struct {
    std::int64_t MinInterval;
    TDateTime Current;
    bool Due;
  } cases[] = {
      {0, At(2024, 5, 6, 10, 0, 9, 999), false},
      {0, At(2024, 5, 6, 10, 0, 10), true},
      {25 * kSec, At(2024, 5, 6, 10, 0, 10), false},
      {25 * kSec, At(2024, 5, 6, 10, 0, 24, 999), false},
      {25 * kSec, At(2024, 5, 6, 10, 0, 25), true},
      {5 * kSec, At(2024, 5, 6, 10, 0, 9), false},  // shorter than the gap: the point rules
  };
  for (const auto& c : cases) {
    Scheme->SetMinInterval(c.MinInterval);
    EXPECT_EQ(Scheme->Triggered(prev, c.Current), c.Due) << c.MinInterval << " " << Text(c.Current);
  }
}

TEST_F(TSchemeFixture, MaskedWindowsAlternateAtThePoints) {
  const TDateTime minute = At(2024, 5, 6, 10);
  // Each point flips the state, which starts unmasked in every cycle. {1000, 2000} has points at
  // 1000 and 3000, so the masked window runs from 1000 up to but not including 3000.
  const struct {
    TInt64DynArray Entries;
    std::int64_t Offset;
    bool Masked;
  } cases[] = {
      {{}, 0, false},
      {{0}, 0, true},  // a boundary belongs to the window it starts
      {{1000, 2000}, 0, false},
      {{1000, 2000}, 999, false},
      {{1000, 2000}, 1000, true},
      {{1000, 2000}, 2999, true},
      {{1000, 2000}, 3000, false},
      {{1000, 2000}, 59999, false},
  };
  for (const auto& c : cases) {
    // The row at 59999 would catch a repeated tail: repeating both entries would put 39 points
    // before it, an odd number, and leave it masked.
    Set(cpMinute, c.Entries, 5, 100000);  // repetition and MinInterval play no part
    EXPECT_EQ(Scheme->Masked(IncMilliSecond(minute, c.Offset)), c.Masked)
        << c.Entries.size() << " entries, offset " << c.Offset;
  }
}

// ---------------------------------------------------------------------------------------------
// Equal, Assign, SetSchedule

TEST_F(TSchemeFixture, EqualComparesEveryValueAndEntry) {
  TQxScheduleScheme* other = New<TQxScheduleScheme>(nullptr);
  // None of these values equals what the change of the same name sets, so each change really makes
  // a difference.
  Set(cpHour, {1, 2, 3}, 2, 50);
  const struct {
    const char* Name;
    void (*Change)(TQxScheduleScheme*);
  } changes[] = {
      {"period", [](TQxScheduleScheme* s) { s->SetCyclePeriod(cpDay); }},
      {"repeat", [](TQxScheduleScheme* s) { s->SetRepeatLastCount(1); }},
      {"min interval", [](TQxScheduleScheme* s) { s->SetMinInterval(0); }},
      {"count", [](TQxScheduleScheme* s) { s->SetSchedule({1, 2}); }},
      {"one entry", [](TQxScheduleScheme* s) { s->SetSchedule({1, 2, 4}); }},
  };
  for (const auto& c : changes) {
    // Undoes the change of the row before, so that the two schemes differ in exactly one respect
    // when they are compared.
    other->Assign(Scheme);
    EXPECT_TRUE(other->Equal(Scheme)) << c.Name;
    c.Change(other);
    EXPECT_FALSE(other->Equal(Scheme)) << c.Name;
    // Asked in both directions, since a comparison that looked only at one side's entries could
    // miss a difference in the count.
    EXPECT_FALSE(Scheme->Equal(other)) << c.Name;
  }
  EXPECT_FALSE(Scheme->Equal(nullptr));
  other->Free();
}

TEST_F(TSchemeFixture, AssignAndSetScheduleCopy) {
  TInt64DynArray mine{10, 20};
  Scheme->SetSchedule(mine);
  // Alters the caller's array after the call; the scheme must still hold 10 and 20.
  mine[0] = 99;
  EXPECT_EQ(Scheme->GetSchedule(), (TInt64DynArray{10, 20}));

  TQxScheduleScheme* copy = New<TQxScheduleScheme>(nullptr);
  Set(cpWeek, {10, 20}, 1, 7);
  copy->Assign(Scheme);
  EXPECT_TRUE(copy->Equal(Scheme));
  // Now the source changes after the copy was made, to show that the two share no entries.
  Scheme->SetSchedule({1});
  EXPECT_EQ(copy->GetSchedule(), (TInt64DynArray{10, 20}));

  // Another kind of source: the component model's error, nothing changed.
  TComponent* stranger = New<TComponent>(nullptr);
  EXPECT_THROW(copy->Assign(stranger), EConvertError);
  EXPECT_EQ(copy->GetCyclePeriod(), cpWeek);
  stranger->Free();
  copy->Free();
}

TEST_F(TSchemeFixture, ChangesWhileAnotherThreadReadsAreSafe) {
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  // The setters below are separate calls, so this thread may meet a new schedule together with an
  // old period or repeat count. It therefore checks only what must hold for every such mixture:
  // the result lies strictly after the moment asked about.
  std::thread reader([&] {
    const TDateTime from = At(2024, 5, 6, 10, 0, 30);
    while (!stop.load(std::memory_order_relaxed))
      if (!(Scheme->NextTrigger(from) > from)) bad.fetch_add(1);
  });
  for (int i = 0; i < 2000; ++i) {
    // Count and value, not two elements: between 1 and 50 entries, all equal to 100 + i. The
    // changing length makes the entries' storage change while the reader runs.
    Scheme->SetSchedule(TInt64DynArray(1 + i % 50, 100 + i));
    Scheme->SetRepeatLastCount(i % 7);
    Scheme->SetCyclePeriod(i % 2 ? cpMinute : cpHour);
  }
  // Must come before the join, as the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// "ScheduleData"

// Captures what a scheme defines for streaming.
class TCaptureFiler : public TFiler {
  QX_CLASS(TCaptureFiler, TFiler)
 public:
  void DefineProperty(const std::string&, const TReaderProc&, const TWriterProc&, bool) override {}
  // Keeps the callbacks instead of running them, so a test decides when data is written and into
  // which stream.
  void DefineBinaryProperty(const std::string& name, const TStreamProc& read,
                            const TStreamProc& write, bool hasData) override {
    Name = name;
    Read = read;
    Write = write;
    HasData = hasData;
  }
  std::string Name;
  TStreamProc Read, Write;
  bool HasData = false;
};

std::vector<std::uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const std::uint8_t*>(s.Memory());
  return {p, p + s.Size()};
}

TEST_F(TSchemeFixture, ScheduleDataBytes) {
  // The payload is a 32-bit count followed by 64-bit entries, all with the low byte first. 1000 is
  // 0x3E8 and so begins E8 03; -2 shows that negative entries keep their sign.
  const struct {
    TInt64DynArray Entries;
    std::vector<std::uint8_t> Payload;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{1000}, {1, 0, 0, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0}},
      {{-2, 0x0102030405060708},
       {2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    Scheme->SetSchedule(c.Entries);
    TCaptureFiler filer;
    Scheme->DefineProperties(&filer);
    EXPECT_EQ(filer.Name, "ScheduleData");
    TMemoryStream out;
    filer.Write(out);
    EXPECT_EQ(Bytes(out), c.Payload);
    // And back into another scheme.
    TQxScheduleScheme* back = New<TQxScheduleScheme>(nullptr);
    // Filled with more entries than any row has, so that leftovers of the old schedule would show
    // after reading.
    back->SetSchedule({5, 5, 5, 5, 5});
    // Writing left the position at the end; reading has to begin at the count.
    out.SetPosition(0);
    back->ReadSchedule(out);
    EXPECT_EQ(back->GetSchedule(), c.Entries);
    back->Free();
  }
}

TEST_F(TSchemeFixture, ScheduleDataIsWrittenWhenItDiffers) {
  TQxScheduleScheme* ancestor = New<TQxScheduleScheme>(nullptr);
  TComponent* stranger = New<TComponent>(nullptr);
  // Without an ancestor the data is written only if there are entries. With one, the whole scheme
  // is compared: a different MinInterval is enough, even with equal entries. An empty list over an
  // ancestor with entries must be written too, or loading would bring the ancestor's entries back.
  const struct {
    const char* Name;
    TInt64DynArray Mine;
    TPersistent* Ancestor;
    TInt64DynArray Theirs;
    std::int64_t TheirMinInterval;
    bool HasData;
  } cases[] = {
      {"no ancestor, empty", {}, nullptr, {}, 0, false},
      {"no ancestor, one entry", {1000}, nullptr, {}, 0, true},
      {"equal ancestor", {1000, 5}, ancestor, {1000, 5}, 0, false},
      {"equal ancestor, both empty", {}, ancestor, {}, 0, false},
      {"ancestor differs in one entry", {1000, 5}, ancestor, {1000, 6}, 0, true},
      {"ancestor has entries, mine none", {}, ancestor, {1000}, 0, true},
      {"ancestor differs elsewhere", {1000}, ancestor, {1000}, 9, true},
      {"ancestor of another class", {}, stranger, {}, 0, true},
  };
  for (const auto& c : cases) {
    Scheme->SetSchedule(c.Mine);
    ancestor->SetSchedule(c.Theirs);
    ancestor->SetMinInterval(c.TheirMinInterval);
    TCaptureFiler filer;
    // Has to be set before DefineProperties, which decides there whether there is data to write.
    filer.SetAncestor(c.Ancestor);
    Scheme->DefineProperties(&filer);
    EXPECT_EQ(filer.HasData, c.HasData) << c.Name;
  }
  stranger->Free();
  ancestor->Free();
}

TEST(ScheduleData, ShortStreamsLeaveZerosAndBadCountsAreRefused) {
  auto read = [](std::vector<std::uint8_t> bytes, TInt64DynArray& times) {
    TMemoryStream s;
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    TQxScheduleScheme::ReadTimes(times, s);
  };
  TInt64DynArray times{9, 9};
  read({}, times);
  EXPECT_TRUE(times.empty());
  // Three entries are announced, but only nine bytes follow: the first entry is complete, the
  // second has just its low byte 0x20, and the third has none. Missing bytes count as zero.
  read({3, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x20}, times);
  EXPECT_EQ(times, (TInt64DynArray{0x10, 0x20, 0}));
  read({2}, times);  // even the count may be short
  EXPECT_EQ(times, (TInt64DynArray{0, 0}));

  times = {9};
  // As a signed 32-bit number this count is -1.
  EXPECT_THROW(read({0xFF, 0xFF, 0xFF, 0xFF}, times), EReadError);
  EXPECT_THROW(read({0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, times), EReadError);  // no 16 GB array
  // A refused count leaves the caller's array as it was, so the check comes before any resizing.
  EXPECT_EQ(times, (TInt64DynArray{9}));
}

// ---------------------------------------------------------------------------------------------
// A form with a scheme, a list and its actions

struct TFormFixture : ::testing::Test {
  static void SetUpTestSuite() { RegisterClass(TDataModule::StaticClass()); }

  // A data module with Scheme1 (the list's), Scheme2 (an action's own), List1 and two actions.
  static TDataModule* MakeForm() {
    // Owns every component created below, so freeing the form frees them all.
    TDataModule* form = New<TDataModule>(nullptr);
    form->SetName("Form1");
    auto* s1 = New<TQxScheduleScheme>(form);
    s1->SetName("Scheme1");
    s1->SetCyclePeriod(cpHour);
    // Includes a negative entry and one far beyond 32 bits; the interval of 5000000000 below
    // exceeds 32 bits as well. A stream that narrowed either would fail the round trip.
    s1->SetSchedule({0, 15 * kMin, -7, 0x7FFFFFFFFFFF});
    s1->SetRepeatLastCount(2);
    s1->SetMinInterval(5000000000);
    auto* s2 = New<TQxScheduleScheme>(form);
    s2->SetName("Scheme2");
    auto* list = New<TQxScheduledActionList>(form);
    list->SetName("List1");
    list->SetScheme(s1);
    for (const char* name : {"Action1", "Action2"}) {
      auto* a = New<TQxScheduledAction>(form);
      a->SetName(name);
      a->SetActionList(list);
    }
    // Only the second action gets a scheme of its own; the first is left to follow the list.
    list->GetAction(1)->SetScheme(s2);
    return form;
  }

  // The caller owns the returned stream, which is already rewound for reading.
  static TMemoryStream* Write(TComponent* form) {
    auto* s = New<TMemoryStream>();
    WriteComponentToStream(*s, form);
    s->SetPosition(0);
    return s;
  }
};

TEST_F(TFormFixture, RoundTripKeepsSchemesListAndActions) {
  TDataModule* form = MakeForm();
  TMemoryStream* stream = Write(form);
  // Freed before the copy is loaded, so the references checked below can only be to the copy's own
  // components.
  form->Free();

  TDataModule* back = New<TDataModule>(nullptr);
  ReadComponentFromStream(*stream, back);
  auto* s1 = dynamic_cast<TQxScheduleScheme*>(back->FindComponent("Scheme1"));
  auto* s2 = dynamic_cast<TQxScheduleScheme*>(back->FindComponent("Scheme2"));
  auto* list = dynamic_cast<TQxScheduledActionList*>(back->FindComponent("List1"));
  ASSERT_TRUE(s1 && s2 && list);
  EXPECT_EQ(s1->GetCyclePeriod(), cpHour);
  EXPECT_EQ(s1->GetSchedule(), (TInt64DynArray{0, 15 * kMin, -7, 0x7FFFFFFFFFFF}));
  EXPECT_EQ(s1->GetRepeatLastCount(), 2);
  EXPECT_EQ(s1->GetMinInterval(), 5000000000);
  // Scheme2 was saved with its initial values, and must come back with them.
  EXPECT_EQ(s2->GetCyclePeriod(), cpMinute);
  EXPECT_TRUE(s2->GetSchedule().empty());
  EXPECT_FALSE(list->GetEnabled());
  EXPECT_EQ(list->GetScheme(), s1);
  ASSERT_EQ(list->GetActionCount(), 2);
  EXPECT_EQ(list->GetAction(0)->Name(), "Action1");
  EXPECT_EQ(list->GetAction(0)->OwnScheme(), nullptr);  // follows the list, not pinned to it
  EXPECT_EQ(list->GetAction(0)->GetScheme(), s1);
  EXPECT_EQ(list->GetAction(1)->GetScheme(), s2);
  back->Free();
  stream->Free();
}

TEST_F(TFormFixture, BadScheduleDataInAFormIsAClearError) {
  TDataModule* form = MakeForm();
  TMemoryStream* stream = Write(form);
  form->Free();
  const std::vector<std::uint8_t> good = Bytes(*stream);
  stream->Free();
  const std::string key = "ScheduleData";
  // Finds the first block of this name. Scheme1 is the one that has it: Scheme2 has no entries and
  // no ancestor, so it writes none.
  const auto at = std::search(good.begin(), good.end(), key.begin(), key.end()) - good.begin();
  ASSERT_LT(at, static_cast<std::ptrdiff_t>(good.size()));
  const std::size_t count = at + key.size() + 1 + 4;  // after the value tag and the length

  // Frees the half-loaded module and raises again, so the error reaches EXPECT_THROW without a
  // leak.
  auto load = [](const std::vector<std::uint8_t>& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    TDataModule* back = New<TDataModule>(nullptr);
    try {
      ReadComponentFromStream(s, back);
    } catch (...) {
      back->Free();
      throw;
    }
    back->Free();
  };
  std::vector<std::uint8_t> negative = good;
  std::memset(&negative[count], 0xFF, 4);
  EXPECT_THROW(load(negative), EReadError);
  std::vector<std::uint8_t> huge = good;
  // The highest byte of the count: 4 entries become 0x7F000004, over two thousand million, far
  // more than the payload holds.
  huge[count + 3] = 0x7F;
  EXPECT_THROW(load(huge), EReadError);
  // The file itself cut inside the payload.
  EXPECT_THROW(load(std::vector<std::uint8_t>(good.begin(), good.begin() + count + 6)), EReadError);
}

}  // namespace
