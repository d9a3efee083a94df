// Decimal digits of floating-point and Currency values and their text layouts.
#include "Platform/Rtl/FloatDecimal.h"

#include <charconv>
#include <cmath>


namespace qx {

namespace internal {
namespace {

// Converts binary floating-point and scaled integer values into a sign, a digit string and a
// decimal exponent, then lays those digits out as text. The two From functions build the
// normalised form, in which trailing zeros are dropped and zero has no digits. Each layout
// function takes its TFloatDecimal by value, deals with NaN and infinities first, rounds its own
// copy and only then decides on the sign, because rounding may turn the value into zero.
constexpr int kExtendedDigits = 18;

void StripTrailingZeros(TFloatDecimal& d) noexcept {
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
  if (d.Count == 0) d.Exponent = 0;
}

bool AppendSpecial(std::string& out, const TFloatDecimal& d) {
  switch (d.Kind) {
    case TFloatDecimal::NaN: out += "NAN"; return true;
    case TFloatDecimal::PosInf: out += "INF"; return true;
    case TFloatDecimal::NegInf: out += "-INF"; return true;
    default: return false;
  }
}

// Positions outside the stored digits read as '0', which lets the layouts run past either end. For
// 0.05 with two decimals Exponent is -1, so the decimals come from positions -1 and 0 and give
// "05".
char DigitAt(const TFloatDecimal& d, int i) noexcept {
  return i >= 0 && i < d.Count ? d.Digits[i] : '0';
}

void AppendExponent(std::string& out, int e, bool alwaysSign, int minDigits) {
  out += 'E';
  if (e < 0) {
    out += '-';
    e = -e;
  } else if (alwaysSign) {
    out += '+';
  }
  char buf[8];
  int n = 0;
  // The digits come out lowest first and are written backwards after the padding: e = -7 with
  // minDigits 3 gives "E-007". The do loop makes sure that an exponent of 0 still has one digit.
  do {
    buf[n++] = static_cast<char>('0' + e % 10);
    e /= 10;
  } while (e);
  for (int i = n; i < minDigits; ++i) out += '0';
  while (n) out += buf[--n];
}

}  // namespace

TFloatDecimal TFloatDecimal::FromExtended(long double v) noexcept {
  TFloatDecimal d;
  if (std::isnan(v)) {
    d.Kind = NaN;
    return d;
  }
  if (std::isinf(v)) {
    d.Kind = v < 0 ? NegInf : PosInf;
    return d;
  }
  d.Negative = std::signbit(v);
  if (v == 0) return d;
  // "d.ddddddddddddddddde±x": 18 significant digits, exactly rounded by the C library.
  // std::to_chars rounds exactly, like printf, and is several times faster for a double; most
  // values come from doubles, so those take that way.
  char buf[48];
  const long double a = std::fabs(v);
  // A value that survives the round trip through double, such as 1.5, can be printed from the
  // double without loss. The others keep their extra bits by going through the long double
  // overload.
  const double asDouble = static_cast<double>(a);
  std::to_chars_result r = static_cast<long double>(asDouble) == a
                               ? std::to_chars(buf, buf + sizeof buf - 1, asDouble,
                                               std::chars_format::scientific, kExtendedDigits - 1)
                               : std::to_chars(buf, buf + sizeof buf - 1, a,
                                               std::chars_format::scientific, kExtendedDigits - 1);
  *r.ptr = '\0';
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d.Digits[d.Count++] = *p;
  int e = 0;
  if (*p == 'e') {
    ++p;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; *p >= '0' && *p <= '9'; ++p) e = e * 10 + (*p - '0');
    if (neg) e = -e;
  }
  // Scientific text has one digit before the point, while this form has none, hence the extra one.
  // 1234.5 prints with e+03 and is stored as digits 12345 with Exponent 4, that is 0.12345 × 10^4.
  d.Exponent = e + 1;
  StripTrailingZeros(d);
  return d;
}

TFloatDecimal TFloatDecimal::FromCurrencyRaw(std::int64_t raw) noexcept {
  TFloatDecimal d;
  d.Negative = raw < 0;
  // Negating in unsigned arithmetic also works for the lowest int64 value, whose magnitude does
  // not fit the signed type.
  std::uint64_t u =
      d.Negative ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
  char buf[MaxDigits];
  int n = 0;
  while (u) {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  for (int i = 0; i < n; ++i) d.Digits[i] = buf[n - 1 - i];
  d.Count = n;
  // The raw integer counts ten-thousandths. Raw 12345 has five digits and gets Exponent 1, which
  // is 0.12345 × 10 = 1.2345.
  d.Exponent = n - 4;
  StripTrailingZeros(d);
  return d;
}

void TFloatDecimal::RoundSignificant(int n) noexcept {
  if (Kind != Finite || n >= Count) return;
  // The value lies more than one place below the last kept digit and cannot round up: 0.04 to no
  // decimals has Exponent -1, so n is -1 and the result is zero.
  if (n < 0) {
    Count = 0;
    Exponent = 0;
    return;
  }
  // The first dropped digit alone decides. With n = 0 this is Digits[0], so 0.5 to no decimals
  // becomes 1.
  bool up = Digits[n] >= '5';
  Count = n;
  if (up) {
    int i = n - 1;
    while (i >= 0 && Digits[i] == '9') Digits[i--] = '0';
    if (i >= 0) {
      ++Digits[i];
    } else {
      // All kept digits carried over (or none were kept): the value is 1 in the next place up.
      Digits[0] = '1';
      Count = 1;
      // 9.99 to one decimal keeps "99", both nines carry, and the result is digit 1 with Exponent
      // raised from 1 to 2, which is 10.
      ++Exponent;
    }
  }
  StripTrailingZeros(*this);
}

void AppendFixed(std::string& out, TFloatDecimal d, int decimals, char decimalSep, char thousands) {
  if (AppendSpecial(out, d)) return;
  d.RoundDecimals(decimals);
  if (d.Negative && !d.IsZero()) out += '-';
  if (d.Exponent <= 0) {
    out += '0';
  } else {
    for (int i = 0; i < d.Exponent; ++i) {
      // A separator goes in where the number of integer digits still to come is a multiple of
      // three: 1234567 gets one before the 2 and one before the 5.
      if (thousands && i > 0 && (d.Exponent - i) % 3 == 0) out += thousands;
      out += DigitAt(d, i);
    }
  }
  if (decimals > 0) {
    out += decimalSep;
    for (int i = 0; i < decimals; ++i) out += DigitAt(d, d.Exponent + i);
  }
}

void AppendScientific(std::string& out, TFloatDecimal d, int precision, char decimalSep,
                      int expDigits) {
  if (AppendSpecial(out, d)) return;
  d.RoundSignificant(precision);
  if (d.Negative && !d.IsZero()) out += '-';
  out += DigitAt(d, 0);
  if (precision > 1) {
    out += decimalSep;
    for (int i = 1; i < precision; ++i) out += DigitAt(d, i);
  }
  // Zero is stored with Exponent 0, which would otherwise print as an exponent of -1.
  AppendExponent(out, d.IsZero() ? 0 : d.Exponent - 1, true, expDigits);
}

void AppendGeneral(std::string& out, TFloatDecimal d, int precision, char decimalSep,
                   int expDigits) {
  if (AppendSpecial(out, d)) return;
  d.RoundSignificant(precision);
  if (d.IsZero()) {
    out += '0';
    return;
  }
  if (d.Negative) out += '-';
  // 0.00001 has Exponent -4 and is still written out, while 0.000001 has -5 and becomes 1E-6. At
  // the other end, 100000 with precision 5 has Exponent 6 and becomes 1E5.
  if (d.Exponent > precision || d.Exponent < -4) {
    out += d.Digits[0];
    if (d.Count > 1) {
      out += decimalSep;
      out.append(d.Digits + 1, static_cast<std::size_t>(d.Count - 1));
    }
    AppendExponent(out, d.Exponent - 1, false, expDigits);
    return;
  }
  if (d.Exponent <= 0) {
    out += '0';
  } else {
    for (int i = 0; i < d.Exponent; ++i) out += DigitAt(d, i);
  }
  if (d.Count > d.Exponent) {
    out += decimalSep;
    for (int i = d.Exponent; i < d.Count; ++i) out += DigitAt(d, i);
  }
}
}  // namespace internal

}  // namespace qx
