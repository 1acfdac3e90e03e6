// Points per second on one core: the double kernels (a column of the program's grid at a time)
// against projectGridPoint, the Extended projection the kernels fall back to; and the pixel
// indices of both eyes as a worker takes them.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/chunk_projection.h"
#include "app/fast_projection.h"
#include "app/surface.h"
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

void kernel(benchmark::State& bench, ProjectionArithmetic arithmetic) {
    const ProgramState state = testing::programStateFor(25, 30, spacing, spacing);
    const std::optional<FastProjection> k = fastProjectionFor(state, -140, arithmetic);
    if (!k) {
        bench.SkipWithError("no kernel");
        return;
    }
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
void BM_KernelPortable(benchmark::State& bench) {
    kernel(bench, ProjectionArithmetic::portable);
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

BENCHMARK(BM_KernelVector);
BENCHMARK(BM_KernelPortable);
BENCHMARK(BM_ProjectGridPoint);

}  // namespace
}  // namespace tolvenik
