// The thread record in full: what the OS layer keeps per thread. Internal to the wait engine, the
// thread and APC calls and the kernel objects; the message facility sees only ThreadRecord.h.
#pragma once

#include "Platform/Win/KernelObject.h"
#include "Platform/Win/Sync.h"
#include "Platform/Win/ThreadRecord.h"
#include "Platform/Win/Threads.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace qx::internal {

class TimerObject;

// One queued APC: a user routine, or the completion routine of a waitable timer.
struct ApcItem {
  win::PAPCFUNC Fn = nullptr;
  win::ULONG_PTR Data = 0;
  win::PTIMERAPCROUTINE TimerFn = nullptr;
  win::LPVOID TimerArg = nullptr;
  win::FILETIME When{};
  TimerObject* Timer = nullptr;  // holds a reference while queued
};

// The record is the kernel object behind the thread's handles: signalled once the thread ended.
// One reference belongs to the running thread, one to each handle.
struct ThreadRecord final : KernelObject {
  ThreadRecord() noexcept : KernelObject(ObjectKind::Thread) {}
  ~ThreadRecord() override;

  bool IsSignalled(ThreadRecord&, const WaitEntry*) override { return FExited; }
  bool Acquire(ThreadRecord&, WaitEntry*) override { return false; }

  win::DWORD FTid = 0;
  // Bumped by every reason to look again; the thread sleeps in the layer only on this word.
  std::atomic<std::uint32_t> FWake{0};
  // Armed by the thread itself around its futex sleep on FWake; the WakeThread that claims it alone
  // issues the futex wake (most wakes find the thread running, or already woken).
  SleeperClaim FSleeping;
  // The private sleep wake (WakeSleepEx), consumed by the next SleepEx.
  std::atomic<bool> FSleepWake{false};
  // Number of queued APCs, readable without the lock.
  std::atomic<std::uint32_t> FApcCount{0};

  // Under the dispatcher lock:
  bool FExiting = false;  // APCs are refused from here on
  bool FExited = false;   // signalled
  win::DWORD FExitCode = win::STILL_ACTIVE;
  std::deque<ApcItem> FApcs;
  std::vector<KernelObject*> FOwnedMutexes;        // one reference each
  std::vector<TimerObject*> FTimersWithRoutine;    // armed by this thread with a routine
  int FSuspendCount = 0;

  // Set before a created thread starts; read by the thread.
  win::LPTHREAD_START_ROUTINE FStart = nullptr;
  win::LPVOID FArg = nullptr;
  std::atomic<std::uint32_t> FStarted{0};

  // The message queue, made on first use under FQueueLock.
  std::mutex FQueueLock;
  std::atomic<MessageQueue*> FQueue{nullptr};

  // The foreign pump; used only by the thread itself.
  ForeignPumpFn FPump = nullptr;
  void* FPumpContext = nullptr;
  win::DWORD FPumpIntervalMs = 0;
};

// Sleeps on the record's wake word (and the further items) as FutexWaitAny does; items[0] must be
// the calling thread's own wake word. Marks the thread as sleeping so WakeThread reaches it.
bool SleepOnWakeWord(ThreadRecord& self, const FutexWaitItem* items, unsigned count, std::int64_t deadlineNs);

// The calling thread's record if it has one already.
ThreadRecord* CurrentThreadRecordIfAny() noexcept;

// Makes `r` the calling thread's record (a thread the layer created) and registers its id.
void AttachCreatedThread(ThreadRecord& r);

// The end of a thread: refuse and drop APCs, let the message facility close its windows, abandon
// owned mutexes, cancel timers armed with a routine, signal the record, drop the thread's reference.
void RunThreadExit(ThreadRecord& r, win::DWORD exitCode);

// Runs every queued APC of the calling thread (FIFO, also those queued meanwhile). Returns whether
// any ran. An exception from a routine propagates; the rest stay queued.
bool RunPendingApcs(ThreadRecord& self);

// Removes the APC of `timer` from `thread`'s queue (under the dispatcher lock); the reference it
// held is handed to the guard.
void RemoveTimerApc(ThreadRecord& thread, TimerObject* timer, DispatcherGuard& guard);

}  // namespace qx::internal
