// Time calls: reference file times, calendar validation, local-time shifts under TZ, the tick
// count's 32-bit wrap.
#include "Platform/WinApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

using namespace qx;
using namespace qx::win;

using qx::internal::FileTimeToU64;
using qx::internal::U64ToFileTime;

namespace {

// Converts between calendar fields and file times, which count 100 ns units from the start of
// 1601, and compares the layer's clocks with each other and with the system's. St builds the
// calendar inputs, while FileTimeToU64 and U64ToFileTime turn the two 32-bit halves of a file time
// into one number for arithmetic and back. Conversions are run in both directions, so an error in
// one shows as a mismatch with the other. Two tests change state outside themselves, the TZ
// variable and the tick count's bias, and have to put it back before they end.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  st.wDayOfWeek = 99;  // ignored on input
  return st;
}

struct Known {
  const char* name;
  SYSTEMTIME st;
  // In 100 ns units. The Unix epoch lies 11'644'473'600 s after the origin, which times 10'000'000
  // gives the 116'444'736'000'000'000 of its row.
  ULONGLONG fileTime;
  // Counted from Sunday as 0. It is kept apart from `st`, whose own day of week holds the 99 from
  // St and cannot serve as the expected value.
  WORD dayOfWeek;
};

TEST(TimeTest, KnownDatesConvertBothWays) {
  // A millisecond is 10'000 units, so the last row ends exactly 10'000 short of the next midnight,
  // 133'655'616'000'000'000; a conversion that rounded up would land on the wrong day.
  const Known rows[] = {
      {"file time origin", St(1601, 1, 1), 0, 1},
      {"date-time origin", St(1899, 12, 30), 94'353'120'000'000'000ull, 6},
      {"Unix epoch", St(1970, 1, 1), 116'444'736'000'000'000ull, 4},
      {"leap day with ms", St(2000, 2, 29, 12, 34, 56, 789), 125'963'012'967'890'000ull, 2},
      {"last ms of a day", St(2024, 7, 15, 23, 59, 59, 999), 133'655'615'999'990'000ull, 1},
  };
  for (const Known& r : rows) {
    SCOPED_TRACE(r.name);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&r.st, &ft));
    EXPECT_EQ(FileTimeToU64(ft), r.fileTime);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, r.st.wYear);
    EXPECT_EQ(back.wMonth, r.st.wMonth);
    EXPECT_EQ(back.wDay, r.st.wDay);
    EXPECT_EQ(back.wHour, r.st.wHour);
    EXPECT_EQ(back.wMinute, r.st.wMinute);
    EXPECT_EQ(back.wSecond, r.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, r.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, r.dayOfWeek);
  }
}

TEST(TimeTest, EveryDayOfFourCenturiesRoundTrips) {
  // Day by day across 1899..2301, so every leap rule (4, 100, 400) is crossed.
  FILETIME ft{};
  // An uneven time of day makes the round trip carry the hour, minute, second and millisecond
  // along with the date.
  SYSTEMTIME start = St(1899, 1, 1, 13, 14, 15, 16);
  ASSERT_TRUE(SystemTimeToFileTime(&start, &ft));
  ULONGLONG v = FileTimeToU64(ft);
  SYSTEMTIME prev{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &prev));
  // 146'097 days are 400 Gregorian years, 400 * 365 + 97 leap days, and lead from 1899-01-01 to
  // 2299-01-01. The further 366 days end on 2300-01-02, hence the year checked after the loop.
  for (int i = 0; i < 146'097 + 366; ++i) {
    // One day: 86'400 s of 10'000'000 units each.
    v += 864'000'000'000ull;
    FILETIME next = U64ToFileTime(v);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&next, &st));
    // The weekday must advance by one with each day, from Saturday, 6, round to Sunday, 0; `prev`
    // holds the day before.
    ASSERT_EQ(st.wDayOfWeek, (prev.wDayOfWeek + 1) % 7);
    FILETIME again{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &again));
    ASSERT_EQ(FileTimeToU64(again), v) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    prev = st;
  }
  EXPECT_EQ(prev.wYear, 2300);
}

