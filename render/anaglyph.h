// The program's renderer: where the drawing hands off from the in-order reference
// (renderAnaglyphInOrder, renderer.h) to the fast renderer, which draws the same picture in the
// same order with the points' arithmetic on worker threads (fast_renderer.h).
#pragma once

#include "render/fast_projection.h"
#include "render/program_state.h"

namespace tolvenik {

struct GraphicsScreen;
class PictureDisplay;
class RenderWorkers;

// Draws both eyes' passes into the screen, pulsing the display, with the arithmetic given, on
// up to `cores` processors (0: std::thread::hardware_concurrency()), with the worker threads of
// `workers` when given (else threads started for the drawing).
void renderAnaglyph(ProgramState& state, GraphicsScreen& screen, PictureDisplay& display,
                    ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic,
                    unsigned cores = 0, RenderWorkers* workers = nullptr);

}  // namespace tolvenik
