// The command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/glasses.h"

namespace tolvenik {

// Where the picture is shown.
enum class ViewMode : uint8_t {
    automatic,  // a window when there is a desktop display, else the terminal when it is one
    window,     // a desktop window
    terminal,   // inside the terminal, with the best way it answers to: kitty, sixel, blocks
    kitty,      // inside the terminal, with the kitty graphics protocol
    sixel,      // inside the terminal, as sixel images
    blocks,     // inside the terminal, as coloured half blocks
    none,       // nowhere: the picture is kept in memory (and written with --picture)
};

struct Options {
    bool help = false;
    bool version = false;
    ViewMode view = ViewMode::automatic;
    Glasses glasses = Glasses::redBlue;
    std::string picturePath;
    int scale = 0;  // 0: the largest that fits the desktop
};

struct ParsedOptions {
    Options options;
    std::string error;  // one line for standard error; empty when the command line is good
};

ParsedOptions parseOptions(const std::vector<std::string>& arguments);
std::string usageText();
std::string versionText();

}  // namespace tolvenik
