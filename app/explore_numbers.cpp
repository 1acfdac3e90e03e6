/*
 * Does exact arithmetic on decimal digit strings and converts between typed text, Singles and
 * those decimals. A typed line is split into four items, each kept both as its Single and as a
 * decimal; key steps then change only the decimals, and a changed view becomes Singles again by
 * being written as text and parsed like input. Results of the arithmetic go through one
 * normalizing step, so equal values have equal fields and views can be compared member by member.
 * The functions share no state.
 */
#include "app/explore_numbers.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "console/number_parse.h"

namespace tolvenik {

namespace {

// Digit strings, most significant first. Written by hand: adding, subtracting and multiplying by
// 2 or 5 is all the keys need, too little to bring in a big-number library.
using Digits = std::string;

// Beyond this decimal exponent a typed number is taken by its Single instead: no Single needs more.
constexpr int32_t largestTypedExponent = 400;

// Trailing zeros move into the exponent: "02500" with exponent 0 becomes "25" with exponent 2. A
// value of only zeros, or no digits, returns the default number, which drops the sign, so a
// negative zero equals zero.
DecimalNumber normalized(bool negative, Digits digits, int32_t exponent) {
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return {};
    digits.erase(0, first);
    const size_t last = digits.find_last_not_of('0');
    exponent += static_cast<int32_t>(digits.size() - 1 - last);
    digits.erase(last + 1);
    return {negative, std::move(digits), exponent};
}

Digits addDigits(const Digits& a, const Digits& b) {
    Digits sum;
    int carry = 0;
    // Runs on while a carry is left, so the sum may be one digit longer than both inputs: 95 + 5
    // gives "100".
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int d = carry;
        if (i < a.size()) d += a[a.size() - 1 - i] - '0';
        if (i < b.size()) d += b[b.size() - 1 - i] - '0';
        sum.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    std::reverse(sum.begin(), sum.end());
    return sum;
}

// a - b for a >= b.
Digits subtractDigits(const Digits& a, const Digits& b) {
    Digits difference;
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = a[a.size() - 1 - i] - '0' - borrow;
        if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
        borrow = d < 0 ? 1 : 0;
        difference.push_back(static_cast<char>('0' + d + 10 * borrow));
    }
    std::reverse(difference.begin(), difference.end());
    return difference;
}

// Compares two digit strings without leading zeros.
int compareDigits(const Digits& a, const Digits& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // At equal length the character order of the digits is their numeric order.
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// An empty string gives an empty product, so zero stays zero when doubled or halved.
Digits timesSmall(const Digits& a, int factor) {
    Digits product;
    int carry = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const int d = (a[i] - '0') * factor + carry;
        product.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    for (; carry; carry /= 10) product.push_back(static_cast<char>('0' + carry % 10));
    std::reverse(product.begin(), product.end());
    return product;
}

DecimalNumber sum(const DecimalNumber& x, const DecimalNumber& y) {
    if (x.coefficient.empty()) return y;
    if (y.coefficient.empty()) return x;
    const int32_t exponent = std::min(x.exponent, y.exponent);
    // Padding brings both to the smaller exponent: 2.5 + 5 becomes "25" + "50" at exponent -1,
    // giving 7.5. The zeros go on at the end, so compareDigits still gets strings without leading
    // zeros.
    const Digits a = x.coefficient + Digits(static_cast<size_t>(x.exponent - exponent), '0');
    const Digits b = y.coefficient + Digits(static_cast<size_t>(y.exponent - exponent), '0');
    if (x.negative == y.negative) return normalized(x.negative, addDigits(a, b), exponent);
    if (compareDigits(a, b) >= 0) return normalized(x.negative, subtractDigits(a, b), exponent);
    return normalized(y.negative, subtractDigits(b, a), exponent);
}

}  // namespace

std::optional<DecimalNumber> typedDecimal(std::string_view item) {
    const DecimalDigits typed = readDecimalDigits(item, skipInsideNumber(item, 0));
    size_t p = typed.next;
    if (p < item.size() && (item[p] == '!' || item[p] == '#')) p = skipInsideNumber(item, p + 1);
    if (p != item.size()) return std::nullopt;
    DecimalNumber number = normalized(typed.negative, typed.digits, 0);
    // Zero returns before the exponent check, so a zero typed with a huge exponent is still
    // accepted.
    if (number.coefficient.empty()) return number;
    const int64_t exponent = typed.exponent + number.exponent;
    if (std::abs(exponent) > largestTypedExponent) return std::nullopt;
    number.exponent = static_cast<int32_t>(exponent);
    return number;
}

DecimalNumber decimalOf(Single value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    const bool negative = (bits >> 31) != 0;
    const uint32_t biased = (bits >> 23) & 0xFF;
    uint32_t mantissa = bits & 0x7FFFFF;
    int power = -149;  // value = mantissa x 2^power
    // A biased exponent of 0 marks zero or a subnormal, which has no implicit leading bit and
    // keeps the power -149.
    if (biased != 0) {
        mantissa |= 0x800000;
        power = static_cast<int>(biased) - 150;
    }
    Digits digits = std::to_string(mantissa);
    for (int i = 0; i < power; ++i) digits = timesSmall(digits, 2);
    // m x 2^-k = m x 5^k x 10^-k
    for (int i = 0; i < -power; ++i) digits = timesSmall(digits, 5);
    // A positive power is already multiplied into the digits, leaving exponent 0. For 2.5 the
    // mantissa is 10485760 and the power -22; times 5^22 at exponent -22 this normalizes to "25"
    // with exponent -1.
    return normalized(negative, digits, std::min(power, 0));
}

DecimalNumber plusWhole(const DecimalNumber& number, int64_t whole) {
    return sum(number, normalized(whole < 0, std::to_string(whole < 0 ? -whole : whole), 0));
}

DecimalNumber doubled(const DecimalNumber& number) {
    return normalized(number.negative, timesSmall(number.coefficient, 2), number.exponent);
}

// Half is five times the number, one decimal place down: 5 becomes "25" with exponent -1, so no
// digit is ever lost.
DecimalNumber halved(const DecimalNumber& number) {
    return normalized(number.negative, timesSmall(number.coefficient, 5), number.exponent - 1);
}

bool magnitudeBelow(const DecimalNumber& number, int32_t power) {
    if (number.coefficient.empty()) return true;
    // Without leading zeros, size plus exponent is the smallest n with |number| < 10^n. For power
    // -1, 0.1 gives 0 and is not below; 0.05 gives -1 and is.
    return static_cast<int64_t>(number.coefficient.size()) + number.exponent <= power;
}

std::string decimalText(const DecimalNumber& number) {
    if (number.coefficient.empty()) return "0";
    const Digits& c = number.coefficient;
    const auto length = static_cast<int64_t>(c.size());
    const int64_t whole = length + number.exponent;  // digits before the point
    std::string text = number.negative ? "-" : "";
    if (number.exponent >= 0 && whole <= 21) {
        text += c + Digits(static_cast<size_t>(number.exponent), '0');
    } else if (number.exponent < 0 && whole > 0) {
        text.append(c, 0, static_cast<size_t>(whole));
        text += '.';
        text.append(c, static_cast<size_t>(whole));
    } else if (number.exponent < 0 && whole > -6) {
        // Up to five zeros follow the point: "5" with exponent -2 has whole = -1 and gives "0.05".
        text += "0.";
        text.append(static_cast<size_t>(-whole), '0');
        text += c;
    } else {
        text += c[0];
        if (length > 1) {
            text += '.';
            text.append(c, 1);
        }
        text += 'E';
        // One digit stands before the point, hence whole - 1: "15" with exponent -21 has whole =
        // -19 and gives "1.5E-20".
        text += std::to_string(whole - 1);
    }
    return text;
}

TypedView typedViewOf(std::string_view line) {
    TypedView view;
    size_t p = 0;
    for (size_t i = 0; i < view.numbers.size(); ++i) {
        const size_t start = p;
        const ParsedNumber number = parseNumber(line, p);
        // The stretch parseNumber consumed is read a second time for its exact decimal, so 0.1
        // stays 0.1 and not the longer value of its Single.
        const std::optional<DecimalNumber> typed =
            typedDecimal(line.substr(start, number.next - start));
        view.values[i] = number.value;
        view.numbers[i] = typed ? *typed : decimalOf(number.value);
        p = skipBlanks(line, number.next);
        if (p < line.size() && line[p] == ',') ++p;
    }
    return view;
}

std::array<Single, 4> singlesOf(const ViewNumbers& view) {
    std::array<Single, 4> values{};
    // Errors from parseNumber pass through to the caller; Explorer::draw catches a RunTimeError
    // and goes back to the view shown.
    for (size_t i = 0; i < view.size(); ++i) values[i] = parseNumber(decimalText(view[i]), 0).value;
    return values;
}

std::string viewLabel(const ViewNumbers& view) {
    return "A=" + decimalText(view[0]) + " B=" + decimalText(view[1]) +
           " DX=" + decimalText(view[2]) + " DY=" + decimalText(view[3]);
}

// The items are in the order typedViewOf reads them, without blanks; Explorer::save also builds
// its file name from this text.
std::string viewLine(const ViewNumbers& view) {
    return decimalText(view[0]) + "," + decimalText(view[1]) + "," + decimalText(view[2]) + "," +
           decimalText(view[3]);
}

}  // namespace tolvenik
