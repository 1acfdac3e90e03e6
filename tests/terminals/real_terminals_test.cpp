// The picture inside real terminal emulators, as a user meets it: xterm as a VT340 (sixel),
// kitty, mlterm and konsole on a private X server, foot on weston's X11 back end on it, the line
// typed on the terminal's window, the screen compared pixel for pixel with the picture drawn
// in-process; and tmux, read back with capture-pane. The program itself never sees the X server:
// its DISPLAY is unset.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/drawn_picture.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"
#include "tests/support/x_server.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::tolvenik::testing::Screenshot;
using ::tolvenik::testing::XServer;

constexpr int timeoutMs = 40000;
// Sixel colours travel as percentages: an 8-bit component may come back one or two off.
constexpr int colourTolerance = 3;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& name)
        : path(fs::temp_directory_path() / ("tolvenik-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

// The shell command the terminal runs: the terminal's name, its modes before and after the
// program, the program's exit status, then a pause that keeps the terminal open for the
// screenshot.
std::string programCommand(const fs::path& dir, const std::string& args) {
    const std::string d = dir.string();
    return "stty -g > " + d + "/before; tty > " + d + "/tty; env -u DISPLAY -u WAYLAND_DISPLAY " +
           programPath + " " + args + "; echo $? > " + d + "/status; stty -g > " + d +
           "/after; sleep 600";
}

bool waitForFile(const fs::path& p, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (fs::exists(p) && !readFile(p).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits until the program has set the terminal's modes for its line editor (they differ from
// the ones found before it started): the dialogue is up and reads keys.
bool waitForLineEditor(const fs::path& dir, int ms) {
    if (!waitForFile(dir / "before", ms) || !waitForFile(dir / "tty", ms)) return false;
    std::string tty = readFile(dir / "tty");
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    const std::string before = readFile(dir / "before");
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        std::string modes;
        if (FILE* p = popen(("stty -F " + tty + " -g").c_str(), "r")) {
            char buffer[1024];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) modes.append(buffer, n);
            pclose(p);
        }
        if (!modes.empty() && modes != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The picture's 640 x 480 colours as 0xRRGGBB, drawn in-process for the typed line.
std::vector<uint32_t> expectedPicture(Single a, Single b, Single dx, Single dy) {
    const auto screen =
        std::make_unique<GraphicsScreen>(::tolvenik::testing::drawnScreen(a, b, dx, dy));
    std::vector<uint32_t> rgb(screen->raster.pixels.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = ::tolvenik::testing::rgbOf(screen->palette.entries[screen->raster.pixels[i]]);
    return rgb;
}

bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int x = static_cast<int>((a >> shift) & 0xFF);
        const int y = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(x - y) > colourTolerance) return false;
    }
    return true;
}

// The pixels of the picture that the screen shows otherwise, at the picture's best place near
// the top left corner (where the terminal's border, or its tool bar, puts the first cell).
size_t differingPixels(const Screenshot& shot, const std::vector<uint32_t>& want,
                       int furthestDown = 24) {
    size_t best = want.size();
    for (int dy = 0; dy <= furthestDown; ++dy) {
        for (int dx = 0; dx <= 24; ++dx) {
            if (dx + pictureWidth > shot.width || dy + pictureHeight > shot.height) continue;
            size_t differing = 0;
            for (int y = 0; y < pictureHeight && differing < best; ++y)
                for (int x = 0; x < pictureWidth && differing < best; ++x)
                    differing += !near(shot.at(dx + x, dy + y), want[y * pictureWidth + x]);
            best = std::min(best, differing);
        }
    }
    return best;
}

struct TerminalCase {
    const char* name;
    // Starts the terminal in the background on the server, running `command`; prints its pid.
    std::string (*start)(const std::string& command, const fs::path& dir);
    const char* windowClass;
    // How far below the window's top the first cell may be (konsole's tool bar is above it).
    int furthestDown = 24;
};

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a shell command printed on its standard output.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The shell commands that start a terminal of the given size in the background, running
// `command`, its output added to the scratch folder's terminal.log; they print its pid.
std::string xtermCommand(const std::string& command, const fs::path& dir, const char* geometry) {
    return "xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256' "
           "-geometry " +
           std::string(geometry) + " -e sh -c " + quoted(command) + " >>" +
           (dir / "terminal.log").string() + " 2>&1 & echo $!";
}

std::string kittyCommand(const std::string& command, const fs::path& dir, int width) {
    return "LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o initial_window_width=" +
           std::to_string(width) +
           " -o initial_window_height=700 -o remember_window_size=no -o window_padding_width=0 "
           "-o enable_audio_bell=no sh -c " +
           quoted(command) + " >>" + (dir / "terminal.log").string() + " 2>&1 & echo $!";
}

std::string startXterm(const std::string& command, const fs::path& dir) {
    return xtermCommand(command, dir, "120x45+0+0");
}

std::string startKitty(const std::string& command, const fs::path& dir) {
    return kittyCommand(command, dir, 900);
}

// mlterm's cells are 10 x 19 pixels with its default font here: 480 picture rows end inside a
// cell row, and so do most bands of a growing picture.
std::string startMlterm(const std::string& command, const fs::path& dir) {
    return "mlterm --geometry 100x40+0+0 -e sh -c " + quoted(command) + " >" +
           (dir / "terminal.log").string() + " 2>&1 & echo $!";
}

// konsole with a configuration of its own (none of the user's), menu and tab bar hidden.
std::string startKonsole(const std::string& command, const fs::path& dir) {
    return "XDG_CONFIG_HOME=" + (dir / "config").string() +
           " konsole --nofork --hide-menubar --hide-tabbar -qwindowgeometry 900x700+0+0 "
           "-p 'TerminalColumns=100;TerminalRows=40' -e sh -c " +
           quoted(command) + " >>" + (dir / "terminal.log").string() + " 2>&1 & echo $!";
}

constexpr const char* compositorPidFile = "compositor.pid";

// Whether process `pid` is gone (or only waits to be reaped).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Ends the compositor a terminal was started on, if it was (its pid in the scratch folder), when
// the test ends however it ends: SIGTERM, then SIGKILL for one that does not listen.
struct CompositorEnder {
    fs::path pidFile;
    ~CompositorEnder() { endCompositor(); }
    // Whether no compositor is left running.
    bool endCompositor() {
        std::ifstream in(pidFile);
        pid_t pid = 0;
        if (!(in >> pid) || pid <= 0) return true;
        // Whether it ended within a few seconds of the signal.
        const auto endsAfter = [pid](int signal) {
            kill(pid, signal);
            for (const auto deadline = Clock::now() + std::chrono::seconds(5);
                 !processEnded(pid) && Clock::now() < deadline;)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return processEnded(pid);
        };
        const bool ended = endsAfter(SIGTERM) || endsAfter(SIGKILL);
        if (ended) fs::remove(pidFile);
        return ended;
    }
};

// foot on Wayland: weston's X11 back end shows its output in a window on the server (headless
// weston has no seat, so no keys), with the kiosk shell, which gives foot the whole output.
// weston's pid goes to the scratch folder's compositor.pid: it does not end with the server (it
// spins on the lost connection instead), the test ends it.
std::string startFoot(const std::string& command, const fs::path& dir) {
    const std::string run = (dir / "run").string();
    const std::string log = (dir / "terminal.log").string();
    const std::string env = "XDG_RUNTIME_DIR=" + run + " WAYLAND_DISPLAY=tolvenik-weston ";
    return "mkdir -m 700 -p " + run + "; XDG_RUNTIME_DIR=" + run +
           " weston --backend=x11-backend.so --width=1000 --height=800 --shell=kiosk-shell.so "
           "--idle-time=0 --socket=tolvenik-weston >>" +
           log + " 2>&1 & echo $! > " + (dir / compositorPidFile).string() +
           "; for i in $(seq 300); do [ -S " + run +
           "/tolvenik-weston ] && break; sleep 0.1; done; " + env +
           "foot --config=/dev/null -e sh -c " + quoted(command) + " >>" + log + " 2>&1 & echo $!";
}

struct PictureCase {
    const char* row;  // the row's name
    TerminalCase terminal;
    const char* line;  // typed at the prompt
    Single a, b, dx, dy;
    // Pressed once the picture has begun to show (a font made larger: the cells change size).
    const char* keyWhileDrawing = nullptr;
};

const TerminalCase xtermCase{"xterm", startXterm, "xterm"};
const TerminalCase kittyCase{"kitty", startKitty, "kitty"};
const TerminalCase mltermCase{"mlterm", startMlterm, "mlterm"};
const TerminalCase konsoleCase{"konsole", startKonsole, "konsole", 64};
const TerminalCase footCase{"foot", startFoot, "weston"};

// The row's name, for gtest's and ctest's listings.
void PrintTo(const PictureCase& c, std::ostream* out) {
    *out << c.row;
}

class RealTerminalPicture : public ::testing::TestWithParam<PictureCase> {};

// Typed on the terminal's window, the line draws the picture (sixel in xterm, mlterm, konsole and
// foot, kitty graphics in kitty, chosen from the terminal's answers: konsole answers the kitty
// query too but is not kitty), and the screen shows it exactly, in foot also after its font was
// made larger while the picture was drawn (the cells change size with the terminal's size in
// cells); a key then ends the run with status 0 and the terminal's modes as found.
TEST_P(RealTerminalPicture, OnTheScreenIsTheRasterThroughThePalette) {
    const PictureCase& pc = GetParam();
    const TerminalCase& c = pc.terminal;
    SCOPED_TRACE(std::string(c.name) + " " + pc.line);
    const std::vector<uint32_t> want = expectedPicture(pc.a, pc.b, pc.dx, pc.dy);
    XServer x;
    if (!x.running()) GTEST_SKIP() << x.failure();
    ScratchDir dir(c.name);
    CompositorEnder compositor{dir.path / compositorPidFile};
    const std::string pid = x.run(c.start(programCommand(dir.path, ""), dir.path));
    ASSERT_FALSE(pid.empty());
    // Again where xdotool's search fails on a window that went away while it looked (a
    // terminal's short-lived window at start: BadWindow).
    const std::string window = x.run(
        std::string("for i in 1 2 3 4 5; do w=$(timeout 30 xdotool search --sync --class ") +
        c.windowClass + " 2>/dev/null | head -n 1); [ -n \"$w\" ] && break; sleep 0.5; done; " +
        "echo \"$w\"");
    ASSERT_FALSE(window.empty()) << readFile(dir.path / "terminal.log");
    ASSERT_TRUE(waitForLineEditor(dir.path, timeoutMs)) << readFile(dir.path / "terminal.log");
    // The pointer in the bottom right corner, away from the picture (weston draws its own).
    x.run("xdotool mousemove --window " + window + " 990 790");
    // The line typed, and typed again where none of it reached the screen (a window that did not
    // have the keyboard yet: weston's, on a loaded machine), as a user would, clicking into the
    // window first; then Enter. The screen is taken once it holds still, the dialogue drawn.
    std::optional<Screenshot> shown = x.screenshot(0, 0, 800, 600);
    for (const auto still = Clock::now() + std::chrono::milliseconds(timeoutMs);
         Clock::now() < still;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = x.screenshot(0, 0, 800, 600);
        const bool same = now && shown && now->pixels == shown->pixels;
        shown = std::move(now);
        if (same) break;
    }
    ASSERT_TRUE(shown);
    bool echoed = false;
    for (int attempt = 0; attempt < 4 && !echoed; ++attempt) {
        if (attempt > 0) x.run("xdotool mousemove --window " + window + " 990 790 click 1");
        x.run("xdotool windowfocus " + window + "; xdotool type --delay 40 '" + pc.line + "'");
        const auto echoDeadline = Clock::now() + std::chrono::milliseconds(5000);
        while (!echoed && Clock::now() < echoDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto now = x.screenshot(0, 0, 800, 600);
            echoed = now && now->pixels != shown->pixels;
        }
    }
    ASSERT_TRUE(echoed) << "the typed line never reached the screen";
    x.run("xdotool key Return");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (pc.keyWhileDrawing) {
        // Once part of the picture is on the screen (fewer pixels differ than before).
        const auto blank = x.screenshot(0, 0, 800, 600);
        ASSERT_TRUE(blank);
        const size_t before = differingPixels(*blank, want, c.furthestDown);
        size_t now = before;
        while (now + 100 > before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (auto shot = x.screenshot(0, 0, 800, 600))
                now = differingPixels(*shot, want, c.furthestDown);
        }
        // The terminal's size in cells, which the key changes.
        std::string tty = readFile(dir.path / "tty");
        while (!tty.empty() && tty.back() == '\n') tty.pop_back();
        const auto size = [&] { return commandOutput("stty -F " + tty + " size"); };
        const std::string sizeBefore = size();
        x.run(std::string("xdotool key ") + pc.keyWhileDrawing);
        while (size() == sizeBefore && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_NE(size(), sizeBefore) << "the cells changed size";
    }

    // Until the screen shows the finished picture (or the time is up).
    size_t differing = want.size();
    while (differing > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (auto shot = x.screenshot(0, 0, 800, 600))
            differing = differingPixels(*shot, want, c.furthestDown);
    }
    const fs::path picture = fs::temp_directory_path() /
                             (std::string("tolvenik-") + c.name + "-" + pc.row + "-picture.png");
    x.run("import -window root " + picture.string());
    EXPECT_EQ(differing, 0u) << "screenshot: " << picture;
    EXPECT_FALSE(fs::exists(dir.path / "status")) << "still waiting for a key";

    x.run("xdotool key x");
    ASSERT_TRUE(waitForFile(dir.path / "after", timeoutMs));
    EXPECT_EQ(readFile(dir.path / "status"), "0\n");
    EXPECT_EQ(readFile(dir.path / "after"), readFile(dir.path / "before"));
    const fs::path end =
        fs::temp_directory_path() / (std::string("tolvenik-") + c.name + "-" + pc.row + "-end.png");
    x.run("import -window root " + end.string());
    if (auto shot = x.screenshot(0, 0, 800, 600)) {
        EXPECT_GT(differingPixels(*shot, want, c.furthestDown), want.size() / 100)
            << "the picture is gone: " << end;
    }
    kill(std::stoi(pid), SIGTERM);
    EXPECT_TRUE(compositor.endCompositor()) << "the compositor is still running";
}

INSTANTIATE_TEST_SUITE_P(
    RealTerminals, RealTerminalPicture,
    ::testing::Values(PictureCase{"xterm", xtermCase, "25,30,5,5", 25, 30, 5, 5},
                      PictureCase{"kitty", kittyCase, "25,30,5,5", 25, 30, 5, 5},
                      PictureCase{"mlterm", mltermCase, "25,30,5,5", 25, 30, 5, 5},
                      PictureCase{"mltermDense", mltermCase, "300,-10,1.7,0.2", 300, -10,
                                  Single(1.7), Single(0.2)},
                      PictureCase{"mltermSparse", mltermCase, "0,0,10,10", 0, 0, 10, 10},
                      PictureCase{"konsole", konsoleCase, "25,30,5,5", 25, 30, 5, 5},
                      PictureCase{"konsoleDense", konsoleCase, "300,-10,1.7,0.2", 300, -10,
                                  Single(1.7), Single(0.2)},
                      PictureCase{"footFontLargerWhileDrawing", footCase, "25,30,0.02,0.02", 25, 30,
                                  Single(0.02), Single(0.02), "ctrl+plus"},
                      PictureCase{"footDenseFontLargerWhileDrawing", footCase, "300,-10,1.7,0.2",
                                  300, -10, Single(1.7), Single(0.2), "ctrl+plus"}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.row); });

// tmux answers for itself and passes nothing through unasked: the picture comes as blocks in 24-bit
// colour, a key ends the run, the pane's terminal modes are as found and no block is left.
TEST(RealTerminals, TmuxGetsBlocksInColour) {
    ScratchDir dir("tmux");
    const std::string tmux = "tmux -L tolvenik-" + std::to_string(getpid()) + " -f /dev/null ";
    const auto run = commandOutput;
    run(tmux + "new-session -d -x 100 -y 40 " + quoted(programCommand(dir.path, "")));
    ASSERT_TRUE(waitForFile(dir.path / "before", timeoutMs));
    const auto capture = [&] { return run(tmux + "capture-pane -e -p"); };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (capture().find("A,B,DX,DY ?") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run(tmux + "send-keys 25,30,5,5 Enter");
    // The picture is finished when two captures a second apart are the same.
    std::string shown, previous;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        shown = capture();
        if (shown == previous && shown.find("\u2580") != std::string::npos) break;
        previous = shown;
    }
    EXPECT_NE(shown.find("\u2580"), std::string::npos) << shown;
    // The red and the blue of the two views (means of pure red or pure blue with black), in
    // 24-bit colour: tmux takes it from its programs whatever the terminal outside shows,
    // though it passes no COLORTERM.
    bool red = false, blue = false;
    for (const char* introducer : {"38;2;", "48;2;"}) {
        for (size_t at = shown.find(introducer); at != std::string::npos;
             at = shown.find(introducer, at + 1)) {
            unsigned r = 0, g = 0, b = 0;
            if (std::sscanf(shown.c_str() + at + 5, "%u;%u;%u", &r, &g, &b) != 3) continue;
            red = red || (r > 0 && g == 0 && b == 0);
            blue = blue || (r == 0 && g == 0 && b > 0);
        }
    }
    EXPECT_TRUE(red) << "red";
    EXPECT_TRUE(blue) << "blue";
    EXPECT_FALSE(fs::exists(dir.path / "status"));
    run(tmux + "send-keys x");
    ASSERT_TRUE(waitForFile(dir.path / "after", timeoutMs));
    EXPECT_EQ(readFile(dir.path / "status"), "0\n");
    EXPECT_EQ(readFile(dir.path / "after"), readFile(dir.path / "before"));
    EXPECT_EQ(capture().find("\u2580"), std::string::npos) << "no block is left";
    run(tmux + "kill-server");
}

// Inside tmux in a terminal that shows images, split left and right, with the program in the
// right pane and `--view sixel` (`--view kitty`): the picture passed through stands in the right
// pane exactly, the left pane keeps every pixel, and after the key nothing of the picture is
// left anywhere: the terminal shows what another terminal of its size attached to the same
// session shows.
TEST(RealTerminals, InsideTmuxThePictureIsInTheProgramsPane) {
    // Wider than the other tests' terminals: two panes side by side.
    struct TmuxCase {
        TerminalCase terminal;
        const char* view;
    };
    const TmuxCase cases[] = {
        {{"xterm",
          [](const std::string& command, const fs::path& dir) {
              return xtermCommand(command, dir, "200x50+0+0");
          },
          "xterm"},
         "sixel"},
        {{"kitty",
          [](const std::string& command, const fs::path& dir) {
              return kittyCommand(command, dir, 1200);
          },
          "kitty"},
         "kitty"},
    };
    // tmux's answers without their line end.
    auto run = [](const std::string& command) {
        std::string out = commandOutput(command);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminal.name);
        const std::vector<uint32_t> want = expectedPicture(25, 30, 5, 5);
        XServer x;
        if (!x.running()) GTEST_SKIP() << x.failure();
        ScratchDir dir(std::string("tmux-") + c.terminal.name);
        {
            std::ofstream conf(dir.path / "tmux.conf");
            conf << "set -g allow-passthrough on\nset -g status off\n";
        }
        const std::string tmux = "tmux -L tolvenik-" + std::string(c.terminal.name) + "-" +
                                 std::to_string(getpid()) + " -f " +
                                 (dir.path / "tmux.conf").string() + " ";
        const std::string left =
            "i=1; while [ $i -le 30 ]; do echo \"the left pane, line $i\"; i=$((i+1)); done; "
            "sleep 600";
        const std::string command =
            tmux + "new-session " + quoted(left) + " \\; split-window -h -l 65% " +
            quoted(programCommand(dir.path, std::string("--view ") + c.view));
        // Finds the terminal's window, again where xdotool meets one that went away.
        auto startTerminal = [&](const std::string& what) {
            const std::string pid = x.run(c.terminal.start(what, dir.path));
            const std::string window =
                x.run(std::string("for i in 1 2 3 4 5; do w=$(timeout 30 xdotool search --sync "
                                  "--onlyvisible --class ") +
                      c.terminal.windowClass +
                      " 2>/dev/null | head -n 1); [ -n \"$w\" ] && break; sleep 0.5; " +
                      "done; echo \"$w\"");
            return std::make_pair(pid, window);
        };
        const auto [pid, window] = startTerminal(command);
        ASSERT_FALSE(window.empty()) << readFile(dir.path / "terminal.log");
        ASSERT_TRUE(waitForLineEditor(dir.path, timeoutMs));

        // The right pane's place on the screen, from tmux and the terminal's cells.
        const std::string pane = run(tmux +
                                     "list-panes -F '#{pane_left} #{pane_id}' | sort -n | "
                                     "tail -n 1 | cut -d ' ' -f 2");
        int paneLeft = 0, paneTop = 0, cellWidth = 0, cellHeight = 0, rows = 0;
        ASSERT_EQ(
            std::sscanf(run(tmux + "display-message -p -t " + quoted(pane) +
                            " '#{pane_left} #{pane_top} #{client_cell_width} "
                            "#{client_cell_height} #{window_height}'")
                            .c_str(),
                        "%d %d %d %d %d", &paneLeft, &paneTop, &cellWidth, &cellHeight, &rows),
            5);
        ASSERT_GT(cellWidth, 0);
        const int leftWidth = paneLeft * cellWidth;  // the left pane with the border's cell
        const int height = rows * cellHeight + 4;
        const auto leftBefore = x.screenshot(0, 0, leftWidth, height);
        ASSERT_TRUE(leftBefore);

        x.run("xdotool windowfocus " + window + "; xdotool type --delay 40 '25,30,5,5'; " +
              "xdotool key Return");
        size_t differing = want.size();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (differing > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (auto shot = x.screenshot(paneLeft * cellWidth, paneTop * cellHeight, 800, 600))
                differing = differingPixels(*shot, want);
        }
        const fs::path picture = fs::temp_directory_path() /
                                 (std::string("tolvenik-tmux-") + c.terminal.name + "-picture.png");
        x.run("import -window root " + picture.string());
        EXPECT_EQ(differing, 0u) << "the picture in the right pane: " << picture;
        const auto leftDuring = x.screenshot(0, 0, leftWidth, height);
        ASSERT_TRUE(leftDuring);
        EXPECT_TRUE(leftDuring->pixels == leftBefore->pixels) << "the left pane: " << picture;
        EXPECT_FALSE(fs::exists(dir.path / "status")) << "still waiting for a key";

        x.run("xdotool key x");
        ASSERT_TRUE(waitForFile(dir.path / "after", timeoutMs));
        EXPECT_EQ(readFile(dir.path / "status"), "0\n");
        EXPECT_EQ(readFile(dir.path / "after"), readFile(dir.path / "before"));
        // tmux draws the pane again after the program: until two screenshots a moment apart are
        // the same.
        {
            std::optional<Screenshot> previous;
            const auto drawn = Clock::now() + std::chrono::milliseconds(timeoutMs);
            while (Clock::now() < drawn) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                auto shot = x.screenshot(0, 0, 1280, 1024);
                if (shot && previous && shot->pixels == previous->pixels) break;
                previous = std::move(shot);
            }
        }
        const fs::path end = fs::temp_directory_path() /
                             (std::string("tolvenik-tmux-") + c.terminal.name + "-end.png");
        x.run("import -window root " + end.string());
        const auto after = x.screenshot(0, 0, 1280, 1024);
        ASSERT_TRUE(after);
        const auto leftAfter = x.screenshot(0, 0, leftWidth, height);
        ASSERT_TRUE(leftAfter);
        EXPECT_TRUE(leftAfter->pixels == leftBefore->pixels) << "the left pane: " << end;

        // The same session in a terminal of its own, which never saw the picture.
        kill(std::stoi(pid), SIGTERM);
        x.run("while xdotool search --onlyvisible --class " + std::string(c.terminal.windowClass) +
              " >/dev/null 2>&1; do sleep 0.2; done");
        const auto [freshPid, fresh] = startTerminal(tmux + "attach");
        ASSERT_FALSE(fresh.empty()) << readFile(dir.path / "terminal.log");
        x.run("xdotool windowfocus " + fresh);
        // Until the fresh terminal shows what the first one showed, or the time is up.
        size_t remaining = after->pixels.size();
        const auto shown = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (remaining > 0 && Clock::now() < shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto without = x.screenshot(0, 0, 1280, 1024);
            if (!without) continue;
            remaining = 0;
            for (size_t i = 0; i < after->pixels.size(); ++i)
                remaining += after->pixels[i] != without->pixels[i];
        }
        const fs::path clean = fs::temp_directory_path() /
                               (std::string("tolvenik-tmux-") + c.terminal.name + "-clean.png");
        x.run("import -window root " + clean.string());
        EXPECT_EQ(remaining, 0u) << "pixels other than without the picture: " << end << " "
                                 << clean;
        kill(std::stoi(freshPid), SIGTERM);
        run(tmux + "kill-server");
    }
}

}  // namespace
}  // namespace tolvenik
