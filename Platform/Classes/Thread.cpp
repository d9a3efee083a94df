// TThread on a thread of the OS layer.
//
// The OS thread is made suspended in the constructor, so Handle and ThreadID are known at once, and
// resumed from AfterConstruction (or Start). The thread routine owns the end of the object's life
// when FreeOnTerminate is set; otherwise whoever frees the object waits for the routine to finish
// first. The flags are atomics: the routine publishes ReturnValue and FatalException before it sets
// Finished, and WaitFor reads Finished after its wait, which orders everything the thread wrote.
#include "Platform/ThreadClass.h"

#include <cxxabi.h>

using namespace qx::win;

namespace qx {

namespace internal {
void PrepareMainThread();  // ThreadSynchronize.cpp
}  // namespace internal

namespace {
constinit thread_local TThread* t_CurrentThread = nullptr;
}

TThread::TThread(bool createSuspended) : FCreateSuspended(createSuspended) {
  IsMultiThread.store(true, std::memory_order_relaxed);
  if (GetCurrentThreadId() == MainThreadID) qx::internal::PrepareMainThread();
  FHandle = CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &FThreadID);
  if (FHandle == nullptr) throw EThread("Thread creation error: " + SysErrorText(GetLastError()));
}

TThread::~TThread() {
  if (!FShutdown) Shutdown();  // not ended through Free: BeforeDestruction did not run
  if (FHandle) CloseHandle(FHandle);
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) Start();
}

void TThread::BeforeDestruction() { Shutdown(); }

void TThread::Shutdown() {
  FShutdown = true;
  if (!FHandle || GetCurrentThreadId() == FThreadID || Finished()) return;
  Terminate();
  if (!FStarted.exchange(true, std::memory_order_acq_rel)) ResumeThread(FHandle);
  WaitFor();
}

void TThread::Start() {
  if (FFinished.load(std::memory_order_acquire) ||
      FStarted.exchange(true, std::memory_order_acq_rel))
    throw EThread("Cannot call Start on a running or suspended thread");
  if (ResumeThread(FHandle) == static_cast<DWORD>(-1)) {
    const DWORD code = GetLastError();
    throw EThread("Thread Error: " + SysErrorText(code) + " (" + std::to_string(code) + ")");
  }
}

void TThread::Resume() {
  if (!FStarted.exchange(true, std::memory_order_acq_rel)) ResumeThread(FHandle);
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

DWORD TThread::WaitFor() {
  if (GetCurrentThreadId() == MainThreadID) {
    // Calls handed over by the thread (OnTerminate above all) must run, or it never finishes.
    const HANDLE handles[2] = {FHandle, qx::internal::SyncEvent()};
    for (;;) {
      const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + 1) {
        CheckSynchronize();
        continue;
      }
      if (r == WAIT_FAILED) RaiseLastOSError();
      break;
    }
    CheckSynchronize();  // queued calls it handed over last arrive in order, before WaitFor returns
  } else if (WaitForSingleObject(FHandle, INFINITE) == WAIT_FAILED) {
    RaiseLastOSError();
  }
  (void)Finished();  // pairs with the routine's release of Finished
  DWORD code = 0;
  GetExitCodeThread(FHandle, &code);
  return code;
}

TThread* TThread::CurrentThread() noexcept { return t_CurrentThread; }

void TThread::DoTerminate() {
  if (Assigned(FOnTerminate)) Synchronize([this] { FOnTerminate(this); });
}

DWORD TThread::ThreadProc(LPVOID self) {
  auto* t = static_cast<TThread*>(self);
  t_CurrentThread = t;
  try {
    if (!t->Terminated()) t->Execute();
  } catch (abi::__forced_unwind&) {  // ExitThread inside Execute: the thread ends right here
    t->FFinished.store(true, std::memory_order_release);
    t_CurrentThread = nullptr;
    throw;
  } catch (...) {
    t->FFatalException = std::current_exception();
  }
  const auto result = static_cast<DWORD>(t->ReturnValue());
  const bool freeThread = t->FreeOnTerminate();
  try {
    t->DoTerminate();
  } catch (...) {
    if (!t->FFatalException) t->FFatalException = std::current_exception();
  }
  t->FFinished.store(true, std::memory_order_release);
  if (freeThread) t->Free();
  t_CurrentThread = nullptr;
  return result;
}

}  // namespace qx
