// Semaphores. An unnamed semaphore keeps its count in a fast cell (KernelObject.h): a wait that
// finds a unit free takes it with one compare-and-swap, and a release that finds nobody waiting and
// no locked look on adds its units with one, neither taking the dispatcher lock. A locked look (a
// wait for several objects, or a wait about to sleep) pins the cell, which sends every lock-free
// attempt to the lock, so the look sees and takes the count at one instant; a linked waiter sets
// the cell's Waiters bit, which sends releases to the lock, where they wake the waiters. A thread
// that finds a unit free takes it even while others wait: no order among waiters is promised, and a
// woken waiter that finds the unit gone looks again and sleeps on.
//
// A release under the lock wakes only as many waiters for any one object as it released units (and
// every waiter for all objects, which needs them all): waking the others would only send them back
// to sleep. A woken waiter may still leave without a unit (its time-out, an APC, another of its
// objects came first, or a thread that was not waiting took the unit); every waiter that goes while
// units are left wakes the next one, so as long as units are free and waits are linked, one of those
// waits is awake to take them. A named semaphore keeps its count in the shared segment, under the
// lock, and wakes everyone, since waiters of other processes sleep on its shared word.
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/HandleSlots.h"
#include "Platform/Win/ThreadState.h"

using namespace qx::win;

