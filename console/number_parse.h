// Conversion of one typed number of the input line into a Single: decimal with D/E exponents
// (blanks inside ignored), or a base prefix &H / &O / &, and the type suffixes ! # % &.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/numeric.h"

namespace tolvenik {

struct ParsedNumber {
    Single value;
    size_t next;  // position just after what the number took
};

// Reads one number of the line from `position` on (leading blanks skipped). Raises error 6
// (too large) or 13 (a % or & suffix that does not fit) through raiseRunTimeError.
ParsedNumber parseNumber(std::string_view line, size_t position);

// A decimal number as typed, before any rounding: [sign] digits [. digits] [E or D [sign]
// digits], the blanks inside passed over. Its value is digits x 10^exponent.
struct DecimalDigits {
    bool negative = false;
    std::string digits;  // every digit typed, leading and trailing zeros included
    // The written exponent, held within +-32767, less the count of digits after the point.
    int64_t exponent = 0;
    bool hasPointOrExponent = false;
    size_t next = 0;  // position just after what the number took
};

// Reads the decimal syntax from `position` on (no blanks skipped first). Raises nothing: an
// empty reading (no digit) is the value 0.
DecimalDigits readDecimalDigits(std::string_view line, size_t position);

// What a number passes over between any two of its characters: the blanks and the code 13.
size_t skipInsideNumber(std::string_view line, size_t position);

// The blanks the input line passes over between items: spaces and the codes 9 and 10.
size_t skipBlanks(std::string_view line, size_t position);

}  // namespace tolvenik
