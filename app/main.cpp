// tolvenik: options, the platform, one run, its exit status. The one file that sees every layer.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/fast_renderer.h"
#include "app/options.h"
#include "app/program.h"
#include "app/run_frame.h"
#include "platform/png_writer.h"
#include "platform/system_platform.h"

int main(int argc, char** argv) {
    using namespace tolvenik;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedOptions parsed = parseOptions(arguments);
    // The error is tested before help and version, so a bad option next to --help still gives
    // status 2.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    // Tested before the platform is built and the run starts, so an unusable path fails with
    // status 2 before any question is asked.
    if (!options.picturePath.empty()) {
        std::string why;
        if (!checkPictureCreatable(options.picturePath, &why)) {
            std::fprintf(stderr, "tolvenik: cannot create %s: %s\n", options.picturePath.c_str(),
                         why.c_str());
            return 2;
        }
    }

    SystemPlatform platform(
        PlatformOptions{options.view, options.glasses, options.picturePath, options.scale});
    // TOLVENIK_PORTABLE set (and not "0") keeps the surface's arithmetic off the vector unit.
    const std::optional<std::string> portable = platform.environmentValue("TOLVENIK_PORTABLE");
    // This has to precede startRun to affect the run. An empty value counts as unset: "1" selects
    // the portable arithmetic, "" and "0" do not.
    if (portable && !portable->empty() && *portable != "0")
        setDefaultProjectionArithmetic(ProjectionArithmetic::portable);
    int status = startRun(platform, platform, runProgram);
    platform.finish();
    // Asked only after finish. A failed picture changes only status 0; a run that ended with 255
    // still returns 255.
    if (status == 0 && platform.pictureFailed()) status = 1;
    return status;
}
