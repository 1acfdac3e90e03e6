#include "console/number_parse.h"

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tolvenik {

namespace {

constexpr int significantDigits = 18;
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
        magnitude = magnitude * base + static_cast<unsigned>(v);
        // More than 32 bits of digits cannot be held in either reading.
        if (magnitude > UINT32_MAX) raiseRunTimeError(err::overflow);
        hasDigit = true;
    }
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    bool longSuffix = p < line.size() && line[p] == '&';
    double value = (!longSuffix && bits <= 0xFFFFu)
                       ? static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(bits)))
                       : static_cast<double>(static_cast<int32_t>(bits));
    return {value, p, NumberForm{false, hasDigit, false}};
}

Reading readDecimal(std::string_view line, size_t p) {
    // Position of the next character that is not passed over, from p on.
    auto pass = [&](size_t q) {
        while (q < line.size() && isIgnoredInNumber(line[q])) ++q;
        return q;
    };
    auto at = [&](size_t q) { return q < line.size() ? line[q] : '\0'; };

    NumberForm form;
    bool negative = false;
    if (at(p) == '+' || at(p) == '-') {
        negative = at(p) == '-';
        p = pass(p + 1);
    }

    char mantissa[significantDigits + 1] = {};
    int taken = 0;                  // significant digits kept in the mantissa
    long long beforePoint = 0;      // significant digits before the point, kept or not
    long long zerosAfterPoint = 0;  // zeros after the point ahead of the first significant digit
    bool seenPoint = false;
    for (;;) {
        char c = at(p);
        if (isDecimalDigit(c)) {
            form.hasDigit = true;
            bool significant = taken > 0 || c != '0';
            if (significant) {
                if (taken < significantDigits) mantissa[taken++] = c;
                if (!seenPoint) ++beforePoint;
            } else if (seenPoint) {
                ++zerosAfterPoint;
            }
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
            form.hasPointOrExponent = true;
        } else {
            break;
        }
        p = pass(p + 1);
    }

    int32_t exponent = 0;
    if (char e = upper(at(p)); e == 'E' || e == 'D') {
        form.hasPointOrExponent = true;
        p = pass(p + 1);
        bool negativeExponent = false;
        if (at(p) == '+' || at(p) == '-') {
            negativeExponent = at(p) == '-';
            p = pass(p + 1);
        }
        while (isDecimalDigit(at(p))) {
            exponent = exponent * 10 + (at(p) - '0');
            if (exponent > exponentCeiling) exponent = exponentCeiling;
            p = pass(p + 1);
        }
        if (negativeExponent) exponent = -exponent;
    }

    if (taken == 0) return {0.0, p, form};  // no significant digit: +0 whatever the sign

    while (taken < significantDigits) mantissa[taken++] = '0';
    long long power =
        exponent + beforePoint - (beforePoint == 0 ? zerosAfterPoint : 0) - significantDigits;
    if (power < smallestPower) power = smallestPower;
    if (power > largestPower) power = largestPower;

    // The decimal value M x 10^d rounded once to Extended, by the C library's strtold or MPFR's
    // conversion: a correctly rounded decimal conversion is long and easy to get wrong.
    char text[significantDigits + 16];
    std::snprintf(text, sizeof text, "%se%lld", mantissa, power);
    Extended x = decimalToExtended(text);
    if (negative) x = -x;

    double rounded = static_cast<double>(x);
    if (!(__builtin_fabs(rounded) <= DBL_MAX)) raiseRunTimeError(err::overflow);
    return {rounded, p, form};
}

}  // namespace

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
            bool fits = !r.form.decimal || (r.value >= -2147483648.0 && r.value <= 2147483647.0);
            if (r.form.hasPointOrExponent || !r.form.hasDigit || !fits)
                raiseRunTimeError(err::typeMismatch);
        }
    }

    return {storeSingle(r.value), r.next};
}

}  // namespace tolvenik
