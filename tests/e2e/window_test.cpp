// The picture window on a real (virtual) X server, driven as a user would: numbers typed in the
// terminal, keys and the close button in the window.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/support/x_server.h"

namespace tolvenik {
namespace {

constexpr int timeoutMs = 20000;

// The picture the program must show for a typed line, drawn in-process.
GraphicsScreen expectedScreen(Single a, Single b, Single dx, Single dy) {
    ProgramState state = ::tolvenik::testing::programStateFor(a, b, dx, dy);
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    ::tolvenik::testing::RecordingDisplay display;
    prepareAndDraw(state, *screen, text, display);
    return *screen;
}

uint32_t rgbOf(PaletteColour c) {
    return (uint32_t{toEightBit(redOf(c))} << 16) | (uint32_t{toEightBit(greenOf(c))} << 8) |
           toEightBit(blueOf(c));
}

struct WindowRun {
    ::tolvenik::testing::XServer x;
    std::unique_ptr<PtySession> session;
    std::string window;

    explicit WindowRun(std::vector<std::string> args) {
        if (!x.running()) return;
        args.insert(args.begin(), programPath);
        session = std::make_unique<PtySession>(
            args, PtySession::Options{25,
                                      80,
                                      {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}},
                                      {"WAYLAND_DISPLAY"}});
    }
    bool typeAndWaitForTheBeep(const std::string& line) {
        if (!session->waitForText(13, "A,B,DX,DY ?", timeoutMs)) return false;
        session->send(line);
        if (!session->waitFor([](const PtySession& s) { return s.bells() > 0 || !s.running(); },
                              timeoutMs))
            return false;
        window = findWindow();
        return session->running() && !window.empty();
    }
    // The window's id, from the window tree (xdotool's search by name misses SDL's window here).
    std::string findWindow() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::string id = x.run(
                "xwininfo -name TOLVENIK 2>/dev/null | sed -n 's/.*Window id: "
                "\\(0x[0-9a-f]*\\).*/\\1/p'");
            if (!id.empty()) return id;
            session->pump(100);
        }
        return {};
    }
    // The window's client area on the screen: x, y.
    std::pair<int, int> position() {
        std::istringstream in(x.run("xwininfo -id " + window));
        std::string line;
        int px = -1, py = -1;
        while (std::getline(in, line)) {
            if (auto at = line.find("Absolute upper-left X:"); at != std::string::npos)
                px = std::stoi(line.substr(at + 22));
            if (auto at = line.find("Absolute upper-left Y:"); at != std::string::npos)
                py = std::stoi(line.substr(at + 22));
        }
        return {px, py};
    }
};

TEST(Window, ShowsThePictureExactlyAndEndsOnAKey) {
    WindowRun run({"--scale", "1"});
    if (!run.x.running()) GTEST_SKIP() << run.x.failure();
    ASSERT_TRUE(run.typeAndWaitForTheBeep("25,30,5,5\r"))
        << run.session->screenText() << "window [" << run.window << "] running "
        << run.session->running()
        << run.x.run(
               "xwininfo -name TOLVENIK 2>&1; xwininfo -root -tree 2>&1 | tail -5; echo $DISPLAY");
    // While the picture is shown, the terminal keeps the dialogue.
    EXPECT_EQ(run.session->rowText(13), "A,B,DX,DY ? 25,30,5,5");

    GraphicsScreen want = expectedScreen(25, 30, 5, 5);
    auto [wx, wy] = run.position();
    ASSERT_GE(wx, 0);
    std::optional<::tolvenik::testing::Screenshot> shot;
    int differing = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {  // the last present may still be on its way
        shot = run.x.screenshot(wx, wy, pictureWidth, pictureHeight);
        ASSERT_TRUE(shot.has_value());
        differing = 0;
        for (int y = 0; y < pictureHeight; ++y)
            for (int x = 0; x < pictureWidth; ++x)
                differing += shot->at(x, y) != rgbOf(want.palette.entries[want.raster.at(x, y)]);
        if (differing == 0) break;
        run.session->pump(100);
    }
    EXPECT_EQ(differing, 0) << "pixels that differ from the raster through the palette";

    run.x.run("xdotool windowfocus --sync " + run.window + " key a");
    EXPECT_EQ(run.session->waitExit(timeoutMs), 0);
    EXPECT_EQ(run.session->screenText().find_first_not_of(" \n"), std::string::npos)
        << "the text screen is blank at the end";
}

