// What the text console needs from the machine: the standard streams, the keys, a place to show
// the text screen, its size, the break checking, a pause and the environment. The console layer
// and everything above it reach the machine only through this port; platform/ implements it
// (a real terminal, redirected streams) and tests script it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/keys.h"
#include "console/text_screen.h"

namespace tolvenik {

struct ConsoleSize {
    uint16_t rows = 25;
    uint16_t columns = 80;
};

class ConsolePort {
  public:
    virtual ~ConsolePort() = default;

    // Standard streams: whether each is the console itself (a terminal).
    virtual bool inputIsConsole() = 0;
    virtual bool outputIsConsole() = 0;
    virtual std::optional<std::string> environmentValue(const char* name) = 0;
    // Redirected standard input: the next byte, or -1 once it has ended.
    virtual int readInputByte() = 0;

    // showText brings the console in line with the model: its cells, cursor and cursor shape
    // when output is the console; the model's pendingOutput bytes when it is not; and the
    // model's pending bells. It clears what it has taken from the model.
    virtual ConsoleSize consoleSize() = 0;
    virtual void showText(TextScreen& screen) = 0;

    // The console's own break checking: switched off for the run, put back at its end.
    virtual void disableBreak() = 0;
    virtual void restoreBreak() = 0;

    // Keys of the console (and of the picture's display, while it is shown).
    virtual bool keyWaiting() = 0;
    // Waits up to `milliseconds` (-1: for ever) for a key; true when one is waiting.
    virtual bool waitForKey(int milliseconds) = 0;
    // The next waiting key; call only when keyWaiting() is true.
    virtual Key takeKey() = 0;
    virtual void discardTypedAhead() = 0;

    // A short pause (milliseconds), not a busy loop.
    virtual void pause(int milliseconds) = 0;
};

}  // namespace tolvenik
