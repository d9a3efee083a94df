// The digits of an integer, shared by Format and the string conversions of the run-time library.
// Internal to the run-time library.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

namespace internal {
// Appends '-' when `negative`, then the digits of `mag` in `base` (2..36, letters upper-case), at
// least `minDigits` of them (leading zeros).
inline void AppendDigits(std::string& out, bool negative, std::uint64_t mag, unsigned base, int minDigits) {
  char buf[64];
  int n = 0;
  do {
    unsigned d = static_cast<unsigned>(mag % base);
    buf[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    mag /= base;
  } while (mag);
  if (negative) out += '-';
  if (minDigits > n) out.append(static_cast<std::size_t>(minDigits - n), '0');
  while (n) out += buf[--n];
}
}  // namespace internal

}  // namespace qx
