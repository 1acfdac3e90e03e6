// The double kernel four points at a time, with AVX2: the lanes of projection_kernel.h's steps.
// Built with -mavx2 (not -mfma: every operation here is the separately rounded one the proof in
// fast_projection.cpp counts), with SLEEF's vector exp and cos, whose documented bound (1.0 ulp)
// is the one the proof uses for the scalar forms.
#include "render/fast_projection.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>
#include <sleef.h>

#include "render/projection_kernel.h"
#include "render/vector_units.h"

namespace tolvenik {

namespace {

struct Avx2Lane {
    using D = __m256d;
    static constexpr uint32_t width = 4;
    static D splat(double v) { return _mm256_set1_pd(v); }
    static D load(const Single* p) { return _mm256_cvtps_pd(_mm_load_ps(p)); }
    static D rounded(D v, Single* p) {
        const __m128 s = _mm256_cvtpd_ps(v);
        _mm_store_ps(p, s);
        return _mm256_cvtps_pd(s);
    }
    static D abs(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static D sqrt(D v) { return _mm256_sqrt_pd(v); }
    static D exp(D v) { return Sleef_expd4_u10avx2(v); }
    static D cos(D v) { return Sleef_cosd4_u10avx2(v); }
    static D nearestInteger(D v) {
        return _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    // A zero is +0: -0 + +0 is +0.
    static void storeInteger(D r, Single* p) {
        _mm_store_ps(p, _mm_add_ps(_mm256_cvtpd_ps(r), _mm_setzero_ps()));
    }
    static int sameSingle(D v, D b, Single* p) {
        const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, b));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, b));
        _mm_store_ps(p, _mm256_cvtpd_ps(v));
        const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi));
        const __m128 nonZero = _mm_cmp_ps(lo, _mm_setzero_ps(), _CMP_NEQ_OQ);
        return _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(same), nonZero));
    }
    static int sameInteger(D w, D b, Single* p) {
        const D lo = nearestInteger(_mm256_sub_pd(w, b));
        const D hi = nearestInteger(_mm256_add_pd(w, b));
        storeInteger(lo, p);
        return _mm256_movemask_pd(_mm256_cmp_pd(lo, hi, _CMP_EQ_OQ));
    }
    static int lessEqual(D a, D b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LE_OQ)); }
    static int isZero(D v) {
        return _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ));
    }
};

}  // namespace

const ProjectionKernels* avx2Kernels() {
    static const ProjectionKernels kernels{"avx2",
                                           projectLanes<Avx2Lane>,
                                           projectLanes<Avx2Lane, true>,
                                           lookPixelsPortable,
                                           laneFunctionOver<Avx2Lane, Avx2Lane::exp>,
                                           laneFunctionOver<Avx2Lane, Avx2Lane::cos>};
    return vectorUnits().avx2 ? &kernels : nullptr;
}

}  // namespace tolvenik

#else

namespace tolvenik {

const ProjectionKernels* avx2Kernels() {
    return nullptr;
}

}  // namespace tolvenik

#endif
