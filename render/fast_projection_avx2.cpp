// The double kernel four points at a time, with AVX2; built with -mavx2 (not -mfma: every
// operation here is the separately rounded one the proof in fast_projection.cpp counts). Each
// lane computes exactly the steps of projectFastPortable, with SLEEF's vector exp and cos, whose
// documented bound (1.0 ulp) is the one the proof uses for the scalar forms.
#include "render/fast_projection.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>
#include <sleef.h>

#include <algorithm>

namespace tolvenik {

namespace {

inline __m256d absolute(__m256d v) {
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

inline __m256d widen(__m128 v) {
    return _mm256_cvtps_pd(v);
}

// Lanes where R(v - b) = R(v + b) bit for bit and is not zero; R(v) goes to `stored`.
inline int sameSingle(__m256d v, __m256d b, Single* stored) {
    const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(v, b));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(v, b));
    _mm_store_ps(stored, _mm256_cvtpd_ps(v));
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(lo), _mm_castps_si128(hi));
    const __m128 nonZero = _mm_cmp_ps(lo, _mm_setzero_ps(), _CMP_NEQ_OQ);
    return _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(same), nonZero));
}

// The rounding error of s = fl(a + b): a + b - s exactly (Knuth's TwoSum).
inline __m256d twoSumError(__m256d a, __m256d b, __m256d s) {
    const __m256d bVirtual = _mm256_sub_pd(s, a);
    const __m256d aVirtual = _mm256_sub_pd(s, bVirtual);
    return _mm256_add_pd(_mm256_sub_pd(a, aVirtual), _mm256_sub_pd(b, bVirtual));
}

inline __m256d nearestInteger(__m256d v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// An integer-valued double as the Single the program stores: a zero is +0.
inline void storeInteger(__m256d r, Single* stored) {
    _mm_store_ps(stored, _mm_add_ps(_mm256_cvtpd_ps(r), _mm_setzero_ps()));
}

// Lanes where rint(w - b) = rint(w + b); that integer goes to `stored`.
inline int sameInteger(__m256d w, __m256d b, Single* stored) {
    const __m256d lo = nearestInteger(_mm256_sub_pd(w, b));
    const __m256d hi = nearestInteger(_mm256_add_pd(w, b));
    storeInteger(lo, stored);
    return _mm256_movemask_pd(_mm256_cmp_pd(lo, hi, _CMP_EQ_OQ));
}

}  // namespace

bool cpuHasAvx2() {
    return __builtin_cpu_supports("avx2");
}

