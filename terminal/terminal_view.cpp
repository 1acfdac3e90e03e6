/*
 * Turns a screen of character cells with PC attributes into the escape sequences that bring the
 * terminal in line with it. update() compares the wanted cells with shown_, its record of what was
 * sent before, and writes those that differ; pen_, the terminal cursor position and shapeShown_
 * record the rest of the terminal's state, so that nothing is sent twice. The record holds only if
 * each returned string reaches the terminal whole and in order. After other output or a resize,
 * invalidate() drops it, and the next update() clears the screen and paints afresh.
 * restoreSequence() relies on none of this state and builds its bytes from the modes it is given.
 */
#include "terminal/terminal_view.h"

#include <algorithm>
#include <array>

namespace tolvenik {

namespace {

// The escape sequences the view sends.
constexpr const char* csi = "\x1b[";
constexpr const char* resetAttributes = "\x1b[0m";      // SGR 0: default colours
constexpr const char* cursorHome = "\x1b[H";            // CUP to row 1, column 1
constexpr const char* clearAll = "\x1b[2J";             // ED 2: erase the whole screen
constexpr const char* hideCursor = "\x1b[?25l";         // DECTCEM off
constexpr const char* showCursor = "\x1b[?25h";         // DECTCEM on
constexpr const char* underlineCursor = "\x1b[4 q";     // DECSCUSR 4: steady underline
constexpr const char* blockCursor = "\x1b[2 q";         // DECSCUSR 2: steady block
constexpr const char* defaultCursorShape = "\x1b[0 q";  // DECSCUSR 0: the user's default
constexpr const char* autoWrapOff = "\x1b[?7l";         // DECAWM off
constexpr const char* autoWrapOn = "\x1b[?7h";          // DECAWM on
constexpr char cursorPositionFinal = 'H';               // CSI row ; column H
constexpr char graphicRenditionFinal = 'm';             // CSI n ; n m
constexpr int foregroundBase = 30, brightForegroundBase = 90;
constexpr int backgroundBase = 40, brightBackgroundBase = 100;

// Light grey on black. It is sent as a plain reset, so such text appears in the terminal's own
// default colours.
constexpr uint8_t defaultAttribute = 7;

// The PC's colour numbers (blue = 1, red = 4) in the terminal's ANSI order (red = 1, blue = 4).
constexpr std::array<int, 8> ansiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Code page 437 as Unicode: the standard fixed table of the PC character set, with its glyphs
// for 1-31 and 127 (iconv's CP437 maps those to control characters, so it cannot be used).
constexpr std::array<char16_t, 256> cp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Without UTF-8: blocks and shades as '#', box drawing as '+', the blank glyphs as blanks.
char asciiStandIn(uint8_t code) {
    // The codes that are blank in the table above: 0 is a space there and 255 a no-break space.
    if (code == 0 || code == 255) return ' ';
    if ((code >= 176 && code <= 178) || (code >= 219 && code <= 223)) return '#';
    if (code >= 179 && code <= 218) return '+';
    return '?';
}

// Writes one to three bytes, enough for the 16-bit values of the table; there is no four-byte
// form, so cp must be below 0x10000. The full block 0x2588 becomes E2 96 88.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendCursorPosition(std::string& out, uint16_t row, uint16_t column) {
    out += csi;
    out += std::to_string(row);
    out.push_back(';');
    out += std::to_string(column);
    out.push_back(cursorPositionFinal);
}

// The low four bits are the foreground and the high four the background, so bit 7 means a bright
// background, not blinking. For 0x1F the foreground 15 gives 90 + 7 = 97 and the background 1
// gives 40 + 4 = 44, sent as ESC [0;97;44m.
void appendAttribute(std::string& out, uint8_t attribute) {
    if (attribute == defaultAttribute) {
        out += resetAttributes;
        return;
    }
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x0F;
    const int fg =
        (foreground < 8 ? foregroundBase : brightForegroundBase) + ansiColour[foreground & 7];
    const int bg =
        (background < 8 ? backgroundBase : brightBackgroundBase) + ansiColour[background & 7];
    out += csi;
    // The leading 0 clears whatever was set before, so the result does not depend on the previous
    // attribute.
    out += "0;";
    out += std::to_string(fg);
    out.push_back(';');
    out += std::to_string(bg);
    out.push_back(graphicRenditionFinal);
}

}  // namespace

TerminalView::TerminalView(bool utf8, uint16_t terminalRows, uint16_t terminalColumns)
    : utf8_(utf8) {
    invalidate(terminalRows, terminalColumns);
}

void TerminalView::invalidate(uint16_t terminalRows, uint16_t terminalColumns) {
    terminalRows_ = terminalRows;
    terminalColumns_ = terminalColumns;
    painted_ = false;
    // update() indexes this by row and column of the terminal, so its size has to change together
    // with the two dimensions.
    shown_.assign(static_cast<size_t>(terminalRows) * terminalColumns, TextCell{});
}

char32_t TerminalView::codePoint(uint8_t code) {
    return cp437[code];
}

