/*
 * Checks the text screen's geometry, line wrapping, scrolling, control codes, clearing, key label
 * row and the byte stream kept for redirected output. Each test sizes a grid, sets the cursor by
 * writing its fields, makes the calls under test and reads back rows, cursor and counters; three
 * suites run from tables of cases. Rows and columns count from 1, and the print area ends one row
 * above the grid's bottom row. On an 80-column grid, cursor column 81 means that the row is full
 * and the wrap is still to come.
 */
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support/screen_text.h"

namespace tolvenik {
namespace {

using testing::rowText;

// The common start: print area rows 1 to 24, row 25 kept for the key labels, blank cells of
// attribute 7, the cursor at row 1, column 1. Labels are off unless a test turns them on.
TextScreen freshScreen() {
    TextScreen screen;
    setTextGeometry(screen, 25, 80);
    return screen;
}

// A row of 80 cells: `text` from `column` on, blanks elsewhere.
std::string rowWith(std::string_view text, uint16_t column = 1) {
    std::string row(80, ' ');
    // The text must end by column 80: past that, replace would lengthen the string and no grid row
    // could equal it. With column 80, one character lands at index 79.
    row.replace(column - 1, text.size(), text);
    return row;
}

// Every row filled with its own letter, so that any move of a row shows.
void fillRowsWithLetters(TextScreen& screen) {
    for (uint16_t row = 1; row <= screen.rows; ++row) {
        for (uint16_t column = 1; column <= screen.columns; ++column) {
            // Row 1 gets 'A', row 24 'X' and row 25 'Y'; in a 30-row grid the codes run on past
            // 'Z', so row 30 gets '^'. Attributes are left alone.
            screen.at(row, column).code = static_cast<uint8_t>('A' + row - 1);
        }
    }
}

TEST(TextScreenGeometry, TextModeAndGraphicsModeGrids) {
    TextScreen screen;
    // Set before the sizing call, to show that the call keeps the flag.
    screen.keyLabelsOn = true;
    setTextGeometry(screen, 30, 80);
    EXPECT_EQ(screen.rows, 30);
    EXPECT_EQ(screen.columns, 80);
    EXPECT_EQ(screen.cells.size(), 30u * 80u);
    EXPECT_EQ(screen.printTop, 1);
    EXPECT_EQ(screen.printBottom, 29);
    EXPECT_EQ(screen.cursorRow, 1);
    EXPECT_EQ(screen.cursorColumn, 1);
    EXPECT_TRUE(screen.keyLabelsOn);
    for (const TextCell& cell : screen.cells) EXPECT_EQ(cell, (TextCell{' ', 7}));
    // Sizing a screen again must drop the five extra rows and move the end of the print area from
    // 29 to 24.
    setTextGeometry(screen, 25, 80);
    EXPECT_EQ(screen.printBottom, 24);
    EXPECT_EQ(screen.cells.size(), 25u * 80u);
}

// printLine from a given cursor: where each row's text lands and where the cursor ends.
struct PrintCase {
    const char* name;
    uint16_t startColumn;
    std::string text;
    // Each text is padded to 80 cells before comparing, so an empty one demands a blank row.
    std::vector<std::pair<uint16_t, std::string>> rows;  // expected rows (row, text from col 1)
    uint16_t cursorRow;
    uint16_t cursorColumn;
};

class PrintLineWrap : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintLineWrap, PlacesTextAndEndsLine) {
    const PrintCase& c = GetParam();
    TextScreen screen = freshScreen();
    screen.cursorRow = 3;
    screen.cursorColumn = c.startColumn;
    printLine(screen, c.text);
    for (const auto& [row, text] : c.rows) {
        EXPECT_EQ(rowText(screen, row), rowWith(text)) << "row " << row;
    }
    EXPECT_EQ(screen.cursorRow, c.cursorRow);
    EXPECT_EQ(screen.cursorColumn, c.cursorColumn);
}

// Neighbouring letters differ, so a text shifted by one cell fails the comparison.
const std::string eighty = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}();

