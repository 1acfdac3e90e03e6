#include "console/line_editor.h"

#include <algorithm>
#include <string_view>

#include "runtime/errors.h"

namespace tolvenik {

namespace {

constexpr size_t maximumLength = 255;
constexpr size_t batchCapacity = 16;
constexpr size_t tabWidth = 8;

// What a key does on the input line: the editor's key table.
enum class Action : uint8_t {
    ordinary,    // put into the line
    enter,       // accept the line
    backspace,   // delete before the cursor (under it at index 0)
    deleteChar,  // delete under the cursor
    left,
    right,  // at the end of the line: types a space
    home,
    end,
    wordLeft,
    wordRight,
    eraseToEnd,
    eraseLine,
    tab,
    toggleInsert,
    toggleKeyLabels,
    breakRun,
    lineFeed,  // nothing, but sets overwrite mode
    nothing,   // F1 to F12
    refuse,    // the bell
    ignore,    // any other key without a character: no sound
};

bool setsOverwriteFirst(Action action) {
    switch (action) {
        case Action::enter:
        case Action::left:
        case Action::right:
        case Action::home:
        case Action::end:
        case Action::wordLeft:
        case Action::wordRight:
        case Action::eraseToEnd:
        case Action::eraseLine:
        case Action::breakRun:
        case Action::lineFeed:
            return true;
        default:
            return false;
    }
}

Action actionOfCode(uint8_t code) {
    switch (code) {
        case 13:
            return Action::enter;
        case 8:
            return Action::backspace;
        case 29:
            return Action::left;
        case 28:
            return Action::right;
        case 11:
            return Action::home;
        case 14:
            return Action::end;
        case 2:
            return Action::wordLeft;
        case 6:
            return Action::wordRight;
        case 5:
            return Action::eraseToEnd;
        case 27:
        case 21:
            return Action::eraseLine;
        case 9:
            return Action::tab;
        case 18:
            return Action::toggleInsert;
        case 20:
            return Action::toggleKeyLabels;
        case 3:
            return Action::breakRun;
        case 10:
            return Action::lineFeed;
        case 30:  // Up
        case 31:  // Down
        case 7:
        case 12:
            return Action::refuse;
        // The remaining control codes (1, 4, 15, 16, 17, 19, 22 to 26), 32 to 126, and the
        // codes from 127 on, which only redirected input can bring: ordinary characters.
        default:
            return Action::ordinary;
    }
}

Action actionOfScan(uint8_t scan) {
    switch (scan) {
        case 0:
            return Action::breakRun;  // Ctrl-Break
        case scan::del:
            return Action::deleteChar;
        case scan::left:
            return Action::left;
        case scan::right:
            return Action::right;
        case scan::home:
            return Action::home;
        case scan::end:
            return Action::end;
        case scan::ctrlLeft:
            return Action::wordLeft;
        case scan::ctrlRight:
            return Action::wordRight;
        case scan::ctrlEnd:
            return Action::eraseToEnd;
        case scan::insert:
            return Action::toggleInsert;
        case scan::f11:
        case scan::f12:
            return Action::nothing;
        case scan::up:
        case scan::down:
        case scan::ctrlHome:
        case scan::ctrlPageDown:
        case scan::pageUp:
        case scan::pageDown:
        case scan::ctrlPageUp:
        case scan::shiftTab:
        case scan::ctrlPrintScreen:
        case scan::ctrl2:
            return Action::refuse;
        default:
            break;
    }
    if (scan >= scan::f1 && scan <= scan::f10) return Action::nothing;
    const bool altLetter = (scan >= scan::altQ && scan <= scan::altP) ||
                           (scan >= scan::altA && scan <= scan::altL) ||
                           (scan >= scan::altZ && scan <= scan::altM);
    const bool altDigitMinusEquals = scan >= scan::alt1 && scan <= scan::altEquals;
    const bool modifiedFunctionKey = (scan >= scan::shiftF1 && scan < scan::ctrlPrintScreen) ||
                                     (scan >= scan::shiftF11 && scan <= scan::altF12);
    if (altLetter || altDigitMinusEquals || modifiedFunctionKey) return Action::refuse;
    return Action::ignore;
}

Action actionOf(Key key) {
    return key.code != 0 ? actionOfCode(key.code) : actionOfScan(key.scan);
}

bool isWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// With standard output redirected, the screen model would send every redrawn cell and line
// end to the output; while the line is edited that stream is held back, and the accepted (or
// broken-off) line goes out once, as typed.
class HeldOutput {
  public:
    explicit HeldOutput(TextScreen& screen) : screen_(screen), redirected_(screen.redirected) {
        screen_.redirected = false;
    }
    ~HeldOutput() { screen_.redirected = redirected_; }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    void sendLine(std::string_view line) {
        if (redirected_) screen_.pendingOutput.append(line);
    }

