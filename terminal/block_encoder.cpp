// The picture as text: each cell two stacked half cells, U+2580 UPPER HALF BLOCK with the top
// half's colour as foreground and the bottom half's as background. Written by hand: it is a grid
// of cells with two colours each, which no terminal library offers. Only the cells whose colours
// changed are sent, each run of adjacent changed cells after one CUP.
#include <algorithm>
#include <vector>

#include "terminal/encoder_support.h"
#include "terminal/picture_encoder.h"

namespace tolvenik {
namespace {

// The 16 ANSI colours as the PC console shows them, in ANSI order (black, red, green, yellow,
// blue, magenta, cyan, white, then the bright ones): each PC attribute colour has its match.
constexpr uint8_t ansiColours[16][3] = {
    {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

// The ANSI colour nearest to an 8-bit RGB colour: the least squared distance in RGB, ties to the
// lower number.
int nearestAnsi(int r, int g, int b) {
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const int dr = r - ansiColours[i][0];
        const int dg = g - ansiColours[i][1];
        const int db = b - ansiColours[i][2];
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// A colour as the encoder sends it: 0xRRGGBB for direct colour, an ANSI number for 16 colours.
using CellColour = uint32_t;
struct Cell {
    CellColour top = 0;
    CellColour bottom = 0;
    bool operator==(const Cell&) const = default;
};

class BlockEncoder final : public PictureEncoder {
  public:
    BlockEncoder(const TerminalArea& area, BlockColours colours) : colours_(colours) {
        invalidate(area);
    }

    std::string frame(const AttributeRaster& raster, const Palette& palette) override {
        if (width_ <= 0 || height_ <= 0) return {};
        CellColour byAttribute[16];
        for (size_t a = 0; a < 16; ++a) byAttribute[a] = colourOf(palette.entries[a]);
        const int columns = width_;
        const int rows = (height_ + 1) / 2;
        std::vector<Cell> cells(gridIndex(rows, columns, 0));
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                Cell& cell = cells[gridIndex(row, columns, column)];
                cell.top = byAttribute[halfCell(raster, column, row * 2)];
                cell.bottom = byAttribute[halfCell(raster, column, row * 2 + 1)];
            }
        }
        std::string out;
        bool penKnown = false;
        Cell pen;
        for (int row = 0; row < rows; ++row) {
            int column = 0;
            while (column < columns) {
                const size_t at = gridIndex(row, columns, column);
                if (!last_.empty() && cells[at] == last_[at]) {
                    ++column;
                    continue;
                }
                appendCursorTo(out, area_.top + row, area_.left + column);
                for (; column < columns; ++column) {
                    const size_t i = gridIndex(row, columns, column);
                    if (!last_.empty() && cells[i] == last_[i]) break;
                    appendPen(out, cells[i], penKnown ? &pen : nullptr);
                    pen = cells[i];
                    penKnown = true;
                    out += seq::upperHalfBlock;
                }
            }
        }
        last_ = std::move(cells);
        if (out.empty()) return out;
        appendFrameEnd(out, area_);
        return out;
    }

    std::string erase() override { return {}; }

    void invalidate(const TerminalArea& area) override {
        area_ = area;
        last_.clear();
        // Half cells taken as square: the largest rectangle of them with the picture's aspect.
        const int columns = std::max(area.columns, 0);
        const int halves = std::max(area.rows, 0) * 2;
        if (columns * pictureHeight <= halves * pictureWidth) {
            width_ = columns;
            height_ = columns * pictureHeight / pictureWidth;
        } else {
            height_ = halves;
            width_ = halves * pictureWidth / pictureHeight;
        }
    }

  private:
    CellColour colourOf(PaletteColour c) const {
        const int r = toEightBit(redOf(c));
        const int g = toEightBit(greenOf(c));
        const int b = toEightBit(blueOf(c));
        if (colours_ == BlockColours::ansi16) return static_cast<CellColour>(nearestAnsi(r, g, b));
        return static_cast<CellColour>(r << 16 | g << 8 | b);
    }

    // The attribute of half cell (x, y) of the width_ x height_ grid; below the picture (the
    // bottom half of the last row when height_ is odd) the background.
    ScreenAttribute halfCell(const AttributeRaster& raster, int x, int y) const {
        if (y >= height_) return 0;
        const int x0 = x * pictureWidth / width_;
        const int x1 = std::max((x + 1) * pictureWidth / width_, x0 + 1);
        const int y0 = y * pictureHeight / height_;
        const int y1 = std::max((y + 1) * pictureHeight / height_, y0 + 1);
        return meshAttribute(raster, x0, y0, x1, y1);
    }

    void appendColour(std::string& out, CellColour colour, bool foreground) const {
        out += "\x1b[";
        if (colours_ == BlockColours::ansi16) {
            const int base = foreground ? (colour < 8 ? 30 : 90) : (colour < 8 ? 40 : 100);
            out += std::to_string(base + static_cast<int>(colour % 8));
        } else {
            out += foreground ? "38;2;" : "48;2;";
            out += std::to_string(colour >> 16);
            out += ';';
            out += std::to_string((colour >> 8) & 0xFF);
            out += ';';
            out += std::to_string(colour & 0xFF);
        }
        out += 'm';
    }

    void appendPen(std::string& out, const Cell& cell, const Cell* pen) const {
        if (!pen || pen->top != cell.top) appendColour(out, cell.top, true);
        if (!pen || pen->bottom != cell.bottom) appendColour(out, cell.bottom, false);
    }

    BlockColours colours_;
    TerminalArea area_;
    int width_ = 0;   // half cells across
    int height_ = 0;  // half cells down
    std::vector<Cell> last_;
};

}  // namespace

std::unique_ptr<PictureEncoder> makeBlockEncoder(const TerminalArea& area, BlockColours colours) {
    return std::make_unique<BlockEncoder>(area, colours);
}

}  // namespace tolvenik
