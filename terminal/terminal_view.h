// Shows a TextScreen on an xterm-compatible terminal: turns the model's cells, cursor and cursor
// shape into the escape bytes that bring the terminal in line with it. Pure: it does no I/O; the
// caller writes the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/text_screen.h"
#include "terminal/terminal_replies.h"

namespace tolvenik {

class TerminalView {
  public:
    // utf8: the terminal takes UTF-8, so code page 437 glyphs can be shown; otherwise codes
    // outside 32-126 are shown as plain ASCII stand-ins.
    TerminalView(bool utf8, uint16_t terminalRows, uint16_t terminalColumns);

    // The bytes that bring the terminal from what this view last sent to the screen's cells,
    // cursor position and shape. The first call (and the first after invalidate) repaints all.
    std::string update(const TextScreen& screen);

    // The terminal has a new size, or its contents are unknown: the next update repaints.
    void invalidate(uint16_t terminalRows, uint16_t terminalColumns);

    // Attributes to the default, cursor visibility and style and auto-wrap back as `found`
    // says, and to the terminal's defaults where it does not know.
    static std::string restoreSequence(const TerminalModes& found = {});

    // The UTF-8 (or ASCII stand-in) form of one character code.
    static std::string glyph(uint8_t code, bool utf8);
    // The Unicode code point of a code page 437 character.
    static char32_t codePoint(uint8_t code);

  private:
    bool utf8_;
    uint16_t terminalRows_;
    uint16_t terminalColumns_;
    bool painted_ = false;
    std::vector<TextCell> shown_;     // what the terminal shows, terminalRows_ x terminalColumns_
    int pen_ = -1;                    // attribute of the terminal's current SGR state, -1 unknown
    uint16_t terminalCursorRow_ = 0;  // where the terminal's cursor is, 0: unknown
    uint16_t terminalCursorColumn_ = 0;
    std::optional<CursorShape> shapeShown_;  // nullopt: unknown
};

}  // namespace tolvenik
