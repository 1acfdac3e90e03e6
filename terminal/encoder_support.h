// What the picture encoders share: the sequences they send, the cell size they assume, the scan
// for the rows that changed, the end of every frame, and the mean colour of a rectangle of the
// picture, which keeps a mesh visible where it is shown smaller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/raster.h"
#include "terminal/picture_encoder.h"

namespace tolvenik {

// The sequences the encoders send (besides CUP below and each protocol's own payload).
namespace seq {
inline constexpr std::string_view apcGraphics = "\x1b_G";  // APC G: a kitty graphics command
inline constexpr std::string_view st = "\x1b\\";           // ST: ends an APC or DCS string
inline constexpr std::string_view sgrReset = "\x1b[0m";    // SGR 0: default colours
inline constexpr std::string_view upperHalfBlock = "\xe2\x96\x80";  // U+2580 in UTF-8
}  // namespace seq

// The pixel size of a cell: as the terminal told it, else 8 x 16, the common default.
struct CellSize {
    int width;
    int height;
};
CellSize cellSizeOf(const TerminalArea& area);

// The band of rows first..last (inclusive) outside which every row of 0..height-1 is the same
// as in the last frame (`rowSame(y)`); false when no row changed.
template <class RowSame>
bool changedRows(int height, RowSame rowSame, int& first, int& last) {
    first = 0;
    while (first < height && rowSame(first)) ++first;
    if (first == height) return false;
    last = height - 1;
    while (rowSame(last)) --last;
    return true;
}

// The end of every frame: the attributes reset and the cursor back at the area's top-left.
void appendFrameEnd(std::string& out, const TerminalArea& area);

// Where cell (row, column) of a grid `columns` wide stands in a row-major vector.
inline size_t gridIndex(int row, int columns, int column) {
    return static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
}

// The whole factor, from 1 up to `asked`, by which the 640 x 480 picture fits in width x height
// pixels; 1 when even that does not fit.
int enlargement(int asked, int width, int height);

// CUP: the cursor to a 1-based row and column.
void appendCursorTo(std::string& out, int row, int column);

// The mean colour of the pixels x0 <= x < x1, y0 <= y < y1 through `rgb`, each component rounded;
// `strongest`, where given, is raised to the brightest component of the colours among them.
using MeanColour = std::array<int, 3>;  // 8-bit red, green, blue
MeanColour meanColour(const AttributeRaster& raster, const RgbPalette& rgb, int x0, int y0, int x1,
                      int y1, int* strongest = nullptr);

}  // namespace tolvenik
