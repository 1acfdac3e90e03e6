// Faults from outside the program: full or closed outputs, signals at every stage, the display
// going away, odd terminal sizes, hostile input. In each, no crash, no hang, the terminal back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/pty_session.h"
#include "tests/support/x_server.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
constexpr int timeoutMs = 20000;

std::string shellQuote(const std::string& s) {
    return "'" + s + "'";
}

// The program started through a shell a moment after the terminal, so that the terminal's
// modes can be read first; `redirections` are shell redirections for the program.
PtySession startInTerminal(const std::string& args, const std::string& redirections = "",
                           PtySession::Options options = {}) {
    return PtySession(
        {"/bin/sh", "-c",
         "sleep 0.3; exec " + shellQuote(programPath) + " " + args + " " + redirections},
        options);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until the picture window is on the X server, taking in the terminal's output meanwhile.
bool windowShown(PtySession& s, const ::tolvenik::testing::XServer& x) {
    for (int i = 0; i < 50; ++i) {
        if (!x.run("xwininfo -name TOLVENIK 2>/dev/null").empty()) return true;
        s.pump(100);
    }
    return false;
}

TEST(Faults, FullOrClosedStandardOutput) {
    // Output to a full disk: the run still reads its line, draws and ends normally.
    RunResult full = runRedirected(
        {"/bin/sh", "-c", shellQuote(programPath) + " --headless > /dev/full"}, "25,30,5,5\r");
    EXPECT_EQ(full.exitStatus, 0);
    EXPECT_FALSE(full.timedOut);

    // A pipe closed by its reader after a few bytes.
    RunResult closed = runRedirected(
        {"/bin/sh", "-c",
         shellQuote(programPath) + " --headless | head -c 5 > /dev/null; echo ${PIPESTATUS:-done}"},
        "25,30,5,5\r");
    EXPECT_FALSE(closed.timedOut);
    EXPECT_EQ(closed.exitStatus, 0);

    // On a terminal for input, with output full: the terminal's modes come back.
    PtySession s = startInTerminal("--headless", "> /dev/full");
    std::string before = s.ttyModes();
    ASSERT_TRUE(s.waitFor([&](const PtySession& t) { return t.ttyModes() != before; }, timeoutMs));
    s.send("25,30,5,5\r");
    s.pump(500);
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.ttyModes(), before);
}

TEST(Faults, SignalsAtEveryStagePutTheTerminalBack) {
    enum Stage { dialogue, drawing, finalWait };
    for (Stage stage : {dialogue, drawing, finalWait}) {
        for (int sig : {SIGTERM, SIGHUP}) {
            PtySession s = startInTerminal("--headless");
            std::string before = s.ttyModes();
            ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
            if (stage == drawing) {
                s.send("25,30,0.01,0.01\r");  // some seconds of drawing
                s.pump(300);
                ASSERT_EQ(s.bells(), 0) << "still drawing";
            } else if (stage == finalWait) {
                s.send("25,30,5,5\r");
                ASSERT_TRUE(
                    s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs));
            }
            kill(s.pid(), sig);
            EXPECT_EQ(s.waitExit(timeoutMs), 128 + sig) << "stage " << stage << " signal " << sig;
            EXPECT_EQ(s.ttyModes(), before) << "stage " << stage << " signal " << sig;
            EXPECT_TRUE(s.cursorVisible()) << "stage " << stage << " signal " << sig;
        }
    }
}

TEST(Faults, SignalDuringDrawingTakesTheWindowAway) {
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    PtySession s = startInTerminal(
        "--scale 1", "",
        PtySession::Options{25, 80, {{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"}});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,0.05,0.05\r");
    ASSERT_TRUE(windowShown(s, x));
    kill(s.pid(), SIGTERM);
    EXPECT_EQ(s.waitExit(timeoutMs), 128 + SIGTERM);
    EXPECT_EQ(x.run("xwininfo -name TOLVENIK 2>/dev/null"), "") << "the window is gone";
}

TEST(Faults, DisplayGoingAwayEndsTheRunWithOneLine) {
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    fs::path err = fs::temp_directory_path() / ("tolvenik-err-" + std::to_string(getpid()));
    PtySession s = startInTerminal(
        "--scale 1", "2>" + shellQuote(err.string()),
        PtySession::Options{25, 80, {{"DISPLAY", x.display()}}, {"WAYLAND_DISPLAY"}});
    std::string before = s.ttyModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,0.01,0.01\r");  // billions of points: still drawing half a second on
    ASSERT_TRUE(windowShown(s, x));
    s.pump(500);  // the window is open and the drawing under way
    ASSERT_EQ(s.bells(), 0);
    x.stop();
    std::optional<int> status = s.waitExit(timeoutMs);
    ASSERT_TRUE(status.has_value()) << "it must not hang";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(s.ttyModes(), before);
    std::string message = readFile(err);
    fs::remove(err);
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(message.rfind("tolvenik: ", 0), 0u) << "[" << message << "]";
}

TEST(Faults, SmallTerminalAndResizeDuringTheDialogue) {
    PtySession s = startInTerminal("--headless", "", PtySession::Options{10, 30, {}, {}});
    ASSERT_TRUE(s.waitFor(
        [](const PtySession& t) { return t.screenText().find("A,B,DX,DY ?") != std::string::npos; },
        timeoutMs))
        << s.screenText();
    // The grid took the terminal's size: the page wrapped at 30 columns and scrolled.
    std::string small = s.screenText();
    s.resize(25, 80);
    s.send("1");  // something to show after the resize
    ASSERT_TRUE(s.waitFor(
        [](const PtySession& t) {
            return t.screenText().find("A,B,DX,DY ? 1") != std::string::npos;
        },
        timeoutMs))
        << s.screenText();
    // Drawn again: the same 30 x 10 grid in the corner, nothing else on the larger screen.
    for (int row = 1; row <= 10; ++row) EXPECT_LE(s.rowText(row).size(), 30u) << row;
    for (int row = 11; row <= 25; ++row) EXPECT_EQ(s.rowText(row), "") << row;
    s.resize(5, 12);
    s.pump(300);
    s.send("\x03");
    s.pump(500);
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0) << s.screenText();
}

TEST(Faults, FiveMegabyteLineEndsAsInputPastEnd) {
    std::string line(5 * 1024 * 1024, '7');
    RunResult r = runRedirected({programPath, "--headless"}, line, {}, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_LT(r.stdoutBytes.size(), 10000u) << "the line is held at 255 characters";
    EXPECT_NE(r.stdoutBytes.find(std::string(255, '7') + "\r\nInput past end of file"),
              std::string::npos);

    // The same line ended by Enter, then a good line: refused, then the picture.
    RunResult redo =
        runRedirected({programPath, "--headless"}, line + "\r25,30,600,600\r", {}, 60000);
    EXPECT_FALSE(redo.timedOut);
    EXPECT_EQ(redo.exitStatus, 0);
    EXPECT_NE(redo.stdoutBytes.find("Redo from start"), std::string::npos);
}

TEST(Faults, RandomBytesOnStandardInput) {
    std::mt19937 random(20261224);
    for (int round = 0; round < 8; ++round) {
        std::string bytes(64 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        RunResult r = runRedirected({programPath, "--headless"}, bytes, {}, 60000);
        EXPECT_FALSE(r.timedOut) << round;
        EXPECT_TRUE(r.exitStatus == 0) << round << ": " << r.exitStatus;
    }
}

}  // namespace
}  // namespace tolvenik
