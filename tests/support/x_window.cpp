/*
 * Runs xwininfo through the X server's shell call and picks the answers out of its text. A test
 * first gets a window id by title, then passes that id to the other functions. The pixel
 * comparison looks up the window's position afresh on each call, so a moved window is still
 * captured in the right place.
 */
#include "tests/support/x_window.h"

#include <sstream>

#include "tests/support/drawn_picture.h"

namespace tolvenik::testing {

std::string windowTitled(const XServer& x, const std::string& titleStart) {
    // Each line of the tree: `     0x400007 "TITLE": ("class" "Class")  640x480+0+0  +0+0`.
    std::istringstream tree(x.run("xwininfo -root -tree 2>/dev/null"));
    // The opening quote ties the match to the title's start: for TIT the text after the id must
    // begin with a space, a quote and TIT. Unnamed windows have no quote there and are passed
    // over.
    const std::string quoted = " \"" + titleStart;
    std::string line;
    while (std::getline(tree, line)) {
        const size_t id = line.find("0x");
        if (id == std::string::npos) continue;
        const size_t title = line.find(' ', id);
        if (title != std::string::npos && line.compare(title, quoted.size(), quoted) == 0)
            return line.substr(id, title - id);
    }
    return {};
}

std::string windowTitle(const XServer& x, const std::string& window) {
    // The second line: `xwininfo: Window id: 0x400007 "TITLE"`.
    const std::string line = x.run("xwininfo -id " + window + " 2>/dev/null | sed -n 2p");
    // Searching from both ends keeps quotes inside the title; a lone quote makes both positions
    // equal and gives an empty title.
    const size_t open = line.find('"'), close = line.rfind('"');
    return open == std::string::npos || close <= open ? ""
                                                      : line.substr(open + 1, close - open - 1);
}

std::optional<std::pair<int, int>> windowPosition(const XServer& x, const std::string& window) {
    std::istringstream in(x.run("xwininfo -id " + window + " 2>/dev/null"));
    std::string line;
    // Both stay -1 if xwininfo prints no geometry, which gives nullopt below.
    int px = -1, py = -1;
    const std::string left = "Absolute upper-left X:", top = "Absolute upper-left Y:";
    while (std::getline(in, line)) {
        if (auto at = line.find(left); at != std::string::npos)
            px = std::stoi(line.substr(at + left.size()));
        if (auto at = line.find(top); at != std::string::npos)
            py = std::stoi(line.substr(at + top.size()));
    }
    if (px < 0 || py < 0) return std::nullopt;
    return std::pair{px, py};
}

int differingPixels(const XServer& x, const std::string& window, const GraphicsScreen& want) {
    const auto at = windowPosition(x, window);
    if (!at) return -1;
    const auto shot = x.screenshot(at->first, at->second, pictureWidth, pictureHeight);
    if (!shot) return -1;
    // Colours are compared, not attributes, so two attributes with the same palette colour count
    // as equal.
    int n = 0;
    for (int y = 0; y < pictureHeight; ++y)
        for (int xx = 0; xx < pictureWidth; ++xx)
            n += shot->at(xx, y) != rgbOf(want.palette.entries[want.raster.at(xx, y)]);
    return n;
}

}  // namespace tolvenik::testing
