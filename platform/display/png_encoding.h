// The finished picture as PNG bytes: 640 x 480, 4-bit indexed colour, one palette entry per
// attribute, so that every pixel's index is the attribute it holds.
#pragma once

#include <string>

#include "graphics/raster.h"

namespace tolvenik {

// The picture's PNG bytes in `png`; false with `error` set when libpng fails.
bool encodePicturePng(const AttributeRaster& raster, const Palette& palette, std::string& png,
                      std::string* error);

}  // namespace tolvenik
