// Critical sections on the OS layer's lock word with an owner id and a recursion count. The lock
// word hands the section over with acquire and release, which ThreadSanitizer follows. The owner
// test reads OwningThread, which only the owner writes to its own id; another thread can never
// read its own id there.
#include "Platform/Win/CriticalSections.h"

#include "Platform/Win/Futex.h"
#include "Platform/Win/Threads.h"

using namespace qx::win;

namespace qx::win {

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->LockWord.store(0, std::memory_order_relaxed);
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
  qx::internal::LockWord(cs->LockWord);
  cs->OwningThread.store(self, std::memory_order_relaxed);
  cs->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  const DWORD self = GetCurrentThreadId();
  if (cs->OwningThread.load(std::memory_order_relaxed) == self) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (!qx::internal::TryLockWord(cs->LockWord)) return FALSE;
  cs->OwningThread.store(self, std::memory_order_relaxed);
  cs->RecursionCount = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs->OwningThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--cs->RecursionCount > 0) return;
  cs->OwningThread.store(0, std::memory_order_relaxed);
  qx::internal::UnlockWord(cs->LockWord);
}

}  // namespace qx::win
