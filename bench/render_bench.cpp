// Drawing speed of the in-order renderer, headless: points per second for the example line and
// for a fine grid.
#include <benchmark/benchmark.h>

#include <memory>

#include "console/text_screen.h"
#include "render/renderer.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

// Sums the points of the pictures drawn in all iterations; kIsRate then divides the sum by the
// elapsed time, which gives points per second rather than per picture.
void renderPicture(benchmark::State& bench, Single a, Single b, Single dx, Single dy) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    testing::enterProgramMapping(*screen, text, display);
    uint64_t points = 0;
    for (auto _ : bench) {
        // Clearing and rebuilding the state fall inside the timed loop: each drawing starts from a
        // cleared screen and a fresh state, and their cost is part of the rate.
        clearScreen(*screen, text, 0);
        ProgramState state = testing::programStateFor(a, b, dx, dy);
        const RenderCounts counts = renderAnaglyphInOrder(state, *screen, display);
        for (uint64_t n : counts.points) points += n;
        benchmark::DoNotOptimize(screen->raster.pixels.data());
    }
    bench.counters["points"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

void BM_RenderExampleLine(benchmark::State& bench) {
    renderPicture(bench, 25, 30, 5, 5);
}
// The last two arguments are a tenth of those of the example line.
void BM_RenderFineGrid(benchmark::State& bench) {
    renderPicture(bench, 25, 30, 0.5f, 0.5f);
}

BENCHMARK(BM_RenderExampleLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFineGrid)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenik
