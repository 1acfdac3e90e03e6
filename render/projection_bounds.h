// The one source of the double kernel's proof (fast_projection.cpp): the scene it covers and,
// for each stored value, the bound beta on |double - Extended| and the width b of its
// acceptance test. The kernels, fastProjectionFor and the program's sceneConstants read them
// from here; each comment names the proof's paragraph that justifies the constant, and the
// static_asserts below check the proof's two conditions on every width (b >= 2 beta, b >= 4u).
//
// A bound on a step is written as error * terms, the terms being those of the step's width: a
// relative bound multiplies |v| (the step's double value), a "scaled" one the sum of magnitudes
// the step's operations round (|x| + |y| for a rotated coordinate, (|H| + |E|) Pp for screenX),
// an absolute one 1.
#pragma once

#include "runtime/numeric.h"

namespace tolvenik::proof {

// The scene (paragraph "The scene"): the program's own values, Singles as it stores them.
inline constexpr Single viewDistance = 2000;  // V: the divisor V - depth >= 1199 ("perspective")
inline constexpr Single amplitude = 200;      // the envelope's factor ("envelopeError")
inline constexpr Single decay = 2e-5f;        // D: T = -(X + Y) D >= -3.6001 ("envelopeError")
inline constexpr Single frequency = 0.025f;   // F: the cosine's argument < 10.61 ("rippleError")
// The program's eye offset; the proof covers every |eyeOffset| up to it ("screenXError").
inline constexpr Single eyeOffset = 140;
// The grid square |x|, |y| <= gridLimit: the program's grid, and X, Y <= 90000 ("The scene").
inline constexpr Single gridLimit = 300;
// |cosA|, |sinA|, |cosB|, |sinB| <= rotationLimit ("The scene", "rotationError").
inline constexpr Single rotationLimit = 1;

// The unit roundoffs (paragraph "Notation"): u of double, U of Extended.
inline constexpr double doubleRoundoff = 0x1p-53;
inline constexpr double extendedRoundoff = 0x1p-64;
// The relative error allowed to the C library's expl and cosl, 1024 Extended ulp (paragraph
// "The C library's Extended expl and cosl").
inline constexpr double extendedLibraryError = doubleRoundoff;
// SLEEF's documented 1.0 ulp for its _u10 exp and cos, as a relative error (same paragraph).
inline constexpr double sleefError = 2 * doubleRoundoff;

// envelope: beta <= envelopeError |v|, accepted with b = envelopeWidth |v| ("envelopeWidth").
inline constexpr double envelopeError = 11.4 * doubleRoundoff;
inline constexpr double envelopeWidth = 0x1p-48;

// ripple: beta <= rippleErrorAbsolute + rippleErrorRelative |v|, accepted with
// b = rippleWidthAbsolute + rippleWidthRelative |v| ("rippleWidthAbsolute").
inline constexpr double rippleErrorAbsolute = 26.8 * doubleRoundoff;
inline constexpr double rippleErrorRelative = 3.1 * doubleRoundoff;
inline constexpr double rippleWidthAbsolute = 0x1p-46;
inline constexpr double rippleWidthRelative = 0x1p-50;

// depth and vertical: beta <= rotationErrorScaled (|x| + |y|) + rotationErrorRelative |v|,
// accepted with b = rotationWidth (|x| + |y| + |v|) ("rotationWidth").
inline constexpr double rotationErrorScaled = 2.03 * doubleRoundoff;
inline constexpr double rotationErrorRelative = 1.01 * doubleRoundoff;
inline constexpr double rotationWidth = 0x1p-50;

// horizontal, where the double sum is not exact: beta <= horizontalError |v|, accepted with
// b = horizontalWidth |v| ("horizontalWidth").
inline constexpr double horizontalError = 1.01 * doubleRoundoff;
inline constexpr double horizontalWidth = 0x1p-50;

// perspective: beta <= perspectiveError |v|, b = perspectiveWidth |v| ("perspectiveWidth").
inline constexpr double perspectiveError = 2.04 * doubleRoundoff;
inline constexpr double perspectiveWidth = 0x1p-50;

// screenX of either eye: beta <= screenXErrorScaled (|H| + |E|) Pp + screenXErrorRelative |w|,
// accepted with b = screenXWidth ((|H| + |E|) Pp + |w|) ("screenXWidth").
inline constexpr double screenXErrorScaled = 2.03 * doubleRoundoff;
inline constexpr double screenXErrorRelative = 1.01 * doubleRoundoff;
inline constexpr double screenXWidth = 0x1p-50;

// How many times half a width is its bound: the proof needs at least 1 ("The acceptance test").
constexpr double margin(double width, double error) {
    return width / (2 * error);
}

static_assert(margin(envelopeWidth, envelopeError) > 1.4);
static_assert(margin(rippleWidthAbsolute, rippleErrorAbsolute) > 2.3);
static_assert(margin(rippleWidthRelative, rippleErrorRelative) > 1.29);
static_assert(margin(rotationWidth, rotationErrorScaled) > 1.9);
static_assert(margin(rotationWidth, rotationErrorRelative) > 3.9);
static_assert(margin(horizontalWidth, horizontalError) > 3.9);
static_assert(margin(perspectiveWidth, perspectiveError) > 1.9);
static_assert(margin(screenXWidth, screenXErrorScaled) > 1.9);
static_assert(margin(screenXWidth, screenXErrorRelative) > 3.9);
// b >= 4u |v| for every relative width (the absolute terms only add to it).
static_assert(envelopeWidth >= 4 * doubleRoundoff && rippleWidthRelative >= 4 * doubleRoundoff &&
              rotationWidth >= 4 * doubleRoundoff && horizontalWidth >= 4 * doubleRoundoff &&
              perspectiveWidth >= 4 * doubleRoundoff && screenXWidth >= 4 * doubleRoundoff);

}  // namespace tolvenik::proof
