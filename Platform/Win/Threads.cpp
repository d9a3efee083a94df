// Threads made by the layer, thread identity and the last-error code.
//
// A created thread is a detached pthread: nobody joins it, its handle's signal is what waiters use.
// The signal is raised at the end of the thread's own exit path, so a waiter released by it may
// still see the pthread finishing for a moment. CreateThread returns once the new thread has
// registered its kernel id, so the id is known to the caller even for a suspended thread.
// Suspension exists only as CREATE_SUSPENDED and ResumeThread; SuspendThread is not provided.
#include "Platform/Rtl/LastError.h"
#include "Platform/Win/ThreadState.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <climits>

using namespace qx::win;

namespace qx::internal {

namespace {

constinit thread_local DWORD t_PendingExitCode = 0;

// Runs the exit path when the thread routine returns or ExitThread unwinds the thread.
struct CreatedThreadExit {
  ThreadRecord& Record;
  DWORD Code = 0;
  bool Returned = false;
  ~CreatedThreadExit() { RunThreadExit(Record, Returned ? Code : t_PendingExitCode); }
};

void* ThreadMain(void* p) {
  ThreadRecord& r = *static_cast<ThreadRecord*>(p);
  AttachCreatedThread(r);
  r.FStarted.store(1, std::memory_order_release);
  FutexWake(r.FStarted, 1, false);
  for (;;) {
    const std::uint32_t seen = r.FWake.load(std::memory_order_acquire);
    {
      DispatcherGuard g;
      if (r.FSuspendCount == 0) break;
    }
    const FutexWaitItem item{&r.FWake, seen, false};
    SleepOnWakeWord(r, &item, 1, NoDeadline);
  }
  CreatedThreadExit exit{r};
  // APCs queued before the thread ran go first, as if it started in an alertable wait.
  if (r.FApcCount.load(std::memory_order_acquire) != 0) RunPendingApcs(r);
  exit.Code = r.FStart(r.FArg);
  exit.Returned = true;
  return nullptr;
}

}  // namespace

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t stackSize, LPTHREAD_START_ROUTINE fn,
                    LPVOID arg, DWORD flags, DWORD* threadId) {
  if (fn == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* r = new ThreadRecord;  // this reference goes to the handle
  r->AddRef();                 // and this one to the running thread
  r->FStart = fn;
  r->FArg = arg;
  r->FSuspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = stackSize < 64 * 1024 ? 64 * 1024 : stackSize;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t pt;
  const int rc = pthread_create(&pt, &attr, ThreadMain, r);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    r->Release();
    r->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  while (r->FStarted.load(std::memory_order_acquire) == 0) FutexWait(r->FStarted, 0, false);
  const DWORD tid = r->FTid;
  HANDLE h;
  {
    DispatcherGuard g;
    h = InsertHandle(r);
  }
  if (threadId != nullptr) *threadId = tid;
  return h;
}

DWORD ResumeThread(HANDLE thread) {
  ThreadRecord* self = thread == CurrentThreadPseudoHandle ? &CurrentThreadRecord() : nullptr;
  DispatcherGuard g;
  auto* r = ResolveAs<ThreadRecord>(thread, self, ObjectKind::Thread);
  if (r == nullptr) return static_cast<DWORD>(-1);
  const int previous = r->FSuspendCount;
  if (previous > 0 && --r->FSuspendCount == 0) WakeThread(*r);
  return static_cast<DWORD>(previous);
}

void ExitThread(DWORD exitCode) {
  t_PendingExitCode = exitCode;
  pthread_exit(nullptr);
}

HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle; }
HANDLE GetCurrentProcess() { return CurrentProcessPseudoHandle; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetThreadId(HANDLE thread) {
  ThreadRecord* self = thread == CurrentThreadPseudoHandle ? &CurrentThreadRecord() : nullptr;
  DispatcherGuard g;
  auto* r = ResolveAs<ThreadRecord>(thread, self, ObjectKind::Thread);
  return r != nullptr ? r->FTid : 0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  ThreadRecord* self = thread == CurrentThreadPseudoHandle ? &CurrentThreadRecord() : nullptr;
  DispatcherGuard g;
  auto* r = ResolveAs<ThreadRecord>(thread, self, ObjectKind::Thread);
  if (r == nullptr) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = r->FExitCode;
  return TRUE;
}

BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }

DWORD GetLastError() { return qx::internal::ThreadLastError(); }
void SetLastError(DWORD code) { qx::internal::ThreadLastError() = code; }

}  // namespace qx::win
