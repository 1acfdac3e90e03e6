// Every working value is stored as a Single once and read back as such by the later steps; the
// expressions between are evaluated in Extended, in exactly the grouping written here, because
// both decide individual pixels.
#include "render/surface.h"

namespace tolvenik {

void projectGridPoint(ProgramState& state, Single x, Single y) {
    SurfacePoint& p = state.point;
    const SceneConstants& scene = state.scene;
    const ViewRotation& r = state.rotation;

    p.ySquared = storedSquare(y);

    // Damping envelope: amplitude * e^(-(r^2 * decay)).
    {
        const Extended s = add(p.xSquared, p.ySquared);
        const Extended t = negate(multiply(s, scene.decay));
        const Extended e = exp(t);
        p.envelope = storeSingle(multiply(e, scene.amplitude));
    }
    // Wave factor: cos(sqrt(r^2) * frequency), r^2 formed again from the stored squares.
    {
        const Extended s = add(p.xSquared, p.ySquared);
        const Extended q = squareRoot(s);
        p.ripple = storeSingle(cos(multiply(q, scene.frequency)));
    }
    p.height = storeSingle(multiply(p.envelope, p.ripple));

    // Turn by A about the height axis and tilt by B, multiplied out.
    {
        const Extended p1 = multiply(multiply(x, r.cosA), r.cosB);
        const Extended p2 = multiply(multiply(y, r.sinA), r.cosB);
        const Extended d = subtract(p1, p2);
        const Extended p3 = multiply(p.height, r.sinB);
        p.depth = storeSingle(add(d, p3));
    }
    {
        const Extended p1 = multiply(x, r.sinA);
        const Extended p2 = multiply(y, r.cosA);
        p.horizontal = storeSingle(add(p1, p2));
    }
    {
        const Extended p1 = multiply(multiply(negate(x), r.cosA), r.sinB);
        const Extended p2 = multiply(multiply(y, r.sinA), r.sinB);
        const Extended v = add(p1, p2);
        const Extended p3 = multiply(p.height, r.cosB);
        p.vertical = storeSingle(add(v, p3));
    }

    // Perspective from the eye at (eyeOffset, viewDistance) onto the plane of depth 0.
    {
        const Extended n = subtract(scene.viewDistance, p.depth);
        p.perspective = storeSingle(divide(scene.viewDistance, n));
    }
    p.screenX = screenXFor(p.horizontal, p.perspective, scene.eyeOffset);
    p.screenY = screenYFor(p.vertical, p.perspective);
}

}  // namespace tolvenik
