// The program as a user meets it: in a pseudo-terminal read back through libvterm, and with its
// standard streams redirected.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/pty_session.h"

namespace tolvenik {
namespace {

// The twelve entries take screen rows 1 to 12, blank strings included, so the tests look for the
// prompt on row 13. Adding or removing a line moves the row numbers in them. The trailing blanks
// of the input line count, since the redirected output is compared byte for byte.
const char* const page[12] = {
    "A= left / right rotation in degrees",
    "B= up / down rotation in degrees",
    "DX and DY are density. 5 works good",
    "",
    "To view 3D, use RED and Blue Filtered glasses.",
    "",
    "",
    " Conversion to work with STD VGA by Quenderal.",
    "",
    "",
    "input 4 numbers with commas    25,30,5,5    ",
    "",
};

std::string pageBytes() {
    std::string s;
    // Blank entries add a bare line end, so the result holds twelve CR LF pairs and the prompt can
    // be appended directly.
    for (const char* line : page) s += std::string(line) + "\r\n";
    return s;
}

const int timeoutMs = ::tolvenik::testing::patientMs(10000);

// The key prompt discards the keys typed before its short pause has passed.
void answerKeyPrompt(PtySession& s, std::string_view key) {
    // Call this only once the prompt is seen on the screen. A key sent too early would be
    // discarded, and the wait for the exit that follows would find the program still asking.
    s.pump(300);
    s.send(key);
}

PtySession startHeadless() {
    return PtySession({programPath, "--headless"});
}

TEST(Dialogue, PageAndPromptOnTheTerminal) {
    PtySession s({programPath, "--headless"});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    // Each row is compared over its full 80 cells, blanks included, so stray characters right of
    // the text fail too.
    for (int row = 1; row <= 12; ++row)
        EXPECT_EQ(
            s.rowText(row, false),
            std::string(page[row - 1]) + std::string(80 - std::string(page[row - 1]).size(), ' '))
            << row;
    // The prompt is 12 characters long with its closing blank, which puts the cursor in column 13.
    EXPECT_EQ(s.rowText(13, false).substr(0, 12), "A,B,DX,DY ? ");
    EXPECT_EQ(s.cursor(), std::make_pair(13, 13));
    EXPECT_TRUE(s.cursorVisible());
    // Ctrl-C at the prompt leads to the closing key prompt on the next row and still ends with
    // status 0.
    s.send("\x03");
    ASSERT_TRUE(s.waitForText(14, "Hit any key to return to system", timeoutMs)) << s.screenText();
    answerKeyPrompt(s, "k");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// The print area as a teletype shows a transcript: every line wrapped at `columns`, the rows
// scrolled so that the last one (the cursor's) is the print area's bottom row. A current line
// that fills its last row exactly is followed by the row where the next character goes.
std::vector<std::string> teletypeRows(const std::vector<std::string>& lines, size_t columns,
                                      size_t printRows) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A line of 35 characters at 20 columns gives two rows, of 20 and 15 characters. An empty
        // line gives none here and gets its row below.
        for (size_t at = 0; at < line.size(); at += columns)
            rows.push_back(line.substr(at, columns));
        // Only the last line gets a row for exact filling: the 12-character prompt on a 12-column
        // grid leaves the cursor on a fresh row. An earlier line that fills its row is followed
        // directly by the next line.
        if (line.empty() || (i + 1 == lines.size() && line.size() % columns == 0))
            rows.push_back("");
    }
    // Rows leave from the top. On a 4-row terminal printRows is 3, so of the 13 rows at the first
    // prompt only the last three stay.
    if (rows.size() > printRows) rows.erase(rows.begin(), rows.end() - printRows);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased.
    for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

// The key label row of a grid `columns` wide: one 8-cell label for each k up to columns / 8.
std::string labelRow(size_t columns) {
    std::string row;
    // The division drops an incomplete cell: 80 columns give labels 1 to 10, 20 columns give two
    // labels with four cells left over, and 12 columns give one.
    for (size_t k = 1; k <= columns / 8; ++k) {
        std::string label = std::to_string(k);
        row += label + std::string(8 - label.size(), ' ');
    }
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

// Whatever the terminal's size, the grid takes it: the prompt, what is typed and the answers
// stand where a teletype of that size puts them, and the key labels fill the bottom row.
TEST(Dialogue, TheGridTakesAnyTerminalSize) {
    const struct {
        // Rows come first here, while the name built for the messages puts columns first. The
        // 12-column case makes the prompt fill its row exactly; the 300-column case wraps nothing.
        int rows, columns;
    } sizes[] = {{5, 80}, {4, 80}, {10, 20}, {5, 12}, {30, 300}, {25, 80}};
    for (const auto& size : sizes) {
        const std::string name = std::to_string(size.columns) + "x" + std::to_string(size.rows);
        PtySession::Options options;
        options.rows = size.rows;
        options.columns = size.columns;
        PtySession s({programPath, "--headless"}, options);
        std::vector<std::string> transcript(std::begin(page), std::end(page));
        transcript.push_back("A,B,DX,DY ? ");
        // The bottom row is kept for the key labels even before they are switched on, so the text
        // has one row less than the terminal.
        const size_t printRows = static_cast<size_t>(size.rows - 1);
        auto shows = [&](const std::vector<std::string>& lines) {
            const std::vector<std::string> expected =
                teletypeRows(lines, static_cast<size_t>(size.columns), printRows);
            // The returned predicate holds its own copy of the expected rows, because the local
            // vector is gone by the time waitFor calls it.
            return [expected](const PtySession& t) {
                for (size_t i = 0; i < expected.size(); ++i)
                    if (t.rowText(static_cast<int>(i) + 1) != expected[i]) return false;
                return true;
            };
        };
        ASSERT_TRUE(s.waitFor(shows(transcript), timeoutMs)) << name << "\n" << s.screenText();
        s.send("\x14");  // Ctrl-T: the key labels
        // Three numbers where four are wanted: the line is refused and the prompt comes again.
        s.send("1,2,3\r");
        // The echo belongs to the prompt's line, so both are wrapped as one line of 17 characters,
        // two rows at 12 columns. The new prompt then becomes the last line, on which the cursor
        // position below relies.
        transcript.back() += "1,2,3";
        for (const char* line : {"", "Redo from start", "A,B,DX,DY ? "}) transcript.push_back(line);
        ASSERT_TRUE(s.waitFor(shows(transcript), timeoutMs)) << name << "\n" << s.screenText();
        EXPECT_EQ(s.rowText(size.rows), labelRow(static_cast<size_t>(size.columns))) << name;
        const std::vector<std::string> rows =
            teletypeRows(transcript, static_cast<size_t>(size.columns), printRows);
        // The remainder is the count of characters on the cursor's row: 12 at 80 columns gives
        // column 13, and 0 at 12 columns gives column 1 of the extra row.
        const size_t cursorColumn = transcript.back().size() % static_cast<size_t>(size.columns);
        EXPECT_EQ(s.cursor(),
                  std::make_pair(static_cast<int>(rows.size()), static_cast<int>(cursorColumn) + 1))
            << name;
        s.send("\x03");
        ASSERT_TRUE(s.waitFor(
            [](const PtySession& t) {
                // The row depends on the size, so the whole screen is searched. The text is kept
                // to 11 characters because the full sentence would be broken across rows at 12 and
                // 20 columns.
                return t.screenText().find("Hit any key") != std::string::npos;
            },
            timeoutMs))
            << name << "\n"
            << s.screenText();
        answerKeyPrompt(s, " ");
        EXPECT_EQ(s.waitExit(timeoutMs), 0) << name;
    }
}

TEST(Dialogue, RefusedLineAndOverflowLayouts) {
    PtySession s({programPath, "--headless"});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5\r");
    // A refused line takes three rows before the next prompt: the echo on 13, a blank on 14 and
    // the message on 15.
    ASSERT_TRUE(s.waitForText(16, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    EXPECT_EQ(s.rowText(13), "A,B,DX,DY ? 25,30,5");
    EXPECT_EQ(s.rowText(14), "");
    EXPECT_EQ(s.rowText(15), "Redo from start");
    // 1E39 is beyond the range of a Single, so an Overflow line comes before the usual message and
    // the next prompt stands four rows down, on 20, instead of three.
    s.send("1E39,1,1,1\r");
    ASSERT_TRUE(s.waitForText(20, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    EXPECT_EQ(s.rowText(16), "A,B,DX,DY ? 1E39,1,1,1");
    EXPECT_EQ(s.rowText(17), "");
    EXPECT_EQ(s.rowText(18), "Overflow");
    EXPECT_EQ(s.rowText(19), "Redo from start");
    EXPECT_EQ(s.cursor(), std::make_pair(20, 13));
    s.send("\x03");
    ASSERT_TRUE(s.waitForText(21, "Hit any key", timeoutMs)) << s.screenText();
    answerKeyPrompt(s, " ");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

TEST(Dialogue, BreakAfterTypedTextAndKeyLabels) {
    PtySession s({programPath, "--headless"});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("\x14");  // Ctrl-T
    ASSERT_TRUE(s.waitFor([](const PtySession& t) { return !t.rowText(25).empty(); }, timeoutMs));
    EXPECT_EQ(s.rowText(25),
              "1       2       3       4       5       6       7       8       9       10");
    s.send("25,3");
    s.send("\x03");
    ASSERT_TRUE(s.waitForText(14, "Hit any key to return to system", timeoutMs)) << s.screenText();
    // The break mark follows the typed text directly, and the half-typed line is neither refused
    // nor asked for again.
    EXPECT_EQ(s.rowText(13), "A,B,DX,DY ? 25,3*Break*");
    // These three bytes are the Up key's escape sequence and count as one key press.
    answerKeyPrompt(s, "\x1b[A");  // any key, even one without a character
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// "Hit any key" takes any key press, also one that has no code here: Ctrl-Up, Ctrl-Down,
// Alt-Enter, Ctrl-Ins, a character beyond ASCII.
TEST(Dialogue, TheKeyPromptTakesAnyKeyPress) {
    const struct {
        const char* name;
        const char* bytes;
    } keys[] = {{"Ctrl-Up", "\x1b[1;5A"},
                {"Ctrl-Down", "\x1b[1;5B"},
                {"Alt-Enter", "\x1b\r"},
                {"Ctrl-Ins", "\x1b[2;5~"},
                {"e acute", "\xc3\xa9"}};
    // The key ends the run, so each one needs a session of its own.
    for (const auto& key : keys) {
        PtySession s({programPath, "--headless"});
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << key.name;
        s.send("\x03");
        ASSERT_TRUE(s.waitForText(14, "Hit any key to return to system", timeoutMs))
            << key.name << "\n"
            << s.screenText();
        answerKeyPrompt(s, key.bytes);
        EXPECT_EQ(s.waitExit(timeoutMs), 0) << key.name;
    }
}

TEST(Dialogue, WholeHeadlessRunEndsOnAKeyWithABlankScreen) {
    PtySession s({programPath, "--headless"});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    // The bell marks the point where the run waits for a key. Checking that the program still runs
    // shows that the exit below comes from the q.
    ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs));
    EXPECT_TRUE(s.running());
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.screenText().find_first_not_of(" \n"), std::string::npos) << s.screenText();
    EXPECT_EQ(s.cursor(), std::make_pair(1, 1));
    EXPECT_TRUE(s.cursorVisible());
}

// Keys typed in one burst after the key that ends the run are left in the terminal's input
// queue for the shell: here a shell reads them after the run, whatever their line ends.
TEST(Dialogue, TypeAheadAfterTheLastKeyStaysForTheShell) {
    // With min 0 and time 5 a read gives up after half a second, so an empty queue cannot hang the
    // shell. tr turns CR into R and LF into N to make the line ends visible in the echoed text.
    const std::string script = std::string(programPath) +
                               " --headless; stty -icanon min 0 time 5;"
                               " rest=$(dd bs=64 count=1 2>/dev/null | tr '\\r\\n' RN);"
                               " echo \"left:[$rest]\"";
    PtySession s({"sh", "-c", script});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    // One write carries three things: the answer with its CR, the q that ends the run, and "ls"
    // with a CR for the shell. The expected R shows that this CR arrived unchanged.
    s.send("25,30,5,5\rqls\r");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_NE(s.screenText().find("left:[lsR]"), std::string::npos) << s.screenText();
}

TEST(Dialogue, TerminalModesPutBackAfterANormalEndAndAfterSignals) {
    // Zero stands for a normal end through Ctrl-C and the key prompt; the other values are sent as
    // signals while the prompt is waiting.
    for (int sig : {0, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        PtySession s = startHeadless();
        std::string before = s.foundModes();
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        EXPECT_NE(s.ttyModes(), before) << "raw keys during the run";
        if (sig == 0) {
            s.send("\x03");
            ASSERT_TRUE(s.waitForText(14, "Hit any key", timeoutMs));
            answerKeyPrompt(s, "x");
            EXPECT_EQ(s.waitExit(timeoutMs), 0);
        } else {
            kill(s.pid(), sig);
            // A signal shows in the status as 128 plus its number, so SIGTERM, 15, gives 143.
            EXPECT_EQ(s.waitExit(timeoutMs), 128 + sig) << sig;
        }
        EXPECT_EQ(s.ttyModes(), before) << "signal " << sig;
        EXPECT_TRUE(s.cursorVisible()) << sig;
    }
}

// A terminal found with its cursor hidden and auto-wrap off is left so, after a normal end and
// after a signal: the terminal is asked at the start. A shell then writes 81 characters from
// column 1 of row 20: without auto-wrap the last one stays on row 20.
TEST(Dialogue, TheCursorAndAutoWrapAsFound) {
    for (int sig : {0, SIGTERM}) {
        // The first printf hides the cursor and turns auto-wrap off before the program starts. The
        // last one goes to row 20 and writes 80 zeros and an X; with auto-wrap back on, the X
        // would land on row 21.
        const std::string script = "printf '\\033[?25l\\033[?7l'; " + std::string(programPath) +
                                   " --headless; printf '\\033[20;1H%080dX' 0; sleep 0.5";
        PtySession s({"sh", "-c", script});
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        if (sig == 0) {
            s.send("\x03");
            ASSERT_TRUE(s.waitForText(14, "Hit any key", timeoutMs));
            answerKeyPrompt(s, "x");
        } else {
#ifdef TOLVENIK_EMULATED
            // This leaves the whole test, but the normal end has already been checked, since 0
            // comes first in the loop.
            GTEST_SKIP() << "under the emulator no process is named tolvenik for pgrep to find";
#endif
            // The session's own process is the shell, so the signal has to go to its child, found
            // by parent and name.
            const std::string pgrep = "pgrep -n -P " + std::to_string(s.pid()) + " tolvenik";
            if (FILE* p = popen(pgrep.c_str(), "r")) {
                int child = 0;
                if (fscanf(p, "%d", &child) == 1) kill(child, sig);
                pclose(p);
            }
        }
        // The status is that of the script's last command, the sleep, so 0 is expected even when
        // the program was ended by the signal.
        EXPECT_EQ(s.waitExit(timeoutMs), 0) << sig;
        EXPECT_FALSE(s.cursorVisible()) << sig;
        EXPECT_EQ(s.rowText(20), std::string(79, '0') + "X") << sig;
        EXPECT_EQ(s.rowText(21), "") << sig;
    }
}

TEST(Redirected, LineAndBytesWithEachLineEnd) {
    // Whichever way the input line ends, the echo ends in CR LF, and a CR LF pair counts as a
    // single end.
    for (std::string end : {"\r", "\r\n", "\n"}) {
        RunResult r = runRedirected({programPath, "--headless"}, "25,30,5,5" + end);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.stdoutBytes, pageBytes() + "A,B,DX,DY ? 25,30,5,5\r\n")
            << ::testing::PrintToString(end);
        EXPECT_EQ(r.stderrBytes, "");
    }
}

TEST(Redirected, No87ValueLineComesFirst) {
    RunResult r = runRedirected({programPath, "--headless"}, "0,0,600,600\n",
                                {{"NO87", "  coprocessor off"}});
    EXPECT_EQ(r.exitStatus, 0);
    // The value's leading blanks are dropped and the rest becomes a line ahead of the page. A
    // value of blanks alone, below, adds no line.
    EXPECT_EQ(r.stdoutBytes, "coprocessor off\r\n" + pageBytes() + "A,B,DX,DY ? 0,0,600,600\r\n");
    RunResult blank =
        runRedirected({programPath, "--headless"}, "0,0,600,600\n", {{"NO87", "   "}});
    EXPECT_EQ(blank.stdoutBytes, pageBytes() + "A,B,DX,DY ? 0,0,600,600\r\n");
}

TEST(Redirected, InputPastEndOfFile) {
    // The input stops without a line end, so the two numbers are echoed and the error text starts
    // on a new line. It goes to standard output, and the status stays 0.
    RunResult r = runRedirected({programPath, "--headless"}, "25,30");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stdoutBytes,
              pageBytes() + "A,B,DX,DY ? 25,30" +
                  "\r\nInput past end of file in module TOLVENIK at address 0001:000E\r\n");
}

TEST(Redirected, HugeAngleFailsInTheCosine) {
    RunResult a = runRedirected({programPath, "--headless"}, "2e11,30,5,5\n");
    EXPECT_EQ(a.exitStatus, 0);
    // The first CR LF ends the accepted input line; the second leaves a blank row before the
    // message. A failing first angle reports address 0011, a failing second one 0012.
    EXPECT_EQ(a.stdoutBytes,
              pageBytes() + "A,B,DX,DY ? 2e11,30,5,5\r\n" +
                  "\r\nIllegal function call in module TOLVENIK at address 0001:0011\r\n");
    RunResult b = runRedirected({programPath, "--headless"}, "25,123041480704,5,5\n");
    EXPECT_NE(b.stdoutBytes.find("Illegal function call in module TOLVENIK at address 0001:0012"),
              std::string::npos)
        << b.stdoutBytes;
    // This angle is one Single below the 123041480704 used above: between 2^36 and 2^37 Singles
    // are 2^13 = 8192 apart. The pair therefore pins the limit to neighbouring values, one
    // accepted and the next refused.
    RunResult ok = runRedirected({programPath, "--headless"}, "123041472512,0,600,600\n");
    EXPECT_EQ(ok.stdoutBytes.find("Illegal"), std::string::npos);
}

TEST(CommandLine, HelpVersionAndMistakes) {
    RunResult help = runRedirected({programPath, "--help"}, "");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.stdoutBytes.find("--headless"), std::string::npos);
    RunResult version = runRedirected({programPath, "--version"}, "");
    EXPECT_EQ(version.exitStatus, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(version.stdoutBytes.rfind("tolvenik ", 0), 0u);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--bogus"}, {"--picture"}, {"--scale", "12"}}) {
        // The loop variable is a copy, so the program path can be put in front; the option itself
        // is then args[1] in the messages.
        args.insert(args.begin(), programPath);
        RunResult r = runRedirected(args, "25,30,5,5\n");
        EXPECT_EQ(r.exitStatus, 2) << args[1];
        EXPECT_EQ(r.stdoutBytes, "") << "nothing shown: " << args[1];
        EXPECT_EQ(std::count(r.stderrBytes.begin(), r.stderrBytes.end(), '\n'), 1) << r.stderrBytes;
        EXPECT_NE(r.stderrBytes.find("--help"), std::string::npos);
    }
}

// A picture file that cannot be created ends the run before the dialogue, status 2, with one
// line that names the file and the reason once.
TEST(Dialogue, PictureFileThatCannotBeCreated) {
    // The cases cover a missing directory, a missing entry under /proc, a path that is itself a
    // directory, and a device used as a directory. None of them depends on file permissions, so
    // they fail for root as well.
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"/nonexistent-dir/p.png",
         "tolvenik: cannot create /nonexistent-dir/p.png: No such file or directory\n"},
        {"/proc/nope/p.png",
         "tolvenik: cannot create /proc/nope/p.png: No such file or directory\n"},
        {"/", "tolvenik: cannot create /: Is a directory\n"},
        {"/dev/null/p.png", "tolvenik: cannot create /dev/null/p.png: Not a directory\n"},
    };
    for (const auto& c : cases) {
        // The input line is a valid answer, so status 2 and the empty standard output come from
        // the picture path alone.
        RunResult bad =
            runRedirected({programPath, "--headless", "--picture", c.path}, "25,30,5,5\n");
        EXPECT_EQ(bad.exitStatus, 2) << c.path;
        EXPECT_EQ(bad.stdoutBytes, "") << c.path;
        EXPECT_EQ(bad.stderrBytes, c.line);
    }
}

}  // namespace
}  // namespace tolvenik
