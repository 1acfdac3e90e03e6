#include "app/graphics_phase.h"

#include "app/program.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "graphics/picture_display.h"
#include "render/renderer.h"

namespace tolvenik {

void prepareAndDraw(ProgramState& state, GraphicsScreen& screen, TextScreen& text,
                    PictureDisplay& display) {
    callSite(site::routine, site::graphicsMode);
    setScreenMode(screen, text, display, pictureMode);
    callSite(site::routine, site::firstPalette);
    setPaletteEntry(screen, display, 12, redColour);
    callSite(site::routine, site::firstPalette + 1);
    setPaletteEntry(screen, display, 9, blueColour);
    callSite(site::routine, site::firstPalette + 2);
    setPaletteEntry(screen, display, 13, purpleColour);
    callSite(site::routine, site::viewport);
    setViewport(screen, 0, 0, 639, 479, -1, -1, 0);
    callSite(site::routine, site::window);
    setWindow(screen, -511, -383, 511, 383, 0);
    callSite(site::routine, site::graphicsClear);
    clearScreen(screen, text, 0);
    callSite(site::routine, site::render);
    renderAnaglyph(state, screen, display);
    display.drawingFinished(screen.raster, screen.palette);
}

}  // namespace tolvenik