TEST(TimeTest, InvalidInputFailsWithInvalidParameter) {
  struct Row {
    const char* name;
    SYSTEMTIME st;
  } rows[] = {
      {"29 Feb in a common year", St(1900, 2, 29)}, {"month 13", St(2020, 13, 1)},
      {"month 0", St(2020, 0, 1)},                  {"day 0", St(2020, 1, 0)},
      {"31 April", St(2020, 4, 31)},                {"hour 24", St(2020, 1, 1, 24)},
      {"minute 60", St(2020, 1, 1, 0, 60)},         {"second 60", St(2020, 1, 1, 0, 0, 60)},
      {"ms 1000", St(2020, 1, 1, 0, 0, 0, 1000)},   {"year 1600", St(1600, 12, 31)},
      {"year 30828", St(30828, 1, 1)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A recognisable pattern, low half 123 and high half 456. Finding it unchanged below proves
    // that a failed conversion leaves the output alone.
    FILETIME ft{123, 456};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&r.st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FileTimeToU64(ft), (456ull << 32) | 123);
  }
  // The last instant accepted in this direction; the row for year 30828 above is already one day
  // too late.
  SYSTEMTIME last = St(30827, 12, 31, 23, 59, 59, 999);
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&last, &ft));

  // With the top bit set the value would be negative as a signed number; this is the smallest one
  // refused.
  FILETIME tooBig = U64ToFileTime(0x8000'0000'0000'0000ull);
  SYSTEMTIME st{};
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  FILETIME maxOk = U64ToFileTime(0x7FFF'FFFF'FFFF'FFFFull);
  EXPECT_TRUE(FileTimeToSystemTime(&maxOk, &st));
  // Decoding reaches further than encoding: the largest valid file time falls in a year that
  // SystemTimeToFileTime turns down above.
  EXPECT_EQ(st.wYear, 30828);

  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
  EXPECT_FALSE(FileTimeToSystemTime(&ft, nullptr));
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
  EXPECT_FALSE(FileTimeToLocalFileTime(&ft, &ft));  // same buffer
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Sets TZ for the test's duration; tests run on one thread, so the environment is not shared.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. FHad records whether there was a value at all.
    if (const char* old = std::getenv("TZ")) FOld = old, FHad = true;
    setenv("TZ", tz, 1);
  }
  ~ScopedTz() {
    // An unset TZ and an empty one mean different zones to the C library, so a variable that was
    // absent has to be removed again.
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
  }

 private:
  std::string FOld;
  bool FHad = false;
};

TEST(TimeTest, LocalFileTimeFollowsTz) {
  const ULONGLONG hour = 36'000'000'000ull;
  struct Row {
    // A POSIX zone string gives the hours to add to local time to reach UTC, so its sign is the
    // reverse of offsetHours: XXX-3 is three hours ahead.
    const char* tz;
    long long offsetHours;  // local minus UTC
  } rows[] = {{"UTC0", 0}, {"XXX-3", 3}, {"YYY5", -5}, {"ZZZ-14", 14}};
  const ULONGLONG utc = 133'655'615'999'990'000ull;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tz);
    ScopedTz tz(r.tz);
    FILETIME in = U64ToFileTime(utc), local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &local));
    // The unsigned difference wraps for zones behind UTC and the cast makes it negative again:
    // YYY5 gives -5 * 36'000'000'000 = -180'000'000'000.
    EXPECT_EQ(static_cast<long long>(FileTimeToU64(local) - utc), r.offsetHours * static_cast<long long>(hour));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(FileTimeToU64(back), utc);

    // GetLocalTime and GetSystemTime are the same instant seen through that offset.
    SYSTEMTIME sys{}, loc{};
    FILETIME sysFt{}, locFt{};
    GetSystemTime(&sys);
    GetLocalTime(&loc);
    ASSERT_TRUE(SystemTimeToFileTime(&sys, &sysFt));
    ASSERT_TRUE(SystemTimeToFileTime(&loc, &locFt));
    // The two clock readings are taken one after the other, so what remains after the zone offset
    // is only the time between the calls, for which the check allows 5 s.
    const long long diff = static_cast<long long>(FileTimeToU64(locFt) - FileTimeToU64(sysFt)) -
                           r.offsetHours * static_cast<long long>(hour);
    EXPECT_LT(std::llabs(diff), 5 * 10'000'000ll) << "more than 5 s apart";
  }
  ScopedTz tz("XXX-3");
  FILETIME early = U64ToFileTime(hour), out{};  // 01:00 local on 1601-01-01 is before the origin in UTC
  EXPECT_FALSE(LocalFileTimeToFileTime(&early, &out));
}

