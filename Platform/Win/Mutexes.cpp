// Mutexes. The owner is named by process id and kernel thread id, so the same state works in the
// shared segment. The owning thread's record keeps a reference to each mutex it owns, which its exit
// path abandons. A named mutex whose owner is in another process is abandoned by whichever waiter
// first finds that process gone (the wait engine looks on every pass and sleeps in short slices
// while such an owner exists); a process that dies is not noticed sooner than that.
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

#include <unistd.h>

#include <algorithm>

using namespace qx::win;

namespace qx::internal {

namespace {

std::int32_t OwnPid() {
  static const std::int32_t pid = static_cast<std::int32_t>(getpid());
  return pid;
}

}  // namespace

MutexObject::MutexObject() noexcept : SyncObject(ObjectKind::Mutex), FLocal{0, 0, 0, 0} {}

bool MutexObject::IsSignalled(ThreadRecord& self, const WaitEntry*) {
  MutexState& s = *FState;
  if (s.OwnerPid == 0) return true;
  if (s.OwnerPid == OwnPid()) return s.OwnerTid == self.FTid;
  if (IsNamed() && !ProcessAlive(s.OwnerPid)) {
    s = MutexState{0, 0, 0, 1};
    return true;
  }
  return false;
}

bool MutexObject::Acquire(ThreadRecord& self, WaitEntry*) {
  MutexState& s = *FState;
  if (s.OwnerPid != 0) {
    ++s.Count;
    return false;
  }
  const bool abandoned = s.Abandoned != 0;
  s = MutexState{OwnPid(), self.FTid, 1, 0};
  AddRef();
  self.FOwnedMutexes.push_back(this);
  return abandoned;
}

bool MutexObject::OwnedElsewhere() {
  return FState->OwnerPid != 0 && FState->OwnerPid != OwnPid();
}

void MutexObject::Abandon(ThreadRecord& r) {
  MutexState& s = *FState;
  if (s.OwnerPid != OwnPid() || s.OwnerTid != r.FTid) return;
  s = MutexState{0, 0, 0, 1};
  NotifyChanged();
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return CreateSyncHandle(
      ObjectKind::Mutex, name, []() -> SyncObject* { return new MutexObject; },
      initialOwner ? +[](SyncObject& o, ThreadRecord& self) { static_cast<MutexObject&>(o).Acquire(self, nullptr); }
                   : OnFreshFn{nullptr});
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenSyncHandle(ObjectKind::Mutex, name); }

BOOL ReleaseMutex(HANDLE mutex) {
  ThreadRecord& self = CurrentThreadRecord();
  DispatcherGuard g;
  auto* m = ResolveAs<MutexObject>(mutex, nullptr, ObjectKind::Mutex);
  if (m == nullptr) return FALSE;
  if (m->IsNamed()) g.LockShared();
  MutexState& s = *m->FState;
  if (s.OwnerPid != static_cast<std::int32_t>(getpid()) || s.OwnerTid != self.FTid) {
    g.Unlock();
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--s.Count == 0) {
    s.OwnerPid = 0;
    s.OwnerTid = 0;
    auto& owned = self.FOwnedMutexes;
    owned.erase(std::find(owned.begin(), owned.end(), m));
    g.Defer(m);
    m->NotifyChanged();
  }
  return TRUE;
}

}  // namespace qx::win
