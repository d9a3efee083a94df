// The wait engine behind every wait and sleep of the layer.
//
// A wait makes passes. Each pass reads the thread's wake word first, then looks at everything the
// wait is for: queued APCs (alertable waits; they win over signalled objects), the private sleep
// wake (SleepEx), the objects under the dispatcher lock (and the shared lock when some are named),
// and new message input. If nothing is ready it sleeps on the wake word, plus the shared words of
// named objects, with futex_waitv; any change bumps a word it sleeps on, so a change after the read
// of the word ends the sleep at once. The first pass links an entry into each object's waiter list
// so signallers know whom to wake; entries stay linked until the wait ends, which is what makes a
// pulse see the waiters that are present.
//
// A wait for any takes the lowest signalled index; a wait for all takes every object in one pass
// under the lock, when all are signalled, and nothing otherwise. Signalling wakes the waiters of an
// object (a semaphore's release only as many as it released units) and the first to look again
// takes it: no ordering among waiters is promised (the original promises none either).
//
// Unnamed events and semaphores have a lock-free path (Events.cpp, Semaphores.cpp): a wait for one
// such object that is signalled, or that times out at once, is a single compare-and-swap and never
// gets here; so is a wait for one such object and input when the object is signalled. Every locked
// pass pins the objects it looks at (KernelObject.h) from its first look to the end of its linking,
// so a lock-free change can neither change an object in the middle of a pass nor slip in between
// the look and the link, where it would find nobody to wake. The first look shares its lock with
// the resolving of the handles, and a satisfied pass unlinks under its own lock.
//
// A named mutex owned by a thread of another process is checked for a dead owner on every pass,
// and such a wait sleeps in slices of OwnerCheckSliceMs, since a killed process bumps no word.
// A foreign pump (SetForeignPump) runs after every wake and at least every pump interval.
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

#include <sched.h>

#include <algorithm>
#include <utility>

using namespace qx::win;

namespace qx::internal {

namespace {

constexpr std::int64_t OwnerCheckSliceMs = 50;
constexpr std::int64_t NsPerMs = 1000000;

struct WaitSpec {
  DWORD Count = 0;
  const HANDLE* Handles = nullptr;
  bool WaitAll = false;
  DWORD TimeoutMs = 0;
  bool Alertable = false;
  bool Messages = false;
  DWORD WakeMask = 0;
  DWORD MsgFlags = 0;
  bool Sleep = false;
};

// The objects and entries of one wait; unlinks and releases everything when the wait ends, also by
// an exception from an APC routine or the pump.
struct WaitSet {
  ThreadRecord& Self;
  DWORD Count = 0;
  bool AnyNamed = false;
  KernelObject* Objects[MAXIMUM_WAIT_OBJECTS];
  WaitEntry Entries[MAXIMUM_WAIT_OBJECTS];

  explicit WaitSet(ThreadRecord& self) : Self(self) {}
  ~WaitSet() { Finish(); }

  void Finish() {
    if (Count == 0) return;
    DispatcherGuard g(AnyNamed);
    FinishLocked(g);
  }
  // The same under a guard the caller holds (with the shared lock when AnyNamed): unlinks, gives
  // the locks up and then drops the references, which must not go under the lock.
  void FinishLocked(DispatcherGuard& g) {
    for (DWORD i = 0; i < Count; ++i)
      if (Entries[i].Linked) Objects[i]->Unlink(Entries[i]);
    g.Unlock();
    const DWORD n = std::exchange(Count, 0);
    for (DWORD i = 0; i < n; ++i) Objects[i]->Release();
  }
};

void PinAll(KernelObject* const* objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i) objects[i]->Pin();
}

void UnpinAll(KernelObject* const* objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i) objects[i]->Unpin();
}

// A wait for one object that can go without the lock: an unnamed event or semaphore, when it need
// not block and no APC is due (a pending APC wins over a signalled object in an alertable wait).
// With input in the wait as well, only a signalled object answers: it ranks before input, while a
// time-out must first look at the input.
bool TryFastSingleWait(HANDLE h, DWORD ms, bool alertable, bool messages, DWORD& result) {
  if (alertable) {
    ThreadRecord* self = CurrentThreadRecordIfAny();
    if (self != nullptr && self->FApcCount.load(std::memory_order_acquire) != 0) return false;
  }
  const DWORD fastMs = messages ? INFINITE : ms;
  return TryFastEventWait(h, fastMs, result) || TryFastSemaphoreWait(h, fastMs, ms != 0, result);
}

