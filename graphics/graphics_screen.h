// The graphics screen: display modes, the palette, the viewport and logical window laid over the
// 640 x 480 attribute raster, and single points set and read through that mapping.
//
// plotPoint and readPoint run for every point of the picture (tens of millions of times for fine
// grids), so they and the mapping they share are defined here, inline.
#pragma once

#include <cstdint>

#include "graphics/raster.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"

namespace tolvenik {

struct TextScreen;
class PictureDisplay;

inline constexpr int16_t textMode = 0;
inline constexpr int16_t pictureMode = 12;

struct Viewport {
    int16_t left = 0;  // inclusive pixel bounds, left < right <= 639, top < bottom <= 479
    int16_t top = 0;
    int16_t right = pictureWidth - 1;
    int16_t bottom = pictureHeight - 1;
    int16_t originX = 0;  // the pixel logical offsets are added to
    int16_t originY = 0;
    Single spanX = pictureWidth - 1;  // the pixel extent the logical window is stretched over
    Single spanY = pictureHeight - 1;
    bool screenRelative = false;
    bool setByProgram = false;
};

struct LogicalWindow {
    bool active = false;
    bool yDown = false;  // false: logical y grows upwards
    Single xMin = 0;
    Single xMax = pictureWidth - 1;
    Single yMin = 0;
    Single yMax = pictureHeight - 1;
    Single scaleX = 1;  // pixels per logical unit
    Single scaleY = 1;
    Single inverseScaleX = 1;  // logical units per pixel, for the cursor's logical position
    Single inverseScaleY = 1;
};

// The last point referenced: physical pixel and logical position.
struct GraphicsCursor {
    int16_t x = pictureWidth / 2;
    int16_t y = pictureHeight / 2;
    Single logicalX = pictureWidth / 2;
    Single logicalY = pictureHeight / 2;
};

struct GraphicsState {
    Viewport viewport;
    LogicalWindow window;
    GraphicsCursor cursor;
};

struct GraphicsScreen {
    int16_t mode = textMode;
    AttributeRaster raster;
    Palette palette;
    GraphicsState state;  // meaningful only while mode 12 is current
    uint16_t foregroundAttribute = 7;
    uint16_t backgroundAttribute = 0;
};

struct PixelPoint {
    int16_t x;
    int16_t y;
};

// The palette every switch to mode 12 loads.
extern const Palette defaultPicturePalette;

// Mode 12: the 640 x 480 picture (error 5 and no change when the display cannot show it).
// Mode 0: the 80 x 25 text screen. Every other number raises error 5.
void setScreenMode(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display, int16_t mode);
// colour -1 leaves the entry as it is; otherwise error 5 for an attribute whose low byte exceeds
// 15 or a colour with a bit outside the three 6-bit components.
void setPaletteEntry(GraphicsScreen& screen, PictureDisplay& display, int16_t attribute,
                     int32_t colour);
// The text clear in mode 0, the picture clear in mode 12; options -1 to 2, error 5 otherwise.
void clearScreen(GraphicsScreen& screen, TextScreen& text, int16_t option);
void fillViewport(GraphicsScreen& screen, int16_t attribute);
void setViewport(GraphicsScreen& screen, int16_t left, int16_t top, int16_t right, int16_t bottom,
                 int16_t fill, int16_t border, int16_t screenRelative);
void setWindow(GraphicsScreen& screen, Single x1, Single y1, Single x2, Single y2, int16_t yDown);
void resetGraphicsState(GraphicsState& state);
// Spans, scales and the cursor's logical position; moveCursor puts the physical cursor at the
// viewport's centre first (everything but setWindow does).
void recomputeMapping(GraphicsState& state, bool moveCursor = true);

namespace detail {
[[noreturn]] void raiseIllegalGraphics();
}

// An attribute as the drawing operations take it: its low byte, above 15 taken as 15.
inline ScreenAttribute drawingAttribute(int16_t attribute) {
    uint8_t low = static_cast<uint8_t>(attribute & 0xFF);
    return low > 15 ? ScreenAttribute{15} : static_cast<ScreenAttribute>(low);
}

// A mapped offset rounded to the nearest integer, ties to even, as a 32-bit signed integer;
// a rounded value beyond 32 bits is an invalid operation, error 6.
inline int32_t roundToPixelOffset(Extended v) {
    return roundToWidth<int32_t>(v);
}

// origin + offset as a pixel coordinate. Offsets that fit 32 bits but put the pixel beyond the
// 16-bit range are held at the nearest end of that range: such a pixel lies outside every
// viewport either way, and the cursor keeps a 16-bit position.
inline int16_t pixelCoordinate(int16_t origin, int64_t offset) {
    int64_t v = origin + offset;
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<int16_t>(v);
}

// The pixel column of a logical x and the row of a logical y, as mapToPixel gives them, without
// moving the cursor. Each is a monotone function of its coordinate (a subtraction, a product by
// a fixed scale, the rounding to an integer, a sum and the clamp all keep order or reverse it).
inline int16_t pixelColumnOf(const GraphicsState& state, Single x) {
    const LogicalWindow& w = state.window;
    if (!w.active) return pixelCoordinate(state.viewport.originX, roundToPixelOffset(x));
    return pixelCoordinate(state.viewport.originX,
                           roundToPixelOffset(multiply(subtract(x, w.xMin), w.scaleX)));
}
inline int16_t pixelRowOf(const GraphicsState& state, Single y) {
    const LogicalWindow& w = state.window;
    if (!w.active) return pixelCoordinate(state.viewport.originY, roundToPixelOffset(y));
    if (w.yDown)
        return pixelCoordinate(state.viewport.originY,
                               roundToPixelOffset(multiply(subtract(y, w.yMin), w.scaleY)));
    const int32_t ny = roundToPixelOffset(multiply(subtract(y, w.yMax), w.scaleY));
    return pixelCoordinate(state.viewport.originY, -static_cast<int64_t>(ny));
}

// A logical point (absolute) to its pixel; the graphics cursor moves to it.
inline PixelPoint mapToPixel(GraphicsState& state, Single x, Single y) {
    if (state.window.active) {
        state.cursor.logicalX = x;
        state.cursor.logicalY = y;
    }
    PixelPoint p;
    p.x = pixelColumnOf(state, x);
    p.y = pixelRowOf(state, y);
    state.cursor.x = p.x;
    state.cursor.y = p.y;
    return p;
}

inline bool isInsideViewport(const GraphicsState& state, int16_t px, int16_t py) {
    const Viewport& vp = state.viewport;
    return vp.left <= px && px <= vp.right && vp.top <= py && py <= vp.bottom;
}

// Sets the pixel under a logical point; a point outside the viewport draws nothing. Error 5 in
// mode 0.
inline void plotPoint(GraphicsScreen& screen, Single x, Single y, int16_t attribute) {
    if (screen.mode != pictureMode) [[unlikely]]
        detail::raiseIllegalGraphics();
    ScreenAttribute a = drawingAttribute(attribute);
    PixelPoint p = mapToPixel(screen.state, x, y);
    if (isInsideViewport(screen.state, p.x, p.y)) screen.raster.at(p.x, p.y) = a;
}

// The attribute under a logical point, -1 outside the viewport; the cursor does not move.
// Error 5 in mode 0.
inline int16_t readPoint(GraphicsScreen& screen, Single x, Single y) {
    if (screen.mode != pictureMode) [[unlikely]]
        detail::raiseIllegalGraphics();
    const GraphicsCursor kept = screen.state.cursor;
    PixelPoint p = mapToPixel(screen.state, x, y);
    int16_t result = isInsideViewport(screen.state, p.x, p.y) ? screen.raster.at(p.x, p.y) : -1;
    screen.state.cursor = kept;
    return result;
}

}  // namespace tolvenik
