// The kitty graphics encoder, read back by a decoder of its own: the escape sequences parsed,
// the chunks joined, base64-decoded and inflated with zlib, and the transmissions applied.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "terminal/picture_encoder.h"
#include "tests/terminal/encoder_test_support.h"

namespace tolvenik {
namespace {

using testing::pcPalette;

// One logical graphics command, however many chunks carried it. A command without a payload, such
// as a delete, leaves data empty and still records one chunk of size 0.
struct Command {
    std::map<std::string, std::string> keys;  // of the first chunk
    std::string data;                         // every chunk's payload, decoded and inflated
    std::vector<size_t> chunkSizes;           // base64 bytes of each chunk
};

// Gathers six bits per character and emits a byte once eight are there: "TW" is 19 then 22, twelve
// bits, giving 77 ('M') with four left over. Decoding stops at the first '=' and drops leftover
// bits, so padding in the middle of joined chunks would cut the data short.
std::string base64Decode(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else if (ch == '=')
            break;
        else
            throw std::runtime_error("not base64");
        // Bits already emitted are not cleared. They move up and out of the unsigned 32-bit value,
        // and the 0xFF mask below hides those still there.
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// expected is the room given to zlib. A stream that inflates to more fails the check here; a
// shorter one comes back at its real length and is caught by the size check in Image::apply.
std::string inflated(const std::string& bytes, size_t expected) {
    std::string out(expected, '\0');
    // In and out: uncompress takes the capacity from it and leaves the number of bytes written.
    uLongf size = expected;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// Splits "a=f,r=1" into a -> f and r -> 1. A repeated key keeps its last value, and an empty
// string gives an empty map.
std::map<std::string, std::string> parseKeys(const std::string& control) {
    std::map<std::string, std::string> keys;
    size_t at = 0;
    while (at < control.size()) {
        size_t comma = control.find(',', at);
        // The last pair has no comma after it; ending it at the string's end puts at past the
        // size, which stops the loop.
        if (comma == std::string::npos) comma = control.size();
        const std::string pair = control.substr(at, comma - at);
        const size_t eq = pair.find('=');
        keys[pair.substr(0, eq)] = pair.substr(eq + 1);
        at = comma + 1;
    }
    return keys;
}

// Every graphics command in the bytes, its chunks joined. The payload is inflated to the
// size that s and v announce (3 bytes a pixel for f=24).
std::vector<Command> parseCommands(const std::string& bytes) {
    // open carries over from one escape sequence to the next: while it is true, a sequence
    // continues the last command instead of starting another.
    std::vector<Command> commands;
    std::string base64;
    bool open = false;
    size_t at = 0;
    while ((at = bytes.find("\x1b_G", at)) != std::string::npos) {
        const size_t end = bytes.find("\x1b\\", at);
        // Skips the three bytes ESC _ G and stops before the closing ESC \, leaving the control
        // keys and, after a semicolon, the payload.
        const std::string body = bytes.substr(at + 3, end - at - 3);
        const size_t semi = body.find(';');
        const auto keys = parseKeys(body.substr(0, semi));
        const std::string payload = semi == std::string::npos ? "" : body.substr(semi + 1);
        // Only the opening chunk's keys are kept. Of a later chunk's keys just m is looked at, so
        // a test of what the other chunks carry has to search the raw bytes.
        if (!open) {
            commands.push_back({keys, {}, {}});
            base64.clear();
        }
        commands.back().chunkSizes.push_back(payload.size());
        base64 += payload;
        open = keys.contains("m") && keys.at("m") == "1";
        // The chunks form one zlib stream, so nothing can be inflated before the last one has
        // arrived. Commands without a payload are left out because s, v and o may be absent, and
        // at() would throw.
        if (!open && !base64.empty()) {
            Command& c = commands.back();
            const size_t size = std::stoul(c.keys.at("s")) * std::stoul(c.keys.at("v")) * 3;
            EXPECT_EQ(c.keys.at("o"), "z");
            c.data = inflated(base64Decode(base64), size);
        }
        at = end + 2;
    }
    EXPECT_FALSE(open) << "the last chunk said more was coming";
    return commands;
}

// The image as the terminal keeps it: RGB, 640 x 480.
struct Image {
    // Starts black and keeps what earlier commands drew. An edit covering too little therefore
    // leaves old pixels behind, which expectShows then reports.
    std::vector<uint8_t> rgb = std::vector<uint8_t>(pictureWidth * pictureHeight * 3, 0);
    // Handles a whole image and an edit alike: without x and y the rectangle starts at the top
    // left corner.
    void apply(const Command& c) {
        const int x = c.keys.contains("x") ? std::stoi(c.keys.at("x")) : 0;
        const int y = c.keys.contains("y") ? std::stoi(c.keys.at("y")) : 0;
        const int w = std::stoi(c.keys.at("s"));
        const int h = std::stoi(c.keys.at("v"));
        // A failed ASSERT leaves only this function; the calling test goes on with the image
        // unchanged.
        ASSERT_EQ(c.data.size(), static_cast<size_t>(w) * h * 3);
        for (int row = 0; row < h; ++row) {
            for (int i = 0; i < w * 3; ++i) {
                // The target steps by the full picture width, the source by the rectangle's own.
                // For an edit at x=10, y=100 the first byte lands at (100 * 640 + 10) * 3 =
                // 192030.
                rgb[((y + row) * pictureWidth + x) * 3 + i] =
                    static_cast<uint8_t>(c.data[(row * w) * 3 + i]);
            }
        }
    }
};

// Compares against the palette scaled to 8 bits, where 21, 42 and 63 become 85, 170 and 255. It
// gives up after five wrong pixels so that a broken frame does not flood the log.
void expectShows(const Image& image, const AttributeRaster& raster, const Palette& palette) {
    int wrong = 0;
    for (int i = 0; i < pictureWidth * pictureHeight && wrong < 5; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (image.rgb[i * 3 + k] != testing::eightBit(palette, raster.pixels[i], k)) {
                ADD_FAILURE() << "pixel (" << i % pictureWidth << ", " << i / pictureWidth << ")";
                ++wrong;
                // One report per pixel, even if several of its components differ.
                break;
            }
        }
    }
}

// The same seed gives the same picture on every run. Random colours carry about four bits a pixel
// that zlib cannot remove, which is what pushes a frame over a single chunk.
AttributeRaster noisyRaster(unsigned seed) {
    AttributeRaster raster;
    std::mt19937 random(seed);
    for (auto& p : raster.pixels) p = static_cast<ScreenAttribute>(random() % 16);
    return raster;
}

TEST(KittyEncoder, FullFrameThenOnlyTheChangedRectangleAsAnEditOfTheRootFrame) {
    // Row 2, column 3, 100 x 40 cells of 8 x 16: 800 x 640 pixels, enough for the picture at 1:1.
    const TerminalArea area{2, 3, 100, 40, 8, 16};
    auto encoder = makeKittyEncoder(area, 77);
    const Palette palette = pcPalette();
    AttributeRaster raster = noisyRaster(1);

    const std::string first = encoder->frame(raster, palette);
    auto commands = parseCommands(first);
    ASSERT_EQ(commands.size(), 1u);
    // Refers into commands, which is assigned again for the edit below, so full must not be used
    // after that.
    const Command& full = commands[0];
    EXPECT_EQ(full.keys.at("a"), "T");
    EXPECT_EQ(full.keys.at("f"), "24");
    EXPECT_EQ(full.keys.at("i"), "77");
    EXPECT_TRUE(full.keys.contains("p"));
    EXPECT_EQ(full.keys.at("q"), "2");
    EXPECT_EQ(full.keys.at("s"), "640");
    EXPECT_EQ(full.keys.at("v"), "480");
    EXPECT_GT(full.chunkSizes.size(), 1u) << "noise should need several chunks";
    for (size_t i = 0; i < full.chunkSizes.size(); ++i) {
        // The kitty protocol allows at most 4096 base64 bytes a chunk, and every chunk but the
        // last must be a multiple of 4.
        EXPECT_LE(full.chunkSizes[i], 4096u);
        if (i + 1 < full.chunkSizes.size()) {
            EXPECT_EQ(full.chunkSizes[i] % 4, 0u);
        }
    }
    Image image;
    image.apply(full);
    expectShows(image, raster, palette);
    // Placed at the area's corner: the first CUP, before the image.
    const auto moves = testing::cursorMoves(first);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.front(), std::make_pair(2, 3));
    EXPECT_EQ(moves.back(), std::make_pair(2, 3));

    EXPECT_EQ(encoder->frame(raster, palette), "") << "nothing changed";

    // Two pixels far apart, each certain to change: the rectangle around them runs from x 10 to
    // 639 and y 100 to 130, so 630 x 31. That much noise still needs several chunks.
    raster.at(10, 100) = static_cast<ScreenAttribute>((raster.at(10, 100) + 1) % 16);
    raster.at(639, 130) = static_cast<ScreenAttribute>((raster.at(639, 130) + 1) % 16);
    const std::string editBytes = encoder->frame(raster, palette);
    commands = parseCommands(editBytes);
    ASSERT_EQ(commands.size(), 1u);
    const Command& edit = commands[0];
    // Every chunk of an edit names the frame it edits (kitty 0.26.5 reads it from each chunk).
    ASSERT_GT(edit.chunkSizes.size(), 1u);
    // Searches the raw bytes because parseCommands drops the later chunks' keys. The step of one
    // past each match makes the next search move on.
    for (size_t at = 0; (at = editBytes.find("\x1b_G", at)) != std::string::npos; ++at) {
        EXPECT_TRUE(editBytes.compare(at + 3, 8, "a=f,r=1,") == 0) << "chunk at " << at;
    }
    EXPECT_EQ(edit.keys.at("a"), "f");
    EXPECT_EQ(edit.keys.at("r"), "1");
    EXPECT_EQ(edit.keys.at("i"), "77");
    EXPECT_EQ(edit.keys.at("q"), "2");
    EXPECT_EQ(edit.keys.at("y"), "100");
    EXPECT_EQ(edit.keys.at("v"), "31");
    EXPECT_EQ(edit.keys.at("x"), "10");
    EXPECT_EQ(edit.keys.at("s"), "630");
    // Applied over the first frame, so this also proves that nothing outside the rectangle had
    // changed.
    image.apply(edit);
    expectShows(image, raster, palette);

    // A palette change changes every row.
    Palette other = palette;
    // Blue sits in the high byte, so entry 3 turns from cyan to pure blue. The raster stays the
    // same: the encoder has to notice the palette by itself.
    other.entries[3] = 0x3F0000;
    commands = parseCommands(encoder->frame(raster, other));
    ASSERT_EQ(commands.size(), 1u);
    image.apply(commands[0]);
    expectShows(image, raster, other);
}

TEST(KittyEncoder, EraseDeletesTheImageAndItsDataAndTheNextFrameSendsItAllAgain) {
    auto encoder = makeKittyEncoder(TerminalArea{}, 5);
    const AttributeRaster raster = noisyRaster(2);
    encoder->frame(raster, pcPalette());
    const auto commands = parseCommands(encoder->erase());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].keys.at("a"), "d");
    EXPECT_EQ(commands[0].keys.at("d"), "I");
    EXPECT_EQ(commands[0].keys.at("i"), "5");
    // The raster and palette are those already sent, so without the erase this frame would be
    // empty. The same holds for invalidate below.
    EXPECT_EQ(parseCommands(encoder->frame(raster, pcPalette()))[0].keys.at("a"), "T");
    encoder->invalidate(TerminalArea{});
    EXPECT_EQ(parseCommands(encoder->frame(raster, pcPalette()))[0].keys.at("a"), "T");
}

