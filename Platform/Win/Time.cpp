// Time calls on Linux clocks.
//
// GetTickCount counts boot time, which, like the original tick count, keeps counting while the
// system is suspended; the performance counter is CLOCK_MONOTONIC in nanoseconds, which stops
// during suspend like the waits do. The original tick count advances in steps of the system tick
// (10-16 ms); ours in steps of the kernel tick (1-4 ms).
//
// Calendar arithmetic is done on day numbers (proleptic Gregorian, as the original), so the whole
// FILETIME range converts without going through time_t. Local time applies the offset from UTC in
// force now (tm_gmtoff of the current instant, after tzset so a changed TZ is honoured), which is
// what the original's LocalFileTimeToFileTime and FileTimeToLocalFileTime do.
#include "Platform/Win/Time.h"

#include "Platform/Win/Futex.h"
#include "Platform/Win/Threads.h"

#include <atomic>
#include <ctime>

using namespace qx::win;

namespace qx::win {

namespace {

using qx::internal::FileTimeToU64;
using qx::internal::U64ToFileTime;

constexpr ULONGLONG kTicksPerSecond = 10'000'000;
constexpr ULONGLONG kTicksPerMs = 10'000;
constexpr ULONGLONG kTicksPerDay = 864'000'000'000;
constexpr ULONGLONG kUnixEpochTicks = 116'444'736'000'000'000;  // 1970-01-01 as a FILETIME
constexpr long long kDaysFrom1601To1970 = 134'774;
constexpr ULONGLONG kMaxFileTime = 0x7FFF'FFFF'FFFF'FFFFull;

constinit std::atomic<ULONGLONG> g_TickBiasMs{0};
// CLOCK_BOOTTIME minus CLOCK_MONOTONIC (time spent suspended), and when to sample it again.
constinit std::atomic<ULONGLONG> g_SuspendedMs{0};
constinit std::atomic<ULONGLONG> g_ResampleAtMs{0};
constexpr ULONGLONG kResampleEveryMs = 1000;

ULONGLONG ClockMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1'000'000u;
}

// The tick count is read on every post, so it comes from the coarse monotonic clock (a few ns;
// it advances once per kernel tick, 1-4 ms, finer than the original's 10-16 ms) plus the time spent
// suspended, which changes only across a suspend and is sampled from the exact clocks at most once
// a second. After a resume the count catches up within that second; it never goes back.
ULONGLONG BootMs() {
  const ULONGLONG mono = ClockMs(CLOCK_MONOTONIC_COARSE);
  if (mono >= g_ResampleAtMs.load(std::memory_order_relaxed)) {
    const ULONGLONG exactMono = ClockMs(CLOCK_MONOTONIC);
    const ULONGLONG boot = ClockMs(CLOCK_BOOTTIME);
    const ULONGLONG suspended = boot > exactMono ? boot - exactMono : 0;
    ULONGLONG seen = g_SuspendedMs.load(std::memory_order_relaxed);
    while (suspended > seen && !g_SuspendedMs.compare_exchange_weak(seen, suspended, std::memory_order_relaxed)) {
    }
    g_ResampleAtMs.store(mono + kResampleEveryMs, std::memory_order_relaxed);
  }
  return mono + g_SuspendedMs.load(std::memory_order_relaxed);
}

ULONGLONG NowFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochTicks + static_cast<ULONGLONG>(ts.tv_sec) * kTicksPerSecond +
         static_cast<ULONGLONG>(ts.tv_nsec) / 100u;
}

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms; exact for all dates
// used here).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

SYSTEMTIME SplitFileTime(ULONGLONG ft) {
  const long long days = static_cast<long long>(ft / kTicksPerDay);
  ULONGLONG rest = ft % kTicksPerDay;
  long long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days - kDaysFrom1601To1970, y, m, d);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  const ULONGLONG ms = rest / kTicksPerMs;
  st.wMilliseconds = static_cast<WORD>(ms % 1000);
  st.wSecond = static_cast<WORD>(ms / 1000 % 60);
  st.wMinute = static_cast<WORD>(ms / 60'000 % 60);
  st.wHour = static_cast<WORD>(ms / 3'600'000);
  return st;
}

// Seconds east of UTC in force now, DST included.
long long CurrentUtcOffsetSeconds() {
  tzset();  // localtime_r alone may keep a TZ read earlier
  const time_t now = time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

BOOL Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL ShiftFileTime(const FILETIME* from, FILETIME* to, long long offsetSeconds) {
  if (!from || !to) return Fail();
  const ULONGLONG v = FileTimeToU64(*from);
  if (v > kMaxFileTime) return Fail();
  const long long shifted = static_cast<long long>(v) + offsetSeconds * static_cast<long long>(kTicksPerSecond);
  if (shifted < 0) return Fail();
  *to = U64ToFileTime(static_cast<ULONGLONG>(shifted));
  return TRUE;
}

}  // namespace

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() {
  return BootMs() + g_TickBiasMs.load(std::memory_order_relaxed);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return Fail();
  count->QuadPart = qx::internal::MonotonicNowNs();  // the clock of every wait's deadline
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return Fail();
  frequency->QuadPart = 1'000'000'000;
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
  if (fileTime) *fileTime = U64ToFileTime(NowFileTime());
}

void GetSystemTime(SYSTEMTIME* systemTime) {
  if (systemTime) *systemTime = SplitFileTime(NowFileTime());
}

void GetLocalTime(SYSTEMTIME* systemTime) {
  if (!systemTime) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tzset();
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second field
  st.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1'000'000);
  *systemTime = st;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  if (!st || !fileTime) return Fail();
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999)
    return Fail();
  const long long days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDaysFrom1601To1970;
  const ULONGLONG ms = ((st->wHour * 60ull + st->wMinute) * 60ull + st->wSecond) * 1000ull + st->wMilliseconds;
  *fileTime = U64ToFileTime(static_cast<ULONGLONG>(days) * kTicksPerDay + ms * kTicksPerMs);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime) return Fail();
  const ULONGLONG v = FileTimeToU64(*fileTime);
  if (v > kMaxFileTime) return Fail();
  *systemTime = SplitFileTime(v);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == local) return Fail();
  return ShiftFileTime(utc, local, CurrentUtcOffsetSeconds());
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (utc == local) return Fail();
  return ShiftFileTime(local, utc, -CurrentUtcOffsetSeconds());
}

}  // namespace qx::win

void qx::internal::SetTickCountBias(ULONGLONG biasMs) {
  g_TickBiasMs.store(biasMs, std::memory_order_relaxed);
}