// Text that does not fit in the rest of the row moves whole to the next one: ten characters from
// column 75 would end at 84, so they start on row 4, while six end at 80 and stay. Text longer
// than a row moves first and then wraps: 82 characters from column 5 fill row 4 and leave two on
// row 5. A row filled exactly gets one line end, not two, so the cursor ends on row 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintLineWrap,
    ::testing::Values(
        PrintCase{"EmptyAtColumn1", 1, "", {{3, ""}, {4, ""}}, 4, 1},
        PrintCase{"EightyFillsRow", 1, eighty, {{3, eighty}, {4, ""}}, 4, 1},
        PrintCase{"EightyOneWraps", 1, eighty + "Z", {{3, eighty}, {4, "Z"}, {5, ""}}, 5, 1},
        PrintCase{
            "TenAtColumn75StartsNewRow", 75, "0123456789", {{3, ""}, {4, "0123456789"}}, 5, 1},
        PrintCase{
            "SixAtColumn75FillsRow", 75, "012345", {{3, rowWith("012345", 75)}, {4, ""}}, 4, 1},
        PrintCase{"LongTextAtColumn5WrapsFromNewRow",
                  5,
                  eighty + "XY",
                  {{3, ""}, {4, eighty}, {5, "XY"}},
                  6,
                  1},
        PrintCase{"PastEndTextStartsNewRow", 81, "ab", {{3, ""}, {4, "ab"}}, 5, 1}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST(TextScreenScroll, LineEndOnLastPrintRowScrollsPrintAreaOnly) {
    TextScreen screen = freshScreen();
    fillRowsWithLetters(screen);
    screen.cursorRow = 24;
    screen.cursorColumn = 17;
    lineEnd(screen);
    for (uint16_t row = 1; row <= 23; ++row) {
        // After the scroll each row holds the letter of the row below it: row 1 has 'B', row 23
        // has 'X'.
        EXPECT_EQ(rowText(screen, row), std::string(80, static_cast<char>('A' + row))) << row;
    }
    EXPECT_EQ(rowText(screen, 24), std::string(80, ' '));
    EXPECT_EQ(rowText(screen, 25), std::string(80, 'Y'));
    EXPECT_EQ(screen.cursorRow, 24);
    EXPECT_EQ(screen.cursorColumn, 1);
}

// A line end on the label row gives the same result as one on row 24: rows 1 to 24 scroll, row 25
// keeps its letters, and the cursor moves up into the print area.
TEST(TextScreenScroll, LineEndOnBottomTextRowActsAsLastPrintRow) {
    TextScreen screen = freshScreen();
    fillRowsWithLetters(screen);
    screen.cursorRow = 25;
    screen.cursorColumn = 3;
    lineEnd(screen);
    EXPECT_EQ(rowText(screen, 1), std::string(80, 'B'));
    EXPECT_EQ(rowText(screen, 24), std::string(80, ' '));
    EXPECT_EQ(rowText(screen, 25), std::string(80, 'Y'));
    EXPECT_EQ(screen.cursorRow, 24);
    EXPECT_EQ(screen.cursorColumn, 1);
}

TEST(TextScreenScroll, GraphicsModeGridScrollsRowsOneTo29) {
    TextScreen screen;
    setTextGeometry(screen, 30, 80);
    fillRowsWithLetters(screen);
    screen.cursorRow = 29;
    // The x replaces the first ']' of row 29, and the line feed then scrolls, so the mixed row
    // turns up on row 28. Row 30 is outside the print area and keeps its '^'.
    writeText(screen, "x\n");
    EXPECT_EQ(rowText(screen, 27), std::string(80, '\\'));  // row 28's letter moved up
    EXPECT_EQ(rowText(screen, 28), "x" + std::string(79, ']'));
    EXPECT_EQ(rowText(screen, 29), std::string(80, ' '));
    EXPECT_EQ(rowText(screen, 30), std::string(80, '^'));
    EXPECT_EQ(screen.cursorRow, 29);
}

TEST(TextScreenScroll, WrapPastLastPrintRowScrolls) {
    TextScreen screen = freshScreen();
    screen.cursorRow = 24;
    screen.cursorColumn = 80;
    // The p fills column 80 and leaves the wrap pending; the q then forces it, which scrolls p up
    // to row 23 and puts q in column 1 of row 24.
    writeText(screen, "pq");
    EXPECT_EQ(rowText(screen, 23), rowWith("p", 80));
    EXPECT_EQ(rowText(screen, 24), rowWith("q"));
    EXPECT_EQ(screen.cursorRow, 24);
    EXPECT_EQ(screen.cursorColumn, 2);
}

// writeChar for one code, from a given cursor: the resulting cursor, cells, bells.
struct CodeCase {
    const char* name;
    uint8_t code;
    uint16_t row, column;
    uint16_t endRow, endColumn;
    // Compared even when the cursor leaves the row, so that a move which also wrote a glyph would
    // show.
    std::string expectedRow;  // the start row afterwards
    uint32_t bells;
};

class ControlCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ControlCodes, ObeyOrShowGlyph) {
    const CodeCase& c = GetParam();
    TextScreen screen = freshScreen();
    screen.cursorRow = c.row;
    screen.cursorColumn = c.column;
    writeChar(screen, c.code);
    EXPECT_EQ(screen.cursorRow, c.endRow);
    EXPECT_EQ(screen.cursorColumn, c.endColumn);
    EXPECT_EQ(rowText(screen, c.row), c.expectedRow);
    EXPECT_EQ(screen.bellsPending, c.bells);
}

