// The pseudo-terminal harness itself, against the shell and its tools.
#include "tests/support/pty_session.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tolvenik {
namespace {

// An upper limit for waits expected to succeed; the tests of timeouts pass smaller figures, 100
// and 300.
constexpr int timeout = 5000;

// The script travels as one argument, so its quoting is read by /bin/sh alone.
std::vector<std::string> shell(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

TEST(PtySession, CursorMoveLandsTextWhereAsked) {
    PtySession session(shell("printf '\\033[5;10Hhello'; sleep 0.2"));
    ASSERT_TRUE(session.waitForText(5, "hello", timeout)) << session.screenText();
    EXPECT_EQ(session.rowText(5), std::string(9, ' ') + "hello");
    // With false the trailing blanks stay: 9 + 5 + 66 = 80 columns.
    EXPECT_EQ(session.rowText(5, false), std::string(9, ' ') + "hello" + std::string(66, ' '));
    EXPECT_EQ(session.rowText(1), "");
    // Rows and columns count from 1: the text fills columns 10 to 14, leaving the cursor at 15.
    EXPECT_EQ(session.cursor(), std::make_pair(5, 15));
    EXPECT_EQ(session.waitExit(timeout), 0);
    EXPECT_NE(session.rawOutput().find("\033[5;10Hhello"), std::string::npos);
}

TEST(PtySession, ExitStatusAndSignal) {
    PtySession exited(shell("exit 3"));
    EXPECT_EQ(exited.waitExit(timeout), 3);
    // $$ is the shell itself, so it dies of the signal before reaching the sleep. The status
    // follows the shell's convention: 128 + 15 = 143.
    PtySession killed(shell("kill -TERM $$; sleep 5"));
    EXPECT_EQ(killed.waitExit(timeout), 128 + SIGTERM);
    PtySession slow(shell("sleep 5"));
    // No value means the program was still running when the time was up, and the session stays
    // usable afterwards.
    EXPECT_EQ(slow.waitExit(100), std::nullopt);
    EXPECT_TRUE(slow.running());
    EXPECT_GT(slow.pid(), 0);
}

TEST(PtySession, LastOutputBeforeExitIsRead) {
    // The screen is examined straight after waitExit, so that call must have taken in all pending
    // output. 41 lines on 25 rows scroll 16 away, which puts line16 on row 1.
    PtySession session(shell("i=0; while [ $i -lt 40 ]; do echo line$i; i=$((i+1)); done"));
    ASSERT_EQ(session.waitExit(timeout), 0);
    // 40 lines and the final line end scrolled a 25-row screen: line39 on row 24.
    EXPECT_EQ(session.rowText(24), "line39");
    EXPECT_EQ(session.rowText(1), "line16");
    EXPECT_EQ(session.cursor(), std::make_pair(25, 1));
}

TEST(PtySession, EnvironmentAndTerminalSettings) {
    PtySession::Options options;
    options.env = {{"EXTRA_SETTING", "on"}};
    options.unsetEnv = {"HOME"};
    // ${HOME-none} gives "none" for an unset variable but not for an empty one, so it proves the
    // removal.
    PtySession session(shell("echo \"$TERM|$LANG|$EXTRA_SETTING|${HOME-none}\"; "
                             "[ -t 0 ] && [ -t 1 ] && echo tty"),
                       options);
    ASSERT_EQ(session.waitExit(timeout), 0);
    EXPECT_EQ(session.rowText(1), "xterm-256color|C.UTF-8|on|none");
    EXPECT_EQ(session.rowText(2), "tty");
}

TEST(PtySession, SizeAndResize) {
    PtySession::Options options;
    options.rows = 30;
    options.columns = 90;
    // stty prints rows before columns. The read holds the script until the resize is done; the
    // echoed line end then moves the second answer to row 3.
    PtySession session(shell("stty size; read x; stty size"), options);
    ASSERT_TRUE(session.waitForText(1, "30 90", timeout)) << session.screenText();
    session.resize(40, 120);
    EXPECT_EQ(session.rows(), 40);
    session.send("\r");
    ASSERT_TRUE(session.waitForText(3, "40 120", timeout)) << session.screenText();
    EXPECT_EQ(session.waitExit(timeout), 0);
}

TEST(PtySession, ResizeSendsWindowChangeSignal) {
    // "ready" is printed after the trap is set, so the signal cannot arrive too early. The shell
    // runs a trap once its current command ends, hence the short sleeps.
    PtySession session(
        shell("trap 'echo changed; exit 0' WINCH; echo ready; "
              "while :; do sleep 0.05; done"));
    ASSERT_TRUE(session.waitForText(1, "ready", timeout));
    session.resize(24, 100);
    EXPECT_TRUE(session.waitForText(2, "changed", timeout)) << session.screenText();
    EXPECT_EQ(session.waitExit(timeout), 0);
}

TEST(PtySession, TerminalModesSeenBeforeDuringAndAfter) {
    PtySession session(
        shell("echo start; read a; s=$(stty -g); stty raw -echo; echo raw; "
              "read b; stty \"$s\"; echo back; read c"));
    ASSERT_TRUE(session.waitForText(1, "start", timeout));
    const std::string before = session.ttyModes();
    session.send("\r");
    ASSERT_TRUE(session.waitForText(3, "raw", timeout)) << session.screenText();
    const std::string during = session.ttyModes();
    // Raw mode no longer turns a carriage return into a line feed, so the read needs the line feed
    // itself.
    session.send("\n");
    // In raw mode the line feed after "raw" does not return to column 1, so "back" is looked for
    // on the whole screen.
    ASSERT_TRUE(session.waitFor(
        [](const PtySession& s) { return s.screenText().find("back") != std::string::npos; },
        timeout))
        << session.screenText();
    const std::string after = session.ttyModes();
    EXPECT_NE(before, during);
    EXPECT_EQ(before, after);
    session.send("\r");
    EXPECT_EQ(session.waitExit(timeout), 0);
}

TEST(PtySession, CursorPropertiesAndUtf8Cells) {
    // The octal bytes are the UTF-8 forms of U+2591 and U+263A, three bytes for one cell each. 31
    // and 44 select colours 1 and 4; after the reset a cell reports -1 for both defaults.
    PtySession session(
        shell("printf '\\342\\226\\221\\342\\230\\272\\033[31;44mX\\033[0m"
              "\\033[?25l\\033[4 q'; sleep 5"));
    ASSERT_TRUE(session.waitFor([](const PtySession& s) { return !s.cursorVisible(); }, timeout));
    EXPECT_EQ(session.cellCodePoint(1, 1), U'\u2591');
    EXPECT_EQ(session.cellCodePoint(1, 2), U'\u263A');
    EXPECT_EQ(session.cellCodePoint(1, 3), U'X');
    EXPECT_EQ(session.cellCodePoint(1, 4), U' ');
    EXPECT_EQ(session.rowText(1), "\u2591\u263AX");
    EXPECT_EQ(session.cellColours(1, 3), std::make_pair(1, 4));
    EXPECT_EQ(session.cellColours(1, 4), std::make_pair(-1, -1));
    EXPECT_EQ(session.cursorShape(), 2);  // underline
}

TEST(PtySession, EmulatorAnswersCursorPositionQuery) {
    // The reply is six bytes, ESC [ 3 ; 7 R, with no line end, so raw mode is needed for dd to get
    // it. ${r#?} drops the ESC, leaving printable text.
    PtySession session(
        shell("stty raw -echo; printf '\\033[3;7H\\033[6n'; "
              "r=$(dd bs=1 count=6 2>/dev/null); stty sane; "
              "printf '\\033[10;1Hgot:%s' \"${r#?}\""));
    ASSERT_EQ(session.waitExit(timeout), 0);
    EXPECT_EQ(session.rowText(10), "got:[3;7R");
}

TEST(RunRedirected, PipesInOutAndStatus) {
    // "notty" appears only if neither stream is a terminal. Without one, the carriage return
    // passes through unchanged.
    const RunResult result = runRedirected(
        shell("cat; [ -t 0 ] || [ -t 1 ] || echo notty; echo err >&2; exit 4"), "abc\r\n");
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.stdoutBytes, "abc\r\nnotty\n");
    EXPECT_EQ(result.stderrBytes, "err\n");
    EXPECT_FALSE(result.timedOut);
}

TEST(RunRedirected, LargeInputAndOutputDoNotDeadlock) {
    // One mebibyte exceeds a pipe's usual capacity. Writing it all before reading would leave cat
    // blocked on its output and the writer blocked on cat.
    const std::string input(1 << 20, 'q');
    const RunResult result = runRedirected(shell("cat"), input);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.stdoutBytes, input);
}

TEST(RunRedirected, ProgramThatStopsReadingEarly) {
    const RunResult result =
        runRedirected(shell("head -c 3; exit 0"), std::string(1 << 20, 'z'), {{"X", "1"}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.stdoutBytes, "zzz");
}

TEST(RunRedirected, TimeoutKills) {
    // exec puts sleep in the shell's place, so the kill hits it directly and no orphan holds the
    // output pipe open. Output from before the kill is kept.
    const RunResult result = runRedirected(shell("echo early; exec sleep 10"), "", {}, 300);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
    EXPECT_EQ(result.stdoutBytes, "early\n");
}

TEST(RunRedirected, EnvironmentAdditions) {
    const RunResult result =
        runRedirected(shell("echo \"$EXTRA_SETTING\""), "", {{"EXTRA_SETTING", "x y"}});
    EXPECT_EQ(result.stdoutBytes, "x y\n");
}

}  // namespace
}  // namespace tolvenik
