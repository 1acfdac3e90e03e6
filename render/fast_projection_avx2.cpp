// The double kernel four points at a time, with AVX2: the lanes of projection_kernel.h's steps.
// Built with -mavx2 (not -mfma: every operation here is the separately rounded one the proof in
// fast_projection.cpp counts), with SLEEF's vector exp and cos, whose documented bound (1.0 ulp)
// is the one the proof uses for the scalar forms. The pixel lookup takes eight points at a time.
#include "render/fast_projection.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>
#include <sleef.h>

#include <algorithm>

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

// lookPixelsPortable eight points at a time: the coordinates truncated to integers as its casts
// do (an out-of-range one or a NaN, which only a point not proven has, gives 0x80000000, which
// offset lies beyond the tables), the bounds tested unsigned (a negative index is below zero as
// a signed value, the others are compared with the span), the tables' entries gathered for the
// lanes inside them and -1 for the others, whose result is -2. The entries are -1 or at least 0,
// so r + p is taken to -1 by or-ing in the sign of p | r.
uint64_t lookPixelsAvx2(const int32_t* column, const int32_t* row, int32_t reach,
                        const FastPointBlock& b, uint32_t count, int32_t* first, int32_t* second) {
    const __m256i offset = _mm256_set1_epi32(reach), span = _mm256_set1_epi32(2 * reach);
    const __m256i none = _mm256_set1_epi32(-1), slowEntry = _mm256_set1_epi32(-2);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    uint64_t slow = 0;
    // The block's arrays hold `capacity` entries, a multiple of 8 at 32-byte alignment: the last
    // group's loads stay inside them; its stores are only of the block's points.
    static_assert(FastPointBlock::capacity % 8 == 0);
    for (uint32_t i = 0; i < count; i += 8) {
        auto index = [&](const Single* p) {
            return _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_load_ps(p + i)), offset);
        };
        const __m256i a = index(b.screenX), s = index(b.secondScreenX), c = index(b.screenY);
        const __m256i proven = _mm256_xor_si256(
            _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(b.proven + i)),
                               _mm256_setzero_si256()),
            none);
        // Inside the tables: below the span as signed values, and not negative.
        const __m256i below = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(span, a), _mm256_cmpgt_epi32(span, s)),
            _mm256_cmpgt_epi32(span, c));
        const __m256i negative = _mm256_srai_epi32(_mm256_or_si256(_mm256_or_si256(a, s), c), 31);
        const __m256i fast = _mm256_andnot_si256(negative, _mm256_and_si256(proven, below));
        const __m256i r = _mm256_mask_i32gather_epi32(none, row, c, fast, 4);
        const __m256i p = _mm256_mask_i32gather_epi32(none, column, a, fast, 4);
        const __m256i q = _mm256_mask_i32gather_epi32(none, column, s, fast, 4);
        auto pixel = [&](__m256i x) {
            const __m256i v = _mm256_or_si256(_mm256_add_epi32(r, x),
                                              _mm256_srai_epi32(_mm256_or_si256(x, r), 31));
            return _mm256_blendv_epi8(slowEntry, v, fast);
        };
        const uint32_t lanes = std::min(8u, count - i);
        const uint32_t live = (1u << lanes) - 1;
        const uint32_t fastLanes =
            static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fast)));
        slow |= uint64_t{~fastLanes & live} << i;
        if (lanes == 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + i), pixel(p));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + i), pixel(q));
        } else {
            const __m256i store =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), lane);
            _mm256_maskstore_epi32(first + i, store, pixel(p));
            _mm256_maskstore_epi32(second + i, store, pixel(q));
        }
    }
    return slow;
}

}  // namespace

const ProjectionKernels* avx2Kernels() {
    static const ProjectionKernels kernels{"avx2",
                                           projectLanes<Avx2Lane>,
                                           projectLanes<Avx2Lane, true>,
                                           lookPixelsAvx2,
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
