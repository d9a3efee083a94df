// The calling thread's last-error code, shared by the OS layer (GetLastError / SetLastError) and
// the run-time library (RaiseLastOSError), which must not depend on the OS layer.
#pragma once

#include <cstdint>

namespace qx {

namespace internal {
// The calling thread's last-error slot; starts at 0 on every thread.
std::uint32_t& ThreadLastError() noexcept;
}  // namespace internal

}  // namespace qx
