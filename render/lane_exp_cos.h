// exp and cos within 1.0 ulp, written once over a lane type, for the lanes that have no vector
// library of their own (WebAssembly's SIMD128). They are SLEEF 3.5.1's double-precision _u10 exp
// and cos (sleefsimddp.c: xexp, xcos_u1, with dd.h's double-double steps) in the form SLEEF
// builds where there is no fused multiply-add (its sse2 and purec variants): the same constants,
// the same operations in the same order, every one separately rounded. SLEEF documents them
// within 1.0 ulp; the kernel's proof rests on that bound (fast_projection.cpp, paragraph
// extendedLibraryError), and the tests check this port bit for bit against SLEEF's own sse2
// functions and every lane's exp and cos against MPFR over the arguments the kernel accepts.
//
// Only the arguments the kernel can accept are covered: exp for |d| <= 700 (SLEEF's tests for
// overflow and underflow are left out), cos for |d| < 15 (SLEEF's first reduction, exact for
// these; the kernel's arguments lie in [0, 10.61]). Elsewhere the value is some double or a NaN,
// never used: a point with such an argument lies outside the proof's grid and is not accepted.
//
// Beyond the lane type's + - * and its splat and nearestInteger (ties to even), a lane gives
// upper(v) (v with the low 27 bits of its significand cleared: Dekker's split) and pow2(n)
// (2^n for an integer-valued n in [-1022, 1023], by its exponent bits).
//
// SLEEF: Copyright Naoki Shibata and contributors 2010 - 2020. Distributed under the Boost
// Software License, Version 1.0 (http://www.boost.org/LICENSE_1_0.txt).
#pragma once