TEST(TimeTest, SystemFileTimeMatchesTheRealtimeClock) {
  // Bracketed by the same clock at the file time's own resolution (100 ns): time() reads a
  // coarser clock that may lag a whole second behind CLOCK_REALTIME.
  const auto ticks = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 10'000'000ull + static_cast<unsigned long long>(ts.tv_nsec) / 100;
  };
  FILETIME ft{};
  const unsigned long long before = ticks();
  GetSystemTimeAsFileTime(&ft);
  const unsigned long long after = ticks();
  // Moves the origin from 1601 to 1970, so that the value compares directly with the two readings
  // around it.
  const unsigned long long unixTicks = FileTimeToU64(ft) - 116'444'736'000'000'000ull;
  EXPECT_GE(unixTicks, before);
  EXPECT_LE(unixTicks, after);
}

TEST(TimeTest, TickCountWrapsAt32BitsWhileTheWideCountGoesOn) {
  const ULONGLONG now = GetTickCount64();
  // Put the 32-bit count 300 ms before its wrap.
  const ULONGLONG target = (now | 0xFFFF'FFFFull) - 300;
  // Moves the count forward from `now` to `target`. With now = 0x1234, setting all low bits gives
  // 0xFFFFFFFF and taking off 300 gives 0xFFFFFED3, so the wrap comes after about 300 ms of real
  // time.
  qx::internal::SetTickCountBias(target - now);
  const DWORD before = GetTickCount();
  const ULONGLONG wideBefore = GetTickCount64();
  EXPECT_GT(before, 0xFFFF'0000u);
  DWORD after = before;
  // The limit is kept on the wide count, which does not wrap, so the loop ends after 20 s even if
  // the narrow count never falls.
  const ULONGLONG giveUp = wideBefore + 20'000;
  while ((after = GetTickCount()) >= before && GetTickCount64() < giveUp) std::this_thread::yield();
  const ULONGLONG wideAfter = GetTickCount64();
  // Has to come before the ASSERT below, which leaves the test on failure and would hand the
  // shifted clock to later tests.
  qx::internal::SetTickCountBias(0);
  ASSERT_LT(after, before) << "the count did not wrap";
  EXPECT_GT(wideAfter, wideBefore);
  // Modulo 2^32 the difference is still the time passed: from 0xFFFFFFFE to 3 it is 5.
  EXPECT_EQ(static_cast<DWORD>(after - before), static_cast<DWORD>(wideAfter - wideBefore)) << "unsigned difference";
}

TEST(TimeTest, PerformanceCounterRunsWithTheTickCount) {
  LARGE_INTEGER freq{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_EQ(freq.QuadPart, 1'000'000'000);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  const ULONGLONG t0 = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // time has to pass to compare clocks
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  const ULONGLONG t1 = GetTickCount64();
  // The frequency checked above makes one count a nanosecond, so a million of them are a
  // millisecond.
  const long long qpcMs = (b.QuadPart - a.QuadPart) / 1'000'000;
  EXPECT_GE(qpcMs, 29);
  EXPECT_LE(std::llabs(qpcMs - static_cast<long long>(t1 - t0)), 20) << "the tick count moves in kernel ticks";
}

}  // namespace
