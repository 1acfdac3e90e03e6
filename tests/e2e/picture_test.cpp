// The picture file as a viewer reads it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/drawn_picture.h"
#include "tests/support/png_read.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("tolvenik-picture-" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// The default colours of the picture mode (red, green, blue, 0 to 63), with the three the
// program sets: 12 pure red, 9 pure blue, 13 red and blue.
const int programPalette[16][3] = {
    {0, 0, 0},   {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0}, {42, 42, 42}, {21, 21, 21}, {0, 0, 63},   {21, 63, 21}, {21, 63, 63},
    {63, 0, 0},  {63, 0, 63},  {63, 63, 21}, {63, 63, 63},
};

TEST(Picture, HeadlessPngHasTheProgramsPaletteAndThePurpleTop) {
    TempDir dir;
    std::string file = (dir.path / "top.png").string();
    RunResult r = runRedirected({programPath, "--headless", "--picture", file}, "0,0,5,5\r\n");
    ASSERT_EQ(r.exitStatus, 0) << r.stderrBytes;
    EXPECT_EQ(r.stderrBytes, "");
    auto png = readPng(file);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 640);
    EXPECT_EQ(png->height, 480);
    EXPECT_EQ(png->bitDepth, 4);
    EXPECT_EQ(png->colourType, 3);  // indexed colour
    ASSERT_EQ(png->palette.size(), 16u);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(png->palette[i][c], (programPalette[i][c] * 255 + 31) / 63) << i << "/" << c;
    ASSERT_EQ(png->indices.size(), 640u * 480u);
    // The top of the surface, logical (0, 200), lies on pixel (319, 114): red from the first
    // eye, then purple from the second.
    EXPECT_EQ(png->indices[114 * 640 + 319], 13);
    // Only the background and the three drawing colours appear.
    for (uint8_t v : png->indices) ASSERT_TRUE(v == 0 || v == 9 || v == 12 || v == 13) << int(v);
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "top.png") << "no temporary file is left";
}

// Ctrl-T typed before the line shows the key labels on text row 30 of the picture: pixel rows
// 464 to 479 then hold the digits' pixels in attribute 15, in the cells of labels 1 to 10
// (text columns 1, 9, ..., 73 and 74); the mesh's points land over them as on any pixel. The
// same run without Ctrl-T has no such pixel, and the two pictures differ only on the labels.
TEST(Picture, KeyLabelsStandOnTheBottomTextRow) {
    TempDir dir;
    const std::string plain = (dir.path / "plain.png").string();
    const std::string labelled = (dir.path / "labels.png").string();
    RunResult a = runRedirected({programPath, "--headless", "--picture", plain}, "25,30,5,5\r");
    RunResult b = runRedirected({programPath, "--headless", "--picture", labelled},
                                "\x14"
                                "25,30,5,5\r");
    ASSERT_EQ(a.exitStatus, 0) << a.stderrBytes;
    ASSERT_EQ(b.exitStatus, 0) << b.stderrBytes;
    auto without = readPng(plain);
    auto with = readPng(labelled);
    ASSERT_TRUE(without && with);
    auto inLabelCell = [](int x) {
        const int column = x / 8 + 1;
        return (column <= 65 && (column - 1) % 8 == 0) || column == 73 || column == 74;
    };
    std::vector<int> litPerCell(80, 0);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint8_t p = without->indices[static_cast<size_t>(y * 640 + x)];
            const uint8_t q = with->indices[static_cast<size_t>(y * 640 + x)];
            ASSERT_NE(p, 15) << "no label pixel without Ctrl-T, at " << x << "," << y;
            if (p == q) continue;
            // Only a label pixel no point of the mesh reached differs.
            ASSERT_TRUE(y >= 464 && inLabelCell(x)) << x << "," << y;
            ASSERT_EQ(p, 0) << x << "," << y;
            ASSERT_EQ(q, 15) << x << "," << y;
            ++litPerCell[static_cast<size_t>(x / 8)];
        }
    }
    for (int column : {1, 9, 17, 25, 33, 41, 49, 57, 65, 73, 74})
        EXPECT_GT(litPerCell[static_cast<size_t>(column - 1)], 0) << "label cell " << column;
}

// --glasses changes the colours the PNG's palette holds for the two views and their overlap,
// never the picture's indices.
TEST(Picture, GlassesChangeThePaletteOnly) {
    TempDir dir;
    const std::string plainFile = (dir.path / "plain.png").string();
    ASSERT_EQ(runRedirected({programPath, "--headless", "--picture", plainFile}, "25,30,5,5\r")
                  .exitStatus,
              0);
    auto plain = readPng(plainFile);
    ASSERT_TRUE(plain);
    const struct {
        const char* kind;
        std::array<int, 3> first, second, overlap;  // 8-bit colours of entries 12, 9 and 13
    } cases[] = {
        {"red-blue", {255, 0, 0}, {0, 0, 255}, {255, 0, 255}},
        {"blue-red", {0, 0, 255}, {255, 0, 0}, {255, 0, 255}},
        {"red-cyan", {0, 255, 255}, {255, 0, 0}, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        const std::string file = (dir.path / (std::string(c.kind) + ".png")).string();
        RunResult r = runRedirected(
            {programPath, "--headless", "--glasses", c.kind, "--picture", file}, "25,30,5,5\r");
        ASSERT_EQ(r.exitStatus, 0) << c.kind << ": " << r.stderrBytes;
        auto png = readPng(file);
        ASSERT_TRUE(png) << c.kind;
        EXPECT_EQ(png->indices, plain->indices) << c.kind;
        for (int i = 0; i < 16; ++i) {
            const std::array<int, 3> got = {png->palette[i][0], png->palette[i][1],
                                            png->palette[i][2]};
            std::array<int, 3> want = {plain->palette[i][0], plain->palette[i][1],
                                       plain->palette[i][2]};
            if (i == 12) want = c.first;
            if (i == 9) want = c.second;
            if (i == 13) want = c.overlap;
            EXPECT_EQ(got, want) << c.kind << " entry " << i;
        }
    }
}

TEST(Picture, PngEqualsTheRasterDrawnInProcess) {
    struct Case {
        Single a, b, dx, dy;
        const char* line;
    } cases[] = {{25, 30, 5, 5, "25,30,5,5\r"},
                 {25, 30, 3, 7, "25,30,3,7\r"},
                 {-40, 75, 2, 9, "-40,75,2,9\r"}};
    TempDir dir;
    for (const auto& c : cases) {
        const auto screen = std::make_unique<GraphicsScreen>(
            ::tolvenik::testing::drawnScreen(c.a, c.b, c.dx, c.dy));

        std::string file = (dir.path / "p.png").string();
        RunResult r = runRedirected({programPath, "--headless", "--picture", file}, c.line);
        ASSERT_EQ(r.exitStatus, 0) << c.line;
        auto png = readPng(file);
        ASSERT_TRUE(png.has_value()) << c.line;
        ASSERT_EQ(png->indices.size(), screen->raster.pixels.size());
        size_t differing = 0;
        for (size_t i = 0; i < png->indices.size(); ++i)
            differing += png->indices[i] != screen->raster.pixels[i];
        EXPECT_EQ(differing, 0u) << c.line;
    }
}

// A headless run loads no library of the window (SDL2 and what it needs: X11, Wayland, sound)
// nor libsixel: the loader's own account of what it initialises (LD_DEBUG=libs) names the C
// library and SLEEF, which every run needs (libpng may be linked into the program), and none of
// those.
TEST(Picture, AHeadlessRunLoadsNoWindowOrSixelLibrary) {
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the emulator's loader does not give the account";
#endif
    TempDir dir;
    const std::string file = (dir.path / "p.png").string();
    const RunResult r = runRedirected({programPath, "--headless", "--picture", file}, "25,30,5,5\r",
                                      {{"LD_DEBUG", "libs"}});
    ASSERT_EQ(r.exitStatus, 0) << r.stderrBytes;
    std::vector<std::string> initialised;
    size_t at = 0;
    while ((at = r.stderrBytes.find("calling init: ", at)) != std::string::npos) {
        at += 14;
        initialised.push_back(r.stderrBytes.substr(at, r.stderrBytes.find('\n', at) - at));
    }
    auto loaded = [&](const std::string& name) {
        for (const std::string& path : initialised)
            if (path.find("/" + name) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(loaded("libc.so") && loaded("libsleef.so")) << r.stderrBytes;
    for (const char* name : {"libSDL2", "libX11", "libxcb", "libwayland", "libpulse", "libasound",
                             "libsixel", "libgdk_pixbuf", "libdbus"})
        EXPECT_FALSE(loaded(name)) << name;
}

// Under a limit of one process for its user the program cannot start a single thread: it draws
// on its own thread, the same picture and dialogue, status 0. Root is not held to the limit, so
// as root the run drops to the user nobody; the picture's directory is open to everyone.
TEST(Picture, OneProcessLimitDrawsTheSamePictureWithoutThreads) {
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the emulator the program runs under starts threads of its own";
#endif
    const bool root = geteuid() == 0;
    const char* tool = root ? "setpriv" : "prlimit";
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);
    const std::string unlimited = (dir.path / "unlimited.png").string();
    const std::string limited = (dir.path / "limited.png").string();
    // The user the limit is tried as may not reach the build tree (a private folder): a copy of
    // the program stands beside the pictures.
    const fs::path program = dir.path / "tolvenik";
    fs::copy_file(programPath, program);
    fs::permissions(program, fs::perms::all);
    std::vector<std::string> argv;
    if (root) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    // A sanitizer's leak check needs a thread of its own at the end: not under this limit.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0";
    for (const std::string a : {"prlimit", "--nproc=1", "env", noLeakCheck.c_str(), program.c_str(),
                                "--headless", "--picture"})
        argv.push_back(a);
    argv.push_back(limited);
    const RunResult a =
        runRedirected({programPath, "--headless", "--picture", unlimited}, "25,30,5,5\r");
    const RunResult b = runRedirected(argv, "25,30,5,5\r");
    ASSERT_EQ(a.exitStatus, 0) << a.stderrBytes;
    ASSERT_EQ(b.exitStatus, 0) << b.stderrBytes;
    EXPECT_EQ(b.stderrBytes, "");
    EXPECT_EQ(b.stdoutBytes, a.stdoutBytes);
    const auto expected = readPng(unlimited);
    const auto drawn = readPng(limited);
    ASSERT_TRUE(expected && drawn);
    EXPECT_EQ(drawn->width, expected->width);
    EXPECT_EQ(drawn->height, expected->height);
    EXPECT_EQ(drawn->palette, expected->palette);
    EXPECT_TRUE(drawn->indices == expected->indices);
}

TEST(Picture, AFileThatCannotBeWrittenAtTheEndGivesStatusOne) {
    // Checked at start: a device can be opened; it fails only when the picture is written.
    RunResult r =
        runRedirected({programPath, "--headless", "--picture", "/dev/full"}, "0,0,600,600\r");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.stderrBytes,
              "tolvenik: cannot write the picture /dev/full: No space left on device\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the device is still a device";
}

}  // namespace
}  // namespace tolvenik
