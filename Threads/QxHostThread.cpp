// Host threads: the reservation locks, the worker body, hand-over, the current-thread registry
// with adoption, the APC channel and Wait.
#include "Threads/QxThreadsInternal.h"
#include "Utils/QxDebugLog.h"

using namespace qx::win;

namespace qx {

EQxThreadBusy::EQxThreadBusy() : EQxThread("Execute: Thread busy") {}
EQxThreadUnhandledAPC::EQxThreadUnhandledAPC() : EQxThread("Previous APC not handled") {}
EQxThreadCalleeError::EQxThreadCalleeError() : EQxThread("Execution of ThreadedAction Failed") {}

namespace {

// The calling thread's host thread: set by a worker's body while it runs and by adoption.
thread_local TQxHostThread* t_HostThread = nullptr;

// The safety net of an idle worker's sleep.
constexpr DWORD IdleSleepMs = 1000;

// The termination APC. One queued before the worker's body has started runs at the thread's
// start, where nothing could catch it: the body then takes it up as soon as it starts.
void TerminateAPCProc(ULONG_PTR Param) {
  auto* self = reinterpret_cast<TQxHostThread*>(Param);
  if (t_HostThread != self) {
    self->FTerminateRequested.store(true, std::memory_order_release);
    return;
  }
  self->TerminateAPC();
}

void Log(const char* Line) {
  if (QxLog) QxLog->Add(Line);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reservation locks

TQxThreadLock2000::TQxThreadLock2000() { InitializeCriticalSection(&FSection); }
TQxThreadLock2000::~TQxThreadLock2000() { DeleteCriticalSection(&FSection); }
void TQxThreadLock2000::Enter() { EnterCriticalSection(&FSection); }
void TQxThreadLock2000::Leave() { LeaveCriticalSection(&FSection); }
bool TQxThreadLock2000::TryEnter() { return TryEnterCriticalSection(&FSection) != 0; }

TQxThreadLock98::TQxThreadLock98() : FMutex(CreateMutex(nullptr, FALSE, nullptr)) {
  if (!FMutex) RaiseLastOSError();
}
TQxThreadLock98::~TQxThreadLock98() { CloseHandle(FMutex); }
// Not INFINITE: the original waits $7FFFFFFF ms, which is as good as for ever.
void TQxThreadLock98::Enter() { WaitForSingleObject(FMutex, 0x7FFFFFFF); }
void TQxThreadLock98::Leave() { ReleaseMutex(FMutex); }
bool TQxThreadLock98::TryEnter() {
  const DWORD r = WaitForSingleObject(FMutex, 0);
  if (r == WAIT_FAILED) RaiseLastOSError();
  return r == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------
// The worker's OS thread

TQxThread::TQxThread(TQxHostThread* HostThread) : TThread(true), FHostThread(HostThread) {}

TQxThread::~TQxThread() { SetLastError(0); }

void TQxThread::Execute() { FHostThread->Execute(); }

void TQxThread::TerminatedSet() { qx::internal::WakeSleepEx(Handle()); }

// ---------------------------------------------------------------------------------------------
// Host threads

TQxThreadLock* TQxHostThread::MakeLock() {
  if (Win32Platform == VER_PLATFORM_WIN32_NT) return New<TQxThreadLock2000>();
  return New<TQxThreadLock98>();
}

TQxHostThread::TQxHostThread(const IQxThreadGuestPtr& Guest) : FGuest(Guest) {
  FThread = New<TQxThread>(this);
  try {
    FLock = MakeLock();
  } catch (...) {
    FreeAndNil(FThread);
    throw;
  }
  g_HostThreadCount.fetch_add(1, std::memory_order_acq_rel);
  FThread->Start();
  // The body holds FLock from its start until it first polls for work. Were that instant left
  // to the caller, a reservation taken before the body ran and given back unused (a vetoed
  // start) would leave the idle thread unreservable for a moment, and a pool at its fanout would
  // answer that it has no thread. Nobody else knows this thread yet, so the body cannot block.
  while (!FStarted.load(std::memory_order_acquire) && !FThread->Finished()) SwitchToThread();
}

TQxHostThread::TQxHostThread() {
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &FHandle, 0,
                       FALSE, DUPLICATE_SAME_ACCESS))
    RaiseLastOSError();
  FThreadID = GetCurrentThreadId();
  try {
    FLock = MakeLock();
  } catch (...) {
    CloseHandle(FHandle);
    throw;
  }
  g_HostThreadCount.fetch_add(1, std::memory_order_acq_rel);
  t_HostThread = this;
}

TQxHostThread::~TQxHostThread() {
  if (FThread) {
    ShutDown();
    // The body reads FThread until it has ended: clear it only once the thread is gone.
    FThread->Free();
    FThread = nullptr;
  } else {
    CloseHandle(FHandle);
  }
  g_HostThreadCount.fetch_sub(1, std::memory_order_acq_rel);
  FreeAndNil(FLock);
}

void TQxHostThread::Execute() {
  Lock();
  t_HostThread = this;
  std::exception_ptr failure;
  try {
    if (FTerminateRequested.load(std::memory_order_acquire)) TerminateAPC();
    while (!GetTerminated()) {
      Unlock();
      FStarted.store(true, std::memory_order_release);
      // The poll's sleep is ended by everything it waits for: a hand-over and Terminate wake it
      // (WakeSleepEx), an APC runs inside it. The bound is only a safety net.
      while (!GetTerminated() && !Has(tsPrimed)) SleepEx(IdleSleepMs, TRUE);
      Lock();
      if (!Has(tsPrimed)) continue;
      if (!FPrologDone) {
        FPrologDone = FGuest->Prolog();
        if (!FPrologDone) FState.store(std::uint8_t(1u << tsError), std::memory_order_release);
      }
      if (!Has(tsPrimed)) continue;
      Exclude(tsPrimed);
      Include(tsExecute);
      struct TDone {
        TQxHostThread* Self;
        ~TDone() {
          Self->FExecuteParams = nullptr;
          IQxResultParamsPtr results;
          {
            std::scoped_lock lock(*g_ResultLock);
            results = std::move(Self->FResultParams);
            Self->FResultParams = nullptr;
          }
          Self->Exclude(tsExecute);
        }
      } done{this};
      IQxParamsPtr params = FExecuteParams;
      FGuest->Execute(params);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // However the loop ended: a body that was not told to end has failed, and the guest's epilog
  // runs once.
  try {
    if (!GetTerminated()) Include(tsError);
    if (FPrologDone) FGuest->Epilog();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  Include(tsTerminated);
  Unlock();
  FStarted.store(true, std::memory_order_release);
  t_HostThread = nullptr;
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const EQxThreadTerminated&) {
    Log("Thread terminated by EQxThreadTerminated");
  }
}

void TQxHostThread::Execute(TObject*, const TQxThreadEvent& AfterExecute,
                            const TQxThreadExecuteEvent& OnExecute,
                            const TQxThreadExceptionEvent& OnException, TQxConstArray Args) {
  if (!Get()) throw EQxThreadBusy();
  struct TRelease {
    TQxHostThread* Self;
    ~TRelease() { Self->Release(); }
  } release{this};
  FExecuteParams = IQxParamsPtr(static_cast<IQxParams*>(
      New<TQxExecuteProxy>(this, Args, AfterExecute, OnExecute, OnException, HostThread())));
  Include(tsPrimed);
  // End the idle worker's current sleep so the work starts at once. This is not an APC, so a
  // library wait inside the work can never take it for one.
  if (FThread) qx::internal::WakeSleepEx(FThread->Handle());
}

bool TQxHostThread::Get() {
  if (!FLock->TryEnter()) return false;
  constexpr std::uint8_t busy = (1u << tsPrimed) | (1u << tsError) | (1u << tsTerminated);
  if (FState.load(std::memory_order_acquire) & busy) {
    FLock->Leave();
    return false;
  }
  return true;
}

void TQxHostThread::Release() { FLock->Leave(); }

void TQxHostThread::Lock() {
  if (!FLocked) FLock->Enter();
  FLocked = true;
}

void TQxHostThread::Unlock() {
  if (FLocked) FLock->Leave();
  FLocked = false;
}

void TQxHostThread::QueueAPC(PAPCFUNC Proc, ULONG_PTR Param) { QueueUserAPC(Proc, GetHandle(), Param); }

void TQxHostThread::SetAPCHandler(const IQxAPCHandlerPtr& Handler) {
  if (FAPCHandler) throw EQxThreadUnhandledAPC();
  FAPCHandler = Handler;
}

bool TQxHostThread::RunAPCHandler() {
  if (!FAPCHandler) throw EQxThread("Unexpected APC");
  IQxAPCHandlerPtr handler = std::move(FAPCHandler);
  FAPCHandler = nullptr;
  return handler->HandleAPC();
}

void TQxHostThread::ShutDown() { QueueAPC(&TerminateAPCProc, this); }

void TQxHostThread::TerminateAPC() { throw EQxThreadTerminated("Thread terminated in APC"); }

HANDLE TQxHostThread::GetHandle() const { return FThread ? FThread->Handle() : FHandle; }
DWORD TQxHostThread::GetThreadID() const { return FThread ? FThread->ThreadID() : FThreadID; }
bool TQxHostThread::GetTerminated() const { return FThread ? FThread->Terminated() : false; }

IQxResultParamsPtr TQxHostThread::GetResultParams() {
  std::scoped_lock lock(*g_ResultLock);
  if (!FResultParams) FResultParams = IQxResultParamsPtr(static_cast<IQxResultParams*>(New<TQxResultProxy>(true)));
  return FResultParams;
}

bool TQxHostThread::HasResultParams() {
  std::scoped_lock lock(*g_ResultLock);
  return static_cast<bool>(FResultParams);
}

void TQxHostThread::SetResultParams(TQxConstArray Args) { GetResultParams()->SetParams(Args); }

// ---------------------------------------------------------------------------------------------
// Execute proxies

TQxExecuteProxy::TQxExecuteProxy(TQxHostThread* HostThread, TQxConstArray Args,
                                 const TQxThreadEvent& AfterExecute, const TQxThreadExecuteEvent& OnExecute,
                                 const TQxThreadExceptionEvent& OnException, TQxHostThread* CallerThread)
    : TQxParams(Args, false),
      FHostThread(HostThread),
      FCallerThread(CallerThread),
      FAfterExecute(AfterExecute),
      FOnExecute(OnExecute),
      FOnException(OnException) {}

// ---------------------------------------------------------------------------------------------
// The registry of adopted host threads

THostThreadList::THostThreadList(int PruneThreshold)
    : FPruneThreshold(PruneThreshold < 1 ? 1 : PruneThreshold),
      FList(New<TObjectList>(true)),
      FLock(New<TCriticalSection>()) {}

THostThreadList::~THostThreadList() {
  FreeAndNil(FList);
  FreeAndNil(FLock);
}

TQxHostThread* THostThreadList::AdoptCurrentThread() {
  std::scoped_lock lock(*FLock);
  if (FList->Count() >= FPruneThreshold) {
    for (int i = 0; i < FList->Count();) {
      auto* t = static_cast<TQxHostThread*>(FList->Items(i));
      if (WaitForSingleObjectEx(t->GetHandle(), 0, FALSE) == WAIT_OBJECT_0)
        FList->Delete(i);
      else
        ++i;
    }
  }
  auto* t = New<TQxHostThread>();
  try {
    FList->Add(t);
  } catch (...) {
    t->Free();
    throw;
  }
  return t;
}

int THostThreadList::Count() {
  std::scoped_lock lock(*FLock);
  return FList->Count();
}

// ---------------------------------------------------------------------------------------------
// Unit routines

TQxHostThread* HostThread() {
  if (t_HostThread) return t_HostThread;
  return g_HostThreadList->AdoptCurrentThread();
}

bool OnMainThread() { return GetCurrentThreadId() == MainThreadID; }

void Wait(DWORD Timeout) {
  const std::int64_t deadline = g_Timer->Elapsed() + std::int64_t(Timeout);
  qx::internal::t_IgnoredAPC = false;
  for (;;) {
    const std::int64_t remaining = deadline - g_Timer->Elapsed();
    if (remaining <= 0) return;
    // Input already waiting counts too, not only input that is new since the thread last looked:
    // a wait entered from inside a message handler must not sleep over the messages left behind.
    const DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(remaining), QS_ALLINPUT,
                                                MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    switch (r) {
      case WAIT_OBJECT_0: {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            return;
          }
          TranslateMessage(&msg);
          DispatchMessage(&msg);
        }
        break;
      }
      case WAIT_IO_COMPLETION: {
        TQxHostThread* self = HostThread();
        if (std::exchange(qx::internal::t_IgnoredAPC, false) && !self->HasAPCHandler()) break;
        if (!self->RunAPCHandler()) return;
        break;
      }
      case WAIT_TIMEOUT:
        return;
      case WAIT_FAILED:
        RaiseLastOSError();
      default:
        throw EQxThread("Unexpected WaitResult");
    }
  }
}

}  // namespace qx
