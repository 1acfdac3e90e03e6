// Conversion of one typed number of the input line into a Single: decimal with D/E exponents
// (blanks inside ignored), or a base prefix &H / &O / &, and the type suffixes ! # % &.
#pragma once

#include <cstddef>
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

// The blanks the input line passes over between items: spaces and the codes 9 and 10.
size_t skipBlanks(std::string_view line, size_t position);

}  // namespace tolvenik