uint32_t projectFastAvx2(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                         FastPointBlock& out) {
    alignas(32) Single yPadded[FastPointBlock::capacity] = {};
    std::copy(ys, ys + count, yPadded);
    const double xScalar = x;
    const __m256d xd = _mm256_set1_pd(xScalar);
    const __m256d xSquared = _mm256_set1_pd(static_cast<Single>(xScalar * xScalar));
    const __m256d xAbs = absolute(xd);
    const __m256d limit = _mm256_set1_pd(300);
    const __m256d decay = _mm256_set1_pd(2e-5f), frequency = _mm256_set1_pd(0.025f);
    const __m256d amplitude = _mm256_set1_pd(200), viewDistance = _mm256_set1_pd(2000);
    const __m256d envelopeBound = _mm256_set1_pd(0x1p-48);
    const __m256d rippleAbsoluteBound = _mm256_set1_pd(0x1p-46);
    const __m256d relativeBound = _mm256_set1_pd(0x1p-50);
    const __m256d cosA = _mm256_set1_pd(k.cosA), sinA = _mm256_set1_pd(k.sinA);
    const __m256d cosB = _mm256_set1_pd(k.cosB), sinB = _mm256_set1_pd(k.sinB);
    const __m256d firstEye = _mm256_set1_pd(k.firstEye), secondEye = _mm256_set1_pd(k.secondEye);
    const __m256d firstEyeAbs = absolute(firstEye), secondEyeAbs = absolute(secondEye);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d xCosA = _mm256_mul_pd(xd, cosA), xSinA = _mm256_mul_pd(xd, sinA);
    const __m256d minusXCosA = _mm256_mul_pd(_mm256_xor_pd(xd, _mm256_set1_pd(-0.0)), cosA);

    uint32_t proven = 0;
    for (uint32_t i = 0; i < count; i += 4) {
        const __m256d y = widen(_mm_load_ps(yPadded + i));
        int ok = _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(xAbs, limit, _CMP_LE_OQ),
                                                  _mm256_cmp_pd(absolute(y), limit, _CMP_LE_OQ)));
        const __m128 ySquared = _mm256_cvtpd_ps(_mm256_mul_pd(y, y));
        _mm_store_ps(out.ySquared + i, ySquared);
        const __m256d s = _mm256_add_pd(xSquared, widen(ySquared));

        const __m256d t = _mm256_sub_pd(zero, _mm256_mul_pd(s, decay));
        const __m256d env = _mm256_mul_pd(Sleef_expd4_u10avx2(t), amplitude);
        ok &= sameSingle(env, _mm256_mul_pd(envelopeBound, absolute(env)), out.envelope + i);

        const __m256d c = Sleef_cosd4_u10avx2(_mm256_mul_pd(_mm256_sqrt_pd(s), frequency));
        ok &= sameSingle(
            c, _mm256_add_pd(rippleAbsoluteBound, _mm256_mul_pd(relativeBound, absolute(c))),
            out.ripple + i);

        const __m128 heightSingle = _mm256_cvtpd_ps(_mm256_mul_pd(
            widen(_mm_load_ps(out.envelope + i)), widen(_mm_load_ps(out.ripple + i))));
        _mm_store_ps(out.height + i, heightSingle);
        const __m256d h = widen(heightSingle);
        const __m256d xy = _mm256_add_pd(xAbs, absolute(y));
        const __m256d ySinA = _mm256_mul_pd(y, sinA);

        const __m256d d =
            _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(xCosA, cosB), _mm256_mul_pd(ySinA, cosB)),
                          _mm256_mul_pd(h, sinB));
        ok &= sameSingle(d, _mm256_mul_pd(relativeBound, _mm256_add_pd(xy, absolute(d))),
                         out.depth + i);

        const __m256d yCosA = _mm256_mul_pd(y, cosA);
        const __m256d hz = _mm256_add_pd(xSinA, yCosA);
        ok &= sameSingle(hz, _mm256_mul_pd(relativeBound, absolute(hz)), out.horizontal + i) |
              _mm256_movemask_pd(_mm256_cmp_pd(twoSumError(xSinA, yCosA, hz), zero, _CMP_EQ_OQ));

        const __m256d v = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(minusXCosA, sinB), _mm256_mul_pd(ySinA, sinB)),
            _mm256_mul_pd(h, cosB));
        ok &= sameSingle(v, _mm256_mul_pd(relativeBound, _mm256_add_pd(xy, absolute(v))),
                         out.vertical + i);

        const __m256d depth = widen(_mm_load_ps(out.depth + i));
        const __m256d p = _mm256_div_pd(viewDistance, _mm256_sub_pd(viewDistance, depth));
        ok &= sameSingle(p, _mm256_mul_pd(relativeBound, absolute(p)), out.perspective + i);

        const __m256d hs = widen(_mm_load_ps(out.horizontal + i));
        const __m256d ps = widen(_mm_load_ps(out.perspective + i));
        const __m256d hsAbs = absolute(hs);
        auto screenX = [&](__m256d eye, __m256d eyeAbs, Single* stored) {
            const __m256d w = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(hs, eye), ps), eye);
            const __m256d b = _mm256_mul_pd(
                relativeBound,
                _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(hsAbs, eyeAbs), ps), absolute(w)));
            return sameInteger(w, b, stored);
        };
        ok &= screenX(firstEye, firstEyeAbs, out.screenX + i);
        ok &= screenX(secondEye, secondEyeAbs, out.secondScreenX + i);
        const __m256d vs = widen(_mm_load_ps(out.vertical + i));
        storeInteger(nearestInteger(_mm256_mul_pd(vs, ps)), out.screenY + i);

        const uint32_t lanes = std::min(4u, count - i);
        for (uint32_t j = 0; j < lanes; ++j) {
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

bool cpuHasAvx2() {
    return false;
}

uint32_t projectFastAvx2(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                         FastPointBlock& out) {
    return projectFastPortable(k, x, ys, count, out);
}

}  // namespace tolvenik

#endif
