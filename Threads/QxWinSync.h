// Synchronisation components on the kernel objects of the OS layer: the base TQxWinSync with its
// wait engine, and the event, mutex, semaphore and waitable timer.
//
// Each component owns one kernel object, made on first use from the component's properties of
// that moment (optionally under a GlobalName that every process of the user shares). The
// properties the object is made from are frozen while it exists.
//
// Every wait of these components goes through one engine that keeps the waiting thread's other
// duties running: it is alertable and dispatches the thread's messages while it waits, so a wait on
// the main thread keeps the user interface alive; when an APC has run it lets the pending APC
// handler of the thread's host thread decide whether the wait goes on (a timer's OnTimer arrives
// this way); a WM_QUIT ends the wait and is posted again for the application's message loop. The
// engine is the same on every thread.
//
// A wait that ends by an exception leaves the caller holding nothing it took: whatever the OS
// handed over in that wait (a mutex, a semaphore slot, a pool's resource) is given back first.
#pragma once

#include "Platform/Classes.h"
#include "Platform/DateUtils.h"
#include "Platform/Events.h"
#include "Platform/Forms.h"
#include "Platform/SysUtils.h"
#include "Platform/TypInfo.h"
#include "Platform/WinApi.h"
#include "Threads/QxThreads.h"
#include "Utils/QxUtils.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>

namespace qx {

// ---------------------------------------------------------------------------------------------
// Exceptions

QX_EXCEPTION(EQxWinSync, Exception)
// "Handle has already been created": a creation property changed while the object exists.
class EQxWinSyncHandleExists : public EQxWinSync {
  QX_CLASS(EQxWinSyncHandleExists, EQxWinSync)
 public:
  using EQxWinSync::EQxWinSync;
  EQxWinSyncHandleExists();
};
// "Semaphore MaxCount must be > 0".
class EQxWinSyncInvalidSemaphoreCount : public EQxWinSync {
  QX_CLASS(EQxWinSyncInvalidSemaphoreCount, EQxWinSync)
 public:
  using EQxWinSync::EQxWinSync;
  EQxWinSyncInvalidSemaphoreCount();
};

// The longest single OS wait of a wait for all, in ms: the message queue is serviced between slices.
constexpr win::DWORD WaitAllSlice = 10;

// ---------------------------------------------------------------------------------------------
// The base component and its wait engine

class TQxWinSync;
using TQxWinSyncArray = std::span<TQxWinSync* const>;

// One kernel object behind a component. Abstract: descendants make the object (CreateSyncObject)
// and add their operations. Handle and the waits may be used from any thread; properties are set
// by the thread that owns the component.
class TQxWinSync : public TComponent {
  QX_CLASS(TQxWinSync, TComponent)
 public:
  // Makes no OS object yet.
  explicit TQxWinSync(TComponent* Owner);
  // Closes the handle (a failure to close is not raised here).
  ~TQxWinSync() override;

  // The handle, making the object from the current properties on first use. Two threads asking
  // at once for the first time get the same one object.
  win::HANDLE GetHandle();
  win::HANDLE Handle() { return GetHandle(); }
  // Whether the object exists (without making it).
  bool HandleAllocated() const noexcept { return FHandle.load(std::memory_order_acquire) != nullptr; }
  // Closes the object when there is one (the OS error when that fails; the handle is then kept).
  // The next use makes a new object from the properties of that moment.
  void CloseHandle();
  // Raises EQxWinSyncHandleExists while the object exists.
  void CheckNoHandle() const;

  const std::string& GlobalName() const noexcept { return FGlobalName; }
  // Frozen while the object exists (EQxWinSyncHandleExists); storing the same value never raises.
  void SetGlobalName(const std::string& Value);

