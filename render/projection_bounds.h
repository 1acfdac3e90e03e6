// The one source of the double kernel's proof (fast_projection.cpp): the scene it covers and,
// for each stored value, the bound beta on |double - Extended| and the width b of its
// acceptance test. The kernels, fastProjectionFor, the fast renderer's premise and the program's
// sceneConstants read them from here. Each paragraph of the proof is headed by the constants it
// justifies; each comment here names that paragraph by its heading's first constant. The
// static_asserts check the scene's figures the proof uses and its two conditions on every width
// (b >= 2 beta, b >= 4u).
//
// A bound on a step is written as error * terms, the terms being those of the step's width: a
// relative bound multiplies |v| (the step's double value), a "scaled" one the sum of magnitudes
// the step's operations round (|x| + |y| for a rotated coordinate, (|H| + |E|) Pp for screenX),
// an absolute one 1.
#pragma once

#include "runtime/numeric.h"

namespace tolvenik::proof {

// The scene (paragraph viewDistance): the program's own values, Singles as it stores them.
inline constexpr Single viewDistance = 2000;  // V (paragraph viewDistance; used in perspective)
inline constexpr Single amplitude = 200;      // (paragraph viewDistance; used in envelopeWidth)
inline constexpr Single decay = 2e-5f;        // D (paragraph viewDistance; used in envelopeWidth)
inline constexpr Single frequency = 0.025f;   // F (paragraph viewDistance; used in rippleWidth)
// The program's eye offset; every |eyeOffset| up to it is covered (paragraph viewDistance).
inline constexpr Single eyeOffset = 140;
// The grid square |x|, |y| <= gridLimit, the program's grid (paragraph viewDistance).
inline constexpr Single gridLimit = 300;
// |cosA|, |sinA|, |cosB|, |sinB| <= rotationLimit (paragraph viewDistance).
inline constexpr Single rotationLimit = 1;
// The program's attributes: the first eye's red, the second eye's blue, and purple where the
// second eye falls on the first. Not part of the rounding proof: the fast renderer's drawing
// rests on their tables being idempotent (fast_renderer.cpp), which holds for these.
inline constexpr Single redAttribute = 12;
inline constexpr Single blueAttribute = 9;
inline constexpr Single purpleAttribute = 13;

// The proof's figures for this scene, checked: the exponent T = -(X + Y) D >= -3.6001, the
// cosine's argument sqrt(X + Y) F < 10.61, the divisor V - depth >= 1199 (|depth| <= |x| + |y| +
// amplitude), and |screenX| < 1400 before its rounding.
inline constexpr double largestSquareSum = 2.0 * gridLimit * gridLimit;
static_assert(largestSquareSum * decay <= 3.6001);
static_assert(largestSquareSum * frequency * frequency < 10.61 * 10.61);
inline constexpr double smallestDivisor = viewDistance - (2.0 * gridLimit + amplitude);
static_assert(smallestDivisor >= 1199);
static_assert((2.0 * gridLimit + eyeOffset) * (viewDistance / smallestDivisor) + eyeOffset < 1400);

// The unit roundoffs u of double and U of Extended (paragraph doubleRoundoff).
inline constexpr double doubleRoundoff = 0x1p-53;
inline constexpr double extendedRoundoff = 0x1p-64;
// The relative error allowed to the C library's expl and cosl, 1024 Extended ulp (paragraph
// extendedLibraryError).
inline constexpr double extendedLibraryError = doubleRoundoff;
// The relative error allowed to the lanes' exp and cos, 1.0 ulp: SLEEF's documented bound for
// its _u10 functions and for render/lane_exp_cos.h's port of two of them, musl's in WebAssembly's
// portable kernel (paragraph extendedLibraryError; the LaneFunctions test checks it).
inline constexpr double laneFunctionError = 2 * doubleRoundoff;

// envelope: beta <= envelopeError |v|, accepted with b = envelopeWidth |v| (paragraph
// envelopeWidth).
inline constexpr double envelopeError = 11.4 * doubleRoundoff;
inline constexpr double envelopeWidth = 0x1p-48;

// ripple: beta <= rippleErrorAbsolute + rippleErrorRelative |v|, accepted with
// b = rippleWidthAbsolute + rippleWidthRelative |v| (paragraph rippleWidthAbsolute).
inline constexpr double rippleErrorAbsolute = 26.8 * doubleRoundoff;
inline constexpr double rippleErrorRelative = 3.1 * doubleRoundoff;
inline constexpr double rippleWidthAbsolute = 0x1p-46;
inline constexpr double rippleWidthRelative = 0x1p-50;

// depth and vertical: beta <= rotationErrorScaled (|x| + |y|) + rotationErrorRelative |v|,
// accepted with b = rotationWidth (|x| + |y| + |v|) (paragraph rotationWidth).
inline constexpr double rotationErrorScaled = 2.03 * doubleRoundoff;
inline constexpr double rotationErrorRelative = 1.01 * doubleRoundoff;
inline constexpr double rotationWidth = 0x1p-50;

// horizontal, where the double sum is not exact: beta <= horizontalError |v|, accepted with
// b = horizontalWidth |v| (paragraph horizontalWidth).
inline constexpr double horizontalError = 1.01 * doubleRoundoff;
inline constexpr double horizontalWidth = 0x1p-50;

// perspective: beta <= perspectiveError |v|, b = perspectiveWidth |v| (paragraph
// perspectiveWidth).
inline constexpr double perspectiveError = 2.04 * doubleRoundoff;
inline constexpr double perspectiveWidth = 0x1p-50;

// screenX of either eye: beta <= screenXErrorScaled (|H| + |E|) Pp + screenXErrorRelative |w|,
// accepted with b = screenXWidth ((|H| + |E|) Pp + |w|) (paragraph screenXWidth).
inline constexpr double screenXErrorScaled = 2.03 * doubleRoundoff;
inline constexpr double screenXErrorRelative = 1.01 * doubleRoundoff;
inline constexpr double screenXWidth = 0x1p-50;

// How many times its bound half a width is: the proof needs more than 1 (paragraph margin).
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