TEST(Window, CloseButtonEndsTheRunAtOnce) {
    WindowRun run({"--scale", "1"});
    if (!run.x.running()) GTEST_SKIP() << run.x.failure();
    ASSERT_TRUE(run.session->waitForText(13, "A,B,DX,DY ?", timeoutMs));
    // A dense mesh, so that the close comes while the picture is still being drawn.
    run.session->send("25,30,0.01,0.01\r");
    std::string window = run.findWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(run.x.requestClose(std::stoul(window, nullptr, 16)));
    EXPECT_EQ(run.session->waitExit(timeoutMs), 0);
    EXPECT_EQ(run.session->bells(), 0) << "ended before the drawing finished";
    EXPECT_TRUE(run.session->cursorVisible());
    EXPECT_EQ(run.session->screenText().find_first_not_of(" \n"), std::string::npos)
        << "the display is put back: a blank text screen";
}

// With standard input a pipe that stays open, the close button ends the final wait at once, with
// status 0, long before the input would end.
TEST(Window, CloseButtonEndsTheRunWithPipedInputStillOpen) {
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    std::thread closer([&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string id = x.run(
                "xwininfo -name TOLVENIK 2>/dev/null | sed -n 's/.*Window id: "
                "\\(0x[0-9a-f]*\\).*/\\1/p'");
            if (!id.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the final wait
                x.requestClose(std::stoul(id, nullptr, 16));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    RunResult r =
        runRedirected({"/bin/sh", "-c",
                       "(printf '25,30,5,5\\r'; exec sleep 30) | { " + std::string(programPath) +
                           " --scale 1; echo \"status $?\" >&2; pkill -P $$ sleep; }"},
                      "", {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}}, 25000);
    closer.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.stderrBytes.find("status 0"), std::string::npos) << r.stderrBytes;
    EXPECT_LT(seconds, 15) << "ended by the close, not by the end of the input";
}

TEST(Window, NoDisplayIsIllegalFunctionCallWithAHint) {
    RunResult r =
        runRedirected({programPath}, "25,30,5,5\r", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.stderrBytes, "tolvenik: no display for the picture; try --view none\n");
    const std::string report =
        "A,B,DX,DY ? 25,30,5,5\r\n\r\nIllegal function call in module TOLVENIK at address "
        "0001:0015\r\n";
    ASSERT_GE(r.stdoutBytes.size(), report.size());
    EXPECT_EQ(r.stdoutBytes.substr(r.stdoutBytes.size() - report.size()), report);
}

// On the terminal the hint waits for the end of the run: row 14 stays empty, the report is on
// row 15 and the key prompt on row 17; the hint comes below them once the key is pressed.
TEST(Window, OnTheTerminalTheHintComesBelowTheReport) {
    PtySession s({programPath, "--view", "window"},
                 PtySession::Options{25, 80, {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(s.waitForText(17, "Hit any key", timeoutMs)) << s.screenText();
    EXPECT_EQ(s.rowText(14), "");
    EXPECT_EQ(s.rowText(15).rfind("Illegal function call", 0), 0u) << s.screenText();
    EXPECT_EQ(s.rowText(16), "");
    s.pump(300);
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.rowText(18), "tolvenik: no display for the picture; try --view none")
        << s.screenText();
}

}  // namespace
}  // namespace tolvenik