std::string TerminalView::glyph(uint8_t code, bool utf8) {
    std::string out;
    // Codes below 32 and 127 are glyphs on the PC but control characters to a terminal, so they
    // are not sent as they are: code 27 would start an escape sequence, and goes out as a left
    // arrow or '?'.
    if (code >= 32 && code <= 126) {
        out.push_back(static_cast<char>(code));
    } else if (utf8) {
        appendUtf8(out, cp437[code]);
    } else {
        out.push_back(asciiStandIn(code));
    }
    return out;
}

std::string TerminalView::update(const TextScreen& screen) {
    std::string out;
    if (!painted_) {
        // The reset comes before the erase because many terminals fill erased cells with the
        // current background colour.
        out += resetAttributes;
        out += cursorHome;
        out += clearAll;
        // The erased screen is recorded as default cells, so wanted cells equal to TextCell{} send
        // nothing.
        std::fill(shown_.begin(), shown_.end(), TextCell{});
        pen_ = defaultAttribute;
        terminalCursorRow_ = 1;
        terminalCursorColumn_ = 1;
        // With no shape on record, the comparisons below count as different and the shape is sent
        // again.
        shapeShown_.reset();
        painted_ = true;
    }

    bool hiddenForPainting = false;
    const TextCell blank{};
    for (uint16_t row = 1; row <= terminalRows_; ++row) {
        for (uint16_t column = 1; column <= terminalColumns_; ++column) {
            // The terminal's size sets the loop, not the screen's: cells beyond a smaller screen
            // are wanted blank, and a larger screen is cut off at the terminal's edge.
            const TextCell& want =
                row <= screen.rows && column <= screen.columns ? screen.at(row, column) : blank;
            TextCell& shown =
                shown_[(row - 1) * static_cast<size_t>(terminalColumns_) + column - 1];
            if (want == shown) continue;
            // Sent at most once in a call, before the first cell that changes, and not at all when
            // the cursor is already hidden.
            if (!hiddenForPainting && shapeShown_ != CursorShape::hidden) {
                out += hideCursor;  // no cursor flickering across the screen while painting
                hiddenForPainting = true;
            }
            // Printing moves the cursor one cell on, so a run of changed cells needs one
            // positioning. Columns count from 1, so the 0 recorded after the last column matches
            // none and forces a new one.
            if (terminalCursorRow_ != row || terminalCursorColumn_ != column) {
                appendCursorPosition(out, row, column);
            }
            if (pen_ != want.attribute) {
                appendAttribute(out, want.attribute);
                pen_ = want.attribute;
            }
            const bool lastCell = row == terminalRows_ && column == terminalColumns_;
            if (lastCell) out += autoWrapOff;  // the bottom-right cell must not scroll the screen
            out += glyph(want.code, utf8_);
            if (lastCell) out += autoWrapOn;
            shown = want;
            terminalCursorRow_ = row;
            // After the last column the terminal's cursor waits to wrap: position afresh.
            terminalCursorColumn_ = column < terminalColumns_ ? column + 1 : 0;
        }
    }
    // Each call leaves the terminal with default attributes, whatever the last painted cell had.
    if (pen_ != defaultAttribute) {
        out += resetAttributes;
        pen_ = defaultAttribute;
    }

    if (terminalRows_ > 0 && terminalColumns_ > 0) {
        // Done after painting, which moved the cursor. The position is held inside the terminal:
        // row 25 on a 24-row terminal becomes 24. A terminal without rows or columns has no valid
        // position, hence the test above.
        const uint16_t row = std::min(screen.cursorRow, terminalRows_);
        const uint16_t column = std::min({screen.cursorColumn, screen.columns, terminalColumns_});
        if (terminalCursorRow_ != row || terminalCursorColumn_ != column) {
            appendCursorPosition(out, row, column);
            terminalCursorRow_ = row;
            terminalCursorColumn_ = column;
        }
    }

    const CursorShape shape = screen.cursorShape;
    if (shape == CursorShape::hidden) {
        // If painting has already hidden the cursor, that sequence also serves as the change to
        // hidden.
        if (shapeShown_ != CursorShape::hidden && !hiddenForPainting) out += hideCursor;
    } else if (shapeShown_ != shape) {
        out += showCursor;
        out += shape == CursorShape::underline ? underlineCursor : blockCursor;
    } else if (hiddenForPainting) {
        out += showCursor;
    }
    shapeShown_ = shape;
    return out;
}

std::string TerminalView::restoreSequence(const TerminalModes& found) {
    std::string out = resetAttributes;
    // A terminal that did not answer gets the usual state, a visible cursor; auto-wrap below is
    // treated the same way.
    out += found.cursorVisible.value_or(true) ? showCursor : hideCursor;
    // Tests whether there was an answer, not its value, so a reported style 0 is sent back as
    // such. Style 4 gives ESC [4 q.
    if (found.cursorStyle) {
        out += csi;
        out += std::to_string(*found.cursorStyle);
        out += " q";
    } else {
        out += defaultCursorShape;
    }
    // update() switches auto-wrap on after painting the bottom-right cell, so a terminal found
    // with it off needs it switched off again here.
    out += found.autoWrap.value_or(true) ? autoWrapOn : autoWrapOff;
    return out;
}

}  // namespace tolvenik
