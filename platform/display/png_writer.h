// The finished picture as a PNG file: 640 x 480, 4-bit indexed colour, one palette entry per
// attribute, so that every pixel's index is the attribute it holds.
#pragma once

#include <string>

#include "graphics/raster.h"

namespace tolvenik {

// Writes the picture to `path`. A regular file (or a path not yet there) is written to a
// temporary file beside it, synced and renamed over the target, so no reader ever sees half a
// file; a target that exists and is not a regular file (a device, a pipe) is written in place.
// On failure nothing new is left behind, and `error` (if given) gets the reason alone, one line
// without the path (e.g. "No space left on device"): the caller's report names the file.
bool writePicturePng(const std::string& path, const AttributeRaster& raster, const Palette& palette,
                     std::string* error);

// Checks, before any drawing, that writePicturePng could create `path`: the directory exists
// and takes new files, and the path is not a directory. Leaves nothing behind; on failure
// `error` gets the reason alone, as writePicturePng's.
bool checkPictureCreatable(const std::string& path, std::string* error);

}  // namespace tolvenik
