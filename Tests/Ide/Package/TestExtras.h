// A header the test package's selection editor asks the designed unit to include.
#pragma once

namespace qx::test {
inline constexpr int TickExtrasVersion = 1;
}  // namespace qx::test
