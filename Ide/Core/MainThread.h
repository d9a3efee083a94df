// The designer host belongs to the main thread: its entry points check it in debug builds.
#pragma once

#include "Platform/ThreadClass.h"
#include "Platform/WinApi.h"

#include <cassert>

namespace qx::internal {
inline void AssertMainThread() noexcept {
  assert(win::GetCurrentThreadId() == MainThreadID && "the designer host is used on the main thread only");
}
}  // namespace qx::internal
