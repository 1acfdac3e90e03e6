// Numbers as the program holds and computes them: every named quantity is a Single (binary32),
// every expression is evaluated in Extended and rounded to Single only when stored. Extended is
// the x87 80-bit format: a 64-bit significand, exponents from -16382 (denormals below) to 16383,
// every operation correctly rounded to nearest, ties to even. Where long double is that format
// (x86-64) it is long double; elsewhere, or with TOLVENIK_SOFT_EXTENDED, it is SoftExtended,
// the same format evaluated in software with MPFR. Each checked step raises error 6 or 11 the
// moment its result is not a number or not finite; the checks are a compare and a never-taken
// branch, cheap enough for the drawing loop.
#pragma once

#include <cfloat>
#include <cmath>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <type_traits>

#include "runtime/errors.h"

#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && !defined(TOLVENIK_SOFT_EXTENDED)
#define TOLVENIK_NATIVE_EXTENDED 1
#else
#define TOLVENIK_NATIVE_EXTENDED 0
#endif

namespace tolvenik {

// An Extended number in software: the value of a regular number is
// significand * 2^(exponent - 64), the significand's top bit set (as MPFR holds it: 0.1xxx times
// 2^exponent), exponent from -16444 (the smallest denormal) to 16384. Every operation is MPFR's
// at 64 bits, rounded to nearest with the x87 exponent range and denormals. It is always compiled,
// so that it can be tested against long double where that is the same format.
class SoftExtended {
  public:
    enum class Kind : uint8_t { zero, regular, infinity, nan };

    constexpr SoftExtended() = default;  // +0
    SoftExtended(int v);                 // exact
    SoftExtended(float v);               // exact
    SoftExtended(double v);              // exact
    SoftExtended(long double v);         // nearest, ties to even
    static constexpr SoftExtended fromParts(Kind kind, bool negative, uint64_t significand = 0,
                                            int32_t exponent = 0) {
        SoftExtended v;
        v.kind_ = kind;
        v.negative_ = negative;
        v.significand_ = kind == Kind::regular ? significand : 0;
        v.exponent_ = kind == Kind::regular ? exponent : 0;
        return v;
    }
    // A decimal or hexadecimal number as strtold reads it, rounded once to nearest.
    static SoftExtended fromText(const char* text);

    constexpr Kind kind() const { return kind_; }
    constexpr bool negative() const { return negative_; }
    constexpr uint64_t significand() const { return significand_; }
    constexpr int32_t exponent() const { return exponent_; }

    // Nearest, ties to even (beyond the range an infinity, below it a denormal or zero).
    explicit operator double() const;
    explicit operator float() const;
    explicit operator long double() const;

    friend constexpr SoftExtended operator-(SoftExtended a) {
        a.negative_ = !a.negative_;
        return a;
    }
    // Unchecked, as the arithmetic of long double: overflow gives an infinity.
    friend SoftExtended operator+(SoftExtended a, SoftExtended b);
    friend SoftExtended operator-(SoftExtended a, SoftExtended b);
    friend SoftExtended operator*(SoftExtended a, SoftExtended b);
    friend SoftExtended operator/(SoftExtended a, SoftExtended b);
    // IEEE comparisons: -0 equals +0, a NaN is unordered.
    friend bool operator==(SoftExtended a, SoftExtended b);
    friend bool operator<(SoftExtended a, SoftExtended b);
    friend bool operator<=(SoftExtended a, SoftExtended b) { return a < b || a == b; }
    friend bool operator>(SoftExtended a, SoftExtended b) { return b < a; }
    friend bool operator>=(SoftExtended a, SoftExtended b) { return b < a || a == b; }
    friend std::ostream& operator<<(std::ostream& out, SoftExtended v);

  private:
    uint64_t significand_ = 0;
    int32_t exponent_ = 0;
    Kind kind_ = Kind::zero;
    bool negative_ = false;
};

inline bool signbit(SoftExtended v) {
    return v.negative();
}

}  // namespace tolvenik

template <>
class std::numeric_limits<tolvenik::SoftExtended> {
    using T = tolvenik::SoftExtended;

  public:
    static constexpr bool is_specialized = true;
    static constexpr bool is_signed = true;
    static constexpr bool is_iec559 = false;
    static constexpr bool has_infinity = true;
    static constexpr bool has_quiet_NaN = true;
    static constexpr float_denorm_style has_denorm = denorm_present;
    static constexpr int digits = 64;
    static constexpr int radix = 2;
    static constexpr int min_exponent = -16381;
    static constexpr int max_exponent = 16384;
    static constexpr T min() {
        return T::fromParts(T::Kind::regular, false, uint64_t{1} << 63, -16381);
    }
    static constexpr T max() { return T::fromParts(T::Kind::regular, false, ~uint64_t{0}, 16384); }
    static constexpr T lowest() { return -max(); }
    static constexpr T denorm_min() {
        return T::fromParts(T::Kind::regular, false, uint64_t{1} << 63, -16444);
    }
    static constexpr T epsilon() {
        return T::fromParts(T::Kind::regular, false, uint64_t{1} << 63, -62);
    }
    static constexpr T infinity() { return T::fromParts(T::Kind::infinity, false); }
    static constexpr T quiet_NaN() { return T::fromParts(T::Kind::nan, false); }
};

