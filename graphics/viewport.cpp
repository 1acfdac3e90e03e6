// The viewport, the logical window and the scales that map logical points onto pixels.
#include <algorithm>

#include "graphics/graphics_screen.h"

namespace tolvenik {

namespace {

// Orders two corners of one axis as unsigned 16-bit numbers (so a negative corner fails as
// too large); equal corners or a larger one beyond `highest` raise error 5.
void orderCorners(int16_t a, int16_t b, uint16_t highest, int16_t& low, int16_t& high) {
    if (a == b) detail::raiseIllegalGraphics();
    const uint16_t ua = static_cast<uint16_t>(a);
    const uint16_t ub = static_cast<uint16_t>(b);
    // Testing the larger corner is enough, since the smaller one then lies in range too. A corner
    // of -1 becomes 65535 here and fails.
    const uint16_t larger = std::max(ua, ub);
    if (larger > highest) detail::raiseIllegalGraphics();
    low = static_cast<int16_t>(std::min(ua, ub));
    high = static_cast<int16_t>(larger);
}

void setScreenPixel(AttributeRaster& raster, int x, int y, ScreenAttribute a) {
    // The outline may lie at -1 or one past the last pixel, and raster.at() would index outside
    // the picture there.
    if (x >= 0 && x < pictureWidth && y >= 0 && y < pictureHeight) raster.at(x, y) = a;
}

// The outline one pixel outside the viewport, clipped to the screen.
void drawViewportBorder(GraphicsScreen& screen, int16_t attribute) {
    const ScreenAttribute a = drawingAttribute(attribute);
    const Viewport& vp = screen.state.viewport;
    // For a viewport that covers the whole picture these are -1, 640, -1 and 480, so none of the
    // outline is visible.
    const int x0 = vp.left - 1, x1 = vp.right + 1, y0 = vp.top - 1, y1 = vp.bottom + 1;
    for (int x = x0; x <= x1; ++x) {
        setScreenPixel(screen.raster, x, y0, a);
        setScreenPixel(screen.raster, x, y1, a);
    }
    for (int y = y0; y <= y1; ++y) {
        setScreenPixel(screen.raster, x0, y, a);
        setScreenPixel(screen.raster, x1, y, a);
    }
}

// One axis of the mapping: q = span / (max - min) in Extended; the scale and its inverse are
// stored from the same unrounded q.
void computeScale(Single span, Single low, Single high, Single& scale, Single& inverseScale) {
    // `low` and `high` must differ. setWindow refuses equal limits, and limits taken from the
    // viewport differ because orderCorners refuses equal corners. A span of 639 over a window from
    // -1 to 1 gives 319.5 pixels a unit.
    const Extended q = divide(span, subtract(high, low));
    scale = storeSingle(q);
    inverseScale = storeSingle(divide(1.0L, q));
}

}  // namespace

// Goes back to the whole picture without a window. With window.active cleared, recomputeMapping
// takes 0 to 639 and 0 to 479 as the logical limits.
void resetGraphicsState(GraphicsState& state) {
    Viewport& vp = state.viewport;
    vp.left = 0;
    vp.top = 0;
    vp.right = pictureWidth - 1;
    vp.bottom = pictureHeight - 1;
    vp.screenRelative = false;
    vp.setByProgram = false;
    vp.originX = 0;
    vp.originY = 0;
    state.window.active = false;
    state.window.yDown = false;
    recomputeMapping(state);
}

// Derives the spans, then the scales, then the cursor's logical position, in that order because
// each step reads the one before. It has to run after a change to the viewport or the window, or
// the stored scales no longer match them.
void recomputeMapping(GraphicsState& state, bool moveCursor) {
    Viewport& vp = state.viewport;
    LogicalWindow& w = state.window;
    GraphicsCursor& c = state.cursor;
    if (moveCursor) {
        // A screen-relative viewport puts the cursor at the centre of the screen, (320, 240), even
        // when that lies outside the viewport.
        if (vp.screenRelative) {
            c.x = pictureWidth / 2;
            c.y = pictureHeight / 2;
        } else {
            // The width counts both edge pixels: left 100 and right 199 give 100 + 100 / 2 = 150.
            c.x = static_cast<int16_t>(vp.left + (vp.right - vp.left + 1) / 2);
            c.y = static_cast<int16_t>(vp.top + (vp.bottom - vp.top + 1) / 2);
        }
    }
    if (vp.screenRelative) {
        vp.spanX = pictureWidth - 1;
        vp.spanY = pictureHeight - 1;
    } else {
        vp.spanX = static_cast<Single>(vp.right - vp.left);
        vp.spanY = static_cast<Single>(vp.bottom - vp.top);
    }
    // Without a window set by the program the limits follow the viewport, so one logical unit is
    // one pixel and both scales are 1. An active window keeps its limits and is stretched over the
    // new span.
    if (!w.active) {
        w.xMin = 0;
        w.yMin = 0;
        w.xMax = vp.spanX;
        w.yMax = vp.spanY;
    }
    computeScale(vp.spanX, w.xMin, w.xMax, w.scaleX, w.inverseScaleX);
    computeScale(vp.spanY, w.yMin, w.yMax, w.scaleY, w.inverseScaleY);

    const Extended offsetX = subtract(integerToExtended(c.x), integerToExtended(vp.originX));
    const Extended offsetY = subtract(integerToExtended(c.y), integerToExtended(vp.originY));
    c.logicalX = storeSingle(add(w.xMin, multiply(offsetX, w.inverseScaleX)));
    // In an active window y grows upwards unless yDown is set, so the top pixel row stands for
    // yMax. With y from 0 to 10 over a span of 100, an offset of 25 pixels gives 10 - 2.5 = 7.5.
    if (w.active && !w.yDown)
        c.logicalY = storeSingle(subtract(w.yMax, multiply(offsetY, w.inverseScaleY)));
    else
        c.logicalY = storeSingle(add(w.yMin, multiply(offsetY, w.inverseScaleY)));
}

// Opposite corners may come in either order. The corners and the mode are checked before the
// viewport is first written, so a refused call leaves it as it was.
void setViewport(GraphicsScreen& screen, int16_t left, int16_t top, int16_t right, int16_t bottom,
                 int16_t fill, int16_t border, int16_t screenRelative) {
    int16_t x0, x1, y0, y1;
    orderCorners(left, right, pictureWidth - 1, x0, x1);
    orderCorners(top, bottom, pictureHeight - 1, y0, y1);
    if (screen.mode != pictureMode) detail::raiseIllegalGraphics();

    Viewport& vp = screen.state.viewport;
    vp.left = x0;
    vp.top = y0;
    vp.right = x1;
    vp.bottom = y1;
    vp.screenRelative = screenRelative != 0;
    // Pixel offsets count from the screen's corner when screen-relative, else from the viewport's
    // own top left corner.
    vp.originX = vp.screenRelative ? int16_t{0} : x0;
    vp.originY = vp.screenRelative ? int16_t{0} : y0;
    // -1 means no fill or no border. Both steps come after the corners are stored, since
    // drawViewportBorder reads them from the state.
    if (fill != -1) fillViewport(screen, fill);
    if (border != -1) drawViewportBorder(screen, border);
    vp.setByProgram = true;
    recomputeMapping(screen.state);
}

void setWindow(GraphicsScreen& screen, Single x1, Single y1, Single x2, Single y2, int16_t yDown) {
    if (screen.mode != pictureMode) detail::raiseIllegalGraphics();
    // Equal limits would make computeScale divide by zero.
    const Ordering xOrder = compareNumbers(x1, x2);
    if (xOrder == Ordering::equal) detail::raiseIllegalGraphics();
    const Ordering yOrder = compareNumbers(y1, y2);
    if (yOrder == Ordering::equal) detail::raiseIllegalGraphics();

    LogicalWindow& w = screen.state.window;
    // Sorting the limits means that swapping the two corners does not mirror the picture; the
    // direction of y depends on yDown alone.
    w.xMin = xOrder == Ordering::less ? x1 : x2;
    w.xMax = xOrder == Ordering::less ? x2 : x1;
    w.yMin = yOrder == Ordering::less ? y1 : y2;
    w.yMax = yOrder == Ordering::less ? y2 : y1;
    w.yDown = yDown != 0;
    // From here on recomputeMapping keeps these limits when the viewport changes, instead of
    // replacing them with the viewport's span.
    w.active = true;
    recomputeMapping(screen.state, false);  // the cursor keeps its pixel
}

}  // namespace tolvenik
