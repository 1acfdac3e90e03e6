// The surface above the grid and its perspective projection for one eye.
#pragma once

#include "app/program_state.h"

namespace tolvenik {

// The screen position of the surface point above grid point (x, y) for the current eyeOffset:
// fills every SurfacePoint field but xSquared, which the renderer stores once per x value.
void projectGridPoint(ProgramState& state, Single x, Single y);

}  // namespace tolvenik
