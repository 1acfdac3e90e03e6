// tolvenik: the command line, the machine's console and picture display, one run, its exit
// status. The composition root: the one file that wires every layer together.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/explore.h"
#include "app/program.h"
#include "app/run_frame.h"
#include "main/options.h"
#include "platform/console/system_console.h"
#include "platform/display/png_writer.h"
#include "platform/display/system_display.h"
#include "platform/machine/run_limits.h"
#include "platform/machine/usable_cores.h"
#include "platform/machine/vector_units_found.h"
#include "platform/terminal/terminal_io.h"
#include "render/fast_renderer.h"
#include "runtime/name_text.h"

int main(int argc, char** argv) {
    using namespace tolvenik;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParsedOptions parsed = parseOptions(arguments);
    if (const std::optional<int> status = answeredWithoutRunning(parsed)) return *status;
    const Options& options = parsed.options;
    if (const std::string why = stackLimitShortfall(); !why.empty()) {
        // fputs, as printf's formatting takes more stack than such a limit may leave.
        std::fputs(("tolvenik: " + why + "\n").c_str(), stderr);
        return 1;
    }
    std::optional<PictureFile> picture;
    if (!options.picturePath.empty()) {
        picture.emplace(options.picturePath);
        std::string why;
        if (!picture->check(&why)) {
            std::fprintf(stderr, "tolvenik: cannot create %s: %s\n",
                         nameText(options.picturePath).c_str(), why.c_str());
            return 2;
        }
    }

    // The drawing's worker threads start now, spreading while the terminal is set up and the
    // dialogue waits for its line, and are waiting when the drawing begins.
    if (const std::optional<VectorUnits> units = vectorUnitsFoundAtStart()) tellVectorUnits(*units);
    const unsigned cores = usableCores();
    RenderWorkers* workers = addressSpaceLimited() ? nullptr : &RenderWorkers::forTheProcess(cores);

    TerminalIo terminal;
    DisplayOptions displayOptions;
    displayOptions.view = options.view;
    displayOptions.glasses = options.glasses;
    displayOptions.picture = picture ? &*picture : nullptr;
    displayOptions.scale = options.scale;
    // The window is tried in a forked child: the workers must be waiting then, holding no lock.
    if (workers) displayOptions.beforeForking = [workers] { workers->awaitIdle(); };
    SystemDisplay display(terminal, displayOptions);
    SystemConsole console(terminal, display);
    // TOLVENIK_PORTABLE set (and not "0") keeps the surface's arithmetic off the vector unit.
    const std::optional<std::string> portable = console.environmentValue("TOLVENIK_PORTABLE");
    RunSettings settings;
    settings.cores = cores;
    settings.workers = workers;
    if (portable && !portable->empty() && *portable != "0")
        settings.arithmetic = ProjectionArithmetic::portable;
    int status = 0;
    std::string failure;
    try {
        status =
            startRun(console, display, options.explore ? runExploreProgram : runProgram, settings);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    display.finish();
    terminal.finish();
    display.writeNotices();
    // Redirected output that failed (a full disk, a closed pipe): the run went on without it,
    // and its end says so. A terminal's stall is the terminal's own business.
    const bool dialogueLost = terminal.outputBroken() && !terminal.outputIsTerminal();
    if (dialogueLost) {
        const int why = terminal.outputError();
        std::fprintf(stderr, "tolvenik: the dialogue could not be written to standard output: %s\n",
                     why == ETIMEDOUT ? "it took nothing for a second" : std::strerror(why));
    }
    if (!failure.empty()) {
        // Reported once the terminal is back as it was found.
        std::fprintf(stderr, "tolvenik: %s\n", failure.c_str());
        return 1;
    }
    if ((display.pictureFileFailed(options.explore) || dialogueLost) && status == 0) status = 1;
    return status;
}
