// The sixel encoder, read back by a sixel decoder of the test's own.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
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

// A decoded sixel image: colours in percent, -1 where no pixel was drawn.
struct SixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 3>> pixels;
    std::array<int, 3> at(int x, int y) const { return pixels[y * width + x]; }
};

int readNumber(const std::string& s, size_t& i) {
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
    return n;
}

// The first sixel image (DCS ... q ... ST) in the bytes.
SixelImage decodeSixel(const std::string& bytes) {
    SixelImage image;
    const size_t start = bytes.find("\x1bP");
    if (start == std::string::npos) return image;
    const size_t q = bytes.find('q', start);
    const size_t end = bytes.find("\x1b\\", q);
    const std::string body = bytes.substr(q + 1, end - q - 1);
    std::array<std::array<int, 3>, 256> colours{};
    std::vector<std::array<int, 3>> drawn;
    int width = 0;
    int height = 0;
    auto put = [&](int x, int y, const std::array<int, 3>& c) {
        if (x >= width || y >= height) {
            const int w = std::max(width, x + 1);
            const int h = std::max(height, y + 1);
            std::vector<std::array<int, 3>> grown(w * h, {-1, -1, -1});
            for (int yy = 0; yy < height; ++yy)
                for (int xx = 0; xx < width; ++xx) grown[yy * w + xx] = drawn[yy * width + xx];
            drawn = std::move(grown);
            width = w;
            height = h;
        }
        drawn[y * width + x] = c;
    };
    int rasterWidth = 0;
    int rasterHeight = 0;
    int colour = 0;
    int x = 0;
    int band = 0;
    size_t i = 0;
    while (i < body.size()) {
        const char ch = body[i];
        if (ch == '"') {
            ++i;
            int values[4] = {};
            for (int k = 0; k < 4; ++k) {
                values[k] = readNumber(body, i);
                if (i < body.size() && body[i] == ';') ++i;
            }
            rasterWidth = values[2];
            rasterHeight = values[3];
            if (width == 0 && rasterWidth > 0 && rasterHeight > 0) {
                // Room for the whole image at once: growing it pixel by pixel is slow.
                width = rasterWidth;
                height = (rasterHeight + 5) / 6 * 6;
                drawn.assign(static_cast<size_t>(width) * height, {-1, -1, -1});
            }
        } else if (ch == '#') {
            ++i;
            colour = readNumber(body, i);
            if (i < body.size() && body[i] == ';') {
                ++i;
                const int system = readNumber(body, i);
                EXPECT_EQ(system, 2) << "colours in RGB percent";
                std::array<int, 3> c{};
                for (int k = 0; k < 3; ++k) {
                    ++i;  // ';'
                    c[k] = readNumber(body, i);
                }
                colours[colour] = c;
            }
        } else if (ch == '!') {
            ++i;
            const int count = readNumber(body, i);
            const int bits = body[i++] - 0x3F;
            for (int n = 0; n < count; ++n, ++x)
                for (int b = 0; b < 6; ++b)
                    if (bits & (1 << b)) put(x, band * 6 + b, colours[colour]);
        } else if (ch == '$') {
            x = 0;
            ++i;
        } else if (ch == '-') {
            x = 0;
            ++band;
            ++i;
        } else if (ch >= 0x3F && ch <= 0x7E) {
            const int bits = ch - 0x3F;
            for (int b = 0; b < 6; ++b)
                if (bits & (1 << b)) put(x, band * 6 + b, colours[colour]);
            ++x;
            ++i;
        } else {
            ++i;
        }
    }
    // The raster attributes give the size; pixels past them are not shown.
    image.width = rasterWidth > 0 ? rasterWidth : width;
    image.height = rasterHeight > 0 ? rasterHeight : height;
    image.pixels.assign(image.width * image.height, {-1, -1, -1});
    for (int yy = 0; yy < std::min(height, image.height); ++yy)
        for (int xx = 0; xx < std::min(width, image.width); ++xx)
            image.pixels[yy * image.width + xx] = drawn[yy * width + xx];
    return image;
}

// Whether a decoded percent colour is attribute a's colour, within the percent rounding.
bool sameColour(const std::array<int, 3>& percent, const Palette& palette, int a) {
    for (int k = 0; k < 3; ++k) {
        const double expected = testing::eightBit(palette, a, k) * 100.0 / 255.0;
        if (std::abs(percent[k] - expected) > 1.0) return false;
    }
    return true;
}

