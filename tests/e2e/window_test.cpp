// The picture window on a real (virtual) X server, driven as a user would: numbers typed in the
// terminal, keys and the close button in the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/deadline.h"
#include "tests/support/drawn_picture.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/support/x_server.h"
#include "tests/support/x_window.h"

namespace tolvenik {
namespace {

const int timeoutMs = ::tolvenik::testing::patientMs(20000);

using ::tolvenik::testing::differingPixels;
using ::tolvenik::testing::drawnScreen;
using ::tolvenik::testing::pollUntil;
using ::tolvenik::testing::windowPosition;
using ::tolvenik::testing::windowTitled;

using ::tolvenik::testing::rgbOf;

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
    // The window's id, once the window is there.
    std::string findWindow() {
        std::string id;
        pollUntil([&] { return !(id = windowTitled(x, "TOLVENIK")).empty(); }, timeoutMs,
                  [&] { session->pump(100); });
        return id;
    }
    // Waits until the window shows `want` exactly (the last present may still be on its way):
    // the pixels that differ, at the deadline.
    int differingAtTheEnd(const GraphicsScreen& want) {
        int differing = -1;
        pollUntil([&] { return (differing = differingPixels(x, window, want)) == 0; }, timeoutMs,
                  [&] { session->pump(100); });
        return differing;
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

    EXPECT_EQ(run.differingAtTheEnd(drawnScreen(25, 30, 5, 5)), 0)
        << "pixels that differ from the raster through the palette";

    run.x.run("xdotool windowfocus --sync " + run.window + " key a");
    EXPECT_EQ(run.session->waitExit(timeoutMs), 0);
    EXPECT_EQ(run.session->screenText().find_first_not_of(" \n"), std::string::npos)
        << "the text screen is blank at the end";
}

// An X server that stops answering during the final wait does not hold the end: the window's
// closing is waited for a while only, and the run ends normally with the terminal as found.
TEST(Window, AStoppedXServerDoesNotHoldTheEnd) {
    WindowRun run({"--scale", "1"});
    if (!run.x.running()) GTEST_SKIP() << run.x.failure();
    ASSERT_TRUE(run.typeAndWaitForTheBeep("25,30,5,5\r"));
    run.x.pause();
    run.session->send("x");
    const auto key = std::chrono::steady_clock::now();
    const auto status = run.session->waitExit(timeoutMs);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - key)
            .count();
    run.x.resume();
    EXPECT_EQ(status, 0);
    EXPECT_LT(seconds, 6);
    EXPECT_TRUE(run.session->cursorVisible()) << "the terminal put back";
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
    // The input stays open this long, far beyond what the run takes to its final wait.
    const int inputOpenSeconds = 30 * ::tolvenik::testing::timeFactor();
    // The close comes in the final wait: once the window shows the finished picture.
    const GraphicsScreen finished = drawnScreen(25, 30, 5, 5);
    std::thread closer([&] {
        std::string id;
        const auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
        if (pollUntil([&] { return !(id = windowTitled(x, "TOLVENIK")).empty(); }, timeoutMs,
                      wait) &&
            pollUntil([&] { return differingPixels(x, id, finished) == 0; }, timeoutMs, wait))
            x.requestClose(std::stoul(id, nullptr, 16));
    });
    const auto start = std::chrono::steady_clock::now();
    RunResult r = runRedirected(
        {"/bin/sh", "-c",
         "(printf '25,30,5,5\\r'; exec sleep " + std::to_string(inputOpenSeconds) +
             " 2>/dev/null) | { " + std::string(programPath) +
             " --scale 1; echo \"status $?\" >&2; pkill -P $$ sleep; }"},
        "", {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}}, (inputOpenSeconds - 5) * 1000);
    closer.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.stderrBytes.find("status 0"), std::string::npos) << r.stderrBytes;
    EXPECT_LT(seconds, inputOpenSeconds / 2) << "ended by the close, not by the end of the input";
}

