// Time calls of the OS layer: the millisecond tick count, the performance counter, the system
// clock as a FILETIME, and conversions between FILETIME, SYSTEMTIME and local civil time.
//
// All calls may be made from any thread. Calls that return BOOL fail (FALSE, last error
// ERROR_INVALID_PARAMETER) on a null pointer or an out-of-range value; nothing else fails.
#pragma once

#include "Platform/Win/Types.h"

namespace qx::win {

// A calendar date and time, split into fields. wDayOfWeek counts from Sunday = 0; wMonth and wDay
// count from 1. Whether it holds UTC or local time depends on the call that filled it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Milliseconds since the system started, including time spent suspended, truncated to 32 bits:
// it wraps to 0 every 2^32 ms (about 49.7 days). Compare two readings by unsigned subtraction. It
// advances in steps of the kernel tick (1-4 ms), as the original's advances in steps of 10-16 ms.
DWORD GetTickCount();

// The same clock without truncation.
ULONGLONG GetTickCount64();

// A monotonic counter that does not advance while the system is suspended, in units of
// QueryPerformanceFrequency (nanoseconds here). Both always succeed given a valid pointer.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// The current UTC time in 100-ns units since 1601-01-01 00:00:00 UTC.
void GetSystemTimeAsFileTime(FILETIME* fileTime);

// The current time, split into fields, in UTC and in local civil time (honouring TZ).
void GetSystemTime(SYSTEMTIME* systemTime);
void GetLocalTime(SYSTEMTIME* systemTime);

// Field form to FILETIME. wDayOfWeek is ignored; wYear must lie in 1601..30827 and every other
// field in its calendar range, or the call fails.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

// FILETIME to field form, wDayOfWeek filled in. Fails for values of 2^63 and above.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// Shift a FILETIME between UTC and local civil time by the offset from UTC in force now (DST
// included), not by the offset in force on the converted date: during summer a winter date is
// shifted by the summer offset. `from` and `to` must be different buffers.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

}  // namespace qx::win

namespace qx::internal {

// Adds a fixed amount to what GetTickCount and GetTickCount64 report, so a test can put the
// 32-bit tick count just before its wrap. Process-wide; 0 by default.
void SetTickCountBias(win::ULONGLONG biasMs);

// FILETIME as one 64-bit value and back (FILETIME is only 32-bit aligned).
inline win::ULONGLONG FileTimeToU64(const win::FILETIME& ft) {
  return (static_cast<win::ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline win::FILETIME U64ToFileTime(win::ULONGLONG v) {
  return win::FILETIME{static_cast<win::DWORD>(v), static_cast<win::DWORD>(v >> 32)};
}

}  // namespace qx::internal
