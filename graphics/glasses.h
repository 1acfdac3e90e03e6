// The colours of the two views for the glasses at hand. The program draws the first view (the
// one seen from the right) in pure red, the second (from the left) in pure blue, and their
// overlap in red and blue together; glasses of another kind need those colours changed. Only
// the colours change, never the attributes: the picture is the same, shown differently.
#pragma once

#include <cstdint>

#include "graphics/raster.h"

namespace tolvenik {

enum class Glasses : uint8_t {
    redBlue,  // red over the right eye, blue over the left: the colours as drawn
    blueRed,  // blue over the right eye, red over the left: the two views' colours exchanged
    redCyan,  // red over the left eye, cyan over the right: left view red, right view cyan,
              // their overlap white
};

// The palette to show for `glasses`: every entry holding one of the three drawing colours gets
// that colour's counterpart; every other entry stays.
Palette paletteForGlasses(const Palette& palette, Glasses glasses);

}  // namespace tolvenik
