#include "render/renderer.h"

#include <bit>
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

// The first eye draws red; the second draws purple over red or purple and blue elsewhere. All
// three comparisons are made, each giving -1 or 0, and combined bitwise. `round` rounds the
// attribute chosen to an integer as roundToInteger does.
template <class Round>
int16_t chooseAttributeWith(const ProgramState& state, Round&& round) {
    const SceneConstants& scene = state.scene;
    const RendererState& r = state.renderer;
    if (compareNumbers(r.eye, one) == Ordering::equal) return round(scene.redAttribute);
    const int16_t secondEye = truthValue(compareNumbers(r.eye, two) == Ordering::equal);
    const Extended readBack = integerToExtended(r.readBack);
    const int16_t onRed =
        truthValue(compareNumbers(readBack, scene.redAttribute) == Ordering::equal);
    const int16_t onPurple =
        truthValue(compareNumbers(readBack, scene.purpleAttribute) == Ordering::equal);
    if (((onRed | onPurple) & secondEye) != 0) return round(scene.purpleAttribute);
    return round(scene.blueAttribute);
}

}  // namespace

int16_t chooseAttribute(const ProgramState& state) {
    return chooseAttributeWith(state, [](Single v) { return roundToInteger(v); });
}

std::array<int16_t, 256> chooseAttributeForEachReadBack(const ProgramState& state) {
    // Rounding is a function of the Single's bits alone, and the software Extended makes it the
    // costly part of a choice: each of the (at most three) attributes is rounded once, at the
    // first choice that takes it, so an error it raises comes where it would have come.
    std::array<std::pair<uint32_t, int16_t>, 3> rounded{};
    size_t known = 0;
    const auto round = [&](Single v) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (size_t k = 0; k < known; ++k)
            if (rounded[k].first == bits) return rounded[k].second;
        const int16_t value = roundToInteger(v);
        if (known < rounded.size()) rounded[known++] = {bits, value};
        return value;
    };
    ProgramState probe = state;
    std::array<int16_t, 256> choices{};
    for (int v = 0; v < 256; ++v) {
        probe.renderer.readBack = static_cast<int16_t>(v);
        choices[static_cast<size_t>(v)] = chooseAttributeWith(probe, round);
    }
    return choices;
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
