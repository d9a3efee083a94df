// Calls handed to the main thread, and the thread flags of the run-time library.
//
// One FIFO of entries, guarded by one mutex. A synchronised entry lives on the stack of the thread
// that waits for it, which the main thread wakes through the entry's own flag; a queued entry is
// owned by the FIFO until it has run. The main thread takes one entry at a time and runs it outside
// the lock, so a call may hand further calls over.
#include "Platform/ThreadClass.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace qx::win;

namespace qx {

constinit DWORD MainThreadID = 0;
constinit std::atomic<bool> IsMultiThread{false};
constinit bool IsLibrary = false;

namespace {

struct TSyncEntry {
  TThread* Thread;
  TThreadMethod Method;
  bool Synchronous;
  bool Done = false;           // synchronous entries: set under g_SyncLock by the main thread
  std::exception_ptr Error;    // synchronous entries: what the call raised
};

// Never destroyed: threads may hand calls over while the process exits.
std::mutex& SyncLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& SyncDone() {
  static auto* c = new std::condition_variable;
  return *c;
}
std::condition_variable& SyncArrived() {
  static auto* c = new std::condition_variable;
  return *c;
}
std::deque<TSyncEntry*>& SyncList() {  // under SyncLock
  static auto* q = new std::deque<TSyncEntry*>;
  return *q;
}

constinit std::atomic<void (*)()> g_WakeMainThread{nullptr};
constinit std::atomic<void (*)(const std::exception_ptr&)> g_QueuedExceptionHandler{nullptr};
constinit std::atomic<void (*)()> g_PrepareMainThread{nullptr};
constinit std::atomic<HANDLE> g_SyncEvent{nullptr};

bool OnMainThread() { return GetCurrentThreadId() == MainThreadID; }

void Hand(TSyncEntry* e) {
  {
    std::lock_guard lock(SyncLock());
    SyncList().push_back(e);
  }
  SyncArrived().notify_all();
  SetEvent(qx::internal::SyncEvent());
  if (auto wake = g_WakeMainThread.load(std::memory_order_acquire)) wake();
}

void ReportQueuedException(const std::exception_ptr& e) {
  if (auto handler = g_QueuedExceptionHandler.load(std::memory_order_acquire)) {
    handler(e);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", ExceptionClassName(e).c_str(), ExceptionMessage(e).c_str());
}

// The platform's start-up on the loading thread. The event is made here, not on first use, so that
// it is there before any test counts the open handles of the process.
__attribute__((constructor)) void StartThreadUnit() {
  MainThreadID = GetCurrentThreadId();
  (void)qx::internal::SyncEvent();
}

}  // namespace

void TThread::Synchronize(TThread* thread, const TThreadMethod& method) {
  if (!method) return;
  if (OnMainThread()) {
    method();
    return;
  }
  TSyncEntry entry{thread, method, true, false, nullptr};
  Hand(&entry);
  {
    std::unique_lock lock(SyncLock());
    SyncDone().wait(lock, [&] { return entry.Done; });
  }
  if (entry.Error) std::rethrow_exception(entry.Error);
}

void TThread::Queue(TThread* thread, const TThreadMethod& method) {
  if (!method) return;
  if (OnMainThread()) {
    method();
    return;
  }
  Hand(new TSyncEntry{thread, method, false, false, nullptr});
}

void TThread::RemoveQueuedEvents(TThread* thread) {
  std::lock_guard lock(SyncLock());
  auto& list = SyncList();
  for (auto it = list.begin(); it != list.end();) {
    TSyncEntry* e = *it;
    if (e->Thread == thread && !e->Synchronous) {
      delete e;
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

bool CheckSynchronize(DWORD timeoutMs) {
  if (!OnMainThread()) return false;
  bool ran = false;
  for (;;) {
    TSyncEntry* e = nullptr;
    {
      std::unique_lock lock(SyncLock());
      auto& list = SyncList();
      if (list.empty() && !ran && timeoutMs != 0) {
        auto ready = [&] { return !list.empty(); };
        if (timeoutMs == INFINITE)
          SyncArrived().wait(lock, ready);
        else
          SyncArrived().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
      }
      if (list.empty()) return ran;
      e = list.front();
      list.pop_front();
    }
    ran = true;
    if (e->Synchronous) {
      std::exception_ptr error;
      try {
        e->Method();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(SyncLock());
        e->Error = std::move(error);  // the waiter alone may hold it after this
        e->Done = true;
      }
      SyncDone().notify_all();
    } else {
      std::unique_ptr<TSyncEntry> owned(e);
      try {
        owned->Method();
      } catch (...) {
        ReportQueuedException(std::current_exception());
      }
    }
  }
}

namespace internal {
void SetWakeMainThread(void (*wake)()) { g_WakeMainThread.store(wake, std::memory_order_release); }

void SetQueuedExceptionHandler(void (*handler)(const std::exception_ptr& e)) {
  g_QueuedExceptionHandler.store(handler, std::memory_order_release);
}

void SetPrepareMainThread(void (*prepare)()) {
  g_PrepareMainThread.store(prepare, std::memory_order_release);
}

void PrepareMainThread() {
  if (auto prepare = g_PrepareMainThread.load(std::memory_order_acquire)) prepare();
}

HANDLE SyncEvent() {
  HANDLE h = g_SyncEvent.load(std::memory_order_acquire);
  if (h) return h;
  HANDLE fresh = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!g_SyncEvent.compare_exchange_strong(h, fresh, std::memory_order_acq_rel)) {
    CloseHandle(fresh);
    return h;
  }
  return fresh;
}
}  // namespace internal

}  // namespace qx
