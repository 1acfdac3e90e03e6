// The half-cell block encoder, its bytes run through libvterm.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "terminal/picture_encoder.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/terminal/block_fidelity.h"
#include "tests/terminal/encoder_test_support.h"

namespace tolvenik {
namespace {

using testing::pcPalette;
using testing::programStateFor;

// An 8 x 3 cell area is 8 x 6 half cells: each half cell is an 80 x 80 square of the picture.
constexpr TerminalArea smallArea{2, 3, 8, 3, 0, 0};

// What a half cell shows: its 8-bit mean colour, and the nearest ANSI colour to that.
struct Shown {
    int r, g, b;
    int ansi;
};

struct HalfCellCase {
    const char* what;
    int x;  // half cell
    int y;
    std::vector<std::pair<int, ScreenAttribute>> pixels;  // how many pixels of each attribute
    Shown shown;
};

// The PC palette in 8 bits: 21 -> 85, 42 -> 170, 63 -> 255. The means are rounded halves up.
const std::vector<HalfCellCase>& halfCellCases() {
    static const std::vector<HalfCellCase> cases = {
        {"all red", 0, 0, {{6400, 12}}, {255, 85, 85, 9}},
        {"all black", 0, 1, {}, {0, 0, 0, 0}},
        // (127.5, 42.5, 127.5): magenta (170, 0, 170) is nearer than dark grey (85, 85, 85).
        {"half purple", 1, 0, {{3200, 13}}, {128, 43, 128, 5}},
        // ((85 + 255) / 4, 42.5, (255 + 85) / 4) = (85, 42.5, 85): dark grey.
        {"a quarter blue, a quarter red", 2, 0, {{1600, 9}, {1600, 12}}, {85, 43, 85, 8}},
        {"one white dot is too few to show", 3, 0, {{1, 15}}, {0, 0, 0, 0}},
        // 25.5: dim grey, nearest to black.
        {"a tenth white", 4, 1, {{640, 15}}, {26, 26, 26, 0}},
        {"all green", 5, 2, {{6400, 10}}, {85, 255, 85, 10}},
    };
    return cases;
}

// n pixels of `attribute` over half cell (x, y), row by row from its top left.
void fillHalfCell(AttributeRaster& raster, int x, int y, int n, ScreenAttribute attribute,
                  int from = 0) {
    for (int k = from; k < from + n; ++k) raster.at(x * 80 + k % 80, y * 80 + k / 80) = attribute;
}

AttributeRaster craftedRaster() {
    AttributeRaster raster;
    for (const HalfCellCase& c : halfCellCases()) {
        int n = 0;
        for (const auto& [count, attribute] : c.pixels) {
            fillHalfCell(raster, c.x, c.y, count, attribute, n);
            n += count;
        }
    }
    return raster;
}

Shown expectedHalfCell(int x, int y) {
    for (const HalfCellCase& c : halfCellCases())
        if (c.x == x && c.y == y) return c.shown;
    return {0, 0, 0, 0};
}

void expectColour(const VTermColor& colour, const Shown& want, BlockColours mode,
                  const std::string& where) {
    if (mode == BlockColours::ansi16) {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&colour)) << where;
        EXPECT_EQ(colour.indexed.idx, want.ansi) << where;
    } else {
        ASSERT_TRUE(VTERM_COLOR_IS_RGB(&colour)) << where;
        EXPECT_EQ(colour.rgb.red, want.r) << where;
        EXPECT_EQ(colour.rgb.green, want.g) << where;
        EXPECT_EQ(colour.rgb.blue, want.b) << where;
    }
}

void expectCells(const testing::EmulatedScreen& screen, BlockColours mode,
                 Shown (*expected)(int, int)) {
    for (int row = 0; row < smallArea.rows; ++row) {
        for (int column = 0; column < smallArea.columns; ++column) {
            const std::string where = "cell " + std::to_string(row) + "," + std::to_string(column);
            const VTermScreenCell cell = screen.cell(smallArea.top + row, smallArea.left + column);
            EXPECT_EQ(cell.chars[0], 0x2580u) << where;
            expectColour(cell.fg, expected(column, row * 2), mode, where + " top");
            expectColour(cell.bg, expected(column, row * 2 + 1), mode, where + " bottom");
        }
    }
}

class BlockEncoderTest : public ::testing::TestWithParam<BlockColours> {};

TEST_P(BlockEncoderTest, EachHalfCellShowsTheMeanColourOfItsSquare) {
    auto encoder = makeBlockEncoder(smallArea, GetParam());
    testing::EmulatedScreen screen(6, 20);
    const AttributeRaster raster = craftedRaster();
    const std::string bytes = encoder->frame(raster, pcPalette());
    screen.feed(bytes);
    expectCells(screen, GetParam(), expectedHalfCell);
    EXPECT_EQ(screen.cursor(), std::make_pair(smallArea.top, smallArea.left));
    EXPECT_TRUE(bytes.ends_with("\x1b[0m\x1b[2;3H"));
    EXPECT_EQ(encoder->frame(raster, pcPalette()), "") << "nothing changed";
    EXPECT_EQ(encoder->erase(), "");
}

TEST_P(BlockEncoderTest, OnlyChangedCellsAreSentEachRunAfterOneCursorMove) {
    auto encoder = makeBlockEncoder(smallArea, GetParam());
    testing::EmulatedScreen screen(6, 20);
    AttributeRaster raster = craftedRaster();
    screen.feed(encoder->frame(raster, pcPalette()));

    // Half cell (6, 5): the bottom of cell row 2, column 6.
    fillHalfCell(raster, 6, 5, 6400, 13);
    std::string bytes = encoder->frame(raster, pcPalette());
    auto moves = testing::cursorMoves(bytes);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], std::make_pair(2 + 2, 3 + 6));
    size_t glyphs = 0;
    for (size_t at = 0; (at = bytes.find("\xe2\x96\x80", at)) != std::string::npos; at += 3)
        ++glyphs;
    EXPECT_EQ(glyphs, 1u);
    screen.feed(bytes);

    // Half cells (1, 3) and (2, 2): cells 1 and 2 of row 1, one run.
    fillHalfCell(raster, 1, 3, 6400, 9);
    fillHalfCell(raster, 2, 2, 6400, 12);
    bytes = encoder->frame(raster, pcPalette());
    moves = testing::cursorMoves(bytes);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], std::make_pair(2 + 1, 3 + 1));
    glyphs = 0;
    for (size_t at = 0; (at = bytes.find("\xe2\x96\x80", at)) != std::string::npos; at += 3)
        ++glyphs;
    EXPECT_EQ(glyphs, 2u);
    screen.feed(bytes);
    expectCells(screen, GetParam(), [](int x, int y) {
        if (x == 6 && y == 5) return Shown{255, 85, 255, 13};
        if (x == 1 && y == 3) return Shown{85, 85, 255, 12};
        if (x == 2 && y == 2) return Shown{255, 85, 85, 9};
        return expectedHalfCell(x, y);
    });

    // A new area sends every cell again.
    encoder->invalidate(smallArea);
    bytes = encoder->frame(raster, pcPalette());
    glyphs = 0;
    for (size_t at = 0; (at = bytes.find("\xe2\x96\x80", at)) != std::string::npos; at += 3)
        ++glyphs;
    EXPECT_EQ(glyphs, static_cast<size_t>(smallArea.columns * smallArea.rows));
}

INSTANTIATE_TEST_SUITE_P(BothColourModes, BlockEncoderTest,
                         ::testing::Values(BlockColours::ansi16, BlockColours::direct24));

// The grid keeps the picture's 4:3 on the cells the terminal told, within 3 %, and fills the
// area's width or its height; the frame draws exactly that grid.
TEST(BlockEncoder, TheGridKeepsTheAspectOnTheCellsTold) {
    const struct {
        int cellWidth, cellHeight;
    } cells[] = {{6, 13}, {9, 20}, {10, 22}, {8, 16}, {0, 0}};
    for (const auto& c : cells) {
        for (const auto& [columns, rows] : {std::pair{100, 30}, std::pair{200, 60}, {80, 24}}) {
            SCOPED_TRACE(::testing::Message() << c.cellWidth << " x " << c.cellHeight << " cells, "
                                              << columns << " x " << rows);
            const TerminalArea area{1, 1, columns, rows, c.cellWidth, c.cellHeight};
            const BlockGrid grid = blockGrid(area);
            ASSERT_LE(grid.width, columns);
            ASSERT_LE(grid.height, rows * 2);
            EXPECT_TRUE(grid.width == columns || grid.height == rows * 2);
            // Unknown cells are taken as twice as tall as wide.
            const double w = c.cellWidth > 0 ? c.cellWidth : 1,
                         h = c.cellHeight > 0 ? c.cellHeight : 2;
            const double aspect = (grid.width * w) / (grid.height * h / 2);
            EXPECT_NEAR(aspect, 4.0 / 3.0, 0.03 * 4.0 / 3.0);
            // The frame covers grid.width cells across and (grid.height + 1) / 2 down.
            auto encoder = makeBlockEncoder(area, BlockColours::direct24);
            testing::EmulatedScreen screen(rows + 1, columns);
            screen.feed(encoder->frame(AttributeRaster{}, pcPalette()));
            int drawnRows = 0, drawnColumns = 0;
            for (int row = 1; row <= rows; ++row) drawnRows += screen.glyph(row, 1) == 0x2580u;
            for (int column = 1; column <= columns; ++column)
                drawnColumns += screen.glyph(1, column) == 0x2580u;
            EXPECT_EQ(drawnRows, (grid.height + 1) / 2);
            EXPECT_EQ(drawnColumns, grid.width);
        }
    }
}

// The blocks keep the mesh: set against the box-filtered picture, the shown half cells correlate
// closely on the sparse and on the dense mesh in 24-bit colour, and in the 16 colours at least
// as closely as chafa's own 16-colour half blocks of the same cells (0.866 and 0.964; the figures
// themselves are in bench/picture_encoder_bench.cpp); in 256 colours at least as closely as in 16.
TEST(BlockEncoder, TheBlocksKeepTheMeshOfSparseAndDensePictures) {
    const struct {
        Single dx, dy;
        BlockColours colours;
        double floor;
    } cases[] = {
        {5, 5, BlockColours::direct24, 0.999},
        {Single(0.5), Single(0.5), BlockColours::direct24, 0.999},
        // Few dots make a dim mean, which the nearest of the 16 would take to black (0.69).
        {5, 5, BlockColours::ansi16, 0.87},
        {Single(0.5), Single(0.5), BlockColours::ansi16, 0.964},
        {5, 5, BlockColours::ansi256, 0.87},
        {Single(0.5), Single(0.5), BlockColours::ansi256, 0.964},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.dx << "," << c.dy << " in " << static_cast<int>(c.colours));
        ProgramState state = programStateFor(25, 30, c.dx, c.dy);
        auto screen = std::make_unique<GraphicsScreen>();
        TextScreen text;
        testing::RecordingDisplay display;
        prepareAndDraw(state, *screen, text, display);
        const TerminalArea area{1, 1, 100, 30, 9, 20};
        const double correlation =
            testing::blockCorrelation(screen->raster, screen->palette, area, c.colours);
        EXPECT_GE(correlation, c.floor);
        // More colours keep at least as much as the 16.
        if (c.colours == BlockColours::ansi256) {
            EXPECT_GE(correlation, testing::blockCorrelation(screen->raster, screen->palette, area,
                                                             BlockColours::ansi16));
        }
    }
}

// In the 16 colours a faint picture is stretched before the nearest colour is taken: the lit
// half cell at the 90th percentile of their brightest components reaches the brightest
// component of the colours drawn (in whole quarters, at least 1); half cells of 8 x 8 pixels
// (80 x 30 cells of 8 x 16). A picture of one colour is not stretched (the next test).
TEST(BlockEncoder, TheSixteenColoursStretchAFaintPicture) {
    const struct Case {
        const char* what;
        int redPixels;  // of each lit half cell's 64, the rest black
        int ansi;       // what a lit half cell shows
    } cases[] = {
        // 16 of 64: (64, 21, 21), stretched by 255 / 64 -> 3.75: (240, 79, 79), bright red;
        // unstretched it would be black.
        {"a quarter red", 16, 9},
        // 8 of 64: (32, 11, 11) by 7.75: (248, 85, 85), bright red.
        {"an eighth red", 8, 9},
        // All red: no stretch, bright red as it is.
        {"all red", 64, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lit half cells: every other one of the top row's 80; each with its red pixels
        // along its top rows.
        AttributeRaster raster;
        for (int x = 0; x < 80; x += 2)
            for (int k = 0; k < c.redPixels; ++k) raster.at(x * 8 + k % 8, k / 8) = 12;
        const TerminalArea area{1, 1, 80, 30, 8, 16};
        ASSERT_EQ(blockGrid(area).width, 80);
        ASSERT_EQ(blockGrid(area).height, 60);
        auto encoder = makeBlockEncoder(area, BlockColours::ansi16);
        testing::EmulatedScreen screen(31, 80);
        screen.feed(encoder->frame(raster, pcPalette()));
        for (int column = 1; column <= 80; ++column) {
            const VTermScreenCell cell = screen.cell(1, column);
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
            EXPECT_EQ(cell.fg.indexed.idx, column % 2 == 1 ? c.ansi : 0) << column;
            EXPECT_EQ(cell.bg.indexed.idx, 0) << column;
        }
    }
}

// Where the terminal has 256 colours, the stretched means take the nearest of its 6 x 6 x 6
// colour cube (levels 0, 95, 135, 175, 215, 255; per component, as the cube is a product), and
// a lit half cell at least the first level of its strongest component: no dot of a sparse mesh
// goes black. Half cells of 8 x 8 pixels, as above.
TEST(BlockEncoder, TheTwoHundredFiftySixColoursKeepEveryLitHalfCell) {
    const struct Case {
        const char* what;
        int litCells;     // the first this many of the top row's 80 are lit
        int fullCells;    // of those, the first this many are all of `attribute`
        int faintPixels;  // of each other lit half cell's 64
        ScreenAttribute attribute;
        int full;   // what a full half cell shows
        int faint;  // what a faint one shows
    } cases[] = {
        // 16 of 64 bright red (255, 85, 85): (64, 21, 21), stretched by 255 * 4 / 64 = 15
        // quarters: (240, 78, 78), levels 5, 1, 1: 16 + 36 * 5 + 6 + 1.
        {"a quarter red", 40, 0, 16, 12, 0, 203},
        // 8 of 64: (32, 11, 11) by 31 quarters: (248, 85, 85): the same.
        {"an eighth red", 40, 0, 8, 12, 0, 203},
        // 36 all red, 4 with 8 of 64: the 90th percentile is all red, so no stretch; the faint
        // ones (32, 11, 11) are nearest to black, and take red's first level: 16 + 36.
        {"a few faint among full red", 40, 36, 8, 12, 203, 52},
        // Bright blue (85, 85, 255): levels 1, 1, 5; a faint one (11, 11, 32): 16 + 1.
        {"a few faint among full blue", 40, 36, 8, 9, 16 + 36 + 6 + 5, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttributeRaster raster;
        for (int x = 0; x < c.litCells; ++x) {
            const int pixels = x < c.fullCells ? 64 : c.faintPixels;
            for (int k = 0; k < pixels; ++k) raster.at(x * 8 + k % 8, k / 8) = c.attribute;
        }
        const TerminalArea area{1, 1, 80, 30, 8, 16};
        auto encoder = makeBlockEncoder(area, BlockColours::ansi256);
        testing::EmulatedScreen screen(31, 80);
        screen.feed(encoder->frame(raster, pcPalette()));
        for (int column = 1; column <= 80; ++column) {
            const VTermScreenCell cell = screen.cell(1, column);
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
            const int x = column - 1;
            const int want = x >= c.litCells ? 16 : x < c.fullCells ? c.full : c.faint;
            EXPECT_EQ(cell.fg.indexed.idx, want) << column;
        }
    }
}

TEST(BlockEncoder, TheNearestAnsiColourOfAnyPaletteColour) {
    // Colours not on the PC palette go to the least squared RGB distance.
    struct Case {
        PaletteColour colour;  // blue << 16 | green << 8 | red, 6-bit
        int ansi;
    };
    const Case cases[] = {
        {0x0A0A3F, 9},   // (255, 40, 40): bright red (255, 85, 85), not red (170, 0, 0)
        {30, 1},         // (121, 0, 0): red, not black
        {0x0A0A0A, 0},   // (40, 40, 40): black, not dark grey (85, 85, 85)
        {0x0B0B0B, 8},   // (45, 45, 45): dark grey
        {0x3F1900, 12},  // (0, 101, 255): bright blue (85, 85, 255), not cyan (0, 170, 170)
    };
    for (const Case& c : cases) {
        auto encoder = makeBlockEncoder(TerminalArea{1, 1, 4, 3, 0, 0}, BlockColours::ansi16);
        Palette palette;
        palette.entries.fill(c.colour);
        testing::EmulatedScreen screen(4, 4);
        screen.feed(encoder->frame(AttributeRaster{}, palette));
        const VTermScreenCell cell = screen.cell(1, 1);
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
        EXPECT_EQ(cell.fg.indexed.idx, c.ansi) << std::hex << c.colour;
    }
}

}  // namespace
}  // namespace tolvenik
