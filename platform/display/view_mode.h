// Where the picture is shown: the command line names one, the display side follows it.
#pragma once

#include <cstdint>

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

}  // namespace tolvenik
