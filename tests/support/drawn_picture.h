// The picture the program must show for a typed line A,B,DX,DY, drawn in-process by the
// program's own graphics phase (itself held to the independent in-order renderer elsewhere).
#pragma once

#include <cstdint>
#include <memory>

#include "app/graphics_phase.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik::testing {

// A palette colour as the screen shows it, 0xRRGGBB.
inline uint32_t rgbOf(PaletteColour c) {
    return (uint32_t{toEightBit(redOf(c))} << 16) | (uint32_t{toEightBit(greenOf(c))} << 8) |
           toEightBit(blueOf(c));
}

inline GraphicsScreen drawnScreen(Single a, Single b, Single dx, Single dy) {
    ProgramState state = programStateFor(a, b, dx, dy);
    auto screen = std::make_unique<GraphicsScreen>();
    TextScreen text;
    RecordingDisplay display;
    prepareAndDraw(state, *screen, text, display);
    return *screen;
}

}  // namespace tolvenik::testing
