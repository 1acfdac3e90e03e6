// The surface above the grid and its perspective projection for one eye.
#pragma once

#include "render/program_state.h"

namespace tolvenik {

// The square of a grid coordinate, as it is stored (xSquared, ySquared).
inline Single storedSquare(Single v) {
    return storeSingle(multiply(v, v));
}

// The screen coordinates are rounded to integers straight from their Extended values and
// stored as Singles.
inline Single screenCoordinate(Extended w) {
    return storeSingle(integerToExtended(roundToInteger(w)));
}

// screenX of a projected point for the eye at eyeOffset, from the point's stored horizontal
// and perspective: the two eyes' points differ only in this step.
inline Single screenXFor(Single horizontal, Single perspective, Single eyeOffset) {
    return screenCoordinate(add(multiply(subtract(horizontal, eyeOffset), perspective), eyeOffset));
}

// screenY of a projected point, the same for both eyes.
inline Single screenYFor(Single vertical, Single perspective) {
    return screenCoordinate(multiply(vertical, perspective));
}

// The screen position of the surface point above grid point (x, y) for the current eyeOffset:
// fills every SurfacePoint field but xSquared, which the renderer stores once per x value.
void projectGridPoint(ProgramState& state, Single x, Single y);

}  // namespace tolvenik