  private:
    TextScreen& screen_;
    bool redirected_;
};

struct CellPosition {
    int row;  // may be counted above the print area while a line scrolls; never shown there
    uint16_t column;
};

// The editing state of one line, and the display step that keeps the screen in line with it.
class LineEditor {
  public:
    explicit LineEditor(TextScreen& screen) : screen_(screen) {
        if (screen_.cursorColumn > screen_.columns) lineEnd(screen_);
        inputStart = {screen_.cursorRow, screen_.cursorColumn};
    }

    std::string lineText;
    size_t cursorIndex = 0;
    bool insertMode = false;
    std::string typedBatch;  // at most batchCapacity characters
    CellPosition inputStart;

    // An ordinary character: gathered into the batch, which goes into the line when it is full
    // or when no further key is waiting.
    void typeCharacter(uint8_t code) {
        if (typedBatch.size() == batchCapacity) flushBatch();
        typedBatch.push_back(static_cast<char>(code));
    }

    void flushBatch() {
        if (typedBatch.empty()) return;
        putIntoLine(typedBatch);
        typedBatch.clear();
    }

    // Puts a group of characters into the line at the cursor; a group that would make the line
    // longer than 255 characters is refused as a whole, with one bell.
    void putIntoLine(std::string_view chars) {
        const size_t length = lineText.size();
        if (insertMode) {
            if (length + chars.size() > maximumLength) {
                ringBell(screen_);
                return;
            }
            lineText.insert(cursorIndex, chars);
        } else {
            if (std::max(length, cursorIndex + chars.size()) > maximumLength) {
                ringBell(screen_);
                return;
            }
            lineText.replace(cursorIndex, std::min(chars.size(), length - cursorIndex), chars);
        }
        const size_t firstChanged = cursorIndex;
        cursorIndex += chars.size();
        refresh(firstChanged);
    }

    void erase(size_t from, size_t count) {
        lineText.erase(from, count);
        refresh(from);
    }

    // Brings the cells from `firstChanged` on in line with lineText, blanks the cells the line
    // no longer covers, then puts the text cursor at cursorIndex.
    void refresh(size_t firstChanged) {
        const size_t covered = std::max(lineText.size(), shownLength_);
        // On a screen too small for the whole line its start may have scrolled away above the
        // print area: those cells are not shown, and writing begins at the first shown one.
        const size_t shownFrom = firstShownIndex();
        firstChanged = std::max(firstChanged, shownFrom);
        if (firstChanged < covered) {
            if (firstChanged == shownFrom) {
                moveCursorTo(cellOf(firstChanged));  // inputStart, or column 1 of printTop
            } else {
                // Just after the cell before: writing wraps from there as ordinary output does.
                const CellPosition before = cellOf(firstChanged - 1);
                moveCursorTo({before.row, static_cast<uint16_t>(before.column + 1)});
            }
            for (size_t i = firstChanged; i < covered; ++i)
                putCell(i < lineText.size() ? static_cast<uint8_t>(lineText[i]) : ' ');
            shownLength_ = lineText.size();
        }
        placeCursor(cursorIndex);
    }

    // The text cursor to the cell of `index`. An index just past the last column of a row
    // puts it at column 1 of the next row, scrolling the print area if that row lies below it.
    void placeCursor(size_t index) {
        CellPosition cell = cellOf(index);
        while (cell.row > screen_.printBottom) {
            screen_.cursorRow = screen_.printBottom;
            scrollOneRow();
            --cell.row;
        }
        moveCursorTo(cell);
    }

  private:
    // The index of the first cell of the line that lies inside the print area.
    size_t firstShownIndex() const {
        if (inputStart.row >= screen_.printTop) return 0;
        const size_t rowsAbove = static_cast<size_t>(screen_.printTop - inputStart.row);
        return rowsAbove * screen_.columns - static_cast<size_t>(inputStart.column - 1);
    }

    CellPosition cellOf(size_t index) const {
        const size_t offset = static_cast<size_t>(inputStart.column - 1) + index;
        return {inputStart.row + static_cast<int>(offset / screen_.columns),
                static_cast<uint16_t>(offset % screen_.columns + 1)};
    }

    void moveCursorTo(CellPosition cell) {
        screen_.cursorRow = static_cast<uint16_t>(std::max(cell.row, 1));
        screen_.cursorColumn = cell.column;
    }

    // A line end from the cursor's row; when that scrolls the print area, the line's first
    // cell moves up with it.
    void scrollOneRow() {
        const bool scrolls = screen_.cursorRow >= screen_.printBottom;
        lineEnd(screen_);
        if (scrolls) --inputStart.row;
    }

    // One cell of the line, as an ordinary character (a control code shows its glyph; the line
    // never holds a code that writeChar would obey).
    void putCell(uint8_t code) {
        if (screen_.cursorColumn > screen_.columns) scrollOneRow();
        writeChar(screen_, code);
    }

