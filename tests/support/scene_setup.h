// The program's variables as the start-up dialogue leaves them for a typed line A,B,DX,DY.
#pragma once

#include "app/program.h"
#include "app/program_state.h"

namespace tolvenik::testing {

inline SceneConstants programSceneConstants() {
    return sceneConstants();
}

// The angles converted to radians and the four rotation terms, each stored as a Single, in the
// dialogue's order.
inline ProgramState programStateFor(Single a, Single b, Single dx, Single dy) {
    ProgramState state;
    state.scene = sceneConstants();
    state.input = {a, b, dx, dy};
    computeViewRotation(state);
    return state;
}

}  // namespace tolvenik::testing
