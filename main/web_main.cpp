// tolvenik in the browser: the page's options (its query string, as command-line arguments),
// the page's terminal widget and canvas as the console and the picture display, one run after
// another for as long as the page asks. The browser's composition root, beside main.cpp.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/explore.h"
#include "app/program.h"
#include "app/run_frame.h"
#include "main/options.h"
#include "platform/web/page_bridge.h"
#include "platform/web/page_input.h"
#include "platform/web/rehearsal.h"
#include "platform/web/web_chunks.h"
#include "platform/web/web_console.h"
#include "platform/web/web_display.h"
#include "render/fast_renderer.h"

int main(int argc, char** argv) {
    using namespace tolvenik;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParsedOptions parsed = parseOptions(arguments);
    if (const std::optional<int> status = answeredWithoutRunning(parsed)) {
        // The help, the version or a bad option: said, and no run follows.
        std::fflush(stdout);
        std::fflush(stderr);
        tolvenik_page_program_ended(*status);
        return *status;
    }
    const Options& options = parsed.options;
    const Routine routine = options.explore ? runExploreProgram : runProgram;

    RunSettings settings;
#if defined(__EMSCRIPTEN_PTHREADS__)
    // Each thread this worker starts waits for the page's own thread to hand it a Web Worker, so
    // the drawing's threads start now, while the dialogue waits for its line, one for each of
    // the processors the page has workers made ready for (one of them is this program's own).
    const unsigned told = std::thread::hardware_concurrency();
    settings.cores = std::min(told ? told : 4u, 32u);
    settings.workers = &RenderWorkers::forTheProcess(settings.cores);
#else
    // Without threads, the page's Web Workers compute the sweep's chunks where it has them.
    static PageChunkExecutor chunkWorkers;
    installChunkExecutor(&chunkWorkers);
#endif
    PageInput& input = PageInput::instance();
#if !defined(__EMSCRIPTEN_PTHREADS__)
    input.whenIdle(rehearseOnce);
#endif
    WebConsole console(input);
    WebDisplay display(options.glasses, options.scale);
    for (;;) {
        const int status = startRun(console, display, routine, settings);
        std::fflush(stdout);
        tolvenik_page_run_ended(status);
        input.waitForAgain();
        input.discardChunks();
    }
}
