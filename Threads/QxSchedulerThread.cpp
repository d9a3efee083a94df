// The process's scheduler: its loop, the list registry and the singleton's life.
//
// The singleton is made by the first list constructed outside a designer and ended by the unit's
// shut-down. After that it is gone for good: SchedulerThread answers nullptr, so a list made or
// destroyed later (on a form that outlives the unit) neither registers nor touches the old one.
#include "Threads/QxScheduler.h"

#include "Platform/WinApi.h"
#include "Utils/QxDebugLog.h"

#include <mutex>

using namespace qx::win;

namespace qx {

namespace {

// Guards making and ending the singleton, and a list's leaving against the ending.
constinit std::mutex g_SchedulerLock;
constinit std::atomic<TSchedulerThread*> g_SchedulerThread{nullptr};
constinit bool g_SchedulerEnded = false;

}  // namespace

TSchedulerThread* SchedulerThread() {
  // Fast path without the lock: an OnTrigger handler may make a list while a pass holds the
  // lists' lock and another thread waits in RemoveList under g_SchedulerLock.
  if (TSchedulerThread* s = g_SchedulerThread.load(std::memory_order_acquire)) return s;
  std::scoped_lock lock(g_SchedulerLock);
  if (g_SchedulerEnded) return nullptr;
  if (!g_SchedulerThread.load(std::memory_order_relaxed))
    g_SchedulerThread.store(New<TSchedulerThread>(), std::memory_order_release);
  return g_SchedulerThread.load(std::memory_order_relaxed);
}

void TQxScheduledActionList::Unregister() noexcept {
  if (!FRegistered) return;
  FRegistered = false;
  std::scoped_lock lock(g_SchedulerLock);
  if (TSchedulerThread* s = g_SchedulerThread.load(std::memory_order_acquire)) s->RemoveList(this);
}

// ---------------------------------------------------------------------------------------------

TSchedulerThread::TSchedulerThread() {
  FLists = New<TThreadList>();
  FAction = New<TQxThreadedAction>(nullptr);
  FAction->SetOnExecute(Bind(this, &TSchedulerThread::Run));
  if (!FAction->Execute()) {
    FreeAndNil(FAction);
    FreeAndNil(FLists);
    throw EQxScheduler("The scheduler could not start its thread");
  }
}

TSchedulerThread::~TSchedulerThread() {
  // The action's pool ends its host thread, whose loop returns at its next check; the pool waits
  // for that before the lists go.
  FreeAndNil(FAction);
  FreeAndNil(FLists);
}

void TSchedulerThread::AddList(TQxScheduledActionList* List) { FLists->Add(List); }

void TSchedulerThread::RemoveList(TQxScheduledActionList* List) { FLists->Remove(List); }

void TSchedulerThread::Run(TObject*, const IQxParamsPtr&) {
  TQxHostThread* self = HostThread();
  FThread.store(self, std::memory_order_release);
  while (!self->Terminated()) {
    {
      TList* lists = FLists->LockList();
      struct TUnlock {
        TThreadList* L;
        ~TUnlock() { L->UnlockList(); }
      } unlock{FLists};
      const TDateTime now = Now();
      for (int i = 0; i < lists->Count(); ++i) {
        try {
          static_cast<TQxScheduledActionList*>(lists->Items(i))->CheckTriggers(now, self);
        } catch (const EQxThreadTerminated&) {
          throw;
        } catch (...) {
          // Not of the Exception family, so no list handler knows it; one list must not end the
          // scheduling of all the others.
          NotifyException(std::current_exception());
        }
      }
    }
    SleepEx(static_cast<DWORD>(FInterval), FALSE);
  }
}

// ---------------------------------------------------------------------------------------------
// Unit start-up and shut-down

namespace internal {
namespace {
constinit bool g_Initialized = false;
}

void InitializeQxScheduler() {
  if (g_Initialized) return;
  g_Initialized = true;
  if (QxLog) QxLog->Add("initialization: QxScheduler");
  RegisterClasses({TQxScheduleScheme::StaticClass(), TQxScheduledAction::StaticClass(),
                   TQxScheduledActionList::StaticClass()});
}

void FinalizeQxScheduler() {
  if (!g_Initialized) return;
  g_Initialized = false;
  if (QxLog) QxLog->Add("finalization: QxScheduler");
  TSchedulerThread* scheduler;
  {
    std::scoped_lock lock(g_SchedulerLock);
    g_SchedulerEnded = true;
    scheduler = g_SchedulerThread.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (scheduler) scheduler->Free();
  UnRegisterClasses({TQxScheduleScheme::StaticClass(), TQxScheduledAction::StaticClass(),
                     TQxScheduledActionList::StaticClass()});
}
}  // namespace internal

}  // namespace qx
