// Futex sleeps and wakes. Multi-word sleeps use futex_waitv (Linux 5.16 and later), which takes
// private and process-shared words in one call and an absolute CLOCK_MONOTONIC deadline.
#include "Platform/Win/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>


namespace qx::win {

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

}  // namespace qx::win

namespace qx::internal {

namespace {

timespec ToTimespec(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

std::int64_t MonotonicNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool FutexWaitAny(const FutexWaitItem* items, unsigned count, std::int64_t deadlineNs) {
  futex_waitv v[FUTEX_WAITV_MAX];
  if (count > FUTEX_WAITV_MAX) count = FUTEX_WAITV_MAX;
  for (unsigned i = 0; i < count; ++i) {
    v[i].val = items[i].Expected;
    v[i].uaddr = reinterpret_cast<std::uintptr_t>(items[i].Word);
    v[i].flags = FUTEX_32 | (items[i].Shared ? 0u : static_cast<unsigned>(FUTEX_PRIVATE_FLAG));
    v[i].__reserved = 0;
  }
  timespec ts;
  timespec* tsp = nullptr;
  if (deadlineNs != NoDeadline) {
    ts = ToTimespec(deadlineNs < 0 ? 0 : deadlineNs);
    tsp = &ts;
  }
  const int saved = errno;
  long rc = syscall(SYS_futex_waitv, v, count, 0, tsp, CLOCK_MONOTONIC);
  const bool timedOut = rc < 0 && errno == ETIMEDOUT;
  errno = saved;
  return !timedOut;
}

bool FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected, bool shared,
               std::int64_t deadlineNs) {
  FutexWaitItem item{&word, expected, shared};
  return FutexWaitAny(&item, 1, deadlineNs);
}

void FutexWake(const std::atomic<std::uint32_t>& word, int count, bool shared) {
  const int saved = errno;
  syscall(SYS_futex, &word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
  errno = saved;
}

void LockWordSlow(std::atomic<std::uint32_t>& word) noexcept {
  // A short spin covers the common case of a holder that is about to leave a short section. It
  // goes on while others sleep: stopping then would send every later comer to sleep behind the
  // first sleeper, a convoy of system calls on a lock that is free most of the time. Taking the
  // lock as 1 over sleepers loses no wake: the unlock that freed it woke one of them, and that one
  // marks the lock 2 again before it sleeps.
  for (int i = 0; i < 100; ++i) {
    std::uint32_t s = word.load(std::memory_order_relaxed);
    if (s == 0 && word.compare_exchange_weak(s, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (word.exchange(2, std::memory_order_acquire) != 0) FutexWait(word, 2, false);
}

}  // namespace qx::internal
