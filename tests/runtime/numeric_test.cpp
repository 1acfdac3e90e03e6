/*
 * Checks the numeric layer: arithmetic in Extended, the narrowing to Single and to integers, and
 * the elementary functions. One table runs steps through errorOf and compares the error number
 * raised, or none; the other tests compare results, by bit pattern where a Single's last bit or
 * sign matters. Many cases sit in pairs just inside and just outside a limit, because the order of
 * rounding and range check decides them. The last tests chain multiplication, division, storing
 * and the functions into the conversion of degrees.
 */
#include "runtime/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "tests/support/error_of.h"

namespace tolvenik {
namespace {

using testing::errorOf;

// Comparing bits tells -0 from 0, which == does not, and shows a mismatch in the last place
// directly.
uint32_t bitsOf(Single s) {
    return std::bit_cast<uint32_t>(s);
}

using std::signbit;

constexpr Extended kInfinity = std::numeric_limits<Extended>::infinity();
constexpr Extended kMax = std::numeric_limits<Extended>::max();
constexpr Extended kMin = std::numeric_limits<Extended>::min();  // the smallest normal number
// The smallest denormal, far below kMin; it checks that tiny arguments are neither flushed to zero
// nor stripped of their sign.
constexpr Extended kTrueMin = std::numeric_limits<Extended>::denorm_min();

// --- The checked arithmetic -----------------------------------------------------------------

TEST(Arithmetic, HoldsSixtyFourBitsAndRoundsTiesToEven) {
    // Extended has a 64-bit significand, so its neighbours above 1 are 2^-63 apart and 2^-64 is
    // exactly half a unit. Below 1 the spacing halves, which is why the subtraction of 2^-64
    // further down is exact.
    const Extended ulp = 0x1p-63L;  // one unit in the last place of Extended at 1
    EXPECT_EQ(add(1.0L, 0x1p-60L), 1.0L + 8 * ulp);
    EXPECT_EQ(add(1.0L, 0x1p-64L), 1.0L);                  // halfway, to the even 1
    EXPECT_EQ(add(1.0L + ulp, 0x1p-64L), 1.0L + 2 * ulp);  // halfway, to the even neighbour
    EXPECT_EQ(subtract(1.0L, 0x1p-64L), 1.0L - 0x1p-64L);  // exact below 1
    EXPECT_EQ(negate(0.0L), 0.0L);
    // 0 and -0 compare equal, so the line above cannot see the sign and it is checked separately.
    EXPECT_TRUE(signbit(negate(0.0L)));
    EXPECT_EQ(integerToExtended(-32768), -32768.0L);
    EXPECT_EQ(integerToExtended(32767), 32767.0L);
}

TEST(Arithmetic, CompareNumbersIsExact) {
    // 2^-60 is 8 units in the last place for Extended at 1, but far below a Single's spacing of
    // 2^-23. The values therefore differ until one of them is stored.
    EXPECT_EQ(compareNumbers(1.0L, add(1.0L, 0x1p-60L)), Ordering::less);
    EXPECT_EQ(compareNumbers(add(1.0L, 0x1p-60L), 1.0L), Ordering::greater);
    EXPECT_EQ(compareNumbers(-0.0L, 0.0L), Ordering::equal);
    EXPECT_EQ(compareNumbers(2.0L, 2.0L), Ordering::equal);
    // A Single stored from the Extended value compares equal to 1 again.
    EXPECT_EQ(compareNumbers(storeSingle(add(1.0L, 0x1p-60L)), 1.0L), Ordering::equal);
}

struct ErrorCase {
    const char* what;
    // Run for its error alone; the result is dropped.
    std::function<void()> step;
    std::optional<uint16_t> error;  // nullopt: no error
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name, instead
// of dumping the bytes of a struct it cannot print.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.what;
}

class NumericErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(NumericErrors, RaiseTheRightNumber) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(errorOf(c.step), c.error) << c.what;
}

const std::optional<uint16_t> kNone;
// Raised for arguments outside a function's domain: a square root of anything below zero, even the
// smallest denormal, and a sine or cosine beyond 2^31 in size. -0 and both ends of the range, 2^31
// and -2^31, are accepted.
const std::optional<uint16_t> kIllegal = 5;
// Also the answer to 0/0, and to exp of +infinity, where sine and cosine of an infinity raise 5.
// Underflow raises nothing.
const std::optional<uint16_t> kOverflow = 6;
// For a nonzero dividend only; 0/0 raises 6, so the dividend has to be looked at too.
const std::optional<uint16_t> kDivision = 11;

// The limits apply to the rounded value. 0x1.ffffffp127 lies halfway between the largest Single
// and 2^128, and the tie goes to 2^128, an overflow; 0x1.fffffefp127 rounds down and fits.
// 2147483904 is the next Single after 2^31, and 2^31 + 2^-32 the next Extended. Extended ends near
// exp(11356.5), so 11356 passes and 12000 does not. exp(100), about 2.7e43, is valid in Extended
// and fails only when stored as a Single, while exp(88), about 1.7e38, still fits.
INSTANTIATE_TEST_SUITE_P(
    Table, NumericErrors,
    ::testing::Values(
        ErrorCase{"1/0", [] { divide(1.0L, 0.0L); }, kDivision},
        ErrorCase{"-1/-0", [] { divide(-1.0L, -0.0L); }, kDivision},
        ErrorCase{"0/0", [] { divide(0.0L, 0.0L); }, kOverflow},
        ErrorCase{"-0/0", [] { divide(-0.0L, 0.0L); }, kOverflow},
        ErrorCase{"max/0.5", [] { divide(kMax, 0.5L); }, kOverflow},
        ErrorCase{"min/2^40 underflows", [] { divide(kMin, 0x1p40L); }, kNone},
        ErrorCase{"max+max", [] { add(kMax, kMax); }, kOverflow},
        ErrorCase{"-max-max", [] { subtract(-kMax, kMax); }, kOverflow},
        ErrorCase{"max*2", [] { multiply(kMax, 2.0L); }, kOverflow},
        ErrorCase{"min*min underflows", [] { multiply(kMin, kMin); }, kNone},
        ErrorCase{"max*1", [] { multiply(kMax, 1.0L); }, kNone},
        ErrorCase{"store 2^128", [] { storeSingle(0x1p128L); }, kOverflow},
        ErrorCase{"store -2^128", [] { storeSingle(-0x1p128L); }, kOverflow},
        ErrorCase{"store halfway above max", [] { storeSingle(0x1.ffffffp127L); }, kOverflow},
        ErrorCase{"store below halfway", [] { storeSingle(0x1.fffffefp127L); }, kNone},
        ErrorCase{"store 1e-46", [] { storeSingle(1e-46L); }, kNone},
        ErrorCase{"round 32767.5", [] { roundToInteger(32767.5L); }, kOverflow},
        ErrorCase{"round -32768.51", [] { roundToInteger(-32768.51L); }, kOverflow},
        ErrorCase{"round 1e10", [] { roundToInteger(1e10L); }, kOverflow},
        ErrorCase{"round -32768.5", [] { roundToInteger(-32768.5L); }, kNone},
        ErrorCase{"sqrt -1", [] { squareRoot(-1.0L); }, kIllegal},
        ErrorCase{"sqrt -denormal", [] { squareRoot(-kTrueMin); }, kIllegal},
        ErrorCase{"sqrt -0", [] { squareRoot(-0.0L); }, kNone},
        ErrorCase{"sin 2^31", [] { tolvenik::sin(2147483648.0L); }, kNone},
        ErrorCase{"sin -2^31", [] { tolvenik::sin(-2147483648.0L); }, kNone},
        ErrorCase{"sin 2147483904", [] { tolvenik::sin(2147483904.0L); }, kIllegal},
        ErrorCase{"cos 2147483904", [] { tolvenik::cos(2147483904.0L); }, kIllegal},
        ErrorCase{"cos -2147483904", [] { tolvenik::cos(-2147483904.0L); }, kIllegal},
        ErrorCase{"sin just above 2^31", [] { tolvenik::sin(2147483648.0L + 0x1p-32L); }, kIllegal},
        ErrorCase{"sin +inf", [] { tolvenik::sin(kInfinity); }, kIllegal},
        ErrorCase{"cos -inf", [] { tolvenik::cos(-kInfinity); }, kIllegal},
        ErrorCase{"exp +inf", [] { tolvenik::exp(kInfinity); }, kOverflow},
        ErrorCase{"exp 22713", [] { tolvenik::exp(22713.0L); }, kOverflow},
        ErrorCase{"exp -22713", [] { tolvenik::exp(-22713.0L); }, kNone},
        ErrorCase{"exp 12000, beyond Extended", [] { tolvenik::exp(12000.0L); }, kOverflow},
        ErrorCase{"exp 11356", [] { tolvenik::exp(11356.0L); }, kNone},
        ErrorCase{"exp 100", [] { tolvenik::exp(100.0L); }, kNone},
        ErrorCase{"store exp 100", [] { storeSingle(tolvenik::exp(100.0L)); }, kOverflow},
        ErrorCase{"exp 88", [] { storeSingle(tolvenik::exp(88.0L)); }, kNone}));

// --- Results of the operations that do not fail ----------------------------------------------

TEST(RoundToInteger, NearestWithTiesToEven) {
    struct {
        Extended in;
        int16_t out;
    } const cases[] = {{0.5L, 0},           {1.5L, 2},          {2.5L, 2},
                       {3.5L, 4},           {-0.5L, 0},         {-2.5L, -2},
                       {-1.5L, -2},         {0.49L, 0},         {0.51L, 1},
                       {-0.51L, -1},        {32767.49L, 32767}, {-32768.5L, -32768},
                       {-32767.5L, -32768}, {32766.5L, 32766},  {1.0L + 0x1p-63L, 1}};
    // The cast serves the failure message only; the value under test stays Extended.
    for (const auto& c : cases) EXPECT_EQ(roundToInteger(c.in), c.out) << (double)c.in;
}

// The range of each width is tested after the rounding: a value that rounds onto the range's
// end is inside, half a unit further out is not (ties go to the even neighbour).
TEST(RoundToWidth, RangeOfEachWidthAfterTheRounding) {
    // For 16 bits, 32767.5 is a tie between 32767 and the even 32768, which is out of range, while
    // -32768.5 ties to the even -32768 and fits. The 32-bit rows repeat this at 2^31. A NaN has no
    // nearest integer and raises 6 as well.
    struct {
        int bits;
        Extended in;
        std::optional<int64_t> out;  // nullopt: error 6
    } const cases[] = {
        {16, 32767.49L, 32767},
        {16, 32767.5L, std::nullopt},
        {16, -32768.5L, -32768},
        {16, -32768.51L, std::nullopt},
        {16, 40000.0L, std::nullopt},
        {32, 40000.5L, 40000},
        {32, -40001.5L, -40002},
        {32, 2147483646.5L, 2147483646},
        {32, 2147483647.49L, 2147483647},
        {32, 2147483647.5L, std::nullopt},
        {32, -2147483648.5L, -2147483648},
        {32, -2147483648.51L, std::nullopt},
        {32, 1e10L, std::nullopt},
        {32, std::numeric_limits<Extended>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        // Stays empty when the rounding throws, because the assignment inside the lambda is then
        // not reached.
        std::optional<int64_t> result;
        const std::optional<uint16_t> error = errorOf([&] {
            // Both branches widen to int64_t, so one result can hold either width without loss.
            result = c.bits == 16 ? int64_t{roundToWidth<int16_t>(c.in)}
                                  : int64_t{roundToWidth<int32_t>(c.in)};
        });
        if (c.out) {
            EXPECT_EQ(error, kNone) << c.bits << " bits, " << (double)c.in;
            EXPECT_EQ(result, c.out) << c.bits << " bits, " << (double)c.in;
        } else {
            EXPECT_EQ(error, kOverflow) << c.bits << " bits, " << (double)c.in;
        }
    }
}

TEST(StoreSingle, RoundsOnceToTwentyFourBits) {
    EXPECT_EQ(storeSingle(3.4028234663852886e38L), FLT_MAX);
    // Single denormals are multiples of 2^-149, about 1.4e-45. 1e-45 is 0.71 of that and rounds up
    // to one unit, 1e-46 is 0.07 of it and rounds to zero. The ties at 1.5 and 2.5 units both go
    // to the even 2.
    EXPECT_EQ(bitsOf(storeSingle(1e-45L)), 0x00000001u);  // the smallest denormal
    EXPECT_EQ(bitsOf(storeSingle(1e-46L)), 0x00000000u);
    EXPECT_EQ(bitsOf(storeSingle(-1e-46L)), 0x80000000u);           // the sign stays
    EXPECT_EQ(bitsOf(storeSingle(0x1p-149L * 1.5L)), 0x00000002u);  // denormal tie to even
    EXPECT_EQ(bitsOf(storeSingle(0x1p-149L * 2.5L)), 0x00000002u);
    EXPECT_EQ(bitsOf(storeSingle(1.0L + 0x1p-24L)), 0x3F800000u);  // tie to even
    EXPECT_EQ(bitsOf(storeSingle(1.0L + 3 * 0x1p-24L)), 0x3F800002u);
    // One rounding from Extended: just above the halfway point goes up, although rounding to
    // binary64 first would have landed on the halfway point and gone down.
    EXPECT_EQ(bitsOf(storeSingle(1.0L + 0x1p-24L + 0x1p-60L)), 0x3F800001u);
    EXPECT_EQ(bitsOf(storeSingle(3.1416L)), 0x40490FF9u);
    EXPECT_EQ(bitsOf(storeSingle(2e-5L)), 0x37A7C5ACu);
    EXPECT_EQ(bitsOf(storeSingle(0.025L)), 0x3CCCCCCDu);
}

TEST(SquareRoot, CorrectlyRoundedInExtended) {
    // The constant spells out all 64 significand bits, so an error in the last one fails the test.
    EXPECT_EQ(squareRoot(2.0L), 0xB504F333F9DE6484p-63L);
    EXPECT_EQ(squareRoot(4.0L), 2.0L);
    EXPECT_EQ(squareRoot(0.0L), 0.0L);
    EXPECT_TRUE(signbit(squareRoot(-0.0L)));
    // The argument lies below the smallest normal Extended, but its root 2^-8222 is normal and
    // exact.
    EXPECT_EQ(squareRoot(0x1p-16444L), 0x1p-8222L);  // a denormal argument
}

TEST(ElementaryFunctions, ZeroAndDenormalArguments) {
    EXPECT_EQ(tolvenik::sin(0.0L), 0.0L);
    EXPECT_FALSE(signbit(tolvenik::sin(0.0L)));
    EXPECT_TRUE(signbit(tolvenik::sin(-0.0L)));
    // For so small an argument the sine rounds to the argument itself, so a result of 0 would be
    // wrong.
    EXPECT_EQ(tolvenik::sin(kTrueMin), kTrueMin);
    EXPECT_EQ(tolvenik::sin(-kTrueMin), -kTrueMin);
    EXPECT_EQ(tolvenik::cos(0.0L), 1.0L);
    EXPECT_EQ(tolvenik::cos(-0.0L), 1.0L);
    EXPECT_EQ(tolvenik::cos(kTrueMin), 1.0L);
    EXPECT_EQ(tolvenik::exp(0.0L), 1.0L);
    EXPECT_EQ(tolvenik::exp(-0.0L), 1.0L);
    EXPECT_EQ(tolvenik::exp(-kTrueMin), 1.0L);
    EXPECT_EQ(tolvenik::exp(-kInfinity), 0.0L);
    EXPECT_EQ(tolvenik::exp(-22713.0L), 0.0L);
    EXPECT_EQ(tolvenik::exp(-30000.0L), 0.0L);
}

TEST(ElementaryFunctions, ValuesAccurateToExtended) {
    // cos(pi/3) is 1/2 to within the Extended rounding of the argument.
    const Extended thirdPi = 1.047197551196597746154214461093167628L;
    // The difference is formed in Extended and only then cast, so the cast cannot hide an error. A
    // tolerance of 1e-18 is about 18 units of Extended at this size and far below the 1.1e-16
    // spacing of double just under 1.
    EXPECT_NEAR((double)(tolvenik::cos(thirdPi) - 0.5L), 0.0, 1e-18);
    EXPECT_NEAR((double)(tolvenik::sin(-thirdPi) + 0.8660254037844386467637L), 0.0, 1e-18);
    EXPECT_NEAR((double)(tolvenik::exp(1.0L) - 2.718281828459045235360287L), 0.0, 1e-18);
    // Compared as a ratio, because an absolute tolerance means little for a value near 2.7e43.
    EXPECT_NEAR((double)(tolvenik::exp(100.0L) / 2.6881171418161354484e43L - 1), 0.0, 1e-17);
    EXPECT_GT(tolvenik::exp(-11000.0L), 0.0L);  // an Extended result far below the Single range
    // sin(2^31) = -0.97131017579..., cos(2^31) = 0.23781619457...: the reduction by an Extended
    // pi/4 costs some bits this far out, but not the Single's.
    EXPECT_NEAR((double)tolvenik::sin(2147483648.0L), -0.9713101758, 1e-9);
    EXPECT_NEAR((double)tolvenik::cos(-2147483648.0L), 0.2378161946, 1e-9);
}

// --- The start-up angle conversion, end to end -------------------------------------------------

struct Angle {
    Single degrees;
    // Expected bit patterns of the stored Singles, not angles or ratios in decimal.
    uint32_t radians, cosine, sine;
};

class DegreeConversion : public ::testing::TestWithParam<Angle> {};

TEST_P(DegreeConversion, GivesTheRadianSingleAndItsRotationTerms) {
    const Angle& a = GetParam();
    // Pi is rounded to Single before use, and the quotient is rounded once more when stored; the
    // product in between stays in Extended. Rounding at other places could change the last bits
    // expected below.
    const Single pi = storeSingle(3.1416L);
    const Single radians = storeSingle(divide(multiply(pi, a.degrees), 180.0f));
    EXPECT_EQ(bitsOf(radians), a.radians) << a.degrees;
    EXPECT_EQ(bitsOf(storeSingle(tolvenik::cos(radians))), a.cosine) << a.degrees;
    EXPECT_EQ(bitsOf(storeSingle(tolvenik::sin(radians))), a.sine) << a.degrees;
}

// At 180 degrees the radian value is the stored 3.1416 itself, a little above pi, so the sine is
// about -7.2e-6 instead of 0. At 90 degrees the excess is half as large, and so is the cosine.
// Negating 25 flips the sign bit of the radians and the sine but leaves the cosine alone.
INSTANTIATE_TEST_SUITE_P(ExampleAngles, DegreeConversion,
                         ::testing::Values(Angle{25, 0x3EDF6715, 0x3F6803C2, 0x3ED8618B},
                                           Angle{30, 0x3F060AA6, 0x3F5DB3CD, 0x3F000012},
                                           Angle{-25, 0xBEDF6715, 0x3F6803C2, 0xBED8618B},
                                           Angle{180, 0x40490FF9, 0xBF800000, 0xB6F2EEF5},
                                           Angle{90, 0x3FC90FF9, 0xB672EEF5, 0x3F800000},
                                           Angle{0, 0x00000000, 0x3F800000, 0x00000000}));

TEST(DegreeConversion, FullTurnsAreNotReduced) {
    const Single pi = storeSingle(3.1416L);
    auto radians = [&](Single d) { return storeSingle(divide(multiply(pi, d), 180.0f)); };
    EXPECT_EQ(bitsOf(storeSingle(tolvenik::cos(radians(360)))), 0x3F800000u);
    // One turn is about 1.45e-5 more than 2 pi, and that excess is what the sine returns. Two
    // turns double it, which raises the exponent by one: 0x3772EEF5 becomes 0x37F2EEF5. Reducing
    // the degrees first would give 0 in both cases.
    EXPECT_EQ(bitsOf(storeSingle(tolvenik::sin(radians(360)))), 0x3772EEF5u);
    EXPECT_EQ(bitsOf(storeSingle(tolvenik::sin(radians(720)))), 0x37F2EEF5u);
    // The largest accepted angle, and the next Single, whose radian value lies above 2^31.
    EXPECT_EQ(errorOf([&] { tolvenik::cos(radians(123041472512.0f)); }), kNone);
    // Singles of this size are 8192 apart, so this is the very next angle. Its radian value rounds
    // to 2^31 + 256, the first Single past the limit of the sine and cosine.
    EXPECT_EQ(radians(123041480704.0f), 2147483904.0f);
    EXPECT_EQ(errorOf([&] { tolvenik::cos(radians(123041480704.0f)); }), kIllegal);
}

}  // namespace
}  // namespace tolvenik