// For a terminal not known to apply edits, every frame that changes anything is the whole
// image again under the same id, which replaces the one shown.
TEST(KittyEncoder, WithoutEditsEveryChangedFrameIsTheWholeImageAgain) {
    auto encoder = makeKittyEncoder(TerminalArea{2, 3, 100, 40, 8, 16}, 77, KittyUpdates::whole);
    const Palette palette = pcPalette();
    AttributeRaster raster = noisyRaster(3);
    EXPECT_EQ(parseCommands(encoder->frame(raster, palette))[0].keys.at("a"), "T");
    EXPECT_EQ(encoder->frame(raster, palette), "") << "nothing changed";
    for (int step = 0; step < 3; ++step) {
        raster.at(10 + step, 100) =
            static_cast<ScreenAttribute>((raster.at(10 + step, 100) + 1) % 16);
        const std::string bytes = encoder->frame(raster, palette);
        EXPECT_EQ(bytes.find("a=f"), std::string::npos) << "no edit, step " << step;
        const auto commands = parseCommands(bytes);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].keys.at("a"), "T");
        EXPECT_EQ(commands[0].keys.at("i"), "77");
        EXPECT_EQ(commands[0].keys.at("s"), "640");
        EXPECT_EQ(commands[0].keys.at("v"), "480");
        // A fresh black image each time, so the command has to supply the whole picture without
        // help from the step before.
        Image image;
        image.apply(commands[0]);
        expectShows(image, raster, palette);
    }
    // A palette change too.
    Palette other = palette;
    other.entries[3] = 0x3F0000;
    const auto commands = parseCommands(encoder->frame(raster, other));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].keys.at("a"), "T");
}