namespace tolvenik {

using Single = float;
#if TOLVENIK_NATIVE_EXTENDED
using Extended = long double;
#else
using Extended = SoftExtended;
#endif

static_assert(std::numeric_limits<Extended>::digits == 64 &&
                  std::numeric_limits<Extended>::max_exponent == 16384,
              "Extended is the x87 format");
static_assert(std::numeric_limits<Single>::digits == 24 && std::numeric_limits<Single>::is_iec559,
              "Single must be IEEE 754 binary32");

namespace detail {
[[noreturn]] void raiseOverflow();
[[noreturn]] void raiseIllegal();
[[noreturn]] void raiseDivisionByZero();
}  // namespace detail

// The checked operations of the software type, the same steps as those of long double below.
SoftExtended add(SoftExtended a, SoftExtended b);
SoftExtended subtract(SoftExtended a, SoftExtended b);
SoftExtended multiply(SoftExtended a, SoftExtended b);
SoftExtended divide(SoftExtended a, SoftExtended b);
inline SoftExtended negate(SoftExtended a) {
    return -a;
}
Single storeSingle(SoftExtended v);
int64_t roundSoftToRange(SoftExtended v, int64_t lowest, int64_t highest);
template <typename Integer>
inline Integer roundToWidth(SoftExtended v) {
    static_assert(std::is_signed_v<Integer> && std::is_integral_v<Integer> && sizeof(Integer) <= 4);
    return static_cast<Integer>(roundSoftToRange(v, std::numeric_limits<Integer>::min(),
                                                 std::numeric_limits<Integer>::max()));
}
inline int16_t roundToInteger(SoftExtended v) {
    return roundToWidth<int16_t>(v);
}
enum class Ordering { less = -1, equal = 0, greater = 1 };
inline Ordering compareNumbers(SoftExtended x, SoftExtended y) {
    if (x < y) return Ordering::less;
    if (y < x) return Ordering::greater;
    return Ordering::equal;
}
SoftExtended squareRoot(SoftExtended x);
SoftExtended sin(SoftExtended x);
SoftExtended cos(SoftExtended x);
SoftExtended exp(SoftExtended x);

inline Extended integerToExtended(int16_t n) {
    return static_cast<Extended>(n);
}

// A decimal number as text ("123e-4"), rounded once to the nearest Extended; beyond the range
// an infinity, below it a denormal or zero.
Extended decimalToExtended(const char* text);

#if TOLVENIK_NATIVE_EXTENDED

namespace detail {
inline bool isFiniteExtended(Extended v) {
    return __builtin_fabsl(v) <= LDBL_MAX;
}
}  // namespace detail

// A result that is infinite or not a number came from finite operands: overflow or an invalid
// operation, both error 6.
inline Extended checkedResult(Extended r) {
    if (!detail::isFiniteExtended(r)) [[unlikely]]
        detail::raiseOverflow();
    return r;
}

inline Extended add(Extended a, Extended b) {
    return checkedResult(a + b);
}
inline Extended subtract(Extended a, Extended b) {
    return checkedResult(a - b);
}
inline Extended multiply(Extended a, Extended b) {
    return checkedResult(a * b);
}
inline Extended negate(Extended a) {
    return -a;
}
inline Extended divide(Extended a, Extended b) {
    if (b == 0) [[unlikely]] {
        if (a == 0) detail::raiseOverflow();  // 0/0: invalid operation
        detail::raiseDivisionByZero();
    }
    return checkedResult(a / b);
}

// Assignment to a variable: one rounding to 24 bits, ties to even; beyond the Single range is
// error 6, below it a denormal or zero.
inline Single storeSingle(Extended v) {
    Single s = static_cast<Single>(v);
    if (!(__builtin_fabsf(s) <= FLT_MAX)) [[unlikely]]
        detail::raiseOverflow();
    return s;
}

// Nearest integer, ties to even, as a signed integer of the given width: a rounded value
// outside that width's range (or not a number) is an invalid operation, error 6. The range is
// tested after the rounding.
template <typename Integer>
inline Integer roundToWidth(Extended v) {
    static_assert(std::is_signed_v<Integer> && std::is_integral_v<Integer> && sizeof(Integer) <= 4,
                  "a signed integer of at most 32 bits, exact in double");
    Extended r = __builtin_rintl(v);
    if (!(r >= static_cast<Extended>(std::numeric_limits<Integer>::min()) &&
          r <= static_cast<Extended>(std::numeric_limits<Integer>::max()))) [[unlikely]]
        detail::raiseOverflow();
    // Through double: the integer is exact there, and the conversion from double needs no
    // change of the x87 control word, which would cost more than all the arithmetic of a point
    // (a direct long double to integer conversion switches the rounding mode twice per call).
    return static_cast<Integer>(static_cast<double>(r));
}

// The program's integers: 16 bits.
inline int16_t roundToInteger(Extended v) {
    return roundToWidth<int16_t>(v);
}

inline Ordering compareNumbers(Extended x, Extended y) {
    if (x < y) return Ordering::less;
    if (x > y) return Ordering::greater;
    return Ordering::equal;
}

// Correctly rounded; -0 gives -0, a negative non-zero argument is error 5.
inline Extended squareRoot(Extended x) {
    if (x < 0) [[unlikely]]
        detail::raiseIllegal();
    return __builtin_sqrtl(x);
}

// The elementary functions, with the argument rules of the program's run-time.
Extended sin(Extended x);
Extended cos(Extended x);
Extended exp(Extended x);

#endif  // TOLVENIK_NATIVE_EXTENDED

}  // namespace tolvenik
