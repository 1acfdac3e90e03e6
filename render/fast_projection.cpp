// Why a value the double kernel accepts is the value projectGridPoint stores.
//
// Notation: u = 2^-53 (the unit roundoff of double), U = 2^-64 (that of Extended); fl(z) is z
// rounded to nearest, |fl(z) - z| <= u |fl(z)| and <= u |z| (likewise with U), as long as nothing
// underflows: every value below is 0 or a sum of products of at most three Singles (multiples
// of 2^-447) or a function value of at least e^-3.6 or an argument reduced, all far above the
// smallest normal double. R(z) is z rounded to Single (to nearest, ties to even), which is
// monotonic: z1 <= z2 implies R(z1) <= R(z2); likewise rint, nearest integer with ties to even
// (nearestInteger in fast_projection.h, exact for the magnitudes here, below 2^51: a value that
// is not is never accepted, as its bounds make no two equal integers).
//
// Exact steps, in double as in Extended: the product of two Singles (24 + 24 bits <= 53), so
// ySquared, xSquared, height, the products h * sinB and h * cosB, x * cosA and friends, and
// vertical * perspective before screenY's rounding are the same exact real in both, and their
// one rounding (to Single, or rint) gives the same result. No test for them.
//
// The acceptance test. Let v be the double value of a step, v_e the Extended value before its
// rounding to Single, beta >= |v - v_e|, and b a computed double with b >= 2 beta and
// b >= 4u |v|. Then lo = fl(v - b) <= v - b + u|v| + u b <= v - b/2 <= v - beta <= v_e and
// likewise hi = fl(v + b) >= v_e, and lo <= v <= hi. If R(lo) and R(hi) are the same Single and
// not zero, every z in [lo, hi] has R(z) = R(lo), so R(v_e) = R(v) = R(lo) (and v_e is not a
// zero whose sign could differ). For the rounding to integers: rint(lo) = rint(hi) gives
// rint(v_e) = rint(lo). Each bound below is written as b = 2^-k (terms), the terms being sums
// of absolute values computed in double, so the computed b is at least (1 - 3u) times the
// exact expression; every b below exceeds 2 beta and 4u|v| by a wide margin.
//
// The C library's Extended expl and cosl: the GNU C library documents its functions as within
// a few ulp of the exact result and tabulates the largest known errors (1 to 2 ulp for these on
// x86-64). The bounds below allow 1024 Extended ulp, a relative error of 2^-53 = u, for each.
// SLEEF documents its _u10 functions (Sleef_expd4_u10avx2, Sleef_cosd4_u10avx2, the Advanced
// SIMD Sleef_expd2_u10advsimd, Sleef_cosd2_u10advsimd and the scalar Sleef_expd1_u10purec,
// Sleef_cosd1_u10purec) as within 1.0 ulp of the exact result: a relative error of at most 2u.
// (How SLEEF evaluates them inside, with fused operations or not, is covered by that bound; the
// kernels' own steps are all separately rounded.) In WebAssembly, where there is no SLEEF, the
// portable kernel takes the C library's exp and cos, musl's: its exp is documented within 0.511
// ulp, its cos (FreeBSD's kernel, "nearly rounded", the polynomial within 2^-58) within 1 ulp:
// the same premise, a relative error of at most 2u, so the bounds below hold unchanged. The
// kernel's tests check it value for value against projectGridPoint there too.
//
// The scene: X = xSquared, Y = ySquared <= 90000 (|x|, |y| <= 300), D = decay (2e-5 as a
// Single), F = frequency (0.025 as a Single), amplitude 200, V = viewDistance = 2000,
// |cosA|, |sinA|, |cosB|, |sinB| <= 1, |E| = |eyeOffset| <= 140.
//
// envelope = R(fl(expl(-fl(fl(X + Y) D)) 200)). The exact value is env = 200 e^T with
// T = -(X + Y) D in [-3.6001, 0]. Double: t = T (1 + d1)(1 + d2), |t - T| <= 2.01u |T| <= 7.24u,
// so e^t = e^T (1 + r) with |r| <= 7.25u; SLEEF's exp adds at most 2.02u, the product by 200 u:
// v = env (1 + p), |p| <= 10.3u. Extended: the same steps with U and expl within u:
// v_e = env (1 + p'), |p'| <= 1.01u. So beta <= 11.4u |v|; b = 2^-48 |v| = 32u |v|.
//
// ripple = R(cos(fl(sqrtl(fl(X + Y)) F))) with the argument reduced modulo P = 8 * (pi/4 rounded
// to Extended): |P - 2 pi| <= 8 * 2^-65 = 2^-62. The exact argument A = sqrt(X + Y) F
// <= sqrt(180000) * 0.02500000038 < 10.61 < 2P. Double: a = A (1 + g), |g| <= 2.51u (a rounded
// sum under the root, the root, a product), so |a - A| <= 26.7u; SLEEF's cos gives
// c = cos(a) + e1, |e1| <= 2.01u |cos a|. Extended: a_e = A (1 + g'), |g'| <= 2.51U, reduced
// exactly (fmodl) to r = a_e - kP, k in {0, 1}, so cos r = cos(a_e - k (P - 2 pi)) and
// |cos r - cos A| <= 26.7U + 2^-62 <= 31U; cosl gives cos r within u |cos r|. Since cos is
// 1-Lipschitz: beta <= 26.7u + 2.01u |cos a| + 31U + u |cos r| <= 26.8u + 3.1u |c|;
// b = 2^-46 + 2^-50 |c| = 128u + 8u |c|. (An argument of 0, which the Extended cos answers with
// 1 without cosl, is covered: 1 = cos 0.)
//
// depth = R(fl(fl(fl(x cosA) cosB) - fl(fl(y sinA) cosB)) + h sinB)), the products of two
// Singles exact. With P1 = x cosA cosB, P2 = y sinA cosB (|P1| + |P2| <= |x| + |y|) and P3 exact:
// the two rounded products and their rounded difference are off by at most
// 2.01u (|x| + |y|), the final sum by u |v|. With the same for Extended (U):
// beta <= 2.03u (|x| + |y|) + 1.01u |v|; b = 2^-50 (|x| + |y| + |v|) = 8u (...).
// vertical = R(fl(fl(fl(-x cosA) sinB) + fl(fl(y sinA) sinB)) + h cosB)): the same bound.
//
// horizontal = R(fl(x sinA + y cosA)), both products exact. On the program's grid the exact
// sum S often needs few bits and may lie exactly on a midpoint; so first Knuth's TwoSum (six
// separately rounded operations, exact for round to nearest without overflow: s + e = S
// exactly) tells whether the double sum is S itself. If e = 0, S fits 53 bits, hence 64: the
// Extended sum is S too, and R(S) is the stored value, ties and signed zeros included (IEEE 754
// gives an exact zero sum its sign from the operands, the same exact products in both).
// Otherwise v = S (1 + d), v_e = S (1 + d'), beta <= 1.01u |v|; b = 2^-50 |v|.
//
// perspective = R(fl(V / fl(V - depth))). |h| <= 200, so |depth| <= 300 + 300 + 200 and the
// exact N = V - depth >= 1199: no division by zero. v = (V/N)(1 + d2)/(1 + d1), and the same
// with U: beta <= 2.04u |v|; b = 2^-50 |v|.
//
// screenX = rint(fl(fl(fl(H - E) Pp) + E)) for each eye, H = horizontal, Pp = perspective:
// beta <= 2.03u (|H| + |E|) Pp + 1.01u |w|; b = 2^-50 ((|H| + |E|) Pp + |w|). |w| < 1400, far
// inside the 16-bit range: roundToInteger raises nothing, and the integer stored as a Single is
// exact (a zero is +0 both ways).
//
// screenY = rint(vertical * perspective), an exact product: no test.
//
// Nothing on an accepted point can raise an error in projectGridPoint: every value is finite and
// bounded as above, the root's argument is not negative, the divisor is at least 1199, the
// trigonometric argument is below 2^31 and exp's below 0.
#include "render/fast_projection.h"

