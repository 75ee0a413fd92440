// A set of values of a small enumeration (at most 64 values), with the set
// operations the protocol code uses: include, exclude, membership, union,
// difference and intersection.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace bw {

template <class E> class EnumSet {
  static_assert(std::is_enum_v<E>, "EnumSet holds enumeration values");

public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> AValues) {
    for (E v : AValues) FBits |= Bit(v);
  }

  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr EnumSet& Include(E AValue) {
    FBits |= Bit(AValue);
    return *this;
  }
  constexpr EnumSet& Exclude(E AValue) {
    FBits &= ~Bit(AValue);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint64_t Bits() const { return FBits; }
  static constexpr EnumSet FromBits(uint64_t ABits) {
    EnumSet s;
    s.FBits = ABits;
    return s;
  }

  friend constexpr EnumSet operator+(EnumSet A, EnumSet B) { return FromBits(A.FBits | B.FBits); }
  friend constexpr EnumSet operator-(EnumSet A, EnumSet B) { return FromBits(A.FBits & ~B.FBits); }
  friend constexpr EnumSet operator*(EnumSet A, EnumSet B) { return FromBits(A.FBits & B.FBits); }
  constexpr EnumSet& operator+=(EnumSet B) { return *this = *this + B; }
  constexpr EnumSet& operator-=(EnumSet B) { return *this = *this - B; }
  constexpr EnumSet& operator*=(EnumSet B) { return *this = *this * B; }
  friend constexpr bool operator==(EnumSet A, EnumSet B) = default;
  // A <= B: every member of A is in B.
  friend constexpr bool operator<=(EnumSet A, EnumSet B) { return (A.FBits & ~B.FBits) == 0; }

private:
  static constexpr uint64_t Bit(E AValue) {
    return uint64_t{1} << static_cast<std::underlying_type_t<E>>(AValue);
  }
  uint64_t FBits = 0;
};

} // namespace bw
