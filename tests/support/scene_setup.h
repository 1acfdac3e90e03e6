// The program's variables as the start-up dialogue leaves them for a typed line A,B,DX,DY.
#pragma once

#include "app/program.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "graphics/picture_display.h"
#include "render/program_state.h"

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

// The picture screen with the program's viewport and logical window, as the graphics phase
// sets them up before it draws (its palette aside).
inline void enterProgramMapping(GraphicsScreen& screen, TextScreen& text, PictureDisplay& display) {
    setScreenMode(screen, text, display, pictureMode);
    setViewport(screen, 0, 0, 639, 479, -1, -1, 0);
    setWindow(screen, -511, -383, 511, 383, 0);
}

}  // namespace tolvenik::testing
