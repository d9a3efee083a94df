// Thread pools: lending host threads out, running their work and routing its exceptions.
#include "Threads/QxThreadsInternal.h"

using namespace qx::win;

namespace qx {

namespace {

// The callee-failure APC, queued to the thread that handed failing work over. It acts only while
// that thread waits for results; anywhere else it would raise out of an unrelated wait.
void CalleeErrorAPC(ULONG_PTR) {
  if (qx::internal::t_WaitingFor) throw EQxThreadCalleeError();
  qx::internal::t_IgnoredAPC = true;
}

}  // namespace

TQxCustomThreadPool::TQxCustomThreadPool(TComponent* Owner) : TComponent(Owner) {
  FLock = New<TCriticalSection>();
  FThreads = New<TObjectList>(true);
  if (Owner) Owner->FreeNotification(this);
}

TQxCustomThreadPool::~TQxCustomThreadPool() {
  Shutdown();
  FreeAndNil(FLock);
}

void TQxCustomThreadPool::BeforeDestruction() {
  // The host threads call back into this pool: end them while the whole object still stands.
  Shutdown();
  TComponent::BeforeDestruction();
}

void TQxCustomThreadPool::SetFanout(TQxFanout Value) {
  if (Value < 1) Value = 1;
  if (Value > 20) Value = 20;
  FFanout.store(Value, std::memory_order_release);
}

int TQxCustomThreadPool::ThreadCount() {
  std::scoped_lock lock(*FLock);
  return FThreads ? FThreads->Count() : 0;
}

bool TQxCustomThreadPool::Acquire(TQxHostThread*& HostThread) {
  HostThread = nullptr;
  if (!CouldExecute()) return false;
  std::scoped_lock lock(*FLock);
  if (!FThreads) return false;
  auto at = [this](int i) { return static_cast<TQxHostThread*>(FThreads->Items(i)); };
  for (int i = 0; i < FThreads->Count();) {
    if (at(i)->State().Contains(tsError))
      FThreads->Delete(i);
    else
      ++i;
  }
  const int fanout = GetFanout();
  for (int i = 0; i < FThreads->Count() && FThreads->Count() > fanout;) {
    if (at(i)->Get()) {
      at(i)->Release();
      FThreads->Delete(i);
    } else {
      ++i;
    }
  }
  for (int i = 0; i < FThreads->Count(); ++i) {
    if (at(i)->Get()) {
      HostThread = at(i);
      return true;
    }
  }
  if (FThreads->Count() >= fanout) return false;
  auto* t = New<TQxHostThread>(IQxThreadGuestPtr(static_cast<IQxThreadGuest*>(this)));
  FThreads->Add(t);
  // A new thread is constructed idle, waiting for work, so nobody else can hold it yet.
  if (!t->Get()) return false;
  HostThread = t;
  return true;
}

void TQxCustomThreadPool::Shutdown() {
  if (!FLock) return;
  std::scoped_lock lock(*FLock);
  if (!FThreads) return;
  TObjectList* threads = FThreads;
  FThreads = nullptr;
  threads->Free();
}

void TQxCustomThreadPool::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent && AComponent == Owner()) Shutdown();
}

void TQxCustomThreadPool::HandleException(Exception& E, const TQxThreadExceptionEvent& Handler) {
  bool handled = false;
  try {
    if (Assigned(Handler))
      Handler(Handler.Object(), E, handled);
    else if (Assigned(FOnException))
      FOnException(Owner(), E, handled);
  } catch (...) {
  }
  if (!handled) NotifyException(std::current_exception());
}

bool TQxCustomThreadPool::Prolog() {
  if (!Assigned(FOnProlog)) return true;
  try {
    FOnProlog(Owner());
    return true;
  } catch (Exception& e) {
    HandleException(e, TQxThreadExceptionEvent());
    return false;
  }
}

void TQxCustomThreadPool::Epilog() {
  if (!Assigned(FOnEpilog)) return;
  try {
    FOnEpilog(Owner());
  } catch (Exception& e) {
    HandleException(e, TQxThreadExceptionEvent());
  }
}

void TQxCustomThreadPool::Execute(const IQxParamsPtr& Params) {
  IQxExecuteProxyPtr proxy = InterfaceCast<IQxExecuteProxy>(Params);
  const TQxThreadExecuteEvent onExecute = proxy->GetOnExecute();
  if (!Assigned(onExecute)) return;
  FExecuting.fetch_add(1, std::memory_order_acq_rel);
  struct TCount {
    std::atomic<std::int32_t>& N;
    ~TCount() { N.fetch_sub(1, std::memory_order_acq_rel); }
  };
  // A failure reaches a thread waiting for the results (it would otherwise wait out its time-out)
  // before the exception goes to the handlers.
  auto tellCaller = [&] {
    if (qx::HostThread()->HasResultParams()) proxy->GetCallerThread()->QueueAPC(&CalleeErrorAPC, ULONG_PTR(0));
  };
  try {
    {
      TCount count{FExecuting};
      try {
        onExecute(proxy->GetHostThread(), Params);
        proxy->GetAfterExecute()(proxy->GetCallerThread());
      } catch (const EQxThreadTerminated&) {
        throw;
      } catch (...) {
        tellCaller();
        throw;
      }
    }
  } catch (const EQxThreadTerminated&) {
    throw;
  } catch (Exception& e) {
    HandleException(e, proxy->GetOnException());
  } catch (...) {
    // Not an Exception: no handler can take it; it is shown on the main thread as it is.
    NotifyException(std::current_exception());
  }
}

}  // namespace qx
