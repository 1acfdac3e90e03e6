// The double kernel's steps, written once over a lane type: the portable kernel
// (fast_projection.cpp) runs them a point at a time, the AVX-512, AVX2, Advanced SIMD and
// WebAssembly SIMD128 kernels eight, four, two and four at a time, each file holding only its
// lanes. Each step is grouped as its
// Extended step in surface.h, every operation separately rounded, as the proof in
// fast_projection.cpp counts; the widths are those of projection_bounds.h.
//
// A lane type L gives the double vector D (double, __m512d, __m256d, float64x2_t, four doubles
// in two f64x2: + - * / and unary - on it are the separately rounded IEEE operations of each lane),
// its `width`, and:
//   splat(double), load(p) (width Singles widened), rounded(v, p) (v rounded to Single, stored
//   at p, widened back), abs, sqrt, exp and cos (1.0-ulp functions: a vector library's, or
//   lane_exp_cos.h's over upper and pow2 where the lanes have none), nearestInteger
//   (ties to even), storeInteger(r, p) (an integer-valued double as the Single the program
//   stores, +0 for a zero), and as bit masks of lanes: sameSingle(v, b, p) (R(v - b) = R(v + b)
//   bit for bit and not zero; R(v) stored at p), sameInteger(w, b, p) (rint(w - b) =
//   rint(w + b), stored at p), lessEqual(a, b), isZero(v).
//
// Everything here is in an unnamed namespace: each kernel's file compiles its own copy with
// its own instruction set, so that the linker can never take the AVX2 or AVX-512 file's copy for
// another.
#pragma once

#if !defined(__EMSCRIPTEN__)
#include <sleef.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/fast_projection.h"
#include "render/lane_exp_cos.h"
#include "render/projection_bounds.h"

