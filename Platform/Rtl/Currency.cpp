/*
 * Keeps an amount as a signed 64-bit count of 1/Scale units in FRaw. Arithmetic is done in 128
 * bits, where these operands cannot wrap, and Checked narrows the result or raises EOverflow.
 * Divisions round through DivRound first. FRaw is assigned last, so an operator that raises leaves
 * it unchanged.
 */
#include "Platform/Currency.h"

#include "Platform/SysUtils.h"

#include <cmath>
#include <limits>


namespace qx {

namespace {
using Int128 = __int128;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t Checked(Int128 v) {
  if (v > kMax || v < kMin) throw EOverflow();
  return static_cast<std::int64_t>(v);
}

// num / den rounded to the nearest integer, halves to even.
Int128 DivRound(Int128 num, Int128 den) {
  if (den == 0) throw EZeroDivide();
  if (den < 0) num = -num, den = -den;
  Int128 q = num / den, r = num % den;  // truncated toward zero
  if (r < 0) r = -r;
  Int128 twice = 2 * r;
  // For -7 / 2, q is -3 and twice equals den; q is odd, so it becomes -4. The sign comes from num
  // because q may be 0.
  if (twice > den || (twice == den && (q & 1) != 0)) q += num < 0 ? -1 : 1;
  return q;
}
}  // namespace

Currency::Currency(std::int64_t units) : FRaw(Checked(static_cast<Int128>(units) * Scale)) {}

Currency::Currency(long double value) {
  long double scaled = std::nearbyint(value * Scale);
  // 2^63 is exact in long double; NaN fails both comparisons.
  constexpr long double kLimit = 9223372036854775808.0L;
  if (!(scaled >= -kLimit && scaled < kLimit)) throw EOverflow();
  FRaw = static_cast<std::int64_t>(scaled);
}

std::string Currency::ToString() const {
  // Unsigned negation also gives the magnitude of kMin, which has no positive int64 counterpart.
  std::uint64_t mag = FRaw < 0 ? 0 - static_cast<std::uint64_t>(FRaw) : static_cast<std::uint64_t>(FRaw);
  std::string s = FRaw < 0 ? "-" : "";
  s += std::to_string(mag / Scale);
  unsigned frac = static_cast<unsigned>(mag % Scale);
  if (frac) {
    char digits[5] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                      char('0' + frac % 10), 0};
    // A nonzero frac guarantees the trimming stops: 500 becomes 0500, then "05".
    int n = 4;
    while (digits[n - 1] == '0') --n;
    s += '.';
    s.append(digits, n);
  }
  return s;
}

Currency& Currency::operator+=(Currency o) {
  FRaw = Checked(static_cast<Int128>(FRaw) + o.FRaw);
  return *this;
}
Currency& Currency::operator-=(Currency o) {
  FRaw = Checked(static_cast<Int128>(FRaw) - o.FRaw);
  return *this;
}
Currency& Currency::operator*=(Currency o) {
  // The raw product carries Scale twice; dividing removes one.
  FRaw = Checked(DivRound(static_cast<Int128>(FRaw) * o.FRaw, Scale));
  return *this;
}
Currency& Currency::operator/=(Currency o) {
  // Multiplying first keeps the fraction digits.
  FRaw = Checked(DivRound(static_cast<Int128>(FRaw) * Scale, o.FRaw));
  return *this;
}
Currency& Currency::operator*=(std::int64_t n) {
  FRaw = Checked(static_cast<Int128>(FRaw) * n);
  return *this;
}
Currency& Currency::operator/=(std::int64_t n) {
  FRaw = Checked(DivRound(FRaw, n));
  return *this;
}
Currency Currency::operator-() const { return FromRaw(Checked(-static_cast<Int128>(FRaw))); }

}  // namespace qx
