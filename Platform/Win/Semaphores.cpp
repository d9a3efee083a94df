// Semaphores: a count under the lock; a release wakes every waiter and as many as the count allows
// take a unit when they look again.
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
  sem->NotifyChanged();
  g.Unlock();
  if (previousCount != nullptr) *previousCount = previous;
  return TRUE;
}

}  // namespace qx::win
