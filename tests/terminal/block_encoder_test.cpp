// The half-cell block encoder, its bytes run through libvterm.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "terminal/picture_encoder.h"
#include "tests/terminal/encoder_test_support.h"

namespace tolvenik {
namespace {

using testing::pcPalette;

// An 8 x 3 cell area is 8 x 6 half cells: each half cell is an 80 x 80 square of the picture.
constexpr TerminalArea smallArea{2, 3, 8, 3, 0, 0};

struct HalfCellCase {
    const char* what;
    int x;  // half cell
    int y;
    std::vector<std::pair<int, ScreenAttribute>> pixels;  // how many pixels of each attribute
    ScreenAttribute shown;
};

const std::vector<HalfCellCase>& halfCellCases() {
    static const std::vector<HalfCellCase> cases = {
        {"a single red pixel", 0, 0, {{1, 12}}, 12},
        {"all black", 0, 1, {}, 0},
        {"purple, blue and red tie", 1, 0, {{3, 12}, {3, 9}, {3, 13}}, 13},
        {"blue and red tie", 2, 0, {{2, 12}, {2, 9}}, 9},
        {"the most frequent wins", 3, 0, {{4, 13}, {4, 9}, {5, 12}}, 12},
        {"a single green pixel", 4, 1, {{1, 10}}, 10},
        {"a white pixel", 5, 2, {{1, 15}}, 15},
    };
    return cases;
}

AttributeRaster craftedRaster() {
    AttributeRaster raster;
    for (const HalfCellCase& c : halfCellCases()) {
        int n = 0;
        for (const auto& [count, attribute] : c.pixels) {
            for (int k = 0; k < count; ++k, ++n) {
                // Spread over the square, none on another's pixel.
                raster.at(c.x * 80 + (n * 7) % 80, c.y * 80 + (n * 13) % 80) = attribute;
            }
        }
    }
    return raster;
}

ScreenAttribute expectedHalfCell(int x, int y) {
    for (const HalfCellCase& c : halfCellCases())
        if (c.x == x && c.y == y) return c.shown;
    return 0;
}

// The ANSI colour for each PC attribute of the palette: its counterpart in ANSI order (red and
// blue swap places), the bright ones 8 higher.
int ansiOf(ScreenAttribute a) {
    static constexpr int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    return ansi[a];
}

void expectColour(const VTermColor& colour, ScreenAttribute a, BlockColours mode,
                  const std::string& where) {
    const Palette palette = pcPalette();
    if (mode == BlockColours::ansi16) {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&colour)) << where;
        EXPECT_EQ(colour.indexed.idx, ansiOf(a)) << where;
    } else {
        ASSERT_TRUE(VTERM_COLOR_IS_RGB(&colour)) << where;
        EXPECT_EQ(colour.rgb.red, testing::eightBit(palette, a, 0)) << where;
        EXPECT_EQ(colour.rgb.green, testing::eightBit(palette, a, 1)) << where;
        EXPECT_EQ(colour.rgb.blue, testing::eightBit(palette, a, 2)) << where;
    }
}

void expectCells(const testing::EmulatedScreen& screen, const AttributeRaster& raster,
                 BlockColours mode, ScreenAttribute (*expected)(const AttributeRaster&, int, int)) {
    for (int row = 0; row < smallArea.rows; ++row) {
        for (int column = 0; column < smallArea.columns; ++column) {
            const std::string where = "cell " + std::to_string(row) + "," + std::to_string(column);
            const VTermScreenCell cell = screen.cell(smallArea.top + row, smallArea.left + column);
            EXPECT_EQ(cell.chars[0], 0x2580u) << where;
            expectColour(cell.fg, expected(raster, column, row * 2), mode, where + " top");
            expectColour(cell.bg, expected(raster, column, row * 2 + 1), mode, where + " bottom");
        }
    }
}

class BlockEncoderTest : public ::testing::TestWithParam<BlockColours> {};

TEST_P(BlockEncoderTest, EachHalfCellShowsItsSquaresMeshColour) {
    auto encoder = makeBlockEncoder(smallArea, GetParam());
    testing::EmulatedScreen screen(6, 20);
    const AttributeRaster raster = craftedRaster();
    const std::string bytes = encoder->frame(raster, pcPalette());
    screen.feed(bytes);
    expectCells(screen, raster, GetParam(),
                [](const AttributeRaster&, int x, int y) { return expectedHalfCell(x, y); });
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
    raster.at(6 * 80 + 3, 5 * 80 + 3) = 13;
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
    raster.at(1 * 80, 3 * 80) = 9;
    raster.at(2 * 80, 2 * 80) = 12;
    bytes = encoder->frame(raster, pcPalette());
    moves = testing::cursorMoves(bytes);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], std::make_pair(2 + 1, 3 + 1));
    glyphs = 0;
    for (size_t at = 0; (at = bytes.find("\xe2\x96\x80", at)) != std::string::npos; at += 3)
        ++glyphs;
    EXPECT_EQ(glyphs, 2u);
    screen.feed(bytes);
    expectCells(screen, raster, GetParam(), [](const AttributeRaster&, int x, int y) {
        if (x == 6 && y == 5) return ScreenAttribute{13};
        if (x == 1 && y == 3) return ScreenAttribute{9};
        if (x == 2 && y == 2) return ScreenAttribute{12};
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
