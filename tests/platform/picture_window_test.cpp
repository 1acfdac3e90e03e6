/*
 * Tests the picture window against a running X server, judging it from outside. Screenshots are
 * compared pixel by pixel with colours worked out here, while xdotool finds the window by its
 * title, moves, resizes and focuses it and types into it. The fixture's tests share one server,
 * started before the first of them, and are skipped when it does not run. Nothing pumps events in
 * the background, so each test must pump or present while it waits, always against a deadline. The
 * death tests do their work in child processes, which set their own environment and report through
 * their exit code.
 */
#include "platform/display/picture_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/deadline.h"
#include "tests/support/x_server.h"

namespace tolvenik {
namespace {

// Death tests start the test program again, for a child with a clean state; built for another
// machine, the program can only be started through its emulator, so the child is forked there.
#ifdef TOLVENIK_EMULATED
constexpr const char* deathTestStyle = "fast";
#else
constexpr const char* deathTestStyle = "threadsafe";
#endif

using testing::patientMs;
using testing::pollUntil;
using testing::Screenshot;
using testing::XServer;

// A palette entry keeps red in its low byte, then green, then blue, while a screenshot pixel is
// 0xRRGGBB, so the components change places here. The entry 1 | 2 << 8 | 3 << 16 gives 4, 8 and
// 12, that is 0x04080C.
uint32_t shownColour(PaletteColour c) {
    // each 6-bit component scaled to 0..255, rounded to nearest
    auto eight = [](uint32_t v) { return (v * 510 + 63) / 126; };
    return eight(c & 63) << 16 | eight((c >> 8) & 63) << 8 | eight((c >> 16) & 63);
}

void randomPicture(std::mt19937& random, AttributeRaster& raster, Palette& palette) {
    for (auto& pixel : raster.pixels) pixel = static_cast<ScreenAttribute>(random() % 16);
    for (auto& entry : palette.entries)
        entry = (random() % 64) | (random() % 64) << 8 | (random() % 64) << 16;
    // Set after the loop, which would overwrite it. Entry 0 then shows as 0x04080C, while the
    // border is expected to be 0.
    palette.entries[0] = 1 | 2 << 8 | 3 << 16;  // not black, so the border can be told apart
}

// Values that xdotool does not report stay 0, so a window that cannot be found fails a comparison
// with a real size.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class PictureWindowTest : public ::testing::Test {
  protected:
    // SDL picks its video driver and display from the environment when video starts, so both
    // variables must be set before a test opens a window.
    static void SetUpTestSuite() {
        server_ = new XServer;
        if (server_->running()) {
            setenv("DISPLAY", server_->display().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Skipping here keeps the test body from running, so the tests may use the server without
    // checking it again.
    void SetUp() override {
        if (!server_->running()) GTEST_SKIP() << "no Xvfb: " << server_->failure();
    }

    // Pumps the window's events until `done` holds or the deadline has passed.
    bool waitFor(PictureWindow& window, const std::function<bool()>& done) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patientMs(10000));
        // The condition is tried before the deadline is looked at, so one that holds already
        // succeeds without pumping, and one met during the last sleep still counts.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            window.pumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The pattern is anchored so that a longer title containing the word does not match. The
    // result is empty when there is no such window, which the tests use both to check that it
    // opened and that it is gone after close().
    std::string windowId() { return server_->run("xdotool search --name '^TOLVENIK$' | head -1"); }

    // With --shell xdotool prints lines such as WIDTH=640. Lines without an equals sign are passed
    // over, and so are names not asked for below.
    Geometry geometry(const std::string& id) {
        std::istringstream lines(server_->run("xdotool getwindowgeometry --shell " + id));
        Geometry g;
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string name = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (name == "X") g.x = value;
            if (name == "Y") g.y = value;
            if (name == "WIDTH") g.width = value;
            if (name == "HEIGHT") g.height = value;
        }
        return g;
    }

    // Counts the pixels of the window's client area that differ from the picture drawn at
    // (left, top) with `factor` screen pixels per picture pixel and black everywhere else.
    long mismatches(const Screenshot& shot, int left, int top, int factor,
                    const AttributeRaster& raster, const Palette& palette) {
        long wrong = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const int px = x - left, py = y - top;
                // Decided before dividing, because integer division truncates towards zero: with a
                // factor of 2, px = -1 would give column 0 and the border would be taken for part
                // of the picture.
                const bool inside =
                    px >= 0 && py >= 0 && px < pictureWidth * factor && py < pictureHeight * factor;
                const uint32_t expected =
                    inside ? shownColour(palette.entries[raster.at(px / factor, py / factor)]) : 0;
                wrong += shot.at(x, y) != expected;
            }
        return wrong;
    }

    // Presents until the screen shows the expected picture (the first presents may come
    // before the window is mapped); the number of wrong pixels at the end.
    long settle(PictureWindow& window, const std::string& id, int left, int top, int factor,
                const AttributeRaster& raster, const Palette& palette) {
        // Stays -1 until a screenshot succeeds, so a screen that was never captured cannot pass
        // for one without wrong pixels.
        long wrong = -1;
        pollUntil(
            [&] {
                window.present(raster, palette);
                // Read anew in each round, since the window may have been moved or resized since
                // the last one, and the screenshot is taken at these screen coordinates.
                const Geometry g = geometry(id);
                const auto shot = server_->screenshot(g.x, g.y, g.width, g.height);
                if (shot) wrong = mismatches(*shot, left, top, factor, raster, palette);
                return wrong == 0;
            },
            patientMs(10000), [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        return wrong;
    }

    static XServer* server_;
};

XServer* PictureWindowTest::server_ = nullptr;

TEST_F(PictureWindowTest, ShowsTheRasterThroughThePalettePixelForPixel) {
    // The seed is fixed, so a failure comes back with the same picture in the next run.
    std::mt19937 random(5);
    auto raster = std::make_unique<AttributeRaster>();
    Palette palette;
    randomPicture(random, *raster, palette);
    PictureWindow window;
    std::string why;
    ASSERT_TRUE(window.open(1, &why)) << why;
    const std::string id = windowId();
    ASSERT_FALSE(id.empty());
    const Geometry g = geometry(id);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 480);
    EXPECT_EQ(settle(window, id, 0, 0, 1, *raster, palette), 0);

    // A palette change recolours what was drawn before, the raster untouched.
    palette.entries[raster->at(0, 0)] = 63 | 0 << 8 | 63 << 16;
    EXPECT_EQ(settle(window, id, 0, 0, 1, *raster, palette), 0);
    const auto shot = server_->screenshot(g.x, g.y, 640, 480);
    ASSERT_TRUE(shot);
    // Compared with a literal, so that a mistake in shownColour, which mismatches relies on, would
    // still be noticed. The entry changed is the one pixel (0, 0) uses, so the new colour is sure
    // to be on the screen.
    EXPECT_EQ(shot->at(0, 0), 0xFF00FFu);
    EXPECT_EQ(mismatches(*shot, 0, 0, 1, *raster, palette), 0);
    window.close();
    EXPECT_FALSE(window.isOpen());
    EXPECT_TRUE(windowId().empty());
}

TEST_F(PictureWindowTest, ScalesByWholeFactorsCentredOnBlack) {
    std::mt19937 random(9);
    auto raster = std::make_unique<AttributeRaster>();
    Palette palette;
    randomPicture(random, *raster, palette);
    PictureWindow window;
    std::string why;
    ASSERT_TRUE(window.open(1, &why)) << why;
    EXPECT_EQ(window.openWarning(), "");
    const std::string id = windowId();
    ASSERT_EQ(geometry(id).width, 640);

    // Resized to 1280 x 1000 a factor of 2 fits, 20 rows of black above and below.
    server_->run("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1280 1000");
    // The resize takes effect some time after the command, so the events are pumped until the new
    // width is seen. The height needs no wait of its own, as settle reads the whole geometry each
    // round.
    ASSERT_TRUE(waitFor(window, [&] { return geometry(id).width == 1280; }));
    EXPECT_EQ(settle(window, id, 0, 20, 2, *raster, palette), 0);

    // Resized to 1000 x 700 only a factor of 1 fits: the picture stands in the middle.
    server_->run("xdotool windowsize " + id + " 1000 700");
    ASSERT_TRUE(waitFor(window, [&] { return geometry(id).width == 1000; }));
    // The margins are (1000 - 640) / 2 = 180 columns and (700 - 480) / 2 = 110 rows.
    EXPECT_EQ(settle(window, id, 180, 110, 1, *raster, palette), 0);
}

TEST_F(PictureWindowTest, KeysTypedInTheWindowArriveAsConsoleKeys) {
    struct Typed {
        const char* xdotoolName;
        Key key;
    };
    // The order matters: the keys are typed in this order and compared by index. Keys that yield a
    // character are expected as its code, with ctrl+c as 3; the others as a scan code that may
    // change with the modifier, as F1 gives 59, 84 with shift and 94 with ctrl.
    const Typed typed[] = {
        {"a", charKey(97)},          {"shift+a", charKey(65)},     {"Return", charKey(13)},
        {"Escape", charKey(27)},     {"BackSpace", charKey(8)},    {"Tab", charKey(9)},
        {"ctrl+c", charKey(3)},      {"ctrl+z", charKey(26)},      {"shift+2", charKey('@')},
        {"F1", scanKey(59)},         {"F10", scanKey(68)},         {"F11", scanKey(133)},
        {"shift+F1", scanKey(84)},   {"ctrl+F1", scanKey(94)},     {"alt+F10", scanKey(113)},
        {"ctrl+F12", scanKey(138)},  {"alt+F12", scanKey(140)},    {"Up", scanKey(72)},
        {"Home", scanKey(71)},       {"Next", scanKey(81)},        {"Delete", scanKey(83)},
        {"ctrl+Left", scanKey(115)}, {"ctrl+End", scanKey(117)},   {"ctrl+Prior", scanKey(132)},
        {"KP_Home", scanKey(71)},    {"shift+Tab", scanKey(15)},   {"alt+x", scanKey(45)},
        {"alt+q", scanKey(16)},      {"alt+m", scanKey(50)},       {"alt+1", scanKey(120)},
        {"alt+0", scanKey(129)},     {"alt+minus", scanKey(130)},  {"alt+equal", scanKey(131)},
        {"ctrl+2", scanKey(3)},      {"ctrl+Pause", ctrlBreakKey}, {"ctrl+Print", scanKey(114)},
    };
    PictureWindow window;
    std::string why;
    ASSERT_TRUE(window.open(0, &why)) << why;
    EXPECT_EQ(window.scale(), 1);  // 1280 x 1024 has no room for 1280 x 960 and a title bar
    EXPECT_EQ(window.openWarning(), "");
    const std::string id = windowId();
    ASSERT_FALSE(id.empty());
    window.pumpEvents();
    // xdotool key without a window types into whichever has the focus, so the keys would miss this
    // one otherwise; --sync waits until the focus has moved.
    server_->run("xdotool windowfocus --sync " + id);
    std::string command = "xdotool key --delay 5";
    for (const Typed& t : typed) command += std::string(" ") + t.xdotoolName;
    int status = 0;
    server_->run(command, &status);
    // A failed command stops the test here, so that it is not mistaken for keys the window lost.
    ASSERT_EQ(status, 0);

    std::vector<Key> keys;
    // The result is not needed, as the size check below fails both when the time runs out and when
    // too many keys came. That check also keeps typed[i] within the table.
    waitFor(window, [&] {
        Key key;
        while (window.takeKey(key)) keys.push_back(key);
        return keys.size() >= std::size(typed);
    });
    ASSERT_EQ(keys.size(), std::size(typed));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], typed[i].key)
            << typed[i].xdotoolName << " gave " << int(keys[i].code) << "," << int(keys[i].scan);

    // Typed ahead and then discarded.
    server_->run("xdotool key b c");
    ASSERT_TRUE(waitFor(window, [&] { return window.keyWaiting(); }));
    // The wait above ends with the first key; the pause gives the second time to arrive, so that
    // both are there to be discarded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window.discardKeys();
    EXPECT_FALSE(window.keyWaiting());
}

TEST_F(PictureWindowTest, TheCloseButtonIsNotedAndTheWindowStays) {
    PictureWindow window;
    std::string why;
    ASSERT_TRUE(window.open(1, &why)) << why;
    const std::string id = windowId();
    ASSERT_FALSE(id.empty());
    window.pumpEvents();
    EXPECT_FALSE(window.closeRequested());
    ASSERT_TRUE(server_->requestClose(std::stoul(id)));
    EXPECT_TRUE(waitFor(window, [&] { return window.closeRequested(); }));
    // A close request is only recorded: the window stays open, and it is not reported as lost,
    // which is kept for a server that went away.
    EXPECT_TRUE(window.isOpen());
    EXPECT_FALSE(window.lost());
}

// SDL's video state is global to the process, so these run in a fresh process each.
TEST(PictureWindowDeathTest, OpeningFailsWithoutARealDisplay) {
    GTEST_FLAG_SET(death_test_style, deathTestStyle);
    // Runs in the child and ends it, so the changed environment never reaches the parent. A null
    // argument unsets its variable. Code 0 needs both a refusal and a reason for it.
    auto openFails = [](const char* display, const char* driver) {
        // Without this SDL could open a window on the Wayland session of the desktop the tests run
        // on.
        unsetenv("WAYLAND_DISPLAY");
        display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
        driver ? setenv("SDL_VIDEODRIVER", driver, 1) : unsetenv("SDL_VIDEODRIVER");
        PictureWindow window;
        std::string why;
        const bool opened = window.open(0, &why);
        std::exit(!opened && !why.empty() ? 0 : 1);
    };
    EXPECT_EXIT(openFails(nullptr, nullptr), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(openFails(nullptr, "offscreen"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(openFails(":99999", nullptr), ::testing::ExitedWithCode(0), "");
    XServer server;
    if (server.running()) {
        // A display that works must not help when the driver named draws to no screen.
        EXPECT_EXIT(openFails(server.display().c_str(), "offscreen"), ::testing::ExitedWithCode(0),
                    "");
    }
}

TEST(PictureWindowDeathTest, TheServerEndingWhileDrawingIsReportedNotFatal) {
    GTEST_FLAG_SET(death_test_style, deathTestStyle);
    // The codes 3 and 4 tell a server or window that never started from a loss that went
    // unreported, which gives 1.
    auto drawThroughTheLoss = [] {
        XServer server;
        if (!server.running()) std::exit(3);
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        auto raster = std::make_unique<AttributeRaster>();
        Palette palette;
        PictureWindow window;
        if (!window.open(1, nullptr)) std::exit(4);
        window.present(*raster, palette);
        server.stop();
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(::tolvenik::testing::patientMs(3000));
        // A broken connection shows only when the program uses it, so the loop keeps drawing until
        // the loss is noticed or the time is up. The remainder keeps the index within the raster
        // however many turns that takes.
        for (int point = 0; !window.lost() && std::chrono::steady_clock::now() < deadline;
             ++point) {
            raster->pixels[point % raster->pixels.size()] = 12;
            window.pulse(*raster, palette);
        }
        // Taken before the two calls below, so that only what drawing noticed counts.
        const bool reported = window.lost() && !window.lostReason().empty();
        window.present(*raster, palette);  // no-ops from now on
        window.close();
        // Xlib by default ends the process when its connection breaks, so reaching this line shows
        // that the loss, and the calls made after it, were survived.
        std::exit(reported ? 0 : 1);
    };
    EXPECT_EXIT(drawThroughTheLoss(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolvenik
