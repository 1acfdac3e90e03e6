// The exp and cos of every kernel's lanes against MPFR over the arguments the kernels accept
// (exp on [-3.6001, 0], cos on [0, 10.61]: render/projection_bounds.h): within 1.0 ulp of the
// exact value and within the relative error the proof takes for them, value for value on a
// dense sweep of each range, on random arguments, and where the functions are most at risk
// (where the argument reduction changes its multiple, and next to cos's zeros, where a
// relative bound is hardest to keep). On x86-64, the port of SLEEF's functions in
// render/lane_exp_cos.h is also checked bit for bit against SLEEF's own (the sse2 forms, which
// have no fused multiply-add either), so that the bound SLEEF documents is this port's.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "render/fast_projection.h"
#include "render/projection_bounds.h"
#include "render/projection_kernel.h"

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <sleef.h>
#endif

namespace tolvenik {
namespace {

// The arguments the kernels can accept (the proof's paragraph viewDistance).
constexpr double expLowest = -3.6001, cosHighest = 10.61;

// A dense sweep costs MPFR's exp or cos per argument, far slower in WebAssembly.
#if defined(__EMSCRIPTEN__)
constexpr uint32_t sweepPoints = 1u << 18;
#else
constexpr uint32_t sweepPoints = 1u << 19;
#endif

// Evenly spaced over [lo, hi], ends included, then `randomCount` uniform ones.
std::vector<double> sweep(double lo, double hi, uint32_t randomCount, unsigned seed) {
    std::vector<double> v;
    for (uint32_t i = 0; i < sweepPoints; ++i)
        v.push_back(lo + (hi - lo) * (static_cast<double>(i) / (sweepPoints - 1)));
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(lo, hi);
    for (uint32_t i = 0; i < randomCount; ++i) v.push_back(uniform(random));
    return v;
}

// Each of `centres` and the doubles around it: its neighbours up to 64 ulp away and the
// points 2^-k away for k = 1..52, kept within [lo, hi].
void addAround(std::vector<double>& v, const std::vector<double>& centres, double lo, double hi) {
    for (double c : centres) {
        double below = c, above = c;
        for (int i = 0; i < 64; ++i) {
            v.push_back(below), v.push_back(above);
            below = std::nextafter(below, -INFINITY), above = std::nextafter(above, INFINITY);
        }
        for (int k = 1; k <= 52; ++k)
            v.push_back(c - std::ldexp(1.0, -k)), v.push_back(c + std::ldexp(1.0, -k));
    }
    std::erase_if(v, [&](double x) { return !(x >= lo && x <= hi); });
}

std::vector<double> expArguments() {
    std::vector<double> v = sweep(expLowest, 0, sweepPoints / 4, 27182);
    // The reduction's multiple q = rint(d / ln 2) changes at (k + 1/2) ln 2.
    std::vector<double> changes;
    for (int k = -6; k <= 0; ++k) changes.push_back((k - 0.5) * std::log(2.0));
    changes.push_back(0);
    changes.push_back(expLowest);
    addAround(v, changes, expLowest, 0);
    return v;
}

std::vector<double> cosArguments() {
    std::vector<double> v = sweep(0, cosHighest, sweepPoints / 4, 31415);
    // The zeros (2k + 1) pi/2, and the multiples k pi where the reduction changes its multiple.
    const double pi = std::acos(-1.0);
    std::vector<double> centres;
    for (int k = 0; k <= 3; ++k) centres.push_back(k * pi), centres.push_back((k + 0.5) * pi);
    centres.push_back(cosHighest);
    addAround(v, centres, 0, cosHighest);
    return v;
}

// The worst error of a function over its arguments, in ulp of the exact value and as a
// multiple of the proof's relative bound.
struct Worst {
    double ulps = 0, ofBound = 0, argument = 0;
};

class Exact {
  public:
    Exact() { mpfr_inits2(160, x_, y_, e_, static_cast<mpfr_ptr>(nullptr)); }
    ~Exact() { mpfr_clears(x_, y_, e_, static_cast<mpfr_ptr>(nullptr)); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;

    // |f - exact| in ulp of the exact value (2^(e - 53) for exact in [2^(e-1), 2^e)), and over
    // laneFunctionError |exact|.
    void measure(bool isExp, double argument, double f, Worst& worst) {
        mpfr_set_d(x_, argument, MPFR_RNDN);
        if (isExp)
            mpfr_exp(y_, x_, MPFR_RNDN);
        else
            mpfr_cos(y_, x_, MPFR_RNDN);
        mpfr_set_d(e_, f, MPFR_RNDN);
        mpfr_sub(e_, e_, y_, MPFR_RNDN);
        mpfr_abs(e_, e_, MPFR_RNDN);
        const double error = mpfr_get_d(e_, MPFR_RNDU);
        const double exact = std::fabs(mpfr_get_d(y_, MPFR_RNDN));
        const double ulp = std::ldexp(1.0, static_cast<int>(mpfr_get_exp(y_)) - 53);
        const double ulps = error / ulp, ofBound = error / (proof::laneFunctionError * exact);
        if (ulps > worst.ulps) worst.ulps = ulps, worst.argument = argument;
        worst.ofBound = std::max(worst.ofBound, ofBound);
    }

  private:
    mpfr_t x_, y_, e_;
};

struct FunctionCase {
    const char* name;
    bool isExp;
    std::vector<double> (*arguments)();
};

class LaneFunctions : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(LaneFunctions, WithinOneUlpOverTheAcceptedArguments) {
    const FunctionCase& c = GetParam();
    const std::vector<double> in = c.arguments();
    ASSERT_GT(in.size(), sweepPoints);
    std::vector<double> out(in.size());
    Exact exact;
    for (const ProjectionKernels* kernels : runnableKernels()) {
        SCOPED_TRACE(kernels->name);
        (c.isExp ? kernels->exp : kernels->cos)(in.data(), out.data(),
                                                static_cast<uint32_t>(in.size()));
        Worst worst;
        for (size_t i = 0; i < in.size(); ++i) exact.measure(c.isExp, in[i], out[i], worst);
        std::printf("%-14s %s: worst %.3f ulp (at %a), %.3f of the proof's bound\n", kernels->name,
                    c.name, worst.ulps, worst.argument, worst.ofBound);
        EXPECT_LE(worst.ulps, 1.0) << "at " << std::hexfloat << worst.argument;
        EXPECT_LE(worst.ofBound, 1.0);
        // The functions are not exact everywhere: else the comparison would say nothing.
        EXPECT_GT(worst.ulps, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(ExpAndCos, LaneFunctions,
                         ::testing::Values(FunctionCase{"exp", true, expArguments},
                                           FunctionCase{"cos", false, cosArguments}),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
// The port over one lane at a time against SLEEF's sse2 functions, bit for bit, over the ranges
// the port covers (exp for |d| <= 700, cos for |d| < 15), far wider than the kernels' own.
TEST(LaneFunctions, PortIsSleefsOwnBitForBit) {
    const struct {
        const char* name;
        double lo, hi;
        double (*port)(double);
        decltype(&Sleef_expd2_u10sse2) sleef;
    } cases[] = {{"exp", -700, 700, laneExp<ScalarLane>, Sleef_expd2_u10sse2},
                 {"exp", expLowest, 0, laneExp<ScalarLane>, Sleef_expd2_u10sse2},
                 {"cos", -14.999, 14.999, laneCos<ScalarLane>, Sleef_cosd2_u10sse2},
                 {"cos", 0, cosHighest, laneCos<ScalarLane>, Sleef_cosd2_u10sse2}};
    for (const auto& c : cases) {
        std::vector<double> in = sweep(c.lo, c.hi, 1u << 20, 1414);
        const double pi = std::acos(-1.0);
        std::vector<double> centres;
        for (int k = -4; k <= 4; ++k)
            centres.push_back(k * pi / 2), centres.push_back((k + 0.5) * std::log(2.0));
        addAround(in, centres, c.lo, c.hi);
        uint64_t differing = 0;
        double firstDiffering = NAN;
        for (size_t i = 0; i + 1 < in.size(); i += 2) {
            const __m128d theirs = c.sleef(_mm_set_pd(in[i + 1], in[i]));
            alignas(16) double t[2];
            _mm_store_pd(t, theirs);
            for (int j = 0; j < 2; ++j)
                if (std::bit_cast<uint64_t>(c.port(in[i + j])) != std::bit_cast<uint64_t>(t[j])) {
                    if (differing++ == 0) firstDiffering = in[i + j];
                }
        }
        EXPECT_EQ(differing, 0u) << c.name << " on [" << c.lo << ", " << c.hi << "], first at "
                                 << std::hexfloat << firstDiffering;
    }
}
#endif

}  // namespace
}  // namespace tolvenik
