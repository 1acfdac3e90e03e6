// Points per second on one core: the double kernels (a column of the program's grid at a time)
// against projectGridPoint, the Extended projection the kernels fall back to; and the pixel
// indices of both eyes as a worker takes them. And the margins of the proof's bounds over the
// errors the kernel's steps make (tests/support/projection_errors.h).
#include <benchmark/benchmark.h>

#include <vector>

#include "console/text_screen.h"
#include "render/chunk_projection.h"
#include "render/fast_projection.h"
#include "render/loop_trace.h"
#include "render/surface.h"
#include "tests/support/projection_errors.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

constexpr Single spacing = 0.25f;

std::vector<Single> gridValues() {
    std::vector<Single> v;
    for (Single y = -300; y <= 300; y = storeSingle(add(y, spacing))) v.push_back(y);
    return v;
}

template <typename Project>
void perColumn(benchmark::State& bench, Project project) {
    const std::vector<Single> ys = gridValues();
    uint64_t points = 0;
    size_t column = 0;
    for (auto _ : bench) {
        const Single x = ys[column++ % ys.size()];
        project(x, ys);
        points += ys.size();
    }
    bench.counters["pointsPerSecond"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

// With avx2Only, the AVX2 lanes even where the processor has AVX-512 (to compare the two).
void kernel(benchmark::State& bench, ProjectionArithmetic arithmetic, bool avx2Only = false) {
    const ProgramState state = testing::programStateFor(25, 30, spacing, spacing);
    std::optional<FastProjection> k = fastProjectionFor(state, -140, arithmetic);
    if (!k || (avx2Only && !avx2Kernels())) {
        bench.SkipWithError("no kernel");
        return;
    }
    if (avx2Only) k->kernels = avx2Kernels();
    FastPointBlock block;
    uint64_t proven = 0, points = 0;
    perColumn(bench, [&](Single x, const std::vector<Single>& ys) {
        for (size_t row = 0; row < ys.size(); row += FastPointBlock::capacity) {
            const uint32_t count =
                static_cast<uint32_t>(std::min<size_t>(FastPointBlock::capacity, ys.size() - row));
            proven += projectFast(*k, x, ys.data() + row, count, block);
            points += count;
        }
        benchmark::DoNotOptimize(block.screenX[0]);
    });
    bench.counters["fallbackRate"] =
        points ? static_cast<double>(points - proven) / static_cast<double>(points) : 0;
}

void BM_KernelVector(benchmark::State& bench) {
    kernel(bench, ProjectionArithmetic::automatic);
}
void BM_KernelAvx2(benchmark::State& bench) {
    kernel(bench, ProjectionArithmetic::automatic, true);
}
void BM_KernelPortable(benchmark::State& bench) {
    kernel(bench, ProjectionArithmetic::portable);
}

// The pixel lookup alone (BlockPixelLookup) of each kernel this processor runs (argument: its
// place in runnableKernels, widest first), over blocks the kernel has projected from columns of
// the program's grid, through the program's pixel tables: a few columns' blocks, which stay in
// the cache as a worker's one block does.
void BM_BlockPixelLookup(benchmark::State& bench) {
    const std::vector<const ProjectionKernels*>& all = runnableKernels();
    const size_t which = static_cast<size_t>(bench.range(0));
    if (which >= all.size()) {
        bench.SkipWithError("no such kernel on this processor");
        return;
    }
    const ProgramState state = testing::programStateFor(25, 30, spacing, spacing);
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    testing::enterProgramMapping(*screen, text, display);
    const PixelTables tables(screen->state);
    const std::optional<FastProjection> k =
        fastProjectionFor(state, -140, ProjectionArithmetic::automatic);
    if (!k) {
        bench.SkipWithError("no kernel");
        return;
    }
    const std::vector<Single> ys = gridValues();
    std::vector<FastPointBlock> blocks;
    std::vector<uint32_t> counts;
    for (size_t column = 300; column < 301; ++column)
        for (size_t row = 0; row < ys.size(); row += FastPointBlock::capacity) {
            const uint32_t count =
                static_cast<uint32_t>(std::min<size_t>(FastPointBlock::capacity, ys.size() - row));
            blocks.emplace_back();
            projectFast(*k, ys[column], ys.data() + row, count, blocks.back());
            counts.push_back(count);
        }
    const BlockPixelLookup lookup = all[which]->lookPixels;
    alignas(64) int32_t first[FastPointBlock::capacity], second[FastPointBlock::capacity];
    uint64_t points = 0;
    size_t next = 0;
    for (auto _ : bench) {
        const uint64_t slow = tables.lookBlock(lookup, blocks[next], counts[next], first, second);
        benchmark::DoNotOptimize(slow);
        benchmark::DoNotOptimize(first[0]);
        benchmark::DoNotOptimize(second[0]);
        points += counts[next];
        next = next + 1 == blocks.size() ? 0 : next + 1;
    }
    bench.SetLabel(all[which]->name);
    bench.counters["pointsPerSecond"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

void BM_ProjectGridPoint(benchmark::State& bench) {
    ProgramState state = testing::programStateFor(25, 30, spacing, spacing);
    perColumn(bench, [&](Single x, const std::vector<Single>& ys) {
        state.point.xSquared = storedSquare(x);
        for (Single y : ys) {
            projectGridPoint(state, x, y);
            benchmark::DoNotOptimize(state.point.screenX);
        }
    });
}

// A worker's whole share: chunks of 4096 points of the program's grid through ChunkProjector,
// pixels of both eyes included, with the double kernel or (argument 2) the Extended projection;
// with the second argument 1, each chunk's pixels marked in the hit maps instead, as when no one
// watches the drawing; with the third argument 1, the heights
// shared between the rows of exact negatives (HeightSharing), as the renderer does.
void BM_ChunkProjector(benchmark::State& bench) {
    const auto arithmetic = static_cast<ProjectionArithmetic>(bench.range(0));
    const bool marking = bench.range(1) != 0;
    const bool shared = bench.range(2) != 0;
    const ProgramState state = testing::programStateFor(25, 30, spacing, spacing);
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    testing::enterProgramMapping(*screen, text, display);
    constexpr uint32_t chunkPoints = 4096;
    PassPlan plan;
    plan.xs = traceLoop(-300, 300, spacing, chunkPoints);
    plan.ys = plan.xs;
    const std::vector<const PassPlan*> passes{&plan};
    std::vector<ChunkPixels> results = chunkPixelSlots(1, chunkPoints);
    const std::optional<FastProjection> fast = fastProjectionFor(state, -140, arithmetic);
    std::optional<SweepKernel> kernel;
    if (fast) {
        const std::vector<Single> ys = passYValues(plan, 1u << 16);
        kernel.emplace(SweepKernel{*fast, PixelTables(screen->state), {ys}, {}});
        if (shared) kernel->sharing.push_back(heightSharing(ys));
    }
    const SweepInputs inputs{state, screen->state, -140, passes, kernel ? &*kernel : nullptr};
    WorkerHits hits;
    ChunkProjector projector =
        marking ? ChunkProjector(inputs, hits) : ChunkProjector(inputs, results);
    const std::vector<Single> grid = gridValues();
    uint64_t points = 0, column = 0, block = 0;
    for (auto _ : bench) {
        Chunk c;
        c.columns = 1;
        c.rows = static_cast<uint32_t>(std::min<uint64_t>(chunkPoints, plan.ys.length - block));
        c.x = grid[column % grid.size()];
        c.y = plan.ys.marks[block / chunkPoints];
        c.firstOrdinal = column * plan.ys.length + block;
        projector.compute(c, 0);
        points += c.rows;
        block += chunkPoints;
        if (block >= plan.ys.length) block = 0, ++column;
        benchmark::DoNotOptimize(results[0].first.data());
    }
    bench.counters["pointsPerSecond"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

// Per step, beta over the worst |double - Extended| seen on random points in the proven ranges
// ("Margin", above 1 or the bound is wrong) and half the kernel's width over it ("WidthMargin").
void BM_ProjectionMargins(benchmark::State& bench) {
    uint32_t seed = 1;
    std::vector<testing::StepErrors> worst;
    for (auto _ : bench) {
        const testing::StepMeasurement m = testing::measureStepErrors(seed++, 100000);
        if (worst.empty()) worst = m.steps;
        for (size_t i = 0; i < worst.size(); ++i) {
            worst[i].worstFraction = std::max(worst[i].worstFraction, m.steps[i].worstFraction);
            worst[i].worstWidthFraction =
                std::max(worst[i].worstWidthFraction, m.steps[i].worstWidthFraction);
        }
    }
    for (const testing::StepErrors& e : worst) {
        bench.counters[e.step + "Margin"] = e.observedMargin();
        bench.counters[e.step + "WidthMargin"] = e.widthMargin();
    }
}

BENCHMARK(BM_ProjectionMargins)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkProjector)
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 1})
    ->Args({2, 0, 0});
BENCHMARK(BM_KernelVector);
BENCHMARK(BM_KernelAvx2);
BENCHMARK(BM_KernelPortable);
BENCHMARK(BM_BlockPixelLookup)->DenseRange(0, 2);
BENCHMARK(BM_ProjectGridPoint);

}  // namespace
}  // namespace tolvenik
