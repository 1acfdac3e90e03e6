// The picture file's encoding: writePicturePng of the program's pictures into /dev/null, a
// device, which is written in place (no temporary file, no sync): libpng and zlib alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/graphics_phase.h"
#include "console/text_screen.h"
#include "platform/display/png_writer.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

void pngOf(benchmark::State& bench, Single a, Single b, Single dx, Single dy) {
    ProgramState state = testing::programStateFor(a, b, dx, dy);
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    display.watched = false;
    prepareAndDraw(state, *screen, text, display);
    for (auto _ : bench) {
        std::string error;
        if (!writePicturePng("/dev/null", screen->raster, screen->palette, &error)) {
            bench.SkipWithError(error.c_str());
            return;
        }
    }
}

void BM_PngExampleLine(benchmark::State& bench) {
    pngOf(bench, 25, 30, 5, 5);
}
void BM_PngFineMesh(benchmark::State& bench) {
    pngOf(bench, 25, 30, 0.25f, 0.25f);
}

BENCHMARK(BM_PngExampleLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngFineMesh)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenik
