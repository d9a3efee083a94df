// The process's scheduler: its loop, the list registry and the singleton's life.
//
// The singleton is made by the first list constructed outside a designer and ended by the unit's
// shut-down. After that it is gone for good: SchedulerThread answers nullptr, so a list made or
// destroyed later (on a form that outlives the unit) neither registers nor touches the old one.
#include "Threads/QxScheduler.h"

#include "Platform/WinApi.h"
#include "Platform/Win/Futex.h"
#include "Utils/QxDebugLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

using namespace qx::win;

namespace qx {

namespace {

// Guards making and ending the singleton, and a list's leaving against the ending.
constinit std::mutex g_SchedulerLock;
constinit std::atomic<TSchedulerThread*> g_SchedulerThread{nullptr};
constinit bool g_SchedulerEnded = false;
// Threads inside WakeScheduler.
constinit std::atomic<int> g_Wakers{0};
// Changes that WakeScheduler was told of.
constinit std::atomic<std::uint64_t> g_Epoch{0};

// The longest pause between passes. It also bounds how late a trigger can be when the civil
// clock jumps (a change of the system time or of daylight saving time), since due times are
// civil times and the pause is measured on the monotonic clock.
constexpr DWORD LongestPauseMs = 1000;

constexpr std::int64_t kNsPerMs = 1000000;

// The time from now until Due, a civil time, in nanoseconds (0 when it has come). Now() counts
// whole milliseconds; the fraction comes from the same clock, read on both sides of it so that a
// millisecond that ends in between is seen. Rounded up, and a little more, so that a pass woken
// at the end is never early.
std::int64_t NsUntil(TDateTime Due) {
  auto civilNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::int64_t before, after;
  TDateTime now;
  do {
    before = civilNs();
    now = Now();
    after = civilNs();
  } while (before / kNsPerMs != after / kNsPerMs);
  const double ns = std::ceil((Due - now) * 86400e9) - double(after % kNsPerMs) + 2000;
  if (ns <= 0) return 0;
  constexpr std::int64_t longest = std::int64_t(LongestPauseMs) * kNsPerMs;
  return ns >= double(longest) ? longest : std::int64_t(ns);
}

}  // namespace

TSchedulerThread* SchedulerThread() {
  // Fast path without the lock: an OnTrigger handler may make a list while a pass holds the
  // lists' lock and another thread waits in RemoveList under g_SchedulerLock.
  if (TSchedulerThread* s = g_SchedulerThread.load(std::memory_order_acquire)) return s;
  std::scoped_lock lock(g_SchedulerLock);
  if (g_SchedulerEnded) return nullptr;
  if (!g_SchedulerThread.load(std::memory_order_relaxed))
    g_SchedulerThread.store(New<TSchedulerThread>(), std::memory_order_release);
  return g_SchedulerThread.load(std::memory_order_relaxed);
}

void TQxScheduledActionList::Unregister() noexcept {
  if (!FRegistered) return;
  FRegistered = false;
  std::scoped_lock lock(g_SchedulerLock);
  if (TSchedulerThread* s = g_SchedulerThread.load(std::memory_order_acquire)) s->RemoveList(this);
}

// ---------------------------------------------------------------------------------------------

TSchedulerThread::TSchedulerThread() {
  FLists = New<TThreadList>();
  FAction = New<TQxThreadedAction>(nullptr);
  FAction->SetOnExecute(Bind(this, &TSchedulerThread::Run));
  if (!FAction->Execute()) {
    FreeAndNil(FAction);
    FreeAndNil(FLists);
    throw EQxScheduler("The scheduler could not start its thread");
  }
}

TSchedulerThread::~TSchedulerThread() {
  // The action's pool ends its host thread, whose loop returns at its next check; the pool waits
  // for that before the lists go.
  FreeAndNil(FAction);
  FreeAndNil(FLists);
}

void TSchedulerThread::AddList(TQxScheduledActionList* List) {
  FLists->Add(List);
  Wake();
}

void TSchedulerThread::Wake() noexcept {
  // Counted first: a pause that reads the count before it sleeps sees this wake whichever of its
  // two sleeps it is in, or about to enter.
  FWakes.fetch_add(1, std::memory_order_seq_cst);
  if (FFineSleep.load(std::memory_order_seq_cst)) qx::internal::FutexWake(FWakes, 1, false);
  if (TQxHostThread* t = FThread.load(std::memory_order_acquire)) qx::internal::WakeSleepEx(t->GetHandle());
}

void TSchedulerThread::Pause(TDateTime NextCheck) {
  if (NextCheck <= internal::CheckNextPass) {
    SleepEx(static_cast<DWORD>(FInterval), FALSE);
    return;
  }
  if (NextCheck >= internal::NoCheckDue) {
    SleepEx(LongestPauseMs, FALSE);
    return;
  }
  const std::uint32_t seen = FWakes.load(std::memory_order_seq_cst);
  const std::int64_t ns = NsUntil(NextCheck);
  if (ns == 0) return;
  const std::int64_t deadline = qx::internal::MonotonicNowNs() + ns;
  // The whole milliseconds but the last on the host thread's own sleep, which Terminate ends as
  // well as every change; the rest, under two milliseconds, on a wait to the nanosecond that every
  // change ends (Terminate is then seen that much later).
  if (ns >= 2 * kNsPerMs) {
    SleepEx(static_cast<DWORD>(ns / kNsPerMs - 1), FALSE);
    if (FWakes.load(std::memory_order_seq_cst) != seen) return;
    if (FThread.load(std::memory_order_relaxed)->Terminated()) return;
  }
  if (qx::internal::MonotonicNowNs() >= deadline) return;
  FFineSleep.store(true, std::memory_order_seq_cst);
  qx::internal::FutexWait(FWakes, seen, false, deadline);
  FFineSleep.store(false, std::memory_order_seq_cst);
}

namespace internal {
void WakeScheduler() noexcept {
  g_Epoch.fetch_add(1, std::memory_order_seq_cst);
  WakeSchedulerThread();
}

void WakeSchedulerThread() noexcept {
  // Counted, so that the shut-down frees the scheduler only once no waker still uses it.
  g_Wakers.fetch_add(1, std::memory_order_seq_cst);
  if (TSchedulerThread* s = g_SchedulerThread.load(std::memory_order_seq_cst)) s->Wake();
  g_Wakers.fetch_sub(1, std::memory_order_seq_cst);
}

std::uint64_t ScheduleEpoch() noexcept { return g_Epoch.load(std::memory_order_seq_cst); }
}  // namespace internal

void TSchedulerThread::RemoveList(TQxScheduledActionList* List) { FLists->Remove(List); }

void TSchedulerThread::Run(TObject*, const IQxParamsPtr&) {
  TQxHostThread* self = HostThread();
  FThread.store(self, std::memory_order_release);
  while (!self->Terminated()) {
    // The earliest time any list needs a pass; everything that can bring it forward wakes the
    // loop (WakeScheduler), and Terminate does too.
    TDateTime nextCheck = internal::NoCheckDue;
    {
      TList* lists = FLists->LockList();
      struct TUnlock {
        TThreadList* L;
        ~TUnlock() { L->UnlockList(); }
      } unlock{FLists};
      const TDateTime now = Now();
      for (int i = 0; i < lists->Count(); ++i) {
        auto* list = static_cast<TQxScheduledActionList*>(lists->Items(i));
        try {
          list->CheckTriggers(now, self);
          nextCheck = std::min(nextCheck, list->NextCheck());
        } catch (const EQxThreadTerminated&) {
          throw;
        } catch (...) {
          // Not of the Exception family, so no list handler knows it; one list must not end the
          // scheduling of all the others.
          nextCheck = internal::CheckNextPass;
          NotifyException(std::current_exception());
        }
      }
    }
    Pause(nextCheck);
  }
}

// ---------------------------------------------------------------------------------------------
// Unit start-up and shut-down

namespace internal {
namespace {
constinit bool g_Initialized = false;
}

void InitializeQxScheduler() {
  if (g_Initialized) return;
  g_Initialized = true;
  if (QxLog) QxLog->Add("initialization: QxScheduler");
  RegisterClasses({TQxScheduleScheme::StaticClass(), TQxScheduledAction::StaticClass(),
                   TQxScheduledActionList::StaticClass()});
}

void FinalizeQxScheduler() {
  if (!g_Initialized) return;
  g_Initialized = false;
  if (QxLog) QxLog->Add("finalization: QxScheduler");
  TSchedulerThread* scheduler;
  {
    std::scoped_lock lock(g_SchedulerLock);
    g_SchedulerEnded = true;
    scheduler = g_SchedulerThread.exchange(nullptr, std::memory_order_seq_cst);
  }
  while (g_Wakers.load(std::memory_order_seq_cst) != 0) SwitchToThread();
  if (scheduler) scheduler->Free();
  UnRegisterClasses({TQxScheduleScheme::StaticClass(), TQxScheduledAction::StaticClass(),
                     TQxScheduledActionList::StaticClass()});
}
}  // namespace internal

}  // namespace qx
