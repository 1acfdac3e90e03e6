// Every working value is stored as a Single once and read back as such by the later steps (the
// steps themselves, in Extended, are in surface.h).
#include "render/surface.h"

namespace tolvenik {

void projectGridPoint(ProgramState& state, Single x, Single y) {
    SurfacePoint& p = state.point;
    const SceneConstants& scene = state.scene;
    const ViewRotation& r = state.rotation;

    p.ySquared = storedSquare(y);
    p.envelope = storeSingle(envelopeValue(scene, p.xSquared, p.ySquared));
    p.ripple = storeSingle(rippleValue(scene, p.xSquared, p.ySquared));
    p.height = storeSingle(multiply(p.envelope, p.ripple));
    p.depth = storeSingle(depthValue(r, x, y, p.height));
    p.horizontal = storeSingle(horizontalValue(r, x, y));
    p.vertical = storeSingle(verticalValue(r, x, y, p.height));
    p.perspective = storeSingle(perspectiveValue(scene, p.depth));
    p.screenX = screenXFor(p.horizontal, p.perspective, scene.eyeOffset);
    p.screenY = screenYFor(p.vertical, p.perspective);
}

}  // namespace tolvenik
