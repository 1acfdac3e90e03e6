// Reads a PNG back with libpng, as any viewer would: the picture's pixel values and palette.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenik {

struct PngPicture {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colourType = 0;
    std::vector<uint8_t> indices;                 // row-major, one byte a pixel
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
};

// Nothing when the file is missing or not a readable PNG.
std::optional<PngPicture> readPng(const std::string& path);

}  // namespace tolvenik
