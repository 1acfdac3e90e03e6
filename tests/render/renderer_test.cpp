/*
 * Drives the renderer's counting loop, its four drawing passes and the graphics phase against a
 * recording display, then checks values, point counts and pixels. The loop tests need no screen.
 * The fixture tests call prepareScreen first, build a program state from two angles and two
 * spacings, render, and read the raster or the counts back. The GraphicsPhase tests hand a fresh
 * screen to prepareAndDraw instead, which sets up mode, palette and mapping itself. Where a test
 * finds a pixel through mapToPixel, the program's mapping must already be in force.
 */
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "app/graphics_phase.h"
#include "console/text_screen.h"
#include "render/anaglyph.h"
#include "render/surface.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

using testing::programStateFor;

// last keeps its initial 0 when the loop body does not run, so it means something only when values
// is above 0.
struct LoopRun {
    uint64_t values = 0;
    Single last = 0;
};

// A counting loop from -300 to 300, driven by the renderer's own test and step.
LoopRun runLoop(Single step) {
    LoopRun run;
    Single v = -300;
    while (countingLoopGoesOn(v, 300, step)) {
        ++run.values;
        run.last = v;
        // The value is counted before the step is tried, so a step too small to change v still
        // yields one value. Without the break such a loop would not end, because v would stay at
        // -300.
        if (!advanceCountingLoop(v, step)) break;
    }
    return run;
}

struct LoopCase {
    Single step;
    uint64_t values;
    // Empty where the last value is not compared: a loop without values has none, and the slow
    // case checks its count alone.
    std::optional<Single> last;
};

class CountingLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(CountingLoop, ValuesAndLastValue) {
    const LoopCase& c = GetParam();
    const LoopRun run = runLoop(c.step);
    EXPECT_EQ(run.values, c.values);
    if (c.last) {
        EXPECT_EQ(run.last, *c.last);
    }
}

// Where the additions are exact, the count is floor(600 / step) + 1: step 7 gives 85 + 1 = 86
// values, the last being -300 + 85 * 7 = 295. Singles near 300 lie 2^-15 apart, about 3.05e-5. The
// step 1.52587890625e-5 is half that gap, and the tie goes back to -300, whereas 3e-5 rounds to a
// whole gap and moves on.
INSTANTIATE_TEST_SUITE_P(
    Renderer, CountingLoop,
    ::testing::Values(LoopCase{5, 121, 300}, LoopCase{7, 86, 295},
                      LoopCase{0.1f, 6000, 299.918212890625f},  // accumulated, not 6001
                      LoopCase{0.3f, 2000, 299.7001037597656f}, LoopCase{2.5f, 241, 300},
                      LoopCase{600, 2, 300}, LoopCase{601, 1, -300}, LoopCase{1e6f, 1, -300},
                      LoopCase{-5, 0, {}}, LoopCase{-0.001f, 0, {}},
                      // A step that does not move the variable ends after the first value.
                      LoopCase{0, 1, -300}, LoopCase{1.52587890625e-5f, 1, -300},
                      LoopCase{1e-9f, 1, -300},
                      // The smallest steps that do move it are merely slow.
                      LoopCase{3e-5f, 19686142, {}}));

TEST(CountingLoop, DescendingLoopRunsWhileAtLeastTheLimit) {
    uint64_t values = 0;
    Single v = 10;
    // The sign of the step sets the direction of the comparison: 0 still passes, the next value
    // -2.5 does not.
    while (countingLoopGoesOn(v, 0, -2.5f)) {
        ++values;
        if (!advanceCountingLoop(v, -2.5f)) break;
    }
    EXPECT_EQ(values, 5u);  // 10, 7.5, 5, 2.5, 0
}

class RendererTest : public ::testing::Test {
  protected:
    // Must stay declared before screen, because members are initialised in that order and screen
    // binds to *owned.
    std::unique_ptr<GraphicsScreen> owned = std::make_unique<GraphicsScreen>();
    GraphicsScreen& screen = *owned;
    TextScreen text;
    testing::RecordingDisplay display;

    // The drawing screen as the graphics phase prepares it, without drawing.
    void prepareScreen() {
        testing::enterProgramMapping(screen, text, display);
        clearScreen(screen, text, 0);
    }
    // Returns a writable reference, so a test can seed a pixel as well as read it. Call
    // prepareScreen first, since the result depends on the mapping. mapToPixel gets a copy of the
    // state, so a lookup does not alter what the renderer starts from.
    ScreenAttribute& pixelAt(Single x, Single y) {
        GraphicsState scratch = screen.state;
        const PixelPoint p = mapToPixel(scratch, x, y);
        return screen.raster.at(p.x, p.y);
    }
    size_t pixelsHolding(ScreenAttribute a) const {
        return static_cast<size_t>(
            std::count(screen.raster.pixels.begin(), screen.raster.pixels.end(), a));
    }
};

// A pass visits the product of the two loops' value counts: 121 * 121 = 14641 for spacings 5 and
// 5, 121 * 86 = 10406 for 5 and 7, 2 * 1 = 2 for 600 and 601. Exchanging the spacings leaves the
// product as it is, so both columns agree.
TEST_F(RendererTest, PointsPerPass) {
    const struct {
        Single dx, dy;
        uint64_t pass1, pass2;
    } cases[] = {
        {5, 5, 14641, 14641}, {5, 7, 10406, 10406},
        {-5, 5, 0, 0},                           // a negative spacing draws nothing
        {5, -5, 0, 0},        {0, 5, 121, 121},  // a spacing of 0 ends its loop after one value
        {0, 0, 1, 1},         {600, 601, 2, 2},
    };
    for (const auto& c : cases) {
        prepareScreen();
        ProgramState state = programStateFor(0, 0, c.dx, c.dy);
        const RenderCounts counts = renderAnaglyphInOrder(state, screen, display);
        EXPECT_EQ(counts.points[0], c.pass1) << c.dx << "," << c.dy;
        EXPECT_EQ(counts.points[1], c.pass2) << c.dx << "," << c.dy;
        EXPECT_EQ(counts.points[2], c.pass1) << c.dx << "," << c.dy;
        EXPECT_EQ(counts.points[3], c.pass2) << c.dx << "," << c.dy;
        // Four exchanges and two negations put the values back.
        EXPECT_EQ(state.input.DX, c.dx);
        EXPECT_EQ(state.input.DY, c.dy);
        EXPECT_EQ(state.scene.eyeOffset, 140);
    }
}

// With a spacing of -5 one of the two loops has no values, whichever of them runs outside, so no
// pass plots.
TEST_F(RendererTest, NegativeSpacingLeavesTheScreenBlack) {
    prepareScreen();
    ProgramState state = programStateFor(25, 30, 5, -5);
    renderAnaglyph(state, screen, display);
    EXPECT_EQ(pixelsHolding(0), screen.raster.pixels.size());
}

// The count runs on across the passes: 4 * 14641 = 58564 points hold 14 full groups of 4096, and
// the 1220 left over bring no pulse. A count restarted in each pass would give 4 * 3 = 12.
TEST_F(RendererTest, PulsesEvery4096Points) {
    prepareScreen();
    ProgramState state = programStateFor(0, 0, 5, 5);
    renderAnaglyph(state, screen, display);
    EXPECT_EQ(display.pulses, 58564 / 4096);
}

// The first pulse falls inside the first pass, after 4096 of its 14641 points. What was plotted
// until then stays in the raster when ProgramEnd leaves the renderer.
TEST_F(RendererTest, CloseRequestEndsTheProgramAtThePulse) {
    prepareScreen();
    display.closeAfterPulse = true;
    ProgramState state = programStateFor(0, 0, 5, 5);
    EXPECT_THROW(renderAnaglyph(state, screen, display), ProgramEnd);
    EXPECT_EQ(display.pulses, 1);
    EXPECT_GT(screen.raster.pixels.size() - pixelsHolding(0), 0u);
}

// One grid point per pass (x = y = -300): the first eye lands on logical (-243, -2), the second
// on (-279, -2). What the second eye plots depends on what it reads there.
TEST_F(RendererTest, SecondEyeTurnsRedAndPurpleToPurpleAndAllElseToBlue) {
    const struct {
        ScreenAttribute found, plotted;
    } cases[] = {{12, 13}, {13, 13}, {0, 9}, {9, 9}, {5, 9}, {15, 9}, {4, 9}};
    for (const auto& c : cases) {
        prepareScreen();
        pixelAt(-279, -2) = c.found;
        pixelAt(-243, -2) = 13;  // the first eye paints red over anything
        // A spacing of 601 oversteps 300 after the first value, which leaves the single point.
        // Both results of the second eye, 13 and 9, map to themselves in the table above, so
        // plotting there again changes nothing.
        ProgramState state = programStateFor(0, 0, 601, 601);
        renderAnaglyph(state, screen, display);
        EXPECT_EQ(pixelAt(-279, -2), c.plotted) << int{c.found};
        EXPECT_EQ(pixelAt(-243, -2), 12) << int{c.found};
        EXPECT_EQ(pixelsHolding(0), screen.raster.pixels.size() - 2) << int{c.found};
    }
}