namespace tolvenik {
namespace {

namespace lanemath {

// A double-double: hi + lo, |lo| at most half an ulp of hi.
template <typename L>
struct Double2 {
    typename L::D hi, lo;
};

// x * y + z, two roundings (SLEEF's vmla without a fused multiply-add).
template <typename L>
typename L::D mla(typename L::D x, typename L::D y, typename L::D z) {
    return x * y + z;
}

template <typename L>
typename L::D mlaConstants(typename L::D x, double y, double z) {
    return x * L::splat(y) + L::splat(z);
}

// Estrin's scheme as SLEEF's estrin.h groups it.
template <typename L>
typename L::D poly2(typename L::D x, double c1, double c0) {
    return mlaConstants<L>(x, c1, c0);
}

template <typename L>
typename L::D poly4(typename L::D x, typename L::D x2, double c3, double c2, double c1, double c0) {
    return mla<L>(x2, mlaConstants<L>(x, c3, c2), mlaConstants<L>(x, c1, c0));
}

// ddadd2_vd2_vd_vd: x + y, any magnitudes.
template <typename L>
Double2<L> sumAny(typename L::D x, typename L::D y) {
    const typename L::D s = x + y;
    const typename L::D v = s - x;
    return {s, (x - (s - v)) + (y - v)};
}

// ddadd_vd2_vd_vd: x + y, |x| >= |y|.
template <typename L>
Double2<L> sum(typename L::D x, typename L::D y) {
    const typename L::D s = x + y;
    return {s, (x - s) + y};
}

// ddadd_vd2_vd2_vd: x + y, |x| >= |y|.
template <typename L>
Double2<L> sum(Double2<L> x, typename L::D y) {
    const typename L::D s = x.hi + y;
    return {s, ((x.hi - s) + y) + x.lo};
}

// ddadd_vd2_vd_vd2: x + y, |x| >= |y|.
template <typename L>
Double2<L> sum(typename L::D x, Double2<L> y) {
    const typename L::D s = x + y.hi;
    return {s, ((x - s) + y.hi) + y.lo};
}

// ddsqu_vd2_vd2.
template <typename L>
Double2<L> square(Double2<L> x) {
    const typename L::D xh = L::upper(x.hi), xl = x.hi - xh;
    const typename L::D s = x.hi * x.hi;
    return {s, ((((xh * xh + -s) + (xh + xh) * xl) + xl * xl) + x.hi * (x.lo + x.lo))};
}

// ddmul_vd2_vd2_vd2.
template <typename L>
Double2<L> product(Double2<L> x, Double2<L> y) {
    const typename L::D xh = L::upper(x.hi), xl = x.hi - xh;
    const typename L::D yh = L::upper(y.hi), yl = y.hi - yh;
    const typename L::D s = x.hi * y.hi;
    return {s, (((((xh * yh + -s) + xl * yh) + xh * yl) + xl * yl) + x.hi * y.lo) + x.lo * y.hi};
}

// ddmul_vd_vd2_vd2: the product rounded to one double.
template <typename L>
typename L::D productValue(Double2<L> x, Double2<L> y) {
    const typename L::D xh = L::upper(x.hi), xl = x.hi - xh;
    const typename L::D yh = L::upper(y.hi), yl = y.hi - yh;
    return ((((x.lo * yh + xh * y.lo) + xl * yl) + xh * yl) + xl * yh) + xh * yh;
}

}  // namespace lanemath

// xexp: d = q ln 2 + s (Cody and Waite's two-part ln 2), e^s by a degree-12 polynomial, times
// 2^q in two factors.
template <typename L>
typename L::D laneExp(typename L::D d) {
    using D = typename L::D;
    using namespace lanemath;
    constexpr double inverseLn2 =
        1.442695040888963407359924681001892137426645954152985934135449406931;
    constexpr double ln2Upper = .69314718055966295651160180568695068359375;
    constexpr double ln2Lower = .28235290563031577122588448175013436025525412068e-12;
    const D q = L::nearestInteger(d * L::splat(inverseLn2));
    D s = mla<L>(q, L::splat(-ln2Upper), d);
    s = mla<L>(q, L::splat(-ln2Lower), s);

    const D s2 = s * s, s4 = s2 * s2, s8 = s4 * s4;
    const D high = poly2<L>(s, 2.08860621107283687536341e-09, 2.51112930892876518610661e-08);
    const D low =
        mla<L>(s4,
               poly4<L>(s, s2, 2.75573911234900471893338e-07, 2.75572362911928827629423e-06,
                        2.4801587159235472998791e-05, 0.000198412698960509205564975),
               poly4<L>(s, s2, 0.00138888888889774492207962, 0.00833333333331652721664984,
                        0.0416666666666665047591422, 0.166666666666666851703837));
    D u = mla<L>(s8, high, low);
    u = mla<L>(u, s, L::splat(0.5));
    u = L::splat(1) + mla<L>(s * s, u, s);

    // vldexp2: 2^q as 2^(q >> 1) 2^(q - (q >> 1)); q >> 1 = floor(q / 2), the nearest integer
    // to q / 2 - 1/4 (exact: q is an integer far below 2^50).
    const D half = L::nearestInteger(q * L::splat(0.5) - L::splat(0.25));
    return (u * L::pow2(half)) * L::pow2(q - half);
}

// xcos_u1 for |d| < 15: d = (2k + 1) pi/2 + s with s in double-double (pi/2 in two parts), then
// cos d = -+sin s by an odd polynomial, its last terms in double-double.
template <typename L>
typename L::D laneCos(typename L::D d) {
    using D = typename L::D;
    using namespace lanemath;
    constexpr double piA2 = 3.141592653589793116, piB2 = 1.2246467991473532072e-16;
    constexpr double oneOverPi = 0.318309886183790671537767526745028724;
    D ql = L::nearestInteger(mlaConstants<L>(d, oneOverPi, -0.5));
    ql = mla<L>(L::splat(2), ql, L::splat(1));
    Double2<L> s = sumAny<L>(d, ql * L::splat(-piA2 * 0.5));
    s = sum<L>(s, ql * L::splat(-piB2 * 0.5));

    const Double2<L> t = s;
    s = square<L>(s);
    const D s2 = s.hi * s.hi, s4 = s2 * s2;
    D u = mla<L>(s4, poly2<L>(s.hi, 2.72052416138529567917983e-15, -7.6429259411395447190023e-13),
                 poly4<L>(s.hi, s2, 1.60589370117277896211623e-10, -2.5052106814843123359368e-08,
                          2.75573192104428224777379e-06, -0.000198412698412046454654947));
    u = mla<L>(u, s.hi, L::splat(0.00833333333333318056201922));
    const Double2<L> x =
        sum<L>(L::splat(1), product<L>(sum<L>(L::splat(-0.166666666666666657414808), u * s.hi), s));
    u = productValue<L>(t, x);

    // The sign flips where ql & 2 is 0, that is where ql = 1 (mod 4): ql - 4 rint(ql / 4) is 1
    // there and -1 where ql = 3 (mod 4), all exact; a product by -1 flips the sign bit alone.
    const D residue = ql - L::splat(4) * L::nearestInteger(ql * L::splat(0.25));
    return u * -residue;
}

}  // namespace
}  // namespace tolvenik
