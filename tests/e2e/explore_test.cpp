// Exploring, as a user does it: in a pseudo-terminal with the picture in blocks, and in the
// window on a private X server; the keys turn the surface, a burst of keys is drawn once or a
// few times, s writes the picture of a plain run, q ends the run with the terminal as found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/deadline.h"
#include "tests/support/drawn_picture.h"
#include "tests/support/png_read.h"
#include "tests/support/process_threads.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/support/x_server.h"
#include "tests/support/x_window.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
const int timeoutMs = ::tolvenik::testing::patientMs(30000);

using ::tolvenik::testing::drawnScreen;

// How many status lines (one per frame drawn, one per note) the output holds from `from` on.
int statusLines(const std::string& raw, size_t from) {
    int n = 0;
    for (size_t at = raw.find("\x1b[2KA=", from); at != std::string::npos;
         at = raw.find("\x1b[2KA=", at + 1))
        ++n;
    return n;
}

TEST(ExploreRun, TurnsThePictureInTheTerminal) {
    const fs::path file =
        fs::temp_directory_path() / ("tolvenik-explore-" + std::to_string(getpid()) + ".png");
    PtySession::Options options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    // Started late, so that the modes read first are the terminal's own.
    PtySession s({"/bin/sh", "-c",
                  std::string("exec ") + programPath + " --explore --view blocks --picture " +
                      file.string()},
                 options);
    const std::string before = s.foundModes();
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    s.send("25,30,5,5\r");
    ASSERT_TRUE(s.waitForText(25, "A=25 B=30 DX=5 DY=5", timeoutMs)) << s.screenText();
    EXPECT_EQ(s.bells(), 1);

    s.send("\x1b[C");     // Right
    s.send("\x1b[1;2D");  // Shift-Left
    ASSERT_TRUE(s.waitForText(25, "A=29 B=30 DX=5 DY=5", timeoutMs)) << s.rowText(25);
    s.send("s");
    ASSERT_TRUE(s.waitForText(25, "saved " + file.string(), timeoutMs)) << s.rowText(25);
    // A new size: the picture is drawn again, and the status line goes to the new bottom row.
    s.resize(30, 100);
    ASSERT_TRUE(s.waitForText(30, "A=29 B=30 DX=5 DY=5", timeoutMs)) << s.screenText();

    const size_t burstFrom = s.rawOutput().size();
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += "\x1b[A";  // Up
    s.send(burst);
    ASSERT_TRUE(s.waitForText(30, "A=29 B=280 DX=5 DY=5", timeoutMs)) << s.rowText(30);
    s.pump(300);
    EXPECT_EQ(s.rowText(30), "A=29 B=280 DX=5 DY=5") << "the last frame is the burst's sum";
    const int drawn = statusLines(s.rawOutput(), burstFrom);
    EXPECT_GE(drawn, 1);
    EXPECT_LE(drawn, 8) << "50 keys, drawn " << drawn << " times";

    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.ttyModes(), before);
    EXPECT_TRUE(s.cursorVisible());
    EXPECT_EQ(s.screenText().find_first_not_of(" \n"), std::string::npos)
        << "the blank text screen of the normal end";

    // The file s wrote is the picture of the plain run of the view's numbers.
    const fs::path plain = file.string() + ".plain.png";
    const RunResult r =
        runRedirected({programPath, "--headless", "--picture", plain.string()}, "29,30,5,5\n");
    EXPECT_EQ(r.exitStatus, 0);
    const auto saved = readPng(file.string());
    const auto want = readPng(plain.string());
    fs::remove(file);
    fs::remove(plain);
    ASSERT_TRUE(saved && want);
    EXPECT_EQ(saved->indices, want->indices);
    EXPECT_EQ(saved->palette, want->palette);
}