#if !defined(__EMSCRIPTEN__)
#include <sleef.h>
#endif

#include <bit>
#include <cmath>

namespace tolvenik {

namespace {

// exp and cos within 1 ulp (see above): SLEEF's, or in WebAssembly the C library's.
inline double expWithinUlp(double v) {
#if defined(__EMSCRIPTEN__)
    return std::exp(v);
#else
    return Sleef_expd1_u10purec(v);
#endif
}

inline double cosWithinUlp(double v) {
#if defined(__EMSCRIPTEN__)
    return std::cos(v);
#else
    return Sleef_cosd1_u10purec(v);
#endif
}

}  // namespace

namespace detail_fast {

// R(lo) = R(hi), bit for bit, and not zero: R(v) is the stored Single (see above).
inline bool sameSingle(double v, double b, Single& stored) {
    const Single lo = static_cast<Single>(v - b);
    const Single hi = static_cast<Single>(v + b);
    stored = static_cast<Single>(v);
    return std::bit_cast<uint32_t>(lo) == std::bit_cast<uint32_t>(hi) && lo != 0;
}

// rint(lo) = rint(hi): rint(w) is the rounded screen coordinate.
inline bool sameInteger(double w, double b, Single& stored) {
    const double lo = nearestInteger(w - b);
    const double hi = nearestInteger(w + b);
    stored = lo == 0 ? 0.0f : static_cast<Single>(lo);  // an integer zero is +0
    return lo == hi;
}

}  // namespace detail_fast

namespace {

constexpr double envelopeBound = 0x1p-48;
constexpr double rippleAbsoluteBound = 0x1p-46;
constexpr double relativeBound = 0x1p-50;
constexpr double gridLimit = 300;

}  // namespace

std::optional<FastProjection> fastProjectionFor(const ProgramState& state, Single secondEyeOffset,
                                                ProjectionArithmetic arithmetic) {
    const SceneConstants& s = state.scene;
    const ViewRotation& r = state.rotation;
    if (arithmetic == ProjectionArithmetic::extendedOnly) return std::nullopt;
    const bool sceneCovered = s.viewDistance == 2000 && s.amplitude == 200 && s.decay == 2e-5f &&
                              s.frequency == 0.025f && std::fabs(s.eyeOffset) <= 140 &&
                              std::fabs(secondEyeOffset) <= 140;
    const bool rotationCovered = std::fabs(r.cosA) <= 1 && std::fabs(r.sinA) <= 1 &&
                                 std::fabs(r.cosB) <= 1 && std::fabs(r.sinB) <= 1;
    if (!sceneCovered || !rotationCovered) return std::nullopt;
    FastProjection k{r.cosA, r.sinA, r.cosB, r.sinB, s.eyeOffset, secondEyeOffset};
    k.avx2 = arithmetic == ProjectionArithmetic::automatic && cpuHasAvx2();
    k.neon = arithmetic == ProjectionArithmetic::automatic && !k.avx2 && cpuHasNeon();
    return k;
}

uint32_t projectFast(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                     FastPointBlock& out) {
    if (k.avx2) return projectFastAvx2(k, x, ys, count, out);
    if (k.neon) return projectFastNeon(k, x, ys, count, out);
    return projectFastPortable(k, x, ys, count, out);
}

uint32_t projectFastPortable(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                             FastPointBlock& out) {
    using detail_fast::sameInteger;
    using detail_fast::sameSingle;
    const double xd = x;
    const double xSquared = static_cast<Single>(xd * xd);
    const double xAbs = std::fabs(xd);
    const double decay = 2e-5f, frequency = 0.025f, amplitude = 200, viewDistance = 2000;
    uint32_t proven = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const double y = ys[i];
        bool ok = xAbs <= gridLimit && std::fabs(y) <= gridLimit;
        const Single ySquared = static_cast<Single>(y * y);
        out.ySquared[i] = ySquared;
        const double s = xSquared + static_cast<double>(ySquared);

        const double env = expWithinUlp(-(s * decay)) * amplitude;
        ok &= sameSingle(env, envelopeBound * std::fabs(env), out.envelope[i]);

        const double c = cosWithinUlp(std::sqrt(s) * frequency);
        ok &= sameSingle(c, rippleAbsoluteBound + relativeBound * std::fabs(c), out.ripple[i]);

        const double h = static_cast<Single>(static_cast<double>(out.envelope[i]) * out.ripple[i]);
        out.height[i] = static_cast<Single>(h);
        const double xy = xAbs + std::fabs(y);

        const double d = (xd * k.cosA) * k.cosB - (y * k.sinA) * k.cosB + h * k.sinB;
        ok &= sameSingle(d, relativeBound * (xy + std::fabs(d)), out.depth[i]);

        const double hx = xd * k.sinA, hy = y * k.cosA;
        const double hz = hx + hy;
        Single horizontal;
        ok &= sameSingle(hz, relativeBound * std::fabs(hz), horizontal) ||
              twoSumError(hx, hy, hz) == 0;
        out.horizontal[i] = horizontal;

        const double v = (-xd * k.cosA) * k.sinB + (y * k.sinA) * k.sinB + h * k.cosB;
        ok &= sameSingle(v, relativeBound * (xy + std::fabs(v)), out.vertical[i]);

        const double p = viewDistance / (viewDistance - static_cast<double>(out.depth[i]));
        ok &= sameSingle(p, relativeBound * std::fabs(p), out.perspective[i]);

        const double hs = out.horizontal[i], ps = out.perspective[i];
        const double w1 = (hs - k.firstEye) * ps + k.firstEye;
        ok &= sameInteger(
            w1, relativeBound * ((std::fabs(hs) + std::fabs(k.firstEye)) * ps + std::fabs(w1)),
            out.screenX[i]);
        const double w2 = (hs - k.secondEye) * ps + k.secondEye;
        ok &= sameInteger(
            w2, relativeBound * ((std::fabs(hs) + std::fabs(k.secondEye)) * ps + std::fabs(w2)),
            out.secondScreenX[i]);
        const double sy = nearestInteger(static_cast<double>(out.vertical[i]) * ps);
        out.screenY[i] = sy == 0 ? 0.0f : static_cast<Single>(sy);

        out.proven[i] = ok;
        proven += ok;
    }
    return proven;
}

}  // namespace tolvenik
