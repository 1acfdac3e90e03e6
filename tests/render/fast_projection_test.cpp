// The double kernels against projectGridPoint: wherever a kernel proves a point, every value it
// gives is the Single projectGridPoint stores, bit for bit; where a value lies on or within the
// bound of a rounding boundary (a Single midpoint, a half-integer screen coordinate) the kernel
// leaves the point to projectGridPoint.
#include "render/fast_projection.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "render/surface.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

using testing::programStateFor;

uint32_t bits(Single s) {
    return std::bit_cast<uint32_t>(s);
}

struct NamedKernel {
    const char* name;
    BlockProjection kernel;
};

// Every kernel this processor runs.
std::vector<NamedKernel> kernels() {
    std::vector<NamedKernel> k;
    for (const ProjectionKernels* table : runnableKernels())
        k.push_back({table->name, table->project});
    return k;
}

// The Extended projection of (x, y) for the first eye, and the second eye's screenX.
struct Expected {
    SurfacePoint point;
    Single secondScreenX;
};

Expected extended(const ProgramState& initial, Single x, Single y) {
    ProgramState s = initial;
    s.point.xSquared = storedSquare(x);
    projectGridPoint(s, x, y);
    return {s.point, screenXFor(s.point.horizontal, s.point.perspective, -s.scene.eyeOffset)};
}

FastProjection kernelFor(const ProgramState& state) {
    const std::optional<FastProjection> k =
        fastProjectionFor(state, -state.scene.eyeOffset, ProjectionArithmetic::portable);
    EXPECT_TRUE(k.has_value());
    return k.value_or(FastProjection{});
}

// Every field of point j of the block against the Extended projection; false on a difference.
::testing::AssertionResult sameAsExtended(const FastPointBlock& b, uint32_t j, const Expected& e) {
    const SurfacePoint& p = e.point;
    const struct {
        const char* name;
        Single fast, exact;
    } fields[] = {{"ySquared", b.ySquared[j], p.ySquared},
                  {"envelope", b.envelope[j], p.envelope},
                  {"ripple", b.ripple[j], p.ripple},
                  {"height", b.height[j], p.height},
                  {"depth", b.depth[j], p.depth},
                  {"horizontal", b.horizontal[j], p.horizontal},
                  {"vertical", b.vertical[j], p.vertical},
                  {"perspective", b.perspective[j], p.perspective},
                  {"screenX", b.screenX[j], p.screenX},
                  {"screenY", b.screenY[j], p.screenY},
                  {"second screenX", b.secondScreenX[j], e.secondScreenX}};
    for (const auto& f : fields)
        if (bits(f.fast) != bits(f.exact))
            return ::testing::AssertionFailure()
                   << f.name << ": kernel " << std::hexfloat << f.fast << ", Extended " << f.exact;
    return ::testing::AssertionSuccess();
}

struct Tally {
    uint64_t points = 0, proven = 0;
};

// Points (x, ys) through every kernel: each proven point equal to the Extended projection.
void checkColumn(const ProgramState& state, Single x, const std::vector<Single>& ys, Tally& tally) {
    const FastProjection k = kernelFor(state);
    std::vector<Expected> expected;
    for (Single y : ys) expected.push_back(extended(state, x, y));
    FastPointBlock block;
    for (const NamedKernel& kernel : kernels()) {
        for (size_t row = 0; row < ys.size(); row += FastPointBlock::capacity) {
            const uint32_t count =
                static_cast<uint32_t>(std::min<size_t>(FastPointBlock::capacity, ys.size() - row));
            const uint32_t proven = kernel.kernel(k, x, ys.data() + row, count, block);
            tally.points += count;
            tally.proven += proven;
            for (uint32_t j = 0; j < count; ++j) {
                if (!block.proven[j]) continue;
                ASSERT_TRUE(sameAsExtended(block, j, expected[row + j]))
                    << kernel.name << " kernel, A " << state.input.A << " B " << state.input.B
                    << " at " << std::hexfloat << x << ", " << ys[row + j];
            }
        }
    }
}

// Random angle pairs (degrees, some of large magnitude), and for each: columns of the grid's own
// values for a random spacing (the loops' accumulated additions; their sums are often exact and
// on a midpoint) and columns of arbitrary points in the square.
Tally randomSample(unsigned seed, int anglePairs, int columnsPerPair) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> angle(-720, 720), coordinate(-300, 300);
    std::uniform_real_distribution<float> spacing(0.05f, 8);
    const Single special[] = {0, 90, 180, -45, 30};
    Tally tally;
    for (int i = 0; i < anglePairs; ++i) {
        Single a = angle(random), b = angle(random);
        if (i < 5) a = special[i], b = special[(i + 2) % 5];
        if (i % 7 == 6) a *= 1e6f;
        const ProgramState state = programStateFor(a, b, 5, 5);
        const Single dy = spacing(random);
        std::vector<Single> gridYs;
        for (Single y = -300; y <= 300 && gridYs.size() < 256; y = storeSingle(add(y, dy)))
            gridYs.push_back(y);
        for (int c = 0; c < columnsPerPair; ++c) {
            std::vector<Single> ys(c % 2 ? gridYs.size() : 200);
            if (c % 2 == 0)
                for (Single& y : ys) y = coordinate(random);
            else
                ys = gridYs;
            const Single x = c % 2 ? gridYs[random() % gridYs.size()] : coordinate(random);
            checkColumn(state, x, ys, tally);
            if (::testing::Test::HasFatalFailure()) return tally;
        }
    }
    return tally;
}

TEST(FastProjection, ProvenPointsEqualTheExtendedProjection) {
    const Tally t = randomSample(2718, 100, 12);  // about 270000 points per kernel
    ASSERT_GT(t.points / kernels().size(), 200000u);
    // The rounding test leaves very few points to the Extended projection (about 2^-20 of them
    // by the bounds' widths): a kernel that proved nothing would pass the comparison above.
    EXPECT_GT(static_cast<double>(t.proven), 0.999 * static_cast<double>(t.points));
}

// Every vector kernel against the portable one, value for value, on columns of every length up
// to a block (so that partly filled and padded lanes are met): the same double steps, only in
// wider lanes, so both prove the same points (but for the rare one where SLEEF's vector and
// scalar functions differ in the last bit next to a rounding boundary) and store the same values.
TEST(FastProjection, VectorLanesAgreeWithTheScalarLane) {
    std::mt19937 random(1618);
    std::uniform_real_distribution<float> angle(-720, 720), coordinate(-300, 300);
    const std::vector<NamedKernel> all = kernels();
    uint64_t points = 0, disagreeing = 0;
    for (int column = 0; column < 3000; ++column) {
        const ProgramState state = programStateFor(angle(random), angle(random), 5, 5);
        const FastProjection k = kernelFor(state);
        const uint32_t count = 1 + static_cast<uint32_t>(column % FastPointBlock::capacity);
        std::vector<Single> ys(count);
        for (Single& y : ys) y = coordinate(random);
        const Single x = coordinate(random);
        FastPointBlock scalar, wide;
        const uint32_t scalarProven = portableKernels().project(k, x, ys.data(), count, scalar);
        points += count;
        for (const NamedKernel& vector : all) {
            if (vector.kernel == portableKernels().project) continue;
            SCOPED_TRACE(::testing::Message() << vector.name << " column " << column);
            const uint32_t proven = vector.kernel(k, x, ys.data(), count, wide);
            uint32_t flagged = 0;
            for (uint32_t j = 0; j < count; ++j) flagged += wide.proven[j] != 0;
            ASSERT_EQ(proven, flagged);
            for (uint32_t j = 0; j < count; ++j) {
                if (!wide.proven[j] || !scalar.proven[j]) {
                    disagreeing += (wide.proven[j] != 0) != (scalar.proven[j] != 0);
                    continue;
                }
                SurfacePoint p;
                p.ySquared = scalar.ySquared[j], p.envelope = scalar.envelope[j];
                p.ripple = scalar.ripple[j], p.height = scalar.height[j];
                p.depth = scalar.depth[j], p.horizontal = scalar.horizontal[j];
                p.vertical = scalar.vertical[j], p.perspective = scalar.perspective[j];
                p.screenX = scalar.screenX[j], p.screenY = scalar.screenY[j];
                ASSERT_TRUE(sameAsExtended(wide, j, {p, scalar.secondScreenX[j]}))
                    << "point " << j << " of " << count;
            }
            EXPECT_LE(scalarProven > flagged ? scalarProven - flagged : flagged - scalarProven, 1u);
        }
    }
    if (all.size() == 1) GTEST_SKIP() << "no vector kernel on this processor";
    EXPECT_GT(points, 90000u);
    EXPECT_LE(disagreeing, points / 10000);
}

