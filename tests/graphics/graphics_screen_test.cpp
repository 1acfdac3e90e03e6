/*
 * Checks the graphics screen's mode switch, palette, coordinate mapping, plotting, reading and
 * clearing against fixed pixel, cursor and error values. The tests share a fixture whose screen,
 * text grid and recording display pass through the same calls: the switch to mode 12 comes first,
 * then the viewport, then the logical window, whose scale is worked out from the viewport's span.
 * Points then run from logical coordinates through the mapping to a pixel, and a plot leaves an
 * attribute in the raster, while colours live apart in the palette. Failures are caught as
 * numbers, 5 for a refused call and 6 for an overflow. Since mapping a point also moves the
 * graphics cursor, tests that check the cursor depend on the order of their calls.
 */
#include "graphics/graphics_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "console/text_screen.h"
#include "graphics/text_row_pixels.h"
#include "tests/support/error_of.h"
#include "tests/support/recording_display.h"

namespace tolvenik {
namespace {

using testing::errorOf;

// Counting over the whole raster lets a test prove that nothing outside the expected area was
// touched, which single-pixel checks cannot. std::count gives a signed result, hence the cast to
// compare it with sizes.
size_t pixelsHolding(const AttributeRaster& raster, ScreenAttribute a) {
    return static_cast<size_t>(std::count(raster.pixels.begin(), raster.pixels.end(), a));
}

class GraphicsScreenTest : public ::testing::Test {
  protected:
    std::unique_ptr<GraphicsScreen> owned = std::make_unique<GraphicsScreen>();
    // Bound to the object held by `owned`, so `owned` must stay declared above it: members are
    // initialised in the order of their declaration.
    GraphicsScreen& screen = *owned;
    TextScreen text;
    testing::RecordingDisplay display;

