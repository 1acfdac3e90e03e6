#include "console/line_editor.h"

#include <algorithm>
#include <string_view>

#include "console/editor_keys.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

constexpr size_t maximumLength = 255;
constexpr size_t batchCapacity = 16;
constexpr size_t tabWidth = 8;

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

// The editing state of one line.
struct Editor {
    Editor(TextScreen& theScreen, HeldOutput& theOutput) : screen(theScreen), output(theOutput) {
        if (screen.cursorColumn > screen.columns) lineEnd(screen);
        inputStart = {screen.cursorRow, screen.cursorColumn};
    }

    TextScreen& screen;
    HeldOutput& output;
    std::string text;
    size_t cursor = 0;  // index into text
    bool insertMode = false;
    std::string typedBatch;  // at most batchCapacity characters
    CellPosition inputStart;
    size_t shownLength = 0;  // the cells the line covers on the screen
};

// ---------------------------------------------------------------------------------------------
// The display of the line: where its cells are, and the refresh step that brings them in line
// with the text.

// The index of the first cell of the line that lies inside the print area.
size_t firstShownIndex(const Editor& ed) {
    if (ed.inputStart.row >= ed.screen.printTop) return 0;
    const size_t rowsAbove = static_cast<size_t>(ed.screen.printTop - ed.inputStart.row);
    return rowsAbove * ed.screen.columns - static_cast<size_t>(ed.inputStart.column - 1);
}

CellPosition cellOf(const Editor& ed, size_t index) {
    const size_t offset = static_cast<size_t>(ed.inputStart.column - 1) + index;
    return {ed.inputStart.row + static_cast<int>(offset / ed.screen.columns),
            static_cast<uint16_t>(offset % ed.screen.columns + 1)};
}

// A cell scrolled away above the print area is not shown: the cursor then stands on the top
// row, in that cell's column.
void moveCursorTo(Editor& ed, CellPosition cell) {
    ed.screen.cursorRow = static_cast<uint16_t>(std::max<int>(cell.row, ed.screen.printTop));
    ed.screen.cursorColumn = cell.column;
}

// A line end from the cursor's row; when that scrolls the print area, the line's first cell
// moves up with it.
void scrollOneRow(Editor& ed) {
    const bool scrolls = ed.screen.cursorRow >= ed.screen.printBottom;
    lineEnd(ed.screen);
    if (scrolls) --ed.inputStart.row;
}

// One cell of the line, as an ordinary character (a control code shows its glyph; the line never
// holds a code that writeChar would obey).
void putCell(Editor& ed, uint8_t code) {
    if (ed.screen.cursorColumn > ed.screen.columns) scrollOneRow(ed);
    writeChar(ed.screen, code);
}

// The text cursor to the cell of `index`. An index just past the last column of a row puts it
// at column 1 of the next row, scrolling the print area if that row lies below it.
void placeCursor(Editor& ed, size_t index) {
    CellPosition cell = cellOf(ed, index);
    while (cell.row > ed.screen.printBottom) {
        ed.screen.cursorRow = ed.screen.printBottom;
        scrollOneRow(ed);
        --cell.row;
    }
    moveCursorTo(ed, cell);
}

// Brings the cells from `firstChanged` on in line with the text, blanks the cells the line no
// longer covers, then puts the text cursor at the editor's cursor.
void refresh(Editor& ed, size_t firstChanged) {
    const size_t covered = std::max(ed.text.size(), ed.shownLength);
    // On a screen too small for the whole line its start may have scrolled away above the print
    // area: those cells are not shown, and writing begins at the first shown one.
    const size_t shownFrom = firstShownIndex(ed);
    firstChanged = std::max(firstChanged, shownFrom);
    if (firstChanged < covered) {
        if (firstChanged == shownFrom) {
            moveCursorTo(ed, cellOf(ed, firstChanged));  // inputStart, or column 1 of printTop
        } else {
            // Just after the cell before: writing wraps from there as ordinary output does.
            const CellPosition before = cellOf(ed, firstChanged - 1);
            moveCursorTo(ed, {before.row, static_cast<uint16_t>(before.column + 1)});
        }
        for (size_t i = firstChanged; i < covered; ++i)
            putCell(ed, i < ed.text.size() ? static_cast<uint8_t>(ed.text[i]) : ' ');
        ed.shownLength = ed.text.size();
    }
    placeCursor(ed, ed.cursor);
}

// ---------------------------------------------------------------------------------------------
// Changes to the text.

// Puts a group of characters into the line at the cursor; a group that would make the line
// longer than 255 characters is refused as a whole, with one bell.
void putIntoLine(Editor& ed, std::string_view chars) {
    const size_t length = ed.text.size();
    if (ed.insertMode) {
        if (length + chars.size() > maximumLength) {
            ringBell(ed.screen);
            return;
        }
        ed.text.insert(ed.cursor, chars);
    } else {
        if (std::max(length, ed.cursor + chars.size()) > maximumLength) {
            ringBell(ed.screen);
            return;
        }
        ed.text.replace(ed.cursor, std::min(chars.size(), length - ed.cursor), chars);
    }
    const size_t firstChanged = ed.cursor;
    ed.cursor += chars.size();
    refresh(ed, firstChanged);
}

void flushBatch(Editor& ed) {
    if (ed.typedBatch.empty()) return;
    putIntoLine(ed, ed.typedBatch);
    ed.typedBatch.clear();
}

// An ordinary character: gathered into the batch, which goes into the line when it is full or
// when no further key is waiting.
void typeCharacter(Editor& ed, uint8_t code) {
    if (ed.typedBatch.size() == batchCapacity) flushBatch(ed);
    ed.typedBatch.push_back(static_cast<char>(code));
}

