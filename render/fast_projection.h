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
#include <vector>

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

struct ProjectionKernels;

// The constants of the double kernel for one scene and rotation, both eyes, and the kernels that
// run it.
struct FastProjection {
    double cosA, sinA, cosB, sinB;
    double firstEye, secondEye;
    const ProjectionKernels* kernels = nullptr;
};

// Whether the proof covers the scene and the rotation (projection_bounds.h): the program's
// viewDistance, amplitude, decay and frequency, every |eyeOffset| up to the program's, and
// rotation values in [-1, 1].
bool proofCoversScene(const SceneConstants& scene, const ViewRotation& rotation);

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

// A kernel over a block: projects the points (x, ys[i]) for i < count <= capacity, xSquared =
// storedSquare(x), and returns how many are proven.
using BlockProjection = uint32_t (*)(const FastProjection& k, Single x, const Single* ys,
                                     uint32_t count, FastPointBlock& out);

// The pixel indices of a block's first `count` points for both eyes, by the column and row tables
// of PixelTables (chunk_projection.h: `reach` entries below zero, as many from it): first[j] and
// second[j], or -2 for both where point j is not proven or one of its coordinates lies beyond the
// tables; bit j of the result is set for those. A proven point's coordinates are integers (the
// kernel's, below 1400 in magnitude).
using BlockPixelLookup = uint64_t (*)(const int32_t* column, const int32_t* row, int32_t reach,
                                      const FastPointBlock& b, uint32_t count, int32_t* first,
                                      int32_t* second);

// A lane file's exp or cos over `count` doubles (in and out may not overlap).
using LaneFunction = void (*)(const double* in, double* out, uint32_t count);

// One lane file's kernels: the steps of projection_kernel.h over its lanes, and the lookup of a
// block's pixels (the portable one where the lanes have none of their own). Each must give what
// projectGridPoint gives wherever it accepts, and every lookup the same entries. exp and cos are
// the lanes' own, which the kernels' proof takes to be within 1.0 ulp (its tests check them).
struct ProjectionKernels {
    const char* name;
    BlockProjection project;
    // project for points whose height and heightProven are already in `out`, as project gives
    // them for the same x and ys or for ys of the same magnitudes (the height's steps and their
    // tests see y only through its magnitude: ySquared = R(y * y) and the test |y| <= gridLimit);
    // the later steps and their tests are each point's own. ySquared, envelope and ripple are
    // neither read nor written: they keep what `out` holds.
    BlockProjection projectFromHeights;
    BlockPixelLookup lookPixels;
    LaneFunction exp, cos;
};

// The portable kernels (fast_projection.cpp), which run everywhere.
const ProjectionKernels& portableKernels();
// Each vector lane file's kernels, or nothing where the file is not built for this processor
// family or the processor lacks the instructions (fast_projection_avx512.cpp,
// fast_projection_avx2.cpp, fast_projection_neon.cpp, fast_projection_wasm.cpp).
const ProjectionKernels* avx512Kernels();
const ProjectionKernels* avx2Kernels();
const ProjectionKernels* neonKernels();
const ProjectionKernels* wasmSimdKernels();
// The kernels this processor runs, widest first and the portable ones last; chosen once.
const std::vector<const ProjectionKernels*>& runnableKernels();

inline uint32_t projectFast(const FastProjection& k, Single x, const Single* ys, uint32_t count,
                            FastPointBlock& out) {
    return k.kernels->project(k, x, ys, count, out);
}

inline uint32_t projectFastFromHeights(const FastProjection& k, Single x, const Single* ys,
                                       uint32_t count, FastPointBlock& out) {
    return k.kernels->projectFromHeights(k, x, ys, count, out);
}

// The portable lookup (the contract of BlockPixelLookup), for every lane file without its own.
uint64_t lookPixelsPortable(const int32_t* column, const int32_t* row, int32_t reach,
                            const FastPointBlock& b, uint32_t count, int32_t* first,
                            int32_t* second);

}  // namespace tolvenik