// The window's scale comes from the screen's usable area: a --scale that does not fit is
// reduced to the largest that does, and a screen smaller than the picture gets the window at
// its top left; either is said in one line at the end of the run.
TEST(Window, TheScaleFitsTheUsableAreaOrSaysWhy) {
    const struct {
        const char* screen;
        const char* scale;  // "": the default
        int width;
        const char* said;
    } cases[] = {
        {"1920x1080x24", "3", 1280,
         "tolvenik: --scale 3 does not fit the screen's usable area (1920 x 1080): the window is "
         "at scale 2"},
        {"320x240x24", "", 640,
         "tolvenik: the picture (640 x 480) is larger than the screen's usable area (320 x 240): "
         "the window does not fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        ::tolvenik::testing::XServer x(c.screen);
        if (!x.running()) GTEST_SKIP() << x.failure();
        std::vector<std::string> args = {programPath};
        if (*c.scale) args.insert(args.end(), {"--scale", c.scale});
        PtySession s(args,
                     PtySession::Options{25,
                                         120,
                                         {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}},
                                         {"WAYLAND_DISPLAY"}});
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        s.send("25,30,5,5\r");
        ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0; }, timeoutMs));
        const std::string info = x.run("xwininfo -name TOLVENIK");
        EXPECT_NE(info.find("Width: " + std::to_string(c.width)), std::string::npos) << info;
        if (c.width == 640) {
            EXPECT_NE(info.find("Absolute upper-left X:  0\n"), std::string::npos) << info;
            EXPECT_NE(info.find("Absolute upper-left Y:  0\n"), std::string::npos) << info;
        }
        s.send("x");
        EXPECT_EQ(s.waitExit(timeoutMs), 0);
        EXPECT_NE(s.screenText().find(c.said), std::string::npos) << s.screenText();
    }
}

// Where the window cannot be had, one line of ours says why, with what the libraries said; their
// own lines never reach standard error (the terminal, in a real run).
TEST(Window, AWindowThatCannotOpenSaysWhyInOneLine) {
    ::tolvenik::testing::XServer eightBit("1280x1024x8");
    if (!eightBit.running()) GTEST_SKIP() << eightBit.failure();
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        const char* reason;  // in the line
    } cases[] = {
        // libwayland's own complaint, on a display that is not there.
        {"no runtime directory",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "nowhere"}, {"XDG_RUNTIME_DIR", ""}},
         "XDG_RUNTIME_DIR"},
        // A screen of 256 colours: no renderer takes it.
        {"depth 8",
         {{"DISPLAY", eightBit.display()}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}},
         "the window did not open: "},
    };
    for (const auto& c : cases) {
        RunResult r = runRedirected({programPath, "--view", "window"}, "25,30,5,5\r", c.env);
        EXPECT_EQ(r.exitStatus, 0) << c.name;
        EXPECT_EQ(r.stderrBytes.rfind("tolvenik: no window for the picture: ", 0), 0u)
            << c.name << ": " << r.stderrBytes;
        EXPECT_NE(r.stderrBytes.find(c.reason), std::string::npos)
            << c.name << ": " << r.stderrBytes;
        EXPECT_EQ(std::count(r.stderrBytes.begin(), r.stderrBytes.end(), '\n'), 1)
            << c.name << ": " << r.stderrBytes;
        EXPECT_TRUE(r.stderrBytes.ends_with("; try --view none\n")) << c.name;
    }
}

// A private weston on its own socket in a scratch runtime directory: headless (a compositor
// with no input devices: no seat), or on an X server (`display`), whose input it takes.
struct PrivateWeston {
    std::filesystem::path runtime;
    pid_t pid = -1;
    explicit PrivateWeston(std::vector<std::string> args, const std::string& display = "") {
        runtime = std::filesystem::temp_directory_path() /
                  ("tolvenik-weston-" + std::to_string(getpid()));
        std::filesystem::remove_all(runtime);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // No panel: a window that weston places at the top of its output stays uncovered.
        const std::filesystem::path config = runtime / "weston.ini";
        std::ofstream(config) << "[shell]\npanel-position=none\n";
        args.insert(args.begin(), {"weston", "--use-pixman", "--socket=wayland-tolvenik",
                                   "--config=" + config.string()});
        pid = fork();
        if (pid == 0) {
            const int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, 1);
            dup2(quiet, 2);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("weston", argv.data());
            _exit(127);
        }
        pollUntil([&] { return ready(); }, timeoutMs,
                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    }
    ~PrivateWeston() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(runtime);
    }
    PrivateWeston(const PrivateWeston&) = delete;
    PrivateWeston& operator=(const PrivateWeston&) = delete;
    bool ready() const { return std::filesystem::exists(runtime / "wayland-tolvenik"); }
    PtySession::Options options() const {
        return PtySession::Options{25,
                                   120,
                                   {{"WAYLAND_DISPLAY", "wayland-tolvenik"},
                                    {"XDG_RUNTIME_DIR", runtime.string()},
                                    {"SDL_VIDEODRIVER", "wayland"}},
                                   {"DISPLAY"}};
    }
};

bool haveWeston() {
    return std::system("command -v weston >/dev/null 2>&1") == 0;
}

