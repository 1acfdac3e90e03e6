/*
 * Feeds typed or redirected lines to inputNumbers and checks the screen rows, the cursor and the
 * four target numbers afterwards. A line is converted as a whole: an accepted one fills the
 * targets, and a refused one leaves them alone, shows "Redo from start" and asks again. The
 * expected rows count from row 13, where the fixture places the prompt. A script must therefore
 * end in an acceptable line, a break or the end of redirected input.
 */
#include "console/input_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

using testing::Burst;
using testing::keysOf;
using testing::rowTrimmed;
using testing::ScriptedConsole;

constexpr std::string_view prompt = "A,B,DX,DY ";
const InputRequest fourNumbers{prompt, false, false, 4};
// A marker that no line in these tests types, so finding it afterwards proves that nothing was
// stored.
constexpr Single untouched = -7.0f;

// The input line as the start-up dialogue uses it: the prompt on row 13, four targets.
struct Dialogue {
    TextScreen screen;
    ScriptedConsole console;
    std::array<Single, 4> values{untouched, untouched, untouched, untouched};
    // These point into this object's own values; a copied Dialogue would still write to the
    // original's.
    std::array<Single*, 4> targets{&values[0], &values[1], &values[2], &values[3]};

    Dialogue() { screen.cursorRow = 13; }
    // A line typed faster than it is shown, then Enter.
    void type(std::string_view line) {
        console.add(keysOf(line));
        console.add(Burst{charKey(13)});
    }
    // Code 3 makes the input throw BreakEnd, the way out for a test whose line is never accepted.
    void breakOff() { console.add(Burst{charKey(3)}); }
    void run(const InputRequest& request = fourNumbers) {
        KeySource keyboard(console);
        // The span is cut to the request's item count, so a request for one number gets one target
        // although four exist.
        inputNumbers(screen, console, keyboard, request,
                     std::span<Single*>(targets.data(), static_cast<size_t>(request.itemCount)));
    }
    std::string row(uint16_t r) const { return rowTrimmed(screen, r); }
};

// Adds the question mark and blank that fourNumbers has shown between its prompt and the typed
// text.
std::string promptRow(std::string_view typed) {
    return std::string(prompt) + "? " + std::string(typed);
}

TEST(InputLineTest, AnAcceptedLineEndsTheRow) {
    Dialogue d;
    d.type("25,30,5,5");
    d.run();
    EXPECT_EQ(d.row(13), promptRow("25,30,5,5"));
    EXPECT_EQ(d.row(14), "");
    EXPECT_EQ(d.screen.cursorRow, 14);
    EXPECT_EQ(d.screen.cursorColumn, 1);
    EXPECT_EQ(d.values, (std::array<Single, 4>{25, 30, 5, 5}));
}

TEST(InputLineTest, TooFewNumbersAreAnsweredWithRedoFromStart) {
    Dialogue d;
    d.type("25,30,5");
    d.type("9,8,7,6");
    d.run();
    EXPECT_EQ(d.row(13), promptRow("25,30,5"));
    EXPECT_EQ(d.row(14), "");
    // The refused line's Enter moves to row 14 and the answer starts with another line end, so row
    // 14 stays empty and the new prompt lands on row 16.
    EXPECT_EQ(d.row(15), "Redo from start");
    EXPECT_EQ(d.row(16), promptRow("9,8,7,6"));
    EXPECT_EQ(d.screen.cursorRow, 17);
    EXPECT_EQ(d.screen.cursorColumn, 1);
    EXPECT_EQ(d.values, (std::array<Single, 4>{9, 8, 7, 6}));
}

TEST(InputLineTest, AConversionErrorAddsItsMessageRow) {
    Dialogue d;
    d.type("1E39,1,1,1");
    d.type("1,2,3,4");
    d.run();
    EXPECT_EQ(d.row(13), promptRow("1E39,1,1,1"));
    EXPECT_EQ(d.row(14), "");
    // The message takes row 15 and pushes the redo text and the new prompt down by one row.
    EXPECT_EQ(d.row(15), "Overflow");
    EXPECT_EQ(d.row(16), "Redo from start");
    EXPECT_EQ(d.row(17), promptRow("1,2,3,4"));
    EXPECT_EQ(d.screen.cursorRow, 18);
    EXPECT_EQ(d.values, (std::array<Single, 4>{1, 2, 3, 4}));
}

struct AcceptedCase {
    std::string line;
    std::array<Single, 4> values;
};

TEST(InputLineTest, AcceptedLines) {
    // Commas only separate, so "1,000" is 1 and then 0. Blanks inside a number vanish, making "2
    // 5" 25 and "5 E2" 500. A bare & prefix means octal: &17 is 8 + 7 = 15. &HFFFF is read as a
    // signed 16-bit value, -1, unless a trailing & widens it to 65535. Empty or digitless items
    // count as 0, and 1E-50 is too small for a Single and becomes 0.
    const AcceptedCase cases[] = {
        {"25,30,5,5", {25, 30, 5, 5}},
        {" 25 , 30 , 5 , 5 ", {25, 30, 5, 5}},
        {"+25,30.0,5E0,0.5D1", {25, 30, 5, 5}},
        {"2 5,30,5,5", {25, 30, 5, 5}},
        {"1,000,5,5", {1, 0, 5, 5}},
        {"25,30,5,", {25, 30, 5, 0}},
        {"25,30,5,-", {25, 30, 5, 0}},
        {"25,30,5,.", {25, 30, 5, 0}},
        {"25,30,5,E", {25, 30, 5, 0}},
        {"1E-50,1,1,1", {0, 1, 1, 1}},
        {"12%,1,1,1", {12, 1, 1, 1}},
        {"70000&,1,1,1", {70000, 1, 1, 1}},
        {"&H1F,&17,&O17,&HFFFF", {31, 15, 15, -1}},
        {"&HFFFF&,1,1,1", {65535, 1, 1, 1}},
        {"&,1,1,1", {0, 1, 1, 1}},
        {"1E,2,3,4", {1, 2, 3, 4}},
        {"5 E2,1,1,1", {500, 1, 1, 1}},
        {"0.1,-2.5,1e3,1d-1", {0.1f, -2.5f, 1000, 0.1f}},
    };
    for (const AcceptedCase& c : cases) {
        Dialogue d;
        d.type(c.line);
        d.run();
        EXPECT_EQ(d.values, c.values) << c.line;
        // Row 15 is where a refusal would have put its first text.
        EXPECT_EQ(d.row(15), "") << c.line << ": answered as if refused";
    }
}

struct RefusedCase {
    std::string line;
    std::string message;  // the caught error's row; empty for a plain redo
};

TEST(InputLineTest, RefusedLinesChangeNoTarget) {
    // 1E39 is beyond the largest Single, about 3.4E38. In "1,2,3,1E39" three good numbers come
    // before the bad one, which shows that nothing is stored until the last item has converted.
    const RefusedCase cases[] = {
        {"25,30,5", ""},
        {"", ""},
        {"25,30,5,5,6", ""},
        {"25,30,5,5,", ""},
        {"25;30;5;5", ""},
        {"25,30,5,5x", ""},
        {"1.2.3,1,1,1", ""},
        {"\"25\",30,5,5", ""},
        {"1E39,1,1,1", "Overflow"},
        {"1E400,1,1,1", "Overflow"},
        {"1,2,3,1E39", "Overflow"},
        {"1.5%,1,1,1", "Type mismatch"},
    };
    for (const RefusedCase& c : cases) {
        Dialogue d;
        d.type(c.line);
        // A refused line leads to a new prompt, so without this break the script would run out of
        // keys.
        d.breakOff();
        EXPECT_THROW(d.run(), BreakEnd) << c.line;
        EXPECT_EQ(d.values, (std::array<Single, 4>{untouched, untouched, untouched, untouched}))
            << c.line;
        // With a message the redo text is on row 16 and the prompt on 17; without one they are on
        // 15 and 16.
        uint16_t r = 15;
        if (!c.message.empty()) {
            EXPECT_EQ(d.row(r++), c.message) << c.line;
        }
        EXPECT_EQ(d.row(r++), "Redo from start") << c.line;
        // Trimming removes the blank after the question mark, so the expected text is cut to the
        // 10 characters of the prompt plus 1.
        EXPECT_EQ(d.row(r), promptRow("").substr(0, prompt.size() + 1)) << c.line;
    }
}

TEST(InputLineTest, RedirectedInputGivesTheSameDialogue) {
    Dialogue d;
    d.console.input = "25,30,5\r\n25,30,5,5\r\n";
    RedirectedInput input(d.console);
    KeySource keys(input);
    inputNumbers(d.screen, d.console, keys, fourNumbers, d.targets);
    EXPECT_EQ(d.row(13), promptRow("25,30,5"));
    EXPECT_EQ(d.row(15), "Redo from start");
    EXPECT_EQ(d.row(16), promptRow("25,30,5,5"));
    EXPECT_EQ(d.values, (std::array<Single, 4>{25, 30, 5, 5}));
}

TEST(InputLineTest, TheEndOfRedirectedInputIsNotCaught) {
    Dialogue d;
    // The second line has no line end, so it is echoed on row 16 but never converted.
    d.console.input = "25,30,5\n25,30";
    RedirectedInput input(d.console);
    KeySource keys(input);
    try {
        inputNumbers(d.screen, d.console, keys, fourNumbers, d.targets);
        ADD_FAILURE() << "the end of the input was not reported";
    } catch (const RunTimeError& e) {
        // The end of input passes through as an error, unlike an overflow, which is answered with
        // a redo.
        EXPECT_EQ(e.number, err::inputPastEnd);
    }
    EXPECT_EQ(d.values, (std::array<Single, 4>{untouched, untouched, untouched, untouched}));
    EXPECT_EQ(d.row(16), promptRow("25,30"));
}

TEST(InputLineTest, RequestOptions) {
    Dialogue d;
    d.type("7");
    d.run(InputRequest{"N=", true, true, 1});
    EXPECT_EQ(d.row(13), "N=7");
    EXPECT_EQ(d.screen.cursorRow, 13);  // stays on the line
    // "N=7" fills columns 1 to 3, with no question mark added.
    EXPECT_EQ(d.screen.cursorColumn, 4);
    EXPECT_EQ(d.values[0], 7.0f);
    EXPECT_EQ(d.values[1], untouched);
}

}  // namespace
}  // namespace tolvenik
