// std::chrono durations and time points in the units the OS-style calls take: timeouts and
// periods in milliseconds (a DWORD, INFINITE for "no limit"), due times in 100-ns file-time units.
//
// Conversions round up, so a positive duration never becomes a zero (polling) timeout, and clamp
// to what the target type holds: a negative duration is 0, duration::max() is INFINITE, anything
// else beyond the range is the longest finite timeout (INFINITE - 1).
#pragma once

#include "Platform/Win/Types.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace qx {

// The constant a chrono overload takes for "wait without limit".
inline constexpr std::chrono::milliseconds InfiniteTimeout = std::chrono::milliseconds::max();

template <class Rep, class Period>
constexpr win::DWORD TimeoutMs(std::chrono::duration<Rep, Period> d) noexcept {
  using std::chrono::duration;
  if (d == duration<Rep, Period>::max()) return win::INFINITE;
  if (d <= duration<Rep, Period>::zero()) return 0;
  // In a floating-point millisecond count first, so no integer conversion can overflow.
  const long double ms = std::chrono::duration<long double, std::milli>(d).count();
  constexpr long double longest = static_cast<long double>(win::INFINITE - 1);
  if (ms >= longest) return win::INFINITE - 1;
  const auto whole = static_cast<win::DWORD>(ms);
  return static_cast<long double>(whole) < ms ? whole + 1 : whole;
}

// A duration in 100-ns units, rounded up; negative durations are 0, and the count saturates.
template <class Rep, class Period>
constexpr std::int64_t FileTimeUnits(std::chrono::duration<Rep, Period> d) noexcept {
  using std::chrono::duration;
  if (d <= duration<Rep, Period>::zero()) return 0;
  const long double units = std::chrono::duration<long double, std::ratio<1, 10'000'000>>(d).count();
  constexpr long double most = static_cast<long double>(std::numeric_limits<std::int64_t>::max() / 2);
  if (units >= most) return std::numeric_limits<std::int64_t>::max() / 2;
  const auto whole = static_cast<std::int64_t>(units);
  return static_cast<long double>(whole) < units ? whole + 1 : whole;
}

// A system-clock time point as an absolute UTC file time (100-ns units since 1601-01-01); a time
// before 1601 gives 0.
constexpr std::int64_t FileTimeOf(std::chrono::system_clock::time_point t) noexcept {
  constexpr std::int64_t kEpochOffset = 116'444'736'000'000'000;  // 1601 to 1970 in 100 ns
  const auto since = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                         t.time_since_epoch())
                         .count();
  return since <= -kEpochOffset ? 0 : since + kEpochOffset;
}

}  // namespace qx