// Decoded rows [0, rows) show the picture's rows [firstRow, firstRow + rows) as they are.
void expectRows(const SixelImage& image, const AttributeRaster& raster, const Palette& palette,
                int firstRow, int rows) {
    ASSERT_EQ(image.width, pictureWidth);
    ASSERT_EQ(image.height, rows);
    int wrong = 0;
    for (int y = 0; y < rows && wrong < 5; ++y) {
        for (int x = 0; x < pictureWidth && wrong < 5; ++x) {
            if (!sameColour(image.at(x, y), palette, raster.at(x, firstRow + y))) {
                ADD_FAILURE() << "pixel (" << x << ", " << firstRow + y << ")";
                ++wrong;
            }
        }
    }
}

AttributeRaster noisyRaster(unsigned seed) {
    AttributeRaster raster;
    std::mt19937 random(seed);
    for (auto& p : raster.pixels) p = static_cast<ScreenAttribute>(random() % 16);
    return raster;
}

TEST(SixelEncoder, FullFrameThenTheBandFromTheCellRowWhereTheChangeStarts) {
    const TerminalArea area{3, 5, 90, 40, 8, 16};  // 720 x 624 pixels above the last row
    auto encoder = makeSixelEncoder(area);
    const Palette palette = pcPalette();
    AttributeRaster raster = noisyRaster(3);

    const std::string first = encoder->frame(raster, palette);
    expectRows(decodeSixel(first), raster, palette, 0, pictureHeight);
    auto moves = testing::cursorMoves(first);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves.front(), std::make_pair(3, 5));
    EXPECT_EQ(moves.back(), std::make_pair(3, 5));

    EXPECT_EQ(encoder->frame(raster, palette), "") << "nothing changed";

    // Rows 100 to 130 changed: the band starts at cell row 6 (pixel row 96).
    raster.at(7, 100) = static_cast<ScreenAttribute>((raster.at(7, 100) + 1) % 16);
    raster.at(600, 130) = static_cast<ScreenAttribute>((raster.at(600, 130) + 1) % 16);
    const std::string band = encoder->frame(raster, palette);
    moves = testing::cursorMoves(band);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves.front(), std::make_pair(3 + 6, 5));
    EXPECT_EQ(moves.back(), std::make_pair(3, 5));
    const SixelImage decoded = decodeSixel(band);
    EXPECT_GE(decoded.height, 131 - 96);
    EXPECT_LT(decoded.height, 480 - 96) << "only the band";
    expectRows(decoded, raster, palette, 96, decoded.height);

    // A change in the last row: a band that ends with the picture.
    raster.at(0, 479) = static_cast<ScreenAttribute>((raster.at(0, 479) + 1) % 16);
    const std::string last = encoder->frame(raster, palette);
    EXPECT_EQ(testing::cursorMoves(last).front(), std::make_pair(3 + 29, 5));
    expectRows(decodeSixel(last), raster, palette, 464, 16);
}

// A band ends where a cell row ends, so that no terminal paints the rest of a cell row the image
// only entered; and where a sixel row ends, or with the picture.
TEST(SixelEncoder, EveryBandEndsOnACellRowBoundaryOrWithThePicture) {
    struct Case {
        int cellHeight;
        int changedRow;
    };
    const Case cases[] = {{22, 380}, {22, 0}, {22, 470}, {13, 200}, {20, 301}, {16, 100}};
    const Palette palette = pcPalette();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "cell height " << c.cellHeight << ", row " << c.changedRow);
        auto encoder = makeSixelEncoder(TerminalArea{1, 1, 100, 60, 10, c.cellHeight});
        AttributeRaster raster = noisyRaster(5);
        encoder->frame(raster, palette);
        raster.at(9, c.changedRow) =
            static_cast<ScreenAttribute>((raster.at(9, c.changedRow) + 1) % 16);
        const std::string band = encoder->frame(raster, palette);
        const int cellRow = c.changedRow / c.cellHeight;
        EXPECT_EQ(testing::cursorMoves(band).front(), std::make_pair(1 + cellRow, 1));
        const SixelImage image = decodeSixel(band);
        const int top = cellRow * c.cellHeight;
        const int bottom = top + image.height;
        EXPECT_GT(bottom, c.changedRow);
        EXPECT_TRUE(bottom == pictureHeight ||
                    (bottom % c.cellHeight == 0 && image.height % 6 == 0))
            << "the band ends at picture row " << bottom;
        expectRows(image, raster, palette, top, image.height);
    }
}

