// The program's variables as the start-up dialogue leaves them for a typed line A,B,DX,DY.
#pragma once

#include "app/program_state.h"

namespace tolvenik::testing {

inline SceneConstants programSceneConstants() {
    SceneConstants s;
    s.redAttribute = 12;
    s.blueAttribute = 9;
    s.purpleAttribute = 13;
    s.eyeOffset = 140;
    s.viewDistance = 2000;
    s.xStart = -300;
    s.xEnd = 300;
    s.yStart = -300;
    s.yEnd = 300;
    s.amplitude = 200;
    s.decay = 2e-5f;
    s.frequency = 0.025f;
    s.pi = 3.1416f;
    return s;
}

// The angles converted to radians and the four rotation terms, each stored as a Single, in the
// dialogue's order.
inline ProgramState programStateFor(Single a, Single b, Single dx, Single dy) {
    ProgramState state;
    state.scene = programSceneConstants();
    state.input = {a, b, dx, dy};
    const Extended pi = state.scene.pi;
    state.input.A = storeSingle(divide(multiply(pi, state.input.A), 180.0f));
    state.input.B = storeSingle(divide(multiply(pi, state.input.B), 180.0f));
    state.rotation.cosA = storeSingle(cos(state.input.A));
    state.rotation.cosB = storeSingle(cos(state.input.B));
    state.rotation.sinA = storeSingle(sin(state.input.A));
    state.rotation.sinB = storeSingle(sin(state.input.B));
    return state;
}

}  // namespace tolvenik::testing
