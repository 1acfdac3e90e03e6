// Why a value the double kernel accepts is the value projectGridPoint stores. Each paragraph
// below is headed by the constants of projection_bounds.h it justifies; the steps are those of
// projection_kernel.h (double) and surface.h (Extended).
//
// doubleRoundoff = u = 2^-53 (the unit roundoff of double), extendedRoundoff = U = 2^-64 (that
// of Extended). fl(z) is z rounded to nearest, |fl(z) - z| <= u |fl(z)| and <= u |z| (likewise
// with U), as long as nothing underflows: every value below is 0 or a sum of products of at most
// three Singles (multiples of 2^-447) or a function value of at least e^-3.6 or an argument
// reduced, all far above the smallest normal double. R(z) is z rounded to Single (to nearest,
// ties to even), which is monotonic: z1 <= z2 implies R(z1) <= R(z2); likewise rint, nearest
// integer with ties to even (nearestInteger in fast_projection.h, exact for the magnitudes
// here, below 2^51: a value that is not is never accepted, as its bounds make no two equal
// integers).
//
// Exact steps, in double as in Extended: the product of two Singles (24 + 24 bits <= 53), so
// ySquared, xSquared, height, the products h * sinB and h * cosB, x * cosA and friends, and
// vertical * perspective before screenY's rounding are the same exact real in both, and their
// one rounding (to Single, or rint) gives the same result. No test for them.
//
// margin (the acceptance test). Let v be the double value of a step, v_e the Extended value
// before its rounding to Single, beta >= |v - v_e|, and b a computed double with b >= 2 beta and
// b >= 4u |v|. Then lo = fl(v - b) <= v - b + u|v| + u b <= v - b/2 <= v - beta <= v_e and
// likewise hi = fl(v + b) >= v_e, and lo <= v <= hi. If R(lo) and R(hi) are the same Single and
// not zero, every z in [lo, hi] has R(z) = R(lo), so R(v_e) = R(v) = R(lo) (and v_e is not a
// zero whose sign could differ). For the rounding to integers: rint(lo) = rint(hi) gives
// rint(v_e) = rint(lo). Each width is b = 2^-k (terms), the terms being sums of absolute values
// computed in double, so the computed b is at least (1 - 3u) times the exact expression. The
// margin of a bound is b / (2 beta), term by term; projection_bounds.h checks at compile time
// that each is the one stated here (above 1) and that b >= 4u |v|. They are stated with each bound
// below; the smallest is the envelope's, 1.40, then the ripple's term in |c|, 1.29 alone but 2.27
// with its absolute term; the others are about 2 or 4. (The ProjectionBounds test measures how
// near each step's error comes to its beta on random points of the ranges below: within a few
// percent for depth, vertical and horizontal, whose bounds are nearly reached where the four
// rotation values are drawn apart; about half of it for ripple, perspective and screenX, a
// quarter for the envelope. Half of each width stays 3 to 6 times the largest error seen.)
//
// extendedLibraryError, laneFunctionError. The GNU C library documents its functions as within
// a few ulp of the exact result and tabulates the largest known errors (1 to 2 ulp for expl and
// cosl on x86-64); the bounds below allow 1024 Extended ulp, a relative error of 2^-53 = u, for
// each. SLEEF documents its _u10 functions (Sleef_expd8_u10avx512f, Sleef_cosd8_u10avx512f,
// Sleef_expd4_u10avx2, Sleef_cosd4_u10avx2, the Advanced SIMD Sleef_expd2_u10advsimd,
// Sleef_cosd2_u10advsimd, the sse2 Sleef_expd2_u10sse2, Sleef_cosd2_u10sse2 and the scalar
// Sleef_expd1_u10purec, Sleef_cosd1_u10purec) as within 1.0 ulp of the exact result: a relative
// error of at most 2u. (How SLEEF evaluates them inside, with fused operations or not, is covered
// by that bound; the kernels' own steps are all separately rounded.) In WebAssembly, where there
// is no SLEEF, the SIMD128 kernel takes render/lane_exp_cos.h's exp and cos, SLEEF's sse2 forms
// (no fused operations) ported operation for operation to the lane type, for the arguments the
// kernel accepts; the same 1.0 ulp. The portable kernel there takes the C library's, musl's: its
// exp is documented within 0.511 ulp, its cos (FreeBSD's kernel, "nearly rounded", the
// polynomial within 2^-58) within 1 ulp. Every one has the same premise, a relative error of at
// most 2u, so the bounds below hold unchanged. The LaneFunctions test checks each lane's exp and
// cos against MPFR over the arguments accepted (and the port bit for bit against SLEEF's sse2
// forms natively); the kernel's tests check every kernel value for value against
// projectGridPoint.
//
// viewDistance, amplitude, decay, frequency, eyeOffset, gridLimit, rotationLimit (the scene):
// X = xSquared, Y = ySquared <= 90000 (|x|, |y| <= 300), D = decay (2e-5 as a Single),
// F = frequency (0.025 as a Single), amplitude 200, V = viewDistance = 2000,
// |cosA|, |sinA|, |cosB|, |sinB| <= 1, |E| = |eyeOffset| <= 140. The figures the paragraphs
// below draw from them (3.6001, 10.61, 1199, 1400) are checked in projection_bounds.h.
//
// envelopeWidth, envelopeError: envelope = R(fl(expl(-fl(fl(X + Y) D)) 200)). The exact value
// is env = 200 e^T with T = -(X + Y) D in [-3.6001, 0]. Double: t = T (1 + d1)(1 + d2),
// |t - T| <= 2.01u |T| <= 7.24u, so e^t = e^T (1 + r) with |r| <= 7.25u; SLEEF's exp adds at
// most 2.02u, the product by 200 u: v = env (1 + p), |p| <= 10.3u. Extended: the same steps with
// U and expl within u: v_e = env (1 + p'), |p'| <= 1.01u. So beta <= 11.4u |v|;
// b = 2^-48 |v| = 32u |v|: a margin of 16 / 11.4 = 1.40, the smallest of all.
//
// rippleWidthAbsolute, rippleWidthRelative, rippleErrorAbsolute, rippleErrorRelative:
// ripple = R(cos(fl(sqrtl(fl(X + Y)) F))) with the argument reduced modulo P = 8 * (pi/4
// rounded to Extended): |P - 2 pi| <= 8 * 2^-65 = 2^-62. The exact argument A = sqrt(X + Y) F
// <= sqrt(180000) * 0.02500000038 < 10.61 < 2P. Double: a = A (1 + g), |g| <= 2.51u (a rounded
// sum under the root, the root, a product), so |a - A| <= 26.7u; SLEEF's cos gives
// c = cos(a) + e1, |e1| <= 2.01u |cos a|. Extended: a_e = A (1 + g'), |g'| <= 2.51U, reduced
// exactly (fmodl) to r = a_e - kP, k in {0, 1}, so cos r = cos(a_e - k (P - 2 pi)) and
// |cos r - cos A| <= 26.7U + 2^-62 <= 31U; cosl gives cos r within u |cos r|. Since cos is
// 1-Lipschitz: beta <= 26.7u + 2.01u |cos a| + 31U + u |cos r| <= 26.8u + 3.1u |c|;
// b = 2^-46 + 2^-50 |c| = 128u + 8u |c|: margins of 64 / 26.8 = 2.39 and 4 / 3.1 = 1.29 term
// by term, and as |c| <= 1, (64 + 4|c|) / (26.8 + 3.1|c|) >= 2.27 for the whole. (An argument
// of 0, which the Extended cos answers with 1 without cosl, is covered: 1 = cos 0.)
//
// rotationWidth, rotationErrorScaled, rotationErrorRelative: depth =
// R(fl(fl(fl(x cosA) cosB) - fl(fl(y sinA) cosB)) + h sinB)), the products of two Singles
// exact. With P1 = x cosA cosB, P2 = y sinA cosB (|P1| + |P2| <= |x| + |y|) and P3 exact: the
// two rounded products and their rounded difference are off by at most 2.01u (|x| + |y|), the
// final sum by u |v|. With the same for Extended (U): beta <= 2.03u (|x| + |y|) + 1.01u |v|;
// b = 2^-50 (|x| + |y| + |v|) = 8u (...): margins of 4 / 2.03 = 1.97 and 4 / 1.01 = 3.96.
// vertical = R(fl(fl(fl(-x cosA) sinB) + fl(fl(y sinA) sinB)) + h cosB)): the same bound.
//
// horizontalWidth, horizontalError: horizontal = R(fl(x sinA + y cosA)), both products exact.
// On the program's grid the exact sum S often needs few bits and may lie exactly on a midpoint;
// so first Knuth's TwoSum (six separately rounded operations, exact for round to nearest
// without overflow: s + e = S exactly) tells whether the double sum is S itself. If e = 0, S
// fits 53 bits, hence 64: the Extended sum is S too, and R(S) is the stored value, ties and
// signed zeros included (IEEE 754 gives an exact zero sum its sign from the operands, the same
// exact products in both). Otherwise v = S (1 + d), v_e = S (1 + d'), beta <= 1.01u |v|;
// b = 2^-50 |v|: a margin of 3.96.
//
// perspectiveWidth, perspectiveError: perspective = R(fl(V / fl(V - depth))). |h| <= 200, so
// |depth| <= 300 + 300 + 200 and the exact N = V - depth >= 1199: no division by zero.
// v = (V/N)(1 + d2)/(1 + d1), and the same with U: beta <= 2.04u |v|; b = 2^-50 |v|: a margin
// of 1.96.
//
// screenXWidth, screenXErrorScaled, screenXErrorRelative: screenX = rint(fl(fl(fl(H - E) Pp) +
// E)) for each eye, H = horizontal, Pp = perspective: beta <= 2.03u (|H| + |E|) Pp + 1.01u |w|;
// b = 2^-50 ((|H| + |E|) Pp + |w|): margins of 1.97 and 3.96. |w| < 1400, far inside the
// 16-bit range: roundToInteger raises nothing, and the integer stored as a Single is exact (a
// zero is +0 both ways).
//
// screenY = rint(vertical * perspective), an exact product: no test.
//
// Nothing on an accepted point can raise an error in projectGridPoint: every value is finite and
// bounded as above, the root's argument is not negative, the divisor is at least 1199, the
// trigonometric argument is below 2^31 and exp's below 0.
#include "render/fast_projection.h"

