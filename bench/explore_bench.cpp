// Frames per second while exploring: a whole exploring run in-process, the typed line and then
// one Right key at each wait (each its own frame: the first picture and 20 turns), with the
// recording display or, where there is a desktop display, with every finished frame presented in
// a window. For the example spacing 5 and the unit mesh 1. On fewer cores: under taskset.
#include <benchmark/benchmark.h>

#include <string>

#include "app/explore.h"
#include "platform/display/picture_window.h"
#include "tests/support/recording_display.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

constexpr int turns = 20;

// The recording display, showing every finished frame in a window as well.
class WindowedDisplay final : public testing::RecordingDisplay {
  public:
    explicit WindowedDisplay(PictureWindow* window) : window_(window) {}
    void showPicture(const AttributeRaster& raster, const Palette& palette) override {
        RecordingDisplay::showPicture(raster, palette);
        if (window_) window_->present(raster, palette);
    }
    void showStatus(std::string_view text) override {
        RecordingDisplay::showStatus(text);
        if (window_) window_->setTitle("TOLVENIK  " + std::string(text));
    }

  private:
    PictureWindow* window_;
};

void exploreTurning(benchmark::State& bench, const std::string& line, bool inWindow) {
    PictureWindow window;
    if (inWindow) {
        std::string why;
        if (!window.open(1, &why)) {
            bench.SkipWithError(("no display: " + why).c_str());
            return;
        }
    }
    int64_t frames = 0;
    for (auto _ : bench) {
        testing::ScriptedConsole console;
        WindowedDisplay display(inWindow ? &window : nullptr);
        console.add(testing::keysOf(line + "\r"));
        for (int i = 0; i < turns; ++i) console.add({scanKey(scan::right)});
        console.add({charKey('q')});
        if (startRun(console, display, runExploreProgram) != 0 ||
            display.statuses.size() != turns + 1) {
            bench.SkipWithError("the run did not turn as asked");
            return;
        }
        frames += turns + 1;
    }
    bench.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_ExploreExampleLine(benchmark::State& bench) {
    exploreTurning(bench, "25,30,5,5", bench.range(0) != 0);
}
void BM_ExploreUnitMesh(benchmark::State& bench) {
    exploreTurning(bench, "25,30,1,1", bench.range(0) != 0);
}

// 0: the recording display alone; 1: in a window too.
BENCHMARK(BM_ExploreExampleLine)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreUnitMesh)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvenik
