#include "render/renderer.h"

#include <utility>

#include "graphics/picture_display.h"
#include "render/surface.h"

namespace tolvenik {

namespace {

constexpr Single one = 1;
constexpr Single two = 2;

inline int16_t truthValue(bool b) {
    return b ? int16_t{-1} : int16_t{0};
}

}  // namespace

// The first eye draws red; the second draws purple over red or purple and blue elsewhere. All
// three comparisons are made, each giving -1 or 0, and combined bitwise.
int16_t chooseAttribute(const ProgramState& state) {
    const SceneConstants& scene = state.scene;
    const RendererState& r = state.renderer;
    if (compareNumbers(r.eye, one) == Ordering::equal) return roundToInteger(scene.redAttribute);
    const int16_t secondEye = truthValue(compareNumbers(r.eye, two) == Ordering::equal);
    const Extended readBack = integerToExtended(r.readBack);
    const int16_t onRed =
        truthValue(compareNumbers(readBack, scene.redAttribute) == Ordering::equal);
    const int16_t onPurple =
        truthValue(compareNumbers(readBack, scene.purpleAttribute) == Ordering::equal);
    if (((onRed | onPurple) & secondEye) != 0) return roundToInteger(scene.purpleAttribute);
    return roundToInteger(scene.blueAttribute);
}

void drawingPulse(const GraphicsScreen& screen, PictureDisplay& display) {
    display.drawingPulse(screen.raster, screen.palette);
    if (display.closeRequested()) endProgram();
}

RenderCounts renderAnaglyphInOrder(ProgramState& state, GraphicsScreen& screen,
                                   PictureDisplay& display, ColumnObserver* observer) {
    SceneConstants& scene = state.scene;
    ViewInput& input = state.input;
    SurfacePoint& point = state.point;
    RendererState& r = state.renderer;
    RenderCounts counts;
    size_t passIndex = 0;
    uint32_t untilPulse = pointsPerDrawingPulse;

    r.eye = one;
    while (compareNumbers(r.eye, two) != Ordering::greater) {
        r.pass = one;
        while (compareNumbers(r.pass, two) != Ordering::greater) {
            uint64_t passPoints = 0;
            r.xLimit = scene.xEnd;
            r.xStep = input.DX;
            r.x = scene.xStart;
            while (countingLoopGoesOn(r.x, r.xLimit, r.xStep)) {
                point.xSquared = storedSquare(r.x);
                r.yLimit = scene.yEnd;
                r.yStep = input.DY;
                r.y = scene.yStart;
                while (countingLoopGoesOn(r.y, r.yLimit, r.yStep)) {
                    projectGridPoint(state, r.x, r.y);
                    r.readBack = readPoint(screen, point.screenX, point.screenY);
                    plotPoint(screen, point.screenX, point.screenY, chooseAttribute(state));
                    ++passPoints;
                    if (--untilPulse == 0) [[unlikely]] {
                        untilPulse = pointsPerDrawingPulse;
                        drawingPulse(screen, display);
                    }
                    // Mended fault: a y step that does not move y ends this y loop here
                    // instead of drawing the same point for ever; the x loop goes on.
                    if (!advanceCountingLoop(r.y, r.yStep)) break;
                }
                if (observer) [[unlikely]]
                    observer->columnCompleted(screen.raster);
                // Mended fault: likewise an x step that does not move x ends the pass's x loop
                // after this x value; the passes and eyes go on.
                if (!advanceCountingLoop(r.x, r.xStep)) break;
            }
            counts.points[passIndex++] = passPoints;
            std::swap(input.DX, input.DY);
            r.pass = storeSingle(add(r.pass, one));
        }
        scene.eyeOffset = storeSingle(negate(scene.eyeOffset));
        r.eye = storeSingle(add(r.eye, one));
    }
    return counts;
}

}  // namespace tolvenik
