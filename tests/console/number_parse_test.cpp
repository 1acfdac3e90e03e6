#include "console/number_parse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tolvenik {
namespace {

struct Case {
    std::string line;
    size_t position;
    uint32_t bits;   // the Single's bit pattern, when the number converts
    uint16_t error;  // the error raised instead, or 0
    size_t next;     // position after the number (when it converts)
};

constexpr uint16_t kOverflow = 6;
constexpr uint16_t kMismatch = 13;

Case ok(std::string line, uint32_t bits, size_t next, size_t position = 0) {
    return {std::move(line), position, bits, 0, next};
}
Case fails(std::string line, uint16_t error) {
    return {std::move(line), 0, 0, error, 0};
}

// A number with many zeros after the point and an exponent beyond the ceiling of 32767: the
// exponent stops growing, so the power of ten is 32767 - 32780 - 18 = -31, and the mantissa
// 1e17 times 10^-31 is 1e-14.
std::string saturatedExponent() {
    return "0." + std::string(32780, '0') + "1E40000";
}

// Digits past the 18th still count for the magnitude before the point; zeros ahead of the first
// significant digit after the point lower it.
std::string longInteger(const char* tail) {
    return "1" + std::string(400, '0') + tail;
}
std::string leadingZeros(size_t zeros, const char* tail) {
    return "0." + std::string(zeros, '0') + "1" + tail;
}

const Case kCases[] = {
    // Plain decimals, blanks around and inside, signs, exponents.
    ok("25", 0x41C80000, 2),
    ok(" 25 ", 0x41C80000, 4),
    ok("2 5", 0x41C80000, 3),
    ok("+25", 0x41C80000, 3),
    ok("30.0", 0x41F00000, 4),
    ok("5E0", 0x40A00000, 3),
    ok("0.5D1", 0x40A00000, 5),
    ok("0.5d1", 0x40A00000, 5),
    ok("- 5", 0xC0A00000, 3),
    ok("\t2\r5\n", 0x41C80000, 5),
    ok(".05", 0x3D4CCCCD, 3),
    ok("1E", 0x3F800000, 2),
    ok("1E+", 0x3F800000, 3),
    ok("5 E2", 0x43FA0000, 4),
    ok("25,30", 0x41F00000, 5, 3),
    // A comma always ends a number.
    ok("1,000", 0x3F800000, 1),
    ok("1,000", 0x00000000, 5, 2),
    // Empty numbers are +0; what ends a number is not taken.
    ok("", 0x00000000, 0),
    ok(",", 0x00000000, 0),
    ok("-", 0x00000000, 1),
    ok(".", 0x00000000, 1),
    ok("E", 0x00000000, 1),
    ok("-0", 0x00000000, 2),
    ok("0E99999", 0x00000000, 7),
    ok("1.2.3", 0x3F99999A, 3),
    ok("25x", 0x41C80000, 2),
    ok("+-5", 0x00000000, 1),
    ok("1E5.5", 0x47C35000, 3),
    // Range of a Single: overflow, the largest value, denormals, underflow to zero.
    fails("1E39", kOverflow),
    fails("1E400", kOverflow),
    fails("1E99999", kOverflow),
    fails("-1E39", kOverflow),
    fails("3.4028236E38", kOverflow),
    ok("3.4028235E38", 0x7F7FFFFF, 12),
    ok("1.401298464324817E-45", 0x00000001, 21),
    ok("7.1E-46", 0x00000001, 7),
    ok("1E-46", 0x00000000, 5),
    ok("1E-50", 0x00000000, 5),
    ok("-1E-400", 0x80000000, 7),
    // Ties to even at the Single's precision.
    ok("16777217", 0x4B800000, 8),
    ok("16777219", 0x4B800002, 8),
    // 1 + 2^-24 is halfway between 1 and the next Single. This value lies 4.6e-18 above it:
    // binary64 rounds it onto the halfway point, and the tie then goes to 1.
    ok("1.00000005960464478", 0x3F800000, 19),
    // 1 + 2^-24 + 2^-53 is halfway between two binary64 numbers. Above it, binary64 rounds up and
    // the Single follows; the 19th digit would put the second value above it too, but only 18
    // significant digits are used, and 1.00000005960464488 lies below.
    ok("1.00000005960464489", 0x3F800001, 19),
    ok("1.000000059604644887", 0x3F800000, 20),
    ok(saturatedExponent(), 0x283424DC, 32789),
    fails(longInteger(""), kOverflow),
    ok(longInteger("E-400"), 0x3F800000, 406),
    ok(longInteger("5E-401"), 0x3F800000, 407),
    ok(leadingZeros(30, "E31"), 0x3F800000, 36),
    ok(leadingZeros(340, ""), 0x00000000, 343),
    ok("123456789012345678901234E-23", 0x3F9E0652, 28),
    // Suffixes.
    ok("1!", 0x3F800000, 2),
    ok("1#", 0x3F800000, 2),
    ok("12%", 0x41400000, 3),
    ok("12 %", 0x41400000, 4),
    ok("-32768%", 0xC7000000, 7),
    ok("%", 0x00000000, 1),
    ok("70000&", 0x4788B800, 6),
    ok("-2147483648&", 0xCF000000, 12),
    ok("2147483647&", 0x4F000000, 11),
    fails("1.5%", kMismatch),
    fails("12.%", kMismatch),
    fails("1E2%", kMismatch),
    fails("32768%", kMismatch),
    fails("2147483648&", kMismatch),
    fails("1.&", kMismatch),
    fails("-&", kMismatch),
    fails("1E400%", kOverflow),
    // Base prefixes.
    ok("&H1F", 0x41F80000, 4),
    ok("&h1f", 0x41F80000, 4),
    ok("&17", 0x41700000, 3),
    ok("&O17", 0x41700000, 4),
    ok("&o17", 0x41700000, 4),
    ok("&HFFFF", 0xBF800000, 6),
    ok("&H8000", 0xC7000000, 6),
    ok("&HFFFF&", 0x477FFF00, 7),
    ok("&H10000", 0x47800000, 7),
    ok("&HFFFFFFFF", 0xBF800000, 10),
    ok("&H-1", 0xBF800000, 4),
    ok("&-17", 0xC1700000, 4),
    ok("&", 0x00000000, 1),
    ok(" &H1F %", 0x41F80000, 5),
    ok("&HG", 0x00000000, 2),
    ok("&8", 0x00000000, 1),
    ok("&O19", 0x3F800000, 3),
    ok("&H 1", 0x00000000, 2),
    ok("&HFFFF%", 0xBF800000, 7),
    fails("&H10000%", kMismatch),
    fails("&&", kMismatch),
    fails("&H&", kMismatch),
    fails("&H123456789", kOverflow),
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.line.substr(0, 40) << '"';
}

class ParseNumber : public ::testing::TestWithParam<Case> {};

TEST_P(ParseNumber, GivesTheSingleOrTheError) {
    const Case& c = GetParam();
    std::optional<uint16_t> raised;
    ParsedNumber got{};
    try {
        got = parseNumber(c.line, c.position);
    } catch (const RunTimeError& e) {
        raised = e.number;
    }
    if (c.error != 0) {
        ASSERT_TRUE(raised.has_value()) << "no error for \"" << c.line << '"';
        EXPECT_EQ(*raised, c.error) << c.line;
        return;
    }
    ASSERT_FALSE(raised.has_value()) << "error " << *raised << " for \"" << c.line << '"';
    EXPECT_EQ(std::bit_cast<uint32_t>(got.value), c.bits)
        << std::hex << "\"" << c.line.substr(0, 40) << "\" gave " << got.value;
    EXPECT_EQ(got.next, c.next) << c.line.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseNumber, ::testing::ValuesIn(kCases));

TEST(SkipBlanks, PassesSpacesTabsAndLineFeedsOnly) {
    EXPECT_EQ(skipBlanks(" \t\n,", 0), 3u);
    EXPECT_EQ(skipBlanks("1 \r", 1), 2u);
    EXPECT_EQ(skipBlanks("  ", 0), 2u);
    EXPECT_EQ(skipBlanks("x", 0), 0u);
    EXPECT_EQ(skipBlanks("ab", 5), 5u);
}

}  // namespace
}  // namespace tolvenik
