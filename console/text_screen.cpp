/*
 * Turns character codes into changes of the grid and the cursor. Text comes in through writeChar
 * one code at a time, or through writeText, which stores runs of ordinary characters as blocks
 * with the same result. Filling a row leaves the cursor one past its last column, and lineEnd is
 * called only when another character follows. lineEnd scrolls the print area when the cursor is on
 * its last row. Bells and redirected bytes collect in the screen for the platform.
 */
#include "console/text_screen.h"

#include <algorithm>

#include "console/pc_keys.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

constexpr uint16_t tabWidth = 8;
constexpr uint16_t keyLabelWidth = 8;

// Whether writeChar obeys the code instead of showing its glyph.
constexpr bool isObeyedCode(uint8_t code) {
    // Must name the same codes as the cases of writeChar: writeText would show a code missing here
    // as a glyph.
    return code == control::bell || code == control::tab || code == control::lineFeed ||
           code == control::cursorHome || code == control::formFeed || code == control::enter ||
           (code >= control::cursorRight && code <= control::cursorDown);
}

uint16_t bottomTextRow(const TextScreen& screen) {
    return screen.rows;
}

// The first cell of a 1-based row; row rows + 1 gives the end of the grid.
std::vector<TextCell>::iterator rowStart(TextScreen& screen, size_t row) {
    return screen.cells.begin() + static_cast<ptrdiff_t>((row - 1) * screen.columns);
}

void blankRows(TextScreen& screen, uint16_t firstRow, uint16_t lastRow) {
    // An empty range does nothing.
    if (firstRow > lastRow) return;
    std::fill(rowStart(screen, firstRow), rowStart(screen, lastRow + 1u),
              TextCell{' ', screen.fillAttribute});
}

void blankPrintArea(TextScreen& screen) {
    blankRows(screen, screen.printTop, screen.printBottom);
}

void scrollPrintArea(TextScreen& screen) {
    // With print rows 1 to 24, rows 2 to 24 move to 1 to 23. The ranges overlap, but the copy runs
    // forwards to an earlier place, so each row is read before it is overwritten. A one-row area
    // is just blanked.
    const auto top = rowStart(screen, screen.printTop);
    std::copy(rowStart(screen, screen.printTop + 1u), rowStart(screen, screen.printBottom + 1u),
              top);
    blankRows(screen, screen.printBottom, screen.printBottom);
}

// Step 3 of writeChar: one ordinary character at the cursor.
void putOrdinary(TextScreen& screen, uint8_t code) {
    // The wrap waits until now: a character in column 80 of 80 leaves the cursor at 81, so a full
    // last row does not scroll until more text comes.
    if (screen.cursorColumn > screen.columns) lineEnd(screen);
    screen.at(screen.cursorRow, screen.cursorColumn) = TextCell{code, screen.textAttribute};
    ++screen.cursorColumn;
    if (screen.redirected) screen.pendingOutput.push_back(static_cast<char>(code));
}

// False on the area's last row and outside the area, so the cursor codes neither scroll nor leave
// it.
bool rowMovesDown(const TextScreen& screen) {
    return screen.printTop <= screen.cursorRow && screen.cursorRow < screen.printBottom;
}

bool rowMovesUp(const TextScreen& screen) {
    return screen.printTop < screen.cursorRow && screen.cursorRow <= screen.printBottom;
}

void homeCursor(TextScreen& screen) {
    screen.cursorRow = screen.printTop;
    screen.cursorColumn = 1;
}

// The cursor moves of codes 28 and 29 start from the visible cursor, which stands on the last
// column when the cursor is past the end of the row.
void moveRight(TextScreen& screen) {
    const uint16_t column = std::min(screen.cursorColumn, screen.columns);
    if (column < screen.columns) {
        screen.cursorColumn = column + 1;
    } else if (rowMovesDown(screen)) {
        ++screen.cursorRow;
        screen.cursorColumn = 1;
    }
}

void moveLeft(TextScreen& screen) {
    // From 81 of 80 this counts as column 80, so the move ends at 79.
    const uint16_t column = std::min(screen.cursorColumn, screen.columns);
    if (column > 1) {
        screen.cursorColumn = column - 1;
    } else if (rowMovesUp(screen)) {
        --screen.cursorRow;
        screen.cursorColumn = screen.columns;
    }
}

}  // namespace

void setTextGeometry(TextScreen& screen, uint16_t rows, uint16_t columns) {
    screen.rows = rows;
    screen.columns = columns;
    screen.cells.assign(static_cast<size_t>(rows) * columns, TextCell{' ', screen.fillAttribute});
    screen.printTop = 1;
    // The last row is kept for the key labels.
    screen.printBottom = rows - 1;
    homeCursor(screen);
}

