// The program's routine: the start-up dialogue, then the graphics phase, straight through.
#pragma once

#include <string>

#include "app/run_frame.h"
#include "render/program_state.h"

namespace tolvenik {

void runProgram(Run& run);
// The accepted line of numbers goes to `typedLine` when given.
void runStartupDialogue(Run& run, ProgramState& program, std::string* typedLine = nullptr);
// The thirteen scene values, as the dialogue assigns them.
SceneConstants sceneConstants();
// The dialogue's last steps: the typed angles to radians, then the four rotation terms.
void computeViewRotation(ProgramState& program);

// The routine's code in reports, and the call sites within it, in the order of the routine.
namespace site {
inline constexpr uint16_t routine = 0x0001;
inline constexpr uint16_t firstClear = 0x01, firstPrintLine = 0x02, inputNumbers = 0x0E,
                          convertA = 0x0F, convertB = 0x10, cosA = 0x11, cosB = 0x12, sinA = 0x13,
                          sinB = 0x14, graphicsMode = 0x15, firstPalette = 0x16, viewport = 0x19,
                          window = 0x1A, graphicsClear = 0x1B, render = 0x1C, beep = 0x1D,
                          pollKey = 0x1E, textMode = 0x1F;
}  // namespace site

}  // namespace tolvenik