namespace tolvenik {
namespace {

// exp and cos within 1.0 ulp: SLEEF's; in WebAssembly, which has no SLEEF, the C library's
// (musl's, within the same bound: fast_projection.cpp).
#if defined(__EMSCRIPTEN__)
inline double expWithinUlp(double v) {
    return std::exp(v);
}
inline double cosWithinUlp(double v) {
    return std::cos(v);
}
#else
inline double expWithinUlp(double v) {
    return Sleef_expd1_u10purec(v);
}
inline double cosWithinUlp(double v) {
    return Sleef_cosd1_u10purec(v);
}
#endif

// One point at a time, in double (the portable kernel, and the steps the bound test measures).
struct ScalarLane {
    using D = double;
    static constexpr uint32_t width = 1;
    static D splat(double v) { return v; }
    static D load(const Single* p) { return *p; }
    static D rounded(D v, Single* p) {
        *p = static_cast<Single>(v);
        return *p;
    }
    static D abs(D v) { return std::fabs(v); }
    static D sqrt(D v) { return std::sqrt(v); }
    static D exp(D v) { return expWithinUlp(v); }
    static D cos(D v) { return cosWithinUlp(v); }
    static D nearestInteger(D v) { return tolvenik::nearestInteger(v); }
    // lane_exp_cos.h's primitives, so that its functions can be checked a point at a time.
    static D upper(D v) {
        return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & 0xfffffffff8000000u);
    }
    static D pow2(D n) {
        return std::bit_cast<double>(std::bit_cast<uint64_t>(n + (0x1.8p52 + 1023)) << 52);
    }
    static void storeInteger(D r, Single* p) { *p = r == 0 ? 0.0f : static_cast<Single>(r); }
    static int sameSingle(D v, D b, Single* p) {
        const Single lo = static_cast<Single>(v - b);
        const Single hi = static_cast<Single>(v + b);
        *p = static_cast<Single>(v);
        return std::bit_cast<uint32_t>(lo) == std::bit_cast<uint32_t>(hi) && lo != 0;
    }
    static int sameInteger(D w, D b, Single* p) {
        const D lo = nearestInteger(w - b);
        const D hi = nearestInteger(w + b);
        storeInteger(lo, p);
        return lo == hi;
    }
    static int lessEqual(D a, D b) { return a <= b; }
    static int isZero(D v) { return v == 0; }
};

// A lane type's exp or cos over an array (ProjectionKernels::exp, ::cos), for the tests that
// check its bound; count need not be a multiple of the width.
template <typename L, typename L::D (*function)(typename L::D)>
void laneFunctionOver(const double* in, double* out, uint32_t count) {
    using D = typename L::D;
    uint32_t i = 0;
    for (; i + L::width <= count; i += L::width) {
        D v;
        std::memcpy(&v, in + i, sizeof v);
        v = function(v);
        std::memcpy(out + i, &v, sizeof v);
    }
    if (i == count) return;
    alignas(64) double lanes[L::width] = {};
    std::copy(in + i, in + count, lanes);
    D v;
    std::memcpy(&v, lanes, sizeof v);
    v = function(v);
    std::memcpy(lanes, &v, sizeof v);
    std::copy(lanes, lanes + (count - i), out + i);
}

// A step's double value and the width b of its acceptance test.
template <typename L>
struct Accepting {
    typename L::D value, width;
};

// What a column's points share: its x, the rotation and its products with x, both eyes.
template <typename L>
struct ProjectionColumn {
    using D = typename L::D;
    D x, xAbs, xSquared;
    D cosA, sinA, cosB, sinB;
    D xCosA, xSinA, minusXCosA;
    D firstEye, firstEyeAbs, secondEye, secondEyeAbs;
};

template <typename L>
ProjectionColumn<L> projectionColumn(const FastProjection& k, Single x) {
    ProjectionColumn<L> c;
    const double xScalar = x;
    c.x = L::splat(xScalar);
    c.xAbs = L::abs(c.x);
    c.xSquared = L::splat(static_cast<Single>(xScalar * xScalar));
    c.cosA = L::splat(k.cosA), c.sinA = L::splat(k.sinA);
    c.cosB = L::splat(k.cosB), c.sinB = L::splat(k.sinB);
    c.xCosA = c.x * c.cosA, c.xSinA = c.x * c.sinA, c.minusXCosA = (-c.x) * c.cosA;
    c.firstEye = L::splat(k.firstEye), c.firstEyeAbs = L::abs(c.firstEye);
    c.secondEye = L::splat(k.secondEye), c.secondEyeAbs = L::abs(c.secondEye);
    return c;
}

// envelope from s = xSquared + ySquared.
template <typename L>
Accepting<L> envelopeStep(typename L::D s) {
    const typename L::D t = L::splat(0) - s * L::splat(proof::decay);
    const typename L::D env = L::exp(t) * L::splat(proof::amplitude);
    return {env, L::splat(proof::envelopeWidth) * L::abs(env)};
}

template <typename L>
Accepting<L> rippleStep(typename L::D s) {
    const typename L::D c = L::cos(L::sqrt(s) * L::splat(proof::frequency));
    return {
        c, L::splat(proof::rippleWidthAbsolute) + L::splat(proof::rippleWidthRelative) * L::abs(c)};
}

// depth and vertical from the point's y and stored height h.
template <typename L>
Accepting<L> depthStep(const ProjectionColumn<L>& c, typename L::D y, typename L::D h) {
    const typename L::D d = (c.xCosA * c.cosB - (y * c.sinA) * c.cosB) + h * c.sinB;
    return {d, L::splat(proof::rotationWidth) * ((c.xAbs + L::abs(y)) + L::abs(d))};
}

template <typename L>
Accepting<L> verticalStep(const ProjectionColumn<L>& c, typename L::D y, typename L::D h) {
    const typename L::D v = (c.minusXCosA * c.sinB + (y * c.sinA) * c.sinB) + h * c.cosB;
    return {v, L::splat(proof::rotationWidth) * ((c.xAbs + L::abs(y)) + L::abs(v))};
}

// horizontal; where its test fails, the sum may still be exact (horizontalIsExact).
template <typename L>
Accepting<L> horizontalStep(const ProjectionColumn<L>& c, typename L::D y) {
    const typename L::D hz = c.xSinA + y * c.cosA;
    return {hz, L::splat(proof::horizontalWidth) * L::abs(hz)};
}

template <typename L>
int horizontalIsExact(const ProjectionColumn<L>& c, typename L::D y, typename L::D hz) {
    return L::isZero(twoSumError(c.xSinA, y * c.cosA, hz));
}

// perspective from the stored depth.
template <typename L>
Accepting<L> perspectiveStep(typename L::D depth) {
    const typename L::D v = L::splat(proof::viewDistance);
    const typename L::D p = v / (v - depth);
    return {p, L::splat(proof::perspectiveWidth) * L::abs(p)};
}

// screenX before its rounding, for the eye at `eye`, from the stored horizontal and perspective.
template <typename L>
Accepting<L> screenXStep(typename L::D eye, typename L::D eyeAbs, typename L::D hs,
                         typename L::D ps) {
    const typename L::D w = (hs - eye) * ps + eye;
    return {w, L::splat(proof::screenXWidth) * ((L::abs(hs) + eyeAbs) * ps + L::abs(w))};
}

// The kernel: projectFast's contract (fast_projection.h) for any lane type; with heightsGiven,
// projectFastFromHeights's: the height and its test are taken from `out`.
template <typename L, bool heightsGiven = false>
uint32_t projectLanes(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                      FastPointBlock& out) {
    using D = typename L::D;
    constexpr uint32_t width = L::width;
    // The last group's lanes past count read zeros; nothing reads further (not cleared whole:
    // that store costs more than a block's copy).
    alignas(32) Single yPadded[FastPointBlock::capacity];
    if constexpr (width > 1) {
        std::copy(ys, ys + count, yPadded);
        std::fill(yPadded + count, yPadded + (count + width - 1) / width * width, 0.0f);
        ys = yPadded;
    }
    if constexpr (heightsGiven) {
        const uint32_t padded = (count + width - 1) / width * width;
        std::fill(out.height + count, out.height + padded, 0.0f);
    }
    const ProjectionColumn<L> c = projectionColumn<L>(k, x);
    [[maybe_unused]] const D limit = L::splat(proof::gridLimit);
    [[maybe_unused]] const int xInside = L::lessEqual(c.xAbs, limit);

    uint32_t proven = 0;
    for (uint32_t i = 0; i < count; i += width) {
        const D y = L::load(ys + i);
        const uint32_t lanes = std::min(width, count - i);
        int ok = 0;
        D h;
        if constexpr (heightsGiven) {
            for (uint32_t j = 0; j < lanes; ++j) ok |= (out.heightProven[i + j] & 1) << j;
            h = L::load(out.height + i);
        } else {
            ok = xInside & L::lessEqual(L::abs(y), limit);
            const D s = c.xSquared + L::rounded(y * y, out.ySquared + i);

            const Accepting<L> envelope = envelopeStep<L>(s);
            ok &= L::sameSingle(envelope.value, envelope.width, out.envelope + i);
            const Accepting<L> ripple = rippleStep<L>(s);
            ok &= L::sameSingle(ripple.value, ripple.width, out.ripple + i);
            h = L::rounded(L::load(out.envelope + i) * L::load(out.ripple + i), out.height + i);
            for (uint32_t j = 0; j < lanes; ++j) out.heightProven[i + j] = (ok >> j) & 1;
        }

        const Accepting<L> depth = depthStep<L>(c, y, h);
        ok &= L::sameSingle(depth.value, depth.width, out.depth + i);
        const Accepting<L> horizontal = horizontalStep<L>(c, y);
        ok &= L::sameSingle(horizontal.value, horizontal.width, out.horizontal + i) |
              horizontalIsExact<L>(c, y, horizontal.value);
        const Accepting<L> vertical = verticalStep<L>(c, y, h);
        ok &= L::sameSingle(vertical.value, vertical.width, out.vertical + i);
        const Accepting<L> perspective = perspectiveStep<L>(L::load(out.depth + i));
        ok &= L::sameSingle(perspective.value, perspective.width, out.perspective + i);

        const D hs = L::load(out.horizontal + i), ps = L::load(out.perspective + i);
        const Accepting<L> first = screenXStep<L>(c.firstEye, c.firstEyeAbs, hs, ps);
        ok &= L::sameInteger(first.value, first.width, out.screenX + i);
        const Accepting<L> second = screenXStep<L>(c.secondEye, c.secondEyeAbs, hs, ps);
        ok &= L::sameInteger(second.value, second.width, out.secondScreenX + i);
        // screenY = rint(vertical * perspective), an exact product: no test.
        L::storeInteger(L::nearestInteger(L::load(out.vertical + i) * ps), out.screenY + i);

        for (uint32_t j = 0; j < lanes; ++j) {
            const int32_t laneOk = (ok >> j) & 1;
            out.proven[i + j] = laneOk;
            proven += static_cast<uint32_t>(laneOk);
        }
    }
    return proven;
}

}  // namespace
}  // namespace tolvenik
