// The bottom text row drawn on the picture: in mode 12 the text grid of 80 x 30 cells of 8 x 16
// pixels lies over the raster, and its bottom row (the key labels) is drawn into the raster.
#pragma once

#include <array>
#include <cstdint>

#include "console/text_screen.h"
#include "graphics/graphics_screen.h"

namespace tolvenik {

inline constexpr int textCellWidth = 8;
inline constexpr int textCellHeight = 16;

// The 8 x 16 glyph of a character, one byte a pixel row (bit 7 the leftmost pixel); null for a
// character the picture's font does not hold. The font holds the digits only: the key labels
// are the one text drawn on the picture.
const std::array<uint8_t, textCellHeight>* pictureGlyph(uint8_t code);

// Redraws text row `text.rows` into its pixel rows: glyph pixels in the foreground attribute,
// the rest of each cell in the background attribute.
void drawBottomTextRow(GraphicsScreen& screen, const TextScreen& text);

}  // namespace tolvenik
