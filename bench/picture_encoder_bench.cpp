// Bytes and time per frame of each terminal picture encoder while the 25,30,1,1 picture grows:
// the raster is captured at every drawing pulse of the in-order renderer, then the sequence is
// encoded frame by frame, one new encoder per run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/graphics_phase.h"
#include "console/text_screen.h"
#include "render/renderer.h"
#include "terminal/picture_encoder.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/terminal/block_fidelity.h"

namespace tolvenik {
namespace {

// The display that keeps a copy of the raster at every pulse.
class CapturingDisplay : public testing::RecordingDisplay {
  public:
    std::vector<std::unique_ptr<AttributeRaster>> rasters;
    Palette palette{};
    void drawingPulse(const AttributeRaster& raster, const Palette& shown) override {
        RecordingDisplay::drawingPulse(raster, shown);
        rasters.push_back(std::make_unique<AttributeRaster>(raster));
        palette = shown;
    }
    void drawingFinished(const AttributeRaster& raster, const Palette& shown) override {
        RecordingDisplay::drawingFinished(raster, shown);
        rasters.push_back(std::make_unique<AttributeRaster>(raster));
    }
};

const CapturingDisplay& growingPicture() {
    static const CapturingDisplay* display = [] {
        auto* d = new CapturingDisplay;
        auto screen = std::make_unique<GraphicsScreen>();
        TextScreen text;
        testing::enterProgramMapping(*screen, text, *d);
        clearScreen(*screen, text, 0);
        ProgramState state = testing::programStateFor(25, 30, 1, 1);
        renderAnaglyphInOrder(state, *screen, *d);
        return d;
    }();
    return *display;
}

enum Kind { kitty, sixel, blocks16, blocks24 };

std::unique_ptr<PictureEncoder> makeEncoder(Kind kind) {
    // 100 x 30 cells of 8 x 17 pixels: 800 x 510, the picture 1:1 (sixel: 493 rows above the
    // last one).
    const TerminalArea area{1, 1, 100, 30, 8, 17};
    switch (kind) {
        case kitty:
            return makeKittyEncoder(area, 1);
        case sixel:
            return makeSixelEncoder(area);
        case blocks16:
            return makeBlockEncoder(area, BlockColours::ansi16);
        case blocks24:
            break;
    }
    return makeBlockEncoder(area, BlockColours::direct24);
}

void BM_EncodeGrowingPicture(benchmark::State& state) {
    const CapturingDisplay& picture = growingPicture();
    const auto kind = static_cast<Kind>(state.range(0));
    size_t bytes = 0;
    size_t largest = 0;
    for (auto _ : state) {
        auto encoder = makeEncoder(kind);
        bytes = 0;
        largest = 0;
        for (const auto& raster : picture.rasters) {
            const std::string out = encoder->frame(*raster, picture.palette);
            bytes += out.size();
            largest = std::max(largest, out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double frames = static_cast<double>(picture.rasters.size());
    state.counters["frames"] = frames;
    state.counters["totalBytes"] = static_cast<double>(bytes);
    state.counters["bytesPerFrame"] = static_cast<double>(bytes) / frames;
    state.counters["largestFrame"] = static_cast<double>(largest);
    state.counters["framesPerSecond"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

// How faithfully the blocks show the finished picture, on the sparse mesh (25,30,5,5) and the
// dense one (25,30,0.5,0.5), 100 x 30 cells of 9 x 20 pixels: the correlation with the
// box-filtered picture (tests/terminal/block_fidelity.h), and the time of one whole frame.
void BM_BlockFidelity(benchmark::State& state) {
    const bool dense = state.range(0) != 0;
    const BlockColours colours =
        state.range(1) != 0 ? BlockColours::direct24 : BlockColours::ansi16;
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    ProgramState picture = dense ? testing::programStateFor(25, 30, Single(0.5), Single(0.5))
                                 : testing::programStateFor(25, 30, 5, 5);
    prepareAndDraw(picture, *screen, text, display);
    const TerminalArea area{1, 1, 100, 30, 9, 20};
    for (auto _ : state) {
        auto encoder = makeBlockEncoder(area, colours);
        benchmark::DoNotOptimize(encoder->frame(screen->raster, screen->palette).data());
    }
    state.counters["correlation"] =
        testing::blockCorrelation(screen->raster, screen->palette, area, colours);
}

BENCHMARK(BM_BlockFidelity)
    ->ArgNames({"dense", "direct24"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EncodeGrowingPicture)
    ->ArgName("kitty0_sixel1_blocks16_2_blocks24_3")
    ->DenseRange(kitty, blocks24)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenik
