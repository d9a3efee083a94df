// Decimal digits of a floating-point or Currency value, and the fixed, scientific and general
// layouts that Format and FloatToStr build from them.
//
// A value is first turned into at most 18 significant decimal digits (what an 80-bit extended
// holds), then rounded decimally, halves away from zero. Rounding the 18-digit string rather than
// the binary value is what makes Format('%.2f', [0.125]) give 0.13 and '%.0f' of 2.5 give 3, as
// the original run-time library does. Currency values are exact: their digits come from the
// scaled integer.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

namespace internal {
struct TFloatDecimal {
  enum TKind : std::uint8_t { Finite, NaN, PosInf, NegInf };
  static constexpr int MaxDigits = 20;

  TKind Kind = Finite;
  bool Negative = false;
  // Digits d1 … dN (no trailing zeros; none for zero); the value is 0.d1…dN × 10^Exponent.
  int Count = 0;
  int Exponent = 0;
  char Digits[MaxDigits] = {};

  static TFloatDecimal FromExtended(long double v) noexcept;
  static TFloatDecimal FromCurrencyRaw(std::int64_t raw) noexcept;

  bool IsZero() const noexcept { return Kind == Finite && Count == 0; }
  // Keeps the first n significant digits, rounding halves away from zero (n <= 0 may round up to
  // a single digit 1 one place higher, or down to zero).
  void RoundSignificant(int n) noexcept;
  // Keeps n digits after the decimal point.
  void RoundDecimals(int n) noexcept { RoundSignificant(Exponent + n); }
};

// Layouts; each appends to `out` and writes "NAN", "INF" or "-INF" for the special values.
// A value that rounds to zero carries no minus sign.
//
// Fixed: "-1234.50" (`decimals` digits after the separator), with `thousands` != 0 inserted
// between groups of three integer digits.
void AppendFixed(std::string& out, TFloatDecimal d, int decimals, char decimalSep, char thousands);
// Scientific: "-1.23400000000000E+003": `precision` significant digits, exponent signed and with
// at least `expDigits` digits.
void AppendScientific(std::string& out, TFloatDecimal d, int precision, char decimalSep,
                      int expDigits);
// General: the shorter of fixed and scientific for `precision` significant digits, trailing zeros
// dropped: fixed while the integer digits fit the precision and the value is at least 0.00001,
// otherwise "1.5E-7" / "1E20" (sign only when negative, at least `expDigits` exponent digits).
void AppendGeneral(std::string& out, TFloatDecimal d, int precision, char decimalSep,
                   int expDigits);
}  // namespace internal

}  // namespace qx