// The pixel lookup of every kernel this processor runs (portable, AVX2, AVX-512), against the
// contract worked out here point by point: random tables with entries outside the viewport (-1),
// coordinates inside, on the edges of and beyond the tables, points not proven, every block
// length.
TEST(FastProjection, BlockPixelLookupsFollowTheTables) {
    constexpr int32_t reach = 64;
    std::mt19937 random(4669);
    std::vector<int32_t> column(2 * reach), row(2 * reach);
    for (int32_t& v : column) v = random() % 5 == 0 ? -1 : static_cast<int32_t>(random() % 640);
    for (int32_t& v : row) v = random() % 5 == 0 ? -1 : static_cast<int32_t>(random() % 480) * 640;
    const Single specials[] = {-reach, reach - 1, reach, -reach - 1, 0.9f, -0.9f, 3000, -1e5f};
    const Single unlooked[] = {std::numeric_limits<Single>::quiet_NaN(),
                               std::numeric_limits<Single>::infinity(), -1e30f, 5e9f};
    auto coordinate = [&] {
        return random() % 8 == 0 ? specials[random() % 8]
                                 : static_cast<Single>(static_cast<int32_t>(random() % 136) - 68);
    };
    std::vector<std::pair<const char*, BlockPixelLookup>> lookups;
    for (const ProjectionKernels* table : runnableKernels())
        lookups.push_back({table->name, table->lookPixels});
    auto index = [&](Single v) -> int64_t {
        const double t = std::trunc(static_cast<double>(v));
        return t >= -reach && t < reach ? static_cast<int64_t>(t) + reach : -1;
    };
    for (int round = 0; round < 400; ++round) {
        FastPointBlock b;
        const uint32_t count = 1 + static_cast<uint32_t>(round % FastPointBlock::capacity);
        for (uint32_t j = 0; j < FastPointBlock::capacity; ++j) {
            b.screenX[j] = coordinate(), b.secondScreenX[j] = coordinate();
            b.screenY[j] = coordinate(), b.proven[j] = random() % 9 != 0;
            // A point not proven may hold anything, none of it looked at.
            if (!b.proven[j] && random() % 2 == 0) {
                Single* field[] = {b.screenX, b.secondScreenX, b.screenY};
                field[random() % 3][j] = unlooked[random() % 4];
            }
        }
        for (const auto& [name, lookup] : lookups) {
            SCOPED_TRACE(::testing::Message() << name << " round " << round);
            int32_t first[FastPointBlock::capacity], second[FastPointBlock::capacity];
            std::fill(std::begin(first), std::end(first), 7);
            std::fill(std::begin(second), std::end(second), 7);
            const uint64_t slow = lookup(column.data(), row.data(), reach, b, count, first, second);
            for (uint32_t j = 0; j < FastPointBlock::capacity; ++j) {
                if (j >= count) {
                    ASSERT_EQ(first[j], 7) << "written past the block's points at " << j;
                    ASSERT_EQ(second[j], 7) << "written past the block's points at " << j;
                    ASSERT_EQ(slow >> j & 1, 0u);
                    continue;
                }
                const int64_t a = index(b.screenX[j]), s = index(b.secondScreenX[j]),
                              c = index(b.screenY[j]);
                const bool left = !b.proven[j] || a < 0 || s < 0 || c < 0;
                ASSERT_EQ(slow >> j & 1, left ? 1u : 0u) << "point " << j;
                auto expected = [&](int64_t x) {
                    if (left) return -2;
                    const int32_t p = column[static_cast<size_t>(x)];
                    const int32_t r = row[static_cast<size_t>(c)];
                    return p < 0 || r < 0 ? -1 : p + r;
                };
                ASSERT_EQ(first[j], expected(a)) << "point " << j;
                ASSERT_EQ(second[j], expected(s)) << "point " << j;
            }
        }
    }
}

// For manual runs: millions of points.
TEST(FastProjection, DISABLED_ProvenPointsEqualTheExtendedProjectionMany) {
    const Tally t = randomSample(31415, 2000, 24);
    std::printf("%llu of %llu points left to the Extended projection\n",
                static_cast<unsigned long long>(t.points - t.proven),
                static_cast<unsigned long long>(t.points));
    EXPECT_GT(static_cast<double>(t.proven), 0.999 * static_cast<double>(t.points));
}

// Runs one point through every kernel: whether it was proven (the same for all), and the
// values compared where it was.
bool provenEverywhere(const ProgramState& state, Single x, Single y, bool& anyProven) {
    const FastProjection k = kernelFor(state);
    const Expected e = extended(state, x, y);
    FastPointBlock block;
    bool all = true;
    anyProven = false;
    for (const NamedKernel& kernel : kernels()) {
        kernel.kernel(k, x, &y, 1, block);
        all &= block.proven[0] != 0;
        anyProven |= block.proven[0] != 0;
        if (block.proven[0]) {
            EXPECT_TRUE(sameAsExtended(block, 0, e)) << kernel.name;
        }
    }
    return all;
}

// A = B = 0 and x such that the perspective is exactly 9/8: screenX = (y - E) 9/8 + E is a
// half-integer for y = E + 4j, j odd (for either eye E = +-140). Those must fall back; their
// neighbours one unit away are far from any tie and are proven.
// The kernel follows the processor: make test-no-avx2 runs these tests on an emulated processor
// without AVX2 (where an AVX2 instruction would end the run) and says so through
// TOLVENIK_EXPECT_NO_AVX2; the program's automatic choice must then be the portable kernel.
TEST(FastProjection, TheKernelFollowsTheProcessor) {
    const char* expectNoAvx2 = std::getenv("TOLVENIK_EXPECT_NO_AVX2");
    if (!expectNoAvx2) GTEST_SKIP() << "for a processor without AVX2 (make test-no-avx2)";
    EXPECT_EQ(avx2Kernels(), nullptr);
    EXPECT_EQ(avx512Kernels(), nullptr);
    const ProgramState state = testing::programStateFor(25, 30, 5, 5);
    const auto k = fastProjectionFor(state, storeSingle(negate(state.scene.eyeOffset)),
                                     ProjectionArithmetic::automatic);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->kernels, &portableKernels());
}

// The automatic choice is the widest vector kernel the processor has (AVX-512, else AVX2 where
// the CPU has them, Advanced SIMD on every aarch64 processor, SIMD128 in the browser build); the
// portable setting and projectGridPoint alone take none.
TEST(FastProjection, TheAutomaticChoiceIsTheVectorKernel) {
#if defined(__aarch64__)
    ASSERT_NE(neonKernels(), nullptr);
    EXPECT_EQ(avx2Kernels(), nullptr);
    EXPECT_EQ(avx512Kernels(), nullptr);
    const ProjectionKernels* widest = neonKernels();
#elif defined(__x86_64__) && !defined(__EMSCRIPTEN__)
    EXPECT_EQ(neonKernels(), nullptr);
    EXPECT_EQ(avx2Kernels() != nullptr, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(avx512Kernels() != nullptr, __builtin_cpu_supports("avx512f") != 0);
    const ProjectionKernels* widest = avx512Kernels() ? avx512Kernels()
                                      : avx2Kernels() ? avx2Kernels()
                                                      : &portableKernels();
#elif defined(__EMSCRIPTEN__)
    EXPECT_EQ(neonKernels(), nullptr);
    EXPECT_EQ(avx2Kernels(), nullptr);
    ASSERT_NE(wasmSimdKernels(), nullptr);  // the browser build has SIMD128
    const ProjectionKernels* widest = wasmSimdKernels();
#else
    const ProjectionKernels* widest = &portableKernels();
#endif
#if !defined(__EMSCRIPTEN__)
    EXPECT_EQ(wasmSimdKernels(), nullptr);
#endif
    EXPECT_EQ(runnableKernels().front(), widest);
    EXPECT_EQ(runnableKernels().back(), &portableKernels());
    const ProgramState state = programStateFor(25, 30, 5, 5);
    const Single secondEye = storeSingle(negate(state.scene.eyeOffset));
    const auto automatic = fastProjectionFor(state, secondEye, ProjectionArithmetic::automatic);
    ASSERT_TRUE(automatic.has_value());
    EXPECT_EQ(automatic->kernels, widest);
    const auto portable = fastProjectionFor(state, secondEye, ProjectionArithmetic::portable);
    ASSERT_TRUE(portable.has_value());
    EXPECT_EQ(portable->kernels, &portableKernels());
    EXPECT_FALSE(fastProjectionFor(state, secondEye, ProjectionArithmetic::extendedOnly));
}

TEST(FastProjection, ScreenXOnAHalfIntegerFallsBack) {
    const ProgramState state = programStateFor(0, 0, 5, 5);
    const Single x = 222.222222f;
    ASSERT_EQ(extended(state, x, 0).point.perspective, 1.125f);
    const struct {
        Single y;
        bool tie;
    } cases[] = {{136, true},  {144, true},  {0, true},  {-8, true},    {-136, true},
                 {-144, true}, {137, false}, {1, false}, {-137, false}, {250, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "y " << c.y);
        const SurfacePoint p = extended(state, x, c.y).point;
        const long double firstW =
            (static_cast<long double>(p.horizontal) - 140) * p.perspective + 140;
        const long double secondW =
            (static_cast<long double>(p.horizontal) + 140) * p.perspective - 140;
        const bool tie =
            firstW - std::floor(firstW) == 0.5L || secondW - std::floor(secondW) == 0.5L;
        ASSERT_EQ(tie, c.tie) << "screenX values " << static_cast<double>(firstW) << ", "
                              << static_cast<double>(secondW);
        bool anyProven = false;
        const bool proven = provenEverywhere(state, x, c.y, anyProven);
        if (c.tie) {
            EXPECT_FALSE(anyProven) << "a half-integer screenX was not left to the Extended path";
        } else {
            EXPECT_TRUE(proven);
        }
    }
}

// horizontal = x sinA + y cosA with y = 1.5 and cosA in [1/2, 2/3) with its last bit set:
// y cosA is exactly the midpoint between two Singles. x = +-2^-52 moves the sum less than the
// bound (2^-50 |horizontal|) off the midpoint, and the sum is not exact in double: it must fall
// back; x = +-2^-40 moves it far more: proven, and rounded to the Single on its own side. x = 0
// leaves it exactly on the midpoint, an exact double sum: proven, rounded to even as the
// Extended path rounds it.
TEST(FastProjection, HorizontalNearASingleMidpoint) {
    int anglesTried = 0;
    for (Single a = 48.5f; a < 60; a += 0.25f) {
        const ProgramState state = programStateFor(a, 30, 5, 5);
        const long double c = state.rotation.cosA;
        const long double scaled = 1.5L * c * 0x1p25L;  // an odd integer: a midpoint
        if (!(c >= 0.5L && c < 2.0L / 3) || std::fmod(scaled, 2.0L) != 1) continue;
        ++anglesTried;
        SCOPED_TRACE(::testing::Message() << "A " << a);
        const struct {
            Single x;
            bool nearMidpoint;
        } cases[] = {
            {0x1p-52f, true}, {-0x1p-52f, true}, {0, false}, {0x1p-40f, false}, {-0x1p-40f, false}};
        for (const auto& k : cases) {
            SCOPED_TRACE(::testing::Message() << "x " << k.x);
            bool anyProven = false;
            const bool proven = provenEverywhere(state, k.x, 1.5f, anyProven);
            if (k.nearMidpoint) {
                EXPECT_FALSE(anyProven);
            } else {
                EXPECT_TRUE(proven);
            }
        }
        if (anglesTried == 3) break;
    }
    EXPECT_EQ(anglesTried, 3);
}

// Scenes the proof does not cover get no kernel; points outside the square are never proven.
TEST(FastProjection, OnlyWhereTheProofHolds) {
    const ProgramState program = programStateFor(25, 30, 5, 5);
    EXPECT_TRUE(fastProjectionFor(program, -140, ProjectionArithmetic::automatic));
    EXPECT_FALSE(fastProjectionFor(program, -140, ProjectionArithmetic::extendedOnly));
    EXPECT_FALSE(fastProjectionFor(program, -150, ProjectionArithmetic::portable));
    const auto changed = [&](auto change) {
        ProgramState s = program;
        change(s.scene);
        return fastProjectionFor(s, -140, ProjectionArithmetic::portable).has_value();
    };
    EXPECT_FALSE(changed([](SceneConstants& s) { s.amplitude = 201; }));
    EXPECT_FALSE(changed([](SceneConstants& s) { s.decay = -2e-5f; }));
    EXPECT_FALSE(changed([](SceneConstants& s) { s.frequency = 0.5f; }));
    EXPECT_FALSE(changed([](SceneConstants& s) { s.viewDistance = 700; }));
    EXPECT_FALSE(changed([](SceneConstants& s) { s.eyeOffset = 141; }));

    const FastProjection k = kernelFor(program);
    const Single ys[] = {0, 300, -300, 300.00003f, -301, 10};
    const bool inside[] = {true, true, true, false, false, true};
    for (const NamedKernel& kernel : kernels())
        for (Single x : {0.0f, 300.00003f}) {
            FastPointBlock block;
            kernel.kernel(k, x, ys, 6, block);
            for (int j = 0; j < 6; ++j) {
                if (x > 300 || !inside[j]) {
                    EXPECT_FALSE(block.proven[j]) << kernel.name << " " << j;
                }
            }
        }
}

}  // namespace
}  // namespace tolvenik
