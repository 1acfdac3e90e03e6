// The software Extended against long double where that is the run-time's Extended (the x87
// format): the same operations on the same operands give the same bits, the same errors.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "runtime/numeric.h"
#include "tests/support/error_of.h"

#if TOLVENIK_NATIVE_EXTENDED

namespace tolvenik {
namespace {

using Kind = SoftExtended::Kind;

// The x87 layout: a 64-bit significand with its integer bit, then sign and a 15-bit exponent
// biased by 16383 (0 for denormals, whose value is significand * 2^-16445).
long double nativeFrom(uint64_t significand, uint16_t signAndExponent) {
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand, 8);
    std::memcpy(bytes + 8, &signAndExponent, 2);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// The same value as a SoftExtended, decoded bit by bit (no MPFR conversion involved).
SoftExtended softFrom(long double v) {
    uint64_t m;
    uint16_t se;
    std::memcpy(&m, &v, 8);
    std::memcpy(&se, reinterpret_cast<const unsigned char*>(&v) + 8, 2);
    const bool negative = se >> 15;
    const int biased = se & 0x7FFF;
    if (biased == 0x7FFF)
        return (m << 1) == 0 ? SoftExtended::fromParts(Kind::infinity, negative)
                             : SoftExtended::fromParts(Kind::nan, false);
    if (m == 0) return SoftExtended::fromParts(Kind::zero, negative);
    if (biased == 0) {
        const int shift = std::countl_zero(m);
        return SoftExtended::fromParts(Kind::regular, negative, m << shift, -16381 - shift);
    }
    return SoftExtended::fromParts(Kind::regular, negative, m, biased - 16382);
}

bool sameBits(SoftExtended a, SoftExtended b) {
    if (a.kind() == Kind::nan || b.kind() == Kind::nan) return a.kind() == b.kind();
    return a.kind() == b.kind() && a.negative() == b.negative() &&
           a.significand() == b.significand() && a.exponent() == b.exponent();
}

using testing::errorOf;

// Operands drawn so that every kind of rounding is met often: ordinary magnitudes, magnitudes
// near the top (overflow) and the bottom (denormals, underflow), any exponent, and short
// significands whose sums and products land exactly halfway between two Extended numbers.
class Operands {
  public:
    explicit Operands(uint32_t seed) : random_(seed) {}

    long double next() {
        const uint64_t choice = random_() % 16;
        if (choice == 0) return special();
        const uint16_t sign = (random_() & 1) ? 0x8000 : 0;
        uint64_t m = random_() | (uint64_t{1} << 63);
        if (choice <= 4) m &= ~uint64_t{0} << (random_() % 64);  // short significand: ties
        int biased;
        switch (choice % 4) {
            case 0:
                biased = 16383 - 40 + static_cast<int>(random_() % 80);
                break;
            case 1:
                biased = 32766 - static_cast<int>(random_() % 70);
                break;
            case 2:
                biased = static_cast<int>(random_() % 70);
                break;
            default:
                biased = static_cast<int>(random_() % 32767);
                break;
        }
        if (biased == 0) m >>= 1 + random_() % 63;  // a denormal, without its integer bit
        return nativeFrom(m, static_cast<uint16_t>(sign | biased));
    }

