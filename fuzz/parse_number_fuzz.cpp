// The number parser on any bytes: every number read from every position of the line is a finite
// Single, the position after it lies within the line, and the only errors are 6 and 13. Plain
// forms are checked against values worked out here: digits alone give the integer rounded to
// binary64 and then to Single, and &H with up to four hex digits gives its 16-bit reading.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/number_parse.h"
#include "runtime/errors.h"

namespace {

using tolvenik::Single;

[[noreturn]] void fail() {
    std::abort();
}

bool allOf(std::string_view s, bool (*ok)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value a plain form must give, when the whole line is one.
bool expectedValue(std::string_view line, Single& expected) {
    bool negative = false;
    std::string_view digits = line;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    if (allOf(digits, isDigit)) {
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits.size() > 18) return false;  // digits past the 18th are dropped
        uint64_t n = 0;
        for (char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
        // Exact in Extended, then one rounding to binary64 and one to Single.
        const auto once = static_cast<double>(n);
        expected = n == 0 ? 0.0f : static_cast<Single>(negative ? -once : once);
        return true;
    }
    if (!negative && line.size() >= 3 && line.size() <= 6 && line[0] == '&' &&
        (line[1] == 'H' || line[1] == 'h') && allOf(line.substr(2), isHexDigit)) {
        const auto n =
            static_cast<uint16_t>(std::strtoul(std::string(line.substr(2)).c_str(), nullptr, 16));
        expected = static_cast<Single>(static_cast<int16_t>(n));
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    Single expected = 0;
    if (expectedValue(line, expected)) {
        const tolvenik::ParsedNumber n = tolvenik::parseNumber(line, 0);
        if (n.next != line.size()) fail();
        if (!(n.value == expected) || std::signbit(n.value) != std::signbit(expected)) fail();
    }

    size_t p = 0;
    while (p <= line.size()) {
        try {
            const tolvenik::ParsedNumber n = tolvenik::parseNumber(line, p);
            if (!std::isfinite(n.value)) fail();
            if (n.next < p || n.next > line.size()) fail();
            p = n.next > p ? n.next : p + 1;
        } catch (const tolvenik::RunTimeError& e) {
            if (e.number != tolvenik::err::overflow && e.number != tolvenik::err::typeMismatch)
                fail();
            ++p;
        }
    }
    return 0;
}
