// The 640 x 480 picture of 16 attributes and the palette it is shown through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvenik {

inline constexpr int pictureWidth = 640;
inline constexpr int pictureHeight = 480;

using ScreenAttribute = uint8_t;
// blue * 65536 + green * 256 + red, each component 0 to 63.
using PaletteColour = uint32_t;

struct AttributeRaster {
    std::array<ScreenAttribute, pictureWidth * pictureHeight>
        pixels{};  // row-major, (0,0) top-left
    ScreenAttribute at(int x, int y) const { return pixels[indexOf(x, y)]; }
    ScreenAttribute& at(int x, int y) { return pixels[indexOf(x, y)]; }
    // The first pixel of row y.
    const ScreenAttribute* row(int y) const { return &pixels[indexOf(0, y)]; }
    // Where pixel (x, y) is in `pixels`; x and y lie on the picture.
    static constexpr size_t indexOf(int x, int y) {
        return static_cast<size_t>(y) * pictureWidth + static_cast<size_t>(x);
    }
};

struct Palette {
    std::array<PaletteColour, 16> entries{};
};

inline constexpr uint8_t redOf(PaletteColour c) {
    return c & 0x3F;
}
inline constexpr uint8_t greenOf(PaletteColour c) {
    return (c >> 8) & 0x3F;
}
inline constexpr uint8_t blueOf(PaletteColour c) {
    return (c >> 16) & 0x3F;
}
// A 6-bit component as an 8-bit one: 63 -> 255, 42 -> 170, 21 -> 85.
inline constexpr uint8_t toEightBit(uint8_t c) {
    return static_cast<uint8_t>((c * 255 + 31) / 63);
}

// Each attribute's colour as 8-bit red, green, blue: what every display of the picture shows.
using RgbPalette = std::array<std::array<uint8_t, 3>, 16>;
inline constexpr RgbPalette rgbOf(const Palette& palette) {
    RgbPalette rgb{};
    for (size_t a = 0; a < rgb.size(); ++a) {
        const PaletteColour c = palette.entries[a];
        rgb[a] = {toEightBit(redOf(c)), toEightBit(greenOf(c)), toEightBit(blueOf(c))};
    }
    return rgb;
}

}  // namespace tolvenik
