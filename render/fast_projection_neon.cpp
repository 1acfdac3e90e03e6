// The double kernel two points at a time, with Advanced SIMD on aarch64 (always there: no
// run-time check): the lanes of projection_kernel.h's steps. Every operation is the separately
// rounded one the proof in fast_projection.cpp counts: no fused multiply-add (vfmaq), and the
// build's -ffp-contract=off keeps the compiler from forming one. SLEEF's vector exp and cos
// (Sleef_expd2_u10advsimd, Sleef_cosd2_u10advsimd) have the documented bound (1.0 ulp) the proof
// uses for the scalar forms. The acceptance tests are those of the AVX2 kernel.
#include "render/fast_projection.h"

#if defined(__aarch64__)

#include <arm_neon.h>
#include <sleef.h>

#include "render/projection_kernel.h"

namespace tolvenik {

namespace {

struct NeonLane {
    using D = float64x2_t;
    static constexpr uint32_t width = 2;

    // Rounded to Single as the stores round (to nearest, ties to even: the default FPCR mode).
    static float32x2_t narrow(D v) { return vcvt_f32_f64(v); }
    // Bit j of the result: lane j of the mask is set.
    static int lanes(uint64x2_t m) {
        return static_cast<int>((vgetq_lane_u64(m, 0) & 1) | ((vgetq_lane_u64(m, 1) & 1) << 1));
    }
    static int lanes(uint32x2_t m) {
        return static_cast<int>((vget_lane_u32(m, 0) & 1) | ((vget_lane_u32(m, 1) & 1) << 1));
    }

    static D splat(double v) { return vdupq_n_f64(v); }
    static D load(const Single* p) { return vcvt_f64_f32(vld1_f32(p)); }
    static D rounded(D v, Single* p) {
        const float32x2_t s = narrow(v);
        vst1_f32(p, s);
        return vcvt_f64_f32(s);
    }
    static D abs(D v) { return vabsq_f64(v); }
    static D sqrt(D v) { return vsqrtq_f64(v); }
    static D exp(D v) { return Sleef_expd2_u10advsimd(v); }
    static D cos(D v) { return Sleef_cosd2_u10advsimd(v); }
    // Ties to even (FRINTN).
    static D nearestInteger(D v) { return vrndnq_f64(v); }
    // A zero is +0: -0 + +0 is +0.
    static void storeInteger(D r, Single* p) { vst1_f32(p, vadd_f32(narrow(r), vdup_n_f32(0))); }
    // The non-zero test is an ordered comparison, as the AVX2 kernel's.
    static int sameSingle(D v, D b, Single* p) {
        const float32x2_t lo = narrow(vsubq_f64(v, b));
        const float32x2_t hi = narrow(vaddq_f64(v, b));
        vst1_f32(p, narrow(v));
        const uint32x2_t same = vceq_u32(vreinterpret_u32_f32(lo), vreinterpret_u32_f32(hi));
        const float32x2_t zero = vdup_n_f32(0);
        const uint32x2_t nonZero = vorr_u32(vclt_f32(lo, zero), vcgt_f32(lo, zero));
        return lanes(vand_u32(same, nonZero));
    }
    static int sameInteger(D w, D b, Single* p) {
        const D lo = nearestInteger(vsubq_f64(w, b));
        const D hi = nearestInteger(vaddq_f64(w, b));
        storeInteger(lo, p);
        return lanes(vceqq_f64(lo, hi));
    }
    static int lessEqual(D a, D b) { return lanes(vcleq_f64(a, b)); }
    static int isZero(D v) { return lanes(vceqq_f64(v, vdupq_n_f64(0))); }
};

}  // namespace

const ProjectionKernels* neonKernels() {
    static const ProjectionKernels kernels{"neon",
                                           projectLanes<NeonLane>,
                                           projectLanes<NeonLane, true>,
                                           lookPixelsPortable,
                                           laneFunctionOver<NeonLane, NeonLane::exp>,
                                           laneFunctionOver<NeonLane, NeonLane::cos>};
    return &kernels;  // every aarch64 processor has Advanced SIMD
}

}  // namespace tolvenik

#else

namespace tolvenik {

const ProjectionKernels* neonKernels() {
    return nullptr;
}

}  // namespace tolvenik

#endif
