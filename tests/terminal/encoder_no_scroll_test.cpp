// Every encoder, fed a picture that fills its area as it grows, through libvterm: the screen
// never scrolls, nothing lands outside the area, and the cursor ends at the area's corner.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "terminal/picture_encoder.h"
#include "tests/terminal/encoder_test_support.h"

namespace tolvenik {
namespace {

// The last 23 rows of a 24 x 80 screen, from column 20 to the right edge: the picture's
// bottom-right cell is the screen's.
constexpr TerminalArea area{2, 20, 61, 23, 8, 16};

struct EncoderCase {
    const char* name;
    std::function<std::unique_ptr<PictureEncoder>()> make;
};

class EncoderNoScrollTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderNoScrollTest, AGrowingPictureNeverScrollsTheScreen) {
    testing::EmulatedScreen screen(24, 80);
    screen.feed("\x1b[1;1Hmarker\x1b[24;1Hleft");
    auto encoder = GetParam().make();
    AttributeRaster raster;
    // The picture grows band by band, every pixel coloured in the end.
    for (int step = 1; step <= 8; ++step) {
        for (int y = (step - 1) * 60; y < step * 60; ++y)
            for (int x = 0; x < pictureWidth; ++x)
                raster.at(x, y) = static_cast<ScreenAttribute>(9 + (x + y) % 5);
        const std::string bytes = encoder->frame(raster, testing::pcPalette());
        ASSERT_FALSE(bytes.empty()) << "step " << step;
        screen.feedWithoutApc(bytes);
        ASSERT_EQ(screen.scrolledLines(), 0) << "step " << step;
        ASSERT_EQ(screen.rowText(1).substr(0, 6), "marker") << "step " << step;
        ASSERT_EQ(screen.rowText(24).substr(0, 4), "left") << "step " << step;
        ASSERT_EQ(screen.cursor(), std::make_pair(area.top, area.left)) << "step " << step;
        for (const auto& [row, column] : testing::cursorMoves(bytes)) {
            EXPECT_GE(row, area.top);
            EXPECT_LT(row, area.top + area.rows);
            EXPECT_GE(column, area.left);
            EXPECT_LT(column, area.left + area.columns);
        }
    }
    // Left of the area, nothing written but the markers.
    for (int row = 2; row < 24; ++row)
        EXPECT_EQ(screen.rowText(row).substr(0, 19), std::string(19, ' '));
}

// The sixel image, which libvterm does not draw, ends a cell row above the area's bottom: a
// taller one would make the terminal scroll when its sixel scrolling is on.
TEST(SixelEncoder, TheImageEndsAboveTheAreasLastRow) {
    auto encoder = makeSixelEncoder(area);
    AttributeRaster raster;
    raster.pixels.fill(9);
    const std::string bytes = encoder->frame(raster, testing::pcPalette());
    const size_t attributes = bytes.find('"');
    ASSERT_NE(attributes, std::string::npos);
    int pan, pad, width, height;
    ASSERT_EQ(std::sscanf(bytes.c_str() + attributes, "\"%d;%d;%d;%d", &pan, &pad, &width, &height),
              4);
    const int top = testing::cursorMoves(bytes).front().first;
    const int lastRow = top + (height - 1) / area.cellHeight;
    EXPECT_LE(lastRow, area.top + area.rows - 2);
    EXPECT_LE(width, area.columns * area.cellWidth);
}

// The kitty placement does not move the cursor (C=1) and covers only rows of the area.
TEST(KittyEncoder, ThePlacementStaysInsideTheArea) {
    auto encoder = makeKittyEncoder(area, 9);
    const std::string bytes = encoder->frame(AttributeRaster{}, testing::pcPalette());
    const size_t keys = bytes.find("\x1b_G");
    ASSERT_NE(keys, std::string::npos);
    const std::string control = bytes.substr(keys, bytes.find(';', keys) - keys);
    const size_t c = control.find(",c=");
    const size_t r = control.find(",r=");
    ASSERT_NE(c, std::string::npos);
    ASSERT_NE(r, std::string::npos);
    EXPECT_LE(std::stoi(control.substr(c + 3)), area.columns);
    EXPECT_LE(std::stoi(control.substr(r + 3)), area.rows);
    EXPECT_NE(control.find(",C=1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncoderNoScrollTest,
    ::testing::Values(
        EncoderCase{"kitty", [] { return makeKittyEncoder(area, 3); }},
        EncoderCase{"sixel", [] { return makeSixelEncoder(area); }},
        EncoderCase{"blocks16", [] { return makeBlockEncoder(area, BlockColours::ansi16); }},
        EncoderCase{"blocks256", [] { return makeBlockEncoder(area, BlockColours::ansi256); }},
        EncoderCase{"blocks24", [] { return makeBlockEncoder(area, BlockColours::direct24); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvenik
