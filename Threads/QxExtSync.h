// Higher-level synchronisation components on the OS objects of QxWinSync: a gate that threads
// wait at and another thread opens, and resource pools that hand objects of the application out
// to one thread at a time.
#pragma once

#include "Threads/QxWinSync.h"

#include "Platform/Lists.h"
#include "Platform/SyncObjs.h"

#include <atomic>
#include <initializer_list>
#include <span>
#include <thread>

namespace qx {

// ---------------------------------------------------------------------------------------------
// Gate

// A gate: threads wait at it (Wait, WaitAny, WaitAll) and another thread opens it. The two
// switches decide what opening means:
//   AutoClose  SingleFile  Open
//   true       false       every thread waiting at that moment passes; later arrivals wait
//   true       true        one waiting thread passes, if any; otherwise nothing happens
//   false      false       the gate stays open for every wait until Close
// SingleFile implies AutoClose. A new gate is closed. Open and Close may come from any thread;
// the switches are set by the owning thread, and a switch change that would change the kind of
// event raises EQxWinSyncHandleExists once the event exists (the switch values stay as written).
class TQxGate : public TQxCustomEvent {
  QX_CLASS(TQxGate, TQxCustomEvent)
  QX_PUBLISHES(TQxGate)  // AutoClose (default true, stored when false), SingleFile
 public:
  explicit TQxGate(TComponent* Owner);

  void Open();
  // Nothing while the event does not exist.
  void Close();

  bool AutoClose() const noexcept { return FAutoClose; }
  // Switching it on closes an open gate; switching it off clears SingleFile.
  void SetAutoClose(bool Value);
  bool SingleFile() const noexcept { return FSingleFile; }
  // Switching it on switches AutoClose on as well (without closing).
  void SetSingleFile(bool Value);

 protected:
  // The event type the switches call for: auto-reset exactly when both are on.
  void SeteventType();

  bool FAutoClose = true;
  bool FSingleFile = false;
};

// ---------------------------------------------------------------------------------------------
// Resource pools

// Sender is the pool; the handler may replace Resource or set it (nil: none).
QX_EVENT_TYPE(TQxResourceEvent, (TObject*, Sender), (TObject*&, Resource));

// 1 .. 2147483647.
using TQxResourceCount = std::int32_t;
QX_SUBRANGE_INFO(TQxResourceCount, 1, 2147483647)

// "Resource is not defined", "Release: Resource is not acquired", "Remove: Resource is not
// defined".
QX_EXCEPTION(EQxResourceNotDefined, Exception)
// "Resource has already been retrieved": GetResource without a pending resource.
class EQxResourceAlreadyRetrieved : public Exception {
  QX_CLASS(EQxResourceAlreadyRetrieved, Exception)
 public:
  using Exception::Exception;
  EQxResourceAlreadyRetrieved();
};
// Declared for applications; the library raises it nowhere.
QX_EXCEPTION(EQxResourceNotOwned, Exception)

// A semaphore whose PoolSize slots stand for objects of the application. Acquire waits for a
// slot and hands out the first available object (first returned, first handed out again);
// Release gives it back from any thread. Objects are added before the pool is first used; more
// slots than objects are filled on demand by OnAcquire. The pool never frees an object: they
// belong to the application, which frees them in OnDestroy (or after Remove).
//
// The handlers run on the acquiring or releasing thread under the pool's lock (OnAcquire,
// OnRelease; OnDestroy from Remove), or on the destroying thread without it.
//
// Waiting on the pool by other means than Acquire (its Wait, or as a member of another
// component's WaitAny / WaitAll) takes a resource in the wait's success hook, which keeps the
// pool's lock until the same thread collects it with GetResource.
class TQxCustomResourcePool : public TQxCustomSemaphore {
  QX_CLASS(TQxCustomResourcePool, TQxCustomSemaphore)
 public:
  explicit TQxCustomResourcePool(TComponent* Owner);
  // Passes every available, then every handed-out, object to OnDestroy. The pool must no longer
  // be in use.
  ~TQxCustomResourcePool() override;

  // Appends objects to the available ones and raises PoolSize to the number held. Only before
  // the pool's semaphore exists (EQxWinSyncHandleExists after the first wait).
  void Add(TObject* Resource) { Add({Resource}); }
  void Add(std::initializer_list<TObject*> Resources) { Add(std::span<TObject* const>(Resources.begin(), Resources.size())); }
  void Add(std::span<TObject* const> Resources);
  // Takes an object out of the pool (releasing it first when handed out) and passes it to
  // OnDestroy. EQxResourceNotDefined "Remove: Resource is not defined" for an object the pool
  // does not hold. PoolSize stays.
  void Remove(TObject* Resource);
  // Waits up to Timeout ms for a slot and answers its object. Raises EQxThreadTimeout on a
  // timeout, EQxResourceNotDefined "Resource is not defined" when a slot has no object and
  // OnAcquire supplies none (the slot is free again), EQxResourceAlreadyRetrieved when the wait
  // ended without a slot (WM_QUIT, an APC handler that said stop). Nothing is held after a raise.
  TObject* Acquire(win::DWORD Timeout = win::INFINITE);
  template <class Rep, class Period>
  TObject* Acquire(std::chrono::duration<Rep, Period> Timeout) { return Acquire(TimeoutMs(Timeout)); }
  // Collects the object the calling thread's last successful wait took, and gives back the lock
  // the wait kept. EQxResourceAlreadyRetrieved "Resource has already been retrieved" when this
  // thread has none pending.
  TObject* GetResource();
  // Gives a handed-out object back (OnRelease may replace it or keep it out) and frees its slot,
  // even when OnRelease raises. EQxResourceNotDefined "Release: Resource is not acquired" for an
  // object not handed out (no slot changes).
  void Release(TObject* Resource);
  // The pool's lock (re-entrant).
  void Lock() { FLock->Enter(); }
  void Unlock() { FLock->Leave(); }

  TQxResourceCount PoolSize() const noexcept { return static_cast<TQxResourceCount>(MaxCount()); }
  TQxResourceCount GetPoolSize() const noexcept { return PoolSize(); }
  // Frozen while the semaphore exists; all slots start free.
  void SetPoolSize(TQxResourceCount Value);

  // Objects ready to be handed out, and handed out (or pending), for inspection under Lock.
  int AvailableCount();
  int InUseCount();

  // See the class comment for the threads they run on.
  const TQxResourceEvent& OnAcquire() const noexcept { return FOnAcquire; }
  void SetOnAcquire(const TQxResourceEvent& Value) { FOnAcquire = Value; }
  const TQxResourceEvent& OnDestroy() const noexcept { return FOnDestroy; }
  void SetOnDestroy(const TQxResourceEvent& Value) { FOnDestroy = Value; }
  const TQxResourceEvent& OnRelease() const noexcept { return FOnRelease; }
  void SetOnRelease(const TQxResourceEvent& Value) { FOnRelease = Value; }

 protected:
  TQxResourceEvent FOnAcquire;
  TQxResourceEvent FOnDestroy;
  TQxResourceEvent FOnRelease;

  void ThreadReleased() override;
  void WaitUndone(bool HookRan) override;
  void DoDestroy(TObject* Resource);

  // The published face shared by both pools.
  template <class C>
  static void PublishPool(TPropertyBuilder<C>& P);

  TObjectList* FInUse = nullptr;
  TCriticalSection* FLock = nullptr;
  TObjectList* FAvailable = nullptr;
  // Taken by the last successful wait and not yet collected; only the thread holding FLock
  // (through that wait) has one.
  TObject* FPending = nullptr;
  // The thread whose wait took FPending, while it is pending: Acquire reads it without the lock to
  // learn that its own wait's level of the lock is still held, and collects without re-entering.
  std::atomic<std::thread::id> FPendingOwner{};

 private:
  void ReleaseLocked(int Index);
};

// A pool of the objects added to it (PoolSize is not published: 1, or the number added).
class TQxResource : public TQxCustomResourcePool {
  QX_CLASS(TQxResource, TQxCustomResourcePool)
  QX_PUBLISHES(TQxResource)  // OnAcquire, OnAfterWait, OnBeforeWait, OnDestroy, OnRelease
 public:
  using TQxCustomResourcePool::TQxCustomResourcePool;
};

// A pool with PoolSize published.
class TQxResourcePool : public TQxCustomResourcePool {
  QX_CLASS(TQxResourcePool, TQxCustomResourcePool)
  QX_PUBLISHES(TQxResourcePool)  // as TQxResource, then PoolSize (default 1, stored when not 1)
 public:
  using TQxCustomResourcePool::TQxCustomResourcePool;
};

template <class C>
void TQxCustomResourcePool::PublishPool(TPropertyBuilder<C>& P) {
  P.Event("OnAcquire", &C::FOnAcquire);
  P.Event("OnAfterWait", &C::FOnAfterWait);
  P.Event("OnBeforeWait", &C::FOnBeforeWait);
  P.Event("OnDestroy", &C::FOnDestroy);
  P.Event("OnRelease", &C::FOnRelease);
}

namespace internal {
// Start-up and shut-down of the unit, run by the library's load constructor and unload destructor.
void InitializeQxExtSync();
void FinalizeQxExtSync();
}  // namespace internal

}  // namespace qx
