/*
 * Turns the text of one number into a Single. parseNumber skips leading blanks, lets the first
 * character choose the base-prefix or the decimal reader, then applies the type suffix to the
 * Reading it gets back and stores the value. The decimal path first gathers digits and a power of
 * ten as text, without rounding, and only then converts them. Positions are indexes into the
 * caller's line, and each step hands on the index where the next one continues. Errors leave
 * through raiseRunTimeError.
 */
#include "console/number_parse.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tolvenik {

namespace {

constexpr int significantDigits = 18;
// With an 18-digit mantissa, powers beyond these two bounds cannot change the outcome: below 10^18
// x 10^-346 binary64 gives zero, and from 10^17 x 10^314 on it overflows.
constexpr int smallestPower = -346;
constexpr int largestPower = 314;
constexpr int32_t exponentCeiling = 32767;

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Inside a decimal number these are passed over between any two characters.
bool isIgnoredInNumber(char c) {
    return c == ' ' || c == 9 || c == 10 || c == 13;
}

// Gives -1 for a character that is no digit in this base, which ends the number: "&18" reads as 1
// and stops at the 8.
int digitValue(char c, unsigned base) {
    char u = upper(c);
    int v = -1;
    if (u >= '0' && u <= '9') v = u - '0';
    if (u >= 'A' && u <= 'F') v = u - 'A' + 10;
    return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

// What the suffix rules need to know about the number just read.
struct NumberForm {
    bool hasPointOrExponent = false;
    bool hasDigit = false;
    bool decimal = true;
};

// The suffix is not taken yet: `next` is where parseNumber looks for it.
struct Reading {
    double value;  // exact for a base-prefix number, rounded to binary64 for a decimal one
    size_t next;
    NumberForm form;
};

Reading readBasePrefix(std::string_view line, size_t p) {
    ++p;  // the "&"
    unsigned base = 8;
    if (p < line.size()) {
        char u = upper(line[p]);
        if (u == 'H') {
            base = 16;
            ++p;
        } else if (u == 'O') {
            ++p;
        }
    }
    bool negative = false;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
        negative = line[p] == '-';
        ++p;
    }
    uint64_t magnitude = 0;
    bool hasDigit = false;
    for (; p < line.size(); ++p) {
        int v = digitValue(line[p], base);
        if (v < 0) break;
        // Checked after every digit, so the 64-bit product cannot wrap before the test sees it.
        magnitude = magnitude * base + static_cast<unsigned>(v);
        // More than 32 bits of digits cannot be held in either reading.
        if (magnitude > UINT32_MAX) raiseRunTimeError(err::overflow);
        hasDigit = true;
    }
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    // The suffix is only looked at here, since it decides the width; parseNumber steps over it. Up
    // to 16 bits without it read as a signed 16-bit number: &HFFFF is -1, &HFFFF& is 65535, and
    // &H10000 is 65536.
    bool longSuffix = p < line.size() && line[p] == '&';
    double value = (!longSuffix && bits <= 0xFFFFu)
                       ? static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(bits)))
                       : static_cast<double>(static_cast<int32_t>(bits));
    return {value, p, NumberForm{false, hasDigit, false}};
}

Reading readDecimal(std::string_view line, size_t p) {
    const DecimalDigits typed = readDecimalDigits(line, p);
    const NumberForm form{typed.hasPointOrExponent, !typed.digits.empty(), true};
    const size_t first = typed.digits.find_first_not_of('0');
    if (first == std::string::npos) return {0.0, typed.next, form};  // +0 whatever the sign

    // The first significant digits, the rest dropped (not rounded), as M x 10^power with M of
    // exactly significantDigits digits.
    const std::string_view significant = std::string_view(typed.digits).substr(first);
    // The zero fill supplies the terminator that copy does not write and snprintf needs.
    char mantissa[significantDigits + 1] = {};
    const size_t taken = std::min<size_t>(significant.size(), significantDigits);
    significant.copy(mantissa, taken);
    for (size_t i = taken; i < significantDigits; ++i) mantissa[i] = '0';
    // For 123.45 the digits are 12345 and the exponent -2, so the power is -2 + 5 - 18 = -15, and
    // 123450000000000000 x 10^-15 is the value again.
    long long power =
        typed.exponent + static_cast<long long>(significant.size()) - significantDigits;
    if (power < smallestPower) power = smallestPower;
    if (power > largestPower) power = largestPower;

    // The decimal value M x 10^d rounded once to Extended, by the C library's strtold or MPFR's
    // conversion: a correctly rounded decimal conversion is long and easy to get wrong.
    char text[significantDigits + 16];
    std::snprintf(text, sizeof text, "%se%lld", mantissa, power);
    Extended x = decimalToExtended(text);
    if (typed.negative) x = -x;

    double rounded = static_cast<double>(x);
    // Written as a negated comparison so that a NaN raises the error as well as an infinity.
    if (!(__builtin_fabs(rounded) <= DBL_MAX)) raiseRunTimeError(err::overflow);
    return {rounded, typed.next, form};
}

}  // namespace

