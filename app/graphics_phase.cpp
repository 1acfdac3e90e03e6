#include "app/graphics_phase.h"

#include "app/renderer.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "platform/platform.h"

namespace tolvenik {

void prepareAndDraw(ProgramState& state, GraphicsScreen& screen, TextScreen& text,
                    Platform& platform) {
    setScreenMode(screen, text, platform, pictureMode);
    setPaletteEntry(screen, platform, 12, redColour);
    setPaletteEntry(screen, platform, 9, blueColour);
    setPaletteEntry(screen, platform, 13, purpleColour);
    setViewport(screen, 0, 0, 639, 479, -1, -1, 0);
    setWindow(screen, -511, -383, 511, 383, 0);
    clearScreen(screen, text, 0);
    renderAnaglyph(state, screen, platform);
    platform.drawingFinished(screen.raster, screen.palette);
}

}  // namespace tolvenik
