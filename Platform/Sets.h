// TSet<E>: a set of the values of an enumeration (ordinals 0 to 63), held as bits: the small
// bit-set the component framework uses for states, styles and published set properties.
//
//   TComponentState s{csLoading, csReading};
//   s += csDesigning;  if (s.Contains(csLoading)) ...;  s -= TComponentState{csReading};
//
// A plain value: copyable, comparable, constexpr; not synchronised.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace qx {

template <class E>
class TSet {
  static_assert(std::is_enum_v<E>, "TSet holds values of an enumeration");

 public:
  using TElement = E;

  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> values) noexcept {
    for (E v : values) FBits |= Bit(v);
  }
  // A set from its bit pattern (bit n = ordinal n).
  static constexpr TSet FromBits(std::uint64_t bits) noexcept {
    TSet s;
    s.FBits = bits;
    return s;
  }
  constexpr std::uint64_t Bits() const noexcept { return FBits; }

  constexpr bool Contains(E v) const noexcept { return (FBits & Bit(v)) != 0; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr TSet& Include(E v) noexcept { FBits |= Bit(v); return *this; }
  constexpr TSet& Exclude(E v) noexcept { FBits &= ~Bit(v); return *this; }

  constexpr TSet& operator+=(E v) noexcept { return Include(v); }
  constexpr TSet& operator-=(E v) noexcept { return Exclude(v); }
  constexpr TSet& operator+=(TSet o) noexcept { FBits |= o.FBits; return *this; }
  constexpr TSet& operator-=(TSet o) noexcept { FBits &= ~o.FBits; return *this; }
  constexpr TSet& operator*=(TSet o) noexcept { FBits &= o.FBits; return *this; }
  friend constexpr TSet operator+(TSet a, TSet b) noexcept { return a += b; }
  friend constexpr TSet operator-(TSet a, TSet b) noexcept { return a -= b; }
  friend constexpr TSet operator*(TSet a, TSet b) noexcept { return a *= b; }
  friend constexpr TSet operator+(TSet a, E v) noexcept { return a += v; }
  friend constexpr TSet operator-(TSet a, E v) noexcept { return a -= v; }
  friend constexpr bool operator==(TSet a, TSet b) noexcept = default;
  // Subset test (the original's `a <= b`).
  constexpr bool SubsetOf(TSet o) const noexcept { return (FBits & ~o.FBits) == 0; }

 private:
  static constexpr std::uint64_t Bit(E v) noexcept {
    return std::uint64_t{1} << static_cast<unsigned>(v);
  }
  std::uint64_t FBits = 0;
};

}  // namespace qx
