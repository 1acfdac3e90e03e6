// Display modes, the palette and the clears of the picture.
#include "graphics/graphics_screen.h"

#include <algorithm>

#include "console/text_screen.h"
#include "graphics/picture_display.h"
#include "graphics/text_row_pixels.h"

namespace tolvenik {

namespace detail {
void raiseIllegalGraphics() {
    raiseRunTimeError(err::illegalFunctionCall);
}
}  // namespace detail

namespace {

constexpr PaletteColour colourOf(uint32_t red, uint32_t green, uint32_t blue) {
    return blue * 65536 + green * 256 + red;
}

// Bits 0-5 red, 8-13 green, 16-21 blue; nothing else may be set.
constexpr uint32_t paletteComponentBits = 0x3F3F3F;

void blankPixelRows(AttributeRaster& raster, int firstRow, int lastRow) {
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, pictureHeight - 1);
    if (firstRow > lastRow) return;
    std::fill(raster.pixels.begin() + firstRow * pictureWidth,
              raster.pixels.begin() + (lastRow + 1) * pictureWidth, ScreenAttribute{0});
}

void enterPictureMode(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display) {
    if (screen.mode != pictureMode && !display.openPicture()) detail::raiseIllegalGraphics();
    screen.mode = pictureMode;
    screen.foregroundAttribute = 15;
    screen.backgroundAttribute = 0;
    setTextGeometry(text, 30, 80);  // print area rows 1 to 29, cursor at (1, 1)
    screen.raster.pixels.fill(0);
    text.cursorRow = 1;
    text.cursorColumn = 1;
    drawKeyLabelRow(text);
    drawBottomTextRow(screen, text);
    resetGraphicsState(screen.state);
    screen.palette = defaultPicturePalette;
    display.showPicture(screen.raster, screen.palette);
}

void enterTextMode(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display) {
    if (screen.mode == pictureMode) display.closePicture();
    screen.mode = textMode;
    screen.foregroundAttribute = 7;
    screen.backgroundAttribute = 0;
    text.textAttribute = 7;
    text.fillAttribute = 7;
    setTextGeometry(text, 25, 80);  // blank, print area rows 1 to 24, cursor at (1, 1)
    text.cursorRow = 1;
    text.cursorColumn = 1;
    drawKeyLabelRow(text);
    // The picture's state and the program's palette changes end with the mode.
    screen.state = GraphicsState{};
    screen.palette = Palette{};
}

}  // namespace

const Palette defaultPicturePalette{{
    colourOf(0, 0, 0),
    colourOf(0, 0, 42),
    colourOf(0, 42, 0),
    colourOf(0, 42, 42),
    colourOf(42, 0, 0),
    colourOf(42, 0, 42),
    colourOf(42, 21, 0),
    colourOf(42, 42, 42),
    colourOf(21, 21, 21),
    colourOf(21, 21, 63),
    colourOf(21, 63, 21),
    colourOf(21, 63, 63),
    colourOf(63, 21, 21),
    colourOf(63, 21, 63),
    colourOf(63, 63, 21),
    colourOf(63, 63, 63),
}};

// Only modes 0 and 12 exist on this display. The other numbers a program could name (1 to 3,
// 7 to 11, 13) select nothing here and raise error 5 like 4 to 6 and the numbers outside 0 to
// 13. Selecting the current mode again runs the switch again (without reopening the picture).
void setScreenMode(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display,
                   int16_t mode) {
    switch (mode) {
        case pictureMode:
            enterPictureMode(screen, text, display);
            return;
        case textMode:
            enterTextMode(screen, text, display);
            return;
        default:
            detail::raiseIllegalGraphics();
    }
}

// In mode 0 there is no palette to change: a call that passes the argument checks raises error 5
// there.
void setPaletteEntry(GraphicsScreen& screen, PictureDisplay& display, int16_t attribute,
                     int32_t colour) {
    if (colour == -1) return;
    const uint8_t entry = static_cast<uint8_t>(attribute & 0xFF);
    if (entry > 15) detail::raiseIllegalGraphics();
    if ((static_cast<uint32_t>(colour) & ~paletteComponentBits) != 0)
        detail::raiseIllegalGraphics();
    if (screen.mode != pictureMode) detail::raiseIllegalGraphics();
    screen.palette.entries[entry] = static_cast<PaletteColour>(colour);
    display.showPicture(screen.raster, screen.palette);  // the change shows at once
}

void clearScreen(GraphicsScreen& screen, TextScreen& text, int16_t option) {
    if (screen.mode != pictureMode) {
        clearTextScreen(text, option);
        return;
    }
    if (option < -1 || option > 2) detail::raiseIllegalGraphics();
    if ((option == -1 || option == 1) && screen.state.viewport.setByProgram) {
        fillViewport(screen, static_cast<int16_t>(screen.backgroundAttribute));
        return;
    }
    if (option == 2) {
        // The text print area, over the full width; viewport and graphics cursor stay.
        blankPixelRows(screen.raster, (text.printTop - 1) * textCellHeight,
                       text.printBottom * textCellHeight - 1);
        clearTextScreen(text, 2);
        return;
    }
    screen.raster.pixels.fill(0);
    recomputeMapping(screen.state);  // graphics cursor to the viewport's centre
    clearTextScreen(text, 0);        // text cursor to (1, 1), then the bottom text row
    drawBottomTextRow(screen, text);
}

void fillViewport(GraphicsScreen& screen, int16_t attribute) {
    const ScreenAttribute a = drawingAttribute(attribute);
    const Viewport& vp = screen.state.viewport;
    for (int y = vp.top; y <= vp.bottom; ++y) {
        auto row = screen.raster.pixels.begin() + y * pictureWidth;
        std::fill(row + vp.left, row + vp.right + 1, a);
    }
    recomputeMapping(screen.state);
}

}  // namespace tolvenik
