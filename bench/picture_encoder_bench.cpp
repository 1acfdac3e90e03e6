// Bytes and time per frame of each terminal picture encoder while the 25,30,1,1 picture grows:
// the raster is captured at every drawing pulse of the in-order renderer, then the sequence is
// encoded frame by frame, one new encoder per run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/graphics_phase.h"
#include "console/text_screen.h"
#include "platform/display/png_writer.h"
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

// The finished 25,30,5,5 (sparse) or 25,30,0.5,0.5 (dense) picture.
const GraphicsScreen& finishedPicture(bool dense) {
    static const GraphicsScreen* pictures[2] = {};
    const GraphicsScreen*& picture = pictures[dense ? 1 : 0];
    if (!picture) {
        auto* screen = new GraphicsScreen;
        TextScreen text;
        testing::RecordingDisplay display;
        ProgramState state = dense ? testing::programStateFor(25, 30, Single(0.5), Single(0.5))
                                   : testing::programStateFor(25, 30, 5, 5);
        prepareAndDraw(state, *screen, text, display);
        picture = screen;
    }
    return *picture;
}

// The cells the fidelity figures are taken on: 100 x 30 cells of 9 x 20 pixels, whose grid is
// 89 x 60 half cells.
constexpr TerminalArea fidelityArea{1, 1, 100, 30, 9, 20};

void reportFidelity(benchmark::State& state, const testing::Fidelity& f) {
    state.counters["correlation"] = f.correlation;
    state.counters["brightness"] = f.brightness;
    if (f.unknownGlyphs > 0) state.counters["unknownGlyphs"] = f.unknownGlyphs;
}

// How faithfully the blocks show the finished picture, on the sparse and the dense mesh: the
// correlation with the box-filtered picture (tests/terminal/block_fidelity.h), the mean
// brightness over the filtered picture's, and the time of one whole frame.
void BM_BlockFidelity(benchmark::State& state) {
    const GraphicsScreen& picture = finishedPicture(state.range(0) != 0);
    const BlockColours colours =
        state.range(1) != 0 ? BlockColours::direct24 : BlockColours::ansi16;
    for (auto _ : state) {
        auto encoder = makeBlockEncoder(fidelityArea, colours);
        benchmark::DoNotOptimize(encoder->frame(picture.raster, picture.palette).data());
    }
    reportFidelity(state,
                   testing::blockFidelity(picture.raster, picture.palette, fidelityArea, colours));
}

// The same figures for chafa's text output on the same cells, the picture handed to it as our
// PNG (`chafa --size 89x30 --stretch --colors C --symbols S`), so that the blocks can be held to
// it; skipped where chafa is not installed. The time is chafa's whole run.
constexpr const char* chafaSymbols[] = {"vhalf", "half", "quad", "sextant", "block"};
void BM_ChafaFidelity(benchmark::State& state) {
    const GraphicsScreen& picture = finishedPicture(state.range(0) != 0);
    const bool full = state.range(1) != 0;
    const char* symbols = chafaSymbols[state.range(2)];
    if (std::system("chafa --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("chafa is not installed (Debian package chafa)");
        return;
    }
    char path[] = "/tmp/tolvenik-chafa-XXXXXX.png";
    const int fd = mkstemps(path, 4);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    std::string error;
    if (!writePicturePng(path, picture.raster, picture.palette, &error)) {
        unlink(path);
        state.SkipWithError(error.c_str());
        return;
    }
    const BlockGrid grid = blockGrid(fidelityArea);
    const std::string command = "chafa --size " + std::to_string(grid.width) + "x" +
                                std::to_string((grid.height + 1) / 2) + " --stretch --colors " +
                                (full ? "full" : "16") + " --symbols " + symbols + " " + path;
    std::string bytes;
    for (auto _ : state) {
        bytes = "\x1b[1;1H";
        FILE* out = popen(command.c_str(), "r");
        if (!out) break;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) {
            // Its rows end in LF, which a terminal's line discipline sends as CR LF.
            for (size_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') bytes += '\r';
                bytes += buffer[i];
            }
        }
        pclose(out);
    }
    unlink(path);
    reportFidelity(state,
                   testing::cellFidelity(bytes, 1, 1, grid, picture.raster, picture.palette));
}

BENCHMARK(BM_ChafaFidelity)
    ->ArgNames({"dense", "full", "vhalf0_half1_quad2_sextant3_block4"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2, 3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
