// The fast renderer against the in-order renderer, headless, side by side in one run: seconds
// and points per second of each, their ratio, and the worker threads and cores used. The first
// benchmark of a picture draws it once in order (seconds for a fine mesh); the fast renderer
// draws it again and again over the same prepared screen, and the pictures are compared.
//
// Arguments: worker threads, 0 for one per core (std::thread::hardware_concurrency()); 1 to
// use the threads even for a mesh small enough to go to the in-order renderer; the arithmetic
// (0 the vector kernel where the CPU has it, 1 the portable kernel, 2 the Extended projection
// alone); 1 for a display no one watches (PictureDisplay::drawingWatched false: the workers mark
// the pixels hit and the drawing thread applies them once at the end, as in a headless run), 0
// for one that is watched (the points applied in order). The counters say how many points of a
// picture the workers projected and how many of them the double kernel left to the Extended
// projection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "console/text_screen.h"
#include "render/fast_renderer.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

struct Picture {
    Single a, b, dx, dy;
};

struct Screen {
    std::unique_ptr<GraphicsScreen> screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    Screen() { testing::enterProgramMapping(*screen, text, display); }
};

struct InOrderRun {
    double seconds = 0;
    uint64_t points = 0;
    std::unique_ptr<AttributeRaster> raster;
};

template <typename Draw>
double secondsOf(Draw&& draw) {
    const auto start = std::chrono::steady_clock::now();
    draw();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The in-order renderer's time for a picture, measured once per run.
const InOrderRun& inOrderRun(const Picture& p) {
    static std::map<std::tuple<Single, Single, Single, Single>, InOrderRun> runs;
    auto [it, inserted] = runs.try_emplace({p.a, p.b, p.dx, p.dy});
    if (inserted) {
        // Drawn again until half a second has passed, for a steady mean on small pictures.
        Screen s;
        double total = 0;
        int runCount = 0;
        RenderCounts counts;
        do {
            clearScreen(*s.screen, s.text, 0);
            ProgramState state = testing::programStateFor(p.a, p.b, p.dx, p.dy);
            total +=
                secondsOf([&] { counts = renderAnaglyphInOrder(state, *s.screen, s.display); });
            ++runCount;
        } while (total < 0.5);
        it->second.seconds = total / runCount;
        for (uint64_t n : counts.points) it->second.points += n;
        it->second.raster = std::make_unique<AttributeRaster>(s.screen->raster);
    }
    return it->second;
}

void fastVersusInOrder(benchmark::State& bench, Picture p) {
    const InOrderRun& reference = inOrderRun(p);
    Screen s;
    FastRenderOptions options;
    options.workers = static_cast<unsigned>(bench.range(0));
    if (bench.range(1) != 0) options.inOrderBelowPoints = 0;  // never handed to the in-order one
    options.arithmetic = static_cast<ProjectionArithmetic>(bench.range(2));
    s.display.watched = bench.range(3) == 0;
    double fastSeconds = 0;
    int64_t runs = 0;
    FastRenderStats stats;
    for (auto _ : bench) {
        clearScreen(*s.screen, s.text, 0);
        ProgramState state = testing::programStateFor(p.a, p.b, p.dx, p.dy);
        stats.projected = 0;
        stats.exact = 0;
        options.stats = &stats;
        const double seconds =
            secondsOf([&] { renderAnaglyphFast(state, *s.screen, s.display, options); });
        bench.SetIterationTime(seconds);
        fastSeconds += seconds;
        ++runs;
        benchmark::DoNotOptimize(s.screen->raster.pixels.data());
    }
    if (s.screen->raster.pixels != reference.raster->pixels) {
        bench.SkipWithError("the fast renderer drew another picture");
        return;
    }
    const double perRun = fastSeconds / static_cast<double>(runs);
    const unsigned cores = std::thread::hardware_concurrency();
    bench.counters["cores"] = cores;
    bench.counters["workers"] = stats.workers.load();
    bench.counters["inOrderSeconds"] = reference.seconds;
    bench.counters["fastSeconds"] = perRun;
    bench.counters["ratio"] = reference.seconds / perRun;
    bench.counters["inOrderPointsPerSecond"] =
        static_cast<double>(reference.points) / reference.seconds;
    bench.counters["fastPointsPerSecond"] = static_cast<double>(reference.points) / perRun;
    bench.counters["projected"] = static_cast<double>(stats.projected.load());
    bench.counters["fallbacks"] = static_cast<double>(stats.exact.load());
}

void BM_FastFineMesh(benchmark::State& bench) {
    fastVersusInOrder(bench, {25, 30, 0.25f, 0.25f});
}
// A sixteenth of the fine mesh's points, for runs under emulation (qemu-aarch64), where the
// in-order renderer's software Extended would take about half an hour on the fine mesh.
void BM_FastUnitMesh(benchmark::State& bench) {
    fastVersusInOrder(bench, {25, 30, 1, 1});
}
void BM_FastUnequalSpacings(benchmark::State& bench) {
    fastVersusInOrder(bench, {25, 30, 3, 7});
}
void BM_FastExampleLine(benchmark::State& bench) {
    fastVersusInOrder(bench, {25, 30, 5, 5});
}
void BM_FastSmallMesh(benchmark::State& bench) {
    fastVersusInOrder(bench, {25, 30, 40, 40});
}
void BM_FastTinyMesh(benchmark::State& bench) {
    fastVersusInOrder(bench, {25, 30, 150, 150});
}

void workerCounts(benchmark::internal::Benchmark* b) {
    for (int unwatched : {1, 0})
        for (int arithmetic : {0, 1, 2})
            for (int workers : {0, 15, 8, 4, 2, 1}) b->Args({workers, 0, arithmetic, unwatched});
}

BENCHMARK(BM_FastFineMesh)->Apply(workerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastUnitMesh)->Apply(workerCounts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastUnequalSpacings)
    ->Apply(workerCounts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastExampleLine)
    ->Args({0, 0, 0, 1})
    ->Args({0, 0, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastSmallMesh)
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1, 1, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastTinyMesh)
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1, 1, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvenik
