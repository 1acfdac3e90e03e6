/*
 * Checks the picture writer by decoding its files with libpng and by provoking failures of the
 * file system. A test passes an AttributeRaster and a Palette to writePicturePng, then compares
 * what readPng returns with the source, or the reported reason with the expected one. Files go
 * into a ScratchDirectory of the test's own, and listing it afterwards shows whether a temporary
 * file stayed behind. The check made before writing, checkPictureCreatable, runs on the same
 * unwritable targets as the writer; /dev/full is where their answers differ.
 */
#include "platform/display/png_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tolvenik {
namespace {

struct ReadBack {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> indices;
};

// Reads a PNG's indices as stored, one a byte (rows of fewer bits a pixel unpacked): no expansion
// of the palette into colours.
bool readPng(const std::string& path, ReadBack& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any read call below ends in this
    // one cleanup. The result may then be partly filled, so use it only after true.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    // The colours belong to libpng's info structure, so they are copied before that is destroyed.
    if (png_get_PLTE(png, info, &colours, &count)) out.palette.assign(colours, colours + count);
    // Must come before png_read_update_info, or the row size below would still be the packed one:
    // 320 bytes for 640 pixels of four bits, instead of 640.
    if (out.bitDepth < 8) png_set_packing(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    out.indices.resize(rowBytes * out.height);
    for (uint32_t y = 0; y < out.height; ++y)
        png_read_row(png, &out.indices[y * rowBytes], nullptr);
    // Reads on to the end of the PNG, so a damaged tail after the last row makes the read fail
    // too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

class ScratchDirectory {
  public:
    ScratchDirectory() {
        // mkdtemp overwrites the X's in place, so the name has to be a writable array; path_ keeps
        // a copy.
        char name[] = "/tmp/tolvenik-png-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchDirectory() {
        // Deleting entries needs write permission on the directory itself, whatever a test did to
        // its mode.
        chmod(path_.c_str(), 0755);
        // std::remove deletes files and empty directories alike, but does not descend. The names
        // were collected beforehand, so the directory is not being read while it changes.
        for (const auto& entry : entries()) std::remove((path_ + "/" + entry).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Names come in readdir's order, which is unspecified, so a test expecting several must sort
    // them. Hidden files are included; a directory that cannot be opened gives an empty list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path_.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

  private:
    std::string path_;
};

// Pixels get 0..15. Each palette entry gets red in bits 0-5, green in bits 8-13 and blue in bits
// 16-21, each 0..63. The order of the three random calls is left to the compiler, so compare with
// the palette itself and not with fixed colours.
void randomPicture(std::mt19937& random, AttributeRaster& raster, Palette& palette) {
    for (auto& pixel : raster.pixels) pixel = static_cast<ScreenAttribute>(random() % 16);
    for (auto& entry : palette.entries)
        entry = (random() % 64) | (random() % 64) << 8 | (random() % 64) << 16;
}

TEST(PngWriter, RandomPicturesReadBackAsIndexedPixelsWithTheirPalette) {
    ScratchDirectory scratch;
    const std::string path = scratch.path() + "/picture.png";
    // A fixed seed makes a failing picture come back on the next run.
    std::mt19937 random(20240611);
    auto raster = std::make_unique<AttributeRaster>();
    Palette palette;
    // The path stays the same, so the second and third rounds also replace an existing picture.
    for (int round = 0; round < 3; ++round) {
        randomPicture(random, *raster, palette);
        std::string error;
        ASSERT_TRUE(writePicturePng(path, *raster, palette, &error)) << error;
        ReadBack back;
        ASSERT_TRUE(readPng(path, back));
        EXPECT_EQ(back.width, 640u);
        EXPECT_EQ(back.height, 480u);
        EXPECT_EQ(back.bitDepth, 4);
        EXPECT_EQ(back.colourType, PNG_COLOR_TYPE_PALETTE);
        // Has to stop the test on failure, since the loop below indexes 16 entries.
        ASSERT_EQ(back.palette.size(), 16u);
        for (size_t i = 0; i < 16; ++i) {
            // Doubling the product and adding 63 before dividing by 126 rounds without fractions:
            // 13 gives (6630 + 63) / 126 = 53, where the exact value is 52.6.
            const PaletteColour c = palette.entries[i];
            // c * 255 / 63, rounded to nearest
            EXPECT_EQ(back.palette[i].red, ((c & 63) * 255 * 2 + 63) / 126) << i;
            EXPECT_EQ(back.palette[i].green, (((c >> 8) & 63) * 255 * 2 + 63) / 126) << i;
            EXPECT_EQ(back.palette[i].blue, (((c >> 16) & 63) * 255 * 2 + 63) / 126) << i;
        }
        // The lengths must agree before std::equal, which takes the length from the first range
        // alone.
        ASSERT_EQ(back.indices.size(), raster->pixels.size());
        EXPECT_TRUE(std::equal(back.indices.begin(), back.indices.end(), raster->pixels.begin()));
        EXPECT_EQ(scratch.entries(), std::vector<std::string>{"picture.png"});
    }
}

TEST(PngWriter, SixBitComponentsBecomeFullEightBitOnes) {
    ScratchDirectory scratch;
    const std::string path = scratch.path() + "/levels.png";
    auto raster = std::make_unique<AttributeRaster>();
    Palette palette;
    // Red 63, green 42 and blue 21 are exact thirds of the scale, giving 255, 170 and 85. A plain
    // shift left by two would give 252, 168 and 84.
    palette.entries[1] = 63 | 42 << 8 | 21 << 16;
    palette.entries[2] = 0 | 63 << 8 | 1 << 16;
    ASSERT_TRUE(writePicturePng(path, *raster, palette, nullptr));
    ReadBack back;
    ASSERT_TRUE(readPng(path, back));
    ASSERT_EQ(back.palette.size(), 16u);
    EXPECT_EQ(back.palette[1].red, 255);
    EXPECT_EQ(back.palette[1].green, 170);
    EXPECT_EQ(back.palette[1].blue, 85);
    EXPECT_EQ(back.palette[2].red, 0);
    EXPECT_EQ(back.palette[2].green, 255);
    EXPECT_EQ(back.palette[2].blue, 4);
}

TEST(PngWriter, ReplacingAFileLeavesTheNewPictureOnly) {
    ScratchDirectory scratch;
    const std::string path = scratch.path() + "/old.png";
    FILE* old = std::fopen(path.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("not a picture", old);
    std::fclose(old);
    auto raster = std::make_unique<AttributeRaster>();
    // The last pixel of the last row, so it must come back as the final index. At four bits a
    // pixel it is the low half of the row's last byte.
    raster->at(639, 479) = 13;
    Palette palette;
    ASSERT_TRUE(writePicturePng(path, *raster, palette, nullptr));
    ReadBack back;
    ASSERT_TRUE(readPng(path, back));
    EXPECT_EQ(back.indices.back(), 13);
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"old.png"});
}

// What each writer reports: the reason alone, the caller names the file.
struct Unwritable {
    const char* name;
    // A function, because the scratch path is known only when the test runs. Lambdas without
    // captures convert to this plain pointer.
    std::string (*target)(const std::string& scratch);
    const char* writeReason;
    const char* checkReason;  // nullptr: the check at start passes
};

// /dev/full can be opened but refuses data, so its failure shows up in writing and not in the
// check at start.
const Unwritable unwritableTargets[] = {
    {"MissingDirectory", [](const std::string& s) { return s + "/absent/picture.png"; },
     "No such file or directory", "No such file or directory"},
    {"DirectoryItself", [](const std::string& s) { return s; }, "Is a directory", "Is a directory"},
    {"FileAsDirectory", [](const std::string& s) { return s + "/plain/picture.png"; },
     "Not a directory", "Not a directory"},
    {"ReadOnlyDirectory", [](const std::string& s) { return s + "/locked/picture.png"; },
     "Permission denied", "Permission denied"},
    {"FullDevice", [](const std::string&) { return std::string("/dev/full"); },
     "No space left on device", nullptr},
};

class PngWriterRefuses : public ::testing::TestWithParam<Unwritable> {};

// All targets meet the same scratch directory, holding a file "plain" and a directory "locked", so
// they differ in the path alone.
TEST_P(PngWriterRefuses, WithAOneLineReasonAndNothingLeftBehind) {
    ScratchDirectory scratch;
    FILE* plain = std::fopen((scratch.path() + "/plain").c_str(), "w");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    // Mode 0555 forbids creating files inside but still allows the listing at the end of the test.
    ASSERT_EQ(mkdir((scratch.path() + "/locked").c_str(), 0555), 0);
    const std::string target = GetParam().target(scratch.path());
    // Skipping returns from the test body, and the scratch directory is still cleaned up by its
    // destructor.
    if (std::string(GetParam().name) == "ReadOnlyDirectory" && geteuid() == 0)
        GTEST_SKIP() << "the superuser may write into a read-only directory";

    auto raster = std::make_unique<AttributeRaster>();
    Palette palette;
    std::string error;
    EXPECT_FALSE(writePicturePng(target, *raster, palette, &error));
    EXPECT_EQ(error, GetParam().writeReason);

    std::string checkError;
    EXPECT_EQ(checkPictureCreatable(target, &checkError), GetParam().checkReason == nullptr);
    // On success the string must stay empty. The condition also keeps a null reason out of the
    // comparison.
    EXPECT_EQ(checkError, GetParam().checkReason ? GetParam().checkReason : "");
    std::vector<std::string> expected{"locked", "plain"};
    auto left = scratch.entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    // The scratch listing covers the top level alone, so the locked directory is counted
    // separately.
    DIR* dir = opendir((scratch.path() + "/locked").c_str());
    ASSERT_NE(dir, nullptr);
    int count = 0;
    while (readdir(dir)) ++count;
    closedir(dir);
    EXPECT_EQ(count, 2);  // . and ..
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Targets, PngWriterRefuses, ::testing::ValuesIn(unwritableTargets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, DiskFullWhileWritingRemovesTheTemporaryFile) {
    ScratchDirectory scratch;
    const std::string path = scratch.path() + "/picture.png";
    // A random picture compresses to far more than the file-size limit set in the child.
    const pid_t child = fork();
    // The limit set below holds for a whole process, so a child takes it and the test runner keeps
    // its own.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal would kill the child at the limit. Ignored, it lets the write
        // fail with an error the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The random picture holds 640 * 480 / 2 = 153600 bytes of four-bit pixels that hardly
        // compress, far above 4096.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto raster = std::make_unique<AttributeRaster>();
        Palette palette;
        std::mt19937 random(7);
        randomPicture(random, *raster, palette);
        std::string error;
        const bool written = writePicturePng(path, *raster, palette, &error);
        const bool named = error == "File too large";
        // _exit skips destructors, so the child does not remove the parent's scratch directory or
        // run further tests. Status 0 means refused with the right reason, 1 written after all, 2
        // refused with another reason.
        _exit(written ? 1 : named ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this comes before reading it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(scratch.entries().empty());
}

TEST(PngWriter, CreatableCheckAcceptsANewPathAndLeavesNothing) {
    ScratchDirectory scratch;
    std::string error;
    EXPECT_TRUE(checkPictureCreatable(scratch.path() + "/new.png", &error)) << error;
    // A device that already exists must pass as well as a path that does not exist yet.
    EXPECT_TRUE(checkPictureCreatable("/dev/null", &error)) << error;
    EXPECT_TRUE(scratch.entries().empty());
}

}  // namespace
}  // namespace tolvenik
