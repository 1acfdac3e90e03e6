#include "runtime/numeric.h"

#include <bit>
#include <cmath>
#include <cstdlib>

// This file holds the run-time's Extended (long double, or the software type where that is
// Extended) and, where long double is Extended, also the software type compiled alone
// (TOLVENIK_SOFT_EXTENDED_ALONE) for the tests that hold the two side by side.
#if defined(TOLVENIK_SOFT_EXTENDED_ALONE)
#define TOLVENIK_RUNTIME_PART 0
#define TOLVENIK_SOFT_PART 1
#else
#define TOLVENIK_RUNTIME_PART 1
#define TOLVENIK_SOFT_PART (!TOLVENIK_NATIVE_EXTENDED)
#endif

#if TOLVENIK_SOFT_PART
#include <gmp.h>
#include <mpfr.h>

#include <cstring>
#include <ostream>
#endif

namespace tolvenik {

#if TOLVENIK_RUNTIME_PART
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
#endif

#if TOLVENIK_RUNTIME_PART && TOLVENIK_NATIVE_EXTENDED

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

Extended decimalToExtended(const char* text) {
    return std::strtold(text, nullptr);
}

#endif  // the run-time's long double

#if TOLVENIK_SOFT_PART

// The software type is MPFR's arithmetic on numbers whose limbs live in the SoftExtended itself
// (MPFR's custom interface: no allocation), at 64 bits, in the x87 exponent range: in MPFR's
// terms (0.1xxx times 2^e) the largest finite number has e = 16384, the smallest normal one
// e = -16381, and mpfr_subnormalize rounds results below it once more to the denormals'
// precision, down to e = -16444 (2^-16445).
namespace {

constexpr mpfr_prec_t extendedBits = 64;
constexpr mpfr_exp_t largestExponent = 16384;
constexpr mpfr_exp_t smallestNormalExponent = -16381;
constexpr mpfr_exp_t smallestExponent = smallestNormalExponent - (extendedBits - 1);
// The 64-bit significand in MPFR's limbs: one of 64 bits, or two of 32 (as on wasm32), the low
// half first.
constexpr int limbCount = 64 / GMP_NUMB_BITS;
static_assert(GMP_NAIL_BITS == 0 && (GMP_NUMB_BITS == 64 || GMP_NUMB_BITS == 32),
              "the significand is one limb of 64 bits or two of 32");

// The x87 exponent range for the lifetime of the guard; MPFR's range is per thread, and others
// (the tests' reference arithmetic) keep theirs.
class X87Range {
  public:
    X87Range() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
        mpfr_set_emin(smallestExponent);
        mpfr_set_emax(largestExponent);
    }
    ~X87Range() {
        mpfr_set_emin(emin_);
        mpfr_set_emax(emax_);
    }
    X87Range(const X87Range&) = delete;
    X87Range& operator=(const X87Range&) = delete;

  private:
    mpfr_exp_t emin_, emax_;
};

// One value as an mpfr_t over limbs of its own.
class Mp {
  public:
    Mp() { mpfr_custom_init_set(m_, MPFR_ZERO_KIND, 0, extendedBits, limbs_); }
    explicit Mp(const SoftExtended& v) {
        using Kind = SoftExtended::Kind;
        for (int i = 0; i < limbCount; ++i)
            limbs_[i] = static_cast<mp_limb_t>(v.significand() >> (i * GMP_NUMB_BITS));
        const int kind = v.kind() == Kind::zero       ? MPFR_ZERO_KIND
                         : v.kind() == Kind::regular  ? MPFR_REGULAR_KIND
                         : v.kind() == Kind::infinity ? MPFR_INF_KIND
                                                      : MPFR_NAN_KIND;
        mpfr_custom_init_set(m_, v.negative() ? -kind : kind, v.exponent(), extendedBits, limbs_);
    }
    Mp(const Mp&) = delete;
    Mp& operator=(const Mp&) = delete;

    mpfr_ptr get() { return m_; }
    operator mpfr_ptr() { return m_; }

    SoftExtended value() const {
        using Kind = SoftExtended::Kind;
        const int kind = mpfr_custom_get_kind(m_);
        const bool negative = kind < 0;
        switch (negative ? -kind : kind) {
            case MPFR_ZERO_KIND:
                return SoftExtended::fromParts(Kind::zero, negative);
            case MPFR_INF_KIND:
                return SoftExtended::fromParts(Kind::infinity, negative);
            case MPFR_NAN_KIND:
                return SoftExtended::fromParts(Kind::nan, false);
            default:
                break;
        }
        uint64_t s = 0;
        for (int i = 0; i < limbCount; ++i)
            s |= static_cast<uint64_t>(limbs_[i]) << (i * GMP_NUMB_BITS);
        return SoftExtended::fromParts(Kind::regular, negative, s,
                                       static_cast<int32_t>(mpfr_custom_get_exp(m_)));
    }

  private:
    mp_limb_t limbs_[limbCount] = {};
    mpfr_t m_;
};

// The result of an MPFR operation with ternary value t, rounded within the x87 range (the caller
// holds an X87Range) and, below the normal range, once more to the denormal precision.
SoftExtended finish(Mp& r, int t) {
    mpfr_subnormalize(r, t, MPFR_RNDN);
    return r.value();
}

using Binary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
SoftExtended binary(Binary op, SoftExtended a, SoftExtended b) {
    X87Range range;
    Mp x(a), y(b), r;
    return finish(r, op(r, x, y, MPFR_RNDN));
}

using Unary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
SoftExtended unary(Unary op, SoftExtended a) {
    X87Range range;
    Mp x(a), r;
    return finish(r, op(r, x, MPFR_RNDN));
}

SoftExtended constantFromText(const char* text) {
    return SoftExtended::fromText(text);
}

bool isFinite(SoftExtended v) {
    return v.kind() == SoftExtended::Kind::zero || v.kind() == SoftExtended::Kind::regular;
}

SoftExtended checkedResult(SoftExtended r) {
    if (!isFinite(r)) [[unlikely]]
        detail::raiseOverflow();
    return r;
}

SoftExtended magnitude(SoftExtended v) {
    return v.negative() ? -v : v;
}

// Below the smallest normal number (2^-16382): zero or a denormal.
bool isZeroOrDenormal(SoftExtended x) {
    return x.kind() == SoftExtended::Kind::zero ||
           (x.kind() == SoftExtended::Kind::regular && x.exponent() < smallestNormalExponent);
}

// A nonzero binary integer m times 2^e, exactly: every int, float and double is one, well inside
// the x87 range, so these conversions need no rounding and no MPFR.
SoftExtended exactly(bool negative, uint64_t m, int32_t e) {
    const int shift = std::countl_zero(m);
    return SoftExtended::fromParts(SoftExtended::Kind::regular, negative, m << shift,
                                   e - shift + 64);
}

}  // namespace

SoftExtended::SoftExtended(int v) {
    if (v == 0) return;  // +0, as is the default
    const bool negative = v < 0;
    const uint64_t m =
        negative ? uint64_t{0} - static_cast<uint64_t>(int64_t{v}) : static_cast<uint64_t>(v);
    *this = exactly(negative, m, 0);
}
SoftExtended::SoftExtended(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const bool negative = bits >> 31;
    const uint32_t biased = bits >> 23 & 0xFF, fraction = bits & 0x7FFFFF;
    if (biased == 0xFF)
        *this = fromParts(fraction ? Kind::nan : Kind::infinity, fraction ? false : negative);
    else if (biased == 0)
        *this = fraction ? exactly(negative, fraction, -149) : fromParts(Kind::zero, negative);
    else
        *this = exactly(negative, fraction | uint32_t{1} << 23, static_cast<int32_t>(biased) - 150);
}
SoftExtended::SoftExtended(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const bool negative = bits >> 63;
    const uint64_t biased = bits >> 52 & 0x7FF, fraction = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF)
        *this = fromParts(fraction ? Kind::nan : Kind::infinity, fraction ? false : negative);
    else if (biased == 0)
        *this = fraction ? exactly(negative, fraction, -1074) : fromParts(Kind::zero, negative);
    else
        *this =
            exactly(negative, fraction | uint64_t{1} << 52, static_cast<int32_t>(biased) - 1075);
}
SoftExtended::SoftExtended(long double v) {
    X87Range range;
    Mp r;
    *this = finish(r, mpfr_set_ld(r, v, MPFR_RNDN));
}

SoftExtended SoftExtended::fromText(const char* text) {
    X87Range range;
    Mp r;
    return finish(r, mpfr_strtofr(r, text, nullptr, 0, MPFR_RNDN));
}

SoftExtended::operator double() const {
    Mp x(*this);
    return mpfr_get_d(x, MPFR_RNDN);
}
SoftExtended::operator float() const {
    Mp x(*this);
    return mpfr_get_flt(x, MPFR_RNDN);
}
SoftExtended::operator long double() const {
    Mp x(*this);
    return mpfr_get_ld(x, MPFR_RNDN);
}