    TextScreen& screen_;
    size_t shownLength_ = 0;  // the cells the line covers on the screen
};

enum class Outcome : uint8_t { goOn, accepted };

// Handles one key by the key table.
Outcome handleKey(LineEditor& ed, TextScreen& screen, HeldOutput& output, Key key) {
    const Action action = actionOf(key);
    if (action == Action::ordinary) {
        ed.typeCharacter(key.code);
        return Outcome::goOn;
    }
    ed.flushBatch();
    if (setsOverwriteFirst(action)) ed.insertMode = false;
    std::string& text = ed.lineText;
    switch (action) {
        case Action::enter:
            return Outcome::accepted;
        case Action::backspace:
            if (text.empty()) break;
            if (ed.cursorIndex == 0) {
                ed.erase(0, 1);
            } else {
                --ed.cursorIndex;
                ed.erase(ed.cursorIndex, 1);
            }
            break;
        case Action::deleteChar:
            if (ed.cursorIndex < text.size()) ed.erase(ed.cursorIndex, 1);
            break;
        case Action::left:
            if (ed.cursorIndex > 0) --ed.cursorIndex;
            ed.placeCursor(ed.cursorIndex);
            break;
        case Action::right:
            if (ed.cursorIndex < text.size()) {
                ++ed.cursorIndex;
                ed.placeCursor(ed.cursorIndex);
            } else {
                ed.typeCharacter(' ');
            }
            break;
        case Action::home:
            ed.cursorIndex = 0;
            ed.placeCursor(ed.cursorIndex);
            break;
        case Action::end:
            ed.cursorIndex = text.size();
            ed.placeCursor(ed.cursorIndex);
            break;
        case Action::wordLeft: {
            size_t i = ed.cursorIndex;
            while (i > 0 && !isWordCharacter(text[i - 1])) --i;
            while (i > 0 && isWordCharacter(text[i - 1])) --i;
            ed.cursorIndex = i;
            ed.placeCursor(i);
            break;
        }
        case Action::wordRight: {
            size_t i = ed.cursorIndex;
            while (i < text.size() && isWordCharacter(text[i])) ++i;
            while (i < text.size() && !isWordCharacter(text[i])) ++i;
            ed.cursorIndex = i;
            ed.placeCursor(i);
            break;
        }
        case Action::eraseToEnd:
            ed.erase(ed.cursorIndex, text.size() - ed.cursorIndex);
            break;
        case Action::eraseLine:
            ed.cursorIndex = 0;
            ed.erase(0, text.size());
            break;
        case Action::tab:
            ed.putIntoLine(std::string(tabWidth - ed.cursorIndex % tabWidth, ' '));
            break;
        case Action::toggleInsert:
            ed.insertMode = !ed.insertMode;
            break;
        case Action::toggleKeyLabels:
            screen.keyLabelsOn = !screen.keyLabelsOn;
            drawKeyLabelRow(screen);
            break;
        case Action::breakRun:
            ed.placeCursor(text.size());
            output.sendLine(text);
            endByBreak();
        case Action::refuse:
            ringBell(screen);
            break;
        case Action::lineFeed:
        case Action::nothing:
        case Action::ignore:
        case Action::ordinary:
            break;
    }
    return Outcome::goOn;
}

RedirectedLineEnds standardInputLineEnds;

}  // namespace

std::string editLine(TextScreen& screen, ConsolePort& console, bool inputIsConsole) {
    return editLine(screen, console, inputIsConsole, standardInputLineEnds);
}

std::string editLine(TextScreen& screen, ConsolePort& console, bool inputIsConsole,
                     RedirectedLineEnds& lineEnds) {
    HeldOutput output(screen);
    LineEditor ed(screen);
    for (;;) {
        Key key;
        if (inputIsConsole) {
            while (!console.keyWaiting()) {
                ed.flushBatch();
                screen.cursorShape =
                    ed.insertMode ? CursorShape::lowerHalf : CursorShape::underline;
                console.showText(screen);
                console.waitForKey(-1);
            }
            key = console.takeKey();
            screen.cursorShape = CursorShape::hidden;
        } else {
            const int byte = console.readInputByte();
            if (byte < 0) {
                ed.flushBatch();
                output.sendLine(ed.lineText);
                raiseRunTimeError(err::inputPastEnd);
            }
            // Line ends of redirected input: a carriage return ends the line, as Enter does. A
            // line feed ends it too, unless it comes right after the carriage return that ended
            // the line before: CR LF is one line end, so files with CR LF, LF or CR line ends
            // all read alike. (A line feed typed on the console, Ctrl-J, still does nothing.)
            const bool followsReturn = lineEnds.lastEndedByCarriageReturn;
            lineEnds.lastEndedByCarriageReturn = false;
            if (byte == '\n') {
                if (followsReturn) continue;
                key = charKey('\r');
            } else if (byte == 0) {
                continue;  // a NUL byte is no key: it would read as Ctrl-Break
            } else {
                key = charKey(static_cast<uint8_t>(byte));
                if (byte == '\r') lineEnds.lastEndedByCarriageReturn = true;
            }
        }
        if (handleKey(ed, screen, output, key) == Outcome::accepted) break;
        // Redirected input cannot tell whether more is waiting without blocking: each
        // character is its own batch.
        if (!inputIsConsole) ed.flushBatch();
    }
    screen.cursorShape = CursorShape::hidden;
    output.sendLine(ed.lineText);
    return ed.lineText;
}

}  // namespace tolvenik
