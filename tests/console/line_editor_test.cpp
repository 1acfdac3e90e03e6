#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

using testing::Burst;
using testing::keysOf;
using testing::rowText;
using testing::rowTrimmed;
using testing::ScriptedConsole;
using testing::slowly;

const Key enter = charKey(13);
const Key backspace = charKey(8);
const Key tab = charKey(9);
const Key esc = charKey(27);
const Key home = scanKey(scan::home);
const Key end = scanKey(scan::end);
const Key left = scanKey(scan::left);
const Key right = scanKey(scan::right);
const Key del = scanKey(scan::del);
const Key ins = scanKey(scan::insert);
const Key ctrlLeft = scanKey(scan::ctrlLeft);
const Key ctrlRight = scanKey(scan::ctrlRight);
const Key ctrlEnd = scanKey(scan::ctrlEnd);
const Key ctrlT = charKey(20);
const Key ctrlC = charKey(3);

// A line edited after the prompt "> " on row 5: the line starts at row 5, column 3.
struct Session {
    TextScreen screen;
    ScriptedConsole console;

    explicit Session(uint16_t row = 5, uint16_t column = 1) {
        screen.cursorRow = row;
        screen.cursorColumn = column;
    }
    void prompt() { writeText(screen, "> "); }
    void keys(std::string_view text) { console.add(slowly(text)); }
    void keys(std::initializer_list<Key> list) {
        for (Key k : list) console.add(Burst{k});
    }
    std::string edit() {
        KeySource keyboard(console);
        return editLine(screen, console, keyboard);
    }
    unsigned bells() const { return console.bells + screen.bellsPending; }
};

// One key at a time, each its own burst: the key table row by row.
struct EditCase {
    const char* name;
    std::vector<Burst> keys;  // Enter follows
    std::string line;
    std::string row;        // row 5, trailing blanks removed
    uint16_t cursorColumn;  // where the text cursor stands when Enter is handled
    unsigned bells;
};

std::vector<Burst> script(std::initializer_list<std::vector<Burst>> parts) {
    std::vector<Burst> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
std::vector<Burst> k(std::initializer_list<Key> keys) {
    std::vector<Burst> bursts;
    for (Key key : keys) bursts.push_back({key});
    return bursts;
}

class EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTest, LineAndCells) {
    const EditCase& c = GetParam();
    Session s;
    s.prompt();
    s.console.add(c.keys);
    s.console.add(Burst{enter});
    EXPECT_EQ(s.edit(), c.line);
    EXPECT_EQ(rowTrimmed(s.screen, 5), c.row);
    EXPECT_EQ(s.screen.cursorRow, 5);
    EXPECT_EQ(s.screen.cursorColumn, c.cursorColumn);
    EXPECT_EQ(s.bells(), c.bells);
    EXPECT_EQ(s.screen.cursorShape, CursorShape::hidden);
    EXPECT_TRUE(s.console.bursts.empty());
}

const std::string marked = "12 ab,cd";  // word characters: digits and letters

