// The graphics phase: the mode switch, the anaglyph palette, the logical coordinates over the
// whole screen, the clear and the drawing; then the beep, the final wait and the end.
#pragma once

#include <string>

#include "render/fast_projection.h"
#include "render/program_state.h"

namespace tolvenik {

struct GraphicsScreen;
struct TextScreen;
class PictureDisplay;
struct Run;
class RenderWorkers;

// The palette entries of the two eyes and of their overlap.
inline constexpr int32_t redColour = 63;                  // red 63
inline constexpr int32_t blueColour = 63 * 65536;         // blue 63
inline constexpr int32_t purpleColour = 63 * 65536 + 63;  // red 63 and blue 63

// Switches to mode 12, sets up palette, viewport and window, clears and draws the picture; the
// display is then told that the drawing has finished.
void prepareAndDraw(ProgramState& state, GraphicsScreen& screen, TextScreen& text,
                    PictureDisplay& display,
                    ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic,
                    unsigned cores = 0, RenderWorkers* workers = nullptr);

// The steps before the drawing: mode 12, the palette, the viewport, the window, the clear.
void prepareScreen(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display);

// Shows the dialogue, draws the picture, beeps, waits for the final key and ends the run.
[[noreturn]] void runGraphicsPhase(Run& run, ProgramState& program);
// One poll of the final wait: the waiting key as pollKey gives it, empty when there is none. A
// close request of the picture's display ends the run, as a key would end the wait.
std::string pollFinalKey(Run& run);

}  // namespace tolvenik