const std::string blankRow(80, ' ');

// Tab stops are columns 1, 9, 17 and so on to 73, then 81; a tab on a stop goes on to the next, so
// 9 leads to 17. Codes 28 to 31 move right, left, up and down without writing, and at the ends of
// the print area they stay put instead of scrolling. The zero byte needs std::string(1, '\0'),
// because a string_view made from the literal would be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCodes,
    ::testing::Values(CodeCase{"TabAtColumn1", 9, 5, 1, 5, 9, blankRow, 0},
                      CodeCase{"TabAtColumn80", 9, 5, 80, 5, 81, blankRow, 0},
                      CodeCase{"TabAtColumn10", 9, 5, 10, 5, 17, blankRow, 0},
                      CodeCase{"TabAtColumn73FillsRow", 9, 5, 73, 5, 81, blankRow, 0},
                      CodeCase{"TabAtColumn9MovesToNextStop", 9, 5, 9, 5, 17, blankRow, 0},
                      CodeCase{"BellWritesNothing", 7, 5, 10, 5, 10, blankRow, 1},
                      CodeCase{"Code8IsAGlyph", 8, 5, 10, 5, 11, rowWith("\x08", 10), 0},
                      CodeCase{"Code0IsAGlyph", 0, 5, 1, 5, 2, rowWith(std::string(1, '\0')), 0},
                      CodeCase{"Code27IsAGlyph", 27, 5, 1, 5, 2, rowWith("\x1b"), 0},
                      CodeCase{"Code255IsAGlyph", 255, 5, 80, 5, 81, rowWith("\xff", 80), 0},
                      CodeCase{"Code11Homes", 11, 5, 10, 1, 1, blankRow, 0},
                      CodeCase{"RightWithinRow", 28, 5, 10, 5, 11, blankRow, 0},
                      CodeCase{"RightFromLastColumnToNextRow", 28, 5, 80, 6, 1, blankRow, 0},
                      CodeCase{"RightFromPastEndToNextRow", 28, 5, 81, 6, 1, blankRow, 0},
                      CodeCase{"RightOnLastPrintRowStays", 28, 24, 80, 24, 80, blankRow, 0},
                      CodeCase{"LeftWithinRow", 29, 5, 10, 5, 9, blankRow, 0},
                      CodeCase{"LeftFromColumn1ToRowAbove", 29, 5, 1, 4, 80, blankRow, 0},
                      CodeCase{"LeftOnFirstRowStays", 29, 1, 1, 1, 1, blankRow, 0},
                      CodeCase{"LeftOnBottomTextRowStays", 29, 25, 1, 25, 1, blankRow, 0},
                      CodeCase{"UpMoves", 30, 5, 10, 4, 10, blankRow, 0},
                      CodeCase{"UpOnFirstRowStays", 30, 1, 10, 1, 10, blankRow, 0},
                      CodeCase{"DownMoves", 31, 5, 10, 6, 10, blankRow, 0},
                      CodeCase{"DownOnLastPrintRowDoesNotScroll", 31, 24, 10, 24, 10, blankRow, 0},
                      CodeCase{"DownOnBottomTextRowStays", 31, 25, 10, 25, 10, blankRow, 0}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(TextScreenControlCodes, CarriageReturnAndLineFeedEndTheLine) {
    TextScreen screen = freshScreen();
    // Either byte alone ends a line, so three rows are used.
    writeText(screen, "ab\rcd\nef");
    EXPECT_EQ(rowText(screen, 1), rowWith("ab"));
    EXPECT_EQ(rowText(screen, 2), rowWith("cd"));
    EXPECT_EQ(rowText(screen, 3), rowWith("ef"));
    EXPECT_EQ(screen.cursorRow, 3);
    EXPECT_EQ(screen.cursorColumn, 3);
}

TEST(TextScreenControlCodes, FormFeedClearsPrintAreaAndDrawsLabels) {
    TextScreen screen = freshScreen();
    fillRowsWithLetters(screen);
    screen.keyLabelsOn = true;
    screen.cursorRow = 7;
    writeChar(screen, 12);
    for (uint16_t row = 1; row <= 24; ++row) EXPECT_EQ(rowText(screen, row), blankRow);
    // Row 25 was full of 'Y', so label text here proves that the form feed redrew it.
    EXPECT_EQ(rowText(screen, 25).substr(0, 10), "1       2 ");
    EXPECT_EQ(screen.cursorRow, 1);
    EXPECT_EQ(screen.cursorColumn, 1);
}

TEST(TextScreenControlCodes, WriteTextMatchesCharByChar) {
    // The one-run fast path must give the same screen as writing every byte alone.
    std::string text;
    // 37 is odd, so the formula passes through all 256 byte values before it repeats; 700 bytes
    // hold each value at least twice, control codes included.
    for (int i = 0; i < 700; ++i) text.push_back(static_cast<char>((i * 37 + 11) % 256));
    TextScreen whole = freshScreen();
    TextScreen single = freshScreen();
    // With redirection on, the comparison covers the byte stream as well as the cells.
    whole.redirected = single.redirected = true;
    whole.cursorColumn = single.cursorColumn = 70;
    writeText(whole, text);
    for (char ch : text) writeChar(single, static_cast<uint8_t>(ch));
    EXPECT_EQ(whole.cells, single.cells);
    EXPECT_EQ(whole.cursorRow, single.cursorRow);
    EXPECT_EQ(whole.cursorColumn, single.cursorColumn);
    EXPECT_EQ(whole.bellsPending, single.bellsPending);
    EXPECT_EQ(whole.pendingOutput, single.pendingOutput);
}

TEST(TextScreenControlCodes, WrittenCellsTakeTextAttribute) {
    TextScreen screen = freshScreen();
    screen.textAttribute = 0x1E;
    writeText(screen, "ab");
    EXPECT_EQ(screen.at(1, 1), (TextCell{'a', 0x1E}));
    EXPECT_EQ(screen.at(1, 2), (TextCell{'b', 0x1E}));
    // The cell after the text was not written, so it keeps attribute 7.
    EXPECT_EQ(screen.at(1, 3), (TextCell{' ', 7}));
}

struct ClearCase {
    int16_t option;
    bool printAreaBlank;
    bool labelRowRedrawn;
    bool cursorHome;
};

class ClearOptions : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearOptions, Effect) {
    const ClearCase& c = GetParam();
    TextScreen screen = freshScreen();
    fillRowsWithLetters(screen);
    screen.keyLabelsOn = true;
    screen.cursorRow = 9;
    screen.cursorColumn = 33;
    screen.cursorShape = CursorShape::underline;
    clearTextScreen(screen, c.option);
    for (uint16_t row = 1; row <= 24; ++row) {
        EXPECT_EQ(rowText(screen, row),
                  c.printAreaBlank ? blankRow : std::string(80, static_cast<char>('A' + row - 1)))
            << row;
    }
    const std::string labels =
        "1       2       3       4       5       6       7       8       "
        "9       10      ";
    // When the option leaves the label row alone, it still holds the 'Y' of the fill.
    EXPECT_EQ(rowText(screen, 25), c.labelRowRedrawn ? labels : std::string(80, 'Y'));
    EXPECT_EQ(screen.cursorRow, c.cursorHome ? 1 : 9);
    EXPECT_EQ(screen.cursorColumn, c.cursorHome ? 1 : 33);
    EXPECT_EQ(screen.cursorShape, CursorShape::underline);
}