SoftExtended operator+(SoftExtended a, SoftExtended b) {
    return binary(mpfr_add, a, b);
}
SoftExtended operator-(SoftExtended a, SoftExtended b) {
    return binary(mpfr_sub, a, b);
}
SoftExtended operator*(SoftExtended a, SoftExtended b) {
    return binary(mpfr_mul, a, b);
}
SoftExtended operator/(SoftExtended a, SoftExtended b) {
    return binary(mpfr_div, a, b);
}
bool operator==(SoftExtended a, SoftExtended b) {
    Mp x(a), y(b);
    return mpfr_equal_p(x, y) != 0;
}
bool operator<(SoftExtended a, SoftExtended b) {
    Mp x(a), y(b);
    return mpfr_less_p(x, y) != 0;
}
std::ostream& operator<<(std::ostream& out, SoftExtended v) {
    Mp x(v);
    char text[64];
    mpfr_snprintf(text, sizeof text, "%.20Rg", x.get());
    return out << text;
}

SoftExtended add(SoftExtended a, SoftExtended b) {
    return checkedResult(a + b);
}
SoftExtended subtract(SoftExtended a, SoftExtended b) {
    return checkedResult(a - b);
}
SoftExtended multiply(SoftExtended a, SoftExtended b) {
    return checkedResult(a * b);
}
SoftExtended divide(SoftExtended a, SoftExtended b) {
    if (b.kind() == SoftExtended::Kind::zero) [[unlikely]] {
        if (a.kind() == SoftExtended::Kind::zero) detail::raiseOverflow();  // 0/0: invalid
        detail::raiseDivisionByZero();
    }
    return checkedResult(a / b);
}

Single storeSingle(SoftExtended v) {
    const Single s = static_cast<float>(v);
    if (!(__builtin_fabsf(s) <= FLT_MAX)) [[unlikely]]
        detail::raiseOverflow();
    return s;
}

int64_t roundSoftToRange(SoftExtended v, int64_t lowest, int64_t highest) {
    X87Range range;
    Mp x(v), r;
    mpfr_rint(r, x, MPFR_RNDN);  // exact: an integer needs no more bits than its value had
    // The bounds are those of an integer of at most 32 bits, so they fit MPFR's long anywhere.
    if (!(mpfr_cmp_si(r, static_cast<long>(lowest)) >= 0 &&
          mpfr_cmp_si(r, static_cast<long>(highest)) <= 0) ||
        mpfr_nan_p(r.get())) [[unlikely]]
        detail::raiseOverflow();
    return mpfr_get_si(r, MPFR_RNDN);
}

SoftExtended squareRoot(SoftExtended x) {
    if (x < SoftExtended{}) [[unlikely]]
        detail::raiseIllegal();
    return unary(mpfr_sqrt, x);
}

namespace {

// The same constants as the long double code: the nearest Extended to each.
const SoftExtended quarterPi = constantFromText("0.785398163397448309615660845819875721");
const SoftExtended period = 8.0 * quarterPi;  // exact
const SoftExtended largestArgument = 2147483648.0;
const SoftExtended log2e = constantFromText("1.442695040888963407359924681001892137");

SoftExtended checkTrigArgument(SoftExtended x) {
    const SoftExtended m = magnitude(x);
    if (!(m <= largestArgument)) detail::raiseIllegal();   // also catches infinities
    return m < period ? m : binary(mpfr_fmod, m, period);  // the remainder is exact
}

}  // namespace

SoftExtended sin(SoftExtended x) {
    if (isZeroOrDenormal(x)) return x;
    const SoftExtended r = unary(mpfr_sin, checkTrigArgument(x));
    return x.negative() ? -r : r;
}

SoftExtended cos(SoftExtended x) {
    if (isZeroOrDenormal(x)) return 1.0;
    return unary(mpfr_cos, checkTrigArgument(x));
}

SoftExtended exp(SoftExtended x) {
    if (isZeroOrDenormal(x)) return 1.0;
    if (x == std::numeric_limits<SoftExtended>::infinity()) detail::raiseOverflow();
    if (x == -std::numeric_limits<SoftExtended>::infinity()) return 0.0;
    const SoftExtended t = x * log2e;
    if (t >= SoftExtended(32767.5)) detail::raiseOverflow();
    if (t <= SoftExtended(-32767.5)) return 0.0;
    // As for long double: between about 11356.5 and 22712.7 the value lies beyond Extended.
    const SoftExtended r = unary(mpfr_exp, x);
    if (!isFinite(r)) detail::raiseOverflow();
    return r;
}

#if TOLVENIK_RUNTIME_PART
Extended decimalToExtended(const char* text) {
    return SoftExtended::fromText(text);
}
#endif

#endif  // TOLVENIK_SOFT_PART

}  // namespace tolvenik