// Keys typed while dense frames are drawn: the frames they overtake are given up, and the last
// view drawn is the one of all the keys.
TEST(ExploreRun, NewKeysOvertakeTheFrameBeingDrawn) {
    PtySession::Options options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    PtySession s({programPath, "--explore", "--view", "blocks"}, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    s.send("25,30,0.25,0.25\r");
    ASSERT_TRUE(s.waitForText(25, "A=25 B=30 DX=0.25 DY=0.25", timeoutMs)) << s.screenText();
    const size_t from = s.rawOutput().size();
    for (int i = 0; i < 10; ++i) {
        s.send("\x1b[B");  // Down
        s.pump(5);
    }
    ASSERT_TRUE(s.waitForText(25, "A=25 B=-20 DX=0.25 DY=0.25", timeoutMs)) << s.rowText(25);
    const int drawn = statusLines(s.rawOutput(), from);
    EXPECT_LT(drawn, 10) << "every key drawn";
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// A view of long numbers that overflows: the status line still says so.
TEST(ExploreRun, AnOverflowOfLongNumbersIsShown) {
    PtySession::Options options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    PtySession s({programPath, "--explore", "--view", "blocks"}, options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    s.send("25,30,2.00000000000000000000000000001E38,5\r");
    ASSERT_TRUE(s.waitForText(25, "A=25 B=30 DX=2.0", timeoutMs)) << s.screenText();
    s.send("-");
    EXPECT_TRUE(s.waitForText(25, "Overflow", timeoutMs)) << s.rowText(25);
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// s to a FIFO nobody reads: the keys go on working and the status line says why nothing was
// saved; once a reader has the FIFO open, s gives it the picture of the view shown.
TEST(ExploreRun, SavingToAFifoWithoutAReaderKeepsTheKeys) {
    const fs::path fifo =
        fs::temp_directory_path() / ("tolvenik-explore-fifo-" + std::to_string(getpid()));
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    PtySession::Options options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    PtySession s({programPath, "--explore", "--view", "blocks", "--picture", fifo.string()},
                 options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    s.send("25,30,5,5\r");
    ASSERT_TRUE(s.waitForText(25, "A=25 B=30 DX=5 DY=5", timeoutMs)) << s.screenText();
    s.send("s");
    EXPECT_TRUE(s.waitForText(25, "not saved: " + fifo.string(), timeoutMs)) << s.rowText(25);
    s.send("\x1b[C");  // Right
    EXPECT_TRUE(s.waitForText(25, "A=30 B=30 DX=5 DY=5", timeoutMs)) << s.rowText(25);

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    s.send("s");
    EXPECT_TRUE(s.waitForText(25, "saved " + fifo.string(), timeoutMs)) << s.rowText(25);
    std::string received;
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<size_t>(n));
    close(reader);
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    fs::remove(fifo);

    const fs::path got = fifo.string() + ".got.png", plain = fifo.string() + ".plain.png";
    {
        std::ofstream out(got, std::ios::binary);
        out << received;
    }
    const RunResult r =
        runRedirected({programPath, "--headless", "--picture", plain.string()}, "30,30,5,5\n");
    EXPECT_EQ(r.exitStatus, 0);
    const auto saved = readPng(got.string());
    const auto want = readPng(plain.string());
    fs::remove(got);
    fs::remove(plain);
    ASSERT_TRUE(saved && want) << received.size() << " bytes received";
    EXPECT_EQ(saved->indices, want->indices);
    EXPECT_EQ(saved->palette, want->palette);
}

using ::tolvenik::testing::threadsOf;

// Restricted to two processors, an exploring run's frames keep to them: a frame nobody watches
// draws on one worker a usable core, so the process never has more than two threads beyond
// those it had while the line was typed.
TEST(ExploreRun, FramesKeepToTheProcessorsAllowed) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() < 4) GTEST_SKIP() << "fewer than 4 processors to leave two of";
    PtySession::Options options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "TMUX"};
    PtySession s({"taskset", "-c", std::to_string(cpus[0]) + "," + std::to_string(cpus[1]),
                  programPath, "--explore", "--view", "blocks"},
                 options);
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs)) << s.screenText();
    const int atDialogue = threadsOf(s.pid());
    ASSERT_GE(atDialogue, 1);
    s.send("25,30,0.1,0.1\r");
    ASSERT_TRUE(s.waitForText(25, "A=25 B=30 DX=0.1 DY=0.1", 4 * timeoutMs)) << s.screenText();
    // Each turn is a frame of its own, drawn while nothing else comes in.
    for (int turn = 1; turn <= 2; ++turn) {
        s.send("\x1b[C");  // Right
        const std::string want = "A=" + std::to_string(25 + 5 * turn) + " B=30";
        int most = 0;
        const bool drawn = s.waitFor(
            [&](const PtySession& t) {
                most = std::max(most, threadsOf(t.pid()));
                return t.rowText(25).find(want) != std::string::npos;
            },
            4 * timeoutMs);
        ASSERT_TRUE(drawn) << s.rowText(25);
        EXPECT_LE(most, atDialogue + 2) << "turn " << turn;
    }
    s.send("q");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

