// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics/glasses.h"
#include "platform/display/view_mode.h"

namespace tolvenik {

struct Options {
    bool help = false;
    bool version = false;
    ViewMode view = ViewMode::automatic;
    Glasses glasses = Glasses::redBlue;
    std::string picturePath;
    int scale = 0;         // 0: the largest that fits the desktop
    bool explore = false;  // stay on the picture and turn it with the keys
};

struct ParsedOptions {
    Options options;
    std::string error;  // one line for standard error; empty when the command line is good
};

ParsedOptions parseOptions(const std::vector<std::string>& arguments);
std::string usageText();
std::string versionText();

// Where the command line ends the run before the program starts (an error, --help, --version):
// its text written to standard error or output, and the exit status; otherwise nothing.
std::optional<int> answeredWithoutRunning(const ParsedOptions& parsed);

}  // namespace tolvenik
