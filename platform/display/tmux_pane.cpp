/*
 * Finds out whether the pane named by TMUX_PANE can show a passed-through image, and where it
 * stands. The asking half spawns tmux with its output on a pipe, then hands the child and the
 * pipe's read end to awaitChild; an answer goes on to the parser only after an exit status of 0.
 * The parsing half works on text alone, and either fills a TmuxPane or gives the first reason
 * against it.
 */
#include "platform/display/tmux_pane.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#include "platform/machine/child_process.h"
#include "platform/machine/environment.h"

extern char** environ;

namespace tolvenik {

// One field a space apart; a field tmux has no value for is empty.
const char* const tmuxPaneFormat =
    "#{pane_left} #{pane_top} #{pane_width} #{pane_height} #{allow-passthrough} "
    "#{==:#{client_session},#{session_name}} #{window_active} #{window_zoomed_flag} "
    "#{pane_active} #{window_bigger} #{pane_in_mode} #{status} #{status-position} "
    "#{client_cell_width} #{client_cell_height}";

namespace {

constexpr size_t fieldCount = 15;
constexpr size_t largestAnswer = 4096;
constexpr auto answerWait = std::chrono::milliseconds(1000);

// Indexes into the split answer, in the order of the placeholders in tmuxPaneFormat: one added or
// moved there must be matched here and in fieldCount.
enum Field : uint8_t {
    paneLeft,
    paneTop,
    paneWidth,
    paneHeight,
    allowPassthrough,
    clientShowsSession,
    windowActive,
    windowZoomed,
    paneActive,
    windowBigger,
    paneInMode,
    statusLines,
    statusPosition,
    clientCellWidth,
    clientCellHeight,
};

// The whole field must be a number from 0 up: "", "12x" and "-3" are refused. A refusal can still
// change value: "12x" leaves 12 in it.
bool number(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && value >= 0;
}

bool flag(std::string_view text) {
    return text == "1" || text == "on";
}

}  // namespace

std::optional<TmuxPane> parseTmuxPane(std::string_view answer, std::string* why) {
    auto fail = [&](const char* reason) -> std::optional<TmuxPane> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // Spaces at the end stay: they mark empty last fields, and without them the count would fall
    // short.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.remove_suffix(1);
    std::vector<std::string_view> fields;
    // Two spaces in a row give an empty field, so a value tmux lacks does not shift those after
    // it.
    for (size_t at = 0;;) {
        const size_t space = answer.find(' ', at);
        fields.push_back(
            answer.substr(at, space == std::string_view::npos ? answer.npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    TmuxPane pane;
    // The count is tested first: || stops there, so no index goes past the end of fields.
    if (fields.size() != fieldCount || !number(fields[paneLeft], pane.left) ||
        !number(fields[paneTop], pane.top) || !number(fields[paneWidth], pane.columns) ||
        !number(fields[paneHeight], pane.rows) || pane.columns == 0 || pane.rows == 0)
        return fail("tmux did not tell where the pane is");
    if (!flag(fields[allowPassthrough])) return fail("its allow-passthrough is off");
    // An inactive pane is refused only in a zoomed window, where the active pane covers the
    // others.
    if (!flag(fields[clientShowsSession]) || !flag(fields[windowActive]) ||
        (flag(fields[windowZoomed]) && !flag(fields[paneActive])))
        return fail("no terminal shows the pane");
    if (flag(fields[windowBigger])) return fail("the window is larger than the terminal");
    if (flag(fields[paneInMode])) return fail("the pane is in a mode");
    // A status line at the top moves every pane down by its rows.
    if (fields[statusPosition] == "top") {
        // "on" gives 1 row, "2" gives 2, and "off" leaves 0; with "2", a pane at row 5 moves to
        // row 7.
        int lines = 0;
        if (flag(fields[statusLines]))
            lines = 1;
        else if (!number(fields[statusLines], lines) && fields[statusLines] != "off")
            return fail("tmux did not tell where the pane is");
        pane.top += lines;
    }
    // Unknown cell sizes do not refuse the pane; if either is missing, both become 0.
    if (!number(fields[clientCellWidth], pane.cellWidth) ||
        !number(fields[clientCellHeight], pane.cellHeight))
        pane.cellWidth = pane.cellHeight = 0;
    return pane;
}

std::optional<TmuxPane> askTmuxPane(std::string* why) {
    auto fail = [&](const char* reason) -> std::optional<TmuxPane> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const std::optional<std::string> paneId = environmentValue("TMUX_PANE");
    if (!paneId || paneId->empty()) return fail("TMUX_PANE is not set");

    int out[2];
    // Both ends close when tmux starts; the copy that dup2 puts on its stdout does not carry the
    // flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return fail("no pipe for tmux's answer");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // tmux starts with every signal at its default and none blocked, whatever this process
    // ignores or holds.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string format = tmuxPaneFormat;
    char tmux[] = "tmux";
    char display[] = "display-message";
    char print[] = "-p";
    char target[] = "-t";
    std::string pane = *paneId;
    char* argv[] = {tmux, display, print, target, pane.data(), format.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "tmux", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held the write end, the pipe would never report its end, and awaitChild
    // would wait out the deadline.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return fail("tmux cannot be run");
    }

    const ChildEnd end = awaitChild(child, out[0], largestAnswer, answerWait);
    // An answer over 4096 bytes is refused too, since it was cut. The status is read only after
    // this test, as it means something only for a child that exited.
    if (end.how != ChildEnd::How::exited || end.overflowed)
        return fail("tmux did not answer in time");
    if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) return fail("tmux did not answer");
    return parseTmuxPane(end.output, why);
}

}  // namespace tolvenik