INSTANTIATE_TEST_SUITE_P(
    KeyTable, EditTest,
    ::testing::Values(
        EditCase{"typing", slowly("25,30"), "25,30", "> 25,30", 8, 0},
        EditCase{"backspaceAtStartDeletesUnderCursor",
                 script({slowly("123"), k({home, backspace})}), "23", "> 23", 3, 0},
        EditCase{"backspaceDeletesBefore", script({slowly("123"), k({left, backspace})}), "13",
                 "> 13", 4, 0},
        EditCase{"backspaceOnEmptyLine", k({backspace}), "", ">", 3, 0},
        EditCase{"rightAtEndTypesSpace", script({slowly("12"), k({right})}), "12 ", "> 12", 6, 0},
        EditCase{"rightAtEndThenCharacter", script({slowly("12"), k({right}), slowly("x")}), "12 x",
                 "> 12 x", 7, 0},
        EditCase{"rightInsideMoves", script({slowly("12"), k({home, right}), slowly("x")}), "1x",
                 "> 1x", 5, 0},
        EditCase{"tabAtIndex3PutsFiveSpaces", script({slowly("abc"), k({tab}), slowly("x")}),
                 "abc     x", "> abc     x", 12, 0},
        EditCase{"tabAtIndex0PutsEight", script({k({tab}), slowly("x")}), "        x",
                 ">         x", 12, 0},
        EditCase{"tabOverwritesInOverwriteMode", script({slowly("abcdefghij"), k({home, tab})}),
                 "        ij", ">         ij", 11, 0},
        EditCase{"del", script({slowly("1234"), k({home, right, del})}), "134", "> 134", 4, 0},
        EditCase{"delAtEndDoesNothing", script({slowly("12"), k({del})}), "12", "> 12", 5, 0},
        EditCase{"homeAndEnd",
                 script({slowly("abc"), k({home}), slowly("X"), k({end}), slowly("d")}), "Xbcd",
                 "> Xbcd", 7, 0},
        EditCase{
            "homeAndEndByCodes",
            script({slowly("abc"), k({charKey(11)}), slowly("X"), k({charKey(14)}), slowly("d")}),
            "Xbcd", "> Xbcd", 7, 0},
        EditCase{"leftAndRightByCodes",
                 script({slowly("abc"), k({charKey(29), charKey(29)}), slowly("X"),
                         k({charKey(28)}), slowly("Y")}),
                 "aXcY", "> aXcY", 7, 0},
        EditCase{"leftAtStartDoesNothing", script({slowly("ab"), k({home, left}), slowly("X")}),
                 "Xb", "> Xb", 4, 0},
        EditCase{"ctrlEnd", script({slowly("12345"), k({home, right, right, ctrlEnd})}), "12",
                 "> 12", 5, 0},
        EditCase{"ctrlEndByCode", script({slowly("12345"), k({left, left, charKey(5)})}), "123",
                 "> 123", 6, 0},
        EditCase{"escEmptiesTheLine", script({slowly("12345"), k({left, esc}), slowly("z")}), "z",
                 "> z", 4, 0},
        EditCase{"ctrlUEmptiesTheLine", script({slowly("12345"), k({charKey(21)})}), "", ">", 3, 0},
        EditCase{"insertShiftsTheRest", script({slowly("abc"), k({home, ins}), slowly("XY")}),
                 "XYabc", "> XYabc", 5, 0},
        EditCase{"leftSetsOverwrite",
                 script({slowly("abc"), k({home, ins}), slowly("X"), k({left}), slowly("Y")}),
                 "Yabc", "> Yabc", 4, 0},
        EditCase{"insTwiceIsOverwrite", script({slowly("abc"), k({home, ins, ins}), slowly("X")}),
                 "Xbc", "> Xbc", 4, 0},
        EditCase{"ctrlJDoesNothingButSetsOverwrite",
                 script({slowly("ab"), k({home, ins, charKey(10)}), slowly("X")}), "Xb", "> Xb", 4,
                 0},
        EditCase{"functionKeysDoNothing",
                 script({slowly("ab"), k({scanKey(scan::f1), scanKey(68), scanKey(scan::f12)}),
                         slowly("c")}),
                 "abc", "> abc", 6, 0},
        EditCase{"controlCodesAreOrdinary", slowly("a\x01\x1a"), "a\x01\x1a", "> a\x01\x1a", 6, 0},
        EditCase{"otherKeysWithoutCharacterIgnored",
                 script({slowly("ab"), k({scanKey(141), scanKey(1)}), slowly("c")}), "abc", "> abc",
                 6, 0},
        // Word moves; after the move, Ins and "|" mark where the cursor went.
        EditCase{"ctrlLeftOnce", script({slowly(marked), k({ctrlLeft, ins}), slowly("|")}),
                 "12 ab,|cd", "> 12 ab,|cd", 10, 0},
        EditCase{"ctrlLeftTwice",
                 script({slowly(marked), k({ctrlLeft, charKey(2), ins}), slowly("|")}), "12 |ab,cd",
                 "> 12 |ab,cd", 7, 0},
        EditCase{
            "ctrlLeftToStart",
            script({slowly(marked), k({ctrlLeft, ctrlLeft, ctrlLeft, ctrlLeft, ins}), slowly("|")}),
            "|12 ab,cd", "> |12 ab,cd", 4, 0},
        EditCase{"ctrlLeftFromInsideAWord",
                 script({slowly(marked), k({home, right, ctrlLeft, ins}), slowly("|")}),
                 "|12 ab,cd", "> |12 ab,cd", 4, 0},
        EditCase{"ctrlRightOnce", script({slowly(marked), k({home, ctrlRight, ins}), slowly("|")}),
                 "12 |ab,cd", "> 12 |ab,cd", 7, 0},
        EditCase{"ctrlRightTwice",
                 script({slowly(marked), k({home, ctrlRight, charKey(6), ins}), slowly("|")}),
                 "12 ab,|cd", "> 12 ab,|cd", 10, 0},
        EditCase{
            "ctrlRightToEnd",
            script({slowly(marked), k({home, ctrlRight, ctrlRight, ctrlRight, ins}), slowly("|")}),
            "12 ab,cd|", "> 12 ab,cd|", 12, 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(LineEditorTest, RefusedKeysRingTheBellAndLeaveTheLine) {
    const Key refused[] = {
        scanKey(scan::up),
        charKey(30),
        scanKey(scan::down),
        charKey(31),
        charKey(7),
        charKey(12),
        scanKey(scan::ctrlHome),
        scanKey(scan::ctrlPageDown),
        scanKey(scan::pageUp),
        scanKey(scan::pageDown),
        scanKey(scan::ctrlPageUp),
        scanKey(scan::shiftTab),
        scanKey(scan::ctrlPrintScreen),
        scanKey(scan::ctrl2),
        scanKey(scan::altQ),
        scanKey(scan::altM),
        scanKey(scan::alt1),
        scanKey(scan::altEquals),
        scanKey(84),
        scanKey(103),
        scanKey(113),
        scanKey(135),
        scanKey(140),
    };
    for (Key key : refused) {
        Session s;
        s.prompt();
        s.keys("ab");
        s.keys({key});
        s.keys("c");
        s.keys({enter});
        EXPECT_EQ(s.edit(), "abc") << int(key.code) << "/" << int(key.scan);
        EXPECT_EQ(s.bells(), 1u) << int(key.code) << "/" << int(key.scan);
        EXPECT_EQ(rowTrimmed(s.screen, 5), "> abc");
    }
}

TEST(LineEditorTest, The256thCharacterIsRefused) {
    Session s;
    s.prompt();
    s.keys(std::string(255, 'x'));
    s.keys("y");
    s.keys({enter});
    EXPECT_EQ(s.edit(), std::string(255, 'x'));
    EXPECT_EQ(s.bells(), 1u);
    // 78 cells on row 5 after the prompt, 80 on rows 6 and 7, the last 17 on row 8.
    EXPECT_EQ(rowText(s.screen, 5), "> " + std::string(78, 'x'));
    EXPECT_EQ(rowText(s.screen, 7), std::string(80, 'x'));
    EXPECT_EQ(rowTrimmed(s.screen, 8), std::string(17, 'x'));
    EXPECT_EQ(s.screen.cursorRow, 8);
    EXPECT_EQ(s.screen.cursorColumn, 18);
}

TEST(LineEditorTest, FullLineRefusesInsertButAllowsOverwrite) {
    Session s;
    s.keys(std::string(255, 'x'));
    s.keys({home, ins});
    s.keys("y");
    s.keys({ins});
    s.keys("z");
    s.keys({tab});
    s.keys({end, tab, enter});
    const std::string got = s.edit();
    // y is refused in insert mode; z overwrites index 0; Tab at index 1 overwrites 7 cells; Tab
    // at the end would make the line 256 long: refused.
    EXPECT_EQ(got, "z" + std::string(7, ' ') + std::string(247, 'x'));
    EXPECT_EQ(s.bells(), 2u);
}

struct BatchCase {
    size_t before;      // characters typed one by one
    size_t burst;       // then typed in one burst, faster than shown
    size_t lineLength;  // the line after
    unsigned bells;
};

TEST(LineEditorTest, TypedBatchesAreRefusedAsAGroup) {
    const BatchCase cases[] = {
        {250, 5, 255, 0},   // fits
        {250, 6, 250, 1},   // one group too long: all six refused, one bell
        {250, 16, 250, 1},  // sixteen at most in one group
        {250, 17, 251, 1},  // the first sixteen refused together, the seventeenth fits
        {200, 40, 240, 0},
        {240, 40, 248, 2},  // groups of 16 and 16 refused, each with its bell; the last 8 fit
    };
    for (const BatchCase& c : cases) {
        Session s;
        s.keys(std::string(c.before, 'x'));
        s.console.add(keysOf(std::string(c.burst, 'y')));
        s.keys({enter});
        const std::string line = s.edit();
        EXPECT_EQ(line.size(), c.lineLength) << c.before << "+" << c.burst;
        EXPECT_EQ(s.bells(), c.bells) << c.before << "+" << c.burst;
        EXPECT_EQ(line, std::string(c.before, 'x') + std::string(c.lineLength - c.before, 'y'));
    }
}

TEST(LineEditorTest, ABurstIsShownOnceAndEditedAsOneGroup) {
    Session s;
    s.prompt();
    Burst burst = keysOf("12");
    burst.push_back(home);
    for (Key key : keysOf("ab")) burst.push_back(key);
    s.console.add(burst);
    s.keys({enter});
    EXPECT_EQ(s.edit(), "ab");
    EXPECT_EQ(rowTrimmed(s.screen, 5), "> ab");
    // The screen is shown before each wait: once before the burst, once before Enter.
    EXPECT_EQ(s.console.shownShapes.size(), 2u);
}

TEST(LineEditorTest, CursorShapeFollowsTheMode) {
    Session s;
    s.keys("a");
    s.keys({ins});
    s.keys("b");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "ab");
    const std::vector<CursorShape> expected = {CursorShape::underline, CursorShape::underline,
                                               CursorShape::lowerHalf, CursorShape::lowerHalf};
    EXPECT_EQ(s.console.shownShapes, expected);
    EXPECT_EQ(s.screen.cursorShape, CursorShape::hidden);
}

TEST(LineEditorTest, CtrlTSwitchesTheKeyLabels) {
    std::string labels;
    for (int n = 1; n <= 10; ++n) {
        std::string label = std::to_string(n);
        label.resize(8, ' ');
        labels += label;
    }
    Session s;
    s.prompt();
    s.keys("ab");
    s.keys({ctrlT});
    s.keys("c");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "abc");
    EXPECT_EQ(rowText(s.screen, 25), labels);
    EXPECT_EQ(rowTrimmed(s.screen, 5), "> abc");
    EXPECT_TRUE(s.screen.keyLabelsOn);  // lasts beyond the line

    s.keys({ctrlT, enter});
    EXPECT_EQ(s.edit(), "");
    EXPECT_EQ(rowTrimmed(s.screen, 25), "");
    EXPECT_FALSE(s.screen.keyLabelsOn);
}

TEST(LineEditorTest, CtrlCAndCtrlBreakEndTheRunAfterTheTypedText) {
    for (Key breakKey : {ctrlC, ctrlBreakKey}) {
        Session s;
        s.prompt();
        s.keys("12");
        s.keys({home});
        Burst burst = keysOf("ab");  // still in the batch when the break arrives
        burst.push_back(end);
        burst.push_back(left);
        burst.push_back(left);
        burst.push_back(breakKey);
        s.console.add(burst);
        EXPECT_THROW(s.edit(), BreakEnd);
        EXPECT_EQ(rowTrimmed(s.screen, 5), "> ab");
        EXPECT_EQ(s.screen.cursorRow, 5);
        EXPECT_EQ(s.screen.cursorColumn, 5);
    }
}

TEST(LineEditorTest, EnterLeavesTheCursorWhereItStood) {
    Session s;
    s.prompt();
    s.keys("abcd");
    s.keys({left, left, enter});
    EXPECT_EQ(s.edit(), "abcd");
    EXPECT_EQ(s.screen.cursorRow, 5);
    EXPECT_EQ(s.screen.cursorColumn, 5);
}

TEST(LineEditorTest, EscBlanksEveryCellTheLineCovered) {
    Session s;
    s.prompt();
    s.keys(std::string(100, '7'));
    s.keys({home, esc, enter});
    EXPECT_EQ(s.edit(), "");
    EXPECT_EQ(rowText(s.screen, 5), "> " + std::string(78, ' '));
    EXPECT_EQ(rowTrimmed(s.screen, 6), "");
    EXPECT_EQ(s.screen.cursorRow, 5);
    EXPECT_EQ(s.screen.cursorColumn, 3);
}

TEST(LineEditorTest, ALongLineWrapsAndScrollsThePrintAreaWithItsStart) {
    Session s(10, 1);
    writeText(s.screen, "marker");
    s.screen.keyLabelsOn = true;
    drawKeyLabelRow(s.screen);
    const std::string labelRow = rowText(s.screen, 25);
    s.screen.cursorRow = 24;
    s.screen.cursorColumn = 70;
    s.keys("abcdefghijklmnopqrst");
    s.keys({home});
    s.keys("X");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "Xbcdefghijklmnopqrst");
    EXPECT_EQ(rowTrimmed(s.screen, 9), "marker");
    EXPECT_EQ(rowTrimmed(s.screen, 10), "");
    EXPECT_EQ(rowText(s.screen, 23), std::string(69, ' ') + "Xbcdefghijk");
    EXPECT_EQ(rowTrimmed(s.screen, 24), "lmnopqrst");
    EXPECT_EQ(rowText(s.screen, 25), labelRow);
    // Home went to the line's start, moved up with the scroll; X went there.
    EXPECT_EQ(s.screen.cursorRow, 23);
    EXPECT_EQ(s.screen.cursorColumn, 71);
}

