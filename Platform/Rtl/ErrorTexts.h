// English texts of the OS layer's error codes, as the system's message table gives them (each a
// sentence ending in a period, without the line break).
#pragma once

#include <cstdint>

namespace qx {

namespace internal {
// The text for `code`, or nullptr for a code the table does not know.
const char* SystemErrorText(std::uint32_t code) noexcept;
}  // namespace internal

}  // namespace qx
