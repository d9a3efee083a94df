// APC queues. Each thread's queue is a FIFO under the dispatcher lock; queuing wakes the thread,
// which runs the queue only in an alertable wait, one routine at a time with no lock held, so a
// routine may wait, queue more APCs or throw. A routine that throws leaves the rest queued for the
// next alertable wait. Timer routines use the same queue (WaitableTimers.cpp), one per timer.
#include "Platform/Win/SyncObjects.h"
#include "Platform/Win/ThreadState.h"

using namespace qx::win;

namespace qx::internal {

bool RunPendingApcs(ThreadRecord& self) {
  bool ran = false;
  for (;;) {
    ApcItem item;
    {
      DispatcherGuard g;
      if (self.FApcs.empty()) break;
      item = self.FApcs.front();
      self.FApcs.pop_front();
      self.FApcCount.store(static_cast<std::uint32_t>(self.FApcs.size()), std::memory_order_relaxed);
      if (item.Timer != nullptr) {
        item.Timer->FApcQueued = false;
        g.Defer(item.Timer);
      }
    }
    ran = true;
    if (item.TimerFn != nullptr)
      item.TimerFn(item.TimerArg, item.When.dwLowDateTime, item.When.dwHighDateTime);
    else
      item.Fn(item.Data);
  }
  return ran;
}

void RemoveTimerApc(ThreadRecord& thread, TimerObject* timer, DispatcherGuard& g) {
  for (auto it = thread.FApcs.begin(); it != thread.FApcs.end(); ++it)
    if (it->Timer == timer) {
      g.Defer(it->Timer);
      thread.FApcs.erase(it);
      thread.FApcCount.store(static_cast<std::uint32_t>(thread.FApcs.size()), std::memory_order_relaxed);
      timer->FApcQueued = false;
      return;
    }
}

BOOL WakeSleepEx(HANDLE thread) {
  ThreadRecord* self = thread == CurrentThreadPseudoHandle ? &CurrentThreadRecord() : nullptr;
  DispatcherGuard g;
  auto* r = ResolveAs<ThreadRecord>(thread, self, ObjectKind::Thread);
  if (r == nullptr) return FALSE;
  r->FSleepWake.store(true, std::memory_order_release);
  WakeThread(*r);
  return TRUE;
}

}  // namespace qx::internal

namespace qx::win {

using namespace qx::internal;

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data) {
  ThreadRecord* self = thread == CurrentThreadPseudoHandle ? &CurrentThreadRecord() : nullptr;
  DispatcherGuard g;
  auto* r = ResolveAs<ThreadRecord>(thread, self, ObjectKind::Thread);
  if (r == nullptr) return 0;
  if (fn == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (r->FExiting) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  ApcItem item;
  item.Fn = fn;
  item.Data = data;
  r->FApcs.push_back(item);
  r->FApcCount.store(static_cast<std::uint32_t>(r->FApcs.size()), std::memory_order_release);
  WakeThread(*r);
  return 1;
}

}  // namespace qx::win
