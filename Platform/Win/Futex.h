// Sleeping and waking on 32-bit words, and the small lock built on them. Internal to the OS layer.
//
// The futex is used only to sleep and to wake: every decision is taken on state kept under locks
// and atomics, so a wake-up that finds nothing to do is harmless and ThreadSanitizer sees every
// hand-over through the atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::internal {

// One word of a multi-word sleep: sleep while *Word == Expected. Shared words live in memory mapped
// by several processes; private ones are this process's own.
struct FutexWaitItem {
  const std::atomic<std::uint32_t>* Word;
  std::uint32_t Expected;
  bool Shared;
};

// Deadline on CLOCK_MONOTONIC in nanoseconds; NoDeadline sleeps until woken.
constexpr std::int64_t NoDeadline = -1;
std::int64_t MonotonicNowNs();

// Sleeps until one of the words differs from its expected value, a wake on one of them, the
// deadline, or a signal. Returns false only when the deadline passed. Wakes may be spurious.
bool FutexWaitAny(const FutexWaitItem* items, unsigned count, std::int64_t deadlineNs);

// Single-word forms.
bool FutexWait(const std::atomic<std::uint32_t>& word, std::uint32_t expected, bool shared,
               std::int64_t deadlineNs = NoDeadline);
void FutexWake(const std::atomic<std::uint32_t>& word, int count, bool shared);

// The protocol of a small non-recursive lock on a word its owner keeps: 0 free, 1 held, 2 held with
// possible sleepers. One compare-and-swap takes it, one exchange gives it up; a futex sleep only
// under contention after a short spin. FutexLock below, and the OS layer's critical sections, are
// this protocol on their own word.
inline bool TryLockWord(std::atomic<std::uint32_t>& word) noexcept {
  std::uint32_t expected = 0;
  return word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}
void LockWordSlow(std::atomic<std::uint32_t>& word) noexcept;
inline void LockWord(std::atomic<std::uint32_t>& word) noexcept {
  if (!TryLockWord(word)) LockWordSlow(word);
}
inline void UnlockWord(std::atomic<std::uint32_t>& word) noexcept {
  if (word.exchange(0, std::memory_order_release) == 2) FutexWake(word, 1, false);
}

// The lock word as a Lockable (lock/unlock/try_lock).
class FutexLock {
 public:
  constexpr FutexLock() noexcept = default;
  FutexLock(const FutexLock&) = delete;
  FutexLock& operator=(const FutexLock&) = delete;

  void lock() noexcept { LockWord(FState); }
  bool try_lock() noexcept { return TryLockWord(FState); }
  void unlock() noexcept { UnlockWord(FState); }

 private:
  std::atomic<std::uint32_t> FState{0};
};

}  // namespace qx::internal