  // The engine. The wait set is this component followed by Objects (all assigned). WaitAll false:
  // ends when any member is signalled and returns the lowest such member; true: when all are at
  // once, returning this component. Returns nullptr when the wait ended without an object (a
  // WM_QUIT, posted again with its exit code, or an APC handler that said stop). Raises
  // EQxThreadTimeout "Wait timeout" after Timeout ms (INFINITE waits at most 2^32-1 ms),
  // EQxThread "Mutex abandoned" for an abandoned mutex (given back again, not kept), and the OS
  // error when the OS refuses the wait (at most 63 members waiting for any, 64 for all).
  // OnBeforeWait and OnAfterWait of this component run once around it; ThreadReleased of each
  // member whose object the wait took runs before it returns. All on the calling thread.
  TQxWinSync* Wait(win::DWORD Timeout, TQxWinSyncArray Objects, bool WaitAll);
  TQxWinSync* Wait(win::DWORD Timeout, std::initializer_list<TQxWinSync*> Objects, bool WaitAll) {
    return Wait(Timeout, TQxWinSyncArray(Objects.begin(), Objects.size()), WaitAll);
  }
  TQxWinSync* Wait(win::DWORD Timeout) { return Wait(Timeout, TQxWinSyncArray(), false); }
  TQxWinSync* WaitAny(TQxWinSyncArray Objects, win::DWORD Timeout) { return Wait(Timeout, Objects, false); }
  TQxWinSync* WaitAny(std::initializer_list<TQxWinSync*> Objects, win::DWORD Timeout) {
    return Wait(Timeout, TQxWinSyncArray(Objects.begin(), Objects.size()), false);
  }
  TQxWinSync* WaitAll(TQxWinSyncArray Objects, win::DWORD Timeout) { return Wait(Timeout, Objects, true); }
  TQxWinSync* WaitAll(std::initializer_list<TQxWinSync*> Objects, win::DWORD Timeout) {
    return Wait(Timeout, TQxWinSyncArray(Objects.begin(), Objects.size()), true);
  }
  // The same with std::chrono timeouts (InfiniteTimeout for INFINITE; see Platform/Durations.h).
  template <class Rep, class Period>
  TQxWinSync* Wait(std::chrono::duration<Rep, Period> Timeout, TQxWinSyncArray Objects, bool WaitAll) {
    return Wait(TimeoutMs(Timeout), Objects, WaitAll);
  }
  template <class Rep, class Period>
  TQxWinSync* Wait(std::chrono::duration<Rep, Period> Timeout, std::initializer_list<TQxWinSync*> Objects,
                   bool WaitAll) {
    return Wait(TimeoutMs(Timeout), Objects, WaitAll);
  }
  template <class Rep, class Period>
  TQxWinSync* Wait(std::chrono::duration<Rep, Period> Timeout) { return Wait(TimeoutMs(Timeout)); }
  template <class Rep, class Period>
  TQxWinSync* WaitAny(TQxWinSyncArray Objects, std::chrono::duration<Rep, Period> Timeout) {
    return WaitAny(Objects, TimeoutMs(Timeout));
  }
  template <class Rep, class Period>
  TQxWinSync* WaitAny(std::initializer_list<TQxWinSync*> Objects, std::chrono::duration<Rep, Period> Timeout) {
    return WaitAny(Objects, TimeoutMs(Timeout));
  }
  template <class Rep, class Period>
  TQxWinSync* WaitAll(TQxWinSyncArray Objects, std::chrono::duration<Rep, Period> Timeout) {
    return WaitAll(Objects, TimeoutMs(Timeout));
  }
  template <class Rep, class Period>
  TQxWinSync* WaitAll(std::initializer_list<TQxWinSync*> Objects, std::chrono::duration<Rep, Period> Timeout) {
    return WaitAll(Objects, TimeoutMs(Timeout));
  }

  // Takes one message of the calling thread (any window, any message): false when there was
  // none. A WM_QUIT is handed back in Msg without dispatching; anything else is translated and
  // dispatched first.
  static bool ProcessMessage(win::MSG& Msg);

