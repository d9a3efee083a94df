// Thread records: one per thread the layer sees, made on first use for threads it did not create.
//
// The record of a thread the layer did not create is made by CurrentThreadRecord, and its end is
// noticed by a thread_local hook whose destructor runs at thread exit (for the main thread: at
// process exit, before static destructors). A thread made by CreateThread runs its exit path
// itself when its routine returns or ExitThread unwinds it. The registry maps kernel thread ids to
// records of live threads.
#include "Platform/Win/Futex.h"
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

using namespace qx::win;

namespace qx::internal {

namespace {

constinit thread_local ThreadRecord* t_Current = nullptr;

// Under the dispatcher lock; never destroyed.
std::unordered_map<DWORD, ThreadRecord*>& Registry() {
  static auto* m = new std::unordered_map<DWORD, ThreadRecord*>;
  return *m;
}

struct ExitHook {
  ThreadRecord* Record = nullptr;
  ~ExitHook() {
    if (Record != nullptr && t_Current == Record) RunThreadExit(*Record, 0);
  }
};

thread_local ExitHook t_ExitHook;

DWORD KernelTid() { return static_cast<DWORD>(syscall(SYS_gettid)); }

void Register(ThreadRecord& r) {
  r.FTid = GetCurrentThreadId();
  DispatcherGuard g;
  Registry()[r.FTid] = &r;
}

}  // namespace

ThreadRecord::~ThreadRecord() {
  if (MessageQueue* q = FQueue.load(std::memory_order_acquire)) DestroyThreadQueue(q);
}

ThreadRecord* CurrentThreadRecordIfAny() noexcept { return t_Current; }

ThreadRecord& CurrentThreadRecord() {
  if (ThreadRecord* r = t_Current) return *r;
  auto* r = new ThreadRecord;  // the thread's own reference
  Register(*r);
  t_Current = r;
  t_ExitHook.Record = r;
  return *r;
}

void AttachCreatedThread(ThreadRecord& r) {
  Register(r);
  t_Current = &r;
}

ThreadRecord* FindThreadRecord(DWORD threadId) {
  DispatcherGuard g;
  auto it = Registry().find(threadId);
  if (it == Registry().end() || it->second->FExiting) return nullptr;
  it->second->AddRef();
  return it->second;
}

void AddRefThreadRecord(ThreadRecord& r) { r.AddRef(); }
void ReleaseThreadRecord(ThreadRecord& r) { r.Release(); }
DWORD ThreadRecordId(const ThreadRecord& r) { return r.FTid; }
std::atomic<std::uint32_t>& ThreadWakeWord(ThreadRecord& r) { return r.FWake; }

void WakeThread(ThreadRecord& r) {
  const std::uint32_t bumped = r.FWake.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (r.FSleeping.Claim(bumped)) FutexWake(r.FWake, 1, false);
}

bool SleepOnWakeWord(ThreadRecord& self, const FutexWaitItem* items, unsigned count, std::int64_t deadlineNs) {
  self.FSleeping.Arm(items[0].Expected);
  const bool woken = FutexWaitAny(items, count, deadlineNs);
  self.FSleeping.Disarm();
  return woken;
}

MessageQueue& ThreadQueue(ThreadRecord& r) {
  if (MessageQueue* q = r.FQueue.load(std::memory_order_acquire)) return *q;
  std::lock_guard<std::mutex> lock(r.FQueueLock);
  MessageQueue* q = r.FQueue.load(std::memory_order_relaxed);
  if (q == nullptr) {
    q = CreateThreadQueue(r);
    r.FQueue.store(q, std::memory_order_release);
  }
  return *q;
}

MessageQueue* ThreadQueueIfAny(ThreadRecord& r) { return r.FQueue.load(std::memory_order_acquire); }

void SetForeignPump(ForeignPumpFn fn, void* context, DWORD pumpIntervalMs) {
  ThreadRecord& r = CurrentThreadRecord();
  r.FPump = fn;
  r.FPumpContext = context;
  r.FPumpIntervalMs = pumpIntervalMs;
}

bool RunForeignPump() {
  ThreadRecord* r = CurrentThreadRecordIfAny();
  if (r == nullptr || r->FPump == nullptr) return false;
  r->FPump(r->FPumpContext);
  return true;
}

bool SleepPumpingForeign(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                         std::int64_t deadlineNs, SleeperClaim* claim) {
  auto sleep = [&](std::int64_t until) {
    if (claim) claim->Arm(expected);
    const bool inTime = FutexWait(word, expected, false, until);
    if (claim) claim->Disarm();
    return inTime;
  };
  ThreadRecord* r = CurrentThreadRecordIfAny();
  if (r == nullptr || r->FPump == nullptr) return sleep(deadlineNs);
  std::int64_t until = MonotonicNowNs() + std::int64_t{std::max<DWORD>(r->FPumpIntervalMs, 1)} * 1'000'000;
  if (deadlineNs != NoDeadline && deadlineNs < until) until = deadlineNs;
  sleep(until);
  r->FPump(r->FPumpContext);
  return deadlineNs == NoDeadline || MonotonicNowNs() < deadlineNs;
}

void RunThreadExit(ThreadRecord& r, DWORD exitCode) {
  {
    DispatcherGuard g;
    r.FExiting = true;
    for (ApcItem& a : r.FApcs)
      if (a.Timer != nullptr) {
        a.Timer->FApcQueued = false;
        g.Defer(a.Timer);
      }
    r.FApcs.clear();
    r.FApcCount.store(0, std::memory_order_relaxed);
  }
  OnThreadExitMessages(r);
  {
    DispatcherGuard g(SharedSegmentMapped());
    for (KernelObject* m : r.FOwnedMutexes) {
      static_cast<MutexObject*>(m)->Abandon(r);
      g.Defer(m);
    }
    r.FOwnedMutexes.clear();
    // Timers this thread armed with a routine stop; their signal stays as it is.
    std::vector<TimerObject*> timers;
    timers.swap(r.FTimersWithRoutine);
    for (TimerObject* t : timers) t->Disarm(g);
    r.FExitCode = exitCode;
    r.FExited = true;
    Registry().erase(r.FTid);
    r.NotifyChanged();
  }
  t_Current = nullptr;
  t_ExitHook.Record = nullptr;
  r.Release();
}

}  // namespace qx::internal

namespace qx::win {

DWORD GetCurrentThreadId() {
  static constinit thread_local DWORD t_Tid = 0;
  if (t_Tid == 0) t_Tid = qx::internal::KernelTid();
  return t_Tid;
}

}  // namespace qx::win