TEST(KittyEncoder, PlacedOneToOneWhenTheAreaHoldsThePictureElseScaledOverCellsWithItsAspect) {
    struct Case {
        TerminalArea area;
        int columns;  // 0: shown 1:1, no c or r
        int rows;
    };
    // The picture is 4:3 and the tighter side decides. In the fourth case the width does: 320
    // pixels need 240 of height, 15 rows of 16. In the last the height does: 240 / 9 is 26.7,
    // rounded down to 26 columns.
    const Case cases[] = {
        {{1, 1, 80, 24, 10, 20}, 0, 0},    // 800 x 480 pixels
        {{1, 1, 64, 30, 10, 16}, 0, 0},    // 640 x 480 exactly
        {{1, 1, 80, 24, 0, 0}, 64, 24},    // 8 x 16 assumed: 384 pixels high, 512 wide
        {{1, 1, 40, 30, 8, 16}, 40, 15},   // 320 wide: 240 high
        {{1, 1, 200, 10, 9, 18}, 26, 10},  // 180 high: 240 wide, 26 whole cells
    };
    for (const Case& c : cases) {
        auto encoder = makeKittyEncoder(c.area, 1);
        // The raster's content does not matter here; only the placement keys are checked.
        const auto commands = parseCommands(encoder->frame(AttributeRaster{}, pcPalette()));
        ASSERT_EQ(commands.size(), 1u);
        const auto& keys = commands[0].keys;
        if (c.columns == 0) {
            EXPECT_FALSE(keys.contains("c")) << c.area.columns << "x" << c.area.rows;
            EXPECT_FALSE(keys.contains("r"));
        } else {
            EXPECT_EQ(keys.at("c"), std::to_string(c.columns))
                << c.area.columns << "x" << c.area.rows;
            EXPECT_EQ(keys.at("r"), std::to_string(c.rows));
        }
        EXPECT_EQ(keys.at("C"), "1") << "the cursor must not move";
    }
}

// Asked for a scale, the image is sent that many times larger where the area holds it (else by
// the largest whole factor that fits), each pixel a square: pixel-exact, placed 1:1; edits too.
TEST(KittyEncoder, AScaleEnlargesTheImageByTheLargestWholeFactorThatFits) {
    const struct {
        TerminalArea area;
        int factor;
    } cases[] = {
        {{1, 1, 200, 50, 8, 20, 2}, 2},  // 1600 x 1000 holds 1280 x 960
        {{1, 1, 200, 50, 8, 20, 3}, 2},  // 1920 x 1440 does not fit
        {{1, 1, 250, 80, 8, 18, 3}, 3},  // 2000 x 1440 holds 1920 x 1440
        {{1, 1, 200, 50, 0, 0, 2}, 1},   // the cell size not told: never enlarged
    };
    std::mt19937 random(3);
    for (const auto& c : cases) {
        // Names the case in each failure below, which would otherwise not tell the areas apart.
        SCOPED_TRACE(::testing::Message() << "scale " << c.area.scale << " in " << c.area.columns
                                          << " x " << c.area.rows);
        auto encoder = makeKittyEncoder(c.area, 1);
        AttributeRaster raster = noisyRaster(7);
        auto commands = parseCommands(encoder->frame(raster, pcPalette()));
        ASSERT_EQ(commands.size(), 1u);
        const int f = c.factor;
        EXPECT_EQ(commands[0].keys.at("s"), std::to_string(640 * f));
        EXPECT_EQ(commands[0].keys.at("v"), std::to_string(480 * f));
        EXPECT_FALSE(commands[0].keys.contains("c")) << "placed 1:1";
        // Every pixel of the image is the picture's pixel (x / f, y / f).
        const std::string& data = commands[0].data;
        // Image is fixed at 640 x 480, so the enlarged data is compared directly. Both loops test
        // wrong because the break leaves only the component loop.
        int wrong = 0;
        for (int y = 0; y < 480 * f && wrong < 3; ++y)
            for (int x = 0; x < 640 * f && wrong < 3; ++x)
                for (int k = 0; k < 3; ++k)
                    if (static_cast<uint8_t>(
                            data[(static_cast<size_t>(y) * 640 * f + x) * 3 + k]) !=
                        testing::eightBit(pcPalette(), raster.at(x / f, y / f), k)) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                        ++wrong;
                        break;
                    }
        // A change of one pixel is an edit of its f x f square.
        raster.at(100, 50) = static_cast<ScreenAttribute>((raster.at(100, 50) + 1) % 16);
        // With a factor of 3, the pixel at (100, 50) becomes a 3 x 3 square at (300, 150).
        commands = parseCommands(encoder->frame(raster, pcPalette()));
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].keys.at("x"), std::to_string(100 * f));
        EXPECT_EQ(commands[0].keys.at("y"), std::to_string(50 * f));
        EXPECT_EQ(commands[0].keys.at("s"), std::to_string(f));
        EXPECT_EQ(commands[0].keys.at("v"), std::to_string(f));
    }
}

}  // namespace
}  // namespace tolvenik