// On a screen whose print area holds fewer cells than the line, the line's start scrolls away
// above the top; an edit there must not shift what is shown of the rest.
TEST(LineEditorTest, ALineWhoseStartScrolledAwayIsStillShownInPlace) {
    Session s(1, 10);
    setTextGeometry(s.screen, 4, 16);  // print area: rows 1 to 3, 48 cells
    s.screen.cursorRow = 1;
    s.screen.cursorColumn = 10;
    const Key tab = charKey(9), ctrlLeft = scanKey(scan::ctrlLeft);
    s.keys({tab, tab, tab, tab, tab});  // 40 spaces: the line runs past row 3 and scrolls once
    s.keys("[");
    s.keys({ctrlLeft});  // back over the non-word characters to index 0, now above the top
    s.keys("[");
    s.keys({scanKey(scan::end)});
    s.keys("Z");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "[" + std::string(39, ' ') + "[Z");
    // Index i stands at row (9 + i) / 16 counted from row 0, column (9 + i) % 16 + 1: after the
    // one scroll, the two brackets and the Z at the end stand on row 3, columns 2 to 3 and 3.
    EXPECT_EQ(rowTrimmed(s.screen, 1), "");
    EXPECT_EQ(rowTrimmed(s.screen, 2), "");
    EXPECT_EQ(rowTrimmed(s.screen, 3), " [Z");
    EXPECT_EQ(s.screen.cursorRow, 3);
    EXPECT_EQ(s.screen.cursorColumn, 4);
}