namespace qx::internal {

namespace {

constexpr std::uint64_t Incarnation(std::uint64_t w) noexcept { return w & ~FastCell::StateMask; }
constexpr LONG CellCount(std::uint64_t w) noexcept {
  return static_cast<LONG>((w & FastCell::StateMask) >> FastCell::CountShift);
}

// A wait that would block first watches the cell for a short while, since units are often held
// for less than a sleep and a wake cost: a unit given back meanwhile is taken without the lock,
// and no waiter is linked to make its release take the lock.
constexpr int SpinLimit = 100;

inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void DeferredWakes::Add(ThreadRecord& r) {
  if (FCount == Room) {
    WakeThread(r);
    return;
  }
  r.AddRef();
  FThreads[FCount++] = &r;
}

void DeferredWakes::Run() noexcept {
  for (unsigned i = 0; i < FCount; ++i) {
    WakeThread(*FThreads[i]);
    FThreads[i]->Release();
  }
  FCount = 0;
}

SemaphoreObject::SemaphoreObject(LONG initial, LONG maximum)
    : SyncObject(ObjectKind::Semaphore),
      FLocal{initial, maximum},
      FCell(AllocFastCell(FastCell::Counting | (static_cast<std::uint64_t>(initial) << FastCell::CountShift))) {
  // Published with the handle, after this store (InsertHandle).
  FCell->Limit.store(Incarnation(FCell->Word.load(std::memory_order_relaxed)) | static_cast<std::uint64_t>(maximum),
                     std::memory_order_relaxed);
}

SemaphoreObject::~SemaphoreObject() { FreeFastCell(FCell); }

LONG SemaphoreObject::Count() const noexcept {
  return Named() ? FState->Count : CellCount(FCell->Word.load(std::memory_order_acquire));
}

void SemaphoreObject::Pin() {
  if (FPins++ == 0 && !Named()) FCell->Word.fetch_or(FastCell::Pinned, std::memory_order_acq_rel);
}

void SemaphoreObject::Unpin() {
  if (--FPins == 0 && !Named()) FCell->Word.fetch_and(~FastCell::Pinned, std::memory_order_release);
}

bool SemaphoreObject::IsSignalled(ThreadRecord&, const WaitEntry*) { return Count() > 0; }

bool SemaphoreObject::Acquire(ThreadRecord&, WaitEntry*) {
  // Pinned (every locked look is): no other decrement and no increment can come meanwhile.
  if (Named())
    --FState->Count;
  else
    FCell->Word.fetch_sub(FastCell::CountOne, std::memory_order_acq_rel);
  return false;
}

void SemaphoreObject::OnLink(WaitEntry&) {
  if (FLinks++ == 0 && !Named()) FCell->Word.fetch_or(FastCell::Waiters, std::memory_order_acq_rel);
}

void SemaphoreObject::OnUnlink(WaitEntry& e) {
  if (!Named() && Count() > 0)
    for (WaitEntry* o = Waiters(); o != nullptr; o = o->Next)
      if (o != &e && !o->WaitAll) {
        WakeThread(*o->Thread);
        break;
      }
  if (--FLinks == 0 && !Named()) FCell->Word.fetch_and(~FastCell::Waiters, std::memory_order_release);
}

bool SemaphoreObject::ReleaseLocked(LONG count, LONG& previous, DeferredWakes& wakes) {
  if (Named()) {
    SemaphoreState& s = *FState;
    if (count > s.Maximum - s.Count) return false;
    previous = s.Count;
    s.Count += count;
    NotifyChanged();
    return true;
  }
  // Lock-free waits may still take units meanwhile (the cell need not be pinned), never add them.
  std::uint64_t w = FCell->Word.load(std::memory_order_acquire);
  do {
    if (count > FLocal.Maximum - CellCount(w)) return false;
  } while (!FCell->Word.compare_exchange_weak(w, w + static_cast<std::uint64_t>(count) * FastCell::CountOne,
                                              std::memory_order_acq_rel, std::memory_order_acquire));
  previous = CellCount(w);
  WakeForRelease(count, wakes);
  return true;
}

// Waiters for any object that are awake (looking, or on their way to sleep) go first: the wake
// reaches them without a system call, and they look again at once. A waiter whose state changes
// between the two rounds may be woken twice or by neither; neither loses a unit, since a waiter
// that is awake looks again (after this lock, so it sees the units) or passes the wake on.
void SemaphoreObject::WakeForRelease(LONG count, DeferredWakes& wakes) {
  auto asleep = [](const WaitEntry& e) { return e.Thread->FSleeping.Armed(); };
  for (WaitEntry* e = Waiters(); e != nullptr; e = e->Next)
    if (e->WaitAll) {
      wakes.Add(*e->Thread);
    } else if (count > 0 && !asleep(*e)) {
      wakes.Add(*e->Thread);
      --count;
    }
  for (WaitEntry* e = Waiters(); e != nullptr && count > 0; e = e->Next)
    if (!e->WaitAll && asleep(*e)) {
      wakes.Add(*e->Thread);
      --count;
    }
}

bool TryFastSemaphoreWait(HANDLE h, DWORD ms, bool spin, DWORD& result) noexcept {
  std::uint64_t w;
  FastCell* c = PeekFastCell(h, w);
  if (c == nullptr || (w & FastCell::Counting) == 0) return false;
  const std::uint64_t incarnation = Incarnation(w);
  int spins = spin ? SpinLimit : 0;
  for (;;) {
    if ((w & FastCell::Pinned) != 0 || Incarnation(w) != incarnation) return false;
    if (CellCount(w) == 0) {
      if (spins-- > 0) {
        Pause();
        w = c->Word.load(std::memory_order_acquire);
        continue;
      }
      if (ms != 0) return false;
      result = WAIT_TIMEOUT;
      return true;
    }
    if (c->Word.compare_exchange_weak(w, w - FastCell::CountOne, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      result = WAIT_OBJECT_0;
      return true;
    }
  }
}

FastTake TryFastSemaphoreTake(FastCell& c) noexcept {
  std::uint64_t w = c.Word.load(std::memory_order_acquire);
  for (;;) {
    if ((w & (FastCell::Counting | FastCell::Pinned)) != FastCell::Counting) return FastTake::Locked;
    if (CellCount(w) == 0) return FastTake::Empty;
    if (c.Word.compare_exchange_weak(w, w - FastCell::CountOne, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
      return FastTake::Taken;
  }
}

bool TryFastSemaphoreRelease(HANDLE h, LONG count, LONG& previous, DWORD& error) noexcept {
  std::uint64_t w;
  FastCell* c = PeekFastCell(h, w);
  if (c == nullptr || (w & FastCell::Counting) == 0) return false;
  const std::uint64_t incarnation = Incarnation(w);
  // The maximum read here is this semaphore's only when it carries the same incarnation.
  const std::uint64_t limit = c->Limit.load(std::memory_order_relaxed);
  if (Incarnation(limit) != incarnation) return false;
  const auto maximum = static_cast<LONG>(limit & FastCell::StateMask);
  for (;;) {
    // Waiters to wake, or a locked look that may be about to sleep on what it saw: the lock.
    if ((w & (FastCell::Pinned | FastCell::Waiters)) != 0 || Incarnation(w) != incarnation) return false;
    if (count > maximum - CellCount(w)) {
      error = ERROR_TOO_MANY_POSTS;
      return true;
    }
    if (c->Word.compare_exchange_weak(w, w + static_cast<std::uint64_t>(count) * FastCell::CountOne,
                                      std::memory_order_acq_rel, std::memory_order_acquire)) {
      previous = CellCount(w);
      error = ERROR_SUCCESS;
      return true;
    }
  }
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateSyncHandle(ObjectKind::Semaphore, name, [&]() -> SyncObject* {
    return new SemaphoreObject(initialCount, maximumCount);
  });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) { return OpenSyncHandle(ObjectKind::Semaphore, name); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  LONG previous = 0;
  DWORD error = ERROR_SUCCESS;
  if (releaseCount <= 0 || !TryFastSemaphoreRelease(semaphore, releaseCount, previous, error)) {
    DeferredWakes wakes;
    DispatcherGuard g;
    auto* sem = ResolveAs<SemaphoreObject>(semaphore, nullptr, ObjectKind::Semaphore);
    if (sem == nullptr) return FALSE;
    if (releaseCount <= 0) {
      error = ERROR_INVALID_PARAMETER;
    } else {
      if (sem->IsNamed()) g.LockShared();
      if (!sem->ReleaseLocked(releaseCount, previous, wakes)) error = ERROR_TOO_MANY_POSTS;
    }
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (previousCount != nullptr) *previousCount = previous;
  return TRUE;
}

}  // namespace qx::win
