// Currency: a signed 64-bit fixed-point number with four decimal places (the stored integer is
// the value times 10000), for amounts that must add up exactly.
//
// Arithmetic between Currency values is exact for + and -; * and / round the result to four
// places, halves to even (as the floating-point unit's default rounding does). Overflow of the
// 64-bit range and division by zero raise (EOverflow, EZeroDivide) instead of wrapping.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace qx {

class Currency {
 public:
  static constexpr std::int64_t Scale = 10000;

  constexpr Currency() noexcept = default;
  // Whole units: Currency(12) is 12.0000. Raises EOverflow beyond the 64-bit range.
  explicit Currency(std::int64_t units);
  // Rounds to four places, halves to even; raises EOverflow for values out of range, infinities
  // and NaN.
  explicit Currency(long double value);
  explicit Currency(double value) : Currency(static_cast<long double>(value)) {}
  explicit Currency(int units) : Currency(static_cast<std::int64_t>(units)) {}

  // The value whose stored integer is `raw` (raw 12345 is 1.2345).
  static constexpr Currency FromRaw(std::int64_t raw) noexcept {
    Currency c;
    c.FRaw = raw;
    return c;
  }
  constexpr std::int64_t Raw() const noexcept { return FRaw; }

  long double ToExtended() const noexcept { return static_cast<long double>(FRaw) / Scale; }
  double ToDouble() const noexcept { return static_cast<double>(ToExtended()); }
  // The shortest text that reads back exactly: "12.5", "-0.0001", "3" ('.' as the separator).
  std::string ToString() const;

  Currency& operator+=(Currency o);
  Currency& operator-=(Currency o);
  Currency& operator*=(Currency o);
  Currency& operator/=(Currency o);
  Currency& operator*=(std::int64_t n);
  Currency& operator/=(std::int64_t n);

  friend Currency operator+(Currency a, Currency b) { return a += b; }
  friend Currency operator-(Currency a, Currency b) { return a -= b; }
  friend Currency operator*(Currency a, Currency b) { return a *= b; }
  friend Currency operator/(Currency a, Currency b) { return a /= b; }
  friend Currency operator*(Currency a, std::int64_t n) { return a *= n; }
  friend Currency operator*(std::int64_t n, Currency a) { return a *= n; }
  friend Currency operator/(Currency a, std::int64_t n) { return a /= n; }
  Currency operator-() const;

  friend constexpr bool operator==(Currency a, Currency b) noexcept = default;
  friend constexpr auto operator<=>(Currency a, Currency b) noexcept = default;

 private:
  std::int64_t FRaw = 0;
};

// Text of a Currency as in Currency::ToString.
inline std::string CurrToStr(Currency c) { return c.ToString(); }

}  // namespace qx
