/*
 * Keeps the slot in a constant-initialised thread-local, so access needs no first-use
 * initialisation.
 */
#include "Platform/Rtl/LastError.h"


namespace qx {

namespace internal {
namespace {
constinit thread_local std::uint32_t t_LastError = 0;
}

std::uint32_t& ThreadLastError() noexcept { return t_LastError; }
}  // namespace internal

}  // namespace qx
