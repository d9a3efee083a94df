// Critical sections: re-entrant locks of one process, owned by a thread. Entering again on the
// owning thread only counts; every successful Enter or TryEnter needs one Leave. A thread that
// finds the section taken spins briefly before it sleeps, as sections guard short stretches.
#pragma once

#include "Platform/Win/Types.h"

#include <atomic>
#include <cstdint>

namespace qx::win {

struct CRITICAL_SECTION {
  std::atomic<std::uint32_t> LockWord{0};  // 0 free, 1 held, 2 held with possible sleepers
  std::atomic<DWORD> OwningThread{0};  // kernel thread id of the owner, 0 when free
  LONG RecursionCount = 0;             // touched only by the owner
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
// Non-zero when the caller now owns the section (also when it owned it already).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

}  // namespace qx::win
