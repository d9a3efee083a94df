// Waitable timers. One thread of the layer drives every timer of the process: it sleeps on a futex
// word until the earliest due time, then signals the due timers and queues their completion
// routines as APCs to the threads that set them (one pending APC per timer: expiries that find the
// previous one still queued are coalesced).
//
// Due times are kept on CLOCK_MONOTONIC: an absolute due time is turned into a distance from the
// current UTC time when the timer is set, so unlike the original it does not follow later changes
// of the system clock. A named timer's signal is shared by all processes, but its expiry is driven
// by the process that set it: the timer stops if that process closes its last handle or ends. A Set
// or Cancel from any process bumps the shared arming sequence, which retires other processes'
// armings.
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"
#include "Platform/Win/Time.h"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <mutex>

using namespace qx::win;

namespace qx::internal {

namespace {

constexpr std::int64_t NsPerMs = 1000000;

constinit std::atomic<std::uint32_t> g_TimerWord{0};

// The armed timers of this process, under the dispatcher lock. Never destroyed.
std::vector<TimerObject*>& Armed() {
  static auto* v = new std::vector<TimerObject*>;
  return *v;
}

void RemoveArmed(TimerObject* t) {
  auto& v = Armed();
  auto it = std::find(v.begin(), v.end(), t);
  if (it != v.end()) v.erase(it);
}

std::int64_t UtcNow100ns() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>(FileTimeToU64(now));
}

void* TimerThreadMain(void*) {
  std::vector<TimerObject*> due;
  for (;;) {
    const std::uint32_t seen = g_TimerWord.load(std::memory_order_acquire);
    std::int64_t next = NoDeadline;
    {
      DispatcherGuard g(SharedSegmentMapped());
      const std::int64_t now = MonotonicNowNs();
      due.clear();
      for (TimerObject* t : Armed())
        if (t->FDueNs <= now) due.push_back(t);
      for (TimerObject* t : due) t->Expire(now, g);
      for (TimerObject* t : Armed())
        if (next == NoDeadline || t->FDueNs < next) next = t->FDueNs;
    }
    FutexWait(g_TimerWord, seen, false, next);
  }
  return nullptr;
}

void DetachFromSetter(TimerObject& t, DispatcherGuard& g) {
  if (t.FSetter == nullptr) return;
  auto& list = t.FSetter->FTimersWithRoutine;
  auto it = std::find(list.begin(), list.end(), &t);
  if (it != list.end()) list.erase(it);
  if (t.FApcQueued) RemoveTimerApc(*t.FSetter, &t, g);
  t.FSetter = nullptr;
}

}  // namespace

void KickTimerThread() {
  static std::once_flag started;
  std::call_once(started, [] {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t pt;
    pthread_create(&pt, &attr, TimerThreadMain, nullptr);
    pthread_attr_destroy(&attr);
  });
  g_TimerWord.fetch_add(1, std::memory_order_release);
  FutexWake(g_TimerWord, 1, false);
}

TimerObject::TimerObject(bool manual) noexcept
    : SyncObject(ObjectKind::Timer), FLocal{0, manual ? 1u : 0u, 0} {}

TimerObject::~TimerObject() {
  DispatcherGuard g(IsNamed());
  Disarm(g);
}

bool TimerObject::IsSignalled(ThreadRecord&, const WaitEntry*) { return FState->Signalled != 0; }

bool TimerObject::Acquire(ThreadRecord&, WaitEntry*) {
  if (FState->Manual == 0) FState->Signalled = 0;
  return false;
}

void TimerObject::Arm(std::int64_t dueNs, LONG periodMs, PTIMERAPCROUTINE routine, LPVOID arg,
                      ThreadRecord& setter, DispatcherGuard& g) {
  DetachFromSetter(*this, g);
  FState->Signalled = 0;
  FArmSeq = ++FState->ArmSeq;
  FDueNs = dueNs;
  FPeriodMs = periodMs;
  FRoutine = routine;
  FArg = arg;
  if (routine != nullptr) {
    FSetter = &setter;
    setter.FTimersWithRoutine.push_back(this);
  }
  if (!FArmed) Armed().push_back(this);
  FArmed = true;
}

void TimerObject::Disarm(DispatcherGuard& g) {
  DetachFromSetter(*this, g);
  if (FArmed) RemoveArmed(this);
  FArmed = false;
}

void TimerObject::Expire(std::int64_t nowNs, DispatcherGuard&) {
  if (FState->ArmSeq != FArmSeq) {  // set or cancelled by another process meanwhile
    RemoveArmed(this);
    FArmed = false;
    return;
  }
  FState->Signalled = 1;
  NotifyChanged();
  if (FRoutine != nullptr && FSetter != nullptr && !FSetter->FExiting && !FApcQueued) {
    const auto when = static_cast<ULONGLONG>(UtcNow100ns());
    ApcItem item;
    item.TimerFn = FRoutine;
    item.TimerArg = FArg;
    item.When = FILETIME{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    item.Timer = this;
    AddRef();
    FApcQueued = true;
    FSetter->FApcs.push_back(item);
    FSetter->FApcCount.store(static_cast<std::uint32_t>(FSetter->FApcs.size()), std::memory_order_release);
    WakeThread(*FSetter);
  }
  if (FPeriodMs > 0) {
    FDueNs += FPeriodMs * NsPerMs;
    if (FDueNs <= nowNs) FDueNs = nowNs + FPeriodMs * NsPerMs;
  } else {
    RemoveArmed(this);
    FArmed = false;
  }
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
  return CreateSyncHandle(ObjectKind::Timer, name, [&]() -> SyncObject* {
    return new TimerObject(manualReset != FALSE);
  });
}

HANDLE OpenWaitableTimerA(DWORD, BOOL, LPCSTR name) { return OpenSyncHandle(ObjectKind::Timer, name); }

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs,
                      PTIMERAPCROUTINE routine, LPVOID arg, BOOL resume) {
  ThreadRecord& self = CurrentThreadRecord();
  const std::int64_t now = MonotonicNowNs();
  {
    DispatcherGuard g;
    auto* t = ResolveAs<TimerObject>(timer, nullptr, ObjectKind::Timer);
    if (t == nullptr) return FALSE;
    if (dueTime == nullptr || periodMs < 0) {
      g.Unlock();
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Distance in 100-ns units, capped far beyond any practical use so the sum cannot overflow.
    std::int64_t distance = dueTime->QuadPart < 0 ? -(dueTime->QuadPart + 1) + 1
                                                  : dueTime->QuadPart - UtcNow100ns();
    distance = std::clamp<std::int64_t>(distance, 0, std::int64_t{1} << 52);
    if (t->IsNamed()) g.LockShared();
    t->Arm(now + distance * 100, periodMs, routine, arg, self, g);
  }
  KickTimerThread();
  if (resume) SetLastError(ERROR_NOT_SUPPORTED);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
  DispatcherGuard g;
  auto* t = ResolveAs<TimerObject>(timer, nullptr, ObjectKind::Timer);
  if (t == nullptr) return FALSE;
  if (t->IsNamed()) g.LockShared();
  ++t->FState->ArmSeq;
  t->Disarm(g);
  return TRUE;
}

}  // namespace qx::win