    // Entering mode 12 again while already in it is a full reset, and several tests use it so
    // between cases: the raster is blank again, the palette has its defaults, and the viewport and
    // window of the program are gone.
    void enterPicture() { setScreenMode(screen, text, display, 12); }
    // The program's own coordinates over the whole screen.
    void enterSystemMapping() {
        enterPicture();
        // The fill argument -1 leaves the pixels as they are. Corners are inclusive, so 0 to 639
        // is the full width with a span of 639. The viewport must come before the window, whose
        // scales are 639 / 1022 and 479 / 766 here.
        setViewport(screen, 0, 0, 639, 479, -1, -1, 0);
        setWindow(screen, -511, -383, 511, 383, 0);
    }
    // Not a pure query: it leaves the graphics cursor at the mapped point, and it fails with error
    // 6 when the offset does not fit 32 bits.
    PixelPoint map(Single x, Single y) { return mapToPixel(screen.state, x, y); }
};

TEST_F(GraphicsScreenTest, SwitchToPictureModeStartsBlackWithDefaultsAndTextGrid) {
    // Attribute 7 everywhere and a text cursor on row 7 are values the switch must replace;
    // without them the checks for black and for row 1 would pass on a fresh screen that the switch
    // never touched.
    std::fill(screen.raster.pixels.begin(), screen.raster.pixels.end(), ScreenAttribute{7});
    text.cursorRow = 7;
    enterPicture();
    EXPECT_EQ(screen.mode, 12);
    EXPECT_EQ(display.opens, 1);
    EXPECT_EQ(pixelsHolding(screen.raster, 0), screen.raster.pixels.size());
    // A palette entry is red + 256 * green + 65536 * blue, each from 0 to 63: 63 + 5376 + 1376256
    // = 1381695.
    EXPECT_EQ(screen.palette.entries[12], 1381695u);  // red 63, green 21, blue 21
    // Blue 42 alone: 42 * 65536.
    EXPECT_EQ(screen.palette.entries[1], 2752512u);
    EXPECT_EQ(screen.palette.entries[15], 4144959u);
    EXPECT_EQ(screen.foregroundAttribute, 15);
    EXPECT_EQ(screen.backgroundAttribute, 0);
    EXPECT_EQ(screen.state.cursor.x, 320);
    EXPECT_EQ(screen.state.cursor.y, 240);
    EXPECT_FALSE(screen.state.viewport.setByProgram);
    EXPECT_FALSE(screen.state.window.active);
    EXPECT_EQ(text.rows, 30);
    EXPECT_EQ(text.columns, 80);
    EXPECT_EQ(text.printTop, 1);
    // The print area stops one row short of the 30 rows; the last row is where the key labels go.
    EXPECT_EQ(text.printBottom, 29);
    EXPECT_EQ(text.cursorRow, 1);
    EXPECT_EQ(text.cursorColumn, 1);
    // Without a window, logical coordinates are pixel coordinates.
    EXPECT_EQ(map(17, 33).x, 17);
    EXPECT_EQ(map(17, 33).y, 33);
}

TEST_F(GraphicsScreenTest, PictureThatCannotBeShownIsErrorFiveAndChangesNothing) {
    display.available = false;
    writeText(text, "kept");
    // A full copy, taken after the text is written, so that the failed switch can be compared cell
    // by cell with what stood there before.
    const TextScreen before = text;
    EXPECT_EQ(errorOf([&] { enterPicture(); }), 5);
    EXPECT_EQ(screen.mode, 0);
    EXPECT_EQ(text.rows, 25);
    EXPECT_TRUE(text.cells == before.cells);
    EXPECT_EQ(text.cursorColumn, before.cursorColumn);
}

TEST_F(GraphicsScreenTest, BackToTextModeGivesBlankTextScreenAndEndsThePicture) {
    enterSystemMapping();
    // Changes entry 12 away from its default, so that the last check of this test can show that
    // entering the picture again brings the default back.
    setPaletteEntry(screen, display, 12, 63);
    writeText(text, "abc");
    setScreenMode(screen, text, display, 0);
    EXPECT_EQ(screen.mode, 0);
    EXPECT_EQ(display.closes, 1);
    EXPECT_EQ(text.rows, 25);
    EXPECT_EQ(text.columns, 80);
    EXPECT_EQ(text.printBottom, 24);
    EXPECT_EQ(text.cursorRow, 1);
    EXPECT_EQ(text.cursorColumn, 1);
    EXPECT_TRUE(std::all_of(text.cells.begin(), text.cells.end(), [](const TextCell& c) {
        return c == TextCell{' ', 7};
    }));
    // Every graphics operation now refuses; the palette change is gone with the mode.
    EXPECT_EQ(errorOf([&] { plotPoint(screen, 0, 0, 12); }), 5);
    EXPECT_EQ(errorOf([&] { readPoint(screen, 0, 0); }), 5);
    EXPECT_EQ(errorOf([&] { setViewport(screen, 0, 0, 10, 10, -1, -1, 0); }), 5);
    EXPECT_EQ(errorOf([&] { setWindow(screen, 0, 0, 1, 1, 0); }), 5);
    EXPECT_EQ(errorOf([&] { setPaletteEntry(screen, display, 12, 63); }), 5);
    enterPicture();
    EXPECT_EQ(screen.palette.entries[12], 1381695u);
}

// Modes 0 and 12 are the two that the tests enter. A refusal must come before the display is
// opened, which the count of opens at the end confirms.
TEST_F(GraphicsScreenTest, ModesOtherThanTextAndPictureAreRefused) {
    for (int16_t mode : {4, 5, 6, -1, 14, -32768, 1, 2, 3, 7, 11, 13}) {
        EXPECT_EQ(errorOf([&] { setScreenMode(screen, text, display, mode); }), 5) << mode;
        EXPECT_EQ(screen.mode, 0) << mode;
    }
    EXPECT_EQ(display.opens, 0);
}

// The attribute counts by its low byte, so 268 = 256 + 12 addresses entry 12, but a low byte above
// 15 is refused, where plotPoint would cap it. Colour -1 means no change and is accepted even with
// attribute -1, which is an error with any real colour in the table. The colours 64, 16384 and
// 4194304 put 64, one too many, in red, green and blue in turn.
TEST_F(GraphicsScreenTest, PaletteEntryChecks) {
    struct Case {
        int16_t attribute;
        int32_t colour;
        uint16_t error;
        int entry;  // the entry that changes, -1 for none
    };
    const Case cases[] = {
        {5, -1, 0, -1},      {16, 0, 5, -1},    {-1, 0, 5, -1},      {268, 63, 0, 12},
        {1, 64, 5, -1},      {1, 16384, 5, -1}, {1, 4194304, 5, -1}, {1, 4144959, 0, 1},
        {0, 1 << 24, 5, -1}, {-1, -1, 0, -1},   {12, 63, 0, 12},     {9, 4128768, 0, 9},
    };
    for (const Case& c : cases) {
        // Each case starts from the default palette, so a change made by one case cannot hide or
        // imitate the effect of the next.
        enterPicture();
        const Palette before = screen.palette;
        // errorOf gives an empty optional when nothing fails; value_or turns that into 0, the
        // table's mark for success.
        EXPECT_EQ(
            errorOf([&] { setPaletteEntry(screen, display, c.attribute, c.colour); }).value_or(0),
            c.error)
            << c.attribute << "," << c.colour;
        // All 16 entries are compared, so a refused call that still altered the palette, or a
        // change that landed in the wrong entry, is caught as well.
        for (int i = 0; i < 16; ++i) {
            const PaletteColour expected =
                i == c.entry ? static_cast<PaletteColour>(c.colour) : before.entries[i];
            EXPECT_EQ(screen.palette.entries[i], expected) << c.attribute << "," << c.colour;
        }
    }
}

TEST_F(GraphicsScreenTest, PaletteChangeIsShownAtOnceAndLeavesTheRaster) {
    enterSystemMapping();
    plotPoint(screen, 0, 0, 12);
    // Counted from here, because what matters is one further show caused by the palette change and
    // not how many came before it.
    const int shownBefore = display.shows;
    setPaletteEntry(screen, display, 12, 63);
    EXPECT_EQ(display.shows, shownBefore + 1);
    EXPECT_EQ(display.lastShownPalette.entries[12], 63u);
    // The pixel still holds attribute 12: a palette change alters the colour that an attribute
    // stands for and does not rewrite pixels.
    EXPECT_EQ(readPoint(screen, 0, 0), 12);
}

TEST_F(GraphicsScreenTest, SystemWindowValues) {
    enterSystemMapping();
    const LogicalWindow& w = screen.state.window;
    EXPECT_EQ(screen.state.viewport.spanX, 639);
    EXPECT_EQ(screen.state.viewport.spanY, 479);
    // The nearest Single to 639 / 1022 is slightly below the true quotient, while scaleY is
    // slightly above 479 / 766. Both are compared exactly, since that tiny difference decides
    // which pixel the logical origin falls on.
    EXPECT_EQ(w.scaleX, 0.6252446174621582f);
    EXPECT_EQ(w.scaleY, 0.62532639503479f);
    EXPECT_FALSE(w.yDown);
    EXPECT_EQ(screen.state.viewport.originX, 0);
    EXPECT_EQ(screen.state.viewport.originY, 0);
}

// x = 0 lies 511 units from the left edge, and 511 * 639 / 1022 is exactly 319.5, a tie that would
// go to the even 320. With the Single scale the product is about 319.4999995, so the column is
// 319. x = 512 gives 1023 * 0.62524 = 639.6, rounded to 640, the first column outside.
TEST_F(GraphicsScreenTest, SystemMappingColumns) {
    enterSystemMapping();
    const struct {
        Single x;
        int16_t column;
        bool inside;
    } cases[] = {{-511, 0, true},         {0, 319, true},       {1, 320, true},
                 {511, 639, true},        {512, 640, false},    {-512, -1, false},
                 {-32768, -20169, false}, {32767, 20807, false}};
    for (const auto& c : cases) {
        const PixelPoint p = map(c.x, 0);
        EXPECT_EQ(p.x, c.column) << c.x;
        EXPECT_EQ(isInsideViewport(screen.state, p.x, p.y), c.inside) << c.x;
    }
}

// Rows are counted down from the top of the window at y = 383. For y = 0 the product 383 *
// 0.625326395 is just above 239.5 and gives row 240; y = -1 gives 240.1 and shares that row. One
// unit above the window, y = 384, gives -0.6 and so row -1.
TEST_F(GraphicsScreenTest, SystemMappingRows) {
    enterSystemMapping();
    const struct {
        Single y;
        int16_t row;
        bool inside;
    } cases[] = {{383, 0, true},     {1, 239, true},         {0, 240, true},
                 {-1, 240, true},    {-383, 479, true},      {384, -1, false},
                 {-384, 480, false}, {-32768, 20730, false}, {32767, -20251, false}};
    for (const auto& c : cases) {
        const PixelPoint p = map(0, c.y);
        EXPECT_EQ(p.y, c.row) << c.y;
        EXPECT_EQ(isInsideViewport(screen.state, p.x, p.y), c.inside) << c.y;
    }
    // The corners of the window.
    EXPECT_EQ(map(-511, 383).x, 0);
    EXPECT_EQ(map(-511, 383).y, 0);
    EXPECT_EQ(map(511, -383).x, 639);
    EXPECT_EQ(map(511, -383).y, 479);
}

TEST_F(GraphicsScreenTest, MappingMovesTheCursorEvenOutside) {
    enterSystemMapping();
    map(600, 0);
    // (600 + 511) * 0.62524 = 694.6, rounded to 695, which is past the last column 639. The cursor
    // keeps that position unclipped, together with the logical values as they were given.
    EXPECT_EQ(screen.state.cursor.x, 695);
    EXPECT_EQ(screen.state.cursor.y, 240);
    EXPECT_EQ(screen.state.cursor.logicalX, 600);
    EXPECT_EQ(screen.state.cursor.logicalY, 0);
}

TEST_F(GraphicsScreenTest, OffsetBeyondThirtyTwoBitsIsOverflow) {
    enterSystemMapping();
    // The scaled offset is about 6.25e9, above the 32-bit limit of 2147483647.
    EXPECT_EQ(errorOf([&] { map(1e10f, 0); }), 6);
    EXPECT_EQ(errorOf([&] { map(0, -1e10f); }), 6);
    enterPicture();  // without a window the logical value itself is rounded
    EXPECT_EQ(errorOf([&] { map(3e9f, 0); }), 6);
    // Fits 32 bits but not 16: held far outside, no error.
    const PixelPoint p = map(1e9f, -1e9f);
    EXPECT_FALSE(isInsideViewport(screen.state, p.x, p.y));
}

// Offsets are rounded to nearest, ties to even, over the whole 32-bit range.
TEST(RoundToPixelOffset, NearestOverThirtyTwoBits) {
    // Halfway between 40000 and 40001, so the even one is taken; rounding halves up would give
    // 40001.
    EXPECT_EQ(roundToPixelOffset(40000.5L), 40000);
    EXPECT_EQ(roundToPixelOffset(-2147483648.5L), -2147483648);
    EXPECT_EQ(roundToPixelOffset(2147483647.49L), 2147483647);
    // The tie goes to the even 2147483648, one more than 32 bits hold, while 2147483647.49 above
    // still rounds down into range.
    EXPECT_EQ(errorOf([] { roundToPixelOffset(2147483647.5L); }), 6);
}

// Viewports with and without a logical window: where points land and whether they are inside.
TEST_F(GraphicsScreenTest, ViewportMappings) {
    struct Point {
        Single x, y;
        int16_t px, py;
        bool inside;
    };
    struct Window {
        Single x1, y1, x2, y2;
        int16_t yDown;
    };
    // The viewport is the same in each case: columns 100 to 199 and rows 50 to 149. Its centre is
    // (150, 100), where the cursor lands unless coordinates are screen-relative; then it goes to
    // the centre of the screen. Viewport-relative points are offset by (100, 50), so (99, 99) is
    // the last pixel inside and x = 100 is already out. The unit window stretches 0 to 1 over the
    // span of 99, and yDown decides whether y = 0 is row 149 or row 50.
    const struct Case {
        const char* name;
        int16_t screenRelative;
        std::optional<Window> window;
        int16_t cursorX, cursorY;  // where setting the viewport puts the graphics cursor
        std::vector<Point> points;
    } cases[] = {
        {"noWindow",
         0,
         std::nullopt,
         150,
         100,
         {{0, 0, 100, 50, true}, {99, 99, 199, 149, true}, {100, 0, 200, 50, false}}},
        {"unitWindowUp",
         0,
         Window{0, 0, 1, 1, 0},
         150,
         100,
         {{0, 0, 100, 149, true}, {1, 1, 199, 50, true}}},
        {"unitWindowDown",
         0,
         Window{0, 0, 1, 1, 1},
         150,
         100,
         {{0, 0, 100, 50, true}, {1, 1, 199, 149, true}}},
        // Screen-relative: clipped to the viewport, mapped over the whole screen.
        {"screenRelative",
         1,
         std::nullopt,
         320,
         240,
         {{120, 60, 120, 60, true}, {10, 10, 10, 10, false}}},
    };
    for (const Case& c : cases) {
        enterPicture();
        setViewport(screen, 100, 50, 199, 149, -1, -1, c.screenRelative);
        EXPECT_TRUE(screen.state.viewport.setByProgram) << c.name;
        EXPECT_EQ(screen.state.cursor.x, c.cursorX) << c.name;
        EXPECT_EQ(screen.state.cursor.y, c.cursorY) << c.name;
        // Set after the cursor checks, which concern the viewport call alone, and after the
        // viewport itself, which the scale is taken from.
        if (c.window)
            setWindow(screen, c.window->x1, c.window->y1, c.window->x2, c.window->y2,
                      c.window->yDown);
        for (const Point& q : c.points) {
            const PixelPoint p = map(q.x, q.y);
            EXPECT_EQ(p.x, q.px) << c.name << " " << q.x << "," << q.y;
            EXPECT_EQ(p.y, q.py) << c.name << " " << q.x << "," << q.y;
            EXPECT_EQ(isInsideViewport(screen.state, p.x, p.y), q.inside)
                << c.name << " " << q.x << "," << q.y;
        }
    }
}

TEST_F(GraphicsScreenTest, ReversedCornersGiveTheSameViewportAndWindow) {
    enterPicture();
    setViewport(screen, 639, 479, 0, 0, -1, -1, 0);
    EXPECT_EQ(screen.state.viewport.left, 0);
    EXPECT_EQ(screen.state.viewport.top, 0);
    EXPECT_EQ(screen.state.viewport.right, 639);
    EXPECT_EQ(screen.state.viewport.bottom, 479);
    EXPECT_EQ(screen.state.cursor.x, 320);
    EXPECT_EQ(screen.state.cursor.y, 240);
    setWindow(screen, 511, 383, -511, -383, 0);
    // A copy is needed: the next call sets the window anew, and a reference would end up comparing
    // the new window with itself.
    const LogicalWindow reversed = screen.state.window;
    enterSystemMapping();
    const LogicalWindow& w = screen.state.window;
    EXPECT_EQ(reversed.xMin, w.xMin);
    EXPECT_EQ(reversed.xMax, w.xMax);
    EXPECT_EQ(reversed.yMin, w.yMin);
    EXPECT_EQ(reversed.yMax, w.yMax);
    EXPECT_EQ(reversed.scaleX, w.scaleX);
    EXPECT_EQ(reversed.scaleY, w.scaleY);
}

TEST_F(GraphicsScreenTest, BadViewportsAndWindowsAreRefused) {
    enterPicture();
    const struct {
        int16_t left, top, right, bottom;
    } viewports[] = {{0, 10, 100, 10},  {5, 0, 5, 100},   {0, 0, 640, 479},
                     {-1, 0, 639, 479}, {0, 0, 639, 480}, {0, -5, 639, 479}};
    // The first two have no height or no width, and the others reach off the screen on one side.
    // Being inclusive, the largest right and bottom are 639 and 479.
    for (const auto& v : viewports)
        EXPECT_EQ(
            errorOf([&] { setViewport(screen, v.left, v.top, v.right, v.bottom, -1, -1, 0); }), 5)
            << v.left << "," << v.top << "," << v.right << "," << v.bottom;
    // A refused call must leave no trace, or a later clearScreen without an option would take the
    // viewport as set by the program.
    EXPECT_FALSE(screen.state.viewport.setByProgram);
    EXPECT_EQ(errorOf([&] { setWindow(screen, -511, 5, 511, 5, 0); }), 5);
    EXPECT_EQ(errorOf([&] { setWindow(screen, 3, -1, 3, 1, 0); }), 5);
    EXPECT_FALSE(screen.state.window.active);
    // A window so narrow that its scale leaves the Single range.
    EXPECT_EQ(errorOf([&] { setWindow(screen, 0, 0, 1e-38f, 1, 0); }), 6);
    // One so wide, over a viewport two pixels wide, that the scale's inverse does.
    setViewport(screen, 0, 0, 1, 1, -1, -1, 0);
    // The width is 6e38 over a span of 1, so the inverse of the scale is 6e38, above the Single
    // limit of about 3.4e38. Over the full span of 639 it would be about 9.4e35 and would fit.
    EXPECT_EQ(errorOf([&] { setWindow(screen, -3e38f, 0, 3e38f, 1, 0); }), 6);
}

TEST_F(GraphicsScreenTest, ViewportFillAndBorder) {
    enterPicture();
    setViewport(screen, 100, 50, 199, 149, 3, 300, 0);  // border 300: low byte 44, taken as 15
    const AttributeRaster& r = screen.raster;
    EXPECT_EQ(r.at(100, 50), 3);
    EXPECT_EQ(r.at(199, 149), 3);
    EXPECT_EQ(r.at(150, 100), 3);
    EXPECT_EQ(r.at(99, 49), 15);
    EXPECT_EQ(r.at(200, 150), 15);
    EXPECT_EQ(r.at(99, 100), 15);
    EXPECT_EQ(r.at(150, 150), 15);
    EXPECT_EQ(r.at(98, 49), 0);
    EXPECT_EQ(r.at(201, 100), 0);
    EXPECT_EQ(pixelsHolding(r, 3), 100u * 100u);
    // The border runs one pixel outside the viewport, as the edge of a 102 by 102 square: 4 * 102
    // less the 4 corners counted twice is 404.
    EXPECT_EQ(pixelsHolding(r, 15), 4u * 101u);
    // A border around the whole screen lies entirely off it.
    enterPicture();
    setViewport(screen, 0, 0, 639, 479, -1, 5, 0);
    EXPECT_EQ(pixelsHolding(screen.raster, 0), screen.raster.pixels.size());
}

TEST_F(GraphicsScreenTest, PlotAndReadThroughTheSystemMapping) {
    enterSystemMapping();
    clearScreen(screen, text, 0);
    for (Single x : {-511.0f, -100.0f, 0.0f, 511.0f})
        for (Single y : {-383.0f, 0.0f, 383.0f}) EXPECT_EQ(readPoint(screen, x, y), 0);
    plotPoint(screen, 0, 0, 12);
    EXPECT_EQ(screen.raster.at(319, 240), 12);
    EXPECT_EQ(readPoint(screen, 0, 0), 12);
    // y = -1 is 384 units below the top: 384 * 0.62533 = 240.1, also row 240.
    EXPECT_EQ(readPoint(screen, 0, -1), 12);  // same pixel row
    plotPoint(screen, 0, 0, 13);
    EXPECT_EQ(readPoint(screen, 0, 0), 13);
    EXPECT_EQ(pixelsHolding(screen.raster, 0), screen.raster.pixels.size() - 1);
}

TEST_F(GraphicsScreenTest, PlotOutsideDrawsNothingButMovesTheCursor) {
    enterSystemMapping();
    plotPoint(screen, 600, 0, 9);
    EXPECT_EQ(pixelsHolding(screen.raster, 0), screen.raster.pixels.size());
    EXPECT_EQ(screen.state.cursor.x, 695);
    EXPECT_EQ(screen.state.cursor.y, 240);
    // -1 means outside the viewport and cannot be mistaken for an attribute, which runs from 0 to
    // 15.
    EXPECT_EQ(readPoint(screen, 600, 0), -1);
}

// The low byte is taken first and capped afterwards: 268 leaves 12, and 256 leaves 0 and draws
// black, while -1 leaves 255 and is capped to 15.
TEST_F(GraphicsScreenTest, PlotAttributeIsItsLowByteCappedAtFifteen) {
    enterSystemMapping();
    const struct {
        int16_t given;
        ScreenAttribute drawn;
    } cases[] = {{16, 15}, {255, 15}, {-1, 15}, {256, 0}, {268, 12}, {9, 9}, {15, 15}, {0, 0}};
    for (const auto& c : cases) {
        // Attribute 7 is the result of none of the cases, so a plot that drew nothing would show,
        // even where 0 is expected.
        screen.raster.at(319, 240) = 7;
        plotPoint(screen, 0, 0, c.given);
        EXPECT_EQ(screen.raster.at(319, 240), c.drawn) << c.given;
        EXPECT_EQ(readPoint(screen, 0, 0), c.drawn) << c.given;
    }
}

TEST_F(GraphicsScreenTest, ReadPointLeavesTheCursorWherePlotPutIt) {
    enterSystemMapping();
    plotPoint(screen, 10, 20, 1);
    const GraphicsCursor before = screen.state.cursor;
    EXPECT_EQ(before.logicalX, 10);
    EXPECT_EQ(before.logicalY, 20);
    // One read inside the window and one outside it: neither may move the cursor, although both
    // must map their point to a pixel.
    EXPECT_EQ(readPoint(screen, 300, 300), 0);
    EXPECT_EQ(readPoint(screen, 900, 900), -1);
    EXPECT_EQ(screen.state.cursor.x, before.x);
    EXPECT_EQ(screen.state.cursor.y, before.y);
    EXPECT_EQ(screen.state.cursor.logicalX, before.logicalX);
    EXPECT_EQ(screen.state.cursor.logicalY, before.logicalY);
}

TEST_F(GraphicsScreenTest, ClearZeroBlanksEverythingAndCentresTheCursor) {
    enterSystemMapping();
    setViewport(screen, 100, 50, 199, 149, -1, -1, 0);
    std::fill(screen.raster.pixels.begin(), screen.raster.pixels.end(), ScreenAttribute{7});
    writeText(text, "xyz");
    text.keyLabelsOn = true;
    plotPoint(screen, 5, 5, 1);
    clearScreen(screen, text, 0);
    // Every pixel blank but the key labels' on the bottom text row (below).
    EXPECT_EQ(std::count(screen.raster.pixels.begin(), screen.raster.pixels.begin() + 464 * 640,
                         ScreenAttribute{0}),
              464 * 640);
    EXPECT_EQ(text.cursorRow, 1);
    EXPECT_EQ(text.cursorColumn, 1);
    EXPECT_EQ(text.at(1, 1).code, ' ');
    EXPECT_EQ(text.at(30, 1).code, '1');  // the key labels on the bottom text row
    // The centre of the viewport, not of the screen: clearing keeps the viewport.
    EXPECT_EQ(screen.state.cursor.x, 150);
    EXPECT_EQ(screen.state.cursor.y, 100);
}

TEST_F(GraphicsScreenTest, ClearZeroRecomputesTheCursorsLogicalPosition) {
    enterSystemMapping();
    // Moves the logical position well away from the centre, so that values left over from this
    // plot would fail the checks below.
    plotPoint(screen, 200, 100, 1);
    clearScreen(screen, text, 0);
    EXPECT_EQ(screen.state.cursor.x, 320);
    EXPECT_EQ(screen.state.cursor.y, 240);
    // Pixel (320, 240) is logical (-511 + 320 * 1022 / 639, 383 - 240 * 766 / 479).
    EXPECT_NEAR(screen.state.cursor.logicalX, 0.7997, 1e-3);
    EXPECT_NEAR(screen.state.cursor.logicalY, -0.7996, 1e-3);
}

// Options -1 and 1 act alike in picture mode. With a viewport set by the program, its 100 by 100
// pixels are cleared and the text cursor stays; without one, the whole picture is blanked and the
// text cursor goes home.
TEST_F(GraphicsScreenTest, ClearWithoutOptionFillsOnlyAProgramViewport) {
    for (int16_t option : {-1, 1}) {
        enterPicture();
        setViewport(screen, 100, 50, 199, 149, -1, -1, 0);
        std::fill(screen.raster.pixels.begin(), screen.raster.pixels.end(), ScreenAttribute{7});
        text.cursorRow = 5;
        clearScreen(screen, text, option);
        EXPECT_EQ(pixelsHolding(screen.raster, 0), 100u * 100u) << option;
        EXPECT_EQ(screen.raster.at(100, 50), 0);
        EXPECT_EQ(screen.raster.at(99, 50), 7);
        EXPECT_EQ(text.cursorRow, 5) << option;  // the text is not touched
        // Without a viewport set by the program, the whole screen is cleared.
        enterPicture();
        // The mode switch just before has dropped the program's viewport, which is what selects
        // the whole-screen case here.
        std::fill(screen.raster.pixels.begin(), screen.raster.pixels.end(), ScreenAttribute{7});
        text.cursorRow = 5;
        clearScreen(screen, text, option);
        EXPECT_EQ(pixelsHolding(screen.raster, 0), screen.raster.pixels.size()) << option;
        EXPECT_EQ(text.cursorRow, 1) << option;
    }
}

// The print area is text rows 1 to 29, 16 pixel rows each, so pixel rows 0 to 463 are blanked and
// the last 16 keep attribute 7. The viewport neither limits this nor is changed by it, and the
// graphics cursor stays where the plot left it.
TEST_F(GraphicsScreenTest, ClearTwoBlanksTheTextPrintAreaOnly) {
    enterPicture();
    setViewport(screen, 100, 50, 199, 149, -1, -1, 0);
    plotPoint(screen, 3, 4, 1);
    const GraphicsCursor cursor = screen.state.cursor;
    std::fill(screen.raster.pixels.begin(), screen.raster.pixels.end(), ScreenAttribute{7});
    text.cursorRow = 5;
    text.cursorColumn = 9;
    clearScreen(screen, text, 2);
    EXPECT_EQ(screen.raster.at(0, 0), 0);
    EXPECT_EQ(screen.raster.at(639, 463), 0);
    EXPECT_EQ(screen.raster.at(0, 464), 7);
    EXPECT_EQ(screen.raster.at(639, 479), 7);
    EXPECT_EQ(pixelsHolding(screen.raster, 7), 640u * 16u);
    EXPECT_EQ(text.cursorRow, 1);
    EXPECT_EQ(text.cursorColumn, 1);
    EXPECT_EQ(screen.state.cursor.x, cursor.x);
    EXPECT_EQ(screen.state.cursor.y, cursor.y);
    EXPECT_EQ(screen.state.viewport.left, 100);
}

TEST_F(GraphicsScreenTest, ClearOptionsOutsideTheTableAreRefused) {
    for (int16_t option : {3, -2, 100}) {
        EXPECT_EQ(errorOf([&] { clearScreen(screen, text, option); }), 5) << "text " << option;
        enterPicture();
        EXPECT_EQ(errorOf([&] { clearScreen(screen, text, option); }), 5) << "picture " << option;
        // Back to text mode, so that the next option is again tried there first.
        setScreenMode(screen, text, display, 0);
    }
    // In mode 0 the clear is the text screen's: option 1 does nothing.
    writeText(text, "stays");
    clearScreen(screen, text, 1);
    EXPECT_EQ(text.at(1, 1).code, 's');
    clearScreen(screen, text, -1);
    EXPECT_EQ(text.at(1, 1).code, ' ');
}

// With the key labels on, the switch to mode 12 and clearScreen (0) draw text row 30 into pixel
// rows 464 to 479: the digits of labels 1 to 10 in cells 1, 9, ..., 73 and 74 in attribute 15,
// everything else of the picture blank; with them off, nothing at all.
TEST_F(GraphicsScreenTest, KeyLabelsAreDrawnOnThePicture) {
    // The text columns (1-based) holding a label's digit, and which digit.
    std::map<int, char> digits;
    // Labels are 8 columns apart: label 1 is in column 1, label 2 in 9 and label 9 in 65. Label 10
    // needs two digits, so its columns are set separately.
    for (int k = 1; k <= 9; ++k) digits[1 + 8 * (k - 1)] = static_cast<char>('0' + k);
    digits[73] = '1';
    digits[74] = '0';
    for (bool labelsOn : {false, true}) {
        for (bool byClear : {false, true}) {
            text.keyLabelsOn = labelsOn;
            enterPicture();
            if (byClear) {
                std::fill(screen.raster.pixels.begin(), screen.raster.pixels.end(),
                          ScreenAttribute{7});
                clearScreen(screen, text, 0);
            }
            const std::string how =
                std::string(labelsOn ? "on" : "off") + (byClear ? ", clear" : ", mode switch");
            size_t lit = 0;
            for (int y = 0; y < 480; ++y) {
                for (int x = 0; x < 640; ++x) {
                    // Cells are 8 pixels wide and columns count from 1: x = 576 gives column 73,
                    // the first digit of label 10.
                    const int column = x / 8 + 1;
                    ScreenAttribute expected = 0;
                    if (labelsOn && y >= 464 && digits.count(column)) {
                        const auto* glyph = pictureGlyph(static_cast<uint8_t>(digits[column]));
                        ASSERT_NE(glyph, nullptr);
                        // One byte for each of the glyph's 16 pixel rows, with the highest bit as
                        // the leftmost pixel: x % 8 = 0 tests 0x80 and 7 tests 0x01.
                        if ((*glyph)[static_cast<size_t>(y - 464)] & (0x80 >> (x % 8)))
                            expected = 15;
                    }
                    // Counts the pixels expected to be lit, so that the check after the loops
                    // fails if the labels-on case turns out to expect a blank picture.
                    lit += expected != 0;
                    // ASSERT ends the test at the first wrong pixel; EXPECT could report up to
                    // 307200 of them.
                    ASSERT_EQ(screen.raster.at(x, y), expected) << how << " at " << x << "," << y;
                }
            }
            EXPECT_EQ(lit > 0, labelsOn) << how;
        }
    }
    // Every digit has a glyph that is not blank; other characters have none.
    for (char d = '0'; d <= '9'; ++d) {
        const auto* glyph = pictureGlyph(static_cast<uint8_t>(d));
        ASSERT_NE(glyph, nullptr) << d;
        EXPECT_TRUE(std::any_of(glyph->begin(), glyph->end(), [](uint8_t b) { return b != 0; }));
    }
    EXPECT_EQ(pictureGlyph('A'), nullptr);
    EXPECT_EQ(pictureGlyph(' '), nullptr);
}

}  // namespace
}  // namespace tolvenik
