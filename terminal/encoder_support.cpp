/*
 * Stateless helpers that append escape sequences to the caller's string or reduce cell geometry
 * and pixels to plain numbers.
 */
#include "terminal/encoder_support.h"

#include <algorithm>

namespace tolvenik {

int enlargement(int asked, int width, int height) {
    int factor = std::max(asked, 1);
    // Asked 3 in 1300 x 1000: 1920 is too wide, 1280 x 960 fits, giving 2.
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
    // Each side falls back alone: 0 x 20 gives 8 x 20.
    return {area.cellWidth > 0 ? area.cellWidth : assumed.width,
            area.cellHeight > 0 ? area.cellHeight : assumed.height};
}

void appendFrameEnd(std::string& out, const TerminalArea& area) {
    out += seq::sgrReset;
    appendCursorTo(out, area.top, area.left);
}

MeanColour meanColour(const AttributeRaster& raster, const RgbPalette& rgb, int x0, int y0, int x1,
                      int y1, int* strongest) {
    int counts[16] = {};
    for (int y = y0; y < y1; ++y) {
        const ScreenAttribute* row = raster.row(y);
        for (int x = x0; x < x1; ++x) ++counts[row[x] & 0x0F];
    }
    // The rectangle must hold at least one pixel, since `n` divides below.
    const int n = (x1 - x0) * (y1 - y0);
    int sum[3] = {};
    for (size_t a = 0; a < 16; ++a) {
        if (counts[a] == 0) continue;
        for (size_t k = 0; k < 3; ++k) sum[k] += counts[a] * rgb[a][k];
        // Never lowered, so one variable can gather the maximum over many calls.
        if (strongest)
            *strongest = std::max({*strongest, int{rgb[a][0]}, int{rgb[a][1]}, int{rgb[a][2]}});
    }
    // Adding `n / 2` rounds to nearest: 170 in one of 4 black pixels gives 172 / 4 = 43.
    return {(sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n};
}

}  // namespace tolvenik
