// What the picture encoders share: cursor placement and the reduction of a rectangle of the
// picture to one attribute that keeps the mesh lines visible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/raster.h"

namespace tolvenik {

// Where cell (row, column) of a grid `columns` wide stands in a row-major vector.
inline size_t gridIndex(int row, int columns, int column) {
    return static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
}

// The palette's 16 colours as 8-bit red, green and blue.
using RgbPalette = std::array<std::array<uint8_t, 3>, 16>;
RgbPalette rgbOf(const Palette& palette);

// The whole factor, from 1 up to `asked`, by which the 640 x 480 picture fits in width x height
// pixels; 1 when even that does not fit.
int enlargement(int asked, int width, int height);

// CUP: the cursor to a 1-based row and column.
void appendCursorTo(std::string& out, int row, int column);

// The attribute that stands for the pixels x0 <= x < x1, y0 <= y < y1 when they are shown as
// one: the most frequent attribute other than 0 (the background), ties broken purple (13), then
// blue (9), then red (12), then the lowest attribute; 0 only when every pixel is 0.
ScreenAttribute meshAttribute(const AttributeRaster& raster, int x0, int y0, int x1, int y1);

// The same rule for counts already made: counts[a] pixels of attribute a.
ScreenAttribute meshAttributeOfCounts(const int (&counts)[16]);

}  // namespace tolvenik