// One look at the objects, under the lock, with the objects pinned. entries is nullptr for the first look, before anything
// is linked. Returns the wait's result, or WAIT_TIMEOUT when it is not satisfied.
DWORD TrySatisfy(ThreadRecord& self, KernelObject* const* objects, WaitEntry* entries, DWORD count,
                 bool waitAll) {
  auto entry = [entries](DWORD i) { return entries != nullptr ? &entries[i] : nullptr; };
  if (!waitAll) {
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->IsSignalled(self, entry(i)))
        return (objects[i]->Acquire(self, entry(i)) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
    return WAIT_TIMEOUT;
  }
  for (DWORD i = 0; i < count; ++i)
    if (!objects[i]->IsSignalled(self, entry(i))) return WAIT_TIMEOUT;
  bool abandoned = false;
  for (DWORD i = 0; i < count; ++i) abandoned |= objects[i]->Acquire(self, entry(i));
  return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

DWORD RunWait(const WaitSpec& request) {
  const DWORD limit = request.Messages ? MAXIMUM_WAIT_OBJECTS - 1 : MAXIMUM_WAIT_OBJECTS;
  if (request.Count > limit || (request.Count == 0 && !request.Messages && !request.Sleep) ||
      (request.Count != 0 && request.Handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  ThreadRecord& self = CurrentThreadRecord();

  WaitSet s(self);
  // Set when the first look linked the entries: nothing that happened after that look has bumped
  // the wake word while it still reads lookedSeen, which was read before the look.
  bool looked = false;
  std::uint32_t lookedSeen = 0;
  {
    const std::uint32_t seen = self.FWake.load(std::memory_order_acquire);
    DispatcherGuard g;
    for (DWORD i = 0; i < request.Count; ++i) {
      KernelObject* o = ResolveHandle(request.Handles[i], &self);
      if (o == nullptr) return WAIT_FAILED;  // s.Count objects referenced so far are released
      o->AddRef();
      s.Objects[i] = o;
      s.Entries[i].Thread = &self;
      s.Entries[i].Object = o;
      s.Entries[i].WaitAll = request.WaitAll;
      s.AnyNamed |= o->IsNamed();
      s.Count = i + 1;
    }
    if (request.WaitAll)
      for (DWORD i = 0; i < s.Count; ++i)
        for (DWORD j = i + 1; j < s.Count; ++j)
          if (s.Objects[i] == s.Objects[j]) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
          }

    // First look, under the same lock: one pass without linking anything, which is all a wait on
    // a signalled object or a zero-timeout test needs. A wait for any object or input may take it
    // too, since a signalled object ranks before input; a wait for all objects and input may not.
    if (s.Count != 0 && !(request.Messages && request.WaitAll) &&
        !(request.Alertable && self.FApcCount.load(std::memory_order_acquire) != 0)) {
      if (s.AnyNamed) g.LockShared();
      PinAll(s.Objects, s.Count);
      const DWORD r = TrySatisfy(self, s.Objects, nullptr, s.Count, request.WaitAll);
      // Input is looked at by the full wait, even when it may not block.
      if (r != WAIT_TIMEOUT || (request.TimeoutMs == 0 && !request.Messages)) {
        UnpinAll(s.Objects, s.Count);
        s.FinishLocked(g);
        return r;
      }
      // The wait goes on: link now, so that its first pass need not take the lock again when
      // nothing has changed. (Waits on named objects also sleep on shared words, which only a
      // pass reads.)
      if (!s.AnyNamed) {
        for (DWORD i = 0; i < s.Count; ++i) s.Objects[i]->Link(s.Entries[i]);
        looked = true;
        lookedSeen = seen;
      }
      UnpinAll(s.Objects, s.Count);
    }
  }

  const std::int64_t start = MonotonicNowNs();
  const std::int64_t deadline =
      request.TimeoutMs == INFINITE ? NoDeadline : start + static_cast<std::int64_t>(request.TimeoutMs) * NsPerMs;
  std::int64_t nextPump = self.FPump != nullptr ? start + std::max<DWORD>(self.FPumpIntervalMs, 1) * NsPerMs
                                                 : NoDeadline;
  MessageQueue* queue = request.Messages ? &ThreadQueue(self) : nullptr;
  const bool needInput = request.Messages && request.WaitAll;
  bool linked = looked;
  // One unnamed semaphore: once linked, a pass may look at its cell without the lock (below).
  FastCell* const cell = s.Count == 1 && !needInput ? s.Objects[0]->Cell() : nullptr;

  FutexWaitItem items[MAXIMUM_WAIT_OBJECTS + 1];
  for (;;) {
    const std::uint32_t seen = self.FWake.load(std::memory_order_acquire);
    if (request.Alertable && self.FApcCount.load(std::memory_order_acquire) != 0) {
      s.Finish();
      if (RunPendingApcs(self)) return WAIT_IO_COMPLETION;
    }
    if (request.Sleep && self.FSleepWake.exchange(false, std::memory_order_acq_rel)) return 0;

    const bool hasInput = queue != nullptr && QueueHasNewInput(*queue, request.WakeMask, request.MsgFlags);
    unsigned nItems = 0;
    items[nItems++] = FutexWaitItem{&self.FWake, seen, false};
    bool sliced = false;
    const bool unchanged = std::exchange(looked, false) && seen == lookedSeen && !hasInput;
    FastTake take = FastTake::Locked;
    if (!unchanged && linked && cell != nullptr) take = TryFastSemaphoreTake(*cell);
    if (take == FastTake::Taken) {
      s.Finish();
      return WAIT_OBJECT_0;
    }
    if (s.Count != 0 && !unchanged && take == FastTake::Locked) {
      DispatcherGuard g(s.AnyNamed);
      PinAll(s.Objects, s.Count);
      const DWORD r = needInput && !hasInput
                          ? WAIT_TIMEOUT
                          : TrySatisfy(self, s.Objects, s.Entries, s.Count, request.WaitAll);
      if (r != WAIT_TIMEOUT) {
        UnpinAll(s.Objects, s.Count);
        s.FinishLocked(g);
        return r;
      }
      for (DWORD i = 0; i < s.Count; ++i) {
        if (!linked) s.Objects[i]->Link(s.Entries[i]);
        if (std::atomic<std::uint32_t>* w = s.Objects[i]->SharedWord()) {
          items[nItems++] = FutexWaitItem{w, w->load(std::memory_order_acquire), true};
          sliced |= s.Objects[i]->OwnedElsewhere();
        }
      }
      UnpinAll(s.Objects, s.Count);  // the links keep events pinned and semaphores' releases locked
      linked = true;
    }
    if (hasInput && (!request.WaitAll || s.Count == 0)) {
      s.Finish();
      return WAIT_OBJECT_0 + request.Count;
    }

    std::int64_t now = MonotonicNowNs();
    if (deadline != NoDeadline && now >= deadline) {
      s.Finish();
      return request.Sleep ? 0 : WAIT_TIMEOUT;
    }
    std::int64_t until = deadline;
    if (nextPump != NoDeadline && (until == NoDeadline || nextPump < until)) until = nextPump;
    if (sliced) {
      const std::int64_t slice = now + OwnerCheckSliceMs * NsPerMs;
      if (until == NoDeadline || slice < until) until = slice;
    }
    SleepOnWakeWord(self, items, nItems, until);
    if (self.FPump != nullptr) {
      self.FPump(self.FPumpContext);
      nextPump = MonotonicNowNs() + std::max<DWORD>(self.FPumpIntervalMs, 1) * NsPerMs;
    }
  }
}

}  // namespace

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForSingleObjectEx(h, ms, FALSE); }

DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
  if (DWORD r; TryFastSingleWait(h, ms, alertable != FALSE, false, r)) return r;
  WaitSpec request;
  request.Count = 1;
  request.Handles = &h;
  request.TimeoutMs = ms;
  request.Alertable = alertable != FALSE;
  return RunWait(request);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, ms, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                               BOOL alertable) {
  if (DWORD r; count == 1 && handles != nullptr && TryFastSingleWait(handles[0], ms, alertable != FALSE, false, r))
    return r;
  WaitSpec request;
  request.Count = count;
  request.Handles = handles;
  request.WaitAll = waitAll != FALSE;
  request.TimeoutMs = ms;
  request.Alertable = alertable != FALSE;
  return RunWait(request);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask,
                                  DWORD flags) {
  if ((flags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (DWORD r; count == 1 && handles != nullptr && (flags & MWMO_WAITALL) == 0 &&
               TryFastSingleWait(handles[0], ms, (flags & MWMO_ALERTABLE) != 0, true, r))
    return r;
  WaitSpec request;
  request.Count = count;
  request.Handles = handles;
  request.WaitAll = (flags & MWMO_WAITALL) != 0;
  request.TimeoutMs = ms;
  request.Alertable = (flags & MWMO_ALERTABLE) != 0;
  request.Messages = true;
  request.WakeMask = wakeMask;
  request.MsgFlags = flags;
  return RunWait(request);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, ms, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
  if (ms == 0 && !alertable) {
    sched_yield();
    return 0;
  }
  WaitSpec request;
  request.TimeoutMs = ms;
  request.Alertable = alertable != FALSE;
  request.Sleep = true;
  return RunWait(request);
}

void Sleep(DWORD ms) { SleepEx(ms, FALSE); }

}  // namespace qx::win