// A print area of one row, 12 cells, and a line of 16 after "> ": indices 0 to 9 fill
// columns 3 to 12, the line wraps and the row scrolls, so indices 10 to 15 stand in columns 1
// to 6. A cursor whose cell has scrolled away stands on the top row, in that cell's column.
TEST(LineEditorTest, OnAOneRowPrintAreaTheCursorStaysOnTheRowShown) {
    const struct {
        const char* name;
        std::vector<Key> after;  // keys after the 16 characters, before Enter
        uint16_t cursorColumn;
    } cases[] = {
        {"atTheEnd", {}, 7},
        {"home", {home}, 3},  // index 0: column 3 of the row above
        {"leftTwice", {left, left}, 5},
        {"wordLeftToTheStart", {ctrlLeft}, 3},
    };
    for (const auto& c : cases) {
        Session s(1, 1);
        setTextGeometry(s.screen, 2, 12);
        s.prompt();
        s.keys("abcdefghijklmnop");
        for (Key k : c.after) s.keys({k});
        s.keys({enter});
        EXPECT_EQ(s.edit(), "abcdefghijklmnop") << c.name;
        EXPECT_EQ(rowTrimmed(s.screen, 1), "klmnop") << c.name;
        EXPECT_EQ(s.screen.cursorRow, 1) << c.name;
        EXPECT_EQ(s.screen.cursorColumn, c.cursorColumn) << c.name;
        EXPECT_EQ(rowTrimmed(s.screen, 2), "") << c.name << ": the bottom text row is untouched";
    }
}

TEST(LineEditorTest, ALineEndingAtTheLastColumnPutsTheCursorOnTheNextRow) {
    Session s(24, 71);
    s.keys("0123456789");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "0123456789");
    // The cursor went past the last column of row 24: the area scrolled, the cursor is at the
    // start of the new bottom row.
    EXPECT_EQ(rowText(s.screen, 23), std::string(70, ' ') + "0123456789");
    EXPECT_EQ(rowTrimmed(s.screen, 24), "");
    EXPECT_EQ(s.screen.cursorRow, 24);
    EXPECT_EQ(s.screen.cursorColumn, 1);

    // One back: the last column of the row above.
    Session t(24, 71);
    t.keys("0123456789");
    t.keys({backspace, enter});
    EXPECT_EQ(t.edit(), "012345678");
    EXPECT_EQ(rowText(t.screen, 23), std::string(70, ' ') + "012345678 ");
    EXPECT_EQ(t.screen.cursorRow, 23);
    EXPECT_EQ(t.screen.cursorColumn, 80);
}

TEST(LineEditorTest, ACursorPastTheRowEndStartsTheLineOnTheNextRow) {
    Session s(24, 81);
    s.screen.at(24, 1) = TextCell{'p', 7};
    s.keys("a");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "a");
    EXPECT_EQ(rowTrimmed(s.screen, 23), "p");
    EXPECT_EQ(rowTrimmed(s.screen, 24), "a");
}

