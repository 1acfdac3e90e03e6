#include "graphics/glasses.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

constexpr PaletteColour rgb(uint32_t r, uint32_t g, uint32_t b) {
    return b * 65536 + g * 256 + r;
}

// The program's palette: the default colours with pure red at 12, pure blue at 9 and red with
// blue at 13; entry 4 holds a darker red that is no drawing colour.
Palette programPalette() {
    Palette p;
    for (uint32_t i = 0; i < 16; ++i) p.entries[i] = rgb(i, 2 * i, 3 * i);
    p.entries[4] = rgb(42, 0, 0);
    p.entries[12] = rgb(63, 0, 0);
    p.entries[9] = rgb(0, 0, 63);
    p.entries[13] = rgb(63, 0, 63);
    return p;
}

TEST(Glasses, OnlyTheThreeDrawingColoursChange) {
    const struct {
        Glasses glasses;
        PaletteColour first, second, overlap;  // what 12, 9 and 13 show
    } cases[] = {
        {Glasses::redBlue, rgb(63, 0, 0), rgb(0, 0, 63), rgb(63, 0, 63)},
        {Glasses::blueRed, rgb(0, 0, 63), rgb(63, 0, 0), rgb(63, 0, 63)},
        {Glasses::redCyan, rgb(0, 63, 63), rgb(63, 0, 0), rgb(63, 63, 63)},
    };
    const Palette drawn = programPalette();
    for (const auto& c : cases) {
        const Palette shown = paletteForGlasses(drawn, c.glasses);
        EXPECT_EQ(shown.entries[12], c.first) << int(c.glasses);
        EXPECT_EQ(shown.entries[9], c.second) << int(c.glasses);
        EXPECT_EQ(shown.entries[13], c.overlap) << int(c.glasses);
        for (int i : {0, 1, 4, 7, 8, 10, 11, 14, 15})
            EXPECT_EQ(shown.entries[i], drawn.entries[i]) << int(c.glasses) << " entry " << i;
    }
}

}  // namespace
}  // namespace tolvenik
