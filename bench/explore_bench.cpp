// Frames per second while exploring: a whole exploring run in-process, the typed line and then
// one Right key at each wait (each its own frame: the first picture and 20 turns), with the
// recording display or, where there is a desktop display, with every finished frame presented in
// a window. And the program itself in a pseudo-terminal with the picture in blocks: the time
// from a key to its frame's status line. For the example spacing 5 and the unit mesh 1. On fewer
// cores: under taskset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/explore.h"
#include "platform/display/picture_window.h"
#ifdef TOLVENIK_BINARY
#include "tests/support/pty_session.h"
#endif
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

#ifdef TOLVENIK_BINARY  // the program's path, from the test support: built with the tests
// Key to frame in a 160 x 50 terminal, the output read as it comes and fed to libvterm.
void exploreInTerminal(benchmark::State& bench, const std::string& line) {
    PtySession::Options options;
    options.rows = 50;
    options.columns = 160;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    PtySession s({programPath, "--explore", "--view", "blocks"}, options);
    if (!s.waitForText(13, "A,B,DX,DY ?", 20000)) {
        bench.SkipWithError("no prompt");
        return;
    }
    s.send(line + "\r");
    const std::string rest = line.substr(line.find(','));  // ",30,5,5"
    auto statusOf = [&](int a) {
        std::string label = "A=" + std::to_string(a) + rest;
        for (const char* name : {" B=", " DX=", " DY="}) label.replace(label.find(','), 1, name);
        return "\x1b[2K" + label;
    };
    int a = std::stoi(line);
    if (!s.waitFor(
            [&](const PtySession& t) {
                return t.rawOutput().find(statusOf(a)) != std::string::npos;
            },
            20000)) {
        bench.SkipWithError("no first picture");
        return;
    }
    for (auto _ : bench) {
        a += 5;
        const size_t from = s.rawOutput().size();
        const auto start = std::chrono::steady_clock::now();
        s.send("\x1b[C");
        if (!s.waitFor(
                [&](const PtySession& t) {
                    return t.rawOutput().find(statusOf(a), from) != std::string::npos;
                },
                20000)) {
            bench.SkipWithError("the frame did not come");
            return;
        }
        bench.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    s.send("q");
    s.waitExit(5000);
}

void BM_ExploreTerminalExampleLine(benchmark::State& bench) {
    exploreInTerminal(bench, "25,30,5,5");
}
void BM_ExploreTerminalUnitMesh(benchmark::State& bench) {
    exploreInTerminal(bench, "25,30,1,1");
}
BENCHMARK(BM_ExploreTerminalExampleLine)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreTerminalUnitMesh)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace tolvenik
