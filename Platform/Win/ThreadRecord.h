// The per-thread record that every facility of the OS layer shares, and the narrow seam between
// the wait engine (Threads/APCs/waits, Win/Wait*.cpp) and the message queues (Win/Message*.cpp).
//
// Every thread the layer sees has one record: threads the layer created, and any other thread on
// first use. The record outlives the thread while a handle to the thread exists (it is the thread
// handle's kernel object). A thread sleeps in the layer only on its wake word: any reason to look
// again (an APC, a posted or sent message, an object signalled, the private sleep wake) bumps the
// word and wakes the futex, and the sleeper then re-checks everything it waits for. Spurious
// wake-ups are therefore always allowed.
#pragma once

#include "Platform/Win/Types.h"

#include <atomic>
#include <cstdint>

namespace qx::internal {

struct MessageQueue;  // defined by the message facility

// Decides which waker of a futex word issues the wake, so that only the first one after the
// sleeper went to sleep pays for the system call and the rest find the sleeper already on its way.
// The sleeper arms it with the word's value it is about to sleep on, then lets the kernel compare;
// a waker bumps the word, then claims. A waker whose bump the sleeper already saw has nothing to
// claim: the sleeper will look again anyway. Of the others, exactly one claims, and the compare
// either saw its bump or the wake reaches the sleeper (the arm and the bump are both fully ordered
// before the compare and the claim). Tying the claim to the value slept on keeps a waker that was
// delayed from one sleep from claiming the next one and leaving it without a wake. One sleeper per
// word (its owner thread).
struct SleeperClaim {
  std::atomic<std::uint64_t> FArmed{0};  // 0, or 1 + 2 * the value slept on

  void Arm(std::uint32_t seen) noexcept { FArmed.store((std::uint64_t{seen} << 1) | 1, std::memory_order_seq_cst); }
  void Disarm() noexcept { FArmed.store(0, std::memory_order_relaxed); }
  // Whether the sleeper is asleep and no waker has claimed it yet (a hint: it may change at once).
  bool Armed() const noexcept { return FArmed.load(std::memory_order_relaxed) != 0; }
  // Called after bumping the word to bumpedTo; true when the caller must issue the futex wake.
  bool Claim(std::uint32_t bumpedTo) noexcept {
    std::uint64_t armed = FArmed.load(std::memory_order_seq_cst);
    while (armed != 0) {
      const auto seen = static_cast<std::uint32_t>(armed >> 1);
      if (static_cast<std::int32_t>(bumpedTo - 1 - seen) < 0) return false;  // seen after our bump
      if (FArmed.compare_exchange_weak(armed, 0, std::memory_order_seq_cst)) return true;
    }
    return false;
  }
};

struct ThreadRecord;

// The calling thread's record, created on first use (also for the main thread and std::threads).
ThreadRecord& CurrentThreadRecord();

// The record of a live thread of this process by kernel thread id, or nullptr. The caller holds a
// reference it must drop with ReleaseThreadRecord.
ThreadRecord* FindThreadRecord(win::DWORD threadId);
void AddRefThreadRecord(ThreadRecord& r);
void ReleaseThreadRecord(ThreadRecord& r);

// Kernel thread id of the record's thread.
win::DWORD ThreadRecordId(const ThreadRecord& r);

// The wake word futex-waited on by the record's thread.
std::atomic<std::uint32_t>& ThreadWakeWord(ThreadRecord& r);

// Bumps the wake word and wakes the thread if it sleeps in the layer. Safe from any thread.
void WakeThread(ThreadRecord& r);

// The thread's message queue, created on first call (by the message facility). Lives as long as
// the record. QueueIfAny returns it only if it was created already.
MessageQueue& ThreadQueue(ThreadRecord& r);
MessageQueue* ThreadQueueIfAny(ThreadRecord& r);

// Provided by the message facility: makes the queue of the record's thread. Called once per record,
// by ThreadQueue, under the record's lock; the queue is freed by DestroyThreadQueue.
MessageQueue* CreateThreadQueue(ThreadRecord& r);

// Provided by the message facility, called by the wait engine:
//  - QueueHasNewInput: true if the queue holds input of the wake mask (QS_… bits) that is new since
//    the thread last looked (or any matching input at all with MWMO_INPUTAVAILABLE in flags).
//  - DestroyThreadQueue: called once when the record dies, to free the queue and fail pending sends.
bool QueueHasNewInput(MessageQueue& q, win::DWORD wakeMask, win::DWORD flags);
void DestroyThreadQueue(MessageQueue* q);

// Called by the message facility when the thread ends (from the record's exit path) so windows it
// owns are destroyed and senders blocked on it are released. Provided by the message facility.
void OnThreadExitMessages(ThreadRecord& r);

// A foreign toolkit's event pump. When set for a thread, the layer's waits on that thread call it
// whenever they wake or at least every PumpIntervalMs while they sleep, so the toolkit's user
// interface stays alive. Owned by the wait engine; set from the thread itself.
using ForeignPumpFn = void (*)(void* context);
void SetForeignPump(ForeignPumpFn fn, void* context, win::DWORD pumpIntervalMs);

// Runs the calling thread's foreign pump once; false (and nothing run) when it has none.
bool RunForeignPump();

// The message facility's own sleeps (GetMessage, WaitMessage, a blocked SendMessage): sleeps while
// word == expected, until deadlineNs (on MonotonicNowNs; -1 for none). With a foreign pump set for
// the calling thread, the sleep lasts at most one pump interval and the pump runs before the call
// returns, so the caller, which re-checks its condition after every return, also sees what the
// toolkit's handlers did meanwhile. Returns false only when the deadline passed.
// With a claim, the sleep arms it around the futex wait itself (the pump runs disarmed).
bool SleepPumpingForeign(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                         std::int64_t deadlineNs, SleeperClaim* claim = nullptr);

}  // namespace qx::internal
