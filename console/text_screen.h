// The text screen: a pure model of the character grid, its print area, the bottom text row and
// the text cursor. The platform shows it; nothing here touches a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenik {

enum class CursorShape : uint8_t { hidden, underline, lowerHalf };

struct TextCell {
    uint8_t code = ' ';
    uint8_t attribute = 7;
    friend bool operator==(const TextCell&, const TextCell&) = default;
};

struct TextScreen {
    uint16_t columns = 80;
    uint16_t rows = 25;
    std::vector<TextCell> cells = std::vector<TextCell>(80 * 25);  // row-major, rows x columns
    uint16_t printTop = 1;
    uint16_t printBottom = 24;
    uint16_t cursorRow = 1;
    uint16_t cursorColumn = 1;  // columns + 1: past the end of the row
    uint8_t textAttribute = 7;
    uint8_t fillAttribute = 7;
    bool keyLabelsOn = false;
    CursorShape cursorShape = CursorShape::hidden;

    // What the platform still has to do: bells rung since it last looked, and, when standard
    // output is not the console, the bytes to send there (characters, CR LF for a line end).
    uint32_t bellsPending = 0;
    bool redirected = false;
    std::string pendingOutput;

    TextCell& at(uint16_t row, uint16_t column) {
        return cells[(row - 1) * static_cast<size_t>(columns) + (column - 1)];
    }
    const TextCell& at(uint16_t row, uint16_t column) const {
        return cells[(row - 1) * static_cast<size_t>(columns) + (column - 1)];
    }
};

// A blank grid of the given size, print area rows 1 to rows - 1, cursor at (1, 1).
void setTextGeometry(TextScreen& screen, uint16_t rows, uint16_t columns);

void writeChar(TextScreen& screen, uint8_t code);
void writeText(TextScreen& screen, std::string_view text);
void lineEnd(TextScreen& screen);
void printLine(TextScreen& screen, std::string_view text);
// The text-mode clear; raises error 5 for an option outside -1 to 2.
void clearTextScreen(TextScreen& screen, int16_t option);
void drawKeyLabelRow(TextScreen& screen);
void ringBell(TextScreen& screen);

}  // namespace tolvenik
