// The graphics phase up to the finished picture: the mode switch, the anaglyph palette, the
// logical coordinates over the whole screen, the clear and the drawing.
#pragma once

#include "render/program_state.h"

namespace tolvenik {

struct GraphicsScreen;
struct TextScreen;
class PictureDisplay;

// The palette entries of the two eyes and of their overlap.
inline constexpr int32_t redColour = 63;                  // red 63
inline constexpr int32_t blueColour = 63 * 65536;         // blue 63
inline constexpr int32_t purpleColour = 63 * 65536 + 63;  // red 63 and blue 63

// Switches to mode 12, sets up palette, viewport and window, clears and draws the picture; the
// display is then told that the drawing has finished.
void prepareAndDraw(ProgramState& state, GraphicsScreen& screen, TextScreen& text,
                    PictureDisplay& display);

}  // namespace tolvenik
