// The picture as terminal bytes: three encoders (kitty graphics, sixel, half-cell blocks) that
// turn the raster into what brings a terminal's screen in line with it, sending only what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/raster.h"

namespace tolvenik {

// Where the picture goes on the terminal, in text cells, and the size of a cell in pixels.
struct TerminalArea {
    int top = 1;       // first cell row, 1-based
    int left = 1;      // first cell column, 1-based
    int columns = 80;  // cells available
    int rows = 24;
    int cellWidth = 0;  // pixels of one cell; 0 when not known
    int cellHeight = 0;
    // Sixel and kitty: the picture enlarged by this whole factor, or by the largest smaller one
    // the area holds; only where the cell size is known.
    int scale = 1;
};

enum class BlockColours : uint8_t { ansi16, ansi256, direct24 };

// How a kitty graphics picture changes: by edits of the image shown (only where the terminal is
// known to apply them), or by the whole image again under the same id, which replaces it.
enum class KittyUpdates : uint8_t { edits, whole };

class PictureEncoder {
  public:
    virtual ~PictureEncoder() = default;
    // The bytes that bring what the terminal shows in line with `raster` through `palette`
    // (6-bit components, see graphics/raster.h): only what changed since the last frame this
    // encoder produced; everything after construction or invalidate(). Empty when nothing
    // changed. The bytes place themselves (CUP) inside the area, never make the screen scroll,
    // and leave the cursor at (area.top, area.left). Attributes are reset at the end (SGR 0).
    virtual std::string frame(const AttributeRaster& raster, const Palette& palette) = 0;
    // The bytes that remove what this encoder put on the terminal beyond its cells (kitty:
    // delete its image(s) by id); empty for sixel and blocks.
    virtual std::string erase() = 0;
    // The area changed (the terminal was resized): the next frame sends everything again.
    virtual void invalidate(const TerminalArea& area) = 0;
};

std::unique_ptr<PictureEncoder> makeKittyEncoder(const TerminalArea& area, uint32_t imageId,
                                                 KittyUpdates updates = KittyUpdates::edits);
std::unique_ptr<PictureEncoder> makeSixelEncoder(const TerminalArea& area);
std::unique_ptr<PictureEncoder> makeBlockEncoder(const TerminalArea& area, BlockColours colours);

// The grid of half cells the block encoder draws the picture on: the largest inside the area
// with the picture's 4:3 on the area's cells (taken as twice as tall as wide when their size is
// not known).
struct BlockGrid {
    int width = 0;   // half cells across (= cells)
    int height = 0;  // half cells down
};
BlockGrid blockGrid(const TerminalArea& area);

}  // namespace tolvenik
