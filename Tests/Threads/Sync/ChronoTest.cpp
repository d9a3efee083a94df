// The std::chrono overloads: the conversions to the OS units, and each overload against its
// millisecond form on the same object.
#include "Tests/Threads/Sync/SyncTestSupport.h"

#include "Platform/Durations.h"
#include "Threads/QxScheduler.h"

#include <chrono>
#include <functional>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class Chrono : public SyncTest {};

TEST(ChronoConversions, TimeoutsRoundUpAndClamp) {
  static_assert(TimeoutMs(10ms) == 10);
  struct Row {
    const char* Name;
    win::DWORD Got;
    win::DWORD Expected;
  };
  const Row rows[] = {
      {"zero", TimeoutMs(0ms), 0},
      {"negative", TimeoutMs(-5s), 0},
      {"whole ms", TimeoutMs(250ms), 250},
      {"seconds", TimeoutMs(3s), 3000},
      {"a nanosecond rounds up, never to a poll", TimeoutMs(1ns), 1},
      {"a fraction rounds up", TimeoutMs(1500us), 2},
      {"floating seconds", TimeoutMs(std::chrono::duration<double>(0.25)), 250},
      {"beyond the range: the longest finite", TimeoutMs(std::chrono::hours(24 * 365 * 10)), win::INFINITE - 1},
      {"max is INFINITE", TimeoutMs(std::chrono::nanoseconds::max()), win::INFINITE},
      {"InfiniteTimeout", TimeoutMs(InfiniteTimeout), win::INFINITE},
  };
  for (const Row& r : rows) EXPECT_EQ(r.Got, r.Expected) << r.Name;

  EXPECT_EQ(FileTimeUnits(1ms), 10000);
  EXPECT_EQ(FileTimeUnits(150ns), 2);
  EXPECT_EQ(FileTimeUnits(-1s), 0);
  EXPECT_EQ(FileTimeOf(std::chrono::system_clock::time_point()), 116'444'736'000'000'000);
  EXPECT_EQ(FileTimeOf(std::chrono::system_clock::time_point() + 1s), 116'444'736'010'000'000);
}

// Each row: one call in milliseconds and the same call with a duration; both must give the same
// outcome on the same kind of object: the value returned, or the timeout raised, not before the
// timeout has passed.
TEST_F(Chrono, EveryOverloadBehavesAsItsMillisecondForm) {
  auto unset = Make<TQxEvent>();
  auto other = Make<TQxEvent>();
  unset->SetEventType(etManual);
  other->SetEventType(etManual);
  auto none = Make<TQxSemaphore>();
  none->SetInitialCount(0);
  auto mutex = Make<TQxMutex>();
  auto pool = Make<TQxResourcePool>();
  struct Row {
    const char* Name;
    std::function<void()> Ms, Chrono;
    bool Raises;  // EQxThreadTimeout after about 40 ms
  };
  const Row rows[] = {
      {"TQxWinSync::Wait", [&] { unset->Wait(40); }, [&] { unset->Wait(40ms); }, true},
      {"TQxWinSync::WaitAny", [&] { unset->WaitAny({other.get()}, 40); },
       [&] { unset->WaitAny({other.get()}, 40ms); }, true},
      {"TQxWinSync::WaitAll", [&] { unset->WaitAll({other.get()}, 40); },
       [&] { unset->WaitAll({other.get()}, 40ms); }, true},
      {"TQxWinSync::Wait(members)", [&] { unset->Wait(40, {other.get()}, false); },
       [&] { unset->Wait(40ms, {other.get()}, false); }, true},
      {"TQxSemaphore::Acquire", [&] { none->Acquire(40); }, [&] { none->Acquire(40ms); }, true},
      {"TQxResourcePool::Acquire", [&] { pool->Acquire(40); }, [&] { pool->Acquire(0.04s); }, false},
      {"qx::Wait", [] { Wait(40); }, [] { Wait(40ms); }, false},
      {"TQxMutex::Acquire", [&] { EXPECT_TRUE(mutex->Acquire(40)); mutex->Release(); },
       [&] { EXPECT_TRUE(mutex->Acquire(40ms)); mutex->Release(); }, false},
  };
  for (const Row& r : rows) {
    for (const auto* form : {&r.Ms, &r.Chrono}) {
      const char* which = form == &r.Ms ? "ms" : "chrono";
      const auto t0 = std::chrono::steady_clock::now();
      bool raised = false;
      try {
        (*form)();
      } catch (const EQxThreadTimeout&) {
        raised = true;
      } catch (const Exception& e) {
        // The pool has a free slot but no object: the same error either way.
        EXPECT_FALSE(r.Raises) << r.Name << " " << which << ": " << e.Message();
      }
      EXPECT_EQ(raised, r.Raises) << r.Name << " " << which;
      if (raised || std::string(r.Name) == "qx::Wait") {
        EXPECT_GE(ElapsedMs(t0), 39) << r.Name << " " << which;
      }
    }
  }

  auto scheme = Make<TQxScheduleScheme>();
  scheme->SetMinInterval(1500ms);
  EXPECT_EQ(scheme->MinInterval(), 1500);
  scheme->SetMinInterval(2min);
  EXPECT_EQ(scheme->GetMinInterval(), 120000);
}

}  // namespace
