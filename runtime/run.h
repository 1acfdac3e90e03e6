// The frame of every run: start-up, the program's routine, and the one place where a run ends.
#pragma once

#include <cstdint>
#include <functional>

#include "console/text_screen.h"
#include "platform/platform.h"

namespace tolvenik {

struct RunState {
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    uint16_t errorNumber = 0;  // 0 while no error is being reported
    bool breakSaved = false;
    bool displayUsed = false;
};

// What the routine works on. The routine fills `restoreDisplay` once it changes the display
// mode, so that the end of the run can put the display back as it was found.
struct Run {
    Platform& platform;
    RunState state;
    TextScreen screen;
    std::function<void()> restoreDisplay;
    ConsoleSize startSize;  // the text geometry found at start
};

using Routine = void (*)(Run&);

// Runs the whole program and returns its exit status; never calls exit().
int startRun(Platform& platform, Routine routine);

// Writes text whose "\r\n" pairs are line ends, as the reports store them.
void writeReportText(TextScreen& screen, std::string_view text);

}  // namespace tolvenik
