// The handle table, the kernel-object base and the fast cells.
//
// A handle value is (generation << 32) | ((index + 1) << 2): never 0, never one of the negative
// pseudo-handles, and a slot's generation changes each time the slot is freed, so a stale copy of a
// closed handle, or a value that never was a handle, finds no object. The original hands out small
// multiples of four that are reused at once; reuse here is delayed by the generation instead.
//
// Slots live in fixed-size chunks that are never moved or freed, and every field of a slot is an
// atomic, so PeekFastCell can read a slot without the dispatcher lock while another thread inserts
// or removes handles. Insert and remove still run under the lock. A slot names the object's fast
// cell beside the object: the lock-free paths only ever touch cells, which are type-stable (kept in
// a pool, recycled, never freed) and carry an incarnation in their word, so a reader that raced
// with the last close of its object reads a cell that is still memory and fails its compare-and-swap
// instead of changing the cell's next owner. The generation is read again after the cell's word:
// if it is unchanged the handle was open, and the word belonged to its object, when it was read.
#include "Platform/Win/HandleSlots.h"
#include "Platform/Win/KernelObject.h"
#include "Platform/Win/SharedObjects.h"
#include "Platform/Win/ThreadState.h"

#include <cstdint>
#include <mutex>
#include <new>

using namespace qx::win;

namespace qx::internal {

namespace {

constinit FutexLock g_DispatcherLock;

// Under the dispatcher lock.
constinit std::uint32_t g_SlotCount = 0;
constinit std::uint32_t g_FirstFree = 0;  // index + 1
constinit std::size_t g_HandleCount = 0;

// The pool of fast cells, handed out in chunks that are never freed.
constexpr std::size_t CellChunk = 256;
constinit FutexLock g_CellLock;
constinit FastCell* g_FreeCells = nullptr;  // under g_CellLock

}  // namespace

constinit HandleSlot g_FirstSlots[FirstSlots] = {};
constinit std::atomic<HandleSlot*> g_SlotChunks[MaxChunks] = {};

FastCell* AllocFastCell(std::uint64_t state) {
  std::lock_guard<FutexLock> lock(g_CellLock);
  if (g_FreeCells == nullptr) {
    auto* chunk = new FastCell[CellChunk];
    for (std::size_t i = 0; i < CellChunk; ++i) chunk[i].NextFree = i + 1 < CellChunk ? &chunk[i + 1] : nullptr;
    g_FreeCells = chunk;
  }
  FastCell* c = g_FreeCells;
  g_FreeCells = c->NextFree;
  const std::uint64_t incarnation = c->Word.load(std::memory_order_relaxed) & ~FastCell::StateMask;
  c->Word.store(incarnation | (state & FastCell::StateMask), std::memory_order_release);
  return c;
}

void FreeFastCell(FastCell* c) noexcept {
  if (c == nullptr) return;
  // A new incarnation, pinned: a stale reader's compare-and-swap fails and it takes the slow path.
  const std::uint64_t w = c->Word.load(std::memory_order_relaxed);
  c->Word.store(((w & ~FastCell::StateMask) + FastCell::IncarnationOne) | FastCell::Pinned,
                std::memory_order_release);
  std::lock_guard<FutexLock> lock(g_CellLock);
  c->NextFree = g_FreeCells;
  g_FreeCells = c;
}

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
  std::uint32_t index;
  if (g_FirstFree != 0) {
    index = g_FirstFree - 1;
    g_FirstFree = SlotAt(index)->NextFree;
  } else {
    index = g_SlotCount;
    if (index >= MaxSlots) throw std::bad_alloc();
    if (index >= FirstSlots && ((index - FirstSlots) & (ChunkSize - 1)) == 0)
      g_SlotChunks[(index - FirstSlots) >> ChunkBits].store(new HandleSlot[ChunkSize],
                                                            std::memory_order_release);
    ++g_SlotCount;
  }
  HandleSlot& s = *SlotAt(index);
  // Slots start zeroed; generation 0 never names a handle, so a fresh slot starts at 1.
  if (s.Generation.load(std::memory_order_relaxed) == 0) s.Generation.store(1, std::memory_order_relaxed);
  s.NextFree = 0;
  s.Object.store(o, std::memory_order_relaxed);
  s.Cell.store(o->Cell(), std::memory_order_release);
  ++g_HandleCount;
  const std::uint64_t v = (static_cast<std::uint64_t>(s.Generation.load(std::memory_order_relaxed)) << 32) |
                          (static_cast<std::uint64_t>(index + 1) << 2);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(v));
}

KernelObject* LookupHandle(HANDLE h) {
  std::uint32_t index, generation;
  if (!DecodeHandle(h, index, generation)) return nullptr;
  const HandleSlot* s = SlotAt(index);
  if (s == nullptr || s->Generation.load(std::memory_order_relaxed) != generation) return nullptr;
  return s->Object.load(std::memory_order_relaxed);
}

KernelObject* RemoveHandle(HANDLE h) {
  std::uint32_t index, generation;
  if (!DecodeHandle(h, index, generation)) return nullptr;
  HandleSlot* s = SlotAt(index);
  if (s == nullptr || s->Generation.load(std::memory_order_relaxed) != generation) return nullptr;
  KernelObject* o = s->Object.load(std::memory_order_relaxed);
  if (o == nullptr) return nullptr;
  // The generation changes first: a lock-free reader that still sees the old one knows the handle
  // was open when it read the cell. Generation 0 never names a handle; skip it when it wraps.
  const std::uint32_t next = generation + 1 >= 0x7fffffffu ? 1 : generation + 1;
  s->Generation.store(next, std::memory_order_release);
  s->Cell.store(nullptr, std::memory_order_relaxed);
  s->Object.store(nullptr, std::memory_order_relaxed);
  s->NextFree = g_FirstFree;
  g_FirstFree = index + 1;
  --g_HandleCount;
  return o;
}

std::size_t HandleCountLocked() { return g_HandleCount; }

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

namespace qx::win {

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

}  // namespace qx::win