  // On the waiting thread, once per Wait of this component (not of the other members): before
  // the deadline is taken, and after a wait that did not end by an exception.
  const TQxThreadEvent& OnBeforeWait() const noexcept { return FOnBeforeWait; }
  void SetOnBeforeWait(const TQxThreadEvent& Value) { FOnBeforeWait = Value; }
  const TQxThreadEvent& OnAfterWait() const noexcept { return FOnAfterWait; }
  void SetOnAfterWait(const TQxThreadEvent& Value) { FOnAfterWait = Value; }

 protected:
  TQxThreadEvent FOnBeforeWait;
  TQxThreadEvent FOnAfterWait;

  // A new OS handle made from the properties (the OS error when that fails).
  virtual win::HANDLE CreateSyncObject() = 0;
  // The engine's success hook, on the waiting thread, for each member whose object the wait
  // took. An exception leaves Wait; the hook that raises gives back what it took itself.
  virtual void ThreadReleased() {}
  // The wait took this member's object but ends by an exception: give it back. HookRan tells
  // whether ThreadReleased has run for it. Nothing here (an event's signal is not restored).
  virtual void WaitUndone(bool HookRan) { (void)HookRan; }

  void DoBeforeWait();
  void DoAfterWait();

  // The handle when the object exists, else nullptr (does not make it).
  win::HANDLE ExistingHandle() const noexcept { return FHandle.load(std::memory_order_acquire); }

  std::string FGlobalName;
  // The clock of every wait on this component: ms since it was made. Safe for concurrent readers.
  TQxTimer* FTimer = nullptr;

 private:
  win::HANDLE CreateHandleLocked();

  std::atomic<win::HANDLE> FHandle{nullptr};
  std::mutex FHandleLock;  // serialises making and closing the object
};

// ---------------------------------------------------------------------------------------------
// Event, mutex, semaphore

QX_ENUM(TQxSyncState, ssReset, ssSignaled)
QX_ENUM(TQxEventType, etAuto, etManual)
QX_ENUM(TQxTimerType, ttManualReset, ttSynchronisation)

// An event: auto-reset (one wait per signal) or manual-reset (signalled until reset).
class TQxCustomEvent : public TQxWinSync {
  QX_CLASS(TQxCustomEvent, TQxWinSync)
 public:
  using TQxWinSync::TQxWinSync;

  // Signals the event (making it when needed).
  void SetEvent();
  // Resets the event; nothing (and nothing made) while it does not exist.
  void ResetEvent();
  // Releases the threads waiting at this moment (all for manual reset, one for auto reset; not
  // waits for all) and leaves the event reset.
  void PulseEvent();

  TQxEventType EventType() const noexcept { return FEventType; }
  // Frozen while the object exists.
  void SetEventType(TQxEventType Value);
  // Read when the object is made; may change at any time.
  TQxSyncState InitialState() const noexcept { return FInitialState; }
  void SetInitialState(TQxSyncState Value) noexcept { FInitialState = Value; }

 protected:
  win::HANDLE CreateSyncObject() override;

  TQxEventType FEventType = etAuto;
  TQxSyncState FInitialState = ssReset;
};

class TQxEvent : public TQxCustomEvent {
  QX_CLASS(TQxEvent, TQxCustomEvent)
  QX_PUBLISHES(TQxEvent)  // GlobalName, InitialState, EventType, OnAfterWait, OnBeforeWait
 public:
  using TQxCustomEvent::TQxCustomEvent;
};

// A mutex: owned by the thread whose wait took it, re-entrant; shared across processes by name.
class TQxMutex : public TQxWinSync {
  QX_CLASS(TQxMutex, TQxWinSync)
  QX_PUBLISHES(TQxMutex)  // GlobalName, OnAfterWait, OnBeforeWait
 public:
  using TQxWinSync::TQxWinSync;

