/*
 * Prints the instructions, reads four numbers, turns the two angles into rotation terms and hands
 * over to the graphics phase. The steps share the ProgramState held in the Run: the dialogue fills
 * scene and input, computeViewRotation derives the rotation from them, and the drawing then works
 * on the same state.
 */
#include "app/program.h"

#include <array>

#include "app/graphics_phase.h"
#include "console/input_line.h"
#include "graphics/graphics_screen.h"
#include "render/projection_bounds.h"

namespace tolvenik {

namespace {

constexpr std::array<std::string_view, 12> instructionPage = {
    "A= left / right rotation in degrees",
    "B= up / down rotation in degrees",
    "DX and DY are density. 5 works good",
    "",
    "To view 3D, use RED and Blue Filtered glasses.",
    "",
    "",
    " Conversion to work with STD VGA by Quenderal.",
    "",
    "",
    "input 4 numbers with commas    25,30,5,5    ",
    "",
};

}  // namespace

// The scene values the double kernel's proof covers are its own (render/projection_bounds.h).
SceneConstants sceneConstants() {
    // Taking the values from proof keeps the scene and the proven bounds in step when one changes;
    // only pi is set here.
    SceneConstants s;
    s.redAttribute = proof::redAttribute;
    s.blueAttribute = proof::blueAttribute;
    s.purpleAttribute = proof::purpleAttribute;
    s.eyeOffset = proof::eyeOffset;
    s.viewDistance = proof::viewDistance;
    s.xStart = -proof::gridLimit;
    s.xEnd = proof::gridLimit;
    s.yStart = -proof::gridLimit;
    s.yEnd = proof::gridLimit;
    s.amplitude = proof::amplitude;
    s.decay = proof::decay;
    s.frequency = proof::frequency;
    s.pi = 3.1416f;
    return s;
}

void runStartupDialogue(Run& run, ProgramState& p, std::string* typedLine) {
    callSite(site::routine, site::firstClear);
    run.state.displayUsed = true;
    clearScreen(run.graphics, run.screen, -1);

    p.scene = sceneConstants();

    // The 12 lines take sites 0x02 to 0x0D, right up to inputNumbers at 0x0E, so a longer page
    // needs the later site numbers moved.
    uint16_t at = site::firstPrintLine;
    for (std::string_view line : instructionPage) {
        callSite(site::routine, at++);
        printLine(run.screen, line);
    }

    callSite(site::routine, site::inputNumbers);
    // The order matches the prompt: typing 25,30,5,5 gives A=25, B=30, DX=5 and DY=5.
    std::array<Single*, 4> targets = {&p.input.A, &p.input.B, &p.input.DX, &p.input.DY};
    InputRequest request{"A,B,DX,DY ", false, false, 4};
    KeySource keys =
        run.state.inputIsConsole ? KeySource(run.console) : KeySource(run.standardInput);
    inputNumbers(run.screen, run.console, keys, request, targets, typedLine);

    computeViewRotation(p);
}

// Converts the angles in place, so a second call on the same state would scale them again. A typed
// 30 becomes 3.1416 * 30 / 180 = 0.5236. The scene must be assigned first, since pi comes from it.
void computeViewRotation(ProgramState& p) {
    const Single degrees = 180;
    callSite(site::routine, site::convertA);
    p.input.A = storeSingle(divide(multiply(p.scene.pi, p.input.A), degrees));
    callSite(site::routine, site::convertB);
    p.input.B = storeSingle(divide(multiply(p.scene.pi, p.input.B), degrees));

    callSite(site::routine, site::cosA);
    p.rotation.cosA = storeSingle(cos(p.input.A));
    callSite(site::routine, site::cosB);
    p.rotation.cosB = storeSingle(cos(p.input.B));
    callSite(site::routine, site::sinA);
    p.rotation.sinA = storeSingle(sin(p.input.A));
    callSite(site::routine, site::sinB);
    p.rotation.sinB = storeSingle(sin(p.input.B));
}

// runGraphicsPhase does not return, so nothing placed after it would run.
void runProgram(Run& run) {
    runStartupDialogue(run, run.program);
    runGraphicsPhase(run, run.program);
}

}  // namespace tolvenik
