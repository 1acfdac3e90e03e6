// The double kernel eight points at a time, with AVX-512 (the F subset): the lanes of
// projection_kernel.h's steps, the same separately rounded double operations as the AVX2
// kernel, only wider. Built with -mavx512f, whose instructions include fused multiply-adds of
// their own: the build's -ffp-contract=off keeps the compiler from forming one, and none is
// called here, so every operation is the one the proof in fast_projection.cpp counts. SLEEF's
// Sleef_expd8_u10avx512f and Sleef_cosd8_u10avx512f have the documented bound (1.0 ulp) the
// proof uses for the scalar forms.
#include "render/fast_projection.h"

#if defined(__x86_64__) && defined(__AVX512F__)

// GCC 12's own intrinsics (_mm512_sqrt_pd, _mm512_cvtps_pd, _mm512_cvtpd_ps) pass an undefined
// vector as the masked source of an unmasked operation, which -Wmaybe-uninitialized reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#include <sleef.h>

#include "render/projection_kernel.h"
#include "render/vector_units.h"

namespace tolvenik {

namespace {

struct Avx512Lane {
    using D = __m512d;
    static constexpr uint32_t width = 8;
    static D splat(double v) { return _mm512_set1_pd(v); }
    // Eight Singles: 32 bytes, at offsets of 8 in the blocks' 32-byte aligned arrays.
    static D load(const Single* p) { return _mm512_cvtps_pd(_mm256_load_ps(p)); }
    static D rounded(D v, Single* p) {
        const __m256 s = _mm512_cvtpd_ps(v);
        _mm256_store_ps(p, s);
        return _mm512_cvtps_pd(s);
    }
    static D abs(D v) { return _mm512_abs_pd(v); }
    static D sqrt(D v) { return _mm512_sqrt_pd(v); }
    static D exp(D v) { return Sleef_expd8_u10avx512f(v); }
    static D cos(D v) { return Sleef_cosd8_u10avx512f(v); }
    static D nearestInteger(D v) {
        return _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    // A zero is +0: -0 + +0 is +0.
    static void storeInteger(D r, Single* p) {
        _mm256_store_ps(p, _mm256_add_ps(_mm512_cvtpd_ps(r), _mm256_setzero_ps()));
    }
    static int sameSingle(D v, D b, Single* p) {
        const __m256 lo = _mm512_cvtpd_ps(_mm512_sub_pd(v, b));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_add_pd(v, b));
        _mm256_store_ps(p, _mm512_cvtpd_ps(v));
        const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(lo), _mm256_castps_si256(hi));
        const __m256 nonZero = _mm256_cmp_ps(lo, _mm256_setzero_ps(), _CMP_NEQ_OQ);
        return _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(same), nonZero));
    }
    static int sameInteger(D w, D b, Single* p) {
        const D lo = nearestInteger(_mm512_sub_pd(w, b));
        const D hi = nearestInteger(_mm512_add_pd(w, b));
        storeInteger(lo, p);
        return _mm512_cmp_pd_mask(lo, hi, _CMP_EQ_OQ);
    }
    static int lessEqual(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static int isZero(D v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_EQ_OQ); }
};

// lookPixelsPortable sixteen points at a time: the coordinates truncated to integers as the
// portable form's casts do (an out-of-range one gives 0x80000000 in both, beyond the tables),
// the tables' entries gathered for the lanes inside them.
uint64_t lookPixelsAvx512(const int32_t* column, const int32_t* row, int32_t reach,
                          const FastPointBlock& b, uint32_t count, int32_t* first,
                          int32_t* second) {
    const __m512i offset = _mm512_set1_epi32(reach);
    const __m512i span = _mm512_set1_epi32(2 * reach);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i none = _mm512_set1_epi32(-1), slowEntry = _mm512_set1_epi32(-2);
    uint64_t slow = 0;
    for (uint32_t i = 0; i < count; i += 16) {
        const __mmask16 live =
            count - i >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << (count - i)) - 1);
        auto index = [&](const Single* p) {
            return _mm512_add_epi32(_mm512_cvttps_epi32(_mm512_maskz_loadu_ps(live, p + i)),
                                    offset);
        };
        const __m512i a = index(b.screenX), s = index(b.secondScreenX), c = index(b.screenY);
        const __mmask16 proven =
            _mm512_mask_cmpneq_epi32_mask(live, _mm512_maskz_loadu_epi32(live, b.proven + i), zero);
        const __mmask16 fast = proven & _mm512_cmplt_epu32_mask(a, span) &
                               _mm512_cmplt_epu32_mask(s, span) & _mm512_cmplt_epu32_mask(c, span);
        const __m512i r = _mm512_mask_i32gather_epi32(none, fast, c, row, 4);
        const __m512i p = _mm512_mask_i32gather_epi32(none, fast, a, column, 4);
        const __m512i q = _mm512_mask_i32gather_epi32(none, fast, s, column, 4);
        auto pixel = [&](__m512i x) {
            const __mmask16 outside = _mm512_cmplt_epi32_mask(_mm512_or_si512(x, r), zero);
            const __m512i v = _mm512_mask_mov_epi32(_mm512_add_epi32(r, x), outside, none);
            return _mm512_mask_mov_epi32(v, static_cast<__mmask16>(~fast), slowEntry);
        };
        _mm512_mask_storeu_epi32(first + i, live, pixel(p));
        _mm512_mask_storeu_epi32(second + i, live, pixel(q));
        slow |= uint64_t{static_cast<uint16_t>(live & ~fast)} << i;
    }
    return slow;
}

}  // namespace

const ProjectionKernels* avx512Kernels() {
    static const ProjectionKernels kernels{"avx512",
                                           projectLanes<Avx512Lane>,
                                           projectLanes<Avx512Lane, true>,
                                           lookPixelsAvx512,
                                           laneFunctionOver<Avx512Lane, Avx512Lane::exp>,
                                           laneFunctionOver<Avx512Lane, Avx512Lane::cos>};
    return vectorUnits().avx512f ? &kernels : nullptr;
}

}  // namespace tolvenik

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

namespace tolvenik {

const ProjectionKernels* avx512Kernels() {
    return nullptr;
}

}  // namespace tolvenik

#endif