#include <cmath>

#include "render/projection_bounds.h"
#include "render/projection_kernel.h"

namespace tolvenik {

bool proofCoversScene(const SceneConstants& s, const ViewRotation& r) {
    const auto covered = [](Single v) { return std::fabs(v) <= proof::rotationLimit; };
    return s.viewDistance == proof::viewDistance && s.amplitude == proof::amplitude &&
           s.decay == proof::decay && s.frequency == proof::frequency &&
           std::fabs(s.eyeOffset) <= proof::eyeOffset && covered(r.cosA) && covered(r.sinA) &&
           covered(r.cosB) && covered(r.sinB);
}

std::optional<FastProjection> fastProjectionFor(const ProgramState& state, Single secondEyeOffset,
                                                ProjectionArithmetic arithmetic) {
    const ViewRotation& r = state.rotation;
    if (arithmetic == ProjectionArithmetic::extendedOnly) return std::nullopt;
    if (!proofCoversScene(state.scene, r) || !(std::fabs(secondEyeOffset) <= proof::eyeOffset))
        return std::nullopt;
    const ProjectionKernels* kernels = arithmetic == ProjectionArithmetic::automatic
                                           ? runnableKernels().front()
                                           : &portableKernels();
    return FastProjection{r.cosA,          r.sinA, r.cosB, r.sinB, state.scene.eyeOffset,
                          secondEyeOffset, kernels};
}

const ProjectionKernels& portableKernels() {
    static const ProjectionKernels kernels{"portable",
                                           projectLanes<ScalarLane>,
                                           projectLanes<ScalarLane, true>,
                                           lookPixelsPortable,
                                           laneFunctionOver<ScalarLane, ScalarLane::exp>,
                                           laneFunctionOver<ScalarLane, ScalarLane::cos>};
    return kernels;
}

const std::vector<const ProjectionKernels*>& runnableKernels() {
    static const std::vector<const ProjectionKernels*> kernels = [] {
        std::vector<const ProjectionKernels*> k;
        for (const ProjectionKernels* vector :
             {avx512Kernels(), avx2Kernels(), neonKernels(), wasmSimdKernels()})
            if (vector) k.push_back(vector);
        k.push_back(&portableKernels());
        return k;
    }();
    return kernels;
}

uint64_t lookPixelsPortable(const int32_t* column, const int32_t* row, int32_t reach,
                            const FastPointBlock& b, uint32_t count, int32_t* first,
                            int32_t* second) {
    const uint32_t span = 2 * static_cast<uint32_t>(reach);
    uint64_t slow = 0;
    for (uint32_t j = 0; j < count; ++j) {
        // A proven point's coordinates are integers below 1400 in magnitude; another's are not
        // looked at.
        const bool proven = b.proven[j] != 0;
        auto index = [&](Single v) {
            return proven ? static_cast<uint32_t>(static_cast<int32_t>(v) + reach) : span;
        };
        const uint32_t a = index(b.screenX[j]), s = index(b.secondScreenX[j]),
                       c = index(b.screenY[j]);
        if (a >= span || s >= span || c >= span) {
            first[j] = second[j] = -2;
            slow |= uint64_t{1} << j;
            continue;
        }
        const int32_t r = row[c], p = column[a], q = column[s];
        first[j] = (p | r) < 0 ? -1 : r + p;
        second[j] = (q | r) < 0 ? -1 : r + q;
    }
    return slow;
}

}  // namespace tolvenik
