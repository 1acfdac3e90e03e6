// The program's window on a private X server, as xwininfo tells it: found by its title, its
// title, its place on the screen, and its picture against the one it must show.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "graphics/graphics_screen.h"
#include "tests/support/x_server.h"

namespace tolvenik::testing {

// The id ("0x...") of a window whose title starts with `titleStart`, from the whole window tree
// (xdotool's search by name misses SDL's window); empty when there is none.
std::string windowTitled(const XServer& x, const std::string& titleStart);
// The window's title; empty when the window is gone.
std::string windowTitle(const XServer& x, const std::string& window);
// The top left corner of the window's client area on the screen; nullopt when the window is
// gone.
std::optional<std::pair<int, int>> windowPosition(const XServer& x, const std::string& window);
// How many pixels of the 640 x 480 picture at the window's top left differ from `want`'s raster
// through its palette; -1 when the window or its screenshot cannot be had.
int differingPixels(const XServer& x, const std::string& window, const GraphicsScreen& want);

}  // namespace tolvenik::testing
