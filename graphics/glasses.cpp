/*
 * Recolours a copy of a palette for the chosen glasses: their kind selects three replacement
 * colours, and entries exactly equal to a drawing colour take its replacement.
 */
#include "graphics/glasses.h"

namespace tolvenik {

namespace {

// Packs red into the lowest byte, as palette entries do: colour(63, 0, 63) is 63 * 65536 + 63 =
// 4128831.
constexpr PaletteColour colour(uint32_t red, uint32_t green, uint32_t blue) {
    return blue * 65536 + green * 256 + red;
}

constexpr PaletteColour red = colour(63, 0, 0);
constexpr PaletteColour blue = colour(0, 0, 63);
constexpr PaletteColour purple = colour(63, 0, 63);
constexpr PaletteColour cyan = colour(0, 63, 63);
constexpr PaletteColour white = colour(63, 63, 63);

// The colour shown for a drawing colour, for each kind of glasses: first view, second view,
// overlap.
struct Counterparts {
    PaletteColour firstView, secondView, overlap;
};

constexpr Counterparts counterpartsFor(Glasses glasses) {
    switch (glasses) {
        case Glasses::blueRed:
            return {blue, red, purple};
        case Glasses::redCyan:
            return {cyan, red, white};
        case Glasses::redBlue:
            break;
    }
    // Reached for redBlue: each drawing colour maps to itself.
    return {red, blue, purple};
}

}  // namespace

Palette paletteForGlasses(const Palette& palette, Glasses glasses) {
    const Counterparts to = counterpartsFor(glasses);
    Palette shown = palette;
    for (PaletteColour& c : shown.entries) {
        // The else-if chain changes an entry at most once; separate ifs would turn red to blue and
        // back again for blueRed.
        if (c == red) {
            c = to.firstView;
        } else if (c == blue) {
            c = to.secondView;
        } else if (c == purple) {
            c = to.overlap;
        }
    }
    return shown;
}

}  // namespace tolvenik
