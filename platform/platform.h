// The seam between the program and the machine. The program's layers see only this interface;
// the concrete kinds (terminal, redirected streams, SDL2 window, memory display, scripted fakes
// for tests) live in platform/ and are chosen once, at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/keys.h"
#include "console/text_screen.h"
#include "graphics/raster.h"

namespace tolvenik {

struct ConsoleSize {
    uint16_t rows = 25;
    uint16_t columns = 80;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Standard streams: whether each is the console itself (a terminal).
    virtual bool inputIsConsole() = 0;
    virtual bool outputIsConsole() = 0;
    virtual std::optional<std::string> environmentValue(const char* name) = 0;
    // Redirected standard input: the next byte, or -1 once it has ended.
    virtual int readInputByte() = 0;

    // The text console. showText brings the console in line with the model: its cells, cursor
    // and cursor shape when output is the console; the model's pendingOutput bytes when it is
    // not; and the model's pending bells. It clears what it has taken from the model.
    virtual ConsoleSize consoleSize() = 0;
    virtual void showText(TextScreen& screen) = 0;

    // The console's own break checking: switched off for the run, put back at its end.
    virtual void disableBreak() = 0;
    virtual void restoreBreak() = 0;

    // Keys of the console (and of the picture window, while it is open).
    virtual bool keyWaiting() = 0;
    // Waits up to `milliseconds` (-1: for ever) for a key; true when one is waiting.
    virtual bool waitForKey(int milliseconds) = 0;
    // The next waiting key; call only when keyWaiting() is true.
    virtual Key takeKey() = 0;
    virtual void discardTypedAhead() = 0;

    // The graphics display for the 640 x 480 picture.
    // Opens it; false when the picture cannot be shown here.
    virtual bool openPicture() = 0;
    virtual void closePicture() = 0;
    // While drawing, every few thousand points: show the picture if enough time has passed,
    // take in window events (keys are queued, a close request noted).
    virtual void drawingPulse(const AttributeRaster& raster, const Palette& palette) = 0;
    // Show the picture now (after a palette change, at the end of the drawing).
    virtual void showPicture(const AttributeRaster& raster, const Palette& palette) = 0;
    // The drawing has ended: the picture as it will stay (written to a file when asked for).
    virtual void drawingFinished(const AttributeRaster& raster, const Palette& palette) = 0;
    // The picture window's close button was pressed.
    virtual bool closeRequested() = 0;

    // A short pause (milliseconds), not a busy loop.
    virtual void pause(int milliseconds) = 0;
};

}  // namespace tolvenik
