// The cost of showing the picture in the window: one full present (palette lookup, upload,
// scaled copy), and the drawing pulse when no present is due. Needs a display; without one the
// benchmarks report that they were skipped.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/display/picture_window.h"

namespace tolvenik {
namespace {

struct Scene {
    std::unique_ptr<AttributeRaster> raster = std::make_unique<AttributeRaster>();
    Palette palette;
    Scene() {
        for (size_t i = 0; i < raster->pixels.size(); ++i)
            raster->pixels[i] = static_cast<ScreenAttribute>((i * 7 + i / 640) % 16);
        for (size_t i = 0; i < 16; ++i) palette.entries[i] = static_cast<PaletteColour>(i * 4);
    }
};

void BM_PicturePresent(benchmark::State& state) {
    PictureWindow window;
    std::string why;
    if (!window.open(static_cast<int>(state.range(0)), &why)) {
        state.SkipWithError(("no display: " + why).c_str());
        return;
    }
    Scene scene;
    for (auto _ : state) window.present(*scene.raster, scene.palette);
    state.counters["scale"] = window.scale();
}
BENCHMARK(BM_PicturePresent)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PicturePulseNotDue(benchmark::State& state) {
    PictureWindow window;
    std::string why;
    if (!window.open(1, &why)) {
        state.SkipWithError(("no display: " + why).c_str());
        return;
    }
    Scene scene;
    window.present(*scene.raster, scene.palette);
    for (auto _ : state) window.pulse(*scene.raster, scene.palette);
}
BENCHMARK(BM_PicturePulseNotDue);

}  // namespace
}  // namespace tolvenik
