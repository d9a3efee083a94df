// The gate and the resource pools.
//
// A pool's resource moves between three places: available (FAvailable), pending (taken by a
// successful wait, in FInUse and FPending, the lock still held by the waiting thread) and handed
// out (FInUse only). Every path that fails half-way puts the resource and the slot back where they
// were, so a misuse or a raising handler never loses a slot or an object, nor leaves the lock held.
#include "Threads/QxExtSync.h"

#include <algorithm>
#include <mutex>

using namespace qx::win;

namespace qx {

// ---------------------------------------------------------------------------------------------
// Gate

TQxGate::TQxGate(TComponent* Owner) : TQxCustomEvent(Owner) {
  FAutoClose = true;
  SeteventType();
}

void TQxGate::Open() {
  if (FAutoClose)
    PulseEvent();
  else
    SetEvent();
}

void TQxGate::Close() { ResetEvent(); }

void TQxGate::SeteventType() { SetEventType(FAutoClose && FSingleFile ? etAuto : etManual); }

void TQxGate::SetAutoClose(bool Value) {
  if (Value == FAutoClose) return;
  FAutoClose = Value;
  SeteventType();
  if (FAutoClose)
    Close();
  else
    FSingleFile = false;
}

void TQxGate::SetSingleFile(bool Value) {
  if (Value == FSingleFile) return;
  FSingleFile = Value;
  if (Value) FAutoClose = true;
  SeteventType();
}

QX_PUBLISHED(TQxGate) {
  P.Bool("AutoClose", &TQxGate::AutoClose, &TQxGate::SetAutoClose)
      .Default(true)
      .Stored([](TObject* o) { return !static_cast<TQxGate*>(o)->AutoClose(); });
  P.Bool("SingleFile", &TQxGate::SingleFile, &TQxGate::SetSingleFile);
}

// ---------------------------------------------------------------------------------------------
// Resource pools

EQxResourceAlreadyRetrieved::EQxResourceAlreadyRetrieved() : Exception("Resource has already been retrieved") {}

TQxCustomResourcePool::TQxCustomResourcePool(TComponent* Owner)
    : TQxCustomSemaphore(Owner),
      FInUse(New<TObjectList>(false)),
      FLock(New<TCriticalSection>()),
      FAvailable(New<TObjectList>(false)) {
  SetPoolSize(1);
}

TQxCustomResourcePool::~TQxCustomResourcePool() {
  for (TObjectList* list : {FAvailable, FInUse}) {
    while (list->Count() > 0) {
      TObject* r = list->First();
      list->Delete(0);
      try {
        DoDestroy(r);
      } catch (...) {
        // A destructor cannot raise; the remaining objects still go to OnDestroy.
      }
    }
  }
  FreeAndNil(FAvailable);
  FreeAndNil(FInUse);
  FreeAndNil(FLock);
}

void TQxCustomResourcePool::Add(std::span<TObject* const> Resources) {
  std::lock_guard guard(*FLock);
  CheckNoHandle();
  // All or nothing: an object held twice would be handed to two threads at once.
  for (std::size_t i = 0; i < Resources.size(); ++i) {
    TObject* r = Resources[i];
    if (!r) throw EArgumentException("Add: Resource is nil");
    if (FAvailable->IndexOf(r) >= 0 || FInUse->IndexOf(r) >= 0 ||
        std::find(Resources.begin(), Resources.begin() + static_cast<std::ptrdiff_t>(i), r) !=
            Resources.begin() + static_cast<std::ptrdiff_t>(i))
      throw EArgumentException("Add: Resource is already in the pool");
  }
  for (TObject* r : Resources) FAvailable->Add(r);
  SetPoolSize(std::max(PoolSize(), FAvailable->Count() + FInUse->Count()));
}

void TQxCustomResourcePool::SetPoolSize(TQxResourceCount Value) {
  if (Value < 1) throw EQxWinSyncInvalidSemaphoreCount();
  SetMaxCount(static_cast<DWORD>(Value));
  SetInitialCount(static_cast<DWORD>(Value));  // every slot starts free, read from a stream too
}

int TQxCustomResourcePool::AvailableCount() {
  std::lock_guard guard(*FLock);
  return FAvailable->Count();
}

int TQxCustomResourcePool::InUseCount() {
  std::lock_guard guard(*FLock);
  return FInUse->Count();
}

void TQxCustomResourcePool::ThreadReleased() {
  TQxCustomSemaphore::ThreadReleased();
  FLock->Enter();
  // A wait of this thread whose resource was never collected: that one goes back to the pool
  // (with its slot and its level of the lock) before this wait takes another.
  if (FPending) WaitUndone(true);
  TObject* taken = nullptr;
  TObject* resource = nullptr;
  bool slotGiven = false;
  try {
    if (FAvailable->Count() > 0) {
      taken = FAvailable->First();
      FAvailable->Delete(0);
    }
    resource = taken;
    if (Assigned(FOnAcquire)) FOnAcquire(this, resource);
    if (!resource) {
      if (taken) FAvailable->Insert(0, taken);
      taken = nullptr;
      slotGiven = true;
      TQxCustomSemaphore::Release(1);
      throw EQxResourceNotDefined("Resource is not defined");
    }
    FInUse->Add(resource);
    FPending = resource;
    FPendingOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  } catch (...) {
    // OnAcquire raised, or no resource: the taken object and the slot go back.
    if (taken && FAvailable->IndexOf(taken) < 0 && FInUse->IndexOf(taken) < 0) FAvailable->Insert(0, taken);
    if (!slotGiven) {
      try {
        TQxCustomSemaphore::Release(1);
      } catch (...) {
      }
    }
    FLock->Leave();
    throw;
  }
}

void TQxCustomResourcePool::WaitUndone(bool HookRan) {
  if (HookRan && FPending) {
    // This thread holds the lock since its hook ran.
    TObject* r = std::exchange(FPending, nullptr);
    FPendingOwner.store(std::thread::id(), std::memory_order_relaxed);
    FInUse->Remove(r);
    FAvailable->Insert(0, r);
    try {
      TQxCustomSemaphore::Release(1);
    } catch (...) {
      FLock->Leave();
      throw;
    }
    FLock->Leave();
  } else if (!HookRan) {
    TQxCustomSemaphore::Release(1);
  }
}

TObject* TQxCustomResourcePool::GetResource() {
  FLock->Enter();
  TObject* r = FPending;
  if (!r) {
    FLock->Leave();
    throw EQxResourceAlreadyRetrieved();
  }
  FPending = nullptr;
  FPendingOwner.store(std::thread::id(), std::memory_order_relaxed);
  FLock->Leave();
  FLock->Leave();  // the level the success hook kept
  return r;
}

TObject* TQxCustomResourcePool::Acquire(DWORD Timeout) {
  // The owner reads as this thread only while this thread's wait keeps the lock with a pending
  // resource (OnAfterWait may have collected it already): the same as GetResource, one lock
  // level fewer.
  if (TQxCustomSemaphore::Acquire(Timeout) &&
      FPendingOwner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    TObject* r = std::exchange(FPending, nullptr);
    FPendingOwner.store(std::thread::id(), std::memory_order_relaxed);
    FLock->Leave();  // the level the success hook kept
    return r;
  }
  return GetResource();
}

// The slot is given back after the lock is left: a thread woken by it takes the lock at once in
// its success hook, and would otherwise go straight back to sleep on it.
void TQxCustomResourcePool::Release(TObject* Resource) {
  {
    FLock->Enter();
    std::unique_lock guard(*FLock, std::adopt_lock);
    const int i = Resource && Resource != FPending ? FInUse->IndexOf(Resource) : -1;
    if (i < 0) throw EQxResourceNotDefined("Release: Resource is not acquired");
    try {
      ReleaseLocked(i);
    } catch (...) {
      guard.unlock();
      TQxCustomSemaphore::Release(1);
      throw;
    }
  }
  TQxCustomSemaphore::Release(1);
}

// Takes the handed-out object at Index back into the pool (as OnRelease decides); the caller gives
// the slot back, also when OnRelease raises.
void TQxCustomResourcePool::ReleaseLocked(int Index) {
  TObject* r = FInUse->Items(Index);
  FInUse->Delete(Index);
  if (Assigned(FOnRelease)) FOnRelease(this, r);
  if (r) FAvailable->Add(r);
}

void TQxCustomResourcePool::Remove(TObject* Resource) {
  std::lock_guard guard(*FLock);
  if (const int i = Resource && Resource != FPending ? FInUse->IndexOf(Resource) : -1; i >= 0) {
    try {
      ReleaseLocked(i);
    } catch (...) {
      TQxCustomSemaphore::Release(1);
      throw;
    }
    TQxCustomSemaphore::Release(1);
  } else if (!Resource || FAvailable->IndexOf(Resource) < 0)
    throw EQxResourceNotDefined("Remove: Resource is not defined");
  const int j = FAvailable->IndexOf(Resource);
  if (j >= 0) {
    FAvailable->Delete(j);
    DoDestroy(Resource);
  }
}

void TQxCustomResourcePool::DoDestroy(TObject* Resource) {
  TObject* r = Resource;  // what the handler makes of it is ignored
  if (Assigned(FOnDestroy)) FOnDestroy(this, r);
}

QX_PUBLISHED(TQxResource) { PublishPool(P); }

QX_PUBLISHED(TQxResourcePool) {
  PublishPool(P);
  P.Int("PoolSize", &TQxResourcePool::GetPoolSize, &TQxResourcePool::SetPoolSize, QX_TYPE_INFO(TQxResourceCount))
      .Default(1)
      .Stored([](TObject* o) { return static_cast<TQxResourcePool*>(o)->PoolSize() != 1; });
}

// ---------------------------------------------------------------------------------------------
// Unit

namespace internal {
void InitializeQxExtSync() {
  RegisterClasses({TQxGate::StaticClass(), TQxResource::StaticClass(), TQxResourcePool::StaticClass()});
}

void FinalizeQxExtSync() {}
}  // namespace internal

}  // namespace qx
