// The handle table and the kernel-object base.
//
// A handle value is (generation << 32) | ((index + 1) << 2): never 0, never one of the negative
// pseudo-handles, and a slot's generation changes each time the slot is freed, so a stale copy of a
// closed handle, or a value that never was a handle, finds no object. The original hands out small
// multiples of four that are reused at once; reuse here is delayed by the generation instead.
#include "Platform/Win/KernelObject.h"
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/ThreadState.h"

#include <cstdint>
#include <vector>

namespace qx::internal {

namespace {

constinit FutexLock g_DispatcherLock;

struct HandleSlot {
  std::uint32_t Generation = 1;
  std::uint32_t NextFree = 0;  // index + 1 of the next free slot, 0 = end
  KernelObject* Object = nullptr;
};

struct HandleTable {
  std::vector<HandleSlot> Slots;
  std::uint32_t FirstFree = 0;  // index + 1
  std::size_t Count = 0;
};

// Never destroyed: threads may still close handles while the process runs its exit handlers.
HandleTable& Table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

bool Decode(HANDLE h, std::uint32_t& index, std::uint32_t& generation) {
  const auto v = reinterpret_cast<std::uintptr_t>(h);
  const auto low = static_cast<std::uint32_t>(v);
  generation = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32);
  if (generation == 0 || (low & 3) != 0 || low == 0) return false;
  index = (low >> 2) - 1;
  return true;
}

}  // namespace

FutexLock& DispatcherLock() { return g_DispatcherLock; }

KernelObject::~KernelObject() = default;

void KernelObject::Release() noexcept {
  if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool KernelObject::TryAddRef() noexcept {
  int n = FRefs.load(std::memory_order_relaxed);
  while (n > 0)
    if (FRefs.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
  return false;
}

void KernelObject::Link(WaitEntry& e) {
  e.Prev = nullptr;
  e.Next = FWaiters;
  if (FWaiters != nullptr) FWaiters->Prev = &e;
  FWaiters = &e;
  e.Linked = true;
  OnLink(e);
}

void KernelObject::Unlink(WaitEntry& e) {
  if (!e.Linked) return;
  OnUnlink(e);
  if (e.Prev != nullptr) e.Prev->Next = e.Next; else FWaiters = e.Next;
  if (e.Next != nullptr) e.Next->Prev = e.Prev;
  e.Prev = e.Next = nullptr;
  e.Linked = false;
}

void KernelObject::NotifyChanged() {
  for (WaitEntry* e = FWaiters; e != nullptr; e = e->Next) WakeThread(*e->Thread);
  if (std::atomic<std::uint32_t>* w = SharedWord()) {
    w->fetch_add(1, std::memory_order_release);
    FutexWake(*w, 0x7fffffff, true);
  }
}

DispatcherGuard::DispatcherGuard(bool shared) {
  g_DispatcherLock.lock();
  if (shared) LockShared();
}

DispatcherGuard::~DispatcherGuard() { Unlock(); }

bool DispatcherGuard::LockShared() {
  if (!FShared) FShared = LockSharedSegment();
  return FShared;
}

void DispatcherGuard::Unlock() {
  if (FShared) {
    UnlockSharedSegment();
    FShared = false;
  }
  if (FLocked) {
    g_DispatcherLock.unlock();
    FLocked = false;
  }
  for (KernelObject* o : FDeferred) o->Release();
  FDeferred.clear();
}

HANDLE InsertHandle(KernelObject* o) {
  HandleTable& t = Table();
  std::uint32_t index;
  if (t.FirstFree != 0) {
    index = t.FirstFree - 1;
    t.FirstFree = t.Slots[index].NextFree;
  } else {
    index = static_cast<std::uint32_t>(t.Slots.size());
    t.Slots.emplace_back();
  }
  HandleSlot& s = t.Slots[index];
  s.Object = o;
  s.NextFree = 0;
  ++t.Count;
  const std::uint64_t v = (static_cast<std::uint64_t>(s.Generation) << 32) |
                          (static_cast<std::uint64_t>(index + 1) << 2);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

KernelObject* LookupHandle(HANDLE h) {
  std::uint32_t index, generation;
  if (!Decode(h, index, generation)) return nullptr;
  HandleTable& t = Table();
  if (index >= t.Slots.size()) return nullptr;
  const HandleSlot& s = t.Slots[index];
  return s.Generation == generation ? s.Object : nullptr;
}

KernelObject* RemoveHandle(HANDLE h) {
  std::uint32_t index, generation;
  if (!Decode(h, index, generation)) return nullptr;
  HandleTable& t = Table();
  if (index >= t.Slots.size()) return nullptr;
  HandleSlot& s = t.Slots[index];
  if (s.Generation != generation || s.Object == nullptr) return nullptr;
  KernelObject* o = s.Object;
  s.Object = nullptr;
  // Generation 0 never names a handle; skip it when the counter wraps.
  if (++s.Generation >= 0x7fffffffu) s.Generation = 1;
  s.NextFree = t.FirstFree;
  t.FirstFree = index + 1;
  --t.Count;
  return o;
}

std::size_t HandleCountLocked() { return Table().Count; }

KernelObject* ResolveHandle(HANDLE h, ThreadRecord* self) {
  if (h == CurrentThreadPseudoHandle && self != nullptr) return self;
  KernelObject* o = LookupHandle(h);
  if (o == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}

std::size_t OpenHandleCount() {
  DispatcherGuard g;
  return HandleCountLocked();
}

}  // namespace qx::internal

BOOL CloseHandle(HANDLE h) {
  using namespace qx::internal;
  if (h == CurrentThreadPseudoHandle || h == CurrentProcessPseudoHandle) return TRUE;
  DispatcherGuard g;
  KernelObject* o = RemoveHandle(h);
  if (o == nullptr) {
    g.Unlock();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  g.Defer(o);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD /*access*/, BOOL /*inherit*/, DWORD options) {
  using namespace qx::internal;
  ThreadRecord* self = source == CurrentThreadPseudoHandle ? &CurrentThreadRecord() : nullptr;
  DispatcherGuard g;
  KernelObject* o = nullptr;
  DWORD error = ERROR_SUCCESS;
  if (sourceProcess != CurrentProcessPseudoHandle || targetProcess != CurrentProcessPseudoHandle)
    error = ERROR_INVALID_HANDLE;
  else if (source == CurrentProcessPseudoHandle)
    error = ERROR_NOT_SUPPORTED;  // process objects are not modelled
  else if ((o = ResolveHandle(source, self)) == nullptr)
    error = ERROR_INVALID_HANDLE;
  else if (target == nullptr && (options & DUPLICATE_CLOSE_SOURCE) == 0)
    error = ERROR_INVALID_PARAMETER;
  HANDLE result = nullptr;
  if (error == ERROR_SUCCESS && target != nullptr) {
    o->AddRef();
    result = InsertHandle(o);
  }
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0 && source != CurrentThreadPseudoHandle)
    if (KernelObject* closed = RemoveHandle(source)) g.Defer(closed);
  g.Unlock();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (target != nullptr) *target = result;
  return TRUE;
}
