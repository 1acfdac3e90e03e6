// The surface projection in double precision with a rounding test: each stored Single and each
// rounded screen coordinate is taken from the double computation only where it is proven to be
// the one projectGridPoint stores; every other point is left to projectGridPoint.
//
// The proof is in fast_projection.cpp, its constants in projection_bounds.h, the steps (written
// once for every kernel) in projection_kernel.h. In short: every step is computed in double as
// projectGridPoint groups it; for each stored value there is a bound beta on |double - Extended|
// (the Extended value before its rounding to Single); the double value v is accepted when v - b
// and v + b (b >= 2 beta, computed) round to the same Single, which by the monotonicity of
// rounding is then also the Single the Extended value rounds to. The same for the two screenX
// roundings to integers. Exact steps (products of two Singles) need no test.
//
// The bounds hold for the program's scene (the proof:: constants: viewDistance, amplitude,
// decay and frequency as the program has them, |eyeOffset| <= proof::eyeOffset, the rotation's
// values in [-1, 1]) and for grid points with |x|, |y| <= proof::gridLimit: `fastProjectionFor`
// gives nothing for any other scene, and a point outside that square is never accepted.
#pragma once

#include <cstdint>
#include <optional>

#include "render/program_state.h"

namespace tolvenik {

// The nearest integer to v, ties to even, for |v| <= 2^51, without a library call: v + 1.5 * 2^52
// lies in [2^52, 2^53), where the doubles are the integers, so its rounding to nearest (ties to
// even: 1.5 * 2^52 is even) is that integer plus 1.5 * 2^52, and the subtraction is exact.
inline double nearestInteger(double v) {
    constexpr double shift = 0x1.8p52;
    const double shifted = v + shift;
    return shifted - shift;
}

// The rounding error of s = fl(a + b) in double: a + b - s exactly (Knuth's TwoSum, six
// separately rounded operations, exact under rounding to nearest when nothing overflows), for a
// double or a vector of them.
template <typename D>
inline D twoSumError(D a, D b, D s) {
    const D bVirtual = s - a;
    const D aVirtual = s - bVirtual;
    return (a - aVirtual) + (b - bVirtual);
}

// The counting loop's next value, storeSingle(add(v, step)), for a loop the renderer has traced
// (so that the step raises nothing): when the double sum is exact, the Extended sum is the same
// real and rounds to the same Single; otherwise the Extended sum itself.
inline Single nextLoopValue(Single v, Single step) {
    const double a = v, b = step;
    const double s = a + b;
    if (twoSumError(a, b, s) == 0) [[likely]]
        return static_cast<Single>(s);
    return storeSingle(add(v, step));
}

// Which code computes the points: the vectorised kernel (AVX-512 where the CPU has it, else AVX2
// where it has that, Advanced SIMD on aarch64), the portable double kernel, or projectGridPoint
// alone.
enum class ProjectionArithmetic { automatic, portable, extendedOnly };

// The constants of the double kernel for one scene and rotation, both eyes.
struct FastProjection {
    double cosA, sinA, cosB, sinB;
    double firstEye, secondEye;
    bool avx512 = false;  // the eight-point AVX-512 kernel
    bool avx2 = false;    // the four-point AVX2 kernel (where there is no AVX-512)
    bool neon = false;    // the two-point Advanced SIMD kernel
};

// The kernel for this scene, or nothing when the proof does not cover it (or when asked for
// projectGridPoint alone).
std::optional<FastProjection> fastProjectionFor(const ProgramState& state, Single secondEyeOffset,
                                                ProjectionArithmetic arithmetic);

// Up to `capacity` points of one x column: every value projectGridPoint stores, and whether the
// double computation has proven them (only then are the fields meaningful).
struct FastPointBlock {
    static constexpr uint32_t capacity = 64;
    alignas(32) Single ySquared[capacity];
    alignas(32) Single envelope[capacity];
    alignas(32) Single ripple[capacity];
    alignas(32) Single height[capacity];
    alignas(32) Single depth[capacity];
    alignas(32) Single horizontal[capacity];
    alignas(32) Single vertical[capacity];
    alignas(32) Single perspective[capacity];
    alignas(32) Single screenX[capacity];
    alignas(32) Single screenY[capacity];
    alignas(32) Single secondScreenX[capacity];
    alignas(32) int32_t proven[capacity];  // 1: proven, 0: to be computed by projectGridPoint
    // 1 where the point lies within the proof's grid and its envelope and ripple are proven.
    alignas(32) int32_t heightProven[capacity];
};

// Projects the points (x, ys[i]) for i < count <= capacity, xSquared = storedSquare(x); returns
// how many are proven.
uint32_t projectFast(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                     FastPointBlock& out);

// projectFast for points whose ySquared, envelope, ripple, height and heightProven are already in
// `out`, as projectFast gives them for the same x and ys or for ys of the same magnitudes (the
// height's steps and their tests see y only through its magnitude: ySquared = R(y * y) and the
// test |y| <= gridLimit); the later steps and their tests are each point's own, as in projectFast.
uint32_t projectFastFromHeights(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                                FastPointBlock& out);

// The kernels (for tests: each must give what projectGridPoint gives wherever it accepts). The
// vector kernels run the portable one where they are not built (AVX-512 and AVX2 off x86-64,
// NEON off aarch64); cpuHasAvx512, cpuHasAvx2 and cpuHasNeon say whether the processor runs them.
uint32_t projectFastPortable(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                             FastPointBlock& out);
uint32_t projectFastAvx2(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                         FastPointBlock& out);
uint32_t projectFastNeon(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                         FastPointBlock& out);
uint32_t projectFastAvx512(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                           FastPointBlock& out);
uint32_t projectFastPortableFromHeights(const FastProjection& k, Single x, const Single* ys,
                                        uint32_t count, FastPointBlock& out);
uint32_t projectFastAvx2FromHeights(const FastProjection& k, Single x, const Single* ys,
                                    uint32_t count, FastPointBlock& out);
uint32_t projectFastNeonFromHeights(const FastProjection& k, Single x, const Single* ys,
                                    uint32_t count, FastPointBlock& out);
uint32_t projectFastAvx512FromHeights(const FastProjection& k, Single x, const Single* ys,
                                      uint32_t count, FastPointBlock& out);
bool cpuHasAvx512();

// The pixel indices of a block's first `count` points for both eyes, by the column and row tables
// of PixelTables (chunk_projection.h: `reach` entries below zero, as many from it): first[j] and
// second[j], or -2 for both where point j is not proven or one of its coordinates lies beyond the
// tables; bit j of the result is set for those. A proven point's coordinates are integers (the
// kernel's, below 1400 in magnitude). The portable form and the AVX-512 one (the portable one
// where that is not built); both give the same entries.
uint64_t lookPixelsPortable(const int32_t* column, const int32_t* row, int32_t reach,
                            const FastPointBlock& b, uint32_t count, int32_t* first,
                            int32_t* second);
uint64_t lookPixelsAvx512(const int32_t* column, const int32_t* row, int32_t reach,
                          const FastPointBlock& b, uint32_t count, int32_t* first, int32_t* second);
bool cpuHasAvx2();
bool cpuHasNeon();

}  // namespace tolvenik
