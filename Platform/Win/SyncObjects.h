// The kernel-object kinds behind event, mutex, semaphore and waitable-timer handles. Internal.
//
// Each kind keeps its state in a plain struct that lives in the object for an unnamed object and in
// the shared segment for a named one; the same code runs on both, under the dispatcher lock, and
// for named objects under the segment's lock as well. Only NotifyChanged differs: it also bumps the
// shared word that waiters of every process sleep on. Unnamed events and semaphores are the
// exception: their signalled flag or count lives in a fast cell (KernelObject.h), changed without
// the lock on their uncontended paths.
#pragma once

#include "Platform/Win/KernelObject.h"
#include "Platform/Win/Sync.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace qx::internal {

struct SharedSlot;

struct EventState {
  std::uint32_t Signalled;
  std::uint32_t Manual;
  // Pulses: a manual pulse bumps PulseSeq, which releases every entry linked before it; an auto
  // pulse also issues one ticket, taken by the first entry linked before PulseTicketSeq.
  std::uint32_t PulseSeq;
  std::uint32_t PulseTicketSeq;
  std::uint32_t PulseTickets;
  std::uint32_t AnyWaiters;  // entries of waits for any object
};

struct MutexState {
  std::int32_t OwnerPid;  // 0 when free
  std::uint32_t OwnerTid;
  std::uint32_t Count;
  std::uint32_t Abandoned;
};

struct SemaphoreState {
  std::int32_t Count;
  std::int32_t Maximum;
};

struct TimerState {
  std::uint32_t Signalled;
  std::uint32_t Manual;
  std::uint32_t ArmSeq;  // bumped by every Set and Cancel; an expiry of an older arming is ignored
};

template <class State>
State* Attach(const State& local, void* shared, bool fresh) {
  static_assert(sizeof(State) <= 64 && std::is_trivially_copyable_v<State>);
  if (fresh) std::memcpy(shared, &local, sizeof(State));
  return static_cast<State*>(shared);
}

// What every kind shares: the name binding. A named object is this process's one proxy for the
// name; its destructor gives the process's hold on the shared slot back.
class SyncObject : public KernelObject {
 public:
  using KernelObject::KernelObject;
  ~SyncObject() override;

  std::atomic<std::uint32_t>* SharedWord() noexcept override { return FWord; }
  // Binds the object to a shared slot (under both locks). The kind's state then lives in the slot;
  // for a fresh slot it starts as the object's own state, the creation arguments.
  void BindShared(SharedSlot* slot, std::atomic<std::uint32_t>* word, const std::string& name,
                  void* state, bool fresh);
  SharedSlot* Slot() const noexcept { return FSlot; }
  const std::string& Name() const noexcept { return FName; }

 protected:
  virtual void AttachState(void* state, bool fresh) = 0;

 private:
  SharedSlot* FSlot = nullptr;
  std::atomic<std::uint32_t>* FWord = nullptr;
  std::string FName;
};

class EventObject final : public SyncObject {
 public:
  EventObject(bool manual, bool initial);
  ~EventObject() override;
  bool IsSignalled(ThreadRecord& self, const WaitEntry* entry) override;
  bool Acquire(ThreadRecord& self, WaitEntry* entry) override;
  void OnLink(WaitEntry& e) override;
  void OnUnlink(WaitEntry& e) override;
  void Pin() override;
  void Unpin() override;
  FastCell* Cell() noexcept override { return Named() ? nullptr : FCell; }

  // Under the dispatcher lock, with the event pinned.
  bool Signalled() const noexcept;
  void SetSignalled(bool on) noexcept;
  bool Named() const noexcept { return FState != &FLocal; }

  // For an unnamed event FLocal.Signalled is unused after construction: the cell holds the flag.
  EventState FLocal;
  EventState* FState = &FLocal;
  FastCell* FCell;
  int FPins = 0;  // under the dispatcher lock

 protected:
  void AttachState(void* state, bool fresh) override { FState = Attach(FLocal, state, fresh); }
};

class MutexObject final : public SyncObject {
 public:
  MutexObject() noexcept;
  bool IsSignalled(ThreadRecord& self, const WaitEntry* entry) override;
  bool Acquire(ThreadRecord& self, WaitEntry* entry) override;
  bool OwnedElsewhere() override;
  // The owner `r` ends holding the mutex: free it, mark it abandoned and wake waiters.
  void Abandon(ThreadRecord& r);

  MutexState FLocal;
  MutexState* FState = &FLocal;

 protected:
  void AttachState(void* state, bool fresh) override { FState = Attach(FLocal, state, fresh); }
};

// Threads to wake once the dispatcher lock is given up: a futex wake is a system call, and one made
// under the lock keeps every other thread of the process out of it for that long. Each thread is
// held by a reference until it is woken. Declare it before the guard, so it runs after the unlock.
class DeferredWakes {
 public:
  DeferredWakes() = default;
  DeferredWakes(const DeferredWakes&) = delete;
  DeferredWakes& operator=(const DeferredWakes&) = delete;
  ~DeferredWakes() { Run(); }

  // Under the dispatcher lock. Beyond the list's room the thread is woken at once.
  void Add(ThreadRecord& r);
  // Without the lock: wakes every thread added and drops its reference.
  void Run() noexcept;

 private:
  static constexpr unsigned Room = 16;
  ThreadRecord* FThreads[Room];
  unsigned FCount = 0;
};