// With labels on, -1 and 0 act alike. Option 1 leaves cells and cursor as they were; option 2
// blanks the print area and homes the cursor but does not touch row 25.
INSTANTIATE_TEST_SUITE_P(Cases, ClearOptions,
                         ::testing::Values(ClearCase{-1, true, true, true},
                                           ClearCase{0, true, true, true},
                                           ClearCase{1, false, false, false},
                                           ClearCase{2, true, false, true}));

TEST(TextScreenClear, OutOfRangeOptionRaisesError5AndLeavesScreen) {
    for (int16_t option : {int16_t{3}, int16_t{-2}, int16_t{32767}, int16_t{-32768}}) {
        TextScreen screen = freshScreen();
        fillRowsWithLetters(screen);
        screen.cursorRow = 4;
        // Copied after the setup, so that a clear which blanked any cell before raising the error
        // would show; the cursor on row 4 likewise reveals an early move home.
        const TextScreen before = screen;
        try {
            clearTextScreen(screen, option);
            ADD_FAILURE() << "no error for option " << option;
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, 5);
        }
        EXPECT_EQ(screen.cells, before.cells);
        EXPECT_EQ(screen.cursorRow, 4);
        EXPECT_EQ(screen.cursorColumn, 1);
    }
}

TEST(TextScreenClear, LabelsOffBlanksWholeGridLightGrey) {
    TextScreen screen = freshScreen();
    fillRowsWithLetters(screen);
    // An attribute other than 7 makes a clear that resets only the character codes fail.
    for (TextCell& cell : screen.cells) cell.attribute = 0x4F;
    clearTextScreen(screen, -1);
    for (const TextCell& cell : screen.cells) EXPECT_EQ(cell, (TextCell{' ', 7}));
    EXPECT_EQ(screen.cursorRow, 1);
    EXPECT_EQ(screen.cursorColumn, 1);
}