TEST_F(RendererTest, CornersOutsideTheWindowAreLeftUndrawn) {
    prepareScreen();
    ProgramState state = programStateFor(45, 90, 600, 600);
    // Where the two corners that stay inside the window fall, for both eyes.
    std::set<std::pair<int, int>> expected;
    for (Single eyeOffset : {140.0f, -140.0f}) {
        // Using one value for both x and y picks (-300, -300) and (300, 300). The other two
        // corners land at y = -424 and 424, beyond the window's 383.
        for (Single corner : {-300.0f, 300.0f}) {
            ProgramState probe = state;
            probe.scene.eyeOffset = eyeOffset;
            // projectGridPoint reads this square from the state, so it has to be stored before the
            // call.
            probe.point.xSquared = storeSingle(multiply(corner, corner));
            projectGridPoint(probe, corner, corner);
            GraphicsState scratch = screen.state;
            const PixelPoint p = mapToPixel(scratch, probe.point.screenX, probe.point.screenY);
            ASSERT_TRUE(isInsideViewport(scratch, p.x, p.y));
            expected.insert({p.x, p.y});
        }
    }
    const RenderCounts counts = renderAnaglyphInOrder(state, screen, display);
    // Points count when visited, not when plotted: the 2 * 2 corners give 4 although two of them
    // stay undrawn.
    EXPECT_EQ(counts.points[0], 4u);
    std::set<std::pair<int, int>> drawn;
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
            if (screen.raster.at(x, y) != 0) drawn.insert({x, y});
    // Equal sets also rule out an outside corner that was clamped or wrapped onto some other
    // pixel.
    EXPECT_EQ(drawn, expected);
}

TEST(GraphicsPhase, PreparedScreenIsBlackWithTheAnaglyphPaletteAndSystemMapping) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    ProgramState state = programStateFor(25, 30, -5, 5);  // draws nothing
    prepareAndDraw(state, *screen, text, display);
    EXPECT_EQ(screen->mode, 12);
    EXPECT_TRUE(std::all_of(screen->raster.pixels.begin(), screen->raster.pixels.end(),
                            [](ScreenAttribute a) { return a == 0; }));
    // An entry is red + 256 * green + 65536 * blue, each from 0 to 63. So 63 is full red, 63 *
    // 65536 = 4128768 is full blue, and 4128831 is their sum, purple.
    EXPECT_EQ(screen->palette.entries[12], 63u);
    EXPECT_EQ(screen->palette.entries[9], 4128768u);
    EXPECT_EQ(screen->palette.entries[13], 4128831u);
    EXPECT_EQ(screen->palette.entries[1], 2752512u);  // the others keep their defaults
    EXPECT_EQ(screen->palette.entries[14], 1392447u);
    // Logical y grows upwards while pixel rows grow downwards, so the window's top left is (-511,
    // 383). Its corners map onto the outermost pixels, hence 639 and 479 rather than 640 and 480.
    PixelPoint p = mapToPixel(screen->state, -511, 383);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    p = mapToPixel(screen->state, 511, -383);
    EXPECT_EQ(p.x, 639);
    EXPECT_EQ(p.y, 479);
    EXPECT_EQ(display.finishes, 1);
}

TEST(GraphicsPhase, TopOfTheSurfaceEndsPurple) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    ProgramState state = programStateFor(0, 0, 5, 5);
    prepareAndDraw(state, *screen, text, display);
    // The grid point (0, 0) projects to logical (0, 200) for both eyes, so the second finds red
    // there. In pixels that is x = 511 * 639 / 1022 = 319.5 and y = (383 - 200) * 479 / 766 =
    // 114.4, which lands on (319, 114).
    EXPECT_EQ(screen->raster.at(319, 114), 13);
    bool onlyPictureAttributes = true;
    for (ScreenAttribute a : screen->raster.pixels)
        onlyPictureAttributes &= a == 0 || a == 9 || a == 12 || a == 13;
    EXPECT_TRUE(onlyPictureAttributes);
}

TEST(GraphicsPhase, PictureThatCannotBeShownIsErrorFive) {
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    testing::RecordingDisplay display;
    display.available = false;
    ProgramState state = programStateFor(25, 30, 5, 5);
    try {
        prepareAndDraw(state, *screen, text, display);
        // Needed because a call that returns normally would skip the catch block and its check of
        // the number.
        ADD_FAILURE() << "no error raised";
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.number, 5);
    }
    // The error leaves no graphics mode behind: a completed phase would show 12 here.
    EXPECT_EQ(screen->mode, 0);
    EXPECT_EQ(text.rows, 25);
}

}  // namespace
}  // namespace tolvenik
