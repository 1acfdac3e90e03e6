/*
 * Works out the geometry, colours and escape sequences that picture encoders need, keeping no
 * state between calls. The append functions add to the caller's string, so call order is output
 * order. For a block of pixels, meshAttribute tallies attributes and meshAttributeOfCounts picks
 * the winner, consulting tieRank only on equal counts.
 */
#include "terminal/encoder_support.h"

#include <algorithm>

namespace tolvenik {

int enlargement(int asked, int width, int height) {
    int factor = std::max(asked, 1);
    // Both dimensions must fit: asked 3 in 1300 x 1000 drops to 2 (1280 x 960).
    while (factor > 1 && (pictureWidth * factor > width || pictureHeight * factor > height))
        --factor;
    return factor;
}

void appendCursorTo(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
}

CellSize cellSizeOf(const TerminalArea& area) {
    constexpr CellSize assumed{8, 16};
    // Each dimension falls back separately: 10 x 0 gives 10 x 16.
    return {area.cellWidth > 0 ? area.cellWidth : assumed.width,
            area.cellHeight > 0 ? area.cellHeight : assumed.height};
}

void appendFrameEnd(std::string& out, const TerminalArea& area) {
    out += seq::sgrReset;
    appendCursorTo(out, area.top, area.left);
}

namespace {

// Lower ranks win ties: the anaglyph's purple, blue and red first.
int tieRank(int attribute) {
    switch (attribute) {
        case 13:
            return 0;
        case 9:
            return 1;
        case 12:
            return 2;
        default:
            return 3 + attribute;
    }
}

}  // namespace

ScreenAttribute meshAttributeOfCounts(const int (&counts)[16]) {
    int best = 0;
    for (int a = 1; a < 16; ++a) {
        if (counts[a] == 0) continue;
        // While best is 0 any present attribute wins, so 1 pixel of 7 beats 500 of background.
        if (best == 0 || counts[a] > counts[best] ||
            (counts[a] == counts[best] && tieRank(a) < tieRank(best))) {
            best = a;
        }
    }
    return static_cast<ScreenAttribute>(best);
}

RgbPalette rgbOf(const Palette& palette) {
    RgbPalette rgb{};
    for (size_t a = 0; a < rgb.size(); ++a) {
        const PaletteColour c = palette.entries[a];
        rgb[a] = {toEightBit(redOf(c)), toEightBit(greenOf(c)), toEightBit(blueOf(c))};
    }
    return rgb;
}

ScreenAttribute meshAttribute(const AttributeRaster& raster, int x0, int y0, int x1, int y1) {
    int counts[16] = {};
    for (int y = y0; y < y1; ++y) {
        const ScreenAttribute* row = raster.row(y);
        // The mask keeps the index within the 16 counters.
        for (int x = x0; x < x1; ++x) ++counts[row[x] & 0x0F];
    }
    return meshAttributeOfCounts(counts);
}

}  // namespace tolvenik
