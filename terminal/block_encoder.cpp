// The picture as text: each cell two stacked half cells, U+2580 UPPER HALF BLOCK with the top
// half's colour as foreground and the bottom half's as background. Each half cell shows the mean
// colour of the picture's pixels under it (a sparse mesh is dim where few dots fall, as the eye
// averages it): in 24-bit colour as it is; in the 16 ANSI colours, which have no dim red or
// blue, the means are first stretched so that the brightest tenth of the lit half cells shows
// as strong as the dots themselves, then each takes the nearest colour (without the stretch a
// sparse mesh's faint means all fall to black). In 256 colours the stretched means take the
// nearest of the 6 x 6 x 6 colour cube, a lit half cell at least the cube's first step of its
// strongest component (the cube's steps start at 95, below which the dots of a sparse mesh
// would go black). The grid keeps the picture's 4:3 on cells of the
// size the terminal told (1:2 where it did not). Written by hand: for the one symbol ▀ the mean of
// each half is the whole answer, and libchafa's own 16-colour output of the same cells keeps less
// of a sparse mesh (bench/picture_encoder_bench.cpp measures both). Only the cells whose colours
// changed are sent, each run of adjacent changed cells after one CUP.
#include <algorithm>
#include <array>
#include <cstdlib>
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

// The levels of each component of the 256 colours' cube (colours 16 to 231).
constexpr int cubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The nearest cube level to an 8-bit component, ties to the lower.
int nearestCubeLevel(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(v - cubeLevels[i]) < std::abs(v - cubeLevels[best])) best = i;
    return best;
}

// The cube colour nearest to the stretched `v` (the cube is a product of levels, so the nearest
// in RGB is the nearest level of each component); where that is black and the half cell is lit,
// the strongest components of its mean take the first step.
int nearestCube(const int (&v)[3], const MeanColour& mean) {
    int level[3];
    for (size_t k = 0; k < 3; ++k) level[k] = nearestCubeLevel(v[k]);
    const bool lit = mean[0] > 0 || mean[1] > 0 || mean[2] > 0;
    if (lit && level[0] == 0 && level[1] == 0 && level[2] == 0) {
        const int strongest = std::max({mean[0], mean[1], mean[2]});
        for (size_t k = 0; k < 3; ++k)
            if (mean[k] == strongest) level[k] = 1;
    }
    return 16 + 36 * level[0] + 6 * level[1] + level[2];
}

// A colour as the encoder sends it: 0xRRGGBB for direct colour, an ANSI number for 16 colours,
// a colour number for 256.
using CellColour = uint32_t;
constexpr int gainOne = 4;  // the 16 colours' stretch is counted in quarters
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
        const RgbPalette rgb = rgbOf(palette);
        const int columns = width_;
        const int rows = (height_ + 1) / 2;
        std::vector<Mean> means(gridIndex(rows * 2, columns, 0));
        int strongest = 0;  // the brightest component of any colour drawn
        for (int y = 0; y < rows * 2; ++y)
            for (int x = 0; x < columns; ++x)
                means[gridIndex(y, columns, x)] = halfMean(raster, rgb, x, y, strongest);
        const int gain = colours_ == BlockColours::direct24 ? gainOne : stretchOf(means, strongest);
        std::vector<Cell> cells(gridIndex(rows, columns, 0));
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                Cell& cell = cells[gridIndex(row, columns, column)];
                cell.top = colourOf(means[gridIndex(row * 2, columns, column)], gain);
                cell.bottom = colourOf(means[gridIndex(row * 2 + 1, columns, column)], gain);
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
        const BlockGrid grid = blockGrid(area);
        width_ = grid.width;
        height_ = grid.height;
    }

  private:
    using Mean = MeanColour;

    // The 16 colours' stretch of the means, in quarters: 4 (none) up to where the brightest
    // component of the half cell at the lit half cells' 90th percentile reaches `strongest`,
    // the brightest of the pixels' own; rounded down to a whole quarter, so that a growing
    // picture changes it seldom.
    static int stretchOf(const std::vector<Mean>& means, int strongest) {
        std::vector<int> peaks;
        for (const Mean& m : means) {
            const int peak = std::max({m[0], m[1], m[2]});
            if (peak > 0) peaks.push_back(peak);
        }
        if (peaks.empty()) return gainOne;
        const auto at = peaks.begin() + static_cast<ptrdiff_t>((peaks.size() - 1) * 9 / 10);
        std::nth_element(peaks.begin(), at, peaks.end());
        return std::max(gainOne, strongest * gainOne / *at);
    }

    CellColour colourOf(const Mean& mean, int gain) const {
        if (colours_ == BlockColours::direct24)
            return static_cast<CellColour>(mean[0] << 16 | mean[1] << 8 | mean[2]);
        int v[3];
        for (size_t k = 0; k < 3; ++k) v[k] = std::min(255, mean[k] * gain / gainOne);
        if (colours_ == BlockColours::ansi256) return static_cast<CellColour>(nearestCube(v, mean));
        return static_cast<CellColour>(nearestAnsi(v[0], v[1], v[2]));
    }

    // The mean colour of half cell (x, y) of the width_ x height_ grid; below the picture (the
    // bottom half of the last row when height_ is odd) the background's. `strongest` is raised
    // to the brightest component of the colours under it.
    Mean halfMean(const AttributeRaster& raster, const RgbPalette& rgb, int x, int y,
                  int& strongest) const {
        if (y >= height_) return {rgb[0][0], rgb[0][1], rgb[0][2]};
        const int x0 = x * pictureWidth / width_;
        const int x1 = std::max((x + 1) * pictureWidth / width_, x0 + 1);
        const int y0 = y * pictureHeight / height_;
        const int y1 = std::max((y + 1) * pictureHeight / height_, y0 + 1);
        return meanColour(raster, rgb, x0, y0, x1, y1, &strongest);
    }

    void appendColour(std::string& out, CellColour colour, bool foreground) const {
        out += "\x1b[";
        if (colours_ == BlockColours::ansi256) {
            out += foreground ? "38;5;" : "48;5;";
            out += std::to_string(colour);
        } else if (colours_ == BlockColours::ansi16) {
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

BlockGrid blockGrid(const TerminalArea& area) {
    // A half cell's height over its width; 1 for cells twice as tall as wide.
    const double half = area.cellWidth > 0 && area.cellHeight > 0
                            ? static_cast<double>(area.cellHeight) / (2.0 * area.cellWidth)
                            : 1.0;
    const int columns = std::max(area.columns, 0);
    const int halves = std::max(area.rows, 0) * 2;
    const double aspect = static_cast<double>(pictureHeight) / pictureWidth;  // 3:4
    BlockGrid grid;
    grid.width = columns;
    grid.height = static_cast<int>(columns * aspect / half + 0.5);
    if (grid.height > halves) {
        grid.height = halves;
        grid.width = std::min(columns, static_cast<int>(halves * half / aspect + 0.5));
    }
    return grid;
}

std::unique_ptr<PictureEncoder> makeBlockEncoder(const TerminalArea& area, BlockColours colours) {
    return std::make_unique<BlockEncoder>(area, colours);
}

}  // namespace tolvenik
