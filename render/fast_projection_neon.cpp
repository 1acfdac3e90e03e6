// The double kernel two points at a time, with Advanced SIMD on aarch64 (always there: no
// run-time check). Every operation is the separately rounded one the proof in
// fast_projection.cpp counts: no fused multiply-add (vfmaq), and the build's -ffp-contract=off
// keeps the compiler from forming one. Each lane computes exactly the steps of
// projectFastPortable, grouped as there, with SLEEF's vector exp and cos
// (Sleef_expd2_u10advsimd, Sleef_cosd2_u10advsimd), whose documented bound (1.0 ulp) is the one
// the proof uses for the scalar forms. The acceptance tests are those of the AVX2 kernel.
#include "render/fast_projection.h"

#if defined(__aarch64__)

#include <arm_neon.h>
#include <sleef.h>

#include <algorithm>

namespace tolvenik {

namespace {

inline float64x2_t widen(float32x2_t v) {
    return vcvt_f64_f32(v);
}

// Rounded to Single as the stores round (to nearest, ties to even: the default FPCR mode).
inline float32x2_t narrow(float64x2_t v) {
    return vcvt_f32_f64(v);
}

// Bit j of the result: lane j of the mask is set.
inline int lanes(uint64x2_t m) {
    return static_cast<int>((vgetq_lane_u64(m, 0) & 1) | ((vgetq_lane_u64(m, 1) & 1) << 1));
}

inline int lanes(uint32x2_t m) {
    return static_cast<int>((vget_lane_u32(m, 0) & 1) | ((vget_lane_u32(m, 1) & 1) << 1));
}

// Lanes where R(v - b) = R(v + b) bit for bit and is not zero (an ordered comparison, as the
// AVX2 kernel's); R(v) goes to `stored`.
inline int sameSingle(float64x2_t v, float64x2_t b, Single* stored) {
    const float32x2_t lo = narrow(vsubq_f64(v, b));
    const float32x2_t hi = narrow(vaddq_f64(v, b));
    vst1_f32(stored, narrow(v));
    const uint32x2_t same = vceq_u32(vreinterpret_u32_f32(lo), vreinterpret_u32_f32(hi));
    const float32x2_t zero = vdup_n_f32(0);
    const uint32x2_t nonZero = vorr_u32(vclt_f32(lo, zero), vcgt_f32(lo, zero));
    return lanes(vand_u32(same, nonZero));
}

// The rounding error of s = fl(a + b): a + b - s exactly (Knuth's TwoSum).
inline float64x2_t twoSumError(float64x2_t a, float64x2_t b, float64x2_t s) {
    const float64x2_t bVirtual = vsubq_f64(s, a);
    const float64x2_t aVirtual = vsubq_f64(s, bVirtual);
    return vaddq_f64(vsubq_f64(a, aVirtual), vsubq_f64(b, bVirtual));
}

// The nearest integer, ties to even (FRINTN).
inline float64x2_t nearestInteger(float64x2_t v) {
    return vrndnq_f64(v);
}

// An integer-valued double as the Single the program stores: a zero is +0 (-0 + +0 is +0).
inline void storeInteger(float64x2_t r, Single* stored) {
    vst1_f32(stored, vadd_f32(narrow(r), vdup_n_f32(0)));
}

// Lanes where rint(w - b) = rint(w + b); that integer goes to `stored`.
inline int sameInteger(float64x2_t w, float64x2_t b, Single* stored) {
    const float64x2_t lo = nearestInteger(vsubq_f64(w, b));
    const float64x2_t hi = nearestInteger(vaddq_f64(w, b));
    storeInteger(lo, stored);
    return lanes(vceqq_f64(lo, hi));
}

}  // namespace

bool cpuHasNeon() {
    return true;
}

uint32_t projectFastNeon(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                         FastPointBlock& out) {
    alignas(32) Single yPadded[FastPointBlock::capacity] = {};
    std::copy(ys, ys + count, yPadded);
    const double xScalar = x;
    const float64x2_t xd = vdupq_n_f64(xScalar);
    const float64x2_t xSquared = vdupq_n_f64(static_cast<Single>(xScalar * xScalar));
    const float64x2_t xAbs = vabsq_f64(xd);
    const float64x2_t limit = vdupq_n_f64(300);
    const float64x2_t decay = vdupq_n_f64(2e-5f), frequency = vdupq_n_f64(0.025f);
    const float64x2_t amplitude = vdupq_n_f64(200), viewDistance = vdupq_n_f64(2000);
    const float64x2_t envelopeBound = vdupq_n_f64(0x1p-48);
    const float64x2_t rippleAbsoluteBound = vdupq_n_f64(0x1p-46);
    const float64x2_t relativeBound = vdupq_n_f64(0x1p-50);
    const float64x2_t cosA = vdupq_n_f64(k.cosA), sinA = vdupq_n_f64(k.sinA);
    const float64x2_t cosB = vdupq_n_f64(k.cosB), sinB = vdupq_n_f64(k.sinB);
    const float64x2_t firstEye = vdupq_n_f64(k.firstEye), secondEye = vdupq_n_f64(k.secondEye);
    const float64x2_t firstEyeAbs = vabsq_f64(firstEye), secondEyeAbs = vabsq_f64(secondEye);
    const float64x2_t zero = vdupq_n_f64(0);
    const float64x2_t xCosA = vmulq_f64(xd, cosA), xSinA = vmulq_f64(xd, sinA);
    const float64x2_t minusXCosA = vmulq_f64(vnegq_f64(xd), cosA);

    uint32_t proven = 0;
    for (uint32_t i = 0; i < count; i += 2) {
        const float64x2_t y = widen(vld1_f32(yPadded + i));
        int ok = lanes(vandq_u64(vcleq_f64(xAbs, limit), vcleq_f64(vabsq_f64(y), limit)));
        const float32x2_t ySquared = narrow(vmulq_f64(y, y));
        vst1_f32(out.ySquared + i, ySquared);
        const float64x2_t s = vaddq_f64(xSquared, widen(ySquared));

        const float64x2_t t = vsubq_f64(zero, vmulq_f64(s, decay));
        const float64x2_t env = vmulq_f64(Sleef_expd2_u10advsimd(t), amplitude);
        ok &= sameSingle(env, vmulq_f64(envelopeBound, vabsq_f64(env)), out.envelope + i);

        const float64x2_t c = Sleef_cosd2_u10advsimd(vmulq_f64(vsqrtq_f64(s), frequency));
        ok &= sameSingle(c, vaddq_f64(rippleAbsoluteBound, vmulq_f64(relativeBound, vabsq_f64(c))),
                         out.ripple + i);

        const float32x2_t heightSingle =
            narrow(vmulq_f64(widen(vld1_f32(out.envelope + i)), widen(vld1_f32(out.ripple + i))));
        vst1_f32(out.height + i, heightSingle);
        const float64x2_t h = widen(heightSingle);
        const float64x2_t xy = vaddq_f64(xAbs, vabsq_f64(y));
        const float64x2_t ySinA = vmulq_f64(y, sinA);

        const float64x2_t d = vaddq_f64(vsubq_f64(vmulq_f64(xCosA, cosB), vmulq_f64(ySinA, cosB)),
                                        vmulq_f64(h, sinB));
        ok &= sameSingle(d, vmulq_f64(relativeBound, vaddq_f64(xy, vabsq_f64(d))), out.depth + i);

        const float64x2_t yCosA = vmulq_f64(y, cosA);
        const float64x2_t hz = vaddq_f64(xSinA, yCosA);
        ok &= sameSingle(hz, vmulq_f64(relativeBound, vabsq_f64(hz)), out.horizontal + i) |
              lanes(vceqq_f64(twoSumError(xSinA, yCosA, hz), zero));

        const float64x2_t v = vaddq_f64(
            vaddq_f64(vmulq_f64(minusXCosA, sinB), vmulq_f64(ySinA, sinB)), vmulq_f64(h, cosB));
        ok &=
            sameSingle(v, vmulq_f64(relativeBound, vaddq_f64(xy, vabsq_f64(v))), out.vertical + i);

        const float64x2_t depth = widen(vld1_f32(out.depth + i));
        const float64x2_t p = vdivq_f64(viewDistance, vsubq_f64(viewDistance, depth));
        ok &= sameSingle(p, vmulq_f64(relativeBound, vabsq_f64(p)), out.perspective + i);

        const float64x2_t hs = widen(vld1_f32(out.horizontal + i));
        const float64x2_t ps = widen(vld1_f32(out.perspective + i));
        const float64x2_t hsAbs = vabsq_f64(hs);
        auto screenX = [&](float64x2_t eye, float64x2_t eyeAbs, Single* stored) {
            const float64x2_t w = vaddq_f64(vmulq_f64(vsubq_f64(hs, eye), ps), eye);
            const float64x2_t b = vmulq_f64(
                relativeBound, vaddq_f64(vmulq_f64(vaddq_f64(hsAbs, eyeAbs), ps), vabsq_f64(w)));
            return sameInteger(w, b, stored);
        };
        ok &= screenX(firstEye, firstEyeAbs, out.screenX + i);
        ok &= screenX(secondEye, secondEyeAbs, out.secondScreenX + i);
        const float64x2_t vs = widen(vld1_f32(out.vertical + i));
        storeInteger(nearestInteger(vmulq_f64(vs, ps)), out.screenY + i);

        const uint32_t laneCount = std::min(2u, count - i);
        for (uint32_t j = 0; j < laneCount; ++j) {
            const int32_t laneOk = (ok >> j) & 1;
            out.proven[i + j] = laneOk;
            proven += static_cast<uint32_t>(laneOk);
        }
    }
    return proven;
}

}  // namespace tolvenik

#else

namespace tolvenik {

bool cpuHasNeon() {
    return false;
}

uint32_t projectFastNeon(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                         FastPointBlock& out) {
    return projectFastPortable(k, x, ys, count, out);
}

}  // namespace tolvenik

#endif