TEST(SixelEncoder, WithoutTheCellHeightEveryChangeSendsTheWholePictureFromTheTop) {
    auto encoder = makeSixelEncoder(TerminalArea{2, 1, 100, 40, 0, 0});
    const Palette palette = pcPalette();
    AttributeRaster raster = noisyRaster(4);
    encoder->frame(raster, palette);
    EXPECT_EQ(encoder->frame(raster, palette), "");
    raster.at(300, 300) = static_cast<ScreenAttribute>((raster.at(300, 300) + 1) % 16);
    const std::string again = encoder->frame(raster, palette);
    EXPECT_EQ(testing::cursorMoves(again).front(), std::make_pair(2, 1));
    expectRows(decodeSixel(again), raster, palette, 0, pictureHeight);
}

// The colour registers the bytes define (# n ; 2 ; r ; g ; b).
std::set<int> registersDefined(const std::string& bytes) {
    std::set<int> registers;
    for (size_t at = 0; (at = bytes.find('#', at)) != std::string::npos;) {
        size_t i = at + 1;
        const int n = readNumber(bytes, i);
        if (bytes.compare(i, 3, ";2;") == 0) registers.insert(n);
        at = i;
    }
    return registers;
}

// A percent colour within the rounding of an 8-bit one.
bool nearPercent(const std::array<int, 3>& percent, const std::array<int, 3>& eightBit) {
    for (size_t k = 0; k < 3; ++k)
        if (std::abs(percent[k] - eightBit[k] * 100.0 / 255.0) > 1.0) return false;
    return true;
}

TEST(SixelEncoder, ASmallAreaHalvesThePictureEachPixelTheMixOfItsSquare) {
    // 320 x 256 pixels, one row kept free: 320 x 240, the picture halved.
    const TerminalArea area{1, 1, 40, 16, 8, 16};
    auto encoder = makeSixelEncoder(area);
    const Palette palette = pcPalette();
    AttributeRaster raster;
    for (int y = 0; y < pictureHeight; ++y) raster.at(101, y) = 12;  // a one-pixel red line
    // 2 x 2 squares whose means fall on a register's mix or between them.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) raster.at(200 + x, 200 + y) = 13;      // all purple
    raster.at(300, 300) = 12;                                              // one red of four
    raster.at(300, 301) = 9;                                               // one blue
    for (int k = 0; k < 3; ++k) raster.at(400 + k % 2, 400 + k / 2) = 12;  // three red of four
    const std::string bytes = encoder->frame(raster, palette);
    EXPECT_LE(registersDefined(bytes).size(), 16u);
    const SixelImage image = decodeSixel(bytes);
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    // Red (255, 85, 85) over black, half: the mean rounded (128, 43, 43), a register.
    for (int y = 0; y < 240; ++y) {
        ASSERT_TRUE(nearPercent(image.at(50, y), {128, 43, 43})) << y;
        ASSERT_TRUE(sameColour(image.at(51, y), palette, 0)) << y;
    }
    EXPECT_TRUE(sameColour(image.at(100, 100), palette, 13));
    // A quarter red, a quarter blue: (85, 43, 85); the registers hold red and blue together only
    // as purple: a quarter purple (64, 21, 64) is nearer than a quarter purple with a quarter
    // blue (85, 43, 128) or red (128, 43, 85).
    EXPECT_TRUE(nearPercent(image.at(150, 150), {64, 21, 64}));
    // Three quarters red: (191, 64, 64), nearer to half red (128, 43, 43) than to red.
    EXPECT_TRUE(nearPercent(image.at(200, 200), {128, 43, 43}));
    EXPECT_TRUE(sameColour(image.at(10, 10), palette, 0));
}

