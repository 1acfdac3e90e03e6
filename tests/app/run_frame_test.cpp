/*
 * Runs small routines through startRun and checks how the ending of a run is turned into text and
 * an exit status. A routine prints something first, then raises a numbered error, breaks off or
 * just returns. On a console the result is read by row from the fake's screen, and with output
 * redirected it is compared byte for byte. Keys in the fake's waiting list count as typed ahead,
 * while those given to add arrive once the code waits.
 */
#include "app/run_frame.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "tests/support/recording_display.h"
#include "tests/support/screen_text.h"
#include "tests/support/scripted_console.h"

namespace tolvenik {
namespace {

using testing::RecordingDisplay;
using testing::rowTrimmed;
using testing::ScriptedConsole;

// Routines that end in each of the ways a run can end.
uint16_t raisedNumber = 0;
// startRun hands the routine nothing but the Run, so the error number travels through
// raisedNumber, which a test must set before it starts the run.
void printThenRaise(Run& run) {
    printLine(run.screen, "hello");
    // Supplies the address that the reports below show as 0001:000C.
    callSite(0x0001, 0x000C);
    raiseRunTimeError(raisedNumber);
}
void typeThenBreak(Run& run) {
    // Leaves the cursor right behind the text, which lets the break test see whether a line end
    // comes before the mark.
    writeText(run.screen, "A,B,DX,DY ? 25,3");
    endByBreak();
}
void printOnly(Run& run) {
    printLine(run.screen, "done");
}

// The leading line end closes whatever row the program was on, so after a finished line it shows
// up as an empty row.
const std::string reportOf5 =
    "\r\nIllegal function call in module TOLVENIK at address 0001:000C\r\n";

TEST(Run, NumberedErrorOnTheConsoleShowsTheReportAndTheKeyPrompt) {
    ScriptedConsole p;
    RecordingDisplay display;
    p.waiting = {charKey('a')};
    p.add({charKey('x')});
    raisedNumber = 5;
    EXPECT_EQ(startRun(p, display, printThenRaise), 0);
    EXPECT_EQ(rowTrimmed(p.shown, 1), "hello");
    // "hello" ended row 1 and left the cursor on row 2. The report's own leading line end then
    // skips that row and puts the text on row 3.
    EXPECT_EQ(rowTrimmed(p.shown, 2), "");
    EXPECT_EQ(rowTrimmed(p.shown, 3),
              "Illegal function call in module TOLVENIK at address 0001:000C");
    EXPECT_EQ(rowTrimmed(p.shown, 4), "");
    EXPECT_EQ(rowTrimmed(p.shown, 5), "Hit any key to return to system");
    EXPECT_EQ(p.shown.cursorRow, 6);  // the line end after the key
    EXPECT_EQ(p.shown.cursorColumn, 1);
    EXPECT_TRUE(p.allKeysTaken());  // the key typed after the prompt was taken
    EXPECT_TRUE(p.breakDisabled);
    // Break handling is switched off during the run and must be put back exactly once, even when
    // the run ends in an error.
    EXPECT_EQ(p.breakRestores, 1);
}

TEST(Run, TypedAheadKeysDoNotAnswerTheKeyPrompt) {
    ScriptedConsole p;
    RecordingDisplay display;
    p.waiting = {charKey('a'), charKey('b')};  // discarded before the wait
    raisedNumber = 5;
    EXPECT_THROW(startRun(p, display, printThenRaise),
                 std::runtime_error);  // the fake has no key left
    EXPECT_GE(p.discards, 1);
}

TEST(Run, RedirectedOutputGetsTheReportBytesAndNoPrompt) {
    // Two rows leave the common pattern: 0x9802 gives neither module, address nor closing line
    // end, and 0x9A02 is the one number here that ends with status 255 instead of 0.
    struct Case {
        uint16_t number;
        std::string report;
        int status;
    } cases[] = {
        {5, reportOf5, 0},
        {62, "\r\nInput past end of file in module TOLVENIK at address 0001:000C\r\n", 0},
        {1, "\r\nUnprintable error in module TOLVENIK at address 0001:000C\r\n", 0},
        {0x9000, "\r\nString space corrupt in module TOLVENIK at address 0001:000C\r\n", 0},
        {0x9400, "\r\nNo line number in module TOLVENIK at address 0001:000C\r\n", 0},
        {0x9802, "\r\nOut of memory", 0},
        {0x9A02, "\r\nrun-time error R6002\r\n- floating point not loaded\r\n", 255},
    };
    for (const auto& c : cases) {
        ScriptedConsole p;
        RecordingDisplay display;
        p.outputConsole = false;
        raisedNumber = c.number;
        EXPECT_EQ(startRun(p, display, printThenRaise), c.status) << std::hex << c.number;
        EXPECT_EQ(p.output, "hello\r\n" + c.report) << std::hex << c.number;
        EXPECT_EQ(p.discards, 0) << "no key prompt";
    }
}

TEST(Run, RedirectedInputAloneAlsoLeavesThePromptOut) {
    ScriptedConsole p;
    RecordingDisplay display;
    p.inputConsole = false;
    raisedNumber = 5;
    EXPECT_EQ(startRun(p, display, printThenRaise), 0);
    // The report still goes to the screen, because output is a console here; the prompt needs both
    // input and output to be one.
    EXPECT_EQ(rowTrimmed(p.shown, 3),
              "Illegal function call in module TOLVENIK at address 0001:000C");
    EXPECT_EQ(rowTrimmed(p.shown, 5), "");
}

TEST(Run, BreakWritesItsMarkRightAfterTheTypedText) {
    ScriptedConsole p;
    RecordingDisplay display;
    p.waiting = {charKey('z')};  // typed ahead: the break discards it, then the prompt waits
    p.add({charKey('q')});
    EXPECT_EQ(startRun(p, display, typeThenBreak), 0);
    EXPECT_EQ(rowTrimmed(p.shown, 1), "A,B,DX,DY ? 25,3*Break*");
    EXPECT_EQ(rowTrimmed(p.shown, 2), "Hit any key to return to system");  // no line end before it
}

TEST(Run, NormalEndWritesNothing) {
    ScriptedConsole p;
    RecordingDisplay display;
    p.outputConsole = false;
    EXPECT_EQ(startRun(p, display, printOnly), 0);
    EXPECT_EQ(p.output, "done\r\n");
}

TEST(Run, No87IsEchoedUnlessBlank) {
    // Leading blanks are dropped and trailing ones kept: "  off" comes out as "off", but "yes
    // please " keeps its last blank.
    struct Case {
        std::optional<std::string> value;
        std::string echoed;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"   ", ""},
        {"  off", "off\r\n"},
        {"yes please ", "yes please \r\n"},
    };
    for (const auto& c : cases) {
        ScriptedConsole p;
        RecordingDisplay display;
        p.outputConsole = false;
        // The entry is made only for a set value, so the first case has no variable at all and the
        // second has an empty one.
        if (c.value) p.environment["NO87"] = *c.value;
        EXPECT_EQ(startRun(p, display, printOnly), 0);
        EXPECT_EQ(p.output, c.echoed + "done\r\n") << c.value.value_or("(unset)");
    }
}

TEST(Run, TheGridTakesTheConsoleSize) {
    ScriptedConsole p;
    RecordingDisplay display;
    p.size = {40, 120};
    EXPECT_EQ(startRun(p, display, printOnly), 0);
    EXPECT_EQ(p.shown.rows, 40);
    EXPECT_EQ(p.shown.columns, 120);
    // Printing stops one row above the last, so 40 rows give 39.
    EXPECT_EQ(p.shown.printBottom, 39);
}

}  // namespace
}  // namespace tolvenik
