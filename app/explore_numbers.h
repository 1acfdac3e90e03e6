// The four numbers of an explored view as exact decimals. The keys step them as decimal text
// (25 -> 30, 5 -> 2.5), never in binary, and each view's Singles are what the input line makes
// of that text: the view is the picture of a run with those four numbers typed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/numeric.h"

namespace tolvenik {

// coefficient x 10^exponent, with the sign apart. The coefficient's digits have no leading or
// trailing zero; an empty coefficient is zero.
struct DecimalNumber {
    bool negative = false;
    std::string coefficient;
    int32_t exponent = 0;
    friend bool operator==(const DecimalNumber&, const DecimalNumber&) = default;
};

// The exact value of a decimal number as typed: [sign] digits [. digits] [E or D [sign] digits]
// with an optional ! or # after it and blanks anywhere inside; nothing for any other form (a base
// prefix, a % or & suffix) or an exponent beyond what a Single can need. The syntax is the input
// line's own (readDecimalDigits), read without rounding.
std::optional<DecimalNumber> typedDecimal(std::string_view item);
// The exact value of a Single (every Single is a finite decimal).
DecimalNumber decimalOf(Single value);

DecimalNumber plusWhole(const DecimalNumber& number, int64_t whole);
DecimalNumber doubled(const DecimalNumber& number);
DecimalNumber halved(const DecimalNumber& number);
// Whether |number| < 10^power.
bool magnitudeBelow(const DecimalNumber& number, int32_t power);

// The number as the input line reads it: plain digits with a point where that is short, else a
// mantissa with an E exponent ("4E38", "1.5E-20").
std::string decimalText(const DecimalNumber& number);

// A view: A, B, DX, DY.
using ViewNumbers = std::array<DecimalNumber, 4>;

// An accepted line of four numbers: the Singles the input line made of it, and their decimals,
// as typed where an item is a plain decimal, else the Single's own value.
struct TypedView {
    ViewNumbers numbers;
    std::array<Single, 4> values{};
};
TypedView typedViewOf(std::string_view line);
// The Singles of a view: its four texts read as the input line reads a number (which raises its
// errors, an overflow for one).
std::array<Single, 4> singlesOf(const ViewNumbers& view);
// "A=30 B=30 DX=5 DY=5"
std::string viewLabel(const ViewNumbers& view);
// "30,30,5,5"
std::string viewLine(const ViewNumbers& view);

}  // namespace tolvenik
