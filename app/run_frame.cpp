/*
 * Sets up a run's state, calls the routine and turns however it ends into an exit status. Errors,
 * breaks and normal ends arrive as exceptions; each handler sets errorNumber and then calls
 * endOfRun, which reads it to decide on the key prompt and on putting the display back.
 */
#include "app/run_frame.h"

#include <memory>

#include "runtime/errors.h"
#include "runtime/messages.h"

namespace tolvenik {

namespace {

constexpr int keyPromptPauseMs = 50;

void sync(Run& run) {
    run.console.showText(run.screen);
}

void showKeyPrompt(Run& run) {
    lineEnd(run.screen);
    writeText(run.screen, messageText(msg::hitAnyKey));
    sync(run);
    run.console.pause(keyPromptPauseMs);
    // Keys pressed before or during the pause are dropped, so only a later one answers the prompt.
    run.console.discardTypedAhead();
    while (!run.console.waitForKey(-1)) {
    }
    run.console.takeKey();
    lineEnd(run.screen);
}

int endOfRun(Run& run, int status) {
    // Errors of the start-up class skip the prompt and the display reset; their text is just
    // shown.
    if (run.state.errorNumber != 0 &&
        reportClassOf(run.state.errorNumber) == ReportClass::startUp) {
        sync(run);
        return status;
    }
    // With either side redirected nobody could see or answer the prompt, so the run ends without
    // waiting.
    if (run.state.errorNumber != 0 && run.state.inputIsConsole && run.state.outputIsConsole)
        showKeyPrompt(run);
    if (run.state.displayUsed) {
        if (run.graphics.mode != textMode)
            setScreenMode(run.graphics, run.screen, run.display, textMode);
        // Compared after the mode switch, so a size changed by that switch is put back too.
        if (run.screen.rows != run.startSize.rows || run.screen.columns != run.startSize.columns)
            setTextGeometry(run.screen, run.startSize.rows, run.startSize.columns);
        run.screen.cursorShape = CursorShape::hidden;
    }
    sync(run);
    if (run.state.breakSaved) run.console.restoreBreak();
    return status;
}

}  // namespace

// A '\r' or '\n' outside a pair is written as a character: "A\rB" makes three writeChar calls and
// no line end.
void writeReportText(TextScreen& screen, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lineEnd(screen);
            ++i;
        } else {
            writeChar(screen, static_cast<uint8_t>(text[i]));
        }
    }
}

int startRun(ConsolePort& console, PictureDisplay& display, Routine routine, RunSettings settings) {
    // The picture's raster is large: the run's state lives on the heap, not the stack.
    auto owned = std::make_unique<Run>(console, display, settings);
    Run& run = *owned;
    // Clears the site an earlier run in the same process may have left.
    currentCallSite = {};

    // The console facts come first here: the echo below already needs to know where it goes.
    run.state.inputIsConsole = console.inputIsConsole();
    run.state.outputIsConsole = console.outputIsConsole();
    ConsoleSize size = run.state.outputIsConsole ? console.consoleSize() : ConsoleSize{};
    setTextGeometry(run.screen, size.rows, size.columns);
    run.startSize = size;
    run.screen.redirected = !run.state.outputIsConsole;

    if (auto no87 = console.environmentValue("NO87")) {
        std::string_view value = *no87;
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // A value of spaces alone is empty by now and prints nothing, not even a line end.
        if (!value.empty()) {
            writeText(run.screen, value);
            lineEnd(run.screen);
        }
    }

    console.disableBreak();
    run.state.breakSaved = true;

    // Two levels, because endOfRun is called inside the inner handlers: a PlatformFailure thrown
    // while closing still reaches the outer ones, which close again with errorNumber 0 and so no
    // prompt.
    try {
        try {
            routine(run);
            endProgram();
        } catch (const RunTimeError& error) {
            writeReportText(run.screen, reportText(error.number, error.routine, error.site));
            // The low-level class ends with the current error number left at 0: no key prompt.
            const bool lowLevel = reportClassOf(error.number) == ReportClass::lowLevel;
            run.state.errorNumber = lowLevel ? 0 : error.number;
            // The status comes from the error's own number, so a low-level error keeps its status
            // although errorNumber is 0.
            return endOfRun(run, exitStatusFor(error.number));
        } catch (const BreakEnd&) {
            console.discardTypedAhead();
            writeText(run.screen, messageText(err::breakEnd));
            run.state.errorNumber = err::breakEnd;
            return endOfRun(run, 0);
        }
    } catch (const ProgramEnd&) {
        run.state.errorNumber = 0;
        return endOfRun(run, 0);
    } catch (const PlatformFailure& failure) {
        run.state.errorNumber = 0;
        return endOfRun(run, failure.status);
    }
    return 0;
}

}  // namespace tolvenik
