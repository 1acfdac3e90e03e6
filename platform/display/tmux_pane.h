// Where the program's tmux pane stands in the terminal outside tmux, and whether an image passed
// through to that terminal can be shown there: asked of tmux itself (`tmux display-message`),
// since the bytes tmux passes through reach the terminal outside with its cursor wherever tmux
// left it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenik {

struct TmuxPane {
    int top = 0;  // cell rows above the pane in the terminal outside
    int left = 0;
    int columns = 0;  // the pane's size in cells
    int rows = 0;
    int cellWidth = 0;  // the outside terminal's cell in pixels, 0 when tmux does not know it
    int cellHeight = 0;
};

// The tmux format whose expansion parseTmuxPane reads.
extern const char* const tmuxPaneFormat;

// tmux's expansion of tmuxPaneFormat for the pane (one line); nothing, with the reason in
// `why`, where the pane cannot show an image passed through: passthrough off, the window or the
// pane not shown by the client, the window larger than the client's terminal, the pane in a mode.
std::optional<TmuxPane> parseTmuxPane(std::string_view answer, std::string* why);

// Runs `tmux display-message` for $TMUX_PANE (no shell; at most a second, a few kilobytes of
// output) and reads its answer.
std::optional<TmuxPane> askTmuxPane(std::string* why);

}  // namespace tolvenik