// Reduced to fit, the sixel picture keeps the mesh as the blocks do: each pixel's colour, read
// back, correlates with the picture box-filtered over the pixels it covers, on the sparse and
// the dense mesh, at sizes from nearly 1:1 to a third; never more than 16 registers.
TEST(SixelEncoder, AReducedPictureKeepsTheMesh) {
    const struct {
        Single dx;
        TerminalArea area;
        double floor;
    } cases[] = {
        // Each pixel the mesh attribute of its pixels reached 0.91, 0.87, 0.77, 0.999, 0.995.
        {5, {1, 1, 80, 24, 8, 16}, 0.99},  // 490 x 368
        {5, {1, 1, 50, 24, 8, 16}, 0.99},  // 400 x 300
        {5, {1, 1, 30, 12, 8, 16}, 0.93},  // 234 x 176
        {Single(0.5), {1, 1, 80, 24, 8, 16}, 0.9995},
        {Single(0.5), {1, 1, 30, 12, 8, 16}, 0.999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "DX " << c.dx << ", " << c.area.columns << " x " << c.area.rows);
        ProgramState state = testing::programStateFor(25, 30, c.dx, c.dx);
        auto screen = std::make_unique<GraphicsScreen>();
        TextScreen text;
        testing::RecordingDisplay display;
        prepareAndDraw(state, *screen, text, display);
        const std::string bytes = makeSixelEncoder(c.area)->frame(screen->raster, screen->palette);
        EXPECT_LE(registersDefined(bytes).size(), 16u);
        const SixelImage image = decodeSixel(bytes);
        ASSERT_GT(image.width, 0);
        ASSERT_LT(image.width, pictureWidth);
        std::vector<double> shown, filtered;
        for (int y = 0; y < image.height; ++y) {
            const int y0 = y * pictureHeight / image.height;
            const int y1 = std::max((y + 1) * pictureHeight / image.height, y0 + 1);
            for (int x = 0; x < image.width; ++x) {
                const int x0 = x * pictureWidth / image.width;
                const int x1 = std::max((x + 1) * pictureWidth / image.width, x0 + 1);
                double sum[3] = {};
                for (int py = y0; py < y1; ++py)
                    for (int px = x0; px < x1; ++px)
                        for (int k = 0; k < 3; ++k)
                            sum[k] +=
                                testing::eightBit(screen->palette, screen->raster.at(px, py), k);
                for (size_t k = 0; k < 3; ++k) {
                    shown.push_back(image.at(x, y)[k]);
                    filtered.push_back(sum[k] / ((x1 - x0) * (y1 - y0)));
                }
            }
        }
        EXPECT_GE(testing::pearson(shown, filtered), c.floor);
    }
}

// Asked for a scale, the picture is enlarged by the largest whole factor up to it that the area
// holds above its last row, each pixel a square; one that does not fit 1:1 is reduced to the
// largest 4:3 size that fits, not only by halves, thin lines kept.
TEST(SixelEncoder, EnlargedByTheScaleThatFitsOrReducedToTheLargestSize) {
    const Palette palette = pcPalette();
    // Scattered dots of every colour: noise would make the images slow to decode.
    AttributeRaster raster;
    std::mt19937 random(8);
    for (int i = 0; i < 4000; ++i)
        raster.at(static_cast<int>(random() % 640), static_cast<int>(random() % 480)) =
            static_cast<ScreenAttribute>(1 + i % 15);
    const struct {
        TerminalArea area;
        int factor;
    } enlarged[] = {
        {{1, 1, 200, 62, 8, 16, 2}, 2},  // 1600 x 976 above the last row holds 1280 x 960
        {{1, 1, 200, 62, 8, 16, 3}, 2},
        {{1, 1, 200, 62, 0, 0, 2}, 1},  // the cell size not told
    };
    for (const auto& c : enlarged) {
        SCOPED_TRACE(::testing::Message()
                     << "scale " << c.area.scale << ", cells " << c.area.cellWidth);
        const SixelImage image = decodeSixel(makeSixelEncoder(c.area)->frame(raster, palette));
        ASSERT_EQ(image.width, 640 * c.factor);
        ASSERT_EQ(image.height, 480 * c.factor);
        int wrong = 0;
        for (int y = 0; y < image.height && wrong < 3; ++y)
            for (int x = 0; x < image.width && wrong < 3; ++x)
                if (!sameColour(image.at(x, y), palette, raster.at(x / c.factor, y / c.factor))) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                    ++wrong;
                }
    }
    // 400 x 368 above the last row: 400 x 300, each pixel 1.6 of the picture's across.
    AttributeRaster line;
    for (int y = 0; y < pictureHeight; ++y) line.at(101, y) = 12;
    const SixelImage reduced =
        decodeSixel(makeSixelEncoder(TerminalArea{1, 1, 50, 24, 8, 16})->frame(line, palette));
    ASSERT_EQ(reduced.width, 400);
    ASSERT_EQ(reduced.height, 300);
    // Column 63 covers the picture's columns 100 and 101 (and rows 1 or 2 of them): half red,
    // (128, 43, 43) rounded, a register.
    for (int y = 0; y < 300; ++y) {
        ASSERT_TRUE(nearPercent(reduced.at(63, y), {128, 43, 43})) << y;
        ASSERT_TRUE(sameColour(reduced.at(64, y), palette, 0)) << y;
    }
}

}  // namespace
}  // namespace tolvenik
