/*
 * Turns a TextScreen into terminal escape sequences, sending only the cells that differ from what
 * earlier calls sent. update() compares each wanted cell with shown_, while pen_, the tracked
 * cursor position and shapeShown_ record the state the terminal was left in, so that redundant
 * sequences are left out. That record holds only if the returned strings reach the terminal
 * complete and in order. invalidate() discards it, and the next update() clears the screen and
 * paints afresh.
 */
#include "terminal/terminal_view.h"

#include <algorithm>
#include <array>

#include "terminal/code_page_437.h"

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

// Grey on black is sent as SGR 0, so such cells take the terminal's own default colours instead of
// explicit 37 and 40.
constexpr uint8_t defaultAttribute = 7;

// The PC's colour numbers (blue = 1, red = 4) in the terminal's ANSI order (red = 1, blue = 4).
constexpr std::array<int, 8> ansiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// Without UTF-8: blocks and shades as '#', box drawing as '+', the blank glyphs as blanks.
char asciiStandIn(uint8_t code) {
    if (code == 0 || code == 255) return ' ';
    if ((code >= 176 && code <= 178) || (code >= 219 && code <= 223)) return '#';
    if (code >= 179 && code <= 218) return '+';
    return '?';
}

// Writes at most three bytes, so cp must not exceed 0xFFFF. U+2588 becomes E2 96 88.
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

// The low four bits choose the foreground and the high four the background, bit 3 of each
// selecting the bright range. 0x1F gives foreground 90 + 7 and background 40 + 4, sent as ESC
// [0;97;44m.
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
    // The cast widens the product to size_t; two large uint16_t values multiplied as int could
    // overflow.
    shown_.assign(static_cast<size_t>(terminalRows) * terminalColumns, TextCell{});
}

char32_t TerminalView::codePoint(uint8_t code) {
    return cp437CodePoint(code);
}

// Codes 32 to 126 are the same in both modes; only the others depend on utf8. Either way one
// character comes out, which update() relies on when it advances the cursor by one column.
std::string TerminalView::glyph(uint8_t code, bool utf8) {
    std::string out;
    if (code >= 32 && code <= 126) {
        out.push_back(static_cast<char>(code));
    } else if (utf8) {
        appendUtf8(out, cp437CodePoint(code));
    } else {
        out.push_back(asciiStandIn(code));
    }
    return out;
}

std::string TerminalView::update(const TextScreen& screen) {
    std::string out;
    // The attributes are reset before erasing because many terminals erase with the current
    // background colour. Afterwards the blank shown_, the pen and cursor position 1, 1 match the
    // cleared screen, so blank cells cost nothing. The empty shapeShown_ equals no shape, which
    // forces the cursor state to be sent.
    if (!painted_) {
        out += resetAttributes;
        out += cursorHome;
        out += clearAll;
        std::fill(shown_.begin(), shown_.end(), TextCell{});
        pen_ = defaultAttribute;
        terminalCursorRow_ = 1;
        terminalCursorColumn_ = 1;
        shapeShown_.reset();
        painted_ = true;
    }

    bool hiddenForPainting = false;
    const TextCell blank{};
    for (uint16_t row = 1; row <= terminalRows_; ++row) {
        for (uint16_t column = 1; column <= terminalColumns_; ++column) {
            // A terminal larger than the screen gets blanks outside it, and a smaller one shows
            // the top left part.
            const TextCell& want =
                row <= screen.rows && column <= screen.columns ? screen.at(row, column) : blank;
            // Rows and columns count from 1: on 80 columns, row 2, column 3 is index 82.
            TextCell& shown =
                shown_[(row - 1) * static_cast<size_t>(terminalColumns_) + column - 1];
            if (want == shown) continue;
            if (!hiddenForPainting && shapeShown_ != CursorShape::hidden) {
                out += hideCursor;  // no cursor flickering across the screen while painting
                hiddenForPainting = true;
            }
            // Neighbouring changed cells follow each other without a position sequence. Column 0,
            // stored after the last column, equals no real column and so forces one.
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
    if (pen_ != defaultAttribute) {
        out += resetAttributes;
        pen_ = defaultAttribute;
    }

    if (terminalRows_ > 0 && terminalColumns_ > 0) {
        // A cursor past the right edge stays on the last column: column 81 of an 80-column screen
        // becomes 80, even on a wider terminal.
        const uint16_t row = std::min(screen.cursorRow, terminalRows_);
        const uint16_t column = std::min({screen.cursorColumn, screen.columns, terminalColumns_});
        if (terminalCursorRow_ != row || terminalCursorColumn_ != column) {
            appendCursorPosition(out, row, column);
            terminalCursorRow_ = row;
            terminalCursorColumn_ = column;
        }
    }

    // The cursor comes back only if it is wanted. An unchanged shape needs just showing again
    // after painting hid it, and with nothing painted it sends nothing.
    const CursorShape shape = screen.cursorShape;
    if (shape == CursorShape::hidden) {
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

// Modes the terminal did not report fall back to a visible cursor, its default shape and auto-wrap
// on. The tracked state is not updated here, so painting again afterwards needs invalidate()
// first.
std::string TerminalView::restoreSequence(const TerminalModes& found) {
    std::string out = resetAttributes;
    out += found.cursorVisible.value_or(true) ? showCursor : hideCursor;
    if (found.cursorStyle) {
        out += csi;
        out += std::to_string(*found.cursorStyle);
        out += " q";
    } else {
        out += defaultCursorShape;
    }
    out += found.autoWrap.value_or(true) ? autoWrapOn : autoWrapOff;
    return out;
}

}  // namespace tolvenik
