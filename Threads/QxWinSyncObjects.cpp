// The event, mutex and semaphore components: how each makes its object, its operations, and what
// it publishes.
#include "Threads/QxWinSync.h"

#include <algorithm>

using namespace qx::win;

namespace qx {

namespace {

LPCSTR NameArg(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Event

HANDLE TQxCustomEvent::CreateSyncObject() {
  HANDLE h = CreateEvent(nullptr, FEventType == etManual, FInitialState == ssSignaled, NameArg(FGlobalName));
  OSCheck(h != nullptr);
  return h;
}

void TQxCustomEvent::SetEvent() { OSCheck(::SetEvent(GetHandle()) != FALSE); }

void TQxCustomEvent::ResetEvent() {
  if (HANDLE h = ExistingHandle()) OSCheck(::ResetEvent(h) != FALSE);
}

void TQxCustomEvent::PulseEvent() { OSCheck(::PulseEvent(GetHandle()) != FALSE); }

void TQxCustomEvent::SetEventType(TQxEventType Value) {
  if (Value == FEventType) return;
  CheckNoHandle();
  FEventType = Value;
}

QX_PUBLISHED(TQxEvent) {
  P.Str("GlobalName", &TQxEvent::GlobalName, &TQxEvent::SetGlobalName);
  P.Enum("InitialState", &TQxEvent::InitialState, &TQxEvent::SetInitialState);
  P.Enum("EventType", &TQxEvent::EventType, &TQxEvent::SetEventType);
  P.Event("OnAfterWait", &TQxEvent::FOnAfterWait);
  P.Event("OnBeforeWait", &TQxEvent::FOnBeforeWait);
}

// ---------------------------------------------------------------------------------------------
// Mutex

HANDLE TQxMutex::CreateSyncObject() {
  HANDLE h = CreateMutex(nullptr, FALSE, NameArg(FGlobalName));
  OSCheck(h != nullptr);
  return h;
}

bool TQxMutex::Acquire(DWORD Timeout) { return Wait(Timeout) != nullptr; }

void TQxMutex::Release() { OSCheck(ReleaseMutex(GetHandle()) != FALSE); }

void TQxMutex::WaitUndone(bool) { Release(); }

QX_PUBLISHED(TQxMutex) {
  P.Str("GlobalName", &TQxMutex::GlobalName, &TQxMutex::SetGlobalName);
  P.Event("OnAfterWait", &TQxMutex::FOnAfterWait);
  P.Event("OnBeforeWait", &TQxMutex::FOnBeforeWait);
}

// ---------------------------------------------------------------------------------------------
// Semaphore

TQxCustomSemaphore::TQxCustomSemaphore(TComponent* Owner) : TQxWinSync(Owner) {}

HANDLE TQxCustomSemaphore::CreateSyncObject() {
  FCount.store(FInitialCount, std::memory_order_relaxed);
  HANDLE h = CreateSemaphore(nullptr, static_cast<LONG>(FInitialCount), static_cast<LONG>(FMaxCount),
                             NameArg(FGlobalName));
  OSCheck(h != nullptr);
  return h;
}

bool TQxCustomSemaphore::Acquire(DWORD Timeout) { return Wait(Timeout) != nullptr; }

void TQxCustomSemaphore::Release(DWORD Count) {
  LONG previous = 0;
  OSCheck(ReleaseSemaphore(GetHandle(), static_cast<LONG>(Count), &previous) != FALSE);
  FCount.store(static_cast<DWORD>(previous) + Count, std::memory_order_relaxed);
}

// While a stream is read, the counts are stored as read and reconciled in Loaded: the stream sets
// InitialCount before MaxCount and leaves out counts of 1, so applying the rules one property at a
// time would read InitialCount 2 of MaxCount 5 back as 1 and then 5.
void TQxCustomSemaphore::SetInitialCount(DWORD Value) {
  if (Value == FInitialCount) return;
  CheckNoHandle();
  FInitialCount = ComponentState().Contains(csLoading) ? Value : std::min(Value, FMaxCount);
  FCount.store(FInitialCount, std::memory_order_relaxed);
}

void TQxCustomSemaphore::SetMaxCount(DWORD Value) {
  if (Value == FMaxCount) return;
  CheckNoHandle();
  if (Value == 0) throw EQxWinSyncInvalidSemaphoreCount();
  const bool loading = ComponentState().Contains(csLoading);
  if (!loading && FInitialCount == FMaxCount) FInitialCount = Value;
  FMaxCount = Value;
  if (!loading) FInitialCount = std::min(FInitialCount, FMaxCount);
}

void TQxCustomSemaphore::Loaded() {
  if (FInitialCount > FMaxCount && !HandleAllocated()) {
    FInitialCount = FMaxCount;
    FCount.store(FInitialCount, std::memory_order_relaxed);
  }
  TQxWinSync::Loaded();
}

// Slots taken through other handles of a named semaphore are not in the record, so it may
// already read 0: it stays there rather than wrapping round.
void TQxCustomSemaphore::ThreadReleased() {
  DWORD c = FCount.load(std::memory_order_relaxed);
  while (c > 0 && !FCount.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
  }
}

void TQxCustomSemaphore::WaitUndone(bool) { TQxCustomSemaphore::Release(1); }

QX_PUBLISHED(TQxSemaphore) {
  P.Str("GlobalName", &TQxSemaphore::GlobalName, &TQxSemaphore::SetGlobalName);
  P.Int("Count", &TQxSemaphore::Count);
  P.Int("InitialCount", &TQxSemaphore::InitialCount, &TQxSemaphore::SetInitialCount)
      .Default(1)
      .Stored([](TObject* o) { return static_cast<TQxSemaphore*>(o)->InitialCount() != 1; });
  P.Int("MaxCount", &TQxSemaphore::MaxCount, &TQxSemaphore::SetMaxCount)
      .Default(1)
      .Stored([](TObject* o) { return static_cast<TQxSemaphore*>(o)->MaxCount() != 1; });
  P.Event("OnAfterWait", &TQxSemaphore::FOnAfterWait);
  P.Event("OnBeforeWait", &TQxSemaphore::FOnBeforeWait);
}

}  // namespace qx
