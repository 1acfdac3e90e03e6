// The variables of the program's routine: all Singles (but the attribute read back), all zero
// when the routine starts.
#pragma once

#include <cstdint>

#include "runtime/numeric.h"

namespace tolvenik {

// viewDistance must stay greater than any depth for the perspective divisor to be positive: with
// 2000, an amplitude of 200 and a grid limit of 300, the divisor is at least 2000 - (600 + 200) =
// 1200.
struct SceneConstants {
    Single redAttribute = 0;
    Single blueAttribute = 0;
    Single purpleAttribute = 0;
    Single eyeOffset = 0;
    Single viewDistance = 0;
    Single xStart = 0;
    Single xEnd = 0;
    Single yStart = 0;
    Single yEnd = 0;
    Single amplitude = 0;
    Single decay = 0;
    Single frequency = 0;
    Single pi = 0;
};

struct ViewInput {
    Single A = 0;
    Single B = 0;
    Single DX = 0;
    Single DY = 0;
};

// The double kernel's proof covers these only while each magnitude is at most 1.
struct ViewRotation {
    Single cosA = 0;
    Single cosB = 0;
    Single sinA = 0;
    Single sinB = 0;
};

// Keeps the intermediate steps as well as the result: screenXForEye derives another eye's screenX
// from the stored horizontal and perspective, without projecting the point again.
struct SurfacePoint {
    Single xSquared = 0;
    Single ySquared = 0;
    Single envelope = 0;
    Single ripple = 0;
    Single height = 0;
    Single depth = 0;
    Single horizontal = 0;
    Single vertical = 0;
    Single perspective = 0;
    Single screenX = 0;
    Single screenY = 0;
};

struct RendererState {
    Single eye = 0;
    Single pass = 0;
    Single x = 0;
    Single xLimit = 0;
    Single xStep = 0;
    Single y = 0;
    Single yLimit = 0;
    Single yStep = 0;
    int16_t readBack = 0;
};

struct ProgramState {
    SceneConstants scene;
    ViewInput input;
    ViewRotation rotation;
    SurfacePoint point;
    RendererState renderer;
};

}  // namespace tolvenik
