// How faithfully the half-cell blocks show a picture: the blocks' bytes are run through libvterm,
// each half cell's shown colour read back, and set against the picture box-filtered over the
// same half cells (the mean of the pixels' colours). The figure is Pearson's correlation over
// every red, green and blue value; 1 is a perfect match.
#pragma once

#include <cmath>
#include <vector>

#include "terminal/picture_encoder.h"
#include "tests/terminal/encoder_test_support.h"

namespace tolvenik::testing {

// The 16 colours a terminal shows for the ANSI numbers, the PC console's own.
inline const int (&ansiRgb(int index))[3] {
    static constexpr int table[16][3] = {
        {0, 0, 0},     {170, 0, 0},    {0, 170, 0},    {170, 85, 0},
        {0, 0, 170},   {170, 0, 170},  {0, 170, 170},  {170, 170, 170},
        {85, 85, 85},  {255, 85, 85},  {85, 255, 85},  {255, 255, 85},
        {85, 85, 255}, {255, 85, 255}, {85, 255, 255}, {255, 255, 255},
    };
    return table[index & 15];
}

inline double blockCorrelation(const AttributeRaster& raster, const Palette& palette,
                               const TerminalArea& area, BlockColours colours) {
    auto encoder = makeBlockEncoder(area, colours);
    EmulatedScreen screen(area.top + area.rows, area.left + area.columns);
    screen.feed(encoder->frame(raster, palette));
    const BlockGrid grid = blockGrid(area);
    std::vector<double> shown, filtered;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const VTermScreenCell cell = screen.cell(area.top + y / 2, area.left + x);
            const VTermColor& c = y % 2 == 0 ? cell.fg : cell.bg;
            int rgb[3] = {};
            if (VTERM_COLOR_IS_RGB(&c)) {
                rgb[0] = c.rgb.red;
                rgb[1] = c.rgb.green;
                rgb[2] = c.rgb.blue;
            } else {
                for (int k = 0; k < 3; ++k) rgb[k] = ansiRgb(c.indexed.idx)[k];
            }
            const int x0 = x * pictureWidth / grid.width, x1 = (x + 1) * pictureWidth / grid.width;
            const int y0 = y * pictureHeight / grid.height,
                      y1 = (y + 1) * pictureHeight / grid.height;
            double sum[3] = {};
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px)
                    for (int k = 0; k < 3; ++k) sum[k] += eightBit(palette, raster.at(px, py), k);
            const double n = static_cast<double>((x1 - x0) * (y1 - y0));
            for (int k = 0; k < 3; ++k) {
                shown.push_back(rgb[k]);
                filtered.push_back(sum[k] / n);
            }
        }
    }
    const double count = static_cast<double>(shown.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        ma += shown[i];
        mb += filtered[i];
    }
    ma /= count;
    mb /= count;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        sab += (shown[i] - ma) * (filtered[i] - mb);
        saa += (shown[i] - ma) * (shown[i] - ma);
        sbb += (filtered[i] - mb) * (filtered[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

}  // namespace tolvenik::testing