  private:
    long double special() {
        switch (random_() % 5) {
            case 0:
                return 0.0L;
            case 1:
                return -0.0L;
            case 2:
                return (random_() & 1) ? LDBL_MAX : -LDBL_MAX;
            case 3:
                return (random_() & 1) ? LDBL_TRUE_MIN : -LDBL_MIN;
            default:
                return (random_() & 1) ? __builtin_infl() : -__builtin_infl();
        }
    }
    std::mt19937_64 random_;
};

// Raw arithmetic first (infinities and NaNs included), then the checked operations with their
// errors, the store to Single and the rounding to integers of each result.
TEST(SoftExtended, SameBitsAsLongDoubleOnRandomOperands) {
    Operands operands(20261224);
    for (int i = 0; i < 300000; ++i) {
        const long double a = operands.next(), b = operands.next();
        const SoftExtended sa = softFrom(a), sb = softFrom(b);
        ASSERT_TRUE(sameBits(sa, SoftExtended(a))) << "conversion of " << a;
        const struct {
            const char* name;
            long double native;
            SoftExtended soft;
        } raw[] = {{"+", a + b, sa + sb},
                   {"-", a - b, sa - sb},
                   {"*", a * b, sa * sb},
                   {"/", a / b, sa / sb}};
        for (const auto& r : raw)
            ASSERT_TRUE(sameBits(softFrom(r.native), r.soft))
                << a << " " << r.name << " " << b << ": " << r.native << " against " << r.soft;

        std::optional<long double> native;
        std::optional<SoftExtended> soft;
        const auto check = [&](const char* name, auto nativeStep, auto softStep) {
            native.reset();
            soft.reset();
            const auto nativeError = errorOf([&] { native = nativeStep(); });
            const auto softError = errorOf([&] { soft = softStep(); });
            ASSERT_EQ(softError, nativeError) << name << " " << a << ", " << b;
            if (!native) return;
            ASSERT_TRUE(sameBits(softFrom(*native), *soft)) << name << " " << a << ", " << b;
            Single ns = 0, ss = 0;
            const auto nativeStore = errorOf([&] { ns = storeSingle(*native); });
            ASSERT_EQ(errorOf([&] { ss = storeSingle(*soft); }), nativeStore) << name;
            ASSERT_EQ(std::bit_cast<uint32_t>(ss), std::bit_cast<uint32_t>(ns)) << name;
            ASSERT_EQ(std::bit_cast<uint64_t>(static_cast<double>(*soft)),
                      std::bit_cast<uint64_t>(static_cast<double>(*native)))
                << name;
            int32_t ni = 0, si = 0;
            const auto nativeRound = errorOf([&] { ni = roundToWidth<int32_t>(*native); });
            ASSERT_EQ(errorOf([&] { si = roundToWidth<int32_t>(*soft); }), nativeRound) << name;
            ASSERT_EQ(si, ni) << name;
        };
        const bool finite = __builtin_isfinite(a) && __builtin_isfinite(b);
        if (finite) {
            check(
                "add", [&] { return add(a, b); }, [&] { return add(sa, sb); });
            check(
                "subtract", [&] { return subtract(a, b); }, [&] { return subtract(sa, sb); });
            check(
                "multiply", [&] { return multiply(a, b); }, [&] { return multiply(sa, sb); });
            check(
                "divide", [&] { return divide(a, b); }, [&] { return divide(sa, sb); });
            ASSERT_EQ(compareNumbers(sa, sb), compareNumbers(a, b)) << a << " <> " << b;
        }
        check(
            "squareRoot", [&] { return squareRoot(a); }, [&] { return squareRoot(sa); });
    }
}

// Small integers scaled so that the products and the quotients of the rounding step land on
// the 16- and 32-bit ends, exactly halfway and just beside.
// Every int, float and double is an Extended exactly: the conversions give the same bits as long
// double's, at the ends of each type (zeros, denormals, the largest, infinities, NaNs) and for
// random bit patterns of every kind.
TEST(SoftExtended, ConversionsFromIntFloatAndDoubleAreExact) {
    const auto check = [](auto v) {
        ASSERT_TRUE(sameBits(softFrom(static_cast<long double>(v)), SoftExtended(v)))
            << "conversion of " << v;
    };
    for (int v : {0, 1, -1, 2, 3, 1000, -1000, INT32_MAX, INT32_MIN, INT32_MIN + 1}) check(v);
    for (float v :
         {0.0f, -0.0f, 1.0f, -1.5f, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MAX,
          -FLT_MAX, FLT_EPSILON, __builtin_inff(), -__builtin_inff(), __builtin_nanf("")})
        check(v);
    for (double v : {0.0, -0.0, 1.0, -1.5, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MAX,
                     -DBL_MAX, DBL_EPSILON, __builtin_inf(), -__builtin_inf(), __builtin_nan("")})
        check(v);
    std::mt19937_64 random(20260102);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        check(static_cast<int>(static_cast<uint32_t>(bits)));
        check(std::bit_cast<float>(static_cast<uint32_t>(bits)));
        check(std::bit_cast<double>(bits));
        // Denormals, whose significands the conversion must normalise, are rare among random
        // bits: their exponent fields cleared.
        check(std::bit_cast<float>(static_cast<uint32_t>(bits) & 0x807FFFFFu));
        check(std::bit_cast<double>(bits & 0x800FFFFFFFFFFFFFu));
    }
}

TEST(SoftExtended, RoundingToIntegersAtTheEndsOfEachWidth) {
    for (long double base : {32767.0L, -32768.0L, 2147483647.0L, -2147483648.0L, 0.0L, 2.0L}) {
        for (long double offset : {-1.0L, -0.5L, -0x1p-30L, 0.0L, 0x1p-30L, 0.5L, 1.0L, 1.5L}) {
            const long double v = base + offset;
            for (int bits : {16, 32}) {
                int64_t n = 0, s = 0;
                const auto ne = errorOf(
                    [&] { n = bits == 16 ? roundToWidth<int16_t>(v) : roundToWidth<int32_t>(v); });
                const auto se = errorOf([&] {
                    s = bits == 16 ? roundToWidth<int16_t>(softFrom(v))
                                   : roundToWidth<int32_t>(softFrom(v));
                });
                EXPECT_EQ(se, ne) << v << " to " << bits << " bits";
                EXPECT_EQ(s, n) << v << " to " << bits << " bits";
            }
        }
    }
}

// Decimal text rounds once to the same Extended as strtold gives, denormals and overflow too.
TEST(SoftExtended, DecimalTextAsStrtold) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        char text[64];
        const int exponent = static_cast<int>(random() % 9900) - 4950;
        std::snprintf(text, sizeof text, "%llu%llue%d",
                      static_cast<unsigned long long>(random() % 100000000000ull),
                      static_cast<unsigned long long>(random() % 100000000ull), exponent);
        ASSERT_TRUE(sameBits(SoftExtended::fromText(text), softFrom(std::strtold(text, nullptr))))
            << text;
    }
    for (const char* text : {"0", "1e-4951", "3.6e-4951", "1.8e-4951", "1.19e4932", "1.2e4932",
                             "0.1", "123456789012345678901234567890", "2.5e-5"})
        EXPECT_TRUE(sameBits(SoftExtended::fromText(text), softFrom(std::strtold(text, nullptr))))
            << text;
}

}  // namespace
}  // namespace tolvenik

#endif
