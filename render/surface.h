// The surface above the grid and its perspective projection for one eye.
#pragma once

#include "render/program_state.h"

namespace tolvenik {

// The square of a grid coordinate, as it is stored (xSquared, ySquared).
inline Single storedSquare(Single v) {
    return storeSingle(multiply(v, v));
}

// The steps of projectGridPoint, each as its Extended value before the rounding to Single, from
// the stored Singles it reads: projectGridPoint stores each in turn, and the double kernel's
// bounds (render/projection_bounds.h) are on these values. Every expression is evaluated in
// Extended in exactly the grouping written here, because both decide individual pixels.

// Damping envelope: amplitude * e^(-(r^2 * decay)).
inline Extended envelopeValue(const SceneConstants& scene, Single xSquared, Single ySquared) {
    const Extended s = add(xSquared, ySquared);
    const Extended t = negate(multiply(s, scene.decay));
    return multiply(exp(t), scene.amplitude);
}

// Wave factor: cos(sqrt(r^2) * frequency), r^2 formed again from the stored squares.
inline Extended rippleValue(const SceneConstants& scene, Single xSquared, Single ySquared) {
    const Extended s = add(xSquared, ySquared);
    return cos(multiply(squareRoot(s), scene.frequency));
}

// Turn by A about the height axis and tilt by B, multiplied out: depth, horizontal, vertical.
inline Extended depthValue(const ViewRotation& r, Single x, Single y, Single height) {
    const Extended p1 = multiply(multiply(x, r.cosA), r.cosB);
    const Extended p2 = multiply(multiply(y, r.sinA), r.cosB);
    const Extended d = subtract(p1, p2);
    return add(d, multiply(height, r.sinB));
}

inline Extended horizontalValue(const ViewRotation& r, Single x, Single y) {
    return add(multiply(x, r.sinA), multiply(y, r.cosA));
}

inline Extended verticalValue(const ViewRotation& r, Single x, Single y, Single height) {
    const Extended p1 = multiply(multiply(negate(x), r.cosA), r.sinB);
    const Extended p2 = multiply(multiply(y, r.sinA), r.sinB);
    const Extended v = add(p1, p2);
    return add(v, multiply(height, r.cosB));
}

// Perspective from the eye at (eyeOffset, viewDistance) onto the plane of depth 0.
inline Extended perspectiveValue(const SceneConstants& scene, Single depth) {
    return divide(scene.viewDistance, subtract(scene.viewDistance, depth));
}

// screenX before its rounding, for the eye at eyeOffset.
inline Extended screenXValue(Single horizontal, Single perspective, Single eyeOffset) {
    return add(multiply(subtract(horizontal, eyeOffset), perspective), eyeOffset);
}

// The screen coordinates are rounded to integers straight from their Extended values and
// stored as Singles.
inline Single screenCoordinate(Extended w) {
    return storeSingle(integerToExtended(roundToInteger(w)));
}

// screenX of a projected point for the eye at eyeOffset, from the point's stored horizontal
// and perspective: the two eyes' points differ only in this step.
inline Single screenXFor(Single horizontal, Single perspective, Single eyeOffset) {
    return screenCoordinate(screenXValue(horizontal, perspective, eyeOffset));
}

// screenY of a projected point, the same for both eyes.
inline Single screenYFor(Single vertical, Single perspective) {
    return screenCoordinate(multiply(vertical, perspective));
}

// The screen position of the surface point above grid point (x, y) for the current eyeOffset:
// fills every SurfacePoint field but xSquared, which the renderer stores once per x value.
void projectGridPoint(ProgramState& state, Single x, Single y);

}  // namespace tolvenik
