/*
 * Holds the digit bitmaps and paints the last row of the text grid into the raster.
 * drawBottomTextRow looks up a cell's character code through pictureGlyph and writes the cell's
 * full 8 x 16 pixels, so what the raster held there is replaced. A character without a glyph
 * becomes a blank cell in the background attribute.
 */
#include "graphics/text_row_pixels.h"

#include <algorithm>

namespace tolvenik {

namespace {

// Digit glyphs of our own, drawn for this program: ten glyphs need no font file or library.
// Each is 6 pixels wide and 10 high, in pixel rows 3 to 12 of the cell.
using Glyph = std::array<uint8_t, textCellHeight>;
constexpr Glyph digit(std::array<uint8_t, 10> rows) {
    Glyph g{};
    for (size_t i = 0; i < rows.size(); ++i) g[3 + i] = rows[i];
    return g;
}

// Indexed by the digit's value, so the entries must stay in the order 0 to 9.
constexpr std::array<Glyph, 10> digitGlyphs = {
    digit({0x3C, 0x66, 0x66, 0x6E, 0x7E, 0x76, 0x66, 0x66, 0x66, 0x3C}),  // 0
    digit({0x18, 0x38, 0x78, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x7E}),  // 1
    digit({0x3C, 0x66, 0x66, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x66, 0x7E}),  // 2
    digit({0x3C, 0x66, 0x06, 0x06, 0x1C, 0x06, 0x06, 0x06, 0x66, 0x3C}),  // 3
    digit({0x0C, 0x1C, 0x2C, 0x4C, 0x4C, 0x7E, 0x0C, 0x0C, 0x0C, 0x1E}),  // 4
    digit({0x7E, 0x60, 0x60, 0x60, 0x7C, 0x06, 0x06, 0x06, 0x66, 0x3C}),  // 5
    digit({0x1C, 0x30, 0x60, 0x60, 0x7C, 0x66, 0x66, 0x66, 0x66, 0x3C}),  // 6
    digit({0x7E, 0x66, 0x06, 0x0C, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x18}),  // 7
    digit({0x3C, 0x66, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x3C}),  // 8
    digit({0x3C, 0x66, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x06, 0x0C, 0x38}),  // 9
};

}  // namespace

const std::array<uint8_t, textCellHeight>* pictureGlyph(uint8_t code) {
    if (code >= '0' && code <= '9') return &digitGlyphs[code - '0'];
    return nullptr;
}

void drawBottomTextRow(GraphicsScreen& screen, const TextScreen& text) {
    const int top = (text.rows - 1) * textCellHeight;
    // A grid wider than 80 columns is cut here, because raster.at() does not check its
    // coordinates.
    const int columns = std::min<int>(text.columns, pictureWidth / textCellWidth);
    // With 30 rows, top is 464 and the row ends exactly at 480; with 31 it would end at 496, so
    // nothing is drawn.
    if (top < 0 || top + textCellHeight > pictureHeight) return;
    const ScreenAttribute ink = drawingAttribute(static_cast<int16_t>(screen.foregroundAttribute));
    const ScreenAttribute paper =
        drawingAttribute(static_cast<int16_t>(screen.backgroundAttribute));
    for (int column = 0; column < columns; ++column) {
        // The text grid counts rows and columns from 1.
        const auto* glyph =
            pictureGlyph(text.at(text.rows, static_cast<uint16_t>(column + 1)).code);
        for (int y = 0; y < textCellHeight; ++y) {
            const uint8_t bits = glyph ? (*glyph)[static_cast<size_t>(y)] : 0;
            // The mask starts at bit 7 for x = 0, so 0x3C sets pixels 2 to 5 of the cell.
            for (int x = 0; x < textCellWidth; ++x)
                screen.raster.at(column * textCellWidth + x, top + y) =
                    (bits & (0x80 >> x)) ? ink : paper;
        }
    }
}

}  // namespace tolvenik
