// The frame of every run: start-up, the program's routine, and the one place where a run ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console_port.h"
#include "console/key_source.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "graphics/picture_display.h"
#include "render/fast_projection.h"
#include "render/fast_renderer.h"
#include "render/program_state.h"

namespace tolvenik {

// How the run computes, chosen before it starts (the composition root reads the environment).
struct RunSettings {
    ProjectionArithmetic arithmetic = ProjectionArithmetic::automatic;
    // The processors the drawing may keep busy; 0 takes std::thread::hardware_concurrency().
    unsigned cores = 0;
    // The drawing's worker threads, made before the run (at most `cores`); none: each drawing
    // starts its own.
    RenderWorkers* workers = nullptr;
};

struct RunState {
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    uint16_t errorNumber = 0;  // 0 while no error is being reported
    bool breakSaved = false;
    bool displayUsed = false;
};

// Everything a run works on. The program's variables and both screens live as long as the run,
// so the end of the run can put the display back as it was found.
struct Run {
    Run(ConsolePort& theConsole, PictureDisplay& theDisplay, RunSettings theSettings = {})
        : console(theConsole), display(theDisplay), settings(theSettings) {}

    ConsolePort& console;
    PictureDisplay& display;
    RunSettings settings;
    RunState state;
    TextScreen screen;
    GraphicsScreen graphics;
    ProgramState program;
    ConsoleSize startSize;  // the text geometry found at start
    // Redirected standard input read as keys: its line ends carry over from one line to the next.
    RedirectedInput standardInput{console};
};

using Routine = void (*)(Run&);

// Runs the whole program and returns its exit status; never calls exit().
int startRun(ConsolePort& console, PictureDisplay& display, Routine routine,
             RunSettings settings = {});

// Writes text whose "\r\n" pairs are line ends, as the reports store them.
void writeReportText(TextScreen& screen, std::string_view text);

}  // namespace tolvenik