TEST(ExploreRun, RefusedWithoutADisplay) {
    for (const char* view : {"--headless", "--view=none"}) {
        const RunResult r = runRedirected({programPath, "--explore", view}, "25,30,5,5\n");
        EXPECT_EQ(r.exitStatus, 2) << view;
        EXPECT_EQ(r.stdoutBytes, "") << view;
        EXPECT_EQ(r.stderrBytes,
                  "tolvenik: option '--explore' turns the picture on a display: not with --view "
                  "none or --headless; try 'tolvenik --help'\n")
            << view;
    }
}

struct ExploreWindow {
    ::tolvenik::testing::XServer x;
    std::unique_ptr<PtySession> session;
    std::string window;

    ExploreWindow() {
        if (!x.running()) return;
        session = std::make_unique<PtySession>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     std::string("exec ") + programPath + " --explore --scale 1"},
            PtySession::Options{25,
                                80,
                                {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}},
                                {"WAYLAND_DISPLAY"}});
    }
    std::string title() { return ::tolvenik::testing::windowTitle(x, window); }
    // Waits until the window is there with the title `want`: the view drawn and shown.
    bool waitForTitle(const std::string& want) {
        return ::tolvenik::testing::pollUntil(
            [&] {
                if (window.empty()) window = ::tolvenik::testing::windowTitled(x, "TOLVENIK");
                return !window.empty() && title() == want;
            },
            timeoutMs, [&] { session->pump(100); });
    }
    // Pixels of the window's picture that differ from `want`, once the window shows it or at
    // the deadline.
    int differing(const GraphicsScreen& want) {
        int n = -1;
        ::tolvenik::testing::pollUntil(
            [&] { return (n = ::tolvenik::testing::differingPixels(x, window, want)) == 0; },
            timeoutMs, [&] { session->pump(100); });
        return n;
    }
};

TEST(ExploreRun, TurnsThePictureInTheWindow) {
    ExploreWindow w;
    if (!w.x.running()) GTEST_SKIP() << w.x.failure();
    const std::string before = w.session->foundModes();
    ASSERT_TRUE(w.session->waitForText(13, "A,B,DX,DY ?", timeoutMs));
    w.session->send("25,30,5,5\r");
    // Where no window comes, the terminal says why (the display's probe, a fall-back).
    ASSERT_TRUE(w.waitForTitle("TOLVENIK  A=25 B=30 DX=5 DY=5")) << w.title() << "\n"
                                                                 << w.session->screenText();

    w.x.run("xdotool windowfocus --sync " + w.window + " key Right");
    ASSERT_TRUE(w.waitForTitle("TOLVENIK  A=30 B=30 DX=5 DY=5")) << w.title();
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += " Left";
    w.x.run("xdotool windowfocus --sync " + w.window + " key --delay 0" + burst);
    ASSERT_TRUE(w.waitForTitle("TOLVENIK  A=-220 B=30 DX=5 DY=5")) << w.title();
    EXPECT_EQ(w.differing(drawnScreen(-220, 30, 5, 5)), 0);

    // A drag of 20 pixels to the right and 10 up: A by 10 degrees, B by 5.
    w.x.run("xdotool mousemove --window " + w.window +
            " 300 300 mousedown 1 mousemove_relative 10 -5 mousemove_relative 10 -5 mouseup 1");
    ASSERT_TRUE(w.waitForTitle("TOLVENIK  A=-210 B=35 DX=5 DY=5")) << w.title();
    EXPECT_EQ(w.differing(drawnScreen(-210, 35, 5, 5)), 0);
    w.x.run("xdotool windowfocus --sync " + w.window + " key shift+Up");
    ASSERT_TRUE(w.waitForTitle("TOLVENIK  A=-210 B=36 DX=5 DY=5")) << w.title();

    w.x.run("xdotool windowfocus --sync " + w.window + " key Escape");
    EXPECT_EQ(w.session->waitExit(timeoutMs), 0);
    EXPECT_EQ(w.session->ttyModes(), before);
}

}  // namespace
}  // namespace tolvenik
