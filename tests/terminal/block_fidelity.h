// How faithfully text cells show a picture: the bytes are run through libvterm, each half cell's
// shown colour read back (the mix of the cell's foreground and background by the share of the
// half the glyph covers, so that any block symbol can be measured), and set against the picture
// box-filtered over the same half cells (the mean of the pixels' colours). The figure is
// Pearson's correlation over every red, green and blue value; 1 is a perfect match.
#pragma once

#include <array>
#include <cmath>
#include <string_view>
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

// A rectangle of a cell in fractions of its width and height, from its top left.
struct GlyphPart {
    double x0, y0, x1, y1;
};

// The parts of a cell a block glyph paints in the foreground colour: space, the half and
// eighth blocks (U+2580-2595), the quadrants (U+2596-259F) and the sextants (U+1FB00-1FB3B);
// false for any other glyph.
inline bool glyphParts(char32_t glyph, std::vector<GlyphPart>& parts) {
    parts.clear();
    const auto cells = [&](int mask, int columns, int rows) {
        for (int bit = 0; bit < columns * rows; ++bit) {
            if ((mask >> bit & 1) == 0) continue;
            const double x = bit % columns, y = bit / columns;
            parts.push_back({x / columns, y / rows, (x + 1) / columns, (y + 1) / rows});
        }
    };
    if (glyph == 0 || glyph == U' ') return true;
    if (glyph == 0x2580)
        parts.push_back({0, 0, 1, 0.5});
    else if (glyph >= 0x2581 && glyph <= 0x2588)  // lower one eighth .. full block
        parts.push_back({0, 1 - (glyph - 0x2580) / 8.0, 1, 1});
    else if (glyph >= 0x2589 && glyph <= 0x258F)  // left seven eighths .. one eighth
        parts.push_back({0, 0, (0x2590 - glyph) / 8.0, 1});
    else if (glyph == 0x2590)
        parts.push_back({0.5, 0, 1, 1});
    else if (glyph == 0x2594)
        parts.push_back({0, 0, 1, 0.125});
    else if (glyph == 0x2595)
        parts.push_back({0.875, 0, 1, 1});
    else if (glyph >= 0x2596 && glyph <= 0x259F) {
        // Bits: upper left, upper right, lower left, lower right.
        static constexpr int quadrants[10] = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14};
        cells(quadrants[glyph - 0x2596], 2, 2);
    } else if (glyph >= 0x1FB00 && glyph <= 0x1FB3B) {
        // Bits from the top left, row by row; the sextants count the masks 1 to 62 without the
        // left and the right half (21, 42), which are U+258C and U+2590.
        int mask = static_cast<int>(glyph - 0x1FB00) + 1;
        if (mask >= 21) ++mask;
        if (mask >= 42) ++mask;
        cells(mask, 2, 3);
    } else {
        return false;
    }
    return true;
}

inline std::array<double, 3> shownColour(const VTermColor& c, bool background) {
    if (VTERM_COLOR_IS_DEFAULT_BG(&c) || (background && VTERM_COLOR_IS_DEFAULT_FG(&c)))
        return {0, 0, 0};
    if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return {170, 170, 170};
    if (VTERM_COLOR_IS_RGB(&c)) return {double(c.rgb.red), double(c.rgb.green), double(c.rgb.blue)};
    const int index = c.indexed.idx;
    if (index >= 232) {  // the grey ramp: 8, 18, ..., 238
        const double grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
    }
    if (index >= 16) {  // the 6 x 6 x 6 cube
        static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
        const int n = index - 16;
        return {double(levels[n / 36]), double(levels[n / 6 % 6]), double(levels[n % 6])};
    }
    const int* rgb = ansiRgb(index);
    return {double(rgb[0]), double(rgb[1]), double(rgb[2])};
}

// The r, g, b of every half cell of `grid` as the screen shows it from (top, left), row by row;
// `unknownGlyphs` counts the cells whose glyph glyphParts() does not know (taken as blank).
inline std::vector<double> shownHalfCells(const EmulatedScreen& screen, int top, int left,
                                          const BlockGrid& grid, int* unknownGlyphs = nullptr) {
    std::vector<double> shown;
    std::vector<GlyphPart> parts;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const VTermScreenCell cell = screen.cell(top + y / 2, left + x);
            if (!glyphParts(cell.chars[0], parts) && unknownGlyphs) ++*unknownGlyphs;
            const double y0 = (y % 2) * 0.5, y1 = y0 + 0.5;
            double covered = 0;
            for (const GlyphPart& p : parts)
                covered += (p.x1 - p.x0) * std::max(0.0, std::min(y1, p.y1) - std::max(y0, p.y0));
            covered /= 0.5;
            std::array<double, 3> fg = shownColour(cell.fg, false);
            std::array<double, 3> bg = shownColour(cell.bg, true);
            if (cell.attrs.reverse) std::swap(fg, bg);
            for (int k = 0; k < 3; ++k) shown.push_back(covered * fg[k] + (1 - covered) * bg[k]);
        }
    }
    return shown;
}

// The r, g, b of every half cell of `grid` as the mean of the picture's pixels under it.
inline std::vector<double> filteredHalfCells(const AttributeRaster& raster, const Palette& palette,
                                             const BlockGrid& grid) {
    std::vector<double> filtered;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const int x0 = x * pictureWidth / grid.width, x1 = (x + 1) * pictureWidth / grid.width;
            const int y0 = y * pictureHeight / grid.height,
                      y1 = (y + 1) * pictureHeight / grid.height;
            double sum[3] = {};
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px)
                    for (int k = 0; k < 3; ++k) sum[k] += eightBit(palette, raster.at(px, py), k);
            const double n = static_cast<double>((x1 - x0) * (y1 - y0));
            for (int k = 0; k < 3; ++k) filtered.push_back(sum[k] / n);
        }
    }
    return filtered;
}

inline double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const double count = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= count;
    mb /= count;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// The fidelity of cells some program wrote: `bytes` put on a screen at (top, left).
struct Fidelity {
    double correlation = 0;
    double brightness = 0;  // the mean shown value over the mean filtered one
    int unknownGlyphs = 0;
};
inline Fidelity cellFidelity(std::string_view bytes, int top, int left, const BlockGrid& grid,
                             const AttributeRaster& raster, const Palette& palette) {
    EmulatedScreen screen(top + (grid.height + 1) / 2 + 1, left + grid.width);
    screen.feed(bytes);
    Fidelity f;
    const std::vector<double> shown = shownHalfCells(screen, top, left, grid, &f.unknownGlyphs);
    const std::vector<double> filtered = filteredHalfCells(raster, palette, grid);
    f.correlation = pearson(shown, filtered);
    double s = 0, t = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        s += shown[i];
        t += filtered[i];
    }
    f.brightness = t > 0 ? s / t : 0;
    return f;
}

// The fidelity of our block encoder's first frame on `area`.
inline Fidelity blockFidelity(const AttributeRaster& raster, const Palette& palette,
                              const TerminalArea& area, BlockColours colours) {
    auto encoder = makeBlockEncoder(area, colours);
    return cellFidelity(encoder->frame(raster, palette), area.top, area.left, blockGrid(area),
                        raster, palette);
}

inline double blockCorrelation(const AttributeRaster& raster, const Palette& palette,
                               const TerminalArea& area, BlockColours colours) {
    return blockFidelity(raster, palette, area, colours).correlation;
}

}  // namespace tolvenik::testing
