// The anaglyph renderer: both eyes, two passes each, every grid point projected, read back and
// plotted in strict order.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/graphics_screen.h"
#include "render/program_state.h"

namespace tolvenik {

class PictureDisplay;

// How many points go between two drawing pulses of the display.
inline constexpr uint32_t pointsPerDrawingPulse = 4096;

// Points visited by each of the four passes, in drawing order (eye 1 pass 1, eye 1 pass 2,
// eye 2 pass 1, eye 2 pass 2).
struct RenderCounts {
    std::array<uint64_t, 4> points{};
};

// The counting loops' test, made before every iteration: a step below 0 runs down while the
// variable is at least the limit, any other step runs up while it is at most the limit.
inline bool countingLoopGoesOn(Single variable, Single limit, Single step) {
    if (compareNumbers(step, 0.0f) == Ordering::less)
        return compareNumbers(variable, limit) != Ordering::less;
    return compareNumbers(variable, limit) != Ordering::greater;
}

// The step after each iteration, an accumulated Single addition. False when the step leaves the
// variable unchanged (a spacing of 0, or one too small to move the variable once rounded to
// Single): such a loop would otherwise never end, so it ends after the point just drawn.
inline bool advanceCountingLoop(Single& variable, Single step) {
    const Single next = storeSingle(add(variable, step));
    if (compareNumbers(next, variable) == Ordering::equal) [[unlikely]]
        return false;
    variable = next;
    return true;
}

// The display shown the picture so far, every pointsPerDrawingPulse points; a close request then
// ends the run.
void drawingPulse(const GraphicsScreen& screen, PictureDisplay& display);

// Told of the raster each time an x column of a pass is complete (tests compare renderers
// column by column through it). Null in the program: one untaken branch per column.
class ColumnObserver {
  public:
    virtual ~ColumnObserver() = default;
    virtual void columnCompleted(const AttributeRaster& raster) = 0;
};

// The attribute a point is plotted in, from state.renderer.eye and state.renderer.readBack.
int16_t chooseAttribute(const ProgramState& state);
// chooseAttribute for each value 0..255 read back (state.renderer.readBack aside), the same
// values at a fraction of the cost.
std::array<int16_t, 256> chooseAttributeForEachReadBack(const ProgramState& state);

// The reference renderer: one point after the other, exactly in the order of the passes.
RenderCounts renderAnaglyphInOrder(ProgramState& state, GraphicsScreen& screen,
                                   PictureDisplay& display, ColumnObserver* observer = nullptr);

}  // namespace tolvenik
