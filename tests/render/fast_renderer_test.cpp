#include "render/fast_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "console/text_screen.h"
#include "render/chunk_executor.h"
#include "render/ordered_sweep.h"
#include "render/surface.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/support/thread_limit.h"

namespace tolvenik {
namespace {

using testing::programStateFor;

size_t digest(const AttributeRaster& raster) {
    return std::hash<std::string_view>{}(std::string_view(
        reinterpret_cast<const char*>(raster.pixels.data()), raster.pixels.size()));
}

// Records the raster at every pulse; asks to close at a chosen pulse.
class PulseRecorder : public testing::RecordingDisplay {
  public:
    int closeAtPulse = 0;  // 0: never
    std::vector<size_t> rasterAtPulse;
    void drawingPulse(const AttributeRaster& raster, const Palette& palette) override {
        RecordingDisplay::drawingPulse(raster, palette);
        rasterAtPulse.push_back(digest(raster));
    }
    bool closeRequested() override { return closeAtPulse != 0 && pulses >= closeAtPulse; }
};

class RecordingObserver : public ColumnObserver {
  public:
    std::vector<size_t> columns;
    void columnCompleted(const AttributeRaster& raster) override {
        columns.push_back(digest(raster));
    }
};

// Everything a run leaves behind that can be compared.
struct RenderRun {
    std::unique_ptr<GraphicsScreen> screen = std::make_unique<GraphicsScreen>();
    ProgramState state;
    RenderCounts counts;
    std::vector<size_t> pulses;
    std::vector<size_t> columns;
    std::optional<uint16_t> error;
    bool ended = false;
    uint64_t projected = 0;  // points the workers projected
};

using Renderer =
    std::function<RenderCounts(ProgramState&, GraphicsScreen&, PictureDisplay&, ColumnObserver*)>;

// Sets up the screen before the drawing, after the program's mapping.
using ScreenSetup = std::function<void(GraphicsScreen&, TextScreen&, PictureDisplay&)>;

// Unwatched: a display whose drawingWatched is false, and no column observer.
RenderRun runWith(const Renderer& render, const ProgramState& initial, bool patterned,
                  int closeAtPulse = 0, bool watched = true, const ScreenSetup& setup = {}) {
    RenderRun run;
    GraphicsScreen& screen = *run.screen;
    TextScreen text;
    PulseRecorder display;
    testing::enterProgramMapping(screen, text, display);
    if (setup) setup(screen, text, display);
    clearScreen(screen, text, 0);
    // Something on the screen before the drawing: every attribute, the picture's own among them.
    if (patterned)
        for (size_t i = 0; i < screen.raster.pixels.size(); ++i)
            screen.raster.pixels[i] = static_cast<ScreenAttribute>((i * 7 + i / 640) % 16);
    display.closeAtPulse = closeAtPulse;
    display.watched = watched;
    RecordingObserver observer;
    run.state = initial;
    try {
        run.counts = render(run.state, screen, display, watched ? &observer : nullptr);
    } catch (const RunTimeError& e) {
        run.error = e.number;
    } catch (const ProgramEnd&) {
        run.ended = true;
    }
    run.pulses = std::move(display.rasterAtPulse);
    run.columns = std::move(observer.columns);
    return run;
}

RenderRun runInOrder(const ProgramState& initial, bool patterned, int closeAtPulse = 0,
                     const ScreenSetup& setup = {}) {
    return runWith([](ProgramState& s, GraphicsScreen& g, PictureDisplay& p,
                      ColumnObserver* o) { return renderAnaglyphInOrder(s, g, p, o); },
                   initial, patterned, closeAtPulse, true, setup);
}

RenderRun runFast(const ProgramState& initial, bool patterned, unsigned workers,
                  uint32_t chunkPoints, int closeAtPulse = 0,
                  ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic,
                  bool watched = true, const ScreenSetup& setup = {}, RenderWorkers* pool = nullptr,
                  unsigned cores = 0, FastRenderStats* statsOut = nullptr) {
    FastRenderStats localStats;
    FastRenderStats& stats = statsOut ? *statsOut : localStats;
    RenderRun run = runWith(
        [&](ProgramState& s, GraphicsScreen& g, PictureDisplay& p, ColumnObserver* o) {
            FastRenderOptions options;
            options.arithmetic = arithmetic;
            options.workers = workers;
            options.chunkPoints = chunkPoints;
            options.inOrderBelowPoints = 0;
            options.observer = o;
            options.stats = &stats;
            options.pool = pool;
            options.cores = cores;
            return renderAnaglyphFast(s, g, p, options);
        },
        initial, patterned, closeAtPulse, watched, setup);
    run.projected = stats.projected.load();
    return run;
}

uint32_t bits(Single s) {
    return std::bit_cast<uint32_t>(s);
}

void expectSameRun(const RenderRun& reference, const RenderRun& fast) {
    EXPECT_EQ(fast.error, reference.error);
    EXPECT_EQ(fast.ended, reference.ended);
    EXPECT_EQ(fast.pulses, reference.pulses);
    EXPECT_EQ(fast.columns, reference.columns);
    EXPECT_TRUE(fast.screen->raster.pixels == reference.screen->raster.pixels);
}

// The end of a run, whether or not its growth was watched.
void expectSamePicture(const RenderRun& reference, const RenderRun& fast) {
    EXPECT_EQ(fast.error, reference.error);
    EXPECT_EQ(fast.ended, reference.ended);
    EXPECT_TRUE(fast.screen->raster.pixels == reference.screen->raster.pixels);
    EXPECT_EQ(fast.counts.points, reference.counts.points);
}

void expectSameEnd(const RenderRun& reference, const RenderRun& fast) {
    expectSameRun(reference, fast);
    expectSamePicture(reference, fast);
}

// An unwatched run ends as the in-order one, with no pulse sent: the order of the points was
// free, and the workers' hit maps made the picture.
void expectSameUnwatchedEnd(const RenderRun& reference, const RenderRun& fast) {
    expectSamePicture(reference, fast);
    EXPECT_TRUE(fast.pulses.empty());
    EXPECT_TRUE(fast.columns.empty());
}

struct Angles {
    Single a, b;
};
struct Spacings {
    Single dx, dy;
};

void PrintTo(const Angles& a, std::ostream* os) {
    *os << "A " << a.a << " B " << a.b;
}
void PrintTo(const Spacings& s, std::ostream* os) {
    *os << "DX " << s.dx << " DY " << s.dy;
}

constexpr Angles angleCases[] = {{0, 0}, {25, 30}, {45, 90}, {-25, 170}, {123456789.0f, 1e5f}};
constexpr Spacings spacingCases[] = {{5, 5},     {5, 7},  {3, 7},  {7, 3}, {600, 601}, {601, 601},
                                     {600, 600}, {-5, 5}, {5, -5}, {0, 5}, {0, 0},     {1e-9f, 40}};

struct Ways {
    unsigned workers;
    uint32_t chunkPoints;
    ProjectionArithmetic arithmetic;
};
// One worker with whole columns; several with chunks much shorter than a column, which go
// round the ring many times; chunks of several columns; chunks of the renderer's own choice;
// each with the vector kernel (where the CPU has it), the portable one, or the Extended
// projection alone.
constexpr Ways wayCases[] = {{1, 4096, ProjectionArithmetic::automatic},
                             {4, 37, ProjectionArithmetic::portable},
                             {0, 300, ProjectionArithmetic::automatic},
                             {2, 0, ProjectionArithmetic::portable},
                             {3, 0, ProjectionArithmetic::extendedOnly}};

RenderRun runUnwatched(const ProgramState& initial, bool patterned, const Ways& w) {
    return runFast(initial, patterned, w.workers, w.chunkPoints, 0, w.arithmetic, false);
}

class FastRenderer : public ::testing::TestWithParam<std::tuple<Angles, Spacings>> {};

TEST_P(FastRenderer, SameRasterAtEveryPulseAndColumnAndSameEnd) {
    const auto [angles, spacings] = GetParam();
    const ProgramState initial = programStateFor(angles.a, angles.b, spacings.dx, spacings.dy);
    const bool patterned = bits(angles.a) % 2 == 0;
    const RenderRun reference = runInOrder(initial, patterned);
    ASSERT_FALSE(reference.error);
    for (const Ways& w : wayCases) {
        SCOPED_TRACE(::testing::Message() << w.workers << " workers, chunks of " << w.chunkPoints
                                          << ", arithmetic " << static_cast<int>(w.arithmetic));
        expectSameEnd(reference,
                      runFast(initial, patterned, w.workers, w.chunkPoints, 0, w.arithmetic));
        expectSameUnwatchedEnd(reference, runUnwatched(initial, patterned, w));
    }
}

INSTANTIATE_TEST_SUITE_P(Renderer, FastRenderer,
                         ::testing::Combine(::testing::ValuesIn(angleCases),
                                            ::testing::ValuesIn(spacingCases)));

// A fine mesh over a small region, with x and y running over different ranges: many points on
// one pixel, watched and not.
TEST(FastRendererRegion, FineMeshOverASmallRegion) {
    for (Spacings s : {Spacings{0.5f, 0.5f}, Spacings{0.5f, 0.3f}, Spacings{0.1f, 0.7f}}) {
        ProgramState initial = programStateFor(25, 30, s.dx, s.dy);
        initial.scene.xStart = -40;
        initial.scene.xEnd = 40;
        initial.scene.yStart = -30;
        initial.scene.yEnd = 35;
        const RenderRun reference = runInOrder(initial, false);
        expectSameEnd(reference, runFast(initial, false, 0, 0));
        expectSameEnd(reference, runFast(initial, false, 3, 50));
        for (const Ways& w : wayCases)
            expectSameUnwatchedEnd(reference, runUnwatched(initial, false, w));
    }
}

// Unwatched, a mesh whose columns have mirrors (x and -x) takes their heights from them, and
// the picture is the in-order one's, also where only some columns pair or none do; watched, or
// without the double kernel, no column is taken from its mirror.
TEST(FastRendererMirror, UnwatchedColumnsTakeTheirMirrorsHeights) {
    const struct {
        const char* name;
        Spacings spacings;
        Single xStart, xEnd;
        bool mirrors;  // some column takes its mirror's heights
    } cases[] = {
        {"the program's square", {5, 5}, -300, 300, true},
        {"unequal spacings", {3, 7}, -300, 300, true},
        {"lopsided", {0.5f, 0.7f}, -40, 35, true},
        {"all positive", {0.5f, 0.5f}, 10, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramState initial = programStateFor(25, 30, c.spacings.dx, c.spacings.dy);
        initial.scene.xStart = c.xStart;
        initial.scene.xEnd = c.xEnd;
        const RenderRun reference = runInOrder(initial, true);
        for (const ProjectionArithmetic arithmetic :
             {ProjectionArithmetic::automatic, ProjectionArithmetic::extendedOnly}) {
            for (const bool watched : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "arithmetic " << static_cast<int>(arithmetic)
                                                  << (watched ? " watched" : ""));
                FastRenderStats stats;
                const RenderRun fast =
                    runFast(initial, true, 3, 0, 0, arithmetic, watched, {}, nullptr, 0, &stats);
                if (watched)
                    expectSameEnd(reference, fast);
                else
                    expectSameUnwatchedEnd(reference, fast);
                const bool expected =
                    c.mirrors && !watched && arithmetic == ProjectionArithmetic::automatic;
                EXPECT_EQ(stats.mirroredColumns.load() > 0, expected);
            }
        }
    }
}

// The close button ends the fast renderer at the same pulse as the in-order one, with the same
// picture, in the first eye's passes, in a repeated pass and in the second eye's.
TEST(FastRendererClose, CloseRequestEndsAtTheSamePulse) {
    const struct {
        Spacings spacings;
        int closeAtPulse;
    } cases[] = {{{5, 5}, 1}, {{5, 5}, 4}, {{5, 5}, 10}, {{3, 7}, 3}, {{3, 7}, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.spacings.dx << "," << c.spacings.dy << " pulse " << c.closeAtPulse);
        const ProgramState initial = programStateFor(25, 30, c.spacings.dx, c.spacings.dy);
        const RenderRun reference = runInOrder(initial, false, c.closeAtPulse);
        ASSERT_TRUE(reference.ended);
        ASSERT_EQ(reference.pulses.size(), static_cast<size_t>(c.closeAtPulse));
        for (const Ways& w : wayCases)
            expectSameRun(reference, runFast(initial, false, w.workers, w.chunkPoints,
                                             c.closeAtPulse, w.arithmetic));
    }
}

// A mesh far too large to finish: the close request at the first pulse ends it at once, and the
// workers, busy ahead of the drawing, are stopped and joined.
TEST(FastRendererClose, CloseStopsTheWorkersOfALargeMesh) {
    const ProgramState initial = programStateFor(25, 30, 0.01f, 0.01f);
    const RenderRun reference = runInOrder(initial, false, 1);
    const RenderRun fast = runFast(initial, false, 0, 4096, 1);
    ASSERT_TRUE(fast.ended);
    expectSameRun(reference, fast);
}

// Drawings the proof does not cover go to the in-order renderer: the same pulses, columns,
// picture and end, errors at the same point, and nothing projected by the workers. The
// program's own drawing is the workers'.
TEST(FastRendererPremise, DrawingsOutsideTheProofAreDrawnInOrder) {
    // An envelope growing outwards: screenY overflows part way through the first eye's first pass.
    ProgramState growing = programStateFor(0, 0, 5, 7);
    growing.scene.decay = -4.4e-5f;
    growing.scene.xStart = -100;
    growing.scene.yStart = -100;
    // An eye far to one side over a narrow strip: only the second eye's screenX overflows.
    ProgramState farEye = programStateFor(0, 0, 5, 5);
    farEye.scene.eyeOffset = -250770;
    farEye.scene.xEnd = -250;
    farEye.scene.yStart = 0;
    ProgramState farEyeUnequal = farEye;
    farEyeUnequal.input.DY = 7;
    ProgramState wideGrid = programStateFor(25, 30, 5, 5);
    wideGrid.scene.xEnd = 310;
    ProgramState otherColours = programStateFor(25, 30, 5, 5);
    // The second eye: 4 over red or purple, red elsewhere, so that its second hit changes a pixel.
    otherColours.scene.purpleAttribute = 4;
    otherColours.scene.blueAttribute = 12;
    ProgramState endlessStep = programStateFor(25, 30, 5, 5);
    endlessStep.input.DX = std::numeric_limits<Single>::infinity();
    const ScreenSetup tinyWindow = [](GraphicsScreen& g, TextScreen&, PictureDisplay&) {
        setWindow(g, -1e-6f, -1e-6f, 1e-6f, 1e-6f, 0);
    };
    const ScreenSetup textMode = [](GraphicsScreen& g, TextScreen& t, PictureDisplay& d) {
        setScreenMode(g, t, d, 0);
    };
    const struct {
        const char* name;
        ProgramState initial;
        ScreenSetup setup;
        std::optional<uint16_t> error;
        size_t minimumColumns;  // completed before the end
    } cases[] = {
        {"growing envelope", growing, {}, err::overflow, 1},
        {"second eye far out", farEye, {}, err::overflow, 2 * 11},
        {"second eye far out, unequal spacings", farEyeUnequal, {}, err::overflow, 11 + 8},
        {"grid beyond the square", wideGrid, {}, std::nullopt, 4 * 123},
        {"other attributes", otherColours, {}, std::nullopt, 4 * 121},
        {"an infinite spacing", endlessStep, {}, err::overflow, 1},
        {"a window too small for the tables", programStateFor(25, 30, 5, 5), tinyWindow,
         err::overflow, 0},
        {"text mode", programStateFor(25, 30, 5, 5), textMode, err::illegalFunctionCall, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderRun reference = runInOrder(c.initial, true, 0, c.setup);
        ASSERT_EQ(reference.error, c.error);
        ASSERT_GE(reference.columns.size(), c.minimumColumns);
        for (const bool watched : {true, false}) {
            const RenderRun fast = runFast(c.initial, true, 3, 37, 0,
                                           ProjectionArithmetic::automatic, watched, c.setup);
            EXPECT_EQ(fast.projected, 0u);
            expectSamePicture(reference, fast);
            if (watched) expectSameRun(reference, fast);
        }
    }
    const RenderRun program = runFast(programStateFor(25, 30, 5, 5), true, 3, 37);
    EXPECT_GT(program.projected, 0u);
    expectSameEnd(runInOrder(programStateFor(25, 30, 5, 5), true), program);
}

// Threads the system refuses: the renderer draws with the workers that started, or with none on
// the calling thread, and leaves the same picture, pulses, columns and end.
TEST(FastRendererThreads, RefusedThreadsDrawTheSamePicture) {
    const struct {
        const char* name;
        ProgramState initial;
        int closeAtPulse;
    } cases[] = {{"25,30,5,5", programStateFor(25, 30, 5, 5), 0},
                 {"-25,170,3,7", programStateFor(-25, 170, 3, 7), 0},
                 {"25,30,3,7 closed", programStateFor(25, 30, 3, 7), 12}};
    for (const auto& c : cases) {
        const RenderRun reference = runInOrder(c.initial, true, c.closeAtPulse);
        for (unsigned allowed : {0u, 1u, 3u}) {
            for (const Ways& w : wayCases) {
                const ThreadStarterOverride limit(testing::threadsRefusedAfter(allowed));
                SCOPED_TRACE(::testing::Message() << c.name << ", " << allowed << " threads of "
                                                  << w.workers << ", chunks of " << w.chunkPoints);
                const RenderRun fast =
                    runFast(c.initial, true, w.workers, w.chunkPoints, c.closeAtPulse);
                if (reference.ended) {
                    expectSameRun(reference, fast);
                } else {
                    expectSameEnd(reference, fast);
                    const ThreadStarterOverride again(testing::threadsRefusedAfter(allowed));
                    expectSameUnwatchedEnd(reference, runUnwatched(c.initial, true, w));
                }
            }
        }
    }
}

// The threads the process has now. In the browser's build the process is the host's, whose Web
// Workers for threads are made ahead, so its count says nothing of the threads started.
// Under an emulator the in-order reference of a fine mesh takes minutes: the coarse drawings only.
#ifdef TOLVENIK_EMULATED
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

#if defined(__EMSCRIPTEN__)
constexpr bool threadsCounted = false;
#else
constexpr bool threadsCounted = true;
#endif
int threadsNow() {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// One set of waiting workers serves drawing after drawing, watched and not, closed part way or
// not, of every size: each the in-order picture (a worker's hit maps left from the drawing
// before would mark pixels this one never hits), on the pool's threads alone.
TEST(FastRendererPool, OnePoolDrawsEveryDrawingAsInOrder) {
    constexpr unsigned poolThreads = 4;
    const int before = threadsNow();
    RenderWorkers pool(poolThreads);
    // The threads start spreading, each in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadsCounted && threadsNow() < before + static_cast<int>(poolThreads) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (threadsCounted) {
        ASSERT_EQ(threadsNow(), before + static_cast<int>(poolThreads));
    }
    const struct {
        Angles angles;
        Spacings spacings;
        bool watched;
        int closeAtPulse;
    } cases[] = {
        {{25, 30}, {1, 1}, false, 0},      {{-25, 170}, {0.5f, 0.7f}, false, 0},
        {{25, 30}, {5, 5}, false, 0},      {{45, 90}, {2, 2}, true, 0},
        {{25, 30}, {3, 7}, true, 5},       {{0, 0}, {1, 1.5f}, false, 0},
        {{25, 30}, {0.9f, 0.9f}, true, 0}, {{-25, 170}, {1, 1}, false, 0},
    };
    for (const auto& c : cases) {
        if (emulated && std::min(c.spacings.dx, c.spacings.dy) < 2) continue;
        SCOPED_TRACE(::testing::Message() << c.angles.a << "," << c.angles.b << "," << c.spacings.dx
                                          << "," << c.spacings.dy << (c.watched ? " watched" : "")
                                          << " close at " << c.closeAtPulse);
        const ProgramState initial =
            programStateFor(c.angles.a, c.angles.b, c.spacings.dx, c.spacings.dy);
        const RenderRun reference = runInOrder(initial, true, c.closeAtPulse);
        for (unsigned cores : {0u, 2u}) {
            FastRenderStats stats;
            const RenderRun fast =
                runFast(initial, true, 0, 0, c.closeAtPulse, ProjectionArithmetic::automatic,
                        c.watched, {}, &pool, cores, &stats);
            if (c.closeAtPulse)
                expectSameRun(reference, fast);
            else if (c.watched)
                expectSameEnd(reference, fast);
            else
                expectSameUnwatchedEnd(reference, fast);
            EXPECT_LE(stats.workers.load(), cores ? cores : poolThreads) << cores << " cores";
            // The pool's threads and no others, none left behind by the drawing.
            if (threadsCounted) {
                EXPECT_EQ(threadsNow(), before + static_cast<int>(poolThreads));
            }
        }
    }
}

// A party that shares nothing with the drawing but the plain values it is handed, as the page's
// workers: the setup and each chunk copied byte for byte, the sweep rebuilt from them, each
// chunk computed when it is posted and its hits copied back when received; from the
// failAt-th receive on (counting from 0) it fails, as a worker that has died.
class CopyingExecutor : public ChunkExecutor {
  public:
    unsigned workerCount = 3;
    int failAt = -1;  // never
    int begun = 0, ended = 0, posted = 0, received = 0;
    bool outOfOrder = false;

    unsigned workers() override { return workerCount; }
    std::vector<uint8_t> description;

    void begin(const std::vector<uint8_t>& bytes) override {
        description = bytes;
        const std::vector<uint8_t> copy = bytes;
        replica_ = std::make_unique<SweepReplica>(copy.data(), copy.size());
        pending_.clear();
        ++begun;
    }
    void post(const Chunk& chunk) override {
        Chunk copy;
        std::memcpy(&copy, &chunk, sizeof copy);
        Computed c{copy.sequence, copy.points(), {}};
        replica_->compute(copy, c.hits);
        pending_.push_back(std::move(c));
        ++posted;
    }
    bool receive(const Chunk& chunk, ChunkHits& hits) override {
        if (failAt >= 0 && received >= failAt) return false;
        const Computed& c = pending_.front();
        outOfOrder = outOfOrder || c.sequence != chunk.sequence || c.points != chunk.points();
        hits = c.hits;
        pending_.pop_front();
        ++received;
        return true;
    }
    void end() override {
        ++ended;
        replica_.reset();
    }

  private:
    struct Computed {
        int64_t sequence;
        uint32_t points;
        ChunkHits hits;
    };
    std::unique_ptr<SweepReplica> replica_;
    std::deque<Computed> pending_;
};

class ExecutorInstalled {
  public:
    explicit ExecutorInstalled(ChunkExecutor& e) { installChunkExecutor(&e); }
    ~ExecutorInstalled() { installChunkExecutor(nullptr); }
};

// Watched sweeps handed to an executor draw what the in-order renderer draws, pulse for pulse
// and column for column, with every chunk computed there and received in order; an executor
// that fails part way leaves the rest to the drawing thread, with the same picture; one with no
// workers, and unwatched drawings, are not given any chunk; a close ends its sweep.
TEST(FastRendererExecutor, ChunksComputedElsewhereDrawTheSamePicture) {
    const struct {
        const char* name;
        ProgramState initial;
        uint32_t chunkPoints;
        int closeAtPulse;
        int failAt;
        unsigned workers;
    } cases[] = {
        {"25,30,5,5", programStateFor(25, 30, 5, 5), 0, 0, -1, 3},
        {"-25,170,3,7, chunks of 256", programStateFor(-25, 170, 3, 7), 256, 0, -1, 2},
        {"25,30,1,1", programStateFor(25, 30, 1, 1), 0, 0, -1, 8},
        {"25,30,1,1 failing at the third", programStateFor(25, 30, 1, 1), 0, 0, 2, 8},
        {"25,30,3,7 failing at once", programStateFor(25, 30, 3, 7), 256, 0, 0, 4},
        {"25,30,3,7 failing at the third", programStateFor(25, 30, 3, 7), 256, 0, 2, 4},
        {"25,30,3,7 closed", programStateFor(25, 30, 3, 7), 256, 12, -1, 4},
        {"25,30,5,5 without workers", programStateFor(25, 30, 5, 5), 0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        if (emulated && std::min(c.initial.input.DX, c.initial.input.DY) < 2) continue;
        SCOPED_TRACE(c.name);
        const RenderRun reference = runInOrder(c.initial, true, c.closeAtPulse);
        CopyingExecutor executor;
        executor.workerCount = c.workers;
        executor.failAt = c.failAt;
        {
            const ExecutorInstalled installed(executor);
            const RenderRun fast = runFast(c.initial, true, 1, c.chunkPoints, c.closeAtPulse);
            if (c.closeAtPulse)
                expectSameRun(reference, fast);
            else
                expectSameEnd(reference, fast);
        }
        EXPECT_FALSE(executor.outOfOrder);
        EXPECT_EQ(executor.begun, executor.ended);
        if (c.workers == 0) {
            EXPECT_EQ(executor.begun, 0);
            continue;
        }
        EXPECT_EQ(executor.begun, 1);
        EXPECT_GT(executor.posted, 1);
        if (c.failAt >= 0) {
            EXPECT_EQ(executor.received, c.failAt);
        } else if (!c.closeAtPulse) {
            EXPECT_EQ(executor.received, executor.posted);
        }
        if (c.closeAtPulse) continue;
        // Unwatched, the drawing thread's own workers mark the pixels.
        CopyingExecutor unused;
        const ExecutorInstalled installed(unused);
        expectSameUnwatchedEnd(reference, runFast(c.initial, true, 2, c.chunkPoints, 0,
                                                  ProjectionArithmetic::automatic, false));
        EXPECT_EQ(unused.begun, 0);
    }
}

// A sweep's description is read whole or not at all: cut anywhere, or with a byte more, it is
// refused.
TEST(FastRendererExecutor, DescriptionsCutShortOrLongAreRefused) {
    CopyingExecutor executor;
    {
        const ExecutorInstalled installed(executor);
        runFast(programStateFor(25, 30, 5, 5), false, 1, 0);
    }
    const std::vector<uint8_t>& whole = executor.description;
    ASSERT_GT(whole.size(), sizeof(SweepSetup));
    EXPECT_NO_THROW(SweepReplica(whole.data(), whole.size()));
    for (size_t cut : {size_t{0}, size_t{1}, sizeof(SweepSetup), sizeof(SweepSetup) + 5,
                       whole.size() / 2, whole.size() - 1})
        EXPECT_THROW(SweepReplica(whole.data(), cut), std::invalid_argument) << cut;
    std::vector<uint8_t> longer = whole;
    longer.push_back(0);
    EXPECT_THROW(SweepReplica(longer.data(), longer.size()), std::invalid_argument);
}

// The second eye's screenX from the first eye's working values equals a projection for that eye.
TEST(FastRendererProjection, SecondEyeScreenXMatchesItsOwnProjection) {
    for (Angles angles : angleCases) {
        for (Single x : {-300.0f, -123.5f, 0.0f, 2.5f, 299.75f}) {
            for (Single y : {-300.0f, -1.25f, 0.0f, 3.5f, 300.0f}) {
                ProgramState first = programStateFor(angles.a, angles.b, 5, 5);
                first.point.xSquared = storeSingle(multiply(x, x));
                ProgramState second = first;
                second.scene.eyeOffset = -140;
                projectGridPoint(first, x, y);
                projectGridPoint(second, x, y);
                EXPECT_EQ(screenXForEye(first.point, -140), second.point.screenX)
                    << angles.a << "," << angles.b << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace tolvenik
