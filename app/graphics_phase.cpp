/*
 * Takes the state left by the dialogue to a finished picture, then holds that picture until a key
 * or a close request arrives. runGraphicsPhase drives the sequence: prepareAndDraw sets up the
 * screen through prepareScreen and renders, then pollFinalKey is called in a loop. A callSite
 * names the step that follows it, so the two must move together.
 */
#include "app/graphics_phase.h"

#include "app/program.h"
#include "console/key_poll.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "graphics/picture_display.h"
#include "render/anaglyph.h"

namespace tolvenik {

void prepareAndDraw(ProgramState& state, GraphicsScreen& screen, TextScreen& text,
                    PictureDisplay& display, ProjectionArithmetic arithmetic, unsigned cores,
                    RenderWorkers* workers) {
    prepareScreen(screen, text, display);
    callSite(site::routine, site::render);
    renderAnaglyph(state, screen, display, arithmetic, cores, workers);
    display.drawingFinished(screen.raster, screen.palette);
}

void prepareScreen(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display) {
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
    // Logical x spans 1022 units over 639 pixel steps and y spans 766 over 479, about 1.6 units
    // per pixel on both axes, so shapes keep their proportions.
    setWindow(screen, -511, -383, 511, 383, 0);
    callSite(site::routine, site::graphicsClear);
    clearScreen(screen, text, 0);
}

void runGraphicsPhase(Run& run, ProgramState& p) {
    GraphicsScreen& g = run.graphics;

    run.console.showText(run.screen);  // the dialogue stays on the terminal meanwhile
    prepareAndDraw(p, g, run.screen, run.display, run.settings.arithmetic, run.settings.cores,
                   run.settings.workers);

    callSite(site::routine, site::beep);
    beep(run.screen, run.console);

    callSite(site::routine, site::pollKey);
    // The body is empty because pollFinalKey does the work: a key ends the loop, while a close
    // request ends the run inside the call and so skips the switch to mode 0 below.
    while (stringsEqual(pollFinalKey(run), "")) {
    }

    callSite(site::routine, site::textMode);
    setScreenMode(g, run.screen, run.display, 0);
    endProgram();
}

std::string pollFinalKey(Run& run) {
    // Redirected input takes its key from the input alone, but the display's close ends the
    // wait in either case (the console ends a wait for redirected input at the close).
    if (run.display.closeRequested()) endProgram();
    std::string key = pollKey(run.console, run.state.inputIsConsole);
    // Checked again because the close may come during pollKey; a key that was read still wins and
    // is returned.
    if (key.empty() && run.display.closeRequested()) endProgram();
    return key;
}

}  // namespace tolvenik