  // Waits up to Timeout ms for ownership (Wait): true when the calling thread now owns the
  // mutex, false when the wait ended without it (WM_QUIT, an APC handler that said stop).
  // Raises as Wait does on a timeout.
  bool Acquire(win::DWORD Timeout = win::INFINITE);
  template <class Rep, class Period>
  bool Acquire(std::chrono::duration<Rep, Period> Timeout) { return Acquire(TimeoutMs(Timeout)); }
  // Gives one level of ownership back; the OS error ERROR_NOT_OWNER for a thread that does not
  // own it.
  void Release();

 protected:
  win::HANDLE CreateSyncObject() override;
  void WaitUndone(bool HookRan) override;
};

// A counting semaphore with the component's record of its free slots (Count).
class TQxCustomSemaphore : public TQxWinSync {
  QX_CLASS(TQxCustomSemaphore, TQxWinSync)
 public:
  explicit TQxCustomSemaphore(TComponent* Owner);

  // Waits up to Timeout ms for a slot (Wait): true when the calling thread took one, false when
  // the wait ended without (WM_QUIT, an APC handler that said stop). Raises as Wait does.
  bool Acquire(win::DWORD Timeout = win::INFINITE);
  template <class Rep, class Period>
  bool Acquire(std::chrono::duration<Rep, Period> Timeout) { return Acquire(TimeoutMs(Timeout)); }
  // Gives Count slots back; Count becomes the OS's previous count plus Count. The OS error
  // (ERROR_TOO_MANY_POSTS) when that would pass MaxCount; Count is then unchanged.
  void Release(win::DWORD Count = 1);

  // The record of free slots: InitialCount when the object is made or InitialCount is set, one
  // less per successful wait through this component, exact after each Release. Waits and releases
  // through other handles of a named semaphore show only at the next Release. 0 until made.
  win::DWORD Count() const noexcept { return FCount.load(std::memory_order_relaxed); }
  win::DWORD InitialCount() const noexcept { return FInitialCount; }
  win::DWORD MaxCount() const noexcept { return FMaxCount; }
  // Frozen while the object exists. Stored as at most MaxCount; also sets Count.
  void SetInitialCount(win::DWORD Value);
  // Frozen while the object exists; 0 raises EQxWinSyncInvalidSemaphoreCount "Semaphore MaxCount
  // must be > 0". InitialCount follows while it equals the old maximum, and never passes it.
  void SetMaxCount(win::DWORD Value);
  // While a stream is read the counts are taken as read; here InitialCount is brought within
  // MaxCount.
  void Loaded() override;

 protected:
  win::HANDLE CreateSyncObject() override;
  void ThreadReleased() override;
  void WaitUndone(bool HookRan) override;

  std::atomic<win::DWORD> FCount{0};
  win::DWORD FInitialCount = 1;
  win::DWORD FMaxCount = 1;
};

class TQxSemaphore : public TQxCustomSemaphore {
  QX_CLASS(TQxSemaphore, TQxCustomSemaphore)
  QX_PUBLISHES(TQxSemaphore)  // GlobalName, Count (read-only), InitialCount, MaxCount, OnAfterWait,
                              // OnBeforeWait
 public:
  using TQxCustomSemaphore::TQxCustomSemaphore;
};

// ---------------------------------------------------------------------------------------------
// Waitable timer

// A waitable timer. When OnTimer is assigned at arming, each expiry raises OnTimer on the thread
// that armed the timer, inside one of that thread's library waits (an expiry while it does not
// wait is delivered at its next library wait); expiries that arrive before one is delivered count
// once. Destroying the timer cancels it; an expiry not yet delivered is then dropped.
class TQxWaitableTimer : public TQxWinSync, public virtual IQxAPCHandler {
  QX_CLASS(TQxWaitableTimer, TQxWinSync)
  QX_PUBLISHES(TQxWaitableTimer)  // GlobalName, OnAfterWait, OnBeforeWait, OnTimer, TimerType
 public:
  explicit TQxWaitableTimer(TComponent* Owner);
  ~TQxWaitableTimer() override;

