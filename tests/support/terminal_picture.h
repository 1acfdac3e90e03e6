// The picture inside the terminal as a test sees it: which way of drawing the program's output
// uses, the kitty image it asked about, the screen's cells, and a run in a terminal that answers
// nothing by itself, its queries answered by the test.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty_session.h"

namespace tolvenik::testing {

enum class Drawn { kitty, sixel, blocks, nothing };

const char* drawnName(Drawn d);

// Whether some `introducer` in `text` is followed by `wanted` before the next ESC.
bool sequenceWith(std::string_view text, std::string_view introducer, std::string_view wanted);
// Whether a DCS in `text` is a sixel image: ESC P, numeric parameters, q.
bool hasSixel(std::string_view text);
// Which way of drawing the bytes from `from` on use: a kitty image transmitted, a sixel image,
// half blocks; nothing when none or more than one. The kitty query itself transmits nothing
// (a=q).
Drawn drawnWith(const std::string& raw, size_t from = 0);
// The kitty image id the program's query asked about; "?" when there was no query.
std::string queriedImageId(const std::string& raw);

// A terminal without a desktop display that answers nothing by itself, read at
// `readBytesPerSecond` (0: as the output comes), with `env` set.
PtySession::Options terminalOptions(int readBytesPerSecond = 0,
                                    const std::map<std::string, std::string>& env = {});
// The program with `args` (split by the shell) in a pseudo-terminal; its modes as found are
// foundModes().
PtySession startProgram(const std::string& args, PtySession::Options options);

// Types the line, waits for the picture's queries (they end with the device attributes'
// request) and answers them with `replies`, "{id}" standing for the image id asked about. The
// offset in the raw output just after the queries.
size_t typeAndAnswer(PtySession& s, const std::string& line, std::string replies, int timeoutMs);
// Waits for the bell of the finished drawing; false when the program ended first or at the
// deadline.
bool waitForBell(PtySession& s, int timeoutMs);

// The whole screen as the emulator shows it: every cell's character and colours.
std::vector<std::string> shownCells(const PtySession& s);

}  // namespace tolvenik::testing