TEST(TextScreenKeyLabels, LabelPositionsAndCursorKept) {
    TextScreen screen = freshScreen();
    screen.keyLabelsOn = true;
    screen.cursorRow = 12;
    // The pending-wrap column must survive the drawing too, not be brought back to 80 or wrapped.
    screen.cursorColumn = 81;
    drawKeyLabelRow(screen);
    EXPECT_EQ(screen.cursorRow, 12);
    EXPECT_EQ(screen.cursorColumn, 81);
    for (uint16_t column = 1; column <= 80; ++column) {
        char expected = ' ';
        // Column 1 gives '1' + 0, column 9 gives '1' + 1 = '2' and column 65 gives '9'. The tenth
        // label needs two cells, so columns 73 and 74 are handled apart.
        if ((column - 1) % 8 == 0 && column < 73) expected = static_cast<char>('1' + column / 8);
        if (column == 73) expected = '1';
        if (column == 74) expected = '0';
        EXPECT_EQ(screen.at(25, column).code, expected) << "column " << column;
        EXPECT_EQ(screen.at(25, column).attribute, 7);
    }
    screen.keyLabelsOn = false;
    // With labels off the same call blanks the row instead of leaving old labels behind.
    drawKeyLabelRow(screen);
    EXPECT_EQ(rowText(screen, 25), blankRow);
    EXPECT_TRUE(screen.pendingOutput.empty());
}

TEST(TextScreenRedirected, ByteStreamHoldsCharactersAndLineEnds) {
    TextScreen screen = freshScreen();
    screen.redirected = true;
    screen.keyLabelsOn = true;
    clearTextScreen(screen, -1);
    printLine(screen, "Hello");
    printLine(screen, "");
    // The tab goes from column 2 to 9 and so adds seven blanks to the stream. The bell is only
    // counted, 0x1c and 0x0b move the cursor without adding bytes, and 8 passes through as a
    // character.
    writeText(screen, "a\tb\x07\x1c\x0b\x08");
    writeChar(screen, 12);
    drawKeyLabelRow(screen);
    writeText(screen, "A,B? ");
    // Clearing, the form feed and the label row add nothing. The literal is split because A is a
    // hex digit and would otherwise become part of the \x08 escape.
    EXPECT_EQ(screen.pendingOutput,
              "Hello\r\n\r\na       b\x08"
              "A,B? ");
    EXPECT_EQ(screen.bellsPending, 1u);
}

TEST(TextScreenRedirected, WrapAtRightEdgeIsALineEnd) {
    TextScreen screen = freshScreen();
    screen.redirected = true;
    printLine(screen, eighty + "Z");
    // The wrap before Z puts a line end in the stream, just as the end of the printed line does.
    EXPECT_EQ(screen.pendingOutput, eighty + "\r\nZ\r\n");
}

TEST(TextScreenRedirected, NothingWhenNotRedirected) {
    TextScreen screen = freshScreen();
    printLine(screen, "Hello");
    EXPECT_TRUE(screen.pendingOutput.empty());
}

}  // namespace
}  // namespace tolvenik