// An unnamed semaphore keeps its count in a fast cell (a named one in its shared state): a release
// that finds no waiter and no locked look, and a wait that finds a unit free, change it without the
// lock. A lock-free take needs the cell unpinned, a lock-free release needs it unpinned and without
// waiters; so a pinned look under the lock sees a count that only it changes.
class SemaphoreObject final : public SyncObject {
 public:
  SemaphoreObject(win::LONG initial, win::LONG maximum);
  ~SemaphoreObject() override;
  bool IsSignalled(ThreadRecord& self, const WaitEntry* entry) override;
  bool Acquire(ThreadRecord& self, WaitEntry* entry) override;
  void OnLink(WaitEntry& e) override;
  // Passes the wake on when units are left as a waiter goes (under the dispatcher lock).
  void OnUnlink(WaitEntry& e) override;
  void Pin() override;
  void Unpin() override;
  FastCell* Cell() noexcept override { return Named() ? nullptr : FCell; }

  // Under the dispatcher lock (and the shared lock when named). Adds count units unless that
  // would pass the maximum (false, nothing changed), stores the count before it in previous, and
  // has the waiters the new units can satisfy woken through wakes.
  bool ReleaseLocked(win::LONG count, win::LONG& previous, DeferredWakes& wakes);
  bool Named() const noexcept { return FState != &FLocal; }

  // For an unnamed semaphore FLocal.Count is unused after construction: the cell holds the count.
  SemaphoreState FLocal;
  SemaphoreState* FState = &FLocal;
  FastCell* FCell;

 protected:
  void AttachState(void* state, bool fresh) override { FState = Attach(FLocal, state, fresh); }

 private:
  win::LONG Count() const noexcept;
  // Wakes the waiters that count released units can satisfy.
  void WakeForRelease(win::LONG count, DeferredWakes& wakes);

  int FPins = 0;   // under the dispatcher lock
  int FLinks = 0;  // linked entries, under the dispatcher lock
};

class TimerObject final : public SyncObject {
 public:
  explicit TimerObject(bool manual) noexcept;
  ~TimerObject() override;
  bool IsSignalled(ThreadRecord& self, const WaitEntry* entry) override;
  bool Acquire(ThreadRecord& self, WaitEntry* entry) override;

  // Under the dispatcher lock (and the shared lock for a named timer):
  void Arm(std::int64_t dueNs, win::LONG periodMs, win::PTIMERAPCROUTINE routine, win::LPVOID arg,
           ThreadRecord& setter, DispatcherGuard& g);
  void Disarm(DispatcherGuard& g);
  // Called by the timer thread when the due time has come.
  void Expire(std::int64_t nowNs, DispatcherGuard& g);

  TimerState FLocal;
  TimerState* FState = &FLocal;

 protected:
  void AttachState(void* state, bool fresh) override { FState = Attach(FLocal, state, fresh); }

 public:
  // This process's arming: due time on CLOCK_MONOTONIC, period, routine and the thread that set it.
  bool FArmed = false;
  std::int64_t FDueNs = 0;
  win::LONG FPeriodMs = 0;
  std::uint32_t FArmSeq = 0;
  win::PTIMERAPCROUTINE FRoutine = nullptr;
  win::LPVOID FArg = nullptr;
  ThreadRecord* FSetter = nullptr;
  bool FApcQueued = false;
};

// The lock-free paths of an unnamed event nobody waits for; false when the call must take the
// locked path (bad handle, named event, another kind, waiters present, or a wait that would block).
bool TryFastEventChange(win::HANDLE h, int op) noexcept;  // op: 0 set, 1 reset, 2 pulse
bool TryFastEventWait(win::HANDLE h, win::DWORD ms, win::DWORD& result) noexcept;

// The lock-free paths of an unnamed semaphore; false when the call must take the locked path (bad
// handle, named semaphore, another kind, a locked look on, waiters to wake, or a wait that would
// block). A wait takes a free unit even while others wait: a woken waiter looks again and sleeps on.
// A release that is decided sets error to ERROR_SUCCESS (previous: the count before it) or to
// ERROR_TOO_MANY_POSTS (nothing changed); count must be positive.
// With spin, a wait that finds no unit watches the cell briefly before it gives up.
bool TryFastSemaphoreWait(win::HANDLE h, win::DWORD ms, bool spin, win::DWORD& result) noexcept;
bool TryFastSemaphoreRelease(win::HANDLE h, win::LONG count, win::LONG& previous, win::DWORD& error) noexcept;
// A linked waiter's look at the cell of a semaphore it holds a reference to: takes a unit (Taken),
// finds none (Empty: the waiter's entry makes the next release wake someone), or must look under
// the lock (Locked: pinned, or not a semaphore's cell).
enum class FastTake { Taken, Empty, Locked };
FastTake TryFastSemaphoreTake(FastCell& c) noexcept;

// Wakes the timer thread after an arming changed the earliest due time.
void KickTimerThread();

// The common path of the Create* calls: validates the name, makes an unnamed object or opens or
// creates the named one, and returns a new handle (nullptr with last error). `make` makes a fresh
// object whose state holds the creation arguments; `onFresh`, when given, runs under the lock on an
// object this call created (a mutex takes its initial ownership). Last error: ERROR_ALREADY_EXISTS
// when a named object was opened, otherwise 0.
using OnFreshFn = void (*)(SyncObject& o, ThreadRecord& self);
using MakeFn = SyncObject* (*)(const void* context);
win::HANDLE CreateSyncHandleImpl(ObjectKind kind, win::LPCSTR name, MakeFn make, const void* context,
                            OnFreshFn onFresh);
template <class F>
win::HANDLE CreateSyncHandle(ObjectKind kind, win::LPCSTR name, const F& make, OnFreshFn onFresh = nullptr) {
  return CreateSyncHandleImpl(
      kind, name, [](const void* c) -> SyncObject* { return (*static_cast<const F*>(c))(); }, &make,
      onFresh);
}

// The common path of the Open* calls: a new handle to the named object of that kind.
win::HANDLE OpenSyncHandle(ObjectKind kind, win::LPCSTR name);

}  // namespace qx::internal