// The fewest pixels of `shot` that differ from the picture enlarged `factor` times, wherever in
// the shot it stands.
long fewestDiffering(const ::tolvenik::testing::Screenshot& shot, const GraphicsScreen& want,
                     int factor) {
    auto expected = [&](int x, int y) {
        return rgbOf(want.palette.entries[want.raster.at(x / factor, y / factor)]);
    };
    const int w = pictureWidth * factor, h = pictureHeight * factor;
    // The picture's first point that is not black, to find where it may stand.
    int px = 0, py = 0;
    for (int i = 0; i < pictureWidth * pictureHeight; ++i)
        if (want.raster.pixels[static_cast<size_t>(i)] != 0) {
            px = (i % pictureWidth) * factor;
            py = (i / pictureWidth) * factor;
            break;
        }
    long best = static_cast<long>(w) * h;
    for (int sy = py; sy < shot.height - (h - py); ++sy) {
        for (int sx = px; sx < shot.width - (w - px); ++sx) {
            if (shot.at(sx, sy) != expected(px, py)) continue;
            const int ox = sx - px, oy = sy - py;
            long differing = 0;
            for (int y = 0; y < h && differing < best; ++y)
                for (int x = 0; x < w && differing < best; ++x)
                    differing += shot.at(ox + x, oy + y) != expected(x, y);
            best = std::min(best, differing);
            if (best == 0) return 0;
        }
    }
    return best;
}

// Under weston at output scale 1 and 2, the window asks for the drawable at the output's own
// pixels and fills it by a whole factor: the picture is exact, each pixel a square of the
// output's. The window has its title bar and close button from libdecor's plugin.
TEST(Window, OnWaylandThePictureIsExactAtAnyOutputScale) {
    if (!haveWeston()) GTEST_SKIP() << "no weston";
    const GraphicsScreen want = drawnScreen(25, 30, 5, 5);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "output scale " << scale);
        ::tolvenik::testing::XServer x("2200x1800x24");
        if (!x.running()) GTEST_SKIP() << x.failure();
        // The pointer outside weston's window (1000 x 800 times the scale, at the top left of
        // the screen), so that weston never draws its pointer over the picture.
        x.run("xdotool mousemove 2190 1790");
        PrivateWeston weston({"--backend=x11-backend.so", "--width=1000", "--height=800",
                              "--scale=" + std::to_string(scale)},
                             x.display());
        ASSERT_TRUE(weston.ready());
        PtySession s({programPath, "--scale", "1"}, weston.options());
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        s.send("25,30,5,5\r");
        ASSERT_TRUE(s.waitFor([](const PtySession& t) { return t.bells() > 0 || !t.running(); },
                              timeoutMs));
        ASSERT_TRUE(s.running()) << s.screenText();
        EXPECT_FALSE(s.alternateScreen()) << "a window, not the terminal";
        long differing = -1;
        int attempt = 0;
        pollUntil(
            [&] {
                // weston's pointer off its window again (a warp weston missed leaves it where it
                // was).
                x.run("xdotool mousemove " + std::to_string(2189 + attempt++ % 2) + " 1790");
                if (auto shot = x.screenshot(0, 0, 1000 * scale, 800 * scale))
                    differing = fewestDiffering(*shot, want, scale);
                return differing == 0;
            },
            timeoutMs, [&] { s.pump(200); });
        const std::filesystem::path picture =
            std::filesystem::temp_directory_path() /
            ("tolvenik-wayland-" + std::to_string(scale) + "-picture.png");
        if (differing != 0) x.run("import -window root " + picture.string());
        EXPECT_EQ(differing, 0) << "screenshot: " << picture;
        s.send("x");
        EXPECT_EQ(s.waitExit(timeoutMs), 0);
    }
}

// The most the process `pid` has had mapped (VmPeak), in KiB; 0 where /proc does not tell it.
uint64_t peakMappedKib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7));
    return 0;
}

// The run under `argv` (a limit put on the program) on a private X server: the window opens and
// shows the picture exactly, and a key ends the run with status 0. With `peakKib`, what the
// program had mapped at most by then, where the program is the process `argv` starts.
void expectAnExactWindowUnder(const std::vector<std::string>& argv, uint64_t* peakKib = nullptr) {
    const GraphicsScreen want = drawnScreen(25, 30, 5, 5);
    ::tolvenik::testing::XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    PtySession s(
        argv,
        PtySession::Options{
            25, 120, {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}}, {"WAYLAND_DISPLAY"}});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(
        s.waitFor([](const PtySession& t) { return t.bells() > 0 || !t.running(); }, timeoutMs));
    ASSERT_TRUE(s.running()) << s.screenText();
    EXPECT_FALSE(s.alternateScreen()) << "a window, not the terminal";
    long differing = -1;
    pollUntil(
        [&] {
            if (auto shot = x.screenshot(0, 0, 1280, 1024))
                differing = fewestDiffering(*shot, want, 1);
            return differing == 0;
        },
        timeoutMs, [&] { s.pump(200); });
    EXPECT_EQ(differing, 0);
    if (peakKib) *peakKib = peakMappedKib(s.pid());
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
}