void writeChar(TextScreen& screen, uint8_t code) {
    switch (code) {
        case control::enter:
        case control::lineFeed:
            lineEnd(screen);
            return;
        case control::bell:
            ringBell(screen);
            return;
        case control::tab:
            // At least one space is written, then more up to the next stop: column 1 goes to 9,
            // and 9 to 17.
            putOrdinary(screen, ' ');
            while ((screen.cursorColumn - 1) % tabWidth != 0) putOrdinary(screen, ' ');
            return;
        case control::cursorHome:
            homeCursor(screen);
            return;
        case control::formFeed:
            blankPrintArea(screen);
            drawKeyLabelRow(screen);
            homeCursor(screen);
            return;
        case control::cursorRight:
            moveRight(screen);
            return;
        case control::cursorLeft:
            moveLeft(screen);
            return;
        case control::cursorUp:
            if (rowMovesUp(screen)) --screen.cursorRow;
            return;
        case control::cursorDown:
            if (rowMovesDown(screen)) ++screen.cursorRow;
            return;
        default:
            putOrdinary(screen, code);
            return;
    }
}

void writeText(TextScreen& screen, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto code = static_cast<uint8_t>(text[i]);
        if (isObeyedCode(code)) {
            writeChar(screen, code);
            ++i;
            continue;
        }
        // A run of ordinary characters goes into the row as one block, up to the right edge.
        if (screen.cursorColumn > screen.columns) lineEnd(screen);
        size_t runEnd = i;
        const size_t room = static_cast<size_t>(screen.columns - screen.cursorColumn + 1);
        while (runEnd < text.size() && runEnd - i < room &&
               !isObeyedCode(static_cast<uint8_t>(text[runEnd]))) {
            ++runEnd;
        }
        TextCell* cell = &screen.at(screen.cursorRow, screen.cursorColumn);
        for (size_t k = i; k < runEnd; ++k) {
            *cell++ = TextCell{static_cast<uint8_t>(text[k]), screen.textAttribute};
        }
        if (screen.redirected) screen.pendingOutput.append(text.substr(i, runEnd - i));
        screen.cursorColumn += static_cast<uint16_t>(runEnd - i);
        i = runEnd;
    }
}

void lineEnd(TextScreen& screen) {
    screen.cursorColumn = 1;
    // A cursor on the bottom text row goes back to the print area's last row and scrolls the area,
    // so the labels stay in place.
    if (screen.cursorRow >= bottomTextRow(screen)) screen.cursorRow = screen.printBottom;
    if (screen.cursorRow == screen.printBottom) {
        scrollPrintArea(screen);
    } else {
        ++screen.cursorRow;
    }
    // Wrapping comes through here too, so redirected output also gets CR LF where a long line
    // breaks.
    if (screen.redirected) screen.pendingOutput.append("\r\n");
}

void printLine(TextScreen& screen, std::string_view text) {
    const size_t free = screen.cursorColumn > screen.columns
                            ? 0
                            : static_cast<size_t>(screen.columns - screen.cursorColumn + 1);
    // Text too long for the rest of the row starts on a new one: at column 71 of 80 ten characters
    // fit, eleven do not. From column 1 it simply wraps.
    if (text.size() > free && screen.cursorColumn > 1) lineEnd(screen);
    writeText(screen, text);
    lineEnd(screen);
}

void clearTextScreen(TextScreen& screen, int16_t option) {
    switch (option) {
        case -1:
        case 0:
            blankPrintArea(screen);
            drawKeyLabelRow(screen);
            homeCursor(screen);
            return;
        case 1:
            return;
        case 2:
            // Unlike options -1 and 0, this leaves the bottom row as it is.
            blankPrintArea(screen);
            homeCursor(screen);
            return;
        default:
            raiseRunTimeError(err::illegalFunctionCall);
    }
}

void drawKeyLabelRow(TextScreen& screen) {
    const uint16_t savedRow = screen.cursorRow;
    const uint16_t savedColumn = screen.cursorColumn;
    const uint16_t row = bottomTextRow(screen);
    blankRows(screen, row, row);
    if (screen.keyLabelsOn) {
        // 80 columns give ten labels, the last starting at column 73; columns left over stay
        // blank.
        const uint16_t labels = screen.columns / keyLabelWidth;
        for (uint16_t k = 1; k <= labels; ++k) {
            const std::string number = std::to_string(k);
            const auto first = static_cast<uint16_t>((k - 1) * keyLabelWidth + 1);
            for (uint16_t c = 0; c < keyLabelWidth; ++c) {
                const uint8_t code = c < number.size() ? static_cast<uint8_t>(number[c]) : ' ';
                screen.at(row, first + c) = TextCell{code, screen.textAttribute};
            }
        }
    }
    screen.cursorRow = savedRow;
    screen.cursorColumn = savedColumn;
}

void ringBell(TextScreen& screen) {
    ++screen.bellsPending;
}

}  // namespace tolvenik