void erase(Editor& ed, size_t from, size_t count) {
    ed.text.erase(from, count);
    refresh(ed, from);
}

void moveTo(Editor& ed, size_t index) {
    ed.cursor = index;
    placeCursor(ed, index);
}

// ---------------------------------------------------------------------------------------------
// The actions of the key table.

void backspace(Editor& ed) {
    if (ed.text.empty()) return;
    if (ed.cursor > 0) --ed.cursor;  // at index 0 the character under the cursor goes
    erase(ed, ed.cursor, 1);
}

void deleteChar(Editor& ed) {
    if (ed.cursor < ed.text.size()) erase(ed, ed.cursor, 1);
}

void moveLeft(Editor& ed) {
    moveTo(ed, ed.cursor > 0 ? ed.cursor - 1 : 0);
}

void moveRight(Editor& ed) {
    if (ed.cursor < ed.text.size()) {
        moveTo(ed, ed.cursor + 1);
    } else {
        typeCharacter(ed, ' ');
    }
}

void moveHome(Editor& ed) {
    moveTo(ed, 0);
}

void moveEnd(Editor& ed) {
    moveTo(ed, ed.text.size());
}

void wordLeft(Editor& ed) {
    size_t i = ed.cursor;
    while (i > 0 && !isWordCharacter(ed.text[i - 1])) --i;
    while (i > 0 && isWordCharacter(ed.text[i - 1])) --i;
    moveTo(ed, i);
}

void wordRight(Editor& ed) {
    size_t i = ed.cursor;
    while (i < ed.text.size() && isWordCharacter(ed.text[i])) ++i;
    while (i < ed.text.size() && !isWordCharacter(ed.text[i])) ++i;
    moveTo(ed, i);
}

void eraseToEnd(Editor& ed) {
    erase(ed, ed.cursor, ed.text.size() - ed.cursor);
}

void eraseLine(Editor& ed) {
    ed.cursor = 0;
    erase(ed, 0, ed.text.size());
}

void tab(Editor& ed) {
    putIntoLine(ed, std::string(tabWidth - ed.cursor % tabWidth, ' '));
}

void toggleInsert(Editor& ed) {
    ed.insertMode = !ed.insertMode;
}

void toggleKeyLabels(Editor& ed) {
    ed.screen.keyLabelsOn = !ed.screen.keyLabelsOn;
    drawKeyLabelRow(ed.screen);
}

[[noreturn]] void breakRun(Editor& ed) {
    placeCursor(ed, ed.text.size());
    ed.output.sendLine(ed.text);
    endByBreak();
}

void refuse(Editor& ed) {
    ringBell(ed.screen);
}

enum class Outcome : uint8_t { goOn, accepted };

// Handles one key by the key table.
Outcome handleKey(Editor& ed, Key key) {
    const EditAction action = editActionOf(key);
    if (action == EditAction::ordinary) {
        typeCharacter(ed, key.code);
        return Outcome::goOn;
    }
    flushBatch(ed);
    if (setsOverwriteFirst(action)) ed.insertMode = false;
    switch (action) {
        case EditAction::enter:
            return Outcome::accepted;
        case EditAction::backspace:
            backspace(ed);
            break;
        case EditAction::deleteChar:
            deleteChar(ed);
            break;
        case EditAction::left:
            moveLeft(ed);
            break;
        case EditAction::right:
            moveRight(ed);
            break;
        case EditAction::home:
            moveHome(ed);
            break;
        case EditAction::end:
            moveEnd(ed);
            break;
        case EditAction::wordLeft:
            wordLeft(ed);
            break;
        case EditAction::wordRight:
            wordRight(ed);
            break;
        case EditAction::eraseToEnd:
            eraseToEnd(ed);
            break;
        case EditAction::eraseLine:
            eraseLine(ed);
            break;
        case EditAction::tab:
            tab(ed);
            break;
        case EditAction::toggleInsert:
            toggleInsert(ed);
            break;
        case EditAction::toggleKeyLabels:
            toggleKeyLabels(ed);
            break;
        case EditAction::breakRun:
            breakRun(ed);
        case EditAction::refuse:
            refuse(ed);
            break;
        case EditAction::lineFeed:
        case EditAction::nothing:
        case EditAction::ignore:
        case EditAction::ordinary:
            break;
    }
    return Outcome::goOn;
}

}  // namespace

std::string editLine(TextScreen& screen, ConsolePort& console, KeySource& keys) {
    // Redirected input never waits in the loop below: what was written before the line (the
    // prompt, "Redo from start") goes out now, before the line's first read.
    if (!keys.fromKeyboard()) console.showText(screen);
    HeldOutput output(screen);
    Editor ed(screen, output);
    for (;;) {
        while (!keys.keyWaiting()) {
            flushBatch(ed);
            screen.cursorShape = ed.insertMode ? CursorShape::lowerHalf : CursorShape::underline;
            console.showText(screen);
            keys.waitForKey();
        }
        const std::optional<Key> key = keys.takeKey();
        if (keys.fromKeyboard()) screen.cursorShape = CursorShape::hidden;
        if (!key) {
            flushBatch(ed);
            output.sendLine(ed.text);
            raiseRunTimeError(err::inputPastEnd);
        }
        if (*key == keyWithoutCode) continue;  // a key press the line has no use for
        if (handleKey(ed, *key) == Outcome::accepted) break;
        // Redirected input cannot tell whether more is waiting without blocking: each character
        // is its own batch.
        if (!keys.fromKeyboard()) flushBatch(ed);
    }
    screen.cursorShape = CursorShape::hidden;
    output.sendLine(ed.text);
    return ed.text;
}

}  // namespace tolvenik
