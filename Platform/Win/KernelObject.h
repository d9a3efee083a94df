// The kernel objects behind handles, the dispatcher lock that guards them, and the wait entries
// that tie a waiting thread to the objects it waits on. Internal to the OS layer.
//
// One lock, the dispatcher lock, guards the handle table and the state of every in-process object,
// the waiter lists, the APC queues and the exit state of threads. One lock makes a wait for all
// objects atomic without lock ordering, and the uncontended cost of a call is one compare-and-swap
// and one exchange. No routine of the application, no message-queue code and no object destructor
// ever runs under it: references are dropped after it is given up (DispatcherGuard::Defer).
//
// Named objects keep their state in the shared segment (SharedObjects.h) under the segment's own
// lock, which is always taken after the dispatcher lock.
//
// The exception is the uncontended path of unnamed events and semaphores: their state lives in a
// fast cell, one atomic word, which SetEvent, ResetEvent, PulseEvent, ReleaseSemaphore and a wait on
// that one object change with a compare-and-swap and no lock, after finding the cell through the
// handle table without the lock (PeekFastCell). Code under the dispatcher lock that looks at such an
// object first pins the cell (sets its Pinned bit): from then on every lock-free attempt fails and
// goes to the lock, so a locked look at several objects, a wait for all above all, still sees and
// takes them at one instant. A linked waiter keeps an event's cell pinned too, so a signal that must
// wake someone always goes through the lock; a semaphore's linked waiters set its Waiters bit
// instead, which sends releases to the lock but still lets a thread that finds a unit free take it
// lock-free. The uncontended cost of a signal, a release or a wait is then one compare-and-swap.
#pragma once

#include "Platform/Win/Futex.h"
#include "Platform/Win/Threads.h"
#include "Platform/Win/Types.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace qx::internal {

struct ThreadRecord;
class KernelObject;

enum class ObjectKind : std::uint8_t { Event = 1, Mutex, Semaphore, Timer, Thread };

FutexLock& DispatcherLock();

// One object's part in one wait: linked into the object's waiter list from the wait's first pass to
// its end, so that a change of the object wakes the waiting thread, which then looks again.
struct WaitEntry {
  ThreadRecord* Thread = nullptr;
  KernelObject* Object = nullptr;
  WaitEntry* Prev = nullptr;
  WaitEntry* Next = nullptr;
  bool WaitAll = false;
  bool Linked = false;
  // The object's pulse sequence when the entry was linked (events only).
  std::uint32_t PulseSeq = 0;
};

// A type-stable word for lock-free state changes. Cells come from a pool and are recycled, never
// freed; the high bits of the word count the cell's incarnations, so a compare-and-swap by a thread
// that raced with the cell's release fails. (The incarnation wraps after 2^28 reuses of one cell,
// far more than can pass between a reader's look at a handle and its compare-and-swap.)
struct FastCell {
  // Events: the signalled flag and the reset kind.
  static constexpr std::uint64_t Signalled = 1;
  static constexpr std::uint64_t Manual = 2;
  // Every kind: lock-free changes refused; the locked path owns the cell.
  static constexpr std::uint64_t Pinned = 4;
  // Semaphores: the kind bit, whether wait entries are linked, and the count above the flags.
  static constexpr std::uint64_t Counting = 8;
  static constexpr std::uint64_t Waiters = 16;
  static constexpr unsigned CountShift = 5;
  static constexpr std::uint64_t CountOne = std::uint64_t{1} << CountShift;
  static constexpr std::uint64_t StateMask = (std::uint64_t{1} << 36) - 1;
  static constexpr std::uint64_t IncarnationOne = std::uint64_t{1} << 36;

  std::atomic<std::uint64_t> Word{0};
  // Semaphores: the maximum count in the low bits, tagged with the incarnation it belongs to, so a
  // lock-free reader can tell whether it still reads its own semaphore's maximum.
  std::atomic<std::uint64_t> Limit{0};
  FastCell* NextFree = nullptr;  // under the pool's lock
};