// Under a memory limit the GL driver cannot start (it crashes, or the X server refuses its
// requests), or gets through only by taking the last of the address space, which its start in
// the run itself may then lack (a crash) or leave the program without: the window is made with
// the software renderer, and is exact all the same. The limits are below what the program
// needs with the driver, below even the driver's libraries, and just short of what a window's
// run maps without a limit (the driver's threads and their heaps grow with the cores), where
// there is such a driver.
TEST(Window, UnderAMemoryLimitTheWindowTakesTheSoftwareRenderer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more than the limit";
#endif
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the emulator itself needs more address space than the limit";
#endif
    uint64_t unlimitedKib = 0;
    {
        SCOPED_TRACE("no limit");
        expectAnExactWindowUnder({programPath, "--scale", "1"}, &unlimitedKib);
    }
    std::vector<uint64_t> limits = {200000, 1000000};
    // Short of that by a few steps: the band where the driver gets through but the program
    // cannot is narrow, and where it lies depends on what the program's drawing needs besides.
    constexpr uint64_t stepKib = 32 * 1024;
    for (uint64_t step = 1; step <= 6; ++step)
        if (unlimitedKib > limits[1] + step * stepKib)
            limits.push_back(unlimitedKib - step * stepKib);
    for (const uint64_t limit : limits) {
        SCOPED_TRACE(::testing::Message() << "ulimit -v " << limit);
        expectAnExactWindowUnder(
            {"/bin/sh", "-c",
             "ulimit -v " + std::to_string(limit) + "; exec " + programPath + " --scale 1"});
    }
}

// Under a process limit the GL driver cannot start the threads it waits for, and would wait for
// ever: the window comes with the software renderer. The limit counts every process of the
// user, so it is tried as the user nobody (the run needs root for that), on a copy of the
// program that user can reach.
TEST(Window, UnderAProcessLimitTheWindowTakesTheSoftwareRenderer) {
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the emulator the program runs under starts threads of its own";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as the user nobody";
    if (std::system("command -v setpriv >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "setpriv or prlimit is not installed";
    char folder[] = "/tmp/tolvenik-nproc-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path program = std::filesystem::path(folder) / "tolvenik";
    std::filesystem::copy_file(programPath, program);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::permissions(program, std::filesystem::perms::all);
    // A sanitizer's leak check needs a thread of its own at the end: not under this limit.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0";
    for (const char* limit : {"--nproc=1", "--nproc=4", "--nproc=8"}) {
        SCOPED_TRACE(limit);
        expectAnExactWindowUnder({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  "prlimit", limit, "env", noLeakCheck, program.string(), "--scale",
                                  "1"});
    }
    std::filesystem::remove_all(folder);
}

// A compositor without input devices crashes SDL's video start; the run finds that out in a
// child first, and shows the picture in the terminal instead, with one line saying why.
TEST(Window, ACompositorWithoutASeatGetsThePictureInTheTerminal) {
    if (!haveWeston()) GTEST_SKIP() << "no weston";
    PrivateWeston weston({"--backend=headless-backend.so"});
    ASSERT_TRUE(weston.ready());
    PtySession s({programPath, "--view", "auto"}, weston.options());
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(
        s.waitFor([](const PtySession& t) { return t.bells() > 0 || !t.running(); }, timeoutMs));
    ASSERT_TRUE(s.running()) << s.screenText();
    EXPECT_TRUE(s.alternateScreen()) << "the picture in the terminal";
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_NE(s.screenText().find("tolvenik: no window for the picture (the video system crashed "
                                  "while starting"),
              std::string::npos)
        << s.screenText();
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
                 PtySession::Options{25, 120, {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
    ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
    s.send("25,30,5,5\r");
    ASSERT_TRUE(s.waitForText(17, "Hit any key", timeoutMs)) << s.screenText();
    EXPECT_EQ(s.rowText(14), "");
    EXPECT_EQ(s.rowText(15).rfind("Illegal function call", 0), 0u) << s.screenText();
    EXPECT_EQ(s.rowText(16), "");
    s.pump(300);
    s.send("x");
    EXPECT_EQ(s.waitExit(timeoutMs), 0);
    EXPECT_EQ(s.rowText(18),
              "tolvenik: no window for the picture: neither DISPLAY nor WAYLAND_DISPLAY is set; "
              "try --view none")
        << s.screenText();
}

}  // namespace
}  // namespace tolvenik
