// Currency: exact fixed-point arithmetic with four places and rounding halves to even.
#include "Platform/Currency.h"
#include "Platform/SysUtils.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qx;

namespace {

// The raw value counts ten-thousandths, so C(10000) is 1 and C(5000) is 0.5. Building operands
// this way avoids double, so any rounding a row shows comes from the operator under test.
Currency C(std::int64_t raw) { return Currency::FromRaw(raw); }

TEST(Currency, ArithmeticTable) {
  struct TRow {
    const char* What;
    Currency Got;
    std::int64_t Raw;
  };
  // The halfway rows tell the rounding modes apart. 0.0001 * 0.5 is half a raw unit and goes to 0,
  // where rounding half up would give 1; 0.0003 * 0.5 is 1.5 units and goes to 2, where cutting
  // off would give 1.
  const TRow rows[] = {
      {"0.1 + 0.2 is exact", Currency(0.1) + Currency(0.2), 3000},
      {"subtraction", C(10000) - C(25000), -15000},
      {"1.5 * 1.5", C(15000) * C(15000), 22500},
      {"0.0001 * 0.5 rounds to even 0", C(1) * C(5000), 0},
      {"0.0003 * 0.5 rounds to even 0.0002", C(3) * C(5000), 2},
      {"-0.0003 * 0.5", C(-3) * C(5000), -2},
      {"1 / 3", C(10000) / C(30000), 3333},
      {"2 / 3 rounds up", C(20000) / C(30000), 6667},
      {"times integer", C(12345) * 3, 37035},
      {"integer times", 2 * C(-5), -10},
      {"divided by integer, half to even", C(5) / 2, 2},
      {"negation", -C(7), -7},
      {"from units", Currency(12), 120000},
      {"from double, nearest", Currency(-2.71828), -27183},
      {"from double 0.1", Currency(0.1), 1000},
  };
  for (const TRow& r : rows) EXPECT_EQ(r.Got.Raw(), r.Raw) << r.What;
}

TEST(Currency, TextAndConversions) {
  struct TRow {
    std::int64_t Raw;
    const char* Text;
  };
  // Trailing zeros of the fraction are dropped. The smallest raw value has no positive counterpart
  // in 64 bits, so text built by negating it first would go wrong.
  const TRow rows[] = {{0, "0"},           {125000, "12.5"}, {-1, "-0.0001"},
                       {30000, "3"},       {12340, "1.234"},
                       {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"}};
  for (const TRow& r : rows) EXPECT_EQ(C(r.Raw).ToString(), r.Text);
  EXPECT_DOUBLE_EQ(C(-25000).ToDouble(), -2.5);
  EXPECT_TRUE(C(1) < C(2));
  EXPECT_EQ(Currency(2.5), C(25000));
}

TEST(Currency, OverflowAndDivisionByZeroRaise) {
  const Currency max = C(std::numeric_limits<std::int64_t>::max());
  EXPECT_THROW(max + C(1), EOverflow);
  EXPECT_THROW(max * C(20000), EOverflow);
  EXPECT_THROW(-C(std::numeric_limits<std::int64_t>::min()), EOverflow);
  EXPECT_THROW(Currency(std::int64_t(1) << 62), EOverflow);
  EXPECT_THROW(Currency(1e300), EOverflow);
  // NaN compares false with every bound, so a check that only looks for values outside the range
  // would miss it.
  EXPECT_THROW(Currency(std::numeric_limits<double>::quiet_NaN()), EOverflow);
  EXPECT_THROW(C(1) / C(0), EZeroDivide);
  EXPECT_THROW(C(1) / 0, EZeroDivide);
}

}  // namespace