DecimalDigits readDecimalDigits(std::string_view line, size_t p) {
    auto pass = [&](size_t q) { return skipInsideNumber(line, q); };
    // Past the end this gives a NUL, which matches no branch below, so no step needs its own
    // bounds check.
    auto at = [&](size_t q) { return q < line.size() ? line[q] : '\0'; };

    DecimalDigits typed;
    if (at(p) == '+' || at(p) == '-') {
        typed.negative = at(p) == '-';
        p = pass(p + 1);
    }

    bool seenPoint = false;
    // Blanks after the last character are passed over too, so a suffix may stand apart from a
    // decimal number, as in "12 %". A second point ends the number.
    for (;; p = pass(p + 1)) {
        const char c = at(p);
        if (isDecimalDigit(c)) {
            typed.digits.push_back(c);
            if (seenPoint) --typed.exponent;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
            typed.hasPointOrExponent = true;
        } else {
            break;
        }
    }

    // An exponent letter without digits is accepted as exponent 0. "1.5E3" leaves digits 15 and
    // exponent -1 + 3 = 2.
    if (const char e = upper(at(p)); e == 'E' || e == 'D') {
        typed.hasPointOrExponent = true;
        p = pass(p + 1);
        bool negativeExponent = false;
        if (at(p) == '+' || at(p) == '-') {
            negativeExponent = at(p) == '-';
            p = pass(p + 1);
        }
        int32_t written = 0;
        for (; isDecimalDigit(at(p)); p = pass(p + 1)) {
            written = written * 10 + (at(p) - '0');
            // Clamping at each digit keeps the next multiplication within int32_t, however many
            // digits follow.
            if (written > exponentCeiling) written = exponentCeiling;
        }
        typed.exponent += negativeExponent ? -written : written;
    }
    typed.next = p;
    return typed;
}

size_t skipInsideNumber(std::string_view line, size_t position) {
    while (position < line.size() && isIgnoredInNumber(line[position])) ++position;
    return position;
}

size_t skipBlanks(std::string_view line, size_t position) {
    while (position < line.size() &&
           (line[position] == ' ' || line[position] == 9 || line[position] == 10))
        ++position;
    return position;
}

ParsedNumber parseNumber(std::string_view line, size_t position) {
    size_t p = skipBlanks(line, position);
    Reading r =
        (p < line.size() && line[p] == '&') ? readBasePrefix(line, p) : readDecimal(line, p);

    if (r.next < line.size()) {
        char s = line[r.next];
        if (s == '!' || s == '#') {
            ++r.next;
        } else if (s == '%') {
            ++r.next;
            bool whole = r.value == __builtin_trunc(r.value);
            if (r.form.hasPointOrExponent || !whole || r.value < -32768.0 || r.value > 32767.0)
                raiseRunTimeError(err::typeMismatch);
        } else if (s == '&') {
            ++r.next;
            // A base-prefix value already fits 32 bits, so only a decimal one needs the range
            // test.
            bool fits = !r.form.decimal || (r.value >= -2147483648.0 && r.value <= 2147483647.0);
            if (r.form.hasPointOrExponent || !r.form.hasDigit || !fits)
                raiseRunTimeError(err::typeMismatch);
        }
    }

    return {storeSingle(r.value), r.next};
}

}  // namespace tolvenik
