#include "runtime/numeric.h"

#include <cmath>

namespace tolvenik {

namespace detail {
void raiseOverflow() {
    raiseRunTimeError(err::overflow);
}
void raiseIllegal() {
    raiseRunTimeError(err::illegalFunctionCall);
}
void raiseDivisionByZero() {
    raiseRunTimeError(err::divisionByZero);
}
}  // namespace detail

namespace {

// pi/4 as the nearest Extended; arguments are reduced by whole multiples of it. Eight of them make
// the period, and fmodl gives that remainder exactly, so the reduced argument carries no rounding
// of its own; its sine and cosine then come from the C library's Extended functions.
constexpr Extended quarterPi = 0.785398163397448309615660845819875721L;
constexpr Extended period = 8 * quarterPi;
constexpr Extended largestArgument = 2147483648.0L;  // 2^31

bool isZeroOrDenormal(Extended x) {
    return __builtin_fabsl(x) < LDBL_MIN;
}

Extended checkTrigArgument(Extended x) {
    Extended m = __builtin_fabsl(x);
    if (!(m <= largestArgument)) detail::raiseIllegal();  // also catches infinities
    return m < period ? m : fmodl(m, period);
}

}  // namespace

Extended sin(Extended x) {
    if (isZeroOrDenormal(x)) return x;
    Extended r = sinl(checkTrigArgument(x));
    return x < 0 ? -r : r;
}

Extended cos(Extended x) {
    if (isZeroOrDenormal(x)) return 1.0L;
    return cosl(checkTrigArgument(x));
}

Extended exp(Extended x) {
    if (isZeroOrDenormal(x)) return 1.0L;
    if (x == std::numeric_limits<Extended>::infinity()) detail::raiseOverflow();
    if (x == -std::numeric_limits<Extended>::infinity()) return 0.0L;
    constexpr Extended log2e = 1.442695040888963407359924681001892137L;
    Extended t = x * log2e;
    if (t >= 32767.5L) detail::raiseOverflow();
    if (t <= -32767.5L) return 0.0L;
    // Between about 11356.5 and 22712.7 the value lies beyond Extended although t passed the
    // check above: an Extended overflow like any other, so error 6 rather than an infinity.
    Extended r = expl(x);
    if (!detail::isFiniteExtended(r)) detail::raiseOverflow();
    return r;
}

}  // namespace tolvenik