TEST(LineEditorTest, RedirectedInputIsShownAndCanBreak) {
    Session s;
    s.prompt();
    s.console.input = "25,3\x03";
    RedirectedInput input(s.console);
    KeySource keys(input);
    EXPECT_THROW(editLine(s.screen, s.console, keys), BreakEnd);
    EXPECT_EQ(rowTrimmed(s.screen, 5), "> 25,3");
    EXPECT_EQ(s.screen.cursorColumn, 7);
}

TEST(LineEditorTest, ALineFeedTypedOnTheConsoleDoesNothing) {
    Session s;
    s.keys("1");
    s.keys({charKey(10)});
    s.keys("2");
    s.keys({enter});
    EXPECT_EQ(s.edit(), "12");
}

TEST(LineEditorTest, RedirectedOutputGetsTheLineOnceAsAccepted) {
    Session s;
    s.screen.redirected = true;
    s.prompt();
    s.keys("12");
    s.keys({backspace});
    s.keys("3");
    s.keys({home});
    s.keys({enter});
    EXPECT_EQ(s.edit(), "13");
    EXPECT_EQ(s.console.output + s.screen.pendingOutput, "> 13");
    EXPECT_TRUE(s.screen.redirected);
    EXPECT_EQ(rowTrimmed(s.screen, 5), "> 13");
}

}  // namespace
}  // namespace tolvenik