  // Arms the timer (again: replaces due time and period). DueTime as the OS takes it: positive
  // an absolute UTC file time, negative relative to now, both in 100-ns units; Period in ms, 0 for
  // once. Arming resets the signal.
  void SetTimer(std::int64_t DueTime, win::DWORD Period);
  template <std::integral I>
  void SetTimer(I DueTime, win::DWORD Period) {
    SetTimer(static_cast<std::int64_t>(DueTime), Period);
  }
  // The same with a local date-time as due time (a past one signals at once).
  void SetTimer(TDateTime DueTime, win::DWORD Period);
  // With std::chrono: a due time relative to now (rounded up to 100 ns; zero or negative signals
  // at once) or an absolute system-clock time (a past one signals at once), and the period
  // rounded up to whole ms (zero: once).
  template <class Rep, class Period, class PRep = long long, class PPeriod = std::milli>
  void SetTimer(std::chrono::duration<Rep, Period> DueIn,
                std::chrono::duration<PRep, PPeriod> Every = std::chrono::duration<PRep, PPeriod>::zero()) {
    const std::int64_t units = FileTimeUnits(DueIn);
    SetTimer(units > 0 ? -units : std::int64_t(-1), PeriodMs(Every));
  }
  template <class Clock, class Dur, class PRep = long long, class PPeriod = std::milli>
    requires std::is_same_v<Clock, std::chrono::system_clock>
  void SetTimer(std::chrono::time_point<Clock, Dur> DueAt,
                std::chrono::duration<PRep, PPeriod> Every = std::chrono::duration<PRep, PPeriod>::zero()) {
    const std::int64_t at = FileTimeOf(std::chrono::time_point_cast<std::chrono::system_clock::duration>(DueAt));
    SetTimer(at > 0 ? at : std::int64_t(-1), PeriodMs(Every));
  }
  // Disarms the timer without changing its signal.
  void CancelTimer();

  // Raises OnTimer when assigned; answers whether it was. On the arming thread. (Expiries reach
  // it through the thread's own dispatcher in the APC handler slot, which lets the interrupted
  // wait go on whatever the answer.)
  bool HandleAPC() override;

  TQxTimerType TimerType() const noexcept { return FTimerType; }
  // Frozen while the object exists.
  void SetTimerType(TQxTimerType Value);

  // On the arming thread, inside its library waits.
  const TNotifyEvent& OnTimer() const noexcept { return FOnTimer; }
  void SetOnTimer(const TNotifyEvent& Value) { FOnTimer = Value; }

 protected:
  TNotifyEvent FOnTimer;
  // A period as SetTimer takes it: InfiniteTimeout is no period of its own, only the longest.
  template <class Rep, class Period>
  static win::DWORD PeriodMs(std::chrono::duration<Rep, Period> d) noexcept {
    const win::DWORD ms = TimeoutMs(d);
    return ms == win::INFINITE ? win::INFINITE - 1 : ms;
  }
  win::HANDLE CreateSyncObject() override;

 private:
  // The key by which a queued expiry finds the timer, or learns it is gone.
  std::uint64_t FTimerId;
  // Armed by this component with the completion routine: destruction disarms it then.
  bool FArmedWithRoutine = false;
  TQxTimerType FTimerType = ttManualReset;
};

namespace internal {
// The file time (100-ns units since 1601) of the date-time origin, 30 December 1899 00:00.
std::int64_t DateTimeOriginFileTime() noexcept;
// Whether a timer expiry of the calling thread waits in its APC handler slot: its APC ran in an
// alertable wait that was none of the library's. The next library wait delivers it at once.
bool TimerDeliveryPending() noexcept;
// Start-up and shut-down of the unit, run by the library's load constructor and unload destructor.
void InitializeQxWinSync();
void FinalizeQxWinSync();
}  // namespace internal

}  // namespace qx