// Takes a cell from the pool, its state bits set to `state`; any thread.
FastCell* AllocFastCell(std::uint64_t state);
// Gives a cell back (nullptr is ignored): it is pinned under a new incarnation first.
void FreeFastCell(FastCell* c) noexcept;
// PeekFastCell (HandleSlots.h) finds an object's cell from a handle without the lock.

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) noexcept : FKind(kind) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();

  ObjectKind Kind() const noexcept { return FKind; }

  // Reference counting; a new object holds one reference. Release must not be called under the
  // dispatcher lock (the last one deletes the object, whose destructor may take it).
  void AddRef() noexcept { FRefs.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;
  // Adds a reference unless the count already reached zero (the object is being destroyed).
  bool TryAddRef() noexcept;

  // The following run under the dispatcher lock, and under the shared segment's lock as well when
  // IsNamed().

  // Whether a wait by `self` through `entry` (nullptr outside a registered wait) is satisfied now.
  virtual bool IsSignalled(ThreadRecord& self, const WaitEntry* entry) = 0;
  // Applies the side effect of a satisfied wait. Returns true when the wait took an abandoned mutex.
  virtual bool Acquire(ThreadRecord& self, WaitEntry* entry) = 0;
  // Named objects: the shared word that changes with the object's state, for waiters to sleep on.
  virtual std::atomic<std::uint32_t>* SharedWord() noexcept { return nullptr; }
  // A mutex owned by a thread of another process: the wait sleeps in short slices so it notices an
  // owner that died.
  virtual bool OwnedElsewhere() { return false; }
  // Called when an entry is linked or unlinked (an event counts its waiters for pulses).
  virtual void OnLink(WaitEntry&) {}
  virtual void OnUnlink(WaitEntry&) {}
  // Keeps lock-free paths off the object's state until the matching Unpin; nests.
  virtual void Pin() {}
  virtual void Unpin() {}
  // The fast cell that handles to this object publish (InsertHandle), or nullptr. Fixed from the
  // object's first handle on.
  virtual FastCell* Cell() noexcept { return nullptr; }

  bool IsNamed() noexcept { return SharedWord() != nullptr; }
  void Link(WaitEntry& e);
  void Unlink(WaitEntry& e);
  // Wakes every thread waiting on the object (in this process and, for a named one, in all).
  void NotifyChanged();

 protected:
  // The entries linked by waits of this process (under the dispatcher lock).
  WaitEntry* Waiters() const noexcept { return FWaiters; }

 private:
  std::atomic<int> FRefs{1};
  ObjectKind FKind;
  WaitEntry* FWaiters = nullptr;
};

// Holds the dispatcher lock (and, when asked, the shared segment's lock) for a scope, and drops the
// references handed to Defer after giving the locks up.
class DispatcherGuard {
 public:
  explicit DispatcherGuard(bool shared = false);
  ~DispatcherGuard();
  DispatcherGuard(const DispatcherGuard&) = delete;
  DispatcherGuard& operator=(const DispatcherGuard&) = delete;

  // Takes the shared segment's lock too (if not held yet); only while the dispatcher lock is held.
  // False, with last error, when the segment cannot be mapped (only before any named object exists).
  bool LockShared();
  void Defer(KernelObject* o) { FDeferred.push_back(o); }
  // Gives the locks up early and drops the deferred references.
  void Unlock();

 private:
  bool FLocked = true;
  bool FShared = false;
  std::vector<KernelObject*> FDeferred;
};

// Handle table, under the dispatcher lock (PeekFastCell reads it without). Handle values carry a
// generation, so a closed or made-up value never names an object. Insert takes over the caller's
// reference; Remove hands it back.
win::HANDLE InsertHandle(KernelObject* o);
KernelObject* LookupHandle(win::HANDLE h);
KernelObject* RemoveHandle(win::HANDLE h);
std::size_t HandleCountLocked();

inline const win::HANDLE CurrentThreadPseudoHandle = reinterpret_cast<win::HANDLE>(static_cast<std::intptr_t>(-2));
inline const win::HANDLE CurrentProcessPseudoHandle = reinterpret_cast<win::HANDLE>(static_cast<std::intptr_t>(-1));

// Resolves a handle, with the thread pseudo-handle naming `self` (which the caller got before taking
// the lock; may be nullptr when the handle is not the pseudo-handle). Sets ERROR_INVALID_HANDLE and
// returns nullptr for a bad handle or one of another kind.
KernelObject* ResolveHandle(win::HANDLE h, ThreadRecord* self);
template <class T>
T* ResolveAs(win::HANDLE h, ThreadRecord* self, ObjectKind kind) {
  KernelObject* o = ResolveHandle(h, self);
  if (o != nullptr && o->Kind() != kind) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(o);
}

// The sequence compare used by pulses: whether a was issued before b (modulo 2^32).
inline bool SeqBefore(std::uint32_t a, std::uint32_t b) noexcept {
  return static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace qx::internal
