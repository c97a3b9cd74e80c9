/*
 * Keeps a set of enumeration members in one 64-bit word, so union (+), difference (-) and
 * intersection (*) are single bitwise expressions. Those operators return a new set, while
 * Include, Exclude and the compound forms change the set in place and return it for chaining.
 */
#pragma once
// Small bit sets over an enumeration: bit number = the member's ordinal.
#include <cstdint>
#include <initializer_list>

namespace tarn {

template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) FBits |= Bit(m);
  }
  static constexpr TSet FromBits(uint64_t bits) { TSet s; s.FBits = bits; return s; }
  constexpr uint64_t Bits() const { return FBits; }

  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr TSet& Include(E m) { FBits |= Bit(m); return *this; }
  constexpr TSet& Exclude(E m) { FBits &= ~Bit(m); return *this; }
  constexpr bool Empty() const { return FBits == 0; }

  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  // Members found only in o have no effect: ordinals {0, 1, 2} minus {1, 3} is 7 & ~10 = 5, which
  // is {0, 2}.
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
  constexpr TSet operator+(E m) const { return FromBits(FBits | Bit(m)); }
  constexpr TSet operator-(E m) const { return FromBits(FBits & ~Bit(m)); }
  constexpr TSet& operator+=(TSet o) { FBits |= o.FBits; return *this; }
  constexpr TSet& operator-=(TSet o) { FBits &= ~o.FBits; return *this; }
  constexpr TSet& operator+=(E m) { return Include(m); }
  constexpr TSet& operator-=(E m) { return Exclude(m); }
  constexpr bool operator==(const TSet&) const = default;
  // a <= b: every member of a is in b.
  constexpr bool operator<=(TSet o) const { return (FBits & ~o.FBits) == 0; }

 private:
  // The ordinal must lie in 0..63, since a shift by 64 or more is undefined. Ordinal 3 gives 8.
  static constexpr uint64_t Bit(E m) { return uint64_t{1} << static_cast<unsigned>(m); }
  uint64_t FBits = 0;
};

}  // namespace tarn
