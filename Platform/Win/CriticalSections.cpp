// Critical sections on a std::mutex with an owner id and a recursion count, so that
// ThreadSanitizer sees an ordinary lock. The owner test reads OwningThread, which only the owner
// writes to its own id; another thread can never read its own id there.
#include "Platform/Win/CriticalSections.h"

#include "Platform/Win/Threads.h"

using namespace qx::win;

namespace qx::win {

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->OwningThread.store(0, std::memory_order_relaxed);
  cs->RecursionCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION) {}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  const DWORD self = GetCurrentThreadId();
  if (cs->OwningThread.load(std::memory_order_relaxed) == self) {
    ++cs->RecursionCount;
    return;
  }
  cs->Lock.lock();
  cs->OwningThread.store(self, std::memory_order_relaxed);
  cs->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  const DWORD self = GetCurrentThreadId();
  if (cs->OwningThread.load(std::memory_order_relaxed) == self) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (!cs->Lock.try_lock()) return FALSE;
  cs->OwningThread.store(self, std::memory_order_relaxed);
  cs->RecursionCount = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs->OwningThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--cs->RecursionCount > 0) return;
  cs->OwningThread.store(0, std::memory_order_relaxed);
  cs->Lock.unlock();
}

}  // namespace qx::win
