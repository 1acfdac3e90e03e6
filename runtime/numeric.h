// Numbers as the program holds and computes them: every named quantity is a Single (binary32),
// every expression is evaluated in Extended (the x87 80-bit format) and rounded to Single only
// when stored. Each checked step raises error 6 or 11 the moment its result is not a number or
// not finite; the checks are a compare and a never-taken branch, cheap enough for the drawing loop.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "runtime/errors.h"

namespace tolvenik {

using Single = float;
using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits >= 64,
              "Extended needs a 64-bit significand (x86-64 long double)");
static_assert(std::numeric_limits<Single>::digits == 24 && std::numeric_limits<Single>::is_iec559,
              "Single must be IEEE 754 binary32");

namespace detail {
inline bool isFiniteExtended(Extended v) {
    return __builtin_fabsl(v) <= LDBL_MAX;
}
[[noreturn]] void raiseOverflow();
[[noreturn]] void raiseIllegal();
[[noreturn]] void raiseDivisionByZero();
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

inline Extended integerToExtended(int16_t n) {
    return static_cast<Extended>(n);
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

enum class Ordering { less = -1, equal = 0, greater = 1 };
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

}  // namespace tolvenik
