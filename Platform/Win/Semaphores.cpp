// Semaphores: a count under the lock. A release of an unnamed semaphore wakes only as many waiters
// for any one object as it released units (and every waiter for all objects, which needs them
// all): waking the others would only send them back to sleep. A woken waiter may still leave
// without a unit (its time-out, an APC, another of its objects came first, or a thread that was
// not waiting took the unit); every waiter that goes while units are left wakes the next one, so
// as long as units are free and waits are linked, one of those waits is awake to take them. A
// named semaphore wakes everyone, since waiters of other processes sleep on its shared word.
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

using namespace qx::win;

namespace qx::internal {

SemaphoreObject::SemaphoreObject(LONG initial, LONG maximum) noexcept
    : SyncObject(ObjectKind::Semaphore), FLocal{initial, maximum} {}

bool SemaphoreObject::IsSignalled(ThreadRecord&, const WaitEntry*) { return FState->Count > 0; }

bool SemaphoreObject::Acquire(ThreadRecord&, WaitEntry*) {
  --FState->Count;
  return false;
}

void SemaphoreObject::WakeForRelease(LONG count) {
  if (IsNamed()) {
    NotifyChanged();
    return;
  }
  for (WaitEntry* e = Waiters(); e != nullptr; e = e->Next) {
    if (e->WaitAll) {
      WakeThread(*e->Thread);
    } else if (count > 0) {
      WakeThread(*e->Thread);
      --count;
    }
  }
}

void SemaphoreObject::OnUnlink(WaitEntry& e) {
  if (IsNamed() || FState->Count <= 0) return;
  for (WaitEntry* o = Waiters(); o != nullptr; o = o->Next)
    if (o != &e && !o->WaitAll) {
      WakeThread(*o->Thread);
      return;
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
  DispatcherGuard g;
  auto* sem = ResolveAs<SemaphoreObject>(semaphore, nullptr, ObjectKind::Semaphore);
  if (sem == nullptr) return FALSE;
  if (releaseCount <= 0) {
    g.Unlock();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (sem->IsNamed()) g.LockShared();
  SemaphoreState& s = *sem->FState;
  if (releaseCount > s.Maximum - s.Count) {
    g.Unlock();
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  const LONG previous = s.Count;
  s.Count += releaseCount;
  sem->WakeForRelease(releaseCount);
  g.Unlock();
  if (previousCount != nullptr) *previousCount = previous;
  return TRUE;
}

}  // namespace qx::win
